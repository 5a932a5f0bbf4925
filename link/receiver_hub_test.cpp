/*
 * Tests CReceiverHub by wiring it to a virtual event loop and clock, a hand-over of receive and
 * transmit lists with their semaphores, shared receiver state and recording fakes for the port,
 * notifier, decoders, raw echo, view steps and receiver operations. Each test feeds messages,
 * edges, commands or timer time into the hub, then checks what the fakes recorded: step order,
 * queued transmit messages, echo lines, semaphore releases and elapsed loop time. The fixture's
 * decoder fakes share one DecoderDepth, so a decode that starts inside another shows up as a peak
 * above 1. Loop time moves only through AdvanceBy, Run or waits inside the hub, so every timing
 * check is exact.
 */
#include "link/receiver_hub.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"

namespace horalux {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using namespace std::string_literals;

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kStartUtc = 1700000000;

// ------------------------------------------------------------------ fakes

class CFakePort final : public IGpsPortControl {
  public:
    // Counts calls and reports success, so OnStart goes on past the open; OnStart tests expect
    // exactly one call.
    bool OpenGpsPort() override {
        ++openCalls;
        return true;
    }
    // Keeps every rate in call order; the upload test expects 57600 then 9600, passed through
    // unchanged.
    bool SetGpsPortRate(std::int32_t rate) override {
        rates.push_back(rate);
        return true;
    }
    std::vector<std::int32_t> rates;
    // Counted so the 1PPS cut tests can see when capture is stopped and when it is re-armed.
    void StopPpsCapture() override { ++stopPpsCalls; }
    void RearmPpsCapture() override { ++rearmPpsCalls; }
    void CloseGpsPort() override {}
    [[nodiscard]] std::string Describe() const override { return "fake"; }

