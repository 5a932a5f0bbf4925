/*
 * Runs CRemoteLinkServer against real loopback TCP sockets on a poll-driven event loop, plus one
 * test on a virtual loop whose clock is moved by hand. The fixture tries random ports until Apply
 * leaves the server listening. CTestClient then connects as an outside peer. The server only makes
 * progress while the loop turns, so every wait for input and every blocked send in the client runs
 * the loop in short slices. The tests cover the one-client rule, refused settings, line and output
 * bounds, the idle timeout and reading settings from the profile.
 */
#include "services/remote_link_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>

#include "platform/memory_profile.h"
#include "platform/poll_event_loop.h"
#include "platform/virtual_event_loop.h"

namespace horalux {
namespace {

using namespace std::chrono_literals;

// Only VERSION gets a real answer ("9.9"). Every other action fails or does nothing, so the server
// tests see only the interpreter's own fixed replies.
class CVersionTarget final : public IRemoteLinkTarget {
  public:
    std::string VersionText() const override { return "9.9"; }
    std::string ReferenceLocationText() const override { return "0"; }
    std::optional<std::string> SetReferenceLocation(std::string_view, std::string_view,
                                                    std::string_view) override {
        return std::nullopt;
    }
    bool NewGpsLog(std::string_view, std::string_view, bool) override { return false; }
    bool OpenGpsLog(std::string_view, std::string_view) override { return false; }
    bool CloseGpsLog() override { return false; }
    std::optional<RemoteGpsLogStatus> GpsLogStatus() const override { return std::nullopt; }
    std::optional<std::string> TicLogName() const override { return std::nullopt; }
    std::optional<std::string> CloseTicLog() override { return std::nullopt; }
    std::string DefaultTicLogName() const override { return "KALO001A"; }
    std::string TicLogNameInFolder(std::string_view name) const override {
        return std::string(name);
    }
    RemoteTicLogOutcome RunTicLog(bool, const std::string&, const RemoteTicLogRequest&) override {
        return RemoteTicLogOutcome::Failed;
    }
    std::string LastTicText(RemoteTicKind) const override { return ""; }
    void SetTicSubscription(RemoteTicKind, std::int32_t) override {}
};

// A loopback TCP client that reads what has arrived while the loop runs.
class CTestClient {
  public:
    // The connect is blocking, because O_NONBLOCK is set only afterwards. On loopback the kernel
    // completes the handshake against the listen backlog, so connected can be true before the
    // server's loop has accepted anything.
    CTestClient(IEventLoop& eventLoop, std::uint16_t port) : loop(eventLoop) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // Nonblocking from here on, so Pull can drain what has arrived and Send can see a full
        // buffer without stalling the test thread.
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~CTestClient() { close(fd); }
    CTestClient(const CTestClient&) = delete;
    CTestClient& operator=(const CTestClient&) = delete;

    void Send(std::string_view text) const {
        std::size_t done = 0;
        while (done < text.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the test process. When nothing is taken, one 1 ms turn of the
            // loop lets the server read and make room; without it the buffers would never drain.
            const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                (void)loop.RunUntil([] { return false; }, 1ms);
            }
        }
    }
    // Runs the loop until received ends with end (or the peer closed).
    std::string ReadUntil(std::string_view end) {
        // Stopping on closed keeps a dropped client from costing the full 3 s. The swap empties
        // received, so the next ReadUntil sees only bytes that arrive after this call.
        Wait([&] { return closed || received.ends_with(end); });
        std::string out;
        out.swap(received);
        return out;
    }
    bool Closed() {
        // Returns false if the peer is still open once the bounded wait runs out.
        Wait([&] { return closed; });
        return closed;
    }
    bool connected = false;

