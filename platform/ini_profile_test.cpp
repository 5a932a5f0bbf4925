/*
 * Tests the settings store in several layers: the text codec (FormatIniText and ParseIniText),
 * ParseProfileInt, CMemoryProfile, and CIniProfile, which keeps settings in memory and rewrites
 * its file. Fixture tests get a fresh temporary folder and place the file one folder deeper, so
 * they can see the first write create that folder. The tests expect Load on a missing file to give
 * an empty profile, and each write or deletion to save at once unless a CProfileBatch is open. A
 * save goes through a temporary file and a rename. A hook that runs just before the rename lets
 * tests count saves or make one fail.
 */
#include "platform/ini_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory_profile.h"

namespace horalux {
namespace {

namespace fs = std::filesystem;

// Opens in binary mode so CR bytes reach the comparison unchanged. A missing file gives an empty
// string, because the failed stream yields no characters.
std::string ReadFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates any existing file, so the file holds exactly text and nothing from an earlier write.
void WriteFileText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Lists bare file names. The callers only compare against a one-entry list, so the unspecified
// order of directory_iterator does not matter.
std::vector<std::string> DirectoryEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Swaps the case of ASCII letters, to look a name up in another spelling.
std::string SwapCase(std::string text) {
    // Only ASCII letters change; bytes of non-ASCII text such as "Grüße" pass through as they are.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

class IniProfileTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, so pattern must be a writable buffer; data() gives
    // one. The file sits under a "horalux" folder that does not exist yet.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "horalux-ini-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        file = dir / "horalux" / "Horalux.ini";
    }
    // The error_code overloads keep a cleanup failure from throwing out of TearDown. Adding owner
    // permissions first lets remove_all descend into a folder whose mode was narrowed.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    fs::path file;
};

// Each case puts INI syntax into a name or value: "=", "[", ";", "#", surrounding spaces, CR/LF,
// tabs, "%", an embedded NUL and non-ASCII bytes. Every one must come back byte for byte.
TEST_F(IniProfileTest, NamesWithIniSyntaxSurviveAReloadAndAreFoundInAnyCase) {
    struct Case {
        std::string section;
        std::string key;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"RefLocationDB", "Home/Roof = 1", "52.1;13.2 # not a comment"},
        {"[Odd] Section;#", "[key]", "[value]"},
        {"  Padded Section  ", "  padded key ", "  padded value  "},
        {"Line\r\nBreak", "Tab\tKey", "two\r\nlines\tand %41 percent"},
        {"Back\\slash", "=", "="},
        {"Mixed Case", "Upper LOWER", ""},
        {"%", "%%", "%"},
        {std::string("nul\0inside", 10), "key", std::string("v\0v", 3)},
        {"Grüße", "Schlüssel", "Wert é"},
    };
    {
        // This profile lives in its own scope, so the reread below sees only what reached the
        // file.
        CIniProfile profile;
        ASSERT_TRUE(profile.Load(file.string()).Ok());
        for (const Case& c : cases) {
            EXPECT_TRUE(profile.WriteString(c.section, c.key, c.value)) << profile.LastError();
        }
    }
    CIniProfile reread;
    ASSERT_TRUE(reread.Load(file.string()).Ok()) << reread.LastError();
    for (const Case& c : cases) {
        EXPECT_EQ(reread.ReadString(c.section, c.key, "<missing>"), c.value)
            << "section \"" << c.section << "\" key \"" << c.key << "\"";
        // A second lookup with ASCII case swapped must find the same entry, which checks that
        // names match case-insensitively after a reload.
        EXPECT_EQ(reread.ReadString(SwapCase(c.section), SwapCase(c.key), "<missing>"), c.value)
            << "lookup in swapped case of section \"" << c.section << "\"";
    }
}

// One name and value hold all 256 byte values, so the formatter must escape every byte the parser
// treats specially. The parse must return "" (no error) and an equal map. A single space and the
// empty string are added to cover padding and empty names.
TEST_F(IniProfileTest, EveryByteInNamesAndValuesRoundTripsThroughTheText) {
    std::string allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes += static_cast<char>(b);
    }
    ProfileSections sections;
    sections[allBytes][allBytes] = allBytes;
    sections[" "][" "] = " ";
    sections[""][""] = "";
    ProfileSections parsed;
    const std::string text = FormatIniText(sections);
    ASSERT_EQ(ParseIniText(text, parsed), "");
    EXPECT_EQ(parsed, sections);
}

