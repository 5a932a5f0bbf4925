/*
 * Checks the two command catalogues for row counts, sample rows at fixed positions, field lengths
 * within the declared maximums, unique keys, the shape of binary commands, lookup by exact key and
 * the Synergy model filter. The shared checks loop over `kCatalogues`, which pairs each catalogue
 * with a name for failure traces. The lookup and filter tests read the binary catalogue through
 * `FindOncoreCommand`, so they depend on the keys being unique.
 */
#include "protocols/oncore/oncore_commands.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace horalux {
namespace {

// A name printed in failure traces, paired with a read-only view of one catalogue's rows.
struct Catalogue {
    const char* name;
    std::span<const OncoreCommandEntry> rows;
};

// Both catalogues in one list, so the length and uniqueness checks run once per catalogue with the
// same code.
const Catalogue kCatalogues[] = {
    {"binary", kOncoreBinaryCommands},
    {"NMEA", kOncoreNmeaCommands},
};

// Compares all five fields of one row. The trace carries the expected key, so a failure names the
// row even when the row's own key is the wrong one.
void ExpectRow(const OncoreCommandEntry& row, std::string_view key, std::string_view prefix,
               std::string_view description, std::int32_t length, std::string_view defaults) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(row.key, key);
    EXPECT_EQ(row.prefix, prefix);
    EXPECT_EQ(row.description, description);
    EXPECT_EQ(row.length, length);
    EXPECT_EQ(row.defaultParameters, defaults);
}

TEST(OncoreCommands, CataloguesHaveTheirRowCounts) {
    EXPECT_EQ(kOncoreBinaryCommands.size(), 103U);
    EXPECT_EQ(kOncoreNmeaCommands.size(), 9U);
}

// Rows are checked at fixed indices, so inserting, removing or moving a row before index 92 breaks
// these checks. This is intended, because the command box lists the rows in this order.
TEST(OncoreCommands, BinaryRowsStandInTheirOrder) {
    ExpectRow(kOncoreBinaryCommands.front(), "@@Aa", "@@Aa", "Time of Day [VP. UT, GT]", 10,
              "FFFFFF");
    ExpectRow(kOncoreBinaryCommands[26], "@@AA", "@@AA", "Ephemeris Hold Option [VP]", 8, "FF");
    ExpectRow(kOncoreBinaryCommands[43], "@@Bf", "@@Bf",
              "Input Ephemeris Data (@@Cc response) [VP, GT>1.6]", 80, "");
    ExpectRow(kOncoreBinaryCommands[50], "@@Bn", "@@Bn",
              "6-Channel Time RAIM Setup and Status Message [VP]", 22,
              "010100050100000000000000000000");
    ExpectRow(kOncoreBinaryCommands[88], "@@SP", "@@SP", "2nd PPS Frequency [SSR-M8T]", 11,
              "FFFFFFFF");
    ExpectRow(kOncoreBinaryCommands[92], "@@Tj", "@@Tj", "R/W Oscillator Data From/To FLASH [M12]",
              27, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    ExpectRow(kOncoreBinaryCommands.back(), "@@Ws", "@@Ws",
              "Change Serial Number (Synergy proprietary)", 19, "202020202020202020202020");
}

TEST(OncoreCommands, NmeaRowsStandInTheirOrder) {
    ExpectRow(kOncoreNmeaCommands.front(), "$GPGGA", "$PMOTG,GGA,",
              "GPS Fix Data - rate secs, 0000 = poll once [VP, GT>2.0, SSR]", 19, "0000");
    ExpectRow(kOncoreNmeaCommands[7], "FOR", "$PMOTG,FOR,",
              "Return to Motorola binary mode [VP, GT>2.0, SSR]", 16, "0");
    ExpectRow(kOncoreNmeaCommands.back(), "@@Wb", "@@Wb",
              "Change baud rate without leaving NMEA [SSR V4.21+]", 9, "0134");
}

// The key set is rebuilt for each catalogue, so uniqueness is only required within one catalogue
// and not across both. An empty key or an over-long field fails here before any row could be
// copied into fixed-size storage.
TEST(OncoreCommands, EveryTextFitsItsFieldAndEveryKeyIsUnique) {
    for (const Catalogue& catalogue : kCatalogues) {
        std::set<std::string_view> keys;
        for (const OncoreCommandEntry& row : catalogue.rows) {
            SCOPED_TRACE(std::string(catalogue.name) + " " + std::string(row.key));
            EXPECT_FALSE(row.key.empty());
            EXPECT_LE(row.key.size(), kCommandKeyMaxChars);
            EXPECT_LE(row.prefix.size(), kCommandPrefixMaxChars);
            EXPECT_LE(row.description.size(), kCommandDescriptionMaxChars);
            EXPECT_LE(row.defaultParameters.size(), kCommandDefaultsMaxChars);
            EXPECT_TRUE(keys.insert(row.key).second) << "key listed twice";
        }
    }
}

// The ASSERT on a key size of 4 ends the row's checks before `key[2]` and `key[3]` are read. The
// cast to `unsigned char` keeps `std::isalpha` defined for bytes above 0x7F. An odd count of
// default digits would leave half a byte.
TEST(OncoreCommands, BinaryRowsAreWellFormedCommands) {
    for (const OncoreCommandEntry& row : kOncoreBinaryCommands) {
        SCOPED_TRACE(std::string(row.key));
        EXPECT_EQ(row.prefix, row.key);
        ASSERT_EQ(row.key.size(), 4U);
        EXPECT_EQ(row.key.substr(0, 2), "@@");
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(row.key[2])) &&
                    std::isalpha(static_cast<unsigned char>(row.key[3])));
        // Defaults are whole bytes in upper-case hexadecimal.
        EXPECT_EQ(row.defaultParameters.size() % 2, 0U);
        // Only upper-case hexadecimal passes this check: "ff" would be rejected even though it is
        // valid hexadecimal.
        for (const char c : row.defaultParameters) {
            EXPECT_NE(std::string_view("0123456789ABCDEF").find(c), std::string_view::npos)
                << "non-hexadecimal default digit " << c;
        }
        EXPECT_GE(row.length, 7);
    }
}

