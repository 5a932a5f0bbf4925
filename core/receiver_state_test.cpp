/*
 * Unit tests that pin down the contract of the receiver state header. They cover the mode text and
 * number conversions, the default values of the state records, the status texts, and the satellite
 * table's trend tracking, angle filling, sorting, grid diffing, logging, channel reset and
 * visible-satellite placement. The satellite tests use a fixture that wires one CSatelliteTable to
 * a recording grid and a recording log sink, so a test can check every ShowRow, ClearRow and
 * WriteSatelliteLine call in the order it came. Most of them build records with Sat(), call
 * RefreshSatelliteView, and then read channelsShown or the recorded calls.
 */
#include "core/receiver_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace horalux {
namespace {

// ---- Interface modes

TEST(InterfaceModeTest, EveryModeHasItsDisplayText) {
    // One row per mode number with its expected profile text. Mode 5 expects the empty text. Going
    // through InterfaceModeFromNumber also checks that 5 reads as Unused5 and not as Search.
    const std::vector<std::pair<std::int32_t, std::string_view>> rows = {
        {0, "Motorola LORAN"},        {1, "Motorola NMEA"},
        {2, "Motorola Binary"},       {3, "Motorola Binary Rx Only"},
        {4, "Garmin NMEA"},           {5, ""},
        {6, "Generic NMEA"},          {7, "CMC Allstar/Superstar"},
        {8, "CMC Superstar Rx Only"}, {9, "u-blox UBX"},
        {10, "u-blox NMEA"},          {11, "Search"},
    };
    // Converting through the number checks InterfaceModeFromNumber and InterfaceModeText together;
    // the streamed mode number says which row failed.
    for (const auto& [number, text] : rows) {
        EXPECT_EQ(InterfaceModeText(InterfaceModeFromNumber(number)), text) << "mode " << number;
    }
}

// Two round trips per mode: number to mode to number, and mode to profile text to mode, so that a
// stored profile value reads back as the same mode.
TEST(InterfaceModeTest, StoredTextRoundTripsForEveryRowWithText) {
    for (std::int32_t n = 0; n < kInterfaceModeCount; ++n) {
        // Mode 5 is skipped because its text is empty, and the next test shows that an empty text
        // reads as Search, not Unused5.
        if (n == 5) {
            continue;
        }
        const InterfaceMode mode = InterfaceModeFromNumber(n);
        EXPECT_EQ(InterfaceModeNumber(mode), n);
        EXPECT_EQ(InterfaceModeFromText(InterfaceModeText(mode)), mode)
            << "profile text of mode " << n << " does not read back";
    }
}

TEST(InterfaceModeTest, TextMatchingNoRowExactlyReadsAsSearch) {
    // Near misses that must not match: a trailing or leading blank, a different case, a prefix, a
    // text with its carriage return left on, the empty text, a bare number, and the Rx Only row
    // with a trailing blank.
    const std::vector<std::string_view> texts = {
        "Motorola Binary ",
        " Motorola Binary",
        "motorola binary",
        "Motorola",
        "u-blox UBX\r",
        "",
        "5",
        "Motorola Binary Rx Only ",
    };
    for (std::string_view text : texts) {
        EXPECT_EQ(InterfaceModeFromText(text), InterfaceMode::Search) << "'" << text << "'";
    }
}

TEST(InterfaceModeTest, NumbersOutsideTheTableReadAsSearch) {
    // -1 and 12 sit just outside 0..11, and INT_MIN is the extreme case; 5 is inside the range, so
    // it still reads as its own mode.
    EXPECT_EQ(InterfaceModeFromNumber(-1), InterfaceMode::Search);
    EXPECT_EQ(InterfaceModeFromNumber(12), InterfaceMode::Search);
    EXPECT_EQ(InterfaceModeFromNumber(INT_MIN), InterfaceMode::Search);
    EXPECT_EQ(InterfaceModeFromNumber(5), InterfaceMode::Unused5);
    EXPECT_EQ(InterfaceModeFromNumber(9), InterfaceMode::UbloxUbx);
}

// ---- Receiver state records

TEST(ReceiverStateTest, StartsWithNothingKnown) {
    // A default state carries the "not known yet" markers that readers test for: -1 for channel
    // counts, leap fields and status codes, 0 for gpsTime, and every per-second flag false.
    const ReceiverState s;
    EXPECT_EQ(s.identity, ReceiverIdentity{});
    EXPECT_EQ(ModelCode(s.identity.rxModel), 0);
    EXPECT_EQ(s.identity.firmwareVersion, 0.0F);
    EXPECT_TRUE(s.identity.firmwareText.empty());
    EXPECT_EQ(s.identity.rxChannels, -1);
    EXPECT_EQ(s.identity.rxDescribedChannels, -1);
    EXPECT_FALSE(s.identity.hasDgps || s.identity.hasTraim || s.plusFirmware || s.plusPlusFirmware);
    EXPECT_EQ(s.gpsTime, 0);
    EXPECT_EQ(s.leapPending, -1);
    EXPECT_EQ(s.leapIndicator, -1);
    EXPECT_FALSE(s.ppsHandled || s.ppsHandledZda || s.ppsHandledRmc || s.zdaThisSecond ||
                 s.decoderClockStep || s.qErrValid);
    EXPECT_EQ(s.antennaState, -1);
    EXPECT_EQ(s.navigationState, -1);
}

TEST(ReceiverStateTest, IdentityIsComparedFieldByField) {
    // The defaulted operator== compares every member, so a change in any one of them, the float
    // version or a bool flag alike, makes two identities unequal. This lets a whole copied
    // identity be checked with one comparison.
    ReceiverIdentity a;
    a.rxModel = ModelFromCode(5);
    a.firmwareText = "10.0";
    ReceiverIdentity b = a;
    EXPECT_EQ(a, b);
    b.hasTraim = true;
    EXPECT_NE(a, b);
    b = a;
    b.firmwareVersion = 8.8F;
    EXPECT_NE(a, b);
}

TEST(ReceiverStateTest, PpsStampGivesMillisecondsOfTheSecond) {
    PcStamp stamp;
    // The stamp is past the 32-bit seconds range, to show that the UtcTime seconds are not cut to
    // 32 bits.
    stamp.utc = UtcTime{4102444800, 999'999'999};  // 2100-01-01, past 32-bit seconds
    // Milliseconds truncates rather than rounds: 999,999,999 ns gives 999, and 1,500,000 ns gives
    // 1, not 2.
    EXPECT_EQ(stamp.Milliseconds(), 999);
    stamp.utc.nanoseconds = 1'500'000;
    EXPECT_EQ(stamp.Milliseconds(), 1);
}

TEST(ReceiverStateTest, StatusCodeTexts) {
    EXPECT_EQ(AntennaStateText(0), "Ant OK");
    EXPECT_EQ(AntennaStateText(1), "Ant OC Short");
    EXPECT_EQ(AntennaStateText(2), "Ant Open");
    EXPECT_EQ(AntennaStateText(3), "Ant No Pwr");
    // Codes past the end of each table and the -1 "nothing reported" marker both give an empty
    // text.
    EXPECT_EQ(AntennaStateText(4), "");
    EXPECT_EQ(AntennaStateText(-1), "");
    EXPECT_EQ(NavigationStateText(0), "Navigating");
    EXPECT_EQ(NavigationStateText(1), "Position Hold");
    EXPECT_EQ(NavigationStateText(2), "Surveying");
    EXPECT_EQ(NavigationStateText(3), "");
    EXPECT_EQ(NavigationStateText(-1), "");
}

// ---- Satellite status text

TEST(SatelliteStatusTextTest, FromTrackModeAndFlags) {
    struct Case {
        std::uint8_t trackMode;
        std::uint8_t statusFlags;
        InterfaceMode mode;
        std::string_view text;
    };
    // The cases cover each branch of SatelliteStatusText. Motorola names end at 8, so 9 gives
    // "Mode 9". Bit 7 switches to flag words, and it also does so in GenericNmea. For UBX, 0x11
    // sets bits 0 and 4, giving "Code Lock, Used, Unhealthy", and 12 gives "Quality 12". Both CMC
    // modes read bits 0-1.
    const std::vector<Case> cases = {
        {0, 0, InterfaceMode::MotorolaBinary, "Code Search"},
        {5, 0, InterfaceMode::MotorolaBinary, "Message Sync Detect"},
        {8, 0, InterfaceMode::MotorolaBinary, "Available for Position"},
        {9, 0, InterfaceMode::MotorolaBinary, "Mode 9"},
        {8, 0x80, InterfaceMode::MotorolaBinary, "OK"},
        {8, 0x80 | 0x40 | 0x10 | 0x08 | 0x01, InterfaceMode::MotorolaBinary,
         "Momentum Alert, Unhealthy, SA, Parity Error"},
        {0, 0x80 | 0x01, InterfaceMode::GenericNmea, "Parity Error"},
        {7, 0x01, InterfaceMode::UbloxUbx, "Carrier Lock, Used"},
        {4, 0x11, InterfaceMode::UbloxUbx, "Code Lock, Used, Unhealthy"},
        {0, 0x00, InterfaceMode::UbloxUbx, "No Signal"},
        {12, 0x00, InterfaceMode::UbloxUbx, "Quality 12"},
        {0, 0x02, InterfaceMode::CmcAllstar, "Measurement Ready"},
        {0, 0x01, InterfaceMode::CmcSuperstarRxOnly, "Tracking"},
        {0, 0x00, InterfaceMode::CmcAllstar, "In View"},
    };
    for (const Case& c : cases) {
        SatChannel rec;
        rec.trackMode = c.trackMode;
        rec.statusFlags = c.statusFlags;
        // The int{} casts make the uint8 fields stream as numbers, not as characters.
        EXPECT_EQ(SatelliteStatusText(rec, c.mode), c.text)
            << "trackMode " << int{c.trackMode} << " flags " << int{c.statusFlags} << " mode "
            << InterfaceModeNumber(c.mode);
    }
}

// ---- Satellite table

struct GridCall {
    // One recorded grid call. For a ClearRow, rec and previous stay default records.
    bool clear = false;
    int row = 0;
    SatChannel rec;
    SatChannel previous;
};

// Appends each call in order, so tests can assert which rows were redrawn, how often, and what the
// grid was told they showed before.
class CRecordingGrid : public ISatelliteGrid {
  public:
    void ShowRow(int row, const SatChannel& rec, const SatChannel& previouslyShown) override {
        calls.push_back({false, row, rec, previouslyShown});
    }
    void ClearRow(int row) override { calls.push_back({true, row, {}, {}}); }
    std::vector<GridCall> calls;
};

// `on` is read on every SatelliteLogOn call, so a test can switch logging between two refreshes.
class CRecordingLog : public ISatelliteLogSink {
  public:
    bool SatelliteLogOn() const override { return on; }
    void WriteSatelliteLine(std::string_view line) override { lines.emplace_back(line); }
    bool on = true;
    std::vector<std::string> lines;
};

// Builds a present record. The default trackMode 8 with flags 0 reads as "Available for Position"
// in Motorola modes, and trend stays 0.
SatChannel Sat(std::int32_t prn, std::int32_t el, std::int32_t az, std::int32_t cno,
               std::uint8_t trackMode = 8, std::uint8_t statusFlags = 0) {
    SatChannel rec;
    rec.prn = prn;
    rec.elevation = el;
    rec.azimuth = az;
    rec.cno = cno;
    rec.present = 1;
    rec.trackMode = trackMode;
    rec.statusFlags = statusFlags;
    return rec;
}

// grid and log are declared before table, so they are built before it and destroyed after it, and
// the observers outlive the table as its constructor requires.
class SatelliteTableTest : public ::testing::Test {
  protected:
    // Satellite numbers of the grid rows that show a satellite, in row order.
    std::vector<std::int32_t> ShownPrns() const {
        // Rows equal to kNothingShown were cleared and are skipped; rows still holding the blank
        // record would count.
        std::vector<std::int32_t> prns;
        for (const SatChannel& rec : table.channelsShown) {
            if (rec != kNothingShown) {
                prns.push_back(rec.prn);
            }
        }
        return prns;
    }

