/*
 * Checks receiver initialisation at two levels: helper functions are tested directly, and whole
 * initialisation runs are driven on a virtual event loop. The helpers covered are the rate command
 * tables, reply acceptance, receiver descriptions, deep-search ordering and timing error terms.
 * CRig joins the real hub, decoders and position object to recording doubles for notices, status
 * texts, store writes and every command the hub echoes. CRig can also attach a simulated receiver
 * on an in-process port, so commands and replies pass through real decoding. A typical test
 * configures a mode and rate with CRig::Configure, may attach a receiver, takes both hand-over
 * permissions as a running receive side would, runs an initialisation, and then checks what was
 * sent, stored and shown. HubListens at the end confirms the run gave the port and both
 * permissions back to the hub.
 */
#include "engine/receiver_init.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/oncore/oncore_decoder.h"
#include "protocols/ubx/ubx_decoder.h"
#include "sim/sim_port.h"
#include "sim/sim_receiver.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using namespace std::string_literals;

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kStartUtc = 1700000000;

// Warning text for the case where no receiver answers. Tests compare the whole list of Warning
// notices against it with ElementsAre, so the embedded newlines and doubled spaces must match byte
// for byte.
constexpr std::string_view kNotFoundBox =
    "GPS Receiver not found.  Go to the menu and select\nEdit/Set Serial Port. There you can "
    "probe for serial \nports, set a different port number and/or select a \ndifferent receiver "
    "type (or Search).";

// =========================================================== pure pieces

TEST(RateTablesTest, RateChangeCommandKnowsSixRates) {
    // One table row: a rate and the exact command expected back. An empty command means
    // RateChangeCommand has no code for that rate.
    struct Case {
        std::int32_t rate;
        std::string command;
    };
    // Six rates have commands, and these six match the first column of InterfaceRateCommand below.
    // The port-rate list in CFakeInterfaceStore accepts 300, 2400 and 115200, but they have no
    // command here. Zero and negative rates also give an empty string.
    const std::vector<Case> cases = {
        {4800, "@@Wb\x40\x48"s},
        {9600, "@@Wb\x00\x00"s},
        {14400, "@@Wb\x41\x44"s},
        {19200, "@@Wb\x41\x92"s},
        {38400, "@@Wb\x43\x84"s},
        {57600, "@@Wb\x45\x76"s},
        {300, ""},
        {2400, ""},
        {115200, ""},
        {0, ""},
        {-9600, ""},
    };
    // The streamed rate labels the failing row, because one test covers every rate.
    for (const Case& c : cases) {
        EXPECT_EQ(RateChangeCommand(c.rate), c.command) << c.rate;
    }
}

// For each rate, checks both command columns and checks that InterfaceRateCode has a value exactly
// when the second column's command is non-empty.
TEST(RateTablesTest, InterfaceCommandHasBothColumnsAndNoCodeFor115200) {
    struct Case {
        std::int32_t rate;
        std::string motorola;
        std::string ublox;
    };
    // The two columns differ in the first code byte for every rate and in both bytes at 9600 and
    // 57600. 115000 and 7 show that only exact listed rates match; nothing is rounded to a
    // neighbouring rate.
    const std::vector<Case> cases = {
        {300, "@@Wb\x40\x03"s, "@@Wb\x00\x03"s},
        {1200, "@@Wb\x40\x12"s, "@@Wb\x00\x12"s},
        {2400, "@@Wb\x40\x24"s, "@@Wb\x00\x24"s},
        {4800, "@@Wb\x40\x48"s, "@@Wb\x00\x48"s},
        {9600, "@@Wb\x00\x00"s, "@@Wb\x00\x96"s},
        {14400, "@@Wb\x41\x44"s, "@@Wb\x01\x44"s},
        {19200, "@@Wb\x41\x92"s, "@@Wb\x01\x92"s},
        {38400, "@@Wb\x43\x84"s, "@@Wb\x03\x84"s},
        {57600, "@@Wb\x45\x76"s, "@@Wb\x01\x34"s},
        // No code is known for 115200: the receiver must not be told 9600
        // (the Motorola default code) or 57600 while the port goes to 115200.
        {115200, "", ""},
        {115000, "", ""},
        {7, "", ""},
    };
    // Each rate is checked against both columns in one pass, so a row that is wrong in only one
    // column still fails on that rate.
    for (const Case& c : cases) {
        EXPECT_EQ(InterfaceRateCommand(c.rate, InterfaceRateColumn::MotorolaBinary), c.motorola)
            << c.rate;
        EXPECT_EQ(InterfaceRateCommand(c.rate, InterfaceRateColumn::Ublox), c.ublox) << c.rate;
        // has_value must agree with the non-empty command of the same column; for 115200, 115000
        // and 7 both are absent.
        EXPECT_EQ(InterfaceRateCode(c.rate, InterfaceRateColumn::Ublox).has_value(),
                  !c.ublox.empty());
    }
}

// The free function and the acceptor object must give the same answer for every case.
TEST(LoranReplyTest, LettersAndDigitsBetweenWhiteSpaceAreWellFormed) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // Leading and trailing blanks, tabs and CR/LF are ignored, and empty or all-blank text counts
    // as well formed. An inner space, punctuation such as '!' or '$', a control byte or a byte
    // above 0x7F rejects the reply.
    const std::vector<Case> cases = {
        {"T0OK", true},   {"  T0 \r\n", true}, {"\tabc123\t", true}, {"", true},
        {"   ", true},    {"T0 OK", false},    {"T0!", false},       {"$GPZDA", false},
        {"T\x01", false}, {"\xB5T0"s, false},
    };
    // One acceptor is reused for all cases, so any state kept between calls would show up as a
    // mismatch on a later row.
    CLoranReplyAcceptor acceptor;
    for (const Case& c : cases) {
        EXPECT_EQ(AcceptLoranReply(c.text), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(acceptor.AcceptLoranReply(c.text), c.accepted) << '"' << c.text << '"';
    }
}

// The inputs that BuildBinaryDescription and BuildNmeaDescription read, plus the two strings
// expected back; name only labels the trace.
struct DescriptionCase {
    const char* name;
    // Numeric model code, turned into a model with ModelFromCode before the builders see it.
    std::int32_t rxModel;
    // Copied into state.plusFirmware; the suffix it adds appears only for the model group the
    // cases name.
    bool plus;
    // Copied into state.plusPlusFirmware; when both flags are set, the "++" suffix is used rather
    // than "+".
    bool plusPlus;
    // Passed only to the binary builder, which inserts "Rx Only" after the name.
    bool rxOnly;
    // Stored as rxDescribedChannels. The -1 case expects "0 ch" and an empty model name.
    std::int32_t channels;
    bool dgps;
    bool traim;
    // sixChannel and localTime are arguments of the binary builder only; the NMEA builder takes
    // just the state and never shows them.
    bool sixChannel;
    bool localTime;
    // Expected binary description: name, optional "Rx Only", "Bin", channel count, firmware, then
    // any flag suffixes in a fixed order.
    std::string binary;
    // Expected NMEA description, which keeps only the DGPS and TRAIM suffixes.
    std::string nmea;
};

// Each case also shows that a firmware suffix can switch the binary form to a different name
// prefix, while the NMEA form always keeps the unsuffixed name.
TEST(DescriptionTest, TheNameChoosesTheFormAndTheFlagsAddSuffixes) {
    const std::vector<DescriptionCase> cases = {
        {"Motorola form", 4, false, false, false, 12, false, false, false, false,
         "Motorola M12+, Bin, 12 ch, V2.0", "Motorola M12+, NMEA Mode, 12 ch, V2.0"},
        {"no maker for CNXT/NVMN", 18, false, false, false, 8, false, false, false, false,
         "CNXT/NVMN, Bin, 8 ch, V2.0", "CNXT/NVMN, NMEA Mode, 8 ch, V2.0"},
        {"no maker for SIGNAV", 19, false, false, false, 12, false, false, false, false,
         "SIGNAV, Bin, 12 ch, V2.0", "SIGNAV, NMEA Mode, 12 ch, V2.0"},
        {"i-Lotus form for M12M", 5, false, false, false, 12, false, false, false, false,
         "i-Lotus M12M, Bin, 12 ch, V2.0", "i-Lotus M12M, NMEA Mode, 12 ch, V2.0"},
        {"i-Lotus form for TX Oncore", 21, false, false, false, 8, false, false, false, false,
         "i-Lotus TX Oncore, Bin, 8 ch, V2.0", "i-Lotus TX Oncore, NMEA Mode, 8 ch, V2.0"},
        {"SSR-M8T without suffix is Synergy", 25, false, false, false, 12, false, false, false,
         false, "Synergy SSR-M8T, Bin, 12 ch, V2.0", "Synergy SSR-M8T, NMEA Mode, 12 ch, V2.0"},
        {"SSR-M8T+ no longer matches: Motorola form", 25, true, false, false, 12, false, false,
         false, false, "Motorola SSR-M8T+, Bin, 12 ch, V2.0",
         "Synergy SSR-M8T, NMEA Mode, 12 ch, V2.0"},
        {"++ wins over +", 24, true, true, false, 12, false, false, false, false,
         "Motorola SSR-M8F++, Bin, 12 ch, V2.0", "Synergy SSR-M8F, NMEA Mode, 12 ch, V2.0"},
        {"SSR-6Tf is Synergy with a suffix too", 22, true, false, false, 12, false, false, false,
         false, "Synergy SSR-6Tf+, Bin, 12 ch, V2.0", "Synergy SSR-6Tf, NMEA Mode, 12 ch, V2.0"},
        {"suffix only for the SSR group", 4, true, true, false, 12, false, false, false, false,
         "Motorola M12+, Bin, 12 ch, V2.0", "Motorola M12+, NMEA Mode, 12 ch, V2.0"},
        {"receive only", 9, false, false, true, 8, false, false, false, false,
         "Motorola UT+, Rx Only, Bin, 8 ch, V2.0", "Motorola UT+, NMEA Mode, 8 ch, V2.0"},
        {"unknown channels show 0, no name", 13, false, false, false, -1, false, false, false,
         false, "Motorola , Bin, 0 ch, V2.0", "Motorola , NMEA Mode, 0 ch, V2.0"},
        {"every flag; NMEA takes DGPS and TRAIM only", 10, false, false, false, 8, true, true, true,
         true, "Motorola VP, Bin, 8 ch, V2.0, has DGPS, TRAIM, PVT6 Mode, Local Time Mode",
         "Motorola VP, NMEA Mode, 8 ch, V2.0, has DGPS, TRAIM"},
    };
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverState state;
        // The model is set from the code table so the builders pick the name and prefix for that
        // code.
        state.identity.rxModel = ModelFromCode(c.rxModel);
        // Fixed firmware text, so the fixed part of every expected string ends in "V2.0".
        state.identity.firmwareText = "2.0";
        state.identity.rxDescribedChannels = c.channels;
        state.identity.rxChannels = 99;  // the described count is the one shown
        state.identity.hasDgps = c.dgps;
        state.identity.hasTraim = c.traim;
        state.plusFirmware = c.plus;
        state.plusPlusFirmware = c.plusPlus;
        // The three mode flags are passed directly rather than through the state.
        EXPECT_EQ(BuildBinaryDescription(state, c.rxOnly, c.sixChannel, c.localTime), c.binary);
        // Only the state is passed here, so the per-case mode flags cannot reach the NMEA form.
        EXPECT_EQ(BuildNmeaDescription(state), c.nmea);
    }
}

// ============================================================ deep search

// The short form (ShortCommand) of each family's probe.
std::string ProbeCommand(InterfaceMode mode) {
    // Must match what ShortCommand makes of each family's probe, because the deep-search test
    // builds its expected log from these strings and compares it with the real command log.
    switch (mode) {
        case InterfaceMode::MotorolaBinary:
            return "@@Cj";
        case InterfaceMode::MotorolaNmea:
            return "$PMOTG,ZDA,0001";
        case InterfaceMode::MotorolaLoran:
            return "T0";
        case InterfaceMode::UbloxUbx:
            return "UBX 0A 04";
        case InterfaceMode::GarminNmea:
            return "$PGRMC,A,0,100,,,,,,A,,1,2,8,30";
        case InterfaceMode::CmcAllstar:
            return "CMC 2D";
        // Any mode without a probe gives "?", which never matches a logged command.
        default:
            return "?";
    }
}

// The probes the normal search makes with 9600 bit/s configured and no
// rate before the dialog: Motorola NMEA and binary at 9600 and 4800, LORAN
// at 1200, u-blox at 9600, Garmin at 4800 and 9600, CMC at 9600.
const std::vector<SearchProbe> kNormalSearchAt9600 = {
    {InterfaceMode::MotorolaNmea, 9600},   {InterfaceMode::MotorolaNmea, 4800},
    {InterfaceMode::MotorolaBinary, 9600}, {InterfaceMode::MotorolaBinary, 4800},
    {InterfaceMode::MotorolaLoran, 1200},  {InterfaceMode::UbloxUbx, 9600},
    {InterfaceMode::GarminNmea, 4800},     {InterfaceMode::GarminNmea, 9600},
    {InterfaceMode::CmcAllstar, 9600}};

