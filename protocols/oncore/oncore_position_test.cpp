// Position, status and satellite messages: time of the second and its
// hand-over, fixes, status codes, channel table, visible satellites, DOPs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/oncore/oncore_decoder.h"
#include "protocols/oncore/oncore_test_host.h"

namespace horalux {
namespace {

using test::CFakeOncoreHost;
using test::CMessage;
using test::Utc;
using namespace std::chrono_literals;

constexpr double kMasPerDegree = 3600000.0;

// A 12-channel "@@Ha" of 2024-03-10 12:00:05.0, 3-D fix, 52.5 N 6.25 E.
CMessage Ha() {
    CMessage m("Ha", 151);
    m.Time(2024, 3, 10, 12, 0, 5)
        .I32(15, static_cast<std::int32_t>(52.5 * kMasPerDegree))
        .I32(19, static_cast<std::int32_t>(6.25 * kMasPerDegree))
        .I32(23, 5591)  // 55.91 m above the ellipsoid
        .I32(27, 1245)  // 12.45 m above mean sea level
        .U16(47, 100)   // 1 m/s
        .U16(51, 1234)  // 123.4 degrees
        .U16(53, 25)    // DOP 2.5
        .U8(55, 9)      // visible
        .U8(56, 7)      // tracked
        .U8(129, 0xE0)  // 3-D fix
        .U8(130, 0x00);
    return m;
}

// An 8-channel "@@Ea" of the same second.
CMessage Ea() {
    CMessage m("Ea", 73);
    m.Time(2024, 3, 10, 12, 0, 5)
        .I32(15, static_cast<std::int32_t>(52.5 * kMasPerDegree))
        .I32(19, static_cast<std::int32_t>(6.25 * kMasPerDegree))
        .I32(23, 5591)
        .U16(35, 15)  // DOP 1.5
        .U8(37, 0)    // PDOP
        .U8(38, 8)
        .U8(39, 6)
        .U8(72, 0x20);  // 3-D fix
    return m;
}

class OncorePositionTest : public ::testing::Test {
  protected:
    // Runs one message through the fixture's decoder and returns the reply text, so single-host
    // tests stay short.
    std::string Decode(const std::string& message) { return decoder.DecodeOncoreMessage(message); }

    // host is declared before decoder, so it is built first. The decoder is constructed from it
    // and from host.Parts(); swapping these two members would hand the decoder a host that is not
    // yet constructed.
    CFakeOncoreHost host;
    // Parts() supplies the host's optional parts. The last test builds a second decoder without
    // them and compares the results.
    COncoreDecoder decoder{host, host.Parts()};
};

// ---- Time of the second and the once-per-second hand-over.

struct HandOverCase {
    const char* name;
    // The sub-second part of the message time, in nanoseconds, written at offset 11. When no edge
    // was handled, it decides whether the second is rounded up before the clock is stepped.
    std::uint32_t fractionNs;
    bool ppsHandled;                // a 1PPS edge was handled before the message
    // A step happens only when no edge came before the message. The step goes to the message
    // second rounded to the nearest second by the fraction.
    std::int64_t expectedStepTime;  // gpsTime at the clock step; -1: no step
    // This is the reported second rounded by the fraction, plus one, whether or not a step
    // happened.
    std::int64_t expectedAfter;     // gpsTime after the message
};

// Each case builds its own host and decoder, so step records and flags from one case cannot leak
// into the next.
TEST_F(OncorePositionTest, HaStoresTheSecondStepsTheClockOnlyWithoutAnEdgeAndNamesTheNextEdge) {
    const std::int64_t t5 = Utc(2024, 3, 10, 12, 0, 5);
    // Worked cases: fraction 0.6 rounds 12:00:05 up, so the step is to t5+1 and the next edge is
    // t5+2. 0.499999999 rounds down to t5. With an edge already handled, the same rounding only
    // sets the next edge: 0.5 gives t5+2, so a half rounds up.
    const HandOverCase cases[] = {
        {"no edge, fraction 0", 0, false, t5, t5 + 1},
        {"no edge, fraction 0.6 rounds up", 600000000, false, t5 + 1, t5 + 2},
        {"no edge, fraction 0.4999 rounds down", 499999999, false, t5, t5 + 1},
        {"edge handled: no clock step", 0, true, -1, t5 + 1},
        {"edge handled, fraction 0.5", 500000000, true, -1, t5 + 2},
    };
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        h.state.ppsHandled = c.ppsHandled;
        CMessage m = Ha();
        m.U32(11, c.fractionNs);
        d.DecodeOncoreMessage(m.Bytes());
        // A negative expected step time marks the edge-handled cases, where no step, no display
        // refresh and no step flag may appear.
        if (c.expectedStepTime < 0) {
            EXPECT_TRUE(h.syncTimes.empty());
            EXPECT_EQ(h.displayCount, 0);
            EXPECT_FALSE(h.state.decoderClockStep);
        } else {
            EXPECT_EQ(h.syncTimes, std::vector<std::int64_t>{c.expectedStepTime});
            EXPECT_EQ(h.displayCount, 1);
            EXPECT_TRUE(h.state.decoderClockStep);
        }
        EXPECT_EQ(h.state.gpsTime, c.expectedAfter);
        // The edge flag is cleared in every case, so one edge is used by one message only.
        EXPECT_FALSE(h.state.ppsHandled);
        // The fraction is kept in seconds as a float: 600000000 ns becomes 0.6.
        EXPECT_FLOAT_EQ(h.state.rxFractionalSecond, static_cast<float>(c.fractionNs * 1e-9));
        // The second of the minute, 5, is added to the fraction: 5.6 for the 0.6 case.
        EXPECT_FLOAT_EQ(h.state.rxSecondsWithFraction, static_cast<float>(5 + c.fractionNs * 1e-9));
    }
}

TEST_F(OncorePositionTest, EveryFullPositionMessageHandsOverTheSecondButHbOnlyStoresIt) {
    const std::int64_t t5 = Utc(2024, 3, 10, 12, 0, 5);
    // Ba and Hb carry only their time; every other field stays zero.
    CMessage ba("Ba", 65);
    ba.Time(2024, 3, 10, 12, 0, 5);
    CMessage hb("Hb", 51);
    hb.Time(2024, 3, 10, 12, 0, 5);
    struct Case {
        const char* name;
        std::string message;
        std::int64_t after;
        std::size_t steps;
    } const cases[] = {
        {"Ha", Ha().Bytes(), t5 + 1, 1},
        {"Ea", Ea().Bytes(), t5 + 1, 1},
        {"Ba", ba.Bytes(), t5 + 1, 1},
        {"Hb", hb.Bytes(), t5, 0},
    };
    // Ha, Ea and Ba each step once and set gpsTime to the next second. Hb stores the reported
    // second unchanged and never steps the clock.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        d.DecodeOncoreMessage(c.message);
        EXPECT_EQ(h.state.gpsTime, c.after);
        EXPECT_EQ(h.syncTimes.size(), c.steps);
    }
}