    CRecordingGrid grid;
    CRecordingLog log;
    CSatelliteTable table{&grid, &log};
};

// All four channel tables start as blank records. In the per-satellite history, elevation and
// reference start at -1 and the other tables at 0.
TEST_F(SatelliteTableTest, StartsBlankWithHistoryUnknown) {
    for (const ChannelTable* t :
         {&table.channels, &table.channelsSnapshot, &table.channelsDisplay, &table.channelsShown}) {
        for (const SatChannel& rec : *t) {
            EXPECT_EQ(rec, kBlankChannel);
        }
    }
    EXPECT_EQ(kBlankChannel.prn, 256);
    EXPECT_EQ(CSatelliteTable::blankChannel, kBlankChannel);
    for (std::size_t i = 0; i < kPrnTableSize; ++i) {
        ASSERT_EQ(table.prnElevationRef[i], -1);
        ASSERT_EQ(table.prnTrendHistory[i], 0);
        ASSERT_EQ(table.prnElevation[i], -1);
        ASSERT_EQ(table.prnAzimuth[i], 0);
        ASSERT_EQ(table.prnTrend[i], 0);
    }
    EXPECT_EQ(table.SatSortMode(), 0);
}

// Trace: 40 becomes the reference. 41 is only 1 degree off, so nothing changes. 42 is 2 off, so
// the trend is +1 and the reference moves to 42. 41 is within 1, so +1 is kept. 39 is 3 below, so
// -1 and the reference moves to 39.
TEST_F(SatelliteTableTest, TrendNeedsMoreThanOneDegreeOfChange) {
    EXPECT_EQ(table.UpdateTrendFromElevation(7, 40), 0);  // first sighting: reference only
    EXPECT_EQ(table.prnElevationRef[7], 40);

    EXPECT_EQ(table.UpdateTrendFromElevation(7, 41), 0);
    EXPECT_EQ(table.prnElevationRef[7], 40) << "a 1 degree change must not move the reference";
    EXPECT_EQ(table.prnTrendHistory[7], 0);

    EXPECT_EQ(table.UpdateTrendFromElevation(7, 42), 1);
    EXPECT_EQ(table.prnElevationRef[7], 42);
    EXPECT_EQ(table.prnTrendHistory[7], 1);

    EXPECT_EQ(table.UpdateTrendFromElevation(7, 41), 1) << "trend kept within 1 degree";
    EXPECT_EQ(table.UpdateTrendFromElevation(7, 39), -1);
    EXPECT_EQ(table.prnElevationRef[7], 39);
}

TEST_F(SatelliteTableTest, TrendIgnoresInvalidSatelliteOrElevation) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {0, 40}, {256, 40}, {-5, 40}, {INT_MAX, 40}, {INT_MIN, 40}, {7, 0}, {7, -1},
    };
    // History for satellite 7 is seeded so that an invalid call that wrote anyway would show.
    // Slots 0 and 255 staying -1 also catches a writer that clamps a bad number into the table.
    table.prnElevationRef[7] = 20;
    table.prnTrendHistory[7] = 1;
    for (const auto& [prn, el] : cases) {
        EXPECT_EQ(table.UpdateTrendFromElevation(prn, el), 0) << "prn " << prn << " el " << el;
    }
    EXPECT_EQ(table.prnElevationRef[7], 20);
    EXPECT_EQ(table.prnTrendHistory[7], 1);
    EXPECT_EQ(table.prnElevationRef[0], -1);
    EXPECT_EQ(table.prnElevationRef[255], -1);
}

