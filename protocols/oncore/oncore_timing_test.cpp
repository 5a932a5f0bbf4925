// Timing messages: leap seconds, UTC offset, T-RAIM and sawtooth, the echoes
// of the time, 1PPS and T-RAIM settings, and the pseudorange output.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocols/oncore/oncore_decoder.h"
#include "protocols/oncore/oncore_test_host.h"

namespace horalux {
namespace {

using test::CFakeOncoreHost;
using test::CMessage;
using test::Utc;

// Each test gets a fresh fake host and a decoder bound to it, so host state such as configLines,
// idText or qErrSerial starts empty in every test.
class OncoreTimingTest : public ::testing::Test {
  protected:
    std::string Decode(const std::string& message) { return decoder.DecodeOncoreMessage(message); }

    CFakeOncoreHost host;
    // Members are built in declaration order, so host exists before the decoder takes it and its
    // parts; swapping the two fields would hand the decoder an unbuilt host.
    COncoreDecoder decoder{host, host.Parts()};
};

// ---- Leap seconds and the UTC offset.

TEST_F(OncoreTimingTest, LeapSecondAnnouncementTable) {
    // today is the clock time the decoder sees; present and future are the two leap-second counts;
    // year, month and day give the announced date; pending and indicator are the expected results.
    struct Case {
        const char* name;
        std::int64_t today;
        unsigned present, future, year, month, day;
        std::int32_t pending;
        std::int32_t indicator;
    } const cases[] = {
        {"next month, next year", Utc(2016, 12, 15, 0, 0, 0), 17, 18, 2017, 1, 1, 1, 1},
        {"this month", Utc(2016, 12, 15, 0, 0, 0), 17, 18, 2016, 12, 31, 1, -1},
        {"next month", Utc(2016, 11, 20, 0, 0, 0), 17, 18, 2016, 12, 31, 1, 1},
        {"today counts", Utc(2016, 12, 31, 0, 0, 0), 17, 18, 2016, 12, 31, 1, -1},
        {"negative leap second", Utc(2016, 11, 20, 0, 0, 0), 18, 17, 2016, 12, 31, 2, 2},
        {"equal counts", Utc(2016, 11, 20, 0, 0, 0), 18, 18, 2016, 12, 31, 0, 0},
        {"announcement in the past", Utc(2017, 1, 2, 0, 0, 0), 17, 18, 2017, 1, 1, 0, -1},
        {"months away", Utc(2016, 6, 1, 0, 0, 0), 17, 18, 2016, 12, 31, 1, -1},
    };
    // Each case builds its own host and decoder so one case's leap state cannot carry into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        // The clock is set before decoding because the indicator depends on how far the announced
        // date is from today.
        h.calendar.SetTime(c.today);
        CMessage m("Gj", 18);
        // Reading the table: pending is 1 when future exceeds present, 2 when it is smaller, 0
        // when equal or when the date is already past (Jan 2 against Jan 1). The indicator copies
        // pending only when the date falls in the calendar month after today's (Dec 15 to Jan 1
        // gives 1; Nov 20 to Dec 31 gives 1); the same month, months away, or a past date give -1.
        m.U8(4, c.present).U8(5, c.future).U16(6, c.year).U8(8, c.month).U8(9, c.day);
        d.DecodeOncoreMessage(m.Bytes());
        EXPECT_EQ(h.state.leapPending, c.pending);
        EXPECT_EQ(h.state.leapIndicator, c.indicator);
    }
}

TEST_F(OncoreTimingTest, LeapSecondReplyText) {
    host.calendar.SetTime(Utc(2016, 11, 20, 0, 0, 0));
    CMessage m("Gj", 18);
    // Bytes 10 and 11 form one time field: the integer part comes from byte 10, and the 32-bit
    // value is printed as nine fractional digits, so 23 and 12345 give "23.000012345".
    m.U8(4, 17).U8(5, 18).U16(6, 2016).U8(8, 12).U8(9, 31).U8(10, 23).U32(11, 12345);
    m.U8(15, 1).U8(16, 2).U8(17, 3);
    EXPECT_EQ(Decode(m.Bytes()), "@@Gj,17,18,2016,12,31,23.000012345,1,2,3\n");
}

// The older status message stores its byte straight into leapPending, including the unknown value
// 7, whose text is "...". The indicator stays -1 for every status.
TEST_F(OncoreTimingTest, OlderLeapStatusAndUtcOffset) {
    struct Case {
        unsigned status;
        const char* reply;
    } const cases[] = {
        {0, "@@Bj No leap second pending\n"},
        {1, "@@Bj Addition of one leap second is pending\n"},
        {2, "@@Bj Subtraction of one leap second is pending\n"},
        {7, "@@Bj ...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        EXPECT_EQ(d.DecodeOncoreMessage(CMessage("Bj", 5).U8(4, c.status).Bytes()), c.reply);
        EXPECT_EQ(h.state.leapPending, static_cast<std::int32_t>(c.status));
        EXPECT_EQ(h.state.leapIndicator, -1);
    }
    EXPECT_EQ(Decode(CMessage("Bo", 5).U8(4, 18).Bytes()), "@@Bo - UTC offset = 18 seconds\n");
    EXPECT_EQ(host.state.gpsUtcOffset, 18);
}

// ---- T-RAIM.

CMessage Hn() {
    // The sawtooth byte 0xF6 is read as signed, giving -10, which prints as -10.00. Bytes 15 and
    // 16 fill the first channel slot: id 14 and -12, shown as -0.000000012.
    CMessage m("Hn", 75);
    m.U8(4, 1).U8(5, 0).U8(6, 0).U8(7, 1).U32(8, 0x00000400).U16(12, 23).U8(14, 0xF6);
    m.U8(15, 14).I32(16, -12);
    return m;
}

TEST_F(OncoreTimingTest, HnStoresTheSawtoothAndAccuracy) {
    const std::string reply = Decode(Hn().Bytes());
    EXPECT_DOUBLE_EQ(host.state.qErr, -10.0);
    EXPECT_TRUE(host.state.qErrValid);
    // The serial rises by one on each decoded message (1, then 2), so readers can tell a new
    // sawtooth from the one they already used.
    EXPECT_EQ(host.state.qErrSerial, 1U);  // one fresh value for the counter ports
    (void)Decode(Hn().Bytes());
    EXPECT_EQ(host.state.qErrSerial, 2U);
    EXPECT_EQ(host.timingAccuracy, std::optional<std::uint16_t>{23});
    std::string expected =
        "@@Hn , Pulse on, 1PPS Ref to UTC, T-RAIM Solution Status OK, T-RAIM Status Can Detect "
        "But Not Isolate, SVIDs Removed= 0x00000400, Sawtooth -10.00, One-Sigma Accuracy 23, 14, "
        "-0.000000012";
    // The reply always lists twelve channel slots; the eleven left at zero print as "0,
    // 0.000000000".
    for (int k = 1; k < 12; ++k) {
        expected += ", 0, 0.000000000";
    }
    EXPECT_EQ(reply, expected + "\n");
    // This message only reports status, so nothing is added to the setup log.
    EXPECT_TRUE(host.configLines.empty());
}

TEST_F(OncoreTimingTest, HnStatusWordsTable) {
    struct Case {
        // The table shows that a pulse value of 5 still reads "on". Reference 1 is GPS and 0 is
        // UTC. Solution and status value 2 map to UNKNOWN and "Can't Detect or Isolate".
        unsigned pulse, reference, solution, status;
        const char* words;
    } const cases[] = {
        {0, 1, 1, 0,
         "Pulse off, 1PPS Ref to GPS, T-RAIM Solution Status ALARM, T-RAIM Status Can Detect and "
         "Isolate"},
        {5, 0, 2, 2,
         "Pulse on, 1PPS Ref to UTC, T-RAIM Solution Status UNKNOWN, T-RAIM Status Can't Detect "
         "or Isolate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        // Only the four status bytes are overwritten, so the rest of the reply stays as Hn()
        // builds it.
        CMessage m = Hn();
        m.U8(4, c.pulse).U8(5, c.reference).U8(6, c.solution).U8(7, c.status);
        EXPECT_NE(d.DecodeOncoreMessage(m.Bytes()).find(c.words), std::string::npos);
    }
}

// A pending request to show the next T-RAIM status survives while the ID window is closed. The
// first message decoded with the window open writes its reply, minus the newline, to idText and
// clears the request.
TEST_F(OncoreTimingTest, TraimStatusShownInTheIdWindowOnceWhenAsked) {
    host.showNextTraim = true;
    Decode(Hn().Bytes());
    EXPECT_TRUE(host.idText.empty()) << "no window: the request waits";
    EXPECT_TRUE(host.showNextTraim);
    host.idWindowOpen = true;
    const std::string reply = Decode(Hn().Bytes());
    EXPECT_EQ(host.idText + "\n", reply);
    EXPECT_FALSE(host.showNextTraim);
    Decode(Hn().Bytes());
    EXPECT_EQ(host.idText + "\n", reply) << "shown once";
}

CMessage En() {
    CMessage m("En", 66);
    // Bytes 9 to 18 print digit by digit, so 1 at byte 9 and 9 at byte 18 give "1000000009". The
    // limit 10 prints as "1000 nsec", and control 3 reads "ON if T-RAIM is OK".
    m.U8(5, 1).U16(6, 10).U8(8, 3).U8(9, 1).U8(18, 9).U8(19, 1).U8(20, 1).U8(21, 0).U8(22, 0);
    // The sawtooth 5 prints as "05.00". The first of eight channel slots is id 21 with 1500, shown
    // as 0.000001500.
    m.U16(23, 7).U8(25, 0x05).U8(26, 21).I32(27, 1500);
    return m;
}

TEST_F(OncoreTimingTest, EnRepliesAndLogsOnlyChangedSetups) {
    const std::string setup =
        "@@En, TRAIM (8-ch) ENABLED, limit = 1000 nsec, 1PPS is ON if T-RAIM is OK, 1000000009, "
        "pulse status is ON, 1PPS pulse sync is referenced to GPS, Time RAIM solution status is "
        "OK, Time RAIM status is detection and isolation possible, ";
    std::string expected = setup + "Sawtooth = 05.00, One-Sigma Accuracy = 7, 21, 0.000001500";
    for (int k = 1; k < 8; ++k) {
        expected += ", 0, 0.000000000";
    }
    EXPECT_EQ(Decode(En().Bytes()), expected + "\n");
    // Only the setup part, up to the sawtooth, is logged, with no newline.
    EXPECT_EQ(host.configLines, std::vector<std::string>{setup});
    EXPECT_DOUBLE_EQ(host.state.qErr, 5.0);

    CMessage sameSetup = En();
    // A message whose setup part matches the last logged one is not logged again, even though its
    // sawtooth differs.
    sameSetup.U8(25, 0x03);  // a new sawtooth only
    Decode(sameSetup.Bytes());
    EXPECT_EQ(host.configLines.size(), 1U) << "an unchanged setup is logged once";

    CMessage changed = En();
    // Setting byte 21 to 1 turns the solution status to ALARM, which changes the setup text and
    // adds a second log line.
    changed.U8(21, 1);
    Decode(changed.Bytes());
    ASSERT_EQ(host.configLines.size(), 2U);
    EXPECT_NE(host.configLines[1].find("solution status is ALARM"), std::string::npos);
}

TEST_F(OncoreTimingTest, TraimSetupWordsTable) {
    struct Case {
        unsigned enable, control, pulse, sync, solution, status;
        const char* words;
    } const cases[] = {
        {0, 0, 0, 0, 2, 2,
         "TRAIM (6-ch) DISBLED, limit = 000 nsec, 1PPS is OFF always, 0000000000, pulse status is "
         "OFF, 1PPS pulse sync is referenced to UTC, Time RAIM solution status is UNKNOWN, Time "
         "RAIM status is neither detection or isolation possible, Sawtooth = 00.00"},
        {2, 4, 2, 2, 3, 3,
         "TRAIM (6-ch) ERROR, limit = 000 nsec, 1PPS state ERROR, 0000000000, pulse status is "
         "ERROR, 1PPS pulse sync is ERROR, Time RAIM solution status is ERROR, Time RAIM status is "
         "ERROR, "},
        {1, 1, 1, 1, 1, 1, "1PPS is ON always"},
        {1, 2, 1, 1, 1, 1, "1PPS is ON if tracking 1+ satellites"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        CMessage m("Bn", 56);
        m.U8(5, c.enable).U8(8, c.control).U8(19, c.pulse).U8(20, c.sync).U8(21, c.solution);
        m.U8(22, c.status);
        const std::string reply = d.DecodeOncoreMessage(m.Bytes());
        EXPECT_NE(reply.find(c.words), std::string::npos) << reply;
        // The prefix reads "6-ch" whatever the enable byte holds, unlike the 8-ch En reply.
        EXPECT_TRUE(reply.starts_with("@@Bn, TRAIM (6-ch) "));
    }
}

// ---- Setting echoes.

TEST_F(OncoreTimingTest, SettingEchoTable) {
    struct Case {
        CMessage message;
        const char* reply;
    };
    // Values outside each table print ERROR or "Illegal month". The 0x7f byte is dropped from the
    // tag. Latitude 190477129 prints as 52.91031361, which is the value divided by 3,600,000.
    // Altitude 5591 prints as 55.91 meters. A sign byte of 1 makes the GMT correction negative.
    const Case cases[] = {
        {CMessage("Gc", 5).U8(4, 3), "@@Gc 1PPS signal output set to ON IF TRAIM PASSES"},
        {CMessage("Gc", 5).U8(4, 4), "@@Gc 1PPS signal output set to OFF"},
        {CMessage("Gc", 5).U8(4, 6),
         "@@Gc 1PPS signal output set to ON IF AT LEAST ONE SATELLITE TRACKED (Short)"},
        {CMessage("Gc", 5).U8(4, 8), "@@Gc 1PPS signal output set to ERROR"},
        {CMessage("Gd", 5).U8(4, 3), "@@Gd Position Control set to AUTO-SURVEY"},
        {CMessage("Gd", 5).U8(4, 9), "@@Gd Position Control set to ERROR"},
        {CMessage("Ge", 5).U8(4, 1), "@@Ge TRAIM set to ENABLED"},
        {CMessage("Gf", 6).U16(4, 10), "@@Gf - TRAIM Alarm Limit set to 110"},
        {CMessage("Gk", 10).Text(4,
                                 "Ab\x7f"
                                 "cd1"),
         "@@Gk Tag = Abcd1"},
        {CMessage("Ga", 17).I32(4, 190477129).I32(8, -24720144).I32(12, 5591).U8(16, 1),
         "@@Ga Position Estimate set to 52.91031361 degrees lat, -6.86670667 degrees lng, 55.91 "
         "meters MSL altitude."},
        {CMessage("Gb", 14).U8(4, 1).U8(5, 21).U16(6, 2026).U8(8, 7).U8(9, 33).U8(10, 30).U8(11, 1),
         "@@Gb Time Estimate set to 1, 21, 2026, 7, 33, 30, 1, 0, 0."},
        {CMessage("Aa", 7).U8(4, 7).U8(5, 3).U8(6, 9), "@@Aa Time set to 07:03:09 UTC"},
        {CMessage("Ab", 7).U8(4, 1).U8(5, 5).U8(6, 30), "@@Ab GMT Correction set to -05:30"},
        {CMessage("Ac", 8).U8(4, 4).U8(5, 10).U16(6, 2020), "@@Ac Date set to Apr 10, 2020 UTC"},
        {CMessage("Ac", 8).U8(4, 13).U8(5, 1).U16(6, 2020),
         "@@Ac Date set to Illegal month 01, 2020 UTC"},
        {CMessage("Aw", 5).U8(4, 1), "@@Aw Time Correction Mode UTC"},
        {CMessage("Aw", 5).U8(4, 2), "@@Aw Time Correction Mode ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        // With the window open, each echo must appear three times: as the reply, in the config log
        // and in idText.
        h.idWindowOpen = true;
        EXPECT_EQ(d.DecodeOncoreMessage(c.message.Bytes()), std::string(c.reply) + "\n");
        EXPECT_EQ(h.configLines, std::vector<std::string>{c.reply});
        EXPECT_EQ(h.idText, c.reply);
    }
}

// Each offset is both echoed and stored in the calendar. The pps offset is stored in nanoseconds
// (1500) but shown as 1.500 microseconds. Each echo adds one config line, giving three.
TEST_F(OncoreTimingTest, TimingOffsetsGoIntoTheGpsTime) {
    EXPECT_EQ(Decode(CMessage("Ax", 6).U16(4, 20).Bytes()), "@@Ax Epoch offset set to 20 msec\n");
    EXPECT_EQ(host.calendar.EpochOffsetMs(), 20);
    EXPECT_EQ(Decode(CMessage("Ay", 8).U32(4, 1500).Bytes()),
              "@@Ay 1pps offset set to 1.500 microseconds\n");
    EXPECT_EQ(host.calendar.PpsOffsetNs(), 1500U);
    EXPECT_EQ(Decode(CMessage("Az", 8).U32(4, 120).Bytes()),
              "@@Az 1pps cable delay set to 120 nanoseconds\n");
    EXPECT_EQ(host.calendar.CableDelayNs(), 120U);
    EXPECT_EQ(host.configLines.size(), 3U);
}

// PPS events start armed, so the first 1PPS echo does not re-arm them. A 100PPS echo disarms them,
// the next 1PPS echo re-arms once, and a further 1PPS echo leaves the count at one.
TEST_F(OncoreTimingTest, PulseModeEchoRearmsThePpsInputOnce) {
    EXPECT_EQ(Decode(CMessage("AP", 5).U8(4, 0).Bytes()), "@@AP Pulse Mode set to 1PPS output\n");
    EXPECT_EQ(host.ppsArms, 0) << "armed from the start";
    EXPECT_EQ(Decode(CMessage("AP", 5).U8(4, 1).Bytes()), "@@AP Pulse Mode set to 100PPS output\n");
    EXPECT_FALSE(decoder.Memory().ppsEventsArmed);
    Decode(CMessage("AP", 5).U8(4, 0).Bytes());
    EXPECT_EQ(host.ppsArms, 1);
    Decode(CMessage("AP", 5).U8(4, 0).Bytes());
    EXPECT_EQ(host.ppsArms, 1);
    EXPECT_EQ(Decode(CMessage("AP", 5).U8(4, 7).Bytes()), "@@AP Pulse Mode set to ERROR output\n");
}

// ---- "@@Hr".

TEST_F(OncoreTimingTest, PseudorangeOutputIsATextLineOnly) {
    CMessage m("Hr", 167);
    m.U8(4, 1).U8(5, 21).U16(6, 2026).U8(8, 7).U8(9, 33).U8(10, 30).U16(11, 3).I32(13, -4);
    m.I32(17, 1000).I32(21, -2000).I32(25, 5591).U16(29, 150).U16(31, 905).U16(33, 0xBEEF);
    m.U16(35, 12).U8(37, 1).U8(38, 7).U16(39, 0x1234).Text(161, "TAG123");
    // Without textLines the reply is only "@@Hr ...". The full line is built only when textLines
    // is set, and one log line results.
    EXPECT_EQ(Decode(m.Bytes()), "@@Hr ...\n");
    host.textLines = true;
    EXPECT_EQ(Decode(m.Bytes()),
              "@@Hr,01/21/2026, 07:33:30, 3,-4,1.00000000e+03,-2.00000000e+03,55.91,1.50,90.5,"
              "HDOP,1.2,7,0x1234,0xbeef,\"TAG123\" \n");
    EXPECT_EQ(host.logLines.size(), 1U);
}

TEST_F(OncoreTimingTest, WrongLengthsGiveOnlyTheQuestionMarks) {
    const CMessage hn = Hn();
    // A message one byte short or long is rejected before any field is read, so no sawtooth is
    // marked valid.
    EXPECT_EQ(Decode(hn.Shorter()), "@@Hn, ????\n");
    EXPECT_EQ(Decode(hn.Longer()), "@@Hn, ????\n");
    EXPECT_FALSE(host.state.qErrValid);
    EXPECT_EQ(Decode(CMessage("Hr", 166).Bytes()), "@@Hr ????\n");
}

// A host that reads no reply text (a replay) gets the T-RAIM results and
// the setup log without the sawtooth and time-offset lists in the reply;
// the receiver ID window that asked for the next status still gets it
// whole, and a wrong length still gives the question marks.
TEST_F(OncoreTimingTest, AHostThatReadsNoReplyGetsTheResultsWithoutTheNumberLists) {
    // With reply text off, En and Hn still store the sawtooth, the accuracy and the setup log
    // line. Only the number lists are left out of the reply.
    host.replyText = false;
    const std::string setup =
        "@@En, TRAIM (8-ch) ENABLED, limit = 1000 nsec, 1PPS is ON if T-RAIM is OK, 1000000009, "
        "pulse status is ON, 1PPS pulse sync is referenced to GPS, Time RAIM solution status is "
        "OK, Time RAIM status is detection and isolation possible, ";
    EXPECT_EQ(Decode(En().Bytes()), setup + "\n");
    EXPECT_EQ(host.configLines, std::vector<std::string>{setup});
    EXPECT_DOUBLE_EQ(host.state.qErr, 5.0);
    EXPECT_EQ(host.timingAccuracy, std::optional<std::uint16_t>{7});

    EXPECT_EQ(Decode(Hn().Bytes()),
              "@@Hn , Pulse on, 1PPS Ref to UTC, T-RAIM Solution Status OK, T-RAIM Status Can "
              "Detect But Not Isolate, SVIDs Removed= 0x00000400\n");
    EXPECT_DOUBLE_EQ(host.state.qErr, -10.0);

    host.showNextTraim = true;
    host.idWindowOpen = true;
    // An explicit ID-window request still gets the whole reply, sawtooth and channel list
    // included, in both the reply and idText.
    const std::string shown = Decode(Hn().Bytes());
    EXPECT_NE(shown.find("Sawtooth -10.00, One-Sigma Accuracy 23, 14, -0.000000012"),
              std::string::npos)
        << shown;
    EXPECT_EQ(host.idText + "\n", shown);

    EXPECT_EQ(Decode(Hn().Shorter()), "@@Hn, ????\n");
}

}  // namespace
}  // namespace horalux