// "@@Sp" and "@@SP" both exist and resolve to different rows, which shows the lookup is case
// sensitive. A trailing blank, a lower-case identity, an empty key, a key taken from the other
// catalogue and an empty catalogue each give nullptr.
TEST(OncoreCommands, LookupIsByExactKey) {
    const OncoreCommandEntry* sp = FindOncoreCommand(kOncoreBinaryCommands, "@@Sp");
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->description, "M8F/T: Report Current Number of Leap Seconds");
    const OncoreCommandEntry* upperSp = FindOncoreCommand(kOncoreBinaryCommands, "@@SP");
    ASSERT_NE(upperSp, nullptr);
    EXPECT_EQ(upperSp->description, "2nd PPS Frequency [SSR-M8T]");

    const OncoreCommandEntry* zda = FindOncoreCommand(kOncoreNmeaCommands, "$GPZDA");
    ASSERT_NE(zda, nullptr);
    EXPECT_EQ(zda->prefix, "$PMOTG,ZDA,");

    EXPECT_EQ(FindOncoreCommand(kOncoreBinaryCommands, "@@Cf "), nullptr);
    EXPECT_EQ(FindOncoreCommand(kOncoreBinaryCommands, "@@cf"), nullptr);
    EXPECT_EQ(FindOncoreCommand(kOncoreBinaryCommands, ""), nullptr);
    EXPECT_EQ(FindOncoreCommand(kOncoreBinaryCommands, "$GPZDA"), nullptr);
    EXPECT_EQ(FindOncoreCommand({}, "@@Cf"), nullptr);
}

// Model 3 stands for a receiver that is not a Synergy SSR. Every row hidden from it must start
// with "@@S", and exactly eight rows must be hidden. Every row must be offered to each of models
// 22 to 25.
TEST(OncoreCommands, SynergyRowsAreOfferedOnlyToSynergyReceivers) {
    int synergyRows = 0;
    for (const OncoreCommandEntry& row : kOncoreBinaryCommands) {
        if (!IsOncoreCommandOffered(row, 3)) {
            ++synergyRows;
            EXPECT_EQ(row.key.substr(0, 3), "@@S");
        }
        for (const std::int32_t ssr : {22, 23, 24, 25}) {
            EXPECT_TRUE(IsOncoreCommandOffered(row, ssr)) << row.key << " model " << ssr;
        }
    }
    EXPECT_EQ(synergyRows, 8);
    const OncoreCommandEntry* cf = FindOncoreCommand(kOncoreBinaryCommands, "@@Cf");
    ASSERT_NE(cf, nullptr);
    EXPECT_TRUE(IsOncoreCommandOffered(*cf, 0));
    const OncoreCommandEntry* sa = FindOncoreCommand(kOncoreBinaryCommands, "@@Sa");
    ASSERT_NE(sa, nullptr);
    // Models 21 and 26 sit just outside the SSR range 22 to 25, so they check both ends of the
    // range.
    for (const std::int32_t other : {0, 5, 21, 26}) {
        EXPECT_FALSE(IsOncoreCommandOffered(*sa, other)) << "model " << other;
    }
}

}  // namespace
}  // namespace horalux
