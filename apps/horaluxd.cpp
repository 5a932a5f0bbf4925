// horaluxd: the Horalux engine without windows. Selects the instance's
// profile, runs the engine's event loop until SIGINT or SIGTERM, then writes
// the settings back. Exit status: 0 after a clean stop, 1 when the profile
// cannot be read or written, 2 for a bad command line.
//
// The log output (the start and stop texts, status lines, the echo, the
// clock logOut) is standard output, or standard error with --json, whose
// standard output carries only the JSON records, one object a line.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/daemon_options.h"
#include "engine/control_server.h"
#include "engine/horal_view.h"
#include "engine/second_record.h"
#include "platform/ini_profile.h"
#include "platform/instance.h"
#include "platform/log_notifier.h"
#include "platform/poll_event_loop.h"
#include "platform/system_clock.h"

namespace horalux {
namespace {

constexpr std::string_view kProgram = "horaluxd";

int Fail(int status, std::string_view text) {
    std::cerr << kProgram << ": " << text << '\n';
    return status;
}

// SIGINT and SIGTERM arrive through a signalfd watched by the loop, so the
// stop runs on the engine thread like every other event. The signals are
// blocked before any thread starts, so no thread takes them the old way.
class CStopSignals {
  public:
    CStopSignals() {
        sigemptyset(&mask);
        sigaddset(&mask, SIGINT);
        sigaddset(&mask, SIGTERM);
        if (pthread_sigmask(SIG_BLOCK, &mask, nullptr) == 0) {
            fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
        }
        signal(SIGPIPE, SIG_IGN);  // a closed peer is an error return, not a death
    }
    ~CStopSignals() {
        if (fd >= 0) {
            close(fd);
        }
    }
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    [[nodiscard]] int Fd() const { return fd; }
    // The signal number read from the descriptor, 0 when none was pending.
    [[nodiscard]] int Take() const {
        signalfd_siginfo info{};
        const ssize_t n = read(fd, &info, sizeof info);
        return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
    }

  private:
    sigset_t mask{};
    int fd = -1;
};

// --echo: the raw data echo on the log output, one line per echoed text.
// Bytes that are not printable (binary messages) are shown as <XX>.
class CLogEcho final : public IRawEchoSink {
  public:
    explicit CLogEcho(std::ostream& logOutput) : out(logOutput) {}
    void EchoRaw(std::string_view text) override {
        std::string line;
        line.reserve(text.size() + 1);
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7F) {
                line += c;
            } else {
                constexpr char kHex[] = "0123456789ABCDEF";
                line += '<';
                line += kHex[byte >> 4];
                line += kHex[byte & 0x0F];
                line += '>';
            }
        }
        line += '\n';
        out << line << std::flush;
    }

  private:
    std::ostream& out;
};

GpsInterfaceOverrides OverridesFrom(const DaemonOptions& options) {
    GpsInterfaceOverrides o;
    if (options.port) {
        switch (options.port->kind) {
            case PortOverride::Kind::None:
                o.portText = std::string();
                break;
            case PortOverride::Kind::Device:
            case PortOverride::Kind::Simulated:
                o.portText = options.port->device;
                break;
            case PortOverride::Kind::Tcp:
                o.portText = std::string(kGpsTcpPortText);
                o.tcpAddress = options.port->address;
                break;
        }
    }
    o.bitsPerSecond = options.rate;
    o.ppsLine = options.ppsLine;
    o.mode = options.mode;
    if (options.noDeepSearch) {
        o.deepSearch = false;
    }
    return o;
}

