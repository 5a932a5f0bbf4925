// CGpsNav: the position object. It keeps the current fix (through
// CGpsNavBase), a running weighted average of the fixes (the software
// self-survey) and the reference location the receiver holds; measures how
// far the three lie apart in metres with running RMS values; estimates the
// timing accuracy ("Tsigma"); and supplies the texts of the "Averaging
// Parameters" dialog, which is only a view over this object.
//
// One instance, owned by the main view. Engine thread only. The profile is
// read at construction and written by the operations that say so and by the
// destructor (SaveAverages); it must outlive this object.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/gps_nav.h"
#include "core/receiver_state.h"
#include "platform/profile_store.h"
#include "position/geo_position.h"
#include "position/nav_settings.h"

namespace horalux {

// The receiver settings' position mode, as ReportFix and UpdateLockState
// take it.
inline constexpr int kPositionMode3d = 0;      // "3-D Nav"
inline constexpr int kPositionMode2d = 1;      // "2-D Nav"
inline constexpr int kPositionModeTiming = 2;  // "0-D Nav (Timing)"

// The three positions CGpsNav keeps.
enum class PositionKind { Current, Average, Reference };

// The pairs whose differences are measured: reference minus average,
// average minus current fix, reference minus current fix.
enum class PositionPair { RefAvg = 0, AvgCur = 1, RefCur = 2 };

// One pair's terms, metres (mean squares: square metres).
struct ErrorTerms {
    double latM = 0.0;         // north-south, latitude difference x metres per degree
    double lonM = 0.0;         // east-west, longitude difference x metres per degree
    double horizontalM = 0.0;  // 2-D: sqrt(lat^2 + lon^2)
    double haeM = 0.0;         // ellipsoid height
    double mslM = 0.0;         // mean-sea-level height

    friend bool operator==(const ErrorTerms&, const ErrorTerms&) = default;
};

// What the view does after the reference location changed (after it has
// given the new latitude and longitude to CGpsTime::SetStation).
enum class ReferenceFollowUp {
    SendToReceiver,  // Motorola Binary and Garmin NMEA: send the new hold position
    Nothing,         // the two "Rx Only" modes: the receiver is not configured
    Reinitialise,    // every other mode: run the receiver initialisation again
};
[[nodiscard]] ReferenceFollowUp ReferenceFollowUpFor(InterfaceMode mode);

class CGpsNav final : public CGpsNavBase {
  public:
    // Reads the reference location and the averaging settings (writing back
    // repaired values), then LoadAverages; error terms 500 ns and 500 ns.
    // state, commands (may be null) and profile must outlive this object.
    CGpsNav(const ReceiverState& state, IReceiverCommands* commands, IProfileStore& profile);
    // Runs SaveAverages.
    ~CGpsNav() override;

    // Stores the fix and runs one averaging step; returns the Maidenhead
    // locator of the current fix for the view to show. A fix that is not a
    // usable position (IsUsablePosition: NaN, infinite, latitude beyond 90,
    // longitude beyond 180, height beyond kMinHeightM..kMaxHeightM) is
    // ignored: nothing changes and the locator of the previous fix returns.
    std::string ReportFix(double latDeg, double lonDeg, double haeM, double mslM,
                          int positionMode) override;

    // The lock test, once per displayed second. timeValue: the UTC second
    // (seconds since 1970) named in the "Locked since" text. The lock is
    // lost with fewer satellites used than the solution has unknowns: 4 in
    // position mode 0 (3-D), 3 in mode 1 (2-D), 1 in mode 2 (position hold);
    // never in other modes. While lost, each call counts one more unlocked
    // second. Returns true when locked.
    bool UpdateLockState(int positionMode, std::int64_t timeValue);

    // The receiver's timing error terms A and B, nanoseconds. Non-finite
    // values are ignored.
    void SetTimingErrorTerms(double aNs, double bNs);

    // Adopts a reference location and writes the five "RefLocation" values.
    // False (and nothing changes) when ReferenceLocationUsable refuses it;
    // a longitude of -180 is stored as 180.
    [[nodiscard]] bool SetReferenceLocation(const GeoPosition& location);
    [[nodiscard]] bool SetReferenceFromAverage();
    [[nodiscard]] bool SetReferenceFromCurrent();
    [[nodiscard]] GeoPosition GetReferenceLocation() const { return reference.location; }
    [[nodiscard]] bool RefLocOnStart() const { return reference.loadOnStart; }
    // Stores the flag and writes "Ref_Loc_On_Start".
    void SetRefLocOnStart(bool load);

    // Restarts the averages at the current fix: counters, differences, mean
    // squares and RMS 0, Tsigma values -1 (average 0), unlock count 0; the
    // next locked step starts the average at the fix it sees.
    void ResetAverages();
    // Writes the seven stored-average values ("%018.16f" numbers).
    void SaveAverages();
    // With "Continue on Program Restart" off: ResetAverages. On: reads the
    // seven values back; a set that does not describe usable averages (a
    // position outside IsUsablePosition, a counter outside 0..999999, a
    // negative or non-finite mean square) is dropped with ResetAverages.
    void LoadAverages();

    // The dialog's "Reset" buttons.
    void ResetPositionFilter();  // both position counters 0, average = current fix
    void ResetRmsFilter();       // RMS counter 0
    void ResetTimingFilter();    // Tsigma max, min, average = Tsigma; counter 0
    void ResetAllFilters();      // the three above
    void ResetUnlockCount();

