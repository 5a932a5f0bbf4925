// horalux-sim: a simulated GPS receiver on a pseudo-terminal or a TCP port,
// for trying Horalux without hardware, for demonstrations and for
// end-to-end tests. It prints where the receiver can be reached, then every
// command the receiver receives, one a line, until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <poll.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/poll_event_loop.h"
#include "platform/system_clock.h"
#include "sim/sim_counter.h"
#include "sim/sim_oncore.h"
#include "sim/sim_pty.h"
#include "sim/sim_receiver.h"
#include "sim/sim_tcp.h"

namespace {

using horalux::sim::SimEvent;
using horalux::sim::SimEventKind;
using horalux::sim::SimFaults;
using horalux::sim::SimFormat;
using horalux::sim::SimScenario;

// Exit 1 is for failures at run time (signals, opening the transport). Exit 2 is for a bad command
// line or an unknown receiver or counter name.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// This is both the --rate default and the rate used to build each receiver for --list.
constexpr std::int32_t kDefaultRate = 9600;

// Printed to standard output for --help, and to standard error after the reason when the command
// line is refused.
constexpr std::string_view kUsage =
    "Usage: horalux-sim --list\n"
    "       horalux-sim --receiver NAME [--rate N] [--format binary|nmea]\n"
    "                   (--pty LINKPATH | --tcp PORT [--address ADDRESS])\n"
    "                   [--event SECOND:KIND]... [--chunking] [--corrupt RATE]\n"
    "                   [--drop RATE] [--seed N] [--loader-image-out FILE]\n"
    "       horalux-sim --counter NAME [--offset US] [--stop-on-gps]\n"
    "                   [--sawtooth-of RECEIVER] [--seed N]\n"
    "                   (--pty LINKPATH | --tcp PORT [--address ADDRESS])\n"
    "\n"
    "Runs a simulated GPS receiver until SIGINT or SIGTERM and prints each\n"
    "command it receives.\n"
    "\n"
    "  --list             the receivers that can be simulated\n"
    "  --receiver NAME    the receiver (see --list; case does not matter)\n"
    "  --rate N           the receiver's serial rate at start, bit/s (default 9600)\n"
    "  --format F         the receiver's output format at start: binary or nmea\n"
    "                     (default: the receiver's own)\n"
    "  --pty LINKPATH     a pseudo-terminal; LINKPATH becomes a symbolic link to\n"
    "                     its device and is removed at the end\n"
    "  --tcp PORT         a TCP port (one client at a time), on 127.0.0.1 unless\n"
    "                     --address names another numeric address\n"
    "  --event S:KIND     at second S of the run: leap (a leap second announced\n"
    "                     for the end of the month), antenna-fault, antenna-ok,\n"
    "                     loss-of-fix, fix, power-cycle, silence, line-dead, resume\n"
    "  --chunking         deliver the output in random-sized pieces\n"
    "  --corrupt RATE     replace this fraction (0..1) of the output bytes\n"
    "  --drop RATE        leave out this fraction (0..1) of the messages\n"
    "  --seed N           seed of the position noise and of the faults; a\n"
    "                     counter's sawtooth is that of the receiver with this seed\n"
    "  --counter NAME     a time interval counter instead of a receiver: 53220A\n"
    "                     (SCPI, answers Read? after each second) or serial (one\n"
    "                     line per second); it measures the 1PPS of a simulated\n"
    "                     receiver run with the same --seed on the same clock\n"
    "  --offset US        the counter's reference pulse after the GPS second, us\n"
    "                     (default 12.345)\n"
    "  --stop-on-gps      the counter starts on the reference and stops on the\n"
    "                     GPS pulse (default: starts on the GPS pulse)\n"
    "  --sawtooth-of R    the receiver whose sawtooth the counter sees (default\n"
    "                     M12+)\n"
    "  --loader-image-out FILE\n"
    "                     (Motorola-protocol receivers) each time the boot loader\n"
    "                     (\"@@Wc\") has taken a whole image, write the bytes it\n"
    "                     holds to FILE: from the lowest address loaded to the\n"
    "                     highest, gaps filled with 0xFF\n"
    "\n"
    "A pseudo-terminal has no modem lines and a TCP port has none either: the\n"
    "receiver's 1PPS does not reach the program this way. The port text SIM or\n"
    "SIM:<name> runs a simulated receiver with its 1PPS inside the program.\n"
    "On a pseudo-terminal, line settings that differ from the receiver's rate\n"
    "or 8N1 garble the bytes both ways, as on a real serial line.\n";

// Unless list or help is set, ParseOptions guarantees exactly one of receiver and counter and
// exactly one of ptyLink and tcpPort. --seed is copied into both scenario and faults.
struct SimOptions {
    bool list = false;
    bool help = false;
    std::string receiver;
    std::string counter;
    horalux::sim::SimCounterScenario counterScenario;
    std::string sawtoothOf = "M12+";
    std::int32_t rate = kDefaultRate;
    std::optional<SimFormat> format;
    std::optional<std::string> ptyLink;
    std::optional<std::uint16_t> tcpPort;
    std::string address = "127.0.0.1";
    SimScenario scenario;
    SimFaults faults;
    std::optional<std::string> loaderImageOut;
};

// The whole text must parse. For uint16_t, "70000" is out of range and "-1" is refused. For
// double, exponent forms such as "1e-3" are accepted.
template <class Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Both bounds are included: "0" and "1" pass, "1.5" and "-0.1" fail.
std::optional<double> ParseFraction(std::string_view text) {
    const std::optional<double> value = ParseNumber<double>(text);
    if (!value || *value < 0.0 || *value > 1.0) {
        return std::nullopt;
    }
    return value;
}

// The match is exact and case-sensitive, so "Leap" is unknown.
std::optional<SimEventKind> ParseEventKind(std::string_view kind) {
    struct Name {
        std::string_view text;
        SimEventKind kind;
    };
    static constexpr std::array<Name, 9> kKinds = {{
        {"leap", SimEventKind::LeapSecondAnnounced},
        {"antenna-fault", SimEventKind::AntennaFault},
        {"antenna-ok", SimEventKind::AntennaOk},
        {"loss-of-fix", SimEventKind::LossOfFix},
        {"fix", SimEventKind::FixRegained},
        {"power-cycle", SimEventKind::PowerCycle},
        {"silence", SimEventKind::Silence},
        {"line-dead", SimEventKind::LineDead},
        {"resume", SimEventKind::Resume},
    }};
    for (const Name& name : kKinds) {
        if (name.text == kind) {
            return name.kind;
        }
    }
    return std::nullopt;
}

// The options, or the reason the command line is wrong in error.
std::optional<SimOptions> ParseOptions(const std::vector<std::string_view>& args,
                                       std::string& error) {
    // The arguments are read in one pass. Repeated options overwrite earlier values, while --event
    // adds to a list. On the first error, error holds the reason and nullopt is returned.
    SimOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // The lambda advances i past the value it takes, so the loop does not read that value
        // again as an option. At the end of the list it records "needs a value" instead.
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size()) {
                error = std::string(arg) + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        // This returns std::nullopt_t, which converts to the function's empty result in each
        // "return bad(...)".
        const auto bad = [&](std::string_view v) {
            error = "bad value for " + std::string(arg) + ": " + std::string(v);
            return std::nullopt;
        };
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--chunking") {
            options.faults.randomChunking = true;
        } else if (arg == "--stop-on-gps") {
            options.counterScenario.startOnGpsPulse = false;
        } else if (arg == "--counter" || arg == "--offset" || arg == "--sawtooth-of") {
            const std::optional<std::string_view> v = value();
            if (!v) {
                return std::nullopt;
            }
            if (arg == "--counter") {
                options.counter = std::string(*v);
            } else if (arg == "--sawtooth-of") {
                options.sawtoothOf = std::string(*v);
            } else {
                const auto offset = ParseNumber<double>(*v);
                // Both ends are excluded, so the offset must be strictly between 0 and 1000000 µs.
                if (!offset || *offset <= 0.0 || *offset >= 1000000.0) {
                    return bad(*v);
                }
                options.counterScenario.offsetUs = *offset;
            }
        } else if (arg == "--receiver" || arg == "--rate" || arg == "--format" || arg == "--pty" ||
                   arg == "--tcp" || arg == "--address" || arg == "--event" || arg == "--corrupt" ||
                   arg == "--drop" || arg == "--seed" || arg == "--loader-image-out") {
            const std::optional<std::string_view> v = value();
            if (!v) {
                return std::nullopt;
            }
            if (arg == "--receiver") {
                options.receiver = std::string(*v);
            } else if (arg == "--rate") {
                const auto rate = ParseNumber<std::int32_t>(*v);
                // Any positive rate is accepted here. Whether the receiver supports it is left to
                // MakeSimReceiver.
                if (!rate || *rate <= 0) {
                    return bad(*v);
                }
                options.rate = *rate;
            } else if (arg == "--format") {
                if (*v == "binary") {
                    options.format = SimFormat::Binary;
                } else if (*v == "nmea") {
                    options.format = SimFormat::Nmea;
                } else {
                    return bad(*v);
                }
            } else if (arg == "--pty") {
                if (v->empty()) {
                    return bad(*v);
                }
                options.ptyLink = std::string(*v);
            } else if (arg == "--tcp") {
                // Any uint16_t parses, including 0. The port actually bound is printed later from
                // tcp->Port().
                const auto port = ParseNumber<std::uint16_t>(*v);
                if (!port) {
                    return bad(*v);
                }
                options.tcpPort = *port;
            } else if (arg == "--loader-image-out") {
                if (v->empty()) {
                    return bad(*v);
                }
                options.loaderImageOut = std::string(*v);
            } else if (arg == "--address") {
                options.address = std::string(*v);
            } else if (arg == "--event") {
                // For example, "30:leap" gives second 30 and LeapSecondAnnounced. "30" without a
                // colon, "-1:leap" and "30:Leap" are refused. Events keep the order given, and
                // duplicates are kept.
                const std::size_t colon = v->find(':');
                const auto second = colon == std::string_view::npos
                                        ? std::nullopt
                                        : ParseNumber<std::int64_t>(v->substr(0, colon));
                const auto kind = colon == std::string_view::npos
                                      ? std::nullopt
                                      : ParseEventKind(v->substr(colon + 1));
                if (!second || *second < 0 || !kind) {
                    return bad(*v);
                }
                options.scenario.events.push_back(SimEvent{*second, *kind});
            } else if (arg == "--corrupt" || arg == "--drop") {
                const auto fraction = ParseFraction(*v);
                if (!fraction) {
                    return bad(*v);
                }
                (arg == "--corrupt" ? options.faults.corruptByteRate
                                    : options.faults.dropMessageRate) = *fraction;
            } else {
                // Only --seed reaches this branch. One seed drives both the scenario noise and the
                // faults.
                const auto seed = ParseNumber<std::uint32_t>(*v);
                if (!seed) {
                    return bad(*v);
                }
                options.scenario.seed = *seed;
                options.faults.seed = *seed;
            }
        } else {
            error = "unknown argument: " + std::string(arg);
            return std::nullopt;
        }
    }
    // --list and --help skip the pairing checks below, so either one alone is a valid command
    // line.
    if (options.list || options.help) {
        return options;
    }
    // The equality is true when both are empty or both are given; both cases are errors.
    if (options.receiver.empty() == options.counter.empty()) {
        error = "give either --receiver or --counter";
        return std::nullopt;
    }
    if (options.ptyLink.has_value() == options.tcpPort.has_value()) {
        error = "give either --pty or --tcp";
        return std::nullopt;
    }
    return options;
}

