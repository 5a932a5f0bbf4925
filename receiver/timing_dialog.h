// The timing adjustments of the receiver's 1PPS ("Timing Setup"): epoch
// offset, fine offset, extra early offset, the instrumentation delays, the
// T-RAIM limit and the two TIC corrections, kept in the profile section
// "Timing Adjustments" (the sawtooth mode in its own section). CTimingDialog
// holds them for the whole run, loads and stores them, applies the edit and
// spin rules of the dialog and derives the totals the receiver commands
// need. The dialog itself is only a view over this object.
//
// Every value is an integer in the unit of its last typed digit (see
// TimingValues), so what the user typed is kept exactly: stored texts are
// parsed digit by digit, never through binary floating point.
//
// Threads: engine thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/receiver_state.h"
#include "platform/profile_store.h"
#include "receiver/settings_records.h"

namespace horalux {

// A decimal text read as an integer count of 10^-decimals units.
struct ScaledDecimal {
    std::int64_t value = 0;  // truncated toward zero
    bool exact = true;       // false when non-zero digits past `decimals` were dropped
};

// Reads an optional '+' or '-', digits, and optionally '.' and more digits
// (at least one digit in all; no blanks, no exponent), in the C locale.
// decimals 0..9. Nullopt for any other text or a magnitude of 10^17 units or
// more. "1.005" with 3 decimals is 1005; "10.1" with 1 decimal is 101.
[[nodiscard]] std::optional<ScaledDecimal> ParseScaledDecimal(std::string_view text, int decimals);
// The value with exactly `decimals` decimals ("%.*f" of value / 10^decimals,
// but exact): 1005 with 3 decimals is "1.005", -5 is "-0.005", 0 is "0.000".
[[nodiscard]] std::string FormatScaledDecimal(std::int64_t value, int decimals);

// The derived values:
// - UTC correction: trunc(receiver + measurement cable + antenna cable
//   delay), whole ns (10.1 + 0.7 + 0.2 ns gives 11).
// - a = epoch + fine offset - extra early offset, b = a + 1 s, less 2 s when
//   above 1 s; the one at or below 0 is the first form, the other the second
//   (epoch 100 ms: -900000000 and 100000000 ns). The values are whole ns, so
//   rounding them to 0.001 µs changes nothing.
[[nodiscard]] TimingTotals RecomputeTimingTotals(const TimingValues& values);

// Which controls of the dialog are enabled for the connected receiver.
struct TimingOffer {
    bool okButton = true;    // false for interface modes 4-6 and models 1, 2
    bool traimLimit = true;  // the "Limit:" edit; false without T-RAIM
    bool killOnFail = true;  // "Kill 1pps on fail"; cleared when not offered
    friend bool operator==(const TimingOffer&, const TimingOffer&) = default;
};

// The first field OK found out of its range; None when every field is in range.
enum class TimingField {
    None,
    Epoch,                  // 0..999 ms
    FineOffset,             // -999.999..999.999 µs
    AntennaCableDelay,      // 0..20000 ns
    MeasurementCableDelay,  // 0..20000 ns
    RxDelay,                // 0..1000 ns
    ExtraEarlyOffset,       // 0..999.999 µs
    TraimLimit,             // 250..1000 ns
};

// The three delay fields, each in tenths of ns.
enum class TimingDelay { AntennaCable, MeasurementCable, Receiver };

class CTimingDialog {
  public:
    static constexpr std::string_view kSection = "Timing Adjustments";
    static constexpr std::string_view kEpochKey = "Epoch";
    static constexpr std::string_view kFineOffsetKey = "1pps Delay";
    static constexpr std::string_view kAntennaCableKey = "Antenna Cable Delay";
    static constexpr std::string_view kMeasurementCableKey = "Measurement Cable Delay";
    static constexpr std::string_view kRxDelayKey = "Rx Delay";
    static constexpr std::string_view kExtraDelayKey = "Extra Delay";
    static constexpr std::string_view kTraimKey = "T-Raim";
    static constexpr std::string_view kConditionedPpsKey = "T-Raim Conditioned 1pps";
    static constexpr std::string_view kTicAutoCorrectKey = "TIC Auto Correct";
    // Section and value name of the sawtooth mode.
    static constexpr std::string_view kSawtoothKey = "Sawtooth Auto Correct";

