// The kernel PPS API (RFC 2783, /dev/ppsN) as a 1PPS source: the kernel
// stamps each assert edge of the pulse itself (in the interrupt, CLOCK_
// REALTIME, nanoseconds), so the stamp carries no wake-up latency of a
// capture thread. Chosen with the "1PPS Source" setting of the "Time Sync"
// section: "modem line" (the serial port's modem lines) or a device path.
//
// Each new assert event becomes one ModemChange on the line the capture runs
// for, reported as "on" with two transitions (the pulse's fall and rise since
// the previous event), so that the capture's edge rule takes every event as
// an edge.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/pps_capture.h"
#include "platform/clock.h"

namespace horalux {

// The "1PPS Source" setting.
struct PpsSourceChoice {
    bool kernel = false;     // false: the modem line of the GPS port
    std::string devicePath;  // for kernel: "/dev/pps0"
    friend bool operator==(const PpsSourceChoice&, const PpsSourceChoice&) = default;
};

// "modem line" (also an empty text) or an absolute device path under /dev/
// without blanks; empty for anything else.
[[nodiscard]] std::optional<PpsSourceChoice> ParsePpsSource(std::string_view text);

// One answer of a PPS device.
struct KernelPpsFetch {
    int errorCode = 0;  // 0, ETIMEDOUT (no event within the wait), or errno
    std::uint64_t assertSequence = 0;
    UtcTime assertTime;  // the kernel's CLOCK_REALTIME stamp of that assert
};

// The RFC 2783 calls on one opened device; a fake in tests.
class IKernelPpsDevice {
  public:
    virtual ~IKernelPpsDevice() = default;
    // Capture thread. Waits up to timeout for the next assert event.
    [[nodiscard]] virtual KernelPpsFetch Fetch(std::chrono::milliseconds timeout) = 0;
};

// The real device: open, time_pps_create, capture of assert events in
// timespec format, time_pps_fetch with a timeout (devices without
// PPS_CANWAIT are asked every 10 ms instead).
class CKernelPpsDevice final : public IKernelPpsDevice {
  public:
    // Null on failure, errorCode = errno (ENOENT no such device, EACCES,
    // EOPNOTSUPP when it cannot capture assert events).
    [[nodiscard]] static std::unique_ptr<CKernelPpsDevice> Open(const std::string& path,
                                                                int& errorCode);
    ~CKernelPpsDevice() override;
    CKernelPpsDevice(const CKernelPpsDevice&) = delete;
    CKernelPpsDevice& operator=(const CKernelPpsDevice&) = delete;

    [[nodiscard]] KernelPpsFetch Fetch(std::chrono::milliseconds timeout) override;

  private:
    CKernelPpsDevice(int fd, int handle, bool canWait)
        : fd_(fd), handle_(handle), canWait_(canWait) {}
    int fd_;
    int handle_;
    bool canWait_;
    std::uint64_t lastSequence_ = 0;  // for devices that cannot wait
    bool haveLast_ = false;
};

class CKernelPpsSource final : public IPpsSource {
  public:
    // line: the line the capture is started for (its edge rule looks there).
    // pollInterval: how long one fetch may wait, which bounds how soon an
    // Interrupt is seen.
    CKernelPpsSource(std::unique_ptr<IKernelPpsDevice> device, PpsLine line,
                     std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200));

    // Blocks until a new assert event (a Change stamped with the kernel's
    // time), Interrupt (Stopped) or a failure other than a timeout or EINTR
    // (Failed with the errno value).
    [[nodiscard]] PpsWait WaitForChange() override;
    void Interrupt() override { stop_.store(true); }

  private:
    std::unique_ptr<IKernelPpsDevice> device_;
    PpsLine line_;
    std::chrono::milliseconds pollInterval_;
    std::atomic<bool> stop_{false};
    bool haveSequence_ = false;  // capture thread only
    std::uint64_t lastSequence_ = 0;
};

}  // namespace horalux
