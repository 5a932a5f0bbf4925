/*
 * Tests the frame functions in two ways: against a second copy of the received-message lengths,
 * kept as text rows and parsed at run time, and against recorded receiver streams. The length
 * tests cover every listed identity, all 65536 two-byte identities for stray entries, short or
 * malformed inputs, the 19-byte "Ws" case, and lengths that do not depend on how much is held. The
 * checksum, append, frame-check and echo tests compare against hand-computed bytes, and Frame
 * builds well-formed messages for them. The capture tests walk each file frame by frame using only
 * MotorolaMessageLength, so one wrong length for any identity in a capture breaks the walk.
 */
#include "protocols/oncore/oncore_frame.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace horalux {
namespace {

// A second, independent copy of the received-message lengths, written the way
// the receiver manuals group them: by first letter, "identity length" pairs.
// Parsed at run time, so a typo here or in the decoder's table shows as a
// mismatch rather than agreeing silently.
constexpr const char* kExpectedLengthRows[] = {
    "AA 8, AB 8, AC 9, AD 9, AE 8, AJ 8, AM 11, AN 8, AO 8, AP 8, AQ 8, AS 8",
    "Aa 10, Ab 10, Ac 11, Ad 11, Ae 11, Af 15, Ag 8, Ah 8, Ai 9, Aj 8, Ak 9, Al 9, Am 12, "
    "An 8, Ap 25, Aq 8, Ar 8, As 20, At 8, Au 12, Av 8, Aw 8, Ax 9, Ay 11, Az 11",
    "Ba 68, Bb 92, Bc 82, Bd 23, Bf 80, Bg 122, Bj 8, Bk 69, Bl 41, Bn 59, Bo 8",
    "Ca 9, Cb 33, Cc 80, Cd 171, Ce 52, Cf 7, Cg 8, Ch 9, Cj 294, Ck 7, Co 29",
    "Ea 76, Ec 100, Eg 158, Ek 71, En 69, Eq 96",
    "Fa 9, Fd 189",
    "Ga 20, Gb 17, Gc 8, Gd 8, Ge 8, Gf 9, Gj 21, Gk 13, Gl 264",
    "Ha 154, Hb 54, Hn 78, Hr 170",
    "Ia 10, Ip 127, Ir 7",
    "SP 11, Sa 184, Sc 8, Sm 8, So 8, Sp 8, St 8, Sx 8, Sz 8",
    "Tf 12, Ti 21, Tj 27, Tk 65, Tm 19, Tn 11, To 142, Tq 7, Tr 597, Ts 17",
    "Wb 9, Wm 22, Wo 9, Ws 18",
};
// Must equal the number of pairs in the rows above. The first length test asserts that the parsed
// map has this many entries, and the exhaustive test expects exactly this many known identities,
// so adding or removing a pair means changing this value too.
constexpr std::size_t kExpectedIdentityCount = 106;

// Reads whitespace-separated pairs: an identity token, then a number token with its trailing comma
// stripped. from_chars must consume the whole number, and emplace returns false for a repeated
// identity; both faults are reported through EXPECT_TRUE without stopping the parse.
std::map<std::string, int> ParseExpectedLengths() {
    std::map<std::string, int> lengths;
    for (const char* row : kExpectedLengthRows) {
        std::istringstream in(row);
        std::string identity;
        std::string number;
        while (in >> identity >> number) {
            if (!number.empty() && number.back() == ',') {
                number.pop_back();
            }
            int value = 0;
            const auto [end, ec] =
                std::from_chars(number.data(), number.data() + number.size(), value);
            EXPECT_TRUE(ec == std::errc{} && end == number.data() + number.size())
                << "bad number in the test's own table: " << number;
            EXPECT_TRUE(lengths.emplace(identity, value).second)
                << "identity listed twice in the test's own table: " << identity;
        }
    }
    return lengths;
}

// "@@", the identity and zero bytes up to `size` bytes in all.
std::string Held(std::string_view identity, std::size_t size) {
    // resize pads with zero bytes or cuts the text, so Held("Ha", 6) is "@@Ha" followed by two
    // zero bytes.
    std::string held = "@@";
    held += identity;
    held.resize(size, '\0');
    return held;
}

std::string Bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (const unsigned v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

// A well-formed received message: "@@", identity, payload, checksum, CR LF.
std::string Frame(std::string_view identity, std::string_view payload) {
    // The checksum covers the identity and payload only; Frame("Ha", 147 bytes) gives 2 + 2 + 147
    // + 1 + 2 = 154 bytes.
    std::string body(identity);
    body += payload;
    std::string frame = "@@" + body;
    frame += static_cast<char>(MotorolaChecksum(body));
    frame += "\r\n";
    return frame;
}

TEST(MotorolaMessageLength, MatchesEveryIdentityOfTheReceiverManuals) {
    const std::map<std::string, int> expected = ParseExpectedLengths();
    ASSERT_EQ(expected.size(), kExpectedIdentityCount);
    for (const auto& [identity, length] : expected) {
        // Seven held bytes is the least MotorolaMessageLength accepts, so "Ws" is expected at 18
        // here, matching its row.
        EXPECT_EQ(MotorolaMessageLength(Held(identity, 7)), length)
            << "wrong total length for @@" << identity;
    }
}

TEST(MotorolaMessageLength, KnowsNoIdentityBeyondTheManuals) {
    const std::map<std::string, int> expected = ParseExpectedLengths();
    std::size_t known = 0;
    // Every pair of byte values 0..255 is tried. A slot filled by mistake, or a letter mapping
    // that lets a non-letter through, shows up as a length for an identity the test does not
    // expect.
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            std::string identity;
            identity += static_cast<char>(first);
            identity += static_cast<char>(second);
            if (MotorolaMessageLength(Held(identity, 7)) == -1) {
                continue;
            }
            ++known;
            EXPECT_TRUE(expected.count(identity) == 1)
                << "identity bytes " << first << "," << second << " has a length but is unknown";
        }
    }
    EXPECT_EQ(known, kExpectedIdentityCount);
}

