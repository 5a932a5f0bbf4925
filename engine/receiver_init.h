// Receiver search and initialisation: from an unknown receiver to one that
// answers in the chosen protocol, has been identified and has been told what
// to send. One run resets the receiver identity and the time bookkeeping,
// makes sure a receiver of the configured interface mode answers at the
// configured rate (in mode 11, "Search", tries every protocol at several
// rates, and when that finds nothing and "Deep Search" is set, every
// receiver family at every rate within a stated time), sends the set-up
// sequence of the receiver type that answered, builds the one-line receiver
// description and hands the message flow back to the hub. The same object owns the receiver rate
// change made when the GPS interface dialog is closed with a new rate, and the return of the
// receiver to its previous rate when the initialisation then fails.
//
// Threads: engine thread only. Every wait runs the event loop nested (through
// the hub), so timers and 1PPS edges are served meanwhile; while an operation
// of this object runs it holds the hub's receiver-busy guard, so the hub puts
// off timer 3 (automatic restart), timer 4 and the receiver menu actions
// until it has ended, and never starts a second initialisation inside one.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decoders.h"
#include "core/receiver_state.h"
#include "engine/receiver_apply.h"
#include "link/drivers/motorola_driver.h"
#include "link/drivers/receiver_driver.h"
#include "link/hand_over.h"
#include "link/receiver_hub.h"
#include "platform/notifier.h"
#include "platform/profile_store.h"
#include "position/gps_nav.h"

