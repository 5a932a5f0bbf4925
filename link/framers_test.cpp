/*
 * Checks the four framers, the CGpsFramer selector and CGpsRxQueue with GoogleTest. Test streams
 * are built from checked frames (made with the protocol checksum helpers) mixed with noise, fed
 * through FrameWhole or FrameInPieces into a CCollector, and the collected messages compared with
 * what each framer must hand on. Table-driven cases pin single behaviours. The split tests feed
 * one stream cut at every point, byte by byte and in random pieces, and demand the same messages
 * and counts each time. The count tests check that every byte fed ends framed, dropped under its
 * reason, or held. Capture tests frame recorded receiver output; the last tests cover mode
 * selection, resets on a mode change, upload framing and the queue's notification rule.
 */
#include "link/framers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/cmc/cmc_checksum.h"
#include "protocols/nmea/nmea_checksum.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/ubx/ubx_checksum.h"

namespace horalux {
namespace {

using Messages = std::vector<std::string>;

// A sink that keeps every handed-on message in arrival order, so a test can compare the whole
// sequence, empty texts from failed checks included.
class CCollector final : public IMessageSink {
  public:
    void OnFramedMessage(std::string message) override { messages.push_back(std::move(message)); }
    Messages messages;
};

// A view of the text's own bytes, not a copy: it is valid only while that storage lives.
// Temporaries such as `AsBytes("zz" + ubx)` last to the end of the full expression, which covers
// the Feed call they are passed to.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Builds a string from byte values given as numbers. Values such as 0x00, 0x80 or 0xB5 are then
// written without escape sequences in string literals, where a following hex digit would be read
// as part of the escape.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One Feed call with the whole stream into a fresh sink. The framer is taken by reference and
// keeps its state, so a second call continues where the first stopped.
Messages FrameWhole(IFramer& framer, std::string_view stream) {
    CCollector sink;
    framer.Feed(AsBytes(stream), sink);
    return sink.messages;
}

// Feeds stream cut at the given ascending positions.
Messages FrameInPieces(IFramer& framer, std::string_view stream,
                       const std::vector<std::size_t>& cuts) {
    CCollector sink;
    std::size_t from = 0;
    // Each cut ends one piece, and the last piece runs to the end. For "abcdef" with cuts {2, 5}
    // the framer sees "ab", "cde" and "f". A cut at 0 gives an empty first Feed, and a cut equal
    // to the size gives an empty last one; both must change nothing.
    for (const std::size_t cut : cuts) {
        framer.Feed(AsBytes(stream.substr(from, cut - from)), sink);
        from = cut;
    }
    framer.Feed(AsBytes(stream.substr(from)), sink);
    return sink.messages;
}

// Every byte fed is framed, dropped or held.
void ExpectCountsBalance(const IFramer& framer, const char* what) {
    const FramerCounts& c = framer.Counts();
    // The balance every framer must keep at any moment. For example, 10 bytes fed of which 8 were
    // framed and 2 held gives 10 = 8 + 0 + 2. After Reset, held bytes move into the Truncated
    // drops, so the balance still holds with nothing held.
    EXPECT_EQ(c.bytesIn, c.bytesFramed + c.DroppedBytes() + framer.HeldBytes())
        << what << ": framed " << c.bytesFramed << ", dropped " << c.DroppedBytes() << ", held "
        << framer.HeldBytes();
}

bool SameCounts(const FramerCounts& a, const FramerCounts& b) {
    // Compares the per-reason drop totals as a whole as well as the other three totals, so two
    // runs match only when each byte was dropped for the same reason.
    return a.bytesIn == b.bytesIn && a.bytesFramed == b.bytesFramed &&
           a.droppedBytes == b.droppedBytes && a.badChecksumMessages == b.badChecksumMessages;
}

// --- Frame builders ---------------------------------------------------------

std::string MotorolaFrame(std::string_view identity, std::string_view payload) {
    // The wire form: "@@", identity, payload, one checksum byte from AppendMotorolaChecksum, then
    // CR LF. For "Bo" with a one-byte payload that is 2 + 2 + 1 + 1 + 2 = 8 bytes, the size the
    // noise arithmetic in the tests below relies on.
    std::string command = "@@";
    command.append(identity).append(payload);
    return AppendMotorolaChecksum(command) + "\r\n";
}

// What the decoder receives for a frame: no checksum, no CR LF.
std::string MotorolaMessage(std::string_view identity, std::string_view payload) {
    // The same bytes without checksum and CR LF. For "Bo" with one payload byte this is 5 bytes of
    // the 8 on the wire.
    std::string message = "@@";
    message.append(identity).append(payload);
    return message;
}

// "@@Ha": 154 bytes on the wire, so 147 payload bytes.
std::string HaPayloadWithLineFeeds() {
    // 154 = 2 ("@@") + 2 (identity) + 147 (payload) + 1 (checksum) + 2 (CR LF). The LFs at 10, 41
    // and 146 each make the framer compare lengths while fewer than 154 bytes are held, so
    // collection must go on. The "@@" at 100 must not be taken as a new start, and the last
    // payload byte being an LF puts two LFs close together near the end of the frame.
    std::string payload(147, '\x11');
    payload[10] = '\n';
    payload[40] = '\r';
    payload[41] = '\n';
    payload[100] = '@';
    payload[101] = '@';
    payload[146] = '\n';
    return payload;
}

std::string UbxFrame(std::uint8_t messageClass, std::uint8_t identity, std::string_view payload) {
    std::string message = Bytes({0xB5, 0x62});
    message.push_back(static_cast<char>(messageClass));
    message.push_back(static_cast<char>(identity));
    // Length low byte first, then high. For 792 payload bytes that is 0x18 then 0x03. The whole
    // frame is 6 header bytes + payload + 2 checksum bytes, so a 791-byte payload makes the
    // 799-byte frame and 792 makes the 800-byte one.
    message.push_back(static_cast<char>(payload.size() & 0xFFU));
    message.push_back(static_cast<char>(payload.size() >> 8U));
    message.append(payload);
    return AppendUbxChecksum(message);
}

std::string CmcFrame(std::uint8_t identity, std::string_view payload) {
    std::string message(1, '\x01');
    message.push_back(static_cast<char>(identity));
    // The third byte is the identity's bitwise complement. For identity 0x20 it is 0xDF, which is
    // why the tests' 0xDE and 0x20 count as wrong complements.
    message.push_back(static_cast<char>(~identity));
    // One length byte, so a payload can hold at most 255 bytes (kCmcLongest). With the two
    // checksum bytes AppendCmcChecksum adds, an empty payload makes 1 + 1 + 1 + 1 + 2 = 6 bytes.
    message.push_back(static_cast<char>(payload.size()));
    message.append(payload);
    return AppendCmcChecksum(message);
}

// Sentence bodies without "*hh". NmeaLine adds the checksum and CR LF, and a framer that accepts
// the line hands back exactly this body.
const char kGgaBody[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
const char kRmcBody[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

std::string NmeaLine(std::string_view body) {
    return AppendNmeaChecksum(body) + "\r\n";
}

// A stream and the messages it must frame into.
struct FrameCase {
    const char* name;
    std::string stream;
    Messages expected;
};

// Makes gtest print only the case name for a parameter, not the raw stream with its binary bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

// The test-name suffix. gtest accepts only letters, digits and underscores in it, so every
// FrameCase name is written in that form.
std::string CaseName(const testing::TestParamInfo<FrameCase>& param) {
    return param.param.name;
}

// --- ASCII line framer ------------------------------------------------------

class AsciiLineFramerTest : public testing::TestWithParam<FrameCase> {};

TEST_P(AsciiLineFramerTest, FramesLinesAtCarriageReturn) {
    // A fresh framer per case, so no case inherits a partial line from another.
    CAsciiLineFramer framer;
    EXPECT_EQ(FrameWhole(framer, GetParam().stream), GetParam().expected);
}

// "$"-lines are checked and the others are not: an upper-case "*6A" passes and "*6a" fails, a
// "$P…" line without "*" passes and a "$GN…" one does not, and "*" in plain text stays. At 800
// collected characters the line is emptied: 800 'a' then CR gives an empty message, while 800 'a'
// plus 100 'b' gives the 100 'b' alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiLineFramerTest,
    testing::Values(
        FrameCase{"GoodChecksumQueuedWithoutSuffix", NmeaLine(kGgaBody), {kGgaBody}},
        FrameCase{"WrongChecksumQueuedEmpty", std::string(kGgaBody) + "*48\r\n", {""}},
        FrameCase{"LowerCaseDigitsQueuedEmpty", std::string(kRmcBody) + "*6a\r\n", {""}},
        FrameCase{"UpperCaseDigitsPass", std::string(kRmcBody) + "*6A\r\n", {kRmcBody}},
        FrameCase{"ProprietaryWithoutStarPasses", "$PMOTG,GGA,0001\r\n", {"$PMOTG,GGA,0001"}},
        FrameCase{"OtherTalkerWithoutStarEmptied", "$GNGGA,1,2\r\n", {""}},
        FrameCase{"PlainTextUnchecked", "T1 Loran*ready\r\n", {"T1 Loran*ready"}},
        FrameCase{"ControlBytesAndLfIgnored",
                  Bytes({'\n', 'A', 0x01, '\t', 'B', 0x80, 0xFF, 'C', '\n', '\r'}),
                  {"ABC"}},
        FrameCase{"EveryCrQueuesALine", "\r\rX\r", {"", "", "X"}},
        FrameCase{"NoCrNoMessage", "$GPGGA,1,2", {}},
        FrameCase{"Line799Kept", std::string(799, 'a') + "\r", {std::string(799, 'a')}},
        FrameCase{"Line800EmptiedAtTheLastCharacter", std::string(800, 'a') + "\r", {""}},
        FrameCase{"Line900ContinuesFromThe801st",
                  std::string(800, 'a') + std::string(100, 'b') + "\r",
                  {std::string(100, 'b')}}),
    CaseName);

// --- Motorola framer, normal operation --------------------------------------

TEST(MotorolaFramerTest, PayloadLineFeedsDoNotCutTheMessage) {
    // The Ha frame carries line feeds and an inner "@@" in its payload, yet it must come out as
    // one message.
    CMotorolaFramer framer;
    const std::string payload = HaPayloadWithLineFeeds();
    EXPECT_EQ(FrameWhole(framer, MotorolaFrame("Ha", payload)),
              Messages{MotorolaMessage("Ha", payload)});
    // 151 = the 154 wire bytes minus the checksum byte and CR LF.
    EXPECT_EQ(MotorolaMessage("Ha", payload).size(), 151U);
}

// "junk line\r\n" goes at its own LF. The bytes 0x00 0xFF '@' 'x' come before the first "@@" and
// go at the first frame's LF. The extra "\r\n\n" after the first frame is dropped at its LFs as
// held bytes without "@@".
TEST(MotorolaFramerTest, GarbageBeforeTheStartIsDropped) {
    CMotorolaFramer framer;
    const std::string stream = "junk line\r\n" + Bytes({0x00, 0xFF, '@', 'x'}) +
                               MotorolaFrame("Bo", "\x05") + "\r\n\n" + MotorolaFrame("Bo", "\x06");
    EXPECT_EQ(FrameWhole(framer, stream),
              (Messages{MotorolaMessage("Bo", "\x05"), MotorolaMessage("Bo", "\x06")}));
}

TEST(MotorolaFramerTest, ReadEndingInAtSignKeepsItForTheNextMessage) {
    CMotorolaFramer framer;
    const std::string frame = MotorolaFrame("Bo", "\x05");
    // The cut at 6 leaves "noise@" as the first read, ending on the first '@' of the frame's "@@".
    // The framer must keep that '@' across the Feed boundary rather than dropping everything it
    // holds.
    EXPECT_EQ(FrameInPieces(framer, "noise@" + frame.substr(1), {6}),
              Messages{MotorolaMessage("Bo", "\x05")});
}

TEST(MotorolaFramerTest, TextPositionMessageKeepsItsLastByte) {
    // "@@Eq" is 96 bytes: no checksum is checked or removed, only CR LF.
    CMotorolaFramer framer;
    const std::string text(90, '7');
    // 96 = 4 + 90 text characters + CR LF. The message keeps its last text byte because "@@Eq" has
    // no checksum byte removed.
    EXPECT_EQ(FrameWhole(framer, "@@Eq" + text + "\r\n"), Messages{"@@Eq" + text});
}

TEST(MotorolaFramerTest, BadChecksumLosesItsBytesAtTheNextLineFeed) {
    // A length-matched frame that fails its check is kept; the next line feed
    // finds it (with the next message appended) too long and drops both.
    CMotorolaFramer framer;
    std::string bad = MotorolaFrame("Bo", "\x05");
    // Index 5 is the checksum byte: 0–1 "@@", 2–3 "Bo", 4 the payload byte.
    bad[5] = static_cast<char>(bad[5] ^ 0x01);
    const std::string stream = bad + MotorolaFrame("Bo", "\x06") + MotorolaFrame("Bo", "\x07");
    // The bad 8 bytes stay held. At the second frame's LF 16 bytes are held against the 8 that
    // "Bo" calls for, so all 16 go (as BadChecksum and BadLength), and only the third frame is
    // handed on.
    EXPECT_EQ(FrameWhole(framer, stream), Messages{MotorolaMessage("Bo", "\x07")});
}

TEST(MotorolaFramerTest, NoiseBeyondTheLimitInOneReadDoesNotHideTheNextMessage) {
    // The 800th byte empties the held bytes; the rest of the noise is
    // dropped at the message's line feed.
    CMotorolaFramer framer;
    const std::string stream = std::string(1000, 'x') + MotorolaFrame("Bo", "\x05");
    // Of the 1000 'x', the first 800 reach the limit and are dropped; the remaining 200 are
    // dropped as garbage before "@@" at the frame's LF.
    EXPECT_EQ(FrameWhole(framer, stream), Messages{MotorolaMessage("Bo", "\x05")});
}

TEST(MotorolaFramerTest, UnknownIdentityIsSkipped) {
    CMotorolaFramer framer;
    const std::string stream = "@@Zz1234\r\n" + MotorolaFrame("Bo", "\x05");
    EXPECT_EQ(FrameWhole(framer, stream), Messages{MotorolaMessage("Bo", "\x05")});
}

TEST(MotorolaFramerTest, MoreThan799HeldBytesAreDropped) {
    // 791 bytes of noise and an 8-byte "@@Bo": the line feed is byte 799 and
    // the message is framed; with 792 the line feed is byte 800 and everything
    // held is dropped. The following message is framed either way.
    for (const std::size_t noise : {791U, 792U}) {
        CMotorolaFramer framer;
        const std::string stream =
            std::string(noise, 'x') + MotorolaFrame("Bo", "\x05") + MotorolaFrame("Bo", "\x06");
        Messages expected;
        if (noise == 791U) {
            expected.push_back(MotorolaMessage("Bo", "\x05"));
        }
        expected.push_back(MotorolaMessage("Bo", "\x06"));
        EXPECT_EQ(FrameWhole(framer, stream), expected) << noise << " bytes of noise";
    }
}

// --- Motorola framer, firmware upload ---------------------------------------

class MotorolaUploadTest : public testing::TestWithParam<FrameCase> {};

// Upload mode is set before the first byte, so every byte is framed without checks.
TEST_P(MotorolaUploadTest, PassesLoaderRepliesUnchecked) {
    CMotorolaFramer framer;
    framer.SetUploadMode(true);
    EXPECT_EQ(FrameWhole(framer, GetParam().stream), GetParam().expected);
}

// Bytes below 0x1C that start a message are each a message of their own; 0x1C does not qualify and
// waits for an LF. A low byte after the start is ordinary content. "Message799Kept" is 798 'x'
// plus LF = 799 bytes. In "Message800Dropped" the 800th byte is reached, so all 800 are dropped
// and only "ok\n" follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotorolaUploadTest,
    testing::Values(FrameCase{"LowFirstByteIsAMessageAtOnce", Bytes({0x06, 0x15, 0x1B}),
                              Messages{"\x06", "\x15", "\x1B"}},
                    FrameCase{"FirstByte1CWaitsForLineFeed", Bytes({0x1C, 'A', '\n'}),
                              Messages{Bytes({0x1C, 'A', '\n'})}},
                    FrameCase{"LowByteLaterDoesNotEnd", Bytes({'A', 0x06, 'B', '\n'}),
                              Messages{Bytes({'A', 0x06, 'B', '\n'})}},
                    FrameCase{"NoChecksumCheckAndLineFeedKept", "@@Ha garbage\r\n",
                              Messages{"@@Ha garbage\r\n"}},
                    FrameCase{"LoneLineFeed", "\n", Messages{"\n"}},
                    FrameCase{"Message799Kept", std::string(798, 'x') + "\n",
                              Messages{std::string(798, 'x') + "\n"}},
                    FrameCase{"Message800Dropped", std::string(799, 'x') + "\nok\n",
                              Messages{"ok\n"}}),
    CaseName);

TEST(MotorolaFramerTest, SwitchingToUploadModeKeepsThePartialMessage) {
    CMotorolaFramer framer;
    CCollector sink;
    // Normal mode holds "@@Ha" because no LF has come yet.
    framer.Feed(AsBytes("@@Ha"), sink);
    framer.SetUploadMode(true);
    EXPECT_TRUE(framer.UploadMode());
    framer.Feed(AsBytes("xyz\n"), sink);
    // The upload behaviour ends the message at the LF and hands on everything held, the bytes
    // taken in normal mode included.
    EXPECT_EQ(sink.messages, Messages{"@@Haxyz\n"});
}

// --- CMC framer -------------------------------------------------------------

class CmcFramerTest : public testing::TestWithParam<FrameCase> {};

TEST_P(CmcFramerTest, FramesCheckedMessages) {
    CCmcFramer framer;
    EXPECT_EQ(FrameWhole(framer, GetParam().stream), GetParam().expected);
}

// The payload holds CR and LF bytes. CMC frames are cut by their length byte, so line ends inside
// them must not matter.
const std::string kCmcTime = CmcFrame(0x20, std::string("\x01\x02\x03\x01\x0D\x0A", 6));
const std::string kCmcEmpty = CmcFrame(0x2D, "");
// 255 payload bytes, the most a one-byte length allows: 4 + 255 + 2 = 261 bytes on the wire.
const std::string kCmcLongest = CmcFrame(0x21, std::string(255, '\x01'));

// Returns a copy of the frame with one byte replaced, leaving the shared constant untouched.
std::string WithByte(std::string frame, std::size_t index, unsigned char value) {
    frame[index] = static_cast<char>(value);
    return frame;
}

// "ChecksumBytesExchangedDropped" is a frame with identity 0x20, a correct complement, length 1
// and payload 0xFE. Its two checksum bytes, 0x01 0xFF, must fail the check, so the sum's byte
// order matters. "GarbageBeforeSohSkipped" also has a stray 0xFF between two frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmcFramerTest,
    testing::Values(FrameCase{"IdentityAndComplementPass", kCmcTime, {kCmcTime}},
                    // A wrong complement drops the frame at its third byte, so a frame
                    // right behind it is found.
                    FrameCase{"WrongComplementDiscardedAtThirdByte",
                              Bytes({0x01, 0x20, 0xDE}) + kCmcTime,
                              {kCmcTime}},
                    FrameCase{"WrongComplementWholeFrameDropped", WithByte(kCmcTime, 2, 0xDE), {}},
                    FrameCase{"EmptyPayloadIsSixBytes", kCmcEmpty, {kCmcEmpty}},
                    FrameCase{"LongestPayload", kCmcLongest, {kCmcLongest}},
                    FrameCase{"GarbageBeforeSohSkipped",
                              "abc\r\n" + kCmcEmpty + "\xFF" + kCmcTime,
                              {kCmcEmpty, kCmcTime}},
                    FrameCase{
                        "BadChecksumDropped", WithByte(kCmcTime, 5, 0x7F) + kCmcEmpty, {kCmcEmpty}},
                    FrameCase{"ChecksumBytesExchangedDropped",
                              Bytes({0x01, 0x20, 0xDF, 0x01, 0xFE, 0x01, 0xFF}),
                              {}}),
    CaseName);

// --- UBX framer -------------------------------------------------------------

class UbxFramerTest : public testing::TestWithParam<FrameCase> {};

TEST_P(UbxFramerTest, FramesUbxAndNmea) {
    CUbxFramer framer;
    EXPECT_EQ(FrameWhole(framer, GetParam().stream), GetParam().expected);
}

// An empty payload: 6 header bytes + 2 checksum bytes = 8.
const std::string kUbxVersionPoll = UbxFrame(0x0A, 0x04, "");
// A payload holding bytes that start frames and end lines elsewhere.
const std::string kUbxTricky =
    UbxFrame(0x01, 0x21, Bytes({'$', 0x0D, 0x0A, 0xB5, 0x62, 0x01, '*', 0x00}));
// 8 + 791 = 799 bytes, the largest frame handed on; kUbx800 is one payload byte more.
const std::string kUbx799 = UbxFrame(0x02, 0x10, std::string(791, 'p'));
const std::string kUbx800 = UbxFrame(0x02, 0x10, std::string(792, 'p'));
// 4 + 795 = 799 characters, the longest line that still passes the length limit.
const std::string kGpPrefixed799 = "$GP," + std::string(795, 'A');
// An RTCM3 message 1005 (station position, 19 payload bytes) whose payload
// holds 0x24 "$" followed by printable bytes, as a u-blox base sends it
// between its UBX frames; the CRC bytes are printable too.
const std::string kRtcm3WithDollar =
    Bytes({0xD3, 0x00, 0x13, 0x3E, 0xD0, 0x00, 0x03, 0x24, 0x41, 0x7B, 0x2F, 0x5C, 0x60,
           0x4E, 0x35, 0x21, 0x6A, 0x3F, 0x7E, 0x28, 0x53, 0x44, 0x31, 0x70, 0x2B});
// A NAV-PVT (class 0x01, id 0x07, 92 payload bytes) of a 3-D fix.
const std::string kUbxNavPvt = UbxFrame(0x01, 0x07, [] {
    // All 92 bytes start at zero; only the fields named in the comments are set, so the checksum
    // comes from UbxFrame like any other frame.
    std::string payload(92, '\0');
    payload[11] = '\x37';  // valid: date, time, fully resolved
    payload[20] = '\x03';  // 3-D fix
    payload[21] = '\x01';  // gnssFixOK
    payload[23] = '\x0C';  // 12 satellites
    return payload;
}());

// "ByteOutsideNmeaDropsTheLine": 0x01 ends the "$PUBX,00" line as garbage and is hunted again;
// 0x80 and ",1\r" are not sentence starts and go as garbage, so only the GGA line comes out.
// "Line800DroppedAndHuntingResumes": the 800th character "A" empties the line, then "B\r\n" is
// hunted and skipped. "SyncWithoutSecondByteSkipped": 0xB5 0x00 is no sync pair, and a lone 0x62
// starts nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, UbxFramerTest,
    testing::Values(
        FrameCase{"EmptyPayloadIsEightBytes", kUbxVersionPoll, {kUbxVersionPoll}},
        FrameCase{
            "InterleavedWithNmeaInOneRead",
            NmeaLine(kGgaBody) + kUbxVersionPoll + NmeaLine(kRmcBody) + kUbxTricky +
                "$GPZDA,073330.00,21,01,2026,00,00*66\n",
            {kGgaBody, kUbxVersionPoll, kRmcBody, kUbxTricky, "$GPZDA,073330.00,21,01,2026,00,00"}},
        FrameCase{"FailedNmeaQueuedEmpty", std::string(kGgaBody) + "*00\r\n", {""}},
        // A byte no sentence holds ends the line without a word; the rest
        // up to the line end is not a line.
        FrameCase{"ByteOutsideNmeaDropsTheLine",
                  "$PUBX,00" + Bytes({0x01, 0x80}) + ",1\r" + NmeaLine(kGgaBody),
                  {kGgaBody}},
        // A "$" among the binary bytes of an RTCM3 message (preamble 0xD3,
        // 10-bit length, payload, CRC-24) opens a line; the printable bytes
        // after it join the line, and the UBX frame that follows must not:
        // its sync byte 0xB5 ends the line and starts the frame.
        FrameCase{
            "DollarInRtcm3DoesNotSwallowTheNextUbxFrame",
            kRtcm3WithDollar + kUbxNavPvt + kRtcm3WithDollar + kUbxVersionPoll + NmeaLine(kRmcBody),
            {kUbxNavPvt, kUbxVersionPoll, kRmcBody}},
        FrameCase{"BadChecksumDropped",
                  WithByte(kUbxTricky, 8, 0x00) + kUbxVersionPoll,
                  {kUbxVersionPoll}},
        FrameCase{"SyncWithoutSecondByteSkipped",
                  Bytes({0xB5, 0x00, 0x62}) + kUbxVersionPoll,
                  {kUbxVersionPoll}},
        FrameCase{"Frame799Passes", kUbx799, {kUbx799}},
        FrameCase{"Frame800DroppedAndHuntingResumes", kUbx800 + kUbxVersionPoll, {kUbxVersionPoll}},
        FrameCase{"OversizedPayloadDroppedAndHuntingResumes",
                  UbxFrame(0x02, 0x10, std::string(2000, 'p')) + kUbxVersionPoll,
                  {kUbxVersionPoll}},
        FrameCase{"Line799Passes", kGpPrefixed799 + "\r\n", {kGpPrefixed799}},
        // At 800 characters the line is dropped and the framer hunts again:
        // the rest of it and its CR are skipped.
        FrameCase{"Line800DroppedAndHuntingResumes",
                  kGpPrefixed799 + "AB\r\n" + NmeaLine(kGgaBody),
                  {kGgaBody}}),
    CaseName);

