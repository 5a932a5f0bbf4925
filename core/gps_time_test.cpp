/*
 * Tests CGpsTime through its public members only. A fixed clock feeds the clock constructor, and
 * At builds time values from fields. Table-driven cases check the field conversion, the calendar
 * values derived from it (day of week and year, MJD, GPS week), span arithmetic, the millisecond
 * offset from the three timing settings, the log stamps, sidereal time and Format. Each case
 * builds a fresh CGpsTime, so no state carries from one case to the next. Two tests change the
 * process TZ and locale under a guard that restores both when the test ends.
 */
#include "core/gps_time.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace horalux {
namespace {

// An IClock whose NowUtc returns the reading given at construction. Monotonic is always zero, and
// LocalZone always answers a fixed non-UTC zone, which CGpsTime must never consult.
class CFixedClock : public IClock {
  public:
    explicit CFixedClock(UtcTime reading) : now(reading) {}
    [[nodiscard]] UtcTime NowUtc() const override { return now; }
    [[nodiscard]] std::chrono::nanoseconds Monotonic() const override {
        return std::chrono::nanoseconds{0};
    }
    [[nodiscard]] ZoneInfo LocalZone(std::int64_t /*utcSeconds*/) const override {
        return ZoneInfo{300, false, "EST", "EST"};
    }

  private:
    UtcTime now;
};

// A time value that the test itself knows to be valid.
std::int64_t At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    const std::optional<std::int64_t> value =
        CGpsTime::TimeFromFields(year, month, day, hour, minute, second);
    // A rejected date records a failure but returns 0 (1970-01-01 00:00:00), so the calling test
    // keeps running and its later expectations fail as well.
    EXPECT_TRUE(value.has_value()) << year << "-" << month << "-" << day;
    return value.value_or(0);
}

TEST(GpsTimeConstruction, TakesTheClockSecondAndLeavesEverythingElseZero) {
    // 946728000 is 946684800 (2000-01-01) plus 43200 s, which is 12:00:00. The nanoseconds of
    // 999999999 check that the constructor truncates to the whole second instead of rounding up to
    // 12:00:01.
    const CFixedClock clock(UtcTime{946728000, 999999999});  // 2000-01-01 12:00:00.999999999
    const CGpsTime time(clock);
    EXPECT_EQ(time.TimeValue(), 946728000);
    EXPECT_EQ(time.Year(), 2000);
    EXPECT_EQ(time.Hour(), 12);
    EXPECT_EQ(time.Mjd(), 0) << "MJD is computed by SetTime only";
    EXPECT_EQ(time.LatitudeDeg(), 0.0);
    EXPECT_EQ(time.LongitudeDeg(), 0.0);
    EXPECT_EQ(time.EpochOffsetMs(), 0);
    EXPECT_EQ(time.PpsOffsetNs(), 0u);
    EXPECT_EQ(time.CableDelayNs(), 0u);
    EXPECT_EQ(time.MillisecondOffset(), 0);

    // A second, non-const instance is needed to call SetTime. Re-setting its own value makes MJD
    // appear: day 1 + 15384 + trunc(99 * 365.25 = 36159.75) = 51544.
    CGpsTime set(clock);
    set.SetTime(set.TimeValue());
    EXPECT_EQ(set.Mjd(), 51544);
    EXPECT_EQ(CGpsTime(946728000).Mjd(), 51544) << "the value constructor runs SetTime";
}

struct FieldsCase {
    int year, month, day, hour, minute, second;
    std::int64_t timeValue;
};

// Each case is checked both ways: from fields to the time value, then back through the value
// constructor to the same fields.
TEST(GpsTimeFromFields, AcceptsValidFieldsAndReadsThemBack) {
    const FieldsCase cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2000, 1, 1, 0, 0, 0, 946684800},
        {2000, 2, 29, 0, 0, 0, 951782400},    // century leap year
        {1969, 12, 31, 23, 59, 59, -1},       // before 1970: negative
        {1900, 1, 1, 0, 0, 0, -2208988800},   // earliest year accepted
        {2038, 1, 19, 3, 14, 8, 2147483648},  // one past the 32-bit limit
        {2999, 12, 31, 23, 59, 59, 32503679999},
    };
    for (const FieldsCase& c : cases) {
        const std::optional<std::int64_t> value =
            CGpsTime::TimeFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
        ASSERT_TRUE(value.has_value()) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(*value, c.timeValue) << c.year << "-" << c.month << "-" << c.day;

        const CGpsTime time(*value);
        EXPECT_EQ(time.Year(), c.year);
        EXPECT_EQ(time.Month(), c.month);
        EXPECT_EQ(time.Day(), c.day);
        EXPECT_EQ(time.Hour(), c.hour);
        EXPECT_EQ(time.Minute(), c.minute);
        EXPECT_EQ(time.Second(), c.second);
    }
}

