/*
 * Builds the receiver's outgoing binary frames and parses the incoming ones. CCmcPayload appends
 * little-endian fields to a byte string. The message functions lay out each payload from a
 * CmcEpoch, and CmcFrameOf wraps it with the start byte, the identity and its complement, the
 * length and the checksum. CCmcCommandParser works the other way: it is a state machine that reads
 * one byte at a time, keeps its partial frame between Feed calls and hands each complete frame to
 * a callback together with its checksum result.
 */
#include "sim/sim_cmc_messages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "protocols/cmc/cmc_checksum.h"

namespace horalux::sim {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// The software identification's fields (14 characters each) and checksums.
constexpr std::string_view kSoftwarePart = "SIMULATED-SS2T";
constexpr std::string_view kModelPart = "SIM-SUPERSTAR2";
constexpr std::string_view kBootPart = "SIM-BOOT-1.00";
constexpr std::string_view kSerialNumber = "SIM0000000001";
constexpr std::uint8_t kSuperstarModelFlag = 3;

// The DOP is given in tenths, rounded half away from zero and clamped to 16 bits: 1.25 becomes 13.
std::uint32_t Tenths(double dop) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(dop * 10.0), 0L, 0xFFFFL));
}

// Clamps a value into one unsigned byte: -1 becomes 0 and 300 becomes 255.
std::uint32_t Byte(std::int32_t value) {
    return static_cast<std::uint32_t>(std::clamp(value, 0, 255));
}

}  // namespace

// ------------------------------------------------------------ payload writer

CCmcPayload& CCmcPayload::U1(std::uint32_t value) {
    bytes.push_back(static_cast<char>(value & 0xFFU));
    return *this;
}
CCmcPayload& CCmcPayload::U2(std::uint32_t value) {
    // The low byte comes first: 0x1234 is written as 34 12.
    return U1(value).U1(value >> 8U);
}
CCmcPayload& CCmcPayload::I4(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    return U2(u & 0xFFFFU).U2(u >> 16U);
}
CCmcPayload& CCmcPayload::Float(float value) {
    // The float's bit pattern is written as four little-endian bytes.
    return I4(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value)));
}
CCmcPayload& CCmcPayload::Double(double value) {
    const auto u = std::bit_cast<std::uint64_t>(value);
    // The low 32 bits come first, so all eight bytes are little-endian.
    return I4(static_cast<std::int32_t>(u & 0xFFFFFFFFU)).I4(static_cast<std::int32_t>(u >> 32U));
}
CCmcPayload& CCmcPayload::Zeros(std::size_t count) {
    bytes.append(count, '\0');
    return *this;
}
CCmcPayload& CCmcPayload::Text(std::string_view text, std::size_t fieldSize) {
    // Text is cut to the field size or padded with spaces, so the field is always fieldSize bytes;
    // "SIM-BOOT-1.00" gets one trailing space.
    const std::size_t kept = std::min(text.size(), fieldSize);
    bytes.append(text.substr(0, kept));
    bytes.append(fieldSize - kept, ' ');
    return *this;
}
CCmcPayload& CCmcPayload::Bytes(std::string_view more) {
    bytes.append(more);
    return *this;
}

std::string CmcFrameOf(std::uint8_t identity, std::string_view payload) {
    std::string frame;
    // The reserve covers the four header bytes, the payload and two checksum bytes, the same size
    // the parser waits for.
    frame.reserve(payload.size() + 6);
    frame.push_back(static_cast<char>(kCmcSoh));
    frame.push_back(static_cast<char>(identity));
    // The complement lets the parser reject false starts: identity 0x2D is followed by 0xD2.
    frame.push_back(static_cast<char>(~identity & 0xFFU));
    frame.push_back(static_cast<char>(payload.size() & 0xFFU));
    frame.append(payload);
    return AppendCmcChecksum(frame);
}

// ------------------------------------------------------------ messages

