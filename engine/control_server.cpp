/*
 * Serves the control protocol on a Unix stream socket driven by an event loop. Open binds the
 * socket and watches it; Accept turns each peer's credentials into an access level and registers a
 * Client keyed by its descriptor. Read feeds bytes to ProcessInput, which cuts lines, collects
 * firmware payloads and hands commands to the target. Replies go out whole in one non-blocking
 * send, and a client that cannot take one, idles too long or sends an overlong line is dropped. A
 * streamed reply goes through a CControlStream, which holds later commands back until Finish.
 * Because commands may run nested loops, code after each call looks the client up again by
 * descriptor.
 */
#include "engine/control_server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace horalux {
namespace {

// Reads errno at the call, so callers build the message before close or unlink can change it.
std::string Errno(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The groups of the peer's user: its primary group from SO_PEERCRED and
// the user's supplementary groups from the group database.
std::vector<gid_t> PeerGroups(uid_t uid, gid_t gid) {
    // The primary group from SO_PEERCRED comes first; on any lookup failure the list holds only
    // that group.
    std::vector<gid_t> groups{gid};
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return groups;
    }
    int count = 64;
    std::vector<gid_t> list(static_cast<std::size_t>(count));
    // The first call has room for 64 groups. If the user has more, getgrouplist fails and sets
    // count to the number needed, and the second call uses that size.
    if (getgrouplist(pw.pw_name, pw.pw_gid, list.data(), &count) == -1 && count > 0) {
        list.resize(static_cast<std::size_t>(count));
        if (getgrouplist(pw.pw_name, pw.pw_gid, list.data(), &count) == -1) {
            return groups;
        }
    }
    list.resize(static_cast<std::size_t>(count));
    groups.insert(groups.end(), list.begin(), list.end());
    return groups;
}

}  // namespace

CControlServer::CControlServer(IEventLoop& eventLoop, IControlTarget& commandTarget)
    : loop(eventLoop), target(commandTarget) {}

// alive is reset after Close, so any ProcessInput posted by CControlStream::Finish finds its weak
// pointer expired and does nothing.
CControlServer::~CControlServer() {
    Close();
    alive.reset();
}

std::string CControlServer::Open(const std::string& path, bool makeDirectory) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, which the memcpy copies along.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return "control socket path \"" + path + "\" is empty or too long";
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (makeDirectory) {
        // The directory is set to 0750 even when it already existed, so its mode does not depend
        // on the umask or on whatever mode it had.
        const std::string directory = path.substr(0, path.rfind('/'));
        if (mkdir(directory.c_str(), 0750) != 0 && errno != EEXIST) {
            return Errno("cannot create " + directory);
        }
        if (chmod(directory.c_str(), 0750) != 0) {
            return Errno("cannot set the mode of " + directory);
        }
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Errno("cannot make the control socket");
    }
    struct stat existing {};
    // An existing socket file is probed. If a connect succeeds, a live daemon owns it and Open
    // fails; otherwise the file is removed so that bind can succeed.
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            close(fd);
            return path + " exists and is not a socket";
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered =
            probe >= 0 &&
            connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) {
            close(probe);
        }
        if (answered) {
            close(fd);
            return "another daemon serves the control socket " + path;
        }
        unlink(path.c_str());
    }
    // Created without any access for others, then set to owner and group.
    const mode_t oldMask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(oldMask);
    if (bound != 0) {
        const std::string error = Errno("cannot bind the control socket " + path);
        close(fd);
        return error;
    }
    // Mode 0660 lets the socket's group connect. On failure the freshly bound file is removed
    // again.
    if (chmod(path.c_str(), 0660) != 0 || listen(fd, 8) != 0) {
        const std::string error = Errno("cannot serve the control socket " + path);
        close(fd);
        unlink(path.c_str());
        return error;
    }
    listenFd = fd;
    socketPath = path;
    // Accept runs from the loop whenever the listening socket is readable.
    listenWatch = loop.WatchFd(listenFd, POLLIN, [this](short) { Accept(); });
    return std::string();
}

void CControlServer::Close() {
    // Drop erases from clients, so each pass takes the current first entry until none is left.
    while (!clients.empty()) {
        Drop(clients.begin()->first);
    }
    if (listenFd >= 0) {
        loop.UnwatchFd(listenWatch);
        close(listenFd);
        listenFd = -1;
        unlink(socketPath.c_str());
    }
}

