/*
 * Parses typed latitude, longitude and altitude texts and formats coordinates for display.
 * ParseCoordinate reads up to three number runs as degrees, minutes and seconds, checks the
 * separators, each field's range and that only the last field has a fraction, then an optional
 * unit mark and hemisphere letter. Every problem goes to a CMessages collector, and once one is
 * added the result is not ok and its value is 0. FormatCoordinate prints decimal degrees, or
 * splits the angle into whole units of its last printed digit.
 */
#include "position/coordinate_parser.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "position/number_text.h"
#include "position/position_text.h"

namespace horalux {
namespace {

constexpr std::string_view kDegreeSign = "°";
constexpr double kOneSixtieth = 0.016666666666666666;

bool HasPoint(std::string_view run) {
    return run.find('.') != std::string_view::npos;
}

class CMessages {
  public:
    void Add(std::string_view message) {
        ok = false;
        messages.emplace_back(message);
    }
    [[nodiscard]] bool Ok() const { return ok; }
    // Rvalue-qualified because it moves the messages out; each parse calls it once, at its end.
    ParsedValue Result(double value) && {
        ParsedValue result;
        result.ok = ok;
        result.value = ok ? value : 0.0;
        result.messages = std::move(messages);
        return result;
    }

  private:
    bool ok = true;
    std::vector<std::string> messages;
};

// Reads one field run; a run that is not one number is an unknown text.
std::optional<double> ReadField(std::string_view run, CMessages& messages) {
    std::optional<double> value = ParseNumberRun(run);
    if (!value) {
        messages.Add(kMsgUnknownInField);
    }
    return value;
}

// The end text: an optional unit mark, then an optional hemisphere letter.
// Sets hemisphereNegative for S and W.
void ReadEndText(std::string_view endText, CoordinateAxis axis, bool minusSign,
                 bool& hemisphereNegative, CMessages& messages) {
    std::string_view rest = TrimBlanks(endText);
    // Only the first matching mark is removed; each mark is compared over its full byte length.
    for (const std::string_view mark :
         {kDegreeSign, std::string_view("'"), std::string_view("\"")}) {
        if (rest.substr(0, mark.size()) == mark) {
            rest = TrimBlanks(rest.substr(mark.size()));
            break;
        }
    }
    if (rest.empty()) {
        return;
    }
    // The whole remaining text must be exactly one hemisphere letter, so "North" or "N 5" is
    // unknown at the end.
    const std::string letter = UpperAscii(rest);
    const bool latitude = axis == CoordinateAxis::Latitude;
    const bool known =
        latitude ? (letter == "N" || letter == "S") : (letter == "E" || letter == "W");
    if (!known) {
        messages.Add(kMsgUnknownAtEnd);
        return;
    }
    // A minus sign together with any known letter, even N or E, is reported.
    if (minusSign) {
        messages.Add(kMsgSignAndHemisphere);
    }
    hemisphereNegative = letter == "S" || letter == "W";
}

}  // namespace

ParsedValue ParseCoordinate(std::string_view text, CoordinateAxis axis) {
    // Only spaces and tabs are stripped here, so the minus test below sees the first other
    // character.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    if (TrimBlanks(text).empty()) {
        return {};
    }
    const std::string upper = UpperAscii(text);
    const bool minusSign = upper.front() == '-';
    const double limit = axis == CoordinateAxis::Latitude ? 90.0 : 180.0;
    CMessages messages;

    std::string_view rest = upper;
    const std::string_view degreesRun = TakeRun(rest, true);
    const std::optional<double> degrees = ReadField(degreesRun, messages);
    // The degrees run may carry the minus sign, so its size is compared with 90 for latitude or
    // 180 for longitude.
    if (degrees && std::fabs(*degrees) > limit) {
        messages.Add(kMsgDegreesRange);
    }

    std::string_view minutesRun;
    std::string_view secondsRun;
    std::optional<double> minutes = 0.0;
    std::optional<double> seconds = 0.0;
    bool endTextKnown = true;  // false once the middle held unknown characters
    std::string_view endText = TakeRun(rest, false);
    // Text left after the first end run means a minutes field follows; the run between may be
    // blank or a degree sign, anything else is reported and keeps the end text from being read
    // again.
    if (!rest.empty()) {
        const std::string_view separator = TrimBlanks(endText);
        if (!separator.empty() && separator != kDegreeSign) {
            messages.Add(kMsgUnknownInField);
            endTextKnown = false;
        }
        minutesRun = TakeRun(rest, true);
        minutes = ReadField(minutesRun, messages);
        // The negated range test also catches NaN; minutes must lie in [0, 60).
        if (minutes && !(*minutes >= 0.0 && *minutes < 60.0)) {
            messages.Add(kMsgMinutesRange);
        }
        endText = TakeRun(rest, false);
        if (!rest.empty()) {
            const std::string_view secondSeparator = TrimBlanks(endText);
            if (!secondSeparator.empty() && secondSeparator != "'") {
                messages.Add(kMsgUnknownInField);
                endTextKnown = false;
            }
            secondsRun = TakeRun(rest, true);
            seconds = ReadField(secondsRun, messages);
            if (seconds && !(*seconds >= 0.0 && *seconds < 60.0)) {
                messages.Add(kMsgSecondsRange);
            }
            // Everything after the seconds is the end text, so a fourth number there is unknown at
            // the end.
            endText = rest;
        }
    }