std::string StatusLine(const CHoralView& view, const IClock& clock) {
    std::string line = "PC " + CGpsTime(clock.NowUtc().seconds).Format("%Y-%m-%d %H:%M:%S UTC") +
                       " | mode " + std::string(InterfaceModeText(view.state.interfaceMode)) +
                       " | ";
    line += view.PortStatus();
    if (const std::string receiver = view.ReceiverDescription(); !receiver.empty()) {
        line += " | " + receiver;
    }
    if (const std::string& search = view.DeepSearchStatus(); !search.empty()) {
        line += " | " + search;
    }
    // The display step's panels: the large clock and the out-of-lock state.
    const ClockPanels& panels = view.Steps().Display().Panels();
    if (view.state.gpsTime == 0) {
        line += " | GPS time: none yet";
    } else if (view.ReceiverSilent()) {
        // Its last time is not the current one: say so instead of showing it.
        line += " | RECEIVER SILENT, last time " +
                (panels.clockText.empty() ? std::string("-") : panels.clockText);
    } else {
        line += " | time " + (panels.clockText.empty() ? std::string("-") : panels.clockText);
        if (panels.outOfLock) {
            line += " OUT OF LOCK";
        }
    }
    // "clock error 5 ms, would set 12:00:05" in a dry run, "..., set ..." only
    // when the PC clock was moved, "..., exported ..." for the NTP export.
    line += " | " + ClockStepStatus(view.Steps().Sync());
    if (view.TimeServerThread().IsServing()) {
        line += " | served " + std::to_string(view.TimeServerThread().RequestsServed());
    }
    return line;
}

std::string ReferenceLine(const CHoralView& view) {
    const GeoPosition r = view.Nav().GetReferenceLocation();
    char text[160];
    std::snprintf(text, sizeof text, "reference %.7f %.7f %.2f m (MSL %.2f m)", r.latDeg, r.lonDeg,
                  r.haeM, r.mslM);
    return text;
}

// The control socket's commands, answered by the engine on its own thread.
class CDaemonControl final : public IControlTarget {
  public:
    CDaemonControl(CHoralView& engineView, const IClock& pcClock)
        : view(engineView), clock(pcClock) {}

    // The newest per-second record, for "status --json".
    void NoteRecord(const SecondRecord& record) { lastRecord = record; }
    // Commands that change the receiver wait for the receiver set-up of
    // the start to end.
    void SetStarted() { started = true; }

    ControlReply Run(const ControlCommand& command) override {
        switch (command.verb) {
            case ControlVerb::Status:
                return ControlReply{{StatusLine(view, clock), ReferenceLine(view)}, ""};
            case ControlVerb::StatusJson:
                if (!lastRecord) {
                    return ControlReply{{}, "no record yet (the receiver has given no time)"};
                }
                return ControlReply{{FormatSecondRecord(*lastRecord)}, ""};
            default:
                break;
        }
        if (!started) {
            return ControlReply{{}, "the receiver set-up of the start is still running"};
        }
        switch (command.verb) {
            case ControlVerb::ReferenceFromAverage:
                return ReferenceReply(view.SetReferenceFromAverage());
            case ControlVerb::ReferenceFromCurrent:
                return ReferenceReply(view.SetReferenceFromCurrent());
            case ControlVerb::ReferenceSet: {
                // HEIGHT is above the ellipsoid; the MSL height keeps the
                // stored geoid separation (MSL minus ellipsoid height).
                const GeoPosition old = view.Nav().GetReferenceLocation();
                GeoPosition location;
                location.latDeg = command.latDeg;
                location.lonDeg = command.lonDeg;
                location.haeM = command.heightM;
                location.mslM = command.heightM + (old.mslM - old.haeM);
                return ReferenceReply(view.SetReferenceLocation(NormalizedReference(location)));
            }
            case ControlVerb::Reinit:
                if (!view.GpsInterface().HasPort()) {
                    return ControlReply{{}, "no receiver port configured"};
                }
                if (!view.Setup().Init().InitialiseReceiver(false)) {
                    return ControlReply{{}, "receiver not found"};
                }
                return ControlReply{{view.ReceiverDescription()}, ""};
            default:
                return ControlReply{{}, "unknown command"};
        }
    }

  private:
    ControlReply ReferenceReply(bool accepted) const {
        if (!accepted) {
            return ControlReply{{}, "reference location refused"};
        }
        return ControlReply{{ReferenceLine(view)}, ""};
    }

    CHoralView& view;
    const IClock& clock;
    std::optional<SecondRecord> lastRecord;
    bool started = false;
};

