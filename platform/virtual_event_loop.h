// An event loop on virtual time for tests: waits of seconds or minutes run
// in microseconds, and the order of events does not depend on the machine.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/event_loop.h"
#include "platform/event_loop_parts.h"

namespace horalux {

// Now() starts at the constructor's value and moves only when the loop jumps
// to the next timer (or to the end of a RunUntil/AdvanceBy); it never runs
// on its own. One step of the loop:
//   1. watched descriptors are polled with a zero timeout and the handlers
//      of the ready ones are called, so that a real pipe, eventfd or socket
//      also works on virtual time (it is never waited for);
//   2. then the oldest posted task runs, if there is one;
//   3. else virtual time jumps to the earliest timer and the timer runs.
// Posted tasks thus run before the loop leaves the current instant, and
// timers due at the same instant run in the order they were added.
//
// Post, Quit and QuitRequested may be called from any thread (Post is
// guarded by a mutex); everything else only on the loop thread. Unlike the
// poll loop, Run does not wait for tasks posted by other threads: it returns
// as soon as nothing is left to do.
class CVirtualEventLoop final : public CEventLoopBase {
  public:
    explicit CVirtualEventLoop(MonoTime start = MonoTime::zero());
    CVirtualEventLoop(const CVirtualEventLoop&) = delete;
    CVirtualEventLoop& operator=(const CVirtualEventLoop&) = delete;

    // An empty fn is ignored.
    void Post(Task fn) override;

    // Virtual time. May be read from any thread.
    [[nodiscard]] MonoTime Now() const override;

    // Runs steps until Quit is called or nothing is left: no posted task, no
    // pending timer and no watched descriptor ready. Watched descriptors
    // alone do not keep Run going.
    void Run() override;
    // Runs steps until done() returns true, Quit is called, or the next timer
    // lies beyond Now()+timeout (entry time); in the last case Now() becomes
    // that deadline. Timers due exactly at the deadline still run. With a
    // timeout of MonoTime::max() an idle loop returns without moving time.
    bool RunUntil(const std::function<bool()>& done, MonoTime timeout) override;
    void Quit() override;
    [[nodiscard]] bool QuitRequested() const override;

    // Runs everything due up to Now()+d (entry time), in order, and ends with
    // Now() at that instant. A negative d counts as zero. Stops running
    // events once Quit was called, but still moves the time. If a handler
    // runs the loop nested past that instant, Now() stays where it got to:
    // time never goes back.
    void AdvanceBy(MonoTime d);

  private:
    // One step as described above, running only timers due at or before
    // limit. Returns false when nothing ran (idle up to limit).
    bool Step(MonoTime limit, const std::function<bool()>* done);
    // Polls the watched descriptors once without waiting; returns the number
    // of handlers called.
    std::size_t PollWatches(const std::function<bool()>* done);
    [[nodiscard]] bool ShouldStop(const std::function<bool()>* done) const;
    [[nodiscard]] bool PopTask(Task& out);
    void MoveTo(MonoTime t);

    std::atomic<MonoTime::rep> nowNs_;
    mutable std::mutex mutex_;  // guards tasks_
    std::deque<Task> tasks_;
    std::atomic<bool> quit_{false};
};

}  // namespace horalux
