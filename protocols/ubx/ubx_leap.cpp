// Leap seconds: AID-HUI (GPS UTC parameters) and NAV-TIMELS (generation 8
// and later), the leap-second count GPS minus UTC, the pending leap second
// and the NTP leap indicator.
#include "core/gps_time.h"
#include "protocols/ubx/ubx_decoder.h"

namespace horalux {
namespace {

// The GPS time origin, 1980-01-06 00:00:00 UTC, in seconds since 1970.
constexpr std::int64_t kGpsEpochSeconds = 315964800;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDaysPerWeek = 7;
// AID-HUI flags: utcValid, healthValid, klobValid must all be set.
constexpr std::uint32_t kHuiValidBits = 0x07;
// NAV-TIMELS valid bits.
constexpr std::uint8_t kValidCurrLs = 0x01;
constexpr std::uint8_t kValidTimeToLsEvent = 0x02;
// NAV-TIMELS srcOfLsChange 4: BeiDou counts the day of week from 0.
constexpr std::uint8_t kSourceBeiDou = 4;

std::int32_t SignOfChange(std::int32_t fromLs, std::int32_t toLs) {
    if (fromLs < toLs) {
        return 1;  // a second is inserted
    }
    if (fromLs > toLs) {
        return 2;  // a second is deleted
    }
    return 0;
}

// The GPS ICD gives the event week modulo 256; u-blox receivers give the
// full week. A week number below 256 is taken as the 8-bit form and placed
// within 128 weeks of the current week.
std::int64_t ResolveEventWeek(std::int64_t week, std::int64_t currentWeek) {
    if (week < 0 || week >= 256 || currentWeek < 256) {
        return week;
    }
    std::int64_t resolved = (currentWeek & ~std::int64_t{0xFF}) | week;
    if (resolved - currentWeek > 128) {
        resolved -= 256;
    } else if (currentWeek - resolved > 127) {
        resolved += 256;
    }
    return resolved;
}

}  // namespace

UbxLeapState DeriveLeapState(const UbxLeapInfo& info, int year, int month) {
    UbxLeapState result;
    if (!info.valid) {
        result.gpsUtcOffset = 0;
        result.leapPending = -1;
        result.leapIndicator = 0;
        return result;
    }
    if (!info.eventKnown) {
        result.gpsUtcOffset = info.currentLs;
        result.leapPending = 0;
        result.leapIndicator = 0;
        return result;
    }
    const std::optional<CalendarFields> event =
        CGpsTime::FieldsOf(kGpsEpochSeconds + info.eventDay * kSecondsPerDay);
    const int eventYear = event ? event->year : 0;
    const int eventMonth = event ? event->month : 0;
    const std::int32_t change = SignOfChange(info.currentLs, info.futureLs);
    const bool ahead = eventYear > year || (eventYear == year && eventMonth > month);
    if (ahead) {
        result.gpsUtcOffset = info.currentLs;
        if (change != 0) {
            result.leapPending = change;
        }
    } else {
        result.gpsUtcOffset = info.futureLs;
        result.leapPending = -1;
    }
    // The indicator warns during the month that ends with the leap second.
    const int nextYear = month == 12 ? year + 1 : year;
    const int nextMonth = month == 12 ? 1 : month + 1;
    result.leapIndicator = nextYear == eventYear && nextMonth == eventMonth ? change : 0;
    return result;
}

std::int64_t CUbxDecoder::CurrentTimeValue() {
    const std::int64_t gpsTime = host.State().gpsTime;
    return gpsTime != 0 ? gpsTime : host.GpsTimeCalendar().TimeValue();
}

void CUbxDecoder::ApplyLeapState(std::int64_t timeValue) {
    if (!leapInfo) {
        return;
    }
    const std::optional<CalendarFields> now = CGpsTime::FieldsOf(timeValue);
    if (!now) {
        return;
    }
    const UbxLeapState leap = DeriveLeapState(*leapInfo, now->year, now->month);
    ReceiverState& state = host.State();
    // Invalid information tells nothing of the count: a valid one from
    // NAV-TIMEGPS stands.
    state.gpsUtcOffset = !leapInfo->valid && timeGpsLeapS ? *timeGpsLeapS : leap.gpsUtcOffset;
    if (leap.leapPending) {
        state.leapPending = *leap.leapPending;
    }
    state.leapIndicator = leap.leapIndicator;
}

void CUbxDecoder::AidHui(const CUbxReader& p, Output& out) {
    const std::int32_t utcLs = p.I2(26);
    const std::int32_t utcWnf = p.I2(28);
    const std::int32_t utcDn = p.I2(30);
    const std::int32_t utcLsf = p.I2(32);
    const std::uint32_t flags = p.U4(68);

    const std::int64_t now = CurrentTimeValue();
    UbxLeapInfo info;
    info.valid = (flags & kHuiValidBits) == kHuiValidBits;
    if (info.valid) {
        const std::int64_t currentWeek = (now - kGpsEpochSeconds) / (kSecondsPerDay * kDaysPerWeek);
        info.currentLs = utcLs;
        info.futureLs = utcLsf;
        info.eventKnown = true;
        // The new offset holds from the day after day utcDn (1..7) of week
        // utcWnf: that is day utcWnf x 7 + utcDn counted from the GPS epoch.
        info.eventDay = ResolveEventWeek(utcWnf, currentWeek) * kDaysPerWeek + utcDn;
    }
    leapInfo = info;
    ApplyLeapState(now);

    if (out.detailsWanted) {
        const ReceiverState& state = host.State();
        out.SetDetails(text.Format(
            "health = 0x%8.8lX, utcLS = %i, utcWNF = %i, utcDN = %i, utcLSF = %i, valid = "
            "0x%2.2x -->> LS Pending = %i, NTP Leap Indicator = %i",
            static_cast<unsigned long>(p.U4(0)), utcLs, utcWnf, utcDn, utcLsf,
            static_cast<unsigned>(flags & 0xFFU), state.leapPending, state.leapIndicator));
    }
}

void CUbxDecoder::NavTimeLs(const CUbxReader& p, Output& out) {
    const std::uint8_t sourceOfChange = p.U1(10);
    const std::int32_t currentLs = p.I1(9);
    const std::int32_t lsChange = p.I1(11);
    const std::int32_t timeToLsEventS = p.I4(12);
    const std::int32_t eventWeek = p.U2(16);
    const std::int32_t eventDayOfWeek = p.U2(18);
    const std::uint8_t valid = p.U1(23);

    UbxLeapInfo info;
    info.valid = (valid & kValidCurrLs) != 0;
    info.currentLs = currentLs;
    info.futureLs = currentLs;
    if (info.valid && (valid & kValidTimeToLsEvent) != 0 && lsChange != 0) {
        info.eventKnown = true;
        if (timeToLsEventS >= 0) {
            info.futureLs = currentLs + lsChange;
        } else {
            // The event has passed: the current count already includes it.
            info.currentLs = currentLs - lsChange;
        }
        // GPS and Galileo count the day of week 1 (Sunday) .. 7; the leap
        // second ends that day.
        const std::int64_t dayOfWeek = eventDayOfWeek + (sourceOfChange == kSourceBeiDou ? 1 : 0);
        info.eventDay = std::int64_t{eventWeek} * kDaysPerWeek + dayOfWeek;
    }
    leapInfo = info;
    ApplyLeapState(CurrentTimeValue());

    if (out.detailsWanted) {
        const ReceiverState& state = host.State();
        out.SetDetails(text.Format(
            "iTOW = %lu, version = %u, srcOfCurrLs = %u, currLs = %i, srcOfLsChange = %u, "
            "lsChange = %i, timeToLsEvent = %i, dateOfLsGpsWn = %i, dateOfLsGpsDn = %i, valid = "
            "0x%2.2x -->> LS Pending = %i, NTP Leap Indicator = %i",
            static_cast<unsigned long>(p.U4(0)), unsigned{p.U1(4)}, unsigned{p.U1(8)}, currentLs,
            unsigned{sourceOfChange}, lsChange, timeToLsEventS, eventWeek, eventDayOfWeek,
            unsigned{valid}, state.leapPending, state.leapIndicator));
    }
}

}  // namespace horalux
