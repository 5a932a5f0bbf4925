/*
 * Drives CClockSync second by second with a fake setter, log and observer and a simulated PC
 * clock. SyncRig stores the chosen settings in a memory profile, builds the dialog model and the
 * clock step on them, and applies them. Edge builds one 1PPS edge whose measured error comes out
 * as the given value. Two drift runs compare setting from the edge stamp with setting an absolute
 * time at the handler. Table cases cover the schedules, threshold, maximum correction and trust
 * conditions, and further tests trace the adaptive correction, One Time, refusal, log records,
 * export, dry run and the settings dialog's checks.
 */
#include "timekeeping/clock_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/sim_clock.h"
#include "timekeeping/build_time.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// kMidnight is a multiple of 86400, and kNoon lies 43200 s later, a multiple of 3600. So kNoon+60
// starts a minute, kNoon+3600 starts an hour, and only kMidnight starts a day.
constexpr std::int64_t kNoon = 1767268800;      // 2026-01-01 12:00:00 UTC
constexpr std::int64_t kMidnight = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr std::int64_t kNsPerMs = 1000000;

// Records the settings and answers with a chosen result.
class CFakeSetter final : public IClockSetter {
  public:
    // Kind lets a test pick the export branch. Set records each setting and answers with whatever
    // result holds at that moment.
    explicit CFakeSetter(ClockSetterKind kind = ClockSetterKind::Step) : kind_(kind) {}
    [[nodiscard]] ClockSetterKind Kind() const override { return kind_; }
    [[nodiscard]] ClockSetResult Set(const ClockSetting& setting) override {
        sets.push_back(setting);
        return result;
    }
    void OfferEdge(const ClockSetting& edge, int leapIndicator) override {
        edges.push_back(edge);
        leaps.push_back(leapIndicator);
    }

    // Defaults to a successful setting; tests replace it to get a refusal or a dry run.
    ClockSetResult result{ClockSetOutcome::Set, 0, {}};
    std::vector<ClockSetting> sets;
    std::vector<ClockSetting> edges;
    std::vector<int> leaps;

  private:
    ClockSetterKind kind_;
};

// Records every handed record regardless of the flag, so tests see exactly what the step hands
// over. The file counts as open unless a test closes it.
class CFakeLog final : public IGpsDataLogSink {
  public:
    [[nodiscard]] bool IsOpen() const override { return open; }
    [[nodiscard]] GpsLogSecondRule SecondRule() const override { return rule; }
    void SetLogSecondFlag(bool set) override { flag = set; }
    void HandRecord(std::string_view record) override { records.emplace_back(record); }

    bool open = true;
    GpsLogSecondRule rule;
    bool flag = false;
    std::vector<std::string> records;
};

