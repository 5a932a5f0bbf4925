/*
 * Implements three receiver families (u-blox, Garmin or generic NMEA, and CMC) as drivers behind
 * one interface, all working through the CReceiverHub. Each driver frames a command by appending
 * its protocol's checksum. A probe sends one command and reports whether the hub saw an answer
 * within the wait. Start supplies the fixed start-up values for a mode. SetUp runs the mode's
 * command sequence through IDriverSetUp: std::nullopt means the receiver never answered and set-up
 * stopped; a bool means the sequence ran to its end.
 */
#include "link/drivers/family_drivers.h"

#include <initializer_list>
#include <string>

#include "link/drivers/motorola_driver.h"
#include "link/receiver_hub.h"
#include "protocols/cmc/cmc_checksum.h"
#include "protocols/nmea/nmea_checksum.h"
#include "protocols/ubx/ubx_checksum.h"
#include "protocols/ubx/ubx_commands.h"

namespace horalux {

namespace {

using std::chrono::milliseconds;
using DrainTarget = CReceiverHub::DrainTarget;

constexpr std::string_view kGarminProbe = "$PGRMC,A,0,100,,,,,,A,,1,2,8,30";

// A command of bytes, zero bytes included.
std::string Bytes(std::initializer_list<std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        text.push_back(static_cast<char>(b));
    }
    return text;
}

// Built on the first call and then kept, so Probe and SetUp send the very same bytes.
const std::string& CmcProbe() {
    static const std::string probe = Bytes({0x01, 0x2D, 0xD2, 0x00});
    return probe;
}

}  // namespace

std::string NmeaFrame(std::string_view text) {
    // Text of fewer than three characters is never trimmed. Otherwise a '*' third from the end
    // marks an old checksum: "$PGRMO,,2*AB" loses "*AB" before AppendNmeaChecksum adds a fresh
    // one. Any text with '*' in that place is cut, hex digits or not.
    if (text.size() >= 3 && text[text.size() - 3] == '*') {
        text.remove_suffix(3);
    }
    return AppendNmeaChecksum(text);
}

std::string CUbloxDriver::FrameCommand(std::string_view command) const {
    return AppendUbxChecksum(command);
}

std::string CNmeaDriver::FrameCommand(std::string_view command) const {
    return NmeaFrame(command);
}

std::string CCmcDriver::FrameCommand(std::string_view command) const {
    return AppendCmcChecksum(command);
}

// ---------------------------------------------------------------- u-blox

std::string_view CUbloxDriver::Name() const {
    // The UBX mode's text is the name even though Serves also accepts UbloxNmea.
    return InterfaceModeText(InterfaceMode::UbloxUbx);
}

bool CUbloxDriver::Serves(InterfaceMode mode) const {
    return mode == InterfaceMode::UbloxUbx || mode == InterfaceMode::UbloxNmea;
}

std::chrono::milliseconds CUbloxDriver::ProbeTime() const {
    return milliseconds{4000};
}

bool CUbloxDriver::Probe(CReceiverHub& hub) const {
    // Empties what the hub has received, with DrainTarget::Nothing, before the version poll is
    // sent.
    hub.DrainReceived(DrainTarget::Nothing);
    return hub.SendAndWait(UbxMonVerPoll());
}

DriverStart CUbloxDriver::Start(InterfaceMode /*mode*/) const {
    return DriverStart{"Initialization: Set up u-blox GPS Receiver...",
                       ReceiverModel::Ublox,
                       16,
                       10.0,
                       100.0,
                       kUbxSetupFailureText};
}

