/*
 * Loads the "GPS Interface" profile values into CPortDialog and builds the dialog's port and
 * interface lists from them. It writes the values back when OK is pressed and at close. The
 * constructor and OpenDialog both run PrepareInterfaceLists, which can rewrite the port list, port
 * text and interface text in the profile before any dialog is shown. OpenDialog fills a
 * PortDialogForm that the view edits, SelectInterface applies the rate rules of each newly chosen
 * type, and Ok copies the form back and stores it. Free helpers parse addresses, order and list
 * serial devices, and split or join the comma-separated port list.
 */
#include "receiver/port_dialog.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

namespace horalux {

namespace {

constexpr std::string_view kSearchText = "Search";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// White space as the C locale's isspace sees it.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%d" of a scanf-style read: blanks, an optional sign, one or more
// digits. Advances pos past it and returns true, or leaves pos and returns false.
bool ScanInteger(std::string_view text, std::size_t& pos) {
    std::size_t p = pos;
    while (p < text.size() && IsCSpace(text[p])) {
        ++p;
    }
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        ++p;
    }
    const std::size_t digitsStart = p;
    while (p < text.size() && IsDigit(text[p])) {
        ++p;
    }
    if (p == digitsStart) {
        return false;
    }
    pos = p;
    return true;
}

std::vector<std::string> SplitList(std::string_view list) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    // Empty entries are skipped, so "a,,b," gives "a" and "b", and an empty list gives no entries;
    // the break after the last piece ends the loop.
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
        if (end > start) {
            entries.emplace_back(list.substr(start, end - start));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return entries;
}

// An empty first entry adds nothing, so the entry after it gets no leading comma.
std::string JoinList(const std::vector<std::string>& entries) {
    std::string list;
    for (const std::string& entry : entries) {
        if (!list.empty()) {
            list += ',';
        }
        list += entry;
    }
    return list;
}

bool Contains(const std::vector<std::string>& entries, std::string_view entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// Natural order of tty names: by the part before the trailing number, then
// by that number, so that ttyS2 comes before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& name) {
        // Leading zeros are stripped but one digit is always kept, so "ttyS007" compares by "7"
        // and "ttyS00" by "0". A name with no trailing digits gets an empty number and sorts
        // before the numbered names with the same prefix.
        std::size_t digits = name.size();
        while (digits > 0 && IsDigit(name[digits - 1])) {
            --digits;
        }
        std::string_view number = std::string_view(name).substr(digits);
        while (number.size() > 1 && number.front() == '0') {
            number.remove_prefix(1);
        }
        return std::pair{std::string_view(name).substr(0, digits), number};
    };
    const auto [prefixA, numberA] = split(a);
    const auto [prefixB, numberB] = split(b);
    if (prefixA != prefixB) {
        return prefixA < prefixB;
    }
    // Once the zeros are stripped, a shorter digit string is a smaller number: "2" (size 1) beats
    // "10" (size 2), so ttyS2 precedes ttyS10.
    if (numberA.size() != numberB.size()) {
        return numberA.size() < numberB.size();
    }
    if (numberA != numberB) {
        return numberA < numberB;
    }
    // Names such as "ttyS02" and "ttyS2" have equal parts, so the whole names decide; this keeps
    // the order strict for std::sort.
    return a < b;
}

// The serial core's UART type of a "ttyS" port; 0 (PORT_UNKNOWN) marks a
// placeholder port without hardware.
bool UartPresent(const std::filesystem::path& ttyDir) {
    std::ifstream typeFile(ttyDir / "type");
    int type = 0;
    // A missing or unreadable type file fails the read and counts as no UART, so the port is left
    // out.
    return typeFile >> type && type != 0;
}

// One offered interface type. defaultRateIndex indexes kPortRates, and autoRestart says whether
// its auto-restart box is enabled.
struct RateRow {
    std::string_view interfaceText;
    std::array<bool, kPortRates.size()> enabled;
    std::int32_t defaultRateIndex;
    bool autoRestart;
};

