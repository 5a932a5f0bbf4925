/*
 * Simulates receivers that speak a binary "@@" command protocol, with a choice of profiles that
 * differ in channel count, command set, rate switching and NMEA mode. Incoming bytes collect in
 * `input`, where ExtractCommands splits them into binary frames, "$" sentences and text lines, and
 * each accepted one is recorded and then handled. HandleBinary answers or changes `settings` and
 * the periodic `outputs`, and OnSecond then sends whichever outputs are due in the current format.
 * One command hands the line to a boot loader until its image ends. A rate change waits in
 * `pendingRate` until TakeOutput has given out the reply that came before it.
 */
#include "sim/sim_oncore.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <utility>

#include "protocols/nmea/nmea_checksum.h"
#include "protocols/oncore/oncore_commands.h"
#include "protocols/oncore/oncore_frame.h"
#include "sim/sim_sawtooth.h"

namespace horalux::sim {

using namespace motorola;

namespace {

constexpr std::array<OncoreSimProfile, 5> kProfiles = {{
    {"M12+",
     "SIMULATED Motorola M12+ Timing, 12 ch, T-RAIM",
     12,
     true,
     false,
     true,
     {"COPYRIGHT 1991-2003 MOTOROLA INC.", "61-G10268A", "2", "0", "Mar 13 2003", "P283H12T12",
      "R0PH6201"}},
    {"UT+",
     "SIMULATED Motorola UT+ Oncore, 8 ch, T-RAIM",
     8,
     false,
     false,
     true,
     {"COPYRIGHT 1991-2000 MOTOROLA INC.", "98-P39311P", "3", "1", "Apr 24 2000", "R5122U1115",
      "SSG0412345"}},
    {"SSR-M8T",
     "SIMULATED Synergy SSR-M8T++ V4.21, 12 ch, T-RAIM, Motorola NMEA mode",
     12,
     true,
     true,
     true,
     {"COPYRIGHT 2016-2019 SYNERGY SYSTEMS", "SSR-M8T-421", "4", "21", "Jun 05 2019", "SSR-M8T++",
      "SY19000123"}},
    {"SSR-M8T-4.20",
     "SIMULATED Synergy SSR-M8T++ V4.20, 12 ch, T-RAIM, no NMEA mode",
     12,
     true,
     true,
     false,
     {"COPYRIGHT 2016-2018 SYNERGY SYSTEMS", "SSR-M8T-420", "4", "20", "Nov 12 2018", "SSR-M8T++",
      "SY18000456"}},
    {"i-Lotus",
     "SIMULATED i-Lotus M12M Timing, 12 ch, T-RAIM",
     12,
     true,
     false,
     true,
     {"COPYRIGHT 1991-2009 MOTOROLA INC.", "IL-M12M-T", "1", "4", "Sep 10 2012", "IL12M12T",
      "IL09123456"}},
}};

// Longest command the receiver waits for before it gives up on a frame
// that never checks ("@@Tk", the longest, has 65 bytes).
constexpr std::size_t kMaxCommandBytes = 128;
// Longest NMEA or text command line.
constexpr std::size_t kMaxLineBytes = 200;
// Rates "@@Wb" may switch to.
constexpr std::array<std::int32_t, 6> kSynergyRates = {4800, 9600, 19200, 38400, 57600, 115200};
// The last leap second before any the scenario announces: GPS - UTC
// counts since 2017-01-01 00:00:00 UTC.
constexpr std::int64_t kLastLeapUtc = 1483228800;
// A satellite whose elevation rises by one degree per second has about
// this much Doppler (a made-up scale; only the sign is read).
constexpr double kDopplerHzPerDegree = 4000.0;

// Profile names are compared without regard to case, so "m12+" finds the "M12+" profile.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::uint8_t Xor(std::string_view bytes) {
    std::uint8_t sum = 0;
    for (const char c : bytes) {
        sum = static_cast<std::uint8_t>(sum ^ static_cast<std::uint8_t>(c));
    }
    return sum;
}

// A whole command: "@@", identity, parameters, checksum, CR LF. The
// checksum is the exclusive-or of identity and parameters; a command whose
// second-to-last parameter is '*' may leave its last two bytes out of it.
bool ValidCommandFrame(std::string_view frame) {
    // Seven bytes is the shortest frame: "@@", a two-byte identity, a checksum byte and CR LF.
    if (frame.size() < 7 || !frame.starts_with("@@") || !frame.ends_with("\r\n")) {
        return false;
    }
    const auto checksum = static_cast<std::uint8_t>(frame[frame.size() - 3]);
    // The body is everything between "@@" and the checksum, that is the identity and the
    // parameters.
    const std::string_view body = frame.substr(2, frame.size() - 5);
    if (Xor(body) == checksum) {
        return true;
    }
    return body.size() >= 4 && body[body.size() - 2] == '*' &&
           Xor(body.substr(0, body.size() - 2)) == checksum;
}

bool Printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<std::uint8_t>(c);
        // Only printable ASCII, from 0x20 to 0x7E, counts. Any control byte or byte with the high
        // bit set makes the text fail.
        return b >= 0x20 && b <= 0x7E;
    });
}