// Each case breaks exactly one field of an otherwise valid date. The timeValue column is unused
// here and left at 0.
TEST(GpsTimeFromFields, RejectsFieldsOutOfRange) {
    const FieldsCase cases[] = {
        {2024, 0, 10, 0, 0, 0, 0},     // month 0
        {2024, 13, 10, 0, 0, 0, 0},    // month 13
        {2024, 1, 0, 0, 0, 0, 0},      // day 0
        {2024, 1, 32, 0, 0, 0, 0},     // day 32
        {2024, 4, 31, 0, 0, 0, 0},     // April has 30 days
        {2024, 2, 30, 0, 0, 0, 0},     // Feb 30 even in a leap year
        {2023, 2, 29, 0, 0, 0, 0},     // not a leap year
        {1900, 2, 29, 0, 0, 0, 0},     // century rule
        {2100, 2, 29, 0, 0, 0, 0},     // century rule
        {2024, 6, 1, 24, 0, 0, 0},     // hour 24
        {2024, 6, 1, -1, 0, 0, 0},     // negative hour
        {2024, 6, 1, 12, 60, 0, 0},    // minute 60
        {2024, 6, 30, 23, 59, 60, 0},  // leap second is left to the decoder
        {2024, 6, 1, 12, 0, -1, 0},    // negative second
        {1899, 12, 31, 0, 0, 0, 0},    // year too early
        {10000, 1, 1, 0, 0, 0, 0},     // year too late
        {0, 0, 0, 0, 0, 0, 0},         // receiver without a date
    };
    for (const FieldsCase& c : cases) {
        EXPECT_FALSE(CGpsTime::TimeFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second))
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
            << c.second << " should be rejected";
    }
}

// One second before 1970 is Wednesday (4, with 1 = Sunday), day 365 of 1969, which is not a leap
// year. FieldsOf accepts 10000-01-01 even though TimeFromFields rejects year 10000.
TEST(GpsTimeFromFields, FieldsOfNegativeAndFarValues) {
    const std::optional<CalendarFields> before = CGpsTime::FieldsOf(-1);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (CalendarFields{1969, 12, 31, 23, 59, 59, 4, 365}));

    const std::optional<CalendarFields> far = CGpsTime::FieldsOf(253402300800);  // 10000-01-01
    ASSERT_TRUE(far);
    EXPECT_EQ(far->year, 10000);

    EXPECT_FALSE(CGpsTime::FieldsOf(std::numeric_limits<std::int64_t>::max()))
        << "a year beyond int range cannot be broken down";
    // When the value has no UTC fields, the fields, MJD and Format text all read empty or 0.
    const CGpsTime beyond(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(beyond.Year(), 0);
    EXPECT_EQ(beyond.Mjd(), 0);
    EXPECT_EQ(beyond.Format("%Y"), "");
}

struct CalendarCase {
    int year, month, day;
    int dayOfWeek;  // 1 = Sunday
    int dayOfYear;
};

TEST(GpsTimeCalendar, DayOfWeekAndDayOfYear) {
    // The day of year counts 29 February only in leap years. 2024-03-01 is 31 + 29 + 1 = 61, and
    // 2100-03-01 is 31 + 28 + 1 = 60.
    const CalendarCase cases[] = {
        {1970, 1, 1, 5, 1},                           // Thursday
        {1980, 1, 6, 1, 6},                           // GPS epoch, Sunday
        {2000, 1, 1, 7, 1},                           // Saturday
        {2000, 12, 31, 1, 366},                       // leap year ends on day 366
        {2023, 12, 31, 1, 365}, {2024, 3, 1, 6, 61},  // after 29 February
        {2100, 3, 1, 2, 60},                          // 2100 is not a leap year
    };
    for (const CalendarCase& c : cases) {
        const CGpsTime time(At(c.year, c.month, c.day, 13, 30, 0));
        EXPECT_EQ(time.DayOfWeek(), c.dayOfWeek) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(time.DayOfYear(), c.dayOfYear) << c.year << "-" << c.month << "-" << c.day;
    }
}

