#include "core/gps_time.h"

#include <locale.h>
#include <time.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <type_traits>

namespace horalux {

static_assert(sizeof(time_t) >= sizeof(std::int64_t), "time values need a 64-bit time_t");

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Day number of 1970-01-01 counted from 1899-12-30 (Excel's day 0).
constexpr std::int64_t kExcelDayOfUnixEpoch = 25569;
// MJD of the GPS epoch, Sunday 1980-01-06.
constexpr std::int64_t kGpsEpochMjd = 44244;
// Half a unit of the sixth decimal: added before a "%09.6f" text so that it
// carries half-up.
constexpr double kHalfMicroDay = 0.0000005;
// The largest text Format produces.
constexpr std::size_t kMaxFormatBytes = 64 * 1024;

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) {
        return 29;
    }
    return kDays[static_cast<std::size_t>(month - 1)];
}

// Floor division for a positive divisor.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    if (value % divisor < 0) {
        --quotient;
    }
    return quotient;
}

// printf "%09.6f" without the process locale: six decimals, correctly
// rounded, zero-padded after the sign to at least 9 characters.
std::string FixedWidth9Decimals6(double value) {
    std::array<char, 512> buf{};
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 6);
    if (ec != std::errc{}) {
        return {};
    }
    std::string text(buf.data(), end);
    constexpr std::size_t kWidth = 9;
    if (text.size() < kWidth) {
        const std::size_t signLength = (!text.empty() && text[0] == '-') ? 1 : 0;
        text.insert(signLength, kWidth - text.size(), '0');
    }
    return text;
}

void AppendTwoDigits(std::string& text, unsigned value) {
    if (value < 10) {
        text += '0';
    }
    std::array<char, 16> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec == std::errc{}) {
        text.append(buf.data(), end);
    }
}

// Turns the desktop '#' flag into what strftime on this system understands
// and makes a trailing lone '%' print as itself.
std::string TranslatePattern(std::string_view pattern) {
    constexpr std::string_view kNumeric = "dHIjmMSUwWyY";
    std::string out;
    out.reserve(pattern.size() + 16);
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= pattern.size()) {
            out += "%%";
            ++i;
            continue;
        }
        const char next = pattern[i + 1];
        if (next != '#') {
            out += '%';
            out += next;
            i += 2;
            continue;
        }
        if (i + 2 >= pattern.size()) {
            out += "%%#";
            i += 2;
            continue;
        }
        const char conv = pattern[i + 2];
        if (conv == 'c') {
            out += "%A, %B %d, %Y %H:%M:%S";
        } else if (conv == 'x') {
            out += "%A, %B %d, %Y";
        } else if (kNumeric.find(conv) != std::string_view::npos) {
            out += "%-";
            out += conv;
        } else {
            out += '%';
            out += conv;
        }
        i += 3;
    }
    return out;
}

struct LocaleDeleter {
    void operator()(std::remove_pointer_t<locale_t>* loc) const { freelocale(loc); }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

}  // namespace

std::optional<std::int64_t> CGpsTime::TimeFromFields(int year, int month, int day, int hour,
                                                     int minute, int second) {
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return std::nullopt;
    }
    tm broken{};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    const time_t value = timegm(&broken);
    // timegm normalises rather than fails; reading the fields back proves the
    // value names exactly the date and time given.
    const std::optional<CalendarFields> back = FieldsOf(static_cast<std::int64_t>(value));
    if (!back || back->year != year || back->month != month || back->day != day ||
        back->hour != hour || back->minute != minute || back->second != second) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<CalendarFields> CGpsTime::FieldsOf(std::int64_t value) {
    const time_t seconds = static_cast<time_t>(value);
    tm broken{};
    if (gmtime_r(&seconds, &broken) == nullptr || broken.tm_year > INT_MAX - 1900) {
        return std::nullopt;
    }
    CalendarFields result;
    result.year = broken.tm_year + 1900;
    result.month = broken.tm_mon + 1;
    result.day = broken.tm_mday;
    result.hour = broken.tm_hour;
    result.minute = broken.tm_min;
    result.second = broken.tm_sec;
    result.dayOfWeek = broken.tm_wday + 1;
    result.dayOfYear = broken.tm_yday + 1;
    return result;
}

CGpsTime::CGpsTime(const IClock& clock) : timeValue(clock.NowUtc().seconds) {
    fields = FieldsOf(timeValue).value_or(CalendarFields{});
}

CGpsTime::CGpsTime(std::int64_t value) {
    SetTime(value);
}

void CGpsTime::SetTime(std::int64_t value) {
    timeValue = value;
    const std::optional<CalendarFields> broken = FieldsOf(timeValue);
    fields = broken.value_or(CalendarFields{});
    if (!broken) {
        mjd = 0;
        return;
    }
    // Double arithmetic as in the formula; years fit an int, so the product
    // stays far inside the int64 range.
    const double yearDays = std::trunc(static_cast<double>(fields.year - 1901) * 365.25);
    mjd = fields.dayOfYear + 15384 + static_cast<std::int64_t>(yearDays);
}

