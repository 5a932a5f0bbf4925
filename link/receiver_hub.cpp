/*
 * Engine-thread core of the receiver link. It takes framed messages from the hand-over list and
 * routes them by interface mode. At each 1PPS edge it runs the per-second work, and it runs the
 * timers and menu actions that act on the receiver. Anything that needs the receiver while a
 * decoder call or a busy guard holds it (busyDepth or decoderDepth above zero) goes into
 * `deferred`. When the last guard or depth level ends, ResumeDeferred posts that work to the loop.
 * Posted tasks check a weak reference to `self`, so tasks still queued after destruction do
 * nothing.
 */
#include "link/receiver_hub.h"

#include <utility>

#include "link/drivers/receiver_driver.h"

namespace horalux {

// Returns an empty view for a value outside the three enumerators, such as a cast integer.
std::string_view TickSoundName(TickSound sound) {
    switch (sound) {
        case TickSound::MinTick:
            return "SOUND_MIN_TICK";
        case TickSound::SecTick:
            return "SOUND_SEC_TICK";
        case TickSound::WarnTick:
            return "SOUND_WARN_TICK";
    }
    return {};
}

// Guards nest through the counter. Only the outermost guard's destructor finds ReceiverLocked
// false, unless decoderDepth is still positive, so only then does ResumeDeferred post the waiting
// work.
CReceiverHub::CReceiverBusyGuard::CReceiverBusyGuard(CReceiverHub& owner) : hub(owner) {
    ++hub.busyDepth;
}

CReceiverHub::CReceiverBusyGuard::~CReceiverBusyGuard() {
    --hub.busyDepth;
    hub.ResumeDeferred();
}

// Absent windows, logs and TIC parts fall back to the do-nothing members, so Windows(), Logs() and
// Tic() never dereference null. `self` holds this hub's address only as a liveness token for
// PostTask.
CReceiverHub::CReceiverHub(IEventLoop& eventLoop, const IClock& pcClock, GpsHandOver& links,
                           ReceiverState& receiverState, const CGpsTime& calendar,
                           IGpsPortControl* portControl, INotifier& userNotifier,
                           const HubViewParts& view, const ReceiverDecoders& receiverDecoders,
                           IRawEchoSink* echo, IReceiverOperations* receiverOperations)
    : loop(eventLoop),
      clock(pcClock),
      handOver(links),
      state(receiverState),
      gpsTimeCalendar(calendar),
      port(portControl),
      notifier(userNotifier),
      decoders(receiverDecoders),
      echoSink(echo),
      clockSteps(view.clock),
      windows(view.windows != nullptr ? view.windows : &noWindows),
      logs(view.logs != nullptr ? view.logs : &noLogs),
      tic(view.tic != nullptr ? view.tic : &noTic),
      operations(receiverOperations),
      self(std::make_shared<CReceiverHub*>(this)) {}

// Timers are cancelled before `self` is reset, so no loop timer can call OnTimer on a destroyed
// hub. Resetting `self` expires the weak references held by posted tasks.
CReceiverHub::~CReceiverHub() {
    StopTimer(HubTimer::PpsIndicator);
    StopTimer(HubTimer::AutoRestart);
    StopTimer(HubTimer::SilenceDefaults);
    self.reset();
}

// A null value makes every CallOperation task and both timer works return without acting.
void CReceiverHub::SetReceiverOperations(IReceiverOperations* newOperations) {
    operations = newOperations;
}

// ---------------------------------------------------------------- handlers

void CReceiverHub::OnStart() {
    Windows().ShowStatusField("Initializing...");
    Windows().ShowStatusBarMessage("Initialization");
    // While closing, the port, the initialisation and the TIC ports are skipped, but the stamp and
    // the last-edge time below are still set.
    if (!closing) {
        if (port != nullptr) {
            // A port that cannot be opened reports why through the notifier;
            // the engine works on without a receiver.
            (void)port->OpenGpsPort();
        }
        CallOperation(&IReceiverOperations::InitialiseReceiver);
        Tic().OpenTicPorts();
    }
    // Setting lastEdgePcSeconds to a non-negative value is what lets OnPps take the handled-second
    // path from now on.
    const UtcTime now = clock.NowUtc();
    const ZoneInfo zone = clock.LocalZone(now.seconds);
    state.ppsStamp = PcStamp{now, zone.biasMinutes, zone.daylight};
    lastEdgePcSeconds = now.seconds;
    Windows().ShowStatusField("waiting...");
}

void CReceiverHub::OnGpsData() {
    // These early returns leave gpsPostSem taken. The receive thread posts no further OnGpsData
    // until whoever owns the list releases it.
    if (closing || handOver.initInProgress.load()) {
        return;  // the search takes the messages itself and releases gpsPostSem at its end
    }
    const InterfaceMode mode = state.interfaceMode;
    // Out-of-range mode numbers are treated like modes 5 and 11: nothing consumed, nothing
    // released.
    if (mode == InterfaceMode::Unused5 || mode == InterfaceMode::Search ||
        InterfaceModeNumber(mode) < 0 || InterfaceModeNumber(mode) >= kInterfaceModeCount) {
        return;
    }
    if (firmwareUploadRunning) {
        // The upload takes the messages itself (TakeUploadMessage), which
        // also releases gpsPostSem.
        if (uploadNotify) {
            // Calling a copy keeps the callable alive if it replaces or clears uploadNotify while
            // running.
            const std::function<void()> notify = uploadNotify;  // it may clear itself
            notify();
        }
        return;
    }
    // gpsDataDeferred collapses every OnGpsData that arrives during one busy spell into a single
    // re-run. The semaphore stays taken until that re-run.
    if (ReceiverLocked()) {
        RunWhenReceiverFree([this] { OnGpsData(); }, &gpsDataDeferred);
        return;
    }
    const bool ublox = mode == InterfaceMode::UbloxUbx || mode == InterfaceMode::UbloxNmea;
    // During a u-blox upload the list is left intact, but the semaphore is still released below.
    if (!(ublox && ubloxUploadRunning)) {  // an upload reads the u-blox messages itself
        while (!handOver.gpsRxList.IsEmpty()) {
            RouteByMode(mode, handOver.gpsRxList.RemoveHead());
        }
    }
    // Released only after the list is empty, so the receive thread's next post finds only newer
    // messages.
    if (handOver.gpsPostSem) {
        handOver.gpsPostSem->Release(1);
    }
}

void CReceiverHub::SetFirmwareUploadRunning(bool running) {
    firmwareUploadRunning = running;
    handOver.uploadInProgress.store(running);
    if (!running && handOver.gpsPostSem) {
        // Without this post, messages left in the list during the upload would wait until the
        // receive thread posted again.
        handOver.gpsPostSem->Release(1);  // what still waits goes to the decoders
        PostTask([this] { OnGpsData(); });
    }
}

std::optional<std::string> CReceiverHub::TakeUploadMessage() {
    // While messages remain the semaphore stays taken, so the upload keeps calling this until it
    // gets nullopt.
    if (handOver.gpsRxList.IsEmpty()) {
        if (handOver.gpsPostSem) {
            handOver.gpsPostSem->Release(1);
        }
        return std::nullopt;
    }
    return handOver.gpsRxList.RemoveHead();
}

void CReceiverHub::OnPps(const PcStamp& stamp) {
    // The stamp is stored before the closing check, so even a closing view keeps the latest edge
    // time. Priority is raised here and restored on every return path.
    state.ppsStamp = stamp;
    ClockSteps().RaiseClockStepPriority();
    if (closing) {
        ClockSteps().RestoreNormalPriority();
        ReleasePpsPermission();
        return;
    }
    if (CutPpsCapture()) {
        ReleasePpsPermission();
        ClockSteps().RestoreNormalPriority();
        return;
    }
    Tic().CountTicEdges();
    RequestVisibleSatellites();
    // A counter the decoder sets to 5 reaches 0 after five edges without that message. A zero
    // haSeconds then stops the "@@Bb" requests.
    for (std::int32_t* seconds :
         {&freshness.haSeconds, &freshness.eaSeconds, &freshness.baSeconds}) {
        if (*seconds > 0) {
            --*seconds;
        }
    }
    // RunHandledSecond sets ppsHandled to true, so a following edge takes this path only if
    // something cleared it in between. LORAN mode, or an edge before OnStart (lastEdgePcSeconds
    // still -1), always takes the other path.
    if (!state.ppsHandled && state.interfaceMode != InterfaceMode::MotorolaLoran &&
        lastEdgePcSeconds >= 0) {
        RunHandledSecond();
        return;
    }
    // No time message came since the previous edge (or none can come).
    Logs().SetGpsLogFlagFromType();
    LightPpsIndicator();
    if (clockTickSound) {
        Windows().PlaySound(TickSound::SecTick);
    }
    Windows().ShowStatusField("");
    Windows().RefreshWindowFields();
    ReleasePpsPermission();
    ClockSteps().RestoreNormalPriority();
}

// With the cut option 1, every edge that finds the previous second still
// unanswered by a time message counts; the third such edge (or any edge once
// the count is past 2, whatever the option) stops 1PPS capture.
bool CReceiverHub::CutPpsCapture() {
    // Trace with option 1: three edges that each find ppsHandled true raise the count to 1, 2, 3,
    // and the third stops capture. After that every edge returns true whatever the option, until
    // ApplyPpsCutOption or RearmPpsCapture resets the count.
    if (ppsCutOption == 1 && ppsCutCount <= 2 && state.ppsHandled) {
        ++ppsCutCount;
    }
    if (ppsCutCount <= 2) {
        return false;
    }
    if (port != nullptr) {
        port->StopPpsCapture();
    }
    return true;
}

// The visible-satellite list "@@Bb" + 0x01, at most every 120 s and not
// before 120 s after the end of the last initialisation, while a 12-channel
// position message keeps arriving.
void CReceiverHub::RequestVisibleSatellites() {
    // The driver supplies the request, or an empty string when the mode has none. initTick stays
    // empty until MarkInitialisationEnd, so nothing is sent before a first initialisation ends.
    const IReceiverDriver* driver = SetUpDriver(state.interfaceMode);
    const std::string request =
        driver != nullptr ? driver->PeriodicRequest(state.interfaceMode) : std::string();
    if (request.empty() || handOver.initInProgress.load() || freshness.haSeconds <= 0 ||
        !initTick) {
        return;
    }
    const MonoTime now = loop.Now();
    // Example: an initialisation ends at loop time 0. Edges before 120000 ms send nothing, the
    // edge at 120000 sends and stores it, and the next request is possible from 240000.
    if (now - *initTick < kBbRequestIntervalMs || now - lastBbTick < kBbRequestIntervalMs) {
        return;
    }
    lastBbTick = now;
    SendCommand(request);
}

// The edge marks the second that gpsTime names.
void CReceiverHub::RunHandledSecond() {
    // Marks the second as answered and clears the per-second decoder flags before the clock step
    // reads the state.
    state.ppsHandled = true;
    state.ppsHandledZda = true;
    state.ppsHandledRmc = true;
    state.zdaThisSecond = false;
    state.decoderClockStep = false;
    // The clock step comes first, and priority drops right after it; echo, log, display and sounds
    // follow at normal priority.
    ClockSteps().SyncPcClock();
    ClockSteps().RestoreNormalPriority();

    Echo("", kPpsMarker, false);
    Logs().WriteGpsRawLogLine(kPpsMarker);

    // The flags are set by comparing gpsTime with the calendar before UpdateClockDisplay. If
    // gpsTime yields no fields, neither flag is set and second is -1, so no minute step runs.
    const std::optional<CalendarFields> fields = CGpsTime::FieldsOf(state.gpsTime);
    if (fields) {
        if (fields->day != gpsTimeCalendar.Day()) {
            newDayFlag = true;
        }
        if (fields->hour != gpsTimeCalendar.Hour()) {
            newHourFlag = true;
        }
    }
    ClockSteps().UpdateClockDisplay();

    const std::int32_t second = fields ? fields->second : -1;
    SendMinuteRequests(second);
    LightPpsIndicator();
    PlayTickAndMinuteSteps(second);

    // Both flags live only for this edge's work. A new day with the TIC log open starts the new
    // daily file before requesting the identification.
    newHourFlag = false;
    if (newDayFlag) {
        newDayFlag = false;
        if (Logs().TicLogOpen()) {
            Logs().StartNewTicLogDay();
            SendCommand("@@Cj");  // the new daily file records the receiver identification
        }
    }
    // Released last, so the receive thread posts the next edge only after this second's work is
    // done.
    ReleasePpsPermission();
}

// Once a minute, by the second of gpsTime: the leap-second status and the
// UTC offset of a Motorola receiver, the leap-second information of a u-blox
// receiver.
void CReceiverHub::SendMinuteRequests(std::int32_t second) {
    const IReceiverDriver* driver = SetUpDriver(state.interfaceMode);
    if (driver == nullptr) {
        return;
    }
    // The driver decides from the second and the receiver model which requests, if any, are due.
    for (const std::string& request :
         driver->MinuteRequests(state.interfaceMode, second, state.identity.rxModel)) {
        SendCommand(request);
    }
}

void CReceiverHub::PlayTickAndMinuteSteps(std::int32_t second) {
    // At second 0 the minute tick replaces the second tick and both log minute steps run.
    // Otherwise the warning tick needs both OutOfLock and outOfLockSound.
    if (second == 0) {
        if (clockTickSound) {
            Windows().PlaySound(TickSound::MinTick);
        }
        Logs().RunGpsLogMinuteStep();
        Logs().RunTicLogMinuteStep();
        return;
    }
    if (clockTickSound) {
        Windows().PlaySound(ClockSteps().OutOfLock() && outOfLockSound ? TickSound::WarnTick
                                                                       : TickSound::SecTick);
    }
}

void CReceiverHub::ReleasePpsPermission() {
    if (handOver.ppsPostSem) {
        handOver.ppsPostSem->Release(1);  // already released: fails harmlessly
    }
}

void CReceiverHub::LightPpsIndicator() {
    // Each edge restarts the 300 ms period, so the indicator goes dark 300 ms after the latest
    // edge.
    Windows().SetPpsIndicator(true);
    StartTimer(HubTimer::PpsIndicator, kPpsIndicatorMs);
}

void CReceiverHub::OnTimer(HubTimer timer) {
    switch (timer) {
        case HubTimer::PpsIndicator:
            // Stopping the repeating timer on its first firing makes it a one-shot.
            StopTimer(HubTimer::PpsIndicator);
            Windows().SetPpsIndicator(false);
            return;
        case HubTimer::AutoRestart:
            RunTimerWork(timer, [this] { AutoRestartWork(); });
            return;
        case HubTimer::SilenceDefaults:
            RunTimerWork(timer, [this] { SilenceDefaultsWork(); });
            return;
    }
}

// No position message for a long time: the receiver may have lost power.
void CReceiverHub::AutoRestartWork() {
    // When disabled the repeating timer keeps running, so the check repeats at its current period.
    if (operations == nullptr || !operations->AutoRestartEnabled()) {
        return;
    }
    operations->PrepareForReinitialisation();
    {
        // The guard makes OnGpsData, the other timer and the menu actions wait for the run. Its
        // end posts them, and then the 30 s re-arm means another restart follows unless the timer
        // is restarted or stopped meanwhile.
        const CReceiverBusyGuard busy(*this);
        operations->RunInitialisation();
    }
    StartTimer(HubTimer::AutoRestart, kAutoRestartAgainMs);
}

// No valid Motorola message for a long time: set the receiver to defaults.
void CReceiverHub::SilenceDefaultsWork() {
    if (operations == nullptr || !operations->AutoRestartEnabled()) {
        return;
    }
    // Sent once. Stopping the timer keeps it from repeating until StartTimer is called again.
    SendCommand("@@Cf");
    StopTimer(HubTimer::SilenceDefaults);
}

void CReceiverHub::RunTimerWork(HubTimer timer, std::function<void()> work) {
    if (closing) {
        return;
    }
    TimerSlot& slot = Slot(timer);
    if (!ReceiverLocked()) {
        work();
        return;
    }
    // The deferred flag keeps repeated firings during one busy spell down to one pending run.
    if (slot.deferred) {
        return;  // one firing already waits
    }
    slot.deferred = true;
    const std::uint64_t generation = slot.generation;
    RunWhenReceiverFree([this, timer, generation, task = std::move(work)] {
        TimerSlot& later = Slot(timer);
        later.deferred = false;
        // Example: a firing at generation 5 is put off, then StartTimer raises it to 6. The
        // pending run sees the mismatch and is dropped. When it does run, RunTimerWork may defer
        // it again if the receiver is locked once more.
        if (closing || later.generation != generation) {
            return;  // restarted or stopped meanwhile
        }
        RunTimerWork(timer, task);
    });
}

// ------------------------------------------------------------------ timers

namespace {

// SilenceDefaults and any unnamed value share index 2, so every value stays inside the
// three-element array.
std::size_t SlotIndex(HubTimer timer) {
    switch (timer) {
        case HubTimer::PpsIndicator:
            return 0;
        case HubTimer::AutoRestart:
            return 1;
        case HubTimer::SilenceDefaults:
            break;
    }
    return 2;
}

}  // namespace

CReceiverHub::TimerSlot& CReceiverHub::Slot(HubTimer timer) {
    return timerSlots[SlotIndex(timer)];
}

const CReceiverHub::TimerSlot& CReceiverHub::Slot(HubTimer timer) const {
    return timerSlots[SlotIndex(timer)];
}

void CReceiverHub::StartTimer(HubTimer timer, std::chrono::milliseconds period) {
    TimerSlot& slot = Slot(timer);
    // An id of 0 means not running. Cancelling first keeps at most one loop timer per slot, and
    // raising the generation voids any firing still put off.
    if (slot.id != 0) {
        loop.CancelTimer(slot.id);
    }
    ++slot.generation;
    slot.id = loop.AddRepeatingTimer(period, [this, timer] { OnTimer(timer); });
}

void CReceiverHub::StopTimer(HubTimer timer) {
    TimerSlot& slot = Slot(timer);
    // The generation rises even when the timer was not running, so any put-off firing is voided
    // either way.
    ++slot.generation;
    if (slot.id != 0) {
        loop.CancelTimer(slot.id);
        slot.id = 0;
    }
}

bool CReceiverHub::TimerRunning(HubTimer timer) const {
    return Slot(timer).id != 0;
}

// ------------------------------------------------------------ busy, state

void CReceiverHub::RunWhenReceiverFree(std::function<void()> fn, bool* slot) {
    if (!ReceiverLocked()) {
        fn();
        return;
    }
    // The flag is set when the task is queued and cleared when it runs. The run re-checks the lock
    // and may queue again.
    if (slot != nullptr) {
        if (*slot) {
            return;  // already waiting
        }
        *slot = true;
    }
    deferred.push_back([this, slot, task = std::move(fn)]() mutable {
        if (slot != nullptr) {
            *slot = false;
        }
        RunWhenReceiverFree(std::move(task), slot);
    });
}

void CReceiverHub::ResumeDeferred() {
    if (ReceiverLocked() || deferred.empty()) {
        return;
    }
    // Swapping empties the list before posting. Each posted task re-checks the lock when it runs,
    // so work that finds the receiver held again is queued afresh.
    std::vector<std::function<void()>> ready;
    ready.swap(deferred);
    for (auto& task : ready) {
        PostTask(std::move(task));
    }
}

void CReceiverHub::PostTask(std::function<void()> fn) {
    // The weak reference fails to lock once the destructor has reset `self`, so a task outliving
    // the hub is skipped.
    loop.Post([alive = std::weak_ptr<CReceiverHub*>(self), task = std::move(fn)] {
        if (alive.lock()) {
            task();
        }
    });
}

void CReceiverHub::CallOperation(void (IReceiverOperations::*operation)()) {
    if (closing) {
        return;
    }
    RunWhenReceiverFree([this, operation] {
        // Checked again at run time because a deferred call may run after BeginClosing or before
        // operations are set.
        if (closing || operations == nullptr) {
            return;
        }
        const CReceiverBusyGuard busy(*this);
        (operations->*operation)();
    });
}

void CReceiverHub::SetInterfaceMode(InterfaceMode mode) {
    state.interfaceMode = mode;
    handOver.interfaceMode.store(mode);
}

void CReceiverHub::MarkInitialisationEnd() {
    initTick = loop.Now();
    // Starting lastBbTick at the end time delays the first "@@Bb" by a full interval.
    lastBbTick = *initTick;
}

// Posted: the change is noticed inside the clock step of a 1PPS edge, which
// must not wait for the receiver.
void CReceiverHub::OnTimeZoneBiasChanged() {
    if (state.interfaceMode == InterfaceMode::MotorolaBinary) {
        PostTask([this] { CallOperation(&IReceiverOperations::ApplyReceiverTime); });
    }
}

void CReceiverHub::ApplyPpsCutOption(std::uint8_t option) {
    ppsCutOption = option;
    // Only the count restarts here; the port's capture is not rearmed.
    ppsCutCount = 0;
}

void CReceiverHub::RearmPpsCapture() {
    ppsCutCount = 0;
    if (port != nullptr) {
        port->RearmPpsCapture();
    }
}

// ------------------------------------------------------------ menu actions

bool CReceiverHub::SetNavDataFormat(std::int32_t format) {
    // Out-of-range values leave the current format unchanged.
    if (format < 0 || format > 2) {
        return false;
    }
    navDataFormat = format;
    return true;
}

void CReceiverHub::SetSoundChoice(SoundChoice choice) {
    // Each choice maps to a pair of switches, and CurrentSoundChoice maps the pair back, so the
    // two round-trip.
    clockTickSound = choice == SoundChoice::All || choice == SoundChoice::ClockTicksOnly;
    outOfLockSound = choice == SoundChoice::All || choice == SoundChoice::OutOfLockOnly;
}

SoundChoice CReceiverHub::CurrentSoundChoice() const {
    if (clockTickSound) {
        return outOfLockSound ? SoundChoice::All : SoundChoice::ClockTicksOnly;
    }
    return outOfLockSound ? SoundChoice::OutOfLockOnly : SoundChoice::None;
}

void CReceiverHub::OnReferenceLocationSet() {
    switch (state.interfaceMode) {
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::GarminNmea:
            CallOperation(&IReceiverOperations::ApplyReferencePosition);
            return;
        case InterfaceMode::MotorolaBinaryRxOnly:
        case InterfaceMode::CmcSuperstarRxOnly:
            return;  // the receiver is never configured in these modes
        default:
            CallOperation(&IReceiverOperations::RunInitialisation);
            return;
    }
}

bool CReceiverHub::TimingParametersEnabled() const {
    return state.interfaceMode != InterfaceMode::GenericNmea &&
           state.interfaceMode != InterfaceMode::Search;
}

bool CReceiverHub::OnTimingParametersAccepted(bool ticSettingsChanged) {
    if (!TimingParametersEnabled()) {
        return false;
    }
    if (ticSettingsChanged) {
        // TIC indexes are marked silent even in modes 3 and 8, where nothing further is sent.
        Tic().MarkAllTicSilent();
    }
    switch (state.interfaceMode) {
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::GarminNmea:
        case InterfaceMode::CmcAllstar:
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            CallOperation(&IReceiverOperations::ApplyTimingSettings);
            break;
        case InterfaceMode::MotorolaBinaryRxOnly:
        case InterfaceMode::CmcSuperstarRxOnly:
            break;
        default:
            CallOperation(&IReceiverOperations::RunInitialisation);
            break;
    }
    return true;
}

bool CReceiverHub::ReceiverParametersEnabled() const {
    switch (state.interfaceMode) {
        case InterfaceMode::MotorolaBinaryRxOnly:
        case InterfaceMode::GenericNmea:
        case InterfaceMode::CmcSuperstarRxOnly:
        case InterfaceMode::Search:
            return false;
        default:
            return true;
    }
}

// True means the operation was requested. It may still be deferred, or do nothing when no
// operations are set.
bool CReceiverHub::OnReceiverParametersAccepted() {
    if (!ReceiverParametersEnabled()) {
        return false;
    }
    switch (state.interfaceMode) {
        case InterfaceMode::MotorolaNmea:
            CallOperation(&IReceiverOperations::ApplyMotorolaNmeaSettings);
            break;
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::GarminNmea:
        case InterfaceMode::CmcAllstar:
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            CallOperation(&IReceiverOperations::ApplyModeSettings);
            break;
        default:
            CallOperation(&IReceiverOperations::RunInitialisation);
            break;
    }
    return true;
}

void CReceiverHub::SetGpsInterface() {
    // Deferred like the other receiver actions while the receiver is held.
    CallOperation(&IReceiverOperations::OnSetGpsInterface);
}

}  // namespace horalux