// With nothing tried, the order contains every family at every rate, grouped by rate, with the
// families in a fixed order inside each rate.
TEST(DeepSearchOrderTest, EveryFamilyAtEveryRateMostLikelyFirstWithoutWhatWasTried) {
    const std::vector<SearchProbe> all = DeepSearchOrder({});
    // 60 = 6 families × 10 rates; a missing or duplicated probe changes the count.
    ASSERT_EQ(all.size(), 60U) << "six families at ten rates";
    // The first seven probes show the family order within one rate, and that 19200 starts right
    // after the last family at 38400.
    EXPECT_THAT(std::vector<SearchProbe>(all.begin(), all.begin() + 7),
                ElementsAre(SearchProbe{InterfaceMode::MotorolaBinary, 38400},
                            SearchProbe{InterfaceMode::UbloxUbx, 38400},
                            SearchProbe{InterfaceMode::MotorolaNmea, 38400},
                            SearchProbe{InterfaceMode::GarminNmea, 38400},
                            SearchProbe{InterfaceMode::CmcAllstar, 38400},
                            SearchProbe{InterfaceMode::MotorolaLoran, 38400},
                            SearchProbe{InterfaceMode::MotorolaBinary, 19200}));
    // Collapses runs of the same rate. A rate that came back later would be pushed twice and fail
    // the ElementsAre below, so this also checks that each rate forms one block.
    std::vector<std::int32_t> rates;
    for (const SearchProbe& p : all) {
        if (rates.empty() || rates.back() != p.bitsPerSecond) {
            rates.push_back(p.bitsPerSecond);
        }
    }
    // The rates are not in numeric order: 38400 and 19200 come first, and 14400 comes late, just
    // before 1200 and 300.
    EXPECT_THAT(rates, ElementsAre(38400, 19200, 115200, 57600, 9600, 4800, 2400, 14400, 1200, 300))
        << "each rate once, most likely first";

    // tried lists the probes already made; withMotorola tells whether the three families marked as
    // Motorola in InterfaceMode may appear; size is the expected length.
    struct Case {
        const char* what;
        std::vector<SearchProbe> tried;
        bool withMotorola;
        std::size_t size;
    };
    // 60 − 9 tried = 51. Leaving out three families leaves 3 × 10 = 30. Doing both removes the 4
    // tried probes that belong to the remaining families: 30 − 4 = 26.
    const std::vector<Case> cases = {
        {"after the normal search", kNormalSearchAt9600, true, 51},
        {"minimal initialisation: no Motorola family", {}, false, 30},
        {"both", kNormalSearchAt9600, false, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every call passes the second argument explicitly, so each case controls the family
        // filter itself.
        const std::vector<SearchProbe> order = DeepSearchOrder(c.tried, c.withMotorola);
        EXPECT_EQ(order.size(), c.size);
        for (const SearchProbe& p : order) {
            // No probe may appear both in tried and in the result.
            EXPECT_THAT(c.tried, Not(Contains(p))) << "tried twice";
            // With the family filter off, every probe is checked against all three excluded modes.
            if (!c.withMotorola) {
                EXPECT_THAT(p.mode,
                            Not(AnyOf(InterfaceMode::MotorolaBinary, InterfaceMode::MotorolaNmea,
                                      InterfaceMode::MotorolaLoran)));
            }
        }
    }
}

// The stated bound holds the whole order after a normal search: every probe
// is made, none is cut by the limit.
TEST(DeepSearchOrderTest, TheWholeOrderFitsTheLimit) {
    // Adds up the worst-case time: each probe's own wait, plus one kRateSettleTime whenever the
    // rate changes from the previous probe.
    const std::vector<SearchProbe> order = DeepSearchOrder(kNormalSearchAt9600);
    // Starts at zero; MonoTime is used here as a duration so it can be compared with
    // kDeepSearchLimit.
    MonoTime worst{0};
    // The first deep-search rate, 38400, differs from 9600, so the first probe already counts a
    // settle time.
    std::int32_t rate = 9600;  // where the normal search ends
    for (const SearchProbe& p : order) {
        // A settle time is counted only when the rate changes. This relies on the
        // one-block-per-rate grouping checked in the test above.
        if (p.bitsPerSecond != rate) {
            worst += kRateSettleTime;
            rate = p.bitsPerSecond;
        }
        // A zero wait for a probed family would make the total too small and let the bound pass
        // without meaning anything.
        ASSERT_GT(SearchProbeTime(p.mode), milliseconds{0}) << InterfaceModeText(p.mode);
        worst += SearchProbeTime(p.mode);
    }
    // The full order after a normal search must fit the limit, so no probe is ever dropped for
    // lack of time.
    EXPECT_LE(worst, MonoTime{kDeepSearchLimit});
    // Generic NMEA has no probe in the order, so its probe time is zero.
    EXPECT_EQ(SearchProbeTime(InterfaceMode::GenericNmea), milliseconds{0}) << "never probed";
}

// Walks model codes −1 to 27. Three codes get A = 10 ns and B = 500 ns, a listed set gets A = 10
// ns and B = 100 ns, and every other code gives nullopt.
TEST(TimingErrorTermsTest, ByModelFamily) {
    for (std::int32_t model = -1; model <= 27; ++model) {
        const std::optional<TimingErrorTerms> terms = TimingErrorTermsForModel(model);
        // The three codes with the larger B term.
        if (model == 1 || model == 2 || model == 7) {
            ASSERT_TRUE(terms) << model;
            EXPECT_EQ(terms->aNs, 10.0);
            EXPECT_EQ(terms->bNs, 500.0);
        } else if ((model >= 3 && model <= 6) || (model >= 8 && model <= 12) || model == 18 ||
                   model == 19 || (model >= 21 && model <= 25)) {
            ASSERT_TRUE(terms) << model;
            EXPECT_EQ(terms->aNs, 10.0);
            EXPECT_EQ(terms->bNs, 100.0);
        } else {
            // nullopt means the caller keeps whatever terms it already had.
            EXPECT_FALSE(terms) << model << " leaves the terms as they are";
        }
    }
}

// ============================================================ test doubles

class CFakeNotifier final : public INotifier {
  public:
    // Records each notice with its kind, in call order; nothing is displayed.
    void Notify(NoticeKind kind, std::string_view text) override {
        notices.push_back({kind, std::string(text)});
    }
    struct Notice {
        NoticeKind kind;
        std::string text;
    };
    // Filters by kind and keeps the order, so a test can compare every notice of one kind with
    // ElementsAre.
    [[nodiscard]] std::vector<std::string> Texts(NoticeKind kind) const {
        std::vector<std::string> out;
        for (const Notice& n : notices) {
            if (n.kind == kind) {
                out.push_back(n.text);
            }
        }
        return out;
    }
    // Public so tests can check that no notice of any kind was raised.
    std::vector<Notice> notices;
};

// Status bar texts and the receiver ID window.
class CFakeSteps final : public IHubClockSteps, public IHubWindows {
  public:
    // The rig sets no clock: these tests look at the commands sent.
    void SyncPcClock() override {}
    void UpdateClockDisplay() override {}
    // Always reports in lock.
    [[nodiscard]] bool OutOfLock() const override { return false; }

  public:
    // Stores each status text with the loop time it was shown at, so deep-search tests can measure
    // virtual time between two texts. Before now is set, the time is 0.
    void ShowStatusBarMessage(std::string_view text) override {
        status.emplace_back(text);
        statusAt.push_back(now ? now() : MonoTime{0});
    }
    // Appended texts are kept whole, which is what the probe-report filter in the binary set-up
    // test reads.
    void AppendRxIdText(std::string_view text) override { rxId.emplace_back(text); }
    // Replaces the window with at most the first four characters of the text; empty text only
    // clears it.
    void SetRxIdText(std::string_view text) override {
        rxId.clear();
        if (!text.empty()) {
            rxId.emplace_back(text.substr(0, 4));
        }
    }
    // Every status text in order; tests often check the last one or search for one.
    std::vector<std::string> status;
    // Matches status index for index, so the same iterator offset finds a text's time.
    std::vector<MonoTime> statusAt;  // loop time of each status text
    // Set by CRig to read the virtual loop's time.
    std::function<MonoTime()> now;
    // The receiver ID window's lines; Set clears them and Append adds one.
    std::vector<std::string> rxId;
};

// What was sent, in a short form, with the port's rate changes in between:
// "rate 9600", "$PMOTG,ZDA,0001", "@@Cj", "@@Wb<41><92>", "UBX 0A 04",
// "CMC 2D", "T0".
std::string ShortCommand(std::string_view sent) {
    // NMEA sentence: when the third-last character is '*', the '*' and the two checksum characters
    // after it are removed; otherwise the sentence is kept whole.
    if (sent.starts_with("$")) {
        return std::string(sent.size() >= 3 && sent[sent.size() - 3] == '*'
                               ? sent.substr(0, sent.size() - 3)
                               : sent);
    }
    // The echo writes each non-printing byte as a four-character "<XX>" group. Removing four
    // characters drops the last group, and texts shorter than 8 characters are kept whole.
    if (sent.starts_with("@@")) {
        // "@@Cj<29>": the checksum byte shown last is left out.
        return std::string(sent.size() >= 8 ? sent.substr(0, sent.size() - 4) : sent);
    }
    // After the two leading four-character groups, the hex digits of the next two groups sit at
    // offsets 9–10 and 13–14. So "<B5><62><0A><04>…" becomes "UBX 0A 04".
    if (sent.starts_with("<B5><62>") && sent.size() >= 16) {
        return "UBX " + std::string(sent.substr(9, 2)) + " " + std::string(sent.substr(13, 2));
    }
    // After the leading "<01>" group, the next group's hex digits at offsets 5–6 name the message,
    // so "<01><2D>…" becomes "CMC 2D".
    if (sent.starts_with("<01>") && sent.size() >= 8) {
        return "CMC " + std::string(sent.substr(5, 2));
    }
    // Anything else passes through unchanged, such as "T0" or a short echo.
    return std::string(sent);
}

// Keeps only echoes that start with "<- " (sent data), in short form. CTestPortSide appends its
// "rate", "open" and "configure" lines to the same vector, so the log mixes commands with port
// changes in real order.
class CCommandLog final : public IRawEchoSink {
  public:
    void EchoRaw(std::string_view text) override {
        if (text.starts_with("<- ")) {
            events.push_back(ShortCommand(text.substr(3)));
        }
    }
    std::vector<std::string> events;
};

// Accepts every rate at once (no port with real timing behind it).
class CFakePortControl final : public IGpsPortControl {
  public:
    // Every call succeeds, and with no receiver behind this port nothing ever answers.
    bool OpenGpsPort() override { return true; }
    bool SetGpsPortRate(std::int32_t) override { return true; }
    void StopPpsCapture() override {}
    void RearmPpsCapture() override {}
    void CloseGpsPort() override {}
    [[nodiscard]] std::string Describe() const override { return "fake"; }
};

// Keeps the stored interface settings in plain fields. writes records each accepted store as text,
// so tests can check exactly what was persisted and in what order.
class CFakeInterfaceStore final : public IGpsInterfaceStore {
  public:
    [[nodiscard]] bool NoGpsInit() const override { return noGpsInit; }
    [[nodiscard]] bool DeepSearch() const override { return deepSearch; }
    [[nodiscard]] bool AutoRestart() const override { return autoRestart; }
    [[nodiscard]] InterfaceMode StoredInterfaceMode() const override { return mode; }
    [[nodiscard]] std::int32_t StoredPortRate() const override { return rate; }
    // Unused5 is ignored: no mode change and no write.
    void StoreInterfaceMode(InterfaceMode newMode) override {
        if (newMode == InterfaceMode::Unused5) {
            return;
        }
        mode = newMode;
        writes.push_back("HORA Mode " + std::string(InterfaceModeText(newMode)));
    }
    // Only a rate from this list is stored and recorded. Any other value, such as 0, leaves rate
    // unchanged and adds no write.
    void StorePortRate(std::int32_t bitsPerSecond) override {
        for (const std::int32_t r :
             {300, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200}) {
            if (r == bitsPerSecond) {
                rate = r;
                writes.push_back("Port Rate " + std::to_string(r));
            }
        }
    }
    // Copies the preset identity out every time, but reports success only when its firmware
    // version is above zero.
    bool GetStoredIdentity(ReceiverIdentity& out) const override {
        out = identity;
        return identity.firmwareVersion > 0.0F;
    }

    bool noGpsInit = false;
    bool autoRestart = false;
    bool deepSearch = true;  // as stored by default
    InterfaceMode mode = InterfaceMode::MotorolaBinary;
    std::int32_t rate = 9600;
    ReceiverIdentity identity;
    std::vector<std::string> writes;
};

// Reload copies the stored flags into the live ones and counts calls; tests use the count to see
// how many preparations ran. SwitchOff clears only the live flags.
class CFakeRxSettings final : public IRxModeSettings {
  public:
    void Reload() override {
        ++reloads;
        sixChannel = storedSixChannel;
        localTime = storedLocalTime;
    }
    void SwitchOffSixChannelAndLocalTime() override {
        sixChannel = false;
        localTime = false;
    }
    [[nodiscard]] bool SixChannelMode() const override { return sixChannel; }
    [[nodiscard]] bool LocalTimeMode() const override { return localTime; }

    bool storedSixChannel = false;
    bool storedLocalTime = false;
    bool sixChannel = false;
    bool localTime = false;
    int reloads = 0;
};

// Records each call and hands it on to the real application when one is set.
class CFakeApply final : public IReceiverSettingsApply {
  public:
    // Each Apply method adds its short name to calls before forwarding. The recorded order is
    // therefore the order the initialisation asked for, even when forward is null.
    void ApplyModeSettings() override {
        calls.emplace_back("mode");
        if (forward != nullptr) {
            forward->ApplyModeSettings();
        }
    }
    void ApplyTimingSettings() override {
        calls.emplace_back("timing");
        if (forward != nullptr) {
            forward->ApplyTimingSettings();
        }
    }
    void ApplyReferencePosition() override {
        calls.emplace_back("reference");
        if (forward != nullptr) {
            forward->ApplyReferencePosition();
        }
    }
    void ApplyMotorolaNmeaSettings() override {
        calls.emplace_back("motorola nmea");
        if (forward != nullptr) {
            forward->ApplyMotorolaNmeaSettings();
        }
    }
    void ApplyReceiverTime() override {
        calls.emplace_back("receiver time");
        if (forward != nullptr) {
            forward->ApplyReceiverTime();
        }
    }
    // Short names in call order: "mode", "timing", "reference", "motorola nmea", "receiver time".
    std::vector<std::string> calls;
    // When null, calls are only recorded and no settings command reaches a receiver.
    IReceiverSettingsApply* forward = nullptr;
};

// The user's settings for the real application: position hold ("0-D Nav
// (Timing)") at the simulated receiver's site.
class CTimingSettings final : public IReceiverSettingsSource {
  public:
    CTimingSettings() { rx.gpsMode = 2; }
    // The settings are kept in this object, and SetGpsMode changes the value that RxSettings
    // returns.
    [[nodiscard]] const GpsRxSettings& RxSettings() const override { return rx; }
    void SetGpsMode(std::int32_t mode) override { rx.gpsMode = mode; }
    [[nodiscard]] TimingValues Timing() const override { return timing; }
    // Builds a default scenario on each call and returns its site, so the reference matches a
    // receiver attached with the default scenario. The one height value fills both height fields.
    [[nodiscard]] std::optional<ReferencePosition> Reference() const override {
        const sim::SimScenario site;
        return ReferencePosition{site.latitudeDeg, site.longitudeDeg, site.heightHaeM,
                                 site.heightHaeM};
    }
    // Always the library's default access code.
    [[nodiscard]] std::string CmcAccessCode() const override {
        return std::string(kCmcDefaultAccessCode);
    }
    GpsRxSettings rx;
    TimingValues timing;
};

class CFakeWindow final : public IInitWindow {
  public:
    // Logs each cursor change, so a run that shows and then hides the wait cursor leaves {true,
    // false}.
    void ShowWaitCursor(bool on) override { cursor.push_back(on); }
    // Counts clears; the dialog test expects one per confirmed dialog.
    void ClearDataFields() override { ++dataCleared; }
    void RecreateManualCommandWindow() override { ++manualWindows; }
    std::vector<bool> cursor;
    int dataCleared = 0;
    int manualWindows = 0;
};

// The GPS interface dialog: returns the choice set here and, on OK,
// stores it as the dialog object does.
class CFakeDialog final : public IGpsInterfaceDialog {
  public:
    // Holds a reference to the store, which must outlive the dialog; CRig declares store before
    // dialog.
    explicit CFakeDialog(CFakeInterfaceStore& interfaceStore) : store(interfaceStore) {}
    // Records the stored rate at opening. With a choice set, it writes that mode and rate into the
    // store before returning it. An empty choice leaves the store alone and returns nullopt, which
    // counts as a cancel.
    std::optional<GpsInterfaceChoice> ShowGpsInterfaceDialog() override {
        ++shown;
        rateWhenShown = store.rate;
        if (choice) {
            store.mode = choice->mode;
            store.rate = choice->bitsPerSecond;
        }
        return choice;
    }
    std::optional<GpsInterfaceChoice> choice;
    int shown = 0;
    std::int32_t rateWhenShown = 0;

  private:
    CFakeInterfaceStore& store;
};

// Declared early because CRigHost's members, defined after CRig, reach into the rig.
class CRig;

// The GPS port as the view keeps it: the view's rate and port text, rate
// changes logged, the port itself a simulated one or the fake.
class CTestPortSide final : public IGpsPortSide {
  public:
    // Holds references to the rig's event log and store; both are declared before portSide in
    // CRig.
    CTestPortSide(std::vector<std::string>& eventLog, CFakeInterfaceStore& interfaceStore)
        : log(eventLog), store(interfaceStore) {}
    // PortRate and SetPortRate touch only the remembered rate; SetGpsPortRate also changes the
    // port.
    [[nodiscard]] std::int32_t PortRate() const override { return rate; }
    void SetPortRate(std::int32_t bitsPerSecond) override { rate = bitsPerSecond; }
    // Logs "rate N" before any check, so a refused change still shows in the log. It fails with no
    // control or once rateChangesLeft reaches 0. A positive count is used up by one per attempt,
    // and −1 never runs out.
    [[nodiscard]] bool SetGpsPortRate(std::int32_t bitsPerSecond) override {
        log.push_back("rate " + std::to_string(bitsPerSecond));
        if (control == nullptr || rateChangesLeft == 0) {
            return false;
        }
        if (rateChangesLeft > 0) {
            --rateChangesLeft;
        }
        return control->SetGpsPortRate(bitsPerSecond);
    }
    // Reloads the remembered rate from the store, where the dialog leaves its choice.
    void LoadGpsPortSettings() override { rate = store.rate; }
    [[nodiscard]] std::string PortText() const override { return text; }
    void SetPortText(std::string_view portText) override { text = portText; }
    // Logs the port text, then opens and sets the remembered rate; it fails when there is no
    // control or either step fails.
    bool OpenGpsPort() override {
        log.push_back("open " + text);
        return control != nullptr && control->OpenGpsPort() && control->SetGpsPortRate(rate);
    }
    // Logs "configure N" and applies the remembered rate to the control, ignoring the result.
    void ConfigureGpsPort() override {
        log.push_back("configure " + std::to_string(rate));
        if (control != nullptr) {
            (void)control->SetGpsPortRate(rate);
        }
    }

    // Starts as the rig's always-succeeding port; Attach switches it to the simulated port.
    IGpsPortControl* control = nullptr;
    // Rate changes that still succeed; -1 every one.
    int rateChangesLeft = -1;
    // Default 9600; Configure overwrites it for every test.
    std::int32_t rate = 9600;
    std::string text = "/dev/ttyUSB0";

  private:
    std::vector<std::string>& log;
    CFakeInterfaceStore& store;
};

// The decoders' hosts: the rig's state, hub and position object.
template <class Host>
class CRigHost : public Host {
  public:
    // Forwards the decoders' host calls to the rig's shared objects, so both hosts use one state,
    // satellite table, position object and calendar.
    explicit CRigHost(CRig& owner) : rig(owner) {}
    ReceiverState& State() override;
    CSatelliteTable& Satellites() override;
    CGpsNavBase& Nav() override;
    CGpsTime& GpsTimeCalendar() override;
    void SendCommand(std::string_view bytes) override;
    void SyncPcClock() override {}
    void UpdateClockDisplay() override {}
    // Negative values are ignored (see the definition below); the rest are written into the rig's
    // state.
    void SetAntennaState(std::int32_t value) override;
    void SetNavigationState(std::int32_t value) override;
    void LogConfigLine(std::string_view) override {}
    [[nodiscard]] bool ReceiverOnLocalTime() const override { return false; }
    // Reports 0 as the earliest plausible time.
    [[nodiscard]] std::int64_t EarliestPlausibleTime() const override { return 0; }

  protected:
    CRig& rig;
};

// Host for COncoreDecoder. It also serves as the decoder's receiver ID window, always reported
// open, so probe reports reach the rig's rxId lines.
class COncoreRigHost final : public CRigHost<IOncoreHost>, public IRxIdWindow {
  public:
    using CRigHost::CRigHost;
    [[nodiscard]] std::int32_t PositionFreshness(OncorePositionMessage message) const override;
    void SetPositionFreshness(OncorePositionMessage message, std::int32_t seconds) override;
    void StartTimer(OncoreTimer timer, std::chrono::milliseconds period) override;
    void StopTimer(OncoreTimer timer) override;
    [[nodiscard]] bool RxIdWindowOpen() const override { return true; }
    void SetRxIdText(std::string_view text) override;
    void AppendRxIdText(std::string_view text) override;
    void SetNmeaModeSupported(bool supported) override;
    // The initialisation tests look at commands and identification, not at
    // positions, timing or the 1PPS input.
    [[nodiscard]] std::int32_t PositionMode() const override { return 0; }
    [[nodiscard]] double GeoidSeparation(double, double) const override { return 0.0; }
    [[nodiscard]] bool TextLinesWanted() const override { return false; }
    // Reply texts are wanted, which lets the probe report lines reach the ID window.
    [[nodiscard]] bool ReplyTextWanted() const override { return true; }
    void RecordPositionReceiptTime() override {}
    void SetTimingAccuracy(std::uint16_t) override {}
    [[nodiscard]] bool ShowNextTraimStatus() const override { return false; }
    void ClearShowNextTraimStatus() override {}
    void ArmPpsEvents() override {}
    void SetGalileoCapable(bool) override {}
};

// One host serves both the NMEA decoder and the UBX decoder.
class CUbxRigHost final : public CRigHost<IUbxHost> {
  public:
    using CRigHost::CRigHost;
    void ReportFix(double latDeg, double lonDeg, double haeM, double mslM) override;
    [[nodiscard]] std::int64_t MonotonicMs() const override;
    [[nodiscard]] bool RawWindowOpen() const override { return false; }
    [[nodiscard]] bool MessageTextWanted() const override { return true; }
};

// The position object's requests go through the hub.
class CHubSender final : public IReceiverCommands {
  public:
    // Holds a reference to the rig's hub-pointer slot rather than the hub, because nav is built
    // before hub in CRig's member order. The slot is filled in CRig's constructor body, once every
    // member exists.
    explicit CHubSender(CReceiverHub*& hubSlot) : hub(hubSlot) {}
    // Valid only after CRig's constructor has set the slot; earlier calls would go through a null
    // pointer.
    void SendCommand(std::string_view bytes) override { hub->SendCommand(bytes); }

  private:
    CReceiverHub*& hub;
};

// Everything an initialisation works with, on virtual time: the hub with the
// real decoders, the position object, and a simulated receiver on the
// in-process port (or the fake port when none is attached).
class CRig {
  public:
    // Finishes the links that member initialisers cannot make: the hub pointer for navSender, the
    // decoders, the operations object declared after the hub, and the clock for status times.
    CRig() {
        hubSlot = &hub;
        // The fourth decoder slot is left null.
        hub.SetDecoders({&oncore, &nmea, &ubx, nullptr, &loran});
        // commandLog was passed to the hub as the raw echo sink, and every command check in these
        // tests reads from it.
        hub.SetRawEchoOn(true);
        hub.SetReceiverOperations(&operations);
        // Until Attach runs, the port side uses the port that accepts every rate and that no
        // receiver answers.
        portSide.control = &fakePort;
        // Status times come from the virtual loop, so deep-search durations are measured in
        // virtual time.
        steps.now = [this] { return loop.Now(); };
    }
    // Closes the simulated port if a receiver was attached.
    ~CRig() {
        if (simPort) {
            simPort->CloseGpsPort();
        }
    }
    CRig(const CRig&) = delete;
    CRig& operator=(const CRig&) = delete;

    // A simulated receiver at its own rate and format; the port starts at
    // the configured rate.
    sim::ISimReceiver* Attach(std::string_view name, std::int32_t receiverRate,
                              sim::SimFormat format = sim::SimFormat::Binary,
                              const sim::SimScenario& scenario = {}) {
        // Returns nullptr for a receiver name the simulator does not know, and leaves the rig's
        // port unchanged.
        receiver = sim::MakeSimReceiver(name, receiverRate, format, scenario);
        if (!receiver) {
            return nullptr;
        }
        // Opens the simulated port at the view's current rate, which may differ from the
        // receiver's own rate until the run changes it. Received data and 1PPS stamps go straight
        // to the hub.
        simPort = std::make_unique<sim::CSimPortControl>(
            loop, handOver, clock, *receiver, [this] { hub.OnGpsData(); },
            [this](PcStamp stamp) { hub.OnPps(stamp); }, portSide.rate);
        (void)simPort->OpenGpsPort();
        // Both the port side and the hub now use the simulated port.
        portSide.control = simPort.get();
        hub.SetGpsPortControl(simPort.get());
        return receiver.get();
    }

    // The configured interface mode and rate (dialog and view alike).
    void Configure(InterfaceMode mode, std::int32_t rate) {
        // Puts one mode and rate in the hub, the store and the port side together, so a run sees
        // one consistent configuration. The simulated port, if attached, also moves to the rate.
        hub.SetInterfaceMode(mode);
        store.mode = mode;
        store.rate = rate;
        portSide.rate = rate;
        if (simPort) {
            (void)simPort->SetGpsPortRate(rate);
        }
    }

    // Zero-timeout wait: true only when the semaphore was signalled, and success uses up that
    // signal.
    static bool Take(SharedSemaphore& sem) { return sem.Wait(0) == kWaitObject0; }

    // Both notifications were taken by the receive side (as during a run).
    void TakeBothPermissions() {
        (void)Take(*handOver.gpsPostSem);
        (void)Take(*handOver.ppsPostSem);
    }
    // The hub hears the receiver again: nothing in progress and both
    // notifications permitted.
    [[nodiscard]] bool HubListens() {
        // Fails while initInProgress is set. The && stops at the first failure, and each success
        // uses up a permission, so this can be checked only once after a run.
        return !handOver.initInProgress.load() && Take(*handOver.gpsPostSem) &&
               Take(*handOver.ppsPostSem);
    }

    // The command log without the port's "rate N" lines; "open" and "configure" lines are kept.
    [[nodiscard]] std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const std::string& e : commandLog.events) {
            if (!e.starts_with("rate ")) {
                out.push_back(e);
            }
        }
        return out;
    }

    // The loop starts at 1000 s of monotonic time rather than zero.
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    // Wall-clock time starts at kStartUtc and advances with the loop.
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CMemoryProfile profile;
    GpsHandOver handOver;
    ReceiverState state;
    CSatelliteTable satellites;
    CGpsTime calendar{kStartUtc};
    CFakeNotifier notifier;
    CFakeSteps steps;
    CCommandLog commandLog;
    CFakePortControl fakePort;
    // Filled in the constructor body, once hub exists.
    CReceiverHub* hubSlot = nullptr;
    CHubSender navSender{hubSlot};
    // The position object sends its requests through navSender and so through the hub.
    CGpsNav nav{state, &navSender, profile};
    COncoreRigHost oncoreHost{*this};
    // The same host object also serves as the decoder's ID window.
    COncoreDecoder oncore{oncoreHost, OncoreHostParts{.rxIdWindow = &oncoreHost}};
    CUbxRigHost ubxHost{*this};
    CNmeaDecoder nmea{ubxHost};
    CUbxDecoder ubx{ubxHost};
    CLoranReplyAcceptor loran;
    // Built with the fake port and commandLog as the raw echo sink; Attach later gives it the
    // simulated port.
    CReceiverHub hub{loop,     clock,      handOver, state,
                     calendar, &fakePort,  notifier, HubViewParts{steps, &steps},
                     {},       &commandLog};
    CFakeInterfaceStore store;
    CFakeRxSettings rxSettings;
    CGpsNavForInit position{nav};
    CFakeApply apply;
    CFakeWindow window;
    // Shares commandLog.events, so port rate changes land between the echoed commands in the order
    // they happened.
    CTestPortSide portSide{commandLog.events, store};

    CFakeDialog dialog{store};

    // Declared after every object it links to, so all of them exist when it is built.
    CReceiverInit init{ReceiverInitLinks{hub, handOver, state, satellites, portSide, store, dialog,
                                         rxSettings, position, apply, steps, notifier, profile,
                                         &window}};
    // Declared after init and apply, which it calls; the constructor body gives it to the hub.
    CReceiverOperations operations{init, apply};

    // Owns the simulated receiver; simPort is declared after it and therefore destroyed first.
    std::unique_ptr<sim::ISimReceiver> receiver;
    std::unique_ptr<sim::CSimPortControl> simPort;
};

