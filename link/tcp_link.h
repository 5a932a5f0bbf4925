// The GPS receiver reached over TCP/IP (a serial-to-network converter)
// instead of a serial port: the address rule of the stored setting and the
// connection the port threads read and write.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/byte_link.h"

namespace horalux {

// The port used when the GPS address text names none.
inline constexpr std::uint16_t kDefaultGpsTcpPort = 9761;

struct TcpAddress {
    std::string host;  // dotted IPv4 address, numbers written without leading zeros
    std::uint16_t port = 0;
    friend bool operator==(const TcpAddress&, const TcpAddress&) = default;
};

// "host:port" as connected to.
[[nodiscard]] std::string FormatTcpAddress(const TcpAddress& address);

// Reads an address text of four dotted decimal numbers, optionally followed
// by ":" and a port number: "192.168.10.123" (defaultPort) or
// "192.168.10.123:5000". The whole text must have one of these forms: a
// different separator ("192.168.10.123;5000"), signs, blanks, fewer or more
// numbers, or trailing characters make it invalid, as do numbers that no
// connection can use (an address number above 255, port 0 or above 65535).
// Empty text is invalid.
[[nodiscard]] std::optional<TcpAddress> ParseTcpAddress(std::string_view text,
                                                        std::uint16_t defaultPort);
// ParseTcpAddress with the GPS default port 9761.
[[nodiscard]] inline std::optional<TcpAddress> ParseGpsTcpAddress(std::string_view text) {
    return ParseTcpAddress(text, kDefaultGpsTcpPort);
}

// One TCP connection (IPv4), non-blocking. Connect and Close run on the
// engine thread while no port thread runs; Read (receive thread), Write
// (transmit thread) and Reopen (receive thread) follow IByteLink. The
// descriptor number stays the same from Connect to Close, also across
// Reopen.
class CTcpLink final : public IByteLink {
  public:
    CTcpLink() = default;
    ~CTcpLink() override;
    CTcpLink(const CTcpLink&) = delete;
    CTcpLink& operator=(const CTcpLink&) = delete;

    // Closes what is open, then connects to address, waiting at most
    // timeout and ending early when stopFd (if >= 0) becomes readable.
    // Reopen later uses the same address and timeout.
    [[nodiscard]] LinkResult Connect(const TcpAddress& address, std::chrono::milliseconds timeout,
                                     int stopFd = -1);
    void Close();

    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    [[nodiscard]] const TcpAddress& Address() const { return address_; }
    // Any thread. False from a Read or Write that found the connection gone
    // until a Reopen succeeds.
    [[nodiscard]] bool Connected() const { return connected_.load(); }

    [[nodiscard]] IoResult Read(std::span<std::uint8_t> buffer, int stopFd, int timeoutMs) override;
    [[nodiscard]] IoResult Write(std::span<const std::uint8_t> bytes, int stopFd) override;
    // Connects anew (same address and timeout) and moves the new socket onto
    // the old descriptor number.
    [[nodiscard]] LinkResult Reopen(int stopFd) override;
    // "TCP 192.168.1.5:9761 connected" or "... disconnected"; "not open".
    [[nodiscard]] std::string Describe() const override;

  private:
    // A connected socket or -1 with the reason in *error.
    [[nodiscard]] int ConnectSocket(int stopFd, std::string* error) const;

    int fd_ = -1;
    TcpAddress address_;
    std::chrono::milliseconds timeout_{3000};
    std::atomic<bool> connected_{false};
};

}  // namespace horalux
