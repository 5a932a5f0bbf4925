// The coax delay calculator: the signal delay of up to two cable runs from
// their length, length unit and velocity factor, in nanoseconds, for the
// antenna and measurement cable delays of the timing set-up. Each opener
// keeps its own profile section. Pure functions plus profile load/save;
// engine thread for the latter.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile_store.h"
#include "position/number_text.h"

namespace horalux {

// The velocity factor choices, in list order.
inline constexpr std::array<std::string_view, 35> kVelocityFactorChoices = {
    ".659  Poly",
    "RG-58A/U",
    "RG-58C/U",
    "RG-213",
    "RG-59B/U",
    ".660  Poly",
    "RG-58/U",
    "RG-214/U",
    "RG-223/U",
    ".685  RG-316/U",
    ".695  Teflon",
    "RG-174/U",
    "RG-178B/U",
    "RG-196A/U",
    ".700  RG-8X/Marine",
    ".780  Foam",
    "RG-8X",
    "RG-8FM",
    "RG-59/CATV",
    ".820  micro-cell foam",
    "RG-6/QUAD CATV",
    ".840  air dielectric",
    "9086",
    "9096",
    "9913",
    "LMR-240",
    "LMR-400",
    "LMR-500",
    "LMR-600",
    "LMR-900",
    "LMR-1200",
    "LMR-1700",
    "RG-62A/U",
    ".870  micro-cell foam",
    ".890  micro-cell foam",
};
// The length unit choices.
inline constexpr std::array<std::string_view, 2> kLengthUnitChoices = {"Feet", "Meters"};

// Who opened the calculator; each keeps its own profile section.
enum class CoaxUse { Antenna, Measurement, Unnamed };
// "Antenna Coax Calculator", "Measurement Coax Calculator", "Coax Calculator".
[[nodiscard]] std::string_view CoaxSection(CoaxUse use);

inline constexpr ValueRange kCoaxLengthRange{0.0, 100000.0};
// A run's or the total delay never exceeds this (one second): a tiny typed
// velocity factor would otherwise give delays beyond the 32-bit nanosecond
// fields they feed.
inline constexpr double kMaxCoaxDelayNs = 1e9;
inline constexpr std::string_view kMsgFactorNotUnderstood =
    "Enter a name in the list or a number between 0.0 and 1.0";

// The velocity factor a text names: a number from 0 to 1 (".659  Poly" is
// 0.659, ".75" is 0.75), or a cable or dielectric name of the table (letter
// case ignored, blanks around it too). -1 when the text is not understood
// ("1.5", "-0.5", an unknown name).
[[nodiscard]] double VelocityFactorOf(std::string_view text);
// Metres per length unit: 0.3048 for "Feet" (any case), else 1.
[[nodiscard]] double LengthUnitOf(std::string_view text);

// One cable run as the dialog holds it.
struct CoaxRun {
    double length = 0.0;              // in the run's unit, kCoaxLengthRange
    std::string unitText = "Feet";    // a kLengthUnitChoices text
    std::string factorText = "0.66";  // a kVelocityFactorChoices text, a name or a number
};

struct CoaxSettings {
    std::array<CoaxRun, 2> runs;
};

// The delay of one run, ns, to 0.1 ns: length x unit / (factor x 0.3 m/ns),
// rounded half up at 0.1; 0 when the factor is 0; at most kMaxCoaxDelayNs.
// Empty when the length is outside kCoaxLengthRange or the factor text is
// not understood.
[[nodiscard]] std::optional<double> RunDelayNs(const CoaxRun& run);
// The sum of both runs' delays rounded to 0.1 ns (at most kMaxCoaxDelayNs);
// empty when either run has no delay.
[[nodiscard]] std::optional<double> TotalDelayNs(const CoaxSettings& settings);
// The check of "OK": a length outside its range gives the range message, a
// factor text not understood kMsgFactorNotUnderstood; empty when both runs
// are fine.
[[nodiscard]] std::string CheckCoaxSettings(const CoaxSettings& settings);

// Reads both runs from the section: an old integer "Length_n" (>= 0) is
// taken once and overwritten with -1; otherwise "dLength_n" (a text that is
// not a number within kCoaxLengthRange gives 0, and "0.0" is written back);
// "Dimension_n" (default "Feet") and "VelocityFactor_n" (default "0.66").
[[nodiscard]] CoaxSettings LoadCoaxSettings(IProfileStore& profile, std::string_view section);
// Writes "dLength_n" ("%04.1f"), "Dimension_n" and "VelocityFactor_n" for both runs.
void SaveCoaxSettings(IProfileStore& profile, std::string_view section,
                      const CoaxSettings& settings);

}  // namespace horalux
