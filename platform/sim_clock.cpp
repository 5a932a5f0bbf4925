/*
 * Simulates a clock whose UTC, monotonic time and zone change only through its setters, all under
 * one mutex. UTC is kept normalised by Normalise, which floors the seconds so the nanoseconds stay
 * in 0..999999999.
 */
#include "platform/sim_clock.h"

#include <algorithm>
#include <utility>

namespace horalux {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// Seconds and nanoseconds with the nanoseconds in 0..999999999, for any sign.
UtcTime Normalise(std::int64_t seconds, std::int64_t nanoseconds) {
    // Division truncates toward zero: -1500000000 ns gives carry -1 and rest -500000000, then rest
    // becomes 500000000 and carry -2, which is 1.5 s earlier.
    std::int64_t carry = nanoseconds / kNsPerSecond;
    std::int64_t rest = nanoseconds % kNsPerSecond;
    if (rest < 0) {
        rest += kNsPerSecond;
        --carry;
    }
    return UtcTime{seconds + carry, static_cast<std::int32_t>(rest)};
}

}  // namespace

UtcTime AddToUtc(UtcTime utc, std::chrono::nanoseconds d) {
    const std::int64_t ns = d.count();
    // The duration is split into whole seconds and a remainder before adding, so the nanosecond
    // sum stays small however large d is.
    return Normalise(utc.seconds + ns / kNsPerSecond, utc.nanoseconds + ns % kNsPerSecond);
}

CSimClock::CSimClock(UtcTime start, std::chrono::nanoseconds monotonicStart)
    : utc_(Normalise(start.seconds, start.nanoseconds)), monotonic_(monotonicStart) {
    zone_.standardName = "UTC";
    zone_.daylightName = "UTC";
}

UtcTime CSimClock::NowUtc() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return utc_;
}

std::chrono::nanoseconds CSimClock::Monotonic() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return monotonic_;
}

ZoneInfo CSimClock::LocalZone(std::int64_t /*utcSeconds*/) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return zone_;
}

void CSimClock::SetUtc(UtcTime utc) {
    const std::lock_guard<std::mutex> lock(mutex_);
    utc_ = Normalise(utc.seconds, utc.nanoseconds);
}

void CSimClock::AdvanceBy(std::chrono::nanoseconds d) {
    // Clamped before locking; AdvanceBy(-5 s) leaves both clocks where they are.
    d = std::max(d, std::chrono::nanoseconds::zero());
    const std::lock_guard<std::mutex> lock(mutex_);
    utc_ = AddToUtc(utc_, d);
    monotonic_ += d;
}

void CSimClock::StepUtc(std::chrono::nanoseconds d) {
    const std::lock_guard<std::mutex> lock(mutex_);
    utc_ = AddToUtc(utc_, d);
}

void CSimClock::SetZone(ZoneInfo zone) {
    const std::lock_guard<std::mutex> lock(mutex_);
    zone_ = std::move(zone);
}

}  // namespace horalux