TEST_F(OncorePositionTest, LocalTimeReceiversAreTakenBackToUtc) {
    // With localTime set and a bias of -60 minutes, the reported 12:00:05 is taken back by one
    // hour before the step.
    host.localTime = true;
    host.state.utcBiasMinutes = -60;  // UTC+1
    Decode(Ha().Bytes());
    EXPECT_EQ(host.syncTimes, std::vector<std::int64_t>{Utc(2024, 3, 10, 11, 0, 5)});
}

// Each bad field must leave time handling untouched for all three time-bearing messages, including
// Hb.
TEST_F(OncorePositionTest, ATimeWithAnyFieldOutOfRangeIsNeverStoredNorStepped) {
    struct Case {
        const char* name;
        unsigned year, month, day, hour, minute, second;
        std::uint32_t fractionNs;
    } const cases[] = {
        {"month 0", 2024, 0, 10, 12, 0, 5, 0},
        {"month 13", 2024, 13, 10, 12, 0, 5, 0},
        {"day 0", 2024, 3, 0, 12, 0, 5, 0},
        {"day 32", 2024, 3, 32, 12, 0, 5, 0},
        {"30 February", 2024, 2, 30, 12, 0, 5, 0},
        {"29 February of a common year", 2023, 2, 29, 12, 0, 5, 0},
        {"year 1899", 1899, 3, 10, 12, 0, 5, 0},
        {"year 3000", 3000, 3, 10, 12, 0, 5, 0},
        {"hour 24", 2024, 3, 10, 24, 0, 5, 0},
        {"minute 60", 2024, 3, 10, 12, 60, 5, 0},
        {"second 61", 2024, 3, 10, 12, 0, 61, 0},
        {"fraction of one second", 2024, 3, 10, 12, 0, 5, 1000000000},
    };
    for (const char* id : {"Ha", "Ea", "Hb"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(id) + ": " + c.name);
            CFakeOncoreHost h;
            COncoreDecoder d(h, h.Parts());
            // gpsTime is preset to 1234 so that any store or advance becomes visible.
            h.state.gpsTime = 1234;
            // The edge flag is preset to true. A rejected time must not use it up, unlike a good
            // time, which clears it.
            h.state.ppsHandled = true;
            CMessage m = std::string_view(id) == "Ha"   ? Ha()
                         : std::string_view(id) == "Ea" ? Ea()
                                                        : CMessage("Hb", 51);
            // The seventh argument is the fraction. The last case sets exactly 1,000,000,000 ns,
            // one whole second, which is out of range.
            m.Time(c.year, c.month, c.day, c.hour, c.minute, c.second, c.fractionNs);
            d.DecodeOncoreMessage(m.Bytes());
            EXPECT_EQ(h.state.gpsTime, 1234) << "a bad date became gpsTime or was advanced";
            EXPECT_TRUE(h.syncTimes.empty()) << "the clock was stepped to a bad date";
            EXPECT_TRUE(h.state.ppsHandled);
            EXPECT_FALSE(h.state.decoderClockStep);
        }
    }
}

// A bad date blocks only the time. The fix is still recorded, and gpsTime keeps its default of 0.
TEST_F(OncorePositionTest, APositionWithABadDateIsStillReported) {
    CMessage m = Ha();
    // Offset 4 is the month byte of the time field.
    m.U8(4, 0);  // month 0
    Decode(m.Bytes());
    ASSERT_EQ(host.nav.fixes.size(), 1U);
    EXPECT_NEAR(host.nav.fixes[0].latDeg, 52.5, 1e-9);
    EXPECT_EQ(host.state.gpsTime, 0);
}

// Second 60 is stepped as 23:59:59. The next edge becomes 00:00:00 of the new day and year.
TEST_F(OncorePositionTest, ALeapSecondCountsAsSecond59AndTheNextEdgeIsMidnight) {
    CMessage m = Ha();
    m.Time(2016, 12, 31, 23, 59, 60);
    Decode(m.Bytes());
    EXPECT_EQ(host.syncTimes, std::vector<std::int64_t>{Utc(2016, 12, 31, 23, 59, 59)});
    EXPECT_EQ(host.state.gpsTime, Utc(2017, 1, 1, 0, 0, 0));
}

// ---- GPS week roll-over.

TEST_F(OncorePositionTest, ADateBeforeTheEarliestPlausibleTimeIsMovedForwardByWholeRollOvers) {
    // The earliest plausible time that the host gives for the correction.
    host.earliest = Utc(2020, 4, 10, 0, 0, 0);
    CMessage m = Ea();
    // 2000-08-25 lies 7168 days before 2020-04-10, so one roll-over period moves this date exactly
    // onto the expected step time.
    m.Time(2000, 8, 25, 4, 50, 0);
    const std::string first = Decode(m.Bytes());
    EXPECT_EQ(host.syncTimes, std::vector<std::int64_t>{Utc(2020, 4, 10, 4, 50, 0)});
    // RollOverCorrected reports that the decoder applied a correction.
    EXPECT_TRUE(decoder.RollOverCorrected());
    // The roll-over note is added to the first reply, and the reply still ends in a newline.
    EXPECT_NE(first.find(COncoreDecoder::kRollOverNote), std::string::npos) << first;
    EXPECT_EQ(first.back(), '\n');

    // The correction is kept for later messages: the reported 04:50:01 is moved by the same
    // amount, so the next edge is 04:50:02 in 2020.
    m.Time(2000, 8, 25, 4, 50, 1);
    const std::string second = Decode(m.Bytes());
    EXPECT_EQ(host.state.gpsTime, Utc(2020, 4, 10, 4, 50, 2));
    EXPECT_EQ(second.find(COncoreDecoder::kRollOverNote), std::string::npos)
        << "the roll-over note is given once per run";
}

