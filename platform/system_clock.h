// The PC clock as the kernel keeps it.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace horalux {

// Reads CLOCK_REALTIME, CLOCK_MONOTONIC and the local time zone (TZ or
// /etc/localtime) through localtime_r. All methods are thread-safe.
class CSystemClock final : public IClock {
  public:
    // Calls tzset() once, so that the zone is read before any thread asks.
    // Construct it before starting threads that use it (tzset is not
    // thread-safe against a concurrent localtime_r).
    CSystemClock();

    [[nodiscard]] UtcTime NowUtc() const override;
    [[nodiscard]] std::chrono::nanoseconds Monotonic() const override;
    // The zone in force at utcSeconds: bias and daylight flag from that
    // instant; the other name from an instant of the other kind within the
    // year that follows (none there: both names are the same). Out of the
    // range of the C library: bias 0, no daylight, empty names.
    [[nodiscard]] ZoneInfo LocalZone(std::int64_t utcSeconds) const override;
};

}  // namespace horalux
