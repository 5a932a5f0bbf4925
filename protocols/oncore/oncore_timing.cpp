// Timing messages: leap-second announcements ("@@Gj", "@@Bj"), the GPS-UTC
// offset ("@@Bo"), T-RAIM status with the 1PPS sawtooth correction ("@@Hn",
// "@@En", "@@Bn"), the inverse differential output ("@@Hr") and the echoes
// of the time, 1PPS and T-RAIM settings.
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "protocols/oncore/oncore_handlers.h"

namespace horalux::oncore {

namespace {

// The T-RAIM status reply is read whole: by the hub, or by the receiver ID
// window that shows the next one (ShowTraimOnce).
bool TraimTextWanted(COncoreCall& call) {
    // The text is needed when the hub wants replies, or when the open ID window is waiting for one
    // T-RAIM status.
    return call.host.ReplyTextWanted() ||
           (call.host.ShowNextTraimStatus() && call.RxIdWindowOpen());
}

// T-RAIM results common to "@@Hn", "@@En" and "@@Bn": accuracy and sawtooth
// into the state, then the per-satellite time offsets from `recordsAt`.
// The 12-channel reply ("@@Hn") words the two values without "=".
void StoreTraimResult(COncoreCall& call, std::size_t accuracyAt, std::size_t sawtoothAt,
                      bool twelveChannel) {
    // The state and the host are updated even when no text is wanted. Only the text part below
    // returns early.
    const COncoreReader& in = call.in;
    const std::uint16_t accuracyNs = in.U16(accuracyAt);
    ReceiverState& state = call.State();
    // The sawtooth is a signed byte. qErrSerial grows with every reply, so a reader can tell a new
    // value from the same one read again.
    state.qErr = in.I8(sawtoothAt);
    state.qErrValid = true;
    ++state.qErrSerial;
    call.host.SetTimingAccuracy(accuracyNs);
    if (!TraimTextWanted(call)) {
        return;
    }
    // Appends to the reply; the 12-channel wording starts with a comma because it follows the
    // status text DecodeHn built.
    AppendF(call.reply,
            twelveChannel ? ", Sawtooth %05.2f, One-Sigma Accuracy %i"
                          : "Sawtooth = %05.2f, One-Sigma Accuracy = %i",
            state.qErr, int{accuracyNs});
}

// Each record is 5 bytes: a satellite byte, then a signed offset in nanoseconds printed as
// seconds. 1500 prints as 0.000001500. Twelve records from 15 span bytes 15 to 74.
void AppendTimeOffsets(COncoreCall& call, std::size_t recordsAt, std::size_t count) {
    if (!TraimTextWanted(call)) {
        return;
    }
    const COncoreReader& in = call.in;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = recordsAt + 5 * k;
        AppendF(call.reply, ", %u, %11.9f", unsigned{in.U8(at)}, in.I32(at + 1) * 1e-9);
    }
}

// The one-shot display of a T-RAIM status reply in the receiver ID window.
void ShowTraimOnce(COncoreCall& call) {
    // Clearing the flag first limits the display to this one reply. The window gets the full reply
    // text built so far.
    if (call.host.ShowNextTraimStatus() && call.RxIdWindowOpen()) {
        call.host.ClearShowNextTraimStatus();
        call.parts.rxIdWindow->AppendRxIdText(call.reply);
    }
}

// Unlike DecodeHn, this replaces the reply, starting it with the given prefix.
void DecodeTraimSetup(COncoreCall& call, const char* start, std::size_t channelCount) {
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    text = start;
    text += Pick(in.U8(5), {"DISBLED", "ENABLED"}, "ERROR");
    // The limit is in units of 100 ns, so a raw 3 prints as "300 nsec".
    AppendF(text, ", limit = %03d nsec, ", in.U16(6) * 100);
    text += Pick(in.U8(8),
                 {"1PPS is OFF always", "1PPS is ON always", "1PPS is ON if tracking 1+ satellites",
                  "1PPS is ON if T-RAIM is OK"},
                 "1PPS state ERROR");
    text += ", ";
    // The ten bytes at 9..18 are printed as decimal numbers with no separator, so 1, 2 and 30 give
    // "1230".
    for (std::size_t i = 9; i <= 18; ++i) {
        std::array<char, 3> digits{};  // a byte has three decimal digits at most
        const char* const end =
            std::to_chars(digits.data(), digits.data() + digits.size(), unsigned{in.U8(i)}).ptr;
        text.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
    }
    text += ", pulse status is ";
    text += Pick(in.U8(19), {"OFF", "ON"}, "ERROR");
    text += ", 1PPS pulse sync is ";
    text += Pick(in.U8(20), {"referenced to UTC", "referenced to GPS"}, "ERROR");
    text += ", Time RAIM solution status is ";
    text += Pick(in.U8(21), {"OK", "ALARM", "UNKNOWN"}, "ERROR");
    text += ", Time RAIM status is ";
    text += Pick(in.U8(22),
                 {"detection and isolation possible", "detection only possible",
                  "neither detection or isolation possible"},
                 "ERROR");
    text += ", ";
    // The config line is taken only when this text differs from the last one, so repeated
    // identical setups log it once. The check runs before the accuracy, sawtooth and offsets are
    // appended, so changes in those values alone never trigger it.
    if (text != call.memory.lastTraimText) {
        call.memory.lastTraimText = text;
        call.configText = text;
    }
    StoreTraimResult(call, 23, 25, false);
    AppendTimeOffsets(call, 26, channelCount);
    ShowTraimOnce(call);
}

// Indexed by month minus one; callers must range-check first.
constexpr std::array<const char*, 12> kMonthAbbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "@@AP": the receiver's pulse mode. Going back to 1PPS re-arms the port's
// 1PPS input events once; 100 pulses per second disarms them.
void PulseModeEcho(COncoreCall& call, std::uint8_t mode) {
    // ppsEventsArmed keeps repeated 1PPS echoes from arming the events again. Switching to 100PPS
    // clears it, so the next return to 1PPS arms them once more. Any other mode leaves the flag as
    // it is.
    std::string& text = call.reply;
    text += "Pulse Mode set to ";
    if (mode == 0) {
        text += "1PPS output";
        if (!call.memory.ppsEventsArmed) {
            call.host.ArmPpsEvents();
            call.memory.ppsEventsArmed = true;
        }
    } else if (mode == 1) {
        text += "100PPS output";
        call.memory.ppsEventsArmed = false;
    } else {
        text += "ERROR output";
    }
}

void TimeOfDayEcho(COncoreCall& call) {
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    CGpsTime& gpsTime = call.host.GpsTimeCalendar();
    // The fourth character of the identity picks the setting; "@@Aw" gives 'w'. An unknown letter
    // leaves the reply unchanged.
    switch (call.message[3]) {
        case 'a':
            AppendF(text, "Time set to %02i:%02i:%02i UTC", int{in.U8(4)}, int{in.U8(5)},
                    int{in.U8(6)});
            break;
        case 'b':
            AppendF(text, "GMT Correction set to %s%02i:%02i", in.U8(4) == 0 ? "+" : "-",
                    int{in.U8(5)}, int{in.U8(6)});
            break;
        case 'c': {
            const std::uint8_t month = in.U8(4);
            const char* name =
                month >= 1 && month <= 12 ? kMonthAbbreviations[month - 1U] : "Illegal month";
            AppendF(text, "Date set to %s %02i, %02i UTC", name, int{in.U8(5)}, int{in.U16(6)});
            break;
        }
        case 'w':
            text += "Time Correction Mode ";
            text += Pick(in.U8(4), {"GPS", "UTC"}, "ERROR");
            break;
        case 'x':
            // The text shows what the calendar holds after the set, read back rather than taken
            // from the raw field.
            gpsTime.SetEpochOffset(in.U16(4));
            AppendF(text, "Epoch offset set to %01i msec", gpsTime.EpochOffsetMs());
            break;
        case 'y':
            gpsTime.SetPpsOffset(in.U32(4));
            // The offset is kept in nanoseconds and printed in microseconds: 1500 ns prints as
            // 1.500.
            AppendF(text, "1pps offset set to %05.3f microseconds", gpsTime.PpsOffsetNs() * 0.001);
            break;
        case 'z':
            gpsTime.SetCableDelay(in.U32(4));
            AppendF(text, "1pps cable delay set to %01u nanoseconds", gpsTime.CableDelayNs());
            break;
        case 'P':
            PulseModeEcho(call, in.U8(4));
            break;
        default:
            break;
    }
}

void M12SettingEcho(COncoreCall& call) {
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    // The fourth character of the identity picks the setting; an unknown letter leaves the reply
    // unchanged.
    switch (call.message[3]) {
        case 'a':
            // The coordinates are milliarcseconds converted by kDegreesPerMas, and the altitude is
            // in centimetres. Any non-zero byte 16 means MSL.
            AppendF(text,
                    "Position Estimate set to %010.8f degrees lat, %010.8f degrees lng, %4.2f "
                    "meters %s altitude.",
                    in.I32(4) * kDegreesPerMas, in.I32(8) * kDegreesPerMas, in.I32(12) * 0.01,
                    in.U8(16) != 0 ? "MSL" : "GPS");
            break;
        case 'b':
            AppendF(text, "Time Estimate set to %u, %u, %u, %u, %u, %u, %i, %i, %u.",
                    unsigned{in.U8(4)}, unsigned{in.U8(5)}, unsigned{in.U16(6)}, unsigned{in.U8(8)},
                    unsigned{in.U8(9)}, unsigned{in.U8(10)}, int{in.U8(11)}, int{in.U8(12)},
                    unsigned{in.U8(13)});
            break;
        case 'c': {
            text += "1PPS signal output set to ";
            // Modes 4 to 7 repeat 0 to 3 with short pulses; any value from 8 up prints "ERROR".
            constexpr std::array<const char*, 8> kModes = {
                "OFF",
                "ALWAYS ON",
                "ON IF AT LEAST ONE SATELLITE TRACKED",
                "ON IF TRAIM PASSES",
                "OFF",
                "ALWAYS ON (Short)",
                "ON IF AT LEAST ONE SATELLITE TRACKED (Short)",
                "ON IF TRAIM PASSES (Short)"};
            const std::uint8_t mode = in.U8(4);
            text += mode < kModes.size() ? kModes[mode] : "ERROR";
            break;
        }
        case 'd':
            text += "Position Control set to ";
            text += Pick(
                in.U8(4),
                {"NORMAL", "POSITION HOLD (0-D NAV)", "ALTITUDE HOLD (2-D NAV)", "AUTO-SURVEY"},
                "ERROR");
            break;
        case 'e':
            text += "TRAIM set to ";
            text += Pick(in.U8(4), {"DISABLED", "ENABLED"}, "ERROR");
            break;
        case 'f':
            // Replaces the reply rather than appending, and prints the raw value plus 100: a raw
            // 50 prints 150.
            call.reply = Format("@@Gf - TRAIM Alarm Limit set to %01d", in.U16(4) + 100);
            break;
        case 'k':
            text += "Tag = ";
            // The tag is the six bytes from offset 4.
            text += PrintableLine(in.Bytes(4, 6));
            break;
        default:
            break;
    }
}

}  // namespace

