// The view's once-per-second steps: the hub's and the decoders' calls to
// the clock step, the display step and the lock indication, answered by the
// timekeeping objects. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "link/receiver_hub.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/profile_store.h"
#include "position/gps_nav.h"
#include "timekeeping/clock_display.h"
#include "timekeeping/clock_setter.h"
#include "timekeeping/clock_sync.h"
#include "timekeeping/sync_settings.h"

namespace horalux {

// The leap second the receiver announced, as the time servers and the
// shared-memory export pass it on: the receiver state's leapIndicator (-1
// unknown, 0 none, 1 insert, 2 delete) and the UTC day whose end holds the
// leap (days since 1970-01-01; empty without an announcement).
struct AnnouncedLeap {
    std::int32_t indicator = -1;
    std::optional<std::int64_t> dayUtc;
};

// Follows the receiver state's leap indicator. The decoders set 1 or 2 only
// during the UTC month whose last day ends with the leap, so the day is the
// last day of the month in which the indicator was first seen; it is kept
// while the indicator stays, so that an indicator not yet cleared after the
// leap (the next leap request comes up to a minute later) does not warn of
// a leap at the end of the following month.
class CAnnouncedLeap {
  public:
    // Engine thread, once per second.
    void Update(const ReceiverState& state);
    [[nodiscard]] const AnnouncedLeap& Leap() const { return leap; }

  private:
    AnnouncedLeap leap;
};

// The leap warning of a sample exported for UTC second at while the
// receiver's time is trusted: the time servers' rule (ReplyLeapIndicator)
// for the announced leap, 0..2.
[[nodiscard]] std::int32_t ExportLeapIndicator(const AnnouncedLeap& leap, std::int64_t at);

// The receiver settings' GPS mode as the lock test reads it (0 3-D, 1 2-D,
// 2 position hold): in position hold one satellite keeps the lock.
class IPositionModeSource {
  public:
    virtual ~IPositionModeSource() = default;
    [[nodiscard]] virtual std::int32_t PositionMode() const = 0;
};

class CViewSteps final : public IHubClockSteps, private ILockState, private ISoundPlayer {
  public:
    // Every reference must outlive this object. The clock setter is the
    // "Clock Setter" of "Time Sync" unless setterOverride gives another for
    // this run; a setter that cannot be made (a shared-memory segment that
    // cannot be attached) falls back to the dry run and says why.
    // dataLog receives the clock step's "$PQVXT" and "$PQVXA" records.
    CViewSteps(IProfileStore& profile, const IClock& clock, INotifier& notifier,
               ReceiverState& state, CGpsTime& gpsTimeCalendar, CGpsNav& nav,
               const IPositionModeSource& positionMode, std::int64_t buildTime,
               IGpsDataLogSink& dataLog);

    // Replaces the clock setter for this run (horaluxd --clock-setter).
    [[nodiscard]] bool UseClockSetter(const ClockSetterChoice& choice);
    [[nodiscard]] const ClockSetterChoice& ClockSetter() const { return setterChoice; }
    // Lines the dry-run setter writes; dropped when unset.
    void SetClockLog(ClockLogLine log) { clockLog = std::move(log); }
    void SetPpsLineConfigured(bool configured) { ppsLineConfigured = configured; }
    void SetClosing(bool isClosing) { closing = isClosing; }
    // The receiver has fallen silent (its messages stopped; its 1PPS may go
    // on): until it talks again the clock step takes its time as out of
    // lock, so the clock is not set from it and exported samples say "not in
    // sync".
    void SetReceiverSilent(bool silent) { receiverSilent = silent; }
    // Called after every clock step (the time servers learn from it whether
    // the PC clock is on GPS time).
    void SetAfterClockStep(std::function<void()> fn) { afterClockStep = std::move(fn); }

    void SyncPcClock() override;
    void UpdateClockDisplay() override;
    // A Motorola "@@Ea" arrived now: the clock step keeps the millisecond of
    // the PC clock, to recognise a position message that came late.
    void RecordPositionReceiptTime();
    [[nodiscard]] bool OutOfLock() const override { return display.OutOfLock(); }

    [[nodiscard]] const CClockSync& Sync() const { return sync; }
    // The announced leap as of the last clock step.
    [[nodiscard]] const AnnouncedLeap& Leap() const { return announcedLeap.Leap(); }
    // The "Set PC Clock" dialog's model: its "NTP Hits" count.
    [[nodiscard]] const CSyncClockSettings& SyncSettings() const { return syncSettings; }
    // Replies the time server sent: each counts as one "NTP Hits".
    void NoteNtpHits(std::uint64_t replies);
    [[nodiscard]] const CClockDisplay& Display() const { return display; }

  private:
    bool RunLockTest() override;
    void Play(TickSound /*sound*/) override {}  // the daemon is silent

    const IClock& clock;
    INotifier& notifier;
    ReceiverState& state;
    CGpsTime& gpsTimeCalendar;
    CGpsNav& nav;
    const IPositionModeSource& positionMode;
    std::optional<std::int32_t> eaPcMilliseconds;
    ClockLogLine clockLog;
    std::function<void()> afterClockStep;
    CSyncClockSettings syncSettings;
    ClockSetterChoice setterChoice;
    std::unique_ptr<IClockSetter> setter;
    CClockSync sync;
    CAnnouncedLeap announcedLeap;
    CClockDisplay display;
    bool ppsLineConfigured = false;
    bool closing = false;
    bool receiverSilent = false;
};

}  // namespace horalux
