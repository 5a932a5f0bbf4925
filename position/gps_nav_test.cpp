/*
 * Exercises CGpsNav through the fixture's three helpers: Make builds the object once the in-memory
 * profile and the receiver state hold what a test needs, Lock sets the satellites used and runs
 * the lock test, and Fix sets the DOPs and reports a fix. Most tests follow that order (state,
 * then Make, then fix dimension, then Lock, then Fix), because averaging only runs on a locked
 * step and the constructor reads the profile once. Expected values are traced by hand from the
 * weights, counters and metres-per-degree scales, so each test pins one rule of the averaging, the
 * lock, Tsigma, storage or the dialog texts.
 */
#include "position/gps_nav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/gps_time.h"
#include "platform/memory_profile.h"
#include "position/position_text.h"

namespace horalux {
namespace {

// The reference location the constructor falls back to when the profile holds none; the first test
// shows the longitude and both heights come back as these when only a latitude is stored.
constexpr double kRefLat = 39.0926354;
constexpr double kRefLon = -104.6493196;
constexpr double kRefHae = 2270.68;
constexpr double kRefMsl = 2292.38;
// Metres per degree as the averaging defines them.
const double kMetresLat = 111111.1;
// East-west metres per degree at the fallback latitude, using the rounded degree-to-radian factor;
// cos(39.09 deg) is about 0.776, giving roughly 86,200 m per degree.
const double kMetresLon = std::cos(kRefLat * 0.0174533) * 111111.1;

class GpsNavTest : public ::testing::Test {
  protected:
    // No receiver command interface is passed, so nothing reaches a receiver; the object reads the
    // fixture's profile, so profile writes must come before this call.
    void Make() { nav = std::make_unique<CGpsNav>(state, nullptr, profile); }

    // Satellites used and a lock test at 2024-03-05 12:34:56 UTC.
    bool Lock(int mode, int satellites) {
        // The satellite count must be set first: the lock test compares it with the number of
        // unknowns of the given mode.
        nav->SetSatsUsed(satellites);
        return nav->UpdateLockState(mode, kLockTime);
    }
    std::string Fix(double lat, double lon, double hae, double msl, double hdop = -1.0,
                    double vdop = -1.0, int mode = kPositionMode3d) {
        // DOPs must be in place before ReportFix, whose averaging step weights by them; -1 marks a
        // DOP a test does not supply.
        nav->SetDops(-1.0, -1.0, hdop, vdop, -1.0);
        return nav->ReportFix(lat, lon, hae, msl, mode);
    }

