/*
 * Checks the coax calculator against worked cases: how factor texts and units are read, the
 * per-run delay arithmetic with its rounding and cap, the sum of two runs, the OK check's
 * messages, and how load and save repair and round-trip a profile section. Each table-driven loop
 * prints the failing text or run beside its expectation.
 */
#include "position/coax.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/memory_profile.h"

namespace horalux {
namespace {

TEST(CoaxTest, VelocityFactorTextsAreNumbersOrCableNames) {
    struct Case {
        const char* text;
        double factor;
    };
    // Numeric texts, table names in other letter cases and with surrounding blanks, and texts that
    // must give -1: out of range, negative, an unknown name, and "nan" and "inf", which parse as
    // numbers but fail the 0..1 check.
    const Case cases[] = {
        {".659  Poly", 0.659},
        {"RG-58A/U", 0.659},
        {"rg-58c/u", 0.659},
        {"", 0.66},
        {"Poly", 0.66},
        {"RG-316/U", 0.685},
        {"teflon", 0.695},
        {"RG-8X/Marine", 0.7},
        {"FOAM", 0.78},
        {"RG-6/QUAD CATV", 0.82},
        {"air", 0.84},
        {"9086", 0.84},
        {"LMR-400", 0.85},
        {"LMR-500", 0.86},
        {"MicroCell Foam", 0.87},
        {"LMR-1200", 0.88},
        {"LMR-1700", 0.89},
        {".890", 0.89},
        {".75", 0.75},
        {"0", 0.0},
        {"1", 1.0},
        {" LMR-400 ", 0.85},
        {"1.5", -1.0},
        {"-0.5", -1.0},
        {"RG-999", -1.0},
        {"nan", -1.0},
        {"inf", -1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(VelocityFactorOf(c.text), c.factor) << "\"" << c.text << "\"";
    }
    // One expected factor per kVelocityFactorChoices entry, in the same order: choices starting
    // with digits are read as numbers, the rest by name, so RG-62A/U at index 32 gives 0.84.
    const double listed[] = {0.659, 0.659, 0.659, 0.659, 0.659, 0.66, 0.66, 0.66, 0.66,
                             0.685, 0.695, 0.695, 0.695, 0.695, 0.7,  0.78, 0.78, 0.78,
                             0.78,  0.82,  0.82,  0.84,  0.84,  0.84, 0.84, 0.84, 0.85,
                             0.86,  0.87,  0.87,  0.88,  0.89,  0.84, 0.87, 0.89};
    for (std::size_t i = 0; i < kVelocityFactorChoices.size(); ++i) {
        EXPECT_DOUBLE_EQ(VelocityFactorOf(kVelocityFactorChoices[i]), listed[i])
            << "choice \"" << kVelocityFactorChoices[i] << "\"";
    }
    EXPECT_EQ(LengthUnitOf("Feet"), 0.3048);
    EXPECT_EQ(LengthUnitOf("FEET"), 0.3048);
    EXPECT_EQ(LengthUnitOf("Meters"), 1.0);
    EXPECT_EQ(LengthUnitOf(""), 1.0);
}

TEST(CoaxTest, DelaysAreLengthOverSignalSpeedToATenthOfANanosecond) {
    struct Case {
        CoaxRun run;
        std::optional<double> delayNs;
    };
    // 100000 m at .66 is 100000 / 0.198 = 505050.505, so 505050.5; 100000.5 and -1 lie outside
    // kCoaxLengthRange and 1.5 is no factor; a factor of 1e-10 gives 10 / 3e-11 = 3.3e11 ns, which
    // is capped.
    const Case cases[] = {
        // 100 x 0.3048 / (0.659 x 0.3) = 154.17...
        {{100.0, "Feet", "RG-58A/U"}, 154.2},
        // 30 / (0.85 x 0.3) = 117.647...
        {{30.0, "Meters", "LMR-400"}, 117.6},
        {{0.0, "Feet", "0.66"}, 0.0},
        {{50.0, "Meters", "0"}, 0.0},
        {{100000.0, "Meters", ".66"}, 505050.5},
        {{100000.5, "Meters", ".66"}, std::nullopt},
        {{-1.0, "Meters", ".66"}, std::nullopt},
        {{10.0, "Meters", "1.5"}, std::nullopt},
        {{10.0, "Meters", "0.0000000001"}, kMaxCoaxDelayNs},
    };
    for (const Case& c : cases) {
        const std::optional<double> delay = RunDelayNs(c.run);
        // ASSERT ends the test on a presence mismatch, so the value is never read from an empty
        // optional.
        ASSERT_EQ(delay.has_value(), c.delayNs.has_value())
            << c.run.length << " " << c.run.unitText << " of " << c.run.factorText;
        if (delay) {
            // A tolerance is used because TenthsOfNs multiplies by 0.1, which binary doubles do
            // not hold exactly.
            EXPECT_NEAR(*delay, *c.delayNs, 1e-6)
                << c.run.length << " " << c.run.unitText << " of " << c.run.factorText;
        }
    }
}

TEST(CoaxTest, TheTotalAddsBothRunsAndNeverOverflowsANanosecondField) {
    CoaxSettings settings;
    settings.runs[0] = {30.0, "Meters", "LMR-400"};
    settings.runs[1] = {0.0, "Feet", "0.66"};
    // Run 2 has length 0, so the total is run 1's 117.6 alone; adding 154.2 from 100 Feet of
    // RG-58A/U gives 271.8.
    EXPECT_NEAR(TotalDelayNs(settings).value(), 117.6, 1e-9);
    settings.runs[1] = {100.0, "Feet", "RG-58A/U"};
    EXPECT_NEAR(TotalDelayNs(settings).value(), 271.8, 1e-9);
    settings.runs[1].factorText = "unknown";
    // One run not understood makes the whole total empty.
    EXPECT_FALSE(TotalDelayNs(settings).has_value());

    settings.runs[0] = {100000.0, "Feet", "1e-300"};  // reads as the digits "1"
    settings.runs[1] = {100000.0, "Meters", ".000000000001"};
    // Run 1 is 30480 m / 0.3 = 101600 ns; run 2 is capped at 1e9, and the sum 1e9 + 101600 is
    // capped again.
    const double total = TotalDelayNs(settings).value();
    EXPECT_LE(total, kMaxCoaxDelayNs);
    EXPECT_LE(total, static_cast<double>(std::numeric_limits<std::int32_t>::max()));
}

TEST(CoaxTest, OkChecksLengthsAndFactorTexts) {
    CoaxSettings settings;
    // Default runs have length 0 and factor "0.66", so nothing is reported.
    EXPECT_EQ(CheckCoaxSettings(settings), "");
    settings.runs[1].length = 100001.0;
    EXPECT_EQ(CheckCoaxSettings(settings), "Enter a number between 0 and 100000.");
    settings.runs[1].length = 10.0;
    // With both lengths back in range, the factor text is the first problem found.
    settings.runs[0].factorText = "1.5";
    EXPECT_EQ(CheckCoaxSettings(settings),
              "Enter a name in the list or a number between 0.0 and 1.0");
}

TEST(CoaxTest, EachOpenerKeepsItsOwnSectionWithRepairedLengths) {
    EXPECT_EQ(CoaxSection(CoaxUse::Antenna), "Antenna Coax Calculator");
    EXPECT_EQ(CoaxSection(CoaxUse::Measurement), "Measurement Coax Calculator");
    EXPECT_EQ(CoaxSection(CoaxUse::Unnamed), "Coax Calculator");

    CMemoryProfile profile;
    const std::string_view section = CoaxSection(CoaxUse::Antenna);
    CoaxSettings loaded = LoadCoaxSettings(profile, section);
    EXPECT_EQ(loaded.runs[0].length, 0.0);
    EXPECT_EQ(loaded.runs[0].unitText, "Feet");
    EXPECT_EQ(loaded.runs[0].factorText, "0.66");

    ASSERT_TRUE(profile.WriteString(section, "dLength_1", "12.5"));
    // Run 2 holds both the old integer and a dLength_2, so the old key must take precedence.
    ASSERT_TRUE(profile.WriteInt(section, "Length_2", 40));
    ASSERT_TRUE(profile.WriteString(section, "dLength_2", "7"));
    ASSERT_TRUE(profile.WriteString(section, "Dimension_2", "Meters"));
    ASSERT_TRUE(profile.WriteString(section, "VelocityFactor_2", "LMR-400"));
    loaded = LoadCoaxSettings(profile, section);
    EXPECT_EQ(loaded.runs[0].length, 12.5);
    EXPECT_EQ(loaded.runs[1].length, 40.0) << "the older whole-number length is taken once";
    EXPECT_EQ(profile.Find(section, "Length_2"), "-1");
    EXPECT_EQ(loaded.runs[1].unitText, "Meters");
    EXPECT_EQ(loaded.runs[1].factorText, "LMR-400");
    // Length_2 now reads -1, so the next load falls back to dLength_2.
    EXPECT_EQ(LoadCoaxSettings(profile, section).runs[1].length, 7.0) << "then dLength_2";

    ASSERT_TRUE(profile.WriteString(section, "dLength_1", "abc"));
    ASSERT_TRUE(profile.WriteString(section, "dLength_2", "100001"));
    loaded = LoadCoaxSettings(profile, section);
    // Both "abc" and 100001 are repaired to 0 and written back as "0.0".
    EXPECT_EQ(loaded.runs[0].length, 0.0);
    EXPECT_EQ(loaded.runs[1].length, 0.0);
    EXPECT_EQ(profile.Find(section, "dLength_1"), "0.0");
    EXPECT_EQ(profile.Find(section, "dLength_2"), "0.0");
    // The Unnamed section was never written, so sections do not share keys.
    EXPECT_FALSE(profile.Find("Coax Calculator", "dLength_1").has_value());

    loaded.runs[0] = {12.5, "Meters", ".780  Foam"};
    SaveCoaxSettings(profile, section, loaded);
    EXPECT_EQ(profile.Find(section, "dLength_1"), "12.5");
    // Run 2's length 0 is saved in "%04.1f" form as "00.0".
    EXPECT_EQ(profile.Find(section, "dLength_2"), "00.0");
    EXPECT_EQ(profile.Find(section, "Dimension_1"), "Meters");
    EXPECT_EQ(profile.Find(section, "VelocityFactor_1"), ".780  Foam");
    EXPECT_EQ(LoadCoaxSettings(profile, section).runs[0].length, 12.5);
}

}  // namespace
}  // namespace horalux