TEST_F(SatelliteTableTest, FillChannelAnglesCopiesKnownAnglesAndMarksUnknown) {
    // Satellite 3 has no stored elevation (-1), so its own elevation and azimuth become -1 and its
    // trend 0, while cno is kept.
    table.channels[0] = Sat(3, 55, 120, 40);  // elevation not known per satellite
    table.channels[0].trend = 1;
    table.channels[1] = Sat(9, 0, 0, 40);
    table.prnElevation[9] = 30;
    table.prnAzimuth[9] = 270;
    table.prnTrend[9] = -1;
    // prn 0 (empty) and 300 (out of range) are skipped entirely, so their stale angles survive.
    table.channels[2] = Sat(0, 12, 34, 0);    // empty channel: untouched
    table.channels[3] = Sat(300, 12, 34, 0);  // garbage number: untouched

    table.FillChannelAngles();

    EXPECT_EQ(table.channels[0].elevation, -1);
    EXPECT_EQ(table.channels[0].azimuth, -1);
    EXPECT_EQ(table.channels[0].trend, 0);
    EXPECT_EQ(table.channels[0].cno, 40);
    EXPECT_EQ(table.channels[1].elevation, 30);
    EXPECT_EQ(table.channels[1].azimuth, 270);
    EXPECT_EQ(table.channels[1].trend, -1);
    EXPECT_EQ(table.channels[2], Sat(0, 12, 34, 0));
    EXPECT_EQ(table.channels[3], Sat(300, 12, 34, 0));
    EXPECT_EQ(table.channels[4], kBlankChannel);
}

