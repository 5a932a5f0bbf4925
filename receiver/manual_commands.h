// The manual command dialog ("Manual Commands") and the manual satellite
// select dialog ("Satellite Select") without their windows: which command
// catalogue the connected receiver gets, what choosing and editing a
// command fills in, the checksum preview, sending, and the channel
// assignment of an eight-channel Motorola receiver.
//
// The checksum preview is cut from the very frame the send path puts on the
// wire: the command text is built once (ManualCommandText) and framed by the
// same functions the hub's SendCommand uses, so the preview cannot differ
// from what is sent.
//
// Threads: engine thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/receiver_state.h"
#include "platform/profile_store.h"
#include "protocols/oncore/oncore_commands.h"

namespace horalux {

// ---- Texts of the dialogs.
inline constexpr std::string_view kManualCommandsTitle = "Manual Commands";
inline constexpr std::string_view kManualCommandsWarning =
    "WARNING:  Improper use of this capability could render the system inoperable.";
inline constexpr std::string_view kManualParametersLabel = "Parameters (HEX if binary mode)";
inline constexpr std::string_view kIllegalHexText = "Illegal HEX character in parameter field.";
inline constexpr std::string_view kImproperMessageText = "Improperly formed message, cannot send.";
inline constexpr std::string_view kAsciiLabelOff = "Parameters (ASCII text)";
inline constexpr std::string_view kSatelliteSelectTitle = "Satellite Select";

// Garmin NMEA rows (length -1: not used). The default parameters begin with
// ")" as the receiver's documentation shows them.
extern const std::array<OncoreCommandEntry, 4> kGarminNmeaCommands;
// The Garmin rows, then "$PQVX" (proprietary functions).
extern const std::array<OncoreCommandEntry, 5> kGenericNmeaCommands;

// The catalogue a dialog offers, with the longest texts the user may type
// into the command box and the prefix box. Texts the program puts there
// may be longer.
struct ManualCatalogue {
    std::vector<OncoreCommandEntry> rows;  // listed, in catalogue order
    // The whole catalogue, the rows not listed for the model included: a
    // typed key is looked up here too.
    std::span<const OncoreCommandEntry> all;
    std::size_t commandLimit = 0;
    std::size_t prefixLimit = 0;
};

// The catalogue for a receiver model in an interface mode: Motorola models
// get the NMEA rows in mode 1 and the binary rows in modes 2 and 3 (the
// Synergy "@@S" rows only for the Synergy SSR models 22..25) and none in
// any other mode; Garmin the Garmin rows; CMC the CMC rows; u-blox the UBX
// rows in mode 9, the NMEA-rate rows in mode 10 and none otherwise; every
// other model the generic NMEA rows.
[[nodiscard]] ManualCatalogue ChooseManualCatalogue(ReceiverModel model, InterfaceMode mode);

// Removes every space, tab, line feed and carriage return, upper-cases the
// rest and turns each pair of hexadecimal digits into one byte; an odd
// number of digits gets a "0" in front. Nullopt when any other character
// is left (the caller shows kIllegalHexText).
[[nodiscard]] std::optional<std::string> ParseHexBytes(std::string_view text);

// How a manual command is framed.
enum class ManualFraming {
    MotorolaBinary,  // "@@" commands: exclusive-or checksum byte
    Cmc,             // SOH, identity, complement, count, parameters; 16-bit sum
    Ublox,           // hexadecimal text of a whole UBX frame; Fletcher sums
    Text,            // "$" NMEA "*hh", or ">" LORAN ";*hh<"
};

// Motorola binary in interface modes 2 and 3, and in mode 1 for a prefix
// starting "@@"; CMC in modes 7 and 8; u-blox in modes 9 and 10; text in
// every other case.
[[nodiscard]] ManualFraming ManualFramingFor(InterfaceMode mode, std::string_view prefix);

// Why a command cannot be built.
enum class ManualRefusal {
    None,
    IllegalHex,  // a box that must hold hexadecimal holds something else
    Improper,    // no command of the framing can be made of the texts
};

// The command text handed to the send path (the hub adds the checksum and
// the transmit side the line end), built from the prefix P and the
// parameters A as typed:
//  - Motorola binary: P must start "@@" and be longer than 3 characters.
//    "@@Tk": P + A as text + 0xFF + (s / 256 + 1) mod 256 + s mod 256, s
//    the 16-bit sum of the characters of A. Otherwise P + the bytes of A.
//  - CMC: 0x01, the first byte of P (hexadecimal), its complement, the
//    number of parameter bytes (at most 255) and the parameter bytes.
//  - u-blox: P + A read as one hexadecimal text; P must be longer than 11
//    characters and the bytes must start 0xB5 0x62 and hold the six header
//    bytes. The length field is sent as typed.
//  - text: P + A when it is longer than 5 characters and starts "$", or
//    longer than 3 and starts ">".
struct ManualCommand {
    std::string text;  // without checksum; empty when refused
    ManualRefusal refusal = ManualRefusal::None;
};
[[nodiscard]] ManualCommand ManualCommandText(ManualFraming framing, std::string_view prefix,
                                              std::string_view parameters);

// The frame the hub's SendCommand makes of a command text, chosen by its
// leading characters as the hub chooses it: "$" NMEA, ">" LORAN, 0x01 CMC,
// 0xB5 0x62 UBX, "@@" Motorola; anything else unchanged. Without the line
// end the transmit side adds.
[[nodiscard]] std::string ManualWireFrame(std::string_view commandText);

// The checksum box for a framed command: Motorola "%02X" of the checksum
// byte ("@@Tk": the three added bytes, then the checksum); CMC and UBX the
// two checksum bytes in wire order; NMEA "*hh"; LORAN ";*hh<". Empty for an
// empty text.
[[nodiscard]] std::string ManualChecksumText(ManualFraming framing, std::string_view commandText);

// Whether a received message answers a command sent as commandText (what
// is shown as its reply): Motorola the same "@@" identity; CMC the same
// identity (bit 7 of the answer's identity may be set); UBX the same class
// and identity, or an acknowledgement (class 0x05) naming them; "$PMOTG,XXX"
// a sentence whose characters 3..6 are "XXX,"; another "$" sentence one
// whose first five characters are the command's; LORAN any non-empty line.
// An empty message never answers.
[[nodiscard]] bool IsManualCommandReply(std::string_view commandText, std::string_view message);

// The ASCII view of the parameters: some Motorola commands carry text.
// Characters 32..126 show as themselves, every other byte as "."; spaces
// and tabs are removed first and an odd last digit is ignored. Nullopt
// when the parameters are not hexadecimal.
[[nodiscard]] std::optional<std::string> ParametersAsAscii(std::string_view parameters);
// The parameters box for an ASCII text: "%02X" of each character's low byte.
[[nodiscard]] std::string AsciiAsParameters(std::string_view ascii);

// Sends what the manual dialogs produce. The hub side implements it with
// CReceiverHub::SendCommand and ::SendAndWait (which frame the command),
// and the dialog or control program shows the refusals.
class IManualCommandLink {
  public:
    virtual ~IManualCommandLink() = default;
    // Frames and queues one command; does not wait.
    virtual void SendCommand(std::string_view command) = 0;
    // Frames and queues one command and waits for its answer; true when it
    // came.
    [[nodiscard]] virtual bool SendAndWait(std::string_view command) = 0;
    // A refusal: the dialog shows the text in a message box and stays open.
    virtual void ShowRefusal(std::string_view text) = 0;
};

// The state of the manual command dialog. Its catalogue is fixed when it is
// made (a receiver initialisation or firmware upload makes a new one).
class CManualCommandDialog {
  public:
    CManualCommandDialog(ReceiverModel model, InterfaceMode mode);