    int openCalls = 0;
    int rearmPpsCalls = 0;
    int stopPpsCalls = 0;
};

class CFakeNotifier final : public INotifier {
  public:
    // The notice kind is dropped; only the text is kept.
    void Notify(NoticeKind, std::string_view text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

class CFakeEcho final : public IRawEchoSink {
  public:
    // Stores each line as the hub sends it, prefix included: "-> " for accepted or decoded text,
    // "?  " for refused, "<- " for sent commands.
    void EchoRaw(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// Counts how deeply decoders are running at once, across all fakes.
struct DecoderDepth {
    // now is the nesting depth at this moment and most the highest depth seen; tests expect most
    // to stay at 1.
    int now = 0;
    int most = 0;
};

// Scope guard that raises the shared depth when built and lowers it when destroyed, so a decode
// that calls into another fake decode before returning raises most to 2. Copying is deleted so one
// guard cannot lower the count twice.
class CDepthCount {
  public:
    explicit CDepthCount(DecoderDepth& d) : depth(d) {
        ++depth.now;
        depth.most = std::max(depth.most, depth.now);
    }
    ~CDepthCount() { --depth.now; }
    CDepthCount(const CDepthCount&) = delete;
    CDepthCount& operator=(const CDepthCount&) = delete;

  private:
    DecoderDepth& depth;
};

// Returns "dec " + the first four characters; "@@Zz" messages give no text.
// onDecode, when set, runs inside the decode (to send commands from there).
class CFakeMotorola final : public IMotorolaDecoder {
  public:
    explicit CFakeMotorola(DecoderDepth& d) : depth(d) {}
    std::string DecodeOncoreMessage(std::string_view message) override {
        const CDepthCount count(depth);
        // Recorded before onDecode runs, so seen lists an outer message ahead of any message
        // decoded from inside onDecode.
        seen.emplace_back(message);
        if (onDecode) {
            onDecode(message);
        }
        // An empty result stands for a message with no text; the routing test expects no echo line
        // for "@@Zz..".
        if (message.starts_with("@@Zz")) {
            return {};
        }
        // Example: "@@Ha...." gives "dec @@Ha".
        return "dec " + std::string(message.substr(0, 4));
    }
    DecoderDepth& depth;
    std::vector<std::string> seen;
    std::function<void(std::string_view)> onDecode;
};

// Accepts sentences starting "$GP".
class CFakeNmea final : public INmeaDecoder {
  public:
    explicit CFakeNmea(DecoderDepth& d) : depth(d) {}
    bool DecodeNmeaSentence(std::string_view sentence) override {
        const CDepthCount count(depth);
        seen.emplace_back(sentence);
        // "$GPGGA,1" is accepted; "$PGRMX,1" and "junk" are refused and echoed with "?  ".
        return sentence.starts_with("$GP");
    }
    DecoderDepth& depth;
    std::vector<std::string> seen;
};

// Knows UBX frames (0xB5 0x62 ...): "UBX cc ii"; anything else gives no text.
class CFakeUbx final : public IUbxDecoder {
  public:
    explicit CFakeUbx(DecoderDepth& d) : depth(d) {}
    std::string DecodeUbxMessage(std::string_view message) override {
        const CDepthCount count(depth);
        seen.emplace_back(message);
        // Needs the two sync bytes plus class and id; "\xB5\x62\x01\x21" gives "UBX 1 33", since
        // 0x21 is 33.
        if (message.size() >= 4 && message.starts_with("\xB5\x62")) {
            return "UBX " + std::to_string(static_cast<unsigned char>(message[2])) + " " +
                   std::to_string(static_cast<unsigned char>(message[3]));
        }
        return {};
    }
    DecoderDepth& depth;
    std::vector<std::string> seen;
};

class CFakeCmc final : public ICmcDecoder {
  public:
    explicit CFakeCmc(DecoderDepth& d) : depth(d) {}
    std::string DecodeCmcMessage(std::string_view message) override {
        const CDepthCount count(depth);
        seen.emplace_back(message);
        // The second byte's top bit is masked off: "\x01\x94" gives 0x94 & 0x7F = 0x14, so "CMC
        // 20"; an answer with bit 7 set reads the same as one without.
        if (message.size() >= 2 && message[0] == '\x01') {
            return "CMC " + std::to_string(static_cast<unsigned char>(message[1]) & 0x7F);
        }
        return {};
    }
    DecoderDepth& depth;
    std::vector<std::string> seen;
};

// A reply is accepted when, without blanks at its ends, it holds only
// letters and digits.
class CFakeLoran final : public ILoranAcceptor {
  public:
    explicit CFakeLoran(DecoderDepth& d) : depth(d) {}
    bool AcceptLoranReply(std::string_view text) override {
        const CDepthCount count(depth);
        seen.emplace_back(text);
        // Only spaces are trimmed. " T0OK " passes; "T0 bad!" fails on the inner blank. Text that
        // is empty after trimming passes the loop and is accepted.
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        while (!text.empty() && text.back() == ' ') {
            text.remove_suffix(1);
        }
        for (const char c : text) {
            // The cast to unsigned char keeps std::isalnum defined for bytes above 0x7F.
            if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
                return false;
            }
        }
        return true;
    }
    DecoderDepth& depth;
    std::vector<std::string> seen;
};

// Records every step as a word, in order.
class CFakeSteps final : public IHubClockSteps,
                         public IHubWindows,
                         public IHubLogs,
                         public IHubTicSteps {
  public:
    // One object serves all four view interfaces, so a single log shows the order of steps across
    // clock, window, log and TIC calls.
    void RaiseClockStepPriority() override { log.emplace_back("raise"); }
    void RestoreNormalPriority() override { log.emplace_back("restore"); }
    void SyncPcClock() override { log.emplace_back("sync"); }
    void UpdateClockDisplay() override {
        log.emplace_back("display");
        // onDisplay lets a test read hub flags at the moment the display step runs, before the
        // edge handling clears them.
        if (onDisplay) {
            onDisplay();
        }
    }
    [[nodiscard]] bool OutOfLock() const override { return outOfLock; }
    void SetPpsIndicator(bool on) override { log.emplace_back(on ? "led on" : "led off"); }
    void PlaySound(TickSound sound) override { log.emplace_back(TickSoundName(sound)); }
    void RunGpsLogMinuteStep() override { log.emplace_back("gps minute"); }
    void RunTicLogMinuteStep() override { log.emplace_back("tic minute"); }
    [[nodiscard]] bool TicLogOpen() const override { return ticLogOpen; }
    void StartNewTicLogDay() override { log.emplace_back("tic new day"); }
    void WriteGpsRawLogLine(std::string_view line) override {
        log.emplace_back("raw log " + std::string(line));
    }
    void SetGpsLogFlagFromType() override { log.emplace_back("log flag"); }
    [[nodiscard]] bool GpsRawLogWanted() const override { return false; }
    void CountTicEdges() override { log.emplace_back("tic edges"); }
    void MarkAllTicSilent() override { log.emplace_back("tic silent"); }
    void OpenTicPorts() override { log.emplace_back("open tic"); }
    void ShowStatusField(std::string_view text) override {
        log.emplace_back("status '" + std::string(text) + "'");
    }
    void ShowStatusBarMessage(std::string_view text) override {
        log.emplace_back("bar '" + std::string(text) + "'");
    }
    void RefreshWindowFields() override { log.emplace_back("refresh"); }
    void AppendRxIdText(std::string_view text) override { rxId.emplace_back(text); }

    // True if the word appears anywhere in the log, whatever its position.
    [[nodiscard]] bool Has(std::string_view word) const {
        return std::find(log.begin(), log.end(), word) != log.end();
    }

    bool outOfLock = false;
    bool ticLogOpen = false;
    std::function<void()> onDisplay;
    std::vector<std::string> log;
    std::vector<std::string> rxId;
};

// Records each receiver operation by name; hub is set by the fixture so each record can also note
// whether the hub was busy at that moment.
class CFakeOperations final : public IReceiverOperations {
  public:
    void InitialiseReceiver() override { Record("initialise"); }
    void RunInitialisation() override { Record("init"); }
    void ApplyReferencePosition() override { Record("reference"); }
    void ApplyTimingSettings() override { Record("timing"); }
    void ApplyModeSettings() override { Record("mode"); }
    void ApplyMotorolaNmeaSettings() override { Record("motorola nmea"); }
    void ApplyReceiverTime() override { Record("receiver time"); }
    void OnSetGpsInterface() override { Record("interface"); }
    [[nodiscard]] bool AutoRestartEnabled() const override { return autoRestart; }
    void PrepareForReinitialisation() override { Record("prepare"); }

    void Record(const char* what) {
        calls.emplace_back(what);
        // busyDuringCall lines up with calls; it is false when no hub is set. Auto-restart expects
        // "prepare" outside the busy state and "init" inside it.
        busyDuringCall.push_back(hub != nullptr && hub->ReceiverBusy());
    }

    CReceiverHub* hub = nullptr;
    bool autoRestart = false;
    std::vector<std::string> calls;
    std::vector<bool> busyDuringCall;
};

// ---------------------------------------------------------------- fixture

class ReceiverHubTest : public ::testing::Test {
  protected:
    // Raw echo starts on so routing tests see echo lines. The hub pointer is set in the body,
    // after every member, the hub included, has been built.
    ReceiverHubTest() {
        hub.SetRawEchoOn(true);
        operations.hub = &hub;
    }

    // Called while the hub member is initialised; the decoder members are declared above hub, so
    // they already exist.
    ReceiverDecoders AllDecoders() { return {&motorola, &nmea, &ubx, &cmc, &loran}; }

    // Puts a message straight on the receive list, as the receive side would.
    void AddRx(std::string message) { handOver.gpsRxList.AddTail(std::move(message)); }
    // The receive side delivers message at loop time `at` from now.
    void DeliverAfter(milliseconds at, std::string message) {
        // The message is moved into the timer's capture and copied onto the list when the timer
        // fires.
        loop.AddTimer(at, [this, m = std::move(message)] { handOver.gpsRxList.AddTail(m); });
    }
    // Empties the transmit list in queue order, so each call returns only what was queued since
    // the last one.
    std::vector<std::string> TakeTx() {
        std::vector<std::string> out;
        while (!handOver.gpsTxList.IsEmpty()) {
            out.push_back(handOver.gpsTxList.RemoveHead());
        }
        return out;
    }
    // A zero-timeout wait: true only if the semaphore was signalled, and it uses up that signal,
    // so the next Take sees only new releases.
    static bool Take(SharedSemaphore& sem) { return sem.Wait(0) == kWaitObject0; }

    // Sets up an edge that marks the second named by gpsTime.
    void PrepareHandledEdge(InterfaceMode mode, std::int64_t gpsTime) {
        hub.SetInterfaceMode(mode);
        // A known PC time of the last edge plus ppsHandled false marks a time message since that
        // edge, which makes OnPps take the handled-second path.
        hub.SetLastEdgePcSeconds(kStartUtc);
        state.gpsTime = gpsTime;
        state.ppsHandled = false;
    }
    // Stamp at the virtual clock's current UTC, with the other two fields left at 0 and false.
    PcStamp Stamp() const { return PcStamp{clock.NowUtc(), 0, false}; }

    // Monotonic time starts at 1000 s; UTC starts at kStartUtc and moves with the loop until
    // StepUtc shifts it.
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    GpsHandOver handOver;
    ReceiverState state;
    CGpsTime calendar{kStartUtc};
    CFakePort port;
    CFakeNotifier notifier;
    DecoderDepth depth;
    CFakeMotorola motorola{depth};
    CFakeNmea nmea{depth};
    CFakeUbx ubx{depth};
    CFakeCmc cmc{depth};
    CFakeLoran loran{depth};
    CFakeEcho echo;
    CFakeSteps steps;
    CFakeOperations operations;
    // Declared last so every collaborator it is given already exists; steps is passed four times,
    // once for each view interface.
    CReceiverHub hub{loop,          clock, handOver,   state,
                     calendar,      &port, notifier,   HubViewParts{steps, &steps, &steps, &steps},
                     AllDecoders(), &echo, &operations};
};

// ------------------------------------------------------------- OnGpsData

struct RoutingCase {
    const char* name;
    InterfaceMode mode;
    std::vector<std::string> messages;
    std::vector<std::string> echoes;
    // True when OnGpsData empties the receive list and signals gpsPostSem; false when it leaves
    // both alone.
    bool releasesPermission;
};

TEST_F(ReceiverHubTest, OnGpsDataRoutesEveryMessageByInterfaceMode) {
    // Echo prefixes show each routing result. In the UBX mode "$GPZDA,4" goes to NMEA, "$PUBX,00"
    // is echoed as refused and the binary frame is decoded as "UBX 1 33". Search and Unused5 leave
    // all messages queued and signal nothing.
    const std::vector<RoutingCase> cases = {
        {"LORAN replies",
         InterfaceMode::MotorolaLoran,
         {" T0OK ", "T0 bad!"},
         {"->  T0OK ", "?  T0 bad!"},
         true},
        {"Garmin NMEA: accepted, refused, not a sentence",
         InterfaceMode::GarminNmea,
         {"$GPGGA,1", "$PGRMX,1", "junk"},
         {"-> $GPGGA,1", "?  $PGRMX,1", "?  junk"},
         true},
        {"generic NMEA", InterfaceMode::GenericNmea, {"$GPRMC,2"}, {"-> $GPRMC,2"}, true},
        {"Motorola NMEA", InterfaceMode::MotorolaNmea, {"$GPZDA,3"}, {"-> $GPZDA,3"}, true},
        {"Motorola binary: text shown, empty text not",
         InterfaceMode::MotorolaBinary,
         {"@@Ha....", "@@Zz.."},
         {"-> dec @@Ha"},
         true},
        {"Motorola receive only",
         InterfaceMode::MotorolaBinaryRxOnly,
         {"@@Ea.."},
         {"-> dec @@Ea"},
         true},
        {"CMC", InterfaceMode::CmcAllstar, {"\x01\x94\x6B"}, {"-> CMC 20"}, true},
        {"u-blox: NMEA first, refused NMEA and binary to UBX",
         InterfaceMode::UbloxUbx,
         {"$GPZDA,4", "$PUBX,00", "\xB5\x62\x01\x21"},
         {"-> $GPZDA,4", "?  $PUBX,00", "-> UBX 1 33"},
         true},
        {"u-blox NMEA", InterfaceMode::UbloxNmea, {"$GPGSV,5"}, {"-> $GPGSV,5"}, true},
        {"search leaves the list alone", InterfaceMode::Search, {"@@Ha...."}, {}, false},
        {"unused mode 5 leaves the list alone", InterfaceMode::Unused5, {"@@Ha...."}, {}, false},
    };
    for (const RoutingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty list and echo, so nothing from the case before leaks into
        // its checks.
        echo.lines.clear();
        handOver.gpsRxList.RemoveAll();
        hub.SetInterfaceMode(c.mode);
        for (const std::string& m : c.messages) {
            AddRx(m);
        }
        hub.OnGpsData();
        EXPECT_EQ(echo.lines, c.echoes);
        // Zero when the list was taken, otherwise every message of the case is still there.
        EXPECT_EQ(handOver.gpsRxList.GetCount(), c.releasesPermission ? 0U : c.messages.size());
        EXPECT_EQ(Take(*handOver.gpsPostSem), c.releasesPermission);
    }
    // Checked across all cases: no decoder call ever began inside another.
    EXPECT_EQ(depth.most, 1);
}

// While an initialisation runs, the message is neither decoded nor removed, and no permission is
// released.
TEST_F(ReceiverHubTest, OnGpsDataLeavesTheListToARunningInitialisation) {
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    handOver.initInProgress = true;
    AddRx("@@Ha....");
    hub.OnGpsData();
    EXPECT_EQ(handOver.gpsRxList.GetCount(), 1U);
    EXPECT_FALSE(Take(*handOver.gpsPostSem));
    EXPECT_THAT(motorola.seen, IsEmpty());
}

TEST_F(ReceiverHubTest, OnGpsDataLeavesUbloxMessagesToAFirmwareUpload) {
    hub.SetInterfaceMode(InterfaceMode::UbloxUbx);
    // A running UBX firmware upload keeps the UBX frame on the list and away from the UBX decoder.
    hub.SetUbloxUploadRunning(true);
    AddRx("\xB5\x62\x0A\x04");
    hub.OnGpsData();
    EXPECT_EQ(handOver.gpsRxList.GetCount(), 1U);
    EXPECT_THAT(ubx.seen, IsEmpty());
}

// While the boot loader is fed, nothing on the hub's side may take the
// loader's answers away from the upload, in any interface mode.
TEST_F(ReceiverHubTest, FirmwareUploadOwnsTheReceivedListInEveryMode) {
    const std::vector<InterfaceMode> modes = {
        InterfaceMode::MotorolaLoran, InterfaceMode::MotorolaNmea, InterfaceMode::MotorolaBinary,
        InterfaceMode::GarminNmea,    InterfaceMode::CmcAllstar,   InterfaceMode::UbloxUbx,
        InterfaceMode::UbloxNmea,
    };
    // Per mode: the one received byte triggers the upload notify exactly once, stays on the list
    // through OnGpsData and DrainReceived, and is handed out once by TakeUploadMessage.
    for (const InterfaceMode mode : modes) {
        hub.SetInterfaceMode(mode);
        int notified = 0;
        hub.SetUploadNotify([&notified] { ++notified; });
        hub.SetFirmwareUploadRunning(true);
        EXPECT_TRUE(handOver.uploadInProgress.load()) << InterfaceModeNumber(mode);
        AddRx("\x06");
        hub.OnGpsData();
        hub.SendUploadCommand("@@Wc");
        hub.DrainReceived(CReceiverHub::DrainTarget::Motorola);
        EXPECT_EQ(notified, 1) << InterfaceModeNumber(mode);
        EXPECT_EQ(handOver.gpsRxList.GetCount(), 1U) << InterfaceModeNumber(mode);
        EXPECT_THAT(motorola.seen, IsEmpty());
        // The first take returns the waiting byte; the second finds nothing, so the message is
        // delivered only once.
        EXPECT_EQ(hub.TakeUploadMessage(), std::optional<std::string>("\x06"));
        EXPECT_EQ(hub.TakeUploadMessage(), std::nullopt);

        // Ends the upload and clears the notify and the queued upload command, so the next mode
        // starts clean.
        hub.SetFirmwareUploadRunning(false);
        EXPECT_FALSE(handOver.uploadInProgress.load());
        hub.SetUploadNotify({});
        (void)TakeTx();
    }
}

// While the loader is fed, only the upload's own commands go out: anything
// else (a once-per-second request, a menu command) would reach the loader
// as a bad record.
TEST_F(ReceiverHubTest, OnlyTheUploadTransmitsWhileItRuns) {
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    hub.SetFirmwareUploadRunning(true);
    // Both are dropped while the upload runs, so the transmit list stays empty.
    hub.SendCommand("@@Cj");
    hub.QueueRaw("T1");
    EXPECT_THAT(TakeTx(), IsEmpty());
    hub.SendUploadCommand("@@Wc");
    hub.QueueUploadLine(":00000001FF");
    const std::vector<std::string> sent = TakeTx();
    ASSERT_EQ(sent.size(), 2U);
    // The upload command is framed, so only its start is compared; the upload line goes out byte
    // for byte.
    EXPECT_TRUE(sent[0].starts_with("@@Wc"));
    EXPECT_EQ(sent[1], ":00000001FF");
    hub.SetFirmwareUploadRunning(false);
    hub.SendCommand("@@Cj");
    // After the upload ends, SendCommand queues again.
    EXPECT_EQ(TakeTx().size(), 1U) << "after the upload commands go out again";
}

TEST_F(ReceiverHubTest, UploadLinesAndRatesGoOutUnchanged) {
    hub.QueueUploadLine(":00000001FF");
    // An empty line is queued as well, not skipped.
    hub.QueueUploadLine("");
    EXPECT_EQ(TakeTx(), (std::vector<std::string>{":00000001FF", ""}));
    EXPECT_TRUE(hub.SetUploadRate(57600));
    EXPECT_TRUE(hub.SetUploadRate(9600));
    EXPECT_EQ(port.rates, (std::vector<std::int32_t>{57600, 9600}));
}

TEST_F(ReceiverHubTest, MessagesOfAMissingDecoderAreEchoedAsNotAccepted) {
    // With every decoder missing, each message, including an NMEA sentence in the UBX mode, is
    // echoed with "?  ".
    hub.SetDecoders({});
    const std::vector<std::pair<InterfaceMode, std::string>> cases = {
        {InterfaceMode::MotorolaLoran, "T0"},      {InterfaceMode::GarminNmea, "$GPGGA,1"},
        {InterfaceMode::MotorolaBinary, "@@Ha"},   {InterfaceMode::CmcAllstar, "\x01\x14"},
        {InterfaceMode::UbloxUbx, "\xB5\x62\x01"}, {InterfaceMode::UbloxUbx, "$GPGGA,2"},
    };
    for (const auto& [mode, message] : cases) {
        echo.lines.clear();
        hub.SetInterfaceMode(mode);
        AddRx(message);
        hub.OnGpsData();
        EXPECT_THAT(echo.lines, ElementsAre("?  " + message)) << InterfaceModeNumber(mode);
    }
}

TEST_F(ReceiverHubTest, EchoGoesNowhereWhileTheRawDataEchoIsOff) {
    // Echo off suppresses both the receive echo and the send echo, while decoding still goes
    // ahead.
    hub.SetRawEchoOn(false);
    hub.SetInterfaceMode(InterfaceMode::GarminNmea);
    AddRx("$GPGGA,1");
    hub.OnGpsData();
    hub.SendCommand("BIN");
    EXPECT_THAT(echo.lines, IsEmpty());
    EXPECT_THAT(nmea.seen, ElementsAre("$GPGGA,1"));
}

// ------------------------------------------------------------------- OnPps

TEST_F(ReceiverHubTest, OnPpsStoresTheStampAndReleasesItsPermissionOnEveryPath) {
    // Each path arranges the hub and state for one kind of edge; every path must store the stamp,
    // release ppsPostSem and restore the priority once.
    struct PathCase {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<PathCase> paths = {
        {"handled second",
         [this] { PrepareHandledEdge(InterfaceMode::MotorolaBinary, kStartUtc); }},
        {"no time message since the last edge",
         [this] {
             PrepareHandledEdge(InterfaceMode::MotorolaBinary, kStartUtc);
             state.ppsHandled = true;
         }},
        {"LORAN mode", [this] { PrepareHandledEdge(InterfaceMode::MotorolaLoran, kStartUtc); }},
        {"no PC time of the last edge yet",
         [this] {
             PrepareHandledEdge(InterfaceMode::MotorolaBinary, kStartUtc);
             hub.SetLastEdgePcSeconds(-1);
         }},
        {"1PPS capture cut",
         [this] {
             // Two edges without a time message first, so the edge under test is the third and is
             // cut; the extra permission they released is taken here.
             hub.ApplyPpsCutOption(1);
             state.ppsHandled = true;
             hub.OnPps(Stamp());
             hub.OnPps(Stamp());
             (void)Take(*handOver.ppsPostSem);
         }},
    };
    // ms grows by 100 per path, so each stored stamp differs from the previous path's and a stale
    // stamp would fail the check.
    std::int32_t ms = 100;
    for (const PathCase& p : paths) {
        SCOPED_TRACE(p.name);
        p.arrange();
        steps.log.clear();
        const PcStamp stamp{UtcTime{kStartUtc + 7, ms * 1000000}, -60, true};
        hub.OnPps(stamp);
        EXPECT_EQ(state.ppsStamp, stamp);
        EXPECT_TRUE(Take(*handOver.ppsPostSem));
        // The priority is raised first and restored exactly once.
        ASSERT_FALSE(steps.log.empty());
        EXPECT_EQ(steps.log.front(), "raise");
        EXPECT_EQ(std::count(steps.log.begin(), steps.log.end(), "restore"), 1);
        ms += 100;
    }
    // Once closing has begun, an edge does only the priority raise and restore and still releases
    // its permission.
    hub.BeginClosing();
    steps.log.clear();
    hub.OnPps(Stamp());
    EXPECT_TRUE(Take(*handOver.ppsPostSem));
    EXPECT_THAT(steps.log, ElementsAre("raise", "restore"));
}

TEST_F(ReceiverHubTest, HandledEdgeRunsTheClockStepFirstAndEchoesThePpsMarker) {
    // kStartUtc is 28333333 × 60 + 20, second 20 of its minute, so kStartUtc + 5 lands on second
    // 25, which asks for no minute step or request.
    PrepareHandledEdge(InterfaceMode::MotorolaBinary, kStartUtc + 5);  // second 25
    state.zdaThisSecond = true;
    // Both flags are set here and must be cleared by the handled edge.
    state.decoderClockStep = true;
    hub.OnPps(Stamp());
    EXPECT_TRUE(state.ppsHandled);
    EXPECT_TRUE(state.ppsHandledZda);
    EXPECT_TRUE(state.ppsHandledRmc);
    EXPECT_FALSE(state.zdaThisSecond);
    EXPECT_FALSE(state.decoderClockStep);
    EXPECT_THAT(steps.log, ElementsAre("raise", "tic edges", "sync", "restore", "raw log -- PPS --",
                                       "display", "led on", "SOUND_SEC_TICK"));
    EXPECT_THAT(echo.lines, ElementsAre("-- PPS --"));
    // The indicator goes off 300 ms later.
    loop.AdvanceBy(milliseconds{299});
    EXPECT_FALSE(steps.Has("led off"));
    loop.AdvanceBy(milliseconds{1});
    EXPECT_TRUE(steps.Has("led off"));
    EXPECT_FALSE(hub.TimerRunning(HubTimer::PpsIndicator));
}

TEST_F(ReceiverHubTest, EdgeWithoutATimeMessageOnlyTicks) {
    PrepareHandledEdge(InterfaceMode::MotorolaBinary, kStartUtc);
    // ppsHandled still set means no time message since the last edge, so only ticks, log flag and
    // status steps run, with no clock sync and no echo.
    state.ppsHandled = true;
    hub.OnPps(Stamp());
    EXPECT_THAT(steps.log, ElementsAre("raise", "tic edges", "log flag", "led on", "SOUND_SEC_TICK",
                                       "status ''", "refresh", "restore"));
    EXPECT_THAT(echo.lines, IsEmpty());
}

TEST_F(ReceiverHubTest, TickSoundsFollowTheSecondAndTheSoundChoice) {
    struct SoundCase {
        std::int64_t gpsTime;
        SoundChoice choice;
        bool outOfLock;
        std::vector<std::string> expected;  // sounds and minute steps in order
    };
    // kStartUtc is second 20 of its minute, so 20 s earlier is second 0.
    const std::int64_t minute = kStartUtc - 20;  // second 0
    // At second 0, All plays the minute tick and None plays nothing, but both run the two minute
    // steps. At second 1, out of lock, All warns, ClockTicksOnly still gives the second tick and
    // OutOfLockOnly gives nothing.
    const std::vector<SoundCase> cases = {
        {minute, SoundChoice::All, false, {"SOUND_MIN_TICK", "gps minute", "tic minute"}},
        {minute, SoundChoice::None, false, {"gps minute", "tic minute"}},
        {minute + 1, SoundChoice::All, true, {"SOUND_WARN_TICK"}},
        {minute + 1, SoundChoice::ClockTicksOnly, true, {"SOUND_SEC_TICK"}},
        {minute + 1, SoundChoice::All, false, {"SOUND_SEC_TICK"}},
        {minute + 1, SoundChoice::OutOfLockOnly, true, {}},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "second " << (c.gpsTime - minute) << " choice "
                                        << static_cast<int>(c.choice));
        PrepareHandledEdge(InterfaceMode::MotorolaBinary, c.gpsTime);
        hub.SetSoundChoice(c.choice);
        steps.outOfLock = c.outOfLock;
        steps.log.clear();
        hub.OnPps(Stamp());
        std::vector<std::string> sounds;
        for (const std::string& s : steps.log) {
            // Keeps only sound names and the two minute steps, in order.
            if (s.starts_with("SOUND_") || s.ends_with("minute")) {
                sounds.push_back(s);
            }
        }
        EXPECT_EQ(sounds, c.expected);
    }
}

TEST_F(ReceiverHubTest, PpsCutStopsCaptureAtTheThirdEdgeWithoutATimeMessage) {
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    hub.ApplyPpsCutOption(1);
    // Setting ppsHandled before each edge makes every edge count toward the cut.
    state.ppsHandled = true;  // no time message arrives between the edges
    hub.OnPps(Stamp());
    hub.OnPps(Stamp());
    EXPECT_EQ(port.stopPpsCalls, 0);
    // Two edges counted, no stop yet; the third edge stops capture.
    EXPECT_EQ(hub.PpsCutCount(), 2);
    steps.log.clear();
    hub.OnPps(Stamp());
    EXPECT_EQ(port.stopPpsCalls, 1);
    EXPECT_THAT(steps.log, ElementsAre("raise", "restore"));  // nothing else at a cut edge

    // Applying the option again starts the count anew.
    hub.ApplyPpsCutOption(1);
    EXPECT_EQ(hub.PpsCutCount(), 0);
}

TEST_F(ReceiverHubTest, ZoneChangeSendsTheReceiverTimeOnlyToAMotorolaBinaryReceiver) {
    struct Case {
        InterfaceMode mode;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {InterfaceMode::MotorolaBinary, {"receiver time"}},
        {InterfaceMode::MotorolaNmea, {}},
        {InterfaceMode::UbloxUbx, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        operations.calls.clear();
        hub.SetInterfaceMode(c.mode);
        hub.OnTimeZoneBiasChanged();
        // The hub posts the work, so nothing runs inside OnTimeZoneBiasChanged; AdvanceBy of zero
        // runs the posted task.
        EXPECT_TRUE(operations.calls.empty()) << "posted, not run inside the caller";
        loop.AdvanceBy(milliseconds{0});
        EXPECT_EQ(operations.calls, c.calls);
    }
}

TEST_F(ReceiverHubTest, PpsRearmRestartsCaptureAndTheCutCount) {
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    hub.ApplyPpsCutOption(1);
    state.ppsHandled = true;
    for (int i = 0; i < 3; ++i) {
        hub.OnPps(Stamp());
    }
    ASSERT_EQ(port.stopPpsCalls, 1);
    // Re-arming calls the port once and resets the cut count, so the next handled edge does not
    // stop capture again.
    hub.RearmPpsCapture();
    EXPECT_EQ(port.rearmPpsCalls, 1);
    EXPECT_EQ(hub.PpsCutCount(), 0);
    // The edges of the re-armed capture are handled again, not cut at once.
    state.ppsHandled = false;
    steps.log.clear();
    hub.OnPps(Stamp());
    EXPECT_EQ(port.stopPpsCalls, 1);
}

TEST_F(ReceiverHubTest, PpsCutCountsOnlyEdgesThatFoundNoTimeMessage) {
    PrepareHandledEdge(InterfaceMode::MotorolaBinary, kStartUtc);
    hub.ApplyPpsCutOption(1);
    for (int i = 0; i < 5; ++i) {
        // A time message before each edge keeps the count at zero; with the option at 0, edges
        // without one are not counted either.
        state.ppsHandled = false;  // a time message came before every edge
        hub.OnPps(Stamp());
    }
    EXPECT_EQ(hub.PpsCutCount(), 0);
    hub.ApplyPpsCutOption(0);
    for (int i = 0; i < 5; ++i) {
        hub.OnPps(Stamp());  // ppsHandled stays set: no time messages
    }
    EXPECT_EQ(hub.PpsCutCount(), 0);
    EXPECT_EQ(port.stopPpsCalls, 0);
}

struct MinuteRequestCase {
    InterfaceMode mode;
    std::int32_t rxModel;
    std::int32_t second;
    std::vector<std::string> sent;
};

TEST_F(ReceiverHubTest, OncePerMinuteRequestsFollowTheModeAndModel) {
    const std::int64_t minute = kStartUtc - 20;
    // MotorolaBinary at second 20 sends "@@Bj" or "@@Gj" by model code, at second 21 sends "@@Bo",
    // at 19 nothing. The checksum is the XOR after "@@": 0x42 ^ 0x6A = 0x28 for "@@Bj". The UBX
    // poll goes out at second 11 only in the UBX mode.
    const std::vector<MinuteRequestCase> cases = {
        {InterfaceMode::MotorolaBinary, 7, 20, {"@@Bj\x28"s}},
        {InterfaceMode::MotorolaBinary, 22, 20, {"@@Gj\x2D"s}},
        {InterfaceMode::MotorolaBinary, 3, 20, {"@@Gj\x2D"s}},
        {InterfaceMode::MotorolaBinary, 18, 20, {"@@Bj\x28"s}},
        {InterfaceMode::MotorolaBinary, 7, 21, {"@@Bo\x01\x2C"s}},
        {InterfaceMode::MotorolaBinary, 7, 19, {}},
        {InterfaceMode::MotorolaBinaryRxOnly, 7, 20, {}},
        {InterfaceMode::UbloxUbx, 20, 11, {"\xB5\x62\x0B\x02\x00\x00\x0D\x32"s}},
        {InterfaceMode::UbloxUbx, 20, 20, {}},
        {InterfaceMode::UbloxNmea, 20, 11, {}},
    };
    for (const MinuteRequestCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << InterfaceModeNumber(c.mode) << " model "
                                        << c.rxModel << " second " << c.second);
        // Model codes are passed through ModelFromCode as the cases list them.
        state.identity.rxModel = ModelFromCode(c.rxModel);
        PrepareHandledEdge(c.mode, minute + c.second);
        hub.OnPps(Stamp());
        EXPECT_EQ(TakeTx(), c.sent);
    }
}

TEST_F(ReceiverHubTest, VisibleSatelliteRequestEvery120SecondsAfterInitialisation) {
    const std::string request = "@@Bb\x01\x21"s;
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    state.ppsHandled = true;  // keep the edges short: no handled second
    // Sets haSeconds to 5 before each edge, since every edge lowers it and the request needs it
    // above zero.
    auto edgeAfter = [this](milliseconds wait) {
        loop.AdvanceBy(wait);
        hub.Freshness().haSeconds = 5;
        hub.OnPps(Stamp());
        return TakeTx();
    };
    // Timeline: 200 s with no initialisation end gives nothing; after MarkInitialisationEnd, 119 s
    // gives nothing and 120 s sends. The next send comes 120 s after that one, at 240 s.
    EXPECT_THAT(edgeAfter(seconds{200}), IsEmpty()) << "no initialisation has ended yet";
    hub.MarkInitialisationEnd();
    EXPECT_THAT(edgeAfter(seconds{119}), IsEmpty());
    EXPECT_THAT(edgeAfter(seconds{1}), ElementsAre(request));
    EXPECT_THAT(edgeAfter(seconds{1}), IsEmpty());
    EXPECT_THAT(edgeAfter(seconds{118}), IsEmpty());
    EXPECT_THAT(edgeAfter(seconds{1}), ElementsAre(request));

    // Not without a fresh 12-channel position message, not in other modes,
    // not while an initialisation runs.
    loop.AdvanceBy(seconds{200});
    // With haSeconds at 0 nothing is sent even though more than 120 s have passed.
    hub.Freshness().haSeconds = 0;
    hub.OnPps(Stamp());
    EXPECT_THAT(TakeTx(), IsEmpty());
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinaryRxOnly);
    EXPECT_THAT(edgeAfter(seconds{0}), IsEmpty());
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    handOver.initInProgress = true;
    EXPECT_THAT(edgeAfter(seconds{0}), IsEmpty());
    handOver.initInProgress = false;
    // Once the initialisation flag is cleared, the overdue request goes out on the very next edge.
    EXPECT_THAT(edgeAfter(seconds{0}), ElementsAre(request));
}

TEST_F(ReceiverHubTest, EachEdgeLowersThePositionFreshness) {
    // Each edge lowers each counter by one and stops at zero: haSeconds goes 2, 1, 0, then stays
    // 0.
    hub.Freshness() = PositionFreshness{2, 1, 0};
    hub.OnPps(Stamp());
    EXPECT_EQ(hub.Freshness().haSeconds, 1);
    EXPECT_EQ(hub.Freshness().eaSeconds, 0);
    EXPECT_EQ(hub.Freshness().baSeconds, 0);
    hub.OnPps(Stamp());
    hub.OnPps(Stamp());
    EXPECT_EQ(hub.Freshness().haSeconds, 0);
}

TEST_F(ReceiverHubTest, NewDayStartsTheTicLogDayAndAsksForTheIdentification) {
    steps.ticLogOpen = true;
    // The view's calendar still shows the previous day.
    PrepareHandledEdge(InterfaceMode::MotorolaBinary, kStartUtc + 86400 + 3600 + 5);
    bool flagSeenByDisplay = false;
    // Reads both flags while the display step runs; they must be set then and cleared once OnPps
    // returns.
    steps.onDisplay = [&] { flagSeenByDisplay = hub.NewDayFlag() && hub.NewHourFlag(); };
    steps.log.clear();
    hub.OnPps(Stamp());
    EXPECT_TRUE(flagSeenByDisplay);
    EXPECT_TRUE(steps.Has("tic new day"));
    EXPECT_FALSE(hub.NewDayFlag());
    EXPECT_FALSE(hub.NewHourFlag());
    // A new day also sends "@@Cj"; 0x43 ^ 0x6A = 0x29.
    EXPECT_THAT(TakeTx(), ElementsAre("@@Cj\x29"s));

    // Same day and hour: neither flag, nothing sent.
    PrepareHandledEdge(InterfaceMode::MotorolaBinary, kStartUtc + 5);
    steps.log.clear();
    hub.OnPps(Stamp());
    // The display ran again, so the captured value was overwritten with false.
    EXPECT_FALSE(flagSeenByDisplay);
    EXPECT_FALSE(steps.Has("tic new day"));
    EXPECT_THAT(TakeTx(), IsEmpty());
}

// ------------------------------------------------------------- SendCommand

struct SendCase {
    std::string text;
    std::string queued;
    std::string echoed;
    // Loop time SendCommand spent before returning.
    milliseconds pause;
};

TEST_F(ReceiverHubTest, SendCommandFramesEachFamilyAndEchoesIt) {
    // NMEA text gets "*hh" appended, or replaces one already there. "@@Az" gives 0x41 ^ 0x7A =
    // 0x3B, then ^ 0x2A = 0x11, then ^ 0x10 = 0x01. UBX gets two check bytes; 0x55 0x55 frames and
    // plain text go out unchanged. Binary bytes echo as <hh>.
    const std::vector<SendCase> cases = {
        {"$PMOTG,GGA,0001", "$PMOTG,GGA,0001*01", "<- $PMOTG,GGA,0001*01", milliseconds{250}},
        {"$PGRMO,GPGGA,1", "$PGRMO,GPGGA,1*20", "<- $PGRMO,GPGGA,1*20", milliseconds{0}},
        // A checksum the text already carries is replaced, never doubled.
        {"$PGRMO,GPGGA,1*FF", "$PGRMO,GPGGA,1*20", "<- $PGRMO,GPGGA,1*20", milliseconds{0}},
        {"$PMOTG,GGA,0001*01", "$PMOTG,GGA,0001*01", "<- $PMOTG,GGA,0001*01", milliseconds{250}},
        {">T1", ">T1;*4A<", "<- >T1;*4A<", milliseconds{0}},
        {"\x01\x06\xF9\x00"s, "\x01\x06\xF9\x00\x00\x01"s, "<- <01><06><F9><00><00><01>",
         milliseconds{0}},
        {"\xB5\x62\x0A\x04\x00\x00"s, "\xB5\x62\x0A\x04\x00\x00\x0E\x34"s,
         "<- <B5><62><0A><04><00><00><0E><34>", milliseconds{0}},
        {"@@Cj", "@@Cj\x29", "<- @@Cj<29>", milliseconds{0}},
        // "@@Cg" always carries its parameter: 0x01 (position fix) when none
        // is given, as the self-test report asks for it without one.
        {"@@Cg", "@@Cg\x01\x25"s, "<- @@Cg<01><25>", milliseconds{0}},
        {"@@Cg\x00"s, "@@Cg\x00\x24"s, "<- @@Cg<00><24>", milliseconds{0}},
        // A parameter byte 0x2A ('*') second to last is data: the checksum is
        // the exclusive-or of every byte after "@@".
        {"@@Az\x00\x00\x2A\x10"s, "@@Az\x00\x00\x2A\x10\x01"s, "<- @@Az<00><00><2A><10><01>",
         milliseconds{0}},
        {"@@Ci\x01"s, "@@Ci\x01\x2B"s, "<- @@Ci<01><2B>", milliseconds{500}},
        {"\x55\x55\x01\x02"s, "\x55\x55\x01\x02"s, "<- <55><55><01><02>", milliseconds{0}},
        {"BIN", "BIN", "<- BIN", milliseconds{500}},
        {"NMEA", "NMEA", "<- NMEA", milliseconds{500}},
        {"T1", "T1", "<- T1", milliseconds{0}},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.echoed);
        echo.lines.clear();
        (void)Take(*handOver.txReadySem);
        const MonoTime before = loop.Now();
        hub.SendCommand(c.text);
        EXPECT_THAT(TakeTx(), ElementsAre(c.queued));
        EXPECT_THAT(echo.lines, ElementsAre(c.echoed));
        EXPECT_TRUE(Take(*handOver.txReadySem)) << "the transmit thread was not woken";
        // "$PMOTG" costs 250 ms, "@@Ci", "BIN" and "NMEA" 500 ms, the rest none.
        EXPECT_EQ(loop.Now() - before, c.pause);
    }
}

TEST_F(ReceiverHubTest, SendCommandHandsWaitingMessagesToTheFamilysDecoder) {
    // Motorola: every waiting message to the Motorola decoder.
    AddRx("@@Ha..");
    AddRx("@@Ea..");
    // A "@@" command drains every waiting message into the Motorola decoder, in arrival order.
    hub.SendCommand("@@Bb\x00"s);
    EXPECT_THAT(motorola.seen, ElementsAre("@@Ha..", "@@Ea.."));

    // Other "$": only sentences longer than 2 characters reach NMEA.
    AddRx("$GPGGA,1");
    AddRx("$G");
    AddRx("@@Ha..");
    hub.SendCommand("$PSRF103,00,01,00,01");
    // "$G" and "@@Ha.." are removed without being decoded; only the sentence longer than 2
    // characters reaches NMEA.
    EXPECT_THAT(nmea.seen, ElementsAre("$GPGGA,1"));
    EXPECT_TRUE(handOver.gpsRxList.IsEmpty());

    // "$PMOTG" and "@@Ci" only wait; the messages stay for OnGpsData.
    AddRx("$GPGGA,2");
    hub.SendCommand("$PMOTG,GGA,0001");
    hub.SendCommand("@@Ci\x01"s);
    EXPECT_EQ(handOver.gpsRxList.GetCount(), 1U);
    handOver.gpsRxList.RemoveAll();

    // CMC, UBX (also after 0x55 0x55), LORAN.
    AddRx("\x01\x14");
    hub.SendCommand("\x01\x06\xF9\x00"s);
    EXPECT_THAT(cmc.seen, ElementsAre("\x01\x14"));
    AddRx("\xB5\x62\x01\x21");
    // A 0x55 0x55 command drains into the UBX decoder as a 0xB5 0x62 command does.
    hub.SendCommand("\x55\x55\x01"s);
    EXPECT_THAT(ubx.seen, ElementsAre("\xB5\x62\x01\x21"));
    AddRx("T0OK");
    hub.SendCommand("T0");
    EXPECT_THAT(loran.seen, ElementsAre("T0OK"));

    // A u-blox firmware upload reads the replies itself.
    hub.SetUbloxUploadRunning(true);
    AddRx("\xB5\x62\x01\x22");
    hub.SendCommand("\xB5\x62\x0A\x04\x00\x00"s);
    EXPECT_EQ(handOver.gpsRxList.GetCount(), 1U);
}

// ------------------------------------------------------------- SendAndWait

struct WaitCase {
    const char* name;
    std::string command;
    // Every reply is delivered at the same replyAt, in list order.
    std::vector<std::string> replies;  // delivered one after another at replyAt
    milliseconds replyAt;
    bool answered;
    milliseconds took;  // loop time from the call to the return
};

// The parameter is a wall-clock step applied mid-wait; the same results for 0, -1 h and +1 h show
// that the timeouts run on monotonic time.
class SendAndWaitTest : public ReceiverHubTest,
                        public ::testing::WithParamInterface<std::chrono::nanoseconds> {};

TEST_P(SendAndWaitTest, EachFamilyWaitsForItsAnswerOnMonotonicTime) {
    const milliseconds never{100000};
    // Timeouts read from the cases: Garmin and the "$PMOTG" key 3000 ms, generic "@@" 4000, "@@Cj"
    // 2000, "@@Ha" probe 3000, UBX and CMC 4000, LORAN 2000. "$PMOTG,FOR", "@@Ci", "BIN" and
    // "NMEA" return true after a fixed pause with no reply.
    const std::vector<WaitCase> cases = {
        {"Garmin answered",
         "$PGRMO,,2",
         {"$PGRMO,GPGGA,1"},
         milliseconds{2900},
         true,
         milliseconds{2900}},
        {"Garmin too late",
         "$PGRMO,,2",
         {"$PGRMO,GPGGA,1"},
         milliseconds{3100},
         false,
         milliseconds{3000}},
        {"Garmin other sentences only",
         "$PGRMC",
         {"$GPGGA,1"},
         milliseconds{100},
         false,
         milliseconds{3000}},
        {"almanac", "$GPALM,1", {"$GPALM,1,1"}, milliseconds{1000}, true, milliseconds{1000}},
        {"Motorola NMEA key",
         "$PMOTG,ZDA,0001",
         {"$GPGGA,1", "$GPZDA,1"},
         milliseconds{2500},
         true,
         milliseconds{2500}},
        {"Motorola NMEA key never comes",
         "$PMOTG,ZDA,0001",
         {"$GPGGA,1"},
         milliseconds{500},
         false,
         milliseconds{3000}},
        {"Motorola NMEA to binary", "$PMOTG,FOR,0", {}, never, true, milliseconds{2500}},
        {"Motorola generic",
         "@@Hb\x00"s,
         {"@@Ha..", "@@Hb.."},
         milliseconds{3900},
         true,
         milliseconds{3900}},
        {"Motorola generic too late",
         "@@Hb\x00"s,
         {"@@Hb.."},
         milliseconds{4100},
         false,
         milliseconds{4000}},
        {"Motorola to NMEA", "@@Ci\x01"s, {}, never, true, milliseconds{700}},
        {"identification", "@@Cj", {"@@Cj..."}, milliseconds{1900}, true, milliseconds{1900}},
        {"identification too late",
         "@@Cj",
         {"@@Cj..."},
         milliseconds{2100},
         false,
         milliseconds{2000}},
        {"12-channel probe", "@@Ha\x00"s, {"@@Ha.."}, milliseconds{2900}, true, milliseconds{2900}},
        {"12-channel probe times out",
         "@@Ha\x00"s,
         {"@@Hb.."},
         milliseconds{300},
         false,
         milliseconds{3000}},
        {"DGPS probe answered by @@Ce",
         "@@Bh\x00"s,
         {"@@Bh..", "@@Ce.."},
         milliseconds{600},
         true,
         milliseconds{600}},
        {"UBX version",
         "\xB5\x62\x0A\x04\x00\x00"s,
         {"\xB5\x62\x01\x21", "\xB5\x62\x0A\x04"},
         milliseconds{3900},
         true,
         milliseconds{3900}},
        {"UBX version too late",
         "\xB5\x62\x0A\x04\x00\x00"s,
         {"\xB5\x62\x0A\x04"},
         milliseconds{4100},
         false,
         milliseconds{4000}},
        {"CMC answer with bit 7 set",
         "\x01\x06\xF9\x00"s,
         {"\x01\x86"},
         milliseconds{1500},
         true,
         milliseconds{1500}},
        {"CMC other answers cost 100 ms each",
         "\x01\x06\xF9\x00"s,
         {"\x01\x14", "\x01\x86"},
         milliseconds{1500},
         true,
         milliseconds{1600}},
        {"CMC none",
         "\x01\x06\xF9\x00"s,
         {"\x01\x14"},
         milliseconds{1500},
         false,
         milliseconds{4000}},
        {"binary format", "BIN", {}, never, true, milliseconds{500}},
        {"NMEA format", "NMEA", {}, never, true, milliseconds{500}},
        {"LORAN answered",
         "T0",
         {"T0 bad!", " T0OK "},
         milliseconds{1900},
         true,
         milliseconds{1900}},
        {"LORAN malformed only", "T0", {"T0 bad!"}, milliseconds{100}, false, milliseconds{2000}},
        // The ASCII framer turns a line that failed its NMEA check into an
        // empty message; the LORAN acceptor takes an empty reply, but it is
        // no sign of a receiver.
        {"LORAN empty lines only", "T0", {"", ""}, milliseconds{100}, false, milliseconds{2000}},
        {"LORAN empty line, then a reply",
         "T0",
         {"", "T0OK"},
         milliseconds{100},
         true,
         milliseconds{100}},
    };
    const std::chrono::nanoseconds wallStep = GetParam();
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists start empty, so the transmit count checks this command alone.
        handOver.gpsRxList.RemoveAll();
        handOver.gpsTxList.RemoveAll();
        for (const std::string& r : c.replies) {
            DeliverAfter(c.replyAt, r);
        }
        // Somebody steps the PC clock in the middle of the wait.
        loop.AddTimer(milliseconds{250}, [this, wallStep] { clock.StepUtc(wallStep); });
        const MonoTime before = loop.Now();
        EXPECT_EQ(hub.SendAndWait(c.command), c.answered);
        EXPECT_EQ(loop.Now() - before, c.took);
        // The command is queued exactly once, whether or not it was answered.
        EXPECT_EQ(handOver.gpsTxList.GetCount(), 1U) << "the command was not queued once";
        EXPECT_FALSE(hub.ReceiverBusy());
        // Lets replies still pending go by after an early answer, so they cannot land in the next
        // case.
        loop.AdvanceBy(seconds{200});  // let undelivered replies go by
    }
}

INSTANTIATE_TEST_SUITE_P(WallClock, SendAndWaitTest,
                         ::testing::Values(std::chrono::nanoseconds{0},
                                           std::chrono::nanoseconds{-hours{1}},
                                           std::chrono::nanoseconds{hours{1}}));

TEST_F(ReceiverHubTest, MotorolaProbesSetTheIdentityAndReportToTheIdWindow) {
    struct ProbeCase {
        std::string command;
        std::string reply;  // empty: none comes
        std::string text;
    };
    // Each probe either gets a reply at 1000 ms or times out; the text sent to the id window says
    // which. "@@Bh" counts as answered by "@@Ce".
    const std::vector<ProbeCase> cases = {
        {"@@Ba\x00"s, "@@Ba..", "@@Ba OK - must be a 6-channel Rcvr"},
        {"@@Ea\x00"s, "@@Ea..", "@@Ea OK - must be an 8-channel Rcvr"},
        {"@@Ha\x00"s, "@@Ha..", "@@Ha OK - must be a 12-channel Rcvr"},
        {"@@Ba\x00"s, "", "@@Ba Timeout - not a 6-channel Rcvr"},
        {"@@Ea\x00"s, "", "@@Ea Timeout - not an 8-channel Rcvr"},
        {"@@Ha\x00"s, "", "@@Ha Timeout - not a 12-channel Rcvr"},
        {"@@Bh\x00"s, "@@Ce..", "@@Bh OK - must be a DGPS Rcvr"},
        {"@@Bh\x00"s, "", "@@Bh Timeout - must be a non-DGPS Rcvr"},
        {"@@Bn\x00"s, "@@Bn..", "@@Bn OK - must have T-RAIM"},
        {"@@En\x00"s, "", "@@En Timeout - must not have T-RAIM"},
        {"@@Hn\x00"s, "@@Hn..", "@@Hn OK - must have T-RAIM"},
        {"@@Cj", "", "@@Cj Timeout - no valid version number!"},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.text);
        steps.rxId.clear();
        state.identity = ReceiverIdentity{};
        // Preset to the opposite of the expected result, so the check proves the probe set or
        // cleared it.
        state.identity.hasDgps = c.reply.empty();  // a timeout must clear it
        state.identity.hasTraim = c.reply.empty();
        if (!c.reply.empty()) {
            DeliverAfter(milliseconds{1000}, c.reply);
        }
        EXPECT_EQ(hub.SendAndWait(c.command), !c.reply.empty());
        EXPECT_THAT(steps.rxId, ElementsAre(c.text));
        const std::string id = c.command.substr(0, 4);
        // Channels become 6, 8 or 12 only for an answered "@@Ba", "@@Ea" or "@@Ha" and are -1
        // otherwise; both channel fields must match.
        const std::int32_t channels = c.reply.empty() ? -1
                                      : id == "@@Ba"  ? 6
                                      : id == "@@Ea"  ? 8
                                      : id == "@@Ha"  ? 12
                                                      : -1;
        EXPECT_EQ(state.identity.rxChannels, channels);
        EXPECT_EQ(state.identity.rxDescribedChannels, channels);
        if (id == "@@Bh") {
            EXPECT_EQ(state.identity.hasDgps, !c.reply.empty());
        }
        if (id.ends_with("n")) {
            EXPECT_EQ(state.identity.hasTraim, !c.reply.empty());
        }
    }
    // An answered identification reports nothing itself (the decoder does).
    steps.rxId.clear();
    DeliverAfter(milliseconds{100}, "@@Cj...");
    EXPECT_TRUE(hub.SendAndWait("@@Cj"));
    EXPECT_THAT(steps.rxId, IsEmpty());
}

