/*
 * Tests the simulated Motorola-protocol receivers end to end against the program's own framer and
 * decoders. The fixture builds a receiver through MakeSimReceiver and steps it second by second,
 * keeping the fake host's calendar in step. Whatever TakeOutput returns goes through CGpsFramer,
 * so a case passes only when the real framing and decoding accept the bytes. Helpers write
 * commands exactly as the program does, with checksum and CR LF. Cases cover identification,
 * position and status, self test, auto-survey, T-RAIM, leap seconds, setting echoes, Synergy rate
 * change, NMEA mode, power cycle, 1PPS control, silence, visible satellites and the command
 * record.
 */
#include "sim/sim_oncore.h"

#include <gtest/gtest.h>

#include <span>

#include "link/framers.h"
#include "protocols/nmea/nmea_checksum.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/nmea/nmea_fake_host.h"
#include "protocols/oncore/oncore_decoder.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/oncore/oncore_models.h"
#include "protocols/oncore/oncore_test_host.h"
#include "sim/sim_receiver.h"

namespace horalux::sim {
namespace {

// 2016-12-15 12:00:00 UTC.
constexpr std::int64_t kStart = 1481803200;

// Keeps every message the framer completes, in arrival order.
class CCollectSink final : public IMessageSink {
  public:
    void OnFramedMessage(std::string message) override { messages.push_back(std::move(message)); }
    std::vector<std::string> messages;
};

// The messages the program's framer finds in bytes, read in interface mode.
std::vector<std::string> Frame(std::string_view bytes,
                               InterfaceMode mode = InterfaceMode::MotorolaBinary) {
    // A fresh framer on each call means no partial frame carries over between calls, so callers
    // pass a whole TakeOutput at once.
    CGpsFramer framer;
    CCollectSink sink;
    framer.Feed(mode, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                sink);
    return sink.messages;
}

// A Motorola command as the program writes it: checksum and CR LF added.
std::string Command(std::string_view identity, std::string_view parameters = {}) {
    // The identity is given without "@@" (for example "Ha"), and AppendMotorolaChecksum adds the
    // checksum over the whole text.
    std::string text = "@@";
    text += identity;
    text += parameters;
    return AppendMotorolaChecksum(text) + "\r\n";
}

std::string Sentence(std::string_view sentence) {
    return AppendNmeaChecksum(sentence) + "\r\n";
}

// Builds one raw byte, so zero and bytes above 0x7F can sit in parameters without ending a C
// string.
std::string Byte(unsigned value) {
    return std::string(1, static_cast<char>(value));
}

// A receiver, its second and a decoder of what it sends.
class SimOncoreTest : public ::testing::Test {
  protected:
    // Each call replaces the previous receiver and resets now to kStart. It also delivers that
    // first second, so OnSecond has already run before any command is sent.
    void Make(std::string_view name, std::int32_t rate = 9600,
              std::optional<SimFormat> format = std::nullopt,
              const SimScenario& scenario = SimScenario{}) {
        rx = MakeSimReceiver(name, rate, format, scenario);
        ASSERT_NE(rx, nullptr) << name;
        now = kStart;
        rx->OnSecond(now);
        host.calendar.SetTime(now);
    }
    // What the receiver answers to bytes, framed.
    std::vector<std::string> Ask(std::string_view bytes) {
        // TakeOutput also hands out anything still queued, so the answer list can hold periodic
        // output that was not drained.
        rx->Receive(bytes);
        return Frame(rx->TakeOutput());
    }
    std::vector<std::string> NextSecond(InterfaceMode mode = InterfaceMode::MotorolaBinary) {
        // Advances the receiver and the host calendar together, so the decoder judges message
        // times against the same second.
        rx->OnSecond(++now);
        host.calendar.SetTime(now);
        return Frame(rx->TakeOutput(), mode);
    }
    // The identities of framed messages ("Ha", "Hn").
    static std::vector<std::string> Ids(const std::vector<std::string>& messages) {
        std::vector<std::string> ids;
        for (const std::string& m : messages) {
            // The two characters after "@@". Only binary messages are passed here.
            ids.push_back(m.substr(2, 2));
        }
        return ids;
    }
    void Decode(const std::vector<std::string>& messages) {
        for (const std::string& m : messages) {
            (void)decoder.DecodeOncoreMessage(m);
        }
    }

