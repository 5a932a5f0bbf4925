// Where the TIC records go: the time and average logs of each port, and the
// switches of the logs that decide what is recorded. The engine gives the
// processing one sink; the log files are one implementation.
#pragma once

#include <cstdint>
#include <string_view>

namespace horalux {

// The recording choices of the TIC data logs, as processing needs them.
struct TicRecordSwitches {
    // Time records are written to the logs (the logs are open and time
    // logging is enabled).
    bool timeRecording = false;
    // Average records are written to the logs (the logs are open).
    bool averageRecording = false;
    // A time record is made when the GPS second is a whole multiple of this
    // (seconds); 0: no time records.
    std::int32_t recordIntervalS = 1;
    // Internal averaging period, seconds; below 1 the counter averages
    // itself (its statistics lines are recorded instead).
    std::int32_t averagePeriodS = 1000;
    // 0 spaces, 1 commas, 2 tabs between fields.
    std::int32_t fileStyle = 1;
    // 0 calendar, 1 MJD, 2 Excel time stamps.
    std::int32_t stampStyle = 0;
};

class ITicRecordSink {
  public:
    virtual ~ITicRecordSink() = default;
    // The switches in force now (read once per item).
    [[nodiscard]] virtual TicRecordSwitches RecordSwitches() const = 0;
    // One time record of port 1..8 (without its line end), when time
    // recording is on.
    virtual void WriteTimeRecord(int port, std::string_view record) = 0;
    // One average record of port 1..8 (without its line end), when average
    // recording is on.
    virtual void WriteAverageRecord(int port, std::string_view record) = 0;
};

}  // namespace horalux
