// Earth-centred, earth-fixed (ECEF) coordinates to WGS-84 latitude,
// longitude and height above the ellipsoid. Pure functions; any thread.
#pragma once

#include <cmath>
#include <numbers>
#include <optional>

namespace horalux {

// WGS-84 ellipsoid: semi-major axis, m, and flattening.
inline constexpr double kWgs84SemiMajorM = 6378137.0;
inline constexpr double kWgs84Flattening = 1.0 / 298.257223563;
// Degrees per radian, from the exact value of pi.
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

struct GeodeticPosition {
    double latDeg = 0.0;  // north positive
    double lonDeg = 0.0;  // east positive
    double haeM = 0.0;    // metres above the ellipsoid
};

// The geodetic position of the ECEF point (xM, yM, zM), metres. The
// latitude is refined until it changes by less than 1e-14 rad (well below
// 0.1 mm on the ground); the height uses the form that stays exact at the
// poles. Empty for a non-finite coordinate and for points within 100 km of
// the earth's centre (no receiver is there: such a point is a receiver's
// "no position" of zeros).
[[nodiscard]] inline std::optional<GeodeticPosition> EcefToGeodetic(double xM, double yM,
                                                                    double zM) {
    constexpr double kE2 = kWgs84Flattening * (2.0 - kWgs84Flattening);
    constexpr double kMinRadiusM = 100000.0;
    constexpr double kLatitudeTolerance = 1e-14;
    constexpr int kMaxIterations = 20;
    if (!std::isfinite(xM) || !std::isfinite(yM) || !std::isfinite(zM)) {
        return std::nullopt;
    }
    const double p = std::hypot(xM, yM);
    if (std::hypot(p, zM) < kMinRadiusM) {
        return std::nullopt;
    }
    double lat = std::atan2(zM, p * (1.0 - kE2));
    for (int i = 0; i < kMaxIterations; ++i) {
        const double sinLat = std::sin(lat);
        const double n = kWgs84SemiMajorM / std::sqrt(1.0 - kE2 * sinLat * sinLat);
        const double next = std::atan2(zM + kE2 * n * sinLat, p);
        const bool settled = std::fabs(next - lat) < kLatitudeTolerance;
        lat = next;
        if (settled) {
            break;
        }
    }
    const double sinLat = std::sin(lat);
    const double haeM =
        p * std::cos(lat) + zM * sinLat - kWgs84SemiMajorM * std::sqrt(1.0 - kE2 * sinLat * sinLat);
    GeodeticPosition result;
    result.latDeg = lat * kDegreesPerRadian;
    result.lonDeg = std::atan2(yM, xM) * kDegreesPerRadian;
    result.haeM = haeM;
    if (!std::isfinite(result.latDeg) || !std::isfinite(result.lonDeg) ||
        !std::isfinite(result.haeM)) {
        return std::nullopt;
    }
    return result;
}

}  // namespace horalux
