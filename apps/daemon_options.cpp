/*
 * Turns horaluxd's argument list into a DaemonOptions value, or into a one-line error text for the
 * first argument that fails. ParseDaemonOptions walks the list once. Bare switches set flags.
 * Valued options, given as "--name VALUE" or "--name=VALUE", are matched through one table, and
 * each value is then checked by a small parser: ParseWhole for numbers, ParsePort, ParseMode,
 * ParsePpsLine, or inet_pton. A repeated option replaces its earlier value, except --config, which
 * is refused the second time. DaemonUsage returns the fixed help text, and the tests search it for
 * option names.
 */
#include "apps/daemon_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "link/serial_port.h"

namespace horalux {
namespace {

// Accepts only when from_chars consumes the whole text. For example, "12a" leaves end short of the
// text's end, "" is refused, and a value past the int32 range sets ec. A leading '-' parses, so
// callers must check the lower bound themselves.
std::optional<std::int32_t> ParseWhole(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Four dotted decimal numbers, optionally ":" and a port number.
bool IsDottedAddress(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
        const auto port = ParseWhole(text.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535) {
            return false;
        }
    }
    int parts = 0;
    std::size_t start = 0;
    // The loop runs while start <= size, so a trailing dot still produces an empty last part,
    // which ParseWhole refuses. For example, "1.2.3." reads 1, 2 and 3, then an empty part at
    // start 6, and is refused.
    while (start <= host.size()) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const auto number = ParseWhole(host.substr(start, dot - start));
        if (!number || *number < 0 || *number > 255) {
            return false;
        }
        ++parts;
        start = dot + 1;
    }
    // Exactly four numbers are needed: "1.2.3" gives 3 and "1.2.3.4.5" gives 5, so both are
    // refused.
    return parts == 4;
}

// The order of the checks matters. "none" returns the default Kind::None. A dotted address is
// tried before "SIM" and '/'. "SIM:" with nothing after it, or lower-case "sim", matches nothing.
// A device needs only a leading '/', and whether it exists is not checked here.
std::optional<PortOverride> ParsePort(std::string_view text) {
    PortOverride port;
    if (text == "none") {
        return port;
    }
    if (IsDottedAddress(text)) {
        port.kind = PortOverride::Kind::Tcp;
        port.address = std::string(text);
        return port;
    }
    if (text == "SIM" || (text.starts_with("SIM:") && text.size() > 4)) {
        port.kind = PortOverride::Kind::Simulated;
        port.device = std::string(text);
        return port;
    }
    if (text.starts_with('/')) {
        port.kind = PortOverride::Kind::Device;
        port.device = std::string(text);
        return port;
    }
    return std::nullopt;
}

// A number must lie in 0..kInterfaceModeCount-1 and not be 5. Otherwise the text is looked up by
// name, and a result of Search is accepted only when the text is exactly Search's own display
// text. Any other text that comes back as Search is refused, so "motorola binary" and "Motorola
// Binary " fail.
std::optional<InterfaceMode> ParseMode(std::string_view text) {
    if (const auto number = ParseWhole(text)) {
        if (*number < 0 || *number >= kInterfaceModeCount || *number == 5) {
            return std::nullopt;
        }
        return InterfaceModeFromNumber(*number);
    }
    const InterfaceMode mode = InterfaceModeFromText(text);
    if (mode == InterfaceMode::Search && text != InterfaceModeText(InterfaceMode::Search)) {
        return std::nullopt;
    }
    return mode;
}

// The index in kNames is the line number: none=0, dcd=1, cts=2, dsr=3. So "cts" gives 2, and the
// digits "0".."3" give the same values. "ri" and "4" are refused.
std::optional<std::int32_t> ParsePpsLine(std::string_view text) {
    constexpr std::string_view kNames[] = {"none", "dcd", "cts", "dsr"};
    for (std::int32_t i = 0; i < 4; ++i) {
        if (text == kNames[i]) {
            return i;
        }
    }
    const auto number = ParseWhole(text);
    if (number && *number >= 0 && *number <= 3) {
        return number;
    }
    return std::nullopt;
}

}  // namespace

