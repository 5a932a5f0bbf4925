/*
 * Builds the server's replies for SNTP and RFC 868 and limits requests per client address.
 * CheckSntpRequest screens a datagram, and BuildSntpReply runs the same check before filling a
 * 48-byte reply with ReplyLeapIndicator's leap bits and ToNtpTimestamp's time, all written
 * big-endian by PutU32. BuildTimeProtocolReply sends just the NTP seconds. CRateLimiter keeps a
 * fixed table of slots, each a token bucket counted in ns of credit for one address.
 */
#include "services/ntp_packet.h"

#include <algorithm>
#include <chrono>

namespace horalux {

namespace {

// Association modes from RFC 5905: a client gets a server reply and symmetric active gets
// symmetric passive.
constexpr std::uint8_t kModeSymmetricActive = 1;
constexpr std::uint8_t kModeSymmetricPassive = 2;
constexpr std::uint8_t kModeClient = 3;
constexpr std::uint8_t kModeServer = 4;
constexpr std::uint8_t kLeapUnsynchronised = 3;
constexpr std::uint8_t kStratumPrimary = 1;
constexpr std::uint8_t kStratumUnsynchronised = 16;
constexpr std::int64_t kSecondsPerDay = 86400;

// RFC 5905 packet offsets.
constexpr std::size_t kOffsetPoll = 2;
constexpr std::size_t kOffsetRefId = 12;
constexpr std::size_t kOffsetReference = 16;
constexpr std::size_t kOffsetOriginate = 24;
constexpr std::size_t kOffsetReceive = 32;
constexpr std::size_t kOffsetTransmit = 40;

// Writes big-endian; the caller keeps offset + 3 inside the span.
void PutU32(std::span<std::uint8_t> out, std::size_t offset, std::uint32_t v) {
    out[offset] = static_cast<std::uint8_t>(v >> 24);
    out[offset + 1] = static_cast<std::uint8_t>(v >> 16);
    out[offset + 2] = static_cast<std::uint8_t>(v >> 8);
    out[offset + 3] = static_cast<std::uint8_t>(v);
}

void PutTimestamp(std::span<std::uint8_t> out, std::size_t offset, NtpTimestamp t) {
    PutU32(out, offset, t.seconds);
    PutU32(out, offset + 4, t.fraction);
}

// Rounds toward negative infinity, so second -1 falls on day -1 (1969-12-31) rather than day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

std::chrono::year_month_day DayToDate(std::int64_t day) {
    return std::chrono::year_month_day{
        std::chrono::sys_days{std::chrono::days{static_cast<std::int32_t>(day)}}};
}

}  // namespace

NtpTimestamp ToNtpTimestamp(UtcTime utc) {
    NtpTimestamp t;
    // Modulo 2^32: the era number is not sent.
    t.seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(utc.seconds) +
                                           static_cast<std::uint64_t>(kNtpEraOffsetSeconds));
    // Out-of-range nanoseconds are clamped so the fraction stays below 2^32.
    std::int64_t ns = utc.nanoseconds;
    if (ns < 0) {
        ns = 0;
    } else if (ns > 999999999) {
        ns = 999999999;
    }
    // Fraction = round(ns × 2^32 / 10^9): 500000000 ns gives 2^31, and 999999999 ns gives
    // 4294967292, still inside 32 bits.
    const auto scaled = (static_cast<std::uint64_t>(ns) << 32) + 500000000U;
    t.fraction = static_cast<std::uint32_t>(scaled / 1000000000U);
    return t;
}

// Unsynchronised gives 3. Otherwise a pending leap is announced only when its day is the last day
// of its month and today falls in that same month and year; a stored day of 30 June is announced
// all through June, while 29 June gives 0.
std::uint8_t ReplyLeapIndicator(const TimeServerClockState& state, UtcTime utc) {
    if (!state.synchronised) {
        return kLeapUnsynchronised;
    }
    if (state.leapIndicator != 1 && state.leapIndicator != 2) {
        return 0;
    }
    if (!state.leapDayUtc) {
        return 0;
    }
    // Keep the day inside the range std::chrono's calendar handles.
    constexpr std::int64_t kMaxDay = 100000000;
    const std::int64_t eventDay = *state.leapDayUtc;
    const std::int64_t today = FloorDiv(utc.seconds, kSecondsPerDay);
    // The casts to int32 in DayToDate need these bounds.
    if (eventDay < -kMaxDay || eventDay > kMaxDay || today < -kMaxDay || today > kMaxDay) {
        return 0;
    }
    const auto event = DayToDate(eventDay);
    const auto nextDay = DayToDate(eventDay + 1);
    if (nextDay.month() == event.month()) {
        return 0;  // not the last day of its month: no leap second can end it
    }
    const auto now = DayToDate(today);
    if (now.year() != event.year() || now.month() != event.month()) {
        return 0;
    }
    return static_cast<std::uint8_t>(state.leapIndicator);
}

SntpVerdict CheckSntpRequest(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != kSntpPacketBytes) {
        return SntpVerdict::WrongLength;
    }
    // Byte 0 holds leap indicator (2 bits), version (3 bits) and mode (3 bits).
    const std::uint8_t version = (datagram[0] >> 3) & 7U;
    const std::uint8_t mode = datagram[0] & 7U;
    if (version < 1 || version > 4) {
        return SntpVerdict::WrongVersion;
    }
    if (mode != kModeClient && mode != kModeSymmetricActive) {
        return SntpVerdict::WrongMode;
    }
    return SntpVerdict::Reply;
}