TEST_F(ReceiverHubTest, SendAndWaitDecodesEveryMessageThatArrivesMeanwhile) {
    DeliverAfter(milliseconds{300}, "@@Ea..");
    DeliverAfter(milliseconds{600}, "@@Hb..");
    EXPECT_TRUE(hub.SendAndWait("@@Hb\x00"s));
    EXPECT_THAT(motorola.seen, ElementsAre("@@Ea..", "@@Hb.."));
    // The sent command is echoed first, 0x48 ^ 0x62 ^ 0x00 = 0x2A, then each message decoded
    // during the wait, in arrival order.
    EXPECT_THAT(echo.lines, ElementsAre("<- @@Hb<00><2A>", "-> dec @@Ea", "-> dec @@Hb"));

    // "$PMOTG" only looks at the messages: they are not decoded.
    DeliverAfter(milliseconds{300}, "$GPZDA,1");
    EXPECT_TRUE(hub.SendAndWait("$PMOTG,ZDA,0001"));
    // The "$PMOTG" wait only looks for its key, so NMEA never sees the sentence.
    EXPECT_THAT(nmea.seen, IsEmpty());
}

TEST_F(ReceiverHubTest, DecodeNextReceivedTakesOneMessageAtATime) {
    AddRx("@@Ha..");
    AddRx("@@Ea..");
    EXPECT_TRUE(hub.DecodeNextReceived(CReceiverHub::DrainTarget::Motorola));
    EXPECT_THAT(motorola.seen, ElementsAre("@@Ha.."));
    EXPECT_EQ(handOver.gpsRxList.GetCount(), 1U);
    // Nothing removes one message without decoding it; an empty list returns false.
    EXPECT_TRUE(hub.DecodeNextReceived(CReceiverHub::DrainTarget::Nothing));
    EXPECT_THAT(motorola.seen, ElementsAre("@@Ha..")) << "Nothing drops the message";
    EXPECT_FALSE(hub.DecodeNextReceived(CReceiverHub::DrainTarget::Motorola)) << "list empty";
}

