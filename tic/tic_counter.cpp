/*
 * Turns counter traffic into text: it formats queued items, parses SCPI reply lines into readings,
 * and gives each model's set-up commands and command terminator. It also splits a serial counter's
 * bytes into lines. CScpiReplyParser::Feed builds a line and hands each finished one to
 * FinishLine, which first looks for the model and then for a reading. Both line builders keep
 * their unfinished line between Feed calls, so a line that arrives over several reads is joined
 * up.
 */
#include "tic/tic_counter.h"

#include <cmath>

#include "tic/tic_text.h"

namespace horalux {

namespace {

// Only ASCII space through tilde pass. Control bytes and bytes above 0x7E, which are negative as a
// signed char, are dropped by both line builders.
bool Printable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

}  // namespace

std::string FormatTcpTicItem(int port, double seconds) {
    // For example, port 2 and 1.5e-6 give "2 1.50000000000000e-06", with 15 significant digits.
    return FormatC("%i %.14e", port, seconds);
}

std::string FormatSerialTicItem(int port, std::string_view line) {
    return std::to_string(port) + ' ' + std::string(line);
}

bool ParseScpiReading(std::string_view line, double& seconds) {
    // Only the first '+' counts, so any text before it, such as an identification, is skipped.
    const std::size_t plus = line.find('+');
    if (plus == std::string_view::npos) {
        return false;
    }
    std::string_view number = line.substr(plus + 1);
    // The number ends where a "%lg" would stop: at the first character that
    // cannot continue it.
    const std::size_t end = number.find_first_not_of("0123456789.eE+-");
    // When every remaining character qualifies, find_first_not_of returns npos, and substr keeps
    // the whole rest.
    number = number.substr(0, end);
    // A sign after the one at '+' would be a second sign.
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        return false;
    }
    // Trailing characters that cannot end a number (an exponent without
    // digits, a lone sign) are cut off; the rest must parse whole.
    while (!number.empty() && (number.back() < '0' || number.back() > '9')) {
        number.remove_suffix(1);
    }
    const std::optional<double> value = ParseDouble(number);
    // On any rejection, seconds is left as it was.
    if (!value || !std::isfinite(*value)) {
        return false;
    }
    seconds = *value;
    return true;
}

void CScpiReplyParser::FinishLine(const std::function<void(double)>& onReading) {
    // The model is set only once: after it is known, later lines never change it. The identifying
    // line still goes on to be parsed as a reading.
    if (model == CounterModel::Unknown) {
        if (line.find("53220A") != std::string::npos) {
            model = CounterModel::Model53220A;
        } else if (line.find("53230A") != std::string::npos) {
            model = CounterModel::Model53230A;
        } else if (line.find("Model 1105") != std::string::npos) {
            model = CounterModel::Model1105;
        }
    }
    double seconds = 0.0;
    if (ParseScpiReading(line, seconds)) {
        if (onReading) {
            onReading(seconds);
        }
    } else if (!line.empty()) {
        // Empty lines are not counted. One example is the LF that follows a CR, which ends a
        // second, empty line.
        ++otherLines;
    }
    line.clear();
}

void CScpiReplyParser::Feed(std::string_view bytes,
                            const std::function<void(double seconds)>& onReading) {
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            FinishLine(onReading);
        } else if (Printable(c) && line.size() < kMaxLine) {
            line += c;
        }
    }
}

std::vector<std::string_view> CounterSetUpCommands(CounterModel model) {
    // Unknown falls through to an empty command list.
    switch (model) {
        case CounterModel::Model53220A:
        case CounterModel::Model53230A:
            return {"CONF:TINT (@1),(@2)", "INP1:PROB 1",        "INP2:PROB 1",   "INP1:IMP 50",
                    "INP2:IMP 50",         "INP1:COUP DC",       "INP2:COUP DC",  "INP1:FILT OFF",
                    "INP2:FILT OFF",       "INP1:SLOP POS",      "INP2:SLOP POS", "INP1:NREJ OFF",
                    "INP2:NREJ OFF",       "INP1:LEV 1.0",       "INP2:LEV 1.0",  "INP1:RANG 5.0",
                    "INP2:RANG 5.0",       "SYST:COMM:LAN:CONT?"};
        case CounterModel::Model1105:
            return {"CONF:TINT (@1),(@2)",
                    "INP1:IMP 50",
                    "INP2:IMP 50",
                    "INP1:COUP DC",
                    "INP2:COUP DC",
                    "INP1:ATT 1",
                    "INP2:ATT 1",
                    "INP1:FILT OFF",
                    "INP2:FILT OFF",
                    "EVEN1:SLOP POS",
                    "EVEN2:SLOP POS",
                    "EVEN1:LEV:ABS:AUTO OFF",
                    "EVEN1:LEV:ABS:AUTO OFF",
                    "EVEN1:LEV 1.0",
                    "EVEN2:LEV 1.0"};
        case CounterModel::Unknown:
            break;
    }
    return {};
}

std::string_view CounterTerminator(CounterModel model) {
    // Every model other than Model1105, including Unknown, gets LF.
    return model == CounterModel::Model1105 ? "\r" : "\n";
}

void CTicLineAssembler::Feed(std::string_view bytes,
                             const std::function<void(std::string_view line)>& onLine) {
    for (const char c : bytes) {
        // Only CR ends a line. LF is not printable and is ignored, so "12.5 us\r\n" gives one
        // line. Two CRs in a row hand an empty line to onLine.
        if (c == '\r') {
            if (onLine) {
                onLine(line);
            }
            line.clear();
        } else if (Printable(c)) {
            // A line that has reached 800 characters is thrown away unreported, and the 801st
            // character starts a new line.
            if (line.size() >= kMaxLine) {
                line.clear();
            }
            line += c;
        }
    }
}

}  // namespace horalux