namespace horalux {

// ------------------------------------------------------------ pure pieces

// The receiver description of a Motorola-protocol receiver in its binary
// format ("Motorola M12+, Bin, 12 ch, V1.1.2, has DGPS, TRAIM"): the display
// name of rxModel with the SSR "++"/"+" suffix and, for the receive-only mode,
// ", Rx Only"; the form chosen by that name ("CNXT/NVMN", "SIGNAV": no
// maker; "M12M", "TX Oncore": "i-Lotus"; "SSR-6T..." and exactly "SSR-M8F",
// "SSR-M8T": "Synergy"; any other: "Motorola"); the described channel count
// (0 when negative) and the firmware text; then ", has DGPS", ", TRAIM",
// ", PVT6 Mode" (six-channel mode on) and ", Local Time Mode" (receiver on
// local time).
[[nodiscard]] std::string BuildBinaryDescription(const ReceiverState& state, bool rxOnly,
                                                 bool sixChannelMode, bool localTimeMode);
// The description of a Motorola receiver switched to its NMEA mode
// ("Synergy SSR-M8T, NMEA Mode, 12 ch, V4.21, TRAIM"): the display name
// without suffix, the same choice of form, ", has DGPS" and ", TRAIM" only.
[[nodiscard]] std::string BuildNmeaDescription(const ReceiverState& state);

// ------------------------------------------------------ the deep search

// One probe of a search: the receiver family that the interface mode's
// probe asks (Motorola binary "@@Cj", Motorola NMEA "$PMOTG,ZDA,0001",
// LORAN "T0", u-blox version poll, Garmin "$PGRMC...", CMC 01 2D) at one
// rate.
struct SearchProbe {
    InterfaceMode mode = InterfaceMode::MotorolaBinary;
    std::int32_t bitsPerSecond = 0;
    friend bool operator==(const SearchProbe&, const SearchProbe&) = default;
};

// The deep search runs when the normal search found nothing and stops at
// this much loop time at the latest: no probe is started that could not end
// within it. Every family at every rate takes about 183 s when none of them
// was tried before; the normal search has always tried each family at its
// own default rate (about 26 s of probes), so the whole order fits.
inline constexpr std::chrono::seconds kDeepSearchLimit{180};

// The longest a probe of that mode can take (its driver's answer timeout;
// 0 for a mode no driver probes), and the port's settling time after each
// rate change.
[[nodiscard]] std::chrono::milliseconds SearchProbeTime(InterfaceMode mode);
inline constexpr std::chrono::milliseconds kRateSettleTime{250};

// The deep search's order: every family at each of the ten rates, leaving
// out the probes the normal search already made. Rates, most likely first:
// 38400, 19200, 115200, 57600 (the rates other programs, configuration tools
// and faster fixes leave receivers at; a receiver at its factory rate was
// found by the normal search already), then 9600 and 4800 (the factory
// rates, for the families the normal search did not try there), then the
// rarely used 2400, 14400, 1200 and 300. At each rate the families in the
// order Motorola binary, u-blox, Motorola NMEA, Garmin, CMC, LORAN (the
// first three are the receivers this program meets most; LORAN is a
// Motorola format that answers at 1200 bit/s only in practice). Grouping by
// rate changes the port rate once per rate. Motorola families are left out
// when withMotorola is false (the minimal initialisation does not search
// for them).
[[nodiscard]] std::vector<SearchProbe> DeepSearchOrder(std::span<const SearchProbe> alreadyTried,
                                                       bool withMotorola = true);

// -------------------------------------------- what the initialisation uses

// The GPS port as the view keeps it. The view's rate is the rate the port is
// set to by SetGpsPortRate and ConfigureGpsPort. Engine thread.
class IGpsPortSide {
  public:
    virtual ~IGpsPortSide() = default;
    // The view's current GPS port rate, bit/s.
    [[nodiscard]] virtual std::int32_t PortRate() const = 0;
    virtual void SetPortRate(std::int32_t bitsPerSecond) = 0;
    // Changes the rate of the open port and lets the loop run 250 ms. False
    // when no port is open or the change failed. On the TCP/IP link a rate
    // change is a successful no-op.
    [[nodiscard]] virtual bool SetGpsPortRate(std::int32_t bitsPerSecond) = 0;
    // The port settings from the GPS interface settings: rate, serial
    // parameters, 1PPS line, and the port text only while none is set.
    virtual void LoadGpsPortSettings() = 0;
    // The port text (device path, or "TCP/IP").
    [[nodiscard]] virtual std::string PortText() const = 0;
    virtual void SetPortText(std::string_view text) = 0;
    // Reopens the port (threads restarted, lists emptied). False when it
    // could not be opened (the port side has said why).
    virtual bool OpenGpsPort() = 0;
    // Applies the serial settings (the view's rate among them) to the open
    // port.
    virtual void ConfigureGpsPort() = 0;
};

// The stored GPS interface settings (the GPS interface dialog's object,
// profile section "GPS Interface"). Engine thread.
class IGpsInterfaceStore {
  public:
    virtual ~IGpsInterfaceStore() = default;
    // "Minimize GPS Receiver Initialization" ("NoGpsInit").
    [[nodiscard]] virtual bool NoGpsInit() const = 0;
    // "Deep Search": when the search finds nothing, every receiver family is
    // tried at every rate (DeepSearchOrder).
    [[nodiscard]] virtual bool DeepSearch() const = 0;
    // "Auto-restart GPS Receiver After Power Interruption".
    [[nodiscard]] virtual bool AutoRestart() const = 0;
    // The interface mode and rate (bit/s) as the dialog holds them.
    [[nodiscard]] virtual InterfaceMode StoredInterfaceMode() const = 0;
    [[nodiscard]] virtual std::int32_t StoredPortRate() const = 0;
    // Writes "HORA Mode" for modes 0 to 4 and 6 to 11 (others ignored).
    virtual void StoreInterfaceMode(InterfaceMode mode) = 0;
    // Writes "Port Rate" for one of the ten dialog rates (others ignored).
    virtual void StorePortRate(std::int32_t bitsPerSecond) = 0;
    // The receiver identity chosen for "Motorola Binary Rx Only"; true when
    // its firmware version is above 0.
    virtual bool GetStoredIdentity(ReceiverIdentity& identity) const = 0;
};

// What the GPS interface dialog returns when closed with OK.
struct GpsInterfaceChoice {
    InterfaceMode mode = InterfaceMode::MotorolaBinary;
    std::string portText;  // device path, or "TCP/IP"
    std::int32_t bitsPerSecond = 9600;
};

// The GPS interface dialog ("Set GPS Receiver Interface ..."). Engine thread.
class IGpsInterfaceDialog {
  public:
    virtual ~IGpsInterfaceDialog() = default;
    // Shows the dialog modally. nullopt: closed with Cancel. On OK the dialog
    // has also stored its values (IGpsInterfaceStore reads them).
    virtual std::optional<GpsInterfaceChoice> ShowGpsInterfaceDialog() = 0;
};

// The receiver settings ("GPS Rx Settings") as the initialisation needs
// them. Engine thread.
class IRxModeSettings {
  public:
    virtual ~IRxModeSettings() = default;
    // Loads the settings again from the profile.
    virtual void Reload() = 0;
    // The six-channel mode and receiver-on-local-time, switched off in
    // memory only (every interface mode but Motorola Binary).
    virtual void SwitchOffSixChannelAndLocalTime() = 0;
    [[nodiscard]] virtual bool SixChannelMode() const = 0;
    [[nodiscard]] virtual bool LocalTimeMode() const = 0;
};

// The position object's part in a run. Engine thread.
class IInitPosition {
  public:
    virtual ~IInitPosition() = default;
    virtual void SaveAverages() = 0;
    virtual void LoadAverages() = 0;
    // Timing error terms A and B, nanoseconds.
    virtual void SetTimingErrorTerms(double aNs, double bNs) = 0;
    // A reference location is held for the receiver ("Load reference
    // location on program startup").
    [[nodiscard]] virtual bool HoldsReferenceLocation() const = 0;
};

// Sending the user's settings to the receiver. Engine thread.
class IReceiverSettingsApply {
  public:
    virtual ~IReceiverSettingsApply() = default;
    virtual void ApplyModeSettings() = 0;
    virtual void ApplyTimingSettings() = 0;
    virtual void ApplyReferencePosition() = 0;
    virtual void ApplyMotorolaNmeaSettings() = 0;
    virtual void ApplyReceiverTime() = 0;
};

// The windows' part in a run; every method has a no-op default (the daemon
// has no windows). Engine thread.
class IInitWindow {
  public:
    virtual ~IInitWindow() = default;
    virtual void ShowWaitCursor(bool /*on*/) {}
    virtual void RepaintMainWindow() {}
    // Empties the satellite grid's status cells (rows 19, 20, 21 of
    // column 1).
    virtual void ClearGridStatusCells() {}
    // The status bar panes were set (the values are in the receiver state;
    // -1 shows nothing).
    virtual void ShowAntennaState(std::int32_t /*state*/) {}
    virtual void ShowNavigationState(std::int32_t /*state*/) {}
    // After the GPS interface dialog: the main window's data fields and the
    // satellite grid are cleared; the manual command window is made anew.
    virtual void ClearDataFields() {}
    virtual void RecreateManualCommandWindow() {}
};

// Everything a CReceiverInit works with. Every reference (and the window,
// when not null) must outlive the CReceiverInit.
struct ReceiverInitLinks {
    CReceiverHub& hub;
    GpsHandOver& handOver;
    ReceiverState& state;
    CSatelliteTable& satellites;
    IGpsPortSide& port;
    IGpsInterfaceStore& interfaceStore;
    IGpsInterfaceDialog& dialog;
    IRxModeSettings& rxSettings;
    IInitPosition& position;
    IReceiverSettingsApply& apply;
    // Status bar texts and the receiver ID window.
    IHubWindows& windows;
    // Message boxes.
    INotifier& notifier;
    // "HoraView" "Mode".
    IProfileStore& profile;
    IInitWindow* window = nullptr;
};

// ------------------------------------------------------ the initialisation

class CReceiverInit {
  public:
    static constexpr std::string_view kViewSection = "HoraView";
    static constexpr std::string_view kFoundModeKey = "Mode";