    [[nodiscard]] const ManualCatalogue& Catalogue() const { return catalogue; }
    [[nodiscard]] InterfaceMode Mode() const { return mode; }

    // The command box's text changed (typed or picked): a row whose key
    // equals it exactly fills the description, prefix and parameters and
    // sets up the ASCII view with its default parameters; any other text
    // becomes the prefix, with the description and parameters emptied.
    // Then the checksum preview runs.
    void ChooseCommand(std::string_view text);
    // The prefix box was edited.
    void EditPrefix(std::string_view text);
    // The parameters box was edited: the ASCII box follows (while the ASCII
    // view is on), then the preview.
    void EditParameters(std::string_view text);
    // The ASCII box was edited (ignored while the view is off). caret is
    // the caret position in text; the text is padded with spaces to the
    // ASCII length and the caret stays where it was. Returns that caret.
    std::size_t EditAscii(std::string_view text, std::size_t caret);
    // Typing the printable character c into the ASCII box with no selection
    // and the caret before the end first selects the next character (so
    // typing overwrites).
    [[nodiscard]] bool TypingSelectsNext(char c, bool hasSelection, std::size_t caret) const;

    // Recomputes the checksum box from the prefix and parameters.
    void PreviewChecksum();

    // The "Send" button: nothing is sent and link.ShowRefusal tells why when
    // the checksum box is empty or the command cannot be built. Returns the
    // command text handed to link.SendCommand, or empty.
    std::string SendManualCommand(IManualCommandLink& link);

