// Real time clients against the server thread on loopback: ntpdig and
// chronyd (in its query-only mode, which never sets the clock) for SNTP,
// rdate for RFC 868. A test is skipped when its client is not installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/log_notifier.h"
#include "platform/poll_event_loop.h"
#include "platform/sim_clock.h"
#include "platform/system_clock.h"
#include "services/ntp_server.h"

namespace horalux {
namespace {

// Outcome of one shell command; exitCode stays -1 when the pipe cannot be opened or the child does
// not exit normally.
struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

// Runs a shell command (which must bound itself with `timeout`).
CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    // Appending 2>&1 makes stderr arrive on the same pipe, so the client's diagnostics can be
    // searched too.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char buffer[512];
    // fgets reads up to 511 bytes at a time, so long lines arrive in pieces that the append joins
    // back together.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        r.output += buffer;
    }
    // pclose waits for the child; a command stopped by a signal gives -1, and one stopped by
    // timeout exits with 124.
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool HaveProgram(const char* path) {
    // access tests the execute bit for the real user id.
    return ::access(path, X_OK) == 0;
}

// A temporary folder, removed with its contents.
class CTempDir {
  public:
    CTempDir() {
        // mkdtemp replaces the trailing XXXXXX in place with a unique name, so the string must be
        // writable.
        std::string pattern = (std::filesystem::temp_directory_path() / "horalux-ntp-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) {
            // On failure path_ stays empty and the fixture gets an empty Path().
            path_ = pattern;
        }
    }
    ~CTempDir() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class NtpClientsTest : public ::testing::Test {
  protected:
    // The sync state is set before serving so the first reply already carries it; port 0 lets the
    // system pick a free port, read back from BoundPort.
    void Serve(TimeServerProtocol protocol, bool synchronised) {
        sync.SetSynchronised(synchronised);
        NtpServerConfig config;
        config.protocol = protocol;
        config.port = 0;
        config.bindAddress = "127.0.0.1";
        ASSERT_TRUE(server.Serve(config)) << server.LastError();
        port = std::to_string(*server.BoundPort());
    }

    // ntpdig always asks port 123; this runs the installed ntpdig with only
    // its address lookup pointed at the server's port.
    CommandResult Ntpdig() const {
        // The Python shim wraps getaddrinfo so any port ntpdig asks for is replaced by the
        // server's port, then runs ntpdig as a script with a 2 s timeout against 127.0.0.1.
        const std::string shim =
            "import runpy, socket, sys\n"
            "lookup = socket.getaddrinfo\n"
            "socket.getaddrinfo = lambda host, p, *a, **k: lookup(host, " +
            port +
            ", *a, **k)\n"
            "sys.argv = ['ntpdig', '-t', '2', '127.0.0.1']\n"
            "runpy.run_path('/usr/bin/ntpdig', run_name='__main__')\n";
        return RunCommand("timeout 20 /usr/bin/python3 -c \"" + shim + "\"");
    }

    // chronyd -Q measures the offset to the server and exits; it never
    // touches the clock. Own config, pid file and no command port.
    CommandResult ChronydQuery() const {
        CTempDir dir;
        const auto conf = dir.Path() / "chrony.conf";
        // The std::ofstream is a temporary, so the file is flushed and closed at the end of this
        // statement, before chronyd reads it. minpoll and maxpoll -6 poll every 1/64 s so the
        // query ends quickly.
        std::ofstream(conf) << "server 127.0.0.1 port " << port << " iburst minpoll -6 maxpoll -6\n"
                            << "cmdport 0\n"
                            << "pidfile " << (dir.Path() / "chronyd.pid").string() << "\n";
        // -U: started by a user other than root, chronyd needs no privilege
        // for a query.
        const std::string notRoot = ::geteuid() != 0 ? " -U" : "";
        // -d keeps chronyd in the foreground with its log on stderr, which RunCommand captures; -t
        // 8 makes chronyd quit on its own well inside the outer 30 s timeout.
        return RunCommand("timeout 30 /usr/sbin/chronyd -Q -d -t 8" + notRoot + " -f " +
                          conf.string());
    }

    CSystemClock clock;
    CPollEventLoop loop;
    CRecordingNotifier notifier;
    CTimeServerSyncState sync;
    // Declared after the objects it takes by reference, so it is built after and destroyed before
    // them.
    CNtpServerThread server{clock, loop, notifier, sync};
    std::string port;
};

TEST_F(NtpClientsTest, NtpdigAcceptsASynchronisedServer) {
    if (!HaveProgram("/usr/bin/ntpdig")) {
        FAIL() << "ntpdig (ntpsec-ntpdig) is not installed";
    }
    Serve(TimeServerProtocol::Sntp, true);
    const CommandResult r = Ntpdig();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("127.0.0.1 s1 no-leap"), std::string::npos) << r.output;
    EXPECT_GE(server.RequestsServed(), 1U);
}

TEST_F(NtpClientsTest, NtpdigSeesALeapWarningInTheEventMonth) {
    if (!HaveProgram("/usr/bin/ntpdig")) {
        FAIL() << "ntpdig (ntpsec-ntpdig) is not installed";
    }
    using namespace std::chrono;
    // An insertion at the end of the current UTC month.
    const auto today = floor<days>(system_clock::now());
    const year_month_day date{today};
    // The last day of the current month; its day count since 1970 is handed to the sync state so
    // the server's leap check matches this month.
    const sys_days monthEnd{date.year() / date.month() / last};
    sync.SetLeap(1, monthEnd.time_since_epoch().count());
    Serve(TimeServerProtocol::Sntp, true);
    const CommandResult r = Ntpdig();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // s1 is the stratum 1 the server gives when synchronised, and add-leap is leap indicator 1.
    EXPECT_NE(r.output.find("127.0.0.1 s1 add-leap"), std::string::npos) << r.output;
}

TEST_F(NtpClientsTest, NtpdigRefusesAnUnsynchronisedServer) {
    if (!HaveProgram("/usr/bin/ntpdig")) {
        FAIL() << "ntpdig (ntpsec-ntpdig) is not installed";
    }
    Serve(TimeServerProtocol::Sntp, false);
    const CommandResult r = Ntpdig();
    EXPECT_NE(r.exitCode, 0) << r.output;
    // An unsynchronised server answers with leap indicator 3 and stratum 16, which the client
    // drops.
    EXPECT_NE(r.output.find("Response dropped"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("no eligible servers"), std::string::npos) << r.output;
    EXPECT_GE(server.RequestsServed(), 1U) << "the server answered, the client refused";
}

TEST_F(NtpClientsTest, ChronydAcceptsASynchronisedServer) {
    if (!HaveProgram("/usr/sbin/chronyd")) {
        FAIL() << "chronyd (chrony) is not installed";
    }
    Serve(TimeServerProtocol::Sntp, true);
    const CommandResult r = ChronydQuery();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("System clock wrong by"), std::string::npos) << r.output;
}

TEST_F(NtpClientsTest, ChronydRefusesAnUnsynchronisedServer) {
    if (!HaveProgram("/usr/sbin/chronyd")) {
        FAIL() << "chronyd (chrony) is not installed";
    }
    Serve(TimeServerProtocol::Sntp, false);
    const CommandResult r = ChronydQuery();
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("System clock wrong by"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No suitable source"), std::string::npos) << r.output;
    EXPECT_GE(server.RequestsServed(), 1U) << "the server answered, the client refused";
}

TEST(NtpClientsRdate, ReadsRfc868) {
    if (!HaveProgram("/usr/sbin/rdate")) {
        FAIL() << "rdate is not installed";
    }
    CSimClock clock(UtcTime{1000000000, 600000000});  // 2001-09-09 01:46:40.6 UTC
    CPollEventLoop loop;
    CRecordingNotifier notifier;
    CTimeServerSyncState sync;
    CNtpServerThread server(clock, loop, notifier, sync);
    NtpServerConfig config;
    config.protocol = TimeServerProtocol::Rfc868;
    config.port = 0;
    config.bindAddress = "127.0.0.1";
    ASSERT_TRUE(server.Serve(config)) << server.LastError();
    // -p prints the received time without setting the clock, -u uses UDP and -o names the port;
    // TZ=UTC makes the printed time match the simulated UTC time.
    const CommandResult r = RunCommand("TZ=UTC timeout 20 /usr/sbin/rdate -p -u -o " +
                                       std::to_string(*server.BoundPort()) + " 127.0.0.1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // RFC 868 carries whole seconds only, so the 0.6 s is dropped and :40 is printed.
    EXPECT_NE(r.output.find("Sep  9 01:46:40"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2001"), std::string::npos) << r.output;
    EXPECT_EQ(server.RequestsServed(), 1U);
}

}  // namespace
}  // namespace horalux