// --- Every framer: pieces of any size frame like one read --------------------

struct StreamCase {
    // `make` builds a fresh framer for each split, so no run shares state with another.
    const char* name;
    std::function<std::unique_ptr<IFramer>()> make;
    std::string stream;
    // How many messages the stream must give in one piece. This guards against a stream that
    // frames to nothing, which would make every split agree trivially.
    std::size_t expectedCount;
};

// A framer that starts in upload mode, for the table's upload stream.
std::unique_ptr<IFramer> MakeUploadFramer() {
    auto framer = std::make_unique<CMotorolaFramer>();
    framer->SetUploadMode(true);
    return framer;
}

// Each stream mixes good messages with every drop path, so the cuts fall inside held partial
// messages and across each state change. AsciiLines gives 5: GGA, "T1", the empty text for the
// lower-case checksum, the last 50 'z' after the 800-character limit, and "$PGRMT,x". Ubx gives 5:
// GGA, kUbxTricky, the version poll after two sync bytes that are dropped, RMC and kUbx799;
// kUbx800 is dropped and the trailing 9 bytes stay held.
std::vector<StreamCase> StreamCases() {
    const std::string payload = HaPayloadWithLineFeeds();
    return {
        {"AsciiLines", [] { return std::make_unique<CAsciiLineFramer>(); },
         NmeaLine(kGgaBody) + "T1\r\n" + std::string(kRmcBody) + "*6a\r\n\x01\x02" +
             std::string(850, 'z') + "\r$PGRMT,x\r\n",
         5},
        {"Motorola", [] { return std::make_unique<CMotorolaFramer>(); },
         "xx@" + MotorolaFrame("Ha", payload) + "@@Zz12\r\n\r\n" + MotorolaFrame("Bo", "\n") +
             "@@Eq" + std::string(90, 'q') + "\r\n" + MotorolaFrame("Ha", payload) + "@",
         4},
        {"MotorolaUpload", MakeUploadFramer, "\x06@@Ha\r\n\x15" + std::string(900, 'u') + "\nend\n",
         5},
        {"Cmc", [] { return std::make_unique<CCmcFramer>(); },
         "\x01\x20\xDE" + kCmcTime + kCmcEmpty + "noise" + kCmcLongest + kCmcTime.substr(0, 5), 3},
        {"Ubx", [] { return std::make_unique<CUbxFramer>(); },
         NmeaLine(kGgaBody) + kUbxTricky + "\xB5\xB5" + kUbxVersionPoll + kUbx800 +
             NmeaLine(kRmcBody) + kUbx799 + kUbxTricky.substr(0, 9),
         5},
        // Noise past the held-bytes limit before, between and inside lines.
        {"MotorolaLongNoise", [] { return std::make_unique<CMotorolaFramer>(); },
         std::string(900, 'x') + MotorolaFrame("Bo", "\x05") + std::string(792, 'y') +
             MotorolaFrame("Bo", "\x06") + std::string(1700, 'z') + "\n" +
             MotorolaFrame("Bo", "\x07"),
         2},
        // Lines cut by binary bytes, lines past the limit, RTCM3 between frames.
        {"UbxLongAndBrokenLines", [] { return std::make_unique<CUbxFramer>(); },
         kRtcm3WithDollar + kUbxNavPvt + "$PUBX,00" + Bytes({0xB5}) + kUbxVersionPoll.substr(1) +
             kGpPrefixed799 + "AB\r\n" + NmeaLine(kGgaBody) + kGpPrefixed799 + "\r\n" + kUbx800 +
             kUbxVersionPoll,
         5},
    };
}

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class FramerSplitTest : public testing::TestWithParam<StreamCase> {};

