#include "tic/tic_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace horalux {
namespace {

// Keeps what processing wrote, with the switches a test sets.
class CRecordingSink final : public ITicRecordSink {
  public:
    [[nodiscard]] TicRecordSwitches RecordSwitches() const override { return switches; }
    void WriteTimeRecord(int port, std::string_view record) override {
        times.push_back(std::to_string(port) + "|" + std::string(record));
    }
    void WriteAverageRecord(int port, std::string_view record) override {
        averages.push_back(std::to_string(port) + "|" + std::string(record));
    }
    TicRecordSwitches switches{.timeRecording = true,
                               .averageRecording = true,
                               .recordIntervalS = 1,
                               .averagePeriodS = 1000,
                               .fileStyle = 0,
                               .stampStyle = 0};
    std::vector<std::string> times;
    std::vector<std::string> averages;
};

// The fields of a space-style record.
std::vector<std::string> Fields(const std::string& record) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= record.size()) {
        const std::size_t space = record.find(' ', start);
        out.push_back(record.substr(start, space - start));
        if (space == std::string::npos) {
            break;
        }
        start = space + 1;
    }
    return out;
}

class TicProcessorTest : public ::testing::Test {
  protected:
    // The context of second t with a fresh sawtooth (a new serial each call).
    TicItemContext Fresh(std::int64_t t, double qErrNs) {
        TicItemContext c;
        c.gpsTime = t;
        c.qErrNs = qErrNs;
        c.qErrValid = true;
        c.qErrSerial = ++serial;
        return c;
    }
    CRecordingSink sink;
    CTicProcessor tic{sink};
    std::uint64_t serial = 0;
};

TEST_F(TicProcessorTest, ItemsBecomeTimeRecordsOrAreIgnored) {
    const struct {
        const char* item;
        const char* record;  // "" for no record
    } cases[] = {
        {"2 1.23456789012345e-07", "2|0 0.123457 0.000 0 0.000 0.123457 0.000 0 0.00"},
        {"1 123.4 ns\r\n", "1|0 0.1234 0.000 0 0.000 0.123400 0.000 0 0.00"},
        {"1 1.234,5 us", "1|0 1234.5 0.000 0 0.000 1234.500000 0.000 0 0.00"},
        {"1 1,234.5 us", "1|0 1234.5 0.000 0 0.000 1234.500000 0.000 0 0.00"},
        {"1 -5E-07", "1|0 _ -5E-07"},
        {"1 9.91000000000000e+37", "1|0 _ 9.91000000000000e+37"},
        {"0 12.5 us", ""},
        {"9 12.5 us", ""},
        {"x 12.5 us", ""},
        {"; ERROR: while opening TIC port", ""},
    };
    for (const auto& c : cases) {
        sink.times.clear();
        tic.ProcessTicItem(c.item, TicItemContext{});
        if (c.record[0] == '\0') {
            EXPECT_TRUE(sink.times.empty()) << c.item;
        } else {
            ASSERT_EQ(sink.times.size(), 1U) << c.item;
            EXPECT_EQ(sink.times[0], c.record) << c.item;
        }
    }
    EXPECT_EQ(tic.Port(1).nonReadings, 2U);
}

TEST_F(TicProcessorTest, WrapsIntoHalfASecondByRemainder) {
    const struct {
        double reading;
        double wrapped;
    } cases[] = {
        {999990.0, -10.0},  {-999990.0, 10.0},      {500001.0, -499999.0}, {1000000.0, 0.0},
        {2000000.25, 0.25}, {-1700000.0, 300000.0}, {9.0e11 + 12.5, 12.5},  // huge but below the
                                                                            // limit: one remainder,
                                                                            // no loop
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(tic.CorrectReading(c.reading, 1, TicItemContext{}), c.wrapped, 1e-6)
            << c.reading;
    }
}

TEST_F(TicProcessorTest, AutoCorrectSubtractsTheExpectedOffsetOfSmallerMagnitude) {
    TicItemContext c;
    c.ticAutoCorrect = true;
    c.expectedFirstUs = -0.5;
    c.expectedSecondUs = 999999.5;
    EXPECT_NEAR(tic.CorrectReading(12.0, 1, c), 12.5, 1e-9);
    c.expectedFirstUs = -900000.0;
    c.expectedSecondUs = 100000.0;
    EXPECT_NEAR(tic.CorrectReading(100012.0, 1, c), 12.0, 1e-9);
}

