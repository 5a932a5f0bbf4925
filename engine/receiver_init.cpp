/*
 * Finds, identifies and sets up the GPS receiver on the serial port. The public entry points
 * (InitialiseReceiver, RunInitialisation, ReinitialiseFromDialog and OnSetGpsInterface) do nothing
 * while another one is running, and each holds a COperation, which keeps the hub's receiver-busy
 * guard for its whole length. Run clears the shown receiver state and opens the port at the
 * configured rate. It then probes the configured mode or searches every family, with an optional
 * deep search over every driver and rate, and hands the mode it found to one branch per family.
 * CRunEnd restores the hand-over state on every exit. pendingOldRate and pendingNewRate carry a
 * rate change the receiver has not yet confirmed into Initialise, which can send the receiver back
 * to its old rate and run once more.
 */
#include "engine/receiver_init.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "protocols/oncore/oncore_models.h"

namespace horalux {

namespace {

using std::chrono::milliseconds;
using DrainTarget = CReceiverHub::DrainTarget;

// ---- Texts shown by a run.
constexpr std::string_view kReceiverNotFoundText =
    "GPS Receiver not found.  Go to the menu and select\nEdit/Set Serial Port. There you can "
    "probe for serial \nports, set a different port number and/or select a \ndifferent receiver "
    "type (or Search).";
constexpr std::string_view kSearchingText = "Initialization: Searching for GPS Receiver...";
constexpr std::string_view kMotorolaNotFoundText = "ERROR: Motorola GPS Receiver Not Found";
constexpr std::string_view kRateRefusedText =
    "Receiver did not accept the rate change - staying at the current rate";
constexpr std::string_view kReturningText =
    "GPS receiver not found - returning it to the previous rate...";
constexpr std::string_view kReturnedText = "GPS receiver returned to its previous rate";

// ---- The deep search.
// The rates, most likely first (see DeepSearchOrder), and the families at
// each rate.
constexpr std::array<std::int32_t, 10> kDeepSearchRates = {38400, 19200, 115200, 57600, 9600,
                                                           4800,  2400,  14400,  1200,  300};

// DeepSearchOrder uses this to leave out the three Motorola formats when NoGpsInit holds;
// SearchMotorola skips them in the same case.
bool IsMotorolaFamily(InterfaceMode mode) {
    return mode == InterfaceMode::MotorolaBinary || mode == InterfaceMode::MotorolaNmea ||
           mode == InterfaceMode::MotorolaLoran;
}

// The family's name in the deep search's texts.
std::string_view FamilyName(InterfaceMode mode) {
    // With no probe driver for the mode, the mode's own text is used instead of a driver name.
    const IReceiverDriver* driver = ProbeDriver(mode);
    return driver != nullptr ? driver->Name() : InterfaceModeText(mode);
}

// duration_cast truncates, so an elapsed 2.9 s reads "2".
std::string WholeSeconds(MonoTime d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

std::string DeepSearchLimitText(std::chrono::seconds limit) {
    return "at most " + std::to_string(limit.count()) + " s";
}

// ---- Commands (the send operations add checksums and line ends).
constexpr std::string_view kIdentification = "@@Cj";
constexpr std::string_view kZdaOn = "$PMOTG,ZDA,0001";
// Sent when leaving the NMEA format. It is also sent blindly in RunMotorola when no format
// answered the probes.
constexpr std::string_view kNmeaToBinary = "$PMOTG,FOR,0";

// A Motorola command with one parameter byte.
std::string Motorola(std::string_view identity, std::uint8_t parameter) {
    std::string text(identity);
    // The parameter goes in as one raw byte: Motorola("@@Bb", 0x01) gives "@@Bb" followed by byte
    // 0x01, and the send operations add the checksum and line end.
    text.push_back(static_cast<char>(parameter));
    return text;
}

// The maker's word in front of a display name (empty for none).
std::string_view DescriptionMaker(std::string_view name) {
    // These two names take no maker prefix at all, and any name not matched below gets the default
    // prefix at the end.
    if (name == "CNXT/NVMN" || name == "SIGNAV") {
        return "";
    }
    if (name == "M12M" || name == "TX Oncore") {
        return "i-Lotus ";
    }
    if (name.starts_with("SSR-6T") || name == "SSR-M8F" || name == "SSR-M8T") {
        return "Synergy ";
    }
    return "Motorola ";
}

// "<maker><name>, <format>, <channels> ch, V<firmware>" with ", has DGPS"
// and ", TRAIM" as the identity says.
std::string Description(const ReceiverState& state, std::string_view name,
                        std::string_view format) {
    const ReceiverIdentity& id = state.identity;
    std::string text(DescriptionMaker(name));
    text += name;
    text += ", ";
    text += format;
    text += ", ";
    // A negative described channel count is shown as 0.
    text += std::to_string(std::max(id.rxDescribedChannels, 0));
    text += " ch, V";
    text += id.firmwareText;
    // Example: name "M12+", format "Bin", 12 channels, firmware text "1.0" and TRAIM set give the
    // maker prefix followed by "M12+, Bin, 12 ch, V1.0, TRAIM".
    if (id.hasDgps) {
        text += ", has DGPS";
    }
    if (id.hasTraim) {
        text += ", TRAIM";
    }
    return text;
}

// The rates of a search list in order, without 0 and without repeats.
std::vector<std::int32_t> RateList(std::initializer_list<std::int32_t> rates) {
    std::vector<std::int32_t> list;
    for (const std::int32_t rate : rates) {
        // Each rate keeps its first position: {9600, 0, 9600, 4800} gives {9600, 4800}, so the
        // entry rate listed first is tried first.
        if (rate != 0 && std::find(list.begin(), list.end(), rate) == list.end()) {
            list.push_back(rate);
        }
    }
    return list;
}

}  // namespace

// ------------------------------------------------------------ pure pieces

std::string BuildBinaryDescription(const ReceiverState& state, bool rxOnly, bool sixChannelMode,
                                   bool localTimeMode) {
    std::string name(ModelDisplayName(state.identity.rxModel));
    // The "+" suffixes apply only to IsSynergySsr models, and plusPlusFirmware wins over
    // plusFirmware.
    if (IsSynergySsr(state.identity.rxModel)) {
        if (state.plusPlusFirmware) {
            name += "++";
        } else if (state.plusFirmware) {
            name += "+";
        }
    }
    if (rxOnly) {
        // "Rx Only" becomes part of the name, so it comes before the format. "PVT6 Mode" and
        // "Local Time Mode" go after the firmware and option flags.
        name += ", Rx Only";
    }
    std::string text = Description(state, name, "Bin");
    if (sixChannelMode) {
        text += ", PVT6 Mode";
    }
    if (localTimeMode) {
        text += ", Local Time Mode";
    }
    return text;
}

std::string BuildNmeaDescription(const ReceiverState& state) {
    return Description(state, ModelDisplayName(state.identity.rxModel), "NMEA Mode");
}

std::chrono::milliseconds SearchProbeTime(InterfaceMode mode) {
    const IReceiverDriver* driver = ProbeDriver(mode);
    // DeepSearch budgets each probe with this. A mode with no driver counts as taking no time.
    return driver != nullptr ? driver->ProbeTime() : milliseconds{0};
}

// The rate is the outer loop and the driver the inner one, so every family is tried at 38400
// before any family is tried at 19200. Probes already recorded in alreadyTried during the normal
// search are skipped, which leaves at most 10 times the number of drivers.
std::vector<SearchProbe> DeepSearchOrder(std::span<const SearchProbe> alreadyTried,
                                         bool withMotorola) {
    std::vector<SearchProbe> order;
    for (const std::int32_t rate : kDeepSearchRates) {
        for (const IReceiverDriver* driver : ReceiverDrivers()) {
            const InterfaceMode mode = driver->ProbeMode();
            const SearchProbe probe{mode, rate};
            if ((withMotorola || !IsMotorolaFamily(mode)) &&
                std::find(alreadyTried.begin(), alreadyTried.end(), probe) == alreadyTried.end()) {
                order.push_back(probe);
            }
        }
    }
    return order;
}

// ------------------------------------------------------ scope guards

// One entry point: holds the hub's receiver-busy guard for its whole length.
class CReceiverInit::COperation {
  public:
    // operationDepth counts the operations now running. Members are destroyed after the destructor
    // body, so the busy guard is released only after the count has dropped.
    explicit COperation(CReceiverInit& owner) : init(owner), busy(owner.links.hub) {
        ++init.operationDepth;
    }
    ~COperation() { --init.operationDepth; }
    COperation(const COperation&) = delete;
    COperation& operator=(const COperation&) = delete;

