/*
 * Parses and formats IPv4 addresses of the form a.b.c.d with an optional port, and connects
 * CTcpLink. ConnectSocket makes a non-blocking socket and finishes the connect with poll, against
 * a deadline and an optional stop descriptor. Connect stores the address and timeout, so Reopen
 * can connect again with them and move the new socket onto the existing descriptor number. Read
 * and Write delegate to ReadFromFd and WriteToFd and clear connected_ when they report the
 * connection lost, so Connected() stays false until Reopen succeeds.
 */
#include "link/tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace horalux {

namespace {

using Clock = std::chrono::steady_clock;

// A run of decimal digits at the start of rest, consumed; nothing when rest
// does not start with a digit or the number does not fit.
std::optional<std::uint32_t> TakeNumber(std::string_view& rest) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    // from_chars runs over exactly the digit run; it fails only when the value exceeds 32 bits,
    // such as 99999999999, which then counts as no number.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, value);
    if (error != std::errc{} || end != rest.data() + digits) {
        return std::nullopt;
    }
    rest.remove_prefix(digits);
    return value;
}

bool TakeChar(std::string_view& rest, char wanted) {
    if (rest.empty() || rest.front() != wanted) {
        return false;
    }
    rest.remove_prefix(1);
    return true;
}

}  // namespace

std::string FormatTcpAddress(const TcpAddress& address) {
    return address.host + ":" + std::to_string(address.port);
}

std::optional<TcpAddress> ParseTcpAddress(std::string_view text, std::uint16_t defaultPort) {
    std::string_view rest = text;
    std::string host;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && !TakeChar(rest, '.')) {
            return std::nullopt;
        }
        const auto number = TakeNumber(rest);
        if (!number || *number > 255) {
            return std::nullopt;
        }
        if (i > 0) {
            host += '.';
        }
        host += std::to_string(*number);
    }
    // Held in 32 bits so that a port such as 70000 is read whole and then rejected by the range
    // check, instead of wrapping.
    std::uint32_t port = defaultPort;
    if (!rest.empty()) {
        if (!TakeChar(rest, ':')) {
            return std::nullopt;
        }
        const auto number = TakeNumber(rest);
        if (!number || !rest.empty()) {
            return std::nullopt;
        }
        port = *number;
    }
    if (port == 0 || port > 65535) {
        return std::nullopt;
    }
    return TcpAddress{host, static_cast<std::uint16_t>(port)};
}

CTcpLink::~CTcpLink() {
    Close();
}

int CTcpLink::ConnectSocket(int stopFd, std::string* error) const {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(address_.port);
    if (::inet_pton(AF_INET, address_.host.c_str(), &peer.sin_addr) != 1) {
        *error = "invalid address " + address_.host;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = ErrorText(errno);
        return -1;
    }
    // Every failure after the socket exists goes through here, so the socket is closed on each
    // error return.
    const auto fail = [fd, error](int code) {
        *error = ErrorText(code);
        ::close(fd);
        return -1;
    };
    // Commands are short and each is written whole: send them at once.
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A non-blocking connect may finish at once; otherwise EINPROGRESS means it goes on in the
    // background and is awaited below.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        return fail(errno);
    }
    const auto deadline = Clock::now() + timeout_;
    for (;;) {
        // Rounded up so that a remainder under a millisecond still polls for 1 ms rather than 0;
        // once the deadline has passed, the connect fails as ETIMEDOUT.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return fail(ETIMEDOUT);
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return fail(errno);
        }
        // Checked before the socket's readiness, so a stop request wins even when the connect
        // completed in the same poll.
        if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            return fail(ECANCELED);
        }
        if (ready > 0) {
            break;
        }
    }
    // Writability only says that the connect ended; SO_ERROR tells whether it succeeded or why it
    // failed.
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) < 0) {
        return fail(errno);
    }
    if (code != 0) {
        return fail(code);
    }
    return fd;
}

LinkResult CTcpLink::Connect(const TcpAddress& address, std::chrono::milliseconds timeout,
                             int stopFd) {
    // Address and timeout are stored even when the connect fails; fd_ then stays -1 from the Close
    // above.
    Close();
    address_ = address;
    timeout_ = timeout;
    std::string error;
    const int fd = ConnectSocket(stopFd, &error);
    if (fd < 0) {
        return LinkResult::Failure(error);
    }
    fd_ = fd;
    connected_.store(true);
    return LinkResult::Success();
}

void CTcpLink::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    connected_.store(false);
}

IoResult CTcpLink::Read(std::span<std::uint8_t> buffer, int stopFd, int timeoutMs) {
    const IoResult result = ReadFromFd(fd_, buffer, stopFd, timeoutMs, true);
    if (result.status == IoStatus::Gone || result.status == IoStatus::Failed) {
        connected_.store(false);
    }
    return result;
}

IoResult CTcpLink::Write(std::span<const std::uint8_t> bytes, int stopFd) {
    const IoResult result = WriteToFd(fd_, bytes, stopFd, true);
    if (result.status == IoStatus::Gone) {
        connected_.store(false);
    }
    return result;
}

LinkResult CTcpLink::Reopen(int stopFd) {
    // Reopen needs an earlier successful Connect, since only that sets fd_.
    if (fd_ < 0) {
        return LinkResult::Failure("the link is not open");
    }
    std::string error;
    const int fd = ConnectSocket(stopFd, &error);
    if (fd < 0) {
        return LinkResult::Failure(error);
    }
    if (LinkResult moved = MoveDescriptorOnto(fd, fd_); !moved.ok) {
        return moved;
    }
    connected_.store(true);
    return LinkResult::Success();
}

std::string CTcpLink::Describe() const {
    if (fd_ < 0) {
        return "not open";
    }
    return "TCP " + FormatTcpAddress(address_) +
           (connected_.load() ? " connected" : " disconnected");
}

}  // namespace horalux
