/*
 * Tests the loading and saving of the averaging and reference-location settings against an
 * in-memory profile. Each test fills a fresh CMemoryProfile, loads from it, and checks both the
 * returned values and the profile text afterwards. That second check shows that a rejected stored
 * value is replaced in storage as well as in memory. Other tests pin the saved text formats, the
 * stricter dialog check against AveragingSettingsUsable, and the reference longitude
 * normalization.
 */
#include "position/nav_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/memory_profile.h"

namespace horalux {
namespace {

// Nothing is stored, so every field comes from the defaults.
TEST(NavSettingsTest, AbsentSettingsReadAsDefaultsAndWriteNothing) {
    CMemoryProfile profile;
    EXPECT_EQ(LoadAveragingSettings(profile), AveragingSettings{});
    const ReferenceSettings reference = LoadReferenceSettings(profile);
    EXPECT_EQ(reference.location, (GeoPosition{39.0926354, -104.6493196, 2270.68, 2292.38}));
    EXPECT_TRUE(reference.loadOnStart);
    // An empty snapshot after both loads shows that loading writes a key only to replace a stored
    // value it rejected, never merely because the key was absent.
    EXPECT_TRUE(profile.Snapshot().empty());
}

// The rows mark the accepted ranges on load. Weight limits run from 1 to 999999: "0.5" and
// "1000000" fall back, while "1" and "999999.0" stay. DOP weights run from 0.1 to 99: "99" stays
// and "99.5" falls back.
TEST(NavSettingsTest, UnreadableOrOutOfRangeSettingsAreReplacedByTheDefaultAndWrittenBack) {
    struct Case {
        const char* key;
        const char* stored;
        double (*field)(const AveragingSettings&);
        double expected;
        const char* afterLoad;  // the stored text after loading
    };
    const auto position = [](const AveragingSettings& s) { return s.positionWeightLimit; };
    const auto rms = [](const AveragingSettings& s) { return s.rmsWeightLimit; };
    const auto timing = [](const AveragingSettings& s) { return s.timingWeightLimit; };
    const auto hdop = [](const AveragingSettings& s) { return s.hdopWeight; };
    const auto vdop = [](const AveragingSettings& s) { return s.vdopWeight; };
    const auto tdop = [](const AveragingSettings& s) { return s.tdopWeight; };
    // An accepted value keeps its stored text unchanged ("1", "500.5"). A replaced one is
    // rewritten as the default in the saved format: zero-padded with one decimal, so 28800 becomes
    // "028800.0" and 1.5 becomes "01.5".
    const Case cases[] = {
        {"Position Weight Limit", "abc", position, 28800.0, "028800.0"},
        {"Position Weight Limit", "0", position, 28800.0, "028800.0"},
        {"Position Weight Limit", "0.5", position, 28800.0, "028800.0"},
        {"Position Weight Limit", "1", position, 1.0, "1"},
        {"RMS Weight Limit", "1000000", rms, 86400.0, "086400.0"},
        {"RMS Weight Limit", "999999.0", rms, 999999.0, "999999.0"},
        {"Timing Weight Limit", "500.5", timing, 500.5, "500.5"},
        {"Timing Weight Limit", "12x", timing, 28800.0, "028800.0"},
        {"HDOP Weight", "0.0", hdop, 1.5, "01.5"},
        {"HDOP Weight", "0.1", hdop, 0.1, "0.1"},
        {"VDOP Weight", "99", vdop, 99.0, "99"},
        {"VDOP Weight", "99.5", vdop, 2.0, "02.0"},
        {"TDOP Weight", "-1", tdop, 1.5, "01.5"},
        {"TDOP Weight", "nan", tdop, 1.5, "01.5"},
    };
    // Each row gets its own profile, so a default written back by one row cannot be read by the
    // next.
    for (const Case& c : cases) {
        CMemoryProfile profile;
        ASSERT_TRUE(profile.WriteString("Averaging Data", c.key, c.stored));
        const AveragingSettings loaded = LoadAveragingSettings(profile);
        // The key and stored text go into the failure message, naming the row that failed.
        EXPECT_EQ(c.field(loaded), c.expected) << c.key << " = \"" << c.stored << "\"";
        EXPECT_EQ(profile.Find("Averaging Data", c.key), c.afterLoad)
            << c.key << " = \"" << c.stored << "\"";
    }
}

// The key "Restart Averages On Startup" feeds the field continueOnRestart; a stored 1 reads as
// true.
TEST(NavSettingsTest, FlagsReadAsIntegersAndEverySettingIsWrittenInItsFormat) {
    CMemoryProfile profile;
    ASSERT_TRUE(profile.WriteInt("Averaging Data", "Use DOP Weighting", 0));
    ASSERT_TRUE(profile.WriteInt("Averaging Data", "Restart Averages On Unlock", 0));
    ASSERT_TRUE(profile.WriteInt("Averaging Data", "Restart Averages On Startup", 1));
    AveragingSettings s = LoadAveragingSettings(profile);
    EXPECT_FALSE(s.useDopWeighting);
    EXPECT_FALSE(s.restartOnUnlock);
    EXPECT_TRUE(s.continueOnRestart);

    // The saved text keeps one decimal, so hdopWeight 2.25 is written as "02.2". Only the position
    // limit is read back below, because 3600.0 survives the text exactly.
    s.positionWeightLimit = 3600.0;
    s.hdopWeight = 2.25;
    CMemoryProfile written;
    SaveAveragingSettings(written, s);
    EXPECT_EQ(written.Snapshot().at("Averaging Data"),
              (ProfileValues{{"Position Weight Limit", "003600.0"},
                             {"RMS Weight Limit", "086400.0"},
                             {"Timing Weight Limit", "028800.0"},
                             {"Use DOP Weighting", "0"},
                             {"HDOP Weight", "02.2"},
                             {"VDOP Weight", "02.0"},
                             {"TDOP Weight", "01.5"},
                             {"Restart Averages On Unlock", "0"},
                             {"Restart Averages On Startup", "1"}}));
    EXPECT_EQ(LoadAveragingSettings(written).positionWeightLimit, 3600.0);
}

// The dialog ranges are narrower than the load ranges: 1 to 999999 for the limits, and 0.1 to 10
// for the DOP weights against 99 on load.
TEST(NavSettingsTest, TheDialogAcceptsOnlyValuesThatKeepTheAveragesFinite) {
    EXPECT_EQ(CheckAveragingDialog(AveragingSettings{}), "");
    struct Case {
        void (*change)(AveragingSettings&);
        const char* message;
    };
    const Case cases[] = {
        {[](AveragingSettings& s) { s.positionWeightLimit = 0.0; },
         "Enter a number between 1 and 999999."},
        {[](AveragingSettings& s) { s.rmsWeightLimit = 1000000.0; },
         "Enter a number between 1 and 999999."},
        {[](AveragingSettings& s) { s.hdopWeight = 0.0; }, "Enter a number between 0.1 and 10."},
        {[](AveragingSettings& s) { s.vdopWeight = 10.5; }, "Enter a number between 0.1 and 10."},
        {[](AveragingSettings& s) { s.tdopWeight = 0.05; }, "Enter a number between 0.1 and 10."},
    };
    // Each row changes one field of the defaults, so the message can come only from that field.
    for (const Case& c : cases) {
        AveragingSettings s;
        c.change(s);
        EXPECT_EQ(CheckAveragingDialog(s), c.message);
    }
    // A VDOP weight of 50 lies between the dialog limit of 10 and the load limit of 99. Only the
    // zero HDOP weight makes the settings unusable.
    AveragingSettings loadOnly;
    loadOnly.vdopWeight = 50.0;
    EXPECT_TRUE(AveragingSettingsUsable(loadOnly)) << "accepted on load";
    EXPECT_NE(CheckAveragingDialog(loadOnly), "") << "but not typed into the dialog";
    loadOnly.hdopWeight = 0.0;
    EXPECT_FALSE(AveragingSettingsUsable(loadOnly));
}

// The rows mark the reference ranges. Latitude -90 is kept, and longitude 180 is kept while -180
// is not. GPS altitude -1000 is kept and -1001 is not. "1e9", empty and unreadable texts are
// refused. A refused value becomes 0 and is written back with 16 decimals.
TEST(NavSettingsTest, AReferenceValueOutsideItsRangeBecomesZeroAndIsWrittenBack) {
    struct Case {
        const char* key;
        const char* stored;
        double (*field)(const GeoPosition&);
        double expected;
        const char* afterLoad;
    };
    const auto lat = [](const GeoPosition& p) { return p.latDeg; };
    const auto lon = [](const GeoPosition& p) { return p.lonDeg; };
    const auto hae = [](const GeoPosition& p) { return p.haeM; };
    const auto msl = [](const GeoPosition& p) { return p.mslM; };
    const Case cases[] = {
        {"Latitude", "95", lat, 0.0, "0.0000000000000000"},
        {"Latitude", "-90", lat, -90.0, "-90"},
        {"Latitude", "north", lat, 0.0, "0.0000000000000000"},
        {"Longitude", "-180", lon, 0.0, "0.0000000000000000"},
        {"Longitude", "180", lon, 180.0, "180"},
        {"Longitude", "-179.5", lon, -179.5, "-179.5"},
        {"GPS Altitude", "-1001", hae, 0.0, "0.0000000000000000"},
        {"GPS Altitude", "-1000", hae, -1000.0, "-1000"},
        {"MSL Altitude", "1e9", msl, 0.0, "0.0000000000000000"},
        {"MSL Altitude", "", msl, 0.0, "0.0000000000000000"},
    };
    for (const Case& c : cases) {
        CMemoryProfile profile;
        ASSERT_TRUE(profile.WriteString("RefLocation", c.key, c.stored));
        const ReferenceSettings loaded = LoadReferenceSettings(profile);
        EXPECT_EQ(c.field(loaded.location), c.expected) << c.key << " = \"" << c.stored << "\"";
        EXPECT_EQ(profile.Find("RefLocation", c.key), c.afterLoad)
            << c.key << " = \"" << c.stored << "\"";
    }
}

// With 16 decimals the stored longitude shows the double nearest 151.2093 ("...0131"). Reading it
// back gives the same double, so the round trip compares exactly.
TEST(NavSettingsTest, TheReferenceIsStoredWithSixteenDecimals) {
    CMemoryProfile profile;
    SaveReferenceSettings(profile, {{-0.5, 151.2093, 12.25, -9.75}, false});
    EXPECT_EQ(profile.Snapshot().at("RefLocation"),
              (ProfileValues{{"Latitude", "-0.5000000000000000"},
                             {"Longitude", "151.2093000000000131"},
                             {"GPS Altitude", "12.2500000000000000"},
                             {"MSL Altitude", "-9.7500000000000000"},
                             {"Ref_Loc_On_Start", "0"}}));
    const ReferenceSettings back = LoadReferenceSettings(profile);
    EXPECT_EQ(back.location, (GeoPosition{-0.5, 151.2093, 12.25, -9.75}));
    EXPECT_FALSE(back.loadOnStart);
    // -180 normalizes to 180, and only 180 is a usable longitude, matching the load rows above.
    EXPECT_EQ(NormalizedReference({1.0, -180.0, 0.0, 0.0}).lonDeg, 180.0);
    EXPECT_FALSE(ReferenceLocationUsable({1.0, -180.0, 0.0, 0.0}));
    EXPECT_TRUE(ReferenceLocationUsable({1.0, 180.0, 0.0, 0.0}));
}

}  // namespace
}  // namespace horalux
