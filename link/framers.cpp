#include "link/framers.h"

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
// UBX frame bytes before the payload: two sync, class, identity, length.
constexpr std::size_t kUbxHeaderBytes = 6;

constexpr bool IsPrintable(std::uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

// Applies the NMEA line check to a line starting "$"; a line that fails is
// emptied. Other lines pass unchanged.
void CheckNmeaLine(std::string& line) {
    if (!line.empty() && line.front() == '$' && !NmeaLineCheck(line)) {
        line.clear();
    }
}

}  // namespace

// --- ASCII lines --------------------------------------------------------

void CAsciiLineFramer::Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) {
    for (const std::uint8_t byte : chunk) {
        if (byte == kCr) {
            CheckNmeaLine(line);
            sink.OnFramedMessage(std::exchange(line, std::string()));
            continue;
        }
        if (!IsPrintable(byte)) {
            continue;
        }
        line.push_back(static_cast<char>(byte));
        if (line.size() > kMaxHeldBytes) {
            line.clear();
        }
    }
}

void CAsciiLineFramer::Reset() {
    line.clear();
}

// --- Motorola binary ----------------------------------------------------

void CMotorolaFramer::Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) {
    for (const std::uint8_t byte : chunk) {
        if (uploadMode) {
            FeedUpload(byte, sink);
        } else {
            FeedNormal(byte, sink);
        }
    }
}

void CMotorolaFramer::Reset() {
    held.clear();
}

void CMotorolaFramer::FeedNormal(std::uint8_t byte, IMessageSink& sink) {
    held.push_back(static_cast<char>(byte));
    if (held.size() > kMaxHeldBytes) {
        held.clear();
        return;
    }
    if (byte == kLf) {
        OnLineFeed(sink);
    }
}

void CMotorolaFramer::OnLineFeed(IMessageSink& sink) {
    const std::size_t start = held.find("@@");
    if (start == std::string::npos) {
        held.clear();
        return;
    }
    held.erase(0, start);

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
            held.erase(0, next);
        } else {
            held.clear();
        }
        return;
    }

    const auto expectedBytes = static_cast<std::size_t>(expected);
    if (expectedBytes > held.size()) {
        return;  // the LF was a payload byte
    }
    if (expectedBytes < held.size()) {
        held.clear();
        return;
    }
    if (!MotorolaFrameCheck(held)) {
        return;  // kept: the next LF finds it too long and drops it
    }
    // Strip CR LF and, except for the text message "@@Eq", the checksum.
    const std::size_t strip = held.starts_with("@@Eq") ? 2 : 3;
    held.resize(held.size() - strip);
    sink.OnFramedMessage(std::exchange(held, std::string()));
}

void CMotorolaFramer::FeedUpload(std::uint8_t byte, IMessageSink& sink) {
    held.push_back(static_cast<char>(byte));
    if (held.size() > kMaxHeldBytes) {
        held.clear();
        return;
    }
    const bool singleByteReply = held.size() == 1 && byte < kUploadSingleByteBelow;
    if (singleByteReply || byte == kLf) {
        sink.OnFramedMessage(std::exchange(held, std::string()));
    }
}

// --- CMC binary ---------------------------------------------------------

void CCmcFramer::Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) {
    for (const std::uint8_t byte : chunk) {
        Step(byte, sink);
    }
}

void CCmcFramer::Reset() {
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
        }
        return;
    }

    message.push_back(static_cast<char>(byte));
    if (message.size() >= kMessageLimitBytes) {
        Reset();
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
                Reset();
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
                sink.OnFramedMessage(std::exchange(message, std::string()));
            }
            Reset();
            break;
        case State::Hunting:
            break;
    }
}

// --- UBX and NMEA -------------------------------------------------------

void CUbxFramer::Feed(std::span<const std::uint8_t> chunk, IMessageSink& sink) {
    for (const std::uint8_t byte : chunk) {
        Step(byte, sink);
    }
}

void CUbxFramer::Reset() {
    state = State::Hunting;
    message.clear();
    payloadBytes = 0;
}

bool CUbxFramer::AppendUbx(std::uint8_t byte) {
    message.push_back(static_cast<char>(byte));
    if (message.size() >= kMessageLimitBytes) {
        Reset();
        return false;
    }
    return true;
}

void CUbxFramer::Step(std::uint8_t byte, IMessageSink& sink) {
    switch (state) {
        case State::Hunting:
            if (byte == kUbxSync1) {
                message.assign(1, static_cast<char>(byte));
                state = State::Sync2;
            } else if (byte == '$') {
                message.assign(1, '$');
                state = State::NmeaLine;
            }
            return;
        case State::Sync2:
            if (byte != kUbxSync2) {
                Reset();  // the byte is skipped
                return;
            }
            break;
        case State::NmeaLine:
            StepNmea(byte, sink);
            return;
        default:
            break;
    }

    if (!AppendUbx(byte)) {
        return;
    }
    switch (state) {
        case State::Sync2:
            state = State::Class;
            break;
        case State::Class:
            state = State::Identity;
            break;
        case State::Identity:
            state = State::LengthLow;
            break;
        case State::LengthLow:
            payloadBytes = byte;
            state = State::LengthHigh;
            break;
        case State::LengthHigh:
            payloadBytes += static_cast<std::size_t>(byte) * 256U;
            // An empty payload: the next byte is CK_A.
            state = payloadBytes == 0 ? State::CkA : State::Payload;
            break;
        case State::Payload:
            if (message.size() == payloadBytes + kUbxHeaderBytes) {
                state = State::CkA;
            }
            break;
        case State::CkA:
            state = State::CkB;
            break;
        case State::CkB:
            if (UbxFrameCheck(message)) {
                sink.OnFramedMessage(std::exchange(message, std::string()));
            }
            Reset();
            break;
        case State::Hunting:
        case State::NmeaLine:
            break;
    }
}

void CUbxFramer::StepNmea(std::uint8_t byte, IMessageSink& sink) {
    if (byte == kCr || byte == kLf) {
        CheckNmeaLine(message);
        sink.OnFramedMessage(std::exchange(message, std::string()));
        Reset();
        return;
    }
    if (!IsPrintable(byte)) {
        // No NMEA sentence holds this byte: the "$" was a byte of binary
        // data (RTCM3 or UBX payload between frames). The line is dropped
        // and the byte hunted again, so that a UBX frame starting with it
        // is found.
        Reset();
        Step(byte, sink);
        return;
    }
    message.push_back(static_cast<char>(byte));
    if (message.size() >= kMessageLimitBytes) {
        Reset();  // a line this long cannot be NMEA: drop it and hunt again
    }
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
    motorola.SetUploadMode(uploadInProgress);
    FramerFor(FramerKindFor(mode)).Feed(chunk, sink);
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
    switch (FramerKindFor(*lastMode)) {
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
