/*
 * Serves the remote line protocol over TCP to one client at a time, all on one event loop. Apply
 * opens or closes the listening socket from the settings, and Accept takes a client, rejecting any
 * other while one is connected. Read feeds received bytes through the client's splitter to the
 * interpreter, while Queue and Flush send without blocking and keep unsent bytes in the client's
 * output. generation, bumped on each accept, lets timer callbacks and command loops detect that
 * their client was dropped or replaced. The reading flag holds back further input while a command
 * runs nested loops.
 */
#include "services/remote_link_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace horalux {

// Per-connection state, destroyed by Drop; watch and idleTimer are 0 while not registered.
struct CRemoteLinkServer::Client {
    int fd = -1;
    IEventLoop::WatchId watch = 0;
    short events = 0;
    IEventLoop::TimerId idleTimer = 0;
    CRemoteLineSplitter splitter;
    std::string output;
    bool reading = false;     // a command of this client runs (nested loops)
    bool closeAfter = false;  // EXIT: close once the output is written
};

RemoteLinkSettings LoadRemoteLinkSettings(const IProfileStore& profile) {
    RemoteLinkSettings s;
    // Only a stored 1 activates the link; a missing key reads as 0.
    s.activated = profile.ReadInt(kTelnetLinkSection, kTelnetActivatedKey, 0) == 1;
    s.port = profile.ReadInt(kTelnetLinkSection, kTelnetPortKey, kDefaultTelnetPort);
    s.bindAddress =
        profile.ReadString(kTelnetLinkSection, kTelnetBindAddressKey, kDefaultTelnetBindAddress);
    // An empty stored address falls back to the default address.
    if (s.bindAddress.empty()) {
        s.bindAddress = std::string(kDefaultTelnetBindAddress);
    }
    s.secret = profile.ReadString(kTelnetLinkSection, kTelnetSharedSecretKey, "");
    return s;
}

bool IsLoopbackAddress(std::string_view address) {
    return address.starts_with("127.") || address == "::1" || address == "localhost";
}

CRemoteLinkServer::CRemoteLinkServer(IEventLoop& eventLoop, IRemoteLinkTarget& linkTarget)
    : loop(eventLoop), target(linkTarget) {}

CRemoteLinkServer::~CRemoteLinkServer() {
    // The client is closed before the listener.
    Drop();
    StopListening();
}

std::size_t CRemoteLinkServer::QueuedBytes() const {
    return client ? client->output.size() : 0;
}

void CRemoteLinkServer::StopListening() {
    if (listenFd >= 0) {
        loop.UnwatchFd(listenWatch);
        close(listenFd);
        listenFd = -1;
    }
}

std::string CRemoteLinkServer::Apply(const RemoteLinkSettings& settings) {
    // Nothing changes while a client is connected, or when an active link has an out-of-range
    // port. The caller then gets kTelnetUnchangedText and the old listener keeps running.
    if (client || (settings.activated &&
                   (settings.port < kMinTelnetPort || settings.port > kMaxTelnetPort))) {
        return std::string(kTelnetUnchangedText);
    }
    StopListening();
    current = settings;
    if (!settings.activated) {
        return std::string();
    }
    // Each activation makes a new interpreter, which requires the secret for any bind address that
    // is not loopback.
    interpreter = std::make_unique<CRemoteLinkInterpreter>(
        target, settings.secret, !IsLoopbackAddress(settings.bindAddress));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(settings.port);
    // AI_NUMERICHOST accepts no host names, so "localhost" is mapped to its numeric IPv4 form
    // here.
    const std::string host =
        settings.bindAddress == "localhost" ? "127.0.0.1" : settings.bindAddress;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return "Listener socket Create failed:\nbad bind address " + settings.bindAddress + "\n";
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    const bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                    bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 5) == 0;
    // errno is captured before freeaddrinfo and close can overwrite it.
    const int code = errno;
    freeaddrinfo(found);
    if (!ok) {
        if (fd >= 0) {
            close(fd);
        }
        return "Listener socket Listen failed:\n" + std::string(std::strerror(code)) + "\n";
    }
    listenFd = fd;
    listenWatch = loop.WatchFd(listenFd, POLLIN, [this](short) { Accept(); });
    return std::string();
}

