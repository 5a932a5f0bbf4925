// CHoralView: the program's receiver-side logic without windows. It owns,
// for the whole run, the one receiver state, the satellite table, the
// calendar form of GPS time, the thread hand-over objects, the GPS port and
// the receiver hub, and keeps the view's own settings in the profile.
// horaluxd and the desktop program both build one; the desktop program draws
// it. Engine thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "engine/decoder_hosts.h"
#include "engine/gps_data_log_lines.h"
#include "engine/gps_interface_settings.h"
#include "engine/live_record.h"
#include "engine/receiver_functions.h"
#include "engine/receiver_setup.h"
#include "engine/receiver_watch.h"
#include "engine/tic_ports.h"
#include "engine/view_steps.h"
#include "link/gps_port.h"
#include "link/hand_over.h"
#include "link/receiver_hub.h"
#include "logs/gps_logs.h"
#include "logs/tic_logs.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "platform/profile_store.h"
#include "position/gps_nav.h"
#include "protocols/cmc/cmc_decoder.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/oncore/oncore_decoder.h"
#include "protocols/ubx/ubx_decoder.h"
#include "receiver/firmware_upload.h"
#include "receiver/firmware_upload_link.h"
#include "receiver/receiver_self_test.h"
#include "services/ntp_server.h"
#include "services/ntp_settings.h"
#include "sim/sim_port.h"
#include "sim/sim_receiver.h"

namespace horalux {

// Profile names of the values the view keeps.
inline constexpr std::string_view kViewSection = "HoraView";
inline constexpr std::string_view kSatSortModeKey = "Satellite Sort Mode";
inline constexpr std::string_view kNavDataFormatKey = "Data";
inline constexpr std::string_view kClockTickSoundKey = "Sound";
inline constexpr std::string_view kOutOfLockSoundKey = "Sound OOL";
// The GPS data log a server opens at start (see StartGpsLogFromProfile).
inline constexpr std::string_view kGpsLogAtStartKey = "GPS Log At Start";
inline constexpr std::string_view kGpsLogAtStartNameKey = "GPS Log At Start Name";
inline constexpr std::string_view kGpsLogAtStartEveryKey = "GPS Log At Start Every";
// Port texts that select a simulated receiver: "SIM" (the M12+) or
// "SIM:<name>" (a name of horalux-sim --list).
inline constexpr std::string_view kSimPortText = "SIM";
inline constexpr std::string_view kDefaultSimReceiver = "M12+";
// StartFirmwareUpload while another receiver operation holds the receiver.
inline constexpr std::string_view kReceiverBusyText =
    "The receiver is busy (an initialisation or a command awaiting its answer).";

class CHoralView {
  public:
    // Everything given must outlive the view.
    CHoralView(IProfileStore& profile, IEventLoop& loop, const IClock& clock, INotifier& notifier);
    // Stops the port threads before anything they use goes away.
    ~CHoralView();
    CHoralView(const CHoralView&) = delete;
    CHoralView& operator=(const CHoralView&) = delete;

    // The view's window exists: no GPS time yet (gpsTime 0); the position
    // text format, satellite sort mode (default 4, channel order), the two
    // sound switches (default on), the GPS interface settings with this
    // run's overrides on top, and the interface mode come from the profile;
    // the 1PPS and data notifications are permitted once.
    void OnCreate(const GpsInterfaceOverrides& overrides = {});

    // Opens the configured receiver port and runs the hub's start (nothing
    // is opened when no port is configured).
    void OnStart();

    // Marks the view as closing (handlers return at once from now on),
    // closes the TIC data logs and stops the port threads.
    void BeginClosing();
    [[nodiscard]] bool IsClosing() const { return Hub().IsClosing(); }

    // Writes the view's settings back ("Data", "Satellite Sort Mode",
    // "Sound", "Sound OOL"). False when the profile could not be written.
    [[nodiscard]] bool SaveSettings();

