// Navigation messages: position (NAV-POSECEF, NAV-POSLLH), fix status
// (NAV-STATUS), DOPs (NAV-DOP), time (NAV-TIMEGPS, NAV-TIMEUTC), the
// combined solutions (NAV-SOL, and NAV-PVT of newer receivers) and the
// receiver clock (NAV-CLOCK).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/gps_time.h"
#include "core/wgs84.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/ubx/ubx_commands.h"
#include "protocols/ubx/ubx_decoder.h"

namespace horalux {
namespace {

// Units of the outside world: angles in 1e-7 degrees, heights in mm, DOPs in
// 0.01, heading in 1e-5 degrees, speed in mm/s.
constexpr double kDegPerUnit = 1e-7;
constexpr double kMetresPerMm = 1e-3;
constexpr double kDopPerUnit = 0.01;
constexpr double kHeadingDegPerUnit = 1e-5;
constexpr double kKnotsPerMmPerS = 3.6 / 1852.0;

// NAV-TIMEUTC valid bits validTOW, validWKN, validUTC; NAV-PVT validDate,
// validTime, fullyResolved. All three must be set.
constexpr std::uint8_t kTimeValidBits = 0x07;
// Fix status flags (NAV-STATUS flags, NAV-PVT flags): bit 0 fix OK, bit 1
// differential solution.
constexpr std::uint8_t kFixOk = 0x01;
constexpr std::uint8_t kDiffSoln = 0x02;
// NAV-SOL flags: bit 2 WKNSET (week number valid), bit 3 TOWSET (time of
// week valid).
constexpr std::uint8_t kSolTimeValidBits = 0x0C;
// NAV-TIMEGPS valid bits: 0 towValid, 1 weekValid, 2 leapSValid.
constexpr std::uint8_t kTimeGpsTowWeekValid = 0x03;
constexpr std::uint8_t kTimeGpsLeapValid = 0x04;
// NAV-SOL ECEF coordinates are in cm.
constexpr double kMetresPerCm = 0.01;

// The GPS time origin, 1980-01-06 00:00:00 UTC, in seconds since 1970.
constexpr std::int64_t kGpsEpochUnix = 315964800;
constexpr std::int64_t kSecondsPerWeek = 604800;
constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kMsPerSecond = 1000;

// A fraction of a second, ns, to the nearest ms.
std::int32_t MsOffset(std::int64_t ns) {
    const std::int64_t half = ns >= 0 ? kNsPerMs / 2 : -(kNsPerMs / 2);
    return static_cast<std::int32_t>((ns + half) / kNsPerMs);
}

unsigned long U32(std::uint32_t value) {
    return value;
}

struct FixStatusRow {
    const char* text;         // fix cell text; its last two characters are dropped
    std::int32_t dimension;   // SetFixDimension; -1 leaves it
    std::int32_t navigation;  // SetNavigationState
};

FixStatusRow FixStatusOf(std::uint8_t gpsFix) {
    switch (gpsFix) {
        case 0:
            return {"No Fix, ", 0, 0};
        case 1:
            return {"Dead reckoning only, ", 2, 0};
        case 2:
            return {"2D-fix, ", 2, 0};
        case 3:
            return {"3-D Fix, ", 3, 0};
        case 4:
            return {"GPS + dead reckoning combined, ", 3, 0};
        case 5:
            return {"Time only fix (0-D Nav), ", 1, 1};
        default:
            return {"", -1, -1};
    }
}

// Fix type of the position object from the u-blox fix: 0 no fix, 1 two-
// dimensional or time only, 2 three-dimensional, 3 differential, 4 dead
// reckoning only.
std::int32_t FixTypeOf(std::uint8_t gpsFix, std::uint8_t flags) {
    if ((flags & kFixOk) == 0) {
        return 0;
    }
    switch (gpsFix) {
        case 1:
            return 4;
        case 2:
        case 5:
            return 1;
        case 3:
        case 4:
            return (flags & kDiffSoln) != 0 ? 3 : 2;
        default:
            return 0;
    }
}

}  // namespace

std::optional<std::uint32_t> UbxNavEpochMs(std::string_view frame) {
    constexpr std::uint8_t kNavClass = 0x01;
    // NAV identities with iTOW first: POSECEF POSLLH STATUS DOP SOL PVT
    // VELECEF VELNED TIMEGPS TIMEUTC CLOCK TIMEGLO TIMEBDS TIMEGAL TIMELS
    // TIMEQZSS SVINFO DGPS SBAS SAT COV GEOFENCE SIG EOE.
    static constexpr std::uint8_t kItowFirst[] = {0x01, 0x02, 0x03, 0x04, 0x06, 0x07, 0x11, 0x12,
                                                  0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                                  0x30, 0x31, 0x32, 0x35, 0x36, 0x39, 0x43, 0x61};
    // HPPOSECEF HPPOSLLH SVIN RELPOSNED open with a version byte and three
    // reserved ones.
    static constexpr std::uint8_t kItowAfterVersion[] = {0x13, 0x14, 0x3B, 0x3C};
    const std::optional<UbxFrame> parts = SplitUbxFrame(frame);
    if (!parts || parts->messageClass != kNavClass) {
        return std::nullopt;
    }
    const auto listed = [id = parts->messageId](const auto& identities) {
        return std::find(std::begin(identities), std::end(identities), id) != std::end(identities);
    };
    std::size_t offset = 0;
    if (listed(kItowAfterVersion)) {
        offset = 4;
    } else if (!listed(kItowFirst)) {
        return std::nullopt;
    }
    const CUbxReader payload(parts->payload);
    if (!payload.Has(offset, 4) || parts->declaredLength < offset + 4) {
        return std::nullopt;
    }
    return payload.U4(offset);
}

void CUbxDecoder::NavPosEcef(const CUbxReader& p, Output& out) {
    if (out.detailsWanted) {
        out.SetDetails(text.Format("iTOW = %lu, ecefX = %i, ecefY = %i, ecefZ = %i, pAcc = %lu",
                                   U32(p.U4(0)), p.I4(4), p.I4(8), p.I4(12), U32(p.U4(16))));
    }
}

void CUbxDecoder::NavPosLlh(const CUbxReader& p, Output& out) {
    const double lonDeg = p.I4(4) * kDegPerUnit;
    const double latDeg = p.I4(8) * kDegPerUnit;
    const double haeM = p.I4(12) * kMetresPerMm;
    const double mslM = p.I4(16) * kMetresPerMm;
    llhPositionSeen = true;
    ReportFixOnce(p.U4(0), latDeg, lonDeg, haeM, mslM);
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "iTOW = %lu, lon = %1.8f, lat = %1.8f, height = %1.3f, MSL = %1.3f, hAcc = %lu, "
            "vAcc = %lu",
            U32(p.U4(0)), lonDeg, latDeg, haeM, mslM, U32(p.U4(20)), U32(p.U4(24))));
    }
}

