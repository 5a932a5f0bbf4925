/*
 * Checks the reply builders and CRateLimiter against fixed inputs: UTC-to-NTP conversion, the
 * first byte and stratum of SNTP replies across a table of requests, every field of one version 3
 * reply, the RFC 868 port rule and payload, and token counts along a scripted timeline. Request()
 * sets only the first byte, the poll and a recognisable transmit timestamp, so the reply's other
 * bytes come from the server. Each row's failure message names its case.
 */
#include "services/ntp_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace horalux {
namespace {

using namespace std::chrono_literals;

// 2016-12-31 12:00:00.25 UTC: the day whose last minute held a leap second.
constexpr std::int64_t kLeapDay2016 = 17166;
// 17166 * 86400 = 1483142400 is 2016-12-31 00:00 UTC, and noon adds 43200 s. Nov 30 noon is 31
// days earlier, outside the event month; Jan 1 2017 is one day later, after the event.
constexpr UtcTime kDec31Noon{1483185600, 250000000};
constexpr UtcTime kNov30Noon{1480507200, 0};
constexpr UtcTime kJan1st2017{1483228800, 0};

// firstByte packs the leap indicator (top 2 bits), the version (next 3) and the mode (low 3): 0x1B
// is LI 0, version 3, mode 3. Requests shorter than 48 bytes keep a zero poll and transmit
// timestamp, and an empty one has no first byte.
std::vector<std::uint8_t> Request(std::uint8_t firstByte, std::size_t length = kSntpPacketBytes) {
    std::vector<std::uint8_t> r(length, 0);
    if (!r.empty()) {
        r[0] = firstByte;
    }
    if (length >= kSntpPacketBytes) {
        r[2] = 6;  // poll
        for (std::size_t i = 0; i < 8; ++i) {
            // Eight distinct bytes, 0xA0..0xA7, so a swapped or shifted copy into the originate
            // timestamp fails the byte-wise check.
            r[40 + i] = static_cast<std::uint8_t>(0xA0 + i);  // transmit timestamp
        }
    }
    return r;
}

TimeServerClockState Synced(std::int32_t leap = 0, std::optional<std::int64_t> day = {}) {
    return TimeServerClockState{true, leap, day};
}

// Reads four reply bytes as a big-endian 32-bit value, the byte order of every NTP field.
std::uint32_t U32(const std::array<std::uint8_t, kSntpPacketBytes>& p, std::size_t at) {
    return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
           (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
}

TEST(NtpTimestamp, SecondsSince1900AndRoundedFraction) {
    struct Case {
        UtcTime utc;
        std::uint32_t seconds;
        std::uint32_t fraction;
    };
    // 0x83AA7E80 is 2208988800, kNtpEraOffsetSeconds, so Unix time 0 maps to it. 2085978496 +
    // 2208988800 = 2^32, which wraps to 0.
    const Case cases[] = {
        {{0, 0}, 0x83AA7E80U, 0},
        {{0, 500000000}, 0x83AA7E80U, 0x80000000U},
        {{0, 1}, 0x83AA7E80U, 4},                    // 4.29 units rounds down
        {{0, 999999999}, 0x83AA7E80U, 4294967292U},  // never carries into the seconds
        {{0, 250000000}, 0x83AA7E80U, 0x40000000U},
        {{0, 123456789}, 0x83AA7E80U, 530242871U},  // 0.123456789 * 2^32 = 530242871.2
        // 2036-02-07 06:28:16 UTC: NTP era 1 starts, the seconds wrap to 0.
        {{2085978496, 0}, 0, 0},
        {{2085978495, 0}, 0xFFFFFFFFU, 0},
    };
    for (const Case& c : cases) {
        const NtpTimestamp t = ToNtpTimestamp(c.utc);
        EXPECT_EQ(t.seconds, c.seconds) << "utc " << c.utc.seconds << "." << c.utc.nanoseconds;
        EXPECT_EQ(t.fraction, c.fraction) << "utc " << c.utc.seconds << "." << c.utc.nanoseconds;
    }
}

TEST(SntpReply, FirstByteStratumAndWhetherAnswered) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        TimeServerClockState state;
        UtcTime now;
        std::optional<std::uint8_t> firstByte;  // nullopt: no reply
        std::uint8_t stratum;
    };
    // Expected first bytes decode the same way: 0x5C is LI 1, version 3, mode 4; 0xDC is LI 3;
    // 0x24 is version 4, mode 4; 0x22 is version 4, mode 2. The stratum 0 in rows without a reply
    // is never checked.
    const Case cases[] = {
        {"v3 client", Request(0x1B), Synced(), kDec31Noon, 0x1C, 1},
        {"leap indicator unknown", Request(0x1B), Synced(-1), kDec31Noon, 0x1C, 1},
        {"insertion in the event month", Request(0x1B), Synced(1, kLeapDay2016), kDec31Noon, 0x5C,
         1},
        {"deletion in the event month", Request(0x1B), Synced(2, kLeapDay2016), kDec31Noon, 0x9C,
         1},
        {"insertion a month early", Request(0x1B), Synced(1, kLeapDay2016), kNov30Noon, 0x1C, 1},
        {"insertion after the event", Request(0x1B), Synced(1, kLeapDay2016), kJan1st2017, 0x1C, 1},
        {"insertion without its date", Request(0x1B), Synced(1), kDec31Noon, 0x1C, 1},
        {"insertion on a day that is not a month end", Request(0x1B), Synced(1, kLeapDay2016 - 1),
         kDec31Noon, 0x1C, 1},
        {"v4 client", Request(0x23), Synced(), kDec31Noon, 0x24, 1},
        {"v1 client answers v4", Request(0x0B), Synced(), kDec31Noon, 0x24, 1},
        {"v2 client answers v4", Request(0x13), Synced(), kDec31Noon, 0x24, 1},
        {"v4 symmetric active gets symmetric passive", Request(0x21), Synced(), kDec31Noon, 0x22,
         1},
        {"v3 symmetric active", Request(0x19), Synced(), kDec31Noon, 0x1A, 1},
        {"unsynchronised: leap 3, stratum 16", Request(0x1B), TimeServerClockState{}, kDec31Noon,
         0xDC, 16},
        {"unsynchronised hides a leap warning", Request(0x23),
         TimeServerClockState{false, 1, kLeapDay2016}, kDec31Noon, 0xE4, 16},
        {"a client's leap bits are ignored", Request(0xDB), Synced(), kDec31Noon, 0x1C, 1},
        {"47 bytes", Request(0x1B, 47), Synced(), kDec31Noon, std::nullopt, 0},
        {"empty", Request(0x1B, 0), Synced(), kDec31Noon, std::nullopt, 0},
        {"49 bytes", Request(0x1B, 49), Synced(), kDec31Noon, std::nullopt, 0},
        {"68 bytes (with a MAC)", Request(0x23, 68), Synced(), kDec31Noon, std::nullopt, 0},
        {"mode 0", Request(0x18), Synced(), kDec31Noon, std::nullopt, 0},
        {"mode 2 (a symmetric passive reply)", Request(0x1A), Synced(), kDec31Noon, std::nullopt,
         0},
        {"mode 4 (a server reply)", Request(0x24), Synced(), kDec31Noon, std::nullopt, 0},
        {"mode 5 (broadcast)", Request(0x25), Synced(), kDec31Noon, std::nullopt, 0},
        {"mode 6 (control)", Request(0x26), Synced(), kDec31Noon, std::nullopt, 0},
        {"mode 7 (private)", Request(0x27), Synced(), kDec31Noon, std::nullopt, 0},
        {"version 0", Request(0x03), Synced(), kDec31Noon, std::nullopt, 0},
        {"version 5", Request(0x2B), Synced(), kDec31Noon, std::nullopt, 0},
        {"version 7", Request(0x3B), Synced(), kDec31Noon, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto reply = BuildSntpReply(c.request, c.now, c.state);
        // ASSERT stops at the first row whose reply presence differs, so *c.firstByte is never
        // read on nullopt.
        ASSERT_EQ(reply.has_value(), c.firstByte.has_value()) << c.what;
        if (reply) {
            EXPECT_EQ((*reply)[0], *c.firstByte) << c.what;
            EXPECT_EQ((*reply)[1], c.stratum) << c.what;
        }
    }
}

TEST(SntpReply, FieldsOfAVersion3ClientReply) {
    const std::vector<std::uint8_t> request = Request(0x1B);
    const auto reply = BuildSntpReply(request, kDec31Noon, Synced());
    ASSERT_TRUE(reply);
    const auto& r = *reply;
    EXPECT_EQ(r[2], 6) << "poll copied from the request";
    // 0xF6 is -10 as a two's-complement byte.
    EXPECT_EQ(r[3], 0xF6) << "precision -10";
    EXPECT_EQ(U32(r, 4), 0U) << "root delay";
    EXPECT_EQ(U32(r, 8), 0U) << "root dispersion";
    EXPECT_EQ(std::string(r.begin() + 12, r.begin() + 16), "GPS ");
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r[24 + i], request[40 + i]) << "originate = request transmit, byte " << i;
    }
    // 1483185600 + 2208988800 = 3692174400, which is below 2^32. The .25 s fraction gives
    // 0x40000000 in the reference (16), receive (32) and transmit (40) timestamps.
    const std::uint32_t seconds = 1483185600U + 2208988800U;
    for (const std::size_t at : {16U, 32U, 40U}) {
        EXPECT_EQ(U32(r, at), seconds) << "seconds of the timestamp at " << at;
        EXPECT_EQ(U32(r, at + 4), 0x40000000U) << "fraction of the timestamp at " << at;
    }
}