// Messages and counts of the one-piece run are the reference for every other cut.
TEST_P(FramerSplitTest, EverySplitPointGivesTheSameMessages) {
    const StreamCase& c = GetParam();
    const auto wholeFramer = c.make();
    const Messages whole = FrameWhole(*wholeFramer, c.stream);
    ASSERT_EQ(whole.size(), c.expectedCount) << "the stream itself frames as designed";
    ExpectCountsBalance(*wholeFramer, "whole");
    EXPECT_EQ(wholeFramer->Counts().bytesIn, c.stream.size());

    // Every split point from 0 to the size, both ends included, each with a fresh framer; counts
    // must match exactly, not only the messages.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
        const auto framer = c.make();
        ASSERT_EQ(FrameInPieces(*framer, c.stream, {cut}), whole) << "split at byte " << cut;
        ASSERT_TRUE(SameCounts(framer->Counts(), wholeFramer->Counts()))
            << "counts of a split at byte " << cut;
    }

    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < c.stream.size(); ++i) {
        everyByte.push_back(i);
    }
    const auto byteByByte = c.make();
    EXPECT_EQ(FrameInPieces(*byteByByte, c.stream, everyByte), whole) << "byte by byte";
    EXPECT_TRUE(SameCounts(byteByByte->Counts(), wholeFramer->Counts())) << "byte by byte";
    // Reset turns whatever the byte-by-byte run holds into Truncated drops, so the balance must
    // still hold with 0 bytes held.
    byteByByte->Reset();
    ExpectCountsBalance(*byteByByte, "after Reset");
    EXPECT_EQ(byteByByte->HeldBytes(), 0U);

    // A fixed seed makes the 50 random cut patterns the same in every run, so a failure can be
    // repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        while (true) {
            // Pieces of 1 to 64 bytes. Cuts stay ascending and below the size; the rest of the
            // stream is fed as the last piece.
            at += 1 + random() % 64;
            if (at >= c.stream.size()) {
                break;
            }
            cuts.push_back(at);
        }
        ASSERT_EQ(FrameInPieces(*c.make(), c.stream, cuts), whole) << "random pieces " << round;
    }
}