template <class Host>
ReceiverState& CRigHost<Host>::State() {
    return rig.state;
}
template <class Host>
CSatelliteTable& CRigHost<Host>::Satellites() {
    return rig.satellites;
}
template <class Host>
CGpsNavBase& CRigHost<Host>::Nav() {
    return rig.nav;
}
template <class Host>
CGpsTime& CRigHost<Host>::GpsTimeCalendar() {
    return rig.calendar;
}
template <class Host>
void CRigHost<Host>::SendCommand(std::string_view bytes) {
    rig.hub.SendCommand(bytes);
}
template <class Host>
void CRigHost<Host>::SetAntennaState(std::int32_t value) {
    // Negative values are ignored and the previous antenna state stays.
    if (value >= 0) {
        rig.state.antennaState = value;
    }
}
template <class Host>
void CRigHost<Host>::SetNavigationState(std::int32_t value) {
    // Negative values are ignored and the previous navigation state stays.
    if (value >= 0) {
        rig.state.navigationState = value;
    }
}

// Reads the freshness counters the hub keeps for each position message.
std::int32_t COncoreRigHost::PositionFreshness(OncorePositionMessage message) const {
    const horalux::PositionFreshness& f = rig.hub.Freshness();
    switch (message) {
        case OncorePositionMessage::Ha:
            return f.haSeconds;
        case OncorePositionMessage::Ea:
            return f.eaSeconds;
        // Ba, and any value outside the three cases, falls through to baSeconds.
        case OncorePositionMessage::Ba:
            break;
    }
    return f.baSeconds;
}

