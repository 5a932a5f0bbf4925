// CReceiverHub: the part of the main view through which every receiver
// message and command passes. On the engine thread it takes the whole
// messages the receive thread framed and routes each to the decoder of the
// current interface mode, echoing the traffic to the raw data window; it runs
// the once-per-second work at each captured 1PPS edge; it sends commands to
// the receiver, with or without waiting for the answer; and it runs the
// timers and menu actions that act on the receiver.
//
// Threads: every method runs on the engine thread (the thread of the event
// loop given to the constructor). The receive thread only fills gpsRxList and
// posts OnGpsData / OnPps to the loop, gated by gpsPostSem and ppsPostSem.
//
// Nested waits. SendCommand (after "$PMOTG", "@@Ci", "BIN", "NMEA") and
// SendAndWait wait with IEventLoop::RunUntil, so the loop keeps serving while
// they wait: timers, menu actions and 1PPS edges are handled in the middle of
// a wait. Three rules keep that safe:
//  - A decoder is never re-entered. While a decoder call runs, SendCommand
//    leaves gpsRxList alone (the messages wait for the next handler) and
//    OnGpsData is put off until the decoder has returned.
//  - One receiver-busy guard (CReceiverBusyGuard) covers SendAndWait and
//    whatever else needs the receiver for a while (initialisation, applying
//    settings, uploads). While it is held, OnGpsData does not consume the
//    list, timers 3 and 4 and the receiver menu actions are put off, and
//    everything put off runs (posted to the loop) once the guard clears.
//  - While SendAndWait waits, SendCommand does not drain gpsRxList either:
//    every message that arrives belongs to the wait, which decodes it.
// OnPps does run nested inside a wait: the PC clock step must not be late.
// It touches neither gpsRxList nor the wait's own state; the commands it
// sends (the once-per-minute requests, "@@Bb", "@@Cj") are only queued, so
// it cannot take the awaited answer away from SendAndWait.
//
// Timeouts are measured on the loop's monotonic time (IEventLoop::Now),
// never on the wall clock, which this program itself steps: a wait of N
// seconds ends when N seconds of monotonic time have passed since it began.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decoders.h"
#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "link/gps_port_control.h"
#include "link/hand_over.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"

namespace horalux {

// Where the raw data echo goes: the GPS raw data window, or the daemon's
// --echo output. Engine thread only.
class IRawEchoSink {
  public:
    virtual ~IRawEchoSink() = default;
    // One echoed text, its prefix included: "<- " + a command as sent,
    // "-> " + a received message a decoder accepted (or the decoder's text
    // for it), "?  " + a received message no decoder accepted; or the marker
    // "-- PPS --" at a handled 1PPS edge.
    virtual void EchoRaw(std::string_view text) = 0;
};

// The three tick sounds.
enum class TickSound { MinTick, SecTick, WarnTick };

// The sound resource's name: "SOUND_MIN_TICK", "SOUND_SEC_TICK",
// "SOUND_WARN_TICK".
[[nodiscard]] std::string_view TickSoundName(TickSound sound);

// The hub's calls to the rest of the view, in four narrow parts handed to
// the constructor (HubViewParts). Engine thread only.
//
// The clock step, the display step and the lock indication: the engine must
// answer them, so they have no default.
class IHubClockSteps {
  public:
    virtual ~IHubClockSteps() = default;

    // The PC clock step for the second that gpsTime names.
    virtual void SyncPcClock() = 0;
    // The display step after the clock step.
    virtual void UpdateClockDisplay() = 0;
    // The display's out-of-lock indication (selects the warning tick).
    [[nodiscard]] virtual bool OutOfLock() const = 0;

    // Gives the 1PPS handler's clock step priority over other work (the
    // process priority raised to high); the handler restores it once the
    // clock step is done or when it leaves early. A host that runs the clock
    // step at one priority does nothing here.
    virtual void RaiseClockStepPriority() {}
    virtual void RestoreNormalPriority() {}
};

// The windows, the status bar and the sounds. A host without them (the
// daemon) shows and plays nothing: the defaults are that whole behaviour.
class IHubWindows {
  public:
    virtual ~IHubWindows() = default;