    explicit CReceiverInit(const ReceiverInitLinks& links);
    CReceiverInit(const CReceiverInit&) = delete;
    CReceiverInit& operator=(const CReceiverInit&) = delete;

    // ---- Entry points. Each holds the hub's receiver-busy guard for its
    // whole length. Called while another of them runs (which the hub never
    // does: it puts its calls off until the receiver is free), they do
    // nothing and report failure.

    // One initialisation with the retry on the previous rate after a rate
    // change this program commanded; shows the warning "GPS Receiver not
    // found. ..." when no receiver was found (unless announceNotFound is
    // false: a retry of a receiver known to be missing). Returns whether one
    // was. A run that the view's closing cut short finds nothing and says
    // nothing.
    bool InitialiseReceiver(bool announceNotFound = true);
    // One run; true when a receiver was found and set up. Every exit, early
    // ones included, clears initInProgress and releases gpsPostSem and
    // ppsPostSem, so that the hub hears the receiver again. A receiver that
    // the search (mode 11) found is set up at the rate it answered on, and
    // that rate is stored as well as its interface mode.
    bool RunInitialisation();
    // "Set GPS Receiver Interface ...": the dialog, then on OK the receiver
    // rate change, the port reopened or reconfigured, and a quick check or a
    // full initialisation.
    void OnSetGpsInterface();
    // The interface mode and rate of the dialog into the view, the port
    // configured, then InitialiseReceiver.
    bool ReinitialiseFromDialog();

