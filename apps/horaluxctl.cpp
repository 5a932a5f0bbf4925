// horaluxctl: sends one command to a running horaluxd over its control
// socket and prints the reply.
//   horaluxctl [--socket PATH] status [--json] | reference ... | reinit
//              | self-test [--yes] | survey start [--yes] | survey stop | survey status
//              | send COMMAND | firmware [--yes] [--engine] FILE
//              | firmware --cancel
// self-test and survey start first print the daemon's warning for the
// connected receiver and go on only with --yes or a "y" typed on a terminal.
// Exit status: 0 when the daemon answered OK, 1 when it answered ERR, a
// warning was not confirmed or a firmware file was refused, 2 for a bad
// command line or when the daemon
// cannot be reached.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control_protocol.h"
#include "receiver/firmware_image.h"

namespace horalux {
namespace {

constexpr std::string_view kProgram = "horaluxctl";
// How long to wait for the reply; a re-initialisation searches the receiver.
constexpr int kReplyTimeoutMs = 120000;

const char kUsage[] =
    "usage: horaluxctl [--socket PATH] COMMAND\n"
    "commands:\n"
    "  status [--json]           the daemon's status line, or its newest per-second record\n"
    "  reference from-average    take the averaged position as the reference location\n"
    "  reference from-current    take the current position as the reference location\n"
    "  reference set LAT LON HEIGHT\n"
    "                            degrees north, degrees east, metres above the ellipsoid\n"
    "  reinit                    initialise the receiver again\n"
    "  self-test [--yes]         the receiver tests itself; shows the result\n"
    "  survey start [--yes]      the receiver surveys its position, then holds it\n"
    "  survey stop               ends the receiver's survey\n"
    "  survey status             the survey as the receiver reports it\n"
    "  send COMMAND [PARAMETERS] send one receiver command (a catalogue key such as\n"
    "                            @@Cj, or raw text) and show the bytes sent and the reply\n"
    "  firmware [--yes] FILE     upload an Intel HEX image to the receiver's boot loader;\n"
    "                            --yes answers the questions before the upload\n"
    "  firmware --cancel         stop a running upload (the receiver stays in its loader)\n"
    "  firmware --engine [--yes] FILE\n"
    "                            identify and verify the receiver's u-blox engine against\n"
    "                            an engine image (nothing is written to its flash)\n"
    "self-test, survey start and firmware show a warning first and need --yes\n"
    "(or a y typed on a terminal).\n"
    "The socket is $RUNTIME_DIRECTORY/control or $XDG_RUNTIME_DIR/horalux/control\n"
    "unless --socket names it.\n";

int Usage(std::string_view text) {
    if (!text.empty()) {
        std::cerr << kProgram << ": " << text << '\n';
    }
    std::cerr << kUsage;
    return 2;
}

int Fail(std::string_view text) {
    std::cerr << kProgram << ": " << text << '\n';
    return 2;
}

// How long a firmware upload may go without a line: the loader search
// (45 s) or the receiver's search after the upload.
constexpr int kStreamTimeoutMs = 300000;

// Connects to the daemon; -1 (with the reason in error) when it cannot.
int Connect(const std::string& socketPath, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + socketPath;
        return -1;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot reach horaluxd at " + socketPath + ": " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::atomic<bool> interrupted{false};
extern "C" void OnInterrupt(int) {
    interrupted = true;
}

// Reads reply lines until "OK" (0) or "ERR ..." (1; the reason printed),
// handing every other line to show. onInterrupt runs once when SIGINT
// arrives meanwhile (the reading goes on). 2 when the daemon goes silent
// for timeoutMs or closes the connection.
int ReadReply(int fd, int timeoutMs, const std::function<void(const std::string&)>& show,
              const std::function<void()>& onInterrupt = {}) {
    std::string input;
    bool interruptHandled = false;
    for (;;) {
        const std::size_t end = input.find('\n');
        if (end != std::string::npos) {
            const std::string reply = input.substr(0, end);
            input.erase(0, end + 1);
            if (reply == "OK") {
                return 0;
            }
            if (reply.starts_with("ERR ")) {
                std::cerr << kProgram << ": " << reply.substr(4) << '\n';
                return 1;
            }
            show(reply);
            continue;
        }
        if (interrupted && !interruptHandled && onInterrupt) {
            interruptHandled = true;
            onInterrupt();
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return Fail("no reply from horaluxd");
        }
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail("horaluxd closed the connection without a reply");
        }
        input.append(buffer, static_cast<std::size_t>(n));
    }
}

// A daemon that refuses a peer says why and closes before the command is
// sent, so the send fails: the reason is still waiting to be read. 1 (the
// reason printed) when it is there, 0 when not.
int RefusalBeforeSend(int fd) {
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT);
    if (n <= 0) {
        return 0;
    }
    std::string_view reply(buffer, static_cast<std::size_t>(n));
    if (!reply.starts_with("ERR ")) {
        return 0;
    }
    reply.remove_prefix(4);
    reply = reply.substr(0, reply.find('\n'));
    std::cerr << kProgram << ": " << reply << '\n';
    return 1;
}

// One command and its reply: the reply's lines go to standard output (or
// into collected), an "ERR" reason to standard error. 0 for "OK", 1 for
// "ERR", 2 when the daemon cannot be reached or gives no whole reply.
int Exchange(const std::string& socketPath, std::string line, std::vector<std::string>* collected) {
    std::string error;
    const int fd = Connect(socketPath, error);
    if (fd < 0) {
        return Fail(error);
    }
    line += '\n';
    if (!SendAll(fd, line)) {
        const int sendError = errno;
        const int status = RefusalBeforeSend(fd);
        close(fd);
        return status != 0
                   ? status
                   : Fail(std::string("cannot send the command: ") + std::strerror(sendError));
    }
    const int status = ReadReply(fd, kReplyTimeoutMs, [collected](const std::string& reply) {
        if (collected != nullptr) {
            collected->push_back(reply);
        } else {
            std::cout << reply << '\n';
        }
    });
    close(fd);
    return status;
}

// The command that fetches the warning to confirm before line's command;
// nullopt when it needs none.
std::optional<std::string> WarningCommandFor(std::string_view line) {
    if (line == "self-test") {
        return std::string("self-test warning");
    }
    if (line == "survey start") {
        return std::string("survey warning");
    }
    return std::nullopt;
}

// Prints the warning (standard error) and asks for the confirmation:
// --yes confirms; otherwise a "y" or "yes" typed on a terminal.
bool Confirmed(const std::vector<std::string>& warning, bool yes) {
    for (const std::string& text : warning) {
        std::cerr << text << '\n';
    }
    if (yes) {
        return true;
    }
    if (isatty(STDIN_FILENO) == 0) {
        std::cerr << kProgram << ": not confirmed; give --yes to go ahead\n";
        return false;
    }
    std::cerr << "[y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        answer.clear();
    }
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") {
        return true;
    }
    std::cerr << kProgram << ": not confirmed, nothing sent\n";
    return false;
}

