/*
 * Tests the edge rule on tables of changes, the capture thread on a fake source, the signal
 * wake-up of a blocked thread and the serial source on a pseudo-terminal. The capture tests drive
 * CPpsCapture from the test thread. Push feeds one change and waits until ChangesSeen rises, by
 * which time the thread has finished with it. RunPosted then runs the posted tasks on this same
 * thread, so the edges and failures vectors need no lock. Permission to post an edge is given by
 * releasing ppsPostSem.
 */
#include "link/pps_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/poll_event_loop.h"
#include "platform/sim_clock.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;

// Waits on the real clock until done() holds, at most 5 s.
template <class Done>
bool WaitFor(Done done) {
    // The real steady clock, not the simulated one, because the capture thread runs in real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

UtcTime Stamp(std::int64_t seconds, std::int32_t nanoseconds = 0) {
    return UtcTime{seconds, nanoseconds};
}

// ---- The edge rule

struct Step {
    PpsLine line;  // the line that changed
    bool on;
    std::uint32_t transitions;
};

struct RuleCase {
    const char* name;
    PpsLine ppsLine;
    std::vector<Step> steps;
    std::vector<bool> edges;  // expected per step
};

TEST(PpsEdgeRuleTest, AcceptsEachOffToOnTransitionOfTheChosenLineOnly) {
    // Each case starts a fresh rule with every flag clear. In the short-pulse case, off with 2
    // transitions replays on then off, which only arms; each later off with 2 replays on (an edge)
    // then off (armed again).
    const RuleCase cases[] = {
        {"CTS on, on, off, on: only the last is an edge",
         PpsLine::Cts,
         {{PpsLine::Cts, true, 1},
          {PpsLine::Cts, true, 1},
          {PpsLine::Cts, false, 1},
          {PpsLine::Cts, true, 1}},
         {false, false, false, true}},
        {"DCD pulses while the chosen line is CTS",
         PpsLine::Cts,
         {{PpsLine::Dcd, false, 1}, {PpsLine::Dcd, true, 1}, {PpsLine::Dcd, false, 1}},
         {false, false, false}},
        {"DCD pulse train",
         PpsLine::Dcd,
         {{PpsLine::Dcd, false, 1},
          {PpsLine::Dcd, true, 1},
          {PpsLine::Dcd, false, 1},
          {PpsLine::Dcd, true, 1}},
         {false, true, false, true}},
        {"DSR after an unrelated CTS change",
         PpsLine::Dsr,
         {{PpsLine::Dsr, false, 1}, {PpsLine::Cts, true, 1}, {PpsLine::Dsr, true, 1}},
         {false, false, true}},
        {"pulses shorter than the wake-up: off-on-off counted twice",
         PpsLine::Dcd,
         {{PpsLine::Dcd, false, 1}, {PpsLine::Dcd, false, 2}, {PpsLine::Dcd, false, 2}},
         {false, true, true}},
        {"on-off-on within one wake-up",
         PpsLine::Cts,
         {{PpsLine::Cts, true, 1}, {PpsLine::Cts, true, 2}},
         {false, true}},
        {"the first short pulse after start only arms",
         PpsLine::Dcd,
         {{PpsLine::Dcd, false, 2}, {PpsLine::Dcd, false, 2}},
         {false, true}},
        {"many transitions in one wake-up give one edge",
         PpsLine::Dcd,
         {{PpsLine::Dcd, false, 1}, {PpsLine::Dcd, true, 7}, {PpsLine::Dcd, true, 1}},
         {false, true, false}},
        {"no 1PPS line",
         PpsLine::None,
         {{PpsLine::Dcd, false, 1}, {PpsLine::Dcd, true, 1}},
         {false, false}},
    };
    for (const RuleCase& c : cases) {
        CPpsEdgeRule rule(c.ppsLine);
        // A case whose lists differ in length would otherwise index past edges.
        ASSERT_EQ(c.steps.size(), c.edges.size()) << c.name;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // Every change carries the same stamp, since the rule looks only at levels and
            // transition counts.
            const ModemChange change =
                MakeLineChange(step.line, step.on, Stamp(1), step.transitions);
            EXPECT_EQ(rule.Accept(change), c.edges[i]) << c.name << ", step " << i;
        }
    }
}

// ---- The capture thread

class PpsCaptureTest : public ::testing::Test {
  protected:
    // A bias of -120 minutes with daylight set, which the first capture test expects in the posted
    // stamp.
    PpsCaptureTest() { clock.SetZone(ZoneInfo{-120, true, "CET", "CEST"}); }
    // Joins the capture thread before the vectors its handlers fill are destroyed.
    ~PpsCaptureTest() override { capture.Stop(); }