    // The status bar's 1PPS indicator.
    virtual void SetPpsIndicator(bool /*on*/) {}
    // Plays a tick sound without waiting for it to end.
    virtual void PlaySound(TickSound /*sound*/) {}
    // The main window's status field ("" empties it) and the status bar's
    // message field.
    virtual void ShowStatusField(std::string_view /*text*/) {}
    virtual void ShowStatusBarMessage(std::string_view /*text*/) {}
    // Redraws the main window's fields.
    virtual void RefreshWindowFields() {}
    // Appends a text to the receiver ID window when that window exists.
    virtual void AppendRxIdText(std::string_view /*text*/) {}
    // Replaces the receiver ID window's text when that window exists (""
    // clears it at the start of an initialisation).
    virtual void SetRxIdText(std::string_view /*text*/) {}
};

// The GPS and TIC data logs. A host that keeps neither log writes nothing:
// the defaults are that whole behaviour.
class IHubLogs {
  public:
    virtual ~IHubLogs() = default;

    // The per-minute steps of the GPS data log and of the TIC data log, at
    // second 0 of each handled edge.
    virtual void RunGpsLogMinuteStep() = 0;
    virtual void RunTicLogMinuteStep() {}
    // The TIC data log is open; at a new day its new daily file is started.
    [[nodiscard]] virtual bool TicLogOpen() const { return false; }
    virtual void StartNewTicLogDay() {}
    // The GPS raw data log is open: every raw data line goes to
    // WriteGpsRawLogLine, whether the raw echo is on or not.
    [[nodiscard]] virtual bool GpsRawLogWanted() const = 0;
    // One line of the GPS raw data log: each raw data line as echoed, and
    // "-- PPS --" at a handled edge.
    virtual void WriteGpsRawLogLine(std::string_view line) = 0;
    // At an edge that found no time message since the previous one: the GPS
    // log's flag is set from the log type setting.
    virtual void SetGpsLogFlagFromType() = 0;
};

// A host without data logs.
class CNoHubLogs final : public IHubLogs {
  public:
    void RunGpsLogMinuteStep() override {}
    [[nodiscard]] bool GpsRawLogWanted() const override { return false; }
    void WriteGpsRawLogLine(std::string_view /*line*/) override {}
    void SetGpsLogFlagFromType() override {}
};

// The time interval counters (TICs): the engine that runs counters answers
// each step.
class IHubTicSteps {
  public:
    virtual ~IHubTicSteps() = default;

    // At every edge: each TIC that is not marked silent counts one more edge
    // without a reading (and is marked silent after the third).
    virtual void CountTicEdges() = 0;
    // Marks all eight TIC indexes silent (the TIC settings changed).
    virtual void MarkAllTicSilent() = 0;
    // Opens the TIC ports, indexes 7 down to 0, at start-up.
    virtual void OpenTicPorts() = 0;
};

// A host that has no counters at all (a replay, a tool without ports): there
// is nothing to count, mark or open.
class CNoTicCounters final : public IHubTicSteps {
  public:
    void CountTicEdges() override {}
    void MarkAllTicSilent() override {}
    void OpenTicPorts() override {}
};

// The parts given to the hub. clock is required; a null part is one the
// host does not have (its interface's defaults then apply).
struct HubViewParts {
    IHubClockSteps& clock;
    IHubWindows* windows = nullptr;
    IHubLogs* logs = nullptr;
    IHubTicSteps* tic = nullptr;
};

// Receiver operations that the receiver search, initialisation and the
// settings application provide; the engine must answer each. The hub calls
// them under its receiver-busy guard, never while another of them runs.
// Engine thread only.
class IReceiverOperations {
  public:
    virtual ~IReceiverOperations() = default;

