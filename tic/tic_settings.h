// The TIC interface settings of ports 1..8: one profile section per port,
// "TIC0 Interface" (port 1) .. "TIC7 Interface" (port 8). The keys are
// spelled here and read and written only here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/serial_port.h"
#include "link/tcp_link.h"
#include "platform/profile_store.h"

namespace horalux {

// The port a TIC address text names when it names none.
inline constexpr std::uint16_t kDefaultTicTcpPort = 5024;

// Port texts: "OFF", "TCP/IP", "SIM" (a simulated networked counter) or
// "SIM:<name>" (a simulated counter by name), or a serial device path.
inline constexpr std::string_view kTicPortOff = "OFF";
inline constexpr std::string_view kTicPortTcp = "TCP/IP";
inline constexpr std::string_view kTicPortSim = "SIM";

struct TicPortSettings {
    std::string portText = std::string(kTicPortOff);  // "Port"
    std::int32_t rateIndex = 4;                       // "Port Rate": 0..9, 300 .. 115200 bit/s
    std::int32_t dataBits = 1;                        // "Data Bits": 0 seven, 1 eight
    std::int32_t handshake = 0;  // "Handshake": 0 none, 1 Xon/Xoff, 2 RTS/CTS, 3 DTR/DSR
    std::int32_t parity = 0;     // "Parity": 0 none, 1 odd, 2 even, 3 space, 4 mark
    std::int32_t stopBits = 0;   // "Stop Bits": 0 one, 1 two
    std::string tcpAddress;      // "TIC TCP/IP Address": "a.b.c.d" or "a.b.c.d:port"
    friend bool operator==(const TicPortSettings&, const TicPortSettings&) = default;
};

enum class TicPortKind { Off, Tcp, Serial, Simulated };

struct TicSettingsKeys {
    static constexpr std::string_view kPort = "Port";
    static constexpr std::string_view kPortRate = "Port Rate";
    static constexpr std::string_view kDataBits = "Data Bits";
    static constexpr std::string_view kHandshake = "Handshake";
    static constexpr std::string_view kParity = "Parity";
    static constexpr std::string_view kStopBits = "Stop Bits";
    static constexpr std::string_view kTcpAddress = "TIC TCP/IP Address";
};

// "TIC Interface" with the index 0..7 after its first three characters.
[[nodiscard]] std::string TicSectionName(int index);

// The stored settings of index 0..7, defaults for missing keys. An address
// that is not a valid TIC address is read as empty.
[[nodiscard]] TicPortSettings ReadTicPortSettings(const IProfileStore& profile, int index);
// Writes all seven keys; an invalid address is stored empty. False when the
// profile could not be written.
bool WriteTicPortSettings(IProfileStore& profile, int index, const TicPortSettings& settings);

// What the port text selects ("OFF" and an empty text: nothing).
[[nodiscard]] TicPortKind TicPortKindOf(std::string_view portText);
// The simulated counter's name of "SIM:<name>"; empty for "SIM".
[[nodiscard]] std::string_view TicSimName(std::string_view portText);

// Four numbers 0..255 joined by '.', optionally ':' and a port 1..65535;
// kDefaultTicTcpPort without one. Anything else: nullopt.
[[nodiscard]] std::optional<TcpAddress> ParseTicTcpAddress(std::string_view text);

// The serial line of the settings: the rate by index (an unknown index gives
// 38400), 7 or 8 data bits, parity, 1 or 2 stop bits, handshake.
[[nodiscard]] SerialSettings TicSerialSettings(const TicPortSettings& settings);

}  // namespace horalux
