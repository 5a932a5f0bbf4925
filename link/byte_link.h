// A byte stream to and from the GPS receiver: a serial port or a TCP
// connection. The receive thread reads, the transmit thread writes, both
// wait in poll(2) together with a stop eventfd, so that a stop request ends
// every wait at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace horalux {

// Outcome of one read, write or wait.
enum class IoStatus {
    Done,     // bytes moved (Read: `bytes` > 0; Write: all of them)
    Timeout,  // nothing happened within the time allowed (Write: the command is dropped)
    Stopped,  // the stop descriptor became readable
    Gone,     // the device was removed or the connection dropped (`errorCode`, 0 for EOF)
    Failed,   // any other error (`errorCode`)
};

struct IoResult {
    IoStatus status = IoStatus::Done;
    std::size_t bytes = 0;
    int errorCode = 0;  // errno value, 0 when none
};

// Success, or the reason in words for the user.
struct LinkResult {
    bool ok = true;
    std::string errorText;  // empty on success

    [[nodiscard]] static LinkResult Success() { return {}; }
    [[nodiscard]] static LinkResult Failure(std::string text) { return {false, std::move(text)}; }
};

// A write gives up when no byte has left within this time per byte still to
// be written (the whole command: 50 ms per byte).
inline constexpr std::chrono::milliseconds kWriteTimePerByte{50};
// After a write of which only a part left, the tail is written again after
// this pause.
inline constexpr std::chrono::milliseconds kPartialWritePause{500};

class IByteLink {
  public:
    virtual ~IByteLink() = default;

    // Receive thread. Waits until bytes arrive, stopFd becomes readable or
    // timeoutMs passes (-1: no limit), then reads up to buffer.size() bytes.
    // A stop request wins over waiting bytes.
    [[nodiscard]] virtual IoResult Read(std::span<std::uint8_t> buffer, int stopFd,
                                        int timeoutMs) = 0;

    // Transmit thread. Writes every byte: a pass waits in poll(2) up to
    // kWriteTimePerByte per byte still to go; when a pass wrote some bytes but
    // not all, the tail is written after kPartialWritePause; a pass that
    // wrote nothing ends with Timeout. Stopped when stopFd becomes readable.
    [[nodiscard]] virtual IoResult Write(std::span<const std::uint8_t> bytes, int stopFd) = 0;

    // Receive thread, after Read reported Gone: one attempt to open the same
    // device or address again. The new connection takes over the descriptor
    // number of the old one, so the transmit and 1PPS threads keep using the
    // descriptor they have. May wait up to a few seconds (a TCP connect),
    // ending early when stopFd becomes readable.
    [[nodiscard]] virtual LinkResult Reopen(int stopFd) = 0;

    // Any thread. "/dev/ttyUSB0 9600 8N1", "TCP 192.168.1.5:9761".
    [[nodiscard]] virtual std::string Describe() const = 0;
};

// ---- Helpers over plain descriptors, shared by the serial port and the TCP
// link. Any thread.

// The system's text for an errno value ("No such file or directory").
// Puts the open descriptor `from` in the place of `to` (dup2, retried on
// EINTR/EBUSY) and closes `from`, so threads that hold the number `to` go on
// with the new file. Used to reopen a device or connection in place.
[[nodiscard]] LinkResult MoveDescriptorOnto(int from, int to);

[[nodiscard]] std::string ErrorText(int errorCode);

// errno values that mean the device or the peer has gone away: EIO, ENXIO,
// ENODEV, EPIPE, ECONNRESET, ECONNABORTED, ENOTCONN, ETIMEDOUT, EHOSTUNREACH,
// ENETUNREACH, ENETDOWN.
[[nodiscard]] bool IsGoneError(int errorCode);

// Waits up to timeoutMs (-1: no limit) for stopFd to become readable;
// returns true when it did. A stopFd < 0 only waits.
[[nodiscard]] bool WaitForStop(int stopFd, int timeoutMs);

// Read and Write of IByteLink on a non-blocking descriptor. isSocket selects
// recv/send with MSG_NOSIGNAL instead of read/write. A read of 0 bytes after
// poll reported the descriptor ready is an end of file: Gone with code 0.
[[nodiscard]] IoResult ReadFromFd(int fd, std::span<std::uint8_t> buffer, int stopFd, int timeoutMs,
                                  bool isSocket);
[[nodiscard]] IoResult WriteToFd(int fd, std::span<const std::uint8_t> bytes, int stopFd,
                                 bool isSocket);

}  // namespace horalux
