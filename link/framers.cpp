#include "link/framers.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "protocols/cmc/cmc_checksum.h"
#include "protocols/nmea/nmea_checksum.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/ubx/ubx_checksum.h"

namespace horalux {
namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

// ASCII and Motorola framers: a partial message of more than this many bytes
// is emptied.
constexpr std::size_t kMaxHeldBytes = 799;
// CMC and UBX framers: a partial message that reaches this size is emptied.
constexpr std::size_t kMessageLimitBytes = 800;

// Motorola upload replies: a first byte below this value is a whole message.
constexpr std::uint8_t kUploadSingleByteBelow = 0x1C;

constexpr std::uint8_t kCmcSoh = 0x01;
// CMC frame bytes besides the payload: SOH, identity, complement, length.
constexpr std::size_t kCmcHeaderBytes = 4;

constexpr std::uint8_t kUbxSync1 = 0xB5;
constexpr std::uint8_t kUbxSync2 = 0x62;
// UBX frame bytes before the payload: two sync, class, identity, length;
// and in all, with CK_A and CK_B after the payload.
constexpr std::size_t kUbxHeaderBytes = 6;
constexpr std::size_t kUbxOverheadBytes = 8;
// Room set aside for an NMEA line at its "$": most sentences fit.
constexpr std::size_t kNmeaLineReserveBytes = 96;

constexpr bool IsPrintable(std::uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

// Applies the NMEA line check to a line starting "$"; a line that fails is
// emptied and false returned. Other lines pass unchanged.
bool CheckNmeaLine(std::string& line) {
    if (!line.empty() && line.front() == '$' && !NmeaLineCheck(line)) {
        line.clear();
        return false;
    }
    return true;
}

// Counts a line of `bytes` bytes (its end included) ended at CR or LF, as
// framed or dropped; returns how the LF after it counts.
std::optional<FramerDrop> CountLine(FramerCounts& counts, std::size_t bytes, bool passed,
                                    bool empty) {
    if (!passed) {
        ++counts.badChecksumMessages;
        counts.Drop(FramerDrop::BadChecksum, bytes);
        return FramerDrop::BadChecksum;
    }
    if (empty) {
        counts.Drop(FramerDrop::Garbage, bytes);
        return FramerDrop::Garbage;
    }
    counts.bytesFramed += bytes;
    return std::nullopt;
}

// The LF right after a line ended at CR: counted with that line.
void CountLineEndLf(FramerCounts& counts, const std::optional<FramerDrop>& lineEndDrop) {
    if (lineEndDrop) {
        counts.Drop(*lineEndDrop, 1);
    } else {
        ++counts.bytesFramed;
    }
}

}  // namespace

// --- ASCII lines --------------------------------------------------------

void CAsciiLineFramer::Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) {
    counts.bytesIn += chunk.size();
    for (const std::uint8_t byte : chunk) {
        if (byte == kCr) {
            EndLine(sink);
            continue;
        }
        const bool lineEndLf = afterCr && byte == kLf;
        afterCr = false;
        if (!IsPrintable(byte)) {
            if (lineEndLf) {
                CountLineEndLf(counts, lineEndDrop);
            } else {
                counts.Drop(FramerDrop::Garbage, 1);
            }
            continue;
        }
        line.push_back(static_cast<char>(byte));
        if (line.size() > kMaxHeldBytes) {
            counts.Drop(FramerDrop::Overlong, line.size());
            line.clear();
        }
    }
}

void CAsciiLineFramer::EndLine(IMessageSink& sink) {
    const std::size_t bytes = line.size() + 1;  // with its CR
    const bool empty = line.empty();
    const bool passed = CheckNmeaLine(line);
    lineEndDrop = CountLine(counts, bytes, passed, empty);
    afterCr = true;
    sink.OnFramedMessage(std::exchange(line, std::string()));
}

