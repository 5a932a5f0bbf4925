/*
 * Keeps the receiver ID text to a bounded size while picking out self-test replies, and turns
 * survey reports into one SurveyStatus: for Motorola from navigation states seen over time, for
 * u-blox from fields in the receiver state. SurveyStatusLines formats either kind as text.
 */
#include "engine/receiver_functions.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace horalux {
namespace {

bool IsSelfTestReply(std::string_view text) {
    return text.starts_with("@@Ia") || text.starts_with("@@Fa") || text.starts_with("@@Ca");
}

std::int64_t Seconds(MonoTime d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

void CRxIdText::SetRxIdText(std::string_view newText) {
    // A replacement keeps its first kMaxBytes, while appending keeps the last kMaxBytes.
    text.assign(newText.substr(0, kMaxBytes));
}

void CRxIdText::AppendRxIdText(std::string_view more) {
    text.append(more);
    if (text.size() > kMaxBytes) {
        // Drops the oldest bytes; for example, 100 bytes over the limit removes the first 100.
        text.erase(0, text.size() - kMaxBytes);
    }
    // Only the appended piece is tested, so a reply counts only when it starts at the beginning of
    // that piece.
    if (IsSelfTestReply(more)) {
        lastSelfTest.assign(more);
        // Trailing CR and LF are stripped before the text is stored and passed to the output.
        while (!lastSelfTest.empty() &&
               (lastSelfTest.back() == '\n' || lastSelfTest.back() == '\r')) {
            lastSelfTest.pop_back();
        }
        ++selfTestReplies;
        if (selfTestOutput) {
            selfTestOutput(lastSelfTest);
        }
    }
}

std::vector<std::string> SurveyStatusLines(const SurveyStatus& s) {
    // snprintf cuts a longer line to 199 characters.
    char line[200];
    switch (s.source) {
        case SurveyStatus::Source::Ublox: {
            const char* state = s.active ? "active" : (s.valid ? "valid" : "not active");
            std::snprintf(line, sizeof line,
                          "survey: u-blox survey-in %s, %lld s, %lu observations", state,
                          static_cast<long long>(s.durationS),
                          static_cast<unsigned long>(s.observations.value_or(0)));
            std::string text = line;
            if (s.accuracyM) {
                // The accuracy part is added only when the status carries one.
                std::snprintf(line, sizeof line, ", mean position accuracy %.2f m", *s.accuracyM);
                text += line;
            }
            return {text};
        }
        case SurveyStatus::Source::Motorola: {
            const char* state = s.active ? "running"
                                : s.valid
                                    ? "done, position surveyed"
                                    : "interrupted (resumes where it left off when started again)";
            std::snprintf(line, sizeof line, "survey: Motorola auto-survey %s, seen for %lld s",
                          state, static_cast<long long>(s.durationS));
            return {line};
        }
        case SurveyStatus::Source::None:
            break;
    }
    // Reached for Source::None and for any value no case matches.
    return {"no survey reported"};
}

void CMotorolaSurveyWatch::NoteNavigationState(std::int32_t navigationState, MonoTime now) {
    if (navigationState == 2) {
        // Only the change into state 2 resets the start time; repeated 2s keep the survey's
        // original start.
        if (!active) {
            seen = true;
            active = true;
            completed = false;
            startedAt = now;
        }
        return;
    }
    // States other than 0, 1 and 2 leave a running survey marked active.
    if (active && (navigationState == 0 || navigationState == 1)) {
        active = false;
        completed = navigationState == 1;
        endedAt = now;
    }
}

SurveyStatus CMotorolaSurveyWatch::Status(MonoTime now) const {
    SurveyStatus s;
    if (!seen) {
        return s;
    }
    s.source = SurveyStatus::Source::Motorola;
    s.active = active;
    s.valid = completed;
    // While active, the duration runs up to now, else up to the end; for example, start 100 s and
    // end 160 s give 60 s.
    s.durationS = Seconds((active ? now : endedAt) - startedAt);
    return s;
}

SurveyStatus UbloxSurveyStatus(const ReceiverState& state) {
    SurveyStatus s;
    if (state.surveyInReports == 0) {
        return s;
    }
    s.source = SurveyStatus::Source::Ublox;
    s.active = state.surveyInActive;
    s.valid = state.surveyInValid;
    s.durationS = state.surveyInDurationS;
    s.observations = state.surveyInObservations;
    // The variance is of the mean position, mm^2.
    s.accuracyM = std::sqrt(static_cast<double>(state.surveyInMeanVarianceMm2)) / 1000.0;
    return s;
}

}  // namespace horalux
