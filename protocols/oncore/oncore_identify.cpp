// Receiver identification "@@Cj": which receiver is connected (model code,
// firmware version, Synergy "+"/"++" variants), read from the receiver's
// identification text. Positions count from 0 over the whole message,
// "@@Cj" included; texts compare case-sensitively.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocols/oncore/oncore_handlers.h"
#include "protocols/oncore/oncore_models.h"

namespace horalux::oncore {

namespace {

constexpr std::size_t kNotFound = std::string_view::npos;
// Where the Synergy model names are looked for.
constexpr std::size_t kSsrSearchFrom = 161;
// A "MODEL # " further in than this is not the model field.
constexpr std::size_t kLastModelPosition = 180;

bool Contains(std::string_view text, std::string_view what) {
    return text.find(what) != kNotFound;
}

// Characters first..last (inclusive) of the message; fewer near its end.
std::string_view Span(std::string_view message, std::size_t first, std::size_t last) {
    if (first >= message.size()) {
        return {};
    }
    return message.substr(first, last - first + 1);
}

// The number at the start of text as printf's "%f" scan reads it (leading
// white space skipped); 0 when there is none or it is not finite.
float ScanFloat(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    const float value = std::strtof(copy.c_str(), &end);
    if (end == copy.c_str() || !std::isfinite(value)) {
        return 0.0F;
    }
    return value;
}

// The longest run of digits and points at the end of the text, read as a
// number ("V1.0.12" gives 1.0).
float TrailingVersion(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && (std::string_view("0123456789.").find(text[start - 1]) != kNotFound)) {
        --start;
    }
    return ScanFloat(text.substr(start));
}

// The firmware text: two trimmed fields joined by a point, printable only.
std::string FirmwareText(std::string_view message, std::size_t firstStart, std::size_t firstEnd) {
    std::string text = PrintableLine(TrimBlanks(Span(message, firstStart, firstEnd)));
    text += '.';
    text += PrintableLine(TrimBlanks(Span(message, 112, 122)));
    return text;
}

void ReadSoftwareDate(COncoreCall& call) {
    constexpr std::string_view kMarker = "SOFTWARE DATE";
    const std::size_t at = call.message.find(kMarker);
    if (at == kNotFound) {
        return;
    }
    std::string_view date = call.message.substr(at + kMarker.size());
    const std::size_t first = date.find_first_not_of(' ');
    date = first == kNotFound ? std::string_view{} : date.substr(first);
    const std::size_t lineEnd = date.find_first_of("\r\n");
    if (lineEnd != kNotFound && lineEnd != 0) {
        date = date.substr(0, lineEnd);
    }
    const std::size_t last = date.find_last_not_of(' ');
    date = last == kNotFound ? std::string_view{} : date.substr(0, last + 1);
    const std::string text = PrintableLine(date);
    if (!text.empty() && call.parts.dataLog != nullptr) {
        call.parts.dataLog->SetRxSoftwareDate(text);
    }
}

void ReadGalileoCapability(COncoreCall& call) {
    bool capable = true;
    const std::size_t fw = call.message.find("FW ");
    if (!Contains(call.message, "CORE") && fw != kNotFound && fw + 3 < call.message.size()) {
        const char generation = call.message[fw + 3];
        capable = generation != '1' && generation != '2';
    }
    call.host.SetGalileoCapable(capable);
}

// The model code from the model text (Motorola model numbers such as
// "P273T12T12", "R5122U1115", "B4121P1155"); 0 when the text names no
// known model (the Synergy names are then looked for). The M12 timing
// receivers carry a 'T' as the fifth character ("P273T..."); the GT
// receivers an 'N' as the sixth ("R1223N...").
std::int32_t ModelFromText(std::string_view m) {
    const auto at = [m](std::size_t i) { return i < m.size() ? m[i] : '\0'; };
    if (m.starts_with("A1")) {
        return 11;
    }
    if (m.starts_with("B1") || m.starts_with("B2")) {
        return 12;
    }
    if (m.starts_with("B3") || m.starts_with("B4") || m.starts_with("B8") || m.starts_with("NS")) {
        return 10;
    }
    if (m.starts_with("PVT")) {
        return 6;
    }
    if ((m.starts_with("P") && at(4) == 'T') || m.starts_with("P1")) {
        return 3;
    }
    if (m.starts_with("P2")) {
        return 4;
    }
    if (m.starts_with("P3")) {
        return 5;
    }
    if (m.starts_with("R1") && at(5) == 'N') {
        return 1;
    }
    if (m.starts_with("R1")) {
        return 8;
    }
    if (m.starts_with("R3") || m.starts_with("R4")) {
        return 2;
    }
    if (m.starts_with("R5")) {
        return 9;
    }
    if (m.starts_with("R6")) {
        return 7;
    }
    if (m.starts_with("T8")) {
        return 10;
    }
    if (m.starts_with("IL")) {
        return 5;
    }
    return 0;
}

// The Synergy SSR model named from position 161 on (22..25), with its
// "++"/"+" variant; 5 when none is named.
std::int32_t SynergyModel(COncoreCall& call) {
    static constexpr std::string_view kNames[] = {"SSR-6Tf", "SSR-6Tr", "SSR-M8F", "SSR-M8T"};
    const std::string_view tail = call.message.substr(kSsrSearchFrom);
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if (!Contains(tail, kNames[i])) {
            continue;
        }
        ReceiverState& state = call.State();
        const std::string name(kNames[i]);
        if (Contains(tail, name + "++")) {
            state.plusPlusFirmware = true;
        } else if (Contains(tail, name + "+")) {
            state.plusFirmware = true;
        }
        return static_cast<std::int32_t>(22 + i);
    }
    return 5;
}

