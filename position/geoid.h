// The coarse geoid model: geoid height above the WGS84 ellipsoid on a
// 10-degree grid (EGM96-like), and its bilinear interpolation. Used to keep
// the ellipsoid and mean-sea-level heights of a typed reference location
// consistent. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>

namespace horalux {

inline constexpr int kGeoidRows = 19;     // latitudes -90, -80, ..., 90
inline constexpr int kGeoidColumns = 36;  // longitudes -180, -170, ..., 170

// kGeoidTable[r][c]: geoid height above the ellipsoid in whole metres at
// latitude -90 + 10r degrees and longitude -180 + 10c degrees.
extern const std::array<std::array<std::int16_t, kGeoidColumns>, kGeoidRows> kGeoidTable;

// Geoid height above the ellipsoid in metres at a place (degrees, north and
// east positive), interpolated bilinearly between the four surrounding grid
// points. Mean-sea-level height = ellipsoid height - this value.
// Latitudes from -100 (exclusive) to -90 read the -90 row and 90 to 100
// (exclusive) the 90 row; longitudes wrap across +-180 (+180 is -180, and
// -190 < lon < -180 lies between 170 and 180 east). Anything further out,
// and NaN or infinite input, gives 0.
[[nodiscard]] double GeoidSeparation(double latDeg, double lonDeg);

}  // namespace horalux