    // Only the last field may have a fraction: "12.5 30" is reported, "12 30.5" and "12.5" are
    // not.
    const bool pointBeforeLast = !secondsRun.empty() ? HasPoint(degreesRun) || HasPoint(minutesRun)
                                                     : !minutesRun.empty() && HasPoint(degreesRun);
    if (pointBeforeLast) {
        messages.Add(kMsgOnlyLastFraction);
    }

    bool hemisphereNegative = false;
    if (endTextKnown) {
        ReadEndText(endText, axis, minusSign, hemisphereNegative, messages);
    }
    if (!messages.Ok()) {
        return std::move(messages).Result(0.0);
    }

    // The sign is kept apart from the fields, so that it survives whole
    // degrees of 0.
    const double magnitude =
        std::fabs(*degrees) + (*minutes + *seconds * kOneSixtieth) * kOneSixtieth;
    // Fields each in range can still sum beyond the limit, as "90 30" for latitude gives 90.5.
    if (magnitude > limit) {
        messages.Add(kMsgDegreesRange);
    }
    // A zero magnitude stays positive, so "-0" gives 0 rather than -0.
    const bool negative = (minusSign || hemisphereNegative) && magnitude != 0.0;
    return std::move(messages).Result(negative ? -magnitude : magnitude);
}

ParsedValue ParseAltitude(std::string_view text) {
    text = TrimBlanks(text);
    if (text.empty()) {
        return {};
    }
    CMessages messages;
    const std::optional<double> number = ParseNumberRun(TakeRun(text, true));
    double metres = 0.0;
    if (!number) {
        messages.Add(kMsgUnknownInField);
    } else {
        metres = RoundToHundredths(*number);
        // The range is checked on the rounded value; the negated form also rejects NaN.
        if (!(metres >= -1000.0 && metres <= 16000.0)) {
            messages.Add(kMsgAltitudeRange);
        }
    }
    (void)TakeRun(text, false);
    // Text still left after the run that follows the number is reported as extra numbers.
    if (!text.empty()) {
        messages.Add(kMsgAltitudeExtraNumbers);
    }
    return std::move(messages).Result(metres);
}

std::string FormatCoordinate(double degrees, int navFormat) {
    // Format 0, a non-finite angle or one beyond kMaxSplitDegrees prints plain degrees with seven
    // decimals.
    if (navFormat == 0 || !std::isfinite(degrees) || std::fabs(degrees) > kMaxSplitDegrees) {
        return FormatC("%9.7f°", degrees);
    }
    const bool minutesOnly = navFormat == 1;
    // Units of the last printed digit: 1e-5 minute or 1e-4 second.
    const std::int64_t unitsPerDegree = minutesOnly ? 60 * 100000 : 3600 * 10000;
    const AngleParts parts = SplitAngle(degrees, unitsPerDegree);
    const char* const sign = parts.negative ? "-" : "";
    const auto whole = static_cast<long long>(parts.degrees);
    if (minutesOnly) {
        // Example: 45.51 with format 1 has 0.51 x 6000000 = 3060000 units left, printed as 30 and
        // 60000: 45°  30.60000'.
        return FormatC("%s%2.2lld°  %2lld.%05lld'", sign, whole,
                       static_cast<long long>(parts.remainder / 100000),
                       static_cast<long long>(parts.remainder % 100000));
    }
    const std::int64_t minuteUnits = 60 * 10000;
    // With format 2, 45.51 leaves 18360000 units: 30 minutes of 600000, then 36 seconds and 0
    // ten-thousandths.
    return FormatC("%s%2.2lld°  %3lld'  %2lld.%04lld\"", sign, whole,
                   static_cast<long long>(parts.remainder / minuteUnits),
                   static_cast<long long>((parts.remainder % minuteUnits) / 10000),
                   static_cast<long long>(parts.remainder % 10000));
}

}  // namespace horalux