    static constexpr std::int64_t kLockTime = 1709642096;  // 2024-03-05 12:34:56 UTC
    ReceiverState state;
    CMemoryProfile profile;
    std::unique_ptr<CGpsNav> nav;
};

// Only the latitude is stored, so the other reference values show the fallbacks and the longitude
// scale shows it follows the loaded latitude.
TEST_F(GpsNavTest, StartsFromTheStoredReferenceWithNothingAveraged) {
    ASSERT_TRUE(profile.WriteString("RefLocation", "Latitude", "60"));
    Make();
    EXPECT_EQ(nav->GetReferenceLocation(), (GeoPosition{60.0, kRefLon, kRefHae, kRefMsl}));
    EXPECT_TRUE(nav->RefLocOnStart());
    EXPECT_DOUBLE_EQ(nav->MetresPerDegreeLat(), 111111.1);
    // At 60 degrees the cosine is about 0.5, so about 55,556 m per degree.
    EXPECT_DOUBLE_EQ(nav->MetresPerDegreeLon(), std::cos(60.0 * 0.0174533) * 111111.1)
        << "east-west scale must follow the loaded reference, not wait for a new one";
    EXPECT_FALSE(nav->Locked());
    // With the continue setting off, construction ends in ResetAverages, which leaves a reset
    // pending.
    EXPECT_TRUE(nav->ResetPending());
    EXPECT_EQ(nav->Tsigma(), -1.0);
    EXPECT_EQ(nav->TsigmaAverage(), 0.0);
    // The default error terms: 500^2 + 500^2 = 500,000 ns^2.
    EXPECT_EQ(nav->ErrorTermSquare(), 500.0 * 500.0 * 2);
    EXPECT_EQ(nav->TsigmaText(), "");
    EXPECT_EQ(nav->LockedSinceText(), "");
    EXPECT_EQ(nav->PositionCountText(), "0");
}

TEST_F(GpsNavTest, FirstLockedFixStartsTheAverageAtTheFix) {
    Make();
    nav->SetFixDimension(3);
    // Eight satellites exceed the four unknowns of 3-D mode.
    EXPECT_TRUE(Lock(kPositionMode3d, 8));
    const double lat = kRefLat + 0.0001;
    const double lon = kRefLon - 0.0002;
    EXPECT_EQ(Fix(lat, lon, 2271.0, 2293.0, 1.2, 1.8), "DM79qc.22");
    // One locked step raises all four counters from 0 to 1.
    EXPECT_EQ(nav->PositionCount(), 1.0);
    EXPECT_EQ(nav->AltitudeCount(), 1.0);
    EXPECT_EQ(nav->RmsCount(), 1.0);
    EXPECT_EQ(nav->TimingCount(), 1.0);
    EXPECT_EQ(nav->Average(), (GeoPosition{lat, lon, 2271.0, 2293.0}));
    // The average was started at this fix, so average minus current is zero in every term.
    EXPECT_EQ(nav->Difference(PositionPair::AvgCur), ErrorTerms{});
    const ErrorTerms& refCur = nav->Difference(PositionPair::RefCur);
    // Reference minus current: the fix is 0.0001 deg north, about -11.11 m; it is 0.0002 deg west,
    // about +17.2 m east-west, and the 2-D term about 20.5 m.
    EXPECT_NEAR(refCur.latM, -0.0001 * kMetresLat, 1e-6);
    EXPECT_NEAR(refCur.lonM, 0.0002 * kMetresLon, 1e-6);
    EXPECT_NEAR(refCur.horizontalM, std::hypot(0.0001 * kMetresLat, 0.0002 * kMetresLon), 1e-6);
    // 2270.68 - 2271.0 = -0.32 m.
    EXPECT_NEAR(refCur.haeM, kRefHae - 2271.0, 1e-9);
    EXPECT_NEAR(refCur.mslM, kRefMsl - 2293.0, 1e-9);
    // Average and current fix coincide, so both pairs against the reference agree.
    EXPECT_EQ(nav->Difference(PositionPair::RefAvg), refCur);
}

// Four fixes with known DOPs. With HDOP weight 1.5 and VDOP weight 2.0 the
// weights (weight / DOP)^2 are 0.25, 4, 0.25 and 1; each is clamped to the
// filter counter (1, 2, 3, 4), the rest of the counter weighs the old
// average, and the RMS filters fold the squared differences the same way.
TEST_F(GpsNavTest, WeightedAveragesAndRmsFollowTheDopWeightsOnAKnownSequence) {
    Make();
    nav->SetFixDimension(3);
    ASSERT_TRUE(Lock(kPositionMode3d, 8));
    // The DOPs are chosen so HDOP and VDOP give the same weights, letting one average formula
    // serve latitude, longitude and both heights.
    const double lat[4] = {39.09260, 39.09270, 39.09250, 39.09266};
    const double lon[4] = {-104.64930, -104.64940, -104.64925, -104.64936};
    const double hae[4] = {2271.0, 2269.0, 2275.0, 2270.0};
    const double msl[4] = {2293.0, 2291.0, 2297.0, 2292.0};
    const double hdop[4] = {3.0, 0.75, 3.0, 1.5};
    const double vdop[4] = {4.0, 1.0, 4.0, 2.0};
    for (int i = 0; i < 4; ++i) {
        Fix(lat[i], lon[i], hae[i], msl[i], hdop[i], vdop[i]);
    }

    // The averages, fix by fix (counter N, weight w, rest N - w):
    //   N=1, w=0.25: (0.25 x1 + 0.75 x1) / 1 = x1 (the average starts at x1)
    //   N=2, w=4 clamped to 2, rest 0: x2
    //   N=3, w=0.25, rest 2.75
    //   N=4, w=1, rest 3
    const auto average = [](const double x[4]) {
        // The average after the second fix is x[1] exactly, because its clamped weight 2 left rest
        // 0 for the old average.
        const double a3 = (0.25 * x[2] + 2.75 * x[1]) / 3.0;
        return (1.0 * x[3] + 3.0 * a3) / 4.0;
    };
    EXPECT_NEAR(nav->Average().latDeg, average(lat), 1e-12);
    EXPECT_NEAR(nav->Average().lonDeg, average(lon), 1e-12);
    EXPECT_NEAR(nav->Average().haeM, average(hae), 1e-9);
    EXPECT_NEAR(nav->Average().mslM, average(msl), 1e-9);

    // Differences after each fix, metres.
    const auto averageAfter = [](const double x[4], int k) {
        // After the first two fixes the average equals that fix; index 3 is filled by the second
        // branch.
        const double a[4] = {x[0], x[1], (0.25 * x[2] + 2.75 * x[1]) / 3.0, 0.0};
        return k < 3 ? a[k] : (x[3] + 3.0 * a[2]) / 4.0;
    };
    // Mean square of a difference series d[k] folded with the weights
    // 0.25, 2, 0.25, 1 against the RMS counter 1, 2, 3, 4.
    const auto weightedMs = [](const double d[4]) {
        // The mean square starts at 0 and the first fix weighs 0.25 against rest 0.75 of counter
        // 1; the second weighs 2 (4 clamped) with rest 0.
        double ms = (0.75 * 0.0 + 0.25 * d[0] * d[0]) / 1.0;
        ms = (0.0 * ms + 2.0 * d[1] * d[1]) / 2.0;
        ms = (2.75 * ms + 0.25 * d[2] * d[2]) / 3.0;
        return (3.0 * ms + 1.0 * d[3] * d[3]) / 4.0;
    };
    // The 2-D terms weigh every fix 1: the plain mean of the squares.
    const auto plainMs = [](const double d[4]) {
        // Each fix weighs 1 here, so the fold reduces to the arithmetic mean.
        return (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]) / 4.0;
    };
    double refAvgLat[4];
    double avgCurLat[4];
    double refCurLat[4];
    double refAvgLon[4];
    double avgCurLon[4];
    double refCurLon[4];
    double refAvg2d[4];
    double avgCur2d[4];
    double refCur2d[4];
    double refAvgHae[4];
    double avgCurHae[4];
    double refCurMsl[4];
    for (int k = 0; k < 4; ++k) {
        // Each pair subtracts its second position from its first, scaled to metres; the
        // current-fix series needs no average.
        refAvgLat[k] = (kRefLat - averageAfter(lat, k)) * kMetresLat;
        avgCurLat[k] = (averageAfter(lat, k) - lat[k]) * kMetresLat;
        refCurLat[k] = (kRefLat - lat[k]) * kMetresLat;
        refAvgLon[k] = (kRefLon - averageAfter(lon, k)) * kMetresLon;
        avgCurLon[k] = (averageAfter(lon, k) - lon[k]) * kMetresLon;
        refCurLon[k] = (kRefLon - lon[k]) * kMetresLon;
        refAvg2d[k] = std::hypot(refAvgLat[k], refAvgLon[k]);
        avgCur2d[k] = std::hypot(avgCurLat[k], avgCurLon[k]);
        refCur2d[k] = std::hypot(refCurLat[k], refCurLon[k]);
        refAvgHae[k] = kRefHae - averageAfter(hae, k);
        avgCurHae[k] = averageAfter(hae, k) - hae[k];
        refCurMsl[k] = kRefMsl - msl[k];
    }
    // Differences hold only the values after the latest fix, hence index 3.
    const ErrorTerms& d = nav->Difference(PositionPair::AvgCur);
    EXPECT_NEAR(d.latM, avgCurLat[3], 1e-6);
    EXPECT_NEAR(d.lonM, avgCurLon[3], 1e-6);
    EXPECT_NEAR(d.haeM, avgCurHae[3], 1e-9);

