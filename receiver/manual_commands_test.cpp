/*
 * Tests for the manual command and manual satellite select dialogs, driven through a real
 * CReceiverHub. The fixture builds the hub on a virtual event loop and clock, and Wire() drains
 * the hand-over transmit list, so each check sees exactly the frames the hub queued. Refusals
 * reach CRecordingNotifier, so a test can prove both that nothing went on the wire and which text
 * was shown. The preview cases show that the checksum box, the hub's queued frame and
 * ManualWireFrame of the returned command text all agree.
 */
#include "receiver/manual_commands.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/gps_time.h"
#include "link/hand_over.h"
#include "link/receiver_hub.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "receiver/manual_command_link.h"

namespace horalux {
namespace {

using namespace std::string_literals;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fixed UTC second count, so the virtual clock and the calendar start at the same instant.
constexpr std::int64_t kStartUtc = 1700000000;

// A stub clock-step part for the hub: it never syncs, never redraws and never reports being out of
// lock.
class CNoClockSteps final : public IHubClockSteps {
  public:
    void SyncPcClock() override {}
    void UpdateClockDisplay() override {}
    [[nodiscard]] bool OutOfLock() const override { return false; }
};

class CRecordingNotifier final : public INotifier {
  public:
    // Every notice these tests expect is a refusal, so any other kind fails the test. The text is
    // still recorded.
    void Notify(NoticeKind kind, std::string_view text) override {
        EXPECT_EQ(kind, NoticeKind::Error);
        texts.emplace_back(text);
    }
    std::vector<std::string> texts;
};

// Records what SendAndWait was asked for and hands every call on to the
// program's own hub link: commands go through the real CReceiverHub, whose
// transmit list is what goes on the wire (the transmit side adds only the
// line end).
class CHubLink final : public IManualCommandLink {
  public:
    // Wraps the program's own CHubManualCommandLink, so framing and refusals follow the real send
    // path.
    CHubLink(CReceiverHub& hub, INotifier& notifier) : link(hub, notifier) {}
    void SendCommand(std::string_view command) override { link.SendCommand(command); }
    bool SendAndWait(std::string_view command) override {
        // Only waited-for commands are recorded here; fire-and-forget commands show up only on the
        // wire.
        waited.emplace_back(command);
        return link.SendAndWait(command);
    }
    void ShowRefusal(std::string_view text) override { link.ShowRefusal(text); }