void CUbxDecoder::NavStatus(const CUbxReader& p, Output& out) {
    ApplyFixStatus(p.U1(4), p.U1(5));
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "iTOW = %lu, gpsFix = %u, flags = 0x%2.2X, diffStat = 0x%2.2X, res = %u, ttff = %lu, "
            "msss = %lu",
            U32(p.U4(0)), unsigned{p.U1(4)}, unsigned{p.U1(5)}, unsigned{p.U1(6)},
            unsigned{p.U1(7)}, U32(p.U4(8)), U32(p.U4(12))));
    }
}

void CUbxDecoder::ApplyFixStatus(std::uint8_t gpsFix, std::uint8_t flags) {
    const FixStatusRow row = FixStatusOf(gpsFix);
    CGpsNavBase& nav = host.Nav();
    if (row.dimension >= 0) {
        nav.SetFixDimension(row.dimension);
    }
    nav.SetFixType(FixTypeOf(gpsFix, flags));
    if (gpsFix == 5) {
        // A time-only fix means the survey is over: stop TIM-SVIN output
        // (CFG-MSG class 0D id 04 rate 0) and show position hold at once.
        host.SendCommand(UbxMessageRateCommand(0x0D, 0x04, 0));
        host.SetNavigationState(1);
    }
    std::string_view fixText = row.text;
    if (!fixText.empty()) {
        fixText.remove_suffix(2);
        SetCell(kFixCell, fixText);
    }
    if (host.State().navigationState != 2) {
        host.SetNavigationState(row.navigation);
    }
}

