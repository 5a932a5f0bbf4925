/*
 * Checks that CPollEventLoop, which waits in poll on real time, and CVirtualEventLoop, whose time
 * moves only as its timers or AdvanceBy say, behave alike through IEventLoop. The typed tests
 * cover the order of posted tasks, posting and quitting from another thread, timer order and
 * cancellation, descriptor readiness through a non-blocking pipe, and nested RunUntil: it returns,
 * times out, and never re-enters a running timer or fd handler. Separate tests then check things
 * only one loop can show. For the poll loop, repeating runs are never early. For the virtual loop,
 * exact instants, counts and the re-arming of late repeating timers are checked.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/poll_event_loop.h"
#include "platform/virtual_event_loop.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;

// A pipe whose ends are closed at the end of the test. The read end does not
// block, so a handler called without data would see EAGAIN, not hang.
class CPipe {
  public:
    // If pipe2 fails, both ends stay -1; the tests that use the pipe assert readFd >= 0 first.
    CPipe() {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            readFd = fds[0];
            writeFd = fds[1];
        }
    }
    // When pipe2 failed, close(-1) just fails with EBADF.
    ~CPipe() {
        close(readFd);
        close(writeFd);
    }
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    [[nodiscard]] bool Write(char c) const { return write(writeFd, &c, 1) == 1; }
    // The bytes waiting, read without blocking.
    [[nodiscard]] std::string ReadAll() const {
        // Reading stops when read returns 0 or -1; with O_NONBLOCK an empty pipe gives -1 with
        // EAGAIN instead of blocking.
        std::string out;
        std::array<char, 64> buf{};
        ssize_t n = 0;
        while ((n = read(readFd, buf.data(), buf.size())) > 0) {
            out.append(buf.data(), static_cast<std::size_t>(n));
        }
        return out;
    }

    int readFd = -1;
    int writeFd = -1;
};

// Behaviour both loops share: the logic must not tell them apart. Delays are
// short so that the poll loop finishes quickly; the tests check order and
// counts, never how long anything took.
template <class Loop>
class EventLoopTest : public ::testing::Test {
  protected:
    // Each test gets a fresh loop with no tasks, timers or watches.
    Loop eventLoop;
};

using LoopTypes = ::testing::Types<CPollEventLoop, CVirtualEventLoop>;
// Every TYPED_TEST below runs once for each of the two loop types.
TYPED_TEST_SUITE(EventLoopTest, LoopTypes);

TYPED_TEST(EventLoopTest, PostedTasksRunInPostingOrder) {
    auto& loop = this->eventLoop;
    std::vector<std::string> ran;
    // Worked order: a runs first and posts d, which joins the queue behind b and c; d then quits
    // the loop.
    loop.Post([&] {
        ran.push_back("a");
        // Queued behind b and c, which were posted first.
        loop.Post([&] {
            ran.push_back("d");
            loop.Quit();
        });
    });
    loop.Post([&] { ran.push_back("b"); });
    loop.Post([&] { ran.push_back("c"); });
    loop.Run();
    EXPECT_THAT(ran, ElementsAre("a", "b", "c", "d"));
}

// Each task captures i by value, and ran is touched only on the loop thread, so no lock is needed.
// Any gap or swap among the 2000 entries would mean a lost or reordered Post.
TYPED_TEST(EventLoopTest, TasksPostedFromAnotherThreadRunInOrder) {
    auto& loop = this->eventLoop;
    constexpr int kCount = 2000;
    std::vector<int> ran;
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i) {
            loop.Post([&ran, i] { ran.push_back(i); });
        }
        loop.Post([&] { loop.Quit(); });
    });
    // The poll loop waits in Run for the thread; the virtual loop returns
    // whenever its queue is empty and is run again.
    while (!loop.QuitRequested()) {
        loop.Run();
    }
    poster.join();
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kCount)) << "posted tasks were lost";
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(ran[static_cast<std::size_t>(i)], i) << "posted tasks ran out of order";
    }
}

// The 1 ms repeating timer alone would keep Run going, so only the Quit from the other thread can
// end it.
TYPED_TEST(EventLoopTest, QuitFromAnotherThreadEndsRun) {
    auto& loop = this->eventLoop;
    int ticks = 0;
    // Keeps Run busy for ever unless Quit reaches it.
    ASSERT_NE(loop.AddRepeatingTimer(milliseconds(1), [&] { ++ticks; }), 0u);
    std::thread quitter([&] { loop.Quit(); });
    loop.Run();
    quitter.join();
    EXPECT_TRUE(loop.QuitRequested());
}

// After Quit, neither the posted task nor the zero-delay timer runs. RunUntil returns done() at
// once, which is false here.
TYPED_TEST(EventLoopTest, QuitBeforeRunRunsNothing) {
    auto& loop = this->eventLoop;
    int ran = 0;
    loop.Post([&] { ++ran; });
    (void)loop.AddTimer(milliseconds(0), [&] { ++ran; });
    loop.Quit();
    loop.Run();
    EXPECT_FALSE(loop.RunUntil([] { return false; }, seconds(1)));
    EXPECT_EQ(ran, 0);
}

// Expected trace: the negative delay is clamped to zero and runs first, then 10 ms. The two 20 ms
// timers follow in the order they were added, and 30 ms comes last and quits.
TYPED_TEST(EventLoopTest, TimersFireInDueOrderAndEqualDueInAddingOrder) {
    auto& loop = this->eventLoop;
    std::vector<std::string> fired;
    auto record = [&](const char* name) { return [&fired, name] { fired.push_back(name); }; };
    (void)loop.AddTimer(milliseconds(30), [&] {
        fired.push_back("30ms");
        loop.Quit();
    });
    (void)loop.AddTimer(milliseconds(10), record("10ms"));
    (void)loop.AddTimer(milliseconds(20), record("20ms first"));
    (void)loop.AddTimer(milliseconds(20), record("20ms second"));
    (void)loop.AddTimer(milliseconds(-5), record("negative delay"));
    loop.Run();
    EXPECT_THAT(fired, ElementsAre("negative delay", "10ms", "20ms first", "20ms second", "30ms"));
}

// Trace: "early" is cancelled before Run. At 10 ms the killer, added first, runs before the victim
// and cancels it. The 4 ms timer runs at 4, 8 and 12 ms, then cancels itself. "end" at 40 ms
// quits.
TYPED_TEST(EventLoopTest, CancelledTimersDoNotFire) {
    auto& loop = this->eventLoop;
    std::vector<std::string> fired;
    const auto cancelledEarly = loop.AddTimer(milliseconds(5), [&] { fired.push_back("early"); });
    IEventLoop::TimerId victim = 0;
    // Due at the same time as the victim but added first: runs first and
    // cancels it before its turn.
    (void)loop.AddTimer(milliseconds(10), [&] {
        fired.push_back("killer");
        loop.CancelTimer(victim);
    });
    victim = loop.AddTimer(milliseconds(10), [&] { fired.push_back("victim"); });
    int repeats = 0;
    IEventLoop::TimerId self = 0;
    self = loop.AddRepeatingTimer(milliseconds(4), [&] {
        if (++repeats == 3) {
            loop.CancelTimer(self);
            loop.CancelTimer(self);  // twice: the second is ignored
        }
    });
    (void)loop.AddTimer(milliseconds(40), [&] {
        fired.push_back("end");
        loop.Quit();
    });
    loop.CancelTimer(cancelledEarly);
    loop.CancelTimer(0);       // never a valid id
    loop.CancelTimer(999999);  // unknown
    loop.Run();
    EXPECT_THAT(fired, ElementsAre("killer", "end"));
    EXPECT_EQ(repeats, 3) << "a repeating timer that cancelled itself kept firing";
    loop.CancelTimer(victim);  // already cancelled: ignored
}

// The task posted from the timer runs before the 2 ms timer that same callback added.
TYPED_TEST(EventLoopTest, TimerCallbacksMayAddTimersAndPost) {
    auto& loop = this->eventLoop;
    std::vector<std::string> ran;
    (void)loop.AddTimer(milliseconds(2), [&] {
        ran.push_back("timer");
        loop.Post([&] { ran.push_back("posted by timer"); });
        (void)loop.AddTimer(milliseconds(2), [&] {
            ran.push_back("added by timer");
            loop.Quit();
        });
    });
    loop.Run();
    EXPECT_THAT(ran, ElementsAre("timer", "posted by timer", "added by timer"));
}

// Invalid arguments yield id 0. UnwatchFd of 0 or an unknown id must be a harmless no-op.
TYPED_TEST(EventLoopTest, InvalidArgumentsGiveNoId) {
    auto& loop = this->eventLoop;
    EXPECT_EQ(loop.AddRepeatingTimer(MonoTime::zero(), [] {}), 0u);
    EXPECT_EQ(loop.AddRepeatingTimer(milliseconds(-1), [] {}), 0u);
    EXPECT_EQ(loop.AddTimer(milliseconds(1), IEventLoop::Task{}), 0u);
    EXPECT_EQ(loop.WatchFd(-1, POLLIN, [](short) {}), 0u);
    loop.UnwatchFd(0);
    loop.UnwatchFd(12345);
}

// Trace: at 3 ms a timer writes 'a'; the handler reads "a" and schedules 'b' 3 ms later. The
// second call reads "ab", unwatches, writes 'z' and quits 5 ms later. So there are exactly two
// calls, and 'z' is still in the pipe at the end.
TYPED_TEST(EventLoopTest, ReadyDescriptorCallsItsHandlerUntilUnwatched) {
    auto& loop = this->eventLoop;
    CPipe pipe;
    ASSERT_GE(pipe.readFd, 0);
    std::string received;
    int calls = 0;
    IEventLoop::WatchId watch = 0;
    watch = loop.WatchFd(pipe.readFd, POLLIN, [&](short revents) {
        ++calls;
        EXPECT_TRUE((revents & POLLIN) != 0);
        received += pipe.ReadAll();
        if (received == "a") {
            (void)loop.AddTimer(milliseconds(3), [&] { EXPECT_TRUE(pipe.Write('b')); });
        } else if (received == "ab") {
            loop.UnwatchFd(watch);
            // Written after the unwatch: must not reach the handler.
            EXPECT_TRUE(pipe.Write('z'));
            (void)loop.AddTimer(milliseconds(5), [&] { loop.Quit(); });
        }
    });
    ASSERT_NE(watch, 0u);
    // Nothing written yet: the handler must not run until the timer writes.
    (void)loop.AddTimer(milliseconds(3), [&] { EXPECT_TRUE(pipe.Write('a')); });
    loop.Run();
    EXPECT_EQ(received, "ab");
    EXPECT_EQ(calls, 2) << "handler called without data, or after it was unwatched";
    EXPECT_EQ(pipe.ReadAll(), "z");
}

TYPED_TEST(EventLoopTest, NestedRunUntilReturnsTrueWhenDone) {
    auto& loop = this->eventLoop;
    std::vector<std::string> ran;
    bool answered = false;
    // Inside the nested wait, the task posted during the wait runs before the 5 ms timer. done()
    // then turns true, and RunUntil returns true.
    loop.Post([&] {
        ran.push_back("wait starts");
        (void)loop.AddTimer(milliseconds(5), [&] {
            ran.push_back("answer");
            answered = true;
        });
        loop.Post([&] { ran.push_back("posted during wait"); });
        const bool ok = loop.RunUntil([&] { return answered; }, seconds(60));
        ran.push_back(ok ? "wait done" : "wait timed out");
        loop.Quit();
    });
    loop.Run();
    EXPECT_THAT(ran, ElementsAre("wait starts", "posted during wait", "answer", "wait done"));
}

TYPED_TEST(EventLoopTest, NestedRunUntilTimesOut) {
    auto& loop = this->eventLoop;
    bool result = true;
    MonoTime waited{};
    int laterTimerRan = 0;
    (void)loop.AddTimer(seconds(3600), [&] { ++laterTimerRan; });
    // done() never becomes true, so RunUntil must wait the full 20 ms and return false. The
    // hour-long timer must not be run early to end the wait.
    loop.Post([&] {
        const MonoTime start = loop.Now();
        result = loop.RunUntil([] { return false; }, milliseconds(20));
        waited = loop.Now() - start;
        loop.Quit();
    });
    loop.Run();
    EXPECT_FALSE(result);
    EXPECT_GE(waited, milliseconds(20)) << "RunUntil returned before its timeout";
    EXPECT_EQ(laterTimerRan, 0);
}

TYPED_TEST(EventLoopTest, QuitEndsNestedRunUntilAndRun) {
    auto& loop = this->eventLoop;
    bool result = true;
    (void)loop.AddTimer(milliseconds(2), [&] { loop.Quit(); });
    loop.Post([&] { result = loop.RunUntil([] { return false; }, seconds(3600)); });
    loop.Run();
    EXPECT_FALSE(result);
}

// A handler that waits for an answer must not be run again inside its own
// wait, although its timer comes round or its descriptor stays ready.
TYPED_TEST(EventLoopTest, NestedRunUntilDoesNotReenterTheRunningTimer) {
    auto& loop = this->eventLoop;
    int depth = 0;
    int maxDepth = 0;
    int calls = 0;
    bool answered = false;
    IEventLoop::TimerId ticker = 0;
    // The first call waits inside RunUntil while the ticker would come due every millisecond. The
    // running timer is left out, so depth never exceeds 1. The second call happens only after the
    // first returns, then cancels and quits.
    ticker = loop.AddRepeatingTimer(milliseconds(1), [&] {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        if (calls == 1) {
            (void)loop.AddTimer(milliseconds(10), [&] { answered = true; });
            EXPECT_TRUE(loop.RunUntil([&] { return answered; }, seconds(60)));
        } else {
            loop.CancelTimer(ticker);
            loop.Quit();
        }
        --depth;
    });
    loop.Run();
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(calls, 2);
}

TYPED_TEST(EventLoopTest, NestedRunUntilDoesNotReenterTheRunningFdHandler) {
    auto& loop = this->eventLoop;
    CPipe pipe;
    ASSERT_GE(pipe.readFd, 0);
    ASSERT_TRUE(pipe.Write('x'));
    int depth = 0;
    int maxDepth = 0;
    int calls = 0;
    bool answered = false;
    IEventLoop::WatchId watch = 0;
    // Because the byte is read only after the wait, the descriptor stays ready during it. Only the
    // running handler's exclusion keeps calls at 1.
    watch = loop.WatchFd(pipe.readFd, POLLIN, [&](short) {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        // The byte is read only after the wait: the pipe stays readable.
        (void)loop.AddTimer(milliseconds(5), [&] { answered = true; });
        EXPECT_TRUE(loop.RunUntil([&] { return answered; }, seconds(60)));
        EXPECT_EQ(pipe.ReadAll(), "x");
        loop.UnwatchFd(watch);
        loop.Quit();
        --depth;
    });
    loop.Run();
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(calls, 1);
}

TEST(PollEventLoopTest, IsValidAndNowIsMonotonic) {
    CPollEventLoop loop;
    // IsValid is expected to be true on a normal system.
    EXPECT_TRUE(loop.IsValid());
    const MonoTime first = loop.Now();
    EXPECT_GE(loop.Now(), first);
}

TEST(PollEventLoopTest, RepeatingTimerIsNeverEarlyAndStopsWhenCancelled) {
    CPollEventLoop loop;
    constexpr MonoTime kPeriod = milliseconds(2);
    std::vector<MonoTime> runs;
    const MonoTime start = loop.Now();
    IEventLoop::TimerId id = 0;
    // Each run is checked against its grid point, start + (i+1) × 2 ms: late is allowed, early is
    // not.
    id = loop.AddRepeatingTimer(kPeriod, [&] {
        runs.push_back(loop.Now());
        if (runs.size() == 4) {
            loop.CancelTimer(id);
            (void)loop.AddTimer(milliseconds(10), [&] { loop.Quit(); });
        }
    });
    loop.Run();
    ASSERT_EQ(runs.size(), 4u);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Run i is due i+1 periods after the start; it may be late, never early.
        EXPECT_GE(runs[i] - start, kPeriod * static_cast<int>(i + 1)) << "run " << i;
    }
}

// Virtual time only: exact instants and counts.
TEST(VirtualEventLoopTest, StartsAtGivenTimeAndMovesOnlyWithTimers) {
    // The virtual clock starts at the instant given, here 100 s.
    CVirtualEventLoop loop(seconds(100));
    EXPECT_EQ(loop.Now(), seconds(100));
    loop.Post([] {});
    loop.Run();
    EXPECT_EQ(loop.Now(), seconds(100)) << "time moved without a timer";
    MonoTime firedAt{};
    (void)loop.AddTimer(milliseconds(250), [&] { firedAt = loop.Now(); });
    // With nothing left to run, Run returns; the clock has moved exactly to the timer's due time.
    loop.Run();  // returns when nothing is left
    EXPECT_EQ(firedAt, seconds(100) + milliseconds(250));
    EXPECT_EQ(loop.Now(), seconds(100) + milliseconds(250));
}

TEST(VirtualEventLoopTest, MinuteOfTimersRunsExactly) {
    CVirtualEventLoop loop;
    std::vector<MonoTime> fastAt;
    int slowCount = 0;
    int oneShotCount = 0;
    std::vector<std::string> atThreeSeconds;
    (void)loop.AddRepeatingTimer(milliseconds(300), [&] {
        fastAt.push_back(loop.Now());
        if (loop.Now() == seconds(3)) {
            atThreeSeconds.push_back("300ms");
        }
    });
    (void)loop.AddRepeatingTimer(seconds(1), [&] {
        ++slowCount;
        if (loop.Now() == seconds(3)) {
            atThreeSeconds.push_back("1s");
        }
    });
    (void)loop.AddTimer(seconds(60), [&] {
        ++oneShotCount;
        EXPECT_EQ(loop.Now(), seconds(60));
    });

    loop.AdvanceBy(seconds(60));

    EXPECT_EQ(loop.Now(), seconds(60));
    ASSERT_EQ(fastAt.size(), 200u);
    for (std::size_t i = 0; i < fastAt.size(); ++i) {
        ASSERT_EQ(fastAt[i], milliseconds(300) * static_cast<int>(i + 1))
            << "300 ms timer run " << i << " at the wrong instant";
    }
    EXPECT_EQ(slowCount, 60);
    EXPECT_EQ(oneShotCount, 1);
    EXPECT_THAT(atThreeSeconds, ElementsAre("300ms", "1s"));

    // Half a period more runs nothing; the rest of it runs each once more.
    loop.AdvanceBy(milliseconds(150));
    EXPECT_EQ(fastAt.size(), 200u);
    loop.AdvanceBy(milliseconds(850));
    EXPECT_EQ(fastAt.size(), 203u);
    EXPECT_EQ(slowCount, 61);
    EXPECT_EQ(loop.Now(), seconds(61));
}

TEST(VirtualEventLoopTest, RunUntilStopsAtDeadlineAndRunsTimersDueOnIt) {
    CVirtualEventLoop loop;
    std::vector<std::string> fired;
    (void)loop.AddTimer(seconds(4), [&] { fired.push_back("at deadline"); });
    (void)loop.AddTimer(seconds(4) + MonoTime(1), [&] { fired.push_back("after deadline"); });
    // The deadline is inclusive: a timer due exactly at 4 s runs, one due 1 ns later does not.
    EXPECT_FALSE(loop.RunUntil([] { return false; }, seconds(4)));
    EXPECT_EQ(loop.Now(), seconds(4));
    EXPECT_THAT(fired, ElementsAre("at deadline"));

    // Nothing pending within the timeout: time jumps to the deadline.
    EXPECT_FALSE(loop.RunUntil([] { return false; }, MonoTime::zero()));
    EXPECT_EQ(loop.Now(), seconds(4));
    int done = 0;
    (void)loop.AddTimer(seconds(1), [&] { ++done; });
    // RunUntil stops at 5 s, where done() turns true, not at the 14 s deadline.
    EXPECT_TRUE(loop.RunUntil([&] { return done > 0; }, seconds(10)));
    EXPECT_EQ(loop.Now(), seconds(5)) << "RunUntil went on after done() became true";
}

TEST(VirtualEventLoopTest, AdvanceByRunsTasksPostedByTimersAtTheirInstant) {
    CVirtualEventLoop loop;
    std::vector<MonoTime> postedRanAt;
    (void)loop.AddTimer(seconds(2), [&] { loop.Post([&] { postedRanAt.push_back(loop.Now()); }); });
    (void)loop.AddTimer(seconds(3), [&] { postedRanAt.push_back(loop.Now()); });
    loop.AdvanceBy(seconds(10));
    EXPECT_THAT(postedRanAt, ElementsAre(seconds(2), seconds(3)));
    EXPECT_EQ(loop.Now(), seconds(10));
    // A negative AdvanceBy leaves time where it is.
    loop.AdvanceBy(milliseconds(-5));
    EXPECT_EQ(loop.Now(), seconds(10)) << "time went back";
}

TEST(VirtualEventLoopTest, LateRepeatingTimerRunsOnceAndKeepsItsGrid) {
    CVirtualEventLoop loop;
    std::vector<MonoTime> runs;
    (void)loop.AddRepeatingTimer(milliseconds(100), [&] {
        runs.push_back(loop.Now());
        if (runs.size() == 1) {
            // Keeps the loop busy for 350 ms: the runs due at 200, 300 and
            // 400 ms are missed and must not come as a burst.
            EXPECT_FALSE(loop.RunUntil([] { return false; }, milliseconds(350)));
        }
    });
    loop.AdvanceBy(milliseconds(700));
    EXPECT_THAT(runs, ElementsAre(milliseconds(100), milliseconds(500), milliseconds(600),
                                  milliseconds(700)));
}

TEST(VirtualEventLoopTest, NestedRunUntilPastTheOuterTargetKeepsTimeMonotonic) {
    CVirtualEventLoop loop;
    (void)loop.AddTimer(seconds(1), [&] { (void)loop.RunUntil([] { return false; }, seconds(5)); });
    loop.AdvanceBy(seconds(2));
    EXPECT_EQ(loop.Now(), seconds(6));
}

TEST(VirtualEventLoopTest, QuitStopsAdvanceByButTimeStillMoves) {
    CVirtualEventLoop loop;
    int runs = 0;
    (void)loop.AddRepeatingTimer(seconds(1), [&] {
        if (++runs == 2) {
            loop.Quit();
        }
    });
    loop.AdvanceBy(seconds(10));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(loop.Now(), seconds(10));
}

}  // namespace
}  // namespace horalux
