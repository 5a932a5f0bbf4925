// horaluxctl: sends one command to a running horaluxd over its control
// socket and prints the reply.
//   horaluxctl [--socket PATH] status [--json] | reference ... | reinit
// Exit status: 0 when the daemon answered OK, 1 when it answered ERR, 2 for
// a bad command line or when the daemon cannot be reached.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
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
            std::cout << reply << '\n';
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
