/*
 * Defines the CMC command catalogue rows and finds a row by its decimal key. It also builds a
 * row's default parameters with a configured access code in place of the default one, as plain
 * text or as hexadecimal digit pairs depending on how the row stores it. CmcHexDigits does the
 * byte-to-digit conversion used for that substitution.
 */
#include "protocols/cmc/cmc_commands.h"

#include <algorithm>

namespace horalux {
namespace {

// kCmcDefaultAccessCode as hexadecimal digits.
constexpr std::string_view kDefaultCodeHex = "4B5856542D353137";

}  // namespace

// Several rows' texts repeat an identity's name ("Set Tropo Model Use") as
// the receiver's documentation names both commands.
const std::array<OncoreCommandEntry, kCmcCommandCount> kCmcCommands = {{
    {"2", "2", "Reset Receiver", 8, "KXVT-517"},
    {"6", "6", "Current Channel Assignment Data Request", 0, ""},
    {"20", "14", "Navigation Data Request (User Coordinates)", 0, ""},
    {"21", "15", "Navigation Data Request", 0, ""},
    {"22", "16", "Ephemeris Request", 0, ""},
    {"23", "17", "Measurement Block Data Request", 1, "00"},
    {"33", "21", "Satellite Visibility Data and Status Request", 0, ""},
    {"43", "2B", "DGPS Configuration Request", 0, ""},
    {"45", "2D", "Software Identification Request", 0, ""},
    {"47", "2F", "Base Station Status Request", 0, ""},
    {"48", "30", "Differential Message Status Request", 0, ""},
    {"49", "31", "Receiver Status Request", 0, ""},
    {"50", "32", "Satellite Health Summary Request", 0, ""},
    {"51", "33", "Initiated BIT Request", 0, ""},
    {"63", "3F", "Initiate Link", 8, "4B5856542D353137"},
    {"64", "40", "Set Channel Deselection", 10, "4B5856542D3531370000"},
    {"65", "41", "Raw DGPS Data Request", 0, ""},
    {"69", "45", "Set Timing Parameters", 0, ""},
    {"77", "4D", "Update Almanac", 0, ""},
    {"80", "50", "Set Operating Mode", 0, ""},
    {"81", "51", "Set Mask Angle", 12, "000000000000000000000000"},
    {"82", "52", "Transmit DGPS Data Message", 0, ""},
    {"83", "53", "Set DGPS Configuration", 21, "8F2000200000000000000001000000000000000000"},
    {"84", "54", "Set Tropo Model Use", 8, "4B5856542D353137"},
    {"85", "55", "Set Beacon Receiver Parameters", 5, "0000000001"},
    {"86", "56", "Set Mean Sea Level Model Use", 8, "4B5856542D353137"},
    {"90", "5A", "Differential Message Configuration", 2, "0000"},
    {"95", "5F", "Track SV Request", 13, "41000000000000000000000000"},
    {"99", "63", "Erase Non-Volatile Memory", 8, "4B5856542D353137"},
    {"103", "67", "Set Date/Time & GPS Time Alignment Mode", 15, "4B5856542D35313700000000000000"},
    {"105", "69", "Set Default CMC Binary Message List", 24,
     "000000000000000000000000000000000000000000000000"},
    {"110", "6E", "Set Tropo Model Use", 1, "A0"},
    {"113", "71", "Request Timing Status", 0, ""},
}};

bool IsValidCmcAccessCode(std::string_view code) {
    // The length is checked first, so an empty or over-long code fails before any character is
    // looked at.
    return code.size() == kCmcAccessCodeChars &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

const OncoreCommandEntry* FindCmcCommand(std::string_view key) {
    // A linear search with exact string comparison: there is no numeric parsing or trimming, so
    // "02" or "45 " find nothing.
    const auto it = std::find_if(kCmcCommands.begin(), kCmcCommands.end(),
                                 [key](const OncoreCommandEntry& row) { return row.key == key; });
    return it == kCmcCommands.end() ? nullptr : &*it;
}

std::string CmcHexDigits(std::string_view bytes) {
    static constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto value = static_cast<unsigned char>(c);
        // The high nibble comes first, so byte 0x1A becomes "1A".
        text.push_back(kDigits[value >> 4U]);
        text.push_back(kDigits[value & 0x0FU]);
    }
    return text;
}

std::string CmcDefaultParameters(const OncoreCommandEntry& row, std::string_view accessCode) {
    std::string parameters(row.defaultParameters);
    // An invalid code returns the row's defaults unchanged, default code included.
    if (!IsValidCmcAccessCode(accessCode)) {
        return parameters;
    }
    // Plain-text rows are tried first, and hex rows match the second test. Each replacement keeps
    // the length (8 characters replace 8, or 16 digits replace 16), so the parameters still match
    // the row's length. For row "63" and code "ABCD-123", the 16 leading digits become
    // "414243442D313233". A row such as "81" that starts with neither keeps its text.
    if (parameters.starts_with(kCmcDefaultAccessCode)) {
        parameters.replace(0, kCmcDefaultAccessCode.size(), accessCode);
    } else if (parameters.starts_with(kDefaultCodeHex)) {
        parameters.replace(0, kDefaultCodeHex.size(), CmcHexDigits(accessCode));
    }
    return parameters;
}

}  // namespace horalux