    [[nodiscard]] const GpsInterfaceSettings& GpsInterface() const { return gpsInterface; }
    // The port text as configured; empty when no receiver port is set.
    [[nodiscard]] const std::string& PortText() const { return gpsInterface.portText; }
    // The port's state for status lines ("SIMULATED ..." for a simulated
    // receiver).
    [[nodiscard]] std::string PortStatus() const;
    // The port text selects a simulated receiver ("SIM" or "SIM:<name>").
    [[nodiscard]] bool Simulated() const { return simPort != nullptr; }
    // The receiver description for status outputs: the one the
    // initialisation built, marked "SIMULATED" for a simulated receiver.
    [[nodiscard]] std::string ReceiverDescription() const;
    // The simulated receiver and its transport, when the port text selects
    // one.
    [[nodiscard]] sim::ISimReceiver* SimulatedReceiver() { return simReceiver.get(); }
    // The scenario a simulated receiver is made with (its site and timed
    // events); given before OnCreate. Default: a fixed site, no events.
    void SetSimScenario(const sim::SimScenario& scenario) { simScenario = scenario; }
    [[nodiscard]] sim::CSimPortControl* SimulatedPort() { return simPort.get(); }

    // What the time servers (and the shared-memory export) may say about
    // the PC clock now.
    [[nodiscard]] TimeServerClockState TimeServerClock() const {
        return timeServerState.Load(pcClock.Monotonic());
    }
    // The receiver has sent nothing for CReceiverWatch::kSilentAfter (outside
    // initialisations): its last time is no longer current, and the time
    // servers say unsynchronised.
    [[nodiscard]] bool ReceiverSilent() const { return watch->Silent(); }
    // The last initialisation found no receiver (it is tried again).
    [[nodiscard]] bool ReceiverNotFound() const { return setup->Init().RxNotFound(); }
    // The text status outputs show in place of a receiver description while
    // no receiver was found.
    static constexpr std::string_view kNoReceiverFoundText = "no GPS receiver found";
    // Keeps the receiver link and the receiver in use (retries, re-set-up).
    [[nodiscard]] CReceiverWatch& Watch() { return *watch; }

    // The receiver settings, their application, search and initialisation.
    [[nodiscard]] CReceiverSetup& Setup() { return *setup; }
    [[nodiscard]] const CReceiverSetup& Setup() const { return *setup; }
    [[nodiscard]] CReceiverHub& Hub() { return *hub; }
    [[nodiscard]] const CReceiverHub& Hub() const { return *hub; }
    [[nodiscard]] GpsHandOver& HandOver() { return handOver; }
    [[nodiscard]] CGpsPort& Port() { return *port; }
    // Sets the GPS port to the configured rate.
    void ConfigureGpsPort() { portSide.ConfigureGpsPort(); }
    // The UBX decoder the hub hands u-blox messages to.
    [[nodiscard]] CUbxDecoder& UbxDecoder() { return ubxDecoder; }
    // The engine thread's event loop.
    [[nodiscard]] IEventLoop& EventLoop() { return engineLoop; }
    [[nodiscard]] CGpsNav& Nav() { return *nav; }
    [[nodiscard]] const IClock& Clock() const { return pcClock; }
    [[nodiscard]] const CGpsNav& Nav() const { return *nav; }
    // The once-per-second steps (clock step, display, sounds, logs) that the
    // hub and the decoders run.
    [[nodiscard]] CViewSteps& Steps() { return *steps; }
    [[nodiscard]] const CViewSteps& Steps() const { return *steps; }

    // The time interval counters: their ports, links and processing.
    [[nodiscard]] CTicPorts& Tic() { return *tic; }
    [[nodiscard]] const CTicPorts& Tic() const { return *tic; }
    // What the counter processing reads for each item: the GPS time, the
    // receiver's sawtooth, the timing adjustments and the clock error.
    [[nodiscard]] TicItemContext TicContext() const;

    // The SNTP / RFC 868 server and its menu.
    [[nodiscard]] CTimeServerControl& TimeServer() { return *timeServerControl; }
    [[nodiscard]] const CNtpServerThread& TimeServerThread() const { return *timeServer; }

