/*
 * Reads and formats numbers for the position code without depending on the locale. ParseDecimal
 * reads a number that stands alone with std::from_chars in general format, so exponents are
 * allowed. ParseNumberRun reads sign-and-digit runs in fixed format, and TakeRun cuts a text into
 * alternating number and non-number runs for it.
 */
#include "position/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace horalux {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
    text = TrimBlanks(text);
    // from_chars does not take a leading '+', so it is removed here. A sign right after it would
    // still be taken by from_chars, so "+-2" is refused at this point.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            return std::nullopt;
        }
    }
    // Blank-only or empty text, and a lone "+", end up empty here.
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // The ptr check refuses trailing text such as "12abc" or "1 2". The isfinite check refuses
    // "inf" and "nan", which from_chars accepts. "1e999" fails with an out-of-range error.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseNumberRun(std::string_view run) {
    bool negative = false;
    // The sign is taken off because fixed-format from_chars takes no '+'; it is applied again at
    // the return, so "-0" yields -0.0.
    if (!run.empty() && (run.front() == '+' || run.front() == '-')) {
        negative = run.front() == '-';
        run.remove_prefix(1);
    }
    bool digit = false;
    int points = 0;
    for (const char c : run) {
        if (c == '.') {
            ++points;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return std::nullopt;  // a second sign inside the run
        }
    }
    // "-" and "." have no digit; "1.2.3" has three points.
    if (!digit || points > 1) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* const end = run.data() + run.size();
    const auto [ptr, ec] = std::from_chars(run.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The test is made byte by byte, so every byte of a multi-byte UTF-8 character lands in the
// non-number run.
std::string_view TakeRun(std::string_view& text, bool numberChars) {
    std::size_t n = 0;
    while (n < text.size() &&
           (kNumberRunChars.find(text[n]) != std::string_view::npos) == numberChars) {
        ++n;
    }
    const std::string_view run = text.substr(0, n);
    text.remove_prefix(n);
    return run;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string UpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

std::string RangeMessage(const ValueRange& range) {
    return FormatC("Enter a number between %.15g and %.15g.", range.min, range.max);
}

double RoundToHundredths(double value) {
    // std::round sends halves away from zero: 2270.686 becomes 227068.6, then 227069, then
    // 2270.69.
    if (!std::isfinite(value) || std::fabs(value) > 1e15) {
        return value;  // already far coarser than 0.01
    }
    return std::round(value * 100.0) / 100.0;
}

}  // namespace horalux
