#include "engine/view_steps.h"

namespace horalux {
namespace {

// Stamps from a modem-line wait are good to about 0.1 ms: log2 of that.
constexpr int kModemLinePrecisionLog2 = -13;

}  // namespace

CViewSteps::CViewSteps(IProfileStore& profile, const IClock& pcClock, INotifier& notices,
                       ReceiverState& receiverState, CGpsTime& calendar, CGpsNav& position,
                       std::int64_t buildTime, IGpsDataLogSink& dataLog)
    : clock(pcClock),
      notifier(notices),
      state(receiverState),
      gpsTimeCalendar(calendar),
      nav(position),
      syncSettings(profile),
      setter(std::make_unique<CDryRunClockSetter>([this](std::string_view line) {
          if (clockLog) {
              clockLog(line);
          }
      })),
      sync(pcClock, *setter, syncSettings, notices, &dataLog, nullptr, buildTime),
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

void CViewSteps::SyncPcClock() {
    sync.SyncPcClock(SyncInputsFrom(state, gpsTimeCalendar.MillisecondOffset(), OutOfLock()));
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

void CViewSteps::NoteNtpHits(std::uint64_t replies) {
    for (std::uint64_t i = 0; i < replies; ++i) {
        syncSettings.NoteNtpHit();
    }
}

bool CViewSteps::RunLockTest() {
    return nav.UpdateLockState(0, state.gpsTime);
}

}  // namespace horalux