    // Starts the capture on a fake source; edges and failures are recorded.
    void Start(PpsLine line) {
        // The raw pointer lets the test feed the source the capture owns; it stays valid until the
        // capture's Stop or next Start.
        auto owned = std::make_unique<CFakePpsSource>();
        source = owned.get();
        ASSERT_TRUE(capture.Start(
            std::move(owned), line, [this](PcStamp stamp) { edges.push_back(stamp); },
            [this](int errorCode) { failures.push_back(errorCode); }));
    }
    // Pushes a change and waits until the capture thread has dealt with it.
    void Push(PpsLine line, bool on, UtcTime stamp) {
        const std::uint64_t seen = capture.ChangesSeen();
        source->Push(MakeLineChange(line, on, stamp));
        // Passing this also means EdgesAccepted and any post for the change are done, as the
        // thread counts a change last.
        ASSERT_TRUE(WaitFor([&] { return capture.ChangesSeen() > seen; }))
            << "the capture thread did not take the change";
    }
    // Runs every task the capture thread has posted so far.
    void RunPosted() {
        bool marker = false;
        // Posted after the capture thread's tasks, so once it has run those have too, given the
        // loop runs tasks in posting order.
        loop.Post([&marker] { marker = true; });
        ASSERT_TRUE(loop.RunUntil([&marker] { return marker; }, std::chrono::seconds(5)));
    }

    CPollEventLoop loop;
    GpsHandOver handOver;
    CSimClock clock;
    // A 5 ms retry interval keeps the removed-device test short.
    CPpsCapture capture{loop, handOver, clock, milliseconds(5)};
    CFakePpsSource* source = nullptr;
    std::vector<PcStamp> edges;
    std::vector<int> failures;
};

TEST_F(PpsCaptureTest, PostsTheEdgeWithItsStampAndZone) {
    Start(PpsLine::Cts);
    ASSERT_TRUE(handOver.ppsPostSem->Release(1));  // the engine is ready for an edge
    Push(PpsLine::Cts, false, Stamp(1000, 1));
    Push(PpsLine::Cts, true, Stamp(1001, 2500000));
    RunPosted();
    ASSERT_EQ(edges.size(), 1U);
    EXPECT_EQ(edges[0].utc, Stamp(1001, 2500000));
    // 2500000 ns is 2.5 ms, truncated to 2.
    EXPECT_EQ(edges[0].Milliseconds(), 2);
    EXPECT_EQ(edges[0].zoneMinutes, -120);
    EXPECT_TRUE(edges[0].daylight);
}

TEST_F(PpsCaptureTest, ASecondEdgeBeforeTheFirstIsHandledIsNotPosted) {
    Start(PpsLine::Cts);
    ASSERT_TRUE(handOver.ppsPostSem->Release(1));
    Push(PpsLine::Cts, false, Stamp(10));
    Push(PpsLine::Cts, true, Stamp(11, 100));
    Push(PpsLine::Cts, false, Stamp(11, 200));
    Push(PpsLine::Cts, true, Stamp(12, 300));
    // Both edges pass the rule, but only the first found the single permission, so the second is
    // counted and not posted.
    EXPECT_EQ(capture.EdgesAccepted(), 2U);
    RunPosted();
    ASSERT_EQ(edges.size(), 1U) << "the second edge came without permission to post";
    EXPECT_EQ(edges[0].utc, Stamp(11, 100)) << "the first edge's stamp was overwritten";

    // The engine has handled the edge and gives permission again.
    ASSERT_TRUE(handOver.ppsPostSem->Release(1));
    Push(PpsLine::Cts, false, Stamp(12, 400));
    Push(PpsLine::Cts, true, Stamp(13, 500));
    RunPosted();
    ASSERT_EQ(edges.size(), 2U);
    EXPECT_EQ(edges[1].utc, Stamp(13, 500));
}

