/*
 * Builds, frames and previews the byte strings sent by the manual-command dialog, and drives the
 * satellite-select dialog. The dialog keeps a command box, a prefix, hexadecimal parameters and an
 * optional ASCII view of them. Every edit runs ManualFramingFor, then ManualCommandText, then
 * ManualChecksumText, which frames the command through ManualWireFrame to show the added checksum
 * bytes. SendManualCommand rebuilds the command and relies on the checksum left by the last
 * preview. The satellite select parses and stores per-channel choices in the profile and turns
 * them into a sequence of "@@Ah"/"@@Ai" commands.
 */
#include "receiver/manual_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "link/drivers/family_drivers.h"
#include "link/drivers/motorola_driver.h"
#include "protocols/cmc/cmc_checksum.h"
#include "protocols/cmc/cmc_commands.h"
#include "protocols/ubx/ubx_checksum.h"
#include "protocols/ubx/ubx_commands.h"

namespace horalux {

// Used only when the model is ReceiverModel::GarminNmea, with limits 6 and 7.
const std::array<OncoreCommandEntry, 4> kGarminNmeaCommands = {{
    {"$GPALM", "$GPALM,", "Almanac Information", -1, "),,,,,,,,,,,,,,"},
    {"$PGRMI", "$PGRMI,", "Initialization Information", -1, "),,,,,,"},
    {"$PGRMC", "$PGRMC,", "Configuration Information", -1, "),,,,,,,,,,,"},
    {"$PGRMO", "$PGRMO,", "Output Sentence Enable/Disable", -1, "),"},
}};

// Repeats the Garmin rows and adds one. ChooseManualCatalogue falls back to it for any model that
// is neither Motorola nor matched by its switch.
const std::array<OncoreCommandEntry, 5> kGenericNmeaCommands = {{
    {"$GPALM", "$GPALM,", "Almanac Information", -1, "),,,,,,,,,,,,,,"},
    {"$PGRMI", "$PGRMI,", "Initialization Information", -1, "),,,,,,"},
    {"$PGRMC", "$PGRMC,", "Configuration Information", -1, "),,,,,,,,,,,"},
    {"$PGRMO", "$PGRMO,", "Output Sentence Enable/Disable", -1, "),"},
    {"$PQVX", "$PQVX,", "Proprietary Functions", -1, "SETUP"},
}};

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Codes 22..25 pass both this test and IsSynergyModel, so only those Motorola models keep their
// "@@S" rows.
bool IsMotorolaModel(std::int32_t code) {
    return (code >= 1 && code <= 12) || code == 18 || code == 19 || code == 21 ||
           (code >= 22 && code <= 25);
}

bool IsSynergyModel(std::int32_t code) {
    return code >= 22 && code <= 25;
}

// rows is a copy that may be filtered, while all keeps the whole table, so ChooseCommand can still
// find an entry that was filtered out of rows.
ManualCatalogue Listing(std::span<const OncoreCommandEntry> all, std::size_t commandLimit,
                        std::size_t prefixLimit) {
    ManualCatalogue out;
    out.rows.assign(all.begin(), all.end());
    out.all = all;
    out.commandLimit = commandLimit;
    out.prefixLimit = prefixLimit;
    return out;
}

// Only uppercase digits are found, so callers run Upper first. Any other character gives -1.
int HexValue(char c) {
    const std::size_t at = kHexDigits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Changes only ASCII a..z; other bytes, including those above 127, pass through unchanged.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Always two uppercase digits, e.g. 10 gives "0A".
std::string HexByte(std::uint8_t value) {
    std::string out(2, '0');
    out[0] = kHexDigits[value >> 4];
    out[1] = kHexDigits[value & 0x0F];
    return out;
}

// Read as unsigned so bytes of 0x80 and above compare correctly with values such as 0xB5.
std::uint8_t Byte(std::string_view text, std::size_t i) {
    return static_cast<std::uint8_t>(text[i]);
}

// "@@Tk" carries text: its bytes after the parameters are 0xFF and the two
// bytes of its 16-bit character sum (high byte plus one first).
std::string TkCommand(std::string_view prefix, std::string_view parameters) {
    // The sum wraps at 16 bits. Example: parameters "AB" sum to 65 + 66 = 131, giving trailing
    // bytes 0xFF, 0x01 (0 + 1), 0x83.
    std::uint16_t sum = 0;
    for (const char c : parameters) {
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint8_t>(c));
    }
    std::string out(prefix);
    out.append(parameters);
    out.push_back('\xFF');
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(sum / 256 + 1)));
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(sum % 256)));
    return out;
}