// A steady sawtooth that the counter sees with the opposite sign: reading =
// offset + q, so subtracting it removes it.
TEST_F(TicProcessorTest, AutomaticModeLocksTheSignThenCorrects) {
    const double offsetUs = 12.0;
    int lockedAt = -1;
    for (int i = 0; i < 40; ++i) {
        const double q = (i % 3 == 0 ? 15.0 : (i % 3 == 1 ? -7.0 : 3.0));  // ns
        tic.ProcessTicItem("1 " + FormatC("%.3f", offsetUs + q * 0.001) + " us", Fresh(100 + i, q));
        const TicPortView& port = tic.Port(1);
        if (lockedAt < 0 && port.signLocked) {
            lockedAt = i;
        }
        if (lockedAt >= 0) {
            EXPECT_TRUE(port.signLocked) << "reading " << i;
            EXPECT_TRUE(port.signSubtract) << "reading " << i;
            EXPECT_NEAR(port.correctedUs, offsetUs, 1e-9) << "reading " << i;
        } else {
            EXPECT_NEAR(port.correctedUs, port.rawUs, 1e-12) << "uncorrected before the lock";
        }
    }
    // The decisions agree once the ring of five holds real readings; ten
    // agreeing ones lock.
    EXPECT_GE(lockedAt, 9);
    EXPECT_LE(lockedAt, 14);
    // The stability series holds the corrected readings from the lock on.
    EXPECT_EQ(tic.Series(1).size(), static_cast<std::size_t>(40 - lockedAt));
    for (const TicSample& sample : tic.Series(1)) {
        EXPECT_GE(sample.gpsTime, 100 + lockedAt);
        EXPECT_NEAR(sample.correctedUs, offsetUs, 1e-9) << sample.gpsTime;
    }
}

TEST_F(TicProcessorTest, FixedSignsAndOffFollowTheMode) {
    const struct {
        SawtoothMode mode;
        double corrected;
    } cases[] = {
        {SawtoothMode::Add, 12.010},
        {SawtoothMode::Subtract, 11.990},
        {SawtoothMode::Off, 12.0},
    };
    for (const auto& c : cases) {
        CTicProcessor fresh(sink);
        TicItemContext context = Fresh(10, 10.0);
        context.sawtoothMode = c.mode;
        EXPECT_NEAR(fresh.CorrectReading(12.0, 1, context), c.corrected, 1e-9);
    }
}

// Each port takes a sawtooth value once: a second reading with the same
// value, or one while the decoders marked it invalid, restarts detection
// and is not corrected by the stale value.
TEST_F(TicProcessorTest, SawtoothIsFreshPerPortAndUsedOnce) {
    TicItemContext c = Fresh(10, 10.0);
    c.sawtoothMode = SawtoothMode::Add;
    EXPECT_NEAR(tic.CorrectReading(12.0, 1, c), 12.010, 1e-9);
    EXPECT_NEAR(tic.CorrectReading(12.0, 2, c), 12.010, 1e-9);  // port 2: fresh for it
    EXPECT_NEAR(tic.CorrectReading(12.0, 1, c), 12.0, 1e-9);    // port 1 used it already
    c = Fresh(11, 10.0);
    c.sawtoothMode = SawtoothMode::Add;
    c.qErrValid = false;
    EXPECT_NEAR(tic.CorrectReading(12.0, 1, c), 12.0, 1e-9);

    // In automatic mode a stale value restarts detection: the lock is lost.
    CTicProcessor automatic(sink);
    for (int i = 0; i < 30; ++i) {
        const double q = (i % 2 == 0 ? 9.0 : -6.0);
        (void)automatic.CorrectReading(5.0 + q * 0.001, 1, Fresh(i, q));
    }
    automatic.ProcessTicItem("1 5.009 us", Fresh(40, 9.0));
    ASSERT_TRUE(automatic.Port(1).signLocked);
    TicItemContext stale = Fresh(41, 9.0);
    --serial;
    stale.qErrSerial = serial;  // the serial port 1 already used
    automatic.ProcessTicItem("1 5.009 us", stale);
    EXPECT_FALSE(automatic.Port(1).signLocked);
}

TEST_F(TicProcessorTest, MissedEdgesMarkSilentAndRestartDetection) {
    TicItemContext c = Fresh(1, 4.0);
    c.sawtoothMode = SawtoothMode::Add;
    tic.ProcessTicItem("3 1.0 us", c);
    tic.CountTicEdges();
    tic.CountTicEdges();
    EXPECT_FALSE(tic.Silent(3));
    tic.CountTicEdges();
    EXPECT_TRUE(tic.Silent(3));
    EXPECT_EQ(tic.MissedEdges(3), 3);
    tic.CountTicEdges();  // a silent port counts no more
    EXPECT_EQ(tic.MissedEdges(3), 3);
    tic.ProcessTicItem("3 1.0 us", Fresh(5, 4.0));
    EXPECT_FALSE(tic.Silent(3));
    EXPECT_EQ(tic.MissedEdges(3), 0);
}