void COncoreRigHost::SetPositionFreshness(OncorePositionMessage message,
                                          std::int32_t freshSeconds) {
    // Picks the field the same way the getter does and assigns through the chosen reference.
    horalux::PositionFreshness& f = rig.hub.Freshness();
    (message == OncorePositionMessage::Ha   ? f.haSeconds
     : message == OncorePositionMessage::Ea ? f.eaSeconds
                                            : f.baSeconds) = freshSeconds;
}

void COncoreRigHost::StartTimer(OncoreTimer timer, std::chrono::milliseconds period) {
    // Any timer other than AutoRestart maps to SilenceDefaults.
    rig.hub.StartTimer(
        timer == OncoreTimer::AutoRestart ? HubTimer::AutoRestart : HubTimer::SilenceDefaults,
        period);
}

void COncoreRigHost::StopTimer(OncoreTimer timer) {
    rig.hub.StopTimer(timer == OncoreTimer::AutoRestart ? HubTimer::AutoRestart
                                                        : HubTimer::SilenceDefaults);
}

void COncoreRigHost::SetRxIdText(std::string_view text) {
    rig.steps.SetRxIdText(text);
}

void COncoreRigHost::AppendRxIdText(std::string_view text) {
    rig.steps.AppendRxIdText(text);
}

void COncoreRigHost::SetNmeaModeSupported(bool supported) {
    // This forwarding is how NmeaModeSupported becomes false in the firmware fallback test.
    rig.init.SetNmeaModeSupported(supported);
}

// The fix goes to the position object with 0 as the last argument; the result is discarded.
void CUbxRigHost::ReportFix(double latDeg, double lonDeg, double haeM, double mslM) {
    (void)rig.nav.ReportFix(latDeg, lonDeg, haeM, mslM, 0);
}

std::int64_t CUbxRigHost::MonotonicMs() const {
    // Milliseconds of the virtual loop's monotonic time, not of a real clock.
    return std::chrono::duration_cast<milliseconds>(rig.loop.Now()).count();
}

// A fresh rig for every test; tests that loop over cases build their own CRig for each case.
class ReceiverInitTest : public ::testing::Test {
  protected:
    CRig rig;
};

// ============================================= runs without a receiver

std::vector<std::string> NmeaSearchAt(std::int32_t rate) {
    // One NMEA-family probe as it appears in the log: a rate change, six sentence commands ending
    // in 0000, then the ZDA command ending in 0001.
    return {"rate " + std::to_string(rate),
            "$PMOTG,RMC,0000",
            "$PMOTG,GGA,0000",
            "$PMOTG,GSA,0000",
            "$PMOTG,GSV,0000",
            "$PMOTG,GLL,0000",
            "$PMOTG,VTG,0000",
            "$PMOTG,ZDA,0001"};
}

// Search mode, 19200 configured, 38400 in use before the dialog, deep search off and no receiver.
// Every probe is expected in exact order.
TEST_F(ReceiverInitTest, SearchWithNoReceiverTriesEveryProtocolInOrderThenGivesUp) {
    rig.store.deepSearch = false;  // the normal search alone; the deep search is tested below
    // The mode is Search, so the run probes every family instead of setting one up.
    rig.Configure(InterfaceMode::Search, 19200);
    // The rate before the dialog becomes a second rate tried by the first two families.
    rig.init.SetPreDialogRate(38400);
    // Takes both permissions as a running receive side would; HubListens at the end shows the run
    // gave them back.
    rig.TakeBothPermissions();

    EXPECT_FALSE(rig.init.InitialiseReceiver());

    // The port first goes to the configured rate.
    std::vector<std::string> expected = {"rate 19200"};
    // NMEA probes at the configured rate, the rate before the dialog, then 4800.
    for (const std::int32_t rate : {19200, 38400, 4800}) {
        const std::vector<std::string> nmea = NmeaSearchAt(rate);
        expected.insert(expected.end(), nmea.begin(), nmea.end());
    }
    // The binary probe tries 19200, 38400, 9600 and 4800. After the "T0" probe at 1200, the port
    // returns to 19200 before the remaining families are tried.
    const std::vector<std::string> rest = {
        // Motorola binary, then LORAN; the entry rate again.
        "rate 19200", "@@Cj", "rate 38400", "@@Cj", "rate 9600", "@@Cj", "rate 4800", "@@Cj",
        "rate 1200", "T0", "rate 19200",
        // u-blox, Garmin, CMC.
        "rate 9600", "UBX 0A 04", "rate 4800", "$PGRMC,A,0,100,,,,,,A,,1,2,8,30", "rate 9600",
        "$PGRMC,A,0,100,,,,,,A,,1,2,8,30", "rate 9600", "CMC 2D",
        // The Motorola set-up tries binary at the rate the search ended on,
        // then the port goes back to the configured rate.
        "$PMOTG,FOR,0", "rate 9600", "@@Cj", "@@Cj", "rate 9600", "rate 19200"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    // The whole log must match, including every port rate change, so an extra or reordered probe
    // fails.
    EXPECT_THAT(rig.commandLog.events, ElementsAreArray(expected));

    EXPECT_THAT(rig.steps.status, Contains("Initialization: Searching for GPS Receiver..."));
    EXPECT_THAT(rig.steps.status, Contains("ERROR: Motorola GPS Receiver Not Found"));
    // Nothing was found, so nothing names a receiver: the search stays the
    // mode, stored and in use, and the next attempt searches every protocol.
    EXPECT_THAT(rig.store.writes, IsEmpty());
    EXPECT_EQ(rig.state.interfaceMode, InterfaceMode::Search);
    // The profile's view mode is still written, showing that the end steps ran even though nothing
    // was found.
    EXPECT_EQ(rig.profile.ReadInt("HoraView", "Mode", -1), 2);
    EXPECT_EQ(rig.state.rxDescription, "") << "no receiver was identified";
    // The port is left at the configured rate, not at 9600 where the last probe was made.
    EXPECT_EQ(rig.portSide.PortRate(), 19200) << "the port waits at the configured rate";
    EXPECT_THAT(rig.notifier.Texts(NoticeKind::Warning), ElementsAre(kNotFoundBox));
    // The not-found flag stays set until a preparation for reinitialisation clears it.
    EXPECT_TRUE(rig.init.RxNotFound());
    // Checks that the run released the hub: nothing in progress and both permissions returned.
    EXPECT_TRUE(rig.HubListens());
}

// With minimal initialisation and no receiver, only the configured family at the configured rate
// is tried.
TEST_F(ReceiverInitTest, MinimalInitialisationDoesNotSearchForASilentReceiver) {
    rig.store.noGpsInit = true;
    rig.Configure(InterfaceMode::MotorolaBinary, 9600);
    rig.state.rxDescription = "Motorola M12+, Bin, 12 ch, V2.0";  // a receiver seen before
    EXPECT_FALSE(rig.init.InitialiseReceiver());
    // A description left from an earlier receiver is cleared when nothing answers.
    EXPECT_EQ(rig.state.rxDescription, "") << "no receiver answered: none is described";
    // The same closing sequence as after a failed search, but with no other family or rate tried.
    EXPECT_THAT(rig.commandLog.events, ElementsAre("rate 9600", "@@Cj", "$PMOTG,FOR,0", "rate 9600",
                                                   "@@Cj", "@@Cj", "rate 9600"));
    EXPECT_THAT(rig.notifier.Texts(NoticeKind::Warning), ElementsAre(kNotFoundBox));
}

// One way out of RunInitialisation before the set-up finishes, and the last status text it leaves.
struct EarlyExitCase {
    const char* name;
    InterfaceMode mode;
    int rateChangesLeft;  // -1 every one succeeds
    bool noGpsInit;
    std::string lastStatus;  // "" nothing shown
};

// Each case leaves the run early in a different way. Each one must still release the hub, hide the
// cursor and skip the end steps.
TEST_F(ReceiverInitTest, EveryWayOutOfARunLeavesTheHubListening) {
    // rateChangesLeft 0 makes the first rate change fail. 1 lets the port's first change succeed
    // and the next fail. −1 lets all of them succeed, so the failure comes from a silent receiver.
    const std::vector<EarlyExitCase> cases = {
        {"no port", InterfaceMode::MotorolaBinary, 0, false, ""},
        {"generic NMEA rate", InterfaceMode::GenericNmea, 1, false,
         "Generic NMEA Mode - ERROR: COM port setup failure"},
        {"Garmin rate", InterfaceMode::GarminNmea, 1, false,
         "Garmin Mode - ERROR: COM port setup failure"},
        {"Garmin silent", InterfaceMode::GarminNmea, -1, false,
         "Garmin Mode - ERROR: GPS Receiver Not Found"},
        {"CMC rate", InterfaceMode::CmcAllstar, 1, false, "CMC ERROR: COM port setup failure"},
        {"u-blox rate", InterfaceMode::UbloxUbx, 1, false, "UBX ERROR: COM port setup failure"},
        {"u-blox silent", InterfaceMode::UbloxNmea, -1, false, "UBX ERROR: COM port setup failure"},
        {"receive-only rate", InterfaceMode::MotorolaBinaryRxOnly, 1, false,
         "Motorola Rx ERROR: COM port setup failure"},
        {"Motorola binary rate", InterfaceMode::MotorolaBinary, 1, true,
         "Motorola Binary ERROR: COM port setup failure"},
    };
    for (const EarlyExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so no permission, status or profile entry carries over.
        CRig r;
        r.store.noGpsInit = c.noGpsInit;
        r.Configure(c.mode, 9600);
        r.portSide.rateChangesLeft = c.rateChangesLeft;
        // Without this, HubListens would pass on permissions the run never took.
        r.TakeBothPermissions();
        // RunInitialisation is the wrapper that shows and hides the wait cursor around the run.
        EXPECT_FALSE(r.init.RunInitialisation());
        EXPECT_TRUE(r.HubListens()) << "initInProgress or a notification permission left over";
        // The cursor is shown once and hidden once, even on an early exit.
        EXPECT_THAT(r.window.cursor, ElementsAre(true, false));
        if (c.lastStatus.empty()) {
            EXPECT_THAT(r.steps.status, IsEmpty());
        } else {
            ASSERT_FALSE(r.steps.status.empty());
            EXPECT_EQ(r.steps.status.back(), c.lastStatus);
        }
        // No profile entry: an early exit never reaches the step that writes it.
        EXPECT_EQ(r.profile.Find("HoraView", "Mode"), std::nullopt)
            << "an early way out skips the end steps";
    }
}

// A silent receiver gets three version polls, and nothing follows the last one.
TEST_F(ReceiverInitTest, SilentUbloxIsAskedForItsVersionThreeTimes) {
    rig.Configure(InterfaceMode::UbloxUbx, 9600);
    EXPECT_FALSE(rig.init.RunInitialisation());
    // Port rate lines are left out, so only sent commands are counted.
    const std::vector<std::string> commands = rig.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "UBX 0A 04"), 3);
    EXPECT_EQ(commands.back(), "UBX 0A 04") << "nothing is sent after the failed poll";
}