void CAsciiLineFramer::Reset() {
    counts.Drop(FramerDrop::Truncated, line.size());
    line.clear();
    afterCr = false;
}

// --- Motorola binary ----------------------------------------------------

void CMotorolaFramer::Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) {
    counts.bytesIn += chunk.size();
    if (uploadMode) {
        for (const std::uint8_t byte : chunk) {
            FeedUpload(byte, sink);
        }
        return;
    }
    std::size_t at = 0;
    while (at < chunk.size()) {
        at = FeedNormal(chunk, at, sink);
    }
}

void CMotorolaFramer::Reset() {
    DropHeld(FramerDrop::Truncated);
}

void CMotorolaFramer::DropFront(std::size_t count, FramerDrop reason) {
    count = std::min(count, held.size());
    const std::size_t failed = std::min(failedCheckBytes, count);
    counts.Drop(FramerDrop::BadChecksum, failed);
    counts.Drop(reason, count - failed);
    failedCheckBytes -= failed;
    held.erase(0, count);
}

std::size_t CMotorolaFramer::FeedNormal(std::span<const std::uint8_t> chunk, std::size_t at,
                                        IMessageSink& sink) {
    // The bytes up to the next LF, as many as the held bytes' limit allows:
    // the byte that takes them past it empties them, LF or not.
    const std::size_t room = kMaxHeldBytes + 1 - held.size();
    const std::size_t window = std::min(room, chunk.size() - at);
    const auto* const from = chunk.data() + at;
    const auto* const lineFeed = static_cast<const std::uint8_t*>(std::memchr(from, kLf, window));
    const std::size_t take =
        lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - from) + 1 : window;
    held.append(reinterpret_cast<const char*>(from), take);
    if (held.size() > kMaxHeldBytes) {
        DropHeld(FramerDrop::Overlong);
    } else if (lineFeed != nullptr) {
        OnLineFeed(sink);
    }
    return at + take;
}

void CMotorolaFramer::OnLineFeed(IMessageSink& sink) {
    const std::size_t start = held.find("@@");
    if (start == std::string::npos) {
        DropHeld(FramerDrop::Garbage);
        return;
    }
    DropFront(start, FramerDrop::Garbage);

    const int expected = MotorolaMessageLength(held);
    if (expected < 0) {
        // Unknown identity (or too few bytes to tell yet).
        if (held.size() <= 6) {
            return;
        }
        // Resynchronise on the next "@@". (A lone "@" at the end of a read
        // needs no care here: the partial message outlives each read.)
        const std::size_t next = held.find("@@", 1);
        if (next != std::string::npos) {
            DropFront(next, FramerDrop::Garbage);
        } else {
            DropHeld(FramerDrop::Garbage);
        }
        return;
    }

    const auto expectedBytes = static_cast<std::size_t>(expected);
    if (expectedBytes > held.size()) {
        return;  // the LF was a payload byte
    }
    if (expectedBytes < held.size()) {
        DropHeld(FramerDrop::BadLength);
        return;
    }
    if (!MotorolaFrameCheck(held)) {
        // Kept: the next LF finds it too long and drops it.
        ++counts.badChecksumMessages;
        failedCheckBytes = held.size();
        return;
    }
    counts.bytesFramed += held.size();
    failedCheckBytes = 0;
    // Strip CR LF and, except for the text message "@@Eq", the checksum.
    const std::size_t strip = held.starts_with("@@Eq") ? 2 : 3;
    held.resize(held.size() - strip);
    sink.OnFramedMessage(std::exchange(held, std::string()));
}

void CMotorolaFramer::FeedUpload(std::uint8_t byte, IMessageSink& sink) {
    held.push_back(static_cast<char>(byte));
    if (held.size() > kMaxHeldBytes) {
        DropHeld(FramerDrop::Overlong);
        return;
    }
    const bool singleByteReply = held.size() == 1 && byte < kUploadSingleByteBelow;
    if (singleByteReply || byte == kLf) {
        // A frame held from normal operation that failed its check goes on
        // unchecked now, as received.
        counts.bytesFramed += held.size();
        failedCheckBytes = 0;
        sink.OnFramedMessage(std::exchange(held, std::string()));
    }
}

