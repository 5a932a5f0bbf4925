// The GPS interface settings (profile section "GPS Interface") and the model
// of their dialog, "GPS Receiver Serial Port Settings": which port (a serial
// device, the TCP/IP link, a simulated receiver or none), which receiver
// interface type, the serial parameters, the modem line that carries the
// 1PPS and the two initialisation switches. CPortDialog holds them for the
// whole run, loads them at construction and writes them back on OK and at
// destruction. The dialog itself is only a view over this object.
//
// Stored values and defaults:
//   "Port"                 port text: a device path ("/dev/ttyUSB0"), "TCP/IP",
//                          "SIM" or "SIM:<name>" (a simulated receiver), or
//                          empty (default): run without a receiver.
//   "HORA Mode"            interface type text (default "Motorola Binary")
//   "Port Rate"            rate index 0..9 (default 4, 9600 bit/s)
//   "1PPS Interface"       0 none, 1 DCD (default), 2 CTS, 3 DSR; others read as 0
//   "NoGpsInit"            minimise initialisation, 0/1 (default 0)
//   "gps_auto_restart"     restart after a power interruption, 0/1 (default 0)
//   "Deep Search"          when the search finds nothing, try every receiver
//                          type at every rate, 0/1 (default 1); written only
//                          once it differs from the default or is stored
//   "HORA TCP/IP Address"  "a.b.c.d" or "a.b.c.d:port" (default empty)
//   "COM Ports"            the port list, names joined by "," (default empty)
// The data bits, handshake, parity and stop bits are not stored: 8 bits,
// none, none, 1 bit at every start.
//
// Threads: engine thread only (the port lister runs on the calling thread).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/receiver_state.h"
#include "link/serial_port.h"
#include "platform/profile_store.h"
#include "protocols/cmc/cmc_commands.h"