std::string CmcNavigationMessage(const CmcEpoch& epoch) {
    const CalendarFields& stamp = epoch.stamp;
    const bool navigating = epoch.navigationMode == 2;
    CCmcPayload p;
    p.U1(static_cast<std::uint32_t>(stamp.hour)).U1(static_cast<std::uint32_t>(stamp.minute));
    p.Double(epoch.stampSeconds);
    p.U1(static_cast<std::uint32_t>(stamp.day)).U1(static_cast<std::uint32_t>(stamp.month));
    p.U2(static_cast<std::uint32_t>(stamp.year));
    p.Double(epoch.latitudeDeg * kRadiansPerDegree);
    p.Double(epoch.longitudeDeg * kRadiansPerDegree);
    p.Float(static_cast<float>(epoch.heightHaeM));
    // Ground speed (m/s), track (rad), then the velocity's north, east and
    // up parts (m/s): a receiver that stands still.
    p.Float(0.0F).Float(0.0F).Float(0.0F).Float(0.0F).Float(0.0F);
    // Horizontal and vertical error estimates, m.
    p.Float(navigating ? static_cast<float>(epoch.dops.hdop * 4.0) : 0.0F);
    p.Float(navigating ? static_cast<float>(epoch.dops.vdop * 4.3) : 0.0F);
    p.U2(Tenths(epoch.dops.hdop)).U2(Tenths(epoch.dops.vdop));
    // The low five bits hold navigationMode, and 0xA0 is added while navigating: mode 2 gives 0xA2
    // and mode 1 gives 0x01.
    p.U1((epoch.navigationMode & 0x1FU) | (navigating ? 0xA0U : 0x00U));
    p.U1(Byte(epoch.used));
    p.U1(navigating ? 3U : 0U);
    // Pads the payload to its fixed length.
    p.Zeros(kCmcNavigationLength - p.Data().size());
    return CmcFrameOf(kCmcNavigationData, p.Data());
}

std::string CmcVisibilityMessage(const CmcEpoch& epoch) {
    CCmcPayload p;
    // The visible count is capped at 15 in this byte.
    p.U1(static_cast<std::uint32_t>(std::clamp(epoch.visibleCount, 0, 15)));
    for (std::size_t k = 0; k < kCmcChannels; ++k) {
        if (k >= epoch.channels.size()) {
            // Empty channels are five zero bytes each, so the payload is always 1 + 5 ×
            // kCmcChannels bytes.
            p.Zeros(5);
            continue;
        }
        const CmcChannel& c = epoch.channels[k];
        const auto number = static_cast<std::uint32_t>(std::clamp(c.prn, 1, 32) - 1);
        // The PRN minus 1 goes in the low five bits and the status in bits 5 and 6: PRN 7 with
        // status 3 gives 6 | 0x60 = 0x66.
        p.U1(number | (static_cast<std::uint32_t>(c.status & 0x03U) << 5U));
        p.U1(Byte(c.elevationDeg));
        p.U2(static_cast<std::uint32_t>(std::clamp(c.azimuthDeg, 0, 359)));
        p.U1(Byte(c.cnoDbHz));
    }
    return CmcFrameOf(kCmcVisibility, p.Data());
}

std::string CmcTimingStatusMessage(const CmcEpoch& epoch) {
    const CalendarFields& stamp = epoch.stamp;
    CCmcPayload p;
    // Layout: used count at offset 12, leap flag at 15, leap seconds at 16, bias at 17, drift at
    // 25, date at 33 to 36, hour and minute at 37 and 38, seconds at 39, residual at 47, and the
    // lock byte at 51.
    p.Zeros(12);
    p.U1(Byte(epoch.used));  // observations in the timing solution
    p.Zeros(2);
    p.U1(static_cast<std::uint32_t>(epoch.leapPending));  // signed byte
    p.U1(Byte(epoch.time.leapSeconds));
    p.Double(epoch.clockBiasNs).Double(epoch.clockDriftPpm);
    p.U1(static_cast<std::uint32_t>(stamp.day)).U1(static_cast<std::uint32_t>(stamp.month));
    p.U2(static_cast<std::uint32_t>(stamp.year));
    p.U1(static_cast<std::uint32_t>(stamp.hour)).U1(static_cast<std::uint32_t>(stamp.minute));
    p.Double(epoch.stampSeconds);
    p.I4(epoch.ppsResidualNs);
    p.U1(epoch.timeLocked ? kCmcTimingLocked : kCmcTimingNotLocked);
    p.Zeros(kCmcTimingStatusLength - p.Data().size());
    return CmcFrameOf(kCmcTimingStatus, p.Data());
}

