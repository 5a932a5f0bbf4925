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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/daemon_options.h"
#include "engine/control_server.h"
#include "engine/engine_upload.h"
#include "engine/horal_view.h"
#include "engine/manual_send.h"
#include "engine/remote_link_target.h"
#include "engine/second_record.h"
#include "platform/ini_profile.h"
#include "platform/instance.h"
#include "platform/log_notifier.h"
#include "platform/poll_event_loop.h"
#include "platform/system_clock.h"
#include "services/remote_link_server.h"
#include "tic/tic_text.h"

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

// Each running counter port's latest corrected reading: " | TIC1 12.345617 us
// locked" ("sawtooth" while the sawtooth sign is still being found, "-"
// before the first reading).
std::string TicStatus(const CHoralView& view) {
    std::string text;
    for (int p = 1; p <= kTicPortCount; ++p) {
        if (!view.Tic().Running(p)) {
            continue;
        }
        const TicPortView& port = view.Tic().Processor().Port(p);
        text += " | TIC" + std::to_string(p) + " ";
        if (!port.hasReading) {
            text += "-";
            continue;
        }
        text += FormatC("%.6f us ", port.correctedUs);
        text += port.signLocked ? "locked" : "sawtooth";
    }
    return text;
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
    line += TicStatus(view);
    return line;
}

std::string ReferenceLine(const CHoralView& view) {
    const GeoPosition r = view.Nav().GetReferenceLocation();
    char text[160];
    std::snprintf(text, sizeof text, "reference %.7f %.7f %.2f m (MSL %.2f m)", r.latDeg, r.lonDeg,
                  r.haeM, r.mslM);
    return text;
}

// The text as reply lines: one line per line of the text (CR LF or LF).
std::vector<std::string> TextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// The control socket's self test and survey commands. The client has shown
// the warning ("self-test warning", "survey warning") and the user has
// confirmed it.
class CReceiverFunctionControl {
  public:
    // How long "self-test" waits for the receiver's result; the receiver
    // stops for about 10 s while it tests itself.
    static constexpr std::chrono::seconds kSelfTestWait{15};

    explicit CReceiverFunctionControl(CHoralView& engineView) : view(engineView) {}

    [[nodiscard]] ControlReply Read(ControlVerb verb) const {
        const InterfaceMode mode = view.state.interfaceMode;
        switch (verb) {
            case ControlVerb::SelfTestWarning: {
                const ReceiverFunctionPlan plan = SelfTestPlan(mode, view.state.identity.rxModel);
                if (plan.action == ReceiverFunctionAction::Refuse) {
                    return ControlReply{{}, std::string(plan.refusal)};
                }
                if (!view.SelfTestEnabled()) {
                    return ControlReply{{}, NotAvailable("self test")};
                }
                return ControlReply{TextLines(kSelfTestWarningText), ""};
            }
            case ControlVerb::SurveyWarning:
                if (!view.SelfSurveyEnabled()) {
                    return ControlReply{{}, NotAvailable("self survey")};
                }
                return ControlReply{TextLines(SelfSurveyWarningText(mode)), ""};
            default:
                return ControlReply{SurveyStatusLines(view.Survey()), ""};
        }
    }

    [[nodiscard]] ControlReply Run(ControlVerb verb) {
        switch (verb) {
            case ControlVerb::SelfTest:
                return SelfTest();
            case ControlVerb::SurveyStart:
                return Reply(view.StartSelfSurvey(), "self survey",
                             "survey started: follow it with \"survey status\"");
            default:
                return Reply(view.StopSelfSurvey(), "self survey", "survey stop sent");
        }
    }

  private:
    [[nodiscard]] std::string NotAvailable(std::string_view what) const {
        const std::string receiver = view.ReceiverDescription();
        return std::string(what) + " not available for this receiver (" +
               (receiver.empty() ? std::string("not identified") : receiver) + ", " +
               std::string(InterfaceModeText(view.state.interfaceMode)) + ")";
    }

    [[nodiscard]] ControlReply Reply(const ReceiverFunctionResult& result, std::string_view what,
                                     std::string_view sentText) const {
        switch (result.outcome) {
            case ReceiverFunctionOutcome::Sent:
                return ControlReply{{std::string(sentText) + " (" + result.text + ")"}, ""};
            case ReceiverFunctionOutcome::Refused:
                return ControlReply{{}, result.text};
            case ReceiverFunctionOutcome::NotEnabled:
                break;
        }
        return ControlReply{{}, NotAvailable(what)};
    }

    // Sends the self test and waits, running the engine's loop, for the
    // result the receiver sends when it has tested itself.
    [[nodiscard]] ControlReply SelfTest() {
        const std::uint64_t before = view.RxIdText().SelfTestReplies();
        ControlReply reply = Reply(view.StartSelfTest(), "self test", "self test sent");
        if (!reply.error.empty()) {
            return reply;
        }
        const MonoTime until = view.Hub().Now() + kSelfTestWait;
        while (view.RxIdText().SelfTestReplies() == before && view.Hub().Now() < until &&
               !view.Hub().StopRequested()) {
            view.Hub().WaitFor(std::chrono::milliseconds{200});
        }
        if (view.RxIdText().SelfTestReplies() == before) {
            reply.lines.push_back(
                "no result within 15 s; the daemon's log shows it when the receiver sends it");
            return reply;
        }
        for (std::string& line : TextLines(view.RxIdText().LastSelfTestText())) {
            reply.lines.push_back(std::move(line));
        }
        return reply;
    }

