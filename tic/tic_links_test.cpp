/*
 * Checks the queue's token handling and runs both kinds of link end to end. A pseudo-terminal
 * stands in for a serial counter, and a loopback TCP server thread for a networked one.
 * CQueueProbe plays the engine: it counts notifications, collects reports under a mutex, and
 * drains the queue with ReleasePost as the engine would. QuickTiming shortens the waits so that
 * connecting, probing and retrying finish well within Drain's 5 s deadline.
 */
#include "tic/tic_links.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/test_pty.h"

namespace horalux {
namespace {

using namespace std::chrono_literals;

// Collects what the links queue, as the engine would drain it.
struct CQueueProbe {
    std::atomic<int> notifications{0};
    // The notify callback only counts, so tests can check how often the engine would be woken.
    CTicRxQueue queue{[this] { notifications.fetch_add(1); }};
    std::mutex mutex;
    std::vector<std::string> reports;
    std::function<void(std::string)> Reporter() {
        return [this](std::string text) {
            // Reports arrive on link threads while the test thread reads the vector, so both sides
            // take the lock.
            const std::lock_guard lock(mutex);
            reports.push_back(std::move(text));
        };
    }
    // Items queued until `count` came or 5 s passed.
    std::vector<std::string> Drain(std::size_t count) {
        std::vector<std::string> items;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (items.size() < count && std::chrono::steady_clock::now() < deadline) {
            while (!queue.Empty()) {
                items.push_back(queue.Pop());
            }
            // Polling finds the items either way. The release keeps the token cycling as it would
            // in the engine.
            queue.ReleasePost();
            std::this_thread::sleep_for(5ms);
        }
        return items;
    }
};

TEST(TicRxQueue, HoldsTwentyAndNotifiesOncePerToken) {
    CQueueProbe probe;
    // The token starts taken; without this release no push could notify.
    probe.queue.ReleasePost();  // the engine permits the first notification
    // The first push takes the token and notifies. Twenty items fit and pushes 21 to 25 are
    // dropped.
    for (int i = 0; i < 25; ++i) {
        (void)probe.queue.Push("1 " + std::to_string(i) + " us");
    }
    EXPECT_EQ(probe.notifications.load(), 1);
    EXPECT_EQ(probe.queue.Dropped(), 5U);
    // Items come out oldest first.
    EXPECT_EQ(probe.queue.Pop(), "1 0 us");
    // Released while items still wait: the engine is told again at once.
    probe.queue.ReleasePost();
    EXPECT_EQ(probe.notifications.load(), 2);
    while (!probe.queue.Empty()) {
        (void)probe.queue.Pop();
    }
    // With the list empty, the token stays free and the count stays at 2.
    probe.queue.ReleasePost();
    EXPECT_EQ(probe.notifications.load(), 2);
}

TEST(TicLink, SerialCounterLinesBecomeItems) {
    test::CPty pty;
    ASSERT_TRUE(pty.Ok());
    CQueueProbe probe;
    probe.queue.ReleasePost();
    CTicLink link(4, probe.queue, probe.Reporter());
    const LinkResult started = link.StartSerial(pty.Path(), SerialSettings{});
    ASSERT_TRUE(started.ok) << started.errorText;
    // "13," and "5 us" arrive in separate writes and are joined into one line. The LF is ignored
    // and \x01 is dropped, so the final "\r\r" ends an empty line that becomes "4 ".
    pty.Send("12.5 us\r\n13,");
    pty.Send("5 us\r\x01\r");
    const std::vector<std::string> items = probe.Drain(3);
    link.Stop();
    EXPECT_EQ(items, (std::vector<std::string>{"4 12.5 us", "4 13,5 us", "4 "}));
    // The empty line counts as a reading like the other two.
    EXPECT_EQ(link.Readings(), 3U);
}

TEST(TicLink, MissingSerialDeviceIsRefused) {
    CQueueProbe probe;
    CTicLink link(1, probe.queue, probe.Reporter());
    // The open fails before any eventfd or thread is made.
    EXPECT_FALSE(link.StartSerial("/nonexistent/tty", SerialSettings{}).ok);
    EXPECT_FALSE(link.Running());
}

// A loopback counter on a free port: answers each line by `reply`.
class CLoopbackCounter {
  public:
    explicit CLoopbackCounter(std::function<std::string(const std::string&)> replyTo)
        : reply(std::move(replyTo)) {
        // sin_port is left at zero, so the kernel picks a free port, which getsockname reads back.
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        (void)getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        (void)listen(listenFd, 1);
        thread = std::thread([this] { Serve(); });
    }
    ~CLoopbackCounter() {
        stop = true;
        // shutdown wakes an accept that no client has answered. Once connected, the loop sees stop
        // within one 50 ms receive timeout.
        shutdown(listenFd, SHUT_RDWR);
        thread.join();
        close(listenFd);
    }
    std::uint16_t port = 0;
    std::mutex mutex;
    std::vector<std::string> lines;

