/*
 * Checks the reading-back side of the TIC logs. ParseTicTimeStamp must return chosen seconds from
 * CGpsTime stamps of all three forms, with the form given or chosen by Auto. Time and average
 * records built by the test helpers must read back in each of the three file styles. Broken time
 * lines must give their exact error texts, and ports must be read from file names.
 */
#include "logs/tic_log_records.h"

#include <gtest/gtest.h>

#include "core/gps_time.h"
#include "logs/tic_log_test_support.h"

namespace horalux {
namespace {

TEST(TicLogRecords, TimeStampsOfEveryStyleNameTheirSecond) {
    // Seconds picked to hit day 1, a two-digit day, a three-digit day, the
    // last second of a leap year and a time of day with a fraction that
    // rounds.
    const std::int64_t seconds[] = {1'798'761'600 - 1, 1'798'761'600, 1'771'070'400,
                                    1'798'761'600 + 9 * 86400 + 43'261, 1'780'000'007};
    // Each second must come back exactly, so the stamp's millionth of a day must round to the same
    // second. For example, a fraction of 0.500706 for 43261 s gives 43260.998 s, which rounds back
    // to 43261.
    for (const std::int64_t t : seconds) {
        const CGpsTime time(t);
        SCOPED_TRACE(time.Format("%Y-%m-%d %H:%M:%S"));
        struct Case {
            std::string stamp;
            TicStampForm form;
        };
        const Case cases[] = {{time.CalendarStamp(), TicStampForm::Calendar},
                              {time.CalendarStamp(), TicStampForm::Auto},
                              {time.MjdStamp(), TicStampForm::Mjd},
                              {time.MjdStamp(), TicStampForm::Auto},
                              {time.ExcelStamp(), TicStampForm::Excel},
                              {time.ExcelStamp(), TicStampForm::Auto}};
        for (const Case& c : cases) {
            EXPECT_EQ(ParseTicTimeStamp(c.stamp, c.form), t) << c.stamp;
        }
    }
    // Each string breaks a different rule: "" and "abc" are not digits, "61085.5x" has a bad
    // fraction, "2026400.5" names day 400, "123.5" has three digits and Auto maps that length to
    // no form, and "-61085.5" has a sign.
    for (const char* bad : {"", "abc", "61085.5x", "2026400.5", "123.5", "-61085.5"}) {
        EXPECT_FALSE(ParseTicTimeStamp(bad, TicStampForm::Auto)) << bad;
    }
}

TEST(TicLogRecords, TimeAndAverageRecordsOfEveryFileStyleReadBack) {
    const test::TimeFields fields{-123.456789, -7.25, 3, 0.0, -123.449539, 0.001, 18};
    // The same values are written in each file style, and each must split into the same nine
    // fields.
    for (const int style : {0, 1, 2}) {
        SCOPED_TRACE(style);
        const std::string line = test::TimeRecord("61085.500000", fields, style);
        const TicTimeLine parsed = ParseTicTimeLine(line, TicStampForm::Auto);
        ASSERT_EQ(parsed.kind, TicTimeLine::Kind::Reading) << line << " " << parsed.error;
        // 61085.5 read as MJD is (61085 − 40587) × 86400 + 43200 = 1771070400.
        EXPECT_EQ(parsed.record.utcSeconds, 1'771'070'400);
        EXPECT_DOUBLE_EQ(parsed.record.readingUs, -123.456789);
        EXPECT_DOUBLE_EQ(parsed.record.sawtoothNs, -7.25);
        EXPECT_EQ(parsed.record.accuracyNs, 3);
        EXPECT_DOUBLE_EQ(parsed.record.correctedUs, -123.449539);
        EXPECT_DOUBLE_EQ(parsed.record.clockErrorS, 0.001);
        EXPECT_EQ(parsed.record.gpsUtcOffsetS, 18);

        const std::string average =
            test::AverageRecord("61085.500000", 60, 0.0125, -123.45, -123.4, -123.5, style);
        // Read with an explicit MJD form instead of Auto, so the forced-form path is covered too.
        const std::optional<TicAverageRecord> a = ParseTicAverageLine(average, TicStampForm::Mjd);
        ASSERT_TRUE(a) << average;
        EXPECT_EQ(a->count, 60);
        EXPECT_DOUBLE_EQ(a->sdevUs, 0.0125);
        EXPECT_DOUBLE_EQ(a->meanUs, -123.45);
        EXPECT_DOUBLE_EQ(a->maxUs, -123.4);
        EXPECT_DOUBLE_EQ(a->minUs, -123.5);
    }
}

TEST(TicLogRecords, NonReadingsAndBrokenLines) {
    // Only the stamp and the "_" are looked at; the third field is never parsed.
    EXPECT_EQ(ParseTicTimeLine("61085.500000,_,-5E-07", TicStampForm::Auto).kind,
              TicTimeLine::Kind::NonReading);
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"", "empty line"},
        {"hello,1,2,3,4,5,6,7,8", "no time stamp: \"hello\""},
        {"61085.500000,1.0,2.0", "9 fields expected, 3 found"},
        {"61085.500000,1.0,x,3,0,1.0,0,18,0.00", "a field is not a number"},
        {"61085.500000,1.0,,3,0,1.0,0,18,0.00", "a field is not a number"},
        {"61085.500000,1.0,,2,3,0,1.0,0,18,0.00", "9 fields expected, 10 found"},
        {"61085.500000,nan,1,3,0,1.0,0,18,0.00", "a field is not a number"},
    };
    for (const Case& c : cases) {
        const TicTimeLine parsed = ParseTicTimeLine(c.line, TicStampForm::Auto);
        EXPECT_EQ(parsed.kind, TicTimeLine::Kind::Bad) << c.line;
        EXPECT_EQ(parsed.error, c.error) << c.line;
    }
    // Five fields where six are required.
    EXPECT_FALSE(ParseTicAverageLine("61085.5,1,2,3,4", TicStampForm::Auto));
}

TEST(TicLogRecords, PortOfAFileName) {
    EXPECT_EQ(TicLogPortOfName("/d/STA1045T_PORT_05.csv"), 5);
    EXPECT_EQ(TicLogPortOfName("x_PORT_01.prn"), 1);
    // 9 lies outside ports 1..8.
    EXPECT_FALSE(TicLogPortOfName("x_PORT_09.prn"));
    // Only one digit follows the marker, so the two characters read are "1.".
    EXPECT_FALSE(TicLogPortOfName("x_PORT_1.prn"));
    EXPECT_FALSE(TicLogPortOfName("times.csv"));
}

}  // namespace
}  // namespace horalux