// Receivers that answer without the Motorola or Synergy names, told apart
// by fixed positions of their text.
void IdentifyByPosition(COncoreCall& call) {
    const std::string_view msg = call.message;
    ReceiverIdentity& id = call.State().identity;
    const auto setWhole = [&](std::int32_t model) {
        id.rxModel = ModelFromCode(model);
        id.firmwareText = FirmwareText(msg, 84, 94);
        id.firmwareVersion = ScanFloat(id.firmwareText);
    };
    if (Span(msg, 15, 18) == "SiRF") {
        setWhole(5);
    } else if (Span(msg, 26, 32) == "i-LOTUS") {
        id.rxModel = ReceiverModel::TxOncore;
        id.firmwareText = FirmwareText(msg, 83, 93);
        id.firmwareVersion =
            id.firmwareText.size() > 3 ? ScanFloat(id.firmwareText.substr(3, 3)) : 0.0F;
    } else if (Span(msg, 26, 33) == "CONEXANT") {
        setWhole(18);
    } else if (Span(msg, 26, 33) == "SIGNAV  ") {
        setWhole(19);
    }
}

}  // namespace

void DecodeCj(COncoreCall& call) {
    const std::string_view msg = call.message;
    const std::string text = PrintableText(msg);
    if (call.RxIdWindowOpen()) {
        call.parts.rxIdWindow->SetRxIdText(text);
    }
    call.reply = text;
    call.configText = text;

    ReceiverState& state = call.State();
    state.plusFirmware = false;
    ReadSoftwareDate(call);
    ReadGalileoCapability(call);

    const std::size_t modelAt = msg.find("MODEL # ");
    const std::size_t p = modelAt == kNotFound ? 7 : modelAt + 8;
    const bool named =
        Contains(msg, "MOTOROLA") || Contains(msg, "Synergy") || Contains(msg, "SYNERGY");
    if (p > kLastModelPosition || !named) {
        IdentifyByPosition(call);
        return;
    }

    const std::string_view modelText = TrimBlanks(Span(msg, p, p + 17));
    std::int32_t model = ModelFromText(modelText);
    if (model == 0) {
        model = SynergyModel(call);
    }
    ReceiverIdentity& id = state.identity;
    id.rxModel = ModelFromCode(model);
    id.firmwareText = FirmwareText(msg, 84, 94);
    id.firmwareVersion = TrailingVersion(id.firmwareText);
    call.host.SetNmeaModeSupported(!(IsSynergySsr(model) && id.firmwareVersion < 4.21F));
}

}  // namespace horalux::oncore
