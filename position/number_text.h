// Number texts of the position code, always in the C locale whatever the
// process locale: the printf-style texts the profile, dialogs and displays
// show, and the readers of typed and stored numbers. Pure functions; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/c_format.h"

namespace horalux {

// A closed range of accepted values, min <= value <= max. NaN is never in it.
struct ValueRange {
    double min = 0.0;
    double max = 0.0;
    [[nodiscard]] constexpr bool Contains(double value) const {
        return value >= min && value <= max;
    }
};

// A number that stands alone in text, as stored in the profile or typed into
// a dialog field: blanks (spaces, tabs) around it, an optional sign, digits
// with at most one decimal point, an optional exponent ("28800.0", "-0.5",
// "1e3"). Empty for anything else, for "inf" and "nan", and for values
// outside the double range.
[[nodiscard]] std::optional<double> ParseDecimal(std::string_view text);

// Characters that make up a number in free-form position texts.
inline constexpr std::string_view kNumberRunChars = "+-1234567890.";

// A run of kNumberRunChars read as one number: an optional sign, then
// digits with at most one decimal point and at least one digit ("05",
// "-104.5", "+.5"). Empty when the run is anything else ("-", ".", "1-2",
// "1.2.3") or out of the double range.
[[nodiscard]] std::optional<double> ParseNumberRun(std::string_view run);

// Takes from the front of text the longest run of kNumberRunChars (or, with
// numberChars false, of every other character) and returns it.
[[nodiscard]] std::string_view TakeRun(std::string_view& text, bool numberChars);

// Without leading and trailing spaces and tabs.
[[nodiscard]] std::string_view TrimBlanks(std::string_view text);

// ASCII letters in upper case; every other byte (UTF-8 included) unchanged.
[[nodiscard]] std::string UpperAscii(std::string_view text);

// The dialogs' standard message for a value outside its range:
// "Enter a number between 0.1 and 10.".
[[nodiscard]] std::string RangeMessage(const ValueRange& range);

// value rounded to the nearest multiple of 0.01, halves away from zero
// (2270.686 -> 2270.69, -0.005 -> -0.01). Non-finite values are returned
// unchanged.
[[nodiscard]] double RoundToHundredths(double value);

}  // namespace horalux
