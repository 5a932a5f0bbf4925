/*
 * Drives CHexUploadSession with a port and an observer that only record what they receive, feeding
 * loader messages and clock values by hand, so no real time or serial link is involved. UploadRig
 * bundles one session with its own clock. The table-driven test replays loader answers and checks
 * the end state, statistics, message boxes and the lines sent. The fixture tests cover progress
 * and statistics output, the loader search at two rates, and cancelling.
 */
#include "receiver/firmware_upload.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace horalux {
namespace {

using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Two data records and an end record. TwoRecordPlan joins them with CRLF, and the tests compare
// the sent lines against these exact strings.
constexpr std::string_view kRecord1 = ":10010000214601360121470136007EFE09D2190140";
constexpr std::string_view kRecord2 = ":100110002146017E17C20001FF5F16002148011928";
constexpr std::string_view kEnd = ":00000001FF";

// Keeps every call in order, so tests can assert the exact sequence of commands, lines and rates.
class CRecordingPort final : public ILoaderPort {
  public:
    void SendCommand(std::string_view command) override { commands.emplace_back(command); }
    void SendLine(std::string_view line) override { lines.emplace_back(line); }
    void SetRate(std::int32_t bitsPerSecond) override { rates.push_back(bitsPerSecond); }
    std::vector<std::string> commands;
    std::vector<std::string> lines;
    std::vector<std::int32_t> rates;
};

// shown collects line output, boxes the message-box texts, and progress each percentage in the
// order it arrived.
class CRecordingObserver final : public IUploadObserver {
  public:
    void ShowLine(std::string_view text) override { shown.emplace_back(text); }
    void ShowMessage(std::string_view text) override { boxes.emplace_back(text); }
    void SetProgress(std::int32_t percent) override { progress.push_back(percent); }
    std::vector<std::string> shown;
    std::vector<std::string> boxes;
    std::vector<std::int32_t> progress;
};

HexUploadPlan TwoRecordPlan() {
    // If the plan cannot be built, EXPECT_TRUE reports the planner's error and an empty plan is
    // returned, so the calling test still runs to its own checks.
    const HexPlanResult result =
        PlanHexUpload(std::string(kRecord1) + "\r\n" + std::string(kRecord2) + "\r\n" +
                      std::string(kEnd) + "\r\n");
    EXPECT_TRUE(result.plan) << result.error;
    return result.plan.value_or(HexUploadPlan{});
}

// A session on a recording port and observer, on the test's own time.
struct UploadRig {
    // Starts at time 0 and lets the loader announce itself at 1 s.
    void StartAndFindLoader() {
        session.Start(now);
        // The loader is found at 1000 ms. The 20 ms elapsed in the success test is the last answer
        // at 1020 ms minus this moment.
        now = milliseconds{1000};
        session.OnMessage("Waiting for program...", now);
    }
    // "T": time runs to the session's next deadline; anything else is a
    // message from the loader.
    void Play(const std::vector<std::string>& events) {
        for (const std::string& event : events) {
            if (event == "T") {
                // ASSERT_TRUE only returns from Play, so a missing deadline skips the remaining
                // events while the caller's later expectations still run and report.
                ASSERT_TRUE(session.NextDeadline());
                now = *session.NextDeadline();
                session.OnTime(now);
            } else {
                // Each message moves time on by 10 ms, which keeps elapsed times predictable.
                now += milliseconds{10};
                session.OnMessage(event, now);
            }
        }
    }

