/*
 * Turns a kernel PPS device into a stream of 1PPS edges. ParsePpsSource maps the setting text to a
 * source choice. CKernelPpsDevice::Open opens the device, checks that it can capture assert edges
 * and switches that capture on with timespec stamps. Fetch then returns one assert event, either
 * by a blocking fetch with a timeout or, on devices that cannot wait, by polling. CKernelPpsSource
 * calls Fetch in a loop, skipping timeouts, EINTR and repeated sequence numbers, and turns each
 * new sequence into a line change until Interrupt sets the stop flag, which is read between
 * fetches.
 */
#include "link/kernel_pps.h"

#include <fcntl.h>
#include <sys/timepps.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace horalux {

std::optional<PpsSourceChoice> ParsePpsSource(std::string_view text) {
    // The match is exact and case-sensitive, so "Modem Line" is rejected further down.
    if (text.empty() || text == "modem line") {
        return PpsSourceChoice{};
    }
    constexpr std::string_view kDev = "/dev/";
    // Requires "/dev/" plus at least one more character and no whitespace, so "/dev/" alone and
    // "/dev/pps 0" give nullopt.
    if (text.size() <= kDev.size() || text.substr(0, kDev.size()) != kDev ||
        text.find_first_of(" \t\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    return PpsSourceChoice{true, std::string(text)};
}

std::unique_ptr<CKernelPpsDevice> CKernelPpsDevice::Open(const std::string& path, int& errorCode) {
    errorCode = 0;
    // O_CLOEXEC keeps the descriptor out of any child process started later.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        errorCode = errno;
        return nullptr;
    }
    pps_handle_t handle = 0;
    int caps = 0;
    // errno is read before time_pps_destroy or close run, because those calls may overwrite it.
    if (time_pps_create(fd, &handle) < 0 || time_pps_getcap(handle, &caps) < 0) {
        errorCode = errno;
        close(fd);
        return nullptr;
    }
    // Cleanup releases the handle first and then the descriptor, the reverse of the order in which
    // they were created.
    if ((caps & PPS_CAPTUREASSERT) == 0) {
        errorCode = EOPNOTSUPP;
        time_pps_destroy(handle);
        close(fd);
        return nullptr;
    }
    pps_params_t params{};
    if (time_pps_getparams(handle, &params) < 0) {
        errorCode = errno;
        time_pps_destroy(handle);
        close(fd);
        return nullptr;
    }
    // The device's existing mode bits are kept, and assert capture and timespec stamps are added
    // to them.
    params.mode |= PPS_CAPTUREASSERT | PPS_TSFMT_TSPEC;
    if (time_pps_setparams(handle, &params) < 0) {
        errorCode = errno;
        time_pps_destroy(handle);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<CKernelPpsDevice>(
        new CKernelPpsDevice(fd, handle, (caps & PPS_CANWAIT) != 0));
}

CKernelPpsDevice::~CKernelPpsDevice() {
    time_pps_destroy(handle_);
    close(fd_);
}

KernelPpsFetch CKernelPpsDevice::Fetch(std::chrono::milliseconds timeout) {
    KernelPpsFetch result;
    pps_info_t info{};
    if (canWait_) {
        // The timeout is split into seconds and nanoseconds, so 1500 ms becomes {1, 500000000}.
        const auto ms = timeout.count();
        const struct timespec wait {
            static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)
        };
        // A timeout also arrives here as a failure and reaches the caller as errno, which is
        // normally ETIMEDOUT.
        if (time_pps_fetch(handle_, PPS_TSFMT_TSPEC, &info, &wait) < 0) {
            result.errorCode = errno;
            return result;
        }
    } else {
        // Without waiting support the latest event is read every 10 ms until
        // its sequence number moves.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const struct timespec zero { 0, 0 };
            if (time_pps_fetch(handle_, PPS_TSFMT_TSPEC, &info, &zero) < 0) {
                result.errorCode = errno;
                return result;
            }
            if (!haveLast_) {
                // The first answer is the last event before this source
                // existed: only a later one counts.
                haveLast_ = true;
                lastSequence_ = info.assert_sequence;
            } else if (info.assert_sequence != lastSequence_) {
                break;
            }
            // The deadline is checked only after a read, so even a zero timeout gets one look at
            // the device.
            if (std::chrono::steady_clock::now() >= deadline) {
                result.errorCode = ETIMEDOUT;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Remembering the new sequence makes the next call wait for an event later than this one.
        lastSequence_ = info.assert_sequence;
    }
    result.assertSequence = info.assert_sequence;
    result.assertTime = UtcTime{static_cast<std::int64_t>(info.assert_timestamp.tv_sec),
                                static_cast<std::int32_t>(info.assert_timestamp.tv_nsec)};
    return result;
}

CKernelPpsSource::CKernelPpsSource(std::unique_ptr<IKernelPpsDevice> device, PpsLine line,
                                   std::chrono::milliseconds pollInterval)
    : device_(std::move(device)), line_(line), pollInterval_(pollInterval) {}

PpsWait CKernelPpsSource::WaitForChange() {
    PpsWait wait;
    // stop_ is never reset, so once Interrupt has run every later call returns Stopped straight
    // away.
    while (!stop_.load()) {
        const KernelPpsFetch fetch = device_->Fetch(pollInterval_);
        // Checked again after the fetch, so an event that arrives after Interrupt is dropped
        // instead of reported.
        if (stop_.load()) {
            break;
        }
        if (fetch.errorCode == ETIMEDOUT || fetch.errorCode == EINTR) {
            continue;
        }
        if (fetch.errorCode != 0) {
            wait.status = PpsWait::Status::Failed;
            wait.errorCode = fetch.errorCode;
            // Forgetting the sequence means that, after a failure, the next event is reported even
            // if it carries the old number.
            haveSequence_ = false;
            return wait;
        }
        if (haveSequence_ && fetch.assertSequence == lastSequence_) {
            continue;  // the same event again
        }
        haveSequence_ = true;
        lastSequence_ = fetch.assertSequence;
        wait.status = PpsWait::Status::Change;
        // The stamp is the kernel's assert time, not the moment this thread woke up.
        wait.change = MakeLineChange(line_, true, fetch.assertTime, 2);
        return wait;
    }
    wait.status = PpsWait::Status::Stopped;
    return wait;
}

}  // namespace horalux