TEST_F(ReceiverHubTest, UbxVersionWaitingBeforeThePollDoesNotAnswerIt) {
    // A version frame already waiting before the poll is decoded but does not count as the answer,
    // so the wait times out.
    AddRx("\xB5\x62\x0A\x04");
    EXPECT_FALSE(hub.SendAndWait("\xB5\x62\x0A\x04\x00\x00"s));
    EXPECT_THAT(ubx.seen, ElementsAre("\xB5\x62\x0A\x04"));
}

// ------------------------------------------------------- nesting and guards

TEST_F(ReceiverHubTest, ADecoderThatSendsACommandIsNotReEntered) {
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    // Sending a "@@" command from inside a decode would normally drain the list into this same
    // decoder.
    motorola.onDecode = [this](std::string_view message) {
        if (message.starts_with("@@Aa")) {
            hub.SendCommand("@@Bb\x00"s);  // would drain the list into this decoder
        }
    };
    AddRx("@@Aa..");
    AddRx("@@Ha..");
    AddRx("@@Ea..");
    hub.OnGpsData();
    // The nested send does not decode; the outer OnGpsData handles the remaining two messages
    // after the decode returns.
    EXPECT_EQ(depth.most, 1);
    EXPECT_THAT(motorola.seen, ElementsAre("@@Aa..", "@@Ha..", "@@Ea.."));
    // The command is still queued: 0x42 ^ 0x62 ^ 0x00 = 0x20.
    EXPECT_THAT(TakeTx(), ElementsAre("@@Bb\x00\x20"s));
    EXPECT_TRUE(Take(*handOver.gpsPostSem));
}