    // A configuration or event line for the TIC configuration log: written
    // there while the TIC data log set is open, kept (at most about 20 000
    // characters) until it opens otherwise, and passed to the sink set here
    // (the daemon's log output) when one is set.
    void LogConfigLine(std::string_view line);

    // The TIC data log set: the counters' records go to its
    // WriteTimeRecord / WriteAverageRecord.
    [[nodiscard]] CTicLogs& TicLogs() { return *ticLogs; }
    [[nodiscard]] const CTicLogs& TicLogs() const { return *ticLogs; }
    // The menu and telnet operations on the set (the dialog, when there is
    // one, has already checked the name and asked before replacing): see
    // CTicLogs.
    // (The configuration lines kept while the set was closed are written
    // when it opens.)
    [[nodiscard]] TicLogResult NewTicLogs(std::string_view name, const TicDialogChoices& choices,
                                          bool replace = true) {
        const TicLogResult r = ticLogs->NewTicLogs(name, choices, replace);
        configLog.LogConfigLine("");
        return r;
    }
    [[nodiscard]] TicLogResult OpenTicLogs(std::string_view name, const TicDialogChoices& choices) {
        const TicLogResult r = ticLogs->OpenTicLogs(name, choices);
        configLog.LogConfigLine("");
        return r;
    }
    void CloseTicLogs() { ticLogs->CloseTicLogs(); }
    // A folder for the daily TIC log sets of this run (horaluxd
    // --tic-log-dir), given before OnStart: the set is then started at
    // OnStart whatever the stored flags say.
    void SetTicLogDirectory(std::string_view directory) {
        ticLogs->SetDirectoryOverride(directory);
    }
    void SetConfigLogSink(std::function<void(std::string_view)> sink) {
        configLogSink = std::move(sink);
    }

    // The GPS data log. The menu and telnet operations: NewGpsLog creates
    // (or truncates) the file, OpenGpsLog appends to it (a missing file is
    // made); both are refused while a log is open and store the file's
    // folder as "GPS Log File Directory". A name without a '/' is made in
    // the log folder (the folder of this run, else the stored one). False:
    // no log open.
    // With replace false an existing file is refused (the remote link's
    // form unless its command says to replace).
    [[nodiscard]] bool NewGpsLog(const GpsLogOptions& options, std::string_view path,
                                 bool replace = true);
    [[nodiscard]] bool OpenGpsLog(const GpsLogOptions& options, std::string_view path);
    bool CloseGpsLog() { return gpsLogs.CloseGpsLog(); }
    [[nodiscard]] CGpsLogs& GpsLogs() { return gpsLogs; }
    [[nodiscard]] const CGpsLogs& GpsLogs() const { return gpsLogs; }
    [[nodiscard]] bool GpsRawLogOpen() const {
        return gpsLogs.GpsLogOpen() && gpsLogs.CurrentType() == GpsLogType::Raw;
    }
    // The folder GPS log names without a '/' go to: the one of this run
    // (horaluxd --log-dir), else "GPS Log File Directory"; empty: the
    // working folder.
    [[nodiscard]] std::string GpsLogDirectory() const;
    void SetGpsLogDirectoryOverride(std::string_view directory) {
        gpsLogDirectoryOverride = directory;
    }
    // At OnStart: the log that "GPS Log At Start" (type 0..4; -1 none) names
    // is opened for appending as "GPS Log At Start Name" (a plain file name,
    // default "HoraluxLog" with the type's extension) in the log folder,
    // with a record every "GPS Log At Start Every" seconds (default 1).
    bool StartGpsLogFromProfile();