  private:
    // The client's own socket is not watched by the loop: it is looked at
    // between short turns of the loop, for at most 3 s.
    template <class Done>
    void Wait(Done done) {
        // 600 turns of at most 5 ms bound the wait at about 3 s of loop time. Pull runs before the
        // first turn, so bytes already received end the wait at once.
        for (int i = 0; i < 600; ++i) {
            Pull();
            if (done()) {
                return;
            }
            (void)loop.RunUntil([] { return false; }, 5ms);
        }
    }
    void Pull() {
        char b[4096];
        for (;;) {
            // Reads until nothing is left. A return of 0 is an orderly close by the server; any
            // error other than "would block" is also taken as closed.
            const ssize_t n = recv(fd, b, sizeof b, 0);
            if (n > 0) {
                received.append(b, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed = true;
            }
            return;
        }
    }
    IEventLoop& loop;
    int fd = -1;
    std::string received;
    bool closed = false;
};

class RemoteLinkServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A random port in 20000..32000 lowers the chance of clashing with a port already in use.
        // Apply's text is ignored: Listening() is what decides whether to try another port, for up
        // to 20 tries.
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pick(20000, 32000);
        for (int tries = 0; tries < 20 && !server.Listening(); ++tries) {
            settings.activated = true;
            settings.port = pick(random);
            (void)server.Apply(settings);
        }
        // Aborts the test instead of running it with no listener.
        ASSERT_TRUE(server.Listening());
        port = static_cast<std::uint16_t>(settings.port);
    }
    // Declared before server, so loop and target are built first and destroyed last, as the
    // server's constructor requires.
    CPollEventLoop loop;
    CVersionTarget target;
    CRemoteLinkServer server{loop, target};
    RemoteLinkSettings settings;
    std::uint16_t port = 0;
};

TEST_F(RemoteLinkServerTest, OneClientAtATime) {
    CTestClient first(loop, port);
    ASSERT_TRUE(first.connected);
    EXPECT_EQ(first.ReadUntil("\r\n"), "$PQVXL,CONNECTED\r\n");
    // Arrives while the first client is still attached, so it is told INUSE and then closed.
    CTestClient second(loop, port);
    EXPECT_EQ(second.ReadUntil("\r\n"), "$PQVXL,REJECT,INUSE\r\n");
    EXPECT_TRUE(second.Closed());
    // Two commands in one segment, LF alone ending the second.
    first.Send("$PQVXL,VERSION\r\n$pqvxl,version\n");
    // Waiting for the tail of both replies keeps the first reply on its own from ending the wait
    // early.
    EXPECT_EQ(first.ReadUntil("9.9\r\n$PQVXL,VERSION,9.9\r\n"),
              "$PQVXL,VERSION,9.9\r\n$PQVXL,VERSION,9.9\r\n");
    // Settings stay while the client is there.
    RemoteLinkSettings off;
    // Default settings mean "stop listening"; this is refused while a client is attached, and the
    // listener stays.
    EXPECT_EQ(server.Apply(off), kTelnetUnchangedText);
    EXPECT_TRUE(server.Listening());
    first.Send("EXIT\r\n");
    EXPECT_EQ(first.ReadUntil("DISCONNECTED"), "DISCONNECTED");
    EXPECT_TRUE(first.Closed());
    EXPECT_FALSE(server.ClientConnected());
    // Once the client is gone the same settings are taken and the listener stops.
    EXPECT_EQ(server.Apply(off), "");
    EXPECT_FALSE(server.Listening());
}

TEST_F(RemoteLinkServerTest, RefusesPortsOutOfRange) {
    // 0 and 1023 lie below the 1024 floor, and 32769 and 65535 lie above the 32768 ceiling. Each
    // is refused, and the running listener is kept.
    for (const std::int32_t bad : {0, 1023, 32769, 65535}) {
        RemoteLinkSettings s = settings;
        s.port = bad;
        EXPECT_EQ(server.Apply(s), kTelnetUnchangedText) << bad;
        EXPECT_TRUE(server.Listening()) << bad;
    }
}

TEST_F(RemoteLinkServerTest, LongLineIsDroppedWithOneReply) {
    CTestClient client(loop, port);
    (void)client.ReadUntil("\r\n");
    // 16 chunks of 64 KiB send 1 MiB with no line end. The expected reply is one LINETOOLONG,
    // after which the same connection still answers the next command.
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i) {
        client.Send(chunk);
    }
    client.Send("\r\n$PQVXL,VERSION\r\n");
    EXPECT_EQ(client.ReadUntil("VERSION,9.9\r\n"),
              "$PQVXL,ERROR,LINETOOLONG\r\n$PQVXL,VERSION,9.9\r\n");
    EXPECT_TRUE(server.ClientConnected());
}