// --- CMC binary ---------------------------------------------------------

void CCmcFramer::Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) {
    counts.bytesIn += chunk.size();
    for (const std::uint8_t byte : chunk) {
        Step(byte, sink);
    }
}

void CCmcFramer::Reset() {
    Forget(FramerDrop::Truncated);
}

void CCmcFramer::Forget(FramerDrop reason) {
    counts.Drop(reason, message.size());
    state = State::Hunting;
    message.clear();
    identity = 0;
    payloadBytes = 0;
}

void CCmcFramer::Step(std::uint8_t byte, IMessageSink& sink) {
    if (state == State::Hunting) {
        if (byte == kCmcSoh) {
            message.assign(1, static_cast<char>(byte));
            state = State::Identity;
        } else {
            counts.Drop(FramerDrop::Garbage, 1);
        }
        return;
    }

    message.push_back(static_cast<char>(byte));
    if (message.size() >= kMessageLimitBytes) {
        Forget(FramerDrop::Overlong);
        return;
    }
    switch (state) {
        case State::Identity:
            identity = byte;
            state = State::Complement;
            break;
        case State::Complement:
            if (byte == static_cast<std::uint8_t>(~identity)) {
                state = State::Length;
            } else {
                Forget(FramerDrop::Garbage);
            }
            break;
        case State::Length:
            payloadBytes = byte;
            // An empty payload: the next byte is the checksum's low byte.
            state = payloadBytes == 0 ? State::ChecksumLow : State::Payload;
            break;
        case State::Payload:
            if (message.size() == payloadBytes + kCmcHeaderBytes) {
                state = State::ChecksumLow;
            }
            break;
        case State::ChecksumLow:
            state = State::ChecksumHigh;
            break;
        case State::ChecksumHigh:
            if (CmcFrameCheck(message)) {
                counts.bytesFramed += message.size();
                sink.OnFramedMessage(std::exchange(message, std::string()));
            } else {
                ++counts.badChecksumMessages;
            }
            Forget(FramerDrop::BadChecksum);  // nothing left of a framed message
            break;
        case State::Hunting:
            break;
    }
}

// --- UBX and NMEA -------------------------------------------------------

void CUbxFramer::Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) {
    counts.bytesIn += chunk.size();
    std::size_t at = 0;
    while (at < chunk.size()) {
        switch (state) {
            case State::Hunting:
                at = Hunt(chunk, at);
                break;
            case State::Sync2:
                if (chunk[at] == kUbxSync2) {
                    message.push_back(static_cast<char>(kUbxSync2));
                    state = State::Header;
                } else if (chunk[at] == kUbxSync1) {
                    // The held 0xB5 started nothing; this one may.
                    counts.Drop(FramerDrop::Garbage, 1);
                } else {
                    counts.Drop(FramerDrop::Garbage, 1);  // the byte is skipped
                    Forget(FramerDrop::Garbage);
                }
                ++at;
                break;
            case State::Header:
                at = TakeHeader(chunk, at);
                break;
            case State::Body:
                at = TakeBody(chunk, at, sink);
                break;
            case State::NmeaLine:
                at = TakeNmea(chunk, at, sink);
                break;
        }
    }
}

void CUbxFramer::Reset() {
    Forget(FramerDrop::Truncated);
    afterCr = false;
}

void CUbxFramer::Forget(FramerDrop reason) {
    counts.Drop(reason, message.size());
    state = State::Hunting;
    message.clear();
    frameBytes = 0;
}

