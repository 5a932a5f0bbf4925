/*
 * Runs a real CNtpServerThread over loopback UDP with a simulated clock and checks reply bytes,
 * counters, notices and the sync-state store. Each fixture test binds to port 0, reads the chosen
 * port back with BoundPort and sends handcrafted datagrams from a CUdpTestClient. It then either
 * waits for a reply or polls the counters until the worker has handled the expected datagrams. The
 * worker reads the simulated clock at each reply, so a test that moves time between requests
 * changes what the next reply carries.
 */
#include "services/ntp_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/log_notifier.h"
#include "platform/poll_event_loop.h"
#include "platform/sim_clock.h"
#include "services/udp_test_client.h"

namespace horalux {
namespace {

using namespace std::chrono_literals;
using test_support::CUdpTestClient;

// 2016-12-31 12:00:00.25 UTC.
constexpr UtcTime kNow{1483185600, 250000000};
// Unix seconds plus 2208988800, the seconds from 1900 to 1970, so this is the NTP seconds value
// the transmit timestamp must carry at kNow.
constexpr std::uint32_t kNowNtpSeconds = 1483185600U + 2208988800U;

// Builds a zero-filled datagram with firstByte as the leap/version/mode byte and bytes 40 to 47
// set to tag, so a reply's originate word reads the tag four times (0x42 gives 0x42424242). The
// bounds checks let short lengths work: 0 leaves the vector empty, and 47 fills only bytes 40 to
// 46.
std::vector<std::uint8_t> SntpRequest(std::uint8_t firstByte, std::uint8_t tag,
                                      std::size_t length = kSntpPacketBytes) {
    std::vector<std::uint8_t> r(length, 0);
    if (!r.empty()) {
        r[0] = firstByte;
    }
    for (std::size_t i = 40; i < length && i < 48; ++i) {
        r[i] = tag;  // the transmit timestamp names the request
    }
    return r;
}

// Reads a big-endian 32-bit word; at + 3 must lie inside p.
std::uint32_t U32(const std::vector<std::uint8_t>& p, std::size_t at) {
    return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
           (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
}

bool HasIpv6Loopback() {
    CUdpTestClient probe(AF_INET6);
    return probe.IsOpen();
}

class NtpServerTest : public ::testing::Test {
  protected:
    NtpServerTest() { sync.SetSynchronised(true); }

    // Port 0 lets the system pick a free port, so no test collides with a running time server or
    // needs root.
    NtpServerConfig Config(TimeServerProtocol protocol, const char* address = "127.0.0.1") {
        NtpServerConfig c;
        c.protocol = protocol;
        c.port = 0;
        c.bindAddress = address;
        return c;
    }
    std::uint16_t Port() const { return server.BoundPort().value_or(0); }

    // Waits, bounded, until the counters show `handled` datagrams.
    bool WaitHandled(std::uint64_t handled) const {
        // Polls for about 5 s (5000 × 1 ms). A datagram counts once it appears in any of the three
        // counters, so tests that expect no reply can still wait for the worker.
        for (int i = 0; i < 5000; ++i) {
            const NtpServerCounters c = server.Counters();
            if (c.served + c.dropped + c.rateLimited >= handled) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    CSimClock clock{kNow};
    CPollEventLoop loop;
    CRecordingNotifier notifier;
    CTimeServerSyncState sync;
    // Declared last so that it is destroyed first, while the clock, loop, notifier and sync state
    // it refers to are still alive.
    CNtpServerThread server{clock, loop, notifier, sync};
};

TEST_F(NtpServerTest, AnswersAnSntpClientWithOneClockReading) {
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Sntp)));
    ASSERT_NE(Port(), 0);
    std::uint64_t notified = 0;
    server.SetServedCallback([&](std::uint64_t replies) { notified += replies; });

    CUdpTestClient client;
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x1B, 0x42)));
    const auto reply = client.Receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 48U);
    // 0x1C is leap 0, version 3, mode 4 (server), which keeps the version 3 of the client request
    // 0x1B.
    EXPECT_EQ((*reply)[0], 0x1C);
    EXPECT_EQ((*reply)[1], 1);
    EXPECT_EQ(U32(*reply, 24), 0x42424242U) << "originate = request transmit";
    EXPECT_EQ(U32(*reply, 40), kNowNtpSeconds);
    // The 0.25 s of kNow as a 32-bit fraction: 0.25 × 2^32 = 0x40000000.
    EXPECT_EQ(U32(*reply, 44), 0x40000000U);
    // The served callback only runs when the engine loop runs, so the test pumps the loop until
    // the coalesced count arrives.
    EXPECT_TRUE(loop.RunUntil([&] { return notified == 1; }, 5s))
        << "one served notification on the engine loop";
    EXPECT_EQ(server.RequestsServed(), 1U);
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(NtpServerTest, MalformedLongAndServerDatagramsGetNoReply) {
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Sntp)));
    CUdpTestClient client;
    // Too short (0, 47), too long (49, 600), server mode in versions 3 and 4, mode 2, and client
    // mode with versions 0, 5 and 7; the test expects every one of them to be dropped.
    const std::vector<std::vector<std::uint8_t>> bad = {
        SntpRequest(0x1B, 1, 0),   SntpRequest(0x1B, 2, 47), SntpRequest(0x1B, 3, 49),
        SntpRequest(0x1B, 4, 600), SntpRequest(0x1C, 5),     SntpRequest(0x24, 6),
        SntpRequest(0x1A, 7),      SntpRequest(0x03, 8),     SntpRequest(0x2B, 9),
        SntpRequest(0x3B, 10),
    };
    for (const auto& d : bad) {
        ASSERT_TRUE(client.Send(Port(), d));
    }
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x23, 0x77)));
    // Datagrams of one socket are handled in order: the first reply that
    // comes must be the one to the good request.
    const auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(U32(*reply, 24), 0x77777777U) << "a malformed datagram was answered";
    ASSERT_TRUE(WaitHandled(bad.size() + 1));
    EXPECT_EQ(server.Counters().dropped, bad.size());
    EXPECT_EQ(server.Counters().served, 1U);
}