// With no answer, the whole command list is still sent and the identity is filled from fixed
// values.
TEST_F(ReceiverInitTest, SilentCmcReceiverStillGetsTheWholeSequence) {
    rig.Configure(InterfaceMode::CmcAllstar, 9600);
    EXPECT_FALSE(rig.init.InitialiseReceiver());
    EXPECT_THAT(rig.Commands(),
                ElementsAre("CMC 2D", "CMC 06", "CMC 15", "CMC 2B", "CMC 30", "CMC 31", "CMC 32",
                            "CMC 33", "CMC 71", "CMC 94", "CMC A1", "CMC F1"));
    // Only mode and timing are applied for this family, in that order.
    EXPECT_THAT(rig.apply.calls, ElementsAre("mode", "timing"));
    EXPECT_TRUE(rig.state.identity.hasTraim);
    // The model code and 12 channels come from the run itself, since the receiver never answers.
    EXPECT_EQ(ModelCode(rig.state.identity.rxModel), 16);
    EXPECT_EQ(rig.state.identity.rxChannels, 12);
    EXPECT_THAT(rig.steps.status, Contains("CMC Superstar"));
    // The profile mode written by the end steps shows that they ran despite the silent receiver.
    EXPECT_EQ(rig.profile.ReadInt("HoraView", "Mode", -1), 7) << "the end steps ran";
    // The not-found warning still appears after the set-up sequence.
    EXPECT_THAT(rig.notifier.Texts(NoticeKind::Warning), ElementsAre(kNotFoundBox));
    EXPECT_TRUE(rig.HubListens());
}

TEST_F(ReceiverInitTest, ReceiveOnlyModesSendNothing) {
    // A stored identity with firmware above zero, so GetStoredIdentity succeeds and the run copies
    // it instead of asking the receiver.
    rig.store.identity = ReceiverIdentity{ModelFromCode(9), 2.3F, "2.3", 8, 8, false, true};
    rig.state.plusFirmware = true;
    rig.Configure(InterfaceMode::MotorolaBinaryRxOnly, 4800);
    // Succeeds without a receiver, because a receive-only mode sends nothing and takes its
    // identity from the store.
    EXPECT_TRUE(rig.init.RunInitialisation());
    // Not even an identification request is sent.
    EXPECT_THAT(rig.Commands(), IsEmpty());
    // The identity is copied field for field.
    EXPECT_EQ(rig.state.identity, rig.store.identity);
    // The stored identity, receive-only mode and TRAIM flag make up this description; the "+"
    // suffix comes from the model name itself.
    EXPECT_EQ(rig.state.rxDescription, "Motorola UT+, Rx Only, Bin, 8 ch, V2.3, TRAIM");
    EXPECT_EQ(rig.steps.status.back(), rig.state.rxDescription);
    EXPECT_EQ(rig.profile.ReadInt("HoraView", "Mode", -1), 3);

    // A second run on the same rig, in the other receive-only mode.
    rig.Configure(InterfaceMode::CmcSuperstarRxOnly, 4800);
    EXPECT_TRUE(rig.init.RunInitialisation());
    EXPECT_THAT(rig.Commands(), IsEmpty());
    // This mode shows a fixed status text instead of a built description.
    EXPECT_EQ(rig.steps.status.back(), "CMC Superstar Rx Only");
    EXPECT_EQ(rig.state.rxDescription, "Motorola UT+, Rx Only, Bin, 8 ch, V2.3, TRAIM")
        << "modes other than 2 and 3 leave the description";
}

// A run started from inside another run must be refused, and a restart that fell due meanwhile
// must run afterwards, exactly once.
TEST_F(ReceiverInitTest, AnInitialisationNeverStartsInsideAnother) {
    rig.store.autoRestart = true;
    rig.store.noGpsInit = true;  // a short run: the silent receiver is not searched for
    rig.Configure(InterfaceMode::MotorolaBinary, 9600);
    // A 1 s restart timer, so it comes due while the start-up run waits on the silent receiver.
    rig.hub.StartTimer(HubTimer::AutoRestart, seconds{1});  // fires during the run
    std::optional<bool> nested;
    // At 500 ms of virtual time, inside the start-up run, tries to start another run; it must be
    // refused while the outer run still reports Running.
    rig.loop.AddTimer(milliseconds{500}, [this, &nested] {
        nested = rig.init.RunInitialisation();
        EXPECT_TRUE(rig.init.Running());
    });

    // The start-up run goes through the hub, under its busy guard.
    rig.hub.OnStart();  // the start-up initialisation, under the hub's busy guard
    // The timer fires only if the run advanced the loop past 500 ms while waiting for answers.
    ASSERT_TRUE(nested.has_value());
    EXPECT_FALSE(*nested) << "a run was started inside a run";
    // Only the outer run touched the cursor; the refused run did not.
    EXPECT_THAT(rig.window.cursor, ElementsAre(true, false));
    EXPECT_FALSE(rig.init.Running());

    // The automatic restart that came due meanwhile runs now, once.
    rig.loop.AdvanceBy(milliseconds{0});
    // A second show/hide pair: the restart ran after the outer run ended, and only once.
    EXPECT_THAT(rig.window.cursor, ElementsAre(true, false, true, false));
    EXPECT_EQ(rig.rxSettings.reloads, 2) << "start-up and the restart's preparation";
    // Stops the restart timer before the test ends.
    rig.hub.StopTimer(HubTimer::AutoRestart);
}

TEST_F(ReceiverInitTest, OperationsForwardToTheInitialisationAndTheApplication) {
    rig.store.autoRestart = true;
    // AutoRestartEnabled reads the store's flag every time, so changing the flag changes the
    // answer.
    EXPECT_TRUE(rig.operations.AutoRestartEnabled());
    rig.store.autoRestart = false;
    EXPECT_FALSE(rig.operations.AutoRestartEnabled());
    rig.operations.ApplyModeSettings();
    rig.operations.ApplyTimingSettings();
    rig.operations.ApplyReferencePosition();
    rig.operations.ApplyMotorolaNmeaSettings();
    // Each Apply call on the operations object reaches the apply object once, in the same order.
    EXPECT_THAT(rig.apply.calls, ElementsAre("mode", "timing", "reference", "motorola nmea"));

    rig.Configure(InterfaceMode::CmcAllstar, 9600);
    // With no port control the first rate change fails, so the run ends at once without finding a
    // receiver.
    rig.portSide.control = nullptr;
    rig.operations.InitialiseReceiver();
    EXPECT_TRUE(rig.init.RxNotFound());
    // Preparation clears the not-found flag. The reload count after the run and the preparation
    // together is two.
    rig.operations.PrepareForReinitialisation();
    EXPECT_FALSE(rig.init.RxNotFound());
    EXPECT_EQ(rig.rxSettings.reloads, 2);
}

// ================================================ simulated receivers

// The set-up sequence of a Motorola receiver in its binary format, from
// the identification to the last output command.
struct MotorolaSetUpCase {
    // Label for the trace.
    const char* name;
    // Simulated receiver name given to Attach.
    const char* receiver;
    bool noGpsInit;
    // Every command the receiver recorded, in order, except requests ending in "<FF>".
    std::vector<std::string> commands;
    std::vector<std::string> idTexts;  // the probe reports, in order
    // Numeric model code the run must identify, compared through ModelCode.
    std::int32_t rxModel;
    std::int32_t channels;
    // Expected description, also expected among the status texts.
    std::string description;
};

// Each receiver is attached at the configured 9600 and set up in binary mode. The exact command
// sequence, the probe reports, the identity and the description are checked.
TEST_F(ReceiverInitTest, MotorolaBinaryReceiversGetTheirSetUpSequence) {
    // Commands every binary set-up sends between its model-dependent head and end, each with a
    // zero parameter.
    const std::vector<std::string> tail = {"@@Hb<00>", "@@Bb<00>", "@@Bk<00>",
                                           "@@Ek<00>", "@@Bl<00>", "@@Bh<00>",
                                           "@@Bg<00>", "@@Eg<00>", "@@Bi<00>"};
    // Builds head + tail + end. head is taken by value, so each case builds its own vector.
    const auto sequence = [&tail](std::vector<std::string> head, std::vector<std::string> end) {
        head.insert(head.end(), tail.begin(), tail.end());
        head.insert(head.end(), end.begin(), end.end());
        return head;
    };
    // End of the sequence for twelve-channel receivers; the eight-channel cases end with a shorter
    // three-command list.
    const std::vector<std::string> twelveEnd = {"@@Gj", "@@Bo<01>", "@@AQ<01>", "@@Bb<01>",
                                                "@@Gk******"};
    const std::vector<MotorolaSetUpCase> cases = {
        {"M12+",
         "M12+",
         false,
         sequence({"@@Cj", "@@Cj", "@@Cg<01>", "@@Ba<00>", "@@Ea<00>", "@@Ha<00>"}, twelveEnd),
         {"@@Ha OK - must be a 12-channel Rcvr", "@@Bh Timeout - must be a non-DGPS Rcvr"},
         4,
         12,
         "Motorola M12+, Bin, 12 ch, V2.0"},
        {"8-channel UT+: the 12-channel probe times out",
         "UT+",
         false,
         sequence({"@@Cj", "@@Cj", "@@Cg<01>", "@@Ba<00>", "@@Ea<00>", "@@Ha<00>", "@@Ea<00>"},
                  {"@@Bj", "@@Bo<01>", "@@Bb<01>"}),
         {"@@Ha Timeout - not a 12-channel Rcvr", "@@Ea OK - must be an 8-channel Rcvr",
          "@@Bh Timeout - must be a non-DGPS Rcvr"},
         9,
         8,
         "Motorola UT+, Bin, 8 ch, V3.1"},
        {"i-Lotus M12M",
         "i-Lotus",
         false,
         sequence({"@@Cj", "@@Cj", "@@Cg<01>", "@@Ba<00>", "@@Ea<00>", "@@Ha<00>"}, twelveEnd),
         {"@@Ha OK - must be a 12-channel Rcvr", "@@Bh Timeout - must be a non-DGPS Rcvr"},
         5,
         12,
         "i-Lotus M12M, Bin, 12 ch, V1.4"},
        {"SSR: 12 channels without a probe",
         "SSR-M8T",
         false,
         sequence({"@@Cj", "@@Cj", "@@Cg<01>", "@@Ba<00>", "@@Ea<00>", "@@Ha<00>"}, twelveEnd),
         {"@@Bh Timeout - must be a non-DGPS Rcvr"},
         25,
         12,
         "Motorola SSR-M8T++, Bin, 12 ch, V4.21"},
        {"minimal initialisation: no @@Cg, no channel probes",
         "M12+",
         true,
         sequence({"@@Cj", "@@Cj"}, twelveEnd),
         {"@@Bh Timeout - must be a non-DGPS Rcvr"},
         4,
         12,
         "Motorola M12+, Bin, 12 ch, V2.0"},
        {"minimal initialisation: channels from the model table",
         "UT+",
         true,
         sequence({"@@Cj", "@@Cj"}, {"@@Bj", "@@Bo<01>", "@@Bb<01>"}),
         {"@@Bh Timeout - must be a non-DGPS Rcvr"},
         9,
         8,
         "Motorola UT+, Bin, 8 ch, V3.1"},
    };
    // A fresh rig per case, so records and permissions do not carry over.
    for (const MotorolaSetUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRig r;
        r.store.noGpsInit = c.noGpsInit;
        r.Configure(InterfaceMode::MotorolaBinary, 9600);
        // Receiver at 9600, the same as the configured rate, so the first identification request
        // is answered.
        sim::ISimReceiver* receiver = r.Attach(c.receiver, 9600);
        ASSERT_NE(receiver, nullptr);
        r.TakeBothPermissions();

        EXPECT_TRUE(r.init.InitialiseReceiver());
        r.loop.AdvanceBy(milliseconds{200});  // the last commands reach the receiver
        // The decoder asks for the position-hold state itself ("@@At" or
        // "@@Gd" with 0xFF) when the first position message comes.
        std::vector<std::string> sent;
        for (const std::string& command : receiver->CommandRecord()) {
            if (!command.ends_with("<FF>")) {
                sent.push_back(command);
            }
        }
        // The two "@@Cj" at the start of each sequence show that identification is requested
        // twice.
        EXPECT_THAT(sent, ElementsAreArray(c.commands));
        std::vector<std::string> probeTexts;
        for (const std::string& text : r.steps.rxId) {
            // Only texts containing " - " are probe reports; other ID-window lines are ignored.
            if (text.find(" - ") != std::string::npos) {
                probeTexts.push_back(text);
            }
        }
        EXPECT_THAT(probeTexts, ElementsAreArray(c.idTexts));
        EXPECT_EQ(ModelCode(r.state.identity.rxModel), c.rxModel);
        EXPECT_EQ(r.state.identity.rxChannels, c.channels);
        // For these receivers the described and actual channel counts are equal.
        EXPECT_EQ(r.state.identity.rxDescribedChannels, c.channels);
        EXPECT_EQ(r.state.rxDescription, c.description);
        EXPECT_THAT(r.steps.status, Contains(c.description));
        // This family applies the reference position before mode and timing.
        EXPECT_THAT(r.apply.calls, ElementsAre("reference", "mode", "timing"));
        // Every model here gets the 10 ns / 100 ns error terms.
        EXPECT_EQ(r.nav.ErrorTermA(), 10.0);
        EXPECT_EQ(r.nav.ErrorTermB(), 100.0);
        EXPECT_EQ(r.state.interfaceMode, InterfaceMode::MotorolaBinary);
        EXPECT_EQ(r.profile.ReadInt("HoraView", "Mode", -1), 2);
        // No notice of any kind: neither warnings nor information.
        EXPECT_THAT(r.notifier.notices, IsEmpty());
        EXPECT_TRUE(r.HubListens());
    }
}