TEST(MotorolaMessageLength, ShortOrUnknownHasNoLength) {
    struct Case {
        std::string held;
        const char* why;
    };
    // Each case fails for one reason: fewer than seven bytes, an identity absent from the table, a
    // non-letter byte, or swapped letter case.
    const Case cases[] = {
        {"", "nothing held"},
        {"@@Cf", "identity only"},
        {Held("Ha", 6), "six bytes of a known identity"},
        {Held("Zz", 154), "identity not in the table"},
        {Held("HA", 154), "identity letters are case sensitive"},
        {Held("Wa", 9), "unlisted W identity"},
        {Held("W1", 9), "digit in the identity"},
        {Held("@@", 9), "sync bytes as identity"},
        {Held(Bytes({0xC8, 0xE1}), 154), "high bytes whose low 7 bits spell Ha"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MotorolaMessageLength(c.held), -1) << c.why;
    }
}

TEST(MotorolaMessageLength, SerialNumberMessageIsNineteenOnlyWhenNineteenAreHeld) {
    const struct {
        std::size_t held;
        int length;
    } cases[] = {{7, 18}, {18, 18}, {19, 19}, {20, 18}, {40, 18}};
    for (const auto& c : cases) {
        EXPECT_EQ(MotorolaMessageLength(Held("Ws", c.held)), c.length) << c.held << " bytes held";
    }
}

TEST(MotorolaMessageLength, LengthIsFromTheIdentityNotTheHeldSize) {
    // The same identity gives 154 at 7, 154 and 400 held bytes. The "Tr" and "Cf" rows tie the
    // table to the header's limits of 597 and 7.
    EXPECT_EQ(MotorolaMessageLength(Held("Ha", 7)), 154);
    EXPECT_EQ(MotorolaMessageLength(Held("Ha", 154)), 154);
    EXPECT_EQ(MotorolaMessageLength(Held("Ha", 400)), 154);
    EXPECT_EQ(MotorolaMessageLength(Held("Tr", 7)), kMotorolaMaxMessageLength);
    EXPECT_EQ(MotorolaMessageLength(Held("Cf", 7)), kMotorolaMinMessageLength);
}

TEST(MotorolaChecksum, IsTheExclusiveOrOfIdentityAndPayload) {
    EXPECT_EQ(MotorolaChecksum(""), 0);
    EXPECT_EQ(MotorolaChecksum("Cf"), 0x25);  // 'C' ^ 'f'
    // 0x41 ^ 0x68 = 0x29, then 0x29 ^ 0xFF = 0xD6.
    EXPECT_EQ(MotorolaChecksum("Ah" + Bytes({0xFF})), 0xD6);
    // 0x80 ^ 0x01 = 0x81, then 0x81 ^ 0xFF = 0x7E; bytes above 0x7F must enter the sum unsigned.
    EXPECT_EQ(MotorolaChecksum(Bytes({0x80, 0x01, 0xFF})), 0x7E);
}

TEST(AppendMotorolaChecksum, SetToDefaultsGoesOutAsKnownBytes) {
    // 0x40 0x40 0x43 0x66 are "@@Cf", followed by 'C' ^ 'f' = 0x25.
    EXPECT_EQ(AppendMotorolaChecksum("@@Cf"), Bytes({0x40, 0x40, 0x43, 0x66, 0x25}));
    EXPECT_EQ(AppendMotorolaChecksum("@@Ah" + Bytes({0xFF})), "@@Ah" + Bytes({0xFF, 0xD6}));
}