    // The start-up initialisation: one run, a retry after a commanded rate
    // change, and the message for a receiver that was not found. Called by
    // OnStart.
    virtual void InitialiseReceiver() = 0;
    // One receiver search and initialisation run. Called by timer 3
    // (automatic restart) and by the menu actions in modes they do not serve
    // otherwise. The implementation sets handOver.initInProgress while it
    // runs and, on every way out, clears it and releases gpsPostSem and
    // ppsPostSem; it calls CReceiverHub::MarkInitialisationEnd when it has
    // set up a Motorola receiver in its binary format.
    virtual void RunInitialisation() = 0;
    // Sends the reference location as the receiver's hold position.
    virtual void ApplyReferencePosition() = 0;
    // Sends the timing settings (1PPS offset, cable delay, T-RAIM).
    virtual void ApplyTimingSettings() = 0;
    // Sends the receiver settings of the current mode.
    virtual void ApplyModeSettings() = 0;
    // Sends the receiver settings to a Motorola receiver in its NMEA mode.
    virtual void ApplyMotorolaNmeaSettings() = 0;
    // Sends the PC's date, time and time zone to the receiver.
    virtual void ApplyReceiverTime() = 0;
    // The GPS interface dialog and, on OK, the rate change, port reopening
    // and initialisation.
    virtual void OnSetGpsInterface() = 0;

    // "Auto-restart GPS Receiver After Power Interruption" is set.
    [[nodiscard]] virtual bool AutoRestartEnabled() const = 0;
    // Before an automatic restart: the receiver settings prepare for a new
    // initialisation and rxNotFound is cleared.
    virtual void PrepareForReinitialisation() = 0;
};

// The view's timers that act for the hub (numbers as the view names them).
enum class HubTimer : std::int32_t {
    PpsIndicator = 1,    // turns the 1PPS indicator off 300 ms after an edge
    AutoRestart = 3,     // restarts the receiver after a long loss of position messages
    SilenceDefaults = 4  // sends "@@Cf" (set to defaults) after a long silence
};

// The four choices of the Sound Effects menu.
enum class SoundChoice {
    All,             // clockTickSound 1, outOfLockSound 1
    OutOfLockOnly,   // 0, 1
    ClockTicksOnly,  // 1, 0
    None             // 0, 0
};

// Seconds for which the latest "@@Ha", "@@Ea" and "@@Ba" position messages
// count as fresh. The Motorola decoder sets a value to 5 when that message
// arrives; each 1PPS edge lowers a positive value by 1.
struct PositionFreshness {
    std::int32_t haSeconds = 0;
    std::int32_t eaSeconds = 0;
    std::int32_t baSeconds = 0;
};

class CReceiverHub {
  public:
    // Periods of the view's timers.
    static constexpr std::chrono::milliseconds kPpsIndicatorMs{300};
    static constexpr std::chrono::milliseconds kAutoRestartFirstMs{60000};
    static constexpr std::chrono::milliseconds kAutoRestartAgainMs{30000};
    static constexpr std::chrono::milliseconds kSilenceDefaultsMs{4200000};
    // The visible-satellite request "@@Bb" is sent at most this often, and
    // not before this long after the end of an initialisation.
    static constexpr std::chrono::milliseconds kBbRequestIntervalMs{120000};
    // The raw echo marker of a handled 1PPS edge.
    static constexpr std::string_view kPpsMarker = "-- PPS --";

    // Every reference must outlive the hub; so must every non-null pointer
    // (or be replaced through its setter first). port is null while no
    // receiver port is configured (OnStart opens nothing and the 1PPS cut
    // stops nothing). A null echo sink echoes nothing. operations is null
    // only until the receiver set-up, built after the hub, hands its own
    // (SetReceiverOperations); until then no receiver operation runs.
    CReceiverHub(IEventLoop& loop, const IClock& clock, GpsHandOver& handOver, ReceiverState& state,
                 const CGpsTime& gpsTimeCalendar, IGpsPortControl* port, INotifier& notifier,
                 const HubViewParts& view, const ReceiverDecoders& decoders = {},
                 IRawEchoSink* echo = nullptr, IReceiverOperations* operations = nullptr);
    // Cancels the hub's timers; tasks the hub posted and that have not run
    // yet do nothing.
    ~CReceiverHub();
    CReceiverHub(const CReceiverHub&) = delete;
    CReceiverHub& operator=(const CReceiverHub&) = delete;

