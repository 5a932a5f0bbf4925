#include "position/position_text.h"

#include <cmath>

#include "position/number_text.h"

namespace horalux {
namespace {

// Units per degree for the printed resolutions.
constexpr std::int64_t kHundredThousandthMinutes = 60 * 100000;  // "%8.5f" minutes
constexpr std::int64_t kTenThousandthMinutes = 60 * 10000;       // "%07.4f" minutes
constexpr std::int64_t kTenThousandthSeconds = 3600 * 10000;     // "%7.4f" seconds

bool Splittable(double value) {
    return std::isfinite(value) && std::fabs(value) <= kMaxSplitDegrees;
}

// An angle ready for printing: the sign text and signed whole degrees of
// formats 1 and 2, and the units past the whole degrees cut at `small`
// (minutes and fraction, or minutes, seconds and fraction).
struct PrintedAngle {
    const char* signText;     // "-" when the whole degrees are 0 and the value is negative
    long long signedDegrees;  // whole degrees with the value's sign
    long long absDegrees;     // whole degrees of |value|
    long long major;          // whole minutes (or whole minutes of a seconds split)
    long long minor;          // the rest below `major`, in units
    bool negative;
};

PrintedAngle Print(double value, std::int64_t unitsPerDegree, std::int64_t unitsPerMajor) {
    const AngleParts parts = SplitAngle(value, unitsPerDegree);
    PrintedAngle out{};
    out.negative = parts.negative;
    out.signText = parts.negative && parts.degrees == 0 ? "-" : "";
    out.absDegrees = static_cast<long long>(parts.degrees);
    out.signedDegrees = parts.negative ? -out.absDegrees : out.absDegrees;
    out.major = static_cast<long long>(parts.remainder / unitsPerMajor);
    out.minor = static_cast<long long>(parts.remainder % unitsPerMajor);
    return out;
}

std::string DegreesMinutes(const GeoPosition& p) {
    const PrintedAngle lat = Print(p.latDeg, kHundredThousandthMinutes, 100000);
    const PrintedAngle lon = Print(p.lonDeg, kHundredThousandthMinutes, 100000);
    // Minutes as "%2d.%05d", which is "%8.5f" of the rounded minutes.
    return FormatC("%s%2.2lld° %2lld.%05lld'\t%s%4lld° %2lld.%05lld'\t%8.2fm\t%8.2fm", lat.signText,
                   lat.signedDegrees, lat.major, lat.minor, lon.signText, lon.signedDegrees,
                   lon.major, lon.minor, p.haeM, p.mslM);
}

std::string DegreesMinutesSeconds(const GeoPosition& p) {
    constexpr std::int64_t kPerMinute = 60 * 10000;
    const PrintedAngle lat = Print(p.latDeg, kTenThousandthSeconds, kPerMinute);
    const PrintedAngle lon = Print(p.lonDeg, kTenThousandthSeconds, kPerMinute);
    // Seconds as "%2d.%04d", which is "%7.4f" of the rounded seconds.
    return FormatC(
        "%s%2.2lld° %3lld' %2lld.%04lld\"\t%s%4lld° %2.2lld' %2lld.%04lld\"\t%8.2fm\t%8.2fm",
        lat.signText, lat.signedDegrees, lat.major, lat.minor / 10000, lat.minor % 10000,
        lon.signText, lon.signedDegrees, lon.major, lon.minor / 10000, lon.minor % 10000, p.haeM,
        p.mslM);
}

std::string Nmea(const GeoPosition& p) {
    const PrintedAngle lat = Print(p.latDeg, kTenThousandthMinutes, 10000);
    const PrintedAngle lon = Print(p.lonDeg, kTenThousandthMinutes, 10000);
    // Minutes as "%02d.%04d", which is "%07.4f" of the rounded minutes.
    return FormatC("%2.2lld%02lld.%04lld,%s,%3.3lld%02lld.%04lld,%s", lat.absDegrees, lat.major,
                   lat.minor, lat.negative ? "S" : "N", lon.absDegrees, lon.major, lon.minor,
                   lon.negative ? "W" : "E");
}

}  // namespace

AngleParts SplitAngle(double value, std::int64_t unitsPerDegree) {
    AngleParts parts;
    parts.negative = value < 0.0;
    const auto units = static_cast<std::int64_t>(
        std::llround(std::fabs(value) * static_cast<double>(unitsPerDegree)));
    parts.degrees = units / unitsPerDegree;
    parts.remainder = units % unitsPerDegree;
    return parts;
}

std::string FormatPositionText(const GeoPosition& position, int format) {
    const bool splittable = Splittable(position.latDeg) && Splittable(position.lonDeg);
    if (format == 4) {
        return FormatC("%10.7f,%11.7f,%0.2f,%0.2f", position.latDeg, position.lonDeg, position.haeM,
                       position.mslM);
    }
    if (format == 0 || !splittable) {
        return FormatC("%10.7f°\t%11.7f°\t%8.2fm\t%8.2fm", position.latDeg, position.lonDeg,
                       position.haeM, position.mslM);
    }
    if (format == 1) {
        return DegreesMinutes(position);
    }
    if (format == 3) {
        return Nmea(position);
    }
    return DegreesMinutesSeconds(position);
}

std::string MaidenheadLocator(double latDeg, double lonDeg) {
    if (!(latDeg >= -90.0 && latDeg <= 90.0 && lonDeg >= -180.0 && lonDeg <= 180.0)) {
        return {};
    }
    // Micro-degrees east of -180 and north of -90.
    const std::int64_t lonUnits =
        static_cast<std::int64_t>(std::trunc((lonDeg + 540.0) * 1000000.0)) % 360000000;
    const auto latUnits = static_cast<std::int64_t>(std::trunc((latDeg + 90.0) * 1000000.0));
    const std::int64_t t = (lonUnits % 2000000) * 6 / 1000;
    const std::int64_t u = (latUnits % 1000000) * 6 / 1000;
    std::string text(9, ' ');
    const auto put = [&text](std::size_t index, char base, std::int64_t offset) {
        text[index] = static_cast<char>(base + offset);
    };
    put(0, 'A', lonUnits / 20000000);
    put(1, 'A', latUnits / 10000000);
    put(2, '0', (lonUnits % 20000000) / 2000000);
    put(3, '0', (latUnits % 10000000) / 1000000);
    put(4, 'a', t / 500);
    put(5, 'a', u / 250);
    text[6] = '.';
    put(7, '0', (t % 500) / 50);
    put(8, '0', (u % 250) / 25);
    return text;
}

std::string DopSummaryText(double gdop, double pdop, double hdop, double vdop, double tdop) {
    std::string parts;
    if (gdop > 0.0) {
        parts += FormatC("G=%03.1f ", gdop);
    }
    if (pdop > 0.0) {
        parts += FormatC("P=%03.1f ", pdop);
    }
    if (hdop > 0.0) {
        parts += FormatC("H=%03.1f ", hdop);
    }
    if (vdop > 0.0) {
        parts += FormatC("V=%03.1f ", vdop);
    }
    if (tdop > 0.0) {
        parts += FormatC("T=%03.1f ", tdop);
    }
    return parts.empty() ? parts : "DOPs: " + parts;
}

}  // namespace horalux
