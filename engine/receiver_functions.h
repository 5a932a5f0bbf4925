// The receiver's own functions as the engine runs them: the self test's
// result text (the receiver ID text the Motorola decoder builds) and the
// state of the receiver's position survey as the receiver reports it.
// Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decoder_host.h"
#include "core/receiver_state.h"
#include "platform/event_loop.h"

namespace horalux {

// What a confirmed self test or survey command did.
enum class ReceiverFunctionOutcome {
    Sent,        // the commands went to the receiver
    Refused,     // text says why; nothing was sent
    NotEnabled,  // the menu entry is disabled for this mode or receiver
};

struct ReceiverFunctionResult {
    ReceiverFunctionOutcome outcome = ReceiverFunctionOutcome::NotEnabled;
    // Refused: the reason. Sent: the commands as printable text ("@@Ia",
    // "@@Gd<03>", "UBX 06 3D").
    std::string text;
};

// The receiver ID text without its window: the identification replaces it,
// the configuration echoes and self tests append to it. Kept to the last
// kMaxBytes. Self-test replies ("@@Ia", "@@Fa", "@@Ca") are counted and
// kept whole, and handed to the result output when one is set.
class CRxIdText final : public IRxIdWindow {
  public:
    static constexpr std::size_t kMaxBytes = 16384;

    [[nodiscard]] bool RxIdWindowOpen() const override { return true; }
    void SetRxIdText(std::string_view text) override;
    void AppendRxIdText(std::string_view text) override;

    [[nodiscard]] const std::string& Text() const { return text; }
    [[nodiscard]] std::uint64_t SelfTestReplies() const { return selfTestReplies; }
    // The last self-test reply's text, one test a line; empty before one.
    [[nodiscard]] const std::string& LastSelfTestText() const { return lastSelfTest; }
    void SetSelfTestOutput(std::function<void(std::string_view)> output) {
        selfTestOutput = std::move(output);
    }

  private:
    std::string text;
    std::string lastSelfTest;
    std::uint64_t selfTestReplies = 0;
    std::function<void(std::string_view)> selfTestOutput;
};

// The receiver's position survey as last reported.
struct SurveyStatus {
    enum class Source { None, Motorola, Ublox };
    Source source = Source::None;
    bool active = false;
    // u-blox: the receiver says the surveyed position is valid. Motorola:
    // the survey ended in position hold by itself.
    bool valid = false;
    // u-blox: seconds the receiver has surveyed. Motorola (which reports no
    // count): seconds this program has seen the survey run.
    std::int64_t durationS = 0;
    // u-blox only: position fixes used and the mean position's standard
    // deviation, m.
    std::optional<std::uint32_t> observations;
    std::optional<double> accuracyM;
};

// The status as text lines: "no survey reported" when there is none.
[[nodiscard]] std::vector<std::string> SurveyStatusLines(const SurveyStatus& status);

// Follows the navigation state a Motorola receiver reports each second
// ("@@Ha"/"@@Ea" status, "@@At" echo): 2 while its auto-survey runs; the
// survey has ended in position hold when 1 follows, and was interrupted
// when 0 (normal navigation) follows.
class CMotorolaSurveyWatch {
  public:
    void NoteNavigationState(std::int32_t navigationState, MonoTime now);
    [[nodiscard]] SurveyStatus Status(MonoTime now) const;

  private:
    bool seen = false;
    bool active = false;
    bool completed = false;
    MonoTime startedAt{0};
    MonoTime endedAt{0};
};

// The u-blox survey-in as the last TIM-SVIN left it in the receiver state;
// Source::None before the first.
[[nodiscard]] SurveyStatus UbloxSurveyStatus(const ReceiverState& state);

}  // namespace horalux
