/*
 * Turns TIC log text back into values. ParseTicTimeStamp converts a calendar, MJD or Excel stamp
 * into UTC seconds. SplitTicRecordFields cuts a line into fields. The two line parsers check the
 * field count, read the stamp through ParseTicTimeStamp and read each remaining field through
 * ReadNumber or ReadDouble. TicLogPortOfName reads a port number out of a file name, and none of
 * the functions keeps state between calls.
 */
#include "logs/tic_log_records.h"

#include <charconv>
#include <cmath>

#include "core/gps_time.h"

namespace horalux {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMjdOfUnixEpoch = 40587;    // 1970-01-01
constexpr std::int64_t kExcelOfUnixEpoch = 25569;  // days since 1899-12-30

// Empty text counts as not digits, so an empty whole part, or an empty fraction after a '.',
// rejects a stamp.
bool AllDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Called only after AllDigits has passed, because the from_chars result is ignored here and the
// text must already be known to be plain digits.
std::int64_t DigitsValue(std::string_view text) {
    std::int64_t v = 0;
    (void)std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Seconds of a day fraction given as its decimal digits ("500000" = 0.5).
std::int64_t FractionSeconds(std::string_view digits) {
    double fraction = 0.0;
    double scale = 0.1;
    for (const char c : digits) {
        fraction += (c - '0') * scale;
        scale /= 10.0;
    }
    return std::llround(fraction * static_cast<double>(kSecondsPerDay));
}

// Succeeds only when the whole text is consumed, so "3.0" read into an integer field, or "12abc"
// read into any field, fails.
template <class T>
bool ReadNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool ReadDouble(std::string_view text, double& value) {
    // from_chars does not take a leading '+'.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // from_chars accepts "nan" and "inf", and isfinite then rejects them, so such a field counts
    // as not a number.
    return ReadNumber(text, value) && std::isfinite(value);
}

}  // namespace

// Example in Auto: "61085.500000" has five digits of at least 50000, so it is MJD, and (61085 −
// 40587) × 86400 + 43200 = 1771070400.
std::optional<std::int64_t> ParseTicTimeStamp(std::string_view text, TicStampForm form) {
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // A '.' with nothing after it, as in "61085.", fails here, and so does any sign or other
    // character.
    if (!AllDigits(whole) || (dot != std::string_view::npos && !AllDigits(fraction))) {
        return std::nullopt;
    }
    if (form == TicStampForm::Auto) {
        if (whole.size() == 6 || whole.size() == 7) {
            form = TicStampForm::Calendar;
        } else if (whole.size() == 5) {
            form = DigitsValue(whole) >= 50000 ? TicStampForm::Mjd : TicStampForm::Excel;
        } else {
            return std::nullopt;
        }
    }
    const std::int64_t seconds = FractionSeconds(fraction);
    switch (form) {
        case TicStampForm::Calendar: {
            if (whole.size() != 6 && whole.size() != 7) {
                return std::nullopt;
            }
            // The year is the first four digits and the day is everything after them. So "2026365"
            // is day 365 of 2026, and a six-digit stamp carries a two-digit day.
            const std::int64_t year = DigitsValue(whole.substr(0, 4));
            const std::int64_t day = DigitsValue(whole.substr(4));
            const std::optional<std::int64_t> newYear =
                CGpsTime::TimeFromFields(static_cast<int>(year), 1, 1, 0, 0, 0);
            // A day such as 400 in "2026400.5" fails here, as does a year that TimeFromFields
            // refuses.
            if (!newYear || day < 1 || day > 366) {
                return std::nullopt;
            }
            return *newYear + (day - 1) * kSecondsPerDay + seconds;
        }
        case TicStampForm::Mjd:
        case TicStampForm::Excel: {
            // An explicit MJD or Excel form accepts up to seven digits, and a day number below the
            // epoch gives negative seconds.
            if (whole.size() > 7) {
                return std::nullopt;
            }
            const std::int64_t epoch =
                form == TicStampForm::Mjd ? kMjdOfUnixEpoch : kExcelOfUnixEpoch;
            return (DigitsValue(whole) - epoch) * kSecondsPerDay + seconds;
        }
        // Auto has been replaced by a concrete form above, so this case only completes the switch.
        case TicStampForm::Auto:
            break;
    }
    return std::nullopt;
}

// Examples: "a,,b" gives "a", "", "b"; "a   b" gives "a", "b"; and "a,b," ends with an empty third
// field.
std::vector<std::string_view> SplitTicRecordFields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    std::size_t start = 0;
    const auto separator = [](char c) { return c == ',' || c == '\t' || c == ' '; };
    bool comma = false;
    // i runs up to line.size() inclusive, so the last field is flushed when the end of the text is
    // reached.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || separator(line[i])) {
            if (i > start || comma) {
                fields.push_back(line.substr(start, i - start));
            }
            // A comma or tab always ends a field (an empty one is kept);
            // runs of spaces are one separator.
            comma = i < line.size() && line[i] != ' ';
            start = i + 1;
        }
    }
    return fields;
}