//                               300    1200   2400   4800  9600  14400  19200 38400 57600 115k
constexpr std::array<bool, 10> kAllRates = {true, true, true, true, true,
                                            true, true, true, true, true};
// Each table must have exactly kPortRates.size() entries, or it cannot initialise
// RateRow::enabled.
constexpr std::array<bool, 10> kMotorolaRates = {false, false, false, true, true,
                                                 true,  true,  true,  true, false};
constexpr std::array<bool, 10> kUbloxRates = {false, false, false, true, true,
                                              false, true,  true,  true, false};

// Default indexes follow the rate comment above: 3 is 4800, 4 is 9600 and 8 is 57600 bit/s. Only
// "Motorola Binary" enables auto-restart.
constexpr std::array<RateRow, 9> kRateRows = {{
    {"Motorola Binary", kMotorolaRates, 4, true},
    {"Motorola Binary Rx Only", kAllRates, 4, false},
    {"Motorola NMEA", kMotorolaRates, 3, false},
    {"Garmin NMEA", kAllRates, 3, false},
    {"CMC Allstar/Superstar", kAllRates, 4, false},
    {"CMC Superstar Rx Only", kAllRates, 4, false},
    {"u-blox UBX", kUbloxRates, 8, false},
    {"u-blox NMEA", kUbloxRates, 8, false},
    {"Generic NMEA", kAllRates, 3, false},
}};

}  // namespace

PortRateRules RateRulesFor(std::string_view interfaceText) {
    // Exact text match. "Search" or any unknown text falls through to the default-constructed
    // rules.
    for (const RateRow& row : kRateRows) {
        if (row.interfaceText == interfaceText) {
            return PortRateRules{row.enabled, row.defaultRateIndex, row.autoRestart};
        }
    }
    return PortRateRules{};  // "Search": nothing enabled, 4800 checked
}

bool IsValidTcpAddress(std::string_view text) {
    std::size_t pos = 0;
    int items = 0;
    // Reads up to four integers, each after the first preceded by '.'. ScanInteger skips blanks
    // and accepts a sign, so " 1.-2.3.4" counts four items.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                break;
            }
            ++pos;
        }
        if (!ScanInteger(text, pos)) {
            break;
        }
        ++items;
    }
    if (items < 4) {
        return false;
    }
    if (pos >= text.size()) {
        return true;
    }
    const char separator = text[pos++];
    if (!ScanInteger(text, pos)) {
        return true;  // five items: the four numbers decide
    }
    return separator == ':';
}

std::string IllegalIpAddressMessage(std::string_view text) {
    std::string message = "IP Address error:\n  ";
    message += text;
    message +=
        "\n\nThe format must be like this\n  192.168.10.123\n\nor, if you want to define the "
        "port:\n  192.168.10.123:9761";
    return message;
}

bool IsSimulatedPortText(std::string_view portText) {
    return portText == "SIM" || portText.starts_with("SIM:");
}

std::string CleanPortList(std::string_view portList) {
    // For "/dev/ttyS0,/dev/ttyUSB1,TCP/IP" the last digit is the 1 of ttyUSB1, giving
    // "/dev/ttyS0,/dev/ttyUSB1". An entry without digits in the middle of the list stays.
    const std::size_t lastDigit = portList.find_last_of("0123456789");
    if (lastDigit == std::string_view::npos) {
        return {};
    }
    return std::string(portList.substr(0, lastDigit + 1));
}

