/*
 * Google Test checks of ParseDaemonOptions and DaemonUsage. Table-driven cases feed argument lists
 * in and compare the parsed fields, or require a non-empty error text for refused input. ParseOk
 * wraps a parse that must succeed, so a failure is reported but the checks after it still run on
 * default options.
 */
#include "apps/daemon_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalux {
namespace {

// Each row holds an argument list and the configPath, help and version it must produce.
struct OptionCase {
    std::vector<std::string> args;
    std::string configPath;
    bool help;
    bool version;
};

TEST(DaemonOptions, AcceptsEachOptionForm) {
    // The rows cover no arguments, both value forms, the -h alias, and options given in either
    // order.
    const OptionCase cases[] = {
        {{}, "", false, false},
        {{"--config", "/tmp/a.ini"}, "/tmp/a.ini", false, false},
        {{"--config=/tmp/b.ini"}, "/tmp/b.ini", false, false},
        {{"--help"}, "", true, false},
        {{"-h", "--version"}, "", true, true},
        {{"--version", "--config", "x.ini"}, "x.ini", false, true},
    };
    for (const auto& c : cases) {
        const auto result = ParseDaemonOptions(c.args);
        // Google Test evaluates the streamed message only on failure, so std::get<std::string>
        // runs only when the result really holds the error text.
        ASSERT_TRUE(std::holds_alternative<DaemonOptions>(result))
            << "args starting " << (c.args.empty() ? "(none)" : c.args[0]) << ": "
            << std::get<std::string>(result);
        const auto& o = std::get<DaemonOptions>(result);
        EXPECT_EQ(o.configPath, c.configPath);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
    }
}

TEST(DaemonOptions, NoDeepSearchSwitchesTheDeepSearchOffForOneRun) {
    const struct {
        std::vector<std::string> args;
        bool noDeepSearch;
    } cases[] = {
        {{}, false},
        {{"--no-deep-search"}, true},
        {{"--mode", "Search", "--no-deep-search", "--rate", "9600"}, true},
    };
    for (const auto& c : cases) {
        const auto result = ParseDaemonOptions(c.args);
        ASSERT_TRUE(std::holds_alternative<DaemonOptions>(result));
        EXPECT_EQ(std::get<DaemonOptions>(result).noDeepSearch, c.noDeepSearch);
    }
    // A switch written with "=value" must be refused, not silently accepted.
    EXPECT_TRUE(std::holds_alternative<std::string>(
        ParseDaemonOptions(std::vector<std::string>{"--no-deep-search=1"})))
        << "the switch takes no value";
    EXPECT_NE(DaemonUsage().find("--no-deep-search"), std::string::npos);
}

TEST(DaemonOptions, RefusesBadParametersWithAReason) {
    // Each row must fail with a non-empty reason. The rows are: a missing or empty value, --config
    // given twice, an unknown option, a stray positional argument, a relative control socket, and
    // telnet ports just outside 1024..32768 or not numeric.
    const std::vector<std::vector<std::string>> cases = {
        {"--config"},
        {"--config="},
        {"--config", "a", "--config", "b"},
        {"--frobnicate"},
        {"stray-file"},
        {"--control-socket", "relative/control"},
        {"--control-socket"},
        {"--tic-log-dir"},
        {"--tic-log-dir="},
        {"--log-dir"},
        {"--log-dir="},
        {"--telnet-port", "1023"},
        {"--telnet-port", "32769"},
        {"--telnet-port", "x"},
    };
    for (const auto& args : cases) {
        const auto result = ParseDaemonOptions(args);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << args[0];
        EXPECT_FALSE(std::get<std::string>(result).empty());
    }
    // The error text must name the offending argument so the user can find it.
    EXPECT_NE(std::get<std::string>(ParseDaemonOptions(std::vector<std::string>{"--frobnicate"}))
                  .find("--frobnicate"),
              std::string::npos);
}

}  // namespace
}  // namespace horalux