struct WeekCase {
    int year, month, day;
    std::int64_t mjd;
    std::int64_t gpsWeek;
};

TEST(GpsTimeCalendar, MjdAndFullGpsWeek) {
    // Each date is taken at 23:59:59 to show that MJD follows the date alone. GPS week is (MJD -
    // 4) / 7 - 6320. For example, 51544 gives 51540 / 7 = 7362, minus 6320 = 1042. For 1901-01-01,
    // MJD is 1 + 15384 + 0 = 15385, which gives 2197 - 6320 = -4123. Before the epoch, 44243 gives
    // floor(44239 / 7) = 6319, which is week -1.
    const WeekCase cases[] = {
        {2000, 1, 1, 51544, 1042},
        {1980, 1, 6, 44244, 0},   // GPS epoch
        {1980, 1, 12, 44250, 0},  // last day of week 0
        {1980, 1, 13, 44251, 1},
        {1980, 1, 5, 44243, -1},    // before the epoch: counted backwards
        {2019, 4, 7, 58580, 2048},  // second 1024-week roll-over: no wrap
        {2024, 1, 1, 60310, 2295},
        {1901, 1, 1, 15385, -4123},
        {2099, 12, 31, 88068, 6260},
        // The MJD formula has no century rule: from 2101 it runs one day ahead.
        {2101, 1, 1, 88435, 6313},
    };
    for (const WeekCase& c : cases) {
        const CGpsTime time(At(c.year, c.month, c.day, 23, 59, 59));
        EXPECT_EQ(time.Mjd(), c.mjd) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(time.GpsWeek(), c.gpsWeek) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(GpsTimeCalendar, SetTimeReplacesFieldsAndMjd) {
    // SetTime fully replaces the fields and MJD of the earlier value.
    CGpsTime time(At(2000, 1, 1));
    time.SetTime(At(1980, 1, 6, 7, 8, 9));
    EXPECT_EQ(time.Mjd(), 44244);
    EXPECT_EQ(time.Year(), 1980);
    EXPECT_EQ(time.Hour(), 7);
    EXPECT_EQ(time.Minute(), 8);
    EXPECT_EQ(time.Second(), 9);
}

TEST(GpsTimeCalendar, MinusSpanCrossesMidnightAndNewYear) {
    struct Case {
        std::int64_t from;
        std::int64_t spanSeconds;
        std::int64_t expected;
    };
    // A negative span moves forward in time. In the last case, min + 1 - 2 would go below the
    // int64 range, so the result saturates at min. No case alters the stored time.
    const Case cases[] = {
        {At(2000, 1, 1), 1, At(1999, 12, 31, 23, 59, 59)},
        {At(2024, 3, 1), 1, At(2024, 2, 29, 23, 59, 59)},
        {At(2024, 5, 5), 1, At(2024, 5, 4, 23, 59, 59)},
        {At(2024, 5, 5, 12, 0, 0), 86400, At(2024, 5, 4, 12, 0, 0)},
        {At(2024, 5, 5), 0, At(2024, 5, 5)},
        {At(2024, 12, 31, 23, 59, 59), -1, At(2025, 1, 1)},
        {std::numeric_limits<std::int64_t>::min() + 1, 2, std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        const CGpsTime time(c.from);
        EXPECT_EQ(time.MinusSpan(c.spanSeconds), c.expected) << c.from << " - " << c.spanSeconds;
        EXPECT_EQ(time.TimeValue(), c.from) << "MinusSpan must not change the stored time";
    }
}

TEST(GpsTimeCalendar, DayFractionAndMjdWithFraction) {
    // Noon is 12/24 = 0.5, and 51544 + 0.5 = 51544.5. The 23:59:59 value is the sum of three
    // separately divided terms, so it is compared within 1e-12 instead of exactly.
    const CGpsTime noon(At(2000, 1, 1, 12, 0, 0));
    EXPECT_DOUBLE_EQ(noon.DayFraction(), 0.5);
    EXPECT_DOUBLE_EQ(noon.MjdWithFraction(), 51544.5);
    const CGpsTime late(At(2000, 1, 1, 23, 59, 59));
    EXPECT_NEAR(late.DayFraction(), 86399.0 / 86400.0, 1e-12);
    EXPECT_EQ(CGpsTime(At(2000, 1, 1)).DayFraction(), 0.0);
}

struct OffsetCase {
    std::uint32_t ppsOffsetNs;
    std::int32_t epochOffsetMs;
    std::uint32_t cableDelayNs;
    std::int32_t expectedMs;
};

TEST(GpsTimeMillisecondOffset, RoundsWrapsAndCentresOnTheSecond) {
    // The expected values follow this rule: epoch offset + PPS offset - cable delay, in ms, plus
    // 0.5 and truncated toward zero, reduced modulo 1000 with the sign kept, then 500..999 mapped
    // to m - 1000. For example, 5 + 10 - 2 = 13 ms becomes 13.5, which truncates to 13.
    // Separately, 999.6 becomes 1000.1, then 1000, then 0.
    const OffsetCase cases[] = {
        {0, 0, 100, 0},       // -0.0001 ms rounds to 0
        {0, 600, 0, -400},    // stored 600 reads as 600 - 1000
        {0, 0, 3000000, -2},  // -2.5 truncates toward zero, not to -3
        {0, 0, 2500000, -2},  // -2.0
        {0, 499, 0, 499},
        {0, 500, 0, -500},
        {0, 999, 0, -1},
        {0, 1000, 0, 0},  // whole seconds drop out
        {0, 1600, 0, -400},
        // -599.5 truncates to -599; a negative stored value is returned as it is.
        {0, -600, 0, -599},
        {0, -1600, 0, -599},  // remainder keeps the sign
        {1500000, 0, 0, 2},   // 1.5 ms rounds half-up
        {400000, 0, 0, 0},
        {999600000, 0, 0, 0},        // 999.6 ms rounds to 1000, a whole second
        {5000000, 10, 2000000, 13},  // all three settings together
    };
    for (const OffsetCase& c : cases) {
        // Every setter recomputes from all three stored values, so the final offset does not
        // depend on the order of the calls.
        CGpsTime time(At(2000, 1, 1));
        time.SetPpsOffset(c.ppsOffsetNs);
        time.SetEpochOffset(c.epochOffsetMs);
        time.SetCableDelay(c.cableDelayNs);
        EXPECT_EQ(time.MillisecondOffset(), c.expectedMs)
            << "1PPS offset " << c.ppsOffsetNs << " ns, epoch offset " << c.epochOffsetMs
            << " ms, cable delay " << c.cableDelayNs << " ns";
        EXPECT_EQ(time.PpsOffsetNs(), c.ppsOffsetNs);
        EXPECT_EQ(time.EpochOffsetMs(), c.epochOffsetMs);
        EXPECT_EQ(time.CableDelayNs(), c.cableDelayNs);
    }
}

TEST(GpsTimeMillisecondOffset, EverySetterRecomputes) {
    // 600 reads as -400. A 200 ms cable delay gives 600 - 200 = 400, which stays below 500. A 150
    // ms PPS offset then gives 400 + 150 = 550, which reads as -450.
    CGpsTime time(At(2000, 1, 1));
    time.SetEpochOffset(600);
    EXPECT_EQ(time.MillisecondOffset(), -400);
    time.SetCableDelay(200000000);  // 200 ms earlier
    EXPECT_EQ(time.MillisecondOffset(), 400);
    time.SetPpsOffset(150000000);  // 150 ms later
    EXPECT_EQ(time.MillisecondOffset(), -450);
}

struct StampCase {
    std::int64_t timeValue;
    const char* calendar;
    const char* mjd;
    const char* excel;
};

TEST(GpsTimeStamps, CalendarMjdAndExcelTexts) {
    // Excel day numbers count from 1899-12-30, so MJD 51544 gives 51544 - 15018 = 36526, and
    // 1900-01-01 is day 2, padded to "02.000001". For 2101, the MJD formula gives 88435 while the
    // Excel stamp matches the true calendar: 88434 - 15018 = 73416. The half unit added before
    // printing can turn a zero sixth decimal into 1 for the short calendar stamps but not for
    // these MJD values; the expected texts fix that behaviour.
    const StampCase cases[] = {
        // Day 5, 45 and 145 of 2024: width 9 gives two digits below day 100.
        {At(2024, 1, 5, 12, 0, 0), "202405.500000", "60314.500000", "45296.500000"},
        {At(2024, 2, 14, 12, 0, 0), "202445.500000", "60354.500000", "45336.500000"},
        {At(2024, 5, 24, 12, 0, 0), "2024145.500000", "60454.500000", "45436.500000"},
        {At(2000, 1, 1, 18, 0, 0), "200001.750001", "51544.750000", "36526.750000"},
        // 2 s is 0.0000231 day; the added half unit carries it up to ...24.
        {At(2024, 1, 1, 0, 0, 2), "202401.000024", "60310.000024", "45292.000024"},
        {At(2024, 1, 1, 0, 0, 0), "202401.000001", "60310.000000", "45292.000000"},
        // MJD keeps its formula; the Excel day follows the real calendar.
        {At(2101, 1, 1, 6, 0, 0), "210101.250001", "88435.250001", "73416.250001"},
        {At(1900, 1, 1, 0, 0, 0), "190001.000001", "15020.000001", "02.000001"},
    };
    for (const StampCase& c : cases) {
        const CGpsTime time(c.timeValue);
        EXPECT_EQ(time.CalendarStamp(), c.calendar) << time.Format("%Y-%m-%d %H:%M:%S");
        EXPECT_EQ(time.MjdStamp(), c.mjd) << time.Format("%Y-%m-%d %H:%M:%S");
        EXPECT_EQ(time.ExcelStamp(), c.excel) << time.Format("%Y-%m-%d %H:%M:%S");
    }
}

struct SiderealCase {
    std::int64_t timeValue;
    bool local;
    double longitudeDeg;
    const char* expected;
};

TEST(GpsTimeSidereal, GreenwichAndLocalMeanSiderealTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Local time adds longitude / 15 hours to the Greenwich value, then wraps modulo 24 h. -90°
    // gives 18:41 - 6 h = 12:41, +90° gives 24:41, which wraps to 00:41, and -3960° is exactly 11
    // full turns.
    const SiderealCase cases[] = {
        {At(2000, 1, 1, 12, 0, 0), false, 0.0, "18:41:50.54"},
        {At(2000, 1, 1, 12, 0, 0), true, -90.0, "12:41:50.54"},
        {At(2000, 1, 1, 0, 0, 0), false, 0.0, "06:39:52.27"},
        {At(2000, 1, 1, 12, 0, 0), false, -90.0, "18:41:50.54"},  // longitude only when local
        {At(2000, 1, 1, 12, 0, 0), true, 0.0, "18:41:50.54"},
        {At(2000, 1, 1, 12, 0, 0), true, 90.0, "00:41:50.54"},     // wraps past 24 h
        {At(2000, 1, 1, 12, 0, 0), true, -3960.0, "18:41:50.54"},  // eleven turns west
        {At(2000, 1, 1, 12, 0, 0), true, nan, "18:41:50.54"},
    };
    for (const SiderealCase& c : cases) {
        CGpsTime time(c.timeValue);
        // The latitude of 45 is arbitrary, since only the longitude affects sidereal time.
        time.SetStation(45.0, c.longitudeDeg);
        EXPECT_EQ(time.SiderealTime(c.local), c.expected)
            << time.Format("%Y-%m-%d %H:%M:%S") << (c.local ? " local at " : " Greenwich, lon ")
            << c.longitudeDeg;
    }
}

TEST(GpsTimeSidereal, StationIsStored) {
    CGpsTime time(At(2000, 1, 1));
    time.SetStation(52.5, -1.25);
    EXPECT_EQ(time.LatitudeDeg(), 52.5);
    EXPECT_EQ(time.LongitudeDeg(), -1.25);
}

struct FormatCase {
    const char* pattern;
    const char* expected;
};

TEST(GpsTimeFormat, StrftimeConversionsOnUtcFields) {
    // The day, month, hour, minute and second all have one digit, so the zero padding and the '#'
    // stripping both show in the output.
    const CGpsTime time(At(2024, 2, 5, 9, 5, 7));  // a Monday
    const FormatCase cases[] = {
        {"%H:%M:%S.", "09:05:07."},
        {"%Y%m%d,%H%M", "20240205,0905"},
        {"%a %b %d %H:%M:%S %Y", "Mon Feb 05 09:05:07 2024"},
        {"%d%b%y %H:%M:%S", "05Feb24 09:05:07"},
        {"%#c", "Monday, February 05, 2024 09:05:07"},
        {"%#x", "Monday, February 05, 2024"},
        {"%#d.%#m.%#H", "5.2.9"},  // '#' drops leading zeros on numbers
        {"%#a", "Mon"},
        {"", ""},
        {"100%%", "100%"},
        {"%", "%"},
        {"at %#", "at %#"},
        {"%Q", "%Q"},  // unknown conversion stays as written
        {"%Z", "GMT"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(time.Format(c.pattern), c.expected) << "pattern \"" << c.pattern << "\"";
    }
}

TEST(GpsTimeFormat, LongTextsGrowAndOversizedTextsAreEmpty) {
    const CGpsTime time(At(2024, 2, 5));
    std::string pattern;
    std::string expected;
    // 100 copies of "%Y" must expand whole into 400 bytes.
    for (int i = 0; i < 100; ++i) {
        pattern += "%Y";
        expected += "2024";
    }
    EXPECT_EQ(time.Format(pattern), expected);

    std::string huge;
    // 20000 copies of "%Y" expand to 80000 bytes, more than the 65536-byte limit.
    for (int i = 0; i < 20000; ++i) {
        huge += "%Y";
    }
    EXPECT_EQ(time.Format(huge), "") << "80000 bytes exceed the 64 KiB limit";
}

// Restores the process locale and TZ when a test ends.
class CProcessLocaleGuard {
  public:
    // Records the current locale name and TZ, if set. "C" stays as the fallback when the locale
    // query fails.
    CProcessLocaleGuard() {
        if (const char* current = std::setlocale(LC_ALL, nullptr)) {
            savedLocale = current;
        }
        if (const char* tz = std::getenv("TZ")) {
            savedTz = tz;
        }
    }
    // Puts back the locale and TZ, removing TZ if it was unset before. tzset makes the C library
    // reread the zone.
    ~CProcessLocaleGuard() {
        std::setlocale(LC_ALL, savedLocale.c_str());
        if (savedTz) {
            setenv("TZ", savedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Not copyable, so the saved state is restored exactly once.
    CProcessLocaleGuard(const CProcessLocaleGuard&) = delete;
    CProcessLocaleGuard& operator=(const CProcessLocaleGuard&) = delete;

  private:
    std::string savedLocale = "C";
    std::optional<std::string> savedTz;
};

TEST(GpsTimeFormat, LocalTimeZoneIsNeverUsed) {
    const CProcessLocaleGuard guard;
    // In July this POSIX zone is on daylight time, 4 h behind UTC. Any use of local time would
    // show 2024-06-30 22:30 instead of 02:30 on 1 July.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    const CGpsTime time(At(2024, 7, 1, 2, 30, 0));
    EXPECT_EQ(time.TimeValue(), 1719801000);
    EXPECT_EQ(time.Day(), 1);
    EXPECT_EQ(time.Hour(), 2);
    EXPECT_EQ(time.Format("%Y%m%d,%H%M"), "20240701,0230");
}

TEST(GpsTimeFormat, TextsIgnoreAGermanProcessLocale) {
    const CProcessLocaleGuard guard;
    // Both spellings are tried because installed locale names differ between systems.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
        FAIL() << "locale de_DE.UTF-8 is not installed (scripts/install-deps makes it)";
    }
    // A German locale would use German day and month names and a comma as the decimal mark. Every
    // expected text is the C-locale form.
    CGpsTime time(At(2000, 1, 1, 18, 0, 0));
    time.SetStation(48.0, -90.0);
    EXPECT_EQ(time.CalendarStamp(), "200001.750001");
    EXPECT_EQ(time.MjdStamp(), "51544.750000");
    EXPECT_EQ(time.ExcelStamp(), "36526.750000");
    EXPECT_EQ(CGpsTime(At(2000, 1, 1, 12, 0, 0)).SiderealTime(false), "18:41:50.54");
    EXPECT_EQ(time.Format("%a %b %d %H:%M:%S %Y"), "Sat Jan 01 18:00:00 2000");
    EXPECT_EQ(time.Format("%#c"), "Saturday, January 01, 2000 18:00:00");
    EXPECT_EQ(time.Format("%d%b%y %H:%M:%S"), "01Jan00 18:00:00");
}

}  // namespace
}  // namespace horalux
