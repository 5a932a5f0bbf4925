/*
 * Tests the number text helpers. Tables cover ParseDecimal and ParseNumberRun, one text is walked
 * through TakeRun, FormatC runs under a decimal-comma locale, and RoundToHundredths is checked on
 * halves.
 */
#include "position/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

#include <locale.h>

namespace horalux {
namespace {

TEST(NumberTextTest, StandaloneNumbersAreReadAndEverythingElseRefused) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // "1,5" is refused, because only a point is read as the decimal separator. "1 2" is refused,
    // because blanks are trimmed only at the ends.
    const Case cases[] = {
        {"28800.0", 28800.0},   {"  1.5\t", 1.5},
        {"-0.5", -0.5},         {"+2", 2.0},
        {"1e3", 1000.0},        {"0039.0926354000000032", 39.0926354000000032},
        {"", std::nullopt},     {"   ", std::nullopt},
        {"abc", std::nullopt},  {"12abc", std::nullopt},
        {"1.5.", std::nullopt}, {"1 2", std::nullopt},
        {"+-2", std::nullopt},  {"inf", std::nullopt},
        {"nan", std::nullopt},  {"1e999", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDecimal(c.text), c.value) << "\"" << c.text << "\"";
    }
}

TEST(NumberTextTest, ANumberRunIsOneSignedDecimalNumber) {
    struct Case {
        const char* run;
        std::optional<double> value;
    };
    // One digit is enough, so "+.5" and "39." are read. In "--1" only the first sign is taken off,
    // and the second is refused as a non-digit.
    const Case cases[] = {
        {"05", 5.0},           {"-104.5", -104.5},      {"+.5", 0.5},          {"39.", 39.0},
        {"-0", -0.0},          {"-", std::nullopt},     {".", std::nullopt},   {"", std::nullopt},
        {"1-2", std::nullopt}, {"1.2.3", std::nullopt}, {"--1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseNumberRun(c.run), c.value) << "\"" << c.run << "\"";
    }
}

TEST(NumberTextTest, RunsAlternateBetweenNumberAndOtherCharacters) {
    // The degree sign is several bytes in UTF-8 and goes whole into one non-number run. The blank
    // and the "N" after the apostrophe join it.
    std::string_view text = "39°05.5' N";
    EXPECT_EQ(TakeRun(text, true), "39");
    EXPECT_EQ(TakeRun(text, false), "°");
    EXPECT_EQ(TakeRun(text, true), "05.5");
    EXPECT_EQ(TakeRun(text, false), "' N");
    EXPECT_EQ(text, "");
    // Once the text is used up, a run is empty and the text stays empty.
    EXPECT_EQ(TakeRun(text, true), "");
}

TEST(NumberTextTest, TextsAreFormattedInTheCLocaleWhateverTheProcessLocale) {
    EXPECT_EQ(FormatC("%018.16f", 39.0926354), "39.0926353999999989");
    EXPECT_EQ(FormatC("%04.1f", 1.5), "01.5");
    EXPECT_EQ(FormatC("%s", std::string(300, 'x').c_str()).size(), 300u) << "long texts are whole";
    EXPECT_EQ(RangeMessage({0.1, 10.0}), "Enter a number between 0.1 and 10.");
    EXPECT_EQ(RangeMessage({1.0, 999999.0}), "Enter a number between 1 and 999999.");

    // Locale names differ between systems, so several spellings are tried. The test fails rather
    // than skips when none is installed.
    locale_t comma = static_cast<locale_t>(nullptr);
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"}) {
        comma = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
        if (comma != static_cast<locale_t>(nullptr)) {
            break;
        }
    }
    if (comma == static_cast<locale_t>(nullptr)) {
        FAIL() << "no locale with a decimal comma is installed (scripts/install-deps makes "
                  "de_DE.UTF-8)";
    }
    // uselocale changes only this thread's locale. The previous one is restored before freelocale,
    // because a locale still in use must not be freed.
    const locale_t previous = uselocale(comma);
    const std::string text = FormatC("%04.1f", 1.5);
    uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(text, "01.5");
}

TEST(NumberTextTest, HundredthsRoundHalvesAwayFromZero) {
    // 0.125 is exact in binary, so the 12.5 step really is a half, and it rounds to 13 and not to
    // the even 12.
    EXPECT_DOUBLE_EQ(RoundToHundredths(2270.686), 2270.69);
    EXPECT_DOUBLE_EQ(RoundToHundredths(-2.375), -2.38);
    EXPECT_DOUBLE_EQ(RoundToHundredths(0.125), 0.13);
    EXPECT_DOUBLE_EQ(RoundToHundredths(-0.125), -0.13);
    EXPECT_TRUE(std::isnan(RoundToHundredths(std::nan(""))));
}

}  // namespace
}  // namespace horalux