    void SetDecoders(const ReceiverDecoders& newDecoders) { decoders = newDecoders; }
    void SetRawEchoSink(IRawEchoSink* sink) { echoSink = sink; }
    void SetReceiverOperations(IReceiverOperations* newOperations);
    void SetGpsPortControl(IGpsPortControl* newPort) { port = newPort; }

    // ---- Handlers of the view's events.

    // Start-up, once the main window exists: shows "Initializing..." and
    // "Initialization", opens the GPS port, runs InitialiseReceiver of the
    // receiver operations, opens the TIC ports, then takes the
    // PC clock reading as the stamp and PC time of the last edge and shows
    // "waiting...". While the view is closing only the texts and the stamp
    // are set.
    void OnStart();

    // GPS messages wait in gpsRxList. Takes every message and routes it by
    // interface mode, then releases gpsPostSem. Returns at once, leaving the
    // list and the semaphore alone, while the view is closing, while an
    // initialisation runs (initInProgress: the search drains the list
    // itself) and in modes 5 and 11. While a decoder runs or the receiver is
    // busy it leaves the list alone and runs again once that has ended.
    void OnGpsData();

    // A 1PPS edge was captured at stamp (PC time of the edge). Stores stamp
    // into state.ppsStamp first, then runs the once-per-second work.
    // Releases ppsPostSem at its end on every path.
    void OnPps(const PcStamp& stamp);

    // A timer of the view fired (the hub's own timers call this).
    void OnTimer(HubTimer timer);

    // ---- Talking to the receiver.

    // Sends one command without waiting for an answer. The leading characters
    // choose the frame: "$" NMEA "*hh" (a "*hh" the text already ends with is
    // replaced, not doubled); ">" LORAN ";*hh<"; 0x01 CMC sum; 0xB5 0x62 UBX
    // sums; "@@" Motorola exclusive-or ("@@Cg" without its parameter byte
    // gets 0x01, position fix mode, as the receiver takes no shorter form);
    // 0x55 0x55 and anything else unchanged. The command is queued to the
    // transmit thread and echoed. Afterwards the messages already waiting are
    // handed to the family's decoder (not while a decoder runs or SendAndWait
    // waits), or the loop runs on for 250 ms after "$PMOTG" and 500 ms after
    // "@@Ci", "BIN" and "NMEA". An empty text sends nothing.
    void SendCommand(std::string_view text);

    // Sends one command and waits, running the loop, until the receiver's
    // expected answer arrives (true) or the command's time has passed
    // (false): "$PGRM"/"$GPALM" 3 s, "$PMOTG" 3 s (",FOR," always true after
    // 2.5 s), "@@" 4 s or its probe time ("@@Ci" always true after 0.7 s),
    // UBX 4 s (the version message answers), CMC 4 s, "BIN"/"NMEA" always
    // true after 0.5 s, anything else 2 s for a LORAN reply. Every message
    // that arrives meanwhile is decoded (the "$PMOTG" wait only looks at
    // them). An empty message (a line the framer refused) never counts as
    // the answer. Holds the receiver-busy guard while it runs.
    // Returns false without sending anything when called from inside a
    // decoder or while another SendAndWait waits (a wait cannot nest), or
    // for an empty text; returns false early when the loop is asked to quit
    // or the view starts closing.
    [[nodiscard]] bool SendAndWait(std::string_view text);

    // ---- Pieces for the receiver search and initialisation.

