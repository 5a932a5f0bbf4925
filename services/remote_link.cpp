/*
 * Turns received bytes into lines and each accepted line into one reply. CRemoteLineSplitter cuts
 * the stream at LF and bounds what it holds. ProcessLine checks either the "*hh" checksum or the
 * "$GP"/"$PQVX" prefix, then passes the line to Execute. Execute reads comma fields one at a time
 * with NextField, echoes them into a CReply and gets answers from IRemoteLinkTarget. The
 * authenticated flag set by AUTH lasts across lines until ResetSession, and WriteAllowed checks it
 * before the commands that create, open or close logs or set the reference location.
 */
#include "services/remote_link.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace horalux {
namespace {

// Each byte goes through unsigned char so that bytes above 0x7F never reach toupper as negative
// values.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Compares whole words without case; a length difference never matches, so "EXITX" is not "EXIT".
bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool StartsWithWord(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameWord(text.substr(0, prefix.size()), prefix);
}

// Splits at the first comma: the field before it, the rest after it.
std::string_view NextField(std::string_view& rest) {
    const std::size_t comma = rest.find(',');
    std::string_view field = rest.substr(0, comma);
    // With no comma the whole remainder is the field and rest becomes empty, so later calls return
    // empty fields: "a,b" gives "a", then "b", then "" every time after.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    return field;
}

// Compares without an early exit, so the time taken does not tell how much
// of the secret matched.
bool SecretMatches(std::string_view given, std::string_view secret) {
    // A length mismatch starts diff at nonzero, so it fails while the loop still runs over every
    // given byte.
    unsigned char diff = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const unsigned char s =
            secret.empty() ? 0 : static_cast<unsigned char>(secret[i % secret.size()]);
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(given[i]) ^ s));
    }
    // An empty secret never matches, whatever was given.
    return diff == 0 && !secret.empty();
}

// A whole number 2..20000 with nothing after it.
std::optional<std::int32_t> AveragingPeriod(std::string_view text) {
    // More than six characters cannot be in range, so such text is refused before parsing.
    if (text.empty() || text.size() > 6) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must consume the whole text: "60s" stops at 's' and is refused, and "1" is below
    // the minimum of 2.
    if (ec != std::errc() || end != text.data() + text.size() || value < 2 || value > 20000) {
        return std::nullopt;
    }
    return value;
}

// The index of a word is the recording value it sets: "TI10" gives 6 and "TI30" gives 10, while
// "TIM" and "TIH" take 11 and 12 beyond this list.
constexpr std::array<std::string_view, 11> kIntervalWords{"1",  "2",  "3",  "4",  "5", "6",
                                                          "10", "12", "15", "20", "30"};

// One TICLOG option into request; false for a bad option.
bool ApplyTicOption(std::string_view option, RemoteTicLogRequest& request) {
    // Options match without case, so "comma" and "Comma" both set fileStyle 1.
    const std::string word = Upper(option);
    if (word == "COMMA" || word == "SPACE" || word == "TAB") {
        request.fileStyle = word == "COMMA" ? 1 : word == "SPACE" ? 0 : 2;
    } else if (word == "YDF" || word == "MJD" || word == "EXCEL") {
        request.timeStampStyle = word == "YDF" ? 0 : word == "MJD" ? 1 : 2;
    } else if (word == "REPLACE") {
        request.replace = true;
    } else if (word.starts_with("TI")) {
        const std::string_view v = std::string_view(word).substr(2);
        if (v.empty()) {
            request.recording = kRemoteRecordingStoredInterval;
        } else if (v == "0") {
            request.recording = kRemoteRecordingOff;
        } else if (v == "M") {
            request.recording = 11;
        } else if (v == "H") {
            request.recording = 12;
        } else {
            bool found = false;
            for (std::size_t i = 0; i < kIntervalWords.size(); ++i) {
                if (v == kIntervalWords[i]) {
                    request.recording = static_cast<std::int32_t>(i);
                    found = true;
                }
            }
            // An unlisted suffix such as "TI7" leaves recording unset and makes the option bad.
            return found;
        }
    } else if (word.starts_with("ALTIC") || word.starts_with("ALINT")) {
        // Both prefixes are five letters long, so the period starts at index 5. "ALINT300" selects
        // internal averaging over 300 s, and a bare "ALTIC" fails because the empty period is
        // refused.
        const auto period = AveragingPeriod(std::string_view(word).substr(5));
        if (!period) {
            return false;
        }
        request.internalAveraging = word.starts_with("ALINT");
        request.averagingPeriodS = *period;
    } else if (word == "ARON" || word == "AROFF") {
        request.autoRestart = word == "ARON";
    } else if (word == "SEON" || word == "SEOFF") {
        request.saveSatsEvents = word == "SEON";
    } else {
        return false;
    }
    return true;
}