namespace horalux {
namespace {

// Expects success. On failure it records the error, streamed only then, and returns default
// options. args[0] is read only in that message, and every caller passes a non-empty list.
DaemonOptions ParseOk(std::vector<std::string> args) {
    auto result = ParseDaemonOptions(args);
    EXPECT_TRUE(std::holds_alternative<DaemonOptions>(result))
        << args[0] << ": " << std::get<std::string>(result);
    return std::holds_alternative<DaemonOptions>(result) ? std::get<DaemonOptions>(result)
                                                         : DaemonOptions{};
}

// Each override stays unset unless given. "none" is stored as the literal text, and both telnet
// bounds are accepted.
TEST(DaemonOptions, ControlSocketTakesAnAbsolutePathOrNone) {
    EXPECT_FALSE(ParseOk({"--config", "a.ini"}).controlSocket.has_value());
    EXPECT_EQ(ParseOk({"--control-socket", "/tmp/x/control"}).controlSocket, "/tmp/x/control");
    EXPECT_EQ(ParseOk({"--control-socket=none"}).controlSocket, "none");
    EXPECT_NE(DaemonUsage().find("--control-socket"), std::string::npos);
    EXPECT_FALSE(ParseOk({"--config", "a.ini"}).ticLogDir.has_value());
    EXPECT_EQ(ParseOk({"--tic-log-dir", "/var/lib/tic"}).ticLogDir, "/var/lib/tic");
    EXPECT_EQ(ParseOk({"--tic-log-dir=logs"}).ticLogDir, "logs");
    EXPECT_NE(DaemonUsage().find("--tic-log-dir DIR"), std::string::npos);
    EXPECT_EQ(ParseOk({"--log-dir", "/var/log/gps"}).logDir, "/var/log/gps");
    EXPECT_FALSE(ParseOk({"--tic-log-dir", "/t"}).logDir.has_value());
    EXPECT_NE(DaemonUsage().find("--log-dir DIR"), std::string::npos);
    EXPECT_FALSE(ParseOk({"--config", "a.ini"}).telnetPort.has_value());
    EXPECT_EQ(ParseOk({"--telnet-port", "1024"}).telnetPort, 1024);
    EXPECT_EQ(ParseOk({"--telnet-port=32768"}).telnetPort, 32768);
}

TEST(DaemonOptions, PortOverrideTellsDevicesFromAddresses) {
    struct Case {
        std::string text;
        PortOverride::Kind kind;
    };
    const Case cases[] = {
        {"none", PortOverride::Kind::None},
        {"/dev/ttyUSB0", PortOverride::Kind::Device},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", PortOverride::Kind::Device},
        {"192.168.10.123", PortOverride::Kind::Tcp},
        {"127.0.0.1:5000", PortOverride::Kind::Tcp},
        {"SIM", PortOverride::Kind::Simulated},
        {"SIM:u-blox", PortOverride::Kind::Simulated},
    };
    for (const auto& c : cases) {
        const DaemonOptions o = ParseOk({"--port", c.text});
        ASSERT_TRUE(o.port.has_value()) << c.text;
        EXPECT_EQ(o.port->kind, c.kind) << c.text;
    }
    EXPECT_EQ(ParseOk({"--port=127.0.0.1:5000"}).port->address, "127.0.0.1:5000");
    EXPECT_EQ(ParseOk({"--port", "/dev/ttyS0"}).port->device, "/dev/ttyS0");
    EXPECT_EQ(ParseOk({"--port", "SIM:UT+"}).port->device, "SIM:UT+");
    // Each must be refused: "SIM:" without a name, lower-case "sim", a longer word starting with
    // SIM, and a relative path.
    for (const char* bad : {"SIM:", "sim", "SIMULATOR", "ttyS0"}) {
        EXPECT_FALSE(std::holds_alternative<DaemonOptions>(
            ParseDaemonOptions(std::vector<std::string>{"--port", bad})))
            << bad;
    }
}

TEST(DaemonOptions, ReceiverOverridesTakeNumbersOrNames) {
    EXPECT_EQ(ParseOk({"--rate", "14400"}).rate, 14400);
    EXPECT_EQ(ParseOk({"--mode", "9"}).mode, InterfaceMode::UbloxUbx);
    EXPECT_EQ(ParseOk({"--mode", "Generic NMEA"}).mode, InterfaceMode::GenericNmea);
    EXPECT_EQ(ParseOk({"--mode=Search"}).mode, InterfaceMode::Search);
    EXPECT_EQ(ParseOk({"--pps-line", "cts"}).ppsLine, 2);
    EXPECT_EQ(ParseOk({"--pps-line", "0"}).ppsLine, 0);
    EXPECT_TRUE(ParseOk({"--echo"}).echo);
    EXPECT_TRUE(ParseOk({"--status"}).status);
    EXPECT_TRUE(ParseOk({"--json"}).json);
    const DaemonOptions none = ParseOk({"--config", "x.ini"});
    // With only --config given, no receiver override may be set.
    EXPECT_FALSE(none.port || none.rate || none.mode || none.ppsLine || none.echo || none.json)
        << "nothing is overridden unless asked for";
}

TEST(DaemonOptions, RefusesBadReceiverOverrides) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "ttyUSB0"},
        {"--port", "300.1.1.1"},
        {"--port", "1.2.3.4:0"},
        {"--port", "1.2.3.4;5000"},
        {"--port", "1.2.3"},
        {"--rate", "4801"},
        {"--rate", "fast"},
        {"--mode", "5"},
        {"--mode", "12"},
        {"--mode", "motorola binary"},
        {"--mode", "Motorola Binary "},
        {"--pps-line", "ri"},
        {"--pps-line", "4"},
        {"--rate"},
    };
    for (const auto& args : cases) {
        const auto result = ParseDaemonOptions(args);
        EXPECT_TRUE(std::holds_alternative<std::string>(result))
            << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
}

}  // namespace
}  // namespace horalux
