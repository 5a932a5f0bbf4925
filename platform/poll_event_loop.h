// The event loop of the programs: poll(2) over the watched descriptors and
// an eventfd that Post and Quit write to, with timers on CLOCK_MONOTONIC.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/event_loop.h"
#include "platform/event_loop_parts.h"

namespace horalux {

// Each round of the loop runs the tasks that were queued when the round
// began, then the timers due at its start, then waits in ppoll(2) until a
// descriptor is ready, the next timer is due, the RunUntil deadline passes or
// Post/Quit wakes it. Tasks posted during a round wait for the next one, so a
// task that keeps posting cannot starve timers and descriptors.
//
// Post, Quit and QuitRequested may be called from any thread; everything
// else only on the thread that runs the loop. After Quit the loop stays
// stopped: Run and RunUntil return at once.
class CPollEventLoop final : public CEventLoopBase {
  public:
    CPollEventLoop();
    ~CPollEventLoop() override;
    CPollEventLoop(const CPollEventLoop&) = delete;
    CPollEventLoop& operator=(const CPollEventLoop&) = delete;

    // False when the wake-up eventfd could not be made (descriptor limit).
    // The loop still works then, but looks for posted tasks and Quit only
    // every 10 ms instead of waking at once.
    [[nodiscard]] bool IsValid() const { return wakeFd_ >= 0; }

    // An empty fn is ignored.
    void Post(Task fn) override;

    // CLOCK_MONOTONIC.
    [[nodiscard]] MonoTime Now() const override;

    void Run() override;
    bool RunUntil(const std::function<bool()>& done, MonoTime timeout) override;
    void Quit() override;
    [[nodiscard]] bool QuitRequested() const override;

  private:
    // One round as described above; returns early when Quit was called or
    // done (if given) returns true. deadline bounds the wait.
    void RunRound(MonoTime deadline, const std::function<bool()>* done);
    [[nodiscard]] bool ShouldStop(const std::function<bool()>* done) const;
    [[nodiscard]] std::size_t QueuedTasks() const;
    [[nodiscard]] bool PopTask(Task& out);
    void Wake();
    void DrainWake();

    int wakeFd_ = -1;
    mutable std::mutex mutex_;  // guards tasks_
    std::deque<Task> tasks_;
    std::atomic<bool> quit_{false};
};

}  // namespace horalux
