// Setting the PC clock on Linux, behind one interface chosen in the "Time
// Sync" settings ("Clock Setter"):
//   "step"      a relative step of CLOCK_REALTIME with clock_adjtime
//               (ADJ_SETOFFSET | ADJ_NANO); needs CAP_SYS_TIME;
//   "dry-run"   logs what it would set and touches nothing;
//   "shm:UNIT"  never sets the clock itself: each trusted 1PPS edge is written
//               into the NTP shared-memory reference clock UNIT (see
//               shm_export.h), so that chronyd or ntpd disciplines the clock.
// A step is relative: the offset is computed from the clock reading taken at
// the 1PPS edge, so the time the engine thread needs to reach the setter
// does not enter the setting.
#pragma once

#include <sys/timex.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace horalux {

// One clock setting: two readings of the same instant.
struct ClockSetting {
    // What the PC clock should have read at that instant (GPS time).
    UtcTime target;
    // What the PC clock did read at that instant: the 1PPS edge's stamp, or
    // the engine's own reading when no edge drove the second.
    UtcTime pcStamp;

    // target - pcStamp in nanoseconds: the step to apply; positive moves the
    // PC clock forward (the PC was behind).
    [[nodiscard]] std::int64_t OffsetNs() const;
};

// What a setter did with a setting. Only Set moved the PC clock: the clock
// step learns its adaptive correction, uses up "One Time" and counts a
// setting only then.
enum class ClockSetOutcome {
    Set,       // the PC clock was moved by the setting's offset
    WouldSet,  // dry run: the setting was reported, the clock not touched
    Exported,  // the exporter: nothing set; the NTP daemon disciplines the clock
    Refused,   // the system refused the setting (errorCode, errorText)
};

// "set", "would set", "exported", "refused".
[[nodiscard]] std::string_view ClockSetOutcomeText(ClockSetOutcome outcome);

struct ClockSetResult {
    ClockSetOutcome outcome = ClockSetOutcome::Refused;
    int errorCode = 0;      // errno value when Refused
    std::string errorText;  // the system's text for errorCode (strerror), when Refused
};

enum class ClockSetterKind { Step, DryRun, ShmExport };

class IClockSetter {
  public:
    virtual ~IClockSetter() = default;
    [[nodiscard]] virtual ClockSetterKind Kind() const = 0;
    // Engine thread. Moves the PC clock by setting.OffsetNs() (Set or
    // Refused); the dry run only logs it (WouldSet); the exporter sets
    // nothing (Exported).
    [[nodiscard]] virtual ClockSetResult Set(const ClockSetting& setting) = 0;
    // Engine thread. A 1PPS edge: edge.target is the receiver's time of the
    // edge, edge.pcStamp the edge's PC stamp; leapIndicator is the RFC 5905
    // leap indicator the sample carries (0 none, 1 insert, 2 delete at the
    // end of this UTC month's last day, 3 the receiver's time is not to be
    // trusted). Only the exporter uses it.
    virtual void OfferEdge(const ClockSetting& /*edge*/, int /*leapIndicator*/) {}
};

// Where the setters' log lines go (the daemon's log, the GPS raw window).
using ClockLogLine = std::function<void(std::string_view line)>;

// clock_adjtime(2) as the step setter calls it: returns the clock state (>= 0)
// or -1 with errno set. Tests give a fake so that no test steps the real
// clock and EPERM can be simulated.
using ClockAdjtimeCall = std::function<int(clockid_t clock, struct timex& tx)>;

// The real system call.
[[nodiscard]] ClockAdjtimeCall SystemClockAdjtime();

// Fills tx for a relative step of offsetNs: ADJ_SETOFFSET | ADJ_NANO with
// time.tv_sec floored and time.tv_usec holding nanoseconds 0..999999999, as
// the kernel requires for negative offsets.
void FillSetOffset(std::int64_t offsetNs, struct timex& tx);

class CStepClockSetter final : public IClockSetter {
  public:
    explicit CStepClockSetter(ClockAdjtimeCall adjtime = SystemClockAdjtime());
    [[nodiscard]] ClockSetterKind Kind() const override { return ClockSetterKind::Step; }
    [[nodiscard]] ClockSetResult Set(const ClockSetting& setting) override;

  private:
    ClockAdjtimeCall adjtime_;
};

// Logs "Dry run: would set the PC clock to 2026-01-02 03:04:05.678 UTC
// (step +1.234567 ms)" (offset in ms with nanoseconds, C locale) for each
// setting and reports WouldSet.
class CDryRunClockSetter final : public IClockSetter {
  public:
    explicit CDryRunClockSetter(ClockLogLine log) : log_(std::move(log)) {}
    [[nodiscard]] ClockSetterKind Kind() const override { return ClockSetterKind::DryRun; }
    [[nodiscard]] ClockSetResult Set(const ClockSetting& setting) override;

  private:
    ClockLogLine log_;
};

// "2026-01-02 03:04:05.678" of a UTC time (milliseconds truncated).
[[nodiscard]] std::string FormatUtcMs(UtcTime utc);

// The "Clock Setter" value of the "Time Sync" section.
struct ClockSetterChoice {
    ClockSetterKind kind = ClockSetterKind::Step;
    int shmUnit = 0;  // 0..255, for ShmExport
    friend bool operator==(const ClockSetterChoice&, const ClockSetterChoice&) = default;
};

// "step", "dry-run", "shm:UNIT" (UNIT 0..255, decimal). Empty for any other
// text (no blanks, case as written).
[[nodiscard]] std::optional<ClockSetterChoice> ParseClockSetter(std::string_view text);
// The text ParseClockSetter reads back.
[[nodiscard]] std::string ClockSetterText(const ClockSetterChoice& choice);

// The setter for choice. For ShmExport the segment is created or attached
// now; on failure null is returned and error says why. precisionLog2 is the
// exporter's stated precision (log2 seconds: -20 for kernel PPS stamps, -13
// for modem-line stamps).
[[nodiscard]] std::unique_ptr<IClockSetter> MakeClockSetter(const ClockSetterChoice& choice,
                                                            ClockLogLine log, int precisionLog2,
                                                            std::string& error);

}  // namespace horalux
