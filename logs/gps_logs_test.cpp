// The GPS data log on its own: the record gate, the dialog model, the
// stamps and headers, the binary and RINEX writers byte for byte, the
// minute flush, failed writes and the configuration log buffer.
#include "logs/gps_logs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <vector>

#include "logs/tic_log_test_support.h"
#include "platform/log_notifier.h"

namespace horalux {
namespace {

using namespace std::string_literals;

// 2031-03-05 05:06:07 UTC, a Wednesday.
constexpr std::int64_t kTime = 1'930'453'567;
// This must equal WriteStamp's "%a %b %d %H:%M:%S %Y" format of kTime; the stamps append " UTC" to
// it.
constexpr std::string_view kTimeText = "Wed Mar 05 05:06:07 2031";

struct GateCase {
    std::int32_t interval;
    bool useGpsSecond;
    std::int32_t offset;
    // This is left empty for interval 1, where all 60 seconds are checked by count instead.
    std::vector<std::int32_t> dueSeconds;  // UTC seconds 0..59 that are due
};

TEST(GpsLogRecordGate, SelectsTheSecondsOfTheInterval) {
    // Every case uses a GPS-UTC offset of 18. For {60, false, 2}, second 59 gives s = 60, which
    // reduces to 0.
    const std::vector<GateCase> cases = {
        {1, false, 0, {}},  // every second (checked below)
        {10, false, 0, {0, 10, 20, 30, 40, 50}},
        {10, false, 1, {1, 11, 21, 31, 41, 51}},
        {10, false, 2, {9, 19, 29, 39, 49, 59}},
        // GPS seconds with an offset of 18 s and "+1": s + 18 - 1 = 0 mod 10.
        {10, true, 1, {3, 13, 23, 33, 43, 53}},
        {60, false, 0, {0}},
        {60, false, 2, {59}},
        {0, false, 0, {}},
    };
    for (const GateCase& c : cases) {
        GpsLogOptions o;
        o.intervalSeconds = c.interval;
        o.useGpsSecond = c.useGpsSecond;
        o.secondOffset = c.offset;
        std::vector<std::int32_t> due;
        for (std::int32_t s = 0; s < 60; ++s) {
            // The 18 seconds matter only for the useGpsSecond case; the other cases ignore it.
            if (GpsLogRecordDue(o, s, 18)) {
                due.push_back(s);
            }
        }
        if (c.interval == 1) {
            EXPECT_EQ(due.size(), 60U);
        } else {
            EXPECT_EQ(due, c.dueSeconds) << "interval " << c.interval << " offset " << c.offset;
        }
    }
}

TEST(GpsLogDialog, LogEveryMapsAndBinaryTypesNeedMotorolaBinary) {
    // The last two entries are the fallbacks for index 12 and, through the mapping below, for
    // index -1.
    const std::vector<std::int32_t> seconds = {1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30, 60, 1, 1};
    for (std::int32_t i = 0; i < 14; ++i) {
        EXPECT_EQ(LogIntervalFromIndex(i == 13 ? -1 : i), seconds[static_cast<std::size_t>(i)]);
    }
    struct ModeCase {
        InterfaceMode mode;
        bool binary;
        bool rinex;
    };
    // Only MotorolaBinary enables both binary types; RxOnly enables Binary but not Rinex.
    for (const ModeCase& m : {ModeCase{InterfaceMode::MotorolaBinary, true, true},
                              ModeCase{InterfaceMode::MotorolaBinaryRxOnly, true, false},
                              ModeCase{InterfaceMode::GenericNmea, false, false},
                              ModeCase{InterfaceMode::UbloxUbx, false, false}}) {
        CLogType dialog;
        EXPECT_EQ(dialog.title, "New File Type");
        dialog.Show("New GPS Log Type", m.mode);
        EXPECT_EQ(dialog.title, "New GPS Log Type");
        // A refused Ok leaves the dialog usable, so the same object is tried again with other
        // types.
        dialog.logType = 1;
        EXPECT_EQ(dialog.Ok(), m.binary);
        dialog.logType = 4;
        EXPECT_EQ(dialog.Ok(), m.rinex);
        dialog.logType = 2;
        // Index 6 of the table is 10 seconds; PVT is enabled in every mode.
        dialog.logEvery = 6;
        ASSERT_TRUE(dialog.Ok());
        EXPECT_EQ(dialog.Options().intervalSeconds, 10);
        EXPECT_EQ(dialog.Options().type, GpsLogType::Pvt);
    }
    EXPECT_EQ(NewGpsLogFileDialog(GpsLogType::Pvt).extension, "csv");
    // The new and open dialogs differ for PVT: csv for a new file, txt for an opened one.
    EXPECT_EQ(OpenGpsLogFileDialog(GpsLogType::Pvt).extension, "txt");
    EXPECT_EQ(NewGpsLogFileDialog(GpsLogType::Rinex).title, "New Binary Log File");
    EXPECT_EQ(OpenGpsLogFileDialog(GpsLogType::Nmea).title, "Open NMEA Common Format Log File");
}

TEST(GpsLogHeaders, PvtColumnsByReceiverAndFile) {
    // Built from the column rules: fields joined with commas.
    auto channels = [](int count, bool iode) {
        std::string out;
        for (int n = 1; n <= count; ++n) {
            const std::string k = std::to_string(n);
            out += (n > 1 ? "," : "") + "svid_"s + k + ",ch_mode_" + k + ",sig_str_" + k +
                   (iode ? ",iode_" + k : "") + ",ch_stat_" + k;
        }
        return out;
    };
    EXPECT_EQ(PvtColumnHeader(InterfaceMode::MotorolaBinary, 8, true),
              "Date,Time,lat(mas),long(mas),height,height_msl,velocity,heading,dop_type,dop,"
              "vis_sats,tracked_sats,rcvr_status," +
                  channels(8, false));
    EXPECT_EQ(PvtColumnHeader(InterfaceMode::MotorolaBinary, 6, false),
              "month,day,year,hour,minutes,seconds,lat(mas),long(mas),height,height_msl,north,"
              "east,vertical,velocity,heading,dop_type,dop,no_vis_sat,no_tracked,rcvr_status," +
                  channels(6, false));
    // Only the new-file 12-channel set carries iode columns, and RxOnly shares the Motorola
    // headers.
    const std::string twelveNew = PvtColumnHeader(InterfaceMode::MotorolaBinaryRxOnly, 12, true);
    EXPECT_TRUE(
        twelveNew.starts_with("Date,Time,lat(mas),long(mas),height,height_msl,velocity_3D,"
                              "velocity_2D,heading,dop_type,dop,vis_sats,tracked_sats,"
                              "rcvr_status,ID_tag," +
                              channels(12, true) + ",reserved,reserved,clock_bias,"))
        << twelveNew;
    EXPECT_TRUE(twelveNew.ends_with(",temperature,UTC_Data,GMT_Data"));
    EXPECT_TRUE(PvtColumnHeader(InterfaceMode::MotorolaBinary, 12, false)
                    .ends_with("Unfiltered_vertical,velocity_3D,velocity_2D,heading,dop_type,dop,"
                               "no_vis_sat,no_tracked,rcvr_status," +
                               channels(12, false)));
    // NMEA modes ignore the channel count, so -1 still gives a header.
    EXPECT_TRUE(PvtColumnHeader(InterfaceMode::GarminNmea, -1, true).starts_with("time,lat_deg,"));
    EXPECT_TRUE(PvtColumnHeader(InterfaceMode::GenericNmea, -1, false)
                    .starts_with("hour,minutes,seconds,"));
    EXPECT_EQ(PvtColumnHeader(InterfaceMode::UbloxUbx, 16, true), "");
    // A Motorola mode with 10 channels has no column set and gives no header.
    EXPECT_EQ(PvtColumnHeader(InterfaceMode::MotorolaBinary, 10, true), "");
}

class GpsLogFile : public ::testing::Test {
  protected:
    // State is set after logs is built; this works because CGpsLogs holds a reference and reads
    // the mode and channels only when a log is opened.
    GpsLogFile() {
        logs.SetCommandSender([this](std::string_view c) { commands.emplace_back(c); });
        state.interfaceMode = InterfaceMode::MotorolaBinary;
        state.identity.rxChannels = 8;
    }
    // Every case reuses this name, and opening with create truncates whatever an earlier case
    // left.
    [[nodiscard]] std::string Name() const { return dir.Dir() + "log.bin"; }
    [[nodiscard]] std::string Content() const { return test::ReadWholeFile(Name()); }
    // The interval is stored, but the tests drive the record gate directly through
    // SetLogRecordDue.
    bool Open(GpsLogType type, bool create = true, std::int32_t interval = 1) {
        GpsLogOptions o;
        o.type = type;
        o.intervalSeconds = interval;
        return logs.OpenGpsLogFile(o, Name(), create);
    }