struct SsrRateCase {
    const char* name;
    std::int32_t configured;
    std::string rateCommand;  // as the receiver recorded it (0x41 is "A"); "" none sent
    std::int32_t endRate;     // port and receiver
    // Rate recorded as the new one after the run; 0 when no change is pending.
    std::int32_t pendingNew;
    // Rate recorded as the one to return to; 0 when no change is pending.
    std::int32_t pendingOld;
    std::string shown;  // "" none of the rate texts
    // Expected store writes, in order.
    std::vector<std::string> writes;
};

// The receiver always sits at 9600 while the port starts at the configured rate. The run finds the
// receiver and then tries to move it to the configured rate.
TEST_F(ReceiverInitTest, SsrFoundAtAnotherRateIsMovedToTheConfiguredOne) {
    // When the change is accepted, the pending pair stays set after the run and nothing is stored.
    // A refused or impossible change leaves nothing pending and stores 9600, the rate the receiver
    // actually uses.
    const std::vector<SsrRateCase> cases = {
        {"accepted", 19200, "@@WbA<92>", 19200, 19200, 9600, "", {}},
        {"refused",
         14400,
         "@@WbAD",
         9600,
         0,
         0,
         "Receiver did not accept the rate change - staying at the current rate",
         {"Port Rate 9600"}},
        // No code for 115200: the receiver is not told any rate, and the
        // port stays with it.
        {"no code",
         115200,
         "",
         9600,
         0,
         0,
         "No rate change command for 115200 bit/s - staying at 9600 bit/s",
         {"Port Rate 9600"}},
    };
    for (const SsrRateCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRig r;
        r.Configure(InterfaceMode::MotorolaBinary, c.configured);
        // The port opens at the configured rate, so at first it cannot hear the receiver unless
        // that rate is 9600.
        sim::ISimReceiver* receiver = r.Attach("SSR-M8T", 9600);
        ASSERT_NE(receiver, nullptr);

        EXPECT_TRUE(r.init.RunInitialisation());
        r.loop.AdvanceBy(milliseconds{200});
        std::vector<std::string> rateCommands;
        // Keeps only rate-change commands, so the check does not depend on the rest of the set-up.
        for (const std::string& command : receiver->CommandRecord()) {
            if (command.starts_with("@@Wb")) {
                rateCommands.push_back(command);
            }
        }
        EXPECT_EQ(rateCommands, c.rateCommand.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.rateCommand});
        // The port and the receiver must end at the same rate, or later traffic would be lost.
        EXPECT_EQ(r.portSide.rate, c.endRate);
        EXPECT_EQ(receiver->Rate(), c.endRate);
        EXPECT_EQ(r.init.PendingNewRate(), c.pendingNew);
        EXPECT_EQ(r.init.PendingOldRate(), c.pendingOld);
        if (!c.shown.empty()) {
            EXPECT_THAT(r.steps.status, Contains(c.shown));
        }
        EXPECT_EQ(r.store.writes, c.writes);
        // The description does not depend on whether the rate changed.
        EXPECT_EQ(r.state.rxDescription, "Motorola SSR-M8T++, Bin, 12 ch, V4.21");
        EXPECT_TRUE(r.HubListens());
    }
}

TEST_F(ReceiverInitTest, FailedRunAfterARateChangeReturnsTheReceiverToItsPreviousRate) {
    rig.Configure(InterfaceMode::MotorolaBinary, 9600);
    sim::ISimReceiver* receiver = rig.Attach("SSR-M8T", 19200);  // it took the new rate
    ASSERT_NE(receiver, nullptr);
    // Marks a change from 9600 to 19200 as pending. With the port at 9600 and the receiver at
    // 19200, the first attempt hears nothing.
    rig.init.SetPendingRates(19200, 9600);

    // Still true overall: after the receiver is moved back, the run finds it at 9600.
    EXPECT_TRUE(rig.init.InitialiseReceiver());
    // The receiver was told to return, not just left at 19200.
    EXPECT_EQ(receiver->Rate(), 9600);
    EXPECT_EQ(rig.portSide.rate, 9600);
    // Returning clears both pending rates.
    EXPECT_EQ(rig.init.PendingNewRate(), 0);
    EXPECT_EQ(rig.init.PendingOldRate(), 0);
    // The first column's 9600 command, sent at 19200 so the receiver can hear it.
    EXPECT_THAT(receiver->CommandRecord(), Contains("@@Wb<00><00>"));
    // The rate it was returned to is stored.
    EXPECT_THAT(rig.store.writes, ElementsAre("Port Rate 9600"));
    EXPECT_THAT(rig.steps.status,
                Contains("GPS receiver not found - returning it to the previous rate..."));
    EXPECT_THAT(rig.steps.status, Contains("GPS receiver returned to its previous rate"));
    EXPECT_THAT(rig.notifier.notices, IsEmpty());
    EXPECT_EQ(rig.state.rxDescription, "Motorola SSR-M8T++, Bin, 12 ch, V4.21");

    // The port went to the new rate for the command, then back.
    const std::vector<std::string>& events = rig.commandLog.events;
    const auto wb = std::find(events.begin(), events.end(), "@@Wb<00><00>");
    ASSERT_NE(wb, events.end());
    // Some "rate 19200" line comes before the command, showing the port moved to the receiver's
    // rate to send it.
    EXPECT_EQ(std::find(events.begin(), wb, "rate 19200") != wb, true);
    // A "rate 9600" line comes after the command, bringing the port back to where the receiver now
    // is.
    EXPECT_NE(std::find(wb, events.end(), "rate 9600"), events.end());
}

// NMEA mode requested, but the receiver reports firmware too old for it; the run must stay in
// binary and say why.
TEST_F(ReceiverInitTest, MotorolaNmeaRequestFallsBackToBinaryBelowFirmware421) {
    rig.Configure(InterfaceMode::MotorolaNmea, 9600);
    // A simulated receiver that reports firmware V4.20.
    sim::ISimReceiver* receiver = rig.Attach("SSR-M8T-4.20", 9600);
    ASSERT_NE(receiver, nullptr);

    EXPECT_TRUE(rig.init.InitialiseReceiver());
    rig.loop.AdvanceBy(milliseconds{200});
    // The decoder reported the firmware check through SetNmeaModeSupported.
    EXPECT_FALSE(rig.init.NmeaModeSupported());
    EXPECT_EQ(rig.state.interfaceMode, InterfaceMode::MotorolaBinary);
    // The reason comes as an information notice, not as a warning.
    EXPECT_THAT(rig.notifier.Texts(NoticeKind::Information),
                ElementsAre("This receiver has no NMEA mode - staying in Motorola Binary.\n\n"
                            "Motorola NMEA needs Synergy SSR firmware V4.21 or later; this "
                            "receiver reports V4.20."));
    EXPECT_THAT(rig.notifier.Texts(NoticeKind::Warning), IsEmpty());
    EXPECT_THAT(rig.steps.rxId,
                Contains("Receiver does not support NMEA mode - staying in Motorola Bin"));
    EXPECT_THAT(rig.steps.status, Contains("Receiver has no NMEA mode - Motorola Bin"));
    // Only the mode is stored, now binary; the rate did not change, so it is not written.
    EXPECT_THAT(rig.store.writes, ElementsAre("HORA Mode Motorola Binary"));
    EXPECT_EQ(rig.profile.ReadInt("HoraView", "Mode", -1), 2);
    // The command that the NMEA switch test below expects is never sent.
    EXPECT_THAT(receiver->CommandRecord(), Not(Contains("@@Ci<01>")));
    // The binary set-up ends as it does for twelve-channel receivers.
    EXPECT_EQ(receiver->CommandRecord().back(), "@@Bb<01>");
    // The receiver is still in its binary format after the run.
    EXPECT_EQ(receiver->Format(), sim::SimFormat::Binary);
    EXPECT_EQ(rig.state.rxDescription, "Motorola SSR-M8T++, Bin, 12 ch, V4.20");
    EXPECT_TRUE(rig.HubListens());
}

// One starting format for the NMEA switch test.
struct NmeaModeCase {
    const char* name;
    sim::SimFormat startFormat;
    std::int32_t foundMode;  // written to "HoraView" "Mode"
    // The first command the receiver must record.
    std::string firstCommand;
};

// NMEA mode requested for a receiver with firmware new enough. Whatever format it starts in, it
// ends in NMEA with its sentence outputs set.
TEST_F(ReceiverInitTest, MotorolaNmeaRequestSwitchesAnSsrToItsNmeaMode) {
    // The profile mode follows the format the receiver was found in, not the mode requested.
    const std::vector<NmeaModeCase> cases = {
        {"found in binary", sim::SimFormat::Binary, 2, "$PMOTG,ZDA,0001"},
        {"found in NMEA: left for binary first", sim::SimFormat::Nmea, 1, "$PMOTG,ZDA,0001"},
    };
    for (const NmeaModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRig r;
        r.Configure(InterfaceMode::MotorolaNmea, 9600);
        sim::ISimReceiver* receiver = r.Attach("SSR-M8T", 9600, c.startFormat);
        ASSERT_NE(receiver, nullptr);

        EXPECT_TRUE(r.init.InitialiseReceiver());
        r.loop.AdvanceBy(milliseconds{200});
        // The switch happened whether the receiver started in binary or NMEA.
        EXPECT_EQ(receiver->Format(), sim::SimFormat::Nmea);
        EXPECT_EQ(r.state.interfaceMode, InterfaceMode::MotorolaNmea);
        EXPECT_EQ(r.state.rxDescription, "Synergy SSR-M8T, NMEA Mode, 12 ch, V4.21");
        EXPECT_EQ(r.steps.status.back(), r.state.rxDescription);
        EXPECT_EQ(r.profile.ReadInt("HoraView", "Mode", -1), c.foundMode);
        const std::vector<std::string>& record = receiver->CommandRecord();
        // At least the six final sentence commands must be present before the tail is compared.
        ASSERT_GE(record.size(), 6U);
        EXPECT_EQ(record.front(), c.firstCommand);
        EXPECT_THAT(record, Contains("@@Ci<01>"));
        // The set-up ends with two sentences set to 0000 and four set to 0001, in this order.
        EXPECT_THAT(std::vector<std::string>(record.end() - 6, record.end()),
                    ElementsAre("$PMOTG,GLL,0000", "$PMOTG,VTG,0000", "$PMOTG,GGA,0001",
                                "$PMOTG,GSA,0001", "$PMOTG,GSV,0001", "$PMOTG,RMC,0001"));
        EXPECT_TRUE(r.HubListens());
    }
}

// A receiver at 4800 in NMEA format, set up in its own NMEA mode.
TEST_F(ReceiverInitTest, GarminReceiverGetsItsSentencesSwitchedOn) {
    rig.Configure(InterfaceMode::GarminNmea, 4800);
    sim::ISimReceiver* receiver = rig.Attach("Garmin", 4800, sim::SimFormat::Nmea);
    ASSERT_NE(receiver, nullptr);
    // A marker description; this mode must leave it unchanged.
    rig.state.rxDescription = "before";

    EXPECT_TRUE(rig.init.InitialiseReceiver());
    // Checked before the loop is advanced.
    EXPECT_EQ(rig.state.navigationState, 0);
    rig.loop.AdvanceBy(milliseconds{200});
    // "$PGRMO,,2" comes first, then the sentence switches; "$PGRMO,GPGGA,1" is sent twice.
    EXPECT_THAT(
        receiver->CommandRecord(),
        ElementsAre("$PGRMO,,2", "$PGRMO,GPGGA,1", "$PGRMO,GPGGA,1", "$PGRMO,GPGSA,1",
                    "$PGRMO,GPGSV,1", "$PGRMO,GPRMC,1", "$PGRMO,PGRMT,1", "$PGRMO,PGRME,1"));
    EXPECT_THAT(rig.steps.status, Contains("Initialization: Set up Garmin GPS Receiver..."));
    EXPECT_EQ(rig.steps.status.back(), "Ready - Garmin NMEA Mode");
    // Model code 13 and channels −1 are set by the run, not reported by the receiver.
    EXPECT_EQ(ModelCode(rig.state.identity.rxModel), 13);
    EXPECT_EQ(rig.state.identity.rxChannels, -1);
    // Both error terms are 500 ns for this family.
    EXPECT_EQ(rig.nav.ErrorTermA(), 500.0);
    EXPECT_EQ(rig.nav.ErrorTermB(), 500.0);
    // Only the reference position is applied; mode and timing are not.
    EXPECT_THAT(rig.apply.calls, ElementsAre("reference"));
    EXPECT_EQ(rig.state.rxDescription, "before");
    // The view mode is written by the end steps.
    EXPECT_EQ(rig.profile.ReadInt("HoraView", "Mode", -1), 4);
    EXPECT_TRUE(rig.HubListens());
}

