// GPS time and the ECEF solution (NAV-TIMEGPS, NAV-SOL), the receiver clock
// (NAV-CLOCK), the time pulse's quantisation error (TIM-TP), satellite
// identities and the navigation epoch of a frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocols/ubx/ubx_decoder.h"
#include "protocols/ubx/ubx_fake_host.h"
#include "protocols/ubx/ubx_test_messages.h"

namespace horalux {
namespace {

// 1980-01-06, the GPS time origin, in seconds since 1970.
constexpr std::int64_t kGpsEpoch = 315964800;
// Seconds in a GPS week: 7 × 86400.
constexpr std::int64_t kWeek = 604800;

// Builds a 16-byte NAV-TIMEGPS payload: iTOW (ms) at 0, fTOW (ns) at 4, week at 8, leap seconds at
// 10, the valid byte at 11 and tAcc (ns) at 12. The cases below treat bit 0 as time of week, bit 1
// as week and bit 2 as leap seconds, so 0x07 marks all three valid.
CUbxPayload TimeGps(std::uint32_t iTowMs, std::int32_t fTowNs, std::int32_t week,
                    std::int32_t leapS, std::uint8_t valid, std::uint32_t tAccNs = 25) {
    CUbxPayload p(16);
    p.PutU4(0, iTowMs).PutI4(4, fTowNs).PutI2(8, week).PutI1(10, leapS).PutU1(11, valid);
    p.PutU4(12, tAccNs);
    return p;
}

// A point near Dunedin: -45.8775252, 170.5001328, 29.338 m above the
// ellipsoid, in cm.
constexpr std::int32_t kEcefXCm = -438712123;
constexpr std::int32_t kEcefYCm = 73414186;
constexpr std::int32_t kEcefZCm = -455580170;

// The defaults form a valid 3-D fix at week 2039, time of week 353735 s. pdopE2 is PDOP × 100, so
// 180 is expected back as 1.8.
struct SolFields {
    std::uint32_t iTowMs = 353735000;
    std::int32_t fTowNs = 0;
    std::int32_t week = 2039;
    std::uint8_t gpsFix = 3;
    std::uint8_t flags = 0x0D;  // gpsFixOK, WKNSET, TOWSET
    std::int32_t xCm = kEcefXCm;
    std::int32_t yCm = kEcefYCm;
    std::int32_t zCm = kEcefZCm;
    std::uint32_t pdopE2 = 180;
    std::uint8_t numSv = 7;
    std::size_t size = 52;
};

// Fields beyond byte 44 are written only when the payload is at least 48 bytes, so short payloads
// can still be built for the length tests.
CUbxPayload Sol(const SolFields& f) {
    CUbxPayload p(f.size);
    p.PutU4(0, f.iTowMs).PutI4(4, f.fTowNs).PutI2(8, f.week).PutU1(10, f.gpsFix);
    p.PutU1(11, f.flags).PutI4(12, f.xCm).PutI4(16, f.yCm).PutI4(20, f.zCm);
    if (f.size >= 48) {
        p.PutU2(44, f.pdopE2).PutU1(47, f.numSv);
    }
    return p;
}

class UbxGpsTimeTest : public ::testing::Test {
  protected:
    std::string Decode(std::uint8_t messageClass, std::uint8_t messageId,
                       const CUbxPayload& payload) {
        return decoder.DecodeUbxMessage(UbxMessage(messageClass, messageId, payload));
    }
    CFakeUbxHost host;
    CUbxDecoder decoder{host, host.UbxParts()};
};

// Only the leap-second bit decides whether the count is taken: "week not valid" still leaves an
// offset of 18. A second is named only when all three bits are set. Example: week 2039 and 353735
// s give kGpsEpoch + 2039·604800 + 353735 − 18. The 12 ns fraction does not move the instant off
// the whole second.
TEST_F(UbxGpsTimeTest, TimeGpsNamesTheUtcSecondOnlyWithWeekTimeAndLeapSecondsValid) {
    const std::int64_t utc = kGpsEpoch + 2039 * kWeek + 353735 - 18;
    struct Case {
        const char* what;
        std::uint8_t valid;
        bool named;
        std::int32_t offsetAfter;  // gpsUtcOffset
    };
    const Case cases[] = {
        {"all valid", 0x07, true, 18},       {"leap seconds not valid", 0x03, false, 0},
        {"week not valid", 0x05, false, 18}, {"time of week not valid", 0x06, false, 18},
        {"nothing valid", 0x00, false, 0},
    };
    for (const Case& c : cases) {
        CFakeUbxHost h;
        CUbxDecoder d(h, h.UbxParts());
        (void)d.DecodeUbxMessage(UbxMessage(0x01, 0x20, TimeGps(353735000, 12, 2039, 18, c.valid)));
        EXPECT_EQ(h.state.gpsUtcOffset, c.offsetAfter) << c.what;
        if (c.named) {
            EXPECT_EQ(h.syncedTimes, (std::vector<std::int64_t>{utc})) << c.what;
            EXPECT_EQ(h.state.gpsTime, utc + 1) << c.what << ": names the next edge";
            EXPECT_EQ(d.NamedInstantMs(), std::optional<std::int64_t>{utc * 1000}) << c.what;
            EXPECT_EQ(h.state.timingAccuracy, 25) << c.what;
        } else {
            EXPECT_TRUE(h.syncedTimes.empty()) << c.what;
            EXPECT_EQ(h.state.gpsTime, 0) << c.what;
            EXPECT_FALSE(d.NamedInstantMs().has_value()) << c.what;
        }
    }
}

// 83497999 ms − 868 ns = 83497.998999132 s. The nearest second is 83498, so that second is handed
// over. The instant of 998.999 ms rounds to 999, one millisecond before that second.
TEST_F(UbxGpsTimeTest, AnEpochJustBeforeTheSecondNamesThatSecondAndKeepsItsInstant) {
    // u-blox 4 epochs fall 1 ms before the second: time of week
    // 83497.998999132 s names 83498 s; the instant stays 1 ms before.
    (void)Decode(0x01, 0x20, TimeGps(83497999, -868, 1459, 14, 0x07));
    const std::int64_t utc = kGpsEpoch + 1459 * kWeek + 83498 - 14;
    EXPECT_EQ(host.syncedTimes, (std::vector<std::int64_t>{utc}));
    EXPECT_EQ(decoder.NamedInstantMs(), std::optional<std::int64_t>{utc * 1000 - 1});
}

// 70000 ns does not fit the state's 16-bit range and is stored as 65535.
TEST_F(UbxGpsTimeTest, TimeAccuracyIsCappedAtTheFieldsRange) {
    (void)Decode(0x01, 0x20, TimeGps(1000, 0, 2039, 18, 0x07, 70000));
    EXPECT_EQ(host.state.timingAccuracy, 65535);
}

// NAV-SOL sets only details-free text, so the result is the name and its trailing space. The fix
// comes from the ECEF centimetres converted to latitude, longitude and ellipsoid height.
TEST_F(UbxGpsTimeTest, SolReportsTheEcefPositionAsLatitudeLongitudeAndHeight) {
    EXPECT_EQ(Decode(0x01, 0x06, Sol(SolFields{})), "UBX-NAV-SOL \n");
    ASSERT_EQ(host.Fixes().size(), 1U);
    // cm coordinates: within 1 cm of the point.
    EXPECT_NEAR(host.Fixes()[0].latDeg, -45.8775252, 1e-7);
    EXPECT_NEAR(host.Fixes()[0].lonDeg, 170.5001328, 1e-7);
    EXPECT_NEAR(host.Fixes()[0].haeM, 29.338, 0.01);
    EXPECT_EQ(host.Fixes()[0].mslM, 0.0) << "NAV-SOL has no height above sea level";
    EXPECT_EQ(host.nav.SatsUsed(), 7);
    EXPECT_EQ(host.nav.FixDimension(), 3);
    EXPECT_EQ(host.nav.FixType(), 2);
    EXPECT_DOUBLE_EQ(host.nav.Pdop(), 1.8);
    EXPECT_EQ(host.Cell(kFixCell), "3-D Fix");
}

// Three cases give no fix: flags 0x0C clears bit 0 (gpsFixOK), all coordinates are zero, and a
// 51-byte payload falls below the table's 52-byte minimum. The last check compares with a fresh
// host, showing that the short frame never reached the handler.
TEST_F(UbxGpsTimeTest, SolGivesNoPositionWhenTheFixIsNotValidOrNotOnEarth) {
    struct Case {
        const char* what;
        SolFields fields;
    };
    SolFields notOk;
    notOk.flags = 0x0C;
    SolFields zeros;
    zeros.xCm = 0;
    zeros.yCm = 0;
    zeros.zCm = 0;
    SolFields shortPayload;
    shortPayload.size = 51;
    const Case cases[] = {
        {"gpsFixOK clear", notOk},
        {"all coordinates zero", zeros},
        {"a payload one byte short", shortPayload},
    };
    for (const Case& c : cases) {
        CFakeUbxHost h;
        CUbxDecoder d(h, h.UbxParts());
        (void)d.DecodeUbxMessage(UbxMessage(0x01, 0x06, Sol(c.fields)));
        EXPECT_TRUE(h.Fixes().empty()) << c.what;
    }
    CFakeUbxHost h;
    CUbxDecoder d(h, h.UbxParts());
    (void)d.DecodeUbxMessage(UbxMessage(0x01, 0x06, Sol(shortPayload)));
    EXPECT_EQ(h.nav.SatsUsed(), CFakeUbxHost().nav.SatsUsed()) << "a short message changes nothing";
}

// The first NAV-SOL names nothing because no leap count is known. NAV-TIMEGPS at the same time of
// week names utc, and the next NAV-SOL names utc + 1. The third NAV-SOL has TOWSET clear and names
// nothing, so exactly two seconds are handed over.
TEST_F(UbxGpsTimeTest, SolNamesTheSecondOnceTheLeapSecondsAreKnown) {
    SolFields sol;
    (void)Decode(0x01, 0x06, Sol(sol));
    EXPECT_TRUE(host.syncedTimes.empty()) << "no leap-second count yet: no UTC";
    (void)Decode(0x01, 0x20, TimeGps(sol.iTowMs, 0, sol.week, 18, 0x07));
    sol.iTowMs += 1000;
    (void)Decode(0x01, 0x06, Sol(sol));
    sol.iTowMs += 1000;
    sol.flags = 0x05;  // TOWSET clear
    (void)Decode(0x01, 0x06, Sol(sol));
    const std::int64_t utc = kGpsEpoch + 2039 * kWeek + 353735 - 18;
    EXPECT_EQ(host.syncedTimes, (std::vector<std::int64_t>{utc, utc + 1}));
}

// The first NAV-TIMEGPS names utc − 1 and is then cleared. NAV-SOL names utc, and the later
// NAV-TIMEGPS for the same second adds no second hand-over.
TEST_F(UbxGpsTimeTest, SolAndTimeGpsOfOneEpochHandOverOnce) {
    (void)Decode(0x01, 0x20, TimeGps(353734000, 0, 2039, 18, 0x07));
    host.syncedTimes.clear();
    (void)Decode(0x01, 0x06, Sol(SolFields{}));
    (void)Decode(0x01, 0x20, TimeGps(353735000, 0, 2039, 18, 0x07));
    EXPECT_EQ(host.syncedTimes.size(), 1U);
}

// A receiver that sends NAV-PVT or NAV-TIMEUTC gives its own UTC: from then
// on GPS time names no second, even one that would disagree (a stale leap
// count), so the clock is never stepped twice in a second.
TEST_F(UbxGpsTimeTest, AfterAValidUtcTimeGpsTimeNamesNothing) {
    // A NAV-TIMEUTC payload: 2019-02-03 10:20:30 with valid 0x07. It names one second and sets the
    // flag that silences GPS time. The later NAV-TIMEGPS carries a stale count of 17, which is
    // still stored, yet neither it nor NAV-SOL names a second.
    CUbxPayload utc(20);
    utc.PutU4(0, 353735000).PutU2(12, 2019).PutU1(14, 2).PutU1(15, 3).PutU1(16, 10);
    utc.PutU1(17, 20).PutU1(18, 30).PutU1(19, 0x07);
    (void)Decode(0x01, 0x21, utc);
    ASSERT_EQ(host.syncedTimes.size(), 1U);
    (void)Decode(0x01, 0x20, TimeGps(353736000, 0, 2039, 17, 0x07));
    SolFields sol;
    sol.iTowMs = 353737000;
    (void)Decode(0x01, 0x06, Sol(sol));
    EXPECT_EQ(host.syncedTimes.size(), 1U);
    EXPECT_EQ(host.state.gpsUtcOffset, 17) << "the count is still taken";
}

TEST_F(UbxGpsTimeTest, SolLeavesFixAndSatellitesToPvtWhereItIsSent) {
    // A 92-byte NAV-PVT: fixType 3 at 20, flags 0x01 at 21, 12 satellites at 23, longitude and
    // latitude in 1e-7 degrees at 24 and 28, and height in mm at 32. The later 2-D, 4-satellite
    // NAV-SOL must leave the fix count, satellites and dimension as NAV-PVT set them.
    CUbxPayload pvt(92);
    pvt.PutU4(0, 1000).PutU1(20, 3).PutU1(21, 0x01).PutU1(23, 12);
    pvt.PutI4(24, 1705001328).PutI4(28, -458775252).PutI4(32, 29338);
    (void)Decode(0x01, 0x07, pvt);
    ASSERT_EQ(host.Fixes().size(), 1U);
    SolFields sol;
    sol.iTowMs = 2000;
    sol.numSv = 4;
    sol.gpsFix = 2;
    (void)Decode(0x01, 0x06, Sol(sol));
    EXPECT_EQ(host.Fixes().size(), 1U);
    EXPECT_EQ(host.nav.SatsUsed(), 12);
    EXPECT_EQ(host.nav.FixDimension(), 3);
}

TEST_F(UbxGpsTimeTest, InvalidLeapInformationLeavesTheCountOfTimeGps) {
    (void)Decode(0x01, 0x20, TimeGps(1000, 0, 2039, 18, 0x07));
    // An all-zero AID-HUI has its valid bits clear. The offset of 18 taken from NAV-TIMEGPS
    // survives it, and it also survives a NAV-TIMEGPS of 0x03 whose leap bit is clear.
    CUbxPayload hui(72);  // AID-HUI with its valid flags clear
    (void)Decode(0x0B, 0x02, hui);
    EXPECT_EQ(host.state.gpsUtcOffset, 18);
    (void)Decode(0x01, 0x20, TimeGps(2000, 0, 2039, 0, 0x03));
    EXPECT_EQ(host.state.gpsUtcOffset, 18) << "a count not marked valid is not taken";
}

TEST_F(UbxGpsTimeTest, ClockGivesBiasAndDrift) {
    CUbxPayload clock(20);
    // Clock bias in ns at 4 and drift in ns/s at 8; iTOW at 0 and the accuracies at 12 and 16. The
    // 19-byte payload is below the 20-byte minimum, so its bias of 5 is never read.
    clock.PutU4(0, 1000).PutI4(4, -469179).PutI4(8, -426).PutU4(12, 20).PutU4(16, 300);
    EXPECT_FALSE(host.state.rxClockValid);
    EXPECT_EQ(Decode(0x01, 0x22, clock), "UBX-NAV-CLOCK \n");
    EXPECT_TRUE(host.state.rxClockValid);
    EXPECT_DOUBLE_EQ(host.state.rxClockBiasNs, -469179.0);
    EXPECT_DOUBLE_EQ(host.state.rxClockDriftNsPerS, -426.0);
    CUbxPayload shortClock(19);
    shortClock.PutI4(4, 5);
    (void)Decode(0x01, 0x22, shortClock);
    EXPECT_DOUBLE_EQ(host.state.rxClockBiasNs, -469179.0) << "a short message changes nothing";
}

TEST_F(UbxGpsTimeTest, TimePulseQuantisationErrorHonoursItsInvalidFlag) {
    struct Case {
        const char* what;
        std::uint8_t flags;
        bool valid;
    };
    const Case cases[] = {
        {"UTC time base", 0x03, true},
        {"GPS time base", 0x00, true},
        {"qErrInvalid", 0x13, false},
    };
    for (const Case& c : cases) {
        CFakeUbxHost h;
        CUbxDecoder d(h, h.UbxParts());
        CUbxPayload tp(16);
        // qErr at offset 8 is in ps: 21478 ps is stored as 21.478 ns whatever the flags. Only bit
        // 4 (0x10, set in 0x13 but not in 0x03) clears qErrValid.
        tp.PutU4(0, 1000).PutI4(8, 21478).PutU2(12, 1459).PutU1(14, c.flags);
        (void)d.DecodeUbxMessage(UbxMessage(0x0D, 0x01, tp));
        EXPECT_EQ(h.state.qErrValid, c.valid) << c.what;
        EXPECT_DOUBLE_EQ(h.state.qErr, 21.478) << c.what;
    }
}

// Every system 0–7 and every svId 0–255 that gets a real extended number must map back to itself.
// 0 and 255 are skipped. The 196 numbered satellites are GPS 32, SBAS 39 (120–158), Galileo 36,
// BeiDou 37, IMES 10, QZSS 10 and GLONASS 32. The rejected values lie just outside those ranges.
// BeiDou 1–5 sit at 159–163 and 6–37 at 33–64, hence 33 → 6 and 163 → 5.
TEST(UbxSatelliteIdentity, IsTheInverseOfTheExtendedNumber) {
    int numbered = 0;
    for (int gnss = 0; gnss <= 7; ++gnss) {
        for (int sv = 0; sv <= 255; ++sv) {
            const std::int32_t number =
                UbxSatelliteNumber(static_cast<std::uint8_t>(gnss), static_cast<std::uint8_t>(sv));
            if (number == 0 || number == 255) {
                continue;
            }
            ++numbered;
            const std::optional<UbxSatelliteId> id = UbxSatelliteIdentity(number);
            ASSERT_TRUE(id.has_value()) << gnss << "/" << sv;
            EXPECT_EQ(int{id->gnssId}, gnss) << number;
            EXPECT_EQ(int{id->svId}, sv) << number;
        }
    }
    EXPECT_EQ(numbered, 32 + 39 + 36 + 37 + 10 + 10 + 32);
    for (const std::int32_t none : {-1, 0, 97, 119, 164, 203, 210, 247, 255, 256}) {
        EXPECT_FALSE(UbxSatelliteIdentity(none).has_value()) << none;
    }
    EXPECT_EQ(UbxSatelliteIdentity(33), (UbxSatelliteId{3, 6})) << "BeiDou 6";
    EXPECT_EQ(UbxSatelliteIdentity(163), (UbxSatelliteId{3, 5})) << "BeiDou 5";
}

TEST(UbxNavEpoch, IsTheTimeOfWeekOfNavigationMessages) {
    struct Case {
        const char* what;
        std::string frame;
        std::optional<std::uint32_t> epochMs;
    };
    // afterVersion puts a version word at 0 and iTOW at 4, for the messages that open with a
    // version. NAV 0x09 has no time of week, a TIM frame is not NAV, 3 bytes cannot hold iTOW, and
    // NMEA text is no UBX frame.
    CUbxPayload first(28);
    first.PutU4(0, 353735000);
    CUbxPayload afterVersion(36);
    afterVersion.PutU4(0, 0x01).PutU4(4, 411553500);
    CUbxPayload tooShort(3);
    const Case cases[] = {
        {"NAV-POSLLH", UbxMessage(0x01, 0x02, first), 353735000},
        {"NAV-SOL", UbxMessage(0x01, 0x06, first), 353735000},
        {"NAV-CLOCK", UbxMessage(0x01, 0x22, first), 353735000},
        {"NAV-HPPOSLLH after its version", UbxMessage(0x01, 0x14, afterVersion), 411553500},
        {"NAV-RELPOSNED after its version", UbxMessage(0x01, 0x3C, afterVersion), 411553500},
        {"a NAV message without time of week", UbxMessage(0x01, 0x09, first), std::nullopt},
        {"a TIM message", UbxMessage(0x0D, 0x01, first), std::nullopt},
        {"a payload too short", UbxMessage(0x01, 0x07, tooShort), std::nullopt},
        {"no UBX frame", "$GPGGA,1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UbxNavEpochMs(c.frame), c.epochMs) << c.what;
    }
}

}  // namespace
}  // namespace horalux
