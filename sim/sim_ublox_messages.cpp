/*
 * Builds each UBX message the simulated receiver emits, working from one UbloxEpoch or the survey
 * state. Every builder fills a CUbxPayload field by field in little-endian order, then UbxFrameOf
 * wraps it with class, identity, length and checksum. The helpers in the anonymous namespace
 * derive values that several messages share: fix state, accuracy estimates, DOP scaling, signal
 * quality, and the leap-second event that NAV-TIMELS and AID-HUI both encode. UbxPeriodicMessage
 * maps a class/identity key to its per-epoch builder, while MonVer, AidHui, UbxAck and EcefOf are
 * called directly. No state is kept between calls.
 */
#include "sim/sim_ublox_messages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "protocols/ubx/ubx_checksum.h"
#include "protocols/ubx/ubx_commands.h"

namespace horalux::sim {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDaysPerWeek = 7;
// The last leap second before the simulation: inserted at the end of
// 2016-12-31, so 2017-01-01 (day 13510 of GPS time) is the first day of the
// count that followed it.
constexpr std::int64_t kLastPastLeapFirstDay = 13510;

// NAV-STATUS flags: gpsFixOk, diffSoln, wknSet, towSet.
constexpr std::uint32_t kFixOk = 0x01;
constexpr std::uint32_t kWeekSet = 0x04;
constexpr std::uint32_t kTowSet = 0x08;
// NAV-TIMEUTC valid: validTOW, validWKN, validUTC; utcStandard 3 (USNO) in
// the high nibble.
constexpr std::uint32_t kTimeUtcValid = 0x37;
// NAV-TIMEGPS valid: towValid, weekValid, leapSValid.
constexpr std::uint32_t kTimeGpsValid = 0x07;
// NAV-PVT valid: validDate, validTime, fullyResolved.
constexpr std::uint32_t kPvtValid = 0x07;
// AID-HUI flags: healthValid, utcValid, klobValid.
constexpr std::uint32_t kHuiValid = 0x07;
// NAV-SVINFO globalFlags: chip generation 4 (u-blox 8).
constexpr std::uint32_t kChipGeneration8 = 4;

// Rounds half away from zero before narrowing to 32 bits, so 2.5 gives 3 and -2.5 gives -3.
std::int32_t Round(double value) {
    return static_cast<std::int32_t>(std::lround(value));
}

// Only gpsFix 3 and 5 count. Any other value, including 0 and 2, zeroes the position fields and
// marks both accuracies as unknown.
bool HasFix(const UbloxEpoch& epoch) {
    return epoch.gpsFix == 3 || epoch.gpsFix == 5;
}

// Position accuracy estimates, mm.
std::uint32_t HorizontalAccuracyMm(const UbloxEpoch& epoch) {
    // Horizontal accuracy is HDOP scaled by 1500 mm, so an HDOP of 1.2 gives 1800 mm. Without a
    // fix the field is 0xFFFFFFFF, the largest U4.
    return HasFix(epoch) ? static_cast<std::uint32_t>(Round(epoch.nav.dops.hdop * 1500.0))
                         : 0xFFFFFFFFU;
}
std::uint32_t VerticalAccuracyMm(const UbloxEpoch& epoch) {
    // Vertical accuracy is VDOP scaled by 2000 mm, so a VDOP of 1.5 gives 3000 mm.
    return HasFix(epoch) ? static_cast<std::uint32_t>(Round(epoch.nav.dops.vdop * 2000.0))
                         : 0xFFFFFFFFU;
}

// Signal quality (NAV-SVINFO quality, NAV-SAT qualityInd): 7 code and
// carrier locked and time synchronised, 4 code locked, 1 searching.
std::uint32_t QualityOf(const SimSatellite& sat) {
    // Tracking wins over SNR. An untracked satellite with a positive SNR rates 4, and one with
    // zero or negative SNR rates 1.
    if (sat.tracked) {
        return 7;
    }
    return sat.snrDbHz > 0 ? 4 : 1;
}

std::uint32_t DopUnits(double dop) {
    return static_cast<std::uint32_t>(std::clamp(Round(dop * 100.0), 0, 9999));
}

// UTC time of the epoch as the receiver names it (second 60 in a leap
// second).
const CalendarFields& Utc(const UbloxEpoch& epoch) {
    // Returns a reference into the epoch, so it must not outlive the epoch.
    return epoch.nav.time.utc;
}

// The leap second the receiver knows of: the first day (GPS day number) of
// the new count, the count before and the count after.
struct LeapEvent {
    // Keeps this default when nothing is announced. LeapEventOf overwrites before and after, but
    // it only changes firstDay for an announced event.
    std::int64_t firstDay = kLastPastLeapFirstDay;
    std::int32_t before = 18;
    std::int32_t after = 18;
    bool announced = false;
};

// With no event, before and after both equal the current count, so the encoded change is 0. With
// an event, after is one more and firstDay is taken from leapEventUtc.
LeapEvent LeapEventOf(const UbloxEpoch& epoch) {
    LeapEvent event;
    const SimSecond& time = epoch.nav.time;
    event.before = time.leapSeconds;
    event.after = time.leapSeconds;
    if (time.leapEventUtc != 0) {
        event.announced = true;
        event.after = time.leapSeconds + 1;
        // Integer division counts whole days since the GPS epoch, and the added second carries a
        // day's last second onto the next day. For example, 13509 * 86400 + 86399 seconds plus 1
        // gives day 13510.
        event.firstDay = (time.leapEventUtc + 1 - kGpsEpochUtc) / kSecondsPerDay;
    }
    return event;
}

// GPS week and day of week (1 = Sunday .. 7) at whose end the leap second
// falls, the day before firstDay.
std::int64_t EventWeek(const LeapEvent& event) {
    // Uses the day before firstDay. For the default firstDay of 13510: 13509 / 7 = 1929.
    return (event.firstDay - 1) / kDaysPerWeek;
}
std::int64_t EventDayOfWeek(const LeapEvent& event) {
    // Yields the leap day's weekday numbered 1..7. For firstDay 13510: 13510 - 1929 * 7 = 7, the
    // last day of week 1929.
    return event.firstDay - EventWeek(event) * kDaysPerWeek;
}

}  // namespace

