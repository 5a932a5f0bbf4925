/*
 * Tests CSerialPort and its termios helpers, using pseudo-terminals in place of real serial
 * hardware. The pure helpers are checked first: the rate index table, the settings text, and
 * composing termios words from a fresh-tty baseline and decoding them back. The port tests open a
 * pseudo-terminal and read the line state back from the kernel. They also check refusals and their
 * error texts, exclusive ownership, raw byte transfer both ways, the stop eventfd winning over
 * waiting data, a write held off by XOFF giving up, and Reopen restoring a vanished device on the
 * same descriptor number. ReadPort, WaitUntilHeldOff and Bytes are small helpers shared by these
 * tests.
 */
#include "link/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/test_pty.h"

namespace horalux {
namespace {

using test::CPty;
using test::CStopFd;

// Reads from the port until `count` bytes came or 5 s passed.
std::string ReadPort(CSerialPort& port, std::size_t count) {
    std::string got;
    // Each Read fills at most this buffer, so a longer message arrives over several calls and is
    // appended piece by piece.
    std::vector<std::uint8_t> buffer(2048);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends once count bytes have arrived or the deadline passes, so it can return fewer bytes than
    // asked and the caller's comparison shows what did arrive.
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        // The 50 ms timeout keeps each call short, so the deadline is checked often; -1 is passed
        // where a stop eventfd would go.
        const IoResult result = port.Read(buffer, -1, 50);
        if (result.status == IoStatus::Done) {
            got.append(reinterpret_cast<const char*>(buffer.data()), result.bytes);
        } else if (result.status != IoStatus::Timeout) {
            break;
        }
    }
    return got;
}

// The terminal layer takes XOFF in the background; waits until the port
// reports that it cannot write (at most 5 s).
bool WaitUntilHeldOff(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd out{fd, POLLOUT, 0};
        // With a zero timeout, poll returns 0 only when the descriptor is not writable at that
        // moment, which is how suspended output shows; the loop retries every 1 ms.
        if (::poll(&out, 1, 0) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    // A view, not a copy: the string must outlive the span. A temporary such as Bytes("ab") lives
    // until the end of the full expression that calls Write.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SerialSettingsTest, RateIndexAndDescriptionFollowTheDialog) {
    // The same ten rates in the same order as kPortRates, so index 5 must give 14400.
    const std::int32_t rates[] = {300, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
    for (std::int32_t index = 0; index < 10; ++index) {
        EXPECT_EQ(RateFromIndex(index), rates[index]) << "rate index " << index;
    }
    // Indices on both sides of 0..9 fall back to 4800.
    EXPECT_EQ(RateFromIndex(-1), 4800);
    EXPECT_EQ(RateFromIndex(10), 4800);

    EXPECT_EQ(FormatSerialSettings({9600, 8, Parity::None, 1, Handshake::None}), "9600 8N1");
    // Traced: rate 14400, 7 data bits, Even gives the letter E, and 2 stop bits make "14400 7E2".
    EXPECT_EQ(FormatSerialSettings({14400, 7, Parity::Even, 2, Handshake::None}), "14400 7E2");
    EXPECT_EQ(FormatSerialSettings({4800, 7, Parity::Mark, 1, Handshake::None}), "4800 7M1");
    EXPECT_EQ(FormatSerialSettings({4800, 8, Parity::Space, 1, Handshake::None}), "4800 8S1");
    EXPECT_EQ(FormatSerialSettings({4800, 8, Parity::Odd, 1, Handshake::None}), "4800 8O1");
}

// Between them the rows cover every parity, both data-bit counts, both stop-bit counts and every
// handshake Linux accepts, including 14400 bit/s, which only the exact-rate path can set.
const SerialSettings kSettingsTable[] = {
    {4800, 8, Parity::None, 1, Handshake::None},    {14400, 7, Parity::Even, 1, Handshake::XonXoff},
    {115200, 8, Parity::Odd, 2, Handshake::RtsCts}, {14400, 8, Parity::Mark, 1, Handshake::None},
    {300, 7, Parity::Space, 2, Handshake::None},    {57600, 8, Parity::None, 2, Handshake::None},
};

// Everything a line setting carries, composed from the settings and read
// back from the words (a pseudo-terminal keeps no data bits or parity of its
// own, so this part is checked on the words).
TEST(SerialPortTest, ComposesTheFramingAsked) {
    for (const SerialSettings& settings : kSettingsTable) {
        const std::string name = FormatSerialSettings(settings);
        // Speeds start at zero, so any rate that DecodeTermios reports must have been written by
        // ComposeTermios.
        TermiosWords words;
        // What a freshly opened tty holds: canonical, echoing, CR mapping.
        words.iflag = 0x500;   // ICRNL | IXON
        words.oflag = 0x5;     // OPOST | ONLCR
        words.lflag = 0x8a3b;  // ISIG ICANON ECHO ECHOE ECHOK ECHOCTL ECHOKE IEXTEN
        words.cflag = 0x4bf;   // B38400 CS8 CREAD HUPCL
        // ComposeTermios edits words in place; on refusal it would leave them as set above.
        const LinkResult composed = ComposeTermios(words, settings);
        ASSERT_TRUE(composed.ok) << name << ": " << composed.errorText;
        const SerialLineState state = DecodeTermios(words);
        EXPECT_EQ(state.outputBitsPerSecond, static_cast<std::uint32_t>(settings.bitsPerSecond))
            << name;
        EXPECT_EQ(state.inputBitsPerSecond, static_cast<std::uint32_t>(settings.bitsPerSecond))
            << name;
        EXPECT_EQ(state.dataBits, settings.dataBits) << name;
        EXPECT_EQ(state.parity, settings.parity) << name;
        // Parity checking must be on for Odd, Even, Mark and Space, and off only for None.
        EXPECT_EQ(state.parityCheck, settings.parity != Parity::None) << name;
        EXPECT_EQ(state.stopBits, settings.stopBits) << name;
        EXPECT_EQ(state.xonXoff, settings.handshake == Handshake::XonXoff) << name;
        EXPECT_EQ(state.rtsCts, settings.handshake == Handshake::RtsCts) << name;
        EXPECT_TRUE(state.localLines) << name << ": a DCD drop would hang the port up";
        EXPECT_TRUE(state.receiverOn) << name;
        EXPECT_TRUE(state.raw) << name;
        EXPECT_EQ(words.iflag & 0x100U, 0U) << name << ": ICRNL would turn CR into LF";
        EXPECT_EQ(state.xonChar, 0x11) << name;
        EXPECT_EQ(state.xoffChar, 0x13) << name;
    }
}

TEST(SerialPortTest, AppliesEveryRateExactlyToATerminal) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    // One pty and one port object serve every row. Each row's Open must succeed after the previous
    // Close, so Close must release the exclusive hold.
    CSerialPort port;
    for (const SerialSettings& settings : kSettingsTable) {
        const std::string name = FormatSerialSettings(settings);
        const LinkResult opened = port.Open(pty.Path(), settings);
        ASSERT_TRUE(opened.ok) << name << ": " << opened.errorText;
        // Only the rate, stop bits, handshake and mode are compared against the kernel; data bits
        // and parity were checked on the words in the test above.
        const auto state = ReadSerialLineState(port.Fd());
        ASSERT_TRUE(state.has_value()) << name;
        EXPECT_EQ(state->outputBitsPerSecond, static_cast<std::uint32_t>(settings.bitsPerSecond))
            << name;
        EXPECT_EQ(state->inputBitsPerSecond, static_cast<std::uint32_t>(settings.bitsPerSecond))
            << name;
        EXPECT_EQ(state->stopBits, settings.stopBits) << name;
        EXPECT_EQ(state->xonXoff, settings.handshake == Handshake::XonXoff) << name;
        EXPECT_EQ(state->rtsCts, settings.handshake == Handshake::RtsCts) << name;
        EXPECT_TRUE(state->localLines) << name;
        EXPECT_TRUE(state->receiverOn) << name;
        EXPECT_TRUE(state->raw) << name;
        // Describe is the path, a space, and the FormatSerialSettings text.
        EXPECT_EQ(port.Describe(), pty.Path() + " " + name);
        port.Close();
    }
}

TEST(SerialPortTest, SetRateChangesOnlyTheRate) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    CSerialPort port;
    // Two stop bits and RTS/CTS are chosen so that any change besides the rate would show in the
    // read-back.
    ASSERT_TRUE(port.Open(pty.Path(), {9600, 8, Parity::None, 2, Handshake::RtsCts}).ok);
    ASSERT_TRUE(port.SetRate(14400).ok);
    const auto state = ReadSerialLineState(port.Fd());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->outputBitsPerSecond, 14400U);
    EXPECT_EQ(state->inputBitsPerSecond, 14400U);
    EXPECT_EQ(state->stopBits, 2);
    EXPECT_TRUE(state->rtsCts);
    EXPECT_TRUE(state->raw);
    // The stored settings follow the new rate, and later reopens use them.
    EXPECT_EQ(port.Settings().bitsPerSecond, 14400);