// leapPending is 1 for an added second and 2 for a removed one. It is set only when the announced
// date is today or later on the host calendar; past dates and equal counts give 0.
void DecodeGj(COncoreCall& call) {
    const COncoreReader& in = call.in;
    ReceiverState& state = call.State();
    const std::uint8_t present = in.U8(4);
    const std::uint8_t future = in.U8(5);
    const int year = in.U16(6);
    const int month = in.U8(8);
    const int day = in.U8(9);

    const CGpsTime& now = call.host.GpsTimeCalendar();
    const int thisYear = now.Year();
    const int thisMonth = now.Month();
    state.leapPending = 0;
    const bool notPast = year > thisYear || (year == thisYear && month > thisMonth) ||
                         (year == thisYear && month == thisMonth && day >= now.Day());
    if (notPast) {
        if (future > present) {
            state.leapPending = 1;
        } else if (future < present) {
            state.leapPending = 2;
        }
    }
    // True when the date falls in the next calendar month, including December to January of the
    // next year. leapIndicator then copies leapPending; otherwise it is -1.
    const bool endOfThisMonth = (thisMonth == 12 && year == thisYear + 1 && month == 1) ||
                                (year == thisYear && month == thisMonth + 1);
    state.leapIndicator = endOfThisMonth ? state.leapPending : -1;

    // Replaces the reply with every field. The field at 10 and the fraction at 11 print as one
    // number with nine decimals.
    call.reply = Format("@@Gj,%i,%i,%i,%u,%u,%i.%.9u,%u,%u,%u", int{present}, int{future}, year,
                        unsigned(month), unsigned(day), int{in.U8(10)}, in.U32(11),
                        unsigned{in.U8(15)}, unsigned{in.U8(16)}, unsigned{in.U8(17)});
}

