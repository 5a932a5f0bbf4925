// Feeds arbitrary bytes to the Motorola decoder, with receiver models,
// channel counts and host settings taken from the input's first four bytes.
// The rest is cut into messages as the framer would, but without checking
// checksums (each "@@" with a known identity starts a message of the length
// that identity fixes; the checksum and CR LF bytes are dropped unread), so
// that changed payloads reach the decoder; bytes that form no such message
// go to the decoder as one message of whatever length, as a direct caller
// might hand it over. Checks after every message:
// - a message that starts "@@" gets a text that ends in a line feed, and
//   that text holds printable characters and line feeds only once the
//   identity is past (identities are letters; the rest is ours);
// - gpsTime is 0 or a UTC second of the years 1900..3000 (moved forward by
//   whole 1024-week periods at most to the earliest plausible time);
// - every channel record names satellite 0..256 and the per-satellite
//   tables keep their size (the sanitizers catch any stray index);
// - the message reached the binary log exactly once;
// and the identification texts the decoder keeps are printable (checked
// whenever the recordings are trimmed and at the end).
// The thorough form, run by the standalone driver over every seed and
// capture in the test run, also frames the bytes with the real framer
// (checksums checked) and hands the whole rest over as one message.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "link/framers.h"
#include "protocols/oncore/oncore_decoder.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/oncore/oncore_test_host.h"