void CUbxDecoder::NavDop(const CUbxReader& p, Output& out) {
    const double gdop = p.U2(4) * kDopPerUnit;
    const double pdop = p.U2(6) * kDopPerUnit;
    const double tdop = p.U2(8) * kDopPerUnit;
    const double vdop = p.U2(10) * kDopPerUnit;
    const double hdop = p.U2(12) * kDopPerUnit;
    const double ndop = p.U2(14) * kDopPerUnit;
    const double edop = p.U2(16) * kDopPerUnit;
    CGpsNavBase& nav = host.Nav();
    nav.SetDops(gdop, pdop, hdop, vdop, tdop);
    if (!StatusCellsWanted()) {
        // No cell text is built.
    } else if (nav.FixDimension() == 1) {
        SetCell(kDopCell, text.Format("DOPs: T = %3.1f", tdop));
    } else {
        SetCell(kDopCell, text.Format("DOPs: T = %3.1f, P = %3.1f, H = %3.1f, V = %3.1f", tdop,
                                      pdop, hdop, vdop));
    }
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "iTOW = %lu, gDOP = %4.2f, pDOP = %4.2f, tDOP = %4.2f, vDOP = %4.2f, hDOP = %4.2f, "
            "nDOP = %4.2f, eDOP = %4.2f",
            U32(p.U4(0)), gdop, pdop, tdop, vdop, hdop, ndop, edop));
    }
}

void CUbxDecoder::NavTimeGps(const CUbxReader& p, Output& out) {
    const std::uint32_t iTowMs = p.U4(0);
    const std::int32_t fTowNs = p.I4(4);
    const std::int32_t week = p.I2(8);
    const std::int32_t leapS = p.I1(10);
    const std::uint8_t valid = p.U1(11);
    if (out.detailsWanted) {
        out.SetDetails(
            text.Format("iTOW = %lu, fTOW = %i, week = %u, leap seconds = %i, valid = %2.2x",
                        U32(iTowMs), fTowNs, unsigned{p.U2(8)}, int{p.I1(10)}, unsigned{valid}));
    }
    if ((valid & kTimeGpsLeapValid) != 0) {
        timeGpsLeapS = leapS;
        // AID-HUI and NAV-TIMELS say more (a coming leap second); without
        // valid information from them this count is the state's.
        if (!leapInfo || !leapInfo->valid) {
            host.State().gpsUtcOffset = leapS;
        }
    }
    if ((valid & kTimeGpsTowWeekValid) == kTimeGpsTowWeekValid) {
        StoreTimeAccuracy(p.U4(12));
        ApplyGpsTime(week, iTowMs, fTowNs);
    }
}

void CUbxDecoder::NavSol(const CUbxReader& p, Output& out) {
    const std::uint32_t iTowMs = p.U4(0);
    const std::int32_t fTowNs = p.I4(4);
    const std::int32_t week = p.I2(8);
    const std::uint8_t gpsFix = p.U1(10);
    const std::uint8_t flags = p.U1(11);
    const std::int32_t ecefXCm = p.I4(12);
    const std::int32_t ecefYCm = p.I4(16);
    const std::int32_t ecefZCm = p.I4(20);
    const double pdop = p.U2(44) * kDopPerUnit;
    const std::uint8_t numSv = p.U1(47);
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "iTOW = %lu, fTOW = %i, week = %i, gpsFix = %u, flags = 0x%2.2X, ecefX = %i, ecefY = "
            "%i, ecefZ = %i, pAcc = %lu, pDOP = %4.2f, numSV = %u",
            U32(iTowMs), fTowNs, week, unsigned{gpsFix}, unsigned{flags}, ecefXCm, ecefYCm, ecefZCm,
            U32(p.U4(24)), pdop, unsigned{numSv}));
    }

    // A receiver that sends NAV-PVT or NAV-POSLLH and NAV-STATUS says the
    // same there; NAV-SOL speaks for the fix only where they are missing.
    if (!llhPositionSeen) {
        ApplyFixStatus(gpsFix, flags);
        CGpsNavBase& nav = host.Nav();
        nav.SetSatsUsed(numSv);
        if ((flags & kFixOk) != 0) {
            const std::optional<GeodeticPosition> position = EcefToGeodetic(
                ecefXCm * kMetresPerCm, ecefYCm * kMetresPerCm, ecefZCm * kMetresPerCm);
            if (position) {
                // NAV-SOL gives no height above sea level: 0, not known.
                ReportFixOnce(iTowMs, position->latDeg, position->lonDeg, position->haeM, 0.0);
            }
            nav.SetDops(-1.0, pdop, -1.0, -1.0, -1.0);
        }
    }
    if ((flags & kSolTimeValidBits) == kSolTimeValidBits) {
        ApplyGpsTime(week, iTowMs, fTowNs);
    }
}