// ------------------------------------------------------------ payload writer

CUbxPayload& CUbxPayload::U1(std::uint32_t value) {
    // Keeps only the low byte, so U1(0x1FF) writes 0xFF. Higher bits are dropped silently in every
    // writer.
    bytes.push_back(static_cast<char>(value & 0xFFU));
    return *this;
}
CUbxPayload& CUbxPayload::U2(std::uint32_t value) {
    // Writes the low byte first, and bits above 16 are lost.
    return U1(value).U1(value >> 8U);
}
CUbxPayload& CUbxPayload::U4(std::uint32_t value) {
    // Writes the two 16-bit halves low half first, so 0x01020304 becomes 04 03 02 01, as the
    // test's Le32 checks.
    return U2(value & 0xFFFFU).U2(value >> 16U);
}
CUbxPayload& CUbxPayload::I1(std::int32_t value) {
    // Signed values go through the unsigned cast as two's complement: I1(-1) writes 0xFF, and
    // I2(-30) writes E2 FF.
    return U1(static_cast<std::uint32_t>(value));
}
CUbxPayload& CUbxPayload::I2(std::int32_t value) {
    return U2(static_cast<std::uint32_t>(value));
}
CUbxPayload& CUbxPayload::I4(std::int32_t value) {
    return U4(static_cast<std::uint32_t>(value));
}
CUbxPayload& CUbxPayload::Zeros(std::size_t count) {
    bytes.append(count, '\0');
    return *this;
}
CUbxPayload& CUbxPayload::Text(std::string_view text, std::size_t fieldSize) {
    // Always writes exactly fieldSize bytes with at least one trailing zero, which requires
    // fieldSize >= 1. For example, "00080000" in a 10-byte field is 8 characters plus 2 zeros.
    const std::size_t kept = std::min(text.size(), fieldSize - 1);
    bytes.append(text.substr(0, kept));
    return Zeros(fieldSize - kept);
}
CUbxPayload& CUbxPayload::Bytes(std::string_view more) {
    // Appends raw bytes with no padding or conversion.
    bytes.append(more);
    return *this;
}

std::string UbxFrameOf(std::uint8_t messageClass, std::uint8_t messageId,
                       std::string_view payload) {
    // UbxCommand forms the frame without a checksum, and AppendUbxChecksum then adds CK_A and
    // CK_B. These are the same two steps the test's Send applies to commands.
    return AppendUbxChecksum(UbxCommand(messageClass, messageId, payload));
}

std::string UbxAck(std::uint8_t messageClass, std::uint8_t messageId, bool accepted) {
    CUbxPayload p;
    // The payload names the acknowledged message. Identity 0x01 is ACK and 0x00 is NAK.
    p.U1(messageClass).U1(messageId);
    return UbxFrameOf(kUbxClassAck, accepted ? 0x01 : 0x00, p.Data());
}