std::string CGpsTime::Format(std::string_view pattern) const {
    const time_t value = static_cast<time_t>(timeValue);
    tm broken{};
    if (gmtime_r(&value, &broken) == nullptr) {
        return {};
    }
    const LocalePtr cLocale(newlocale(LC_ALL_MASK, "C", locale_t{}));
    if (!cLocale) {
        return {};
    }
    // The trailing space tells an empty result apart from a buffer too small
    // (strftime returns 0 for both).
    const std::string translated = TranslatePattern(pattern) + ' ';
    std::string buf;
    for (std::size_t size = 128; size <= kMaxFormatBytes + 1; size *= 2) {
        buf.assign(size, '\0');
        const std::size_t n =
            strftime_l(buf.data(), buf.size(), translated.c_str(), &broken, cLocale.get());
        if (n > 0) {
            buf.resize(n - 1);
            return buf;
        }
    }
    return {};
}

std::int64_t CGpsTime::MinusSpan(std::int64_t spanSeconds) const {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(timeValue, spanSeconds, &result)) {
        return spanSeconds > 0 ? std::numeric_limits<std::int64_t>::min()
                               : std::numeric_limits<std::int64_t>::max();
    }
    return result;
}

double CGpsTime::DayFraction() const {
    return fields.hour * 0.041666666666666664 + fields.minute * 0.0006944444444444445 +
           fields.second * 0.000011574074074074073;
}

double CGpsTime::MjdWithFraction() const {
    return static_cast<double>(mjd) + DayFraction();
}

std::int64_t CGpsTime::GpsWeek() const {
    // Equal to (MJD - 4) / 7 - 6320 from the epoch on, since 44240 = 6320 * 7.
    return FloorDiv(mjd - kGpsEpochMjd, 7);
}

std::string CGpsTime::CalendarStamp() const {
    std::array<char, 16> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), fields.year);
    std::string text(buf.data(), ec == std::errc{} ? end : buf.data());
    text += FixedWidth9Decimals6(fields.dayOfYear + DayFraction() + kHalfMicroDay);
    return text;
}

std::string CGpsTime::MjdStamp() const {
    return FixedWidth9Decimals6(MjdWithFraction() + kHalfMicroDay);
}

std::string CGpsTime::ExcelStamp() const {
    const std::int64_t day = FloorDiv(timeValue, kSecondsPerDay) + kExcelDayOfUnixEpoch;
    return FixedWidth9Decimals6(static_cast<double>(day) + DayFraction() + kHalfMicroDay);
}

std::string CGpsTime::SiderealTime(bool local) const {
    // Julian centuries of 36525 days from J2000.0, at 0 h of the date.
    const double t = (static_cast<double>(mjd) - 51544.5) * 0.000027378507871321012;
    // Sidereal time at 0 h in revolutions, and its fraction.
    const double g = 100.2790572732639 + 100.0021389946972 * t;
    const double g0 = g - std::trunc(g);
    // Sidereal revolutions per solar day.
    const double r = 1.002737909350795 + 0.000000000059006 * t;
    // The 10 keeps s positive.
    double s = DayFraction() * r + g0 + 10.0;
    if (local && std::isfinite(longitudeDeg)) {
        s += longitudeDeg * 0.002777777777777778;  // degrees / 360
    }
    double fraction = s - std::trunc(s);
    if (!(fraction >= 0.0)) {
        // Far west longitudes outside -180..180 (or a non-finite sum): keep
        // the text a time of day.
        fraction = std::isfinite(fraction) ? fraction + 1.0 : 0.0;
    }
    const double f = fraction * 86400.0;
    auto k = static_cast<unsigned>(f);  // sidereal seconds, 0..86400
    auto hundredths = static_cast<unsigned>((f - k) * 100.0);
    if (k >= 86400) {
        k -= 86400;
    }
    if (hundredths > 99) {
        hundredths = 99;
    }
    std::string text;
    text.reserve(11);
    AppendTwoDigits(text, k / 3600);
    text += ':';
    AppendTwoDigits(text, (k / 60) % 60);
    text += ':';
    AppendTwoDigits(text, k % 60);
    text += '.';
    AppendTwoDigits(text, hundredths);
    return text;
}

void CGpsTime::SetStation(double latitude, double longitude) {
    latitudeDeg = latitude;
    longitudeDeg = longitude;
}

void CGpsTime::SetEpochOffset(std::int32_t offsetMs) {
    epochOffsetMs = offsetMs;
    RecomputeMillisecondOffset();
}

void CGpsTime::SetPpsOffset(std::uint32_t offsetNs) {
    ppsOffsetNs = offsetNs;
    RecomputeMillisecondOffset();
}

void CGpsTime::SetCableDelay(std::uint32_t delayNs) {
    cableDelayNs = delayNs;
    RecomputeMillisecondOffset();
}

void CGpsTime::RecomputeMillisecondOffset() {
    // Milliseconds: the 1PPS offset moves the edge later, the cable delay
    // earlier.
    const double x = ppsOffsetNs * 0.000001 + epochOffsetMs - cableDelayNs * 0.000001;
    // |x| < 2^33, so the rounded value fits comfortably.
    const auto n = static_cast<std::int64_t>(std::trunc(x + 0.5));
    storedMsOffset = static_cast<std::int32_t>(n % 1000);  // sign of n
}

std::int32_t CGpsTime::MillisecondOffset() const {
    return storedMsOffset < 500 ? storedMsOffset : storedMsOffset - 1000;
}

}  // namespace horalux
