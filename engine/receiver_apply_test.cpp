/*
 * Drives CReceiverApply through a real CReceiverHub on a virtual event loop and virtual clock,
 * with fakes for the port, notifier, clock steps, settings source and view. Most tests build the
 * expected frames by calling the same pure builders on inputs gathered the way CReceiverApply
 * gathers them, frame them with each protocol's checksum, and compare them with what the hub
 * queued on the hand-over's gpsTxList. Others check the state the sending changes: calendar
 * offsets, T-RAIM parameters, channel count, description suffixes and view calls. No answers
 * arrive, so waiting steps time out and virtual time moves on. The Motorola NMEA tests put timers
 * on the loop that fire during the nested run, to take snapshots or feed a ZDA sentence.
 */
#include "engine/receiver_apply.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "protocols/cmc/cmc_checksum.h"
#include "protocols/nmea/nmea_checksum.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/ubx/ubx_checksum.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 2024-03-05 06:07:08 UTC.
constexpr std::int64_t kStartUtc = 1709618828;

// Applying settings runs no 1PPS edge, and these tests set no clock.
class CNoClockSteps final : public IHubClockSteps {
  public:
    void SyncPcClock() override {}
    void UpdateClockDisplay() override {}
    [[nodiscard]] bool OutOfLock() const override { return false; }
};

// Every port call succeeds, so the hub never meets a failed open or rate change while sending.
class CFakePort final : public IGpsPortControl {
  public:
    bool OpenGpsPort() override { return true; }
    bool SetGpsPortRate(std::int32_t) override { return true; }
    void StopPpsCapture() override {}
    void RearmPpsCapture() override {}
    void CloseGpsPort() override {}
    [[nodiscard]] std::string Describe() const override { return "fake"; }
};

class CFakeNotifier final : public INotifier {
  public:
    void Notify(NoticeKind, std::string_view) override {}
};

// Tests set the public fields directly; SetGpsMode also records each write in order, so a test can
// check that applying wrote the mode and how often.
class CFakeSettings final : public IReceiverSettingsSource {
  public:
    [[nodiscard]] const GpsRxSettings& RxSettings() const override { return rx; }
    void SetGpsMode(std::int32_t mode) override {
        rx.gpsMode = mode;
        gpsModeWrites.push_back(mode);
    }
    [[nodiscard]] TimingValues Timing() const override { return timing; }
    [[nodiscard]] std::optional<ReferencePosition> Reference() const override { return reference; }
    [[nodiscard]] std::string CmcAccessCode() const override { return cmcAccessCode; }

    GpsRxSettings rx;
    std::string cmcAccessCode{kCmcDefaultAccessCode};
    TimingValues timing;
    std::optional<ReferencePosition> reference;
    std::vector<std::int32_t> gpsModeWrites;
};

// Each view call is logged as a short string in call order, so a test compares the whole sequence,
// including calls that should not happen.
class CFakeView final : public IReceiverApplyView {
  public:
    void ClearSatelliteGrid() override { log.emplace_back("clear grid"); }
    void SetFixDimension(std::int32_t dimension) override {
        log.push_back("fix " + std::to_string(dimension));
    }
    void ShowBusyCursor(bool on) override { log.emplace_back(on ? "cursor on" : "cursor off"); }
    std::vector<std::string> log;
};