// Builds one reply line: the upper-cased first field, then each echoed field followed by a comma,
// then the result word and CRLF. For example, "$pqvxl,log,close" answered with success gives
// "$PQVXL,LOG,CLOSE,CLOSED\r\n".
class CReply {
  public:
    explicit CReply(std::string_view first) : text(Upper(first) + ",") {}
    void Echo(std::string_view field) {
        text += field;
        text += ',';
    }
    // Never asks for a disconnect; callers set that flag on the returned value where needed.
    [[nodiscard]] RemoteOutput Send(std::string_view word) const {
        return RemoteOutput{text + std::string(word) + "\r\n", false};
    }

  private:
    std::string text;
};

}  // namespace

// Each LF-delimited part is appended to buffer unless its line is being discarded. Text after the
// last LF stays in buffer for the next call.
std::vector<CRemoteLineSplitter::Piece> CRemoteLineSplitter::Feed(std::string_view bytes) {
    std::vector<Piece> pieces;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view part = bytes.substr(0, lf);
        bytes = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
        if (!discarding) {
            // The check runs before appending, so buffer never exceeds kRemoteMaxLineBytes + 1
            // bytes. The first overflow emits one tooLong piece, and the rest of that line is
            // skipped until its LF, however many calls it spans.
            if (buffer.size() + part.size() > kRemoteMaxLineBytes + 1) {
                // +1: room for the CR of a full-length line.
                buffer.clear();
                discarding = true;
                pieces.push_back(Piece{std::string(), true});
            } else {
                buffer.append(part);
            }
        }
        if (lf == std::string_view::npos) {
            break;
        }
        if (!discarding) {
            if (!buffer.empty() && buffer.back() == '\r') {
                buffer.pop_back();
            }
            // A 513-byte line without a CR passes the append check (513 ≤ 513) but is reported
            // here, because only a trailing CR may use the extra byte.
            if (buffer.size() > kRemoteMaxLineBytes) {
                pieces.push_back(Piece{std::string(), true});
            } else {
                // buffer is moved out and then cleared below, which leaves it a usable empty
                // string again.
                pieces.push_back(Piece{std::move(buffer), false});
            }
        }
        buffer.clear();
        // The LF ends any discarded line, so the next byte starts a fresh one.
        discarding = false;
    }
    return pieces;
}

