// A PC clock for tests: set, advanced and stepped by the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace horalux {

// UTC and monotonic time that move only when told to, and a fixed zone.
// All methods are thread-safe (one mutex).
class CSimClock final : public IClock {
  public:
    // UTC starts at start, monotonic time at monotonicStart; the zone is UTC
    // (bias 0, no daylight, both names "UTC").
    explicit CSimClock(UtcTime start = UtcTime{},
                       std::chrono::nanoseconds monotonicStart = std::chrono::nanoseconds::zero());

    [[nodiscard]] UtcTime NowUtc() const override;
    [[nodiscard]] std::chrono::nanoseconds Monotonic() const override;
    // The zone last given to SetZone, whatever utcSeconds.
    [[nodiscard]] ZoneInfo LocalZone(std::int64_t utcSeconds) const override;

    // Sets UTC (nanoseconds are brought into 0..999999999); monotonic time
    // does not move.
    void SetUtc(UtcTime utc);
    // Time passes: UTC and monotonic time both move by d. A negative d counts
    // as zero (monotonic time never goes back).
    void AdvanceBy(std::chrono::nanoseconds d);
    // The clock is stepped, as a clock setter does: UTC moves by d (either
    // sign), monotonic time does not.
    void StepUtc(std::chrono::nanoseconds d);
    void SetZone(ZoneInfo zone);

  private:
    mutable std::mutex mutex_;
    UtcTime utc_;
    std::chrono::nanoseconds monotonic_;
    ZoneInfo zone_;
};

// utc + d with the nanoseconds kept in 0..999999999 (seconds floored).
[[nodiscard]] UtcTime AddToUtc(UtcTime utc, std::chrono::nanoseconds d);

}  // namespace horalux