// The second write uses other spellings but updates the first entry. The file text must keep the
// first spelling, use "\n" line ends and have no spaces around "=".
TEST_F(IniProfileTest, FirstSpellingOfANameIsKept) {
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(file.string()).Ok());
    EXPECT_TRUE(profile.WriteInt("GPS Interface", "Port Index", 1));
    EXPECT_TRUE(profile.WriteInt("gps interface", "PORT INDEX", 2));
    EXPECT_EQ(profile.ReadInt("Gps Interface", "port index", 0), 2);
    const std::string text = ReadFileText(file);
    EXPECT_NE(text.find("[GPS Interface]\nPort Index=2\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("gps interface"), std::string::npos) << text;
}

// Loading must only read. Reads of absent values give the caller's default, and only WriteInt
// creates the folder and the file.
TEST_F(IniProfileTest, MissingValuesGiveDefaultsAndTheFirstWriteCreatesFolderAndFile) {
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(file.string()).Ok()) << "a missing file is an empty profile";
    EXPECT_EQ(profile.ReadInt("Time Sync", "Interval", 42), 42);
    EXPECT_EQ(profile.ReadString("Time Sync", "Server", "none"), "none");
    EXPECT_FALSE(fs::exists(file.parent_path())) << "loading must not create anything";

    EXPECT_TRUE(profile.WriteInt("Time Sync", "Interval", 60)) << profile.LastError();
    EXPECT_EQ(profile.ReadInt("Time Sync", "Interval", 42), 60);
    EXPECT_EQ(profile.ReadInt("Time Sync", "Other", 7), 7) << "a sibling value stays absent";
    EXPECT_EQ(profile.ReadString("Other Section", "Interval", "d"), "d");

    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    // The mask 0777 drops the file-type bits so that only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the settings folder is private";
    CIniProfile reread;
    ASSERT_TRUE(reread.Load(file.string()).Ok());
    EXPECT_EQ(reread.ReadInt("time sync", "interval", 0), 60);
}

// Parsing is strict: an optional "-", then decimal digits only. Leading zeros and "-0" are
// accepted, while spaces, "+", hex, fractions and values outside the int32 range are refused.
TEST(ProfileIntTest, OnlyWholeDecimalNumbersInTheInt32RangeAreRead) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        {"12", 12},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"007", 7},
        {"-0", 0},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"12x", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"0x10", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
    };
    CMemoryProfile profile;
    for (const Case& c : cases) {
        EXPECT_EQ(ParseProfileInt(c.text), c.value) << "\"" << c.text << "\"";
        EXPECT_TRUE(profile.WriteString("S", "K", c.text));
        // -99 is not a valid result of any case, so value_or(-99) tells apart "read as a number"
        // from "fell back to the default".
        EXPECT_EQ(profile.ReadInt("S", "K", -99), c.value.value_or(-99)) << "\"" << c.text << "\"";
    }
}

// INT32_MIN and INT32_MAX check that the extremes are written as plain decimal text and read back
// without overflow.
TEST_F(IniProfileTest, IntegersAreStoredAsDecimalText) {
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(file.string()).Ok());
    EXPECT_TRUE(profile.WriteInt("S", "Min", INT32_MIN));
    EXPECT_TRUE(profile.WriteInt("S", "Max", INT32_MAX));
    EXPECT_EQ(profile.ReadString("S", "Min", ""), "-2147483648");
    const std::string text = ReadFileText(file);
    EXPECT_NE(text.find("Max=2147483647\n"), std::string::npos) << text;
    CIniProfile reread;
    ASSERT_TRUE(reread.Load(file.string()).Ok());
    EXPECT_EQ(reread.ReadInt("S", "Min", 0), INT32_MIN);
}