    // An absolute tolerance in square metres, wide enough for rounding across four folds.
    const double tolerance = 1e-6;
    EXPECT_NEAR(nav->MeanSquare(PositionPair::RefAvg).latM, weightedMs(refAvgLat), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::AvgCur).latM, weightedMs(avgCurLat), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::RefCur).latM, weightedMs(refCurLat), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::RefAvg).lonM, weightedMs(refAvgLon), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::AvgCur).lonM, weightedMs(avgCurLon), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::RefCur).lonM, weightedMs(refCurLon), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::RefAvg).horizontalM, plainMs(refAvg2d), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::AvgCur).horizontalM, plainMs(avgCur2d), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::RefCur).horizontalM, plainMs(refCur2d), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::RefAvg).haeM, weightedMs(refAvgHae), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::AvgCur).haeM, weightedMs(avgCurHae), tolerance);
    EXPECT_NEAR(nav->MeanSquare(PositionPair::RefCur).mslM, weightedMs(refCurMsl), tolerance);
    // Each RMS value is the square root of the matching mean square.
    EXPECT_NEAR(nav->Rms(PositionPair::AvgCur).latM, std::sqrt(weightedMs(avgCurLat)), tolerance);
    EXPECT_NEAR(nav->Rms(PositionPair::RefCur).horizontalM, std::sqrt(plainMs(refCur2d)),
                tolerance);
    EXPECT_NEAR(nav->Rms(PositionPair::RefAvg).haeM, std::sqrt(weightedMs(refAvgHae)), tolerance);
}

TEST_F(GpsNavTest, AtItsLimitTheCounterStopsAndEachFixMovesTheAverageByOneOverTheLimit) {
    // A limit of 4 with DOP weighting off makes every fix weigh 1 until the counter reaches the
    // limit.
    ASSERT_TRUE(profile.WriteString("Averaging Data", "Position Weight Limit", "4.0"));
    ASSERT_TRUE(profile.WriteInt("Averaging Data", "Use DOP Weighting", 0));
    Make();
    nav->SetFixDimension(2);
    ASSERT_TRUE(Lock(kPositionMode2d, 5));
    for (int i = 0; i < 6; ++i) {
        // Six identical fixes: the position counter climbs 1, 2, 3, 4 and then stays.
        Fix(40.0, 10.0, 100.0, 50.0, 0.5, 0.5);
    }
    EXPECT_EQ(nav->PositionCount(), 4.0);
    EXPECT_EQ(nav->AltitudeCount(), 0.0) << "a 2-D fix does not count for the heights";
    // The counters differ, so the text shows both as position/altitude.
    EXPECT_EQ(nav->PositionCountText(), "4/0");
    // The fix dimension is still 2 even though the mode argument is 3-D; weight 1 with rest 3
    // moves the latitude by 0.0004 / 4 = 0.0001 deg.
    Fix(40.0004, 10.0, 200.0, 150.0);
    EXPECT_EQ(nav->PositionCount(), 4.0);
    EXPECT_NEAR(nav->Average().latDeg, 40.0 + 0.0004 / 4.0, 1e-12);
    // The fix dimension set by SetFixDimension, not the mode argument, decides whether heights are
    // averaged.
    EXPECT_EQ(nav->Average().haeM, 100.0) << "heights are averaged from 3-D fixes only";
}