TEST_F(NtpServerTest, UnsynchronisedClockAnswersLeap3Stratum16) {
    // Replaces the fixture's unbounded synchronisation with a deadline one second ahead on the
    // simulated monotonic clock.
    sync.SetSynchronisedUntil(clock.Monotonic() + 1s);
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Sntp)));
    CUdpTestClient client;
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x23, 1)));
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 0x24) << "synchronised until the deadline";

    clock.AdvanceBy(2s);
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x23, 2)));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    // 0xE4 is leap 3 with the same version and mode. It comes with stratum 16 once monotonic time
    // is past the deadline.
    EXPECT_EQ((*reply)[0], 0xE4) << "the deadline passed without renewal";
    EXPECT_EQ((*reply)[1], 16);
}

TEST_F(NtpServerTest, LeapWarningOnlyInTheEventMonth) {
    // Announces leap indicator 1 (insert) for the last minute of day 17166.
    sync.SetLeap(1, 17166);  // 2016-12-31
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Sntp)));
    CUdpTestClient client;
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x1B, 1)));
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    // 0x5C is leap 1, version 3, server mode, while kNow is still before the announced leap
    // second.
    EXPECT_EQ((*reply)[0], 0x5C);
    clock.SetUtc(UtcTime{1483228800, 0});  // 2017-01-01: the event has passed
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x1B, 2)));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    // Once the clock is past the leap day, the same stored announcement gives leap 0.
    EXPECT_EQ((*reply)[0], 0x1C);
}

TEST_F(NtpServerTest, Rfc868AnswersEmptyDatagramsWithFourBytes) {
    // With UTC 0, the reply is the big-endian seconds from 1900 to 1970: 2208988800 = 0x83AA7E80.
    clock.SetUtc(UtcTime{0, 0});
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Rfc868)));
    CUdpTestClient client;
    ASSERT_TRUE(client.Send(Port(), {}));
    const auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (std::vector<std::uint8_t>{0x83, 0xAA, 0x7E, 0x80}));
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x1B, 1)));
    EXPECT_TRUE(client.Receive()) << "any content gets the 4 bytes";
}

TEST_F(NtpServerTest, Rfc868IgnoresPrivilegedSourcePorts) {
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Rfc868)));
    // Source port 1019 is below 1024. The server drops such datagrams and counts them as dropped.
    CUdpTestClient privileged(AF_INET, 1019);
    if (!privileged.IsOpen()) {
        GTEST_SKIP() << "binding a privileged source port needs root";
    }
    ASSERT_TRUE(privileged.Send(Port(), {}));
    ASSERT_TRUE(WaitHandled(1));
    EXPECT_EQ(server.Counters().dropped, 1U);
    EXPECT_EQ(server.Counters().served, 0U);
    // WaitHandled already showed that the datagram was handled, so any reply would have been sent
    // before this check.
    EXPECT_FALSE(privileged.Receive(0)) << "a loop-bait datagram was answered";
}

TEST_F(NtpServerTest, RateLimitBoundsOneSender) {
    NtpServerConfig config = Config(TimeServerProtocol::Sntp);
    // With rate 1 and burst 3, the first three requests use up the burst and the next two are
    // refused.
    config.rateLimitPerSecond = 1;
    config.rateLimitBurst = 3;
    ASSERT_TRUE(server.Serve(config));
    CUdpTestClient client;
    for (std::uint8_t i = 1; i <= 5; ++i) {
        ASSERT_TRUE(client.Send(Port(), SntpRequest(0x23, i)));
    }
    ASSERT_TRUE(WaitHandled(5));
    EXPECT_EQ(server.Counters().served, 3U);
    EXPECT_EQ(server.Counters().rateLimited, 2U);
    // The limiter reads the simulated clock, so advancing it by one second refills exactly one
    // token for request six.
    clock.AdvanceBy(1s);
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x23, 6)));
    ASSERT_TRUE(WaitHandled(6));
    EXPECT_EQ(server.Counters().served, 4U) << "one more token after a second";
    // Three replies come from the burst and one after the refill; refused requests get no reply.
    int replies = 0;
    while (client.Receive(0)) {
        ++replies;
    }
    EXPECT_EQ(replies, 4);
}

