// 1PPS capture: the receiver's pulse arrives on a modem status line of the
// serial port (DCD, CTS or DSR). A capture thread waits for each change of
// those lines, stamps it with the PC clock at once, keeps the edges the edge
// rule accepts and hands each accepted edge, stamp included, to the engine
// thread.
//
// Sources of line changes sit behind IPpsSource: the serial port's modem
// lines (TIOCMIWAIT), a fake one for tests, and later the kernel PPS API
// (RFC 2783, /dev/ppsN), whose events fit the same interface.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/receiver_state.h"
#include "link/hand_over.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/event_loop.h"

namespace horalux {

// The modem line that carries the 1PPS; the numbers are the stored setting.
enum class PpsLine : std::int32_t { None = 0, Dcd = 1, Cts = 2, Dsr = 3 };

// "DCD", "CTS", "DSR"; "None".
[[nodiscard]] const char* PpsLineName(PpsLine line);

// What happened to one modem line since the previous change was reported.
struct LineChange {
    bool on = false;                // level after the change (true = asserted)
    std::uint32_t transitions = 0;  // changes in either direction; 0 = unchanged
    friend bool operator==(const LineChange&, const LineChange&) = default;
};

// One wake-up of a source.
struct ModemChange {
    UtcTime stamp;  // CLOCK_REALTIME, taken first thing after the wake-up
    LineChange dcd;
    LineChange cts;
    LineChange dsr;

    // The entry of line; an unchanged, off entry for PpsLine::None.
    [[nodiscard]] LineChange Line(PpsLine line) const;
};

// A change of one line only (the others unchanged, off).
[[nodiscard]] ModemChange MakeLineChange(PpsLine line, bool on, UtcTime stamp,
                                         std::uint32_t transitions = 1);

struct PpsWait {
    enum class Status {
        Change,   // `change` holds a change
        Stopped,  // Interrupt was called
        Failed,   // `errorCode` (errno) says why; see IsRemovedDeviceError
    };
    Status status = Status::Stopped;
    ModemChange change;
    int errorCode = 0;
};

class IPpsSource {
  public:
    virtual ~IPpsSource() = default;
    // Capture thread only. Blocks until at least one of DCD, CTS and DSR
    // changes, or Interrupt is called. After Failed the next call starts
    // afresh (levels read again).
    [[nodiscard]] virtual PpsWait WaitForChange() = 0;
    // Any thread but the capture thread. The pending WaitForChange and every
    // later one return Stopped soon (well within a second).
    virtual void Interrupt() = 0;
};

// The edge rule: one armed flag per line, set when the line is seen off; an
// off-to-on transition of the chosen line while armed is an edge and clears
// the flag; "on" after "on" without an "off" between is no edge.
//
// A change with several transitions of the chosen line (a pulse shorter than
// the wake-up latency, counted by the driver) is replayed one transition at
// a time from the level before it (the level after, flipped when the count
// is odd): so on -> off -> on and off -> on -> off (armed) each carry an
// edge. One change carries at most one edge, as it has one stamp, which
// marks the first of its transitions.
class CPpsEdgeRule {
  public:
    explicit CPpsEdgeRule(PpsLine line) : line_(line) {}
    // True when change carries an edge of the chosen line.
    [[nodiscard]] bool Accept(const ModemChange& change);

  private:
    PpsLine line_;
    bool armed_[3] = {false, false, false};  // DCD, CTS, DSR
};

// True for errno values after which the device may come back (unplugged USB
// adapter): EIO, ENXIO, ENODEV. Other failures (ENOTTY, EINVAL: the device
// has no modem-status interrupt, as a pseudo-terminal) are final.
[[nodiscard]] bool IsRemovedDeviceError(int errorCode);

// A source fed by a test (or a simulated receiver). Thread-safe.
class CFakePpsSource final : public IPpsSource {
  public:
    // Queues a change for WaitForChange to return.
    void Push(const ModemChange& change);
    // Queues a failure with errorCode.
    void PushFailure(int errorCode);
    // Changes queued and not yet taken.
    [[nodiscard]] std::size_t Pending() const;

    [[nodiscard]] PpsWait WaitForChange() override;
    void Interrupt() override;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PpsWait> queue_;  // guarded by mutex_
    bool interrupted_ = false;   // guarded by mutex_
};

// Wakes a thread out of a blocking system call that no descriptor can end
// (TIOCMIWAIT) by sending it a signal whose handler does nothing and is
// installed without SA_RESTART, so that the call fails with EINTR. A signal
// that lands just before the call begins would be lost, so Interrupt repeats
// it until the thread has left the call.
//
// The program reserves the signal SIGRTMIN + 4 (PpsWakeSignal) for this; the
// constructor installs its handler process-wide.
class CBlockingCallInterrupter {
  public:
    CBlockingCallInterrupter();
    CBlockingCallInterrupter(const CBlockingCallInterrupter&) = delete;
    CBlockingCallInterrupter& operator=(const CBlockingCallInterrupter&) = delete;

