// Export of the receiver's time to chronyd or ntpd through the NTP
// shared-memory reference clock ("refclock SHM <unit>" in chrony.conf,
// "server 127.127.28.<unit>" in ntp.conf).
//
// The segment is the System V shared memory segment with key
// 0x4E545030 + unit ("NTP0" + unit) holding one struct shmTime as ntpd's
// refclock_shm.c and chrony's refclock_shm.c define it. Each sample is
// written with the mode-1 protocol: valid = 0, count + 1, the fields,
// count + 1, valid = 1; a reader takes a sample only while valid is set and
// count is the same before and after it read the fields, then clears valid.
//
// Security: whoever can write the segment decides what time the NTP daemon
// takes as reference. The exporter therefore uses only a segment that this
// user created and owns with mode 0600 (owner read and write, nobody else);
// a segment made first by anyone else, or open to others, is refused. The
// NTP daemon (root) reads a 0600 segment of any owner.
//
// The leap field carries the leap warning (1 insert, 2 delete) during the
// UTC month whose last day ends with the announced leap second, and 3 (not
// in sync) while the receiver's time is not to be trusted; chronyd and ntpd
// take no sample marked 3.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "timekeeping/clock_setter.h"

namespace horalux {

// The segment's layout (LP64: 96 bytes).
struct NtpShmTime {
    int mode;  // 1: count/valid protocol
    int count;
    time_t clockTimeStampSec;  // reference (receiver) time of the sample
    int clockTimeStampUSec;
    time_t receiveTimeStampSec;  // PC clock reading at the same instant
    int receiveTimeStampUSec;
    int leap;       // RFC 5905 leap indicator; 0 no warning, 3 not in sync
    int precision;  // log2 seconds
    int nsamples;
    int valid;
    unsigned clockTimeStampNSec;
    unsigned receiveTimeStampNSec;
    int dummy[8];
};

// The key of unit: 0x4E545030 + unit.
[[nodiscard]] key_t NtpShmKey(int unit);

// One sample: both times in UTC seconds and nanoseconds.
struct NtpShmSample {
    UtcTime clockTime;    // receiver's time of the 1PPS edge
    UtcTime receiveTime;  // PC stamp of that edge
    int leap = 0;
    int precision = -13;
    friend bool operator==(const NtpShmSample&, const NtpShmSample&) = default;
};

// An attached segment. Not copyable; detached by the destructor (the segment
// itself stays, as the NTP daemon reads it).
class CNtpShmSegment {
  public:
    // Attaches the segment of unit, creating it (mode 0600) when absent, and
    // clears the valid flag of a sample left from an earlier run. Null on
    // failure with error saying why: the system's refusal (EACCES: another
    // user's private segment; EINVAL: an existing segment is too small), or
    // a segment that another user created or owns, or whose mode is not
    // 0600.
    [[nodiscard]] static std::unique_ptr<CNtpShmSegment> Attach(int unit, std::string& error);
    ~CNtpShmSegment();
    CNtpShmSegment(const CNtpShmSegment&) = delete;
    CNtpShmSegment& operator=(const CNtpShmSegment&) = delete;

    // Writes sample with the count/valid protocol. One writer only.
    void Write(const NtpShmSample& sample);
    // Reads like an NTP daemon: false when no valid sample is there or the
    // count changed while reading; a taken sample clears valid.
    [[nodiscard]] bool Read(NtpShmSample& out);
    [[nodiscard]] int Id() const { return id_; }

    // Removes the segment of unit (IPC_RMID) once every process detached.
    // False when it does not exist or cannot be removed.
    static bool Remove(int unit);

  private:
    CNtpShmSegment(int id, NtpShmTime* shm) : id_(id), shm_(shm) {}
    int id_;
    NtpShmTime* shm_;
};

// The exporter as a clock setter: every edge offered becomes one sample with
// the leap indicator offered with it; Set does nothing (Exported).
class CShmClockSetter final : public IClockSetter {
  public:
    CShmClockSetter(std::unique_ptr<CNtpShmSegment> segment, int precisionLog2)
        : segment_(std::move(segment)), precision_(precisionLog2) {}
    [[nodiscard]] ClockSetterKind Kind() const override { return ClockSetterKind::ShmExport; }
    [[nodiscard]] ClockSetResult Set(const ClockSetting& setting) override;
    void OfferEdge(const ClockSetting& edge, int leapIndicator) override;
    [[nodiscard]] std::uint64_t SamplesWritten() const { return samples_; }

  private:
    std::unique_ptr<CNtpShmSegment> segment_;
    int precision_;
    std::uint64_t samples_ = 0;
};

}  // namespace horalux