std::size_t CUbxFramer::Hunt(std::span<const std::uint8_t> chunk, std::size_t at) {
    if (at < chunk.size() && std::exchange(afterCr, false) && chunk[at] == kLf) {
        CountLineEndLf(counts, lineEndDrop);
        ++at;
    }
    const std::size_t start = at;
    for (; at < chunk.size(); ++at) {
        const std::uint8_t byte = chunk[at];
        if (byte == kUbxSync1) {
            counts.Drop(FramerDrop::Garbage, at - start);
            message.assign(1, static_cast<char>(byte));
            state = State::Sync2;
            return at + 1;
        }
        if (byte == '$') {
            counts.Drop(FramerDrop::Garbage, at - start);
            message.assign(1, '$');
            message.reserve(kNmeaLineReserveBytes);
            state = State::NmeaLine;
            return at + 1;
        }
    }
    counts.Drop(FramerDrop::Garbage, at - start);
    return at;
}

std::size_t CUbxFramer::TakeHeader(std::span<const std::uint8_t> chunk, std::size_t at) {
    while (at < chunk.size() && message.size() < kUbxHeaderBytes) {
        message.push_back(static_cast<char>(chunk[at]));
        ++at;
    }
    if (message.size() == kUbxHeaderBytes) {
        const std::size_t payloadBytes =
            static_cast<std::uint8_t>(message[4]) +
            static_cast<std::size_t>(static_cast<std::uint8_t>(message[5])) * 256U;
        frameBytes = payloadBytes + kUbxOverheadBytes;
        // A frame is never held beyond the size limit.
        message.reserve(std::min(frameBytes, kMessageLimitBytes));
        state = State::Body;
    }
    return at;
}

std::size_t CUbxFramer::TakeBody(std::span<const std::uint8_t> chunk, std::size_t at,
                                 IMessageSink& sink) {
    // A frame that reaches the size limit is emptied there, even at its
    // last byte; hunting goes on with the byte after.
    const std::size_t target = std::min(frameBytes, kMessageLimitBytes);
    const std::size_t take = std::min(target - message.size(), chunk.size() - at);
    message.append(reinterpret_cast<const char*>(chunk.data() + at), take);
    at += take;
    if (message.size() == kMessageLimitBytes) {
        Forget(FramerDrop::Overlong);
    } else if (message.size() == frameBytes) {
        if (UbxFrameCheck(message)) {
            counts.bytesFramed += message.size();
            sink.OnFramedMessage(std::exchange(message, std::string()));
        } else {
            ++counts.badChecksumMessages;
        }
        Forget(FramerDrop::BadChecksum);  // nothing left of a framed message
    }
    return at;
}

std::size_t CUbxFramer::TakeNmea(std::span<const std::uint8_t> chunk, std::size_t at,
                                 IMessageSink& sink) {
    // Printable characters, up to the size limit of a line.
    const std::size_t stop = at + std::min(kMessageLimitBytes - message.size(), chunk.size() - at);
    std::size_t end = at;
    while (end < stop && IsPrintable(chunk[end])) {
        ++end;
    }
    message.append(reinterpret_cast<const char*>(chunk.data() + at), end - at);
    if (message.size() >= kMessageLimitBytes) {
        Forget(FramerDrop::Overlong);  // a line this long cannot be NMEA: hunt again
        return end;
    }
    if (end == chunk.size()) {
        return end;
    }
    const std::uint8_t byte = chunk[end];
    if (byte == kCr || byte == kLf) {
        const std::size_t bytes = message.size() + 1;  // with its CR or LF
        const bool passed = CheckNmeaLine(message);
        lineEndDrop = CountLine(counts, bytes, passed, false);
        afterCr = byte == kCr;
        sink.OnFramedMessage(std::exchange(message, std::string()));
        Forget(FramerDrop::Garbage);  // nothing left of the line
        return end + 1;
    }
    // No NMEA sentence holds this byte: the "$" was a byte of binary data
    // (RTCM3 or UBX payload between frames). The line is dropped and the
    // byte hunted again, so that a UBX frame starting with it is found.
    Forget(FramerDrop::Garbage);
    return end;
}

