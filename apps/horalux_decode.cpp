// horalux-decode: replays a capture file through the framer and decoder of
// an interface mode on virtual time and prints one JSON object per line for
// each second a time-bearing message named, then a "SUMMARY" object.
//
//   horalux-decode [--mode N|"TEXT"] [--date YYYY-MM-DD] [--summary-only] FILE
//
// --mode       interface mode by number (0..11) or display text ("Motorola
//              Binary"); without it, or with 11 ("Search"), the mode is
//              detected from the first framed messages.
// --date       the recording date; stands in for the capture's "# Date:"
//              header and the program's build date when correcting receiver
//              dates for a GPS week roll-over.
// --summary-only  prints the SUMMARY object only.
//
// Exit status: 0 when the file was replayed (garbage, checksum failures and a
// cut-off end are counted in the summary, not errors), 1 when the file
// cannot be read or the output cannot be written, 2 for a bad command line.

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "engine/replay.h"

namespace horalux {
namespace {

constexpr std::string_view kProgram = "horalux-decode";
constexpr std::string_view kUsage =
    "usage: horalux-decode [--mode N|\"TEXT\"] [--date YYYY-MM-DD] [--summary-only] FILE\n";

int Fail(int status, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kProgram.size()), kProgram.data(),
                 static_cast<int>(text.size()), text.data());
    return status;
}

// A mode given by number or by its exact display text: true and `mode` set
// (empty for Search, 11, which means "detect"), or false when the text names
// no mode.
[[nodiscard]] bool ParseMode(std::string_view text, std::optional<InterfaceMode>& mode) {
    std::int32_t number = -1;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    const bool isNumber = result.ec == std::errc() && result.ptr == text.data() + text.size();
    for (std::int32_t n = 0; n < kInterfaceModeCount; ++n) {
        const InterfaceMode candidate = InterfaceModeFromNumber(n);
        const bool named =
            isNumber ? number == n : !text.empty() && InterfaceModeText(candidate) == text;
        if (named) {
            mode = candidate == InterfaceMode::Search ? std::nullopt
                                                      : std::optional<InterfaceMode>(candidate);
            return true;
        }
    }
    return false;
}

// Writes each record as one line to standard output.
class CStdoutOutput final : public IReplayOutput {
  public:
    void WriteRecord(std::string_view jsonLine) override {
        std::fwrite(jsonLine.data(), 1, jsonLine.size(), stdout);
        std::fputc('\n', stdout);
    }
};

int Run(int argc, char** argv) {
    ReplayOptions options;
    // A capture is usually older than this program, so its dates are not
    // checked against the build date: only a recording date (the header's
    // "# Date:" or --date) moves a date that lies before it forward by whole
    // GPS week roll-overs.
    options.settings.buildDateUtc = 0;
    std::optional<std::string> path;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
        if (arg == "--summary-only") {
            options.settings.summaryOnly = true;
        } else if (arg == "--mode" && hasValue) {
            const std::string_view value = argv[++i];
            if (!ParseMode(value, options.mode)) {
                return Fail(2, "unknown interface mode \"" + std::string(value) +
                                   "\" (a number 0..11 or a mode's display text)");
            }
        } else if (arg == "--date" && hasValue) {
            const std::string_view value = argv[++i];
            options.settings.dateUtc = ParseCaptureDate(value);
            if (!options.settings.dateUtc.has_value() || value.size() != 10) {
                return Fail(2, "bad date \"" + std::string(value) + "\" (YYYY-MM-DD)");
            }
        } else if (!arg.starts_with("-") && !path.has_value()) {
            path = std::string(arg);
        } else {
            std::fputs(kUsage.data(), stderr);
            return 2;
        }
    }
    if (!path.has_value()) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }

    CStdoutOutput output;
    ReplaySummary summary;
    std::string error;
    if (!ReplayFile(*path, options, output, summary, error)) {
        std::fflush(stdout);
        return Fail(1, error);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return Fail(1, "cannot write the output");
    }
    return 0;
}

}  // namespace
}  // namespace horalux

int main(int argc, char** argv) {
    return horalux::Run(argc, argv);
}