    milliseconds now{0};
    CRecordingPort port;
    CRecordingObserver observer;
    CHexUploadSession session{TwoRecordPlan(), port, observer};
};

// Mixes the rig into the fixture, so TEST_F bodies use now, port, observer and session directly.
class HexUploadTest : public ::testing::Test, public UploadRig {};

struct AnswerCase {
    const char* name;
    std::vector<std::string> events;
    CHexUploadSession::State end;
    // nakErrors counts both NAK answers and timeouts: the five-silences case expects 5 of them.
    std::int32_t nakErrors;
    std::int32_t resends;
    std::int32_t invalid;
    std::string box;
};

TEST(HexUpload, LoaderAnswersDecideEachRecord) {
    const std::string ack = "\x06";
    const std::string nak = "\x15";
    // 100 unrecognised answers: the session passes over 99 and resends on the 100th (invalid 100,
    // resends 1); the two ACKs then finish both records.
    std::vector<std::string> junk(100, "?");
    junk.push_back(ack);
    junk.push_back(ack);
    // In "five NAKs" the first ACK passes record 1; record 2 then goes out once and is resent four
    // times, and the fifth NAK fails the upload, so four resends is the most allowed. "five
    // silences" does the same with deadlines instead of NAKs and ends with the No Response box. In
    // the successful cases the end record follows the second ACK and no answer to it is needed.
    const std::vector<AnswerCase> cases = {
        {"every record acknowledged",
         {ack, ack},
         CHexUploadSession::State::Succeeded,
         0,
         0,
         0,
         std::string(kUploadSucceededText)},
        {"four NAKs, then ACK",
         {nak, nak, nak, nak, ack, ack},
         CHexUploadSession::State::Succeeded,
         4,
         4,
         0,
         std::string(kUploadSucceededText)},
        {"five NAKs",
         {ack, nak, nak, nak, nak, nak},
         CHexUploadSession::State::Failed,
         5,
         4,
         0,
         "NAK retries exceeded: Firmware upload failed.\n"},
        {"five silences",
         {"T", "T", "T", "T", "T"},
         CHexUploadSession::State::Failed,
         5,
         4,
         0,
         "No Response: retries exceeded: Firmware upload failed.\n"},
        {"flow control passed over",
         {"\x11", "\x13", ack, "\x13", ack},
         CHexUploadSession::State::Succeeded,
         0,
         0,
         0,
         std::string(kUploadSucceededText)},
        {"99 other answers passed over, the 100th resends", junk,
         CHexUploadSession::State::Succeeded, 0, 1, 100, std::string(kUploadSucceededText)},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRig t;
        t.StartAndFindLoader();
        t.Play(c.events);
        EXPECT_EQ(t.session.GetState(), c.end);
        EXPECT_EQ(t.session.Statistics().nakErrors, c.nakErrors);
        EXPECT_EQ(t.session.Statistics().sendRecordRetries, c.resends);
        EXPECT_EQ(t.session.Statistics().invalidResponses, c.invalid);
        EXPECT_THAT(t.observer.boxes, ElementsAre(c.box));
        const bool failed = c.end == CHexUploadSession::State::Failed;
        // The failure line is shown exactly once on failure and never on success.
        EXPECT_EQ(std::count(t.observer.shown.begin(), t.observer.shown.end(),
                             std::string(kUploadFailedLine)),
                  failed ? 1 : 0);
        // Every record went out once plus its resends, after the loader's
        // empty answer line; a failed upload never sends the end record.
        ASSERT_FALSE(t.port.lines.empty());
        EXPECT_EQ(t.port.lines.front(), "");
        // Example, five NAKs: the lines are the empty line, record 1, record 2 and four resends,
        // so sends is 6 = recordCount 2 + 4. recordCount therefore counts the records that went
        // out, not the records in the plan.
        const auto sends = static_cast<std::int32_t>(t.port.lines.size()) - 1;
        EXPECT_EQ(sends, t.session.Statistics().recordCount + c.resends);
        EXPECT_EQ(t.port.lines.back() == kEnd, !failed);
        EXPECT_EQ(t.observer.progress.back() == 100, !failed);
        // Once the session has ended, in either outcome, it asks for no further timer.
        EXPECT_FALSE(t.session.NextDeadline());
    }
}

TEST_F(HexUploadTest, SuccessfulUploadShowsRecordsProgressAndStatistics) {
    StartAndFindLoader();
    Play({"\x06", "\x06"});
    // The loader is found at 1 s, before the 3.5 s switch to the fast rate, so no rate is ever
    // set.
    EXPECT_THAT(port.commands, ElementsAre("@@Wc"));
    EXPECT_THAT(port.lines, ElementsAre("", kRecord1, kRecord2, kEnd));
    EXPECT_THAT(port.rates, IsEmpty());
    EXPECT_TRUE(std::is_sorted(observer.progress.begin(), observer.progress.end()));
    EXPECT_EQ(observer.progress.front(), 0);
    EXPECT_EQ(observer.progress.back(), 100);
    const UploadStatistics& s = session.Statistics();
    EXPECT_EQ(s.recordCount, 3);
    EXPECT_EQ(s.characterCount,
              static_cast<std::int64_t>(kRecord1.size() + kRecord2.size() + kEnd.size()));
    // Measured from the loader's announcement at 1000 ms to the second ACK at 1020 ms.
    EXPECT_EQ(s.elapsed, milliseconds{20});
    EXPECT_THAT(observer.shown, Contains("    Record Count              = 3\n"));
    EXPECT_THAT(
        observer.shown,
        Contains("    Transfer Time:            = 0:0:20 (min:sec:ms)   (20 milliseconds)\n"));
    EXPECT_THAT(observer.shown, Not(Contains(std::string(kUploadFailedLine))));
}

TEST(HexUpload, StatisticsLines) {
    // 61234 ms splits into 1 min, 1 s and 234 ms. The timeout counter is not set here and prints
    // as 0.
    UploadStatistics s;
    s.recordCount = 12;
    s.characterCount = 480;
    s.nakErrors = 4;
    s.sendRecordRetries = 5;
    s.invalidResponses = 2;
    s.elapsed = milliseconds{61234};
    EXPECT_THAT(
        UploadStatisticsLines(s),
        ElementsAre("\nStatistics:\n", "    Record Count              = 12\n",
                    "    Character Count          = 480\n",
                    "    Transfer Time:            = 1:1:234 (min:sec:ms)   (61234 "
                    "milliseconds)\n",
                    "    Response time out Errors  = 0\n", "    Invalid Response Errors   = 2\n",
                    "    Send Record Retry Count   = 5\n", "    NAK Errors                = 4\n"));
}

TEST_F(HexUploadTest, LoaderFoundAtTheFastRate) {
    // The search at the normal rate lasts 3500 ms; at that instant the session switches to 57600
    // and keeps waiting. Messages before the prompt are shown as lines, and a message holding the
    // prompt after other words still starts the sending.
    session.Start(now);
    session.OnTime(milliseconds{3499});
    EXPECT_THAT(port.rates, IsEmpty());
    session.OnTime(milliseconds{3500});
    EXPECT_THAT(port.rates, ElementsAre(57600));
    EXPECT_EQ(session.GetState(), CHexUploadSession::State::WaitingForLoaderFast);
    session.OnMessage("junk before the loader", milliseconds{4000});
    session.OnMessage("Boot loader. Waiting for program...", milliseconds{4100});
    EXPECT_EQ(session.GetState(), CHexUploadSession::State::Sending);
    EXPECT_THAT(port.lines, ElementsAre("", kRecord1));
    EXPECT_THAT(observer.shown, Contains("junk before the loader"));
}

TEST_F(HexUploadTest, LoaderThatNeverAnswersFailsAtTheNormalRate) {
    session.Start(now);
    Play({"T", "T"});
    // The first deadline, at 3500 ms (500 + 3000), switches to 57600. The second, 42000 ms later,
    // ends the search: the rate goes back to 9600, and only the failure line is shown, with no
    // box.
    EXPECT_EQ(now, milliseconds{500 + 3000 + 42000});
    EXPECT_EQ(session.GetState(), CHexUploadSession::State::Failed);
    EXPECT_THAT(port.rates, ElementsAre(57600, 9600));
    EXPECT_THAT(port.lines, IsEmpty());
    EXPECT_THAT(observer.shown, Contains(std::string(kUploadFailedLine)));
    EXPECT_THAT(observer.boxes, IsEmpty());
}

TEST_F(HexUploadTest, CancelMidWayLeavesTheLoaderAndSaysSo) {
    StartAndFindLoader();
    Play({"\x06"});
    // Cancelling shows the cancelled box and clears the deadline, so no timer is asked for.
    session.Cancel(now);
    EXPECT_EQ(session.GetState(), CHexUploadSession::State::Cancelled);
    EXPECT_THAT(observer.boxes, ElementsAre(std::string(kUploadCancelledText)));
    EXPECT_FALSE(session.NextDeadline());
    const std::size_t sent = port.lines.size();
    // Answers, and a deadline long past, change nothing after the cancel.
    Play({"\x06", "\x06"});
    session.OnTime(now + milliseconds{60000});
    EXPECT_EQ(port.lines.size(), sent);  // nothing more goes out
    EXPECT_EQ(session.GetState(), CHexUploadSession::State::Cancelled);

    // Cancelled before it started: nothing sent, nothing shown.
    CRecordingPort idlePort;
    CRecordingObserver idleObserver;
    CHexUploadSession idle(TwoRecordPlan(), idlePort, idleObserver);
    // Cancel before Start ends the session at once, with no command sent and nothing shown.
    idle.Cancel(milliseconds{0});
    EXPECT_TRUE(idle.Finished());
    EXPECT_THAT(idlePort.commands, IsEmpty());
    EXPECT_THAT(idleObserver.shown, IsEmpty());
}

}  // namespace
}  // namespace horalux