// Each int is narrowed to one char, so values 0..255 become single bytes; for example Cmd("@@Ax",
// {0, 1}) is the four-character head followed by bytes 0x00 and 0x01.
std::string Cmd(std::string_view head, std::initializer_list<int> bytes = {}) {
    std::string out(head);
    for (const int b : bytes) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// A command as the hub frames it onto gpsTxList.
std::string Framed(std::string_view command) {
    // The framing is chosen by the command's prefix: "@@" gets the Motorola checksum, which must
    // succeed; "$" NMEA; the two-byte u-blox prefix UBX; anything else is framed as CMC.
    if (command.starts_with("@@")) {
        std::string text(command);
        EXPECT_TRUE(TryAppendMotorolaChecksum(text));
        return text;
    }
    if (command.starts_with("$")) {
        return AppendNmeaChecksum(command);
    }
    if (command.starts_with("\xB5\x62")) {
        return AppendUbxChecksum(command);
    }
    return AppendCmcChecksum(command);
}

std::vector<std::string> Framed(const CommandPlan& plan) {
    std::vector<std::string> out;
    for (const CommandStep& step : plan.steps) {
        // Pause steps put nothing on the transmit list, so skipping them makes this list line up
        // one for one with what TakeTx drains.
        if (step.kind != CommandStepKind::Pause) {
            out.push_back(Framed(step.bytes));
        }
    }
    return out;
}

class ReceiverApplyTest : public ::testing::Test {
  protected:
    ReceiverApplyTest() {
        apply.SetView(&view);
        apply.SetHandOver(&handOver);
        settings.reference = ReferencePosition{39.0926354, -104.8229461, 2270.68, 2250.0};
    }

    void Motorola(std::int32_t model, std::int32_t channels, bool hasTraim) {
        // Sets the interface mode and the identity fields the builders read; the described channel
        // count equals the real one, and "VP, 8 Ch" is the base that description suffixes are
        // added to and removed from.
        hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
        state.identity.rxModel = ModelFromCode(model);
        state.identity.rxChannels = channels;
        state.identity.rxDescribedChannels = channels;
        state.identity.hasTraim = hasTraim;
        state.rxDescription = "VP, 8 Ch";
    }

    std::vector<std::string> TakeTx() {
        std::vector<std::string> out;
        // Drains the list head first, in send order, and leaves it empty so the next operation's
        // frames are not mixed with these.
        while (!handOver.gpsTxList.IsEmpty()) {
            out.push_back(handOver.gpsTxList.RemoveHead());
        }
        return out;
    }
    static std::vector<std::string> Heads(const std::vector<std::string>& frames) {
        std::vector<std::string> out;
        for (const std::string& f : frames) {
            // NMEA frames are keyed by their first ten characters ("$PMOTG,ZDA"), all others by
            // the four-character head ("@@Ax").
            out.push_back(f.substr(0, f.starts_with("$") ? 10 : 4));
        }
        return out;
    }
    // What the builders see now, as CReceiverApply gathers it.
    ApplyInputs Inputs() const {
        // Built fresh from the fakes each call; with no reference location held, the builders see
        // a default-constructed position.
        ApplyInputs in;
        in.interfaceMode = state.interfaceMode;
        in.rxModel = ModelCode(state.identity.rxModel);
        in.rxChannels = state.identity.rxChannels;
        in.rxDescribedChannels = state.identity.rxDescribedChannels;
        in.hasTraim = state.identity.hasTraim;
        in.navigationState = state.navigationState;
        in.utcBiasMinutes = state.utcBiasMinutes;
        in.settings = settings.rx;
        in.totals = RecomputeTimingTotals(settings.timing);
        in.traimLimitTenthsNs = settings.timing.traimLimitTenthsNs;
        in.conditionedPps = settings.timing.conditionedPps != 0;
        in.reference = settings.reference.value_or(ReferencePosition{});
        in.utcSeconds = clock.NowUtc().seconds;
        return in;
    }

    // The loop starts at monotonic 1000 s, so a check against 1006 s means at least 6 s of virtual
    // time passed.
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    GpsHandOver handOver;
    ReceiverState state;
    CGpsTime calendar{kStartUtc};
    CFakePort port;
    CFakeNotifier notifier;
    CNoClockSteps clockSteps;
    // Members are constructed in declaration order: the hub needs the loop, clock, hand-over,
    // state, calendar, port, notifier and clock steps above it, and apply needs the hub and
    // settings, so this order must be kept.
    CReceiverHub hub{loop, clock, handOver, state, calendar, &port, notifier, {clockSteps}};
    CFakeSettings settings;
    CFakeView view;
    CReceiverApply apply{hub, state, calendar, clock, settings};
};

TEST_F(ReceiverApplyTest, MotorolaModeSettingsReachTheTransmitListFramed) {
    Motorola(10, 8, true);
    // Bit 0 is cleared and all others set, so satellite 1 is the one marked ignored in the "@@Am"
    // command checked below.
    settings.rx.satEnableMask = 0xFFFFFFFEU;
    const std::vector<std::string> expected = Framed(BuildModeSettings(Inputs()));
    apply.ApplyModeSettings();
    const std::vector<std::string> sent = TakeTx();
    EXPECT_EQ(sent, expected);
    ASSERT_EQ(sent.size(), 24U);
    // "@@Am", satellite 1 ignored, and its exclusive-or checksum 'A' ^ 'm' ^ 1.
    EXPECT_EQ(sent[16], Cmd("@@Am", {0, 0, 0, 0, 1, 0x41 ^ 0x6D ^ 0x01}));

    // The mode settings include a T-RAIM command, which stores its parameters and sets the flag
    // the Motorola decoder reads.
    EXPECT_EQ(apply.Traim().rate, 1);
    EXPECT_EQ(apply.Traim().limit, 10);
    EXPECT_TRUE(apply.ShowNextTraimStatus());
    EXPECT_EQ(hub.PpsCutOption(), 0);
    // The receiver-busy guard is released once the operation returns.
    EXPECT_FALSE(hub.ReceiverBusy());
    // "@@Ea" and the T-RAIM command waited for answers that never came.
    EXPECT_GE(loop.Now(), MonoTime{seconds{1006}});
}

TEST_F(ReceiverApplyTest, SixChannelModeAndLocalTimeEditTheDescription) {
    Motorola(10, 8, false);
    settings.rx.emulatePvt6 = 1;
    settings.rx.rxOnLocalTime = 1;
    // Minus 330 minutes is 5 h 30 min, which appears in the "@@Ab" command below as bytes 0x05 and
    // 0x1E (30).
    state.utcBiasMinutes = -330;
    apply.ApplyModeSettings();
    // Six-channel mode lowers the channel count from 8 to 6, and the count change clears the
    // satellite grid once.
    EXPECT_EQ(state.identity.rxChannels, 6);
    EXPECT_EQ(state.rxDescription, "VP, 8 Ch, PVT6 Mode, Local Time Mode");
    EXPECT_EQ(view.log, std::vector<std::string>{"clear grid"});
    const std::vector<std::string> sent = TakeTx();
    EXPECT_EQ(sent[2], Framed(Cmd("@@Ab", {0x00, 0x05, 0x1E})));

    // Applying again changes nothing more.
    apply.ApplyModeSettings();
    // The suffixes are not added a second time.
    EXPECT_EQ(state.rxDescription, "VP, 8 Ch, PVT6 Mode, Local Time Mode");
    (void)TakeTx();

    settings.rx.emulatePvt6 = 0;
    settings.rx.rxOnLocalTime = 0;
    // Switching both off restores the 8 channels and removes both suffixes; the count changes
    // again, so the grid is cleared a second time.
    apply.ApplyModeSettings();
    EXPECT_EQ(state.identity.rxChannels, 8);
    EXPECT_EQ(state.rxDescription, "VP, 8 Ch");
    EXPECT_EQ(view.log, (std::vector<std::string>{"clear grid", "clear grid"}));
}

TEST_F(ReceiverApplyTest, TimingSettingsStoreTheOffsetsSent) {
    Motorola(10, 8, true);
    settings.timing.epochMs = 1;
    settings.timing.fineOffsetNs = 234568;
    settings.timing.rxDelayTenthsNs = 370;
    settings.timing.traimLimitTenthsNs = 2500;
    // A stale epoch offset, so the check below shows that applying overwrites it.
    calendar.SetEpochOffset(7);
    apply.ApplyTimingSettings();
    EXPECT_EQ(calendar.EpochOffsetMs(), 1);
    EXPECT_EQ(calendar.PpsOffsetNs(), 234568U);
    // 370 tenths of a nanosecond is a 37 ns cable delay.
    EXPECT_EQ(calendar.CableDelayNs(), 37U);
    EXPECT_EQ(apply.Traim().enable, 1);
    // 2500 tenths of a nanosecond is 250 ns, stored as 2 in units of 100 ns with the remainder
    // dropped.
    EXPECT_EQ(apply.Traim().limit, 2);
    EXPECT_TRUE(apply.ShowNextTraimStatus());
    const std::vector<std::string> sent = TakeTx();
    EXPECT_EQ(Heads(sent), (std::vector<std::string>{"@@Ax", "@@Ay", "@@Az", "@@En"}));
    // The epoch offset of 1 ms goes out as the two bytes 0 and 1.
    EXPECT_EQ(sent[0], Framed(Cmd("@@Ax", {0, 1})));
}

TEST_F(ReceiverApplyTest, FullOffsetGroupZeroesTheEpochOffset) {
    // A different model with 12 channels and T-RAIM, whose timing commands differ: no "@@Ax" is
    // sent and more "@@G" commands follow.
    Motorola(4, 12, true);
    settings.timing.epochMs = 0;  // total offset 1000000.0 us: a whole second
    calendar.SetEpochOffset(7);
    calendar.SetPpsOffset(5);
    apply.ApplyTimingSettings();
    // Both stale values, 7 and 5, are overwritten with zero because the total offset is a whole
    // second.
    EXPECT_EQ(calendar.EpochOffsetMs(), 0);
    EXPECT_EQ(calendar.PpsOffsetNs(), 0U);
    EXPECT_EQ(apply.Traim().limit, 5);  // 500 ns
    EXPECT_EQ(Heads(TakeTx()),
              (std::vector<std::string>{"@@Ay", "@@Az", "@@Hn", "@@Gc", "@@Ge", "@@Gf"}));
}

TEST_F(ReceiverApplyTest, UbloxTimingPausesAroundTheTimePulse) {
    hub.SetInterfaceMode(InterfaceMode::UbloxUbx);
    state.identity.rxModel = ModelFromCode(20);
    // This pulse mode shows up as PPS cut option 1 in the hub after applying.
    settings.rx.pulseMode = 1;
    const std::vector<std::string> expected = Framed(BuildTimingSettings(Inputs()));
    const MonoTime before = loop.Now();
    apply.ApplyTimingSettings();
    EXPECT_EQ(TakeTx(), expected);
    EXPECT_EQ(hub.PpsCutOption(), 1);
    // The plan's pauses run on the loop, so at least 20 ms of virtual time passes even though
    // pauses put nothing on the list.
    EXPECT_GE(loop.Now() - before, MonoTime{milliseconds{20}});
}

TEST_F(ReceiverApplyTest, SurveyingUbloxReceiverIsSetToTimingMode) {
    hub.SetInterfaceMode(InterfaceMode::UbloxUbx);
    state.identity.rxModel = ModelFromCode(20);
    state.identity.rxChannels = 16;
    // Navigation state 2 makes applying write GPS mode 2 through the settings source, exactly
    // once.
    state.navigationState = 2;
    settings.rx.ppsDuration = 1;  // differs from the length applied: timing again
    apply.ApplyModeSettings();
    EXPECT_EQ(settings.gpsModeWrites, std::vector<std::int32_t>{2});
    // The applied pulse length now follows the setting, so applying the same duration again would
    // not count as a change.
    EXPECT_EQ(apply.PpsLengthApplied(), 1);
    std::vector<std::string> ids;
    for (const std::string& frame : TakeTx()) {
        // The two bytes after the two-byte prefix identify each u-blox message; comparing them
        // checks which messages were sent and in what order.
        ids.push_back(frame.substr(2, 2));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"\x06\x24", "\x0B\x01", "\x06\x31", "\x06\x1D",
                                             "\x06\x3D", "\x06\x3E"}));
}