namespace horalux {

// The rates of the "Data Rate" group are link/serial_port.h's kPortRates,
// by rate index (RateFromIndex, PortRateIndex).

// The rate rules of an interface type: which rate buttons are enabled, the
// rate checked when the type is selected, whether the auto-restart box is
// enabled. A text that names no offered type gets the rules of "Search".
struct PortRateRules {
    std::array<bool, kPortRates.size()> enabled{};
    std::int32_t defaultRateIndex = 3;
    bool autoRestart = false;
    friend bool operator==(const PortRateRules&, const PortRateRules&) = default;
};
[[nodiscard]] PortRateRules RateRulesFor(std::string_view interfaceText);

// The TCP/IP address check: four integers separated by "." (a.b.c.d),
// optionally followed by ":" and a port number. As a scanf-style read: when
// the four numbers are followed by one character and a fifth number, that
// character must be ":"; otherwise the four numbers alone suffice. The
// numbers are not range-checked. "192.0.2.10" and "192.0.2.10:5000" are
// valid; "192.0.2.10;5000", "192.0.2" and "" are not.
[[nodiscard]] bool IsValidTcpAddress(std::string_view text);
inline constexpr std::string_view kIllegalIpAddressTitle = "Illegal IP Address";
// The message shown when the address field loses the focus with an invalid text.
[[nodiscard]] std::string IllegalIpAddressMessage(std::string_view text);

// The port text of the TCP/IP link.
inline constexpr std::string_view kTcpIpPortText = "TCP/IP";
// "SIM" or "SIM:<name>": a simulated receiver inside the engine.
[[nodiscard]] bool IsSimulatedPortText(std::string_view portText);

// The stored port list cleaned: everything after its last digit removed (a
// trailing separator, a final entry without digits such as "TCP/IP");
// empty when it has no digit.
[[nodiscard]] std::string CleanPortList(std::string_view portList);

// Lists the serial devices of this machine: the ttys under sysClassTty that
// belong to a device (a "ttyS" port only when its UART type is not 0, that
// is when a UART answered), as paths under devDir, in natural order
// (ttyS2 before ttyS10), then the links of devDir/serial/by-id. Names with
// a "," are left out (the port list separates with it). Never fails: an
// unreadable directory gives no entries.
[[nodiscard]] std::vector<std::string> ListSerialDevices(
    const std::filesystem::path& sysClassTty = "/sys/class/tty",
    const std::filesystem::path& devDir = "/dev");

// The port probe: returns the existing port names in their order. Injected
// so that tests do not depend on the machine.
using SerialPortLister = std::function<std::vector<std::string>()>;

// The dialog's controls while it is open. OpenDialog fills it, the view
// edits it, Ok reads it; Cancel just drops it.
struct PortDialogForm {
    std::vector<std::string> portChoices;       // port drop-down, in order
    std::vector<std::string> interfaceChoices;  // interface drop-down, in order
    std::string portText;
    std::string interfaceText;
    std::int32_t rateIndex = -1;  // the checked rate button; -1 none
    // The rate in force when the dialog opened (its button is drawn bold,
    // as are those of the other groups' stored values).
    std::int32_t rateIndexInForce = 4;
    std::array<bool, kPortRates.size()> rateEnabled{};
    std::int32_t dataBitsIndex = 1;   // 0 "7 bits", 1 "8 bits"
    std::int32_t handshakeIndex = 0;  // "None", "Xon/Xoff", "RTS/CTS", "DTR/DSR"
    std::int32_t parityIndex = 0;     // "None", "Odd", "Even", "Space", "Mark"
    std::int32_t stopBitsIndex = 0;   // 0 "1 bit", 1 "2 bits"
    std::int32_t ppsLine = 1;         // 0 none, 1 DCD, 2 CTS, 3 DSR
    bool noGpsInit = false;
    bool autoRestart = false;
    bool autoRestartEnabled = false;
    bool deepSearch = true;
    std::string tcpAddress;
};

// The stored values of "GPS Interface" that the rest of the program reads,
// each with its default ("1PPS Interface" outside 0..3 reads as 0). The
// keys are spelled only here (CPortDialog's constants) and read and written
// only by this module: the engine takes what it opens from
// ReadGpsInterface, and every write goes through CPortDialog.
struct StoredGpsInterface {
    std::string portText;
    std::string interfaceText;
    std::int32_t rateIndex = 4;
    std::int32_t ppsLine = 1;
    bool noGpsInit = false;
    bool autoRestart = false;
    bool deepSearch = true;
    std::string tcpAddress;
    // The command access code the CMC commands begin with: "CMC Access
    // Code", 8 printable characters; any other stored text reads as the
    // default.
    std::string cmcAccessCode{kCmcDefaultAccessCode};
};
// Reads the values; writes nothing.
[[nodiscard]] StoredGpsInterface ReadGpsInterface(const IProfileStore& profile);

class CPortDialog {
  public:
    static constexpr std::string_view kSection = "GPS Interface";
    static constexpr std::string_view kPortKey = "Port";
    static constexpr std::string_view kHoraModeKey = "HORA Mode";
    static constexpr std::string_view kPortRateKey = "Port Rate";
    static constexpr std::string_view kPpsInterfaceKey = "1PPS Interface";
    static constexpr std::string_view kNoGpsInitKey = "NoGpsInit";
    static constexpr std::string_view kAutoRestartKey = "gps_auto_restart";
    static constexpr std::string_view kDeepSearchKey = "Deep Search";
    static constexpr std::string_view kTcpAddressKey = "HORA TCP/IP Address";
    static constexpr std::string_view kPortListKey = "COM Ports";
    static constexpr std::string_view kCmcAccessCodeKey = "CMC Access Code";
    static constexpr std::string_view kDefaultHoraMode = "Motorola Binary";
    static constexpr std::int32_t kDefaultRateIndex = 4;
    static constexpr std::string_view kRxOnlyText = "Motorola Binary Rx Only";

    // Loads the stored values with their defaults and prepares the lists.
    // The owner then gives it the receiver type dialog's identity
    // (SetStoredIdentity). profile must outlive the object.
    explicit CPortDialog(
        IProfileStore& profile, SerialPortLister lister = [] { return ListSerialDevices(); },
        bool nmeaModeSupported = false);
    // Writes the seven values once more (StoreOnClose).
    ~CPortDialog();
    CPortDialog(const CPortDialog&) = delete;
    CPortDialog& operator=(const CPortDialog&) = delete;

    // Read access.
    [[nodiscard]] const std::string& PortText() const { return portText; }
    [[nodiscard]] const std::string& InterfaceText() const { return interfaceText; }
    // The interface text converted; any text that names no mode is Search.
    [[nodiscard]] InterfaceMode GetInterfaceMode() const;
    [[nodiscard]] std::int32_t RateIndex() const { return rateIndex; }
    [[nodiscard]] std::int32_t BitsPerSecond() const { return RateFromIndex(rateIndex); }
    [[nodiscard]] std::int32_t DataBitsIndex() const { return dataBitsIndex; }
    [[nodiscard]] std::int32_t HandshakeIndex() const { return handshakeIndex; }
    [[nodiscard]] std::int32_t ParityIndex() const { return parityIndex; }
    [[nodiscard]] std::int32_t StopBitsIndex() const { return stopBitsIndex; }
    [[nodiscard]] std::int32_t PpsLine() const { return ppsLine; }
    [[nodiscard]] bool NoGpsInit() const { return noGpsInit; }
    [[nodiscard]] bool AutoRestart() const { return autoRestart; }
    [[nodiscard]] bool DeepSearch() const { return deepSearch; }
    [[nodiscard]] const std::string& TcpAddress() const { return tcpAddress; }
    // Read once at construction; the dialog does not edit it.
    [[nodiscard]] const std::string& CmcAccessCode() const { return cmcAccessCode; }
    [[nodiscard]] const std::string& PortList() const { return portList; }
    [[nodiscard]] const std::string& InterfaceList() const { return interfaceList; }