EcefCm EcefOf(double latitudeDeg, double longitudeDeg, double heightHaeM) {
    constexpr double kSemiMajorM = 6378137.0;
    constexpr double kEccentricity2 = 6.69437999014e-3;
    const double lat = latitudeDeg * std::numbers::pi / 180.0;
    const double lon = longitudeDeg * std::numbers::pi / 180.0;
    // n is the prime-vertical radius of curvature of the WGS 84 ellipsoid at this latitude.
    const double n = kSemiMajorM / std::sqrt(1.0 - kEccentricity2 * std::sin(lat) * std::sin(lat));
    EcefCm ecef;
    // Results are in cm. At 0 N 0 E with height 0, x = 6378137 m, which is 637813700 cm, well
    // inside int32.
    ecef.x = Round((n + heightHaeM) * std::cos(lat) * std::cos(lon) * 100.0);
    ecef.y = Round((n + heightHaeM) * std::cos(lat) * std::sin(lon) * 100.0);
    ecef.z = Round((n * (1.0 - kEccentricity2) + heightHaeM) * std::sin(lat) * 100.0);
    return ecef;
}

// ------------------------------------------------------------ NAV

std::string NavPosLlh(const UbloxEpoch& epoch) {
    // Position goes in as degrees * 1e7 and heights in mm, so latitude 52.3731 becomes 523731000.
    // Without a fix every position field is 0 but iTOW is still sent.
    const bool fix = HasFix(epoch);
    CUbxPayload p;
    p.U4(epoch.nav.time.TowMs());
    p.I4(fix ? Round(epoch.nav.longitudeDeg * 1e7) : 0);
    p.I4(fix ? Round(epoch.nav.latitudeDeg * 1e7) : 0);
    p.I4(fix ? Round(epoch.heightHaeM * 1000.0) : 0);
    p.I4(fix ? Round(epoch.nav.heightMslM * 1000.0) : 0);
    p.U4(HorizontalAccuracyMm(epoch)).U4(VerticalAccuracyMm(epoch));
    return UbxFrameOf(kUbxClassNav, 0x02, p.Data());
}

std::string NavStatus(const UbloxEpoch& epoch) {
    // The week and time-of-week bits follow timeValid alone, independent of the fix, while fixOk
    // needs HasFix.
    std::uint32_t flags = epoch.timeValid ? (kWeekSet | kTowSet) : 0;
    if (HasFix(epoch)) {
        flags |= kFixOk;
    }
    CUbxPayload p;
    p.U4(epoch.nav.time.TowMs()).U1(epoch.gpsFix).U1(flags).U1(0).U1(0);
    p.U4(HasFix(epoch) ? 28000 : 0);  // time to first fix, ms
    p.U4(epoch.msss);
    return UbxFrameOf(kUbxClassNav, 0x03, p.Data());
}

std::string NavDop(const UbloxEpoch& epoch) {
    const SimDops& d = epoch.nav.dops;
    CUbxPayload p;
    p.U4(epoch.nav.time.TowMs());
    // Fields run gDOP, pDOP, tDOP, vDOP, hDOP.
    p.U2(DopUnits(d.gdop)).U2(DopUnits(d.pdop)).U2(DopUnits(d.tdop)).U2(DopUnits(d.vdop));
    // Northing and easting DOP are both derived from HDOP * 0.7, so an HDOP of 1.0 gives 70 in
    // each.
    p.U2(DopUnits(d.hdop)).U2(DopUnits(d.hdop * 0.7)).U2(DopUnits(d.hdop * 0.7));
    return UbxFrameOf(kUbxClassNav, 0x04, p.Data());
}

