/*
 * Tests the kernel PPS source against a scripted fake device, the parsing of the source setting,
 * and a real device when one exists. The fake hands out its scripted answers in order under a
 * mutex and times out once the script is empty. This lets a source spin in its wait loop until it
 * is interrupted.
 */
#include "link/kernel_pps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>

namespace horalux {
namespace {

// Answers fetches from a script; an empty script times out.
class CFakeKernelPpsDevice final : public IKernelPpsDevice {
  public:
    explicit CFakeKernelPpsDevice(std::deque<KernelPpsFetch> script) : script_(std::move(script)) {}

    // The timeout argument is ignored, so an empty script returns ETIMEDOUT at once instead of
    // blocking.
    [[nodiscard]] KernelPpsFetch Fetch(std::chrono::milliseconds /*timeout*/) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++fetches;
        if (script_.empty()) {
            KernelPpsFetch timeout;
            timeout.errorCode = ETIMEDOUT;
            return timeout;
        }
        KernelPpsFetch next = script_.front();
        script_.pop_front();
        return next;
    }

    int fetches = 0;

  private:
    std::mutex mutex_;
    std::deque<KernelPpsFetch> script_;
};

KernelPpsFetch Event(std::uint64_t sequence, std::int64_t seconds, std::int32_t ns) {
    return KernelPpsFetch{0, sequence, UtcTime{seconds, ns}};
}
KernelPpsFetch Error(int errorCode) {
    return KernelPpsFetch{errorCode, 0, {}};
}

TEST(KernelPpsSourceTest, EachNewAssertIsOneEdgeStampedWithTheKernelTime) {
    // The source skips the timeout and the EINTR, drops the second event 7 as a repeat, and
    // reports 8 and then 11 even though numbers are missing between them. ENODEV then ends the run
    // with Failed.
    auto device = std::make_unique<CFakeKernelPpsDevice>(std::deque<KernelPpsFetch>{
        Event(7, 1000, 123), Error(ETIMEDOUT), Error(EINTR), Event(7, 1000, 123),
        Event(8, 1001, 456), Event(11, 1004, 789), Error(ENODEV)});
    CKernelPpsSource source(std::move(device), PpsLine::Dcd);
    CPpsEdgeRule rule(PpsLine::Dcd);

    const UtcTime expected[] = {{1000, 123}, {1001, 456}, {1004, 789}};
    for (const UtcTime& stamp : expected) {
        const PpsWait wait = source.WaitForChange();
        ASSERT_EQ(wait.status, PpsWait::Status::Change);
        EXPECT_EQ(wait.change.stamp, stamp);
        EXPECT_TRUE(rule.Accept(wait.change)) << "every assert is an edge for the capture";
        // The change touches only DCD, the line the source was built for, so CTS shows no
        // transitions.
        EXPECT_EQ(wait.change.cts.transitions, 0U);
    }
    const PpsWait failed = source.WaitForChange();
    EXPECT_EQ(failed.status, PpsWait::Status::Failed);
    EXPECT_EQ(failed.errorCode, ENODEV);
}

TEST(KernelPpsSourceTest, InterruptEndsAPendingWait) {
    // The fake never blocks, so the source loops over timeouts until the other thread calls
    // Interrupt after about 20 ms.
    CKernelPpsSource source(std::make_unique<CFakeKernelPpsDevice>(std::deque<KernelPpsFetch>{}),
                            PpsLine::Cts, std::chrono::milliseconds(5));
    std::thread stopper([&source] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        source.Interrupt();
    });
    const PpsWait wait = source.WaitForChange();
    stopper.join();
    EXPECT_EQ(wait.status, PpsWait::Status::Stopped);
    // The stop flag stays set, so a second wait also ends as Stopped.
    EXPECT_EQ(source.WaitForChange().status, PpsWait::Status::Stopped);
}

TEST(KernelPpsSourceTest, ParsesTheSourceSetting) {
    struct Case {
        const char* text;
        std::optional<PpsSourceChoice> expected;
    };
    const Case cases[] = {
        {"modem line", PpsSourceChoice{}},
        {"", PpsSourceChoice{}},
        {"/dev/pps0", PpsSourceChoice{true, "/dev/pps0"}},
        {"/dev/pps12", PpsSourceChoice{true, "/dev/pps12"}},
        {"/dev/", std::nullopt},
        {"/dev/pps 0", std::nullopt},
        {"pps0", std::nullopt},
        {"/tmp/pps0", std::nullopt},
        {"Modem Line", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePpsSource(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The path is assumed not to exist, so open fails with ENOENT.
TEST(KernelPpsDeviceTest, OpenReportsAMissingDevice) {
    int errorCode = 0;
    EXPECT_EQ(CKernelPpsDevice::Open("/dev/pps-horalux-absent", errorCode), nullptr);
    EXPECT_EQ(errorCode, ENOENT);
}

TEST(KernelPpsDeviceTest, RealDeviceAnswersWithinTheWait) {
    // Open uses O_RDWR, so the test is skipped unless /dev/pps0 is both readable and writable.
    if (access("/dev/pps0", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no /dev/pps0 on this machine";
    }
    int errorCode = 0;
    auto device = CKernelPpsDevice::Open("/dev/pps0", errorCode);
    ASSERT_TRUE(device) << "open /dev/pps0: errno " << errorCode;
    const KernelPpsFetch fetch = device->Fetch(std::chrono::milliseconds(1500));
    // With no pulse arriving, the 1500 ms wait ends in ETIMEDOUT, which also counts as a pass.
    EXPECT_TRUE(fetch.errorCode == 0 || fetch.errorCode == ETIMEDOUT) << fetch.errorCode;
}

}  // namespace
}  // namespace horalux