    port.Close();
    EXPECT_FALSE(port.SetRate(9600).ok) << "a closed port cannot change its rate";
}

TEST(SerialPortTest, RefusesWhatIsNotASerialPort) {
    // The directory name carries the process id so that concurrent runs do not share files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("horalux_serial_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string regular = (dir / "plain.txt").string();
    std::FILE* file = std::fopen(regular.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    struct Case {
        std::string path;
        std::string reason;
    };
    // Device checks give the port's own wording, while a missing path gives the system's error
    // text.
    const Case cases[] = {
        {"/dev/null", "not a serial port (not a terminal device)"},
        {regular, "not a serial port (not a character device)"},
        {(dir / "missing").string(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        CSerialPort port;
        const LinkResult opened = port.Open(c.path, SerialSettings{});
        EXPECT_FALSE(opened.ok) << c.path << " was opened as a serial port";
        EXPECT_EQ(opened.errorText, c.reason) << c.path;
        EXPECT_FALSE(port.IsOpen()) << c.path;
        // A failed Open leaves the port reporting "not open".
        EXPECT_EQ(port.Describe(), "not open");
    }
    std::filesystem::remove_all(dir);
}

TEST(SerialPortTest, RefusesASecondOpenOfTheSamePort) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    CSerialPort first;
    ASSERT_TRUE(first.Open(pty.Path(), SerialSettings{}).ok);
    CSerialPort second;
    // The first port holds the device exclusively, so this open is refused with the system's busy
    // text.
    const LinkResult again = second.Open(pty.Path(), SerialSettings{});
    EXPECT_FALSE(again.ok) << "two programs would share one receiver";
    EXPECT_EQ(again.errorText, "Device or resource busy");

    first.Close();
    // The same object that was refused now succeeds, so the failed attempt left nothing behind in
    // it.
    EXPECT_TRUE(second.Open(pty.Path(), SerialSettings{}).ok) << "closing must let the port go";
}

TEST(SerialPortTest, RefusesSettingsLinuxCannotApply) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    struct Case {
        SerialSettings settings;
        std::string reason;
    };
    // A rate of 0 is refused because only positive rates are accepted.
    const Case cases[] = {
        {{9600, 8, Parity::None, 1, Handshake::DtrDsr},
         "DTR/DSR handshake is not available on Linux serial ports; choose None, Xon/Xoff or "
         "RTS/CTS"},
        {{9600, 6, Parity::None, 1, Handshake::None}, "6 data bits are not supported (7 or 8)"},
        {{9600, 8, Parity::None, 3, Handshake::None}, "3 stop bits are not supported (1 or 2)"},
        {{0, 8, Parity::None, 1, Handshake::None}, "invalid rate 0 bit/s"},
    };
    for (const Case& c : cases) {
        CSerialPort port;
        const LinkResult opened = port.Open(pty.Path(), c.settings);
        EXPECT_FALSE(opened.ok) << c.reason;
        EXPECT_EQ(opened.errorText, c.reason);
        EXPECT_FALSE(port.IsOpen());
    }
    // A fresh open with defaults proves that none of the refused opens kept the device locked.
    CSerialPort port;
    EXPECT_TRUE(port.Open(pty.Path(), SerialSettings{}).ok)
        << "a refused open must not leave the port locked";
}

TEST(SerialPortTest, MovesBytesBothWaysUnchanged) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    CSerialPort port;
    ASSERT_TRUE(port.Open(pty.Path(), {115200, 8, Parity::None, 1, Handshake::None}).ok);

    // Raw mode: CR, LF, 0x00, 0x03 (interrupt) and 0xFF pass unchanged.
    const std::string in("@@Ha\x00\x03\xff\r\n$GPZDA\r", 14);
    pty.Send(in);
    EXPECT_EQ(ReadPort(port, in.size()), in);

    // With no handshake set, 0x13 (the XOFF character) is plain data here and must arrive
    // unchanged.
    const std::string out("@@Cj\x29\r\n\x10\x13", 9);
    const IoResult written = port.Write(Bytes(out), -1);
    EXPECT_EQ(written.status, IoStatus::Done);
    EXPECT_EQ(written.bytes, out.size());
    EXPECT_EQ(pty.Receive(out.size()), out);
}