// The rule is the smallest number of whole periods that brings the date to or past the earliest
// time. An earliest time of 0 turns correction off, a date equal to the earliest time is kept, one
// second short needs one period, and one second past a full period needs two.
TEST_F(OncorePositionTest, RollOverCorrectionTable) {
    const std::int64_t period = COncoreDecoder::kRollOverPeriodSeconds;
    const std::int64_t reported = Utc(2000, 8, 25, 4, 50, 0);
    struct Case {
        const char* name;
        std::int64_t earliest;
        std::int64_t expected;
    } const cases[] = {
        {"no earliest time", 0, reported},
        {"date after the earliest time", reported - 10, reported},
        {"date equal to the earliest time", reported, reported},
        {"one period", reported + 1, reported + period},
        {"exactly one period", reported + period, reported + period},
        {"two periods", reported + period + 1, reported + 2 * period},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        h.earliest = c.earliest;
        CMessage m = Ha();
        m.Time(2000, 8, 25, 4, 50, 0);
        const std::string reply = d.DecodeOncoreMessage(m.Bytes());
        EXPECT_EQ(h.syncTimes, std::vector<std::int64_t>{c.expected});
        // The corrected flag and the note both follow whether the date was moved.
        EXPECT_EQ(d.RollOverCorrected(), c.expected != reported);
        EXPECT_EQ(reply.find(COncoreDecoder::kRollOverNote) != std::string::npos,
                  c.expected != reported);
    }
}

// ---- "@@Ha" fix, status and channels.

TEST_F(OncorePositionTest, HaReportsTheFixSpeedHeadingAndCounts) {
    // The host's position mode is copied into each recorded fix.
    host.positionMode = 2;
    Decode(Ha().Bytes());
    ASSERT_EQ(host.nav.fixes.size(), 1U);
    const test::RecordedFix& fix = host.nav.fixes[0];
    EXPECT_NEAR(fix.latDeg, 52.5, 1e-9);
    EXPECT_NEAR(fix.lonDeg, 6.25, 1e-9);
    EXPECT_DOUBLE_EQ(fix.haeM, 55.91);
    EXPECT_DOUBLE_EQ(fix.mslM, 12.45);
    EXPECT_EQ(fix.positionMode, 2);
    // Speed is the raw value at offset 47 times 0.019425, so 100 gives 1.9425 knots. Heading is in
    // tenths of a degree: 1234 gives 123.4.
    EXPECT_DOUBLE_EQ(host.nav.SpeedKnots(), 100 * 0.019425);
    EXPECT_DOUBLE_EQ(host.nav.Heading(), 123.4);
    EXPECT_EQ(host.nav.SatsUsed(), 7);
    EXPECT_EQ(host.cells[OncoreStatusCell::Visible], "9 Visible");
    EXPECT_EQ(host.cells[OncoreStatusCell::Tracked], "7 Tracked");
    // The DOP value is printed in a width of four, so 2.5 gets two spaces after the equals sign.
    EXPECT_EQ(host.cells[OncoreStatusCell::Dop], "PDOP =  2.5");
    // Ha sets its freshness count, index 0, to 5. The Ea and Ba tests below show that this count
    // holds back the poorer messages.
    EXPECT_EQ(host.freshness[0], 5);
    // Each decoded Ha rearms the auto-restart timer to 60 seconds.
    EXPECT_EQ(host.timers[OncoreTimer::AutoRestart], std::optional{60000ms});
}

