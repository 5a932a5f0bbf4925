/*
 * Implements the decoder host calls by passing each one to the view or the parts it owns. Receiver
 * state, satellites, navigation and the GPS time calendar are the view's own members; commands and
 * timers go to its hub; clock sync, the clock display and position receipt times go to its steps
 * object. The template members are defined here and explicitly instantiated for the four protocol
 * hosts, so other files link against those copies. Two local helpers turn Oncore freshness
 * messages and timers into the hub's fields and timer ids.
 */
#include "engine/decoder_hosts.h"

#include "engine/horal_view.h"
#include "position/geoid.h"

namespace horalux {

template <class Host>
ReceiverState& CViewDecoderHost<Host>::State() {
    return view.state;
}
template <class Host>
CSatelliteTable& CViewDecoderHost<Host>::Satellites() {
    return view.satellites;
}
template <class Host>
CGpsNavBase& CViewDecoderHost<Host>::Nav() {
    return view.Nav();
}
template <class Host>
CGpsTime& CViewDecoderHost<Host>::GpsTimeCalendar() {
    return view.gpsTimeCalendar;
}
template <class Host>
void CViewDecoderHost<Host>::SendCommand(std::string_view bytes) {
    view.Hub().SendCommand(bytes);
}
template <class Host>
void CViewDecoderHost<Host>::SyncPcClock() {
    view.Steps().SyncPcClock();
}
template <class Host>
void CViewDecoderHost<Host>::UpdateClockDisplay() {
    view.Steps().UpdateClockDisplay();
}
// Every antenna code is kept, -1 (not known, "ANTSTATUS=INIT") included:
// the pane then shows nothing instead of an old state.
template <class Host>
void CViewDecoderHost<Host>::SetAntennaState(std::int32_t state) {
    // Any negative code is stored as -1, so -5 becomes -1 while 3 stays 3.
    view.state.antennaState = state < 0 ? -1 : state;
}
template <class Host>
void CViewDecoderHost<Host>::SetNavigationState(std::int32_t state) {
    // Negative states are ignored: both the stored navigation state and the view's note of it keep
    // their last value.
    if (state >= 0) {
        view.state.navigationState = state;
        view.NoteNavigationState(state);
    }
}
template <class Host>
void CViewDecoderHost<Host>::LogConfigLine(std::string_view line) {
    view.LogConfigLine(line);
}
template <class Host>
bool CViewDecoderHost<Host>::ReceiverOnLocalTime() const {
    return view.ReceiverOnLocalTime();
}
template <class Host>
std::int64_t CViewDecoderHost<Host>::EarliestPlausibleTime() const {
    return view.EarliestPlausibleTime();
}

// The template member definitions exist only in this file, so each Host used elsewhere must be
// instantiated here or its calls fail to link.
template class CViewDecoderHost<IOncoreHost>;
template class CViewDecoderHost<INmeaHost>;
template class CViewDecoderHost<IUbxHost>;
template class CViewDecoderHost<ICmcHost>;

template <class Host>
void CNmeaViewHostBase<Host>::ReportFix(double latDeg, double lonDeg, double haeM, double mslM) {
    (void)this->view.Nav().ReportFix(latDeg, lonDeg, haeM, mslM, this->view.PositionMode());
}

template <class Host>
std::int64_t CNmeaViewHostBase<Host>::MonotonicMs() const {
    // The monotonic clock is cut down to whole milliseconds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(this->view.Clock().Monotonic())
        .count();
}

// Only the three NMEA-style hosts derive from this base, so only they are instantiated.
template class CNmeaViewHostBase<INmeaHost>;
template class CNmeaViewHostBase<IUbxHost>;
template class CNmeaViewHostBase<ICmcHost>;

// The raw data window's texts are wanted for the echo and for the raw log.
bool CUbxViewHost::RawWindowOpen() const {
    return view.Hub().RawEchoOn() || view.GpsRawLogOpen();
}

double CCmcViewHost::GeoidSeparation(double latDeg, double lonDeg) const {
    return horalux::GeoidSeparation(latDeg, lonDeg);
}

bool CCmcViewHost::RawWindowOpen() const {
    return view.Hub().RawEchoOn() || view.GpsRawLogOpen();
}

namespace {
// Returns a pointer so the same mapping serves both the read in PositionFreshness and the write in
// SetPositionFreshness. A value outside the three cases falls back to the Ha counter.
std::int32_t* FreshnessField(PositionFreshness& f, OncorePositionMessage message) {
    switch (message) {
        case OncorePositionMessage::Ha:
            return &f.haSeconds;
        case OncorePositionMessage::Ea:
            return &f.eaSeconds;
        case OncorePositionMessage::Ba:
            return &f.baSeconds;
    }
    return &f.haSeconds;
}

// Every timer other than AutoRestart maps to the hub's SilenceDefaults timer.
HubTimer HubTimerOf(OncoreTimer timer) {
    return timer == OncoreTimer::AutoRestart ? HubTimer::AutoRestart : HubTimer::SilenceDefaults;
}
}  // namespace

std::int32_t COncoreViewHost::PositionFreshness(OncorePositionMessage message) const {
    return *FreshnessField(view.Hub().Freshness(), message);
}

void COncoreViewHost::SetPositionFreshness(OncorePositionMessage message, std::int32_t seconds) {
    *FreshnessField(view.Hub().Freshness(), message) = seconds;
}

void COncoreViewHost::StartTimer(OncoreTimer timer, std::chrono::milliseconds period) {
    view.Hub().StartTimer(HubTimerOf(timer), period);
}

void COncoreViewHost::StopTimer(OncoreTimer timer) {
    view.Hub().StopTimer(HubTimerOf(timer));
}

// The long text lines are the raw window's and the PVT log's records.
bool COncoreViewHost::TextLinesWanted() const {
    // Text lines are wanted when the hub echoes raw data or any GPS log is open, whatever its
    // type.
    return view.Hub().RawEchoOn() || view.GpsLogs().GpsLogOpen();
}

std::int32_t COncoreViewHost::PositionMode() const {
    return view.PositionMode();
}

void COncoreViewHost::RecordPositionReceiptTime() {
    view.Steps().RecordPositionReceiptTime();
}

void COncoreViewHost::SetTimingAccuracy(std::uint16_t accuracyNs) {
    view.state.timingAccuracy = accuracyNs;
}

void COncoreViewHost::ArmPpsEvents() {
    view.Hub().RearmPpsCapture();
}

// Uses the same geoid function as the CMC host.
double COncoreViewHost::GeoidSeparation(double latDeg, double lonDeg) const {
    return horalux::GeoidSeparation(latDeg, lonDeg);
}

bool COncoreViewHost::ShowNextTraimStatus() const {
    return view.Setup().Apply().ShowNextTraimStatus();
}

void COncoreViewHost::ClearShowNextTraimStatus() {
    view.Setup().Apply().ClearShowNextTraimStatus();
}

void COncoreViewHost::SetNmeaModeSupported(bool supported) {
    view.Setup().SetNmeaModeSupported(supported);
}

void COncoreViewHost::SetGalileoCapable(bool capable) {
    view.Setup().SetGalileoCapable(capable);
}

}  // namespace horalux
