// The daemon's control socket: its line protocol, who may connect, and
// where the socket lives. One command per line; the daemon answers with
// zero or more text lines and then a last line "OK" or "ERR <reason>".
// Pure functions, usable from horaluxd and horaluxctl alike.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace horalux {

// Longest command line the daemon reads; a longer one ends the connection.
inline constexpr std::size_t kControlMaxLineBytes = 512;

enum class ControlVerb {
    Status,
    StatusJson,
    ReferenceFromAverage,
    ReferenceFromCurrent,
    ReferenceSet,
    Reinit,
    // The receiver's self test and position survey; the warnings are the
    // texts a client shows for confirmation first.
    SelfTest,
    SelfTestWarning,
    SurveyStart,
    SurveyStop,
    SurveyStatus,
    SurveyWarning,
    Send,            // one manual receiver command; its reply
    Firmware,        // a firmware image follows the line; progress until the end
    FirmwareCancel,  // stops the running firmware upload
    FirmwareEngine,  // a u-blox engine image follows the line
};

struct ControlCommand {
    ControlVerb verb = ControlVerb::Status;
    // ReferenceSet only: degrees north, degrees east, metres above the
    // WGS84 ellipsoid; finite and inside -90..90, -180..180, -1000..100000.
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double heightM = 0.0;
    // Send: the command words as typed (a catalogue key or raw text, then
    // the parameters). Firmware: the image file's name (no path).
    std::string text;
    // Firmware: the number of bytes of the image that follow the command
    // line on the connection, 1..kControlMaxPayloadBytes; the server puts
    // them into payload before the command runs.
    std::size_t payloadBytes = 0;
    std::string payload;
};

// The largest firmware image the socket takes (the largest file the upload
// itself takes).
inline constexpr std::size_t kControlMaxPayloadBytes = 4U * 1024U * 1024U;

// Whether a command changes the receiver (and so needs write access).
[[nodiscard]] bool ControlCommandWrites(ControlVerb verb);

// Whether a command's reply goes on after the command has started (the
// firmware upload's progress lines).
[[nodiscard]] bool ControlCommandStreams(ControlVerb verb);

// A command or the reason text of its "ERR" reply.
using ControlParse = std::variant<ControlCommand, std::string>;
[[nodiscard]] ControlParse ParseControlCommand(std::string_view line);

// What a peer may do on the socket.
enum class ControlAccess { None, Read, Write };

// The connecting process's credentials (SO_PEERCRED) and the groups its
// user belongs to (primary and supplementary).
struct ControlPeer {
    uid_t uid = 0;
    std::vector<gid_t> groups;
};

// The socket's owner side: the daemon's user, the socket file's group and
// whether the socket file is group-writable now.
struct ControlSocketOwner {
    uid_t daemonUid = 0;
    gid_t socketGid = 0;
    bool groupWritable = false;
};

// Root and the daemon's own user may do everything; a member of the
// socket's group reads, and writes only while the socket is group-writable;
// anybody else is refused.
[[nodiscard]] ControlAccess ControlAccessFor(const ControlPeer& peer,
                                             const ControlSocketOwner& owner);

// The default socket path: $RUNTIME_DIRECTORY/control (a service's own
// runtime directory), else $XDG_RUNTIME_DIR/horalux/control; empty when
// neither variable is set. The values are passed in so tests need no
// environment.
[[nodiscard]] std::string DefaultControlSocketPath(const char* runtimeDirectory,
                                                   const char* xdgRuntimeDir);
[[nodiscard]] std::string DefaultControlSocketPath();

}  // namespace horalux
