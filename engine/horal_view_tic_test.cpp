// The counters as the daemon runs them: a view with the simulated M12+
// receiver and two simulated counters on virtual time (a networked SCPI
// counter and a serial one), through the real engine: the receiver reports
// each edge's sawtooth, the counters measure the same pulses, and the
// processing finds the sign and takes the sawtooth out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/horal_view.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t kStartUtc = 1'893'456'000;  // 2030-01-01 00:00:00 UTC

struct Sample {
    double rawUs = 0.0;
    double correctedUs = 0.0;
    double trueUs = 0.0;  // what a perfect correction leaves
};

double RmsAboutMean(const std::vector<double>& values) {
    double mean = 0.0;
    for (const double v : values) {
        mean += v;
    }
    mean /= static_cast<double>(values.size());
    double sum = 0.0;
    for (const double v : values) {
        sum += (v - mean) * (v - mean);
    }
    return std::sqrt(sum / static_cast<double>(values.size()));
}

class CTicView {
  public:
    CTicView(const char* receiverPort, const char* mode) {
        const bool ok = profile.WriteString("GPS Interface", "Port", receiverPort) &&
                        profile.WriteInt("GPS Interface", "1PPS Interface", 1) &&
                        profile.WriteString("GPS Interface", "HORA Mode", mode) &&
                        profile.WriteInt("GPS Rx Settings", "GPS Mode", 2) &&
                        profile.WriteString("TIC0 Interface", "Port", "SIM") &&
                        profile.WriteString("TIC1 Interface", "Port", "SIM:serial") &&
                        profile.WriteString("TIC2 Interface", "Port", "SIM:hp5370");
        EXPECT_TRUE(ok);
        view.OnCreate();
        view.OnStart();
    }
    ~CTicView() { view.BeginClosing(); }
    CTicView(const CTicView&) = delete;
    CTicView& operator=(const CTicView&) = delete;

    // Runs `count` seconds and keeps each new reading of ports 1 and 2 once
    // both have locked their sawtooth sign.
    void Collect(int count) {
        for (int i = 0; i < count; ++i) {
            loop.AdvanceBy(seconds(1));
            for (int p = 1; p <= 2; ++p) {
                const TicPortView& port = view.Tic().Processor().Port(p);
                if (!port.hasReading || port.readings == lastReadings[p]) {
                    continue;
                }
                lastReadings[p] = port.readings;
                if (!view.Tic().Processor().Port(1).signLocked ||
                    !view.Tic().Processor().Port(2).signLocked) {
                    continue;
                }
                const sim::SimCounterReading* truth =
                    sim::LastCounterReading(*view.Tic().SimulatedCounter(p));
                // Port 2's counter starts on the reference: its reading wraps
                // to minus the offset.
                samples[p].push_back(Sample{port.rawUs, port.correctedUs,
                                            p == 1 ? truth->trueOffsetUs : -truth->trueOffsetUs});
            }
        }
    }

    CMemoryProfile profile;
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CRecordingNotifier notifier;
    CHoralView view{profile, loop, clock, notifier};
    std::map<int, std::uint64_t> lastReadings;
    std::map<int, std::vector<Sample>> samples;
};

// The corrected series scatter at least three times less than the raw ones
// on both ports at once, each port having locked its own sign (the two
// counters see the sawtooth with opposite signs), and the corrected
// readings follow the true offset to within the counters' white noise.
TEST(HoralViewTic, SawtoothCorrectionOnTwoSimulatedCountersAtOnce) {
    const struct {
        const char* port;
        const char* mode;
    } receivers[] = {{"SIM", "Motorola Binary"}, {"SIM:u-blox", "u-blox UBX"}};
    for (const auto& r : receivers) {
        SCOPED_TRACE(r.port);
        CTicView tic(r.port, r.mode);
        tic.Collect(240);
        const CTicProcessor& processor = tic.view.Tic().Processor();
        EXPECT_TRUE(processor.Port(1).signLocked);
        EXPECT_FALSE(processor.Port(1).signSubtract) << "port 1's counter starts on the GPS pulse";
        EXPECT_TRUE(processor.Port(2).signLocked);
        EXPECT_TRUE(processor.Port(2).signSubtract) << "port 2's counter stops on it";
        for (int p = 1; p <= 2; ++p) {
            const std::vector<Sample>& s = tic.samples[p];
            ASSERT_GE(s.size(), 120U) << "port " << p << " locked late or gave few readings";
            std::vector<double> raw;
            std::vector<double> corrected;
            std::vector<double> error;
            for (const Sample& one : s) {
                raw.push_back(one.rawUs > 500000.0 ? one.rawUs - 1000000.0 : one.rawUs);
                corrected.push_back(one.correctedUs);
                error.push_back(one.correctedUs - one.trueUs);
            }
            const double rawRms = RmsAboutMean(raw);
            const double correctedRms = RmsAboutMean(corrected);
            EXPECT_GE(rawRms, 3.0 * correctedRms)
                << "port " << p << ": raw " << rawRms * 1000 << " ns, corrected "
                << correctedRms * 1000 << " ns";
            double worst = 0.0;
            for (const double e : error) {
                worst = std::max(worst, std::fabs(e));
            }
            // White noise 0.5 ns rms and the receiver's whole-ns report.
            EXPECT_LT(worst * 1000.0, 3.5) << "port " << p;
        }
        // An unknown simulated counter name opens nothing and says why.
        EXPECT_FALSE(tic.view.Tic().Running(3));
        bool told = false;
        for (const auto& notice : tic.notifier.Notices()) {
            told = told || notice.text.find("hp5370") != std::string::npos;
        }
        EXPECT_TRUE(told);
    }
}

