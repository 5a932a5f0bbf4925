#include "engine/view_steps.h"

namespace horalux {
namespace {

// Stamps from a modem-line wait are good to about 0.1 ms: log2 of that.
constexpr int kModemLinePrecisionLog2 = -13;

}  // namespace

CViewSteps::CViewSteps(IProfileStore& profile, const IClock& pcClock, INotifier& notices,
                       ReceiverState& receiverState, CGpsTime& calendar, CGpsNav& position,
                       const IPositionModeSource& positionModeSource, std::int64_t buildTime)
    : clock(pcClock),
      notifier(notices),
      state(receiverState),
      gpsTimeCalendar(calendar),
      nav(position),
      positionMode(positionModeSource),
      syncSettings(profile),
      setter(std::make_unique<CDryRunClockSetter>([this](std::string_view line) {
          if (clockLog) {
              clockLog(line);
          }
      })),
      sync(pcClock, *setter, syncSettings, notices, nullptr, nullptr, buildTime),
      display(profile, pcClock, calendar, sync, syncSettings, *this, *this, nullptr) {
    setterChoice.kind = ClockSetterKind::DryRun;
    if (!UseClockSetter(syncSettings.Settings().clockSetter)) {
        notifier.Notify(NoticeKind::Warning, "The PC clock is not set: dry run only");
    }
    sync.ApplySyncSettings();
}

bool CViewSteps::UseClockSetter(const ClockSetterChoice& choice) {
    std::string error;
    std::unique_ptr<IClockSetter> made = MakeClockSetter(
        choice,
        [this](std::string_view line) {
            if (clockLog) {
                clockLog(line);
            }
        },
        kModemLinePrecisionLog2, error);
    if (!made) {
        notifier.Notify(NoticeKind::Warning,
                        "Clock setter \"" + ClockSetterText(choice) + "\" unavailable: " + error);
        return false;
    }
    sync.SetClockSetter(*made);
    setter = std::move(made);
    setterChoice = choice;
    return true;
}

void CViewSteps::RecordPositionReceiptTime() {
    eaPcMilliseconds = clock.NowUtc().Milliseconds();
}

void CViewSteps::SyncPcClock() {
    SyncInputs in = SyncInputsFrom(state, gpsTimeCalendar.MillisecondOffset(), OutOfLock());
    in.eaPcMilliseconds = eaPcMilliseconds;
    sync.SyncPcClock(in);
    if (afterClockStep) {
        afterClockStep();
    }
}

void CViewSteps::UpdateClockDisplay() {
    DisplayInputs in;
    in.gpsTime = state.gpsTime;
    in.gpsUtcOffset = state.gpsUtcOffset;
    in.leapPending = state.leapPending;
    in.ppsHandled = state.ppsHandled;
    in.decoderClockStep = state.decoderClockStep;
    in.ppsLineConfigured = ppsLineConfigured;
    in.closing = closing;
    display.UpdateClockDisplay(in);
}

bool CViewSteps::RunLockTest() {
    return nav.UpdateLockState(positionMode.PositionMode(), state.gpsTime);
}

}  // namespace horalux