    std::unique_ptr<ISimReceiver> rx;
    std::int64_t now = kStart;
    test::CFakeOncoreHost host;
    // Declared after host, so host already exists when the decoder is given it.
    COncoreDecoder decoder{host, host.Parts()};
};

struct IdentityCase {
    const char* name;
    // The decoder's model code, compared with ModelCode of the decoded model.
    std::int32_t model;
    const char* firmware;
    bool plusPlus;
    bool nmeaMode;
    // The channel probe that is answered: "Ha" (12 channels) or "Ea" (8).
    const char* channelProbe;
    // Its T-RAIM command.
    const char* traimProbe;
};

// For each profile, "@@Cj" must decode to the expected model, firmware and flags. Only that
// profile's own channel, T-RAIM and leap-second probes may be answered.
TEST_F(SimOncoreTest, EachReceiverIsIdentifiedAndAnswersItsOwnProbesOnly) {
    const IdentityCase table[] = {
        {"M12+", 4, "2.0", false, true, "Ha", "Hn"},
        {"UT+", 9, "3.1", false, true, "Ea", "En"},
        {"SSR-M8T", 25, "4.21", true, true, "Ha", "Hn"},
        {"SSR-M8T-4.20", 25, "4.20", true, false, "Ha", "Hn"},
        {"i-Lotus", 5, "1.4", false, true, "Ha", "Hn"},
    };
    for (const IdentityCase& c : table) {
        SCOPED_TRACE(c.name);
        Make(c.name);
        // Resets the host so an earlier profile's identity cannot satisfy this one.
        host.state = ReceiverState{};
        const auto id = Ask(Command("Cj"));
        ASSERT_EQ(Ids(id), std::vector<std::string>{"Cj"});
        Decode(id);
        const ReceiverIdentity& identity = host.state.identity;
        EXPECT_EQ(ModelCode(identity.rxModel), c.model);
        EXPECT_EQ(identity.firmwareText, c.firmware);
        EXPECT_EQ(host.state.plusPlusFirmware, c.plusPlus);
        EXPECT_FALSE(host.state.plusFirmware);
        EXPECT_EQ(host.nmeaModeSupported, c.nmeaMode);
        EXPECT_FALSE(host.softwareDate.empty());

        const bool twelve = std::string_view(c.channelProbe) == "Ha";
        EXPECT_EQ(ModelChannels(c.model), twelve ? 12 : 8);
        // "Ba" belongs to neither set, so it must never be answered.
        for (const char* probe : {"Ha", "Ea", "Ba"}) {
            const auto answer = Ask(Command(probe, Byte(0)));
            if (std::string_view(probe) == c.channelProbe) {
                EXPECT_EQ(Ids(answer), std::vector<std::string>{probe});
            } else {
                EXPECT_TRUE(answer.empty()) << probe << " answered";
            }
        }
        // Neither has DGPS: "@@Bh" is not answered by "@@Ce".
        EXPECT_TRUE(Ask(Command("Bh", Byte(0))).empty());
        // "@@En" takes 15 parameter bytes: rate 0 (answer once), enable, two limit bytes, 1PPS
        // control 3, and ten zero bytes.
        const std::string traim = twelve ? Command("Hn", Byte(0))
                                         : Command("En", Byte(0) + Byte(1) + Byte(0) + Byte(10) +
                                                             Byte(3) + std::string(10, '\0'));
        EXPECT_EQ(Ids(Ask(traim)), std::vector<std::string>{c.traimProbe});
        EXPECT_EQ(Ids(Ask(Command(twelve ? "Gj" : "Bj"))),
                  std::vector<std::string>{twelve ? "Gj" : "Bj"});
    }
}

TEST_F(SimOncoreTest, PositionMessagesCarryTheSecondTheSiteAndTheSatellites) {
    for (const char* name : {"M12+", "UT+"}) {
        SCOPED_TRACE(name);
        Make(name);
        host.freshness = {};
        const bool twelve = std::string_view(name) == "M12+";
        // Parameter 1 only switches the output on; the first message comes with the next second.
        EXPECT_TRUE(Ask(Command(twelve ? "Ha" : "Ea", Byte(1))).empty())
            << "switched on, not polled";
        const auto second = NextSecond();
        ASSERT_EQ(Ids(second), std::vector<std::string>{twelve ? "Ha" : "Ea"});
        host.nav.fixes.clear();
        Decode(second);
        // The message names its own second; the decoder moves on to the next edge.
        EXPECT_EQ(host.state.gpsTime, now + 1);
        ASSERT_EQ(host.nav.fixes.size(), 1U);
        // The expected coordinates are the site the default SimScenario yields.
        EXPECT_NEAR(host.nav.fixes[0].latDeg, 52.3731, 0.001);
        EXPECT_NEAR(host.nav.fixes[0].lonDeg, 4.8922, 0.001);
        // The height is checked only within 15 m.
        EXPECT_NEAR(host.nav.fixes[0].haeM, 45.0, 15.0);
        EXPECT_GE(host.nav.SatsUsed(), 4);
        EXPECT_EQ(host.nav.FixDimension(), 3);
        EXPECT_EQ(host.state.antennaState, 0);
        EXPECT_EQ(Ids(NextSecond()), std::vector<std::string>{twelve ? "Ha" : "Ea"});
    }
}

TEST_F(SimOncoreTest, StatusFollowsTheScenarioAndThePositionHold) {
    SimScenario scenario;
    // The fault takes effect two seconds after the start, which is the second NextSecond below.
    // The first one still shows the hold.
    scenario.events = {{2, SimEventKind::AntennaFault}};
    Make("M12+", 9600, std::nullopt, scenario);
    // Position hold at a given position: reported exactly.
    const std::int32_t latMas = 52 * 3600000;
    const std::int32_t lonMas = 5 * 3600000;
    motorola::COncorePayload hold;
    // Latitude and longitude in milliarcseconds, height 1000 cm (decoded as 10.0 m), and one more
    // byte.
    hold.I32(latMas).I32(lonMas).I32(1000).U8(0);
    EXPECT_EQ(Ids(Ask(Command("Ga", hold.Data()))), std::vector<std::string>{"Ga"});
    EXPECT_EQ(Ids(Ask(Command("Gd", Byte(1)))), std::vector<std::string>{"Gd"});
    (void)Ask(Command("Ha", Byte(1)));
    host.nav.fixes.clear();
    Decode(NextSecond());
    ASSERT_EQ(host.nav.fixes.size(), 1U);
    EXPECT_DOUBLE_EQ(host.nav.fixes[0].latDeg, 52.0);
    EXPECT_DOUBLE_EQ(host.nav.fixes[0].lonDeg, 5.0);
    EXPECT_DOUBLE_EQ(host.nav.fixes[0].haeM, 10.0);
    EXPECT_EQ(host.cells[OncoreStatusCell::Status], "Position Hold");
    // 0xFF asks for the position control in force: the answer names hold (1)
    // and the receiver stays in it.
    const std::vector<std::string> query = Ask(Command("Gd", Byte(0xFF)));
    ASSERT_EQ(Ids(query), std::vector<std::string>{"Gd"});
    // Index 4 is the first parameter byte after "@@" and the identity.
    EXPECT_EQ(static_cast<unsigned char>(query[0][4]), 1U);
    // Antenna fault: open antenna, nothing tracked.
    Decode(NextSecond());
    // State 2 is the under-current (open) antenna sense.
    EXPECT_EQ(host.state.antennaState, 2);
    EXPECT_EQ(host.nav.SatsUsed(), 0);
    EXPECT_EQ(host.cells[OncoreStatusCell::Status],
              "Acquiring Satellites, Insufficient Satellites (<3)");
}

// The self test answers on the receiver's own set with every test passed;
// an open antenna reads as under current.
TEST_F(SimOncoreTest, SelfTestPassesAndReportsTheAntenna) {
    struct Case {
        const char* name;
        const char* command;  // the set's own self test
        const char* other;    // the other set's, not answered
        bool antennaOpen;
        const char* firstLine;
    };
    const Case cases[] = {
        {"M12+", "Ia", "Fa", false, "@@Ia Antenna Sense: OK\n"},
        {"M12+", "Ia", "Fa", true, "@@Ia Antenna Sense: UC\n"},
        {"UT+", "Fa", "Ia", false, "@@Fa Antenna Undercurrent: PASS\n"},
        {"UT+", "Fa", "Ia", true, "@@Fa Antenna Undercurrent: FAIL\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.antennaOpen ? " open antenna" : ""));
        SimScenario scenario;
        if (c.antennaOpen) {
            // The fault is set from the first second, so the self test after one NextSecond sees
            // the antenna open.
            scenario.events = {{1, SimEventKind::AntennaFault}};
        }
        Make(c.name, 9600, std::nullopt, scenario);
        Decode(Ask(Command("Cj")));
        (void)NextSecond();
        EXPECT_TRUE(Ask(Command(c.other)).empty());
        const std::vector<std::string> reply = Ask(Command(c.command));
        ASSERT_EQ(Ids(reply), std::vector<std::string>{c.command});
        // The window is opened and the text cleared, so the decoded self-test reply is collected
        // in idText alone.
        host.idWindowOpen = true;
        host.idText.clear();
        Decode(reply);
        EXPECT_TRUE(host.idText.starts_with(c.firstLine)) << host.idText;
        // Every other test passes.
        const std::size_t rest = host.idText.find('\n');
        EXPECT_EQ(host.idText.find("FAIL", rest), std::string::npos) << host.idText;
        EXPECT_NE(host.idText.find("Channel 1 Correlation Test: PASS"), std::string::npos);
    }
}

// The auto-survey shows in the status of the position messages until its
// fixes are counted, then the receiver holds the surveyed site by itself;
// an interruption keeps the count.
TEST_F(SimOncoreTest, AutoSurveyEndsInPositionHold) {
    struct Case {
        const char* name;
        const char* start;  // identity and parameter of the survey command
        const char* stop;
        const char* output;  // position output, every second
        std::uint8_t startEcho;
    };
    // The 8-channel receiver first: the host keeps a fresh "@@Ha" for a
    // while, and an "@@Ea" is then not decoded.
    const Case cases[] = {
        {"UT+", "At", "At", "Ea", 2},
        {"M12+", "Gd", "Gd", "Ha", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimScenario scenario;
        // Five surveyed seconds end the survey here instead of 10,000 fixes.
        scenario.surveySeconds = 5;
        Make(c.name, 9600, std::nullopt, scenario);
        Decode(Ask(Command("Cj")));
        (void)Ask(Command(c.output, Byte(1)));
        const std::vector<std::string> echo = Ask(Command(c.start, Byte(c.startEcho)));
        ASSERT_EQ(Ids(echo), std::vector<std::string>{c.start});
        EXPECT_EQ(static_cast<unsigned char>(echo[0][4]), c.startEcho);
        host.navigationCalls.clear();
        for (int s = 0; s < 3; ++s) {
            Decode(NextSecond());
        }
        // Each decoded position message adds one entry: 2 while surveying, 0 in normal navigation,
        // and 1 in position hold, as the later checks show.
        EXPECT_EQ(host.navigationCalls, (std::vector<std::int32_t>{2, 2, 2})) << "Surveying";
        // Interrupted after 3 fixes: normal navigation; resumed: 2 more.
        (void)Ask(Command(c.stop, Byte(0)));
        host.navigationCalls.clear();
        Decode(NextSecond());
        EXPECT_EQ(host.navigationCalls, std::vector<std::int32_t>{0});
        (void)Ask(Command(c.start, Byte(c.startEcho)));
        host.navigationCalls.clear();
        Decode(NextSecond());
        Decode(NextSecond());
        Decode(NextSecond());
        // The three fixes before the interruption are kept. The first resumed second is the fourth
        // fix, and the second is the fifth, which ends the survey and is already reported as hold.
        EXPECT_EQ(host.navigationCalls, (std::vector<std::int32_t>{2, 1, 1}))
            << "position hold after the fifth fix";
    }
}

TEST_F(SimOncoreTest, TraimStatusCarriesTheSawtooth) {
    Make("M12+");
    (void)Ask(Command("Hn", Byte(1)));
    const auto second = NextSecond();
    ASSERT_EQ(Ids(second), std::vector<std::string>{"Hn"});
    Decode(second);
    // The decoded sawtooth must be valid and within ±20 ns, and the one-sigma accuracy must be
    // positive.
    EXPECT_TRUE(host.state.qErrValid);
    EXPECT_GE(host.state.qErr, -20.0);
    EXPECT_LE(host.state.qErr, 20.0);
    ASSERT_TRUE(host.timingAccuracy.has_value());
    EXPECT_GT(*host.timingAccuracy, 0);
}

TEST_F(SimOncoreTest, LeapSecondAnnouncementReachesTheDecoder) {
    SimScenario scenario;
    // The announcement is made at second 0, so it already holds when "@@Gj" or "@@Bj" is first
    // asked.
    scenario.leapSeconds = 17;
    scenario.events = {{0, SimEventKind::LeapSecondAnnounced}};
    for (const char* name : {"M12+", "UT+"}) {
        SCOPED_TRACE(name);
        Make(name, 9600, std::nullopt, scenario);
        const bool twelve = std::string_view(name) == "M12+";
        Decode(Ask(Command(twelve ? "Gj" : "Bj")));
        EXPECT_EQ(host.state.leapPending, 1);
        if (twelve) {
            // Announced in December for the end of the month.
            EXPECT_EQ(host.state.leapIndicator, 1);
        }
        // Parameter 1 answers once now; the decoded offset must match the scenario's 17 seconds.
        Decode(Ask(Command("Bo", Byte(1))));
        EXPECT_EQ(host.state.gpsUtcOffset, 17);
    }
}

TEST_F(SimOncoreTest, SettingsAreEchoedWhereTheReceiverHasThem) {
    Make("M12+");
    for (const char* id : {"Ay", "Az"}) {
        // Four parameter bytes, echoed by the 12-channel M12+.
        EXPECT_EQ(Ids(Ask(Command(id, std::string("\x00\x00\x10\x00", 4)))),
                  std::vector<std::string>{id});
    }
    EXPECT_EQ(Ids(Ask(Command("Gc", Byte(5)))), std::vector<std::string>{"Gc"});
    EXPECT_EQ(Ids(Ask(Command("Gk", "******"))), std::vector<std::string>{"Gk"});
    EXPECT_EQ(Ids(Ask(Command("Cf"))), std::vector<std::string>{"Cf"});
    // 8-channel and VP commands are not the M12's.
    EXPECT_TRUE(Ask(Command("At", Byte(1))).empty());
    EXPECT_TRUE(Ask(Command("Am", std::string(5, '\0'))).empty());

    Make("UT+");
    EXPECT_EQ(Ids(Ask(Command("At", Byte(1)))), std::vector<std::string>{"At"});
    // The 0xFF parameter asks for the value in force and must not change it.
    const std::vector<std::string> query = Ask(Command("At", Byte(0xFF)));
    ASSERT_EQ(Ids(query), std::vector<std::string>{"At"});
    EXPECT_EQ(static_cast<unsigned char>(query[0][4]), 1U) << "a query leaves hold on";
    // "@@Gd" is a 12-channel command, so the UT+ stays silent.
    EXPECT_TRUE(Ask(Command("Gd", Byte(1))).empty());
}

struct RateCase {
    const char* name;
    unsigned high;
    // The two code bytes of "@@Wb", passed on as given.
    unsigned low;
    bool echoed;
    // What Rate() reads once TakeOutput has handed out the echo.
    std::int32_t rateAfter;
};

TEST_F(SimOncoreTest, SynergyRateChangeAnswersAtTheOldRateThenSwitches) {
    const RateCase table[] = {
        {"SSR-M8T", 0x41, 0x92, true, 19200},
        {"SSR-M8T", 0x40, 0x48, true, 4800},
        {"SSR-M8T-4.20", 0x43, 0x84, true, 38400},
        {"SSR-M8T", 0x41, 0x44, true, 9600},  // 14400: not a rate this receiver has
        {"SSR-M8T", 0x01, 0x34, true, 9600},  // switch to u-blox binary: not simulated
        {"M12+", 0x41, 0x92, false, 9600},    // not a Synergy command
    };
    for (const RateCase& c : table) {
        SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(c.high));
        Make(c.name);
        // Receive only queues the echo, so Rate() still gives the old rate until TakeOutput has
        // handed those bytes out.
        rx->Receive(Command("Wb", Byte(c.high) + Byte(c.low)));
        EXPECT_EQ(rx->Rate(), 9600) << "the answer goes out at the old rate";
        const auto answer = Frame(rx->TakeOutput());
        EXPECT_EQ(Ids(answer),
                  c.echoed ? std::vector<std::string>{"Wb"} : std::vector<std::string>{});
        // After TakeOutput, an accepted code is in force. Refused codes, and non-Synergy
        // receivers, keep 9600.
        EXPECT_EQ(rx->Rate(), c.rateAfter);
    }
}

TEST_F(SimOncoreTest, BytesAtAnotherRateNeitherFrameNorReachTheReceiver) {
    Make("M12+");
    // The first ask keeps a decoded reply for the last check; the second takes the raw bytes to
    // garble.
    const std::string reply = Ask(Command("Cj")).front();
    rx->Receive(Command("Cj"));
    const std::string bytes = rx->TakeOutput();
    const std::string garbled = GarbleForRateMismatch(bytes);
    EXPECT_LE(garbled.size(), bytes.size());
    EXPECT_FALSE(garbled.empty());
    for (const InterfaceMode mode : {InterfaceMode::MotorolaBinary, InterfaceMode::MotorolaNmea,
                                     InterfaceMode::UbloxUbx, InterfaceMode::CmcAllstar}) {
        // The garbled bytes must frame in none of the four interface modes.
        EXPECT_TRUE(Frame(garbled, mode).empty()) << InterfaceModeNumber(mode);
    }
    rx->ClearCommandRecord();
    // A garbled binary command, a garbled PMOTG sentence and a garbled BIN line must leave no
    // answer and no record entry.
    rx->Receive(GarbleForRateMismatch(Command("Cj") + Sentence("$PMOTG,ZDA,0001") + "BIN\r\n"));
    EXPECT_TRUE(rx->TakeOutput().empty());
    EXPECT_TRUE(rx->CommandRecord().empty());
    EXPECT_FALSE(reply.empty());
}

TEST_F(SimOncoreTest, MotorolaNmeaModeSwitchesBothWays) {
    Make("M12+");
    EXPECT_TRUE(Ask(Command("Ci", Byte(1))).empty()) << "no answer to the switch";
    EXPECT_EQ(rx->Format(), SimFormat::Nmea);
    EXPECT_TRUE(Ask(Command("Cj")).empty()) << "binary commands are not taken in NMEA mode";
    // Neither request is answered at once; both sentences arrive with the next second.
    rx->Receive(Sentence("$PMOTG,ZDA,0001"));
    rx->Receive(Sentence("$PMOTG,GGA,0001"));
    EXPECT_TRUE(rx->TakeOutput().empty());
    const auto lines = NextSecond(InterfaceMode::MotorolaNmea);
    // GGA comes before ZDA even though ZDA was asked for first, so the order does not follow the
    // commands.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("$GPGGA,"));
    EXPECT_EQ(lines[1].substr(3, 4), "ZDA,") << "what the program's ZDA probe looks for";

    CFakeNmeaHost nmeaHost;
    CNmeaDecoder nmea(nmeaHost, nmeaHost.NmeaParts());
    // The NMEA decoder needs the Motorola NMEA interface mode set to accept these sentences.
    nmeaHost.state.interfaceMode = InterfaceMode::MotorolaNmea;
    for (const std::string& line : lines) {
        EXPECT_TRUE(nmea.DecodeNmeaSentence(line)) << line;
    }
    ASSERT_FALSE(nmeaHost.Fixes().empty());
    EXPECT_NEAR(nmeaHost.Fixes().back().latDeg, 52.3731, 0.001);

    // The switch back takes effect at once: Format reads Binary straight after Receive.
    rx->Receive(Sentence("$PMOTG,FOR,0"));
    EXPECT_EQ(rx->Format(), SimFormat::Binary);
    EXPECT_EQ(Ids(Ask(Command("Cj"))), std::vector<std::string>{"Cj"});
    EXPECT_TRUE(NextSecond().empty()) << "NMEA output stops in binary";

    Make("SSR-M8T-4.20");
    EXPECT_TRUE(Ask(Command("Ci", Byte(1))).empty());
    EXPECT_EQ(rx->Format(), SimFormat::Binary) << "firmware 4.20 has no NMEA mode";
    // The factory refuses NMEA format for a profile without the mode, and it matches names
    // regardless of case.
    EXPECT_EQ(MakeSimReceiver("SSR-M8T-4.20", 9600, SimFormat::Nmea), nullptr);
    ASSERT_NE(MakeSimReceiver("ssr-m8t", 4800, SimFormat::Nmea), nullptr);
    EXPECT_EQ(MakeSimReceiver("ssr-m8t", 4800, SimFormat::Nmea)->Format(), SimFormat::Nmea);
}

TEST_F(SimOncoreTest, SynergyInNmeaModeChangesRateWithoutAnswer) {
    Make("SSR-M8T", 4800, SimFormat::Nmea);
    // In NMEA mode the Synergy 4.21 changes rate with no echo, and the new rate shows straight
    // after the empty TakeOutput.
    rx->Receive(Command("Wb", Byte(0x41) + Byte(0x92)));
    EXPECT_TRUE(rx->TakeOutput().empty());
    EXPECT_EQ(rx->Rate(), 19200);
    EXPECT_EQ(rx->Format(), SimFormat::Nmea);
}

TEST_F(SimOncoreTest, PowerCycleForgetsEverySetting) {
    SimScenario scenario;
    // The scenario's power cycle at the third second must undo the output, the 1PPS setting and
    // the rate set below.
    scenario.events = {{3, SimEventKind::PowerCycle}};
    Make("SSR-M8T", 9600, SimFormat::Binary, scenario);
    (void)Ask(Command("Ha", Byte(1)));
    (void)Ask(Command("Gc", Byte(0)));
    (void)Ask(Command("Wb", Byte(0x41) + Byte(0x92)));
    EXPECT_FALSE(rx->PpsOn());
    EXPECT_EQ(rx->Rate(), 19200);
    // Two seconds at 19200 with "@@Ha"; the third comes after the power cycle with the output off,
    // 9600 and 1PPS on again.
    EXPECT_EQ(Ids(NextSecond()), std::vector<std::string>{"Ha"});
    EXPECT_EQ(Ids(NextSecond()), std::vector<std::string>{"Ha"});
    EXPECT_TRUE(NextSecond().empty()) << "after the scenario's power cycle";
    EXPECT_EQ(rx->Rate(), 9600);
    EXPECT_TRUE(rx->PpsOn());

    (void)Ask(Command("Ci", Byte(1)));
    (void)Ask(Command("Ha", Byte(1)));
    rx->PowerCycle();
    EXPECT_EQ(rx->Format(), SimFormat::Binary);
    EXPECT_TRUE(NextSecond().empty());
}

struct PpsCase {
    const char* command;
    unsigned parameter;
    bool fixLost;
    bool ppsOn;
};

TEST_F(SimOncoreTest, OnePpsFollowsTheControlCodeAndPulseMode) {
    const PpsCase table[] = {
        {"Gc", 1, false, true}, {"Gc", 0, false, false}, {"Gc", 4, false, false},
        {"Gc", 5, true, true},  {"Gc", 2, true, false},  {"Gc", 7, false, true},
        {"Gc", 3, true, false}, {"AP", 1, false, false}, {"AP", 0, false, true},
    };
    for (const PpsCase& c : table) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.parameter));
        SimScenario scenario;
        if (c.fixLost) {
            // The fix is lost from the first second, which is what the fix-dependent control codes
            // are checked against.
            scenario.events = {{1, SimEventKind::LossOfFix}};
        }
        Make("M12+", 9600, std::nullopt, scenario);
        (void)Ask(Command(c.command, Byte(c.parameter)));
        (void)NextSecond();
        EXPECT_EQ(rx->PpsOn(), c.ppsOn);
    }
}

