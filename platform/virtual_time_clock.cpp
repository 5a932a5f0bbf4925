/*
 * Derives wall time on every read instead of storing it: NowUtc adds the loop's virtual time
 * elapsed since construction and the summed steps to the start instant, so moving the loop moves
 * UTC with no call here.
 */
#include "platform/virtual_time_clock.h"

#include <utility>

#include "platform/sim_clock.h"

namespace horalux {

CVirtualTimeClock::CVirtualTimeClock(const IEventLoop& eventLoop, UtcTime start)
    : loop(eventLoop), startUtc(start), loopStart(eventLoop.Now()) {
    zone.standardName = "UTC";
    zone.daylightName = "UTC";
}

UtcTime CVirtualTimeClock::NowUtc() const {
    std::chrono::nanoseconds steps{0};
    {
        const std::lock_guard<std::mutex> lock(mutex);
        steps = stepSum;
    }
    return AddToUtc(startUtc, (loop.Now() - loopStart) + steps);
}

std::chrono::nanoseconds CVirtualTimeClock::Monotonic() const {
    return loop.Now();
}

ZoneInfo CVirtualTimeClock::LocalZone(std::int64_t /*utcSeconds*/) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return zone;
}

void CVirtualTimeClock::StepUtc(std::chrono::nanoseconds d) {
    const std::lock_guard<std::mutex> lock(mutex);
    stepSum += d;
}

void CVirtualTimeClock::SetZone(ZoneInfo newZone) {
    const std::lock_guard<std::mutex> lock(mutex);
    zone = std::move(newZone);
}

}  // namespace horalux
