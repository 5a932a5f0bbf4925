// The once-per-second PC clock step (SyncPcClock): measures the clock error
// (PC minus GPS), learns a small millisecond correction from the result of
// each setting, decides from the schedule and the error threshold whether the
// clock is due, sets it through the chosen clock setter, and hands the
// "$PQVXT" and "$PQVXA" records to the GPS data log. Engine thread only.
//
// The error and the step are measured from the PC stamp of the 1PPS edge
// (taken by the capture thread at the edge), not from a reading taken when
// the engine gets round to this step: the latency of the engine neither
// enters the setting nor hides in a zero error. Without an edge (a decoder
// runs the step on a time message) the engine's own reading is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/receiver_state.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "timekeeping/clock_setter.h"
#include "timekeeping/sync_settings.h"

namespace horalux {

// What the GPS data log's second rule depends on.
struct GpsLogSecondRule {
    bool enabled = false;
    std::int32_t intervalSeconds = 0;  // N; 0 = no records
    bool useGpsSeconds = false;        // "Use GPS Sec #": count in GPS seconds
    bool plusOneSecOffset = false;     // "+1 Sec offset"
    bool minusOneSecOffset = false;    // "-1 Sec offset"
};

// The GPS data log as the clock step sees it. Engine thread only.
class IGpsDataLogSink {
  public:
    virtual ~IGpsDataLogSink() = default;
    [[nodiscard]] virtual bool IsOpen() const = 0;
    [[nodiscard]] virtual GpsLogSecondRule SecondRule() const = 0;
    // The log writes a handed record (plus a line end) only while its file is
    // open, the record is not empty and this flag is set.
    virtual void SetLogSecondFlag(bool set) = 0;
    virtual void HandRecord(std::string_view record) = 0;
};

// What the main view shows of the step. Engine thread only.
class IClockSyncObserver {
  public:
    virtual ~IClockSyncObserver() = default;
    // The adaptive correction's field, "%1.1i" of the correction in ms.
    virtual void CorrectionChanged(std::string_view text) = 0;
};

// The fix quantities of the "$PQVXA" record; a negative value means "not
// reported" and leaves its field empty.
struct PositionRecordInputs {
    bool havePosition = false;  // latitude and longitude are known
    double latitudeDeg = 0.0;   // north positive
    double longitudeDeg = 0.0;  // east positive
    double speedKnots = -1.0;
    double headingDeg = -1.0;
    std::int32_t satsUsed = -1;
    std::int32_t fixMode = -1;
};

// Everything the step reads about the current second.
struct SyncInputs {
    std::int64_t gpsTime = 0;  // UTC second the edge marks (0 = none yet)
    bool ppsHandled = false;   // a 1PPS edge drove this step
    PcStamp ppsStamp;          // the PC stamp of that edge
    bool outOfLock = false;    // the display's lock test failed
    std::int32_t rxModel = 0;
    std::int32_t millisecondOffset = 0;  // CGpsTime::MillisecondOffset
    // Millisecond of the PC clock when the last Motorola position message
    // arrived (models 1, 2, 7, 8, 9, 18); empty when not recorded.
    std::optional<std::int32_t> eaPcMilliseconds;
    float rxSecondsWithFraction = 0.0F;
    std::int32_t gpsUtcOffset = 0;
    PositionRecordInputs position;
    // The leap warning an exported sample of this second carries while the
    // receiver's time is trusted: 0 none, 1 insert, 2 delete (the engine
    // gives it only in the UTC month whose last day ends with the leap).
    std::int32_t exportLeap = 0;
};

// RFC 5905 leap indicator 3: the exported time is not to be used.
inline constexpr int kLeapNotInSync = 3;

// What the last clock step that was due (or the last export) did.
struct ClockStepReport {
    ClockSetOutcome outcome = ClockSetOutcome::Refused;
    UtcTime target;                 // the time set, or that would have been set, or exported
    std::int64_t clockErrorMs = 0;  // the error measured in that step
    int leapIndicator = 0;          // for Exported: the sample's leap indicator
    friend bool operator==(const ClockStepReport&, const ClockStepReport&) = default;
};

// Builds the inputs from the receiver state.
[[nodiscard]] SyncInputs SyncInputsFrom(const ReceiverState& state, std::int32_t millisecondOffset,
                                        bool outOfLock);

// "Error while trying to set System Time\nValue = \"<%#c> UTC\"\nSysErr: ..."
[[nodiscard]] std::string ClockSetFailureText(std::int64_t targetSeconds,
                                              std::string_view systemErrorText);
// "ddmm.mmmm,N" / "dddmm.mmmm,E" (minutes rounded to 4 decimals).
[[nodiscard]] std::string NmeaLatitude(double latitudeDeg);
[[nodiscard]] std::string NmeaLongitude(double longitudeDeg);
// The "$PQVXA" position record for gpsTime (the second the edge marks).
[[nodiscard]] std::string PositionRecord(std::int64_t gpsTime, float rxSecondsWithFraction,
                                         const PositionRecordInputs& position);
// The GPS data log's second rule for GPS second s (0..59).
[[nodiscard]] bool LogSecondDue(const GpsLogSecondRule& rule, std::int32_t second,
                                std::int32_t gpsUtcOffset);

class CClockSync;

// The clock step for a status line: "clock error 5 ms" and, once a step was
// due, what it did: ", set 12:00:05", ", would set 12:00:05" (dry run),
// ", refused 12:00:05", or ", exported 12:00:05" (with " not in sync" when
// the sample said so); the time is the target's UTC second.
[[nodiscard]] std::string ClockStepStatus(const CClockSync& sync);

class CClockSync {
  public:
    // clock: the PC clock (read when no edge stamp exists); setter: how the
    // clock is set; dialog: the settings model, whose mode field the step
    // changes; notifier: the refusal warning; log, observer: may be null.
    // buildTime: UTC seconds; an earlier gpsTime is never used.
    // REQUIRES: every reference outlives this object.
    CClockSync(const IClock& clock, IClockSetter& setter, CSyncClockSettings& dialog,
               INotifier& notifier, IGpsDataLogSink* log, IClockSyncObserver* observer,
               std::int64_t buildTime);