void CRemoteLinkServer::Accept() {
    // A failed accept is ignored until the next readiness.
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (client) {
        // Best effort and non-blocking: a second client gets one rejection line and is closed at
        // once.
        const std::string reject = std::string(kRemoteRejectLine) + "\r\n";
        (void)send(fd, reject.data(), reject.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        return;
    }
    client = std::make_unique<Client>();
    client->fd = fd;
    // The new generation makes timers and loops still holding an earlier client's generation
    // ignore this one, and ResetSession forgets earlier authentication.
    ++generation;
    interpreter->ResetSession();
    Watch(POLLIN);
    ArmIdle();
    // Queue flushes immediately, so the greeting is normally sent before any input is read.
    Queue(std::string(kRemoteConnectedLine) + "\r\n");
}

void CRemoteLinkServer::Watch(short events) {
    // The watch is replaced only when the event mask changes; a mask of 0 leaves the client
    // unwatched.
    if (!client || (client->watch != 0 && client->events == events)) {
        return;
    }
    if (client->watch != 0) {
        loop.UnwatchFd(client->watch);
        client->watch = 0;
    }
    client->events = events;
    if (events != 0) {
        client->watch = loop.WatchFd(client->fd, events, [this](short revents) {
            // Writing comes first; Flush may drop the client, hence the check before reading.
            if ((revents & POLLOUT) != 0) {
                Flush();
            }
            if (client && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                Read();
            }
        });
    }
}

void CRemoteLinkServer::ArmIdle() {
    if (!client) {
        return;
    }
    // Each call restarts the idle period. It runs on each received chunk and after each send that
    // moved bytes.
    if (client->idleTimer != 0) {
        loop.CancelTimer(client->idleTimer);
    }
    const std::uint64_t mine = generation;
    client->idleTimer = loop.AddTimer(kRemoteIdleTimeout, [this, mine] {
        // The generation check keeps a late timer from dropping a later client.
        if (client && generation == mine) {
            client->idleTimer = 0;
            Drop();
        }
    });
}

void CRemoteLinkServer::Read() {
    if (!client || client->closeAfter) {
        return;
    }
    // reading is still set when a nested loop re-enters Read during a command. Removing POLLIN
    // stops that readiness from being reported again and again.
    if (client->reading) {
        // A command of this client runs nested loops: its further input
        // waits in the socket until it is done.
        Watch(static_cast<short>(client->events & ~POLLIN));
        return;
    }
    char buffer[4096];
    const ssize_t n = recv(client->fd, buffer, sizeof buffer, 0);
    // A return of 0 means the peer closed. EAGAIN and EINTR are retried on the next readiness, and
    // any other error ends the connection.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Drop();
        return;
    }
    if (n < 0) {
        return;
    }
    ArmIdle();
    // Captured so that a client dropped or replaced during a command is noticed after each piece.
    const std::uint64_t mine = generation;
    client->reading = true;
    for (const auto& piece :
         client->splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        if (piece.tooLong) {
            // A tooLong piece is answered with the error line, and processing continues with the
            // next line.
            Queue(std::string(kRemoteLineTooLongReply) + "\r\n");
        } else {
            const RemoteOutput out = interpreter->ProcessLine(piece.line);
            if (!client || generation != mine) {
                return;  // gone while the command ran
            }
            Queue(out.bytes);
            if (out.disconnect) {
                client->closeAfter = true;
                // Lines after an exit in the same chunk are not processed.
                break;
            }
        }
        if (!client || generation != mine) {
            return;
        }
    }
    client->reading = false;
    // After EXIT the reply is flushed once, and the client is dropped whether or not all of it
    // went out.
    if (client->closeAfter) {
        Flush();
        Drop();
        return;
    }
    // Restores the POLLIN removed while the command ran, adding POLLOUT while output remains.
    Watch(static_cast<short>(POLLIN | (client->output.empty() ? 0 : POLLOUT)));
}

void CRemoteLinkServer::SendUnsolicited(std::string_view line) {
    // Nothing is queued once the client is closing after EXIT.
    if (client && !client->closeAfter) {
        Queue(std::string(line) + "\r\n");
    }
}

void CRemoteLinkServer::Queue(std::string_view bytes) {
    if (!client || bytes.empty()) {
        return;
    }
    client->output.append(bytes);
    Flush();
}

void CRemoteLinkServer::Flush() {
    if (!client) {
        return;
    }
    while (!client->output.empty()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Partial sends leave the remainder
        // at the front of output.
        const ssize_t n = send(client->fd, client->output.data(), client->output.size(),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Drop();
            return;
        }
        if (n <= 0) {
            break;
        }
        client->output.erase(0, static_cast<std::size_t>(n));
        ArmIdle();
    }
    // The check runs after sending, so only bytes the socket could not take count toward
    // kRemoteMaxQueuedBytes.
    if (client->output.size() > kRemoteMaxQueuedBytes) {
        // The client does not read: it is closed rather than waited for.
        Drop();
        return;
    }
    // While a command runs, input stays unwatched; POLLOUT is watched only while bytes remain.
    const short in = client->reading ? 0 : POLLIN;
    Watch(static_cast<short>(in | (client->output.empty() ? 0 : POLLOUT)));
}

void CRemoteLinkServer::Drop() {
    if (!client) {
        return;
    }
    if (client->watch != 0) {
        loop.UnwatchFd(client->watch);
    }
    if (client->idleTimer != 0) {
        loop.CancelTimer(client->idleTimer);
    }
    close(client->fd);
    // generation is left as is here and bumped by the next Accept.
    client.reset();
}

}  // namespace horalux
