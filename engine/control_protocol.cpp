/*
 * Turns one control-socket line into a ControlCommand or the reason text of its refusal, and
 * decides who may use the socket and where it lives. ParseControlCommand strips a trailing
 * carriage return, splits the line into blank-separated words and tries the receiver functions
 * first, then the fixed verbs. For "send" it reparses the raw line so inner blanks survive, and
 * for "firmware" it checks the byte count of the image that follows. ControlAccessFor and
 * DefaultControlSocketPath are separate from parsing and use only what is passed in.
 */
#include "engine/control_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace horalux {
namespace {

// Splits on spaces and tabs only, so runs of blanks give no empty words: "  status  " yields one
// word and a blank line yields none, which ParseControlCommand reports as an empty command.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// A whole word as a finite decimal number; strtod's hex and "inf"/"nan"
// forms are refused.
bool ReadNumber(std::string_view word, double& value) {
    // The 40-character cap bounds the copy made for strtod; an empty word is never a number.
    if (word.empty() || word.size() > 40) {
        return false;
    }
    // The filter refuses every letter but e and E, so "nan", "inf", "0x10" and "12m" never reach
    // strtod. A word strtod only partly reads, such as "1-2" or "--1", fails the end check.
    // "1e999" overflows to infinity and fails isfinite.
    for (const char c : word) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            return false;
        }
    }
    const std::string text(word);
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// "self-test", "self-test warning", "survey start|stop|status|warning";
// nullopt for any other first word.
std::optional<ControlParse> ParseReceiverFunction(const std::vector<std::string_view>& w) {
    // Expects a non-empty word list, which ParseControlCommand checks. A "self-test" or "survey"
    // line always returns here, as a command or as usage text; only nullopt lets the other verbs
    // be tried.
    ControlCommand c;
    if (w[0] == "self-test") {
        if (w.size() == 1) {
            c.verb = ControlVerb::SelfTest;
            return c;
        }
        if (w.size() == 2 && w[1] == "warning") {
            c.verb = ControlVerb::SelfTestWarning;
            return c;
        }
        return std::string("usage: self-test [warning]");
    }
    if (w[0] != "survey") {
        return std::nullopt;
    }
    // Only exactly two words can match; "survey", "survey begin" and "survey start now" all fall
    // through to the usage text.
    if (w.size() == 2) {
        const std::pair<std::string_view, ControlVerb> verbs[] = {
            {"start", ControlVerb::SurveyStart},
            {"stop", ControlVerb::SurveyStop},
            {"status", ControlVerb::SurveyStatus},
            {"warning", ControlVerb::SurveyWarning},
        };
        for (const auto& [word, verb] : verbs) {
            if (w[1] == word) {
                c.verb = verb;
                return c;
            }
        }
    }
    return std::string("usage: survey start | stop | status | warning");
}

// "send WORDS": everything after the verb, inner blanks kept.
ControlParse ParseSendCommand(std::string_view line) {
    // The first word is "send", so the first "send" in the line is that word even after leading
    // blanks; the search resumes just past it.
    std::size_t at = line.find("send") + 4;
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) {
        return std::string("usage: send COMMAND [PARAMETERS]");
    }
    ControlCommand c;
    c.verb = ControlVerb::Send;
    c.text = std::string(line.substr(at));
    // Trailing blanks go before the quote check, so a line ending in a closing quote and a blank
    // still loses its quotes.
    while (!c.text.empty() && (c.text.back() == ' ' || c.text.back() == '\t')) {
        c.text.pop_back();
    }
    // One pair of double quotes around the whole is the quoting of the
    // command line, not part of the command.
    if (c.text.size() >= 2 && c.text.front() == '"' && c.text.back() == '"') {
        c.text = c.text.substr(1, c.text.size() - 2);
    }
    // A text of only blanks, or an empty pair of quotes as in send "", leaves nothing to send and
    // gets the usage text.
    if (c.text.find_first_not_of(" \t") == std::string::npos) {
        return std::string("usage: send COMMAND [PARAMETERS]");
    }
    return c;
}

// "firmware --cancel", "firmware SIZE NAME" or "firmware --engine SIZE
// NAME": SIZE bytes of the image follow the line.
ControlParse ParseFirmwareCommand(std::vector<std::string_view> w) {
    ControlCommand c;
    // "--cancel" must be the only argument; with anything after it, "--cancel" is read as the SIZE
    // word and refused as not a number.
    if (w.size() == 2 && w[1] == "--cancel") {
        c.verb = ControlVerb::FirmwareCancel;
        return c;
    }
    const bool engine = w.size() > 1 && w[1] == "--engine";
    if (engine) {
        // Dropping "--engine" lets both forms share SIZE at w[1] and NAME from w[2] onwards.
        w.erase(w.begin() + 1);
    }
    if (w.size() < 3) {
        return std::string(
            "usage: firmware SIZE NAME | firmware --engine SIZE NAME | firmware --cancel");
    }
    std::size_t size = 0;
    // Any non-digit refuses the size, including a leading sign as in "-5". For
    // "99999999999999999999999" the value reaches 9999999 at the seventh digit and is held at
    // kControlMaxPayloadBytes + 1 = 4194305, so it is refused as too large and never wraps.
    for (const char d : w[1]) {
        if (d < '0' || d > '9') {
            return std::string("firmware: SIZE must be a number of bytes");
        }
        // Past the cap the value only has to stay above it (no overflow).
        size = std::min(size * 10 + static_cast<std::size_t>(d - '0'), kControlMaxPayloadBytes + 1);
    }
    if (size == 0 || size > kControlMaxPayloadBytes) {
        return std::string("firmware: the image must hold 1 to 4194304 bytes");
    }
    c.verb = engine ? ControlVerb::FirmwareEngine : ControlVerb::Firmware;
    c.payloadBytes = size;
    // A name with blanks comes as several words; single blanks join them.
    for (std::size_t i = 2; i < w.size(); ++i) {
        // For the words "UBX8" and "image.bin" the name becomes "UBX8 image.bin"; a run of several
        // blanks inside the name shrinks to one.
        c.text += (i > 2 ? " " : "") + std::string(w[i]);
    }
    return c;
}

}  // namespace

