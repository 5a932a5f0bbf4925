/*
 * Loads and saves the averaging filter settings and the reference location in two profile
 * sections. Each loaded number is read as text, parsed and range-checked, and a failure writes a
 * replacement back so the profile is repaired. Averaging values fall back to the AveragingSettings
 * defaults and reference values fall back to 0. The Save functions write the same keys and formats
 * the loaders read, and the Usable and dialog checks test values against the same ranges.
 */
#include "position/nav_settings.h"

#include <optional>
#include <utility>

namespace horalux {
namespace {

std::string LimitText(double value) {
    // Width 8 with one decimal: 28800.0 is stored as 028800.0, and 999999.0 fills all eight
    // places.
    return FormatC("%08.1f", value);
}

std::string WeightText(double value) {
    // Width 4 with one decimal: 1.5 is stored as 01.5.
    return FormatC("%04.1f", value);
}

// Reads a number setting; writes the default back when the stored text is
// not a number within range, and returns the default then.
double LoadNumber(IProfileStore& profile, std::string_view key, double def, const ValueRange& range,
                  std::string (*text)(double)) {
    const std::optional<double> value =
        ParseDecimal(profile.ReadString(kAveragingSection, key, text(def)));
    if (value && range.Contains(*value)) {
        return *value;
    }
    (void)profile.WriteString(kAveragingSection, key, text(def));
    return def;
}

double LoadLimit(IProfileStore& profile, std::string_view key, double def) {
    return LoadNumber(profile, key, def, kWeightLimitRange, LimitText);
}

double LoadWeight(IProfileStore& profile, std::string_view key, double def) {
    return LoadNumber(profile, key, def, kDopWeightLoadRange, WeightText);
}

bool LoadFlag(const IProfileStore& profile, std::string_view key, bool def) {
    // Any non-zero integer counts as on, so a stored 2 loads as true and SaveAveragingSettings
    // writes it back as 1.
    return profile.ReadInt(kAveragingSection, key, def ? 1 : 0) != 0;
}

// Latitude, longitude and the two heights as accepted on load.
constexpr ValueRange kLatitudeRange{-90.0, 90.0};
constexpr ValueRange kLongitudeRange{-180.0, 180.0};  // -180 itself is refused below
constexpr ValueRange kHeightRange{kMinHeightM, kMaxHeightM};

double LoadReferenceValue(IProfileStore& profile, std::string_view key,
                          std::string_view defaultText, const ValueRange& range,
                          bool refuseMinimum) {
    const std::optional<double> value =
        ParseDecimal(profile.ReadString(kRefLocationSection, key, defaultText));
    // refuseMinimum rejects a value equal to range.min even where Contains accepts it. Only
    // longitude sets it, because -180 and 180 name the same meridian.
    if (value && range.Contains(*value) && !(refuseMinimum && *value == range.min)) {
        return *value;
    }
    (void)profile.WriteString(kRefLocationSection, key, FormatC("%018.16f", 0.0));
    return 0.0;
}

}  // namespace

AveragingSettings LoadAveragingSettings(IProfileStore& profile) {
    // def only supplies the default values. Each key is loaded and repaired on its own, so one bad
    // entry leaves the others as stored.
    const AveragingSettings def;
    AveragingSettings s;
    s.positionWeightLimit = LoadLimit(profile, "Position Weight Limit", def.positionWeightLimit);
    s.rmsWeightLimit = LoadLimit(profile, "RMS Weight Limit", def.rmsWeightLimit);
    s.timingWeightLimit = LoadLimit(profile, "Timing Weight Limit", def.timingWeightLimit);
    s.useDopWeighting = LoadFlag(profile, "Use DOP Weighting", def.useDopWeighting);
    s.hdopWeight = LoadWeight(profile, "HDOP Weight", def.hdopWeight);
    s.vdopWeight = LoadWeight(profile, "VDOP Weight", def.vdopWeight);
    s.tdopWeight = LoadWeight(profile, "TDOP Weight", def.tdopWeight);
    s.restartOnUnlock = LoadFlag(profile, "Restart Averages On Unlock", def.restartOnUnlock);
    s.continueOnRestart = LoadFlag(profile, "Restart Averages On Startup", def.continueOnRestart);
    return s;
}

void SaveAveragingSettings(IProfileStore& profile, const AveragingSettings& s) {
    const auto limit = [&profile](std::string_view key, double value) {
        (void)profile.WriteString(kAveragingSection, key, LimitText(value));
    };
    const auto weight = [&profile](std::string_view key, double value) {
        (void)profile.WriteString(kAveragingSection, key, WeightText(value));
    };
    const auto flag = [&profile](std::string_view key, bool value) {
        (void)profile.WriteInt(kAveragingSection, key, value ? 1 : 0);
    };
    // Keys and formats match what LoadAveragingSettings reads, so values round-trip to one
    // decimal; a weight of 1.26 reloads as 1.3.
    limit("Position Weight Limit", s.positionWeightLimit);
    limit("RMS Weight Limit", s.rmsWeightLimit);
    limit("Timing Weight Limit", s.timingWeightLimit);
    flag("Use DOP Weighting", s.useDopWeighting);
    weight("HDOP Weight", s.hdopWeight);
    weight("VDOP Weight", s.vdopWeight);
    weight("TDOP Weight", s.tdopWeight);
    flag("Restart Averages On Unlock", s.restartOnUnlock);
    flag("Restart Averages On Startup", s.continueOnRestart);
}

bool AveragingSettingsUsable(const AveragingSettings& s) {
    // This uses the load ranges, so a DOP weight of 50 passes here although the dialog refuses it.
    // The three flags are not checked.
    return kWeightLimitRange.Contains(s.positionWeightLimit) &&
           kWeightLimitRange.Contains(s.rmsWeightLimit) &&
           kWeightLimitRange.Contains(s.timingWeightLimit) &&
           kDopWeightLoadRange.Contains(s.hdopWeight) &&
           kDopWeightLoadRange.Contains(s.vdopWeight) && kDopWeightLoadRange.Contains(s.tdopWeight);
}

std::string CheckAveragingDialog(const AveragingSettings& s) {
    // Values are checked in this order and only the first failure is reported: with rmsWeightLimit
    // 0.5 and hdopWeight 12, the message is for kWeightLimitRange.
    const std::pair<double, const ValueRange*> checks[] = {
        {s.positionWeightLimit, &kWeightLimitRange}, {s.rmsWeightLimit, &kWeightLimitRange},
        {s.timingWeightLimit, &kWeightLimitRange},   {s.hdopWeight, &kDopWeightDialogRange},
        {s.vdopWeight, &kDopWeightDialogRange},      {s.tdopWeight, &kDopWeightDialogRange},
    };
    for (const auto& [value, range] : checks) {
        if (!range->Contains(value)) {
            return RangeMessage(*range);
        }
    }
    return {};
}

bool ReferenceLocationUsable(const GeoPosition& l) {
    // -180 is refused here as it is on load; NormalizedReference turns it into 180 so that it
    // passes.
    return kLatitudeRange.Contains(l.latDeg) && kLongitudeRange.Contains(l.lonDeg) &&
           l.lonDeg != -180.0 && kHeightRange.Contains(l.haeM) && kHeightRange.Contains(l.mslM);
}

GeoPosition NormalizedReference(const GeoPosition& location) {
    GeoPosition l = location;
    // Only exactly -180 is changed; a value such as -180.5 is kept and still fails
    // ReferenceLocationUsable.
    if (l.lonDeg == -180.0) {
        l.lonDeg = 180.0;
    }
    return l;
}

ReferenceSettings LoadReferenceSettings(IProfileStore& profile) {
    ReferenceSettings s;
    s.location.latDeg =
        LoadReferenceValue(profile, "Latitude", "39.0926354", kLatitudeRange, false);
    s.location.lonDeg =
        LoadReferenceValue(profile, "Longitude", "-104.6493196", kLongitudeRange, true);
    s.location.haeM = LoadReferenceValue(profile, "GPS Altitude", "2270.68", kHeightRange, false);
    s.location.mslM = LoadReferenceValue(profile, "MSL Altitude", "2292.38", kHeightRange, false);
    s.loadOnStart = profile.ReadInt(kRefLocationSection, "Ref_Loc_On_Start", 1) != 0;
    return s;
}

void SaveReferenceSettings(IProfileStore& profile, const ReferenceSettings& s) {
    const auto value = [&profile](std::string_view key, double v) {
        (void)profile.WriteString(kRefLocationSection, key, FormatC("%018.16f", v));
    };
    // Values are written without a range check or normalisation, so a longitude of -180 saved here
    // loads back as 0 and is rewritten.
    value("Latitude", s.location.latDeg);
    value("Longitude", s.location.lonDeg);
    value("GPS Altitude", s.location.haeM);
    value("MSL Altitude", s.location.mslM);
    (void)profile.WriteInt(kRefLocationSection, "Ref_Loc_On_Start", s.loadOnStart ? 1 : 0);
}

}  // namespace horalux
