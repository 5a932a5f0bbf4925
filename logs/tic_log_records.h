// Reading TIC data log records back: the time stamps of the three styles
// and the fields of the time and internal average records, in any of the
// three file styles (fields separated by spaces, commas or tabs). Numbers
// are read in the C locale. Pure text functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace horalux {

// The time-stamp form of a log. Auto tells them apart by the digits before
// the '.': 6 or 7 are a calendar stamp (four-digit year, day of year), 5 an
// MJD when the value is 50000 or more and an Excel day number below (right
// for data from 10 October 1995 to 20 November 2036).
enum class TicStampForm { Auto, Calendar, Mjd, Excel };

// The UTC second (since 1970-01-01 00:00:00) that a stamp names, rounded to
// the nearest second (stamps carry a millionth of a day, 0.0864 s). Empty
// when the text is not a stamp of the form.
[[nodiscard]] std::optional<std::int64_t> ParseTicTimeStamp(std::string_view text,
                                                            TicStampForm form);

// The fields of one record: split at commas, tabs and runs of spaces.
[[nodiscard]] std::vector<std::string_view> SplitTicRecordFields(std::string_view line);

// A time record: stamp, reading (µs), sawtooth (ns), timing accuracy (ns),
// expected offset (µs), corrected reading (µs), clock error (s), GPS-UTC
// offset (s), reserved.
struct TicTimeRecord {
    std::int64_t utcSeconds = 0;
    double readingUs = 0.0;
    double sawtoothNs = 0.0;
    std::int64_t accuracyNs = 0;
    double expectedOffsetUs = 0.0;
    double correctedUs = 0.0;
    double clockErrorS = 0.0;
    std::int64_t gpsUtcOffsetS = 0;
    double reserved = 0.0;
};

// An internal average record: stamp, count, standard deviation, mean,
// maximum, minimum (µs).
struct TicAverageRecord {
    std::int64_t utcSeconds = 0;
    std::int64_t count = 0;
    double sdevUs = 0.0;
    double meanUs = 0.0;
    double maxUs = 0.0;
    double minUs = 0.0;
};

// One line of a time file. A non-reading ("stamp _ data", the counter sent
// something that is not a reading) is kind NonReading; a line that is none
// of these is Bad with the reason.
struct TicTimeLine {
    enum class Kind { Reading, NonReading, Bad } kind = Kind::Bad;
    TicTimeRecord record;
    std::string error;
};
[[nodiscard]] TicTimeLine ParseTicTimeLine(std::string_view line, TicStampForm form);
[[nodiscard]] std::optional<TicAverageRecord> ParseTicAverageLine(std::string_view line,
                                                                  TicStampForm form);

// The port a log file's name gives ("..._PORT_05.csv" gives 5); empty
// when the name has none.
[[nodiscard]] std::optional<int> TicLogPortOfName(std::string_view path);

}  // namespace horalux
