/*
 * Tests for CSimSky, each driving a sky through chosen UTC seconds with Advance and checking what
 * it reports. The tests cover the satellites visible over a day and their rising and setting, and
 * the seeded position noise. They also check that timed events take effect at their scenario
 * second, that the announced leap second is applied, and that Advance ignores seconds that go
 * backwards. Every test starts its clock at kStart, so scenario seconds are offsets from it.
 */
#include "sim/sim_sky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace horalux::sim {
namespace {

// 2016-12-31 12:00:00 UTC: the last leap second was inserted at its end.
constexpr std::int64_t kStart = 1483185600;
// This is kStart plus 43199 s, the last second of the start day. An announced leap second is
// inserted after it.
constexpr std::int64_t kLastSecondOf2016 = 1483228799;

// Samples every 900 s over one day, 96 points. The bound checked is 8 to 13 satellites, not the 12
// the name gives.
TEST(SimSky, AboutEightToTwelveSatellitesAreAboveTheHorizonAllDay) {
    CSimSky sky(SimScenario{});
    for (std::int64_t t = kStart; t < kStart + 86400; t += 900) {
        sky.Advance(t);
        const auto& sats = sky.Visible();
        EXPECT_GE(sats.size(), 8U) << "at " << t;
        EXPECT_LE(sats.size(), 13U) << "at " << t;
        EXPECT_TRUE(std::is_sorted(sats.begin(), sats.end(),
                                   [](const auto& a, const auto& b) { return a.prn < b.prn; }));
        for (const SimSatellite& s : sats) {
            EXPECT_GT(s.elevationDeg, 0.0);
            EXPECT_LT(s.elevationDeg, 90.0);
            EXPECT_GE(s.azimuthDeg, 0.0);
            EXPECT_LT(s.azimuthDeg, 360.0);
            // A satellite counts as tracked exactly when it has a positive SNR.
            EXPECT_EQ(s.tracked, s.snrDbHz > 0) << "prn " << s.prn;
        }
        // The default scenario has no events, so the fix must hold at every sample.
        EXPECT_TRUE(sky.HasFix());
    }
}

TEST(SimSky, SatellitesRiseAndSet) {
    CSimSky sky(SimScenario{});
    sky.Advance(kStart);
    std::vector<std::int32_t> before;
    for (const SimSatellite& s : sky.Visible()) {
        before.push_back(s.prn);
    }
    sky.Advance(kStart + 3 * 3600);
    std::vector<std::int32_t> after;
    for (const SimSatellite& s : sky.Visible()) {
        after.push_back(s.prn);
    }
    // Visible() is sorted by PRN, so the two lists differ only if some satellite rose or set
    // within the three hours.
    EXPECT_NE(before, after);
}

TEST(SimSky, PositionIsTheSiteWithAFewMetresOfSeededNoise) {
    SimScenario scenario;
    CSimSky a(scenario);
    CSimSky b(scenario);
    // a and b were built before the seed changed, so they share the default seed; only other uses
    // 99.
    scenario.seed = 99;
    CSimSky other(scenario);
    bool differs = false;
    for (std::int64_t t = kStart; t < kStart + 100; ++t) {
        a.Advance(t);
        b.Advance(t);
        other.Advance(t);
        // About 111320 m per degree, so this allows 20 m of latitude noise and, next line, 30 m of
        // longitude noise.
        EXPECT_NEAR(a.LatitudeDeg(), scenario.latitudeDeg, 20.0 / 111320.0);
        EXPECT_NEAR(a.LongitudeDeg(), scenario.longitudeDeg, 30.0 / 111320.0);
        EXPECT_NEAR(a.HeightHaeM(), scenario.heightHaeM, 20.0);
        EXPECT_DOUBLE_EQ(a.LatitudeDeg(), b.LatitudeDeg());
        EXPECT_DOUBLE_EQ(a.HeightMslM(), a.HeightHaeM() - a.GeoidSeparationM());
        // Passes if the other seed differs at any one of the 100 seconds.
        differs = differs || a.LatitudeDeg() != other.LatitudeDeg();
    }
    EXPECT_TRUE(differs) << "another seed gives other noise";
}

TEST(SimSky, EventsTakeEffectAtTheirSecondCountedFromTheFirstAdvance) {
    SimScenario scenario;
    // The events are listed out of order, so they only take effect on time if the sky orders them
    // by second.
    scenario.events = {{30, SimEventKind::Resume},      {10, SimEventKind::AntennaFault},
                       {12, SimEventKind::AntennaOk},   {20, SimEventKind::LossOfFix},
                       {22, SimEventKind::FixRegained}, {25, SimEventKind::Silence},
                       {27, SimEventKind::PowerCycle}};
    CSimSky sky(scenario);
    struct Expect {
        std::int64_t second;
        bool antennaFault;
        bool fix;
        bool silent;
    };
    // Each row gives the state after advancing to that second. Resume at 30 ends the silence that
    // began at 25.
    const Expect table[] = {
        {0, false, true, false},  {9, false, true, false},  {10, true, false, false},
        {11, true, false, false}, {12, false, true, false}, {20, false, false, false},
        {22, false, true, false}, {25, false, true, true},  {30, false, true, false},
    };
    for (const Expect& e : table) {
        sky.Advance(kStart + e.second);
        EXPECT_EQ(sky.ScenarioSecond(), e.second);
        EXPECT_EQ(sky.AntennaFault(), e.antennaFault) << "second " << e.second;
        EXPECT_EQ(sky.HasFix(), e.fix) << "second " << e.second;
        EXPECT_EQ(sky.Silent(), e.silent) << "second " << e.second;
        if (!e.fix) {
            EXPECT_EQ(sky.TrackedCount(), 0) << "second " << e.second;
        }
        // The power cycle at 27 was passed over by the jump from 25 to 30.
        EXPECT_EQ(sky.TakePowerCycle(), e.second == 30) << "second " << e.second;
        // A second take right after the first must be false.
        EXPECT_FALSE(sky.TakePowerCycle()) << "reported once";
    }
}

TEST(SimSky, AnnouncedLeapSecondFallsAtTheEndOfTheMonthAndCountsAfterIt) {
    SimScenario scenario;
    scenario.leapSeconds = 17;
    scenario.events = {{5, SimEventKind::LeapSecondAnnounced}};
    CSimSky sky(scenario);
    sky.Advance(kStart);
    EXPECT_EQ(sky.LeapEventUtc(), 0);
    sky.Advance(kStart + 5);
    EXPECT_EQ(sky.LeapEventUtc(), kLastSecondOf2016);
    // During its last second the old count of 17 still holds; one second later it is 18 and the
    // announcement is cleared.
    sky.Advance(kLastSecondOf2016);
    EXPECT_EQ(sky.LeapSeconds(), 17);
    sky.Advance(kLastSecondOf2016 + 1);
    EXPECT_EQ(sky.LeapSeconds(), 18);
    EXPECT_EQ(sky.LeapEventUtc(), 0);
}

TEST(SimSky, TimeNeverGoesBack) {
    CSimSky sky(SimScenario{});
    sky.Advance(kStart + 100);
    sky.Advance(kStart + 50);
    EXPECT_EQ(sky.UtcSeconds(), kStart + 100);
    // Still 0, because the first call, at kStart + 100, fixed the start.
    EXPECT_EQ(sky.ScenarioSecond(), 0);
}

}  // namespace
}  // namespace horalux::sim