std::string NavPvt(const UbloxEpoch& epoch) {
    const CalendarFields& utc = Utc(epoch);
    const bool fix = HasFix(epoch);
    CUbxPayload p;
    p.U4(epoch.nav.time.TowMs());
    // The calendar fields come from the UTC view, so during a leap second the second field reads
    // 60.
    p.U2(static_cast<std::uint32_t>(utc.year)).U1(static_cast<std::uint32_t>(utc.month));
    p.U1(static_cast<std::uint32_t>(utc.day)).U1(static_cast<std::uint32_t>(utc.hour));
    p.U1(static_cast<std::uint32_t>(utc.minute)).U1(static_cast<std::uint32_t>(utc.second));
    p.U1(epoch.timeValid ? kPvtValid : 0);
    p.U4(epoch.timeValid ? 20 : 0xFFFFFFFFU);  // tAcc, ns
    p.I4(0);                                   // nano
    // fixType, then gnssFixOK in flags, a zero flags2 byte, and the satellite count from nav.used.
    p.U1(epoch.gpsFix).U1(fix ? kFixOk : 0).U1(0).U1(static_cast<std::uint32_t>(epoch.nav.used));
    p.I4(fix ? Round(epoch.nav.longitudeDeg * 1e7) : 0);
    p.I4(fix ? Round(epoch.nav.latitudeDeg * 1e7) : 0);
    p.I4(fix ? Round(epoch.heightHaeM * 1000.0) : 0);
    p.I4(fix ? Round(epoch.nav.heightMslM * 1000.0) : 0);
    p.U4(HorizontalAccuracyMm(epoch)).U4(VerticalAccuracyMm(epoch));
    p.I4(0).I4(0).I4(0);  // velocity north, east, down, mm/s
    p.I4(fix ? 5 : 0);    // ground speed, mm/s
    p.I4(0);              // heading of motion, 1e-5 degrees
    p.U4(fix ? 50 : 0xFFFFFFFFU).U4(fix ? 18000000 : 0xFFFFFFFFU);  // sAcc, headAcc
    p.U2(DopUnits(epoch.nav.dops.pdop));
    p.Zeros(6);           // flags3, reserved
    p.I4(0).I2(0).U2(0);  // headVeh, magDec, magAcc
    return UbxFrameOf(kUbxClassNav, 0x07, p.Data());
}

std::string NavTimeGps(const UbloxEpoch& epoch) {
    CUbxPayload p;
    p.U4(epoch.nav.time.TowMs()).I4(0);
    p.I2(static_cast<std::int32_t>(epoch.nav.time.GpsWeek()));
    // The leap count is written as I1, so it must fit -128..127.
    p.I1(epoch.nav.time.leapSeconds);
    p.U1(epoch.timeValid ? kTimeGpsValid : 0);
    p.U4(epoch.timeValid ? 20 : 0xFFFFFFFFU);
    return UbxFrameOf(kUbxClassNav, 0x20, p.Data());
}

std::string NavTimeUtc(const UbloxEpoch& epoch) {
    const CalendarFields& utc = Utc(epoch);
    CUbxPayload p;
    p.U4(epoch.nav.time.TowMs());
    p.U4(epoch.timeValid ? 20 : 0xFFFFFFFFU);  // tAcc, ns
    p.I4(0);                                   // nano
    p.U2(static_cast<std::uint32_t>(utc.year)).U1(static_cast<std::uint32_t>(utc.month));
    p.U1(static_cast<std::uint32_t>(utc.day)).U1(static_cast<std::uint32_t>(utc.hour));
    p.U1(static_cast<std::uint32_t>(utc.minute)).U1(static_cast<std::uint32_t>(utc.second));
    p.U1(epoch.timeValid ? kTimeUtcValid : 0);
    return UbxFrameOf(kUbxClassNav, 0x21, p.Data());
}

std::string NavTimeLs(const UbloxEpoch& epoch) {
    const LeapEvent event = LeapEventOf(epoch);
    const SimSecond& time = epoch.nav.time;
    // UTC second of the edge (the count the receiver names it by).
    const std::int64_t namedUtc = time.gpsSeconds - time.leapSeconds + kGpsEpochUtc;
    const std::int64_t toEvent =
        event.announced ? event.firstDay * kSecondsPerDay + kGpsEpochUtc - namedUtc : 0;
    constexpr std::uint32_t kSourceGps = 2;
    CUbxPayload p;
    // iTOW, version 0, then three zero bytes.
    p.U4(time.TowMs()).U1(0).Zeros(3);
    p.U1(kSourceGps).I1(event.before);
    // The change is after minus before, so +1 when announced and 0 otherwise.
    p.U1(kSourceGps).I1(event.after - event.before);
    p.I4(static_cast<std::int32_t>(toEvent));
    // When nothing is announced, these are the week and day of the default past leap: 1929 and 7.
    p.U2(static_cast<std::uint32_t>(EventWeek(event)));
    p.U2(static_cast<std::uint32_t>(EventDayOfWeek(event)));
    p.Zeros(3);
    // validCurrLs; validTimeToLsEvent while a change is announced.
    p.U1(event.announced ? 0x03 : 0x01);
    return UbxFrameOf(kUbxClassNav, 0x26, p.Data());
}

