// NMEA 0183 sentence checksums: the exclusive-or of every character between
// "$" and "*", written as two upper-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace horalux {

// Exclusive-or of every byte of text.
[[nodiscard]] std::uint8_t NmeaChecksum(std::string_view text);

// sentence ("$" and body, no "*") followed by "*" and the checksum of every
// character after the leading "$" as two upper-case hex digits ("%2.2X").
[[nodiscard]] std::string AppendNmeaChecksum(std::string_view sentence);

// The framers' check of a received line (without CR LF):
// - fewer than 3 characters: fails;
// - third character from the end is "*": the exclusive-or of the characters
//   after the leading "$" and before the "*" must equal the last two
//   characters read as upper-case hex ("%2.2X", case included); the "*" and
//   the two digits are removed whatever the result;
// - no "*" at all: passes when the line starts "$GP" or "$P" and contains ",";
// - otherwise fails.
// Returns whether the line passed.
[[nodiscard]] bool NmeaLineCheck(std::string& line);

}  // namespace horalux
