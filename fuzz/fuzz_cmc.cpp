// Feeds arbitrary bytes to the CMC decoder in one of three ways, chosen by
// the input's last byte (the rest is the stream):
// - through the CMC framer, every framed message to the decoder, as the
//   receiver hub does in interface modes 7 and 8;
// - as a list of messages built from the input (identity, payload length,
//   the payload) with a right complement and checksum, so that changed
//   messages of every length reach every message decoder (half of the
//   inputs);
// - the input itself, unframed.
// The thorough form, run by the standalone driver over every seed and
// capture in the test run, takes the whole input all three ways.
// Checked after each message:
// - the text is empty or ends with "\n"; it is empty for anything without
//   SOH and 4 bytes, and otherwise names the message ("CMC" and its
//   identity);
// - every reported fix lies on the earth with finite heights;
// - gpsTime is 0 or a time of the calendar; the leap values, the receiver
//   model and the channel table's satellite numbers hold values they can
//   hold; the receiver ID text holds printable characters and line feeds
//   only.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/gps_time.h"
#include "fuzz/fuzz_target.h"
#include "link/framers.h"
#include "protocols/cmc/cmc_decoder.h"
#include "protocols/cmc/cmc_fake_host.h"
#include "protocols/cmc/cmc_frame.h"

namespace horalux {
namespace {

class CCollector final : public IMessageSink {
  public:
    void OnFramedMessage(std::string message) override { messages.push_back(std::move(message)); }
    std::vector<std::string> messages;
};

std::uint64_t Fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001B3ULL;
    }
    return hash;
}

struct Decoder {
    explicit Decoder(std::uint64_t seed) : cmc(host, host.CmcParts()) {
        host.state.interfaceMode =
            (seed & 32U) != 0 ? InterfaceMode::CmcSuperstarRxOnly : InterfaceMode::CmcAllstar;
        host.rawWindowOpen = (seed & 1U) != 0;
        host.logRecordDue = (seed & 2U) != 0;
        host.logSatEvents = (seed & 4U) != 0;
        if ((seed & 8U) != 0) {
            host.state.gpsTime = 1'482'624'000;  // December 2016: a leap second is near
        }
        if ((seed & 16U) != 0) {
            host.earliestPlausibleTime = 1'600'000'000;
        }
        if ((seed & 64U) != 0) {
            host.localTime = true;
            host.state.utcBiasMinutes = -120;
        }
        host.messageTextWanted = (seed & 128U) == 0;
        host.nav.SetFixDimension((seed & 256U) != 0 ? 1 : 3);
    }
    CFakeCmcHost host;
    CCmcDecoder cmc;
};

bool OneOf(std::int32_t value, std::initializer_list<std::int32_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

void CheckState(CFakeCmcHost& host) {
    for (const CRecordingNav::Fix& fix : host.Fixes()) {
        FuzzCheck(fix.latDeg >= -90.0 && fix.latDeg <= 90.0, "latitude on the earth");
        FuzzCheck(fix.lonDeg >= -180.0 && fix.lonDeg <= 180.0, "longitude on the earth");
        FuzzCheck(std::isfinite(fix.haeM) && std::isfinite(fix.mslM), "finite heights");
    }
    if (host.Fixes().size() > 64) {
        host.nav.fixes.clear();
    }
    const ReceiverState& state = host.state;
    FuzzCheck(state.gpsTime == 0 || CGpsTime::FieldsOf(state.gpsTime).has_value(),
              "gpsTime is a time of the calendar");
    FuzzCheck(OneOf(state.leapPending, {-1, 0, 1, 2}), "leapPending -1..2");
    FuzzCheck(OneOf(state.leapIndicator, {-1, 0, 1, 2}), "leapIndicator -1..2");
    FuzzCheck(OneOf(ModelCode(state.identity.rxModel), {0, 16, 17}), "CMC receiver model");
    for (const SatChannel& rec : host.satellites.channels) {
        FuzzCheck(rec.prn >= 1 && rec.prn <= 256, "channel satellite number 1..256");
        FuzzCheck(rec.prn == 256 || rec.cno > 0, "a filled channel has a signal");
    }
    FuzzCheck(std::all_of(host.rxIdText.begin(), host.rxIdText.end(),
                          [](char c) { return c == '\n' || (c >= 0x20 && c <= 0x7E); }),
              "receiver ID text printable");
}

void Decode(Decoder& d, std::string_view message) {
    const std::string text = d.cmc.DecodeCmcMessage(message);
    FuzzCheck(text.empty() || text.back() == '\n', "a shown text ends with a line feed");
    const bool cmc =
        message.size() >= kCmcHeaderBytes && static_cast<std::uint8_t>(message[0]) == kCmcSoh;
    FuzzCheck(cmc || text.empty(), "only CMC messages are shown");
    if (!text.empty() && d.host.messageTextWanted) {
        const std::string name =
            "CMC" + std::to_string(static_cast<unsigned>(static_cast<std::uint8_t>(message[1])));
        FuzzCheck(text.starts_with(name), "the text names the message");
    }
    CheckState(d.host);
}

void FuzzFramed(std::span<const std::uint8_t> stream, std::uint64_t seed) {
    Decoder d(seed);
    CCollector sink;
    CGpsFramer framer;
    framer.Feed(d.host.state.interfaceMode, stream, sink);
    for (const std::string& message : sink.messages) {
        Decode(d, message);
    }
}

// Records: identity, payload length, then up to that many payload bytes;
// the last record's payload may be cut short by the end of the input.
void FuzzBuilt(std::span<const std::uint8_t> stream, std::uint64_t seed) {
    Decoder d(seed);
    std::size_t at = 0;
    while (at + 2 <= stream.size()) {
        const std::uint8_t identity = stream[at];
        const std::size_t declared = stream[at + 1];
        at += 2;
        const std::size_t taken = std::min(declared, stream.size() - at);
        const std::string_view payload(reinterpret_cast<const char*>(stream.data() + at), taken);
        at += taken;
        Decode(d, BuildCmcFrame(identity, payload));
    }
}

void FuzzRaw(std::span<const std::uint8_t> stream, std::uint64_t seed) {
    Decoder d(seed);
    const std::string_view text(reinterpret_cast<const char*>(stream.data()), stream.size());
    Decode(d, text);
    if (!text.empty()) {
        Decode(d, text.substr(1));
    }
}

}  // namespace
}  // namespace horalux

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> stream(data, size - 1);
    const std::uint64_t seed = Fnv1a(stream);
    switch (data[size - 1] % 4) {
        case 0:
            FuzzFramed(stream, seed);
            break;
        case 1:
            FuzzRaw(stream, seed >> 11U);
            break;
        default:
            FuzzBuilt(stream, seed >> 5U);
            break;
    }
    return 0;
}

extern "C" int HoraluxFuzzThorough(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    const std::span<const std::uint8_t> stream(data, size);
    const std::uint64_t seed = Fnv1a(stream);
    for (const std::uint64_t variant : {seed, ~seed}) {
        FuzzFramed(stream, variant);
        FuzzBuilt(stream, variant >> 5U);
        FuzzRaw(stream, variant >> 11U);
    }
    return 0;
}