    // The clock step's "$PQVXT" and "$PQVXA" records, one line each, also to
    // this output (besides an open NMEA log); none set: only to the log.
    // Where the receiver set-up's status texts ("Initialization: Searching
    // for GPS Receiver...", the deep search's steps) go; null: nowhere.
    void SetStatusTextOutput(std::function<void(std::string_view)> output) {
        statusTexts.output = std::move(output);
    }
    // While the deep search runs: what it tries now; empty otherwise.
    [[nodiscard]] const std::string& DeepSearchStatus() const {
        return setup->Init().DeepSearchStatus();
    }
    void SetGpsDataLogOutput(CGpsDataLogLines::LineOutput output) {
        gpsDataLog.SetOutput(std::move(output));
    }

    // After each clock step, the "SECOND" record of that second (horaluxd
    // --json); none set: no record is built.
    void SetSecondRecordSink(std::function<void(const SecondRecord&)> sink) {
        secondRecordSink = std::move(sink);
    }

    // The receiver settings the decoders and the lock test read: the GPS
    // mode (0 3-D, 1 2-D, 2 position hold) and "Gps Rx On Local Time".
    [[nodiscard]] std::int32_t PositionMode() const;
    [[nodiscard]] bool ReceiverOnLocalTime() const;

    // The reference location menu commands (and the telnet "REFLOC"): the
    // position object stores the location, CGpsTime takes it as its station
    // position, then the hub sends it to the receiver or initialises the
    // receiver again as the interface mode asks. False (nothing changed)
    // when the position object refused the location.
    [[nodiscard]] bool SetReferenceLocation(const GeoPosition& location);
    [[nodiscard]] bool SetReferenceFromAverage();
    [[nodiscard]] bool SetReferenceFromCurrent();

    // The PC time zone's bias now (UTC minus local time, minutes) into
    // state.utcBiasMinutes; run at creation and after every clock step. A
    // change while a Motorola binary receiver runs on local time sends it
    // the PC's time and zone again.
    void UpdateTimeZoneBias();

    // UTC seconds before which a receiver's date is taken as a GPS week
    // roll-over: the time this program was built.
    [[nodiscard]] std::int64_t EarliestPlausibleTime() const { return earliestPlausibleTime; }
    void SetEarliestPlausibleTime(std::int64_t utcSeconds) { earliestPlausibleTime = utcSeconds; }

    // Uploads an Intel HEX image (the whole text of its file) to the
    // receiver processor through its serial boot loader, reporting to
    // observer (which must outlive the upload). The file is checked whole
    // first; a refused file, a receiver without a serial loader, a missing
    // receiver port or an upload already running return the reason and
    // nothing is sent. Empty: the upload has started ("@@Wc"); it runs on
    // the event loop, owns the received messages and keeps the receiver
    // watch off until it ends.
    //
    // After an upload that ended done or failed (not cancelled: the
    // receiver then stays in its loader), what still waits in gpsRxList is
    // shown and dropped, the port goes back to its configured rate and the
    // receiver is searched and initialised again; then onEnd (if given)
    // learns the outcome. A cancelled upload calls onEnd at once.
    struct FirmwareUploadEnd {
        CHexUploadSession::State state = CHexUploadSession::State::Idle;
        bool reinitialised = false;  // the search and initialisation ran
        bool receiverFound = false;  // ... and found the receiver
    };
    [[nodiscard]] std::string StartFirmwareUpload(
        std::string_view hexFile, IUploadObserver& observer,
        std::function<void(const FirmwareUploadEnd&)> onEnd = {});
    // Stops a running upload where it is: the receiver stays in its loader
    // and the observer is told so.
    void CancelFirmwareUpload();
    [[nodiscard]] bool FirmwareUploadRunning() const {
        return firmwareUpload != nullptr && !firmwareUpload->Finished();
    }
    // Something holds the receiver now (an initialisation, a command
    // waiting for its answer, a decoder): an upload must not start inside
    // it, whose wait would take the loader's answers.
    [[nodiscard]] bool ReceiverOperationRunning() const;
    // The upload runs or the receiver's initialisation after it has not
    // ended yet (either upload: the processor's or the u-blox engine's).
    [[nodiscard]] bool FirmwareUploadActive() const { return firmwareUploadActive; }
    void SetFirmwareUploadActive(bool active) { firmwareUploadActive = active; }
    // The last upload's session (state, statistics); null before the first.
    [[nodiscard]] const CHexUploadSession* FirmwareUpload() const {
        return firmwareUpload ? &firmwareUpload->Session() : nullptr;
    }

