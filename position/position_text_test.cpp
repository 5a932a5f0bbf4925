/*
 * Tests every FormatPositionText format, the decimal fallback for angles that cannot be split, the
 * rounding in SplitAngle, MaidenheadLocator on known places and edges, and which DOPs
 * DopSummaryText lists.
 */
#include "position/position_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace horalux {
namespace {

// Shared positions: one with mixed signs and several-digit degrees, one with both angles between 0
// and -1 degree.
const GeoPosition kColorado{39.0926354, -104.6493196, 2270.68, 2292.38};
const GeoPosition kHalfDegreeSouthWest{-0.5, -0.5, -12.25, 0.0};

// Expected texts worked out by hand: 0.0926354° = 5.558124' = 5' 33.48744";
// 0.6493196° = 38.959176' = 38' 57.55056".
TEST(PositionTextTest, EachFormatPrintsThePositionAsTheDisplayAndLogsShowIt) {
    struct Case {
        GeoPosition position;
        int format;
        std::string expected;
    };
    // Format 7 matches format 2, since any format other than 0, 1, 3 and 4 prints degrees, minutes
    // and seconds. For -0.5 the sign text "-" precedes "00" for latitude but "   0" for the wider
    // longitude field, giving "-   0°".
    const Case cases[] = {
        {kColorado, 0, "39.0926354°\t-104.6493196°\t 2270.68m\t 2292.38m"},
        {kColorado, 1, "39°  5.55812'\t-104° 38.95918'\t 2270.68m\t 2292.38m"},
        {kColorado, 2, "39°   5' 33.4874\"\t-104° 38' 57.5506\"\t 2270.68m\t 2292.38m"},
        {kColorado, 7, "39°   5' 33.4874\"\t-104° 38' 57.5506\"\t 2270.68m\t 2292.38m"},
        {kColorado, 3, "3905.5581,N,10438.9592,W"},
        {kColorado, 4, "39.0926354,-104.6493196,2270.68,2292.38"},
        {kHalfDegreeSouthWest, 0, "-0.5000000°\t -0.5000000°\t  -12.25m\t    0.00m"},
        {kHalfDegreeSouthWest, 1, "-00° 30.00000'\t-   0° 30.00000'\t  -12.25m\t    0.00m"},
        {kHalfDegreeSouthWest, 2,
         "-00°  30'  0.0000\"\t-   0° 30'  0.0000\"\t  -12.25m\t    0.00m"},
        {kHalfDegreeSouthWest, 3, "0030.0000,S,00030.0000,W"},
        {kHalfDegreeSouthWest, 4, "-0.5000000, -0.5000000,-12.25,0.00"},
        // Just below a whole degree: the minutes round up into the degrees
        // instead of showing 60.
        {{0.999999999, 179.9999999999, 0.0, 0.0},
         1,
         "01°  0.00000'\t 180°  0.00000'\t    0.00m\t    0.00m"},
        {{-12.99999999999, 5.0, 0.0, 0.0},
         2,
         "-13°   0'  0.0000\"\t   5° 00'  0.0000\"\t    0.00m\t    0.00m"},
        {{59.99999999, 0.0, 0.0, 0.0}, 3, "6000.0000,N,00000.0000,E"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatPositionText(c.position, c.format), c.expected) << "format " << c.format;
    }
}

TEST(PositionTextTest, AnglesThatCannotBeSplitPrintInDecimalDegrees) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN cannot be split, so format 2 falls back to decimal degrees; 2e6 exceeds kMaxSplitDegrees
    // and does the same for format 3.
    EXPECT_EQ(FormatPositionText({nan, 0.0, 0.0, 0.0}, 2),
              "       nan°\t  0.0000000°\t    0.00m\t    0.00m");
    EXPECT_EQ(FormatPositionText({2e6, 0.0, 0.0, 0.0}, 3).substr(0, 18), "2000000.0000000°\t");
}

TEST(PositionTextTest, AnAngleIsRoundedBeforeItIsSplit) {
    // 0.5 times 60 is 30 units: 0 whole degrees with the negative sign kept.
    const AngleParts half = SplitAngle(-0.5, 60);
    EXPECT_TRUE(half.negative);
    EXPECT_EQ(half.degrees, 0);
    EXPECT_EQ(half.remainder, 30);
    // 12.999999 times 3600 is 46799.9964, which rounds to 46800, that is 13 degrees and remainder
    // 0.
    const AngleParts carry = SplitAngle(12.999999, 3600);
    EXPECT_FALSE(carry.negative);
    EXPECT_EQ(carry.degrees, 13);
    EXPECT_EQ(carry.remainder, 0);
}

// Worked by hand from the micro-degree rule, e.g. Berlin 52.52N 13.405E:
// L = 193 405 000 -> 'J', '6', t = 8430 -> 'q', '8';
// A = 142 520 000 -> 'O', '2', u = 3120 -> 'm', '4'.
TEST(PositionTextTest, MaidenheadLocatorOfKnownPlaces) {
    struct Case {
        double lat;
        double lon;
        const char* expected;
    };
    // Longitude 180 gives (180+540) times 1e6 mod 360e6, which is 0, the same field letter as
    // -180. Latitude 0 gives 90e6 micro-degrees, and 90e6 divided by 1e7 is 9, the letter "J". NaN
    // fails every range comparison, so its locator is empty.
    const Case cases[] = {
        {39.0926354, -104.6493196, "DM79qc.22"},  // Colorado Springs
        {52.52, 13.405, "JO62qm.84"},             // Berlin
        {-33.8688, 151.2093, "QF56od.51"},        // Sydney
        {-90.0, -180.0, "AA00aa.00"},             // the first square
        {0.0, 180.0, "AJ00aa.00"},                // +180 wraps to -180
        {91.0, 0.0, ""},
        {0.0, -180.5, ""},
        {std::numeric_limits<double>::quiet_NaN(), 0.0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaidenheadLocator(c.lat, c.lon), c.expected) << c.lat << ", " << c.lon;
    }
}

TEST(PositionTextTest, DopSummaryListsOnlyTheDopsGiven) {
    // Zero and negative DOPs are left out. 0.96 prints as "1.0" and 1.25 as "1.2" with one
    // decimal.
    EXPECT_EQ(DopSummaryText(0.0, 0.0, 0.0, 0.0, 0.0), "");
    EXPECT_EQ(DopSummaryText(-1.0, 2.1, 1.2, 0.0, 0.96), "DOPs: P=2.1 H=1.2 T=1.0 ");
    EXPECT_EQ(DopSummaryText(3.0, 2.5, 1.5, 2.0, 1.25), "DOPs: G=3.0 P=2.5 H=1.5 V=2.0 T=1.2 ");
}

}  // namespace
}  // namespace horalux
