/*
 * Checks the satellite part of the NMEA decoder: how per-system satellite numbers map onto one
 * extended numbering, which system each talker names, and how GSV groups fill a 16-record channel
 * table. A fixture feeds sentences through CNmeaDecoder into a CFakeNmeaHost, then reads back the
 * table and the "Visible" display cell. Tracked satellites fill the table from the front and
 * untracked ones from the back. An epoch ends on GGA, when the groups of all GSA-named systems
 * have come, or after a gap of more than 1.5 s. Only then is the in-view total shown.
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

TEST(MapGnssSatelliteNumber, GivesTheExtendedNumbers) {
    struct Case {
        std::int32_t system;
        std::int32_t n;
        std::int32_t mapped;
    };
    // Each case is system, number and expected result. System 1 maps 33..64 to n + 87 (33 → 120),
    // system 3 maps 1..36 to n + 210, and system 4 maps 1..5 to n + 158 and 6..37 to n + 27.
    // System 5 maps 1..10 to n + 192. Any other system, and a zero, negative or out-of-band
    // number, comes back unchanged.
    const Case cases[] = {
        {1, 12, 12}, {1, 32, 32},  {1, 33, 120}, {1, 64, 151}, {2, 70, 70},   {2, 5, 5},
        {3, 1, 211}, {3, 36, 246}, {3, 37, 37},  {4, 1, 159},  {4, 5, 163},   {4, 6, 33},
        {4, 37, 64}, {4, 38, 38},  {5, 1, 193},  {5, 10, 202}, {5, 11, 11},   {6, 7, 7},
        {0, 7, 7},   {3, 0, 0},    {3, 65, 65},  {1, -3, -3},  {4, 200, 200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapGnssSatelliteNumber(c.system, c.n), c.mapped)
            << "system " << c.system << " satellite " << c.n;
    }
}

// Only the five single-system talker ids give a nonzero system; the combined talker GN and an
// unknown id both give 0.
TEST(NmeaTalkerSystem, NamesTheSystemOfSingleSystemTalkers) {
    EXPECT_EQ(NmeaTalkerSystem("GP"), 1);
    EXPECT_EQ(NmeaTalkerSystem("GL"), 2);
    EXPECT_EQ(NmeaTalkerSystem("GA"), 3);
    EXPECT_EQ(NmeaTalkerSystem("GB"), 4);
    EXPECT_EQ(NmeaTalkerSystem("GQ"), 5);
    EXPECT_EQ(NmeaTalkerSystem("GN"), 0);
    EXPECT_EQ(NmeaTalkerSystem("XX"), 0);
}

class NmeaSatellitesTest : public ::testing::Test {
  protected:
    bool Decode(std::string_view sentence) {
        return decoder.DecodeNmeaSentence(FramedSentence(sentence));
    }
    // Satellite numbers of the channel table, in channel order; 256 for a
    // blank record.
    std::vector<std::int32_t> Prns() const {
        std::vector<std::int32_t> prns;
        for (const SatChannel& rec : host.satellites.channels) {
            prns.push_back(rec.prn);
        }
        return prns;
    }
    // host must stay declared before decoder: members are built in declaration order, and the
    // decoder takes host at construction and writes into host.satellites and its display cells.
    CFakeNmeaHost host;
    CNmeaDecoder decoder{host, host.NmeaParts()};
};

constexpr std::int32_t B = 256;  // blank record

// The eight satellites with a C/N0 go to channels 0..7 in arrival order. The three with 00 fill
// from channel 15 downward, so 06, 13 and 15 land at 15, 14 and 13, with five blanks between.
TEST_F(NmeaSatellitesTest, ElevenSatellitesFillTrackedFromTheFrontAndUntrackedFromTheBack) {
    EXPECT_TRUE(Decode("$GPGSV,3,1,11,02,60,319,36,05,77,132,38,11,29,052,29,12,46,186,46"));
    EXPECT_TRUE(Decode("$GPGSV,3,2,11,18,19,264,16,20,48,049,35,25,58,245,39,29,45,323,38"));
    EXPECT_TRUE(Decode("$GPGSV,3,3,11,06,01,064,00,13,09,132,00,15,10,164,00"));
    EXPECT_EQ(Prns(),
              (std::vector<std::int32_t>{2, 5, 11, 12, 18, 20, 25, 29, B, B, B, B, B, 15, 13, 6}));
    const SatChannel& tracked = host.satellites.channels[0];
    EXPECT_EQ(tracked.elevation, 60);
    EXPECT_EQ(tracked.azimuth, 319);
    EXPECT_EQ(tracked.cno, 36);
    EXPECT_EQ(tracked.present, 1);
    EXPECT_EQ(tracked.trackMode, 8);
    EXPECT_EQ(tracked.statusFlags, 0x80);
    const SatChannel& untracked = host.satellites.channels[15];
    EXPECT_EQ(untracked.cno, 0);
    EXPECT_EQ(untracked.present, 0);
    EXPECT_EQ(untracked.trackMode, 9);
    EXPECT_EQ(untracked.statusFlags, 0);

    EXPECT_EQ(host.Cell(kVisibleCell), "") << "shown when the epoch ends";
    // The GGA closes the epoch, and the shown count is the in-view total 11 from the GSV header,
    // not the number of filled records.
    EXPECT_TRUE(Decode("$GPGGA,113259,3238.9145,N,10822.4482,W,2,08,1.1,1577.9,M,-24.6,M,,"));
    EXPECT_EQ(host.Cell(kVisibleCell), "11 Visible");
}

// With 16 channels, the 17th tracked satellite finds no free record and is dropped.
TEST_F(NmeaSatellitesTest, SeventeenTrackedSatellitesKeepSixteen) {
    EXPECT_TRUE(Decode("$GPGSV,5,1,17,01,10,010,30,02,10,020,30,03,10,030,30,04,10,040,30"));
    EXPECT_TRUE(Decode("$GPGSV,5,2,17,05,10,050,30,06,10,060,30,07,10,070,30,08,10,080,30"));
    EXPECT_TRUE(Decode("$GPGSV,5,3,17,09,10,090,30,10,10,100,30,11,10,110,30,12,10,120,30"));
    EXPECT_TRUE(Decode("$GPGSV,5,4,17,13,10,130,30,14,10,140,30,15,10,150,30,16,10,160,30"));
    EXPECT_TRUE(Decode("$GPGSV,5,5,17,17,10,170,30"));
    EXPECT_EQ(Prns(),
              (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

// The ten tracked satellites fill 0..9, and 21..26 (empty C/N0 field) fill 15 down to 10. The
// table is then full, so 27..30 are dropped.
TEST_F(NmeaSatellitesTest, UntrackedSatellitesFillFromTheEndUntilTheEndsMeet) {
    EXPECT_TRUE(Decode("$GPGSV,5,1,20,01,10,010,30,02,10,020,30,03,10,030,30,04,10,040,30"));
    EXPECT_TRUE(Decode("$GPGSV,5,2,20,05,10,050,30,06,10,060,30,07,10,070,30,08,10,080,30"));
    EXPECT_TRUE(Decode("$GPGSV,5,3,20,09,10,090,30,10,10,100,30,21,10,110,,22,10,120,"));
    EXPECT_TRUE(Decode("$GPGSV,5,4,20,23,10,130,,24,10,140,,25,10,150,,26,10,160,"));
    EXPECT_TRUE(Decode("$GPGSV,5,5,20,27,10,170,,28,10,170,,29,10,170,,30,10,170,"));
    EXPECT_EQ(Prns(),
              (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 26, 25, 24, 23, 22, 21}));
}

// The last GSA field names the system of each following GSV group in turn, 1 then 4. So the second
// GP group is read as system 4, and its 5 maps to 5 + 158 = 163.
TEST_F(NmeaSatellitesTest, GsaSystemIdsNameTheSystemsOfTheGsvGroups) {
    EXPECT_TRUE(Decode("$GPGSA,A,3,12,,,,,,,,,,,,1.4,1.1,0.9,1"));
    EXPECT_TRUE(Decode("$GPGSA,A,3,05,,,,,,,,,,,,1.4,1.1,0.9,4"));
    EXPECT_TRUE(Decode("$GPGSV,1,1,01,12,45,100,40"));
    EXPECT_TRUE(Decode("$GPGSV,1,1,01,05,30,200,35"));
    EXPECT_EQ(host.satellites.channels[0].prn, 12) << "GPS satellite 12 stays 12";
    EXPECT_EQ(host.satellites.channels[1].prn, 163) << "BeiDou satellite 5 becomes 163";
    EXPECT_EQ(host.Cell(kVisibleCell), "2 Visible") << "both groups of the GSA systems came";
}

// A GLONASS-range number (70) in the group outweighs the GSA-named system 4, so 05 is not mapped
// to 163.
TEST_F(NmeaSatellitesTest, AGlonassNumberMakesTheGroupGlonass) {
    EXPECT_TRUE(Decode("$GPGSA,A,3,12,,,,,,,,,,,,1.4,1.1,0.9,1"));
    EXPECT_TRUE(Decode("$GPGSA,A,3,05,,,,,,,,,,,,1.4,1.1,0.9,4"));
    EXPECT_TRUE(Decode("$GPGSV,1,1,01,12,45,100,40"));
    EXPECT_TRUE(Decode("$GPGSV,1,1,02,05,30,200,35,70,20,300,30"));
    EXPECT_EQ(host.satellites.channels[1].prn, 5);
    EXPECT_EQ(host.satellites.channels[2].prn, 70);
}

// Each talker's numbers are mapped by its own system: GP 40 → 127, GA 05 → 215, GB 03 → 161 and 20
// → 47, and GQ 02 → 194, while GL 70 stays.
TEST_F(NmeaSatellitesTest, SingleSystemTalkersNameTheirSystem) {
    EXPECT_TRUE(Decode("$GPGSV,1,1,02,12,45,100,40,40,30,100,40"));
    EXPECT_TRUE(Decode("$GLGSV,1,1,01,70,30,100,40"));
    EXPECT_TRUE(Decode("$GAGSV,1,1,01,05,30,100,40"));
    EXPECT_TRUE(Decode("$GBGSV,1,1,02,03,30,100,40,20,40,100,40"));
    EXPECT_TRUE(Decode("$GQGSV,1,1,01,02,30,100,40"));
    EXPECT_EQ(Prns(), (std::vector<std::int32_t>{12, 127, 70, 215, 161, 47, 194, B, B, B, B, B, B,
                                                 B, B, B}));
}

// The trailing signal id (1, then 6) is accepted. The second signal's report of 02 and 05 adds no
// records and keeps the first C/N0 of 36.
TEST_F(NmeaSatellitesTest, SignalIdOfNmea411IsAcceptedAndASatelliteTakesOneRecord) {
    EXPECT_TRUE(Decode("$GPGSV,1,1,03,02,60,319,36,05,77,132,38,11,29,052,29,1"));
    EXPECT_TRUE(Decode("$GPGSV,1,1,02,02,60,319,33,05,77,132,31,6"));
    EXPECT_EQ(Prns(), (std::vector<std::int32_t>{2, 5, 11, B, B, B, B, B, B, B, B, B, B, B, B, B}));
    EXPECT_EQ(host.satellites.channels[0].cno, 36) << "the first signal's record stays";
}

// The gap is measured from the previous sentence. 1000 ms keeps the epoch, while a further 1501 ms
// starts a new one; that blanks the table and shows the old total 1 + 1 = 2.
TEST_F(NmeaSatellitesTest, AGapOfMoreThanOneAndAHalfSecondsStartsANewEpoch) {
    EXPECT_TRUE(Decode("$GPGSV,1,1,01,12,45,100,40"));
    host.nowMs += 1000;
    EXPECT_TRUE(Decode("$GPGSV,1,1,01,14,45,100,40"));
    EXPECT_EQ(Prns()[1], 14) << "within 1.5 s: same epoch, next group";
    host.nowMs += 1501;
    EXPECT_TRUE(Decode("$GPGSV,1,1,01,16,45,100,40"));
    EXPECT_EQ(Prns(), (std::vector<std::int32_t>{16, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B}));
    EXPECT_EQ(host.Cell(kVisibleCell), "2 Visible") << "the old epoch's count was shown";
}

// A missing field, a total of 10, message 0, 100 in view and a non-numeric total each make the
// sentence unrecognised (false). In every case the table stays blank.
TEST_F(NmeaSatellitesTest, MalformedGsvIsNotRecognisedAndChangesNothing) {
    for (const std::string_view sentence :
         {"$GPGSV", "$GPGSV,", "$GPGSV,1", "$GPGSV,1,1", "$GPGSV,1,1,03,02,60,319",
          "$GPGSV,10,1,03,02,60,319,36", "$GPGSV,1,0,03,02,60,319,36",
          "$GPGSV,1,1,100,02,60,319,36", "$GPGSV,x,1,03,02,60,319,36"}) {
        EXPECT_FALSE(decoder.DecodeNmeaSentence(sentence)) << sentence;
    }
    EXPECT_EQ(Prns(), (std::vector<std::int32_t>(16, B)));
}

TEST_F(NmeaSatellitesTest, CountsFromFieldsNeverPlaceMoreThanTheBlocksRead) {
    // 9 in view, message 3 of 3: one satellite expected, none given.
    EXPECT_TRUE(Decode("$GPGSV,3,3,09"));
    // Message 4 of 3 with 9 in view: a negative count places nothing.
    EXPECT_TRUE(Decode("$GPGSV,3,4,09,05,10,100,30"));
    EXPECT_EQ(Prns(), (std::vector<std::int32_t>(16, B)));
}

// Numbers 0, 300 and -4 are skipped. Only 07 is placed, in channel 0.
TEST_F(NmeaSatellitesTest, NumbersOutsideTheTableAreNotPlaced) {
    EXPECT_TRUE(Decode("$GPGSV,1,1,04,00,10,100,30,300,10,100,30,-4,10,100,30,07,10,100,30"));
    EXPECT_EQ(Prns(), (std::vector<std::int32_t>{7, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B}));
}

// 500 groups of 99 in view, with no epoch end between them, would add up to 49500; the shown count
// stops at 9999.
TEST_F(NmeaSatellitesTest, EndlessGroupsWithoutAnEpochStayBounded) {
    for (int i = 0; i < 500; ++i) {
        EXPECT_TRUE(
            Decode(i % 2 == 0 ? "$GPGSV,1,1,99,05,10,100,30" : "$GPGSV,1,1,99,06,10,100,30"));
    }
    EXPECT_TRUE(Decode("$GPGGA,113259,3238.9145,N,10822.4482,W,2,08,1.1,1577.9,M,-24.6,M,,"));
    EXPECT_EQ(host.Cell(kVisibleCell), "9999 Visible");
}

// ResetChannels(0, 16) blanks every record. The identical sentence after it is still recognised
// (true) but not decoded again, so channel 0 stays blank.
TEST_F(NmeaSatellitesTest, RepeatedGsvIsRecognisedAndIgnored) {
    EXPECT_TRUE(Decode("$GPGSV,1,1,01,12,45,100,40"));
    host.satellites.ResetChannels(0, 16);
    EXPECT_TRUE(Decode("$GPGSV,1,1,01,12,45,100,40"));
    EXPECT_EQ(Prns()[0], B);
}

}  // namespace
}  // namespace horalux
