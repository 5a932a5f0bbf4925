/*
 * Implements the Motorola-protocol drivers for the binary, NMEA and LORAN interface modes, and the
 * helpers they and the u-blox driver share. Commands are framed as Motorola binary (checksum
 * appended), NMEA, or LORAN (an XOR sum in hex). Two tables turn a bit rate into the two code
 * bytes of an "@@Wb" command: one for the receiver's rate change, one with a Motorola and a u-blox
 * column. The binary set-up reads the model from the shared receiver identity and uses it to
 * choose the channel count, the leap-second request and the timing error terms. All three drivers
 * start through MotorolaStart with different port error texts.
 */
#include "link/drivers/motorola_driver.h"

#include <algorithm>
#include <initializer_list>

#include "link/drivers/family_drivers.h"
#include "link/receiver_hub.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/oncore/oncore_models.h"

namespace horalux {

namespace {

using std::chrono::milliseconds;

// Sent on its own as the binary driver's probe.
constexpr std::string_view kIdentification = "@@Cj";
// Serves both as the NMEA probe and as the first command of the NMEA set-up.
constexpr std::string_view kZdaOn = "$PMOTG,ZDA,0001";
constexpr std::string_view kLoranProbe = "T0";

// The rates the receiver rate change command knows, with its code bytes.
struct RateCode {
    std::int32_t bitsPerSecond;
    std::uint8_t high;
    std::uint8_t low;
};

// RateChangeCommand searches this table for an exact match. For example, 19200 gives "@@Wb"
// followed by 0x41 0x92, and 9600 gives two zero bytes.
constexpr std::array<RateCode, 6> kRateChangeCodes = {{
    {4800, 0x40, 0x48},
    {9600, 0x00, 0x00},
    {14400, 0x41, 0x44},
    {19200, 0x41, 0x92},
    {38400, 0x43, 0x84},
    {57600, 0x45, 0x76},
}};

// The "Set GPS Receiver Interface" command's table: Motorola Binary column,
// then the u-blox column.
struct InterfaceRateRow {
    std::int32_t bitsPerSecond;
    std::array<std::uint8_t, 2> motorola;
    std::array<std::uint8_t, 2> ublox;
};

// Looked up by InterfaceRateCode; the column argument picks which pair of bytes comes back.
constexpr std::array<InterfaceRateRow, 9> kInterfaceRateCodes = {{
    {300, {0x40, 0x03}, {0x00, 0x03}},
    {1200, {0x40, 0x12}, {0x00, 0x12}},
    {2400, {0x40, 0x24}, {0x00, 0x24}},
    {4800, {0x40, 0x48}, {0x00, 0x48}},
    {9600, {0x00, 0x00}, {0x00, 0x96}},
    {14400, {0x41, 0x44}, {0x01, 0x44}},
    {19200, {0x41, 0x92}, {0x01, 0x92}},
    {38400, {0x43, 0x84}, {0x03, 0x84}},
    {57600, {0x45, 0x76}, {0x01, 0x34}},
}};

// "@@Wb" and two code bytes, zero bytes included.
std::string RateCommand(std::uint8_t high, std::uint8_t low) {
    // Appending single chars keeps code bytes of 0x00 in the string, as for 9600 in the Motorola
    // column.
    return std::string("@@Wb") + static_cast<char>(high) + static_cast<char>(low);
}

// A Motorola command with one parameter byte.
std::string Motorola(std::string_view identity, std::uint8_t parameter) {
    std::string text(identity);
    text.push_back(static_cast<char>(parameter));
    return text;
}

// Tests fixed characters, so the result does not depend on the locale, unlike std::isspace.
bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsAsciiLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Both bounds are inclusive: InRange(25, 21, 25) is true.
bool InRange(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
}

// Receiver models whose leap-second status request is "@@Gj" (the 12-channel
// generation and the Synergy SSR group); every other model is asked "@@Bj".
bool UsesGjLeapRequest(ReceiverModel model) {
    switch (ModelCode(model)) {
        case 3:
        case 4:
        case 5:
        case 19:
        case 21:
        case 22:
        case 23:
        case 24:
        case 25:
            return true;
        default:
            return false;
    }
}

// Before identification every Motorola-protocol receiver is taken for the
// generic one (model 5), with the terms of that group.
DriverStart MotorolaStart(std::string_view portErrorText) {
    return DriverStart{"Initialization: Set up GPS Receiver...",
                       ReceiverModel::M12M,
                       -1,
                       10.0,
                       100.0,
                       portErrorText};
}

}  // namespace

// ------------------------------------------------------------- framing

std::string MotorolaFrame(std::string_view text, bool& framed) {
    // "@@Cg" alone gets the parameter byte 0x01 appended before the checksum. The command is
    // returned even when TryAppendMotorolaChecksum fails; framed records whether the checksum was
    // added.
    std::string command(text);
    if (command == "@@Cg") {
        command.push_back('\x01');
    }
    framed = TryAppendMotorolaChecksum(command);
    return command;
}

// The XOR covers the text and the ";*" just appended. It is written as two uppercase hex digits
// and followed by '<'. For example, "T1": 0x54^0x31^0x3B^0x2A = 0x74, giving "T1;*74<".
std::string LoranFrame(std::string_view text) {
    static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string command(text);
    command += ";*";
    std::uint8_t sum = 0;
    for (const char c : command) {
        sum = static_cast<std::uint8_t>(sum ^ static_cast<std::uint8_t>(c));
    }
    command += kHex[sum >> 4];
    command += kHex[sum & 0x0F];
    command += '<';
    return command;
}

std::string CMotorolaBinaryDriver::FrameCommand(std::string_view command) const {
    // The framed flag is dropped, so a command that took no checksum is still returned.
    bool framed = false;
    return MotorolaFrame(command, framed);
}

std::string CMotorolaNmeaDriver::FrameCommand(std::string_view command) const {
    return NmeaFrame(command);
}

// ------------------------------------------------------------ rate codes

std::string RateChangeCommand(std::int32_t bitsPerSecond) {
    // A rate that is not in the table gives an empty string rather than a command.
    for (const RateCode& code : kRateChangeCodes) {
        if (code.bitsPerSecond == bitsPerSecond) {
            return RateCommand(code.high, code.low);
        }
    }
    return {};
}

// std::nullopt for any rate not in the table, whichever column is asked for.
std::optional<std::array<std::uint8_t, 2>> InterfaceRateCode(std::int32_t bitsPerSecond,
                                                             InterfaceRateColumn column) {
    for (const InterfaceRateRow& row : kInterfaceRateCodes) {
        if (row.bitsPerSecond == bitsPerSecond) {
            return column == InterfaceRateColumn::MotorolaBinary ? row.motorola : row.ublox;
        }
    }
    return std::nullopt;
}

std::string InterfaceRateCommand(std::int32_t bitsPerSecond, InterfaceRateColumn column) {
    const auto code = InterfaceRateCode(bitsPerSecond, column);
    if (!code) {
        return {};
    }
    return RateCommand((*code)[0], (*code)[1]);
}

// Leading and trailing ASCII whitespace is trimmed, then every character left must be a letter or
// digit. Empty or all-whitespace text is accepted, since std::all_of over an empty range is true.
bool AcceptLoranReply(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::all_of(text.begin(), text.end(), IsAsciiLetterOrDigit);
}

// Models 1, 2 and 7 get 10/500. Models 3 to 6, 8 to 12, 18, 19 and 21 to 25 get 10/100. Any other
// model, such as 20, gets std::nullopt, and SetUp then leaves the terms as they are.
std::optional<TimingErrorTerms> TimingErrorTermsForModel(std::int32_t rxModel) {
    if (rxModel == 1 || rxModel == 2 || rxModel == 7) {
        return TimingErrorTerms{10.0, 500.0};
    }
    if (InRange(rxModel, 3, 6) || InRange(rxModel, 8, 12) || rxModel == 18 || rxModel == 19 ||
        InRange(rxModel, 21, 25)) {
        return TimingErrorTerms{10.0, 100.0};
    }
    return std::nullopt;
}

// ------------------------------------------------------- Motorola binary

std::string_view CMotorolaBinaryDriver::Name() const {
    return InterfaceModeText(InterfaceMode::MotorolaBinary);
}

bool CMotorolaBinaryDriver::Serves(InterfaceMode mode) const {
    return mode == InterfaceMode::MotorolaLoran || mode == InterfaceMode::MotorolaNmea ||
           mode == InterfaceMode::MotorolaBinary;
}

std::chrono::milliseconds CMotorolaBinaryDriver::ProbeTime() const {
    return milliseconds{2000};
}

bool CMotorolaBinaryDriver::Probe(CReceiverHub& hub) const {
    return hub.SendAndWait(kIdentification);
}

DriverStart CMotorolaBinaryDriver::Start(InterfaceMode /*mode*/) const {
    return MotorolaStart("Motorola Binary ERROR: COM port setup failure");
}

std::optional<bool> CMotorolaBinaryDriver::SetUp(IDriverSetUp& setUp,
                                                 InterfaceMode /*mode*/) const {
    CReceiverHub& hub = setUp.Hub();
    ReceiverIdentity& id = setUp.State().identity;
    const std::int32_t model = ModelCode(id.rxModel);
    const auto setChannels = [&id](std::int32_t channels) {
        id.rxChannels = channels;
        id.rxDescribedChannels = channels;
    };

    // Channel count.
    if (setUp.NoGpsInit()) {
        // Without initialisation the channel count comes from ModelChannels, and only for models 1
        // to 25 outside 13 to 17 and 20. For example, model 14 keeps its count, and so does any
        // model whose table entry is kModelChannelsUnchanged.
        const bool fromTable = InRange(model, 1, 25) && !InRange(model, 13, 17) && model != 20;
        const std::int32_t channels = ModelChannels(model);
        if (fromTable && channels != kModelChannelsUnchanged) {
            setChannels(channels);
        }
    } else {
        hub.SendCommand(Motorola("@@Cg", 0x01));
        hub.SendCommand(Motorola("@@Ba", 0x00));
        hub.SendCommand(Motorola("@@Ea", 0x00));
        // Synergy SSR models are set to 12 channels and "@@Ha" is sent without waiting. For other
        // models the && chain stops at the first answered probe (Ha, then Ea, then Ba).
        if (IsSynergySsr(model)) {
            setChannels(12);
            hub.SendCommand(Motorola("@@Ha", 0x00));
        } else if (!hub.SendAndWait(Motorola("@@Ha", 0x00)) &&
                   !hub.SendAndWait(Motorola("@@Ea", 0x00)) &&
                   !hub.SendAndWait(Motorola("@@Ba", 0x00))) {
            setChannels(6);  // an answered probe has set the count itself
        }
    }

    // Outputs and probes.
    (void)hub.SendAndWait(Motorola("@@Hb", 0x00));
    for (const char* identity : {"@@Bb", "@@Bk", "@@Ek", "@@Bl"}) {
        hub.SendCommand(Motorola(identity, 0x00));
    }
    (void)hub.SendAndWait(Motorola("@@Bh", 0x00));  // the DGPS probe
    for (const char* identity : {"@@Bg", "@@Eg", "@@Bi"}) {
        hub.SendCommand(Motorola(identity, 0x00));
    }
    // Picks between "@@Gj" and "@@Bj" and decides whether "@@AQ" is sent. MinuteRequests picks its
    // leap request with UsesGjLeapRequest instead.
    const bool twelveChannel = IsTwelveChannelGeneration(model);
    hub.SendCommand(twelveChannel ? "@@Gj" : "@@Bj");
    hub.SendCommand(Motorola("@@Bo", 0x01));
    if (twelveChannel) {
        hub.SendCommand(Motorola("@@AQ", 0x01));
    }

    // The user's settings.
    if (setUp.HoldsReferenceLocation()) {
        setUp.ApplyReferencePosition();
    }
    setUp.ApplyModeSettings();
    // The model-specific terms are set before ApplyTimingSettings runs, and only for models that
    // TimingErrorTermsForModel knows.
    if (const auto terms = TimingErrorTermsForModel(model)) {
        setUp.SetTimingErrorTerms(terms->aNs, terms->bNs);
    }
    setUp.ApplyTimingSettings();
    // Always true, even when no probe was answered.
    return true;
}

std::vector<std::string> CMotorolaBinaryDriver::MinuteRequests(InterfaceMode mode,
                                                               std::int32_t second,
                                                               ReceiverModel model) const {
    // Only the binary mode gets requests: at second 20 the leap-second status request, at second
    // 21 "@@Bo" with parameter 0x01.
    if (mode != InterfaceMode::MotorolaBinary) {
        return {};
    }
    if (second == 20) {
        return {UsesGjLeapRequest(model) ? "@@Gj" : "@@Bj"};
    }
    if (second == 21) {
        return {Motorola("@@Bo", 0x01)};
    }
    return {};
}

std::string CMotorolaBinaryDriver::PeriodicRequest(InterfaceMode mode) const {
    // The NMEA and LORAN modes get an empty string, so no periodic request is made.
    return mode == InterfaceMode::MotorolaBinary ? Motorola("@@Bb", 0x01) : std::string();
}

// --------------------------------------------------------- Motorola NMEA

std::chrono::milliseconds CMotorolaNmeaDriver::ProbeTime() const {
    return milliseconds{3000};
}

bool CMotorolaNmeaDriver::Probe(CReceiverHub& hub) const {
    return hub.SendAndWait(kZdaOn);
}

DriverStart CMotorolaNmeaDriver::Start(InterfaceMode /*mode*/) const {
    return MotorolaStart("Motorola NMEA ERROR: COM port setup failure");
}

std::optional<bool> CMotorolaNmeaDriver::SetUp(IDriverSetUp& setUp, InterfaceMode /*mode*/) const {
    CReceiverHub& hub = setUp.Hub();
    // If the ZDA command goes unanswered, "@@Ci" 0x01 is sent, then a 2.5 s wait, then one more
    // try whose result is ignored. The sentence list follows in every case, switching GLL and VTG
    // off (0000) and the rest on (0001).
    if (!hub.SendAndWait(kZdaOn)) {
        hub.SendCommand(Motorola("@@Ci", 0x01));
        hub.WaitFor(milliseconds{2500});
        (void)hub.SendAndWait(kZdaOn);
    }
    for (const std::string_view sentence :
         {"$PMOTG,GLL,0000", "$PMOTG,VTG,0000", "$PMOTG,GGA,0001", "$PMOTG,GSA,0001",
          "$PMOTG,GSV,0001", "$PMOTG,RMC,0001"}) {
        hub.SendCommand(sentence);
    }
    return true;
}

// -------------------------------------------------------- Motorola LORAN

std::chrono::milliseconds CLoranDriver::ProbeTime() const {
    return milliseconds{2000};
}

bool CLoranDriver::Probe(CReceiverHub& hub) const {
    return hub.SendAndWait(kLoranProbe);
}

DriverStart CLoranDriver::Start(InterfaceMode /*mode*/) const {
    return MotorolaStart("Motorola LORAN ERROR: COM port setup failure");
}

std::optional<bool> CLoranDriver::SetUp(IDriverSetUp& setUp, InterfaceMode /*mode*/) const {
    // "T1" goes through QueueRaw rather than SendCommand, with no answer awaited, and the run
    // always succeeds.
    setUp.Hub().QueueRaw("T1");
    setUp.Show("Ready - Loran Mode");
    return true;
}

}  // namespace horalux