// A refused command has empty text; callers test text.empty() rather than the refusal alone.
ManualCommand Refused(ManualRefusal why) {
    return ManualCommand{{}, why};
}

}  // namespace

ManualCatalogue ChooseManualCatalogue(ReceiverModel model, InterfaceMode mode) {
    // Motorola models are split by interface mode, and any other mode gets an empty catalogue with
    // limits 4 and 4. Other models are split by model, with u-blox also split by mode.
    const std::int32_t code = ModelCode(model);
    if (IsMotorolaModel(code)) {
        if (mode == InterfaceMode::MotorolaNmea) {
            return Listing(kOncoreNmeaCommands, 6, 11);
        }
        if (mode == InterfaceMode::MotorolaBinary || mode == InterfaceMode::MotorolaBinaryRxOnly) {
            ManualCatalogue out = Listing(kOncoreBinaryCommands, 4, 4);
            if (!IsSynergyModel(code)) {
                std::erase_if(out.rows, [](const OncoreCommandEntry& row) {
                    return row.key.find("@@S") != std::string_view::npos;
                });
            }
            return out;
        }
        return ManualCatalogue{{}, {}, 4, 4};  // no catalogue: nothing to look up
    }
    switch (model) {
        case ReceiverModel::GarminNmea:
            return Listing(kGarminNmeaCommands, 6, 7);
        case ReceiverModel::CmcSuperstar:
        case ReceiverModel::CmcAllstar:
            return Listing(kCmcCommands, 3, 2);
        case ReceiverModel::Ublox:
            if (mode == InterfaceMode::UbloxUbx) {
                return Listing(kUbloxUbxCommands, 3, 2);
            }
            if (mode == InterfaceMode::UbloxNmea) {
                return Listing(kUbloxNmeaCommands, 3, 2);
            }
            return ManualCatalogue{{}, {}, 3, 2};
        default:
            return Listing(kGenericNmeaCommands, 3, 4);
    }
}

// Whitespace is skipped and the digits are case-insensitive. An odd count gets a leading zero:
// "ABC" becomes "0ABC", giving bytes 0x0A and 0xBC. Blank text gives an empty string, not nullopt;
// any other character gives nullopt.
std::optional<std::string> ParseHexBytes(std::string_view text) {
    std::string digits;
    digits.reserve(text.size() + 1);
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        const char u = Upper(c);
        if (HexValue(u) < 0) {
            return std::nullopt;
        }
        digits.push_back(u);
    }
    if (digits.size() % 2 != 0) {
        digits.insert(digits.begin(), '0');
    }
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<char>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
    }
    return bytes;
}

ManualFraming ManualFramingFor(InterfaceMode mode, std::string_view prefix) {
    switch (mode) {
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::MotorolaBinaryRxOnly:
            return ManualFraming::MotorolaBinary;
        case InterfaceMode::MotorolaNmea:
            // In Motorola NMEA mode a prefix beginning "@@" is framed as binary, and anything else
            // as text.
            return prefix.starts_with("@@") ? ManualFraming::MotorolaBinary : ManualFraming::Text;
        case InterfaceMode::CmcAllstar:
        case InterfaceMode::CmcSuperstarRxOnly:
            return ManualFraming::Cmc;
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            return ManualFraming::Ublox;
        default:
            return ManualFraming::Text;
    }
}

