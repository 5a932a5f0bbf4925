// A PC clock for engine tests that runs on an event loop's virtual time: its
// monotonic time is the loop's Now(), and its UTC moves with the loop and
// by any step the test applies, the way a clock setter steps the real clock.
// With it a test can step the wall clock back or forward in the middle of a
// wait and check that the engine's timeouts do not notice.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace horalux {

// NowUtc() = startUtc + (loop.Now() - loop time at construction) + the sum of
// every StepUtc; Monotonic() = loop.Now(). The zone is UTC until SetZone.
// All methods are thread-safe as far as loop.Now() is (CVirtualEventLoop's
// is). REQUIRES: loop outlives the clock.
class CVirtualTimeClock final : public IClock {
  public:
    CVirtualTimeClock(const IEventLoop& loop, UtcTime startUtc);

    [[nodiscard]] UtcTime NowUtc() const override;
    [[nodiscard]] std::chrono::nanoseconds Monotonic() const override;
    // The zone last given to SetZone, whatever utcSeconds.
    [[nodiscard]] ZoneInfo LocalZone(std::int64_t utcSeconds) const override;

    // The wall clock is stepped by d (either sign); monotonic time is not.
    void StepUtc(std::chrono::nanoseconds d);
    void SetZone(ZoneInfo zone);

  private:
    const IEventLoop& loop;
    const UtcTime startUtc;
    const MonoTime loopStart;
    mutable std::mutex mutex;
    std::chrono::nanoseconds stepSum{0};  // guarded by mutex
    ZoneInfo zone;                        // guarded by mutex
};

}  // namespace horalux
