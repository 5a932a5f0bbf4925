/*
 * Checks the CMC catalogue's row order, key and prefix consistency, and parameter lengths. It also
 * checks exact-key lookup and the substitution of a configured access code into each row that
 * carries the default one.
 */
#include "protocols/cmc/cmc_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace horalux {
namespace {

TEST(CmcCommandsTest, RowsInOrderWithHexPrefixes) {
    // The expected keys in table order; the loop compares them by index.
    const char* const keys[] = {"2",  "6",  "20",  "21",  "22",  "23", "33", "43", "45",
                                "47", "48", "49",  "50",  "51",  "63", "64", "65", "69",
                                "77", "80", "81",  "82",  "83",  "84", "85", "86", "90",
                                "95", "99", "103", "105", "110", "113"};
    // Without this assertion, a size mismatch would index past the end of keys.
    ASSERT_EQ(std::size(keys), kCmcCommands.size());
    for (std::size_t i = 0; i < kCmcCommands.size(); ++i) {
        const OncoreCommandEntry& row = kCmcCommands[i];
        EXPECT_EQ(row.key, keys[i]);
        // The prefix is the identity in hexadecimal digits.
        std::array<char, 8> hex{};
        // "%X" yields upper-case hexadecimal with no leading zeros: key "103" gives "67", and key
        // "2" gives "2".
        std::snprintf(hex.data(), hex.size(), "%X", static_cast<unsigned>(std::stoi(keys[i])));
        EXPECT_EQ(row.prefix, hex.data()) << row.key;
        EXPECT_LE(row.key.size(), kCommandKeyMaxChars);
        EXPECT_LE(row.prefix.size(), kCommandPrefixMaxChars);
        // Hexadecimal rows: one digit pair per payload byte, or none.
        if (row.key != "2" && !row.defaultParameters.empty()) {
            EXPECT_EQ(row.defaultParameters.size(), static_cast<std::size_t>(row.length) * 2)
                << row.key;
        }
    }
}

TEST(CmcCommandsTest, LookupByExactKey) {
    struct Case {
        const char* key;
        const char* description;  // null: no row
    };
    // The failing keys are a leading zero, the hexadecimal prefix instead of the key, a trailing
    // space, an empty key, and a key no row has.
    const Case cases[] = {
        {"2", "Reset Receiver"},
        {"45", "Software Identification Request"},
        {"103", "Set Date/Time & GPS Time Alignment Mode"},
        {"113", "Request Timing Status"},
        {"02", nullptr},
        {"2D", nullptr},
        {"45 ", nullptr},
        {"", nullptr},
        {"1", nullptr},
    };
    for (const Case& c : cases) {
        const OncoreCommandEntry* row = FindCmcCommand(c.key);
        if (c.description == nullptr) {
            EXPECT_EQ(row, nullptr) << c.key;
        } else {
            ASSERT_NE(row, nullptr) << c.key;
            EXPECT_EQ(row->description, c.description);
        }
    }
}

TEST(CmcCommandsTest, AccessCodeInDefaults) {
    struct Case {
        const char* key;
        const char* code;
        const char* expected;
    };
    // Codes of 5 or 9 characters, or one with a newline, fail IsValidCmcAccessCode, so the default
    // code stays.
    const Case cases[] = {
        {"2", "KXVT-517", "KXVT-517"},
        {"2", "ABCD-123", "ABCD-123"},
        {"63", "KXVT-517", "4B5856542D353137"},
        {"63", "ABCD-123", "414243442D313233"},
        {"64", "ABCD-123", "414243442D3132330000"},
        {"84", "ABCD-123", "414243442D313233"},
        {"86", "ABCD-123", "414243442D313233"},
        {"99", "ABCD-123", "414243442D313233"},
        {"103", "ABCD-123", "414243442D31323300000000000000"},
        // Rows without the code, and codes the receiver cannot take.
        {"81", "ABCD-123", "000000000000000000000000"},
        {"63", "SHORT", "4B5856542D353137"},
        {"63", "ABCD-1234", "4B5856542D353137"},
        {"2", "ABCD\n123", "KXVT-517"},
    };
    for (const Case& c : cases) {
        const OncoreCommandEntry* row = FindCmcCommand(c.key);
        // The assertion stops the test before a null row is dereferenced.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(CmcDefaultParameters(*row, c.code), c.expected) << c.key << " " << c.code;
    }
    EXPECT_TRUE(IsValidCmcAccessCode(kCmcDefaultAccessCode));
    EXPECT_FALSE(IsValidCmcAccessCode(""));
    // The explicit length keeps the embedded NUL byte; construction from a bare char pointer would
    // stop at it.
    EXPECT_EQ(CmcHexDigits(std::string("\x00\xff\x1a", 3)), "00FF1A");
}

}  // namespace
}  // namespace horalux