  private:
    CReceiverInit& init;
    CReceiverHub::CReceiverBusyGuard busy;
};

// The end of a run on every path: initialisation no longer in progress, both
// notifications permitted again, the messages that waited meanwhile handed
// to the hub (once the receiver is free), and the wait cursor hidden.
class CReceiverInit::CRunEnd {
  public:
    explicit CRunEnd(CReceiverInit& owner) : init(owner) {}
    // Run constructs this right after SetInitInProgress(true), so these steps run on every return
    // from that point on, including an early return on a port failure.
    ~CRunEnd() {
        GpsHandOver& handOver = init.links.handOver;
        init.SetInitInProgress(false);
        if (handOver.gpsPostSem) {
            handOver.gpsPostSem->Release(1);  // already released: fails harmlessly
        }
        if (handOver.ppsPostSem) {
            handOver.ppsPostSem->Release(1);
        }
        // A full list posts no new notification, so the hub is asked once
        // here; it runs when the busy guard of the operation has cleared.
        init.links.hub.OnGpsData();
        if (init.links.window != nullptr) {
            init.links.window->ShowWaitCursor(false);
        }
    }
    CRunEnd(const CRunEnd&) = delete;
    CRunEnd& operator=(const CRunEnd&) = delete;

  private:
    CReceiverInit& init;
};

// ------------------------------------------------------ the initialisation

CReceiverInit::CReceiverInit(const ReceiverInitLinks& receiverLinks) : links(receiverLinks) {}

// announceNotFound only decides whether the not-found warning is shown. When another operation is
// running, this returns false and does nothing.
bool CReceiverInit::InitialiseReceiver(bool announceNotFound) {
    if (Running()) {
        return false;
    }
    const COperation operation(*this);
    return Initialise(announceNotFound);
}

bool CReceiverInit::RunInitialisation() {
    if (Running()) {
        return false;
    }
    const COperation operation(*this);
    return Run();
}

bool CReceiverInit::ReinitialiseFromDialog() {
    if (Running()) {
        return false;
    }
    const COperation operation(*this);
    return ReinitialiseFromDialogStep();
}

void CReceiverInit::PrepareForReinitialisation() {
    // Only reloads the settings and clears the flag; no run is started here.
    links.rxSettings.Reload();
    rxNotFound = false;
}

bool CReceiverInit::Initialise(bool announceNotFound) {
    links.rxSettings.Reload();
    rxNotFound = false;
    bool found = Run();
    // A failed run after an unconfirmed rate change gets one more chance. The receiver is asked to
    // go back to pendingOldRate, and Run is repeated only if it answers there. This is skipped
    // while the hub is closing.
    if (!found && pendingNewRate != 0 && !links.hub.IsClosing() && ReturnToPreviousRate()) {
        found = Run();
    }
    // The pending rates are cleared on every path, so a later Initialise never tries the return
    // again.
    pendingNewRate = 0;
    pendingOldRate = 0;
    if (!found) {
        rxNotFound = true;
        links.state.rxDescription.clear();  // no receiver was identified
        if (announceNotFound && !links.hub.IsClosing()) {
            links.notifier.Notify(NoticeKind::Warning, kReceiverNotFoundText);
        }
    }
    return found;
}

bool CReceiverInit::ReinitialiseFromDialogStep() {
    // The stored mode and rate are applied to the port before initialising, so the run starts from
    // what the dialog saved.
    SetInterfaceMode(links.interfaceStore.StoredInterfaceMode());
    links.port.SetPortRate(links.interfaceStore.StoredPortRate());
    links.port.ConfigureGpsPort();
    return Initialise();
}

// Returns true when a receiver was found and set up. It returns false on a port failure, when the
// hub is closing, when a branch left early, or when nothing answered.
bool CReceiverInit::Run() {
    ReceiverState& state = links.state;
    if (links.window != nullptr) {
        links.window->ShowWaitCursor(true);
    }
    // Paired with LoadAverages in EndSteps. The early returns below (port failure, closing, a
    // branch leaving early) do not reach that call.
    links.position.SaveAverages();
    // Reset so that no UTC offset or leap-second state from the previous receiver carries into
    // this run.
    state.gpsUtcOffset = 0;
    state.leapPending = -1;
    state.leapIndicator = -1;
    if (links.window != nullptr) {
        links.window->RepaintMainWindow();
    }
    SetInitInProgress(true);
    const CRunEnd end(*this);

    CSatelliteTable& table = links.satellites;
    // All four copies are blanked, so no display copy keeps showing satellites from before.
    for (ChannelTable* channels :
         {&table.channels, &table.channelsSnapshot, &table.channelsDisplay, &table.channelsShown}) {
        channels->fill(CSatelliteTable::blankChannel);
    }
    links.windows.SetRxIdText("");
    SetAntennaState(-1);
    SetNavigationState(-1);
    if (links.window != nullptr) {
        links.window->ClearGridStatusCells();
    }

    if (!links.port.SetGpsPortRate(links.port.PortRate())) {
        return false;  // no port, or the port refuses: the caller reports it
    }
    // The six-channel and local-time settings are switched off for every mode except
    // MotorolaBinary, including MotorolaBinaryRxOnly.
    if (Mode() != InterfaceMode::MotorolaBinary) {
        links.rxSettings.SwitchOffSixChannelAndLocalTime();
    }

    RunContext run;
    // Records the configured rate before probing moves the port; it is the rate the port returns
    // to when nothing answers.
    run.requestedRate = links.port.PortRate();
    const InterfaceMode configured = Mode();
    switch (configured) {
        case InterfaceMode::MotorolaLoran:
        case InterfaceMode::MotorolaNmea:
        case InterfaceMode::MotorolaBinary: {
            InterfaceMode searched = InterfaceMode::Search;
            // The configured format is first probed at the current rate, then SearchMotorola tries
            // the other formats and rates. If neither answers, found stays false and RunMotorola
            // still sends the NMEA-to-binary command blindly.
            if (ProbeReceiver(configured)) {
                Show("");
                run.foundMode = configured;
                run.found = true;
            } else if (SearchMotorola(searched)) {
                run.foundMode = searched;
                run.found = true;
            } else {
                run.foundMode = configured;
            }
            break;
        }
        case InterfaceMode::Search: {
            Show(kSearchingText);
            InterfaceMode searched = InterfaceMode::Search;
            run.found = SearchReceiver(searched);
            // When nothing was found, the live mode becomes MotorolaBinary for the branch below,
            // and the checks after the branch switch it back to Search.
            run.foundMode = run.found ? searched : InterfaceMode::MotorolaBinary;
            SetInterfaceMode(run.foundMode);
            // A search that found nothing names no receiver: "Search" stays
            // the stored mode, so that the next attempt (a retry, the next
            // start) searches every protocol again rather than Motorola only.
            if (run.found) {
                links.interfaceStore.StoreInterfaceMode(run.foundMode);
            }
            if (run.found && links.port.PortRate() != run.requestedRate) {
                // The receiver is set up at the rate it answered on (the
                // rate configured for a search names no receiver's rate),
                // and the next start uses that rate too.
                run.requestedRate = links.port.PortRate();
                links.interfaceStore.StorePortRate(run.requestedRate);
            }
            break;
        }
        default:
            // Any other mode is not probed; it is taken as found and set up directly by its
            // branch.
            run.foundMode = configured;
            run.found = true;
            break;
    }
    if (links.hub.IsClosing()) {
        // Stopped during the search: its waits ended early, so what it did
        // not find says nothing about the receiver, and nothing is stored.
        return false;
    }
    SetAntennaState(-1);
    SetNavigationState(-1);

    // nullopt means a branch left early and showed why, false means no receiver answered, and true
    // means the receiver was set up. Unused5 and Search leave the value true.
    std::optional<bool> result = true;
    switch (run.foundMode) {
        case InterfaceMode::GenericNmea:
        case InterfaceMode::GarminNmea:
        case InterfaceMode::CmcAllstar:
        case InterfaceMode::CmcSuperstarRxOnly:
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            result = RunDriver(run, *SetUpDriver(run.foundMode));
            break;
        case InterfaceMode::MotorolaBinaryRxOnly:
            result = RunRxOnly(run);
            break;
        case InterfaceMode::MotorolaLoran:
        case InterfaceMode::MotorolaNmea:
        case InterfaceMode::MotorolaBinary:
            result = RunMotorola(run);
            break;
        case InterfaceMode::Unused5:
        case InterfaceMode::Search:
            break;
    }
    // A failed Search run puts "Search" back as the live mode on both exit paths below, so the
    // next attempt searches every family again.
    const bool searchFailed = configured == InterfaceMode::Search && !run.found;
    if (!result) {
        if (searchFailed) {
            SetInterfaceMode(InterfaceMode::Search);
        }
        return false;  // left early; the branch said why
    }
    EndSteps(run, *result);
    if (!*result && !links.hub.IsClosing() && links.port.PortRate() != run.requestedRate) {
        // Nothing answered: the probes and the search have left the port at
        // the last rate they tried (LORAN's 1200 bit/s, the u-blox or CMC
        // 9600 bit/s). The port waits at the configured rate, where the
        // next attempt starts.
        (void)SetRate(run.requestedRate);
    }
    if (searchFailed && !*result) {
        SetInterfaceMode(InterfaceMode::Search);
    }
    return *result;
}

void CReceiverInit::EndSteps(const RunContext& run, bool found) {
    // The description is built here only for the two binary modes; the MotorolaNmea branch builds
    // its own in RunMotorola. The found mode number is written to the profile even when nothing
    // was found.
    if (!found) {
        links.state.rxDescription.clear();
    } else if (Mode() == InterfaceMode::MotorolaBinary ||
               Mode() == InterfaceMode::MotorolaBinaryRxOnly) {
        links.state.rxDescription = BuildBinaryDescription(
            links.state, run.foundMode == InterfaceMode::MotorolaBinaryRxOnly,
            links.rxSettings.SixChannelMode(), links.rxSettings.LocalTimeMode());
        Show(links.state.rxDescription);
    }
    (void)links.profile.WriteInt(kViewSection, kFoundModeKey, InterfaceModeNumber(run.foundMode));
    links.position.LoadAverages();
}

// ------------------------------------------------------------ branches

void CReceiverInit::ResetIdentity(ReceiverModel rxModel, std::int32_t channels) {
    // Firmware and options are cleared, so nothing from the previous receiver is reported before
    // the new one identifies.
    ReceiverIdentity& id = links.state.identity;
    id.rxModel = rxModel;
    id.rxChannels = channels;
    id.rxDescribedChannels = channels;
    id.firmwareVersion = 0.0F;
    id.firmwareText.clear();
    id.hasDgps = false;
    id.hasTraim = false;
    links.state.plusFirmware = false;
    links.state.plusPlusFirmware = false;
}

bool CReceiverInit::SetRate(std::int32_t bitsPerSecond) {
    // The rate is stored on the port side before it is applied. The result is only whether the
    // port accepted the rate, not whether the receiver answered.
    links.port.SetPortRate(bitsPerSecond);
    return links.port.SetGpsPortRate(bitsPerSecond);
}

bool CReceiverInit::SetBranchRate(const RunContext& run) {
    // Makes the found mode the live mode and moves the port to the requested rate, not to the rate
    // the probe answered on.
    SetInterfaceMode(run.foundMode);
    return SetRate(run.requestedRate);
}

void CReceiverInit::SetAntennaState(std::int32_t value) {
    links.state.antennaState = value;
    if (links.window != nullptr) {
        links.window->ShowAntennaState(value);
    }
}

void CReceiverInit::SetNavigationState(std::int32_t value) {
    links.state.navigationState = value;
    if (links.window != nullptr) {
        links.window->ShowNavigationState(value);
    }
}

bool CReceiverInit::AwaitIdentification() {
    // The identification request is sent at most twice, and a reply to the first attempt stops the
    // second.
    return links.hub.SendAndWait(kIdentification) || links.hub.SendAndWait(kIdentification);
}

std::optional<bool> CReceiverInit::RunDriver(RunContext& run, const IReceiverDriver& driver) {
    // Returns nullopt when the port refuses the rate, after showing the driver's port error text.
    // Otherwise it returns the result of the driver's SetUp.
    const DriverStart start = driver.Start(run.foundMode);
    Show(start.startText);
    ResetIdentity(start.rxModel, start.channels);
    links.position.SetTimingErrorTerms(start.timingErrorANs, start.timingErrorBNs);
    if (!SetBranchRate(run)) {
        Show(start.portErrorText);
        return std::nullopt;
    }
    return driver.SetUp(driverSetUp, run.foundMode);
}

std::optional<bool> CReceiverInit::RunRxOnly(RunContext& run) {
    // The identity comes from the store, not from the receiver, because nothing is sent in this
    // mode. A failed read leaves a default-constructed identity.
    ReceiverIdentity identity;
    (void)links.interfaceStore.GetStoredIdentity(identity);
    links.state.identity = identity;
    // The "+" variants are not part of the chosen identity.
    links.state.plusFirmware = false;
    links.state.plusPlusFirmware = false;
    SetInterfaceMode(InterfaceMode::MotorolaBinaryRxOnly);
    const bool rateSet = SetRate(run.requestedRate);
    // Received messages are drained before the rate result is checked, so the drain happens even
    // when the port setup failed.
    links.hub.DrainReceived(DrainTarget::Motorola);
    if (!rateSet) {
        Show("Motorola Rx ERROR: COM port setup failure");
        return std::nullopt;
    }
    return true;  // nothing is sent
}

std::optional<bool> CReceiverInit::RunMotorola(RunContext& run) {
    CReceiverHub& hub = links.hub;
    ReceiverState& state = links.state;
    // The binary driver is always the one set up, whichever format answered. The requested format
    // (MotorolaNmea or MotorolaLoran) is switched to afterwards from binary.
    const IReceiverDriver& binary = *SetUpDriver(InterfaceMode::MotorolaBinary);
    const DriverStart start = binary.Start(InterfaceMode::MotorolaBinary);
    Show(start.startText);
    state.identity.rxModel = start.rxModel;
    state.identity.hasDgps = false;
    state.identity.hasTraim = false;
    state.plusFirmware = false;
    state.plusPlusFirmware = false;
    links.position.SetTimingErrorTerms(start.timingErrorANs, start.timingErrorBNs);
    // The rate that answered. SsrRateChange can move it to the requested rate, and the later steps
    // use it.
    std::int32_t foundRate = links.port.PortRate();
    const InterfaceMode requestedFormat = Mode();

    // Leave the format that answered.
    if (!run.found) {
        hub.SendCommand(kNmeaToBinary);
        hub.WaitFor(milliseconds{500});
    } else if (run.foundMode == InterfaceMode::MotorolaLoran) {
        hub.SendCommand("BIN");
    } else if (run.foundMode == InterfaceMode::MotorolaNmea) {
        hub.SendCommand(kNmeaToBinary);
    }
    // Puts the rate that answered and the requested format back before leaving, so the next run
    // starts from the configuration it had.
    const auto putBack = [&] {
        links.port.SetPortRate(foundRate);
        SetInterfaceMode(requestedFormat);
    };
    if (!links.port.SetGpsPortRate(links.port.PortRate())) {
        putBack();
        Show(start.portErrorText);
        return std::nullopt;
    }
    SetInterfaceMode(InterfaceMode::MotorolaBinary);
    state.identity.firmwareVersion = 0.0F;
    state.identity.firmwareText.clear();
    // Set to true before the binary set-up. Only a false value after that set-up sends the NMEA
    // request to FallBackToBinary.
    nmeaModeSupported = true;
    if (!AwaitIdentification()) {
        putBack();
        (void)links.port.SetGpsPortRate(foundRate);
        Show(kMotorolaNotFoundText);
        // Returns false rather than nullopt, so Run still calls EndSteps and moves the port back
        // to the requested rate.
        return false;
    }
    (void)binary.SetUp(driverSetUp, InterfaceMode::MotorolaBinary);

    // This model code decides the rate change through IsSynergySsr and the extra "@@Gk" command
    // through IsTwelveChannelGeneration.
    const std::int32_t model = ModelCode(state.identity.rxModel);
    switch (requestedFormat) {
        case InterfaceMode::MotorolaNmea:
            if (!nmeaModeSupported) {
                FallBackToBinary();
                run.foundMode = InterfaceMode::MotorolaBinary;
                break;
            }
            hub.WaitFor(milliseconds{1000});
            if (links.window != nullptr) {
                links.window->RepaintMainWindow();
            }
            // Every message waiting now, each followed by a pause.
            for (std::size_t waiting = links.handOver.gpsRxList.GetCount();
                 waiting > 0 && hub.DecodeNextReceived(DrainTarget::Motorola); --waiting) {
                hub.WaitFor(milliseconds{100});
            }
            if (IsSynergySsr(model)) {
                SsrRateChange(foundRate, run.requestedRate);
            }
            // After this command the port and the live mode switch to MotorolaNmea. The rate used
            // is foundRate, which SsrRateChange may already have moved to the requested rate.
            hub.SendCommand(Motorola("@@Ci", 0x01));
            if (!SetRate(foundRate)) {
                Show(ProbeDriver(InterfaceMode::MotorolaNmea)
                         ->Start(InterfaceMode::MotorolaNmea)
                         .portErrorText);
                return std::nullopt;
            }
            SetInterfaceMode(InterfaceMode::MotorolaNmea);
            hub.WaitFor(milliseconds{1500});
            (void)ProbeDriver(InterfaceMode::MotorolaNmea)
                ->SetUp(driverSetUp, InterfaceMode::MotorolaNmea);
            state.rxDescription = BuildNmeaDescription(state);
            Show(state.rxDescription);
            break;
        case InterfaceMode::MotorolaBinary:
            if (IsSynergySsr(model)) {
                SsrRateChange(foundRate, run.requestedRate);
            }
            // The port rate is stored as foundRate, which is the requested rate when SsrRateChange
            // succeeded.
            links.port.SetPortRate(foundRate);
            SetInterfaceMode(InterfaceMode::MotorolaBinary);
            hub.SendCommand(Motorola("@@Bb", 0x01));
            // Marks the end of initialisation on the hub after the "@@Bb" command has been queued.
            hub.MarkInitialisationEnd();
            if (IsTwelveChannelGeneration(model)) {
                hub.SendCommand("@@Gk******");
            }
            break;
        case InterfaceMode::MotorolaLoran:
            hub.WaitFor(milliseconds{1000});
            if (links.window != nullptr) {
                links.window->RepaintMainWindow();
            }
            // The LORAN format is asked for with parameter 0x02, and the port then follows at
            // foundRate in MotorolaLoran mode.
            hub.SendCommand(Motorola("@@Ci", 0x02));
            if (!SetRate(foundRate)) {
                Show(ProbeDriver(InterfaceMode::MotorolaLoran)
                         ->Start(InterfaceMode::MotorolaLoran)
                         .portErrorText);
                return std::nullopt;
            }
            SetInterfaceMode(InterfaceMode::MotorolaLoran);
            (void)ProbeDriver(InterfaceMode::MotorolaLoran)
                ->SetUp(driverSetUp, InterfaceMode::MotorolaLoran);
            break;
        default:
            break;
    }
    return true;
}

void CReceiverInit::ShowNoRateCodeText(std::int32_t unsupportedRate, std::int32_t keptRate) {
    Show("No rate change command for " + std::to_string(unsupportedRate) + " bit/s - staying at " +
         std::to_string(keptRate) + " bit/s");
}

// foundRate is in-out. On success it becomes requestedRate and the change is recorded as pending.
// Example: the receiver answered at 9600 and 38400 was asked for; if it identifies at 38400,
// pendingOldRate is 9600, pendingNewRate is 38400 and foundRate is 38400.
void CReceiverInit::SsrRateChange(std::int32_t& foundRate, std::int32_t requestedRate) {
    if (foundRate == requestedRate) {
        return;
    }
    CReceiverHub& hub = links.hub;
    const std::string command = RateChangeCommand(requestedRate);
    if (command.empty()) {
        // The receiver cannot be told this rate: port and receiver stay
        // where they answered, and that rate is what the next start uses.
        links.interfaceStore.StorePortRate(foundRate);
        ShowNoRateCodeText(requestedRate, foundRate);
        return;
    }
    (void)hub.SendAndWait(command);
    (void)SetRate(requestedRate);
    // The receiver gets 2.5 s to switch, and whatever arrived meanwhile is drained before the
    // identification at the new rate.
    hub.WaitFor(milliseconds{2500});
    Drain();
    if (AwaitIdentification()) {
        pendingOldRate = foundRate;
        pendingNewRate = requestedRate;
        foundRate = requestedRate;
        return;
    }
    (void)SetRate(foundRate);
    hub.WaitFor(milliseconds{300});
    Drain();
    if (AwaitIdentification()) {
        links.interfaceStore.StorePortRate(foundRate);
        Show(kRateRefusedText);
        return;
    }
    // Neither rate answers now: the receiver most likely took the new rate.
    pendingOldRate = foundRate;
    pendingNewRate = requestedRate;
    (void)SetRate(requestedRate);
    foundRate = requestedRate;
}

void CReceiverInit::FallBackToBinary() {
    // MotorolaBinary is stored as the interface mode, so the next start does not ask this receiver
    // for NMEA again. The NMEA-to-binary command goes out before "@@Bb".
    CReceiverHub& hub = links.hub;
    SetInterfaceMode(InterfaceMode::MotorolaBinary);
    const std::string& firmware = links.state.identity.firmwareText;
    const std::string text =
        "This receiver has no NMEA mode - staying in Motorola Binary.\n\nMotorola NMEA needs "
        "Synergy SSR firmware V4.21 or later; this receiver reports V" +
        (firmware.empty() ? std::string("(unknown)") : firmware) + ".";
    links.windows.AppendRxIdText("Receiver does not support NMEA mode - staying in Motorola Bin");
    Show("Receiver has no NMEA mode - Motorola Bin");
    links.notifier.Notify(NoticeKind::Information, text);
    links.interfaceStore.StoreInterfaceMode(InterfaceMode::MotorolaBinary);
    hub.SendCommand(kNmeaToBinary);
    hub.WaitFor(milliseconds{500});
    hub.SendCommand(Motorola("@@Bb", 0x01));
    hub.MarkInitialisationEnd();
}

bool CReceiverInit::ReturnToPreviousRate() {
    const std::string command = RateChangeCommand(pendingOldRate);
    // The return needs a rate command for the old rate and both pending rates set; otherwise
    // nothing is sent and Initialise does not retry.
    if (command.empty() || pendingOldRate == 0 || pendingNewRate == 0) {
        return false;
    }
    CReceiverHub& hub = links.hub;
    Show(kReturningText);
    const InterfaceMode saved = Mode();
    SetInterfaceMode(InterfaceMode::MotorolaBinary);
    (void)SetRate(pendingNewRate);
    hub.WaitFor(milliseconds{300});
    Drain();
    bool returned = false;
    if (hub.SendAndWait(command)) {
        hub.WaitFor(milliseconds{1500});
        (void)SetRate(pendingOldRate);
        hub.WaitFor(milliseconds{1200});
        Drain();
        returned = AwaitIdentification();
    }
    // The mode saved on entry is restored either way. When the return fails, the port goes back to
    // pendingNewRate, the rate the receiver was last told.
    SetInterfaceMode(saved);
    if (returned) {
        links.interfaceStore.StorePortRate(links.port.PortRate());
        Show(kReturnedText);
    } else {
        (void)SetRate(pendingNewRate);
    }
    return returned;
}

// ------------------------------------------------------------ the search

bool CReceiverInit::SearchReceiver(InterfaceMode& mode) {
    // The record of tried probes is cleared, so the deep search skips only the probes of this
    // search. The families are tried in order and stop at the first that answers: Motorola,
    // UbloxUbx, GarminNmea, CmcAllstar.
    searchTried.clear();
    if (SearchMotorola(mode) || SearchUblox(mode) || SearchGarmin(mode) || SearchCmc(mode)) {
        return true;
    }
    // The deep search runs only when the stored settings enable it and no stop has been asked for.
    return links.interfaceStore.DeepSearch() && !links.hub.StopRequested() && DeepSearch(mode);
}

bool CReceiverInit::DeepSearch(InterfaceMode& mode, std::chrono::seconds limit) {
    mode = InterfaceMode::Search;
    SetInitInProgress(true);
    CReceiverHub& hub = links.hub;
    const MonoTime start = hub.Now();
    // The rate the normal search left the port at; when nothing is found, the port is set back to
    // it.
    const std::int32_t entryRate = links.port.PortRate();
    const std::vector<SearchProbe> order = DeepSearchOrder(searchTried, !NoGpsInit());
    Show(
        "Deep search: no receiver at the usual rates - trying every receiver type at every "
        "rate (" +
        DeepSearchLimitText(limit) + ")");
    bool found = false;
    bool limitReached = false;
    for (const SearchProbe& probe : order) {
        if (hub.StopRequested()) {
            break;
        }
        const bool rateChange = links.port.PortRate() != probe.bitsPerSecond;
        const MonoTime needed =
            SearchProbeTime(probe.mode) + (rateChange ? kRateSettleTime : milliseconds{0});
        // A probe is only started if it can finish within the limit. Example: with a 60 s limit,
        // 57 s gone and a 2 s probe at the current rate, it fits (59 s); the same probe needing
        // more than 1 s of kRateSettleTime on top does not, and the search ends.
        if (hub.Now() - start + needed > MonoTime{limit}) {
            limitReached = true;
            break;
        }
        deepSearchStatus = "Deep search: trying " + std::string(FamilyName(probe.mode)) + " at " +
                           std::to_string(probe.bitsPerSecond) + " bit/s (" +
                           DeepSearchLimitText(limit) + ")";
        Show(deepSearchStatus);
        // The rate is set only when it differs, which matches the settle time charged only in that
        // case above.
        if (rateChange) {
            (void)SetRate(probe.bitsPerSecond);
        }
        NoteProbe(probe.mode);
        if (ProbeReceiver(probe.mode)) {
            mode = probe.mode;
            found = true;
            break;
        }
    }
    deepSearchStatus.clear();
    // Checked before the result texts: a stopped search shows nothing and leaves the port where
    // the last probe put it.
    if (hub.StopRequested()) {
        return false;  // stopped: nothing to say about the receiver
    }
    const std::string took = WholeSeconds(hub.Now() - start);
    if (found) {
        Show("Deep search: found " + std::string(FamilyName(mode)) + " at " +
             std::to_string(links.port.PortRate()) + " bit/s after " + took + " s");
    } else if (limitReached) {
        Show("Deep search: time limit of " + std::to_string(limit.count()) +
             " s reached - no receiver found");
    } else {
        Show("Deep search: no receiver found at any rate (" + took + " s, " +
             DeepSearchLimitText(limit) + ")");
    }
    if (!found && links.port.PortRate() != entryRate) {
        // What follows a search that found nothing starts where the normal
        // search ended.
        (void)SetRate(entryRate);
    }
    return found;
}

bool CReceiverInit::SearchMotorola(InterfaceMode& mode) {
    // The mode output is Search on every path that finds nothing.
    mode = InterfaceMode::Search;
    SetInitInProgress(true);
    // When NoGpsInit holds, no Motorola format is probed at all.
    if (NoGpsInit()) {
        return false;
    }
    CReceiverHub& hub = links.hub;
    const InterfaceMode entryMode = Mode();
    const std::int32_t entryRate = links.port.PortRate();
    bool found = false;

    // The NMEA format, its periodic sentences off first.
    for (const std::int32_t rate : RateList({entryRate, preDialogRate, 4800})) {
        (void)SetRate(rate);
        SetInterfaceMode(InterfaceMode::MotorolaNmea);
        for (const std::string_view sentence :
             {"$PMOTG,RMC,0000", "$PMOTG,GGA,0000", "$PMOTG,GSA,0000", "$PMOTG,GSV,0000",
              "$PMOTG,GLL,0000", "$PMOTG,VTG,0000"}) {
            hub.SendCommand(sentence);
        }
        // Whatever arrived while the periodic sentences were being switched off is drained before
        // the probe.
        Drain();
        NoteProbe(InterfaceMode::MotorolaNmea);
        // The driver is probed directly rather than through ProbeReceiver, so the MotorolaNmea
        // mode set above stays live and nothing is drained again.
        if (ProbeDriver(InterfaceMode::MotorolaNmea)->Probe(hub)) {
            mode = InterfaceMode::MotorolaNmea;
            found = true;
            break;
        }
    }
    if (!found) {
        for (const std::int32_t rate : RateList({entryRate, preDialogRate, 9600, 4800})) {
            (void)SetRate(rate);
            SetInterfaceMode(InterfaceMode::MotorolaBinary);
            NoteProbe(InterfaceMode::MotorolaBinary);
            if (ProbeDriver(InterfaceMode::MotorolaBinary)->Probe(hub)) {
                mode = InterfaceMode::MotorolaBinary;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        (void)SetRate(1200);
        SetInterfaceMode(InterfaceMode::MotorolaLoran);
        NoteProbe(InterfaceMode::MotorolaLoran);
        if (ProbeDriver(InterfaceMode::MotorolaLoran)->Probe(hub)) {
            mode = InterfaceMode::MotorolaLoran;
            found = true;
        }
    }
    // The entry mode is always restored. The rate is restored only when nothing answered, so a
    // receiver that was found leaves the port at the rate it answered on.
    SetInterfaceMode(entryMode);
    if (!found) {
        (void)SetRate(entryRate);
    }
    return found;
}

bool CReceiverInit::SearchUblox(InterfaceMode& mode) {
    mode = InterfaceMode::Search;
    SetInitInProgress(true);
    (void)SetRate(9600);
    SetInterfaceMode(InterfaceMode::UbloxUbx);
    NoteProbe(InterfaceMode::UbloxUbx);
    if (ProbeReceiver(InterfaceMode::UbloxUbx)) {
        mode = InterfaceMode::UbloxUbx;
        return true;
    }
    return false;
}

bool CReceiverInit::SearchGarmin(InterfaceMode& mode) {
    mode = InterfaceMode::Search;
    SetInitInProgress(true);
    (void)SetRate(4800);
    SetInterfaceMode(InterfaceMode::GarminNmea);
    NoteProbe(InterfaceMode::GarminNmea);
    // Probed at 4800 first, then at 9600, with a probe noted for each attempt.
    bool found = ProbeDriver(InterfaceMode::GarminNmea)->Probe(links.hub);
    if (!found) {
        (void)SetRate(9600);
        NoteProbe(InterfaceMode::GarminNmea);
        found = ProbeDriver(InterfaceMode::GarminNmea)->Probe(links.hub);
    }
    if (found) {
        mode = InterfaceMode::GarminNmea;
    }
    return found;
}

bool CReceiverInit::SearchCmc(InterfaceMode& mode) {
    mode = InterfaceMode::Search;
    SetInitInProgress(true);
    (void)SetRate(9600);
    SetInterfaceMode(InterfaceMode::CmcAllstar);
    NoteProbe(InterfaceMode::CmcAllstar);
    if (ProbeReceiver(InterfaceMode::CmcAllstar)) {
        mode = InterfaceMode::CmcAllstar;
        return true;
    }
    return false;
}

bool CReceiverInit::ProbeReceiver(InterfaceMode mode) {
    // The in-progress flag and the live mode are saved and restored, so callers see them
    // unchanged; only the port rate is left as the caller set it.
    const bool savedInitInProgress = links.handOver.initInProgress.load();
    const InterfaceMode savedMode = Mode();
    SetInitInProgress(true);
    // Draining before the probe discards what arrived earlier, so that data is not taken as the
    // probe's answer.
    Drain();
    SetInterfaceMode(mode);
    const IReceiverDriver* driver = ProbeDriver(mode);
    const bool answered = driver != nullptr && driver->Probe(links.hub);
    SetInitInProgress(savedInitInProgress);
    SetInterfaceMode(savedMode);
    return answered;
}

// ------------------------------------------------- the interface dialog

void CReceiverInit::OnSetGpsInterface() {
    if (Running()) {
        return;
    }
    const COperation operation(*this);
    CReceiverHub& hub = links.hub;
    IGpsPortSide& port = links.port;

    links.interfaceStore.StorePortRate(port.PortRate());  // the dialog opens on the rate in use
    const std::optional<GpsInterfaceChoice> choice = links.dialog.ShowGpsInterfaceDialog();
    if (!choice) {
        return;
    }
    // Remembered for SearchMotorola's rate lists and as the rate kept when the new rate has no
    // command.
    preDialogRate = port.PortRate();
    pendingNewRate = 0;
    pendingOldRate = 0;
    const InterfaceMode newMode = choice->mode;
    std::int32_t newRate = choice->bitsPerSecond;
    const bool samePort = choice->portText == port.PortText();

    // Tell the receiver its new rate, on the port as it still is.
    bool rateCommandAnswered = false;
    const bool ubloxMode =
        newMode == InterfaceMode::UbloxUbx || newMode == InterfaceMode::UbloxNmea;
    // The rate command goes out on the port as it still is, before the port is reconfigured. For
    // UbloxUbx and UbloxNmea the answer is ignored. For MotorolaBinary, an answered command that
    // really changes the rate makes the change pending, so Initialise can return the receiver if
    // nothing answers at the new rate.
    if (newMode == InterfaceMode::MotorolaBinary || ubloxMode) {
        const std::string command = InterfaceRateCommand(
            newRate, ubloxMode ? InterfaceRateColumn::Ublox : InterfaceRateColumn::MotorolaBinary);
        if (command.empty()) {
            // No code for that rate: the receiver is not told another one,
            // and the port stays at the rate in use.
            ShowNoRateCodeText(newRate, preDialogRate);
            links.interfaceStore.StorePortRate(preDialogRate);
            newRate = preDialogRate;
        } else if (ubloxMode) {
            (void)hub.SendAndWait(command);
        } else {
            rateCommandAnswered = hub.SendAndWait(command);
            hub.WaitFor(milliseconds{1500});
            if (rateCommandAnswered && preDialogRate != 0 && preDialogRate != newRate) {
                pendingNewRate = newRate;
                pendingOldRate = preDialogRate;
            }
        }
    }

    // A quick check instead of a full initialisation when only the rate of a
    // receiver that is known to answer changed.
    const bool quickBinary = newMode == InterfaceMode::MotorolaBinary &&
                             Mode() == InterfaceMode::MotorolaBinary && samePort &&
                             rateCommandAnswered && newRate != port.PortRate();
    // The quick NMEA path needs an IsSynergySsr model already in MotorolaNmea on the same port,
    // plus a rate code. The ZDA command must first be answered at the old rate, and the rate
    // command itself is only sent, not waited for.
    bool quickNmea = false;
    if (!quickBinary && newMode == InterfaceMode::MotorolaNmea &&
        Mode() == InterfaceMode::MotorolaNmea && samePort && newRate != port.PortRate() &&
        IsSynergySsr(links.state.identity.rxModel)) {
        const std::string command = RateChangeCommand(newRate);
        if (!command.empty() && hub.SendAndWait(kZdaOn)) {
            quickNmea = true;
            hub.SendCommand(command);
            hub.WaitFor(milliseconds{250});
        }
    }

    // The port settings are reloaded from the store. A new port is opened, while the same port is
    // reconfigured at the chosen rate.
    port.LoadGpsPortSettings();
    if (!samePort) {
        port.SetPortText(choice->portText);
        (void)port.OpenGpsPort();  // a port that cannot be opened says why itself
    } else {
        port.ConfigureGpsPort();
    }

    bool quickAnswered = false;
    if (quickBinary || quickNmea) {
        // After 1.2 s for the receiver to switch and a drain, the quick check asks twice: ZDA on
        // for NMEA, identification for binary.
        hub.WaitFor(milliseconds{1200});
        Drain();
        if (quickNmea) {
            hub.WaitFor(milliseconds{300});
            quickAnswered = hub.SendAndWait(kZdaOn) || hub.SendAndWait(kZdaOn);
        } else {
            quickAnswered = AwaitIdentification();
        }
    }
    // A quick answer confirms the new rate, so nothing is pending. Otherwise the full
    // reinitialisation runs and may still use the pending rates to send the receiver back.
    if (quickAnswered) {
        pendingNewRate = 0;
        pendingOldRate = 0;
    } else {
        (void)ReinitialiseFromDialogStep();
    }

    if (links.window != nullptr) {
        links.window->ClearDataFields();
        links.window->RecreateManualCommandWindow();
    }
    // The SilenceDefaults timer runs only in MotorolaBinary and is stopped for every other mode.
    if (newMode == InterfaceMode::MotorolaBinary) {
        hub.StartTimer(HubTimer::SilenceDefaults, CReceiverHub::kSilenceDefaultsMs);
    } else {
        hub.StopTimer(HubTimer::SilenceDefaults);
    }
}

}  // namespace horalux
