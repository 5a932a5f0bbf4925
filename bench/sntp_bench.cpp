// SNTP serving throughput on loopback: the horalux server (run in this
// process on the system clock) against chronyd serving on another
// unprivileged port in the same run.
//
// The load generator keeps a window of requests outstanding on one UDP
// socket for a fixed time, sending a new request for each reply (or for
// each request unanswered after 200 ms, counted as lost). Latency is from
// the send of a request to the receipt of its reply, both seen by the
// generator. Each request's
// transmit timestamp carries a unique sequence number; a reply whose
// originate timestamp names no outstanding request, or that is not a
// 48-byte server reply, is counted as wrong.
//
// Runs N rounds (default 3), each one load of S seconds (default 3) on the
// horalux server and one on chronyd. Prints, for each load: replies per
// second, the 50th and 99th percentile reply latency, wrong and lost
// replies; then the best round of each server, the ratio of their rates and
// the wrong replies of all rounds. Exit status 0 when both runs completed, 1 when a server could
// not be started, 2 on bad arguments.
//
// usage: sntp_bench [--seconds S] [--window W] [--rounds N] [--chronyd PATH]
//                   [--no-chronyd]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log_notifier.h"
#include "platform/poll_event_loop.h"
#include "platform/system_clock.h"
#include "services/ntp_server.h"

extern char** environ;

namespace horalux {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    double seconds = 3.0;
    int window = 32;
    int rounds = 3;
    std::string chronyd = "/usr/sbin/chronyd";
    bool withChronyd = true;
};

struct LoadResult {
    std::uint64_t answered = 0;
    std::uint64_t wrong = 0;
    std::uint64_t lost = 0;
    double seconds = 0.0;
    std::vector<std::int64_t> latencyNs;
};

int OpenClient() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    const int size = 1 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

std::array<std::uint8_t, 48> Request(std::uint64_t sequence) {
    std::array<std::uint8_t, 48> r{};
    r[0] = 0x23;  // version 4, client
    for (int i = 0; i < 8; ++i) {
        r[static_cast<std::size_t>(40 + i)] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
    }
    return r;
}

std::uint64_t Originate(const std::uint8_t* reply) {
    std::uint64_t v = 0;
    for (int i = 24; i < 32; ++i) {
        v = (v << 8) | reply[i];
    }
    return v;
}

// One SNTP exchange, for waiting until a server answers as synchronised.
bool ServerAnswersSynchronised(std::uint16_t port) {
    const int fd = OpenClient();
    if (fd < 0) {
        return false;
    }
    const sockaddr_in to = Loopback(port);
    const auto request = Request(0xFEEDFACEULL);
    (void)::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
    pollfd p{fd, POLLIN, 0};
    bool ok = false;
    if (::poll(&p, 1, 200) > 0) {
        std::array<std::uint8_t, 128> reply{};
        const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
        ok = n == 48 && (reply[0] >> 6) != 3 && Originate(reply.data()) == 0xFEEDFACEULL;
    }
    ::close(fd);
    return ok;
}

