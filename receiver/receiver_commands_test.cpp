/*
 * Checks the command plans that the receiver_commands builders produce for each interface mode,
 * comparing the planned byte strings and the recorded ApplyChanges with hand-built expectations.
 * Small helpers build expected commands from a text head plus raw byte values, collect the sent
 * texts of a plan while skipping pauses, and read little- and big-endian integers and doubles back
 * out of a command. Fixture builders fill ApplyInputs for a Motorola binary receiver, for any
 * other mode, or with given timing totals, all at the same UTC second kUtc so every time field is
 * predictable. The tests cover mode settings, T-RAIM, timing offsets, receiver time, reference
 * position, the UBX ECEF conversion, CMC access codes and the Motorola NMEA switching sequences.
 */
#include "receiver/receiver_commands.h"
#include "receiver/timing_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "core/gps_time.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;

// A command: a text head followed by bytes.
std::string Cmd(std::string_view head, std::initializer_list<int> bytes = {}) {
    // Each int is narrowed to char, so a value from 0 to 255 becomes exactly one raw byte; 0xE8
    // stays the byte 0xE8 even where char is signed.
    std::string out(head);
    for (const int b : bytes) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// Raw bytes with no text head, for binary frames whose first bytes are not printable.
std::string Bytes(std::initializer_list<int> bytes) {
    return Cmd("", bytes);
}

// Collects the bytes of every Send and SendAndWait step in plan order and drops Pause steps, so a
// whole sequence can be checked with one vector comparison.
std::vector<std::string> Texts(const CommandPlan& plan) {
    std::vector<std::string> out;
    for (const CommandStep& step : plan.steps) {
        if (step.kind != CommandStepKind::Pause) {
            out.push_back(step.bytes);
        }
    }
    return out;
}

// The first sent text that starts with head; empty when none does.
std::string Find(const CommandPlan& plan, std::string_view head) {
    // Pauses carry no bytes and are skipped. The first match wins, so for a head sent twice, such
    // as "@@En" in the eight-channel sequence, only the earlier text is returned.
    for (const CommandStep& step : plan.steps) {
        if (step.kind != CommandStepKind::Pause && step.bytes.starts_with(head)) {
            return step.bytes;
        }
    }
    return {};
}

// True when some sent text starts with head, using Find's empty result to mean no match.
bool Has(const CommandPlan& plan, std::string_view head) {
    return !Find(plan, head).empty();
}

std::uint8_t At(std::string_view text, std::size_t index) {
    // std::string_view::at throws std::out_of_range past the end, and GoogleTest reports that as a
    // test failure instead of reading past the command.
    return static_cast<std::uint8_t>(text.at(index));
}
std::uint32_t Le32(std::string_view text, std::size_t index) {
    // Little-endian 32-bit read: the bytes {57, 0, 0, 0} give 57.
    return std::uint32_t{At(text, index)} | (std::uint32_t{At(text, index + 1)} << 8) |
           (std::uint32_t{At(text, index + 2)} << 16) | (std::uint32_t{At(text, index + 3)} << 24);
}
std::uint16_t Le16(std::string_view text, std::size_t index) {
    // Little-endian 16-bit read, used for the GPS week in the UBX time aid.
    return static_cast<std::uint16_t>(At(text, index) | (At(text, index + 1) << 8));
}
double LeDouble(std::string_view text, std::size_t index) {
    // Joins two little-endian 32-bit halves into 64 bits and reinterprets them as a double, which
    // is how the CMC position tests read height and radians.
    const std::uint64_t low = Le32(text, index);
    const std::uint64_t high = Le32(text, index + 4);
    return std::bit_cast<double>(low | (high << 32));
}
std::int32_t Be32(std::string_view text, std::size_t index) {
    // Big-endian signed read for Motorola fields: {0xE9, 0x93, 0xA4, 0xC0} gives -376200000.
    return static_cast<std::int32_t>(
        (std::uint32_t{At(text, index)} << 24) | (std::uint32_t{At(text, index + 1)} << 16) |
        (std::uint32_t{At(text, index + 2)} << 8) | std::uint32_t{At(text, index + 3)});
}

// A UBX command's payload (after sync, class, identity and length).
std::string UbxPayload(std::string_view command) {
    // The sizes asserted below, such as a 38-byte time pulse whose length field is 32, show the
    // planned UBX texts end right after the payload with no checksum, so this returns exactly the
    // payload.
    return std::string(command.substr(6));
}
// A CMC command's payload (after SOH, identity, complement and length).
std::string CmcPayload(std::string_view command) {
    // In every expectation here the identity and complement bytes sum to 0xFF, for example 0x50
    // and 0xAF, or 0x67 and 0x98.
    return std::string(command.substr(4));
}

// 2024-03-05 06:07:08 UTC.
const std::int64_t kUtc = *CGpsTime::TimeFromFields(2024, 3, 5, 6, 7, 8);

// Motorola binary inputs with T-RAIM available and described channels equal to the live count, so
// no six-channel description edit happens unless a test changes one of them. kUtc's hour 6, minute
// 7 and second 8 reappear as bytes in the expected time commands.
ApplyInputs Motorola(std::int32_t model, std::int32_t channels) {
    ApplyInputs in;
    in.interfaceMode = InterfaceMode::MotorolaBinary;
    in.rxModel = model;
    in.rxChannels = channels;
    in.rxDescribedChannels = channels;
    in.hasTraim = true;
    in.utcSeconds = kUtc;
    return in;
}

// Inputs for any interface mode: CmcAllstar gets 12 channels and every other mode 16, while
// hasTraim keeps its default.
ApplyInputs Mode(InterfaceMode mode, std::int32_t model) {
    ApplyInputs in;
    in.interfaceMode = mode;
    in.rxModel = model;
    in.rxChannels = mode == InterfaceMode::CmcAllstar ? 12 : 16;
    in.rxDescribedChannels = in.rxChannels;
    in.utcSeconds = kUtc;
    return in;
}

// Receiver model numbers passed as rxModel. Among the Motorola models tested, only kVp splits the
// timing offset into a separate epoch command, kM12Plus takes the combined @@Gb time command, and
// models 24 and kSsrM8T get @@Sc while kSsr6Tf does not.
constexpr std::int32_t kM12Plus = 4;
constexpr std::int32_t kUt = 8;
constexpr std::int32_t kVp = 10;
constexpr std::int32_t kPvt6 = 6;
constexpr std::int32_t kSsr6Tf = 22;
constexpr std::int32_t kSsrM8T = 25;
constexpr std::int32_t kCmcAllstar = 17;
constexpr std::int32_t kUblox = 20;

// ------------------------------------------------------ Motorola mode settings

TEST(MotorolaModeSettings, SendsTheWholeSequenceInOrderToAnEightChannelReceiver) {
    // Default settings on an eight-channel receiver. The expected list fixes every command and its
    // position, so adding, dropping or moving a command fails here.
    const CommandPlan plan = BuildModeSettings(Motorola(kVp, 8));
    // Ten bytes that close each six- and eight-channel T-RAIM command; with the 4-byte head and 5
    // value bytes the command is 19 bytes long.
    const std::string traimTail = Bytes({0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    // Every T-RAIM layout is sent first switched off, @@Bn and @@En with 0 in the first byte and
    // @@Hn 0, and then @@En again in this receiver's own layout with 1 first. The @@Ac bytes hold
    // kUtc's month, day and big-endian year.
    const std::vector<std::string> expected = {
        Cmd("@@Aw", {1}),
        Cmd("@@Aa", {6, 7, 8}),
        Cmd("@@Ab", {0, 0, 0}),
        Cmd("@@Ac", {3, 5, 0x07, 0xE8}),
        Cmd("@@AP", {0}),
        Cmd("@@Gc", {1}),
        Cmd("@@Ag", {5}),
        Cmd("@@At", {0}),
        Cmd("@@Av", {0}),
        Cmd("@@Aq", {1}),  // ionosphere on, troposphere off
        Cmd("@@Ar", {1}),
        Cmd("@@Ah", {0}),
        Cmd("@@Aj", {0}),
        Cmd("@@AB", {2}),
        Cmd("@@AE", {0}),
        Cmd("@@Bh", {0}),
        Cmd("@@Am", {0, 0, 0, 0, 0}),
        Cmd("@@Hb", {0}),
        Cmd("@@Ea", {1}),
        Cmd("@@Ek", {1}),
        Cmd("@@Bn", {0, 0, 0, 10, 1}) + traimTail,
        Cmd("@@En", {0, 0, 0, 10, 1}) + traimTail,
        Cmd("@@Hn", {0}),
        Cmd("@@En", {1, 0, 0, 10, 1}) + traimTail,
    };
    // Pauses are left out, so this checks only what is sent and in which order.
    EXPECT_EQ(Texts(plan), expected);

    // Only "@@Ea" and the receiver's own T-RAIM command wait for an answer.
    std::vector<std::string> waited;
    // Send steps go out without waiting; a SendAndWait step holds the sequence until a reply
    // arrives.
    for (const CommandStep& step : plan.steps) {
        if (step.kind == CommandStepKind::SendAndWait) {
            waited.push_back(step.bytes);
        }
    }
    // expected[18] is "@@Ea", and the receiver's own T-RAIM command is the last entry.
    EXPECT_EQ(waited, (std::vector<std::string>{expected[18], expected.back()}));

    // Default settings have local time off, so the suffix is removed, and both pulse fields stay
    // 0. The recorded T-RAIM values 1, 0, 10, 1 match the bytes of the final @@En, where 10 is
    // spread over two bytes as 0, 10.
    ApplyChanges changes;
    changes.localTimeSuffix = DescriptionEdit::Remove;
    changes.ppsCutOption = 0;
    changes.ppsLengthApplied = 0;
    changes.traim = TraimValues{1, 0, 10, 1};
    changes.showNextTraimStatus = true;
    EXPECT_EQ(plan.changes, changes);
}

// Each case sets gpsMode 2, 1 or 0. Twelve-channel receivers get @@Gd with 1, 2 or 0 respectively,
// eight-channel ones the @@At and @@Av pair, and the six-channel receiver gets @@Ba and @@Bk in
// place of @@Ea.
TEST(MotorolaModeSettings, GpsModeChoosesPositionHoldByChannelCount) {
    struct Case {
        const char* name;
        std::int32_t model;
        std::int32_t channels;
        std::int32_t gpsMode;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"timing mode on a 12-channel receiver",
         kM12Plus,
         12,
         2,
         {Cmd("@@Gd", {1}), Cmd("@@Ha", {1}), Cmd("@@Hn", {1})},
         {"@@At", "@@Av", "@@Ar"}},
        {"2-D on a 12-channel receiver", kM12Plus, 12, 1, {Cmd("@@Gd", {2})}, {"@@At"}},
        {"3-D on a 12-channel receiver", kM12Plus, 12, 0, {Cmd("@@Gd", {0})}, {"@@At"}},
        {"timing mode on an 8-channel receiver",
         kVp,
         8,
         2,
         {Cmd("@@At", {1}), Cmd("@@Av", {0})},
         {"@@Gd", "@@Ha"}},
        {"2-D on an 8-channel receiver", kVp, 8, 1, {Cmd("@@At", {0}), Cmd("@@Av", {1})}, {"@@Gd"}},
        {"6-channel receiver", kPvt6, 6, 0, {Cmd("@@Ba", {1}), Cmd("@@Bk", {1})}, {"@@Ea", "@@Ha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyInputs in = Motorola(c.model, c.channels);
        in.settings.gpsMode = c.gpsMode;
        const CommandPlan plan = BuildModeSettings(in);
        const std::vector<std::string> texts = Texts(plan);
        // Present entries are whole commands compared byte for byte, while absent entries are only
        // heads, so an absent command fails whatever its bytes are.
        for (const std::string& want : c.present) {
            EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end())
                << "missing " << want.substr(0, 4);
        }
        for (const std::string& head : c.absent) {
            EXPECT_FALSE(Has(plan, head)) << head << " must not be sent";
        }
    }
}

// @@Am holds a leading 0 byte and then the complement of satEnableMask, big-endian: 0xFFFFFFFE
// complements to 0x00000001, giving {0, 0, 0, 0, 1}, and a mask of all zeros gives four 0xFF
// bytes.
TEST(MotorolaModeSettings, IgnoreListIsTheComplementOfTheEnableMask) {
    struct Case {
        std::uint32_t enableMask;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0xFFFFFFFEU, Cmd("@@Am", {0, 0, 0, 0, 1})},  // satellite 1 off
        {0xFFFFFFFFU, Cmd("@@Am", {0, 0, 0, 0, 0})},
        {0x7FFFFFFFU, Cmd("@@Am", {0, 0x80, 0, 0, 0})},  // satellite 32 off
        {0x00000000U, Cmd("@@Am", {0, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        ApplyInputs in = Motorola(kVp, 8);
        in.settings.satEnableMask = c.enableMask;
        EXPECT_EQ(Find(BuildModeSettings(in), "@@Am"), c.expected) << std::hex << c.enableMask;
    }
}

// The @@Sc byte combines the chosen systems: GPS alone is 0x01, GPS with GLONASS is 0x03 and all
// six flags give 0x9F. With every flag off, GPS is still set.
TEST(MotorolaModeSettings, ConstellationsOnlyForTheConstellationGroup) {
    struct Case {
        const char* name;
        std::int32_t model;
        bool gps, glonass, galileo, beidou, qzss, sbas;
        int expected;  // -1: no "@@Sc"
    };
    const std::vector<Case> cases = {
        {"no flag on still keeps GPS", kSsrM8T, false, false, false, false, false, false, 0x01},
        {"GPS and GLONASS", kSsrM8T, true, true, false, false, false, false, 0x03},
        {"every system", kSsrM8T, true, true, true, true, true, true, 0x9F},
        {"Galileo and SBAS", 24, false, false, true, false, false, true, 0x84},
        {"SSR-6Tf has no constellation command", kSsr6Tf, true, true, false, false, false, false,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twelve channels in every case, so only the model decides whether @@Sc is sent.
        ApplyInputs in = Motorola(c.model, 12);
        in.settings.satGps = c.gps ? 1 : 0;
        in.settings.satGlonass = c.glonass ? 1 : 0;
        in.settings.satGalileo = c.galileo ? 1 : 0;
        in.settings.satBeidou = c.beidou ? 1 : 0;
        in.settings.satQzss = c.qzss ? 1 : 0;
        in.settings.satSbas = c.sbas ? 1 : 0;
        const CommandPlan plan = BuildModeSettings(in);
        if (c.expected < 0) {
            EXPECT_FALSE(Has(plan, "@@Sc"));
        } else {
            EXPECT_EQ(Find(plan, "@@Sc"), Cmd("@@Sc", {c.expected}));
        }
    }
}

// A twelve-channel model with a constellation command still gets @@Ar, @@Ah, @@Aj, @@AB and @@AE.
// The values are not all passed through unchanged: positionFixMode 1 sends 0 and
// satelliteSelection 1 sends 2, while geometry, applicationType and alignMessages are sent as
// given.
TEST(MotorolaModeSettings, TwelveChannelConstellationReceiverStillGetsSolutionOptions) {
    ApplyInputs in = Motorola(kSsrM8T, 12);
    in.settings.positionFixMode = 1;
    in.settings.satelliteSelection = 1;
    in.settings.geometry = 4;
    in.settings.applicationType = 3;
    in.settings.alignMessages = 1;
    const CommandPlan plan = BuildModeSettings(in);
    EXPECT_EQ(Find(plan, "@@Ar"), Cmd("@@Ar", {0}));
    EXPECT_EQ(Find(plan, "@@Ah"), Cmd("@@Ah", {2}));
    EXPECT_EQ(Find(plan, "@@Aj"), Cmd("@@Aj", {4}));
    EXPECT_EQ(Find(plan, "@@AB"), Cmd("@@AB", {3}));
    EXPECT_EQ(Find(plan, "@@AE"), Cmd("@@AE", {1}));
}

// On the eight-channel kUt, pulseMode 1 sets @@AP to 1, the short pulse options give @@Gc 5 where
// the default gives 1, ionosphere on with troposphere off gives @@Aq 2, and dgpsRate and
// elevationMask are sent as given.
TEST(MotorolaModeSettings, PulseCorrectionsAndDgpsBytes) {
    ApplyInputs in = Motorola(kUt, 8);
    in.settings.pulseMode = 1;
    in.settings.ppsDuration = 1;
    in.settings.ionosphericDelay = 1;
    in.settings.troposphericDelay = 0;
    in.settings.dgpsActivate = 1;
    in.settings.dgpsRate = 30;
    in.settings.elevationMask = 10;
    const CommandPlan plan = BuildModeSettings(in);
    EXPECT_EQ(Find(plan, "@@AP"), Cmd("@@AP", {1}));
    EXPECT_EQ(Find(plan, "@@Gc"), Cmd("@@Gc", {5}));
    EXPECT_EQ(Find(plan, "@@Aq"), Cmd("@@Aq", {2}));
    EXPECT_EQ(Find(plan, "@@Bh"), Cmd("@@Bh", {30}));
    EXPECT_EQ(Find(plan, "@@Ag"), Cmd("@@Ag", {10}));
    // The applied pulse settings come back in changes. In the u-blox pulse test further down,
    // inputs that carry the same values lead to no repeated time pulse command.
    EXPECT_EQ(plan.changes.ppsCutOption, std::uint8_t{1});
    EXPECT_EQ(plan.changes.ppsLengthApplied, 1);
}

// emulatePvt6 changes the channel count only when the live count disagrees. Switched on with 8
// channels, it sets 6 and adds the description suffix; switched off with 6 channels, it restores
// rxDescribedChannels (8) and removes the suffix; when the count already matches there is no
// change and the suffix is kept.
TEST(MotorolaModeSettings, SixChannelModeChangesTheChannelCountAndDescription) {
    struct Case {
        const char* name;
        bool sixChannelMode;
        std::int32_t channels;
        std::int32_t described;
        std::optional<std::int32_t> newChannels;
        DescriptionEdit edit;
        std::string positionCommand;
        std::string traimCommandHead;
    };
    const std::vector<Case> cases = {
        {"switched on", true, 8, 8, 6, DescriptionEdit::Add, "@@Ba", "@@Bn"},
        {"already on", true, 6, 8, std::nullopt, DescriptionEdit::Keep, "@@Ba", "@@Bn"},
        {"switched off", false, 6, 8, 8, DescriptionEdit::Remove, "@@Ea", "@@En"},
        {"off and unchanged", false, 8, 8, std::nullopt, DescriptionEdit::Keep, "@@Ea", "@@En"},
    };
    // Each case uses kVp with the given live count; only the described count and the emulation
    // flag vary.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyInputs in = Motorola(kVp, c.channels);
        in.rxDescribedChannels = c.described;
        in.settings.emulatePvt6 = c.sixChannelMode ? 1 : 0;
        const CommandPlan plan = BuildModeSettings(in);
        EXPECT_EQ(plan.changes.rxChannels, c.newChannels);
        EXPECT_EQ(plan.changes.pvt6Suffix, c.edit);
        EXPECT_TRUE(Has(plan, c.positionCommand));
        // The receiver's own T-RAIM command (the last one) follows the new count.
        ASSERT_FALSE(plan.steps.empty());
        // The final step waits for a reply and uses the layout of the new channel count: @@Bn for
        // six, @@En for eight.
        EXPECT_EQ(plan.steps.back().kind, CommandStepKind::SendAndWait);
        EXPECT_TRUE(plan.steps.back().bytes.starts_with(c.traimCommandHead));
    }
}

// TraimValues{1, 1, 0x0105, 7} shows the layout: the third value goes out as the two big-endian
// bytes 0x01, 0x05. Six channels, and also a count of -1, select @@Bn; eight select @@En; twelve
// select @@Hn with a single byte.
TEST(TraimCommand, LayoutByChannelCount) {
    const TraimValues traim{1, 1, 0x0105, 7};
    const std::string tail = Bytes({0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(BuildTraimCommand(traim, 6), Cmd("@@Bn", {1, 1, 0x01, 0x05, 7}) + tail);
    EXPECT_EQ(BuildTraimCommand(traim, -1), Cmd("@@Bn", {1, 1, 0x01, 0x05, 7}) + tail);
    EXPECT_EQ(BuildTraimCommand(traim, 8), Cmd("@@En", {1, 1, 0x01, 0x05, 7}) + tail);
    EXPECT_EQ(BuildTraimCommand(traim, 12), Cmd("@@Hn", {1}));
    EXPECT_EQ(BuildTraimCommand(traim, 6).size(), 19U);  // 22-byte frame less checksum, CR LF
}

// ------------------------------------------------------------ timing

TEST(TimingTotals, DerivedFromTheTypedValues) {
    // Worked cases. epochMs 100 puts the second offset at 100000000 ns and the first one second
    // earlier, at -900000000, while rxDelayTenthsNs 370 gives a 37 ns UTC correction.
    // extraEarlyOffsetNs 500 gives a first offset of -500 and a second of 999999500, and the 10.9
    // ns of delays truncate to 10.
    struct Case {
        const char* name;
        TimingValues values;
        std::int64_t first, second, utcCorrection;
    };
    TimingValues epoch100;
    epoch100.epochMs = 100;
    epoch100.rxDelayTenthsNs = 370;
    TimingValues extraHalf;
    extraHalf.extraEarlyOffsetNs = 500;
    extraHalf.rxDelayTenthsNs = 101;
    extraHalf.antennaCableTenthsNs = 4;
    extraHalf.measurementCableTenthsNs = 4;  // 10.1 + 0.4 + 0.4 = 10.9 -> 10
    TimingValues nothing;
    // Cleared explicitly because the default TimingValues gives a 37 ns correction, as the fine
    // case shows without setting it.
    nothing.rxDelayTenthsNs = 0;
    TimingValues fine;
    fine.epochMs = 1;
    fine.fineOffsetNs = 234568;
    // A zero offset reads as a full second, 1000000000, with the first offset 0. The fine case is
    // 1 ms plus 234568 ns, so its second offset is 1234568 and its first is 1234568 - 1000000000.
    const std::vector<Case> cases = {
        {"epoch 100 ms", epoch100, -900000000, 100000000, 37},
        {"extra early 0.5 us", extraHalf, -500, 999999500, 10},
        {"no offset", nothing, 0, 1000000000, 0},
        {"1234.568 us", fine, -998765432, 1234568, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimingTotals t = RecomputeTimingTotals(c.values);
        EXPECT_EQ(t.totalOffsetFirstNs, c.first);
        EXPECT_EQ(t.totalOffsetSecondNs, c.second);
        EXPECT_EQ(t.utcCorrectionNs, c.utcCorrection);
    }
}

// Microseconds become nanoseconds rounded to the nearest whole one: 1234.5678 us is 1234567.8 ns,
// rounded to 1234568, and 0.0004 us rounds to 0. PpsOffsetNs turns a full second into 0 and passes
// shorter offsets through unchanged.
TEST(TimingTotals, PositiveOffsetRoundsToWholeNanosecondsModuloOneSecond) {
    EXPECT_EQ(OffsetNsFromMicroseconds(1234.5678), 1234568);
    EXPECT_EQ(OffsetNsFromMicroseconds(1000000.0), 1000000000);
    EXPECT_EQ(OffsetNsFromMicroseconds(0.0004), 0);
    EXPECT_EQ(PpsOffsetNs(TimingTotals{0, 0, 1000000000}), 0U);
    EXPECT_EQ(PpsOffsetNs(TimingTotals{0, -1, 999999999}), 999999999U);
    EXPECT_EQ(PpsOffsetNs(TimingTotals{0, -1, 1234568}), 1234568U);
}

// Sets the timing totals directly from a second offset, with the first offset one second earlier
// as RecomputeTimingTotals produces it. T-RAIM is turned off so only the offset and pulse commands
// appear unless a test turns it back on; MotorolaBinary gets a 12-channel receiver.
ApplyInputs Timing(InterfaceMode mode, std::int32_t model, std::int64_t secondNs,
                   std::int64_t utcCorrectionNs) {
    ApplyInputs in =
        mode == InterfaceMode::MotorolaBinary ? Motorola(model, 12) : Mode(mode, model);
    in.hasTraim = false;
    in.totals.totalOffsetSecondNs = secondNs;
    in.totals.totalOffsetFirstNs = secondNs - 1000000000;
    in.totals.utcCorrectionNs = utcCorrectionNs;
    return in;
}

TEST(TimingSettings, FullOffsetGroupSendsTheWholeOffset) {
    // A total offset of 1000000.0 us is a whole second: offset 0.
    ApplyInputs in = Timing(InterfaceMode::MotorolaBinary, kM12Plus, 1000000000, 47);
    // On kM12Plus the whole offset goes in @@Ay as one 32-bit big-endian nanosecond count, and the
    // UTC correction goes in @@Az. The trailing @@Gc 1 is the twelve-channel pulse command for
    // default pulse options, as the TraimTail cases show.
    const CommandPlan plan = BuildTimingSettings(in);
    EXPECT_EQ(Texts(plan),
              (std::vector<std::string>{Cmd("@@Ay", {0, 0, 0, 0}), Cmd("@@Az", {0, 0, 0, 47}),
                                        Cmd("@@Gc", {1})}));
    EXPECT_EQ(plan.changes.epochOffsetMs, 0);
    EXPECT_EQ(plan.changes.ppsOffsetNs, 0U);
    EXPECT_EQ(plan.changes.cableDelayNs, 47U);

    // 100000000 ns is 0x05F5E100, sent big-endian.
    in.totals.totalOffsetSecondNs = 100000000;  // epoch 100 ms
    EXPECT_EQ(Find(BuildTimingSettings(in), "@@Ay"), Cmd("@@Ay", {0x05, 0xF5, 0xE1, 0x00}));
}

TEST(TimingSettings, OtherMotorolaSplitsEpochAndFineOffset) {
    // 1234.5678 us: 1 ms of epoch and 234568 ns of 1PPS offset.
    const ApplyInputs in =
        Timing(InterfaceMode::MotorolaBinary, kVp, OffsetNsFromMicroseconds(1234.5678), 37);
    // kVp splits the second offset into whole milliseconds for @@Ax and a nanosecond remainder for
    // @@Ay: 1234568 ns is 1 ms plus 234568 ns, written as 0x00039448.
    const CommandPlan plan = BuildTimingSettings(in);
    ASSERT_EQ(plan.steps.size(), 3U);
    EXPECT_EQ(plan.steps[0].bytes, Cmd("@@Ax", {0x00, 0x01}));
    EXPECT_EQ(plan.steps[1].bytes, Cmd("@@Ay", {0x00, 0x03, 0x94, 0x48}));  // 234568
    EXPECT_EQ(plan.steps[2].bytes, Cmd("@@Az", {0, 0, 0, 37}));
    // Only the last offset command waits for a reply.
    EXPECT_EQ(plan.steps[2].kind, CommandStepKind::SendAndWait);
    EXPECT_EQ(plan.changes.epochOffsetMs, 1);
    EXPECT_EQ(plan.changes.ppsOffsetNs, 234568U);
    EXPECT_EQ(plan.changes.cableDelayNs, 37U);

    // 999.999999 ms: epoch 999.
    const CommandPlan late =
        BuildTimingSettings(Timing(InterfaceMode::MotorolaBinary, kVp, 999999999, 0));
    // 999999999 ns splits into 999 ms (0x03E7) and 999999 ns (0x000F423F).
    EXPECT_EQ(late.steps[0].bytes, Cmd("@@Ax", {0x03, 0xE7}));
    EXPECT_EQ(late.steps[1].bytes, Cmd("@@Ay", {0x00, 0x0F, 0x42, 0x3F}));
}

// Only three things vary in the 27-byte CMC timing payload here: the UTC correction (57,
// little-endian), a condition byte and a limit byte. The limit byte is the T-RAIM limit in tens of
// nanoseconds, so 5000 tenths gives 50. The condition byte is 3 only when the pulse is conditioned
// and the limit is non-zero.
TEST(TimingSettings, CmcTimingCommand) {
    struct Case {
        const char* name;
        std::int64_t limitTenthsNs;
        bool conditioned;
        int conditionByte, limitByte;
    };
    const std::vector<Case> cases = {
        {"T-RAIM 500 ns, conditioned", 5000, true, 3, 50},
        {"T-RAIM 1000 ns", 10000, false, 0, 100},
        {"T-RAIM off", 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyInputs in = Timing(InterfaceMode::CmcAllstar, kCmcAllstar, 300000000, 57);
        in.traimLimitTenthsNs = c.limitTenthsNs;
        in.conditionedPps = c.conditioned;
        const CommandPlan plan = BuildTimingSettings(in);
        ASSERT_EQ(plan.steps.size(), 1U);
        const std::string expected = Bytes({0x01, 0x45, 0xBA, 27, 57, 0, 0, 0, 3, 0, 0, 0, 0xFF,
                                            0xFF, 0xFF, 0xFF, 2, c.conditionByte, c.limitByte}) +
                                     std::string(12, '\xFF');
        EXPECT_EQ(plan.steps[0].bytes, expected);
        // The 1PPS offset is recorded, but CMC takes no epoch offset, so epochOffsetMs stays
        // empty.
        EXPECT_EQ(plan.changes.ppsOffsetNs, 300000000U);
        EXPECT_FALSE(plan.changes.epochOffsetMs.has_value());
    }
}

TEST(TimingSettings, UbloxTimePulseCarriesUserDelay) {
    ApplyInputs in = Timing(InterfaceMode::UbloxUbx, kUblox, 100000000, 47);
    in.settings.pulseMode = 1;
    in.settings.ppsDuration = 1;
    const CommandPlan plan = BuildTimingSettings(in);
    ASSERT_EQ(plan.steps.size(), 3U);
    // The UBX time pulse command sits between two 10 ms pauses.
    EXPECT_EQ(plan.steps[0], (CommandStep{CommandStepKind::Pause, {}, milliseconds{10}}));
    EXPECT_EQ(plan.steps[2], (CommandStep{CommandStepKind::Pause, {}, milliseconds{10}}));
    const std::string& tp5 = plan.steps[1].bytes;
    ASSERT_EQ(tp5.size(), 38U);
    EXPECT_EQ(tp5.substr(0, 6), Bytes({0xB5, 0x62, 0x06, 0x31, 32, 0}));
    const std::string payload = UbxPayload(tp5);
    EXPECT_EQ(payload.substr(0, 8), Bytes({1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Le32(payload, 8), 100U);
    EXPECT_EQ(Le32(payload, 12), 100U);
    EXPECT_EQ(payload.substr(16, 8), Bytes({0x51, 0xF7, 0x01, 0x00, 0x51, 0xF7, 0x01, 0x00}));
    // The user delay at payload offset 24 is the UTC correction minus the second offset: 47 -
    // 100000000.
    EXPECT_EQ(static_cast<std::int32_t>(Le32(payload, 24)), 47 - 100000000);
    EXPECT_EQ(payload.substr(28), Bytes({0xEF, 0x08, 0x00, 0x00}));
    EXPECT_EQ(plan.changes.ppsCutOption, std::uint8_t{1});

    // The default long pulse puts 1 at offset 8 and 0x33 bytes at offsets 16 to 23, where the
    // short pulse has 100 and other values.
    in.settings.pulseMode = 0;
    in.settings.ppsDuration = 0;
    const std::string longPulse = UbxPayload(BuildTimingSettings(in).steps[1].bytes);
    EXPECT_EQ(Le32(longPulse, 8), 1U);
    EXPECT_EQ(longPulse.substr(16, 8), std::string(8, '\x33'));
}

// In NMEA, receive-only and search modes no timing command is built, even with T-RAIM available,
// and changes keep their defaults.
TEST(TimingSettings, OnlyModesThatTakeTimingCommands) {
    for (const InterfaceMode mode :
         {InterfaceMode::MotorolaNmea, InterfaceMode::MotorolaBinaryRxOnly,
          InterfaceMode::GarminNmea, InterfaceMode::GenericNmea, InterfaceMode::CmcSuperstarRxOnly,
          InterfaceMode::Search}) {
        // Built as Motorola binary to get a model and timing totals, then switched to the mode
        // under test.
        ApplyInputs in = Timing(InterfaceMode::MotorolaBinary, kM12Plus, 1000, 0);
        in.interfaceMode = mode;
        in.hasTraim = true;
        const CommandPlan plan = BuildTimingSettings(in);
        EXPECT_TRUE(plan.steps.empty()) << InterfaceModeText(mode);
        EXPECT_EQ(plan.changes, ApplyChanges{}) << InterfaceModeText(mode);
    }
}

// Checks what follows the offset commands for each T-RAIM and pulse combination, starting from the
// values the mode settings left. The limit goes out in hundreds of nanoseconds, truncated, so 2500
// tenths (250 ns) becomes 2, though twelve-channel receivers raise that 2 to 3 for @@Gf. A zero
// limit clears the second value and keeps the old limit 10. The last value follows the pulse: 1 by
// default, 3 when conditioned long, 5 when short and 7 when conditioned short.
TEST(TimingSettings, TraimTail) {
    struct Case {
        const char* name;
        std::int32_t model, channels;
        bool hasTraim;
        std::int64_t limitTenthsNs;
        bool conditioned, shortPulse;
        std::vector<std::string> tail;  // what follows the offset commands
        std::optional<TraimValues> traim;
    };
    const std::string t10 = Bytes({0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<Case> cases = {
        {"250 ns on a 12-channel receiver is raised to 3 for @@Gf",
         kM12Plus,
         12,
         true,
         2500,
         false,
         false,
         {Cmd("@@Hn", {1}), Cmd("@@Gc", {1}), Cmd("@@Ge", {1}), Cmd("@@Gf", {0, 3})},
         TraimValues{1, 1, 3, 1}},
        {"250 ns on an 8-channel receiver stays 2",
         kUt,
         8,
         true,
         2500,
         false,
         false,
         {Cmd("@@En", {1, 1, 0, 2, 1}) + t10},
         TraimValues{1, 1, 2, 1}},
        {"limit 0 switches T-RAIM off",
         kUt,
         8,
         true,
         0,
         true,
         true,
         {Cmd("@@En", {1, 0, 0, 10, 1}) + t10},
         TraimValues{1, 0, 10, 1}},
        {"conditioned short pulse",
         kM12Plus,
         12,
         true,
         10000,
         true,
         true,
         {Cmd("@@Hn", {1}), Cmd("@@Gc", {7}), Cmd("@@Ge", {1}), Cmd("@@Gf", {0, 10})},
         TraimValues{1, 1, 10, 7}},
        {"conditioned long pulse",
         kVp,
         6,
         true,
         5000,
         true,
         false,
         {Cmd("@@Bn", {1, 1, 0, 5, 3}) + t10},
         TraimValues{1, 1, 5, 3}},
        {"short pulse",
         kVp,
         8,
         true,
         5000,
         false,
         true,
         {Cmd("@@En", {1, 1, 0, 5, 5}) + t10},
         TraimValues{1, 1, 5, 5}},
        {"no T-RAIM, 12-channel, conditioned short",
         kM12Plus,
         12,
         false,
         5000,
         true,
         true,
         {Cmd("@@Gc", {6})},
         std::nullopt},
        {"no T-RAIM, 12-channel, conditioned long",
         kM12Plus,
         12,
         false,
         5000,
         true,
         false,
         {Cmd("@@Gc", {2})},
         std::nullopt},
        {"no T-RAIM, 12-channel, short",
         kM12Plus,
         12,
         false,
         5000,
         false,
         true,
         {Cmd("@@Gc", {5})},
         std::nullopt},
        {"no T-RAIM, 8-channel: nothing more", kVp, 8, false, 5000, true, true, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyInputs in = Timing(InterfaceMode::MotorolaBinary, c.model, 1000, 0);
        in.rxChannels = c.channels;
        in.hasTraim = c.hasTraim;
        in.traimLimitTenthsNs = c.limitTenthsNs;
        in.conditionedPps = c.conditioned;
        in.settings.ppsDuration = c.shortPulse ? 1 : 0;
        in.traim = TraimValues{1, 0, 10, 1};  // as the mode settings left it
        const CommandPlan plan = BuildTimingSettings(in);
        std::vector<std::string> texts = Texts(plan);
        // kVp sends three offset commands (@@Ax, @@Ay, @@Az) and the other models two, so those
        // are removed before comparing the tail.
        const std::size_t offsetCommands = c.model == kVp ? 3 : 2;
        ASSERT_GE(texts.size(), offsetCommands);
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(offsetCommands));
        EXPECT_EQ(texts, c.tail);
        EXPECT_EQ(plan.changes.traim, c.traim);
        // showNextTraimStatus follows hasTraim in every case.
        EXPECT_EQ(plan.changes.showNextTraimStatus, c.hasTraim);
    }
}

// ------------------------------------------------------------ receiver time

TEST(ReceiverTime, MotorolaZoneBytesAndLocalTimeSuffix) {
    // Motorola zone bytes built from utcBiasMinutes are a sign byte, whole hours and minutes. A
    // bias of -330 gives 0x00, 5, 30 and a bias of 300 gives 0xFF, 5, 0; zero bias in local-time
    // mode still uses the 0xFF sign. With local time off the zone is all zero whatever the bias,
    // and the description suffix is removed.
    struct Case {
        const char* name;
        bool localTime;
        std::int32_t biasMinutes;
        std::string zone;
        DescriptionEdit edit;
    };
    const std::vector<Case> cases = {
        {"India, local time ahead of UTC", true, -330, Bytes({0x00, 0x05, 0x1E}),
         DescriptionEdit::Add},
        {"US Eastern", true, 300, Bytes({0xFF, 0x05, 0x00}), DescriptionEdit::Add},
        {"UTC zone in local-time mode", true, 0, Bytes({0xFF, 0, 0}), DescriptionEdit::Add},
        {"local time off", false, -330, Bytes({0, 0, 0}), DescriptionEdit::Remove},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyInputs in = Motorola(kVp, 8);
        in.settings.rxOnLocalTime = c.localTime ? 1 : 0;
        in.utcBiasMinutes = c.biasMinutes;
        // Older receivers get the clock, the zone and the date as separate @@Aa, @@Ab and @@Ac
        // commands after @@Aw.
        const CommandPlan older = BuildReceiverTime(in);
        EXPECT_EQ(Texts(older),
                  (std::vector<std::string>{Cmd("@@Aw", {1}), Cmd("@@Aa", {6, 7, 8}),
                                            "@@Ab" + c.zone, Cmd("@@Ac", {3, 5, 0x07, 0xE8})}));
        EXPECT_EQ(older.changes.localTimeSuffix, c.edit);

        // kM12Plus puts date, clock and zone together in one @@Gb command, with the date first.
        in.rxModel = kM12Plus;
        const CommandPlan twelve = BuildReceiverTime(in);
        EXPECT_EQ(Texts(twelve),
                  (std::vector<std::string>{Cmd("@@Aw", {1}),
                                            Cmd("@@Gb", {3, 5, 0x07, 0xE8, 6, 7, 8}) + c.zone}));
    }
}

// The CMC time payload is the 8-byte default access code followed by hour, minute, second, day,
// month and a little-endian year, 15 bytes in all.
TEST(ReceiverTime, CmcTimeCommand) {
    const CommandPlan plan = BuildReceiverTime(Mode(InterfaceMode::CmcAllstar, kCmcAllstar));
    EXPECT_EQ(Texts(plan), (std::vector<std::string>{Bytes({0x01, 0x67, 0x98, 15}) + "KXVT-517" +
                                                     Bytes({6, 7, 8, 5, 3, 0xE8, 0x07})}));
}

// The UBX time aid counts GPS week and time of week in milliseconds from Unix second 315964800,
// with no leap seconds added. For example, 1704067200 is 1388102400 s later; week 2295 starts at
// 2295 x 604800 = 1388016000 s, leaving 86400 s, or 86400000 ms.
TEST(ReceiverTime, UbloxTimeAidCarriesGpsWeekAndTimeOfWeek) {
    struct Case {
        const char* name;
        std::int64_t utc;
        std::uint16_t week;
        std::uint32_t towMs;
    };
    const std::vector<Case> cases = {
        // GPS week 2295 began on Sunday 2023-12-31.
        {"2024-01-01 00:00:00", 1704067200, 2295, 86400000},
        {"two weeks and an hour after the GPS epoch", 315964800 + 2 * 604800 + 3600, 2, 3600000},
        {"GPS epoch", 315964800, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyInputs in = Mode(InterfaceMode::UbloxNmea, kUblox);
        in.utcSeconds = c.utc;
        const CommandPlan plan = BuildReceiverTime(in);
        ASSERT_EQ(plan.steps.size(), 1U);
        const std::string& aid = plan.steps[0].bytes;
        // 54 bytes are the 6 header bytes plus the 48-byte payload.
        ASSERT_EQ(aid.size(), 54U);
        EXPECT_EQ(aid.substr(0, 6), Bytes({0xB5, 0x62, 0x0B, 0x01, 48, 0}));
        const std::string p = UbxPayload(aid);
        EXPECT_EQ(p.substr(0, 18), std::string(18, '\0'));  // no position, no time config
        EXPECT_EQ(Le16(p, 18), c.week);
        EXPECT_EQ(Le32(p, 20), c.towMs);
        EXPECT_EQ(Le32(p, 24), 0U);     // towNs
        EXPECT_EQ(Le32(p, 28), 0U);     // tAccMs
        EXPECT_EQ(Le32(p, 32), 1000U);  // tAccNs
        EXPECT_EQ(Le32(p, 44), 0x1AU);  // flags
    }
}

// Garmin NMEA, Motorola NMEA and receive-only Motorola binary get no time command.
TEST(ReceiverTime, NothingInOtherModes) {
    for (const InterfaceMode mode : {InterfaceMode::GarminNmea, InterfaceMode::MotorolaNmea,
                                     InterfaceMode::MotorolaBinaryRxOnly}) {
        EXPECT_TRUE(BuildReceiverTime(Mode(mode, kVp)).steps.empty()) << InterfaceModeText(mode);
    }
}

// ------------------------------------------------------------ reference position

TEST(Conversions, MotorolaAngleAndHeight) {
    // Angles become milliarcseconds (degrees x 3600000) truncated toward zero: -104.9999999 deg is
    // -377999999.64 mas, sent as -377999999, and NaN gives 0. Heights become centimetres, also
    // truncated, so -0.019 m gives -1, and are clamped to the range -100000 to 1800000 cm, so both
    // 20000 m and infinity give 1800000.
    EXPECT_EQ(MotorolaAngleMas(-0.5), -1800000);
    EXPECT_EQ(MotorolaAngleMas(39.0926354), 140733487);
    EXPECT_EQ(MotorolaAngleMas(-104.9999999), -377999999);
    EXPECT_EQ(MotorolaAngleMas(std::nan("")), 0);
    EXPECT_EQ(MotorolaHeightCm(20000.0), 1800000);
    EXPECT_EQ(MotorolaHeightCm(2270.689), 227068);
    EXPECT_EQ(MotorolaHeightCm(-0.019), -1);
    EXPECT_EQ(MotorolaHeightCm(-5000.0), -100000);
    EXPECT_EQ(MotorolaHeightCm(std::numeric_limits<double>::infinity()), 1800000);
}

// Its 20000 m height lies above the Motorola clamp. The fourth value is the one the Garmin cases
// show in $PGRMC.
ReferencePosition Boulder() {
    return {39.0926354, -104.5, 20000.0, 19990.0};
}

// In timing mode a twelve-channel receiver is first put in 3-D (@@Gd 0), given the position by
// @@Ga and @@As and the height by @@Au, then returned to the chosen mode: @@Gd 1 for timing or 2
// for 2-D. In 3-D no @@Gd is sent at all.
TEST(ReferencePosition, TwelveChannelMotorolaInTimingMode) {
    ApplyInputs in = Motorola(kM12Plus, 12);
    in.settings.gpsMode = 2;
    in.reference = Boulder();
    const CommandPlan plan = BuildReferencePosition(in);
    // 39.0926354 deg = 140733487 mas = 0x08636C2F; -104.5 deg = -376200000 mas
    // = 0xE993A4C0; 20000 m clamps to 1800000 cm = 0x001B7740.
    const std::string position =
        Bytes({0x08, 0x63, 0x6C, 0x2F, 0xE9, 0x93, 0xA4, 0xC0, 0x00, 0x1B, 0x77, 0x40, 0x00});
    EXPECT_EQ(Texts(plan), (std::vector<std::string>{
                               Cmd("@@Gd", {0}), "@@Ga" + position, "@@As" + position,
                               Cmd("@@Au", {0x00, 0x1B, 0x77, 0x40, 0x00}), Cmd("@@Gd", {1})}));
    // Be32 confirms that the signed latitude and longitude fields of @@Ga start at offsets 4 and
    // 8.
    EXPECT_EQ(Be32(Find(plan, "@@Ga"), 4), 140733487);
    EXPECT_EQ(Be32(Find(plan, "@@Ga"), 8), -376200000);

    in.settings.gpsMode = 1;
    EXPECT_EQ(Texts(BuildReferencePosition(in)).back(), Cmd("@@Gd", {2}));
    in.settings.gpsMode = 0;
    EXPECT_FALSE(Has(BuildReferencePosition(in), "@@Gd"));
}

// Older receivers take latitude, longitude and height as separate @@Ad, @@Ae and @@Af commands,
// then all three together in @@As and the height again in @@Au. Each height is followed by one 0
// byte, and -12.3456 m truncates to -1234 cm.
TEST(ReferencePosition, OlderMotorolaSendsSeparateCommands) {
    ApplyInputs in = Motorola(kVp, 8);
    in.settings.gpsMode = 2;
    in.reference = {-0.5, 0.25, -12.3456, 0.0};
    const std::string lat = Bytes({0xFF, 0xE4, 0x88, 0xC0});           // -1800000
    const std::string lon = Bytes({0x00, 0x0D, 0xBB, 0xA0});           // 900000
    const std::string height = Bytes({0xFF, 0xFF, 0xFB, 0x2E, 0x00});  // -1234 cm
    EXPECT_EQ(Texts(BuildReferencePosition(in)),
              (std::vector<std::string>{"@@Ad" + lat, "@@Ae" + lon, "@@Af" + height,
                                        "@@As" + lat + lon + height, "@@Au" + height}));
}

// Garmin gets $PGRMC with the mode and the fourth reference value as a truncated whole-metre
// height, then $PGRMI with degrees and minutes to three decimals, hemisphere letters and kUtc as
// ddmmyy and hhmmss. For example, 39.0926354 deg has 5.558 minutes, giving 3905.558. Minutes that
// round to 60.000 carry into the degrees, so -104.9999999 prints as 10500.000,W, and -0.0 counts
// as east. gpsMode 0 sends A, while 1 and 2 both send 2.
TEST(ReferencePosition, GarminSendsModeSettingsThenInitialPosition) {
    struct Case {
        const char* name;
        ReferencePosition ref;
        std::int32_t gpsMode;
        std::string pgrmc;
        std::string pgrmi;
    };
    const std::vector<Case> cases = {
        {"half a degree south",
         {-0.5, 8.25, 0.0, 512.7},
         0,
         "$PGRMC,A,512,100,,,,,,A,,1,2,8,30",
         "$PGRMI,0030.000,S,00815.000,E,050324,060708,A"},
        {"west, below sea level",
         {39.0926354, -104.9999999, 0.0, -12.7},
         2,
         "$PGRMC,2,-12,100,,,,,,A,,1,2,8,30",
         "$PGRMI,3905.558,N,10500.000,W,050324,060708,A"},
        {"minutes that round to 60 carry",
         {10.99999999, -0.0, 0.0, 0.0},
         1,
         "$PGRMC,2,0,100,,,,,,A,,1,2,8,30",
         "$PGRMI,1100.000,N,00000.000,E,050324,060708,A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyInputs in = Mode(InterfaceMode::GarminNmea, 13);
        in.reference = c.ref;
        in.settings.gpsMode = c.gpsMode;
        EXPECT_EQ(Texts(BuildReferencePosition(in)), (std::vector<std::string>{c.pgrmc, c.pgrmi}));
        // In Garmin mode the mode settings consist of the $PGRMC sentence alone.
        EXPECT_EQ(Texts(BuildModeSettings(in)), std::vector<std::string>{c.pgrmc});
    }
}

// The CMC position payload holds the default access code, then the height as a double without the
// Motorola clamp (20000.0 stays 20000.0), then latitude and longitude in radians.
TEST(ReferencePosition, CmcPositionCommand) {
    ApplyInputs in = Mode(InterfaceMode::CmcAllstar, kCmcAllstar);
    in.reference = Boulder();
    const CommandPlan plan = BuildReferencePosition(in);
    ASSERT_EQ(plan.steps.size(), 1U);
    const std::string& cmd = plan.steps[0].bytes;
    EXPECT_EQ(cmd.substr(0, 4), Bytes({0x01, 0x50, 0xAF, 32}));
    const std::string p = CmcPayload(cmd);
    ASSERT_EQ(p.size(), 32U);
    EXPECT_EQ(p.substr(0, 8), "KXVT-517");
    EXPECT_EQ(LeDouble(p, 8), 20000.0);
    EXPECT_DOUBLE_EQ(LeDouble(p, 16), 39.0926354 * std::numbers::pi / 180.0);
    EXPECT_DOUBLE_EQ(LeDouble(p, 24), -104.5 * std::numbers::pi / 180.0);
}

// The UBX position aid uses the same 48-byte layout as the time aid, with latitude and longitude
// in units of 1e-7 degree, the third reference value in centimetres, and all time fields zero.
TEST(ReferencePosition, UbloxPositionAid) {
    ApplyInputs in = Mode(InterfaceMode::UbloxUbx, kUblox);
    in.reference = {-33.8567844, 151.2152967, 39.5, 20.0};
    const CommandPlan plan = BuildReferencePosition(in);
    ASSERT_EQ(plan.steps.size(), 1U);
    const std::string& aid = plan.steps[0].bytes;
    EXPECT_EQ(aid.substr(0, 6), Bytes({0xB5, 0x62, 0x0B, 0x01, 48, 0}));
    const std::string p = UbxPayload(aid);
    ASSERT_EQ(p.size(), 48U);
    EXPECT_EQ(static_cast<std::int32_t>(Le32(p, 0)), -338567844);
    EXPECT_EQ(static_cast<std::int32_t>(Le32(p, 4)), 1512152967);
    EXPECT_EQ(static_cast<std::int32_t>(Le32(p, 8)), 3950) << "altitude in cm";
    EXPECT_EQ(p.substr(12, 32), std::string(32, '\0'));  // no time in a position aid
    EXPECT_EQ(Le32(p, 44), 0x21U) << "position valid, as latitude/longitude/altitude";
}

// Receive-only, generic NMEA and search modes get neither a reference position nor mode settings.
TEST(ReferencePosition, NothingInReceiveOnlyModes) {
    for (const InterfaceMode mode :
         {InterfaceMode::MotorolaBinaryRxOnly, InterfaceMode::CmcSuperstarRxOnly,
          InterfaceMode::GenericNmea, InterfaceMode::Search}) {
        EXPECT_TRUE(BuildReferencePosition(Mode(mode, kVp)).steps.empty())
            << InterfaceModeText(mode);
        EXPECT_TRUE(BuildModeSettings(Mode(mode, kVp)).steps.empty()) << InterfaceModeText(mode);
    }
}

// ------------------------------------------------------------ ECEF

// Geodetic latitude (degrees) and height from ECEF metres by the fixed-point
// iteration on the prime vertical radius, WGS 84.
struct Geodetic {
    double latDeg, lonDeg, heightM;
};
// Test-side inverse of UbxEcefCm: it starts from the latitude the point would have at zero height,
// then refines height and latitude twenty times using the prime vertical radius n.
Geodetic FromEcef(double x, double y, double z) {
    const double a = 6378137.0;
    const double f = 1.0 / 298.257223563;
    const double e2 = f * (2.0 - f);
    const double p = std::hypot(x, y);
    double lat = std::atan2(z, p * (1.0 - e2));
    double h = 0.0;
    for (int i = 0; i < 20; ++i) {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        h = p / std::cos(lat) - n;
        lat = std::atan2(z, p * (1.0 - e2 * n / (n + h)));
    }
    // 180 divided by pi, since acos(-1) is pi.
    const double degrees = 180.0 / std::acos(-1.0);
    return {lat * degrees, std::atan2(y, x) * degrees, h};
}

// UbxEcefCm works in WGS 84 centimetres. A point on the equator at zero height lies at the
// semi-major axis, 637813700 cm, and a pole at the semi-minor axis, 635675231 cm. A 100 m height
// at the south pole moves the point 10000 cm further out, to -635685231.
TEST(UbxEcef, MatchesWgs84Axes) {
    // Semi-major axis 6378137 m; semi-minor axis 6356752.3142 m.
    EXPECT_EQ(UbxEcefCm(0.0, 0.0, 0.0), (EcefCm{637813700, 0, 0}));
    EXPECT_EQ(UbxEcefCm(0.0, 90.0, 0.0).y, 637813700);
    EXPECT_LE(std::abs(UbxEcefCm(0.0, 90.0, 0.0).x), 1);
    EXPECT_EQ(UbxEcefCm(90.0, 0.0, 0.0).z, 635675231);
    EXPECT_EQ(UbxEcefCm(-90.0, 0.0, 100.0).z, -635685231);
    EXPECT_EQ(UbxEcefCm(90.0, 0.0, 0.0).x, 0);
}

// Round trip through FromEcef. The tolerances allow for rounding each axis to a whole centimetre,
// about 3 cm in height.
TEST(UbxEcef, InvertsBackToTheSite) {
    const std::vector<Geodetic> sites = {
        {39.0926354, -104.8229461, 2270.68},
        {-33.8567844, 151.2152967, 39.5},
        {51.4778, -0.0014, 45.0},
        {-77.85, 166.67, -30.0},
    };
    for (const Geodetic& site : sites) {
        SCOPED_TRACE(site.latDeg);
        const EcefCm cm = UbxEcefCm(site.latDeg, site.lonDeg, site.heightM);
        const Geodetic back = FromEcef(cm.x / 100.0, cm.y / 100.0, cm.z / 100.0);
        // One centimetre is about 1e-7 degree.
        EXPECT_NEAR(back.latDeg, site.latDeg, 3e-7);
        EXPECT_NEAR(back.lonDeg, site.lonDeg, 3e-7);
        EXPECT_NEAR(back.heightM, site.heightM, 0.03);
    }
}

// The configured access code goes into every CMC command that carries one.
TEST(CmcAccessCode, ConfiguredCodeInEveryCommandThatCarriesIt) {
    // cmcAccessCode replaces the default code in the time, reference position and tropospheric
    // model commands. The inner loop checks that no text of those plans still holds the default
    // code.
    ApplyInputs in = Mode(InterfaceMode::CmcAllstar, kCmcAllstar);
    in.cmcAccessCode = "ABCD-123";
    in.reference = Boulder();
    in.settings.gpsMode = 0;
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        std::size_t index;
    };
    const Case cases[] = {
        {"time", Texts(BuildReceiverTime(in)), 0},
        {"reference position", Texts(BuildReferencePosition(in)), 0},
        {"tropospheric model", Texts(BuildModeSettings(in)), 2},
    };
    // In the mode settings the tropospheric command is at index 2, because the time and position
    // commands come first.
    for (const Case& c : cases) {
        ASSERT_GT(c.texts.size(), c.index) << c.what;
        EXPECT_EQ(CmcPayload(c.texts[c.index]).substr(0, 8), "ABCD-123") << c.what;
        for (const std::string& text : c.texts) {
            EXPECT_EQ(text.find("KXVT-517"), std::string::npos) << c.what;
        }
    }
}

// ------------------------------------------------------------ CMC and u-blox mode

TEST(CmcModeSettings, HoldOrNavigateThenCorrectionsAndMask) {
    // CMC mode settings send the receiver time, a position command, a tropospheric model command
    // and an elevation mask command, in that order. In timing mode the position payload starts
    // with fixed text and carries the reference height and radians, and fixDimension becomes 1.
    // Otherwise it is fixed text padded with 0xFF, and fixDimension is 3. Troposphere on selects
    // identity 0xD4 and off selects 0x54, and the mask is a float in radians followed by eight
    // zero bytes.
    ApplyInputs in = Mode(InterfaceMode::CmcAllstar, kCmcAllstar);
    in.reference = Boulder();
    in.settings.gpsMode = 2;
    in.settings.troposphericDelay = 1;
    in.settings.elevationMask = 10;
    CommandPlan plan = BuildModeSettings(in);
    std::vector<std::string> texts = Texts(plan);
    ASSERT_EQ(texts.size(), 4U);
    EXPECT_TRUE(texts[0].starts_with(Bytes({0x01, 0x67})));  // the receiver time first
    EXPECT_EQ(texts[1].substr(0, 4), Bytes({0x01, 0x50, 0xAF, 32}));
    const std::string hold = CmcPayload(texts[1]);
    EXPECT_EQ(hold.substr(0, 8), std::string("KXVT-N") + Bytes({1, 0}));
    EXPECT_EQ(LeDouble(hold, 8), 20000.0);
    EXPECT_DOUBLE_EQ(LeDouble(hold, 16), 39.0926354 * std::numbers::pi / 180.0);
    EXPECT_EQ(plan.changes.fixDimension, 1);
    EXPECT_EQ(texts[2], Bytes({0x01, 0xD4, 0x2B, 8}) + "KXVT-517");
    const std::string mask = CmcPayload(texts[3]);
    EXPECT_EQ(texts[3].substr(0, 4), Bytes({0x01, 0x51, 0xAE, 12}));
    EXPECT_EQ(std::bit_cast<float>(Le32(mask, 0)),
              static_cast<float>(10 * std::numbers::pi / 180.0));
    EXPECT_EQ(mask.substr(4), std::string(8, '\0'));

    in.settings.gpsMode = 0;
    in.settings.troposphericDelay = 0;
    plan = BuildModeSettings(in);
    texts = Texts(plan);
    EXPECT_EQ(texts[1], Bytes({0x01, 0x50, 0xAF, 32}) + "KXVT-J17" + std::string(24, '\xFF'));
    EXPECT_EQ(texts[2], Bytes({0x01, 0x54, 0xAB, 8}) + "KXVT-517");
    EXPECT_EQ(plan.changes.fixDimension, 3);
}

// u-blox UBX inputs whose reference height, 2270.68 m (the third value), is what the time-mode
// commands convert to ECEF.
ApplyInputs Ublox() {
    ApplyInputs in = Mode(InterfaceMode::UbloxUbx, kUblox);
    in.reference = {39.0926354, -104.8229461, 2270.68, 2250.0};
    return in;
}

// applicationType picks the dynamic model byte: 0 gives 8, 1 gives 3, 2 gives 0, 3 gives 5, 4
// gives 2 and 7 gives 0. elevationMask becomes the minimum elevation, with negatives clamped to 0.
// The rest of the 36-byte payload is zero apart from the leading 0x07, 0x00 and a fixed 3.
TEST(UbloxModeSettings, NavigationEngineSettings) {
    struct Case {
        std::int32_t applicationType;
        std::int32_t elevationMask;
        int dynModel, minElev;
    };
    const std::vector<Case> cases = {
        {0, 5, 8, 5}, {1, 5, 3, 5}, {2, 15, 0, 15}, {3, 5, 5, 5}, {4, -3, 2, 0}, {7, 5, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.applicationType);
        ApplyInputs in = Ublox();
        in.settings.applicationType = c.applicationType;
        in.settings.elevationMask = c.elevationMask;
        const std::string nav5 = Find(BuildModeSettings(in), Bytes({0xB5, 0x62, 0x06, 0x24}));
        ASSERT_EQ(nav5.size(), 42U);
        const std::string p = UbxPayload(nav5);
        EXPECT_EQ(p.substr(0, 4), Bytes({0x07, 0x00, c.dynModel, 3}));
        EXPECT_EQ(p.substr(4, 8), std::string(8, '\0'));
        EXPECT_EQ(At(p, 12), c.minElev);
        EXPECT_EQ(p.substr(13), std::string(23, '\0'));
    }
}

// In timing mode the order is navigation settings (06 24), the time aid (0B 01), the two time-mode
// commands (06 1D, 06 3D) and the GNSS table (06 3E). Both time-mode payloads carry mode 2 and the
// reference ECEF coordinates in centimetres in bytes 4 to 15. changes.gpsMode stays unset because
// no mode switch was forced, unlike the surveying case below.
TEST(UbloxModeSettings, OrderAndTimeModeAtTheReferencePosition) {
    ApplyInputs in = Ublox();
    in.settings.gpsMode = 2;
    const CommandPlan plan = BuildModeSettings(in);
    std::vector<std::string> ids;
    for (const std::string& text : Texts(plan)) {
        ids.push_back(text.substr(2, 2));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{Bytes({0x06, 0x24}), Bytes({0x0B, 0x01}),
                                             Bytes({0x06, 0x1D}), Bytes({0x06, 0x3D}),
                                             Bytes({0x06, 0x3E})}));
    const EcefCm ecef = UbxEcefCm(39.0926354, -104.8229461, 2270.68);
    const std::string tmode = UbxPayload(Find(plan, Bytes({0xB5, 0x62, 0x06, 0x1D})));
    ASSERT_EQ(tmode.size(), 28U);
    EXPECT_EQ(Le32(tmode, 0), 2U);
    EXPECT_EQ(static_cast<std::int32_t>(Le32(tmode, 4)), ecef.x);
    EXPECT_EQ(static_cast<std::int32_t>(Le32(tmode, 8)), ecef.y);
    EXPECT_EQ(static_cast<std::int32_t>(Le32(tmode, 12)), ecef.z);
    EXPECT_EQ(Le32(tmode, 16), 2U);
    EXPECT_EQ(tmode.substr(20), std::string(8, '\0'));
    const std::string tmode2 = UbxPayload(Find(plan, Bytes({0xB5, 0x62, 0x06, 0x3D})));
    ASSERT_EQ(tmode2.size(), 28U);
    EXPECT_EQ(tmode2.substr(0, 4), Bytes({2, 0, 0, 0}));
    EXPECT_EQ(tmode2.substr(4, 12), tmode.substr(4, 12));
    EXPECT_EQ(Le32(tmode2, 16), 2U);
    EXPECT_EQ(tmode2.substr(20), std::string(8, '\0'));
    EXPECT_FALSE(plan.changes.gpsMode.has_value());
}

TEST(UbloxModeSettings, TimeModeOffUnlessTimingMode) {
    // For 3-D and 2-D both time-mode commands are still sent, each with an all-zero 28-byte
    // payload.
    for (const std::int32_t gpsMode : {0, 1}) {
        ApplyInputs in = Ublox();
        in.settings.gpsMode = gpsMode;
        const CommandPlan plan = BuildModeSettings(in);
        EXPECT_EQ(Find(plan, Bytes({0xB5, 0x62, 0x06, 0x1D})),
                  Bytes({0xB5, 0x62, 0x06, 0x1D, 28, 0}) + std::string(28, '\0'));
        EXPECT_EQ(Find(plan, Bytes({0xB5, 0x62, 0x06, 0x3D})),
                  Bytes({0xB5, 0x62, 0x06, 0x3D, 28, 0}) + std::string(28, '\0'));
    }
}

// A navigationState of 2 with gpsMode 0 forces timing mode: the time-mode command gets mode 2, and
// changes.gpsMode records the switch.
TEST(UbloxModeSettings, SurveyingReceiverIsSwitchedToTimingMode) {
    ApplyInputs in = Ublox();
    in.settings.gpsMode = 0;
    in.navigationState = 2;  // "Surveying"
    const CommandPlan plan = BuildModeSettings(in);
    EXPECT_EQ(plan.changes.gpsMode, 2);
    EXPECT_EQ(Le32(UbxPayload(Find(plan, Bytes({0xB5, 0x62, 0x06, 0x1D}))), 0), 2U);
}

// The GNSS table is a 4-byte head and seven 8-byte blocks, one per system in the order GPS, SBAS,
// Galileo, BeiDou, IMES, QZSS, GLONASS. Byte 4 of each block is the enable flag from the matching
// sat setting, and IMES, which has no setting here, is off. 60 = 4 + 7 x 8.
TEST(UbloxModeSettings, GnssTable) {
    ApplyInputs in = Ublox();
    in.settings.satGps = 1;
    in.settings.satGlonass = 1;
    in.settings.satSbas = 0;
    in.settings.satGalileo = 1;
    in.settings.satBeidou = 0;
    in.settings.satQzss = 1;
    const std::string gnss = Find(BuildModeSettings(in), Bytes({0xB5, 0x62, 0x06, 0x3E}));
    EXPECT_EQ(gnss, Bytes({0xB5, 0x62, 0x06, 0x3E, 60, 0,           //
                           0,    0,    32,   7,                     //
                           0,    8,    16,   0,    1,  0, 1, 1,     // GPS
                           1,    1,    3,    0,    0,  0, 1, 1,     // SBAS
                           2,    0,    16,   0,    1,  0, 1, 1,     // Galileo
                           3,    8,    16,   0,    0,  0, 1, 1,     // BeiDou
                           4,    0,    16,   0,    0,  0, 1, 1,     // IMES
                           5,    0,    3,    0,    1,  0, 1, 1,     // QZSS
                           6,    8,    14,   0,    1,  0, 1, 1}));  // GLONASS
}

// Mode settings include a time pulse command only when the pulse settings differ from the
// ppsCutOption and ppsLengthApplied inputs. Setting ppsDuration to 1 triggers it, records the new
// length and keeps the cut option at 0.
TEST(UbloxModeSettings, PulseChangeSetsUpTheTimePulseAgain) {
    ApplyInputs in = Ublox();
    in.totals = TimingTotals{10, -999999990, 10};
    in.ppsCutOption = 0;
    in.ppsLengthApplied = 0;
    EXPECT_FALSE(Has(BuildModeSettings(in), Bytes({0xB5, 0x62, 0x06, 0x31})))
        << "unchanged pulse settings";

    in.settings.ppsDuration = 1;
    const CommandPlan plan = BuildModeSettings(in);
    const std::string tp5 = Find(plan, Bytes({0xB5, 0x62, 0x06, 0x31}));
    ASSERT_FALSE(tp5.empty());
    EXPECT_EQ(static_cast<std::int32_t>(Le32(UbxPayload(tp5), 24)), 0);  // D - O = 10 - 10
    EXPECT_EQ(plan.changes.ppsLengthApplied, 1);
    EXPECT_EQ(plan.changes.ppsCutOption, std::uint8_t{0});
    // After the receiver time and before the time mode.
    std::vector<std::string> ids;
    for (const std::string& text : Texts(plan)) {
        ids.push_back(text.substr(2, 2));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{Bytes({0x06, 0x24}), Bytes({0x0B, 0x01}),
                                             Bytes({0x06, 0x31}), Bytes({0x06, 0x1D}),
                                             Bytes({0x06, 0x3D}), Bytes({0x06, 0x3E})}));
}

// ------------------------------------------------------------ Motorola NMEA

TEST(MotorolaNmeaSequence, SwitchesToBinaryAndBack) {
    // Entering sends one NMEA sentence and waits for a reply. Returning sends @@Ci 1, pauses 2500
    // ms, then sends an NMEA sentence and waits. The output list sets GLL and VTG to 0000 and the
    // other four sentences to 0001.
    EXPECT_EQ(BuildMotorolaNmeaEnter().steps,
              (std::vector<CommandStep>{{CommandStepKind::SendAndWait, "$PMOTG,FOR,0", {}}}));
    EXPECT_EQ(BuildMotorolaNmeaReturn().steps,
              (std::vector<CommandStep>{{CommandStepKind::Send, Cmd("@@Ci", {1}), {}},
                                        {CommandStepKind::Pause, {}, milliseconds{2500}},
                                        {CommandStepKind::SendAndWait, "$PMOTG,ZDA,0001", {}}}));
    EXPECT_EQ(Texts(BuildMotorolaNmeaOutputs()),
              (std::vector<std::string>{"$PMOTG,GLL,0000", "$PMOTG,VTG,0000", "$PMOTG,GGA,0001",
                                        "$PMOTG,GSA,0001", "$PMOTG,GSV,0001", "$PMOTG,RMC,0001"}));
}

}  // namespace
}  // namespace horalux
