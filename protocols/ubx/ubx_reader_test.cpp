/*
 * Tests for SplitUbxFrame and CUbxReader, using messages built by UbxMessage. A frame splits into
 * class, identity and payload. A length field that disagrees with the bytes present is reported,
 * not refused. Texts under 8 bytes, or not starting with 0xB5, are refused. Every field or text
 * read that reaches outside the payload gives 0 or an empty string.
 */
#include "protocols/ubx/ubx_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocols/ubx/ubx_test_messages.h"

namespace horalux {
namespace {

TEST(UbxFrame, SplitsClassIdentityAndPayload) {
    const std::string message = UbxMessage(0x01, 0x02, std::string_view("\x01\x02\x03", 3));
    const std::optional<UbxFrame> frame = SplitUbxFrame(message);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->messageClass, 0x01);
    EXPECT_EQ(frame->messageId, 0x02);
    EXPECT_EQ(frame->declaredLength, 3U);
    EXPECT_EQ(frame->payload, std::string_view("\x01\x02\x03", 3));
    EXPECT_TRUE(frame->LengthMatches());
}

TEST(UbxFrame, NoticesALengthFieldThatDisagreesWithTheSize) {
    std::string message = UbxMessage(0x01, 0x02, std::string_view("\x01\x02\x03", 3));
    // Byte 4 is the low byte of the length field. Setting it to 5 while 3 payload bytes remain
    // gives declaredLength 5 against a payload size of 3.
    message[4] = 0x05;
    const std::optional<UbxFrame> frame = SplitUbxFrame(message);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->declaredLength, 5U);
    EXPECT_EQ(frame->payload.size(), 3U);
    EXPECT_FALSE(frame->LengthMatches());
}

TEST(UbxFrame, RejectsShortTextsAndOtherProtocols) {
    EXPECT_FALSE(SplitUbxFrame(""));
    // Seven bytes are refused even though they start with both sync bytes. The eight-byte text
    // below passes whatever its last two bytes hold, since the checksum is not checked.
    EXPECT_FALSE(SplitUbxFrame(std::string_view("\xB5\x62\x01\x02\x00\x00\x03", 7)));
    EXPECT_FALSE(SplitUbxFrame("$GPGGA,1,2,3,4"));
    EXPECT_TRUE(SplitUbxFrame(std::string_view("\xB5\x62\x01\x02\x00\x00\x03\x0A", 8)));
}

TEST(UbxReader, ReadsLittleEndianFieldsAndZeroOutside) {
    const CUbxReader reader(std::string_view("\x01\x02\x03\x04\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(reader.Size(), 8U);
    EXPECT_EQ(reader.U1(0), 0x01);
    EXPECT_EQ(reader.U2(0), 0x0201);
    EXPECT_EQ(reader.U4(0), 0x04030201U);
    // U4(1) takes bytes 1..4 (02 03 04 FF) low byte first, giving 0xFF040302.
    EXPECT_EQ(reader.U4(1), 0xFF040302U);
    EXPECT_EQ(reader.I1(4), -1);
    EXPECT_EQ(reader.I2(4), -1);
    EXPECT_EQ(reader.I4(4), -1);
    EXPECT_EQ(reader.U1(7), 0xFF);
    EXPECT_EQ(reader.U1(8), 0) << "past the end";
    EXPECT_EQ(reader.U2(7), 0) << "partly past the end";
    EXPECT_EQ(reader.U4(5), 0U);
    // An offset of size_t(-2) plus 4 would wrap to 2. Has compares the offset with the size before
    // subtracting, so the read is refused.
    EXPECT_EQ(reader.I4(static_cast<std::size_t>(-2)), 0) << "offsets that wrap around";
    EXPECT_TRUE(reader.Has(4, 4));
    EXPECT_FALSE(reader.Has(5, 4));
    // An empty field that starts exactly at the end counts as inside. One that starts at 9 lies
    // past the end.
    EXPECT_TRUE(reader.Has(8, 0));
    EXPECT_FALSE(reader.Has(9, 0));
}

TEST(UbxReader, TextStopsAtTheZeroTheFieldOrThePayload) {
    // The layout is 12 text bytes, zero bytes at 12 and 13, then ten letters at 14..23, so 24
    // bytes in all.
    const CUbxReader reader(std::string_view("7.03 (45969)\0\0ABCDEFGHIJ", 24));
    EXPECT_EQ(reader.Text(0, 30), "7.03 (45969)");
    EXPECT_EQ(reader.Text(14, 4), "ABCD") << "bounded by the field size";
    EXPECT_EQ(reader.Text(14, 30), "ABCDEFGHIJ") << "bounded by the payload";
    EXPECT_EQ(reader.Text(24, 30), "");
    EXPECT_EQ(reader.Text(100, 30), "");
}

}  // namespace
}  // namespace horalux
