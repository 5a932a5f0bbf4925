/*
 * Tests CGpsPort against pseudo-terminals, a loopback TCP listener and fake 1PPS sources, with a
 * real poll loop on the test thread standing in for the engine. The fixture hands out one
 * permission on gpsPostSem and on ppsPostSem and gives each back in its handler after consuming
 * what was posted, as the engine does. Tests wait on conditions through RunUntil with a time
 * limit, so that posted tasks run while they wait, and each test builds its own devices so that no
 * state carries over. The areas covered are address parsing, framing, writing, open failures and
 * silent retries, rate changes, device loss and return, 1PPS capture and re-arming, TCP
 * reconnects, and all threads under load at once.
 */
#include "link/gps_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/test_pty.h"
#include "platform/log_notifier.h"
#include "platform/poll_event_loop.h"
#include "platform/sim_clock.h"
#include "protocols/oncore/oncore_frame.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using test::CPty;

// ---- The address rule

TEST(GpsTcpAddressTest, ReadsFourDottedNumbersAndAnOptionalPort) {
    // A null address marks text that must be rejected.
    struct Case {
        const char* text;
        std::optional<TcpAddress> address;
    };
    // A missing port gives 9761, and leading zeros are read and dropped ("010.001" becomes
    // "10.1"). Other separators, whitespace, signs, host names, parts above 255, port 0, ports
    // above 65535 and overflowing digits are all refused.
    const Case cases[] = {
        {"192.168.10.123", TcpAddress{"192.168.10.123", 9761}},
        {"192.168.10.123:5000", TcpAddress{"192.168.10.123", 5000}},
        {"192.0.2.10:9761", TcpAddress{"192.0.2.10", 9761}},
        {"192.168.010.001", TcpAddress{"192.168.10.1", 9761}},
        {"192.168.10.123;5000", std::nullopt},
        {"192.168.10.123 5000", std::nullopt},
        {"", std::nullopt},
        {"192.0.2", std::nullopt},
        {"192.168.10.123:", std::nullopt},
        {"192.168.10.123:50x", std::nullopt},
        {"192.168.10.123x", std::nullopt},
        {" 192.168.10.123", std::nullopt},
        {"-1.2.3.4", std::nullopt},
        {"gps.example.net", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.4:0", std::nullopt},
        {"1.2.3.4:65536", std::nullopt},
        {"1.2.3.4:99999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        // The text is streamed so that a failure names its case.
        EXPECT_EQ(ParseGpsTcpAddress(c.text), c.address) << '"' << c.text << '"';
    }
    // ParseTcpAddress takes the default port as an argument; with no port in the text, 5024 is
    // used.
    EXPECT_EQ(ParseTcpAddress("10.0.0.1", 5024), (TcpAddress{"10.0.0.1", 5024}));
}

// ---- Helpers

std::string NmeaSentence(const std::string& body) {
    // The checksum is the XOR of every body character between "$" and "*", written as two
    // uppercase hex digits; for the body "A" (0x41) this gives "$A*41\r\n".
    unsigned sum = 0;
    for (const char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    // Two digits and the terminator that snprintf writes.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return "$" + body + "*" + hex + "\r\n";
}

// Builds the bytes a Motorola receiver sends. The expectations show that the framer hands the
// message on without its checksum and line end.
std::string MotorolaWire(const std::string& identityAndPayload) {
    return AppendMotorolaChecksum("@@" + identityAndPayload) + "\r\n";
}

// A TCP listener on 127.0.0.1 that plays a receiver behind a network
// converter.
class CLoopbackReceiver {
  public:
    // port 0 picks a free port.
    explicit CLoopbackReceiver(std::uint16_t port = 0) {
        // SO_REUSEADDR lets a new listener bind the same port right after the old one closed,
        // which the TCP reconnect test needs.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // On failure the listener is closed and set to -1, so Ok reports false and the test stops
        // there.
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        // With port 0 the kernel picked a free port; getsockname reads it back.
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~CLoopbackReceiver() {
        Drop();
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    CLoopbackReceiver(const CLoopbackReceiver&) = delete;
    CLoopbackReceiver& operator=(const CLoopbackReceiver&) = delete;

    [[nodiscard]] bool Ok() const { return listener_ >= 0; }
    [[nodiscard]] std::uint16_t Port() const { return port_; }
    [[nodiscard]] std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Takes the connection the port has made (it waits in the backlog).
    [[nodiscard]] bool Accept() {
        // Waits at most 5 s for a pending connection, so a missing connect fails the test instead
        // of hanging it.
        pollfd fd{listener_, POLLIN, 0};
        if (::poll(&fd, 1, 5000) != 1) {
            return false;
        }
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }
    void Send(const std::string& bytes) const {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    [[nodiscard]] std::string Receive(std::size_t count) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls in 50 ms slices until count bytes or 5 s have passed, and stops early when the
        // peer closes. A short result then shows up in the comparison as the bytes that did
        // arrive.
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{peer_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Closes the accepted connection.
    void Drop() {
        // Safe to call twice, because the descriptor is reset to -1.
        if (peer_ >= 0) {
            ::close(peer_);
            peer_ = -1;
        }
    }

  private:
    int listener_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

// A port that nothing listens on.
std::uint16_t ClosedPort() {
    CLoopbackReceiver probe;
    return probe.Port();
}

// Short intervals let loss and retry tests see several attempts within milliseconds; the connect
// timeout is kept long so a slow loopback connect does not fail.
CGpsPort::Options FastOptions() {
    CGpsPort::Options options;
    options.reopenInterval = milliseconds(10);
    options.tcpRetryInterval = milliseconds(10);
    options.tcpConnectTimeout = milliseconds(2000);
    options.rateSettleTime = milliseconds(10);
    return options;
}

// The engine's side: a real poll loop on the test thread, with handlers
// that empty gpsRxList and give the permissions back as the engine does.
class GpsPortTest : public ::testing::Test {
  protected:
    // One token on each semaphore is the permission for one post; the handlers release it again
    // after consuming, so the threads can post once more.
    GpsPortTest() {
        (void)handOver.gpsPostSem->Release(1);
        (void)handOver.ppsPostSem->Release(1);
        // Wakes the loop now and then, so that conditions on the threads'
        // counters are looked at while nothing is posted.
        (void)loop.AddRepeatingTimer(milliseconds(5), [] {});
    }

    // A single post may cover several messages, so the whole list is emptied before the permission
    // is given back.
    void OnGpsData() {
        while (!handOver.gpsRxList.IsEmpty()) {
            messages.push_back(handOver.gpsRxList.RemoveHead());
        }
        (void)handOver.gpsPostSem->Release(1);
    }
    void OnPps(PcStamp stamp) {
        stamps.push_back(stamp);
        (void)handOver.ppsPostSem->Release(1);
    }
    template <class Done>
    bool RunUntil(Done done) {
        // A false result after 5 s fails the ASSERT around it instead of hanging the test.
        return loop.RunUntil(done, std::chrono::seconds(5));
    }
    void Queue(const std::string& command) {
        // The command is added before the token is released, so the transmit thread finds it when
        // it takes that token.
        handOver.gpsTxList.AddTail(command);
        (void)handOver.txReadySem->Release(1);
    }
    [[nodiscard]] std::size_t NoticeCount(NoticeKind kind) const {
        return static_cast<std::size_t>(
            std::count_if(notifier.Notices().begin(), notifier.Notices().end(),
                          [kind](const auto& notice) { return notice.kind == kind; }));
    }
    void UseSerial(const std::string& path, PpsLine ppsLine = PpsLine::None) {
        GpsPortSettings settings;
        settings.portName = path;
        // 9600 8N1 without handshake; the tests that check Describe expect exactly this text.
        settings.serial = {9600, 8, Parity::None, 1, Handshake::None};
        settings.ppsLine = ppsLine;
        port.SetSettings(settings);
    }
    void UseTcp(const std::string& address) {
        GpsPortSettings settings;
        settings.portName = std::string(kGpsTcpPortText);
        settings.tcpAddress = address;
        port.SetSettings(settings);
    }

    CPollEventLoop loop;
    GpsHandOver handOver;
    CSimClock clock;
    CRecordingNotifier notifier;
    std::vector<std::string> messages;
    std::vector<PcStamp> stamps;
    // Declared last, so the port is destroyed first: its threads are joined before the loop, the
    // hand-over and the notifier they use are gone.
    CGpsPort port{loop,
                  handOver,
                  clock,
                  notifier,
                  [this] { OnGpsData(); },
                  [this](PcStamp stamp) { OnPps(stamp); },
                  FastOptions()};
};

// ---- Serial port

TEST_F(GpsPortTest, FramesWhatTheReceiverSendsInTheCurrentMode) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    UseSerial(pty.Path());
    handOver.interfaceMode.store(InterfaceMode::GenericNmea);
    ASSERT_TRUE(port.OpenGpsPort());
    // Describe shows the settings from UseSerial.
    EXPECT_EQ(port.Describe(), pty.Path() + " 9600 8N1");

    // One read holds an NMEA sentence and a bare "OK\r"; both come out as separate messages, the
    // sentence without its checksum and line end.
    pty.Send(NmeaSentence("GPZDA,123456.00,13,12,2024,00,00") + "OK\r");
    ASSERT_TRUE(RunUntil([this] { return messages.size() == 2; }));
    EXPECT_EQ(messages[0], "$GPZDA,123456.00,13,12,2024,00,00");
    EXPECT_EQ(messages[1], "OK");

    // The mode is read per chunk, so this switch applies to the next bytes.
    handOver.interfaceMode.store(InterfaceMode::MotorolaBinary);
    const std::string frame = MotorolaWire("Bo\x05");
    pty.Send(frame.substr(0, 3));  // a frame split over two reads
    pty.Send(frame.substr(3));
    ASSERT_TRUE(RunUntil([this] { return messages.size() == 3; }));
    EXPECT_EQ(messages[2], "@@Bo\x05");
}

TEST_F(GpsPortTest, WritesEachCommandWithItsLineEnd) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    UseSerial(pty.Path());
    ASSERT_TRUE(port.OpenGpsPort());
    Queue("$PMOTG,ZDA,1");
    // It starts with DLE, so no CR LF is added; 14 is the 12 characters of the text command plus
    // CR LF.
    const std::string binary("\x10\x01\x02\x10\x03", 5);
    Queue(binary);
    EXPECT_EQ(pty.Receive(14 + binary.size()), "$PMOTG,ZDA,1\r\n" + binary)
        << "CR LF ends a text command; a command starting with DLE is sent as it is";
    // The counter rises after the write returns, so it is waited for rather than checked right
    // after the bytes arrive.
    ASSERT_TRUE(RunUntil([this] { return port.CommandsWritten() == 2; }));
    EXPECT_EQ(port.CommandsDropped(), 0U);
}

TEST_F(GpsPortTest, OpeningStopsWhatRunsAndEmptiesBothLists) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    UseSerial(pty.Path());
    ASSERT_TRUE(port.OpenGpsPort());
    // Stale entries put in while the port is open; the second open must remove them.
    handOver.gpsRxList.AddTail("old message");
    handOver.gpsTxList.AddTail("old command");
    ASSERT_TRUE(port.OpenGpsPort()) << "reopening must release the port it holds";
    EXPECT_TRUE(handOver.gpsRxList.IsEmpty());
    EXPECT_TRUE(handOver.gpsTxList.IsEmpty());
    Queue("new");
    EXPECT_EQ(pty.Receive(5), "new\r\n");
}

TEST_F(GpsPortTest, ReportsWhyThePortCouldNotBeOpened) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    const std::uint16_t closed = ClosedPort();
    struct Case {
        std::string portName;
        Handshake handshake;
        std::string tcpAddress;
        std::string text;
    };
    // The TCP case with an unparsable address shows the bare "TCP/IP" label, while the refused
    // connect shows the label with its address.
    const Case cases[] = {
        {"/dev/horalux-missing", Handshake::None, "",
         "ERROR: while opening GPS port /dev/horalux-missing - No such file or directory"},
        {"/dev/null", Handshake::None, "",
         "ERROR: while opening GPS port /dev/null - not a serial port (not a terminal device)"},
        {pty.Path(), Handshake::DtrDsr, "",
         "ERROR: while opening GPS port " + pty.Path() +
             " - DTR/DSR handshake is not available on Linux serial ports; choose None, "
             "Xon/Xoff or RTS/CTS"},
        {"TCP/IP", Handshake::None, "192.168.10.123;5000",
         "ERROR: while opening GPS port TCP/IP - invalid TCP/IP address \"192.168.10.123;5000\" "
         "(the form is 192.168.10.123 or 192.168.10.123:9761)"},
        {"TCP/IP", Handshake::None, "127.0.0.1:" + std::to_string(closed),
         "ERROR: while opening GPS port TCP/IP 127.0.0.1:" + std::to_string(closed) +
             " - Connection refused"},
    };
    for (const Case& c : cases) {
        GpsPortSettings settings;
        settings.portName = c.portName;
        settings.serial.handshake = c.handshake;
        settings.tcpAddress = c.tcpAddress;
        port.SetSettings(settings);
        notifier.Clear();
        EXPECT_FALSE(port.OpenGpsPort()) << c.text;
        // Exactly one notice for each failed open.
        ASSERT_EQ(notifier.Notices().size(), 1U) << c.text;
        EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Warning);
        EXPECT_EQ(notifier.Notices()[0].text, c.text);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.Describe(), "not open");
        // A retry of the same port says nothing; the reason is kept.
        notifier.Clear();
        // A quiet retry must leave the notifier untouched and keep the same reason as the tail of
        // the earlier notice.
        EXPECT_FALSE(port.RetryGpsPort()) << c.text;
        EXPECT_TRUE(notifier.Notices().empty()) << c.text;
        EXPECT_TRUE(c.text.ends_with(" - " + port.LastOpenError()))
            << c.text << " / " << port.LastOpenError();
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST_F(GpsPortTest, ChangesTheRateOfTheOpenSerialPortOnly) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    // With nothing open, the rate change fails before any port is touched.
    EXPECT_FALSE(port.SetGpsPortRate(4800)) << "nothing is open";
    UseSerial(pty.Path());
    ASSERT_TRUE(port.OpenGpsPort());
    EXPECT_TRUE(port.SetGpsPortRate(14400));
    EXPECT_EQ(port.Describe(), pty.Path() + " 14400 8N1");
    // A negative rate is refused by the serial port, and Describe keeps 14400.
    EXPECT_FALSE(port.SetGpsPortRate(-5));
    port.CloseGpsPort();
    EXPECT_FALSE(port.SetGpsPortRate(9600));
}

TEST_F(GpsPortTest, ClosingEndsAWriteThatCannotLeave) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    UseSerial(pty.Path());
    ASSERT_TRUE(port.OpenGpsPort());
    // The receiver reads nothing: far more than the terminal's buffers hold,
    // a write that would go on for hours at 50 ms per byte.
    Queue(std::string(200000, 'x'));
    std::int32_t tokens = 1;
    ASSERT_TRUE(RunUntil([&] {
        (void)handOver.txReadySem->Release(0, &tokens);
        return tokens == 0;
    })) << "the transmit thread did not take the command";
    port.CloseGpsPort();  // returns at once: the stop request ends the write
    EXPECT_FALSE(port.IsOpen());
    // A write cut by the stop is counted neither as written nor as dropped.
    EXPECT_EQ(port.CommandsWritten(), 0U);
}

TEST_F(GpsPortTest, ARemovedDeviceIsReportedOnceAndOpenedWhenItReturns) {
    // A symbolic link lets the test remove the device and bring another pty back under the same
    // path; the process id keeps parallel runs apart.
    const std::filesystem::path link =
        std::filesystem::temp_directory_path() / ("horalux_gps_" + std::to_string(::getpid()));
    std::filesystem::remove(link);
    auto first = std::make_unique<CPty>();
    ASSERT_TRUE(first->Ok());
    std::filesystem::create_symlink(first->Path(), link);
    UseSerial(link.string());
    handOver.interfaceMode.store(InterfaceMode::GenericNmea);
    ASSERT_TRUE(port.OpenGpsPort());

    // Closing the pty and removing the link plays a device being unplugged.
    first.reset();
    std::filesystem::remove(link);
    ASSERT_TRUE(RunUntil([this] { return NoticeCount(NoticeKind::Warning) == 1; }));
    // The reason is the hangup or the system's error text, as the kernel
    // reports the removal first.
    const std::string& lost = notifier.Notices()[0].text;
    EXPECT_EQ(lost.rfind("GPS port " + link.string() + " lost (", 0), 0U) << lost;
    EXPECT_TRUE(lost.ends_with("), waiting for it to return")) << lost;
    // At least three attempts show that retries go on every reopenInterval.
    ASSERT_TRUE(RunUntil([this] { return port.ReopenAttempts() >= 3; }));
    EXPECT_EQ(port.Describe(), link.string() + " 9600 8N1 lost");

    CPty second;
    ASSERT_TRUE(second.Ok());
    std::filesystem::create_symlink(second.Path(), link);
    EXPECT_EQ(port.LinkReturns(), 0U) << "not back yet";
    ASSERT_TRUE(RunUntil([this] { return NoticeCount(NoticeKind::Information) == 1; }));
    EXPECT_EQ(notifier.Notices().back().text, "GPS port " + link.string() + " open again");
    EXPECT_EQ(port.LinkReturns(), 1U) << "the engine sets the receiver behind it up again";
    EXPECT_EQ(port.Describe(), link.string() + " 9600 8N1");
    // Still one Warning: the retries add none.
    EXPECT_EQ(NoticeCount(NoticeKind::Warning), 1U) << "the removal must be reported once";

    second.Send("back\r");
    ASSERT_TRUE(RunUntil([this] { return !messages.empty(); }));
    EXPECT_EQ(messages.back(), "back");
    Queue("hello");
    // The transmit thread writes to the reopened link without being restarted.
    EXPECT_EQ(second.Receive(7), "hello\r\n");
    port.CloseGpsPort();
    std::filesystem::remove(link);
}

// ---- 1PPS through the port

TEST_F(GpsPortTest, CapturesEdgesOnTheChosenLineUntilStopped) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    CFakePpsSource* source = nullptr;
    int sourceFd = -1;
    // The fake records the descriptor it was given, which must be the open serial port.
    port.SetPpsSourceFactory([&source, &sourceFd](int fd) {
        auto fake = std::make_unique<CFakePpsSource>();
        source = fake.get();
        sourceFd = fd;
        return fake;
    });
    // The zone set here is copied into every stamp.
    clock.SetZone(ZoneInfo{300, false, "EST", "EDT"});
    UseSerial(pty.Path(), PpsLine::Cts);
    ASSERT_TRUE(port.OpenGpsPort());
    ASSERT_NE(source, nullptr);
    EXPECT_GE(sourceFd, 0);

    // Only the Cts change from off to on counts as an edge; the Dcd change is on another line and
    // is ignored, so the single stamp carries 101 s 250 ns.
    source->Push(MakeLineChange(PpsLine::Cts, false, UtcTime{100, 0}));
    source->Push(MakeLineChange(PpsLine::Dcd, true, UtcTime{100, 5}));
    source->Push(MakeLineChange(PpsLine::Cts, true, UtcTime{101, 250}));
    ASSERT_TRUE(RunUntil([this] { return stamps.size() == 1; }));
    EXPECT_EQ(stamps[0].utc, (UtcTime{101, 250}));
    EXPECT_EQ(stamps[0].zoneMinutes, 300);
    EXPECT_FALSE(stamps[0].daylight);

    port.StopPpsCapture();
    EXPECT_FALSE(port.PpsCapture().IsRunning());
    EXPECT_TRUE(port.IsOpen()) << "stopping the capture leaves the port open";
}

// After a cut (100 PPS), re-arming starts a new capture on the same open
// port: a fresh source on the same descriptor, whose edges arrive again.
TEST_F(GpsPortTest, RearmCapturesEdgesAgainWithoutReopening) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    CFakePpsSource* source = nullptr;
    std::vector<int> sourceFds;
    port.SetPpsSourceFactory([&source, &sourceFds](int fd) {
        auto fake = std::make_unique<CFakePpsSource>();
        source = fake.get();
        sourceFds.push_back(fd);
        return fake;
    });
    UseSerial(pty.Path(), PpsLine::Dcd);
    ASSERT_TRUE(port.OpenGpsPort());
    // The capture runs, so re-arming must not ask the factory again.
    port.RearmPpsCapture();
    EXPECT_EQ(sourceFds.size(), 1U) << "nothing while the capture runs";

    port.StopPpsCapture();
    ASSERT_FALSE(port.PpsCapture().IsRunning());
    port.RearmPpsCapture();
    EXPECT_TRUE(port.PpsCapture().IsRunning());
    ASSERT_EQ(sourceFds.size(), 2U);
    // Re-arming uses the descriptor of the port that is still open rather than opening a new one.
    EXPECT_EQ(sourceFds[1], sourceFds[0]) << "the same open port";
    source->Push(MakeLineChange(PpsLine::Dcd, false, UtcTime{200, 0}));
    source->Push(MakeLineChange(PpsLine::Dcd, true, UtcTime{201, 0}));
    ASSERT_TRUE(RunUntil([this] { return stamps.size() == 1; }));
    EXPECT_EQ(stamps[0].utc, (UtcTime{201, 0}));

    // Closed: nothing to re-arm.
    port.CloseGpsPort();
    // After closing, link_ is null and re-arming does nothing.
    port.RearmPpsCapture();
    EXPECT_FALSE(port.PpsCapture().IsRunning());
    EXPECT_EQ(sourceFds.size(), 2U);
}

