/*
 * Runs the engine's once-per-second clock and display steps by copying the receiver state, the
 * calendar's millisecond offset and the latest navigation fix into input structs for the clock
 * sync and the display. CAnnouncedLeap turns the receiver's leap indicator into the UTC day that
 * ends with the leap, and ExportLeapIndicator passes that through the time servers' reply rule.
 * The constructor starts on a dry-run setter and then tries the configured one, keeping the dry
 * run if that fails.
 */
#include "engine/view_steps.h"

#include <chrono>

#include "services/ntp_packet.h"

namespace horalux {
namespace {

// Stamps from a modem-line wait are good to about 0.1 ms: log2 of that.
constexpr int kModemLinePrecisionLog2 = -13;

}  // namespace

// The day is fixed on the first call that sees indicator 1 or 2 with a known GPS time. For
// example, first seen on 15 June: June 1 plus one month is July 1, minus one day is June 30,
// stored as days since 1970-01-01.
void CAnnouncedLeap::Update(const ReceiverState& state) {
    const bool announced = state.leapIndicator == 1 || state.leapIndicator == 2;
    if (!announced) {
        leap = AnnouncedLeap{state.leapIndicator, std::nullopt};
        return;
    }
    // If the GPS time was still 0 when the indicator appeared, no day was stored, so the next call
    // retries.
    if (leap.indicator == state.leapIndicator && leap.dayUtc) {
        return;
    }
    leap.indicator = state.leapIndicator;
    leap.dayUtc.reset();
    const std::optional<CalendarFields> now =
        state.gpsTime != 0 ? CGpsTime::FieldsOf(state.gpsTime) : std::nullopt;
    if (!now) {
        return;
    }
    using namespace std::chrono;
    const year_month_day first{year{now->year}, month{static_cast<unsigned>(now->month)}, day{1}};
    const sys_days lastDay = sys_days{first + months{1}} - days{1};
    leap.dayUtc = lastDay.time_since_epoch().count();
}

std::int32_t ExportLeapIndicator(const AnnouncedLeap& leap, std::int64_t at) {
    TimeServerClockState clockState;
    clockState.synchronised = true;  // the clock step marks an untrusted time itself
    clockState.leapIndicator = leap.indicator;
    clockState.leapDayUtc = leap.dayUtc;
    return ReplyLeapIndicator(clockState, UtcTime{at, 0});
}

CViewSteps::CViewSteps(IProfileStore& profile, const IClock& pcClock, INotifier& notices,
                       ReceiverState& receiverState, CGpsTime& calendar, CGpsNav& position,
                       const IPositionModeSource& positionModeSource, std::int64_t buildTime,
                       IGpsDataLogSink& dataLog)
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
      sync(pcClock, *setter, syncSettings, notices, &dataLog, nullptr, buildTime),
      display(profile, pcClock, calendar, sync, syncSettings, *this, *this, nullptr) {
    // Matches the dry-run setter made in the initializer list, and stays so when the configured
    // setter cannot be made.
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
    // The sync is pointed at the new setter before the old one is released, so it never refers to
    // a destroyed setter.
    sync.SetClockSetter(*made);
    setter = std::move(made);
    setterChoice = choice;
    return true;
}

void CViewSteps::RecordPositionReceiptTime() {
    eaPcMilliseconds = clock.NowUtc().Milliseconds();
}

void CViewSteps::SyncPcClock() {
    SyncInputs in =
        SyncInputsFrom(state, gpsTimeCalendar.MillisecondOffset(), OutOfLock() || receiverSilent);
    // Runs before the export so that this second's sample carries the leap as it stands now.
    announcedLeap.Update(state);
    in.exportLeap = ExportLeapIndicator(announcedLeap.Leap(), state.gpsTime);
    in.eaPcMilliseconds = eaPcMilliseconds;
    // The "$PQVXA" record's position: the receiver's latest fix and what it
    // reported about it (each left empty until reported).
    in.position.havePosition = nav.FixesStored() > 0;
    in.position.latitudeDeg = nav.CurLatitude();
    in.position.longitudeDeg = nav.CurLongitude();
    in.position.speedKnots = nav.SpeedKnots();
    in.position.headingDeg = nav.Heading();
    in.position.satsUsed = nav.SatsUsed();
    in.position.fixMode = nav.FixType();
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

void CViewSteps::NoteNtpHits(std::uint64_t replies) {
    // Each reply adds one hit; zero replies change nothing.
    for (std::uint64_t i = 0; i < replies; ++i) {
        syncSettings.NoteNtpHit();
    }
}

bool CViewSteps::RunLockTest() {
    return nav.UpdateLockState(positionMode.PositionMode(), state.gpsTime);
}

}  // namespace horalux