TEST_F(SatelliteTableTest, SortModesOrderTheGridRows) {
    struct Case {
        std::int32_t sortMode;
        std::vector<std::int32_t> prns;
    };
    // prn 5: el 10, az 50, cno 40; prn 3: el -1, az 100, cno 45; prn 9: el 75, az 300, cno 30.
    const std::vector<Case> cases = {
        {0, {3, 5, 9}},  // prn ascending
        {1, {9, 5, 3}},  // elevation descending: 75, 10, -1
        {2, {5, 3, 9}},  // azimuth ascending
        {3, {3, 5, 9}},  // cno descending: 45, 40, 30
        {4, {5, 3, 9}},  // channel order
    };
    for (const Case& c : cases) {
        // A fresh table per case keeps earlier sort modes and shown rows from carrying over.
        CSatelliteTable t;
        t.channels[2] = Sat(5, 10, 50, 40);
        t.channels[7] = Sat(3, -1, 100, 45);
        t.channels[11] = Sat(9, 75, 300, 30);
        t.SetSatSortMode(c.sortMode);
        t.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
        std::vector<std::int32_t> shown;
        for (std::size_t row = 0; row < 3; ++row) {
            shown.push_back(t.channelsShown[row].prn);
        }
        EXPECT_EQ(shown, c.prns) << "sort mode " << c.sortMode;
        // The remaining blank records (prn 256) take no row, so rows 3..15 are cleared on this
        // first refresh.
        for (std::size_t row = 3; row < kChannelCount; ++row) {
            EXPECT_EQ(t.channelsShown[row], kNothingShown) << "row " << row;
        }
        // In a Motorola mode the snapshot is an unfiltered copy of channels.
        EXPECT_EQ(t.channelsSnapshot, t.channels);
    }
}