class CFakeObserver final : public IClockSyncObserver {
  public:
    void CorrectionChanged(std::string_view text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

// One clock step with its settings, driven second by second.
struct SyncRig {
    // The settings go through the memory profile so that CSyncClockSettings reads them as from
    // storage. ApplySyncSettings is needed because the step stays disabled until it copies them.
    explicit SyncRig(const TimeSyncSettings& settings, std::int64_t buildTime = 0,
                     ClockSetterKind kind = ClockSetterKind::Step)
        : setter(kind) {
        dialogStore.WriteInt(kTimeSyncSection, kTimeSyncModeKey, settings.mode);
        dialogStore.WriteInt(kTimeSyncSection, kTimeSyncDeltaKey, settings.deltaOn ? 1 : 0);
        dialogStore.WriteInt(kTimeSyncSection, kTimeSyncDeltaMsecKey, settings.deltaMs);
        dialogStore.WriteInt(kTimeSyncSection, kTimeSyncOverrideTraimKey,
                             settings.overrideTraim ? 1 : 0);
        dialogStore.WriteInt(kTimeSyncSection, kTimeSyncOverrideIntegrityKey,
                             settings.overrideIntegrity ? 1 : 0);
        dialogStore.WriteInt(kTimeSyncSection, kTimeSyncMaxOnKey, settings.maxOn ? 1 : 0);
        dialogStore.WriteInt(kTimeSyncSection, kTimeSyncMaxQtyKey, settings.maxQty);
        dialogStore.WriteInt(kTimeSyncSection, kTimeSyncMaxUnitsKey, settings.maxUnits);
        // dialog and sync are built here, once the store and every object they refer to already
        // exist.
        dialog = std::make_unique<CSyncClockSettings>(dialogStore);
        sync = std::make_unique<CClockSync>(clock, setter, *dialog, notifier, &log, &observer,
                                            buildTime);
        sync->ApplySyncSettings();
    }

    // A 1PPS edge for gpsTime whose PC stamp is errorMs ahead of GPS.
    SyncInputs Edge(std::int64_t gpsTime, std::int64_t errorMs, std::int32_t msOffset = 0) {
        SyncInputs in;
        in.gpsTime = gpsTime;
        in.ppsHandled = true;
        in.millisecondOffset = msOffset;
        in.ppsStamp.utc = AddToUtc(UtcTime{gpsTime, 0}, milliseconds(errorMs + msOffset));
        return in;
    }

    CMemoryProfile dialogStore;
    std::unique_ptr<CSyncClockSettings> dialog;
    // Read by the step only for inputs without an edge.
    CSimClock clock{UtcTime{kNoon, 0}};
    CFakeSetter setter;
    CRecordingNotifier notifier;
    CFakeLog log;
    CFakeObserver observer;
    // Declared last, so it is destroyed before the objects it refers to.
    std::unique_ptr<CClockSync> sync;
};

// Default settings with only the schedule mode changed.
TimeSyncSettings Mode(std::int32_t mode) {
    TimeSyncSettings s;
    s.mode = mode;
    return s;
}

// ---- The clock step against a simulated PC clock with drift and latency.

// The PC clock runs driftPpm fast and starts startOffsetMs off GPS time. At
// each true second the capture thread stamps the edge at once; the engine
// runs the step latencyMs later and the step setter moves the simulated
// clock by the relative offset it is given.
struct DriftRun {
    // PC minus GPS at each edge in ns, taken before that second's step.
    std::vector<std::int64_t> trueOffsetNs;  // PC minus GPS at each edge
    // ClockErrorMs after each step.
    std::vector<std::int64_t> measuredErrorMs;
};

// Advances the PC by a true interval stretched by the drift: one true second at 80 ppm moves it
// 1000080000 ns.
void AdvanceTrue(CSimClock& pc, std::int64_t trueNs, double driftPpm) {
    pc.AdvanceBy(nanoseconds(
        trueNs + static_cast<std::int64_t>(static_cast<double>(trueNs) * driftPpm * 1e-6)));
}

// Each second the edge is stamped at once, the step runs latencyMs later and steps the simulated
// clock by its offset, and the rest of the true second then passes.
DriftRun RunWithEdgeStamps(std::int64_t latencyMs, double driftPpm, std::int64_t startOffsetMs,
                           int seconds) {
    CMemoryProfile store;
    store.WriteInt(kTimeSyncSection, kTimeSyncModeKey, kSyncEverySecond);
    CSyncClockSettings dialog(store);
    CSimClock pc(AddToUtc(UtcTime{kNoon, 0}, milliseconds(startOffsetMs)));
    // The system call is replaced by a relative step of the simulated clock, with tv_usec read as
    // nanoseconds under ADJ_NANO.
    CStepClockSetter setter([&pc](clockid_t clock, struct timex& tx) {
        EXPECT_EQ(clock, CLOCK_REALTIME);
        EXPECT_EQ(tx.modes, ADJ_SETOFFSET | ADJ_NANO);
        pc.StepUtc(nanoseconds(std::int64_t{tx.time.tv_sec} * 1000000000 + tx.time.tv_usec));
        return 0;
    });
    CRecordingNotifier notifier;
    CClockSync sync(pc, setter, dialog, notifier, nullptr, nullptr, 0);
    sync.ApplySyncSettings();

    DriftRun run;
    for (int i = 0; i < seconds; ++i) {
        const std::int64_t gps = kNoon + i;
        SyncInputs in;
        in.gpsTime = gps;
        in.ppsHandled = true;
        in.ppsStamp.utc = pc.NowUtc();  // the capture thread, at the edge
        // Taken before the step, so it shows what the previous setting plus one second of drift
        // left.
        run.trueOffsetNs.push_back((in.ppsStamp.utc.seconds - gps) * 1000000000 +
                                   in.ppsStamp.utc.nanoseconds);
        AdvanceTrue(pc, latencyMs * kNsPerMs, driftPpm);  // the engine's latency
        sync.SyncPcClock(in);
        run.measuredErrorMs.push_back(sync.ClockErrorMs());
        // The two advances add up to one true second.
        AdvanceTrue(pc, 1000000000 - latencyMs * kNsPerMs, driftPpm);
    }
    return run;
}

// The rule that reads the PC clock when the handler runs and sets it to an
// absolute time then, with its adaptive correction; kept here only to show
// what it does with the same clock.
DriftRun RunWithHandlerReadings(std::int64_t latencyMs, double driftPpm, std::int64_t startOffsetMs,
                                int seconds) {
    CSimClock pc(AddToUtc(UtcTime{kNoon, 0}, milliseconds(startOffsetMs)));
    std::int64_t correctionMs = 0;
    bool due = false;
    DriftRun run;
    for (int i = 0; i < seconds; ++i) {
        const std::int64_t gps = kNoon + i;
        const UtcTime atEdge = pc.NowUtc();
        run.trueOffsetNs.push_back((atEdge.seconds - gps) * 1000000000 + atEdge.nanoseconds);
        AdvanceTrue(pc, latencyMs * kNsPerMs, driftPpm);
        const UtcTime reading = pc.NowUtc();
        // Whole milliseconds of the reading, with no offset subtracted.
        const std::int64_t errorMs = (reading.seconds - gps) * 1000 + reading.Milliseconds();
        run.measuredErrorMs.push_back(errorMs);
        if (due) {
            if (errorMs > 1000 || errorMs < -1000) {
                correctionMs = 0;
            } else if (errorMs < 0) {
                correctionMs = std::min<std::int64_t>(correctionMs + 1, 999);
            } else if (errorMs > 0) {
                correctionMs = std::max<std::int64_t>(correctionMs - 1, -999);
            }
        }
        due = true;
        pc.SetUtc(AddToUtc(UtcTime{gps, 0}, milliseconds(correctionMs)));
        AdvanceTrue(pc, 1000000000 - latencyMs * kNsPerMs, driftPpm);
    }
    return run;
}

class ClockStepLatencyTest : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(ClockStepLatencyTest, EdgeStampKeepsPcWithinOneMsWhateverTheHandlerLatency) {
    const std::int64_t latencyMs = GetParam();
    constexpr double kDriftPpm = 80.0;
    const DriftRun run = RunWithEdgeStamps(latencyMs, kDriftPpm, 2345, 30);
    // The first stamp precedes any drift, so it equals the start offset.
    EXPECT_EQ(run.measuredErrorMs[0], 2345) << "the first error is the start offset";
    // From the second edge on, only one second of 80 ppm drift (80 µs) separates the stamp from
    // GPS. That is under 1 ms, and truncation makes the error read 0.
    for (std::size_t i = 1; i < run.trueOffsetNs.size(); ++i) {
        EXPECT_LT(std::llabs(run.trueOffsetNs[i]), 1000000)
            << "second " << i << ": PC is " << run.trueOffsetNs[i] << " ns off GPS with a "
            << latencyMs << " ms handler latency";
        EXPECT_EQ(run.measuredErrorMs[i], 0) << "second " << i;
    }
}

TEST_P(ClockStepLatencyTest, HandlerReadingRuleLeavesThePcBehindByTheLatency) {
    const std::int64_t latencyMs = GetParam();
    const DriftRun run = RunWithHandlerReadings(latencyMs, 80.0, 2345, 30);
    for (std::size_t i = 2; i < run.trueOffsetNs.size(); ++i) {
        // The PC is set at the handler to the time of the edge, so it stays
        // one latency behind, while the error it measures reads 0.
        EXPECT_NEAR(static_cast<double>(run.trueOffsetNs[i]),
                    static_cast<double>(-latencyMs * kNsPerMs), 1000000.0)
            << "second " << i;
        EXPECT_EQ(run.measuredErrorMs[i], 0) << "second " << i;
    }
}

// Each latency becomes its own test name, such as "300ms".
INSTANTIATE_TEST_SUITE_P(Latencies, ClockStepLatencyTest, ::testing::Values(0, 30, 300),
                         [](const auto& p) { return std::to_string(p.param) + "ms"; });

// ---- Schedules, threshold, maximum correction and the 1PPS conditions.

struct DueCase {
    const char* name;
    TimeSyncSettings settings;
    std::int64_t gpsTime;
    std::int64_t errorMs;  // PC minus GPS at the edge
    // When false, the step reads the simulated clock, which the test moves to the stamp.
    bool ppsHandled;
    bool outOfLock;
    bool expectSet;
};

// Copies the settings, applies one edit and returns the copy, so a case can change a field inside
// its initializer.
TimeSyncSettings With(TimeSyncSettings s, void (*edit)(TimeSyncSettings&)) {
    edit(s);
    return s;
}

// With the default threshold, the threshold cases put its edge between 99 and 100 ms. With a
// one-minute maximum, 60999 ms truncates to 60 s and is still set. A maximum in unit 3 gives
// MaxCorrectionSeconds 0, which means no limit. Without an edge, Override TRAIM makes the second
// due, but only Override Integrity as well lets it be set.
const DueCase kDueCases[] = {
    {"Mode0ThresholdReached", With(Mode(0), [](auto& s) { s.deltaOn = true; }), kNoon + 7, 150,
     true, false, true},
    {"Mode0ThresholdEqualNegative", With(Mode(0), [](auto& s) { s.deltaOn = true; }), kNoon + 7,
     -100, true, false, true},
    {"Mode0BelowThreshold", With(Mode(0), [](auto& s) { s.deltaOn = true; }), kNoon + 7, 99, true,
     false, false},
    {"Mode0ThresholdInactive", Mode(0), kNoon + 7, 5000, true, false, false},
    {"Mode2EverySecond", Mode(2), kNoon + 7, 3, true, false, true},
    {"Mode3AtSecond0", Mode(3), kNoon + 60, 3, true, false, true},
    {"Mode3AtSecond5", Mode(3), kNoon + 65, 3, true, false, false},
    {"Mode4AtHour", Mode(4), kNoon + 3600, 3, true, false, true},
    {"Mode4AtMinute", Mode(4), kNoon + 60, 3, true, false, false},
    {"Mode5AtMidnight", Mode(5), kMidnight, 3, true, false, true},
    {"Mode5AtNoon", Mode(5), kNoon, 3, true, false, false},
    {"MaxOneMinute60999", With(Mode(2), [](auto& s) { s.maxOn = true, s.maxUnits = 1; }), kNoon + 7,
     60999, true, false, true},
    {"MaxOneMinute61000", With(Mode(2), [](auto& s) { s.maxOn = true, s.maxUnits = 1; }), kNoon + 7,
     61000, true, false, false},
    {"MaxOneMinuteNegative", With(Mode(2), [](auto& s) { s.maxOn = true, s.maxUnits = 1; }),
     kNoon + 7, -61000, true, false, false},
    {"MaxOffIgnoresQuantity", With(Mode(2), [](auto& s) { s.maxUnits = 2; }), kNoon + 7, 86400000,
     true, false, true},
    {"MaxUnknownUnitIsNoLimit", With(Mode(2), [](auto& s) { s.maxOn = true, s.maxUnits = 3; }),
     kNoon + 7, 86400000, true, false, true},
    {"NoEdgeNoOverride", Mode(2), kNoon + 7, 3, false, false, false},
    {"OverrideTraimWithoutEdge", With(Mode(2), [](auto& s) { s.overrideTraim = true; }), kNoon + 7,
     3, false, false, false},
    {"OverrideTraimAndIntegrityWithoutEdge",
     With(Mode(2), [](auto& s) { s.overrideTraim = s.overrideIntegrity = true; }), kNoon + 7, 3,
     false, false, true},
    {"OutOfLock", Mode(2), kNoon + 7, 3, true, true, false},
    {"OutOfLockOverrideIntegrity", With(Mode(2), [](auto& s) { s.overrideIntegrity = true; }),
     kNoon + 7, 3, true, true, true},
    {"IntegrityAloneNeedsAnEdgeToBeDue", With(Mode(2), [](auto& s) { s.overrideIntegrity = true; }),
     kNoon + 7, 3, false, false, false},
};

class ClockStepDueTest : public ::testing::TestWithParam<DueCase> {};

TEST_P(ClockStepDueTest, SetsTheClockOnlyWhenDueAndTrusted) {
    const DueCase& c = GetParam();
    SyncRig rig(c.settings);
    SyncInputs in = rig.Edge(c.gpsTime, c.errorMs);
    in.ppsHandled = c.ppsHandled;
    in.outOfLock = c.outOfLock;
    // Without an edge the step reads the simulated clock, so it is moved to where the stamp would
    // have been and the error still reads errorMs.
    if (!c.ppsHandled) {
        rig.clock.SetUtc(in.ppsStamp.utc);  // the engine's own reading
    }
    rig.sync->SyncPcClock(in);
    EXPECT_EQ(rig.sync->ClockErrorMs(), c.errorMs);
    ASSERT_EQ(rig.setter.sets.size(), c.expectSet ? 1U : 0U);
    if (c.expectSet) {
        // The target is the whole GPS second, since offset and correction are 0, and the offset
        // handed over undoes the error.
        EXPECT_EQ(rig.setter.sets[0].target, (UtcTime{c.gpsTime, 0}));
        EXPECT_EQ(rig.setter.sets[0].OffsetNs(), -c.errorMs * kNsPerMs);
        EXPECT_TRUE(rig.sync->ClockSetFlag());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockStepDueTest, ::testing::ValuesIn(kDueCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The stamp falls 260 ms before the edge second: (-1000 + 740) + 300 = 40 ms error, and the target
// is the edge second minus 300 ms.
TEST(ClockStepTest, NegativeMillisecondOffsetTargetsThePreviousSecond) {
    SyncRig rig(Mode(2));
    rig.sync->SyncPcClock(rig.Edge(kNoon, 40, -300));
    ASSERT_EQ(rig.setter.sets.size(), 1U);
    EXPECT_EQ(rig.setter.sets[0].target, (UtcTime{kNoon - 1, 700000000}));
    EXPECT_EQ(rig.sync->ClockErrorMs(), 40);
}

// Model 8 is in the offset-command list and 1 is not. The second call learns from the first
// setting's zero error, so the correction stays 0 and only the second changes.
TEST(ClockStepTest, PpsOffsetModelsTakeThePreviousSecondShortlyAfterThePositionMessage) {
    SyncRig rig(Mode(2));
    SyncInputs in = rig.Edge(kNoon, 0, 200);  // stamp at .200
    in.rxModel = 8;
    in.eaPcMilliseconds = 100;  // "@@Ea" came 100 ms before
    rig.sync->SyncPcClock(in);
    in.rxModel = 1;  // a model without the offset command
    rig.sync->SyncPcClock(in);
    ASSERT_EQ(rig.setter.sets.size(), 2U);
    EXPECT_EQ(rig.setter.sets[0].target, (UtcTime{kNoon - 1, 200000000}));
    EXPECT_EQ(rig.setter.sets[1].target, (UtcTime{kNoon, 200000000}));
}

// Each rejected edge returns before measuring, so the error still reads its initial 0. The first
// valid second, at the build time itself, is set.
TEST(ClockStepTest, InvalidOrPreBuildGpsTimeIsNeverApplied) {
    SyncRig rig(Mode(2), kNoon);
    rig.sync->SyncPcClock(rig.Edge(0, 5));
    rig.sync->SyncPcClock(rig.Edge(kNoon - 1, 5));
    rig.sync->SyncPcClock(rig.Edge(std::int64_t{400000000000}, 5));  // beyond year 9999
    EXPECT_TRUE(rig.setter.sets.empty());
    EXPECT_EQ(rig.sync->ClockErrorMs(), 0);
    rig.sync->SyncPcClock(rig.Edge(kNoon, 5));
    EXPECT_EQ(rig.setter.sets.size(), 1U);
}

// ProgramBuildTime must not lie ahead of the system clock; used as buildTime, it would otherwise
// reject the current GPS time.
TEST(ClockStepTest, BuildTimeIsTheConfigureTime) {
    // Configured after 2023-11-14 and not in the future of this run.
    EXPECT_GT(ProgramBuildTime(), 1700000000);
    EXPECT_LE(ProgramBuildTime(), std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
}

// The real step setter, with a system call that fails with EPERM, shows the system's error text
// reaching the single warning.
TEST(ClockStepTest, RefusedStepThroughTheSystemCallShowsTheSystemText) {
    SyncRig rig(Mode(2));
    CStepClockSetter refusing([](clockid_t, struct timex&) {
        errno = EPERM;
        return -1;
    });
    rig.sync->SetClockSetter(refusing);
    rig.sync->SyncPcClock(rig.Edge(kNoon, 20));
    ASSERT_EQ(rig.notifier.Notices().size(), 1U);
    EXPECT_NE(rig.notifier.Notices()[0].text.find("\nSysErr: Operation not permitted\n"),
              std::string::npos)
        << rig.notifier.Notices()[0].text;
}

// 40 years in ms is about 1.26e12, beyond 32 bits; mode 0 without a threshold keeps this error
// from being set.
TEST(ClockStepTest, ErrorsBeyond32BitsOfMillisecondsAreKept) {
    SyncRig rig(Mode(0));
    const std::int64_t yearsMs = std::int64_t{40} * 365 * 86400 * 1000;  // PC 40 years ahead
    rig.sync->SyncPcClock(rig.Edge(kNoon, yearsMs));
    EXPECT_EQ(rig.sync->ClockErrorMs(), yearsMs);
}

// ---- The adaptive correction.

struct CorrectionStep {
    std::int64_t errorMs;
    std::int32_t expectedCorrection;
};

// The fake setter moves nothing, so each step measures exactly the given error and learns if the
// step before set. The trace: 5 gives -1, 5 gives -2, -5 gives -1, 0 keeps -1, 1001 resets to 0,
// -1000 still counts and gives 1, -1001 resets, and -3 gives 1.
TEST(ClockStepTest, CorrectionLearnsOneMsPerSettingAndResetsBeyondOneSecond) {
    SyncRig rig(Mode(2));
    const CorrectionStep steps[] = {
        {2000, 0},  // first setting: nothing learnt yet
        {5, -1},   {5, -2}, {-5, -1}, {0, -1}, {1001, 0}, {-1000, 1}, {-1001, 0}, {-3, 1},
    };
    std::int64_t second = kNoon;
    for (const CorrectionStep& step : steps) {
        rig.sync->SyncPcClock(rig.Edge(second++, step.errorMs));
        EXPECT_EQ(rig.sync->AdaptiveCorrectionMs(), step.expectedCorrection)
            << "after an error of " << step.errorMs << " ms";
    }
    // The unchanged -1 after the zero error sends no text, so eight learning steps make seven
    // texts.
    EXPECT_EQ(rig.observer.texts, (std::vector<std::string>{"-1", "-2", "-1", "0", "1", "0", "1"}));
    // The target carries the correction.
    EXPECT_EQ(rig.setter.sets.back().target, (UtcTime{second - 1, 1000000}));
}

// The first step learns nothing and each later one adds 1 ms, so without the clamp 1004 steps
// would reach 1004.
TEST(ClockStepTest, CorrectionNeverLeavesPlusMinus999) {
    SyncRig rig(Mode(2));
    for (int i = 0; i < 1005; ++i) {
        rig.sync->SyncPcClock(rig.Edge(kNoon + i, -5));
    }
    EXPECT_EQ(rig.sync->AdaptiveCorrectionMs(), 999);
}

// Out of lock, the first second is due but not set, so the second step learns nothing even though
// it sets; only the third learns from that setting.
TEST(ClockStepTest, CorrectionChangesOnlyAfterARealSetting) {
    SyncRig rig(Mode(2));
    SyncInputs in = rig.Edge(kNoon, 5);
    in.outOfLock = true;  // due, but not set
    rig.sync->SyncPcClock(in);
    rig.sync->SyncPcClock(rig.Edge(kNoon + 1, 5));
    EXPECT_EQ(rig.sync->AdaptiveCorrectionMs(), 0);
    EXPECT_EQ(rig.setter.sets.size(), 1U);
    rig.sync->SyncPcClock(rig.Edge(kNoon + 2, 5));
    EXPECT_EQ(rig.sync->AdaptiveCorrectionMs(), -1);
}

// ---- One Time and refusal.

TEST(ClockStepTest, OneTimeSetsOnceAndOkArmsOneMore) {
    // After the first setting, One Time disables itself in the step and in the dialog's settings.
    SyncRig rig(Mode(kSyncOneTime));
    for (int i = 0; i < 5; ++i) {
        rig.sync->SyncPcClock(rig.Edge(kNoon + i, 20));
    }
    EXPECT_EQ(rig.setter.sets.size(), 1U);
    EXPECT_EQ(rig.sync->Mode(), kSyncDisable);
    EXPECT_EQ(rig.dialog->Settings().mode, kSyncDisable);
    // SetModeField changes only the dialog's settings and not the store, so reloading brings One
    // Time back.
    EXPECT_EQ(rig.dialogStore.ReadInt(kTimeSyncSection, kTimeSyncModeKey, -1), kSyncOneTime);

    rig.dialog->Reload();
    EXPECT_EQ(rig.dialog->Settings().mode, kSyncOneTime);
    // OK accepts the reloaded settings, and ApplySyncSettings re-arms One Time for exactly one
    // more setting.
    ASSERT_EQ(rig.dialog->Ok(rig.dialog->Settings()), SyncDialogCheck::Accepted);
    rig.sync->ApplySyncSettings();
    rig.sync->SyncPcClock(rig.Edge(kNoon + 10, 20));
    rig.sync->SyncPcClock(rig.Edge(kNoon + 11, 20));
    EXPECT_EQ(rig.setter.sets.size(), 2U);
}

// A 5000 ms error with the threshold on makes every second due. After the refusal, mode and
// threshold are off, so there is no retry and only one warning. After OK the threshold is back and
// the next second is set.
TEST(ClockStepTest, RefusalWarnsOnceDisablesAndOkReenables) {
    TimeSyncSettings settings = Mode(2);
    settings.deltaOn = true;
    SyncRig rig(settings);
    rig.setter.result = ClockSetResult{ClockSetOutcome::Refused, EPERM, "Operation not permitted"};
    for (int i = 0; i < 4; ++i) {
        rig.sync->SyncPcClock(rig.Edge(kNoon + i, 5000));
    }
    EXPECT_EQ(rig.setter.sets.size(), 1U) << "no retry after a refusal";
    ASSERT_EQ(rig.notifier.Notices().size(), 1U);
    EXPECT_EQ(rig.notifier.Notices()[0].kind, NoticeKind::Warning);
    EXPECT_EQ(rig.notifier.Notices()[0].text,
              "Error while trying to set System Time\nValue = \"Thursday, January 01, 2026 "
              "12:00:00 UTC\"\nSysErr: Operation not permitted\nWARNING - Disabling system "
              "clock synchronization.\n\t use Set PC Clock on main menu to re-enable.");
    EXPECT_EQ(rig.sync->Mode(), kSyncDisable);
    EXPECT_FALSE(rig.sync->ThresholdActive());
    EXPECT_EQ(rig.dialog->Settings().mode, kSyncDisable);
    EXPECT_FALSE(rig.sync->ClockSetFlag());

    rig.setter.result = ClockSetResult{ClockSetOutcome::Set, 0, {}};
    rig.dialog->Reload();
    ASSERT_EQ(rig.dialog->Ok(rig.dialog->Settings()), SyncDialogCheck::Accepted);
    rig.sync->ApplySyncSettings();
    EXPECT_TRUE(rig.sync->ThresholdActive());
    rig.sync->SyncPcClock(rig.Edge(kNoon + 10, 5000));
    EXPECT_EQ(rig.setter.sets.size(), 2U);
}

// ---- Records for the GPS data log.

TEST(ClockStepTest, TimeSetRecordCarriesTargetAndError) {
    // Error -1234 ms with a 250 ms offset: the target is kNoon+5 at .250, and the record carries
    // the error in ms.
    SyncRig rig(Mode(2));
    rig.sync->SyncPcClock(rig.Edge(kNoon + 5, -1234, 250));
    ASSERT_FALSE(rig.log.records.empty());
    EXPECT_EQ(rig.log.records[0], "$PQVXT,20260101,120005.250,-1234");
}

// The flag is set by a one-second interval even though the closed log gets no record.
TEST(ClockStepTest, NoRecordWhileTheLogIsClosed) {
    SyncRig rig(Mode(2));
    rig.log.open = false;
    rig.log.rule = GpsLogSecondRule{true, 1, false, false, false};
    rig.sync->SyncPcClock(rig.Edge(kNoon + 5, 10));
    EXPECT_TRUE(rig.log.records.empty());
    EXPECT_TRUE(rig.log.flag);
}

// Interval 10 makes second 20 due and 21 not. 48.1173 gives 4807.0380 N, and -11.516666667 gives
// 01131.0000 W.
TEST(ClockStepTest, PositionRecordOnLogSeconds) {
    SyncRig rig(Mode(0));
    rig.log.rule = GpsLogSecondRule{true, 10, false, false, false};
    SyncInputs in = rig.Edge(kNoon + 20, 0);
    in.rxSecondsWithFraction = 19.5F;
    in.position = PositionRecordInputs{true, 48.1173, -11.516666667, 0.0, 84.4, 7, 3};
    rig.sync->SyncPcClock(in);
    ASSERT_EQ(rig.log.records.size(), 1U);
    EXPECT_EQ(rig.log.records[0],
              "$PQVXA,20260101,120019.50,4807.0380,N,01131.0000,W,000.0,N,084.4,07,3");
    rig.sync->SyncPcClock(rig.Edge(kNoon + 21, 0));
    EXPECT_FALSE(rig.log.flag);
    EXPECT_EQ(rig.log.records.size(), 1U);
}

// Every value is unreported. The time field shows 1159 because the record stamps the second before
// kNoon.
TEST(ClockStepTest, PositionRecordLeavesUnreportedFieldsEmpty) {
    EXPECT_EQ(PositionRecord(kNoon, 0.0F, PositionRecordInputs{}),
              "$PQVXA,20260101,115900.00,,,,,,N,,,");
}

struct LogSecondCase {
    GpsLogSecondRule rule;
    std::int32_t second;
    std::int32_t gpsUtcOffset;
    bool due;
};

TEST(ClockStepTest, LogSecondRule) {
    // Each case checks one option of the rule on its own.
    const LogSecondCase cases[] = {
        {{true, 5, false, false, false}, 10, 18, true},
        {{true, 5, false, false, false}, 11, 18, false},
        {{true, 5, true, false, false}, 12, 18, true},    // 12 + 18 = 30
        {{true, 5, false, true, false}, 11, 0, true},     // +1 Sec offset: 11 - 1
        {{true, 5, false, false, true}, 59, 0, true},     // -1 Sec offset: 59 + 1 = 60
        {{false, 5, false, false, false}, 10, 0, false},  // disabled
        {{true, 0, false, false, false}, 0, 0, false},    // no interval
    };
    for (const LogSecondCase& c : cases) {
        EXPECT_EQ(LogSecondDue(c.rule, c.second, c.gpsUtcOffset), c.due)
            << "second " << c.second << " interval " << c.rule.intervalSeconds;
    }
}

// ---- Export to an NTP daemon.

// Every edge becomes a sample; the leap field tells the reader whether to
// use it: the engine's leap warning while the receiver's time is trusted,
// 3 (not in sync) while it is out of lock or has no time at all.
TEST(ClockStepTest, ExporterGetsEveryEdgeMarkedWithTheLeapOrNotInSync) {
    // The edge without a time goes out with its stamp as both target and reading and leap 3. The
    // locked edge's target is kNoon plus its 100 ms offset, with its stamp 7 ms later. The
    // unlocked edge's leap 1 becomes 3, and the step without an edge offers nothing.
    SyncRig rig(Mode(2), 0, ClockSetterKind::ShmExport);
    SyncInputs noTime = rig.Edge(0, 0);
    noTime.ppsStamp.utc = UtcTime{kNoon - 1, 2000};
    rig.sync->SyncPcClock(noTime);
    SyncInputs locked = rig.Edge(kNoon, 7, 100);
    locked.exportLeap = 1;
    rig.sync->SyncPcClock(locked);
    EXPECT_EQ(ClockStepStatus(*rig.sync), "clock error 7 ms, exported 12:00:00");
    SyncInputs unlocked = rig.Edge(kNoon + 1, 7);
    unlocked.outOfLock = true;
    unlocked.exportLeap = 1;
    rig.sync->SyncPcClock(unlocked);
    EXPECT_EQ(ClockStepStatus(*rig.sync), "clock error 7 ms, exported 12:00:01 not in sync");
    SyncInputs noEdge = rig.Edge(kNoon + 2, 7);
    noEdge.ppsHandled = false;
    rig.sync->SyncPcClock(noEdge);
    EXPECT_TRUE(rig.setter.sets.empty());
    ASSERT_EQ(rig.setter.edges.size(), 3U) << "the step without an edge exports nothing";
    EXPECT_EQ(rig.setter.edges[0].target, (UtcTime{kNoon - 1, 2000}));
    EXPECT_EQ(rig.setter.edges[0].pcStamp, (UtcTime{kNoon - 1, 2000}));
    EXPECT_EQ(rig.setter.edges[1].target, (UtcTime{kNoon, 100000000}));
    EXPECT_EQ(rig.setter.edges[1].pcStamp, (UtcTime{kNoon, 107000000}));
    EXPECT_EQ(rig.setter.edges[2].target, (UtcTime{kNoon + 1, 0}));
    EXPECT_EQ(rig.setter.leaps, (std::vector<int>{3, 1, 3}));
    EXPECT_EQ(rig.sync->EdgesExported(), 3U);
    EXPECT_EQ(rig.sync->SettingsMade(), 0U);
    EXPECT_FALSE(rig.sync->ClockSetFlag());

    TimeSyncSettings trusting = Mode(2);
    trusting.overrideIntegrity = true;
    // A second rig with Override Integrity keeps leap 1 for the same out-of-lock edge.
    SyncRig overridden(trusting, 0, ClockSetterKind::ShmExport);
    overridden.sync->SyncPcClock(unlocked);
    EXPECT_EQ(overridden.setter.leaps, (std::vector<int>{1}))
        << "Override Integrity trusts the time out of lock";
}

// A dry run reports what it would set, but nothing happened: the adaptive
// correction learns nothing, "One Time" stays armed, no setting is counted
// or recorded, and the status says "would set". A real setting in the same
// seconds does all of that.
TEST(ClockStepTest, DryRunIsNoSetting) {
    struct Case {
        ClockSetOutcome outcome;
        std::int32_t correctionAfter;  // after 20 seconds at +5 ms
        std::int32_t modeAfter;
        std::uint64_t made;
        std::uint64_t wouldMake;
        std::size_t records;
        bool clockSetFlag;
        ClockStepReport last;
        const char* status;
    };
    // With Set, One Time fires at kNoon, the next step learns -1 from the 5 ms error, and the
    // disabled mode stops everything after that. With WouldSet the mode stays armed, so all 20
    // seconds report a dry-run setting and the correction stays 0.
    const Case cases[] = {
        // One Time: set at the first edge, learnt from at the second.
        {ClockSetOutcome::Set, -1, kSyncDisable, 1, 0, 1, true,
         ClockStepReport{ClockSetOutcome::Set, UtcTime{kNoon, 0}, 5, 0},
         "clock error 5 ms, set 12:00:00"},
        {ClockSetOutcome::WouldSet, 0, kSyncOneTime, 0, 20, 0, false,
         ClockStepReport{ClockSetOutcome::WouldSet, UtcTime{kNoon + 19, 0}, 5, 0},
         "clock error 5 ms, would set 12:00:19"},
    };
    for (const Case& c : cases) {
        SyncRig rig(Mode(kSyncOneTime));
        rig.setter.result = ClockSetResult{c.outcome, 0, {}};
        for (int i = 0; i < 20; ++i) {
            rig.sync->SyncPcClock(rig.Edge(kNoon + i, 5));
        }
        const std::string what(ClockSetOutcomeText(c.outcome));
        EXPECT_EQ(rig.sync->AdaptiveCorrectionMs(), c.correctionAfter) << what;
        EXPECT_EQ(rig.sync->Mode(), c.modeAfter) << what;
        EXPECT_EQ(rig.dialog->Settings().mode, c.modeAfter) << what;
        EXPECT_EQ(rig.sync->SettingsMade(), c.made) << what;
        EXPECT_EQ(rig.sync->SettingsWouldMake(), c.wouldMake) << what;
        EXPECT_EQ(rig.log.records.size(), c.records) << what << ": $PQVXT records";
        EXPECT_EQ(rig.sync->ClockSetFlag(), c.clockSetFlag) << what;
        ASSERT_TRUE(rig.sync->LastReport()) << what;
        EXPECT_EQ(*rig.sync->LastReport(), c.last) << what;
        EXPECT_EQ(ClockStepStatus(*rig.sync), c.status);
    }
}

// ---- The dialog model.

TEST(SyncSettingsTest, MaxCorrectionSeconds) {
    TimeSyncSettings s;
    s.maxOn = true;
    s.maxQty = 2;
    // Units 0, 1 and 2 multiply the quantity by 3600, 60 and 1; unit 3 gives 0, which means no
    // limit.
    const std::int64_t expected[] = {7200, 120, 2, 0};
    for (std::int32_t unit = 0; unit < 4; ++unit) {
        s.maxUnits = unit;
        EXPECT_EQ(MaxCorrectionSeconds(s), expected[unit]) << "unit " << unit;
    }
    s.maxOn = false;
    EXPECT_EQ(MaxCorrectionSeconds(s), 0);
}

// NoteClockSet counts each setting and keeps its text. A range error stores nothing, an accepted
// change of schedule resets the count, and the clock setter is stored as its text.
TEST(SyncSettingsTest, OkChecksRangesAndResetsTheCountOnScheduleChange) {
    CMemoryProfile store;
    CSyncClockSettings dialog(store);
    dialog.NoteClockSet("first");
    dialog.NoteClockSet("second");
    EXPECT_EQ(dialog.ClockResets().Text(), "2");
    EXPECT_EQ(dialog.LastSyncText(), "second");

    TimeSyncSettings edited = dialog.Settings();
    edited.deltaMs = 9;
    EXPECT_EQ(dialog.Ok(edited), SyncDialogCheck::DeltaMsOutOfRange);
    edited.deltaMs = 60001;
    EXPECT_EQ(dialog.Ok(edited), SyncDialogCheck::DeltaMsOutOfRange);
    edited.deltaMs = 100;
    edited.maxQty = 1000;
    EXPECT_EQ(dialog.Ok(edited), SyncDialogCheck::MaxQtyOutOfRange);
    EXPECT_TRUE(store.ListKeys(kTimeSyncSection).empty()) << "nothing stored on a range error";

    edited.maxQty = 5;
    ASSERT_EQ(dialog.Ok(edited), SyncDialogCheck::Accepted);
    EXPECT_EQ(dialog.ClockResets().Text(), "2") << "schedule unchanged";
    EXPECT_EQ(store.ReadInt(kTimeSyncSection, kTimeSyncMaxQtyKey, 0), 5);

    edited.mode = kSyncEveryMinute;
    edited.clockSetter = ClockSetterChoice{ClockSetterKind::ShmExport, 3};
    ASSERT_EQ(dialog.Ok(edited), SyncDialogCheck::Accepted);
    EXPECT_EQ(dialog.ClockResets().Text(), "0");
    EXPECT_EQ(store.ReadString(kTimeSyncSection, kClockSetterKey, ""), "shm:3");
    // Loading the store gives back exactly the accepted settings.
    EXPECT_EQ(LoadTimeSyncSettings(store), edited);
}

}  // namespace
}  // namespace horalux
