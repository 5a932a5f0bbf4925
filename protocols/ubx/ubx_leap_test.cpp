/*
 * Checks the leap-second logic of the UBX decoder in two ways: DeriveLeapState called directly
 * over a table of dates, and whole AID-HUI (class 0x0B id 0x02), NAV-TIMELS (0x01 0x26) and
 * NAV-TIMEUTC (0x01 0x21) messages decoded against a fake host, whose ReceiverState is then read.
 * The payload builders write each field at the offset the decoder reads it from. All leap cases
 * use the leap second at the end of 2016. A time test first gives the decoder an AID-HUI
 * announcing the leap second, then feeds it UTC seconds across the event.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/gps_time.h"
#include "protocols/ubx/ubx_decoder.h"
#include "protocols/ubx/ubx_fake_host.h"
#include "protocols/ubx/ubx_test_messages.h"

namespace horalux {
namespace {

// Unwraps the optional from TimeFromFields with value(), so impossible fields throw
// std::bad_optional_access and fail the test, rather than yielding a made-up time.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    return CGpsTime::TimeFromFields(year, month, day, hour, minute, second).value();
}

// GPS week 1929 day 7 (Saturday 2016-12-31) ends with a leap second: the
// new offset holds from 2017-01-01, day 1929 x 7 + 7 of the GPS epoch.
constexpr std::int32_t kWeekOf2016Leap = 1929;
constexpr std::int32_t kDayOf2016Leap = 7;

// Flags 0x07 sets all three validity bits that AidHui requires; the health word at offset 0 stays
// zero.
CUbxPayload Hui(std::int32_t utcLs, std::int32_t utcLsf, std::int32_t week, std::int32_t day,
                std::uint32_t flags) {
    CUbxPayload p(72);
    p.PutI2(26, utcLs).PutI2(28, week).PutI2(30, day).PutI2(32, utcLsf).PutU4(68, flags);
    return p;
}

// Valid bit 0x01 marks the current count valid and 0x02 the time to the event; a source of 4
// selects the BeiDou day count, which starts at 0.
CUbxPayload TimeLs(std::int32_t currLs, std::int32_t lsChange, std::int32_t timeToEventS,
                   std::uint32_t week, std::uint32_t day, std::uint32_t valid,
                   std::uint32_t source = 2) {
    CUbxPayload p(24);
    p.PutU1(8, 2).PutI1(9, currLs).PutU1(10, source).PutI1(11, lsChange);
    p.PutI4(12, timeToEventS).PutU2(16, week).PutU2(18, day).PutU1(23, valid);
    return p;
}

// The valid byte 0x07 lets NavTimeUtc apply the time; nano at offset 8 stays 0, so the millisecond
// offset is 0.
CUbxPayload TimeUtc(int year, int month, int day, int hour, int minute, int second) {
    CUbxPayload p(20);
    p.PutU2(12, static_cast<std::uint32_t>(year));
    p.PutU1(14, static_cast<std::uint32_t>(month)).PutU1(15, static_cast<std::uint32_t>(day));
    p.PutU1(16, static_cast<std::uint32_t>(hour)).PutU1(17, static_cast<std::uint32_t>(minute));
    p.PutU1(18, static_cast<std::uint32_t>(second)).PutU1(19, 0x07);
    return p;
}

// Event day 1929 x 7 + 7 = 13510 falls on 2017-01-01. In 2016-12 the event is ahead and the next
// month is the event month, so the offset is 17, pending is 1 and the indicator is 1. In 2017-01
// the event is not ahead, so the offset is 18 and pending is -1.
TEST(DeriveLeapState, FollowsTheEventDateMonthByMonth) {
    UbxLeapInfo insert;
    insert.valid = true;
    insert.currentLs = 17;
    insert.futureLs = 18;
    insert.eventKnown = true;
    insert.eventDay = kWeekOf2016Leap * 7 + kDayOf2016Leap;
    UbxLeapInfo remove = insert;
    remove.futureLs = 16;
    UbxLeapInfo none = insert;
    none.eventKnown = false;
    UbxLeapInfo invalid = insert;
    invalid.valid = false;

    struct Case {
        const char* name;
        const UbxLeapInfo* info;
        int year;
        int month;
        std::int32_t offset;
        std::optional<std::int32_t> pending;
        std::int32_t indicator;
    };
    const Case cases[] = {
        {"insert, months ahead", &insert, 2016, 6, 17, 1, 0},
        {"insert, month before the event", &insert, 2016, 12, 17, 1, 1},
        {"insert, event month", &insert, 2017, 1, 18, -1, 0},
        {"insert, long after", &insert, 2018, 3, 18, -1, 0},
        {"delete, month before the event", &remove, 2016, 12, 17, 2, 2},
        {"delete, after", &remove, 2017, 2, 16, -1, 0},
        {"no event announced", &none, 2016, 12, 17, 0, 0},
        {"not valid", &invalid, 2016, 12, 0, -1, 0},
    };
    for (const Case& c : cases) {
        const UbxLeapState state = DeriveLeapState(*c.info, c.year, c.month);
        EXPECT_EQ(state.gpsUtcOffset, c.offset) << c.name;
        EXPECT_EQ(state.leapPending, c.pending) << c.name;
        EXPECT_EQ(state.leapIndicator, c.indicator) << c.name;
    }
    // With futureLs equal to currentLs, SignOfChange returns 0, so leapPending is never assigned
    // and stays empty.
    UbxLeapInfo equal = insert;
    equal.futureLs = 17;
    EXPECT_EQ(DeriveLeapState(equal, 2016, 6).leapPending, std::nullopt)
        << "an event without a change leaves pending as it is";
}

// The host is declared before the decoder because members are built in declaration order, and the
// decoder's initialiser calls host.UbxParts().
class UbxLeapTest : public ::testing::Test {
  protected:
    std::string Decode(std::uint8_t messageClass, std::uint8_t messageId,
                       const CUbxPayload& payload) {
        return decoder.DecodeUbxMessage(UbxMessage(messageClass, messageId, payload));
    }
    CFakeUbxHost host;
    CUbxDecoder decoder{host, host.UbxParts()};
};

TEST_F(UbxLeapTest, HuiInDecemberAnnouncesTheLeapSecond) {
    host.state.gpsTime = Utc(2016, 12, 20, 12, 0, 0);
    (void)Decode(0x0B, 0x02, Hui(17, 18, kWeekOf2016Leap, kDayOf2016Leap, 0x07));
    EXPECT_EQ(host.state.gpsUtcOffset, 17);
    EXPECT_EQ(host.state.leapPending, 1);
    EXPECT_EQ(host.state.leapIndicator, 1);
}

TEST_F(UbxLeapTest, HuiInJanuaryHasTheNewOffset) {
    host.state.gpsTime = Utc(2017, 1, 5, 12, 0, 0);
    (void)Decode(0x0B, 0x02, Hui(17, 18, kWeekOf2016Leap, kDayOf2016Leap, 0x07));
    EXPECT_EQ(host.state.gpsUtcOffset, 18);
    EXPECT_EQ(host.state.leapPending, -1);
    EXPECT_EQ(host.state.leapIndicator, 0);
}

// Any flags missing a validity bit make the info invalid. No NAV-TIMEGPS count has been stored, so
// the preset offset of 17 is replaced by 0.
TEST_F(UbxLeapTest, HuiWithoutItsValidBitsMakesTheOffsetUnknown) {
    host.state.gpsTime = Utc(2016, 12, 20, 12, 0, 0);
    host.state.gpsUtcOffset = 17;
    for (const std::uint32_t flags : {0x06U, 0x05U, 0x03U, 0x00U}) {
        (void)Decode(0x0B, 0x02, Hui(17, 18, kWeekOf2016Leap, kDayOf2016Leap, flags));
        EXPECT_EQ(host.state.gpsUtcOffset, 0) << flags;
        EXPECT_EQ(host.state.leapPending, -1) << flags;
        EXPECT_EQ(host.state.leapIndicator, 0) << flags;
    }
}

// 1929 % 256 = 137. The current week is 1928, and (1928 & ~0xFF) | 137 = 1792 | 137 = 1929; that
// is one week ahead, so it needs no shift of 256.
TEST_F(UbxLeapTest, HuiWithAnEightBitEventWeekIsPlacedNearTheCurrentWeek) {
    host.state.gpsTime = Utc(2016, 12, 20, 12, 0, 0);
    (void)Decode(0x0B, 0x02, Hui(17, 18, kWeekOf2016Leap % 256, kDayOf2016Leap, 0x07));
    EXPECT_EQ(host.state.gpsUtcOffset, 17);
    EXPECT_EQ(host.state.leapIndicator, 1);
}

// state.gpsTime is not set here, so CurrentTimeValue finds 0 and reads the host's calendar
// instead.
TEST_F(UbxLeapTest, HuiBeforeAnyTimeUsesTheCalendar) {
    host.calendar.SetTime(Utc(2016, 12, 20, 12, 0, 0));
    (void)Decode(0x0B, 0x02, Hui(17, 18, kWeekOf2016Leap, kDayOf2016Leap, 0x07));
    EXPECT_EQ(host.state.leapIndicator, 1);
}

// At 23:59:59 the indicator of 1 gives an adjustment of -1, so the next edge is 23:59:59 again.
// Second 60 is named 23:59:59 with the leap flag, which makes a new key, so it is not dropped as a
// duplicate. The first January second derives the new offset of 18.
TEST_F(UbxLeapTest, TheIndicatorFallsBackAfterTheEventWithoutANewLeapMessage) {
    host.state.gpsTime = Utc(2016, 12, 31, 23, 59, 50);
    (void)Decode(0x0B, 0x02, Hui(17, 18, kWeekOf2016Leap, kDayOf2016Leap, 0x07));
    std::vector<std::int32_t> indicators;
    std::vector<std::int64_t> named;
    (void)Decode(0x01, 0x21, TimeUtc(2016, 12, 31, 23, 59, 58));
    indicators.push_back(host.state.leapIndicator);
    named.push_back(host.state.gpsTime);
    (void)Decode(0x01, 0x21, TimeUtc(2016, 12, 31, 23, 59, 59));
    indicators.push_back(host.state.leapIndicator);
    named.push_back(host.state.gpsTime);
    (void)Decode(0x01, 0x21, TimeUtc(2016, 12, 31, 23, 59, 60));
    indicators.push_back(host.state.leapIndicator);
    named.push_back(host.state.gpsTime);
    (void)Decode(0x01, 0x21, TimeUtc(2017, 1, 1, 0, 0, 0));
    indicators.push_back(host.state.leapIndicator);
    named.push_back(host.state.gpsTime);
    EXPECT_EQ(indicators, (std::vector<std::int32_t>{1, 1, 1, 0}));
    // The next edge of each message, named as the system clock names it
    // while the kernel inserts the leap second: 23:59:59 twice.
    EXPECT_EQ(named, (std::vector<std::int64_t>{
                         Utc(2016, 12, 31, 23, 59, 59), Utc(2016, 12, 31, 23, 59, 59),
                         Utc(2017, 1, 1, 0, 0, 0), Utc(2017, 1, 1, 0, 0, 1)}));
    EXPECT_EQ(host.state.gpsUtcOffset, 18);
    EXPECT_EQ(host.state.leapPending, -1);
}

// Indicator 2 at second 58 adds one, so the next edge skips 23:59:59 and is midnight.
TEST_F(UbxLeapTest, ADeletedLeapSecondSkipsTheLastSecondOfTheDay) {
    host.state.gpsTime = Utc(2016, 12, 31, 23, 59, 50);
    (void)Decode(0x0B, 0x02, Hui(17, 16, kWeekOf2016Leap, kDayOf2016Leap, 0x07));
    EXPECT_EQ(host.state.leapPending, 2);
    (void)Decode(0x01, 0x21, TimeUtc(2016, 12, 31, 23, 59, 58));
    EXPECT_EQ(host.state.gpsTime, Utc(2017, 1, 1, 0, 0, 0));
    EXPECT_EQ(host.state.leapIndicator, 2);
}

// "event passed" has a negative time to the event, so the decoder takes 18 - 1 = 17 as the count
// before the event. January is past the event, so it still reports 18. Without bit 0x02 or without
// a change, no event is known and pending is 0. Without bit 0x01, the info is invalid.
TEST_F(UbxLeapTest, TimeLsAnnouncesAndPassesTheEvent) {
    struct Case {
        const char* name;
        std::int64_t now;
        CUbxPayload payload;
        std::int32_t offset;
        std::int32_t pending;
        std::int32_t indicator;
    };
    const Case cases[] = {
        {"event ahead", Utc(2016, 12, 20, 0, 0, 0),
         TimeLs(17, 1, 900000, kWeekOf2016Leap, kDayOf2016Leap, 0x03), 17, 1, 1},
        {"event passed", Utc(2017, 1, 5, 0, 0, 0),
         TimeLs(18, 1, -300000, kWeekOf2016Leap, kDayOf2016Leap, 0x03), 18, -1, 0},
        {"no change announced", Utc(2019, 4, 22, 0, 0, 0),
         TimeLs(18, 0, 0, kWeekOf2016Leap, kDayOf2016Leap, 0x03), 18, 0, 0},
        {"event time not valid", Utc(2019, 4, 22, 0, 0, 0),
         TimeLs(18, 1, 1000, kWeekOf2016Leap, kDayOf2016Leap, 0x01), 18, 0, 0},
        {"current count not valid", Utc(2019, 4, 22, 0, 0, 0),
         TimeLs(18, 0, 0, kWeekOf2016Leap, kDayOf2016Leap, 0x02), 0, -1, 0},
        {"BeiDou counts days from 0", Utc(2016, 12, 20, 0, 0, 0),
         TimeLs(17, 1, 900000, kWeekOf2016Leap, kDayOf2016Leap - 1, 0x03, 4), 17, 1, 1},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh host and decoder, so stored leap info and state from an earlier
        // case cannot affect it.
        CFakeUbxHost caseHost;
        CUbxDecoder caseDecoder(caseHost, caseHost.UbxParts());
        caseHost.state.gpsTime = c.now;
        (void)caseDecoder.DecodeUbxMessage(UbxMessage(0x01, 0x26, c.payload));
        EXPECT_EQ(caseHost.state.gpsUtcOffset, c.offset) << c.name;
        EXPECT_EQ(caseHost.state.leapPending, c.pending) << c.name;
        EXPECT_EQ(caseHost.state.leapIndicator, c.indicator) << c.name;
    }
}

// Opening the raw window makes details wanted. The details are formatted after ApplyLeapState, so
// they show the derived pending value and indicator.
TEST_F(UbxLeapTest, LeapDetailsShowTheDerivedState) {
    host.rawWindowOpen = true;
    host.state.gpsTime = Utc(2016, 12, 20, 12, 0, 0);
    const std::string text = Decode(0x0B, 0x02, Hui(17, 18, kWeekOf2016Leap, kDayOf2016Leap, 0x07));
    EXPECT_EQ(text,
              "UBX-AID-HUI health = 0x00000000, utcLS = 17, utcWNF = 1929, utcDN = 7, utcLSF = 18, "
              "valid = 0x07 -->> LS Pending = 1, NTP Leap Indicator = 1\n");
}

}  // namespace
}  // namespace horalux