    // Blocking thread, right before the call. Unblocks the signal for the
    // calling thread. False when Interrupt was called already: do not make
    // the call.
    [[nodiscard]] bool Enter();
    // Blocking thread, right after the call returned.
    void Leave();
    // Any other thread. Marks the interrupt and signals the blocked thread
    // every 5 ms until it has left its call, for at most maxWait. Returns
    // whether the thread is outside the call now.
    bool Interrupt(std::chrono::milliseconds maxWait = std::chrono::milliseconds(2000));
    [[nodiscard]] bool Interrupted() const { return interrupted_.load(); }

  private:
    std::mutex mutex_;
    bool inside_ = false;  // guarded by mutex_
    pthread_t thread_{};   // guarded by mutex_; valid while inside_
    std::atomic<bool> interrupted_{false};
};

// The signal CBlockingCallInterrupter sends: SIGRTMIN + 4.
[[nodiscard]] int PpsWakeSignal();

// The modem lines of a serial port: TIOCMIWAIT on DCD, CTS and DSR, then at
// once clock_gettime(CLOCK_REALTIME), then TIOCMGET for the levels and
// TIOCGICOUNT for the driver's transition counters (when it keeps them).
// Transitions per line: the counter's advance, raised by one where its
// parity disagrees with the levels (odd when the level differs from the
// previous one, even when not: the counter and the level are read a moment
// apart); without counters, 1 for a changed level. A wake-up that changed
// none of the three lines (RI) is waited over.
class CSerialPpsSource final : public IPpsSource {
  public:
    // fd: an open serial port descriptor that the caller keeps open for the
    // life of this source.
    explicit CSerialPpsSource(int fd) : fd_(fd) {}

    [[nodiscard]] PpsWait WaitForChange() override;
    void Interrupt() override { interrupter_.Interrupt(); }

  private:
    struct Snapshot {
        ModemLines levels;
        ModemCounts counts;
        bool countsValid = false;
    };
    // Levels and counts now; 0 or the errno value when the levels cannot be
    // read.
    [[nodiscard]] int ReadSnapshot(Snapshot& out) const;

    int fd_;
    CBlockingCallInterrupter interrupter_;
    bool haveBaseline_ = false;  // capture thread only
    Snapshot baseline_;          // capture thread only
};

// The capture thread. Engine thread for Start and Stop.
class CPpsCapture {
  public:
    // Engine thread: an accepted edge with its stamp.
    using EdgeHandler = std::function<void(PcStamp)>;
    // Engine thread: the source failed for good (errno value).
    using FailureHandler = std::function<void(int errorCode)>;

    // retryInterval: after a removed-device failure the thread waits this
    // long (ending early on Stop) before asking the source again.
    CPpsCapture(IEventLoop& loop, GpsHandOver& handOver, const IClock& clock,
                std::chrono::milliseconds retryInterval = std::chrono::milliseconds(1000));
    ~CPpsCapture();
    CPpsCapture(const CPpsCapture&) = delete;
    CPpsCapture& operator=(const CPpsCapture&) = delete;

    // Engine thread. Starts the capture thread on source for line. For each
    // change while handOver.initInProgress is clear, the edge rule runs; for
    // an accepted edge the thread builds the PcStamp (the change's stamp plus
    // the zone of clock.LocalZone at that second), takes ppsPostSem with a
    // zero wait and, only if it got it, posts onEdge(stamp) to the loop.
    // Changes while initInProgress is set are dropped without touching the
    // armed flags. A removed-device failure is retried; any other failure
    // posts onFailure(errorCode) and ends the thread. False (nothing started)
    // when a thread runs already, the source is null or line is None; a
    // thread that has ended by itself is joined first.
    // REQUIRES: the handlers may run after Stop (they are posted copies);
    // whatever they refer to must outlive the loop's queued tasks.
    [[nodiscard]] bool Start(std::unique_ptr<IPpsSource> source, PpsLine line, EdgeHandler onEdge,
                             FailureHandler onFailure);
    // Engine thread. Interrupts the source, joins the thread and drops the
    // source. Nothing happens when no thread runs.
    void Stop();
    // Any thread. The capture thread runs (it ends by itself after a final
    // failure of the source).
    [[nodiscard]] bool IsRunning() const { return running_.load(); }

    // Any thread. Changes taken from the source since Start (for tests and
    // diagnostics).
    [[nodiscard]] std::uint64_t ChangesSeen() const { return changesSeen_.load(); }
    // Any thread. Edges accepted since Start, posted or not.
    [[nodiscard]] std::uint64_t EdgesAccepted() const { return edgesAccepted_.load(); }

  private:
    void Run(PpsLine line, const EdgeHandler& onEdge, const FailureHandler& onFailure);
    // Waits up to retryInterval_ for Stop; true when stopped.
    [[nodiscard]] bool WaitForStopRequest();

    IEventLoop& loop_;
    GpsHandOver& handOver_;
    const IClock& clock_;
    const std::chrono::milliseconds retryInterval_;

    std::unique_ptr<IPpsSource> source_;  // set before the thread starts, reset after join
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stopChanged_;
    bool stopRequested_ = false;  // guarded by mutex_
    std::atomic<std::uint64_t> changesSeen_{0};
    std::atomic<std::uint64_t> edgesAccepted_{0};
    std::atomic<bool> running_{false};
};

}  // namespace horalux