    // ---- The receiver's own self test and survey ("Initiate GPS Receiver
    // Self Test" / "... Self Survey"). Whoever calls the Start operations
    // has shown the warning (receiver/receiver_self_test.h) and the user has
    // confirmed it. The commands go through the hub's SendCommand, which
    // adds the checksums and echoes them. Nothing waits for the answer: the
    // self-test reply arrives as RxIdText().LastSelfTestText(), the survey
    // shows in Survey().

    // The menu entries' states for the interface mode and receiver now.
    [[nodiscard]] bool SelfTestEnabled() const;
    [[nodiscard]] bool SelfSurveyEnabled() const;
    // Refused with the u-blox text in the u-blox modes; NotEnabled where
    // the menu entry is disabled; refused without a receiver port or while
    // a firmware upload owns the receiver.
    [[nodiscard]] ReceiverFunctionResult StartSelfTest();
    [[nodiscard]] ReceiverFunctionResult StartSelfSurvey();
    // Ends the receiver's survey (receiver/receiver_self_test.h,
    // SurveyStopPlan); enabled where the survey is.
    [[nodiscard]] ReceiverFunctionResult StopSelfSurvey();
    // The survey as the receiver last reported it: TIM-SVIN in the u-blox
    // modes, the navigation state of a Motorola receiver in mode 2.
    [[nodiscard]] SurveyStatus Survey() const;
    [[nodiscard]] const CRxIdText& RxIdText() const { return rxIdText; }
    // A decoder reported the receiver's navigation state (0 navigating, 1
    // position hold, 2 surveying).
    void NoteNavigationState(std::int32_t navigationState);

    ReceiverState state;
    CSatelliteTable satellites;
    CGpsTime gpsTimeCalendar;

  private:
    IProfileStore& profile;
    // Before every member that is made with them.
    const IClock& pcClock;
    INotifier& notifier;
    GpsInterfaceSettings gpsInterface;
    GpsHandOver handOver;
    // Tasks that the port threads posted check this before they touch the
    // hub, so a task still queued when the view goes does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The counters: before the hub, which asks them at every edge.
    std::unique_ptr<CTicPorts> tic;
    std::unique_ptr<CReceiverHub> hub;
    // The daemon has no windows: the receiver ID window is not shown, and
    // the status bar texts of the receiver set-up go to the status text
    // output when one is set.
    class CStatusTexts final : public IHubWindows {
      public:
        void ShowStatusBarMessage(std::string_view text) override {
            if (output) {
                output(text);
            }
        }
        std::function<void(std::string_view)> output;
    };
    CStatusTexts statusTexts;
    // The TIC data logs the hub steps each minute and at each new day.
    std::unique_ptr<CTicLogs> ticLogs;
    class CHubLogs final : public IHubLogs {
      public:
        explicit CHubLogs(CHoralView& owner) : view(owner) {}
        void RunTicLogMinuteStep() override { view.ticLogs->RunMinuteStep(); }
        [[nodiscard]] bool TicLogOpen() const override { return view.ticLogs->LogsOpen(); }
        void StartNewTicLogDay() override {
            (void)view.ticLogs->StartNewDay();
            view.configLog.LogConfigLine("");
        }
        void RunGpsLogMinuteStep() override { view.gpsLogs.ReopenGpsLogs(); }
        [[nodiscard]] bool GpsRawLogWanted() const override { return view.GpsRawLogOpen(); }
        void WriteGpsRawLogLine(std::string_view line) override { view.gpsLogs.WriteRawLine(line); }
        void SetGpsLogFlagFromType() override { view.gpsLogs.SetFlagFromType(); }

