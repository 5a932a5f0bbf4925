// Frequency stability of a time-error (phase) series: the overlapping Allan
// deviation, the modified Allan deviation and the time deviation, at
// averaging times tau = m * tau0 for m = 1, 2, 4, ... (octaves).
//
// The series is given as samples x (seconds, e.g. a counter's 1PPS minus the
// reference, signs as measured) taken every tau0 seconds, each with its
// sample number (time / tau0). A missing sample splits the series: every
// term of a statistic needs an unbroken run of consecutive samples, so the
// terms are taken inside each unbroken run and pooled over all runs (nothing
// is interpolated across a gap). Pure arithmetic: no I/O, no locking; the
// only allocations are the result vectors.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace horalux {

// One averaging time. Each deviation is dimensionless (adev, mdev) or in
// seconds (tdev); terms count the squared differences averaged for it.
struct StabilityPoint {
    std::int64_t m = 0;          // averaging factor: tau = m * tau0
    double tau = 0.0;            // seconds
    double adev = 0.0;           // overlapping Allan deviation
    double mdev = 0.0;           // modified Allan deviation
    double tdev = 0.0;           // time deviation, seconds: tau / sqrt(3) * mdev
    std::int64_t adevTerms = 0;  // second differences x[i+2m] - 2x[i+m] + x[i]
    std::int64_t mdevTerms = 0;  // sums of m consecutive second differences
};

// A phase sample: its sample number (consecutive numbers are tau0 apart)
// and the time error in seconds.
struct PhaseSample {
    std::int64_t index = 0;
    double x = 0.0;
};

// The statistics at m = 1, 2, 4, ... for every m whose modified Allan
// deviation has at least one term in some unbroken run (3m <= run length);
// the overlapping Allan deviation needs 2m + 1 samples, so it has a term
// wherever the modified one has. samples must be in increasing index order
// (a repeated or decreasing index starts a new run). tau0 > 0. Empty when
// no run holds 3 samples.
[[nodiscard]] std::vector<StabilityPoint> PhaseStability(std::span<const PhaseSample> samples,
                                                         double tau0);

// The same for a series without gaps: x[i] taken at i * tau0.
[[nodiscard]] std::vector<StabilityPoint> PhaseStability(std::span<const double> x, double tau0);

}  // namespace horalux