TEST_F(SimOncoreTest, SilenceStopsOutputAndPps) {
    SimScenario scenario;
    // Silent from second 1 up to second 3, when output resumes.
    scenario.events = {{1, SimEventKind::Silence}, {3, SimEventKind::Resume}};
    Make("M12+", 9600, std::nullopt, scenario);
    (void)Ask(Command("Ha", Byte(1)));
    EXPECT_TRUE(NextSecond().empty());
    EXPECT_FALSE(rx->PpsOn());
    // While silent, commands are not answered.
    EXPECT_TRUE(Ask(Command("Cj")).empty());
    EXPECT_TRUE(NextSecond().empty());
    // The "@@Ha" output set before the silence comes back on resume, so silence keeps the
    // settings.
    EXPECT_EQ(Ids(NextSecond()), std::vector<std::string>{"Ha"});
    EXPECT_TRUE(rx->PpsOn());
}

TEST_F(SimOncoreTest, VisibleSatellitesAnswerAndFollowChanges) {
    Make("M12+");
    const auto answer = Ask(Command("Bb", Byte(1)));
    ASSERT_EQ(Ids(answer), std::vector<std::string>{"Bb"});
    // The count byte of the immediate answer must lie between 8 and 12.
    const auto count = static_cast<std::uint8_t>(answer[0][4]);
    EXPECT_GE(count, 8);
    EXPECT_LE(count, 12);
    int updates = 0;
    // An hour of seconds with only the change-driven "@@Bb" on, so every message counted is a
    // rise-or-set update; there must be some, but fewer than 60.
    for (int i = 0; i < 3600; ++i) {
        updates += static_cast<int>(NextSecond().size());
    }
    EXPECT_GT(updates, 0) << "satellites rose or set within an hour";
    EXPECT_LT(updates, 60);
}