    // The decoder family a drain hands messages to.
    enum class DrainTarget { Nothing, Motorola, Ubx, Cmc, Nmea };
    // Removes every message waiting in gpsRxList and hands each to the
    // target's decoder (Nothing: drops them, echoing each as refused). Does
    // nothing while a decoder runs or SendAndWait waits.
    void DrainReceived(DrainTarget target = DrainTarget::Nothing);
    // The same for the oldest waiting message only. False when none was
    // taken (the list is empty, a decoder runs or SendAndWait waits).
    bool DecodeNextReceived(DrainTarget target);
    // Lets the loop run for d without waiting for anything (ends early when
    // the loop is asked to quit or the view starts closing).
    void WaitFor(std::chrono::milliseconds d) { Pause(d); }
    // Puts one command text straight onto gpsTxList and releases txReadySem:
    // no checksum, no echo ("T1" of the LORAN start).
    void QueueRaw(std::string_view text);

    // ---- Timers (repeating, as the view's window timers are, until stopped).

    // Starts (or restarts with the new period) one of the view's timers.
    // A firing of timer 3 or 4 while the receiver is busy (or a decoder
    // runs) does its work once the receiver is free, unless the timer was
    // started again or stopped meanwhile.
    void StartTimer(HubTimer timer, std::chrono::milliseconds period);
    void StopTimer(HubTimer timer);
    [[nodiscard]] bool TimerRunning(HubTimer timer) const;

    // ---- The receiver-busy guard.

    // Held for as long as something needs the receiver to itself. Nests.
    class CReceiverBusyGuard {
      public:
        explicit CReceiverBusyGuard(CReceiverHub& hub);
        ~CReceiverBusyGuard();
        CReceiverBusyGuard(const CReceiverBusyGuard&) = delete;
        CReceiverBusyGuard& operator=(const CReceiverBusyGuard&) = delete;

      private:
        CReceiverHub& hub;
    };
    [[nodiscard]] bool ReceiverBusy() const { return busyDepth > 0; }
    [[nodiscard]] bool DecoderRunning() const { return decoderDepth > 0; }

    // ---- View state used by the hub.

    // Sets the interface mode in the receiver state and for the receive
    // thread (handOver.interfaceMode).
    void SetInterfaceMode(InterfaceMode mode);
    // From now on every handler returns at once (ppsPostSem is still
    // released by OnPps) and waits end early.
    void BeginClosing() { closing = true; }
    [[nodiscard]] bool IsClosing() const { return closing; }
    // The view is closing or the loop was asked to quit: waits end early,
    // and a series of waits (a search) should not start another.
    [[nodiscard]] bool StopRequested() const { return WaitShouldEnd(); }
    // The loop's monotonic time, on which every wait is measured.
    [[nodiscard]] MonoTime Now() const { return loop.Now(); }

    // The end of an initialisation: the "@@Bb" request cycle starts again
    // from now.
    void MarkInitialisationEnd();

    // The receiver settings' 1PPS option as applied: 1 cuts 1PPS capture
    // after three edges that found no time message. Resets the edge count.
    void ApplyPpsCutOption(std::uint8_t option);
    [[nodiscard]] std::uint8_t PpsCutOption() const { return ppsCutOption; }
    // The receiver is back at one pulse per second: the edge count of the
    // cut starts again and the port captures 1PPS edges again (after a cut
    // had stopped it), without being reopened.
    void RearmPpsCapture();
    [[nodiscard]] std::uint8_t PpsCutCount() const { return ppsCutCount; }

    [[nodiscard]] PositionFreshness& Freshness() { return freshness; }
    [[nodiscard]] const PositionFreshness& Freshness() const { return freshness; }

    // PC time of the last edge, whole seconds since 1970 UTC; negative (the
    // start value) when none was recorded. Set by OnStart and by the clock
    // step.
    void SetLastEdgePcSeconds(std::int64_t seconds) { lastEdgePcSeconds = seconds; }
    [[nodiscard]] std::int64_t LastEdgePcSeconds() const { return lastEdgePcSeconds; }