TEST_F(GpsNavTest, TsigmaEstimatesTheTimingAccuracyFromTheSatellitesUsed) {
    Make();
    // 10^2 + 100^2 = 10,100 ns^2.
    nav->SetTimingErrorTerms(10.0, 100.0);
    EXPECT_EQ(nav->ErrorTermSquare(), 10100.0);
    ASSERT_TRUE(Lock(kPositionModeTiming, 8));
    Fix(kRefLat, kRefLon, kRefHae, kRefMsl, 1.0, 2.0, kPositionModeTiming);
    // Position hold: one unknown, d = (8 - 1 + 0.5) / 1 = 7.5.
    const double eight = std::sqrt(10100.0 / 7.5);
    // sqrt(10100 / 7.5) = sqrt(1346.7), about 36.70 ns.
    EXPECT_NEAR(nav->Tsigma(), eight, 1e-9);
    EXPECT_NEAR(eight, 36.7, 0.05);
    // The first estimate sets max, min and average alike; %03.0f rounds 36.7 to 037 and %3.0f pads
    // it to " 37".
    EXPECT_EQ(nav->TsigmaText(), "Tsigma 037 nsec (max  37, average  37, min  37)");

    // One satellite still holds the lock in position hold, but the estimate grows: sqrt(20200) is
    // about 142.1 ns.
    ASSERT_TRUE(Lock(kPositionModeTiming, 1));
    Fix(kRefLat, kRefLon, kRefHae, kRefMsl, 1.0, 2.0, kPositionModeTiming);
    const double one = std::sqrt(10100.0 / 0.5);  // d = 0.5 / 1
    EXPECT_NEAR(one, 142.1, 0.05);
    EXPECT_NEAR(nav->Tsigma(), one, 1e-9);
    EXPECT_NEAR(nav->TsigmaMax(), one, 1e-9);
    EXPECT_NEAR(nav->TsigmaMin(), eight, 1e-9);
    // VDOP 2 with VDOP weight 2 weighs 1: the plain mean of the two.
    EXPECT_NEAR(nav->TsigmaAverage(), (eight + one) / 2.0, 1e-9);
    // The average (36.70 + 142.13) / 2 is about 89.4, shown as " 89".
    EXPECT_EQ(nav->TsigmaText(), "Tsigma 142 nsec (max 142, average  89, min  37)");
    EXPECT_EQ(nav->TimingCountText(), "2");

    // 3-D: four unknowns, d = (8 - 4 + 0.5) / 4; 2-D: three, d = (8 - 3 + 0.5) / 3.
    ASSERT_TRUE(Lock(kPositionMode3d, 8));
    Fix(kRefLat, kRefLon, kRefHae, kRefMsl, 1.0, 2.0, kPositionMode3d);
    // d = 4.5 / 4 = 1.125, so sqrt(8977.8) is about 94.7 ns.
    EXPECT_NEAR(nav->Tsigma(), std::sqrt(10100.0 / (4.5 / 4.0)), 1e-9);
    ASSERT_TRUE(Lock(kPositionMode2d, 8));
    Fix(kRefLat, kRefLon, kRefHae, kRefMsl, 1.0, 2.0, kPositionMode2d);
    // d = 5.5 / 3 is about 1.833, so sqrt(5509) is about 74.2 ns.
    EXPECT_NEAR(nav->Tsigma(), std::sqrt(10100.0 / (5.5 / 3.0)), 1e-9);

    // A mode the lock never fails in, with no satellites: no estimate.
    ASSERT_TRUE(Lock(7, 0));
    Fix(kRefLat, kRefLon, kRefHae, kRefMsl, 1.0, 2.0, 7);
    // The text is cleared rather than keeping the previous estimate.
    EXPECT_EQ(nav->TsigmaText(), "");

    // Resetting copies whatever Tsigma holds into max, min and average and restarts the counter.
    nav->ResetTimingFilter();
    EXPECT_EQ(nav->TimingCount(), 0.0);
    EXPECT_EQ(nav->TsigmaMax(), nav->Tsigma());
    EXPECT_EQ(nav->TsigmaMin(), nav->Tsigma());
    EXPECT_EQ(nav->TsigmaAverage(), nav->Tsigma());
}

TEST_F(GpsNavTest, TheLockNeedsAsManySatellitesAsTheSolutionHasUnknowns) {
    Make();
    struct Case {
        int mode;
        int satellites;
        bool locked;
    };
    // For each mode the count equal to its unknowns locks and one fewer does not; mode 5 needs
    // none.
    const Case cases[] = {
        {kPositionMode3d, 4, true},
        {kPositionMode3d, 3, false},
        {kPositionMode2d, 3, true},
        {kPositionMode2d, 2, false},
        {kPositionModeTiming, 1, true},
        {kPositionModeTiming, 0, false},
        {5, 0, true},
    };
    EXPECT_FALSE(nav->UpdateLockState(kPositionModeTiming, kLockTime))
        << "no satellite count known yet";
    for (const Case& c : cases) {
        nav->SetSatsUsed(c.satellites);
        EXPECT_EQ(nav->UpdateLockState(c.mode, kLockTime), c.locked)
            << "mode " << c.mode << ", " << c.satellites << " satellites";
        // Locked() reports the same result the lock test returned.
        EXPECT_EQ(nav->Locked(), c.locked);
    }
}