    // ---- Steps of a run, public for the tests. Each expects to run on the
    // engine thread inside one of the entry points above (or with nothing
    // else talking to the receiver).

    // Tries SearchMotorola, SearchUblox, SearchGarmin, SearchCmc in this
    // order, then, when none found a receiver and "Deep Search" is set,
    // DeepSearch. mode: the interface mode found (Search when none); the
    // view's rate is left at the rate that answered (the last rate tried
    // when none did).
    bool SearchReceiver(InterfaceMode& mode);
    // Every probe of DeepSearchOrder (without those this search made
    // already) until one is answered, the time limit is reached (no probe
    // starts that could not end within it) or the program stops. Says what
    // it tries, and the limit, in the status text.
    bool DeepSearch(InterfaceMode& mode,
                    std::chrono::seconds limit = std::chrono::seconds{kDeepSearchLimit});
    bool SearchMotorola(InterfaceMode& mode);
    bool SearchUblox(InterfaceMode& mode);
    bool SearchGarmin(InterfaceMode& mode);
    bool SearchCmc(InterfaceMode& mode);
    // Whether a receiver of that mode answers its driver's probe at the
    // current rate (modes 0, 1, 2, 4, 7 and 9 have one); initInProgress and
    // the interface mode are put back.
    bool ProbeReceiver(InterfaceMode mode);
    // Brings the receiver back from pendingNewRate to pendingOldRate; true
    // when it answered there ("Port Rate" is then stored for that rate).
    bool ReturnToPreviousRate();
    // Motorola NMEA was asked for but the receiver has no NMEA mode: stays
    // in Motorola Binary, says so, and stores "Motorola Binary".
    void FallBackToBinary();

    // ---- State kept between runs.

    // The Motorola receiver can be switched to its NMEA mode (set by the
    // identification; the GPS interface dialog offers "Motorola NMEA" only
    // while it is true).
    void SetNmeaModeSupported(bool supported) { nmeaModeSupported = supported; }
    [[nodiscard]] bool NmeaModeSupported() const { return nmeaModeSupported; }
    // The last InitialiseReceiver found no receiver.
    [[nodiscard]] bool RxNotFound() const { return rxNotFound; }
    // Before an automatic restart: the receiver settings are loaded again and
    // rxNotFound is cleared.
    void PrepareForReinitialisation();
    // A rate change this program commanded and no initialisation confirmed
    // yet: the rate the receiver was told to use and the one it had (bit/s;
    // 0 = none).
    [[nodiscard]] std::int32_t PendingNewRate() const { return pendingNewRate; }
    [[nodiscard]] std::int32_t PendingOldRate() const { return pendingOldRate; }
    void SetPendingRates(std::int32_t newRate, std::int32_t oldRate) {
        pendingNewRate = newRate;
        pendingOldRate = oldRate;
    }
    // The port rate when the GPS interface dialog was last closed with OK
    // (0 until then).
    [[nodiscard]] std::int32_t PreDialogRate() const { return preDialogRate; }
    void SetPreDialogRate(std::int32_t bitsPerSecond) { preDialogRate = bitsPerSecond; }
    // An entry point is running.
    [[nodiscard]] bool Running() const { return operationDepth > 0; }
    // While the deep search runs: its status text (what it tries now);
    // empty otherwise.
    [[nodiscard]] const std::string& DeepSearchStatus() const { return deepSearchStatus; }

