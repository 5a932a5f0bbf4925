#include "core/stability.h"

#include <algorithm>
#include <cmath>

namespace horalux {

namespace {

// Sums of squares and term counts of one m, pooled over the runs.
struct Accumulated {
    double adevSum = 0.0;
    std::int64_t adevTerms = 0;
    double mdevSum = 0.0;
    std::int64_t mdevTerms = 0;
};

// Adds the terms of one unbroken run x[0..n) at averaging factor m.
// The modified Allan deviation's inner sum of m second differences slides
// along the run: one difference enters and one leaves per step, O(n).
void AccumulateRun(std::span<const double> x, std::int64_t m, Accumulated& acc) {
    const auto n = static_cast<std::int64_t>(x.size());
    const auto at = [&x](std::int64_t i) { return x[static_cast<std::size_t>(i)]; };
    const auto second = [&](std::int64_t i) { return at(i + 2 * m) - 2.0 * at(i + m) + at(i); };
    for (std::int64_t i = 0; i + 2 * m < n; ++i) {
        const double d = second(i);
        acc.adevSum += d * d;
        ++acc.adevTerms;
    }
    if (3 * m > n) {
        return;
    }
    double window = 0.0;
    for (std::int64_t i = 0; i < m; ++i) {
        window += second(i);
    }
    for (std::int64_t j = 0;; ++j) {
        acc.mdevSum += window * window;
        ++acc.mdevTerms;
        if (j + 3 * m >= n) {
            break;
        }
        window += second(j + m) - second(j);
    }
}

}  // namespace

std::vector<StabilityPoint> PhaseStability(std::span<const PhaseSample> samples, double tau0) {
    std::vector<StabilityPoint> points;
    if (samples.empty() || !(tau0 > 0.0)) {
        return points;
    }
    // The unbroken runs, as [begin, end) positions in samples; the phase
    // values copied once into one contiguous buffer.
    std::vector<double> x;
    x.reserve(samples.size());
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t begin = 0;
    std::int64_t longest = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        x.push_back(samples[i].x);
        const bool last = i + 1 == samples.size();
        if (last || samples[i + 1].index != samples[i].index + 1) {
            runs.emplace_back(begin, i + 1);
            longest = std::max(longest, static_cast<std::int64_t>(i + 1 - begin));
            begin = i + 1;
        }
    }
    for (std::int64_t m = 1; 3 * m <= longest; m *= 2) {
        Accumulated acc;
        for (const auto& [from, to] : runs) {
            AccumulateRun(std::span<const double>(x).subspan(from, to - from), m, acc);
        }
        StabilityPoint point;
        point.m = m;
        point.tau = static_cast<double>(m) * tau0;
        point.adevTerms = acc.adevTerms;
        point.mdevTerms = acc.mdevTerms;
        const double md = static_cast<double>(m);
        point.adev = std::sqrt(acc.adevSum /
                               (2.0 * point.tau * point.tau * static_cast<double>(acc.adevTerms)));
        point.mdev = std::sqrt(acc.mdevSum / (2.0 * md * md * point.tau * point.tau *
                                              static_cast<double>(acc.mdevTerms)));
        point.tdev = point.tau / std::sqrt(3.0) * point.mdev;
        points.push_back(point);
    }
    return points;
}

std::vector<StabilityPoint> PhaseStability(std::span<const double> x, double tau0) {
    std::vector<PhaseSample> samples(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        samples[i] = PhaseSample{static_cast<std::int64_t>(i), x[i]};
    }
    return PhaseStability(samples, tau0);
}

}  // namespace horalux
