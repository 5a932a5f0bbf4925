// CReceiverWatch: keeps the receiver link and the receiver itself in use
// for the whole run. Without it a receiver that is missing at start (device
// absent, TCP peer not listening yet), that fails its identification once,
// or whose link comes back after a loss would never be set up again.
//
// Every kTick of the engine loop it
//  - marks the receiver silent once no receiver data has arrived for
//    kSilentAfter (and talking again at the next data), outside
//    initialisations, and tells the owner at each change;
//  - opens a port that is not open, at growing intervals (kFirstRetry,
//    doubled after each failure up to kLongestRetry), without a notice per
//    attempt;
//  - initialises the receiver again when its link came back or when it
//    talks again after a silence (it may have been powered off), at once;
//    and while the last initialisation found no receiver or the receiver
//    stays silent, at the same growing intervals.
// The first failed attempt says once that it keeps trying; a success after
// that says the receiver was found.
//
// Engine thread only.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/event_loop.h"
#include "platform/notifier.h"

namespace horalux {

// What the watch asks of the view. Engine thread.
class IReceiverWatchTarget {
  public:
    virtual ~IReceiverWatchTarget() = default;
    // A receiver port is configured (a device, TCP/IP or a simulated
    // receiver); with none the watch does nothing.
    [[nodiscard]] virtual bool HasReceiverPort() const = 0;
    // The port or link is open (a lost link that its receive thread is
    // waiting for still counts as open).
    [[nodiscard]] virtual bool LinkOpen() const = 0;
    // Opens the port again; no notice when it fails. True when open.
    virtual bool RetryOpenLink() = 0;
    // How often the open link was lost and came back (grows by one each time).
    [[nodiscard]] virtual std::uint64_t LinkReturns() const = 0;
    // Something has the receiver to itself now (an initialisation, a wait
    // for an answer, a decoder): the watch waits.
    [[nodiscard]] virtual bool ReceiverBusy() const = 0;
    // The last initialisation found no receiver.
    [[nodiscard]] virtual bool ReceiverNotFound() const = 0;
    // Runs the receiver search and initialisation without the notice for a
    // receiver that was not found (the watch says so once itself). True when
    // one was found.
    virtual bool InitialiseReceiver() = 0;
    // The receiver fell silent (true) or talks again (false).
    virtual void ReceiverSilenceChanged(bool silent) = 0;
};

class CReceiverWatch {
  public:
    static constexpr std::chrono::milliseconds kTick{500};
    static constexpr std::chrono::seconds kSilentAfter{3};
    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLongestRetry{30};
    // Said once, at the first failed attempt of a series.
    static constexpr std::string_view kRetryText =
        "GPS receiver not found - trying again after 1 s, then at growing intervals up to "
        "every 30 s";
    static constexpr std::string_view kFoundAgainText = "GPS receiver found";

    // loop, notifier and target must outlive the watch.
    CReceiverWatch(IEventLoop& loop, INotifier& notifier, IReceiverWatchTarget& target);
    ~CReceiverWatch();
    CReceiverWatch(const CReceiverWatch&) = delete;
    CReceiverWatch& operator=(const CReceiverWatch&) = delete;

    // Starts the ticks (after the start-up initialisation) and stops them
    // (the view is closing).
    void Start();
    void Stop();

    // Receiver data arrived (the port's data notification).
    void NoteReceiverData();
    // No receiver data for kSilentAfter, outside initialisations.
    [[nodiscard]] bool Silent() const { return silent; }
    // A series of failed attempts runs (the notice was given).
    [[nodiscard]] bool Retrying() const { return announced; }
    // Attempts made since Start (port openings and initialisations).
    [[nodiscard]] std::uint64_t Attempts() const { return attempts; }

    // One round; the timer calls it (public for tests).
    void Tick();

  private:
    void Failed(MonoTime now);
    void Succeeded();
    void Initialise();
    void SetSilent(bool on);

    IEventLoop& loop;
    INotifier& notifier;
    IReceiverWatchTarget& target;
    IEventLoop::TimerId timer = 0;
    bool inTick = false;
    bool silent = false;
    bool announced = false;
    // Initialise at the next chance (link back, talking again, port opened).
    bool initPending = false;
    MonoTime lastData{0};
    MonoTime nextAttempt{0};
    MonoTime backoff = kFirstRetry;
    std::uint64_t seenReturns = 0;
    std::uint64_t attempts = 0;
};

}  // namespace horalux