ManualCommand ManualCommandText(ManualFraming framing, std::string_view prefix,
                                std::string_view parameters) {
    switch (framing) {
        case ManualFraming::MotorolaBinary: {
            // The prefix must be "@@" plus at least two more characters. "@@Tk" takes its
            // parameters as raw text, while every other prefix takes hexadecimal bytes appended as
            // they are.
            if (prefix.size() <= 3 || !prefix.starts_with("@@")) {
                return Refused(ManualRefusal::Improper);
            }
            if (prefix.starts_with("@@Tk")) {
                return ManualCommand{TkCommand(prefix, parameters), ManualRefusal::None};
            }
            const std::optional<std::string> bytes = ParseHexBytes(parameters);
            if (!bytes) {
                return Refused(ManualRefusal::IllegalHex);
            }
            return ManualCommand{std::string(prefix) + *bytes, ManualRefusal::None};
        }
        case ManualFraming::Cmc: {
            // Only the first byte of the hexadecimal prefix is used. The result is 0x01, the id,
            // its complement, the byte count and the data. Example: prefix "20" with parameters
            // "0102" gives 01 20 DF 02 01 02.
            const std::optional<std::string> id = ParseHexBytes(prefix);
            const std::optional<std::string> bytes = ParseHexBytes(parameters);
            if (!id || !bytes) {
                return Refused(ManualRefusal::IllegalHex);
            }
            // The count is one byte: longer parameters cannot be framed.
            if (id->empty() || bytes->size() > 255) {
                return Refused(ManualRefusal::Improper);
            }
            std::string out;
            out.push_back('\x01');
            out.push_back((*id)[0]);
            out.push_back(static_cast<char>(~static_cast<std::uint8_t>((*id)[0])));
            out.push_back(static_cast<char>(bytes->size()));
            out += *bytes;
            return ManualCommand{std::move(out), ManualRefusal::None};
        }
        case ManualFraming::Ublox: {
            // One hexadecimal text, so that the preview and the wire agree
            // however the digits are split between the two boxes.
            const std::optional<std::string> bytes =
                ParseHexBytes(std::string(prefix) + std::string(parameters));
            if (!bytes) {
                return Refused(ManualRefusal::IllegalHex);
            }
            // Sync, class, identity and length must all be there.
            if (prefix.size() <= 11 || bytes->size() < 6 || Byte(*bytes, 0) != 0xB5 ||
                Byte(*bytes, 1) != 0x62) {
                return Refused(ManualRefusal::Improper);
            }
            return ManualCommand{*bytes, ManualRefusal::None};
        }
        case ManualFraming::Text: {
            std::string text(prefix);
            text.append(parameters);
            // A "$" text needs more than 5 characters and a ">" text more than 3; anything else is
            // improper.
            if ((text.size() > 5 && text[0] == '$') || (text.size() > 3 && text[0] == '>')) {
                return ManualCommand{std::move(text), ManualRefusal::None};
            }
            return Refused(ManualRefusal::Improper);
        }
    }
    // Reached only for a framing value outside the enumeration.
    return Refused(ManualRefusal::Improper);
}

// Tested in order: "$", ">", a leading 0x01, then B5 62, then "@@"; text matching none is returned
// unchanged. MotorolaFrame's flag is not used.
std::string ManualWireFrame(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (text[0] == '$') {
        return NmeaFrame(text);
    }
    if (text[0] == '>') {
        return LoranFrame(text);
    }
    if (Byte(text, 0) == 0x01) {
        return AppendCmcChecksum(text);
    }
    if (text.size() >= 2 && Byte(text, 0) == 0xB5 && Byte(text, 1) == 0x62) {
        return AppendUbxChecksum(text);
    }
    if (text.starts_with("@@")) {
        bool framed = false;
        return MotorolaFrame(text, framed);
    }
    return std::string(text);
}

std::string ManualChecksumText(ManualFraming framing, std::string_view commandText) {
    if (commandText.empty()) {
        return {};
    }
    const std::string frame = ManualWireFrame(commandText);
    std::string_view added = frame;
    switch (framing) {
        case ManualFraming::MotorolaBinary: {
            // The checksum byte, after the three bytes "@@Tk" adds itself.
            const std::size_t tail = commandText.starts_with("@@Tk") ? 4 : 1;
            // If framing added nothing, there is no checksum to show and the result is empty.
            if (frame.size() <= commandText.size() || frame.size() < tail) {
                return {};
            }
            added.remove_prefix(frame.size() - tail);
            std::string out;
            for (const char c : added) {
                out += HexByte(static_cast<std::uint8_t>(c));
            }
            return out;
        }
        case ManualFraming::Cmc:
        case ManualFraming::Ublox:
            if (frame.size() < commandText.size() + 2) {
                return {};
            }
            // The last two frame bytes become four hexadecimal digits.
            return HexByte(Byte(frame, frame.size() - 2)) + HexByte(Byte(frame, frame.size() - 1));
        case ManualFraming::Text:
            // The checksum part: "*hh" of NMEA, ";*hh<" of LORAN.
            return frame.substr(frame[0] == '>' ? frame.size() - 5 : frame.size() - 3);
    }
    return {};
}

