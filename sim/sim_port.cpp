/*
 * Simulates the serial link to a receiver on the event loop. A 10 ms repeating timer and a
 * one-shot timer at each whole clock second both run Tick. Tick hands queued commands to the
 * receiver, advances its second, posts pulse edges, collects its output and feeds that output to
 * the framer no faster than the line's byte rate allows. Framed messages go through the dropping
 * sink into the receive queue, whose notification is posted to the loop. Impl holds the framer,
 * the pending output, the rate credit and one random generator shared by the drop, corrupt and
 * chunking faults. Tick does nothing until OpenGpsPort runs, and CloseGpsPort cancels both timers.
 */
#include "sim/sim_port.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <utility>

#include "link/shared_semaphore.h"

namespace horalux::sim {

namespace {

using std::chrono::milliseconds;

// Bytes move every 10 ms of loop time.
constexpr milliseconds kTickPeriod{10};
// After a late tick the line catches up at most this much time at once.
constexpr double kMaxBurstSeconds = 0.05;
// A serial line carries one byte per 10 bits (start, 8 data, stop).
constexpr double kBitsPerByte = 10.0;
// Used to turn the clock's nanoseconds within a second into the wait until the next whole second.
constexpr std::chrono::nanoseconds kOneSecond{1000000000};
// Commands whose first byte is this one are sent without an appended CR LF.
constexpr char kDle = 0x10;

// Passes framed messages on, dropping the fraction the faults ask for.
class CDroppingSink final : public IMessageSink {
  public:
    CDroppingSink(IMessageSink& nextSink, double rate, std::mt19937& randomBits)
        : next(nextSink), dropRate(rate), random(randomBits) {}
    void OnFramedMessage(std::string message) override {
        // With a zero rate no random number is drawn, so the other faults see the same sequence.
        // Draws lie in [0, 1), so a rate of 1.0 drops every message.
        if (dropRate > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random) < dropRate) {
            return;
        }
        next.OnFramedMessage(std::move(message));
    }

  private:
    // All three are references: the next sink and the generator (owned by Impl) must outlive this
    // sink.
    IMessageSink& next;
    double dropRate;
    std::mt19937& random;
};

}  // namespace

struct CSimPortControl::Impl {
    // Bytes the receiver sent, with the rate it sent them at.
    struct Chunk {
        std::string bytes;
        std::int32_t rate = 0;
    };

    // Members are initialised in declaration order, so random and queue exist before sink binds to
    // them. The lambda copies the handler and posts it as a loop task; an empty handler posts
    // nothing.
    Impl(IEventLoop& loop, GpsHandOver& handOver, const std::function<void()>& onGpsData,
         const SimFaults& faults)
        : random(faults.seed),
          queue(handOver,
                [&loop, notify = onGpsData] {
                    if (notify) {
                        loop.Post(notify);
                    }
                }),
          sink(queue, faults.dropMessageRate, random) {}

    // Seeded from faults.seed, so the same seed repeats the same drops, corruptions and chunk
    // sizes.
    std::mt19937 random;
    CGpsFramer framer;
    CGpsRxQueue queue;
    CDroppingSink sink;
    std::deque<Chunk> pending;
    // Bytes the line may still carry now (fractional).
    double credit = 0.0;
    MonoTime lastTick{};
    IEventLoop::TimerId tickTimer = 0;
    IEventLoop::TimerId secondTimer = 0;
    // The clock's second at the last edge, and the second last given to the
    // receiver (which only counts forward, even when the clock is stepped
    // back).
    std::int64_t lastSeenSecond = std::numeric_limits<std::int64_t>::min();
    // Starts at the minimum, so the first second seen after construction always reaches the
    // receiver.
    std::int64_t lastReceiverSecond = std::numeric_limits<std::int64_t>::min();
    bool ppsStopped = false;
    std::uint64_t edgesPosted = 0;
    std::uint64_t openCount = 0;
};

CSimPortControl::CSimPortControl(IEventLoop& eventLoop, GpsHandOver& gpsHandOver,
                                 const IClock& pcClock, ISimReceiver& simReceiver,
                                 std::function<void()> gpsDataHandler,
                                 std::function<void(PcStamp)> ppsHandler, std::int32_t rate,
                                 SimFaults portFaults)
    : loop(eventLoop),
      handOver(gpsHandOver),
      clock(pcClock),
      receiver(simReceiver),
      onGpsData(std::move(gpsDataHandler)),
      onPps(std::move(ppsHandler)),
      portRate(rate),
      faults(portFaults),
      impl(std::make_unique<Impl>(eventLoop, gpsHandOver, onGpsData, portFaults)) {}

CSimPortControl::~CSimPortControl() {
    CloseGpsPort();
}

