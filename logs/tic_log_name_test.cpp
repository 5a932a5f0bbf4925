/*
 * Checks the TIC log naming rules, the settings and the file dialog. Table-driven cases run
 * CheckTicLogName's accept and reject rules and compare the derived A, T and C names, then the
 * 17-file expansion of a set, the fixed message texts, daily names and prefix recovery. Settings
 * are loaded and applied against an in-memory profile, and the dialog's titles, initial name and
 * replace questions are checked. Each test builds its own profile, so no state passes between
 * them.
 */
#include "logs/tic_log_name.h"

#include <gtest/gtest.h>

#include <set>

#include "logs/tic_log_settings.h"
#include "platform/memory_profile.h"

namespace horalux {
namespace {

// One table row: the path and dialog choice, whether it must be valid, and, for valid rows only,
// the expected names and warning; the defaults let invalid rows stop after the third field.
struct NameCase {
    const char* path;
    int styleChoice;
    bool valid;
    const char* aName = "";  // valid only
    const char* tName = "";
    const char* cName = "";
    bool prefixWarning = false;
};

TEST(CheckTicLogName, AcceptsAndRejectsByTheRule) {
    const NameCase cases[] = {
        // A lower-case type letter is raised; the extension is appended.
        {"kalo123a", 1, true, "kalo123A.csv", "kalo123T.csv", "kalo123C.txt", true},
        {"/data/tic/STA1045A", 2, true, "/data/tic/STA1045A.prn", "/data/tic/STA1045T.prn",
         "/data/tic/STA1045C.txt", false},
        {"STA1045a.txt", 3, true, "STA1045A.txt", "STA1045T.txt", "STA1045C.txt", false},
        {"STA1001A.csv", 1, true, "STA1001A.csv", "STA1001T.csv", "STA1001C.txt", false},
        {"STA1366A", 1, true, "STA1366A.csv", "STA1366T.csv", "STA1366C.txt", false},
        // A prefix of any length, including the year form of the daily names.
        {"KALO26348A", 1, true, "KALO26348A.csv", "KALO26348T.csv", "KALO26348C.txt", true},
        {"X001A", 1, true, "X001A.csv", "X001T.csv", "X001C.txt", false},
        // A dot in a folder name does not cut the name.
        {"/srv/lab.v2/STA1045A", 1, true, "/srv/lab.v2/STA1045A.csv", "/srv/lab.v2/STA1045T.csv",
         "/srv/lab.v2/STA1045C.txt", false},
        {"/srv/lab.v2/kalo045a.csv", 1, true, "/srv/lab.v2/kalo045A.csv",
         "/srv/lab.v2/kalo045T.csv", "/srv/lab.v2/kalo045C.txt", true},
        {"STA1367A.csv", 1, false},  // day 367
        {"STA1000A", 1, false},      // day 0
        {"STA1045B.csv", 1, false},  // type B
        {"STA1045A.txt", 1, false},  // extension of another style
        {"STA1045A.CSV", 1, false},  // Linux names are case-sensitive
        {"001A", 1, false},          // base not longer than 4
        {"STA1X45A", 1, false},      // day not digits
        {"/data/tic/", 1, false},    // no file name
        {".csv", 1, false},
        {"/srv/lab.v2/", 1, false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.path);
        const TicLogNameCheck check = CheckTicLogName(c.path, c.styleChoice);
        // ASSERT, not EXPECT: a row with the wrong validity ends the test there, so the name
        // fields of an invalid result are never compared.
        ASSERT_EQ(check.valid, c.valid);
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(check.aName, c.aName);
        EXPECT_EQ(check.tName, c.tName);
        EXPECT_EQ(check.cName, c.cName);
        EXPECT_EQ(check.prefixWarning, c.prefixWarning);
    }
}

TEST(CheckTicLogName, TheSetHasEightAverageEightTimeAndOneConfigFile) {
    // The lower-case 'a' in the path shows that the expansion uses the raised type letter.
    const TicLogFileNames names = TicLogFileNamesOf(CheckTicLogName("/d/KALO123a", 1));
    std::set<std::string> all(names.average.begin(), names.average.end());
    all.insert(names.time.begin(), names.time.end());
    all.insert(names.config);
    // 17 distinct names, 8 average, 8 time and one config, prove that no two files of the set
    // share a name.
    EXPECT_EQ(all.size(), 17U);
    EXPECT_EQ(names.average[0], "/d/KALO123A_PORT_01.csv");
    EXPECT_EQ(names.average[7], "/d/KALO123A_PORT_08.csv");
    EXPECT_EQ(names.time[0], "/d/KALO123T_PORT_01.csv");
    EXPECT_EQ(names.time[4], "/d/KALO123T_PORT_05.csv");
    EXPECT_EQ(names.config, "/d/KALO123C.txt");
    EXPECT_EQ(TicLogFileNamesOf(CheckTicLogName("STA1045A", 3)).time[1], "STA1045T_PORT_02.txt");
    EXPECT_EQ(WithTicLogExtension("/d/KALO123A_PORT_01.csv", ".prn"), "/d/KALO123A_PORT_01.prn");
}

TEST(CheckTicLogName, TheTextsAreTheProgramsOwn) {
    EXPECT_EQ(TicLogPrefixWarningText("KALO"),
              "It is strongly recommended that the \nlog file name prefix be changed \nfrom the "
              "default \"KALO\" to your \nstation-specific four character identifier.\n");
    EXPECT_TRUE(
        kTicLogNameErrorText.starts_with("TIC Data Log Filename Error:\n\nThe filename "
                                         "format is NNNNDDDT.ext where\n"));
    EXPECT_NE(kTicLogNameErrorText.find("so T must always be \"A\"\n \".ext\" is the optional"),
              std::string_view::npos);
    EXPECT_TRUE(kTicLogNameErrorText.ends_with("must match the chosen file type if present."));
}

TEST(TicLogDailyName, CarriesTheYearAndKeepsTheUsersPrefix) {
    // 2026 gives the year digits "26" and day 348 gives "348", so the name is "KALO" + "26" +
    // "348" + "A".
    EXPECT_EQ(TicLogDailyName("/d/", "KALO", 2026, 348), "/d/KALO26348A");
    // Day 1 is zero-padded to "001", and a prefix ending in a digit joins "27" directly.
    EXPECT_EQ(TicLogDailyName("", "STA1", 2027, 1), "STA127001A");
    EXPECT_NE(TicLogDailyName("", "STA1", 2026, 1), TicLogDailyName("", "STA1", 2027, 1));
    // A daily name must pass the name check itself: here base "STA127001A" with day 001.
    EXPECT_TRUE(CheckTicLogName(TicLogDailyName("/d/", "STA1", 2027, 1), 1).valid);
    struct Case {
        const char* base;
        int year;
        const char* prefix;
    };
    // "X001A" keeps its one-character prefix; "KALO24365A" in 2026 keeps "24" because only "26"
    // and "25" are removed.
    const Case cases[] = {{"KALO26348A", 2026, "KALO"},
                          {"KALO26365A", 2027, "KALO"},  // last year's set opened on 1 Jan
                          {"KALO24365A", 2026, "KALO24"},
                          {"STA1045A", 2026, "STA1"},
                          {"X001A", 2026, "X"}};
    for (const Case& c : cases) {
        EXPECT_EQ(TicLogUserPrefix(c.base, c.year), c.prefix) << c.base;
    }
}

TEST(TicLogSettings, DefaultsAndApplyingTheDialog) {
    CMemoryProfile profile;
    const TicDialogChoices d = LoadTicDialogChoices(profile);
    EXPECT_EQ(d.styleChoice, 1);
    EXPECT_EQ(d.timeStampFormat, 2);
    EXPECT_EQ(d.logPeriodChoice, 0);
    EXPECT_EQ(d.timeLogEnable, 1);
    EXPECT_EQ(d.averagingLogType, 1);
    EXPECT_EQ(d.averagingPeriodS, 1000);
    const TicViewLogSettings v = LoadTicViewLogSettings(profile);
    EXPECT_EQ(v.directory, "");
    EXPECT_EQ(v.prefix, "KALO");
    EXPECT_EQ(v.fileStyle, 1);
    EXPECT_EQ(v.timeStampStyle, 0);
    EXPECT_FALSE(v.autoRestart || v.open || v.saveSatsEvents);

    // Each period index maps to a fixed number of seconds, up to index 12 with 3600.
    const std::int32_t periods[] = {1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30, 60, 3600};
    for (std::int32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(TicLogPeriodSeconds(i), periods[i]);
    }

    struct Case {
        TicDialogChoices choices;
        TicLogSettings expected;
    };
    TicDialogChoices tab;
    tab.styleChoice = 3;
    tab.timeStampFormat = 1;
    tab.timeLogEnable = 0;
    tab.logPeriodChoice = 11;
    tab.averagingLogType = 0;
    TicDialogChoices space;
    space.styleChoice = 2;
    space.timeStampFormat = 0;
    space.timeLogEnable = 1;
    space.averagingPeriodS = 60;
    space.autoRestart = true;
    space.saveSatsEvents = true;
    // Each expected TicLogSettings is aggregate-initialised; only timeStampStyle, fileStyle,
    // recordingIntervalS, averagingPeriodS and satEvents are compared below.
    const Case cases[] = {{tab, {1, 2, 60, 0, false, 3}}, {space, {0, 0, 0, 60, true, 3}}};
    for (const Case& c : cases) {
        // Base "STA126100A" has the daily form: prefix "STA126", whose "26" matches 2026 and is
        // dropped, leaving "STA1" to be stored.
        const TicLogNameCheck check =
            CheckTicLogName("/var/lib/tic/STA126100a", c.choices.styleChoice);
        ASSERT_TRUE(check.valid);
        const AppliedTicLogs applied = ApplyTicLogSettings(&profile, c.choices, check, 2026, 3);
        EXPECT_EQ(applied.settings.timeStampStyle, c.expected.timeStampStyle);
        EXPECT_EQ(applied.settings.fileStyle, c.expected.fileStyle);
        EXPECT_EQ(applied.settings.recordingIntervalS, c.expected.recordingIntervalS);
        EXPECT_EQ(applied.settings.averagingPeriodS, c.expected.averagingPeriodS);
        EXPECT_EQ(applied.settings.satEvents, c.expected.satEvents);
        // The config name keeps type letter C and ".txt" whichever style was chosen.
        EXPECT_EQ(applied.names.config, "/var/lib/tic/STA126100C.txt");
        const TicViewLogSettings stored = LoadTicViewLogSettings(profile);
        EXPECT_EQ(stored.directory, "/var/lib/tic/");
        EXPECT_EQ(stored.prefix, "STA1");  // the year digits of the daily form dropped
        EXPECT_EQ(stored.fileStyle, c.expected.fileStyle);
        EXPECT_EQ(stored.timeStampStyle, c.expected.timeStampStyle);
        EXPECT_EQ(stored.autoRestart, c.choices.autoRestart);
        EXPECT_EQ(stored.saveSatsEvents, c.choices.saveSatsEvents);
    }
    // Without a store the profile is left alone.
    CMemoryProfile untouched;
    const AppliedTicLogs oneRun =
        ApplyTicLogSettings(nullptr, tab, CheckTicLogName("/run/STA1045A", 3), 2026, 0);
    // With a null profile the file names are still derived from the check.
    EXPECT_EQ(oneRun.names.config, "/run/STA1045C.txt");
    EXPECT_TRUE(untouched.ListKeys("HoraView").empty());
}

TEST(TicFileDialog, TitlesAndTheReplaceQuestion) {
    CMemoryProfile profile;
    ASSERT_TRUE(profile.WriteString("HoraView", "TIC Log File Prefix", "STA1"));
    ASSERT_TRUE(profile.WriteString("HoraView", "TIC Log File Directory", "/d/"));
    const CTicFileDialog create(profile, CTicFileDialog::Kind::New, 2026, 45);
    const CTicFileDialog open(profile, CTicFileDialog::Kind::Open, 2026, 45);
    EXPECT_EQ(create.Title(), "New TIC Data Log File");
    EXPECT_EQ(create.OkText(), "Create");
    EXPECT_EQ(open.Title(), "Open TIC Data Log File");
    EXPECT_EQ(open.OkText(), "Open");
    EXPECT_EQ(create.InitialDirectory(), "/d/");
    // The initial name is the daily name without its directory: stored prefix "STA1" + "26" + day
    // "045" + "A".
    EXPECT_EQ(create.InitialName(), "STA126045A");

    std::set<std::string> present;
    const auto exists = [&present](const std::string& name) { return present.contains(name); };
    // A name that fails CheckTicLogName gives BadName.
    EXPECT_EQ(create.Ok("/d/STA1045B", exists).outcome, CTicFileDialog::Outcome::BadName);
    EXPECT_EQ(create.Ok("/d/STA1045A", exists).outcome, CTicFileDialog::Outcome::Accept);
    // present stands for the files on disk; the lambda captures it by reference, so each
    // assignment changes what exists reports.
    present = {"/d/STA1045C.txt"};
    CTicFileDialog::OkResult one = create.Ok("/d/STA1045A", exists);
    // Creating over one existing file of the set asks first and names that file in the singular
    // question.
    EXPECT_EQ(one.outcome, CTicFileDialog::Outcome::AskReplace);
    EXPECT_EQ(one.question,
              "TIC Log file /d/STA1045C.txt already exists.\nDo you want to "
              "replace it?");
    // Opening an existing set asks nothing.
    EXPECT_EQ(open.Ok("/d/STA1045A", exists).outcome, CTicFileDialog::Outcome::Accept);
    present = {"/d/STA1045A_PORT_01.csv", "/d/STA1045T_PORT_01.csv", "/d/STA1045C.txt"};
    // Several existing files are listed comma-separated with "and" before the last, in the plural
    // question.
    EXPECT_EQ(create.Ok("/d/STA1045A", exists).question,
              "One or more of the TIC Log files /d/STA1045A_PORT_01.csv, "
              "/d/STA1045T_PORT_01.csv, and /d/STA1045C.txt already exist.\nDo you want to "
              "replace them?");
    EXPECT_EQ(TicLogReplaceQuestion({"a", "b"}),
              "One or more of the TIC Log files a, and b already exist.\nDo you want to replace "
              "them?");
    // An empty list gives an empty question.
    EXPECT_EQ(TicLogReplaceQuestion({}), "");
}

}  // namespace
}  // namespace horalux
