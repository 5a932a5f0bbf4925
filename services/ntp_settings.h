// The time server's settings in the profile section "Frame", and the main
// frame's handling of the "Network Time Server" menu.
//
// Values of section "Frame":
//   "NTP Server Active"     0 "Disable", 1 "UDP/IP Server (RFC 868)",
//                           2 "SNTP Server (RFC 2030)"; default 0. Any other
//                           value is replaced by 0 and written back.
//   "NTP Server Port"       UDP port to serve; 0 (default) = the protocol's
//                           standard port (123 SNTP, 37 RFC 868). Ports
//                           below 1024 need root or CAP_NET_BIND_SERVICE;
//                           a value outside 0..65535 is replaced by 0.
//   "NTP Server Address"    numeric IPv4 or IPv6 address to listen on;
//                           empty (default) = every address of both
//                           families.
//   "NTP Server Rate Limit" replies per second one source address may draw
//                           (IPv6: one /64 network), after a burst of twice
//                           as many; 0 = no limit; default 16. A negative
//                           value is replaced by the default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/profile_store.h"
#include "services/ntp_server.h"

namespace horalux {

inline constexpr std::string_view kFrameSection = "Frame";
inline constexpr std::string_view kNtpServerActiveKey = "NTP Server Active";
inline constexpr std::string_view kNtpServerPortKey = "NTP Server Port";
inline constexpr std::string_view kNtpServerAddressKey = "NTP Server Address";
inline constexpr std::string_view kNtpServerRateLimitKey = "NTP Server Rate Limit";
inline constexpr std::int32_t kDefaultNtpRateLimitPerSecond = 16;

// The menu state, which is also the stored value. Note the two encodings:
// menu state 2 selects SNTP, 1 selects RFC 868.
enum class NtpMenuState : std::int32_t { Disable = 0, Rfc868 = 1, Sntp = 2 };

// The menu item texts.
inline constexpr std::string_view kNtpMenuDisableText = "Disable";
inline constexpr std::string_view kNtpMenuRfc868Text = "UDP/IP Server (RFC 868)";
inline constexpr std::string_view kNtpMenuSntpText = "SNTP Server (RFC 2030)";

struct NtpServerSettings {
    NtpMenuState menuState = NtpMenuState::Disable;
    std::uint16_t port = 0;   // 0 = the protocol's standard port
    std::string bindAddress;  // empty = every address
    std::uint32_t rateLimitPerSecond = kDefaultNtpRateLimitPerSecond;  // 0 = no limit
};

// Reads the four values, replacing out-of-range stored values as described
// above (and writing the replacement back). Engine thread.
[[nodiscard]] NtpServerSettings LoadNtpServerSettings(IProfileStore& profile);
// Stores "NTP Server Active". False when it could not be made durable.
bool StoreNtpMenuState(IProfileStore& profile, NtpMenuState state);

// SNTP for 2, RFC 868 for 1, nullopt for Disable.
[[nodiscard]] std::optional<TimeServerProtocol> ProtocolOfMenuState(NtpMenuState state);

// The server configuration for protocol: the standard port when the setting
// is 0; a burst of twice the rate.
[[nodiscard]] NtpServerConfig MakeNtpServerConfig(const NtpServerSettings& settings,
                                                  TimeServerProtocol protocol);

// Command-line choices for one run of the daemon ("--ntp-server",
// "--ntp-port", "--ntp-bind"). They win over the profile and are not stored.
struct NtpServerOverrides {
    std::optional<NtpMenuState> menuState;
    std::optional<std::uint16_t> port;  // 0 = the standard port, as in the profile
    std::optional<std::string> bindAddress;
};

// The main frame's side of the server: start from the profile, the three
// menu commands and their check marks. Engine thread only. profile and
// server must outlive it.
class CTimeServerControl {
  public:
    CTimeServerControl(IProfileStore& profile, CNtpServerThread& server);

    void SetOverrides(NtpServerOverrides overrides) { overrides_ = std::move(overrides); }

    // At start-up: reads "NTP Server Active" (or the override) and serves
    // its protocol when it is 1 or 2.
    void StartFromProfile();
    // Menu "SNTP Server (RFC 2030)" / "UDP/IP Server (RFC 868)": serve that
    // protocol (replacing the other) and store the menu state, also when the
    // port cannot be opened (the open-error text is shown then, the menu
    // keeps the choice and nothing is served).
    void SelectSntp() { Select(NtpMenuState::Sntp); }
    void SelectRfc868() { Select(NtpMenuState::Rfc868); }
    // Menu "Disable": stop serving and store state 0.
    void Disable();

    [[nodiscard]] NtpMenuState MenuState() const { return menuState_; }
    // Whether the menu item of state `item` carries the check mark.
    [[nodiscard]] bool IsChecked(NtpMenuState item) const;
    // The server was started and not disabled (even if its port failed).
    [[nodiscard]] bool IsActive() const { return active_; }

  private:
    void Select(NtpMenuState state);
    void ServeState(NtpMenuState state);

    IProfileStore& profile_;
    CNtpServerThread& server_;
    NtpServerOverrides overrides_;
    NtpMenuState menuState_ = NtpMenuState::Disable;
    bool active_ = false;
};

}  // namespace horalux