int Run(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const InstanceArgs instance = ParseInstanceArgs(args);
    if (!instance.Ok()) {
        return Fail(2, instance.error);
    }
    const DaemonOptionsResult parsed = ParseDaemonOptions(instance.otherArgs);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        return Fail(2, *error);
    }
    const DaemonOptions& options = std::get<DaemonOptions>(parsed);
    if (options.help) {
        std::cout << DaemonUsage();
        return 0;
    }
    if (options.version) {
        std::cout << kProgram << ' ' << HORALUX_VERSION << '\n';
        return 0;
    }

    const ConfigEnv env = ConfigEnv::FromProcess();
    if (!instance.deleteName.empty()) {
        const ProfileResult deleted = DeleteInstanceProfile(env, instance.deleteName);
        if (!deleted.Ok()) {
            return Fail(1, deleted.error);
        }
    }
    std::string profilePath = options.configPath;
    if (profilePath.empty()) {
        const ProfilePath where = InstanceProfilePath(env, instance.instanceName);
        if (!where.Ok()) {
            return Fail(1, where.error);
        }
        profilePath = where.path;
    }

    CIniProfile profile;
    if (const ProfileResult loaded = profile.Load(profilePath); !loaded.Ok()) {
        return Fail(1, loaded.error);
    }
    // Find out now, not at the stop, that the settings cannot be written.
    if (!profile.Save()) {
        return Fail(1, profile.LastError());
    }

    CStopSignals stopSignals;
    if (stopSignals.Fd() < 0) {
        return Fail(1, std::string("cannot watch for stop signals: ") + std::strerror(errno));
    }
    CSystemClock clock;
    CLogNotifier notifier(std::cerr);
    CPollEventLoop loop;
    CHoralView view(profile, loop, clock, notifier);
    view.OnCreate(OverridesFrom(options));
    // Every human text goes to the log output; with --json standard output
    // carries only the records.
    std::ostream& logOut = options.json ? std::cerr : std::cout;
    const int logFd = options.json ? STDERR_FILENO : STDOUT_FILENO;
    view.Steps().SetClockLog([&logOut](std::string_view line) { logOut << line << '\n'; });
    if (options.clockSetter && !view.Steps().UseClockSetter(*options.clockSetter)) {
        return Fail(1, "clock setter " + ClockSetterText(*options.clockSetter) + " cannot be used");
    }
    view.TimeServer().SetOverrides(
        NtpServerOverrides{options.ntpServer, options.ntpPort, options.ntpBind});
    // The receiver set-up's status texts, each on a line of its own.
    view.SetStatusTextOutput([&logOut](std::string_view text) {
        if (!text.empty()) {
            logOut << kProgram << ": " << text << '\n' << std::flush;
        }
    });
    CLogEcho echo(logOut);
    if (options.echo) {
        view.Hub().SetRawEchoSink(&echo);
        view.Hub().SetRawEchoOn(true);
        // Until the GPS data log exists, its "$PQVXT" and "$PQVXA" records
        // join the echo.
        view.SetGpsDataLogOutput([&logOut](std::string_view line) { logOut << line << '\n'; });
    }
    CDaemonControl control(view, clock);
    const bool json = options.json;
    view.SetSecondRecordSink([json, &control](const SecondRecord& record) {
        control.NoteRecord(record);
        if (json) {
            std::cout << FormatSecondRecord(record) << '\n' << std::flush;
        }
    });
    // The control socket, served on this loop: on the default path in the
    // runtime directory unless --control-socket names another or none.
    CControlServer controlServer(loop, control);
    // A named instance has a socket of its own beside the default one.
    const bool defaultSocket = !options.controlSocket.has_value();
    std::string socketPath = defaultSocket ? DefaultControlSocketPath() : *options.controlSocket;
    if (defaultSocket && !socketPath.empty() && !instance.instanceName.empty()) {
        socketPath += '-' + instance.instanceName;
    }
    if (socketPath.empty()) {
        logOut << kProgram
               << ": no control socket (neither RUNTIME_DIRECTORY nor XDG_RUNTIME_DIR is set; "
                  "see --control-socket)\n";
    } else if (socketPath != "none") {
        // A socket asked for by name must be served; the default one is
        // skipped with a warning (another daemon of the same user runs).
        if (const std::string error = controlServer.Open(socketPath, defaultSocket);
            !error.empty()) {
            if (!defaultSocket) {
                return Fail(1, error);
            }
            logOut << kProgram << ": no control socket: " << error << '\n';
        } else {
            logOut << kProgram << ": control socket " << socketPath << '\n';
        }
    }

    logOut << kProgram << ' ' << HORALUX_VERSION << ": settings " << profilePath << '\n';
    logOut << kProgram << ": interface mode \"" << InterfaceModeText(view.state.interfaceMode)
           << "\", port "
           << (view.PortText().empty() ? std::string("(none configured)")
                                       : '"' + view.PortText() + '"')
           << '\n';
    if (!view.GpsInterface().HasPort()) {
        logOut << kProgram
               << ": running without a receiver. To use one, set Port in the [GPS "
                  "Interface] section of the settings to its device (/dev/ttyUSB0), "
                  "TCP/IP, or SIM for a simulated receiver, or give --port\n";
    }
    // The stop signals and the status line work from here on, through the
    // receiver search of the start as well: the search waits run the loop,
    // and a stop ends them at once (the hub is closing, the loop quits).
    loop.WatchFd(stopSignals.Fd(), POLLIN, [&](short) {
        if (const int signo = stopSignals.Take(); signo != 0) {
            logOut << (isatty(logFd) ? "\n" : "") << kProgram << ": " << sigabbrev_np(signo)
                   << " received, stopping\n"
                   << std::flush;
            view.Hub().BeginClosing();
            loop.Quit();
        }
    });
    const bool terminal = isatty(logFd) != 0;
    if (terminal || options.status) {
        loop.AddRepeatingTimer(std::chrono::seconds(1), [&view, &clock, &logOut, terminal] {
            if (terminal) {
                logOut << '\r' << StatusLine(view, clock) << "\x1b[K" << std::flush;
            } else {
                logOut << StatusLine(view, clock) << '\n' << std::flush;
            }
        });
    }
    if (view.GpsInterface().HasPort()) {
        logOut << kProgram << ": setting up the receiver (SIGINT or SIGTERM stop this too)\n"
               << std::flush;
    }

    if (options.ticLogDir) {
        struct stat folder {};
        if (::stat(options.ticLogDir->c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            return Fail(1, "option --tic-log-dir: '" + *options.ticLogDir + "' is not a folder");
        }
        view.SetTicLogDirectory(*options.ticLogDir);
    }
    if (options.logDir) {
        struct stat folder {};
        if (::stat(options.logDir->c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            return Fail(1, "option --log-dir: '" + *options.logDir + "' is not a folder");
        }
        view.SetGpsLogDirectoryOverride(*options.logDir);
    }
    view.OnStart();
    if (view.GpsLogs().GpsLogOpen()) {
        logOut << kProgram << ": GPS data log " << view.GpsLogs().Path() << '\n';
    }
    if (view.TicLogs().LogsOpen()) {
        logOut << kProgram << ": TIC data logs " << view.TicLogs().Set().Names().config << '\n';
    }
    if (!loop.QuitRequested()) {  // not stopped during the start
        logOut << kProgram << ": clock setter " << ClockSetterText(view.Steps().ClockSetter());
        if (view.TimeServerThread().IsServing()) {
            logOut << "; time server "
                   << (view.TimeServer().MenuState() == NtpMenuState::Sntp ? kNtpMenuSntpText
                                                                           : kNtpMenuRfc868Text)
                   << " on port " << view.TimeServerThread().BoundPort().value_or(0);
        }
        logOut << '\n';
        logOut << kProgram << ": receiver link " << view.PortStatus()
               << "; runs until stopped (SIGINT or SIGTERM)\n"
               << std::flush;
    }

    control.SetStarted();
    loop.Run();

    controlServer.Close();
    view.BeginClosing();
    view.Hub().SetRawEchoSink(nullptr);
    view.SetGpsDataLogOutput(nullptr);
    view.SetSecondRecordSink(nullptr);
    view.SetStatusTextOutput(nullptr);
    CProfileBatch batch(profile);
    const bool saved = view.SaveSettings();
    if (!batch.End() || !saved) {
        return Fail(1, "settings not saved: " + profile.LastError());
    }
    logOut << kProgram << ": settings written, stopped\n";
    return 0;
}

}  // namespace
}  // namespace horalux

int main(int argc, char** argv) {
    return horalux::Run(argc, argv);
}