std::vector<std::string> ListSerialDevices(const std::filesystem::path& sysClassTty,
                                           const std::filesystem::path& devDir) {
    namespace fs = std::filesystem;
    // An error opening or advancing either directory ends that loop early, so a partial listing is
    // returned rather than an error.
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& ttyDir = it->path();
        const std::string name = ttyDir.filename().string();
        // exists reports false on error, so a tty whose files cannot be checked is skipped;
        // existsError itself is not inspected.
        std::error_code existsError;
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (!fs::exists(ttyDir / "device", existsError)) {
            continue;
        }
        if (name.starts_with("ttyS") && !UartPresent(ttyDir)) {
            continue;
        }
        // The tty must also exist as a node under devDir.
        if (fs::exists(devDir / name, existsError) && name.find(',') == std::string::npos) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end(), NaturalLess);

    std::vector<std::string> ports;
    for (const std::string& name : names) {
        ports.push_back((devDir / name).string());
    }
    std::vector<std::string> links;
    // The by-id links are sorted plainly and appended after the tty paths. Nothing merges a link
    // with the tty it points to, so one device can be listed twice.
    for (fs::directory_iterator it(devDir / "serial" / "by-id", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string path = it->path().string();
        if (path.find(',') == std::string::npos) {
            links.push_back(path);
        }
    }
    std::sort(links.begin(), links.end());
    ports.insert(ports.end(), links.begin(), links.end());
    return ports;
}

StoredGpsInterface ReadGpsInterface(const IProfileStore& profile) {
    using K = CPortDialog;
    StoredGpsInterface stored;
    stored.portText = profile.ReadString(K::kSection, K::kPortKey, "");
    stored.interfaceText = profile.ReadString(K::kSection, K::kHoraModeKey, K::kDefaultHoraMode);
    stored.rateIndex = profile.ReadInt(K::kSection, K::kPortRateKey, K::kDefaultRateIndex);
    const std::int32_t line = profile.ReadInt(K::kSection, K::kPpsInterfaceKey, 1);
    // A stored 7 or -1 reads as 0 (no PPS line); a missing key reads as 1 (DCD).
    stored.ppsLine = line >= 0 && line <= 3 ? line : 0;
    stored.noGpsInit = profile.ReadInt(K::kSection, K::kNoGpsInitKey, 0) != 0;
    stored.autoRestart = profile.ReadInt(K::kSection, K::kAutoRestartKey, 0) != 0;
    stored.deepSearch = profile.ReadInt(K::kSection, K::kDeepSearchKey, 1) != 0;
    stored.tcpAddress = profile.ReadString(K::kSection, K::kTcpAddressKey, "");
    std::string code =
        profile.ReadString(K::kSection, K::kCmcAccessCodeKey, std::string(kCmcDefaultAccessCode));
    // A rejected stored code leaves the struct's default code in place.
    if (IsValidCmcAccessCode(code)) {
        stored.cmcAccessCode = std::move(code);
    }
    return stored;
}

CPortDialog::CPortDialog(IProfileStore& profileStore, SerialPortLister lister,
                         bool nmeaModeSupported)
    : profile(profileStore), portLister(std::move(lister)) {
    // Construction can already write the profile: PrepareInterfaceLists below may rewrite "COM
    // Ports", "Port" and "HORA Mode".
    StoredGpsInterface stored = ReadGpsInterface(profile);
    portText = std::move(stored.portText);
    interfaceText = std::move(stored.interfaceText);
    rateIndex = stored.rateIndex;
    ppsLine = stored.ppsLine;
    noGpsInit = stored.noGpsInit;
    autoRestart = stored.autoRestart;
    deepSearch = stored.deepSearch;
    tcpAddress = std::move(stored.tcpAddress);
    cmcAccessCode = std::move(stored.cmcAccessCode);
    PrepareInterfaceLists(nmeaModeSupported);
}

CPortDialog::~CPortDialog() {
    (void)StoreOnClose();
}

InterfaceMode CPortDialog::GetInterfaceMode() const {
    return InterfaceModeFromText(interfaceText);
}

bool CPortDialog::SetPortList(std::string_view list) {
    // The list is stored as given, without CleanPortList.
    portList = list;
    return profile.WriteString(kSection, kPortListKey, portList);
}

bool CPortDialog::StorePortRate(std::int32_t bitsPerSecond) {
    const std::optional<std::int32_t> index = PortRateIndex(bitsPerSecond);
    if (!index) {
        return false;
    }
    rateIndex = *index;
    return profile.WriteInt(kSection, kPortRateKey, rateIndex);
}