// Motorola replies match on the first four characters. CMC replies match on the id with bit 7
// ignored. UBX replies match on class and id, or are an ACK class reply carrying them. "$PMOTG,"
// commands compare their three-letter code with message characters 3..6: "$PMOTG,GGA,..." matches
// "$GPGGA,...". Other "$" commands match on five characters, and a ">" command accepts any
// message.
bool IsManualCommandReply(std::string_view command, std::string_view message) {
    if (command.empty() || message.empty()) {
        return false;
    }
    if (command.starts_with("@@")) {
        return command.size() >= 4 && message.size() >= 4 &&
               message.substr(0, 4) == command.substr(0, 4);
    }
    if (Byte(command, 0) == 0x01) {
        return command.size() >= 2 && message.size() >= 2 && Byte(message, 0) == 0x01 &&
               (Byte(message, 1) & 0x7F) == (Byte(command, 1) & 0x7F);
    }
    if (command.size() >= 4 && Byte(command, 0) == 0xB5 && Byte(command, 1) == 0x62) {
        if (message.size() < 4 || Byte(message, 0) != 0xB5 || Byte(message, 1) != 0x62) {
            return false;
        }
        if (message[2] == command[2] && message[3] == command[3]) {
            return true;
        }
        // ACK-ACK / ACK-NAK: payload class and identity of the command.
        return Byte(message, 2) == 0x05 && message.size() >= 8 && message[6] == command[2] &&
               message[7] == command[3];
    }
    if (command.starts_with("$PMOTG,") && command.size() >= 10) {
        const std::string key = std::string(command.substr(7, 3)) + ",";
        return message.size() > 6 && message[0] == '$' && message.substr(3, 4) == key;
    }
    if (command[0] == '$') {
        return command.size() >= 5 && message.starts_with(command.substr(0, 5));
    }
    return command[0] == '>';
}

// Only spaces and tabs are skipped. A trailing odd digit is dropped, and non-printable bytes show
// as '.': "41 0A 4" gives "A.". Any other character gives nullopt.
std::optional<std::string> ParametersAsAscii(std::string_view parameters) {
    std::string digits;
    for (const char c : parameters) {
        if (c == ' ' || c == '\t') {
            continue;
        }
        const char u = Upper(c);
        if (HexValue(u) < 0) {
            return std::nullopt;
        }
        digits.push_back(u);
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const int value = HexValue(digits[i]) * 16 + HexValue(digits[i + 1]);
        out.push_back(value >= 32 && value <= 126 ? static_cast<char>(value) : '.');
    }
    return out;
}

// Writes two uppercase digits per character with no separators, so "A " gives "4120".
std::string AsciiAsParameters(std::string_view ascii) {
    std::string out;
    out.reserve(ascii.size() * 2);
    for (const char c : ascii) {
        out += HexByte(static_cast<std::uint8_t>(c));
    }
    return out;
}

// ------------------------------------------------------------ the dialog

CManualCommandDialog::CManualCommandDialog(ReceiverModel model, InterfaceMode interfaceMode)
    : mode(interfaceMode), catalogue(ChooseManualCatalogue(model, interfaceMode)) {}

void CManualCommandDialog::ChooseCommand(std::string_view text) {
    // An exact match in the filtered rows wins; otherwise the whole table is searched. With no
    // match, the typed text becomes the prefix and the parameters are cleared.
    commandBox = std::string(text);
    const OncoreCommandEntry* row = nullptr;
    for (const OncoreCommandEntry& listed : catalogue.rows) {
        if (listed.key == text) {
            row = &listed;
            break;
        }
    }
    if (row == nullptr) {
        row = FindOncoreCommand(catalogue.all, text);
    }
    if (row != nullptr) {
        description = std::string(row->description);
        prefix = std::string(row->prefix);
        parameters = std::string(row->defaultParameters);
        // The CMC reset row holds its access code as text; the parameters
        // box takes hexadecimal, so the code goes there as its digits.
        if (ManualFramingFor(mode, prefix) == ManualFraming::Cmc && !ParseHexBytes(parameters)) {
            parameters = CmcHexDigits(parameters);
        }
        // Uses the row's raw defaults, not the converted CMC digits. prefix must already be set,
        // because SetUpAscii reads the framing from it.
        SetUpAscii(row->defaultParameters);
    } else {
        description.clear();
        prefix = commandBox;
        parameters.clear();
        SetUpAscii({});
    }
    PreviewChecksum();
}

void CManualCommandDialog::EditPrefix(std::string_view text) {
    prefix = std::string(text);
    PreviewChecksum();
}

void CManualCommandDialog::EditParameters(std::string_view text) {
    parameters = std::string(text);
    RefreshAscii();
    PreviewChecksum();
}