TEST_F(GpsPortTest, NoCaptureWithoutALineOrOverTcp) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    int made = 0;
    port.SetPpsSourceFactory([&made](int) {
        ++made;
        return std::make_unique<CFakePpsSource>();
    });
    UseSerial(pty.Path(), PpsLine::None);
    ASSERT_TRUE(port.OpenGpsPort());
    EXPECT_EQ(made, 0);

    CLoopbackReceiver receiver;
    ASSERT_TRUE(receiver.Ok());
    UseTcp(receiver.Address());
    // A 1PPS line is set on the TCP settings to show that the link kind, not the line, keeps the
    // capture off.
    GpsPortSettings settings = port.Settings();
    settings.ppsLine = PpsLine::Dcd;
    port.SetSettings(settings);
    ASSERT_TRUE(port.OpenGpsPort());
    EXPECT_EQ(made, 0) << "a TCP link has no modem lines";
    EXPECT_FALSE(port.PpsCapture().IsRunning());
}

// ---- TCP link

TEST_F(GpsPortTest, TcpLinkCarriesBothWaysAndReconnectsAfterADrop) {
    // Held by pointer so the listener can be destroyed and a new one made on the same port.
    auto receiver = std::make_unique<CLoopbackReceiver>();
    ASSERT_TRUE(receiver->Ok());
    const std::uint16_t tcpPort = receiver->Port();
    UseTcp(receiver->Address());
    handOver.interfaceMode.store(InterfaceMode::MotorolaBinary);
    ASSERT_TRUE(port.OpenGpsPort());
    ASSERT_TRUE(receiver->Accept());
    EXPECT_EQ(port.Describe(), "TCP " + receiver->Address() + " connected");

    receiver->Send(MotorolaWire("Bo\x01"));
    ASSERT_TRUE(RunUntil([this] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0], "@@Bo\x01");
    Queue("@@Cj)");
    // "@@Cj)" does not start with DLE, so CR LF is added: 7 bytes.
    EXPECT_EQ(receiver->Receive(7), "@@Cj)\r\n");

    // The converter goes away: reported once, tried again and again.
    receiver.reset();
    ASSERT_TRUE(RunUntil([this] { return NoticeCount(NoticeKind::Warning) == 1; }));
    // The label is "TCP/IP" plus the address, so the text names TCP/IP twice; the 10 ms comes from
    // FastOptions.
    EXPECT_EQ(notifier.Notices()[0].text,
              "GPS TCP/IP link TCP/IP 127.0.0.1:" + std::to_string(tcpPort) +
                  " lost (connection closed by the receiver), trying "
                  "again every 10 ms");
    ASSERT_TRUE(RunUntil([this] { return port.ReopenAttempts() >= 3; }));
    // While disconnected, the link's own description reports it; the " lost" suffix is only for
    // serial ports.
    EXPECT_EQ(port.Describe(), "TCP 127.0.0.1:" + std::to_string(tcpPort) + " disconnected");

    // It is back on the same port.
    receiver = std::make_unique<CLoopbackReceiver>(tcpPort);
    ASSERT_TRUE(receiver->Ok());
    ASSERT_TRUE(RunUntil([this] { return NoticeCount(NoticeKind::Information) == 1; }));
    EXPECT_EQ(NoticeCount(NoticeKind::Warning), 1U) << "the drop must be reported once";
    EXPECT_EQ(port.LinkReturns(), 1U);
    // The reconnect's connection waited in the backlog, so it can be accepted after the notice.
    ASSERT_TRUE(receiver->Accept());
    receiver->Send(MotorolaWire("Bo\x02"));
    ASSERT_TRUE(RunUntil([this] { return messages.size() == 2; }));
    EXPECT_EQ(messages[1], "@@Bo\x02");
    Queue("@@Cj)");
    EXPECT_EQ(receiver->Receive(7), "@@Cj)\r\n");
}

