/*
 * Checks that CLogNotifier renders each notice as one line with its kind name and folded line
 * ends, that successive notices follow in order, and that CRecordingNotifier keeps kind and raw
 * text and empties on Clear.
 */
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log_notifier.h"

namespace horalux {
namespace {

using ::testing::ElementsAre;

TEST(LogNotifierTest, EachNoticeIsOneLineWithItsKind) {
    struct Case {
        NoticeKind kind;
        const char* text;
        const char* line;
    };
    // In "\r\n\r\n" all four characters only set pendingBreak, which the next text character turns
    // into a single " / "; blanks and tabs are copied as they are.
    const Case cases[] = {
        {NoticeKind::Error, "Port not found", "error: Port not found"},
        {NoticeKind::Warning, "Low signal", "warning: Low signal"},
        {NoticeKind::Information, "Clock set", "information: Clock set"},
        {NoticeKind::Error, "first\nsecond", "error: first / second"},
        {NoticeKind::Error, "first\r\nsecond\rthird", "error: first / second / third"},
        // A blank line between paragraphs is one break, not two.
        {NoticeKind::Warning, "Question?\r\n\r\nAnswer.", "warning: Question? / Answer."},
        {NoticeKind::Information, "\nleading and trailing\n", "information: leading and trailing"},
        {NoticeKind::Information, "", "information: "},
        {NoticeKind::Information, "  keeps\tspaces  ", "information:   keeps\tspaces  "},
    };
    // A fresh stream and notifier for each case, so each output holds exactly one line.
    for (const Case& c : cases) {
        std::ostringstream out;
        CLogNotifier notifier(out);
        notifier.Notify(c.kind, c.text);
        // The streamed text names the failing case; it prints only when the expectation fails.
        EXPECT_EQ(out.str(), std::string(c.line) + "\n") << "text: " << c.text;
    }
}

TEST(LogNotifierTest, NoticesFollowOneAnother) {
    std::ostringstream out;
    CLogNotifier notifier(out);
    notifier.Notify(NoticeKind::Warning, "one");
    notifier.Notify(NoticeKind::Error, "two\nlines");
    // Each notice ends with its own LF, so two notices give exactly two lines.
    EXPECT_EQ(out.str(), "warning: one\nerror: two / lines\n");
}

TEST(RecordingNotifierTest, KeepsKindAndTextUnchanged) {
    CRecordingNotifier notifier;
    notifier.Notify(NoticeKind::Information, "a\nb");
    notifier.Notify(NoticeKind::Error, "c");
    using Notice = CRecordingNotifier::Notice;
    EXPECT_THAT(notifier.Notices(), ElementsAre(Notice{NoticeKind::Information, "a\nb"},
                                                Notice{NoticeKind::Error, "c"}));
    notifier.Clear();
    EXPECT_TRUE(notifier.Notices().empty());
}

}  // namespace
}  // namespace horalux