TEST_F(ReceiverApplyTest, CmcModeSettingsSetTheFixDimension) {
    hub.SetInterfaceMode(InterfaceMode::CmcAllstar);
    state.identity.rxModel = ModelFromCode(17);
    // With GPS mode 2 in CMC mode, the view is told fix dimension 1.
    settings.rx.gpsMode = 2;
    const std::vector<std::string> expected = Framed(BuildModeSettings(Inputs()));
    apply.ApplyModeSettings();
    EXPECT_EQ(TakeTx(), expected);
    EXPECT_EQ(view.log, std::vector<std::string>{"fix 1"});
}

TEST_F(ReceiverApplyTest, ReferencePositionNeedsAReferenceLocation) {
    hub.SetInterfaceMode(InterfaceMode::GarminNmea);
    state.identity.rxModel = ModelFromCode(13);
    settings.reference.reset();
    // No reference location held: nothing is queued at all.
    apply.ApplyReferencePosition();
    EXPECT_TRUE(TakeTx().empty());

    // Latitude -0.5 becomes 0 degrees 30 minutes south and longitude 8.25 becomes 8 degrees 15
    // minutes east in the $PGRMI sentence; the 512.7 field goes into $PGRMC as 512.
    settings.reference = ReferencePosition{-0.5, 8.25, 0.0, 512.7};
    apply.ApplyReferencePosition();
    const std::vector<std::string> sent = TakeTx();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0], AppendNmeaChecksum("$PGRMC,A,512,100,,,,,,A,,1,2,8,30"));
    // The date and time fields come from the virtual clock; only the prefix up to the checksum
    // marker is compared.
    EXPECT_TRUE(sent[1].starts_with("$PGRMI,0030.000,S,00815.000,E,050324,060708,A*")) << sent[1];
}