TEST(SerialPortTest, AStopRequestEndsAReadAtOnce) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    CSerialPort port;
    ASSERT_TRUE(port.Open(pty.Path(), SerialSettings{}).ok);
    CStopFd stop;
    std::vector<std::uint8_t> buffer(16);
    // With a zero timeout and nothing pending, Read returns Timeout at once, which shows the stop
    // descriptor does not start out signalled.
    EXPECT_EQ(port.Read(buffer, stop.Fd(), 0).status, IoStatus::Timeout);
    stop.Signal();
    pty.Send("abc");
    // Both the stop eventfd and the data are ready, and the result must still be Stopped rather
    // than Done.
    EXPECT_EQ(port.Read(buffer, stop.Fd(), -1).status, IoStatus::Stopped)
        << "a stop request must win over waiting bytes";
}

TEST(SerialPortTest, AWriteThatCannotLeaveGivesUp) {
    CPty pty;
    ASSERT_TRUE(pty.Ok());
    CSerialPort port;
    ASSERT_TRUE(port.Open(pty.Path(), {9600, 8, Parity::None, 1, Handshake::XonXoff}).ok);
    // The receiver sends XOFF: the port must not write until XON.
    pty.Send("\x13");
    // Writing before the hold-off is seen could succeed, because the terminal layer takes XOFF in
    // the background.
    ASSERT_TRUE(WaitUntilHeldOff(port.Fd())) << "XOFF did not stop the output";
    // No stop descriptor is given, so a Timeout here comes from Write's own limit.
    const IoResult blocked = port.Write(Bytes("ab"), -1);
    EXPECT_EQ(blocked.status, IoStatus::Timeout) << "a held-off write must give up, not hang";
    EXPECT_EQ(blocked.bytes, 0U);

    // XON resumes output. "ab" was never written (0 bytes), so only "cd" may reach the other side.
    pty.Send("\x11");
    const IoResult released = port.Write(Bytes("cd"), -1);
    EXPECT_EQ(released.status, IoStatus::Done);
    EXPECT_EQ(pty.Receive(2), "cd");
}

