// Feeds arbitrary bytes to the UBX decoder (with the NMEA decoder beside it,
// as in interface mode 9) in one of three ways, chosen by the input's last
// byte (the rest is the stream):
// - through the UBX framer, "$" messages to the NMEA decoder first and what
//   it does not recognise to the UBX decoder, the rest to the UBX decoder,
//   as the receiver hub does;
// - as a list of messages built from the input (class, identity, a length
//   that may disagree with the payload, the payload) with a right checksum,
//   so that changed messages reach every message decoder (half of the
//   inputs);
// - the input itself, unframed.
// The thorough form, run by the standalone driver over every seed and
// capture in the test run, takes the whole input all three ways.
// Checked after each message:
// - the text is empty or ends with "\n", and is empty for anything that is
//   not a UBX message;
// - every reported fix lies on the earth with finite heights;
// - the leap values, qErr, the receiver clock and the channel table's
//   satellite numbers hold values they can hold.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "link/framers.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/ubx/ubx_checksum.h"
#include "protocols/ubx/ubx_commands.h"
#include "protocols/ubx/ubx_decoder.h"
#include "protocols/ubx/ubx_fake_host.h"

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

struct Decoders {
    explicit Decoders(std::uint64_t seed)
        : nmea(host, host.NmeaParts()), ubx(host, host.UbxParts()) {
        host.state.interfaceMode = InterfaceMode::UbloxUbx;
        host.rawWindowOpen = (seed & 1U) != 0;
        host.logRecordDue = (seed & 2U) != 0;
        host.logSatEvents = (seed & 4U) != 0;
        if ((seed & 8U) != 0) {
            host.state.gpsTime = 1'482'624'000;  // December 2016: a leap second is near
        }
        if ((seed & 16U) != 0) {
            host.earliestPlausibleTime = 1'600'000'000;
        }
    }
    CFakeUbxHost host;
    CNmeaDecoder nmea;
    CUbxDecoder ubx;
};

bool OneOf(std::int32_t value, std::initializer_list<std::int32_t> allowed) {
    for (const std::int32_t a : allowed) {
        if (value == a) {
            return true;
        }
    }
    return false;
}

void CheckState(CFakeUbxHost& host) {
    for (const CRecordingNav::Fix& fix : host.Fixes()) {
        FuzzCheck(fix.latDeg >= -90.0 && fix.latDeg <= 90.0, "latitude on the earth");
        FuzzCheck(fix.lonDeg >= -180.0 && fix.lonDeg <= 180.0, "longitude on the earth");
        FuzzCheck(std::isfinite(fix.haeM) && std::isfinite(fix.mslM), "finite heights");
    }
    if (host.Fixes().size() > 64) {
        host.nav.fixes.clear();
    }
    const ReceiverState& state = host.state;
    FuzzCheck(OneOf(state.leapPending, {-1, 0, 1, 2}), "leapPending -1..2");
    FuzzCheck(OneOf(state.leapIndicator, {-1, 0, 1, 2}), "leapIndicator -1..2");
    FuzzCheck(std::isfinite(state.qErr), "finite qErr");
    FuzzCheck(std::isfinite(state.rxClockBiasNs) && std::isfinite(state.rxClockDriftNsPerS),
              "finite receiver clock bias and drift");
    for (const SatChannel& rec : host.satellites.channels) {
        FuzzCheck(rec.prn >= 0 && rec.prn <= 256, "channel satellite number 0..256");
    }
}

void DecodeUbx(Decoders& d, std::string_view message) {
    const std::string text = d.ubx.DecodeUbxMessage(message);
    FuzzCheck(text.empty() || text.back() == '\n', "a shown text ends with a line feed");
    const bool ubx = message.size() >= 8 && static_cast<unsigned char>(message[0]) == 0xB5;
    FuzzCheck(ubx || text.empty(), "only UBX messages are shown");
    CheckState(d.host);
}

void FuzzFramed(std::span<const std::uint8_t> stream, std::uint64_t seed) {
    Decoders d(seed);
    CCollector sink;
    CGpsFramer framer;
    framer.Feed(InterfaceMode::UbloxUbx, stream, sink);
    for (const std::string& message : sink.messages) {
        if (message.starts_with("$") && d.nmea.DecodeNmeaSentence(message)) {
            CheckState(d.host);
            continue;
        }
        DecodeUbx(d, message);
    }
}

// Records: class, identity, length low byte, length high byte (kept below
// 1024), then up to that many payload bytes; the last record's payload may
// be cut short by the end of the input, and records whose identity ends in
// three set bits and whose length is odd get one byte more than their length
// field says.
void FuzzBuilt(std::span<const std::uint8_t> stream, std::uint64_t seed) {
    Decoders d(seed);
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        const std::uint8_t messageClass = stream[at];
        const std::uint8_t messageId = stream[at + 1];
        const std::size_t declared =
            (stream[at + 2] | (static_cast<std::size_t>(stream[at + 3] & 0x03U) << 8U));
        at += 4;
        const std::size_t taken = std::min(declared, stream.size() - at);
        std::string payload(reinterpret_cast<const char*>(stream.data() + at), taken);
        at += taken;
        std::string message = UbxCommand(messageClass, messageId, payload);
        if ((messageId & 0x07U) == 0x07U && (declared & 1U) != 0) {
            message.push_back('\0');  // one byte more than the length field says
        }
        DecodeUbx(d, AppendUbxChecksum(message));
    }
}

void FuzzRaw(std::span<const std::uint8_t> stream, std::uint64_t seed) {
    Decoders d(seed);
    const std::string_view text(reinterpret_cast<const char*>(stream.data()), stream.size());
    DecodeUbx(d, text);
    if (!text.empty()) {
        DecodeUbx(d, text.substr(1));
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
    FuzzFramed(stream, seed);
    FuzzBuilt(stream, seed >> 5U);
    FuzzRaw(stream, seed >> 11U);
    return 0;
}
