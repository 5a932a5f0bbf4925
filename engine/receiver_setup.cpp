/*
 * Builds the receiver dialogs, the apply operations and the initialisation from the given links,
 * wires them to each other, and hands the hub the receiver operations until destruction. The
 * nested settings source answers the apply and initialisation queries by reading the dialog
 * objects and the position object live, so each call sees their current state.
 */
#include "engine/receiver_setup.h"

namespace horalux {

// Members are built in declaration order, and settingsSource, interfaceStore, applyCalls and
// navForInit are declared before apply and init, so they already exist when these two are given
// them.
CReceiverSetup::CReceiverSetup(const ReceiverSetupLinks& links)
    : hub(links.hub),
      nav(links.nav),
      portDialog(
          links.profile, [] { return ListSerialDevices(); }, true),
      rxModeSelect(links.profile, links.state),
      timingDialog(links.profile),
      apply(links.hub, links.state, links.gpsTimeCalendar, links.clock, settingsSource),
      init(ReceiverInitLinks{links.hub, links.handOver, links.state, links.satellites, links.port,
                             interfaceStore, noDialog, settingsSource, navForInit, applyCalls,
                             links.windows, links.notifier, links.profile, nullptr}) {
    apply.SetHandOver(&links.handOver);
    apply.SetView(&applyView);
    hub.SetReceiverOperations(&operations);
}

CReceiverSetup::~CReceiverSetup() {
    // The hub's pointer is cleared because operations is destroyed with this object.
    hub.SetReceiverOperations(nullptr);
}

void CReceiverSetup::SetNmeaModeSupported(bool supported) {
    init.SetNmeaModeSupported(supported);
}

const GpsRxSettings& CReceiverSetup::CSettingsSource::RxSettings() const {
    return setup.rxModeSelect.Settings();
}

void CReceiverSetup::CSettingsSource::SetGpsMode(std::int32_t mode) {
    (void)setup.rxModeSelect.SetGpsMode(mode);
}

TimingValues CReceiverSetup::CSettingsSource::Timing() const {
    return setup.timingDialog.Values();
}

std::optional<ReferencePosition> CReceiverSetup::CSettingsSource::Reference() const {
    const GeoPosition where = setup.nav.GetReferenceLocation();
    // Never returns nullopt: the navigation reference location is always used.
    return ReferencePosition{where.latDeg, where.lonDeg, where.haeM, where.mslM};
}

std::string CReceiverSetup::CSettingsSource::CmcAccessCode() const {
    return setup.portDialog.CmcAccessCode();
}

void CReceiverSetup::CSettingsSource::Reload() {
    setup.rxModeSelect.Load();
}

void CReceiverSetup::CSettingsSource::SwitchOffSixChannelAndLocalTime() {
    GpsRxSettings& settings = setup.rxModeSelect.MutableSettings();
    settings.emulatePvt6 = 0;
    settings.rxOnLocalTime = 0;
}

// Any nonzero flag value counts as on.
bool CReceiverSetup::CSettingsSource::SixChannelMode() const {
    return setup.rxModeSelect.Settings().emulatePvt6 != 0;
}

bool CReceiverSetup::CSettingsSource::LocalTimeMode() const {
    return setup.rxModeSelect.Settings().rxOnLocalTime != 0;
}

}  // namespace horalux