TEST_F(PpsCaptureTest, IgnoresEveryChangeWhileTheReceiverIsInitialised) {
    Start(PpsLine::Dcd);
    ASSERT_TRUE(handOver.ppsPostSem->Release(1));
    handOver.initInProgress.store(true);
    Push(PpsLine::Dcd, false, Stamp(20));
    Push(PpsLine::Dcd, true, Stamp(21));
    EXPECT_EQ(capture.EdgesAccepted(), 0U);

    handOver.initInProgress.store(false);
    // Replayed from off, this on finds the flag clear: the off at 20 was dropped without arming
    // it.
    Push(PpsLine::Dcd, true, Stamp(22));
    EXPECT_EQ(capture.EdgesAccepted(), 0U) << "an off seen during initialisation armed the line";
    Push(PpsLine::Dcd, false, Stamp(22, 500));
    Push(PpsLine::Dcd, true, Stamp(23));
    RunPosted();
    ASSERT_EQ(edges.size(), 1U);
    EXPECT_EQ(edges[0].utc, Stamp(23));
}

TEST_F(PpsCaptureTest, ARemovedDeviceIsWaitedForAndOtherFailuresEndTheCapture) {
    Start(PpsLine::Dsr);
    ASSERT_TRUE(handOver.ppsPostSem->Release(1));
    // With the 5 ms retry the thread soon asks the source again and takes the two changes queued
    // behind the failure.
    source->PushFailure(EIO);  // unplugged: the port comes back in place
    Push(PpsLine::Dsr, false, Stamp(30));
    Push(PpsLine::Dsr, true, Stamp(31));
    RunPosted();
    EXPECT_EQ(edges.size(), 1U) << "the capture must go on after the device returned";
    EXPECT_TRUE(failures.empty());

    source->PushFailure(ENOTTY);  // no modem-status interrupt at all
    // The failure handler runs only as a posted task, so the loop must run until it appears.
    ASSERT_TRUE(loop.RunUntil([this] { return !failures.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(failures, std::vector<int>{ENOTTY});
    EXPECT_TRUE(WaitFor([this] { return !capture.IsRunning(); }))
        << "a final failure must end the capture thread";

    // Reopening the port starts a new capture.
    Start(PpsLine::Dsr);
    // True at once: Start joined the ended thread and set the flag before starting the new one.
    EXPECT_TRUE(capture.IsRunning());
}

TEST_F(PpsCaptureTest, RefusesToStartWithoutALineOrTwice) {
    // Both are refused before anything is started.
    EXPECT_FALSE(capture.Start(std::make_unique<CFakePpsSource>(), PpsLine::None, {}, {}));
    EXPECT_FALSE(capture.Start(nullptr, PpsLine::Dcd, {}, {}));
    Start(PpsLine::Dcd);
    EXPECT_FALSE(capture.Start(std::make_unique<CFakePpsSource>(), PpsLine::Dcd, {}, {}));
    capture.Stop();  // ends a thread that waits for a change
    // Stop returns only after the join, and the thread clears the flag before it ends.
    EXPECT_FALSE(capture.IsRunning());
}

// ---- Waking a thread out of a blocking call

TEST(BlockingCallInterrupterTest, EndsABlockingCallThatNoDescriptorCanEnd) {
    int pipeFds[2];
    // The read end of a pipe no one writes to blocks forever, like a wait that only a signal can
    // end.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    CBlockingCallInterrupter interrupter;
    std::atomic<int> readResult{1};
    std::atomic<int> readError{0};
    std::atomic<bool> entered{false};
    std::thread blocked([&] {
        char byte = 0;
        if (!interrupter.Enter()) {
            return;
        }
        entered.store(true);
        const ssize_t n = ::read(pipeFds[0], &byte, 1);  // nothing ever comes
        readError.store(errno);
        interrupter.Leave();
        readResult.store(static_cast<int>(n));
    });
    // Waiting for entered ensures the thread is registered before Interrupt; the signal may still
    // land before read blocks, which the resending covers.
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    EXPECT_TRUE(interrupter.Interrupt());
    blocked.join();
    EXPECT_EQ(readResult.load(), -1);
    EXPECT_EQ(readError.load(), EINTR);
    EXPECT_FALSE(interrupter.Enter()) << "a call after the interrupt must not be made";
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(SerialPpsSourceTest, APortWithoutModemLinesFailsForGood) {
    int master = -1;
    int slave = -1;
    // The slave end of a pseudo-terminal acts as a port with no modem-status interrupt.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    CSerialPpsSource source(slave);
    // Returns at once with the failure, so nothing needs to interrupt it.
    const PpsWait wait = source.WaitForChange();
    EXPECT_EQ(wait.status, PpsWait::Status::Failed);
    EXPECT_EQ(wait.errorCode, ENOTTY);
    EXPECT_FALSE(IsRemovedDeviceError(wait.errorCode))
        << "a pseudo-terminal will never have modem lines: no retrying";
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace horalux
