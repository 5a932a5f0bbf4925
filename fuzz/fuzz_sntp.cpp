// SNTP and RFC 868 requests as the time server receives them. Layout of an
// input: byte 0 flags (bit 0 synchronised, bits 1-2 leap indicator + 1),
// bytes 1-8 UTC seconds, 9-12 nanoseconds, 13-16 leap day, 17-18 the
// sender's port (all big-endian), then the datagram. Checks that a reply is
// sent exactly to the requests that may have one, and that every reply
// field follows from the request and the clock state.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_target.h"
#include "services/ntp_packet.h"

namespace {

std::uint64_t BigEndian(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    constexpr std::size_t kHeader = 19;
    if (size < kHeader) {
        return 0;
    }
    TimeServerClockState state;
    state.synchronised = (data[0] & 1U) != 0;
    state.leapIndicator = static_cast<std::int32_t>((data[0] >> 1) & 3U) - 1;
    UtcTime now;
    now.seconds = static_cast<std::int64_t>(BigEndian(data + 1, 8));
    now.nanoseconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(BigEndian(data + 9, 4)));
    state.leapDayUtc =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(BigEndian(data + 13, 4)));
    const auto sourcePort = static_cast<std::uint16_t>(BigEndian(data + 17, 2));
    const std::span<const std::uint8_t> datagram(data + kHeader, size - kHeader);

    const auto reply = BuildSntpReply(datagram, now, state);
    const bool mayReply = CheckSntpRequest(datagram) == SntpVerdict::Reply;
    FuzzCheck(reply.has_value() == mayReply, "a reply exactly to well-formed client requests");
    FuzzCheck(!reply || datagram.size() == kSntpPacketBytes, "only 48-byte requests answered");
    if (reply) {
        const std::uint8_t requestVersion = (datagram[0] >> 3) & 7U;
        const std::uint8_t requestMode = datagram[0] & 7U;
        const auto& r = *reply;
        const std::uint8_t leap = r[0] >> 6;
        FuzzCheck(requestMode == 1 || requestMode == 3, "never answers another server's reply");
        FuzzCheck(((r[0] >> 3) & 7U) == (requestVersion == 3 ? 3U : 4U), "reply version");
        FuzzCheck((r[0] & 7U) == (requestMode == 3 ? 4U : 2U), "reply mode");
        FuzzCheck(leap == ReplyLeapIndicator(state, now), "reply leap indicator");
        FuzzCheck(state.synchronised ? (leap != 3 && r[1] == 1) : (leap == 3 && r[1] == 16),
                  "unsynchronised replies carry leap 3 and stratum 16");
        FuzzCheck(r[2] == datagram[2], "poll copied");
        for (std::size_t i = 0; i < 8; ++i) {
            FuzzCheck(r[24 + i] == datagram[40 + i], "originate = request transmit");
            FuzzCheck(r[16 + i] == r[40 + i] && r[32 + i] == r[40 + i],
                      "one clock reading for all timestamps");
        }
        const NtpTimestamp t = ToNtpTimestamp(now);
        FuzzCheck(
            BigEndian(r.data() + 40, 4) == t.seconds && BigEndian(r.data() + 44, 4) == t.fraction,
            "transmit timestamp is the clock reading");
    }

    const auto timeReply = BuildTimeProtocolReply(sourcePort, now);
    FuzzCheck(timeReply.has_value() == (sourcePort >= 1024), "RFC 868 ignores privileged ports");
    if (timeReply) {
        FuzzCheck(BigEndian(timeReply->data(), 4) == ToNtpTimestamp(now).seconds,
                  "RFC 868 reply is the seconds since 1900");
    }
    return 0;
}