// The raw status is stored even when it is 3 or more. Only 0 to 2 set a reply; other values leave
// it as it was.
void DecodeBj(COncoreCall& call) {
    const std::uint8_t status = call.in.U8(4);
    call.State().leapPending = status;
    constexpr std::array<const char*, 3> kTexts = {
        "@@Bj No leap second pending", "@@Bj Addition of one leap second is pending",
        "@@Bj Subtraction of one leap second is pending"};
    if (status < kTexts.size()) {
        call.reply = kTexts[status];
    }
}

void DecodeBo(COncoreCall& call) {
    const std::uint8_t offset = call.in.U8(4);
    call.State().gpsUtcOffset = offset;
    call.reply = Format("@@Bo - UTC offset = %i seconds", int{offset});
}

// Appends to whatever the reply already holds. The bytes at 8..11 print as a hexadecimal mask of
// removed satellites.
void DecodeHn(COncoreCall& call) {
    const COncoreReader& in = call.in;
    std::string& text = call.reply;
    text += ", Pulse ";
    text += in.U8(4) != 0 ? "on" : "off";
    text += ", 1PPS Ref to ";
    text += in.U8(5) != 0 ? "GPS" : "UTC";
    text += ", T-RAIM Solution Status ";
    text += Pick(in.U8(6), {"OK", "ALARM"}, "UNKNOWN");
    text += ", T-RAIM Status ";
    text += Pick(in.U8(7), {"Can Detect and Isolate", "Can Detect But Not Isolate"},
                 "Can't Detect or Isolate");
    AppendF(text, ", SVIDs Removed= 0x%08X", in.U32(8));
    // Twelve 5-byte offset records follow the sawtooth at 14, starting at 15.
    StoreTraimResult(call, 12, 14, true);
    AppendTimeOffsets(call, 15, 12);
    ShowTraimOnce(call);
}

