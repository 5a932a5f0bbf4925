/*
 * Checks the CMC frame builders against hand-written bytes, and the parser against one good frame
 * and damaged copies of it. Every damaged copy except the bad-checksum one gets a fresh checksum,
 * so the parser must reject it for its header alone.
 */
#include "protocols/cmc/cmc_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "protocols/cmc/cmc_checksum.h"

namespace horalux {
namespace {

std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(CmcFrameTest, BuildsCommandsAndFrames) {
    // The identification probe.
    EXPECT_EQ(BuildCmcCommand(0x2D), Bytes({0x01, 0x2D, 0xD2, 0x00}));
    // With an empty payload the frame is the four header bytes followed by the two checksum bytes,
    // low byte first.
    EXPECT_EQ(BuildCmcFrame(0x2D), Bytes({0x01, 0x2D, 0xD2, 0x00, 0x00, 0x01}));
    EXPECT_EQ(BuildCmcCommand(0x17, Bytes({0x00})), Bytes({0x01, 0x17, 0xE8, 0x01, 0x00}));
    // 255 payload bytes plus the four header bytes make 259; one byte more and both builders give
    // up.
    EXPECT_EQ(BuildCmcCommand(0x14, std::string(255, 'x')).size(), 259U);
    EXPECT_TRUE(BuildCmcCommand(0x14, std::string(256, 'x')).empty());
    EXPECT_TRUE(BuildCmcFrame(0x14, std::string(256, 'x')).empty());
}

TEST(CmcFrameTest, ParsesOnlyWholeConsistentFrames) {
    const std::string good = BuildCmcFrame(0x71, "abc");
    const std::optional<CmcFrame> frame = ParseCmcFrame(good);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->identity, 0x71);
    EXPECT_EQ(frame->payload, "abc");

    struct Case {
        const char* what;
        std::string message;
    };
    std::string badComplement = good;
    badComplement[2] = '\x8F';
    // The old two checksum bytes are dropped and a new checksum is appended, so only the wrong
    // complement can make the parser refuse this copy.
    badComplement = AppendCmcChecksum(badComplement.substr(0, badComplement.size() - 2));
    std::string badLength = good;
    badLength[3] = 2;
    badLength = AppendCmcChecksum(badLength.substr(0, badLength.size() - 2));
    std::string noSoh = good;
    noSoh[0] = 2;
    noSoh = AppendCmcChecksum(noSoh.substr(0, noSoh.size() - 2));
    std::string badSum = good;
    // Byte 5 is the payload's 'b'. It becomes 'x' while the old checksum is kept, so only the
    // checksum check can catch it.
    badSum[5] = 'x';
    // Five bytes is less than the six-byte overhead, so "too short" is refused before any header
    // byte is read.
    const Case cases[] = {
        {"wrong complement", badComplement},
        {"length byte does not match", badLength},
        {"no SOH", noSoh},
        {"checksum wrong", badSum},
        {"cut off", good.substr(0, good.size() - 1)},
        {"too short", good.substr(0, 5)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseCmcFrame(c.message).has_value()) << c.what;
    }
}

}  // namespace
}  // namespace horalux