// With NoGpsInit nothing is sent and the run counts as successful. Periodic output is switched off
// before the antenna and mode commands, and the mode's own messages are switched on after them.
// The configuration is saved last, after the user's settings.
std::optional<bool> CUbloxDriver::SetUp(IDriverSetUp& setUp, InterfaceMode mode) const {
    if (setUp.NoGpsInit()) {
        return true;
    }
    CReceiverHub& hub = setUp.Hub();
    hub.DrainReceived(DrainTarget::Ubx);
    // The port's rate goes into the port set-up command. The hub then waits kUbxPortSetupPauseMs
    // before the first version poll.
    hub.SendCommand(UbxPortSetupCommand(static_cast<std::uint32_t>(setUp.PortRate())));
    hub.WaitFor(milliseconds{kUbxPortSetupPauseMs});
    bool answered = false;
    // The loop stops at the first answered poll and runs at most kUbxMonVerAttempts times. If none
    // is answered, the failure text is shown and the set-up ends.
    for (std::int32_t attempt = 0; attempt < kUbxMonVerAttempts && !answered; ++attempt) {
        answered = hub.SendAndWait(UbxMonVerPoll());
    }
    if (!answered) {
        setUp.Show(kUbxSetupFailureText);
        return std::nullopt;
    }
    for (const std::string& command : UbxOutputOffCommands()) {
        hub.SendCommand(command);
    }
    hub.SendCommand(UbxAntennaCommand());
    for (const std::string& command : UbxOutputOnCommands(mode)) {
        hub.SendCommand(command);
    }
    setUp.Show(UbxReceiverStatusText(mode));
    setUp.SetNavigationState(0);
    setUp.ApplyModeSettings();
    // The reference position is sent only while a reference location is held; the timing settings
    // follow in either case.
    if (setUp.HoldsReferenceLocation()) {
        setUp.ApplyReferencePosition();
    }
    setUp.ApplyTimingSettings();
    hub.SendCommand(UbxSaveConfigCommand());
    return true;
}

std::string CUbloxDriver::RateChangeCommand(std::int32_t bitsPerSecond) const {
    return InterfaceRateCommand(bitsPerSecond, InterfaceRateColumn::Ublox);
}

std::vector<std::string> CUbloxDriver::MinuteRequests(InterfaceMode mode, std::int32_t second,
                                                      ReceiverModel /*model*/) const {
    // Every mode but UbloxUbx, and every second but 11, gets an empty list, so nothing is sent.
    if (mode != InterfaceMode::UbloxUbx || second != 11) {
        return {};
    }
    // UBX poll of class 0x0B, identity 0x02, no payload.
    return {std::string("\xB5\x62\x0B\x02\x00\x00", 6)};
}

// ------------------------------------------------- Garmin / generic NMEA

std::string_view CNmeaDriver::Name() const {
    return InterfaceModeText(InterfaceMode::GarminNmea);
}

bool CNmeaDriver::Serves(InterfaceMode mode) const {
    return mode == InterfaceMode::GarminNmea || mode == InterfaceMode::GenericNmea;
}

std::chrono::milliseconds CNmeaDriver::ProbeTime() const {
    return milliseconds{3000};
}

bool CNmeaDriver::Probe(CReceiverHub& hub) const {
    // Unlike the u-blox and CMC probes, nothing is drained before this probe is sent.
    return hub.SendAndWait(kGarminProbe);
}

DriverStart CNmeaDriver::Start(InterfaceMode mode) const {
    // Only GenericNmea gets the generic text and model; every other mode this driver serves gets
    // the Garmin values.
    if (mode == InterfaceMode::GenericNmea) {
        return DriverStart{"Generic NMEA GPS Receiver",
                           ReceiverModel::GenericNmea,
                           -1,
                           500.0,
                           500.0,
                           "Generic NMEA Mode - ERROR: COM port setup failure"};
    }
    return DriverStart{"Initialization: Set up Garmin GPS Receiver...",
                       ReceiverModel::GarminNmea,
                       -1,
                       500.0,
                       500.0,
                       "Garmin Mode - ERROR: COM port setup failure"};
}