TEST_F(SimOncoreTest, CommandRecordKeepsEachCommandPrintable) {
    Make("M12+");
    // Split anywhere, a CR LF inside the parameters, a command without
    // its catalogued parameter byte right before the next one.
    const std::string bytes = Command("Ha", Byte(1)) + Command("Gf", Byte(0x0D) + Byte(0x0A)) +
                              Command("Gj") + Command("Bo", Byte(1)) + "BIN\r\n" +
                              Sentence("$PMOTG,ZDA,0001") + Command("Gk", "******");
    // Five-byte chunks split the commands across Receive calls.
    for (std::size_t i = 0; i < bytes.size(); i += 5) {
        rx->Receive(bytes.substr(i, 5));
    }
    const std::vector<std::string> expected = {
        "@@Ha<01>", "@@Gf<0D><0A>", "@@Gj", "@@Bo<01>", "BIN", "$PMOTG,ZDA,0001", "@@Gk******"};
    EXPECT_EQ(rx->CommandRecord(), expected);
    // "@@Ha" 1 gives no immediate answer, and "BIN" and the PMOTG sentence get none in binary
    // mode.
    EXPECT_EQ(Ids(Frame(rx->TakeOutput())), (std::vector<std::string>{"Gf", "Gj", "Bo", "Gk"}));
    rx->ClearCommandRecord();
    EXPECT_TRUE(rx->CommandRecord().empty());
    // A bad checksum is no command.
    std::string bad = Command("Cj");
    // Index 4 is the checksum byte of the parameterless "@@Cj". With one bit flipped it
    // mismatches, so only the following "@@Gj" is answered and recorded.
    bad[4] = static_cast<char>(bad[4] ^ 1);
    EXPECT_EQ(Ids(Ask(bad + Command("Gj"))), std::vector<std::string>{"Gj"});
    EXPECT_EQ(rx->CommandRecord(), std::vector<std::string>{"@@Gj"});
}

