/*
 * Parses and formats a counter's reading text without using the process locale. Separators are
 * normalized, then ToMicroseconds splits the text into a numeric part and a unit and rescales it
 * by decimal exponent. Out-of-range and non-finite values are rejected. ApplyFileStyle then shapes
 * a finished record's field separators.
 */
#include "tic/tic_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace horalux {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// number x 10^shift, rounded once from the decimal text.
std::optional<double> Scaled(std::string_view number, int shift) {
    std::string text(number);
    text += 'e';
    text += std::to_string(shift);
    return ParseDouble(text);
}

bool Usable(double us) {
    // Rejects infinities, NaN, and the counters' 9.9E+37-style markers, which end up far above
    // 1e12 µs.
    return std::isfinite(us) && std::fabs(us) < kMaxTicReadingUs;
}

}  // namespace

std::optional<double> ParseDouble(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
    // std::from_chars ignores the process locale and accepts no leading '+'; an out-of-range value
    // such as "1e400" reports an error and gives nullopt.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed, so "1.2.3" fails at the second '.'.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::string_view TrimTicText(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string NormalizeSeparators(std::string_view data) {
    const auto dots = std::count(data.begin(), data.end(), '.');
    const auto commas = std::count(data.begin(), data.end(), ',');
    // Both staying 0 (no '.' or ',', or a mix not covered below) copies the text unchanged.
    char thousands = 0;
    char decimal = 0;
    if (dots >= 2) {
        thousands = '.';
        decimal = ',';
    } else if (commas >= 2) {
        thousands = ',';
        decimal = '.';
    } else if (commas == 1 && dots == 0) {
        decimal = ',';
    } else if (dots == 1 && commas == 0) {
        decimal = '.';
    } else if (dots == 1 && commas == 1) {
        // Both counts are 1 here, so both rfind calls succeed: "1.234,5" has the comma last, so
        // ',' is decimal and '.' is dropped, giving "1234.5".
        const bool commaLast = data.rfind(',') > data.rfind('.');
        decimal = commaLast ? ',' : '.';
        thousands = commaLast ? '.' : ',';
    }
    std::string out;
    out.reserve(data.size());
    for (const char c : data) {
        if (thousands != 0 && c == thousands) {
            continue;
        }
        out += (decimal != 0 && c == decimal) ? '.' : c;
    }
    return out;
}

std::optional<std::string> ToMicroseconds(std::string_view data) {
    data = TrimTicText(data);
    // No sign characters are in the set, so "-5E-07" gives an empty number.
    const std::size_t numberEnd = data.find_first_not_of("0123456789.");
    const std::string_view number = data.substr(0, numberEnd);
    if (number.empty()) {
        return std::nullopt;
    }
    // No character after the number (npos) means no unit, e.g. "12.5".
    const std::string_view rest = numberEnd == std::string_view::npos
                                      ? std::string_view{}
                                      : TrimTicText(data.substr(numberEnd));
    if (rest.empty()) {
        return std::nullopt;
    }
    std::optional<double> us;
    bool sixDecimals = false;
    // Only the first unit letter is checked, so "ms" and any other word starting with 'm' both
    // scale by 1000.
    switch (rest.front()) {
        case 's':
            us = Scaled(number, 6);
            break;
        case 'm':
            us = Scaled(number, 3);
            break;
        case 'n':
            us = Scaled(number, -3);
            break;
        case 'u': {
            const std::optional<double> value = ParseDouble(number);
            if (!value || !Usable(*value)) {
                return std::nullopt;
            }
            // Micro-units keep the original text, avoiding any reformatting of the reading.
            return std::string(number);
        }
        case 'e':
        case 'E': {
            std::string_view exponentText = TrimTicText(rest.substr(1));
            // from_chars for int takes '-' but not '+', so a '+' is removed first.
            if (!exponentText.empty() && exponentText.front() == '+') {
                exponentText.remove_prefix(1);
            }
            int exponent = 0;
            const char* end = exponentText.data() + exponentText.size();
            const auto [ptr, ec] = std::from_chars(exponentText.data(), end, exponent);
            // The ±400 bound keeps exponent + 6 small and rejects absurd exponents before parsing.
            if (exponentText.empty() || ec != std::errc() || ptr != end || exponent > 400 ||
                exponent < -400) {
                return std::nullopt;
            }
            // "1.23456789012345e-07" has exponent -7, so it is parsed as "1.23456789012345e-1" =
            // 0.123456789012345 and formatted "%.6f" as "0.123457".
            us = Scaled(number, exponent + 6);
            sixDecimals = true;
            break;
        }
        default:
            return std::nullopt;
    }
    if (!us || !Usable(*us)) {
        return std::nullopt;
    }
    return sixDecimals ? FormatC("%.6f", *us) : FormatC("%.13g", *us);
}

std::string ApplyFileStyle(std::string_view record, int style) {
    record = TrimTicText(record);
    // Any style other than 1 or 2 keeps a space.
    const char separator = style == 1 ? ',' : style == 2 ? '\t' : ' ';
    std::string out;
    out.reserve(record.size());
    bool inSpaces = false;
    for (const char c : record) {
        // Only ' ' forms a run; tabs inside the record are copied as they are. "  a  b c  " trims
        // to "a  b c", and style 1 gives "a,b,c".
        if (c == ' ') {
            if (!inSpaces) {
                out += separator;
            }
            inSpaces = true;
            continue;
        }
        inSpaces = false;
        out += c;
    }
    return out;
}

}  // namespace horalux
