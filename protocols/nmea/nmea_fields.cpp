/*
 * Parses the comma-separated fields of an NMEA sentence into numbers, times, dates and angles
 * without reading past a field's end. CNmeaFieldReader::Next walks a sentence one field at a time,
 * trimming blanks and substituting a default for empty fields, and the Read functions then convert
 * one field. The Leading variants take a number at the start and ignore what follows, while the
 * Whole variants reject a field with any character left over. The Read functions return an empty
 * optional on failure rather than a partial value.
 */
#include "protocols/nmea/nmea_fields.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace horalux {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Number of leading decimal digits of text, at most maxDigits.
std::size_t LeadingDigits(std::string_view text, std::size_t maxDigits) {
    std::size_t n = 0;
    // Stops at the first non-digit or after maxDigits, so "4807" with maxDigits 2 gives 2.
    while (n < text.size() && n < maxDigits && IsDigit(text[n])) {
        ++n;
    }
    return n;
}

// The decimal value of digits (all of them digits, at most 9 so that the
// value fits).
std::int32_t DigitsValue(std::string_view digits) {
    std::int32_t value = 0;
    for (const char c : digits) {
        // Example: "048" gives 48; callers pass at most a few digits, well within the nine that
        // fit.
        value = value * 10 + (c - '0');
    }
    return value;
}

// Parses text as a base-10 integer; consumed receives the characters used.
std::optional<std::int32_t> ParseInt(std::string_view text, std::size_t& consumed) {
    std::int32_t value = 0;
    // from_chars accepts a leading "-" but not "+", stops at the first character it cannot use,
    // and reports an out-of-range value as an error, which becomes an empty result.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc{}) {
        consumed = 0;
        return std::nullopt;
    }
    consumed = static_cast<std::size_t>(ptr - text.data());
    return value;
}

// Parses text as a real number in fixed or scientific notation, with an
// optional leading "+"; consumed receives the characters used.
std::optional<double> ParseReal(std::string_view text, std::size_t& consumed) {
    std::size_t skip = 0;
    // A "+" is skipped by hand because from_chars rejects it; skip is added back to consumed, so
    // whole-field checks still count it.
    if (!text.empty() && text.front() == '+') {
        skip = 1;
        text.remove_prefix(1);
        // "+-1" is not a number.
        if (!text.empty() && text.front() == '-') {
            consumed = 0;
            return std::nullopt;
        }
    }
    // from_chars also takes "inf" and "nan"; a number must start with a
    // digit, a point or a minus sign followed by one of those.
    const std::string_view afterSign = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    // Examples: ".5" and "-.5" pass; "-x", "inf" and an empty text fail here.
    if (afterSign.empty() || !(IsDigit(afterSign.front()) || afterSign.front() == '.')) {
        consumed = 0;
        return std::nullopt;
    }
    double value = 0.0;
    const auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // An overflowing value such as "1e999" fails with an error, and non-finite results are
    // rejected as well.
    if (ec != std::errc{} || !std::isfinite(value)) {
        consumed = 0;
        return std::nullopt;
    }
    consumed = skip + static_cast<std::size_t>(ptr - text.data());
    return value;
}

}  // namespace

std::string_view TrimNmeaText(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view SafeSubstr(std::string_view text, std::size_t first, std::size_t count) {
    // string_view::substr throws for a start past the end; this returns empty instead, and count
    // is clipped to the end of the text.
    if (first >= text.size()) {
        return {};
    }
    return text.substr(first, count);
}

std::string_view CNmeaFieldReader::Next(std::string_view defaultText) {
    std::string_view field;
    const std::size_t comma = rest.find(',');
    // A field ends at the next comma; the last field is the rest of the text and sets exhausted,
    // and later calls return defaultText, trimmed.
    if (comma != std::string_view::npos) {
        field = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
    } else {
        field = rest;
        rest = {};
        exhausted = true;
    }
    // Empty means nothing between the commas; a field of blanks only is not empty here and trims
    // to empty.
    if (field.empty()) {
        field = defaultText;
    }
    return TrimNmeaText(field);
}

std::optional<std::int32_t> ReadLeadingInt(std::string_view field) {
    // A "+" must be followed directly by a digit: "+7" gives 7, while "+" and "+-7" give nothing.
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
        if (field.empty() || !IsDigit(field.front())) {
            return std::nullopt;
        }
    }
    std::size_t consumed = 0;
    // Trailing text is ignored: "12abc" gives 12.
    return ParseInt(field, consumed);
}

