// Feeds arbitrary bytes to the NMEA decoder in one of three ways, chosen by
// the input's last byte (the rest is the stream):
// - through the ASCII line framer (modes 1, 4, 6) or the UBX framer (mode
//   10), every "$" message to the decoder, as the receiver hub does;
// - line by line straight to the decoder (a "*hh" suffix cut off as the
//   framer would, but not checked), so that changed sentences reach every
//   field reader without needing a right checksum (half of the inputs).
// The thorough form, run by the standalone driver over every seed and
// capture in the test run, takes the whole input all three ways.
// Checked after each sentence:
// - a text that does not start with "$" is never recognised;
// - every reported fix lies on the earth with finite heights;
// - every channel record holds a satellite number 1..255, 0 or the blank
//   256;
// - every second handed to the clock step is a date from 1900 on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/gps_time.h"
#include "fuzz/fuzz_target.h"
#include "link/framers.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/nmea/nmea_fake_host.h"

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

// A host whose settings come from the input's hash, so that a crash repeats
// from the saved input alone.
void ChooseSettings(CFakeNmeaHost& host, std::uint64_t seed, InterfaceMode mode) {
    host.state.interfaceMode = mode;
    host.logRecordDue = (seed & 1U) != 0;
    host.logSatEvents = (seed & 2U) != 0;
    host.localTime = (seed & 4U) != 0;
    host.state.utcBiasMinutes = static_cast<std::int32_t>((seed >> 8U) % 1500) - 750;
    if ((seed & 8U) != 0) {
        host.state.identity.rxModel = ModelFromCode(10);
        host.state.identity.firmwareVersion = (seed & 16U) != 0 ? 6.5F : 8.0F;
    }
    if ((seed & 32U) != 0) {
        host.earliestPlausibleTime = 1'600'000'000;
    }
}

void CheckState(const CFakeNmeaHost& host) {
    for (const CRecordingNav::Fix& fix : host.Fixes()) {
        FuzzCheck(fix.latDeg >= -90.0 && fix.latDeg <= 90.0, "latitude on the earth");
        FuzzCheck(fix.lonDeg >= -180.0 && fix.lonDeg <= 180.0, "longitude on the earth");
        FuzzCheck(std::isfinite(fix.haeM) && std::isfinite(fix.mslM), "finite heights");
    }
    for (const SatChannel& rec : host.satellites.channels) {
        FuzzCheck(rec.prn >= 0 && rec.prn <= 256, "channel satellite number 0..256");
    }
    constexpr std::int64_t k1900 = -2'208'988'800;
    for (const std::int64_t second : host.syncedTimes) {
        FuzzCheck(second >= k1900, "clock step for a date from 1900 on");
    }
}

void Decode(CNmeaDecoder& decoder, CFakeNmeaHost& host, std::string_view sentence,
            std::uint64_t& clock) {
    // The monotonic tick moves by 0 to 2 s between sentences.
    clock = clock * 6364136223846793005ULL + 1442695040888963407ULL;
    host.nowMs += static_cast<std::int64_t>((clock >> 33U) % 2000);
    const bool recognised = decoder.DecodeNmeaSentence(sentence);
    FuzzCheck(!recognised || sentence.starts_with("$"), "only \"$\" texts are recognised");
    // Keep the records bounded for long inputs.
    if (host.Fixes().size() > 64) {
        host.nav.fixes.clear();
    }
    CheckState(host);
}

void FuzzFramed(std::span<const std::uint8_t> stream, std::uint64_t seed, InterfaceMode mode) {
    CFakeNmeaHost host;
    ChooseSettings(host, seed, mode);
    CNmeaDecoder decoder(host, host.NmeaParts());
    CCollector sink;
    CGpsFramer framer;
    framer.Feed(mode, stream, sink);
    std::uint64_t clock = seed;
    for (const std::string& message : sink.messages) {
        if (message.starts_with("$")) {
            Decode(decoder, host, message, clock);
        }
    }
}

void FuzzDirect(std::span<const std::uint8_t> stream, std::uint64_t seed) {
    CFakeNmeaHost host;
    const InterfaceMode modes[] = {InterfaceMode::MotorolaNmea, InterfaceMode::GarminNmea,
                                   InterfaceMode::GenericNmea, InterfaceMode::UbloxUbx,
                                   InterfaceMode::UbloxNmea};
    ChooseSettings(host, seed, modes[seed % std::size(modes)]);
    CNmeaDecoder decoder(host, host.NmeaParts());
    const std::string_view text(reinterpret_cast<const char*>(stream.data()), stream.size());
    std::uint64_t clock = seed;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        if (line.size() >= 3 && line[line.size() - 3] == '*') {
            line.remove_suffix(3);
        }
        Decode(decoder, host, line, clock);
        at = end + 1;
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
            FuzzFramed(stream, seed, InterfaceMode::GenericNmea);
            break;
        case 1:
            FuzzFramed(stream, seed >> 7U, InterfaceMode::UbloxNmea);
            break;
        default:
            FuzzDirect(stream, seed >> 13U);
            break;
    }
    return 0;
}

extern "C" int HoraluxFuzzThorough(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    const std::span<const std::uint8_t> stream(data, size);
    const std::uint64_t seed = Fnv1a(stream);
    FuzzFramed(stream, seed, InterfaceMode::GenericNmea);
    FuzzFramed(stream, seed >> 7U, InterfaceMode::UbloxNmea);
    FuzzDirect(stream, seed >> 13U);
    return 0;
}
