#include "platform/system_clock.h"

#include <time.h>

#include <string>

namespace horalux {

namespace {

// Steps of half a month over one year: short enough not to miss a daylight
// period of a month, few enough to stay cheap (24 calls of localtime_r).
constexpr std::int64_t kProbeStepSeconds = 15 * 86400;
constexpr int kProbeCount = 25;

bool ToLocal(std::int64_t utcSeconds, tm& out) {
    const auto t = static_cast<time_t>(utcSeconds);
    return localtime_r(&t, &out) != nullptr;
}

std::string ZoneName(const tm& local) {
    return local.tm_zone != nullptr ? local.tm_zone : "";
}

}  // namespace

CSystemClock::CSystemClock() {
    tzset();
}

UtcTime CSystemClock::NowUtc() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

std::chrono::nanoseconds CSystemClock::Monotonic() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

ZoneInfo CSystemClock::LocalZone(std::int64_t utcSeconds) const {
    tm local{};
    if (!ToLocal(utcSeconds, local)) {
        return ZoneInfo{};
    }
    ZoneInfo zone;
    // tm_gmtoff is local minus UTC in seconds; the bias is UTC minus local.
    zone.biasMinutes = static_cast<std::int32_t>(-local.tm_gmtoff / 60);
    zone.daylight = local.tm_isdst > 0;
    const std::string name = ZoneName(local);
    std::string other = name;
    // The global tzname[] would give the names of the zone's latest rules
    // and is shared with tzset; the names of instants are exact and safe.
    for (int i = 1; i < kProbeCount; ++i) {
        tm probe{};
        if (ToLocal(utcSeconds + i * kProbeStepSeconds, probe) &&
            (probe.tm_isdst > 0) != zone.daylight) {
            other = ZoneName(probe);
            break;
        }
    }
    zone.standardName = zone.daylight ? other : name;
    zone.daylightName = zone.daylight ? name : other;
    return zone;
}

}  // namespace horalux
