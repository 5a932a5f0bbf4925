/*
 * Turns the profile's stored GPS interface into the settings the engine opens the receiver port
 * with, and lays this run's overrides over them. LoadGpsInterfaceSettings converts the rate index
 * and interface text. ApplyOverrides replaces only the fields an override holds. PortSettings then
 * builds the port's settings from the result.
 */
#include "engine/gps_interface_settings.h"

#include "link/serial_port.h"
#include "receiver/port_dialog.h"

namespace horalux {

GpsPortSettings GpsInterfaceSettings::PortSettings() const {
    GpsPortSettings port;
    port.portName = portText;
    port.tcpAddress = tcpAddress;
    port.serial.bitsPerSecond = bitsPerSecond;
    // Values outside 0..3 become no PPS line, so a stored 7 opens the port without a pulse line.
    port.ppsLine = ppsLine >= 0 && ppsLine <= 3 ? static_cast<PpsLine>(ppsLine) : PpsLine::None;
    return port;
}

GpsInterfaceSettings LoadGpsInterfaceSettings(const IProfileStore& profile) {
    const StoredGpsInterface stored = ReadGpsInterface(profile);
    GpsInterfaceSettings settings;
    settings.portText = stored.portText;
    settings.tcpAddress = stored.tcpAddress;
    settings.bitsPerSecond = RateFromIndex(stored.rateIndex);
    settings.ppsLine = stored.ppsLine;
    settings.mode = InterfaceModeFromText(stored.interfaceText);
    return settings;
}

// Every field is optional; a field that holds a value replaces the stored one, even an empty
// string.
void ApplyOverrides(GpsInterfaceSettings& settings, const GpsInterfaceOverrides& overrides) {
    if (overrides.portText) {
        settings.portText = *overrides.portText;
    }
    if (overrides.tcpAddress) {
        settings.tcpAddress = *overrides.tcpAddress;
    }
    if (overrides.bitsPerSecond) {
        settings.bitsPerSecond = *overrides.bitsPerSecond;
    }
    if (overrides.ppsLine) {
        settings.ppsLine = *overrides.ppsLine;
    }
    if (overrides.mode) {
        settings.mode = *overrides.mode;
    }
}

}  // namespace horalux
