// The GPS port side: the serial port or the TCP link to the receiver, the
// receive thread that frames its bytes, the transmit thread that writes the
// engine's commands, and the 1PPS capture thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/receiver_state.h"
#include "link/gps_port_control.h"
#include "link/hand_over.h"
#include "link/pps_capture.h"
#include "link/serial_port.h"
#include "link/tcp_link.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"

namespace horalux {

// The port text that selects the TCP link instead of a serial port.
inline constexpr std::string_view kGpsTcpPortText = "TCP/IP";

struct GpsPortSettings {
    // Device path ("/dev/ttyUSB0", "/dev/serial/by-id/..."), or
    // kGpsTcpPortText for the TCP link.
    std::string portName;
    // With the TCP link: "192.168.10.123" or "192.168.10.123:5000"
    // (ParseGpsTcpAddress).
    std::string tcpAddress;
    SerialSettings serial;
    // Serial port only; the TCP link has no modem lines.
    PpsLine ppsLine = PpsLine::Dcd;
};

// Bytes per read of the receive thread.
inline constexpr std::size_t kGpsReadChunkBytes = 2048;

class CGpsPort final : public IGpsPortControl {
  public:
    struct Options {
        // A removed serial device is looked for again this often.
        std::chrono::milliseconds reopenInterval{1000};
        // A dropped TCP connection is tried again this often.
        std::chrono::milliseconds tcpRetryInterval{3000};
        // Longest wait for one TCP connect.
        std::chrono::milliseconds tcpConnectTimeout{3000};
        // Pause after a rate change (the loop keeps running meanwhile).
        std::chrono::milliseconds rateSettleTime{250};
    };
    // Makes the 1PPS source for an open serial port descriptor. The default
    // reads the port's modem lines (CSerialPpsSource); a kernel PPS device
    // or a test fake may stand in. Null: no capture (the factory reports why).
    using PpsSourceFactory = std::function<std::unique_ptr<IPpsSource>(int fd)>;

    // onGpsData: engine thread; messages wait in handOver.gpsRxList (posted
    // once per gpsPostSem token). onPps: engine thread; an accepted 1PPS
    // edge with its stamp (posted once per ppsPostSem token).
    // REQUIRES: loop, handOver, clock and notifier outlive this object, and
    // the handlers and the notifier stay valid while the loop holds tasks
    // that the threads posted.
    CGpsPort(IEventLoop& loop, GpsHandOver& handOver, const IClock& clock, INotifier& notifier,
             std::function<void()> onGpsData, std::function<void(PcStamp)> onPps);
    CGpsPort(IEventLoop& loop, GpsHandOver& handOver, const IClock& clock, INotifier& notifier,
             std::function<void()> onGpsData, std::function<void(PcStamp)> onPps, Options options);
    // Stops the threads and closes the port.
    ~CGpsPort() override;
    CGpsPort(const CGpsPort&) = delete;
    CGpsPort& operator=(const CGpsPort&) = delete;

    // Engine thread. Used by the next OpenGpsPort.
    void SetSettings(GpsPortSettings settings) { settings_ = std::move(settings); }
    [[nodiscard]] const GpsPortSettings& Settings() const { return settings_; }
    // Engine thread. Used by the next OpenGpsPort.
    void SetPpsSourceFactory(PpsSourceFactory factory) { ppsFactory_ = std::move(factory); }

    // Engine thread. Stops what runs (each thread joined), empties
    // gpsRxList and gpsTxList, opens the serial port or connects the TCP
    // link, then starts the receive and transmit threads and, on a serial
    // port with a 1PPS line, the capture thread. On failure the notifier
    // gets "ERROR: while opening GPS port " + port name + " - " + reason
    // (a Warning), nothing runs, and the result is false. An invalid TCP
    // address fails likewise; clearing the stored text is the settings
    // holder's part.
    //
    // While open: a removed serial device or a dropped connection is
    // reported once (Warning), then looked for every reopenInterval or
    // tcpRetryInterval until it is back (Information) or the port is closed.
    bool OpenGpsPort() override;
    // Engine thread. OpenGpsPort without the notice when it fails (a retry
    // of a port known to be missing); the reason is in LastOpenError.
    bool RetryGpsPort();
    [[nodiscard]] const std::string& LastOpenError() const { return lastOpenError_; }
    // Engine thread. On a serial port changes its rate and runs the loop for
    // rateSettleTime; on the TCP link a successful no-op; false when nothing
    // is open or the change failed.
    bool SetGpsPortRate(std::int32_t bitsPerSecond) override;
    void StopPpsCapture() override;
    // Starts the capture thread again on the open serial port (a new source
    // from the factory), when it does not run.
    void RearmPpsCapture() override;
    void CloseGpsPort() override;
    // "/dev/ttyUSB0 9600 8N1" (with " lost" while a removed device is
    // waited for), "TCP 192.168.1.5:9761 connected", "not open".
    [[nodiscard]] std::string Describe() const override;

    // Engine thread. Something is open (serial port or TCP link).
    [[nodiscard]] bool IsOpen() const { return link_ != nullptr; }
    // Any thread. Counters since the last OpenGpsPort, for status and tests.
    [[nodiscard]] std::uint64_t CommandsWritten() const { return commandsWritten_.load(); }
    [[nodiscard]] std::uint64_t CommandsDropped() const { return commandsDropped_.load(); }
    // Attempts to open a lost device or connection again.
    [[nodiscard]] std::uint64_t ReopenAttempts() const { return reopenAttempts_.load(); }
    // Any thread. Lost devices or connections that came back, counted over
    // the whole life of this object (the receiver behind a returned link
    // must be set up again).
    [[nodiscard]] std::uint64_t LinkReturns() const { return linkReturns_.load(); }
    // The capture thread's counters (see CPpsCapture).
    [[nodiscard]] const CPpsCapture& PpsCapture() const { return pps_; }

  private:
    // The port name as the texts name it.
    [[nodiscard]] std::string PortLabel() const;
    [[nodiscard]] bool OpenLink(bool quiet);
    bool Open(bool quiet);
    void StartPpsCapture();
    void StopThreads();
    // Worker threads: hand a notice to the engine thread.
    void PostNotice(NoticeKind kind, std::string text);
    // label: the port as the notices name it; tcp: the link is the TCP one.
    void ReceiveLoop(std::string label, bool tcp);
    void TransmitLoop();
    // Receive thread, after the link was lost: reports it, then reopens it
    // every interval. False when stopped meanwhile.
    [[nodiscard]] bool Recover(const IoResult& lost, const std::string& label, bool tcp);

    IEventLoop& loop_;
    GpsHandOver& handOver_;
    INotifier& notifier_;
    const std::function<void()> onGpsData_;
    const std::function<void(PcStamp)> onPps_;
    const Options options_;

    GpsPortSettings settings_;
    PpsSourceFactory ppsFactory_;
    CSerialPort serial_;
    CTcpLink tcp_;
    // The open link, or null. Set before the threads start and cleared
    // after they were joined.
    IByteLink* link_ = nullptr;
    int stopFd_ = -1;  // eventfd; readable from the stop request until every thread is joined
    std::thread receiveThread_;
    std::thread transmitThread_;
    CPpsCapture pps_;
    std::atomic<std::uint64_t> commandsWritten_{0};
    std::atomic<std::uint64_t> commandsDropped_{0};
    std::atomic<std::uint64_t> reopenAttempts_{0};
    std::atomic<std::uint64_t> linkReturns_{0};
    std::string lastOpenError_;
    // The receive thread is waiting for a lost device or connection.
    std::atomic<bool> lost_{false};
};

}  // namespace horalux
