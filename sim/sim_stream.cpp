#include "sim/sim_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "protocols/oncore/oncore_frame.h"

namespace horalux::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::int64_t kNanosPerSecond = 1000000000;
// The output is moved to the descriptor in rounds of this length.
constexpr milliseconds kPaceRound{10};
// A receiver whose line is this many seconds behind drops new output, as a
// receiver does whose transmit buffer is full.
constexpr double kMaxQueuedSeconds = 4.0;
// After a stall of the loop the line does not make up more than this.
constexpr double kMaxCreditSeconds = 0.25;
// A UBX frame: sync, class, identity, 2 length bytes, payload, 2 checksum
// bytes.
constexpr std::size_t kUbxOverhead = 8;

double BytesPerSecond(std::int32_t rate) {
    return static_cast<double>(rate) / 10.0;
}

std::size_t MessageLength(std::string_view rest) {
    if (rest.size() >= 6 && static_cast<unsigned char>(rest[0]) == 0xB5 &&
        static_cast<unsigned char>(rest[1]) == 0x62) {
        const std::size_t payload =
            static_cast<unsigned char>(rest[4]) |
            (static_cast<std::size_t>(static_cast<unsigned char>(rest[5])) << 8U);
        return std::min(rest.size(), payload + kUbxOverhead);
    }
    if (rest.starts_with("@@")) {
        const int length = MotorolaMessageLength(rest);
        if (length > 0) {
            return std::min(rest.size(), static_cast<std::size_t>(length));
        }
    }
    const std::size_t lineFeed = rest.find('\n');
    return lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1;
}

}  // namespace

