/*
 * Drives CNmeaDecoder through a fake host and checks what each Garmin reply, text sentence and
 * other sentence leaves in the host: receiver ID text, configuration lines, log records, antenna
 * calls and fixes. Most cases go through the fixture's Decode helper. The short-input cases call
 * DecodeNmeaSentence on raw text instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/nmea/nmea_decoder.h"
#include "protocols/nmea/nmea_fake_host.h"

namespace horalux {
namespace {

class NmeaGarminTest : public ::testing::Test {
  protected:
    // Sentences are passed through FramedSentence before decoding.
    bool Decode(std::string_view sentence) {
        return decoder.DecodeNmeaSentence(FramedSentence(sentence));
    }
    CFakeNmeaHost host;
    // The decoder is declared after host, so host is constructed first and exists for the
    // decoder's whole life.
    CNmeaDecoder decoder{host, host.NmeaParts()};
};

TEST_F(NmeaGarminTest, StatusReplyFillsTheReceiverIdWindow) {
    EXPECT_TRUE(Decode("$PGRMT,GPS 15x-W software ver. 4.20,P,P,R,R,P,C,32"));
    EXPECT_EQ(host.rxIdText,
              "GPS 15x-W software ver. 4.20\n"
              "ROM checksum test (P=pass, F=fail) = P\n"
              "Receiver failure? (P=pass, F=fail) = P\n"
              "Stored Data (L=lost, R=retained) = R\n"
              "Real time clock (L=lost, R=retained) = R\n"
              "Oscillator drift (P=pass, F=fail) = P\n"
              "Data collection (C = collecting) = C\n"
              "Board temperature (degrees C) = 32\n");
    // The status reply uses SetRxIdText and never sets configText.
    EXPECT_TRUE(host.configLines.empty()) << "the status reply is not logged";
}

TEST_F(NmeaGarminTest, InitialisationReplyAppendsItsLinesAndLogsTheLast) {
    // Seeded text shows the initialisation reply appends rather than replaces.
    host.rxIdText = "before\n";
    EXPECT_TRUE(Decode("$PGRMI,4807.038,N,01131.000,E,181022,113258,A"));
    EXPECT_EQ(host.rxIdText,
              "before\n"
              "$PRGMI Initialization Message:\n"
              "  Latitude = 48 deg  07.038 min N\n"
              "  Longitude = 011 deg  31.000 min E\n"
              "  Day = 18, Month = 10, Year = 22\n"
              "  Hour = 11, Minute = 32, Second = 58\n"
              "  Acq Reset = A\n");
    // Only the final line is expected, matching configText being overwritten per line.
    EXPECT_EQ(host.configLines, (std::vector<std::string>{"  Acq Reset = A\n"}));
}

TEST_F(NmeaGarminTest, ShortInitialisationFieldsNeverReadPastTheirEnd) {
    // Fields shorter than their splits: latitude "4" gives degrees "4" and empty minutes, and the
    // missing acquisition field shows its default.
    EXPECT_TRUE(Decode("$PGRMI,4,,0,,1,2"));
    EXPECT_EQ(host.rxIdText,
              "$PRGMI Initialization Message:\n"
              "  Latitude = 4 deg   min \n"
              "  Longitude = 0 deg   min \n"
              "  Day = 1, Month = , Year = 1\n"
              "  Hour = 2, Minute = , Second = 2\n"
              "  Acq Reset = 000000\n");
    host.rxIdText.clear();
    // A bare head with no fields at all; every printed value comes from the defaults.
    EXPECT_TRUE(decoder.DecodeNmeaSentence("$PGRMI"));
    EXPECT_EQ(host.rxIdText,
              "$PRGMI Initialization Message:\n"
              "  Latitude = 00 deg  00.0000 min \n"
              "  Longitude = 000 deg  00.0000 min \n"
              "  Day = 00, Month = 00, Year = 00\n"
              "  Hour = 00, Minute = 00, Second = 00\n"
              "  Acq Reset = 000000\n");
}

TEST_F(NmeaGarminTest, ConfigurationReplyListsEveryField) {
    // Fourteen fields against twelve labels: the trailing "4" and "30" must not appear.
    EXPECT_TRUE(Decode("$PGRMC,A,392.0,100,6378137.000,298.257223563,0.00,0.00,0.00,A,3,1,2,4,30"));
    EXPECT_EQ(host.rxIdText,
              "$PGRMC Configuration Message:\n"
              "  Fix Mode = A\n"
              "  Altitude (MSL) = 392.0 meters\n"
              "  Earth Datum Index = 100\n"
              "  Semi-major axis = 6378137.000 meters\n"
              "  Inverse Flattening factor = 298.257223563\n"
              "  Delta-X = 0.00\n"
              "  Delta-Y = 0.00\n"
              "  Delta-Z = 0.00\n"
              "  Differential Mode = A\n"
              "  Baud Rate = 3\n"
              "  Velocity Filter = 1\n"
              "  Null field = 2\n");
    EXPECT_EQ(host.configLines, (std::vector<std::string>{"  Null field = 2\n"}));
}

TEST_F(NmeaGarminTest, OutputControlEcho) {
    EXPECT_TRUE(Decode("$PGRMO,GPGGA,1"));
    // The empty target field must read "NONE".
    EXPECT_TRUE(Decode("$PGRMO,,2"));
    EXPECT_EQ(host.rxIdText,
              "$PGRMO: Target Sentence = GPGGA,   Mode = 1\n"
              "$PGRMO: Target Sentence = NONE,   Mode = 2\n");
    EXPECT_EQ(host.configLines.size(), 2U);
}

TEST_F(NmeaGarminTest, RepeatedRepliesAreRecognisedAndIgnored) {
    EXPECT_TRUE(Decode("$PGRMO,GPGGA,1"));
    // The identical second sentence adds neither a log line nor window text.
    EXPECT_TRUE(Decode("$PGRMO,GPGGA,1"));
    EXPECT_EQ(host.configLines.size(), 1U);
    EXPECT_EQ(host.rxIdText, "$PGRMO: Target Sentence = GPGGA,   Mode = 1\n");
}

TEST_F(NmeaGarminTest, TextSentenceReportsTheAntenna) {
    struct Case {
        std::string_view sentence;
        std::int32_t antenna;
    };
    // OK, SHORT and OPEN map to 0, 1 and 2; any other value, including an empty one, maps to -1.
    // The GN talker is read like GP.
    const Case cases[] = {
        {"$GPTXT,01,01,02,ANTSTATUS=OK", 0},   {"$GPTXT,01,01,02,ANTSTATUS=SHORT", 1},
        {"$GNTXT,01,01,02,ANTSTATUS=OPEN", 2}, {"$GPTXT,01,01,02,ANTSTATUS=INIT", -1},
        {"$GPTXT,01,01,02,ANTSTATUS=", -1},
    };
    for (const Case& c : cases) {
        host.antennaCalls.clear();
        EXPECT_TRUE(Decode(c.sentence)) << c.sentence;
        EXPECT_EQ(host.antennaCalls, (std::vector<std::int32_t>{c.antenna})) << c.sentence;
    }
    host.antennaCalls.clear();
    // A text without ANTSTATUS makes no antenna call.
    EXPECT_TRUE(Decode("$GPTXT,01,01,02,u-blox ag - www.u-blox.com"));
    EXPECT_TRUE(host.antennaCalls.empty());
}

TEST_F(NmeaGarminTest, OtherSentencesAreLoggedWhenARecordIsDue) {
    host.logRecordDue = true;
    EXPECT_TRUE(Decode("$PSYN,VEL,1.0,2.0"));
    // Expected false although the sentence is still logged below; the unknown talker at 335 is
    // logged too.
    EXPECT_FALSE(Decode("$PGRME,7.6,M,41.7,M,42.4,M"));
    EXPECT_FALSE(Decode("$XXGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
    EXPECT_TRUE(Decode("$GPGLL,4916.45,N,12311.12,W,225444,A"));
    EXPECT_TRUE(Decode("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"));
    // Only the first three sentences are expected as records; GLL and VTG decode but add none.
    EXPECT_EQ(host.logRecords,
              (std::vector<std::string>{
                  "$PSYN,VEL,1.0,2.0", "$PGRME,7.6,M,41.7,M,42.4,M",
                  "$XXGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"}));
    EXPECT_TRUE(host.Fixes().empty()) << "an unknown talker is not read";
}

TEST_F(NmeaGarminTest, AnythingAtAllIsDecodedWithoutHarm) {
    // Inputs cut off at many points, for crash and misuse coverage only.
    for (const std::string_view text :
         {"", "$", "$G", "$GPGS", "$GPGSV,", "$PGRM", "$PGRMT", "$PGRMC", "$PGRMO,", "$GPTXT",
          "$GPRMC", "$GPRMC,", "$GPZDA,", "$GPGLL", "GPGGA,1,2", ",,,,,,,,,,,,,,,,,,,,,,,"}) {
        (void)decoder.DecodeNmeaSentence(text);
    }
    EXPECT_TRUE(host.Fixes().empty());
    // No time is set from any of these inputs.
    EXPECT_EQ(host.state.gpsTime, 0);
}

}  // namespace
}  // namespace horalux
