/*
 * Runs an event loop on virtual time: Now moves only when Step jumps to a due timer or when
 * AdvanceBy or RunUntil reach their target. Each Step does at most one thing: it dispatches ready
 * watched descriptors (zero-timeout poll), then runs one posted task, or else moves time to the
 * next timer within the limit and runs it. A false Step means nothing is left to do, which ends
 * Run, AdvanceBy and RunUntil. Post only queues, since nothing ever blocks.
 */
#include "platform/virtual_event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace horalux {

CVirtualEventLoop::CVirtualEventLoop(MonoTime start) : nowNs_(start.count()) {}

void CVirtualEventLoop::Post(Task fn) {
    if (!fn) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(fn));
}

MonoTime CVirtualEventLoop::Now() const {
    return MonoTime(nowNs_.load());
}

void CVirtualEventLoop::Run() {
    while (!quit_.load() && Step(MonoTime::max(), nullptr)) {
    }
}

bool CVirtualEventLoop::RunUntil(const std::function<bool()>& done, MonoTime timeout) {
    const MonoTime deadline = SaturatingAdd(Now(), std::max(timeout, MonoTime::zero()));
    while (true) {
        if (done()) {
            return true;
        }
        if (quit_.load()) {
            return false;
        }
        if (!Step(deadline, &done)) {
            // With a finite deadline, time jumps to it, so the caller sees the whole timeout as
            // elapsed.
            if (deadline != MonoTime::max()) {
                MoveTo(deadline);
            }
            // done is asked once more, since it may depend on the time just reached.
            return done();
        }
    }
}

void CVirtualEventLoop::Quit() {
    quit_.store(true);
}

bool CVirtualEventLoop::QuitRequested() const {
    return quit_.load();
}

void CVirtualEventLoop::AdvanceBy(MonoTime d) {
    const MonoTime target = SaturatingAdd(Now(), std::max(d, MonoTime::zero()));
    while (!quit_.load() && Step(target, nullptr)) {
    }
    MoveTo(target);
}

bool CVirtualEventLoop::Step(MonoTime limit, const std::function<bool()>* done) {
    const bool polled = PollWatches(done) > 0;
    if (ShouldStop(done)) {
        // True lets the caller's loop see quit or done on its next check instead of doing more
        // work now.
        return true;
    }
    Task task;
    if (PopTask(task)) {
        task();
        return true;
    }
    const auto due = timers_.NextDue();
    if (!due || *due > limit) {
        // A non-zero count from the watches still counts as progress, so the caller steps again.
        return polled;
    }
    MoveTo(*due);
    return timers_.RunOneDue(Now(), [this] { return Now(); });
}

std::size_t CVirtualEventLoop::PollWatches(const std::function<bool()>* done) {
    if (watches_.Empty()) {
        return 0;
    }
    CPollSet set;
    watches_.AppendTo(set);
    if (set.fds.empty()) {
        return 0;  // every watch is running its handler
    }
    int ready = 0;
    do {
        ready = poll(set.fds.data(), set.fds.size(), 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return 0;
    }
    return watches_.Dispatch(set, [this, done] { return ShouldStop(done); });
}

bool CVirtualEventLoop::ShouldStop(const std::function<bool()>* done) const {
    return quit_.load() || (done != nullptr && (*done)());
}

bool CVirtualEventLoop::PopTask(Task& out) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) {
        return false;
    }
    out = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
}

void CVirtualEventLoop::MoveTo(MonoTime t) {
    // Time never goes back: a target earlier than Now is ignored.
    if (t > Now()) {
        nowNs_.store(t.count());
    }
}

}  // namespace horalux