    // Set during a handled edge, from the comparison of gpsTime with the
    // view's CGpsTime until the end of that edge's work (the display, sounds
    // and log steps may read them).
    [[nodiscard]] bool NewHourFlag() const { return newHourFlag; }
    [[nodiscard]] bool NewDayFlag() const { return newDayFlag; }

    // A u-blox firmware upload runs: in the u-blox modes OnGpsData leaves
    // the received messages in gpsRxList for the upload (still releasing
    // gpsPostSem), and SendCommand does not hand them to the UBX decoder.
    void SetUbloxUploadRunning(bool running) { ubloxUploadRunning = running; }
    // A boot-loader upload runs: the receive side frames with the loader's
    // framer in every interface mode (the hand-over's uploadInProgress), and
    // nothing on this side consumes gpsRxList (OnGpsData, the drains after
    // SendCommand) - the upload owns it and takes its messages with
    // TakeUploadMessage. Clearing it leaves what still waits to the next
    // OnGpsData.
    void SetFirmwareUploadRunning(bool running);
    [[nodiscard]] bool FirmwareUploadRunning() const { return firmwareUploadRunning; }
    // The oldest waiting message, for the upload; nullopt when none waits.
    // Releases gpsPostSem once the list is empty, so the receive thread
    // posts OnGpsData for the next one.
    [[nodiscard]] std::optional<std::string> TakeUploadMessage();
    // While it runs, nothing but these two reaches the transmit list: every
    // other command is dropped (echoed as not accepted).
    // A command of the upload, framed as SendCommand frames it.
    void SendUploadCommand(std::string_view text);
    // One line for the loader, as it stands (the transmit path adds CR LF;
    // an empty text sends CR LF only). No checksum, no echo.
    void QueueUploadLine(std::string_view line);
    // Sets the GPS port's rate, bit/s; false without a port or when refused.
    bool SetUploadRate(std::int32_t bitsPerSecond) {
        return port != nullptr && port->SetGpsPortRate(bitsPerSecond);
    }
    // Called (engine thread) when messages wait for the upload.
    void SetUploadNotify(std::function<void()> notify) { uploadNotify = std::move(notify); }

    // Sees every received message a decoder was given (the message as
    // framed, and the decoder's text for it, empty when it gave none), after
    // the decoder: the manual command's reply display. One observer; an
    // empty function removes it.
    using ReceivedObserver = std::function<void(std::string_view message, std::string_view text)>;
    void SetReceivedObserver(ReceivedObserver observer) { receivedObserver = std::move(observer); }

    // ---- The hub's menu actions.

    // Position text format 0, 1 or 2; false (and no change) otherwise.
    [[nodiscard]] bool SetNavDataFormat(std::int32_t format);
    [[nodiscard]] std::int32_t NavDataFormat() const { return navDataFormat; }

    void SetSoundChoice(SoundChoice choice);
    // The choice that matches the two sound switches (the checked entry).
    [[nodiscard]] SoundChoice CurrentSoundChoice() const;
    void SetClockTickSound(bool on) { clockTickSound = on; }
    void SetOutOfLockSound(bool on) { outOfLockSound = on; }
    [[nodiscard]] bool ClockTickSound() const { return clockTickSound; }
    [[nodiscard]] bool OutOfLockSound() const { return outOfLockSound; }

    // The raw data echo (the GPS raw data window is open, or --echo).
    void SetRawEchoOn(bool on) { rawEchoOn = on; }
    [[nodiscard]] bool RawEchoOn() const { return rawEchoOn; }

