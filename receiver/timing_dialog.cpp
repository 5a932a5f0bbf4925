/*
 * Keeps the 1PPS timing adjustments as exact integers, reads and writes them as fixed-decimal
 * profile texts, and applies the dialog's edit, spin and validation rules to them. Every text goes
 * through ParseScaledDecimal and FormatScaledDecimal, so no value passes through floating point.
 * Every change to values ends in Recompute, so Totals always matches Values. The dialog's
 * lifecycle is OpenDialog, then edits, then Ok or Cancel; valuesAtOpen is the snapshot that Cancel
 * restores and that Ok uses to tell whether the sawtooth mode changed.
 */
#include "receiver/timing_dialog.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace horalux {

namespace {

constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNsPerSecond = 1000000000;
// RaiseFineOffset and CarryFineOffset use these two bounds in ns: one carry into or out of the
// epoch moves 1000 µs, and the fine offset never goes below -10000 µs.
constexpr std::int64_t kFineOffsetCarryNs = 1000000;    // 1000 µs
constexpr std::int64_t kFineOffsetFloorNs = -10000000;  // -10000 µs

// Parsed magnitudes stay below this many units, far inside 64 bits.
constexpr std::int64_t kMagnitudeLimit = 100000000000000000;  // 10^17

constexpr std::int64_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool InRange(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}

// Floor division for a positive divisor.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    // C++ division truncates toward zero, so a negative value with a remainder is one too high: -7
    // / 10 gives 0, and this returns -1.
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The stored text of a value in its profile format, or the default's value
// when the text is absent or not a number.
std::int64_t ReadScaled(const IProfileStore& profile, std::string_view key, int decimals,
                        std::int64_t def) {
    // The default is passed as formatted text, so an absent key parses back to exactly def.
    const std::string text =
        profile.ReadString(CTimingDialog::kSection, key, FormatScaledDecimal(def, decimals));
    const std::optional<ScaledDecimal> parsed = ParseScaledDecimal(text, decimals);
    return parsed ? parsed->value : def;
}

bool IsLateModel(std::int32_t rxModel) {
    return (rxModel >= 3 && rxModel <= 5) || (rxModel >= 19 && rxModel <= 25);
}

}  // namespace

std::optional<ScaledDecimal> ParseScaledDecimal(std::string_view text, int decimals) {
    // Guards the kPowersOfTen lookups below, which have entries only for 0..9.
    if (decimals < 0 || decimals > 9) {
        return std::nullopt;
    }
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    std::int64_t magnitude = 0;
    bool anyDigit = false;
    bool exact = true;
    int fractionDigits = 0;
    bool inFraction = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        // Only the first '.' is accepted; a second one falls through to the digit test and rejects
        // the text.
        if (c == '.' && !inFraction) {
            inFraction = true;
            continue;
        }
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        anyDigit = true;
        const int digit = c - '0';
        // Digits past `decimals` are dropped, not rounded: "1.0057" with 3 decimals gives 1005
        // with exact false, while "1.0050" stays exact.
        if (inFraction && fractionDigits >= decimals) {
            exact = exact && digit == 0;
            continue;
        }
        if (inFraction) {
            ++fractionDigits;
        }
        magnitude = magnitude * 10 + digit;
        // Checked after every digit, so magnitude stays below 10^17 and the next magnitude * 10 +
        // 9 cannot overflow 64 bits.
        if (magnitude >= kMagnitudeLimit) {
            return std::nullopt;
        }
    }
    // Rejects "", "+", "-" and ".", which have no digit at all.
    if (!anyDigit) {
        return std::nullopt;
    }
    // Scales up when fewer fraction digits were typed than allowed: "10.1" with 3 decimals is 101
    // * 100 = 101000.
    magnitude *= kPowersOfTen[decimals - fractionDigits];
    if (magnitude >= kMagnitudeLimit) {
        return std::nullopt;
    }
    return ScaledDecimal{negative ? -magnitude : magnitude, exact};
}

