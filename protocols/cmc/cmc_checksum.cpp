/*
 * Computes and checks the 16-bit additive checksum of CMC binary frames, and appends it to
 * outgoing messages low byte first.
 */
#include "protocols/cmc/cmc_checksum.h"

#include <cstddef>

namespace horalux {
namespace {

// SOH, identity, complement, length and the two checksum bytes.
constexpr std::size_t kMinFrameBytes = 6;

}  // namespace

std::uint16_t CmcChecksum(std::string_view bytes) {
    std::uint16_t sum = 0;
    for (const char c : bytes) {
        // Each byte is added as 0..255 even where char is signed, and the cast wraps the sum
        // modulo 65536.
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint8_t>(c));
    }
    return sum;
}

bool CmcFrameCheck(std::string_view message) {
    // Fewer than six bytes cannot hold both the header and the checksum.
    if (message.size() < kMinFrameBytes) {
        return false;
    }
    const std::size_t n = message.size();
    const std::uint16_t sent = static_cast<std::uint16_t>(
        static_cast<std::uint8_t>(message[n - 2]) |
        (static_cast<std::uint16_t>(static_cast<std::uint8_t>(message[n - 1])) << 8U));
    // sent is rebuilt low byte first from the last two bytes and compared with the sum of all the
    // bytes before them.
    return CmcChecksum(message.substr(0, n - 2)) == sent;
}

std::string AppendCmcChecksum(std::string_view message) {
    const std::uint16_t sum = CmcChecksum(message);
    std::string out;
    out.reserve(message.size() + 2);
    out.append(message);
    out.push_back(static_cast<char>(sum & 0xFFU));  // low byte first
    out.push_back(static_cast<char>(sum >> 8U));
    return out;
}

}  // namespace horalux
