/*
 * Builds and runs the engine's view: one object that owns the receiver hub, its decoders, the
 * clock steps, the counter ports, the time server, the receiver setup and the GPS port, all wired
 * together in the constructor. OnCreate loads the interface settings and picks a simulated
 * receiver or the configured port. OnStart starts the time server, logs and hub, and BeginClosing
 * stops them; the destructor closes the ports. Port callbacks reach the hub through a weak token
 * on alive, so data arriving once destruction has begun is dropped. Firmware uploads, self tests
 * and surveys go through the view, which refuses them while another receiver operation holds the
 * port.
 */
#include "engine/horal_view.h"

#include <algorithm>
#include <cstdio>

#include "link/kernel_pps.h"
#include "timekeeping/build_time.h"

namespace horalux {

// Order matters: nav and steps come before the hub, which takes *steps and the counter ports;
// setup needs the hub; the decoders need setup's Loran acceptor; and port is made last because its
// callbacks capture the hub and watch pointers.
CHoralView::CHoralView(IProfileStore& profileStore, IEventLoop& loop, const IClock& clock,
                       INotifier& notices)
    : gpsTimeCalendar(clock),
      profile(profileStore),
      pcClock(clock),
      notifier(notices),
      earliestPlausibleTime(ProgramBuildTime()),
      engineLoop(loop) {
    satellites.SetLogSink(&satelliteLog);
    nav = std::make_unique<CGpsNav>(state, &hubCommands, profileStore);
    steps =
        std::make_unique<CViewSteps>(profileStore, clock, notifier, state, gpsTimeCalendar, *nav,
                                     positionModeSource, earliestPlausibleTime, gpsDataLog);
    ticLogs = std::make_unique<CTicLogs>(profileStore, gpsTimeCalendar, notifier);
    tic = std::make_unique<CTicPorts>(profileStore, loop, clock, notifier,
                                      [this] { return TicContext(); });
    tic->SetLogs(&ticLogRecords);
    // No windows or GPS data log: the clock steps, the TIC data logs and the
    // counters.
    hub = std::make_unique<CReceiverHub>(loop, clock, handOver, state, gpsTimeCalendar, nullptr,
                                         notifier,
                                         HubViewParts{*steps, nullptr, &hubLogs, tic.get()});
    // Runs after each clock step in this order: the time server's state uses the step's fresh
    // clock error, then the zone bias is read, then the second record is written.
    steps->SetAfterClockStep([this] {
        UpdateTimeServerState();
        UpdateTimeZoneBias();
        WriteSecondRecord();
    });
    setup = std::make_unique<CReceiverSetup>(
        ReceiverSetupLinks{profileStore, *hub, handOver, state, satellites, gpsTimeCalendar, *nav,
                           clock, notifier, statusTexts, portSide});
    timeServer = std::make_unique<CNtpServerThread>(clock, loop, notifier, timeServerState);
    timeServerControl = std::make_unique<CTimeServerControl>(profileStore, *timeServer);
    // Each request answered counts as one "NTP Hits" of the clock dialog.
    timeServer->SetServedCallback([this](std::uint64_t replies) { steps->NoteNtpHits(replies); });
    ReceiverDecoders decoders;
    decoders.motorola = &oncoreDecoder;
    decoders.nmea = &nmeaDecoder;
    decoders.ubx = &ubxDecoder;
    decoders.cmc = &cmcDecoder;
    decoders.loran = &setup->LoranAcceptor();
    hub->SetDecoders(decoders);
    watch = std::make_unique<CReceiverWatch>(loop, notifier, watchTarget);
    // Without a receiver ID window a self-test result goes to the status
    // text output, one test a line.
    rxIdText.SetSelfTestOutput([this](std::string_view text) {
        // Splits the text at each newline into one status message each: "a\nb\n" gives "self test:
        // a" and "self test: b", and the trailing newline adds nothing because start then equals
        // the size.
        std::size_t start = 0;
        while (start < text.size()) {
            // find gives npos when no newline is left, and min turns that into the text's end.
            const std::size_t end = std::min(text.find('\n', start), text.size());
            statusTexts.ShowStatusBarMessage("self test: " +
                                             std::string(text.substr(start, end - start)));
            start = end + 1;
        }
    });
    // A new sawtooth mode restarts the sign detection of every counter port.
    tic->SetSawtoothChangeSource([this] {
        // Reads and clears the timing dialog's flag, so each change reaches the counter ports
        // once.
        CTimingDialog& timing = setup->Timing();
        const bool changed = timing.SawtoothChanged();
        timing.ClearSawtoothChanged();
        return changed;
    });
    // The callbacks hold only a weak pointer to alive plus raw hub and watch pointers; once alive
    // is reset, lock fails and a late callback touches neither.
    std::weak_ptr<bool> token = alive;
    CReceiverHub* const hubPtr = hub.get();
    CReceiverWatch* const watchPtr = watch.get();
    port = std::make_unique<CGpsPort>(
        loop, handOver, clock, notifier,
        [token, hubPtr, watchPtr] {
            if (token.lock()) {
                watchPtr->NoteReceiverData();
                hubPtr->OnGpsData();
            }
        },
        [token, hubPtr](PcStamp stamp) {
            if (token.lock()) {
                hubPtr->OnPps(stamp);
            }
        });
}

// alive is cleared and released before the ports close, so a data or pulse callback delivered
// while closing is ignored.
CHoralView::~CHoralView() {
    *alive = false;
    alive.reset();
    if (simPort) {
        simPort->CloseGpsPort();
    }
    port->CloseGpsPort();
    timeServer->Stop();
}

// A port text of kSimPortText alone, or that prefix plus one character, uses kDefaultSimReceiver;
// a longer one names the receiver after the separator, e.g. kSimPortText + ":abc" gives "abc".
bool CHoralView::UseSimulatedReceiver(const std::string& portText) {
    std::string_view name = kDefaultSimReceiver;
    if (portText.size() > kSimPortText.size() + 1) {
        name = std::string_view(portText).substr(kSimPortText.size() + 1);
    }
    // The simulated receiver starts at the configured rate in its own
    // default format, so that the configured interface finds it.
    simReceiver = sim::MakeSimReceiver(name, gpsInterface.bitsPerSecond, std::nullopt, simScenario);
    // An unknown name leaves simPort empty, so OnCreate hands the hub a null port control and
    // reports no PPS line.
    if (!simReceiver) {
        notifier.Notify(NoticeKind::Warning, "no simulated receiver is called \"" +
                                                 std::string(name) +
                                                 "\" (horalux-sim --list names them)");
        return false;
    }
    std::weak_ptr<bool> token = alive;
    CReceiverHub* const hubPtr = hub.get();
    CReceiverWatch* const watchPtr = watch.get();
    // The same weak-token callbacks as the real port's, so the simulated port feeds the hub and
    // the watch the same way.
    simPort = std::make_unique<sim::CSimPortControl>(
        engineLoop, handOver, pcClock, *simReceiver,
        [token, hubPtr, watchPtr] {
            if (token.lock()) {
                watchPtr->NoteReceiverData();
                hubPtr->OnGpsData();
            }
        },
        [token, hubPtr](PcStamp stamp) {
            if (token.lock()) {
                hubPtr->OnPps(stamp);
            }
        },
        gpsInterface.bitsPerSecond);
    return true;
}

// The PC clock counts as on GPS time while the clock step measures it within
// kSynchronisedErrorMs of a valid GPS second and the receiver is in lock;
// each such second extends that for kSynchronisedHold. A receiver that has
// fallen silent ends it at once: its last time is no reference any more. A
// leap warning is sent during the month whose last day ends with the leap
// (CAnnouncedLeap).
void CHoralView::UpdateTimeServerState() {
    constexpr std::int64_t kSynchronisedErrorMs = 128;
    constexpr std::chrono::seconds kSynchronisedHold{16};
    const CClockSync& sync = steps->Sync();
    const std::int64_t errorMs = sync.ClockErrorMs();
    // Silence clears the state at once; otherwise a good second pushes the deadline 16 s ahead,
    // and a bad one leaves the earlier deadline running, so bad seconds still count until it
    // passes. An error of 100 ms extends it; one of exactly 128 ms or -128 ms does not.
    if (watch->Silent()) {
        timeServerState.SetSynchronised(false);
    } else if (state.gpsTime > 0 && !steps->OutOfLock() && errorMs > -kSynchronisedErrorMs &&
               errorMs < kSynchronisedErrorMs) {
        timeServerState.SetSynchronisedUntil(pcClock.Monotonic() + kSynchronisedHold);
    }
    const AnnouncedLeap& leap = steps->Leap();
    // The leap announcement is passed on at each call, whatever the synchronised state.
    timeServerState.SetLeap(leap.indicator, leap.dayUtc);
}

void CHoralView::WriteSecondRecord() {
    // Does nothing until a record sink is set; when liveRecords.Take yields nothing for this
    // second, no counter data is gathered either.
    if (!secondRecordSink) {
        return;
    }
    if (std::optional<SecondRecord> record =
            liveRecords.Take(state, *nav, satellites, steps->Sync())) {
        // Counter ports are numbered from 1; only running ports that have a reading add to the
        // record.
        for (int p = 1; p <= kTicPortCount; ++p) {
            const TicPortView& counter = tic->Processor().Port(p);
            if (tic->Running(p) && counter.hasReading) {
                record->tic.push_back(
                    RecordTic{p, counter.rawUs, counter.correctedUs, counter.signLocked});
            }
        }
        // Once a minute, at second 0: each running port's stability.
        constexpr std::int64_t kSecondsPerMinute = 60;
        if (record->utcSeconds % kSecondsPerMinute == 0) {
            for (int p = 1; p <= kTicPortCount; ++p) {
                if (!tic->Running(p)) {
                    continue;
                }
                std::vector<StabilityPoint> points = tic->SeriesStability(p);
                if (!points.empty()) {
                    // The sample count is the port's series length at this moment, beside the
                    // points computed from it; a port with no points adds nothing.
                    record->ticStability.push_back(RecordTicStability{
                        p, static_cast<std::int64_t>(tic->Processor().Series(p).size()),
                        std::move(points)});
                }
            }
        }
        secondRecordSink(*record);
    }
}

// While the TIC log set is open its own settings decide. Otherwise the stored choices do:
// recordIntervalS is 0 unless the time log is enabled (choice 0), and averagePeriodS is 0 unless
// the averaging log type is 1.
TicRecordSwitches CHoralView::CTicLogRecords::RecordSwitches() const {
    TicRecordSwitches switches;
    const CTicLogSet& set = view.ticLogs->Set();
    if (set.LogsOpen()) {
        const TicLogSettings& s = set.Settings();
        // A zero recording interval turns time records off, while averages are always recorded
        // from an open set.
        switches.timeRecording = s.recordingIntervalS > 0;
        switches.averageRecording = true;
        switches.recordIntervalS = s.recordingIntervalS;
        switches.averagePeriodS = s.averagingPeriodS;
        switches.fileStyle = s.fileStyle;
        switches.stampStyle = s.timeStampStyle;
        return switches;
    }
    const TicDialogChoices choices = LoadTicDialogChoices(view.profile);
    const TicViewLogSettings stored = LoadTicViewLogSettings(view.profile);
    switches.recordIntervalS =
        choices.timeLogEnable == 0 ? TicLogPeriodSeconds(choices.logPeriodChoice) : 0;
    switches.averagePeriodS = choices.averagingLogType == 1 ? choices.averagingPeriodS : 0;
    switches.fileStyle = stored.fileStyle;
    switches.stampStyle = stored.timeStampStyle;
    return switches;
}

// A snapshot of receiver state for the counter ports. The timing offsets are stored in nanoseconds
// and given in microseconds (1500 ns becomes 1.5 us), and a sawtooth mode outside 0..3 becomes
// Automatic.
TicItemContext CHoralView::TicContext() const {
    TicItemContext c;
    c.gpsTime = state.gpsTime;
    c.calendar = &gpsTimeCalendar;
    c.qErrNs = state.qErr;
    c.qErrValid = state.qErrValid;
    c.qErrSerial = state.qErrSerial;
    c.timingAccuracyNs = state.timingAccuracy;
    const CTimingDialog& timing = setup->Timing();
    c.expectedFirstUs = static_cast<double>(timing.Totals().totalOffsetFirstNs) * 0.001;
    c.expectedSecondUs = static_cast<double>(timing.Totals().totalOffsetSecondNs) * 0.001;
    c.ticAutoCorrect = timing.Values().ticAutoCorrect != 0;
    const std::int32_t mode = timing.Values().sawtoothMode;
    c.sawtoothMode =
        mode >= 0 && mode <= 3 ? static_cast<SawtoothMode>(mode) : SawtoothMode::Automatic;
    c.clockErrorMs = steps->Sync().ClockErrorMs();
    c.gpsUtcOffset = state.gpsUtcOffset;
    return c;
}

// Runs before OnStart: it reads the hub's format and sounds, the interface settings with this
// run's overrides, the port control and interface mode, and last releases the post semaphores so
// that notifications can flow.
void CHoralView::OnCreate(const GpsInterfaceOverrides& overrides) {
    const std::int32_t format = profile.ReadInt(kViewSection, kNavDataFormatKey, 0);
    (void)hub->SetNavDataFormat(format >= 0 && format <= 2 ? format : 0);
    satellites.SetSatSortMode(profile.ReadInt(kViewSection, kSatSortModeKey, 4));
    hub->SetClockTickSound(profile.ReadInt(kViewSection, kClockTickSoundKey, 1) != 0);
    hub->SetOutOfLockSound(profile.ReadInt(kViewSection, kOutOfLockSoundKey, 1) != 0);

    gpsInterface = LoadGpsInterfaceSettings(profile);
    ApplyOverrides(gpsInterface, overrides);
    // Exactly kSimPortText, or kSimPortText followed by ":", selects a simulated receiver; any
    // other text is a device path, "TCP/IP" or empty.
    const bool simulated = gpsInterface.portText == kSimPortText ||
                           gpsInterface.portText.starts_with(std::string(kSimPortText) + ":");
    if (simulated) {
        const bool made = UseSimulatedReceiver(gpsInterface.portText);
        // A simulated receiver counts as having a PPS line only when it could be made.
        steps->SetPpsLineConfigured(made);
        hub->SetGpsPortControl(simPort.get());
        if (simReceiver) {
            // Simulated counters measure this receiver's pulse.
            tic->SetSimulatedReceiver(simScenario.seed, std::string(simReceiver->Name()),
                                      [this] { return simReceiver && simReceiver->PpsOn(); });
        }
    } else {
        port->SetSettings(gpsInterface.PortSettings());
        steps->SetPpsLineConfigured(gpsInterface.HasPort() && gpsInterface.ppsLine != 0);
        UseConfiguredPpsSource();
        hub->SetGpsPortControl(gpsInterface.HasPort() ? port.get() : nullptr);
    }
    hub->SetInterfaceMode(gpsInterface.mode);
    setup->SetDeepSearchOverride(overrides.deepSearch);
    // No GPS second is known until the receiver reports one; UpdateTimeServerState needs gpsTime
    // above 0.
    state.gpsTime = 0;
    // Local sidereal time is kept for the reference location from the start.
    const GeoPosition reference = nav->GetReferenceLocation();
    gpsTimeCalendar.SetStation(reference.latDeg, reference.lonDeg);
    UpdateTimeZoneBias();

    // Each notification may be posted once before the engine has handled one.
    handOver.gpsPostSem->Release(1);
    handOver.ppsPostSem->Release(1);
    tic->PermitNotifications();
}

// The GPS log's command sender goes through the hub, so it is set before the log opens; the watch
// starts only if the hub did not begin closing during its own start.
void CHoralView::OnStart() {
    timeServerControl->StartFromProfile();
    // "TIC Log Auto Restart" with "TIC Log Open", or a folder for this run.
    (void)ticLogs->StartAtProgramStart();
    configLog.LogConfigLine("");
    gpsLogs.SetCommandSender([this](std::string_view command) { hub->SendCommand(command); });
    (void)StartGpsLogFromProfile();
    hub->OnStart();
    if (!hub->IsClosing()) {
        watch->Start();
    }
}

// The watch stops first, so it cannot reopen a link or reinitialise the receiver while the logs,
// hub and ports close.
void CHoralView::BeginClosing() {
    watch->Stop();
    // Closed at exit, "TIC Log Open" left as it is, so that an automatic
    // restart reopens the set at the next start.
    (void)ticLogs->Set().CloseTicLogs();
    tic->StopAll();
    (void)gpsLogs.CloseGpsLog();
    hub->BeginClosing();
    steps->SetClosing(true);
    if (simPort) {
        simPort->CloseGpsPort();
    }
    port->CloseGpsPort();
    timeServer->Stop();
}

// All four values are written even after a failed write; the result is false if any write failed.
bool CHoralView::SaveSettings() {
    bool ok = profile.WriteInt(kViewSection, kNavDataFormatKey, hub->NavDataFormat());
    ok = profile.WriteInt(kViewSection, kSatSortModeKey, satellites.SatSortMode()) && ok;
    ok = profile.WriteInt(kViewSection, kClockTickSoundKey, hub->ClockTickSound() ? 1 : 0) && ok;
    ok = profile.WriteInt(kViewSection, kOutOfLockSoundKey, hub->OutOfLockSound() ? 1 : 0) && ok;
    return ok;
}

// "1PPS Source" of "Time Sync": the modem line of the GPS port, or a kernel
// PPS device (RFC 2783) whose stamps the kernel takes at the interrupt.
void CHoralView::UseConfiguredPpsSource() {
    const TimeSyncSettings settings = LoadTimeSyncSettings(profile);
    const std::optional<PpsSourceChoice> choice = ParsePpsSource(settings.ppsSource);
    // Only a kernel PPS choice changes anything; an unparsable or modem-line choice returns
    // without setting a factory.
    if (!choice || !choice->kernel) {
        return;
    }
    const std::string path = choice->devicePath;
    const PpsLine line = gpsInterface.PortSettings().ppsLine;
    INotifier& notices = notifier;
    // The factory copies path and line but holds the notifier by reference, so the notifier must
    // outlive the port. A device that fails to open is reported and yields nullptr.
    port->SetPpsSourceFactory([path, line, &notices](int) -> std::unique_ptr<IPpsSource> {
        int errorCode = 0;
        std::unique_ptr<CKernelPpsDevice> device = CKernelPpsDevice::Open(path, errorCode);
        if (!device) {
            notices.Notify(NoticeKind::Warning,
                           "1PPS device " + path + " cannot be used - " + ErrorText(errorCode));
            return nullptr;
        }
        return std::make_unique<CKernelPpsSource>(std::move(device), line);
    });
}

std::int32_t CHoralView::PositionMode() const {
    return setup->RxSettings().Settings().gpsMode;
}

bool CHoralView::ReceiverOnLocalTime() const {
    return setup->RxSettings().Settings().rxOnLocalTime != 0;
}

// Shared by the three setters: when nav stored the new location, the calendar's station and the
// hub follow it; when it did not, nothing else changes and false is returned.
bool CHoralView::ReferenceLocationSet(bool stored) {
    if (!stored) {
        return false;
    }
    const GeoPosition reference = nav->GetReferenceLocation();
    gpsTimeCalendar.SetStation(reference.latDeg, reference.lonDeg);
    hub->OnReferenceLocationSet();
    return true;
}

bool CHoralView::SetReferenceLocation(const GeoPosition& location) {
    return ReferenceLocationSet(nav->SetReferenceLocation(location));
}

bool CHoralView::SetReferenceFromAverage() {
    return ReferenceLocationSet(nav->SetReferenceFromAverage());
}

bool CHoralView::SetReferenceFromCurrent() {
    return ReferenceLocationSet(nav->SetReferenceFromCurrent());
}

// The first call only records the bias; later calls tell the hub only when the bias changed and
// the receiver runs on local time, e.g. 60 minutes then 120.
void CHoralView::UpdateTimeZoneBias() {
    const std::int32_t bias = pcClock.LocalZone(pcClock.NowUtc().seconds).biasMinutes;
    state.utcBiasMinutes = bias;
    const bool changed = lastUtcBiasMinutes.has_value() && *lastUtcBiasMinutes != bias;
    lastUtcBiasMinutes = bias;
    if (changed && ReceiverOnLocalTime()) {
        hub->OnTimeZoneBiasChanged();
    }
}

void CHoralView::LogConfigLine(std::string_view line) {
    configLog.LogConfigLine(line);
    if (configLogSink) {
        configLogSink(line);
    }
}

namespace {
// A plain file name: no folder part, not "." or "..", not empty.
bool PlainFileName(std::string_view name) {
    // Rejects "sub/name", ".", "..", the empty name and names holding a NUL byte; all other
    // characters pass.
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." &&
           name != ".." && name.find('\0') == std::string_view::npos;
}
}  // namespace

std::string CHoralView::GpsLogDirectory() const {
    // The run's override folder wins over the stored one; a non-empty result always ends in '/',
    // so "logs" becomes "logs/".
    std::string dir = gpsLogDirectoryOverride.empty()
                          ? profile.ReadString(kViewSection, kGpsLogDirectoryKey, "")
                          : gpsLogDirectoryOverride;
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

bool CHoralView::OpenGpsLogAt(const GpsLogOptions& options, std::string_view path, bool create,
                              bool exclusive) {
    // An empty path or one with a NUL byte fails before anything is opened.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::string full(path);
    // A bare name goes into GpsLogDirectory(); a path holding any '/' is used as given.
    if (full.find('/') == std::string::npos) {
        full = GpsLogDirectory() + full;
    }
    if (!gpsLogs.OpenGpsLogFile(options, full, create, exclusive)) {
        return false;
    }
    // The folder of a confirmed choice is where the next dialog starts (a
    // folder given for this run is not stored).
    const std::size_t slash = full.rfind('/');
    // Stored only when no override folder is set: opening "/var/log/x.nmea" stores "/var/log/".
    if (gpsLogDirectoryOverride.empty() && slash != std::string::npos) {
        (void)profile.WriteString(kViewSection, kGpsLogDirectoryKey, full.substr(0, slash + 1));
    }
    return true;
}

bool CHoralView::NewGpsLog(const GpsLogOptions& options, std::string_view path, bool replace) {
    // A new file is created, and exclusive is asked for unless replace is set.
    return OpenGpsLogAt(options, path, true, !replace);
}

bool CHoralView::OpenGpsLog(const GpsLogOptions& options, std::string_view path) {
    return OpenGpsLogAt(options, path, false);
}

bool CHoralView::StartGpsLogFromProfile() {
    // Returns false without a notice when no type is stored (-1), the type is out of range or a
    // log is already open.
    const std::int32_t type = profile.ReadInt(kViewSection, kGpsLogAtStartKey, -1);
    if (type < 0 || type >= kGpsLogTypeCount || gpsLogs.GpsLogOpen()) {
        return false;
    }
    GpsLogOptions options;
    options.type = static_cast<GpsLogType>(type);
    options.intervalSeconds = profile.ReadInt(kViewSection, kGpsLogAtStartEveryKey, 1);
    // An interval outside 1..60, such as 0 or 90, becomes 1.
    if (options.intervalSeconds < 1 || options.intervalSeconds > 60) {
        options.intervalSeconds = 1;
    }
    const std::string name =
        profile.ReadString(kViewSection, kGpsLogAtStartNameKey,
                           std::string(kGpsLogDefaultFileName) + "." +
                               std::string(NewGpsLogFileDialog(options.type).extension));
    if (!PlainFileName(name)) {
        notifier.Notify(NoticeKind::Warning,
                        "GPS log at start: \"" + name + "\" is not a plain file name");
        return false;
    }
    // Appended to, so that a restarted daemon continues its file.
    return OpenGpsLogAt(options, GpsLogDirectory() + name, false);
}

std::string CHoralView::PortStatus() const {
    // A simulated port is described first, whatever the port text says.
    if (simPort) {
        return simPort->Describe();
    }
    return gpsInterface.HasPort() ? port->Describe() : std::string("no receiver port");
}

std::string CHoralView::ReceiverDescription() const {
    if (state.rxDescription.empty() && ReceiverNotFound()) {
        return std::string(kNoReceiverFoundText);
    }
    if (!simPort) {
        return state.rxDescription;
    }
    // With a simulated port the description is prefixed with "SIMULATED ", or is just "SIMULATED
    // receiver" while none is known.
    return state.rxDescription.empty() ? std::string("SIMULATED receiver")
                                       : "SIMULATED " + state.rxDescription;
}

// A port text that names no simulated receiver has nothing to watch.
bool CHoralView::CWatchTarget::HasReceiverPort() const {
    if (view.simPort != nullptr) {
        return true;
    }
    const std::string& text = view.gpsInterface.portText;
    const bool simulatedText =
        text == kSimPortText || text.starts_with(std::string(kSimPortText) + ":");
    // A simulated port text with no simulated port made counts as no port to watch.
    return view.gpsInterface.HasPort() && !simulatedText;
}

bool CHoralView::CWatchTarget::LinkOpen() const {
    return view.simPort ? view.simPort->IsOpen() : view.port->IsOpen();
}

bool CHoralView::CWatchTarget::RetryOpenLink() {
    return view.simPort ? view.simPort->OpenGpsPort() : view.port->RetryGpsPort();
}

std::uint64_t CHoralView::CWatchTarget::LinkReturns() const {
    return view.simPort ? 0 : view.port->LinkReturns();
}

// Refusals in this order: an upload already running, no port control, another receiver operation,
// a receiver without a serial boot loader, then a hex file that cannot be planned. The first that
// applies returns its text; an empty string means the upload started.
std::string CHoralView::StartFirmwareUpload(std::string_view hexFile, IUploadObserver& observer,
                                            std::function<void(const FirmwareUploadEnd&)> onEnd) {
    if (FirmwareUploadRunning() || firmwareUploadActive) {
        return "A firmware upload is already running.";
    }
    if (PortControl() == nullptr) {
        return "No GPS receiver port is configured.";
    }
    if (ReceiverOperationRunning()) {
        return std::string(kReceiverBusyText);
    }
    if (!HasSerialBootLoader(state.identity.rxModel, state.identity.firmwareVersion)) {
        return NoSerialLoaderReceiverText(state.identity.firmwareText);
    }
    HexPlanResult planned = PlanHexUpload(hexFile);
    if (!planned.plan) {
        return planned.error;
    }
    firmwareUpload.reset();  // the last one's session goes
    firmwareUpload =
        std::make_unique<CHubHexUpload>(*hub, engineLoop, std::move(*planned.plan), observer);
    firmwareUploadActive = true;
    // The handler only posts to the engine loop, so AfterFirmwareUpload runs on a later loop turn,
    // and the weak token makes it skip if the view is gone by then.
    firmwareUpload->SetFinishedHandler(
        [this, onEnd = std::move(onEnd), token = std::weak_ptr<bool>(alive)]() mutable {
            engineLoop.Post([this, onEnd = std::move(onEnd), token] {
                if (!token.expired()) {
                    AfterFirmwareUpload(onEnd);
                }
            });
        });
    firmwareUpload->Start();
    return {};
}

bool CHoralView::ReceiverOperationRunning() const {
    return hub->ReceiverBusy() || hub->DecoderRunning() || setup->Init().Running() ||
           handOver.initInProgress.load();
}

// With no upload object the end counts as Failed; a cancelled upload or a closing hub skips the
// reinitialisation. firmwareUploadActive is cleared before onEnd runs.
void CHoralView::AfterFirmwareUpload(const std::function<void(const FirmwareUploadEnd&)>& onEnd) {
    FirmwareUploadEnd end;
    end.state =
        firmwareUpload ? firmwareUpload->Session().GetState() : CHexUploadSession::State::Failed;
    if (end.state != CHexUploadSession::State::Cancelled && !hub->IsClosing()) {
        // The loader's last words are shown and dropped; the receiver's
        // program (old or new) is found and set up again at the port's rate.
        hub->DrainReceived(CReceiverHub::DrainTarget::Nothing);
        portSide.ConfigureGpsPort();
        end.reinitialised = true;
        end.receiverFound = setup->Init().InitialiseReceiver(false);
    }
    firmwareUploadActive = false;
    if (onEnd) {
        onEnd(end);
    }
}

void CHoralView::CancelFirmwareUpload() {
    if (FirmwareUploadRunning()) {
        firmwareUpload->Cancel();
    }
}

// Like ReceiverOperationRunning, but also counts a running or active firmware upload, so the watch
// leaves the receiver alone during any upload.
bool CHoralView::CWatchTarget::ReceiverBusy() const {
    return view.hub->ReceiverBusy() || view.hub->DecoderRunning() || view.setup->Init().Running() ||
           view.hub->FirmwareUploadRunning() || view.firmwareUploadActive ||
           view.handOver.initInProgress.load();
}

bool CHoralView::CWatchTarget::ReceiverNotFound() const {
    return view.setup->Init().RxNotFound();
}

bool CHoralView::CWatchTarget::InitialiseReceiver() {
    return view.setup->Init().InitialiseReceiver(false);
}

void CHoralView::CWatchTarget::ReceiverSilenceChanged(bool silent) {
    view.steps->SetReceiverSilent(silent);
    view.UpdateTimeServerState();
    // The warning is shown only when the link is open and a receiver had been found, so a closed
    // port or a failed search gives no extra notice.
    if (silent && LinkOpen() && !ReceiverNotFound()) {
        view.notifier.Notify(NoticeKind::Warning,
                             "GPS receiver silent - its time is not used until it talks again");
    }
}

// Null when neither a simulated port nor a port text exists; callers treat null as no receiver
// port.
IGpsPortControl* CHoralView::PortControl() {
    if (simPort) {
        return simPort.get();
    }
    return gpsInterface.HasPort() ? port.get() : nullptr;
}

std::int32_t CHoralView::CPortSide::PortRate() const {
    return view.gpsInterface.bitsPerSecond;
}

void CHoralView::CPortSide::SetPortRate(std::int32_t bitsPerSecond) {
    view.gpsInterface.bitsPerSecond = bitsPerSecond;
}

bool CHoralView::CPortSide::SetGpsPortRate(std::int32_t bitsPerSecond) {
    IGpsPortControl* const control = view.PortControl();
    return control != nullptr && control->SetGpsPortRate(bitsPerSecond);
}

// The stored interface settings again (the dialog has written them); a port
// text set meanwhile is kept.
void CHoralView::CPortSide::LoadGpsPortSettings() {
    GpsInterfaceSettings stored = LoadGpsInterfaceSettings(view.profile);
    if (!view.gpsInterface.portText.empty()) {
        stored.portText = view.gpsInterface.portText;
    }
    // The interface mode keeps this run's value rather than the stored one.
    stored.mode = view.gpsInterface.mode;
    view.gpsInterface = stored;
    view.port->SetSettings(view.gpsInterface.PortSettings());
}

std::string CHoralView::CPortSide::PortText() const {
    return view.gpsInterface.portText;
}

void CHoralView::CPortSide::SetPortText(std::string_view text) {
    view.gpsInterface.portText = std::string(text);
    view.port->SetSettings(view.gpsInterface.PortSettings());
}

bool CHoralView::CPortSide::OpenGpsPort() {
    IGpsPortControl* const control = view.PortControl();
    // The hub is given the current control, null included, before the port is opened.
    view.hub->SetGpsPortControl(control);
    return control != nullptr && control->OpenGpsPort();
}

void CHoralView::CPortSide::ConfigureGpsPort() {
    (void)SetGpsPortRate(view.gpsInterface.bitsPerSecond);
}

bool CHoralView::SelfTestEnabled() const {
    return horalux::SelfTestEnabled(state.interfaceMode, state.identity.rxModel);
}

bool CHoralView::SelfSurveyEnabled() const {
    return horalux::SelfSurveyEnabled(state.interfaceMode, state.identity.rxModel);
}

ReceiverFunctionResult CHoralView::StartSelfTest() {
    return RunReceiverFunction(SelfTestPlan(state.interfaceMode, state.identity.rxModel),
                               SelfTestEnabled());
}

ReceiverFunctionResult CHoralView::StartSelfSurvey() {
    return RunReceiverFunction(SelfSurveyPlan(state.interfaceMode, state.identity.rxChannels),
                               SelfSurveyEnabled());
}

ReceiverFunctionResult CHoralView::StopSelfSurvey() {
    return RunReceiverFunction(SurveyStopPlan(state.interfaceMode, state.identity.rxChannels),
                               SelfSurveyEnabled());
}

// A command as the results name it: "@@Gd<03>" (bytes outside 0x20..0x7E
// in hexadecimal), "UBX 06 3D" (class and identity).
static std::string CommandName(std::string_view command) {
    // UBX frames start with 0xB5 0x62 followed by class and identity, so B5 62 06 3D gives "UBX 06
    // 3D"; anything else is printed by sim::PrintableCommand.
    if (command.size() >= 4 && static_cast<unsigned char>(command[0]) == 0xB5 &&
        command[1] == 0x62) {
        // 16 bytes hold "UBX XX XX" and its terminator.
        char name[16];
        std::snprintf(name, sizeof name, "UBX %02X %02X",
                      unsigned{static_cast<unsigned char>(command[2])},
                      unsigned{static_cast<unsigned char>(command[3])});
        return name;
    }
    return sim::PrintableCommand(command);
}

// A refusing plan gives its own text; a plan that does not send, or a disabled function, gives
// NotEnabled. Then no port or a running upload gives Refused with a reason. Otherwise every
// command is sent in order, and the text lists their names separated by ", ".
ReceiverFunctionResult CHoralView::RunReceiverFunction(const ReceiverFunctionPlan& plan,
                                                       bool enabled) {
    ReceiverFunctionResult result;
    if (plan.action == ReceiverFunctionAction::Refuse) {
        result.outcome = ReceiverFunctionOutcome::Refused;
        result.text = std::string(plan.refusal);
        return result;
    }
    if (plan.action != ReceiverFunctionAction::Send || !enabled) {
        result.outcome = ReceiverFunctionOutcome::NotEnabled;
        return result;
    }
    // The hub would drop the commands while an upload owns the receiver.
    result.outcome = ReceiverFunctionOutcome::Refused;
    if (PortControl() == nullptr) {
        result.text = "No GPS receiver port is configured.";
        return result;
    }
    if (FirmwareUploadRunning() || hub->FirmwareUploadRunning()) {
        result.text = "A firmware upload is running.";
        return result;
    }
    result.outcome = ReceiverFunctionOutcome::Sent;
    for (const std::string& command : plan.commands) {
        hub->SendCommand(command);
        if (!result.text.empty()) {
            result.text += ", ";
        }
        result.text += CommandName(command);
    }
    return result;
}

SurveyStatus CHoralView::Survey() const {
    // Only the UBX modes and MotorolaBinary have a survey status; other modes return an empty one.
    switch (state.interfaceMode) {
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            return UbloxSurveyStatus(state);
        case InterfaceMode::MotorolaBinary:
            return motorolaSurvey.Status(pcClock.Monotonic());
        default:
            return {};
    }
}

void CHoralView::NoteNavigationState(std::int32_t navigationState) {
    // Survey progress is tracked only in MotorolaBinary mode, on the monotonic clock.
    if (state.interfaceMode == InterfaceMode::MotorolaBinary) {
        motorolaSurvey.NoteNavigationState(navigationState, pcClock.Monotonic());
    }
}

}  // namespace horalux
