// Timer and file-descriptor bookkeeping shared by CPollEventLoop and
// CVirtualEventLoop, so that both loops order, cancel and re-arm in exactly
// the same way. Loop thread only. Both classes are re-entrant: a handler may
// add, cancel, watch and unwatch, and may run the loop nested; a timer or
// watch whose handler is running is left out until the handler returns, so a
// nested loop never runs the same handler again inside itself.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/event_loop.h"

namespace horalux {

// a + b for b >= 0, held at the largest time instead of overflowing (an
// "infinite" timeout given as MonoTime::max()).
[[nodiscard]] inline MonoTime SaturatingAdd(MonoTime a, MonoTime b) {
    if (b > MonoTime::zero() && a > MonoTime::max() - b) {
        return MonoTime::max();
    }
    return a + b;
}

// Timers ordered by (due time, id). Ids grow in the order timers are added,
// so timers due at the same time run in the order they were added; a
// repeating timer keeps its id and with it its place among equals.
class CTimerQueue {
  public:
    using TimerId = IEventLoop::TimerId;
    using Task = IEventLoop::Task;

    // period zero: one-shot; period > 0: repeating. Returns 0 for an empty fn
    // or a negative period.
    TimerId Add(MonoTime due, MonoTime period, Task fn) {
        if (!fn || period < MonoTime::zero()) {
            return 0;
        }
        const TimerId id = nextId_++;
        entries_.emplace(id, Entry{due, period, std::make_shared<Task>(std::move(fn)), false});
        order_.emplace(due, id);
        return id;
    }

    // Unknown, fired and already cancelled ids are ignored. A repeating timer
    // cancelled from its own callback is not re-armed.
    void Cancel(TimerId id) {
        const auto it = entries_.find(id);
        if (it == entries_.end()) {
            return;
        }
        if (!it->second.running) {
            order_.erase({it->second.due, id});
        }
        entries_.erase(it);
    }

    // Earliest due time among the timers waiting to run (a running repeating
    // timer is not waiting).
    [[nodiscard]] std::optional<MonoTime> NextDue() const {
        if (order_.empty()) {
            return std::nullopt;
        }
        return order_.begin()->first;
    }

    // Runs the earliest timer if it is due at or before limit; returns false
    // when none is. nowAfter() gives the loop time once the callback has
    // returned: a repeating timer is re-armed one period after its previous
    // due time or, if the loop is that late already, at the first multiple of
    // the period after nowAfter(), so a late loop runs it once, not in a burst.
    template <class NowFn>
    bool RunOneDue(MonoTime limit, NowFn nowAfter) {
        if (order_.empty() || order_.begin()->first > limit) {
            return false;
        }
        const TimerId id = order_.begin()->second;
        order_.erase(order_.begin());
        const auto it = entries_.find(id);
        if (it == entries_.end()) {
            return true;  // not reached: order_ and entries_ change together
        }
        const std::shared_ptr<Task> fn = it->second.fn;  // alive even if cancelled meanwhile
        const MonoTime due = it->second.due;
        const MonoTime period = it->second.period;
        if (period == MonoTime::zero()) {
            entries_.erase(it);
        } else {
            it->second.running = true;
        }
        (*fn)();
        if (period == MonoTime::zero()) {
            return true;
        }
        const auto again = entries_.find(id);
        if (again == entries_.end()) {
            return true;  // cancelled by the callback
        }
        MonoTime next = due + period;
        const MonoTime now = nowAfter();
        if (next <= now) {
            next = due + period * ((now - due) / period + 1);
        }
        again->second.due = next;
        again->second.running = false;
        order_.emplace(next, id);
        return true;
    }

  private:
    struct Entry {
        MonoTime due;
        MonoTime period;
        std::shared_ptr<Task> fn;
        bool running;
    };

