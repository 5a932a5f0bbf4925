#include "platform/poll_event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace horalux {

namespace {

// Without a wake-up eventfd, how long a wait may last before the loop looks
// for posted tasks and Quit again.
constexpr MonoTime kNoWakeFdPollLimit = std::chrono::milliseconds(10);

timespec ToPollTimeout(MonoTime d) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds.count());
    ts.tv_nsec = static_cast<long>((d - seconds).count());
    return ts;
}

}  // namespace

CPollEventLoop::CPollEventLoop() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CPollEventLoop::~CPollEventLoop() {
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void CPollEventLoop::Post(Task fn) {
    if (!fn) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(fn));
    }
    Wake();
}

MonoTime CPollEventLoop::Now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void CPollEventLoop::Run() {
    while (!quit_.load()) {
        RunRound(MonoTime::max(), nullptr);
    }
}

bool CPollEventLoop::RunUntil(const std::function<bool()>& done, MonoTime timeout) {
    const MonoTime deadline = SaturatingAdd(Now(), std::max(timeout, MonoTime::zero()));
    while (true) {
        if (done()) {
            return true;
        }
        if (quit_.load() || Now() >= deadline) {
            return false;
        }
        RunRound(deadline, &done);
    }
}

void CPollEventLoop::Quit() {
    quit_.store(true);
    Wake();
}

bool CPollEventLoop::QuitRequested() const {
    return quit_.load();
}

void CPollEventLoop::RunRound(MonoTime deadline, const std::function<bool()>* done) {
    const MonoTime roundStart = Now();

    // Only the tasks queued now; a nested loop inside one of them may take
    // some of the others, hence PopTask may find the queue empty early.
    for (std::size_t n = QueuedTasks(); n > 0; --n) {
        if (ShouldStop(done)) {
            return;
        }
        Task task;
        if (!PopTask(task)) {
            break;
        }
        task();
    }

    while (!ShouldStop(done) && timers_.RunOneDue(roundStart, [this] { return Now(); })) {
    }
    if (ShouldStop(done)) {
        return;
    }

    CPollSet set;
    if (wakeFd_ >= 0) {
        set.fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        set.ids.push_back(0);
    }
    watches_.AppendTo(set);

    // Wait for nothing when tasks are left for the next round; else until
    // the earlier of the next timer and the deadline (none: no limit).
    std::optional<MonoTime> wait;
    if (QueuedTasks() > 0) {
        wait = MonoTime::zero();
    } else {
        MonoTime wakeAt = deadline;
        if (const auto due = timers_.NextDue()) {
            wakeAt = std::min(wakeAt, *due);
        }
        if (wakeAt != MonoTime::max()) {
            wait = std::max(wakeAt - Now(), MonoTime::zero());
        }
    }
    if (wakeFd_ < 0) {
        wait = std::min(wait.value_or(kNoWakeFdPollLimit), kNoWakeFdPollLimit);
    }
    timespec ts{};
    if (wait) {
        ts = ToPollTimeout(*wait);
    }
    const int ready = ppoll(set.fds.data(), set.fds.size(), wait ? &ts : nullptr, nullptr);
    if (ready <= 0) {
        return;  // timeout, or EINTR: the caller's loop runs the next round
    }
    if (wakeFd_ >= 0 && set.fds[0].revents != 0) {
        DrainWake();
    }
    watches_.Dispatch(set, [this, done] { return ShouldStop(done); });
}

bool CPollEventLoop::ShouldStop(const std::function<bool()>* done) const {
    return quit_.load() || (done != nullptr && (*done)());
}

std::size_t CPollEventLoop::QueuedTasks() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

bool CPollEventLoop::PopTask(Task& out) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) {
        return false;
    }
    out = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
}

void CPollEventLoop::Wake() {
    if (wakeFd_ < 0) {
        return;
    }
    const std::uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop wakes anyway.
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CPollEventLoop::DrainWake() {
    std::uint64_t count = 0;
    while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace horalux
