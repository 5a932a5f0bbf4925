#include "timekeeping/shm_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim_clock.h"
#include "platform/system_clock.h"
#include "timekeeping/shm_test_unit.h"

extern char** environ;

namespace horalux {
namespace {

// Units no NTP daemon on a test machine is configured for, one per test, so
// that tests run in parallel (ctest -j) never remove each other's segment.
// The engine's and the daemon's tests use units of their own (80-99).
constexpr int kKeyUnit = 70;
constexpr int kProtocolUnit = 71;
constexpr int kExporterUnit = 72;
constexpr int kChronydUnit = 73;
constexpr int kRefusalUnit = 74;
constexpr int kStaleUnit = 75;

using CScopedUnit = test::CScopedShmUnit;

TEST(ShmExportTest, KeyIsNtp0PlusUnit) {
    EXPECT_EQ(NtpShmKey(0), 0x4E545030);
    EXPECT_EQ(NtpShmKey(kKeyUnit), 0x4E545030 + 70);
}

TEST(ShmExportTest, SampleWrittenIsReadBackOnceWithTheCountValidProtocol) {
    const CScopedUnit scoped(kProtocolUnit);
    std::string error;
    auto writer = CNtpShmSegment::Attach(kProtocolUnit, error);
    ASSERT_TRUE(writer) << error;
    auto reader = CNtpShmSegment::Attach(kProtocolUnit, error);
    ASSERT_TRUE(reader) << error;

    NtpShmSample out;
    EXPECT_FALSE(reader->Read(out)) << "a new segment holds no valid sample";

    const NtpShmSample sample{{1767268800, 5000000}, {1767268800, 123456}, 2, -20};
    writer->Write(sample);
    ASSERT_TRUE(reader->Read(out));
    EXPECT_EQ(out, sample);
    EXPECT_FALSE(reader->Read(out)) << "a sample is taken once";

    // The raw layout as an NTP daemon sees it.
    auto* raw = static_cast<NtpShmTime*>(shmat(writer->Id(), nullptr, SHM_RDONLY));
    ASSERT_NE(raw, reinterpret_cast<NtpShmTime*>(-1));
    writer->Write(NtpShmSample{{2000, 999999999}, {2001, 1999}, 3, -13});
    EXPECT_EQ(raw->mode, 1);
    EXPECT_EQ(raw->valid, 1);
    EXPECT_EQ(raw->count, 4) << "two count steps per sample";
    EXPECT_EQ(raw->clockTimeStampSec, 2000);
    EXPECT_EQ(raw->clockTimeStampUSec, 999999);
    EXPECT_EQ(raw->clockTimeStampNSec, 999999999U);
    EXPECT_EQ(raw->receiveTimeStampSec, 2001);
    EXPECT_EQ(raw->receiveTimeStampUSec, 1);
    EXPECT_EQ(raw->receiveTimeStampNSec, 1999U);
    EXPECT_EQ(raw->leap, 3);
    EXPECT_EQ(raw->precision, -13);
    shmdt(raw);
}

TEST(ShmExportTest, ExporterWritesEachOfferedEdgeWithItsLeapAndSetsNothing) {
    const CScopedUnit scoped(kExporterUnit);
    std::string error;
    auto setter = MakeClockSetter({ClockSetterKind::ShmExport, kExporterUnit}, nullptr, -20, error);
    ASSERT_TRUE(setter) << error;
    auto reader = CNtpShmSegment::Attach(kExporterUnit, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(setter->Kind(), ClockSetterKind::ShmExport);
    EXPECT_EQ(setter->Set(ClockSetting{{10, 0}, {11, 0}}).outcome, ClockSetOutcome::Exported);
    NtpShmSample out;
    EXPECT_FALSE(reader->Read(out)) << "Set writes nothing";

    for (const int leap : {0, 1, 2, 3}) {
        setter->OfferEdge(
            ClockSetting{{1767268800 + leap, 100000000}, {1767268800 + leap, 100250000}}, leap);
        ASSERT_TRUE(reader->Read(out)) << "leap " << leap;
        EXPECT_EQ(out.clockTime, (UtcTime{1767268800 + leap, 100000000}));
        EXPECT_EQ(out.receiveTime, (UtcTime{1767268800 + leap, 100250000}));
        EXPECT_EQ(out.leap, leap);
        EXPECT_EQ(out.precision, -20);
    }
}

TEST(ShmExportTest, ASampleLeftFromAnEarlierRunIsNotOfferedAgain) {
    const CScopedUnit scoped(kStaleUnit);
    std::string error;
    {
        auto earlier = CNtpShmSegment::Attach(kStaleUnit, error);
        ASSERT_TRUE(earlier) << error;
        earlier->Write(NtpShmSample{{1000, 0}, {1000, 0}, 0, -20});
    }
    auto again = CNtpShmSegment::Attach(kStaleUnit, error);
    ASSERT_TRUE(again) << error;
    NtpShmSample out;
    EXPECT_FALSE(again->Read(out)) << "the old sample would be taken as a fresh one";
}

// A segment this user did not make private is refused before anything is
// written to it, and the message says why and what to do.
TEST(ShmExportTest, RefusesASegmentOpenToOthersOrOwnedByAnotherUser) {
    struct Case {
        const char* what;
        int mode;
        bool giveAway;  // IPC_SET the owner to nobody (65534)
        const char* expected;
    };
    const Case cases[] = {
        {"world-writable", 0666, false, "mode 0666"},
        {"group-readable", 0640, false, "mode 0640"},
        {"private but given to another user", 0600, true, "belongs to uid 65534"},
    };
    for (const Case& c : cases) {
        const CScopedUnit scoped(kRefusalUnit);
        const int id = shmget(NtpShmKey(kRefusalUnit), sizeof(NtpShmTime), IPC_CREAT | c.mode);
        ASSERT_GE(id, 0) << c.what << ": " << std::strerror(errno);
        auto* raw = static_cast<NtpShmTime*>(shmat(id, nullptr, 0));
        ASSERT_NE(raw, reinterpret_cast<NtpShmTime*>(-1));
        raw->count = 41;
        if (c.giveAway) {
            struct shmid_ds status {};
            ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
            status.shm_perm.uid = 65534;
            ASSERT_EQ(shmctl(id, IPC_SET, &status), 0) << std::strerror(errno);
        }
        std::string error;
        auto setter =
            MakeClockSetter({ClockSetterKind::ShmExport, kRefusalUnit}, nullptr, -20, error);
        EXPECT_FALSE(setter) << c.what;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("NTP shared memory unit 74 (key 0x4e54507a): refused"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("only a segment of this user"), std::string::npos) << error;
        EXPECT_EQ(raw->count, 41) << c.what << ": the refused segment was written";
        shmdt(raw);
    }
}

// ---- chronyd reading the export.

constexpr const char* kChronyd = "/usr/sbin/chronyd";
constexpr const char* kChronyc = "/usr/bin/chronyc";

pid_t Spawn(const std::vector<std::string>& args, const std::string& outputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to timeout for pid; kills it when it has not ended.
void EndProcess(pid_t pid, int signal, std::chrono::milliseconds timeout) {
    kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The offset chronyc reports for the source named GPS, seconds; empty while
// it has none. "chronyc -c sources" prints one CSV line per source:
// mode,state,name,stratum,poll,reach,lastRx,offset,measured offset,error.
std::optional<double> GpsSourceOffset(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            fields.push_back(cell);
        }
        if (fields.size() >= 10 && fields[2] == "GPS" && fields[5] != "0" && fields[6] != "-") {
            return std::strtod(fields[8].c_str(), nullptr);
        }
    }
    return std::nullopt;
}

TEST(ShmExportTest, ChronydListsTheSourceWithTheSimulatedReceiverOffset) {
    const CScopedUnit scoped(kChronydUnit);
    if (access(kChronyd, X_OK) != 0 || access(kChronyc, X_OK) != 0) {
        FAIL() << "chrony is not installed (scripts/install-deps installs it)";
    }
    char dirTemplate[] = "/tmp/horalux-chrony-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir(dirTemplate);
    const std::string socket = (dir / "chronyd.sock").string();
    {
        std::ofstream conf(dir / "chrony.conf");
        conf << "refclock SHM " << kChronydUnit << " refid GPS poll 2 dpoll 0\n"
             << "port 0\ncmdport 0\n"
             << "bindcmdaddress " << socket << "\n"
             << "pidfile " << (dir / "chronyd.pid").string() << "\n"
             << "driftfile " << (dir / "chronyd.drift").string() << "\n";
    }
    // The exporter creates the segment before chronyd attaches to it.
    std::string error;
    auto exporter =
        MakeClockSetter({ClockSetterKind::ShmExport, kChronydUnit}, nullptr, -20, error);
    ASSERT_TRUE(exporter) << error;

    // -x: chronyd never touches the clock; -d: in the foreground; -u root:
    // no change of user, so that it can reach this test's files.
    const pid_t chronyd = Spawn({kChronyd, "-x", "-d", "-u", getuid() == 0 ? "root" : "nobody",
                                 "-f", (dir / "chrony.conf").string()},
                                (dir / "chronyd.log").string());
    ASSERT_GT(chronyd, 0);

    // The simulated receiver: GPS time is the system time plus 5 ms, one edge
    // at each whole second, on a thread of its own so that a slow chronyc
    // (a loaded or sanitizer build) never delays an edge. chronyc is asked
    // once a second from the fifth second on, for at most 40 s.
    const CSystemClock clock;
    constexpr std::int64_t kReceiverAheadNs = 5000000;
    std::atomic<bool> stopEdges{false};
    std::thread receiver([&] {
        while (!stopEdges) {
            const UtcTime now = clock.NowUtc();
            exporter->OfferEdge(
                ClockSetting{AddToUtc(now, std::chrono::nanoseconds(kReceiverAheadNs)), now}, 0);
            std::this_thread::sleep_for(std::chrono::nanoseconds(1000000000 - now.nanoseconds));
        }
    });
    std::optional<double> offset;
    std::string lastReport;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
        const std::string reportPath = (dir / "sources.csv").string();
        const pid_t chronyc = Spawn({kChronyc, "-c", "-n", "-h", socket, "sources"}, reportPath);
        if (chronyc <= 0) {
            ADD_FAILURE() << "chronyc could not be started";
            break;
        }
        EndProcess(chronyc, 0, std::chrono::milliseconds(3000));
        lastReport = ReadFile(reportPath);
        offset = GpsSourceOffset(lastReport);
        if (offset) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    stopEdges = true;
    receiver.join();
    EndProcess(chronyd, SIGTERM, std::chrono::milliseconds(3000));
    const std::string chronydLog = ReadFile(dir / "chronyd.log");
    std::filesystem::remove_all(dir);

    ASSERT_TRUE(offset.has_value()) << "chronyc never listed the SHM source; chronyc said:\n"
                                    << lastReport << "\nchronyd said:\n"
                                    << chronydLog;
    // chrony reports the local clock minus the source: the PC is 5 ms behind
    // the simulated receiver.
    EXPECT_NEAR(*offset, -0.005, 0.001) << lastReport;
}

}  // namespace
}  // namespace horalux
