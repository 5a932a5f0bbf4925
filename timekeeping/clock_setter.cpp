/*
 * Implements the PC clock setters named in the "Time Sync" settings: a relative CLOCK_REALTIME
 * step through an injectable clock_adjtime call, and a dry run that only logs. It also converts
 * between the "Clock Setter" text and ClockSetterChoice, and builds the chosen setter. For the
 * shared-memory exporter, the factory attaches the segment first and returns null with an error
 * text when attaching fails.
 */
#include "timekeeping/clock_setter.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/gps_time.h"
#include "timekeeping/shm_export.h"

namespace horalux {
namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

std::string ErrorText(int errorCode) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    // A null text is replaced by a fixed message so the result is never built from a null pointer.
    return text != nullptr ? std::string(text) : std::string("Unknown error");
}

}  // namespace

std::int64_t ClockSetting::OffsetNs() const {
    // Widening the nanoseconds before subtracting keeps the difference signed. Example: target 10
    // s + 100 ns and stamp 9 s + 999999900 ns give 1000000000 − 999999800 = 200 ns.
    return (target.seconds - pcStamp.seconds) * kNsPerSecond +
           (std::int64_t{target.nanoseconds} - pcStamp.nanoseconds);
}

ClockAdjtimeCall SystemClockAdjtime() {
    return [](clockid_t clock, struct timex& tx) { return clock_adjtime(clock, &tx); };
}

void FillSetOffset(std::int64_t offsetNs, struct timex& tx) {
    // Zeroing tx first ensures no mode bits other than the two set here reach the kernel.
    tx = {};
    tx.modes = ADJ_SETOFFSET | ADJ_NANO;
    std::int64_t seconds = offsetNs / kNsPerSecond;
    std::int64_t nanoseconds = offsetNs % kNsPerSecond;
    // C++ division truncates toward zero, so a negative remainder is folded into the seconds.
    // Example: −1500000000 ns gives −1 s and −500000000 ns, then −2 s and 500000000 ns.
    if (nanoseconds < 0) {
        nanoseconds += kNsPerSecond;
        --seconds;
    }
    tx.time.tv_sec = static_cast<time_t>(seconds);
    // With ADJ_NANO the kernel reads this field as nanoseconds, despite its name.
    tx.time.tv_usec = static_cast<suseconds_t>(nanoseconds);
}

CStepClockSetter::CStepClockSetter(ClockAdjtimeCall adjtime) : adjtime_(std::move(adjtime)) {}

ClockSetResult CStepClockSetter::Set(const ClockSetting& setting) {
    struct timex tx {};
    FillSetOffset(setting.OffsetNs(), tx);
    // errno is cleared so that a −1 returned without errno, as a fake call may do, is reported as
    // EPERM.
    errno = 0;
    if (adjtime_(CLOCK_REALTIME, tx) < 0) {
        const int error = errno != 0 ? errno : EPERM;
        return ClockSetResult{ClockSetOutcome::Refused, error, ErrorText(error)};
    }
    return ClockSetResult{ClockSetOutcome::Set, 0, {}};
}

std::string_view ClockSetOutcomeText(ClockSetOutcome outcome) {
    switch (outcome) {
        case ClockSetOutcome::Set:
            return "set";
        case ClockSetOutcome::WouldSet:
            return "would set";
        case ClockSetOutcome::Exported:
            return "exported";
        case ClockSetOutcome::Refused:
            return "refused";
    }
    // Reached only for values outside the enum's named cases.
    return "refused";
}

std::string FormatUtcMs(UtcTime utc) {
    const CGpsTime time(utc.seconds);
    char ms[8];
    // Milliseconds 0..999 give at most five characters plus the terminator, which fits the 8-byte
    // buffer.
    std::snprintf(ms, sizeof ms, ".%03" PRId32, utc.Milliseconds());
    return time.Format("%Y-%m-%d %H:%M:%S") + ms;
}

ClockSetResult CDryRunClockSetter::Set(const ClockSetting& setting) {
    const std::int64_t offsetNs = setting.OffsetNs();
    // Negating in unsigned arithmetic gives the magnitude even for the most negative offset.
    // Example: −1234567 ns prints as "step -1.234567 ms".
    const std::uint64_t magnitude = offsetNs < 0 ? 0U - static_cast<std::uint64_t>(offsetNs)
                                                 : static_cast<std::uint64_t>(offsetNs);
    char text[160];
    std::snprintf(text, sizeof text,
                  "Dry run: would set the PC clock to %s UTC (step %c%" PRIu64 ".%06" PRIu64 " ms)",
                  FormatUtcMs(setting.target).c_str(), offsetNs < 0 ? '-' : '+',
                  magnitude / 1000000U, magnitude % 1000000U);
    if (log_) {
        log_(text);
    }
    return ClockSetResult{ClockSetOutcome::WouldSet, 0, {}};
}

std::optional<ClockSetterChoice> ParseClockSetter(std::string_view text) {
    if (text == "step") {
        return ClockSetterChoice{ClockSetterKind::Step, 0};
    }
    if (text == "dry-run") {
        return ClockSetterChoice{ClockSetterKind::DryRun, 0};
    }
    constexpr std::string_view kShm = "shm:";
    // The length limit allows at most three digits after "shm:". For example, "shm:256" passes
    // this check but fails the range test below.
    if (text.substr(0, kShm.size()) != kShm || text.size() == kShm.size() || text.size() > 7) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(kShm.size());
    int unit = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), unit);
    // The end check rejects trailing text such as "shm:1x", and the range test rejects "shm:-1".
    if (ec != std::errc() || end != digits.data() + digits.size() || digits[0] == '+' || unit < 0 ||
        unit > 255) {
        return std::nullopt;
    }
    return ClockSetterChoice{ClockSetterKind::ShmExport, unit};
}

std::string ClockSetterText(const ClockSetterChoice& choice) {
    switch (choice.kind) {
        case ClockSetterKind::Step:
            return "step";
        case ClockSetterKind::DryRun:
            return "dry-run";
        case ClockSetterKind::ShmExport:
            return "shm:" + std::to_string(choice.shmUnit);
    }
    return "step";
}

std::unique_ptr<IClockSetter> MakeClockSetter(const ClockSetterChoice& choice, ClockLogLine log,
                                              int precisionLog2, std::string& error) {
    // The error is cleared on every call, so it is empty whenever a setter is returned; only
    // ShmExport can fail.
    error.clear();
    switch (choice.kind) {
        case ClockSetterKind::Step:
            return std::make_unique<CStepClockSetter>();
        case ClockSetterKind::DryRun:
            return std::make_unique<CDryRunClockSetter>(std::move(log));
        case ClockSetterKind::ShmExport: {
            auto segment = CNtpShmSegment::Attach(choice.shmUnit, error);
            if (!segment) {
                return nullptr;
            }
            return std::make_unique<CShmClockSetter>(std::move(segment), precisionLog2);
        }
    }
    return nullptr;
}

}  // namespace horalux
