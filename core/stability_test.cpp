#include "core/stability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace horalux {
namespace {

// The textbook sums, term by term (O(N*m)), written independently of the
// sliding-window code: squared sums over one run, and their counts.
struct Direct {
    double adevSum = 0.0;
    std::int64_t adevTerms = 0;
    double mdevSum = 0.0;
    std::int64_t mdevTerms = 0;
};

void DirectRun(const std::vector<double>& x, std::int64_t m, Direct& d) {
    const auto n = static_cast<std::int64_t>(x.size());
    const auto at = [&x](std::int64_t i) { return x[static_cast<std::size_t>(i)]; };
    for (std::int64_t i = 0; i <= n - 2 * m - 1; ++i) {
        const double v = at(i + 2 * m) - 2.0 * at(i + m) + at(i);
        d.adevSum += v * v;
        ++d.adevTerms;
    }
    for (std::int64_t j = 0; j <= n - 3 * m; ++j) {
        double inner = 0.0;
        for (std::int64_t i = j; i < j + m; ++i) {
            inner += at(i + 2 * m) - 2.0 * at(i + m) + at(i);
        }
        d.mdevSum += inner * inner;
        ++d.mdevTerms;
    }
}

double DirectAdev(const Direct& d, double tau) {
    return std::sqrt(d.adevSum / (2.0 * tau * tau * static_cast<double>(d.adevTerms)));
}

double DirectMdev(const Direct& d, std::int64_t m, double tau) {
    const double md = static_cast<double>(m);
    return std::sqrt(d.mdevSum / (2.0 * md * md * tau * tau * static_cast<double>(d.mdevTerms)));
}

std::vector<double> WhitePhase(std::size_t n, double sigma, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<double> x(n);
    for (double& v : x) {
        v = noise(rng);
    }
    return x;
}

// Frequency as a random walk: phase is the double sum of white noise.
std::vector<double> RandomWalkFrequency(std::size_t n, double sigma, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<double> x(n);
    double y = 0.0;
    double phase = 0.0;
    for (double& v : x) {
        y += noise(rng);
        phase += y;
        v = phase;
    }
    return x;
}

// NBS14: the nine frequency values of the classic NBS/NIST test set, taken
// as phase by summing them from 0 with tau0 = 1. Published values: ADEV
// (overlapping) 91.22945 and 85.95287, MDEV 91.22945 and 74.78849, TDEV
// 52.67135 and 86.35831 at tau = 1 and 2.
TEST(PhaseStability, MatchesTheNbs14ReferenceValues) {
    const std::vector<double> y = {892, 809, 823, 798, 671, 644, 883, 903, 677};
    std::vector<double> x = {0.0};
    for (const double v : y) {
        x.push_back(x.back() + v);
    }
    const std::vector<StabilityPoint> points = PhaseStability(x, 1.0);
    ASSERT_EQ(points.size(), 2U);  // m = 4 needs 12 samples, there are 10
    struct Expected {
        double adev, mdev, tdev;
        std::int64_t adevTerms, mdevTerms;
    };
    const Expected expected[] = {{91.22945, 91.22945, 52.67135, 8, 8},
                                 {85.95287, 74.78849, 86.35831, 6, 5}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(points[i].adev, expected[i].adev, 5e-6);
        EXPECT_NEAR(points[i].mdev, expected[i].mdev, 5e-6);
        EXPECT_NEAR(points[i].tdev, expected[i].tdev, 5e-6);
        EXPECT_EQ(points[i].adevTerms, expected[i].adevTerms);
        EXPECT_EQ(points[i].mdevTerms, expected[i].mdevTerms);
    }
}

TEST(PhaseStability, EqualsTheTermByTermSumsOnRandomData) {
    const std::vector<double> x = WhitePhase(1000, 3e-9, 7);
    const std::vector<StabilityPoint> points = PhaseStability(x, 2.0);
    // m = 1 .. 256 (3 * 512 > 1000)
    ASSERT_EQ(points.size(), 9U);
    for (const StabilityPoint& p : points) {
        SCOPED_TRACE(p.m);
        Direct d;
        DirectRun(x, p.m, d);
        EXPECT_DOUBLE_EQ(p.tau, 2.0 * static_cast<double>(p.m));
        EXPECT_EQ(p.adevTerms, d.adevTerms);
        EXPECT_EQ(p.mdevTerms, d.mdevTerms);
        EXPECT_NEAR(p.adev, DirectAdev(d, p.tau), 1e-9 * DirectAdev(d, p.tau));
        EXPECT_NEAR(p.mdev, DirectMdev(d, p.m, p.tau), 1e-9 * DirectMdev(d, p.m, p.tau));
        EXPECT_NEAR(p.tdev, p.tau / std::sqrt(3.0) * DirectMdev(d, p.m, p.tau), 1e-9 * p.tdev);
    }
}

// A gap splits the series: no term spans it, so a phase jump across the
// gap (as after a counter restart) leaves the figures those of the two
// runs pooled; a repeated index also starts a new run.
TEST(PhaseStability, AGapSplitsTheSeriesAndTheRunsArePooled) {
    const std::vector<double> first = WhitePhase(300, 1e-9, 11);
    std::vector<double> second = WhitePhase(200, 1e-9, 12);
    std::vector<PhaseSample> samples;
    for (std::size_t i = 0; i < first.size(); ++i) {
        samples.push_back({static_cast<std::int64_t>(i), first[i]});
    }
    for (std::size_t i = 0; i < second.size(); ++i) {
        second[i] += 0.25;  // a quarter-second jump across the gap
        samples.push_back({static_cast<std::int64_t>(i + 305), second[i]});
    }
    const std::vector<StabilityPoint> points = PhaseStability(samples, 1.0);
    ASSERT_EQ(points.size(), 7U);  // m up to 64: 3 * 64 <= 300
    for (const StabilityPoint& p : points) {
        SCOPED_TRACE(p.m);
        Direct d;
        DirectRun(first, p.m, d);
        DirectRun(second, p.m, d);
        EXPECT_EQ(p.adevTerms, d.adevTerms);
        EXPECT_EQ(p.mdevTerms, d.mdevTerms);
        EXPECT_NEAR(p.adev, DirectAdev(d, p.tau), 1e-9 * p.adev);
        EXPECT_NEAR(p.mdev, DirectMdev(d, p.m, p.tau), 1e-9 * p.mdev);
        EXPECT_LT(p.adev, 1e-8);  // the jump would give about 0.1
    }
    // The second run numbered on from the first's last index (299 repeated):
    // still two runs.
    for (std::size_t i = 300; i < samples.size(); ++i) {
        samples[i].index = static_cast<std::int64_t>(i) - 1;
    }
    EXPECT_EQ(PhaseStability(samples, 1.0)[0].adevTerms, 298 + 198);
}

// White phase noise: ADEV falls as 1/tau; the time
// deviation falls as 1/sqrt(tau). Random-walk frequency: ADEV rises as
// sqrt(tau).
TEST(PhaseStability, SlopesOfWhitePhaseAndRandomWalkFrequency) {
    const double sigma = 5e-9;
    const std::vector<StabilityPoint> white = PhaseStability(WhitePhase(30000, sigma, 3), 1.0);
    ASSERT_GE(white.size(), 10U);
    // White PM: ADEV(tau) = sqrt(3) * sigma / tau for the overlapping form.
    for (const StabilityPoint& p : white) {
        if (p.m > 64) {
            break;  // few independent terms: the estimate scatters more
        }
        SCOPED_TRACE(p.m);
        EXPECT_NEAR(p.adev * p.tau / (std::sqrt(3.0) * sigma), 1.0, 0.10);
    }
    const double whiteSlope = std::log(white[6].adev / white[0].adev) / std::log(64.0);
    EXPECT_NEAR(whiteSlope, -1.0, 0.05);
    const double tdevSlope = std::log(white[6].tdev / white[0].tdev) / std::log(64.0);
    EXPECT_NEAR(tdevSlope, -0.5, 0.05);

    const std::vector<StabilityPoint> walk =
        PhaseStability(RandomWalkFrequency(30000, 1e-12, 5), 1.0);
    ASSERT_GE(walk.size(), 8U);
    const double walkSlope = std::log(walk[7].adev / walk[1].adev) / std::log(64.0);
    EXPECT_NEAR(walkSlope, 0.5, 0.1);
}

TEST(PhaseStability, TooShortOrBadTauGivesNothing) {
    const std::vector<double> two = {1.0, 2.0};
    EXPECT_TRUE(PhaseStability(two, 1.0).empty());
    const std::vector<double> three = {1.0, 2.0, 4.0};
    EXPECT_EQ(PhaseStability(three, 1.0).size(), 1U);
    EXPECT_TRUE(PhaseStability(three, 0.0).empty());
    EXPECT_TRUE(PhaseStability(three, -1.0).empty());
    EXPECT_TRUE(PhaseStability(three, std::nan("")).empty());
}

}  // namespace
}  // namespace horalux
