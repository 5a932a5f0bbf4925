// The TIC data logs as the engine runs them, with an in-process simulated
// Motorola receiver on virtual time across midnight of New Year's Eve: the
// set restarted at start, the records of each second in the files of their
// own day, the set of the new year started at the day change with the
// receiver's identification asked for and recorded, the set closed at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "engine/horal_view.h"
#include "logs/tic_log_records.h"
#include "logs/tic_log_test_support.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"

namespace horalux {
namespace {

using std::chrono::seconds;

constexpr std::int64_t kNewYear2031 = 1'924'992'000;  // 2031-01-01 00:00:00 UTC
constexpr std::int64_t kStartUtc = kNewYear2031 - 90;

class ViewTicLogs : public ::testing::Test {
  protected:
    ViewTicLogs() {
        const bool ok = profile.WriteString("GPS Interface", "Port", "SIM") &&
                        profile.WriteInt("GPS Interface", "1PPS Interface", 1) &&
                        profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary") &&
                        profile.WriteInt("GPS Rx Settings", "GPS Mode", 2) &&
                        profile.WriteString("HoraView", "TIC Log File Prefix", "STA1") &&
                        profile.WriteInt("HoraView", "TIC Log File Style", 1) &&
                        profile.WriteInt("HoraView", "TIC Log Time Stamp Format", 1) &&
                        profile.WriteInt("HoraView", "TIC Log Auto Restart", 1) &&
                        profile.WriteInt("HoraView", "TIC Log Open", 1) &&
                        profile.WriteString("HoraView", "TIC Log File Directory", dir.Dir());
        EXPECT_TRUE(ok);
    }

    [[nodiscard]] std::string Name(std::string_view file) const {
        return dir.Dir() + std::string(file);
    }

    test::CScratchDir dir;
    CMemoryProfile profile;
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CRecordingNotifier notifier;
};

TEST_F(ViewTicLogs, MidnightOfNewYearStartsTheNewYearsSet) {
    std::map<std::int64_t, double> written;
    {
        CHoralView view(profile, loop, clock, notifier);
        view.OnCreate();
        view.OnStart();
        ASSERT_TRUE(view.TicLogs().LogsOpen()) << "restarted at start";
        EXPECT_EQ(view.TicLogs().Set().Names().config, Name("STA130365C.txt"));
        // One reading per handled second, as a counter would give it.
        while (clock.NowUtc().seconds < kNewYear2031 + 70) {
            loop.AdvanceBy(seconds{1});
            // The second the records of this edge are stamped with.
            const std::int64_t t = view.gpsTimeCalendar.TimeValue();
            if (view.state.gpsTime == 0 || written.contains(t)) {
                continue;
            }
            const double reading = 0.001 * static_cast<double>(t % 1000);
            written[t] = reading;
            test::TimeFields f{reading, 0.0, 1, 0.0, reading, 0.0, 18};
            view.TicLogs().Set().WriteTimeRecord(
                3, test::TimeRecord(view.TicLogs().Set().TicTimeStamp(), f, 1));
        }
        EXPECT_EQ(view.TicLogs().Set().Names().config, Name("STA131001C.txt"));
        bool asked = false;
        for (const std::string& c : view.SimulatedReceiver()->CommandRecord()) {
            asked = asked || c.starts_with("@@Cj");
        }
        EXPECT_TRUE(asked) << "the receiver's identification is asked for";
        view.BeginClosing();
    }
    EXPECT_EQ(profile.Find("HoraView", "TIC Log Open"), "1") << "reopened at the next start";
    ASSERT_GT(written.size(), 100U);
    ASSERT_LT(written.begin()->first, kNewYear2031 - 10);

    std::size_t found = 0;
    for (const char* day : {"STA130365", "STA131001"}) {
        SCOPED_TRACE(day);
        const bool newYear = std::string_view(day) == "STA131001";
        for (const std::string& line : test::ReadLines(Name(std::string(day) + "T_PORT_03.csv"))) {
            const TicTimeLine parsed = ParseTicTimeLine(line, TicStampForm::Mjd);
            ASSERT_EQ(parsed.kind, TicTimeLine::Kind::Reading) << line;
            EXPECT_EQ(parsed.record.utcSeconds >= kNewYear2031, newYear) << line;
            ASSERT_TRUE(written.contains(parsed.record.utcSeconds)) << line;
            EXPECT_NEAR(parsed.record.correctedUs, written[parsed.record.utcSeconds], 1e-9);
            ++found;
        }
        const std::vector<std::string> config = test::ReadLines(Name(std::string(day) + "C.txt"));
        ASSERT_GE(config.size(), 4U);
        EXPECT_NE(config.front().find(newYear ? "; Created TIC Data Logs Wed Jan 01 00:00:00 2031"
                                              : "; Created TIC Data Logs Tue Dec 31 23:58:30 2030"),
                  std::string::npos)
            << config.front();
        EXPECT_NE(config.back().find("; Closed TIC Data Logs"), std::string::npos);
        if (newYear) {
            // The identification asked for at the day change is recorded.
            EXPECT_GT(config.size(), 4U);
        }
    }
    EXPECT_EQ(found, written.size()) << "no record lost at the roll-over";
}

// A simulated counter on port 1 measuring the simulated receiver, through
// the real engine, at midday: while the set is closed the stored dialog
// choices make the records (the last one is kept) but no file is; the set opened with time logging
// enabled every second gets one time record a second whose corrected column is the processor's
// corrected reading, and the average file the averages of those readings; after the close nothing
// more is written.
TEST(ViewTicLogRecords, CounterRecordsReachTheOpenSetOnly) {
    test::CScratchDir dir;
    CMemoryProfile profile;
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kNewYear2031 + 12 * 3600, 0}};
    CRecordingNotifier notifier;
    TicDialogChoices choices;
    choices.styleChoice = 1;      // ".csv"
    choices.timeStampFormat = 1;  // MJD
    choices.logPeriodChoice = 0;  // every second
    choices.timeLogEnable = 0;    // "Enable"
    choices.averagingLogType = 1;
    choices.averagingPeriodS = 10;
    ASSERT_TRUE(StoreTicDialogChoices(profile, choices));
    ASSERT_TRUE(profile.WriteString("GPS Interface", "Port", "SIM") &&
                profile.WriteInt("GPS Interface", "1PPS Interface", 1) &&
                profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary") &&
                profile.WriteInt("GPS Rx Settings", "GPS Mode", 2) &&
                profile.WriteString("TIC0 Interface", "Port", "SIM"));
    CHoralView view(profile, loop, clock, notifier);
    view.OnCreate();
    view.OnStart();
    ASSERT_TRUE(view.Tic().Running(1));
    const auto filesIn = [&dir] {
        return std::distance(std::filesystem::directory_iterator(dir.Dir()),
                             std::filesystem::directory_iterator());
    };
    // A client subscribed to port 1's time records while the set is closed.
    view.Tic().Processor().SetTimeSubscription(1, -1);
    loop.AdvanceBy(seconds{30});
    ASSERT_FALSE(view.TicLogs().LogsOpen());
    EXPECT_GT(view.Tic().Processor().Port(1).readings, 10U);
    EXPECT_FALSE(view.Tic().Processor().Port(1).lastTimeText.empty()) << "made while closed";
    EXPECT_TRUE(view.Tic().LastRecords().LastTime(1).empty()) << "nothing written";
    EXPECT_EQ(filesIn(), 0);

