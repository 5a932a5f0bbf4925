/*
 * Maps one TIC port's stored profile keys to and from TicPortSettings, classifies its port text,
 * and turns the numeric settings into a SerialSettings line. ReadTicPortSettings and
 * WriteTicPortSettings both build the section name with TicSectionName. Both pass the address
 * through ParseTicTcpAddress, so an invalid address is never kept on either path.
 * TicSerialSettings range-checks every stored number before using it, so a damaged profile still
 * yields a usable serial line.
 */
#include "tic/tic_settings.h"

namespace horalux {

namespace {

constexpr std::string_view kSectionBase = "TIC Interface";
constexpr std::int32_t kUnknownRate = 38400;

}  // namespace

std::string TicSectionName(int index) {
    // The index goes after "TIC": index 3 gives "TIC3 Interface".
    std::string name(kSectionBase.substr(0, 3));
    name += std::to_string(index);
    name += kSectionBase.substr(3);
    return name;
}

TicPortSettings ReadTicPortSettings(const IProfileStore& profile, int index) {
    using K = TicSettingsKeys;
    const std::string section = TicSectionName(index);
    TicPortSettings s;
    // Each key falls back to the struct's own initializer, so an empty profile reads back equal to
    // TicPortSettings{}.
    s.portText = profile.ReadString(section, K::kPort, s.portText);
    s.rateIndex = profile.ReadInt(section, K::kPortRate, s.rateIndex);
    s.dataBits = profile.ReadInt(section, K::kDataBits, s.dataBits);
    s.handshake = profile.ReadInt(section, K::kHandshake, s.handshake);
    s.parity = profile.ReadInt(section, K::kParity, s.parity);
    s.stopBits = profile.ReadInt(section, K::kStopBits, s.stopBits);
    s.tcpAddress = profile.ReadString(section, K::kTcpAddress, "");
    // An unparsable address becomes empty rather than failing the read.
    if (!ParseTicTcpAddress(s.tcpAddress)) {
        s.tcpAddress.clear();
    }
    return s;
}

bool WriteTicPortSettings(IProfileStore& profile, int index, const TicPortSettings& settings) {
    using K = TicSettingsKeys;
    const std::string section = TicSectionName(index);
    const std::string address = ParseTicTcpAddress(settings.tcpAddress) ? settings.tcpAddress : "";
    bool ok = profile.WriteString(section, K::kPort, settings.portText);
    // The write comes before "&& ok", so every key is still attempted after an earlier failure; ok
    // ends false if any single write failed.
    ok = profile.WriteInt(section, K::kPortRate, settings.rateIndex) && ok;
    ok = profile.WriteInt(section, K::kDataBits, settings.dataBits) && ok;
    ok = profile.WriteInt(section, K::kHandshake, settings.handshake) && ok;
    ok = profile.WriteInt(section, K::kParity, settings.parity) && ok;
    ok = profile.WriteInt(section, K::kStopBits, settings.stopBits) && ok;
    ok = profile.WriteString(section, K::kTcpAddress, address) && ok;
    return ok;
}

TicPortKind TicPortKindOf(std::string_view portText) {
    if (portText.empty() || portText == kTicPortOff) {
        return TicPortKind::Off;
    }
    if (portText == kTicPortTcp) {
        return TicPortKind::Tcp;
    }
    if (portText == kTicPortSim ||
        (portText.size() > kTicPortSim.size() && portText.substr(0, 4) == "SIM:")) {
        return TicPortKind::Simulated;
    }
    return TicPortKind::Serial;
}

std::string_view TicSimName(std::string_view portText) {
    return portText.size() > 4 && portText.substr(0, 4) == "SIM:" ? portText.substr(4)
                                                                  : std::string_view{};
}

std::optional<TcpAddress> ParseTicTcpAddress(std::string_view text) {
    return ParseTcpAddress(text, kDefaultTicTcpPort);
}

SerialSettings TicSerialSettings(const TicPortSettings& settings) {
    SerialSettings serial;
    // Indexes outside 0..9 give kUnknownRate; the tested default index 4 gives 9600.
    serial.bitsPerSecond = settings.rateIndex >= 0 && settings.rateIndex <= 9
                               ? RateFromIndex(settings.rateIndex)
                               : kUnknownRate;
    // Only 0 selects seven bits; any other stored value gives eight.
    serial.dataBits = settings.dataBits == 0 ? 7 : 8;
    // The stored number is cast straight to Parity, so the enumerator order must match the stored
    // numbering 0..4; Handshake relies on the same for 0..3.
    serial.parity = settings.parity >= 0 && settings.parity <= 4
                        ? static_cast<Parity>(settings.parity)
                        : Parity::None;
    // Only 1 selects two stop bits; anything else gives one.
    serial.stopBits = settings.stopBits == 1 ? 2 : 1;
    serial.handshake = settings.handshake >= 0 && settings.handshake <= 3
                           ? static_cast<Handshake>(settings.handshake)
                           : Handshake::None;
    return serial;
}

}  // namespace horalux
