/*
 * Drives CCmcDecoder with whole frames built by BuildCmcFrame and checks both the returned text
 * and what a CFakeCmcHost records: state fields, handed-over seconds, fixes, grid cells, status
 * bar, configuration lines and binary log. CPayload writes little-endian fields at fixed offsets
 * into a zeroed buffer, and Navigation and Timing use it to lay out identity 20 and 113 payloads
 * from field structs. The defaults of both structs name 2009-07-04 near 05:50:55. The fixture's
 * host keeps whatever earlier decodes in the same test set, so a test that needs a clean start per
 * case builds its own host and decoder inside the loop.
 */
#include "protocols/cmc/cmc_decoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "core/gps_time.h"
#include "protocols/cmc/cmc_fake_host.h"
#include "protocols/cmc/cmc_frame.h"

namespace horalux {
namespace {

// Values no valid field can hold, fed in as seconds, positions and heights that must be rejected.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A payload filled at fixed offsets.
class CPayload {
  public:
    // Every byte starts at zero, so any field a test leaves unset decodes as zero; the size is
    // fixed here, and the setters only overwrite bytes.
    explicit CPayload(std::size_t size) : bytes(size, '\0') {}
    // Keeps only the low 8 bits, and returns the payload so that calls can be chained.
    CPayload& U8(std::size_t at, unsigned value) {
        bytes[at] = static_cast<char>(value & 0xFFU);
        return *this;
    }
    // Low byte first, so the value is little-endian; for example, year 2009 (0x07D9) is stored as
    // D9 then 07.
    CPayload& U16(std::size_t at, unsigned value) { return U8(at, value).U8(at + 1, value >> 8U); }
    CPayload& U32(std::size_t at, std::uint32_t value) {
        return U16(at, value & 0xFFFFU).U16(at + 2, value >> 16U);
    }
    // Stores the IEEE 754 bit pattern as two 32-bit halves, low half first, so all 8 bytes come
    // out little-endian.
    CPayload& Double(std::size_t at, double value) {
        const auto v = std::bit_cast<std::uint64_t>(value);
        return U32(at, static_cast<std::uint32_t>(v))
            .U32(at + 4, static_cast<std::uint32_t>(v >> 32U));
    }
    // A 4-byte float, stored little-endian through its bit pattern.
    CPayload& Float(std::size_t at, float value) {
        return U32(at, std::bit_cast<std::uint32_t>(value));
    }
    // Overwrites text.size() bytes starting at at, with no terminator added; a NUL inside the text
    // is copied like any other byte.
    CPayload& Text(std::size_t at, std::string_view text) {
        bytes.replace(at, text.size(), text);
        return *this;
    }
    // Wraps the bytes into a whole message of the given identity, from SOH through the checksum,
    // as the decoder receives it.
    [[nodiscard]] std::string Frame(std::uint8_t identity) const {
        return BuildCmcFrame(identity, bytes);
    }
    std::string bytes;
};

// 54.99999698 s plus the identity 20 rounding offset of 0.5 gives 55.49999698, which names second
// 55. The defaults also give 0.9348423 rad of latitude (about 53.5625 degrees) and mode 0xA2,
// whose low 5 bits are 2 (Nav 3-D).
struct NavFields {
    unsigned hours = 5;
    unsigned minutes = 50;
    double seconds = 54.99999698;
    unsigned day = 4;
    unsigned month = 7;
    unsigned year = 2009;
    double latRad = 0.9348423;
    double lonRad = -1.9798969;
    float haeM = 631.8F;
    unsigned hdop10 = 31;
    unsigned vdop10 = 33;
    unsigned mode = 0xA2;  // high bits set: only the low 5 count
    unsigned used = 5;
};

// 71 bytes is more than the 68 that kCmcNavigationPayload needs; bytes 34 to 61 are not set and
// stay zero.
std::string Navigation(const NavFields& f) {
    return CPayload(71)
        .U8(0, f.hours)
        .U8(1, f.minutes)
        .Double(2, f.seconds)
        .U8(10, f.day)
        .U8(11, f.month)
        .U16(12, f.year)
        .Double(14, f.latRad)
        .Double(22, f.lonRad)
        .Float(30, f.haeM)
        .U16(62, f.hdop10)
        .U16(64, f.vdop10)
        .U8(66, f.mode)
        .U8(67, f.used)
        .Frame(20);
}

// With the identity 113 offset of 0.4, 54.99999714 s gives 55.39999714, which names second 55, the
// same second as the NavFields defaults.
struct TimingFields {
    unsigned observations = 5;
    int leap = 0;
    unsigned offset = 15;
    double biasNs = 4.4;
    double driftPpm = -1.1;
    unsigned day = 4;
    unsigned month = 7;
    unsigned year = 2009;
    unsigned hours = 5;
    unsigned minutes = 50;
    double seconds = 54.99999714;
    std::int32_t residualNs = -1234;
    unsigned mode = 0x8C;  // bit 7 set, bit 5 clear: time valid
};

// 59 bytes is more than the 52 the layout needs. A leap of -1 becomes byte 0xFF through the cast
// and the 8-bit mask in U8, and the residual is stored as its two's-complement 32-bit pattern.
std::string Timing(const TimingFields& f) {
    return CPayload(59)
        .U8(12, f.observations)
        .U8(15, static_cast<unsigned>(f.leap))
        .U8(16, f.offset)
        .Double(17, f.biasNs)
        .Double(25, f.driftPpm)
        .U8(33, f.day)
        .U8(34, f.month)
        .U16(35, f.year)
        .U8(37, f.hours)
        .U8(38, f.minutes)
        .Double(39, f.seconds)
        .U32(47, static_cast<std::uint32_t>(f.residualNs))
        .U8(51, f.mode)
        .Frame(113);
}

// The expected UTC time value for whole-second fields, used to compare against what the decoder
// hands over and stores.
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
    return CGpsTime::TimeFromFields(y, mo, d, h, mi, s).value();
}

// host is declared first so it exists before decoder, which keeps a reference to it and to its
// parts.
class CmcDecoderTest : public ::testing::Test {
  protected:
    CFakeCmcHost host;
    CCmcDecoder decoder{host, host.CmcParts()};
};

// The cases run in order on one host, with wanted setting rawWindowOpen. Identities 21, 22 and 45
// give their text even when no details are wanted, and the others give nothing then. A frame built
// without a payload is too short for identities 20 and 45.
TEST_F(CmcDecoderTest, ResultTextsByIdentity) {
    struct Case {
        std::uint8_t identity;
        bool wanted;
        const char* expected;
    };
    const Case cases[] = {
        {6, true, "CMC6 ...\n"},
        {6, false, ""},
        {7, true, "CMC7 ...\n"},
        {21, false, "CMC21 ...\n"},
        {22, false, "CMC22 ...\n"},
        {23, true, "CMC23 ...\n"},
        {47, true, "CMC47 ...\n"},
        {63, true, "CMC63 ...\n"},
        {78, true, "CMC78 ...\n"},
        {85, false, ""},
        {126, true, "CMC126 ...\n"},
        {125, false, ""},
        {200, true, "CMC200 ?~Unknown Message-???\n"},
        {200, false, ""},
        // A decoded identity whose payload is too short.
        {20, true, "CMC20 ?~Short Message-???\n"},
        {20, false, ""},
        {45, false, "CMC45 ?~Short Message-???\n"},
    };
    // The identity is streamed as an int because a uint8_t would print as a character.
    for (const Case& c : cases) {
        host.rawWindowOpen = c.wanted;
        EXPECT_EQ(decoder.DecodeCmcMessage(BuildCmcFrame(c.identity)), c.expected)
            << int{c.identity};
    }
    // A log record due wants the details like an open window.
    host.rawWindowOpen = false;
    // With the window closed, a record that is due is enough to get the text of identity 6.
    host.logRecordDue = true;
    EXPECT_EQ(decoder.DecodeCmcMessage(BuildCmcFrame(6)), "CMC6 ...\n");
}

// A host that reads no text learns only whether the message was
// recognised.
TEST_F(CmcDecoderTest, RecognitionWithoutText) {
    // A recognised message yields just "\n". An unknown identity or a too-short decoded one yields
    // "", even though the raw data window is open; 67 bytes is one short of kCmcNavigationPayload.
    host.messageTextWanted = false;
    host.rawWindowOpen = true;
    struct Case {
        const char* what;
        std::string message;
        const char* expected;
    };
    const Case cases[] = {
        {"navigation", Navigation(NavFields{}), "\n"},
        {"timing status", Timing(TimingFields{}), "\n"},
        {"a request echo", BuildCmcFrame(21), "\n"},
        {"an identity only named", BuildCmcFrame(6), "\n"},
        {"unknown identity", BuildCmcFrame(200), ""},
        {"short navigation", BuildCmcFrame(20, std::string(67, '\0')), ""},
        {"short identification", BuildCmcFrame(45), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decoder.DecodeCmcMessage(c.message), c.expected) << c.what;
    }
}

// The three inputs are 3 bytes (fewer than 4), a frame starting with 0x02 instead of SOH, and an
// empty string. None of them yields text or reaches the binary log.
TEST_F(CmcDecoderTest, NotAMessage) {
    host.rawWindowOpen = true;
    for (const std::string& message :
         {std::string("\x01\x06\xF9"), std::string("\x02\x06\xF9\x00\x01\x01", 6), std::string()}) {
        EXPECT_EQ(decoder.DecodeCmcMessage(message), "");
    }
    EXPECT_TRUE(host.binaryLogMessages.empty());
    // A real message goes to the binary log whole.
    const std::string frame = BuildCmcFrame(6);
    (void)decoder.DecodeCmcMessage(frame);
    // The binary log gets the bytes exactly as they were passed in, header and checksum included.
    ASSERT_EQ(host.binaryLogMessages.size(), 1U);
    EXPECT_EQ(host.binaryLogMessages[0], frame);
}

// The geoid separation of -18.95 m makes height above mean sea level 631.8 + 18.95. Fix dimension
// 3 is what lets the message's DOPs through (see the next-but-one test).
TEST_F(CmcDecoderTest, NavigationSetsTimeAndFix) {
    host.rawWindowOpen = true;
    host.geoidSeparationM = -18.95;
    host.nav.SetFixDimension(3);
    const std::string result = decoder.DecodeCmcMessage(Navigation(NavFields{}));
    // The text shows the seconds with the 0.5 offset added: 54.99999698 + 0.5 = 55.499996980,
    // printed to nine decimals. 5 sats is the count from byte 67.
    EXPECT_EQ(result, "CMC20 5:50:55.499996980 7/4/2009 ... 5 sats ... \n");
    // 05:50:54.99999698 names second 55; gpsTime then names the next edge.
    ASSERT_EQ(host.syncedTimes.size(), 1U);
    EXPECT_EQ(host.syncedTimes[0], Utc(2009, 7, 4, 5, 50, 55));
    EXPECT_EQ(host.state.gpsTime, Utc(2009, 7, 4, 5, 50, 56));
    EXPECT_TRUE(host.state.decoderClockStep);
    EXPECT_EQ(host.displaySteps, 1);

    ASSERT_EQ(host.Fixes().size(), 1U);
    const auto& fix = host.Fixes()[0];
    // Degrees per radian exactly 180/pi.
    EXPECT_DOUBLE_EQ(fix.latDeg, 0.9348423 * 180.0 / std::numbers::pi);
    EXPECT_DOUBLE_EQ(fix.lonDeg, -1.9798969 * 180.0 / std::numbers::pi);
    EXPECT_NEAR(fix.latDeg, 53.5625183, 1e-6);
    EXPECT_DOUBLE_EQ(fix.haeM, static_cast<double>(631.8F));
    EXPECT_DOUBLE_EQ(fix.mslM, static_cast<double>(631.8F) + 18.95);
    EXPECT_EQ(host.nav.SatsUsed(), 5);
    // Mode 2 (Nav 3-D) gives fix type 2 and navigation state 0, as the table in NavigationModes
    // also shows.
    EXPECT_EQ(host.nav.FixType(), 2);
    EXPECT_EQ(host.state.navigationState, 0);
    EXPECT_DOUBLE_EQ(host.nav.Hdop(), 3.1);
    EXPECT_DOUBLE_EQ(host.nav.Vdop(), 3.3);
    EXPECT_EQ(host.Cell(kUsedCell), "5 Used");
    EXPECT_EQ(host.Cell(kFixCell), "Nav 3-D");
    EXPECT_EQ(host.Cell(kDopCell), "HDOP = 3.1, VDOP = 3.3");
    EXPECT_EQ(host.boundFieldRefreshes, 1);
}

// Only the low 5 bits of the mode count, so 0x25 acts as mode 5. Modes 0 to 7 each name a fix
// cell, and 8 to 31 leave it empty and keep the preset fix type 9. Only modes 2 to 6 report a fix,
// and a fresh host per case makes Fixes() count this message alone.
TEST_F(CmcDecoderTest, NavigationModes) {
    struct Case {
        unsigned mode;
        const char* fixCell;
        std::int32_t fixType;
        std::int32_t navigationState;
        bool fixReported;
    };
    const Case cases[] = {
        {0, "Initialization Required", 0, 1, false},
        {1, "Initialized", 1, 1, false},
        {2, "Nav 3-D", 2, 0, true},
        {3, "Altitude Hold", 2, 0, true},
        {4, "Precision 3-D", 3, 0, true},
        {0x25, "Precision 2-D", 3, 0, true},
        {6, "Dead Reckoning", 4, 1, true},
        {7, "Unknown mode", 0, 1, false},
        {8, "", 9, 0, false},
        {31, "", 9, 0, false},
    };
    for (const Case& c : cases) {
        CFakeCmcHost caseHost;
        CCmcDecoder caseDecoder(caseHost, caseHost.CmcParts());
        caseHost.nav.SetFixType(9);  // stays when the mode sets none
        caseHost.state.navigationState = 5;
        NavFields f;
        f.mode = c.mode;
        (void)caseDecoder.DecodeCmcMessage(Navigation(f));
        EXPECT_EQ(caseHost.Cell(kFixCell), c.fixCell) << c.mode;
        EXPECT_EQ(caseHost.nav.FixType(), c.fixType) << c.mode;
        EXPECT_EQ(caseHost.state.navigationState, c.navigationState) << c.mode;
        EXPECT_EQ(caseHost.Fixes().size(), c.fixReported ? 1U : 0U) << c.mode;
    }
}

TEST_F(CmcDecoderTest, DopsOnlyWithThreeDimensionalFix) {
    // With a fix dimension other than 3, the preset HDOP and VDOP (the third and fourth values
    // given) stay, the message's 3.1 and 3.3 are ignored, and the DOP cell stays empty.
    host.nav.SetFixDimension(1);  // position hold
    host.nav.SetDops(1.0, 2.0, 3.0, 4.0, 5.0);
    (void)decoder.DecodeCmcMessage(Navigation(NavFields{}));
    EXPECT_DOUBLE_EQ(host.nav.Hdop(), 3.0);
    EXPECT_DOUBLE_EQ(host.nav.Vdop(), 4.0);
    EXPECT_EQ(host.Cell(kDopCell), "");
}

// 59.7 + 0.5 = 60.2 is printed unnormalised as 5:59:60.2, while the handed-over time carries over
// into 06:00:00.
TEST_F(CmcDecoderTest, SecondsRoundToTheNextMinute) {
    host.rawWindowOpen = true;
    NavFields f;
    f.minutes = 59;
    f.seconds = 59.7;
    EXPECT_EQ(decoder.DecodeCmcMessage(Navigation(f)),
              "CMC20 5:59:60.200000000 7/4/2009 ... 5 sats ... \n");
    ASSERT_EQ(host.syncedTimes.size(), 1U);
    EXPECT_EQ(host.syncedTimes[0], Utc(2009, 7, 4, 6, 0, 0));
}

// Out-of-range time fields name no time: gpsTime is not set from them. A
// time known before still advances by the second, as when the receiver's
// message for the second came.
TEST_F(CmcDecoderTest, OutOfRangeTimeFieldsAreRejected) {
    struct Case {
        const char* what;
        NavFields fields;
    };
    // Builds the default fields with one change applied, so each case breaks exactly one field.
    const auto with = [](auto change) {
        NavFields f;
        change(f);
        return f;
    };
    // Seconds 60.6 + 0.5 = 61.1 names second 61, and -0.6 + 0.5 = -0.1 is negative, so both are
    // out of range once the offset is added.
    const Case cases[] = {
        {"hours 24", with([](NavFields& f) { f.hours = 24; })},
        {"minutes 60", with([](NavFields& f) { f.minutes = 60; })},
        {"seconds 61", with([](NavFields& f) { f.seconds = 60.6; })},
        {"negative seconds", with([](NavFields& f) { f.seconds = -0.6; })},
        {"NaN seconds", with([](NavFields& f) { f.seconds = kNan; })},
        {"infinite seconds", with([](NavFields& f) { f.seconds = kInf; })},
        {"day 0", with([](NavFields& f) { f.day = 0; })},
        {"day 32", with([](NavFields& f) { f.day = 32; })},
        {"30 February", with([](NavFields& f) {
             f.day = 30;
             f.month = 2;
         })},
        {"month 0", with([](NavFields& f) { f.month = 0; })},
        {"month 13", with([](NavFields& f) { f.month = 13; })},
        {"year 1979", with([](NavFields& f) { f.year = 1979; })},
        {"year 3000", with([](NavFields& f) { f.year = 3000; })},
        {"year 0", with([](NavFields& f) { f.year = 0; })},
    };
    // The second handed over is the known time itself, and gpsTime then moves on to known + 1, as
    // HandOverSecond describes for fields out of range.
    const std::int64_t known = Utc(2009, 7, 4, 5, 50, 55);
    for (const Case& c : cases) {
        // A time known: it advances by one second, nothing else.
        CFakeCmcHost caseHost;
        CCmcDecoder caseDecoder(caseHost, caseHost.CmcParts());
        caseHost.state.gpsTime = known;
        (void)caseDecoder.DecodeCmcMessage(Navigation(c.fields));
        EXPECT_EQ(caseHost.state.gpsTime, known + 1) << c.what;
        ASSERT_EQ(caseHost.syncedTimes.size(), 1U) << c.what;
        EXPECT_EQ(caseHost.syncedTimes[0], known) << c.what;
        // No time known: none is made up.
        CFakeCmcHost freshHost;
        CCmcDecoder freshDecoder(freshHost, freshHost.CmcParts());
        (void)freshDecoder.DecodeCmcMessage(Navigation(c.fields));
        EXPECT_EQ(freshHost.state.gpsTime, 0) << c.what;
        EXPECT_TRUE(freshHost.syncedTimes.empty()) << c.what;
        // The position is still reported.
        EXPECT_EQ(freshHost.Fixes().size(), 1U) << c.what;
    }
}

TEST_F(CmcDecoderTest, PpsHandledSecondIsNotStepped) {
    // Both flags set means the 1PPS handling has already stepped this second. The decoder then
    // clears both flags and hands over no time, but still stores the next edge, 05:50:56.
    host.state.ppsHandledRmc = true;
    host.state.ppsHandled = true;
    (void)decoder.DecodeCmcMessage(Navigation(NavFields{}));
    EXPECT_TRUE(host.syncedTimes.empty());
    EXPECT_FALSE(host.state.ppsHandledRmc);
    EXPECT_FALSE(host.state.ppsHandled);
    EXPECT_EQ(host.state.gpsTime, Utc(2009, 7, 4, 5, 50, 56));
}

TEST_F(CmcDecoderTest, LocalTimeAndWeekRollover) {
    // A bias of -60 minutes is added to the receiver's time, so 05:50:55 on the receiver becomes
    // 04:50:55 UTC.
    host.localTime = true;
    host.state.utcBiasMinutes = -60;  // the receiver runs one hour ahead of UTC
    (void)decoder.DecodeCmcMessage(Navigation(NavFields{}));
    ASSERT_EQ(host.syncedTimes.size(), 1U);
    EXPECT_EQ(host.syncedTimes[0], Utc(2009, 7, 4, 4, 50, 55));

    CFakeCmcHost rolled;
    CCmcDecoder rolledDecoder(rolled, rolled.CmcParts());
    // A date before earliestPlausibleTime is moved forward by 1024 weeks (7168 days): 1999-11-17
    // becomes 2019-07-03, and the time of day is kept.
    rolled.earliestPlausibleTime = Utc(2019, 6, 1, 0, 0, 0);
    NavFields f;
    f.year = 1999;
    f.month = 11;
    f.day = 17;  // 1024 weeks before 2019-07-03
    (void)rolledDecoder.DecodeCmcMessage(Navigation(f));
    ASSERT_EQ(rolled.syncedTimes.size(), 1U);
    EXPECT_EQ(rolled.syncedTimes[0], Utc(2019, 7, 3, 5, 50, 55));
}

TEST_F(CmcDecoderTest, UnusablePositionNeverReachesTheFix) {
    struct Case {
        const char* what;
        double latRad;
        double lonRad;
        float haeM;
    };
    // 1.6 rad is beyond pi/2 (about 1.5708) and 3.2 rad is beyond pi (about 3.1416), so both lie
    // outside the range of latitude or longitude.
    const Case cases[] = {
        {"NaN latitude", kNan, -1.9, 600.0F},
        {"NaN longitude", 0.9, kNan, 600.0F},
        {"NaN height", 0.9, -1.9, std::numeric_limits<float>::quiet_NaN()},
        {"infinite latitude", kInf, -1.9, 600.0F},
        {"infinite height", 0.9, -1.9, std::numeric_limits<float>::infinity()},
        {"latitude beyond the pole", 1.6, -1.9, 600.0F},
        {"longitude beyond 180", 0.9, 3.2, 600.0F},
    };
    for (const Case& c : cases) {
        CFakeCmcHost caseHost;
        CCmcDecoder caseDecoder(caseHost, caseHost.CmcParts());
        NavFields f;
        f.latRad = c.latRad;
        f.lonRad = c.lonRad;
        f.haeM = c.haeM;
        (void)caseDecoder.DecodeCmcMessage(Navigation(f));
        EXPECT_TRUE(caseHost.Fixes().empty()) << c.what;
        // The time and the fix state are still taken.
        EXPECT_EQ(caseHost.state.gpsTime, Utc(2009, 7, 4, 5, 50, 56)) << c.what;
        EXPECT_EQ(caseHost.nav.FixType(), 2) << c.what;
    }
}

// 54.7 + 0.4 = 55.1 is truncated to second 55, which is handed over and marked as this second's
// ZDA-like time. The navigation message that follows, at 57.0 (57.5 with its offset), leaves
// gpsTime at the edge 05:50:56 that the timing status set.
TEST_F(CmcDecoderTest, TimingStatusKeepsTimeAndNavigationFollowsIt) {
    host.rawWindowOpen = true;
    TimingFields t;
    t.seconds = 54.7;  // + 0.4 and truncated: second 55
    const std::string result = decoder.DecodeCmcMessage(Timing(t));
    EXPECT_EQ(result,
              "CMC113Obs=5, Leap Sec Pending = None, UTC offset = 15 sec, Clock Bias = 4.400000 "
              "nsec, Clock Drift = -1.100000 ppm,  5:50:55.100000000 7/4/2009 1PPS Residual = "
              "-1234 nsec, Mode=8C\n");
    ASSERT_EQ(host.syncedTimes.size(), 1U);
    EXPECT_EQ(host.syncedTimes[0], Utc(2009, 7, 4, 5, 50, 55));
    EXPECT_TRUE(host.state.zdaThisSecond);
    EXPECT_EQ(host.state.gpsUtcOffset, 15);
    EXPECT_EQ(host.state.leapPending, 0);
    EXPECT_EQ(host.state.leapIndicator, 0);

    // The navigation message of the same second keeps its hands off the
    // time but reports the fix.
    NavFields f;
    f.seconds = 57.0;
    (void)decoder.DecodeCmcMessage(Navigation(f));
    EXPECT_EQ(host.state.gpsTime, Utc(2009, 7, 4, 5, 50, 56));
    EXPECT_EQ(host.syncedTimes.size(), 1U);
    EXPECT_EQ(host.Fixes().size(), 1U);
}

// A timing status from a Superstar II recording: its 1PPS residual is
// little-endian like every other field (-2856 ns, the 2.86 us by which the
// stamp 53.999997143 s falls short of the second); its mode byte 0x2C marks
// the time not valid, so the time is not taken.
TEST_F(CmcDecoderTest, RecordedTimingStatus) {
    host.rawWindowOpen = true;
    std::string frame;
    constexpr std::string_view kHex =
        "01718e3b00000000000000001027000005f301000f2e7abf057dc01140965a3952c487f1bf0407d907"
        "053200800ae8ffff4a40d8f4ffff2c20000000646c07f313";
    // Turns each pair of hex digits into one byte of the frame; a trailing odd digit would be
    // skipped by the i + 1 bound.
    for (std::size_t i = 0; i + 1 < kHex.size(); i += 2) {
        frame += static_cast<char>(std::stoi(std::string(kHex.substr(i, 2)), nullptr, 16));
    }
    const std::string result = decoder.DecodeCmcMessage(frame);
    EXPECT_NE(result.find("UTC offset = 15 sec, "), std::string::npos) << result;
    EXPECT_NE(result.find("1PPS Residual = -2856 nsec, Mode=2C"), std::string::npos) << result;
    EXPECT_TRUE(host.syncedTimes.empty());
    EXPECT_FALSE(host.state.zdaThisSecond);
}

// The time is taken only with a nonzero observation count, bit 7 set and bit 5 clear. 0xDF passes
// because its 0x20 bit is clear, while 0xA0 fails on bit 5 and 0x2C fails on bit 7. A nonzero
// gpsTime shows that the time was taken.
TEST_F(CmcDecoderTest, TimingStatusTimeNeedsValidMode) {
    struct Case {
        unsigned observations;
        unsigned mode;
        bool timeTaken;
    };
    const Case cases[] = {
        {5, 0x80, true}, {1, 0xDF, true}, {0, 0x80, false}, {5, 0x2C, false}, {5, 0xA0, false},
    };
    for (const Case& c : cases) {
        CFakeCmcHost caseHost;
        CCmcDecoder caseDecoder(caseHost, caseHost.CmcParts());
        TimingFields t;
        t.observations = c.observations;
        t.mode = c.mode;
        (void)caseDecoder.DecodeCmcMessage(Timing(t));
        EXPECT_EQ(caseHost.state.gpsTime != 0, c.timeTaken) << std::hex << c.mode;
        EXPECT_EQ(caseHost.state.zdaThisSecond, c.timeTaken) << std::hex << c.mode;
    }
}

// The receiver flags a leap second as pending without its date: the
// warning goes out only in June and December, whose last day can end with
// one.
TEST_F(CmcDecoderTest, LeapSecondPendingAndIndicator) {
    // Leap byte 1 gives pending 1 (+1). 0xFF and 0x80 both give pending 2 (-1), so the sign bit
    // marks a deletion. The indicator equals pending only in months 6 and 12, and is 0 otherwise.
    struct Case {
        int leapByte;
        unsigned month;
        unsigned day;
        double seconds;
        const char* text;
        std::int32_t pending;
        std::int32_t indicator;
    };
    const Case cases[] = {
        {0, 6, 15, 10.0, "None, ", 0, 0},
        {1, 6, 15, 10.0, "+1, ", 1, 1},
        {1, 12, 31, 10.0, "+1, ", 1, 1},
        {1, 7, 1, 10.0, "+1, ", 1, 0},
        {1, 4, 30, 10.0, "+1, ", 1, 0},
        {0xFF, 12, 1, 10.0, "-1, ", 2, 2},
        {0xFF, 3, 1, 10.0, "-1, ", 2, 0},
        {0x80, 6, 30, 10.0, "-1, ", 2, 2},
        // 23:59:60 on 30 June, the leap second itself, still belongs to June.
        {1, 6, 30, 59.9, "+1, ", 1, 1},
    };
    for (const Case& c : cases) {
        CFakeCmcHost caseHost;
        CCmcDecoder caseDecoder(caseHost, caseHost.CmcParts());
        caseHost.rawWindowOpen = true;
        TimingFields t;
        t.leap = c.leapByte;
        t.month = c.month;
        t.day = c.day;
        t.hours = 23;
        t.minutes = 59;
        t.seconds = c.seconds;
        const std::string result = caseDecoder.DecodeCmcMessage(Timing(t));
        EXPECT_NE(result.find(std::string("Leap Sec Pending = ") + c.text), std::string::npos)
            << result;
        EXPECT_EQ(caseHost.state.leapPending, c.pending) << c.leapByte << " " << c.month;
        EXPECT_EQ(caseHost.state.leapIndicator, c.indicator) << c.leapByte << " " << c.month;
    }
    // The month of the current time decides when the message's own date is
    // not valid.
    CFakeCmcHost caseHost;
    CCmcDecoder caseDecoder(caseHost, caseHost.CmcParts());
    // Day 0 makes the message's date invalid, so the month comes from gpsTime (December) and the
    // indicator is 1. Called directly with month 0 (unknown), CmcLeapIndicator gives 0.
    caseHost.state.gpsTime = Utc(2016, 12, 31, 12, 0, 0);
    TimingFields t;
    t.leap = 1;
    t.day = 0;
    (void)caseDecoder.DecodeCmcMessage(Timing(t));
    EXPECT_EQ(caseHost.state.leapIndicator, 1);
    EXPECT_EQ(CmcLeapIndicator(1, 0), 0);
}

TEST_F(CmcDecoderTest, Visibility) {
    host.rawWindowOpen = true;
    // Byte 0 carries the visible count in its low bits, with high bits set that must be ignored.
    // Each satellite record is 5 bytes starting at offset 1: status and number, elevation, azimuth
    // low byte, a byte holding azimuth bit 8 and an SBAS number, then C/No.
    CPayload p(61);
    p.U8(0, 0xF3);  // 3 visible
    // Record 0: satellite number field 1 (PRN 2), tracking, El 76, Az 110.
    p.U8(1, 0x21).U8(2, 76).U8(3, 110).U8(4, 0).U8(5, 50);
    // Record 1: PRN 30, measurement ready, azimuth above 255.
    p.U8(6, 0x5D).U8(7, 55).U8(8, 0x1C).U8(9, 0x01).U8(10, 39);
    // Record 2: names PRN 12 but has C/No 0: its channel stays blank.
    p.U8(11, 0x0B).U8(12, 10).U8(13, 20).U8(14, 0).U8(15, 0);
    // Record 3: SBAS satellite 138 (0 in the number field, 50 in bits 1-7).
    p.U8(16, 0x00).U8(17, 28).U8(18, 172).U8(19, 50U << 1U).U8(20, 33);
    // In record 1, azimuth 0x1C with bit 0 of the next byte set gives 0x11C = 284. The fourth
    // record still fills channel 3 even though the count byte says 3.
    const std::string result = decoder.DecodeCmcMessage(p.Frame(33));
    EXPECT_EQ(host.Cell(kVisibleCell), "3 Visible");
    // Only the first 116 characters are checked: the count and the first three records. The
    // zero-C/No record is still listed in the text, even though its channel stays blank.
    EXPECT_EQ(result.substr(0, 116),
              "CMC33 3,PRN2, 0x81, El 76, Az 110, C/No 50dBHz, PRN30, 0x82, El 55, Az 284, C/No "
              "39dBHz, PRN12, 0x80, El 10, Az 20, ");
    const ChannelTable& ch = host.satellites.channels;
    EXPECT_EQ(ch[0].prn, 2);
    EXPECT_EQ(ch[0].statusFlags, 0x81);
    EXPECT_EQ(ch[0].elevation, 76);
    EXPECT_EQ(ch[0].azimuth, 110);
    EXPECT_EQ(ch[0].cno, 50);
    EXPECT_EQ(ch[0].present, 1);
    EXPECT_EQ(ch[1].prn, 30);
    EXPECT_EQ(ch[1].azimuth, 284);
    EXPECT_EQ(ch[1].statusFlags, 0x82);
    EXPECT_EQ(ch[2], CSatelliteTable::blankChannel);
    EXPECT_EQ(ch[3].prn, 138);
    EXPECT_EQ(ch[3].azimuth, 172);
    for (std::size_t k = 4; k < kChannelCount; ++k) {
        EXPECT_EQ(ch[k], CSatelliteTable::blankChannel) << k;
    }
    // The table was handed on to the views.
    EXPECT_EQ(host.satellites.channelsSnapshot[0].prn, 2);
}

TEST_F(CmcDecoderTest, IdentificationNamesTheReceiver) {
    struct Case {
        unsigned modelFlag;
        const char* name;
        ReceiverModel model;
    };
    const Case cases[] = {{1, "CMC Superstar", ReceiverModel::CmcSuperstar},
                          {0, "CMC Allstar", ReceiverModel::CmcAllstar}};
    for (const Case& c : cases) {
        CFakeCmcHost caseHost;
        CCmcDecoder caseDecoder(caseHost, caseHost.CmcParts());
        // 101 bytes is more than the 95 the layout needs. Byte 94 chooses Superstar (1) or Allstar
        // (0).
        CPayload p(101);
        // The model part number stops at its embedded NUL ("SS2"), and the non-printable 0x7F in
        // the boot part number is shown as '?'.
        p.Text(0, "169-614110-006").Text(14, std::string("SS2\0junk", 8)).Text(32, "BOOT\x7F");
        // Checksum bytes are printed in the order they arrive, first byte highest: 12 34 AB CD
        // gives 0x1234ABCD. The same holds for bytes 86 to 89 (boot) and 90 to 93 (operational).
        p.U8(28, 0x12).U8(29, 0x34).U8(30, 0xAB).U8(31, 0xCD);
        p.U8(86, 1).U8(87, 2).U8(88, 3).U8(89, 4).U8(90, 0xFF).U8(94, c.modelFlag);
        EXPECT_EQ(caseDecoder.DecodeCmcMessage(p.Frame(45)), "CMC45 ...\n");
        EXPECT_EQ(caseHost.state.identity.rxModel, c.model);
        EXPECT_EQ(caseHost.statusBarText, c.name);
        EXPECT_EQ(caseHost.rxIdText, std::string(c.name) +
                                         "\nS/W Part # 169-614110-006\nModel Part # SS2\n"
                                         "Model Checksum 0x1234ABCD\nBoot S/W Part # BOOT?\n"
                                         "Boot Checksum 0x01020304\n"
                                         "Operational Checksum 0xFF000000\n");
        ASSERT_EQ(caseHost.configLines.size(), 1U);
        EXPECT_EQ(caseHost.configLines[0], "CMC45");
    }
}

TEST_F(CmcDecoderTest, DgpsConfiguration) {
    // With satellite events logged, a changed cell text goes to the configuration log. Byte 0x01
    // gives "DGPS Enabled", and 0x02 clears the cell.
    host.logSatEvents = true;
    (void)decoder.DecodeCmcMessage(CPayload(1).U8(0, 0x01).Frame(43));
    EXPECT_EQ(host.Cell(kDifferentialCell), "DGPS Enabled");
    ASSERT_EQ(host.configLines.size(), 1U);
    (void)decoder.DecodeCmcMessage(CPayload(1).U8(0, 0x02).Frame(43));
    EXPECT_EQ(host.Cell(kDifferentialCell), "");
    EXPECT_EQ(host.configLines.size(), 1U);  // the empty text is not logged
}

// A message shorter than its identity's layout changes nothing.
TEST_F(CmcDecoderTest, ShortMessagesChangeNothing) {
    struct Case {
        std::uint8_t identity;
        std::string whole;  // a frame with the whole layout
        std::size_t needed;
    };
    // Nonzero bytes are set so that the whole-layout run at the end has something to show; for
    // example, model flag 1 sets the receiver model.
    CPayload identification(101);
    identification.U8(94, 1);
    CPayload visibility(61);
    visibility.U8(0, 1).U8(1, 0x21).U8(5, 40);
    const Case cases[] = {
        {20, Navigation(NavFields{}), kCmcNavigationPayload},
        {113, Timing(TimingFields{}), kCmcTimingStatusPayload},
        {33, visibility.Frame(33), kCmcVisibilityPayload},
        {45, identification.Frame(45), kCmcIdentityPayload},
        {43, CPayload(1).U8(0, 1).Frame(43), kCmcDgpsConfigPayload},
    };
    for (const Case& c : cases) {
        // The payload is cut out of the whole frame just after the header, at exactly the length
        // the layout needs.
        const std::string payload = c.whole.substr(kCmcHeaderBytes, c.needed);
        // Each identity is tried with an empty payload, with half of it, and with one byte short.
        // Every check below compares against the starting values of a fresh host, such as SatsUsed
        // -1 and leapPending -1.
        for (const std::size_t keep : {std::size_t{0}, c.needed / 2, c.needed - 1}) {
            CFakeCmcHost caseHost;
            CCmcDecoder caseDecoder(caseHost, caseHost.CmcParts());
            caseHost.rawWindowOpen = true;
            const std::string result =
                caseDecoder.DecodeCmcMessage(BuildCmcFrame(c.identity, payload.substr(0, keep)));
            const std::string what = std::to_string(c.identity) + "/" + std::to_string(keep);
            EXPECT_EQ(result, "CMC" + std::to_string(c.identity) + " ?~Short Message-???\n")
                << what;
            EXPECT_EQ(caseHost.state.gpsTime, 0) << what;
            EXPECT_TRUE(caseHost.syncedTimes.empty()) << what;
            EXPECT_TRUE(caseHost.Fixes().empty()) << what;
            EXPECT_EQ(caseHost.nav.SatsUsed(), -1) << what;
            EXPECT_EQ(caseHost.state.leapPending, -1) << what;
            EXPECT_EQ(caseHost.state.identity.rxModel, ReceiverModel::Unknown) << what;
            EXPECT_EQ(caseHost.satellites.channels[0], CSatelliteTable::blankChannel) << what;
            EXPECT_TRUE(caseHost.cells.empty()) << what;
            EXPECT_TRUE(caseHost.rxIdText.empty()) << what;
            EXPECT_TRUE(caseHost.configLines.empty()) << what;
        }
        // The whole layout does change something (the cases are real).
        CFakeCmcHost wholeHost;
        CCmcDecoder wholeDecoder(wholeHost, wholeHost.CmcParts());
        (void)wholeDecoder.DecodeCmcMessage(BuildCmcFrame(c.identity, payload));
        // A payload of exactly the needed length must leave at least one trace, so the short cases
        // above are known to fail only because of their length.
        EXPECT_TRUE(wholeHost.state.gpsTime != 0 || !wholeHost.cells.empty() ||
                    wholeHost.state.identity.rxModel != ReceiverModel::Unknown)
            << int{c.identity};
    }
}

}  // namespace
}  // namespace horalux
