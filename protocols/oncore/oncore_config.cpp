// Configuration echoes (the receiver's confirmation of a setting command,
// turned into a sentence), almanac and ephemeris acknowledgements, the self
// tests, and the messages of the Synergy SSR and i-Lotus receivers.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "protocols/oncore/oncore_handlers.h"
#include "protocols/oncore/oncore_models.h"

namespace horalux::oncore {

namespace {

// Degrees per milliarcsecond as the position echoes scale it.
constexpr double kEchoDegreesPerMas = 2.7777777777777776e-7;

// 0 gives DISABLED and 1 gives ENABLED. Any other value gets Pick's fallback: the echo tests show
// "ERROR" for a Position Lock value of 7.
const char* Enabled(std::uint8_t value) {
    return Pick(value, {"DISABLED", "ENABLED"});
}

// The echoes of "@@A" + upper-case letter.
void UpperAEcho(COncoreCall& call) {
    // `b` is the first payload byte, at offset 4 after "@@" and the two identity letters. Some
    // cases read offset 4 as a wider field instead. The text is appended to whatever the reply
    // already holds, which is why the tests see the "@@AA " head before it.
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    const std::uint8_t b = in.U8(4);
    switch (call.message[3]) {
        case 'A':
            text += "Current Ephemeris Hold mode  ";
            // The empty fallback means an out-of-range value, such as 5, leaves the line ending in
            // the two blanks of the label.
            text += Pick(b, {"DISABLED", "ENABLED"}, "");
            break;
        case 'B':
            text += "Application Type set to  ";
            // Values 0 to 3 name the type; every other value is reported as STATIC. For example, 9
            // gives "STATIC".
            text += Pick(b, {"AIR", "HANDHELD", "LAND", "MARINE"}, "STATIC");
            break;
        case 'C':
            // The threshold is sent in tenths: 125 gives 12.500000.
            AppendF(text, "Current 2-D to 0-D DOP Threshold is %f", in.U16(4) * 0.1);
            break;
        case 'D':
            AppendF(text,
                    "Correction Timer Thresholds (seconds): Position Fix = %i, DGPS Output = %i",
                    int{b}, int{in.U8(5)});
            break;
        case 'E':
            text += "Output Align-to-Minute Mode ";
            text += Enabled(b);
            break;
        case 'J':
            AppendF(text, "Current Differential Time-out (seconds) = %i", int{b});
            break;
        case 'M':
            // The whole part is byte 4 and the hundredths are byte 5, followed by the 16-bit value
            // at offset 6. Bytes 3, 25 and 400 give "3.25,400".
            AppendF(text, "%4.2f,%u", b + in.U8(5) * 0.01, unsigned{in.U16(6)});
            break;
        case 'N':
            AppendF(text, "Current Velocity Filter = %i", int{b});
            break;
        case 'O':
            text += "RTCM Port set to ";
            // Index 0 is 9600 baud. A value of 3 falls outside the table and prints "ERROR"
            // between the label and "baud".
            text += Pick(b, {"9600", "4800", "2400"});
            text += " baud";
            break;
        case 'Q':
            text += "Position Filter Select ";
            text += Enabled(b);
            break;
        case 'S':
            text += "Position Lock Select ";
            text += Enabled(b);
            break;
        default:
            break;
    }
}

// The echoes of "@@A" + lower-case letter (but the time echoes).
void LowerAEcho(COncoreCall& call) {
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    const std::uint8_t b = in.U8(4);
    switch (call.message[3]) {
        case 'd':
            // The value is in milliarcseconds, and the scale is 1/3600000 degree. 190477129 gives
            // 52.91031361 and -3600000 gives -1.00000000. The %010.8f format pads to ten
            // characters.
            AppendF(text, "Current Latitude set to %010.8f degrees",
                    in.I32(4) * kEchoDegreesPerMas);
            break;
        case 'e':
            AppendF(text, "Current Longitude set to %010.8f degrees",
                    in.I32(4) * kEchoDegreesPerMas);
            break;
        case 'f':
            // Centimetres to metres: 5591 gives 55.91.
            AppendF(text, "Current Height set to %04.2f meters (WGS84)", in.I32(4) * 0.01);
            break;
        case 'g':
            AppendF(text, "Elevation limit set to %i degrees", int{b});
            break;
        case 'h':
            text += "Satellite Selection Mode ";
            text += Pick(b, {"AUTOMATIC (Best Geometry)", "MANUAL", "AUTOMATIC HIGHEST-IN-SKY"});
            break;
        case 'i':
            AppendF(text, "Current Satellite Assignment on Channel %i is Prn %i ", int{b},
                    int{in.U8(5)});
            break;
        case 'j':
            text += "Satellite Selection xDOP: ";
            text += Pick(b, {"GDOP", "PDOP", "HDOP", "VDOP", "TDOP"});
            break;
        case 'k':
            AppendF(text, "Current xDop Hysteresis is %f", in.U16(4) * 0.1);
            break;
        case 'l':
            AppendF(text, "Current 3-D to 2-D DOP Threshold is %f", in.U16(4) * 0.1);
            break;
        case 'm':
            text += "Satellite Ignore List ";
            // A status byte of 0 means a 32-bit mask follows at offset 5. Any other status prints
            // ERROR and the mask is not read.
            if (b == 0) {
                AppendF(text, "Mask = 0x%08X", in.U32(5));
            } else {
                text += "ERROR";
            }
            break;
        case 'n':
            text += "Current Almanac Update Mode is ";
            text += Pick(b, {"NO-UPDATE", "UPDATE"});
            break;
        case 'p':
            // The semi-major axis is the U24 at 5 plus thousandths from the U16 at 8: 6378 + 0.137
            // = 6378.137. The inverse flattening is the U16 at 10 plus the U32 at 12 times 1e-8:
            // 298 + 0.25722356. The deltas are signed tenths, so -5 gives -0.5.
            AppendF(text,
                    "Datum Parameters: ID %i: semi-major axis %5.3f, inverse flattening %11.9f, "
                    "delta X %3.1f, delta Y %3.1f, delta Z %3.1f",
                    int{b}, in.U24(5) + in.U16(8) * 0.001, in.U16(10) + in.U32(12) * 1e-8,
                    in.I16(16) * 0.1, in.I16(18) * 0.1, in.I16(20) * 0.1);
            break;
        case 'q':
            text += "Corrections: ";
            // Values 0 to 3 pick one of the four on/off combinations; any other value gives the
            // MODE ERROR text.
            text += Pick(b,
                         {"Ionospheric  and Tropospheric DISABLED",
                          "Ionospheric ENABLED, Tropospheric DISABLED",
                          "Ionospheric DISABLED, Tropospheric ENABLED",
                          "Ionospheric and Tropospheric ENABLED"},
                         "Ionospheric/Tropospheric MODE ERROR");
            break;
        case 'r':
            text += "Position Fix Mode ";
            text += Pick(b, {"BEST-4", "ALL-IN-VIEW"});
            break;
        case 's':
            // Latitude, longitude and height use the same scales as the single-field echoes 'd',
            // 'e' and 'f'.
            AppendF(text, "Position-Hold set to  %010.8f, %010.8f, %04.2f",
                    in.I32(4) * kEchoDegreesPerMas, in.I32(8) * kEchoDegreesPerMas,
                    in.I32(12) * 0.01);
            break;
        case 't':
            text += "Position Hold Mode ";
            text += Pick(b, {"DISABLED", "ENABLED", "Automatic Site Survey in Progress"});
            // Only 0 to 2 are stored in the receiver state, so an out-of-range echo such as 200
            // keeps the previous state. The host is still told the raw value.
            if (b <= 2) {
                call.State().navigationState = b;
            }
            call.host.SetNavigationState(b);
            break;
        case 'u':
            AppendF(text, "Altitude-Hold Height set to %04.2f meters (WGS84)", in.I32(4) * 0.01);
            break;
        case 'v':
            text += "Altitude Hold Mode ";
            text += Enabled(b);
            break;
        default:
            break;
    }
}

// One self-test line per bit: "\n@@Xx <name>: " and PASS or FAIL.
void AppendTest(std::string& text, std::string_view head, const char* name, unsigned bit) {
    // Each line starts with a newline, so the first line of a self-test must be written by the
    // caller without a leading head. A set bit reads as FAIL: in the tests, bit 2 set in 0xC4
    // gives "RAM: FAIL".
    text += '\n';
    text += head;
    text += ' ';
    text += name;
    text += ": ";
    text += PassFail(bit);
}

// "Channel <n> Correlation Test" lines for channels first down to last,
// from bits firstBit down of one byte.
void AppendCorrelationTests(std::string& text, std::string_view head, const COncoreReader& in,
                            std::size_t at, int firstChannel, int lastChannel, unsigned firstBit) {
    // The channel number and the bit index fall together, one bit per channel. Called with (6, 1,
    // 5), it maps channel 6 to bit 5 and channel 1 to bit 0. Channels that span two bytes need two
    // calls, as the twelve-channel test makes.
    unsigned bit = firstBit;
    for (int channel = firstChannel; channel >= lastChannel; --channel) {
        text += '\n';
        text += head;
        AppendF(text, " Channel %i Correlation Test: %s", channel, PassFail(in.Bit(at, bit)));
        --bit;
    }
}

void SixChannelSelfTest(COncoreCall& call) {
    const COncoreReader& in = call.in;
    constexpr std::string_view kHead = "@@Fa";
    std::string& text = call.reply;
    // Assignment replaces the reply, so "@@Ca" reports appear under the literal head "@@Fa". Byte
    // 4 bits 5 to 0 hold the first six tests, byte 5 bits 7 and 6 the next two, and byte 5 bits 5
    // to 0 hold channels 6 to 1.
    text = "@@Fa RTC Comm & Time: ";
    text += PassFail(in.Bit(4, 5));
    AppendTest(text, kHead, "DCXO SPI Comm", in.Bit(4, 4));
    AppendTest(text, kHead, "EEPROM", in.Bit(4, 3));
    AppendTest(text, kHead, "RAM MSByte", in.Bit(4, 2));
    AppendTest(text, kHead, "RAM LSByte", in.Bit(4, 1));
    AppendTest(text, kHead, "ROM MSByte Checksum", in.Bit(4, 0));
    AppendTest(text, kHead, "ROM LSByte Checksum", in.Bit(5, 7));
    AppendTest(text, kHead, "1KHz Presence", in.Bit(5, 6));
    AppendCorrelationTests(text, kHead, in, 5, 6, 1, 5);
}

void EightChannelSelfTest(COncoreCall& call) {
    const COncoreReader& in = call.in;
    constexpr std::string_view kHead = "@@Fa";
    std::string& text = call.reply;
    const std::int32_t model = call.Model();
    // Models 6, 10 and 11 and the Synergy SSR models use the clock and memory layout; all others
    // use the antenna layout. Both layouts keep bit 0 of byte 4 for the 1KHz test and byte 5 for
    // channels 8 to 1.
    if (model == 6 || model == 10 || model == 11 || IsSynergySsr(model)) {
        text = "@@Fa RTC Comm & Time: ";
        text += PassFail(in.Bit(4, 7));
        AppendTest(text, kHead, "DCXO SPI Comm", in.Bit(4, 6));
        AppendTest(text, kHead, "EEPROM", in.Bit(4, 5));
        AppendTest(text, kHead, "RAM MSByte", in.Bit(4, 4));
        AppendTest(text, kHead, "RAM LSByte", in.Bit(4, 3));
        AppendTest(text, kHead, "ROM MSByte Checksum", in.Bit(4, 2));
        AppendTest(text, kHead, "ROM LSByte Checksum", in.Bit(4, 1));
    } else {
        // The top two bits of byte 4 are the antenna state, so 0xC1 gives 3. It is stored in the
        // receiver state and passed to the host. In this branch text is appended, not assigned, so
        // the decoder's "@@Fa " head stays in front.
        const auto antenna = static_cast<std::int32_t>(unsigned{in.U8(4)} >> 6U);
        call.State().antennaState = antenna;
        call.host.SetAntennaState(antenna);
        text += "Antenna Undercurrent: ";
        text += PassFail(in.Bit(4, 7));
        AppendTest(text, kHead, "Antenna Overcurrent", in.Bit(4, 6));
        AppendTest(text, kHead, "RTC Comm & Time", in.Bit(4, 5));
        AppendTest(text, kHead, "Temperature Sensor", in.Bit(4, 4));
        AppendTest(text, kHead, "RAM", in.Bit(4, 2));
        AppendTest(text, kHead, "ROM", in.Bit(4, 1));
    }
    AppendTest(text, kHead, "1KHz Presence", in.Bit(4, 0));
    AppendCorrelationTests(text, kHead, in, 5, 8, 1, 7);
}

void TwelveChannelSelfTest(COncoreCall& call) {
    const COncoreReader& in = call.in;
    constexpr std::string_view kHead = "@@Ia";
    std::string& text = call.reply;
    text += "Antenna Sense: ";
    // The top two bits index OK/OC/UC/NV: 0xC4 >> 6 = 3 gives NV.
    text += Pick(static_cast<std::uint8_t>(unsigned{in.U8(4)} >> 6U), {"OK", "OC", "UC", "NV"});
    AppendTest(text, kHead, "RTC Comm & Time", in.Bit(4, 5));
    AppendTest(text, kHead, "Temperature Sensor", in.Bit(4, 4));
    AppendTest(text, kHead, "RAM", in.Bit(4, 2));
    AppendTest(text, kHead, "ROM", in.Bit(4, 1));
    AppendTest(text, kHead, "1KHz Presence", in.Bit(4, 0));
    AppendTest(text, kHead, "Temperature Sensor Data Checksum", in.Bit(5, 6));
    AppendTest(text, kHead, "Oscillator Data Checksum", in.Bit(5, 5));
    AppendTest(text, kHead, "Manufacturing Data Checksum", in.Bit(5, 4));
    // Channels 12 to 9 come from bits 3 to 0 of byte 5, and channels 8 to 1 from all bits of byte
    // 6. With byte 5 = 0x21 and byte 6 = 0x80, only channels 9 and 8 fail.
    AppendCorrelationTests(text, kHead, in, 5, 12, 9, 3);
    AppendCorrelationTests(text, kHead, in, 6, 8, 1, 7);
}

// The names of the set bits of a GNSS constellation byte, joined.
std::string ConstellationNames(std::uint8_t bits, const char* separator, bool statusBarOnly) {
    // Bit n of `bits` selects `kNames[n]`. With `statusBarOnly`, bits 5 and 6 are skipped. For
    // example, 0xE4 gives "Galileo & other #1 & Other #2 & SBAS" in full and "Galileo & SBAS" for
    // the status bar. The result is empty when no listed bit remains, and callers replace an empty
    // result with their own text.
    static constexpr std::array<const char*, 8> kNames = {"GPS",  "GLONASS",  "Galileo",  "Beidou",
                                                          "QZSS", "other #1", "Other #2", "SBAS"};
    std::string names;
    for (unsigned bit = 0; bit < kNames.size(); ++bit) {
        if (((unsigned{bits} >> bit) & 1U) == 0 || (statusBarOnly && (bit == 5 || bit == 6))) {
            continue;
        }
        if (!names.empty()) {
            names += separator;
        }
        names += kNames[bit];
    }
    return names;
}

void SatelliteTracking(COncoreCall& call) {
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    // The fixed header is three date fields with a 16-bit third one, three time fields, then two
    // one-byte counts. For example, 1, 21 and 2026 print as 01/21/2026.
    AppendF(text, "%.2u/%.2u/%.4u, %.2u:%.2u:%.2u, SV=%u, ST=%u, ", unsigned{in.U8(4)},
            unsigned{in.U8(5)}, unsigned{in.U16(6)}, unsigned{in.U8(8)}, unsigned{in.U8(9)},
            unsigned{in.U8(10)}, unsigned{in.U8(11)}, unsigned{in.U8(12)});
    // There are 24 records of 7 bytes from offset 13: id, type, C/No, a 16-bit azimuth, elevation
    // and a used flag. The last record ends at offset 180. The %.1u precision still prints 0 for
    // zero fields.
    for (std::size_t k = 0; k < 24; ++k) {
        const std::size_t at = 13 + 7 * k;
        AppendF(text, "[SVID %.1u, Type %.1u, C/No=%.1u, AZ=%.1u, EL=%.1u, Used=%.1u]",
                unsigned{in.U8(at)}, unsigned{in.U8(at + 1)}, unsigned{in.U8(at + 2)},
                unsigned{in.U16(at + 3)}, unsigned{in.U8(at + 5)}, unsigned{in.U8(at + 6)});
    }
}

// Every payload byte as "<%02X>".
void AppendByteListing(std::string& text, std::string_view bytes) {
    for (const char c : bytes) {
        // The cast through `uint8_t` keeps bytes at or above 0x80 from sign-extending, so each
        // byte prints as exactly two digits, such as <AB>.
        AppendF(text, "<%02X>", unsigned{static_cast<std::uint8_t>(c)});
    }
}

// Every payload byte as ", %d (0x%02X)".
void AppendValueList(std::string& text, std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        AppendF(text, ", %d (0x%02X)", int{b}, unsigned{b});
    }
}

}  // namespace