void CUbxDecoder::NavClock(const CUbxReader& p, Output& out) {
    const std::int32_t biasNs = p.I4(4);
    const std::int32_t driftNsPerS = p.I4(8);
    ReceiverState& state = host.State();
    state.rxClockBiasNs = biasNs;
    state.rxClockDriftNsPerS = driftNsPerS;
    state.rxClockValid = true;
    if (out.detailsWanted) {
        out.SetDetails(text.Format("iTOW = %lu, clkB = %i, clkD = %i, tAcc = %lu, fAcc = %lu",
                                   U32(p.U4(0)), biasNs, driftNsPerS, U32(p.U4(12)),
                                   U32(p.U4(16))));
    }
}

void CUbxDecoder::ApplyGpsTime(std::int32_t week, std::uint32_t towMs, std::int32_t fTowNs) {
    if (utcTimeSeen || week < 0) {
        return;
    }
    std::optional<std::int32_t> leapS = timeGpsLeapS;
    if (!leapS && leapInfo && leapInfo->valid) {
        leapS = host.State().gpsUtcOffset;
    }
    if (!leapS) {
        return;  // GPS time cannot be told as UTC
    }
    // The nearest whole GPS second: time of week in ns, rounded half up.
    const std::int64_t towNs = std::int64_t{towMs} * kNsPerMs + fTowNs;
    const std::int64_t towSeconds = (towNs + kNsPerSecond / 2) / kNsPerSecond;
    const std::int64_t gpsSeconds =
        kGpsEpochUnix + std::int64_t{week} * kSecondsPerWeek + towSeconds;
    ApplyNamedSecond(gpsSeconds - *leapS, false, MsOffset(towNs - towSeconds * kNsPerSecond));
}

void CUbxDecoder::StoreTimeAccuracy(std::uint32_t tAccNs) {
    host.State().timingAccuracy = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(tAccNs, std::numeric_limits<std::uint16_t>::max()));
}

void CUbxDecoder::NavTimeUtc(const CUbxReader& p, Output& out) {
    const int year = p.U2(12);
    const int month = p.U1(14);
    const int day = p.U1(15);
    const int hour = p.U1(16);
    const int minute = p.U1(17);
    const int second = p.U1(18);
    const std::uint8_t valid = p.U1(19);
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "iTOW = %lu, tAcc = %lu, nano = %i, date (YMD) %u, %u, %u, Time = "
            "%2.2u:%2.2u:%2.2u, valid = %2.2x",
            U32(p.U4(0)), U32(p.U4(4)), p.I4(8), unsigned(year), unsigned(month), unsigned(day),
            unsigned(hour), unsigned(minute), unsigned(second), unsigned{valid}));
    }
    if ((valid & kTimeValidBits) == kTimeValidBits) {
        StoreTimeAccuracy(p.U4(4));
        ApplyUtcTime(year, month, day, hour, minute, second, p.I4(8));
    }
}

void CUbxDecoder::NavPvt(const CUbxReader& p, Output& out) {
    const int year = p.U2(4);
    const int month = p.U1(6);
    const int day = p.U1(7);
    const int hour = p.U1(8);
    const int minute = p.U1(9);
    const int second = p.U1(10);
    const std::uint8_t valid = p.U1(11);
    const std::uint8_t fixType = p.U1(20);
    const std::uint8_t flags = p.U1(21);
    const std::uint8_t numSv = p.U1(23);
    const double lonDeg = p.I4(24) * kDegPerUnit;
    const double latDeg = p.I4(28) * kDegPerUnit;
    const double haeM = p.I4(32) * kMetresPerMm;
    const double mslM = p.I4(36) * kMetresPerMm;
    const std::int32_t groundSpeedMmPerS = p.I4(60);
    const double headingDeg = p.I4(64) * kHeadingDegPerUnit;
    const double pdop = p.U2(76) * kDopPerUnit;
    // flags3 bit 0 invalidLlh (generation 9 on; reserved and 0 before).
    const bool llhInvalid = p.Has(78, 1) && (p.U1(78) & 0x01) != 0;

    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "iTOW = %lu, date (YMD) %u, %u, %u, Time = %2.2u:%2.2u:%2.2u, valid = %2.2x, tAcc = "
            "%lu, nano = %i, fixType = %u, flags = 0x%2.2X, numSV = %u, lon = %1.8f, lat = %1.8f, "
            "height = %1.3f, MSL = %1.3f, hAcc = %lu, vAcc = %lu, gSpeed = %i, headMot = %1.5f, "
            "pDOP = %4.2f",
            U32(p.U4(0)), unsigned(year), unsigned(month), unsigned(day), unsigned(hour),
            unsigned(minute), unsigned(second), unsigned{valid}, U32(p.U4(12)), p.I4(16),
            unsigned{fixType}, unsigned{flags}, unsigned{numSv}, lonDeg, latDeg, haeM, mslM,
            U32(p.U4(40)), U32(p.U4(44)), groundSpeedMmPerS, headingDeg, pdop));
    }

    ApplyFixStatus(fixType, flags);
    CGpsNavBase& nav = host.Nav();
    nav.SetSatsUsed(numSv);
    if ((flags & kFixOk) != 0) {
        if (!llhInvalid) {
            llhPositionSeen = true;
            ReportFixOnce(p.U4(0), latDeg, lonDeg, haeM, mslM);
        }
        nav.SetDops(-1.0, pdop, -1.0, -1.0, -1.0);
        nav.SetSpeed(groundSpeedMmPerS * kKnotsPerMmPerS);
        nav.SetHeading(headingDeg);
    }
    if ((valid & kTimeValidBits) == kTimeValidBits) {
        StoreTimeAccuracy(p.U4(12));
        ApplyUtcTime(year, month, day, hour, minute, second, p.I4(16));
    }
}

