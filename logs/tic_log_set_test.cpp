/*
 * Exercises CTicLogs and its log set against a scratch folder, an in-memory profile, a settable
 * GPS clock and a recording notifier, all built fresh for each test. Each test opens a set with
 * NewTicLogs, OpenTicLogs or StartAtProgramStart and writes records through Set(). It then closes
 * or steps the set and checks file contents, which files remain, the profile's open flag and the
 * notices given. gpsTime drives the stamps and the daily names, and profile supplies the stored
 * choices the logs read.
 */
#include "logs/tic_log_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <map>

#include "logs/tic_log_records.h"
#include "logs/tic_log_test_support.h"
#include "logs/tic_logs.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"

namespace horalux {
namespace {

namespace fs = std::filesystem;
using test::CScratchDir;
using test::ReadLines;
using test::ReadWholeFile;
using ::testing::HasSubstr;

constexpr std::int64_t kFeb14 = 1'771'070'400;  // 2026-02-14 12:00:00 UTC, day 45

// Uses lstat rather than stat, so a symbolic link counts as present even when its target does not
// exist, and the target is never looked at.
bool Exists(const std::string& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0;
}

class TicLogsTest : public ::testing::Test {
  protected:
    // The fixture's choices default to stamp format 2; format 1 gives the MJD-style stamps that
    // the expected config lines below are written in.
    TicLogsTest() { choices.timeStampFormat = 1; }  // MJD stamps

    [[nodiscard]] std::string Name(std::string_view file) const {
        return dir.Dir() + std::string(file);
    }