constexpr int Key(char a, char b) {
    // Packs the two identity letters into one int so that `switch` can dispatch on them. The first
    // letter goes in the high byte.
    return (static_cast<unsigned char>(a) << 8) | static_cast<unsigned char>(b);
}

// The rate a "@@Wb" code names while staying in the Motorola protocol:
// 0x00 0x00 is 9600; otherwise bit 6 of the first byte set and the rest
// the rate / 100 in binary-coded decimal (0x41 0x92: 19200; 0x51 0x50 the
// receiver's 115200). Empty for the codes that switch to u-blox binary
// and for malformed ones.
std::optional<std::int32_t> SynergyRate(std::uint8_t high, std::uint8_t low) {
    if (high == 0 && low == 0) {
        return 9600;
    }
    if ((high & 0x40U) == 0) {
        return std::nullopt;
    }
    // The six low bits of the first byte and the whole second byte together give four BCD digits.
    const unsigned bcd = ((high & 0x3FU) << 8U) | low;
    std::int32_t hundreds = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (bcd >> static_cast<unsigned>(shift)) & 0x0FU;
        // A nibble above 9 is not BCD, so the whole code is refused.
        if (digit > 9) {
            return std::nullopt;
        }
        hundreds = hundreds * 10 + static_cast<std::int32_t>(digit);
    }
    const std::int32_t value = hundreds * 100;
    // 0x51 0x50 gives the digits 1150, or 115000 bit/s, which the receiver takes to mean 115200.
    return value == 115000 ? 115200 : value;
}

// The satellites a receiver with `channels` channels works with: the
// highest ones.
std::vector<SimSatellite> Highest(const std::vector<SimSatellite>& visible, std::size_t count) {
    std::vector<SimSatellite> sorted = visible;
    // A stable sort keeps satellites of equal elevation in the order the sky gave them, so the
    // channel list stays the same from one second to the next.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SimSatellite& a, const SimSatellite& b) {
                         return a.elevationDeg > b.elevationDeg;
                     });
    if (sorted.size() > count) {
        sorted.resize(count);
    }
    return sorted;
}