bool CPortDialog::StoreInterfaceMode(InterfaceMode mode) {
    const std::int32_t number = InterfaceModeNumber(mode);
    // Unused5 lies inside the numeric range but is still refused, so the interface text never
    // becomes its text.
    if (number < 0 || number >= kInterfaceModeCount || mode == InterfaceMode::Unused5) {
        return false;
    }
    interfaceText = InterfaceModeText(mode);
    return profile.WriteString(kSection, kHoraModeKey, interfaceText);
}

bool CPortDialog::GetStoredIdentity(ReceiverIdentity& identity) const {
    // The identity is copied even when the result is false.
    identity = storedIdentity;
    return storedIdentity.firmwareVersion > 0.0F;
}

std::string CPortDialog::ProbeSerialPorts() const {
    // With no lister the result is an empty string. Empty names and names containing ',' are
    // dropped, because either would corrupt the comma-separated list.
    std::vector<std::string> ports = portLister ? portLister() : std::vector<std::string>{};
    std::erase_if(
        ports, [](const std::string& p) { return p.empty() || p.find(',') != std::string::npos; });
    return JoinList(ports);
}

void CPortDialog::PrepareInterfaceLists(bool nmeaModeSupported) {
    const std::string stored = profile.ReadString(kSection, kPortListKey, "");
    portList = CleanPortList(stored);
    if (portList.empty()) {
        portList = ProbeSerialPorts();
    }
    // Comparing with the raw stored text means an already clean, unchanged list causes no write.
    if (portList != stored) {
        (void)profile.WriteString(kSection, kPortListKey, portList);
    }

    // A device path is kept even while its device is missing: a USB adapter
    // unplugged at start-up must not make the program take another port (the
    // port is opened again when the device returns).
    const bool keepPort = portText.empty() || portText == kTcpIpPortText ||
                          IsSimulatedPortText(portText) || portText.starts_with('/');
    // For example, port "COM3" with list "/dev/ttyS0,/dev/ttyUSB0" becomes "/dev/ttyS0". With an
    // empty list, substr(0, npos) makes the port text empty.
    if (!keepPort && portList.find(portText) == std::string::npos) {
        portText = portList.substr(0, portList.find(','));
        (void)profile.WriteString(kSection, kPortKey, portText);
    }

    interfaceList = "Search,Motorola Binary,Motorola Binary Rx Only,";
    if (nmeaModeSupported) {
        interfaceList += "Motorola NMEA,";
    }
    interfaceList +=
        "Garmin NMEA,CMC Allstar/Superstar,CMC Superstar Rx Only,u-blox UBX,u-blox NMEA,"
        "Generic NMEA";
    // With nmeaModeSupported false, a stored "Motorola NMEA" is not found in the list and becomes
    // "Search".
    if (interfaceText.empty() || interfaceList.find(interfaceText) == std::string::npos) {
        interfaceText = kSearchText;
        (void)profile.WriteString(kSection, kHoraModeKey, interfaceText);
    }
}

std::vector<std::string> CPortDialog::PortChoices() const {
    std::vector<std::string> choices;
    // The list tests are substring tests on the list text, so "TCP/IP" is not added twice when a
    // stored list already holds it.
    if (portList.find(kTcpIpPortText) == std::string::npos) {
        choices.emplace_back(kTcpIpPortText);
    }
    for (std::string& entry : SplitList(portList)) {
        choices.push_back(std::move(entry));
    }
    if (!Contains(choices, "SIM")) {
        choices.emplace_back("SIM");
    }
    if (IsSimulatedPortText(portText) && !Contains(choices, portText)) {
        choices.push_back(portText);
    }
    return choices;
}