void CControlServer::Accept() {
    // The listening socket is non-blocking, so a wake-up with nothing to accept gives an error and
    // is ignored.
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ucred cred{};
    socklen_t length = sizeof cred;
    struct stat socketStat {};
    // The socket file's group and mode are read at each connect, so a change to them applies to
    // the next peer without reopening.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        stat(socketPath.c_str(), &socketStat) != 0) {
        close(fd);
        return;
    }
    const ControlAccess access = ControlAccessFor(
        ControlPeer{cred.uid, PeerGroups(cred.uid, cred.gid)},
        ControlSocketOwner{geteuid(), socketStat.st_gid, (socketStat.st_mode & S_IWGRP) != 0});
    // The refusal is one best-effort line; the connection closes whether or not the peer took it.
    auto refuse = [fd](std::string_view text) {
        const std::string line = "ERR " + std::string(text) + '\n';
        (void)send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
    };
    if (access == ControlAccess::None) {
        refuse("permission denied");
        return;
    }
    if (clients.size() >= kControlMaxClients) {
        refuse("too many connections");
        return;
    }
    // The map owns each Client through a unique_ptr. The read watch captures the fd rather than a
    // pointer, so Read finds nothing for a dropped client.
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->access = access;
    client->watch = loop.WatchFd(fd, POLLIN, [this, fd](short) { Read(fd); });
    Client& added = *client;
    clients.emplace(fd, std::move(client));
    ArmIdle(added);
}

void CControlServer::ArmIdle(Client& client) {
    // Each activity replaces the timer, so only kControlIdleTimeout of silence drops the client.
    if (client.idleTimer != 0) {
        loop.CancelTimer(client.idleTimer);
    }
    const int fd = client.fd;
    client.idleTimer = loop.AddTimer(kControlIdleTimeout, [this, fd] {
        if (auto it = clients.find(fd); it != clients.end()) {
            // The fired timer's id is cleared first, so Drop does not try to cancel the timer that
            // is running.
            it->second->idleTimer = 0;
            Drop(fd);
        }
    });
}

void CControlServer::Read(int fd) {
    auto it = clients.find(fd);
    if (it == clients.end()) {
        return;
    }
    Client& client = *it->second;
    char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // Zero means the peer closed. EAGAIN and EINTR are transient and leave the client as it is.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Drop(fd);
        return;
    }
    if (n < 0) {
        return;
    }
    // Only received data restarts the idle timer.
    ArmIdle(client);
    client.input.append(buffer, static_cast<std::size_t>(n));
    ProcessInput(fd);
}

void CControlServer::ProcessInput(int fd) {
    auto it = clients.find(fd);
    if (it == clients.end()) {
        return;
    }
    Client& client = *it->second;
    std::size_t end = 0;
    for (;;) {
        // A command waiting for its payload takes input bytes before any line is looked for, so
        // image bytes are never parsed as commands.
        if (client.pending) {
            if (!TakePayload(fd)) {
                return;
            }
            continue;
        }
        // While a streamed reply runs, later lines stay in input; Finish posts ProcessInput to
        // resume them.
        if (client.stream && !client.stream->Finished()) {
            break;  // the next command waits for the end of this reply
        }
        if ((end = client.input.find('\n')) == std::string::npos) {
            break;
        }
        const std::string line = client.input.substr(0, end);
        client.input.erase(0, end + 1);
        // A too-long line gets "ERR line too long" and the connection closes.
        if (line.size() > kControlMaxLineBytes) {
            Send(client, ControlReply{{}, "line too long"});
            Drop(fd);
            return;
        }
        HandleLine(client, line);
        // The command may have run nested loops in which this client went.
        const auto still = clients.find(fd);
        // The fd alone is not enough: after a nested drop, the same descriptor number can belong
        // to a new client, so the Client's address is compared as well.
        if (still == clients.end() || still->second.get() != &client) {
            return;
        }
    }
    // Unterminated input longer than any command line can never become valid, so the client is
    // dropped rather than buffered without bound. While a payload is pending, the input is image
    // bytes and is exempt.
    if (!client.pending && client.input.size() > kControlMaxLineBytes) {
        Send(client, ControlReply{{}, "line too long"});
        Drop(fd);
    }
}

void CControlServer::HandleLine(Client& client, std::string_view line) {
    const ControlParse parsed = ParseControlCommand(line);
    // A syntax error gets an ERR reply and keeps the connection, since no payload is expected.
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        Send(client, ControlReply{{}, *error});
        return;
    }
    const ControlCommand& command = std::get<ControlCommand>(parsed);
    // A refused command whose bytes follow would have them read as
    // commands: the connection ends after the refusal.
    const auto refuse = [this, &client, &command](std::string_view error) {
        const int fd = client.fd;
        Send(client, ControlReply{{}, std::string(error)});
        if (command.payloadBytes > 0) {
            Drop(fd);
        }
    };
    // The permission check comes before the busy check, so a read-only client hears about access
    // even while another command runs.
    if (ControlCommandWrites(command.verb) && client.access != ControlAccess::Write) {
        refuse("permission denied (no write access to the socket)");
        return;
    }
    // commandRunning is set only during a synchronous Run, so this line must have arrived from a
    // loop nested inside that command; reading commands still run then.
    if (commandRunning && ControlCommandWrites(command.verb)) {
        refuse("busy: another command is running");
        return;
    }
    // The command is parked in client.pending. TakePayload dispatches it once payloadBytes bytes
    // have arrived, possibly over many reads.
    if (command.payloadBytes > 0) {
        client.pending = command;  // runs once its bytes are in
        return;
    }
    Dispatch(client, command);
}