    CHubManualCommandLink link;
    std::vector<std::string> waited;
};

class ManualCommandsTest : public ::testing::Test {
  protected:
    // Empties the transmit list while reading it, so each case starts from an empty wire and a
    // refused case can prove that nothing was queued.
    std::vector<std::string> Wire() {
        std::vector<std::string> out;
        while (!handOver.gpsTxList.IsEmpty()) {
            out.push_back(handOver.gpsTxList.RemoveHead());
        }
        return out;
    }

    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    GpsHandOver handOver;
    ReceiverState state;
    CGpsTime calendar{kStartUtc};
    CRecordingNotifier notifier;
    CNoClockSteps clockSteps;
    // Built after every member it references; the declaration order of the fields above matters.
    CReceiverHub hub{loop,     clock,   handOver, state,
                     calendar, nullptr, notifier, HubViewParts{clockSteps}};
    CHubLink link{hub, notifier};
};

// Upper-case hex with two digits per byte, matching the checksum box's format, for expected values
// and failure messages.
std::string Hex(std::string_view bytes) {
    static constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// ------------------------------------------------------------ catalogues

struct CatalogueCase {
    ReceiverModel model;
    InterfaceMode mode;
    std::size_t rows;
    std::string_view firstKey;
    std::size_t commandLimit;
    std::size_t prefixLimit;
    bool listsSynergyRows;
};

// Row counts, first keys and box limits per model and mode. The SSR-M8T binary catalogue has 103
// rows against 95 for the other binary models: the extra 8 are the "@@S" rows. A u-blox model in
// generic NMEA mode gets no rows at all.
TEST(ManualCatalogue, ChosenByModelAndInterfaceMode) {
    const std::vector<CatalogueCase> cases = {
        {ReceiverModel::M12Plus, InterfaceMode::MotorolaNmea, 9, "", 6, 11, false},
        {ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary, 95, "", 4, 4, false},
        {ReceiverModel::Vp, InterfaceMode::MotorolaBinaryRxOnly, 95, "", 4, 4, false},
        {ReceiverModel::SsrM8T, InterfaceMode::MotorolaBinary, 103, "", 4, 4, true},
        {ReceiverModel::Ssr6Tf, InterfaceMode::MotorolaNmea, 9, "", 6, 11, false},
        {ReceiverModel::M12Plus, InterfaceMode::MotorolaLoran, 0, "", 4, 4, false},
        {ReceiverModel::GarminNmea, InterfaceMode::GarminNmea, 4, "$GPALM", 6, 7, false},
        {ReceiverModel::CmcAllstar, InterfaceMode::CmcAllstar, 33, "", 3, 2, false},
        {ReceiverModel::CmcSuperstar, InterfaceMode::CmcSuperstarRxOnly, 33, "", 3, 2, false},
        {ReceiverModel::Ublox, InterfaceMode::UbloxUbx, 9, "AID-HUI", 3, 2, false},
        {ReceiverModel::Ublox, InterfaceMode::UbloxNmea, 13, "$GPDTM", 3, 2, false},
        {ReceiverModel::Ublox, InterfaceMode::GenericNmea, 0, "", 3, 2, false},
        {ReceiverModel::Unknown, InterfaceMode::GenericNmea, 5, "$GPALM", 3, 4, false},
        {ReceiverModel::GenericNmea, InterfaceMode::GenericNmea, 5, "$GPALM", 3, 4, false},
        {ModelFromCode(14), InterfaceMode::GenericNmea, 5, "$GPALM", 3, 4, false},
    };
    // The trace names the model code and mode number, so a failing row of the table can be found.
    for (const CatalogueCase& c : cases) {
        SCOPED_TRACE(std::to_string(ModelCode(c.model)) + " in mode " +
                     std::to_string(InterfaceModeNumber(c.mode)));
        const ManualCatalogue catalogue = ChooseManualCatalogue(c.model, c.mode);
        EXPECT_EQ(catalogue.rows.size(), c.rows);
        if (!c.firstKey.empty()) {
            ASSERT_FALSE(catalogue.rows.empty());
            EXPECT_EQ(catalogue.rows.front().key, c.firstKey);
        }
        EXPECT_EQ(catalogue.commandLimit, c.commandLimit);
        EXPECT_EQ(catalogue.prefixLimit, c.prefixLimit);
        bool synergy = false;
        for (const OncoreCommandEntry& row : catalogue.rows) {
            synergy = synergy || row.key.find("@@S") != std::string_view::npos;
        }
        EXPECT_EQ(synergy, c.listsSynergyRows);
    }
    // The generic catalogue is the Garmin rows plus one proprietary row, which must come last.
    EXPECT_EQ(kGenericNmeaCommands.back().key, "$PQVX");
    EXPECT_EQ(kGenericNmeaCommands.back().defaultParameters, "SETUP");
}

// Manual commands are available in every mode but the search, LORAN included. Satellite select
// needs both a listed model and binary mode 2 or 3.
TEST(ManualCatalogue, MenuItemsEnabledByModeAndModel) {
    EXPECT_TRUE(ManualCommandsEnabled(InterfaceMode::MotorolaLoran));
    EXPECT_FALSE(ManualCommandsEnabled(InterfaceMode::Search));
    const std::vector<std::pair<ReceiverModel, InterfaceMode>> on = {
        {ReceiverModel::Pvt6, InterfaceMode::MotorolaBinary},
        {ReceiverModel::Vp, InterfaceMode::MotorolaBinaryRxOnly},
        {ReceiverModel::Xt, InterfaceMode::MotorolaBinary}};
    const std::vector<std::pair<ReceiverModel, InterfaceMode>> off = {
        {ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary},
        {ReceiverModel::Vp, InterfaceMode::MotorolaNmea},
        {ReceiverModel::Vp6, InterfaceMode::MotorolaBinary}};
    for (const auto& [model, mode] : on) {
        EXPECT_TRUE(SatelliteSelectEnabled(model, mode)) << ModelCode(model);
    }
    for (const auto& [model, mode] : off) {
        EXPECT_FALSE(SatelliteSelectEnabled(model, mode)) << ModelCode(model);
    }
}

// ------------------------------------------------------------ hex parsing

TEST(ManualHex, ParseHexBytes) {
    // An odd digit count is padded at the front: "123" becomes "0123" and gives 01 23, and "00 0"
    // gives two zero bytes. Empty text gives an empty byte string, not nullopt. "0x12" fails
    // because the upper-cased "X" is not a hex digit.
    const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
        {"1 23", "\x01\x23"s},       {"ff", "\xFF"s},
        {"aB\tcD\r\n", "\xAB\xCD"s}, {"", ""s},
        {"123", "\x01\x23"s},        {"00 0", "\x00\x00"s},
        {"1G", std::nullopt},        {"0x12", std::nullopt},
        {"12-34", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(ParseHexBytes(text), bytes) << "'" << text << "'";
    }
}

TEST(ManualHex, AsciiViewBothWays) {
    EXPECT_EQ(ParametersAsAscii("4D 31\t32"), "M12");
    EXPECT_EQ(ParametersAsAscii("4d0041"), "M.A");
    // Unlike ParseHexBytes, which pads an odd count at the front, the ASCII view drops the
    // trailing odd digit.
    EXPECT_EQ(ParametersAsAscii("41424"), "AB");  // an odd last digit is ignored
    EXPECT_EQ(ParametersAsAscii("4X"), std::nullopt);
    EXPECT_EQ(AsciiAsParameters("M1 "), "4D3120");
}

// ------------------------------------------- preview equals the wire

struct PreviewCase {
    const char* name;
    ReceiverModel model;
    InterfaceMode mode;
    std::string_view prefix;
    std::string_view parameters;
    std::string_view checksum;  // the checksum box
    std::string wire;           // what the hub queues; empty: nothing sent
};

// Each case types a prefix, then parameters, and checks three things agree: the checksum box, the
// single frame on the wire, and ManualWireFrame of the returned text.
TEST_F(ManualCommandsTest, ChecksumPreviewIsWhatTheHubPutsOnTheWire) {
    // Motorola XOR examples: 'A' 0x41 ^ 'h' 0x68 ^ 0xFF = 0xD6, and 'C' ^ 'j' = 0x29. For "@@Tk"
    // "AB", s = 0x83, so the added bytes are FF 01 83 and the XOR of "TkAB" with them is 0x41. In
    // the CMC case the bytes 01 3F C0 02 01 02 add to 0x105, shown low byte first as "0501". In
    // the UBX case, Fletcher over 06 01 03 00 01 21 01 ends with A = 0x2D and B = 0x85.
    const std::vector<PreviewCase> cases = {
        {"Motorola binary: the two @ cancel", ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary,
         "@@Ah", "ff", "D6", "@@Ah\xFF\xD6"s},
        {"Motorola binary, no parameters", ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary,
         "@@Cj", "", "29", "@@Cj\x29"s},
        {"position fix without its byte gets 0x01 on the wire and in the preview",
         ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary, "@@Cg", "", "25", "@@Cg\x01\x25"s},
        {"@@Tk carries text", ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary, "@@Tk", "AB",
         "FF018341", "@@TkAB\xFF\x01\x83\x41"s},
        {"Motorola NMEA mode, binary prefix", ReceiverModel::M12Plus, InterfaceMode::MotorolaNmea,
         "@@Cj", "", "29", "@@Cj\x29"s},
        {"Motorola NMEA mode, sentence", ReceiverModel::M12Plus, InterfaceMode::MotorolaNmea,
         "$PMOTG,GGA,", "0001", "*01", "$PMOTG,GGA,0001*01"},
        {"NMEA: a typed checksum is replaced", ReceiverModel::GarminNmea, InterfaceMode::GarminNmea,
         "$PGRMO,", "GPGGA,1*00", "*20", "$PGRMO,GPGGA,1*20"},
        {"CMC: identity 2D, no parameters", ReceiverModel::CmcAllstar, InterfaceMode::CmcAllstar,
         "2D", "", "0001", "\x01\x2D\xD2\x00\x00\x01"s},
        {"CMC: parameters counted", ReceiverModel::CmcAllstar, InterfaceMode::CmcAllstar, "3F",
         "01 02", "0501", "\x01\x3F\xC0\x02\x01\x02\x05\x01"s},
        {"u-blox: CFG-MSG", ReceiverModel::Ublox, InterfaceMode::UbloxUbx, "B56206010300", "012101",
         "2D85", "\xB5\x62\x06\x01\x03\x00\x01\x21\x01\x2D\x85"s},
        {"u-blox: prefix and parameters read as one hexadecimal text", ReceiverModel::Ublox,
         InterfaceMode::UbloxNmea, "B5620A0400 0", "0", "0E34",
         "\xB5\x62\x0A\x04\x00\x00\x0E\x34"s},
        {"LORAN: the reply frame", ReceiverModel::M12Plus, InterfaceMode::MotorolaLoran, ">T1", "A",
         ";*0B<", ">T1A;*0B<"},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        CManualCommandDialog dialog(c.model, c.mode);
        dialog.ChooseCommand(c.prefix);
        dialog.EditParameters(c.parameters);
        EXPECT_EQ(dialog.Checksum(), c.checksum);
        const std::string sent = dialog.SendManualCommand(link);
        // A successful send must not raise any notice.
        EXPECT_THAT(notifier.texts, IsEmpty());
        EXPECT_THAT(Wire(), ElementsAre(c.wire));
        EXPECT_EQ(ManualWireFrame(sent), c.wire);
        notifier.texts.clear();
    }
}

struct RefusalCase {
    const char* name;
    ReceiverModel model;
    InterfaceMode mode;
    std::string_view prefix;
    std::string_view parameters;
    std::string_view checksum;
    std::string_view refusal;
};

// Each refused case shows exactly one refusal text and queues nothing. A non-empty checksum box
// does not mean sendable: "$PGRM" previews "*08" but is only 5 characters long, so it is refused.
TEST_F(ManualCommandsTest, RefusedCommandsSendNothing) {
    // 512 zero digits make 256 parameter bytes, one more than the CMC count byte can hold.
    const std::string longParameters(512, '0');
    // "@@C" is exactly 3 characters and needs more. "B5620601" is 8 hex digits, short of the 12
    // the u-blox prefix must exceed 11 by. "0102060103000" is long enough but does not begin B5
    // 62.
    const std::vector<RefusalCase> cases = {
        {"binary mode without @@", ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary, "Cj", "",
         "", kImproperMessageText},
        {"binary prefix too short", ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary, "@@C",
         "", "", kImproperMessageText},
        {"binary parameters not hexadecimal", ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary,
         "@@Ah", "fg", "", kIllegalHexText},
        {"CMC without identity", ReceiverModel::CmcAllstar, InterfaceMode::CmcAllstar, "", "01", "",
         kImproperMessageText},
        {"CMC identity not hexadecimal", ReceiverModel::CmcAllstar, InterfaceMode::CmcAllstar, "2Z",
         "", "", kIllegalHexText},
        {"CMC: more parameters than the count byte holds", ReceiverModel::CmcAllstar,
         InterfaceMode::CmcAllstar, "2D", longParameters, "", kImproperMessageText},
        {"u-blox prefix shorter than the header", ReceiverModel::Ublox, InterfaceMode::UbloxUbx,
         "B5620601", "", "", kImproperMessageText},
        {"u-blox prefix without sync", ReceiverModel::Ublox, InterfaceMode::UbloxUbx,
         "0102060103000", "", "", kImproperMessageText},
        {"NMEA too short to send", ReceiverModel::GarminNmea, InterfaceMode::GarminNmea, "$PGRM",
         "", "*08", kImproperMessageText},
        {"NMEA without $", ReceiverModel::GarminNmea, InterfaceMode::GarminNmea, "PGRMO,", "GPGGA",
         "", kImproperMessageText},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        CManualCommandDialog dialog(c.model, c.mode);
        dialog.ChooseCommand(c.prefix);
        dialog.EditParameters(c.parameters);
        EXPECT_EQ(dialog.Checksum(), c.checksum);
        EXPECT_EQ(dialog.SendManualCommand(link), "");
        EXPECT_THAT(notifier.texts, ElementsAre(std::string(c.refusal)));
        EXPECT_THAT(Wire(), IsEmpty());
        notifier.texts.clear();
    }
}

// Pairs of a sent command and a received message.
TEST(ManualReplies, WhichMessagesAnswerACommand) {
    struct ReplyCase {
        std::string command;
        std::string message;
        bool reply;
    };
    // The CMC answer 0xAD is identity 0x2D with bit 7 set. The UBX cases 05 01 and 05 00 both
    // acknowledge class 06 identity 01, but an acknowledgement naming identity 00 does not. A
    // "$PMOTG,GGA" command is answered by any sentence carrying "GGA," at characters 3..6.
    const std::vector<ReplyCase> cases = {
        {"@@Cj", "@@Cj\x29MOTOROLA...", true},
        {"@@Cj", "@@Ha....", false},
        {"@@Cj", "", false},
        {"\x01\x2D\xD2\x00"s, "\x01\xAD\x52\x00\x00\x00"s, true},
        {"\x01\x2D\xD2\x00"s, "\x01\x2E\xD1\x00\x00\x00"s, false},
        {"\xB5\x62\x0A\x04\x00\x00"s, "\xB5\x62\x0A\x04\x28\x00"s, true},
        {"\xB5\x62\x06\x01\x03\x00\x01\x21\x01"s, "\xB5\x62\x05\x01\x02\x00\x06\x01"s, true},
        {"\xB5\x62\x06\x01\x03\x00\x01\x21\x01"s, "\xB5\x62\x05\x00\x02\x00\x06\x01"s, true},
        {"\xB5\x62\x06\x01\x03\x00\x01\x21\x01"s, "\xB5\x62\x05\x01\x02\x00\x06\x00"s, false},
        {"\xB5\x62\x06\x01\x03\x00"s, "\xB5\x62\x01\x06\x00\x00"s, false},
        {"$PMOTG,GGA,0001", "$GPGGA,123519,4807.038,N", true},
        {"$PMOTG,GGA,0001", "$GPRMC,123519,A", false},
        {"$PGRMO,GPGGA,1", "$PGRMO,GPGGA,1*20", true},
        {"$PGRMC,A", "$GPGGA,1", false},
        {">T1A", "T1OK", true},
    };
    for (const ReplyCase& c : cases) {
        EXPECT_EQ(IsManualCommandReply(c.command, c.message), c.reply)
            << Hex(c.command) << " / " << Hex(c.message);
    }
}

// ------------------------------------------------------ choosing, editing

TEST(ManualDialog, ChoosingARowFillsTheBoxes) {
    CManualCommandDialog dialog(ReceiverModel::Ublox, InterfaceMode::UbloxUbx);
    // The key lookup fills prefix, parameters and description, and the preview yields the Fletcher
    // sum worked above.
    dialog.ChooseCommand("CFG-MSG");
    EXPECT_EQ(dialog.Prefix(), "B56206010300");
    EXPECT_EQ(dialog.Parameters(), "012101");
    EXPECT_EQ(dialog.Description(), "Set Message Rate (CFG-MSG) for some message");
    EXPECT_EQ(dialog.Checksum(), "2D85");

    // Case matters; a text that is no key becomes the prefix.
    dialog.ChooseCommand("cfg-msg");
    // Key matching is exact, so the lower-case text becomes a u-blox prefix. That prefix is not
    // hexadecimal, so the preview stays empty.
    EXPECT_EQ(dialog.Prefix(), "cfg-msg");
    EXPECT_EQ(dialog.Parameters(), "");
    EXPECT_EQ(dialog.Description(), "");
    EXPECT_EQ(dialog.Checksum(), "");

    // The CMC reset row's access code goes into the parameters as hex.
    CManualCommandDialog cmc(ReceiverModel::CmcAllstar, InterfaceMode::CmcAllstar);
    cmc.ChooseCommand("2");
    // The row's default access code appears as two hex digits per character.
    EXPECT_EQ(cmc.Parameters(), "4B5856542D353137");
    EXPECT_FALSE(cmc.Checksum().empty());

    // Without a catalogue a typed key finds no row.
    CManualCommandDialog loran(ReceiverModel::M12Plus, InterfaceMode::MotorolaLoran);
    // LORAN mode has an empty catalogue, so the typed key becomes the prefix.
    loran.ChooseCommand("@@Cj");
    EXPECT_EQ(loran.Description(), "");
    EXPECT_EQ(loran.Prefix(), "@@Cj");

    // A Synergy row not listed for an M12+ is still found when typed.
    CManualCommandDialog m12(ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary);
    // Typed keys search the whole catalogue, not just the listed rows.
    m12.ChooseCommand("@@SP");
    EXPECT_EQ(m12.Description(), "2nd PPS Frequency [SSR-M8T]");
    EXPECT_EQ(m12.Parameters(), "FFFFFFFF");
    // The four 0xFF parameter bytes cancel each other, leaving 'S' 0x53 ^ 'P' 0x50 = 0x03.
    EXPECT_EQ(m12.Checksum(), "03");
}

TEST(ManualDialog, AsciiViewOfTextCommands) {
    CManualCommandDialog dialog(ReceiverModel::M12Plus, InterfaceMode::MotorolaBinary);
    // A row whose defaults are printable text turns on the ASCII view, with the defaults' length
    // as its limit.
    dialog.ChooseCommand("@@Gk");  // default "******"
    ASSERT_TRUE(dialog.AsciiEnabled());
    EXPECT_EQ(dialog.AsciiLength(), 6U);
    EXPECT_EQ(dialog.ParametersLimit(), 12U);
    EXPECT_EQ(dialog.AsciiLabel(), "Parameters (ASCII text, 6 characters)");
    EXPECT_EQ(dialog.Ascii(), "******");

    // The ASCII box is padded to its length and written back as hex.
    EXPECT_EQ(dialog.EditAscii("AB", 2), 2U);
    EXPECT_EQ(dialog.Ascii(), "AB    ");
    EXPECT_EQ(dialog.Parameters(), "414220202020");
    // The four 0x20 padding bytes cancel in the XOR, so only 'G', 'k', 'A' and 'B' remain.
    EXPECT_EQ(dialog.Checksum(), Hex(std::string(1, static_cast<char>('G' ^ 'k' ^ 0x41 ^ 0x42))));
    // Overwriting only happens for a printable character with no selection and the caret before
    // the end; caret 6 is the end of a 6-character box.
    EXPECT_TRUE(dialog.TypingSelectsNext('x', false, 2));
    EXPECT_FALSE(dialog.TypingSelectsNext('x', true, 2));
    EXPECT_FALSE(dialog.TypingSelectsNext('x', false, 6));
    EXPECT_FALSE(dialog.TypingSelectsNext('\n', false, 2));

    // Parameters edited: non-printable bytes show as ".", bad hex empties.
    dialog.EditParameters("41 0A");
    // Byte 0x0A is not in 32..126, so it shows as ".". Bad hex in the parameters empties the ASCII
    // box.
    EXPECT_EQ(dialog.Ascii(), "A.");
    dialog.EditParameters("4Z");
    EXPECT_EQ(dialog.Ascii(), "");

    // A row whose defaults are no text, and a text command outside binary.
    dialog.ChooseCommand("@@Ad");  // "99999999"
    // Choosing a non-text row turns the view off. EditAscii then returns the caret unchanged and
    // leaves the parameters alone.
    EXPECT_FALSE(dialog.AsciiEnabled());
    EXPECT_EQ(dialog.AsciiLabel(), kAsciiLabelOff);
    EXPECT_EQ(dialog.EditAscii("x", 1), 1U);
    EXPECT_EQ(dialog.Parameters(), "99999999");
    CManualCommandDialog nmea(ReceiverModel::GarminNmea, InterfaceMode::GarminNmea);
    nmea.ChooseCommand("$PGRMO");
    // The ASCII view is not turned on in Garmin NMEA mode.
    EXPECT_FALSE(nmea.AsciiEnabled());
}

// ------------------------------------------------------ satellite select

TEST(ManualSatelliteSelect, StoredChoicesAreReadOnlyWhenValid) {
    // Parsing accepts satellite 255 although Accept refuses anything above 37, so a stored value
    // can load but not be sent back.
    const std::string valid = "0 0 0 0 0 17 1 0 0 0 0 0 0 0 0 255";
    const std::vector<std::pair<std::string, bool>> cases = {
        {valid, true},
        {"0 0 0 0 2 17 1 0 0 0 0 0 0 0 0 0", false},   // a flag of 2
        {"0 0 0 0 0 256 1 0 0 0 0 0 0 0 0 0", false},  // satellite beyond a byte
        {"0 0 0 0 0 -1 1 0 0 0 0 0 0 0 0 0", false},
        {"0 0 0 0 0 17 1 0 0 0 0 0 0 0 0", false},     // 15 numbers
        {valid + " 0", false},                         // 17 numbers
        {"0 0 0 0 0 17x 1 0 0 0 0 0 0 0 0 0", false},  // not a number
        {"", false},
    };
    // A fresh profile per case. Loading anything invalid must leave all eight channels cleared,
    // and loading valid text must format back to the same text.
    for (const auto& [text, ok] : cases) {
        CMemoryProfile profile;
        ASSERT_TRUE(profile.WriteString(kSatelliteSelectSection, kSatelliteSelectKey, text));
        const CManualSatelliteSelect dialog(profile);
        const bool cleared = dialog.Choices() == SatelliteChoices{};
        EXPECT_EQ(!cleared, ok) << "'" << text << "'";
        if (ok) {
            EXPECT_EQ(FormatSatelliteChoices(dialog.Choices()), text);
        }
    }
}

// Setting channel 3 to satellite 17 and accepting with selection on sends three frames. Only the
// first is waited for, and each ends in its XOR checksum: "Ah" 0x29 ^ 0x02 = 0x2B, "Ah" 0x29 ^
// 0x01 = 0x28, and "Ai" 0x28 ^ 0x03 ^ 0x11 = 0x3A.
TEST_F(ManualCommandsTest, SatelliteSelectSendsAndStoresTheChoice) {
    CMemoryProfile profile;
    CManualSatelliteSelect dialog(profile);
    ASSERT_TRUE(dialog.SetChannel(3, {0, 17}));
    // Channel 9 is outside 1..8, so the call fails and changes nothing.
    EXPECT_FALSE(dialog.SetChannel(9, {0, 1}));
    ASSERT_TRUE(dialog.Accept(link, true, profile));
    EXPECT_THAT(link.waited, ElementsAre("@@Ah\x02"s));
    EXPECT_THAT(Wire(), ElementsAre("@@Ah\x02\x2B"s, "@@Ah\x01\x28"s, "@@Ai\x03\x11\x3A"s));
    // Channel 3's flag and number are the fifth and sixth numbers of the stored text.
    EXPECT_EQ(profile.ReadString(kSatelliteSelectSection, kSatelliteSelectKey, ""),
              "0 0 0 0 0 17 0 0 0 0 0 0 0 0 0 0");

    // Disabled channels get satellite 0; selection off asks "@@Ah" 0; no
    // channel at all sends no "@@Ah" 1.
    ASSERT_TRUE(dialog.SetChannel(1, {1, 5}));
    // Selection off is "@@Ah" 0, then "@@Ah" 1, then channel 1 (disabled, so satellite 0) and
    // channel 3: four steps. Only the first is waited for.
    const std::vector<CManualSatelliteSelect::Step> steps = dialog.Commands(false);
    ASSERT_EQ(steps.size(), 4U);
    EXPECT_EQ(steps[0].command, "@@Ah\x00"s);
    EXPECT_TRUE(steps[0].wait);
    EXPECT_EQ(steps[2].command, "@@Ai\x01\x00"s);
    EXPECT_FALSE(steps[2].wait);
    dialog.ClearAll();
    // With every channel cleared, only the "@@Ah" step remains.
    EXPECT_EQ(dialog.Commands(false).size(), 1U);

    // A satellite beyond 37 is refused: nothing sent, nothing stored.
    ASSERT_TRUE(dialog.SetChannel(2, {0, 38}));
    link.waited.clear();
    // The range check runs before anything is sent, so neither the wait list nor the wire nor the
    // profile changes.
    EXPECT_FALSE(dialog.Accept(link, false, profile));
    EXPECT_THAT(link.waited, IsEmpty());
    EXPECT_THAT(Wire(), IsEmpty());
    EXPECT_EQ(profile.ReadString(kSatelliteSelectSection, kSatelliteSelectKey, ""),
              "0 0 0 0 0 17 0 0 0 0 0 0 0 0 0 0");
}

}  // namespace
}  // namespace horalux
