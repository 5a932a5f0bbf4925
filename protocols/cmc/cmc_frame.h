// Building and reading CMC Allstar/Superstar frames: SOH (0x01), identity,
// the identity's bitwise complement, payload length N, N payload bytes and
// the 16-bit checksum (cmc_checksum.h), low byte first. Multi-byte payload
// values are little-endian; doubles and floats are IEEE 754.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace horalux {

inline constexpr std::uint8_t kCmcSoh = 0x01;
// SOH, identity, complement and length.
inline constexpr std::size_t kCmcHeaderBytes = 4;
// The header and the two checksum bytes.
inline constexpr std::size_t kCmcOverheadBytes = 6;
inline constexpr std::size_t kCmcMaxPayloadBytes = 255;

// The byte that follows the identity in every frame.
[[nodiscard]] constexpr std::uint8_t CmcIdentityComplement(std::uint8_t identity) {
    return static_cast<std::uint8_t>(~identity);
}

// A command as the send path takes it: SOH, identity, complement, length
// and payload, without the checksum (the send path appends it). Empty when
// the payload is longer than kCmcMaxPayloadBytes.
[[nodiscard]] std::string BuildCmcCommand(std::uint8_t identity, std::string_view payload = {});

// A whole frame as a receiver sends it: BuildCmcCommand and the checksum.
// Empty when the payload is too long.
[[nodiscard]] std::string BuildCmcFrame(std::uint8_t identity, std::string_view payload = {});

struct CmcFrame {
    std::uint8_t identity = 0;
    std::string_view payload;  // points into the parsed message
};

// Reads a whole frame (SOH through the checksum's high byte): SOH first, the
// complement right, the length byte equal to the payload's size and the
// checksum right. Empty for anything else.
[[nodiscard]] std::optional<CmcFrame> ParseCmcFrame(std::string_view message);

}  // namespace horalux