// Names each stream case after its `name` field, so a failure shows which stream broke.
INSTANTIATE_TEST_SUITE_P(Streams, FramerSplitTest, testing::ValuesIn(StreamCases()),
                         [](const testing::TestParamInfo<StreamCase>& param) {
                             return std::string(param.param.name);
                         });

// --- Counts of what each framer drops, and why --------------------------------

struct DropCase {
    // One row: a stream, then the bytes framed, the bytes dropped under each reason and the failed
    // checks it must produce.
    const char* what;
    std::function<std::unique_ptr<IFramer>()> make;
    std::string stream;
    std::uint64_t framed;
    // Dropped bytes: bad checksum, bad length, overlong, garbage, truncated
    // (after a Reset at the end).
    std::array<std::uint64_t, kFramerDropReasons> dropped;
    std::uint64_t badChecksumMessages;
};

std::unique_ptr<IFramer> MakeAscii() {
    return std::make_unique<CAsciiLineFramer>();
}
std::unique_ptr<IFramer> MakeMotorola() {
    return std::make_unique<CMotorolaFramer>();
}
std::unique_ptr<IFramer> MakeCmc() {
    return std::make_unique<CCmcFramer>();
}
std::unique_ptr<IFramer> MakeUbx() {
    return std::make_unique<CUbxFramer>();
}

