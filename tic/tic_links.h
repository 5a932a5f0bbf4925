// The counter links: one thread per TIC port that has a counter, reading a
// serial counter's lines or polling a networked counter (identification,
// SCPI set-up, "Read?" per second), and the locked list through which every
// reading reaches the engine thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "link/serial_port.h"
#include "link/shared_semaphore.h"
#include "link/tcp_link.h"
#include "link/th_buffer_list.h"
#include "tic/tic_counter.h"
#include "tic/tic_text.h"

namespace horalux {

// The TIC items on their way to the engine: at most kTicRxLimit wait; a new
// item is dropped while the list is full. After adding, a thread notifies
// the engine only when it takes ticPostSem, so at most one notification
// waits however fast the counters send; the engine releases the token when
// it has emptied the list.
class CTicRxQueue {
  public:
    // notify: any thread; hands the drain to the engine thread.
    explicit CTicRxQueue(std::function<void()> notify);

    // Any thread. False (dropped) while kTicRxLimit items wait.
    bool Push(std::string item);
    // Engine thread.
    [[nodiscard]] std::string Pop() { return list.RemoveHead(); }
    [[nodiscard]] bool Empty() const { return list.IsEmpty(); }
    void Clear() { list.RemoveAll(); }
    // Engine thread: the list was emptied, the next item may notify again.
    // An item that came after the last look at the list and found the
    // token taken notifies now, so it does not wait for the next one.
    void ReleasePost();
    [[nodiscard]] std::uint64_t Dropped() const { return dropped.load(); }

  private:
    CThBufferList list;
    std::unique_ptr<SharedSemaphore> postSem = SharedSemaphore::Create(0, 1);
    std::function<void()> notify;
    std::atomic<std::uint64_t> dropped{0};
};

// One counter port's link and thread. Start and Stop run on the engine
// thread; the thread meets the engine only through the queue and report.
class CTicLink {
  public:
    struct Timing {
        std::chrono::milliseconds startWait{1000};     // before the first probe
        std::chrono::milliseconds probeWait{100};      // between identification probes
        std::chrono::milliseconds emptyReadWait{10};   // after a read that brought nothing
        std::int32_t maxEmptyReads = 200;              // per "Read?"
        std::chrono::milliseconds promptStart{5};      // before waiting for '>'
        std::chrono::milliseconds promptReadWait{10};  // between reads for '>'
        std::int32_t promptReads = 10;
        std::chrono::milliseconds retryWait{3000};  // a failed connect or a lost device
        std::chrono::milliseconds connectTimeout{3000};
    };
    static constexpr std::int32_t kIdentifyTries = 10;

    // port: 1..8. report: any thread; one line for the user per event (a
    // failure to open, a counter that gives no readings, a lost link).
    CTicLink(int port, CTicRxQueue& queue, std::function<void(std::string)> report);
    CTicLink(int port, CTicRxQueue& queue, std::function<void(std::string)> report, Timing timing);
    ~CTicLink();
    CTicLink(const CTicLink&) = delete;
    CTicLink& operator=(const CTicLink&) = delete;

    // A serial counter: opens the device (on failure nothing runs and the
    // reason is returned) and starts the receive thread.
    [[nodiscard]] LinkResult StartSerial(const std::string& path, const SerialSettings& settings);
    // A networked counter: starts the counter thread, which connects (and
    // tries again every retryWait while it cannot), identifies the model,
    // sets it up and polls it.
    void StartTcp(const TcpAddress& address);
    // Stops and joins the thread, closes the link. Harmless when stopped.
    void Stop();

    [[nodiscard]] bool Running() const { return thread.joinable(); }
    // Any thread.
    [[nodiscard]] CounterModel Model() const { return model.load(); }
    [[nodiscard]] std::uint64_t Readings() const { return readings.load(); }
    [[nodiscard]] std::string Describe() const { return description; }

  private:
    void CounterLoop(TcpAddress address);
    void TicReceiveLoop();
    [[nodiscard]] bool SendText(CTcpLink& link, std::string_view text);
    // Feeds what arrives for up to `reads` reads, waiting `wait` after an
    // empty one, until done() holds. False when stopped or the link broke.
    [[nodiscard]] bool ReadUntil(CTcpLink& link, CScpiReplyParser& parser, std::int32_t reads,
                                 std::chrono::milliseconds wait, const std::function<bool()>& done,
                                 bool& gotPrompt);
    void Queue(std::string item);
    [[nodiscard]] bool Stopping(std::chrono::milliseconds wait) const;

    const int port;
    CTicRxQueue& queue;
    std::function<void(std::string)> report;
    const Timing timing;
    CSerialPort serial;
    int stopFd = -1;
    std::thread thread;
    std::atomic<CounterModel> model{CounterModel::Unknown};
    std::atomic<std::uint64_t> readings{0};
    std::string description;
};

}  // namespace horalux
