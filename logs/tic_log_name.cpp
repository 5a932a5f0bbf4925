/*
 * Builds and checks the file names of a TIC log set. CheckTicLogName splits one chosen path into
 * directory, base and extension and derives the A, T and C names, and TicLogFileNamesOf expands a
 * valid result into the per-port names. The daily-name and user-prefix helpers add and strip the
 * two year digits that end the prefix of a daily set. The style and choice mappings translate
 * between the dialog's numbering and the stored file style.
 */
#include "logs/tic_log_name.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace horalux {

namespace {

// Named after each style's separator: comma .csv, space .prn, tab .txt.
constexpr std::string_view kComma = ".csv";
constexpr std::string_view kSpace = ".prn";
constexpr std::string_view kTab = ".txt";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII case-insensitive compare; tolower is given unsigned char values so bytes above 127 never
// reach it as negative numbers.
bool SameWithoutCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The base with its type letter (the last character) replaced.
std::string WithType(std::string_view base, char type) {
    // back() needs a non-empty base; both callers here pass a checked base longer than 4
    // characters.
    std::string out(base);
    out.back() = type;
    return out;
}

std::string TwoDigits(int value) {
    char text[4];
    // The double modulo keeps the result in 0..99 even for a negative value: -1 gives 99, 2026
    // gives "26".
    std::snprintf(text, sizeof text, "%02d", ((value % 100) + 100) % 100);
    return text;
}

}  // namespace

std::string_view TicLogExtension(int fileStyle) {
    switch (fileStyle) {
        case 0:
            return kSpace;
        case 2:
            return kTab;
        default:
            return kComma;
    }
}

int TicFileStyleOfChoice(int styleChoice) {
    switch (styleChoice) {
        case 2:
            return 0;
        case 3:
            return 2;
        default:
            return 1;
    }
}

int TicChoiceOfFileStyle(int fileStyle) {
    switch (fileStyle) {
        case 0:
            return 2;
        case 2:
            return 3;
        default:
            return 1;
    }
}

std::string TicLogPrefixWarningText(std::string_view prefix) {
    std::string text =
        "It is strongly recommended that the \nlog file name prefix be changed \n"
        "from the default ";
    text += '"';
    text += prefix;
    text += '"';
    text += " to your \nstation-specific four character identifier.\n";
    return text;
}

TicLogNameCheck CheckTicLogName(std::string_view path, int styleChoice) {
    // The same mapping as TicLogExtension(TicFileStyleOfChoice(styleChoice)): 2 .prn, 3 .txt,
    // anything else .csv.
    const std::string_view ext = styleChoice == 2 ? kSpace : (styleChoice == 3 ? kTab : kComma);
    const std::size_t slash = path.rfind('/');
    const std::string directory(slash == std::string_view::npos ? std::string_view{}
                                                                : path.substr(0, slash + 1));
    std::string file(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (file.empty()) {
        return {};
    }
    // Only the first dot counts, so "STA1045A.old.csv" gives base "STA1045A" and is valid for
    // style 1 because it still ends in ".csv".
    const std::size_t dot = file.find('.');
    if (dot == 0) {
        return {};
    }
    // The type letter: the character before the first '.', or the last.
    const std::size_t typeAt = dot == std::string::npos ? file.size() - 1 : dot - 1;
    if (file[typeAt] == 'a') {
        file[typeAt] = 'A';
    }
    if (dot == std::string::npos) {
        file += ext;
    }
    // A case-sensitive match, so "STA1045A.CSV" fails for the ".csv" choice.
    if (!file.ends_with(ext)) {
        return {};
    }
    const std::string base = file.substr(0, file.find('.'));
    // Longer than 4 leaves at least one prefix character before DDDA: "X001A" passes, "001A" does
    // not.
    if (base.size() <= 4 || base.back() != 'A') {
        return {};
    }
    const std::string_view day = std::string_view(base).substr(base.size() - 4, 3);
    if (!IsDigit(day[0]) || !IsDigit(day[1]) || !IsDigit(day[2])) {
        return {};
    }
    const int dayOfYear = (day[0] - '0') * 100 + (day[1] - '0') * 10 + (day[2] - '0');
    if (dayOfYear < 1 || dayOfYear > 366) {
        return {};
    }
    TicLogNameCheck check;
    check.valid = true;
    check.directory = directory;
    check.base = base;
    check.extension = std::string(ext);
    check.aName = directory + base + check.extension;
    check.tName = directory + WithType(base, 'T') + check.extension;
    check.cName = directory + WithType(base, 'C') + std::string(kTab);
    // Only the first four base characters are compared, e.g. "kalo123A" warns and "STA1045A" does
    // not.
    check.prefixWarning =
        SameWithoutCase(std::string_view(base).substr(0, 4), kDefaultTicLogPrefix);
    return check;
}

TicLogFileNames TicLogFileNamesOf(const TicLogNameCheck& check) {
    TicLogFileNames names;
    if (!check.valid) {
        return names;
    }
    const std::string aStem = check.directory + check.base;
    const std::string tStem = check.directory + WithType(check.base, 'T');
    for (int p = 1; p <= kTicLogPortCount; ++p) {
        char suffix[16];
        // %02u gives "_PORT_01" to "_PORT_08"; the arrays are indexed port - 1.
        std::snprintf(suffix, sizeof suffix, "_PORT_%02u", static_cast<unsigned>(p));
        names.average[static_cast<std::size_t>(p - 1)] = aStem + suffix + check.extension;
        names.time[static_cast<std::size_t>(p - 1)] = tStem + suffix + check.extension;
    }
    names.config = check.cName;
    return names;
}

std::string WithTicLogExtension(std::string_view name, std::string_view extension) {
    for (const std::string_view ext : {kComma, kSpace, kTab}) {
        if (name.ends_with(ext)) {
            return std::string(name.substr(0, name.size() - ext.size())) + std::string(extension);
        }
    }
    return std::string(name);
}

std::string TicLogDailyName(std::string_view directory, std::string_view prefix, int year,
                            int dayOfYear) {
    char day[8];
    // % 1000 keeps at most three digits for the 8-byte buffer; day 1 prints "001", day 348 "348".
    std::snprintf(day, sizeof day, "%03u", static_cast<unsigned>(dayOfYear) % 1000U);
    return std::string(directory) + std::string(prefix) + TwoDigits(year) + day + "A";
}

std::string TicLogUserPrefix(std::string_view base, int year) {
    // A base shorter than 4 characters has no DDDA part and gives an empty prefix.
    if (base.size() < 4) {
        return {};
    }
    std::string prefix(base.substr(0, base.size() - 4));
    // The year digits are removed only when another character stays before them. Base "KALO26348A"
    // in 2026: prefix "KALO26", tail "26" matches, result "KALO"; "KALO24" in 2026 matches neither
    // "26" nor "25" and is kept.
    if (prefix.size() > 2) {
        const std::string_view tail = std::string_view(prefix).substr(prefix.size() - 2);
        if (tail == TwoDigits(year) || tail == TwoDigits(year - 1)) {
            prefix.resize(prefix.size() - 2);
        }
    }
    return prefix;
}

}  // namespace horalux
