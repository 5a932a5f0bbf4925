// Reading the fields of an NMEA 0183 sentence: the comma-separated field
// walk and the number readers for the field formats NMEA uses. Every reader
// works on a bounded text and never looks past its end; numbers are decimal
// (a leading zero never makes a number octal) and read in the C locale.
//
// Pure functions and a small value class; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace horalux {

// Takes fields one at a time from the front of a sentence body (the text
// after the sentence head and its comma):
// - when the remaining text holds a comma, the field is the text before the
//   first comma, and the text up to and including that comma is removed;
// - otherwise the field is the whole remaining text, which becomes empty;
// - an empty field becomes the default; the result is trimmed of blanks and
//   tabs at both ends.
// The returned views point into the body or into the default, which must
// both outlive them.
class CNmeaFieldReader {
  public:
    explicit CNmeaFieldReader(std::string_view body) : rest(body) {}

    [[nodiscard]] std::string_view Next(std::string_view defaultText = {});
    // What has not been taken yet, unchanged.
    [[nodiscard]] std::string_view Rest() const { return rest; }
    // True once the last field (the one not ended by a comma) was taken; a
    // body ending in "," still has an empty last field to give.
    [[nodiscard]] bool AtEnd() const { return exhausted; }

  private:
    std::string_view rest;
    bool exhausted = false;
};

// The text without blanks, tabs, CR and LF at both ends.
[[nodiscard]] std::string_view TrimNmeaText(std::string_view text);

// At most count characters of text from index first; empty when first lies
// past the end. Never reads outside text.
[[nodiscard]] std::string_view SafeSubstr(std::string_view text, std::size_t first,
                                          std::size_t count = std::string_view::npos);

// A decimal whole number at the start of field, as "%d" reads it: an
// optional sign, then at least one digit; what follows the digits is
// ignored. Empty when there is no digit or the value does not fit.
[[nodiscard]] std::optional<std::int32_t> ReadLeadingInt(std::string_view field);
// As ReadLeadingInt without a sign ("%u" of a count): a "-" fails.
[[nodiscard]] std::optional<std::int32_t> ReadLeadingUnsigned(std::string_view field);
// A real number at the start of field, as "%f" reads it: optional sign,
// digits with an optional "." and fraction, optional exponent. Empty when
// nothing numeric starts the field; never NaN or infinite.
[[nodiscard]] std::optional<double> ReadLeadingReal(std::string_view field);

// The whole field as a decimal whole number with an optional "-" sign:
// empty when anything but the number is in it.
[[nodiscard]] std::optional<std::int32_t> ReadWholeInt(std::string_view field);
// The whole field as an unsigned decimal whole number.
[[nodiscard]] std::optional<std::int32_t> ReadWholeUnsigned(std::string_view field);
// The whole field as a real number (digits, optional "." and fraction,
// optional sign).
[[nodiscard]] std::optional<double> ReadWholeReal(std::string_view field);

// hhmmss.ss: up to two digits of hours, up to two digits of minutes, then the
// seconds as a real number ("123519.00" gives 12, 35, 19.0). Empty unless
// all three are read. Ranges are not checked here.
struct NmeaTimeOfDay {
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    double seconds = 0.0;
};
[[nodiscard]] std::optional<NmeaTimeOfDay> ReadNmeaTimeOfDay(std::string_view field);
// Hours 0..23, minutes 0..59 and 0 <= seconds < 60.
[[nodiscard]] bool IsValidTimeOfDay(const NmeaTimeOfDay& time);

// ddmmyy: three groups of up to two digits (day, month, two-digit year).
struct NmeaDate {
    std::int32_t day = 0;
    std::int32_t month = 0;
    std::int32_t year = 0;  // as written: two digits
};
[[nodiscard]] std::optional<NmeaDate> ReadNmeaDate(std::string_view field);

// A latitude ("ddmm.mmmm", degreeDigits 2) or longitude ("dddmm.mmmm",
// degreeDigits 3): up to degreeDigits decimal digits of whole degrees, then
// the minutes as a real number. Empty unless both are read, the degrees and
// minutes are not negative, the minutes are below 60 and degrees +
// minutes / 60 does not exceed limitDeg (90 or 180).
struct NmeaAngle {
    std::int32_t degrees = 0;
    double minutes = 0.0;
    [[nodiscard]] double Degrees() const { return degrees + minutes / 60.0; }
};
[[nodiscard]] std::optional<NmeaAngle> ReadNmeaAngle(std::string_view field,
                                                     std::size_t degreeDigits, double limitDeg);

}  // namespace horalux