    [[nodiscard]] const AveragingSettings& Settings() const { return settings; }
    // The dialog's OK: adopts and stores the settings. False (nothing
    // changes) when a value is outside its load range.
    [[nodiscard]] bool ApplySettings(const AveragingSettings& newSettings);
    // Motorola binary receivers of models 6 and 11: DOP weighting is forced
    // off and its controls are disabled.
    [[nodiscard]] bool DopWeightingForcedOff() const;

    [[nodiscard]] GeoPosition Current() const;
    [[nodiscard]] GeoPosition Average() const { return average; }
    [[nodiscard]] GeoPosition Position(PositionKind kind) const;
    // Ellipsoid minus sea-level height of the current fix, metres.
    [[nodiscard]] double CurrentGeoidSeparation() const { return CurHae() - CurMsl(); }
    // FormatPositionText of one of the three positions.
    [[nodiscard]] std::string FormatPosition(PositionKind kind, int format) const;
    // DopSummaryText of the current DOPs.
    [[nodiscard]] std::string DopSummaryText() const;

    [[nodiscard]] double PositionCount() const { return positionCount; }
    [[nodiscard]] double AltitudeCount() const { return altitudeCount; }
    [[nodiscard]] double RmsCount() const { return rmsCount; }
    [[nodiscard]] double TimingCount() const { return timingCount; }
    [[nodiscard]] std::int32_t UnlockCount() const { return unlockCount; }
    [[nodiscard]] bool Locked() const { return locked; }
    [[nodiscard]] bool ResetPending() const { return resetPending; }
    [[nodiscard]] double MetresPerDegreeLat() const { return metresPerDegreeLat; }
    [[nodiscard]] double MetresPerDegreeLon() const { return metresPerDegreeLon; }
    [[nodiscard]] double ErrorTermA() const { return errorTermA; }            // ns
    [[nodiscard]] double ErrorTermB() const { return errorTermB; }            // ns
    [[nodiscard]] double ErrorTermSquare() const { return errorTermSquare; }  // A^2 + B^2, ns^2

    // Timing accuracy estimate, nanoseconds; -1 = none since the last reset
    // (the average is 0 then).
    [[nodiscard]] double Tsigma() const { return tsigma; }
    [[nodiscard]] double TsigmaMax() const { return tsigmaMax; }
    [[nodiscard]] double TsigmaMin() const { return tsigmaMin; }
    [[nodiscard]] double TsigmaAverage() const { return tsigmaAverage; }

    [[nodiscard]] const ErrorTerms& Difference(PositionPair pair) const;
    [[nodiscard]] const ErrorTerms& MeanSquare(PositionPair pair) const;
    [[nodiscard]] const ErrorTerms& Rms(PositionPair pair) const;

    // Dialog texts.
    // "Tsigma %03.0f nsec (max %3.0f, average %3.0f, min %3.0f)", or "No
    // Timing Solution. Not enough satellites tracked." after the lock was
    // lost, or empty.
    [[nodiscard]] const std::string& TsigmaText() const { return tsigmaText; }
    // "%d%b%y %H:%M:%S UTC" of the second the lock was gained; empty while
    // the lock is lost.
    [[nodiscard]] const std::string& LockedSinceText() const { return lockedSinceText; }
    // "%i" of the position counter, or "%i/%i" (position, altitude) when the
    // two differ.
    [[nodiscard]] std::string PositionCountText() const;
    [[nodiscard]] std::string RmsCountText() const;     // "%i"
    [[nodiscard]] std::string TimingCountText() const;  // "%i"
    [[nodiscard]] std::string UnlockCountText() const;  // "%i"
    // The "Position Averaging - Error Terms" box: a header line, then for
    // each pair a line of the five differences and a line of their RMS
    // values; lines end in CR LF, columns are tab-separated.
    [[nodiscard]] std::string ReportText() const;

  private:
    struct Weight {
        double w = 1.0;     // weight of the new value
        double rest = 0.0;  // weight of the old average; w + rest = counter
    };
    [[nodiscard]] Weight FixWeight(double counter, double dop, double weightSetting) const;
    void RunAveragingStep(int positionMode);
    void UpdateTiming(int positionMode);
    void UpdateHorizontal();
    void UpdateVertical();
    void StoreReference();

    IProfileStore& profile;
    AveragingSettings settings;
    ReferenceSettings reference;
    double metresPerDegreeLat = 111111.1;
    double metresPerDegreeLon = 111111.1;

    GeoPosition average;
    double positionCount = 0.0;
    double altitudeCount = 0.0;
    double rmsCount = 0.0;
    double timingCount = 0.0;
    std::int32_t unlockCount = 0;
    bool locked = false;
    bool resetPending = false;
    bool positionActive = false;  // the previous locked step had a 2-D or 3-D fix
    bool timingShown = false;     // a Tsigma text was shown since "No Timing Solution"

    double errorTermA = 500.0;  // ns
    double errorTermB = 500.0;  // ns
    double errorTermSquare = 500000.0;
    double tsigma = -1.0;
    double tsigmaMax = -1.0;
    double tsigmaMin = -1.0;
    double tsigmaAverage = 0.0;

    std::array<ErrorTerms, 3> differences{};
    std::array<ErrorTerms, 3> meanSquares{};
    std::array<ErrorTerms, 3> rmsValues{};

    std::string tsigmaText;
    std::string lockedSinceText;
};

}  // namespace horalux