TEST_F(ReceiverApplyTest, ModesWithoutCommandsSendNothing) {
    // Each of these modes has no commands for any of the four operations, so the list stays empty
    // after all four.
    for (const InterfaceMode mode :
         {InterfaceMode::MotorolaBinaryRxOnly, InterfaceMode::GenericNmea,
          InterfaceMode::CmcSuperstarRxOnly, InterfaceMode::Search}) {
        hub.SetInterfaceMode(mode);
        apply.ApplyModeSettings();
        apply.ApplyTimingSettings();
        apply.ApplyReceiverTime();
        apply.ApplyReferencePosition();
        EXPECT_TRUE(TakeTx().empty()) << InterfaceModeText(mode);
    }
}

// ---------------------------------------------------------- Motorola NMEA mode

struct Snapshot {
    // What a loop timer records while the Motorola NMEA settings are being applied.
    bool initInProgress = false;
    bool busy = false;
    std::string description;
    InterfaceMode mode = InterfaceMode::Search;
};

class MotorolaNmeaTest : public ReceiverApplyTest {
  protected:
    MotorolaNmeaTest() {
        // A 12-channel receiver without T-RAIM, starting in the Motorola NMEA mode with its
        // description ending in "NMEA Mode".
        Motorola(25, 12, false);
        hub.SetInterfaceMode(InterfaceMode::MotorolaNmea);
        state.rxDescription = "SSR-M8T, NMEA Mode";
    }
    // Records what the view shows `after` from now.
    void SnapshotAfter(milliseconds after) {
        // The timer fires inside the nested loop run that applying performs, so each snapshot sees
        // the state in the middle of the operation.
        loop.AddTimer(after, [this] {
            snapshots.push_back({handOver.initInProgress.load(), hub.ReceiverBusy(),
                                 state.rxDescription, handOver.interfaceMode.load()});
        });
    }
    std::vector<Snapshot> snapshots;
};

