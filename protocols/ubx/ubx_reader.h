// Bounds-checked reading of a UBX message: the frame's class, identity and
// payload, and little-endian fields of the payload at byte offsets. No read
// ever looks outside the message.
//
// Value types over a borrowed text; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace horalux {

// The parts of one UBX message (0xB5 0x62, class, identity, 16-bit
// little-endian payload length, payload, CK_A, CK_B).
struct UbxFrame {
    std::uint8_t messageClass = 0;
    std::uint8_t messageId = 0;
    // Payload length as the length field gives it.
    std::size_t declaredLength = 0;
    // The payload bytes actually present between the length field and the
    // two checksum bytes.
    std::string_view payload;
    // The length field matches the message's size.
    [[nodiscard]] bool LengthMatches() const { return declaredLength == payload.size(); }
};

// The frame parts of message; empty when it has fewer than 8 bytes or does
// not start with 0xB5. The sync byte 0x62 and the checksum are not checked
// (the framer did that).
[[nodiscard]] std::optional<UbxFrame> SplitUbxFrame(std::string_view message);

// Little-endian fields of a payload. A field that does not lie wholly
// inside the payload reads as 0; Has tells beforehand.
class CUbxReader {
  public:
    explicit CUbxReader(std::string_view payload) : bytes(payload) {}

    [[nodiscard]] std::size_t Size() const { return bytes.size(); }
    // True when count bytes from offset lie inside the payload.
    [[nodiscard]] bool Has(std::size_t offset, std::size_t count) const {
        return offset <= bytes.size() && count <= bytes.size() - offset;
    }

    [[nodiscard]] std::uint8_t U1(std::size_t offset) const;
    [[nodiscard]] std::uint16_t U2(std::size_t offset) const;
    [[nodiscard]] std::uint32_t U4(std::size_t offset) const;
    [[nodiscard]] std::int8_t I1(std::size_t offset) const;
    [[nodiscard]] std::int16_t I2(std::size_t offset) const;
    [[nodiscard]] std::int32_t I4(std::size_t offset) const;

    // A zero-terminated text field of fieldSize bytes at offset: the bytes
    // up to the first zero byte, the end of the field or the end of the
    // payload, whichever comes first.
    [[nodiscard]] std::string Text(std::size_t offset, std::size_t fieldSize) const;

  private:
    // count (1..4) bytes from offset as an unsigned little-endian number; 0
    // when they do not all lie inside the payload.
    [[nodiscard]] std::uint32_t Unsigned(std::size_t offset, std::size_t count) const;

    std::string_view bytes;
};

}  // namespace horalux