    CScratchDir dir;
    CMemoryProfile profile;
    CGpsTime gpsTime{kFeb14};
    CRecordingNotifier notifier;
    // Members initialise in declaration order, so profile, gpsTime and notifier already exist when
    // logs takes references to them.
    CTicLogs logs{profile, gpsTime, notifier};
    TicDialogChoices choices;
};

TEST_F(TicLogsTest, NewSetHasSeventeenFilesAHeaderAndCloseDropsEmptyPortFiles) {
    EXPECT_FALSE(logs.CloseEnabled());
    // The name's last letter is the set letter: the config name swaps it for C and the time names
    // for T, and a lowercase letter is accepted.
    ASSERT_EQ(logs.NewTicLogs(Name("STA1045a"), choices), TicLogResult::Done);
    EXPECT_TRUE(logs.LogsOpen());
    EXPECT_TRUE(logs.CloseEnabled());
    EXPECT_EQ(profile.Find("HoraView", "TIC Log Open"), "1");
    const TicLogFileNames& names = logs.Set().Names();
    // There are eight ports, each with an average file and a time file, which with the config file
    // makes the seventeen files.
    for (std::size_t p = 0; p < 8; ++p) {
        EXPECT_TRUE(Exists(names.average[p])) << names.average[p];
        EXPECT_TRUE(Exists(names.time[p])) << names.time[p];
        struct stat info {};
        ASSERT_EQ(::stat(names.time[p].c_str(), &info), 0);
        // Mask 0022 picks the group and other write bits; both must be clear.
        EXPECT_EQ(info.st_mode & 0022, 0U) << "others may read, nobody else writes";
    }
    EXPECT_EQ(names.config, Name("STA1045C.txt"));
    // Write calls number ports from 1, so port 1 lands in names.time[0] and port 3 in
    // names.average[2]; port 9 is outside 1..8 and writes nothing.
    logs.Set().WriteTimeRecord(1, "61085.500000,1.5\r\n");
    logs.Set().WriteAverageRecord(3, "61085.500000,10,0.1,1.5,1.7,1.3");
    logs.Set().WriteTimeRecord(9, "ignored");
    // Each non-empty line of the text becomes one config line with the stamp in front; the blank
    // line is dropped and the CR before LF does not survive.
    logs.Set().WriteConfigLine("1 Visible\r\n2 Tracked\n\n");
    // Moving the clock 60 s makes the closing line's stamp and time differ from the header's, so
    // the check proves the close reads the clock again.
    gpsTime.SetTime(kFeb14 + 60);
    logs.CloseTicLogs();
    EXPECT_FALSE(logs.LogsOpen());
    EXPECT_FALSE(logs.CloseEnabled());
    EXPECT_EQ(profile.Find("HoraView", "TIC Log Open"), "0");
    // A record written with CRLF ends up with a single LF, and a record written without a line end
    // gets one.
    EXPECT_EQ(ReadWholeFile(names.time[0]), "61085.500000,1.5\n");
    EXPECT_EQ(ReadWholeFile(names.average[2]), "61085.500000,10,0.1,1.5,1.7,1.3\n");
    // Port 5 never received data: its files are gone; so are port 1's
    // empty average file and port 3's empty time file.
    EXPECT_FALSE(Exists(names.average[4]));
    EXPECT_FALSE(Exists(names.time[4]));
    EXPECT_FALSE(Exists(names.average[0]));
    EXPECT_FALSE(Exists(names.time[2]));
    // Three header lines follow from the default choices: time logging disabled (timeLogEnable 1),
    // internal averaging over 1000 s, and sawtooth mode 0.
    EXPECT_THAT(ReadLines(names.config),
                ::testing::ElementsAre(
                    "61085.500000 ; Created TIC Data Logs Sat Feb 14 12:00:00 2026 UTC",
                    "61085.500000 ; Recording time data DISABLED",
                    "61085.500000 ; Average data file based on internal sawtooth corrected "
                    "data. Averaging Period is 1000 seconds.",
                    "61085.500000 1 Visible", "61085.500000 2 Tracked",
                    CGpsTime(kFeb14 + 60).MjdStamp() +
                        " ; Closed TIC Data Logs Sat Feb 14 12:01:00 2026 UTC"));
}

TEST_F(TicLogsTest, HeaderTellsTheRecordingAndAveraging) {
    struct Case {
        int enable, periodChoice, averagingType, averagingS, sawtoothMode, stampFormat;
        const char* second;
        const char* third;
    };
    const Case cases[] = {
        {0, 6, 0, 1000, 0, 0, "202645.500000 ; Recording time data every 10 seconds",
         "202645.500000 ; Average data file based on external TIC data. Averaging Period is "
         "set by TIC."},
        {1, 0, 1, 300, 3, 2, "46067.500000 ; Recording time data DISABLED",
         "46067.500000 ; Average data file based on internal raw data. Software sawtooth "
         "correction is OFF. Averaging Period is 300 seconds."},
    };
    for (const Case& c : cases) {
        // NewTicLogs reads the sawtooth mode from the profile, so it is stored before each open
        // rather than passed in choices.
        ASSERT_TRUE(
            profile.WriteInt("Sawtooth Auto Correct", "Sawtooth Auto Correct", c.sawtoothMode));
        choices.timeLogEnable = c.enable;
        choices.logPeriodChoice = c.periodChoice;
        choices.averagingLogType = c.averagingType;
        choices.averagingPeriodS = c.averagingS;
        choices.timeStampFormat = c.stampFormat;
        ASSERT_EQ(logs.NewTicLogs(Name("STA1045A"), choices), TicLogResult::Done);
        const std::string config = logs.Set().Names().config;
        logs.CloseTicLogs();
        const std::vector<std::string> lines = ReadLines(config);
        // Three header lines plus the closing line.
        ASSERT_EQ(lines.size(), 4U);
        EXPECT_EQ(lines[1], c.second);
        EXPECT_EQ(lines[2], c.third);
    }
}

TEST_F(TicLogsTest, OpenAppendsNewReplacesAndWithoutReplaceRefuses) {
    ASSERT_EQ(logs.NewTicLogs(Name("STA1045A"), choices), TicLogResult::Done);
    logs.Set().WriteTimeRecord(2, "first");
    logs.CloseTicLogs();
    const std::string time2 = Name("STA1045T_PORT_02.csv");
    // Opening by the name of a data file finds the same set; the T name of port 2 is shared, so
    // "second" is appended after "first".
    ASSERT_EQ(logs.OpenTicLogs(Name("STA1045A.csv"), choices), TicLogResult::Done);
    logs.Set().WriteTimeRecord(2, "second");
    // The set refuses to start a new set while it is open, even with replace requested.
    EXPECT_FALSE(logs.Set().NewTicLogs(true)) << "a set is open";
    logs.CloseTicLogs();
    EXPECT_EQ(ReadWholeFile(time2), "first\nsecond\n");
    const std::vector<std::string> config = ReadLines(Name("STA1045C.txt"));
    // The first session left four lines; the open session adds four more, beginning with the
    // Opened line at index 4.
    ASSERT_EQ(config.size(), 8U);
    EXPECT_THAT(config[4], HasSubstr("; Opened TIC Data Logs "));

    // Without replace an existing set is left alone.
    EXPECT_FALSE(logs.Set().NewTicLogs(false));
    EXPECT_EQ(ReadWholeFile(time2), "first\nsecond\n");
    // The menu's New replaces (the dialog asked).
    ASSERT_EQ(logs.NewTicLogs(Name("STA1045A"), choices), TicLogResult::Done);
    logs.Set().WriteTimeRecord(2, "third");
    logs.CloseTicLogs();
    // Replacing truncates both the time file and the config file, which is back to one session's
    // four lines.
    EXPECT_EQ(ReadWholeFile(time2), "third\n");
    EXPECT_EQ(ReadLines(Name("STA1045C.txt")).size(), 4U);

    // The letter B is refused as BadName, and no set is left open.
    EXPECT_EQ(logs.NewTicLogs(Name("STA1045B"), choices), TicLogResult::BadName);
    EXPECT_FALSE(logs.LogsOpen());
}

TEST_F(TicLogsTest, DefaultPrefixWarnsButOpens) {
    ASSERT_EQ(logs.NewTicLogs(Name("kalo123a"), choices), TicLogResult::Done);
    ASSERT_EQ(notifier.Notices().size(), 1U);
    // The notice is the prefix warning for "kalo", yet the set still opens with the letter in
    // upper case.
    EXPECT_EQ(notifier.Notices()[0].text, TicLogPrefixWarningText("kalo"));
    EXPECT_TRUE(Exists(Name("kalo123A_PORT_01.csv")));
}

TEST_F(TicLogsTest, AFileThatCannotBeMadeLeavesEverythingClosed) {
    // The open flag is set beforehand so the check below shows that a failed open clears it.
    ASSERT_TRUE(profile.WriteInt("HoraView", "TIC Log Open", 1));
    EXPECT_EQ(logs.NewTicLogs(Name("missing/STA1045A"), choices), TicLogResult::Failed);
    EXPECT_FALSE(logs.LogsOpen());
    EXPECT_FALSE(logs.Set().AnyOpen());
    EXPECT_EQ(profile.Find("HoraView", "TIC Log Open"), "0");
    ASSERT_FALSE(notifier.Notices().empty());
    EXPECT_THAT(notifier.Notices().back().text, HasSubstr("cannot be opened"));

    // A symbolic link planted at a name is refused, not followed; the files
    // opened before it are closed (and, being empty, deleted).
    const std::string target = Name("victim");
    // A dangling link at the port-3 time name; opening must fail without creating the link's
    // target, and the already opened port-1 file is removed because it is empty.
    ASSERT_EQ(::symlink(target.c_str(), Name("STA1045T_PORT_03.csv").c_str()), 0);
    EXPECT_EQ(logs.NewTicLogs(Name("STA1045A"), choices), TicLogResult::Failed);
    EXPECT_FALSE(Exists(target));
    EXPECT_FALSE(Exists(Name("STA1045A_PORT_01.csv")));
    EXPECT_FALSE(logs.Set().AnyOpen());
}

TEST_F(TicLogsTest, OnlyEmptyFilesOfAnotherStyleAreDeleted) {
    { std::ofstream(Name("STA1045A_PORT_01.prn")); }
    { std::ofstream(Name("STA1045T_PORT_02.txt")) << "data\n"; }
    ASSERT_EQ(logs.NewTicLogs(Name("STA1045A"), choices), TicLogResult::Done);
    EXPECT_FALSE(Exists(Name("STA1045A_PORT_01.prn")));
    EXPECT_EQ(ReadWholeFile(Name("STA1045T_PORT_02.txt")), "data\n");
}

TEST_F(TicLogsTest, MinuteStepKeepsFilesAndClosesTheSetWhenOneIsGone) {
    ASSERT_EQ(logs.NewTicLogs(Name("STA1045A"), choices), TicLogResult::Done);
    logs.Set().WriteTimeRecord(1, "a");
    logs.RunMinuteStep();
    EXPECT_TRUE(logs.LogsOpen());
    // Moved away and a new file put at the name: the name is followed.
    fs::rename(Name("STA1045T_PORT_01.csv"), Name("moved.csv"));
    { std::ofstream(Name("STA1045T_PORT_01.csv")) << "new\n"; }
    logs.RunMinuteStep();
    EXPECT_TRUE(logs.LogsOpen());
    logs.Set().WriteTimeRecord(1, "b");
    EXPECT_EQ(ReadWholeFile(Name("STA1045T_PORT_01.csv")), "new\nb\n");
    EXPECT_EQ(ReadWholeFile(Name("moved.csv")), "a\n");
    // Deleted: it is not created again; the set closes.
    fs::remove(Name("STA1045A_PORT_04.csv"));
    logs.RunMinuteStep();
    EXPECT_FALSE(logs.LogsOpen());
    EXPECT_FALSE(logs.Set().AnyOpen());
    EXPECT_EQ(profile.Find("HoraView", "TIC Log Open"), "0");
    EXPECT_FALSE(Exists(Name("STA1045A_PORT_04.csv")));
}

// A full disk (here: the file size limit) fails every write; the user hears
// of it once per file and the program goes on.
TEST_F(TicLogsTest, AFailingWriteIsReportedOnce) {
    ASSERT_EQ(logs.NewTicLogs(Name("STA1045A"), choices), TicLogResult::Done);
    notifier.Clear();
    // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Each record is 31 characters plus LF, 32 bytes, so two fit in 64 bytes and the other eight
    // of ten fail, giving FailedWrites 8.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 10; ++i) {
        logs.Set().WriteTimeRecord(1, "0123456789012345678901234567890");
    }
    // The limit and the signal handler are restored before the checks so that a failing
    // expectation cannot leave them changed.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(logs.Set().FailedWrites(), 8U);
    ASSERT_EQ(notifier.Notices().size(), 1U);
    EXPECT_THAT(notifier.Notices()[0].text, HasSubstr("STA1045T_PORT_01.csv cannot be written"));
    EXPECT_TRUE(logs.LogsOpen());
}

TEST_F(TicLogsTest, AutoRestartAtStartUsesTheDailyNameWithTheYear) {
    ASSERT_TRUE(profile.WriteString("HoraView", "TIC Log File Directory", dir.Dir()));
    ASSERT_TRUE(profile.WriteString("HoraView", "TIC Log File Prefix", "STA1"));
    ASSERT_TRUE(profile.WriteInt("HoraView", "TIC Log File Style", 2));
    // The restart needs both the auto-restart flag and the open flag from the last run.
    EXPECT_FALSE(logs.StartAtProgramStart()) << "auto restart is off";
    ASSERT_TRUE(profile.WriteInt("HoraView", "TIC Log Auto Restart", 1));
    EXPECT_FALSE(logs.StartAtProgramStart()) << "the set was not open at exit";
    ASSERT_TRUE(profile.WriteInt("HoraView", "TIC Log Open", 1));
    ASSERT_TRUE(logs.StartAtProgramStart());
    // Stored style 2 gives the .txt names, and the daily name puts year and day digits after the
    // stored prefix, which stays "STA1".
    EXPECT_EQ(logs.Set().Names().average[0], Name("STA126045A_PORT_01.txt"));
    EXPECT_EQ(profile.Find("HoraView", "TIC Log File Prefix"), "STA1");
    // The restart at the next start opens (appends to) the same set.
    logs.CloseTicLogs();
    ASSERT_TRUE(profile.WriteInt("HoraView", "TIC Log Open", 1));
    ASSERT_TRUE(logs.StartAtProgramStart());
    logs.CloseTicLogs();
    EXPECT_THAT(ReadLines(Name("STA126045C.txt"))[4], HasSubstr("; Opened TIC Data Logs"));

    // A folder for one run: used, and nothing of it stored.
    logs.CloseTicLogs();
    CScratchDir other;
    // The override is passed without its trailing '/', and the files still land inside that
    // folder. Neither the folder nor the open flag is written to the profile.
    logs.SetDirectoryOverride(other.Dir().substr(0, other.Dir().size() - 1));
    ASSERT_TRUE(logs.StartAtProgramStart());
    EXPECT_TRUE(Exists(other.Dir() + "STA126045C.txt"));
    EXPECT_EQ(profile.Find("HoraView", "TIC Log File Directory"), dir.Dir());
    EXPECT_EQ(profile.Find("HoraView", "TIC Log Open"), "0");
    logs.Set().CloseTicLogs();
}

// The day change closes the set of the old day and starts the new day's
// set; a closed set stays closed.
TEST_F(TicLogsTest, NewDayRestartsOnlyAnOpenSet) {
    ASSERT_TRUE(profile.WriteString("HoraView", "TIC Log File Directory", dir.Dir()));
    ASSERT_EQ(logs.NewTicLogs(Name("STA126045A"), choices), TicLogResult::Done);
    // Twelve hours on crosses midnight into the next day, so the daily name changes.
    gpsTime.SetTime(kFeb14 + 12 * 3600);  // 2026-02-15 00:00:00, day 46
    // Returns true only when a set was open. The old day's config gets its closing line and the
    // set reopens under the new day's names.
    EXPECT_TRUE(logs.StartNewDay());
    EXPECT_EQ(logs.Set().Names().config, Name("STA126046C.txt"));
    EXPECT_TRUE(logs.LogsOpen());
    EXPECT_THAT(ReadLines(Name("STA126045C.txt")).back(),
                HasSubstr("; Closed TIC Data Logs Sun Feb 15 00:00:00 2026 UTC"));
    logs.CloseTicLogs();
    EXPECT_FALSE(logs.StartNewDay());
    EXPECT_FALSE(logs.LogsOpen());
}

}  // namespace
}  // namespace horalux
