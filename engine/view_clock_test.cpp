// The clock step through the real engine: a CHoralView with the simulated
// M12+ ("SIM") on virtual time, its settings in the profile as the daemon
// reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/horal_view.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/sim_clock.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "protocols/oncore/oncore_test_host.h"
#include "timekeeping/shm_export.h"
#include "timekeeping/shm_test_unit.h"

namespace horalux {
namespace {

using std::chrono::seconds;

// Shared-memory units of these tests: no other test uses them, so that
// tests running in parallel never remove each other's segment.
constexpr int kLeapMonthUnit = 80;
constexpr int kMonthEndUnit = 81;
constexpr int kFirstSecondUnit = 82;
constexpr int kSilentUnit = 83;

using CScopedUnit = test::CScopedShmUnit;

// A view with the simulated M12+ in Motorola Binary mode on virtual time,
// the PC clock starting at startUtc + 0.5 s.
struct SimView {
    SimView(std::int64_t startUtc, std::string_view clockSetter, std::int32_t syncMode,
            const sim::SimScenario& scenario = {})
        : clock(loop, UtcTime{startUtc, 500000000}) {
        EXPECT_TRUE(profile.WriteString("GPS Interface", "Port", "SIM"));
        EXPECT_TRUE(profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary"));
        EXPECT_TRUE(profile.WriteString("Time Sync", "Clock Setter", clockSetter));
        EXPECT_TRUE(profile.WriteInt("Time Sync", "Time Sync Mode", syncMode));
        view = std::make_unique<CHoralView>(profile, loop, clock, notifier);
        view->SetSimScenario(scenario);
        view->Steps().SetClockLog([this](std::string_view line) { clockLog.emplace_back(line); });
        view->OnCreate();
        view->OnStart();
    }
    ~SimView() { view->BeginClosing(); }
    SimView(const SimView&) = delete;
    SimView& operator=(const SimView&) = delete;

    [[nodiscard]] std::string Notices() const {
        std::string text;
        for (const auto& notice : notifier.Notices()) {
            text += notice.text + "\n";
        }
        return text;
    }

    CMemoryProfile profile;
    CVirtualEventLoop loop;
    CVirtualTimeClock clock;
    CRecordingNotifier notifier;
    std::vector<std::string> clockLog;
    std::unique_ptr<CHoralView> view;
};

// An hour of dry run, "One Time", against a receiver whose time the engine
// takes 5 ms late (epoch offset 5 ms): the PC clock stays 5 ms behind the
// second it is due at, every second is due, and every second the log and the
// status say what would have been set. Nothing was set, so the adaptive
// correction learns nothing (it would walk 1 ms per setting towards its
// limit), "One Time" stays armed and no setting is counted.
TEST(ViewClockTest, AnHourOfDryRunSetsNothingAndSaysWhatItWouldSet) {
    const std::int64_t start = test::Utc(2030, 6, 15, 12, 0, 0);
    SimView f(start, "dry-run", kSyncOneTime);
    ASSERT_EQ(f.view->Steps().ClockSetter().kind, ClockSetterKind::DryRun) << f.Notices();
    f.loop.AdvanceBy(seconds(20));
    ASSERT_NE(f.view->state.gpsTime, 0) << "the simulated receiver gives no time\n" << f.Notices();
    f.view->gpsTimeCalendar.SetEpochOffset(5);
    f.loop.AdvanceBy(seconds(2));

    const CClockSync& sync = f.view->Steps().Sync();
    const std::uint64_t wouldBefore = sync.SettingsWouldMake();
    const UtcTime pcBefore = f.clock.NowUtc();
    int offSeconds = 0;
    int unsaidSeconds = 0;
    std::string firstOff;
    for (int second = 0; second < 3600; ++second) {
        const std::size_t logged = f.clockLog.size();
        f.loop.AdvanceBy(seconds(1));
        const std::string status = ClockStepStatus(sync);
        if (sync.ClockErrorMs() != -5) {
            if (offSeconds++ == 0) {
                firstOff = status;
            }
        }
        // "Dry run: would set the PC clock to <target> UTC (step +5.000000 ms)".
        const bool said = f.clockLog.size() == logged + 1 &&
                          f.clockLog.back().starts_with("Dry run: would set the PC clock to ") &&
                          f.clockLog.back().ends_with(" UTC (step +5.000000 ms)") &&
                          status.starts_with("clock error -5 ms, would set ");
        if (!said) {
            ++unsaidSeconds;
        }
    }
    EXPECT_EQ(offSeconds, 0) << "the error is not a steady -5 ms: " << firstOff;
    EXPECT_EQ(unsaidSeconds, 0) << "seconds whose setting was not reported as \"would set\"; last: "
                                << (f.clockLog.empty() ? "" : f.clockLog.back()) << " / "
                                << ClockStepStatus(sync);
    EXPECT_EQ(sync.AdaptiveCorrectionMs(), 0) << "learnt from settings that never happened";
    EXPECT_EQ(sync.Mode(), kSyncOneTime) << "\"One Time\" used up by a dry run";
    EXPECT_EQ(sync.SettingsMade(), 0U);
    EXPECT_EQ(sync.SettingsWouldMake() - wouldBefore, 3600U);
    EXPECT_EQ(sync.Refusals(), 0U);
    EXPECT_FALSE(sync.ClockSetFlag());
    ASSERT_TRUE(sync.LastReport());
    EXPECT_EQ(sync.LastReport()->outcome, ClockSetOutcome::WouldSet);
    EXPECT_EQ(sync.LastReport()->clockErrorMs, -5);
    EXPECT_EQ(f.clock.NowUtc(), AddToUtc(pcBefore, seconds(3600)))
        << "a dry run moved the PC clock";
}

// What the segment carried in each second of a run.
struct ExportedSecond {
    bool sample = false;  // a new sample was there
    NtpShmSample value;
};

std::vector<ExportedSecond> RunExport(SimView& f, int unit, int secondsToRun) {
    std::vector<ExportedSecond> run(static_cast<std::size_t>(secondsToRun));
    std::string error;
    auto reader = CNtpShmSegment::Attach(unit, error);
    EXPECT_TRUE(reader) << error;
    if (!reader) {
        return run;
    }
    for (ExportedSecond& s : run) {
        f.loop.AdvanceBy(std::chrono::seconds(1));
        s.sample = reader->Read(s.value);
    }
    return run;
}

// The leap field of the samples the export wrote: the warning (1, insert)
// in the month whose last day ends with the leap the simulated receiver
// announced, here from the middle of June on, and 3 (not in sync) while the
// receiver has lost its fix and its time is not to be trusted.
TEST(ViewClockTest, SharedMemoryCarriesTheLeapWarningAndNotInSyncWithoutAFix) {
    const CScopedUnit scoped(kLeapMonthUnit);
    sim::SimScenario scenario;
    scenario.events = {{60, sim::SimEventKind::LeapSecondAnnounced},
                       {150, sim::SimEventKind::LossOfFix},
                       {200, sim::SimEventKind::FixRegained}};
    SimView f(test::Utc(2030, 6, 15, 12, 0, 0), "shm:80", kSyncDisable, scenario);
    ASSERT_EQ(f.view->Steps().ClockSetter().kind, ClockSetterKind::ShmExport) << f.Notices();
    const std::vector<ExportedSecond> run = RunExport(f, kLeapMonthUnit, 260);

    // Phases of the run (seconds since the start), with a margin for the
    // minute's leap request and the lock test to catch up.
    struct Phase {
        int from;
        int to;
        int leap;
        const char* what;
    };
    const Phase phases[] = {
        {5, 55, 0, "before the announcement"},
        {85, 140, 1, "announced, in the month of the leap"},
        {160, 190, kLeapNotInSync, "no fix: not in sync"},
        {215, 259, 1, "fix regained"},
    };
    for (const Phase& phase : phases) {
        for (int i = phase.from; i <= phase.to; ++i) {
            const ExportedSecond& s = run[static_cast<std::size_t>(i)];
            ASSERT_TRUE(s.sample) << phase.what << ": no sample in second " << i;
            EXPECT_EQ(s.value.leap, phase.leap) << phase.what << ", second " << i;
            if (phase.leap != kLeapNotInSync) {
                EXPECT_EQ(s.value.clockTime, s.value.receiveTime)
                    << "the simulated receiver's edge is the PC's whole second; second " << i;
            }
        }
    }
    EXPECT_EQ(f.view->Steps().Sync().SettingsMade(), 0U) << "the export never sets the clock";
    EXPECT_EQ(f.view->Steps().Sync().SettingsWouldMake(), 0U);
    EXPECT_GE(f.view->Steps().Sync().EdgesExported(), 255U);
}

// At the end of the month the warning ends with the leap: a leap indicator
// the receiver has not yet cleared (its next leap status comes up to a
// minute later) is no warning for the end of the next month.
TEST(ViewClockTest, SharedMemoryLeapWarningEndsWithTheMonth) {
    const CScopedUnit scoped(kMonthEndUnit);
    sim::SimScenario scenario;
    scenario.events = {{5, sim::SimEventKind::LeapSecondAnnounced}};
    const std::int64_t start = test::Utc(2030, 6, 30, 23, 57, 0);
    SimView f(start, "shm:81", kSyncDisable, scenario);
    ASSERT_EQ(f.view->Steps().ClockSetter().kind, ClockSetterKind::ShmExport) << f.Notices();
    const std::vector<ExportedSecond> run = RunExport(f, kMonthEndUnit, 240);
    const std::int64_t july = test::Utc(2030, 7, 1, 0, 0, 0);
    int june = 0;
    int julySamples = 0;
    for (std::size_t i = 10; i < run.size(); ++i) {
        const ExportedSecond& s = run[i];
        ASSERT_TRUE(s.sample) << "no sample in second " << i;
        if (s.value.clockTime.seconds < july - 1) {
            ++june;
            EXPECT_EQ(s.value.leap, 1) << "June, second " << i;
        } else if (s.value.clockTime.seconds > july) {
            ++julySamples;
            EXPECT_EQ(s.value.leap, 0) << "July, second " << i;
        }
    }
    EXPECT_GT(june, 100);
    EXPECT_GT(julySamples, 60);
}

// The receiver's first second reaches the engine before the lock test has
// passed (and here one second off): its sample is marked not in sync, so
// that no NTP daemon takes it; the seconds after it carry no warning.
TEST(ViewClockTest, SharedMemoryMarksTheFirstUntrustedSecondNotInSync) {
    const CScopedUnit scoped(kFirstSecondUnit);
    SimView f(test::Utc(2030, 6, 15, 12, 0, 0), "shm:82", kSyncDisable);
    ASSERT_EQ(f.view->Steps().ClockSetter().kind, ClockSetterKind::ShmExport) << f.Notices();
    const std::vector<ExportedSecond> run = RunExport(f, kFirstSecondUnit, 20);
    ASSERT_FALSE(run.empty());
    std::size_t first = 0;
    while (first < run.size() && !run[first].sample) {
        ++first;
    }
    ASSERT_LT(first, run.size()) << "nothing exported\n" << f.Notices();
    EXPECT_EQ(run[first].value.leap, kLeapNotInSync) << "first sample, second " << first;
    EXPECT_EQ(run.back().value.leap, 0);
}

// The receiver's data line dies for 80 s while its 1PPS goes on. While the
// view has the receiver silent no sample may say "in sync": the hub's count
// of the seconds is no receiver time. (The view keeps trying to set the
// receiver up, which cuts the 1PPS; an edge handled between the attempts is
// exported as "not in sync".) Once the line is back the receiver is set up
// again and its samples are in sync again.
TEST(ViewClockTest, SharedMemorySaysNotInSyncWhileTheReceiverIsSilent) {
    const CScopedUnit scoped(kSilentUnit);
    sim::SimScenario scenario;
    scenario.events = {{40, sim::SimEventKind::LineDead}, {120, sim::SimEventKind::Resume}};
    SimView f(test::Utc(2030, 6, 15, 12, 0, 0), "shm:83", kSyncDisable, scenario);
    ASSERT_EQ(f.view->Steps().ClockSetter().kind, ClockSetterKind::ShmExport) << f.Notices();
    std::string error;
    auto reader = CNtpShmSegment::Attach(kSilentUnit, error);
    ASSERT_TRUE(reader) << error;

    int validBefore = 0;
    int validAfter = 0;
    bool silentSeen = false;
    bool wasSilent = false;
    // Sampled by a timer: the set-up of the silent receiver runs inside the
    // watch's tick, with the loop nested.
    const auto sampler = f.loop.AddRepeatingTimer(std::chrono::milliseconds(100), [&] {
        const bool silent = f.view->ReceiverSilent();
        NtpShmSample sample;
        if (reader->Read(sample)) {
            if (silent && wasSilent) {  // silent over the whole step
                EXPECT_EQ(sample.leap, kLeapNotInSync)
                    << "a silent receiver's second, PC " << f.clock.NowUtc().seconds;
            } else if (!silent && !wasSilent && sample.leap == 0) {
                ++(silentSeen ? validAfter : validBefore);
            }
        }
        silentSeen = silentSeen || silent;
        wasSilent = silent;
    });
    f.loop.AdvanceBy(std::chrono::seconds(180));
    f.loop.CancelTimer(sampler);
    EXPECT_TRUE(silentSeen) << "the receiver was never shown silent\n" << f.Notices();
    EXPECT_GT(validBefore, 20);
    EXPECT_GT(validAfter, 20) << "not back in sync after the receiver was set up again";
}

// The announced leap's day and the warning it gives, second by second as
// the clock step sees the receiver state.
TEST(AnnouncedLeapTest, WarnsDuringTheMonthOfTheLeapOnly) {
    struct Step {
        std::int64_t gpsTime;
        std::int32_t indicator;
        std::int32_t warning;  // ExportLeapIndicator at gpsTime
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"insert, seen mid-June",
         {{test::Utc(2030, 6, 15, 12, 0, 0), 1, 1},
          {test::Utc(2030, 6, 30, 23, 59, 59), 1, 1},
          {test::Utc(2030, 7, 1, 0, 0, 0), 1, 0},  // not yet cleared
          {test::Utc(2030, 7, 1, 0, 0, 30), -1, 0}}},
        {"delete at the end of the year",
         {{test::Utc(2030, 12, 1, 0, 0, 0), 2, 2},
          {test::Utc(2030, 12, 31, 23, 59, 58), 2, 2},
          {test::Utc(2031, 1, 1, 0, 0, 0), 2, 0}}},
        {"announced before the first time",
         {{0, 1, 0},
          {test::Utc(2030, 2, 3, 4, 5, 6), 1, 1},
          {test::Utc(2030, 2, 28, 12, 0, 0), 1, 1}}},
        {"none or unknown",
         {{test::Utc(2030, 6, 30, 23, 0, 0), 0, 0}, {test::Utc(2030, 6, 30, 23, 0, 1), -1, 0}}},
    };
    for (const Case& c : cases) {
        CAnnouncedLeap leap;
        ReceiverState state;
        for (const Step& step : c.steps) {
            state.gpsTime = step.gpsTime;
            state.leapIndicator = step.indicator;
            leap.Update(state);
            EXPECT_EQ(leap.Leap().indicator, step.indicator) << c.what;
            EXPECT_EQ(ExportLeapIndicator(leap.Leap(), step.gpsTime), step.warning)
                << c.what << " at " << step.gpsTime;
        }
    }
}

}  // namespace
}  // namespace horalux