    [[nodiscard]] const IGpsInterfaceStore& InterfaceStore() const { return links.interfaceStore; }

  private:
    class COperation;
    class CRunEnd;
    // What the drivers' set-up scripts ask of a run.
    class CDriverSetUp final : public IDriverSetUp {
      public:
        explicit CDriverSetUp(CReceiverInit& owner) : init(owner) {}
        [[nodiscard]] CReceiverHub& Hub() override { return init.links.hub; }
        [[nodiscard]] ReceiverState& State() override { return init.links.state; }
        void Show(std::string_view text) override { init.Show(text); }
        void SetNavigationState(std::int32_t value) override { init.SetNavigationState(value); }
        [[nodiscard]] bool NoGpsInit() const override { return init.NoGpsInit(); }
        void SetTimingErrorTerms(double aNs, double bNs) override {
            init.links.position.SetTimingErrorTerms(aNs, bNs);
        }
        [[nodiscard]] bool HoldsReferenceLocation() const override {
            return init.links.position.HoldsReferenceLocation();
        }
        void ApplyModeSettings() override { init.links.apply.ApplyModeSettings(); }
        void ApplyTimingSettings() override { init.links.apply.ApplyTimingSettings(); }
        void ApplyReferencePosition() override { init.links.apply.ApplyReferencePosition(); }
        [[nodiscard]] std::int32_t PortRate() const override { return init.links.port.PortRate(); }

      private:
        CReceiverInit& init;
    };

    bool Initialise(bool announceNotFound = true);
    bool Run();
    bool ReinitialiseFromDialogStep();

    // The branches by the found mode; each returns the run's result or
    // nullopt to leave at once (initInProgress and the semaphores are still
    // handled by the caller).
    struct RunContext {
        InterfaceMode foundMode = InterfaceMode::MotorolaBinary;
        bool found = false;
        std::int32_t requestedRate = 0;
    };
    // A family that its driver sets up alone (u-blox, Garmin and generic
    // NMEA, CMC): the driver's start text, identity, timing error terms and
    // port rate, then its set-up script.
    [[nodiscard]] std::optional<bool> RunDriver(RunContext& run, const IReceiverDriver& driver);
    [[nodiscard]] std::optional<bool> RunRxOnly(RunContext& run);
    // A Motorola-protocol receiver: identified in its binary format, set up
    // by the binary driver, then switched to the requested format, whose
    // driver finishes the set-up.
    [[nodiscard]] std::optional<bool> RunMotorola(RunContext& run);
    // The rate change of a Synergy SSR receiver found at foundRate while
    // requestedRate was configured; updates foundRate.
    void SsrRateChange(std::int32_t& foundRate, std::int32_t requestedRate);
    // found: the run found and set up a receiver; without one no receiver
    // description is built.
    void EndSteps(const RunContext& run, bool found);

