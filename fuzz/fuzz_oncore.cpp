// Feeds arbitrary bytes through the Motorola framer into the Motorola
// decoder, and the bytes themselves to the decoder as one message of any
// length, with receiver models, channel counts and host settings taken from
// the input. Checks after every message:
// - a message that starts "@@" gets a text that ends in a line feed, and
//   that text holds printable characters and line feeds only once the
//   identity is past (identities are letters; the rest is ours);
// - gpsTime is 0 or a UTC second of the years 1900..3000 (moved forward by
//   whole 1024-week periods at most to the earliest plausible time);
// - every channel record names satellite 0..256 and the per-satellite
//   tables keep their size (the sanitizers catch any stray index);
// - the message reached the binary log exactly once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "link/framers.h"
#include "protocols/oncore/oncore_decoder.h"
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

void DecodeOne(COncoreDecoder& decoder, test::CFakeOncoreHost& host, const std::string& message,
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
    FuzzCheck(PrintableOrLineFeed(host.idText), "receiver ID text printable");
    FuzzCheck(PrintableOrLineFeed(host.softwareDate), "software date printable");
    FuzzCheck(PrintableOrLineFeed(host.state.identity.firmwareText), "firmware text printable");
    CheckState(host, latestAllowed);
    // Keep the recordings small over long inputs.
    if (host.binaryLog.size() > 64) {
        host.binaryLog.clear();
        host.logLines.clear();
        host.nav.fixes.clear();
        host.syncTimes.clear();
        host.commands.clear();
        host.idText.clear();
    }
}

}  // namespace
}  // namespace horalux

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    if (size < 4) {
        return 0;
    }
    // The first four bytes set up the receiver and the host.
    test::CFakeOncoreHost host;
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
    // A corrected date lies at most one period past the earliest time; local
    // time and rounding add a little.
    const std::int64_t latestAllowed = (host.earliest > kYear3000 ? host.earliest : kYear3000) +
                                       COncoreDecoder::kRollOverPeriodSeconds + 2 * 86400;

    COncoreDecoder decoder(host);
    const std::span<const std::uint8_t> stream(data + 4, size - 4);

    CCollector framed;
    CMotorolaFramer framer;
    framer.Feed(stream, framed);
    for (const std::string& message : framed.messages) {
        DecodeOne(decoder, host, message, latestAllowed);
    }

    // The bytes as one message of whatever length, as a direct caller might
    // hand it over.
    std::string whole = "@@";
    whole.append(reinterpret_cast<const char*>(stream.data()), stream.size());
    DecodeOne(decoder, host, whole, latestAllowed);
    return 0;
}