// Shorter text is padded with spaces to the default length, so the parameters keep at least that
// many bytes; longer text makes them longer. The caret is clamped to the padded length. While the
// view is off, nothing changes.
std::size_t CManualCommandDialog::EditAscii(std::string_view text, std::size_t caret) {
    if (!asciiOn) {
        return caret;
    }
    std::string padded(text);
    if (padded.size() < asciiLength) {
        padded.append(asciiLength - padded.size(), ' ');
    }
    ascii = padded;
    parameters = AsciiAsParameters(padded);
    PreviewChecksum();
    return std::min(caret, padded.size());
}

bool CManualCommandDialog::TypingSelectsNext(char c, bool hasSelection, std::size_t caret) const {
    // True only for a printable key with no selection and the caret on an existing character of
    // the ASCII view.
    return asciiOn && c >= 32 && c <= 126 && !hasSelection && caret < ascii.size();
}

std::string CManualCommandDialog::AsciiLabel() const {
    if (!asciiOn) {
        return std::string(kAsciiLabelOff);
    }
    char text[64];
    // The count shown is the default's length, not the current text's.
    std::snprintf(text, sizeof text, "Parameters (ASCII text, %d characters)",
                  static_cast<int>(asciiLength));
    return text;
}

// The view is on for a Motorola binary command whose default parameters are
// printable text as hexadecimal: at least 4 digits, an even number, every
// byte 32..126.
void CManualCommandDialog::SetUpAscii(std::string_view defaults) {
    // asciiLength is set even when the view stays off. Example: "48454C4C" is 4 printable bytes
    // and turns the view on; "0D0A" fails the 32..126 test and leaves it off.
    asciiLength = defaults.size() / 2;
    bool printable = defaults.size() >= 4 && defaults.size() % 2 == 0;
    for (std::size_t i = 0; printable && i < defaults.size(); i += 2) {
        const int high = HexValue(Upper(defaults[i]));
        const int low = HexValue(Upper(defaults[i + 1]));
        const int value = high * 16 + low;
        printable = high >= 0 && low >= 0 && value >= 32 && value <= 126;
    }
    asciiOn = printable && ManualFramingFor(mode, prefix) == ManualFraming::MotorolaBinary;
    ascii.clear();
    RefreshAscii();
}

void CManualCommandDialog::RefreshAscii() {
    if (!asciiOn) {
        ascii.clear();
        return;
    }
    // Parameters that are not valid hexadecimal leave the view empty.
    ascii = ParametersAsAscii(parameters).value_or(std::string());
}

void CManualCommandDialog::PreviewChecksum() {
    const ManualFraming framing = ManualFramingFor(mode, prefix);
    const ManualCommand command = ManualCommandText(framing, prefix, parameters);
    // The refusal is kept for display; a refused command leaves the checksum empty.
    previewRefusal = command.refusal;
    // A text command is previewed from 5 characters on, though it is sent
    // only from 6 on.
    if (framing == ManualFraming::Text && command.text.empty()) {
        const std::string text = prefix + parameters;
        if (text.size() > 4 && text[0] == '$') {
            checksum = ManualChecksumText(framing, text);
            return;
        }
    }
    checksum = ManualChecksumText(framing, command.text);
}

// The send is refused when the last preview gave no checksum or the rebuilt command is refused.
// Only an illegal-hex refusal clears the shown checksum. Returns the text sent, or empty when
// refused.
std::string CManualCommandDialog::SendManualCommand(IManualCommandLink& link) {
    const ManualFraming framing = ManualFramingFor(mode, prefix);
    const ManualCommand command = ManualCommandText(framing, prefix, parameters);
    if (checksum.empty() || command.text.empty()) {
        const bool illegalHex = command.refusal == ManualRefusal::IllegalHex;
        if (illegalHex) {
            checksum.clear();
        }
        link.ShowRefusal(illegalHex ? kIllegalHexText : kImproperMessageText);
        return {};
    }
    link.SendCommand(command.text);
    return command.text;
}

// ------------------------------------------------------ satellite select

std::string FormatSatelliteChoices(const SatelliteChoices& choices) {
    std::string out;
    for (const SatelliteChannelChoice& c : choices) {
        if (!out.empty()) {
            out += ' ';
        }
        out += std::to_string(c.disabled);
        out += ' ';
        out += std::to_string(c.satellite);
    }
    return out;
}