// In badMotorola, byte 5 is the checksum byte. badCmc changes byte 5 and badUbx byte 7, both
// payload bytes, since CMC payloads begin at byte 4 and UBX payloads at byte 6. tooLong is 8 + 792
// = 800 bytes, one past the limit.
std::vector<DropCase> DropCases() {
    const std::string gga = NmeaLine(kGgaBody);
    const std::string badGga = std::string(kGgaBody) + "*48\r\n";
    const std::string motorola = MotorolaFrame("Bo", "\x12");
    std::string badMotorola = motorola;
    badMotorola[5] ^= 0x01;  // the checksum byte
    const std::string cmc = CmcFrame(0x20, "abcd");
    std::string badCmc = cmc;
    badCmc[5] ^= 0x01;
    const std::string ubx = UbxFrame(0x01, 0x07, "abc");
    std::string badUbx = ubx;
    badUbx[7] ^= 0x01;
    const std::string tooLong = UbxFrame(0x01, 0x07, std::string(792, 'p'));  // 800 bytes
    // Counts the stream bytes of a frame or line, to keep expected totals tied to the builders'
    // output.
    const auto n = [](const std::string& text) { return std::uint64_t{text.size()}; };
    // Reasons in order: BadChecksum, BadLength, Overlong, Garbage, Truncated.
    return {
        {"ASCII: good and bad lines",
         MakeAscii,
         gga + badGga + gga,
         2 * n(gga),
         {n(badGga), 0, 0, 0, 0},
         1},
        {"ASCII: stray bytes and an empty line",
         MakeAscii,
         Bytes({0x01, 'A', '\r', '\n', 0x80}) + "\r",
         3,
         {0, 0, 0, 2 + 1, 0},
         0},
        {"ASCII: a line past the limit",
         MakeAscii,
         std::string(800, 'a') + "b\r",
         2,
         {0, 0, 800, 0, 0},
         0},
        {"ASCII: a cut-off line", MakeAscii, gga + "$GPGGA,1", n(gga), {0, 0, 0, 0, 8}, 0},
        {"Motorola: garbage before the frame",
         MakeMotorola,
         "xx" + motorola,
         n(motorola),
         {0, 0, 0, 2, 0},
         0},
        {"Motorola: a checksum error loses the next frame too",
         MakeMotorola,
         motorola + badMotorola + motorola,
         n(motorola),
         {n(badMotorola), n(motorola), 0, 0, 0},
         1},
        {"Motorola: an unknown identity",
         MakeMotorola,
         "@@Zz12\r\n" + motorola,
         n(motorola),
         {0, 0, 0, 8, 0},
         0},
        {"Motorola: a cut-off frame",
         MakeMotorola,
         motorola + motorola.substr(0, 5),
         n(motorola),
         {0, 0, 0, 0, 5},
         0},
        {"Motorola: noise past the limit",
         MakeMotorola,
         std::string(900, 'x') + "\n" + motorola,
         n(motorola),
         {0, 0, 800, 101, 0},
         0},
        {"CMC: noise, a wrong complement, a checksum error",
         MakeCmc,
         "noise" + Bytes({0x01, 0x20, 0x20}) + badCmc + cmc,
         n(cmc),
         {n(badCmc), 0, 0, 5 + 3, 0},
         1},
        {"CMC: a cut-off frame", MakeCmc, cmc + cmc.substr(0, 6), n(cmc), {0, 0, 0, 0, 6}, 0},
        {"UBX: noise, a checksum error, NMEA lines",
         MakeUbx,
         "xx" + ubx + "\xB5zz" + badUbx + gga + badGga + ubx,
         2 * n(ubx) + n(gga),
         {n(badUbx) + n(badGga), 0, 0, 2 + 3, 0},
         2},
        {"UBX: a repeated first sync byte", MakeUbx, "\xB5" + ubx, n(ubx), {0, 0, 0, 1, 0}, 0},
        {"UBX: a frame past the limit", MakeUbx, tooLong + ubx, n(ubx), {0, 0, 800, 0, 0}, 0},
        {"UBX: a line cut by a binary byte", MakeUbx, "$PUBX,00" + ubx, n(ubx), {0, 0, 0, 8, 0}, 0},
        {"UBX: a cut-off frame", MakeUbx, ubx + ubx.substr(0, 10), n(ubx), {0, 0, 0, 0, 10}, 0},
    };
}

// "ASCII: stray bytes": 0x01 and 0x80 are garbage, "A" CR LF is framed (3 bytes), and the final
// lone CR of an empty line is garbage, giving 2 + 1. "Motorola: noise past the limit": 900 'x'
// plus LF leaves 800 overlong and 101 garbage. "UBX: noise…": "xx" plus "\xB5zz" is 2 + 3 garbage,
// and the bad frame and the bad line are 2 failed checks.
TEST(FramerCountsTest, EachDroppedByteCountsUnderItsReason) {
    for (const DropCase& c : DropCases()) {
        // Each case is framed whole and byte by byte with its own framer, and both runs must give
        // the same totals.
        for (const bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byteByByte ? ", byte by byte" : ", whole"));
            const auto framer = c.make();
            CCollector sink;
            if (byteByByte) {
                for (const char byte : c.stream) {
                    framer->Feed(AsBytes(std::string_view(&byte, 1)), sink);
                }
            } else {
                framer->Feed(AsBytes(c.stream), sink);
            }
            ExpectCountsBalance(*framer, c.what);
            // Reset is the only path to Truncated. A partial frame held at the end, such as
            // "$GPGGA,1" (8 bytes), moves from held to dropped.
            framer->Reset();  // a held partial message counts as truncated
            const FramerCounts& counts = framer->Counts();
            EXPECT_EQ(counts.bytesIn, c.stream.size());
            EXPECT_EQ(counts.bytesFramed, c.framed);
            EXPECT_EQ(counts.droppedBytes, c.dropped);
            EXPECT_EQ(counts.badChecksumMessages, c.badChecksumMessages);
            ExpectCountsBalance(*framer, c.what);
        }
    }
}

