/*
 * Tests the simulated NMEA receivers against the decoding program, which reads their output the
 * way the real program would. Both receivers run through one parameterised suite that checks time,
 * fix, line load, scenario events, silence and damaged commands. Then come tests of the PGRM
 * set-up dialogue, output modes, rate changes and power cycles, and of the generic receiver's
 * command record and leap-second naming. Each test makes a receiver, drives it with OnSecond and
 * Receive, and feeds whatever TakeOutput returns into a CDecodingProgram.
 */
#include "sim/sim_nmea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/gps_time.h"
#include "protocols/nmea/nmea_checksum.h"
#include "sim/sim_test_program.h"

namespace horalux::sim {
namespace {

using test::CDecodingProgram;

// 2024-03-15 12:00:00 UTC.
const std::int64_t kStart = CGpsTime::TimeFromFields(2024, 3, 15, 12, 0, 0).value();

// A command as the program sends it: checksum and CR LF added.
std::string Command(std::string_view sentence) {
    // A command is passed with its leading "$" and without a checksum, and comes back in the form
    // a receiver accepts.
    return AppendNmeaChecksum(sentence) + "\r\n";
}

// One row per receiver kind: the name the receiver must report, its factory, and the mode the
// decoding program reads it in.
struct MakeCase {
    const char* name;
    std::unique_ptr<ISimReceiver> (*make)(std::int32_t, const SimScenario&);
    InterfaceMode mode;
};
const MakeCase kReceivers[] = {
    {"Garmin", &MakeGarminSim, InterfaceMode::GarminNmea},
    {"NMEA", &MakeGenericNmeaSim, InterfaceMode::GenericNmea},
};

class SimNmeaReceivers : public ::testing::TestWithParam<MakeCase> {};

// Checks one receiver over two minutes of output: that the time, position and satellite cells
// decode, and that the output fits the line rate.
TEST_P(SimNmeaReceivers, SecondsDecodeToTimeFixAndSatellitesWithinTheLineRate) {
    const SimScenario scenario;
    // A rate of 0 asks the factory for the receiver's own default, and the assertions below expect
    // that default to be 4800.
    const auto receiver = GetParam().make(0, scenario);  // the receiver's own default rate
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->Rate(), 4800);
    EXPECT_EQ(receiver->Name(), GetParam().name);
    EXPECT_TRUE(receiver->Description().starts_with("SIMULATED "));
    CDecodingProgram program(GetParam().mode);

