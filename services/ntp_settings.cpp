/*
 * Turns the stored "Frame" values into NtpServerSettings, writing a replacement back for each
 * out-of-range value, and maps a menu state to a protocol and an NtpServerConfig.
 * CTimeServerControl ties these together: every start or menu choice reloads the settings, applies
 * the command-line overrides and hands the result to CNtpServerThread::Serve, then stores the menu
 * state.
 */
#include "services/ntp_settings.h"

#include <utility>

namespace horalux {

NtpServerSettings LoadNtpServerSettings(IProfileStore& profile) {
    NtpServerSettings s;
    // 0 keeps the default Disable. Any value other than 0, 1 or 2 is rewritten to 0 and also loads
    // as Disable.
    const std::int32_t active = profile.ReadInt(kFrameSection, kNtpServerActiveKey, 0);
    if (active == 1 || active == 2) {
        s.menuState = static_cast<NtpMenuState>(active);
    } else if (active != 0) {
        (void)profile.WriteInt(kFrameSection, kNtpServerActiveKey, 0);
    }
    const std::int32_t port = profile.ReadInt(kFrameSection, kNtpServerPortKey, 0);
    // An out-of-range port leaves s.port at 0, the standard port, and writes 0 back.
    if (port >= 0 && port <= 65535) {
        s.port = static_cast<std::uint16_t>(port);
    } else {
        (void)profile.WriteInt(kFrameSection, kNtpServerPortKey, 0);
    }
    // The address is not checked here; an unparsable one fails later in Serve.
    s.bindAddress = profile.ReadString(kFrameSection, kNtpServerAddressKey, "");
    const std::int32_t rate =
        profile.ReadInt(kFrameSection, kNtpServerRateLimitKey, kDefaultNtpRateLimitPerSecond);
    // A negative rate keeps the default of 16 and writes it back; 0 stays 0 and means no limit.
    if (rate >= 0) {
        s.rateLimitPerSecond = static_cast<std::uint32_t>(rate);
    } else {
        (void)profile.WriteInt(kFrameSection, kNtpServerRateLimitKey,
                               kDefaultNtpRateLimitPerSecond);
    }
    return s;
}

bool StoreNtpMenuState(IProfileStore& profile, NtpMenuState state) {
    return profile.WriteInt(kFrameSection, kNtpServerActiveKey, static_cast<std::int32_t>(state));
}

std::optional<TimeServerProtocol> ProtocolOfMenuState(NtpMenuState state) {
    switch (state) {
        case NtpMenuState::Sntp:
            return TimeServerProtocol::Sntp;
        case NtpMenuState::Rfc868:
            return TimeServerProtocol::Rfc868;
        case NtpMenuState::Disable:
            break;
    }
    return std::nullopt;
}

NtpServerConfig MakeNtpServerConfig(const NtpServerSettings& settings,
                                    TimeServerProtocol protocol) {
    NtpServerConfig c;
    c.protocol = protocol;
    // For example, settings.port 0 with RFC 868 gives kTimeProtocolStandardPort, while 5000 gives
    // 5000 for either protocol.
    c.port = settings.port != 0                     ? settings.port
             : protocol == TimeServerProtocol::Sntp ? kSntpStandardPort
                                                    : kTimeProtocolStandardPort;
    c.bindAddress = settings.bindAddress;
    c.rateLimitPerSecond = settings.rateLimitPerSecond;
    // Computed in 64 bits and clamped, because twice a rate above 2147483647 overflows 32 bits.
    // Rate 10 gives a burst of 20, and rate 0 gives 0.
    const std::uint64_t burst = 2ULL * settings.rateLimitPerSecond;
    c.rateLimitBurst = burst > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(burst);
    return c;
}

CTimeServerControl::CTimeServerControl(IProfileStore& profile, CNtpServerThread& server)
    : profile_(profile), server_(server) {}

void CTimeServerControl::StartFromProfile() {
    const NtpServerSettings settings = LoadNtpServerSettings(profile_);
    // A command-line menu state wins over the stored one and is never written back.
    menuState_ = overrides_.menuState.value_or(settings.menuState);
    if (menuState_ != NtpMenuState::Disable) {
        ServeState(menuState_);
    }
}

void CTimeServerControl::Select(NtpMenuState state) {
    menuState_ = state;
    // Serving comes before storing, and the state is stored whether or not Serve opened the port.
    ServeState(state);
    (void)StoreNtpMenuState(profile_, state);
}

void CTimeServerControl::Disable() {
    server_.Stop();
    active_ = false;
    menuState_ = NtpMenuState::Disable;
    (void)StoreNtpMenuState(profile_, NtpMenuState::Disable);
}

bool CTimeServerControl::IsChecked(NtpMenuState item) const {
    // An inactive server shows the check on Disable, whatever menuState_ holds.
    const NtpMenuState shown = active_ ? menuState_ : NtpMenuState::Disable;
    return item == shown;
}

void CTimeServerControl::ServeState(NtpMenuState state) {
    const auto protocol = ProtocolOfMenuState(state);
    if (!protocol) {
        return;
    }
    // Reloaded on each call so that profile edits take effect at the next menu choice. Only the
    // port and the address can be overridden; the rate limit always comes from the profile.
    NtpServerSettings settings = LoadNtpServerSettings(profile_);
    if (overrides_.port) {
        settings.port = *overrides_.port;
    }
    if (overrides_.bindAddress) {
        settings.bindAddress = *overrides_.bindAddress;
    }
    // Set before Serve, so IsActive stays true even when the port cannot be opened.
    active_ = true;
    // A failure has been notified by the server; the menu keeps the choice.
    (void)server_.Serve(MakeNtpServerConfig(settings, *protocol));
}

}  // namespace horalux
