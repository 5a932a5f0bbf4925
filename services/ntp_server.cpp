#include "services/ntp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace horalux {

// ---- CTimeServerSyncState

void CTimeServerSyncState::SetSynchronised(bool synchronised) {
    syncedUntilNs_.store(synchronised ? kForever : kNever, std::memory_order_relaxed);
}

void CTimeServerSyncState::SetSynchronisedUntil(std::chrono::nanoseconds monotonicDeadline) {
    syncedUntilNs_.store(monotonicDeadline.count(), std::memory_order_relaxed);
}

void CTimeServerSyncState::SetLeap(std::int32_t leapIndicator,
                                   std::optional<std::int64_t> leapDayUtc) {
    std::int32_t day = kNoDay;
    // Days outside the 32-bit range (beyond the year 5 million) count as unknown.
    if (leapDayUtc && *leapDayUtc > INT32_MIN && *leapDayUtc <= INT32_MAX) {
        day = static_cast<std::int32_t>(*leapDayUtc);
    }
    const std::uint64_t packed =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(day)) << 32) |
        static_cast<std::uint32_t>(leapIndicator);
    leap_.store(packed, std::memory_order_relaxed);
}

TimeServerClockState CTimeServerSyncState::Load(std::chrono::nanoseconds monotonicNow) const {
    TimeServerClockState state;
    const std::int64_t until = syncedUntilNs_.load(std::memory_order_relaxed);
    state.synchronised = until == kForever || (until != kNever && monotonicNow.count() < until);
    const std::uint64_t packed = leap_.load(std::memory_order_relaxed);
    state.leapIndicator = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed));
    const auto day = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32));
    if (day != kNoDay) {
        state.leapDayUtc = day;
    }
    return state;
}

// ---- CNtpServerThread

namespace {

// Datagrams taken by one recvmmsg, and such batches handled per socket
// before the worker looks at its stop event again.
constexpr unsigned kBatch = 32;
constexpr int kBatchesPerWake = 4;
// Larger than any request we answer, so that MSG_TRUNC's real length tells
// a 49-byte datagram from a 48-byte one.
constexpr std::size_t kReceiveBufferBytes = 64;

std::string ErrnoText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// The port of a socket address in host order; 0 for another family.
std::uint16_t SourcePort(const sockaddr_storage& from) {
    if (from.ss_family == AF_INET) {
        sockaddr_in a{};
        std::memcpy(&a, &from, sizeof a);
        return ntohs(a.sin_port);
    }
    if (from.ss_family == AF_INET6) {
        sockaddr_in6 a{};
        std::memcpy(&a, &from, sizeof a);
        return ntohs(a.sin6_port);
    }
    return 0;
}

// The rate limiter's key of a sender: its IPv4 address (also when it comes
// as an IPv4-mapped IPv6 address) or the /64 network of its IPv6 address.
std::uint64_t SourceKey(const sockaddr_storage& from) {
    constexpr std::uint64_t kIpv4Mark = 1ULL << 32;
    if (from.ss_family == AF_INET) {
        sockaddr_in a{};
        std::memcpy(&a, &from, sizeof a);
        return kIpv4Mark | ntohl(a.sin_addr.s_addr);
    }
    if (from.ss_family == AF_INET6) {
        sockaddr_in6 a{};
        std::memcpy(&a, &from, sizeof a);
        const auto* b = a.sin6_addr.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            return kIpv4Mark | (std::uint64_t{b[12]} << 24) | (std::uint64_t{b[13]} << 16) |
                   (std::uint64_t{b[14]} << 8) | b[15];
        }
        std::uint64_t key = 0;
        for (int i = 0; i < 8; ++i) {
            key = (key << 8) | b[i];
        }
        return key ^ 0x5A5A5A5A00000000ULL;
    }
    return 0;
}

// A UDP socket of family bound to addr (its port set by the caller), or -1
// with error set. dualStack: an IPv6 socket that also takes IPv4.
int OpenBoundSocket(const sockaddr* addr, socklen_t len, int family, bool dualStack,
                    std::string& error) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoText("socket", errno);
        return -1;
    }
    if (family == AF_INET6) {
        const int v6only = dualStack ? 0 : 1;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
            error = ErrnoText("IPV6_V6ONLY", errno);
            ::close(fd);
            return -1;
        }
    }
    if (::bind(fd, addr, len) != 0) {
        error = ErrnoText("bind", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::uint16_t> LocalPort(int fd) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        return std::nullopt;
    }
    return SourcePort(local);
}

}  // namespace

