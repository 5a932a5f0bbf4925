#include "engine/receiver_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/horal_view.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// ------------------------------------------------ the watch on its own

// A port and receiver whose answers the test sets; records the loop time of
// each attempt in whole seconds.
struct FakeTarget final : IReceiverWatchTarget {
    explicit FakeTarget(IEventLoop& eventLoop) : loop(eventLoop) {}
    [[nodiscard]] bool HasReceiverPort() const override { return hasPort; }
    [[nodiscard]] bool LinkOpen() const override { return open; }
    bool RetryOpenLink() override {
        openAttempts.push_back(Seconds());
        open = openSucceeds;
        return open;
    }
    [[nodiscard]] std::uint64_t LinkReturns() const override { return returns; }
    [[nodiscard]] bool ReceiverBusy() const override { return busy; }
    [[nodiscard]] bool ReceiverNotFound() const override { return notFound; }
    bool InitialiseReceiver() override {
        initAttempts.push_back(Seconds());
        if (duringInit) {
            duringInit();
        }
        notFound = !initFinds;
        return initFinds;
    }
    void ReceiverSilenceChanged(bool silent) override { silenceChanges.push_back(silent); }
    [[nodiscard]] double Seconds() const {
        return std::chrono::duration<double>(loop.Now()).count();
    }

    IEventLoop& loop;
    bool hasPort = true;
    bool open = true;
    bool openSucceeds = false;
    std::uint64_t returns = 0;
    bool busy = false;
    bool notFound = false;
    bool initFinds = true;
    std::vector<double> openAttempts;
    std::vector<double> initAttempts;
    std::vector<bool> silenceChanges;
    std::function<void()> duringInit;
};

struct WatchRig {
    CVirtualEventLoop loop;
    CRecordingNotifier notifier;
    FakeTarget target{loop};
    CReceiverWatch watch{loop, notifier, target};
    // Time passes while the receiver talks (data every 500 ms).
    void Talk(seconds d) {
        for (auto step = MonoTime::zero(); step < d; step += milliseconds(500)) {
            loop.AdvanceBy(milliseconds(500));
            watch.NoteReceiverData();
        }
    }
    [[nodiscard]] std::vector<std::string> Texts(NoticeKind kind) const {
        std::vector<std::string> texts;
        for (const auto& n : notifier.Notices()) {
            if (n.kind == kind) {
                texts.push_back(n.text);
            }
        }
        return texts;
    }
};

TEST(ReceiverWatch, AMissingPortIsTriedAtGrowingIntervalsAndReportedOnce) {
    WatchRig r;
    r.target.open = false;
    r.target.notFound = true;
    r.watch.Start();
    r.loop.AdvanceBy(seconds(100));
    // 1 s after the start, then 2, 4, 8, 16 s later, then every 30 s.
    EXPECT_THAT(r.target.openAttempts, ElementsAre(1.0, 3.0, 7.0, 15.0, 31.0, 61.0, 91.0));
    EXPECT_THAT(r.target.initAttempts, IsEmpty()) << "nothing to initialise without a port";
    EXPECT_THAT(r.Texts(NoticeKind::Warning), ElementsAre(CReceiverWatch::kRetryText));
    EXPECT_TRUE(r.watch.Retrying());

    // The device appears: opened at the next attempt and set up at once.
    r.target.openSucceeds = true;
    r.loop.AdvanceBy(seconds(21));
    EXPECT_THAT(r.target.openAttempts.back(), 121.0);
    EXPECT_THAT(r.target.initAttempts, ElementsAre(121.0));
    EXPECT_THAT(r.Texts(NoticeKind::Information), ElementsAre(CReceiverWatch::kFoundAgainText));
    EXPECT_FALSE(r.watch.Retrying());
    r.Talk(seconds(60));
    EXPECT_EQ(r.target.initAttempts.size(), 1U) << "a receiver that was found is left alone";
}

TEST(ReceiverWatch, AReceiverNotFoundIsInitialisedAgainUntilItAnswers) {
    WatchRig r;
    r.target.notFound = true;
    r.target.initFinds = false;
    r.watch.Start();
    r.loop.AdvanceBy(seconds(8));
    EXPECT_THAT(r.target.initAttempts, ElementsAre(1.0, 3.0, 7.0));
    r.target.initFinds = true;
    r.loop.AdvanceBy(seconds(7));
    r.Talk(seconds(10));
    EXPECT_THAT(r.target.initAttempts, ElementsAre(1.0, 3.0, 7.0, 15.0));
    EXPECT_THAT(r.Texts(NoticeKind::Warning), ElementsAre(CReceiverWatch::kRetryText))
        << "said once for the whole series";
    EXPECT_THAT(r.Texts(NoticeKind::Information), ElementsAre(CReceiverWatch::kFoundAgainText));
    EXPECT_THAT(r.target.openAttempts, IsEmpty());
}