TEST_F(ReceiverHubTest, ADecoderThatWaitsDoesNotLetOnGpsDataInMeanwhile) {
    hub.SetInterfaceMode(InterfaceMode::MotorolaNmea);
    // Sends from inside its decode: a command whose wait runs the loop for
    // 250 ms, and an awaited command, which must be refused there.
    struct CSendingNmea final : INmeaDecoder {
        // Has its own depth counter, since it replaces the fixture's NMEA fake.
        CReceiverHub* hub = nullptr;
        DecoderDepth depth;
        std::vector<std::string> seen;
        std::optional<bool> nestedWaitResult;
        bool DecodeNmeaSentence(std::string_view sentence) override {
            const CDepthCount count(depth);
            seen.emplace_back(sentence);
            if (sentence.starts_with("$GPRMC")) {
                // The "$PMOTG" send runs the loop for 250 ms, during which the 100 ms timer posts
                // a nested OnGpsData.
                hub->SendCommand("$PMOTG,GSV,0000");
                nestedWaitResult = hub->SendAndWait("$PMOTG,ZDA,0001");
            }
            return true;
        }
    } sending;
    sending.hub = &hub;
    ReceiverDecoders d = AllDecoders();
    d.nmea = &sending;
    hub.SetDecoders(d);

    AddRx("$GPRMC,1");
    // While the decoder waits, the receive side delivers another sentence
    // and OnGpsData is handled.
    loop.AddTimer(milliseconds{100}, [this] {
        loop.Post([this] {
            AddRx("$GPGGA,1");
            hub.OnGpsData();
        });
    });
    hub.OnGpsData();
    EXPECT_EQ(sending.depth.most, 1) << "the NMEA decoder was re-entered";
    // The wait inside the decode is refused: false, and nothing is queued for it.
    EXPECT_EQ(sending.nestedWaitResult, std::optional<bool>(false));
    EXPECT_THAT(TakeTx(), ElementsAre("$PMOTG,GSV,0000*03")) << "the refused wait sent something";
    // "$GPGGA,1" is decoded only after "$GPRMC,1" returned, so depth stays 1.
    EXPECT_THAT(sending.seen, ElementsAre("$GPRMC,1", "$GPGGA,1"));
    EXPECT_TRUE(Take(*handOver.gpsPostSem));
    // The put-off OnGpsData runs once the decoder has returned.
    AddRx("$GPGSA,1");
    // The put-off OnGpsData runs now and takes the newly added sentence.
    loop.AdvanceBy(milliseconds{0});
    EXPECT_THAT(sending.seen, ElementsAre("$GPRMC,1", "$GPGGA,1", "$GPGSA,1"));
}

