// u-blox UBX frame: 0xB5 0x62, class, identity, 16-bit little-endian payload
// length, payload, and the two 8-bit Fletcher sums CK_A, CK_B computed over
// class, identity, length and payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace horalux {

// CK_A, CK_B over bytes (class through the end of the payload).
[[nodiscard]] std::pair<std::uint8_t, std::uint8_t> UbxChecksum(std::string_view bytes);

// A whole message from 0xB5 through CK_B: at least 8 bytes and the last two
// equal the Fletcher sums over the bytes from class to the end of the payload.
[[nodiscard]] bool UbxFrameCheck(std::string_view message);

// message (0xB5 0x62, class, identity, length, payload) followed by CK_A, CK_B.
[[nodiscard]] std::string AppendUbxChecksum(std::string_view message);

}  // namespace horalux