    // Identity of a branch that names its receiver.
    void ResetIdentity(ReceiverModel rxModel, std::int32_t channels);
    // The branch's rate: the found mode, the requested rate, SetGpsPortRate.
    [[nodiscard]] bool SetBranchRate(const RunContext& run);
    // The view's rate and SetGpsPortRate.
    bool SetRate(std::int32_t bitsPerSecond);
    void SetInterfaceMode(InterfaceMode mode) { links.hub.SetInterfaceMode(mode); }
    [[nodiscard]] InterfaceMode Mode() const { return links.state.interfaceMode; }
    void SetInitInProgress(bool on) { links.handOver.initInProgress.store(on); }
    void Show(std::string_view text) { links.windows.ShowStatusBarMessage(text); }
    void SetAntennaState(std::int32_t value);
    void SetNavigationState(std::int32_t value);
    // Drops every waiting message.
    void Drain() { links.hub.DrainReceived(CReceiverHub::DrainTarget::Nothing); }
    // Awaits "@@Cj", a second time when the first found no answer.
    bool AwaitIdentification();
    [[nodiscard]] bool NoGpsInit() const { return links.interfaceStore.NoGpsInit(); }
    void ShowNoRateCodeText(std::int32_t unsupportedRate, std::int32_t keptRate);
    // The probes of this search so far (DeepSearch leaves them out).
    void NoteProbe(InterfaceMode mode) { searchTried.push_back({mode, links.port.PortRate()}); }

    ReceiverInitLinks links;
    bool nmeaModeSupported = true;
    bool rxNotFound = false;
    std::int32_t pendingNewRate = 0;
    std::int32_t pendingOldRate = 0;
    std::int32_t preDialogRate = 0;
    std::int32_t operationDepth = 0;
    std::vector<SearchProbe> searchTried;
    std::string deepSearchStatus;
    CDriverSetUp driverSetUp{*this};
};

// What the hub calls: the initialisation's entry points and the settings
// application. Engine thread only; the hub calls it under its busy guard.
class CReceiverOperations final : public IReceiverOperations {
  public:
    // init and apply must outlive this object.
    CReceiverOperations(CReceiverInit& initialisation, IReceiverSettingsApply& settingsApply)
        : init(initialisation), apply(settingsApply) {}

    void InitialiseReceiver() override { (void)init.InitialiseReceiver(); }
    void RunInitialisation() override { (void)init.RunInitialisation(); }
    void ApplyReferencePosition() override { apply.ApplyReferencePosition(); }
    void ApplyTimingSettings() override { apply.ApplyTimingSettings(); }
    void ApplyModeSettings() override { apply.ApplyModeSettings(); }
    void ApplyMotorolaNmeaSettings() override { apply.ApplyMotorolaNmeaSettings(); }
    void ApplyReceiverTime() override { apply.ApplyReceiverTime(); }
    void OnSetGpsInterface() override { init.OnSetGpsInterface(); }
    [[nodiscard]] bool AutoRestartEnabled() const override {
        return init.InterfaceStore().AutoRestart();
    }
    void PrepareForReinitialisation() override { init.PrepareForReinitialisation(); }

  private:
    CReceiverInit& init;
    IReceiverSettingsApply& apply;
};

// ------------------------------------------------------------ adapters

// The position object as the initialisation sees it.
class CGpsNavForInit final : public IInitPosition {
  public:
    explicit CGpsNavForInit(CGpsNav& position) : nav(position) {}
    void SaveAverages() override { nav.SaveAverages(); }
    void LoadAverages() override { nav.LoadAverages(); }
    void SetTimingErrorTerms(double aNs, double bNs) override { nav.SetTimingErrorTerms(aNs, bNs); }
    [[nodiscard]] bool HoldsReferenceLocation() const override { return nav.RefLocOnStart(); }

  private:
    CGpsNav& nav;
};

// The settings application as the initialisation sees it.
class CReceiverApplyCalls final : public IReceiverSettingsApply {
  public:
    explicit CReceiverApplyCalls(CReceiverApply& settingsApply) : apply(settingsApply) {}
    void ApplyModeSettings() override { apply.ApplyModeSettings(); }
    void ApplyTimingSettings() override { apply.ApplyTimingSettings(); }
    void ApplyReferencePosition() override { apply.ApplyReferencePosition(); }
    void ApplyMotorolaNmeaSettings() override { apply.ApplyMotorolaNmeaSettings(); }
    void ApplyReceiverTime() override { apply.ApplyReceiverTime(); }

  private:
    CReceiverApply& apply;
};

}  // namespace horalux