TEST(SerialPortTest, ARemovedDeviceIsReportedAndOpenedAgainInPlace) {
    // The port is known by a stable link name, as /dev/serial/by-id/...;
    // unplugging removes the link, plugging in makes it point to a new device.
    const std::filesystem::path link =
        std::filesystem::temp_directory_path() / ("horalux_tty_" + std::to_string(::getpid()));
    // Removes a link left by an earlier run, since create_symlink fails if the name already
    // exists.
    std::filesystem::remove(link);
    // Held by a pointer so that the first pseudo-terminal can be destroyed partway through the
    // test to act as the unplugging.
    auto first = std::make_unique<CPty>();
    ASSERT_TRUE(first->Ok());
    std::filesystem::create_symlink(first->Path(), link);

    CSerialPort port;
    ASSERT_TRUE(port.Open(link.string(), {4800, 8, Parity::None, 1, Handshake::None}).ok);
    // Kept to check that Reopen reuses this number.
    const int fd = port.Fd();

    first.reset();  // unplugged
    std::filesystem::remove(link);
    std::vector<std::uint8_t> buffer(16);
    const IoResult lost = port.Read(buffer, -1, 1000);
    EXPECT_EQ(lost.status, IoStatus::Gone) << "a hung-up device must be reported as gone";
    // The link was removed, so the path is missing and Reopen must fail.
    EXPECT_FALSE(port.Reopen(-1).ok) << "nothing to open while the device is away";

    CPty second;  // plugged in again
    ASSERT_TRUE(second.Ok());
    std::filesystem::create_symlink(second.Path(), link);
    // Opens the link's new target and moves it onto the same descriptor number with dup2.
    const LinkResult back = port.Reopen(-1);
    ASSERT_TRUE(back.ok) << back.errorText;
    EXPECT_EQ(port.Fd(), fd) << "the other threads keep the descriptor number they have";
    const auto state = ReadSerialLineState(port.Fd());
    ASSERT_TRUE(state.has_value());
    // The rate comes from the settings in force, not from the new device's defaults.
    EXPECT_EQ(state->outputBitsPerSecond, 4800U) << "the reopened port keeps its settings";

    second.Send("$GPGGA\r\n");
    // Bytes from the new device come through the old descriptor number.
    EXPECT_EQ(ReadPort(port, 8), "$GPGGA\r\n");
    port.Close();
    std::filesystem::remove(link);
}

}  // namespace
}  // namespace horalux
