/*
 * Checks ParseCoordinate, ParseAltitude and FormatCoordinate against hand-worked values and, for
 * coordinates, against the GeoConvert tool as a second reader. kValidCases drives two tests, the
 * direct check and the GeoConvert comparison, which pairs its results with the cases by index.
 * GeoConvertDegrees writes every text to one temporary file, runs GeoConvert once over it, and
 * matches output lines to inputs by position. The fault tests compare the whole list of messages
 * in order, so a change in how many faults are found or in their order fails them. The read-back
 * test formats values in all three formats, parses each text back, and then compares the parsed
 * value with GeoConvert's.
 */
#include "position/coordinate_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace horalux {
namespace {

// GeoConvert (GeographicLib, Debian package geographiclib-tools) reads the
// same degree, minute and second notation with hemisphere letters, so it
// serves as an independent reader of the texts this parser accepts.
bool HaveGeoConvert() {
    // std::system returns the shell's exit status, and `command -v` exits with 0 only when the
    // program is found on the search path. Its output is discarded, so the check prints nothing.
    return std::system("command -v GeoConvert >/dev/null 2>&1") == 0;
}

// Our notation in GeoConvert's: it splits its input at blanks, so blanks
// between two numbers become ':' and all other blanks go.
std::string ToGeoConvertNotation(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ' && text[i] != '\t') {
            out += text[i];
            continue;
        }
        // Skips the whole run of blanks, so that any number of blanks becomes at most one ':'.
        std::size_t next = i;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) {
            ++next;
        }
        const auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
        // A ':' is written only when the character already written and the one after the blanks
        // are both digits or '.'. So "39 05 33.5N" becomes "39:05:33.5N" and "33.5 N" becomes
        // "33.5N". Leading blanks vanish because out is still empty, so "  +12 30" becomes
        // "+12:30".
        if (!out.empty() && numeric(out.back()) && next < text.size() && numeric(text[next])) {
            out += ':';
        }
        // Puts i on the last blank, so the loop's ++i lands on the first character after the run.
        // If the blanks reach the end, next equals the size and the loop ends.
        i = next - 1;
    }
    return out;
}

