#include "engine/horal_view.h"

namespace horalux {

CHoralView::CHoralView(IProfileStore& profileStore, const IClock& clock)
    : gpsTimeCalendar(clock), profile(profileStore) {}

void CHoralView::OnCreate() {
    state.gpsTime = 0;
    const std::int32_t format = profile.ReadInt(kViewSection, kNavDataFormatKey, 0);
    navDataFormat = format >= 0 && format <= 2 ? format : 0;
    satellites.SetSatSortMode(profile.ReadInt(kViewSection, kSatSortModeKey, 4));
    clockTickSound = profile.ReadInt(kViewSection, kClockTickSoundKey, 1) != 0;
    outOfLockSound = profile.ReadInt(kViewSection, kOutOfLockSoundKey, 1) != 0;
    state.interfaceMode = InterfaceModeFromText(
        profile.ReadString(kGpsInterfaceSection, kHoraModeKey, kDefaultHoraMode));
    portText = profile.ReadString(kGpsInterfaceSection, kPortKey, "");
}

bool CHoralView::SaveSettings() {
    bool ok = profile.WriteInt(kViewSection, kNavDataFormatKey, navDataFormat);
    ok = profile.WriteInt(kViewSection, kSatSortModeKey, satellites.SatSortMode()) && ok;
    ok = profile.WriteInt(kViewSection, kClockTickSoundKey, clockTickSound ? 1 : 0) && ok;
    ok = profile.WriteInt(kViewSection, kOutOfLockSoundKey, outOfLockSound ? 1 : 0) && ok;
    return ok;
}

}  // namespace horalux
