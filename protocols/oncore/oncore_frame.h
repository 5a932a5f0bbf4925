// The Motorola Oncore "@@" binary frame: "@@", a two-letter identity, a
// payload whose size the identity fixes, an exclusive-or checksum byte and
// CR LF. Messages travel through the program as std::string holding one byte
// per char.
//
// Every function here is pure (no state, no I/O) and may run on any thread;
// the receive thread's framer calls MotorolaMessageLength for every line feed
// it sees, so that function is a table look-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace horalux {

// Total length on the wire ("@@", identity, payload, checksum, CR LF) of the
// received message that `held` begins, from its identity (held[2], held[3]).
// -1 (unknown) when fewer than 7 bytes are held or the identity is not a
// known one. `held` is every byte collected so far: "@@Ws" is 19 bytes long
// when exactly 19 are held, else 18.
[[nodiscard]] int MotorolaMessageLength(std::string_view held);

// Exclusive-or of every byte of `body` (the identity and payload: the bytes
// after "@@", without checksum and CR LF).
[[nodiscard]] std::uint8_t MotorolaChecksum(std::string_view body);

// The receive-side check of a whole message (from "@@" through CR LF):
// "@@Eq" passes when it ends with CR LF; any other passes when it ends with
// CR LF and the exclusive-or of the bytes after "@@" and before the checksum
// equals the checksum byte.
[[nodiscard]] bool MotorolaFrameCheck(std::string_view message);

// command ("@@", identity, parameters) followed by its checksum byte: the
// exclusive-or of every byte after "@@". CR LF is added by the transmit side.
[[nodiscard]] std::string AppendMotorolaChecksum(std::string_view command);

// Shortest and longest total length of any known received message ("@@Cf"
// and "@@Tr"), CR LF included. A framer holding more than the longest length
// without a match can drop what it holds.
inline constexpr int kMotorolaMinMessageLength = 7;
inline constexpr int kMotorolaMaxMessageLength = 597;

// The validated form of AppendMotorolaChecksum for texts that may not be
// Motorola commands at all: when `command` holds at least "@@" and a
// two-letter identity (4 bytes, starting "@@"), appends the checksum byte and
// returns true; otherwise leaves `command` untouched and returns false.
// Every byte after "@@" counts, a 0x2A ('*') in the parameters included: a
// parameter byte is data, never a checksum marker.
[[nodiscard]] bool TryAppendMotorolaChecksum(std::string& command);

// The raw data window's text for a Motorola command as sent (checksum
// included, without CR LF and without the "<- " prefix the caller adds): the
// first four bytes ("@@" and identity) as text, then every further byte as
// "<%02.2X>" (two upper-case hexadecimal digits in angle brackets). For
// "@@Tk" the bytes at indexes 0 to 58 inclusive are shown as text: in a full
// 63-byte command they are "@@Tk" and its 55 characters of manufacturing text,
// and the 0xFF marker, the two sum bytes and the checksum that follow are
// shown in hexadecimal. A command
// shorter than that is shown as text entirely.
[[nodiscard]] std::string MotorolaEchoText(std::string_view commandWithChecksum);

// The raw data window's text for a binary command of any protocol: every byte
// as "<%02.2X>", for example bytes 01 2D -> "<01><2D>". Empty for no bytes.
[[nodiscard]] std::string BinaryEchoText(std::string_view bytes);

}  // namespace horalux
