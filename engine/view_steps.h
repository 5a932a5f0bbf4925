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
    CViewSteps(IProfileStore& profile, const IClock& clock, INotifier& notifier,
               ReceiverState& state, CGpsTime& gpsTimeCalendar, CGpsNav& nav,
               const IPositionModeSource& positionMode, std::int64_t buildTime);

    // Replaces the clock setter for this run (horaluxd --clock-setter).
    [[nodiscard]] bool UseClockSetter(const ClockSetterChoice& choice);
    [[nodiscard]] const ClockSetterChoice& ClockSetter() const { return setterChoice; }
    // Lines the dry-run setter writes; dropped when unset.
    void SetClockLog(ClockLogLine log) { clockLog = std::move(log); }
    void SetPpsLineConfigured(bool configured) { ppsLineConfigured = configured; }
    void SetClosing(bool isClosing) { closing = isClosing; }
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
    CClockDisplay display;
    bool ppsLineConfigured = false;
    bool closing = false;
};

}  // namespace horalux
