/*
 * Turns modem-line wake-ups of a serial port into stamped 1PPS edges on a capture thread. An
 * IPpsSource (the serial one, or the queue-fed fake) blocks in WaitForChange and returns one
 * ModemChange per wake-up, stamped right after it. CPpsCapture::Run loops on the source and runs
 * each change through CPpsEdgeRule unless the receiver is being initialised. It posts accepted
 * edges and final failures to the engine's event loop. Stop reaches a blocked thread through the
 * source's Interrupt, which for the serial source is CBlockingCallInterrupter's signal; the serial
 * source keeps a baseline snapshot between calls and drops it after any failure.
 */
#include "link/pps_capture.h"

#include <time.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace horalux {

namespace {

// Does nothing: its only purpose is to make a blocking call return EINTR.
void IgnoreWakeSignal(int /*signal*/) {}

// Only reached with Dcd, Cts or Dsr: Accept returns before it for None, which would give -1.
int LineIndex(PpsLine line) {
    return static_cast<int>(line) - 1;  // DCD 0, CTS 1, DSR 2
}

// Transitions of one line between two snapshots (see CSerialPpsSource).
std::uint32_t CountTransitions(bool before, bool after, std::uint32_t countBefore,
                               std::uint32_t countAfter, bool countsValid) {
    // Unsigned subtraction keeps the advance right across a counter wrap, e.g. 0xFFFFFFFF to 1
    // gives 2. Without counters the count starts at 0, and the parity check below turns it into 1
    // for a changed level and 0 for an unchanged one.
    std::uint32_t transitions = countsValid ? countAfter - countBefore : 0;
    const bool changed = before != after;
    // The counter and the level are read a moment apart, so where their parities disagree the
    // level wins by one: an advance of 2 with a changed level gives 3, and an advance of 1 with an
    // unchanged level gives 2.
    if (changed != (transitions % 2 == 1)) {
        ++transitions;
    }
    return transitions;
}

}  // namespace

const char* PpsLineName(PpsLine line) {
    switch (line) {
        case PpsLine::Dcd:
            return "DCD";
        case PpsLine::Cts:
            return "CTS";
        case PpsLine::Dsr:
            return "DSR";
        case PpsLine::None:
            break;
    }
    return "None";
}

LineChange ModemChange::Line(PpsLine line) const {
    switch (line) {
        case PpsLine::Dcd:
            return dcd;
        case PpsLine::Cts:
            return cts;
        case PpsLine::Dsr:
            return dsr;
        case PpsLine::None:
            break;
    }
    return {};
}

// Fills only the entry of line; for None every line stays unchanged, which Accept never takes as
// an edge.
ModemChange MakeLineChange(PpsLine line, bool on, UtcTime stamp, std::uint32_t transitions) {
    ModemChange change;
    change.stamp = stamp;
    const LineChange entry{on, transitions};
    switch (line) {
        case PpsLine::Dcd:
            change.dcd = entry;
            break;
        case PpsLine::Cts:
            change.cts = entry;
            break;
        case PpsLine::Dsr:
            change.dsr = entry;
            break;
        case PpsLine::None:
            break;
    }
    return change;
}

bool CPpsEdgeRule::Accept(const ModemChange& change) {
    if (line_ == PpsLine::None) {
        return false;
    }
    const LineChange entry = change.Line(line_);
    // A change that left the chosen line alone keeps its armed flag as it is.
    if (entry.transitions == 0) {
        return false;
    }
    bool& armed = armed_[LineIndex(line_)];
    // Beyond five transitions the outcome depends only on the parity.
    const std::uint32_t steps =
        entry.transitions > 5 ? 4 + entry.transitions % 2 : entry.transitions;
    // The replay starts from the level before the change. Example: 7 transitions ending on gives 5
    // steps from off, so on, off, on, off, on; the off arms and the next on fires, and edge being
    // one flag, the change still counts once.
    bool level = steps % 2 == 1 ? !entry.on : entry.on;
    bool edge = false;
    for (std::uint32_t i = 0; i < steps; ++i) {
        level = !level;
        // Each flip to off arms; a flip to on fires only when armed and disarms, so an on after an
        // on never fires.
        if (!level) {
            armed = true;
        } else if (armed) {
            armed = false;
            edge = true;
        }
    }
    return edge;
}

bool IsRemovedDeviceError(int errorCode) {
    return errorCode == EIO || errorCode == ENXIO || errorCode == ENODEV;
}

// ---- CFakePpsSource

void CFakePpsSource::Push(const ModemChange& change) {
    {
        std::lock_guard lock(mutex_);
        // Notified after the lock is released, so the woken waiter does not block again on the
        // mutex.
        queue_.push_back(PpsWait{PpsWait::Status::Change, change, 0});
    }
    changed_.notify_all();
}

