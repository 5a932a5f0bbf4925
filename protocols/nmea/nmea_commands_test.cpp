/*
 * Checks command completion and the received-line check against each other. The
 * CompleteNmeaCommand cases cover a fresh command, a replaced old suffix and texts left unchanged.
 * The NmeaLineCheck cases show that it reports pass or fail and strips the "*hh" suffix in place
 * either way. One test builds every constant command and requires that its completed form passes
 * the check and strips back to the original.
 */
#include "protocols/nmea/nmea_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "protocols/nmea/nmea_checksum.h"

namespace horalux {
namespace {

TEST(NmeaCommandChecksum, CompletesCommandsAndReplacesAnOldSuffix) {
    struct Case {
        std::string_view text;
        std::string_view sent;
    };
    // The first two cases give the same result, so a wrong old suffix is dropped and recomputed
    // rather than kept; "$PGRM" has 5 characters, below the 7 required, and "@@Cj" lacks the "$".
    const Case cases[] = {
        {"$PGRMO,,2", "$PGRMO,,2*75"},
        {"$PGRMO,,2*00", "$PGRMO,,2*75"},
        {"$PMOTG,FOR,0", "$PMOTG,FOR,0*2A"},
        // Not a command the checksum applies to: unchanged.
        {"$PGRM", "$PGRM"},
        {"@@Cj", "@@Cj"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompleteNmeaCommand(c.text), c.sent) << c.text;
    }
}

TEST(NmeaCommandChecksum, ReceivedLinesPassOnlyWithTheirExactUpperCaseChecksum) {
    struct Case {
        std::string_view line;
        bool good;
        std::string_view delivered;
    };
    // The third case differs from the first only in its checksum: it fails, yet the suffix is
    // still stripped from the delivered line.
    const Case cases[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", true,
         "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"},
        {"$GPRMC,113258,A,3238.9148,N,10822.4466,W,005.3,247.1,181022,009.3,E*6B", true,
         "$GPRMC,113258,A,3238.9148,N,10822.4466,W,005.3,247.1,181022,009.3,E"},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", false,
         "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"},
        {"$PGRMO,,2*75", true, "$PGRMO,,2"},
        {"$GPTXT,01,01,02,ANTSTATUS=OK*3B", true, "$GPTXT,01,01,02,ANTSTATUS=OK"},
        // No checksum at all: accepted from "$GP" and "$P" talkers only.
        {"$GPZDA,120000.00,01,01,2020,00,00", true, "$GPZDA,120000.00,01,01,2020,00,00"},
        {"$XXZDA,120000.00,01,01,2020,00,00", false, "$XXZDA,120000.00,01,01,2020,00,00"},
    };
    for (const Case& c : cases) {
        // The line is copied because NmeaLineCheck edits it in place.
        std::string line(c.line);
        EXPECT_EQ(NmeaLineCheck(line), c.good) << c.line;
        EXPECT_EQ(line, c.delivered) << c.line;
    }
}

// 2A is the right value; only its case differs, and the check does not accept lower-case digits.
TEST(NmeaCommandChecksum, LowerCaseHexFailsEvenWithTheRightValue) {
    std::string upper = CompleteNmeaCommand("$PMOTG,FOR,0");
    ASSERT_EQ(upper, "$PMOTG,FOR,0*2A");
    std::string lower = "$PMOTG,FOR,0*2a";
    EXPECT_TRUE(NmeaLineCheck(upper));
    EXPECT_FALSE(NmeaLineCheck(lower));
}

TEST(NmeaSentCommands, EveryCommandCompletesToALineTheReceiverAccepts) {
    std::vector<std::string_view> all(kMotorolaNmeaOutputOn.begin(), kMotorolaNmeaOutputOn.end());
    all.insert(all.end(), kMotorolaNmeaOutputOff.begin(), kMotorolaNmeaOutputOff.end());
    all.insert(all.end(), kGarminOutputOn.begin(), kGarminOutputOn.end());
    all.push_back(kMotorolaNmeaToBinary);
    all.push_back(kGarminOutputAllOff);
    all.push_back(kGarminProbe);
    for (const std::string_view command : all) {
        std::string line = CompleteNmeaCommand(command);
        // Exactly three characters more means no old suffix was present and only "*hh" was added.
        ASSERT_EQ(line.size(), command.size() + 3) << command;
        EXPECT_TRUE(NmeaLineCheck(line)) << command;
        // Holds because NmeaLineCheck has just removed the suffix from line.
        EXPECT_EQ(line, command);
    }
}

}  // namespace
}  // namespace horalux