TEST(TimeProtocolReply, AnyDatagramFromAnUnprivilegedPort) {
    struct Case {
        std::uint16_t sourcePort;
        bool answered;
    };
    // Ports 7, 19, 37 and 123 are well-known services below 1024 and are refused like 0 and 1023;
    // 1024 is the first port answered.
    const Case cases[] = {{1024, true}, {40000, true}, {65535, true}, {1023, false}, {0, false},
                          {7, false},   {19, false},   {37, false},   {123, false}};
    for (const Case& c : cases) {
        const auto reply = BuildTimeProtocolReply(c.sourcePort, UtcTime{});
        EXPECT_EQ(reply.has_value(), c.answered) << "source port " << c.sourcePort;
    }
    // Rounding 999999999 ns would carry into the next second. The reply still holds the epoch's
    // 0x83AA7E80, so the fraction is dropped, not rounded.
    const auto epoch = BuildTimeProtocolReply(50000, UtcTime{0, 999999999});
    ASSERT_TRUE(epoch);
    EXPECT_EQ(*epoch, (std::array<std::uint8_t, 4>{0x83, 0xAA, 0x7E, 0x80}))
        << "1970-01-01 00:00:00 UTC, fraction dropped";
}

TEST(RateLimiter, BurstThenSustainedRatePerSource) {
    // One token is 1e9 / 2 = 500 ms of credit, and the bucket holds 4 tokens, or 2 s.
    CRateLimiter limiter(2, 4);  // 2 per second after a burst of 4
    const std::uint64_t a = 1;
    const std::uint64_t b = 2;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(limiter.Allow(a, 0s)) << "burst request " << i;
    }
    EXPECT_FALSE(limiter.Allow(a, 0s)) << "fifth request at once";
    EXPECT_TRUE(limiter.Allow(b, 0s)) << "another sender has its own bucket";
    // At 400 ms the refill is 0.8 of a 500 ms token. At 500 ms a whole token has built up since
    // the burst emptied the bucket at 0 s.
    EXPECT_FALSE(limiter.Allow(a, 400ms)) << "less than one token refilled";
    EXPECT_TRUE(limiter.Allow(a, 500ms)) << "one token after half a second";
    EXPECT_FALSE(limiter.Allow(a, 500ms));
    int afterIdle = 0;
    for (int i = 0; i < 10; ++i) {
        // 100 s would earn 200 tokens, but the credit is capped at the burst of 4, so only 4 of
        // the 10 calls pass.
        afterIdle += limiter.Allow(a, 100s) ? 1 : 0;
    }
    EXPECT_EQ(afterIdle, 4) << "a long pause refills the burst, no more";
}

TEST(RateLimiter, ZeroRateIsNoLimit) {
    // A rate of 0 switches limiting off, so every call at the same instant passes, even with a
    // burst of 1.
    CRateLimiter limiter(0, 1);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(limiter.Allow(7, 0s));
    }
}

}  // namespace
}  // namespace horalux