// The progress of an upload: a bar redrawn in place on a terminal, plain
// lines otherwise.
class CProgressView {
  public:
    CProgressView() : terminal(isatty(STDOUT_FILENO) != 0) {}
    void Show(const std::string& line) {
        if (line.starts_with("PROGRESS ")) {
            const int percent = std::atoi(line.c_str() + 9);
            if (!terminal) {
                // Plain lines in steps of 10 %.
                if (percent / 10 != lastTenth) {
                    lastTenth = percent / 10;
                    std::cout << "progress " << percent << "%\n" << std::flush;
                }
                return;
            }
            constexpr int kWidth = 40;
            const int filled = percent * kWidth / 100;
            std::cout << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                      << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] "
                      << percent << "%" << std::flush;
            barShown = true;
            return;
        }
        std::string text = line;
        for (const std::string_view prefix : {"LOG ", "MESSAGE ", "STARTED "}) {
            if (text.starts_with(prefix)) {
                text = text.substr(prefix == "STARTED " ? 0 : prefix.size());
                break;
            }
        }
        EndBar();
        std::cout << text << '\n' << std::flush;
    }
    void EndBar() {
        if (barShown) {
            std::cout << '\n';
            barShown = false;
        }
    }

  private:
    bool terminal;
    bool barShown = false;
    int lastTenth = -1;
};