TEST(SimReceiverFactory, NamesAndFormats) {
    // The names come in the factory's order. An unknown name, rate 0 and a format the receiver
    // lacks all give null, and a lower-case name still reports the canonical Name.
    const auto names = SimReceiverNames();
    const std::vector<std::string_view> expected = {"M12+",         "UT+",     "SSR-M8T",
                                                    "SSR-M8T-4.20", "i-Lotus", "Garmin",
                                                    "NMEA",         "u-blox",  "superstar2"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(MakeSimReceiver("VP", 9600, std::nullopt), nullptr);
    EXPECT_EQ(MakeSimReceiver("M12+", 0, std::nullopt), nullptr);
    EXPECT_EQ(MakeSimReceiver("Garmin", 4800, SimFormat::Binary), nullptr);
    const auto ut = MakeSimReceiver("ut+", 4800, SimFormat::Nmea);
    ASSERT_NE(ut, nullptr);
    EXPECT_EQ(ut->Name(), "UT+");
    EXPECT_EQ(ut->Rate(), 4800);
    EXPECT_TRUE(ut->Description().starts_with("SIMULATED "));
    EXPECT_EQ(PrintableCommand(std::string("@@Ha\x01\x7F", 6)), "@@Ha<01><7F>");
}

}  // namespace
}  // namespace horalux::sim
