// Feeds arbitrary bytes to what reads a time interval counter: the networked
// counter's reply parser (in pieces whose size the first byte chooses) and
// the serial line assembler, then every line and every reading as a queued
// item through the processing, with a fresh sawtooth each time and the
// averaging period the second byte chooses. Checked:
// - the parser gives only finite readings, and a model once known stays;
// - assembled lines hold only printable characters, at most 800;
// - ToMicroseconds gives only finite values below the reading limit;
// - every corrected reading is finite and within +-0.5 s, and no record
//   holds "nan" or "inf".
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "tic/tic_counter.h"
#include "tic/tic_processor.h"
#include "tic/tic_text.h"

namespace horalux {
namespace {

class CCheckingSink final : public ITicRecordSink {
  public:
    explicit CCheckingSink(std::int32_t period) { switches.averagePeriodS = period; }
    [[nodiscard]] TicRecordSwitches RecordSwitches() const override { return switches; }
    void WriteTimeRecord(int /*port*/, std::string_view record) override { Check(record); }
    void WriteAverageRecord(int /*port*/, std::string_view record) override { Check(record); }

  private:
    static void Check(std::string_view record) {
        FuzzCheck(record.find("nan") == std::string_view::npos &&
                      record.find("inf") == std::string_view::npos,
                  "records hold numbers only");
    }
    TicRecordSwitches switches{true, true};
};

void CheckLine(std::string_view line) {
    FuzzCheck(line.size() <= CTicLineAssembler::kMaxLine, "a serial line is at most 800 long");
    for (const char c : line) {
        FuzzCheck(c >= 0x20 && c <= 0x7E, "a serial line is printable");
    }
    if (const std::optional<std::string> us = ToMicroseconds(NormalizeSeparators(line))) {
        const std::optional<double> value = ParseDouble(*us);
        FuzzCheck(
            value.has_value() && std::isfinite(*value) && std::fabs(*value) < kMaxTicReadingUs,
            "a reading is a finite number of microseconds");
    }
}

}  // namespace
}  // namespace horalux

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    if (size < 2) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const std::int32_t period = static_cast<std::int32_t>(data[1] % 8);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    CCheckingSink sink(period);
    CTicProcessor processor(sink);
    std::uint64_t serial = 0;
    std::int64_t second = 1000;
    const auto process = [&](const std::string& item) {
        TicItemContext context;
        context.gpsTime = ++second;
        context.qErrNs = static_cast<double>(second % 41) - 20.0;
        context.qErrValid = true;
        context.qErrSerial = ++serial;
        context.ticAutoCorrect = (second % 3) == 0;
        context.expectedFirstUs = -0.5;
        context.expectedSecondUs = 999999.5;
        processor.ProcessTicItem(item, context);
        for (int port = 1; port <= kTicPortCount; ++port) {
            const TicPortView& view = processor.Port(port);
            if (view.hasReading) {
                FuzzCheck(
                    std::isfinite(view.correctedUs) && std::fabs(view.correctedUs) <= 500000.0,
                    "a corrected reading lies within +-0.5 s");
            }
        }
    };

    CScpiReplyParser parser;
    CounterModel known = CounterModel::Unknown;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        parser.Feed(bytes.substr(at, piece), [&](double seconds) {
            FuzzCheck(std::isfinite(seconds), "a counter reading is finite");
            process(FormatTcpTicItem(2, seconds));
        });
        FuzzCheck(known == CounterModel::Unknown || parser.Model() == known,
                  "a counter's model stays once known");
        known = parser.Model();
    }
    CTicLineAssembler assembler;
    assembler.Feed(bytes, [&](std::string_view line) {
        CheckLine(line);
        process(FormatSerialTicItem(1 + static_cast<int>(line.size() % 8), line));
    });
    return 0;
}
