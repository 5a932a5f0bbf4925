/*
 * Serves a simulated receiver over TCP to one client at a time, acting as the Line of a
 * CSimStream. The stream's writes go to the client socket through WriteClient, and bytes read from
 * the client go to OnProgramBytes. Listen first calls Close, then makes a non-blocking socket,
 * binds it, listens, notes the bound port, watches for connections and starts the stream. Close
 * undoes all of this, so Listen can be called again. onConnection is told of each client that
 * connects or leaves, by its address text.
 */
#include "sim/sim_tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace horalux::sim {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr int kBacklog = 4;

// Sets fd to -1 after closing, so a second call does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// "address:port" of a socket address, numeric.
std::string AddressText(const sockaddr* address, socklen_t length) {
    // The results are numeric, with no name lookup. An IPv6 host is bracketed, as in "[::1]:4000".
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (::getnameinfo(address, length, host.data(), host.size(), service.data(), service.size(),
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const std::string hostText = host.data();
    const bool v6 = hostText.find(':') != std::string::npos;
    return (v6 ? "[" + hostText + "]" : hostText) + ":" + service.data();
}

}  // namespace

// Only write is set; an empty settingsMatch makes the stream treat the settings as always
// matching.
CSimTcpTransport::CSimTcpTransport(IEventLoop& eventLoop, const IClock& clock,
                                   ISimReceiver& receiver, SimFaults faults)
    : loop(eventLoop) {
    CSimStream::Line line;
    line.write = [this](std::string_view bytes) { return WriteClient(bytes); };
    stream = std::make_unique<CSimStream>(loop, clock, receiver, faults, std::move(line));
}

CSimTcpTransport::~CSimTcpTransport() {
    Close();
}

void CSimTcpTransport::SetCommandHandler(std::function<void(const std::string&)> handler) {
    stream->SetCommandHandler(std::move(handler));
}

LinkResult CSimTcpTransport::Listen(std::uint16_t port, const std::string& address) {
    // Closing first means a repeated Listen replaces the old socket and client.
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST makes a host name fail here instead of being looked up.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return LinkResult::Failure("not a numeric address: " + address);
    }
    listenFd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        const int error = errno;
        ::freeaddrinfo(found);
        return LinkResult::Failure("cannot make a socket: " + ErrorText(error));
    }
    const int yes = 1;
    (void)::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const int bound = ::bind(listenFd, found->ai_addr, found->ai_addrlen);
    // errno is saved before freeaddrinfo can change it.
    const int error = errno;
    ::freeaddrinfo(found);
    if (bound != 0 || ::listen(listenFd, kBacklog) != 0) {
        const std::string reason = "cannot listen on " + address + " port " + service + ": " +
                                   ErrorText(bound != 0 ? error : errno);
        Close();
        return LinkResult::Failure(reason);
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    // If getsockname fails, boundPort stays 0. With port 0 the system picks the port, and this
    // reads it back.
    if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
        if (local.ss_family == AF_INET) {
            boundPort = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        } else if (local.ss_family == AF_INET6) {
            boundPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
        }
    }
    listenWatch = loop.WatchFd(listenFd, POLLIN, [this](short) { OnListenReadable(); });
    stream->Start();
    return LinkResult::Success();
}

void CSimTcpTransport::Close() {
    stream->Stop();
    DropClient();
    if (listenWatch != 0) {
        loop.UnwatchFd(listenWatch);
        listenWatch = 0;
    }
    CloseFd(listenFd);
    boundPort = 0;
}

void CSimTcpTransport::OnListenReadable() {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // A second client is closed at once and the first keeps the line.
    if (clientFd >= 0) {
        ::close(fd);  // one client at a time
        return;
    }
    clientFd = fd;
    peer = AddressText(reinterpret_cast<const sockaddr*>(&address), length);
    // The new client gets the receiver from its next message on.
    stream->DropQueuedOutput();
    clientWatch = loop.WatchFd(clientFd, POLLIN, [this](short) { OnClientReadable(); });
    if (onConnection) {
        onConnection(peer, true);
    }
}

void CSimTcpTransport::OnClientReadable() {
    std::array<char, kReadChunk> buffer{};
    while (clientFd >= 0) {
        // Reads until the socket has nothing more, handing each chunk to the stream.
        const ssize_t got = ::recv(clientFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            stream->OnProgramBytes(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            continue;
        }
        // With nothing left to read, return and wait for the next readiness.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        // End of file or a broken connection.
        const std::string gone = peer;
        DropClient();
        if (onConnection) {
            onConnection(gone, false);
        }
        return;
    }
}

void CSimTcpTransport::DropClient() {
    if (clientWatch != 0) {
        loop.UnwatchFd(clientWatch);
        clientWatch = 0;
    }
    CloseFd(clientFd);
    peer.clear();
}

std::size_t CSimTcpTransport::WriteClient(std::string_view bytes) {
    if (clientFd < 0) {
        return 0;  // nobody listens: the receiver talks to nobody
    }
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. Errors count as
    // 0 bytes taken, and the stream treats the untaken bytes as lost.
    const ssize_t sent = ::send(clientFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

}  // namespace horalux::sim
