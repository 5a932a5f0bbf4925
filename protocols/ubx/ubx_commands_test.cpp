/*
 * Checks command frames byte for byte, checksum completion for UBX and other texts, the size and
 * order of the set-up lists, and that every catalogue row's hexadecimal prefix agrees with its
 * declared length and default parameters. Bytes builds frames from int values, FromHex from
 * catalogue text; expected checksums are checked again with UbxFrameCheck.
 */
#include "protocols/ubx/ubx_commands.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/ubx/ubx_checksum.h"

namespace horalux {
namespace {

// Each int is cast to char, so values such as 0xB5 keep their byte.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) {
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

// The bytes of a hexadecimal byte text ("B5620A04").
std::string FromHex(std::string_view hex) {
    std::string bytes;
    // Pairs are read while two digits remain, so a trailing odd digit is ignored; each pair is
    // parsed base 16.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

TEST(UbxCommandChecksum, AppendsTheFletcherSums) {
    EXPECT_EQ(CompleteUbxCommand(Bytes({0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00})),
              Bytes({0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}));
    // Trace over 06 01 03 00 0D 04 00: CK_A runs 06, 07, 0A, 0A, 17, 1B, 1B and CK_B runs 06, 0D,
    // 17, 21, 38, 53, 6E, giving 1B 6E.
    EXPECT_EQ(CompleteUbxCommand(UbxMessageRateCommand(0x0D, 0x04, 0)),
              Bytes({0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x0D, 0x04, 0x00, 0x1B, 0x6E}));
    // The port frame is checked through its sums instead of listing all 28 bytes.
    EXPECT_TRUE(UbxFrameCheck(CompleteUbxCommand(UbxPortSetupCommand(9600))));
}

TEST(UbxCommandChecksum, LeavesOtherTextsAlone) {
    // Three bytes are not more than three, so even a text starting with the sync pair stays as it
    // is.
    EXPECT_EQ(CompleteUbxCommand(Bytes({0xB5, 0x62, 0x0A})), Bytes({0xB5, 0x62, 0x0A}));
    EXPECT_EQ(CompleteUbxCommand("$PGRMO,,2"), "$PGRMO,,2");
    EXPECT_EQ(CompleteUbxCommand(""), "");
}

TEST(UbxCommands, BuildsFramesWithTheirLength) {
    EXPECT_EQ(UbxMonVerPoll(), Bytes({0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00}));
    // Payload offsets 8 to 11 carry 115200 = 0x0001C200 as 00 C2 01 00.
    EXPECT_EQ(
        UbxPortSetupCommand(115200),
        Bytes({0xB5, 0x62, 0x06, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC0, 0x08, 0x00,
               0x00, 0x00, 0xC2, 0x01, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(UbxAntennaCommand(),
              Bytes({0xB5, 0x62, 0x06, 0x13, 0x04, 0x00, 0x17, 0x00, 0x00, 0x00}));
    EXPECT_EQ(UbxSaveConfigCommand(), Bytes({0xB5, 0x62, 0x06, 0x09, 0x0C, 0x00, 0, 0, 0, 0, 0x0B,
                                             0x04, 0, 0, 0, 0, 0, 0}));
}

TEST(UbxCommands, SetUpTurnsEveryOutputOffThenThoseOfTheMode) {
    const std::vector<std::string> off = UbxOutputOffCommands();
    // Every off frame is a 9-byte CFG-MSG whose last byte, the rate, is zero.
    ASSERT_EQ(off.size(), 26U);
    EXPECT_EQ(off.front(), UbxMessageRateCommand(0xF1, 0x00, 0));
    for (const std::string& command : off) {
        EXPECT_EQ(command.size(), 9U);
        EXPECT_EQ(command[8], '\0') << "rate 0";
    }

    const std::vector<std::string> ubx = UbxOutputOnCommands(InterfaceMode::UbloxUbx);
    // At least eight frames are required before indexes 6 and 7 are read.
    ASSERT_GE(ubx.size(), 8U);
    EXPECT_EQ(ubx[0], UbxMessageRateCommand(0x01, 0x21, 1));
    EXPECT_EQ(ubx[6], UbxMessageRateCommand(0x01, 0x04, 37));
    EXPECT_EQ(ubx[7], UbxMessageRateCommand(0x01, 0x20, 48));
    EXPECT_EQ(UbxOutputOnCommands(InterfaceMode::UbloxNmea),
              (std::vector<std::string>{
                  UbxMessageRateCommand(0xF0, 0x00, 1), UbxMessageRateCommand(0xF0, 0x02, 1),
                  UbxMessageRateCommand(0xF0, 0x03, 1), UbxMessageRateCommand(0xF0, 0x04, 1),
                  UbxMessageRateCommand(0xF0, 0x08, 1)}));
    EXPECT_TRUE(UbxOutputOnCommands(InterfaceMode::GenericNmea).empty());
    EXPECT_EQ(UbxReceiverStatusText(InterfaceMode::UbloxUbx),
              "u-blox with DGPS, WAAS, EGNOS, MSAS");
    EXPECT_EQ(UbxReceiverStatusText(InterfaceMode::UbloxNmea), "u-blox NMEA Mode");
}

// Both catalogues are checked together against the size limits and the length rule.
TEST(UbxCatalogues, RowsAreWellFormedCommands) {
    std::vector<OncoreCommandEntry> rows(kUbloxUbxCommands.begin(), kUbloxUbxCommands.end());
    rows.insert(rows.end(), kUbloxNmeaCommands.begin(), kUbloxNmeaCommands.end());
    for (const OncoreCommandEntry& row : rows) {
        EXPECT_LE(row.key.size(), kCommandKeyMaxChars) << row.key;
        EXPECT_LE(row.prefix.size(), kCommandPrefixMaxChars) << row.key;
        EXPECT_LE(row.description.size(), kCommandDescriptionMaxChars) << row.key;
        EXPECT_LE(row.defaultParameters.size(), kCommandDefaultsMaxChars) << row.key;
        const std::string prefix = FromHex(row.prefix);
        ASSERT_GE(prefix.size(), 6U) << row.key;
        EXPECT_EQ(prefix.substr(0, 2), "\xB5\x62") << row.key;
        // The length field covers what follows the header: the rest of the
        // prefix and the parameters.
        const std::size_t declared =
            static_cast<unsigned char>(prefix[4]) + 256U * static_cast<unsigned char>(prefix[5]);
        EXPECT_EQ(declared, prefix.size() - 6 + static_cast<std::size_t>(row.length)) << row.key;
        EXPECT_EQ(FromHex(row.defaultParameters).size(), static_cast<std::size_t>(row.length))
            << row.key;
    }
    EXPECT_EQ(kUbloxUbxCommands[0].key, "AID-HUI");
    EXPECT_EQ(kUbloxUbxCommands[2].defaultParameters, "01000000D0080000802500000100010000000000");
    EXPECT_EQ(kUbloxNmeaCommands[10].key, "$GPTXT");
    // The MON-VER row, completed, must match the frame built by UbxMonVerPoll plus its sums.
    EXPECT_EQ(CompleteUbxCommand(FromHex(kUbloxUbxCommands[8].prefix)),
              Bytes({0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}));
}

}  // namespace
}  // namespace horalux