    ASSERT_EQ(view.NewTicLogs(dir.Dir() + "HLXT30001A", choices), TicLogResult::Done);
    ASSERT_TRUE(view.TicLogs().LogsOpen());
    const std::string timeName = view.TicLogs().Set().Names().time[0];
    const std::string averageName = view.TicLogs().Set().Names().average[0];
    EXPECT_EQ(timeName, dir.Dir() + "HLXT30001T_PORT_01.csv");

    std::vector<double> corrected;  // each reading the processor made, in order
    std::uint64_t lastReadings = view.Tic().Processor().Port(1).readings;
    for (int i = 0; i < 65; ++i) {
        loop.AdvanceBy(seconds{1});
        const TicPortView& port = view.Tic().Processor().Port(1);
        ASSERT_LE(port.readings, lastReadings + 1) << "one reading a second";
        if (port.readings != lastReadings) {
            corrected.push_back(port.correctedUs);
            lastReadings = port.readings;
        }
    }
    ASSERT_GE(corrected.size(), 60U);

    const std::vector<std::string> times = test::ReadLines(timeName);
    ASSERT_EQ(times.size(), corrected.size());
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const TicTimeLine line = ParseTicTimeLine(times[i], TicStampForm::Mjd);
        ASSERT_EQ(line.kind, TicTimeLine::Kind::Reading) << times[i];
        EXPECT_EQ(std::count(times[i].begin(), times[i].end(), ','), 8) << times[i];
        EXPECT_NEAR(line.record.correctedUs, corrected[i], 5e-7) << times[i];
        if (i > 0) {
            EXPECT_EQ(line.record.utcSeconds, previous + 1) << times[i];
        }
        previous = line.record.utcSeconds;
    }

    const std::vector<std::string> averages = test::ReadLines(averageName);
    ASSERT_GE(averages.size(), 6U);
    EXPECT_EQ(
        ParseTicAverageLine(averages[2], TicStampForm::Mjd).value_or(TicAverageRecord{}).count, 10);
    const auto [low, high] = std::minmax_element(corrected.begin(), corrected.end());
    for (const std::string& text : averages) {
        const std::optional<TicAverageRecord> average =
            ParseTicAverageLine(text, TicStampForm::Mjd);
        ASSERT_TRUE(average.has_value()) << text;
        // Readings of the open set only: 10 a period (the first period
        // may be cut by the opening).
        EXPECT_LE(average->count, 10) << text;
        EXPECT_GE(average->count, 1) << text;
        EXPECT_GE(average->minUs, *low - 5e-7) << text;
        EXPECT_LE(average->maxUs, *high + 5e-7) << text;
        EXPECT_GE(average->meanUs, average->minUs) << text;
        EXPECT_LE(average->meanUs, average->maxUs) << text;
        EXPECT_GT(average->sdevUs, 0.0) << text;
    }

    view.CloseTicLogs();
    ASSERT_FALSE(view.TicLogs().LogsOpen());
    const auto timeSize = std::filesystem::file_size(timeName);
    const auto averageSize = std::filesystem::file_size(averageName);
    loop.AdvanceBy(seconds{30});
    EXPECT_EQ(std::filesystem::file_size(timeName), timeSize);
    EXPECT_EQ(std::filesystem::file_size(averageName), averageSize);
    view.BeginClosing();
}

}  // namespace
}  // namespace horalux