// Frames complete in length and ending that fail their check count once
// each, for every binary framer, however the bytes come.
TEST(FramerCountsTest, CountsCompleteFramesWhoseChecksumIsWrong) {
    const std::string motorola = MotorolaFrame("Bo", "\x12");
    std::string badMotorola = motorola;
    badMotorola[5] ^= 0x01;  // the checksum byte
    const std::string ubx = UbxFrame(0x01, 0x07, "abc");
    std::string badUbx = ubx;
    badUbx[7] ^= 0x01;  // a payload byte
    // "@@Ws" comes in two lengths, 18 and 19 bytes.
    const std::string ws18 = MotorolaFrame("Ws", std::string(11, 'a'));
    const std::string ws19 = MotorolaFrame("Ws", std::string(12, 'a'));
    std::string badWs19 = ws19;
    // Index 16 = 4 + 12 is the checksum byte of the 19-byte form.
    badWs19[16] ^= 0x01;
    const std::string cmc = CmcFrame(0x20, "abcd");
    std::string badCmc = cmc;
    badCmc[5] ^= 0x01;
    // Takes the frame by value, so each call changes its own copy.
    const auto withByte = [](std::string frame, std::size_t at, char value) {
        frame[at] = value;
        return frame;
    };
    const std::string payloadUbx = UbxFrame(0x01, 0x07, "payload bytes");
    const std::string empty = UbxFrame(0x01, 0x07, "");
    const std::string longest = UbxFrame(0x01, 0x07, std::string(791, 'p'));  // 799 bytes
    std::string tooLong = UbxFrame(0x01, 0x07, std::string(792, 'p'));        // 800: dropped
    // Damaging the last byte leaves the failure count at 0, because the frame reaches the 800-byte
    // limit and is dropped before any check runs.
    tooLong.back() ^= 0x01;

    struct Case {
        const char* what;
        std::function<std::unique_ptr<IFramer>()> make;
        std::string bytes;
        std::uint64_t failures;
    };
    // "$GPXXX" with no "*hh" fails NmeaLineCheck, so a line counts as a failed check alongside the
    // binary frames. The ASCII framer, given binary frames, must run no check on them. After a
    // repeated 0xB5, the frame that follows is still found, and its damaged payload byte 8 counts
    // once.
    const std::vector<Case> cases = {
        {"good Motorola frames", MakeMotorola, motorola + motorola, 0},
        {"a Motorola checksum error", MakeMotorola, motorola + badMotorola + motorola, 1},
        {"a cut-off Motorola frame", MakeMotorola, motorola + motorola.substr(0, 5), 0},
        {"garbage with @@", MakeMotorola, "@@zz garbage\r\n@@", 0},
        {"both lengths of @@Ws", MakeMotorola, ws18 + ws19 + ws18, 0},
        {"a long @@Ws with a checksum error", MakeMotorola, ws19 + badWs19 + ws18, 1},
        {"good UBX frames", MakeUbx, ubx + NmeaLine("$GPXXX") + ubx, 0},
        {"a line between UBX frames that fails its check counts too", MakeUbx,
         ubx + "$GPXXX\r\n" + ubx, 1},
        {"a UBX checksum error", MakeUbx, ubx + badUbx, 1},
        {"good CMC frames", MakeCmc, cmc + cmc, 0},
        {"a CMC checksum error", MakeCmc, badCmc + cmc, 1},
        {"binary frames are no lines", MakeAscii, badMotorola + badUbx, 0},
        {"UBX: good frames around noise", MakeUbx,
         "xx" + payloadUbx + "\xB5zz" + empty + longest + payloadUbx, 0},
        {"UBX: a wrong CK_A", MakeUbx,
         payloadUbx + withByte(payloadUbx, payloadUbx.size() - 2, '\x00') + payloadUbx, 1},
        {"UBX: a wrong CK_B", MakeUbx, withByte(empty, empty.size() - 1, '\x7F') + empty, 1},
        {"UBX: a damaged identity byte", MakeUbx, withByte(payloadUbx, 3, '\x21') + payloadUbx, 1},
        {"UBX: a damaged byte of a long payload", MakeUbx, withByte(longest, 400, 'q') + payloadUbx,
         1},
        {"UBX: a frame too long for the framer", MakeUbx, tooLong + payloadUbx, 0},
        {"UBX: a second sync byte after a repeated first", MakeUbx,
         "\xB5" + withByte(payloadUbx, 8, '?'), 1},
        {"UBX: a cut-off frame", MakeUbx, payloadUbx + payloadUbx.substr(0, 10), 0},
    };
    for (const Case& c : cases) {
        // Reads of 1 byte, 5 bytes and the whole stream. The last read of a stride may be shorter,
        // because substr clamps at the end.
        for (const std::size_t read : {std::size_t{1}, std::size_t{5}, c.bytes.size()}) {
            const auto framer = c.make();
            CCollector sink;
            for (std::size_t at = 0; at < c.bytes.size(); at += read) {
                framer->Feed(AsBytes(std::string_view(c.bytes).substr(at, read)), sink);
            }
            EXPECT_EQ(framer->Counts().badChecksumMessages, c.failures)
                << c.what << ", reads of " << read;
            ExpectCountsBalance(*framer, c.what);
        }
    }
}

TEST(FramerCountsTest, TheSelectorReportsEachFramersCounts) {
    const std::string ubx = UbxFrame(0x01, 0x07, "abc");
    CGpsFramer framer;
    CCollector sink;
    // "zz" is 2 garbage bytes, the frame is framed whole, and the first 4 bytes of a second frame
    // stay held.
    framer.Feed(InterfaceMode::UbloxUbx, AsBytes("zz" + ubx + ubx.substr(0, 4)), sink);
    EXPECT_EQ(framer.Counts(GpsFramerKind::Ubx).bytesFramed, ubx.size());
    EXPECT_EQ(framer.Counts(GpsFramerKind::Ubx).Dropped(FramerDrop::Garbage), 2U);
    EXPECT_EQ(framer.HeldBytes(GpsFramerKind::Ubx), 4U);
    // A mode change forgets the partial frame: truncated.
    framer.Feed(InterfaceMode::GenericNmea, AsBytes("x\r"), sink);
    EXPECT_EQ(framer.Counts(GpsFramerKind::Ubx).Dropped(FramerDrop::Truncated), 4U);
    EXPECT_EQ(framer.HeldBytes(GpsFramerKind::Ubx), 0U);
    EXPECT_EQ(framer.Counts(GpsFramerKind::AsciiLine).bytesFramed, 2U);
    // The CMC framer was never chosen, so it has counted no input.
    EXPECT_EQ(framer.Counts(GpsFramerKind::Cmc).bytesIn, 0U);
}

// --- Real captures ------------------------------------------------------------