// A generic NMEA receiver is only listened to: nothing is sent, and the identity and error terms
// are set by the run.
TEST_F(ReceiverInitTest, GenericNmeaReceiverIsSentNothing) {
    rig.Configure(InterfaceMode::GenericNmea, 4800);
    sim::ISimReceiver* receiver = rig.Attach("NMEA", 4800, sim::SimFormat::Nmea);
    ASSERT_NE(receiver, nullptr);
    EXPECT_TRUE(rig.init.InitialiseReceiver());
    rig.loop.AdvanceBy(milliseconds{200});
    // Not even an identification request goes out.
    EXPECT_THAT(receiver->CommandRecord(), IsEmpty());
    EXPECT_EQ(rig.steps.status.back(), "Generic NMEA GPS Receiver");
    // The generic model code is 15.
    EXPECT_EQ(ModelCode(rig.state.identity.rxModel), 15);
    EXPECT_EQ(rig.nav.ErrorTermB(), 500.0);
}

struct UbloxCase {
    InterfaceMode mode;
    sim::SimFormat format;
    std::string statusText;
    std::string firstOutputOn;
};

// The same UBX command sequence is expected whether the receiver starts in UBX or NMEA format.
TEST_F(ReceiverInitTest, UbloxReceiverGetsItsSetUpSequence) {
    const std::vector<UbloxCase> cases = {
        {InterfaceMode::UbloxUbx, sim::SimFormat::Binary, "u-blox with DGPS, WAAS, EGNOS, MSAS",
         "UBX 06 01 len=3"},
        {InterfaceMode::UbloxNmea, sim::SimFormat::Nmea, "u-blox NMEA Mode", "UBX 06 01 len=3"},
    };
    for (const UbloxCase& c : cases) {
        SCOPED_TRACE(c.statusText);
        CRig r;
        r.Configure(c.mode, 9600);
        sim::ISimReceiver* receiver = r.Attach("u-blox", 9600, c.format);
        ASSERT_NE(receiver, nullptr);
        EXPECT_TRUE(r.init.InitialiseReceiver());
        r.loop.AdvanceBy(milliseconds{200});
        const std::vector<std::string>& record = receiver->CommandRecord();
        ASSERT_GE(record.size(), 4U);
        // The receiver records UBX frames as class, id and payload length.
        EXPECT_EQ(record[0], "UBX 06 00 len=20") << "port set-up first";
        EXPECT_EQ(record[1], "UBX 0A 04 len=0") << "then the version poll, answered at once";
        // This command appears somewhere in the sequence; its position is not checked.
        EXPECT_THAT(record, Contains("UBX 06 13 len=4"));
        EXPECT_EQ(record.back(), "UBX 06 09 len=12") << "the configuration is saved last";
        EXPECT_THAT(r.steps.status, Contains(c.statusText));
        // Unlike the binary family, mode comes before reference and timing is last.
        EXPECT_THAT(r.apply.calls, ElementsAre("mode", "reference", "timing"));
        // The model code and 16 channels the run must identify for this receiver.
        EXPECT_EQ(ModelCode(r.state.identity.rxModel), 20);
        EXPECT_EQ(r.state.identity.rxChannels, 16);
        EXPECT_EQ(r.nav.ErrorTermB(), 100.0);
        EXPECT_TRUE(r.HubListens());
    }
}

// A receiver the search must find, its rate and format, and the mode and writes expected
// afterwards.
struct SearchCase {
    const char* receiver;
    std::int32_t rate;
    sim::SimFormat format;
    InterfaceMode endMode;
    std::int32_t foundMode;
    std::vector<std::string> writes;
};

// Configured at 19200 with no receiver there. The search finds each receiver at its own rate,
// stores both its mode and that rate, and leaves the receiver at that rate.
TEST_F(ReceiverInitTest, SearchSetsUpWhateverAnswersAndKeepsItsRate) {
    const std::vector<SearchCase> cases = {
        {"M12+",
         4800,
         sim::SimFormat::Binary,
         InterfaceMode::MotorolaBinary,
         2,
         {"HORA Mode Motorola Binary", "Port Rate 4800"}},
        {"SSR-M8T",
         4800,
         sim::SimFormat::Nmea,
         InterfaceMode::MotorolaNmea,
         1,
         {"HORA Mode Motorola NMEA", "Port Rate 4800"}},
        {"u-blox",
         9600,
         sim::SimFormat::Binary,
         InterfaceMode::UbloxUbx,
         9,
         {"HORA Mode u-blox UBX", "Port Rate 9600"}},
        {"Garmin",
         9600,
         sim::SimFormat::Nmea,
         InterfaceMode::GarminNmea,
         4,
         {"HORA Mode Garmin NMEA", "Port Rate 9600"}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.receiver);
        CRig r;
        r.Configure(InterfaceMode::Search, 19200);
        // Each receiver sits at a rate different from the configured one.
        sim::ISimReceiver* receiver = r.Attach(c.receiver, c.rate, c.format);
        ASSERT_NE(receiver, nullptr);
        EXPECT_TRUE(r.init.InitialiseReceiver());
        EXPECT_EQ(r.state.interfaceMode, c.endMode);
        // The mode is stored first, then the rate.
        EXPECT_EQ(r.store.writes, c.writes);
        EXPECT_EQ(r.profile.ReadInt("HoraView", "Mode", -1), c.foundMode);
        EXPECT_EQ(r.portSide.rate, c.rate);
        EXPECT_EQ(receiver->Rate(), c.rate);
        // No notice appears, even though the configured rate was wrong.
        EXPECT_THAT(r.notifier.notices, IsEmpty());
    }
}

// ================================================== the interface dialog

TEST_F(ReceiverInitTest, CancelledInterfaceDialogChangesNothing) {
    // The view's rate, 19200, differs from the stored 9600, so the test can see which rate the
    // dialog opens with.
    rig.Configure(InterfaceMode::MotorolaBinary, 19200);
    rig.store.rate = 9600;
    // choice is left empty, so the dialog returns nullopt, which counts as a cancel.
    rig.init.OnSetGpsInterface();
    EXPECT_EQ(rig.dialog.shown, 1);
    EXPECT_EQ(rig.dialog.rateWhenShown, 19200) << "the dialog opens on the rate in use";
    // Nothing was sent and the port rate was not touched.
    EXPECT_THAT(rig.commandLog.events, IsEmpty());
    // PreDialogRate stays 0, because only a confirmed dialog records it.
    EXPECT_EQ(rig.init.PreDialogRate(), 0);
    EXPECT_EQ(rig.window.dataCleared, 0);
    // The silence timer is not started by a cancelled dialog.
    EXPECT_FALSE(rig.hub.TimerRunning(HubTimer::SilenceDefaults));
}

// A receiver set up at 9600 bit/s, then the dialog closed with OK.
struct DialogCase {
    const char* name;
    const char* receiver;
    sim::SimFormat format;
    InterfaceMode mode;  // before and in the dialog
    // Port text chosen in the dialog; a change reopens the port.
    std::string portText;
    // Rate chosen in the dialog.
    std::int32_t newRate;
    std::vector<std::string> rateCommands;  // as the receiver recorded them
    // Whether the "Set up GPS Receiver" status appeared, meaning a full run rather than a quick
    // check.
    bool fullInitialisation;
    std::int32_t endRate;  // port and receiver
    std::string shown;     // "" nothing particular
    // Whether the SilenceDefaults timer runs after the dialog; in these cases it is false only for
    // the NMEA-mode receiver.
    bool silenceTimer;
};

// A receiver is first set up at 9600, then the dialog is closed with OK. The receiver's rate
// commands, whether a full run followed, and where port and receiver end are all checked.
TEST_F(ReceiverInitTest, InterfaceDialogChangesTheRateByQuickCheckOrInitialisation) {
    // In the last case the rate stays 9600 but the port text changes; the receiver still gets a
    // 9600 rate command and a full run follows.
    const std::vector<DialogCase> cases = {
        {"binary: the receiver takes the new rate, a quick check confirms it",
         "SSR-M8T",
         sim::SimFormat::Binary,
         InterfaceMode::MotorolaBinary,
         "/dev/ttyUSB0",
         19200,
         {"@@WbA<92>"},
         false,
         19200,
         "",
         true},
        {"binary at 115200: no code, the receiver is not told 9600",
         "SSR-M8T",
         sim::SimFormat::Binary,
         InterfaceMode::MotorolaBinary,
         "/dev/ttyUSB0",
         115200,
         {},
         true,
         9600,
         "No rate change command for 115200 bit/s - staying at 9600 bit/s",
         true},
        {"Motorola NMEA: the SSR changes rate in its NMEA mode",
         "SSR-M8T",
         sim::SimFormat::Nmea,
         InterfaceMode::MotorolaNmea,
         "/dev/ttyUSB0",
         19200,
         {"@@WbA<92>"},
         false,
         19200,
         "",
         false},
        {"another port: reopened and initialised",
         "M12+",
         sim::SimFormat::Binary,
         InterfaceMode::MotorolaBinary,
         "/dev/ttyS1",
         9600,
         {"@@Wb<00><00>"},
         true,
         9600,
         "",
         true},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRig r;
        r.Configure(c.mode, 9600);
        sim::ISimReceiver* receiver = r.Attach(c.receiver, 9600, c.format);
        ASSERT_NE(receiver, nullptr);
        // Set up first at 9600, then every record is cleared, so only the dialog's effects are
        // checked.
        ASSERT_TRUE(r.init.InitialiseReceiver());
        r.loop.AdvanceBy(milliseconds{200});
        receiver->ClearCommandRecord();
        r.steps.status.clear();
        r.commandLog.events.clear();

        // Same mode, with the case's port text and rate.
        r.dialog.choice = GpsInterfaceChoice{c.mode, c.portText, c.newRate};
        r.init.OnSetGpsInterface();
        r.loop.AdvanceBy(milliseconds{200});

        // PreDialogRate is the rate in use before OK, which is 9600 in every case.
        EXPECT_EQ(r.init.PreDialogRate(), 9600);
        std::vector<std::string> rateCommands;
        for (const std::string& command : receiver->CommandRecord()) {
            if (command.starts_with("@@Wb")) {
                rateCommands.push_back(command);
            }
        }
        EXPECT_EQ(rateCommands, c.rateCommands);
        const bool initialised =
            std::find(r.steps.status.begin(), r.steps.status.end(),
                      "Initialization: Set up GPS Receiver...") != r.steps.status.end();
        EXPECT_EQ(initialised, c.fullInitialisation);
        EXPECT_EQ(r.portSide.rate, c.endRate);
        EXPECT_EQ(receiver->Rate(), c.endRate);
        // No rate change is left pending after the dialog, whether it succeeded or not.
        EXPECT_EQ(r.init.PendingNewRate(), 0);
        EXPECT_EQ(r.init.PendingOldRate(), 0);
        if (!c.shown.empty()) {
            EXPECT_THAT(r.steps.status, Contains(c.shown));
        }
        EXPECT_EQ(r.portSide.PortText(), c.portText);
        // The data fields are cleared and the manual command window recreated once per OK.
        EXPECT_EQ(r.window.dataCleared, 1);
        EXPECT_EQ(r.window.manualWindows, 1);
        EXPECT_EQ(r.hub.TimerRunning(HubTimer::SilenceDefaults), c.silenceTimer);
        EXPECT_THAT(r.notifier.Texts(NoticeKind::Warning), IsEmpty());
        EXPECT_TRUE(r.HubListens());
    }
}

// ================================================== automatic restart

// The position-hold settings a receiver was last given, from its command
// record: the "@@Gd" position control (a 0xFF parameter only asks for the
// setting), and whether the hold position ("@@Ga"), the T-RAIM alarm limit
// of the timing settings ("@@Gf") and the identification request came.
struct HoldRecord {
    // The last "@@Gd" command that was not a query; empty if none was sent.
    std::string lastPositionControl;
    bool holdPosition = false;
    bool traim = false;
    bool identification = false;
};

// Scans the whole record. The position control keeps the last non-query "@@Gd", and each flag
// turns true at the first matching command and stays true.
HoldRecord ReadHoldRecord(const std::vector<std::string>& record) {
    HoldRecord hold;
    for (const std::string& command : record) {
        if (command.starts_with("@@Gd") && !command.ends_with("<FF>")) {
            hold.lastPositionControl = command;
        }
        hold.holdPosition = hold.holdPosition || command.starts_with("@@Ga");
        hold.traim = hold.traim || command.starts_with("@@Gf");
        hold.identification = hold.identification || command == "@@Cj";
    }
    return hold;
}

