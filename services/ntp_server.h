// The network time server: SNTP or RFC 868 over UDP on its own thread,
// answering each request at once from the PC clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "services/ntp_packet.h"

namespace horalux {

// The exact text shown when the server's port cannot be opened.
inline constexpr const char* kNtpServerOpenErrorText =
    "Error on opening the NTP server.\nThis probably means an NTP server\nof the requested type is "
    "already\nrunning on this computer.";

// What the engine tells the server about the PC clock. Every method may be
// called from any thread (lock-free atomics); the server thread reads it at
// each reply. After construction the clock is not synchronised and no leap
// second is known, so replies carry leap indicator 3 until the engine says
// otherwise.
class CTimeServerSyncState {
  public:
    // The PC clock is known to be on GPS time (true) or not (false), with no
    // expiry.
    void SetSynchronised(bool synchronised);
    // The PC clock counts as on GPS time until the monotonic time deadline
    // (IClock::Monotonic of the server's clock). The engine renews it after
    // each clock setting or export; if it stops doing so (no valid GPS time,
    // no setting for a while) the server falls back to unsynchronised by
    // itself.
    void SetSynchronisedUntil(std::chrono::nanoseconds monotonicDeadline);
    // The receiver state's leapIndicator (-1 unknown, 0 none, 1 insert,
    // 2 delete) and the UTC day (days since 1970-01-01) whose last minute
    // holds the announced leap second, nullopt when not known. Both are
    // stored together: a reader never sees one without the other.
    void SetLeap(std::int32_t leapIndicator, std::optional<std::int64_t> leapDayUtc);

    // The state at monotonic time monotonicNow.
    [[nodiscard]] TimeServerClockState Load(std::chrono::nanoseconds monotonicNow) const;

  private:
    static constexpr std::int64_t kNever = INT64_MIN;
    static constexpr std::int64_t kForever = INT64_MAX;
    static constexpr std::int32_t kNoDay = INT32_MIN;
    // Monotonic ns until which the clock counts as synchronised.
    std::atomic<std::int64_t> syncedUntilNs_{kNever};
    // (leap day as int32, kNoDay when unknown) << 32 | (uint32) leapIndicator.
    std::atomic<std::uint64_t> leap_{
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(kNoDay)) << 32) |
        static_cast<std::uint32_t>(-1)};
};

// Where and how the server listens.
struct NtpServerConfig {
    TimeServerProtocol protocol = TimeServerProtocol::Sntp;
    // UDP port; 0 lets the system choose one (tests read it back with
    // BoundPort). The settings map their 0 to the standard port first.
    std::uint16_t port = kSntpStandardPort;
    // Numeric IPv4 or IPv6 address (an IPv6 scope "fe80::1%eth0" is
    // allowed); empty = every local address of both families.
    std::string bindAddress;
    // Replies per second one source address may draw after its burst;
    // 0 = no limit. IPv6 sources are counted per /64 network.
    std::uint32_t rateLimitPerSecond = 16;
    std::uint32_t rateLimitBurst = 32;
};

// Counters of the server thread. Read from any thread.
struct NtpServerCounters {
    std::uint64_t served = 0;       // replies sent (or tried: a failed send counts)
    std::uint64_t dropped = 0;      // datagrams that got no reply (malformed, loop bait)
    std::uint64_t rateLimited = 0;  // well-formed requests refused by the rate limit
};

// The server. Construct, Serve and Stop on the engine thread; the worker
// thread reads the clock and the sync state only and talks to the engine
// only by posting to its event loop. clock, engineLoop, notifier and
// syncState must outlive this object; the engine loop must keep running
// (or be drained) for the served callback to be called.
class CNtpServerThread {
  public:
    // Called on the engine thread with the number of replies sent since its
    // previous call (at least 1). Replies are counted one by one; the
    // notifications are coalesced so that a flood of requests cannot flood
    // the engine loop: at most one call is queued at any time.
    using ServedCallback = std::function<void(std::uint64_t replies)>;

    CNtpServerThread(const IClock& clock, IEventLoop& engineLoop, INotifier& notifier,
                     const CTimeServerSyncState& syncState);
    ~CNtpServerThread();
    CNtpServerThread(const CNtpServerThread&) = delete;
    CNtpServerThread& operator=(const CNtpServerThread&) = delete;

    // Engine thread. Closes the current sockets (stopping the worker), then
    // opens the sockets of config and serves them on a new worker. When they
    // cannot be opened, notifies kNtpServerOpenErrorText (warning) through
    // the notifier, serves nothing and returns false; LastError then says why.
    [[nodiscard]] bool Serve(const NtpServerConfig& config);
    // Engine thread. Stops the worker and closes the sockets. Returns within
    // a bounded time: the worker handles at most a small batch of datagrams
    // before it looks at its stop event. Safe to call when not serving.
    void Stop();

    // Engine thread. The callback replaces the previous one; empty = none.
    void SetServedCallback(ServedCallback callback);

    // Engine thread.
    [[nodiscard]] bool IsServing() const { return worker_.joinable(); }
    [[nodiscard]] std::optional<TimeServerProtocol> Protocol() const;
    // The UDP port the sockets are bound to, nullopt when not serving.
    [[nodiscard]] std::optional<std::uint16_t> BoundPort() const;
    // The reason of the last failed Serve (the system's error text).
    [[nodiscard]] const std::string& LastError() const { return lastError_; }

    // Any thread.
    [[nodiscard]] NtpServerCounters Counters() const;
    [[nodiscard]] std::uint64_t RequestsServed() const { return Counters().served; }

  private:
    struct Shared;  // what posted tasks and the worker share
    struct Socket {
        int fd = -1;
    };

    void CloseSockets();
    [[nodiscard]] bool OpenSockets(const NtpServerConfig& config);
    void Run(TimeServerProtocol protocol, std::uint32_t ratePerSecond, std::uint32_t burst);
    struct Batch;  // buffers of one multi-datagram receive and send
    void HandleSocket(int fd, TimeServerProtocol protocol, CRateLimiter& limiter, Batch& batch);
    void NoteServed(std::uint64_t replies);

    const IClock& clock_;
    IEventLoop& engineLoop_;
    INotifier& notifier_;
    const CTimeServerSyncState& syncState_;
    std::shared_ptr<Shared> shared_;
    std::vector<Socket> sockets_;
    std::optional<TimeServerProtocol> protocol_;
    std::optional<std::uint16_t> boundPort_;
    std::string lastError_;
    int stopFd_ = -1;
    std::thread worker_;
};

}  // namespace horalux