// The cases show that comment lines, CRLF, padding and a missing final newline are accepted. The
// value is everything after the first "=", a later duplicate name wins, and %-escapes are decoded.
// Error messages give the 1-based line.
TEST(IniTextTest, HandWrittenFilesAreReadAndMalformedLinesNamed) {
    struct Case {
        const char* text;
        const char* error;  // "" when the text is accepted
        const char* value;  // of section "s", value "K", when accepted
    };
    const Case cases[] = {
        {"; comment\n# comment\n\n[S]\nk=v\n", "", "v"},
        {"[S]\r\nk=v\r\n", "", "v"},
        {"  [ S ]  \n  k  =  v  \n", "", "v"},
        {"[S]\nk=v", "", "v"},
        {"[S]\nk=a=b\n", "", "a=b"},
        {"[S]\n;k=ignored\nk=v\n", "", "v"},
        {"[S]\nk=x\nK=v\n", "", "v"},
        {"[S]\nk=%76\n", "", "v"},
        {"[S]\nk=v\n[T\n", "line 3: section name without closing \"]\"", nullptr},
        {"k=v\n", "line 1: value before the first \"[section]\"", nullptr},
        {"[S]\njunk\n", "line 2: expected \"[section]\" or \"name=value\"", nullptr},
        {"[S]\nk=%4\n", "line 2: bad %-escape", nullptr},
        {"[S]\nk=%zz\n", "line 2: bad %-escape", nullptr},
        {"[%G1]\n", "line 1: bad %-escape in section name", nullptr},
    };
    for (const Case& c : cases) {
        // The output starts non-empty, so a failed parse can be seen to leave it untouched.
        const ProfileSections before = {{"Before", {{"k", "v"}}}};
        ProfileSections sections = before;
        EXPECT_EQ(ParseIniText(c.text, sections), c.error) << c.text;
        if (*c.error == '\0') {
            CMemoryProfile profile(sections);
            // Section "s" and key "K" are spelled differently from the text on purpose, so the
            // lookup also checks case-insensitive matching.
            EXPECT_EQ(profile.ReadString("s", "K", "<missing>"), c.value) << c.text;
        } else {
            EXPECT_EQ(sections, before) << "a failed parse must leave the output alone";
        }
    }
}

// A hand-written file with two sections; a write to A must not drop B or A's other value.
TEST_F(IniProfileTest, ValuesOfOtherSectionsAreKeptWhenOneChanges) {
    fs::create_directories(file.parent_path());
    WriteFileText(file, "[A]\nx=1\n[B]\ny=two\n");
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(file.string()).Ok());
    EXPECT_TRUE(profile.WriteInt("A", "z", 3));
    CIniProfile reread;
    ASSERT_TRUE(reread.Load(file.string()).Ok());
    EXPECT_EQ(reread.ReadInt("A", "x", 0), 1);
    EXPECT_EQ(reread.ReadInt("A", "z", 0), 3);
    EXPECT_EQ(reread.ReadString("B", "y", ""), "two");
}

TEST_F(IniProfileTest, AFileThatCannotBeReadGivesAClearErrorAndIsNeverOverwritten) {
    // A folder at the file's path makes the load fail for a reason other than a missing file.
    fs::create_directories(file);  // a folder where the file should be
    CIniProfile profile;
    const ProfileResult result = profile.Load(file.string());
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.error,
              "cannot read settings file \"" + file.string() + "\": it is not a regular file");
    EXPECT_EQ(profile.LastError(), result.error);
    // The write fails because the file could not be read, so saving could destroy it; the value is
    // still stored in memory.
    EXPECT_FALSE(profile.WriteInt("S", "K", 1));
    EXPECT_EQ(profile.ReadInt("S", "K", 0), 1) << "the value stays in memory";
    EXPECT_TRUE(fs::is_directory(file));
}

// A FIFO would make a plain open wait for a writer for ever: the load must
// refuse it at once. The load runs on a thread of its own so that a blocking
// open fails the test instead of hanging it; the test then unblocks it by
// opening the FIFO for writing.
TEST_F(IniProfileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    CIniProfile profile;
    std::promise<ProfileResult> done;
    std::future<ProfileResult> result = done.get_future();
    std::thread loader([&] { done.set_value(profile.Load(file.string())); });
    // Waits at most five seconds. When the load has not returned, a non-blocking write-side open
    // releases a reader stuck in open on the FIFO.
    const bool returned = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned) {
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    // The join must come before any ASSERT, because a failing ASSERT returns and destroying a
    // joinable std::thread calls std::terminate.
    loader.join();
    ASSERT_TRUE(returned) << "Load blocked in open on a FIFO";
    const ProfileResult loaded = result.get();
    ASSERT_FALSE(loaded.Ok());
    EXPECT_EQ(loaded.error,
              "cannot read settings file \"" + file.string() + "\": it is not a regular file");
    // Save refuses because nothing was loaded, so the FIFO keeps its place.
    EXPECT_FALSE(profile.Save()) << "nothing was loaded, so nothing may replace the FIFO";
    EXPECT_TRUE(fs::is_fifo(file));
}

