// The GPS data log as the clock step sees it: the "$PQVXT" (clock set) and
// "$PQVXA" (position) records go to the NMEA log file when one is open, and
// each also to a line output that the program may choose (horaluxd --echo:
// its log output; that output counts as a log of interval one second).
// Engine thread only.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "logs/gps_logs.h"
#include "timekeeping/clock_sync.h"

namespace horalux {

class CGpsDataLogLines final : public IGpsDataLogSink {
  public:
    using LineOutput = std::function<void(std::string_view line)>;

    explicit CGpsDataLogLines(CGpsLogs& gpsLogs) : logs(gpsLogs) {}

    // Empty: no line output.
    void SetOutput(LineOutput lineOutput) { output = std::move(lineOutput); }

    [[nodiscard]] bool IsOpen() const override {
        return logs.GpsLogOpen() || static_cast<bool>(output);
    }
    [[nodiscard]] GpsLogSecondRule SecondRule() const override {
        GpsLogSecondRule rule;
        if (logs.GpsLogOpen()) {
            const GpsLogOptions& o = logs.Options();
            rule.enabled = true;
            rule.intervalSeconds = o.intervalSeconds;
            rule.useGpsSeconds = o.useGpsSecond;
            rule.plusOneSecOffset = o.secondOffset == 1;
            rule.minusOneSecOffset = o.secondOffset == 2;
        } else {
            rule.enabled = static_cast<bool>(output);
            rule.intervalSeconds = 1;
        }
        return rule;
    }
    // The log file's record gate follows the clock step's flag; the line
    // output keeps its own (it writes every second of an open file's
    // interval, and every second when no file is open).
    void SetLogSecondFlag(bool set) override {
        logs.SetLogRecordDue(set);
        outputSecond = set;
    }
    void HandRecord(std::string_view record) override {
        logs.WriteLogRecord(GpsLogType::Nmea, record);
        if (output && outputSecond && !record.empty()) {
            output(record);
        }
    }

  private:
    CGpsLogs& logs;
    LineOutput output;
    // Every second is a log second until the first step says otherwise.
    bool outputSecond = true;
};

}  // namespace horalux