TEST(ReceiverWatch, NothingIsTriedWhileTheReceiverIsBusyOrWithoutAPort) {
    for (const bool withPort : {true, false}) {
        WatchRig r;
        r.target.hasPort = withPort;
        r.target.busy = withPort;
        r.target.notFound = true;
        r.target.initFinds = false;
        r.watch.Start();
        r.loop.AdvanceBy(seconds(20));
        EXPECT_THAT(r.target.initAttempts, IsEmpty()) << "port " << withPort;
        EXPECT_THAT(r.target.silenceChanges, IsEmpty()) << "port " << withPort;
        r.target.busy = false;
        r.loop.AdvanceBy(milliseconds(500));
        EXPECT_EQ(r.target.initAttempts.size(), withPort ? 1U : 0U);
    }
}

TEST(ReceiverWatch, AReturnedLinkIsSetUpAgainAtOnce) {
    WatchRig r;
    r.watch.Start();
    r.Talk(seconds(5));
    EXPECT_THAT(r.target.initAttempts, IsEmpty());
    r.target.returns = 1;
    r.loop.AdvanceBy(milliseconds(500));
    EXPECT_THAT(r.target.initAttempts, ElementsAre(5.5));
    EXPECT_THAT(r.notifier.Notices(), IsEmpty()) << "found at the first attempt: nothing to say";
}

TEST(ReceiverWatch, SilenceIsMarkedAfterThreeSecondsAndASilentReceiverIsSetUpAgain) {
    WatchRig r;
    r.target.initFinds = false;
    r.watch.Start();
    for (int i = 0; i < 10; ++i) {
        r.loop.AdvanceBy(seconds(1));
        r.watch.NoteReceiverData();
    }
    EXPECT_FALSE(r.watch.Silent());
    EXPECT_THAT(r.target.silenceChanges, IsEmpty());
    r.loop.AdvanceBy(milliseconds(2500));
    EXPECT_FALSE(r.watch.Silent()) << "2.5 s without data is not yet silence";
    r.loop.AdvanceBy(milliseconds(500));
    EXPECT_TRUE(r.watch.Silent());
    EXPECT_THAT(r.target.silenceChanges, ElementsAre(true));
    // Set up again at once, then at growing intervals while it stays silent.
    r.loop.AdvanceBy(seconds(8));
    EXPECT_THAT(r.target.initAttempts, ElementsAre(13.0, 14.0, 16.0, 20.0));
    EXPECT_THAT(r.Texts(NoticeKind::Warning), ElementsAre(CReceiverWatch::kRetryText));

    r.target.initFinds = true;
    r.watch.NoteReceiverData();  // at 21 s
    EXPECT_FALSE(r.watch.Silent());
    EXPECT_THAT(r.target.silenceChanges, ElementsAre(true, false));
    r.loop.AdvanceBy(milliseconds(500));
    EXPECT_THAT(r.target.initAttempts.back(), 21.5)
        << "a receiver that talks again after a silence may have lost its settings";
    EXPECT_THAT(r.Texts(NoticeKind::Information), ElementsAre(CReceiverWatch::kFoundAgainText));
}

// The receiver's answers during a set-up of a silent receiver are the set-up's
// own exchange: they do not count as talking again after the silence.
TEST(ReceiverWatch, AnswersDuringTheSetUpDoNotStartAnother) {
    WatchRig r;
    r.target.open = false;
    r.watch.Start();
    r.target.duringInit = [&r] { r.watch.NoteReceiverData(); };
    r.loop.AdvanceBy(seconds(5));
    ASSERT_TRUE(r.watch.Silent());
    r.target.openSucceeds = true;
    r.loop.AdvanceBy(seconds(2));  // opened at 7 s and set up
    r.target.duringInit = nullptr;
    r.Talk(seconds(5));
    EXPECT_THAT(r.target.initAttempts, ElementsAre(7.0));
}

// A stop during a set-up cuts it short: that says nothing about the
// receiver, so nothing is reported and nothing more is tried.
TEST(ReceiverWatch, AStopDuringASetUpReportsNothing) {
    WatchRig r;
    r.target.initFinds = false;
    r.target.duringInit = [&r] { r.loop.Quit(); };
    r.watch.Start();
    r.loop.AdvanceBy(seconds(10));
    EXPECT_THAT(r.target.initAttempts, ElementsAre(3.0));
    EXPECT_THAT(r.notifier.Notices(), IsEmpty());
    EXPECT_FALSE(r.watch.Retrying());
}

