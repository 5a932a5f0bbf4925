/*
 * Tests run the simulated port on a virtual loop and clock that start half a second into a second.
 * The fixture plays the engine's side of the port. Its data handler drains gpsRxList and releases
 * gpsPostSem, and its edge handler records each stamp and releases ppsPostSem. The constructor
 * releases both semaphores once, so the port's first post can take them. The cases cover edge
 * timing, line pacing, garbling on a rate mismatch, a rate-change reply, capture gating, the queue
 * limit when the handler never answers, transport faults, and one run in real time.
 */
#include "sim/sim_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/poll_event_loop.h"
#include "platform/system_clock.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "protocols/oncore/oncore_frame.h"

namespace horalux::sim {
namespace {

using std::chrono::milliseconds;

// 2024-01-01 00:00:00.5 UTC: the port opens in the middle of a second.
constexpr std::int64_t kStart = 1704067200;

// A command as the hub queues it: checksum, no line end.
std::string Command(std::string_view identity, std::string_view parameters = {}) {
    std::string text = "@@";
    text += identity;
    text += parameters;
    return AppendMotorolaChecksum(text);
}

// The engine's side of the port on virtual time: it drains the messages
// and takes the edges as the hub does, releasing each semaphore after.
class SimPortTest : public ::testing::Test {
  protected:
    SimPortTest() {
        // The framer splits the bytes by this mode.
        handOver.interfaceMode = InterfaceMode::MotorolaBinary;
        (void)handOver.gpsPostSem->Release(1);
        (void)handOver.ppsPostSem->Release(1);
    }
    void Open(SimFaults faults = {}, std::int32_t receiverRate = 9600) {
        // Replacing receiver destroys the previous one, so any earlier port must already be gone;
        // TransportFaults resets port for this reason.
        receiver = MakeSimReceiver("M12+", receiverRate, std::nullopt);
        port = std::make_unique<CSimPortControl>(
            loop, handOver, clock, *receiver,
            [this] {
                ++notifications;
                // Without the release, gpsPostSem stays taken and the port posts no further
                // notification.
                if (!drain) {
                    return;
                }
                while (!handOver.gpsRxList.IsEmpty()) {
                    messages.push_back(handOver.gpsRxList.RemoveHead());
                }
                (void)handOver.gpsPostSem->Release(1);
            },
            [this](PcStamp stamp) {
                edges.push_back(stamp);
                (void)handOver.ppsPostSem->Release(1);
            },
            9600, faults);
        ASSERT_TRUE(port->OpenGpsPort());
    }
    void Send(const std::string& command) {
        handOver.gpsTxList.AddTail(command);
        (void)handOver.txReadySem->Release(1);
    }
    std::size_t Count(std::string_view identity) const {
        std::size_t n = 0;
        for (const std::string& m : messages) {
            // The two characters after "@@" are the message identity.
            n += m.substr(2, 2) == identity ? 1U : 0U;
        }
        return n;
    }

