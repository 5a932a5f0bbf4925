// CGpsTime: the GPS-derived UTC time of day as a whole second, with the
// calendar forms the rest of the program shows and logs (broken-down fields,
// day of year, Modified Julian Day, full GPS week, Excel day number, mean
// sidereal time and the three time-stamp texts of the TIC data logs), the
// station position used for local sidereal time, and the receiver's 1PPS
// timing settings that shift the edge away from the second.
//
// One instance is owned by the main view. It does no I/O and no locking:
// every member runs on the engine thread. Every conversion is UTC; the local
// time zone is never consulted. All texts are C-locale texts whatever the
// process locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace horalux {

// Broken-down UTC fields of a time value.
struct CalendarFields {
    int year = 0;       // four digits, e.g. 2024
    int month = 0;      // 1..12
    int day = 0;        // 1..31
    int hour = 0;       // 0..23
    int minute = 0;     // 0..59
    int second = 0;     // 0..59
    int dayOfWeek = 0;  // 1..7, 1 = Sunday
    int dayOfYear = 0;  // 1..366, 1 = 1 January

    friend bool operator==(const CalendarFields&, const CalendarFields&) = default;
};

class CGpsTime {
  public:
    // Years accepted by TimeFromFields.
    static constexpr int kMinYear = 1900;
    static constexpr int kMaxYear = 9999;

    // The time value from the receiver's UTC date and time fields: whole
    // seconds since 1970-01-01 00:00:00 UTC. Empty when a field is out of
    // range: year kMinYear..kMaxYear, month 1..12, day 1..days in that month
    // (29 February only in leap years), hour 0..23, minute 0..59, second
    // 0..59. A leap second (second 60) is not a time value: it is rejected
    // here and the decoder that sees one decides which second it stands for.
    [[nodiscard]] static std::optional<std::int64_t> TimeFromFields(int year, int month, int day,
                                                                    int hour, int minute,
                                                                    int second);
    // The broken-down UTC fields of any time value. Empty only when the year
    // does not fit in an int (billions of years away).
    [[nodiscard]] static std::optional<CalendarFields> FieldsOf(std::int64_t timeValue);

    // The time value is the PC's current UTC second read from clock (the
    // clock is not kept); MJD, station, timing settings and millisecond
    // offset are 0 until set. MJD is computed by SetTime only, so it stays 0
    // until the first SetTime.
    explicit CGpsTime(const IClock& clock);
    // As if constructed and then SetTime(timeValue).
    explicit CGpsTime(std::int64_t timeValue);

    // Stores the time value (seconds since 1970-01-01 00:00:00 UTC) and
    // recomputes MJD = day-of-year + 15384 + trunc((year - 1901) * 365.25).
    // That formula has no century rule: it is right for 1901 through 2099.
    void SetTime(std::int64_t timeValue);

    // Broken-down UTC fields of the time value. All read 0 when FieldsOf
    // cannot represent the time value.
    [[nodiscard]] int Year() const { return fields.year; }
    [[nodiscard]] int Month() const { return fields.month; }
    [[nodiscard]] int Day() const { return fields.day; }
    [[nodiscard]] int Hour() const { return fields.hour; }
    [[nodiscard]] int Minute() const { return fields.minute; }
    [[nodiscard]] int Second() const { return fields.second; }
    [[nodiscard]] int DayOfWeek() const { return fields.dayOfWeek; }
    [[nodiscard]] int DayOfYear() const { return fields.dayOfYear; }
    [[nodiscard]] const CalendarFields& Fields() const { return fields; }
    // Seconds since 1970-01-01 00:00:00 UTC.
    [[nodiscard]] std::int64_t TimeValue() const { return timeValue; }
    // Modified Julian Day of the date as of the last SetTime (0 before it).
    [[nodiscard]] std::int64_t Mjd() const { return mjd; }