void DecodeConfigEcho(COncoreCall& call) {
    // An upper-case fourth byte goes to UpperAEcho; every other byte, letter or not, goes to
    // LowerAEcho. FinishEcho runs after either branch, so all echoes finish the same way.
    if (call.message[3] >= 'A' && call.message[3] <= 'Z') {
        UpperAEcho(call);
    } else {
        LowerAEcho(call);
    }
    FinishEcho(call);
}

void DecodeAlmanacAndEphemeris(COncoreCall& call) {
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    const std::uint8_t b = in.U8(4);
    switch (call.message[3]) {
        case 'd':
            // Status 0 means no almanac and 1 means a valid almanac with details; any other value
            // is a field error. The mask uses %02X only as a minimum width, so 0xFFFFFFFE prints
            // in full.
            if (b == 0) {
                text = "@@Bd, No almanac in the receiver";
            } else if (b == 1) {
                text = "@@Bd, Valid almanac in the receiver";
                AppendF(text, ", week = %u, time = %u, Sats = %u, SV id mask = 0x%02X ",
                        unsigned{in.U8(5)}, unsigned{in.U8(6)}, unsigned{in.U8(7)}, in.U32(8));
            } else {
                text = "@@Bd, Message field error";
            }
            break;
        case 'f':
            // Format assigns the reply, replacing any head, so these lines carry their own literal
            // "@@Bf" and "@@Cc" heads.
            text = Format("@@Bf Sat %02u, Ephemeris Data Message", unsigned{b});
            break;
        case 'b':
            text = Format("@@Cb SF %i PG %02i DATA:", int{b}, int{in.U8(5)});
            // Eight 3-byte words are read from offsets 6 to 29 and printed as six hex digits each.
            // Byte 6 = 0xAB gives "AB0000" and byte 29 = 0x01 gives "000001".
            for (std::size_t at = 6; at < 30; at += 3) {
                AppendF(text, " %02X%02X%02X", unsigned{in.U8(at)}, unsigned{in.U8(at + 1)},
                        unsigned{in.U8(at + 2)});
            }
            break;
        case 'c':
            text = Format("@@Cc Sat %02u, Ephemeris Data Message ECHO", unsigned{b});
            break;
        default:
            break;
    }
    FinishEcho(call);
}

