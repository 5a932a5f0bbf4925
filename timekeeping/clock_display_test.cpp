#include "timekeeping/clock_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/sim_clock.h"

namespace horalux {
namespace {

constexpr std::int64_t kNoon = 1767268800;  // 2026-01-01 12:00:00 UTC, a Thursday

class CFakeLock final : public ILockState {
  public:
    [[nodiscard]] bool RunLockTest() override {
        ++runs;
        return locked;
    }
    bool locked = true;
    int runs = 0;
};

class CFakeSound final : public ISoundPlayer {
  public:
    void Play(TickSound sound) override { played.push_back(sound); }
    std::vector<TickSound> played;
};

class CFakePanels final : public IClockDisplayObserver {
  public:
    // The comma operator keeps both the latest panels and the number of observer calls, so a test
    // can tell "never called" from "called with empty text".
    void ClockPanelsChanged(const ClockPanels& panels) override { last = panels, ++calls; }
    ClockPanels last;
    int calls = 0;
};

// Reports Set without touching any clock, so the clock step treats every setting as done and
// counts it; SettingReachesTheDialogOnce relies on that count.
class CNullSetter final : public IClockSetter {
  public:
    [[nodiscard]] ClockSetterKind Kind() const override { return ClockSetterKind::Step; }
    [[nodiscard]] ClockSetResult Set(const ClockSetting& /*setting*/) override {
        return {ClockSetOutcome::Set, 0, {}};
    }
};

// The display with a clock step in front of it.
struct DisplayRig {
    DisplayRig() {
        // A nonzero longitude makes local sidereal time differ from Greenwich sidereal time, which
        // SiderealModesAndTicModes checks.
        gpsTime.SetStation(48.0, 11.5);
        display = std::make_unique<CClockDisplay>(profile, clock, gpsTime, sync, dialog, lock,
                                                  sound, &panels);
        sync.ApplySyncSettings();
    }

    // Runs the clock step on an edge errorMs ahead of GPS, then the display.
    void Second(std::int64_t gps, std::int64_t errorMs, DisplayInputs in = {}) {
        // The edge stamp and the simulated clock both read gps plus errorMs, so the PC runs
        // errorMs ahead of GPS. The clock is set before SyncPcClock so the step's own reading
        // matches the stamp. Example: gps kNoon with errorMs 42 stamps 12:00:00.042, which PcLocal
        // expects.
        SyncInputs s;
        s.gpsTime = gps;
        s.ppsHandled = in.ppsHandled;
        s.millisecondOffset = gpsTime.MillisecondOffset();
        s.ppsStamp.utc = AddToUtc(UtcTime{gps, 0}, std::chrono::milliseconds(errorMs));
        clock.SetUtc(s.ppsStamp.utc);
        sync.SyncPcClock(s);
        // Whatever gpsTime the caller put in `in` is replaced, so the display step always sees the
        // same second as the clock step.
        in.gpsTime = gps;
        display->UpdateClockDisplay(in);
    }