std::string NavSvInfo(const UbloxEpoch& epoch) {
    const auto& sats = epoch.nav.satellites;
    CUbxPayload p;
    // The satellite count is one byte, so the list must hold at most 255 entries. Each entry below
    // is 12 bytes.
    p.U4(epoch.nav.time.TowMs()).U1(static_cast<std::uint32_t>(sats.size()));
    p.U1(kChipGeneration8).U2(0);
    std::uint32_t channel = 0;
    for (const SimSatellite& sat : sats) {
        // flags: svUsed, orbitAvail, orbitEph (an ephemeris once received).
        const std::uint32_t flags =
            (sat.tracked ? 0x01U : 0U) | 0x04U | (sat.snrDbHz > 0 ? 0x08U : 0U);
        // Channels are numbered from 0 in list order.
        p.U1(channel++).U1(static_cast<std::uint32_t>(sat.prn)).U1(flags).U1(QualityOf(sat));
        p.U1(static_cast<std::uint32_t>(sat.snrDbHz)).I1(Round(sat.elevationDeg));
        // % keeps the sign in C++, so an azimuth of 360 rounds to 0 while -10 stays -10. The
        // residual is derived from the PRN, in steps of 10 from -30 to 30: PRN 12 gives 5 * 10 -
        // 30 = 20.
        p.I2(Round(sat.azimuthDeg) % 360).I4(sat.tracked ? (sat.prn % 7) * 10 - 30 : 0);
    }
    return UbxFrameOf(kUbxClassNav, 0x30, p.Data());
}

std::string NavSat(const UbloxEpoch& epoch) {
    const auto& sats = epoch.nav.satellites;
    CUbxPayload p;
    // Version 1, the satellite count, then two zero bytes.
    p.U4(epoch.nav.time.TowMs()).U1(1).U1(static_cast<std::uint32_t>(sats.size())).Zeros(2);
    for (const SimSatellite& sat : sats) {
        // flags: qualityInd, svUsed (bit 3), health healthy (bits 4-5 = 1),
        // orbitSource ephemeris (bits 8-10 = 1) or almanac (2).
        std::uint32_t flags = QualityOf(sat) | (1U << 4U);
        flags |= sat.tracked ? (1U << 3U) : 0U;
        // For example, a tracked satellite with positive SNR gives 7 | 0x10 | 0x08 | 0x100 =
        // 0x11F. An untracked one with SNR 0 gives 1 | 0x10 | 0x200 = 0x211.
        flags |= (sat.snrDbHz > 0 ? 1U : 2U) << 8U;
        p.U1(0).U1(static_cast<std::uint32_t>(sat.prn)).U1(static_cast<std::uint32_t>(sat.snrDbHz));
        // gnssId is 0 for every entry, and the residual is always 0.
        p.I1(Round(sat.elevationDeg)).I2(Round(sat.azimuthDeg) % 360).I2(0).U4(flags);
    }
    return UbxFrameOf(kUbxClassNav, 0x35, p.Data());
}

// ------------------------------------------------------------ MON, TIM, AID

std::string MonHw(const UbloxEpoch& epoch) {
    // Only aStatus comes from the epoch. Every other field is constant.
    CUbxPayload p;
    p.U4(0x000EF000).U4(0).U4(0x00010000).U4(0x0001EFFF);  // pinSel, pinBank, pinDir, pinVal
    p.U2(80).U2(4500);                                     // noisePerMS, agcCnt
    p.U1(epoch.antennaStatus).U1(1).U1(0x01).U1(0);        // aStatus, aPower on, flags
    p.U4(0x0001FFFF);                                      // usedMask
    // Seventeen virtual-pin bytes, numbered 0..16.
    for (std::uint32_t pin = 0; pin < 17; ++pin) {
        p.U1(pin);  // VP
    }
    p.U1(3).Zeros(2);              // jamInd, reserved
    p.U4(0).U4(0x0000FFFF).U4(0);  // pinIrq, pullH, pullL
    return UbxFrameOf(kUbxClassMon, 0x09, p.Data());
}

std::string TimTp(const UbloxEpoch& epoch) {
    const SimSecond& time = epoch.nav.time;
    // The next pulse, one second after this epoch's edge.
    const std::int64_t nextGps = time.gpsSeconds + 1;
    CUbxPayload p;
    // Time of week and week both come from the same next second, so a pulse just after a week's
    // last second reports tow 0 in the following week.
    p.U4(static_cast<std::uint32_t>((nextGps % kSecondsPerWeek) * 1000)).U4(0);
    p.I4(epoch.qErrPs);
    p.U2(static_cast<std::uint32_t>(nextGps / kSecondsPerWeek));
    // flags: timeBase UTC (bit 0) when the pulse follows UTC, utc available.
    p.U1((epoch.timePulseUtc ? 0x01U : 0U) | 0x02U).U1(0);
    return UbxFrameOf(kUbxClassTim, 0x01, p.Data());
}

