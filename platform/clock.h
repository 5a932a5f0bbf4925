// The PC clock as the logic sees it: UTC wall time with nanoseconds,
// monotonic time and the local time zone. CSystemClock reads the kernel;
// CSimClock is set and advanced by tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace horalux {

// A UTC wall-clock reading: whole seconds since 1970-01-01 00:00:00 UTC plus
// nanoseconds 0..999999999 (for negative times, seconds is floored).
struct UtcTime {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;

    [[nodiscard]] std::int32_t Milliseconds() const { return nanoseconds / 1000000; }
    friend bool operator==(const UtcTime&, const UtcTime&) = default;
};

// The local time zone in force at one instant.
struct ZoneInfo {
    // UTC minus local time in minutes, daylight saving included
    // (Central European Summer Time gives -120, US Eastern Standard +300).
    std::int32_t biasMinutes = 0;
    bool daylight = false;
    std::string standardName;  // "CET", "EST", "UTC"
    std::string daylightName;  // "CEST", "EDT"; equal to standardName when the zone has none
};

class IClock {
  public:
    virtual ~IClock() = default;
    // Thread-safe. CLOCK_REALTIME.
    [[nodiscard]] virtual UtcTime NowUtc() const = 0;
    // Thread-safe. CLOCK_MONOTONIC, nanoseconds since an arbitrary origin.
    [[nodiscard]] virtual std::chrono::nanoseconds Monotonic() const = 0;
    // Thread-safe. The zone in force at utcSeconds.
    [[nodiscard]] virtual ZoneInfo LocalZone(std::int64_t utcSeconds) const = 0;
};

}  // namespace horalux
