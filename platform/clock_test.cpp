/*
 * Tests both clock implementations behind IClock, plus AddToUtc. CSystemClock's wall time is
 * checked against libc time(), its monotonic reading for never going back, and its LocalZone
 * against TZ rule strings set for each test through the LocalZoneTest fixture. CSimClock is
 * checked for exact values: the start it is given, how AdvanceBy, StepUtc and SetUtc differ, a
 * fixed zone, and no lost updates from two threads. AddToUtc is checked for carrying and borrowing
 * nanoseconds into the floored seconds.
 */
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sim_clock.h"
#include "platform/system_clock.h"

namespace horalux {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// time() is read before and after, with a second of slack on each side, since the two reads may
// fall on either side of a second boundary.
TEST(SystemClockTest, NowUtcAgreesWithTime) {
    const CSystemClock clock;
    const std::int64_t before = static_cast<std::int64_t>(time(nullptr));
    const UtcTime now = clock.NowUtc();
    const std::int64_t after = static_cast<std::int64_t>(time(nullptr));
    EXPECT_GE(now.seconds, before - 1);
    EXPECT_LE(now.seconds, after + 1);
    EXPECT_GE(now.nanoseconds, 0);
    EXPECT_LT(now.nanoseconds, 1000000000);
}

// A thousand consecutive reads must never decrease; ASSERT stops at the first backward step.
TEST(SystemClockTest, MonotonicNeverGoesBack) {
    const CSystemClock clock;
    nanoseconds previous = clock.Monotonic();
    for (int i = 0; i < 1000; ++i) {
        const nanoseconds now = clock.Monotonic();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

// Sets TZ for one test and puts the old value back afterwards.
class LocalZoneTest : public ::testing::Test {
  protected:
    // The value is copied into a string, because a later setenv may invalidate the pointer getenv
    // returned.
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) {
            savedTz_ = old;
        }
    }
    // tzset makes the C library read the restored value; without it the zone of the last case
    // would stay in force for later tests.
    void TearDown() override {
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // The C library keeps the parsed zone until tzset is called, so setenv alone would not change
    // what LocalZone sees.
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

  private:
    std::optional<std::string> savedTz_;
};

// biasMinutes is UTC minus local time, as in ZoneInfo.
struct ZoneCase {
    const char* tz;
    std::int64_t utcSeconds;
    std::int32_t biasMinutes;
    bool daylight;
    const char* standardName;
    const char* daylightName;
};

// In POSIX TZ strings the offset after the name is what must be added to local time to give UTC.
// So "CET-1" yields a bias of -60 and "EST5" +300, and the part after the comma gives the daylight
// start and end rules.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kUsEastern = "EST5EDT,M3.2.0,M11.1.0";
constexpr std::int64_t kJuly2024 = 1719835200;        // 2024-07-01 12:00:00 UTC
constexpr std::int64_t kJanuary2024 = 1705320000;     // 2024-01-15 12:00:00 UTC
constexpr std::int64_t kCestStarts2024 = 1711846800;  // 2024-03-31 01:00:00 UTC
constexpr std::int64_t kCestEnds2024 = 1729990800;    // 2024-10-27 01:00:00 UTC
constexpr std::int64_t kEdtStarts2024 = 1710054000;   // 2024-03-10 07:00:00 UTC

// Each transition is tested one second before and exactly at the switch, so both sides of the edge
// are covered. "IST-5:30" checks a half-hour offset: a bias of -330.
TEST_F(LocalZoneTest, BiasDaylightAndNamesFollowTheZoneRules) {
    const ZoneCase cases[] = {
        {"UTC", kJuly2024, 0, false, "UTC", "UTC"},
        {kCentralEurope, kJuly2024, -120, true, "CET", "CEST"},
        {kCentralEurope, kJanuary2024, -60, false, "CET", "CEST"},
        {kCentralEurope, kCestStarts2024 - 1, -60, false, "CET", "CEST"},
        {kCentralEurope, kCestStarts2024, -120, true, "CET", "CEST"},
        {kCentralEurope, kCestEnds2024 - 1, -120, true, "CET", "CEST"},
        {kCentralEurope, kCestEnds2024, -60, false, "CET", "CEST"},
        {kUsEastern, kJuly2024, 240, true, "EST", "EDT"},
        {kUsEastern, kJanuary2024, 300, false, "EST", "EDT"},
        {kUsEastern, kEdtStarts2024 - 1, 300, false, "EST", "EDT"},
        {kUsEastern, kEdtStarts2024, 240, true, "EST", "EDT"},
        // Southern hemisphere: daylight saving over the turn of the year.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", kJanuary2024, -660, true, "AEST", "AEDT"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", kJuly2024, -600, false, "AEST", "AEDT"},
        // No daylight saving at all; a zone off the whole hour.
        {"JST-9", kJuly2024, -540, false, "JST", "JST"},
        {"IST-5:30", kJanuary2024, -330, false, "IST", "IST"},
    };
    for (const ZoneCase& c : cases) {
        UseZone(c.tz);
        // A new clock after each UseZone, so the case uses the zone just set.
        const CSystemClock clock;
        const ZoneInfo zone = clock.LocalZone(c.utcSeconds);
        // SCOPED_TRACE is declared before the checks, so any failure below names the zone and the
        // instant.
        SCOPED_TRACE(std::string("TZ=") + c.tz + " at " + std::to_string(c.utcSeconds));
        EXPECT_EQ(zone.biasMinutes, c.biasMinutes);
        EXPECT_EQ(zone.daylight, c.daylight);
        EXPECT_EQ(zone.standardName, c.standardName);
        EXPECT_EQ(zone.daylightName, c.daylightName);
    }
}

TEST(SimClockTest, StartsWhereToldInUtc) {
    // The second argument is the starting monotonic time; without a zone set, the sim clock
    // reports UTC with equal standard and daylight names.
    const CSimClock clock(UtcTime{1700000000, 250000000}, seconds(42));
    EXPECT_EQ(clock.NowUtc(), (UtcTime{1700000000, 250000000}));
    EXPECT_EQ(clock.NowUtc().Milliseconds(), 250);
    EXPECT_EQ(clock.Monotonic(), seconds(42));
    const ZoneInfo zone = clock.LocalZone(0);
    EXPECT_EQ(zone.biasMinutes, 0);
    EXPECT_FALSE(zone.daylight);
    EXPECT_EQ(zone.standardName, "UTC");
    EXPECT_EQ(zone.daylightName, "UTC");
}

TEST(SimClockTest, AdvanceMovesBothClocksStepMovesOnlyUtc) {
    // Worked trace: 100.9 s + 0.2 s = 101.1 s; StepUtc -0.3 s borrows to 100.8 s; +3600 s gives
    // 3700.8 s. Only AdvanceBy moves monotonic time, which stays at 0.2 s.
    CSimClock clock(UtcTime{100, 900000000});
    clock.AdvanceBy(nanoseconds(200000000));
    EXPECT_EQ(clock.NowUtc(), (UtcTime{101, 100000000}));
    EXPECT_EQ(clock.Monotonic(), nanoseconds(200000000));

    clock.StepUtc(nanoseconds(-300000000));  // borrows from the seconds
    EXPECT_EQ(clock.NowUtc(), (UtcTime{100, 800000000}));
    EXPECT_EQ(clock.Monotonic(), nanoseconds(200000000)) << "a clock step moved monotonic time";

    clock.StepUtc(seconds(3600));
    EXPECT_EQ(clock.NowUtc(), (UtcTime{3700, 800000000}));

    clock.AdvanceBy(seconds(-5));  // ignored: time does not run backwards
    EXPECT_EQ(clock.NowUtc(), (UtcTime{3700, 800000000}));
    EXPECT_EQ(clock.Monotonic(), nanoseconds(200000000));
}

TEST(SimClockTest, SetUtcNormalisesAndKeepsMonotonic) {
    CSimClock clock;
    clock.AdvanceBy(seconds(7));
    // SetUtc normalises: {10, -1} becomes {9, 999999999}, and {-1, 1500000000} carries to {0,
    // 500000000}. Monotonic time stays at the 7 s from AdvanceBy.
    clock.SetUtc(UtcTime{10, -1});  // one nanosecond before 10 s
    EXPECT_EQ(clock.NowUtc(), (UtcTime{9, 999999999}));
    clock.SetUtc(UtcTime{-1, 1500000000});
    EXPECT_EQ(clock.NowUtc(), (UtcTime{0, 500000000}));
    EXPECT_EQ(clock.Monotonic(), seconds(7));
}

TEST(SimClockTest, ZoneIsTheSameForAnyInstant) {
    CSimClock clock;
    // The zone set is returned unchanged for every instant, with no rules applied.
    clock.SetZone(ZoneInfo{-120, true, "CET", "CEST"});
    for (const std::int64_t t : {std::int64_t{0}, kJanuary2024, kJuly2024}) {
        const ZoneInfo zone = clock.LocalZone(t);
        EXPECT_EQ(zone.biasMinutes, -120);
        EXPECT_TRUE(zone.daylight);
        EXPECT_EQ(zone.standardName, "CET");
        EXPECT_EQ(zone.daylightName, "CEST");
    }
}

// Two threads times 10000 steps of 1000 ns give exactly 20 ms. Any lost update would leave a
// smaller total on either clock.
TEST(SimClockTest, AdvanceFromSeveralThreadsLosesNothing) {
    CSimClock clock;
    constexpr int kPerThread = 10000;
    auto advance = [&] {
        for (int i = 0; i < kPerThread; ++i) {
            clock.AdvanceBy(nanoseconds(1000));
        }
    };
    std::thread a(advance);
    std::thread b(advance);
    a.join();
    b.join();
    EXPECT_EQ(clock.Monotonic(), nanoseconds(2 * kPerThread * 1000));
    EXPECT_EQ(clock.NowUtc(), (UtcTime{0, 2 * kPerThread * 1000}));
}

// Worked cases: {5, 0.5 s} - 2.5 s = {3, 0}; {5, 0.5 s} + 3.7 s = {9, 0.2 s}; {0, 0} - 1 ns
// borrows to {-1, 999999999}, as seconds are floored.
TEST(AddToUtcTest, CarriesAndBorrows) {
    struct Case {
        UtcTime start;
        std::int64_t addNs;
        UtcTime expected;
    };
    const Case cases[] = {
        {{0, 0}, 1, {0, 1}},
        {{0, 999999999}, 1, {1, 0}},
        {{0, 0}, -1, {-1, 999999999}},
        {{5, 500000000}, -2500000000, {3, 0}},
        {{5, 500000000}, 3700000000, {9, 200000000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddToUtc(c.start, nanoseconds(c.addNs)), c.expected)
            << c.start.seconds << " s " << c.start.nanoseconds << " ns + " << c.addNs << " ns";
    }
}

}  // namespace
}  // namespace horalux
