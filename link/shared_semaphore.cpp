#include "link/shared_semaphore.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace horalux {

std::unique_ptr<SharedSemaphore> SharedSemaphore::Create(std::int32_t initialCount,
                                                         std::int32_t limit) {
    if (limit <= 0 || limit < initialCount || initialCount < 0) {
        return nullptr;
    }
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::unique_ptr<SharedSemaphore>(new SharedSemaphore(fd, initialCount, limit));
}

SharedSemaphore::SharedSemaphore(int fd, std::int32_t initialCount, std::int32_t limitCount)
    : eventFd(fd), limit(limitCount), count(initialCount) {}

SharedSemaphore::~SharedSemaphore() {
    ::close(eventFd);
}

std::uint32_t SharedSemaphore::Wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex);
    if (count > 0) {
        --count;
        return kWaitObject0;
    }
    // No token: a pending eventfd signal can only refer to tokens already
    // taken, so clear it before sleeping (a later release signals again).
    DrainEventFd();
    if (timeoutMs == 0) {
        return kWaitTimeout;
    }
    const auto hasToken = [this] { return count > 0; };
    ++waiters;
    bool taken = true;
    if (timeoutMs == kInfinite) {
        tokenAdded.wait(lock, hasToken);
    } else {
        // steady_clock: the wall clock is stepped by this very program.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        taken = tokenAdded.wait_until(lock, deadline, hasToken);
    }
    --waiters;
    if (!taken) {
        return kWaitTimeout;
    }
    --count;
    return kWaitObject0;
}

bool SharedSemaphore::Release(std::int32_t n, std::int32_t* previous) {
    std::lock_guard lock(mutex);
    if (previous != nullptr) {
        *previous = count;
    }
    // 64-bit sum: count + n must not overflow before it is compared.
    if (n < 0 || std::int64_t{count} + n > limit) {
        return false;
    }
    count += n;
    if (n > 0) {
        // Wake at most one waiter per token; a woken waiter re-checks the
        // count, so a token taken meanwhile by a non-waiting caller only
        // sends it back to sleep.
        const std::int32_t wake = n < waiters ? n : waiters;
        for (std::int32_t i = 0; i < wake; ++i) {
            tokenAdded.notify_one();
        }
        SignalEventFd();
    }
    return true;
}

std::int32_t SharedSemaphore::BlockedWaiters() const {
    std::lock_guard lock(mutex);
    return waiters;
}

void SharedSemaphore::SignalEventFd() const {
    const std::uint64_t one = 1;
    // Fails only with EAGAIN when the eventfd counter is near its maximum,
    // in which case it is readable already.
    ssize_t written;
    do {
        written = ::write(eventFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

void SharedSemaphore::DrainEventFd() const {
    std::uint64_t value = 0;
    ssize_t got;
    do {
        got = ::read(eventFd, &value, sizeof value);
    } while (got < 0 && errno == EINTR);
}

}  // namespace horalux
