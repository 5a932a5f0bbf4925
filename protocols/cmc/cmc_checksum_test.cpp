#include "protocols/cmc/cmc_checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace horalux {
namespace {

std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(CmcChecksumTest, SixteenBitSumLowByteFirst) {
    // 0x01 + 0x2D + 0xD2 + 0x00 = 0x0100.
    EXPECT_EQ(CmcChecksum(Bytes({0x01, 0x2D, 0xD2, 0x00})), 0x0100);
    EXPECT_EQ(AppendCmcChecksum(Bytes({0x01, 0x2D, 0xD2, 0x00})),
              Bytes({0x01, 0x2D, 0xD2, 0x00, 0x00, 0x01}));
    // The sum is kept to 16 bits: 258 bytes of 0xFF add up to 0x100FE.
    EXPECT_EQ(CmcChecksum(std::string(258, '\xFF')), 0x00FE);
}

TEST(CmcChecksumTest, FrameCheckReadsTheSumLowByteFirst) {
    // Identity 0x20 with a one-byte payload: sum 0x01 + 0x20 + 0xDF + 0x01 + 0xFE = 0x01FF.
    const std::string good = Bytes({0x01, 0x20, 0xDF, 0x01, 0xFE, 0xFF, 0x01});
    EXPECT_TRUE(CmcFrameCheck(good));
    EXPECT_FALSE(CmcFrameCheck(Bytes({0x01, 0x20, 0xDF, 0x01, 0xFE, 0x01, 0xFF})))
        << "high and low byte exchanged";
    EXPECT_FALSE(CmcFrameCheck(Bytes({0x01, 0x20, 0xDF, 0x01, 0xFD, 0xFF, 0x01})))
        << "payload byte changed";
    EXPECT_FALSE(CmcFrameCheck(good.substr(0, 5)));
    // Equal checksum bytes read the same either way round.
    EXPECT_TRUE(CmcFrameCheck(Bytes({0x01, 0x2D, 0xD2, 0x01, 0x00, 0x01, 0x01})));
}

}  // namespace
}  // namespace horalux
