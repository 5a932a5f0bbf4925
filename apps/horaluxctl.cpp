// horaluxctl: sends one command to a running horaluxd over its control
// socket and prints the reply.
//   horaluxctl [--socket PATH] status [--json] | reference ... | reinit
//              | self-test [--yes] | survey start [--yes] | survey stop | survey status
// self-test and survey start first print the daemon's warning for the
// connected receiver and go on only with --yes or a "y" typed on a terminal.
// Exit status: 0 when the daemon answered OK, 1 when it answered ERR or a
// warning was not confirmed, 2 for a bad command line or when the daemon
// cannot be reached.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control_protocol.h"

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
    "self-test and survey start show a warning first and need --yes (or a y\n"
    "typed on a terminal).\n"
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

int Exchange(const std::string& socketPath, std::string line, std::vector<std::string>* collected);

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
    if (socketPath.empty()) {
        socketPath = DefaultControlSocketPath();
        if (socketPath.empty()) {
            return Fail("neither RUNTIME_DIRECTORY nor XDG_RUNTIME_DIR is set; give --socket PATH");
        }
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

// One command and its reply: the reply's lines go to standard output (or
// into collected), an "ERR" reason to standard error. 0 for "OK", 1 for
// "ERR", 2 when the daemon cannot be reached or gives no whole reply.
int Exchange(const std::string& socketPath, std::string line, std::vector<std::string>* collected) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        return Fail("socket path too long: " + socketPath);
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string error = std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return Fail("cannot reach horaluxd at " + socketPath + ": " + error);
    }
    line += '\n';
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return Fail(std::string("cannot send the command: ") + std::strerror(errno));
    }
    std::string input;
    for (;;) {
        const std::size_t end = input.find('\n');
        if (end != std::string::npos) {
            const std::string reply = input.substr(0, end);
            input.erase(0, end + 1);
            if (reply == "OK") {
                close(fd);
                return 0;
            }
            if (reply.starts_with("ERR ")) {
                close(fd);
                std::cerr << kProgram << ": " << reply.substr(4) << '\n';
                return 1;
            }
            if (collected != nullptr) {
                collected->push_back(reply);
            } else {
                std::cout << reply << '\n';
            }
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, kReplyTimeoutMs);
        if (ready <= 0) {
            close(fd);
            return Fail("no reply from horaluxd");
        }
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            close(fd);
            return Fail("horaluxd closed the connection without a reply");
        }
        input.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace
}  // namespace horalux

int main(int argc, char** argv) {
    return horalux::Run(argc, argv);
}
