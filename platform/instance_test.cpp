/*
 * Checks argument parsing, name validation and path building on plain data, then uses real files.
 * The InstanceFilesTest fixture points XDG_CONFIG_HOME at a fresh temporary folder. Its helpers
 * resolve an instance's path with InstanceProfilePath and write or read one setting through
 * CIniProfile, so the tests can watch deletions leave other files alone.
 */
#include "platform/instance.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ini_profile.h"

namespace horalux {
namespace {

namespace fs = std::filesystem;

// Expected names and remaining arguments for each argument list. "inst:NoFlag" has no leading "/"
// or "-"; "--inst:Long" and "/instance" do not give "inst:" after the first character, so all
// three are passed on.
TEST(InstanceArgsTest, FirstNonEmptyNameOfEachFlagIsTakenAndTheRestPassedOn) {
    struct Case {
        std::vector<std::string_view> args;
        std::string instance;
        std::string remove;
        std::vector<std::string> other;
    };
    const std::vector<Case> cases = {
        {{}, "", "", {}},
        {{"/inst:Lab"}, "Lab", "", {}},
        {{"-inst:Lab", "capture.log"}, "Lab", "", {"capture.log"}},
        {{"/inst:A", "/inst:B"}, "A", "", {}},
        {{"/inst:", "/inst:B"}, "B", "", {}},
        {{"/dinst:Old", "/inst:New"}, "New", "Old", {}},
        {{"-dinst:X", "-dinst:Y", "--verbose"}, "", "X", {"--verbose"}},
        {{"/INST:Up"}, "Up", "", {}},
        {{"inst:NoFlag", "--inst:Long", "/instance"},
         "",
         "",
         {"inst:NoFlag", "--inst:Long", "/instance"}},
        {{"/inst:with space", "/dinst:"}, "with space", "", {}},
    };
    for (const Case& c : cases) {
        const InstanceArgs parsed = ParseInstanceArgs(c.args);
        std::string joined;
        for (const std::string_view a : c.args) {
            joined += std::string(a) + " ";
        }
        EXPECT_TRUE(parsed.Ok()) << joined << parsed.error;
        EXPECT_EQ(parsed.instanceName, c.instance) << joined;
        EXPECT_EQ(parsed.deleteName, c.remove) << joined;
        EXPECT_EQ(parsed.otherArgs, c.other) << joined;
    }
}

// 200 bytes is accepted and 201 refused. "..." and non-ASCII names are plain; control bytes, DEL
// and "/" are not.
TEST(InstanceArgsTest, NamesThatAreNotPlainFileNamesAreRefused) {
    const std::string longest(200, 'n');
    const std::string tooLong(201, 'n');
    struct Case {
        std::string name;
        bool plain;
    };
    const std::vector<Case> cases = {
        {"Lab", true},    {"a.b", true},        {"...", true},   {longest, true},
        {"Grüße", true},  {".", false},         {"..", false},   {"a/b", false},
        {"/etc", false},  {"tab\there", false}, {"cr\r", false}, {"del\x7f", false},
        {tooLong, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckInstanceName(c.name).empty(), c.plain) << "\"" << c.name << "\"";
        // Each name is also fed through ParseInstanceArgs, which must reach the same verdict as
        // CheckInstanceName.
        const std::string flag = "/inst:" + c.name;
        const std::vector<std::string_view> args = {flag};
        EXPECT_EQ(ParseInstanceArgs(args).Ok(), c.plain) << "\"" << c.name << "\"";
    }
    // "ok" passes, so the error comes from the delete name "..".
    const std::vector<std::string_view> args = {"-dinst:..", "-inst:ok"};
    EXPECT_EQ(ParseInstanceArgs(args).error, "instance name \"..\" is not a plain file name");
    EXPECT_EQ(CheckInstanceName("a\nb"), "instance name \"a\\x0ab\" is not a plain file name");
}

// Cases cover a trailing slash in XDG_CONFIG_HOME, the fallback to HOME when XDG_CONFIG_HOME is
// empty or relative, no absolute folder at all, and a refused instance name. Each failure leaves
// path empty.
TEST(InstancePathTest, SettingsFileFollowsXdgConfigHomeThenHome) {
    struct Case {
        ConfigEnv env;
        std::string instance;
        std::string path;  // "" when an error is expected
    };
    const std::vector<Case> cases = {
        {{"/cfg", "/home/u"}, "", "/cfg/horalux/Horalux.ini"},
        {{"/cfg/", "/home/u"}, "Lab", "/cfg/horalux/Horalux_Lab.ini"},
        {{"", "/home/u"}, "", "/home/u/.config/horalux/Horalux.ini"},
        {{"relative", "/home/u"}, "B", "/home/u/.config/horalux/Horalux_B.ini"},
        {{"", ""}, "", ""},
        {{"relative", "also/relative"}, "", ""},
        {{"/cfg", "/home/u"}, "..", ""},
    };
    for (const Case& c : cases) {
        const ProfilePath result = InstanceProfilePath(c.env, c.instance);
        EXPECT_EQ(result.path, c.path) << c.env.xdgConfigHome << " " << c.env.home;
        EXPECT_EQ(result.Ok(), !c.path.empty()) << result.error;
    }
    EXPECT_EQ(InstanceProfilePath({"", ""}, "").error,
              "cannot find the settings folder: neither XDG_CONFIG_HOME nor HOME is an absolute "
              "path");
}

class InstanceFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "horalux-inst-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Only XDG_CONFIG_HOME is set; it is absolute, so HOME is never consulted.
        env.xdgConfigHome = dir.string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Writes value into the settings of instance (empty: the default one).
    void WriteSetting(std::string_view instance, int value) {
        // ASSERT macros may only be used in functions returning void, which is why this helper can
        // use them and ReadSetting below uses EXPECT.
        const ProfilePath location = InstanceProfilePath(env, instance);
        ASSERT_TRUE(location.Ok()) << location.error;
        CIniProfile profile;
        ASSERT_TRUE(profile.Load(location.path).Ok());
        ASSERT_TRUE(profile.WriteInt("GPS Interface", "Port", value)) << profile.LastError();
    }
    int ReadSetting(std::string_view instance) {
        CIniProfile profile;
        const ProfilePath location = InstanceProfilePath(env, instance);
        EXPECT_TRUE(profile.Load(location.path).Ok());
        // -1 marks "not set", which tells a fresh or deleted instance apart from a written one.
        return profile.ReadInt("GPS Interface", "Port", -1);
    }