// The receiver bytes of a capture: the file without its leading "#" lines.
std::optional<std::string> ReadCaptureBody(const std::string& relativePath) {
    // Binary mode keeps CR LF bytes as they are on platforms that translate line ends in text
    // mode.
    std::ifstream file(std::string(HORALUX_CORPUS_DIR) + "/" + relativePath, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    std::size_t start = 0;
    // Only "#" lines at the very start are skipped. A "#" line with no LF runs to the end and
    // leaves an empty body; a "#" later in the file is receiver data.
    while (start < text.size() && text[start] == '#') {
        const std::size_t end = text.find('\n', start);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return text.substr(start);
}

// Groups messages by their first bytes, which for these protocols hold the start marker and
// identity. substr shortens the key for a message shorter than the prefix.
std::map<std::string, int> CountByPrefix(const Messages& messages, std::size_t prefixBytes) {
    std::map<std::string, int> counts;
    for (const std::string& message : messages) {
        ++counts[message.substr(0, prefixBytes)];
    }
    return counts;
}

// Pieces of 1 to 300 bytes, cut the same way for a given seed.
Messages FrameInRandomPieces(IFramer& framer, std::string_view stream, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1 + random() % 300; at < stream.size(); at += 1 + random() % 300) {
        cuts.push_back(at);
    }
    return FrameInPieces(framer, stream, cuts);
}

TEST(FramerCaptureTest, OncoreM12CaptureFramesEveryMessage) {
    const std::optional<std::string> body = ReadCaptureBody("oncore/oncore-m12.log");
    if (!body) {
        FAIL() << "capture missing under " << HORALUX_CORPUS_DIR;
    }
    CMotorolaFramer framer;
    const Messages whole = FrameWhole(framer, *body);
    // Message counts found by an independent re-framing of the capture.
    const std::map<std::string, int> expected = {{"@@As", 10}, {"@@Aw", 10}, {"@@Ay", 10},
                                                 {"@@Bb", 9},  {"@@Bo", 9},  {"@@Gd", 10},
                                                 {"@@Ha", 10}};
    EXPECT_EQ(CountByPrefix(whole, 4), expected);
    for (const std::string& message : whole) {
        // Appending a placeholder checksum byte and CR LF rebuilds the wire length.
        // MotorolaMessageLength must then give exactly 3 more than the message, so each message
        // was cut at its identity's length.
        EXPECT_EQ(message.size() + 3,
                  static_cast<std::size_t>(MotorolaMessageLength(message + "c\r\n")))
            << message.substr(0, 4);
    }
    for (unsigned seed = 1; seed <= 5; ++seed) {
        CMotorolaFramer pieces;
        EXPECT_EQ(FrameInRandomPieces(pieces, *body, seed), whole) << "seed " << seed;
    }
}

TEST(FramerCaptureTest, UbloxAek4tCaptureFramesEveryMessage) {
    const std::optional<std::string> body = ReadCaptureBody("ubx/ublox-aek-4t.log");
    if (!body) {
        FAIL() << "capture missing under " << HORALUX_CORPUS_DIR;
    }
    CUbxFramer framer;
    const Messages whole = FrameWhole(framer, *body);
    std::map<std::string, int> classCounts;
    for (const std::string& message : whole) {
        // Every message must pass the UBX check, so a text line framed from this capture would
        // fail here.
        ASSERT_TRUE(UbxFrameCheck(message));
        // Byte 2, after the two sync bytes, is the class.
        ++classCounts[message.substr(2, 1)];
    }
    // NAV 28, RXM 11, INF 8, TIM 4 messages.
    const std::map<std::string, int> expected = {
        {"\x01", 28}, {"\x02", 11}, {"\x04", 8}, {"\x0D", 4}};
    EXPECT_EQ(classCounts, expected);
    for (unsigned seed = 1; seed <= 5; ++seed) {
        CUbxFramer pieces;
        EXPECT_EQ(FrameInRandomPieces(pieces, *body, seed), whole) << "seed " << seed;
    }
}

// A ZED-F9R sends RTCM3 corrections between its UBX and NMEA messages; "$"
// bytes in them must not cost a NAV message: every epoch's NAV-PVT and
// NAV-EOE (end of epoch) is framed.
TEST(FramerCaptureTest, UbloxZedF9rCaptureLosesNoNavMessageToRtcm3) {
    const std::optional<std::string> body = ReadCaptureBody("ubx/ublox-zed-f9r.log");
    if (!body) {
        FAIL() << "capture missing under " << HORALUX_CORPUS_DIR;
    }
    CUbxFramer framer;
    const Messages whole = FrameWhole(framer, *body);
    int navPvt = 0;
    int navEoe = 0;
    for (const std::string& message : whole) {
        // A message counts by its first four bytes: the sync pair, class 0x01 and the identity.
        navPvt += message.starts_with(Bytes({0xB5, 0x62, 0x01, 0x07})) ? 1 : 0;
        navEoe += message.starts_with(Bytes({0xB5, 0x62, 0x01, 0x61})) ? 1 : 0;
    }
    EXPECT_EQ(navPvt, 30);
    EXPECT_EQ(navEoe, 30);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        CUbxFramer pieces;
        EXPECT_EQ(FrameInRandomPieces(pieces, *body, seed), whole) << "seed " << seed;
    }
}

TEST(FramerCaptureTest, SuperstarCaptureFramesEveryMessage) {
    const std::optional<std::string> body = ReadCaptureBody("cmc/superstar2-epochs1-4.log");
    if (!body) {
        FAIL() << "capture missing under " << HORALUX_CORPUS_DIR;
    }
    CCmcFramer framer;
    const Messages whole = FrameWhole(framer, *body);
    std::map<int, int> identityCounts;
    for (const std::string& message : whole) {
        EXPECT_TRUE(CmcFrameCheck(message));
        // Cast to unsigned char so identities above 127 stay positive keys.
        ++identityCounts[static_cast<unsigned char>(message[1])];
    }
    // Four epochs, each with one message of identities 20, 23, 33 and 113.
    const std::map<int, int> expected = {{20, 4}, {23, 4}, {33, 4}, {113, 4}};
    EXPECT_EQ(identityCounts, expected);
    for (unsigned seed = 1; seed <= 5; ++seed) {
        CCmcFramer pieces;
        EXPECT_EQ(FrameInRandomPieces(pieces, *body, seed), whole) << "seed " << seed;
    }
}

// --- Choosing the framer --------------------------------------------------------

TEST(GpsFramerTest, InterfaceModeChoosesTheFramer) {
    // The mode numbers are mapped through InterfaceModeFromNumber, so the table checks the
    // number-to-kind rule the header states.
    const std::map<int, GpsFramerKind> expected = {
        {0, GpsFramerKind::AsciiLine}, {1, GpsFramerKind::AsciiLine},
        {2, GpsFramerKind::Motorola},  {3, GpsFramerKind::Motorola},
        {4, GpsFramerKind::AsciiLine}, {5, GpsFramerKind::AsciiLine},
        {6, GpsFramerKind::AsciiLine}, {7, GpsFramerKind::Cmc},
        {8, GpsFramerKind::Cmc},       {9, GpsFramerKind::Ubx},
        {10, GpsFramerKind::Ubx},      {11, GpsFramerKind::AsciiLine}};
    for (const auto& [number, kind] : expected) {
        EXPECT_EQ(FramerKindFor(InterfaceModeFromNumber(number)), kind) << "mode " << number;
    }
}

TEST(GpsFramerTest, FramesWithTheFramerOfTheMode) {
    CGpsFramer framer;
    CCollector sink;
    const std::string mixed = NmeaLine(kGgaBody) + kUbxVersionPoll;
    // In UBX mode the same framer hands on both the NMEA line and the binary frame.
    framer.Feed(InterfaceMode::UbloxUbx, AsBytes(mixed), sink);
    EXPECT_EQ(sink.messages, (Messages{kGgaBody, kUbxVersionPoll}));
    sink.messages.clear();
    // The mode differs, so all framers are reset first. The ASCII framer ignores the non-printable
    // frame bytes; the printable ones that are left are not followed by a CR, so no message
    // results.
    framer.Feed(InterfaceMode::GenericNmea, AsBytes(mixed), sink);
    EXPECT_EQ(sink.messages, Messages{kGgaBody}) << "the ASCII framer ignores UBX";
}

