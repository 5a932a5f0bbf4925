// Building UBX messages for the decoder tests and fuzz targets: a payload
// writer for little-endian fields and the whole frame with its checksum, as
// a receiver sends it. Test support only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocols/ubx/ubx_checksum.h"
#include "protocols/ubx/ubx_commands.h"

namespace horalux {

// Appends little-endian fields; Put* write at an offset (growing the
// payload with zeros as needed), so a test can fill only what it needs.
class CUbxPayload {
  public:
    explicit CUbxPayload(std::size_t size = 0) : bytes(size, '\0') {}

    CUbxPayload& PutU1(std::size_t offset, std::uint32_t value) { return Put(offset, value, 1); }
    CUbxPayload& PutU2(std::size_t offset, std::uint32_t value) { return Put(offset, value, 2); }
    CUbxPayload& PutU4(std::size_t offset, std::uint32_t value) { return Put(offset, value, 4); }
    CUbxPayload& PutI1(std::size_t offset, std::int32_t value) {
        return Put(offset, static_cast<std::uint32_t>(value), 1);
    }
    CUbxPayload& PutI2(std::size_t offset, std::int32_t value) {
        return Put(offset, static_cast<std::uint32_t>(value), 2);
    }
    CUbxPayload& PutI4(std::size_t offset, std::int32_t value) {
        return Put(offset, static_cast<std::uint32_t>(value), 4);
    }
    // The text's bytes at offset, without a terminator.
    CUbxPayload& PutText(std::size_t offset, std::string_view text) {
        Grow(offset + text.size());
        bytes.replace(offset, text.size(), text);
        return *this;
    }

    [[nodiscard]] const std::string& Bytes() const { return bytes; }

  private:
    void Grow(std::size_t size) {
        if (bytes.size() < size) {
            bytes.resize(size, '\0');
        }
    }
    CUbxPayload& Put(std::size_t offset, std::uint32_t value, std::size_t count) {
        Grow(offset + count);
        for (std::size_t i = 0; i < count; ++i) {
            bytes[offset + i] = static_cast<char>((value >> (8U * i)) & 0xFFU);
        }
        return *this;
    }

    std::string bytes;
};

// The whole frame, 0xB5 through CK_B.
inline std::string UbxMessage(std::uint8_t messageClass, std::uint8_t messageId,
                              std::string_view payload) {
    return AppendUbxChecksum(UbxCommand(messageClass, messageId, payload));
}

inline std::string UbxMessage(std::uint8_t messageClass, std::uint8_t messageId,
                              const CUbxPayload& payload) {
    return UbxMessage(messageClass, messageId, payload.Bytes());
}

}  // namespace horalux
