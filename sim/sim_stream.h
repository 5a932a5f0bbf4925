// What the out-of-process transports of horalux-sim (sim_pty.h, sim_tcp.h)
// share: they carry a simulated receiver's serial side over a descriptor.
// CSimStream runs the receiver on an event loop: OnSecond at each whole UTC
// second of the clock, the receiver's output sent no faster than its line
// carries it (rate / 10 bytes per second: 8N1 takes 10 bits a byte), the
// faults of SimFaults, both directions garbled while the program's line
// settings differ from the receiver's, and every command the receiver
// records handed to a handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sim/sim_receiver.h"

namespace horalux::sim {

// Cuts a receiver's output into its messages: UBX frames (0xB5 0x62) by
// their length field, Motorola "@@" messages by their identity's length,
// anything else up to and including the next LF. A tail that is no whole
// message is one more piece. The pieces put together are the input.
[[nodiscard]] std::vector<std::string_view> SplitSimMessages(std::string_view bytes);

// The output faults of SimFaults, from a seeded generator (the same seed
// gives the same faults).
class CSimFaultInjector {
  public:
    explicit CSimFaultInjector(const SimFaults& faults);

    // output with whole messages dropped (dropMessageRate) and bytes
    // replaced by other values (corruptByteRate).
    [[nodiscard]] std::string Apply(std::string_view output);
    // With random chunking the size of the next piece of output (1 to
    // kMaxPieceBytes), which goes out alone; 0 without chunking.
    [[nodiscard]] std::size_t NextPieceSize();
    static constexpr std::size_t kMaxPieceBytes = 64;

  private:
    SimFaults faults;
    std::mt19937 random;
};

class CSimStream {
  public:
    // The descriptor side, supplied by the transport. Both run on the loop
    // thread.
    struct Line {
        // Writes bytes; returns how many the descriptor took. The rest is
        // lost, as bytes on a line that nobody reads.
        std::function<std::size_t(std::string_view)> write;
        // Whether the program's side is set as the receiver's (rate and
        // 8N1) now. Empty: always (a TCP connection has no line).
        std::function<bool(std::int32_t receiverRate)> settingsMatch;
    };

    // REQUIRES: loop, clock and receiver outlive this object. Loop thread.
    CSimStream(IEventLoop& loop, const IClock& clock, ISimReceiver& receiver, SimFaults faults,
               Line line);
    ~CSimStream();
    CSimStream(const CSimStream&) = delete;
    CSimStream& operator=(const CSimStream&) = delete;

    // Loop thread. Starts the second timer and the output pacing; Stop
    // cancels both (output not sent yet is dropped).
    void Start();
    void Stop();

    // Loop thread. Bytes the program wrote: garbled when the settings do not
    // match, handed to the receiver, its new commands reported and its
    // answer queued.
    void OnProgramBytes(std::string_view bytes);
    // Loop thread. Drops the output not sent yet (a new connection starts
    // with the next message).
    void DropQueuedOutput();

    // Called on the loop thread with each command the receiver recorded (its
    // printable text).
    void SetCommandHandler(std::function<void(const std::string&)> handler) {
        onCommand = std::move(handler);
    }

    // The last second given to the receiver (seconds since 1970); 0 before.
    [[nodiscard]] std::int64_t LastSecond() const { return lastSecond; }
    // Output bytes waiting for the line.
    [[nodiscard]] std::size_t QueuedBytes() const;

  private:
    struct Pending {
        std::string bytes;
        std::int32_t rate = 0;  // the receiver's rate when it queued them
    };

    void ScheduleSecond();
    void OnSecondTimer();
    void QueueReceiverOutput();
    void ReportCommands();
    void Pace();
    [[nodiscard]] bool Matches(std::int32_t receiverRate) const;

    IEventLoop& loop;
    const IClock& clock;
    ISimReceiver& receiver;
    CSimFaultInjector faults;
    Line line;
    std::function<void(const std::string&)> onCommand;

    bool running = false;
    IEventLoop::TimerId secondTimer = 0;
    IEventLoop::TimerId paceTimer = 0;
    std::int64_t lastSecond = 0;
    std::deque<Pending> queue;
    MonoTime lastPace{};
    double creditBytes = 0.0;    // bytes the line could have carried since the last write
    std::size_t pieceBytes = 0;  // size of the next piece with random chunking
};

}  // namespace horalux::sim