TEST_F(IniProfileTest, AMalformedFileIsReportedWithItsLineAndKeptAsItIs) {
    fs::create_directories(file.parent_path());
    const std::string original = "[S]\nk=1\nthis is not a setting\n";
    WriteFileText(file, original);
    CIniProfile profile;
    const ProfileResult result = profile.Load(file.string());
    EXPECT_EQ(result.error, "settings file \"" + file.string() +
                                "\" line 3: expected \"[section]\" or \"name=value\"");
    EXPECT_EQ(profile.ReadInt("S", "k", 0), 0) << "nothing of a malformed file is used";
    EXPECT_FALSE(profile.WriteInt("S", "k", 2));
    EXPECT_FALSE(profile.LastError().empty());
    EXPECT_EQ(ReadFileText(file), original);
}

// The hook returns false to abort the save just before the rename. The old file must stay intact,
// the temporary file must be removed, and the error must name the file.
TEST_F(IniProfileTest, AnInterruptedSaveLeavesThePreviousFileAndNoTemporaryFile) {
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(file.string()).Ok());
    ASSERT_TRUE(profile.WriteInt("S", "Value", 1));
    const std::string before = ReadFileText(file);

    profile.SetBeforeRenameHookForTests([] { return false; });
    EXPECT_FALSE(profile.WriteInt("S", "Value", 2));
    EXPECT_NE(profile.LastError().find(file.string()), std::string::npos) << profile.LastError();
    EXPECT_EQ(ReadFileText(file), before) << "the old file must survive a failed save";
    EXPECT_EQ(DirectoryEntries(file.parent_path()), std::vector<std::string>{"Horalux.ini"})
        << "no temporary file may be left behind";
    EXPECT_EQ(profile.ReadInt("S", "Value", 0), 2) << "the new value stays in memory";

    // Clearing the hook with nullptr lets Save write the value kept in memory; a successful save
    // also clears LastError.
    profile.SetBeforeRenameHookForTests(nullptr);
    EXPECT_TRUE(profile.Save());
    EXPECT_EQ(profile.LastError(), "");
    CIniProfile reread;
    ASSERT_TRUE(reread.Load(file.string()).Ok());
    EXPECT_EQ(reread.ReadInt("S", "Value", 0), 2);
}

// The hook runs once per save, so saves counts the files written. Only the outermost batch may
// save. The file does not exist until then, because Load found it missing.
TEST_F(IniProfileTest, ABatchOfWritesSavesTheFileOnce) {
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(file.string()).Ok());
    int saves = 0;
    profile.SetBeforeRenameHookForTests([&saves] {
        ++saves;
        return true;
    });
    {
        CProfileBatch batch(profile);
        {
            CProfileBatch inner(profile);
            for (int i = 0; i < 100; ++i) {
                EXPECT_TRUE(profile.WriteInt("Window size", "Value " + std::to_string(i), i));
            }
        }
        EXPECT_EQ(saves, 0) << "an inner batch must not save";
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(saves, 1);
    CIniProfile reread;
    ASSERT_TRUE(reread.Load(file.string()).Ok());
    EXPECT_EQ(reread.ReadInt("Window size", "Value 99", -1), 99);

    // End on a batch with no writes returns true without saving.
    CProfileBatch empty(profile);
    EXPECT_TRUE(empty.End());
    EXPECT_EQ(saves, 1) << "a batch without writes saves nothing";
}

