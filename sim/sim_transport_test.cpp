/*
 * Tests the simulated-receiver plumbing at three levels: the pure message splitter and fault
 * injector, the pseudo-terminal transport read through a real serial port, and the TCP transport
 * reached over loopback sockets. The pseudo-terminal fixture makes a temporary directory for the
 * link and records each command the receiver reports. It also interleaves short runs of the poll
 * loop with reads from the port. Bytes a test reads go through CDecodingProgram, so assertions are
 * on decoded messages and host state rather than raw bytes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/gps_time.h"
#include "link/serial_port.h"
#include "link/test_pty.h"
#include "platform/poll_event_loop.h"
#include "platform/sim_clock.h"
#include "protocols/nmea/nmea_checksum.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/ubx/ubx_checksum.h"
#include "protocols/ubx/ubx_commands.h"
#include "sim/sim_nmea.h"
#include "sim/sim_pty.h"
#include "sim/sim_stream.h"
#include "sim/sim_tcp.h"
#include "sim/sim_test_program.h"

namespace horalux::sim {
namespace {

using namespace std::chrono_literals;
using test::CDecodingProgram;

// A whole UTC second shared by every test; results such as the decoded GPS time in the first
// pseudo-terminal test are checked against it.
const std::int64_t kStart = CGpsTime::TimeFromFields(2024, 3, 15, 12, 0, 0).value();
// The clock stands 10 ms before a whole second, so the first edge comes at
// once; it does not move, so the next comes a second later.
const UtcTime kClockStart{kStart, 990000000};

// ------------------------------------------------------------ pure parts

TEST(SimStreamMessages, SplitsUbxMotorolaAndLines) {
    const std::string ubx = AppendUbxChecksum(UbxMonVerPoll());
    // "@@Gc" is 8 bytes long; its payload byte is a line feed.
    const std::string motorola = AppendMotorolaChecksum(std::string("@@Gc\n")) + "\r\n";
    const std::string nmea = "$GPGGA,1*00\r\n";
    const std::string tail = "$GPRMC,2";
    // The NMEA line sits between two binary frames, and the Motorola frame's payload is a line
    // feed, so a split at each line feed would cut that frame in two; the unterminated tail must
    // still come back as a fourth part.
    const std::string all = ubx + nmea + motorola + tail;
    const std::vector<std::string_view> parts = SplitSimMessages(all);
    ASSERT_EQ(parts.size(), 4U);
    EXPECT_EQ(parts[0], ubx);
    EXPECT_EQ(parts[1], nmea);
    EXPECT_EQ(parts[2], motorola);
    EXPECT_EQ(parts[3], tail);
    // Empty input yields no parts at all, not one empty part.
    EXPECT_TRUE(SplitSimMessages("").empty());
}

TEST(SimStreamFaults, DropAndCorruptAsConfigured) {
    const std::string output = "$GPGGA,1*00\r\n$GPRMC,2*00\r\n$GPZDA,3*00\r\n";
    struct Case {
        double drop;
        double corrupt;
        std::size_t size;       // bytes kept
        std::size_t sameBytes;  // of them unchanged (when the size is kept)
    };
    // Rows: no faults keep all bytes unchanged; a drop rate of 1 removes all three sentences; a
    // corrupt rate of 1 keeps the length but changes every byte.
    const Case cases[] = {
        {0.0, 0.0, output.size(), output.size()},
        {1.0, 0.0, 0, 0},
        {0.0, 1.0, output.size(), 0},
    };
    for (const Case& c : cases) {
        SimFaults faults;
        faults.dropMessageRate = c.drop;
        faults.corruptByteRate = c.corrupt;
        CSimFaultInjector injector(faults);
        const std::string result = injector.Apply(output);
        ASSERT_EQ(result.size(), c.size) << "drop " << c.drop << " corrupt " << c.corrupt;
        std::size_t same = 0;
        // Indexing output with result's index is only sound because the ASSERT above has fixed
        // result's size to either output.size() or 0.
        for (std::size_t i = 0; i < result.size(); ++i) {
            same += result[i] == output[i] ? 1U : 0U;
        }
        EXPECT_EQ(same, c.sameBytes) << "drop " << c.drop << " corrupt " << c.corrupt;
    }
    // The same seed gives the same faults; random chunking gives pieces of
    // 1 to 64 bytes.
    SimFaults some;
    some.dropMessageRate = 0.5;
    some.randomChunking = true;
    CSimFaultInjector a(some);
    CSimFaultInjector b(some);
    // With a drop rate of 0.5 the output depends on random draws, so equal output from two
    // injectors built alike shows the draws repeat.
    EXPECT_EQ(a.Apply(output), b.Apply(output));
    for (int i = 0; i < 100; ++i) {
        const std::size_t size = a.NextPieceSize();
        EXPECT_GE(size, 1U);
        EXPECT_LE(size, CSimFaultInjector::kMaxPieceBytes);
    }
    // Without random chunking NextPieceSize returns 0 rather than a size from 1 to 64.
    EXPECT_EQ(CSimFaultInjector(SimFaults{}).NextPieceSize(), 0U);
}

// ------------------------------------------------------------ pseudo-terminal

class SimPtyTransport : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/horalux-sim-test-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern names the created directory afterwards;
        // the ASSERT stops the test if it failed.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        link = dir + "/gps0";
        transport.SetCommandHandler([this](const std::string& c) { commands.push_back(c); });
    }
    void TearDown() override {
        transport.Close();
        std::filesystem::remove_all(dir);
    }

    // Runs the loop while reading the port, for at most limit or until
    // take(the bytes just read) returns true; returns every byte read.
    std::string RunAndRead(CSerialPort& port, std::chrono::milliseconds limit,
                           const std::function<bool(std::string_view)>& take) {
        horalux::test::CStopFd stop;
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            (void)loop.RunUntil([] { return false; }, 10ms);
            std::array<std::uint8_t, 1024> buffer{};
            const IoResult read = port.Read(buffer, stop.Fd(), 0);
            const std::string_view chunk(reinterpret_cast<const char*>(buffer.data()),
                                         read.status == IoStatus::Done ? read.bytes : 0);
            got.append(chunk);
            // take sees only the latest chunk, so callers that need more than that keep their own
            // state, as the decoding program and the byte total do.
            if (take(chunk)) {
                break;
            }
        }
        return got;
    }

    CPollEventLoop loop;
    CSimClock clock{kClockStart};
    // A u-blox receiver at 9600 bit/s in binary format; the first test opens the port at the same
    // rate, the second deliberately at 19200.
    std::unique_ptr<ISimReceiver> receiver = MakeUbloxSim(9600, SimFormat::Binary, {});
    CSimPtyTransport transport{loop, clock, *receiver};
    std::vector<std::string> commands;
    std::string dir;
    std::string link;
};

TEST_F(SimPtyTransport, AtTheReceiversRateTheProgramReadsWholeMessages) {
    const LinkResult opened = transport.Open(link);
    ASSERT_TRUE(opened.ok) << opened.errorText;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The link is a symbolic link whose target is the pseudo-terminal device the transport opened.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), transport.DevicePath());

    CSerialPort port;
    SerialSettings settings;
    settings.bitsPerSecond = 9600;
    const LinkResult portOpened = port.Open(link, settings);
    ASSERT_TRUE(portOpened.ok) << portOpened.errorText;
    EXPECT_TRUE(transport.SettingsMatch(9600));
    horalux::test::CStopFd stop;
    // The trailing CRLF after the UBX frame must not disturb the receiver: it records exactly one
    // command, the frame's class 0A, identity 04 and empty payload.
    const std::string poll = AppendUbxChecksum(UbxMonVerPoll()) + "\r\n";
    ASSERT_EQ(
        port.Write({reinterpret_cast<const std::uint8_t*>(poll.data()), poll.size()}, stop.Fd())
            .status,
        IoStatus::Done);

    CDecodingProgram program(InterfaceMode::UbloxUbx);
    (void)RunAndRead(port, 5000ms, [&program](std::string_view chunk) {
        program.Feed(chunk);
        // Stops once the MON-VER answer was decoded and a navigation message has set the host's
        // GPS time.
        return program.UbxTextCount("UBX-MON-VER") == 1 && program.host.state.gpsTime != 0;
    });
    EXPECT_EQ(program.UbxTextCount("UBX-MON-VER"), 1);
    EXPECT_EQ(program.host.state.gpsTime, kStart + 2) << "the first edge's NAV-TIMEUTC";
    EXPECT_EQ(commands, std::vector<std::string>{"UBX 0A 04 len=0"});

    port.Close();
    transport.Close();
    // symlink_status looks at the link itself, so even a dangling link would count as existing;
    // Close must remove it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(SimPtyTransport, AtAnotherRateBothDirectionsAreGarbled) {
    ASSERT_TRUE(transport.Open(link).ok);
    CSerialPort port;
    SerialSettings settings;
    settings.bitsPerSecond = 19200;
    ASSERT_TRUE(port.Open(transport.DevicePath(), settings).ok);
    EXPECT_FALSE(transport.SettingsMatch(9600));
    horalux::test::CStopFd stop;
    const std::string poll = AppendUbxChecksum(UbxMonVerPoll()) + "\r\n";
    ASSERT_EQ(
        port.Write({reinterpret_cast<const std::uint8_t*>(poll.data()), poll.size()}, stop.Fd())
            .status,
        IoStatus::Done);
    // The first second's output arrives, unreadable.
    std::size_t total = 0;
    const std::string got = RunAndRead(port, 3000ms, [&total](std::string_view chunk) {
        total += chunk.size();
        // 200 bytes shows the first second's output did arrive, so the empty decode below is not
        // just silence.
        return total > 200;
    });
    EXPECT_GT(got.size(), 200U);
    CDecodingProgram program(InterfaceMode::UbloxUbx);
    program.Feed(got);
    // Neither direction survives the rate mismatch: nothing frames on this side and the receiver
    // records no command.
    EXPECT_TRUE(program.messages.empty()) << "a frame was found in garbled bytes";
    EXPECT_TRUE(commands.empty()) << "the receiver understood a garbled command";
}

TEST_F(SimPtyTransport, ReplacesAStaleLinkAndRefusesAnyOtherFile) {
    // A dangling link left at the path is replaced by a link to the new device.
    ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);
    ASSERT_TRUE(transport.Open(link).ok);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), transport.DevicePath());
    transport.Close();

    // A regular file at the path makes Open fail with that reason and stays as it was.
    std::ofstream(link) << "not a link";
    const LinkResult refused = transport.Open(link);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.errorText.find("not a symbolic link"), std::string::npos);
    EXPECT_FALSE(transport.IsOpen());
    EXPECT_TRUE(std::filesystem::is_regular_file(link)) << "the file must be left alone";
}

// ------------------------------------------------------------ TCP

// A connected loopback client socket; -1 on failure.
int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The fd check comes first, so connect is never called with -1.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Reads what is waiting without blocking; returns false at end of file.
bool ReadWaiting(int fd, std::string& got) {
    std::array<char, 2048> buffer{};
    while (true) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            got.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        // MSG_DONTWAIT gives a negative result when nothing is waiting, which returns true like
        // any error; only 0, the peer's orderly close, returns false.
        return n != 0;
    }
}

TEST(SimTcpTransport, OneClientTalksWithTheReceiver) {
    CPollEventLoop loop;
    CSimClock clock{kClockStart};
    const auto receiver = MakeGenericNmeaSim(4800, {});
    CSimTcpTransport transport(loop, clock, *receiver);
    std::vector<std::string> commands;
    transport.SetCommandHandler([&commands](const std::string& c) { commands.push_back(c); });
    // Port 0 asks for any free port; Port() then reports the one chosen.
    const LinkResult listening = transport.Listen(0);
    ASSERT_TRUE(listening.ok) << listening.errorText;
    ASSERT_NE(transport.Port(), 0);

    const int client = Connect(transport.Port());
    ASSERT_GE(client, 0);
    // connect completes before the transport accepts, so the loop must run until the transport has
    // taken the client.
    EXPECT_TRUE(loop.RunUntil([&transport] { return transport.ClientConnected(); }, 5s));
    // A second client is turned away.
    const int second = Connect(transport.Port());
    ASSERT_GE(second, 0);
    std::string ignored;
    // The second connect succeeds at the socket level; the transport closing it shows here as end
    // of file.
    EXPECT_TRUE(loop.RunUntil([&] { return !ReadWaiting(second, ignored); }, 5s));
    ::close(second);

    // The receiver records this sentence without its checksum and line end, as the expectation
    // below shows.
    const std::string command = AppendNmeaChecksum("$PGRMO,,2") + "\r\n";
    ASSERT_EQ(::send(client, command.data(), command.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(command.size()));
    std::string got;
    CDecodingProgram program(InterfaceMode::GenericNmea);
    EXPECT_TRUE(loop.RunUntil(
        [&] {
            (void)ReadWaiting(client, got);
            return !commands.empty() && got.find("$GPZDA") != std::string::npos;
        },
        5s));
    program.Feed(got);
    EXPECT_EQ(commands, std::vector<std::string>{"$PGRMO,,2"});
    // A nonzero GPS time shows the decoder took a time from the received sentences; the raw bytes
    // are printed if not.
    EXPECT_NE(program.host.state.gpsTime, 0) << got;

    ::close(client);
    // The transport notices the client's close only on a later loop pass, hence the wait.
    EXPECT_TRUE(loop.RunUntil([&transport] { return !transport.ClientConnected(); }, 5s));
    transport.Close();
    EXPECT_FALSE(transport.IsListening());
}

}  // namespace
}  // namespace horalux::sim