// The logs, when given, get every time record and the internal averages
// of each port under its own number; the engine keeps the last of each for
// status outputs either way.
TEST(HoralViewTic, RecordsReachTheLogsWhenGiven) {
    class CLogs final : public ITicRecordSink {
      public:
        [[nodiscard]] TicRecordSwitches RecordSwitches() const override {
            TicRecordSwitches s;
            s.timeRecording = true;
            s.averageRecording = true;
            s.averagePeriodS = 10;
            s.fileStyle = 1;
            return s;
        }
        void WriteTimeRecord(int port, std::string_view record) override {
            times[port].emplace_back(record);
        }
        void WriteAverageRecord(int port, std::string_view record) override {
            averages[port].emplace_back(record);
        }
        std::map<int, std::vector<std::string>> times;
        std::map<int, std::vector<std::string>> averages;
    };
    CLogs logs;
    CTicView tic("SIM", "Motorola Binary");
    tic.view.Tic().SetLogs(&logs);
    tic.Collect(60);
    for (int p = 1; p <= 2; ++p) {
        ASSERT_GE(logs.times[p].size(), 40U) << "port " << p;
        EXPECT_EQ(logs.times[p].back(), tic.view.Tic().LastRecords().LastTime(p));
        // Stamp, reading, sawtooth, accuracy, offset, corrected, clock
        // error, GPS-UTC, reserved.
        EXPECT_EQ(std::count(logs.times[p].back().begin(), logs.times[p].back().end(), ','), 8)
            << logs.times[p].back();
        ASSERT_GE(logs.averages[p].size(), 3U) << "port " << p;
        EXPECT_EQ(logs.averages[p].back(), tic.view.Tic().LastRecords().LastAverage(p));
    }
    EXPECT_TRUE(logs.times[3].empty());
}

// Once a minute, at second 0, the --json record carries each running port's
// stability of its corrected series, and no other second does: n is the
// series' length, tau doubles from 1 s, the terms are those of the series'
// unbroken runs, and for the counters' white phase noise every deviation is
// finite and positive and the Allan deviation falls from 1 s to 8 s.
TEST(HoralViewTic, StabilityOfEachPortOnceAMinute) {
    struct Seen {
        SecondRecord record;
        std::map<int, std::vector<std::int64_t>> runs;  // lengths of each port's unbroken runs
    };
    std::vector<Seen> seen;
    CTicView tic("SIM", "Motorola Binary");
    tic.view.SetSecondRecordSink([&](const SecondRecord& record) {
        Seen one{record, {}};
        for (int p = 1; p <= 2; ++p) {
            std::int64_t previous = -1;
            for (const TicSample& sample : tic.view.Tic().Processor().Series(p)) {
                if (previous >= 0 && sample.gpsTime == previous + 1) {
                    ++one.runs[p].back();
                } else {
                    one.runs[p].push_back(1);
                }
                previous = sample.gpsTime;
            }
        }
        seen.push_back(std::move(one));
    });
    tic.Collect(190);
    ASSERT_GE(seen.size(), 150U);
    int minutes = 0;
    for (const Seen& one : seen) {
        const SecondRecord& r = one.record;
        if (r.utcSeconds % 60 != 0) {
            EXPECT_TRUE(r.ticStability.empty()) << r.utcSeconds;
            continue;
        }
        ++minutes;
        ASSERT_EQ(r.ticStability.size(), 2U) << "both running ports, at " << r.utcSeconds;
        for (const RecordTicStability& port : r.ticStability) {
            SCOPED_TRACE(::testing::Message() << "port " << port.port << " at " << r.utcSeconds);
            const std::vector<std::int64_t>& runs = one.runs.at(port.port);
            std::int64_t n = 0;
            for (const std::int64_t run : runs) {
                n += run;
            }
            EXPECT_EQ(port.n, n);
            ASSERT_GE(port.points.size(), 4U);
            std::int64_t m = 1;
            for (const StabilityPoint& point : port.points) {
                EXPECT_EQ(point.m, m);
                EXPECT_DOUBLE_EQ(point.tau, static_cast<double>(m));
                std::int64_t adevTerms = 0;
                std::int64_t mdevTerms = 0;
                for (const std::int64_t run : runs) {
                    adevTerms += std::max<std::int64_t>(0, run - 2 * m);
                    mdevTerms += std::max<std::int64_t>(0, run - 3 * m + 1);
                }
                EXPECT_EQ(point.adevTerms, adevTerms) << "tau " << m;
                EXPECT_EQ(point.mdevTerms, mdevTerms) << "tau " << m;
                for (const double d : {point.adev, point.mdev, point.tdev}) {
                    EXPECT_TRUE(std::isfinite(d) && d > 0.0) << "tau " << m << ": " << d;
                }
                m *= 2;
            }
            // White phase noise of about a nanosecond: the Allan deviation
            // at 1 s is of the order of 1e-9 and falls with tau.
            EXPECT_GT(port.points[0].adev, 1e-11);
            EXPECT_LT(port.points[0].adev, 1e-7);
            for (std::size_t i = 1; i < 4; ++i) {
                EXPECT_LT(port.points[i].adev, port.points[i - 1].adev) << "tau " << (1 << i);
            }
        }
        const std::string text = FormatSecondRecord(r);
        EXPECT_NE(text.find(R"("ticStability":[{"port":1,"n":)"), std::string::npos) << text;
    }
    EXPECT_GE(minutes, 2);
}

}  // namespace
}  // namespace horalux
