// The daemon's control socket server: a Unix stream socket served on the
// engine's own event loop, so every command runs on the engine thread.
// Bounded: at most kControlMaxClients connections, lines of at most
// kControlMaxLineBytes, and a connection idle for kControlIdleTimeout is
// closed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/control_protocol.h"
#include "platform/event_loop.h"

namespace horalux {

inline constexpr std::size_t kControlMaxClients = 8;
inline constexpr std::chrono::seconds kControlIdleTimeout{60};

// What the commands do; the daemon answers them from its engine. Engine
// thread only. A reply is its text lines (no line breaks inside) and
// either success or the reason of the failure.
struct ControlReply {
    std::vector<std::string> lines;
    std::string error;  // empty: "OK"; else "ERR <error>"
};

class IControlTarget {
  public:
    virtual ~IControlTarget() = default;
    [[nodiscard]] virtual ControlReply Run(const ControlCommand& command) = 0;
};

class CControlServer {
  public:
    CControlServer(IEventLoop& loop, IControlTarget& target);
    ~CControlServer();
    CControlServer(const CControlServer&) = delete;
    CControlServer& operator=(const CControlServer&) = delete;

    // Creates the socket at path with mode 0660 and starts serving it.
    // With makeDirectory the parent directory is created (or set) to mode
    // 0750. A path where a daemon already answers is refused; a stale
    // socket file is replaced. Empty on success, else the reason.
    [[nodiscard]] std::string Open(const std::string& path, bool makeDirectory);
    // Stops serving, closes every connection and removes the socket file.
    void Close();

  private:
    struct Client {
        int fd = -1;
        IEventLoop::WatchId watch = 0;
        IEventLoop::TimerId idleTimer = 0;
        std::string input;
        ControlAccess access = ControlAccess::None;
    };
    void Accept();
    void Read(int fd);
    void HandleLine(Client& client, std::string_view line);
    void Send(Client& client, const ControlReply& reply);
    void ArmIdle(Client& client);
    void Drop(int fd);

    IEventLoop& loop;
    IControlTarget& target;
    std::string socketPath;
    int listenFd = -1;
    IEventLoop::WatchId listenWatch = 0;
    std::map<int, std::unique_ptr<Client>> clients;
    // A command runs nested event loops (the receiver's initialisation
    // waits for its answers); another command that changes the receiver is
    // refused meanwhile, while status is answered.
    bool commandRunning = false;
    std::vector<int> dropLater;
};

}  // namespace horalux