    // Loads the values (see Load). profile must outlive the object.
    explicit CTimingDialog(IProfileStore& profile);

    // Reads every value with its default; a stored text that is not a
    // decimal number leaves that value at its default, digits past the
    // value's unit are dropped (truncated toward zero). Recomputes.
    void Load();
    // Writes every value: "Epoch", the two conditioned/auto-correct flags and
    // the sawtooth mode as integers, the µs values as "%05.3f" and the ns
    // values as "%03.1f". False when a value could not be made durable.
    bool Store();

    [[nodiscard]] const TimingValues& Values() const { return values; }
    [[nodiscard]] const TimingTotals& Totals() const { return totals; }
    // Replaces every value (no edit rules) and recomputes.
    void SetValues(const TimingValues& newValues);

    // Opening the dialog: keeps the values for Cancel, then decides what is
    // offered (see TimingOffer) and clears "Kill 1pps on fail" when it is not.
    [[nodiscard]] TimingOffer OpenDialog(const ReceiverState& state);
    // Cancel: every value as it was when the dialog opened; recomputes.
    void Cancel();
    // OK: the first field out of range (nothing stored), or None after every
    // value was stored; notes whether the sawtooth mode changed.
    [[nodiscard]] TimingField Ok();
    // The sawtooth mode changed at an OK since the flag was last cleared: the
    // owner restarts the TIC sawtooth detection on every port and clears it.
    [[nodiscard]] bool SawtoothChanged() const { return sawtoothChanged; }
    void ClearSawtoothChanged() { sawtoothChanged = false; }

    // The edit rules, applied when a field loses the input focus. Each takes
    // the field's text and returns false, changing nothing, when it is not a
    // number. All recompute.
    // Epoch, whole ms: then the fine offset is raised to at least
    // max(-epoch x 1000, -10000) µs.
    [[nodiscard]] bool EditEpoch(std::string_view text);
    // Fine offset in µs, truncated to 0.001 µs; raised as for the epoch; then
    // at 1000 µs or more: epoch + 1 and fine - 1000 µs; below 0: with the
    // epoch above 0, epoch - 1 and fine + 1000 µs, else fine 0.
    [[nodiscard]] bool EditFineOffset(std::string_view text);
    // Extra early offset in µs, truncated to 0.001 µs.
    [[nodiscard]] bool EditExtraEarlyOffset(std::string_view text);
    // A delay in ns, truncated to 0.1 ns.
    [[nodiscard]] bool EditDelay(TimingDelay which, std::string_view text);
    // T-RAIM limit in ns, set to the nearest multiple of 100 ns, halves up
    // (449 -> 400, 450 and 451 -> 500).
    [[nodiscard]] bool EditTraimLimit(std::string_view text);

    void SetConditionedPps(bool on) { values.conditionedPps = on ? 1 : 0; }
    void SetTicAutoCorrect(bool on) { values.ticAutoCorrect = on ? 1 : 0; }
    // 0 Automatic, 1 Add, 2 Subtract, 3 Off.
    void SetSawtoothMode(std::int32_t mode) { values.sawtoothMode = mode; }

    // The spin buttons; steps is the signed number of clicks. Epoch: ms,
    // clamped to 0..999, then the fine offset raised as for an epoch edit.
    // Fine offset: 0.001 µs per step with the fine-offset edit rule. Extra
    // early offset: 0.001 µs per step, clamped to 0..999.999 µs.
    void SpinEpoch(std::int32_t steps);
    void SpinFineOffset(std::int32_t steps);
    void SpinExtraEarlyOffset(std::int32_t steps);

    // "Reset" beside the fine offset: epoch and fine offset 0.
    void Reset();
    // "Reset" beside the extra offset: extra early offset 0.
    void ResetExtra();
    // "Defaults": offsets and cable delays 0; receiver delay 10.1 ns, or
    // 93.0 ns for models 3, 4, 5 and 19 to 25; T-RAIM limit 500.0 ns;
    // conditioned 1PPS off; TIC auto correct on; sawtooth mode Automatic.
    void Defaults(std::int32_t rxModel);

  private:
    void RaiseFineOffset();
    void CarryFineOffset();
    void Recompute() { totals = RecomputeTimingTotals(values); }

    IProfileStore& profile;
    TimingValues values;
    TimingValues valuesAtOpen;
    TimingTotals totals;
    bool sawtoothChanged = false;
};

}  // namespace horalux