namespace horalux {
namespace {

// 1900-01-01 and 3000-01-01 00:00:00 UTC.
constexpr std::int64_t kYear1900 = -2208988800LL;
constexpr std::int64_t kYear3000 = 32503680000LL;

class CCollector final : public IMessageSink {
  public:
    void OnFramedMessage(std::string message) override { messages.push_back(std::move(message)); }
    std::vector<std::string> messages;
};

// The printable-text rule of the decoder's texts. Identification texts keep
// line feeds; tags and listings are single-line. A binary byte in a reply
// would reach the raw window, logs and the telnet link.
bool PrintableOrLineFeed(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (c != '\n' && (b < 0x20 || b > 0x7E)) {
            return false;
        }
    }
    return true;
}

void CheckState(const test::CFakeOncoreHost& host, std::int64_t latestAllowed) {
    const std::int64_t t = host.state.gpsTime;
    FuzzCheck(t == 0 || (t >= kYear1900 && t <= latestAllowed), "gpsTime in range");
    for (const SatChannel& rec : host.satellites.channels) {
        FuzzCheck(rec.prn >= 0 && rec.prn <= 256, "channel prn 0..256");
    }
}

void CheckKeptTexts(const test::CFakeOncoreHost& host) {
    FuzzCheck(PrintableOrLineFeed(host.idText), "receiver ID text printable");
    FuzzCheck(PrintableOrLineFeed(host.softwareDate), "software date printable");
    FuzzCheck(PrintableOrLineFeed(host.state.identity.firmwareText), "firmware text printable");
}

void DecodeOne(COncoreDecoder& decoder, test::CFakeOncoreHost& host, std::string_view message,
               std::int64_t latestAllowed) {
    const std::size_t logged = host.binaryLog.size();
    const std::string reply = decoder.DecodeOncoreMessage(message);
    const bool motorola = message.size() >= 4 && message.starts_with("@@");
    FuzzCheck(motorola == !reply.empty(), "a text exactly for Motorola messages");
    FuzzCheck(host.binaryLog.size() == logged + (motorola ? 1U : 0U), "binary log once");
    if (motorola) {
        FuzzCheck(reply.back() == '\n', "text ends in a line feed");
        FuzzCheck(PrintableOrLineFeed(reply), "text printable");
    }
    for (const std::string& line : host.configLines) {
        FuzzCheck(PrintableOrLineFeed(line), "configuration line printable");
    }
    host.configLines.clear();
    CheckState(host, latestAllowed);
    // Keep the recordings small over long inputs.
    if (host.binaryLog.size() > 64) {
        CheckKeptTexts(host);
        host.binaryLog.clear();
        host.logLines.clear();
        host.nav.fixes.clear();
        host.syncTimes.clear();
        host.commands.clear();
        host.idText.clear();
    }
}

// The receiver and host set up from the input's first four bytes.
struct Setup {
    explicit Setup(const std::uint8_t* data) {
        host.state.identity.rxModel = data[0] % 27;
        host.state.identity.rxChannels = static_cast<std::int32_t>(data[1] % 20) - 2;
        host.textLines = (data[2] & 0x01U) != 0;
        host.idWindowOpen = (data[2] & 0x02U) != 0;
        host.saveSatsEvents = (data[2] & 0x04U) != 0;
        host.localTime = (data[2] & 0x08U) != 0;
        host.showNextTraim = (data[2] & 0x10U) != 0;
        host.state.utcBiasMinutes = (data[2] & 0x20U) != 0 ? -60 : 0;
        // Earliest plausible time: none, the year 2020, or far in the future.
        host.earliest = data[3] % 3 == 0 ? 0 : data[3] % 3 == 1 ? 1586476800LL : 4102444800LL;
        // A corrected date lies at most one period past the earliest time;
        // local time and rounding add a little.
        latestAllowed = (host.earliest > kYear3000 ? host.earliest : kYear3000) +
                        COncoreDecoder::kRollOverPeriodSeconds + 2 * 86400;
    }
    test::CFakeOncoreHost host;
    std::int64_t latestAllowed = 0;
};

// Cuts stream into messages by the identity lengths alone and decodes them;
// the bytes between messages go over as messages of their own.
void DecodeUncheckedFrames(Setup& setup, COncoreDecoder& decoder, std::string_view stream) {
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t start = stream.find("@@", at);
        if (start != at) {
            // Bytes before the next "@@": a message of whatever length.
            const std::size_t end = start == std::string_view::npos ? stream.size() : start;
            DecodeOne(decoder, setup.host, stream.substr(at, end - at), setup.latestAllowed);
            at = end;
            continue;
        }
        const std::string_view held = stream.substr(at);
        const int length = MotorolaMessageLength(held);
        if (length < 0 || static_cast<std::size_t>(length) > held.size()) {
            // Unknown identity or cut short: up to the next "@@".
            const std::size_t next = stream.find("@@", at + 2);
            const std::size_t end = next == std::string_view::npos ? stream.size() : next;
            DecodeOne(decoder, setup.host, stream.substr(at, end - at), setup.latestAllowed);
            at = end;
            continue;
        }
        // The framer hands over "@@Eq" with its last byte, any other
        // message without checksum; neither with CR LF.
        const std::size_t kept =
            static_cast<std::size_t>(length) - (held.starts_with("@@Eq") ? 2U : 3U);
        DecodeOne(decoder, setup.host, held.substr(0, kept), setup.latestAllowed);
        at += static_cast<std::size_t>(length);
    }
}

}  // namespace
}  // namespace horalux

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    if (size < 4) {
        return 0;
    }
    Setup setup(data);
    COncoreDecoder decoder(setup.host, setup.host.Parts());
    DecodeUncheckedFrames(setup, decoder,
                          std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
    CheckKeptTexts(setup.host);
    return 0;
}

// Also the real framer's messages, and the whole rest as one message.
extern "C" int HoraluxFuzzThorough(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    if (size < 4) {
        return 0;
    }
    Setup setup(data);
    COncoreDecoder decoder(setup.host, setup.host.Parts());
    const std::span<const std::uint8_t> stream(data + 4, size - 4);
    CCollector framed;
    CMotorolaFramer framer;
    framer.Feed(stream, framed);
    for (const std::string& message : framed.messages) {
        DecodeOne(decoder, setup.host, message, setup.latestAllowed);
    }
    std::string whole = "@@";
    whole.append(reinterpret_cast<const char*>(stream.data()), stream.size());
    DecodeOne(decoder, setup.host, whole, setup.latestAllowed);
    CheckKeptTexts(setup.host);
    return 0;
}
