// Command-line options of horaluxd, after the instance flags ("inst:" and
// "dinst:") have been taken out by the instance selection.
#pragma once

#include <span>
#include <string>
#include <variant>

namespace horalux {

struct DaemonOptions {
    std::string configPath;  // --config FILE; empty: the instance's own profile
    bool help = false;       // --help: print the usage and exit 0
    bool version = false;    // --version: print the version and exit 0
};

// Either the options or a one-line error text naming the bad parameter.
using DaemonOptionsResult = std::variant<DaemonOptions, std::string>;

[[nodiscard]] DaemonOptionsResult ParseDaemonOptions(std::span<const std::string> args);

// The text printed for --help.
[[nodiscard]] std::string DaemonUsage();

}  // namespace horalux
