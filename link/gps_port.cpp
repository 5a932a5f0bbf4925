/*
 * Opens a serial port or a TCP link, as the settings choose, and runs two worker threads over it.
 * The receive thread reads chunks and feeds them to a framer that queues messages for the engine.
 * The transmit thread takes commands from gpsTxList and writes them. A single eventfd, stopFd_, is
 * the stop signal passed into every blocking wait: StopThreads writes it, joins both threads and
 * drains it, so link_ may change only after that join. A lost link is reopened in place by the
 * receive thread through Recover, and on a serial port a 1PPS capture runs on the port's
 * descriptor.
 */
#include "link/gps_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "link/framers.h"

namespace horalux {

namespace {

// Commands end in CR LF, except binary ones that start with DLE (0x10) and
// carry their own end.
constexpr char kDle = 0x10;

// Uses the system's error text when the loss carried an error code, otherwise a fixed text by link
// kind; a peer that closes a TCP connection cleanly gives errorCode 0 and so "connection closed by
// the receiver".
std::string LostReason(const IoResult& lost, bool tcp) {
    if (lost.errorCode != 0) {
        return ErrorText(lost.errorCode);
    }
    return tcp ? "connection closed by the receiver" : "the device hung up";
}

}  // namespace

CGpsPort::CGpsPort(IEventLoop& loop, GpsHandOver& handOver, const IClock& clock,
                   INotifier& notifier, std::function<void()> onGpsData,
                   std::function<void(PcStamp)> onPps)
    : CGpsPort(loop, handOver, clock, notifier, std::move(onGpsData), std::move(onPps), Options{}) {
}

// If eventfd fails, stopFd_ stays negative and every later open fails in OpenLink with the EMFILE
// text, so no thread ever runs without a stop signal.
CGpsPort::CGpsPort(IEventLoop& loop, GpsHandOver& handOver, const IClock& clock,
                   INotifier& notifier, std::function<void()> onGpsData,
                   std::function<void(PcStamp)> onPps, Options options)
    : loop_(loop),
      handOver_(handOver),
      notifier_(notifier),
      onGpsData_(std::move(onGpsData)),
      onPps_(std::move(onPps)),
      options_(options),
      ppsFactory_([](int fd) { return std::make_unique<CSerialPpsSource>(fd); }),
      stopFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      pps_(loop, handOver, clock, options.reopenInterval) {}

// CloseGpsPort joins every thread that waits on stopFd_, and only then is the descriptor closed.
CGpsPort::~CGpsPort() {
    CloseGpsPort();
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
}

std::string CGpsPort::PortLabel() const {
    if (settings_.portName == kGpsTcpPortText) {
        const auto address = ParseGpsTcpAddress(settings_.tcpAddress);
        return std::string(kGpsTcpPortText) + (address ? " " + FormatTcpAddress(*address) : "");
    }
    return settings_.portName;
}

// Each failure stores its reason in lastOpenError_ and warns only when not quiet; link_ is set
// only on success, so a failed open leaves it null.
bool CGpsPort::OpenLink(bool quiet) {
    const auto fail = [this, quiet](const std::string& reason) {
        lastOpenError_ = reason;
        if (!quiet) {
            notifier_.Notify(NoticeKind::Warning,
                             "ERROR: while opening GPS port " + PortLabel() + " - " + reason);
        }
        return false;
    };
    // Cleared first, so that after a successful open LastOpenError is empty.
    lastOpenError_.clear();
    if (stopFd_ < 0) {
        return fail(ErrorText(EMFILE));
    }
    if (settings_.portName == kGpsTcpPortText) {
        const auto address = ParseGpsTcpAddress(settings_.tcpAddress);
        if (!address) {
            return fail("invalid TCP/IP address \"" + settings_.tcpAddress +
                        "\" (the form is 192.168.10.123 or 192.168.10.123:9761)");
        }
        // Blocks the calling engine thread for up to tcpConnectTimeout.
        const LinkResult connected = tcp_.Connect(*address, options_.tcpConnectTimeout);
        if (!connected.ok) {
            return fail(connected.errorText);
        }
        link_ = &tcp_;
        return true;
    }
    if (settings_.portName.empty()) {
        return fail("no port chosen");
    }
    const LinkResult opened = serial_.Open(settings_.portName, settings_.serial);
    if (!opened.ok) {
        return fail(opened.errorText);
    }
    link_ = &serial_;
    return true;
}

bool CGpsPort::OpenGpsPort() {
    return Open(false);
}

bool CGpsPort::RetryGpsPort() {
    return Open(true);
}

// Closing comes first: the old threads are joined before the lists and counters are reset, so no
// worker touches them meanwhile. linkReturns_ is not reset, because it counts over the object's
// whole life.
bool CGpsPort::Open(bool quiet) {
    CloseGpsPort();
    handOver_.gpsRxList.RemoveAll();
    handOver_.gpsTxList.RemoveAll();
    commandsWritten_.store(0);
    commandsDropped_.store(0);
    reopenAttempts_.store(0);
    lost_.store(false);
    if (!OpenLink(quiet)) {
        return false;
    }
    // The link kind and the label are fixed now and handed to the thread by value, so the receive
    // thread never reads settings_, which the engine may change while it runs.
    const bool tcp = link_ == &tcp_;
    receiveThread_ = std::thread([this, label = PortLabel(), tcp] { ReceiveLoop(label, tcp); });
    transmitThread_ = std::thread([this] { TransmitLoop(); });
    if (!tcp) {
        StartPpsCapture();
    }
    return true;
}

// Does nothing without a 1PPS line or a factory. The source is built on the open serial
// descriptor, and the failure callback turns an error code into a Warning that names the line and
// the port.
void CGpsPort::StartPpsCapture() {
    if (settings_.ppsLine == PpsLine::None || !ppsFactory_) {
        return;
    }
    std::unique_ptr<IPpsSource> source = ppsFactory_(serial_.Fd());
    if (!source) {
        return;  // the factory said why
    }
    const std::string failureText = std::string("1PPS capture on ") +
                                    PpsLineName(settings_.ppsLine) + " of " + PortLabel() +
                                    " is not available - ";
    // The lambda holds the notifier by reference and its text by copy, so nothing in it refers to
    // this object.
    INotifier& notifier = notifier_;
    (void)pps_.Start(std::move(source), settings_.ppsLine, onPps_,
                     [&notifier, failureText](int errorCode) {
                         notifier.Notify(NoticeKind::Warning, failureText + ErrorText(errorCode));
                     });
}

void CGpsPort::StopPpsCapture() {
    pps_.Stop();
}

// Only on an open serial link whose capture has stopped; a closed port (link_ null) or a TCP link
// does nothing.
void CGpsPort::RearmPpsCapture() {
    if (link_ != &serial_ || pps_.IsRunning()) {
        return;
    }
    StartPpsCapture();
}

// The capture is stopped even when neither worker thread runs.
void CGpsPort::StopThreads() {
    pps_.Stop();
    if (!receiveThread_.joinable() && !transmitThread_.joinable()) {
        return;
    }
    // The eventfd stays readable until it is drained below, so every thread
    // sees the request in each of its waits.
    const std::uint64_t one = 1;
    ssize_t written;
    do {
        // Retried on EINTR, because a lost stop request would leave both joins below waiting
        // forever.
        written = ::write(stopFd_, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    if (receiveThread_.joinable()) {
        receiveThread_.join();
    }
    if (transmitThread_.joinable()) {
        transmitThread_.join();
    }
    // Draining resets the eventfd; without it, the threads started by the next open would see a
    // stop request at once and end.
    std::uint64_t value = 0;
    ssize_t got;
    do {
        got = ::read(stopFd_, &value, sizeof value);
    } while (got < 0 && errno == EINTR);
}

// The links are closed only after the threads are joined, so no worker is left using a closed
// descriptor; both are closed whichever one was open.
void CGpsPort::CloseGpsPort() {
    StopThreads();
    serial_.Close();
    tcp_.Close();
    link_ = nullptr;
}

// For example, SetGpsPortRate(14400) on an open serial port changes the line and records 14400 in
// settings_, so the next open of that port uses it; a refused rate such as -5 leaves settings_
// unchanged.
bool CGpsPort::SetGpsPortRate(std::int32_t bitsPerSecond) {
    if (link_ == &tcp_) {
        // The TCP link has no line rate: the change succeeds without doing
        // anything, so that a receiver behind it can be initialised.
        return true;
    }
    if (link_ != &serial_) {
        return false;
    }
    const LinkResult changed = serial_.SetRate(bitsPerSecond);
    if (!changed.ok) {
        return false;
    }
    settings_.serial.bitsPerSecond = bitsPerSecond;
    (void)loop_.RunUntil([] { return false; }, options_.rateSettleTime);
    return true;
}

// Only the serial port adds " lost"; the TCP link's own description reports its state, such as
// "disconnected".
std::string CGpsPort::Describe() const {
    if (link_ == nullptr) {
        return "not open";
    }
    if (link_ == &serial_ && lost_.load()) {
        return serial_.Describe() + " lost";
    }
    return link_->Describe();
}

// Called from the worker threads; the notifier runs later as a task on the event loop.
void CGpsPort::PostNotice(NoticeKind kind, std::string text) {
    INotifier& notifier = notifier_;
    loop_.Post([&notifier, kind, message = std::move(text)] { notifier.Notify(kind, message); });
}

// Posts one Warning, then tries a reopen every interval until one succeeds or a stop is requested.
// With a 10 ms interval, three failed tries and one success give reopenAttempts_ 4, linkReturns_
// 1, one Warning and one Information. lost_ is true meanwhile, so Describe reports " lost".
bool CGpsPort::Recover(const IoResult& lost, const std::string& label, bool tcp) {
    const auto interval = tcp ? options_.tcpRetryInterval : options_.reopenInterval;
    if (tcp) {
        PostNotice(NoticeKind::Warning, "GPS TCP/IP link " + label + " lost (" +
                                            LostReason(lost, tcp) + "), trying again every " +
                                            std::to_string(interval.count()) + " ms");
    } else {
        PostNotice(NoticeKind::Warning, "GPS port " + label + " lost (" + LostReason(lost, tcp) +
                                            "), waiting for it to return");
    }
    lost_.store(true);
    for (;;) {
        if (WaitForStop(stopFd_, static_cast<int>(interval.count()))) {
            return false;
        }
        // The reopen gets stopFd_ too, so a close can also cut a reopen that blocks.
        const bool reopened = link_->Reopen(stopFd_).ok;
        reopenAttempts_.fetch_add(1);
        if (reopened) {
            break;
        }
    }
    lost_.store(false);
    linkReturns_.fetch_add(1);
    PostNotice(NoticeKind::Information, tcp ? "GPS TCP/IP link " + label + " connected again"
                                            : "GPS port " + label + " open again");
    return true;
}

// The framer and the queue belong to this thread alone; the queue posts a copy of onGpsData_ to
// the loop, and only when a handler was given.
void CGpsPort::ReceiveLoop(std::string label, bool tcp) {
    CGpsFramer framer;
    IEventLoop& loop = loop_;
    CGpsRxQueue queue(handOver_, [&loop, notify = onGpsData_] {
        if (notify) {
            loop.Post(notify);
        }
    });
    std::vector<std::uint8_t> buffer(kGpsReadChunkBytes);
    for (;;) {
        const IoResult result = link_->Read(buffer, stopFd_, -1);
        switch (result.status) {
            case IoStatus::Done:
                // Only result.bytes of the chunk are fed, not the whole buffer.
                framer.Feed(handOver_, std::span(buffer.data(), result.bytes), queue);
                break;
            case IoStatus::Timeout:
                break;
            case IoStatus::Stopped:
                return;
            case IoStatus::Gone:
            case IoStatus::Failed:
                if (!Recover(result, label, tcp)) {
                    return;
                }
                // A message cut by the loss must not be joined to new bytes.
                framer.Reset();
                break;
        }
    }
}

// Wait(0) never blocks. Each token drains the whole list, so one token can cover several commands,
// and a later token may find the list empty and just loops. Without a token, the thread sleeps in
// poll on the semaphore's eventfd and on stopFd_.
void CGpsPort::TransmitLoop() {
    SharedSemaphore& ready = *handOver_.txReadySem;
    for (;;) {
        if (ready.Wait(0) == kWaitObject0) {
            while (!handOver_.gpsTxList.IsEmpty()) {
                std::string command = handOver_.gpsTxList.RemoveHead();
                // An empty command also gets CR LF; only one that starts with DLE is sent
                // unchanged.
                if (command.empty() || command.front() != kDle) {
                    command += "\r\n";
                }
                // One byte per char: binary commands travel as text.
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(command.data());
                // The write watches stopFd_, so closing the port ends a write the other side never
                // reads.
                const IoResult result = link_->Write(std::span(bytes, command.size()), stopFd_);
                if (result.status == IoStatus::Stopped) {
                    return;
                }
                // Any other failure drops the command.
                (result.status == IoStatus::Done ? commandsWritten_ : commandsDropped_)
                    .fetch_add(1);
            }
            continue;
        }
        // Wait(0) found no token and drained the eventfd under the
        // semaphore's lock, so a release from now on makes it readable again.
        pollfd fds[2] = {{ready.EventFd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int polled = ::poll(fds, 2, -1);
        // Any poll error other than EINTR ends the thread.
        if (polled < 0 && errno != EINTR) {
            return;
        }
        // A stop request ends the thread even when a token arrived at the same time.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
    }
}

}  // namespace horalux