PortDialogForm CPortDialog::OpenDialog(bool nmeaModeSupported) {
    PrepareInterfaceLists(nmeaModeSupported);
    PortDialogForm form;
    form.portChoices = PortChoices();
    form.interfaceChoices = SplitList(interfaceList);
    form.portText = portText;
    form.rateIndexInForce = rateIndex;
    form.rateIndex = rateIndex;
    form.dataBitsIndex = dataBitsIndex;
    form.handshakeIndex = handshakeIndex;
    form.parityIndex = parityIndex;
    form.stopBitsIndex = stopBitsIndex;
    form.ppsLine = ppsLine;
    form.noGpsInit = noGpsInit;
    form.autoRestart = autoRestart;
    form.deepSearch = deepSearch;
    form.tcpAddress = tcpAddress;

    // Clearing this forces SelectInterface to apply the rules even for the same type. That also
    // clears form.autoRestart, so the stored value is restored afterwards, but only where the box
    // is enabled.
    lastInterfaceHandled.clear();
    SelectInterface(form, interfaceText);
    if (form.autoRestartEnabled) {
        form.autoRestart = autoRestart;
    }
    return form;
}

void CPortDialog::SelectInterface(PortDialogForm& form, std::string_view text) {
    form.interfaceText = text;
    // Re-selecting the type already handled keeps the user's rate choice; only the text is
    // updated.
    if (text == lastInterfaceHandled) {
        return;
    }
    lastInterfaceHandled = text;
    const PortRateRules rules = RateRulesFor(text);
    form.autoRestart = false;
    form.rateIndex = rules.defaultRateIndex;
    form.rateEnabled = rules.enabled;
    form.autoRestartEnabled = rules.autoRestart;
}

bool CPortDialog::ProbeButton(PortDialogForm& form) {
    const std::string probed = ProbeSerialPorts();
    if (probed == portList) {
        return false;
    }
    (void)SetPortList(probed);
    form.portChoices = PortChoices();
    return true;
}

bool CPortDialog::Ok(PortDialogForm& form) {
    if (!IsValidTcpAddress(form.tcpAddress)) {
        // The emptied address is then stored, so a bad address persists as "".
        form.tcpAddress.clear();
    }
    portText = form.portText;
    interfaceText = form.interfaceText;
    rateIndex = form.rateIndex;
    dataBitsIndex = form.dataBitsIndex;
    handshakeIndex = form.handshakeIndex;
    parityIndex = form.parityIndex;
    stopBitsIndex = form.stopBitsIndex;
    ppsLine = form.ppsLine;
    noGpsInit = form.noGpsInit;
    autoRestart = form.autoRestart;
    deepSearch = form.deepSearch;
    tcpAddress = form.tcpAddress;
    const bool durable = StoreOnClose();
    // The port choices include "TCP/IP" and "SIM". For example, "TCP/IP,/dev/ttyS0,SIM" is stored,
    // and the next CleanPortList cuts it to "TCP/IP,/dev/ttyS0". SetPortList runs before the &&
    // test, so it is always called.
    return SetPortList(JoinList(form.portChoices)) && durable;
}

bool CPortDialog::StoreOnClose() {
    // Each write is the left operand of &&, so every write is attempted even after an earlier one
    // fails.
    bool durable = profile.WriteString(kSection, kPortKey, portText);
    durable = profile.WriteInt(kSection, kPpsInterfaceKey, ppsLine) && durable;
    durable = profile.WriteInt(kSection, kPortRateKey, rateIndex) && durable;
    durable = profile.WriteString(kSection, kHoraModeKey, interfaceText) && durable;
    durable = profile.WriteInt(kSection, kNoGpsInitKey, noGpsInit ? 1 : 0) && durable;
    durable = profile.WriteInt(kSection, kAutoRestartKey, autoRestart ? 1 : 0) && durable;
    durable = profile.WriteString(kSection, kTcpAddressKey, tcpAddress) && durable;
    constexpr std::int32_t kAbsent = -1;
    // -1 marks an absent key. A deep search left on and never stored is not written, while a value
    // once stored keeps being written.
    if (!deepSearch || profile.ReadInt(kSection, kDeepSearchKey, kAbsent) != kAbsent) {
        durable = profile.WriteInt(kSection, kDeepSearchKey, deepSearch ? 1 : 0) && durable;
    }
    return durable;
}

}  // namespace horalux