void CUbxDecoder::ApplyUtcTime(int year, int month, int day, int hour, int minute, int second,
                               std::int32_t nanoNs) {
    const bool leapSecond = second == 60;
    std::optional<std::int64_t> timeValue;
    if (leapSecond) {
        // A leap second is inserted only after 23:59:59 UTC. Time values
        // have no 23:59:60: like the system clock during the insertion, it
        // is named 23:59:59 once more.
        if (hour == 23 && minute == 59) {
            timeValue = CGpsTime::TimeFromFields(year, month, day, hour, minute, 59);
        }
    } else {
        timeValue = CGpsTime::TimeFromFields(year, month, day, hour, minute, second);
    }
    if (!timeValue) {
        return;
    }
    utcTimeSeen = true;
    ApplyNamedSecond(*timeValue, leapSecond, MsOffset(nanoNs));
}

void CUbxDecoder::ApplyNamedSecond(std::int64_t timeValue, bool leapSecond,
                                   std::int32_t instantOffsetMs) {
    const std::int64_t named = CorrectWeekRollover(timeValue, host.EarliestPlausibleTime());
    // A receiver that sends both NAV-TIMEUTC and NAV-PVT (or NAV-SOL and
    // NAV-TIMEGPS) names each second twice; the hand-over runs once.
    const std::pair<std::int64_t, bool> key{named, leapSecond};
    if (lastDecodedSecond == key) {
        return;
    }
    lastDecodedSecond = key;
    namedInstantMs = named * kMsPerSecond + instantOffsetMs;
    ReceiverState& state = host.State();
    state.gpsTime = named;
    ApplyLeapState(named);
    FinishDecodedSecond(host, state.ppsHandled);
    if (!leapSecond) {
        state.gpsTime += NextEdgeLeapAdjustment(named, state.leapIndicator);
    }
}

std::int64_t CUbxDecoder::NextEdgeLeapAdjustment(std::int64_t named, std::int32_t leapIndicator) {
    if (leapIndicator != 1 && leapIndicator != 2) {
        return 0;  // no leap second announced: the calendar need not be asked
    }
    const std::optional<CalendarFields> now = CGpsTime::FieldsOf(named);
    // Leap seconds fall at the end of the last day of a month.
    const std::optional<CalendarFields> soon = CGpsTime::FieldsOf(named + 120);
    if (!now || !soon || now->hour != 23 || now->minute != 59 || soon->day != 1) {
        return 0;
    }
    if (leapIndicator == 1 && now->second == 59) {
        return -1;  // the next edge is 23:59:60, named 23:59:59 again
    }
    if (leapIndicator == 2 && now->second == 58) {
        return 1;  // 23:59:59 is left out: the next edge is 00:00:00
    }
    return 0;
}

void CUbxDecoder::ReportFixOnce(std::uint32_t iTowMs, double latDeg, double lonDeg, double haeM,
                                double mslM) {
    // NAV-POSLLH and NAV-PVT of the same epoch carry the same fix.
    if (lastFixItowMs == iTowMs) {
        return;
    }
    if (!std::isfinite(latDeg) || !std::isfinite(lonDeg) || !std::isfinite(haeM) ||
        !std::isfinite(mslM) || latDeg < -90.0 || latDeg > 90.0 || lonDeg < -180.0 ||
        lonDeg > 180.0) {
        return;  // not a position on the earth
    }
    lastFixItowMs = iTowMs;
    host.ReportFix(latDeg, lonDeg, haeM, mslM);
}

}  // namespace horalux
