/*
 * Tests checksum generation on known sentences and runs NmeaLineCheck over a table of lines,
 * comparing both its verdict and the line it leaves behind. Each LineCase covers one rule of the
 * check. Its name becomes the test's name, so a failing case reports which rule broke.
 */
#include "protocols/nmea/nmea_checksum.h"

#include <gtest/gtest.h>

#include <string>

namespace horalux {
namespace {

TEST(NmeaChecksumTest, AppendsUpperCaseHexOfTheBodyAfterTheDollar) {
    EXPECT_EQ(AppendNmeaChecksum("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
              "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
    EXPECT_EQ(
        AppendNmeaChecksum("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A");
    // A single-digit sum keeps its leading zero.
    EXPECT_EQ(AppendNmeaChecksum("$AB"), "$AB*03");
    // The text passed here has no "$", because NmeaChecksum sums every byte it is given.
    EXPECT_EQ(NmeaChecksum("GPZDA,073330.00,21,01,2026,00,00"), 0x66);
}

// One line for the check: its input, the expected verdict and the expected text after the call,
// which shows whether "*hh" was removed.
struct LineCase {
    const char* name;
    std::string line;
    bool passes;
    std::string after;  // the line as the check leaves it
};

class NmeaLineCheckTest : public testing::TestWithParam<LineCase> {};

TEST_P(NmeaLineCheckTest, AcceptsOrRejectsAndStripsTheSuffix) {
    const LineCase& c = GetParam();
    // The check edits its argument, so it runs on a copy and that copy is compared with after.
    std::string line = c.line;
    EXPECT_EQ(NmeaLineCheck(line), c.passes) << c.line;
    EXPECT_EQ(line, c.after);
}

// GGA and RMC bodies whose checksums, 47 and 6A, the first test establishes; the cases reuse them
// to build good and bad lines.
const char kGga[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
const char kRmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

// With a star, good, wrong and lower-case digits all end with the suffix stripped. Without a star,
// only "$GP" or "$P" lines with a comma pass. "$*00" and "*00" pass because an empty body sums to
// 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, NmeaLineCheckTest,
    testing::Values(LineCase{"GoodChecksum", std::string(kGga) + "*47", true, kGga},
                    LineCase{"WrongChecksumStillStripped", std::string(kGga) + "*48", false, kGga},
                    LineCase{"UpperCaseLetters", std::string(kRmc) + "*6A", true, kRmc},
                    LineCase{"LowerCaseLettersFail", std::string(kRmc) + "*6a", false, kRmc},
                    LineCase{"ProprietaryWithoutStar", "$PGRMT,GPS 15x,P,P,R,R,P,C,23", true,
                             "$PGRMT,GPS 15x,P,P,R,R,P,C,23"},
                    LineCase{"GpTalkerWithoutStar", "$GPZDA,073330.00,21,01,2026,00,00", true,
                             "$GPZDA,073330.00,21,01,2026,00,00"},
                    LineCase{"OtherTalkerWithoutStar", "$GNGGA,073330.00,,,,,0", false,
                             "$GNGGA,073330.00,,,,,0"},
                    LineCase{"NoCommaWithoutStar", "$PGRMT", false, "$PGRMT"},
                    LineCase{"StarNotBeforeLastTwo", "$GPGGA,1*4", false, "$GPGGA,1*4"},
                    LineCase{"TooShort", "$P", false, "$P"},
                    LineCase{"EmptyBody", "$*00", true, "$"},
                    LineCase{"StarFirst", "*00", true, ""}),
    [](const testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace horalux