// The load generator batches its own system calls (recvmmsg, sendmmsg) so
// that it can outrun the server it measures.
LoadResult RunLoad(std::uint16_t port, const Options& options) {
    LoadResult result;
    const int fd = OpenClient();
    if (fd < 0) {
        return result;
    }
    const sockaddr_in to = Loopback(port);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);

    // Outstanding requests in a ring indexed by sequence number.
    struct Slot {
        std::uint64_t sequence = 0;
        Steady::time_point sent;
        bool active = false;
    };
    std::size_t ringSize = 1;
    while (ringSize < 4 * static_cast<std::size_t>(options.window)) {
        ringSize <<= 1;
    }
    std::vector<Slot> ring(ringSize);
    std::uint64_t next = 1ULL << 40;  // far from the probe's number

    constexpr unsigned kBatch = 64;
    std::array<std::array<std::uint8_t, 48>, kBatch> requests{};
    std::array<iovec, kBatch> sendVec{};
    std::array<mmsghdr, kBatch> sendMsg{};
    std::array<std::array<std::uint8_t, 128>, kBatch> replies{};
    std::array<iovec, kBatch> recvVec{};
    std::array<mmsghdr, kBatch> recvMsg{};

    const auto sendMany = [&](unsigned count) {
        while (count > 0) {
            const unsigned n = std::min(count, kBatch);
            const auto now = Steady::now();
            for (unsigned k = 0; k < n; ++k) {
                requests[k] = Request(next);
                Slot& slot = ring[next & (ringSize - 1)];
                if (slot.active) {
                    ++result.lost;  // its reply never came; the slot is needed
                }
                slot = {next, now, true};
                ++next;
                sendVec[k] = {requests[k].data(), requests[k].size()};
                sendMsg[k] = {};
                sendMsg[k].msg_hdr.msg_iov = &sendVec[k];
                sendMsg[k].msg_hdr.msg_iovlen = 1;
            }
            for (unsigned sent = 0; sent < n;) {
                const int r = ::sendmmsg(fd, sendMsg.data() + sent, n - sent, 0);
                sent += r > 0 ? static_cast<unsigned>(r) : 1U;
            }
            count -= n;
        }
    };

    const auto start = Steady::now();
    const auto end = start + std::chrono::duration_cast<Steady::duration>(
                                 std::chrono::duration<double>(options.seconds));
    sendMany(static_cast<unsigned>(options.window));
    auto lastSweep = start;
    while (Steady::now() < end) {
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, 10);
        for (;;) {
            for (unsigned k = 0; k < kBatch; ++k) {
                recvVec[k] = {replies[k].data(), replies[k].size()};
                recvMsg[k] = {};
                recvMsg[k].msg_hdr.msg_iov = &recvVec[k];
                recvMsg[k].msg_hdr.msg_iovlen = 1;
            }
            const int got = ::recvmmsg(fd, recvMsg.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (got <= 0) {
                break;
            }
            const auto now = Steady::now();
            unsigned answered = 0;
            for (unsigned k = 0; k < static_cast<unsigned>(got); ++k) {
                const std::uint8_t* reply = replies[k].data();
                const std::uint64_t sequence = recvMsg[k].msg_len == 48 ? Originate(reply) : 0;
                Slot& slot = ring[sequence & (ringSize - 1)];
                if (recvMsg[k].msg_len != 48 || (reply[0] & 7U) != 4 || !slot.active ||
                    slot.sequence != sequence) {
                    ++result.wrong;
                    continue;
                }
                result.latencyNs.push_back((now - slot.sent).count());
                slot.active = false;
                ++answered;
            }
            result.answered += answered;
            if (now < end) {
                sendMany(answered);
            }
        }
        const auto now = Steady::now();
        if (now - lastSweep > 50ms) {
            lastSweep = now;
            unsigned resend = 0;
            for (Slot& slot : ring) {
                if (slot.active && now - slot.sent > 200ms) {
                    slot.active = false;
                    ++result.lost;
                    ++resend;
                }
            }
            sendMany(resend);
        }
    }
    result.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    ::close(fd);
    return result;
}

double PercentileUs(std::vector<std::int64_t> v, double q) {
    if (v.empty()) {
        return 0.0;
    }
    const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return static_cast<double>(v[k]) / 1000.0;
}

double Print(const char* name, const LoadResult& r) {
    const double rate = r.seconds > 0 ? static_cast<double>(r.answered) / r.seconds : 0.0;
    std::printf("%-8s %10.0f replies/s  p50 %7.1f us  p99 %7.1f us  wrong %llu  lost %llu\n", name,
                rate, PercentileUs(r.latencyNs, 0.50), PercentileUs(r.latencyNs, 0.99),
                static_cast<unsigned long long>(r.wrong), static_cast<unsigned long long>(r.lost));
    return rate;
}