TEST_F(GpsNavTest, LosingTheLockCountsSecondsAndRestartsTheAverages) {
    Make();
    nav->SetFixDimension(3);
    EXPECT_TRUE(Lock(kPositionMode3d, 6));
    // The lock time formatted as day, month, two-digit year and time.
    EXPECT_EQ(nav->LockedSinceText(), "05Mar24 12:34:56 UTC");
    // A minute later the lock still holds, so the text keeps the second it was gained.
    EXPECT_TRUE(nav->UpdateLockState(kPositionMode3d, kLockTime + 60));
    EXPECT_EQ(nav->LockedSinceText(), "05Mar24 12:34:56 UTC") << "kept while the lock holds";
    Fix(kRefLat, kRefLon, kRefHae, kRefMsl, 1.0, 1.0);
    Fix(kRefLat + 0.001, kRefLon, kRefHae, kRefMsl, 1.0, 1.0);
    ASSERT_EQ(nav->PositionCount(), 2.0);
    ASSERT_FALSE(nav->TsigmaText().empty());

    // Three satellites are one short for 3-D, so the lock is lost and the first unlocked second is
    // counted.
    EXPECT_FALSE(Lock(kPositionMode3d, 3));
    EXPECT_EQ(nav->UnlockCount(), 1);
    EXPECT_EQ(nav->LockedSinceText(), "");
    // The first fix after the loss performs the restart: counters 0, reset pending, and the
    // average moved to this fix.
    Fix(kRefLat + 0.002, kRefLon, kRefHae, kRefMsl, 1.0, 1.0);
    EXPECT_EQ(nav->PositionCount(), 0.0) << "restart on unlock";
    EXPECT_TRUE(nav->ResetPending());
    EXPECT_EQ(nav->Average().latDeg, kRefLat + 0.002);
    EXPECT_EQ(nav->TsigmaText(), "No Timing Solution. Not enough satellites tracked.");
    for (int second = 1; second <= 3; ++second) {
        // Each lost lock test adds one second, whether or not fixes arrive.
        EXPECT_FALSE(Lock(kPositionMode3d, 3));
        Fix(kRefLat + 0.003, kRefLon, kRefHae, kRefMsl, 1.0, 1.0);
        EXPECT_EQ(nav->UnlockCount(), second) << "one more per displayed second";
    }
    EXPECT_EQ(nav->UnlockCountText(), "3");
    nav->ResetUnlockCount();
    EXPECT_EQ(nav->UnlockCount(), 0);

    // No new satellite count is set, so the last one, 3, is reused; that is enough for the three
    // unknowns of 2-D. One day later the date reads 06Mar24.
    EXPECT_TRUE(nav->UpdateLockState(kPositionMode2d, kLockTime + 86400));
    EXPECT_EQ(nav->LockedSinceText(), "06Mar24 12:34:56 UTC");
    // The pending reset lets the first locked fix start the average with counter 1.
    Fix(kRefLat + 0.004, kRefLon, kRefHae, kRefMsl, 1.0, 1.0, kPositionMode2d);
    EXPECT_EQ(nav->PositionCount(), 1.0);
    EXPECT_EQ(nav->Average().latDeg, kRefLat + 0.004) << "restarted at the first locked fix";
}

TEST_F(GpsNavTest, WithoutRestartOnUnlockTheAveragesSurviveALostLock) {
    // With restart on unlock off, a lost lock leaves the averages alone.
    ASSERT_TRUE(profile.WriteInt("Averaging Data", "Restart Averages On Unlock", 0));
    Make();
    nav->SetFixDimension(3);
    ASSERT_TRUE(Lock(kPositionMode3d, 6));
    Fix(kRefLat, kRefLon, kRefHae, kRefMsl, 1.0, 1.0);
    EXPECT_FALSE(Lock(kPositionMode3d, 2));
    // A fix one degree away during the lost lock changes neither the counter nor the average:
    // unlocked fixes are not averaged.
    Fix(kRefLat + 1.0, kRefLon, kRefHae, kRefMsl, 1.0, 1.0);
    EXPECT_EQ(nav->PositionCount(), 1.0);
    EXPECT_EQ(nav->Average().latDeg, kRefLat);
}

TEST_F(GpsNavTest, FixesThatAreNoPlaceAreIgnored) {
    Make();
    nav->SetFixDimension(3);
    ASSERT_TRUE(Lock(kPositionMode3d, 8));
    // The locator of this good fix is what each rejected fix must return.
    ASSERT_EQ(Fix(kRefLat, kRefLon, kRefHae, kRefMsl, 1.0, 1.0), "DM79qc.22");
    const GeoPosition before = nav->Average();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each entry spoils one field: NaN, infinity, latitude beyond 90, longitude beyond -180, or a
    // height outside the usable range on either side.
    const GeoPosition bad[] = {
        {nan, kRefLon, kRefHae, kRefMsl},  {kRefLat, nan, kRefHae, kRefMsl},
        {kRefLat, kRefLon, nan, kRefMsl},  {kRefLat, kRefLon, kRefHae, inf},
        {90.5, kRefLon, kRefHae, kRefMsl}, {kRefLat, -180.5, kRefHae, kRefMsl},
        {kRefLat, kRefLon, 1e6, kRefMsl},  {kRefLat, kRefLon, kRefHae, -2000.0},
    };
    for (const GeoPosition& p : bad) {
        EXPECT_EQ(Fix(p.latDeg, p.lonDeg, p.haeM, p.mslM, 1.0, 1.0), "DM79qc.22")
            << "the previous fix's locator stays";
        EXPECT_EQ(nav->PositionCount(), 1.0);
        // The stored current fix also stays at the last good one.
        EXPECT_EQ(nav->Current(), (GeoPosition{kRefLat, kRefLon, kRefHae, kRefMsl}));
        EXPECT_EQ(nav->Average(), before);
    }
}