std::string TimSvin(const UbloxSurvey& survey) {
    CUbxPayload p;
    // Copies the survey state in field order. valid and active take one byte each.
    p.U4(survey.durationS).I4(survey.meanXCm).I4(survey.meanYCm).I4(survey.meanZCm);
    p.U4(survey.meanVarianceMm2).U4(survey.observations);
    p.U1(survey.valid ? 1 : 0).U1(survey.active ? 1 : 0).Zeros(2);
    return UbxFrameOf(kUbxClassTim, 0x04, p.Data());
}

std::string AidHui(const UbloxEpoch& epoch) {
    const LeapEvent event = LeapEventOf(epoch);
    const SimSecond& time = epoch.nav.time;
    CUbxPayload p;
    // utcA0 and utcA1 are zero, so UTC differs from GPS by the leap count alone.
    p.U4(0x00000000);  // health: every satellite healthy
    p.Zeros(16);       // utcA0, utcA1 (doubles 0.0)
    p.I4(static_cast<std::int32_t>(time.gpsSeconds % kSecondsPerWeek));  // utcTOW
    p.I2(static_cast<std::int32_t>(time.GpsWeek()));                     // utcWNT
    // When nothing is announced, utcLS equals utcLSF and the event date is the default past leap.
    p.I2(event.before);                                                  // utcLS
    p.I2(static_cast<std::int32_t>(EventWeek(event)));                   // utcWNF
    p.I2(static_cast<std::int32_t>(EventDayOfWeek(event)));              // utcDN
    p.I2(event.after);                                                   // utcLSF
    p.I2(0);                                                             // utcSpare
    p.Zeros(32);                                                         // Klobuchar
    p.U4(kHuiValid);
    return UbxFrameOf(kUbxClassAid, 0x02, p.Data());
}

std::string MonVer() {
    static constexpr std::string_view kExtensions[] = {
        "FWVER=TIM 1.10",  "PROTVER=20.00",  "MOD=LEA-M8T-0",      "FIS=0xEF4015 (100111)",
        "GPS;GLO;GAL;BDS", "SBAS;IMES;QZSS", "SIMULATED RECEIVER",
    };
    CUbxPayload p;
    // The payload is 30 + 10 bytes, then 30 per extension: 250 bytes for the seven extensions.
    p.Text("ROM CORE 3.01 (107888)", 30).Text("00080000", 10);
    for (const std::string_view extension : kExtensions) {
        p.Text(extension, 30);
    }
    return UbxFrameOf(kUbxClassMon, 0x04, p.Data());
}

std::string UbxPeriodicMessage(std::uint16_t key, const UbloxEpoch& epoch,
                               const UbloxSurvey& survey) {
    // UbxKey is constexpr, which lets it serve as a case label. AID-HUI, MON-VER, ACK, CFG and
    // NMEA keys fall through to the empty string. TimSvin is the one builder here that reads
    // survey rather than epoch.
    switch (key) {
        case UbxKey(kUbxClassNav, 0x02):
            return NavPosLlh(epoch);
        case UbxKey(kUbxClassNav, 0x03):
            return NavStatus(epoch);
        case UbxKey(kUbxClassNav, 0x04):
            return NavDop(epoch);
        case UbxKey(kUbxClassNav, 0x07):
            return NavPvt(epoch);
        case UbxKey(kUbxClassNav, 0x20):
            return NavTimeGps(epoch);
        case UbxKey(kUbxClassNav, 0x21):
            return NavTimeUtc(epoch);
        case UbxKey(kUbxClassNav, 0x26):
            return NavTimeLs(epoch);
        case UbxKey(kUbxClassNav, 0x30):
            return NavSvInfo(epoch);
        case UbxKey(kUbxClassNav, 0x35):
            return NavSat(epoch);
        case UbxKey(kUbxClassMon, 0x09):
            return MonHw(epoch);
        case UbxKey(kUbxClassTim, 0x01):
            return TimTp(epoch);
        case UbxKey(kUbxClassTim, 0x04):
            return TimSvin(survey);
        default:
            return {};
    }
}

}  // namespace horalux::sim