TEST_F(TicProcessorTest, InternalAveragingEmitsAtMultiplesOfThePeriod) {
    sink.switches.averagePeriodS = 10;
    std::vector<std::string> records;
    for (std::int64_t t = 3; t <= 25; ++t) {
        tic.ProcessTicItem("1 " + std::to_string(t) + ".0 us", TicItemContext{.gpsTime = t});
    }
    ASSERT_EQ(sink.averages.size(), 2U);
    // Seconds 3..10, then 11..20: count, deviation, mean, maximum, minimum.
    EXPECT_EQ(sink.averages[0], "1|0 8 2.291287847478 6.5 10 3");
    EXPECT_EQ(sink.averages[1], "1|0 10 2.872281323269 15.5 20 11");
}

// A shorter period (the log set opened with its own) drops the readings
// taken for the longer one: the first record holds only readings of the new
// period, never more than it.
TEST_F(TicProcessorTest, ANewAveragingPeriodStartsANewAverage) {
    for (std::int64_t t = 1; t <= 30; ++t) {
        tic.ProcessTicItem("1 100.0 us", TicItemContext{.gpsTime = t});
    }
    EXPECT_TRUE(sink.averages.empty());
    sink.switches.averagePeriodS = 10;
    for (std::int64_t t = 31; t <= 40; ++t) {
        tic.ProcessTicItem("1 " + std::to_string(t) + ".0 us", TicItemContext{.gpsTime = t});
    }
    ASSERT_EQ(sink.averages.size(), 1U);
    EXPECT_EQ(sink.averages[0], "1|0 10 2.872281323269 35.5 40 31");
}

TEST_F(TicProcessorTest, AveragingKeepsDigitsOnALargeOffsetAndSkipsNoReadings) {
    sink.switches.averagePeriodS = 5;
    const char* items[] = {"1 400000.001 us", "1 9.9E+37", "1 399999.999 us", "1 400000.001 us",
                           "1 399999.999 us"};
    std::int64_t t = 1;
    for (const char* item : items) {
        tic.ProcessTicItem(item, TicItemContext{.gpsTime = t++});
    }
    ASSERT_EQ(sink.averages.size(), 1U);
    const std::vector<std::string> f = Fields(sink.averages[0]);
    ASSERT_EQ(f.size(), 6U);
    EXPECT_EQ(f[1], "4");
    EXPECT_NEAR(std::stod(f[2]), 0.001, 1e-9);
    EXPECT_NEAR(std::stod(f[3]), 400000.0, 1e-6);
}

TEST_F(TicProcessorTest, CounterStatisticsLinesMakeTheAverageRecord) {
    sink.switches.averagePeriodS = 0;
    const char* lines[] = {"4 N: 100", "4 MEAN: 1.5E-06", "4 SDEV: 2,5 ns", "4 MAX: 2 us",
                           "4 MIN: 1 us"};
    for (const char* line : lines) {
        tic.ProcessTicItem(line, TicItemContext{});
    }
    ASSERT_EQ(sink.averages.size(), 1U);
    EXPECT_EQ(sink.averages[0], "4|0 100 1.500000 0.0025 2 1");
    // With internal averaging the statistics lines are ignored.
    sink.switches.averagePeriodS = 10;
    tic.ProcessTicItem("4 N: 5", TicItemContext{});
    tic.ProcessTicItem("4 MIN: 1 us", TicItemContext{});
    EXPECT_EQ(sink.averages.size(), 1U);
}

TEST_F(TicProcessorTest, RecordIntervalStylesAndSubscriptions) {
    sink.switches.recordIntervalS = 5;
    sink.switches.fileStyle = 1;
    std::vector<std::string> published;
    tic.SetSubscriberOutput([&published](std::string_view l) { published.emplace_back(l); });
    tic.SetTimeSubscription(1, 1);
    for (std::int64_t t = 9; t <= 15; ++t) {
        tic.ProcessTicItem("1 1.5 us", TicItemContext{.gpsTime = t});
    }
    ASSERT_EQ(sink.times.size(), 2U);  // seconds 10 and 15
    EXPECT_EQ(sink.times[0], "1|0,1.5,0.000,0,0.000,1.500000,0.000,0,0.00");
    ASSERT_EQ(published.size(), 1U);  // one record asked for
    EXPECT_EQ(published[0], "$PQVXL,TICDATA,TIME,0,1.5,0.000,0,0.000,1.500000,0.000,0,0.00");
    EXPECT_EQ(tic.Port(1).timeSubscription, 0);
    EXPECT_EQ(tic.Port(1).lastTimeText, "0,1.5,0.000,0,0.000,1.500000,0.000,0,0.00");
    EXPECT_EQ(tic.Series(1).size(), 7U);
}

}  // namespace
}  // namespace horalux