    CMemoryProfile profile;
    CSimClock clock{UtcTime{kNoon, 0}};
    CGpsTime gpsTime{kNoon};
    CNullSetter setter;
    CSyncClockSettings dialog{profile};
    CRecordingNotifier notifier;
    CClockSync sync{clock, setter, dialog, notifier, nullptr, nullptr, 0};
    CFakeLock lock;
    CFakeSound sound;
    CFakePanels panels;
    std::unique_ptr<CClockDisplay> display;
};

struct ClockTextCase {
    const char* name;
    ClockDisplayMode mode;
    std::int64_t gpsTime;
    std::int32_t storedOffsetMs;  // the receiver's 1PPS offset as CGpsTime stores it
    std::int64_t errorMs;
    const char* expected;
};

const ClockTextCase kClockTexts[] = {
    {"Utc", ClockDisplayMode::Utc, kNoon + 5, 0, 0, "12:00:05.000"},
    // A stored 700 ms is the edge 300 ms before the second.
    {"UtcNegativeOffset", ClockDisplayMode::Utc, kNoon, 700, 0, "11:59:59.700"},
    {"UtcPositiveOffset", ClockDisplayMode::Utc, kNoon, 250, 0, "12:00:00.250"},
    {"PcLocal", ClockDisplayMode::Pc, kNoon, 0, 42, "12:00:00.042"},
    {"Mjd", ClockDisplayMode::Mjd, 946706400, 0, 0, "51544.25000"},  // 2000-01-01 06:00
    {"PcMinusUtcNegative", ClockDisplayMode::PcMinusUtc, kNoon, 0, -12, "-0.012"},
    {"PcMinusUtcPositive", ClockDisplayMode::PcMinusUtc, kNoon, 0, 1500, "1.500"},
};

class ClockTextTest : public ::testing::TestWithParam<ClockTextCase> {};

TEST_P(ClockTextTest, ShowsTheChosenMode) {
    const ClockTextCase& c = GetParam();
    DisplayRig rig;
    rig.gpsTime.SetEpochOffset(c.storedOffsetMs);
    rig.display->SetDisplayMode(c.mode);
    // The receiver's millisecond offset is added to the PC error, so the stamp moves with the
    // shifted edge and only c.errorMs remains as the PC's own error.
    rig.Second(c.gpsTime, c.errorMs + rig.gpsTime.MillisecondOffset());
    EXPECT_EQ(rig.panels.last.clockText, c.expected);
    // SetDisplayMode writes the mode to the profile at once, without waiting for an exit save.
    EXPECT_EQ(rig.profile.ReadInt(kHoraViewSection, kClockDisplayModeKey, -1),
              static_cast<std::int32_t>(c.mode));
}

// Each case's name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Modes, ClockTextTest, ::testing::ValuesIn(kClockTexts),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ClockDisplayTest, SiderealModesAndTicModes) {
    DisplayRig rig;
    rig.display->SetDisplayMode(ClockDisplayMode::Gmst);
    rig.Second(kNoon, 0);
    EXPECT_EQ(rig.panels.last.clockText, rig.gpsTime.SiderealTime(false));
    rig.display->SetDisplayMode(ClockDisplayMode::Lmst);
    rig.Second(kNoon + 1, 0);
    EXPECT_EQ(rig.panels.last.clockText, rig.gpsTime.SiderealTime(true));
    EXPECT_NE(rig.panels.last.clockText, rig.gpsTime.SiderealTime(false));
    rig.display->SetDisplayMode(ClockDisplayMode::Tic);
    // Switching to a TIC mode already notifies the observer, with an empty large clock, before any
    // display step runs.
    EXPECT_EQ(rig.panels.last.clockText, "") << "blank until the next counter reading";
    rig.Second(kNoon + 2, 0);
    // In TIC modes the step leaves the large clock to the TIC processing and marks the text as not
    // set.
    EXPECT_FALSE(rig.panels.last.clockTextSet);
}

TEST(ClockDisplayTest, DatePanelWithLeapNotes) {
    DisplayRig rig;
    DisplayInputs in;
    in.gpsUtcOffset = 18;
    in.leapPending = 1;
    // An offset of 18 adds the "UTC = GPS - 18 seconds" line, and leapPending 1 adds "+1 leap
    // second is pending".
    rig.Second(kNoon + 5, 0, in);
    EXPECT_EQ(rig.panels.last.datePanel,
              "UTC Day #001  12:00:05.000\r\nThursday, 01 January 2026\r\nGPS Week = 2399"
              "\r\nUTC = GPS - 18 seconds\r\n+1 leap second is pending");
    in.gpsUtcOffset = 0;
    in.leapPending = 2;
    // With an offset of 0 the UTC = GPS line is left out, and leapPending 2 reads as a pending -1
    // leap second.
    rig.Second(kNoon + 6, 0, in);
    EXPECT_EQ(rig.panels.last.datePanel,
              "UTC Day #001  12:00:06.000\r\nThursday, 01 January 2026\r\nGPS Week = 2399"
              "\r\n-1 leap second is pending");
}

TEST(ClockDisplayTest, PcAndSiderealPanels) {
    DisplayRig rig;
    // A bias of -60 minutes puts local time one hour after UTC: 12:00:00.007 UTC shows as
    // 13:00:00.007. The standard name is used because daylight time is not in force.
    rig.clock.SetZone(ZoneInfo{-60, false, "CET", "CEST"});
    rig.Second(kNoon, 7);
    EXPECT_EQ(rig.panels.last.pcPanel, "13:00:00.007\r\nCET");
    EXPECT_EQ(rig.panels.last.siderealPanel, rig.gpsTime.SiderealTime(true) + "\r\n" +
                                                 rig.gpsTime.SiderealTime(false) +
                                                 "\r\n61041.50000");
}

TEST(ClockDisplayTest, NameTables) {
    EXPECT_EQ(MonthName(1), "January");
    EXPECT_EQ(MonthName(12), "December");
    EXPECT_EQ(MonthName(0), "Illegal month");
    EXPECT_EQ(MonthName(13), "Illegal month");
    EXPECT_EQ(WeekdayName(1), "Sunday");
    EXPECT_EQ(WeekdayName(7), "Saturday");
    EXPECT_EQ(WeekdayName(8), "Illegal day");
    EXPECT_EQ(ZoneName({0, true, "CET", "CEST"}), "CEST");
    EXPECT_EQ(ZoneName({0, false, "CET", "CEST"}), "CET");
    EXPECT_EQ(ZoneName({0, false, "", ""}), "Unknown Time Zone");
}

TEST(ClockDisplayTest, LockTestSetsOutOfLockAndNothingRunsBeforeTimeOrWhileClosing) {
    DisplayRig rig;
    DisplayInputs in;
    in.closing = true;
    // Neither a closing window nor a gpsTime of 0 (no time yet) lets the step run the lock test or
    // notify the observer.
    rig.display->UpdateClockDisplay(in);
    in.closing = false;
    in.gpsTime = 0;
    rig.display->UpdateClockDisplay(in);
    EXPECT_EQ(rig.lock.runs, 0);
    EXPECT_EQ(rig.panels.calls, 0);
    rig.lock.locked = false;
    rig.Second(kNoon, 0);
    EXPECT_TRUE(rig.display->OutOfLock());
    rig.lock.locked = true;
    rig.Second(kNoon + 1, 0);
    EXPECT_FALSE(rig.display->OutOfLock());
}

TEST(ClockDisplayTest, SettingReachesTheDialogOnce) {
    DisplayRig rig;
    // Syncing every second makes the handled edge, 30 ms off, lead to a setting in the very first
    // second.
    rig.profile.WriteInt(kTimeSyncSection, kTimeSyncModeKey, kSyncEverySecond);
    rig.dialog.Reload();
    rig.sync.ApplySyncSettings();
    DisplayInputs in;
    in.ppsHandled = true;
    rig.Second(kNoon, 30, in);
    EXPECT_EQ(rig.dialog.ClockResets().Text(), "1");
    EXPECT_EQ(rig.dialog.LastSyncText(), rig.panels.last.datePanel);
    // The display step consumes the clock step's set flag, so the same setting cannot reach the
    // dialog a second time.
    EXPECT_FALSE(rig.sync.ClockSetFlag());
}

struct SoundCase {
    const char* name;
    bool overrideTraim;
    bool tickSound;
    bool oolSound;
    bool decoderStep;
    bool ppsHandled;
    bool outOfLock;
    bool ppsLine;
    std::int64_t gpsTime;
    std::vector<TickSound> expected;
};

// kNoon falls on a minute boundary and gives MinTick; kNoon + 1 gives SecTick or WarnTick. Without
// the TRAIM override, an edge-driven second stays silent here, and a decoder step warns only when
// a 1PPS line is configured. With the override, being out of lock warns only when the out-of-lock
// sound is on.
const SoundCase kSounds[] = {
    {"EdgeDrivenSecondIsSilentHere", false, true, true, false, true, false, true, kNoon + 1, {}},
    {"MinuteTick", false, true, true, true, false, false, true, kNoon, {TickSound::MinTick}},
    {"MissingEdgeWarns",
     false,
     true,
     true,
     true,
     false,
     false,
     true,
     kNoon + 1,
     {TickSound::WarnTick}},
    {"NoLineSecTick",
     false,
     true,
     true,
     true,
     false,
     false,
     false,
     kNoon + 1,
     {TickSound::SecTick}},
    {"TicksOff", false, false, true, true, false, false, true, kNoon + 1, {}},
    {"OutOfLockOnlyIsSilent", true, false, true, true, false, true, true, kNoon + 1, {}},
    {"TraimMinute", true, true, true, true, false, true, true, kNoon, {TickSound::MinTick}},
    {"TraimOutOfLockWarns",
     true,
     true,
     true,
     true,
     false,
     true,
     false,
     kNoon + 1,
     {TickSound::WarnTick}},
    {"TraimEdgeSecTick",
     true,
     true,
     true,
     true,
     true,
     false,
     true,
     kNoon + 1,
     {TickSound::SecTick}},
    {"TraimNoEdgeWithLineWarns",
     true,
     true,
     true,
     true,
     false,
     false,
     true,
     kNoon + 1,
     {TickSound::WarnTick}},
    {"TraimNoEdgeNoLine",
     true,
     true,
     true,
     true,
     false,
     false,
     false,
     kNoon + 1,
     {TickSound::SecTick}},
    {"TraimNoOolSound",
     true,
     true,
     false,
     true,
     false,
     true,
     true,
     kNoon + 1,
     {TickSound::SecTick}},
};

class TickSoundTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(TickSoundTest, PlaysTheChosenTickOncePerSecond) {
    const SoundCase& c = GetParam();
    DisplayRig rig;
    rig.profile.WriteInt(kTimeSyncSection, kTimeSyncOverrideTraimKey, c.overrideTraim ? 1 : 0);
    rig.dialog.Reload();
    rig.display->SetSoundFlags(c.tickSound, c.oolSound);
    // The lock state comes from the previous second's display step.
    rig.lock.locked = !c.outOfLock;
    DisplayInputs quiet;
    // The quiet second before it runs the lock test, so the second under test starts with the
    // chosen lock state; its sounds are then cleared.
    rig.Second(c.gpsTime - 1, 0, quiet);
    rig.sound.played.clear();

    DisplayInputs in;
    in.decoderClockStep = c.decoderStep;
    in.ppsHandled = c.ppsHandled;
    in.ppsLineConfigured = c.ppsLine;
    rig.Second(c.gpsTime, 0, in);
    rig.display->UpdateClockDisplay(in);  // the same second again: no second tick
    EXPECT_EQ(rig.sound.played, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sounds, TickSoundTest, ::testing::ValuesIn(kSounds),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ClockDisplayTest, SoundFlagsAreStoredAtExit) {
    DisplayRig rig;
    // Both flags default to on before anything has been stored.
    EXPECT_TRUE(rig.display->ClockTickSound());
    EXPECT_TRUE(rig.display->OutOfLockSound());
    rig.display->SetSoundFlags(false, true);
    rig.display->SaveSoundFlags();
    // The flags are stored as 0 or 1 integers; -1 would mean the key was never written.
    EXPECT_EQ(rig.profile.ReadInt(kHoraViewSection, kSoundKey, -1), 0);
    EXPECT_EQ(rig.profile.ReadInt(kHoraViewSection, kSoundOolKey, -1), 1);
}

}  // namespace
}  // namespace horalux