bool CControlServer::TakePayload(int fd) {
    const auto it = clients.find(fd);
    if (it == clients.end() || !it->second->pending) {
        return false;
    }
    Client& client = *it->second;
    ControlCommand& pending = *client.pending;
    // Example: payloadBytes is 1200 and 500 bytes followed the line, so take is 500 and the call
    // returns false. A later read of 800 bytes supplies the missing 700 and leaves 100 bytes as
    // input for the next command.
    const std::size_t wanted = pending.payloadBytes - pending.payload.size();
    const std::size_t take = std::min(wanted, client.input.size());
    pending.payload.append(client.input, 0, take);
    client.input.erase(0, take);
    if (pending.payload.size() < pending.payloadBytes) {
        return false;
    }
    ControlCommand command = std::move(pending);
    client.pending.reset();
    Dispatch(client, std::move(command));
    const auto still = clients.find(fd);
    // True only if the client survived Dispatch, which tells ProcessInput to keep going.
    return still != clients.end() && still->second.get() == &client;
}

void CControlServer::Dispatch(Client& client, ControlCommand command) {
    const int fd = client.fd;
    if (ControlCommandStreams(command.verb)) {
        // The stream holds a raw server pointer and the fd; Drop clears that pointer when the
        // client goes.
        auto stream = std::make_shared<CControlStream>();
        stream->server = this;
        stream->fd = fd;
        client.stream = stream;
        target.RunStreamed(command, stream);
        return;
    }
    // A status answered inside a running command must not clear its mark.
    const bool outerRunning = commandRunning;
    commandRunning = true;
    const ControlReply reply = target.Run(command);
    commandRunning = outerRunning;
    // Run may have dropped the client, so the reply is sent only if its fd is still registered.
    if (auto it = clients.find(fd); it != clients.end()) {
        Send(*it->second, reply);
    }
}

void CControlServer::Send(Client& client, const ControlReply& reply) {
    std::string text;
    for (const std::string& line : reply.lines) {
        // CR and LF inside a line become blanks, so a reply line cannot end early or pose as the
        // final OK or ERR line. Example: lines {"a"} with no error send "a\nOK\n".
        for (const char c : line) {
            text += (c == '\n' || c == '\r') ? ' ' : c;
        }
        text += '\n';
    }
    if (reply.error.empty()) {
        text += "OK\n";
    } else {
        text += "ERR ";
        for (const char c : reply.error) {
            text += (c == '\n' || c == '\r') ? ' ' : c;
        }
        text += '\n';
    }
    SendText(client.fd, text);
}

void CControlServer::SendText(int fd, const std::string& text) {
    // Replies are short; a peer that does not take one whole is dropped
    // rather than queued for.
    const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A partial send also drops, since the rest of the reply would be lost. Drop ignores an fd
    // that is already gone, so a later Drop by the caller is harmless.
    if (n != static_cast<ssize_t>(text.size())) {
        Drop(fd);
    }
}

void CControlStream::Line(std::string_view text) {
    // Lines written after the stream stops being open are discarded.
    if (!Open()) {
        return;
    }
    std::string line;
    for (const char c : text) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    CControlServer& owner = *server;
    // A long reply keeps the connection from counting as idle.
    if (const auto it = owner.clients.find(fd); it != owner.clients.end()) {
        owner.ArmIdle(*it->second);
    }
    owner.SendText(fd, line);
}

void CControlStream::Finish(std::string_view error) {
    // finished is set even when the stream is closed, so Finished() reports the end whether or not
    // anyone heard it.
    if (!Open()) {
        finished = true;
        return;
    }
    std::string line = error.empty() ? std::string("OK") : "ERR " + std::string(error);
    for (char& c : line) {
        c = (c == '\n' || c == '\r') ? ' ' : c;
    }
    finished = true;
    CControlServer& owner = *server;
    const int client = fd;
    owner.SendText(client, line + '\n');
    // Commands that came meanwhile run now.
    owner.loop.Post([weak = std::weak_ptr<CControlServer*>(owner.alive), client] {
        if (const auto self = weak.lock()) {
            (*self)->ProcessInput(client);
        }
    });
}

void CControlServer::Drop(int fd) {
    auto it = clients.find(fd);
    if (it == clients.end()) {
        return;
    }
    if (it->second->stream) {
        // Only the link to the server is cut; the target's work continues and its later output is
        // discarded.
        it->second->stream->server = nullptr;  // the work goes on unheard
    }
    loop.UnwatchFd(it->second->watch);
    if (it->second->idleTimer != 0) {
        loop.CancelTimer(it->second->idleTimer);
    }
    close(fd);
    // Erasing destroys the Client, so any reference to it is invalid from here on; this is why
    // callers look the fd up again.
    clients.erase(it);
}

}  // namespace horalux