TEST_F(GpsNavTest, AveragingAcrossTheDateLineStaysAtTheDateLine) {
    Make();
    // The reference sits just east of the date line.
    ASSERT_TRUE(nav->SetReferenceLocation({-17.0, 179.99999, 10.0, 0.0}));
    nav->SetFixDimension(3);
    ASSERT_TRUE(Lock(kPositionMode3d, 8));
    for (int i = 0; i < 10; ++i) {
        // The two longitudes lie 0.00002 deg apart across the date line; a plain arithmetic mean
        // of them would land near 0.
        const double lon = i % 2 == 0 ? 179.99999 : -179.99999;
        Fix(-17.0, lon, 10.0, 0.0, 1.5, 2.0);
    }
    // The average stays within 0.0001 deg of the date line on either side instead of drifting
    // toward longitude 0.
    EXPECT_GT(std::fabs(nav->Average().lonDeg), 179.9999) << nav->Average().lonDeg;
    EXPECT_LE(std::fabs(nav->Average().lonDeg), 180.0);
    // 0.00002 deg x cos(17 deg) x 111111.1 is about 2.1 m, the greatest spread the fixes allow.
    const double twoFixesApartM = 0.00002 * std::cos(-17.0 * 0.0174533) * 111111.1;
    EXPECT_LE(std::fabs(nav->Difference(PositionPair::RefAvg).lonM), twoFixesApartM);
    EXPECT_LE(std::fabs(nav->Difference(PositionPair::RefCur).lonM), twoFixesApartM + 1e-6);
    EXPECT_LE(nav->Rms(PositionPair::AvgCur).lonM, twoFixesApartM);
}

TEST_F(GpsNavTest, StoredAveragesReloadWhenContinuingAfterARestart) {
    // Storing 1 here switches on reloading of the stored averages at construction.
    ASSERT_TRUE(profile.WriteInt("Averaging Data", "Restart Averages On Startup", 1));
    Make();
    nav->SetFixDimension(3);
    ASSERT_TRUE(Lock(kPositionMode3d, 8));
    // With HDOP 1.5 and VDOP 2.0 both fixes weigh 1, so the average is their midpoint.
    Fix(39.0926, -104.6493, 2270.5, 2292.2, 1.5, 2.0);
    Fix(39.0927, -104.6494, 2270.9, 2292.6, 1.5, 2.0);
    const GeoPosition average = nav->Average();
    const ErrorTerms refCur = nav->MeanSquare(PositionPair::RefCur);
    // Destruction runs SaveAverages into the same profile.
    nav.reset();  // saves

    // The three counters in the order position, altitude, RMS, each printed with sixteen decimals.
    EXPECT_EQ(profile.Find("Averaging Data", "Averages - Weights"),
              "2.0000000000000000 2.0000000000000000 2.0000000000000000");
    // The midpoints 39.09265, -104.64935, 2270.7 and 2292.4, printed with their binary rounding,
    // which the reload must reproduce exactly.
    EXPECT_EQ(profile.Find("Averaging Data", "Averages - Position"),
              "39.0926499999999990 -104.6493499999999983 2270.6999999999998181 "
              "2292.3999999999996362");
    Make();
    EXPECT_EQ(nav->Average(), average);
    EXPECT_EQ(nav->PositionCount(), 2.0);
    // A successful reload leaves no reset pending, so the next fix continues the averages.
    EXPECT_FALSE(nav->ResetPending());
    const ErrorTerms& loaded = nav->MeanSquare(PositionPair::RefCur);
    // The tolerance is partly relative because the latitude mean square is in square metres and
    // can be large.
    EXPECT_NEAR(loaded.latM, refCur.latM, 1e-12 + refCur.latM * 1e-12);
    EXPECT_NEAR(loaded.haeM, refCur.haeM, 1e-12);
    EXPECT_NEAR(nav->Rms(PositionPair::RefCur).mslM, std::sqrt(refCur.mslM), 1e-12);
}

TEST_F(GpsNavTest, TheStoredWeightsOfAFullFilterReloadExactly) {
    ASSERT_TRUE(profile.WriteInt("Averaging Data", "Restart Averages On Startup", 1));
    // Large counters inside the accepted 0..999999 range reload unchanged.
    ASSERT_TRUE(profile.WriteString(
        "Averaging Data", "Averages - Weights",
        "28800.0000000000000000 28800.0000000000000000 86400.0000000000000000"));
    Make();
    EXPECT_EQ(nav->PositionCount(), 28800.0);
    EXPECT_EQ(nav->AltitudeCount(), 28800.0);
    EXPECT_EQ(nav->RmsCount(), 86400.0);
}

