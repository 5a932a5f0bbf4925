/*
 * Tests the 8-bit Fletcher sums against known UBX polls, their wrap at 8 bits, and the frame
 * check's length and order rules. Bytes turns unsigned byte values into a std::string so expected
 * frames can be written byte by byte.
 */
#include "protocols/ubx/ubx_checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace horalux {
namespace {

std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(UbxChecksumTest, KnownPollsGetTheirFletcherSums) {
    // MON-VER poll.
    EXPECT_EQ(AppendUbxChecksum(Bytes({0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00})),
              Bytes({0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}));
    // NAV-TIMEUTC poll.
    EXPECT_EQ(AppendUbxChecksum(Bytes({0xB5, 0x62, 0x01, 0x21, 0x00, 0x00})),
              Bytes({0xB5, 0x62, 0x01, 0x21, 0x00, 0x00, 0x22, 0x67}));
    // CFG-MSG with a three-byte payload.
    const auto [ckA, ckB] = UbxChecksum(Bytes({0x06, 0x01, 0x03, 0x00, 0x01, 0x21, 0x01}));
    // Trace over 06 01 03 00 01 21 01: CK_A runs 06, 07, 0A, 0A, 0B, 2C, 2D and CK_B adds each
    // CK_A, ending at 85.
    EXPECT_EQ(ckA, 0x2D);
    EXPECT_EQ(ckB, 0x85);
}

TEST(UbxChecksumTest, SumsWrapAtEightBits) {
    const auto [ckA, ckB] = UbxChecksum(Bytes({0xFF, 0xFF, 0x02}));
    EXPECT_EQ(ckA, 0x00);  // 0xFF + 0xFF + 0x02 = 0x200
    EXPECT_EQ(ckB, 0xFD);  // 0xFF + 0xFE + 0x00 = 0x1FD
}

TEST(UbxChecksumTest, FrameCheckNeedsMatchingSumsAndEightBytes) {
    const std::string good = Bytes({0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34});
    // Both sums are checked in order, so exchanging CK_A and CK_B fails, and a changed identity
    // byte changes both sums.
    EXPECT_TRUE(UbxFrameCheck(good));
    EXPECT_FALSE(UbxFrameCheck(Bytes({0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x34, 0x0E})))
        << "CK_A and CK_B exchanged";
    EXPECT_FALSE(UbxFrameCheck(Bytes({0xB5, 0x62, 0x0A, 0x05, 0x00, 0x00, 0x0E, 0x34})))
        << "identity changed";
    // Seven bytes are fewer than the 8-byte minimum, so the check fails before any sum is
    // computed.
    EXPECT_FALSE(UbxFrameCheck(good.substr(0, 7)));
    // The sync bytes are not part of the sum.
    EXPECT_TRUE(UbxFrameCheck(Bytes({0x00, 0x00, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34})));
}

}  // namespace
}  // namespace horalux
