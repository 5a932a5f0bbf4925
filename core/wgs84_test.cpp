/*
 * Checks EcefToGeodetic by round trip: each geodetic point is turned into ECEF by an independent
 * forward formula, then converted back and compared. Latitude must match within 1e-10 degrees and
 * height within 0.1 mm. Zero, near-centre, NaN and infinite inputs must give an empty result, and
 * the degree constant must be exact.
 */
#include "core/wgs84.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace horalux {
namespace {

struct Ecef {
    double x;
    double y;
    double z;
};

// The textbook forward conversion, independent of the code under test.
Ecef ToEcef(double latDeg, double lonDeg, double haeM) {
    const double e2 = kWgs84Flattening * (2.0 - kWgs84Flattening);
    const double lat = latDeg * std::numbers::pi / 180.0;
    const double lon = lonDeg * std::numbers::pi / 180.0;
    // The z term below uses n * (1 - e2) rather than n, because the ellipsoid is flattened toward
    // the poles.
    const double n = kWgs84SemiMajorM / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    return {(n + haeM) * std::cos(lat) * std::cos(lon), (n + haeM) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - e2) + haeM) * std::sin(lat)};
}

TEST(EcefToGeodetic, RoundTripsPointsAllOverTheEarth) {
    struct Case {
        const char* what;
        double latDeg;
        double lonDeg;
        double haeM;
    };
    const Case cases[] = {
        {"equator, prime meridian", 0.0, 0.0, 0.0},
        {"northern mid latitude", 47.3769, 8.5417, 408.0},
        {"southern, western", -33.8688, -70.6693, 570.25},
        {"near the date line", 12.5, 179.9999, 25.0},
        {"below the ellipsoid", 31.5, 35.5, -430.0},
        {"north pole", 90.0, 0.0, 100.0},
        {"south pole", -90.0, 0.0, 2835.0},
        {"high latitude aircraft", 78.2, 15.6, 11000.0},
        {"low orbit", 51.6, -120.0, 400000.0},
    };
    for (const Case& c : cases) {
        const Ecef e = ToEcef(c.latDeg, c.lonDeg, c.haeM);
        const std::optional<GeodeticPosition> g = EcefToGeodetic(e.x, e.y, e.z);
        ASSERT_TRUE(g.has_value()) << c.what;
        EXPECT_NEAR(g->latDeg, c.latDeg, 1e-10) << c.what;
        // At a pole cos(lat) is only nearly zero, so x and y are tiny, atan2 returns an arbitrary
        // longitude, and that longitude is not compared.
        if (std::fabs(c.latDeg) < 90.0) {
            EXPECT_NEAR(g->lonDeg, c.lonDeg, 1e-10) << c.what;
        }
        EXPECT_NEAR(g->haeM, c.haeM, 1e-4) << c.what;
    }
}

TEST(EcefToGeodetic, RefusesPointsThatAreNoPosition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Ecef point;
    };
    const Case cases[] = {
        {"all zeros", {0.0, 0.0, 0.0}},
        {"near the centre", {1000.0, -2000.0, 500.0}},
        {"not a number", {nan, 1.0, 6.4e6}},
        {"infinite", {6.4e6, inf, 0.0}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(EcefToGeodetic(c.point.x, c.point.y, c.point.z).has_value()) << c.what;
    }
}

TEST(EcefToGeodetic, DegreesPerRadianIsExact) {
    EXPECT_DOUBLE_EQ(kDegreesPerRadian * std::numbers::pi, 180.0);
    // Guards against the rounded five-decimal value being used in place of 180 / pi.
    EXPECT_NE(kDegreesPerRadian, 57.29578);
}

}  // namespace
}  // namespace horalux