void CFakePpsSource::PushFailure(int errorCode) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(PpsWait{PpsWait::Status::Failed, ModemChange{}, errorCode});
    }
    changed_.notify_all();
}

std::size_t CFakePpsSource::Pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

PpsWait CFakePpsSource::WaitForChange() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return interrupted_ || !queue_.empty(); });
    // Interrupt wins over queued entries: from then on every call returns the default PpsWait
    // (Stopped) and the queue is left untouched.
    if (interrupted_) {
        return PpsWait{};
    }
    PpsWait next = queue_.front();
    queue_.pop_front();
    return next;
}

void CFakePpsSource::Interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

// ---- CBlockingCallInterrupter

int PpsWakeSignal() {
    // SIGRTMIN is not a compile-time constant, so the signal number is computed on each call.
    return SIGRTMIN + 4;
}

CBlockingCallInterrupter::CBlockingCallInterrupter() {
    struct sigaction action {};
    action.sa_handler = IgnoreWakeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocking call must fail with EINTR
    (void)::sigaction(PpsWakeSignal(), &action, nullptr);
}

// Unblocking comes before the interrupted check, so once Enter returns true a wake signal aimed at
// this thread is delivered rather than left pending.
bool CBlockingCallInterrupter::Enter() {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, PpsWakeSignal());
    (void)::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    // Pairs with Interrupt, which stores the flag before taking this lock: either Enter sees the
    // flag and refuses, or Interrupt sees inside_ and signals.
    std::lock_guard lock(mutex_);
    if (interrupted_.load()) {
        return false;
    }
    inside_ = true;
    thread_ = ::pthread_self();
    return true;
}

void CBlockingCallInterrupter::Leave() {
    std::lock_guard lock(mutex_);
    inside_ = false;
}

bool CBlockingCallInterrupter::Interrupt(std::chrono::milliseconds maxWait) {
    interrupted_.store(true);
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    // A signal landing after Enter but before the call blocks is lost, so it is resent every 5 ms
    // until Leave clears inside_; the 2000 ms default allows about 400 tries.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!inside_) {
                return true;
            }
            // The thread is between Enter and Leave, so it has not ended.
            (void)::pthread_kill(thread_, PpsWakeSignal());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- CSerialPpsSource

int CSerialPpsSource::ReadSnapshot(Snapshot& out) const {
    const int error = ReadModemLines(fd_, out.levels);
    if (error != 0) {
        return error;
    }
    out.countsValid = ReadModemCounts(fd_, out.counts) == 0;
    return 0;
}

PpsWait CSerialPpsSource::WaitForChange() {
    for (;;) {
        // The baseline is what the next wake-up is compared with; it is read before the first wait
        // and again after any failure.
        if (!haveBaseline_) {
            const int error = ReadSnapshot(baseline_);
            if (error != 0) {
                return PpsWait{PpsWait::Status::Failed, ModemChange{}, error};
            }
            haveBaseline_ = true;
        }
        // False means Interrupt came first, so the wait is never made.
        if (!interrupter_.Enter()) {
            return PpsWait{};
        }
        const int waitError = WaitModemChange(fd_);
        // The stamp comes first: everything before it adds to its latency.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        interrupter_.Leave();
        if (waitError != 0) {
            // An EINTR that Interrupt did not cause (another signal) waits again with the same
            // baseline.
            if (waitError == EINTR) {
                if (interrupter_.Interrupted()) {
                    return PpsWait{};
                }
                continue;
            }
            // Dropping the baseline makes the next call read the levels afresh, as IPpsSource
            // promises after Failed.
            haveBaseline_ = false;
            return PpsWait{PpsWait::Status::Failed, ModemChange{}, waitError};
        }
        Snapshot after;
        const int readError = ReadSnapshot(after);
        if (readError != 0) {
            haveBaseline_ = false;
            return PpsWait{PpsWait::Status::Failed, ModemChange{}, readError};
        }
        // Counts missing from either snapshot make CountTransitions rely on the levels alone.
        const bool countsValid = baseline_.countsValid && after.countsValid;
        const auto line = [&](bool ModemLines::*level, std::uint32_t ModemCounts::*count) {
            return LineChange{
                after.levels.*level,
                CountTransitions(baseline_.levels.*level, after.levels.*level,
                                 baseline_.counts.*count, after.counts.*count, countsValid)};
        };
        PpsWait wait{PpsWait::Status::Change, ModemChange{}, 0};
        wait.change.stamp =
            UtcTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec)};
        wait.change.dcd = line(&ModemLines::dcd, &ModemCounts::dcd);
        wait.change.cts = line(&ModemLines::cts, &ModemCounts::cts);
        wait.change.dsr = line(&ModemLines::dsr, &ModemCounts::dsr);
        // Advanced before the check below, so a wake-up that is waited over is still not counted
        // again.
        baseline_ = after;
        if (wait.change.dcd.transitions == 0 && wait.change.cts.transitions == 0 &&
            wait.change.dsr.transitions == 0) {
            continue;  // woken by a line we do not watch
        }
        return wait;
    }
}

