// horalux-tic-stats: the frequency stability of each counter port's series
// from TIC time logs. Reads time files of any file style and time-stamp
// form, takes per port the corrected readings as time error (phase), and
// prints per port one JSON line with the overlapping Allan deviation, the
// modified Allan deviation and the time deviation at tau0 * 1, 2, 4, ...
//
// A line that is no record is reported (file and line number) and counted,
// never fatal. A missing second splits the series; a repeated time stamp
// keeps the first record.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stability.h"
#include "logs/tic_log_records.h"

namespace {

using horalux::TicStampForm;

// The program name starts every diagnostic line, so each message can be traced to this tool.
constexpr std::string_view kProgram = "horalux-tic-stats";
// The cap applies per file: the first five bad lines of each file are printed with file and line
// number, the sixth prints a single notice, and any later ones are only counted.
constexpr int kReportedBadLinesPerFile = 5;

// Holds one port's readings from every file that names that port. The map keeps stamps sorted and
// unique, which the interval and grid steps in PortLine rely on.
struct PortSeries {
    std::map<std::int64_t, double> phaseS;  // UTC second -> corrected reading, s
    std::int64_t nonReadings = 0;
    std::int64_t badLines = 0;
    std::int64_t repeated = 0;
};

// A port found in a file's name always wins over `port`. `port` is only used for files whose names
// give none.
struct Options {
    TicStampForm form = TicStampForm::Auto;
    std::optional<int> port;
    std::vector<std::string> files;
};

void Usage(std::ostream& out) {
    out << "Usage: " << kProgram
        << " [--stamp auto|calendar|mjd|excel] [--port N] FILE...\n"
           "\n"
           "Reads TIC time logs (any file style: comma, space or tab) and prints per\n"
           "counter port one JSON line: port, n (readings), tau0 (s), and for\n"
           "tau = tau0 * 1, 2, 4, ... the overlapping Allan deviation (adev), the\n"
           "modified Allan deviation (mdev), the time deviation (tdev, s) and the\n"
           "number of terms of each (terms, mdevTerms). The corrected readings are\n"
           "the time error. A missing second splits the series.\n"
           "\n"
           "  --stamp FORM  the time stamps' form; auto tells calendar (YYYYDDD.F)\n"
           "                from MJD (50000 and above) and Excel day numbers\n"
           "  --port N      the port of files whose names carry no _PORT_NN\n";
}

// Returns nullopt after printing the reason, and main turns that into exit status 2. `--help`
// exits at once with status 0. Repeated options overwrite, so the last one wins. The word after
// `--stamp` or `--port` is taken as its value even if it starts with dashes.
std::optional<Options> ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            std::exit(0);
        }
        if (arg == "--stamp" || arg == "--port") {
            if (i + 1 >= argc) {
                std::cerr << kProgram << ": option " << arg << " needs a value\n";
                return std::nullopt;
            }
            const std::string_view value = argv[++i];
            if (arg == "--stamp") {
                if (value == "auto") {
                    o.form = TicStampForm::Auto;
                } else if (value == "calendar") {
                    o.form = TicStampForm::Calendar;
                } else if (value == "mjd") {
                    o.form = TicStampForm::Mjd;
                } else if (value == "excel") {
                    o.form = TicStampForm::Excel;
                } else {
                    std::cerr << kProgram << ": option --stamp: '" << value
                              << "' is not auto, calendar, mjd or excel\n";
                    return std::nullopt;
                }
            } else {
                int port = 0;
                const auto [p, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), port);
                // `from_chars` must use up the whole value, so "3x" is refused because p stops at
                // 'x'. Values outside 1–8, such as "0" or "9", are refused too.
                if (ec != std::errc() || p != value.data() + value.size() || port < 1 || port > 8) {
                    std::cerr << kProgram << ": option --port: '" << value << "' is not 1-8\n";
                    return std::nullopt;
                }
                o.port = port;
            }
            continue;
        }
        // Only double-dash words are treated as options. A word like "-x" falls through and is
        // taken as a file name.
        if (arg.starts_with("--")) {
            std::cerr << kProgram << ": unknown option '" << arg << "' (try --help)\n";
            return std::nullopt;
        }
        o.files.emplace_back(arg);
    }
    if (o.files.empty()) {
        Usage(std::cerr);
        return std::nullopt;
    }
    return o;
}

// Reads one file into its port's series. False when it cannot be read.
bool ReadFile(const std::string& name, const Options& o, std::map<int, PortSeries>& ports) {
    // Several files with the same port merge into one series. When a stamp repeats across files,
    // the reading from the file given first on the command line is kept.
    const std::optional<int> port =
        horalux::TicLogPortOfName(name) ? horalux::TicLogPortOfName(name) : o.port;
    if (!port) {
        std::cerr << kProgram << ": " << name
                  << ": cannot tell the port (the name has no _PORT_NN; give --port)\n";
        return false;
    }
    std::ifstream in(name);
    if (!in) {
        std::cerr << kProgram << ": " << name << ": cannot be read\n";
        return false;
    }
    // The series is created only once the file has opened. A readable file with no readings still
    // yields an output line with n = 0.
    PortSeries& series = ports[*port];
    std::int64_t lineNumber = 0;
    std::int64_t reported = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        const horalux::TicTimeLine parsed = horalux::ParseTicTimeLine(line, o.form);
        switch (parsed.kind) {
            case horalux::TicTimeLine::Kind::Reading:
                // `emplace` leaves an existing stamp untouched and returns false, so a repeated
                // second keeps its first reading and is only counted. Readings arrive in
                // microseconds and are stored in seconds.
                if (!series.phaseS
                         .emplace(parsed.record.utcSeconds, parsed.record.correctedUs * 1e-6)
                         .second) {
                    ++series.repeated;
                }
                break;
            case horalux::TicTimeLine::Kind::NonReading:
                ++series.nonReadings;
                break;
            case horalux::TicTimeLine::Kind::Bad:
                ++series.badLines;
                // `reported` is reset for each file, while `badLines` keeps adding up across all
                // files of the port.
                if (++reported <= kReportedBadLinesPerFile) {
                    std::cerr << kProgram << ": " << name << ':' << lineNumber << ": "
                              << parsed.error << '\n';
                } else if (reported == kReportedBadLinesPerFile + 1) {
                    std::cerr << kProgram << ": " << name
                              << ": more lines that are no record (counted, not shown)\n";
                }
                break;
        }
    }
    // Normal end of file leaves only eof/fail set, so `bad()` singles out a real read error. The
    // readings taken before the error stay in the series and are still printed.
    if (in.bad()) {
        std::cerr << kProgram << ": " << name << ": read error\n";
        return false;
    }
    return true;
}