    CVirtualEventLoop loop;
    // The clock reads from the loop, so AdvanceBy moves both.
    CVirtualTimeClock clock{loop, UtcTime{kStart, 500000000}};
    GpsHandOver handOver;
    std::unique_ptr<ISimReceiver> receiver;
    std::unique_ptr<CSimPortControl> port;
    std::vector<std::string> messages;
    std::vector<PcStamp> edges;
    int notifications = 0;
    bool drain = true;
};

TEST_F(SimPortTest, DeliversFramedMessagesAndOneEdgeAtEachWholeSecond) {
    Open();
    EXPECT_EQ(port->Describe(), "SIMULATED Motorola M12+ Timing, 12 ch, T-RAIM at 9600 bit/s");
    Send(Command("Ha", std::string(1, '\x01')));
    // From 0.5 s, 3.4 s of loop time crosses whole seconds +1, +2 and +3. That gives three edges
    // and three Ha messages.
    loop.AdvanceBy(milliseconds(3400));
    ASSERT_EQ(edges.size(), 3U);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ(edges[i].utc, (UtcTime{kStart + 1 + static_cast<std::int64_t>(i), 0}));
    }
    EXPECT_EQ(Count("Ha"), 3U);
    EXPECT_EQ(receiver->CommandRecord(), std::vector<std::string>{"@@Ha<01>"});
}

TEST_F(SimPortTest, OutputArrivesNoFasterThanTheLineCarriesIt) {
    Open();
    loop.AdvanceBy(milliseconds(100));
    Send(Command("Cj"));
    // 294 bytes at 960 bytes per second take about 306 ms.
    loop.AdvanceBy(milliseconds(250));
    EXPECT_EQ(Count("Cj"), 0U);
    loop.AdvanceBy(milliseconds(100));
    EXPECT_EQ(Count("Cj"), 1U);
}

TEST_F(SimPortTest, NothingPassesWhileTheRatesDiffer) {
    Open();
    Send(Command("Ha", std::string(1, '\x01')));
    loop.AdvanceBy(milliseconds(1500));
    EXPECT_EQ(Count("Ha"), 1U);
    // The call itself runs the loop for 250 ms.
    ASSERT_TRUE(port->SetGpsPortRate(4800));
    EXPECT_EQ(port->PortRate(), 4800);
    messages.clear();
    receiver->ClearCommandRecord();
    Send(Command("Cj"));
    loop.AdvanceBy(milliseconds(3000));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(receiver->CommandRecord().empty()) << "the command was garbled on the way";
    EXPECT_GE(edges.size(), 4U) << "the 1PPS line does not depend on the rate";
    // The first message after the garbage may be lost with it, as on a
    // real line; the framer is back in step by the next one.
    ASSERT_TRUE(port->SetGpsPortRate(9600));
    loop.AdvanceBy(milliseconds(2500));
    EXPECT_GE(Count("Ha"), 1U);
}

TEST_F(SimPortTest, RateChangeReplyIsReadAtTheOldRate) {
    receiver = MakeSimReceiver("SSR-M8T", 9600, std::nullopt);
    port = std::make_unique<CSimPortControl>(
        loop, handOver, clock, *receiver,
        [this] {
            while (!handOver.gpsRxList.IsEmpty()) {
                messages.push_back(handOver.gpsRxList.RemoveHead());
            }
            (void)handOver.gpsPostSem->Release(1);
        },
        nullptr);
    ASSERT_TRUE(port->OpenGpsPort());
    Send(Command("Wb", "\x41\x92"));
    loop.AdvanceBy(milliseconds(200));
    EXPECT_EQ(Count("Wb"), 1U);
    // The Wb reply was counted with both sides at 9600, so it was read at the old rate. Only after
    // it does the receiver report 19200.
    EXPECT_EQ(receiver->Rate(), 19200);
    ASSERT_TRUE(port->SetGpsPortRate(19200));
    Send(Command("Cj"));
    loop.AdvanceBy(milliseconds(500));
    EXPECT_EQ(Count("Cj"), 1U);
}

TEST_F(SimPortTest, NoEdgesDuringInitialisationOrAfterStop) {
    Open();
    handOver.initInProgress = true;
    loop.AdvanceBy(milliseconds(2000));
    EXPECT_TRUE(edges.empty());
    handOver.initInProgress = false;
    // The clock goes from 2.5 s to 3.5 s, crossing exactly one whole second.
    loop.AdvanceBy(milliseconds(1000));
    EXPECT_EQ(edges.size(), 1U);
    port->StopPpsCapture();
    loop.AdvanceBy(milliseconds(2000));
    EXPECT_EQ(edges.size(), 1U);
    port->CloseGpsPort();
    EXPECT_FALSE(port->IsOpen());
    EXPECT_FALSE(port->SetGpsPortRate(9600));
    EXPECT_EQ(port->Describe(), "SIMULATED Motorola M12+ Timing, 12 ch, T-RAIM, not open");
    // Reopening clears the stopped flag.
    ASSERT_TRUE(port->OpenGpsPort());
    loop.AdvanceBy(milliseconds(1000));
    EXPECT_EQ(edges.size(), 2U) << "a reopened port captures again";
}

TEST_F(SimPortTest, AnUnansweredNotificationHoldsTheQueueAtTenMessages) {
    drain = false;
    Open();
    Send(Command("Ha", std::string(1, '\x01')));
    Send(Command("Hn", std::string(1, '\x01')));
    // Eight seconds of output would exceed the limit, but only one notification is ever posted
    // because the semaphore is never released.
    loop.AdvanceBy(milliseconds(8000));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(handOver.gpsRxList.GetCount(), GpsHandOver::kGpsRxLimit);
}

struct FaultCase {
    const char* what;
    SimFaults faults;
    bool arrives;
};

TEST_F(SimPortTest, TransportFaults) {
    SimFaults chunking;
    chunking.randomChunking = true;
    SimFaults dropping;
    dropping.dropMessageRate = 1.0;
    SimFaults corrupting;
    corrupting.corruptByteRate = 1.0;
    // A fixed seed makes the replacement bytes repeatable.
    corrupting.seed = 7;
    const FaultCase table[] = {
        {"random chunks", chunking, true},
        {"every message dropped", dropping, false},
        {"every byte replaced", corrupting, false},
    };
    for (const FaultCase& c : table) {
        SCOPED_TRACE(c.what);
        messages.clear();
        Open(c.faults);
        Send(Command("Ha", std::string(1, '\x01')));
        loop.AdvanceBy(milliseconds(3000));
        // Arriving means at least two Ha messages in 3 s, one short of the three that a clean run
        // in the first test yields.
        EXPECT_EQ(Count("Ha") >= 2, c.arrives);
        EXPECT_EQ(Count("Ha") == 0, !c.arrives);
        // The port is destroyed before the next Open replaces the receiver it refers to.
        port.reset();
    }
}

TEST(SimPortRealTime, WorksOnThePollLoopWithTheSystemClock) {
    CPollEventLoop loop;
    CSystemClock clock;
    GpsHandOver handOver;
    handOver.interfaceMode = InterfaceMode::MotorolaBinary;
    (void)handOver.gpsPostSem->Release(1);
    auto receiver = MakeSimReceiver("UT+", 9600, std::nullopt);
    std::vector<std::string> messages;
    CSimPortControl port(
        loop, handOver, clock, *receiver,
        [&] {
            while (!handOver.gpsRxList.IsEmpty()) {
                messages.push_back(handOver.gpsRxList.RemoveHead());
            }
            (void)handOver.gpsPostSem->Release(1);
        },
        nullptr);
    ASSERT_TRUE(port.OpenGpsPort());
    // txReadySem is not released here. Transmit drains the list whatever the wait returns.
    handOver.gpsTxList.AddTail(Command("Cj"));
    // This waits up to 5 s of real time for the Cj reply to be framed and delivered.
    EXPECT_TRUE(loop.RunUntil([&] { return !messages.empty(); }, milliseconds(5000)));
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.front().starts_with("@@Cj"));
}

}  // namespace
}  // namespace horalux::sim
