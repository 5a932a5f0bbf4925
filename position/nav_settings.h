// The position object's stored settings: the averaging filter settings and
// the reference location, with their profile names, defaults and the ranges
// accepted on load and in the "Averaging Parameters" dialog.
//
// Loading repairs: a stored text that does not read as a number, or lies
// outside its accepted range, is replaced (by the default for the averaging
// settings, by 0 for the reference location) and the replacement is written
// back. Engine thread (the profile is the caller's).
#pragma once

#include <string>
#include <string_view>

#include "platform/profile_store.h"
#include "position/geo_position.h"
#include "position/number_text.h"

namespace horalux {

inline constexpr std::string_view kAveragingSection = "Averaging Data";
inline constexpr std::string_view kRefLocationSection = "RefLocation";

// Filter limits (counters saturate there). At least 1: a filter counter is a
// divisor, and a limit below one fix would make it 0 or leave no memory.
inline constexpr ValueRange kWeightLimitRange{1.0, 999999.0};
// DOP weights on load. At least 0.1, the step of their stored text "%04.1f"
// (a smaller weight would be stored as 0 and weigh every fix as nothing).
inline constexpr ValueRange kDopWeightLoadRange{0.1, 99.0};
// DOP weights accepted by the dialog.
inline constexpr ValueRange kDopWeightDialogRange{0.1, 10.0};

struct AveragingSettings {
    double positionWeightLimit = 28800.0;  // position and altitude filter limit
    double rmsWeightLimit = 86400.0;       // RMS filter limit
    double timingWeightLimit = 28800.0;    // timing (Tsigma) filter limit
    bool useDopWeighting = true;           // weight fixes by DOP
    double hdopWeight = 1.5;               // HDOP at which a horizontal fix weighs 1
    double vdopWeight = 2.0;               // VDOP at which a vertical fix or timing sample weighs 1
    double tdopWeight = 1.5;               // kept, shown and saved; the timing filter uses VDOP
    bool restartOnUnlock = true;           // reset the averages when the lock is lost
    bool continueOnRestart = false;  // reload the stored averages at start and re-initialisation

    friend bool operator==(const AveragingSettings&, const AveragingSettings&) = default;
};

// Reads "Position Weight Limit", "RMS Weight Limit", "Timing Weight Limit"
// (kWeightLimitRange), "HDOP Weight", "VDOP Weight", "TDOP Weight"
// (kDopWeightLoadRange) and the integers "Use DOP Weighting", "Restart
// Averages On Unlock", "Restart Averages On Startup" (0 is off, anything
// else on) from "Averaging Data", repairing as the header says.
[[nodiscard]] AveragingSettings LoadAveragingSettings(IProfileStore& profile);
// Writes all nine: limits "%08.1f", weights "%04.1f", flags as 0/1.
void SaveAveragingSettings(IProfileStore& profile, const AveragingSettings& settings);
// Every value within its load range (what the averaging step relies on).
[[nodiscard]] bool AveragingSettingsUsable(const AveragingSettings& settings);
// The dialog's check when OK is pressed: the range message of the first
// value outside its dialog range (limits kWeightLimitRange, weights
// kDopWeightDialogRange), or empty when all are fine.
[[nodiscard]] std::string CheckAveragingDialog(const AveragingSettings& settings);

// The reference location and its start-up flag ("RefLocation").
struct ReferenceSettings {
    GeoPosition location{39.0926354, -104.6493196, 2270.68, 2292.38};
    bool loadOnStart = true;  // "Ref_Loc_On_Start": send it to the receiver at initialisation
};

// A reference location is accepted with latitude -90..90, longitude above
// -180 up to 180 and heights kMinHeightM..kMaxHeightM, all finite.
[[nodiscard]] bool ReferenceLocationUsable(const GeoPosition& location);
// The same meridian named inside the accepted range: -180 becomes 180.
[[nodiscard]] GeoPosition NormalizedReference(const GeoPosition& location);

// Reads "Latitude", "Longitude", "GPS Altitude", "MSL Altitude" (texts;
// an unreadable or out-of-range one becomes 0 and is written back) and the
// integer "Ref_Loc_On_Start".
[[nodiscard]] ReferenceSettings LoadReferenceSettings(IProfileStore& profile);
// Writes the four values ("%018.16f") and "Ref_Loc_On_Start".
void SaveReferenceSettings(IProfileStore& profile, const ReferenceSettings& settings);

}  // namespace horalux