TEST_F(SatelliteTableTest, SortModeOutsideRangeSelectsPrnOrder) {
    for (std::int32_t mode : {-1, 5, 100, INT_MIN}) {
        // Setting 3 first means a result of 0 proves that the bad value selected prn order, rather
        // than being ignored.
        table.SetSatSortMode(3);
        table.SetSatSortMode(mode);
        EXPECT_EQ(table.SatSortMode(), 0) << mode;
    }
    table.SetSatSortMode(4);
    EXPECT_EQ(table.SatSortMode(), 4);
}

TEST_F(SatelliteTableTest, WhichRecordsTakeAGridRow) {
    struct Case {
        SatChannel rec;
        InterfaceMode mode;
        bool shown;
    };
    const auto moto = InterfaceMode::MotorolaBinary;
    const auto ubx = InterfaceMode::UbloxUbx;
    // prn must lie in 1..255. In Motorola mode a record without a signal level still takes a row
    // at trackMode 8 but not at 7, while any trackMode with a signal level is shown. In UBX mode
    // cno 0 hides the record even at 8.
    const std::vector<Case> cases = {
        {Sat(12, 40, 100, 40), moto, true},
        {Sat(255, 40, 100, 40), moto, true},
        {Sat(256, 40, 100, 40), moto, false},
        {Sat(0, 40, 100, 40), moto, false},
        {Sat(-3, 40, 100, 40), moto, false},
        {Sat(12, 40, 100, 0, 8), moto, true},  // available for position, no signal level
        {Sat(12, 40, 100, 0, 7), moto, false},
        {Sat(12, 40, 100, 40, 0), moto, true},
        {Sat(12, 40, 100, 40), ubx, true},
        {Sat(0, 40, 100, 40), ubx, false},
        {Sat(12, 40, 100, 0, 8), ubx, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSatelliteTable::IsShown(c.rec, c.mode), c.shown)
            << "prn " << c.rec.prn << " cno " << c.rec.cno << " trackMode " << int{c.rec.trackMode}
            << " mode " << InterfaceModeNumber(c.mode);
    }
}

