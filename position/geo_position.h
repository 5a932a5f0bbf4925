// A position on the WGS84 ellipsoid with both heights, and the ranges that
// make a position usable for averaging and as a reference location.
#pragma once

namespace horalux {

struct GeoPosition {
    double latDeg = 0.0;  // degrees, north positive
    double lonDeg = 0.0;  // degrees, east positive
    double haeM = 0.0;    // metres above the WGS84 ellipsoid
    double mslM = 0.0;    // metres above mean sea level

    friend bool operator==(const GeoPosition&, const GeoPosition&) = default;
};

// Heights a receiver on or near the ground can report, metres. Anything
// outside is a decoding fault, not a place.
inline constexpr double kMinHeightM = -1000.0;
inline constexpr double kMaxHeightM = 100000.0;

// Latitude -90..90, longitude -180..180, both heights kMinHeightM..kMaxHeightM,
// every value finite.
[[nodiscard]] inline bool IsUsablePosition(const GeoPosition& p) {
    const auto height = [](double h) { return h >= kMinHeightM && h <= kMaxHeightM; };
    return p.latDeg >= -90.0 && p.latDeg <= 90.0 && p.lonDeg >= -180.0 && p.lonDeg <= 180.0 &&
           height(p.haeM) && height(p.mslM);
}

}  // namespace horalux
