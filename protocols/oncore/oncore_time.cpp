// The receiver's time of the second, shared by the position messages.
#include <cstdint>
#include <optional>

#include "protocols/oncore/oncore_handlers.h"

namespace horalux::oncore {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kNanosecondsPerSecond = 1000000000;
// Fractions from this value up round the stored second up by one.
constexpr std::uint32_t kHalfSecondNs = 500000000;
// An earliest plausible time past this (year 5138) is not a date at all;
// no roll-over correction is made against it.
constexpr std::int64_t kLatestEarliestTime = 100000000000LL;

// Gregorian rule: 2000 is a leap year, 1900 is not.
constexpr bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, or kDays is indexed out of range. ReceiverUtcSeconds checks the month
// before it calls this function.
constexpr unsigned DaysInMonth(unsigned year, unsigned month) {
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, for
// years 1900..2999 (month 1..12, day valid for the month).
constexpr std::int64_t DaysFromEpoch(unsigned year, unsigned month, unsigned day) {
    // Count years from March, so that the leap day ends the year.
    const unsigned y = month <= 2 ? year - 1 : year;
    // Uses 400-year eras of 146097 days each. The constant 719468 is the day count from 0000-03-01
    // to 1970-01-01.
    const unsigned era = y / 400;
    const unsigned yearOfEra = y - era * 400;
    // March maps to 0 and February to 11. With the year starting in March, the leap day falls on
    // the last day of the year.
    const unsigned shiftedMonth = month > 2 ? month - 3 : month + 9;
    // Gives the days before the shifted month. For April, m=1, so (153+2)/5 = 31, the days in
    // March.
    const unsigned dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}
// These checks fix the result at the epoch, at a March 1st, and at the lowest year accepted.
static_assert(DaysFromEpoch(1970, 1, 1) == 0);
static_assert(DaysFromEpoch(2000, 3, 1) == 11017);
static_assert(DaysFromEpoch(1900, 1, 1) == -25567);

}  // namespace

// Field offsets are relative to at: month at +0, day at +1, year at +2..3, hour, minute and second
// at +4..+6, and the nanosecond fraction at +7..+10.
MessageTime ReadMessageTime(const COncoreReader& in, std::size_t at) {
    MessageTime t;
    t.month = in.U8(at);
    t.day = in.U8(at + 1);
    t.year = in.U16(at + 2);
    t.hour = in.U8(at + 4);
    t.minute = in.U8(at + 5);
    t.second = in.U8(at + 6);
    t.fractionNs = in.U32(at + 7);
    return t;
}

std::optional<std::int64_t> ReceiverUtcSeconds(const MessageTime& t) {
    // The month is checked before DaysInMonth is called, so its table index stays in range. A
    // second of 60 is accepted for a leap second.
    if (t.year < 1900 || t.year > 2999 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 60 ||
        t.fractionNs >= kNanosecondsPerSecond) {
        return std::nullopt;
    }
    // A leap second counts as 59. 23:59:60 gives the same UTC second as 23:59:59.
    const unsigned second = t.second == 60 ? 59 : t.second;
    return DaysFromEpoch(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 +
           second;
}

// On an invalid time it returns false and leaves the state and memory untouched.
bool StoreMessageTime(COncoreCall& call, const MessageTime& t, bool secondSteps) {
    const std::optional<std::int64_t> utc = ReceiverUtcSeconds(t);
    if (!utc) {
        return false;
    }
    ReceiverState& state = call.State();
    state.rxSecondsWithFraction = static_cast<float>(t.SecondsWithFraction());
    state.rxFractionalSecond = static_cast<float>(t.fractionNs * 1e-9);

    std::int64_t time = *utc;
    const std::int64_t earliest = call.host.EarliestPlausibleTime();
    // Adds whole roll-over periods until the time is no earlier than earliest. The ceiling
    // division makes a gap of one second need one period, and a gap of 1.5 periods need two.
    if (time < earliest && earliest < kLatestEarliestTime) {
        constexpr std::int64_t kPeriod = COncoreDecoder::kRollOverPeriodSeconds;
        const std::int64_t periods = (earliest - time + kPeriod - 1) / kPeriod;
        time += periods * kPeriod;
        call.memory.rollOverCorrected = true;
    }
    // Rounds to the nearest second: a fraction of 0.5 s or more moves the time on by one.
    if (t.fractionNs >= kHalfSecondNs) {
        time += 1;
    }
    if (call.host.ReceiverOnLocalTime()) {
        time += static_cast<std::int64_t>(state.utcBiasMinutes) * 60;
    }
    state.gpsTime = time;

    // If no 1PPS pulse has handled this second yet, the message itself steps the PC clock. In both
    // cases gpsTime moves on to the next second and ppsHandled is cleared for it.
    if (secondSteps) {
        if (!state.ppsHandled) {
            call.host.SyncPcClock();
            state.decoderClockStep = true;
            call.host.UpdateClockDisplay();
        }
        state.ppsHandled = false;
        state.gpsTime += 1;
    }
    return true;
}

}  // namespace horalux::oncore