TEST(GpsFramerTest, ModeChangeDropsPartialMessages) {
    const std::string frame = MotorolaFrame("Bo", "\x05");
    {
        CGpsFramer framer;
        CCollector sink;
        framer.Feed(InterfaceMode::MotorolaBinary, AsBytes(frame.substr(0, 4)), sink);
        framer.Feed(InterfaceMode::MotorolaBinary, AsBytes(frame.substr(4)), sink);
        EXPECT_EQ(sink.messages.size(), 1U) << "same mode: the message completes";
    }
    {
        CGpsFramer framer;
        CCollector sink;
        framer.Feed(InterfaceMode::MotorolaBinary, AsBytes(frame.substr(0, 4)), sink);
        // Modes 2 and 3 use the same framer, yet a change of mode alone resets it, so the 4 held
        // bytes are lost and the rest never completes a frame.
        framer.Feed(InterfaceMode::MotorolaBinaryRxOnly, AsBytes(frame.substr(4)), sink);
        EXPECT_TRUE(sink.messages.empty()) << "mode 2 -> 3 starts afresh";
    }
    {
        CGpsFramer framer;
        CCollector sink;
        framer.Feed(InterfaceMode::GarminNmea, AsBytes("$GPGGA,partial"), sink);
        // Both modes use the ASCII framer. The reset drops "$GPGGA,partial", and ",rest" has no
        // leading "$", so it passes unchecked.
        framer.Feed(InterfaceMode::MotorolaNmea, AsBytes(",rest\r"), sink);
        EXPECT_EQ(sink.messages, Messages{",rest"}) << "only the rest of the line is left";
    }
}

TEST(GpsFramerTest, ModeChangeReturnsStateMachinesToHunting) {
    // A UBX framer left expecting a class byte would swallow the next sync
    // bytes; after the mode change it must find the whole frame.
    CGpsFramer ubx;
    CCollector sink;
    // The sync pair leaves the UBX framer waiting for header bytes.
    ubx.Feed(InterfaceMode::UbloxUbx, AsBytes(Bytes({0xB5, 0x62})), sink);
    ubx.Feed(InterfaceMode::UbloxNmea, AsBytes(kUbxVersionPoll), sink);
    EXPECT_EQ(sink.messages, Messages{kUbxVersionPoll});

    CGpsFramer cmc;
    sink.messages.clear();
    // SOH and an identity leave the CMC framer waiting for the complement.
    cmc.Feed(InterfaceMode::CmcAllstar, AsBytes(Bytes({0x01, 0x20})), sink);
    cmc.Feed(InterfaceMode::CmcSuperstarRxOnly, AsBytes(kCmcEmpty), sink);
    EXPECT_EQ(sink.messages, Messages{kCmcEmpty});
}

TEST(GpsFramerTest, ResetForAReopenedPortStartsAfresh) {
    CGpsFramer framer;
    CCollector sink;
    // Sync pair and class byte: a frame under way that Reset must drop.
    framer.Feed(InterfaceMode::UbloxUbx, AsBytes(Bytes({0xB5, 0x62, 0x0A})), sink);
    framer.Reset();
    framer.Feed(InterfaceMode::UbloxUbx, AsBytes(kUbxVersionPoll), sink);
    EXPECT_EQ(sink.messages, Messages{kUbxVersionPoll});
}

TEST(GpsFramerTest, HandOverSelectsModeAndUpload) {
    GpsHandOver handOver;
    CGpsFramer framer;
    CCollector sink;
    handOver.interfaceMode = InterfaceMode::MotorolaBinary;
    handOver.uploadInProgress = true;
    // With an upload under way, 0x06 is a message by itself, even in a binary mode.
    framer.Feed(handOver, AsBytes(Bytes({0x06})), sink);
    EXPECT_EQ(sink.messages, Messages{"\x06"}) << "upload replies pass unchecked";

    handOver.uploadInProgress = false;
    sink.messages.clear();
    // Without the upload, the same 0x06 is garbage before "@@" and is dropped at the frame's LF.
    framer.Feed(handOver, AsBytes(Bytes({0x06}) + MotorolaFrame("Bo", "\x05")), sink);
    EXPECT_EQ(sink.messages, Messages{MotorolaMessage("Bo", "\x05")});
}

// --- Queuing for the engine -------------------------------------------------------

TEST(GpsRxQueueTest, AtMostTenWaitAndOneNotificationUntilReleased) {
    GpsHandOver handOver;
    int notified = 0;
    CGpsRxQueue queue(handOver, [&notified] { ++notified; });

    // The semaphore starts without a token: the message is queued (hence the RemoveAll), but no
    // notification goes out.
    queue.OnFramedMessage("before permission");
    EXPECT_EQ(notified, 0) << "no notification without the post permission";
    handOver.gpsRxList.RemoveAll();

    // One token: the first message takes it and notifies. The next nine find none and only queue.
    ASSERT_TRUE(handOver.gpsPostSem->Release(1));
    for (int i = 1; i <= 10; ++i) {
        queue.OnFramedMessage("message " + std::to_string(i));
    }
    EXPECT_EQ(notified, 1) << "one notification for the first message only";
    EXPECT_EQ(handOver.gpsRxList.GetCount(), 10U);

    // Ten already wait, so the eleventh is dropped and counted, and the list stays at 10.
    queue.OnFramedMessage("eleventh");
    EXPECT_EQ(handOver.gpsRxList.GetCount(), 10U) << "the eleventh message is dropped";
    EXPECT_EQ(queue.DroppedCount(), 1U);
    EXPECT_EQ(notified, 1);

    // The engine empties the list, then releases the permission.
    std::vector<std::string> taken;
    while (!handOver.gpsRxList.IsEmpty()) {
        taken.push_back(handOver.gpsRxList.RemoveHead());
    }
    EXPECT_EQ(taken.front(), "message 1");
    EXPECT_EQ(taken.back(), "message 10");
    // The list is empty again, but the token has not come back yet, so this message is queued
    // without a notification.
    queue.OnFramedMessage("after drain, before release");
    EXPECT_EQ(notified, 1) << "still no permission";
    ASSERT_TRUE(handOver.gpsPostSem->Release(1));
    queue.OnFramedMessage("after release");
    EXPECT_EQ(notified, 2);
    // The two messages queued after the drain.
    EXPECT_EQ(handOver.gpsRxList.GetCount(), 2U);
}

// The boot loader answers with single bytes and plain lines whatever the
// interface mode was when the upload began: every framer but the Motorola
// one in its upload behaviour would lose them.
TEST(GpsFramerTest, UploadFramesLoaderAnswersInEveryMode) {
    const std::string loaderBytes = std::string("Waiting for program...\r\n") + "\x06" + "\x15";
    const Messages expected = {"Waiting for program...\r\n", "\x06", "\x15"};
    // Each of the kInterfaceModeCount modes, each with a fresh selector, so no mode inherits held
    // bytes.
    for (std::int32_t number = 0; number < kInterfaceModeCount; ++number) {
        const auto mode = static_cast<InterfaceMode>(number);
        CGpsFramer framer;
        CCollector sink;
        // The last argument turns on the upload behaviour: the text line ends at its LF and is
        // kept whole, and 0x06 and 0x15 are each a message.
        framer.Feed(mode, AsBytes(loaderBytes), sink, true);
        EXPECT_EQ(sink.messages, expected) << "mode " << number;
        // The last reply is a single byte that ends at once, so nothing is held after it.
        EXPECT_TRUE(framer.AtMessageBoundary()) << "mode " << number;
    }
}

}  // namespace
}  // namespace horalux