    // The reference location was set (in the position object and the
    // station of CGpsTime): modes 2 and 4 send it to the receiver, modes 3
    // and 8 send nothing, every other mode runs the initialisation.
    void OnReferenceLocationSet();
    // The timing dialog was confirmed. Marks all TIC indexes silent when its
    // TIC settings changed; then modes 2, 4, 7, 9, 10 apply the timing
    // settings, modes 3, 8 do nothing further, modes 0, 1, 5 run the
    // initialisation. False (nothing done) in modes 6 and 11, where the
    // entry is disabled.
    [[nodiscard]] bool OnTimingParametersAccepted(bool ticSettingsChanged);
    [[nodiscard]] bool TimingParametersEnabled() const;
    // The receiver settings dialog was confirmed: mode 1 applies the
    // Motorola NMEA settings, modes 2, 4, 7, 9, 10 the mode settings, modes
    // 0 and 5 run the initialisation. False (nothing done) in modes 3, 6, 8
    // and 11, where the entry is disabled.
    [[nodiscard]] bool OnReceiverParametersAccepted();
    [[nodiscard]] bool ReceiverParametersEnabled() const;
    // The PC's time-zone bias changed while the receiver runs on local
    // time: in mode 2 (Motorola binary) the receiver is sent its time and
    // the new zone (once the receiver is free); other modes send nothing.
    void OnTimeZoneBiasChanged();
    // "Set GPS Receiver Interface ...".
    void SetGpsInterface();

  private:
    // Counts one level of a depth (decoder calls, waits) for its scope; when
    // the level ends, work that was put off may run.
    class CDepthGuard {
      public:
        CDepthGuard(CReceiverHub& owner, std::int32_t& counter) : hub(owner), depth(counter) {
            ++depth;
        }
        ~CDepthGuard() {
            --depth;
            hub.ResumeDeferred();
        }
        CDepthGuard(const CDepthGuard&) = delete;
        CDepthGuard& operator=(const CDepthGuard&) = delete;

      private:
        CReceiverHub& hub;
        std::int32_t& depth;
    };
    enum class Family { Loran, Nmea, Motorola, Cmc, Ubx };

    // Queues a command for the transmit thread.
    void Queue(const std::string& command);
    void Echo(std::string_view prefix, std::string_view text, bool toRawLog = true);
    // Lets the loop run for d without waiting for anything.
    void Pause(MonoTime d);
    // Runs the loop until a message waits or `limit` (a loop time) is
    // reached, in rounds of at most 100 ms.
    void WaitRound(MonoTime limit);
    [[nodiscard]] bool WaitShouldEnd() const;

    // Decode one message (decoder guard held) and echo it by the family's
    // rule. The bool results say whether a decoder accepted the message.
    bool HandleLoran(const std::string& message);
    bool HandleNmea(const std::string& message);
    std::string HandleMotorola(const std::string& message);
    std::string HandleCmc(const std::string& message);
    std::string HandleUbx(const std::string& message);
    // u-blox modes: "$" lines to the NMEA decoder, the rest (and refused
    // lines) to the UBX decoder.
    void HandleUblox(const std::string& message);
    void RouteByMode(InterfaceMode mode, const std::string& message);
    // Hands every waiting message to one family's handler (SendCommand's
    // drains); skipped while a decoder runs or SendAndWait waits.
    [[nodiscard]] bool MayDrain() const {
        return decoderDepth == 0 && waitDepth == 0 && !firmwareUploadRunning;
    }
    void Drain(Family family);
    void HandleFamily(Family family, const std::string& message);
    void DrainNmeaSentences();

    // Rounds until timeout (from start) has passed: each round hands every
    // waiting message to `answers`, which decodes it and says whether it is
    // the awaited answer (true ends the wait), then waits for more.
    bool AwaitAnswer(MonoTime start, MonoTime timeout,
                     const std::function<bool(const std::string&)>& answers);
    bool WaitNmeaReply(std::string_view command, MonoTime start);
    bool WaitMotorolaNmeaKey(std::string_view text, MonoTime start);
    bool WaitMotorola(std::string_view text, MonoTime start);
    bool WaitUbx(std::string_view text, MonoTime start);
    bool WaitCmc(std::string_view text, MonoTime start);
    bool WaitLoran(MonoTime start);

    // OnPps pieces.
    [[nodiscard]] bool CutPpsCapture();
    void RequestVisibleSatellites();
    void RunHandledSecond();
    void SendMinuteRequests(std::int32_t second);
    void PlayTickAndMinuteSteps(std::int32_t second);
    void ReleasePpsPermission();
    void LightPpsIndicator();

