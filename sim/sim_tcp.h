// A simulated receiver on a TCP port, as a serial-to-network adapter would
// offer it: the program connects and reads and writes the receiver's serial
// bytes. One client at a time: a second connection is closed at once. There
// is no line, so nothing is garbled for a rate mismatch; the receiver's
// output still leaves no faster than its own rate carries it. No 1PPS
// reaches the program this way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/byte_link.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sim/sim_receiver.h"
#include "sim/sim_stream.h"

namespace horalux::sim {

class CSimTcpTransport {
  public:
    // REQUIRES: loop, clock and receiver outlive this object. Loop thread.
    CSimTcpTransport(IEventLoop& loop, const IClock& clock, ISimReceiver& receiver,
                     SimFaults faults = {});
    ~CSimTcpTransport();
    CSimTcpTransport(const CSimTcpTransport&) = delete;
    CSimTcpTransport& operator=(const CSimTcpTransport&) = delete;

    // Loop thread. Listens on address (a numeric IPv4 or IPv6 address) and
    // port (0: any free port, see Port) and starts the receiver, which runs
    // whether a client is connected or not. On failure nothing is left open
    // and the text names the reason.
    [[nodiscard]] LinkResult Listen(std::uint16_t port, const std::string& address = "127.0.0.1");
    // Loop thread. Drops the client, stops listening and stops the receiver.
    void Close();

    [[nodiscard]] bool IsListening() const { return listenFd >= 0; }
    // The port listened on (the one chosen for port 0); 0 when not listening.
    [[nodiscard]] std::uint16_t Port() const { return boundPort; }
    [[nodiscard]] bool ClientConnected() const { return clientFd >= 0; }

    // Called on the loop thread with each command the receiver recorded.
    void SetCommandHandler(std::function<void(const std::string&)> handler);
    // Called on the loop thread when a client connects (true) or goes
    // (false), with the peer's address and port.
    void SetConnectionHandler(
        std::function<void(const std::string& peer, bool connected)> handler) {
        onConnection = std::move(handler);
    }

  private:
    void OnListenReadable();
    void OnClientReadable();
    void DropClient();
    [[nodiscard]] std::size_t WriteClient(std::string_view bytes);

    IEventLoop& loop;
    std::unique_ptr<CSimStream> stream;
    std::function<void(const std::string&, bool)> onConnection;
    int listenFd = -1;
    int clientFd = -1;
    IEventLoop::WatchId listenWatch = 0;
    IEventLoop::WatchId clientWatch = 0;
    std::uint16_t boundPort = 0;
    std::string peer;
};

}  // namespace horalux::sim
