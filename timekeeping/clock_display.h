// The once-per-second display step (UpdateClockDisplay): the large clock in
// the chosen display mode, the UTC date, PC time and sidereal panels, the
// tick sounds of a second without a 1PPS edge, the lock state used by the
// clock step, and the last-sync text of the "Set PC Clock" dialog after a
// setting. The panels reach the desktop window and the daemon's status line
// through IClockDisplayObserver. Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/gps_time.h"
#include "link/receiver_hub.h"
#include "platform/clock.h"
#include "platform/profile_store.h"
#include "timekeeping/clock_sync.h"
#include "timekeeping/sync_settings.h"

namespace horalux {

inline constexpr std::string_view kHoraViewSection = "HoraView";
inline constexpr std::string_view kClockDisplayModeKey = "Clock Display Mode Enum";
inline constexpr std::string_view kSoundKey = "Sound";
inline constexpr std::string_view kSoundOolKey = "Sound OOL";

// The large clock's content ("D&isplay" menu); the numbers are stored.
enum class ClockDisplayMode : std::int32_t {
    Utc = 0,
    Pc = 1,
    Lmst = 2,
    Gmst = 3,
    Mjd = 4,
    PcMinusUtc = 5,
    Tic = 6,
    TicRaw = 7,
};

// "&UTC", "&PC", "&LMST", "&GMST", "MJD", "P&C-U", "&TIC", "TIC &Raw".
[[nodiscard]] std::string_view ClockDisplayModeMenuText(ClockDisplayMode mode);

// The lock test of the position object (UpdateLockState with the receiver's
// position mode), run once per second by the display step.
class ILockState {
  public:
    virtual ~ILockState() = default;
    // Runs the test for this second; true when enough satellites are used.
    [[nodiscard]] virtual bool RunLockTest() = 0;
};

// Sound playback (Qt Multimedia in the desktop program, silent in the
// daemon). Returns at once.
class ISoundPlayer {
  public:
    virtual ~ISoundPlayer() = default;
    virtual void Play(TickSound sound) = 0;
};

// The texts of one display step.
struct ClockPanels {
    // The large clock; not changed in the TIC modes (the TIC processing
    // writes it), then clockTextSet is false.
    std::string clockText;
    bool clockTextSet = false;
    std::string datePanel;
    std::string pcPanel;
    std::string siderealPanel;
    // For status lines: PC minus GPS in ms, the last setting (if any).
    std::int64_t clockErrorMs = 0;
    bool outOfLock = false;
};

class IClockDisplayObserver {
  public:
    virtual ~IClockDisplayObserver() = default;
    // Engine thread; the desktop adapter marshals to the GUI thread.
    virtual void ClockPanelsChanged(const ClockPanels& panels) = 0;
};

// Month "January".."December" for 1..12, else "Illegal month".
[[nodiscard]] std::string_view MonthName(int month);
// Weekday "Sunday".."Saturday" for 1..7, else "Illegal day".
[[nodiscard]] std::string_view WeekdayName(int dayOfWeek);
// The zone's name: daylight name while daylight time is in force, else the
// standard name; "Unknown Time Zone" when that name is empty.
[[nodiscard]] std::string ZoneName(const ZoneInfo& zone);

// What the step reads about the current second.
struct DisplayInputs {
    std::int64_t gpsTime = 0;
    std::int32_t gpsUtcOffset = 0;
    std::int32_t leapPending = -1;
    bool ppsHandled = false;
    bool decoderClockStep = false;
    bool ppsLineConfigured = false;  // a 1PPS input line is set for the port
    bool closing = false;            // the main window has begun closing
};

class CClockDisplay {
  public:
    // Loads the display mode and the sound flags from "HoraView".
    // REQUIRES: every reference outlives this object; observer may be null.
    CClockDisplay(IProfileStore& profile, const IClock& clock, CGpsTime& gpsTime, CClockSync& sync,
                  CSyncClockSettings& dialog, ILockState& lock, ISoundPlayer& sound,
                  IClockDisplayObserver* observer);

    // The display step.
    void UpdateClockDisplay(const DisplayInputs& in);

    // Display menu: sets the mode and stores it at once.
    void SetDisplayMode(ClockDisplayMode mode);
    [[nodiscard]] ClockDisplayMode DisplayMode() const { return mode_; }
    // "&Sound Effects": All (1,1), Out of Lock Only (0,1), Clock Ticks Only
    // (1,0), None (0,0).
    void SetSoundFlags(bool clockTickSound, bool outOfLockSound);
    [[nodiscard]] bool ClockTickSound() const { return clockTickSound_; }
    [[nodiscard]] bool OutOfLockSound() const { return outOfLockSound_; }
    // At exit: stores the two sound flags.
    void SaveSoundFlags();

    [[nodiscard]] bool OutOfLock() const { return outOfLock_; }
    [[nodiscard]] const ClockPanels& Panels() const { return panels_; }

  private:
    [[nodiscard]] std::string UtcClockText(bool signedMilliseconds) const;
    [[nodiscard]] std::string PcLocalText() const;
    void PlayDecoderTick(const DisplayInputs& in);

    IProfileStore& profile_;
    const IClock& clock_;
    CGpsTime& gpsTime_;
    CClockSync& sync_;
    CSyncClockSettings& dialog_;
    ILockState& lock_;
    ISoundPlayer& sound_;
    IClockDisplayObserver* observer_;

    ClockDisplayMode mode_ = ClockDisplayMode::Utc;
    bool clockTickSound_ = true;
    bool outOfLockSound_ = true;
    bool outOfLock_ = false;
    std::int64_t lastSoundedSecond_ = -1;
    ClockPanels panels_;
};

}  // namespace horalux
