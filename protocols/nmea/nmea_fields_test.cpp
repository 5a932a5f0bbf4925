/*
 * Checks the NMEA field helpers and the text formatter against tables of inputs. Field-reader
 * cases go through AllFields, so each expected list shows how empty and trailing fields become the
 * default. Number, time, date and angle cases pair a field with the value read, or with no value
 * where the reader must refuse it. The formatter tests check the decimal point, once under a
 * German process locale that a guard restores afterwards.
 */
#include "protocols/nmea/nmea_fields.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/nmea/nmea_format.h"

namespace horalux {
namespace {

// Takes fields until AtEnd rather than until Rest is empty, so an empty body or one ending in a
// comma still yields its empty last field as defaultText.
std::vector<std::string> AllFields(std::string_view body, std::string_view defaultText) {
    CNmeaFieldReader reader(body);
    std::vector<std::string> fields;
    while (!reader.AtEnd()) {
        fields.emplace_back(reader.Next(defaultText));
    }
    return fields;
}

TEST(NmeaFieldReader, TakesFieldsFromTheFrontWithDefaultsAndTrimming) {
    struct Case {
        std::string_view body;
        std::vector<std::string> fields;
    };
    // In "," the first Next takes the empty text before the comma without ending the reader; the
    // second takes the empty rest as the last field, so two defaults come back.
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,c", {"a", "d", "c"}},
        {" a , b\t,c ", {"a", "b", "c"}},
        {"a,b,", {"a", "b", "d"}},  // a trailing comma leaves an empty last field
        {"", {"d"}},
        {",", {"d", "d"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AllFields(c.body, "d"), c.fields) << "body \"" << c.body << "\"";
    }
}

TEST(NmeaFieldReader, RestKeepsWhatFollowsUnchanged) {
    CNmeaFieldReader reader("4807.038,N,01131.000,E,1,08");
    (void)reader.Next();
    (void)reader.Next();
    EXPECT_EQ(reader.Rest(), "01131.000,E,1,08");
    EXPECT_FALSE(reader.AtEnd());
}

TEST(NmeaFieldReader, ReadingPastTheLastFieldGivesTheDefault) {
    CNmeaFieldReader reader("x");
    EXPECT_EQ(reader.Next("d"), "x");
    EXPECT_TRUE(reader.AtEnd());
    // Once exhausted, the remaining text is empty, so each further Next returns its own default:
    // "d" here, then the empty view.
    EXPECT_EQ(reader.Next("d"), "d");
    EXPECT_EQ(reader.Next(), "");
}

TEST(NmeaSafeSubstr, NeverReadsPastTheEnd) {
    // "$GPGGA" has six characters, so index 7 lies past the end; in "$GPGGA,1" the same index is
    // the first character after the head and its comma.
    EXPECT_EQ(SafeSubstr("$GPGGA", 7), "");
    EXPECT_EQ(SafeSubstr("$GPGGA,1", 7), "1");
    EXPECT_EQ(SafeSubstr("0", 0, 2), "0");
    EXPECT_EQ(SafeSubstr("0", 2), "");
    EXPECT_EQ(SafeSubstr("", 0, 3), "");
}

TEST(NmeaNumbers, LeadingReadersTakeThePrefixLikeScanf) {
    EXPECT_EQ(ReadLeadingInt("08"), 8) << "a leading zero is not octal";
    EXPECT_EQ(ReadLeadingInt("-12x"), -12);
    EXPECT_EQ(ReadLeadingInt("+7"), 7);
    EXPECT_EQ(ReadLeadingInt("x"), std::nullopt);
    EXPECT_EQ(ReadLeadingInt(""), std::nullopt);
    // 99999999999 is above the int32 maximum 2147483647, so no value is given.
    EXPECT_EQ(ReadLeadingInt("99999999999"), std::nullopt) << "does not fit: no value";
    EXPECT_EQ(ReadLeadingUnsigned("12"), 12);
    EXPECT_EQ(ReadLeadingUnsigned("-1"), std::nullopt) << "a count is never negative";
    EXPECT_EQ(ReadLeadingReal("545.4"), 545.4);
    EXPECT_EQ(ReadLeadingReal("-24.6M"), -24.6);
    EXPECT_EQ(ReadLeadingReal(".5"), 0.5);
    EXPECT_EQ(ReadLeadingReal("nan"), std::nullopt);
    EXPECT_EQ(ReadLeadingReal("inf"), std::nullopt);
    EXPECT_EQ(ReadLeadingReal("M"), std::nullopt);
}

TEST(NmeaNumbers, WholeReadersRejectAnythingButTheNumber) {
    EXPECT_EQ(ReadWholeInt("-5"), -5);
    // The whole-field reader refuses "5.0" because ".0" is left over; ReadLeadingInt would stop at
    // the point and give 5.
    EXPECT_EQ(ReadWholeInt("5.0"), std::nullopt);
    EXPECT_EQ(ReadWholeUnsigned("05"), 5);
    EXPECT_EQ(ReadWholeUnsigned("-5"), std::nullopt);
    EXPECT_EQ(ReadWholeReal("1.4"), 1.4);
    EXPECT_EQ(ReadWholeReal("1.4x"), std::nullopt);
}

TEST(NmeaTimeOfDay, ReadsHoursMinutesAndSecondsWithFraction) {
    struct Case {
        std::string_view field;
        bool read;
        NmeaTimeOfDay time;
        bool valid;
    };
    // Reading and range checking are separate: "240000" and "126000" are read and only
    // IsValidTimeOfDay rejects them, while "1235" has no seconds and is not read at all.
    const Case cases[] = {
        {"123519.00", true, {12, 35, 19.0}, true},
        {"123519", true, {12, 35, 19.0}, true},
        {"000000.00", true, {0, 0, 0.0}, true},
        {"235959.99", true, {23, 59, 59.99}, true},
        {"240000", true, {24, 0, 0.0}, false},
        {"126000", true, {12, 60, 0.0}, false},
        {"123560.0", true, {12, 35, 60.0}, false},
        {"1235", false, {}, false},
        {"", false, {}, false},
        {"ab", false, {}, false},
    };
    for (const Case& c : cases) {
        const std::optional<NmeaTimeOfDay> time = ReadNmeaTimeOfDay(c.field);
        ASSERT_EQ(time.has_value(), c.read) << c.field;
        if (time) {
            EXPECT_EQ(time->hours, c.time.hours) << c.field;
            EXPECT_EQ(time->minutes, c.time.minutes) << c.field;
            EXPECT_DOUBLE_EQ(time->seconds, c.time.seconds) << c.field;
            EXPECT_EQ(IsValidTimeOfDay(*time), c.valid) << c.field;
        }
    }
}

TEST(NmeaDate, ReadsThreeTwoDigitGroups) {
    const std::optional<NmeaDate> date = ReadNmeaDate("181022");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->day, 18);
    EXPECT_EQ(date->month, 10);
    EXPECT_EQ(date->year, 22);
    EXPECT_FALSE(ReadNmeaDate("1810"));
}

TEST(NmeaAngle, DegreesAreDecimalAndMinutesBelowSixty) {
    struct Case {
        std::string_view field;
        std::size_t degreeDigits;
        double limit;
        std::optional<double> degrees;
    };
    // The limit is inclusive: "9000.000" is exactly 90 and accepted, "9000.001" is 90 + 0.001 / 60
    // and refused; "17960.00" and "4875.000" fail on 60 and 75 minutes, and "48" has no minutes.
    const Case cases[] = {
        {"4807.038", 2, 90.0, 48.0 + 7.038 / 60.0},
        // "011" would be 9 if read as octal.
        {"01131.000", 3, 180.0, 11.0 + 31.0 / 60.0},
        {"00809.000", 3, 180.0, 8.0 + 9.0 / 60.0},
        {"0000.0000", 2, 90.0, 0.0},
        {"9000.000", 2, 90.0, 90.0},
        {"9000.001", 2, 90.0, std::nullopt},
        {"18000.00", 3, 180.0, 180.0},
        {"17960.00", 3, 180.0, std::nullopt},  // 60 minutes
        {"4875.000", 2, 90.0, std::nullopt},
        {"48", 2, 90.0, std::nullopt},
        {"-4807.0", 2, 90.0, std::nullopt},
        {"", 2, 90.0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<NmeaAngle> angle = ReadNmeaAngle(c.field, c.degreeDigits, c.limit);
        ASSERT_EQ(angle.has_value(), c.degrees.has_value()) << c.field;
        if (angle) {
            EXPECT_NEAR(angle->Degrees(), *c.degrees, 1e-12) << c.field;
        }
    }
}

TEST(TextFormatter, FormatsInTheCLocaleAndKeepsLongTexts) {
    const CTextFormatter text;
    EXPECT_EQ(text.Format("PDOP = %3.1f, n = %d", 1.44, 8), "PDOP = 1.4, n = 8");
    // Zero padding to width 300 checks that a long result comes back whole, with "7" as its last
    // character.
    const std::string longText = text.Format("%0300d", 7);
    EXPECT_EQ(longText.size(), 300U);
    EXPECT_EQ(longText.back(), '7');
}

// Restores the process locale when a test ends.
class ProcessLocaleGuard {
  public:
    // A null name only queries; the returned text is copied at once because a later setlocale call
    // may overwrite it. When the query gives null, saved keeps "C".
    ProcessLocaleGuard() {
        if (const char* current = std::setlocale(LC_ALL, nullptr)) {
            saved = current;
        }
    }
    ~ProcessLocaleGuard() { std::setlocale(LC_ALL, saved.c_str()); }
    ProcessLocaleGuard(const ProcessLocaleGuard&) = delete;
    ProcessLocaleGuard& operator=(const ProcessLocaleGuard&) = delete;

  private:
    std::string saved = "C";
};

TEST(TextFormatter, DecimalPointStaysAPointUnderAGermanProcessLocale) {
    const ProcessLocaleGuard guard;
    // Two spellings of the German locale name are tried; when neither can be set the test fails
    // rather than passing without the German setting.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
        FAIL() << "locale de_DE.UTF-8 is not installed (scripts/install-deps makes it)";
    }
    const CTextFormatter text;
    // Under a German locale printf would write "2,5"; the formatter must still give a point,
    // padded to width 4.
    EXPECT_EQ(text.Format("%4.1f", 2.5), " 2.5");
}

}  // namespace
}  // namespace horalux