bool ControlCommandWrites(ControlVerb verb) {
    // Only the two status replies, the survey's status and the two warning texts count as reading.
    // Every verb not listed needs write access, and the server also uses this answer for its busy
    // check.
    switch (verb) {
        case ControlVerb::Status:
        case ControlVerb::StatusJson:
        case ControlVerb::SelfTestWarning:
        case ControlVerb::SurveyStatus:
        case ControlVerb::SurveyWarning:
            return false;
        default:
            return true;
    }
}

// Only Firmware streams progress lines. FirmwareEngine also carries a payload but gets a single
// reply, like the other verbs.
bool ControlCommandStreams(ControlVerb verb) {
    return verb == ControlVerb::Firmware;
}

ControlParse ParseControlCommand(std::string_view line) {
    // Only one trailing CR is removed, which is enough for CRLF clients; because it happens here,
    // a CR never ends up in a send command's text.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::vector<std::string_view> w = Words(line);
    if (w.empty()) {
        return std::string("empty command");
    }
    // A nullopt result means the first word was neither "self-test" nor "survey".
    if (std::optional<ControlParse> function = ParseReceiverFunction(w)) {
        return *function;
    }
    ControlCommand c;
    if (w[0] == "status") {
        if (w.size() == 1) {
            c.verb = ControlVerb::Status;
            return c;
        }
        if (w.size() == 2 && w[1] == "--json") {
            c.verb = ControlVerb::StatusJson;
            return c;
        }
        return std::string("usage: status [--json]");
    }
    if (w[0] == "reinit") {
        if (w.size() != 1) {
            return std::string("usage: reinit");
        }
        c.verb = ControlVerb::Reinit;
        return c;
    }
    if (w[0] == "reference") {
        if (w.size() == 2 && w[1] == "from-average") {
            c.verb = ControlVerb::ReferenceFromAverage;
            return c;
        }
        if (w.size() == 2 && w[1] == "from-current") {
            c.verb = ControlVerb::ReferenceFromCurrent;
            return c;
        }
        if (w.size() == 5 && w[1] == "set") {
            c.verb = ControlVerb::ReferenceSet;
            // Bounds are inclusive, so "90 180 -1000" passes while 90.01 and -180.5 are refused.
            // The fields of c may already hold a value when a later check fails, but only the
            // error string is returned.
            if (!ReadNumber(w[2], c.latDeg) || c.latDeg < -90.0 || c.latDeg > 90.0) {
                return std::string("latitude must be a number of degrees from -90 to 90");
            }
            if (!ReadNumber(w[3], c.lonDeg) || c.lonDeg < -180.0 || c.lonDeg > 180.0) {
                return std::string("longitude must be a number of degrees from -180 to 180");
            }
            if (!ReadNumber(w[4], c.heightM) || c.heightM < -1000.0 || c.heightM > 100000.0) {
                return std::string("height must be a number of metres from -1000 to 100000");
            }
            return c;
        }
        return std::string("usage: reference from-average | from-current | set LAT LON HEIGHT");
    }
    if (w[0] == "send") {
        return ParseSendCommand(line);
    }
    if (w[0] == "firmware") {
        return ParseFirmwareCommand(w);
    }
    // Anything unrecognized echoes its first word in quotes, e.g. unknown command "reboot".
    return "unknown command \"" + std::string(w[0]) + "\"";
}

ControlAccess ControlAccessFor(const ControlPeer& peer, const ControlSocketOwner& owner) {
    // Root and the daemon's user get Write before groups are looked at, whatever the socket's
    // mode.
    if (peer.uid == 0 || peer.uid == owner.daemonUid) {
        return ControlAccess::Write;
    }
    // The peer's group list includes its primary group, so a user whose only group is the socket's
    // can still read. groupWritable is taken as it stands at the moment of the check.
    if (std::find(peer.groups.begin(), peer.groups.end(), owner.socketGid) != peer.groups.end()) {
        return owner.groupWritable ? ControlAccess::Write : ControlAccess::Read;
    }
    return ControlAccess::None;
}

std::string DefaultControlSocketPath(const char* runtimeDirectory, const char* xdgRuntimeDir) {
    // Only an absolute value counts; an empty or relative one falls through to the next variable.
    // When both fail, the result is an empty path the caller must handle. Example: "/run/a:/run/b"
    // gives "/run/a/control".
    if (runtimeDirectory != nullptr && runtimeDirectory[0] == '/') {
        // systemd may list several directories separated by colons.
        std::string first(runtimeDirectory);
        first = first.substr(0, first.find(':'));
        return first + "/control";
    }
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') {
        return std::string(xdgRuntimeDir) + "/horalux/control";
    }
    return std::string();
}

std::string DefaultControlSocketPath() {
    return DefaultControlSocketPath(std::getenv("RUNTIME_DIRECTORY"),
                                    std::getenv("XDG_RUNTIME_DIR"));
}

}  // namespace horalux