void DecodeCe(COncoreCall& call) {
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    // The correction is in tenths: 12345 gives 1234.5. Six 7-byte records follow from offset 7: an
    // id byte, a signed 24-bit value in hundredths, a signed 16-bit value in thousandths and one
    // byte. 0xFFFF9C is -100, which prints as -1.00. The first record follows a blank and the rest
    // follow ", ".
    AppendF(text, "Pseudorange Correction: %3.1f", in.U24(4) * 0.1);
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t at = 7 + 7 * k;
        AppendF(text, "%s[%i, %4.2f, %5.3f, %i]", k == 0 ? " " : ", ", int{in.U8(at)},
                in.I24(at + 1) * 0.01, in.I16(at + 4) * 0.001, int{in.U8(at + 6)});
    }
    // The log line is copied before FinishEcho, and the tests see the log receive the reply
    // without its newline.
    call.logLine = text;
    FinishEcho(call);
}

void DecodeReceiverMode(COncoreCall& call) {
    std::string& text = call.reply;
    switch (call.message[3]) {
        case 'f':
            text += "Receiver Set to Default Values";
            FinishEcho(call);
            break;
        case 'g':
            text += "Receiver Mode ";
            text += Pick(call.in.U8(4), {"IDLE", "POSITION FIX (i.e., not IDLE)"});
            FinishEcho(call);
            break;
        case 'r':
            text += "Oscillator Learning Table Input Acknowledged.";
            // Unlike 'f' and 'g', this acknowledgement skips FinishEcho and reaches only the
            // receiver-identification window, and only while that window is open.
            if (call.RxIdWindowOpen()) {
                call.parts.rxIdWindow->AppendRxIdText(text);
            }
            break;
        default:
            break;
    }
}