std::string CmcSoftwareIdMessage() {
    CCmcPayload p;
    // Layout: software part at 0, model at 14, model checksum at 28, boot part at 32, zeros from
    // 46, serial at 69, padding to 86, two checksums at 86 and 90, and the flag at 94, for 95
    // bytes in all.
    p.Text(kSoftwarePart, 14).Text(kModelPart, 14);
    p.U1(0x5A).U1(0xC3).U1(0x10).U1(0x7E);  // model checksum
    p.Text(kBootPart, 14);
    p.Zeros(23);
    p.Text(kSerialNumber, 14);
    p.Zeros(86 - p.Data().size());
    p.U1(0x00).U1(0x4B).U1(0x1D).U1(0x92);  // boot checksum
    p.U1(0x3C).U1(0x05).U1(0xE8).U1(0x61);  // operational checksum
    p.U1(kSuperstarModelFlag);
    return CmcFrameOf(kCmcSoftwareId, p.Data());
}

// ------------------------------------------------------------ command parser

void CCmcCommandParser::Feed(std::string_view bytes,
                             const std::function<void(const CmcCommand&)>& onCommand) {
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        // Each byte moves the parser one step; frame keeps the bytes of the current candidate
        // frame.
        switch (state) {
            case State::Hunting:
                if (b == kCmcSoh) {
                    frame.assign(1, c);
                    state = State::Identity;
                }
                continue;
            case State::Identity:
                frame.push_back(c);
                state = State::Complement;
                continue;
            case State::Complement:
                // The byte must be the complement of the identity; after 0x2D, only 0xD2 continues
                // the frame.
                if (b != (~static_cast<std::uint8_t>(frame[1]) & 0xFFU)) {
                    // Not a frame: hunt again from this byte on.
                    state = State::Hunting;
                    // The byte that did not match may itself start a new frame; the identity byte
                    // before it is not examined again.
                    if (b == kCmcSoh) {
                        frame.assign(1, c);
                        state = State::Identity;
                    }
                    continue;
                }
                frame.push_back(c);
                state = State::Length;
                continue;
            case State::Length:
                frame.push_back(c);
                payloadLeft = b;
                // A zero length skips the payload state, so the next two bytes are the checksum.
                state = payloadLeft == 0 ? State::Sum : State::Payload;
                continue;
            case State::Payload:
                frame.push_back(c);
                if (--payloadLeft == 0) {
                    state = State::Sum;
                }
                continue;
            case State::Sum:
                frame.push_back(c);
                // A frame is complete after 4 + length + 2 bytes; the probe 01 2D D2 00 completes
                // at its sixth byte.
                if (frame.size() == std::size_t{4} + static_cast<std::uint8_t>(frame[3]) + 2) {
                    CmcCommand command;
                    command.identity = static_cast<std::uint8_t>(frame[1]);
                    command.payload = frame.substr(4, static_cast<std::uint8_t>(frame[3]));
                    command.checksumOk = CmcFrameCheck(frame);
                    // The parser is back to hunting before the callback runs, and the command
                    // holds its own copy of the payload.
                    state = State::Hunting;
                    frame.clear();
                    onCommand(command);
                }
                continue;
        }
    }
}

void CCmcCommandParser::Reset() {
    // Drops any partial frame, so the next byte is examined as a possible start byte.
    state = State::Hunting;
    frame.clear();
    payloadLeft = 0;
}

}  // namespace horalux::sim
