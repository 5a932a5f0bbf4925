// The TIC data logs as the engine runs them, with an in-process simulated
// Motorola receiver on virtual time across midnight of New Year's Eve: the
// set restarted at start, the records of each second in the files of their
// own day, the set of the new year started at the day change with the
// receiver's identification asked for and recorded, the set closed at exit.
#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace
}  // namespace horalux