std::string FormatScaledDecimal(std::int64_t value, int decimals) {
    decimals = std::clamp(decimals, 0, 9);
    const std::int64_t scale = kPowersOfTen[decimals];
    // The magnitude as unsigned, so that the most negative value is no trap.
    const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                              : static_cast<std::uint64_t>(value);
    const std::uint64_t unsignedScale = static_cast<std::uint64_t>(scale);
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(magnitude / unsignedScale);
    if (decimals > 0) {
        std::string fraction = std::to_string(magnitude % unsignedScale);
        text += '.';
        // Pads the fraction with leading zeros: -5 with 3 decimals gives "0" and "5", and the "5"
        // is padded to "005", giving "-0.005".
        text.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
        text += fraction;
    }
    return text;
}

TimingTotals RecomputeTimingTotals(const TimingValues& v) {
    TimingTotals totals;
    // Tenths of ns; integer division truncates toward zero.
    totals.utcCorrectionNs =
        (v.rxDelayTenthsNs + v.measurementCableTenthsNs + v.antennaCableTenthsNs) / 10;
    // Every term is in ns. With all values 0, a is 0 and b is 1000000000, which is not above 1 s,
    // so the totals are 0 and 1 s, the same as the defaults in TimingTotals.
    std::int64_t a = std::int64_t{v.epochMs} * kNsPerMs + v.fineOffsetNs - v.extraEarlyOffsetNs;
    std::int64_t b = a + kNsPerSecond;
    // b exceeds 1 s only when a is above 0, and then a is also swapped, so the first form is the
    // one at or below 0.
    if (b > kNsPerSecond) {
        b -= 2 * kNsPerSecond;
    }
    if (a > 0) {
        std::swap(a, b);
    }
    totals.totalOffsetFirstNs = a;
    totals.totalOffsetSecondNs = b;
    return totals;
}

CTimingDialog::CTimingDialog(IProfileStore& profileStore) : profile(profileStore) {
    Load();
    // Snapshot taken after Load, so a Cancel before any OpenDialog returns to the loaded values.
    valuesAtOpen = values;
}

void CTimingDialog::Load() {
    // A default-constructed record supplies each value's default.
    const TimingValues d;
    values.epochMs = profile.ReadInt(kSection, kEpochKey, d.epochMs);
    values.fineOffsetNs = ReadScaled(profile, kFineOffsetKey, 3, d.fineOffsetNs);
    values.antennaCableTenthsNs = ReadScaled(profile, kAntennaCableKey, 1, d.antennaCableTenthsNs);
    values.measurementCableTenthsNs =
        ReadScaled(profile, kMeasurementCableKey, 1, d.measurementCableTenthsNs);
    values.rxDelayTenthsNs = ReadScaled(profile, kRxDelayKey, 1, d.rxDelayTenthsNs);
    values.extraEarlyOffsetNs = ReadScaled(profile, kExtraDelayKey, 3, d.extraEarlyOffsetNs);
    values.traimLimitTenthsNs = ReadScaled(profile, kTraimKey, 1, d.traimLimitTenthsNs);
    values.conditionedPps = profile.ReadInt(kSection, kConditionedPpsKey, d.conditionedPps);
    values.ticAutoCorrect = profile.ReadInt(kSection, kTicAutoCorrectKey, d.ticAutoCorrect);
    // The sawtooth mode is read from its own section, whose name is the same as the value name.
    values.sawtoothMode = profile.ReadInt(kSawtoothKey, kSawtoothKey, d.sawtoothMode);
    Recompute();
}

bool CTimingDialog::Store() {
    struct TextValue {
        std::string_view key;
        std::int64_t value;
        int decimals;
    };
    const std::array<TextValue, 6> texts = {{
        {kFineOffsetKey, values.fineOffsetNs, 3},
        {kAntennaCableKey, values.antennaCableTenthsNs, 1},
        {kMeasurementCableKey, values.measurementCableTenthsNs, 1},
        {kRxDelayKey, values.rxDelayTenthsNs, 1},
        {kExtraDelayKey, values.extraEarlyOffsetNs, 3},
        {kTraimKey, values.traimLimitTenthsNs, 1},
    }};
    // The write is on the left of each &&, so every value is still written after an earlier write
    // failed; durable only gathers the failures.
    bool durable = profile.WriteInt(kSection, kEpochKey, values.epochMs);
    for (const TextValue& t : texts) {
        durable = profile.WriteString(kSection, t.key, FormatScaledDecimal(t.value, t.decimals)) &&
                  durable;
    }
    durable = profile.WriteInt(kSection, kConditionedPpsKey, values.conditionedPps) && durable;
    durable = profile.WriteInt(kSection, kTicAutoCorrectKey, values.ticAutoCorrect) && durable;
    durable = profile.WriteInt(kSawtoothKey, kSawtoothKey, values.sawtoothMode) && durable;
    return durable;
}

