// The stored GPS interface settings (profile section "GPS Interface") as the
// engine needs them to open the receiver port, with this run's command-line
// overrides applied on top. The section's keys and their reading and
// writing belong to receiver/port_dialog (ReadGpsInterface, CPortDialog).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/receiver_state.h"
#include "link/gps_port.h"
#include "platform/profile_store.h"

namespace horalux {

struct GpsInterfaceSettings {
    // Device path, "TCP/IP" for the TCP link, or empty: no receiver.
    std::string portText;
    std::string tcpAddress;  // "a.b.c.d" or "a.b.c.d:port" (9761 when absent)
    std::int32_t bitsPerSecond = 9600;
    std::int32_t ppsLine = 1;  // 0 none, 1 DCD, 2 CTS, 3 DSR
    InterfaceMode mode = InterfaceMode::MotorolaBinary;

    [[nodiscard]] bool HasPort() const { return !portText.empty(); }
    // The port settings CGpsPort opens with (8 data bits, no parity, one stop
    // bit, no handshake: those are not stored).
    [[nodiscard]] GpsPortSettings PortSettings() const;
};

// The stored values (ReadGpsInterface) for opening the port: the rate of
// the rate index (0..9; any other index 4800 bit/s; absent: index 4, 9600),
// the 1PPS line (absent: 1, DCD; outside 0..3: none) and the mode of the
// interface text (absent: "Motorola Binary"; a text that matches no mode:
// "Search"). Writes nothing.
[[nodiscard]] GpsInterfaceSettings LoadGpsInterfaceSettings(const IProfileStore& profile);

// This run's overrides of the stored settings; an empty field keeps the
// stored value.
struct GpsInterfaceOverrides {
    std::optional<std::string> portText;  // "" none, a device path, or "TCP/IP"
    std::optional<std::string> tcpAddress;
    std::optional<std::int32_t> bitsPerSecond;
    std::optional<std::int32_t> ppsLine;
    std::optional<InterfaceMode> mode;
    // "Deep Search" (the search tries every receiver type at every rate).
    std::optional<bool> deepSearch;
};

void ApplyOverrides(GpsInterfaceSettings& settings, const GpsInterfaceOverrides& overrides);

}  // namespace horalux