TEST(AppendMotorolaChecksum, StarByteInTheParametersIsData) {
    // A cable delay whose second-to-last parameter byte is 0x2A ('*'): every
    // byte after "@@" counts, the last two included.
    const std::string command = "@@Az" + Bytes({0x00, 0x00, 0x2A, 0x05});
    // The two zero bytes leave an exclusive-or unchanged, so only the identity, 0x2A and 0x05
    // appear.
    const auto expected = static_cast<char>('A' ^ 'z' ^ 0x2A ^ 0x05);
    EXPECT_EQ(AppendMotorolaChecksum(command), command + expected);

    std::string typed = command;
    ASSERT_TRUE(TryAppendMotorolaChecksum(typed));
    EXPECT_EQ(typed, command + expected);
    // And the receiver side accepts what was sent.
    EXPECT_TRUE(MotorolaFrameCheck(typed + "\r\n"));
}

TEST(TryAppendMotorolaChecksum, RefusesTextThatIsNoMotorolaCommand) {
    // "" and "@@C" have fewer than four bytes, "@Cfx" has no second '@', and "$PMOTG" and "AB@@Cf"
    // do not begin with "@@".
    for (const std::string_view text : {"", "@@C", "@Cfx", "$PMOTG", "AB@@Cf"}) {
        std::string command(text);
        EXPECT_FALSE(TryAppendMotorolaChecksum(command)) << text;
        EXPECT_EQ(command, text) << "refused text must stay untouched";
    }
    std::string command = "@@Cj";
    ASSERT_TRUE(TryAppendMotorolaChecksum(command));
    EXPECT_EQ(command, "@@Cj" + Bytes({'C' ^ 'j'}));
}

TEST(MotorolaFrameCheck, AcceptsOnlyAWholeFrameWithItsChecksum) {
    // 147 payload bytes give the 154-byte total that the table lists for "Ha".
    std::string payload(147, '\0');
    payload[10] = '\n';  // a line feed inside the payload is data
    payload[20] = static_cast<char>(0xA5);
    const std::string ha = Frame("Ha", payload);
    ASSERT_EQ(ha.size(), 154U);

    std::string flipped = ha;
    flipped[30] = static_cast<char>(flipped[30] ^ 0x04);
    std::string badChecksum = ha;
    // Index 151 is size - 3, the checksum byte of a 154-byte frame.
    badChecksum[151] = static_cast<char>(badChecksum[151] ^ 0x01);
    // Keeps the first 152 bytes, which is everything before CR LF, then appends the two end bytes
    // in swapped order.
    std::string noCrLf = ha.substr(0, 152) + "\n\r";
    // 4 + 89 + 1 + 2 = 96 bytes, the table length for "Eq"; its checksum position is not checked,
    // so '?' passes.
    std::string eqText(89, ' ');
    std::string eq = "@@Eq" + eqText + "?\r\n";  // '?' stands where a checksum would be
    ASSERT_EQ(eq.size(), 96U);

    struct Case {
        std::string message;
        bool passes;
        const char* why;
    };
    // "@@Cf\r\n" has six bytes, below the seven-byte minimum, so it fails before any checksum is
    // read.
    const Case cases[] = {
        {"@@Cf%\r\n", true, "set-to-defaults echo"},
        {ha, true, "position message with LF in its payload"},
        {flipped, false, "one payload bit flipped"},
        {badChecksum, false, "checksum byte wrong"},
        {noCrLf, false, "ends in LF CR"},
        {"@@Cf%\r\r", false, "ends in CR CR"},
        {"@@Cf%\n\n", false, "ends in LF LF"},
        {eq, true, "ASCII position message with any byte before CR LF"},
        {eq.substr(0, 94) + "\r\r", false, "ASCII position message ending CR CR"},
        {"@@Cf\r\n", false, "too short to hold a checksum"},
        {"@ACf%\r\n", false, "does not start with @@"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MotorolaFrameCheck(c.message), c.passes) << c.why;
    }
}

TEST(MotorolaEchoText, ShowsIdentityAsTextAndParametersAsBytes) {
    // '%' is 0x25 and is shown in hexadecimal because only the first four bytes are text; "@@C"
    // has fewer than four bytes, so it stays all text.
    EXPECT_EQ(MotorolaEchoText("@@Cf%"), "@@Cf<25>");
    // 'B' ^ 'b' ^ 0x01 = 0x21.
    EXPECT_EQ(MotorolaEchoText(AppendMotorolaChecksum("@@Bb" + Bytes({0x01}))), "@@Bb<01><21>");
    EXPECT_EQ(MotorolaEchoText("@@Ah" + Bytes({0xFF, 0xD6})), "@@Ah<FF><D6>");
    EXPECT_EQ(MotorolaEchoText("@@C"), "@@C");
}

