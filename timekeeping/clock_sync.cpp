/*
 * Runs the once-per-second PC clock step and formats the text it produces. SyncPcClock first drops
 * a second whose GPS time is zero, earlier than the build time or out of the date range. It then
 * measures PC minus GPS from the edge stamp or a clock reading, and lets AdaptCorrection learn if
 * the previous call really set the clock. DecideDue then asks whether the schedule or threshold
 * calls for a setting, and the step builds the target and either exports the edge or applies the
 * setting. due_ and setLastSecond_ carry from one call to the next, so each call learns from the
 * one before it. The free functions build the refusal warning, the NMEA angles, the "$PQVXA"
 * record and the status line, and decide the log's record seconds.
 */
#include "timekeeping/clock_sync.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/gps_time.h"
#include "platform/sim_clock.h"

namespace horalux {
namespace {

constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNsPerSecond = 1000000000;
// Bounds the learnt correction to ±999 ms.
constexpr std::int32_t kCorrectionLimitMs = 999;

// The receivers that take the 1PPS time offset command.
bool TakesPpsOffsetCommand(std::int32_t rxModel) {
    // A plain membership test over the listed model codes; BuildTarget uses it to decide whether
    // the previous-second rule can apply.
    constexpr std::int32_t kModels[] = {3, 4, 5, 8, 9, 18, 19, 21, 22, 23, 24, 25};
    for (const std::int32_t model : kModels) {
        if (model == rxModel) {
            return true;
        }
    }
    return false;
}

// Formats a signed angle as NMEA degrees and minutes to four decimals with a hemisphere letter. A
// NaN or infinite angle is written as 0 with the positive letter.
std::string NmeaAngle(double degrees, int degreeDigits, char positive, char negative) {
    if (!std::isfinite(degrees)) {
        degrees = 0.0;
    }
    const char hemisphere = degrees < 0.0 ? negative : positive;
    // Whole 1e-4 minutes, so that rounding carries into the degrees.
    const long long total = std::llround(std::fabs(degrees) * 60.0 * 10000.0);
    const long long wholeDegrees = total / 600000;
    const long long rest = total % 600000;
    char text[40];
    // "%0*lld" takes the width from degreeDigits: 2 pads latitude degrees, 3 pads longitude.
    std::snprintf(text, sizeof text, "%0*lld%02lld.%04lld,%c", degreeDigits, wholeDegrees,
                  rest / 10000, rest % 10000, hemisphere);
    return text;
}

}  // namespace

// Copies the state's fields for one step. eaPcMilliseconds, position and exportLeap keep their
// defaults here, so a caller that needs them fills them in afterwards.
SyncInputs SyncInputsFrom(const ReceiverState& state, std::int32_t millisecondOffset,
                          bool outOfLock) {
    SyncInputs in;
    in.gpsTime = state.gpsTime;
    in.ppsHandled = state.ppsHandled;
    in.ppsStamp = state.ppsStamp;
    in.outOfLock = outOfLock;
    in.rxModel = ModelCode(state.identity.rxModel);
    in.millisecondOffset = millisecondOffset;
    in.rxSecondsWithFraction = state.rxSecondsWithFraction;
    in.gpsUtcOffset = state.gpsUtcOffset;
    return in;
}

// Builds the warning shown when the setter refuses: the target second as a full date and time,
// then the system's error text.
std::string ClockSetFailureText(std::int64_t targetSeconds, std::string_view systemErrorText) {
    std::string text = "Error while trying to set System Time\nValue = \"";
    text += CGpsTime(targetSeconds).Format("%#c");
    text += " UTC\"\nSysErr: ";
    text += systemErrorText;
    text += "\nWARNING - Disabling system clock synchronization.";
    text += "\n\t use Set PC Clock on main menu to re-enable.";
    return text;
}

std::string NmeaLatitude(double latitudeDeg) {
    return NmeaAngle(latitudeDeg, 2, 'N', 'S');
}
std::string NmeaLongitude(double longitudeDeg) {
    return NmeaAngle(longitudeDeg, 3, 'E', 'W');
}

// The date and HHMM come from gpsTime - 1, the second before the edge, and the receiver's
// fractional seconds follow straight after HHMM. For gpsTime at 12:00:20 and 19.5, the time field
// is "120019.50".
std::string PositionRecord(std::int64_t gpsTime, float rxSecondsWithFraction,
                           const PositionRecordInputs& position) {
    std::string record = "$PQVXA,";
    record += CGpsTime(gpsTime - 1).Format("%Y%m%d,%H%M");
    char field[48];
    std::snprintf(field, sizeof field, "%05.2f,", static_cast<double>(rxSecondsWithFraction));
    record += field;
    // Without a position, the latitude, hemisphere, longitude and hemisphere fields are all left
    // empty.
    if (position.havePosition) {
        record += NmeaLatitude(position.latitudeDeg) + "," + NmeaLongitude(position.longitudeDeg);
    } else {
        record += ",,,";
    }
    // A negative speed, heading, satellite count or fix mode leaves only its comma. "%.2d" pads
    // the satellite count to two digits, so 7 prints as 07.
    if (position.speedKnots >= 0.0) {
        std::snprintf(field, sizeof field, ",%05.1f", position.speedKnots);
        record += field;
    } else {
        record += ",";
    }
    record += ",N";
    if (position.headingDeg >= 0.0) {
        std::snprintf(field, sizeof field, ",%05.1f", position.headingDeg);
        record += field;
    } else {
        record += ",";
    }
    if (position.satsUsed >= 0) {
        std::snprintf(field, sizeof field, ",%.2d", position.satsUsed);
        record += field;
    } else {
        record += ",";
    }
    if (position.fixMode >= 0) {
        std::snprintf(field, sizeof field, ",%01i", position.fixMode);
        record += field;
    } else {
        record += ",";
    }
    return record;
}

// Shifts the second by the options, wraps it into 0..59 and tests it against the interval. With
// interval 5, second 12 plus GPS offset 18 gives 30, which is due; "-1 Sec offset" turns 59 into
// 60, which wraps to 0 and is due.
bool LogSecondDue(const GpsLogSecondRule& rule, std::int32_t second, std::int32_t gpsUtcOffset) {
    // A disabled rule or an interval of zero or less is not due, which also keeps the modulo below
    // from dividing by zero.
    if (!rule.enabled || rule.intervalSeconds <= 0) {
        return false;
    }
    std::int64_t s = second;
    if (rule.useGpsSeconds) {
        s += gpsUtcOffset;
    }
    if (rule.plusOneSecOffset) {
        // "+1 Sec offset" moves the tested second back one and "-1 Sec offset" forward one; with
        // both set they cancel.
        s -= 1;
    }
    if (rule.minusOneSecOffset) {
        s += 1;
    }
    // C++ % keeps the sign of a negative s, so 60 is added before the second modulo to land in
    // 0..59.
    const std::int64_t ofMinute = ((s % 60) + 60) % 60;
    return ofMinute % rule.intervalSeconds == 0;
}

// Appends the last report's outcome and target second once a report exists. "not in sync" appears
// only for an export that carried leap indicator 3.
std::string ClockStepStatus(const CClockSync& sync) {
    std::string text = "clock error " + std::to_string(sync.ClockErrorMs()) + " ms";
    if (const auto& report = sync.LastReport()) {
        text += ", ";
        text += ClockSetOutcomeText(report->outcome);
        text += " " + CGpsTime(report->target.seconds).Format("%H:%M:%S");
        if (report->outcome == ClockSetOutcome::Exported &&
            report->leapIndicator == kLeapNotInSync) {
            text += " not in sync";
        }
    }
    return text;
}

// The setter is kept as a pointer so that SetClockSetter can swap it.
CClockSync::CClockSync(const IClock& clock, IClockSetter& setter, CSyncClockSettings& dialog,
                       INotifier& notifier, IGpsDataLogSink* log, IClockSyncObserver* observer,
                       std::int64_t buildTime)
    : clock_(clock),
      setter_(&setter),
      dialog_(dialog),
      notifier_(notifier),
      log_(log),
      observer_(observer),
      buildTime_(buildTime) {}

void CClockSync::ApplySyncSettings() {
    const TimeSyncSettings& s = dialog_.Settings();
    // A mode outside one-time..every-day becomes disabled, so DecideDue's switch sees only the
    // modes it handles or the default.
    mode_ = s.mode >= kSyncOneTime && s.mode <= kSyncEveryDay ? s.mode : kSyncDisable;
    thresholdActive_ = s.deltaOn;
    thresholdMs_ = s.deltaMs;
    // Zero means no limit, and SyncPcClock then skips the check.
    maxSeconds_ = MaxCorrectionSeconds(s);
    overrideTraim_ = s.overrideTraim;
    overrideIntegrity_ = s.overrideIntegrity;
}

// Runs only after a step that really set the clock, so clockErrorMs_ is what that setting left. A
// PC behind GPS (negative) raises the correction by 1 ms, a PC ahead lowers it, and 0 keeps it,
// clamped to ±999. An error beyond ±1000 ms resets it to 0, while exactly -1000 still counts as
// behind.
void CClockSync::AdaptCorrection() {
    if (clockErrorMs_ > 1000 || clockErrorMs_ < -1000) {
        correctionMs_ = 0;
    } else if (clockErrorMs_ < 0) {
        correctionMs_ = std::min(correctionMs_ + 1, kCorrectionLimitMs);
    } else if (clockErrorMs_ > 0) {
        correctionMs_ = std::max(correctionMs_ - 1, -kCorrectionLimitMs);
    }
}

void CClockSync::DecideDue(const SyncInputs& in, std::int32_t gpsSecondOfDay) {
    // With neither an edge nor Override TRAIM nothing is due, not even through the threshold; due_
    // stays false as SyncPcClock left it.
    if (!in.ppsHandled && !overrideTraim_) {
        return;
    }
    const std::int32_t second = gpsSecondOfDay % 60;
    const std::int32_t minute = gpsSecondOfDay / 60 % 60;
    // One Time and every-second are due each second. The minute, hour and day modes test the GPS
    // second of day: 3600 is due for the hour mode and 60 is not. Disabled leaves due_ false.
    switch (mode_) {
        case kSyncOneTime:
        case kSyncEverySecond:
            due_ = true;
            break;
        case kSyncEveryMinute:
            due_ = second == 0;
            break;
        case kSyncEveryHour:
            due_ = second == 0 && minute == 0;
            break;
        case kSyncEveryDay:
            due_ = gpsSecondOfDay == 0;
            break;
        default:
            break;
    }
    // The threshold forces a setting in any mode, disabled included. The test is >=, so an error
    // of -100 ms meets a 100 ms threshold.
    if (thresholdActive_ && std::llabs(clockErrorMs_) >= thresholdMs_) {
        due_ = true;
    }
}

// The target is the edge's GPS second plus the millisecond offset and the learnt correction.
// AddToUtc carries a negative sum into the previous second: offset -300 with correction 0 gives
// the second before at .700.
UtcTime CClockSync::BuildTarget(const SyncInputs& in) const {
    const std::int32_t h = in.millisecondOffset + correctionMs_;
    std::int64_t second = in.gpsTime;
    // For the listed models, the target moves back one second when the offset is 1..499 ms, a
    // position-message time is recorded, and the PC reading's millisecond lies 0..499 ms after it.
    // For example, a stamp at .200 with the message at .100 gives the previous second at .200.
    if (h >= 0 && h < 1000 && TakesPpsOffsetCommand(in.rxModel) && in.millisecondOffset >= 1 &&
        in.millisecondOffset <= 499 && in.eaPcMilliseconds.has_value()) {
        // Only the millisecond fields are compared, so a message from the previous PC second gives
        // a negative difference and leaves the second alone.
        const std::int32_t sinceEa = pcReading_.Milliseconds() - *in.eaPcMilliseconds;
        if (sinceEa >= 0 && sinceEa <= 499) {
            second -= 1;
        }
    }
    return AddToUtc(UtcTime{second, 0}, std::chrono::milliseconds(h));
}

void CClockSync::ApplySetting() {
    // The setter gets the target with the PC reading it was measured against, so a step setter
    // moves the clock by target minus reading rather than to an absolute time read later.
    const ClockSetResult result = setter_->Set(ClockSetting{target_, pcReading_});
    // The report is kept for every outcome, before the switch decides what else follows.
    lastReport_ = ClockStepReport{result.outcome, target_, clockErrorMs_, 0};
    switch (result.outcome) {
        // Only Set falls through to the bookkeeping after the switch.
        case ClockSetOutcome::Set:
            break;
        case ClockSetOutcome::WouldSet:
            // Nothing moved: no correction learnt, the schedule kept, no
            // record of a setting.
            ++settingsWouldMake_;
            return;
        case ClockSetOutcome::Exported:
            return;
        case ClockSetOutcome::Refused:
            // A refusal disables the schedule in the working copy and in the dialog's mode field
            // and turns the threshold off. Later seconds are then not due and the warning is given
            // once, until ApplySyncSettings copies re-enabled settings back in.
            mode_ = kSyncDisable;
            dialog_.SetModeField(kSyncDisable);
            thresholdActive_ = false;
            ++refusals_;
            notifier_.Notify(NoticeKind::Warning,
                             ClockSetFailureText(target_.seconds, result.errorText));
            return;
    }
    // setLastSecond_ lets the next step run AdaptCorrection on the error this setting leaves.
    // clockSet_ stays up until the display clears it.
    clockSet_ = true;
    setLastSecond_ = true;
    ++settingsMade_;
    // One Time is spent only by a real setting, so a dry run leaves it armed.
    if (mode_ == kSyncOneTime) {
        mode_ = kSyncDisable;
        dialog_.SetModeField(kSyncDisable);
    }
    if (log_ != nullptr && log_->IsOpen()) {
        const CGpsTime t(target_.seconds);
        char record[96];
        // Holds the target's date, its time with milliseconds and the signed error in ms. A target
        // at 12:00:05.250 with error -1234 gives "120005.250,-1234".
        std::snprintf(record, sizeof record, "$PQVXT,%04d%02d%02d,%02d%02d%02d.%03d,%" PRId64,
                      t.Year(), t.Month(), t.Day(), t.Hour(), t.Minute(), t.Second(),
                      target_.Milliseconds(), clockErrorMs_);
        log_->HandRecord(record);
    }
}

// Every 1PPS edge becomes a sample; one whose receiver time is not trusted
// (out of lock without "Override Integrity") says so with leap indicator 3.
void CClockSync::Export(const SyncInputs& in) {
    // A step run without an edge offers no sample.
    if (!in.ppsHandled) {
        return;
    }
    // The time counts as trusted when in lock, or out of lock with Override Integrity; only then
    // does the engine's leap warning go out.
    const bool trusted = !in.outOfLock || overrideIntegrity_;
    const int leap = trusted ? in.exportLeap : kLeapNotInSync;
    // Set is not called here; the edge is offered with the same target and reading a setting would
    // have used.
    setter_->OfferEdge(ClockSetting{target_, pcReading_}, leap);
    ++edgesExported_;
    lastReport_ = ClockStepReport{ClockSetOutcome::Exported, target_, clockErrorMs_, leap};
}

void CClockSync::WriteLogRecords(const SyncInputs& in) {
    if (log_ == nullptr) {
        return;
    }
    // The second within the minute, kept in 0..59 even for a negative gpsTime.
    const std::int32_t second = static_cast<std::int32_t>(((in.gpsTime % 60) + 60) % 60);
    const bool flag = LogSecondDue(log_->SecondRule(), second, in.gpsUtcOffset);
    // The flag is refreshed every step, even while the log is closed. A position record goes out
    // only on a due second of an open log.
    log_->SetLogSecondFlag(flag);
    if (flag && log_->IsOpen()) {
        log_->HandRecord(PositionRecord(in.gpsTime, in.rxSecondsWithFraction, in.position));
    }
}

void CClockSync::SyncPcClock(const SyncInputs& in) {
    // 1. No time yet, or a time that cannot be right: nothing is measured or
    // set. An exporter's reader hears of an edge without a time as a sample
    // marked not in sync (which also replaces a sample left from before).
    if (in.gpsTime == 0 || in.gpsTime < buildTime_ || !CGpsTime::FieldsOf(in.gpsTime) ||
        CGpsTime::FieldsOf(in.gpsTime)->year > CGpsTime::kMaxYear) {
        if (setter_->Kind() == ClockSetterKind::ShmExport && in.ppsHandled) {
            // The sample carries the PC stamp as both target and reading, so its offset is zero,
            // and leap indicator 3 tells the reader not to use it.
            setter_->OfferEdge(ClockSetting{in.ppsStamp.utc, in.ppsStamp.utc}, kLeapNotInSync);
            ++edgesExported_;
            lastReport_ =
                ClockStepReport{ClockSetOutcome::Exported, in.ppsStamp.utc, 0, kLeapNotInSync};
        }
        return;
    }
    // 2-3. PC minus GPS at the instant of the reading.
    pcReading_ = in.ppsHandled ? in.ppsStamp.utc : clock_.NowUtc();
    // PC minus the instant the edge marks, which is the GPS second plus the millisecond offset. A
    // stamp in the previous second at .740 with offset -300 gives -1000 + 740 + 300 = 40 ms.
    clockErrorNs_ = (pcReading_.seconds - in.gpsTime) * kNsPerSecond + pcReading_.nanoseconds -
                    std::int64_t{in.millisecondOffset} * kNsPerMs;
    // Integer division truncates toward zero, so -0.9 ms and +0.9 ms both read 0.
    clockErrorMs_ = clockErrorNs_ / kNsPerMs;

    // 4. Learn from the previous second's setting.
    if (due_ && setLastSecond_) {
        AdaptCorrection();
    }
    due_ = false;
    setLastSecond_ = false;

    // 5. The schedule and the threshold.
    const std::int32_t secondOfDay =
        static_cast<std::int32_t>(((in.gpsTime % 86400) + 86400) % 86400);
    DecideDue(in, secondOfDay);

    // 6. The target time.
    target_ = BuildTarget(in);

    // 7. The maximum correction.
    if (maxSeconds_ > 0 && std::llabs(clockErrorMs_ / 1000) > maxSeconds_) {
        due_ = false;
    }

    // 8. Set the clock, or hand the edge to the exporter.
    if (setter_->Kind() == ClockSetterKind::ShmExport) {
        Export(in);
    } else if (due_ && ((in.ppsHandled && !in.outOfLock) || overrideIntegrity_)) {
        ApplySetting();
    }

    // 9. The correction field.
    if (correctionMs_ != shownCorrectionMs_) {
        shownCorrectionMs_ = correctionMs_;
        char text[16];
        std::snprintf(text, sizeof text, "%1.1i", correctionMs_);
        if (observer_ != nullptr) {
            observer_->CorrectionChanged(text);
        }
    }

    // 10-11. The GPS data log's second flag and position record.
    WriteLogRecords(in);
}

}  // namespace horalux
