// A UDP client for the server tests: sends datagrams to a loopback server
// and waits, bounded, for replies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace horalux::test_support {

// An unprivileged UDP port on loopback that was free a moment ago; 0 when
// none could be had.
inline std::uint16_t FreeLoopbackUdpPort() {
    // Binding to port 0 makes the system choose a free port, which getsockname reads back. The
    // socket is closed before returning, so the port may be taken again before the caller binds
    // it. A failed socket, bind or getsockname leaves 0.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

class CUdpTestClient {
  public:
    // family AF_INET talks to 127.0.0.1, AF_INET6 to ::1. localPort 0 lets
    // the system choose the source port.
    explicit CUdpTestClient(int family = AF_INET, std::uint16_t localPort = 0) : family_(family) {
        // If socket or bind fails, fd_ ends as -1 and IsOpen reports false.
        fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return;
        }
        sockaddr_storage local = Loopback(localPort);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), Length()) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~CUdpTestClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    CUdpTestClient(const CUdpTestClient&) = delete;
    CUdpTestClient& operator=(const CUdpTestClient&) = delete;

    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }

    [[nodiscard]] bool Send(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const {
        const sockaddr_storage to = Loopback(port);
        // True only when the whole datagram was handed over in one sendto call.
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        Length()) == static_cast<ssize_t>(bytes.size());
    }

    // The next datagram received within timeoutMs, nullopt when none came.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> Receive(int timeoutMs = 5000) const {
        // Both a timeout (poll returns 0) and a poll error give nullopt. A datagram longer than
        // 2048 bytes comes back cut to 2048, because recv discards the excess.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> buffer(2048);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

  private:
    // Builds either family's address inside a sockaddr_storage, so bind and sendto share one path.
    // Length supplies the exact size that family needs.
    [[nodiscard]] sockaddr_storage Loopback(std::uint16_t port) const {
        sockaddr_storage s{};
        if (family_ == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(port);
            std::memcpy(&s, &a, sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            std::memcpy(&s, &a, sizeof a);
        }
        return s;
    }
    [[nodiscard]] socklen_t Length() const {
        return family_ == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }

    // Set once in the constructor; it decides every address Loopback builds and every length
    // Length reports.
    int family_;
    int fd_ = -1;
};

}  // namespace horalux::test_support