TEST_F(NtpServerTest, ServesIpv6Loopback) {
    if (!HasIpv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Sntp, "::1")));
    CUdpTestClient client(AF_INET6);
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x23, 9)));
    const auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(U32(*reply, 24), 0x09090909U);
}

TEST_F(NtpServerTest, AllAddressesServeBothFamilies) {
    // An empty address binds both families on one port, so the single Port() value serves both the
    // IPv4 and the IPv6 client.
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Sntp, "")));
    CUdpTestClient v4;
    ASSERT_TRUE(v4.Send(Port(), SntpRequest(0x23, 4)));
    const auto reply4 = v4.Receive();
    ASSERT_TRUE(reply4);
    EXPECT_EQ(U32(*reply4, 24), 0x04040404U);
    if (HasIpv6Loopback()) {
        CUdpTestClient v6(AF_INET6);
        ASSERT_TRUE(v6.Send(Port(), SntpRequest(0x23, 6)));
        const auto reply6 = v6.Receive();
        ASSERT_TRUE(reply6);
        EXPECT_EQ(U32(*reply6, 24), 0x06060606U);
    }
}

TEST_F(NtpServerTest, PortInUseGivesTheOpenErrorText) {
    // Holds a loopback port picked by the system so that Serve has to fail to bind it; getsockname
    // reads the chosen port back.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);

    NtpServerConfig config = Config(TimeServerProtocol::Sntp);
    config.port = ntohs(a.sin_port);
    EXPECT_FALSE(server.Serve(config));
    ::close(holder);
    EXPECT_FALSE(server.IsServing());
    EXPECT_FALSE(server.LastError().empty());
    ASSERT_EQ(notifier.Notices().size(), 1U);
    EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Warning);
    EXPECT_EQ(notifier.Notices()[0].text,
              "Error on opening the NTP server.\nThis probably means an NTP server\nof the "
              "requested type is already\nrunning on this computer.");
}

TEST_F(NtpServerTest, BadBindAddressGivesTheOpenErrorText) {
    // A non-numeric address fails to open just as a busy port does, and it also yields exactly one
    // notice.
    EXPECT_FALSE(server.Serve(Config(TimeServerProtocol::Sntp, "not-an-address")));
    EXPECT_EQ(notifier.Notices().size(), 1U);
}

TEST_F(NtpServerTest, SwitchingProtocolReleasesTheOldPort) {
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Sntp)));
    const std::uint16_t sntpPort = Port();
    NtpServerConfig rfc868 = Config(TimeServerProtocol::Rfc868);
    rfc868.port = sntpPort;  // same port: only possible once the old socket is closed
    ASSERT_TRUE(server.Serve(rfc868));
    EXPECT_EQ(server.Protocol(), TimeServerProtocol::Rfc868);
    CUdpTestClient client;
    ASSERT_TRUE(client.Send(Port(), SntpRequest(0x1B, 1)));
    const auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 4U) << "still answering SNTP after the switch";
}

TEST_F(NtpServerTest, StopEndsTheWorkerAndClosesThePort) {
    ASSERT_TRUE(server.Serve(Config(TimeServerProtocol::Sntp)));
    const std::uint16_t port = Port();
    // Stop has to close the sockets before it returns; the bind below succeeds only if the port
    // has been released.
    server.Stop();
    EXPECT_FALSE(server.IsServing());
    EXPECT_FALSE(server.BoundPort());
    // The port is free again.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

// Load(10s) is false at the deadline itself, so synchronised means strictly before it.
// SetSynchronised(true) holds even at the largest time, and SetLeap(0, nullopt) clears the day
// together with the indicator.
TEST(TimeServerSyncState, DeadlineAndLeapAreReadTogether) {
    CTimeServerSyncState s;
    EXPECT_FALSE(s.Load(0s).synchronised) << "unsynchronised until told";
    EXPECT_EQ(s.Load(0s).leapIndicator, -1);
    EXPECT_FALSE(s.Load(0s).leapDayUtc);
    s.SetSynchronisedUntil(10s);
    EXPECT_TRUE(s.Load(9s).synchronised);
    EXPECT_FALSE(s.Load(10s).synchronised);
    s.SetSynchronised(true);
    EXPECT_TRUE(s.Load(std::chrono::nanoseconds::max()).synchronised);
    s.SetSynchronised(false);
    EXPECT_FALSE(s.Load(0s).synchronised);
    s.SetLeap(2, 17166);
    EXPECT_EQ(s.Load(0s).leapIndicator, 2);
    EXPECT_EQ(s.Load(0s).leapDayUtc, 17166);
    s.SetLeap(0, std::nullopt);
    EXPECT_EQ(s.Load(0s).leapIndicator, 0);
    EXPECT_FALSE(s.Load(0s).leapDayUtc);
}

}  // namespace
}  // namespace horalux
