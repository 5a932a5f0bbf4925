// The engine thread's event loop: posted tasks, timers, file-descriptor
// readiness and monotonic time. The logic sees only this interface; the
// programs use CPollEventLoop, the tests CVirtualEventLoop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace horalux {

// Monotonic time since an arbitrary origin. Never the wall clock, which this
// program itself steps.
using MonoTime = std::chrono::nanoseconds;

class IEventLoop {
  public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;  // 0 is never a valid id
    using WatchId = std::uint64_t;  // 0 is never a valid id
    // revents as poll(2) reports them (POLLIN, POLLOUT, POLLHUP, POLLERR...).
    using FdHandler = std::function<void(short revents)>;

    virtual ~IEventLoop() = default;

    // Thread-safe. Queues fn to run on the loop thread; tasks run in the
    // order they were posted.
    virtual void Post(Task fn) = 0;

    // Loop thread only. Runs fn once after delay (measured on Now()).
    virtual TimerId AddTimer(MonoTime delay, Task fn) = 0;
    // Loop thread only. Runs fn every period; the first run is one period
    // from now. A late loop runs a missed period once, not once per miss.
    virtual TimerId AddRepeatingTimer(MonoTime period, Task fn) = 0;
    // Loop thread only. Unknown or already-fired ids are ignored; a timer
    // may cancel itself from its own callback.
    virtual void CancelTimer(TimerId id) = 0;

    // Loop thread only. Calls handler whenever fd is ready for the poll(2)
    // events given. The caller keeps fd open until UnwatchFd.
    virtual WatchId WatchFd(int fd, short events, FdHandler handler) = 0;
    virtual void UnwatchFd(WatchId id) = 0;

    // Monotonic time of this loop.
    [[nodiscard]] virtual MonoTime Now() const = 0;

    // Runs until Quit. Returns at once if Quit was called before.
    virtual void Run() = 0;
    // Runs events, possibly nested inside a handler, until done() returns
    // true or timeout has passed on Now(); returns done(). Used for waits
    // that must keep the loop alive (waiting for a receiver's answer).
    virtual bool RunUntil(const std::function<bool()>& done, MonoTime timeout) = 0;
    // Thread-safe. Makes Run (and any RunUntil) return soon.
    virtual void Quit() = 0;
    [[nodiscard]] virtual bool QuitRequested() const = 0;
};

}  // namespace horalux
