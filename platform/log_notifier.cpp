/*
 * Turns notices into text: FormatNoticeLine puts the kind name before the text and folds line
 * ends, CLogNotifier writes that line plus LF and flushes, and CRecordingNotifier stores kind and
 * text unchanged.
 */
#include "platform/log_notifier.h"

namespace horalux {

namespace {

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

}  // namespace

std::string_view NoticeKindName(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Information:
            return "information";
        case NoticeKind::Warning:
            return "warning";
        case NoticeKind::Error:
            return "error";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    return "notice";
}

std::string FormatNoticeLine(NoticeKind kind, std::string_view text) {
    std::string line(NoticeKindName(kind));
    line += ": ";
    bool pendingBreak = false;  // a run of line ends seen after some text
    bool anyText = false;
    for (const char c : text) {
        if (IsLineEnd(c)) {
            // Line ends before any text leave pendingBreak false, so they vanish; trailing ones
            // are never followed by a character, so no " / " is added.
            pendingBreak = anyText;
            continue;
        }
        if (pendingBreak) {
            line += " / ";
            pendingBreak = false;
        }
        line += c;
        anyText = true;
    }
    return line;
}

void CLogNotifier::Notify(NoticeKind kind, std::string_view text) {
    std::string line = FormatNoticeLine(kind, text);
    line += '\n';
    out_ << line << std::flush;
}

void CRecordingNotifier::Notify(NoticeKind kind, std::string_view text) {
    notices_.push_back(Notice{kind, std::string(text)});
}

}  // namespace horalux