// Runs GeoConvert on one coordinate per entry (latitude, or longitude when
// the flag is false) and returns its decimal degrees; empty entries where
// GeoConvert refused the text.
std::vector<std::optional<double>> GeoConvertDegrees(
    const std::vector<std::pair<std::string, bool>>& coordinates) {
    // mkstemp replaces the XXXXXX in place and creates the file, so the name has to be a writable
    // array and not a string literal.
    char path[] = "/tmp/horalux-geoconvert-XXXXXX";
    const int fd = ::mkstemp(path);
    // Uses a non-fatal check because gtest's ASSERT macros return from the enclosing function and
    // can only be used in one that returns void.
    EXPECT_GE(fd, 0);
    ::close(fd);
    {
        // The stream closes at the end of this block, so the file is complete before GeoConvert
        // opens it.
        std::ofstream input(path);
        for (const auto& [text, latitude] : coordinates) {
            const std::string geo = ToGeoConvertNotation(text);
            // Each line holds a latitude and a longitude, and the other coordinate is a fixed 0
            // with its hemisphere letter. A latitude line reads "39:05:33.5N 0E" and a longitude
            // line reads "0N 104:38:57.55W".
            input << (latitude ? geo + " 0E" : "0N " + geo) << '\n';
        }
    }
    // -g asks for geographic output in decimal degrees and -p 9 raises the printed precision.
    // Stderr is merged into the pipe, so any error text arrives in the same output that the line
    // parsing below reads.
    const std::string command = std::string("GeoConvert -g -p 9 --input-file ") + path + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    if (pipe != nullptr) {
        char buffer[512];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    ::unlink(path);

    std::vector<std::optional<double>> degrees;
    std::istringstream lines(output);
    std::string line;
    // Pairs output lines with inputs by order and stops at whichever runs out first.
    for (std::size_t i = 0; i < coordinates.size() && std::getline(lines, line); ++i) {
        std::istringstream fields(line);
        double lat = 0.0;
        double lon = 0.0;
        // With -g, GeoConvert prints latitude and then longitude. The value kept is the one for
        // the axis the text was written as; a line that does not begin with two numbers counts as
        // refused.
        if (fields >> lat >> lon) {
            degrees.emplace_back(coordinates[i].second ? lat : lon);
        } else {
            degrees.emplace_back(std::nullopt);
        }
    }
    // Pads with empty entries when fewer lines came back, so callers can index every input; those
    // entries then report as refused.
    degrees.resize(coordinates.size());
    return degrees;
}

struct ValidCase {
    const char* text;
    CoordinateAxis axis;
    double expected;  // worked out by hand: degrees + minutes/60 + seconds/3600
};

// Order matters, because the GeoConvert test indexes these cases by position. A worked case: "0 0
// 0.36S" gives 0.36/3600 = 0.0001 degree, made negative by S.
const ValidCase kValidCases[] = {
    {"39 05 33.5N", CoordinateAxis::Latitude, 39.0 + 5.0 / 60 + 33.5 / 3600},
    {"39°05.5'", CoordinateAxis::Latitude, 39.0 + 5.5 / 60},
    {"0 30 S", CoordinateAxis::Latitude, -0.5},
    {"-0 30", CoordinateAxis::Latitude, -0.5},
    {"12.5", CoordinateAxis::Latitude, 12.5},
    {"-33.8688", CoordinateAxis::Latitude, -33.8688},
    {"33 52 07.7 s", CoordinateAxis::Latitude, -(33.0 + 52.0 / 60 + 7.7 / 3600)},
    {"45°30'", CoordinateAxis::Latitude, 45.5},
    {"89 59 59.9999S", CoordinateAxis::Latitude, -(89.0 + 59.0 / 60 + 59.9999 / 3600)},
    {"90", CoordinateAxis::Latitude, 90.0},
    {"39° 05' 33.5\" N", CoordinateAxis::Latitude, 39.0 + 5.0 / 60 + 33.5 / 3600},
    {"  +12 30", CoordinateAxis::Latitude, 12.5},
    {"0 0 0.36S", CoordinateAxis::Latitude, -0.0001},
    {"104 38 57.55W", CoordinateAxis::Longitude, -(104.0 + 38.0 / 60 + 57.55 / 3600)},
    {"-104.6493196", CoordinateAxis::Longitude, -104.6493196},
    {"0 07 39W", CoordinateAxis::Longitude, -0.1275},
    {"179 59 59.99E", CoordinateAxis::Longitude, 179.0 + 59.0 / 60 + 59.99 / 3600},
    {"180", CoordinateAxis::Longitude, 180.0},
    {"-180", CoordinateAxis::Longitude, -180.0},
    {"151°12'33.5\"E", CoordinateAxis::Longitude, 151.0 + 12.0 / 60 + 33.5 / 3600},
    {"13 24.3e", CoordinateAxis::Longitude, 13.405},
    {"0 0 0.36w", CoordinateAxis::Longitude, -0.0001},
};

TEST(CoordinateParserTest, TypedCoordinatesGiveTheirDegrees) {
    for (const ValidCase& c : kValidCases) {
        const ParsedValue parsed = ParseCoordinate(c.text, c.axis);
        EXPECT_TRUE(parsed.ok) << "\"" << c.text << "\"";
        EXPECT_TRUE(parsed.messages.empty()) << "\"" << c.text << "\"";
        // 1e-12 degree is far below the last digit of any case, so the parse must match the hand
        // sum almost to rounding.
        EXPECT_NEAR(parsed.value, c.expected, 1e-12) << "\"" << c.text << "\"";
    }
}

TEST(CoordinateParserTest, TypedCoordinatesAgreeWithGeoConvert) {
    // A missing GeoConvert makes this test fail, not pass quietly.
    if (!HaveGeoConvert()) {
        FAIL() << "GeoConvert (geographiclib-tools) is not installed";
    }
    std::vector<std::pair<std::string, bool>> inputs;
    for (const ValidCase& c : kValidCases) {
        inputs.emplace_back(c.text, c.axis == CoordinateAxis::Latitude);
    }
    const std::vector<std::optional<double>> reference = GeoConvertDegrees(inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Stops at the first refused text, because an empty entry cannot be dereferenced below.
        ASSERT_TRUE(reference[i].has_value())
            << "GeoConvert refused \"" << ToGeoConvertNotation(inputs[i].first) << "\"";
        const ParsedValue parsed = ParseCoordinate(kValidCases[i].text, kValidCases[i].axis);
        EXPECT_NEAR(parsed.value, *reference[i], 1e-11) << "\"" << kValidCases[i].text << "\"";
    }
}

// "90 30" has degrees within range, but its total of 90.5 exceeds the latitude range and is
// reported as a degrees fault. "104 N" fails because N is not a longitude letter. The last case
// shows that parsing goes on: five faults, listed in the order degrees, minutes, seconds,
// fraction, end.
TEST(CoordinateParserTest, FaultyCoordinatesNameEveryFault) {
    struct Case {
        const char* text;
        CoordinateAxis axis;
        std::vector<std::string_view> messages;
    };
    const CoordinateAxis lat = CoordinateAxis::Latitude;
    const CoordinateAxis lon = CoordinateAxis::Longitude;
    const Case cases[] = {
        {"", lat, {}},
        {"   ", lat, {}},
        {"-104.5W", lon, {kMsgSignAndHemisphere}},
        {"-0 30 S", lat, {kMsgSignAndHemisphere}},
        {"39.5 10", lat, {kMsgOnlyLastFraction}},
        {"39.5 10 20", lat, {kMsgOnlyLastFraction}},
        {"39 10.5 20", lat, {kMsgOnlyLastFraction}},
        {"39 65", lat, {kMsgMinutesRange}},
        {"39 05 60", lat, {kMsgSecondsRange}},
        {"200", lon, {kMsgDegreesRange}},
        {"91", lat, {kMsgDegreesRange}},
        {"90 30", lat, {kMsgDegreesRange}},
        {"180 0 1", lon, {kMsgDegreesRange}},
        {"39 05 33.5X", lat, {kMsgUnknownAtEnd}},
        {"39 05 33.5E", lat, {kMsgUnknownAtEnd}},
        {"104 N", lon, {kMsgUnknownAtEnd}},
        {"39 05 33.5 N S", lat, {kMsgUnknownAtEnd}},
        {"39x05", lat, {kMsgUnknownInField}},
        {"39 05x33", lat, {kMsgUnknownInField}},
        {"39-30", lat, {kMsgUnknownInField}},
        {"N", lat, {kMsgUnknownInField}},
        {"200.5 65 70X",
         lon,
         {kMsgDegreesRange, kMsgMinutesRange, kMsgSecondsRange, kMsgOnlyLastFraction,
          kMsgUnknownAtEnd}},
    };
    for (const Case& c : cases) {
        const ParsedValue parsed = ParseCoordinate(c.text, c.axis);
        EXPECT_FALSE(parsed.ok) << "\"" << c.text << "\"";
        EXPECT_EQ(parsed.value, 0.0) << "\"" << c.text << "\"";
        EXPECT_EQ(parsed.messages, std::vector<std::string>(c.messages.begin(), c.messages.end()))
            << "\"" << c.text << "\"";
    }
}

// Worked roundings: 2270.686 gives 2270.69 and -12.3456 gives -12.35. "17000 m 5" reports both the
// range fault and the extra number, in that order.
TEST(CoordinateParserTest, AltitudesAreRoundedToCentimetresAndChecked) {
    struct Case {
        const char* text;
        bool ok;
        double metres;
        std::vector<std::string_view> messages;
    };
    const Case cases[] = {
        {"2270.686 m", true, 2270.69, {}},
        {"  -12.3456m", true, -12.35, {}},
        {"2270.68 m above sea level", true, 2270.68, {}},
        {"-1000", true, -1000.0, {}},
        {"16000", true, 16000.0, {}},
        {"2270 68", false, 0.0, {kMsgAltitudeExtraNumbers}},
        {"17000", false, 0.0, {kMsgAltitudeRange}},
        {"-1000.01", false, 0.0, {kMsgAltitudeRange}},
        {"", false, 0.0, {}},
        {"m", false, 0.0, {kMsgUnknownInField}},
        {"1-2", false, 0.0, {kMsgUnknownInField}},
        {"17000 m 5", false, 0.0, {kMsgAltitudeRange, kMsgAltitudeExtraNumbers}},
    };
    for (const Case& c : cases) {
        const ParsedValue parsed = ParseAltitude(c.text);
        EXPECT_EQ(parsed.ok, c.ok) << "\"" << c.text << "\"";
        // EXPECT_DOUBLE_EQ allows only a few ULPs, so the rounded result must be the double
        // nearest to 2270.69.
        EXPECT_DOUBLE_EQ(parsed.value, c.metres) << "\"" << c.text << "\"";
        EXPECT_EQ(parsed.messages, std::vector<std::string>(c.messages.begin(), c.messages.end()))
            << "\"" << c.text << "\"";
    }
}

TEST(CoordinateParserTest, CoordinatesAreFormattedInTheThreeNavigationFormats) {
    EXPECT_EQ(FormatCoordinate(39.0926354, 0), "39.0926354°");
    // 0.0926354 degree × 60 = 5.558124 minutes, printed as 5.55812. The 0.558124 minute left over
    // × 60 = 33.48744 seconds, printed as 33.4874 in format 2.
    EXPECT_EQ(FormatCoordinate(39.0926354, 1), "39°   5.55812'");
    EXPECT_EQ(FormatCoordinate(39.0926354, 2), "39°    5'  33.4874\"");
    EXPECT_EQ(FormatCoordinate(-104.6493196, 1), "-104°  38.95918'");
    EXPECT_EQ(FormatCoordinate(-104.6493196, 2), "-104°   38'  57.5506\"");
    EXPECT_EQ(FormatCoordinate(-0.5, 1), "-00°  30.00000'");
    EXPECT_EQ(FormatCoordinate(-0.5, 2), "-00°   30'   0.0000\"");
    // 0.9999999999 degree is 59.999999994 minutes, which prints as 60.00000. Rounding before the
    // split therefore carries into the degrees and gives 01° 0.00000'.
    EXPECT_EQ(FormatCoordinate(0.9999999999, 1), "01°   0.00000'") << "never 60 minutes";
    EXPECT_EQ(FormatCoordinate(std::nan(""), 2), "      nan°");
}

// Every text of the three formats reads back to its value within the last
// printed digit, by this parser and by GeoConvert.
TEST(CoordinateParserTest, FormattedCoordinatesReadBack) {
    struct Value {
        double degrees;
        CoordinateAxis axis;
    };
    const Value values[] = {
        {0.0, CoordinateAxis::Latitude},
        {-0.5, CoordinateAxis::Latitude},
        {39.0926354, CoordinateAxis::Latitude},
        {-33.8688, CoordinateAxis::Latitude},
        {89.99999999, CoordinateAxis::Latitude},
        {-89.99999999, CoordinateAxis::Latitude},
        {0.9999999999, CoordinateAxis::Latitude},
        {-1e-9, CoordinateAxis::Latitude},
        {12.3456789, CoordinateAxis::Latitude},
        {179.99999999, CoordinateAxis::Longitude},
        {-179.99999999, CoordinateAxis::Longitude},
        {-104.6493196, CoordinateAxis::Longitude},
        {0.1275, CoordinateAxis::Longitude},
        {-0.1275, CoordinateAxis::Longitude},
        {151.2093, CoordinateAxis::Longitude},
        {-7.0000001, CoordinateAxis::Longitude},
    };
    // Half of the last printed digit: 1e-7 degree, 1e-5 minute, 1e-4 second.
    const double tolerance[] = {0.5e-7, 0.5e-5 / 60, 0.5e-4 / 3600};
    // These three vectors run in parallel, one entry per formatted text.
    std::vector<std::pair<std::string, bool>> texts;
    std::vector<double> expected;
    std::vector<int> formats;
    // tolerance is indexed by format, so the loop must cover exactly the formats 0 to 2.
    for (int format = 0; format <= 2; ++format) {
        for (const Value& v : values) {
            const std::string text = FormatCoordinate(v.degrees, format);
            const ParsedValue parsed = ParseCoordinate(text, v.axis);
            EXPECT_TRUE(parsed.ok) << "\"" << text << "\"";
            // The extra 1e-12 covers floating error when the value sits right at half the last
            // printed digit.
            EXPECT_NEAR(parsed.value, v.degrees, tolerance[format] + 1e-12)
                << "\"" << text << "\" format " << format;
            texts.emplace_back(text, v.axis == CoordinateAxis::Latitude);
            // Stores this parser's reading, not v.degrees. The GeoConvert comparison below then
            // checks that the two readers agree on the same text, apart from the formatter's
            // rounding.
            expected.push_back(parsed.value);
            formats.push_back(format);
        }
    }
    // This check comes after the parser checks, so those still run and report when the tool is
    // missing.
    if (!HaveGeoConvert()) {
        FAIL() << "GeoConvert (geographiclib-tools) is not installed";
    }
    const std::vector<std::optional<double>> reference = GeoConvertDegrees(texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(reference[i].has_value()) << "GeoConvert refused \"" << texts[i].first << "\"";
        EXPECT_NEAR(expected[i], *reference[i], 1e-11)
            << "\"" << texts[i].first << "\" format " << formats[i];
    }
}

}  // namespace
}  // namespace horalux