TEST(ReceiverWatch, AReceiverThatAnswersTheSetUpIsNoLongerSilent) {
    WatchRig r;
    r.watch.Start();
    r.loop.AdvanceBy(seconds(3));
    EXPECT_THAT(r.target.initAttempts, ElementsAre(3.0));
    EXPECT_THAT(r.target.silenceChanges, ElementsAre(true, false));
    EXPECT_FALSE(r.watch.Silent());
    EXPECT_THAT(r.notifier.Notices(), IsEmpty());
}

// ------------------------------------------ the watch in the real view

// The view with a simulated receiver on virtual time, the clock setter a
// dry run.
struct ViewRig {
    explicit ViewRig(const std::string& port = "SIM",
                     InterfaceMode mode = InterfaceMode::MotorolaBinary) {
        GpsInterfaceOverrides overrides;
        overrides.portText = port;
        overrides.mode = mode;
        overrides.bitsPerSecond = 9600;
        EXPECT_TRUE(view.Steps().UseClockSetter(ClockSetterChoice{ClockSetterKind::DryRun, 0}));
        view.OnCreate(overrides);
    }
    ~ViewRig() { view.BeginClosing(); }
    [[nodiscard]] bool Synchronised() const { return view.TimeServerClock().synchronised; }
    [[nodiscard]] std::size_t Count(std::string_view command) {
        const auto& record = view.SimulatedReceiver()->CommandRecord();
        return static_cast<std::size_t>(
            std::count_if(record.begin(), record.end(),
                          [command](const std::string& c) { return c.starts_with(command); }));
    }

    CMemoryProfile profile;
    CVirtualEventLoop loop;
    // 2028-01-15, after the program was built (earlier receiver dates count
    // as a GPS week roll-over).
    CVirtualTimeClock clock{loop, UtcTime{1'831'500'000, 0}};
    CRecordingNotifier notifier;
    CHoralView view{profile, loop, clock, notifier};
};

// The receiver loses power for a moment: it forgets what to send and falls
// silent (its 1PPS goes on). Within kSilentAfter and a tick the view shows it
// silent and the time server says unsynchronised; the watch sets it up again
// at once, and its time is current and synchronised again.
TEST(ReceiverWatchView, APowerCycledReceiverIsShownSilentThenSetUpAgain) {
    ViewRig r;
    r.view.OnStart();
    r.loop.AdvanceBy(seconds(20));
    ASSERT_THAT(r.view.ReceiverDescription(), HasSubstr("M12+"));
    ASSERT_FALSE(r.view.ReceiverSilent());
    ASSERT_TRUE(r.Synchronised()) << "the simulated receiver keeps the PC clock on GPS time; "
                                  << "clock error " << r.view.Steps().Sync().ClockErrorMs()
                                  << " ms, GPS time " << r.view.state.gpsTime << ", PC "
                                  << r.clock.NowUtc().seconds;

    // What the view shows, every 100 ms from the cut on (the set-up runs
    // inside the watch's tick, so the samples are taken by a timer).
    struct Sample {
        MonoTime at;
        bool silent;
        bool synchronised;
    };
    std::vector<Sample> samples;
    const MonoTime cut = r.loop.Now();
    const auto sampler = r.loop.AddRepeatingTimer(milliseconds(100), [&] {
        samples.push_back({r.loop.Now() - cut, r.view.ReceiverSilent(), r.Synchronised()});
    });
    r.view.SimulatedReceiver()->PowerCycle();
    r.view.SimulatedReceiver()->ClearCommandRecord();
    r.loop.AdvanceBy(seconds(30));
    r.loop.CancelTimer(sampler);

    const auto firstSilent =
        std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.silent; });
    ASSERT_NE(firstSilent, samples.end()) << "never shown silent";
    EXPECT_LE(firstSilent->at, milliseconds(3600)) << "silence shown too late";
    EXPECT_FALSE(firstSilent->synchronised) << "the last GPS time is no reference any more";
    EXPECT_THAT(r.notifier.Notices(),
                Contains(CRecordingNotifier::Notice{
                    NoticeKind::Warning,
                    "GPS receiver silent - its time is not used until it talks again"}));
    EXPECT_GE(r.Count("@@Cj"), 1U) << "identified again";
    EXPECT_GE(r.Count("@@Ha"), 1U) << "told again what to send";
    EXPECT_FALSE(r.view.ReceiverSilent());
    EXPECT_TRUE(r.Synchronised());
    EXPECT_GE(r.view.state.gpsTime, r.clock.NowUtc().seconds - 1) << "its time is current";
}