// Only bare names are accepted. The empty name, ".", any ".." sequence (so "a..b" too), '/', '\\',
// ':', control bytes and DEL are refused; "log.txt" passes.
bool IsSafeRemoteFileName(std::string_view name) {
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

std::string RemoteChecksum(std::string_view body) {
    unsigned char sum = 0;
    // Starts at index 1 to skip the leading '$'; body stops before the '*'. For example, body
    // "$AB" XORs 0x41 and 0x42 to 0x03, giving "03".
    for (std::size_t i = 1; i < body.size(); ++i) {
        sum = static_cast<unsigned char>(sum ^ static_cast<unsigned char>(body[i]));
    }
    constexpr std::string_view kHex = "0123456789ABCDEF";
    return std::string{kHex[sum >> 4], kHex[sum & 0x0F]};
}

// authRequired ends up false when the secret is empty, so an empty secret turns the guard off even
// when needAuth is set.
CRemoteLinkInterpreter::CRemoteLinkInterpreter(IRemoteLinkTarget& linkTarget,
                                               std::string sharedSecret, bool needAuth)
    : target(linkTarget),
      secret(std::move(sharedSecret)),
      authRequired(needAuth && !secret.empty()) {}

RemoteOutput CRemoteLinkInterpreter::ProcessLine(std::string_view line) {
    // A '*' third from the end marks "*hh". The two digits are compared without case against the
    // checksum of everything before the '*', and a mismatch gives no output.
    if (line.size() > 3 && line[line.size() - 3] == '*') {
        const std::string_view body = line.substr(0, line.size() - 3);
        if (!SameWord(RemoteChecksum(body), line.substr(line.size() - 2))) {
            return {};
        }
        return Execute(body);
    }
    // A '*' in any other place makes the line silent.
    if (line.find('*') != std::string_view::npos) {
        return {};
    }
    // A line without a checksum needs a known prefix and at least one comma; only a bare "EXIT" is
    // accepted without them. A "$GP..." line gets past here but is answered UNKNOWN by Execute.
    const bool prefixed = StartsWithWord(line, "$GP") || StartsWithWord(line, "$PQVX");
    if ((prefixed && line.find(',') != std::string_view::npos) || SameWord(line, "EXIT")) {
        return Execute(line);
    }
    return {};
}

RemoteOutput CRemoteLinkInterpreter::Execute(std::string_view line) {
    std::string_view rest = line;
    const std::string_view first = NextField(rest);
    // Built up front because both a bare EXIT and "$PQVXL,EXIT" return it; it sends "DISCONNECTED"
    // without CRLF and asks for the connection to close.
    const RemoteOutput exitAction{std::string(kRemoteDisconnectedText), true};
    CReply r(first);
    if (!SameWord(first, "$PQVXL")) {
        if (SameWord(first, "EXIT")) {
            return exitAction;
        }
        return r.Send("UNKNOWN");
    }
    // A missing command field gives an empty word, which matches no command and ends in UNKNOWN.
    const std::string command = Upper(NextField(rest));
    r.Echo(command);
    if (command == "VERSION") {
        // VERSION takes no option; any extra field is echoed and refused.
        const std::string_view option = NextField(rest);
        if (!option.empty()) {
            r.Echo(Upper(option));
            return r.Send("BADOPTION");
        }
        return r.Send(target.VersionText());
    }
    if (command == "AUTH") {
        // The secret is never echoed.
        if (!authRequired) {
            return r.Send("OK");
        }
        // rest is the whole remainder after "AUTH,", commas included, so a secret may contain
        // commas.
        authenticated = SecretMatches(rest, secret);
        if (!authenticated) {
            // A wrong secret ends the connection: one guess per connection.
            RemoteOutput out = r.Send("FAILED");
            out.disconnect = true;
            return out;
        }
        return r.Send("OK");
    }
    if (command == "REFLOC") {
        // With no fields after REFLOC, the location is only read, and that needs no
        // authentication.
        if (rest.empty()) {
            return r.Send(target.ReferenceLocationText());
        }
        if (!WriteAllowed()) {
            return r.Send("DENIED");
        }
        std::vector<std::string_view> values;
        // Takes at least one field and stops once a fourth is read, so only exactly three are
        // accepted: "1,2,3" proceeds, while "1,2" and "1,2,3,4" give ERROR.
        while (!rest.empty() || values.empty()) {
            values.push_back(NextField(rest));
            if (values.size() > 3) {
                break;
            }
        }
        if (values.size() != 3) {
            return r.Send("ERROR");
        }
        const auto text = target.SetReferenceLocation(values[0].empty() ? "Err" : values[0],
                                                      values[1].empty() ? "Err" : values[1],
                                                      values[2].empty() ? "Err" : values[2]);
        return r.Send(text ? *text : "ERROR");
    }
    if (command == "LOG") {
        const std::string action = Upper(NextField(rest));
        r.Echo(action);
        // The checks run in this order: missing name, bad option (NEW only), authentication, then
        // name safety. An unauthenticated client can therefore still get NOFILENAME or BADOPTION
        // instead of DENIED.
        if (action == "NEW" || action == "OPEN") {
            const std::string type = Upper(NextField(rest));
            r.Echo(type);
            const std::string_view name = NextField(rest);
            r.Echo(name);
            if (name.empty()) {
                return r.Send("NOFILENAME");
            }
            bool replace = false;
            if (action == "NEW") {
                const std::string option = Upper(NextField(rest));
                if (!option.empty() && option != "REPLACE") {
                    return r.Send("BADOPTION");
                }
                replace = option == "REPLACE";
            }
            if (!WriteAllowed()) {
                return r.Send("DENIED");
            }
            if (!IsSafeRemoteFileName(name)) {
                return r.Send("FAILED");
            }
            if (action == "NEW") {
                return r.Send(target.NewGpsLog(type, name, replace) ? "CREATED" : "FAILED");
            }
            return r.Send(target.OpenGpsLog(type, name) ? "OPENED" : "FAILED");
        }
        if (action == "CLOSE") {
            if (!WriteAllowed()) {
                return r.Send("DENIED");
            }
            return r.Send(target.CloseGpsLog() ? "CLOSED" : "FAILED");
        }
        if (action == "STATUS") {
            const auto status = target.GpsLogStatus();
            if (!status) {
                return r.Send("CLOSED");
            }
            // The type word and file name follow OPENED as extra fields.
            return r.Send("OPENED," + status->typeWord + "," + status->fileName);
        }
        return r.Send("UNKNOWN");
    }
    if (command == "TICLOG") {
        const std::string action = Upper(NextField(rest));
        r.Echo(action);
        if (action == "CLOSE") {
            if (!WriteAllowed()) {
                return r.Send("DENIED");
            }
            const auto name = target.CloseTicLog();
            return r.Send(name ? *name + ",CLOSED" : "FAILED");
        }
        if (action == "STATUS") {
            const auto name = target.TicLogName();
            return r.Send(name ? *name + ",OPENED" : "CLOSED");
        }
        if (action == "NEW" || action == "OPEN") {
            const std::string_view given = NextField(rest);
            // An empty name takes the target's default name, and a safe name is placed in the
            // stored folder. An unsafe name is kept as given only for the echo and is refused
            // below, after the option and authentication checks.
            const bool safe = given.empty() || IsSafeRemoteFileName(given);
            const std::string path = given.empty() ? target.DefaultTicLogName()
                                     : safe        ? target.TicLogNameInFolder(given)
                                                   : std::string(given);
            r.Echo(path);
            RemoteTicLogRequest request;
            // Options are read until the fields end or an empty one appears. Each is echoed before
            // it is checked, so a BADOPTION reply shows the offending option last.
            while (!rest.empty()) {
                const std::string_view option = NextField(rest);
                if (option.empty()) {
                    break;
                }
                r.Echo(Upper(option));
                if (!ApplyTicOption(option, request)) {
                    return r.Send("BADOPTION");
                }
            }
            if (!WriteAllowed()) {
                return r.Send("DENIED");
            }
            if (!safe) {
                return r.Send("BADFILENAME");
            }
            switch (target.RunTicLog(action == "NEW", path, request)) {
                case RemoteTicLogOutcome::Done:
                    return r.Send(action == "NEW" ? "CREATED" : "OPENED");
                case RemoteTicLogOutcome::BadName:
                    return r.Send("BADFILENAME");
                case RemoteTicLogOutcome::Failed:
                    break;
            }
            // Failed leaves the result word empty, so the reply ends with the echoed fields and a
            // trailing comma.
            return r.Send("");
        }
        return r.Send("UNKNOWN");
    }
    if (command == "TICDATA") {
        const std::string kindWord = Upper(NextField(rest));
        r.Echo(kindWord);
        const std::string when = Upper(NextField(rest));
        r.Echo(when);
        if (kindWord != "TIME" && kindWord != "AVERAGE") {
            return r.Send("UNKNOWN");
        }
        const RemoteTicKind kind =
            kindWord == "TIME" ? RemoteTicKind::Time : RemoteTicKind::Average;
        // Subscription replies have their own form, without the echoed ONCE or ALWAYS word:
        // "$PQVXL,TICDATA,TIME,<last record>".
        const std::string lastLine =
            "$PQVXL,TICDATA," + kindWord + "," + target.LastTicText(kind) + "\r\n";
        // ONCE sends the last record and clears the subscription, ALWAYS sets -1 and sends it, and
        // OFF clears the subscription with no reply.
        if (when == "ONCE") {
            target.SetTicSubscription(kind, 0);
            return RemoteOutput{lastLine, false};
        }
        if (when == "ALWAYS") {
            target.SetTicSubscription(kind, -1);
            return RemoteOutput{lastLine, false};
        }
        if (when == "OFF") {
            target.SetTicSubscription(kind, 0);
            return {};
        }
        return r.Send("UNKNOWN");
    }
    if (command == "EXIT") {
        return exitAction;
    }
    return r.Send("UNKNOWN");
}

}  // namespace horalux