std::optional<std::array<std::uint8_t, kSntpPacketBytes>> BuildSntpReply(
    std::span<const std::uint8_t> datagram, UtcTime now, const TimeServerClockState& state) {
    if (CheckSntpRequest(datagram) != SntpVerdict::Reply) {
        return std::nullopt;
    }
    const std::uint8_t requestVersion = (datagram[0] >> 3) & 7U;
    const std::uint8_t requestMode = datagram[0] & 7U;
    const std::uint8_t leap = ReplyLeapIndicator(state, now);
    // A version 3 request is answered as version 3; versions 1, 2 and 4 get 4.
    const std::uint8_t version = requestVersion == 3 ? 3 : 4;
    const std::uint8_t mode = requestMode == kModeClient ? kModeServer : kModeSymmetricPassive;

    std::array<std::uint8_t, kSntpPacketBytes> reply{};
    reply[0] = static_cast<std::uint8_t>((leap << 6) | (version << 3) | mode);
    // Stratum 16 marks an unsynchronised server for clients; otherwise the server claims stratum
    // 1.
    reply[1] = leap == kLeapUnsynchronised ? kStratumUnsynchronised : kStratumPrimary;
    reply[kOffsetPoll] = datagram[kOffsetPoll];
    reply[3] = static_cast<std::uint8_t>(kSntpPrecisionLog2);
    // Root delay and root dispersion (bytes 4..11) stay 0.
    reply[kOffsetRefId] = 'G';
    reply[kOffsetRefId + 1] = 'P';
    reply[kOffsetRefId + 2] = 'S';
    reply[kOffsetRefId + 3] = ' ';
    const NtpTimestamp t = ToNtpTimestamp(now);
    PutTimestamp(reply, kOffsetReference, t);
    // The request's transmit time becomes the reply's originate time, which clients match against
    // the request they sent.
    for (std::size_t i = 0; i < 8; ++i) {
        reply[kOffsetOriginate + i] = datagram[kOffsetTransmit + i];
    }
    // Reference, receive and transmit all carry the same instant now.
    PutTimestamp(reply, kOffsetReceive, t);
    PutTimestamp(reply, kOffsetTransmit, t);
    return reply;
}

std::optional<std::array<std::uint8_t, kTimeProtocolReplyBytes>> BuildTimeProtocolReply(
    std::uint16_t sourcePort, UtcTime now) {
    // Requests from privileged source ports get no reply.
    if (sourcePort < kFirstUnprivilegedPort) {
        return std::nullopt;
    }
    std::array<std::uint8_t, kTimeProtocolReplyBytes> reply{};
    // RFC 868 counts seconds from 1900 like NTP, so the NTP seconds field is the answer.
    PutU32(reply, 0, ToNtpTimestamp(now).seconds);
    return reply;
}

CRateLimiter::CRateLimiter(std::uint32_t perSecond, std::uint32_t burst) : perSecond_(perSecond) {
    // perSecond 0 leaves the limiter disabled and Allow always answers true.
    if (perSecond_ != 0) {
        tokenNs_ = 1000000000 / static_cast<std::int64_t>(perSecond_);
        if (tokenNs_ < 1) {
            tokenNs_ = 1;
        }
        // One token costs 10^9 / perSecond ns of credit and a bucket holds burst tokens, at least
        // 1; perSecond 4 and burst 3 give 250000000 ns per token and 750000000 ns capacity.
        capacityNs_ = tokenNs_ * static_cast<std::int64_t>(burst < 1 ? 1 : burst);
    }
}

bool CRateLimiter::Allow(std::uint64_t addressKey, std::chrono::nanoseconds now) {
    if (perSecond_ == 0) {
        return true;
    }
    // Fibonacci hashing of the key onto the slots.
    const std::uint64_t hash = addressKey * 0x9E3779B97F4A7C15ULL;
    // Shifting by 54 keeps the top 10 bits of the product for the slot index.
    Slot& slot = slots_[static_cast<std::size_t>(hash >> 54) % kSlots];
    // A new key, or another key colliding on the slot, takes the slot over with a full bucket.
    if (!slot.used || slot.key != addressKey) {
        slot.used = true;
        slot.key = addressKey;
        slot.creditNs = capacityNs_;
        slot.last = now;
    } else {
        const std::int64_t elapsedNs = (now - slot.last).count();
        // Time standing still or going back adds no credit and leaves last unchanged.
        if (elapsedNs > 0) {
            // Checking elapsed against capacity first keeps creditNs + elapsedNs from overflowing
            // after a long gap.
            slot.creditNs = elapsedNs >= capacityNs_
                                ? capacityNs_
                                : std::min(capacityNs_, slot.creditNs + elapsedNs);
            slot.last = now;
        }
    }
    // With perSecond 4 and burst 3, three requests at once pass and the fourth waits until 250 ms
    // of credit has built up.
    if (slot.creditNs < tokenNs_) {
        return false;
    }
    slot.creditNs -= tokenNs_;
    return true;
}

}  // namespace horalux