// The result is either the finished options or the error text for the first bad argument; nothing
// after that argument is read. haveConfig exists only to refuse a second --config.
DaemonOptionsResult ParseDaemonOptions(std::span<const std::string> args) {
    DaemonOptions options;
    bool haveConfig = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Switches take no value. "--no-deep-search=1" matches neither here nor in kValued, so it
        // becomes an unknown parameter.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg == "--echo") {
            options.echo = true;
            continue;
        }
        if (arg == "--status") {
            options.status = true;
            continue;
        }
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        if (arg == "--no-deep-search") {
            options.noDeepSearch = true;
            continue;
        }
        // Options with a value: "--name VALUE" or "--name=VALUE".
        constexpr std::string_view kValued[] = {
            "--config",       "--port",       "--rate",       "--mode",     "--pps-line",
            "--clock-setter", "--ntp-server", "--ntp-port",   "--ntp-bind", "--control-socket",
            "--tic-log-dir",  "--log-dir",    "--telnet-port"};
        std::string_view name;
        std::string value;
        // An exact name takes the next argument as its value, even when that argument starts with
        // "--". The "name=" form takes the rest of the argument, so "--config=" gives an empty
        // value. Requiring '=' right after the name keeps "--portx" from matching "--port".
        for (const std::string_view candidate : kValued) {
            if (arg == candidate) {
                // A valued name as the last argument has nothing to take, so parsing fails here.
                if (i + 1 >= args.size()) {
                    return "option " + std::string(candidate) + " needs a value";
                }
                name = candidate;
                value = args[++i];
                break;
            }
            if (arg.starts_with(candidate) && arg.size() > candidate.size() &&
                arg[candidate.size()] == '=') {
                name = candidate;
                value = std::string(arg.substr(candidate.size() + 1));
                break;
            }
        }
        // Anything that is neither a switch nor a valued name is refused, including a bare file
        // name such as "stray-file".
        if (name.empty()) {
            return "unknown parameter '" + std::string(arg) + "' (try --help)";
        }
        // This is the shared prefix of the value errors, quoting the option and the value as
        // given.
        const std::string bad = "option " + std::string(name) + ": '" + value + "' ";
        if (name == "--config") {
            if (value.empty()) {
                return std::string("option --config needs a file name");
            }
            // Only --config is refused when repeated. Every other valued option simply overwrites
            // its earlier value.
            if (haveConfig) {
                return std::string("option --config given twice");
            }
            haveConfig = true;
            options.configPath = std::move(value);
        } else if (name == "--port") {
            // The override is stored before it is checked. On failure the function returns the
            // text, so the half-set options are never seen.
            options.port = ParsePort(value);
            if (!options.port) {
                return bad +
                       "is not a device path (/dev/...), an address a.b.c.d[:port], SIM[:receiver] "
                       "or none";
            }
        } else if (name == "--rate") {
            const auto rate = ParseWhole(value);
            // The rate must parse and PortRateIndex must yield an index for it. "4801" and "fast"
            // are refused.
            if (!rate || !PortRateIndex(*rate)) {
                return bad +
                       "is not one of 300, 1200, 2400, 4800, 9600, 14400, 19200, 38400, "
                       "57600, 115200";
            }
            options.rate = rate;
        } else if (name == "--mode") {
            options.mode = ParseMode(value);
            if (!options.mode) {
                return bad +
                       "is not an interface mode (0-4, 6-11 or its name, such as "
                       "\"Motorola Binary\")";
            }
        } else if (name == "--clock-setter") {
            options.clockSetter = ParseClockSetter(value);
            if (!options.clockSetter) {
                return bad + "is not step, dry-run or shm:UNIT (0-255)";
            }
        } else if (name == "--ntp-server") {
            if (value == "sntp") {
                options.ntpServer = NtpMenuState::Sntp;
            } else if (value == "rfc868") {
                options.ntpServer = NtpMenuState::Rfc868;
            } else if (value == "off") {
                options.ntpServer = NtpMenuState::Disable;
            } else {
                return bad + "is not sntp, rfc868 or off";
            }
        } else if (name == "--ntp-port") {
            const auto port = ParseWhole(value);
            // 0..65535 is accepted, with 0 meaning the standard port. The range check makes the
            // narrowing to uint16_t exact.
            if (!port || *port < 0 || *port > 65535) {
                return bad + "is not a port number (0 for the standard port)";
            }
            options.ntpPort = static_cast<std::uint16_t>(*port);
        } else if (name == "--telnet-port") {
            const auto port = ParseWhole(value);
            // The range is inclusive: 1024 and 32768 pass, while 1023 and 32769 fail.
            if (!port || *port < 1024 || *port > 32768) {
                return bad + "is not a port number 1024..32768";
            }
            options.telnetPort = static_cast<std::int32_t>(*port);
        } else if (name == "--ntp-bind") {
            in6_addr v6{};
            in_addr v4{};
            // The text is tried as IPv4 and then as IPv6, and the text itself is stored, not the
            // parsed address.
            if (inet_pton(AF_INET, value.c_str(), &v4) != 1 &&
                inet_pton(AF_INET6, value.c_str(), &v6) != 1) {
                return bad + "is not an IPv4 or IPv6 address";
            }
            options.ntpBind = value;
        } else if (name == "--control-socket") {
            // An empty value is neither "none" nor starts with '/', so it is refused as well.
            if (value != "none" && !value.starts_with('/')) {
                return bad + "is not an absolute path or none";
            }
            options.controlSocket = value;
        } else if (name == "--tic-log-dir") {
            // Only an empty folder is refused here; a relative one such as "logs" is kept as
            // given.
            if (value.empty()) {
                return std::string("option --tic-log-dir needs a folder");
            }
            options.ticLogDir = value;
        } else if (name == "--log-dir") {
            if (value.empty()) {
                return std::string("option --log-dir needs a folder");
            }
            options.logDir = value;
        } else if (name == "--pps-line") {
            options.ppsLine = ParsePpsLine(value);
            if (!options.ppsLine) {
                return bad + "is not none, dcd, cts or dsr";
            }
        }
    }
    return options;
}

