#include "link/byte_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace horalux {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now to deadline for poll(2), at least 0.
int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    if (left.count() > 1'000'000'000) {
        return 1'000'000'000;
    }
    return static_cast<int>(left.count());
}

bool IsReadable(short revents) {
    return (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

IoResult FromErrno(int errorCode) {
    if (IsGoneError(errorCode)) {
        return {IoStatus::Gone, 0, errorCode};
    }
    return {IoStatus::Failed, 0, errorCode};
}

// One non-blocking write attempt; >= 0 bytes written, or -1 with errno set.
ssize_t WriteOnce(int fd, std::span<const std::uint8_t> bytes, bool isSocket) {
    if (isSocket) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return ::write(fd, bytes.data(), bytes.size());
}

// One pass of a write: writes until every byte has left or deadline passes.
// Returns the status (Done also when the deadline passed with bytes left)
// and in `written` the number of bytes that left.
IoResult WritePass(int fd, std::span<const std::uint8_t> bytes, int stopFd, bool isSocket,
                   Clock::time_point deadline) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const nfds_t count = stopFd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, MsUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {IoStatus::Failed, written, errno};
        }
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            return {IoStatus::Stopped, written, 0};
        }
        if (ready == 0) {
            break;  // this pass's time is up
        }
        if ((fds[0].revents & POLLNVAL) != 0) {
            return {IoStatus::Failed, written, EBADF};
        }
        const ssize_t n = WriteOnce(fd, bytes.subspan(written), isSocket);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n == 0) {
            // Nothing left although poll said writable: treat as the device
            // having gone rather than spin.
            return {IoStatus::Gone, written, EIO};
        }
        IoResult failed = FromErrno(errno);
        failed.bytes = written;
        return failed;
    }
    return {IoStatus::Done, written, 0};
}

}  // namespace

std::string ErrorText(int errorCode) {
    char buffer[256];
    // GNU strerror_r: returns a pointer to the text, which may or may not be
    // the buffer.
    const char* text = ::strerror_r(errorCode, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(errorCode);
}

bool IsGoneError(int errorCode) {
    switch (errorCode) {
        case EIO:
        case ENXIO:
        case ENODEV:
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
            return true;
        default:
            return false;
    }
}

bool WaitForStop(int stopFd, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd fd{stopFd, POLLIN, 0};
        const int wait = timeoutMs < 0 ? -1 : MsUntil(deadline);
        const int ready = ::poll(&fd, stopFd >= 0 ? 1 : 0, wait);
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

IoResult ReadFromFd(int fd, std::span<std::uint8_t> buffer, int stopFd, int timeoutMs,
                    bool isSocket) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const nfds_t count = stopFd >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            return {IoStatus::Timeout, 0, 0};
        }
        return {IoStatus::Failed, 0, errno};
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
        return {IoStatus::Stopped, 0, 0};
    }
    if (ready == 0) {
        return {IoStatus::Timeout, 0, 0};
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
        return {IoStatus::Failed, 0, EBADF};
    }
    if (!IsReadable(fds[0].revents)) {
        return {IoStatus::Timeout, 0, 0};
    }
    const ssize_t n = isSocket ? ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)
                               : ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
        return {IoStatus::Done, static_cast<std::size_t>(n), 0};
    }
    if (n == 0) {
        return {IoStatus::Gone, 0, 0};  // end of file: hangup or peer closed
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if ((fds[0].revents & POLLIN) == 0) {
            // Hangup or error without data, yet nothing to read: the next
            // poll would report the same at once. Gone, rather than spin.
            return {IoStatus::Gone, 0, EIO};
        }
        return {IoStatus::Timeout, 0, 0};
    }
    return FromErrno(errno);
}

IoResult WriteToFd(int fd, std::span<const std::uint8_t> bytes, int stopFd, bool isSocket) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto tail = bytes.subspan(done);
        const auto deadline =
            Clock::now() + kWriteTimePerByte * static_cast<std::int64_t>(tail.size());
        const IoResult pass = WritePass(fd, tail, stopFd, isSocket, deadline);
        done += pass.bytes;
        if (pass.status != IoStatus::Done) {
            return {pass.status, done, pass.errorCode};
        }
        if (done == bytes.size()) {
            break;
        }
        if (pass.bytes == 0) {
            return {IoStatus::Timeout, done, 0};
        }
        if (WaitForStop(stopFd, static_cast<int>(kPartialWritePause.count()))) {
            return {IoStatus::Stopped, done, 0};
        }
    }
    return {IoStatus::Done, done, 0};
}

LinkResult MoveDescriptorOnto(int from, int to) {
    int moved;
    do {
        moved = ::dup2(from, to);
    } while (moved < 0 && (errno == EINTR || errno == EBUSY));
    const int code = errno;
    ::close(from);
    if (moved < 0) {
        return LinkResult::Failure(ErrorText(code));
    }
    return LinkResult::Success();
}

}  // namespace horalux