// main makes standard output line-buffered, so each line leaves at once even on a pipe.
void PrintLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

// Each receiver is built only to read its description. A name that yields no receiver still gets a
// line, with an empty description.
int ListReceivers() {
    for (const std::string_view name : horalux::sim::SimReceiverNames()) {
        const auto receiver = horalux::sim::MakeSimReceiver(name, kDefaultRate, std::nullopt);
        PrintLine(std::string(name) + "\t" + (receiver ? receiver->Description() : std::string()));
    }
    return 0;
}

// Reports the simulated boot loader's work: "loader: started" when "@@Wc"
// has started it, and each whole image it took, written to a file when one
// is named.
class CLoaderWatch {
  public:
    // Holds a reference to the receiver, which must outlive the watch. In Run, the receiver is
    // declared before loaderWatch, so it is destroyed after it.
    CLoaderWatch(const horalux::sim::CSimOncoreReceiver& oncore, std::optional<std::string> out)
        : receiver(oncore), imagePath(std::move(out)) {}

    // Called from a 100 ms timer. "loader: started" is printed once on each change from not
    // loading to loading. The image report is printed once for each rise in LoadsCompleted.
    void Check() {
        const horalux::sim::CSimBootLoader* loader = receiver.BootLoader();
        const bool loading = loader != nullptr && !loader->EndSeen();
        if (loading && !wasLoading) {
            PrintLine("loader: started");
        }
        wasLoading = loading;
        // Nothing new is reported while the completed-load count is unchanged, or when there is no
        // loader to read the image from.
        if (receiver.LoadsCompleted() == writtenLoads || loader == nullptr) {
            return;
        }
        // The count is recorded before the report is written, so an image that fails to write is
        // not retried on the next tick.
        writtenLoads = receiver.LoadsCompleted();
        const auto& image = loader->Image();
        std::string text = "loader: image taken, " + std::to_string(loader->Acks()) +
                           " records acknowledged, " + std::to_string(loader->Naks()) +
                           " refused, " + std::to_string(image.size()) + " data bytes";
        if (imagePath && !image.empty()) {
            const std::uint32_t first = image.begin()->first;
            const std::uint32_t last = image.rbegin()->first;
            // The buffer spans the lowest through highest address, and gaps keep 0xFF. For
            // example, 0x100→0x0A and 0x103→0x0B give the four bytes 0A FF FF 0B.
            std::string bytes(static_cast<std::size_t>(last - first) + 1, '\xFF');
            for (const auto& [address, value] : image) {
                bytes[address - first] = static_cast<char>(value);
            }
            std::ofstream file(*imagePath, std::ios::binary | std::ios::trunc);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            file.close();
            char from[32];
            std::snprintf(from, sizeof from, "0x%05X", first);
            // The stream is tested after close, so a failed open, write or close all lead to
            // "cannot be written".
            text += file ? ", written from address " + std::string(from) + " to " + *imagePath
                         : ", cannot be written to " + *imagePath;
        }
        PrintLine(text);
    }

