/*
 * SplitUbxFrame tests the minimum size and the first sync byte, then takes the class, identity,
 * little-endian declared length and the bytes between header and checksum; it leaves comparing
 * length and checksum to its caller. CUbxReader reads little-endian fields at payload offsets,
 * returning 0 when a field runs past the end. Its signed readers reinterpret the unsigned bits,
 * and Text reads fixed-size fields that end at the first zero byte.
 */
#include "protocols/ubx/ubx_reader.h"

#include <bit>

namespace horalux {
namespace {

// Sync bytes, class, identity and the two length bytes before the payload;
// CK_A and CK_B after it.
constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kChecksumBytes = 2;

std::uint8_t ByteAt(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

}  // namespace

std::optional<UbxFrame> SplitUbxFrame(std::string_view message) {
    // At least 8 bytes are needed, so a header with no payload and no checksum yields nothing.
    if (message.size() < kHeaderBytes + kChecksumBytes || ByteAt(message, 0) != 0xB5) {
        return std::nullopt;
    }
    UbxFrame frame;
    frame.messageClass = ByteAt(message, 2);
    frame.messageId = ByteAt(message, 3);
    // Low byte first, so bytes 0x1C 0x00 give a length of 28.
    frame.declaredLength =
        static_cast<std::size_t>(ByteAt(message, 4)) | (std::size_t{ByteAt(message, 5)} << 8U);
    // The payload is everything between header and checksum, even when it disagrees with
    // declaredLength.
    frame.payload = message.substr(kHeaderBytes, message.size() - kHeaderBytes - kChecksumBytes);
    return frame;
}

std::uint32_t CUbxReader::Unsigned(std::size_t offset, std::size_t count) const {
    if (!Has(offset, count)) {
        return 0;
    }
    std::uint32_t value = 0;
    // Walks from the highest byte down, so bytes 0x34 0x12 give 0x1234.
    for (std::size_t i = count; i > 0; --i) {
        value = (value << 8U) | ByteAt(bytes, offset + i - 1);
    }
    return value;
}

std::uint8_t CUbxReader::U1(std::size_t offset) const {
    return static_cast<std::uint8_t>(Unsigned(offset, 1));
}

std::uint16_t CUbxReader::U2(std::size_t offset) const {
    return static_cast<std::uint16_t>(Unsigned(offset, 2));
}

std::uint32_t CUbxReader::U4(std::size_t offset) const {
    return Unsigned(offset, 4);
}

std::int8_t CUbxReader::I1(std::size_t offset) const {
    // Keeps the bits, so 0xFF reads as -1.
    return std::bit_cast<std::int8_t>(U1(offset));
}

std::int16_t CUbxReader::I2(std::size_t offset) const {
    return std::bit_cast<std::int16_t>(U2(offset));
}

std::int32_t CUbxReader::I4(std::size_t offset) const {
    return std::bit_cast<std::int32_t>(U4(offset));
}

std::string CUbxReader::Text(std::size_t offset, std::size_t fieldSize) const {
    if (offset >= bytes.size()) {
        return {};
    }
    // substr clamps at the end, so a field cut short by the payload yields only the bytes that
    // exist.
    std::string_view field = bytes.substr(offset, fieldSize);
    const std::size_t zero = field.find('\0');
    if (zero != std::string_view::npos) {
        field = field.substr(0, zero);
    }
    return std::string(field);
}

}  // namespace horalux
