/*
 * Turns an NMEA command into its sendable form, replacing any old checksum suffix with a fresh
 * one.
 */
#include "protocols/nmea/nmea_commands.h"

#include "protocols/nmea/nmea_checksum.h"

namespace horalux {

std::string CompleteNmeaCommand(std::string_view text) {
    constexpr std::size_t kShortestCommand = 7;  // "$" and a six-character head
    // The size test comes first, so front() never sees an empty text.
    if (text.size() < kShortestCommand || text.front() != '$') {
        return std::string(text);
    }
    if (text[text.size() - 3] == '*') {
        text.remove_suffix(3);
    }
    return AppendNmeaChecksum(text);
}

}  // namespace horalux