  private:
    static void PrintLine(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
    }
    const horalux::sim::CSimOncoreReceiver& receiver;
    std::optional<std::string> imagePath;
    bool wasLoading = false;
    // The number of completed loads already reported. It starts at 0, so the first finished load
    // is reported.
    std::int32_t writtenLoads = 0;
};

// Blocks SIGINT and SIGTERM and returns a descriptor that reports them; -1
// on failure.
int SignalDescriptor() {
    // SIGINT and SIGTERM must be blocked before signalfd. Otherwise their default action ends the
    // process instead of making the descriptor readable. Non-blocking lets the reading loop stop
    // once the queue is empty.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        return -1;
    }
    return signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Builds the receiver or counter, checks that a loader image can be taken, sets up signal handling
// and the transport, then runs the event loop until a signal arrives and closes everything in
// turn.
int Run(const SimOptions& options) {
    std::unique_ptr<horalux::sim::ISimReceiver> receiver;
    if (!options.counter.empty()) {
        horalux::sim::SimCounterScenario scenario = options.counterScenario;
        scenario.sawtoothSeed = options.scenario.seed;
        // The sawtooth seed equals the receiver seed, so the counter sees the sawtooth of a
        // receiver run with the same --seed. The noise seed is derived from it: seed 5 gives
        // 5*31+7 = 162.
        scenario.noiseSeed = options.scenario.seed * 31U + 7U;
        scenario.sawtoothLimitPs = horalux::sim::SimSawtoothLimitPs(options.sawtoothOf);
        receiver = horalux::sim::MakeSimCounter(options.counter, scenario);
        if (!receiver) {
            std::fprintf(stderr, "horalux-sim: no counter \"%s\" (53220A or serial)\n",
                         options.counter.c_str());
            return kExitUsage;
        }
    } else {
        receiver = horalux::sim::MakeSimReceiver(options.receiver, options.rate, options.format,
                                                 options.scenario);
    }
    // Only the receiver path can reach this check empty, because a counter that could not be built
    // has already returned.
    if (!receiver) {
        std::fprintf(stderr, "horalux-sim: no receiver \"%s\" in that format (see --list)\n",
                     options.receiver.c_str());
        return kExitUsage;
    }
    // This is non-null only for a CSimOncoreReceiver. That decides both whether --loader-image-out
    // is allowed and whether the loader watch runs.
    const auto* oncore = dynamic_cast<const horalux::sim::CSimOncoreReceiver*>(receiver.get());
    if (options.loaderImageOut && oncore == nullptr) {
        std::fprintf(stderr,
                     "horalux-sim: --loader-image-out: only the Motorola-protocol receivers have "
                     "a boot loader\n");
        return kExitUsage;
    }
    // Set up before the transport opens. Each later failure path closes this descriptor before
    // returning.
    const int signals = SignalDescriptor();
    if (signals < 0) {
        std::perror("horalux-sim: signals");
        return kExitFailure;
    }
    (void)::signal(SIGPIPE, SIG_IGN);

    horalux::CSystemClock clock;
    horalux::CPollEventLoop loop;
    const auto printCommand = [](const std::string& command) { PrintLine("command: " + command); };
    PrintLine("horalux-sim: " + receiver->Description() + " at " +
              std::to_string(receiver->Rate()) + " bit/s, " +
              (receiver->Format() == SimFormat::Binary ? "binary" : "NMEA") + " output");

    std::unique_ptr<horalux::sim::CSimPtyTransport> pty;
    std::unique_ptr<horalux::sim::CSimTcpTransport> tcp;
    // ParseOptions guarantees exactly one transport, so in the else branch *options.tcpPort holds
    // a value.
    if (options.ptyLink) {
        pty = std::make_unique<horalux::sim::CSimPtyTransport>(loop, clock, *receiver,
                                                               options.faults);
        pty->SetCommandHandler(printCommand);
        const horalux::LinkResult opened = pty->Open(*options.ptyLink);
        if (!opened.ok) {
            std::fprintf(stderr, "horalux-sim: %s\n", opened.errorText.c_str());
            ::close(signals);
            return kExitFailure;
        }
        PrintLine("device: " + pty->DevicePath());
        PrintLine("link: " + pty->LinkPath());
    } else {
        tcp = std::make_unique<horalux::sim::CSimTcpTransport>(loop, clock, *receiver,
                                                               options.faults);
        tcp->SetCommandHandler(printCommand);
        tcp->SetConnectionHandler([](const std::string& peer, bool connected) {
            PrintLine(std::string(connected ? "client: connected " : "client: gone ") + peer);
        });
        const horalux::LinkResult listening = tcp->Listen(*options.tcpPort, options.address);
        if (!listening.ok) {
            std::fprintf(stderr, "horalux-sim: %s\n", listening.errorText.c_str());
            ::close(signals);
            return kExitFailure;
        }
        PrintLine("listening: " + options.address + ":" + std::to_string(tcp->Port()));
    }

    // Reads every queued signal record, and any SIGINT or SIGTERM makes the loop quit.
    const auto watch = loop.WatchFd(signals, POLLIN, [&loop, signals](short) {
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            loop.Quit();
        }
    });
    // The loader is looked at a few times a second (it changes only on
    // bytes the program sends).
    std::optional<CLoaderWatch> loaderWatch;
    if (oncore != nullptr) {
        // The timer's lambda refers to loaderWatch by reference, which is valid because
        // loaderWatch lives until Run returns, after loop.Run.
        loaderWatch.emplace(*oncore, options.loaderImageOut);
        (void)loop.AddRepeatingTimer(std::chrono::milliseconds(100),
                                     [&loaderWatch] { loaderWatch->Check(); });
    }
    // Blocks until the signal handler calls Quit.
    loop.Run();
    // The watch is removed before the transports and the signal descriptor are closed.
    loop.UnwatchFd(watch);
    if (pty) {
        pty->Close();
    }
    if (tcp) {
        tcp->Close();
    }
    ::close(signals);
    PrintLine("horalux-sim: stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering sends each printed line at once, so a program reading the pipe sees each
    // command as it arrives.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // argv[0], the program name, is left out of the parsed arguments.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<SimOptions> options = ParseOptions(args, error);
    if (!options) {
        // The reason comes first, then the full usage, both on standard error, with exit 2.
        std::fprintf(stderr, "horalux-sim: %s\n\n%.*s", error.c_str(),
                     static_cast<int>(kUsage.size()), kUsage.data());
        return kExitUsage;
    }
    // --help is checked before --list, so help wins when both are given.
    if (options->help) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    if (options->list) {
        return ListReceivers();
    }
    return Run(*options);
}