void DecodeSelfTest(COncoreCall& call) {
    // The third identity byte picks the layout: 'C' selects six channels, 'F' eight, and anything
    // else twelve. Only the twelve-channel "@@Ia" report is followed by sending "@@Cg".
    switch (call.message[2]) {
        case 'C':
            SixChannelSelfTest(call);
            break;
        case 'F':
            EightChannelSelfTest(call);
            break;
        default:
            TwelveChannelSelfTest(call);
            break;
    }
    if (call.RxIdWindowOpen()) {
        call.parts.rxIdWindow->AppendRxIdText(call.reply);
    }
    if (call.message[2] == 'I') {
        call.host.SendCommand("@@Cg");
    }
}

void DecodeSynergy(COncoreCall& call) {
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    const std::uint8_t b = in.U8(4);
    switch (call.message[3]) {
        case 'P':
            // The 32-bit value is cast to int to match the %d conversion.
            AppendF(text, "2nd PPS frequency is set to %2d Hz", static_cast<int>(in.I32(4)));
            break;
        case 'a':
            SatelliteTracking(call);
            break;
        case 'c': {
            text += "GNSS Constellation Mode is ";
            const std::string names = ConstellationNames(b, " & ", false);
            text += names.empty() ? "NONE (illegal)" : names;
            // The pane is written only when a grid exists. It drops the two "other" bits and shows
            // "-" when nothing remains, for example for 0x60 or 0.
            if (call.parts.grid != nullptr) {
                const std::string pane = ConstellationNames(b, " & ", true);
                call.parts.grid->SetConstellationText(pane.empty() ? "-" : pane);
            }
            break;
        }
        case 'm':
            text += "GNSS Receiver save all settings to non-volitile memory = ";
            text += Pick(b, {"no change", "settings saved"}, "UNKNOWN, no change (illegal value)");
            break;
        case 'o':
            text += "GNSS Receiver @@Ha/Hn/Bb Message Configuration is ";
            text += Pick(b,
                         {"Output GNSS satellite information with highest SNR value",
                          "Output GNSS satellite information with highest elevation angle",
                          "Output only GPS constellation information",
                          "Output only GLONASS constellation information",
                          "Output only GALILEO constellation information",
                          "Output only BEIDOU constellation information",
                          "Output only SBAS + QZSS constellation information"},
                         "UNKNOWN (illegal value)");
            break;
        case 'p':
            AppendF(text, "GNSS Receiver current number of leap seconds = %i", int{b});
            break;
        case 't':
            text += "GNSS Receiver Date/Time/PPS Alignment is ";
            // Values from 1 index the table at b - 1, so 2 selects the UTC entry. A value of 0
            // cannot be shifted down, so it is mapped to the unknown text separately.
            text += b >= 1 ? Pick(static_cast<std::uint8_t>(b - 1),
                                  {"GPS = UTC (USNO) with no leap seconds",
                                   "UTC = UTC (USNO) with leap seconds",
                                   "GLONASS = UTC (SU) with leap seconds",
                                   "BEIDOU = UTC (China) with leap seconds",
                                   "Galileo = UTC (EU) with leap seconds"},
                                  "UNKNOWN (illegal value)")
                           : "UNKNOWN (illegal value)";
            break;
        case 'x': {
            text += "GNSS Receiver Type is ";
            const std::string names = ConstellationNames(b, " + ", false);
            text += names.empty() ? "NONE (illegal)" : names;
            break;
        }
        case 'z':
            text += "System Power-On FAILURE.";
            break;
        default:
            break;
    }
}

// Oscillator, manufacturing and DSP data of the M12 and the Synergy
// set-up replies: shown as they are, never used.
void DecodeVendorData(COncoreCall& call) {
    // The payload is everything after "@@" and the identity. "@@Tk" and "@@Tr" list hex bytes,
    // "@@Wb" and "@@Wo" list decimal and hex values, and "@@Wm" and "@@Ws" quote the printable
    // text. Other identities append nothing.
    const std::string_view payload = call.message.substr(4);
    const char family = call.message[2];
    const char letter = call.message[3];
    std::string& text = call.reply;
    if (family == 'T' && (letter == 'k' || letter == 'r')) {
        AppendByteListing(text, payload);
    } else if (family == 'W' && (letter == 'b' || letter == 'o')) {
        AppendValueList(text, payload);
    } else if (family == 'W' && (letter == 'm' || letter == 's')) {
        // Model and serial number texts.
        text += '"';
        text += PrintableLine(payload);
        text += '"';
    }
    // "@@Tj" and "@@Tm" show nothing.
}

}  // namespace horalux::oncore
