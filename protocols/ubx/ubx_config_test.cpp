/*
 * Feeds payloads built by hand through CUbxDecoder::DecodeUbxMessage with a test host, then checks
 * the returned line, the calls the host recorded and the receiver state it holds. Details appear
 * only after host.rawWindowOpen is set, as the detail tests with and without it show. Each test
 * shares one host and decoder, so recorded calls are cleared where a test decodes more than once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/ubx/ubx_decoder.h"
#include "protocols/ubx/ubx_fake_host.h"
#include "protocols/ubx/ubx_test_messages.h"

namespace horalux {
namespace {

class UbxConfigTest : public ::testing::Test {
  protected:
    // Wraps class, identity and payload into a whole message before decoding.
    std::string Decode(std::uint8_t messageClass, std::uint8_t messageId,
                       const CUbxPayload& payload) {
        return decoder.DecodeUbxMessage(UbxMessage(messageClass, messageId, payload));
    }
    CFakeUbxHost host;
    // Declared after host, so host exists before the decoder is built from it.
    CUbxDecoder decoder{host, host.UbxParts()};
};

TEST_F(UbxConfigTest, MonVerNamesTheReceiverAndItsExtensions) {
    // 100 bytes hold the 40 bytes of version texts and exactly two 30-byte extensions, at 40 and
    // 70.
    CUbxPayload ver(100);
    ver.PutText(0, "ROM CORE 3.01 (107888)").PutText(30, "00080000");
    ver.PutText(40, "FWVER=SPG 3.01").PutText(70, "PROTVER=18.00");
    EXPECT_EQ(Decode(0x0A, 0x04, ver),
              "UBX-MON-VER  Software Version ROM CORE 3.01 (107888), Hardware Version 00080000, "
              "FWVER=SPG 3.01, PROTVER=18.00\n");
    EXPECT_EQ(host.rxIdText,
              "u-blox Receiver/Software Version\n"
              "Software Version: ROM CORE 3.01 (107888)\n"
              "Hardware Version: 00080000\n"
              "ROM and extensions:\n"
              "FWVER=SPG 3.01\n"
              "PROTVER=18.00\n");
}

TEST_F(UbxConfigTest, MonVerTextsAreBoundedByTheirFields) {
    // No terminating zero anywhere: each text ends with its field.
    CUbxPayload ver;
    // 80 bytes in all: the slot at 70 has only 10 bytes, fewer than the 30 an extension needs.
    ver.PutText(0, std::string(30, 'S')).PutText(30, std::string(10, 'H'));
    ver.PutText(40, std::string(30, 'E')).PutText(70, std::string(10, 'x'));
    (void)Decode(0x0A, 0x04, ver);
    EXPECT_EQ(host.rxIdText,
              "u-blox Receiver/Software Version\nSoftware Version: " + std::string(30, 'S') +
                  "\nHardware Version: " + std::string(10, 'H') + "\nROM and extensions:\n" +
                  std::string(30, 'E') + "\n")
        << "the partial second extension is not read";
}

TEST_F(UbxConfigTest, MonVerReadsAtMostTwentyNineExtensions) {
    // 31 filled slots, of which only EXT0 to EXT28 are read.
    CUbxPayload ver(40 + 31 * 30);
    for (std::size_t k = 0; k < 31; ++k) {
        ver.PutText(40 + 30 * k, "EXT" + std::to_string(k));
    }
    (void)Decode(0x0A, 0x04, ver);
    EXPECT_NE(host.rxIdText.find("EXT28\n"), std::string::npos);
    EXPECT_EQ(host.rxIdText.find("EXT29"), std::string::npos);
}

TEST_F(UbxConfigTest, MonHwReportsTheAntenna) {
    struct Case {
        std::uint32_t aStatus;
        std::int32_t antenna;
    };
    // Values 0, 1 and 5 all give -1.
    const Case cases[] = {{0, -1}, {1, -1}, {2, 0}, {3, 1}, {4, 2}, {5, -1}};
    for (const Case& c : cases) {
        host.antennaCalls.clear();
        (void)Decode(0x0A, 0x09, CUbxPayload(60).PutU1(20, c.aStatus));
        EXPECT_EQ(host.antennaCalls, (std::vector<std::int32_t>{c.antenna})) << c.aStatus;
    }
    host.antennaCalls.clear();
    (void)Decode(0x0A, 0x09, CUbxPayload(59).PutU1(20, 2));
    EXPECT_TRUE(host.antennaCalls.empty()) << "too short";
}

TEST_F(UbxConfigTest, MonHwDetailsFollowTheLayoutOfItsLength) {
    host.rawWindowOpen = true;
    // 60 bytes: jamInd at 45, pinIrq at 48; 68 bytes move them to 53 and 56. pinIrq prints with
    // four hexadecimal digits, so 0xAB shows as 00AB.
    const std::string newer = Decode(0x0A, 0x09, CUbxPayload(60).PutU1(45, 7).PutU4(48, 0xAB));
    EXPECT_NE(newer.find("jamInd = 7, pinIrq = 00AB"), std::string::npos) << newer;
    const std::string older = Decode(0x0A, 0x09, CUbxPayload(68).PutU1(53, 9).PutU4(56, 0xCD));
    EXPECT_NE(older.find("jamInd = 9, pinIrq = 00CD"), std::string::npos) << older;
}

TEST_F(UbxConfigTest, TimTpGivesTheQuantisationErrorInNanoseconds) {
    (void)Decode(0x0D, 0x01, CUbxPayload(16).PutI4(8, -4321));
    EXPECT_TRUE(host.state.qErrValid);
    EXPECT_DOUBLE_EQ(host.state.qErr, -4.321);
    EXPECT_EQ(host.state.qErrSerial, 1U);  // one fresh value for the counter ports
}

TEST_F(UbxConfigTest, TimSvinShowsSurveyingWhileActive) {
    (void)Decode(0x0D, 0x04, CUbxPayload(28).PutU1(25, 0));
    EXPECT_TRUE(host.navigationCalls.empty());
    host.rawWindowOpen = true;
    // Byte 24 is left zero, so valid shows as false.
    EXPECT_EQ(Decode(0x0D, 0x04, CUbxPayload(28).PutU4(0, 600).PutU4(20, 590).PutU1(25, 1)),
              "UBX-TIM-SVIN Passed survey-in observation = 600 sec, position observations = 590 "
              "sec, valid = false, active = true\n");
    EXPECT_EQ(host.navigationCalls, (std::vector<std::int32_t>{2}));
}

// Each survey-in report fills the receiver state's survey fields: seconds
// (offset 0), mean variance (16), observations (20), valid (24), active (25).
TEST_F(UbxConfigTest, TimSvinFillsTheSurveyState) {
    struct Case {
        std::uint32_t durationS, varianceMm2, observations;
        bool valid, active;
    };
    const Case cases[] = {{600, 250000, 590, false, true}, {5008, 39000, 5001, true, false}};
    // The running count must rise by one with each report.
    std::uint64_t reports = 0;
    for (const Case& c : cases) {
        (void)Decode(0x0D, 0x04,
                     CUbxPayload(28)
                         .PutU4(0, c.durationS)
                         .PutU4(16, c.varianceMm2)
                         .PutU4(20, c.observations)
                         .PutU1(24, c.valid ? 1 : 0)
                         .PutU1(25, c.active ? 1 : 0));
        EXPECT_EQ(host.state.surveyInReports, ++reports);
        EXPECT_EQ(host.state.surveyInDurationS, c.durationS);
        EXPECT_EQ(host.state.surveyInMeanVarianceMm2, c.varianceMm2);
        EXPECT_EQ(host.state.surveyInObservations, c.observations);
        EXPECT_EQ(host.state.surveyInValid, c.valid);
        EXPECT_EQ(host.state.surveyInActive, c.active);
    }
}

TEST_F(UbxConfigTest, ConfigurationEchoesAreShownInDetail) {
    host.rawWindowOpen = true;
    CUbxPayload prt(20);
    // mode 0x8C0 prints as 000008C0 through the %8.8lX conversion.
    prt.PutU1(0, 1).PutU4(4, 0x8C0).PutU4(8, 9600).PutU2(12, 3).PutU2(14, 3);
    EXPECT_EQ(Decode(0x06, 0x00, prt),
              "UBX-CFG-PRT portID = UART #1, res0 = 0, res1 = 0, mode = 000008C0, baudRate = 9600, "
              "inProtoMask = 0003, outProtoMask = 0003, flags = 0000, pad = 0\n");
    EXPECT_EQ(Decode(0x0D, 0x11, CUbxPayload(8).PutU4(4, 32768)),
              "UBX-TIM-DOSC ver = 0, D/A value = 32768\n");

    CUbxPayload tp5(32);
    // 0x80000000 and 100000 give ratios 0.5 and 0.000015 once flags select ratios.
    tp5.PutU4(8, 1).PutU4(12, 10000000).PutU4(16, 0x80000000U).PutU4(20, 100000);
    tp5.PutU4(28, 0x08);  // frequencies, pulse ratios
    EXPECT_EQ(Decode(0x06, 0x31, tp5),
              "UBX-CFG-TP5 TimePulse0, res0 = 0, res2 = 0, antCableDelay = 0 ns, rfGroupDelay = 0 "
              "ns, freqPeriod = 1 Hz, freqPeriodLock = 10000000 Hz, pulseLenRatio = 0.500000 "
              "ratio, pulseLenRatioLock = 0.000015 ratio, userDelay = 0 ns, ubx_flags = 0x8\n");
    tp5.PutU4(28, 0x10);  // periods, pulse lengths
    // With bit 4 set and bit 3 clear, the same raw values print in us.
    EXPECT_NE(Decode(0x06, 0x31, tp5)
                  .find("freqPeriod = 1 us, freqPeriodLock = 10000000 us, "
                        "pulseLenRatio = 2147483648 us, pulseLenRatioLock = "
                        "100000 us"),
              std::string::npos);
}

TEST_F(UbxConfigTest, DetailsAreBuiltOnlyWhenWanted) {
    // Without details each full-length message yields only its name, a space and a newline.
    EXPECT_EQ(Decode(0x06, 0x00, CUbxPayload(20)), "UBX-CFG-PRT \n");
    EXPECT_EQ(Decode(0x06, 0x24, CUbxPayload(36)), "UBX-CFG-NAV5 \n");
    EXPECT_EQ(Decode(0x06, 0x1D, CUbxPayload(28)), "UBX-CFG-TMODE \n");
    EXPECT_EQ(Decode(0x06, 0x3D, CUbxPayload(28)), "UBX-CFG-TMODE2 \n");
    EXPECT_EQ(Decode(0x06, 0x07, CUbxPayload(20)), "UBX-CFG-TP \n");
    // A 35-byte CFG-NAV5, one byte short of 36, gives the class name followed by " ..." instead.
    EXPECT_EQ(Decode(0x06, 0x24, CUbxPayload(35)), "UBX-CFG  ...\n");
}

}  // namespace
}  // namespace horalux
