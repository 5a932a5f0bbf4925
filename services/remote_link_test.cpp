/*
 * Tests the line interpreter, the line splitter and the file-name check without sockets: each line
 * goes straight into ProcessLine. The tests compare the reply bytes, the disconnect flag and the
 * calls the target logged. CRecordingTarget writes each action it is asked for as a short string
 * and answers from its own public fields. That lets a case show both that an accepted command
 * reached the target and that a refused one never did. RunCases builds a fresh target and
 * interpreter for every case. Tests that need state across lines, such as status after opening or
 * authentication, keep one interpreter for several lines.
 */
#include "services/remote_link.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace horalux {
namespace {

// Records what the interpreter asked for and answers from its fields.
class CRecordingTarget final : public IRemoteLinkTarget {
  public:
    std::string VersionText() const override { return "2.4.1"; }
    std::string ReferenceLocationText() const override { return location; }
    // The call is logged before the check, so a rejected location still shows in calls. "Err" in
    // any field makes the target refuse. The REFLOC case with an empty longitude expects the call
    // logged with "Err" in that place.
    std::optional<std::string> SetReferenceLocation(std::string_view lat, std::string_view lon,
                                                    std::string_view height) override {
        calls.push_back("REFLOC " + std::string(lat) + " " + std::string(lon) + " " +
                        std::string(height));
        if (lat == "Err" || lon == "Err" || height == "Err") {
            return std::nullopt;
        }
        location = std::string(lat) + "," + std::string(lon) + "," + std::string(height);
        return location;
    }
    // Marks the log open whatever gpsLogWorks says; only the return value reports failure.
    bool NewGpsLog(std::string_view type, std::string_view name, bool replace) override {
        calls.push_back("NEW " + std::string(type) + " " + std::string(name) +
                        (replace ? " REPLACE" : ""));
        gpsOpen = RemoteGpsLogStatus{std::string(type), std::string(name)};
        return gpsLogWorks;
    }
    bool OpenGpsLog(std::string_view type, std::string_view name) override {
        calls.push_back("OPEN " + std::string(type) + " " + std::string(name));
        gpsOpen = RemoteGpsLogStatus{std::string(type), std::string(name)};
        return gpsLogWorks;
    }
    // Returns whether a log was open. On a fresh target CLOSE therefore gets FAILED, but the call
    // is still logged.
    bool CloseGpsLog() override {
        calls.push_back("CLOSE");
        const bool was = gpsOpen.has_value();
        gpsOpen.reset();
        return was;
    }
    std::optional<RemoteGpsLogStatus> GpsLogStatus() const override { return gpsOpen; }
    std::optional<std::string> TicLogName() const override { return ticOpen; }
    // Returns the name that was open, which the CLOSE reply echoes. It returns nullopt when none
    // was open.
    std::optional<std::string> CloseTicLog() override {
        calls.push_back("TICCLOSE");
        auto was = ticOpen;
        ticOpen.reset();
        return was;
    }
    // Together with TicLogNameInFolder this gives every TICLOG reply its "/logs/" prefix, e.g.
    // "Site123A.csv" becomes "/logs/Site123A.csv".
    std::string DefaultTicLogName() const override { return "/logs/KALO348A"; }
    std::string TicLogNameInFolder(std::string_view name) const override {
        return "/logs/" + std::string(name);
    }
    // Keeps the request for TicLogOptionsBecomeTheRequest. The log counts as open only on Done, so
    // a Failed or BadName outcome leaves STATUS reporting CLOSED.
    RemoteTicLogOutcome RunTicLog(bool create, const std::string& path,
                                  const RemoteTicLogRequest& request) override {
        calls.push_back(std::string(create ? "TICNEW " : "TICOPEN ") + path);
        lastRequest = request;
        if (ticOutcome == RemoteTicLogOutcome::Done) {
            ticOpen = path;
        }
        return ticOutcome;
    }
    std::string LastTicText(RemoteTicKind kind) const override {
        // "T1" for Time and "A1" for any other kind; TICDATA replies quote these strings.
        return kind == RemoteTicKind::Time ? "T1" : "A1";
    }
    void SetTicSubscription(RemoteTicKind kind, std::int32_t count) override {
        calls.push_back(std::string(kind == RemoteTicKind::Time ? "SUBTIME " : "SUBAVG ") +
                        std::to_string(count));
    }