TEST_F(SatelliteTableTest, UbloxSatelliteNotUsedDisappears) {
    table.SetSatSortMode(4);
    table.channels[0] = Sat(12, 40, 100, 38, 7, 0x01);
    table.channels[1] = Sat(15, 20, 200, 30, 7, 0x01);
    table.RefreshSatelliteView(InterfaceMode::UbloxUbx, false);
    EXPECT_EQ(ShownPrns(), (std::vector<std::int32_t>{12, 15}));

    grid.calls.clear();
    // 0x10 is unhealthy with bit 0 (used) clear, so the refresh empties channel 0 to prn 0.
    table.channels[0].statusFlags = 0x10;  // no longer used in the solution
    table.RefreshSatelliteView(InterfaceMode::UbloxUbx, false);
    EXPECT_EQ(table.channels[0].prn, 0);
    EXPECT_EQ(ShownPrns(), (std::vector<std::int32_t>{15}));
    // With channel-order sorting, 15 moves up into row 0 (one ShowRow) and row 1 is cleared:
    // exactly two calls.
    ASSERT_EQ(grid.calls.size(), 2U);
    EXPECT_FALSE(grid.calls[0].clear);
    EXPECT_EQ(grid.calls[0].row, 0);
    EXPECT_EQ(grid.calls[0].rec.prn, 15);
    EXPECT_TRUE(grid.calls[1].clear);
    EXPECT_EQ(grid.calls[1].row, 1);
}

TEST_F(SatelliteTableTest, UbloxFilterAppliesOnlyInUbxMode) {
    // Flags 0 would empty this record in UBX mode, but UbloxNmea keeps it.
    table.channels[0] = Sat(12, 40, 100, 38, 7, 0x00);
    table.RefreshSatelliteView(InterfaceMode::UbloxNmea, false);
    EXPECT_EQ(table.channels[0].prn, 12);
    EXPECT_EQ(ShownPrns(), (std::vector<std::int32_t>{12}));
}

TEST_F(SatelliteTableTest, GridRedrawsOnlyChangedRowsAndClearsLeftovers) {
    table.channels[0] = Sat(4, 40, 100, 38);
    table.channels[1] = Sat(7, 20, 200, 30);
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    // channelsShown starts as blank records, not kNothingShown, so every row differs on the first
    // refresh. Rows 0-1 are drawn with the blank record as their previous content, and rows 2..15
    // are cleared.
    ASSERT_EQ(grid.calls.size(), kChannelCount) << "2 rows drawn and 14 cleared on first refresh";
    EXPECT_EQ(grid.calls[0].row, 0);
    EXPECT_EQ(grid.calls[0].rec.prn, 4);
    EXPECT_EQ(grid.calls[0].previous, kBlankChannel);
    EXPECT_EQ(grid.calls[1].row, 1);
    for (std::size_t i = 2; i < grid.calls.size(); ++i) {
        EXPECT_TRUE(grid.calls[i].clear);
        EXPECT_EQ(grid.calls[i].row, static_cast<int>(i));
    }

    grid.calls.clear();
    // An identical second refresh matches channelsShown row for row, so the grid gets no call.
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    EXPECT_TRUE(grid.calls.empty()) << "nothing changed, nothing redrawn";

    table.channels[1].cno = 31;
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    ASSERT_EQ(grid.calls.size(), 1U);
    EXPECT_EQ(grid.calls[0].row, 1);
    EXPECT_EQ(grid.calls[0].rec.cno, 31);
    EXPECT_EQ(grid.calls[0].previous.cno, 30) << "grid is told what the row showed before";

    grid.calls.clear();
    // Blanking channel 1 makes row 1 take no row any more, so it gets one ClearRow and is recorded
    // as kNothingShown.
    table.ResetChannels(1, 1);
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    ASSERT_EQ(grid.calls.size(), 1U);
    EXPECT_TRUE(grid.calls[0].clear);
    EXPECT_EQ(grid.calls[0].row, 1);
    EXPECT_EQ(table.channelsShown[1], kNothingShown);
}

