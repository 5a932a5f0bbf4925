// CMC Allstar/Superstar commands: the CMC rows of the manual command
// catalogue and the command access code that many commands begin with.
//
// Catalogue rows: the key is the identity in decimal, the prefix the
// identity in hexadecimal digits, the length the number of payload bytes,
// and the default parameters hexadecimal digit pairs, one per payload byte
// (row "2" holds its access code as plain text instead). The rows that
// begin with the command access code hold kCmcDefaultAccessCode; a
// configured code takes its place through CmcDefaultParameters.
//
// Constant data and pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "protocols/oncore/oncore_commands.h"

namespace horalux {

// The command access code a receiver accepts when none is configured.
inline constexpr std::string_view kCmcDefaultAccessCode = "KXVT-517";
inline constexpr std::size_t kCmcAccessCodeChars = 8;

// An access code the receiver can take: exactly kCmcAccessCodeChars
// printable ASCII characters (0x20..0x7E).
[[nodiscard]] bool IsValidCmcAccessCode(std::string_view code);

inline constexpr std::size_t kCmcCommandCount = 33;
extern const std::array<OncoreCommandEntry, kCmcCommandCount> kCmcCommands;

// The row whose key is exactly `key`; null when there is none.
[[nodiscard]] const OncoreCommandEntry* FindCmcCommand(std::string_view key);

// Bytes as upper-case hexadecimal digit pairs.
[[nodiscard]] std::string CmcHexDigits(std::string_view bytes);

// The default parameters of a row with accessCode in place of
// kCmcDefaultAccessCode (as text in row "2", as hexadecimal digits in the
// others). An accessCode that is not valid (IsValidCmcAccessCode) leaves
// the default code in place.
[[nodiscard]] std::string CmcDefaultParameters(const OncoreCommandEntry& row,
                                               std::string_view accessCode);

}  // namespace horalux
