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
// and every text the decoder hands to the host (configuration lines, status
// cells, the constellation text, the receiver ID window's text, the
// software date) is printable when it is handed over, and the firmware text
// of the identity at the end. The input's setup byte also chooses whether
// the host wants the long text lines and the whole reply, so that both the
// texts and the paths that skip them run.
// The target's host keeps only what these checks and the decoder's
// decisions need (no recording of every call): each input is a few
// messages, and an allocation per call under AddressSanitizer costs more
// than decoding the message.
// The thorough form, run by the standalone driver over every seed and
// capture in the test run, also frames the bytes with the real framer
// (checksums checked) and hands the whole rest over as one message.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/gps_nav.h"
#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "fuzz/fuzz_target.h"
#include "link/framers.h"
#include "protocols/oncore/oncore_decoder.h"
#include "protocols/oncore/oncore_frame.h"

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

// The position object: stores each fix, records nothing.
class CFuzzNav final : public CGpsNavBase {
  public:
    CFuzzNav(const ReceiverState& receiverState, IReceiverCommands* sender)
        : CGpsNavBase(receiverState, sender) {}
    std::string ReportFix(double latDeg, double lonDeg, double haeM, double mslM,
                          int /*positionMode*/) override {
        StoreFix(latDeg, lonDeg, haeM, mslM);
        return {};
    }
};

// The decoder's host: settings from the input, the receiver state, the
// satellite table and the position object, the freshness counters and
// status cells that steer later messages, a count of the binary log's
// messages, and a printable check of every text handed over. Its optional
// parts (grid, receiver ID window, data log) are given unless the input
// asks for a host without them, as the engine is.
class CFuzzOncoreHost final : public IOncoreHost,
                              public IOncoreSatelliteGrid,
                              public IRxIdWindow,
                              public IOncoreDataLog {
  public:
    CFuzzOncoreHost() : nav(state, this), calendar(std::int64_t{0}) {
        state.interfaceMode = InterfaceMode::MotorolaBinary;
    }

    // ---- IDecoderHost
    ReceiverState& State() override { return state; }
    CSatelliteTable& Satellites() override { return satellites; }
    CGpsNavBase& Nav() override { return nav; }
    CGpsTime& GpsTimeCalendar() override { return calendar; }
    void SendCommand(std::string_view /*bytes*/) override {}
    void SyncPcClock() override {}
    void UpdateClockDisplay() override {}
    void SetAntennaState(std::int32_t /*value*/) override {}
    void SetNavigationState(std::int32_t /*value*/) override {}
    void LogConfigLine(std::string_view line) override {
        FuzzCheck(PrintableOrLineFeed(line), "configuration line printable");
    }
    [[nodiscard]] std::int64_t EarliestPlausibleTime() const override { return earliest; }

    // ---- IOncoreHost
    [[nodiscard]] std::int32_t PositionFreshness(OncorePositionMessage message) const override {
        return freshness[static_cast<std::size_t>(message)];
    }
    void SetPositionFreshness(OncorePositionMessage message, std::int32_t seconds) override {
        freshness[static_cast<std::size_t>(message)] = seconds;
    }
    void StartTimer(OncoreTimer /*timer*/, std::chrono::milliseconds /*period*/) override {}
    void StopTimer(OncoreTimer /*timer*/) override {}
    // ---- IOncoreSatelliteGrid
    [[nodiscard]] std::string DopSummaryText() const override { return {}; }
    bool SetStatusCell(OncoreStatusCell cell, std::string_view text) override {
        FuzzCheck(PrintableOrLineFeed(text), "status cell printable");
        std::string& old = cells.at(static_cast<std::size_t>(cell));
        const bool changed = old != text;
        old = text;
        return changed;
    }
    [[nodiscard]] bool SaveSatsEvents() const override { return saveSatsEvents; }
    void SetConstellationText(std::string_view text) override {
        FuzzCheck(PrintableOrLineFeed(text), "constellation text printable");
    }
    [[nodiscard]] bool RxIdWindowOpen() const override { return idWindowOpen; }
    void SetRxIdText(std::string_view text) override {
        FuzzCheck(PrintableOrLineFeed(text), "receiver ID text printable");
    }
    void AppendRxIdText(std::string_view text) override {
        FuzzCheck(PrintableOrLineFeed(text), "receiver ID text printable");
    }
    [[nodiscard]] bool TextLinesWanted() const override { return textLines; }
    [[nodiscard]] bool ReplyTextWanted() const override { return replyText; }
    void WriteGpsBinaryLog(std::string_view /*message*/) override { ++binaryLogged; }
    void WriteGpsLogLine(std::string_view /*line*/) override {}
    [[nodiscard]] bool ReceiverOnLocalTime() const override { return localTime; }
    [[nodiscard]] std::int32_t PositionMode() const override { return 0; }
    [[nodiscard]] double GeoidSeparation(double, double) const override { return 0.0; }
    void RecordPositionReceiptTime() override {}
    void SetTimingAccuracy(std::uint16_t /*accuracyNs*/) override {}
    [[nodiscard]] bool ShowNextTraimStatus() const override { return showNextTraim; }
    void ClearShowNextTraimStatus() override { showNextTraim = false; }
    void ArmPpsEvents() override {}
    void SetNmeaModeSupported(bool /*supported*/) override {}
    void SetGalileoCapable(bool /*capable*/) override {}
    void SetRxSoftwareDate(std::string_view text) override {
        FuzzCheck(PrintableOrLineFeed(text), "software date printable");
    }

    [[nodiscard]] OncoreHostParts Parts() {
        return withParts ? OncoreHostParts{this, this, this} : OncoreHostParts{};
    }

    ReceiverState state;
    CSatelliteTable satellites;
    CFuzzNav nav;
    CGpsTime calendar;

    std::int64_t earliest = 0;
    std::array<std::int32_t, 3> freshness{};
    std::array<std::string, 5> cells;  // by OncoreStatusCell
    std::size_t binaryLogged = 0;
    bool saveSatsEvents = false;
    bool idWindowOpen = false;
    bool textLines = false;
    bool replyText = true;
    bool localTime = false;
    bool showNextTraim = false;
    bool withParts = true;
};

