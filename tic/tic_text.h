// The texts of a time interval counter: turning a counter's reading into
// microseconds, the record field style, and the C-locale number formats the
// TIC records use. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/c_format.h"

namespace horalux {

// The TIC ports are numbered 1..kTicPortCount (indexes 0..7).
inline constexpr int kTicPortCount = 8;
// At most this many TIC items wait for the engine; a new one is dropped.
inline constexpr std::size_t kTicRxLimit = 20;
// A reading whose magnitude reaches this (µs, about 11.6 days) is no time
// interval: the counters' "no reading" values (9.91E+37 for not-a-number,
// 9.9E+37 for overflow) are taken for what they are and never averaged.
inline constexpr double kMaxTicReadingUs = 1e12;

// Decides which of '.' and ',' is the decimal separator, removes the
// thousands separators and makes the decimal one '.':
// two or more '.': '.' groups thousands, ',' is decimal; else two or more
// ',': ',' groups thousands, '.' is decimal; one of each: the last one is
// decimal; a single one alone is decimal. "1.234,5 us" and "1,234.5 us"
// both give "1234.5 us".
[[nodiscard]] std::string NormalizeSeparators(std::string_view data);

// A reading (after NormalizeSeparators) in microseconds as text, or nullopt
// for a non-reading. The number is the leading run of "0123456789." after
// trimming (so a sign makes a non-reading); the first character after it
// (blanks skipped) is the unit: 's' (x 1000000, "%.13g"), 'm' (x 1000),
// 'u' (the number text as it is), 'n' (x 0.001), 'e'/'E' (the rest is a
// decimal exponent x: number x 10^(x+6) as "%.6f", so a "%.14e" reading in
// seconds becomes µs with six decimals). No number, another unit letter or
// none, a value that is not a finite number, or one of kMaxTicReadingUs or
// more: nullopt.
[[nodiscard]] std::optional<std::string> ToMicroseconds(std::string_view data);

// Trims, turns every run of spaces into one, then style 1 makes each space
// ",", style 2 a tab, style 0 (and any other) keeps spaces.
[[nodiscard]] std::string ApplyFileStyle(std::string_view record, int style);

// The whole text trimmed of blanks (space, tab, CR, LF) at both ends.
[[nodiscard]] std::string_view TrimTicText(std::string_view text);

// A whole text read as a double in the C locale ("1.5", "-2e-7"); nullopt
// for anything else (blanks, a leading '+', trailing characters).
[[nodiscard]] std::optional<double> ParseDouble(std::string_view text);

}  // namespace horalux