TEST_F(SatelliteTableTest, ClosingViewRefreshesNothing) {
    table.channels[0] = Sat(4, 40, 100, 38);
    // UBX mode with flags 0 would empty channel 0 if the refresh ran; it stays prn 4 and no
    // snapshot is taken.
    table.RefreshSatelliteView(InterfaceMode::UbloxUbx, true);
    EXPECT_TRUE(grid.calls.empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(table.channels[0].prn, 4) << "closing view must not touch the channel table";
    EXPECT_EQ(table.channelsSnapshot[0], kBlankChannel);
}

TEST_F(SatelliteTableTest, NewGridGetsEveryRowDrawn) {
    table.channels[0] = Sat(4, 40, 100, 38);
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    CRecordingGrid other;
    // The new grid gets all 16 rows although the content did not change, because attaching a grid
    // drops the record of what was shown.
    table.SetGrid(&other);
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    EXPECT_EQ(other.calls.size(), kChannelCount);
    // With no grid attached, channelsShown is still updated, so a later grid starts from the
    // current content.
    table.SetGrid(nullptr);
    table.channels[0].cno = 10;
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);  // no grid: no crash
    EXPECT_EQ(table.channelsShown[0].cno, 10);
}

TEST_F(SatelliteTableTest, SatelliteLogWritesChangesAndDepartureOnce) {
    table.SetSatSortMode(4);
    table.channels[0] = Sat(5, 10, 200, 40, 8);
    table.channels[1] = Sat(40, 30, 90, 35, 8);  // numbers above 32 get no departure line
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    // Log line format: "Sat PRN n, El e, Azm a, C/No c, " followed by the status text. A satellite
    // is logged only when its line differs from the last one written for it.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Sat PRN 5, El 10, Azm 200, C/No 40, Available for Position",
                             "Sat PRN 40, El 30, Azm 90, C/No 35, Available for Position",
                         }));

    log.lines.clear();
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    EXPECT_TRUE(log.lines.empty()) << "unchanged satellites must not be logged again";

    table.channels[0].cno = 41;
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    EXPECT_EQ(
        log.lines,
        (std::vector<std::string>{"Sat PRN 5, El 10, Azm 200, C/No 41, Available for Position"}));

    log.lines.clear();
    // Both satellites leave. Only 5 gets a departure line, and the second refresh writes nothing
    // because 5's stored line was emptied by the first.
    table.ResetChannels(0, 2);
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Sat PRN 5 no longer in use"}));

    log.lines.clear();
    // A returning satellite's stored line is empty, so it is written again even though it matches
    // its last line before leaving.
    table.channels[0] = Sat(5, 10, 200, 41, 8);
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    EXPECT_EQ(
        log.lines,
        (std::vector<std::string>{"Sat PRN 5, El 10, Azm 200, C/No 41, Available for Position"}))
        << "a returning satellite is logged again";
}

TEST_F(SatelliteTableTest, SatelliteLogOffWritesNothing) {
    log.on = false;
    table.channels[0] = Sat(5, 10, 200, 40, 8);
    // While the sink is off nothing is written or remembered, so turning it on writes every
    // satellite in view.
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    EXPECT_TRUE(log.lines.empty());
    log.on = true;
    table.RefreshSatelliteView(InterfaceMode::MotorolaBinary, false);
    EXPECT_EQ(log.lines.size(), 1U) << "turning the log on logs the satellites in view";
}

