#include "protocols/nmea/nmea_checksum.h"

#include <array>
#include <cstddef>

namespace horalux {
namespace {

constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// The checksum as "%2.2X" writes it: two upper-case hexadecimal digits.
std::array<char, 2> HexPair(std::uint8_t value) {
    return {kHexDigits[value >> 4U], kHexDigits[value & 0x0FU]};
}

// The characters that carry the checksum: everything after a leading "$".
std::string_view Body(std::string_view sentence) {
    if (!sentence.empty() && sentence.front() == '$') {
        sentence.remove_prefix(1);
    }
    return sentence;
}

}  // namespace

std::uint8_t NmeaChecksum(std::string_view text) {
    std::uint8_t sum = 0;
    for (const char c : text) {
        sum = static_cast<std::uint8_t>(sum ^ static_cast<std::uint8_t>(c));
    }
    return sum;
}

std::string AppendNmeaChecksum(std::string_view sentence) {
    const std::array<char, 2> hex = HexPair(NmeaChecksum(Body(sentence)));
    std::string out;
    out.reserve(sentence.size() + 3);
    out.append(sentence);
    out.push_back('*');
    out.append(hex.data(), hex.size());
    return out;
}

bool NmeaLineCheck(std::string& line) {
    const std::size_t n = line.size();
    if (n < 3) {
        return false;
    }
    const std::size_t starPos = n - 3;
    if (line[starPos] == '*') {
        // Characters from index 1 (after the "$") up to the "*", exclusive.
        const std::string_view body =
            starPos > 1 ? std::string_view(line).substr(1, starPos - 1) : std::string_view();
        const std::array<char, 2> expected = HexPair(NmeaChecksum(body));
        // Exact comparison: lower-case digits do not match.
        const bool good = line[n - 2] == expected[0] && line[n - 1] == expected[1];
        line.erase(starPos);
        return good;
    }
    if (line.find('*') != std::string::npos) {
        return false;
    }
    const bool knownTalker = line.starts_with("$GP") || line.starts_with("$P");
    return knownTalker && line.find(',') != std::string::npos;
}

}  // namespace horalux