    // Runs fn now, or once the receiver is free when a decoder runs or the
    // busy guard is held. `slot` (when not null) makes a second request
    // while one is waiting a no-op.
    void RunWhenReceiverFree(std::function<void()> fn, bool* slot = nullptr);
    [[nodiscard]] bool ReceiverLocked() const { return busyDepth > 0 || decoderDepth > 0; }
    // Posts the put-off work once nothing holds the receiver any more.
    void ResumeDeferred();
    // Runs one receiver operation under the busy guard, or later.
    void CallOperation(void (IReceiverOperations::*operation)());

    void PostTask(std::function<void()> fn);
    IHubClockSteps& ClockSteps() { return clockSteps; }
    IHubWindows& Windows() { return *windows; }
    IHubLogs& Logs() { return *logs; }
    IHubTicSteps& Tic() { return *tic; }

    IEventLoop& loop;
    const IClock& clock;
    GpsHandOver& handOver;
    ReceiverState& state;
    const CGpsTime& gpsTimeCalendar;
    IGpsPortControl* port;
    [[maybe_unused]] INotifier& notifier;  // for receiver failures shown to the user
    ReceiverDecoders decoders;
    IRawEchoSink* echoSink;
    IHubClockSteps& clockSteps;
    // The parts a host may lack: its own, or these doing nothing.
    IHubWindows noWindows;
    CNoHubLogs noLogs;
    CNoTicCounters noTic;
    IHubWindows* windows;
    IHubLogs* logs;
    IHubTicSteps* tic;
    IReceiverOperations* operations;

    bool closing = false;
    bool rawEchoOn = false;
    bool ubloxUploadRunning = false;
    bool firmwareUploadRunning = false;
    bool uploadQueueing = false;  // the upload's own command is being queued
    std::function<void()> uploadNotify;
    ReceivedObserver receivedObserver;
    void NoteReceived(std::string_view message, std::string_view text) const {
        if (receivedObserver) {
            receivedObserver(message, text);
        }
    }
    std::int32_t navDataFormat = 0;
    bool clockTickSound = true;
    bool outOfLockSound = true;

    PositionFreshness freshness;
    std::optional<MonoTime> initTick;  // loop time at the end of the last initialisation
    MonoTime lastBbTick{0};            // loop time of the last "@@Bb" request
    std::uint8_t ppsCutOption = 0;
    std::uint8_t ppsCutCount = 0;
    std::int64_t lastEdgePcSeconds = -1;
    bool newHourFlag = false;
    bool newDayFlag = false;

    // One of the view's timers. The generation changes at every start and
    // stop, so that work a firing put off is dropped when the timer was
    // restarted or stopped meanwhile (a position message restarted the
    // automatic restart's countdown, for example).
    struct TimerSlot {
        IEventLoop::TimerId id = 0;
        std::uint64_t generation = 0;
        bool deferred = false;  // a firing waits for the receiver to be free
    };
    [[nodiscard]] TimerSlot& Slot(HubTimer timer);
    [[nodiscard]] const TimerSlot& Slot(HubTimer timer) const;
    // Runs a firing's work now or, if the receiver is busy, once it is free
    // and only if the timer was not restarted or stopped meanwhile.
    void RunTimerWork(HubTimer timer, std::function<void()> work);
    void AutoRestartWork();
    void SilenceDefaultsWork();

    std::int32_t busyDepth = 0;     // receiver-busy guards held
    std::int32_t decoderDepth = 0;  // decoder calls running
    std::int32_t waitDepth = 0;     // SendAndWait running
    std::array<TimerSlot, 3> timerSlots;
    bool gpsDataDeferred = false;
    std::vector<std::function<void()>> deferred;
    // Tasks posted to the loop hold a weak reference and do nothing once the
    // hub is gone.
    std::shared_ptr<CReceiverHub*> self;
};

}  // namespace horalux