    // The time value formatted with strftime conversions on its UTC fields in
    // the C locale ("%H:%M:%S.", "%a %b %d %H:%M:%S %Y", "%Y%m%d,%H%M"...).
    // The '#' flag is taken in its desktop meaning: "%#c" is the long form
    // "%A, %B %d, %Y %H:%M:%S", "%#x" the long date "%A, %B %d, %Y", and on
    // a numeric conversion ("%#d", "%#H"...) it drops leading zeros. An
    // unknown conversion is copied as it stands; a '%' ending the pattern is
    // printed as '%'. Empty when the time value has no UTC fields or the
    // text would exceed 64 KiB.
    [[nodiscard]] std::string Format(std::string_view pattern) const;

    // The time value minus spanSeconds (saturating at the int64 limits).
    [[nodiscard]] std::int64_t MinusSpan(std::int64_t spanSeconds) const;

    // Time of day as a fraction of the day: h/24 + m/1440 + s/86400.
    [[nodiscard]] double DayFraction() const;
    // Mjd() + DayFraction().
    [[nodiscard]] double MjdWithFraction() const;
    // Full weeks since the GPS epoch 1980-01-06 (MJD 44244), computed from
    // Mjd() with no 1024-week roll-over: (MJD - 4) / 7 - 6320. Dates before
    // the epoch give negative weeks, counted backwards (floor division), so
    // 1980-01-05 is week -1.
    [[nodiscard]] std::int64_t GpsWeek() const;

    // "%i%09.6f" of Year() and DayOfYear() + DayFraction(), rounded half-up
    // at the sixth decimal: "202445.500000" (day 45), "2024145.500000"
    // (day 145). The width 9 makes days 1..99 print with two digits.
    [[nodiscard]] std::string CalendarStamp() const;
    // "%09.6f" of MjdWithFraction(), rounded half-up: "51544.750000".
    [[nodiscard]] std::string MjdStamp() const;
    // "%09.6f" of the Excel day number, rounded half-up: days since
    // 1899-12-30 00:00 UTC with the time of day as fraction (MJD - 15018 +
    // DayFraction() for 1901..2099; taken from the time value itself, so it
    // stays right outside those years).
    [[nodiscard]] std::string ExcelStamp() const;
    // Greenwich (local false) or local (local true, using the station
    // longitude) mean sidereal time as "hh:mm:ss.cc". The day fraction comes
    // from whole seconds, so successive values step by about 1.0027 s. A
    // longitude that is not a finite number is taken as 0.
    [[nodiscard]] std::string SiderealTime(bool local) const;

    // Station position in degrees, north and east positive. Only the
    // longitude is used here (local sidereal time).
    void SetStation(double latitudeDeg, double longitudeDeg);
    [[nodiscard]] double LatitudeDeg() const { return latitudeDeg; }
    [[nodiscard]] double LongitudeDeg() const { return longitudeDeg; }

    // The receiver's timing settings as it echoed them. Each setter stores
    // its value and recomputes the millisecond offset.
    void SetEpochOffset(std::int32_t epochOffsetMs);
    void SetPpsOffset(std::uint32_t ppsOffsetNs);
    void SetCableDelay(std::uint32_t cableDelayNs);
    [[nodiscard]] std::int32_t EpochOffsetMs() const { return epochOffsetMs; }
    [[nodiscard]] std::uint32_t PpsOffsetNs() const { return ppsOffsetNs; }
    [[nodiscard]] std::uint32_t CableDelayNs() const { return cableDelayNs; }

    // Where the receiver's 1PPS edge lies within the second, in whole
    // milliseconds: the edge marks time-of-second + this offset. From the
    // stored offset m (-999..999): m when m < 500, else m - 1000, so stored
    // values 0..999 give -500..499 and a negative stored value is returned
    // as it is.
    [[nodiscard]] std::int32_t MillisecondOffset() const;

  private:
    void RecomputeMillisecondOffset();

    std::int64_t timeValue = 0;  // seconds since 1970-01-01 00:00:00 UTC
    CalendarFields fields;       // UTC fields of timeValue
    std::int64_t mjd = 0;
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    std::int32_t epochOffsetMs = 0;
    std::uint32_t ppsOffsetNs = 0;
    std::uint32_t cableDelayNs = 0;
    std::int32_t storedMsOffset = 0;  // -999..999, sign of the rounded sum
};

}  // namespace horalux