std::optional<std::int32_t> ReadLeadingUnsigned(std::string_view field) {
    // "-5" is rejected here, although ReadLeadingInt would accept it.
    if (field.empty() || !(IsDigit(field.front()) || field.front() == '+')) {
        return std::nullopt;
    }
    return ReadLeadingInt(field);
}

std::optional<double> ReadLeadingReal(std::string_view field) {
    std::size_t consumed = 0;
    return ParseReal(field, consumed);
}

std::optional<std::int32_t> ReadWholeInt(std::string_view field) {
    std::size_t consumed = 0;
    const std::optional<std::int32_t> value = ParseInt(field, consumed);
    // The whole field must be used: "12" gives 12, while "12 " and "+12" give nothing, since
    // from_chars does not take "+".
    if (!value || consumed != field.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> ReadWholeUnsigned(std::string_view field) {
    // Requires a digit first, so "-5" is rejected before parsing.
    if (field.empty() || !IsDigit(field.front())) {
        return std::nullopt;
    }
    return ReadWholeInt(field);
}

std::optional<double> ReadWholeReal(std::string_view field) {
    std::size_t consumed = 0;
    const std::optional<double> value = ParseReal(field, consumed);
    // Example: "0.9" passes whole; "0.9M" fails here but gives 0.9 through ReadLeadingReal.
    if (!value || consumed != field.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<NmeaTimeOfDay> ReadNmeaTimeOfDay(std::string_view field) {
    // Traced with "123519.50": hours 12, minutes 35, seconds 19.5. Hours and minutes take up to
    // two digits each, and ranges are left to IsValidTimeOfDay.
    const std::size_t hourDigits = LeadingDigits(field, 2);
    if (hourDigits == 0) {
        return std::nullopt;
    }
    NmeaTimeOfDay time;
    time.hours = DigitsValue(field.substr(0, hourDigits));
    field.remove_prefix(hourDigits);
    const std::size_t minuteDigits = LeadingDigits(field, 2);
    if (minuteDigits == 0) {
        return std::nullopt;
    }
    time.minutes = DigitsValue(field.substr(0, minuteDigits));
    field.remove_prefix(minuteDigits);
    // Seconds are required: "1235" with nothing after the minutes gives no result.
    const std::optional<double> seconds = ReadLeadingReal(field);
    if (!seconds) {
        return std::nullopt;
    }
    time.seconds = *seconds;
    return time;
}

// Seconds may carry a fraction but must stay below 60.0, so a time with 60 seconds is rejected.
bool IsValidTimeOfDay(const NmeaTimeOfDay& time) {
    return time.hours >= 0 && time.hours < 24 && time.minutes >= 0 && time.minutes < 60 &&
           time.seconds >= 0.0 && time.seconds < 60.0;
}

std::optional<NmeaDate> ReadNmeaDate(std::string_view field) {
    std::int32_t parts[3] = {0, 0, 0};
    // Three parts of up to two digits each, in field order: "181022" gives 18, 10, 22. A short
    // field such as "1810" fails on the third part, and characters after the sixth digit are
    // ignored.
    for (std::int32_t& part : parts) {
        const std::size_t digits = LeadingDigits(field, 2);
        if (digits == 0) {
            return std::nullopt;
        }
        part = DigitsValue(field.substr(0, digits));
        field.remove_prefix(digits);
    }
    return NmeaDate{parts[0], parts[1], parts[2]};
}

std::optional<NmeaAngle> ReadNmeaAngle(std::string_view field, std::size_t degreeDigits,
                                       double limitDeg) {
    // With degreeDigits 3, "01131.000" gives 11 degrees and 31.000 minutes; with 2, "4807.038"
    // gives 48 and 7.038.
    const std::size_t digits = LeadingDigits(field, degreeDigits);
    if (digits == 0) {
        return std::nullopt;
    }
    NmeaAngle angle;
    angle.degrees = DigitsValue(field.substr(0, digits));
    const std::optional<double> minutes = ReadLeadingReal(field.substr(digits));
    // Minutes must lie in [0, 60): "48-1.0" reads minutes of -1 and is rejected.
    if (!minutes || *minutes < 0.0 || *minutes >= 60.0) {
        return std::nullopt;
    }
    angle.minutes = *minutes;
    // The limit is checked on the combined Degrees() value, not on the degree digits alone.
    if (angle.Degrees() > limitDeg) {
        return std::nullopt;
    }
    return angle;
}

}  // namespace horalux