  private:
    void Serve() {
        const int client = accept(listenFd, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        // Timed-out receives return a negative count and are skipped, so the loop rechecks stop
        // every 50 ms.
        timeval timeout{0, 50000};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string line;
        while (!stop) {
            char c = 0;
            const ssize_t n = recv(client, &c, 1, 0);
            if (n == 0) {
                break;
            }
            if (n < 0) {
                continue;
            }
            if (c != '\r' && c != '\n') {
                line += c;
                continue;
            }
            // For the probe "\r\n", the CR is skipped and the LF records an empty line, which
            // still gets a reply.
            if (c == '\r' && line.empty()) {
                continue;
            }
            {
                const std::lock_guard lock(mutex);
                lines.push_back(line);
            }
            // The reply to the empty probe line carries "53220A", so the first probe identifies
            // the model.
            const std::string answer = reply(line);
            (void)send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            line.clear();
        }
        close(client);
    }
    std::function<std::string(const std::string&)> reply;
    int listenFd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

CTicLink::Timing QuickTiming() {
    CTicLink::Timing t;
    // Only these three waits are shortened; the others keep their defaults.
    t.startWait = 10ms;
    t.probeWait = 20ms;
    t.retryWait = 100ms;
    return t;
}

TEST(TicLink, NetworkedCounterIsIdentifiedSetUpAndPolled) {
    std::atomic<int> reading{0};
    CLoopbackCounter counter([&reading](const std::string& line) -> std::string {
        if (line == "Read?") {
            // Poll n replies "+n.5E-06" and then a prompt. The first poll therefore becomes "2
            // 1.50000000000000e-06".
            return "+" + std::to_string(1 + reading.fetch_add(1)) + ".5E-06\n53220A> ";
        }
        // Every set-up command is answered with a prompt, so each one ends at its first '>'
        // instead of running out its reads.
        return "53220A> \r\n";
    });
    CQueueProbe probe;
    probe.queue.ReleasePost();
    CTicLink link(2, probe.queue, probe.Reporter(), QuickTiming());
    link.StartTcp(TcpAddress{"127.0.0.1", counter.port});
    const std::vector<std::string> items = probe.Drain(3);
    link.Stop();
    // Drain may return more than three items while polling goes on.
    ASSERT_GE(items.size(), 3U);
    EXPECT_EQ(items[0], "2 1.50000000000000e-06");
    EXPECT_EQ(items[1], "2 2.50000000000000e-06");
    EXPECT_EQ(link.Model(), CounterModel::Model53220A);
    const std::lock_guard lock(counter.mutex);
    // The identification probe, then every set-up command once, then polls.
    const std::vector<std::string_view> setUp = CounterSetUpCommands(CounterModel::Model53220A);
    std::vector<std::string> afterProbe;
    // The empty lines are the probes. Without them the lines should be every set-up command in
    // order, then "Read?".
    for (const std::string& l : counter.lines) {
        if (!l.empty()) {
            afterProbe.push_back(l);
        }
    }
    ASSERT_GT(afterProbe.size(), setUp.size());
    for (std::size_t i = 0; i < setUp.size(); ++i) {
        EXPECT_EQ(afterProbe[i], setUp[i]);
    }
    EXPECT_EQ(afterProbe[setUp.size()], "Read?");
}

TEST(TicLink, UnidentifiedCounterEndsTheLinkAndSaysSoOnce) {
    // The reply holds no model name and no '+', so every probe fails and nothing is ever queued.
    CLoopbackCounter counter([](const std::string&) { return std::string("\x01garbage\r\n"); });
    CQueueProbe probe;
    CTicLink link(3, probe.queue, probe.Reporter(), QuickTiming());
    link.StartTcp(TcpAddress{"127.0.0.1", counter.port});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        {
            const std::lock_guard lock(probe.mutex);
            if (!probe.reports.empty() || std::chrono::steady_clock::now() > deadline) {
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    // The extra wait would catch a second report. None comes, since the link returns after its one
    // report and never retries.
    std::this_thread::sleep_for(100ms);
    link.Stop();
    const std::lock_guard lock(probe.mutex);
    ASSERT_EQ(probe.reports.size(), 1U);
    EXPECT_NE(probe.reports[0].find("no counter identified"), std::string::npos);
    EXPECT_TRUE(probe.queue.Empty());
}

TEST(TicLink, StopEndsAConnectingLinkPromptly) {
    CQueueProbe probe;
    CTicLink link(5, probe.queue, probe.Reporter());
    // Nothing listens on this loopback port: the link keeps retrying.
    link.StartTcp(TcpAddress{"127.0.0.1", 1});
    // 50 ms is enough for the first connect to fail and be reported. Stop then cuts short the
    // default 3000 ms retryWait through the eventfd.
    std::this_thread::sleep_for(50ms);
    link.Stop();
    EXPECT_FALSE(link.Running());
    const std::lock_guard lock(probe.mutex);
    // Retries after the first failed connect add no reports.
    ASSERT_EQ(probe.reports.size(), 1U);
    EXPECT_NE(probe.reports[0].find("cannot connect"), std::string::npos);
}

}  // namespace
}  // namespace horalux