// The port is closed under the view (a transport that went away): the watch
// opens it again and sets the receiver up anew.
TEST(ReceiverWatchView, AClosedPortIsOpenedAgainAndTheReceiverSetUpAgain) {
    ViewRig r;
    r.view.OnStart();
    r.loop.AdvanceBy(seconds(20));
    ASSERT_FALSE(r.view.ReceiverSilent());
    r.view.SimulatedPort()->CloseGpsPort();
    r.view.SimulatedReceiver()->ClearCommandRecord();
    r.loop.AdvanceBy(seconds(20));
    EXPECT_TRUE(r.view.SimulatedPort()->IsOpen());
    EXPECT_GE(r.Count("@@Cj"), 1U);
    EXPECT_FALSE(r.view.ReceiverSilent());
    EXPECT_TRUE(r.Synchronised());
    for (const auto& n : r.notifier.Notices()) {
        EXPECT_NE(n.kind, NoticeKind::Warning) << "found at the first attempt: " << n.text;
    }
}

// Motorola Binary configured, and nothing answers in that protocol (the
// simulated receiver speaks Garmin NMEA only): the search has tried other
// rates and LORAN at 1200 bit/s, but the port ends at the configured rate,
// and no receiver description is made up for the receiver nobody found.
TEST(ReceiverWatchView, NothingAnsweringLeavesTheConfiguredRateAndNoDescription) {
    ViewRig r("SIM:Garmin", InterfaceMode::MotorolaBinary);
    r.view.OnStart();
    EXPECT_TRUE(r.view.ReceiverNotFound());
    EXPECT_EQ(r.view.state.rxDescription, "");
    EXPECT_EQ(r.view.ReceiverDescription(), CHoralView::kNoReceiverFoundText);
    EXPECT_EQ(r.view.SimulatedPort()->PortRate(), 9600);
    EXPECT_EQ(r.view.Port().Settings().serial.bitsPerSecond, 9600);
    EXPECT_THAT(r.view.PortStatus(), HasSubstr("at 9600 bit/s"));
    EXPECT_FALSE(r.Synchronised());
    // Tried again later, still at the configured rate between the attempts.
    r.loop.AdvanceBy(seconds(100));
    EXPECT_GE(r.view.Watch().Attempts(), 2U);
    EXPECT_TRUE(r.view.ReceiverNotFound());
    EXPECT_EQ(r.view.SimulatedPort()->PortRate(), 9600);
    EXPECT_THAT(r.notifier.Notices(),
                Contains(CRecordingNotifier::Notice{NoticeKind::Warning,
                                                    std::string(CReceiverWatch::kRetryText)}));
}

// A stop (the view closing) during the start-up search ends it at once and
// stores nothing it did not find.
TEST(ReceiverWatchView, ClosingDuringTheSearchEndsItAtOnce) {
    ViewRig r("SIM:Garmin", InterfaceMode::Search);
    bool closed = false;
    MonoTime closedAt{0};
    r.loop.AddTimer(seconds(2), [&] {
        closed = true;
        closedAt = r.loop.Now();
        // What horaluxd does at SIGTERM.
        r.view.Hub().BeginClosing();
        r.loop.Quit();
    });
    r.view.OnStart();
    ASSERT_TRUE(closed);
    EXPECT_LT(r.loop.Now() - closedAt, milliseconds(300)) << "the search ran on after the stop";
    EXPECT_EQ(r.profile.ReadString("GPS Interface", "HORA Mode", "(none)"), "(none)");
    EXPECT_THAT(r.notifier.Notices(),
                Not(Contains(CRecordingNotifier::Notice{NoticeKind::Warning,
                                                        std::string(CReceiverWatch::kRetryText)})));
}

// Without a receiver port, or with a simulated one that does not exist,
// there is nothing to try again and nothing is ever silent.
TEST(ReceiverWatchView, NothingIsWatchedWithoutAReceiverPort) {
    for (const std::string port : {"", "SIM:no-such-receiver"}) {
        ViewRig r(port);
        r.view.OnStart();
        r.notifier.Clear();
        r.loop.AdvanceBy(seconds(60));
        EXPECT_EQ(r.view.Watch().Attempts(), 0U) << port;
        EXPECT_FALSE(r.view.ReceiverSilent()) << port;
        EXPECT_THAT(r.notifier.Notices(), IsEmpty()) << port;
    }
}

}  // namespace
}  // namespace horalux
