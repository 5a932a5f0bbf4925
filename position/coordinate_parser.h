// Free-notation coordinates and altitudes as the user types them, and the
// coordinate texts in the three navigation data formats. Pure; any thread.
//
// A coordinate is degrees, optionally followed by minutes and seconds, with
// an optional sign or hemisphere letter: "39 05 33.5N", "39°05.5'",
// "-104.6493196", "104 38 57.55 W", "0 30 S" (= -0.5).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace horalux {

// The messages the parsers give, exactly as the user sees them.
inline constexpr std::string_view kMsgDegreesRange = "Degrees field out of range.";
inline constexpr std::string_view kMsgMinutesRange = "Minutes field out of range.";
inline constexpr std::string_view kMsgSecondsRange = "Seconds field out of range.";
inline constexpr std::string_view kMsgUnknownInField = "Unknown characters in field.";
inline constexpr std::string_view kMsgOnlyLastFraction =
    "Only the last field may have a fractional part.";
inline constexpr std::string_view kMsgUnknownAtEnd = "Unknown characters at end of field.";
inline constexpr std::string_view kMsgSignAndHemisphere =
    "Do not use both the \"-\" sign and N, S, E, or W indicators.";
inline constexpr std::string_view kMsgAltitudeRange = "Altitude field out of range.";
inline constexpr std::string_view kMsgAltitudeExtraNumbers = "Extraineous numbers in Altitude.";

enum class CoordinateAxis {
    Latitude,   // -90..90; hemisphere letters N and S
    Longitude,  // -180..180; hemisphere letters E and W
};

// Outcome of a parse. On failure value is 0 and messages lists every fault
// found (parsing goes on after the first so that the user sees them all);
// an empty text fails with no message.
struct ParsedValue {
    bool ok = false;
    double value = 0.0;
    std::vector<std::string> messages;
};

// A coordinate in degrees, north and east positive.
// Fields: degrees, then minutes (0 <= m < 60) and seconds (0 <= s < 60),
// each a run of "+-1234567890."; blanks, "°" after the degrees and "'"
// after the minutes separate them. Only the last field may have a decimal
// point. The end may hold a unit mark ("°", "'" or a double quote) and/or
// one hemisphere letter of the axis (any case); S and W make the value
// negative, as does a leading "-" (but not both). The sign applies to the
// whole value, so "0 30 S" and "-0 30" are both -0.5. The value must lie
// within the axis range.
[[nodiscard]] ParsedValue ParseCoordinate(std::string_view text, CoordinateAxis axis);

// An altitude in metres: the leading number, rounded to 0.01 (halves away
// from zero), within -1000..16000; a unit or other text may follow, but no
// second number ("2270.686 m" -> 2270.69; "2270 68" fails).
[[nodiscard]] ParsedValue ParseAltitude(std::string_view text);

// A coordinate text in a navigation data format:
//   0  "%9.7f°"                       "39.0926354°"
//   1  degrees and minutes           "39°   5.55812'"   ("%s%2.2d°  %8.5f'")
//   2 (and any other) d, m and s     "39°    5'  33.4874\""
// In formats 1 and 2 the sign text is "-" when the whole degrees are 0 and
// the value is negative ("-00°  30.00000'"); the last field is rounded
// before the split, so no field ever shows 60. A value that is not finite
// or beyond 1e6 degrees is shown in format 0. ParseCoordinate reads every
// text of formats 0 to 2 back to the value within its last digit.
[[nodiscard]] std::string FormatCoordinate(double degrees, int navFormat);

}  // namespace horalux