    // Two minutes: the once-a-minute status sentence falls in them too.
    constexpr std::int64_t kSeconds = 120;
    std::size_t bytes = 0;
    for (std::int64_t s = 0; s < kSeconds; ++s) {
        receiver->OnSecond(kStart + s);
        const std::string output = receiver->TakeOutput();
        bytes += output.size();
        program.Feed(output);
        // Once second s has been fed in, the program's time must be the count of the next edge,
        // kStart + s + 1, in every second.
        ASSERT_EQ(program.host.state.gpsTime, kStart + s + 1) << "second " << s;
    }
    // 8N1: ten bits a byte. The line must carry the output (a second may
    // run over a little and the next make up for it).
    EXPECT_LE(bytes * 10, static_cast<std::size_t>(receiver->Rate() * kSeconds))
        << "the output overflows the line at " << receiver->Rate() << " bit/s";
    EXPECT_TRUE(receiver->PpsOn());
    ASSERT_FALSE(program.host.Fixes().empty());
    const auto& fix = program.host.Fixes().back();
    EXPECT_NEAR(fix.latDeg, scenario.latitudeDeg, 0.001);
    EXPECT_NEAR(fix.lonDeg, scenario.longitudeDeg, 0.001);
    EXPECT_NEAR(fix.haeM, scenario.heightHaeM, 20.0);
    const std::string used = program.host.Cell(kUsedCell);
    ASSERT_FALSE(used.empty());
    EXPECT_GE(std::stoi(used), 4) << used;
    EXPECT_TRUE(program.host.Cell(kVisibleCell).ends_with(" Visible"));
    // By now the decoded fix has to be a 3-D fix, with at least four satellites used.
    EXPECT_EQ(program.host.Cell(kFixCell), "3-D Fix (A)");
    // Nothing the receivers sent was refused by the framer's checksum test.
    for (const std::string& message : program.messages) {
        // The program records a sentence that failed its checksum as an empty message, so a
        // non-empty entry means the sentence passed.
        EXPECT_FALSE(message.empty()) << "a sentence failed its checksum";
    }
}

// Scenario events as the program sees them.
struct EventCase {
    // Each row gives what should hold in the second the event takes effect. For a silence, the
    // line carries nothing at all.
    SimEventKind kind;
    bool output;  // the receiver still sends
    bool fix;     // a position is reported
    bool pps;
};
const EventCase kEvents[] = {
    {SimEventKind::LossOfFix, true, false, false},
    {SimEventKind::AntennaFault, true, false, false},
    {SimEventKind::Silence, false, false, false},
};

TEST_P(SimNmeaReceivers, ScenarioEventsTakeAwayFixOutputAndPulse) {
    for (const EventCase& event : kEvents) {
        SimScenario scenario;
        // The event listed at 3 has to show in the fourth second's output (kStart + 3), while the
        // three seconds before it run normally.
        scenario.events = {{3, event.kind}};
        const auto receiver = GetParam().make(4800, scenario);
        CDecodingProgram program(GetParam().mode);
        for (std::int64_t s = 0; s < 3; ++s) {
            receiver->OnSecond(kStart + s);
            program.Feed(receiver->TakeOutput());
        }
        const std::size_t fixesBefore = program.host.Fixes().size();
        receiver->OnSecond(kStart + 3);
        const std::string output = receiver->TakeOutput();
        program.Feed(output);
        const int kind = static_cast<int>(event.kind);
        EXPECT_EQ(!output.empty(), event.output) << "event " << kind;
        // A fix is counted only if the event's second added a new one to the program's list.
        EXPECT_EQ(program.host.Fixes().size() > fixesBefore, event.fix) << "event " << kind;
        EXPECT_EQ(receiver->PpsOn(), event.pps) << "event " << kind;
    }
}

TEST_P(SimNmeaReceivers, SilentReceiverTakesNoCommandsUntilResumed) {
    SimScenario scenario;
    // The receiver falls silent at the second edge and speaks again at the third.
    scenario.events = {{1, SimEventKind::Silence}, {2, SimEventKind::Resume}};
    const auto receiver = GetParam().make(4800, scenario);
    receiver->OnSecond(kStart);
    (void)receiver->TakeOutput();
    receiver->OnSecond(kStart + 1);
    receiver->Receive(Command("$PGRMO,,2"));
    // While the receiver is silent the command leaves no trace, in the record or in the output.
    EXPECT_TRUE(receiver->CommandRecord().empty());
    EXPECT_TRUE(receiver->TakeOutput().empty());
    receiver->OnSecond(kStart + 2);
    receiver->Receive(Command("$PGRMO,,2"));
    // Once the receiver has resumed, the same command is recorded as it was sent, without checksum
    // or CR LF.
    EXPECT_EQ(receiver->CommandRecord(), std::vector<std::string>{"$PGRMO,,2"});
}

TEST_P(SimNmeaReceivers, DamagedCommandsAreNotTaken) {
    const auto receiver = GetParam().make(4800, {});
    // Two kinds of damage are tried: a checksum that does not match, and bytes garbled as a rate
    // mismatch would garble them. Neither may be recorded or answered.
    receiver->Receive("$PGRMO,,2*00\r\n");                           // wrong checksum
    receiver->Receive(GarbleForRateMismatch(Command("$PGRMO,,2")));  // wrong rate
    EXPECT_TRUE(receiver->CommandRecord().empty());
    EXPECT_TRUE(receiver->TakeOutput().empty());
}

// The instances are named after the receiver, so a failure reads as, for example,
// Receivers/SimNmeaReceivers.X/Garmin.
INSTANTIATE_TEST_SUITE_P(Receivers, SimNmeaReceivers, ::testing::ValuesIn(kReceivers),
                         [](const auto& param) { return std::string(param.param.name); });

// ------------------------------------------------------------ Garmin

class SimGarmin : public ::testing::Test {
  protected:
    // Sends a command and decodes whatever the receiver answers.
    std::string Ask(std::string_view sentence) {
        // The reply is taken straight away, so a rate change that the command asks for takes
        // effect here.
        receiver->Receive(Command(sentence));
        const std::string reply = receiver->TakeOutput();
        program.Feed(reply);
        return reply;
    }
    // One second's sentence heads ("$GPGGA", ...).
    std::vector<std::string> SecondHeads(std::int64_t s) {
        program.ClearMessages();
        receiver->OnSecond(kStart + s);
        program.Feed(receiver->TakeOutput());
        std::vector<std::string> heads;
        for (const std::string& message : program.messages) {
            // The first six characters are the "$" plus talker and sentence name, or the "$PGRM"
            // plus one letter.
            heads.push_back(message.substr(0, 6));
        }
        return heads;
    }