// A new file is created with mode 0600. After chmod to 0640, the next save must give its
// replacement the same mode.
TEST_F(IniProfileTest, ASaveKeepsThePermissionsOfTheOldFile) {
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(file.string()).Ok());
    ASSERT_TRUE(profile.WriteInt("S", "K", 1));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new settings file is private";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(profile.WriteInt("S", "K", 2));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniProfileTest, ValuesAreListedAndDeletedInAnySpellingAndTheDeletionIsSaved) {
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(file.string()).Ok());
    EXPECT_EQ(profile.ListKeys("RefLocationDB"), std::vector<std::string>{})
        << "an absent section lists nothing";
    EXPECT_TRUE(profile.WriteString("RefLocationDB", "Roof", "1 2 3 4"));
    EXPECT_TRUE(profile.WriteString("RefLocationDB", "garden", "5 6 7 8"));
    EXPECT_TRUE(profile.WriteString("RefLocationDB", "Attic=2", "9"));
    EXPECT_TRUE(profile.WriteString("Other", "Kept", "x"));
    // ListKeys matches the section name in any case and orders keys case-insensitively ("Attic=2"
    // < "garden" < "Roof"), each in its stored spelling.
    EXPECT_EQ(profile.ListKeys("reflocationdb"),
              (std::vector<std::string>{"Attic=2", "garden", "Roof"}))
        << "names keep their spelling and come in case-insensitive order";

    int saves = 0;
    profile.SetBeforeRenameHookForTests([&saves] {
        ++saves;
        return true;
    });
    // The deletion matches section and key in another case and saves once; deleting the same value
    // again, or from an absent section, returns true without a save.
    EXPECT_TRUE(profile.DeleteValue("REFLOCATIONDB", "ROOF"));
    EXPECT_EQ(saves, 1) << "a deletion is saved like a write";
    EXPECT_TRUE(profile.DeleteValue("RefLocationDB", "Roof"));
    EXPECT_TRUE(profile.DeleteValue("No Such Section", "Roof"));
    EXPECT_EQ(saves, 1) << "deleting an absent value saves nothing";

    CIniProfile reread;
    ASSERT_TRUE(reread.Load(file.string()).Ok());
    EXPECT_EQ(reread.ListKeys("RefLocationDB"), (std::vector<std::string>{"Attic=2", "garden"}));
    EXPECT_EQ(reread.ReadString("RefLocationDB", "Roof", "<missing>"), "<missing>");
    EXPECT_EQ(reread.ReadString("Other", "Kept", ""), "x");

    EXPECT_TRUE(reread.DeleteValue("RefLocationDB", "Attic=2"));
    EXPECT_TRUE(reread.DeleteValue("RefLocationDB", "Garden"));
    EXPECT_EQ(reread.ListKeys("RefLocationDB"), std::vector<std::string>{});
}

// A failed save makes DeleteValue return false, yet the value is already gone from memory. The
// file still holds it.
TEST_F(IniProfileTest, ADeletionThatCannotBeSavedReportsIt) {
    CIniProfile profile;
    ASSERT_TRUE(profile.Load(file.string()).Ok());
    ASSERT_TRUE(profile.WriteString("S", "K", "v"));
    profile.SetBeforeRenameHookForTests([] { return false; });
    EXPECT_FALSE(profile.DeleteValue("S", "K"));
    EXPECT_EQ(profile.ReadString("S", "K", "<missing>"), "<missing>")
        << "the value is gone from memory anyway";
    CIniProfile reread;
    ASSERT_TRUE(reread.Load(file.string()).Ok());
    EXPECT_EQ(reread.ReadString("S", "K", "<missing>"), "v") << "the old file is untouched";
}

// CMemoryProfile follows the same rules for case, order and deleting absent values, with no file
// involved.
TEST(MemoryProfileTest, ListsAndDeletesValuesWithoutRegardToCase) {
    CMemoryProfile profile;
    EXPECT_TRUE(profile.WriteString("Sec", "B", "2"));
    EXPECT_TRUE(profile.WriteString("Sec", "a", "1"));
    EXPECT_EQ(profile.ListKeys("SEC"), (std::vector<std::string>{"a", "B"}));
    EXPECT_TRUE(profile.DeleteValue("sec", "b"));
    EXPECT_FALSE(profile.Find("Sec", "B").has_value());
    EXPECT_TRUE(profile.DeleteValue("sec", "b")) << "an absent value is no error";
    EXPECT_TRUE(profile.DeleteValue("none", "x"));
    EXPECT_EQ(profile.ListKeys("Sec"), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace horalux
