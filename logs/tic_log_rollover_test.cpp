// An hour of counter records across a day and a year boundary, through the
// log set as the 1PPS handling drives it: the minute step at second 0, the
// day change when the day of month changes, then the second's records.
// Every record reads back from the file of its own day, unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cmath>
#include <map>

#include "logs/tic_log_records.h"
#include "logs/tic_log_test_support.h"
#include "logs/tic_logs.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"

namespace horalux {
namespace {

using test::ReadLines;

constexpr std::int64_t kNewYear2027 = 1'798'761'600;  // 2027-01-01 00:00:00 UTC
// Half an hour on each side of the new year gives 3601 seconds: 1800 in the last day of 2026 and
// 1801 in 1 January 2027.
constexpr std::int64_t kStart = kNewYear2027 - 1800;  // 2026-12-31 23:30:00
constexpr std::int64_t kEnd = kNewYear2027 + 1800;    // 2027-01-01 00:30:00
// Both ends are multiples of 60. So the very first second, kStart, already closes an averaging
// period, one of a single record.
constexpr int kAveragingS = 60;

// What was written for each second and port, kept so the read-back can be compared with it.
struct Written {
    double readingUs;
    double correctedUs;
    double sawtoothNs;
};

// Values depend only on the second and the port. Each port therefore differs (12.345678 µs × port)
// and each second changes. t % 100000 keeps the sine arguments small, and correctedUs is the
// reading less the sawtooth converted from ns to µs.
test::TimeFields FieldsAt(std::int64_t t, int port) {
    const auto s = static_cast<double>(t % 100000);
    test::TimeFields f{};
    f.readingUs = 12.345678 * port + 0.02 * std::sin(s / 7.0);
    f.sawtoothNs = 10.0 * std::sin(s * 1.3);
    f.accuracyNs = 2;
    f.expectedOffsetUs = 0.0;
    f.correctedUs = f.readingUs - f.sawtoothNs * 0.001;
    f.clockErrorS = 0.0;
    f.gpsUtcOffsetS = 18;
    return f;
}

// lstat does not follow links, so a link at the name also counts as existing.
bool Exists(const std::string& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0;
}

// Index of the file style and of the time-stamp style; each instantiation uses the same index for
// both.
struct RollCase {
    int fileStyle;
    int stampStyle;
};

class TicLogRollover : public ::testing::TestWithParam<RollCase> {};

TEST_P(TicLogRollover, AnHourAcrossTheYearReadsBackFromTheFilesOfItsDays) {
    const RollCase c = GetParam();
    test::CScratchDir dir;
    CMemoryProfile profile;
    CRecordingNotifier notifier;
    CGpsTime gpsTime(kStart);
    ASSERT_TRUE(profile.WriteString("HoraView", "TIC Log File Directory", dir.Dir()) &&
                profile.WriteString("HoraView", "TIC Log File Prefix", "STA1") &&
                profile.WriteInt("HoraView", "TIC Log File Style", c.fileStyle) &&
                profile.WriteInt("HoraView", "TIC Log Time Stamp Format", c.stampStyle) &&
                profile.WriteInt("HoraView", "TIC Log Auto Restart", 1) &&
                profile.WriteInt("HoraView", "TIC Log Open", 1) &&
                profile.WriteInt("TIC Interface", "Time Log Enable", 0) &&
                profile.WriteInt("TIC Interface", "Internal Averaging Period", kAveragingS));
    // Last year's 1 January set: the new year must not append to it.
    const std::string ext(TicLogExtension(c.fileStyle));
    const std::string lastYear = dir.Dir() + "STA126001T_PORT_01" + ext;
    { std::ofstream(lastYear) << "old\n"; }

    CTicLogs logs(profile, gpsTime, notifier);
    ASSERT_TRUE(logs.StartAtProgramStart());
    std::map<std::int64_t, std::map<int, Written>> written;
    std::map<std::int64_t, double> averages;  // port 1: mean of its period
    double sum = 0.0;
    int count = 0;
    // The day is tracked so that StartNewDay runs once, at the first second of the new day,
    // kNewYear2027.
    int day = gpsTime.Day();
    for (std::int64_t t = kStart; t <= kEnd; ++t) {
        gpsTime.SetTime(t);
        if (gpsTime.Second() == 0) {
            logs.RunMinuteStep();
        }
        if (gpsTime.Day() != day) {
            day = gpsTime.Day();
            ASSERT_TRUE(logs.StartNewDay());
        }
        // The stamp is taken after any day change, so every record carries the second it is
        // written in.
        const std::string stamp = logs.Set().TicTimeStamp();
        for (const int port : {1, 2}) {
            const test::TimeFields f = FieldsAt(t, port);
            logs.Set().WriteTimeRecord(port, test::TimeRecord(stamp, f, c.fileStyle));
            written[t][port] = Written{f.readingUs, f.correctedUs, f.sawtoothNs};
        }
        // Only port 1 gets averages; sum and count cover the seconds since the last average was
        // written.
        sum += written[t][1].correctedUs;
        ++count;
        // The average at t includes t itself. So every average after the first covers 60 records,
        // and the one at kStart covers one.
        if (t % kAveragingS == 0) {
            averages[t] = sum / count;
            logs.Set().WriteAverageRecord(
                1, test::AverageRecord(stamp, count, 0.01, sum / count, 13.0, 12.0, c.fileStyle));
            sum = 0.0;
            count = 0;
        }
    }
    logs.CloseTicLogs();
    // Opening, writing, the day change and closing must all pass without a single warning.
    EXPECT_TRUE(notifier.Notices().empty()) << notifier.Notices().front().text;

    struct DaySet {
        const char* base;
        std::int64_t from, to;
    };
    // With prefix STA1, the bases are the prefix, the two-digit year and the three-digit day of
    // year. from and to are the first and last seconds each day's files must hold.
    const DaySet days[] = {{"STA126365", kStart, kNewYear2027 - 1},
                           {"STA127001", kNewYear2027, kEnd}};
    std::size_t readBack = 0;
    for (const DaySet& d : days) {
        SCOPED_TRACE(d.base);
        for (const int port : {1, 2}) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "_PORT_%02d", port);
            const std::vector<std::string> lines =
                ReadLines(dir.Dir() + d.base + "T" + suffix + ext);
            // One line per second: 1800 for the old day and 1801 for the new one.
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(d.to - d.from + 1));
            std::int64_t expect = d.from;
            for (const std::string& line : lines) {
                const TicTimeLine parsed = ParseTicTimeLine(line, TicStampForm::Auto);
                ASSERT_EQ(parsed.kind, TicTimeLine::Kind::Reading) << line << parsed.error;
                // Lines must appear in order, with no gap and no duplicate.
                ASSERT_EQ(parsed.record.utcSeconds, expect) << line;
                const Written& w = written.at(expect).at(port);
                // The tolerances allow for the decimals to which the record text rounded the
                // values.
                EXPECT_NEAR(parsed.record.readingUs, w.readingUs, 5e-7);
                EXPECT_NEAR(parsed.record.correctedUs, w.correctedUs, 5e-7);
                EXPECT_NEAR(parsed.record.sawtoothNs, w.sawtoothNs, 5e-4);
                ++expect;
                ++readBack;
            }
            // Averages are kept for port 1 only; port 2's empty file went.
            const std::string averageName = dir.Dir() + d.base + "A" + suffix + ext;
            if (port == 2) {
                EXPECT_FALSE(Exists(averageName));
                continue;
            }
            for (const std::string& line : ReadLines(averageName)) {
                const std::optional<TicAverageRecord> a =
                    ParseTicAverageLine(line, TicStampForm::Auto);
                ASSERT_TRUE(a) << line;
                EXPECT_GE(a->utcSeconds, d.from);
                EXPECT_LE(a->utcSeconds, d.to);
                EXPECT_NEAR(a->meanUs, averages.at(a->utcSeconds), 1e-9);
                // Erasing each average means a second copy of it in any file fails at averages.at.
                averages.erase(a->utcSeconds);
            }
        }
        // Port 3 never got a record, so its empty time file is gone after closing.
        EXPECT_FALSE(Exists(dir.Dir() + d.base + "T_PORT_03" + ext));
        const std::vector<std::string> config = ReadLines(dir.Dir() + d.base + "C.txt");
        // At least the three header lines and the closing line.
        ASSERT_GE(config.size(), 4U);
        EXPECT_NE(config.front().find("; Created TIC Data Logs"), std::string::npos);
        EXPECT_NE(config.back().find("; Closed TIC Data Logs"), std::string::npos);
    }
    // 3601 seconds × 2 ports = 7202 lines read back.
    EXPECT_EQ(readBack, written.size() * 2);
    // Each of the 61 averages, one per minute boundary from kStart to kEnd, was found in a day
    // file.
    EXPECT_TRUE(averages.empty()) << averages.size() << " averages not found";
    EXPECT_EQ(test::ReadWholeFile(lastYear), "old\n");
}

INSTANTIATE_TEST_SUITE_P(EveryStyle, TicLogRollover,
                         ::testing::Values(RollCase{0, 0}, RollCase{1, 1}, RollCase{2, 2}));

}  // namespace
}  // namespace horalux