TicTimeLine ParseTicTimeLine(std::string_view line, TicStampForm form) {
    TicTimeLine out;
    const std::vector<std::string_view> f = SplitTicRecordFields(line);
    if (f.empty()) {
        out.error = "empty line";
        return out;
    }
    const std::optional<std::int64_t> stamp = ParseTicTimeStamp(f[0], form);
    if (!stamp) {
        out.error = "no time stamp: \"" + std::string(f[0]) + "\"";
        return out;
    }
    out.record.utcSeconds = *stamp;
    // "_" is tested before the field count, so a non-reading line is accepted with any number of
    // fields after it. Its stamp is still stored in the record.
    if (f.size() >= 2 && f[1] == "_") {
        out.kind = TicTimeLine::Kind::NonReading;
        return out;
    }
    if (f.size() != 9) {
        out.error = "9 fields expected, " + std::to_string(f.size()) + " found";
        return out;
    }
    TicTimeRecord& r = out.record;
    // Fields are read left to right, and && stops at the first bad one, leaving the later fields
    // at their defaults.
    const bool ok = ReadDouble(f[1], r.readingUs) && ReadDouble(f[2], r.sawtoothNs) &&
                    ReadNumber(f[3], r.accuracyNs) && ReadDouble(f[4], r.expectedOffsetUs) &&
                    ReadDouble(f[5], r.correctedUs) && ReadDouble(f[6], r.clockErrorS) &&
                    ReadNumber(f[7], r.gpsUtcOffsetS) && ReadDouble(f[8], r.reserved);
    if (!ok) {
        out.error = "a field is not a number";
        return out;
    }
    out.kind = TicTimeLine::Kind::Reading;
    return out;
}

std::optional<TicAverageRecord> ParseTicAverageLine(std::string_view line, TicStampForm form) {
    const std::vector<std::string_view> f = SplitTicRecordFields(line);
    // Any count other than six gives no record and, unlike ParseTicTimeLine, no reason.
    if (f.size() != 6) {
        return std::nullopt;
    }
    TicAverageRecord r;
    const std::optional<std::int64_t> stamp = ParseTicTimeStamp(f[0], form);
    if (!stamp || !ReadNumber(f[1], r.count) || !ReadDouble(f[2], r.sdevUs) ||
        !ReadDouble(f[3], r.meanUs) || !ReadDouble(f[4], r.maxUs) || !ReadDouble(f[5], r.minUs)) {
        return std::nullopt;
    }
    r.utcSeconds = *stamp;
    return r;
}

std::optional<int> TicLogPortOfName(std::string_view path) {
    constexpr std::string_view kMark = "_PORT_";
    // rfind picks the last "_PORT_" in the path, and exactly the two following characters are
    // read. So "_PORT_1.prn" fails on "1.", while "_PORT_051" gives 5.
    const std::size_t at = path.rfind(kMark);
    if (at == std::string_view::npos || path.size() < at + kMark.size() + 2) {
        return std::nullopt;
    }
    const std::string_view digits = path.substr(at + kMark.size(), 2);
    if (!AllDigits(digits)) {
        return std::nullopt;
    }
    const auto port = static_cast<int>(DigitsValue(digits));
    // "00" and "09" are digits but fail this 1..8 range.
    if (port < 1 || port > 8) {
        return std::nullopt;
    }
    return port;
}

}  // namespace horalux
