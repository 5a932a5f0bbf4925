// Identification, configuration echoes, self tests, Synergy messages, and
// the decoder's common frame: unknown and malformed messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/oncore/oncore_decoder.h"
#include "protocols/oncore/oncore_test_host.h"

namespace horalux {
namespace {

using test::CFakeOncoreHost;
using test::CMessage;

// Each test builds a decoder over a fresh fake host and that host's parts. `Decode` returns the
// reply text, while the host records what reached the state, windows, logs and commands.
class OncoreConfigTest : public ::testing::Test {
  protected:
    std::string Decode(const std::string& message) { return decoder.DecodeOncoreMessage(message); }

    CFakeOncoreHost host;
    COncoreDecoder decoder{host, host.Parts()};
};

// ---- "@@Cj".

// An identification message: blanks, the given texts at their positions,
// CR LF line ends, padded to the full length.
CMessage Cj(std::initializer_list<std::pair<std::size_t, std::string_view>> texts) {
    // The 287 blanks fill everything from offset 4 up to the declared length 291. Later texts
    // overwrite the blanks at their offsets, and the blanks remain as padding.
    CMessage m("Cj", 291);
    m.Text(4, std::string(287, ' '));
    for (const auto& [at, text] : texts) {
        m.Text(at, text);
    }
    return m;
}

// A Motorola identification: "MOTOROLA" in the copyright line, the model
// text after "MODEL # " at 60, firmware fields at 84 and 112.
CMessage MotorolaCj(std::string_view model, std::string_view firmware1,
                    std::string_view firmware2) {
    // The offsets are the ones the identification decoder reads: the model text at 60 and the two
    // firmware fields at 84 and 112. The other lines only shape a realistic message.
    return Cj({{4, "COPYRIGHT 1991-1997 MOTOROLA INC.\r\n"},
               {52, "MODEL # "},
               {60, model},
               {78, "\r\nSWV "},
               {84, firmware1},
               {96, "\r\nREVISION "},
               {112, firmware2},
               {124, "\r\nSOFTWARE DATE  Aug 13 1998  \r\n"}});
}

TEST_F(OncoreConfigTest, IdentificationModelTable) {
    struct Case {
        const char* name;
        CMessage message;
        std::int32_t model;
        const char* firmwareText;
        float firmwareVersion;
        bool plus;
        bool plusPlus;
        bool nmeaMode;
    };
    // The firmware text joins the two fields with a dot. In "trailing run read as a number",
    // "V1.0" and "12" give "V1.0.12" and version 1.0. SSR-M8T++ differs only by firmware 4.20
    // versus 4.21, which flips NMEA support.
    const Case cases[] = {
        {"M12 (T at position 5)", MotorolaCj("P273T12345", "1", "3"), 3, "1.3", 1.3F, false, false,
         true},
        {"M12 timing (T wins over P2)", MotorolaCj("P283T12T11", "2", "0"), 3, "2.0", 2.0F, false,
         false, true},
        {"M12+", MotorolaCj("P283D12345", "2", "0"), 4, "2.0", 2.0F, false, false, true},
        {"M12M", MotorolaCj("P322D12345", "1", "1"), 5, "1.1", 1.1F, false, false, true},
        {"GT", MotorolaCj("R1223N1111", "1", "8"), 1, "1.8", 1.8F, false, false, true},
        {"UT", MotorolaCj("R1223U1111", "1", "8"), 8, "1.8", 1.8F, false, false, true},
        {"VP", MotorolaCj("B4121P1111", "8", "8"), 10, "8.8", 8.8F, false, false, true},
        {"VP6", MotorolaCj("B2121P1111", "6", "0"), 12, "6.0", 6.0F, false, false, true},
        {"XT", MotorolaCj("A1121", "1", "0"), 11, "1.0", 1.0F, false, false, true},
        {"PVT6", MotorolaCj("PVT6", "1", "0"), 6, "1.0", 1.0F, false, false, true},
        {"UT+", MotorolaCj("R5122U1115", "3", "1"), 9, "3.1", 3.1F, false, false, true},
        {"trailing run read as a number", MotorolaCj("P1", "V1.0", "12"), 3, "V1.0.12", 1.0F, false,
         false, true},
        {"unknown Motorola model", MotorolaCj("ZZ9", "1", "0"), 5, "1.0", 1.0F, false, false, true},
        {"SSR-M8T++ 4.20", Cj({{4, "Synergy Systems"}, {84, "4"}, {112, "20"}, {200, "SSR-M8T++"}}),
         25, "4.20", 4.2F, false, true, false},
        {"SSR-M8T++ 4.21", Cj({{4, "Synergy Systems"}, {84, "4"}, {112, "21"}, {200, "SSR-M8T++"}}),
         25, "4.21", 4.21F, false, true, true},
        {"SSR-6Tf+", Cj({{4, "SYNERGY"}, {84, "4"}, {112, "30"}, {170, "SSR-6Tf+ "}}), 22, "4.30",
         4.3F, true, false, true},
        {"SSR-M8F", Cj({{4, "SYNERGY"}, {84, "3"}, {112, "0"}, {170, "SSR-M8F"}}), 24, "3.0", 3.0F,
         false, false, false},
        {"i-Lotus", Cj({{26, "i-LOTUS"}, {83, "FW 1.5"}, {112, "7"}}), 21, "FW 1.5.7", 1.5F, false,
         false, true},
        {"SiRF", Cj({{15, "SiRF"}, {84, "2.5"}, {112, "1"}}), 5, "2.5.1", 2.5F, false, false, true},
        {"Conexant", Cj({{26, "CONEXANT"}, {84, "1"}, {112, "4"}}), 18, "1.4", 1.4F, false, false,
         true},
        {"SiGNAV", Cj({{26, "SIGNAV  "}, {84, "9"}, {112, "1"}}), 19, "9.1", 9.1F, false, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        // Starting from true proves that an identification expecting false actually clears the
        // flag.
        h.state.plusFirmware = true;  // cleared by every identification
        d.DecodeOncoreMessage(c.message.Bytes());
        EXPECT_EQ(ModelCode(h.state.identity.rxModel), c.model);
        EXPECT_EQ(h.state.identity.firmwareText, c.firmwareText);
        EXPECT_FLOAT_EQ(h.state.identity.firmwareVersion, c.firmwareVersion);
        EXPECT_EQ(h.state.plusFirmware, c.plus);
        EXPECT_EQ(h.state.plusPlusFirmware, c.plusPlus);
        // For i-Lotus, Conexant, SiGNAV and SiRF the host's NMEA-mode setter must not be called,
        // so the optional stays empty.
        if (c.model == 21 || c.model == 18 || c.model == 19 || c.name == std::string("SiRF")) {
            EXPECT_FALSE(h.nmeaModeSupported.has_value()) << "positional rules leave it alone";
        } else {
            EXPECT_EQ(h.nmeaModeSupported, std::optional<bool>{c.nmeaMode});
        }
    }
}

// Control bytes written at offset 200 must not reach the reply, and CR LF must become LF. The
// reply equals the window text and the one config line, each plus a newline. The software date is
// read out without its surrounding blanks.
TEST_F(OncoreConfigTest, IdentificationTextsReachWindowAndLogAsPrintableText) {
    host.idWindowOpen = true;
    CMessage m = MotorolaCj("P273T12345", "1", "3");
    m.Text(200, std::string("\x01\xff\x07", 3));
    const std::string reply = Decode(m.Bytes());
    for (const char c : reply) {
        const auto b = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (b >= 0x20 && b < 0x7F)) << "byte " << unsigned{b};
    }
    EXPECT_EQ(reply.find('\r'), std::string::npos);
    EXPECT_EQ(host.idText + "\n", reply);
    ASSERT_EQ(host.configLines.size(), 1U);
    EXPECT_EQ(host.configLines[0] + "\n", reply);
    EXPECT_NE(reply.find("MOTOROLA INC.\n"), std::string::npos);
    EXPECT_NE(reply.find("MODEL # P273T12345        \nSWV 1"), std::string::npos);
    EXPECT_EQ(host.softwareDate, "Aug 13 1998");
}

// Firmware generations 1 and 2 are not Galileo capable and 3 is. "CORE" in the maker text makes FW
// 1.02 capable, and a message with no "FW" text counts as capable.
TEST_F(OncoreConfigTest, GalileoCapabilityFromTheFirmwareGeneration) {
    struct Case {
        const char* name;
        CMessage message;
        bool capable;
    };
    const Case cases[] = {
        {"FW 1", Cj({{4, "Synergy"}, {170, "SSR-M8T FW 1.02"}}), false},
        {"FW 2", Cj({{4, "Synergy"}, {170, "SSR-M8T FW 2.01"}}), false},
        {"FW 3", Cj({{4, "Synergy"}, {170, "SSR-M8T FW 3.01"}}), true},
        {"CORE firmware", Cj({{4, "Synergy CORE"}, {170, "SSR-M8T FW 1.02"}}), true},
        {"no FW", MotorolaCj("P273T12345", "1", "3"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        d.DecodeOncoreMessage(c.message.Bytes());
        EXPECT_EQ(h.galileoCapable, std::optional<bool>{c.capable});
    }
}

// A message cut to 122 bytes, one byte short or one byte long, gets only the dots reply. The
// preset model 9 survives and nothing reaches the window or the config lines.
TEST_F(OncoreConfigTest, ShortIdentificationChangesNothing) {
    host.idWindowOpen = true;
    host.state.identity.rxModel = ModelFromCode(9);
    const CMessage m = MotorolaCj("P273T12345", "1", "3");
    for (const std::string& bad : {m.Bytes().substr(0, 122), m.Shorter(), m.Longer()}) {
        SCOPED_TRACE(bad.size());
        EXPECT_EQ(Decode(bad), "@@Cj ...\n");
        EXPECT_EQ(ModelCode(host.state.identity.rxModel), 9);
        EXPECT_TRUE(host.idText.empty());
        EXPECT_TRUE(host.configLines.empty());
    }
}

// ---- Configuration echoes.

TEST_F(OncoreConfigTest, ConfigurationEchoTable) {
    struct Case {
        CMessage message;
        const char* reply;
    };
    // Each case runs on a fresh host with the identification window open. The reply is the
    // expected line plus a newline, and that line without the newline is both the only config line
    // and the window text.
    const Case cases[] = {
        {CMessage("AA", 5).U8(4, 1), "@@AA Current Ephemeris Hold mode  ENABLED"},
        {CMessage("AA", 5).U8(4, 5), "@@AA Current Ephemeris Hold mode  "},
        {CMessage("AB", 5).U8(4, 2), "@@AB Application Type set to  LAND"},
        {CMessage("AB", 5).U8(4, 9), "@@AB Application Type set to  STATIC"},
        {CMessage("AC", 6).U16(4, 125), "@@AC Current 2-D to 0-D DOP Threshold is 12.500000"},
        {CMessage("AD", 6).U8(4, 30).U8(5, 90),
         "@@AD Correction Timer Thresholds (seconds): Position Fix = 30, DGPS Output = 90"},
        {CMessage("AE", 5).U8(4, 0), "@@AE Output Align-to-Minute Mode DISABLED"},
        {CMessage("AJ", 5).U8(4, 60), "@@AJ Current Differential Time-out (seconds) = 60"},
        {CMessage("AM", 8).U8(4, 3).U8(5, 25).U16(6, 400), "@@AM 3.25,400"},
        {CMessage("AN", 5).U8(4, 2), "@@AN Current Velocity Filter = 2"},
        {CMessage("AO", 5).U8(4, 1), "@@AO RTCM Port set to 4800 baud"},
        {CMessage("AO", 5).U8(4, 3), "@@AO RTCM Port set to ERROR baud"},
        {CMessage("AQ", 5).U8(4, 1), "@@AQ Position Filter Select ENABLED"},
        {CMessage("AS", 5).U8(4, 7), "@@AS Position Lock Select ERROR"},
        {CMessage("Ad", 8).I32(4, 190477129), "@@Ad Current Latitude set to 52.91031361 degrees"},
        {CMessage("Ae", 8).I32(4, -3600000), "@@Ae Current Longitude set to -1.00000000 degrees"},
        {CMessage("Af", 12).I32(4, 5591), "@@Af Current Height set to 55.91 meters (WGS84)"},
        {CMessage("Ag", 5).U8(4, 10), "@@Ag Elevation limit set to 10 degrees"},
        {CMessage("Ah", 5).U8(4, 2), "@@Ah Satellite Selection Mode AUTOMATIC HIGHEST-IN-SKY"},
        {CMessage("Ai", 6).U8(4, 3).U8(5, 17),
         "@@Ai Current Satellite Assignment on Channel 3 is Prn 17 "},
        {CMessage("Aj", 5).U8(4, 4), "@@Aj Satellite Selection xDOP: TDOP"},
        {CMessage("Ak", 6).U16(4, 5), "@@Ak Current xDop Hysteresis is 0.500000"},
        {CMessage("Al", 6).U16(4, 100), "@@Al Current 3-D to 2-D DOP Threshold is 10.000000"},
        {CMessage("Am", 9).U8(4, 0).U32(5, 0x80000001),
         "@@Am Satellite Ignore List Mask = 0x80000001"},
        {CMessage("Am", 9).U8(4, 1), "@@Am Satellite Ignore List ERROR"},
        {CMessage("An", 5).U8(4, 1), "@@An Current Almanac Update Mode is UPDATE"},
        {CMessage("Ap", 22)
             .U8(4, 49)
             .U24(5, 6378)
             .U16(8, 137)
             .U16(10, 298)
             .U32(12, 25722356)
             .I16(16, -5)
             .I16(18, 1234)
             .I16(20, 0),
         "@@Ap Datum Parameters: ID 49: semi-major axis 6378.137, inverse flattening "
         "298.257223560, delta X -0.5, delta Y 123.4, delta Z 0.0"},
        {CMessage("Aq", 5).U8(4, 0), "@@Aq Corrections: Ionospheric  and Tropospheric DISABLED"},
        {CMessage("Aq", 5).U8(4, 4), "@@Aq Corrections: Ionospheric/Tropospheric MODE ERROR"},
        {CMessage("Ar", 5).U8(4, 1), "@@Ar Position Fix Mode ALL-IN-VIEW"},
        {CMessage("As", 17).I32(4, 190477129).I32(8, 24720144).I32(12, 5591),
         "@@As Position-Hold set to  52.91031361, 6.86670667, 55.91"},
        {CMessage("Au", 9).I32(4, -1234), "@@Au Altitude-Hold Height set to -12.34 meters (WGS84)"},
        {CMessage("Av", 5).U8(4, 1), "@@Av Altitude Hold Mode ENABLED"},
        {CMessage("Bd", 20).U8(4, 0), "@@Bd, No almanac in the receiver"},
        {CMessage("Bd", 20).U8(4, 1).U8(5, 42).U8(6, 144).U8(7, 31).U32(8, 0xFFFFFFFE),
         "@@Bd, Valid almanac in the receiver, week = 42, time = 144, Sats = 31, SV id mask = "
         "0xFFFFFFFE "},
        {CMessage("Bd", 20).U8(4, 2), "@@Bd, Message field error"},
        {CMessage("Bf", 77).U8(4, 5), "@@Bf Sat 05, Ephemeris Data Message"},
        {CMessage("Cc", 77).U8(4, 12), "@@Cc Sat 12, Ephemeris Data Message ECHO"},
        {CMessage("Cb", 30).U8(4, 4).U8(5, 7).U8(6, 0xAB).U8(29, 0x01),
         "@@Cb SF 4 PG 07 DATA: AB0000 000000 000000 000000 000000 000000 000000 000001"},
        {CMessage("Cf", 4), "@@Cf Receiver Set to Default Values"},
        {CMessage("Cg", 5).U8(4, 1), "@@Cg Receiver Mode POSITION FIX (i.e., not IDLE)"},
    };
    // A fresh host and decoder per case keep one echo's state changes from leaking into the next
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        h.idWindowOpen = true;
        EXPECT_EQ(d.DecodeOncoreMessage(c.message.Bytes()), std::string(c.reply) + "\n");
        EXPECT_EQ(h.configLines, std::vector<std::string>{c.reply});
        EXPECT_EQ(h.idText, c.reply);
    }
}

// Value 2 is stored and passed to the host once. Value 200 prints ERROR and leaves the stored
// state at 2.
TEST_F(OncoreConfigTest, PositionHoldEchoSetsTheNavigationState) {
    EXPECT_EQ(Decode(CMessage("At", 5).U8(4, 2).Bytes()),
              "@@At Position Hold Mode Automatic Site Survey in Progress\n");
    EXPECT_EQ(host.navigationCalls, std::vector<std::int32_t>{2});
    EXPECT_EQ(host.state.navigationState, 2);
    EXPECT_EQ(Decode(CMessage("At", 5).U8(4, 200).Bytes()), "@@At Position Hold Mode ERROR\n");
    EXPECT_EQ(host.state.navigationState, 2);
}

// 12345 tenths gives 1234.5, 0xFFFF9C read as signed 24-bit is -100 and gives -1.00, and 250
// thousandths gives 0.250. The other five records are zero.
TEST_F(OncoreConfigTest, PseudorangeCorrectionEchoGoesToTheGpsLog) {
    CMessage m("Ce", 49);
    m.U24(4, 12345).U8(7, 14).U24(8, 0xFFFF9C).I16(11, 250).U8(13, 77);
    const std::string reply = Decode(m.Bytes());
    EXPECT_EQ(reply,
              "@@Ce Pseudorange Correction: 1234.5 [14, -1.00, 0.250, 77], [0, 0.00, 0.000, 0], "
              "[0, 0.00, 0.000, 0], [0, 0.00, 0.000, 0], [0, 0.00, 0.000, 0], [0, 0.00, 0.000, "
              "0]\n");
    EXPECT_EQ(host.logLines, std::vector<std::string>{reply.substr(0, reply.size() - 1)});
}

// ---- Self tests.

TEST_F(OncoreConfigTest, TwelveChannelSelfTestReportsAndLeavesTheTestMode) {
    host.idWindowOpen = true;
    // 0xC4 gives antenna NV and, through bit 2, RAM FAIL. Byte 5 = 0x21 fails the oscillator
    // checksum (bit 5) and channel 9 (bit 0). Byte 6 = 0x80 fails channel 8. The report must also
    // send "@@Cg".
    const std::string reply = Decode(CMessage("Ia", 7).U8(4, 0xC4).U8(5, 0x21).U8(6, 0x80).Bytes());
    EXPECT_EQ(reply,
              "@@Ia Antenna Sense: NV\n@@Ia RTC Comm & Time: PASS\n@@Ia Temperature Sensor: PASS\n"
              "@@Ia RAM: FAIL\n@@Ia ROM: PASS\n@@Ia 1KHz Presence: PASS\n@@Ia Temperature Sensor "
              "Data Checksum: PASS\n@@Ia Oscillator Data Checksum: FAIL\n@@Ia Manufacturing Data "
              "Checksum: PASS\n@@Ia Channel 12 Correlation Test: PASS\n@@Ia Channel 11 Correlation "
              "Test: PASS\n@@Ia Channel 10 Correlation Test: PASS\n@@Ia Channel 9 Correlation "
              "Test: FAIL\n@@Ia Channel 8 Correlation Test: FAIL\n@@Ia Channel 7 Correlation "
              "Test: PASS\n@@Ia Channel 6 Correlation Test: PASS\n@@Ia Channel 5 Correlation "
              "Test: PASS\n@@Ia Channel 4 Correlation Test: PASS\n@@Ia Channel 3 Correlation "
              "Test: PASS\n@@Ia Channel 2 Correlation Test: PASS\n@@Ia Channel 1 Correlation "
              "Test: PASS\n");
    EXPECT_EQ(host.idText + "\n", reply);
    EXPECT_EQ(host.commands, std::vector<std::string>{"@@Cg"});
}

// Byte 4 = 0xC1 sets bits 7 and 6, which fail the first two tests of either layout, and bit 0,
// which fails 1KHz. Byte 5 = 0x01 fails only channel 1. Only the antenna layout sets the antenna
// state, to 3.
TEST_F(OncoreConfigTest, EightChannelSelfTestDependsOnTheModel) {
    struct Case {
        std::int32_t model;
        const char* start;
        bool antenna;
    } const cases[] = {
        {10, "@@Fa RTC Comm & Time: FAIL\n@@Fa DCXO SPI Comm: FAIL\n@@Fa EEPROM: PASS", false},
        {25, "@@Fa RTC Comm & Time: FAIL\n@@Fa DCXO SPI Comm: FAIL\n@@Fa EEPROM: PASS", false},
        {8, "@@Fa Antenna Undercurrent: FAIL\n@@Fa Antenna Overcurrent: FAIL\n@@Fa RTC Comm", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        h.state.identity.rxModel = ModelFromCode(c.model);
        const std::string reply =
            d.DecodeOncoreMessage(CMessage("Fa", 6).U8(4, 0xC1).U8(5, 0x01).Bytes());
        EXPECT_TRUE(reply.starts_with(c.start)) << reply;
        EXPECT_NE(reply.find("\n@@Fa 1KHz Presence: FAIL\n@@Fa Channel 8 Correlation Test: PASS"),
                  std::string::npos);
        EXPECT_TRUE(reply.ends_with("\n@@Fa Channel 1 Correlation Test: FAIL\n")) << reply;
        EXPECT_EQ(h.antennaCalls.empty(), !c.antenna);
        if (c.antenna) {
            EXPECT_EQ(h.state.antennaState, 3);
        }
    }
}

TEST_F(OncoreConfigTest, SixChannelSelfTest) {
    // The "@@Ca" report appears under "@@Fa". 0x20 fails the RTC test through bit 5. In byte 5 =
    // 0x41, bit 6 fails 1KHz and bit 0 fails channel 1, while channel 6 on bit 5 passes.
    const std::string reply = Decode(CMessage("Ca", 6).U8(4, 0x20).U8(5, 0x41).Bytes());
    EXPECT_TRUE(reply.starts_with("@@Fa RTC Comm & Time: FAIL\n@@Fa DCXO SPI Comm: PASS\n"))
        << reply;
    EXPECT_NE(reply.find("\n@@Fa ROM LSByte Checksum: PASS\n@@Fa 1KHz Presence: FAIL\n"
                         "@@Fa Channel 6 Correlation Test: PASS\n"),
              std::string::npos);
    EXPECT_TRUE(reply.ends_with("@@Fa Channel 1 Correlation Test: FAIL\n")) << reply;
}

// ---- Synergy SSR.

TEST_F(OncoreConfigTest, SynergyMessageTable) {
    struct Case {
        CMessage message;
        const char* reply;
        const char* pane;  // constellation pane, nullptr: not touched
    };
    // The pane column is checked against the host's constellation text; nullptr means the case
    // must leave it empty. For example, 0x60 holds only the two "other" bits, so the pane shows
    // "-", and 0x09 gives "GPS + Beidou".
    const Case cases[] = {
        {CMessage("Sc", 5).U8(4, 0x03), "@@Sc GNSS Constellation Mode is GPS & GLONASS",
         "GPS & GLONASS"},
        {CMessage("Sc", 5).U8(4, 0xE4),
         "@@Sc GNSS Constellation Mode is Galileo & other #1 & Other #2 & SBAS", "Galileo & SBAS"},
        {CMessage("Sc", 5).U8(4, 0x60), "@@Sc GNSS Constellation Mode is other #1 & Other #2", "-"},
        {CMessage("Sc", 5).U8(4, 0), "@@Sc GNSS Constellation Mode is NONE (illegal)", "-"},
        {CMessage("Sx", 5).U8(4, 0x09), "@@Sx GNSS Receiver Type is GPS + Beidou", nullptr},
        {CMessage("Sx", 5).U8(4, 0), "@@Sx GNSS Receiver Type is NONE (illegal)", nullptr},
        {CMessage("SP", 8).U32(4, 10), "@@SP 2nd PPS frequency is set to 10 Hz", nullptr},
        {CMessage("Sm", 5).U8(4, 1),
         "@@Sm GNSS Receiver save all settings to non-volitile memory = settings saved", nullptr},
        {CMessage("Sm", 5).U8(4, 2),
         "@@Sm GNSS Receiver save all settings to non-volitile memory = UNKNOWN, no change "
         "(illegal value)",
         nullptr},
        {CMessage("So", 5).U8(4, 2),
         "@@So GNSS Receiver @@Ha/Hn/Bb Message Configuration is Output only GPS constellation "
         "information",
         nullptr},
        {CMessage("Sp", 5).U8(4, 18), "@@Sp GNSS Receiver current number of leap seconds = 18",
         nullptr},
        {CMessage("St", 5).U8(4, 2),
         "@@St GNSS Receiver Date/Time/PPS Alignment is UTC = UTC (USNO) with leap seconds",
         nullptr},
        {CMessage("St", 5).U8(4, 0),
         "@@St GNSS Receiver Date/Time/PPS Alignment is UNKNOWN (illegal value)", nullptr},
        {CMessage("Sz", 5), "@@Sz System Power-On FAILURE.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CFakeOncoreHost h;
        COncoreDecoder d(h, h.Parts());
        EXPECT_EQ(d.DecodeOncoreMessage(c.message.Bytes()), std::string(c.reply) + "\n");
        EXPECT_EQ(h.constellation, c.pane == nullptr ? "" : c.pane);
    }
}

TEST_F(OncoreConfigTest, SatelliteTrackingListsTwentyFourRecords) {
    // Only the first of the 24 records is filled (offsets 13 to 19), so every later record prints
    // as zeros.
    CMessage m("Sa", 181);
    m.U8(4, 1).U8(5, 21).U16(6, 2026).U8(8, 7).U8(9, 33).U8(10, 30).U8(11, 12).U8(12, 3);
    m.U8(13, 14).U8(14, 1).U8(15, 47).U16(16, 300).U8(18, 41).U8(19, 1);
    const std::string reply = Decode(m.Bytes());
    EXPECT_TRUE(
        reply.starts_with("@@Sa 01/21/2026, 07:33:30, SV=12, ST=3, [SVID 14, Type 1, "
                          "C/No=47, AZ=300, EL=41, Used=1][SVID 0, Type 0,"))
        << reply;
    EXPECT_TRUE(reply.ends_with("[SVID 0, Type 0, C/No=0, AZ=0, EL=0, Used=0]\n"));
}

TEST_F(OncoreConfigTest, VendorDataIsListed) {
    // "@@Wb" bytes 1 and 0x34 list as "1 (0x01), 52 (0x34)". Both "@@Ws" lengths give the same
    // quoted text. "@@Tj" adds no text and shows the dots. In "@@Tk" the byte at 61 is the last
    // one listed.
    EXPECT_EQ(Decode(CMessage("Wb", 6).U8(4, 1).U8(5, 0x34).Bytes()),
              "@@Wb , 1 (0x01), 52 (0x34)\n");
    EXPECT_EQ(Decode(CMessage("Ws", 16).Text(4, "SN 12\x01").Bytes()), "@@Ws \"SN 12\"\n");
    EXPECT_EQ(Decode(CMessage("Ws", 15).Text(4, "SN 12").Bytes()), "@@Ws \"SN 12\"\n");
    EXPECT_EQ(Decode(CMessage("Tj", 24).Bytes()), "@@Tj ...\n");
    const std::string tk = Decode(CMessage("Tk", 62).U8(61, 0xAB).Bytes());
    EXPECT_TRUE(tk.starts_with("@@Tk <00><00>")) << tk;
    EXPECT_TRUE(tk.ends_with("<00><AB>\n")) << tk;
}

// ---- The common frame.

TEST_F(OncoreConfigTest, NotAMotorolaMessageGivesNoText) {
    // Empty input, a three-byte fragment, an NMEA sentence and a single '@' give no text and are
    // not logged.
    for (const std::string& bad :
         {std::string(), std::string("@@H"), std::string("$GPGGA,1"), std::string("@xHa12345")}) {
        EXPECT_EQ(Decode(bad), "");
    }
    EXPECT_TRUE(host.binaryLog.empty());
}

TEST_F(OncoreConfigTest, EveryMessageReachesTheBinaryLogAndUnknownOnesShowDots) {
    // An unknown identity shows the dots, and a non-printable identity is dropped from the shown
    // head. All three raw messages, control bytes included, reach the binary log unchanged.
    EXPECT_EQ(Decode("@@Zz\x01\x02"), "@@Zz ...\n");
    EXPECT_EQ(Decode("@@Eq 12345"), "@@Eq ...\n");
    EXPECT_EQ(Decode(std::string("@@\x01\xff", 4)), "@@ ...\n") << "non-printable identity";
    ASSERT_EQ(host.binaryLog.size(), 3U);
    EXPECT_EQ(host.binaryLog[0], "@@Zz\x01\x02");
}

// Every identity with a handler, one byte short and one byte long: the
// state, the position object and the logs stay as they were.
TEST_F(OncoreConfigTest, ShortOrOverlongMessagesChangeNothing) {
    struct Case {
        const char* identity;
        std::size_t length;
    } const cases[] = {
        {"Ha", 151}, {"Hb", 51},  {"Ea", 73},  {"Ba", 65},  {"Bb", 89}, {"Ek", 68}, {"Bk", 66},
        {"Ck", 4},   {"Eg", 155}, {"Bg", 119}, {"Gj", 18},  {"Bj", 5},  {"Bo", 5},  {"Hn", 75},
        {"En", 66},  {"Bn", 56},  {"Hr", 167}, {"Ax", 6},   {"Ay", 8},  {"Az", 8},  {"AP", 5},
        {"Gd", 5},   {"At", 5},   {"As", 17},  {"Cj", 291}, {"Fa", 6},  {"Ia", 7},  {"Sc", 5},
        {"Sa", 181}, {"Cf", 4},   {"Ce", 49},  {"Tr", 594}, {"Ws", 15},
    };
    for (const Case& c : cases) {
        CMessage m(c.identity, c.length);
        // Plausible contents: a valid date, counts, flags.
        if (c.length > 14) {
            m.Time(2024, 3, 10, 12, 0, 5);
        }
        if (c.length > 5) {
            m.U8(4, 1).U8(5, 1);
        }
        for (const std::string& bad :
             {m.Shorter(),
              c.identity == std::string("Ws") ? m.Bytes() + std::string(2, '\0') : m.Longer()}) {
            SCOPED_TRACE(std::string(c.identity) + " of " + std::to_string(bad.size()));
            CFakeOncoreHost h;
            COncoreDecoder d(h, h.Parts());
            h.idWindowOpen = true;
            h.textLines = true;
            // Snapshots taken before decoding so every field can be compared afterwards. The
            // window and text lines are enabled so that any stray output would be recorded.
            const ReceiverState before = h.state;
            const CSatelliteTable satellitesBefore = h.satellites;
            const std::string reply = d.DecodeOncoreMessage(bad);
            EXPECT_TRUE(reply == std::string("@@") + c.identity + " ...\n" ||
                        reply.ends_with("????\n") || (bad.size() < 4 && reply.empty()))
                << reply;
            EXPECT_EQ(h.state.gpsTime, before.gpsTime);
            EXPECT_EQ(h.state.identity, before.identity);
            EXPECT_EQ(h.state.leapPending, before.leapPending);
            EXPECT_EQ(h.state.gpsUtcOffset, before.gpsUtcOffset);
            EXPECT_EQ(h.state.qErrValid, before.qErrValid);
            EXPECT_EQ(h.state.antennaState, before.antennaState);
            EXPECT_EQ(h.state.navigationState, before.navigationState);
            EXPECT_EQ(h.satellites.channels, satellitesBefore.channels);
            EXPECT_EQ(h.satellites.prnElevation, satellitesBefore.prnElevation);
            EXPECT_TRUE(h.nav.fixes.empty());
            EXPECT_EQ(h.nav.Gdop(), 0.0);
            EXPECT_TRUE(h.syncTimes.empty());
            EXPECT_TRUE(h.configLines.empty());
            EXPECT_TRUE(h.logLines.empty());
            EXPECT_TRUE(h.idText.empty());
            EXPECT_TRUE(h.commands.empty());
            EXPECT_TRUE(h.cells.empty());
            EXPECT_TRUE(h.timers.empty());
            EXPECT_EQ(h.calendar.PpsOffsetNs(), 0U);
            EXPECT_EQ(h.calendar.EpochOffsetMs(), 0);
            EXPECT_EQ(h.ppsArms, 0);
        }
    }
}

}  // namespace
}  // namespace horalux
