/*
 * Table-driven tests of the TIC text helpers, the SCPI reply parser, counter set-up commands, the
 * serial line assembler and the TIC port settings. Most tests loop over a table of input and
 * expected output, streaming the input into each failure message. Parser and assembler tests feed
 * bytes through a callback that collects what is delivered, so they check both the values and
 * their order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/memory_profile.h"
#include "tic/tic_counter.h"
#include "tic/tic_settings.h"
#include "tic/tic_text.h"

namespace horalux {
namespace {

TEST(TicText, SeparatorsDecideDecimalAndThousands) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"1.234,5 us", "1234.5 us"},  {"1,234.5 us", "1234.5 us"}, {"1.234.567,5", "1234567.5"},
        {"1,234,567.5", "1234567.5"}, {"12,5 ns", "12.5 ns"},      {"12.5 ns", "12.5 ns"},
        {"125 ns", "125 ns"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeSeparators(c.in), c.out) << c.in;
    }
}

TEST(TicText, ReadingsBecomeMicroseconds) {
    const struct {
        const char* data;
        std::optional<std::string> us;
    } cases[] = {
        {"1.23456789012345e-07", "0.123457"},  // a networked counter's item, seconds
        {"123.4 ns", "0.1234"},
        {"1234.5 us", "1234.5"},
        {"  12.5us ", "12.5"},
        {"0.5 ms", "500"},
        {"0.000001 s", "1"},
        {"2.5E-06", "2.500000"},
        {"-5E-07", std::nullopt},                // a sign: no reading
        {"9.91000000000000e+37", std::nullopt},  // the counter's not-a-number
        {"9.9E+37", std::nullopt},               // its overflow
        {"1e400", std::nullopt},                 // no finite number
        {"12.5", std::nullopt},                  // no unit
        {"12.5 V", std::nullopt},                // another unit
        {"us", std::nullopt},                    // no number
        {"1.2.3 us", std::nullopt},              // no number either
        {"1.5e", std::nullopt},                  // no exponent
        {"1.5e+x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToMicroseconds(c.data), c.us) << c.data;
    }
}

TEST(TicText, FileStylesSeparateFields) {
    EXPECT_EQ(ApplyFileStyle("  a  b c  ", 0), "a b c");
    EXPECT_EQ(ApplyFileStyle("  a  b c  ", 1), "a,b,c");
    EXPECT_EQ(ApplyFileStyle("a  b\n", 2), "a\tb");
}

TEST(TicText, NumbersUseTheCLocaleWhateverTheProcessLocale) {
    // A process locale with a decimal comma must not reach the records.
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        (void)setlocale(LC_NUMERIC, "C.UTF-8");
    }
    EXPECT_EQ(FormatC("%08.6f", 1.25), "1.250000");
    // "0,5 ms" normalizes to "0.5 ms" and scales to 500 µs, showing the C-locale parse under a
    // decimal-comma locale.
    EXPECT_EQ(ToMicroseconds(NormalizeSeparators("0,5 ms")), "500");
    (void)setlocale(LC_NUMERIC, "C");
}

TEST(ScpiReplyParser, IdentifiesModelsAndParsesReadings) {
    const struct {
        const char* bytes;
        CounterModel model;
        std::vector<double> readings;
    } cases[] = {
        {"Welcome\r\n53220A> ", CounterModel::Unknown, {}},  // the prompt has no line end yet
        {"53220A> \r\n+1.23456789012345E-07\n", CounterModel::Model53220A, {1.23456789012345e-07}},
        {"53230A>\n", CounterModel::Model53230A, {}},
        {"Model 1105 ready\r+2.5e-6\r", CounterModel::Model1105, {2.5e-6}},
        {"+9.91E+37\n-1.0E-07\n+abc\n", CounterModel::Unknown, {9.91e37}},
        {"+nan\n+inf\n+1e999\n", CounterModel::Unknown, {}},
        {"++1e-6\n+1.5e-6xyz\n", CounterModel::Unknown, {1.5e-6}},
    };
    for (const auto& c : cases) {
        CScpiReplyParser parser;
        std::vector<double> got;
        parser.Feed(c.bytes, [&got](double s) { got.push_back(s); });
        EXPECT_EQ(parser.Model(), c.model) << c.bytes;
        EXPECT_EQ(got, c.readings) << c.bytes;
    }
}

TEST(ScpiReplyParser, LinesAreCutAt255CharactersAndBytesArriveInPieces) {
    CScpiReplyParser parser;
    std::vector<double> got;
    const auto keep = [&got](double s) { got.push_back(s); };
    // Delivers nothing, so a cut line yields no reading.
    parser.Feed(std::string(300, 'x') + "+1e-6\n", keep);  // the number lies beyond 255
    // The reading split over three Feed calls must arrive once, complete.
    parser.Feed("+2", keep);
    parser.Feed(".5e-6", keep);
    parser.Feed("\r\n", keep);
    EXPECT_EQ(got, std::vector<double>{2.5e-6});
}

TEST(CounterSetUp, CommandListsPerModel) {
    const auto keysight = CounterSetUpCommands(CounterModel::Model53220A);
    ASSERT_EQ(keysight.size(), 18U);
    // Pins the first and last of the 18 commands for the 53220A; the 53230A must send the same
    // list.
    EXPECT_EQ(keysight.front(), "CONF:TINT (@1),(@2)");
    EXPECT_EQ(keysight.back(), "SYST:COMM:LAN:CONT?");
    EXPECT_EQ(CounterSetUpCommands(CounterModel::Model53230A), keysight);
    const auto model1105 = CounterSetUpCommands(CounterModel::Model1105);
    ASSERT_EQ(model1105.size(), 15U);
    // Pins that entries 11 and 12 of the 1105 list are the same command.
    EXPECT_EQ(model1105[11], "EVEN1:LEV:ABS:AUTO OFF");
    EXPECT_EQ(model1105[12], "EVEN1:LEV:ABS:AUTO OFF");
    EXPECT_EQ(CounterTerminator(CounterModel::Model53220A), "\n");
    EXPECT_EQ(CounterTerminator(CounterModel::Model1105), "\r");
    // An unknown model gets no set-up commands.
    EXPECT_TRUE(CounterSetUpCommands(CounterModel::Unknown).empty());
}

TEST(TicLineAssembler, CrEndsLinesOtherControlBytesAreIgnoredLongLinesRestart) {
    CTicLineAssembler assembler;
    std::vector<std::string> lines;
    const auto keep = [&lines](std::string_view l) { lines.emplace_back(l); };
    // Covers the CR+LF ending, a stray control byte and a line split across two Feed calls.
    assembler.Feed(
        "12.5 us\r\n\x01"
        "13",
        keep);
    assembler.Feed(".5 us\r", keep);
    assembler.Feed(std::string(900, 'a') + "\r", keep);
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "12.5 us");
    EXPECT_EQ(lines[1], "13.5 us");
    EXPECT_EQ(lines[2], std::string(100, 'a'));  // emptied at 800, went on from the 801st
    // A serial item is the port number, a space and the line text; a TCP item formats the reading
    // in seconds.
    EXPECT_EQ(FormatSerialTicItem(3, "12.5 us"), "3 12.5 us");
    EXPECT_EQ(FormatTcpTicItem(2, 1.23456789012345e-07), "2 1.23456789012345e-07");
}

TEST(TicSettings, SectionsKeysDefaultsAndAddresses) {
    EXPECT_EQ(TicSectionName(0), "TIC0 Interface");
    EXPECT_EQ(TicSectionName(7), "TIC7 Interface");
    CMemoryProfile profile;
    const TicPortSettings defaults = ReadTicPortSettings(profile, 3);
    // An empty profile must read back exactly the defaults.
    EXPECT_EQ(defaults, TicPortSettings{});
    EXPECT_EQ(defaults.portText, "OFF");
    EXPECT_EQ(TicSerialSettings(defaults).bitsPerSecond, 9600);
    EXPECT_EQ(TicSerialSettings(defaults).dataBits, 8);

    TicPortSettings s;
    s.portText = "TCP/IP";
    // A ';' instead of ':' makes the address invalid.
    s.tcpAddress = "192.168.1.20;5000";  // not an address: stored empty
    s.rateIndex = 12;                    // unknown rate index
    ASSERT_TRUE(WriteTicPortSettings(profile, 1, s));
    // The "x" fallback proves the key was written, and written empty.
    EXPECT_EQ(profile.ReadString("TIC1 Interface", "TIC TCP/IP Address", "x"), "");
    EXPECT_EQ(ReadTicPortSettings(profile, 1).portText, "TCP/IP");
    // The stored index 12 survives the round trip and maps to 38400.
    EXPECT_EQ(TicSerialSettings(ReadTicPortSettings(profile, 1)).bitsPerSecond, 38400);

    const struct {
        const char* text;
        std::optional<TcpAddress> address;
    } addresses[] = {
        {"192.168.1.20", TcpAddress{"192.168.1.20", 5024}},
        {"10.0.0.1:5025", TcpAddress{"10.0.0.1", 5025}},
        {"10.0.0.256", std::nullopt},
        {"10.0.0.1:0", std::nullopt},
        {"10.0.0.1:65536", std::nullopt},
        {"10.0.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& a : addresses) {
        EXPECT_EQ(ParseTicTcpAddress(a.text), a.address) << a.text;
    }
    const struct {
        const char* text;
        TicPortKind kind;
    } kinds[] = {{"OFF", TicPortKind::Off},
                 {"", TicPortKind::Off},
                 {"TCP/IP", TicPortKind::Tcp},
                 {"SIM", TicPortKind::Simulated},
                 {"SIM:serial", TicPortKind::Simulated},
                 {"/dev/ttyUSB1", TicPortKind::Serial}};
    for (const auto& k : kinds) {
        EXPECT_EQ(TicPortKindOf(k.text), k.kind) << k.text;
    }
    EXPECT_EQ(TicSimName("SIM:serial"), "serial");
    EXPECT_EQ(TicSimName("SIM"), "");
}

}  // namespace
}  // namespace horalux