// --- Selection and queuing ----------------------------------------------

GpsFramerKind FramerKindFor(InterfaceMode mode) {
    switch (mode) {
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::MotorolaBinaryRxOnly:
            return GpsFramerKind::Motorola;
        case InterfaceMode::CmcAllstar:
        case InterfaceMode::CmcSuperstarRxOnly:
            return GpsFramerKind::Cmc;
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            return GpsFramerKind::Ubx;
        default:
            return GpsFramerKind::AsciiLine;
    }
}

IFramer& CGpsFramer::FramerFor(GpsFramerKind kind) {
    switch (kind) {
        case GpsFramerKind::Motorola:
            return motorola;
        case GpsFramerKind::Cmc:
            return cmc;
        case GpsFramerKind::Ubx:
            return ubx;
        case GpsFramerKind::AsciiLine:
            break;
    }
    return ascii;
}

void CGpsFramer::Feed(InterfaceMode mode, std::span<const std::uint8_t> chunk, IMessageSink& sink,
                      bool uploadInProgress) {
    if (lastMode.has_value() && *lastMode != mode) {
        Reset();
    }
    lastMode = mode;
    lastUpload = uploadInProgress;
    motorola.SetUploadMode(uploadInProgress);
    // While the boot loader is being fed, its answers come in the loader's
    // own form whatever the interface mode was: only the Motorola framer in
    // upload mode passes them on.
    const GpsFramerKind kind = uploadInProgress ? GpsFramerKind::Motorola : FramerKindFor(mode);
    FramerFor(kind).Feed(chunk, sink);
}

void CGpsFramer::Feed(const GpsHandOver& handOver, std::span<const std::uint8_t> chunk,
                      IMessageSink& sink) {
    Feed(handOver.interfaceMode.load(std::memory_order_relaxed), chunk, sink,
         handOver.uploadInProgress.load(std::memory_order_relaxed));
}

bool CGpsFramer::AtMessageBoundary() const {
    if (!lastMode.has_value()) {
        return true;
    }
    switch (lastUpload ? GpsFramerKind::Motorola : FramerKindFor(*lastMode)) {
        case GpsFramerKind::Motorola:
            return motorola.AtMessageBoundary();
        case GpsFramerKind::Cmc:
            return cmc.AtMessageBoundary();
        case GpsFramerKind::Ubx:
            return ubx.AtMessageBoundary();
        case GpsFramerKind::AsciiLine:
            break;
    }
    return ascii.AtMessageBoundary();
}

const IFramer& CGpsFramer::FramerFor(GpsFramerKind kind) const {
    switch (kind) {
        case GpsFramerKind::Motorola:
            return motorola;
        case GpsFramerKind::Cmc:
            return cmc;
        case GpsFramerKind::Ubx:
            return ubx;
        case GpsFramerKind::AsciiLine:
            break;
    }
    return ascii;
}

const FramerCounts& CGpsFramer::Counts(GpsFramerKind kind) const {
    return FramerFor(kind).Counts();
}

std::size_t CGpsFramer::HeldBytes(GpsFramerKind kind) const {
    return FramerFor(kind).HeldBytes();
}

void CGpsFramer::Reset() {
    ascii.Reset();
    motorola.Reset();
    cmc.Reset();
    ubx.Reset();
}

CGpsRxQueue::CGpsRxQueue(GpsHandOver& handOverRef, std::function<void()> notifyFn)
    : handOver(handOverRef), notify(std::move(notifyFn)) {}

void CGpsRxQueue::OnFramedMessage(std::string message) {
    if (!handOver.gpsRxList.AddTailIfBelow(std::move(message), GpsHandOver::kGpsRxLimit)) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // At most one notification waits: only the holder of the token posts.
    if (handOver.gpsPostSem != nullptr && handOver.gpsPostSem->Wait(0) == kWaitObject0 && notify) {
        notify();
    }
}

}  // namespace horalux