// Needs exactly two integers per channel, separated by spaces or tabs; a token must end at
// whitespace or at the end, so "12a" fails. Flags must be 0 or 1 and numbers 0..255; a negative
// number parses but then fails that range check.
std::optional<SatelliteChoices> ParseSatelliteChoices(std::string_view text) {
    std::array<std::int32_t, 2 * kSatelliteSelectChannels> values{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        if (count == values.size()) {
            return std::nullopt;
        }
        std::int32_t value = 0;
        const auto [end, error] =
            std::from_chars(text.data() + i, text.data() + text.size(), value);
        const std::size_t used = static_cast<std::size_t>(end - (text.data() + i));
        if (error != std::errc() || used == 0 ||
            (i + used < text.size() && text[i + used] != ' ' && text[i + used] != '\t')) {
            return std::nullopt;
        }
        values[count++] = value;
        i += used;
    }
    if (count != values.size()) {
        return std::nullopt;
    }
    SatelliteChoices out{};
    for (std::size_t c = 0; c < out.size(); ++c) {
        const std::int32_t flag = values[2 * c];
        const std::int32_t number = values[2 * c + 1];
        if ((flag != 0 && flag != 1) || number < 0 || number > 255) {
            return std::nullopt;
        }
        out[c] = SatelliteChannelChoice{flag, number};
    }
    return out;
}

bool SatelliteSelectEnabled(ReceiverModel model, InterfaceMode mode) {
    // Only PVT6, VP and XT models, and only in the two Motorola binary modes.
    const bool binary =
        mode == InterfaceMode::MotorolaBinary || mode == InterfaceMode::MotorolaBinaryRxOnly;
    return binary && (model == ReceiverModel::Pvt6 || model == ReceiverModel::Vp ||
                      model == ReceiverModel::Xt);
}

bool ManualCommandsEnabled(InterfaceMode mode) {
    return mode != InterfaceMode::Search;
}

CManualSatelliteSelect::CManualSatelliteSelect(const IProfileStore& profile) {
    const std::string stored =
        profile.ReadString(kSatelliteSelectSection, kSatelliteSelectKey, std::string_view{});
    // A missing or unreadable stored string leaves every channel zero.
    choices = ParseSatelliteChoices(stored).value_or(SatelliteChoices{});
}

bool CManualSatelliteSelect::SetChannel(std::int32_t channel, SatelliteChannelChoice choice) {
    // Channels are numbered from 1.
    if (channel < 1 || channel > kSatelliteSelectChannels) {
        return false;
    }
    choices[static_cast<std::size_t>(channel - 1)] = choice;
    return true;
}

std::vector<CManualSatelliteSelect::Step> CManualSatelliteSelect::Commands(
    bool satelliteSelection) const {
    std::vector<Step> steps;
    // Appending the char keeps a 0x00 byte in the string, so the command is always five bytes.
    // This first step is the only one that waits for a reply.
    steps.push_back(Step{std::string("@@Ah") + (satelliteSelection ? '\x02' : '\x00'), true});
    bool started = false;
    for (std::size_t c = 0; c < choices.size(); ++c) {
        const SatelliteChannelChoice& choice = choices[c];
        // A channel with both values zero is skipped. The first channel that is not adds one
        // "@@Ah" 0x01 step before its own. Example: channel 3 set to {0, 17} gives "@@Ai" 0x03
        // 0x11, and a disabled channel sends satellite 0.
        if (choice.disabled == 0 && choice.satellite == 0) {
            continue;
        }
        if (!started) {
            steps.push_back(Step{std::string("@@Ah\x01"), false});
            started = true;
        }
        std::string command = "@@Ai";
        command.push_back(static_cast<char>(c + 1));
        command.push_back(choice.disabled != 0 ? '\x00' : static_cast<char>(choice.satellite));
        steps.push_back(Step{std::move(command), false});
    }
    return steps;
}

bool CManualSatelliteSelect::Accept(IManualCommandLink& link, bool satelliteSelection,
                                    IProfileStore& profile) const {
    // This check uses kSatelliteSelectMax rather than the parser's 255. Any bad channel returns
    // false before anything is sent or stored.
    for (const SatelliteChannelChoice& c : choices) {
        if ((c.disabled != 0 && c.disabled != 1) || c.satellite < 0 ||
            c.satellite > kSatelliteSelectMax) {
            return false;
        }
    }
    for (const Step& step : Commands(satelliteSelection)) {
        if (step.wait) {
            (void)link.SendAndWait(step.command);
        } else {
            link.SendCommand(step.command);
        }
    }
    (void)profile.WriteString(kSatelliteSelectSection, kSatelliteSelectKey,
                              FormatSatelliteChoices(choices));
    return true;
}

}  // namespace horalux