TEST(MotorolaEchoText, ManufacturingDataShowsItsTextPartAsText) {
    // "@@Tk", 55 characters of text, the 0xFF marker, two sum bytes and the
    // checksum: 63 bytes, indexes 0 to 58 shown as text.
    const std::string text(55, 'M');
    // 4 + 55 + 3 = 62 bytes before the checksum, and 63 after it.
    std::string command = "@@Tk" + text + Bytes({0xFF, 0x12, 0xB3});
    command = AppendMotorolaChecksum(command);
    ASSERT_EQ(command.size(), 63U);
    const std::string echo = MotorolaEchoText(command);
    char checksum[8];
    // The checksum depends on the text and the sum bytes, so it is formatted here rather than
    // written out; 8 chars hold "<XX>" and the terminator.
    std::snprintf(checksum, sizeof checksum, "<%02X>",
                  static_cast<unsigned>(static_cast<unsigned char>(command.back())));
    EXPECT_EQ(echo, "@@Tk" + text + "<FF><12><B3>" + checksum);
}

TEST(BinaryEchoText, ShowsEveryByteAsTwoUpperCaseHexDigits) {
    EXPECT_EQ(BinaryEchoText(""), "");
    EXPECT_EQ(BinaryEchoText(Bytes({0x01, 0x2D, 0xD2, 0x00})), "<01><2D><D2><00>");
    EXPECT_EQ(BinaryEchoText(Bytes({0xB5, 0x62, 0x0A, 0xFF})), "<B5><62><0A><FF>");
}

// Real receiver captures: after the leading '#' comment lines the file is the
// receiver's byte stream. Walking it frame by frame with the length table must
// land exactly on every "@@" and consume the whole stream, and every frame
// must pass the receive-side check. A wrong length for any identity the
// receiver sent derails the walk.
struct Capture {
    const char* file;
    // Compared with the number of frames the walk counts, so changing a capture file without
    // updating this number makes the test fail.
    int frames;  // whole "@@" frames in the file
};

class MotorolaCapture : public ::testing::TestWithParam<Capture> {};

// Only leading lines that start with '#' are skipped; a '#' byte later in the binary stream is
// kept. A file that cannot be opened is reported and yields an empty string, and the test stops on
// that.
std::string LoadCaptureStream(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open capture " << path;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < data.size() && data[start] == '#') {
        const std::size_t lineEnd = data.find('\n', start);
        start = lineEnd == std::string::npos ? data.size() : lineEnd + 1;
    }
    return data.substr(start);
}

TEST_P(MotorolaCapture, EveryFrameHasAKnownIdentityAndAGoodChecksum) {
    const std::string stream =
        LoadCaptureStream(std::string(HORALUX_CORPUS_DIR) + "/oncore/" + GetParam().file);
    ASSERT_FALSE(stream.empty());
    const std::string_view bytes(stream);
    std::size_t offset = 0;
    int frames = 0;
    // Each step must find "@@" exactly at offset, take that identity's length and fit inside what
    // is left. The ASSERTs stop at the first loss of sync, so no later frame is read from a wrong
    // position.
    while (offset < bytes.size()) {
        const std::string_view rest = bytes.substr(offset);
        ASSERT_EQ(rest.substr(0, 2), "@@") << "walk lost sync at offset " << offset;
        const int length = MotorolaMessageLength(rest);
        ASSERT_GT(length, 0) << "unknown identity " << rest.substr(2, 2) << " at offset " << offset;
        ASSERT_LE(static_cast<std::size_t>(length), rest.size())
            << "frame " << rest.substr(0, 4) << " runs past the end at offset " << offset;
        const std::string_view frame = rest.substr(0, static_cast<std::size_t>(length));
        EXPECT_TRUE(MotorolaFrameCheck(frame))
            << "frame " << frame.substr(0, 4) << " at offset " << offset << " fails its check";
        offset += static_cast<std::size_t>(length);
        ++frames;
    }
    EXPECT_EQ(frames, GetParam().frames);
}

// Three capture files under the corpus's oncore directory, each with its expected frame count.
INSTANTIATE_TEST_SUITE_P(Captures, MotorolaCapture,
                         ::testing::Values(Capture{"oncore-m12.log", 68},
                                           Capture{"oncore-binary.log", 82},
                                           Capture{"oncore-binary-no-utc-offset.log", 95}));

}  // namespace
}  // namespace horalux