// The real settings application sends commands, so after a power cycle the restarted run must send
// position hold, the reference and the timing settings again.
TEST_F(ReceiverInitTest, AfterAPowerCycleTheAutoRestartPutsTheReceiverBackIntoPositionHold) {
    // Settings source for the real application: position hold at the simulated receiver's default
    // site.
    CTimingSettings settings;
    CReceiverApply application(rig.hub, rig.state, rig.calendar, rig.clock, settings);
    CReceiverApplyCalls applyCalls(application);
    // The recording apply object now forwards every call to the real application, so calls become
    // commands the receiver records.
    rig.apply.forward = &applyCalls;
    // Auto restart on, so the hub keeps a countdown that a silent receiver lets run out.
    rig.store.autoRestart = true;
    rig.Configure(InterfaceMode::MotorolaBinary, 9600);
    sim::ISimReceiver* receiver = rig.Attach("M12+", 9600);
    ASSERT_NE(receiver, nullptr);

    // The start-up run goes through the hub, then 10 s of virtual time let the set-up finish and
    // position messages start.
    rig.hub.OnStart();
    rig.loop.AdvanceBy(seconds{10});
    const HoldRecord first = ReadHoldRecord(receiver->CommandRecord());
    // Asserted, because the rest of the test assumes position hold was set at start-up.
    ASSERT_EQ(first.lastPositionControl, "@@Gd<01>") << "not in position hold after the start";
    ASSERT_TRUE(first.holdPosition);
    ASSERT_TRUE(first.traim);
    EXPECT_TRUE(rig.hub.TimerRunning(HubTimer::AutoRestart))
        << "the position messages keep the countdown going";

    // The receiver loses power and forgets everything: no more position
    // messages, so the countdown of the automatic restart runs out.
    receiver->ClearCommandRecord();
    // The simulated receiver forgets its settings and stops sending.
    receiver->PowerCycle();
    // Only the calls made by the restart are recorded from here on.
    rig.apply.calls.clear();
    // 10 s after the power cycle the countdown has not run out yet, so nothing has been sent.
    rig.loop.AdvanceBy(seconds{10});
    EXPECT_THAT(receiver->CommandRecord(), IsEmpty()) << "restarted too early";
    // 60 s more lets the countdown run out and the restart run in full.
    rig.loop.AdvanceBy(seconds{60});

    const HoldRecord again = ReadHoldRecord(receiver->CommandRecord());
    EXPECT_TRUE(again.identification);
    EXPECT_EQ(again.lastPositionControl, "@@Gd<01>") << "position hold was not set again";
    EXPECT_TRUE(again.holdPosition) << "the reference position was not sent again";
    EXPECT_TRUE(again.traim) << "the timing settings were not sent again";
    // Same order as the start-up run: reference, mode, timing.
    EXPECT_THAT(rig.apply.calls, ElementsAre("reference", "mode", "timing"));
    // rfind at position 0 checks that the description starts with this text; more may follow.
    EXPECT_EQ(rig.state.rxDescription.rfind("Motorola M12+, Bin, 12 ch, V2.0", 0), 0U);
    EXPECT_THAT(rig.notifier.notices, IsEmpty());
    EXPECT_FALSE(rig.init.RxNotFound());
}

// ============================================================ deep search

// The events of the command log after the last normal-search probe (the
// CMC version request), up to the Motorola set-up's first command.
std::vector<std::string> DeepSearchEvents(const std::vector<std::string>& events) {
    // Starts after the first "CMC 2D", the last normal-search probe. It ends before
    // "$PMOTG,FOR,0", or at the end of the log if that never comes. Returns empty when no such
    // probe was made.
    const auto cmc = std::find(events.begin(), events.end(), "CMC 2D");
    if (cmc == events.end()) {
        return {};
    }
    const auto end = std::find(cmc, events.end(), "$PMOTG,FOR,0");
    return {cmc + 1, end};
}

// Search at 9600 with no receiver and deep search on, as stored by default. The deep search
// follows the normal one, tries every remaining probe, and must stay within its limit while still
// waiting for each answer.
TEST_F(ReceiverInitTest, DeepSearchWithNoReceiverTriesEveryFamilyAtEveryRateWithinItsLimit) {
    rig.Configure(InterfaceMode::Search, 9600);

    // The deep search is on by default in the store.
    EXPECT_FALSE(rig.init.InitialiseReceiver());

    // Every probe the normal search did not make, one rate change per rate,
    // and back to where the normal search ended.
    std::vector<std::string> expected;
    std::int32_t rate = 9600;
    // Builds the expected log from the same order function: a rate line only when the rate
    // changes, starting from 9600.
    for (const SearchProbe& p : DeepSearchOrder(kNormalSearchAt9600)) {
        if (p.bitsPerSecond != rate) {
            rate = p.bitsPerSecond;
            expected.push_back("rate " + std::to_string(rate));
        }
        expected.push_back(ProbeCommand(p.mode));
    }
    // After the last probe, the port returns to 9600, where the normal search ended.
    expected.emplace_back("rate 9600");
    EXPECT_THAT(DeepSearchEvents(rig.commandLog.events), ElementsAreArray(expected));

    // It said what it tried, with the bound, and kept to the bound.
    const auto& status = rig.steps.status;
    const auto first = std::find_if(status.begin(), status.end(), [](const std::string& s) {
        return s.starts_with("Deep search: no receiver at the usual rates");
    });
    ASSERT_NE(first, status.end());
    // The limit appears in the first deep-search status text as well as in each "trying" text.
    EXPECT_THAT(*first, HasSubstr("(at most 180 s)"));
    EXPECT_THAT(status, Contains("Deep search: trying u-blox UBX at 115200 bit/s (at most 180 s)"));
    EXPECT_THAT(status,
                Contains("Deep search: trying Motorola LORAN at 300 bit/s (at most 180 s)"));
    const auto last = std::find_if(status.begin(), status.end(), [](const std::string& s) {
        return s.starts_with("Deep search: no receiver found at any rate");
    });
    ASSERT_NE(last, status.end());
    // statusAt has the same index as status, so the iterator offsets find the two texts' virtual
    // times.
    const MonoTime took = rig.steps.statusAt[static_cast<std::size_t>(last - status.begin())] -
                          rig.steps.statusAt[static_cast<std::size_t>(first - status.begin())];
    EXPECT_LE(took, MonoTime{kDeepSearchLimit});
    EXPECT_GE(took, seconds{150}) << "the probes did not wait for their answers";
    // An empty status means no deep search is running.
    EXPECT_EQ(rig.init.DeepSearchStatus(), "") << "nothing runs now";

    // Then as after the normal search alone.
    EXPECT_THAT(status, Contains("ERROR: Motorola GPS Receiver Not Found"));
    // Nothing found, so neither the mode nor a rate is stored.
    EXPECT_THAT(rig.store.writes, IsEmpty());
    EXPECT_EQ(rig.state.interfaceMode, InterfaceMode::Search);
    EXPECT_EQ(rig.portSide.PortRate(), 9600);
    EXPECT_THAT(rig.notifier.Texts(NoticeKind::Warning), ElementsAre(kNotFoundBox));
    EXPECT_TRUE(rig.HubListens());
}

TEST_F(ReceiverInitTest, DeepSearchStopsBeforeAProbeThatWouldPassItsLimit) {
    rig.Configure(InterfaceMode::Search, 9600);
    const MonoTime start = rig.loop.Now();
    InterfaceMode mode = InterfaceMode::MotorolaBinary;
    // A 20 s limit instead of the default. The mode comes back as Search when nothing was found.
    EXPECT_FALSE(rig.init.DeepSearch(mode, seconds{20}));
    EXPECT_EQ(mode, InterfaceMode::Search);
    EXPECT_LE(rig.loop.Now() - start, seconds{20} + kRateSettleTime) << "the limit was passed";
    // 38400: six probes, 18 s and the rate change; the next (Motorola
    // binary at 19200, 2 s and a rate change) would pass 20 s.
    EXPECT_THAT(rig.commandLog.events,
                ElementsAre("rate 38400", "@@Cj", "UBX 0A 04", "$PMOTG,ZDA,0001",
                            "$PGRMC,A,0,100,,,,,,A,,1,2,8,30", "CMC 2D", "T0", "rate 9600"));
    EXPECT_THAT(rig.steps.status, Contains("Deep search: trying CMC Allstar/Superstar at 38400 "
                                           "bit/s (at most 20 s)"));
    // The last status gives the reason the search ended and the limit used.
    EXPECT_EQ(rig.steps.status.back(),
              "Deep search: time limit of 20 s reached - no receiver found");
}

struct DeepSearchCase {
    const char* receiver;
    std::int32_t rate;
    sim::SimFormat format;
    // Whether the store enables the deep search for this case.
    bool deepSearch;
    std::optional<InterfaceMode> found;  // nullopt: not found
};

// 9600 bit/s configured, the receiver left at another rate: found by the
// deep search at that rate, set up there, and that rate is stored; without
// the deep search it is not found.
TEST_F(ReceiverInitTest, DeepSearchFindsReceiversAtOtherRates) {
    // Every receiver sits at a rate the normal search at 9600 does not try; the last two cases run
    // without the deep search.
    const std::vector<DeepSearchCase> cases = {
        {"M12+", 19200, sim::SimFormat::Binary, true, InterfaceMode::MotorolaBinary},
        {"u-blox", 38400, sim::SimFormat::Binary, true, InterfaceMode::UbloxUbx},
        {"SSR-M8T", 57600, sim::SimFormat::Nmea, true, InterfaceMode::MotorolaNmea},
        {"Garmin", 115200, sim::SimFormat::Nmea, true, InterfaceMode::GarminNmea},
        {"M12+", 19200, sim::SimFormat::Binary, false, std::nullopt},
        {"u-blox", 38400, sim::SimFormat::Binary, false, std::nullopt},
    };
    for (const DeepSearchCase& c : cases) {
        // Receiver, rate and search kind make a distinct trace label, since the same receiver
        // appears twice.
        const std::string name = std::string(c.receiver) + " at " + std::to_string(c.rate) +
                                 (c.deepSearch ? ", deep search" : ", normal search only");
        SCOPED_TRACE(name);
        CRig r;
        r.store.deepSearch = c.deepSearch;
        r.Configure(InterfaceMode::Search, 9600);
        sim::ISimReceiver* receiver = r.Attach(c.receiver, c.rate, c.format);
        ASSERT_NE(receiver, nullptr);

        const bool found = r.init.InitialiseReceiver();

        const auto& status = r.steps.status;
        const auto deepStart = std::find_if(status.begin(), status.end(), [](const auto& s) {
            return s.starts_with("Deep search: no receiver at the usual rates");
        });
        // Without the deep search, the port never visits the receiver's rate, so nothing is found
        // or stored.
        if (!c.found) {
            EXPECT_FALSE(found);
            EXPECT_EQ(deepStart, status.end()) << "a deep search ran";
            EXPECT_THAT(r.commandLog.events, Not(Contains("rate " + std::to_string(c.rate))));
            EXPECT_EQ(r.state.interfaceMode, InterfaceMode::Search);
            EXPECT_THAT(r.store.writes, IsEmpty());
            continue;
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(r.state.interfaceMode, *c.found);
        // The mode is stored before the rate, as in the normal search.
        EXPECT_EQ(r.store.writes,
                  (std::vector<std::string>{"HORA Mode " + std::string(InterfaceModeText(*c.found)),
                                            "Port Rate " + std::to_string(c.rate)}));
        EXPECT_EQ(r.portSide.rate, c.rate);
        // The receiver is left at the rate it was found at.
        EXPECT_EQ(receiver->Rate(), c.rate) << "the receiver was not moved";
        EXPECT_THAT(r.notifier.notices, IsEmpty());
        ASSERT_NE(deepStart, status.end());
        // Prefix of the found status; the elapsed time follows "after ".
        const std::string foundText = "Deep search: found " +
                                      std::string(InterfaceModeText(*c.found)) + " at " +
                                      std::to_string(c.rate) + " bit/s after ";
        const auto end = std::find_if(status.begin(), status.end(),
                                      [&](const auto& s) { return s.starts_with(foundText); });
        ASSERT_NE(end, status.end());
        // Virtual time from the deep search's first status to its found status.
        const MonoTime took =
            r.steps.statusAt[static_cast<std::size_t>(end - status.begin())] -
            r.steps.statusAt[static_cast<std::size_t>(deepStart - status.begin())];
        EXPECT_LE(took, MonoTime{kDeepSearchLimit});
        EXPECT_TRUE(r.HubListens());
    }
}

// A stop (the view closing, as at SIGTERM) during the deep search ends it
// at once: no probe after it, nothing stored, no message box.
TEST_F(ReceiverInitTest, AStopEndsTheDeepSearchAtOnce) {
    // Search at 9600 with no receiver. A stop during the deep search must end it at once, with no
    // later probe, store write, notice or profile entry.
    rig.Configure(InterfaceMode::Search, 9600);
    std::optional<MonoTime> stoppedAt;
    std::size_t eventsAtStop = 0;
    bool deepSearchRan = false;
    // Every 100 ms of virtual time, checks the deep-search status. When the status first says it
    // is trying 57600, notes the time and the log size, then starts closing the hub.
    const auto poll = rig.loop.AddRepeatingTimer(milliseconds{100}, [&] {
        if (!stoppedAt && rig.init.DeepSearchStatus().starts_with("Deep search: trying") &&
            rig.init.DeepSearchStatus().find("57600") != std::string::npos) {
            deepSearchRan = true;
            stoppedAt = rig.loop.Now();
            eventsAtStop = rig.commandLog.events.size();
            rig.hub.BeginClosing();
        }
    });

    EXPECT_FALSE(rig.init.InitialiseReceiver());
    // The poll timer is cancelled once the run returns.
    rig.loop.CancelTimer(poll);

    // The stop happened only if the search reached 57600 before it ended.
    ASSERT_TRUE(deepSearchRan) << "the deep search never reached 57600 bit/s";
    // Less than 300 ms of virtual time, three poll periods, may pass after the stop.
    EXPECT_LT(rig.loop.Now() - *stoppedAt, milliseconds{300}) << "it ran on after the stop";
    // The log has not grown since the stop, so no command or rate change followed it.
    EXPECT_EQ(rig.commandLog.events.size(), eventsAtStop) << "a probe after the stop";
    EXPECT_EQ(rig.init.DeepSearchStatus(), "");
    EXPECT_THAT(rig.store.writes, IsEmpty());
    EXPECT_THAT(rig.notifier.notices, IsEmpty());
    // The end steps did not run after the stop.
    EXPECT_EQ(rig.profile.Find("HoraView", "Mode"), std::nullopt);
}

}  // namespace
}  // namespace horalux
