/*
 * Builds the texts shown by the clock window once per GPS second and plays the second tick. The
 * constructor restores the display mode and sound switches from the profile. UpdateClockDisplay
 * sets the shared CGpsTime first, since every panel reads from it, then fills the panels in a
 * fixed order. It plays the tick, hands a new clock setting to the dialog, and runs the lock test
 * last. The observer receives the panels at the end of each update and whenever a TIC mode is
 * chosen.
 */
#include "timekeeping/clock_display.h"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace horalux {

std::string_view ClockDisplayModeMenuText(ClockDisplayMode mode) {
    switch (mode) {
        case ClockDisplayMode::Utc:
            return "&UTC";
        case ClockDisplayMode::Pc:
            return "&PC";
        case ClockDisplayMode::Lmst:
            return "&LMST";
        case ClockDisplayMode::Gmst:
            return "&GMST";
        case ClockDisplayMode::Mjd:
            return "MJD";
        case ClockDisplayMode::PcMinusUtc:
            return "P&C-U";
        case ClockDisplayMode::Tic:
            return "&TIC";
        case ClockDisplayMode::TicRaw:
            return "TIC &Raw";
    }
    return "";
}

std::string_view MonthName(int month) {
    // Months are 1 = January through 12; any other value gets the "Illegal month" text.
    static constexpr std::array<std::string_view, 12> kMonths = {
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    if (month < 1 || month > 12) {
        return "Illegal month";
    }
    return kMonths[static_cast<std::size_t>(month - 1)];
}

std::string_view WeekdayName(int dayOfWeek) {
    // Day 1 is Sunday and 7 is Saturday.
    static constexpr std::array<std::string_view, 7> kDays = {
        "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    if (dayOfWeek < 1 || dayOfWeek > 7) {
        return "Illegal day";
    }
    return kDays[static_cast<std::size_t>(dayOfWeek - 1)];
}

std::string ZoneName(const ZoneInfo& zone) {
    // The daylight name is used while zone.daylight is set; an empty name gives "Unknown Time
    // Zone".
    const std::string& name = zone.daylight ? zone.daylightName : zone.standardName;
    return name.empty() ? std::string("Unknown Time Zone") : name;
}

CClockDisplay::CClockDisplay(IProfileStore& profile, const IClock& clock, CGpsTime& gpsTime,
                             CClockSync& sync, CSyncClockSettings& dialog, ILockState& lock,
                             ISoundPlayer& sound, IClockDisplayObserver* observer)
    : profile_(profile),
      clock_(clock),
      gpsTime_(gpsTime),
      sync_(sync),
      dialog_(dialog),
      lock_(lock),
      sound_(sound),
      observer_(observer) {
    const std::int32_t mode = profile_.ReadInt(kHoraViewSection, kClockDisplayModeKey, 0);
    // The stored number is cast straight to the enum, so the enumerator order must match 0..7;
    // other values fall back to Utc.
    mode_ = mode >= 0 && mode <= 7 ? static_cast<ClockDisplayMode>(mode) : ClockDisplayMode::Utc;
    // A missing key counts as 1, so both sounds start enabled.
    clockTickSound_ = profile_.ReadInt(kHoraViewSection, kSoundKey, 1) != 0;
    outOfLockSound_ = profile_.ReadInt(kHoraViewSection, kSoundOolKey, 1) != 0;
}

void CClockDisplay::SetDisplayMode(ClockDisplayMode mode) {
    mode_ = mode;
    profile_.WriteInt(kHoraViewSection, kClockDisplayModeKey, static_cast<std::int32_t>(mode));
    // Other modes change only on the next UpdateClockDisplay.
    if (mode == ClockDisplayMode::Tic || mode == ClockDisplayMode::TicRaw) {
        // Blank until the next counter reading.
        panels_.clockText.clear();
        panels_.clockTextSet = true;
        if (observer_ != nullptr) {
            observer_->ClockPanelsChanged(panels_);
        }
    }
}

// These flags are not saved until SaveSoundFlags.
void CClockDisplay::SetSoundFlags(bool clockTickSound, bool outOfLockSound) {
    clockTickSound_ = clockTickSound;
    outOfLockSound_ = outOfLockSound;
}

void CClockDisplay::SaveSoundFlags() {
    profile_.WriteInt(kHoraViewSection, kSoundKey, clockTickSound_ ? 1 : 0);
    profile_.WriteInt(kHoraViewSection, kSoundOolKey, outOfLockSound_ ? 1 : 0);
}

std::string CClockDisplay::UtcClockText(bool signedMilliseconds) const {
    const std::int32_t m = gpsTime_.MillisecondOffset();
    // A negative offset borrows from the previous second. With m = -250 at 12:00:01, the text is
    // "12:00:00.750".
    const std::int32_t shown = m >= 0 ? m : m + 1000;
    const std::string hms = m >= 0 ? gpsTime_.Format("%H:%M:%S.")
                                   : CGpsTime(gpsTime_.TimeValue() - 1).Format("%H:%M:%S.");
    char ms[16];
    if (signedMilliseconds) {
        std::snprintf(ms, sizeof ms, "%03i", shown);
    } else {
        std::snprintf(ms, sizeof ms, "%03u", static_cast<unsigned>(shown));
    }
    return hms + ms;
}

std::string CClockDisplay::PcLocalText() const {
    UtcTime pc = sync_.PcReading();
    // An all-zero reading counts as no reading and falls back to the clock's current UTC.
    if (pc.seconds == 0 && pc.nanoseconds == 0) {
        pc = clock_.NowUtc();
    }
    const ZoneInfo zone = clock_.LocalZone(pc.seconds);
    // Local time is UTC minus the bias, so a bias of -60 minutes adds 3600 s.
    const std::int64_t local = pc.seconds - std::int64_t{zone.biasMinutes} * 60;
    char ms[16];
    std::snprintf(ms, sizeof ms, "%03u", static_cast<unsigned>(pc.Milliseconds()));
    return CGpsTime(local).Format("%H:%M:%S.") + ms;
}

void CClockDisplay::PlayDecoderTick(const DisplayInputs& in) {
    // lastSoundedSecond_ keeps one tick per GPS second, even when the update runs twice in that
    // second.
    if (!in.decoderClockStep || !clockTickSound_ || in.gpsTime == lastSoundedSecond_) {
        return;
    }
    lastSoundedSecond_ = in.gpsTime;
    const bool minute = gpsTime_.Second() == 0;
    TickSound sound = TickSound::SecTick;
    // outOfLock_ still holds the previous second's lock test, because this runs before step 9.
    // With overrideTraim, minute outranks the out-of-lock warning, which outranks a handled 1PPS
    // edge.
    if (dialog_.Settings().overrideTraim) {
        if (minute) {
            sound = TickSound::MinTick;
        } else if (outOfLock_ && outOfLockSound_) {
            sound = TickSound::WarnTick;
        } else if (in.ppsHandled) {
            sound = TickSound::SecTick;
        } else if (outOfLockSound_) {
            sound = in.ppsLineConfigured ? TickSound::WarnTick : TickSound::SecTick;
        }
    } else if (minute) {
        sound = TickSound::MinTick;
    } else if (in.ppsLineConfigured) {
        sound = TickSound::WarnTick;  // the expected edge did not come
    }
    sound_.Play(sound);
}

void CClockDisplay::UpdateClockDisplay(const DisplayInputs& in) {
    // A closing window or an unset GPS time leaves all panels unchanged and notifies nobody.
    if (in.closing || in.gpsTime == 0) {
        return;
    }
    // 1.
    gpsTime_.SetTime(in.gpsTime);

    // 2. The large clock.
    char text[64];
    panels_.clockTextSet = true;
    switch (mode_) {
        case ClockDisplayMode::Utc:
            panels_.clockText = UtcClockText(false);
            break;
        case ClockDisplayMode::Pc:
            panels_.clockText = PcLocalText();
            break;
        case ClockDisplayMode::Lmst:
            panels_.clockText = gpsTime_.SiderealTime(true);
            break;
        case ClockDisplayMode::Gmst:
            panels_.clockText = gpsTime_.SiderealTime(false);
            break;
        case ClockDisplayMode::Mjd:
            std::snprintf(text, sizeof text, "%08.5f", gpsTime_.MjdWithFraction());
            panels_.clockText = text;
            break;
        case ClockDisplayMode::PcMinusUtc:
            std::snprintf(text, sizeof text, "%05.3f",
                          static_cast<double>(sync_.ClockErrorMs()) * 0.001);
            panels_.clockText = text;
            break;
        case ClockDisplayMode::Tic:
        case ClockDisplayMode::TicRaw:
            // TIC modes leave the large clock to the counter readings and report it as not set
            // here.
            panels_.clockTextSet = false;
            break;
    }

    // 3. Ticks of a second without a 1PPS edge (the lock state of the
    // previous second selects the warning).
    PlayDecoderTick(in);

    // 4. The UTC date panel.
    std::string date;
    // "%.3u" pads to three digits, so day 5 shows as "005".
    std::snprintf(text, sizeof text, "UTC Day #%.3u  ",
                  static_cast<unsigned>(gpsTime_.DayOfYear()));
    date += text;
    date += UtcClockText(true);
    date += "\r\n";
    date += WeekdayName(gpsTime_.DayOfWeek());
    std::snprintf(text, sizeof text, ", %.2i ", gpsTime_.Day());
    date += text;
    date += MonthName(gpsTime_.Month());
    std::snprintf(text, sizeof text, " %.4i\r\n", gpsTime_.Year());
    date += text;
    std::snprintf(text, sizeof text, "GPS Week = %" PRId64, gpsTime_.GpsWeek());
    date += text;
    // A zero or negative offset shows no offset line.
    if (in.gpsUtcOffset > 0) {
        std::snprintf(text, sizeof text, "\r\nUTC = GPS - %i seconds", in.gpsUtcOffset);
        date += text;
    }
    if (in.leapPending == 1) {
        date += "\r\n+1 leap second is pending";
    } else if (in.leapPending == 2) {
        date += "\r\n-1 leap second is pending";
    }
    panels_.datePanel = date;

    // 5. The dialog learns of a setting.
    if (sync_.ClockSetFlag()) {
        dialog_.NoteClockSet(panels_.datePanel);
        // Clearing right after notifying hands each clock setting to the dialog exactly once,
        // along with this second's date panel.
        sync_.ClearClockSetFlag();
    }

    // 6. The PC panel.
    UtcTime pc = sync_.PcReading();
    if (pc.seconds == 0 && pc.nanoseconds == 0) {
        pc = clock_.NowUtc();
    }
    panels_.pcPanel = PcLocalText() + "\r\n" + ZoneName(clock_.LocalZone(pc.seconds));

    // 7. The sidereal panel.
    const std::string lmst = gpsTime_.SiderealTime(true);
    const std::string gmst = gpsTime_.SiderealTime(false);
    std::snprintf(text, sizeof text, "%s\r\n%s\r\n%08.5f", lmst.c_str(), gmst.c_str(),
                  gpsTime_.MjdWithFraction());
    panels_.siderealPanel = text;

    // 9. The lock state for the clock step.
    outOfLock_ = !lock_.RunLockTest();

    panels_.clockErrorMs = sync_.ClockErrorMs();
    panels_.outOfLock = outOfLock_;
    if (observer_ != nullptr) {
        observer_->ClockPanelsChanged(panels_);
    }
}

}  // namespace horalux
