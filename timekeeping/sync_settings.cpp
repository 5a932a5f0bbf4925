/*
 * Reads the "Time Sync" profile keys into a TimeSyncSettings, turns the maximum correction into
 * seconds, and backs the dialog model. CSyncClockSettings loads the keys on construction and on
 * Reload. Ok validates, writes the keys and replaces the held copy. NoteClockSet records the
 * last-sync text and counts clock resets in a counter that stops at the 32-bit maximum.
 */
#include "timekeeping/sync_settings.h"

#include <limits>

namespace horalux {

std::int64_t MaxCorrectionSeconds(const TimeSyncSettings& settings) {
    if (!settings.maxOn) {
        return 0;
    }
    switch (settings.maxUnits) {
        case 0:
            // Widening to 64 bits before multiplying keeps the result exact; for example, 999
            // hours gives 3596400 seconds.
            return std::int64_t{settings.maxQty} * 3600;
        case 1:
            return std::int64_t{settings.maxQty} * 60;
        case 2:
            return settings.maxQty;
        default:
            return 0;
    }
}

// Fields absent from the profile take the defaults of a default-constructed TimeSyncSettings. The
// flags default to 0, and any stored non-zero value reads as true.
TimeSyncSettings LoadTimeSyncSettings(const IProfileStore& profile) {
    const TimeSyncSettings def;
    TimeSyncSettings s;
    const auto read = [&](std::string_view key, std::int32_t value) {
        return profile.ReadInt(kTimeSyncSection, key, value);
    };
    s.mode = read(kTimeSyncModeKey, def.mode);
    s.deltaOn = read(kTimeSyncDeltaKey, 0) != 0;
    s.deltaMs = read(kTimeSyncDeltaMsecKey, def.deltaMs);
    s.overrideTraim = read(kTimeSyncOverrideTraimKey, 0) != 0;
    s.overrideIntegrity = read(kTimeSyncOverrideIntegrityKey, 0) != 0;
    s.maxOn = read(kTimeSyncMaxOnKey, 0) != 0;
    s.maxQty = read(kTimeSyncMaxQtyKey, def.maxQty);
    s.maxUnits = read(kTimeSyncMaxUnitsKey, def.maxUnits);
    const std::string setter = profile.ReadString(kTimeSyncSection, kClockSetterKey, "step");
    // A text that ParseClockSetter rejects falls back to the default ClockSetterChoice.
    s.clockSetter = ParseClockSetter(setter).value_or(ClockSetterChoice{});
    s.ppsSource = profile.ReadString(kTimeSyncSection, kPpsSourceKey, kModemLinePpsSource);
    return s;
}

void CSaturatingCount::Add() {
    if (count_ != std::numeric_limits<std::uint32_t>::max()) {
        ++count_;
    }
}

std::string CSaturatingCount::Text() const {
    const std::string number = std::to_string(count_);
    // At the cap the text reads "> 4294967295", because further Add calls were dropped.
    return count_ == std::numeric_limits<std::uint32_t>::max() ? "> " + number : number;
}

CSyncClockSettings::CSyncClockSettings(IProfileStore& profile)
    : profile_(profile), settings_(LoadTimeSyncSettings(profile)) {}

void CSyncClockSettings::Reload() {
    settings_ = LoadTimeSyncSettings(profile_);
}

SyncDialogCheck CSyncClockSettings::Ok(const TimeSyncSettings& edited) {
    if (edited.deltaMs < 10 || edited.deltaMs > 60000) {
        return SyncDialogCheck::DeltaMsOutOfRange;
    }
    if (edited.maxQty < 1 || edited.maxQty > 999) {
        return SyncDialogCheck::MaxQtyOutOfRange;
    }
    // The edits are compared with the stored keys rather than settings_, since SetModeField may
    // have changed the held mode without writing it.
    const TimeSyncSettings stored = LoadTimeSyncSettings(profile_);
    if (edited.mode != stored.mode || edited.deltaOn != stored.deltaOn ||
        edited.deltaMs != stored.deltaMs) {
        clockResets_.Reset();
        profile_.WriteInt(kTimeSyncSection, kTimeSyncModeKey, edited.mode);
        profile_.WriteInt(kTimeSyncSection, kTimeSyncDeltaKey, edited.deltaOn ? 1 : 0);
        profile_.WriteInt(kTimeSyncSection, kTimeSyncDeltaMsecKey, edited.deltaMs);
    }
    profile_.WriteInt(kTimeSyncSection, kTimeSyncOverrideTraimKey, edited.overrideTraim ? 1 : 0);
    profile_.WriteInt(kTimeSyncSection, kTimeSyncOverrideIntegrityKey,
                      edited.overrideIntegrity ? 1 : 0);
    profile_.WriteInt(kTimeSyncSection, kTimeSyncMaxOnKey, edited.maxOn ? 1 : 0);
    profile_.WriteInt(kTimeSyncSection, kTimeSyncMaxQtyKey, edited.maxQty);
    profile_.WriteInt(kTimeSyncSection, kTimeSyncMaxUnitsKey, edited.maxUnits);
    profile_.WriteString(kTimeSyncSection, kClockSetterKey, ClockSetterText(edited.clockSetter));
    profile_.WriteString(kTimeSyncSection, kPpsSourceKey, edited.ppsSource);
    // The held copy changes only after every key has been written, so a range failure leaves it
    // untouched.
    settings_ = edited;
    return SyncDialogCheck::Accepted;
}

void CSyncClockSettings::NoteClockSet(std::string_view dateText) {
    lastSync_ = std::string(dateText);
    clockResets_.Add();
}

}  // namespace horalux
