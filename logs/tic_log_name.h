// The names of a TIC data log set. One base name NNNNDDDA.ext names the set:
// NNNN a prefix of any length, DDD the day of the year (1..366, leading
// zeros allowed), A the type letter of the average files, ext the file
// style's extension. Per port p (1..8) the average file is
// "<A name without extension>_PORT_<pp><ext>", the time file the same with
// type letter T, and the configuration file is "<base with C>.txt".
//
// Paths are Linux paths: '/' separates folders, and only the file name
// (after the last '/') is examined, so a dot in a folder name never cuts
// the name. Pure text functions, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace horalux {

inline constexpr int kTicLogPortCount = 8;

// File styles: 0 space-separated ".prn", 1 comma-separated ".csv", 2
// tab-separated ".txt". Any other value is taken as 1.
[[nodiscard]] std::string_view TicLogExtension(int fileStyle);
// The dialog's file-type choice (1 ".csv", 2 ".prn", 3 ".txt") as a file
// style (1, 0, 2); any other choice gives 1.
[[nodiscard]] int TicFileStyleOfChoice(int styleChoice);
// The dialog's file-type choice of a file style (the inverse).
[[nodiscard]] int TicChoiceOfFileStyle(int fileStyle);

// The default prefix of a set's name.
inline constexpr std::string_view kDefaultTicLogPrefix = "KALO";

// The message shown for a name that breaks the rule.
inline constexpr std::string_view kTicLogNameErrorText =
    "TIC Data Log Filename Error:\n\n"
    "The filename format is NNNNDDDT.ext where\n"
    "  NNNN is the prefix and can be any length\n"
    "  DDD  is the day of the year (1-366)\n"
    "  T    is the type (A = Average, T = time, C = configuration)\n"
    "       Note: all three files will be opened together so T must always be \"A\"\n"
    " \".ext\" is the optional extension. It will be automatically appended\n"
    "      if absent or must match the chosen file type if present.";

// The warning for a name that keeps the default prefix.
[[nodiscard]] std::string TicLogPrefixWarningText(std::string_view prefix);

// The outcome of CheckTicLogName.
struct TicLogNameCheck {
    bool valid = false;
    // The name began with the default prefix (compared without case): the
    // prefix warning is to be shown; the name stays valid.
    bool prefixWarning = false;
    std::string directory;  // up to and including the last '/'; may be empty
    std::string base;       // the file name up to its first '.', type letter 'A'
    std::string extension;  // ".csv", ".prn" or ".txt"
    std::string aName;      // directory + base + extension
    std::string tName;      // the same with type letter T
    std::string cName;      // directory + base with type letter C + ".txt"
};

// Checks a chosen set name for the dialog's file-type choice (1 ".csv",
// 2 ".prn", 3 ".txt"): a lower-case type letter 'a' is raised to 'A', a
// name without a '.' gets the extension, a name with one must end with it;
// the base (the file name up to its first '.') must be longer than 4
// characters and end with three digits giving a day 1..366 and the letter
// 'A'. Invalid: valid false and nothing else set.
[[nodiscard]] TicLogNameCheck CheckTicLogName(std::string_view path, int styleChoice);

// The 8 + 8 + 1 files of a checked set.
struct TicLogFileNames {
    std::array<std::string, kTicLogPortCount> average;  // index port - 1
    std::array<std::string, kTicLogPortCount> time;
    std::string config;

    friend bool operator==(const TicLogFileNames&, const TicLogFileNames&) = default;
};
[[nodiscard]] TicLogFileNames TicLogFileNamesOf(const TicLogNameCheck& check);

// A port file's name with another extension (a name without one of the
// three extensions is returned unchanged).
[[nodiscard]] std::string WithTicLogExtension(std::string_view name, std::string_view extension);

// The name of the daily set of a date: directory + prefix + the year's last
// two digits + "%03u" of the day of year + "A", e.g. "KALO26348A" for day
// 348 of 2026. The year keeps 1 January of one year from appending to the
// file of the year before; the name still has the form NNNNDDDA (the year
// digits end the prefix).
[[nodiscard]] std::string TicLogDailyName(std::string_view directory, std::string_view prefix,
                                          int year, int dayOfYear);

// The prefix to keep from a set's base name (the base without its last 4
// characters, DDDA). A prefix that ends with the two year digits of a daily
// name (the year given or the one before, so that a set of 31 December
// opened on 1 January is still recognised) loses them, so that the next
// daily name does not repeat them.
[[nodiscard]] std::string TicLogUserPrefix(std::string_view base, int year);

}  // namespace horalux