// A mean-sea-level height of zero is replaced by height above ellipsoid minus geoid for codes 3
// and 25 only: 55.91 − 43.5 = 12.41 m. For codes 10 and 0 it stays 0.
TEST_F(OncorePositionTest, AZeroMeanSeaLevelHeightIsMadeFromTheGeoidOnlyForTwelveChannelModels) {
    struct Case {
        const char* name;
        std::int32_t model;
        double expectedMslM;
    } const cases[] = {
        {"M12", 3, 55.91 - 43.5},
        {"SSR-M8T", 25, 55.91 - 43.5},
        {"VP", 10, 0.0},
        {"not identified", 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        h.state.identity.rxModel = ModelFromCode(c.model);
        h.geoidM = 43.5;
        CMessage m = Ha();
        m.I32(27, 0);
        d.DecodeOncoreMessage(m.Bytes());
        ASSERT_EQ(h.nav.fixes.size(), 1U);
        EXPECT_NEAR(h.nav.fixes[0].mslM, c.expectedMslM, 1e-9);
    }
}

// The high byte at 129 chooses the fix mode and the low byte at 130 adds flags. Rows show that low
// 0x20 marks differential (fix type 3), 0x10 surveying (navigation 2), 0x04 and 0x06 the antenna
// states 2 and 3, and that the bad-almanac text wins when 0x80 and 0x08 are both set.
TEST_F(OncorePositionTest, HaReceiverStatusTable) {
    struct Case {
        const char* name;
        std::uint8_t high;
        std::uint8_t low;
        const char* statusText;
        std::int32_t fixType;
        std::int32_t navigation;
        std::int32_t antenna;
        std::int32_t fixDimension;
    } const cases[] = {
        {"3-D fix, differential", 0xE0, 0x20, "3-D Fix", 3, 1, 0, 3},
        {"3-D fix", 0xE0, 0x00, "3-D Fix", 2, 0, 0, 3},
        {"2-D fix with DGPS", 0xC0, 0x40, "Altitude Hold (2-D Fix), DGPS", 0, 0, 0, 2},
        {"position hold", 0x80, 0x00, "Position Hold", 1, 1, 0, 1},
        {"propagate", 0xA0, 0x00, "Position Propagate Mode", 4, 0, 0, 0},
        {"acquiring, bad almanac wins over too few", 0x60, 0x88,
         "Acquiring Satellites, Cold Start or Bad Almanac", 0, 1, 0, 1},
        {"poor geometry, too few", 0x40, 0x08, "Poor Geometry, Insufficient Satellites (<3)", 0, 1,
         0, 0},
        {"surveying", 0xE0, 0x10, "3-D Fix", 2, 2, 0, 3},
        {"nothing, antenna open", 0x00, 0x04, "", 0, -1, 2, 0},
        {"nothing, antenna without power", 0x20, 0x06, "", 0, -1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        CMessage m = Ha();
        m.U8(129, c.high).U8(130, c.low);
        d.DecodeOncoreMessage(m.Bytes());
        EXPECT_EQ(h.cells[OncoreStatusCell::Status], c.statusText);
        EXPECT_EQ(h.nav.FixType(), c.fixType);
        // Every Ha makes exactly one navigation call and one antenna call; this row gives their
        // values.
        EXPECT_EQ(h.navigationCalls, std::vector<std::int32_t>{c.navigation});
        EXPECT_EQ(h.antennaCalls, std::vector<std::int32_t>{c.antenna});
        // The antenna state is also kept in the shared state, not only passed to the host.
        EXPECT_EQ(h.state.antennaState, c.antenna);
        EXPECT_EQ(h.nav.FixDimension(), c.fixDimension);
    }
}

// Dimension 3 gives PDOP and dimension 2 gives HDOP. Dimension 1, or a DOP of 0, empties the cell.
TEST_F(OncorePositionTest, HaDopTextFollowsTheFixDimension) {
    struct Case {
        std::uint8_t high;
        unsigned dop;
        const char* text;
    } const cases[] = {
        {0xE0, 25, "PDOP =  2.5"},
        {0xC0, 123, "HDOP = 12.3"},
        {0x80, 25, ""},  // position hold: dimension 1
        {0xE0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        // "old" proves the cell is rewritten every time, even with empty text.
        h.cells[OncoreStatusCell::Dop] = "old";
        CMessage m = Ha();
        m.U8(129, c.high).U16(53, c.dop);
        d.DecodeOncoreMessage(m.Bytes());
        EXPECT_EQ(h.cells[OncoreStatusCell::Dop], c.text);
    }
}

// With SaveSatsEvents off, nothing is logged. With it on, only cells whose text changed are
// logged: tracked goes from 7 to 8, while visible and DOP stay the same and are left out.
TEST_F(OncorePositionTest, ChangedCellsReachTheConfigurationLogOnlyWithSatelliteEvents) {
    Decode(Ha().Bytes());
    EXPECT_TRUE(host.configLines.empty());
    host.saveSatsEvents = true;
    CMessage m = Ha();
    m.U8(56, 8);
    Decode(m.Bytes());
    EXPECT_EQ(host.configLines, std::vector<std::string>{"8 Tracked"});
}

TEST_F(OncorePositionTest, HaStartsTheDefaultsTimerOnABadStatusWithABadAntennaAndStopsItWhenGood) {
    CMessage m = Ha();
    // Only the pair of too-few-satellites (0x08) and antenna open (0x04) arms the defaults timer,
    // at 4,200,000 ms, which is 70 minutes.
    m.U8(130, 0x0C);  // too few satellites, antenna open
    Decode(m.Bytes());
    EXPECT_EQ(host.timers[OncoreTimer::SilenceDefaults], std::optional{4200000ms});

    // The timer map is cleared so that an untouched timer shows up as an absent entry.
    host.timers.clear();
    m.U8(130, 0x08);  // too few satellites, antenna OK: timer left alone
    Decode(m.Bytes());
    EXPECT_EQ(host.timers.count(OncoreTimer::SilenceDefaults), 0U);

    // A good status stops the timer. The entry exists but is no longer running.
    m.U8(130, 0x00);
    Decode(m.Bytes());
    EXPECT_FALSE(host.TimerRunning(OncoreTimer::SilenceDefaults));
    EXPECT_EQ(host.timers.count(OncoreTimer::SilenceDefaults), 1U);
}

TEST_F(OncorePositionTest, HaFillsTwelveChannelsAndBlanksTheRest) {
    // Angles from an earlier visible-satellite message stay with the satellite.
    host.satellites.prnElevation[14] = 41;
    // Elevation, azimuth and trend are kept per PRN, from an earlier Bb, and are copied into the
    // channel that carries that PRN.
    host.satellites.prnAzimuth[14] = 60;
    host.satellites.prnTrend[14] = 1;
    // This stale record lies past the 12 channels and must be blanked.
    host.satellites.channels[13].prn = 5;  // a stale record past the 12 channels
    CMessage m = Ha();
    // Channel records are 6 bytes from offset 57: PRN, track mode, C/N0, one byte not checked
    // here, then status high and low.
    m.U8(57, 14).U8(58, 8).U8(59, 47).U8(60, 99).U8(61, 0x08).U8(62, 0x27);  // channel 0
    m.U8(63, 40).U8(64, 8).U8(65, 45).U8(67, 0x01).U8(68, 0x80);             // channel 1: PRN 40
    m.U8(69, 255).U8(70, 2);                                                 // channel 2: PRN 255
    Decode(m.Bytes());
    const ChannelTable& ch = host.satellites.channels;
    EXPECT_EQ(ch[0].prn, 14);
    EXPECT_EQ(ch[0].trackMode, 8);
    EXPECT_EQ(ch[0].cno, 47);
    EXPECT_EQ(ch[0].present, 1);
    EXPECT_EQ(ch[0].statusFlags, 0x28);  // low 0x27: 0x20 | 0x08 (low nibble >= 7)
    EXPECT_EQ(ch[0].elevation, 41);
    EXPECT_EQ(ch[0].azimuth, 60);
    EXPECT_EQ(ch[0].trend, 1);
    // PRN 40 is zeroed for this model, but its record is still marked present.
    EXPECT_EQ(ch[1].prn, 0) << "satellite numbers from 33 on are not GPS for an M12";
    EXPECT_EQ(ch[1].present, 1);
    EXPECT_EQ(ch[1].statusFlags, 0x81);
    EXPECT_EQ(ch[2].prn, 0);
    // Channel 3 received no bytes, so all its fields read zero.
    EXPECT_EQ(ch[3].prn, 0);
    EXPECT_EQ(ch[3].trackMode, 0);
    EXPECT_EQ(ch[3].present, 0);
    // Records from 12 up to kChannelCount are reset to kBlankChannel, including the stale record
    // 13.
    for (std::size_t i = 12; i < kChannelCount; ++i) {
        EXPECT_EQ(ch[i], kBlankChannel) << "record " << i;
    }
}

TEST_F(OncorePositionTest, SsrM8ReceiversKeepExtendedSatelliteNumbers) {
    // Code 25 keeps PRNs above 32, 255 and 70 here, which the default model zeroes.
    host.state.identity.rxModel = ModelFromCode(25);
    CMessage m = Ha();
    m.U8(57, 255).U8(63, 70);
    Decode(m.Bytes());
    EXPECT_EQ(host.satellites.channels[0].prn, 255);
    EXPECT_EQ(host.satellites.channels[1].prn, 70);
}

TEST_F(OncorePositionTest, HaTextLineOnlyWhenWanted) {
    // Without text lines, the reply is only the message id plus " ..." and nothing is logged.
    const std::string quiet = Decode(Ha().Bytes());
    EXPECT_EQ(quiet, "@@Ha ...\n");
    EXPECT_TRUE(host.logLines.empty());

    host.textLines = true;
    CMessage m = Ha();
    // The quoted field in the expected line shows "TAG12": the 0x01 byte between the parts is not
    // printed.
    m.Text(145,
           "TAG\x01"
           "12");
    const std::string reply = Decode(m.Bytes());
    ASSERT_EQ(host.logLines.size(), 1U);
    // The reply is the logged line with an "@@Ha," prefix and a newline.
    EXPECT_EQ(reply, "@@Ha," + host.logLines[0] + "\n");
    // Latitude and longitude are printed in milliarcseconds, 189000000 and 22500000, and heights
    // in metres. Status bytes 0xE0 and 0x00 are printed together as 0xe000.
    EXPECT_TRUE(
        reply.starts_with("@@Ha,03/10/2024, 12:00:05.000000000, 1.89000000e+08,"
                          "2.25000000e+07,55.91,12.45,1.00,0.00,123.4,PDOP,2.5,9,7,"
                          "0xe000,\"TAG12\",0,0,0,0,0x0000,"))
        << reply;
    EXPECT_TRUE(reply.ends_with("0,0,0,0,0.0,0x00,0x000000\n")) << reply;
}

// ---- "@@Ea" and "@@Ba".

TEST_F(OncorePositionTest, EightAndSixChannelMessagesWaitWhileARicherOneIsFresh) {
    struct Case {
        const char* name;
        std::string message;
        std::int32_t haFresh;
        std::int32_t eaFresh;
        bool decoded;
    };
    CMessage ba("Ba", 65);
    ba.Time(2024, 3, 10, 12, 0, 5);
    const Case cases[] = {
        {"Ea, nothing fresh", Ea().Bytes(), 0, 0, true},
        {"Ea, Ha fresh", Ea().Bytes(), 1, 0, false},
        {"Ea, only Ea fresh", Ea().Bytes(), 0, 5, true},
        {"Ba, nothing fresh", ba.Bytes(), 0, 0, true},
        {"Ba, Ha fresh", ba.Bytes(), 3, 0, false},
        {"Ba, Ea fresh", ba.Bytes(), 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        // Ea waits only while Ha is fresh, not while Ea itself is. Ba waits while either is fresh.
        h.freshness = {c.haFresh, c.eaFresh, 0};
        const std::string reply = d.DecodeOncoreMessage(c.message);
        EXPECT_EQ(h.nav.fixes.size(), c.decoded ? 1U : 0U);
        // A skipped message does not hand over the second either, so gpsTime stays 0.
        EXPECT_EQ(h.state.gpsTime != 0, c.decoded);
        if (!c.decoded) {
            // A skipped reply is the four-character id plus " ...".
            EXPECT_EQ(reply, c.message.substr(0, 4) + " ...\n");
        }
    }
}

// Ha sets freshness[0] to 5, so the first Ea is skipped. After five decrements the count is 0, Ea
// is decoded, and it sets its own count to 5.
TEST_F(OncorePositionTest, EaDecodedAfterHaIsNoLongerFresh) {
    Decode(Ha().Bytes());
    Decode(Ea().Bytes());
    EXPECT_EQ(host.nav.fixes.size(), 1U);
    for (int tick = 0; tick < 5; ++tick) {
        --host.freshness[0];  // the hub lowers it at each edge
    }
    Decode(Ea().Bytes());
    EXPECT_EQ(host.nav.fixes.size(), 2U);
    EXPECT_EQ(host.freshness[1], 5);
}

// Codes 10, 6 and 12 convert the raw level; codes 8 and 0 keep it. Examples from the table: code
// 10 takes 40 to 37, code 12 takes 255 to 53, and raw 0 stays 0.
TEST_F(OncorePositionTest, SignalLevelsOfTheVpFamilyAreConvertedToDbHz) {
    struct Case {
        std::int32_t model;
        unsigned raw;
        std::int32_t cno;
    } const cases[] = {
        {10, 40, 37}, {10, 0, 0}, {6, 1, 5}, {12, 255, 53}, {8, 40, 40}, {0, 47, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << " raw " << c.raw);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        h.state.identity.rxModel = ModelFromCode(c.model);
        CMessage m = Ea();
        // A PRN of 7 at offset 40 fills channel 0; the raw level sits at 42.
        m.U8(40, 7).U8(42, c.raw);
        d.DecodeOncoreMessage(m.Bytes());
        EXPECT_EQ(h.satellites.channels[0].cno, c.cno);
    }
}

// Ea channel records are 4 bytes from offset 40: PRN, mode, level, status. The status byte is
// copied whole, 0xA2, unlike Ha's pair.
TEST_F(OncorePositionTest, EaFillsEightChannelsWithStatusBytes) {
    CMessage m = Ea();
    m.U8(40, 9).U8(41, 8).U8(42, 45).U8(43, 0xA2);
    // PRN 33 is zeroed for the default model, as for Ha.
    m.U8(44, 33).U8(45, 8).U8(46, 40);
    Decode(m.Bytes());
    const ChannelTable& ch = host.satellites.channels;
    EXPECT_EQ(ch[0].prn, 9);
    EXPECT_EQ(ch[0].trackMode, 8);
    EXPECT_EQ(ch[0].cno, 45);
    EXPECT_EQ(ch[0].statusFlags, 0xA2);
    EXPECT_EQ(ch[0].present, 1);
    EXPECT_EQ(ch[1].prn, 0);
    for (std::size_t i = 8; i < kChannelCount; ++i) {
        EXPECT_EQ(ch[i], kBlankChannel) << "record " << i;
    }
}

// For code 8, the status byte at 72 and the DOP type at 37 make one "status: DOP" text in the
// status cell, and the DOP cell is emptied. Type 0 gives PDOP, 1 gives HDOP, and 3 gives no DOP.
// With no status bits, the DOP stands alone and navigation is -1. Code 10 shows status only and
// puts the host's DOP summary in the DOP cell, except in altitude hold, which empties it.
TEST_F(OncorePositionTest, StatusByteOfTheEightChannelMessageTable) {
    struct Case {
        const char* name;
        std::int32_t model;
        std::uint8_t b;
        std::uint8_t dopType;
        const char* statusText;
        const char* dopCell;
        std::int32_t fixType;
        std::int32_t navigation;
    } const cases[] = {
        {"UT 3-D fix with PDOP", 8, 0x20, 0x00, "3-D Fix: PDOP =  1.5", "", 2, 0},
        {"UT 3-D differential with HDOP", 8, 0x24, 0x01, "3-D Fix, DGPS: HDOP =  1.5", "", 3, 0},
        {"UT unknown DOP type", 8, 0x20, 0x03, "3-D Fix", "", 2, 0},
        {"UT no status: DOP alone", 8, 0x00, 0x00, "PDOP =  1.5", "", 0, -1},
        {"UT surveying", 8, 0x08, 0x20, "Acquiring Satellites or Position Hold", "", 1, 2},
        {"UT propagate, bad almanac", 8, 0x83, 0x00,
         "Position Propagate Mode, Bad Almanac: PDOP =  1.5", "", 4, 0},
        {"UT poor geometry, too few", 8, 0x42, 0x00,
         "Poor Geometry (DOP>20), Insufficient Satellites (<3): PDOP =  1.5", "", 0, 1},
        {"VP summary in the DOP cell", 10, 0x20, 0x00, "3-D Fix", "summary", 2, 0},
        {"VP altitude hold clears the DOP cell", 10, 0x10, 0x00, "Altitude Hold (2-D Fix)", "", 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        h.state.identity.rxModel = ModelFromCode(c.model);
        h.dopSummary = "summary";
        // "old" proves the DOP cell is rewritten in every row.
        h.cells[OncoreStatusCell::Dop] = "old";
        CMessage m = Ea();
        m.U8(72, c.b).U8(37, c.dopType);
        d.DecodeOncoreMessage(m.Bytes());
        EXPECT_EQ(h.cells[OncoreStatusCell::Status], c.statusText);
        EXPECT_EQ(h.cells[OncoreStatusCell::Dop], c.dopCell);
        EXPECT_EQ(h.nav.FixType(), c.fixType);
        EXPECT_EQ(h.navigationCalls, std::vector<std::int32_t>{c.navigation});
    }
}

// Only code 8 takes the antenna state from bits 6 and 7 of byte 37 (0x80 gives 2), records one
// receipt time, and turns a zero MSL into 55.91 − 40.0 = 15.91. The others leave the antenna state
// at -1 and MSL at 0.
TEST_F(OncorePositionTest, OnlyLateStampingEightChannelModelsReportAntennaAndReceiptTime) {
    struct Case {
        std::int32_t model;
        bool antenna;
        double mslM;  // reported 0 becomes hae - geoid for these models
    } const cases[] = {{8, true, 55.91 - 40.0}, {10, false, 0.0}, {0, false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        h.state.identity.rxModel = ModelFromCode(c.model);
        h.geoidM = 40.0;
        CMessage m = Ea();
        m.U8(37, 0x80);  // antenna state 2 in bits 6-7
        d.DecodeOncoreMessage(m.Bytes());
        EXPECT_EQ(h.antennaCalls.empty(), !c.antenna);
        EXPECT_EQ(h.state.antennaState, c.antenna ? 2 : -1);
        EXPECT_EQ(h.receiptTimes, c.antenna ? 1 : 0);
        ASSERT_EQ(h.nav.fixes.size(), 1U);
        EXPECT_NEAR(h.nav.fixes[0].mslM, c.mslM, 1e-9);
    }
}

TEST_F(OncorePositionTest, EaTextLineAndTimers) {
    host.textLines = true;
    // A running defaults timer is preset so the test can show that Ea stops it.
    host.timers[OncoreTimer::SilenceDefaults] = 1ms;
    const std::string reply = Decode(Ea().Bytes());
    // The Ea text line uses comma-space separators, unlike the Ha line. It ends with the status
    // byte 0x20.
    EXPECT_EQ(reply,
              "@@Ea,03/10/2024, 12:00:05.000000000, 1.89000000e+08, 2.25000000e+07, 55.91, 0.00, "
              "0.00, 0.0, PDOP, 1.5, 8, 6, 0, 0, 0, 0x00, 0, 0, 0, 0x00, 0, 0, 0, 0x00, 0, 0, 0, "
              "0x00, 0, 0, 0, 0x00, 0, 0, 0, 0x00, 0, 0, 0, 0x00, 0, 0, 0, 0x00, 0x20\n");
    // Ea rearms the auto-restart timer to 60 seconds, as Ha does.
    EXPECT_EQ(host.timers[OncoreTimer::AutoRestart], std::optional{60000ms});
    EXPECT_FALSE(host.TimerRunning(OncoreTimer::SilenceDefaults));
}

TEST_F(OncorePositionTest, BaFillsSixChannelsAndTheDopSummary) {
    host.textLines = true;
    host.dopSummary = "GDOP 2.0";
    // Code 24 keeps PRN 200, above 32.
    host.state.identity.rxModel = ModelFromCode(24);
    CMessage m("Ba", 65);
    // Ba takes its counts at 38 and 39 and its status byte at 64. Its channel records use Ea's
    // 4-byte layout from offset 40.
    m.Time(2024, 3, 10, 12, 0, 5).U8(38, 7).U8(39, 5).U8(64, 0x20);
    m.U8(40, 200).U8(41, 8).U8(42, 44).U8(43, 0x02);
    const std::string reply = Decode(m.Bytes());
    const ChannelTable& ch = host.satellites.channels;
    EXPECT_EQ(ch[0].prn, 200) << "model 24 numbers satellites past 32";
    for (std::size_t i = 6; i < kChannelCount; ++i) {
        EXPECT_EQ(ch[i], kBlankChannel) << "record " << i;
    }
    // The DOP cell takes the host's DOP summary as it stands.
    EXPECT_EQ(host.cells[OncoreStatusCell::Dop], "GDOP 2.0");
    EXPECT_EQ(host.cells[OncoreStatusCell::Status], "3-D Fix");
    // Ba reports no antenna state.
    EXPECT_TRUE(host.antennaCalls.empty());
    // Ba sets its own freshness count, index 2, to 5.
    EXPECT_EQ(host.freshness[2], 5);
    // Latitude and longitude are zero because this Ba sets no position.
    EXPECT_EQ(reply,
              "@@Ba,03/10/2024, 12:00:05.000000000, 0.00000000e+00,0.00000000e+00,0.00,0.00,0.00,"
              "0.0,PDOP,0.0,7,5,0x20,200,8,44,0x02,0,0,0,0x00,0,0,0,0x00,0,0,0,0x00,0,0,0,0x00,0,"
              "0,0,0x00\n");
}

// ---- "@@Hb".

TEST_F(OncorePositionTest, HbStoresTimeAndAntennaOnly) {
    host.textLines = true;
    CMessage m("Hb", 51);
    // Status bytes at 41 and 42 give antenna state 2 from the low byte 0x04. The DOP at 37 is in
    // tenths, so 12 prints as 1.2. The text field starts at 45.
    m.Time(2024, 3, 10, 12, 0, 5).U8(41, 0xE0).U8(42, 0x04).U16(37, 12).Text(45, "ABCDEF");
    const std::string reply = Decode(m.Bytes());
    EXPECT_EQ(host.state.gpsTime, Utc(2024, 3, 10, 12, 0, 5));
    EXPECT_EQ(host.state.antennaState, 2);
    // The antenna state is stored without an antenna call.
    EXPECT_TRUE(host.antennaCalls.empty());
    EXPECT_TRUE(host.nav.fixes.empty());
    // Hb leaves every freshness count at zero and touches no timer.
    EXPECT_EQ(host.freshness, (std::array<std::int32_t, 3>{}));
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(reply,
              "@@Hb,03/10/2024, 12:00:05.000000000, 0.00000000e+00,0.00000000e+00,0.00,0.00,0.00,"
              "0.00,0.0,PDOP,1.2,0,0,0xe004,\"ABCDEF\"\n");
}

// ---- "@@Bb".

CMessage Bb(unsigned count) {
    CMessage m("Bb", 89);
    // Offset 4 holds the record count that the message claims.
    m.U8(4, count);
    return m;
}

CMessage& BbRecord(CMessage& m, std::size_t k, unsigned svid, int doppler, unsigned elevation,
                   unsigned azimuth, unsigned status) {
    // Records are 7 bytes from offset 5: PRN, signed Doppler, elevation, 16-bit azimuth, status.
    // Record 2, for example, starts at 19.
    const std::size_t at = 5 + 7 * k;
    return m.U8(at, svid)
        .I16(at + 1, doppler)
        .U8(at + 3, elevation)
        .U16(at + 4, azimuth)
        .U8(at + 6, status);
}

// A PRN already in a channel keeps its record and C/N0 and gains the angles. New PRNs take the
// first free records, 1 and 2. Record 13 lies past the 12 receiver channels and is marked with
// 256. Status 0 gives trend -1, 1 gives +1 and 2 gives 0.
TEST_F(OncorePositionTest, BbStoresAnglesAndTrendsAndPlacesTheSatellites) {
    host.state.identity.rxChannels = 12;
    host.satellites.channels[0].prn = 7;
    host.satellites.channels[0].cno = 44;
    host.satellites.channels[13].prn = 30;  // past the receiver's channels: freed
    CMessage m = Bb(3);
    BbRecord(m, 0, 7, -250, 41, 60, 0);
    BbRecord(m, 1, 13, 300, 55, 138, 1);
    BbRecord(m, 2, 2, 0, 10, 200, 2);
    const std::string reply = Decode(m.Bytes());
    // The reply lists the count, then the five fields of each record, in message order.
    EXPECT_EQ(reply, "@@Bb 3 7 -250 41 60 0 13 300 55 138 1 2 0 10 200 2 \n");
    const CSatelliteTable& s = host.satellites;
    EXPECT_EQ(s.prnElevation[7], 41);
    EXPECT_EQ(s.prnAzimuth[7], 60);
    EXPECT_EQ(s.prnTrend[7], -1);
    EXPECT_EQ(s.prnTrend[13], 1);
    EXPECT_EQ(s.prnTrend[2], 0);
    EXPECT_EQ(s.channels[0].prn, 7);
    EXPECT_EQ(s.channels[0].cno, 44);
    EXPECT_EQ(s.channels[0].elevation, 41);
    EXPECT_EQ(s.channels[1].prn, 13) << "first free record";
    EXPECT_EQ(s.channels[2].prn, 2);
    EXPECT_EQ(s.channels[13].prn, 256);
    // Each Bb that stores at least one record gives one visible-satellites note.
    EXPECT_EQ(host.visibleNotes, 1);
}

TEST_F(OncorePositionTest, BbForAHostThatReadsNoReplyPlacesTheSatellitesWithoutTheList) {
    // Without reply text, only the count is returned, but the tables are still filled.
    host.replyText = false;
    host.state.identity.rxChannels = 12;
    CMessage m = Bb(2);
    BbRecord(m, 0, 7, -250, 41, 60, 0);
    BbRecord(m, 1, 13, 300, 55, 138, 1);
    EXPECT_EQ(Decode(m.Bytes()), "@@Bb 2 \n");
    EXPECT_EQ(host.satellites.prnElevation[13], 55);
    EXPECT_EQ(host.satellites.channels[0].prn, 7);
    EXPECT_EQ(host.satellites.channels[1].prn, 13);
    EXPECT_EQ(host.visibleNotes, 1);
}

// At most 12 records are read, so a count of 200 stores 12. The reply still echoes the raw count.
TEST_F(OncorePositionTest, BbCountIsLimitedToTheRecordsTheMessageHolds) {
    struct Case {
        const char* name;
        unsigned count;
        std::size_t records;
    } const cases[] = {{"count 0", 0, 0}, {"count 12", 12, 12}, {"count 200", 200, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        CMessage m = Bb(c.count);
        for (std::size_t k = 0; k < 12; ++k) {
            BbRecord(m, k, static_cast<unsigned>(k + 1), 0, 20, 100, 0);
        }
        const std::string reply = d.DecodeOncoreMessage(m.Bytes());
        std::size_t known = 0;
        // An elevation of -1 marks a PRN with no angles. Counting PRNs 1 to 32 with elevation ≥ 0
        // gives the number of records stored.
        for (int prn = 1; prn <= 32; ++prn) {
            known += h.satellites.prnElevation[static_cast<std::size_t>(prn)] >= 0 ? 1U : 0U;
        }
        EXPECT_EQ(known, c.records);
        EXPECT_EQ(h.visibleNotes, c.records > 0 ? 1 : 0);
        EXPECT_TRUE(reply.starts_with("@@Bb " + std::to_string(c.count) + " "));
    }
}

// A channel count of 99, a record count of 255 and PRN 255 must stay within the tables. Elevation
// and azimuth are stored raw, without range checks.
TEST_F(OncorePositionTest, BbWithGarbageNumbersStaysInsideTheTables) {
    host.state.identity.rxChannels = 99;  // garbage channel count
    CMessage m = Bb(255);
    BbRecord(m, 0, 255, 32767, 255, 65535, 255);
    // PRN 0 is skipped, so prnElevation[0] keeps -1.
    BbRecord(m, 1, 0, -32768, 90, 0, 0);  // satellite 0: skipped
    Decode(m.Bytes());
    EXPECT_EQ(host.satellites.prnElevation[255], 255);
    EXPECT_EQ(host.satellites.prnAzimuth[255], 65535);
    EXPECT_EQ(host.satellites.prnElevation[0], -1);
    EXPECT_EQ(host.satellites.channels[0].prn, 255);
}

// ---- DOP extensions and DGPS.

TEST_F(OncorePositionTest, DopExtensionsSetTheFiveDops) {
    CMessage ek("Ek", 68);
    // Five DOPs in tenths at offsets 4 to 12: 36 gives GDOP 3.6.
    ek.U16(4, 36).U16(6, 31).U16(8, 16).U16(10, 27).U16(12, 19);
    EXPECT_EQ(Decode(ek.Bytes()),
              "@@Ek, GDOP = 3.6, PDOP =  3.1, HDOP =  1.6, VDOP =  2.7 TDOP = 1.9 ... \n");
    EXPECT_DOUBLE_EQ(host.nav.Gdop(), 3.6);
    EXPECT_DOUBLE_EQ(host.nav.Pdop(), 3.1);
    EXPECT_DOUBLE_EQ(host.nav.Hdop(), 1.6);
    EXPECT_DOUBLE_EQ(host.nav.Vdop(), 2.7);
    EXPECT_DOUBLE_EQ(host.nav.Tdop(), 1.9);
    // Without a prior Ck, the correction-age cell is never written.
    EXPECT_TRUE(host.cells.find(OncoreStatusCell::DgpsAge) == host.cells.end());

    CMessage bk("Bk", 66);
    // Bk uses the same offsets. Its reply has no comma after the id.
    bk.U16(4, 10).U16(6, 20).U16(8, 30).U16(10, 40).U16(12, 50);
    EXPECT_EQ(Decode(bk.Bytes()),
              "@@Bk GDOP = 1.0, PDOP =  2.0, HDOP =  3.0, VDOP =  4.0 TDOP = 5.0 ... \n");
    EXPECT_DOUBLE_EQ(host.nav.Tdop(), 5.0);
}

TEST_F(OncorePositionTest, CorrectionAgeIsShownWhileDifferentialCorrectionsArrive) {
    // Ck only turns on the receiving flag.
    EXPECT_EQ(Decode(CMessage("Ck", 4).Bytes()), "@@Ck: incoming DGPS\n");
    EXPECT_TRUE(decoder.DgpsReceiving());
    CMessage ek("Ek", 68);
    // The correction age at offset 22 is in tenths: 35 gives 3.5 s.
    ek.U16(22, 35);
    Decode(ek.Bytes());
    EXPECT_EQ(host.cells[OncoreStatusCell::DgpsAge], "Receiving DGPS, Age 3.5 sec");
    EXPECT_TRUE(decoder.DgpsReceiving());
    // An age of 0 still shows the text but turns the receiving flag off.
    ek.U16(22, 0);
    Decode(ek.Bytes());
    EXPECT_EQ(host.cells[OncoreStatusCell::DgpsAge], "Receiving DGPS, Age 0.0 sec");
    EXPECT_FALSE(decoder.DgpsReceiving());
}

TEST_F(OncorePositionTest, RangeDataIsShownOnlyAsATextLine) {
    CMessage eg("Eg", 155);
    EXPECT_EQ(Decode(eg.Bytes()), "@@Eg ...\n");
    host.textLines = true;
    // A 32-bit whole second at 4 and a 24-bit fraction at 8: 0x800000 is half of 2^24, so it
    // prints as 345600.5. Offset 12 prints in hex and the signed value at 25 prints as -1200.
    eg.U32(4, 345600).U24(8, 0x800000).U8(11, 7).U8(12, 0xA8).I32(25, -1200);
    const std::string reply = Decode(eg.Bytes());
    EXPECT_TRUE(reply.starts_with("@@Eg,345600.500000000,7,0xA8,0.000000000,0.0000,0,-1200,"))
        << reply;
    EXPECT_EQ(host.logLines.size(), 1U);
    // Eg produces a log line but never a fix.
    EXPECT_TRUE(host.nav.fixes.empty());
}

// ---- Optional parts of the host.

// A host that gives none of the optional parts (as the engine's view and a
// replay) gets the same time, fixes, clock steps and returned texts as one
// that has a grid, a receiver ID window and data logs; only the parts' own
// calls are missing. The host with parts shows they would have been called.
TEST(OncoreHostPartsTest, AHostWithoutPartsDecodesTheSameButShowsAndLogsNothing) {
    CFakeOncoreHost full;
    CFakeOncoreHost bare;
    COncoreDecoder withParts(full, full.Parts());
    COncoreDecoder withoutParts(bare);
    // Both hosts get the same settings, so any difference comes from the parts alone.
    for (CFakeOncoreHost* h : {&full, &bare}) {
        h->textLines = true;
        h->saveSatsEvents = true;
        h->idWindowOpen = true;
        h->showNextTraim = true;
        h->dopSummary = "DOPs: P=1.5 ";
    }
    CMessage tracked = Ha();
    tracked.U8(56, 8);
    // The last message is an Ha with every field zero, so the bad-date path is compared too.
    const std::string messages[] = {Ha().Bytes(), Ea().Bytes(), tracked.Bytes(),
                                    CMessage("Ha", 151).Bytes()};
    for (const std::string& message : messages) {
        // Replies are compared message by message, not only at the end.
        EXPECT_EQ(withParts.DecodeOncoreMessage(message),
                  withoutParts.DecodeOncoreMessage(message));
    }
    EXPECT_EQ(full.state.gpsTime, bare.state.gpsTime);
    EXPECT_EQ(full.syncTimes, bare.syncTimes);
    EXPECT_EQ(full.nav.fixes.size(), bare.nav.fixes.size());
    // Commands sent to the receiver must also match.
    EXPECT_EQ(full.commands, bare.commands);

    EXPECT_FALSE(full.cells.empty());
    EXPECT_FALSE(full.binaryLog.empty());
    EXPECT_FALSE(full.logLines.empty());
    EXPECT_FALSE(full.configLines.empty());  // changed cells with SaveSatsEvents
    EXPECT_TRUE(bare.cells.empty());
    EXPECT_TRUE(bare.binaryLog.empty());
    EXPECT_TRUE(bare.logLines.empty());
    EXPECT_TRUE(bare.configLines.empty());
    EXPECT_TRUE(bare.idText.empty());
}

}  // namespace
}  // namespace horalux