    fs::path dir;
    ConfigEnv env;
};

TEST_F(InstanceFilesTest, InstancesKeepSeparateSettingsAndDeleteOnlyTheirOwn) {
    WriteSetting("", 1);
    WriteSetting("A", 2);
    EXPECT_EQ(ReadSetting(""), 1);
    EXPECT_EQ(ReadSetting("A"), 2);
    EXPECT_EQ(ReadSetting("B"), -1) << "a new instance starts from defaults";
    WriteSetting("B", 3);

    const std::vector<std::string_view> args = {"/dinst:A"};
    const InstanceArgs parsed = ParseInstanceArgs(args);
    ASSERT_TRUE(parsed.Ok());
    // The delete name goes through the parser first, as it would on a real command line.
    EXPECT_TRUE(DeleteInstanceProfile(env, parsed.deleteName).Ok());
    EXPECT_EQ(ReadSetting("A"), -1) << "the deleted instance starts from defaults";
    EXPECT_EQ(ReadSetting(""), 1) << "deleting an instance must not touch the default settings";
    EXPECT_EQ(ReadSetting("B"), 3) << "deleting an instance must not touch another instance";
}

TEST_F(InstanceFilesTest, DeletingAMissingInstanceChangesNothing) {
    WriteSetting("A", 2);
    // The folder's contents are captured before and after, so the test catches a deletion that
    // removes or adds any file.
    const std::vector<fs::path> before = {fs::directory_iterator(dir / "horalux"), {}};
    EXPECT_TRUE(DeleteInstanceProfile(env, "Missing").Ok());
    const std::vector<fs::path> after = {fs::directory_iterator(dir / "horalux"), {}};
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadSetting("A"), 2);

    ConfigEnv nowhere;
    // This folder does not exist, so unlink fails with ENOENT, which counts as success.
    nowhere.xdgConfigHome = (dir / "not" / "there").string();
    EXPECT_TRUE(DeleteInstanceProfile(nowhere, "A").Ok()) << "a missing folder is no error";
    EXPECT_FALSE(DeleteInstanceProfile(env, "..").Ok());
    EXPECT_FALSE(DeleteInstanceProfile(env, "").Ok()) << "the default settings are not deleted";
    EXPECT_EQ(ReadSetting("A"), 2);
}

}  // namespace
}  // namespace horalux
