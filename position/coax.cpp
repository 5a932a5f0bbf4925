/*
 * Turns the calculator's text fields into cable delays. VelocityFactorOf reads a factor from the
 * leading digits of a text or, failing a number in 0..1, from the name table. RunDelayNs checks
 * the length, applies unit and factor and rounds through TenthsOfNs, and TotalDelayNs rounds the
 * sum of both runs again. CheckCoaxSettings gives the first message for OK, and load and save map
 * both runs onto numbered keys of one profile section.
 */
#include "position/coax.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "platform/memory_profile.h"

namespace horalux {
namespace {

constexpr double kMetresPerNs = 0.3;  // signal speed in vacuum, rounded as the dialog has it

struct NamedFactor {
    std::string_view name;
    double factor;
};

// Looked up only when the text is not a number in 0..1, front to back with the first equal name
// winning; the empty name makes a blank text read as 0.66.
constexpr NamedFactor kNamedFactors[] = {
    {"RG-58A/U", 0.659},
    {"RG-58C/U", 0.659},
    {"RG-213", 0.659},
    {"RG-59B/U", 0.659},
    {"", 0.66},
    {"POLY", 0.66},
    {"RG-58/U", 0.66},
    {"RG-214/U", 0.66},
    {"RG-223/U", 0.66},
    {"RG-316/U", 0.685},
    {"TEFLON", 0.695},
    {"RG-174/U", 0.695},
    {"RG-178B/U", 0.695},
    {"RG-196A/U", 0.695},
    {"RG-8X/Marine", 0.7},
    {"FOAM", 0.78},
    {"RG-8X", 0.78},
    {"RG-8FM", 0.78},
    {"RG-59/CATV", 0.78},
    {"MICRO-CELL FOAM", 0.82},
    {"RG-6/QUAD CATV", 0.82},
    {"AIR DIELECTRIC", 0.84},
    {"AIR", 0.84},
    {"9086", 0.84},
    {"9096", 0.84},
    {"9913", 0.84},
    {"LMR-240", 0.84},
    {"RG-62A/U", 0.84},
    {"LMR-400", 0.85},
    {"LMR-500", 0.86},
    {"LMR-600", 0.87},
    {"LMR-900", 0.87},
    {"MICROCELL FOAM", 0.87},
    {"LMR-1200", 0.88},
    {"LMR-1700", 0.89},
    {".890", 0.89},
};

// The leading number of a text, as the C library's "%f" reads it: blanks
// skipped, then the longest prefix that is a number. Empty when none.
std::optional<double> LeadingNumber(std::string_view text) {
    text = TrimBlanks(text);
    // from_chars rejects a leading '+', which %f accepts, so it is dropped first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    // The general format also accepts "nan", "inf" and exponents, so "1e-300" reads as 1e-300
    // here.
    const auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// Rounds half up at 0.1 and keeps the result within 0..kMaxCoaxDelayNs.
double TenthsOfNs(double ns) {
    const double capped = std::fmin(ns, kMaxCoaxDelayNs);
    // Example: 154.17 gives trunc(1541.7 + 0.5) = 1542, times 0.1 is 154.2.
    return std::trunc(capped * 10.0 + 0.5) * 0.1;
}

}  // namespace

std::string_view CoaxSection(CoaxUse use) {
    switch (use) {
        case CoaxUse::Antenna:
            return "Antenna Coax Calculator";
        case CoaxUse::Measurement:
            return "Measurement Coax Calculator";
        case CoaxUse::Unnamed:
            break;
    }
    return "Coax Calculator";
}

double VelocityFactorOf(std::string_view text) {
    const std::optional<double> number = LeadingNumber(text);
    // NaN fails both comparisons and infinity exceeds 1, so "nan" and "inf" fall through to the
    // table and give -1.
    if (number && *number >= 0.0 && *number <= 1.0) {
        // The factor is the number the leading digits and points form, so
        // that a choice such as ".659  Poly" reads as 0.659.
        std::string_view digits = TrimBlanks(text);
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
        }
        std::size_t n = 0;
        while (n < digits.size() && (digits[n] == '.' || (digits[n] >= '0' && digits[n] <= '9'))) {
            ++n;
        }
        // The range check used the full number, but the factor uses only the digits: "1e-300"
        // passes the check and then reads "1", giving 1.
        double factor = 0.0;
        (void)std::from_chars(digits.data(), digits.data() + n, factor, std::chars_format::fixed);
        return factor;
    }
    const std::string_view name = TrimBlanks(text);
    for (const NamedFactor& entry : kNamedFactors) {
        if (EqualsIgnoringCase(entry.name, name)) {
            return entry.factor;
        }
    }
    return -1.0;
}

double LengthUnitOf(std::string_view text) {
    // Only "FEET" in any letter case means feet; "Meters", an empty text or anything else counts
    // as metres.
    return UpperAscii(text) == "FEET" ? 0.3048 : 1.0;
}

std::optional<double> RunDelayNs(const CoaxRun& run) {
    const double factor = VelocityFactorOf(run.factorText);
    if (factor < 0.0 || !kCoaxLengthRange.Contains(run.length)) {
        return std::nullopt;
    }
    // A zero factor gives no delay instead of a division by zero.
    if (factor == 0.0) {
        return 0.0;
    }
    // Example: 100 Feet of RG-58A/U gives 30.48 / (0.659 x 0.3) = 154.17, rounded to 154.2.
    return TenthsOfNs(LengthUnitOf(run.unitText) * run.length / (factor * kMetresPerNs));
}

std::optional<double> TotalDelayNs(const CoaxSettings& settings) {
    const std::optional<double> first = RunDelayNs(settings.runs[0]);
    const std::optional<double> second = RunDelayNs(settings.runs[1]);
    if (!first || !second) {
        return std::nullopt;
    }
    // Each run is rounded and capped first, then the sum is rounded and capped again, so two
    // capped runs still give kMaxCoaxDelayNs.
    return TenthsOfNs(*first + *second);
}

std::string CheckCoaxSettings(const CoaxSettings& settings) {
    // Run 1 is checked before run 2, and a run's length before its factor; only the first problem
    // is reported.
    for (const CoaxRun& run : settings.runs) {
        if (!kCoaxLengthRange.Contains(run.length)) {
            return RangeMessage(kCoaxLengthRange);
        }
        if (VelocityFactorOf(run.factorText) < 0.0) {
            return std::string(kMsgFactorNotUnderstood);
        }
    }
    return {};
}

CoaxSettings LoadCoaxSettings(IProfileStore& profile, std::string_view section) {
    CoaxSettings settings;
    for (std::size_t i = 0; i < settings.runs.size(); ++i) {
        CoaxRun& run = settings.runs[i];
        const std::string n = std::to_string(i + 1);
        const std::int32_t oldLength = profile.ReadInt(section, "Length_" + n, -1);
        if (oldLength >= 0) {
            // The older whole-number form, taken once.
            run.length = kCoaxLengthRange.Contains(oldLength) ? oldLength : 0.0;
            (void)profile.WriteInt(section, "Length_" + n, -1);
        } else {
            const std::string key = "dLength_" + n;
            const std::optional<double> length =
                ParseDecimal(profile.ReadString(section, key, "0.0"));
            if (length && kCoaxLengthRange.Contains(*length)) {
                run.length = *length;
            } else {
                run.length = 0.0;
                (void)profile.WriteString(section, key, "0.0");
            }
        }
        // Unit and factor texts are taken as stored; RunDelayNs and CheckCoaxSettings judge them
        // later.
        run.unitText = profile.ReadString(section, "Dimension_" + n, "Feet");
        run.factorText = profile.ReadString(section, "VelocityFactor_" + n, "0.66");
    }
    return settings;
}

void SaveCoaxSettings(IProfileStore& profile, std::string_view section,
                      const CoaxSettings& settings) {
    for (std::size_t i = 0; i < settings.runs.size(); ++i) {
        const CoaxRun& run = settings.runs[i];
        // "%04.1f" writes 0 as "00.0" and 12.5 as "12.5", both read back through ParseDecimal.
        const std::string n = std::to_string(i + 1);
        (void)profile.WriteString(section, "dLength_" + n, FormatC("%04.1f", run.length));
        (void)profile.WriteString(section, "Dimension_" + n, run.unitText);
        (void)profile.WriteString(section, "VelocityFactor_" + n, run.factorText);
    }
}

}  // namespace horalux
