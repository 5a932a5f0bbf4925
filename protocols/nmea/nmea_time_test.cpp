/*
 * Checks how RMC and ZDA name the current second and hand it to the clock, and checks the fix-time
 * parser that a replay groups sentences by. The tests read several things through a CFakeNmeaHost:
 * gpsTime, which is set to the second after the one in the sentence; syncedTimes and displaySteps,
 * which record the decoder's own clock steps; and the flags shared with the 1PPS handler. PpsEdge
 * sets those flags as an edge would, and after it ZDA only stores the time. Without an edge, the
 * decoder runs the once-per-second step itself. Within one second, a valid ZDA keeps RMC from
 * changing the time.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/gps_time.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/nmea/nmea_fake_host.h"

namespace horalux {
namespace {

// Whole UTC seconds of a calendar time. value() throws if the fields name no valid time, so a
// wrong expected value fails the test loudly.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    return CGpsTime::TimeFromFields(year, month, day, hour, minute, second).value();
}

class NmeaTimeTest : public ::testing::Test {
  protected:
    bool Decode(std::string_view sentence) {
        return decoder.DecodeNmeaSentence(FramedSentence(sentence));
    }
    // What the 1PPS handler does at an edge: the once-per-second steps ran,
    // so every decoder flag is set and the ZDA of the new second is awaited.
    void PpsEdge() {
        host.state.ppsHandled = true;
        host.state.ppsHandledZda = true;
        host.state.ppsHandledRmc = true;
        host.state.zdaThisSecond = false;
        host.state.decoderClockStep = false;
    }
    CFakeNmeaHost host;
    CNmeaDecoder decoder{host, host.NmeaParts()};
};

// With no edge, the decoder steps the clock once to the sentence's own second, 12:00:00, and shows
// it, then names 12:00:01. The fraction .25 is kept in rxSecondsWithFraction.
TEST_F(NmeaTimeTest, ZdaWithoutAnEdgeRunsTheClockStepAndNamesTheNextSecond) {
    EXPECT_TRUE(Decode("$GPZDA,120000.25,01,01,2020,00,00"));
    EXPECT_EQ(host.syncedTimes, (std::vector<std::int64_t>{Utc(2020, 1, 1, 12, 0, 0)}));
    EXPECT_EQ(host.displaySteps, 1);
    EXPECT_TRUE(host.state.decoderClockStep);
    EXPECT_EQ(host.state.gpsTime, Utc(2020, 1, 1, 12, 0, 1));
    EXPECT_TRUE(host.state.zdaThisSecond);
    EXPECT_FALSE(host.state.ppsHandledZda);
    EXPECT_FLOAT_EQ(host.state.rxSecondsWithFraction, 0.25F);
}

// After an edge, ZDA clears ppsHandled and ppsHandledZda and only stores the next second; nothing
// is synced or shown.
TEST_F(NmeaTimeTest, ZdaAfterAnEdgeOnlyStoresTheTime) {
    PpsEdge();
    EXPECT_TRUE(Decode("$GPZDA,120000.00,01,01,2020,00,00"));
    EXPECT_TRUE(host.syncedTimes.empty());
    EXPECT_EQ(host.displaySteps, 0);
    EXPECT_FALSE(host.state.decoderClockStep);
    EXPECT_FALSE(host.state.ppsHandled);
    EXPECT_FALSE(host.state.ppsHandledZda);
    EXPECT_TRUE(host.state.ppsHandledRmc) << "RMC's flag is its own";
    EXPECT_EQ(host.state.gpsTime, Utc(2020, 1, 1, 12, 0, 1));
}

// ZDA already named the second, so RMC's 12:00:05 is not used and gpsTime stays 12:00:01. RMC's
// speed 5.5 and course 90.5 still reach the nav, and its cleared ppsHandledRmc is left alone.
TEST_F(NmeaTimeTest, RmcAfterZdaInTheSameSecondLeavesTheTimeButSetsSpeedAndHeading) {
    PpsEdge();
    EXPECT_TRUE(Decode("$GPZDA,120000.00,01,01,2020,00,00"));
    host.state.ppsHandledRmc = false;
    EXPECT_TRUE(Decode("$GPRMC,120005,A,4807.038,N,01131.000,E,5.5,90.5,010120,,"));
    EXPECT_EQ(host.state.gpsTime, Utc(2020, 1, 1, 12, 0, 1));
    EXPECT_TRUE(host.syncedTimes.empty());
    EXPECT_FALSE(host.state.ppsHandledRmc) << "flags untouched";
    EXPECT_DOUBLE_EQ(host.nav.SpeedKnots(), 5.5);
    EXPECT_DOUBLE_EQ(host.nav.Heading(), 90.5);
}

// RMC alone syncs 11:32:58 on 18 October 2022 (date field 181022) and names 11:32:59. It does not
// set zdaThisSecond.
TEST_F(NmeaTimeTest, RmcAloneNamesTheSecond) {
    EXPECT_TRUE(Decode("$GPRMC,113258,A,3238.9148,N,10822.4466,W,005.3,247.1,181022,009.3,E"));
    EXPECT_EQ(host.syncedTimes, (std::vector<std::int64_t>{Utc(2022, 10, 18, 11, 32, 58)}));
    EXPECT_EQ(host.state.gpsTime, Utc(2022, 10, 18, 11, 32, 59));
    EXPECT_FALSE(host.state.zdaThisSecond);
}

// Status V stops decoding before speed and course, so both keep -1 and gpsTime stays 0.
TEST_F(NmeaTimeTest, RmcWithStatusVChangesNothing) {
    EXPECT_TRUE(Decode("$GPRMC,113258,V,3238.9148,N,10822.4466,W,005.3,247.1,181022,009.3,E"));
    EXPECT_EQ(host.state.gpsTime, 0);
    EXPECT_EQ(host.nav.SpeedKnots(), -1.0);
    EXPECT_EQ(host.nav.Heading(), -1.0);
    EXPECT_TRUE(host.syncedTimes.empty());
}

TEST_F(NmeaTimeTest, RmcDates) {
    struct Case {
        std::string_view sentence;
        std::optional<std::int64_t> named;
    };
    // Two-digit years 80..99 are 19xx and 00..79 are 20xx, an empty date reads as 010100, and
    // 235959.6 rounds into 2025-01-01. Day 0, month 13, 30 February, hour 24, latitude 91° and
    // speed "x" each leave gpsTime at 0, though the sentence is still recognised.
    const Case cases[] = {
        {"$GPRMC,000000,A,0000.0,N,00000.0,E,0,0,311299,,", Utc(1999, 12, 31, 0, 0, 0)},
        {"$GPRMC,000000,A,0000.0,N,00000.0,E,0,0,010100,,", Utc(2000, 1, 1, 0, 0, 0)},
        {"$GPRMC,000000,A,0000.0,N,00000.0,E,0,0,010179,,", Utc(2079, 1, 1, 0, 0, 0)},
        {"$GPRMC,000000,A,0000.0,N,00000.0,E,0,0,010180,,", Utc(1980, 1, 1, 0, 0, 0)},
        {"$GPRMC,000000,A,0000.0,N,00000.0,E,0,0,,,", Utc(2000, 1, 1, 0, 0, 0)},
        {"$GPRMC,235959.6,A,0000.0,N,00000.0,E,0,0,311224,,", Utc(2025, 1, 1, 0, 0, 0)},
        {"$GPRMC,000000,A,0000.0,N,00000.0,E,0,0,001224,,", std::nullopt},
        {"$GPRMC,000000,A,0000.0,N,00000.0,E,0,0,301324,,", std::nullopt},
        {"$GPRMC,000000,A,0000.0,N,00000.0,E,0,0,300224,,", std::nullopt},
        {"$GPRMC,240000,A,0000.0,N,00000.0,E,0,0,010124,,", std::nullopt},
        {"$GPRMC,000000,A,9100.0,N,00000.0,E,0,0,010124,,", std::nullopt},
        {"$GPRMC,000000,A,0000.0,N,00000.0,E,x,0,010124,,", std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh host and decoder per case keep repeat detection and earlier state from reaching
        // the next case.
        CFakeNmeaHost caseHost;
        CNmeaDecoder caseDecoder(caseHost, caseHost.NmeaParts());
        EXPECT_TRUE(caseDecoder.DecodeNmeaSentence(FramedSentence(c.sentence))) << c.sentence;
        EXPECT_EQ(caseHost.state.gpsTime, c.named ? *c.named + 1 : 0) << c.sentence;
    }
}

// Any ZDA field out of range, the local zone included, makes the sentence unrecognised (false) and
// leaves gpsTime at 1000.
TEST_F(NmeaTimeTest, InvalidZdaIsNotRecognisedAndLeavesTheTime) {
    host.state.gpsTime = 1000;
    for (const std::string_view sentence :
         {"$GPZDA,120000.00,01,13,2020,00,00", "$GPZDA,240000.00,01,01,2020,00,00",
          "$GPZDA,126000.00,01,01,2020,00,00", "$GPZDA,120000.00,00,01,2020,00,00",
          "$GPZDA,120000.00,32,01,2020,00,00", "$GPZDA,120000.00,01,01,2020,14,00",
          "$GPZDA,120000.00,01,01,2020,00,60", "$GPZDA,120000.00,01,01,2020,x,00", "$GPZDA,,,,,,",
          "$GPZDA", "$GPZDA,1200"}) {
        EXPECT_FALSE(decoder.DecodeNmeaSentence(sentence)) << sentence;
        EXPECT_EQ(host.state.gpsTime, 1000) << sentence;
    }
    EXPECT_TRUE(host.syncedTimes.empty());
}

// Year 0 and 30 February pass the field checks, so both sentences are recognised, but neither
// names a day. gpsTime keeps 1000, nothing syncs, and zdaThisSecond stays false, so a later RMC
// may still name the second.
TEST_F(NmeaTimeTest, AZdaDateThatIsNoDayNeitherSetsNorAdvancesTheTime) {
    host.state.gpsTime = 1000;
    EXPECT_TRUE(Decode("$GPZDA,120000.00,01,01,0000,00,00")) << "a receiver without a date yet";
    EXPECT_TRUE(Decode("$GPZDA,120001.00,30,02,2024,00,00"));
    EXPECT_EQ(host.state.gpsTime, 1000);
    EXPECT_TRUE(host.syncedTimes.empty());
    EXPECT_FALSE(host.state.zdaThisSecond);
}

// The zone -09:30 is only range-checked, so 08:50:01 UTC gives gpsTime 08:50:02.
TEST_F(NmeaTimeTest, ZdaOfOtherTalkersAndLocalZonesCount) {
    EXPECT_TRUE(Decode("$GNZDA,085001.00,19,07,2017,-09,30"));
    EXPECT_EQ(host.state.gpsTime, Utc(2017, 7, 19, 8, 50, 2)) << "the zone does not change UTC";
}

// With localTime set, the bias is added: 13:00 local + (-60) min = 12:00 UTC, named as 12:00:01.
TEST_F(NmeaTimeTest, ReceiverLocalTimeIsMadeUtc) {
    host.localTime = true;
    host.state.utcBiasMinutes = -60;  // UTC+1: UTC minus local is -60 minutes
    EXPECT_TRUE(Decode("$GPZDA,130000.00,01,01,2020,00,00"));
    EXPECT_EQ(host.state.gpsTime, Utc(2020, 1, 1, 12, 0, 1));
}

TEST_F(NmeaTimeTest, DatesBeforeTheEarliestPlausibleTimeMoveByWholeWeekCycles) {
    // 1024 weeks, 619315200 s, the GPS week-number cycle.
    constexpr std::int64_t kCycle = 1024LL * 7 * 86400;
    host.earliestPlausibleTime = Utc(2019, 6, 1, 0, 0, 0);
    // 1999-11-14 lies before the 2019-06-01 bound, so one cycle is added, which lands it after the
    // bound.
    EXPECT_TRUE(Decode("$GPZDA,120000.00,14,11,1999,00,00"));
    EXPECT_EQ(host.state.gpsTime, Utc(1999, 11, 14, 12, 0, 1) + kCycle);
    // CorrectWeekRollover(time, earliest) returns a time at or after the bound as it is. 99
    // against 100 + kCycle needs two cycles, since one gives 99 + kCycle, still a second short.
    EXPECT_EQ(CorrectWeekRollover(5, 0), 5);
    EXPECT_EQ(CorrectWeekRollover(100, 100 + 2 * kCycle), 100 + 2 * kCycle);
    EXPECT_EQ(CorrectWeekRollover(99, 100 + kCycle), 99 + 2 * kCycle);
}

// With an edge before each second, that second's ZDA and RMC name the next second, and the decoder
// never steps the clock itself.
TEST_F(NmeaTimeTest, EverySecondWithEdgesNamesTheNextSecondWithoutDecoderClockSteps) {
    for (int s = 0; s < 5; ++s) {
        PpsEdge();
        const std::string second = std::to_string(10 + s);
        EXPECT_TRUE(Decode("$GPZDA,1200" + second + ".00,01,01,2020,00,00"));
        EXPECT_TRUE(Decode("$GPRMC,1200" + second + ",A,4807.038,N,01131.000,E,0.0,0.0,010120,,"));
        EXPECT_EQ(host.state.gpsTime, Utc(2020, 1, 1, 12, 0, 11 + s));
    }
    EXPECT_TRUE(host.syncedTimes.empty());
    EXPECT_EQ(host.displaySteps, 0);
}

// Without edges, each RMC syncs its own second once: 12:00:10, then :11, then :12.
TEST_F(NmeaTimeTest, EverySecondWithoutEdgesStepsTheClockOncePerSecond) {
    for (int s = 0; s < 3; ++s) {
        host.state.zdaThisSecond = false;  // no edge: nothing clears it but a new second's ZDA
        const std::string second = std::to_string(10 + s);
        EXPECT_TRUE(Decode("$GPRMC,1200" + second + ",A,4807.038,N,01131.000,E,0.0,0.0,010120,,"));
    }
    EXPECT_EQ(host.syncedTimes,
              (std::vector<std::int64_t>{Utc(2020, 1, 1, 12, 0, 10), Utc(2020, 1, 1, 12, 0, 11),
                                         Utc(2020, 1, 1, 12, 0, 12)}));
}

// The identical second ZDA is recognised but skipped, so there is only one sync.
TEST_F(NmeaTimeTest, RepeatedZdaIsRecognisedAndIgnored) {
    EXPECT_TRUE(Decode("$GPZDA,120000.00,01,01,2020,00,00"));
    EXPECT_TRUE(Decode("$GPZDA,120000.00,01,01,2020,00,00"));
    EXPECT_EQ(host.state.gpsTime, Utc(2020, 1, 1, 12, 0, 1));
    EXPECT_EQ(host.syncedTimes.size(), 1U);
}

}  // namespace
}  // namespace horalux

namespace horalux {
namespace {

// The time of day a replay groups sentences by is the one the decoder reads.
TEST(NmeaFixTimeOfDay, IsTheTimeFieldOfTheSentencesThatCarryTheFixTime) {
    constexpr std::int64_t kUs = 1000000;
    struct Case {
        const char* sentence;
        std::optional<std::int64_t> us;
    };
    // Only GGA, RMC, ZDA and GNS give a time, as microseconds since midnight; for example,
    // 23:59:59.25 gives 86399 × 10^6 + 250000. GLL and GSA give nullopt, as do an empty,
    // out-of-range or non-numeric time field, a missing "$" and a bare head.
    const Case cases[] = {
        {"$GPGGA,123519,4807.038,N", (12 * 3600 + 35 * 60 + 19) * kUs},
        {"$GNRMC,235959.25,A", (23 * 3600 + 59 * 60 + 59) * kUs + 250000},
        {"$GPZDA,000000.001,01,01,2020", 1000},
        {"$GNGNS,101010.5,", (10 * 3600 + 10 * 60 + 10) * kUs + 500000},
        {"$GPGLL,4916.45,N,12311.12,W,225444,A", std::nullopt},
        {"$GPGSA,A,3,04,05", std::nullopt},
        {"$GPGGA,,4807.038,N", std::nullopt},
        {"$GPGGA,246000,4807.038,N", std::nullopt},
        {"$GPGGA,126000,4807.038,N", std::nullopt},
        {"$GPGGA,1235x9", std::nullopt},
        {"$GPGGA", std::nullopt},
        {"GPGGA,123519,", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NmeaFixTimeOfDayUs(c.sentence), c.us) << c.sentence;
    }
}

}  // namespace
}  // namespace horalux
