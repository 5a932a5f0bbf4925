// Command catalogues of the manual command dialog: one row per command the
// user can pick, with the text that starts the command when sent, a help
// line and proposed parameters. The row layout is shared by the catalogues of
// every protocol; the Motorola binary and Motorola NMEA catalogues live here.
//
// Constant tables only; every function may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace horalux {

struct OncoreCommandEntry {
    // Shown in the command box and used to find the row (exact, case
    // sensitive: "@@SP" and "@@Sp" are different commands).
    std::string_view key;
    // What the command starts with when sent: "@@" and the identity, or an
    // NMEA sentence head such as "$PMOTG,GGA,".
    std::string_view prefix;
    // Help line under the command box; the bracket names the receiver
    // families and firmware that accept the command ("UT>2.0": UT firmware
    // above 2.0).
    std::string_view description;
    // Total length of the command as sent, checksum and CR LF included; for
    // NMEA rows the sentence length without the leading "$". Informative
    // only; -1 where a catalogue gives none.
    std::int32_t length;
    // Proposed parameters: hexadecimal digit pairs, one pair per byte, for
    // binary rows; plain text for NMEA rows; empty when the user must supply
    // all of them.
    std::string_view defaultParameters;
};

// Longest text each field holds in any catalogue, in characters: what fits
// fixed-size, zero-terminated fields of 10, 17, 67 and 50 characters, so that
// rows can be copied into such storage without truncation.
inline constexpr std::size_t kCommandKeyMaxChars = 9;
inline constexpr std::size_t kCommandPrefixMaxChars = 16;
inline constexpr std::size_t kCommandDescriptionMaxChars = 66;
inline constexpr std::size_t kCommandDefaultsMaxChars = 49;

// Motorola binary commands, in the order the command box lists them. For
// every row the prefix equals the key.
extern const std::array<OncoreCommandEntry, 103> kOncoreBinaryCommands;

// Commands offered while a Motorola-protocol receiver runs in its NMEA mode;
// here the key is the sentence the user knows and the prefix what is sent.
extern const std::array<OncoreCommandEntry, 9> kOncoreNmeaCommands;

// The row of `catalogue` whose key equals `key` exactly; nullptr when none
// does. The returned pointer points into `catalogue`.
[[nodiscard]] const OncoreCommandEntry* FindOncoreCommand(
    std::span<const OncoreCommandEntry> catalogue, std::string_view key);

// Whether the binary catalogue shows `row` for the receiver model `rxModel`:
// the eight Synergy rows whose key contains "@@S" only for the Synergy SSR
// models (22 to 25); every other row always.
[[nodiscard]] bool IsOncoreCommandOffered(const OncoreCommandEntry& row, std::int32_t rxModel);

}  // namespace horalux