std::optional<bool> CNmeaDriver::SetUp(IDriverSetUp& setUp, InterfaceMode mode) const {
    // A generic receiver gets no command and no status text, and the run succeeds.
    if (mode == InterfaceMode::GenericNmea) {
        return true;  // nothing is sent
    }
    if (!setUp.NoGpsInit()) {
        CReceiverHub& hub = setUp.Hub();
        (void)hub.SendAndWait("$PGRMO,,2");
        if (!hub.SendAndWait("$PGRMO,GPGGA,1")) {
            setUp.Show("Garmin Mode - ERROR: GPS Receiver Not Found");
            return std::nullopt;
        }
        if (setUp.HoldsReferenceLocation()) {
            setUp.ApplyReferencePosition();
        }
        // "$PGRMO,GPGGA,1" is sent once more here, together with the other five sentences, without
        // waiting for answers.
        for (const std::string_view sentence :
             {"$PGRMO,GPGGA,1", "$PGRMO,GPGSA,1", "$PGRMO,GPGSV,1", "$PGRMO,GPRMC,1",
              "$PGRMO,PGRMT,1", "$PGRMO,PGRME,1"}) {
            hub.SendCommand(sentence);
        }
    }
    // Shown even with NoGpsInit, when no command was sent.
    setUp.Show("Ready - Garmin NMEA Mode");
    setUp.SetNavigationState(0);
    return true;
}

// ------------------------------------------------------------------- CMC

std::string_view CCmcDriver::Name() const {
    return InterfaceModeText(InterfaceMode::CmcAllstar);
}

bool CCmcDriver::Serves(InterfaceMode mode) const {
    return mode == InterfaceMode::CmcAllstar || mode == InterfaceMode::CmcSuperstarRxOnly;
}

std::chrono::milliseconds CCmcDriver::ProbeTime() const {
    return milliseconds{4000};
}

bool CCmcDriver::Probe(CReceiverHub& hub) const {
    // Drains with DrainTarget::Nothing before the probe is sent, like the u-blox probe.
    hub.DrainReceived(DrainTarget::Nothing);
    return hub.SendAndWait(CmcProbe());
}

DriverStart CCmcDriver::Start(InterfaceMode /*mode*/) const {
    return DriverStart{
        "Initialization: Set up CMC GPS Receiver...", ReceiverModel::CmcSuperstar, 12, 500.0, 500.0,
        "CMC ERROR: COM port setup failure"};
}

std::optional<bool> CCmcDriver::SetUp(IDriverSetUp& setUp, InterfaceMode mode) const {
    // Receive-only mode shows its own text and sends nothing.
    if (mode == InterfaceMode::CmcSuperstarRxOnly) {
        setUp.Show("CMC Superstar Rx Only");
        return true;  // nothing is sent
    }
    setUp.Show("CMC Superstar");
    if (setUp.NoGpsInit()) {
        return true;
    }
    CReceiverHub& hub = setUp.Hub();
    // Received data is drained to the CMC target before the first command of the run.
    hub.DrainReceived(DrainTarget::Cmc);
    // The outcome of the first command is the run's result; the rest of the
    // sequence is sent either way.
    const bool answered = hub.SendAndWait(CmcProbe());
    setUp.SetNavigationState(0);
    for (const std::string& command :
         {Bytes({0x01, 0x06, 0xF9, 0x00}), Bytes({0x01, 0x15, 0xEA, 0x00}),
          Bytes({0x01, 0x2B, 0xD4, 0x00}), Bytes({0x01, 0x30, 0xCF, 0x00}),
          Bytes({0x01, 0x31, 0xCE, 0x00})}) {
        hub.SendCommand(command);
    }
    // The satellite health, built-in test and timing status requests carry
    // no payload: their length byte is 0 and the checksum follows at once.
    (void)hub.SendAndWait(Bytes({0x01, 0x32, 0xCD, 0x00}));
    (void)hub.SendAndWait(Bytes({0x01, 0x33, 0xCC, 0x00}));
    // Sent without waiting for an answer, before the user's mode and timing settings.
    hub.SendCommand(Bytes({0x01, 0x71, 0x8E, 0x00}));
    setUp.ApplyModeSettings();
    // Set between the mode settings and the timing settings, so it is already true when
    // ApplyTimingSettings runs.
    setUp.State().identity.hasTraim = true;
    setUp.ApplyTimingSettings();
    for (const std::string& command :
         {Bytes({0x01, 0x94, 0x6B, 0x00}), Bytes({0x01, 0xA1, 0x5E, 0x00}),
          Bytes({0x01, 0xF1, 0x0E, 0x00})}) {
        hub.SendCommand(command);
    }
    // This driver never returns std::nullopt. An unanswered first command gives false, after the
    // whole sequence has been sent.
    return answered;
}

}  // namespace horalux