    std::unique_ptr<ISimReceiver> receiver = MakeGarminSim(4800, {});
    CDecodingProgram program{InterfaceMode::GarminNmea};
};

TEST_F(SimGarmin, AnswersTheSearchProbeAndTheSetUpAsTheProgramAwaitsIt) {
    // Each awaited "$PGRM..." command is answered by a "$PGRM" sentence.
    EXPECT_TRUE(Ask("$PGRMC,A,0,100,,,,,,A,,1,2,8,30").starts_with("$PGRMC,A,0,100,"));
    EXPECT_NE(program.host.rxIdText.find("  Baud Rate = 3\n"), std::string::npos)
        << program.host.rxIdText;
    EXPECT_TRUE(Ask("$PGRMO,,2").starts_with("$PGRMO,,2*"));
    EXPECT_TRUE(Ask("$PGRMO,GPGGA,1").starts_with("$PGRMO,GPGGA,1*"));
    // After "$PGRMO,,2" and "$PGRMO,GPGGA,1", GGA is the only sentence left in a second.
    EXPECT_EQ(SecondHeads(0), std::vector<std::string>{"$GPGGA"});
    for (const char* sentence : {"$PGRMO,GPGSA,1", "$PGRMO,GPGSV,1", "$PGRMO,GPRMC,1",
                                 "$PGRMO,PGRMT,1", "$PGRMO,PGRME,1"}) {
        (void)Ask(sentence);
    }
    const std::vector<std::string> heads = SecondHeads(1);
    EXPECT_EQ(heads.front(), "$GPRMC");
    EXPECT_NE(std::find(heads.begin(), heads.end(), "$PGRMT"), heads.end());
    EXPECT_NE(std::find(heads.begin(), heads.end(), "$PGRME"), heads.end());
    EXPECT_EQ(receiver->CommandRecord().front(), "$PGRMC,A,0,100,,,,,,A,,1,2,8,30");
    // The record holds eight entries: PGRMC, the two PGRMO above and the five in the loop. The
    // first command stays first.
    EXPECT_EQ(receiver->CommandRecord().size(), 8U);
    // The status sentence went to the receiver ID window.
    EXPECT_NE(program.host.rxIdText.find("ROM checksum test"), std::string::npos);
}

TEST_F(SimGarmin, OutputControlModes) {
    (void)Ask("$PGRMO,,2");
    // Mode 2 leaves no sentence at all in a second.
    EXPECT_TRUE(SecondHeads(0).empty());
    (void)Ask("$PGRMO,,3");
    const std::vector<std::string> all = SecondHeads(1);
    for (const char* head : {"$GPGLL", "$GPVTG", "$PGRMF", "$PGRMT"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), head), all.end()) << head;
    }
    (void)Ask("$PGRMO,,4");  // factory outputs
    const std::vector<std::string> factory = SecondHeads(2);
    // Mode 4 brings back the factory set, which includes GGA but not GLL, even though mode 3 had
    // just turned GLL on.
    EXPECT_EQ(std::find(factory.begin(), factory.end(), "$GPGLL"), factory.end());
    EXPECT_NE(std::find(factory.begin(), factory.end(), "$GPGGA"), factory.end());
    // An unknown sentence name is not echoed.
    EXPECT_TRUE(Ask("$PGRMO,GPXXX,1").empty());
}

