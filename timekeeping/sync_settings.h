// The "Time Sync" settings of the PC clock step and the model of the "Set PC
// Clock" dialog (CSyncClockDialog): the stored keys, the range checks of OK,
// the last-sync text and the two counters it shows. Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/profile_store.h"
#include "timekeeping/clock_setter.h"

namespace horalux {

inline constexpr std::string_view kTimeSyncSection = "Time Sync";
inline constexpr std::string_view kTimeSyncModeKey = "Time Sync Mode";
inline constexpr std::string_view kTimeSyncDeltaKey = "Time Sync Delta";
inline constexpr std::string_view kTimeSyncDeltaMsecKey = "Time Sync Delta Msec";
inline constexpr std::string_view kTimeSyncOverrideTraimKey = "Time Sync Override TRAIM";
inline constexpr std::string_view kTimeSyncOverrideIntegrityKey = "Time Sync Override Integrity";
inline constexpr std::string_view kTimeSyncMaxOnKey = "Time Sync Max On";
inline constexpr std::string_view kTimeSyncMaxQtyKey = "Time Sync Max Qty";
inline constexpr std::string_view kTimeSyncMaxUnitsKey = "Time Sync Max Units";
// How the clock is set: "step" (default), "dry-run" or "shm:UNIT" (see
// ParseClockSetter).
inline constexpr std::string_view kClockSetterKey = "Clock Setter";
// Where the 1PPS edges come from: "modem line" (default: the modem status
// line chosen with the GPS port) or a kernel PPS device path "/dev/ppsN".
inline constexpr std::string_view kPpsSourceKey = "1PPS Source";
inline constexpr std::string_view kModemLinePpsSource = "modem line";

// Sync modes ("Periodic").
enum : std::int32_t {
    kSyncDisable = 0,
    kSyncOneTime = 1,
    kSyncEverySecond = 2,
    kSyncEveryMinute = 3,
    kSyncEveryHour = 4,
    kSyncEveryDay = 5,
};

struct TimeSyncSettings {
    std::int32_t mode = kSyncDisable;  // 0..5
    bool deltaOn = false;              // the error threshold is active
    std::int32_t deltaMs = 100;        // 10..60000
    bool overrideTraim = false;        // the schedule may run without a 1PPS edge
    bool overrideIntegrity = false;    // set without the 1PPS and lock conditions
    bool maxOn = false;                // the maximum correction is active
    std::int32_t maxQty = 1;           // 1..999
    std::int32_t maxUnits = 0;         // 0 hours, 1 minutes, 2 seconds
    ClockSetterChoice clockSetter;     // "Clock Setter"
    std::string ppsSource = std::string(kModemLinePpsSource);  // "1PPS Source"
    friend bool operator==(const TimeSyncSettings&, const TimeSyncSettings&) = default;
};

// Qty x 3600 (unit 0), x 60 (unit 1), x 1 (unit 2); 0 for any other unit and
// whenever maxOn is false. 0 means no limit.
[[nodiscard]] std::int64_t MaxCorrectionSeconds(const TimeSyncSettings& settings);

// All keys of the section, each with its default when absent. An unreadable
// "Clock Setter" text reads as "step".
[[nodiscard]] TimeSyncSettings LoadTimeSyncSettings(const IProfileStore& profile);

// A count shown by the dialog: unsigned 32-bit, stops at 4294967295.
class CSaturatingCount {
  public:
    void Add();
    void Reset() { count_ = 0; }
    [[nodiscard]] std::uint32_t Value() const { return count_; }
    // "%u", or "> %u" once the count has stopped.
    [[nodiscard]] std::string Text() const;

  private:
    std::uint32_t count_ = 0;
};

// The dialog's result of OK.
enum class SyncDialogCheck {
    Accepted,
    DeltaMsOutOfRange,  // threshold outside 10..60000: the dialog stays open
    MaxQtyOutOfRange,   // quantity outside 1..999: the dialog stays open
};

class CSyncClockSettings {
  public:
    // Loads the keys (the dialog object loads them when it is constructed).
    explicit CSyncClockSettings(IProfileStore& profile);

    // Opening the dialog: reloads every key.
    void Reload();
    // OK with the edited values: range checks first (nothing changes on a
    // failure); then when mode, threshold-active or threshold-ms differ from
    // the stored keys, "Clock Resets" goes back to 0 and those three keys are
    // written; the other keys are always written.
    [[nodiscard]] SyncDialogCheck Ok(const TimeSyncSettings& edited);

    [[nodiscard]] const TimeSyncSettings& Settings() const { return settings_; }
    // The clock step changes the dialog's mode field (never the stored key).
    void SetModeField(std::int32_t mode) { settings_.mode = mode; }

    // After a successful setting, with the display's date text.
    void NoteClockSet(std::string_view dateText);
    // For each request the network time server answered.
    void NoteNtpHit() { ntpHits_.Add(); }

    [[nodiscard]] const std::string& LastSyncText() const { return lastSync_; }
    [[nodiscard]] const CSaturatingCount& ClockResets() const { return clockResets_; }
    [[nodiscard]] const CSaturatingCount& NtpHits() const { return ntpHits_; }

  private:
    IProfileStore& profile_;
    TimeSyncSettings settings_;
    std::string lastSync_;
    CSaturatingCount clockResets_;
    CSaturatingCount ntpHits_;
};

}  // namespace horalux