TEST_F(GpsPortTest, RateChangeIsASuccessfulNoOpOnTheTcpLink) {
    EXPECT_FALSE(port.SetGpsPortRate(19200)) << "nothing is open";

    CLoopbackReceiver receiver;
    ASSERT_TRUE(receiver.Ok());
    UseTcp(receiver.Address());
    handOver.interfaceMode.store(InterfaceMode::MotorolaBinary);
    ASSERT_TRUE(port.OpenGpsPort());
    ASSERT_TRUE(receiver.Accept());
    // Over TCP this must succeed without touching anything, or receiver setup would fail.
    EXPECT_TRUE(port.SetGpsPortRate(19200))
        << "initialisation changes rates; over TCP/IP that must not fail";
    EXPECT_EQ(port.Describe(), "TCP " + receiver.Address() + " connected");
    Queue("@@Cj)");
    EXPECT_EQ(receiver.Receive(7), "@@Cj)\r\n") << "the link carries on as before";

    port.CloseGpsPort();
    EXPECT_FALSE(port.SetGpsPortRate(9600)) << "closed again";
}

// ---- All threads at once

// 100 edges a second for about a second while bytes flow both ways; run
// under ThreadSanitizer this checks the hand-over between the threads.
TEST_F(GpsPortTest, EdgesAndBytesTogetherKeepEveryStampWhole) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    CFakePpsSource* source = nullptr;
    port.SetPpsSourceFactory([&source](int) {
        auto fake = std::make_unique<CFakePpsSource>();
        source = fake.get();
        return fake;
    });
    UseSerial(pty.Path(), PpsLine::Dcd);
    handOver.interfaceMode.store(InterfaceMode::GenericNmea);
    ASSERT_TRUE(port.OpenGpsPort());
    ASSERT_NE(source, nullptr);

    constexpr int kEdges = 100;
    std::atomic<bool> done{false};
    // Each edge's nanoseconds are 1000 × i, so a stamp that mixed the seconds of one edge with the
    // nanoseconds of another would fail the check below.
    std::thread receiver([&] {
        for (int i = 0; i < kEdges; ++i) {
            const auto second = static_cast<std::int64_t>(1000 + i);
            source->Push(MakeLineChange(PpsLine::Dcd, false, UtcTime{second, 0}));
            source->Push(MakeLineChange(PpsLine::Dcd, true, UtcTime{second, 1000 * i}));
            pty.Send("T" + std::to_string(i) + "\r");
            std::this_thread::sleep_for(milliseconds(10));
        }
        done.store(true);
    });
    int queued = 0;
    const bool finished = loop.RunUntil(
        [&] {
            // One command is queued for each new stamp, up to kEdges, so writes run alongside
            // reads and edges.
            if (queued<kEdges&& static_cast<int>(stamps.size())> queued) {
                Queue("C" + std::to_string(queued++));
            }
            // Done when every change has been taken from the fake and seen by the capture, and the
            // last line has arrived.
            return done.load() && source->Pending() == 0 &&
                   port.PpsCapture().ChangesSeen() == 2 * kEdges && !messages.empty() &&
                   messages.back() == "T" + std::to_string(kEdges - 1);
        },
        std::chrono::seconds(20));
    receiver.join();
    ASSERT_TRUE(finished);
    bool drained = false;  // runs what the last edge posted
    loop.Post([&drained] { drained = true; });
    ASSERT_TRUE(RunUntil([&drained] { return drained; }));

    EXPECT_EQ(port.PpsCapture().EdgesAccepted(), static_cast<std::uint64_t>(kEdges))
        << "every off-on pair is an edge";
    ASSERT_FALSE(stamps.empty());
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const std::int64_t n = stamps[i].utc.seconds - 1000;
        // Each stamp's nanoseconds must match its own seconds, and the seconds must rise strictly.
        EXPECT_EQ(stamps[i].utc.nanoseconds, 1000 * n) << "stamp " << i << " is torn";
        if (i > 0) {
            EXPECT_GT(stamps[i].utc.seconds, stamps[i - 1].utc.seconds);
        }
    }
    // A full list may drop lines under load, but never reorders them.
    int previous = -1;
    for (const std::string& message : messages) {
        ASSERT_EQ(message.front(), 'T');
        const int n = std::stoi(message.substr(1));
        // Numbers must rise, though some may be missing.
        EXPECT_GT(n, previous);
        previous = n;
    }
    port.CloseGpsPort();
}

}  // namespace
}  // namespace horalux
