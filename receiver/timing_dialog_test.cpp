/*
 * Tests the timing dialog and its helpers: exact decimal parsing and formatting of scaled
 * integers, the derived UTC correction and the two total offsets, and the dialog's round trip
 * through an in-memory profile. Each dialog test builds a CTimingDialog on a CMemoryProfile,
 * drives it with SetValues, the Edit and Spin methods, Reset, Defaults, OpenDialog, Ok or Cancel,
 * and then checks Values(), Totals() and the stored text. Values are integers in ns or tenths of
 * ns, so the text conversions are checked to truncate rather than round, while the T-RAIM limit
 * edit is checked to round.
 */
#include "receiver/timing_dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "platform/memory_profile.h"

namespace horalux {
namespace {

// Profile section holding every timing key checked here except the sawtooth mode, which has a
// section of its own.
constexpr std::string_view kSection = CTimingDialog::kSection;

// Each case gives the text, the decimals kept, the expected integer (text × 10^decimals, or none
// when refused) and whether no digit was dropped. Extra digits are cut toward zero and clear
// exact, so 1.0059 with 3 decimals gives 1005 and -1.0059 gives -1005, while trailing zeros as in
// 1.0050 stay exact. A lone sign or point, exponents, spaces, commas, hex and these over-long
// values are refused.
TEST(ScaledDecimal, ParsesTypedDigitsExactly) {
    struct Case {
        const char* text;
        int decimals;
        std::optional<std::int64_t> value;
        bool exact;
    };
    const Case cases[] = {
        {"1.005", 3, 1005, true},  // 1.005 has no exact binary form
        {"10.1", 1, 101, true},
        {"-0.5", 3, -500, true},
        {"+2", 3, 2000, true},
        {"37", 1, 370, true},
        {".5", 1, 5, true},
        {"5.", 1, 50, true},
        {"1.0050", 3, 1005, true},
        {"1.0059", 3, 1005, false},  // cut toward zero
        {"-1.0059", 3, -1005, false},
        {"999999.999", 3, 999999999, true},
        {"", 3, std::nullopt, false},
        {"-", 3, std::nullopt, false},
        {".", 3, std::nullopt, false},
        {"1e3", 3, std::nullopt, false},
        {" 1", 3, std::nullopt, false},
        {"1,5", 1, std::nullopt, false},
        {"1.2.3", 1, std::nullopt, false},
        {"0x10", 0, std::nullopt, false},
        {"123456789012345678", 0, std::nullopt, false},
        {"123456789012345.5", 3, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const std::optional<ScaledDecimal> parsed = ParseScaledDecimal(c.text, c.decimals);
        // ASSERT stops the case here, so a case expecting no value never dereferences it below.
        ASSERT_EQ(parsed.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (parsed) {
            EXPECT_EQ(parsed->value, *c.value) << c.text;
            EXPECT_EQ(parsed->exact, c.exact) << c.text;
        }
    }
}

// The output always has exactly decimals digits after the point and keeps the sign when the whole
// part is 0: -5 with 3 decimals gives -0.005, and 0 decimals prints no point.
TEST(ScaledDecimal, FormatsAsPrintfWouldWithoutRounding) {
    struct Case {
        std::int64_t value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {1005, 3, "1.005"},
        {-5, 3, "-0.005"},
        {0, 3, "0.000"},
        {370, 1, "37.0"},
        {-900000000, 3, "-900000.000"},
        {999999500, 3, "999999.500"},
        {5, 0, "5"},
        {-1, 1, "-0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatScaledDecimal(c.value, c.decimals), c.text);
    }
}

// The UTC correction is the three delays in tenths summed, divided by 10 and cut: 101 + 7 + 2 =
// 110 gives 11, and 939 gives 93. For the offsets take s = epoch × 10^6 + fine − extra: when s >
// 0, second = s and first = s − 10^9 (100 ms gives -900000000); when s ≤ 0, first = s and second =
// s + 10^9 (0.5 µs extra gives -500 and 999999500).
TEST(TimingTotals, DerivedValues) {
    struct Case {
        const char* what;
        TimingValues values;
        std::int64_t utcCorrectionNs, firstNs, secondNs;
    };
    const auto make = [](std::int32_t epochMs, std::int64_t fineNs, std::int64_t extraNs,
                         std::int64_t rx, std::int64_t meas, std::int64_t ant) {
        TimingValues v;
        v.epochMs = epochMs;
        v.fineOffsetNs = fineNs;
        v.extraEarlyOffsetNs = extraNs;
        v.rxDelayTenthsNs = rx;
        v.measurementCableTenthsNs = meas;
        v.antennaCableTenthsNs = ant;
        return v;
    };
    const Case cases[] = {
        {"10.1 + 0.7 + 0.2 ns", make(0, 0, 0, 101, 7, 2), 11, 0, 1000000000},
        {"delays truncate", make(0, 0, 0, 930, 5, 4), 93, 0, 1000000000},
        {"epoch 100 ms", make(100, 0, 0, 0, 0, 0), 0, -900000000, 100000000},
        {"extra 0.5 µs", make(0, 0, 500, 0, 0, 0), 0, -500, 999999500},
        {"largest late offset", make(999, 999999, 0, 0, 0, 0), 0, -1, 999999999},
        {"early and late cancel", make(1, -1000000, 0, 0, 0, 0), 0, 0, 1000000000},
    };
    for (const Case& c : cases) {
        const TimingTotals t = RecomputeTimingTotals(c.values);
        EXPECT_EQ(t.utcCorrectionNs, c.utcCorrectionNs) << c.what;
        EXPECT_EQ(t.totalOffsetFirstNs, c.firstNs) << c.what;
        EXPECT_EQ(t.totalOffsetSecondNs, c.secondNs) << c.what;
    }
}

// Ok() writes the epoch in whole ms, the fine and extra offsets in µs with 3 decimals (1005 ns
// gives 1.005, 500 gives 0.500), and the delays and T-RAIM limit in ns with 1 decimal (101 tenths
// gives 10.1, 3000 gives 300.0). A second dialog on the same profile reads the same integers back.
TEST(TimingDialog, StoresTheProfileFormatsAndReadsThemBackExactly) {
    CMemoryProfile profile;
    {
        // Scoped so this dialog is destroyed before the profile is read and a fresh one reloads
        // it.
        CTimingDialog dialog(profile);
        EXPECT_EQ(dialog.Values(), TimingValues{}) << "an empty profile gives the defaults";
        TimingValues v;
        v.epochMs = 12;
        v.fineOffsetNs = 1005;
        v.antennaCableTenthsNs = 2;
        v.measurementCableTenthsNs = 7;
        v.rxDelayTenthsNs = 101;
        v.extraEarlyOffsetNs = 500;
        v.traimLimitTenthsNs = 3000;
        v.conditionedPps = 1;
        v.ticAutoCorrect = 1;
        v.sawtoothMode = 3;
        dialog.SetValues(v);
        EXPECT_EQ(dialog.Ok(), TimingField::None);
    }
    EXPECT_EQ(profile.Find(kSection, "Epoch"), "12");
    EXPECT_EQ(profile.Find(kSection, "1pps Delay"), "1.005");
    EXPECT_EQ(profile.Find(kSection, "Antenna Cable Delay"), "0.2");
    EXPECT_EQ(profile.Find(kSection, "Measurement Cable Delay"), "0.7");
    EXPECT_EQ(profile.Find(kSection, "Rx Delay"), "10.1");
    EXPECT_EQ(profile.Find(kSection, "Extra Delay"), "0.500");
    EXPECT_EQ(profile.Find(kSection, "T-Raim"), "300.0");
    EXPECT_EQ(profile.Find(kSection, "T-Raim Conditioned 1pps"), "1");
    EXPECT_EQ(profile.Find(kSection, "TIC Auto Correct"), "1");
    EXPECT_EQ(profile.Find("Sawtooth Auto Correct", "Sawtooth Auto Correct"), "3");
    EXPECT_FALSE(profile.Find(kSection, "Sawtooth Auto Correct"));

    const CTimingDialog reloaded(profile);
    EXPECT_EQ(reloaded.Values().fineOffsetNs, 1005) << "1.005 µs stays 1.005";
    EXPECT_EQ(reloaded.Values().rxDelayTenthsNs, 101);
    EXPECT_EQ(reloaded.Values().sawtoothMode, 3);
    EXPECT_EQ(reloaded.Totals().utcCorrectionNs, 11);
}

// Text that fails to parse leaves the field at its default (37.0 ns receiver delay, 0 fine offset,
// 500.0 ns T-RAIM); text that parses with too many digits is cut, so 0.0015 µs, which is 1.5 ns,
// becomes 1.
TEST(TimingDialog, MalformedStoredTextKeepsTheDefault) {
    CMemoryProfile profile;
    (void)profile.WriteString(kSection, "Rx Delay", "abc");
    (void)profile.WriteString(kSection, "1pps Delay", "1.5e2");
    (void)profile.WriteString(kSection, "T-Raim", "");
    (void)profile.WriteString(kSection, "Extra Delay", "0.0015");  // past the ns: cut
    const CTimingDialog dialog(profile);
    EXPECT_EQ(dialog.Values().rxDelayTenthsNs, 370);
    EXPECT_EQ(dialog.Values().fineOffsetNs, 0);
    EXPECT_EQ(dialog.Values().traimLimitTenthsNs, 5000);
    EXPECT_EQ(dialog.Values().extraEarlyOffsetNs, 1);
}

// Each case edits one field of a fresh dialog and checks the epoch, the edited value and that
// Totals() matches a recomputation. Fine offset edits carry and borrow whole ms: 1000.2 µs at
// epoch 3 is 1000200 ns, giving epoch 4 and 200 ns; -5 µs at epoch 2 gives epoch 1 and 995000 ns,
// but at epoch 0 the offset becomes 0. The T-RAIM limit rounds to whole 100 ns with halves going
// up, so -450 gives -400.0.
TEST(TimingDialog, FocusLossEditRules) {
    enum class Field { Epoch, Fine, Extra, RxDelay, Traim };
    struct Case {
        const char* what;
        std::int32_t epochMs;
        std::int64_t fineNs;
        Field field;
        const char* text;
        std::int32_t expectedEpochMs;
        std::int64_t expectedNs;  // the edited value (the fine offset for an epoch edit)
    };
    const Case cases[] = {
        {"fine carries into the epoch", 3, 0, Field::Fine, "1000.2", 4, 200},
        {"negative fine at epoch 0", 0, 0, Field::Fine, "-5", 0, 0},
        {"negative fine borrows", 2, 0, Field::Fine, "-5", 1, 995000},
        {"fine truncated to 0.001 µs", 0, 0, Field::Fine, "1.0059", 0, 1005},
        {"epoch 0 raises a negative fine", 1, -3000, Field::Epoch, "0", 0, 0},
        {"epoch 2 keeps -3 µs", 3, -3000, Field::Epoch, "2", 2, -3000},
        {"extra truncated", 0, 0, Field::Extra, "0.5009", 0, 500},
        {"delay truncated to 0.1 ns", 0, 0, Field::RxDelay, "10.19", 0, 101},
        {"T-RAIM 449", 0, 0, Field::Traim, "449", 0, 4000},
        {"T-RAIM 451", 0, 0, Field::Traim, "451", 0, 5000},
        {"T-RAIM halves up", 0, 0, Field::Traim, "450", 0, 5000},
        {"T-RAIM 449.99", 0, 0, Field::Traim, "449.99", 0, 4000},
        {"T-RAIM -450 halves up", 0, 0, Field::Traim, "-450", 0, -4000},
        {"T-RAIM just below -450", 0, 0, Field::Traim, "-450.01", 0, -5000},
    };
    for (const Case& c : cases) {
        CMemoryProfile profile;
        CTimingDialog dialog(profile);
        TimingValues start;
        start.epochMs = c.epochMs;
        start.fineOffsetNs = c.fineNs;
        dialog.SetValues(start);
        bool accepted = false;
        std::int64_t edited = 0;
        const TimingValues& v = dialog.Values();
        switch (c.field) {
            case Field::Epoch:
                accepted = dialog.EditEpoch(c.text);
                edited = v.fineOffsetNs;
                break;
            case Field::Fine:
                accepted = dialog.EditFineOffset(c.text);
                edited = v.fineOffsetNs;
                break;
            case Field::Extra:
                accepted = dialog.EditExtraEarlyOffset(c.text);
                edited = v.extraEarlyOffsetNs;
                break;
            case Field::RxDelay:
                accepted = dialog.EditDelay(TimingDelay::Receiver, c.text);
                edited = v.rxDelayTenthsNs;
                break;
            case Field::Traim:
                accepted = dialog.EditTraimLimit(c.text);
                edited = v.traimLimitTenthsNs;
                break;
        }
        EXPECT_TRUE(accepted) << c.what;
        EXPECT_EQ(v.epochMs, c.expectedEpochMs) << c.what;
        EXPECT_EQ(edited, c.expectedNs) << c.what;
        const TimingTotals recomputed = RecomputeTimingTotals(v);
        EXPECT_EQ(dialog.Totals().totalOffsetFirstNs, recomputed.totalOffsetFirstNs)
            << c.what << ": recomputed";
        EXPECT_EQ(dialog.Totals().utcCorrectionNs, recomputed.utcCorrectionNs) << c.what;
    }
}

// Each refused edit must leave every value as it was; one comparison after four refusals checks
// them all.
TEST(TimingDialog, TextThatIsNoNumberChangesNothing) {
    CMemoryProfile profile;
    CTimingDialog dialog(profile);
    const TimingValues before = dialog.Values();
    EXPECT_FALSE(dialog.EditFineOffset("1.2.3"));
    EXPECT_FALSE(dialog.EditEpoch("2.5")) << "the epoch takes whole ms only";
    EXPECT_FALSE(dialog.EditDelay(TimingDelay::AntennaCable, "x"));
    EXPECT_FALSE(dialog.EditTraimLimit(""));
    EXPECT_EQ(dialog.Values(), before);
}

// The epoch spins within 0..999 ms, and reaching 0 raises a negative fine offset to 0. A 1 ns fine
// step carries across the ms boundary and back: 999999 ns at epoch 3 plus 1 gives epoch 4 and 0.
// The extra offset stays within 0..999999 ns.
TEST(TimingDialog, SpinSteps) {
    CMemoryProfile profile;
    CTimingDialog dialog(profile);
    TimingValues v;
    v.epochMs = 998;
    v.fineOffsetNs = -5;
    dialog.SetValues(v);
    dialog.SpinEpoch(5);
    EXPECT_EQ(dialog.Values().epochMs, 999) << "clamped to 999 ms";
    dialog.SpinEpoch(-2000);
    EXPECT_EQ(dialog.Values().epochMs, 0);
    EXPECT_EQ(dialog.Values().fineOffsetNs, 0) << "raised to the epoch 0 bound";

    v = TimingValues{};
    v.epochMs = 3;
    v.fineOffsetNs = 999999;
    dialog.SetValues(v);
    dialog.SpinFineOffset(1);
    EXPECT_EQ(std::tie(dialog.Values().epochMs, dialog.Values().fineOffsetNs),
              std::make_tuple(4, std::int64_t{0}));
    dialog.SpinFineOffset(-1);
    EXPECT_EQ(std::tie(dialog.Values().epochMs, dialog.Values().fineOffsetNs),
              std::make_tuple(3, std::int64_t{999999}));

    dialog.SpinExtraEarlyOffset(-1);
    EXPECT_EQ(dialog.Values().extraEarlyOffsetNs, 0);
    dialog.SpinExtraEarlyOffset(1000001);
    EXPECT_EQ(dialog.Values().extraEarlyOffsetNs, 999999);
    // 3000000 + 999999 − 999999 = 3000000 ns is positive, so the first offset is 3000000 − 10^9.
    EXPECT_EQ(dialog.Totals().totalOffsetFirstNs, 3 * 1000000 + 999999 - 999999 - 1000000000);
}

TEST(TimingDialog, ResetButtonsAndDefaultsByModel) {
    CMemoryProfile profile;
    CTimingDialog dialog(profile);
    TimingValues v;
    v.epochMs = 5;
    v.fineOffsetNs = 7;
    v.extraEarlyOffsetNs = 9;
    v.antennaCableTenthsNs = 11;
    v.sawtoothMode = 2;
    dialog.SetValues(v);
    // Reset clears the epoch and fine offset but keeps the extra offset, which ResetExtra clears
    // separately.
    dialog.Reset();
    EXPECT_EQ(std::tie(dialog.Values().epochMs, dialog.Values().fineOffsetNs,
                       dialog.Values().extraEarlyOffsetNs),
              std::make_tuple(0, std::int64_t{0}, std::int64_t{9}));
    dialog.ResetExtra();
    EXPECT_EQ(dialog.Values().extraEarlyOffsetNs, 0);
    EXPECT_EQ(dialog.Totals().totalOffsetFirstNs, 0);

    // Model code and the receiver delay in tenths that Defaults gives it; Defaults also sets 500.0
    // ns T-RAIM and TIC auto correct and drops the antenna delay and sawtooth mode set above.
    const std::pair<std::int32_t, std::int64_t> receiverDelays[] = {
        {0, 101}, {1, 101}, {3, 930}, {5, 930}, {6, 101}, {18, 101}, {19, 930}, {25, 930}};
    for (const auto& [model, tenths] : receiverDelays) {
        dialog.Defaults(model);
        TimingValues expected;
        expected.rxDelayTenthsNs = tenths;
        expected.traimLimitTenthsNs = 5000;
        expected.ticAutoCorrect = 1;
        EXPECT_EQ(dialog.Values(), expected) << "model " << model;
        // The other delays are 0 after Defaults, so 930 tenths alone gives 93.
        EXPECT_EQ(dialog.Totals().utcCorrectionNs, tenths / 10);
    }
}

// Each case puts one field just out of range and expects Ok() to name that field and store
// nothing. Values refused: epoch 1000 and -1, fine offset -1 ms, antenna delay 200001 tenths,
// measurement delay -1, receiver delay 10001, extra 1 ms, T-RAIM 2000 and 11000 tenths.
TEST(TimingDialog, OkRefusesTheFirstValueOutOfRange) {
    struct Case {
        void (*spoil)(TimingValues&);
        TimingField field;
    };
    const Case cases[] = {
        {[](TimingValues& v) { v.epochMs = 1000; }, TimingField::Epoch},
        {[](TimingValues& v) { v.epochMs = -1; }, TimingField::Epoch},
        {[](TimingValues& v) { v.fineOffsetNs = -1000000; }, TimingField::FineOffset},
        {[](TimingValues& v) { v.antennaCableTenthsNs = 200001; }, TimingField::AntennaCableDelay},
        {[](TimingValues& v) { v.measurementCableTenthsNs = -1; },
         TimingField::MeasurementCableDelay},
        {[](TimingValues& v) { v.rxDelayTenthsNs = 10001; }, TimingField::RxDelay},
        {[](TimingValues& v) { v.extraEarlyOffsetNs = 1000000; }, TimingField::ExtraEarlyOffset},
        {[](TimingValues& v) { v.traimLimitTenthsNs = 2000; }, TimingField::TraimLimit},
        {[](TimingValues& v) { v.traimLimitTenthsNs = 11000; }, TimingField::TraimLimit},
    };
    for (const Case& c : cases) {
        CMemoryProfile profile;
        CTimingDialog dialog(profile);
        TimingValues v;
        c.spoil(v);
        dialog.SetValues(v);
        EXPECT_EQ(dialog.Ok(), c.field);
        EXPECT_TRUE(profile.Snapshot().empty()) << "nothing is stored";
    }
}

// OpenDialog takes the values that Cancel restores, and an accepted Ok sets SawtoothChanged when
// the mode changed but not for a delay change. The final Cancel drops the third opening's edits
// and keeps what earlier Oks stored: antenna 255 tenths, mode 2, and a correction of (255 + 370
// default receiver delay) / 10 = 62.
TEST(TimingDialog, SawtoothChangeIsNotedAndCancelRestores) {
    CMemoryProfile profile;
    ReceiverState state;
    state.interfaceMode = InterfaceMode::MotorolaBinary;
    state.identity.rxModel = ModelFromCode(3);
    CTimingDialog dialog(profile);

    (void)dialog.OpenDialog(state);
    ASSERT_TRUE(dialog.EditDelay(TimingDelay::AntennaCable, "25.5"));
    EXPECT_EQ(dialog.Ok(), TimingField::None);
    EXPECT_FALSE(dialog.SawtoothChanged()) << "a delay change keeps the sawtooth detection";

    (void)dialog.OpenDialog(state);
    dialog.SetSawtoothMode(2);
    EXPECT_EQ(dialog.Ok(), TimingField::None);
    EXPECT_TRUE(dialog.SawtoothChanged());
    dialog.ClearSawtoothChanged();
    EXPECT_FALSE(dialog.SawtoothChanged());

    (void)dialog.OpenDialog(state);
    ASSERT_TRUE(dialog.EditFineOffset("12.5"));
    dialog.SetSawtoothMode(1);
    dialog.Cancel();
    EXPECT_EQ(dialog.Values().fineOffsetNs, 0);
    EXPECT_EQ(dialog.Values().sawtoothMode, 2);
    EXPECT_EQ(dialog.Values().antennaCableTenthsNs, 255);
    EXPECT_EQ(dialog.Totals().utcCorrectionNs, 62);
}

// The profile starts with conditioned 1pps on; after OpenDialog it stays 1 in just the cases whose
// third offer flag is set and is cleared otherwise.
TEST(TimingDialog, WhatTheDialogOffers) {
    struct Case {
        const char* what;
        InterfaceMode mode;
        std::int32_t model;
        bool hasTraim;
        TimingOffer offer;
        std::int32_t conditionedAfter;
    };
    using M = InterfaceMode;
    const Case cases[] = {
        {"Garmin NMEA", M::GarminNmea, 13, false, {false, false, false}, 0},
        {"generic NMEA", M::GenericNmea, 15, false, {false, false, false}, 0},
        {"GT", M::MotorolaBinary, 1, false, {false, false, false}, 0},
        {"M12 without T-RAIM keeps the kill box",
         M::MotorolaBinary,
         3,
         false,
         {true, false, true},
         1},
        {"UT without T-RAIM", M::MotorolaBinary, 8, false, {true, false, false}, 0},
        {"UT+ with T-RAIM", M::MotorolaBinary, 9, true, {true, true, true}, 1},
        {"u-blox", M::UbloxUbx, 20, false, {true, false, false}, 0},
    };
    for (const Case& c : cases) {
        CMemoryProfile profile;
        (void)profile.WriteInt(kSection, "T-Raim Conditioned 1pps", 1);
        CTimingDialog dialog(profile);
        ReceiverState state;
        state.interfaceMode = c.mode;
        state.identity.rxModel = ModelFromCode(c.model);
        state.identity.hasTraim = c.hasTraim;
        EXPECT_EQ(dialog.OpenDialog(state), c.offer) << c.what;
        EXPECT_EQ(dialog.Values().conditionedPps, c.conditionedAfter) << c.what;
    }
}

}  // namespace
}  // namespace horalux