void CheckState(const CFuzzOncoreHost& host, std::int64_t latestAllowed) {
    const std::int64_t t = host.state.gpsTime;
    FuzzCheck(t == 0 || (t >= kYear1900 && t <= latestAllowed), "gpsTime in range");
    for (const SatChannel& rec : host.satellites.channels) {
        FuzzCheck(rec.prn >= 0 && rec.prn <= 256, "channel prn 0..256");
    }
}

void CheckKeptTexts(const CFuzzOncoreHost& host) {
    FuzzCheck(PrintableOrLineFeed(host.state.identity.firmwareText), "firmware text printable");
}

void DecodeOne(COncoreDecoder& decoder, CFuzzOncoreHost& host, std::string_view message,
               std::int64_t latestAllowed) {
    const std::size_t logged = host.binaryLogged;
    const std::string reply = decoder.DecodeOncoreMessage(message);
    const bool motorola = message.size() >= 4 && message.starts_with("@@");
    FuzzCheck(motorola == !reply.empty(), "a text exactly for Motorola messages");
    FuzzCheck(host.binaryLogged == logged + (motorola && host.withParts ? 1U : 0U),
              "binary log once, when there is a log");
    if (motorola) {
        FuzzCheck(reply.back() == '\n', "text ends in a line feed");
        FuzzCheck(PrintableOrLineFeed(reply), "text printable");
    }
    CheckState(host, latestAllowed);
}

// The receiver and host set up from the input's first four bytes.
struct Setup {
    explicit Setup(const std::uint8_t* data) {
        host.state.identity.rxModel = ModelFromCode(data[0] % 27);
        host.state.identity.rxChannels = static_cast<std::int32_t>(data[1] % 20) - 2;
        host.textLines = (data[2] & 0x01U) != 0;
        host.idWindowOpen = (data[2] & 0x02U) != 0;
        host.saveSatsEvents = (data[2] & 0x04U) != 0;
        host.localTime = (data[2] & 0x08U) != 0;
        host.showNextTraim = (data[2] & 0x10U) != 0;
        host.state.utcBiasMinutes = (data[2] & 0x20U) != 0 ? -60 : 0;
        // The whole reply is read (the raw data echo) unless the bit is set.
        host.replyText = (data[2] & 0x40U) == 0;
        host.withParts = (data[2] & 0x80U) == 0;
        // Earliest plausible time: none, the year 2020, or far in the future.
        host.earliest = data[3] % 3 == 0 ? 0 : data[3] % 3 == 1 ? 1586476800LL : 4102444800LL;
        // A corrected date lies at most one period past the earliest time;
        // local time and rounding add a little.
        latestAllowed = (host.earliest > kYear3000 ? host.earliest : kYear3000) +
                        COncoreDecoder::kRollOverPeriodSeconds + 2 * 86400;
    }
    CFuzzOncoreHost host;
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