void CTimingDialog::SetValues(const TimingValues& newValues) {
    values = newValues;
    Recompute();
}

TimingOffer CTimingDialog::OpenDialog(const ReceiverState& state) {
    // Snapshot taken before conditionedPps may be cleared below, so Cancel restores the value it
    // had before the clear.
    valuesAtOpen = values;
    const std::int32_t mode = InterfaceModeNumber(state.interfaceMode);
    const std::int32_t model = ModelCode(state.identity.rxModel);
    TimingOffer offer;
    offer.okButton = !(mode >= 4 && mode <= 6) && model != 1 && model != 2;
    offer.traimLimit = state.identity.hasTraim;
    offer.killOnFail = state.identity.hasTraim || model == 3;
    if (!offer.killOnFail) {
        // The value itself is cleared, not just the control, so a later Ok stores 0.
        values.conditionedPps = 0;
    }
    Recompute();
    return offer;
}

void CTimingDialog::Cancel() {
    values = valuesAtOpen;
    Recompute();
}

TimingField CTimingDialog::Ok() {
    // Checked in this order, and the first failure is returned with nothing stored and
    // valuesAtOpen unchanged.
    if (!InRange(values.epochMs, 0, 999)) {
        return TimingField::Epoch;
    }
    if (!InRange(values.fineOffsetNs, -999999, 999999)) {
        return TimingField::FineOffset;
    }
    if (!InRange(values.antennaCableTenthsNs, 0, 200000)) {
        return TimingField::AntennaCableDelay;
    }
    if (!InRange(values.measurementCableTenthsNs, 0, 200000)) {
        return TimingField::MeasurementCableDelay;
    }
    if (!InRange(values.rxDelayTenthsNs, 0, 10000)) {
        return TimingField::RxDelay;
    }
    if (!InRange(values.extraEarlyOffsetNs, 0, 999999)) {
        return TimingField::ExtraEarlyOffset;
    }
    if (!InRange(values.traimLimitTenthsNs, 2500, 10000)) {
        return TimingField::TraimLimit;
    }
    (void)Store();
    // Only sets the flag; it stays set across later OKs until ClearSawtoothChanged.
    if (values.sawtoothMode != valuesAtOpen.sawtoothMode) {
        sawtoothChanged = true;
    }
    // Becomes the new baseline, so a later Cancel returns to these stored values.
    valuesAtOpen = values;
    return TimingField::None;
}

void CTimingDialog::RaiseFineOffset() {
    // Epoch 3 ms gives max(-3000000, -10000000) = -3000000 ns. Epoch 20 ms gives the floor of
    // -10000000 ns.
    const std::int64_t floorNs =
        std::max(-std::int64_t{values.epochMs} * kNsPerMs, kFineOffsetFloorNs);
    values.fineOffsetNs = std::max(values.fineOffsetNs, floorNs);
}

void CTimingDialog::CarryFineOffset() {
    RaiseFineOffset();
    // Carries at most once per call: 1200000 ns becomes epoch + 1 and 200000, but 2500000 is left
    // at 1500000.
    if (values.fineOffsetNs >= kFineOffsetCarryNs) {
        values.epochMs += 1;
        values.fineOffsetNs -= kFineOffsetCarryNs;
    } else if (values.fineOffsetNs < 0) {
        if (values.epochMs > 0) {
            values.epochMs -= 1;
            values.fineOffsetNs += kFineOffsetCarryNs;
        } else {
            values.fineOffsetNs = 0;
        }
    }
}