std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    (void)::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// chronyd serving on port, never touching the clock (-x), in the foreground
// (-d), bounded by timeout(1) in case this program dies first.
class CChronydServer {
  public:
    CChronydServer(const std::string& chronyd, std::uint16_t port) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "horalux-sntp-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir_ = pattern;
        std::filesystem::permissions(dir_, std::filesystem::perms::all);
        const auto conf = dir_ / "chrony.conf";
        std::ofstream(conf) << "port " << port << "\n"
                            << "bindaddress 127.0.0.1\n"
                            << "allow 127.0.0.1\n"
                            << "local stratum 1\n"
                            << "cmdport 0\n"
                            << "pidfile " << (dir_ / "chronyd.pid").string() << "\n";
        const std::string confText = conf.string();
        std::vector<std::string> args = {
            "/usr/bin/timeout", "--kill-after=5", "600", chronyd, "-x", "-d", "-f", confText};
        if (::geteuid() != 0) {
            args.emplace_back("-U");  // serving an unprivileged port needs no root
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const auto log = (dir_ / "chronyd.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CChronydServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    CChronydServer(const CChronydServer&) = delete;
    CChronydServer& operator=(const CChronydServer&) = delete;

    [[nodiscard]] bool Started() const { return pid_ > 0; }
    [[nodiscard]] std::string Log() const {
        std::ifstream in(dir_ / "chronyd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

bool WaitSynchronised(std::uint16_t port, std::chrono::seconds limit) {
    const auto deadline = Steady::now() + limit;
    while (Steady::now() < deadline) {
        if (ServerAnswersSynchronised(port)) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--seconds" && hasValue) {
            o.seconds = std::strtod(argv[++i], nullptr);
        } else if (a == "--rounds" && hasValue) {
            o.rounds = std::atoi(argv[++i]);
        } else if (a == "--window" && hasValue) {
            o.window = std::atoi(argv[++i]);
        } else if (a == "--chronyd" && hasValue) {
            o.chronyd = argv[++i];
        } else if (a == "--no-chronyd") {
            o.withChronyd = false;
        } else {
            return false;
        }
    }
    return o.seconds > 0 && o.seconds <= 600 && o.window >= 1 && o.window <= 4096 &&
           o.rounds >= 1 && o.rounds <= 100;
}

int Main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: sntp_bench [--seconds S] [--window W] [--rounds N] [--chronyd PATH] "
                     "[--no-chronyd]\n");
        return 2;
    }
    std::printf("SNTP on loopback: %d rounds of %.1f s per server, %d requests outstanding\n",
                options.rounds, options.seconds, options.window);

    CSystemClock clock;
    CPollEventLoop loop;  // never run: the served notification stays queued
    CLogNotifier notifier(std::cerr);
    CTimeServerSyncState sync;
    sync.SetSynchronised(true);
    CNtpServerThread server(clock, loop, notifier, sync);
    NtpServerConfig config;
    config.port = 0;
    config.bindAddress = "127.0.0.1";
    config.rateLimitPerSecond = 0;  // one client drawing everything it can
    if (!server.Serve(config)) {
        std::fprintf(stderr, "horalux server: %s\n", server.LastError().c_str());
        return 1;
    }
    const std::uint16_t horaluxPort = *server.BoundPort();
    (void)WaitSynchronised(horaluxPort, 2s);

    std::optional<CChronydServer> chronyd;
    std::uint16_t chronyPort = 0;
    if (options.withChronyd) {
        if (::access(options.chronyd.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "no chronyd at %s (Debian package chrony)\n",
                         options.chronyd.c_str());
            return 1;
        }
        chronyPort = FreePort();
        chronyd.emplace(options.chronyd, chronyPort);
        if (!chronyd->Started() || !WaitSynchronised(chronyPort, 15s)) {
            std::fprintf(stderr, "chronyd did not serve on port %u:\n%s\n", chronyPort,
                         chronyd->Log().c_str());
            return 1;
        }
    }

    // Rounds alternate between the servers so that a burst of other load
    // on the machine hits both alike; the best round of each is compared.
    LoadResult bestHoralux;
    LoadResult bestChrony;
    double bestHoraluxRate = 0.0;
    double bestChronyRate = 0.0;
    std::uint64_t wrong = 0;
    for (int round = 1; round <= options.rounds; ++round) {
        std::printf("round %d\n", round);
        LoadResult r = RunLoad(horaluxPort, options);
        wrong += r.wrong;
        if (const double rate = Print("horalux", r); rate > bestHoraluxRate) {
            bestHoraluxRate = rate;
            bestHoralux = std::move(r);
        }
        if (chronyd) {
            r = RunLoad(chronyPort, options);
            wrong += r.wrong;
            if (const double rate = Print("chronyd", r); rate > bestChronyRate) {
                bestChronyRate = rate;
                bestChrony = std::move(r);
            }
        }
    }
    std::printf("best rounds\n");
    (void)Print("horalux", bestHoralux);
    if (chronyd) {
        (void)Print("chronyd", bestChrony);
        std::printf("ratio horalux/chronyd %.2f\n",
                    bestChronyRate > 0 ? bestHoraluxRate / bestChronyRate : 0.0);
    }
    std::printf("wrong replies in all rounds: %llu\n", static_cast<unsigned long long>(wrong));
    return 0;
}

}  // namespace
}  // namespace horalux

int main(int argc, char** argv) {
    return horalux::Main(argc, argv);
}
