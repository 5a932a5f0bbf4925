/*
 * Drives a simulated u-blox receiver with commands and once-a-second ticks, feeds every output
 * byte to a CDecodingProgram, and checks the decoded host state, the decoder texts and the
 * receiver's own state. The SimUblox fixture's Make must run first. Send then checksums a command
 * and feeds back the reply, and Second advances the receiver to kStart plus some seconds.
 * Parameterised suites cover both interface modes and the four leap-second sources. The other
 * tests cover port rates, refused and damaged frames, message rates, survey-in, power cycle and
 * reset, the time pulse, and the ECEF and byte-order helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/gps_time.h"
#include "protocols/ubx/ubx_checksum.h"
#include "protocols/ubx/ubx_commands.h"
#include "sim/sim_nmea.h"
#include "sim/sim_test_program.h"
#include "sim/sim_ublox_messages.h"

namespace horalux::sim {
namespace {

using test::CDecodingProgram;

// 2024-06-10 12:00:00 UTC.
const std::int64_t kStart = CGpsTime::TimeFromFields(2024, 6, 10, 12, 0, 0).value();

// Reuses the payload writer to check the byte order in the last test.
std::string Le32(std::uint32_t value) {
    CUbxPayload p;
    p.U4(value);
    return p.Data();
}

// CFG-TMODE2 with a time mode, survey-in minimum duration (s) and accuracy
// limit (0.1 mm).
std::string Tmode2(std::uint8_t mode, std::uint32_t minDurationS, std::uint32_t accuracyLimit) {
    CUbxPayload p;
    // 28 bytes: mode, a zero byte, zero flags, three zero position words, zero fixed accuracy,
    // then the survey limits. No checksum is added here; Send adds it.
    p.U1(mode).U1(0).U2(0).I4(0).I4(0).I4(0).U4(0).U4(minDurationS).U4(accuracyLimit);
    return UbxCommand(0x06, 0x3D, p.Data());
}

// CFG-TP5 for time pulse 0 at a frequency (Hz), 10 % pulse.
std::string Tp5(std::uint32_t frequencyHz) {
    CUbxPayload p;
    // The same frequency fills both frequency fields, giving 32 bytes of payload in all.
    p.U1(0).U1(1).U2(0).I2(0).I2(0).U4(frequencyHz).U4(frequencyHz);
    p.U4(0x33333333).U4(0x33333333).I4(0).U4(0x000008EF);
    return UbxCommand(0x06, 0x31, p.Data());
}

class SimUblox : public ::testing::Test {
  protected:
    void Make(SimFormat format, const SimScenario& scenario = {},
              InterfaceMode mode = InterfaceMode::UbloxUbx) {
        // Replaces both receiver and program, so a test may call Make again for a fresh start, as
        // the antenna test does.
        receiver = MakeUbloxSim(9600, format, scenario);
        program = std::make_unique<CDecodingProgram>(mode);
        program->host.rawWindowOpen = true;  // details in the decoder texts
    }
    // Sends a command as the program does (checksum, CR LF) and decodes the
    // answer.
    std::string Send(const std::string& command) {
        // Appends CR LF after the frame, so the receiver must cope with bytes between frames. The
        // raw reply is returned so a test can check that there was none.
        receiver->Receive(AppendUbxChecksum(command) + "\r\n");
        const std::string reply = receiver->TakeOutput();
        program->Feed(reply);
        return reply;
    }
    void Second(std::int64_t s) {
        // Ticks take absolute times, so s counts seconds from kStart.
        receiver->OnSecond(kStart + s);
        program->Feed(receiver->TakeOutput());
    }
    // The commands of the program's u-blox initialisation for a mode, with
    // the receiver settings that GPS mode 0 sends.
    std::vector<std::string> SetUp(InterfaceMode mode) {
        // Initialisation order: port, outputs off, antenna, outputs on for the mode, time mode 0,
        // a 1 Hz pulse, then save. Every one of these is expected to be acknowledged.
        std::vector<std::string> commands = {UbxPortSetupCommand(9600)};
        for (const std::string& c : UbxOutputOffCommands()) {
            commands.push_back(c);
        }
        commands.push_back(UbxAntennaCommand());
        for (const std::string& c : UbxOutputOnCommands(mode)) {
            commands.push_back(c);
        }
        commands.push_back(Tmode2(0, 0, 0));
        commands.push_back(Tp5(1));
        commands.push_back(UbxSaveConfigCommand());
        return commands;
    }

    std::unique_ptr<ISimReceiver> receiver;
    std::unique_ptr<CDecodingProgram> program;
};

TEST_F(SimUblox, VersionPollIdentifiesASimulatedReceiver) {
    Make(SimFormat::Binary);
    EXPECT_EQ(receiver->Rate(), 9600);
    (void)Send(UbxMonVerPoll());
    // Exactly one MON-VER reply is decoded. The record shows the poll as class 0A, identity 04
    // with an empty payload.
    ASSERT_EQ(program->UbxTextCount("UBX-MON-VER "), 1);
    EXPECT_NE(program->host.rxIdText.find("u-blox Receiver/Software Version\n"), std::string::npos);
    EXPECT_NE(program->host.rxIdText.find("MOD=LEA-M8T-0\n"), std::string::npos);
    EXPECT_NE(program->host.rxIdText.find("SIMULATED"), std::string::npos);
    EXPECT_EQ(receiver->CommandRecord(), std::vector<std::string>{"UBX 0A 04 len=0"});
}

struct ModeCase {
    InterfaceMode mode;
    SimFormat startFormat;
    SimFormat formatAfter;
};

class SimUbloxSetUp : public SimUblox, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SimUbloxSetUp, InitialisationIsAcknowledgedAndItsOutputsDecode) {
    const ModeCase& c = GetParam();
    Make(c.startFormat, {}, c.mode);
    const std::vector<std::string> commands = SetUp(c.mode);
    for (const std::string& command : commands) {
        (void)Send(command);
    }
    (void)Send(UbxMonVerPoll());
    // The final version poll is not acknowledged, so the ACK count equals the number of set-up
    // commands alone.
    EXPECT_EQ(program->UbxTextCount("UBX-ACK ACK"), static_cast<int>(commands.size()));
    EXPECT_EQ(program->UbxTextCount("UBX-ACK NAK"), 0);
    // Setting up switches the output format: UBX mode moves from NMEA to binary, and NMEA mode
    // moves the other way.
    EXPECT_EQ(receiver->Format(), c.formatAfter);

    program->ClearMessages();
    for (std::int64_t s = 0; s < 3; ++s) {
        Second(s);
        // After tick s the decoded GPS time is one second ahead, at kStart + s + 1.
        EXPECT_EQ(program->host.state.gpsTime, kStart + s + 1) << "second " << s;
    }
    const ReceiverState& state = program->host.state;
    ASSERT_FALSE(program->host.Fixes().empty());
    EXPECT_NEAR(program->host.Fixes().back().latDeg, 52.3731, 0.001);
    EXPECT_TRUE(receiver->PpsOn());
    if (c.mode == InterfaceMode::UbloxUbx) {
        for (const char* head : {"$GPGGA", "$GPRMC", "$GPGSV"}) {
            EXPECT_TRUE(program->MessagesStartingWith(head).empty()) << head << " was switched off";
        }
        EXPECT_EQ(state.antennaState, 0);
        EXPECT_EQ(state.navigationState, 0);
        EXPECT_TRUE(state.qErrValid);
        EXPECT_EQ(program->UbxTextCount("UBX-NAV-SAT "), 3);
        // In three ticks NAV-TIMELS appears only once.
        EXPECT_EQ(program->UbxTextCount("UBX-NAV-TIMELS "), 1);  // rate 60: the first epoch
        EXPECT_EQ(program->host.Cell(kFixCell), "3-D Fix");
    } else {
        EXPECT_EQ(program->UbxTextCount("UBX-NAV"), 0) << "UBX navigation was switched off";
        EXPECT_EQ(program->MessagesStartingWith("$GPZDA").size(), 3U);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SimUbloxSetUp,
    ::testing::Values(ModeCase{InterfaceMode::UbloxUbx, SimFormat::Nmea, SimFormat::Binary},
                      ModeCase{InterfaceMode::UbloxNmea, SimFormat::Binary, SimFormat::Nmea}),
    [](const auto& param) {
        return std::string(param.param.mode == InterfaceMode::UbloxUbx ? "Ubx" : "Nmea");
    });

TEST_F(SimUblox, PortConfigurationChangesTheRateAfterItsAcknowledgement) {
    Make(SimFormat::Binary);
    receiver->Receive(AppendUbxChecksum(UbxPortSetupCommand(19200)));
    // The rate still reads 9600 before the output is taken, so the ACK goes out at the old rate.
    EXPECT_EQ(receiver->Rate(), 9600);
    program->Feed(receiver->TakeOutput());
    EXPECT_EQ(program->UbxTextCount("UBX-ACK ACK"), 1);
    EXPECT_EQ(receiver->Rate(), 19200);
    // The poll reports the port as it is now.
    (void)Send(UbxCommand(0x06, 0x00));
    EXPECT_NE(program->FirstUbxText("UBX-CFG-PRT ").find("baudRate = 19200"), std::string::npos);
    // A rate no UART has is refused and changes nothing.
    (void)Send(UbxPortSetupCommand(300));
    EXPECT_EQ(program->UbxTextCount("UBX-ACK NAK"), 1);
    EXPECT_EQ(receiver->Rate(), 19200);
}

TEST_F(SimUblox, RefusesTheMessagesOfOlderTimingReceiversAndIgnoresDamagedFrames) {
    Make(SimFormat::Binary);
    (void)Send(UbxCommand(0x06, 0x1D, std::string(28, '\0')));  // CFG-TMODE
    (void)Send(UbxCommand(0x06, 0x07, std::string(20, '\0')));  // CFG-TP
    // CFG-TMODE and CFG-TP are both refused.
    EXPECT_EQ(program->UbxTextCount("UBX-ACK NAK"), 2);
    std::string damaged = AppendUbxChecksum(UbxMonVerPoll());
    damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
    receiver->Receive(damaged);
    EXPECT_TRUE(receiver->TakeOutput().empty());
    // Flipping one bit of CK_B silences the receiver. Only the two earlier refused commands are in
    // the record.
    EXPECT_EQ(receiver->CommandRecord().size(), 2U);
}

TEST_F(SimUblox, MessageRatesFollowCfgMsg) {
    Make(SimFormat::Binary);
    (void)Send(UbxMessageRateCommand(0x01, 0x02, 0));  // NAV-POSLLH off
    (void)Send(UbxMessageRateCommand(0x01, 0x04, 2));  // NAV-DOP every second epoch
    for (std::int64_t s = 0; s < 4; ++s) {
        Second(s);
    }
    // With rate 0 no NAV-POSLLH arrives, so no fix is decoded. Rate 2 over four ticks gives two
    // NAV-DOP messages.
    EXPECT_TRUE(program->host.Fixes().empty());
    EXPECT_EQ(program->UbxTextCount("UBX-NAV-DOP "), 2);
    // The 2-byte form polls the rate.
    program->ClearMessages();
    (void)Send(UbxCommand(0x06, 0x01, std::string("\x01\x04", 2)));
    ASSERT_EQ(program->messages.size(), 2U);  // CFG-MSG, then ACK
    // Offset 6 skips sync, class, identity and length. Payload byte 3 is the rate byte that reads
    // back 2.
    EXPECT_EQ(static_cast<unsigned char>(program->messages[0][6 + 3]), 2U);
}

TEST_F(SimUblox, SurveyInShowsSurveyingThenPositionHold) {
    Make(SimFormat::Binary);
    (void)Send(Tmode2(1, 3, 100000));  // at least 3 s, 10 m
    Second(0);
    // With at least 3 s and a 10 m limit, the survey stays in state 2 through the first three
    // ticks.
    EXPECT_EQ(program->host.state.navigationState, 2) << "Surveying";
    Second(1);
    Second(2);
    EXPECT_EQ(program->host.state.navigationState, 2);
    // The fourth observation brings the mean within 10 m; the next epoch
    // holds the position.
    Second(3);
    Second(4);
    // The survey is over: a time-only fix, and the decoder stops TIM-SVIN.
    EXPECT_EQ(program->host.state.navigationState, 1);
    EXPECT_NE(std::find(program->host.sent.begin(), program->host.sent.end(),
                        UbxMessageRateCommand(0x0D, 0x04, 0)),
              program->host.sent.end());
    EXPECT_TRUE(receiver->PpsOn());
}

TEST_F(SimUblox, FixedModeHoldsPositionAtOnce) {
    Make(SimFormat::Binary);
    (void)Send(Tmode2(2, 0, 0));
    Second(0);
    // Fixed mode skips the survey, so the first tick already shows a time-only fix.
    EXPECT_EQ(program->host.state.navigationState, 1);
    EXPECT_EQ(program->host.Cell(kFixCell), "Time only fix (0-D Nav)");
}

struct LeapCase {
    bool announced;
    std::uint8_t messageClass;  // AID-HUI polled or NAV-TIMELS sent
    std::uint8_t messageId;
    std::int32_t pending;
    std::int32_t indicator;
};

class SimUbloxLeap : public SimUblox, public ::testing::WithParamInterface<LeapCase> {};

TEST_P(SimUbloxLeap, LeapSecondInformationReachesTheReceiverState) {
    const LeapCase& c = GetParam();
    SimScenario scenario;
    if (c.announced) {
        scenario.events = {{0, SimEventKind::LeapSecondAnnounced}};  // end of June
    }
    Make(SimFormat::Binary, scenario);
    // AID-HUI is not periodic, so it is polled after a tick. NAV-TIMELS is switched on at rate 1
    // before the tick.
    if (c.messageClass == 0x0B) {
        Second(0);
        (void)Send(UbxCommand(c.messageClass, c.messageId));
    } else {
        (void)Send(UbxMessageRateCommand(c.messageClass, c.messageId, 1));
        Second(0);
    }
    const ReceiverState& state = program->host.state;
    EXPECT_EQ(state.gpsUtcOffset, 18);
    EXPECT_EQ(state.leapPending, c.pending);
    EXPECT_EQ(state.leapIndicator, c.indicator);
}

// With nothing announced, the two sources differ in pending: AID-HUI gives -1 and NAV-TIMELS gives
// 0.
INSTANTIATE_TEST_SUITE_P(Sources, SimUbloxLeap,
                         ::testing::Values(LeapCase{true, 0x0B, 0x02, 1, 1},
                                           LeapCase{false, 0x0B, 0x02, -1, 0},
                                           LeapCase{true, 0x01, 0x26, 1, 1},
                                           LeapCase{false, 0x01, 0x26, 0, 0}));

TEST_F(SimUblox, AntennaFaultIsReportedInBothFormats) {
    SimScenario scenario;
    // The fault starts at second 1, so tick 0 still reads antenna OK.
    scenario.events = {{1, SimEventKind::AntennaFault}};
    for (const SimFormat format : {SimFormat::Binary, SimFormat::Nmea}) {
        Make(format, scenario);
        Second(0);
        EXPECT_EQ(program->host.state.antennaState, 0);
        Second(1);
        EXPECT_EQ(program->host.state.antennaState, 2) << "antenna open";
        // An open antenna also stops the pulse.
        EXPECT_FALSE(receiver->PpsOn());
    }
}

TEST_F(SimUblox, PowerCycleForgetsTheConfiguration) {
    Make(SimFormat::Binary);
    (void)Send(UbxPortSetupCommand(38400));
    (void)Send(UbxMessageRateCommand(0x01, 0x02, 0));
    (void)Send(UbxSaveConfigCommand());
    receiver->PowerCycle();
    // A power cycle drops even the saved settings: the rate returns to 9600 and NAV-POSLLH is on
    // again.
    EXPECT_EQ(receiver->Rate(), 9600);
    Second(0);
    EXPECT_FALSE(program->host.Fixes().empty()) << "NAV-POSLLH is on again";
}

TEST_F(SimUblox, ResetRestartsFromTheSavedConfiguration) {
    Make(SimFormat::Binary);
    (void)Send(UbxPortSetupCommand(19200));
    (void)Send(UbxSaveConfigCommand());
    (void)Send(UbxPortSetupCommand(38400));
    EXPECT_EQ(receiver->Rate(), 38400);
    program->ClearMessages();
    // CFG-RST: hot start, controlled software reset. Not acknowledged.
    EXPECT_TRUE(Send(UbxCommand(0x06, 0x04, std::string("\x00\x00\x01\x00", 4))).empty());
    // Reset reloads the saved 19200, not the unsaved 38400.
    EXPECT_EQ(receiver->Rate(), 19200);
    // A hot start navigates again within a few seconds.
    for (std::int64_t s = 0; s < 3; ++s) {
        Second(s);
    }
    EXPECT_FALSE(program->host.Fixes().empty());
}

TEST_F(SimUblox, PulseIsOffAt100Hz) {
    Make(SimFormat::Binary);
    Second(0);
    EXPECT_TRUE(receiver->PpsOn());
    (void)Send(Tp5(100));
    // A 100 Hz setting turns the pulse output off, and 1 Hz turns it back on. Both commands are
    // acknowledged.
    EXPECT_FALSE(receiver->PpsOn());
    (void)Send(Tp5(1));
    EXPECT_TRUE(receiver->PpsOn());
    EXPECT_EQ(program->UbxTextCount("UBX-ACK ACK"), 2);
}

TEST(SimUbloxMessages, EcefOfAKnownPoint) {
    // 0 N 0 E on the ellipsoid lies on the x axis at the semi-major axis.
    const EcefCm origin = EcefOf(0.0, 0.0, 0.0);
    // The semi-major axis of 6378137 m gives 637813700 cm.
    EXPECT_EQ(origin.x, 637813700);
    EXPECT_EQ(origin.y, 0);
    EXPECT_EQ(origin.z, 0);
    EXPECT_EQ(Le32(0x01020304), std::string("\x04\x03\x02\x01", 4));
}

}  // namespace
}  // namespace horalux::sim