TEST_F(ReceiverHubTest, WaitKeepsItsAnswerWhileOnGpsDataAndOnPpsRunNested) {
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    state.identity.rxModel = ModelFromCode(7);
    // At 0.1 s a message arrives and OnGpsData is handled: it must leave the
    // list to the wait.
    loop.AddTimer(milliseconds{100}, [this] {
        loop.Post([this] {
            AddRx("@@Ha..");
            hub.OnGpsData();
        });
    });
    // At 0.3 s the answer arrives together with the edge of second 20, whose
    // "@@Bj" request must not hand the answer to the decoder behind the
    // wait's back.
    loop.AddTimer(milliseconds{300}, [this] {
        // Sets up second 20 from inside the timer, so the edge asks for "@@Bj" for model 7.
        PrepareHandledEdge(InterfaceMode::MotorolaBinary, kStartUtc);  // second 20
        AddRx("@@Cj...");
        hub.OnPps(Stamp());
    });
    const MonoTime before = loop.Now();
    EXPECT_TRUE(hub.SendAndWait("@@Cj"));
    // The answer arrives at 300 ms, so the 2000 ms "@@Cj" wait ends then.
    EXPECT_EQ(loop.Now() - before, milliseconds{300});
    EXPECT_TRUE(Take(*handOver.ppsPostSem)) << "the nested 1PPS handler did not end";
    EXPECT_TRUE(steps.Has("sync"));
    // The command goes out first, then the request from the nested edge.
    EXPECT_THAT(TakeTx(), ElementsAre("@@Cj\x29"s, "@@Bj\x28"s));
    // "@@Ha.." and "@@Cj..." are both decoded by the wait itself, in arrival order.
    EXPECT_THAT(motorola.seen, ElementsAre("@@Ha..", "@@Cj..."));
    EXPECT_FALSE(Take(*handOver.gpsPostSem)) << "OnGpsData consumed the list during the wait";
    // Once the wait is over, the put-off OnGpsData runs and releases.
    AddRx("@@Ea..");
    // After the wait, the put-off OnGpsData decodes the new message and releases gpsPostSem.
    loop.AdvanceBy(milliseconds{0});
    EXPECT_THAT(motorola.seen, ElementsAre("@@Ha..", "@@Cj...", "@@Ea.."));
    EXPECT_TRUE(Take(*handOver.gpsPostSem));
}