void DecodeEn(COncoreCall& call) {
    // Eight offset records from 26 span bytes 26 to 65.
    DecodeTraimSetup(call, "@@En, TRAIM (8-ch) ", 8);
}

void DecodeBn(COncoreCall& call) {
    // Six offset records from 26 span bytes 26 to 55.
    DecodeTraimSetup(call, "@@Bn, TRAIM (6-ch) ", 6);
}

void DecodeHr(COncoreCall& call) {
    // When text lines are off, nothing is logged and the reply is left untouched.
    if (!call.host.TextLinesWanted()) {
        return;
    }
    const COncoreReader& in = call.in;
    std::string line;
    AppendF(line, "%.2d/%.2d/%.4d, %.2d:%.2d:%.2d, %d,%d,", int{in.U8(4)}, int{in.U8(5)},
            int{in.U16(6)}, int{in.U8(8)}, int{in.U8(9)}, int{in.U8(10)}, int{in.U16(11)},
            in.I32(13));
    // Latitude and longitude are printed as raw integers in exponent form. Bit 0 of byte 37 picks
    // whether the DOP is labelled HDOP or PDOP.
    AppendF(line, "%#10.8e,%#10.8e,%4.2f,%4.2f,%3.1f,%s,%3.1f,%u,0x%04x,0x%04x,\"%s\" ",
            static_cast<double>(in.I32(17)), static_cast<double>(in.I32(21)), in.I32(25) * 0.01,
            in.U16(29) * 0.01, in.U16(31) * 0.1, in.Bit(37, 0) != 0 ? "HDOP" : "PDOP",
            in.U16(35) * 0.1, unsigned{in.U8(38)}, unsigned{in.U16(39)}, unsigned{in.U16(33)},
            PrintableLine(in.Bytes(161, 6)).c_str());
    // The log gets the bare line, and the reply gets the same line after an "@@Hr," prefix.
    call.logLine = line;
    call.reply = "@@Hr,";
    call.reply += line;
}

void DecodeTimingEcho(COncoreCall& call) {
    // Identities with 'G' as the third character are the M12 settings; every other one is read as
    // a time-of-day echo. FinishEcho runs after either branch.
    if (call.message[2] == 'G') {
        M12SettingEcho(call);
    } else {
        TimeOfDayEcho(call);
    }
    FinishEcho(call);
}

}  // namespace horalux::oncore
