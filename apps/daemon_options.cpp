#include "apps/daemon_options.h"

#include <string_view>

namespace horalux {

DaemonOptionsResult ParseDaemonOptions(std::span<const std::string> args) {
    DaemonOptions options;
    bool haveConfig = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--config" || arg.starts_with("--config=")) {
            std::string value;
            if (arg == "--config") {
                if (i + 1 >= args.size()) {
                    return std::string("option --config needs a file name");
                }
                value = args[++i];
            } else {
                value = std::string(arg.substr(std::string_view("--config=").size()));
            }
            if (value.empty()) {
                return std::string("option --config needs a file name");
            }
            if (haveConfig) {
                return std::string("option --config given twice");
            }
            haveConfig = true;
            options.configPath = std::move(value);
        } else {
            return "unknown parameter '" + std::string(arg) + "' (try --help)";
        }
    }
    return options;
}

std::string DaemonUsage() {
    return "Usage: horaluxd [-inst:NAME] [-dinst:NAME] [--config FILE] [--help] [--version]\n"
           "\n"
           "Runs the Horalux GPS time controller without windows.\n"
           "\n"
           "  -inst:NAME     use the settings of instance NAME (also /inst:NAME);\n"
           "                 several instances can run side by side\n"
           "  -dinst:NAME    delete the settings of instance NAME, then start normally\n"
           "  --config FILE  read and write the settings in FILE instead of the\n"
           "                 instance's profile\n"
           "  --help         show this text\n"
           "  --version      show the version\n"
           "\n"
           "Settings live in $XDG_CONFIG_HOME/horalux/Horalux.ini (Horalux_NAME.ini for an\n"
           "instance); without XDG_CONFIG_HOME, in ~/.config/horalux/.\n"
           "SIGINT or SIGTERM stops the daemon; it writes its settings back first.\n";
}

}  // namespace horalux
