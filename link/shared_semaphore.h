// A counting semaphore with a limit, used by the program's threads as a
// one-token hand-over signal (stop requests, "commands waiting", permission to
// post a message to the engine). It lives in one process only: program
// instances never share a semaphore, so there is no named variant.
//
// Besides blocking waits, every release that adds tokens also signals an
// eventfd, so that a thread that polls other file descriptors (a serial port,
// a stop eventfd) can wait for tokens in the same poll(2) call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace horalux {

// Wait result: a token was taken.
inline constexpr std::uint32_t kWaitObject0 = 0;
// Wait result: the timeout ran out without a token (the customary wait-timeout
// code, which callers compare against).
inline constexpr std::uint32_t kWaitTimeout = 258;
// Timeout value that waits without limit.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

class SharedSemaphore {
  public:
    // The new semaphore holding initialCount tokens, at most limit; null when
    // limit <= 0, limit < initialCount, initialCount < 0, or the eventfd
    // cannot be created. Any thread.
    [[nodiscard]] static std::unique_ptr<SharedSemaphore> Create(std::int32_t initialCount,
                                                                 std::int32_t limit);

    // REQUIRES: no thread is inside Wait, and no one polls EventFd() any more.
    ~SharedSemaphore();
    SharedSemaphore(const SharedSemaphore&) = delete;
    SharedSemaphore& operator=(const SharedSemaphore&) = delete;

    // Any thread. Takes one token, waiting at most timeoutMs milliseconds on
    // the monotonic clock for one to be released. Returns kWaitObject0 (0)
    // when a token was taken, kWaitTimeout (258) when the time ran out.
    // timeoutMs 0 only polls; kInfinite waits without limit. A wait that
    // finds no token also drains the eventfd, as no token is there to take.
    [[nodiscard]] std::uint32_t Wait(std::uint32_t timeoutMs);

    // Any thread. Adds n tokens when n >= 0 and count + n <= limit, wakes up
    // to n blocked waiters, signals EventFd() when n > 0 and returns true.
    // Otherwise returns false and leaves the count unchanged (releasing a
    // token that is already there, with limit 1, fails harmlessly).
    // *previous, when given, receives the count before the call, also when
    // the release fails. Callers that release a permission unconditionally
    // may ignore the result.
    bool Release(std::int32_t n, std::int32_t* previous = nullptr);

    // An eventfd (non-blocking, close-on-exec) that becomes readable after a
    // release that added tokens. It stays owned by the semaphore. A poll(2)
    // reader drains it with read(2) and then must call Wait(0) and accept
    // kWaitTimeout: another thread may have taken the token first, and a
    // readable eventfd is only a hint that a token may be there.
    [[nodiscard]] int EventFd() const { return eventFd; }

    // Any thread. Number of threads blocked in Wait right now. For tests and
    // diagnostics; the value may change as soon as it is read.
    [[nodiscard]] std::int32_t BlockedWaiters() const;

  private:
    SharedSemaphore(int fd, std::int32_t initialCount, std::int32_t limitCount);
    // REQUIRES: mutex held.
    void SignalEventFd() const;
    void DrainEventFd() const;

    const int eventFd;
    const std::int32_t limit;
    mutable std::mutex mutex;
    std::condition_variable tokenAdded;
    std::int32_t count;        // guarded by mutex; 0..limit
    std::int32_t waiters = 0;  // guarded by mutex; threads blocked in Wait
};

// The semaphore's operations as free functions, for callers written in that
// style. Thin wrappers over the class; any thread.
[[nodiscard]] inline std::unique_ptr<SharedSemaphore> CreateSharedSemaphore(
    std::int32_t initialCount, std::int32_t limit) {
    return SharedSemaphore::Create(initialCount, limit);
}
[[nodiscard]] inline std::uint32_t WaitSharedSemaphore(SharedSemaphore& sem,
                                                       std::uint32_t timeoutMs) {
    return sem.Wait(timeoutMs);
}
inline bool ReleaseSharedSemaphore(SharedSemaphore& sem, std::int32_t n,
                                   std::int32_t* previous = nullptr) {
    return sem.Release(n, previous);
}
// Accepts null. Same requirements as the destructor.
inline void DestroySharedSemaphore(std::unique_ptr<SharedSemaphore> sem) {
    sem.reset();
}

}  // namespace horalux