TEST_F(MotorolaNmeaTest, SwitchesToBinaryAppliesAndReturnsToNmea) {
    settings.rx.emulatePvt6 = 1;
    SnapshotAfter(milliseconds{1000});  // waiting after "$PMOTG,FOR,0"
    SnapshotAfter(milliseconds{4000});  // waiting for the T-RAIM answer in binary
    // The receiver's ZDA output answers the first request.
    loop.AddTimer(milliseconds{9500},
                  [this] { handOver.gpsRxList.AddTail("$GPZDA,060720.00,05,03,2024,00,00"); });
    // The ZDA sentence placed on the receive list at 9.5 s answers the first ZDA request, so the
    // return to NMEA happens only once.
    apply.ApplyMotorolaNmeaSettings();

    const std::vector<std::string> sent = TakeTx();
    ASSERT_GE(sent.size(), 10U);
    EXPECT_EQ(sent.front(), AppendNmeaChecksum("$PMOTG,FOR,0"));
    // The last eight frames are the return: "@@Ci" with 1, then the seven NMEA output settings.
    const std::vector<std::string> tail(sent.end() - 8, sent.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  Framed(Cmd("@@Ci", {1})), AppendNmeaChecksum("$PMOTG,ZDA,0001"),
                  AppendNmeaChecksum("$PMOTG,GLL,0000"), AppendNmeaChecksum("$PMOTG,VTG,0000"),
                  AppendNmeaChecksum("$PMOTG,GGA,0001"), AppendNmeaChecksum("$PMOTG,GSA,0001"),
                  AppendNmeaChecksum("$PMOTG,GSV,0001"), AppendNmeaChecksum("$PMOTG,RMC,0001")}));
    // Between them, the binary mode settings of a six-channel receiver.
    const std::vector<std::string> heads = Heads({sent.begin() + 1, sent.end() - 8});
    // The binary settings run from "@@Aw" to "@@Bn".
    EXPECT_EQ(heads.front(), "@@Aw");
    EXPECT_EQ(heads.back(), "@@Bn");

    ASSERT_EQ(snapshots.size(), 2U);
    // During the run, 1PPS capture is held off, the hub is busy and kApplyingText replaces the
    // description.
    EXPECT_TRUE(snapshots[0].initInProgress);
    EXPECT_TRUE(snapshots[0].busy);
    EXPECT_EQ(snapshots[0].description, CReceiverApply::kApplyingText);
    EXPECT_EQ(snapshots[0].mode, InterfaceMode::MotorolaNmea);
    // At 4 s the receiver has been switched to binary mode.
    EXPECT_EQ(snapshots[1].mode, InterfaceMode::MotorolaBinary);
    EXPECT_EQ(snapshots[1].description, CReceiverApply::kApplyingText);

    EXPECT_FALSE(handOver.initInProgress);
    EXPECT_FALSE(hub.ReceiverBusy());
    // Afterwards both the state and the hand-over are back in the NMEA mode.
    EXPECT_EQ(state.interfaceMode, InterfaceMode::MotorolaNmea);
    EXPECT_EQ(handOver.interfaceMode.load(), InterfaceMode::MotorolaNmea);
    // The description comes back with the suffix the settings added.
    EXPECT_EQ(state.rxDescription, "SSR-M8T, NMEA Mode, PVT6 Mode");
    // The grid clear from six-channel mode falls between the cursor calls.
    EXPECT_EQ(view.log, (std::vector<std::string>{"cursor on", "clear grid", "cursor off"}));
}

TEST_F(MotorolaNmeaTest, UnansweredZdaRepeatsTheReturnOnce) {
    // No ZDA answer arrives in this test.
    apply.ApplyMotorolaNmeaSettings();
    std::vector<std::string> returns;
    for (const std::string& frame : TakeTx()) {
        if (frame.starts_with("@@Ci") || frame.starts_with("$PMOTG,ZDA")) {
            returns.push_back(frame.substr(0, 10));
        }
    }
    // The unanswered ZDA request makes the "@@Ci" and ZDA pair go out a second time, and no more.
    EXPECT_EQ(returns, (std::vector<std::string>{Framed(Cmd("@@Ci", {1})), "$PMOTG,ZDA",
                                                 Framed(Cmd("@@Ci", {1})), "$PMOTG,ZDA"}));
    EXPECT_FALSE(handOver.initInProgress);
    // Six-channel mode is off here, so the description comes back with no suffix added.
    EXPECT_EQ(state.rxDescription, "SSR-M8T, NMEA Mode");
}

}  // namespace
}  // namespace horalux