bool CSimPortControl::OpenGpsPort() {
    // Closing first keeps a reopen from leaving a second pair of timers running.
    CloseGpsPort();
    handOver.gpsRxList.RemoveAll();
    handOver.gpsTxList.RemoveAll();
    impl->framer.Reset();
    impl->pending.clear();
    impl->credit = 0.0;
    impl->ppsStopped = false;
    ++impl->openCount;
    // What the receiver said while nobody listened is lost.
    (void)receiver.TakeOutput();
    open = true;
    // Resetting lastTick keeps the time spent closed from counting as line credit on the first
    // tick.
    impl->lastTick = loop.Now();
    // The receiver has been running: it knows the current second already,
    // but no edge is captured for it.
    const std::int64_t second = clock.NowUtc().seconds;
    impl->lastSeenSecond = second;
    // The receiver's second never moves back, and a reopen within the same second does not repeat
    // it.
    if (second > impl->lastReceiverSecond) {
        impl->lastReceiverSecond = second;
        receiver.OnSecond(second);
    }
    impl->tickTimer = loop.AddRepeatingTimer(kTickPeriod, [this] { Tick(); });
    ScheduleSecond();
    return true;
}

bool CSimPortControl::SetGpsPortRate(std::int32_t bitsPerSecond) {
    if (!open || bitsPerSecond <= 0) {
        return false;
    }
    portRate = bitsPerSecond;
    (void)loop.RunUntil([] { return false; }, milliseconds(250));
    return true;
}

void CSimPortControl::StopPpsCapture() {
    impl->ppsStopped = true;
}

void CSimPortControl::RearmPpsCapture() {
    // A closed port stays stopped; OpenGpsPort clears the flag itself.
    if (open) {
        impl->ppsStopped = false;
    }
}

std::uint64_t CSimPortControl::EdgesPosted() const {
    return impl->edgesPosted;
}

std::uint64_t CSimPortControl::OpenCount() const {
    return impl->openCount;
}

bool CSimPortControl::PpsCaptureStopped() const {
    return impl->ppsStopped;
}

void CSimPortControl::CloseGpsPort() {
    // A timer id of 0 means no timer is pending.
    if (impl->tickTimer != 0) {
        loop.CancelTimer(impl->tickTimer);
        impl->tickTimer = 0;
    }
    if (impl->secondTimer != 0) {
        loop.CancelTimer(impl->secondTimer);
        impl->secondTimer = 0;
    }
    // Pending output and any half-built frame are dropped so that they cannot join bytes sent
    // after a reopen.
    impl->pending.clear();
    impl->framer.Reset();
    open = false;
}

std::string CSimPortControl::Describe() const {
    if (!open) {
        return receiver.Description() + ", not open";
    }
    return receiver.Description() + " at " + std::to_string(portRate) + " bit/s";
}

void CSimPortControl::ScheduleSecond() {
    const UtcTime now = clock.NowUtc();
    // For example, at 12.3 s the nanoseconds are 300000000, so the timer fires 700 ms later, on
    // the whole second.
    const std::chrono::nanoseconds untilNext =
        kOneSecond - std::chrono::nanoseconds(now.nanoseconds);
    impl->secondTimer = loop.AddTimer(untilNext, [this] {
        // The timer has already fired, so its id is cleared before the next one is scheduled.
        impl->secondTimer = 0;
        Tick();
        ScheduleSecond();
    });
}

void CSimPortControl::Tick() {
    if (!open) {
        return;
    }
    // Commands go first so the receiver can answer in the same tick. The second is given before
    // its output is taken.
    Transmit();
    CheckSecond();
    CheckHundredPps();
    // The rate is read before the output is taken. Bytes sent just before a rate change therefore
    // keep the rate they were sent at.
    const std::int32_t sentAt = receiver.Rate();
    std::string bytes = receiver.TakeOutput();
    if (!bytes.empty()) {
        impl->pending.push_back({std::move(bytes), sentAt});
    }
    const MonoTime now = loop.Now();
    // Ticks from both timers measure from the same lastTick, so the extra tick at a whole second
    // adds no double credit.
    const double elapsedS = std::chrono::duration<double>(now - impl->lastTick).count();
    impl->lastTick = now;
    Deliver(elapsedS);
}

void CSimPortControl::Transmit() {
    (void)handOver.txReadySem->Wait(0);
    while (!handOver.gpsTxList.IsEmpty()) {
        std::string command = handOver.gpsTxList.RemoveHead();
        // An empty command also gets CR LF.
        if (command.empty() || command.front() != kDle) {
            command += "\r\n";
        }
        if (LineSettingsMatch(portRate, receiver.Rate())) {
            receiver.Receive(command);
        } else {
            receiver.Receive(GarbleForRateMismatch(command));
        }
    }
}