    // A bare REFLOC returns this text as it stands, spaces included.
    std::string location = "47.0000000,  8.0000000,500.00,452.00";
    bool gpsLogWorks = true;
    std::optional<RemoteGpsLogStatus> gpsOpen;
    std::optional<std::string> ticOpen;
    RemoteTicLogOutcome ticOutcome = RemoteTicLogOutcome::Done;
    RemoteTicLogRequest lastRequest;
    std::vector<std::string> calls;
};

// Appends "*" and the checksum that RemoteChecksum computes over the whole body, so the line
// passes the interpreter's check. The cases expect "*00" and a bare "*" to get no reply at all.
std::string WithChecksum(std::string body) {
    return body + "*" + RemoteChecksum(body);
}

struct Case {
    std::string line;
    // Lists what the target must have logged; an empty list means the command may not reach the
    // target.
    std::string reply;  // exact bytes sent
    std::vector<std::string> calls;
};

// Every interpreter gets the secret "s3cret", but it is enforced only when authRequired is true.
// Every case must leave disconnect false, so EXIT is tested separately.
void RunCases(const std::vector<Case>& cases, bool authRequired = false) {
    for (const Case& c : cases) {
        CRecordingTarget target;
        CRemoteLinkInterpreter interpreter(target, "s3cret", authRequired);
        const RemoteOutput out = interpreter.ProcessLine(c.line);
        EXPECT_EQ(out.bytes, c.reply) << c.line;
        EXPECT_EQ(target.calls, c.calls) << c.line;
        EXPECT_FALSE(out.disconnect) << c.line;
    }
}

TEST(RemoteLinkInterpreter, RepliesToEachCommand) {
    // Points to note: lines without "$" and a bare "$PQVXL" get nothing, while another talker's
    // sentence gets its tag with UNKNOWN. REFLOC needs exactly three fields. LOG names that look
    // like paths fail without a target call. Averaging periods pass from 2 (ALTIC2 in the next
    // test) through 20000 but not at 1 or 20001. Options are echoed in upper case, e.g. "ALINT2x"
    // comes back as "ALINT2X". TICDATA ONCE subscribes with 0 and replies at once, ALWAYS
    // subscribes with -1, and OFF subscribes with 0 and sends nothing.
    RunCases({
        {"$PQVXL,VERSION", "$PQVXL,VERSION,2.4.1\r\n", {}},
        {"$pqvxl,version", "$PQVXL,VERSION,2.4.1\r\n", {}},
        {"$PQVXL,VERSION,X", "$PQVXL,VERSION,X,BADOPTION\r\n", {}},
        {WithChecksum("$PQVXL,VERSION"), "$PQVXL,VERSION,2.4.1\r\n", {}},
        {"$PQVXL,VERSION*00", "", {}},
        {"$PQVXL,VERSION*", "", {}},
        {"PQVXL,VERSION", "", {}},
        {"$PQVXL", "", {}},
        {"$GPGGA,1,2", "$GPGGA,UNKNOWN\r\n", {}},
        {"$PQVXL,FOO", "$PQVXL,FOO,UNKNOWN\r\n", {}},
        {"$PQVXL,REFLOC", "$PQVXL,REFLOC,47.0000000,  8.0000000,500.00,452.00\r\n", {}},
        {"$PQVXL,REFLOC,47 30 N,8 15 E,400",
         "$PQVXL,REFLOC,47 30 N,8 15 E,400\r\n",
         {"REFLOC 47 30 N 8 15 E 400"}},
        {"$PQVXL,REFLOC,47,8", "$PQVXL,REFLOC,ERROR\r\n", {}},
        {"$PQVXL,REFLOC,47,8,1,2", "$PQVXL,REFLOC,ERROR\r\n", {}},
        {"$PQVXL,REFLOC,47,,1", "$PQVXL,REFLOC,ERROR\r\n", {"REFLOC 47 Err 1"}},
        {"$PQVXL,LOG,NEW,NMEA", "$PQVXL,LOG,NEW,NMEA,,NOFILENAME\r\n", {}},
        {"$PQVXL,LOG,NEW,NMEA,A.TXT,KEEP", "$PQVXL,LOG,NEW,NMEA,A.TXT,BADOPTION\r\n", {}},
        {"$PQVXL,log,new,nmea,Day1.txt",
         "$PQVXL,LOG,NEW,NMEA,Day1.txt,CREATED\r\n",
         {"NEW NMEA Day1.txt"}},
        {"$PQVXL,LOG,NEW,RAW,a.raw,replace",
         "$PQVXL,LOG,NEW,RAW,a.raw,CREATED\r\n",
         {"NEW RAW a.raw REPLACE"}},
        {"$PQVXL,LOG,OPEN,PVT,p.txt", "$PQVXL,LOG,OPEN,PVT,p.txt,OPENED\r\n", {"OPEN PVT p.txt"}},
        {"$PQVXL,LOG,NEW,NMEA,../etc/passwd", "$PQVXL,LOG,NEW,NMEA,../etc/passwd,FAILED\r\n", {}},
        {"$PQVXL,LOG,OPEN,NMEA,/tmp/x", "$PQVXL,LOG,OPEN,NMEA,/tmp/x,FAILED\r\n", {}},
        {"$PQVXL,LOG,OPEN,NMEA,..", "$PQVXL,LOG,OPEN,NMEA,..,FAILED\r\n", {}},
        {"$PQVXL,LOG,CLOSE", "$PQVXL,LOG,CLOSE,FAILED\r\n", {"CLOSE"}},
        {"$PQVXL,LOG,STATUS", "$PQVXL,LOG,STATUS,CLOSED\r\n", {}},
        {"$PQVXL,LOG,FLY", "$PQVXL,LOG,FLY,UNKNOWN\r\n", {}},
        {"$PQVXL,TICLOG,STATUS", "$PQVXL,TICLOG,STATUS,CLOSED\r\n", {}},
        {"$PQVXL,TICLOG,CLOSE", "$PQVXL,TICLOG,CLOSE,FAILED\r\n", {"TICCLOSE"}},
        {"$PQVXL,TICLOG,NEW",
         "$PQVXL,TICLOG,NEW,/logs/KALO348A,CREATED\r\n",
         {"TICNEW /logs/KALO348A"}},
        {"$PQVXL,TICLOG,OPEN,Site123A.csv,comma",
         "$PQVXL,TICLOG,OPEN,/logs/Site123A.csv,COMMA,OPENED\r\n",
         {"TICOPEN /logs/Site123A.csv"}},
        {"$PQVXL,TICLOG,NEW,,TI7", "$PQVXL,TICLOG,NEW,/logs/KALO348A,TI7,BADOPTION\r\n", {}},
        {"$PQVXL,TICLOG,NEW,,ALINT1", "$PQVXL,TICLOG,NEW,/logs/KALO348A,ALINT1,BADOPTION\r\n", {}},
        {"$PQVXL,TICLOG,NEW,,ALTIC20001",
         "$PQVXL,TICLOG,NEW,/logs/KALO348A,ALTIC20001,BADOPTION\r\n",
         {}},
        {"$PQVXL,TICLOG,NEW,,ALINT2x",
         "$PQVXL,TICLOG,NEW,/logs/KALO348A,ALINT2X,BADOPTION\r\n",
         {}},
        {"$PQVXL,TICLOG,NEW,,ALINT20000",
         "$PQVXL,TICLOG,NEW,/logs/KALO348A,ALINT20000,CREATED\r\n",
         {"TICNEW /logs/KALO348A"}},
        {"$PQVXL,TICLOG,NEW,../x123A", "$PQVXL,TICLOG,NEW,../x123A,BADFILENAME\r\n", {}},
        {"$PQVXL,TICLOG,NEW,c:x123A", "$PQVXL,TICLOG,NEW,c:x123A,BADFILENAME\r\n", {}},
        {"$PQVXL,TICLOG,FLY", "$PQVXL,TICLOG,FLY,UNKNOWN\r\n", {}},
        {"$PQVXL,TICDATA,TIME,ONCE", "$PQVXL,TICDATA,TIME,T1\r\n", {"SUBTIME 0"}},
        {"$PQVXL,TICDATA,average,always", "$PQVXL,TICDATA,AVERAGE,A1\r\n", {"SUBAVG -1"}},
        {"$PQVXL,TICDATA,TIME,OFF", "", {"SUBTIME 0"}},
        {"$PQVXL,TICDATA,TIME,SOMETIMES", "$PQVXL,TICDATA,TIME,SOMETIMES,UNKNOWN\r\n", {}},
        {"$PQVXL,TICDATA,FREQ,ONCE", "$PQVXL,TICDATA,FREQ,ONCE,UNKNOWN\r\n", {}},
    });
}

TEST(RemoteLinkInterpreter, TicLogOptionsBecomeTheRequest) {
    using Edit = void (*)(RemoteTicLogRequest&);
    struct OptionCase {
        std::string options;
        Edit edit;
    };
    // The mappings read from the cases: SPACE, COMMA and TAB give file styles 0, 1 and 2; MJD
    // gives time stamp style 1 and EXCEL gives 2. TI takes a code rather than seconds: TI1 gives
    // 0, TI30 gives 10, TIM 11 and TIH 12, while a bare TI means the stored interval and TI0 means
    // off. Options are matched without regard to case.
    const std::vector<OptionCase> cases{
        {"", [](RemoteTicLogRequest&) {}},
        {",SPACE,MJD", [](RemoteTicLogRequest& r) { r.fileStyle = 0, r.timeStampStyle = 1; }},
        {",TAB,EXCEL,REPLACE",
         [](RemoteTicLogRequest& r) { r.fileStyle = 2, r.timeStampStyle = 2, r.replace = true; }},
        {",TI", [](RemoteTicLogRequest& r) { r.recording = kRemoteRecordingStoredInterval; }},
        {",TI0", [](RemoteTicLogRequest& r) { r.recording = kRemoteRecordingOff; }},
        {",TI1", [](RemoteTicLogRequest& r) { r.recording = 0; }},
        {",TI30", [](RemoteTicLogRequest& r) { r.recording = 10; }},
        {",TIM", [](RemoteTicLogRequest& r) { r.recording = 11; }},
        {",TIH", [](RemoteTicLogRequest& r) { r.recording = 12; }},
        {",ALTIC2",
         [](RemoteTicLogRequest& r) { r.internalAveraging = false, r.averagingPeriodS = 2; }},
        {",alint500",
         [](RemoteTicLogRequest& r) { r.internalAveraging = true, r.averagingPeriodS = 500; }},
        {",ARON,SEOFF",
         [](RemoteTicLogRequest& r) { r.autoRestart = true, r.saveSatsEvents = false; }},
        {",AROFF,SEON",
         [](RemoteTicLogRequest& r) { r.autoRestart = false, r.saveSatsEvents = true; }},
        // Options end at the first empty field.
        {",COMMA,,XX", [](RemoteTicLogRequest& r) { r.fileStyle = 1; }},
    };
    for (const OptionCase& c : cases) {
        CRecordingTarget target;
        CRemoteLinkInterpreter interpreter(target, "", false);
        (void)interpreter.ProcessLine("$PQVXL,TICLOG,NEW,Kal12A" + c.options);
        ASSERT_EQ(target.calls.size(), 1U) << c.options;
        RemoteTicLogRequest expected;
        c.edit(expected);
        EXPECT_EQ(target.lastRequest, expected) << c.options;
    }
}

TEST(RemoteLinkInterpreter, FailedTicLogGetsNoResultWord) {
    CRecordingTarget target;
    target.ticOutcome = RemoteTicLogOutcome::Failed;
    CRemoteLinkInterpreter interpreter(target, "", false);
    // A Failed outcome leaves the reply ending in a bare comma with no result word, while BadName
    // adds BADFILENAME.
    EXPECT_EQ(interpreter.ProcessLine("$PQVXL,TICLOG,OPEN,Kal12A").bytes,
              "$PQVXL,TICLOG,OPEN,/logs/Kal12A,\r\n");
    target.ticOutcome = RemoteTicLogOutcome::BadName;
    EXPECT_EQ(interpreter.ProcessLine("$PQVXL,TICLOG,OPEN,Kal12").bytes,
              "$PQVXL,TICLOG,OPEN,/logs/Kal12,BADFILENAME\r\n");
}

// One interpreter handles every line here. STATUS echoes the type and the name with their case
// kept, and CLOSE echoes the path it closed before CLOSED.
TEST(RemoteLinkInterpreter, StatusAfterOpening) {
    CRecordingTarget target;
    CRemoteLinkInterpreter interpreter(target, "", false);
    (void)interpreter.ProcessLine("$PQVXL,LOG,OPEN,NMEA,Mixed.Case");
    EXPECT_EQ(interpreter.ProcessLine("$PQVXL,LOG,STATUS").bytes,
              "$PQVXL,LOG,STATUS,OPENED,NMEA,Mixed.Case\r\n");
    (void)interpreter.ProcessLine("$PQVXL,TICLOG,NEW,Kal12A");
    EXPECT_EQ(interpreter.ProcessLine("$PQVXL,TICLOG,STATUS").bytes,
              "$PQVXL,TICLOG,STATUS,/logs/Kal12A,OPENED\r\n");
    EXPECT_EQ(interpreter.ProcessLine("$PQVXL,TICLOG,CLOSE").bytes,
              "$PQVXL,TICLOG,CLOSE,/logs/Kal12A,CLOSED\r\n");
}

TEST(RemoteLinkInterpreter, ExitDisconnectsWithoutLineEnd) {
    // EXIT is accepted bare in either case, with the prefix, and with a checksum. The reply has no
    // CR LF, and every form sets disconnect.
    for (const std::string& line :
         std::vector<std::string>{"EXIT", "exit", "$PQVXL,EXIT", WithChecksum("$PQVXL,EXIT")}) {
        CRecordingTarget target;
        CRemoteLinkInterpreter interpreter(target, "", false);
        const RemoteOutput out = interpreter.ProcessLine(line);
        EXPECT_EQ(out.bytes, "DISCONNECTED") << line;
        EXPECT_TRUE(out.disconnect) << line;
    }
}

TEST(RemoteLinkInterpreter, WritingCommandsNeedTheSecretWhenAsked) {
    const std::vector<std::string> writes{"$PQVXL,LOG,NEW,NMEA,a.txt", "$PQVXL,LOG,OPEN,NMEA,a.txt",
                                          "$PQVXL,LOG,CLOSE",          "$PQVXL,TICLOG,NEW",
                                          "$PQVXL,TICLOG,OPEN,Kal12A", "$PQVXL,TICLOG,CLOSE",
                                          "$PQVXL,REFLOC,1,2,3"};
    // For each writing command: it is refused at first. The wrong secret differs only in case, yet
    // it fails and asks for a disconnect. The command is still refused and the target is
    // untouched. The exact secret then unlocks it, and ResetSession locks it again, so a new
    // session always starts unauthenticated.
    for (const std::string& line : writes) {
        CRecordingTarget target;
        CRemoteLinkInterpreter interpreter(target, "s3cret", true);
        EXPECT_TRUE(interpreter.ProcessLine(line).bytes.ends_with(",DENIED\r\n")) << line;
        const RemoteOutput wrong = interpreter.ProcessLine("$PQVXL,AUTH,S3CRET");
        EXPECT_EQ(wrong.bytes, "$PQVXL,AUTH,FAILED\r\n");
        EXPECT_TRUE(wrong.disconnect) << "one guess per connection";
        EXPECT_TRUE(interpreter.ProcessLine(line).bytes.ends_with(",DENIED\r\n")) << line;
        EXPECT_TRUE(target.calls.empty()) << line;
        EXPECT_EQ(interpreter.ProcessLine("$PQVXL,AUTH,s3cret").bytes, "$PQVXL,AUTH,OK\r\n");
        EXPECT_FALSE(interpreter.ProcessLine(line).bytes.ends_with(",DENIED\r\n")) << line;
        EXPECT_FALSE(target.calls.empty()) << line;
        interpreter.ResetSession();
        EXPECT_TRUE(interpreter.ProcessLine(line).bytes.ends_with(",DENIED\r\n")) << line;
    }
    // Reading commands need nothing.
    CRecordingTarget target;
    CRemoteLinkInterpreter interpreter(target, "s3cret", true);
    // STATUS only reads, so it answers without AUTH even when authentication is required.
    EXPECT_EQ(interpreter.ProcessLine("$PQVXL,LOG,STATUS").bytes, "$PQVXL,LOG,STATUS,CLOSED\r\n");
    // No secret set: nothing is guarded even when asked.
    CRemoteLinkInterpreter open(target, "", true);
    // With an empty secret the guard is off: CLOSE reaches the target and gets its ordinary
    // FAILED.
    EXPECT_EQ(open.ProcessLine("$PQVXL,LOG,CLOSE").bytes, "$PQVXL,LOG,CLOSE,FAILED\r\n");
}

TEST(RemoteLineSplitter, SplitsAtLfAndBoundsLines) {
    CRemoteLineSplitter splitter;
    // CR before LF is removed, and an LF alone also ends a line. The trailing "EX" is held back
    // until later feeds complete it.
    auto pieces = splitter.Feed("$PQVXL,VERSION\r\n$PQVXL,LOG,STATUS\nEX");
    ASSERT_EQ(pieces.size(), 2U);
    EXPECT_EQ(pieces[0].line, "$PQVXL,VERSION");
    EXPECT_EQ(pieces[1].line, "$PQVXL,LOG,STATUS");
    // A CR with no LF after it does not end the line yet.
    pieces = splitter.Feed("IT\r");
    EXPECT_TRUE(pieces.empty());
    pieces = splitter.Feed("\n");
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(pieces[0].line, "EXIT");

    // A line of exactly the bound passes; one byte more is dropped and
    // reported once, however long it grows; the next line is read.
    const std::string full(kRemoteMaxLineBytes, 'x');
    // A line exactly kRemoteMaxLineBytes long still passes whole.
    pieces = splitter.Feed(full + "\r\n");
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(pieces[0].line, full);
    std::size_t reports = 0;
    // 100 feeds of 1000 bytes with no line end. The splitter holds no more than the bound plus one
    // byte, and it reports the overlong line once in total.
    for (int i = 0; i < 100; ++i) {
        for (const auto& p : splitter.Feed(std::string(1000, 'y'))) {
            reports += p.tooLong ? 1 : 0;
        }
        EXPECT_LE(splitter.Held(), kRemoteMaxLineBytes + 1);
    }
    EXPECT_EQ(reports, 1U);
    // "tail\n" ends the overlong line, and its end is dropped with no second report. Only the next
    // line comes out.
    pieces = splitter.Feed("tail\n$PQVXL,VERSION\n");
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(pieces[0].line, "$PQVXL,VERSION");
    // One byte over the bound in a single feed gives one piece with tooLong set.
    pieces = splitter.Feed(std::string(kRemoteMaxLineBytes + 1, 'z') + "\n");
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_TRUE(pieces[0].tooLong);
}

TEST(RemoteLinkNames, OnlyBareNamesPass) {
    // Refused: an empty name, dot names, ".." anywhere (even inside "a..b"), either slash, a drive
    // colon, an embedded NUL and a tab. The NUL case is built with an explicit length of 3,
    // because a plain literal would stop at the NUL.
    const std::vector<std::pair<std::string, bool>> cases{
        {"KALO123A.csv", true},
        {"a", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a..b", false},
        {"a/b", false},
        {"a\\b", false},
        {"c:x", false},
        {std::string("a\0b", 3), false},
        {"a\tb", false},
    };
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(IsSafeRemoteFileName(name), safe) << name;
    }
}

}  // namespace
}  // namespace horalux