    [[nodiscard]] const std::string& CommandText() const { return commandBox; }
    [[nodiscard]] const std::string& Prefix() const { return prefix; }
    [[nodiscard]] const std::string& Parameters() const { return parameters; }
    [[nodiscard]] const std::string& Description() const { return description; }
    [[nodiscard]] const std::string& Checksum() const { return checksum; }
    [[nodiscard]] const std::string& Ascii() const { return ascii; }
    [[nodiscard]] bool AsciiEnabled() const { return asciiOn; }
    // "Parameters (ASCII text, %d characters)" with the view on, else
    // kAsciiLabelOff.
    [[nodiscard]] std::string AsciiLabel() const;
    // The ASCII length n; the parameters box takes at most 2n characters
    // and the ASCII box n (0: no limit).
    [[nodiscard]] std::size_t AsciiLength() const { return asciiLength; }
    [[nodiscard]] std::size_t ParametersLimit() const { return 2 * asciiLength; }

  private:
    void SetUpAscii(std::string_view defaults);
    void RefreshAscii();

    InterfaceMode mode;
    ManualCatalogue catalogue;
    std::string commandBox;
    std::string prefix;
    std::string parameters;
    std::string description;
    std::string checksum;
    std::string ascii;
    std::size_t asciiLength = 0;
    bool asciiOn = false;
    ManualRefusal previewRefusal = ManualRefusal::Improper;
};

// ---- Manual satellite select (eight-channel Motorola receivers).

inline constexpr std::string_view kSatelliteSelectSection = "Manual Satellite Select";
inline constexpr std::string_view kSatelliteSelectKey = "Data";
inline constexpr std::int32_t kSatelliteSelectChannels = 8;
// The highest satellite number the dialog accepts.
inline constexpr std::int32_t kSatelliteSelectMax = 37;

struct SatelliteChannelChoice {
    std::int32_t disabled = 0;   // 0 or 1
    std::int32_t satellite = 0;  // 0: none
    friend bool operator==(const SatelliteChannelChoice&, const SatelliteChannelChoice&) = default;
};
using SatelliteChoices = std::array<SatelliteChannelChoice, kSatelliteSelectChannels>;

// The stored text: the 16 numbers flag 1, number 1, ..., flag 8, number 8,
// separated by single spaces.
[[nodiscard]] std::string FormatSatelliteChoices(const SatelliteChoices& choices);
// Exactly 16 decimal numbers separated by blanks, every flag 0 or 1 and
// every satellite number 0..255; nullopt for anything else.
[[nodiscard]] std::optional<SatelliteChoices> ParseSatelliteChoices(std::string_view text);

// The menu item "Manual Satellite Select...": interface modes 2 and 3 with
// the models 6, 10 and 11. The menu item "Manual GPS Receiver Commands ...":
// every mode but the search.
[[nodiscard]] bool SatelliteSelectEnabled(ReceiverModel model, InterfaceMode mode);
[[nodiscard]] bool ManualCommandsEnabled(InterfaceMode mode);

class CManualSatelliteSelect {
  public:
    // Opening: the stored choices, or all cleared when none are stored or
    // the stored text is not valid.
    explicit CManualSatelliteSelect(const IProfileStore& profile);

    [[nodiscard]] const SatelliteChoices& Choices() const { return choices; }
    // channel 1..8; false (nothing changed) for another channel.
    bool SetChannel(std::int32_t channel, SatelliteChannelChoice choice);
    // "Clear All".
    void ClearAll() { choices = {}; }

    // The commands OK sends, in order, each with whether it is waited for:
    // "@@Ah" 0 (satellite selection off) or 2, waited for; then, when any
    // channel has a command, "@@Ah" 1 once and for each channel c in order
    // "@@Ai" c 0 when disabled, else "@@Ai" c n for a satellite n != 0.
    struct Step {
        std::string command;
        bool wait = false;
    };
    [[nodiscard]] std::vector<Step> Commands(bool satelliteSelection) const;

    // OK: refuses (false, nothing sent, nothing stored) while a satellite
    // number is outside 0..37 or a flag is not 0/1; otherwise sends the
    // commands and stores the choices.
    bool Accept(IManualCommandLink& link, bool satelliteSelection, IProfileStore& profile) const;

  private:
    SatelliteChoices choices{};
};

}  // namespace horalux