// Asks on the terminal; true for "y" or "yes".
bool Confirm(const std::string& question) {
    std::cerr << question << "\nContinue? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

// "firmware --engine [--yes] FILE": the u-blox engine image is checked
// here, then the daemon runs the engine's identification and verification
// (it writes nothing to the engine's flash, so it never answers OK).
int EngineFirmware(const std::string& socketPath, const std::string& path,
                   const std::string& content, bool yes) {
    const EngineImageResult image = ReadEngineImage(content);
    if (!image.image) {
        std::cerr << kProgram << ": " << path << ": " << image.error << "\nNothing was sent.\n";
        return 1;
    }
    if (!yes) {
        if (isatty(STDIN_FILENO) == 0) {
            return Fail("the engine procedure reboots the receiver: give --yes to confirm");
        }
        if (!Confirm("The GPS engine is switched to its safeboot mode and the receiver is "
                     "rebooted;\nthis program writes nothing to the engine's flash.")) {
            std::cerr << kProgram << ": nothing was sent\n";
            return 1;
        }
    }
    std::string error;
    const int fd = Connect(socketPath, error);
    if (fd < 0) {
        return Fail(error);
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (char& c : name) {
        c = (c == '\r' || c == '\n') ? '_' : c;
    }
    const std::string line =
        "firmware --engine " + std::to_string(content.size()) + " " + name + "\n";
    if (!SendAll(fd, line) || !SendAll(fd, content)) {
        close(fd);
        return Fail(std::string("cannot send the image: ") + std::strerror(errno));
    }
    const int status = ReadReply(fd, kStreamTimeoutMs,
                                 [](const std::string& reply) { std::cout << reply << '\n'; });
    close(fd);
    return status;
}

// "firmware [--yes] FILE": reads and checks the file here (its name and its
// whole content), asks, then sends it to the daemon and shows the upload.
int Firmware(const std::string& socketPath, const std::vector<std::string>& words) {
    bool yes = false;
    bool engine = false;
    std::string path;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--yes" || words[i] == "-y") {
            yes = true;
        } else if (words[i] == "--engine") {
            engine = true;
        } else if (path.empty()) {
            path = words[i];
        } else {
            return Usage("firmware takes one FILE");
        }
    }
    if (path.empty()) {
        return Usage("firmware needs a FILE");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Fail("cannot open " + path + ": " + std::strerror(errno));
    }
    std::string content;
    {
        std::vector<char> buffer(65536);
        while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
               file.gcount() > 0) {
            content.append(buffer.data(), static_cast<std::size_t>(file.gcount()));
            if (content.size() > kMaxHexFileBytes) {
                std::cerr << kProgram << ": " << path
                          << ": larger than 4 MiB, not a receiver firmware file; nothing was "
                             "sent\n";
                return 1;
            }
        }
    }
    if (engine) {
        return EngineFirmware(socketPath, path, content, yes);
    }
    const HexFileVerdict verdict = CheckHexFileName(path);
    if (verdict == HexFileVerdict::Refuse) {
        std::cerr << NoSerialLoaderFileText(path) << '\n';
        return 1;
    }
    const HexPlanResult plan = PlanHexUpload(content);
    if (!plan.plan) {
        std::cerr << kProgram << ": " << path << ": " << plan.error << "\nNothing was sent.\n";
        return 1;
    }
    if (!yes) {
        if (isatty(STDIN_FILENO) == 0) {
            return Fail("the upload replaces the receiver's firmware: give --yes to confirm");
        }
        std::string question =
            "WARNING: You are about to load new firmware into the GPS receiver module..\n"
            "This process should not be interrupted or the receiver might need to be returned\n"
            "to be reprogrammed with a hardware programmer.";
        if (verdict == HexFileVerdict::Ask) {
            question += "\n\n" + UnknownVersionFileQuestion(path);
        }
        if (!Confirm(question)) {
            std::cerr << kProgram << ": nothing was sent\n";
            return 1;
        }
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (char& c : name) {
        c = (c == '\r' || c == '\n') ? '_' : c;
    }
    std::string error;
    const int fd = Connect(socketPath, error);
    if (fd < 0) {
        return Fail(error);
    }
    // Ctrl-C asks the daemon to cancel; the reply says how the upload ended.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    const std::string line = "firmware " + std::to_string(content.size()) + " " + name + "\n";
    if (!SendAll(fd, line) || !SendAll(fd, content)) {
        close(fd);
        return Fail(std::string("cannot send the image: ") + std::strerror(errno));
    }
    CProgressView progress;
    const int status = ReadReply(
        fd, kStreamTimeoutMs, [&progress](const std::string& l) { progress.Show(l); },
        [&socketPath, &progress] {
            progress.EndBar();
            std::cerr << kProgram << ": cancelling the upload\n";
            std::string cancelError;
            const int cancelFd = Connect(socketPath, cancelError);
            if (cancelFd < 0) {
                std::cerr << kProgram << ": " << cancelError << '\n';
                return;
            }
            if (SendAll(cancelFd, "firmware --cancel\n")) {
                (void)ReadReply(cancelFd, kReplyTimeoutMs, [](const std::string&) {});
            }
            close(cancelFd);
        });
    progress.EndBar();
    close(fd);
    if (status == 0) {
        std::cout << "firmware upload completed\n";
    }
    return status;
}