    CHoralView& view;
};

// The control socket's commands, answered by the engine on its own thread.
class CDaemonControl final : public IControlTarget {
  public:
    CDaemonControl(CHoralView& engineView, const IClock& pcClock, IEventLoop& eventLoop)
        : view(engineView), clock(pcClock), loop(eventLoop) {}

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
            case ControlVerb::SelfTestWarning:
            case ControlVerb::SurveyStatus:
            case ControlVerb::SurveyWarning:
                return receiverFunctions.Read(command.verb);
            default:
                break;
        }
        if (!started) {
            return ControlReply{{}, "the receiver set-up of the start is still running"};
        }
        if (command.verb == ControlVerb::FirmwareCancel) {
            return CancelFirmware();
        }
        if (view.FirmwareUploadActive()) {
            return ControlReply{{},
                                "busy: a firmware upload is running (firmware --cancel stops it)"};
        }
        switch (command.verb) {
            case ControlVerb::Send:
                return SendManual(command.text);
            case ControlVerb::FirmwareEngine:
                return EngineFirmware(command);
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
            case ControlVerb::SelfTest:
            case ControlVerb::SurveyStart:
            case ControlVerb::SurveyStop:
                return receiverFunctions.Run(command.verb);
            default:
                return ControlReply{{}, "unknown command"};
        }
    }

    // "firmware SIZE NAME": the image came over the socket (the daemon
    // opens no path a client names). Its name and whole content are checked
    // before anything is sent; then progress streams until the upload and
    // the receiver's new set-up have ended.
    void RunStreamed(const ControlCommand& command,
                     std::shared_ptr<CControlStream> stream) override {
        if (command.verb != ControlVerb::Firmware) {
            stream->Finish("unknown command");
            return;
        }
        if (!started) {
            stream->Finish("the receiver set-up of the start is still running");
            return;
        }
        if (view.FirmwareUploadActive() || uploadPending) {
            stream->Finish("busy: a firmware upload is running");
            return;
        }
        if (CheckHexFileName(command.text) == HexFileVerdict::Refuse) {
            stream->Finish(NoSerialLoaderFileText(command.text));
            return;
        }
        StartUploadWhenFree(command, std::move(stream), kUploadStartWaitTries);
    }

  private:
    // Tries of StartUploadWhenFree, kUploadStartRetry apart.
    static constexpr int kUploadStartWaitTries = 150;
    static constexpr std::chrono::milliseconds kUploadStartRetry{200};

    // The command may arrive while another receiver operation waits in a
    // nested loop (the watch's check of a silent receiver, a search): the
    // upload starts only once the receiver is free, from a later turn of
    // the loop, so that no other wait takes the loader's answers.
    void StartUploadWhenFree(const ControlCommand& command, std::shared_ptr<CControlStream> stream,
                             int triesLeft) {
        uploadPending = false;
        if (std::exchange(pendingCancelled, false)) {
            stream->Finish("firmware upload cancelled before it started; nothing was sent");
            return;
        }
        if (view.ReceiverOperationRunning()) {
            if (triesLeft == kUploadStartWaitTries) {
                stream->Line("LOG waiting for the receiver to be free");
            }
            if (triesLeft <= 0) {
                stream->Finish(kReceiverBusyText);
                return;
            }
            uploadPending = true;
            loop.AddTimer(kUploadStartRetry, [this, command, stream, triesLeft] {
                StartUploadWhenFree(command, stream, triesLeft - 1);
            });
            return;
        }
        auto relay = std::make_unique<CUploadRelay>(stream);
        const std::string error = view.StartFirmwareUpload(
            command.payload, *relay, [this, stream](const CHoralView::FirmwareUploadEnd& end) {
                FirmwareEnded(*stream, end);
            });
        if (!error.empty()) {
            stream->Finish(error);
            return;
        }
        uploadRelay = std::move(relay);
        stream->Line("STARTED " + command.text + " (" + std::to_string(command.payload.size()) +
                     " bytes)");
    }

    // What the upload shows, as lines of the streamed reply: "PROGRESS n"
    // (percent, each value once), "LOG text" for its raw-window lines (the
    // record lines themselves left out) and "MESSAGE text" for its message
    // boxes.
    class CUploadRelay final : public IUploadObserver {
      public:
        explicit CUploadRelay(std::shared_ptr<CControlStream> replyStream)
            : stream(std::move(replyStream)) {}
        void ShowLine(std::string_view text) override {
            const std::string line = Trimmed(text);
            if (!line.empty() && line.front() != ':') {
                stream->Line("LOG " + line);
            }
        }
        void ShowMessage(std::string_view text) override {
            stream->Line("MESSAGE " + Trimmed(text));
        }
        void SetProgress(std::int32_t percent) override {
            if (percent != lastPercent) {
                lastPercent = percent;
                stream->Line("PROGRESS " + std::to_string(percent));
            }
        }

        // One text line: line ends become blanks, other bytes outside
        // 0x20..0x7E "<hh>" (the receiver's binary messages before the
        // loader takes over are shown too).
        static std::string Trimmed(std::string_view text) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string out;
            for (const char c : text) {
                const auto b = static_cast<unsigned char>(c);
                if (c == '\n' || c == '\r') {
                    out += ' ';
                } else if (b < 0x20 || b > 0x7E) {
                    out += '<';
                    out += kHex[b >> 4U];
                    out += kHex[b & 0x0FU];
                    out += '>';
                } else {
                    out += c;
                }
            }
            const std::size_t first = out.find_first_not_of(' ');
            const std::size_t last = out.find_last_not_of(' ');
            return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
        }

      private:
        std::shared_ptr<CControlStream> stream;
        std::int32_t lastPercent = -1;
    };

    void FirmwareEnded(CControlStream& stream, const CHoralView::FirmwareUploadEnd& end) {
        using State = CHexUploadSession::State;
        if (end.reinitialised) {
            stream.Line(end.receiverFound
                            ? "LOG receiver set up again: " + view.ReceiverDescription()
                            : std::string("LOG receiver not found after the upload"));
        }
        switch (end.state) {
            case State::Succeeded:
                stream.Finish("");
                return;
            case State::Cancelled:
                stream.Finish(kUploadCancelledText);
                return;
            default:
                stream.Finish("firmware upload failed");
                return;
        }
    }

    ControlReply CancelFirmware() {
        if (uploadPending) {
            pendingCancelled = true;
            return ControlReply{{"the upload had not started; nothing was sent"}, ""};
        }
        if (!view.FirmwareUploadRunning()) {
            return ControlReply{{}, "no firmware upload is running"};
        }
        view.CancelFirmwareUpload();
        return ControlReply{{std::string(kUploadCancelledText)}, ""};
    }

    // The u-blox engine procedure over the image that came with the
    // command. It writes nothing to the engine's flash, so its reply is
    // never a success: its lines, then "ERR" with the outcome.
    ControlReply EngineFirmware(const ControlCommand& command) {
        ControlReply reply;
        const EngineUploadResult result =
            RunEngineFirmwareUpload(view, command.payload, [&reply](std::string_view line) {
                reply.lines.push_back(CUploadRelay::Trimmed(line));
            });
        if (!result.refusal.empty()) {
            reply.error = result.refusal;
            return reply;
        }
        if (result.reinitialised) {
            reply.lines.push_back(result.receiverFound
                                      ? "receiver set up again: " + view.ReceiverDescription()
                                      : std::string("receiver not found after the procedure"));
        }
        reply.error = std::string(EngineOutcomeText(result.outcome));
        return reply;
    }

    ControlReply SendManual(const std::string& words) {
        const ManualSendResult result = SendManualCommandAndWait(view, words, kManualReplyWait);
        if (!result.error.empty()) {
            return ControlReply{{}, result.error};
        }
        return ControlReply{ManualSendLines(result, kManualReplyWait), ""};
    }

    ControlReply ReferenceReply(bool accepted) const {
        if (!accepted) {
            return ControlReply{{}, "reference location refused"};
        }
        return ControlReply{{ReferenceLine(view)}, ""};
    }

    CHoralView& view;
    const IClock& clock;
    IEventLoop& loop;
    // An upload waits for the receiver to be free.
    bool uploadPending = false;
    bool pendingCancelled = false;
    std::optional<SecondRecord> lastRecord;
    bool started = false;
    CReceiverFunctionControl receiverFunctions{view};
    // The last upload's relay: the upload reports to it until it ends.
    std::unique_ptr<CUploadRelay> uploadRelay;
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
    CDaemonControl control(view, clock, loop);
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
    // The remote control link, served on this loop, from section
    // "TelnetLink" (or --telnet-port for this run).
    CRemoteLinkEngine linkEngine(view, profile, HORALUX_VERSION);
    CRemoteLinkServer remoteLink(loop, linkEngine);
    view.Tic().Processor().SetSubscriberOutput(
        [&remoteLink](std::string_view line) { remoteLink.SendUnsolicited(line); });
    RemoteLinkSettings linkSettings = LoadRemoteLinkSettings(profile);
    if (options.telnetPort) {
        linkSettings.activated = true;
        linkSettings.port = *options.telnetPort;
    }
    if (linkSettings.activated) {
        if (const std::string error = remoteLink.Apply(linkSettings); !error.empty()) {
            logOut << kProgram << ": no remote control link: " << error << '\n';
        } else {
            logOut << kProgram << ": remote control link on " << linkSettings.bindAddress
                   << " port " << linkSettings.port
                   << (linkSettings.secret.empty() || IsLoopbackAddress(linkSettings.bindAddress)
                           ? ""
                           : " (writing commands need $PQVXL,AUTH)")
                   << '\n';
        }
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
    view.Tic().Processor().SetSubscriberOutput(nullptr);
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
