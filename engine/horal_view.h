// CHoralView: the program's receiver-side logic without windows. It owns,
// for the whole run, the one receiver state, the satellite table and the
// calendar form of GPS time, and keeps the view's own settings in the
// profile. horaluxd and the desktop program both build one; the desktop
// program draws it. Engine thread only.
#pragma once

#include <string>

#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "platform/clock.h"
#include "platform/profile_store.h"

namespace horalux {

// Profile names of the values the view keeps.
inline constexpr std::string_view kViewSection = "HoraView";
inline constexpr std::string_view kSatSortModeKey = "Satellite Sort Mode";
inline constexpr std::string_view kNavDataFormatKey = "Data";
inline constexpr std::string_view kClockTickSoundKey = "Sound";
inline constexpr std::string_view kOutOfLockSoundKey = "Sound OOL";
inline constexpr std::string_view kGpsInterfaceSection = "GPS Interface";
inline constexpr std::string_view kHoraModeKey = "HORA Mode";
inline constexpr std::string_view kPortKey = "Port";
// The interface text used when the profile holds none.
inline constexpr std::string_view kDefaultHoraMode = "Motorola Binary";

class CHoralView {
  public:
    // profile must outlive the view.
    CHoralView(IProfileStore& profile, const IClock& clock);
    CHoralView(const CHoralView&) = delete;
    CHoralView& operator=(const CHoralView&) = delete;

    // The view's window exists: no GPS time yet (gpsTime 0); the position
    // text format, satellite sort mode (default 4, channel order), the two
    // sound switches (default on) and the interface mode come from the
    // profile. A stored interface text that matches no interface exactly
    // reads as "Search".
    void OnCreate();

    // Writes the view's settings back ("Data", "Satellite Sort Mode",
    // "Sound", "Sound OOL"). False when the profile could not be written.
    [[nodiscard]] bool SaveSettings();

    // Marks the view as closing: handlers return at once from now on.
    void BeginClosing() { closing = true; }
    [[nodiscard]] bool IsClosing() const { return closing; }

    // The receiver port text as stored ("Port" of "GPS Interface"); empty
    // when none is configured.
    [[nodiscard]] const std::string& PortText() const { return portText; }

    ReceiverState state;
    CSatelliteTable satellites;
    // Position text format: 0 degrees, 1 degrees and minutes, 2 degrees,
    // minutes and seconds. Other stored values read as 0.
    std::int32_t navDataFormat = 0;
    bool clockTickSound = true;  // play the second and minute ticks
    bool outOfLockSound = true;  // play the warning tick while out of lock
    CGpsTime gpsTimeCalendar;

  private:
    IProfileStore& profile;
    std::string portText;
    bool closing = false;
};

}  // namespace horalux
