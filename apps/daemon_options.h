// Command-line options of horaluxd, after the instance flags ("inst:" and
// "dinst:") have been taken out by the instance selection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/receiver_state.h"
#include "services/ntp_settings.h"
#include "timekeeping/clock_setter.h"

namespace horalux {

// Where the receiver is, as --port gives it.
struct PortOverride {
    enum class Kind { None, Device, Tcp, Simulated };
    Kind kind = Kind::None;
    // Kind::Device: a device path such as /dev/ttyUSB0. Kind::Simulated: the
    // port text "SIM" or "SIM:<receiver>".
    std::string device;
    std::string address;  // Kind::Tcp: "a.b.c.d" or "a.b.c.d:port" as stored in the profile
};

struct DaemonOptions {
    std::string configPath;  // --config FILE; empty: the instance's own profile
    bool help = false;       // --help: print the usage and exit 0
    bool version = false;    // --version: print the version and exit 0
    // Overrides of the stored GPS interface settings for this run only; the
    // profile is not changed by them.
    std::optional<PortOverride> port;     // --port PATH|A.B.C.D[:PORT]|SIM[:NAME]|none
    std::optional<std::int32_t> rate;     // --rate BITS_PER_SECOND, one of the ten rates
    std::optional<InterfaceMode> mode;    // --mode NUMBER|"DISPLAY TEXT"
    std::optional<std::int32_t> ppsLine;  // --pps-line none|dcd|cts|dsr (0..3)
    // --no-deep-search: the search does not go on to every receiver type at
    // every rate when it finds nothing ("Deep Search" off).
    bool noDeepSearch = false;
    // --echo: the raw data echo and the clock step's "$PQVXT"/"$PQVXA"
    // records on the log output.
    bool echo = false;
    // --status: a status line each second on the log output (always on a
    // terminal, where it is redrawn in place; one line per second otherwise).
    bool status = false;
    // --json: one "SECOND" record per second on standard output, which then
    // carries nothing else; the log output (every human text) goes to
    // standard error. Without it the log output is standard output.
    bool json = false;
    std::optional<ClockSetterChoice> clockSetter;  // --clock-setter step|dry-run|shm:UNIT
    std::optional<NtpMenuState> ntpServer;         // --ntp-server sntp|rfc868|off
    std::optional<std::uint16_t> ntpPort;          // --ntp-port N (0: the standard port)
    std::optional<std::string> ntpBind;            // --ntp-bind ADDRESS (IPv4 or IPv6)
    // --control-socket PATH|none: an absolute path, or "none" for no
    // control socket; unset: the default path in the runtime directory.
    std::optional<std::string> controlSocket;
    // --tic-log-dir DIR: the folder of the daily TIC data log sets for this
    // run (not stored); the set is started at once.
    std::optional<std::string> ticLogDir;
    // --log-dir DIR: the folder of the GPS data log for this run (not
    // stored); the log the profile names ("GPS Log At Start") is made there.
    std::optional<std::string> logDir;
    // --telnet-port N: run the remote control link on port N (1024..32768)
    // for this run, whatever section "TelnetLink" says (not stored).
    std::optional<std::int32_t> telnetPort;
};

// Either the options or a one-line error text naming the bad parameter.
using DaemonOptionsResult = std::variant<DaemonOptions, std::string>;

[[nodiscard]] DaemonOptionsResult ParseDaemonOptions(std::span<const std::string> args);

// The text printed for --help.
[[nodiscard]] std::string DaemonUsage();

}  // namespace horalux