std::vector<std::string_view> SplitSimMessages(std::string_view bytes) {
    std::vector<std::string_view> messages;
    while (!bytes.empty()) {
        const std::size_t length = MessageLength(bytes);
        messages.push_back(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return messages;
}

// ------------------------------------------------------------ faults

CSimFaultInjector::CSimFaultInjector(const SimFaults& simFaults)
    : faults(simFaults), random(simFaults.seed) {}

std::string CSimFaultInjector::Apply(std::string_view output) {
    if (faults.dropMessageRate <= 0.0 && faults.corruptByteRate <= 0.0) {
        return std::string(output);
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> flip(1, 255);
    std::string kept;
    kept.reserve(output.size());
    for (const std::string_view message : SplitSimMessages(output)) {
        if (faults.dropMessageRate > 0.0 && chance(random) < faults.dropMessageRate) {
            continue;
        }
        for (const char byte : message) {
            if (faults.corruptByteRate > 0.0 && chance(random) < faults.corruptByteRate) {
                // Any other value: a flipped set of bits.
                kept += static_cast<char>(static_cast<unsigned char>(byte) ^ flip(random));
            } else {
                kept += byte;
            }
        }
    }
    return kept;
}

std::size_t CSimFaultInjector::NextPieceSize() {
    if (!faults.randomChunking) {
        return 0;
    }
    std::uniform_int_distribution<std::size_t> size(1, kMaxPieceBytes);
    return size(random);
}

// ------------------------------------------------------------ stream

CSimStream::CSimStream(IEventLoop& eventLoop, const IClock& pcClock, ISimReceiver& simReceiver,
                       SimFaults simFaults, Line descriptorLine)
    : loop(eventLoop),
      clock(pcClock),
      receiver(simReceiver),
      faults(simFaults),
      line(std::move(descriptorLine)) {}

CSimStream::~CSimStream() {
    Stop();
}

void CSimStream::Start() {
    if (running) {
        return;
    }
    running = true;
    lastPace = loop.Now();
    creditBytes = 0.0;
    pieceBytes = faults.NextPieceSize();
    paceTimer = loop.AddRepeatingTimer(kPaceRound, [this] { Pace(); });
    ScheduleSecond();
}

void CSimStream::Stop() {
    if (!running) {
        return;
    }
    running = false;
    loop.CancelTimer(secondTimer);
    loop.CancelTimer(paceTimer);
    secondTimer = 0;
    paceTimer = 0;
    queue.clear();
}

void CSimStream::DropQueuedOutput() {
    queue.clear();
    creditBytes = 0.0;
}

std::size_t CSimStream::QueuedBytes() const {
    std::size_t total = 0;
    for (const Pending& pending : queue) {
        total += pending.bytes.size();
    }
    return total;
}

bool CSimStream::Matches(std::int32_t receiverRate) const {
    return !line.settingsMatch || line.settingsMatch(receiverRate);
}

void CSimStream::ScheduleSecond() {
    // The next edge is the first whole second of the clock after both now
    // and the last edge given (a clock that stands still gives no new one).
    const UtcTime now = clock.NowUtc();
    std::int64_t delayNs = kNanosPerSecond - now.nanoseconds;
    if (lastSecond > now.seconds) {
        delayNs += (lastSecond - now.seconds) * kNanosPerSecond;
    }
    secondTimer = loop.AddTimer(nanoseconds(delayNs), [this] { OnSecondTimer(); });
}

void CSimStream::OnSecondTimer() {
    secondTimer = 0;
    const UtcTime now = clock.NowUtc();
    // The timer may fire a little early or late: the nearest whole second.
    const std::int64_t second = now.seconds + (now.nanoseconds >= kNanosPerSecond / 2 ? 1 : 0);
    if (second > lastSecond) {
        lastSecond = second;
        receiver.OnSecond(second);
        ReportCommands();
        QueueReceiverOutput();
    }
    if (running) {
        ScheduleSecond();
    }
}

void CSimStream::OnProgramBytes(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (Matches(receiver.Rate())) {
        receiver.Receive(bytes);
    } else {
        receiver.Receive(GarbleForRateMismatch(bytes));
    }
    ReportCommands();
    QueueReceiverOutput();
}

void CSimStream::ReportCommands() {
    if (receiver.CommandRecord().empty()) {
        return;
    }
    // Copied first: the handler may do anything, the record must not grow
    // under the loop.
    const std::vector<std::string> commands = receiver.CommandRecord();
    receiver.ClearCommandRecord();
    if (onCommand) {
        for (const std::string& command : commands) {
            onCommand(command);
        }
    }
}

void CSimStream::QueueReceiverOutput() {
    // The rate before taking: a rate change the receiver makes after its
    // answer applies to what follows the answer.
    const std::int32_t rate = receiver.Rate();
    std::string output = faults.Apply(receiver.TakeOutput());
    if (output.empty() || !running) {
        return;
    }
    const double limit = BytesPerSecond(rate) * kMaxQueuedSeconds;
    if (static_cast<double>(QueuedBytes() + output.size()) > limit) {
        return;
    }
    queue.push_back(Pending{std::move(output), rate});
}

void CSimStream::Pace() {
    const MonoTime now = loop.Now();
    const double elapsedS = std::chrono::duration<double>(now - lastPace).count();
    lastPace = now;
    if (queue.empty()) {
        creditBytes = 0.0;
        return;
    }
    const double bytesPerSecond = BytesPerSecond(queue.front().rate);
    const double maxCredit = std::max(bytesPerSecond * kMaxCreditSeconds,
                                      static_cast<double>(CSimFaultInjector::kMaxPieceBytes));
    creditBytes = std::min(maxCredit, creditBytes + elapsedS * bytesPerSecond);

    while (!queue.empty() && creditBytes >= 1.0) {
        Pending& front = queue.front();
        const auto allowed = static_cast<std::size_t>(creditBytes);
        std::size_t size = std::min(allowed, front.bytes.size());
        if (pieceBytes != 0) {
            // Random chunking: the piece goes out whole once the line could
            // have carried it, alone in its round.
            if (allowed < std::min(pieceBytes, front.bytes.size())) {
                return;
            }
            size = std::min(pieceBytes, front.bytes.size());
        }
        std::string piece = front.bytes.substr(0, size);
        front.bytes.erase(0, size);
        creditBytes -= static_cast<double>(size);
        const std::int32_t rate = front.rate;
        if (front.bytes.empty()) {
            queue.pop_front();
        }
        if (!Matches(rate)) {
            piece = GarbleForRateMismatch(piece);
        }
        if (!piece.empty() && line.write) {
            (void)line.write(piece);
        }
        if (pieceBytes != 0) {
            pieceBytes = faults.NextPieceSize();
            return;
        }
    }
}

}  // namespace horalux::sim
