#include "engine/gps_interface_settings.h"

#include "engine/horal_view.h"
#include "link/serial_port.h"

namespace horalux {

GpsPortSettings GpsInterfaceSettings::PortSettings() const {
    GpsPortSettings port;
    port.portName = portText;
    port.tcpAddress = tcpAddress;
    port.serial.bitsPerSecond = bitsPerSecond;
    port.ppsLine = ppsLine >= 0 && ppsLine <= 3 ? static_cast<PpsLine>(ppsLine) : PpsLine::None;
    return port;
}

GpsInterfaceSettings LoadGpsInterfaceSettings(const IProfileStore& profile) {
    GpsInterfaceSettings settings;
    settings.portText = profile.ReadString(kGpsInterfaceSection, kPortKey, "");
    settings.tcpAddress = profile.ReadString(kGpsInterfaceSection, kTcpAddressKey, "");
    settings.bitsPerSecond = RateFromIndex(profile.ReadInt(kGpsInterfaceSection, kPortRateKey, 4));
    const std::int32_t line = profile.ReadInt(kGpsInterfaceSection, kPpsInterfaceKey, 1);
    settings.ppsLine = line >= 0 && line <= 3 ? line : 0;
    settings.mode = InterfaceModeFromText(
        profile.ReadString(kGpsInterfaceSection, kHoraModeKey, kDefaultHoraMode));
    return settings;
}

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
