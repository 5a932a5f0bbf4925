// Position texts: the display and log formats of a position, the Maidenhead
// grid square, the DOP summary, and the split of an angle into degrees,
// minutes and seconds rounded at the last printed digit. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "position/geo_position.h"

namespace horalux {

// An angle split for printing: |value| rounded to whole units (units per
// degree chosen by the caller), then cut into whole degrees and the units
// left over. Rounding first means a value a hair below a whole minute prints
// as the next minute, never as "60.00000'".
struct AngleParts {
    bool negative = false;       // the value is below zero (even if it rounds to 0)
    std::int64_t degrees = 0;    // whole degrees of |value|
    std::int64_t remainder = 0;  // units past the whole degrees, 0..unitsPerDegree-1
};
// REQUIRES: value finite with |value| <= kMaxSplitDegrees; unitsPerDegree
// between 1 and 1e8.
[[nodiscard]] AngleParts SplitAngle(double value, std::int64_t unitsPerDegree);
inline constexpr double kMaxSplitDegrees = 1e6;

// FormatPositionText formats:
//   0  "%10.7f°\t%11.7f°\t%8.2fm\t%8.2fm" (latitude, longitude, ellipsoid
//      and sea-level heights)
//   1  degrees and minutes "%s%2.2d° %8.5f'\t%s%4d° %8.5f'\t%8.2fm\t%8.2fm"
//   3  NMEA-style "ddmm.mmmm,N,dddmm.mmmm,E" (the current fix in logs)
//   4  "%10.7f,%11.7f,%0.2f,%0.2f" (the reference location in logs)
//   any other: degrees, minutes and seconds
//      "%s%2.2d° %3d' %7.4f\"\t%s%4d° %2.2d' %7.4f\"\t%8.2fm\t%8.2fm"
// In formats 1 and 2 the sign text is "-" when the whole degrees are 0 and
// the value is negative (-0.5 shows as "-00°"); otherwise the whole degrees
// carry the sign. Format 3 prints absolute values with "S" / "W" for negative
// ones. Angles that are not finite or beyond kMaxSplitDegrees print as in
// format 0.
[[nodiscard]] std::string FormatPositionText(const GeoPosition& position, int format);

// The Maidenhead locator of a place as 9 characters "DM79qc.22": field,
// square and subsquare, a point, then the tenths of the subsquare in
// longitude and latitude. Integer arithmetic on micro-degrees. Empty when
// the latitude is not within -90..90 or the longitude not within -180..180.
[[nodiscard]] std::string MaidenheadLocator(double latDeg, double lonDeg);

// "DOPs: " then "G=%03.1f ", "P=%03.1f ", "H=%03.1f ", "V=%03.1f ",
// "T=%03.1f " for each DOP above 0, in that order; empty when none is.
[[nodiscard]] std::string DopSummaryText(double gdop, double pdop, double hdop, double vdop,
                                         double tdop);

}  // namespace horalux
