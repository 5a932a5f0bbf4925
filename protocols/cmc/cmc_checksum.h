// CMC Allstar/Superstar binary frame: SOH (0x01), identity, identity
// complement, payload length, payload, and a 16-bit checksum sent low byte
// first: the sum of every byte from SOH through the payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace horalux {

// 16-bit sum of every byte of bytes (from SOH through the payload).
[[nodiscard]] std::uint16_t CmcChecksum(std::string_view bytes);

// A whole message from SOH through the checksum's high byte: at least 6
// bytes and the last two (low byte first) equal the sum of the others.
[[nodiscard]] bool CmcFrameCheck(std::string_view message);

// message (SOH through payload) followed by its checksum, low byte first.
[[nodiscard]] std::string AppendCmcChecksum(std::string_view message);

}  // namespace horalux