    // Stores the port list and writes "COM Ports".
    bool SetPortList(std::string_view list);
    // For one of the ten rates: sets the rate index and writes "Port Rate";
    // any other rate changes nothing and returns false.
    bool StorePortRate(std::int32_t bitsPerSecond);
    // For modes 0 to 4 and 6 to 11: sets the interface text to the mode's
    // text and writes "HORA Mode"; any other mode changes nothing and
    // returns false.
    bool StoreInterfaceMode(InterfaceMode mode);
    // Copies the receiver identity kept for "Motorola Binary Rx Only";
    // true when its firmware version is above 0.
    [[nodiscard]] bool GetStoredIdentity(ReceiverIdentity& identity) const;
    void SetStoredIdentity(const ReceiverIdentity& identity) { storedIdentity = identity; }

    // At construction and whenever the dialog opens:
    // 1. The port list read from "COM Ports" is cleaned (CleanPortList); if
    //    that leaves it empty the ports are probed; a changed list is written.
    // 2. A port text that is not in the list (a substring test on the list
    //    text) becomes the list's first entry and is written. An empty port
    //    text (no receiver), "TCP/IP", simulated-receiver texts and device
    //    paths (a device that is missing now) are kept.
    // 3. The interface list is built: "Search", "Motorola Binary",
    //    "Motorola Binary Rx Only", "Motorola NMEA" (only while
    //    nmeaModeSupported), "Garmin NMEA", "CMC Allstar/Superstar",
    //    "CMC Superstar Rx Only", "u-blox UBX", "u-blox NMEA", "Generic NMEA".
    // 4. An interface text that is empty or not in the list becomes
    //    "Search" and is written.
    void PrepareInterfaceLists(bool nmeaModeSupported);
    // The probed port names joined by ",".
    [[nodiscard]] std::string ProbeSerialPorts() const;

    // Opening the dialog: prepares the lists, fills the form (port choices:
    // "TCP/IP" first unless the list holds it, the list's entries, then
    // "SIM" and a stored "SIM:<name>" port text unless the list holds them),
    // then selects the stored interface type anew, which checks its default
    // rate; an enabled auto-restart box gets its stored value again.
    [[nodiscard]] PortDialogForm OpenDialog(bool nmeaModeSupported);
    // An interface type was selected. When it differs from the last type
    // handled: auto-restart cleared and its box disabled, the type's default
    // rate checked, then the type's enabled rates and auto-restart box.
    void SelectInterface(PortDialogForm& form, std::string_view text);
    // "Probe for Serial Ports": when the probe differs from the port list,
    // stores it and fills the port choices again. True when it changed.
    bool ProbeButton(PortDialogForm& form);
    // The receiver type dialog is to be shown before Ok (its identity then
    // goes to SetStoredIdentity).
    [[nodiscard]] static bool NeedsReceiverType(const PortDialogForm& form) {
        return form.interfaceText == kRxOnlyText;
    }
    // OK: takes the form's values (an invalid TCP/IP address is emptied, in
    // the form too), writes the seven values and writes "COM Ports" as the
    // port choices joined by ",". False when a value could not be made
    // durable.
    bool Ok(PortDialogForm& form);
    // Writes "Port", "1PPS Interface", "Port Rate", "HORA Mode", "NoGpsInit",
    // "gps_auto_restart" and "HORA TCP/IP Address", and "Deep Search" when it
    // is off or stored already (a profile that never changed it keeps its
    // seven values). The owner calls it when the program closes; the
    // destructor calls it again.
    bool StoreOnClose();

  private:
    [[nodiscard]] std::vector<std::string> PortChoices() const;

    IProfileStore& profile;
    SerialPortLister portLister;
    std::string portText;
    std::string interfaceText;
    std::int32_t rateIndex = kDefaultRateIndex;
    std::int32_t dataBitsIndex = 1;
    std::int32_t handshakeIndex = 0;
    std::int32_t parityIndex = 0;
    std::int32_t stopBitsIndex = 0;
    std::int32_t ppsLine = 1;
    bool noGpsInit = false;
    bool autoRestart = false;
    bool deepSearch = true;
    std::string tcpAddress;
    std::string cmcAccessCode;
    std::string portList;
    std::string interfaceList;
    ReceiverIdentity storedIdentity;
    std::string lastInterfaceHandled;
};

}  // namespace horalux