    std::set<std::pair<MonoTime, TimerId>> order_;  // waiting timers only
    std::unordered_map<TimerId, Entry> entries_;    // waiting and running
    TimerId nextId_ = 1;
};

// The descriptors of one poll(2) call: ids[i] names the watch behind fds[i],
// 0 for a descriptor the loop itself added (its wake-up eventfd).
struct CPollSet {
    std::vector<pollfd> fds;
    std::vector<IEventLoop::WatchId> ids;
    std::uint64_t generation = 0;
};

// Watched descriptors, dispatched in the order they were watched.
class CFdWatchList {
  public:
    using WatchId = IEventLoop::WatchId;
    using FdHandler = IEventLoop::FdHandler;

    // Returns 0 for a negative fd or an empty handler.
    WatchId Add(int fd, short events, FdHandler handler) {
        if (fd < 0 || !handler) {
            return 0;
        }
        const WatchId id = nextId_++;
        watches_.emplace(id,
                         Watch{fd, events, std::make_shared<FdHandler>(std::move(handler)), false});
        return id;
    }

    // Unknown ids are ignored; a handler may unwatch itself.
    void Remove(WatchId id) { watches_.erase(id); }

    [[nodiscard]] bool Empty() const { return watches_.empty(); }

    // Appends every watch whose handler is not running now. Marks the start
    // of a new poll, so that Dispatch of an older set can tell that a nested
    // loop has polled since and its results are stale.
    void AppendTo(CPollSet& set) {
        set.generation = ++generation_;
        for (const auto& [id, watch] : watches_) {
            if (!watch.running) {
                set.fds.push_back(pollfd{watch.fd, watch.events, 0});
                set.ids.push_back(id);
            }
        }
    }

    // Calls the handler of each watch that poll reported ready. Stops early
    // when stop() returns true or when a handler ran the loop nested (the
    // other results may be stale: the nested loop may have read the data);
    // descriptors still ready are reported again by the next poll. Returns
    // the number of handlers called.
    template <class StopFn>
    std::size_t Dispatch(const CPollSet& set, StopFn stop) {
        std::size_t called = 0;
        for (std::size_t i = 0; i < set.fds.size(); ++i) {
            if (set.fds[i].revents == 0 || set.ids[i] == 0) {
                continue;
            }
            const auto it = watches_.find(set.ids[i]);
            if (it == watches_.end() || it->second.running) {
                continue;  // unwatched by an earlier handler, or running
            }
            const std::shared_ptr<FdHandler> handler = it->second.handler;
            it->second.running = true;
            (*handler)(set.fds[i].revents);
            ++called;
            const auto again = watches_.find(set.ids[i]);
            if (again != watches_.end()) {
                again->second.running = false;
            }
            if (generation_ != set.generation || stop()) {
                break;
            }
        }
        return called;
    }

  private:
    struct Watch {
        int fd;
        short events;
        std::shared_ptr<FdHandler> handler;
        bool running;
    };

    std::map<WatchId, Watch> watches_;
    WatchId nextId_ = 1;
    std::uint64_t generation_ = 0;
};

// The timer and descriptor bookkeeping that both loops share; each loop
// supplies Now(), Post and the running of rounds.
class CEventLoopBase : public IEventLoop {
  public:
    // A negative delay counts as zero. Returns 0 for an empty fn.
    TimerId AddTimer(MonoTime delay, Task fn) final {
        return timers_.Add(SaturatingAdd(Now(), std::max(delay, MonoTime::zero())),
                           MonoTime::zero(), std::move(fn));
    }
    // Returns 0 (no timer) for a period that is not positive or an empty fn.
    TimerId AddRepeatingTimer(MonoTime period, Task fn) final {
        if (period <= MonoTime::zero()) {
            return 0;
        }
        return timers_.Add(SaturatingAdd(Now(), period), period, std::move(fn));
    }
    void CancelTimer(TimerId id) final { timers_.Cancel(id); }
    // Returns 0 (no watch) for a negative fd or an empty handler.
    WatchId WatchFd(int fd, short events, FdHandler handler) final {
        return watches_.Add(fd, events, std::move(handler));
    }
    void UnwatchFd(WatchId id) final { watches_.Remove(id); }

  protected:
    CTimerQueue timers_;
    CFdWatchList watches_;
};

}  // namespace horalux