TEST_F(GpsNavTest, StoredAveragesThatDescribeNoPlaceOrNoFilterStartAfresh) {
    struct Case {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"Averages - Position", "95 0 0 0"}, {"Averages - Position", "0 0 1000000000 0"},
        {"Averages - Weights", "-1 0 0"},    {"Averages - Weights", "1000000 0 0"},
        {"Averages - RMS Lat", "0 -4 0"},
    };
    for (const Case& c : cases) {
        CMemoryProfile fresh;
        ASSERT_TRUE(fresh.WriteInt("Averaging Data", "Restart Averages On Startup", 1));
        // Valid counters are stored first so that only the case's own value can cause the reset.
        ASSERT_TRUE(fresh.WriteString("Averaging Data", "Averages - Weights", "5 5 5"));
        ASSERT_TRUE(fresh.WriteString("Averaging Data", c.key, c.text));
        CGpsNav loaded(state, nullptr, fresh);
        EXPECT_EQ(loaded.PositionCount(), 0.0) << c.key << " = " << c.text;
        EXPECT_TRUE(loaded.ResetPending()) << c.key << " = " << c.text;
    }
    // Numbers are read one by one; missing ones read 0.
    CMemoryProfile partial;
    ASSERT_TRUE(partial.WriteInt("Averaging Data", "Restart Averages On Startup", 1));
    // Extra spaces are skipped, and the two missing heights read 0.
    ASSERT_TRUE(partial.WriteString("Averaging Data", "Averages - Position", "  12.5   -7"));
    // A single number sets only the position counter; the altitude counter reads 0.
    ASSERT_TRUE(partial.WriteString("Averaging Data", "Averages - Weights", "3"));
    CGpsNav loaded(state, nullptr, partial);
    EXPECT_EQ(loaded.Average(), (GeoPosition{12.5, -7.0, 0.0, 0.0}));
    EXPECT_EQ(loaded.PositionCount(), 3.0);
    EXPECT_EQ(loaded.AltitudeCount(), 0.0);
}

TEST_F(GpsNavTest, WithoutContinueTheStoredAveragesAreIgnored) {
    // The continue setting is not written, so these counters are never read.
    ASSERT_TRUE(profile.WriteString("Averaging Data", "Averages - Weights", "5 5 5"));
    Make();
    EXPECT_EQ(nav->PositionCount(), 0.0);
    EXPECT_TRUE(nav->ResetPending());
}

TEST_F(GpsNavTest, SettingTheReferenceStoresItAndRescalesLongitude) {
    Make();
    // A latitude of 95 and a height of -1000.5 m are both refused.
    EXPECT_FALSE(nav->SetReferenceLocation({95.0, 0.0, 0.0, 0.0}));
    EXPECT_FALSE(nav->SetReferenceLocation({0.0, 0.0, -1000.5, 0.0}));
    EXPECT_EQ(nav->GetReferenceLocation().latDeg, kRefLat) << "a refused location changes nothing";

    ASSERT_TRUE(nav->SetReferenceLocation({60.0, -180.0, 100.0, 60.0}));
    EXPECT_EQ(nav->GetReferenceLocation(), (GeoPosition{60.0, 180.0, 100.0, 60.0}))
        << "-180 is kept as 180, the same meridian inside the stored range";
    // A new reference rescales the east-west metres per degree to its latitude.
    EXPECT_DOUBLE_EQ(nav->MetresPerDegreeLon(), std::cos(60.0 * 0.0174533) * 111111.1);
    EXPECT_EQ(profile.Find("RefLocation", "Latitude"), "60.0000000000000000");
    EXPECT_EQ(profile.Find("RefLocation", "Longitude"), "180.0000000000000000");
    EXPECT_EQ(profile.Find("RefLocation", "GPS Altitude"), "100.0000000000000000");
    EXPECT_EQ(profile.Find("RefLocation", "MSL Altitude"), "60.0000000000000000");
    // The flag is written with the reference even though it was not changed.
    EXPECT_EQ(profile.Find("RefLocation", "Ref_Loc_On_Start"), "1");
    nav->SetRefLocOnStart(false);
    EXPECT_EQ(profile.Find("RefLocation", "Ref_Loc_On_Start"), "0");

    nav->SetFixDimension(3);
    ASSERT_TRUE(Lock(kPositionMode3d, 8));
    Fix(10.0, 20.0, 30.0, 40.0, 1.0, 1.0);
    Fix(10.0002, 20.0, 30.0, 40.0, 1.5, 2.0);
    // The reference becomes the last reported fix, not the average.
    ASSERT_TRUE(nav->SetReferenceFromCurrent());
    EXPECT_EQ(nav->GetReferenceLocation(), (GeoPosition{10.0002, 20.0, 30.0, 40.0}));
    ASSERT_TRUE(nav->SetReferenceFromAverage());
    EXPECT_EQ(nav->GetReferenceLocation(), nav->Average());
    // The reference text is the same function applied to the adopted average.
    EXPECT_EQ(nav->FormatPosition(PositionKind::Reference, 4),
              FormatPositionText(nav->Average(), 4));
    // Format 4 prints latitude and longitude with seven decimals and the heights with two.
    EXPECT_EQ(nav->FormatPosition(PositionKind::Current, 4), "10.0002000, 20.0000000,30.00,40.00");
}

TEST_F(GpsNavTest, DialogResetsAndSettings) {
    Make();
    nav->SetFixDimension(2);
    // The position mode passed and the fix dimension are set separately; the first fix here is 2-D
    // and counts for the position only.
    ASSERT_TRUE(Lock(kPositionMode3d, 8));
    Fix(10.0, 20.0, 30.0, 40.0, 1.0, 1.0);
    nav->SetFixDimension(3);
    Fix(10.0, 20.0, 30.0, 40.0, 1.0, 1.0);
    // Two position steps and one altitude step, hence 2/1.
    EXPECT_EQ(nav->PositionCountText(), "2/1");
    EXPECT_EQ(nav->RmsCountText(), "2");
    // A third fix moves the average away so the reset's effect shows.
    Fix(10.001, 20.0, 30.0, 40.0, 1.0, 1.0);
    nav->ResetPositionFilter();
    EXPECT_EQ(nav->PositionCountText(), "0");
    EXPECT_EQ(nav->Average(), nav->Current());
    nav->ResetRmsFilter();
    EXPECT_EQ(nav->RmsCount(), 0.0);
    nav->ResetAllFilters();
    EXPECT_EQ(nav->TimingCount(), 0.0);

    AveragingSettings s = nav->Settings();
    s.hdopWeight = 0.0;
    // A refused setting leaves the stored settings unchanged.
    EXPECT_FALSE(nav->ApplySettings(s)) << "a weight of 0 is refused";
    s.hdopWeight = 3.0;
    s.positionWeightLimit = 600.0;
    ASSERT_TRUE(nav->ApplySettings(s));
    EXPECT_EQ(nav->Settings().hdopWeight, 3.0);
    // Settings are stored zero-padded with one decimal.
    EXPECT_EQ(profile.Find("Averaging Data", "HDOP Weight"), "03.0");
    EXPECT_EQ(profile.Find("Averaging Data", "Position Weight Limit"), "000600.0");
}