    // The members that logs refers to are declared before it, so they are built first.
    test::CScratchDir dir;
    ReceiverState state;
    CGpsTime time{kTime};
    CRecordingNotifier notifier;
    CGpsLogs logs{state, time, notifier};
    std::vector<std::string> commands;
};

TEST_F(GpsLogFile, BinaryMessagesAreWrittenByteForByteWithChecksumAndCrLf) {
    ASSERT_TRUE(Open(GpsLogType::Binary));
    logs.SetLogRecordDue(true);
    // The payload holds NUL, CR, LF and '@' bytes to show the message is written unchanged; the s
    // literal keeps the embedded NUL.
    const std::string payload = "@@Zz\x00\x0d\x0a\x40\xff@@"s;
    logs.WriteBinaryLogMessage(payload);
    logs.SetLogRecordDue(false);
    logs.WriteBinaryLogMessage("@@Ea\x01"s);  // not due: not written
    logs.SetLogRecordDue(true);
    logs.WriteBinaryLogMessage("@@Cj"s);
    EXPECT_TRUE(logs.CloseGpsLog());
    // Exclusive-or after the two '@': 'Z' ^ 'z' ^ 0x00 ^ 0x0d ^ 0x0a ^ 0x40 ^ 0xff ^ '@' ^ '@'.
    const char sum1 = static_cast<char>('Z' ^ 'z' ^ 0x0d ^ 0x0a ^ 0x40 ^ 0xff);
    const char sum2 = static_cast<char>('C' ^ 'j');
    EXPECT_EQ(Content(), payload + sum1 + "\r\n" + "@@Cj" + sum2 + "\r\n")
        << "the binary log has no stamps";
}

TEST_F(GpsLogFile, RinexKeepsPositionAndDopForTheTimeMessage) {
    ASSERT_TRUE(Open(GpsLogType::Rinex));
    // With 8 channels, more than seven, the start command is "@@Eg".
    EXPECT_EQ(commands, (std::vector<std::string>{"@@Eg\x01"s, "@@Bi\x01"s}));
    // This frames a message as WriteMessage does: the XOR of bytes from index 2 on, then CR LF.
    auto framed = [](const std::string& m) {
        char sum = 0;
        for (std::size_t i = 2; i < m.size(); ++i) {
            sum = static_cast<char>(sum ^ m[i]);
        }
        return m + sum + "\r\n";
    };
    logs.SetLogRecordDue(true);
    logs.WriteBinaryLogMessage("@@Ea1"s);
    logs.WriteBinaryLogMessage("@@Ea2"s);  // replaces the kept one
    logs.WriteBinaryLogMessage("@@Ek1"s);
    // In RINEX mode "@@Cj" is not in the selection and is dropped, even though it is due.
    logs.WriteBinaryLogMessage("@@Cj1"s);  // not in the selection
    logs.WriteBinaryLogMessage("@@Eg1"s);
    logs.WriteBinaryLogMessage("@@Ha1"s);
    // A second that is not due empties what was kept.
    logs.SetLogRecordDue(false);
    logs.WriteBinaryLogMessage("@@Ea3"s);
    logs.WriteBinaryLogMessage("@@Ek3"s);
    logs.WriteBinaryLogMessage("@@Eg3"s);
    logs.SetLogRecordDue(true);
    // "@@Eg4" is written alone because the not-due "@@Eg3" cleared what was held.
    logs.WriteBinaryLogMessage("@@Eg4"s);
    ASSERT_TRUE(logs.CloseGpsLog());
    // Closing sends the same two commands with parameter 0.
    EXPECT_EQ(commands.size(), 4U);
    EXPECT_EQ(commands[2], "@@Eg\x00"s);
    EXPECT_EQ(commands[3], "@@Bi\x00"s);
    EXPECT_EQ(Content(), framed("@@Ea2") + framed("@@Ek1") + framed("@@Eg1") + framed("@@Ha1") +
                             framed("@@Eg4"));
}

TEST_F(GpsLogFile, TextLogsGetTheirStampsAndOnlyDueRecords) {
    // The literal pins kGpsLogVersionText exactly.
    const std::string version = "Version 2.7.40";
    const std::string when = std::string(kTimeText) + " UTC";
    struct StampCase {
        GpsLogType type;
        std::string opened;
        std::string closed;
    };
    // The fixture's MotorolaBinary mode with 8 channels and create set give the new-file 8-channel
    // header.
    const std::string header8 = PvtColumnHeader(InterfaceMode::MotorolaBinary, 8, true);
    const std::vector<StampCase> cases = {
        {GpsLogType::Raw, "; Opened Horalux " + version + " Raw Data Log at " + when + "\n",
         "; Closed Horalux " + version + " Log at " + when + "\n"},
        {GpsLogType::Pvt,
         "; Opened Horalux " + version + " PVT Data Log at " + when +
             "\n; Receiver: unknown, software date unknown\n" + header8 + "\n",
         "; Closed Horalux " + version + " Log at " + when + "\n"},
        {GpsLogType::Nmea, "$PQVXM Opened Horalux " + version + " Log at " + when + "\n",
         "$PQVXM Closed Horalux " + version + " Log at " + when + "\n"},
    };
    for (const StampCase& c : cases) {
        ASSERT_TRUE(Open(c.type));
        // The refused second open must leave the first log open and its file unchanged.
        EXPECT_FALSE(Open(GpsLogType::Raw)) << "a second log is refused";
        logs.SetLogRecordDue(true);
        logs.WriteLogRecord(c.type, "due");
        // The empty line, another type's record and the record outside a due second all leave no
        // trace.
        logs.WriteLogRecord(c.type, "");
        logs.WriteLogRecord(c.type == GpsLogType::Raw ? GpsLogType::Pvt : GpsLogType::Raw,
                            "another log's record");
        logs.SetLogRecordDue(false);
        logs.WriteLogRecord(c.type, "not due");
        ASSERT_TRUE(logs.CloseGpsLog());
        // A second close finds nothing open and returns false.
        EXPECT_FALSE(logs.CloseGpsLog());
        EXPECT_EQ(Content(), c.opened + "due\n" + c.closed);
    }
}

TEST_F(GpsLogFile, AppendingKeepsTheFileAndTakesTheExistingFileHeader) {
    // The receiver line is built from the state description and the date given to the log.
    state.rxDescription = "Motorola M12+";
    logs.SetRxSoftwareDate("Feb 12 2004");
    ASSERT_TRUE(Open(GpsLogType::Pvt));
    ASSERT_TRUE(logs.CloseGpsLog());
    const std::string first = Content();
    EXPECT_NE(first.find("; Receiver: Motorola M12+, software date Feb 12 2004\n"),
              std::string::npos);
    // Opening without create keeps the earlier content and writes the reopened-file column set.
    ASSERT_TRUE(Open(GpsLogType::Pvt, false));
    ASSERT_TRUE(logs.CloseGpsLog());
    const std::string both = Content();
    ASSERT_TRUE(both.starts_with(first));
    // The search starts after the first content, so only the appended part counts.
    EXPECT_NE(both.find(PvtColumnHeader(InterfaceMode::MotorolaBinary, 8, false), first.size()),
              std::string::npos);
}

TEST_F(GpsLogFile, RawLinesLoseTrailingLineEndsAndAMissingFolderOpensNothing) {
    ASSERT_TRUE(Open(GpsLogType::Raw));
    logs.SetLogRecordDue(true);
    // All three trailing line ends are removed, and the "\r\n" line that follows becomes empty and
    // is skipped.
    logs.WriteRawLine("-> @@Ha text\r\n\n");
    logs.WriteRawLine("\r\n");
    ASSERT_TRUE(logs.CloseGpsLog());
    const std::string content = Content();
    EXPECT_NE(content.find("\n-> @@Ha text\n; Closed"), std::string::npos) << content;

    GpsLogOptions o;
    // A missing folder fails the open and leaves no log open; the default options are Raw.
    EXPECT_FALSE(logs.OpenGpsLogFile(o, dir.Dir() + "no/such/log.txt", true));
    EXPECT_FALSE(logs.GpsLogOpen());
    std::filesystem::create_symlink(Name(), dir.Dir() + "link.txt");
    // The test expects a symbolic link to an existing log to be refused.
    EXPECT_FALSE(logs.OpenGpsLogFile(o, dir.Dir() + "link.txt", true)) << "links are refused";
    EXPECT_FALSE(logs.OpenGpsLogFile(o, Name(), true, true)) << "exclusive: the file exists";
    EXPECT_EQ(Content(), content) << "and is left as it was";
    // Exclusive create succeeds on a name that does not exist yet.
    ASSERT_TRUE(logs.OpenGpsLogFile(o, dir.Dir() + "new.txt", true, true));
    EXPECT_TRUE(logs.CloseGpsLog());
}

TEST_F(GpsLogFile, MinuteFlushPutsRecordsOnDiskAndFollowsARemovedName) {
    ASSERT_TRUE(Open(GpsLogType::Nmea));
    logs.SetLogRecordDue(true);
    logs.WriteLogRecord(GpsLogType::Nmea, "$PQVXA,one");
    // A minute flush with nothing pending only syncs the file and keeps the log open.
    logs.ReopenGpsLogs();
    ASSERT_TRUE(logs.GpsLogOpen());
    EXPECT_NE(Content().find("$PQVXA,one\n"), std::string::npos);
    // The file's name is removed: the next record is kept, then written to
    // the file made again under its name at the minute.
    std::filesystem::remove(Name());
    logs.WriteLogRecord(GpsLogType::Nmea, "$PQVXA,two");
    EXPECT_GT(logs.PendingBytes(), 0U);
    logs.ReopenGpsLogs();
    EXPECT_TRUE(logs.GpsLogOpen());
    // The remade file holds only the retried record; the opening stamp was in the removed one.
    EXPECT_EQ(Content(), "$PQVXA,two\n");
    // The single notice comes from keeping the record; the successful retry adds none.
    EXPECT_EQ(notifier.Notices().size(), 1U);
}

TEST_F(GpsLogFile, AFailingWriteIsReportedOnceAndRetriedAtTheMinute) {
    ASSERT_TRUE(Open(GpsLogType::Raw));
    logs.SetLogRecordDue(true);
    // The limit is set to the size after the opening stamp, so every record write fails.
    const std::size_t opened = Content().size();
    // A file size limit makes every further write fail (EFBIG), as a full
    // disk would.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = opened;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The first failure is kept and reported; the next two records are appended to pending without
    // a report.
    for (int i = 0; i < 3; ++i) {
        logs.WriteRawLine("record " + std::to_string(i));
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Content().size(), opened) << "nothing written while the limit held";
    ASSERT_EQ(notifier.Notices().size(), 1U) << "reported once";
    EXPECT_NE(notifier.Notices()[0].text.find("cannot be written"), std::string::npos);
    // With the limit lifted, the retry writes all three records in their order.
    logs.ReopenGpsLogs();
    EXPECT_TRUE(logs.GpsLogOpen());
    EXPECT_EQ(Content().substr(opened), "record 0\nrecord 1\nrecord 2\n");
    EXPECT_EQ(logs.PendingBytes(), 0U);
}

TEST_F(GpsLogFile, ARemovedFolderClosesTheLogWithOneReport) {
    const std::string sub = dir.Dir() + "sub";
    std::filesystem::create_directory(sub);
    GpsLogOptions o;
    ASSERT_TRUE(logs.OpenGpsLogFile(o, sub + "/raw.txt", true));
    logs.SetLogRecordDue(true);
    // Removing the folder drops the file's last name, so the next write sees a link count of zero.
    std::filesystem::remove_all(sub);
    logs.WriteRawLine("lost");
    logs.WriteRawLine("lost too");
    ASSERT_EQ(notifier.Notices().size(), 1U);
    // The name cannot be made again in a missing folder, so the log closes with a second notice
    // counting the lost bytes.
    logs.ReopenGpsLogs();
    EXPECT_FALSE(logs.GpsLogOpen());
    ASSERT_EQ(notifier.Notices().size(), 2U);
    EXPECT_NE(notifier.Notices()[1].text.find("bytes not written"), std::string::npos)
        << notifier.Notices()[1].text;
    logs.WriteRawLine("after");  // closed: nothing, no report
    // A closed log makes the minute step do nothing, so no notice is added.
    logs.ReopenGpsLogs();
    EXPECT_EQ(notifier.Notices().size(), 2U);
}

TEST(ConfigLogBuffer, KeepsLinesUntilTheLogOpensAndOverflowsOnce) {
    bool open = false;
    std::vector<std::string> written;
    CConfigLogBuffer log([&] { return open; }, [&](std::string_view l) { written.emplace_back(l); },
                         [] { return "STAMP"s; });
    const std::string line(99, 'x');  // 100 characters kept per line
    for (int i = 0; i < 250; ++i) {
        // The expected sizes rely on "\r\n" being removed and '\n' being added, keeping 100
        // characters per line.
        log.LogConfigLine(line + "\r\n");
    }
    const std::string& kept = log.Buffer();
    // 200 lines reach 20 000 characters; the 201st finds more than 19 999
    // and adds the overflow line instead, once.
    EXPECT_EQ(kept.size(), 20000U + 6U + CConfigLogBuffer::kOverflowText.size());
    EXPECT_TRUE(kept.ends_with("STAMP "s + std::string(CConfigLogBuffer::kOverflowText)));
    EXPECT_TRUE(written.empty());
    open = true;
    // An empty text writes nothing of its own and only flushes the buffer.
    log.LogConfigLine("");
    // This is the 200 kept lines plus the overflow line; the 49 lines after the overflow were
    // dropped.
    ASSERT_EQ(written.size(), 201U);
    EXPECT_EQ(written.front(), line);
    // The overflow text's trailing newline is stripped when the backlog is written.
    EXPECT_EQ(written.back(), "STAMP *** Configuration buffer overflow before log opened ***");
    EXPECT_TRUE(log.Buffer().empty());
    // With the file open, the text goes straight out split into two lines.
    log.LogConfigLine("a\nb\n");
    EXPECT_EQ(written.size(), 203U);
}

}  // namespace
}  // namespace horalux
