// The remote control link's TCP listener: one client at a time, served on
// the engine's event loop without ever blocking it.
//
// Profile section "TelnetLink":
//   "Activated"      0/1, default 0: the listener runs.
//   "Port"           1024..32768, default 32325.
//   "Bind Address"   numeric IPv4 or IPv6 address, default "127.0.0.1".
//   "Shared Secret"  empty (default) = no authentication. When set and the
//                    listener is bound beyond loopback, the commands that
//                    write or delete need "$PQVXL,AUTH,<secret>" first.
//
// Bounds: a line longer than kRemoteMaxLineBytes is dropped with a reply;
// a client that sends nothing and takes nothing for kRemoteIdleTimeout is
// closed; a client that lets more than kRemoteMaxQueuedBytes of output
// pile up (it does not read) is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/event_loop.h"
#include "platform/profile_store.h"
#include "services/remote_link.h"

namespace horalux {

inline constexpr std::string_view kTelnetLinkSection = "TelnetLink";
inline constexpr std::string_view kTelnetActivatedKey = "Activated";
inline constexpr std::string_view kTelnetPortKey = "Port";
inline constexpr std::string_view kTelnetBindAddressKey = "Bind Address";
inline constexpr std::string_view kTelnetSharedSecretKey = "Shared Secret";
inline constexpr std::int32_t kDefaultTelnetPort = 32325;
inline constexpr std::int32_t kMinTelnetPort = 1024;
inline constexpr std::int32_t kMaxTelnetPort = 32768;
inline constexpr std::string_view kDefaultTelnetBindAddress = "127.0.0.1";

inline constexpr std::chrono::minutes kRemoteIdleTimeout{15};
inline constexpr std::size_t kRemoteMaxQueuedBytes = 64 * 1024;

// Returned when the settings may not change now.
inline constexpr std::string_view kTelnetUnchangedText =
    "Telnet configuration unchanged.\nThere may be a Telnet client user connected.";

struct RemoteLinkSettings {
    bool activated = false;
    std::int32_t port = kDefaultTelnetPort;
    std::string bindAddress = std::string(kDefaultTelnetBindAddress);
    std::string secret;
};

[[nodiscard]] RemoteLinkSettings LoadRemoteLinkSettings(const IProfileStore& profile);
// Whether address is a loopback address ("127.x.x.x", "::1", "localhost").
[[nodiscard]] bool IsLoopbackAddress(std::string_view address);

class CRemoteLinkServer {
  public:
    // loop and target must outlive the server. Engine thread only.
    CRemoteLinkServer(IEventLoop& loop, IRemoteLinkTarget& target);
    ~CRemoteLinkServer();
    CRemoteLinkServer(const CRemoteLinkServer&) = delete;
    CRemoteLinkServer& operator=(const CRemoteLinkServer&) = delete;

    // Starts, moves or stops the listener. Refused (kTelnetUnchangedText,
    // nothing changes) while a client is connected or for an activated port
    // out of range. Empty on success, else the text to show the user.
    [[nodiscard]] std::string Apply(const RemoteLinkSettings& settings);
    // A TIC data line for the subscribed client; dropped when none.
    void SendUnsolicited(std::string_view line);

    [[nodiscard]] bool Listening() const { return listenFd >= 0; }
    [[nodiscard]] bool ClientConnected() const { return client != nullptr; }
    // Bytes waiting to be taken by the client.
    [[nodiscard]] std::size_t QueuedBytes() const;

  private:
    struct Client;
    void StopListening();
    void Accept();
    void Read();
    void Queue(std::string_view bytes);
    void Flush();
    void Watch(short events);
    void ArmIdle();
    void Drop();

    IEventLoop& loop;
    IRemoteLinkTarget& target;
    RemoteLinkSettings current;
    std::unique_ptr<CRemoteLinkInterpreter> interpreter;
    int listenFd = -1;
    IEventLoop::WatchId listenWatch = 0;
    std::unique_ptr<Client> client;
    std::uint64_t generation = 0;  // counts clients, so a handler sees its own go
};

}  // namespace horalux
