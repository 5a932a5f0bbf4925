#include "engine/horal_view.h"

namespace horalux {

CHoralView::CHoralView(IProfileStore& profileStore, const IClock& clock)
    : gpsTimeCalendar(clock), profile(profileStore) {}

void CHoralView::OnCreate() {
    state.gpsTime = 0;
    satellites.SetSatSortMode(profile.ReadInt(kViewSection, kSatSortModeKey, 0));
    state.interfaceMode = InterfaceModeFromText(
        profile.ReadString(kGpsInterfaceSection, kHoraModeKey, kDefaultHoraMode));
    portText = profile.ReadString(kGpsInterfaceSection, kPortKey, "");
}

bool CHoralView::SaveSettings() {
    return profile.WriteInt(kViewSection, kSatSortModeKey, satellites.SatSortMode());
}

}  // namespace horalux
