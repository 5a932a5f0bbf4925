#include "protocols/ubx/ubx_checksum.h"

#include <cstddef>

namespace horalux {
namespace {

// Sync characters 0xB5 0x62 and the two checksum bytes.
constexpr std::size_t kSyncBytes = 2;
constexpr std::size_t kMinFrameBytes = 8;

}  // namespace

std::pair<std::uint8_t, std::uint8_t> UbxChecksum(std::string_view bytes) {
    // 8-bit Fletcher algorithm (RFC 1145), as the u-blox protocol defines it.
    std::uint8_t ckA = 0;
    std::uint8_t ckB = 0;
    for (const char c : bytes) {
        ckA = static_cast<std::uint8_t>(ckA + static_cast<std::uint8_t>(c));
        ckB = static_cast<std::uint8_t>(ckB + ckA);
    }
    return {ckA, ckB};
}

bool UbxFrameCheck(std::string_view message) {
    if (message.size() < kMinFrameBytes) {
        return false;
    }
    const std::size_t n = message.size();
    const auto [ckA, ckB] = UbxChecksum(message.substr(kSyncBytes, n - kSyncBytes - 2));
    return static_cast<std::uint8_t>(message[n - 2]) == ckA &&
           static_cast<std::uint8_t>(message[n - 1]) == ckB;
}

std::string AppendUbxChecksum(std::string_view message) {
    // Everything after the two sync characters counts; a text shorter than
    // the sync pair has nothing to sum.
    const std::string_view summed =
        message.size() > kSyncBytes ? message.substr(kSyncBytes) : std::string_view();
    const auto [ckA, ckB] = UbxChecksum(summed);
    std::string out;
    out.reserve(message.size() + 2);
    out.append(message);
    out.push_back(static_cast<char>(ckA));
    out.push_back(static_cast<char>(ckB));
    return out;
}

}  // namespace horalux
