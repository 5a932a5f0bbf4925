// A TIC time log as horalux-tic-stats reads it, line by line: every line is
// a reading, a non-reading or a bad line with its reason; a reading's
// numbers are finite; a time stamp that parses names a second whose own
// stamp of the same form parses back to that second.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/gps_time.h"
#include "fuzz/fuzz_target.h"
#include "logs/tic_log_records.h"

namespace {

using namespace horalux;

void CheckStamp(std::string_view text) {
    const TicStampForm forms[] = {TicStampForm::Calendar, TicStampForm::Mjd, TicStampForm::Excel};
    for (const TicStampForm form : forms) {
        const std::optional<std::int64_t> t = ParseTicTimeStamp(text, form);
        if (!t) {
            continue;
        }
        const CGpsTime time(*t);
        // The stamps' own arithmetic holds for 1901..2099 (the MJD formula).
        if (time.Year() < 1901 || time.Year() > 2099) {
            continue;
        }
        const std::string again = form == TicStampForm::Calendar ? time.CalendarStamp()
                                  : form == TicStampForm::Mjd    ? time.MjdStamp()
                                                                 : time.ExcelStamp();
        FuzzCheck(ParseTicTimeStamp(again, form) == t, "a second's own stamp parses back to it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        for (const std::string_view field : SplitTicRecordFields(line)) {
            FuzzCheck(field.find_first_of(",\t ") == std::string_view::npos,
                      "a field holds no separator");
        }
        const TicTimeLine parsed = ParseTicTimeLine(line, TicStampForm::Auto);
        switch (parsed.kind) {
            case TicTimeLine::Kind::Bad:
                FuzzCheck(!parsed.error.empty(), "a bad line has a reason");
                break;
            case TicTimeLine::Kind::Reading:
                FuzzCheck(std::isfinite(parsed.record.readingUs) &&
                              std::isfinite(parsed.record.correctedUs) &&
                              std::isfinite(parsed.record.sawtoothNs),
                          "a reading's numbers are finite");
                break;
            case TicTimeLine::Kind::NonReading:
                break;
        }
        const std::vector<std::string_view> fields = SplitTicRecordFields(line);
        if (!fields.empty()) {
            CheckStamp(fields.front());
        }
        (void)ParseTicAverageLine(line, TicStampForm::Auto);
    }
    return 0;
}