      private:
        CHoralView& view;
    };
    CHubLogs hubLogs{*this};
    // The counters' records go to the TIC data logs. While the set is closed
    // the stored dialog choices decide which records are made (for the
    // telnet subscriptions and the last texts) and nothing is written.
    class CTicLogRecords final : public ITicRecordSink {
      public:
        explicit CTicLogRecords(CHoralView& owner) : view(owner) {}
        [[nodiscard]] TicRecordSwitches RecordSwitches() const override;
        void WriteTimeRecord(int port, std::string_view record) override {
            view.ticLogs->Set().WriteTimeRecord(port, record);
        }
        void WriteAverageRecord(int port, std::string_view record) override {
            view.ticLogs->Set().WriteAverageRecord(port, record);
        }

      private:
        CHoralView& view;
    };
    CTicLogRecords ticLogRecords{*this};
    // The position object sends its requests through the hub.
    class CHubCommands final : public IReceiverCommands {
      public:
        explicit CHubCommands(CHoralView& owner) : view(owner) {}
        void SendCommand(std::string_view bytes) override { view.Hub().SendCommand(bytes); }

      private:
        CHoralView& view;
    };
    CHubCommands hubCommands{*this};
    // The GPS data log, the clock step's view of it (before steps, which
    // uses it) and the decoders' view of it.
    CGpsLogs gpsLogs{state, gpsTimeCalendar, notifier};
    CGpsDataLogLines gpsDataLog{gpsLogs};
    CViewDecoderLogs decoderLogs{gpsLogs};
    // The satellite log: the satellite lines go to the raw data log, in the
    // seconds it records (a line is counted as written only when it is).
    class CSatelliteLog final : public ISatelliteLogSink {
      public:
        explicit CSatelliteLog(CGpsLogs& gpsLogs) : logs(gpsLogs) {}
        [[nodiscard]] bool SatelliteLogOn() const override {
            return logs.GpsLogOpen() && logs.CurrentType() == GpsLogType::Raw &&
                   logs.LogRecordDue();
        }
        void WriteSatelliteLine(std::string_view line) override {
            logs.WriteLogRecord(GpsLogType::Raw, line);
        }

      private:
        CGpsLogs& logs;
    };
    CSatelliteLog satelliteLog{gpsLogs};
    std::string gpsLogDirectoryOverride;
    [[nodiscard]] bool OpenGpsLogAt(const GpsLogOptions& options, std::string_view path,
                                    bool create, bool exclusive = false);
    // Configuration lines kept until the TIC data log set opens.
    CConfigLogBuffer configLog{
        [this] { return ticLogs->LogsOpen(); },
        [this](std::string_view line) { ticLogs->Set().WriteConfigLine(line); },
        [this] { return ticLogs->Set().TicTimeStamp(); }};
    // The lock test's position mode, read from the receiver settings.
    class CPositionModeSource final : public IPositionModeSource {
      public:
        explicit CPositionModeSource(const CHoralView& owner) : view(owner) {}
        [[nodiscard]] std::int32_t PositionMode() const override { return view.PositionMode(); }

      private:
        const CHoralView& view;
    };
    CPositionModeSource positionModeSource{*this};
    // After the position object took a new reference location (stored):
    // the station position and the hub's follow-up. Returns stored.
    bool ReferenceLocationSet(bool stored);
    // The bias last seen by UpdateTimeZoneBias; empty before the first.
    std::optional<std::int32_t> lastUtcBiasMinutes;
    std::unique_ptr<CGpsNav> nav;
    std::unique_ptr<CViewSteps> steps;
    // The GPS port as the initialisation sees it: the view's rate and the
    // port in use (serial or TCP, or the simulated receiver's).
    class CPortSide final : public IGpsPortSide {
      public:
        explicit CPortSide(CHoralView& owner) : view(owner) {}
        [[nodiscard]] std::int32_t PortRate() const override;
        void SetPortRate(std::int32_t bitsPerSecond) override;
        [[nodiscard]] bool SetGpsPortRate(std::int32_t bitsPerSecond) override;
        void LoadGpsPortSettings() override;
        [[nodiscard]] std::string PortText() const override;
        void SetPortText(std::string_view text) override;
        bool OpenGpsPort() override;
        void ConfigureGpsPort() override;