    // Copies the dialog's settings into the working copy (start-up, and OK in
    // the dialog). A mode outside 1..5 becomes 0.
    void ApplySyncSettings();
    // Another setter (the settings changed). REQUIRES: outlives this object.
    void SetClockSetter(IClockSetter& setter) { setter_ = &setter; }

    // The once-per-second step.
    void SyncPcClock(const SyncInputs& in);

    // PC minus GPS at the instant measured, ns and ms (truncated toward
    // zero); 0 before the first measurement.
    [[nodiscard]] std::int64_t ClockErrorNs() const { return clockErrorNs_; }
    [[nodiscard]] std::int64_t ClockErrorMs() const { return clockErrorMs_; }
    // The PC clock reading the last error was measured from.
    [[nodiscard]] UtcTime PcReading() const { return pcReading_; }
    [[nodiscard]] std::int32_t AdaptiveCorrectionMs() const { return correctionMs_; }
    [[nodiscard]] std::int32_t Mode() const { return mode_; }
    [[nodiscard]] bool ThresholdActive() const { return thresholdActive_; }
    [[nodiscard]] bool Due() const { return due_; }
    // Set after a setting that moved the PC clock; the display clears it.
    [[nodiscard]] bool ClockSetFlag() const { return clockSet_; }
    void ClearClockSetFlag() { clockSet_ = false; }
    // The last target time (set or attempted).
    [[nodiscard]] UtcTime LastTarget() const { return target_; }
    // Since start: settings that moved the PC clock, settings a dry run
    // reported instead, refusals, and samples offered to an exporter (those
    // marked not in sync included).
    [[nodiscard]] std::uint64_t SettingsMade() const { return settingsMade_; }
    [[nodiscard]] std::uint64_t SettingsWouldMake() const { return settingsWouldMake_; }
    [[nodiscard]] std::uint64_t Refusals() const { return refusals_; }
    [[nodiscard]] std::uint64_t EdgesExported() const { return edgesExported_; }
    // The last setting made, reported by a dry run, refused, or exported;
    // empty before the first.
    [[nodiscard]] const std::optional<ClockStepReport>& LastReport() const { return lastReport_; }

  private:
    void AdaptCorrection();
    void DecideDue(const SyncInputs& in, std::int32_t gpsSecondOfDay);
    [[nodiscard]] UtcTime BuildTarget(const SyncInputs& in) const;
    void ApplySetting();
    void Export(const SyncInputs& in);
    void WriteLogRecords(const SyncInputs& in);

    const IClock& clock_;
    IClockSetter* setter_;
    CSyncClockSettings& dialog_;
    INotifier& notifier_;
    IGpsDataLogSink* log_;
    IClockSyncObserver* observer_;
    std::int64_t buildTime_;

    // Working copy of the settings.
    std::int32_t mode_ = kSyncDisable;
    bool thresholdActive_ = false;
    std::int64_t thresholdMs_ = 100;
    std::int64_t maxSeconds_ = 0;
    bool overrideTraim_ = false;
    bool overrideIntegrity_ = false;

    std::int64_t clockErrorNs_ = 0;
    std::int64_t clockErrorMs_ = 0;
    UtcTime pcReading_;
    bool due_ = false;
    bool setLastSecond_ = false;  // the previous step really set the clock
    std::int32_t correctionMs_ = 0;
    std::int32_t shownCorrectionMs_ = 0;  // the field starts at "0"
    bool clockSet_ = false;
    UtcTime target_;
    std::uint64_t settingsMade_ = 0;
    std::uint64_t settingsWouldMake_ = 0;
    std::uint64_t refusals_ = 0;
    std::uint64_t edgesExported_ = 0;
    std::optional<ClockStepReport> lastReport_;
};

}  // namespace horalux
