/*
 * Tests the clock setters against fakes. The step setter turns a setting's offset (target minus PC
 * stamp) into one clock_adjtime call on CLOCK_REALTIME with ADJ_SETOFFSET and ADJ_NANO, and
 * reports a failing call as Refused with the errno text. The dry-run setter only writes a line per
 * setting. The setting text parses and prints back, and the factory builds the chosen kind.
 */
#include "timekeeping/clock_setter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace horalux {
namespace {

// One recorded clock_adjtime call, with the timex as the setter filled it.
struct AdjtimeCall {
    clockid_t clock;
    struct timex tx;
};

// A clock_adjtime that records its calls and fails with errorCode when set.
struct FakeAdjtime {
    std::vector<AdjtimeCall> calls;
    int errorCode = 0;

    // The lambda captures this, so the fake must outlive the setter it is given. The call is
    // recorded before errno and -1 are set, so a refused call is still seen.
    ClockAdjtimeCall Call() {
        return [this](clockid_t clock, struct timex& tx) {
            calls.push_back({clock, tx});
            if (errorCode != 0) {
                errno = errorCode;
                return -1;
            }
            return TIME_OK;
        };
    }
};

// One offset: target and PC stamp, their difference in ns, and the timex time fields expected for
// it.
struct OffsetCase {
    UtcTime target;
    UtcTime pcStamp;
    std::int64_t offsetNs;
    time_t sec;
    suseconds_t nsec;
};

TEST(StepClockSetterTest, StepsRealtimeByTheRelativeOffsetInNanoseconds) {
    // The offset is split so that the fraction stays in 0..999999999. For example, -250000000 ns
    // becomes -1 s plus 750000000 ns, and -2999999999 ns becomes -3 s plus 1 ns.
    const OffsetCase cases[] = {
        {{1000, 500000000}, {1000, 0}, 500000000, 0, 500000000},
        {{1000, 0}, {1000, 250000000}, -250000000, -1, 750000000},
        {{1000, 0}, {1002, 999999999}, -2999999999, -3, 1},
        {{5000, 123456789}, {1000, 0}, 4000123456789, 4000, 123456789},
        {{1000, 0}, {1000, 0}, 0, 0, 0},
    };
    for (const OffsetCase& c : cases) {
        FakeAdjtime fake;
        CStepClockSetter setter(fake.Call());
        const ClockSetting setting{c.target, c.pcStamp};
        EXPECT_EQ(setting.OffsetNs(), c.offsetNs);
        const ClockSetResult result = setter.Set(setting);
        EXPECT_EQ(result.outcome, ClockSetOutcome::Set);
        ASSERT_EQ(fake.calls.size(), 1U);
        EXPECT_EQ(fake.calls[0].clock, CLOCK_REALTIME);
        EXPECT_EQ(fake.calls[0].tx.modes, ADJ_SETOFFSET | ADJ_NANO);
        EXPECT_EQ(fake.calls[0].tx.time.tv_sec, c.sec) << "offset " << c.offsetNs;
        // With ADJ_NANO the tv_usec field carries nanoseconds, not microseconds.
        EXPECT_EQ(fake.calls[0].tx.time.tv_usec, c.nsec) << "offset " << c.offsetNs;
    }
}

TEST(StepClockSetterTest, RefusalCarriesTheSystemErrorText) {
    FakeAdjtime fake;
    fake.errorCode = EPERM;
    CStepClockSetter setter(fake.Call());
    const ClockSetResult result = setter.Set(ClockSetting{{1000, 0}, {999, 0}});
    EXPECT_EQ(result.outcome, ClockSetOutcome::Refused);
    EXPECT_EQ(result.errorCode, EPERM);
    // The refusal keeps errno's code and its strerror text, which the clock step puts into its
    // warning.
    EXPECT_EQ(result.errorText, std::strerror(EPERM));
}

TEST(DryRunClockSetterTest, LogsWhatItWouldSetAndSaysItSetNothing) {
    std::vector<std::string> lines;
    CDryRunClockSetter setter([&lines](std::string_view line) { lines.emplace_back(line); });
    // 2026-01-01 12:00:00.250 UTC while the PC read 12:00:01.251234.
    EXPECT_EQ(setter.Set(ClockSetting{{1767268800, 250000000}, {1767268801, 251234000}}).outcome,
              ClockSetOutcome::WouldSet);
    EXPECT_EQ(setter.Set(ClockSetting{{1767268800, 1500000}, {1767268800, 0}}).outcome,
              ClockSetOutcome::WouldSet);
    // The step is target minus PC reading. So .250 minus 1.251234 s gives -1001.234000 ms, and
    // 1500000 ns minus 0 gives +1.500000 ms. The shown time keeps whole milliseconds, so the 1.5
    // ms target prints as .001.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Dry run: would set the PC clock to 2026-01-01 12:00:00.250 UTC (step "
                         "-1001.234000 ms)",
                         "Dry run: would set the PC clock to 2026-01-01 12:00:00.001 UTC (step "
                         "+1.500000 ms)"}));
}

TEST(ClockSetterChoiceTest, ParsesTheSettingText) {
    struct Case {
        const char* text;
        std::optional<ClockSetterChoice> expected;
    };
    // Only lower-case names without spaces are accepted. "shm:" needs decimal digits alone, with
    // no sign, for a unit of 0 to 255.
    const Case cases[] = {
        {"step", ClockSetterChoice{ClockSetterKind::Step, 0}},
        {"dry-run", ClockSetterChoice{ClockSetterKind::DryRun, 0}},
        {"shm:0", ClockSetterChoice{ClockSetterKind::ShmExport, 0}},
        {"shm:255", ClockSetterChoice{ClockSetterKind::ShmExport, 255}},
        {"shm:256", std::nullopt},
        {"shm:", std::nullopt},
        {"shm:-1", std::nullopt},
        {"shm:+1", std::nullopt},
        {"shm:1x", std::nullopt},
        {"Step", std::nullopt},
        {" step", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseClockSetter(c.text), c.expected) << '"' << c.text << '"';
        if (c.expected) {
            // Each accepted text prints back to itself, so a stored choice reads back unchanged.
            EXPECT_EQ(ClockSetterText(*c.expected), c.text);
        }
    }
}

TEST(ClockSetterChoiceTest, FactoryBuildsTheChosenKind) {
    std::string error;
    // Neither kind is stopped by the null and -13 arguments: both are built and error stays empty.
    auto step = MakeClockSetter({ClockSetterKind::Step, 0}, nullptr, -13, error);
    auto dry = MakeClockSetter({ClockSetterKind::DryRun, 0}, nullptr, -13, error);
    ASSERT_TRUE(step && dry);
    EXPECT_EQ(step->Kind(), ClockSetterKind::Step);
    EXPECT_EQ(dry->Kind(), ClockSetterKind::DryRun);
    EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace horalux