TEST_F(SimGarmin, ConfigurationChangesRateAfterItsReplyAndSwitchesThePulse) {
    receiver->OnSecond(kStart);
    (void)receiver->TakeOutput();
    EXPECT_TRUE(receiver->PpsOn());
    // Field 10, code 4, asks for 9600 bit/s, and field 12, set to 1, turns the pulse off.
    receiver->Receive(Command("$PGRMC,,,,,,,,,,4,,1"));  // 9600 bit/s, no pulse
    // The rate is still the old one here because the reply is waiting in the output.
    EXPECT_EQ(receiver->Rate(), 4800) << "the reply must leave at the old rate";
    const std::string reply = receiver->TakeOutput();
    EXPECT_TRUE(reply.starts_with("$PGRMC,A,0,100,,,,,,A,4,1,1,")) << reply;
    // Taking the output applies the waiting rate change.
    EXPECT_EQ(receiver->Rate(), 9600);
    EXPECT_FALSE(receiver->PpsOn());
    // Queried again, it reports the new rate.
    EXPECT_TRUE(Ask("$PGRMCE").starts_with("$PGRMC,A,0,100,,,,,,A,4,1,1,"));
}

TEST_F(SimGarmin, InitialisationIsEchoed) {
    (void)Ask("$PGRMI,5222.386,N,00453.532,E,150324,120000,A");
    EXPECT_NE(program.host.rxIdText.find("Latitude = 52 deg  22.386 min N"), std::string::npos)
        << program.host.rxIdText;
}

TEST_F(SimGarmin, PowerCycleForgetsOutputsAndRate) {
    (void)Ask("$PGRMO,,2");
    // Code 5 asks for 19200 bit/s, which the assertion below checks once the reply has been taken.
    receiver->Receive(Command("$PGRMC,,,,,,,,,,5"));
    (void)receiver->TakeOutput();
    EXPECT_EQ(receiver->Rate(), 19200);
    receiver->PowerCycle();
    // A power cycle brings back the start rate and the factory outputs, and drops the "no output"
    // mode.
    EXPECT_EQ(receiver->Rate(), 4800);
    const std::vector<std::string> heads = SecondHeads(0);
    for (const char* head : {"$GPRMC", "$GPGGA", "$GPGSA", "$GPGSV", "$PGRME", "$PGRMT"}) {
        EXPECT_NE(std::find(heads.begin(), heads.end(), head), heads.end()) << head;
    }
    EXPECT_EQ(std::find(heads.begin(), heads.end(), "$GPGLL"), heads.end());
}

TEST(SimGenericNmea, RecordsCommandsAndAnswersNone) {
    const auto receiver = MakeGenericNmeaSim(4800, {});
    // The two commands arrive in one call. Both are recorded in order, and neither is answered.
    receiver->Receive(Command("$PGRMO,,2") + Command("$PMOTG,GGA,0000"));
    EXPECT_EQ(receiver->CommandRecord(),
              (std::vector<std::string>{"$PGRMO,,2", "$PMOTG,GGA,0000"}));
    EXPECT_TRUE(receiver->TakeOutput().empty());
    receiver->ClearCommandRecord();
    EXPECT_TRUE(receiver->CommandRecord().empty());
}

TEST(SimGenericNmea, InsertedLeapSecondIsNamed235960) {
    // Announced in June: the leap second follows 2024-06-30 23:59:59.
    SimScenario scenario;
    // An announcement at second 0 is in force by the time the edges reach the last second of June.
    scenario.events = {{0, SimEventKind::LeapSecondAnnounced}};
    const auto receiver = MakeGenericNmeaSim(4800, scenario);
    const std::int64_t last = CGpsTime::TimeFromFields(2024, 6, 30, 23, 59, 59).value();
    std::vector<std::string> zda;
    // Four edges are run: the two seconds before the inserted one, the leap second itself, and the
    // first second of July. The transport counts them without a gap.
    for (std::int64_t edge = last - 1; edge <= last + 2; ++edge) {
        receiver->OnSecond(edge);
        const std::string output = receiver->TakeOutput();
        const std::size_t at = output.find("$GPZDA,");
        ASSERT_NE(at, std::string::npos);
        // The 20 characters after "$GPZDA," hold the time, day, month and four-digit year.
        zda.push_back(output.substr(at + 7, 20));
    }
    EXPECT_EQ(zda, (std::vector<std::string>{"235958.00,30,06,2024", "235959.00,30,06,2024",
                                             "235960.00,30,06,2024", "000000.00,01,07,2024"}));
}

}  // namespace
}  // namespace horalux::sim
