// A serial port on Linux: a tty character device opened exclusively,
// configured raw through termios2 (so that every rate is set exactly,
// 14400 bit/s included), read and written without blocking through poll(2)
// with a stop eventfd.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "link/byte_link.h"

namespace horalux {

// In the order of the GPS interface dialog's radio buttons (index 0..4).
enum class Parity : std::int32_t { None = 0, Odd = 1, Even = 2, Space = 3, Mark = 4 };
// In the order of the dialog's radio buttons (index 0..3).
enum class Handshake : std::int32_t { None = 0, XonXoff = 1, RtsCts = 2, DtrDsr = 3 };

struct SerialSettings {
    std::int32_t bitsPerSecond = 9600;  // any positive rate; set exactly (BOTHER)
    std::int32_t dataBits = 8;          // 7 or 8
    Parity parity = Parity::None;       // checked on input for every choice but None
    std::int32_t stopBits = 1;          // 1 or 2
    // DtrDsr has no Linux equivalent and is refused by Configure.
    Handshake handshake = Handshake::None;

    friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

// The ten rates the GPS port offers, bit/s, by the stored rate index.
inline constexpr std::array<std::int32_t, 10> kPortRates = {300,   1200,  2400,  4800,  9600,
                                                            14400, 19200, 38400, 57600, 115200};
// The rate of the dialog's index 0..9 (300 ... 115200 bit/s); any other
// index gives 4800.
[[nodiscard]] std::int32_t RateFromIndex(std::int32_t rateIndex);
// The index of one of the ten rates; nullopt for any other rate.
[[nodiscard]] std::optional<std::int32_t> PortRateIndex(std::int32_t bitsPerSecond);

// "9600 8N1": rate, data bits, parity letter (N O E S M), stop bits.
[[nodiscard]] std::string FormatSerialSettings(const SerialSettings& settings);

// The line settings as the kernel holds them, read back with TCGETS2.
struct SerialLineState {
    std::uint32_t inputBitsPerSecond = 0;
    std::uint32_t outputBitsPerSecond = 0;
    std::int32_t dataBits = 0;
    Parity parity = Parity::None;
    std::int32_t stopBits = 0;
    bool parityCheck = false;   // INPCK
    bool localLines = false;    // CLOCAL: a DCD drop does not hang up
    bool receiverOn = false;    // CREAD
    bool rtsCts = false;        // CRTSCTS
    bool xonXoff = false;       // IXON and IXOFF
    bool raw = false;           // no canonical input, echo, signals or output processing
    std::uint8_t xonChar = 0;   // VSTART
    std::uint8_t xoffChar = 0;  // VSTOP
};

// The modem lines (true = asserted).
struct ModemLines {
    bool dcd = false;
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dtr = false;
    bool rts = false;
};

// The driver's counts of input line changes since the port was opened (each
// change in either direction counts once); they wrap around.
struct ModemCounts {
    std::uint32_t dcd = 0;
    std::uint32_t cts = 0;
    std::uint32_t dsr = 0;
    std::uint32_t ri = 0;
};

// Modem-line access on an open serial port descriptor. Each returns 0 or the
// errno value (ENOTTY or EINVAL: the device has no modem lines, as a
// pseudo-terminal; EIO: the device was removed). Any thread.
// TIOCMGET.
[[nodiscard]] int ReadModemLines(int fd, ModemLines& out);
// TIOCGICOUNT; not every driver keeps the counts.
[[nodiscard]] int ReadModemCounts(int fd, ModemCounts& out);
// TIOCMIWAIT: blocks until DCD, CTS or DSR changes. No descriptor can end
// the wait; a signal does (EINTR), see CBlockingCallInterrupter.
[[nodiscard]] int WaitModemChange(int fd);

// The words of the kernel's termios2, without its header (which cannot be
// mixed with the C library's <termios.h>).
struct TermiosWords {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;
    std::uint32_t lflag = 0;
    std::array<std::uint8_t, 19> cc{};
    std::uint32_t ispeed = 0;
    std::uint32_t ospeed = 0;
};

// Turns words (as read from the port) into those for settings: see
// ConfigureSerialFd. Refuses what Linux cannot do; words is then unchanged.
[[nodiscard]] LinkResult ComposeTermios(TermiosWords& words, const SerialSettings& settings);
// What the words say.
[[nodiscard]] SerialLineState DecodeTermios(const TermiosWords& words);

// Applies settings to an open tty descriptor: raw mode, CLOCAL and CREAD,
// the exact rate with BOTHER for input and output, data bits, parity (Mark
// and Space through CMSPAR), stop bits, XON/XOFF (0x11/0x13) or RTS/CTS.
// Refuses DTR/DSR handshake and data bits other than 7 or 8. Any thread.
[[nodiscard]] LinkResult ConfigureSerialFd(int fd, const SerialSettings& settings);
// Reads back what the kernel holds for fd; nothing when TCGETS2 fails.
[[nodiscard]] std::optional<SerialLineState> ReadSerialLineState(int fd);

// One serial port. Open, Close and SetRate run on the engine thread while
// the port threads use Read (receive thread), Write (transmit thread) and
// the descriptor (1PPS capture thread); Reopen runs on the receive thread.
// The descriptor number stays the same from Open to Close, also across
// Reopen, so the threads may keep it without a lock.
class CSerialPort final : public IByteLink {
  public:
    CSerialPort() = default;
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Engine thread; REQUIRES: no port thread runs. Closes what is open, then
    // opens path (O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), accepts only a
    // tty character device, takes it exclusively (TIOCEXCL and flock), applies
    // settings and turns DTR and RTS on. On failure the port stays closed and
    // the text names the reason (the system's text for system errors).
    [[nodiscard]] LinkResult Open(const std::string& path, const SerialSettings& settings);
    // Engine thread; REQUIRES: no port thread runs. Drops the lock and closes.
    void Close();

    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    // -1 when closed.
    [[nodiscard]] int Fd() const { return fd_; }
    [[nodiscard]] const std::string& Path() const { return path_; }
    // Any thread. The settings in force (the last rate given to SetRate).
    [[nodiscard]] SerialSettings Settings() const;

    // Any thread. Changes only the rate of the open port; later reopens use
    // it too. Fails when the port is closed or the kernel refuses.
    [[nodiscard]] LinkResult SetRate(std::int32_t bitsPerSecond);
    // Any thread. The modem lines; nothing when the port is closed or the
    // device has none (a pseudo-terminal).
    [[nodiscard]] std::optional<ModemLines> GetModemLines() const;
    // Any thread. The driver's change counts; nothing when unavailable.
    [[nodiscard]] std::optional<ModemCounts> Counts() const;

    [[nodiscard]] IoResult Read(std::span<std::uint8_t> buffer, int stopFd, int timeoutMs) override;
    [[nodiscard]] IoResult Write(std::span<const std::uint8_t> bytes, int stopFd) override;
    // Opens the path again with the settings in force and moves the new
    // device onto the old descriptor number (dup2). Fails while the path is
    // missing or cannot be opened.
    [[nodiscard]] LinkResult Reopen(int stopFd) override;
    [[nodiscard]] std::string Describe() const override;

  private:
    // Opens, checks, locks and configures path; the new descriptor or -1
    // with the reason in *error.
    [[nodiscard]] static int OpenChecked(const std::string& path, const SerialSettings& settings,
                                         std::string* error);

    int fd_ = -1;
    std::string path_;
    mutable std::mutex mutex_;  // guards settings_
    SerialSettings settings_;
};

}  // namespace horalux
