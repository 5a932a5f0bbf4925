// Notifiers without windows: one log line per notice for the daemon, and a
// recorder for tests.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifier.h"

namespace horalux {

// "information", "warning" or "error".
[[nodiscard]] std::string_view NoticeKindName(NoticeKind kind);

// "<kind>: <text>" without a line end. Each run of line ends (LF, CR, CR LF)
// inside the text becomes " / ", so that one notice is one line; line ends
// at the start or end of the text are dropped.
[[nodiscard]] std::string FormatNoticeLine(NoticeKind kind, std::string_view text);

// Writes each notice as one line (FormatNoticeLine plus LF) to a stream and
// flushes it. The stream must outlive the notifier. Engine thread only, as
// INotifier says.
class CLogNotifier final : public INotifier {
  public:
    explicit CLogNotifier(std::ostream& out) : out_(out) {}

    void Notify(NoticeKind kind, std::string_view text) override;

  private:
    std::ostream& out_;
};

// Keeps every notice, text unchanged, for tests to inspect.
class CRecordingNotifier final : public INotifier {
  public:
    struct Notice {
        NoticeKind kind;
        std::string text;
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    void Notify(NoticeKind kind, std::string_view text) override;

    [[nodiscard]] const std::vector<Notice>& Notices() const { return notices_; }
    void Clear() { notices_.clear(); }

  private:
    std::vector<Notice> notices_;
};

}  // namespace horalux
