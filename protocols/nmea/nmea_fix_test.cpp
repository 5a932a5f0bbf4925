/*
 * Feeds NMEA sentences to CNmeaDecoder with a CFakeNmeaHost and checks what reaches the host:
 * reported fixes, nav values, status cells, DGPS state, log records and configuration lines. GGA
 * cases cover the position, both heights with the Motorola firmware corrections, the fix type per
 * interface mode and the used-satellite cell. GSA cases cover the fix text, dimension and DOPs,
 * the refusal of incomplete sentences and the skipping of repeats. A last test runs one sequence
 * through hosts with and without status cells and compares their state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocols/nmea/nmea_decoder.h"
#include "protocols/nmea/nmea_fake_host.h"

namespace horalux {
namespace {

// Quality 1, 8 satellites, altitude 545.4 M and separation 46.9 M, so without correction the
// ellipsoid height is 545.4 + 46.9 = 592.3; DGPS age and station are empty.
constexpr std::string_view kExampleGga =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

class NmeaFixTest : public ::testing::Test {
  protected:
    bool Decode(std::string_view sentence) {
        return decoder.DecodeNmeaSentence(FramedSentence(sentence));
    }
    CFakeNmeaHost host;
    CNmeaDecoder decoder{host, host.NmeaParts()};
};

struct GgaCase {
    const char* name;
    InterfaceMode mode;
    std::int32_t rxModel;
    float firmware;
    std::string_view sentence;
    bool reportsFix;
    double latDeg;
    double lonDeg;
    double haeM;
    double mslM;
    std::int32_t fixType;
    std::string_view usedCell;  // empty: not set
};

TEST_F(NmeaFixTest, GgaReportsPositionHeightsFixTypeAndSatellites) {
    const double lat = 48.0 + 7.038 / 60.0;
    const double lon = 11.0 + 31.0 / 60.0;
    // For model 10 at firmware 8.0 the separation is negated, giving 545.4 - 46.9 = 498.5 as
    // ellipsoid height; at 6.5 the altitude is taken as the ellipsoid height and mean sea level
    // becomes 545.4 - 46.9 = 498.5. Firmware 0, firmware 8.8 and model 5 get no correction.
    const GgaCase cases[] = {
        {"example", InterfaceMode::GenericNmea, 0, 0.0F, kExampleGga, true, lat, lon, 592.3, 545.4,
         2, "8 Used"},
        {"Motorola firmware 8.0 reverses the separation", InterfaceMode::MotorolaNmea, 10, 8.0F,
         kExampleGga, true, lat, lon, 498.5, 545.4, 2, "8 Used"},
        {"Motorola firmware 6.5 gives the ellipsoid height", InterfaceMode::MotorolaNmea, 10, 6.5F,
         kExampleGga, true, lat, lon, 545.4, 498.5, 2, "8 Used"},
        {"Motorola firmware 8.8 is normal", InterfaceMode::MotorolaNmea, 12, 8.8F, kExampleGga,
         true, lat, lon, 592.3, 545.4, 2, "8 Used"},
        {"unknown firmware is normal", InterfaceMode::MotorolaNmea, 10, 0.0F, kExampleGga, true,
         lat, lon, 592.3, 545.4, 2, "8 Used"},
        {"other models are normal", InterfaceMode::MotorolaNmea, 5, 6.5F, kExampleGga, true, lat,
         lon, 592.3, 545.4, 2, "8 Used"},
        {"hemisphere X: no position, fix type and count still set", InterfaceMode::GenericNmea, 0,
         0.0F, "$GPGGA,123519,4807.038,X,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false, 0, 0, 0, 0,
         2, "8 Used"},
        {"south and west are negative", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GPGGA,113258,3238.9148,S,10822.4466,W,1,08,1.1,1577.4,M,-24.6,M,,", true,
         -(32.0 + 38.9148 / 60.0), -(108.0 + 22.4466 / 60.0), 1552.8, 1577.4, 2, "8 Used"},
        {"combined talker", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", true, lat, lon, 592.3,
         545.4, 2, "8 Used"},
        {"u-blox NMEA quality 6 is dead reckoning", InterfaceMode::UbloxNmea, 0, 0.0F,
         "$GPGGA,123519,4807.038,N,01131.000,E,6,05,0.9,545.4,M,46.9,M,,", true, lat, lon, 592.3,
         545.4, 4, "5 Used"},
        {"u-blox NMEA quality 2 is differential", InterfaceMode::UbloxNmea, 0, 0.0F,
         "$GPGGA,123519,4807.038,N,01131.000,E,2,05,0.9,545.4,M,46.9,M,,", true, lat, lon, 592.3,
         545.4, 3, "5 Used"},
        {"generic quality 6 with 5 satellites", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GPGGA,123519,4807.038,N,01131.000,E,6,05,0.9,545.4,M,46.9,M,,", true, lat, lon, 592.3,
         545.4, 1, "5 Used"},
        {"generic quality 1 with 3 satellites", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GPGGA,123519,4807.038,N,01131.000,E,1,03,0.9,545.4,M,46.9,M,,", true, lat, lon, 592.3,
         545.4, 1, "3 Used"},
        {"generic quality 0 without satellites", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GPGGA,123519,4807.038,N,01131.000,E,0,00,0.9,545.4,M,46.9,M,,", true, lat, lon, 592.3,
         545.4, 0, "0 Used"},
        {"altitude not in metres reads 0", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,F,46.9,M,,", true, lat, lon, 46.9,
         0.0, 2, "8 Used"},
        {"unreadable satellite count: no position, no count", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GPGGA,123519,4807.038,N,01131.000,E,1,,0.9,545.4,M,46.9,M,,", false, 0, 0, 0, 0, -1, ""},
        {"60 minutes is no latitude", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GPGGA,123519,4860.000,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", false, 0, 0, 0, 0, 2,
         "8 Used"},
        {"heights that add up to infinity", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,1e308,M,1e308,M,,", false, 0, 0, 0, 0, 2,
         "8 Used"},
        {"an empty position", InterfaceMode::GenericNmea, 0, 0.0F,
         "$GPGGA,123519,,,,,0,00,,,M,,M,,", false, 0, 0, 0, 0, 0, "0 Used"},
    };
    // Each case gets its own host and decoder, so fixes and cells from earlier cases cannot carry
    // over.
    for (const GgaCase& c : cases) {
        CFakeNmeaHost caseHost;
        CNmeaDecoder caseDecoder(caseHost, caseHost.NmeaParts());
        caseHost.state.interfaceMode = c.mode;
        caseHost.state.identity.rxModel = ModelFromCode(c.rxModel);
        caseHost.state.identity.firmwareVersion = c.firmware;
        EXPECT_TRUE(caseDecoder.DecodeNmeaSentence(FramedSentence(c.sentence))) << c.name;
        // No fix is reported for a hemisphere letter other than N/S or E/W, 60 minutes of
        // latitude, an unreadable satellite count or heights summing to infinity (1e308 + 1e308);
        // the empty position fails on its empty hemisphere.
        ASSERT_EQ(caseHost.Fixes().size(), c.reportsFix ? 1U : 0U) << c.name;
        if (c.reportsFix) {
            const CRecordingNav::Fix& fix = caseHost.Fixes().front();
            EXPECT_NEAR(fix.latDeg, c.latDeg, 1e-9) << c.name;
            EXPECT_NEAR(fix.lonDeg, c.lonDeg, 1e-9) << c.name;
            // With "F" instead of "M" the altitude reads 0, so the ellipsoid height is the
            // separation alone, 46.9.
            EXPECT_NEAR(fix.haeM, c.haeM, 1e-9) << c.name;
            EXPECT_NEAR(fix.mslM, c.mslM, 1e-9) << c.name;
        }
        // The fix type is set even without a fix: generic mode gives 3 for quality 2, 2 for
        // quality 1 with more than 3 satellites and otherwise 1 for at least one satellite; u-blox
        // mode maps quality 1, 2 and 6 to 2, 3 and 4. An unreadable count leaves it unset.
        EXPECT_EQ(caseHost.nav.FixType(), c.fixType) << c.name;
        EXPECT_EQ(caseHost.Cell(kUsedCell), c.usedCell) << c.name;
    }
}

TEST_F(NmeaFixTest, GgaExampleLeavesTheDifferentialCellEmpty) {
    // The cell is filled first to show that a non-differential GGA overwrites it with empty text;
    // the empty age and station read as their defaults, which lets that step run.
    host.cells[{kDifferentialCell.row, kDifferentialCell.column}] = "old";
    EXPECT_TRUE(Decode(kExampleGga));
    EXPECT_EQ(host.Cell(kDifferentialCell), "");
    EXPECT_EQ(host.dgpsReceiving, 0);
    EXPECT_EQ(host.nav.SatsUsed(), 8);
}

TEST_F(NmeaFixTest, GgaDifferentialQualityShowsAgeAndStation) {
    EXPECT_TRUE(Decode("$GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,3.2,0012"));
    // "%4.1f" pads 3.2 to " 3.2", hence two spaces after Age, and "%04d" keeps the station as
    // "0012".
    EXPECT_EQ(host.Cell(kDifferentialCell), "Receiving DGPS, Age  3.2 sec, Station ID \"0012\"");
    EXPECT_EQ(host.dgpsReceiving, 2);
    EXPECT_EQ(host.nav.FixType(), 3);

    EXPECT_TRUE(Decode("$GPGGA,123520,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,,"));
    EXPECT_EQ(host.Cell(kDifferentialCell), "Receiving DGPS");
}

TEST_F(NmeaFixTest, GgaBuildsThePvtRecordWhenOneIsDue) {
    host.logRecordDue = true;
    EXPECT_TRUE(Decode(kExampleGga));
    ASSERT_EQ(host.logRecords.size(), 1U);
    // The record is the time as hh,mm,ss.ss, each angle as degrees and six-decimal minutes with
    // its hemisphere, then the sentence from the fix quality on, copied unchanged.
    EXPECT_EQ(host.logRecords.front(),
              "12,35,19.00,48,7.038000,N,11,31.000000,E,1,08,0.9,545.4,M,46.9,M,,");

    host.logRecordDue = false;
    EXPECT_TRUE(Decode(kExampleGga));
    EXPECT_EQ(host.logRecords.size(), 1U) << "no record when none is due";
}

TEST_F(NmeaFixTest, ShortGgaSentencesAreRecognisedWithoutReadingPastTheirEnd) {
    // "$GPGGA" leaves an empty body after the 7-character head and the last one stops inside the
    // latitude; each still counts as GGA and none gives a fix.
    for (const std::string_view sentence : {"$GPGGA", "$GPGGA,", "$GPGGA,1", "$GPGGA,123519,48"}) {
        EXPECT_TRUE(decoder.DecodeNmeaSentence(sentence)) << sentence;
    }
    EXPECT_TRUE(host.Fixes().empty());
}

TEST_F(NmeaFixTest, GsaSetsFixTextDimensionAndDops) {
    // Empty satellite fields read as 0; PDOP and HDOP must fill their fields, while VDOP only
    // needs a leading number.
    EXPECT_TRUE(Decode("$GPGSA,A,3,02,05,11,12,18,20,25,29,,,,,1.4,1.1,0.9"));
    EXPECT_EQ(host.Cell(kFixCell), "3-D Fix (A)");
    EXPECT_EQ(host.nav.FixDimension(), 3);
    EXPECT_DOUBLE_EQ(host.nav.Pdop(), 1.4);
    EXPECT_DOUBLE_EQ(host.nav.Hdop(), 1.1);
    EXPECT_DOUBLE_EQ(host.nav.Vdop(), 0.9);
    EXPECT_EQ(host.Cell(kDopCell), "PDOP = 1.4, HDOP = 1.1, VDOP = 0.9");
    EXPECT_EQ(host.boundFieldRefreshes, 1);
}

TEST_F(NmeaFixTest, GsaFixModes) {
    struct Case {
        std::string_view sentence;
        std::string_view fixText;
        std::int32_t dimension;
    };
    // The cases run through one decoder in turn; the "A,1" case has every field empty, each read
    // as 0, and the last case's trailing GNSS system id is left unread after VDOP.
    const Case cases[] = {
        {"$GPGSA,M,2,02,05,11,,,,,,,,,,2.4,2.1,1.9", "2-D Fix (M)", 2},
        {"$GPGSA,A,2,02,05,12,,,,,,,,,,2.4,2.1,1.9", "2-D Fix (A)", 2},
        {"$GPGSA,M,3,02,05,11,12,,,,,,,,,2.4,2.1,1.9", "3-D Fix (M)", 3},
        {"$GPGSA,A,1,,,,,,,,,,,,,,,", "No Fix", 1},
        {"$GNGSA,A,3,02,05,11,12,,,,,,,,,2.4,2.1,1.9,1", "3-D Fix (A)", 3},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Decode(c.sentence)) << c.sentence;
        EXPECT_EQ(host.Cell(kFixCell), c.fixText) << c.sentence;
        EXPECT_EQ(host.nav.FixDimension(), c.dimension) << c.sentence;
    }
}

TEST_F(NmeaFixTest, GsaInPositionHoldKeepsTheDops) {
    host.nav.SetDops(-1.0, 1.5, 1.2, 0.8, -1.0);
    // A PDOP of 99 or more counts as position hold: the DOPs set before are kept and only the cell
    // text changes.
    EXPECT_TRUE(Decode("$GPGSA,A,3,02,05,11,12,,,,,,,,,99.9,99.9,99.9"));
    EXPECT_EQ(host.Cell(kDopCell), "DOP not available (position hold)");
    EXPECT_DOUBLE_EQ(host.nav.Pdop(), 1.5);
    EXPECT_DOUBLE_EQ(host.nav.Hdop(), 1.2);
    EXPECT_DOUBLE_EQ(host.nav.Vdop(), 0.8);
}

TEST_F(NmeaFixTest, GsaWithoutTwoDimensionsLeavesTheDopsAlone) {
    EXPECT_TRUE(Decode("$GPGSA,A,2,02,05,11,,,,,,,,,,2.4,2.1,1.9"));
    // DOPs are set only for a 3-D fix, so after a 2-D fix the nav keeps its starting PDOP and the
    // DOP cell stays unset.
    EXPECT_EQ(host.nav.Pdop(), 0.0);
    EXPECT_EQ(host.Cell(kDopCell), "");
}

TEST_F(NmeaFixTest, IncompleteGsaIsNotRecognised) {
    // They fail in turn on no field after the selection, too few satellite fields, a missing VDOP,
    // a two-letter selection and the satellite field "2x".
    for (const std::string_view sentence :
         {"$GPGSA", "$GPGSA,A,3,02,05", "$GPGSA,A,3,02,05,11,12,18,20,25,29,,,,,1.4,1.1",
          "$GPGSA,AB,3,02,05,11,12,18,20,25,29,,,,,1.4,1.1,0.9",
          "$GPGSA,A,3,02,05,11,12,18,20,25,2x,,,,,1.4,1.1,0.9"}) {
        EXPECT_FALSE(decoder.DecodeNmeaSentence(sentence)) << sentence;
    }
    EXPECT_EQ(host.boundFieldRefreshes, 0);
    EXPECT_EQ(host.nav.FixDimension(), 0);
}

TEST_F(NmeaFixTest, RepeatedGsaIsRecognisedAndIgnored) {
    constexpr std::string_view kGsa = "$GPGSA,A,3,02,05,11,12,18,20,25,29,,,,,1.4,1.1,0.9";
    EXPECT_TRUE(Decode(kGsa));
    // The identical second GSA is accepted but skipped before parsing, so there is no second
    // refresh.
    EXPECT_TRUE(Decode(kGsa));
    EXPECT_EQ(host.boundFieldRefreshes, 1);
}

TEST_F(NmeaFixTest, ChangedCellsGoToTheConfigurationLogWhenSatelliteEventsAreLogged) {
    host.logSatEvents = true;
    EXPECT_TRUE(Decode("$GPGSA,A,3,02,05,11,12,18,20,25,29,,,,,1.4,1.1,0.9"));
    // Only the last satellite differs, so this is no repeat, yet its fix and DOP texts equal those
    // already shown and are not logged again.
    EXPECT_TRUE(Decode("$GPGSA,A,3,02,05,11,12,18,20,25,31,,,,,1.4,1.1,0.9"));
    EXPECT_EQ(host.configLines,
              (std::vector<std::string>{"3-D Fix (A)", "PDOP = 1.4, HDOP = 1.1, VDOP = 0.9"}))
        << "an unchanged cell is not logged again";
}

// A host without a satellite grid (a replay) gets the same acceptance,
// fixes, DOPs and satellites as one with a grid, and no cell is touched or
// logged.
TEST(NmeaHostWithoutStatusCells, GetsTheSameStateAndNoCell) {
    const std::string_view sentences[] = {
        "$GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,3.2,0012",
        "$GPGSA,A,3,02,05,11,12,18,20,25,29,,,,,1.4,1.1,0.9",
        "$GPGSV,1,1,03,02,40,083,46,05,17,308,41,12,07,344,39",
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W",
        "$GPGGA,123520,4807.038,N,01131.000,E,1,07,0.9,545.4,M,46.9,M,,",
        "$GPGSA,A,2,02,05,11,12,18,20,25,,,,,,2.4,2.1,1.9",
    };
    CFakeNmeaHost shown;
    CFakeNmeaHost quiet;
    quiet.statusCellsWanted = false;
    // Both hosts log satellite events, so the quiet host's empty configuration log comes from its
    // not wanting cells.
    for (CFakeNmeaHost* h : {&shown, &quiet}) {
        h->logSatEvents = true;
    }
    CNmeaDecoder shownDecoder(shown, shown.NmeaParts());
    CNmeaDecoder quietDecoder(quiet, quiet.NmeaParts());
    for (const std::string_view sentence : sentences) {
        const std::string framed = FramedSentence(sentence);
        EXPECT_EQ(quietDecoder.DecodeNmeaSentence(framed), shownDecoder.DecodeNmeaSentence(framed))
            << sentence;
    }
    EXPECT_EQ(quiet.Fixes().size(), shown.Fixes().size());
    EXPECT_EQ(quiet.nav.SatsUsed(), shown.nav.SatsUsed());
    EXPECT_EQ(quiet.nav.FixType(), shown.nav.FixType());
    EXPECT_EQ(quiet.nav.FixDimension(), shown.nav.FixDimension());
    EXPECT_EQ(quiet.nav.Pdop(), shown.nav.Pdop());
    EXPECT_EQ(quiet.dgpsReceiving, shown.dgpsReceiving);
    EXPECT_EQ(quiet.satellites.channels, shown.satellites.channels);
    // The last GGA's 07 satellites and the GSV's count of 03 show that the shown host's cells were
    // filled.
    EXPECT_EQ(shown.Cell(kUsedCell), "7 Used");
    EXPECT_EQ(shown.Cell(kVisibleCell), "3 Visible");
    EXPECT_FALSE(shown.configLines.empty());
    EXPECT_TRUE(quiet.cells.empty()) << "no cell text is built for a host that wants none";
    EXPECT_TRUE(quiet.configLines.empty()) << "and none is logged";
}

}  // namespace
}  // namespace horalux
