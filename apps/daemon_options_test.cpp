#include "apps/daemon_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalux {
namespace {

struct OptionCase {
    std::vector<std::string> args;
    std::string configPath;
    bool help;
    bool version;
};

TEST(DaemonOptions, AcceptsEachOptionForm) {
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
        ASSERT_TRUE(std::holds_alternative<DaemonOptions>(result))
            << "args starting " << (c.args.empty() ? "(none)" : c.args[0]) << ": "
            << std::get<std::string>(result);
        const auto& o = std::get<DaemonOptions>(result);
        EXPECT_EQ(o.configPath, c.configPath);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
    }
}

TEST(DaemonOptions, RefusesBadParametersWithAReason) {
    const std::vector<std::vector<std::string>> cases = {
        {"--config"},     {"--config="},  {"--config", "a", "--config", "b"},
        {"--frobnicate"}, {"stray-file"},
    };
    for (const auto& args : cases) {
        const auto result = ParseDaemonOptions(args);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << args[0];
        EXPECT_FALSE(std::get<std::string>(result).empty());
    }
    EXPECT_NE(std::get<std::string>(ParseDaemonOptions(std::vector<std::string>{"--frobnicate"}))
                  .find("--frobnicate"),
              std::string::npos);
}

}  // namespace
}  // namespace horalux