TEST_F(RemoteLinkServerTest, ClientThatDoesNotReadIsClosed) {
    CTestClient client(loop, port);
    (void)client.ReadUntil("\r\n");
    // Each SendUnsolicited adds 8 KiB for a client that never reads, for at most 2000 tries. The
    // EXPECT_LE requires the server to drop the client before its queue grows past
    // kRemoteMaxQueuedBytes.
    const std::string line(8 * 1024, 't');
    // The kernel takes what its buffers hold; then the queue fills and the
    // client goes, instead of the sender waiting for it.
    for (int i = 0; i < 2000 && server.ClientConnected(); ++i) {
        server.SendUnsolicited(line);
        EXPECT_LE(server.QueuedBytes(), kRemoteMaxQueuedBytes);
    }
    EXPECT_FALSE(server.ClientConnected());
    // A new client is taken afterwards.
    CTestClient next(loop, port);
    EXPECT_EQ(next.ReadUntil("\r\n"), "$PQVXL,CONNECTED\r\n");
}

TEST(RemoteLinkIdle, AnIdleClientIsClosedAfterTheStatedTime) {
    // On a virtual loop the 15-minute timeout passes without any real waiting.
    CVirtualEventLoop loop;
    CVersionTarget target;
    CRemoteLinkServer server(loop, target);
    RemoteLinkSettings settings;
    settings.activated = true;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int tries = 0; tries < 20 && !server.Listening(); ++tries) {
        settings.port = pick(random);
        (void)server.Apply(settings);
    }
    ASSERT_TRUE(server.Listening());
    CTestClient client(loop, static_cast<std::uint16_t>(settings.port));
    EXPECT_EQ(client.ReadUntil("\r\n"), "$PQVXL,CONNECTED\r\n");
    ASSERT_TRUE(server.ClientConnected());
    // 14 min 59 s pass, then input arrives and the client is still there. A further 14 min 59 s
    // keep it open. 2 s more makes 15 min 1 s since that input, and the client is closed.
    loop.AdvanceBy(kRemoteIdleTimeout - std::chrono::seconds(1));
    client.Send("$PQVXL,VERSION\r\n");  // input restarts the wait
    EXPECT_EQ(client.ReadUntil("\r\n"), "$PQVXL,VERSION,9.9\r\n");
    loop.AdvanceBy(kRemoteIdleTimeout - std::chrono::seconds(1));
    EXPECT_TRUE(server.ClientConnected());
    loop.AdvanceBy(std::chrono::seconds(2));
    EXPECT_FALSE(server.ClientConnected());
    EXPECT_TRUE(client.Closed());
}

TEST(RemoteLinkSettings, ReadFromTheProfile) {
    CMemoryProfile profile;
    RemoteLinkSettings s = LoadRemoteLinkSettings(profile);
    EXPECT_FALSE(s.activated);
    EXPECT_EQ(s.port, 32325);
    EXPECT_EQ(s.bindAddress, "127.0.0.1");
    EXPECT_EQ(s.secret, "");
    (void)profile.WriteInt("TelnetLink", "Activated", 1);
    (void)profile.WriteInt("TelnetLink", "Port", 4000);
    (void)profile.WriteString("TelnetLink", "Bind Address", "::");
    (void)profile.WriteString("TelnetLink", "Shared Secret", "Pw");
    // The written values come back unchanged. "::" is kept as it was written, even though it is
    // not loopback.
    s = LoadRemoteLinkSettings(profile);
    EXPECT_TRUE(s.activated);
    EXPECT_EQ(s.port, 4000);
    EXPECT_EQ(s.bindAddress, "::");
    EXPECT_EQ(s.secret, "Pw");
    // Any 127.x.x.x address and "::1" count as loopback. The wildcard addresses and a LAN address
    // do not.
    for (const auto& [address, loopback] :
         std::vector<std::pair<std::string, bool>>{{"127.0.0.1", true},
                                                   {"127.1.2.3", true},
                                                   {"::1", true},
                                                   {"0.0.0.0", false},
                                                   {"::", false},
                                                   {"192.168.1.2", false}}) {
        EXPECT_EQ(IsLoopbackAddress(address), loopback) << address;
    }
}

}  // namespace
}  // namespace horalux