int Run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socketPath;
    std::size_t first = 0;
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (!args.empty() && args[0] == "--socket") {
        if (args.size() < 2) {
            return Usage("--socket needs a path");
        }
        socketPath = args[1];
        first = 2;
    } else if (!args.empty() && args[0].starts_with("--socket=")) {
        socketPath = args[0].substr(9);
        first = 1;
    }
    if (first >= args.size()) {
        return Usage("no command given");
    }
    if (socketPath.empty()) {
        socketPath = DefaultControlSocketPath();
        if (socketPath.empty()) {
            return Fail("neither RUNTIME_DIRECTORY nor XDG_RUNTIME_DIR is set; give --socket PATH");
        }
    }
    if (args[first] == "firmware" && !(args.size() == first + 2 && args[first + 1] == "--cancel")) {
        return Firmware(socketPath, std::vector<std::string>(
                                        args.begin() + static_cast<long>(first), args.end()));
    }
    bool yes = false;
    for (std::size_t i = first; i < args.size();) {
        if (args[i] == "--yes" || args[i] == "-y") {
            yes = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    std::string line;
    for (std::size_t i = first; i < args.size(); ++i) {
        if (args[i].find_first_of("\r\n") != std::string::npos) {
            return Usage("a command cannot hold a line break");
        }
        line += (i > first ? " " : "") + args[i];
    }
    // Refuse here what the daemon would refuse, with the same reason.
    if (const ControlParse parsed = ParseControlCommand(line);
        const auto* error = std::get_if<std::string>(&parsed)) {
        return Usage(*error);
    }
    if (const std::optional<std::string> warning = WarningCommandFor(line)) {
        std::vector<std::string> text;
        const int status = Exchange(socketPath, *warning, &text);
        if (status != 0) {
            return status;
        }
        if (!Confirmed(text, yes)) {
            return 1;
        }
    }
    return Exchange(socketPath, line, nullptr);
}

}  // namespace
}  // namespace horalux

int main(int argc, char** argv) {
    return horalux::Run(argc, argv);
}