// ---- CPpsCapture

CPpsCapture::CPpsCapture(IEventLoop& loop, GpsHandOver& handOver, const IClock& clock,
                         std::chrono::milliseconds retryInterval)
    : loop_(loop), handOver_(handOver), clock_(clock), retryInterval_(retryInterval) {}

CPpsCapture::~CPpsCapture() {
    Stop();
}

bool CPpsCapture::Start(std::unique_ptr<IPpsSource> source, PpsLine line, EdgeHandler onEdge,
                        FailureHandler onFailure) {
    // On refusal the given source is destroyed with the argument.
    if (running_.load() || !source || line == PpsLine::None) {
        return false;
    }
    Stop();  // joins a thread that ended after a failure
    {
        std::lock_guard lock(mutex_);
        // Cleared so a stop request from the previous run cannot end the new thread's first retry
        // pause.
        stopRequested_ = false;
    }
    changesSeen_.store(0);
    edgesAccepted_.store(0);
    source_ = std::move(source);
    // Set before the thread exists, so IsRunning is true as soon as Start returns; the thread
    // clears it when Run returns, by Stop or by a final failure.
    running_.store(true);
    // The handlers move into the lambda, which lives as long as the thread, so Run can take them
    // by reference.
    thread_ = std::thread([this, line, edge = std::move(onEdge), failure = std::move(onFailure)] {
        Run(line, edge, failure);
        running_.store(false);
    });
    return true;
}

void CPpsCapture::Stop() {
    // No thread was started, or it was joined already: only the source is dropped.
    if (!thread_.joinable()) {
        source_.reset();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Wakes a thread pausing in WaitForStopRequest; the source's Interrupt wakes one blocked
        // in WaitForChange, and a thread in neither gets Stopped on its next WaitForChange.
        stopRequested_ = true;
    }
    stopChanged_.notify_all();
    source_->Interrupt();
    thread_.join();
    // Reset only after join, as Run reads source_ until it returns.
    source_.reset();
}

bool CPpsCapture::WaitForStopRequest() {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value: true on a stop request, false when
    // retryInterval_ ran out.
    return stopChanged_.wait_for(lock, retryInterval_, [this] { return stopRequested_; });
}

void CPpsCapture::Run(PpsLine line, const EdgeHandler& onEdge, const FailureHandler& onFailure) {
    CPpsEdgeRule rule(line);
    for (;;) {
        const PpsWait wait = source_->WaitForChange();
        if (wait.status == PpsWait::Status::Stopped) {
            return;
        }
        if (wait.status == PpsWait::Status::Failed) {
            if (IsRemovedDeviceError(wait.errorCode)) {
                // The receive thread reports the removal and reopens the
                // port in place; ask the source again after a pause.
                if (WaitForStopRequest()) {
                    return;
                }
                continue;
            }
            if (onFailure) {
                // The handler is copied into the task, because the thread ends right after and the
                // references Run holds end with it.
                loop_.Post([onFailure, code = wait.errorCode] { onFailure(code); });
            }
            return;
        }
        // While the receiver is being searched for or initialised, line
        // changes are not looked at at all.
        if (!handOver_.initInProgress.load() && rule.Accept(wait.change)) {
            edgesAccepted_.fetch_add(1);
            PcStamp stamp;
            stamp.utc = wait.change.stamp;
            // The zone is looked up for the edge's own second, not for the moment the stamp is
            // built.
            const ZoneInfo zone = clock_.LocalZone(stamp.utc.seconds);
            stamp.zoneMinutes = zone.biasMinutes;
            stamp.daylight = zone.daylight;
            // The stamp travels inside the posted task, so a later edge can
            // never overwrite it while the engine reads it; the permission
            // keeps at most one edge waiting in the loop.
            if (onEdge && handOver_.ppsPostSem->Wait(0) == kWaitObject0) {
                loop_.Post([onEdge, stamp] { onEdge(stamp); });
            }
        }
        // Counted last, dropped changes included, so a reader that sees the count rise also sees
        // EdgesAccepted and any post for that change.
        changesSeen_.fetch_add(1);
    }
}

}  // namespace horalux
