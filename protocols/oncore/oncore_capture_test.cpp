// The three real Motorola captures, framed and decoded end to end: nothing
// crashes, every framed message is decoded, and the first fix agrees with
// the first time-bearing TPV record another decoder (gpsd) made of the same
// bytes. The full per-second comparison is the replay suite's.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/oncore/oncore_decoder.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/oncore/oncore_test_host.h"

namespace horalux {
namespace {

using test::CFakeOncoreHost;
using test::Utc;

// The captures' messages as the receive side hands them over: each frame
// found at an "@@" whose identity's length and checksum fit, without its
// checksum and CR LF. (The framer itself lives a layer above; the replay
// suite runs the captures through it.)
std::vector<std::string> FrameMessages(std::string_view body) {
    std::vector<std::string> messages;
    std::size_t at = body.find("@@");
    while (at != std::string_view::npos) {
        const std::string_view rest = body.substr(at);
        const int length = MotorolaMessageLength(rest.substr(0, kMotorolaMaxMessageLength));
        if (length > 0 && static_cast<std::size_t>(length) <= rest.size() &&
            MotorolaFrameCheck(rest.substr(0, static_cast<std::size_t>(length)))) {
            const std::size_t kept =
                static_cast<std::size_t>(length) - (rest.starts_with("@@Eq") ? 2U : 3U);
            messages.emplace_back(rest.substr(0, kept));
            at = body.find("@@", at + static_cast<std::size_t>(length));
        } else {
            at = body.find("@@", at + 1);
        }
    }
    return messages;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Capture {
    std::string header;  // the leading '#' lines
    std::string body;    // the receiver's bytes
};

Capture SplitCapture(const std::string& file) {
    Capture capture;
    std::size_t at = 0;
    while (at < file.size() && file[at] == '#') {
        const std::size_t end = file.find('\n', at);
        const std::size_t next = end == std::string::npos ? file.size() : end + 1;
        capture.header += file.substr(at, next - at);
        at = next;
    }
    capture.body = file.substr(at);
    return capture;
}

int Number(std::string_view text) {
    int value = -1;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// "YYYY-MM-DD" at the start of text, as UTC seconds of its midnight.
std::optional<std::int64_t> DateAt(std::string_view text) {
    if (text.size() < 10) {
        return std::nullopt;
    }
    return CGpsTime::TimeFromFields(Number(text.substr(0, 4)), Number(text.substr(5, 2)),
                                    Number(text.substr(8, 2)), 0, 0, 0);
}

// The recording date of the capture's "# Date:" header line.
std::optional<std::int64_t> RecordingDate(const std::string& header) {
    const std::size_t at = header.find("# Date: ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return DateAt(std::string_view(header).substr(at + 8));
}

struct Tpv {
    std::int64_t time = 0;  // whole UTC seconds
    double latDeg = 0.0;
    double lonDeg = 0.0;
};

double NumberAfter(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    return at == std::string::npos ? 0.0 : std::strtod(line.c_str() + at + key.size(), nullptr);
}

// The first TPV record of the check file that carries a time.
std::optional<Tpv> FirstTimedTpv(const std::string& check) {
    std::istringstream lines(check);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find("\"time\":\"");
        if (line.find("\"class\":\"TPV\"") == std::string::npos || at == std::string::npos) {
            continue;
        }
        const std::string_view t = std::string_view(line).substr(at + 8, 19);
        Tpv tpv;
        tpv.time = DateAt(t).value_or(0) + Number(t.substr(11, 2)) * 3600 +
                   Number(t.substr(14, 2)) * 60 + Number(t.substr(17, 2));
        tpv.latDeg = NumberAfter(line, "\"lat\":");
        tpv.lonDeg = NumberAfter(line, "\"lon\":");
        return tpv;
    }
    return std::nullopt;
}

struct CaptureCase {
    const char* file;
    bool rolledOver;           // the receiver's firmware reports dates 1024 weeks early
    std::int32_t leapSeconds;  // GPS - UTC as the capture's "@@Bo" reports it
};

class OncoreCaptureTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(OncoreCaptureTest, DecodesEndToEndAndTheFirstFixMatchesTheOtherDecoder) {
    const std::string path = std::string(HORALUX_CORPUS_DIR) + "/oncore/" + GetParam().file;
    const std::string file = ReadFile(path);
    if (file.empty()) {
        FAIL() << "capture not found: " << path;
    }
    const Capture capture = SplitCapture(file);
    const std::optional<std::int64_t> recorded = RecordingDate(capture.header);
    ASSERT_TRUE(recorded.has_value()) << "no # Date: header";

    const std::vector<std::string> framed = FrameMessages(capture.body);
    ASSERT_GT(framed.size(), 50U);

    CFakeOncoreHost host;
    host.earliest = *recorded;
    host.textLines = true;
    COncoreDecoder decoder(host, host.Parts());
    std::size_t notes = 0;
    for (const std::string& message : framed) {
        const std::string reply = decoder.DecodeOncoreMessage(message);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply.back(), '\n');
        EXPECT_EQ(reply.find("????"), std::string::npos) << reply;
        if (reply.find(COncoreDecoder::kRollOverNote) != std::string::npos) {
            ++notes;
        }
    }
    EXPECT_EQ(host.binaryLog.size(), framed.size());
    EXPECT_EQ(decoder.RollOverCorrected(), GetParam().rolledOver);
    EXPECT_EQ(notes, GetParam().rolledOver ? 1U : 0U);
    ASSERT_FALSE(host.nav.fixes.empty());
    ASSERT_FALSE(host.syncTimes.empty());
    EXPECT_GE(host.syncTimes.front(), *recorded) << "a decoded time lies before the recording";
    EXPECT_EQ(host.state.gpsUtcOffset, GetParam().leapSeconds);

    const std::optional<Tpv> tpv = FirstTimedTpv(ReadFile(path + ".chk"));
    if (!tpv) {
        // The other decoder gave no time for this capture (its receiver had
        // not learnt the leap seconds yet); the decoding itself must still
        // have stepped through the seconds.
        EXPECT_GT(host.syncTimes.size(), 10U);
        return;
    }
    // The other decoder keeps the receiver's date; ours corrects the
    // roll-over. It also waits for the UTC offset before its first record,
    // so the fix of that second is looked for rather than the first one.
    const std::int64_t expected =
        tpv->time + (GetParam().rolledOver ? COncoreDecoder::kRollOverPeriodSeconds : 0);
    EXPECT_LE(host.nav.fixes.front().gpsTime - 1, expected);
    const test::RecordedFix* match = nullptr;
    for (const test::RecordedFix& fix : host.nav.fixes) {
        if (fix.gpsTime - 1 == expected) {
            match = &fix;
            break;
        }
    }
    ASSERT_NE(match, nullptr) << "no fix for the other decoder's first second";
    // One milliarcsecond is 2.8e-7 degrees; the check file prints 9 decimals.
    EXPECT_NEAR(match->latDeg, tpv->latDeg, 1e-6);
    EXPECT_NEAR(match->lonDeg, tpv->lonDeg, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Captures, OncoreCaptureTest,
                         ::testing::Values(CaptureCase{"oncore-binary.log", true, 18},
                                           CaptureCase{"oncore-binary-no-utc-offset.log", true, 0},
                                           CaptureCase{"oncore-m12.log", false, 18}),
                         [](const ::testing::TestParamInfo<CaptureCase>& param) {
                             std::string name = param.param.file;
                             for (char& c : name) {
                                 if (c == '-' || c == '.') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace horalux