TEST_F(ReceiverHubTest, WaitEndsEarlyWhenTheViewCloses) {
    // BeginClosing at 700 ms ends the "@@Hb" wait, which would otherwise last 4000 ms, and the
    // wait reports false.
    loop.AddTimer(milliseconds{700}, [this] { hub.BeginClosing(); });
    const MonoTime before = loop.Now();
    EXPECT_FALSE(hub.SendAndWait("@@Hb\x00"s));
    EXPECT_LT(loop.Now() - before, milliseconds{1000});
}

// ------------------------------------------------------------------ timers

TEST_F(ReceiverHubTest, AutoRestartTimerRunsTheInitialisationWhenEnabled) {
    operations.autoRestart = true;
    // The first firing is at 60 s: nothing at 59 s, "prepare" and "init" at 60 s, then one more
    // pair at 90 s for four calls.
    hub.StartTimer(HubTimer::AutoRestart, CReceiverHub::kAutoRestartFirstMs);
    loop.AdvanceBy(seconds{59});
    EXPECT_THAT(operations.calls, IsEmpty());
    loop.AdvanceBy(seconds{1});
    EXPECT_THAT(operations.calls, ElementsAre("prepare", "init"));
    // "prepare" runs before the busy guard is taken and "init" inside it.
    EXPECT_THAT(operations.busyDuringCall, ElementsAre(false, true));
    loop.AdvanceBy(seconds{30});  // then every 30 s
    EXPECT_EQ(operations.calls.size(), 4U);

    // With auto-restart off the timer keeps running but its firings run no operation.
    operations.autoRestart = false;
    loop.AdvanceBy(seconds{90});
    EXPECT_EQ(operations.calls.size(), 4U);
    EXPECT_TRUE(hub.TimerRunning(HubTimer::AutoRestart));
}