TEST_F(GpsNavTest, MotorolaModelsSixAndElevenNeverWeightByDop) {
    // Model 11 behind the Motorola binary receive-only mode forces DOP weighting off.
    state.interfaceMode = InterfaceMode::MotorolaBinaryRxOnly;
    state.identity.rxModel = ModelFromCode(11);
    Make();
    EXPECT_TRUE(nav->DopWeightingForcedOff());
    // The flag stays cleared even though the default settings turn it on.
    EXPECT_FALSE(nav->Settings().useDopWeighting) << "cleared by the reset at start";
    // Changing the state after construction changes the answer, so the test is made from the state
    // each time.
    state.identity.rxModel = ModelFromCode(7);
    EXPECT_FALSE(nav->DopWeightingForcedOff());
    // The mode with commands to the receiver is covered as well, with model 6.
    state.interfaceMode = InterfaceMode::MotorolaBinary;
    state.identity.rxModel = ModelFromCode(6);
    EXPECT_TRUE(nav->DopWeightingForcedOff());
}

TEST_F(GpsNavTest, TheErrorTermsBoxListsDifferencesAndRmsOfTheThreePairs) {
    Make();
    const std::string zeros =
        ":\t   0.00 m\t   0.00 m\t    0.00 m\t    0.0 m\t    0.0 m\r\n"
        "\tRMS:\t   0.00\t   0.00\t    0.00\t    0.0\t    0.0";
    EXPECT_EQ(nav->ReportText(),
              "\t\tLatitude\tLongitude\t    - 2D -\tAlt(GPS)\tAlt(MSL)\r\nRef-Avg" + zeros +
                  "\r\nAvg-Cur" + zeros + "\r\nRef-Cur" + zeros);
    nav->SetFixDimension(3);
    ASSERT_TRUE(Lock(kPositionMode3d, 8));
    // A fix 3 m below the reference ellipsoid height and 1.5 m above its sea-level height gives
    // +3.0 and -1.5 for reference minus average.
    Fix(kRefLat, kRefLon, kRefHae - 3.0, kRefMsl + 1.5, 1.5, 2.0);
    const std::string report = nav->ReportText();
    EXPECT_NE(report.find("Ref-Avg:\t   0.00 m\t   0.00 m\t    0.00 m\t    3.0 m\t   -1.5 m\r\n"),
              std::string::npos)
        << report;
}

TEST_F(GpsNavTest, NavigationTextsOfTheCurrentState) {
    Make();
    // All DOPs are -1 at first, so the text is empty.
    EXPECT_EQ(nav->DopSummaryText(), "");
    nav->SetDops(2.0, 1.5, -1.0, -1.0, 0.8);
    // DOPs of -1 are left out; each shown value is followed by a space.
    EXPECT_EQ(nav->DopSummaryText(), "DOPs: G=2.0 P=1.5 T=0.8 ");
    // The fix is stored without a lock; 2270.68 - 2292.38 = -21.70 m.
    Fix(kRefLat, kRefLon, kRefHae, kRefMsl);
    EXPECT_NEAR(nav->CurrentGeoidSeparation(), -21.70, 1e-9);
}

TEST(ReferenceFollowUpTest, TheModeDecidesHowTheReceiverLearnsANewReference) {
    EXPECT_EQ(ReferenceFollowUpFor(InterfaceMode::MotorolaBinary),
              ReferenceFollowUp::SendToReceiver);
    EXPECT_EQ(ReferenceFollowUpFor(InterfaceMode::GarminNmea), ReferenceFollowUp::SendToReceiver);
    EXPECT_EQ(ReferenceFollowUpFor(InterfaceMode::MotorolaBinaryRxOnly),
              ReferenceFollowUp::Nothing);
    EXPECT_EQ(ReferenceFollowUpFor(InterfaceMode::CmcSuperstarRxOnly), ReferenceFollowUp::Nothing);
    // Every mode not named above reruns the receiver initialisation.
    for (const InterfaceMode mode :
         {InterfaceMode::MotorolaLoran, InterfaceMode::MotorolaNmea, InterfaceMode::GenericNmea,
          InterfaceMode::CmcAllstar, InterfaceMode::UbloxUbx, InterfaceMode::UbloxNmea,
          InterfaceMode::Search}) {
        // The mode number labels a failing case.
        EXPECT_EQ(ReferenceFollowUpFor(mode), ReferenceFollowUp::Reinitialise)
            << InterfaceModeNumber(mode);
    }
}

}  // namespace
}  // namespace horalux