      private:
        CHoralView& view;
    };
    CPortSide portSide{*this};
    std::unique_ptr<CReceiverSetup> setup;
    // The port in use: the simulated receiver's, the configured one, or none.
    [[nodiscard]] IGpsPortControl* PortControl();
    std::function<void(std::string_view)> configLogSink;
    std::unique_ptr<CHubHexUpload> firmwareUpload;
    // The work after an upload has ended (posted, so that it runs outside
    // the upload's own calls).
    void AfterFirmwareUpload(const std::function<void(const FirmwareUploadEnd&)>& onEnd);
    // Set from the start of an upload until its after-work has ended.
    bool firmwareUploadActive = false;
    std::int64_t earliestPlausibleTime;
    // Sends a plan's commands, or says why not.
    ReceiverFunctionResult RunReceiverFunction(const ReceiverFunctionPlan& plan, bool enabled);
    CRxIdText rxIdText;
    CMotorolaSurveyWatch motorolaSurvey;
    COncoreViewHost oncoreHost{*this};
    // The decoder builds the receiver ID text (identification, echoes,
    // self tests) into rxIdText.
    COncoreDecoder oncoreDecoder{oncoreHost, OncoreHostParts{nullptr, &rxIdText, &decoderLogs}};
    CNmeaViewHost nmeaHost{*this};
    CNmeaDecoder nmeaDecoder{nmeaHost, NmeaHostParts{nullptr, nullptr, nullptr, &decoderLogs}};
    CUbxViewHost ubxHost{*this};
    CUbxDecoder ubxDecoder{
        ubxHost,
        UbxHostParts{NmeaHostParts{nullptr, nullptr, nullptr, &decoderLogs}, &decoderLogs}};
    CCmcViewHost cmcHost{*this};
    CCmcDecoder cmcDecoder{
        cmcHost, CmcHostParts{NmeaHostParts{nullptr, nullptr, nullptr, &decoderLogs}, &decoderLogs,
                              nullptr}};
    // What the time servers may tell their clients about the PC clock.
    void UpdateTimeServerState();
    void WriteSecondRecord();
    CLiveSecondRecords liveRecords;
    std::function<void(const SecondRecord&)> secondRecordSink;
    // The receiver watch's view of the port, the initialisation and the
    // receiver's silence.
    class CWatchTarget final : public IReceiverWatchTarget {
      public:
        explicit CWatchTarget(CHoralView& owner) : view(owner) {}
        [[nodiscard]] bool HasReceiverPort() const override;
        [[nodiscard]] bool LinkOpen() const override;
        bool RetryOpenLink() override;
        [[nodiscard]] std::uint64_t LinkReturns() const override;
        [[nodiscard]] bool ReceiverBusy() const override;
        [[nodiscard]] bool ReceiverNotFound() const override;
        bool InitialiseReceiver() override;
        void ReceiverSilenceChanged(bool silent) override;

      private:
        CHoralView& view;
    };
    CWatchTarget watchTarget{*this};
    std::unique_ptr<CReceiverWatch> watch;
    void UseConfiguredPpsSource();
    CTimeServerSyncState timeServerState;
    std::unique_ptr<CNtpServerThread> timeServer;
    std::unique_ptr<CTimeServerControl> timeServerControl;
    // A simulated receiver and its transport on the engine's loop, used in
    // place of the port when the port text is "SIM" or "SIM:<name>".
    IEventLoop& engineLoop;
    sim::SimScenario simScenario;
    std::unique_ptr<sim::ISimReceiver> simReceiver;
    std::unique_ptr<sim::CSimPortControl> simPort;
    // Sets up the simulated receiver the port text names; false (with a
    // notice) for an unknown receiver name.
    bool UseSimulatedReceiver(const std::string& portText);
    // Declared last: destroyed (threads joined) before everything above.
    std::unique_ptr<CGpsPort> port;
};

}  // namespace horalux
