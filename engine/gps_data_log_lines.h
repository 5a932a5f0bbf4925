// The GPS data log as the clock step sees it, until the log files exist:
// the "$PQVXT" (clock set) and "$PQVXA" (position) records go, one line
// each, to a line output that the program chooses (horaluxd --echo: its
// log output). With no output set the log counts as closed and the clock
// step hands it nothing. The log interval is one second: every second's
// "$PQVXA" is written. Engine thread only.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "timekeeping/clock_sync.h"

namespace horalux {

class CGpsDataLogLines final : public IGpsDataLogSink {
  public:
    using LineOutput = std::function<void(std::string_view line)>;

    // Empty: closed.
    void SetOutput(LineOutput lineOutput) { output = std::move(lineOutput); }

    [[nodiscard]] bool IsOpen() const override { return static_cast<bool>(output); }
    [[nodiscard]] GpsLogSecondRule SecondRule() const override {
        GpsLogSecondRule rule;
        rule.enabled = IsOpen();
        rule.intervalSeconds = 1;
        return rule;
    }
    void SetLogSecondFlag(bool set) override { logSecond = set; }
    // Written only while open, for a record that is not empty, in a log
    // second (the flag of the step that handed it).
    void HandRecord(std::string_view record) override {
        if (output && logSecond && !record.empty()) {
            output(record);
        }
    }

  private:
    LineOutput output;
    // With an interval of one second every second is a log second, the one
    // before the first step included.
    bool logSecond = true;
};

}  // namespace horalux