TEST_F(ReceiverHubTest, TimersThatNeedTheReceiverWaitUntilItIsFree) {
    operations.autoRestart = true;
    hub.StartTimer(HubTimer::AutoRestart, seconds{1});
    {
        const CReceiverHub::CReceiverBusyGuard busy(hub);
        // Fires at 1, 2 and 3 s while busy; after the guard ends the put-off work runs once, not
        // three times.
        loop.AdvanceBy(milliseconds{3500});  // fires three times while busy
        EXPECT_THAT(operations.calls, IsEmpty());
    }
    loop.AdvanceBy(milliseconds{0});  // runs what was put off, once
    EXPECT_THAT(operations.calls, ElementsAre("prepare", "init"));

    // A firing put off while busy is dropped when the countdown was started
    // again meanwhile (a position message arrived during the wait).
    operations.calls.clear();
    hub.StartTimer(HubTimer::AutoRestart, seconds{1});
    {
        const CReceiverHub::CReceiverBusyGuard busy(hub);
        loop.AdvanceBy(milliseconds{1500});
        // Restarting the countdown while busy drops the firing put off at 1 s; the new 60 s
        // countdown decides the next run.
        hub.StartTimer(HubTimer::AutoRestart, CReceiverHub::kAutoRestartFirstMs);
    }
    loop.AdvanceBy(seconds{59});
    EXPECT_THAT(operations.calls, IsEmpty());
    loop.AdvanceBy(seconds{1});
    EXPECT_THAT(operations.calls, ElementsAre("prepare", "init"));
}

TEST_F(ReceiverHubTest, SilenceTimerSendsDefaultsOnceWhenAutoRestartIsSet) {
    hub.StartTimer(HubTimer::SilenceDefaults, CReceiverHub::kSilenceDefaultsMs);
    // After the first interval with auto-restart off, nothing goes out and the timer is still
    // running.
    loop.AdvanceBy(CReceiverHub::kSilenceDefaultsMs);
    EXPECT_THAT(TakeTx(), IsEmpty()) << "auto-restart is off";
    operations.autoRestart = true;
    loop.AdvanceBy(CReceiverHub::kSilenceDefaultsMs);
    // The second firing sends "@@Cf" (0x43 ^ 0x66 = 0x25) and stops the timer.
    EXPECT_THAT(TakeTx(), ElementsAre("@@Cf\x25"s));
    EXPECT_FALSE(hub.TimerRunning(HubTimer::SilenceDefaults));
}

// ----------------------------------------------------------- start, menus

TEST_F(ReceiverHubTest, OnStartOpensThePortInitialisesAndStampsTheLastEdge) {
    // After 5 s of loop time, the clock reads kStartUtc + 5, which OnStart stores as the last edge
    // and as the 1PPS stamp.
    loop.AdvanceBy(seconds{5});
    hub.OnStart();
    EXPECT_EQ(port.openCalls, 1);
    EXPECT_THAT(operations.calls, ElementsAre("initialise"))
        << "start-up runs the initialisation that reports a missing receiver";
    // The start-up initialisation runs while the hub is busy.
    EXPECT_THAT(operations.busyDuringCall, ElementsAre(true));
    EXPECT_THAT(steps.log, ElementsAre("status 'Initializing...'", "bar 'Initialization'",
                                       "open tic", "status 'waiting...'"));
    EXPECT_EQ(hub.LastEdgePcSeconds(), kStartUtc + 5);
    EXPECT_EQ(state.ppsStamp.utc.seconds, kStartUtc + 5);
}

TEST_F(ReceiverHubTest, OnStartWhileClosingOpensNothing) {
    hub.BeginClosing();
    hub.OnStart();
    EXPECT_EQ(port.openCalls, 0);
    EXPECT_THAT(operations.calls, IsEmpty());
    // Closing skips the whole start, so the last-edge time keeps its earlier value.
    EXPECT_EQ(hub.LastEdgePcSeconds(), kStartUtc);
}

struct MenuCase {
    InterfaceMode mode;
    // An empty string is an enabled entry that runs no operation.
    const char* reference;  // the operation each action runs; "" none
    const char* timing;     // nullptr: the entry is disabled
    const char* receiver;   // nullptr: the entry is disabled
};

TEST_F(ReceiverHubTest, ReceiverMenuActionsDispatchByInterfaceMode) {
    using M = InterfaceMode;
    // Each mode fixes which operation the reference, timing and receiver entries run and whether
    // timing and receiver are enabled. MotorolaBinaryRxOnly and CmcSuperstarRxOnly enable timing
    // but run nothing.
    const std::vector<MenuCase> cases = {
        {M::MotorolaLoran, "init", "init", "init"},
        {M::MotorolaNmea, "init", "init", "motorola nmea"},
        {M::MotorolaBinary, "reference", "timing", "mode"},
        {M::MotorolaBinaryRxOnly, "", "", nullptr},
        {M::GarminNmea, "reference", "timing", "mode"},
        {M::Unused5, "init", "init", "init"},
        {M::GenericNmea, "init", nullptr, nullptr},
        {M::CmcAllstar, "init", "timing", "mode"},
        {M::CmcSuperstarRxOnly, "", "", nullptr},
        {M::UbloxUbx, "init", "timing", "mode"},
        {M::UbloxNmea, "init", "timing", "mode"},
        {M::Search, "init", nullptr, nullptr},
    };
    // Turns a case entry into the list of calls expected: none for nullptr or empty.
    auto only = [](const char* what) {
        return what == nullptr || *what == '\0' ? std::vector<std::string>{}
                                                : std::vector<std::string>{what};
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << InterfaceModeNumber(c.mode));
        hub.SetInterfaceMode(c.mode);

        operations.calls.clear();
        hub.OnReferenceLocationSet();
        EXPECT_EQ(operations.calls, only(c.reference));

        operations.calls.clear();
        steps.log.clear();
        EXPECT_EQ(hub.TimingParametersEnabled(), c.timing != nullptr);
        // Accepting returns whether the entry is enabled, and an enabled entry also marks every
        // TIC channel silent.
        EXPECT_EQ(hub.OnTimingParametersAccepted(true), c.timing != nullptr);
        EXPECT_EQ(operations.calls, only(c.timing));
        EXPECT_EQ(steps.Has("tic silent"), c.timing != nullptr);

        operations.calls.clear();
        EXPECT_EQ(hub.ReceiverParametersEnabled(), c.receiver != nullptr);
        EXPECT_EQ(hub.OnReceiverParametersAccepted(), c.receiver != nullptr);
        EXPECT_EQ(operations.calls, only(c.receiver));
    }
    operations.calls.clear();
    hub.SetGpsInterface();
    EXPECT_THAT(operations.calls, ElementsAre("interface"));
    // SetGpsInterface runs its operation while the hub is busy.
    EXPECT_TRUE(operations.busyDuringCall.back());
}

TEST_F(ReceiverHubTest, MenuActionsWhileTheReceiverIsBusyRunAfterwardsOnce) {
    hub.SetInterfaceMode(InterfaceMode::MotorolaBinary);
    {
        // While busy, both actions are put off; even running the loop does not start them.
        const CReceiverHub::CReceiverBusyGuard busy(hub);
        EXPECT_TRUE(hub.OnReceiverParametersAccepted());
        hub.OnReferenceLocationSet();
        loop.Run();
        EXPECT_THAT(operations.calls, IsEmpty());
    }
    // After the guard ends, each put-off action runs once, in the order it was issued.
    loop.Run();
    EXPECT_THAT(operations.calls, ElementsAre("mode", "reference"));
}

TEST_F(ReceiverHubTest, DisplayAndSoundSettings) {
    for (std::int32_t format : {0, 1, 2}) {
        EXPECT_TRUE(hub.SetNavDataFormat(format));
        EXPECT_EQ(hub.NavDataFormat(), format);
    }
    // Formats outside 0 to 2 are refused and leave the last accepted value, 2.
    EXPECT_FALSE(hub.SetNavDataFormat(3));
    EXPECT_FALSE(hub.SetNavDataFormat(-1));
    EXPECT_EQ(hub.NavDataFormat(), 2);

    struct SoundPair {
        SoundChoice choice;
        bool ticks;
        bool outOfLock;
    };
    // Each choice maps to one pair of flags: clock ticks on for All and ClockTicksOnly,
    // out-of-lock sound on for All and OutOfLockOnly.
    for (const SoundPair& p : {SoundPair{SoundChoice::All, true, true},
                               SoundPair{SoundChoice::OutOfLockOnly, false, true},
                               SoundPair{SoundChoice::ClockTicksOnly, true, false},
                               SoundPair{SoundChoice::None, false, false}}) {
        hub.SetSoundChoice(p.choice);
        EXPECT_EQ(hub.ClockTickSound(), p.ticks);
        EXPECT_EQ(hub.OutOfLockSound(), p.outOfLock);
        EXPECT_EQ(hub.CurrentSoundChoice(), p.choice);
    }
    EXPECT_EQ(TickSoundName(TickSound::MinTick), "SOUND_MIN_TICK");
    EXPECT_EQ(TickSoundName(TickSound::SecTick), "SOUND_SEC_TICK");
    EXPECT_EQ(TickSoundName(TickSound::WarnTick), "SOUND_WARN_TICK");
}

TEST(VirtualTimeClockTest, UtcFollowsTheLoopAndStepsMonotonicDoesNot) {
    CVirtualEventLoop loop{MonoTime{seconds{50}}};
    CVirtualTimeClock clock(loop, UtcTime{kStartUtc, 250000000});
    EXPECT_EQ(clock.Monotonic(), seconds{50});
    loop.AdvanceBy(milliseconds{1500});
    // Start 0.25 s plus 1.5 s of loop time gives 1.75 s: one whole second more and 750000000 ns.
    EXPECT_EQ(clock.NowUtc(), (UtcTime{kStartUtc + 1, 750000000}));
    clock.StepUtc(-hours{1});
    EXPECT_EQ(clock.NowUtc(), (UtcTime{kStartUtc + 1 - 3600, 750000000}));
    // The UTC step shifts only UTC; monotonic time is 50 s + 1.5 s = 51.5 s.
    EXPECT_EQ(clock.Monotonic(), milliseconds{51500});
}

}  // namespace
}  // namespace horalux