void CSimPortControl::CheckSecond() {
    const UtcTime now = clock.NowUtc();
    if (now.seconds == impl->lastSeenSecond) {
        return;
    }
    impl->lastSeenSecond = now.seconds;
    // If the clock steps back from second 100 to 95, the receiver gets 101 while lastSeenSecond
    // becomes 95. The edge is still stamped at 95.
    const std::int64_t second =
        now.seconds > impl->lastReceiverSecond ? now.seconds : impl->lastReceiverSecond + 1;
    impl->lastReceiverSecond = second;
    receiver.OnSecond(second);
    // The receiver gets its second whether or not its 1PPS is on.
    if (!receiver.PpsOn()) {
        return;
    }
    // The edge marks the whole second of the PC clock that the receiver
    // keeps its time by.
    PostEdge(UtcTime{now.seconds, 0});
}

// 100 pulses per second: one edge at every 10 ms tick, stamped with the PC
// clock's reading.
void CSimPortControl::CheckHundredPps() {
    // These edges also go through PostEdge, so they share the one-waiting-edge limit with 1PPS. An
    // edge is dropped while the handler has not released the semaphore.
    if (receiver.HundredPpsOn()) {
        PostEdge(clock.NowUtc());
    }
}

void CSimPortControl::PostEdge(UtcTime at) {
    // A null onPps handler turns capture off altogether.
    if (impl->ppsStopped || handOver.initInProgress.load() || !onPps) {
        return;
    }
    // As the capture thread does: at most one edge waits in the loop.
    if (handOver.ppsPostSem->Wait(0) != kWaitObject0) {
        return;
    }
    // Only edges that actually reach the loop are counted.
    ++impl->edgesPosted;
    PcStamp stamp;
    stamp.utc = at;
    // The zone is looked up for the edge's own second.
    const ZoneInfo zone = clock.LocalZone(at.seconds);
    stamp.zoneMinutes = zone.biasMinutes;
    stamp.daylight = zone.daylight;
    loop.Post([handler = onPps, stamp] { handler(stamp); });
}

void CSimPortControl::Deliver(double elapsedS) {
    // With nothing to send, credit is reset so that idle time cannot build up a burst.
    if (impl->pending.empty()) {
        impl->credit = 0.0;
        return;
    }
    // The oldest chunk's rate paces the line. For example, 9600 bit/s gives 960 bytes per second.
    const double bytesPerSecond = impl->pending.front().rate / kBitsPerByte;
    // At 960 B/s, a 10 ms tick adds 9.6 bytes. The cap is 960 * 0.05 + 1 = 49 bytes, so a late
    // tick cannot release more than that.
    impl->credit = std::min(impl->credit + bytesPerSecond * std::max(0.0, elapsedS),
                            bytesPerSecond * kMaxBurstSeconds + 1.0);
    auto budget = static_cast<std::size_t>(std::floor(impl->credit));
    // Whole bytes are spent and the fraction is kept. For example, 9.6 credit sends 9 bytes and
    // carries 0.6.
    impl->credit -= static_cast<double>(budget);
    std::string line;
    while (budget > 0 && !impl->pending.empty()) {
        Impl::Chunk& chunk = impl->pending.front();
        const std::size_t n = std::min(budget, chunk.bytes.size());
        std::string piece = chunk.bytes.substr(0, n);
        chunk.bytes.erase(0, n);
        budget -= n;
        // Each piece is judged by its own chunk's rate, so one line can mix clean and garbled
        // bytes.
        line += LineSettingsMatch(portRate, chunk.rate) ? piece : GarbleForRateMismatch(piece);
        if (chunk.bytes.empty()) {
            impl->pending.pop_front();
        }
    }
    // Corruption applies after garbling. Each byte is independently replaced with a uniformly
    // random byte.
    if (faults.corruptByteRate > 0.0) {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        std::uniform_int_distribution<int> anyByte(0, 255);
        for (char& c : line) {
            if (chance(impl->random) < faults.corruptByteRate) {
                c = static_cast<char>(anyByte(impl->random));
            }
        }
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(line.data());
    std::size_t at = 0;
    // Random chunking splits the line into pieces of 1 to n bytes, so the framer sees arbitrary
    // boundaries. Without it, the whole line is fed at once.
    while (at < line.size()) {
        std::size_t n = line.size() - at;
        if (faults.randomChunking) {
            n = std::uniform_int_distribution<std::size_t>(1, n)(impl->random);
        }
        impl->framer.Feed(handOver, std::span(data + at, n), impl->sink);
        at += n;
    }
}

}  // namespace horalux::sim