bool CTimingDialog::EditEpoch(std::string_view text) {
    const std::optional<ScaledDecimal> parsed = ParseScaledDecimal(text, 0);
    // Any int32 is accepted here; the 0..999 range is only enforced by Ok. With 0 decimals, "5.0"
    // is exact and accepted, but "5.5" is not.
    if (!parsed || !parsed->exact ||
        !InRange(parsed->value, std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    values.epochMs = static_cast<std::int32_t>(parsed->value);
    RaiseFineOffset();
    Recompute();
    return true;
}

bool CTimingDialog::EditFineOffset(std::string_view text) {
    const std::optional<ScaledDecimal> parsed = ParseScaledDecimal(text, 3);
    if (!parsed) {
        return false;
    }
    values.fineOffsetNs = parsed->value;
    CarryFineOffset();
    Recompute();
    return true;
}

bool CTimingDialog::EditExtraEarlyOffset(std::string_view text) {
    const std::optional<ScaledDecimal> parsed = ParseScaledDecimal(text, 3);
    if (!parsed) {
        return false;
    }
    values.extraEarlyOffsetNs = parsed->value;
    Recompute();
    return true;
}

bool CTimingDialog::EditDelay(TimingDelay which, std::string_view text) {
    const std::optional<ScaledDecimal> parsed = ParseScaledDecimal(text, 1);
    if (!parsed) {
        return false;
    }
    switch (which) {
        case TimingDelay::AntennaCable:
            values.antennaCableTenthsNs = parsed->value;
            break;
        case TimingDelay::MeasurementCable:
            values.measurementCableTenthsNs = parsed->value;
            break;
        case TimingDelay::Receiver:
            values.rxDelayTenthsNs = parsed->value;
            break;
    }
    Recompute();
    return true;
}

bool CTimingDialog::EditTraimLimit(std::string_view text) {
    const std::optional<ScaledDecimal> parsed = ParseScaledDecimal(text, 1);
    if (!parsed) {
        return false;
    }
    // Round the typed value itself, halves up: take the tenths rounded down
    // (a negative text cut toward zero is one tenth too high when digits
    // were dropped), then floor(tenths + 50 ns) to whole 100 ns.
    std::int64_t tenths = parsed->value;
    // "-50.01" parses to -500, inexact, which this step makes -501; floor(-1 / 1000) is -1, giving
    // -100 ns. Without this step it would give 0.
    if (!parsed->exact && text.starts_with('-')) {
        tenths -= 1;
    }
    constexpr std::int64_t kStepTenths = 1000;  // 100 ns
    values.traimLimitTenthsNs = FloorDiv(tenths + kStepTenths / 2, kStepTenths) * kStepTenths;
    Recompute();
    return true;
}

void CTimingDialog::SpinEpoch(std::int32_t steps) {
    // Added in 64 bits, so a large steps count cannot overflow int32 before the clamp.
    values.epochMs = static_cast<std::int32_t>(
        std::clamp(std::int64_t{values.epochMs} + steps, std::int64_t{0}, std::int64_t{999}));
    RaiseFineOffset();
    Recompute();
}

void CTimingDialog::SpinFineOffset(std::int32_t steps) {
    // Not clamped here; only CarryFineOffset's floor and its single carry limit the result.
    values.fineOffsetNs += steps;
    CarryFineOffset();
    Recompute();
}

void CTimingDialog::SpinExtraEarlyOffset(std::int32_t steps) {
    values.extraEarlyOffsetNs =
        std::clamp(values.extraEarlyOffsetNs + steps, std::int64_t{0}, std::int64_t{999999});
    Recompute();
}

void CTimingDialog::Reset() {
    values.epochMs = 0;
    values.fineOffsetNs = 0;
    Recompute();
}

void CTimingDialog::ResetExtra() {
    values.extraEarlyOffsetNs = 0;
    Recompute();
}

void CTimingDialog::Defaults(std::int32_t rxModel) {
    values.epochMs = 0;
    values.fineOffsetNs = 0;
    values.antennaCableTenthsNs = 0;
    values.measurementCableTenthsNs = 0;
    values.extraEarlyOffsetNs = 0;
    // Stored as tenths: 930 is 93.0 ns and 101 is 10.1 ns.
    values.rxDelayTenthsNs = IsLateModel(rxModel) ? 930 : 101;
    values.traimLimitTenthsNs = 5000;
    values.conditionedPps = 0;
    values.ticAutoCorrect = 1;
    values.sawtoothMode = 0;
    Recompute();
}

}  // namespace horalux
