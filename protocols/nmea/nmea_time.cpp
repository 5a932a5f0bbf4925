// RMC and ZDA: the time of the current second, with the once-per-second
// hand-over to the 1PPS handler. ZDA carries the full date and is preferred;
// RMC is used only while no ZDA came this second.
#include <cmath>

#include "core/gps_time.h"
#include "protocols/nmea/nmea_decoder.h"

namespace horalux {
namespace {

constexpr std::size_t kHeadLength = 7;

bool InRange(const std::optional<std::int32_t>& value, std::int32_t low, std::int32_t high) {
    return value && *value >= low && *value <= high;
}

}  // namespace

std::optional<std::int64_t> NmeaFixTimeOfDayUs(std::string_view sentence) {
    constexpr double kUsPerSecond = 1e6;
    if (sentence.size() < kHeadLength || sentence[0] != '$' || sentence[kHeadLength - 1] != ',') {
        return std::nullopt;
    }
    const std::string_view type = sentence.substr(3, 3);
    if (type != "GGA" && type != "GNS" && type != "RMC" && type != "ZDA") {
        return std::nullopt;
    }
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    const std::optional<NmeaTimeOfDay> time = ReadNmeaTimeOfDay(fields.Next());
    if (!time || !IsValidTimeOfDay(*time)) {
        return std::nullopt;
    }
    const std::int64_t wholeMinutes = std::int64_t{time->hours} * 60 + time->minutes;
    return wholeMinutes * 60 * 1000000 + std::llround(time->seconds * kUsPerSecond);
}

bool CNmeaDecoder::DecodeRmc(std::string_view sentence, bool& reachesEnd) {
    if (IsRepeat(kRepeatRmc, sentence)) {
        reachesEnd = false;
        return true;
    }
    StartEpoch();
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    const std::optional<NmeaTimeOfDay> time = ReadNmeaTimeOfDay(fields.Next("000000.00"));
    bool valid = time && IsValidTimeOfDay(*time);
    if (fields.Next("V") != "A") {
        // Status "V": the receiver has no valid fix or time.
        reachesEnd = false;
        return true;
    }
    valid = ReadNmeaAngle(fields.Next("0000.0000"), 2, 90.0).has_value() && valid;
    (void)fields.Next();  // N/S
    valid = ReadNmeaAngle(fields.Next("00000.0000"), 3, 180.0).has_value() && valid;
    (void)fields.Next();  // E/W

    CGpsNavBase& nav = host.Nav();
    const std::optional<double> speedKnots = ReadLeadingReal(fields.Next("0.0"));
    if (speedKnots) {
        nav.SetSpeed(*speedKnots);
    } else {
        valid = false;
    }
    const std::optional<double> courseDeg = ReadLeadingReal(fields.Next("0.0"));
    if (courseDeg) {
        nav.SetHeading(*courseDeg);
    } else {
        valid = false;
    }
    const std::optional<NmeaDate> date = ReadNmeaDate(fields.Next("010100"));
    if (!date || date->day < 1 || date->day > 31 || date->month < 1 || date->month > 12) {
        valid = false;
    }

    ReceiverState& state = host.State();
    if (!valid || state.zdaThisSecond) {
        return true;
    }
    // Two-digit years: 80..99 are 1980..1999, 00..79 are 2000..2079.
    const std::int32_t year = date->year + 1900 + (date->year < 80 ? 100 : 0);
    const std::optional<std::int64_t> timeValue = UtcTimeOf(year, date->month, date->day, *time);
    if (!timeValue) {
        return true;
    }
    state.gpsTime = *timeValue;
    FinishDecodedSecond(host, state.ppsHandledRmc);
    return true;
}

bool CNmeaDecoder::DecodeZda(std::string_view sentence, bool& reachesEnd) {
    if (IsRepeat(kRepeatZda, sentence)) {
        reachesEnd = false;
        return true;
    }
    StartEpoch();
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    const std::optional<NmeaTimeOfDay> time = ReadNmeaTimeOfDay(fields.Next("000000.00"));
    const std::optional<std::int32_t> day = ReadLeadingUnsigned(fields.Next("0"));
    const std::optional<std::int32_t> month = ReadLeadingUnsigned(fields.Next("0"));
    const std::optional<std::int32_t> year = ReadLeadingUnsigned(fields.Next("0"));
    // The local zone is read only to check the sentence; the time is UTC.
    const std::optional<std::int32_t> zoneHours = ReadLeadingInt(fields.Next("0"));
    const std::optional<std::int32_t> zoneMinutes = ReadLeadingUnsigned(fields.Next("0"));
    if (!time || !IsValidTimeOfDay(*time) || !InRange(day, 1, 31) || !InRange(month, 1, 12) ||
        !year || !InRange(zoneHours, -13, 13) || !InRange(zoneMinutes, 0, 59)) {
        return false;
    }

    ReceiverState& state = host.State();
    state.rxSecondsWithFraction = static_cast<float>(time->seconds);
    // A receiver without a date yet sends year 0 (or an impossible day such
    // as 30 February): such a time neither sets nor advances gpsTime.
    const std::optional<std::int64_t> timeValue =
        *year >= CGpsTime::kMinYear ? UtcTimeOf(*year, *month, *day, *time) : std::nullopt;
    if (!timeValue) {
        return true;
    }
    state.gpsTime = *timeValue;
    FinishDecodedSecond(host, state.ppsHandledZda);
    state.zdaThisSecond = true;
    return true;
}

}  // namespace horalux
