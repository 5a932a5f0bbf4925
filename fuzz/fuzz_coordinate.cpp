// Coordinates and altitudes as the user types them (reference location,
// location database): the parsers never read past the text, a parsed value
// is finite and within its range, a refused text gives 0, and a parsed
// coordinate shown in each navigation data format reads back to itself.
//
// Input: the first byte chooses the parser (its value modulo 3: latitude,
// longitude, altitude) and, for a coordinate, the navigation data format of
// the round trip (the byte shifted right by two, modulo 3); the rest is the
// text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "position/coordinate_parser.h"

namespace {

using horalux::CoordinateAxis;
using horalux::FuzzCheck;
using horalux::ParsedValue;

// The last digit of the three formats: 1e-7 degree, 1e-5 minute, 1e-4
// second; a little more for the rounding of the text.
constexpr double kRoundTripToleranceDeg = 2e-7;

void CheckRefusal(const ParsedValue& parsed) {
    FuzzCheck(parsed.value == 0.0, "a refused text gives the value 0");
}

void CheckCoordinate(std::string_view text, CoordinateAxis axis, int navFormat) {
    const ParsedValue parsed = horalux::ParseCoordinate(text, axis);
    if (!parsed.ok) {
        CheckRefusal(parsed);
        return;
    }
    const double limit = axis == CoordinateAxis::Latitude ? 90.0 : 180.0;
    FuzzCheck(std::isfinite(parsed.value), "a parsed coordinate is finite");
    FuzzCheck(parsed.value >= -limit && parsed.value <= limit,
              "a parsed coordinate lies within its axis range");
    FuzzCheck(parsed.messages.empty(), "a parsed coordinate has no fault message");

    const std::string shown = horalux::FormatCoordinate(parsed.value, navFormat);
    const ParsedValue again = horalux::ParseCoordinate(shown, axis);
    FuzzCheck(again.ok, "a shown coordinate parses");
    FuzzCheck(std::fabs(again.value - parsed.value) <= kRoundTripToleranceDeg,
              "a shown coordinate reads back to its value");
}

void CheckAltitude(std::string_view text) {
    const ParsedValue parsed = horalux::ParseAltitude(text);
    if (!parsed.ok) {
        CheckRefusal(parsed);
        return;
    }
    FuzzCheck(std::isfinite(parsed.value), "a parsed altitude is finite");
    FuzzCheck(parsed.value >= -1000.0 && parsed.value <= 16000.0,
              "a parsed altitude lies within -1000..16000 m");
    const double centimetres = parsed.value * 100.0;
    FuzzCheck(std::fabs(centimetres - std::round(centimetres)) < 1e-6,
              "a parsed altitude is rounded to the centimetre");
    FuzzCheck(parsed.messages.empty(), "a parsed altitude has no fault message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned choice = data[0];
    // An owned copy of exactly the text, so that a read past its end is
    // seen by the address sanitizer.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const int navFormat = static_cast<int>((choice >> 2U) % 3U);
    switch (choice % 3U) {
        case 0:
            CheckCoordinate(text, CoordinateAxis::Latitude, navFormat);
            break;
        case 1:
            CheckCoordinate(text, CoordinateAxis::Longitude, navFormat);
            break;
        default:
            CheckAltitude(text);
            break;
    }
    return 0;
}
