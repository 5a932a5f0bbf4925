#include "position/geoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace horalux {
namespace {

TEST(GeoidTest, GridPointsAndMidpointsReadTheTable) {
    struct Case {
        double lat;
        double lon;
        double expected;
        const char* why;
    };
    const Case cases[] = {
        {0.0, 0.0, 18.0, "row 9, column 18"},
        {45.0, 5.0, 48.75, "halfway between 52, 47, 48 and 48"},
        {-95.0, 0.0, -30.0, "south of the pole reads the -90 row"},
        {90.0, 45.0, 13.0, "the north pole row"},
        {95.0, 45.0, 13.0, "north of the pole reads the 90 row"},
        {0.0, 180.0, 22.0, "+180 is column 0"},
        {0.0, -180.0, 22.0, "-180 is column 0"},
        {0.0, 175.0, 27.0, "between 170 east (32) and 180 (22)"},
        {0.0, -185.0, 27.0, "west of -180 is east of 170"},
        {10.0, 179.999999, 13.0 + (26.0 - 13.0) * 0.0000001, "just short of 180 blends toward 170"},
        {-90.0, -180.0, -30.0, "the first table entry"},
        {-100.0, 0.0, 0.0, "beyond the table"},
        {0.0, -190.0, 0.0, "beyond the table"},
        {0.0, 190.0, 0.0, "beyond the table"},
        {0.0, 370.0, 0.0, "beyond the table"},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(GeoidSeparation(c.lat, c.lon), c.expected, 1e-6)
            << c.lat << ", " << c.lon << ": " << c.why;
    }
}

TEST(GeoidTest, EveryPlaceNearTheDateLineStaysOnTheTable) {
    // The last column is 170 east; east of it the interpolation must blend
    // toward column 0 (-180), never read past the row's end.
    for (double lat = -90.0; lat <= 90.0; lat += 5.0) {
        for (double lon = 170.0; lon <= 180.0; lon += 0.5) {
            const double value = GeoidSeparation(lat, lon);
            const double west = GeoidSeparation(lat, 170.0);
            const double east = GeoidSeparation(lat, -180.0);
            EXPECT_GE(value, std::min(west, east) - 1e-9) << lat << ", " << lon;
            EXPECT_LE(value, std::max(west, east) + 1e-9) << lat << ", " << lon;
        }
    }
}

TEST(GeoidTest, NonNumbersGiveZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(GeoidSeparation(nan, 0.0), 0.0);
    EXPECT_EQ(GeoidSeparation(0.0, nan), 0.0);
    EXPECT_EQ(GeoidSeparation(inf, 0.0), 0.0);
    EXPECT_EQ(GeoidSeparation(0.0, -inf), 0.0);
    EXPECT_EQ(GeoidSeparation(1e300, 1e300), 0.0);
}

// Published EGM96 geoid heights (metres above the WGS84 ellipsoid):
// - the six check points that NGA ships with the EGM96 15' grid
//   (WW15MGH.GRD, its readme's OUTINTPT.DAT; longitudes given there 0..360);
// - Timbuktu, 16°46'33"N 3°00'34"W: 28.7068 (GeographicLib GeoidEval manual);
// - the default reference location near Colorado Springs, whose two stored
//   altitudes 2270.68 (ellipsoid) and 2292.38 (sea level) differ by -21.70.
// The table has a 10-degree grid, so features narrower than that are
// smoothed away; at these places it stays within 4 m.
TEST(GeoidTest, SeparationAgreesWithPublishedEgm96ValuesToTheTableResolution) {
    struct Case {
        double lat;
        double lon;
        double egm96;
    };
    const Case cases[] = {
        {38.6281550, 269.7791550 - 360.0, -31.628},
        {-14.6212170, 305.0211140 - 360.0, -2.969},
        {46.8743190, 102.4487290, -43.575},
        {-23.6174460, 133.8747120, 15.871},
        {38.6254730, 359.9995000 - 360.0, 50.066},
        {-0.4667440, 0.0023000, 17.329},
        {16.0 + 46.0 / 60.0 + 33.0 / 3600.0, -(3.0 + 34.0 / 3600.0), 28.7068},
        {39.0926354, -104.6493196, -21.70},
    };
    constexpr double kToleranceM = 4.0;
    for (const Case& c : cases) {
        EXPECT_NEAR(GeoidSeparation(c.lat, c.lon), c.egm96, kToleranceM)
            << "at " << c.lat << ", " << c.lon;
    }
}

}  // namespace
}  // namespace horalux
