/*
 * Configures and drives a Linux serial port through the kernel's termios2 interface, which accepts
 * any bit rate through BOTHER rather than only the fixed Bxxx codes. Attributes are read into
 * TermiosWords, then edited by ComposeTermios (full framing) or SetRateWords (rate only).
 * ApplyWords writes them back and reads the rate again, failing if the port is more than 3% off.
 * CSerialPort owns one descriptor that is opened with TIOCEXCL and an exclusive flock, and keeps
 * its settings under a mutex so that SetRate and Reopen cannot interleave. Free helpers map
 * rate-table indices and format settings as text like "9600 8N1".
 */
#include "link/serial_port.h"

// termios2 and its ioctls come from the kernel headers; <termios.h> from the
// C library declares a different struct termios and must not be mixed in.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace horalux {

namespace {

// A UART rounds the rate to what its divisor can make; a read-back further
// off than this means the port cannot run at the rate asked for.
constexpr std::int64_t kRateTolerancePercent = 3;

// Written into VSTART and VSTOP by ComposeTermios for every handshake choice, so they are already
// in place if Xon/Xoff is chosen later.
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

// Every enumerator returns inside the switch, so '?' is reached only for a value outside the enum.
char ParityLetter(Parity parity) {
    switch (parity) {
        case Parity::None:
            return 'N';
        case Parity::Odd:
            return 'O';
        case Parity::Even:
            return 'E';
        case Parity::Space:
            return 'S';
        case Parity::Mark:
            return 'M';
    }
    return '?';
}

// Compares in 64 bits so that difference times 100 cannot overflow. For wanted 4800 the limit is
// 4800*3 = 14400: actual 4900 gives 100*100 = 10000 and passes, while actual 5000 gives 20000 and
// fails. Callers reject nonpositive wanted rates before reaching here.
bool RateCloseEnough(std::uint32_t actual, std::int32_t wanted) {
    const std::int64_t difference = std::llabs(std::int64_t{actual} - wanted);
    return difference * 100 <= std::int64_t{wanted} * kRateTolerancePercent;
}

// Only EINTR is retried; any other failure returns -1 with errno left as the kernel set it, which
// callers then turn into text or return.
int Ioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

// Any index outside the table, negative included, falls back to 4800. For example, -1 gives 4800.
std::int32_t RateFromIndex(std::int32_t rateIndex) {
    if (rateIndex < 0 || rateIndex >= static_cast<std::int32_t>(kPortRates.size())) {
        return 4800;
    }
    return kPortRates[static_cast<std::size_t>(rateIndex)];
}

// Returns the position of the first exact match, so it inverts RateFromIndex only for rates listed
// in kPortRates; any other rate gives nullopt.
std::optional<std::int32_t> PortRateIndex(std::int32_t bitsPerSecond) {
    const auto it = std::find(kPortRates.begin(), kPortRates.end(), bitsPerSecond);
    if (it == kPortRates.end()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(it - kPortRates.begin());
}

// For 9600 bit/s, 8 data bits, no parity and 1 stop bit this builds "9600 8N1"; only the rate is
// followed by a space.
std::string FormatSerialSettings(const SerialSettings& settings) {
    std::string text = std::to_string(settings.bitsPerSecond);
    text += ' ';
    text += std::to_string(settings.dataBits);
    text += ParityLetter(settings.parity);
    text += std::to_string(settings.stopBits);
    return text;
}

namespace {

// Makes the std::copy calls in ToWords and FromWords move exactly the whole control-character
// array in both directions.
static_assert(sizeof(TermiosWords::cc) == sizeof(termios2::c_cc));

// Copies field by field; c_line is not carried, so ApplyWords writes it from its value-initialised
// struct as zero.
TermiosWords ToWords(const termios2& tio) {
    TermiosWords words;
    words.iflag = tio.c_iflag;
    words.oflag = tio.c_oflag;
    words.cflag = tio.c_cflag;
    words.lflag = tio.c_lflag;
    std::copy(std::begin(tio.c_cc), std::end(tio.c_cc), words.cc.begin());
    words.ispeed = tio.c_ispeed;
    words.ospeed = tio.c_ospeed;
    return words;
}

void FromWords(const TermiosWords& words, termios2& tio) {
    tio.c_iflag = words.iflag;
    tio.c_oflag = words.oflag;
    tio.c_cflag = words.cflag;
    tio.c_lflag = words.lflag;
    std::copy(words.cc.begin(), words.cc.end(), std::begin(tio.c_cc));
    tio.c_ispeed = words.ispeed;
    tio.c_ospeed = words.ospeed;
}

// The kernel may accept a rate but round it to what the UART divisor allows, so the attributes are
// read back after setting. Only the output speed is compared, and the failure text gives both the
// asked-for and the actual rate.
LinkResult ApplyWords(int fd, const TermiosWords& words) {
    termios2 tio{};
    FromWords(words, tio);
    if (Ioctl(fd, TCSETS2, &tio) < 0) {
        return LinkResult::Failure(ErrorText(errno));
    }
    termios2 check{};
    if (Ioctl(fd, TCGETS2, &check) < 0) {
        return LinkResult::Failure(ErrorText(errno));
    }
    const auto wanted = static_cast<std::int32_t>(words.ospeed);
    if (!RateCloseEnough(check.c_ospeed, wanted)) {
        return LinkResult::Failure("the port cannot run at " + std::to_string(wanted) +
                                   " bit/s (it gives " + std::to_string(check.c_ospeed) + ")");
    }
    return LinkResult::Success();
}

// Clears both the output and the input baud code fields (CIBAUD is the input field shifted by
// IBSHIFT) and puts BOTHER in each, so the kernel takes c_ispeed and c_ospeed as literal bit
// rates.
void SetRateWords(TermiosWords& words, std::int32_t bitsPerSecond) {
    words.cflag &= ~static_cast<std::uint32_t>(CBAUD | CIBAUD);
    words.cflag |= BOTHER | (BOTHER << IBSHIFT);
    words.ispeed = static_cast<std::uint32_t>(bitsPerSecond);
    words.ospeed = static_cast<std::uint32_t>(bitsPerSecond);
}

}  // namespace

// All checks come before any edit, so a failure leaves words untouched. After that only named bits
// are changed, and every other bit keeps the value read from the device.
LinkResult ComposeTermios(TermiosWords& words, const SerialSettings& settings) {
    if (settings.handshake == Handshake::DtrDsr) {
        return LinkResult::Failure(
            "DTR/DSR handshake is not available on Linux serial ports; choose None, Xon/Xoff or "
            "RTS/CTS");
    }
    if (settings.dataBits != 7 && settings.dataBits != 8) {
        return LinkResult::Failure(std::to_string(settings.dataBits) +
                                   " data bits are not supported (7 or 8)");
    }
    if (settings.stopBits != 1 && settings.stopBits != 2) {
        return LinkResult::Failure(std::to_string(settings.stopBits) +
                                   " stop bits are not supported (1 or 2)");
    }
    if (settings.bitsPerSecond <= 0) {
        return LinkResult::Failure("invalid rate " + std::to_string(settings.bitsPerSecond) +
                                   " bit/s");
    }
    // Raw input: no break, parity marking, stripping, CR/LF mapping or flow
    // control unless chosen below. A break is ignored rather than read as 0.
    words.iflag &=
        ~static_cast<std::uint32_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                    IXOFF | IXANY | IGNPAR | INPCK | IUCLC | IMAXBEL);
    words.iflag |= IGNBRK;
    words.oflag &= ~static_cast<std::uint32_t>(OPOST);
    words.lflag &=
        ~static_cast<std::uint32_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // Every framing bit is cleared first, so a setting left from earlier, such as CSTOPB or
    // CMSPAR, cannot remain after the new choice is ORed in.
    words.cflag &= ~static_cast<std::uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL: the port ignores DCD, so a 1PPS pulse on DCD never hangs it up.
    words.cflag |= CLOCAL | CREAD;
    words.cflag |= settings.dataBits == 7 ? CS7 : CS8;
    if (settings.stopBits == 2) {
        words.cflag |= CSTOPB;
    }
    switch (settings.parity) {
        case Parity::None:
            break;
        case Parity::Odd:
            words.cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            words.cflag |= PARENB;
            break;
        case Parity::Space:
            words.cflag |= PARENB | CMSPAR;
            break;
        case Parity::Mark:
            words.cflag |= PARENB | CMSPAR | PARODD;
            break;
    }
    if (settings.parity != Parity::None) {
        // A byte that fails the check is read as 0 (no PARMRK, no IGNPAR);
        // the framers' checksums then reject the message.
        words.iflag |= INPCK;
    }
    if (settings.handshake == Handshake::XonXoff) {
        words.iflag |= IXON | IXOFF;
    } else if (settings.handshake == Handshake::RtsCts) {
        words.cflag |= CRTSCTS;
    }
    words.cc[VSTART] = kXon;
    words.cc[VSTOP] = kXoff;
    // These govern blocking reads: return as soon as one byte is there, with no inter-byte timer.
    words.cc[VMIN] = 1;
    words.cc[VTIME] = 0;
    SetRateWords(words, settings.bitsPerSecond);
    return LinkResult::Success();
}

// Reverses ComposeTermios for reporting. Any CSIZE other than CS5–CS7 is shown as 8 bits. Xon/Xoff
// counts only when both IXON and IXOFF are set, and raw looks only at lflag and oflag, not at
// iflag.
SerialLineState DecodeTermios(const TermiosWords& words) {
    SerialLineState state;
    state.inputBitsPerSecond = words.ispeed;
    state.outputBitsPerSecond = words.ospeed;
    switch (words.cflag & CSIZE) {
        case CS5:
            state.dataBits = 5;
            break;
        case CS6:
            state.dataBits = 6;
            break;
        case CS7:
            state.dataBits = 7;
            break;
        default:
            state.dataBits = 8;
            break;
    }
    if ((words.cflag & PARENB) == 0) {
        state.parity = Parity::None;
    } else if ((words.cflag & CMSPAR) != 0) {
        state.parity = (words.cflag & PARODD) != 0 ? Parity::Mark : Parity::Space;
    } else {
        state.parity = (words.cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
    }
    state.stopBits = (words.cflag & CSTOPB) != 0 ? 2 : 1;
    state.parityCheck = (words.iflag & INPCK) != 0;
    state.localLines = (words.cflag & CLOCAL) != 0;
    state.receiverOn = (words.cflag & CREAD) != 0;
    state.rtsCts = (words.cflag & CRTSCTS) != 0;
    state.xonXoff = (words.iflag & IXON) != 0 && (words.iflag & IXOFF) != 0;
    state.raw = (words.lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (words.oflag & OPOST) == 0;
    state.xonChar = words.cc[VSTART];
    state.xoffChar = words.cc[VSTOP];
    return state;
}

// Starts from the device's current attributes, so bits that ComposeTermios does not touch are
// written back unchanged. Validation errors return before anything reaches the device.
LinkResult ConfigureSerialFd(int fd, const SerialSettings& settings) {
    termios2 tio{};
    if (Ioctl(fd, TCGETS2, &tio) < 0) {
        return LinkResult::Failure(ErrorText(errno));
    }
    TermiosWords words = ToWords(tio);
    const LinkResult composed = ComposeTermios(words, settings);
    if (!composed.ok) {
        return composed;
    }
    return ApplyWords(fd, words);
}

// Any ioctl failure gives nullopt, and the errno value is not passed on.
std::optional<SerialLineState> ReadSerialLineState(int fd) {
    termios2 tio{};
    if (Ioctl(fd, TCGETS2, &tio) < 0) {
        return std::nullopt;
    }
    return DecodeTermios(ToWords(tio));
}

// Returns 0, or the errno value on failure, in which case out is left as it was.
int ReadModemLines(int fd, ModemLines& out) {
    int bits = 0;
    if (Ioctl(fd, TIOCMGET, &bits) < 0) {
        return errno;
    }
    out.dcd = (bits & TIOCM_CD) != 0;
    out.cts = (bits & TIOCM_CTS) != 0;
    out.dsr = (bits & TIOCM_DSR) != 0;
    out.ri = (bits & TIOCM_RI) != 0;
    out.dtr = (bits & TIOCM_DTR) != 0;
    out.rts = (bits & TIOCM_RTS) != 0;
    return 0;
}

// TIOCGICOUNT reports the driver's running transition counters; the driver's rng field is stored
// as ri. Returns 0 or an errno value, like ReadModemLines.
int ReadModemCounts(int fd, ModemCounts& out) {
    serial_icounter_struct counts{};
    if (Ioctl(fd, TIOCGICOUNT, &counts) < 0) {
        return errno;
    }
    out.dcd = static_cast<std::uint32_t>(counts.dcd);
    out.cts = static_cast<std::uint32_t>(counts.cts);
    out.dsr = static_cast<std::uint32_t>(counts.dsr);
    out.ri = static_cast<std::uint32_t>(counts.rng);
    return 0;
}

int WaitModemChange(int fd) {
    // Not retried on EINTR: a signal is how the waiting thread is stopped.
    const unsigned long lines = TIOCM_CD | TIOCM_CTS | TIOCM_DSR;
    // TIOCMIWAIT takes its mask by value, not through a pointer, and the call blocks until DCD,
    // CTS or DSR changes; RI is not watched.
    return ::ioctl(fd, TIOCMIWAIT, lines) < 0 ? errno : 0;
}

CSerialPort::~CSerialPort() {
    Close();
}

// Returns the descriptor, or -1 with *error set. Every failure after open goes through fail, which
// closes the descriptor. O_NONBLOCK keeps open from waiting for carrier, and O_NOCTTY keeps the
// port from becoming the controlling terminal.
int CSerialPort::OpenChecked(const std::string& path, const SerialSettings& settings,
                             std::string* error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = ErrorText(errno);
        return -1;
    }
    const auto fail = [fd, error](std::string text) {
        *error = std::move(text);
        ::close(fd);
        return -1;
    };
    struct stat info {};
    if (::fstat(fd, &info) < 0) {
        return fail(ErrorText(errno));
    }
    // The two checks reject regular files and character devices that are not terminals before any
    // terminal ioctl is issued.
    if (!S_ISCHR(info.st_mode)) {
        return fail("not a serial port (not a character device)");
    }
    if (::isatty(fd) == 0) {
        return fail("not a serial port (not a terminal device)");
    }
    // TIOCEXCL refuses further opens by other programs (root excepted); the
    // flock also holds against root and against programs that lock likewise.
    (void)Ioctl(fd, TIOCEXCL, nullptr);
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        // A lock already held shows up as EWOULDBLOCK and is reported as EBUSY, so the message
        // says the device is busy.
        const int code = errno == EWOULDBLOCK ? EBUSY : errno;
        return fail(ErrorText(code));
    }
    const LinkResult configured = ConfigureSerialFd(fd, settings);
    if (!configured.ok) {
        return fail(configured.errorText);
    }
    // DTR and RTS on; a pseudo-terminal has no modem lines and refuses.
    int lines = TIOCM_DTR | TIOCM_RTS;
    // ENOTTY and EINVAL are tolerated, so a pseudo-terminal still opens; any other failure closes
    // the port.
    if (Ioctl(fd, TIOCMBIS, &lines) < 0 && errno != ENOTTY && errno != EINVAL) {
        return fail(ErrorText(errno));
    }
    return fd;
}

// Closes any open port first, so a failed Open leaves the object closed. Only settings_ is written
// under the mutex; fd_ and path_ are set before it is taken.
LinkResult CSerialPort::Open(const std::string& path, const SerialSettings& settings) {
    Close();
    std::string error;
    const int fd = OpenChecked(path, settings, &error);
    if (fd < 0) {
        return LinkResult::Failure(error);
    }
    fd_ = fd;
    path_ = path;
    std::lock_guard lock(mutex_);
    settings_ = settings;
    return LinkResult::Success();
}

// Calling it again does nothing. The exclusive flag is cleared before the descriptor is closed.
void CSerialPort::Close() {
    if (fd_ < 0) {
        return;
    }
    (void)Ioctl(fd_, TIOCNXCL, nullptr);
    ::close(fd_);  // also drops the flock
    fd_ = -1;
    path_.clear();
}

SerialSettings CSerialPort::Settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

// Changes only the rate bits of the device's current attributes and keeps the rest. settings_
// records the new rate only after ApplyWords confirms the read-back is within tolerance.
LinkResult CSerialPort::SetRate(std::int32_t bitsPerSecond) {
    if (fd_ < 0) {
        return LinkResult::Failure("the port is not open");
    }
    if (bitsPerSecond <= 0) {
        return LinkResult::Failure("invalid rate " + std::to_string(bitsPerSecond) + " bit/s");
    }
    std::lock_guard lock(mutex_);
    termios2 tio{};
    if (Ioctl(fd_, TCGETS2, &tio) < 0) {
        return LinkResult::Failure(ErrorText(errno));
    }
    TermiosWords words = ToWords(tio);
    SetRateWords(words, bitsPerSecond);
    LinkResult result = ApplyWords(fd_, words);
    if (result.ok) {
        settings_.bitsPerSecond = bitsPerSecond;
    }
    return result;
}

// nullopt both when the port is closed and when the ioctl fails.
std::optional<ModemLines> CSerialPort::GetModemLines() const {
    ModemLines lines;
    if (fd_ < 0 || ReadModemLines(fd_, lines) != 0) {
        return std::nullopt;
    }
    return lines;
}

std::optional<ModemCounts> CSerialPort::Counts() const {
    ModemCounts counts;
    if (fd_ < 0 || ReadModemCounts(fd_, counts) != 0) {
        return std::nullopt;
    }
    return counts;
}

// Both calls pass stopFd through with the current fd_; Read also passes timeoutMs.
IoResult CSerialPort::Read(std::span<std::uint8_t> buffer, int stopFd, int timeoutMs) {
    return ReadFromFd(fd_, buffer, stopFd, timeoutMs, false);
}

IoResult CSerialPort::Write(std::span<const std::uint8_t> bytes, int stopFd) {
    return WriteToFd(fd_, bytes, stopFd, false);
}

// Drops this process's exclusive flag and flock first, then opens path_ again with the saved
// settings_. The new descriptor goes to MoveDescriptorOnto with fd_ as target, so fd_ keeps its
// number. If OpenChecked fails, the old descriptor stays open but without its lock or exclusive
// flag.
LinkResult CSerialPort::Reopen(int /*stopFd*/) {
    if (fd_ < 0) {
        return LinkResult::Failure("the port is not open");
    }
    // The old device may still be the same node (a transient error): let go
    // of it first, or our own lock and exclusive flag would refuse us.
    (void)Ioctl(fd_, TIOCNXCL, nullptr);
    (void)::flock(fd_, LOCK_UN);
    // Held to the end, so that a rate change cannot fall between reading
    // the settings and moving the new device into place.
    std::lock_guard lock(mutex_);
    std::string error;
    const int fd = OpenChecked(path_, settings_, &error);
    if (fd < 0) {
        return LinkResult::Failure(error);
    }
    if (LinkResult moved = MoveDescriptorOnto(fd, fd_); !moved.ok) {
        return moved;
    }
    return LinkResult::Success();
}

// Reads the settings through Settings(), which takes the mutex; the result looks like the path
// followed by "9600 8N1".
std::string CSerialPort::Describe() const {
    if (fd_ < 0) {
        return "not open";
    }
    return path_ + " " + FormatSerialSettings(Settings());
}

}  // namespace horalux
