/*
 * Exercises SharedSemaphore through both the class and the free-function wrappers: the checks on
 * creation, polling waits and releases against the limit, the 64-bit limit check, the eventfd
 * hint, blocking waits woken by releases, and producers and consumers under contention. The
 * threaded tests spin on BlockedWaiters before they release. Wait raises waiters under the mutex,
 * and BlockedWaiters takes that same mutex, so a nonzero reading means the waiter has already
 * given up the lock inside the condition wait. The release then goes through the wake-up path
 * rather than the fast path.
 */
#include "link/shared_semaphore.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace horalux {
namespace {

// Polls with a zero timeout so it never blocks, and it does not read, so checking leaves the
// eventfd counter as it was.
bool EventFdReadable(const SharedSemaphore& sem) {
    pollfd pfd{sem.EventFd(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0;
}

TEST(SharedSemaphoreTest, CreationChecksCountAndLimit) {
    struct Case {
        std::int32_t initial;
        std::int32_t limit;
        bool created;
    };
    // Each false row breaks one rule: {0,0} and {0,-1} have limit <= 0, {2,1} starts above its
    // limit, and {-1,1} starts negative.
    const Case cases[] = {
        {0, 1, true},  {1, 1, true},   {0, 0, false}, {0, -1, false},
        {2, 1, false}, {-1, 1, false}, {5, 10, true},
    };
    for (const Case& c : cases) {
        const bool created = SharedSemaphore::Create(c.initial, c.limit) != nullptr;
        EXPECT_EQ(created, c.created) << "initial " << c.initial << ", limit " << c.limit;
    }
    EXPECT_EQ(CreateSharedSemaphore(2, 1), nullptr);
}

TEST(SharedSemaphoreTest, OneTokenSignalPollsReleasesAndRefusesOverLimit) {
    auto sem = CreateSharedSemaphore(0, 1);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(WaitSharedSemaphore(*sem, 0), kWaitTimeout) << "no token at start";

    std::int32_t previous = -1;
    EXPECT_TRUE(ReleaseSharedSemaphore(*sem, 1, &previous));
    EXPECT_EQ(previous, 0);
    // Count 1 plus 1 is 2, which is above limit 1, so this fails; previous is still written,
    // because Release stores it before the check.
    EXPECT_FALSE(ReleaseSharedSemaphore(*sem, 1, &previous)) << "second token over the limit";
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(sem->Release(-1, &previous)) << "negative release";
    // Release(0) passes because 1 + 0 <= 1, and its previous of 1 shows that the over-limit and
    // negative releases changed nothing.
    EXPECT_TRUE(sem->Release(0, &previous)) << "adding nothing stays within the limit";
    EXPECT_EQ(previous, 1) << "failed releases must leave the count at 1";

    EXPECT_EQ(sem->Wait(0), kWaitObject0);
    EXPECT_EQ(sem->Wait(0), kWaitTimeout) << "only one token was there";
    EXPECT_EQ(sem->Wait(5), kWaitTimeout) << "a short wait without a release times out";
    DestroySharedSemaphore(std::move(sem));
    // Passing a null unique_ptr only resets it, which does nothing.
    DestroySharedSemaphore(nullptr);
}

TEST(SharedSemaphoreTest, LargeReleaseDoesNotOverflowTheLimitCheck) {
    auto sem = SharedSemaphore::Create(1, INT32_MAX);
    ASSERT_NE(sem, nullptr);
    // Count 1 plus INT32_MAX is 2147483648, which the 64-bit sum holds and finds above the limit;
    // 1 + (INT32_MAX - 1) lands exactly on the limit.
    EXPECT_FALSE(sem->Release(INT32_MAX));
    EXPECT_TRUE(sem->Release(INT32_MAX - 1));
    std::int32_t previous = 0;
    EXPECT_TRUE(sem->Release(0, &previous));
    EXPECT_EQ(previous, INT32_MAX);
}

TEST(SharedSemaphoreTest, EventFdBecomesReadableOnReleaseAndIsClearedByAnEmptyWait) {
    auto sem = SharedSemaphore::Create(0, 2);
    ASSERT_NE(sem, nullptr);
    EXPECT_FALSE(EventFdReadable(*sem));
    EXPECT_TRUE(sem->Release(0));
    EXPECT_FALSE(EventFdReadable(*sem)) << "a release of 0 tokens must not signal";

    EXPECT_TRUE(sem->Release(1));
    EXPECT_TRUE(EventFdReadable(*sem));
    std::uint64_t value = 0;
    ASSERT_EQ(::read(sem->EventFd(), &value, sizeof value), static_cast<ssize_t>(sizeof value));
    EXPECT_FALSE(EventFdReadable(*sem)) << "read drains the eventfd";
    EXPECT_EQ(sem->Wait(0), kWaitObject0) << "the token is still there after the drain";

    EXPECT_TRUE(sem->Release(1));
    EXPECT_EQ(sem->Wait(0), kWaitObject0);
    // Wait took the token on its fast path, which returns before DrainEventFd, so the eventfd
    // stays readable with no token left.
    EXPECT_TRUE(EventFdReadable(*sem)) << "taking a token leaves the hint";
    EXPECT_EQ(sem->Wait(0), kWaitTimeout);
    EXPECT_FALSE(EventFdReadable(*sem)) << "a wait that finds no token clears the stale hint";
}

TEST(SharedSemaphoreTest, UnlimitedWaitWakesOnReleaseAndTakesTheToken) {
    auto sem = SharedSemaphore::Create(0, 1);
    ASSERT_NE(sem, nullptr);
    // Starts at a value that is neither result code, so a waiter that never stored its result
    // fails the check.
    std::atomic<std::uint32_t> result{12345};
    std::thread waiter([&] { result = sem->Wait(kInfinite); });
    while (sem->BlockedWaiters() == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(sem->Release(1));
    waiter.join();
    EXPECT_EQ(result.load(), kWaitObject0);
    EXPECT_EQ(sem->BlockedWaiters(), 0);
    EXPECT_EQ(sem->Wait(0), kWaitTimeout) << "the woken thread must have taken the token";
}

TEST(SharedSemaphoreTest, ReleaseOfTwoWakesTwoBlockedWaiters) {
    auto sem = SharedSemaphore::Create(0, 2);
    ASSERT_NE(sem, nullptr);
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            if (sem->Wait(kInfinite) == kWaitObject0) {
                ++taken;
            }
        });
    }
    while (sem->BlockedWaiters() < 2) {
        std::this_thread::yield();
    }
    // With two counted waiters, Release(2) calls notify_one min(2, 2) = 2 times, once per token.
    EXPECT_TRUE(sem->Release(2));
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(taken.load(), 2);
}

// Producers hand 1000 tokens through a one-token semaphore to consumers that
// block. A lost wake-up would leave a consumer asleep with a token available;
// the generous per-wait bound turns that into a failure instead of a hang.
TEST(SharedSemaphoreTest, NoTokenIsLostUnderContention) {
    // Two producers and two consumers with 500 each: 1000 tokens released and 1000 taken, so the
    // counts must balance at the end.
    constexpr int kPerProducer = 500;
    constexpr int kPerConsumer = 500;
    constexpr std::uint32_t kStuckMs = 20000;
    auto sem = SharedSemaphore::Create(0, 1);
    ASSERT_NE(sem, nullptr);
    std::atomic<int> released{0};
    std::atomic<int> taken{0};
    std::atomic<bool> stuck{false};

    std::vector<std::thread> threads;
    for (int p = 0; p < 2; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerProducer; ++i) {
                // With limit 1, a release fails while the previous token is still untaken, so
                // producers retry; they leave once stuck is set, because no consumer would take
                // tokens any more.
                while (!sem->Release(1)) {
                    if (stuck) {
                        return;
                    }
                    std::this_thread::yield();
                }
                ++released;
            }
        });
    }
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerConsumer; ++i) {
                if (sem->Wait(kStuckMs) != kWaitObject0) {
                    stuck = true;
                    return;
                }
                ++taken;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_FALSE(stuck.load()) << "a consumer waited in vain while tokens were being released";
    EXPECT_EQ(taken.load(), 2 * kPerConsumer);
    EXPECT_EQ(released.load(), taken.load());
    EXPECT_EQ(sem->Wait(0), kWaitTimeout) << "no token may be left over";
}

}  // namespace
}  // namespace horalux