TEST_F(SatelliteTableTest, ResetChannelsStaysInsideTheTable) {
    struct Case {
        std::int32_t first;
        std::int32_t count;
        std::vector<std::size_t> blanked;
    };
    // The cases are partial overlap at either end, a range entirely past the table, zero and
    // negative counts, and extremes where first plus count would overflow 32 bits. Each case must
    // blank only the part inside 0..15.
    const std::vector<Case> cases = {
        {12, 4, {12, 13, 14, 15}},
        {14, 16, {14, 15}},
        {-2, 4, {0, 1}},
        {0, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {16, 1, {}},
        {5, 0, {}},
        {5, -3, {}},
        {INT_MAX, INT_MAX, {}},
        {INT_MIN, INT_MAX, {}},
        {INT_MIN, INT_MIN, {}},
    };
    for (const Case& c : cases) {
        CSatelliteTable t;
        for (std::size_t i = 0; i < kChannelCount; ++i) {
            t.channels[i] = Sat(static_cast<std::int32_t>(i + 1), 10, 10, 40);
        }
        t.ResetChannels(c.first, c.count);
        for (std::size_t i = 0; i < kChannelCount; ++i) {
            const bool blank = std::find(c.blanked.begin(), c.blanked.end(), i) != c.blanked.end();
            EXPECT_EQ(t.channels[i] == kBlankChannel, blank)
                << "ResetChannels(" << c.first << ", " << c.count << ") record " << i;
            // channelsSnapshot, the member declared after channels, must stay blank because no
            // refresh ran.
            EXPECT_EQ(t.channelsSnapshot[i], kBlankChannel) << "wrote past the channel table";
        }
    }
}

TEST_F(SatelliteTableTest, VisibleSatellitesFillTheTable) {
    table.SetSatSortMode(4);
    // A prn 0 record is not a free slot; only a record with the same prn or the blank prn 256 is.
    table.channels[0] = Sat(0, 0, 0, 0);    // empty channel is not a free slot
    table.channels[1] = Sat(17, 0, 0, 44);  // already tracked
    table.prnElevationRef[21] = 40;         // elevation history of satellite 21
    // Satellite 17 is updated in channel 1. Satellites 8 and 21 take channels 2 and 3, the first
    // blank records. 21's trend has no Doppler, so it uses its history: reference 40, new
    // elevation 43, 3 degrees up, +1.
    const std::vector<VisibleSatellite> sats = {
        {17, 50, 120, 300},  // approaching: rising
        {8, 30, 45, -200},   // receding: setting
        {21, 43, 250, 0},    // no Doppler: from the elevation history
    };
    table.ApplyVisibleSatellites(sats, InterfaceMode::MotorolaBinary, false);

    EXPECT_EQ(table.prnElevation[17], 50);
    EXPECT_EQ(table.prnAzimuth[17], 120);
    EXPECT_EQ(table.prnTrend[17], 1);
    EXPECT_EQ(table.prnTrend[8], -1);
    EXPECT_EQ(table.prnTrend[21], 1);
    EXPECT_EQ(table.prnElevationRef[21], 43);

    EXPECT_EQ(table.channels[0].prn, 0);
    EXPECT_EQ(table.channels[1].prn, 17);
    EXPECT_EQ(table.channels[1].elevation, 50);
    EXPECT_EQ(table.channels[1].trend, 1);
    EXPECT_EQ(table.channels[2].prn, 8);
    EXPECT_EQ(table.channels[2].azimuth, 45);
    EXPECT_EQ(table.channels[3].prn, 21);
    EXPECT_EQ(table.channels[4], kBlankChannel);
    // Only 17 has a signal level; the others are listed but not tracked.
    EXPECT_EQ(ShownPrns(), (std::vector<std::int32_t>{17}));
}

// Numbers outside 1..255 are skipped even with a nonzero Doppler; no channel or history slot is
// written.
TEST_F(SatelliteTableTest, VisibleSatellitesWithGarbageNumbersAreSkipped) {
    const std::vector<VisibleSatellite> sats = {
        {0, 45, 100, 10},   {300, 45, 100, 10}, {-5, 45, 100, 0},
        {INT_MIN, 1, 1, 0}, {256, 45, 100, 0},  {INT_MAX, 45, 100, 0},
    };
    table.ApplyVisibleSatellites(sats, InterfaceMode::MotorolaBinary, false);
    for (const SatChannel& rec : table.channels) {
        EXPECT_EQ(rec, kBlankChannel);
    }
    for (std::size_t i = 0; i < kPrnTableSize; ++i) {
        ASSERT_EQ(table.prnElevation[i], -1) << i;
        ASSERT_EQ(table.prnElevationRef[i], -1) << i;
    }
}

TEST_F(SatelliteTableTest, MoreVisibleSatellitesThanChannelsFillAllSixteen) {
    std::vector<VisibleSatellite> sats;
    // Twenty satellites for sixteen channels: 1..16 fill channels 0..15 in list order, and 17..20
    // find no slot. Their angles are still stored, so prn 20 has elevation 10 + 20 = 30.
    for (std::int32_t prn = 1; prn <= 20; ++prn) {
        sats.push_back({prn, 10 + prn, 5 * prn, 1});
    }
    table.ApplyVisibleSatellites(sats, InterfaceMode::MotorolaBinary, false);
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        EXPECT_EQ(table.channels[i].prn, static_cast<std::int32_t>(i + 1));
    }
    EXPECT_EQ(table.prnElevation[20], 30) << "angles are kept even without a free channel";
}

}  // namespace
}  // namespace horalux
