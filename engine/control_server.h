// The daemon's control socket server: a Unix stream socket served on the
// engine's own event loop, so every command runs on the engine thread.
// Bounded: at most kControlMaxClients connections, lines of at most
// kControlMaxLineBytes, and a connection idle for kControlIdleTimeout is
// closed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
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

class CControlServer;

// The reply of a command that goes on after it started (ControlCommandStreams):
// each Line is sent at once, Finish ends the reply with "OK" or
// "ERR <error>" and lets the connection take its next command. Once the
// connection has gone, or after Finish, the calls do nothing (the work
// itself goes on). Engine thread only.
class CControlStream {
  public:
    void Line(std::string_view text);
    void Finish(std::string_view error);
    [[nodiscard]] bool Finished() const { return finished; }
    // The peer is still connected and the reply not finished.
    [[nodiscard]] bool Open() const { return server != nullptr && !finished; }

  private:
    friend class CControlServer;
    CControlServer* server = nullptr;
    int fd = -1;
    bool finished = false;
};

class IControlTarget {
  public:
    virtual ~IControlTarget() = default;
    [[nodiscard]] virtual ControlReply Run(const ControlCommand& command) = 0;
    // A command whose reply streams: the target keeps stream and finishes
    // it (at once when the command is refused).
    virtual void RunStreamed(const ControlCommand& command,
                             std::shared_ptr<CControlStream> stream) = 0;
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
        // A command waiting for the bytes that follow its line.
        std::optional<ControlCommand> pending;
        // The streamed reply in progress; the connection takes no other
        // command until it is finished.
        std::shared_ptr<CControlStream> stream;
    };
    friend class CControlStream;
    // Moves the bytes of a pending command from the input; runs it once they
    // are all there. False while more are needed or when the client went.
    bool TakePayload(int fd);
    void Dispatch(Client& client, ControlCommand command);
    void SendText(int fd, const std::string& text);
    // Runs the commands waiting in a client's input.
    void ProcessInput(int fd);
    // Lets a posted call see that the server is gone.
    std::shared_ptr<CControlServer*> alive = std::make_shared<CControlServer*>(this);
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
