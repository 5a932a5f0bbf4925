// Navigation messages: position (NAV-POSECEF, NAV-POSLLH), fix status
// (NAV-STATUS), DOPs (NAV-DOP), time (NAV-TIMEGPS, NAV-TIMEUTC) and the
// combined solution of newer receivers (NAV-PVT).
#include <string>

#include "core/gps_time.h"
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
    if (out.detailsWanted) {
        out.SetDetails(text.Format(
            "iTOW = %lu, fTOW = %i, week = %u, leap seconds = %i, valid = %2.2x", U32(p.U4(0)),
            p.I4(4), unsigned{p.U2(8)}, int{p.I1(10)}, unsigned{p.U1(11)}));
    }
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
        ApplyUtcTime(year, month, day, hour, minute, second);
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
            ReportFixOnce(p.U4(0), latDeg, lonDeg, haeM, mslM);
        }
        nav.SetDops(-1.0, pdop, -1.0, -1.0, -1.0);
        nav.SetSpeed(groundSpeedMmPerS * kKnotsPerMmPerS);
        nav.SetHeading(headingDeg);
    }
    if ((valid & kTimeValidBits) == kTimeValidBits) {
        ApplyUtcTime(year, month, day, hour, minute, second);
    }
}

void CUbxDecoder::ApplyUtcTime(int year, int month, int day, int hour, int minute, int second) {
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
    const std::int64_t named = CorrectWeekRollover(*timeValue, host.EarliestPlausibleTime());
    // A receiver that sends both NAV-TIMEUTC and NAV-PVT names each second
    // twice; the hand-over runs once.
    const std::pair<std::int64_t, bool> key{named, leapSecond};
    if (lastDecodedSecond == key) {
        return;
    }
    lastDecodedSecond = key;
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
    if (latDeg < -90.0 || latDeg > 90.0 || lonDeg < -180.0 || lonDeg > 180.0) {
        return;  // not a position on the earth
    }
    lastFixItowMs = iTowMs;
    host.ReportFix(latDeg, lonDeg, haeM, mslM);
}

}  // namespace horalux