// The tests search this text for "--no-deep-search", "--control-socket", "--tic-log-dir DIR" and
// "--log-dir DIR". Renaming an option or its line here needs the same change there.
std::string DaemonUsage() {
    return "Usage: horaluxd [-inst:NAME] [-dinst:NAME] [--config FILE] [options]\n"
           "\n"
           "Runs the Horalux GPS time controller without windows.\n"
           "\n"
           "  -inst:NAME       use the settings of instance NAME (also /inst:NAME);\n"
           "                   several instances can run side by side\n"
           "  -dinst:NAME      delete the settings of instance NAME, then start normally\n"
           "  --config FILE    read and write the settings in FILE instead of the\n"
           "                   instance's profile\n"
           "\n"
           "For this run only, without changing the stored settings:\n"
           "  --port PATH|A.B.C.D[:PORT]|SIM[:NAME]|none\n"
           "                   the receiver's serial device, its TCP address (port 9761\n"
           "                   when none is given), a SIMULATED receiver (M12+ unless\n"
           "                   NAME is given; see horalux-sim --list), or no receiver\n"
           "  --rate N         serial rate in bit/s (300 ... 115200)\n"
           "  --mode MODE      interface mode, by number or name (\"Motorola Binary\",\n"
           "                   \"u-blox UBX\", \"Generic NMEA\", \"Search\", ...)\n"
           "  --pps-line LINE  the modem line carrying 1PPS: none, dcd, cts or dsr\n"
           "  --no-deep-search when the search finds no receiver, do not go on to try\n"
           "                   every receiver type at every rate\n"
           "  --echo           write the receiver traffic and the clock step's $PQVXT\n"
           "                   and $PQVXA records to the log output\n"
           "  --status         print a status line each second\n"
           "  --json           write one JSON \"SECOND\" record per second on standard\n"
           "                   output (the records of horalux-decode); the log output\n"
           "                   then goes to standard error\n"
           "  --clock-setter step|dry-run|shm:UNIT\n"
           "                   step the PC clock (needs CAP_SYS_TIME), only log what\n"
           "                   would be set, or export each second to chrony/ntpd\n"
           "                   through the NTP shared-memory refclock UNIT\n"
           "  --ntp-server sntp|rfc868|off\n"
           "                   serve time over SNTP (RFC 2030), RFC 868, or not at all\n"
           "  --ntp-port N     the time server's UDP port (default 123 or 37)\n"
           "  --ntp-bind ADDR  the address it listens on (default all)\n"
           "  --control-socket PATH|none\n"
           "                   the control socket for horaluxctl (default\n"
           "                   $RUNTIME_DIRECTORY/control or $XDG_RUNTIME_DIR/horalux/control,\n"
           "                   control-NAME for an instance)\n"
           "  --tic-log-dir DIR\n"
           "                   write the TIC data logs in DIR (the daily set\n"
           "                   PREFIXYYDDDA: time and average files per counter port\n"
           "                   and a configuration file), started at once\n"
           "  --log-dir DIR\n"
           "                   write the GPS data log in DIR for this run (the\n"
           "                   log that \"GPS Log At Start\" in section HoraView\n"
           "                   names is opened there at start)\n"
           "  --telnet-port N  run the remote control link on TCP port N (1024..32768)\n"
           "                   for this run; the address and secret come from section\n"
           "                   TelnetLink (default 127.0.0.1, no secret)\n"
           "\n"
           "  --help           show this text\n"
           "  --version        show the version\n"
           "\n"
           "Settings live in $XDG_CONFIG_HOME/horalux/Horalux.ini (Horalux_NAME.ini for an\n"
           "instance); without XDG_CONFIG_HOME, in ~/.config/horalux/.\n"
           "SIGINT or SIGTERM stops the daemon; it writes its settings back first.\n";
}

}  // namespace horalux