struct CNtpServerThread::Shared {
    std::atomic<std::uint64_t> served{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> rateLimited{0};
    // Replies not yet reported to the callback; a task is queued while > 0.
    std::atomic<std::uint64_t> pending{0};
    ServedCallback callback;  // engine thread only
};

CNtpServerThread::CNtpServerThread(const IClock& clock, IEventLoop& engineLoop, INotifier& notifier,
                                   const CTimeServerSyncState& syncState)
    : clock_(clock),
      engineLoop_(engineLoop),
      notifier_(notifier),
      syncState_(syncState),
      shared_(std::make_shared<Shared>()),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CNtpServerThread::~CNtpServerThread() {
    Stop();
    // A notification still queued on the engine loop must not call into an
    // owner that is going away with this server.
    shared_->callback = nullptr;
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
}

void CNtpServerThread::SetServedCallback(ServedCallback callback) {
    shared_->callback = std::move(callback);
}

std::optional<TimeServerProtocol> CNtpServerThread::Protocol() const {
    return IsServing() ? protocol_ : std::nullopt;
}

std::optional<std::uint16_t> CNtpServerThread::BoundPort() const {
    return IsServing() ? boundPort_ : std::nullopt;
}

NtpServerCounters CNtpServerThread::Counters() const {
    NtpServerCounters c;
    c.served = shared_->served.load(std::memory_order_relaxed);
    c.dropped = shared_->dropped.load(std::memory_order_relaxed);
    c.rateLimited = shared_->rateLimited.load(std::memory_order_relaxed);
    return c;
}

void CNtpServerThread::Stop() {
    if (worker_.joinable()) {
        const std::uint64_t one = 1;
        // An eventfd write of 1 cannot fail short of a counter overflow.
        (void)!::write(stopFd_, &one, sizeof one);
        worker_.join();
        std::uint64_t drained = 0;
        (void)!::read(stopFd_, &drained, sizeof drained);
    }
    CloseSockets();
    protocol_.reset();
    boundPort_.reset();
}

void CNtpServerThread::CloseSockets() {
    for (const Socket& s : sockets_) {
        ::close(s.fd);
    }
    sockets_.clear();
}

bool CNtpServerThread::Serve(const NtpServerConfig& config) {
    Stop();
    lastError_.clear();
    if (stopFd_ < 0) {
        lastError_ = "no stop event (descriptor limit)";
    } else if (OpenSockets(config)) {
        protocol_ = config.protocol;
        boundPort_ = LocalPort(sockets_.front().fd);
        worker_ = std::thread([this, protocol = config.protocol, rate = config.rateLimitPerSecond,
                               burst = config.rateLimitBurst] { Run(protocol, rate, burst); });
        return true;
    }
    CloseSockets();
    notifier_.Notify(NoticeKind::Warning, kNtpServerOpenErrorText);
    return false;
}

bool CNtpServerThread::OpenSockets(const NtpServerConfig& config) {
    if (!config.bindAddress.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(config.port);
        const int rc = ::getaddrinfo(config.bindAddress.c_str(), service.c_str(), &hints, &found);
        if (rc != 0 || found == nullptr) {
            lastError_ = "address \"" + config.bindAddress + "\": " + ::gai_strerror(rc);
            return false;
        }
        const int fd =
            OpenBoundSocket(found->ai_addr, found->ai_addrlen, found->ai_family, false, lastError_);
        ::freeaddrinfo(found);
        if (fd < 0) {
            return false;
        }
        sockets_.push_back({fd});
        return true;
    }

    // Every address: one dual-stack IPv6 socket where the system allows it,
    // else an IPv6-only socket and an IPv4 socket on the same port, else
    // IPv4 alone (a system without IPv6).
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(config.port);
    std::string error6;
    int fd = OpenBoundSocket(reinterpret_cast<const sockaddr*>(&any6), sizeof any6, AF_INET6, true,
                             error6);
    if (fd >= 0) {
        sockets_.push_back({fd});
        return true;
    }
    std::uint16_t port = config.port;
    fd = OpenBoundSocket(reinterpret_cast<const sockaddr*>(&any6), sizeof any6, AF_INET6, false,
                         error6);
    if (fd >= 0) {
        sockets_.push_back({fd});
        port = LocalPort(fd).value_or(config.port);
    }
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    any4.sin_port = htons(port);
    std::string error4;
    fd = OpenBoundSocket(reinterpret_cast<const sockaddr*>(&any4), sizeof any4, AF_INET, false,
                         error4);
    if (fd < 0) {
        lastError_ = error4;
        return false;
    }
    sockets_.push_back({fd});
    return true;
}

struct CNtpServerThread::Batch {
    std::array<std::array<std::uint8_t, kReceiveBufferBytes>, kBatch> in{};
    std::array<sockaddr_storage, kBatch> from{};
    std::array<iovec, kBatch> inVec{};
    std::array<mmsghdr, kBatch> inMsg{};
    std::array<std::array<std::uint8_t, kSntpPacketBytes>, kBatch> out{};
    std::array<iovec, kBatch> outVec{};
    std::array<mmsghdr, kBatch> outMsg{};
};

void CNtpServerThread::Run(TimeServerProtocol protocol, std::uint32_t ratePerSecond,
                           std::uint32_t burst) {
    CRateLimiter limiter(ratePerSecond, burst);
    const auto batch = std::make_unique<Batch>();
    std::vector<pollfd> fds;
    fds.push_back({stopFd_, POLLIN, 0});
    for (const Socket& s : sockets_) {
        fds.push_back({s.fd, POLLIN, 0});
    }
    for (;;) {
        const int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // EFAULT/EINVAL/ENOMEM: nothing sensible is left to do
        }
        if (fds[0].revents != 0) {
            return;
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                HandleSocket(fds[i].fd, protocol, limiter, *batch);
            }
        }
    }
}

