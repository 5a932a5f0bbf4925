// Replies of the network time servers, built from a request and one reading
// of the PC clock: SNTP (RFC 2030 layout, RFC 5905 field meanings) and the
// Time Protocol (RFC 868). Pure functions with no I/O, callable from any
// thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/clock.h"

namespace horalux {

// The two services; a server runs one of them, never both.
enum class TimeServerProtocol { Sntp, Rfc868 };

inline constexpr std::size_t kSntpPacketBytes = 48;
inline constexpr std::size_t kTimeProtocolReplyBytes = 4;
// Seconds from 1900-01-01 (NTP and RFC 868 epoch) to 1970-01-01.
inline constexpr std::int64_t kNtpEraOffsetSeconds = 2208988800;
inline constexpr std::uint16_t kSntpStandardPort = 123;
inline constexpr std::uint16_t kTimeProtocolStandardPort = 37;
// Source ports below this belong to system services (echo, chargen, ...);
// the Time Protocol server never answers them, so that it cannot be made to
// loop with such a service.
inline constexpr std::uint16_t kFirstUnprivilegedPort = 1024;

// SNTP precision field: -10, 2^-10 s, about 1 ms (the PC clock's accuracy
// on GPS time, not its reading resolution).
inline constexpr std::int8_t kSntpPrecisionLog2 = -10;

// A 64-bit NTP timestamp: seconds since 1900 modulo 2^32 (era 0 until
// 2036-02-07, era 1 after) and the fraction of a second in units of 2^-32 s.
struct NtpTimestamp {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;
    friend bool operator==(const NtpTimestamp&, const NtpTimestamp&) = default;
};

// utc as an NTP timestamp. The fraction is the nanoseconds scaled to 2^32
// and rounded to the nearest unit; it never carries into the seconds
// (999999999 ns gives 4294967292).
[[nodiscard]] NtpTimestamp ToNtpTimestamp(UtcTime utc);

// What the server knows of the PC clock at the moment of a reply.
struct TimeServerClockState {
    // The PC clock is known to be on GPS time. When false the SNTP reply
    // carries leap indicator 3 (clock unsynchronised) and stratum 16, so that
    // clients do not follow it (RFC 5905).
    bool synchronised = false;
    // As the receiver state keeps it: -1 not known, 0 none, 1 a leap second
    // will be inserted, 2 one will be deleted.
    std::int32_t leapIndicator = -1;
    // The UTC day (days since 1970-01-01) whose last minute holds the
    // announced leap second; nullopt when not known. The warning is sent
    // only during the UTC month of that day, and only when the day is the
    // last of its month (leap seconds happen nowhere else); without a known
    // day no warning is sent.
    std::optional<std::int64_t> leapDayUtc;
};

// The RFC 5905 leap indicator (0..3) that a reply made at utc carries.
[[nodiscard]] std::uint8_t ReplyLeapIndicator(const TimeServerClockState& state, UtcTime utc);

// Why a datagram got no SNTP reply (for counters and tests).
enum class SntpVerdict {
    Reply,
    WrongLength,   // not exactly 48 bytes (authenticated requests included)
    WrongVersion,  // version 0, 5, 6 or 7
    WrongMode,     // anything but client (3) or symmetric active (1)
};

// The verdict for a datagram of these bytes (datagram.size() is its real
// length).
[[nodiscard]] SntpVerdict CheckSntpRequest(std::span<const std::uint8_t> datagram);

// The 48-byte reply to an SNTP request, or nullopt when it gets none (see
// SntpVerdict). now is one reading of the PC clock: reference, receive and
// transmit timestamps all carry it. Version 3 when the request's is 3, else
// 4; mode 4 (server) to a client, 2 (symmetric passive) to symmetric
// active; stratum 1, reference identifier "GPS " when synchronised; poll
// copied; originate timestamp = the request's transmit timestamp.
[[nodiscard]] std::optional<std::array<std::uint8_t, kSntpPacketBytes>> BuildSntpReply(
    std::span<const std::uint8_t> datagram, UtcTime now, const TimeServerClockState& state);

// The 4-byte RFC 868 reply (seconds since 1900 modulo 2^32, network byte
// order) to any datagram from sourcePort, or nullopt when sourcePort is
// privileged (below 1024, 0 included). The datagram's content is ignored.
[[nodiscard]] std::optional<std::array<std::uint8_t, kTimeProtocolReplyBytes>>
BuildTimeProtocolReply(std::uint16_t sourcePort, UtcTime now);

// A token bucket per source address: each sender may draw `burst` replies
// at once and `perSecond` replies per second after that. The table holds a
// fixed number of senders (hashed slots); a sender whose slot another one
// took starts again with a full bucket, so the table bounds memory, not
// fairness under address spoofing. Not thread-safe: one server thread owns
// it.
class CRateLimiter {
  public:
    static constexpr std::size_t kSlots = 1024;

    // perSecond 0 switches the limit off. burst is at least 1.
    CRateLimiter(std::uint32_t perSecond, std::uint32_t burst);

    // True when the sender identified by addressKey may get a reply at
    // monotonic time now; draws one token then.
    [[nodiscard]] bool Allow(std::uint64_t addressKey, std::chrono::nanoseconds now);

  private:
    struct Slot {
        std::uint64_t key = 0;
        bool used = false;
        // Tokens in units of 1/perSecond_ s of credit, i.e. nanoseconds of
        // refill time: one token = 1e9 / perSecond ns.
        std::int64_t creditNs = 0;
        std::chrono::nanoseconds last{0};
    };

    std::uint32_t perSecond_;
    std::int64_t tokenNs_ = 0;     // refill time of one token
    std::int64_t capacityNs_ = 0;  // burst tokens
    std::array<Slot, kSlots> slots_{};
};

}  // namespace horalux