std::int32_t SignedI32(std::string_view command, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Reads four bytes big-endian and reinterprets them as two's complement. The caller must
        // make sure that `at + 4` is within the command.
        value = (value << 8U) | static_cast<std::uint8_t>(command[at + i]);
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::span<const OncoreSimProfile> OncoreSimProfiles() {
    return kProfiles;
}

const OncoreSimProfile* FindOncoreSimProfile(std::string_view name) {
    for (const OncoreSimProfile& p : kProfiles) {
        if (EqualNoCase(p.name, name)) {
            return &p;
        }
    }
    return nullptr;
}

bool CSimOncoreReceiver::Periodic::Due(std::int64_t utc) const {
    // A period set at second S is first due at S + interval and then at every multiple after that,
    // never at S itself. With an interval of 0 nothing is ever due.
    return intervalS > 0 && utc > sinceUtc && (utc - sinceUtc) % intervalS == 0;
}

CSimOncoreReceiver::CSimOncoreReceiver(const OncoreSimProfile& simProfile, std::int32_t startAt,
                                       SimFormat startIn, const SimScenario& scenario)
    : profile(simProfile),
      startRate(startAt),
      startFormat(startIn),
      rate(startAt),
      format(startIn),
      sky(scenario),
      traimNoise(scenario.seed * 2654435761U + 7U),
      sawtoothSeed(scenario.seed),
      lastLeapSeconds(scenario.leapSeconds) {}

std::string CSimOncoreReceiver::Description() const {
    return std::string(profile.description);
}

void CSimOncoreReceiver::Receive(std::string_view bytes) {
    if (sky.LineDead()) {
        return;
    }
    // While the boot loader holds the line, every byte goes to it, and its replies go out in place
    // of command answers.
    if (InLoader()) {
        Send(loader->Receive(bytes));
        if (loader->EndSeen()) {
            // The whole image is in: the loader starts the program, which
            // comes up with its power-up settings at the loader's rate.
            ++loadsCompleted;
            settings = Settings{};
            outputs = Outputs{};
            input.clear();
        }
        return;
    }
    input += bytes;
    ExtractCommands();
}

void CSimOncoreReceiver::ExtractCommands() {
    while (!input.empty()) {
        // A frame that is still incomplete stops the loop, because it keeps the bytes that follow
        // it waiting.
        if (input.starts_with("@@")) {
            const Parse parse = TakeBinaryFrame();
            if (parse == Parse::NeedMore) {
                return;
            }
            if (parse == Parse::Invalid) {
                // Drop the broken frame up to the next command.
                const std::size_t next = std::min(input.find("@@", 1), input.find('$', 1));
                input.erase(0, next != std::string::npos ? next : input.size());
            }
            continue;
        }
        if (input.front() == '$') {
            if (TakeSentence() == Parse::NeedMore) {
                return;
            }
            continue;
        }
        // A text command ("BIN", "T0") or garbage before the next command.
        const std::size_t marker = std::min(input.find("@@"), input.find('$'));
        const std::size_t lineEnd = input.find('\n');
        // A line that ends before the next marker is a text command. It is recorded only when it
        // is non-empty and printable, and then it is consumed either way.
        if (lineEnd != std::string::npos && lineEnd < marker) {
            std::string_view line = std::string_view(input).substr(0, lineEnd);
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            if (!line.empty() && Printable(line)) {
                record.emplace_back(line);
            }
            input.erase(0, lineEnd + 1);
            continue;
        }
        if (marker != std::string::npos) {
            // Bytes in front of the next "@@" or "$" are garbage and are skipped.
            input.erase(0, marker);
            continue;
        }
        // With no line end and no marker, the buffer is held until it passes 200 bytes, and then
        // it is emptied.
        if (input.size() > kMaxLineBytes) {
            // Keep a last '@': it may begin the next command.
            input.erase(0, input.size() - (input.back() == '@' ? 1 : 0));
        }
        return;
    }
}

CSimOncoreReceiver::Parse CSimOncoreReceiver::TakeBinaryFrame() {
    if (input.size() < 4) {
        return Parse::NeedMore;
    }
    // `held` views `input`, so it must not be read after `accept` has erased from `input`. Each
    // path returns as soon as it has accepted.
    const std::string_view held = input;
    const OncoreCommandEntry* row = FindOncoreCommand(kOncoreBinaryCommands, held.substr(0, 4));
    const std::size_t listed =
        row != nullptr && row->length >= 7 ? static_cast<std::size_t>(row->length) : 0;
    const auto accept = [this](std::size_t length) {
        // The command keeps "@@" and the identity but leaves out the checksum and CR LF.
        const std::string command = input.substr(0, length - 3);
        input.erase(0, length);
        record.push_back(PrintableCommand(command));
        HandleBinary(command);
        return Parse::Done;
    };
    // The catalogue length first; then the first place where a checksum
    // and CR LF end a frame: the program sends some commands without the
    // parameter byte the catalogue lists ("@@Gj", "@@Bj", "@@Cg"), and a
    // parameter byte may itself be CR or LF, so a short frame counts only
    // where the bytes held end or the next command begins.
    if (listed != 0 && held.size() >= listed && ValidCommandFrame(held.substr(0, listed))) {
        return accept(listed);
    }
    const std::size_t limit = std::min(held.size(), kMaxCommandBytes);
    for (std::size_t length = 7; length <= limit; ++length) {
        if (!ValidCommandFrame(held.substr(0, length))) {
            continue;
        }
        // A valid checksum may appear early by chance, and if so the bytes after it will not begin
        // a new command.
        const bool atBoundary = length == held.size() || held[length] == '@' || held[length] == '$';
        // A frame shorter than the catalogue length is taken only at a boundary. Frames that are
        // longer, or whose identity is not listed, are taken at the first length that checks.
        if (listed == 0 || length > listed || atBoundary) {
            return accept(length);
        }
    }
    // No frame checks: give up once the next command has begun, or once
    // the catalogue length has passed with a line end or by some way.
    const bool nextBegun = held.find("\r\n@@") != std::string_view::npos ||
                           held.find("\r\n$") != std::string_view::npos;
    const bool pastListed = listed != 0 && held.size() >= listed &&
                            (held.ends_with("\r\n") || held.size() >= listed + 8);
    if (nextBegun || pastListed || held.size() >= kMaxCommandBytes) {
        return Parse::Invalid;
    }
    return Parse::NeedMore;
}

CSimOncoreReceiver::Parse CSimOncoreReceiver::TakeSentence() {
    const std::size_t lineEnd = input.find('\n');
    if (lineEnd == std::string::npos) {
        // With no line end past 200 bytes, one byte is dropped and the frame is called invalid, so
        // that the caller's loop looks again from the next byte.
        if (input.size() > kMaxLineBytes) {
            input.erase(0, 1);
            return Parse::Invalid;
        }
        return Parse::NeedMore;
    }
    std::string line = input.substr(0, lineEnd);
    input.erase(0, lineEnd + 1);
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    // The whole line has been consumed already, so a line that fails these checks is simply
    // dropped.
    if (!Printable(line) || !NmeaLineCheck(line)) {
        return Parse::Invalid;
    }
    record.push_back(PrintableCommand(line));
    HandleSentence(line);
    return Parse::Done;
}

void CSimOncoreReceiver::HandleBinary(std::string_view command) {
    const auto param = [command](std::size_t i) {
        // A parameter the command does not carry reads as 0, so a short frame behaves as if it had
        // zeros in the missing places.
        return command.size() > 4 + i ? static_cast<std::uint8_t>(command[4 + i]) : std::uint8_t{0};
    };
    const bool twelve = profile.twelveChannelSet;
    const bool eight = !twelve;
    const int key = Key(command[2], command[3]);
    // The NMEA format answers no binary command. It carries out only the rate change, and sends no
    // echo for it.
    if (format == SimFormat::Nmea) {
        // The NMEA mode takes only the Synergy rate change.
        if (key == Key('W', 'b') && profile.synergy) {
            ChangeRate(param(0), param(1), false, command);
        }
        return;
    }
    if (key == Key('W', 'c')) {
        // Into the boot loader: the program stops, whatever else was
        // received goes to the loader from now on.
        loader.emplace();
        outputs = Outputs{};
        Send(CSimBootLoader::Start());
        // What is left of the input is handed to the loader, and `input` is emptied, so
        // ExtractCommands finds nothing more to parse.
        const std::string rest = std::exchange(input, std::string());
        Send(loader->Receive(rest));
        return;
    }
    switch (key) {
        case Key('C', 'j'):
            Send(OncoreIdentification(profile.id));
            break;
        case Key('C', 'f'):
            settings = Settings{};
            outputs = Outputs{};
            Send(OncoreMessage("Cf", {}));
            break;
        case Key('C', 'g'):
            Send(OncoreMessage("Cg", command.size() > 4 ? command.substr(4, 1) : "\x01"));
            break;
        case Key('C', 'i'):
            // Only parameter 1 leaves the binary format, and only on a profile with an NMEA mode.
            // Any other value changes nothing.
            if (param(0) == 1 && profile.nmeaMode) {
                format = SimFormat::Nmea;
            }
            break;
        case Key('H', 'a'):
            if (twelve) {
                // For these output commands, a parameter of 0 sends one report now and stops the
                // periodic output. A non-zero parameter sets the interval in seconds.
                SetPeriodic(outputs.ha, param(0), param(0) == 0 ? OncoreHa(BinaryReport()) : "");
            }
            break;
        case Key('H', 'b'):
            if (twelve) {
                SetPeriodic(outputs.hb, param(0), param(0) == 0 ? OncoreHb(BinaryReport()) : "");
            }
            break;
        case Key('H', 'n'):
            if (twelve) {
                SetPeriodic(outputs.hn, param(0), param(0) == 0 ? OncoreHn(TraimReport()) : "");
            }
            break;
        case Key('E', 'a'):
            if (eight) {
                SetPeriodic(outputs.ea, param(0), param(0) == 0 ? OncoreEa(BinaryReport()) : "");
            }
            break;
        case Key('E', 'n'):
            if (eight) {
                // The setup keeps 15 parameter bytes. A shorter command is padded with zero bytes
                // so that the En report always carries 15.
                settings.traimSetup = std::string(command.substr(4, 15));
                settings.traimSetup.resize(15, '\0');
                settings.traimEnabled = param(1) == 1;
                settings.ppsControl = param(4);
                SetPeriodic(outputs.en, param(0),
                            param(0) == 0 ? OncoreEn(settings.traimSetup, TraimReport()) : "");
            }
            break;
        case Key('G', 'j'):
        case Key('B', 'j'):
            // Each command set answers only its own leap-second query: Gj on the twelve-channel
            // set, Bj on the other.
            if ((key == Key('G', 'j')) == twelve) {
                Send(LeapMessage());
            }
            break;
        case Key('B', 'o'):
            outputs.boOnChange = param(0) != 0;
            Send(OncoreBo(sky.LeapSeconds()));
            break;
        case Key('B', 'b'):
            outputs.bbOnChange = param(0) != 0;
            Send(OncoreBb(VisibleList()));
            break;
        case Key('G', 'c'):
            if (twelve) {
                settings.ppsControl = param(0);
                Echo(command);
            }
            break;
        case Key('G', 'd'):
            // 0xFF asks for the setting in force without changing it.
            if (twelve) {
                // Mode 3 starts a survey. Any other value except the query byte sets the control,
                // and the reply gives the value now in force.
                if (param(0) == 3) {
                    StartSurvey();
                } else if (param(0) != 0xFF) {
                    settings.positionControl = param(0);
                }
                Send(OncoreMessage("Gd",
                                   std::string(1, static_cast<char>(settings.positionControl))));
            }
            break;
        case Key('G', 'e'):
            if (twelve) {
                settings.traimEnabled = param(0) == 1;
                Echo(command);
            }
            break;
        case Key('G', 'a'):
            if (twelve) {
                HoldPosition(command);
                Echo(command);
            }
            break;
        case Key('G', 'k'):
            if (twelve) {
                settings.tag = std::string(command.substr(4, 6));
                settings.tag.resize(6, ' ');
                Echo(command);
            }
            break;
        case Key('G', 'b'):
            // Date, time, then the offset of local time from UTC (sign byte
            // 0x00 east, 0xFF west; hours; minutes) that the time fields of
            // the position messages carry from now on.
            if (twelve) {
                SetLocalOffset(param(7), param(8), param(9));
                Echo(command);
            }
            break;
        case Key('G', 'f'):
        case Key('A', 'Q'):
        case Key('A', 'u'):
            if (twelve) {
                Echo(command);
            }
            break;
        case Key('A', 't'):
            if (eight) {
                // 0 off, 1 position hold, 2 auto-survey (echoed as 2 while
                // it runs).
                if (param(0) == 2) {
                    StartSurvey();
                } else if (param(0) != 0xFF) {
                    // Any value other than 2 and 0xFF is taken as 1 for hold or 0 for off. An
                    // internal value of 3, a running survey, is echoed as 2.
                    settings.positionControl = param(0) == 1 ? 1 : 0;
                }
                const std::uint8_t echoed =
                    settings.positionControl == 3 ? 2 : settings.positionControl;
                Send(OncoreMessage("At", std::string(1, static_cast<char>(echoed))));
            }
            break;
        case Key('A', 'b'):
            if (eight) {
                SetLocalOffset(param(0), param(1), param(2));
                Echo(command);
            }
            break;
        case Key('A', 'a'):
        case Key('A', 'c'):
        case Key('A', 'd'):
        case Key('A', 'e'):
        case Key('A', 'f'):
            if (eight) {
                Echo(command);
            }
            break;
        case Key('A', 'P'):
            settings.pulseMode = param(0);
            Echo(command);
            break;
        case Key('A', 's'):
            HoldPosition(command);
            Echo(command);
            break;
        case Key('A', 'g'):
        case Key('A', 'q'):
        case Key('A', 'w'):
        case Key('A', 'y'):
        case Key('A', 'z'):
            Echo(command);
            break;
        case Key('I', 'a'):
        case Key('F', 'a'):
            // Self test: every test passes (bits 0); bits 7..6 of the first
            // byte are the antenna sense, 10 under current (open), on both
            // sets.
            if ((key == Key('I', 'a')) == twelve) {
                const char antenna = sky.AntennaFault() ? '\x80' : '\x00';
                Send(OncoreMessage(command.substr(2, 2), std::string(1, antenna)));
            }
            break;
        case Key('W', 'b'):
            if (profile.synergy) {
                // In the binary format the command is echoed, at the old rate, before the change.
                ChangeRate(param(0), param(1), true, command);
            }
            break;
        case Key('S', 'c'):
        case Key('S', 'm'):
        case Key('S', 'o'):
        case Key('S', 't'):
            if (profile.synergy) {
                Echo(command);
            }
            break;
        case Key('S', 'p'):
            if (profile.synergy) {
                Send(OncoreMessage("Sp", std::string(1, static_cast<char>(sky.LeapSeconds()))));
            }
            break;
        case Key('S', 'x'):
            if (profile.synergy) {
                // GPS, GLONASS, Galileo, BeiDou, QZSS and SBAS.
                Send(OncoreMessage("Sx", "\x9F"));
            }
            break;
        default:
            break;
    }
}

void CSimOncoreReceiver::HandleSentence(std::string_view sentence) {
    constexpr std::string_view kHead = "$PMOTG,";
    // The shortest sentence that can be handled is "$PMOTG," with a three-letter name and a comma,
    // 11 characters.
    if (format != SimFormat::Nmea || !sentence.starts_with(kHead) || sentence.size() < 11) {
        return;
    }
    const std::string_view name = sentence.substr(kHead.size(), 3);
    const std::string_view value = sentence.substr(kHead.size() + 4);
    if (name == "FOR") {
        // "FOR" with a value that begins with '0' goes back to the binary format. Any other value
        // leaves the NMEA mode in place.
        if (value.starts_with('0')) {
            format = SimFormat::Binary;
        }
        return;
    }
    std::int32_t intervalS = 0;
    for (const char c : value) {
        // A value with any character other than a digit changes nothing. Large values are capped
        // at 9999 seconds.
        if (c < '0' || c > '9') {
            return;
        }
        intervalS = std::min(intervalS * 10 + (c - '0'), 9999);
    }
    struct Entry {
        std::string_view name;
        Periodic* output;
    };
    const std::array<Entry, 7> entries = {{{"GGA", &outputs.gga},
                                           {"GLL", &outputs.gll},
                                           {"GSA", &outputs.gsa},
                                           {"GSV", &outputs.gsv},
                                           {"RMC", &outputs.rmc},
                                           {"VTG", &outputs.vtg},
                                           {"ZDA", &outputs.zda}}};
    for (const Entry& e : entries) {
        if (e.name != name) {
            continue;
        }
        // A non-zero interval starts counting from the current second, so "GGA,0005" set at second
        // S first sends at S + 5.
        if (intervalS > 0) {
            *e.output = Periodic{intervalS, utcNow};
            return;
        }
        *e.output = Periodic{};
        const OncoreFixReport r = Report();
        if (name == "GGA") {
            Send(GgaSentence(NmeaEpoch(r)));
        } else if (name == "GLL") {
            Send(GllSentence(NmeaEpoch(r)));
        } else if (name == "GSA") {
            Send(GsaSentence(NmeaEpoch(r)));
        } else if (name == "GSV") {
            Send(GsvSentences(NmeaEpoch(r)));
        } else if (name == "RMC") {
            Send(RmcSentence(NmeaEpoch(r)));
        } else if (name == "VTG") {
            Send(VtgSentence(NmeaEpoch(r)));
        } else {
            Send(ZdaSentence(NmeaEpoch(r)));
        }
        return;
    }
}

void CSimOncoreReceiver::SetPeriodic(Periodic& out, std::uint8_t intervalS,
                                     const std::string& onceNow) {
    if (intervalS == 0) {
        out = Periodic{};
        // An empty `onceNow` sends nothing, which is why callers build the report only when the
        // interval is 0.
        Send(onceNow);
    } else {
        out = Periodic{intervalS, utcNow};
    }
}

void CSimOncoreReceiver::Echo(std::string_view command) {
    Send(OncoreMessage(command.substr(2, 2), command.substr(4)));
}

void CSimOncoreReceiver::ChangeRate(std::uint8_t high, std::uint8_t low, bool answer,
                                    std::string_view command) {
    if (answer) {
        Echo(command);
    }
    const std::optional<std::int32_t> newRate = SynergyRate(high, low);
    // A code that decodes to a rate outside the list, for example 0x40 0x12 for 1200 bit/s,
    // changes nothing. The echo has already gone out.
    if (newRate &&
        std::find(kSynergyRates.begin(), kSynergyRates.end(), *newRate) != kSynergyRates.end()) {
        // The new rate takes effect in TakeOutput, once the output queued so far, which holds the
        // echo, has been taken.
        pendingRate = *newRate;
    }
}

void CSimOncoreReceiver::HoldPosition(std::string_view command) {
    // Latitude and longitude in milliarcseconds, height in centimetres.
    if (command.size() < 16) {
        // The three 32-bit values begin after the four-byte head and end at byte 16.
        return;
    }
    settings.holdPositionSet = true;
    // For example, 188539200 milliarcseconds divided by 3600000 gives 52.372 degrees.
    settings.holdLatDeg = SignedI32(command, 4) / 3600000.0;
    settings.holdLonDeg = SignedI32(command, 8) / 3600000.0;
    settings.holdHaeM = SignedI32(command, 12) * 0.01;
}

void CSimOncoreReceiver::OnSecond(std::int64_t utcSeconds) {
    sky.Advance(utcSeconds);
    if (sky.TakePowerCycle()) {
        PowerCycle();
    }
    // Every command handled until the next edge reads this second as its "now", for both periodic
    // starts and reports.
    utcNow = sky.UtcSeconds();
    if (!InLoader()) {
        // The survey counts seconds only while the program runs. In the loader it stands still.
        AdvanceSurvey();
    }
    if (!sky.LineDead() && !InLoader()) {
        if (format == SimFormat::Binary) {
            SendBinarySecond();
        } else {
            SendNmeaSecond();
        }
    }
    // These values are recorded after sending, so the next second's on-change tests and Doppler
    // are measured against this second.
    lastElevation.clear();
    lastVisiblePrns.clear();
    for (const SimSatellite& s : sky.Visible()) {
        lastElevation[s.prn] = s.elevationDeg;
        lastVisiblePrns.push_back(s.prn);
    }
    lastLeapSeconds = sky.LeapSeconds();
}

void CSimOncoreReceiver::StartSurvey() {
    settings.positionControl = 3;
    settings.traimEnabled = true;
}

void CSimOncoreReceiver::AdvanceSurvey() {
    constexpr std::int32_t kSurveyFixes = 10000;
    // Only seconds with a fix count toward the survey.
    if (settings.positionControl != 3 || !Report().fix) {
        return;
    }
    ++surveyFixes;
    const std::int32_t shortened = sky.Scenario().surveySeconds;
    // A scenario may set a shorter survey. Otherwise 10000 fixed seconds are needed.
    if (surveyFixes < (shortened > 0 ? shortened : kSurveyFixes)) {
        return;
    }
    // The mean of the fixes: the site itself.
    surveyFixes = 0;
    settings.positionControl = 1;
    settings.holdPositionSet = true;
    settings.holdLatDeg = sky.LatitudeDeg();
    settings.holdLonDeg = sky.LongitudeDeg();
    settings.holdHaeM = sky.HeightHaeM();
}

void CSimOncoreReceiver::SetLocalOffset(std::uint8_t sign, std::uint8_t hours,
                                        std::uint8_t minutes) {
    const std::int32_t magnitude = hours * 60 + minutes;
    // For example, 0xFF, 5 and 30 give -330 minutes. Any sign byte other than 0xFF counts as east.
    settings.localOffsetMinutes = sign == 0xFF ? -magnitude : magnitude;
}

void CSimOncoreReceiver::SendBinarySecond() {
    const OncoreFixReport r = BinaryReport();
    if (outputs.ha.Due(utcNow)) {
        Send(OncoreHa(r));
    }
    if (outputs.hb.Due(utcNow)) {
        Send(OncoreHb(r));
    }
    if (outputs.ea.Due(utcNow)) {
        Send(OncoreEa(r));
    }
    if (outputs.hn.Due(utcNow)) {
        Send(OncoreHn(TraimReport()));
    }
    if (outputs.en.Due(utcNow)) {
        Send(OncoreEn(settings.traimSetup, TraimReport()));
    }
    if (outputs.bbOnChange) {
        std::vector<std::int32_t> prns;
        for (const SimSatellite& s : sky.Visible()) {
            prns.push_back(s.prn);
        }
        // The comparison is made against the PRN list of the last second in the sky's order, so a
        // change in order alone sends the list too.
        if (prns != lastVisiblePrns) {
            Send(OncoreBb(VisibleList()));
        }
    }
    // The leap-second message goes out only in the second in which GPS minus UTC changes.
    if (outputs.boOnChange && sky.LeapSeconds() != lastLeapSeconds) {
        Send(OncoreBo(sky.LeapSeconds()));
    }
}

// The receiver's NMEA mode reports the fix of its position report (a held
// position included) and the satellites on its channels, by PRN.
SimNmeaEpoch CSimOncoreReceiver::NmeaEpoch(const motorola::OncoreFixReport& report) const {
    SimNmeaEpoch epoch;
    epoch.time.edgeUtc = report.utcSeconds;
    epoch.time.utc = CGpsTime::FieldsOf(report.utcSeconds).value_or(CalendarFields{});
    epoch.time.leapSeconds = sky.LeapSeconds();
    // This uses the true UTC of the report. The local offset is added only in BinaryReport, so the
    // NMEA time stays UTC.
    epoch.time.gpsSeconds = report.utcSeconds - kGpsEpochUtc + sky.LeapSeconds();
    epoch.time.leapEventUtc = sky.LeapEventUtc();
    // Only the satellites on the receiver's channels are listed, not every visible one.
    epoch.satellites = report.channels;
    std::sort(epoch.satellites.begin(), epoch.satellites.end(),
              [](const SimSatellite& a, const SimSatellite& b) { return a.prn < b.prn; });
    epoch.used = report.TrackedCount();
    epoch.fix = report.fix;
    epoch.latitudeDeg = report.latDeg;
    epoch.longitudeDeg = report.lonDeg;
    epoch.heightMslM = report.mslM;
    // The geoid separation is taken as the difference of the report's two heights, so it matches a
    // held position too.
    epoch.geoidSeparationM = report.haeM - report.mslM;
    epoch.dops = DopsForSatellites(report.fix ? epoch.used : 0);
    return epoch;
}

void CSimOncoreReceiver::SendNmeaSecond() {
    const OncoreFixReport r = Report();
    if (outputs.gga.Due(utcNow)) {
        Send(GgaSentence(NmeaEpoch(r)));
    }
    if (outputs.gll.Due(utcNow)) {
        Send(GllSentence(NmeaEpoch(r)));
    }
    if (outputs.gsa.Due(utcNow)) {
        Send(GsaSentence(NmeaEpoch(r)));
    }
    if (outputs.gsv.Due(utcNow)) {
        Send(GsvSentences(NmeaEpoch(r)));
    }
    if (outputs.rmc.Due(utcNow)) {
        Send(RmcSentence(NmeaEpoch(r)));
    }
    if (outputs.vtg.Due(utcNow)) {
        Send(VtgSentence(NmeaEpoch(r)));
    }
    if (outputs.zda.Due(utcNow)) {
        Send(ZdaSentence(NmeaEpoch(r)));
    }
}

// The position messages tell the time of the receiver's zone.
OncoreFixReport CSimOncoreReceiver::BinaryReport() const {
    OncoreFixReport r = Report();
    // For example, an offset of -330 minutes moves the reported time back by 19800 seconds.
    r.utcSeconds += static_cast<std::int64_t>(settings.localOffsetMinutes) * 60;
    return r;
}

OncoreFixReport CSimOncoreReceiver::Report() const {
    OncoreFixReport r;
    r.utcSeconds = utcNow;
    r.visibleCount = static_cast<std::int32_t>(sky.Visible().size());
    // A receiver with fewer channels than visible satellites works with the highest ones only.
    r.channels = Highest(sky.Visible(), static_cast<std::size_t>(profile.channels));
    const std::int32_t tracked = r.TrackedCount();
    const bool held = settings.positionControl == 1 && settings.holdPositionSet;
    // In position hold the receiver solves for time alone: one satellite is
    // enough.
    r.fix = tracked >= 4 || (held && tracked >= 1);
    // A DOP that improves with the number of satellites: 1.7 with 8.
    r.dopTenths = static_cast<std::uint16_t>(r.fix ? 10 + 60 / tracked : 0);
    r.latDeg = held ? settings.holdLatDeg : sky.LatitudeDeg();
    r.lonDeg = held ? settings.holdLonDeg : sky.LongitudeDeg();
    // A held position replaces the sky's own position. The mean-sea-level height is then figured
    // from whichever height is reported.
    r.haeM = held ? settings.holdHaeM : sky.HeightHaeM();
    r.mslM = r.haeM - sky.GeoidSeparationM();
    r.positionControl = settings.positionControl;
    r.antenna = sky.AntennaFault() ? 2 : 0;
    r.tag = settings.tag;
    return r;
}

OncoreTraimReport CSimOncoreReceiver::TraimReport() {
    const OncoreFixReport r = Report();
    const std::int32_t tracked = r.TrackedCount();
    OncoreTraimReport t;
    t.pulseOn = PpsOn();
    t.solutionStatus = r.fix ? 0 : 2;
    // Five or more tracked satellites give status 0, exactly four give 1, and fewer give 2.
    t.traimStatus = tracked >= 5 ? 0 : (tracked == 4 ? 1 : 2);
    std::uniform_int_distribution<int> accuracy(4, 15);
    std::uniform_int_distribution<int> sawtooth(-20, 20);
    std::uniform_int_distribution<int> offset(-25, 25);
    // The accuracy is drawn only when there is a fix, so the noise sequence depends on the fix
    // history as well as the seed.
    t.accuracyNs = static_cast<std::uint16_t>(r.fix ? accuracy(traimNoise) : 0);
    // Drawn still, so that the other noise values stay as they were; the
    // reported value is the next edge's own (shared with simulated counters).
    (void)sawtooth(traimNoise);
    t.sawtoothNs = static_cast<std::int8_t>(
        RoundPsToNs(SimSawtoothPs(sawtoothSeed, utcNow + 1, kOncoreSawtoothLimitPs)));
    for (const SimSatellite& s : r.channels) {
        if (s.tracked) {
            // One offset is drawn per tracked channel, in channel order.
            t.offsets.push_back({s.prn, offset(traimNoise)});
        }
    }
    return t;
}

std::vector<OncoreVisible> CSimOncoreReceiver::VisibleList() const {
    std::vector<OncoreVisible> list;
    // The list always covers the twelve highest satellites, whatever the profile's channel count.
    for (const SimSatellite& s : Highest(sky.Visible(), 12)) {
        OncoreVisible v;
        v.sat = s;
        const auto last = lastElevation.find(s.prn);
        // A satellite that was not visible in the last second keeps the default Doppler.
        if (last != lastElevation.end()) {
            // For example, a rise of 0.25 degrees gives 1000 Hz. The clamp keeps the value within
            // the int16 range.
            const double rise = std::clamp((s.elevationDeg - last->second) * kDopplerHzPerDegree,
                                           -30000.0, 30000.0);
            v.dopplerHz = static_cast<std::int16_t>(std::lround(rise));
        }
        list.push_back(v);
    }
    return list;
}

std::string CSimOncoreReceiver::LeapMessage() const {
    const bool announced = sky.LeapEventUtc() != 0;
    if (!profile.twelveChannelSet) {
        return OncoreBj(announced ? 1 : 0);
    }
    const std::int32_t present = sky.LeapSeconds();
    // If a leap second is announced, the message gives the present and next offsets and the first
    // second after the inserted one. Otherwise it gives the present offset twice, with the last
    // past event.
    return announced ? OncoreGj(present, present + 1, sky.LeapEventUtc() + 1)
                     : OncoreGj(present, present, kLastLeapUtc);
}

bool CSimOncoreReceiver::PpsOn() const {
    // Pulse mode 1 gives the 100 pulse-per-second output instead, so the 1PPS output is off.
    if (sky.Silent() || settings.pulseMode == 1) {
        return false;
    }
    // The two low bits choose the rule: 1 means always on, 2 means at least one satellite tracked,
    // 3 means a fix, and 0 means off.
    switch (settings.ppsControl & 3U) {
        case 1:
            return true;
        case 2:
            return sky.TrackedCount() >= 1;
        case 3:
            return sky.HasFix();
        default:
            return false;
    }
}

bool CSimOncoreReceiver::HundredPpsOn() const {
    return settings.pulseMode == 1 && !sky.Silent();
}

std::string CSimOncoreReceiver::TakeOutput() {
    std::string out = std::move(output);
    output.clear();
    // The rate switch happens after the bytes are handed out, so a reply leaves at the rate it was
    // asked at.
    if (pendingRate) {
        rate = *pendingRate;
        pendingRate.reset();
    }
    return out;
}

void CSimOncoreReceiver::PowerCycle() {
    rate = startRate;
    format = startFormat;
    pendingRate.reset();
    settings = Settings{};
    outputs = Outputs{};
    input.clear();
    output.clear();
    // A power cycle in the middle of a load has no program to start, so it goes back to a fresh
    // loader, which announces itself again. After a completed load the program starts with its
    // power-up settings.
    if (loader && !loader->EndSeen()) {
        loader.emplace();  // no program to start: the loader again
        Send(CSimBootLoader::Start());
    } else {
        loader.reset();
    }
}

void CSimOncoreReceiver::Send(const std::string& bytes) {
    // Bytes are dropped while the line is dead. They are not held for later.
    if (!sky.LineDead()) {
        output += bytes;
    }
}

std::unique_ptr<ISimReceiver> MakeOncoreSim(std::string_view name, std::int32_t rate,
                                            std::optional<SimFormat> format,
                                            const SimScenario& scenario) {
    const OncoreSimProfile* profile = FindOncoreSimProfile(name);
    const SimFormat startFormat = format.value_or(SimFormat::Binary);
    // A factory with an unknown name, a rate below 1, or an NMEA start on a profile without an
    // NMEA mode gives null. A start with no format given begins in binary.
    if (profile == nullptr || rate < 1 || (startFormat == SimFormat::Nmea && !profile->nmeaMode)) {
        return nullptr;
    }
    return std::make_unique<CSimOncoreReceiver>(*profile, rate, startFormat, scenario);
}

}  // namespace horalux::sim
