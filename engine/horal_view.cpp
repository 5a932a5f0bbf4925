#include "engine/horal_view.h"

#include "timekeeping/build_time.h"

namespace horalux {

CHoralView::CHoralView(IProfileStore& profileStore, IEventLoop& loop, const IClock& clock,
                       INotifier& notifier)
    : gpsTimeCalendar(clock), profile(profileStore), earliestPlausibleTime(ProgramBuildTime()) {
    hub = std::make_unique<CReceiverHub>(loop, clock, handOver, state, gpsTimeCalendar, nullptr,
                                         notifier);
    nav = std::make_unique<CGpsNav>(state, &hubCommands, profileStore);
    steps = std::make_unique<CViewSteps>(profileStore, clock, notifier, state, gpsTimeCalendar,
                                         *nav, earliestPlausibleTime);
    hub->SetViewSteps(steps.get());
    ReceiverDecoders decoders;
    decoders.motorola = &oncoreDecoder;
    hub->SetDecoders(decoders);
    std::weak_ptr<bool> token = alive;
    CReceiverHub* const hubPtr = hub.get();
    port = std::make_unique<CGpsPort>(
        loop, handOver, clock, notifier,
        [token, hubPtr] {
            if (token.lock()) {
                hubPtr->OnGpsData();
            }
        },
        [token, hubPtr](PcStamp stamp) {
            if (token.lock()) {
                hubPtr->OnPps(stamp);
            }
        });
}

CHoralView::~CHoralView() {
    *alive = false;
    alive.reset();
    port->CloseGpsPort();
}

void CHoralView::OnCreate(const GpsInterfaceOverrides& overrides) {
    const std::int32_t format = profile.ReadInt(kViewSection, kNavDataFormatKey, 0);
    (void)hub->SetNavDataFormat(format >= 0 && format <= 2 ? format : 0);
    satellites.SetSatSortMode(profile.ReadInt(kViewSection, kSatSortModeKey, 4));
    hub->SetClockTickSound(profile.ReadInt(kViewSection, kClockTickSoundKey, 1) != 0);
    hub->SetOutOfLockSound(profile.ReadInt(kViewSection, kOutOfLockSoundKey, 1) != 0);

    gpsInterface = LoadGpsInterfaceSettings(profile);
    ApplyOverrides(gpsInterface, overrides);
    port->SetSettings(gpsInterface.PortSettings());
    steps->SetPpsLineConfigured(gpsInterface.HasPort() && gpsInterface.ppsLine != 0);
    hub->SetGpsPortControl(gpsInterface.HasPort() ? port.get() : nullptr);
    hub->SetInterfaceMode(gpsInterface.mode);
    state.gpsTime = 0;

    // Each notification may be posted once before the engine has handled one.
    handOver.gpsPostSem->Release(1);
    handOver.ppsPostSem->Release(1);
}

void CHoralView::OnStart() {
    hub->OnStart();
}

void CHoralView::BeginClosing() {
    hub->BeginClosing();
    steps->SetClosing(true);
    port->CloseGpsPort();
}

bool CHoralView::SaveSettings() {
    bool ok = profile.WriteInt(kViewSection, kNavDataFormatKey, hub->NavDataFormat());
    ok = profile.WriteInt(kViewSection, kSatSortModeKey, satellites.SatSortMode()) && ok;
    ok = profile.WriteInt(kViewSection, kClockTickSoundKey, hub->ClockTickSound() ? 1 : 0) && ok;
    ok = profile.WriteInt(kViewSection, kOutOfLockSoundKey, hub->OutOfLockSound() ? 1 : 0) && ok;
    return ok;
}

void CHoralView::LogConfigLine(std::string_view line) {
    if (configLogSink) {
        configLogSink(line);
    }
}

std::string CHoralView::PortStatus() const {
    return gpsInterface.HasPort() ? port->Describe() : std::string("no receiver port");
}

}  // namespace horalux
