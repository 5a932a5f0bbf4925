/*
 * Attaches the System V shared memory segment of a unit and moves single NtpShmTime samples
 * through it with the count/valid protocol. Attach opens or creates the segment and checks its
 * owner, creator and mode with IPC_STAT before mapping it. It then clears valid. Write and Read
 * bracket their field accesses with count increments and full fences, using volatile loads and
 * stores. CShmClockSetter turns each offered edge into one Write, while its Set touches neither
 * the clock nor the segment.
 */
#include "timekeeping/shm_export.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "link/byte_link.h"

namespace horalux {
namespace {

// Pins the layout the NTP daemon reads, so a reordered field or a changed type width fails the
// build. Under LP64 the two leading ints put the 8-byte clockTimeStampSec at offset 8.
static_assert(offsetof(NtpShmTime, clockTimeStampSec) == 8);
static_assert(offsetof(NtpShmTime, receiveTimeStampSec) == 24);
static_assert(offsetof(NtpShmTime, valid) == 48);
static_assert(offsetof(NtpShmTime, clockTimeStampNSec) == 52);
static_assert(sizeof(NtpShmTime) == 96);

constexpr key_t kNtpShmKeyBase = 0x4E545030;

// The segment is shared with another process: every field access goes
// through a volatile lvalue, ordered by full fences at the protocol steps.
template <typename T>
void Store(T& field, T value) {
    *static_cast<volatile T*>(&field) = value;
}
template <typename T>
T Load(const T& field) {
    return *static_cast<const volatile T*>(&field);
}
void Fence() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Truncates toward zero, so 999999 ns gives 999 us.
int Microseconds(std::int32_t nanoseconds) {
    return nanoseconds / 1000;
}

}  // namespace

key_t NtpShmKey(int unit) {
    return kNtpShmKeyBase + unit;
}

std::unique_ptr<CNtpShmSegment> CNtpShmSegment::Attach(int unit, std::string& error) {
    error.clear();
    char key[16];
    // The key is formatted once and used both in the error text and in the ipcrm hint.
    std::snprintf(key, sizeof key, "0x%08x", static_cast<unsigned>(NtpShmKey(unit)));
    const std::string where =
        "NTP shared memory unit " + std::to_string(unit) + " (key " + key + ")";
    // IPC_CREAT without IPC_EXCL also opens an existing segment, which is why its owner is checked
    // next. The size of 96 bytes makes shmget fail with EINVAL when an existing segment is
    // smaller.
    const int id = shmget(NtpShmKey(unit), sizeof(NtpShmTime), IPC_CREAT | 0600);
    if (id < 0) {
        // errno is saved at once, because building the message can change it.
        const int errorCode = errno;
        error = where + ": " + ErrorText(errorCode);
        return nullptr;
    }
    // Checked before attaching: a segment someone else made is not touched.
    struct shmid_ds status {};
    if (shmctl(id, IPC_STAT, &status) != 0) {
        const int errorCode = errno;
        error = where + ": " + ErrorText(errorCode);
        return nullptr;
    }
    const uid_t self = geteuid();
    const unsigned mode = status.shm_perm.mode & 0777U;
    // All three conditions must hold. For example, a segment created by another uid and later
    // handed to this user still fails on cuid.
    if (status.shm_perm.uid != self || status.shm_perm.cuid != self || mode != 0600U) {
        char text[320];
        std::snprintf(text, sizeof text,
                      ": refused, the segment was made by uid %u and belongs to uid %u with mode "
                      "%04o; only a segment of this user (uid %u) with mode 0600 is written. "
                      "Remove it (ipcrm -M %s) or choose another unit",
                      static_cast<unsigned>(status.shm_perm.cuid),
                      static_cast<unsigned>(status.shm_perm.uid), mode, static_cast<unsigned>(self),
                      key);
        error = where + text;
        return nullptr;
    }
    void* address = shmat(id, nullptr, 0);
    // shmat reports failure with (void*)-1, not with null.
    if (address == reinterpret_cast<void*>(-1)) {  // NOLINT: shmat's failure value
        const int errorCode = errno;
        error = where + ": " + ErrorText(errorCode);
        return nullptr;
    }
    auto* shm = static_cast<NtpShmTime*>(address);
    // A sample left from an earlier run stays invisible to the daemon; the fence orders this store
    // before the first Write.
    Store(shm->valid, 0);
    Fence();
    return std::unique_ptr<CNtpShmSegment>(new CNtpShmSegment(id, shm));
}

CNtpShmSegment::~CNtpShmSegment() {
    // Detaches only; the segment itself persists until Remove.
    shmdt(shm_);
}

void CNtpShmSegment::Write(const NtpShmSample& sample) {
    // Clearing valid before count changes keeps a reader from taking half-written fields.
    Store(shm_->valid, 0);
    Store(shm_->mode, 1);
    Fence();
    Store(shm_->count, Load(shm_->count) + 1);
    Fence();
    Store(shm_->clockTimeStampSec, static_cast<time_t>(sample.clockTime.seconds));
    Store(shm_->clockTimeStampUSec, Microseconds(sample.clockTime.nanoseconds));
    Store(shm_->clockTimeStampNSec, static_cast<unsigned>(sample.clockTime.nanoseconds));
    Store(shm_->receiveTimeStampSec, static_cast<time_t>(sample.receiveTime.seconds));
    Store(shm_->receiveTimeStampUSec, Microseconds(sample.receiveTime.nanoseconds));
    Store(shm_->receiveTimeStampNSec, static_cast<unsigned>(sample.receiveTime.nanoseconds));
    Store(shm_->leap, sample.leap);
    Store(shm_->precision, sample.precision);
    // Set to 0 on every sample.
    Store(shm_->nsamples, 0);
    Fence();
    Store(shm_->count, Load(shm_->count) + 1);
    Fence();
    Store(shm_->valid, 1);
}

bool CNtpShmSegment::Read(NtpShmSample& out) {
    if (Load(shm_->valid) == 0) {
        return false;
    }
    Fence();
    const int countBefore = Load(shm_->count);
    Fence();
    NtpShmSample sample;
    sample.clockTime.seconds = Load(shm_->clockTimeStampSec);
    // Only the nanosecond fields are read back; the microsecond fields are ignored.
    sample.clockTime.nanoseconds = static_cast<std::int32_t>(Load(shm_->clockTimeStampNSec));
    sample.receiveTime.seconds = Load(shm_->receiveTimeStampSec);
    sample.receiveTime.nanoseconds = static_cast<std::int32_t>(Load(shm_->receiveTimeStampNSec));
    sample.leap = Load(shm_->leap);
    sample.precision = Load(shm_->precision);
    Fence();
    const int countAfter = Load(shm_->count);
    // valid is cleared even when the count changed, so an overlapped sample is dropped rather than
    // retried.
    Store(shm_->valid, 0);
    if (countBefore != countAfter) {
        return false;
    }
    out = sample;
    return true;
}

bool CNtpShmSegment::Remove(int unit) {
    // A size of 0 with no flags only looks up an existing segment and never creates one.
    const int id = shmget(NtpShmKey(unit), 0, 0);
    return id >= 0 && shmctl(id, IPC_RMID, nullptr) == 0;
}

ClockSetResult CShmClockSetter::Set(const ClockSetting& /*setting*/) {
    return ClockSetResult{ClockSetOutcome::Exported, 0, {}};
}

void CShmClockSetter::OfferEdge(const ClockSetting& edge, int leapIndicator) {
    // The edge's target becomes the clock stamp and pcStamp becomes the receive stamp; samples_
    // counts the writes.
    segment_->Write(NtpShmSample{edge.target, edge.pcStamp, leapIndicator, precision_});
    ++samples_;
}

}  // namespace horalux