// `to_chars` without a precision writes the shortest text that reads back to the same double. If
// it fails, nothing is appended.
void AppendNumber(std::string& out, double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, ec == std::errc() ? end : text);
}

void AppendNumber(std::string& out, std::int64_t value) {
    out += std::to_string(value);
}

// Writes `,"key":[a,b,...]`. The leading comma assumes the object already holds a field, which
// PortLine's opening text provides.
template <class F>
void AppendArray(std::string& out, std::string_view key,
                 const std::vector<horalux::StabilityPoint>& points, F field) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        AppendNumber(out, field(points[i]));
    }
    out += ']';
}

// The recording interval: the most frequent step between successive
// stamps (1 s when there is none).
std::int64_t RecordingInterval(const std::map<std::int64_t, double>& phase) {
    std::map<std::int64_t, std::int64_t> steps;
    std::optional<std::int64_t> last;
    for (const auto& [t, x] : phase) {
        if (last) {
            ++steps[t - *last];
        }
        last = t;
    }
    std::int64_t best = 1;
    std::int64_t bestCount = 0;
    for (const auto& [step, count] : steps) {
        if (count > bestCount) {
            best = step;
            bestCount = count;
        }
    }
    return best;
}

std::string PortLine(int port, const PortSeries& series) {
    // tau0 is at least 1, so the modulo and division below never divide by zero.
    const std::int64_t tau0 = RecordingInterval(series.phaseS);
    std::vector<horalux::PhaseSample> samples;
    samples.reserve(series.phaseS.size());
    std::int64_t offGrid = 0;
    // An empty map has no `begin()->first`. Here the default 0 is never used, because the loop
    // does not run.
    const std::int64_t first = series.phaseS.empty() ? 0 : series.phaseS.begin()->first;
    for (const auto& [t, x] : series.phaseS) {
        if ((t - first) % tau0 != 0) {
            ++offGrid;  // between the interval's instants: not a sample of the series
            continue;
        }
        // Each sample gets its slot on the tau0 grid counted from the first stamp, not its
        // position in the list. With tau0 = 10 and first = 100, t = 130 becomes index 3, and t =
        // 135 is counted as off-grid.
        samples.push_back({(t - first) / tau0, x});
    }
    std::int64_t gaps = 0;
    // Each jump in the index counts as one gap, however many slots it skips. Indices 0, 1, 4, 5
    // give 1 gap.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        gaps += samples[i].index != samples[i - 1].index + 1 ? 1 : 0;
    }
    const std::vector<horalux::StabilityPoint> points =
        horalux::PhaseStability(samples, static_cast<double>(tau0));
    // `n` counts only on-grid samples, so off-grid and repeated stamps are not in it.
    std::string out = "{\"class\":\"TICSTATS\",\"port\":" + std::to_string(port) +
                      ",\"n\":" + std::to_string(samples.size()) +
                      ",\"tau0\":" + std::to_string(tau0);
    AppendArray(out, "tau", points, [](const auto& p) { return p.tau; });
    AppendArray(out, "adev", points, [](const auto& p) { return p.adev; });
    AppendArray(out, "mdev", points, [](const auto& p) { return p.mdev; });
    AppendArray(out, "tdev", points, [](const auto& p) { return p.tdev; });
    AppendArray(out, "terms", points, [](const auto& p) { return p.adevTerms; });
    AppendArray(out, "mdevTerms", points, [](const auto& p) { return p.mdevTerms; });
    out += ",\"gaps\":" + std::to_string(gaps) + ",\"offGrid\":" + std::to_string(offGrid) +
           ",\"repeated\":" + std::to_string(series.repeated) +
           ",\"nonReadings\":" + std::to_string(series.nonReadings) +
           ",\"badLines\":" + std::to_string(series.badLines) + "}";
    return out;
}

}  // namespace

// Exit status is 2 for a bad command line, 1 when any file could not be read or had a read error,
// and 0 otherwise. Ports print in ascending order.
int main(int argc, char** argv) {
    const std::optional<Options> options = ParseArgs(argc, argv);
    if (!options) {
        return 2;
    }
    std::map<int, PortSeries> ports;
    bool allRead = true;
    for (const std::string& name : options->files) {
        // `ReadFile` comes first in the `&&`, so a failed file does not short-circuit the reading
        // of later files.
        allRead = ReadFile(name, *options, ports) && allRead;
    }
    for (const auto& [port, series] : ports) {
        std::cout << PortLine(port, series) << '\n';
    }
    std::cout << std::flush;
    return allRead ? 0 : 1;
}