void CNtpServerThread::HandleSocket(int fd, TimeServerProtocol protocol, CRateLimiter& limiter,
                                    Batch& b) {
    for (int round = 0; round < kBatchesPerWake; ++round) {
        for (unsigned i = 0; i < kBatch; ++i) {
            b.inVec[i] = {b.in[i].data(), b.in[i].size()};
            b.inMsg[i] = {};
            b.inMsg[i].msg_hdr.msg_name = &b.from[i];
            b.inMsg[i].msg_hdr.msg_namelen = sizeof b.from[i];
            b.inMsg[i].msg_hdr.msg_iov = &b.inVec[i];
            b.inMsg[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_TRUNC: msg_len is the datagram's real length, so that one
        // longer than the buffer is known as such.
        const int got = ::recvmmsg(fd, b.inMsg.data(), kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (got <= 0) {
            // EAGAIN: drained. Other errors (a pending ICMP report) are
            // per-datagram and dropped; the next poll tells what is left.
            return;
        }
        unsigned replies = 0;
        std::uint64_t dropped = 0;
        std::uint64_t limited = 0;
        for (unsigned i = 0; i < static_cast<unsigned>(got); ++i) {
            const msghdr& h = b.inMsg[i].msg_hdr;
            const std::size_t length = b.inMsg[i].msg_len;
            const std::uint16_t sourcePort = SourcePort(b.from[i]);
            if (length > b.in[i].size() || (h.msg_flags & MSG_TRUNC) != 0 || sourcePort == 0) {
                ++dropped;
                continue;
            }
            const std::span<const std::uint8_t> datagram(b.in[i].data(), length);
            if (protocol == TimeServerProtocol::Sntp
                    ? CheckSntpRequest(datagram) != SntpVerdict::Reply
                    : sourcePort < kFirstUnprivilegedPort) {
                ++dropped;
                continue;
            }
            const std::chrono::nanoseconds monotonicNow = clock_.Monotonic();
            if (!limiter.Allow(SourceKey(b.from[i]), monotonicNow)) {
                ++limited;
                continue;
            }
            // One reading of the PC clock gives the whole reply.
            const TimeServerClockState state = syncState_.Load(monotonicNow);
            const UtcTime now = clock_.NowUtc();
            std::size_t replyBytes = 0;
            if (protocol == TimeServerProtocol::Sntp) {
                if (const auto r = BuildSntpReply(datagram, now, state)) {
                    b.out[replies] = *r;
                    replyBytes = r->size();
                }
            } else if (const auto r = BuildTimeProtocolReply(sourcePort, now)) {
                std::memcpy(b.out[replies].data(), r->data(), r->size());
                replyBytes = r->size();
            }
            if (replyBytes == 0) {
                ++dropped;
                continue;
            }
            b.outVec[replies] = {b.out[replies].data(), replyBytes};
            b.outMsg[replies] = {};
            b.outMsg[replies].msg_hdr.msg_name = &b.from[i];
            b.outMsg[replies].msg_hdr.msg_namelen = h.msg_namelen;
            b.outMsg[replies].msg_hdr.msg_iov = &b.outVec[replies];
            b.outMsg[replies].msg_hdr.msg_iovlen = 1;
            ++replies;
        }
        shared_->dropped.fetch_add(dropped, std::memory_order_relaxed);
        shared_->rateLimited.fetch_add(limited, std::memory_order_relaxed);
        // Counted before the send, so that a client holding its reply also
        // finds it counted.
        if (replies != 0) {
            NoteServed(replies);
        }
        // A failed send (full buffer, unreachable) is skipped, not retried:
        // the client asks again. It still counts as served, one
        // notification per reply.
        for (unsigned sent = 0; sent < replies;) {
            const int n =
                ::sendmmsg(fd, b.outMsg.data() + sent, replies - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            sent += n > 0 ? static_cast<unsigned>(n) : 1U;
        }
        if (static_cast<unsigned>(got) < kBatch) {
            return;  // drained
        }
    }
}

void CNtpServerThread::NoteServed(std::uint64_t replies) {
    shared_->served.fetch_add(replies, std::memory_order_relaxed);
    if (shared_->pending.fetch_add(replies, std::memory_order_acq_rel) == 0) {
        engineLoop_.Post([shared = shared_] {
            const std::uint64_t count = shared->pending.exchange(0, std::memory_order_acq_rel);
            if (count != 0 && shared->callback) {
                shared->callback(count);
            }
        });
    }
}

}  // namespace horalux
