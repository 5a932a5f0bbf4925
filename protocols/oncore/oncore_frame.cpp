/*
 * Frames and checks Oncore "@@" messages. A compile-time table maps each two-letter identity to
 * its total wire length, and exclusive-or checksum helpers compute, append and verify the byte
 * that comes before CR LF. MotorolaMessageLength turns the two identity letters into one slot of a
 * 52x52 array filled from kIdentityLengths, so a look-up costs two index computations and one
 * read. MotorolaFrameCheck and both append functions use MotorolaChecksum over the bytes after
 * "@@", so the check side accepts what the append side produces. The echo functions render sent
 * bytes as text, and AppendHexByte builds each "<XX>" group.
 */
#include "protocols/oncore/oncore_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace horalux {
namespace {

// Identity letters map to 0..51: 'A'..'Z' then 'a'..'z'. -1 for any other
// byte, so an identity holding a digit or punctuation is simply unknown.
constexpr int LetterIndex(char c) {
    // Relies on 'A'..'Z' and 'a'..'z' each being contiguous, as in ASCII; 'Z' gives 25 and 'a'
    // gives 26, so the two ranges never share an index.
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return 26 + (c - 'a');
    }
    return -1;
}

constexpr std::size_t kLetters = 52;

struct IdentityLength {
    char first;
    char second;
    std::int16_t length;  // total bytes on the wire, "@@" through CR LF
};

// Total length of every received message identity the Oncore, M12, i-Lotus
// and Synergy SSR receivers send. "Ws" is listed with its usual 18 bytes;
// MotorolaMessageLength applies its 19-byte form.
constexpr IdentityLength kIdentityLengths[] = {
    {'A', 'A', 8},   {'A', 'B', 8},   {'A', 'C', 9},   {'A', 'D', 9},   {'A', 'E', 8},
    {'A', 'J', 8},   {'A', 'M', 11},  {'A', 'N', 8},   {'A', 'O', 8},   {'A', 'P', 8},
    {'A', 'Q', 8},   {'A', 'S', 8},   {'A', 'a', 10},  {'A', 'b', 10},  {'A', 'c', 11},
    {'A', 'd', 11},  {'A', 'e', 11},  {'A', 'f', 15},  {'A', 'g', 8},   {'A', 'h', 8},
    {'A', 'i', 9},   {'A', 'j', 8},   {'A', 'k', 9},   {'A', 'l', 9},   {'A', 'm', 12},
    {'A', 'n', 8},   {'A', 'p', 25},  {'A', 'q', 8},   {'A', 'r', 8},   {'A', 's', 20},
    {'A', 't', 8},   {'A', 'u', 12},  {'A', 'v', 8},   {'A', 'w', 8},   {'A', 'x', 9},
    {'A', 'y', 11},  {'A', 'z', 11},  {'B', 'a', 68},  {'B', 'b', 92},  {'B', 'c', 82},
    {'B', 'd', 23},  {'B', 'f', 80},  {'B', 'g', 122}, {'B', 'j', 8},   {'B', 'k', 69},
    {'B', 'l', 41},  {'B', 'n', 59},  {'B', 'o', 8},   {'C', 'a', 9},   {'C', 'b', 33},
    {'C', 'c', 80},  {'C', 'd', 171}, {'C', 'e', 52},  {'C', 'f', 7},   {'C', 'g', 8},
    {'C', 'h', 9},   {'C', 'j', 294}, {'C', 'k', 7},   {'C', 'o', 29},  {'E', 'a', 76},
    {'E', 'c', 100}, {'E', 'g', 158}, {'E', 'k', 71},  {'E', 'n', 69},  {'E', 'q', 96},
    {'F', 'a', 9},   {'F', 'd', 189}, {'G', 'a', 20},  {'G', 'b', 17},  {'G', 'c', 8},
    {'G', 'd', 8},   {'G', 'e', 8},   {'G', 'f', 9},   {'G', 'j', 21},  {'G', 'k', 13},
    {'G', 'l', 264}, {'H', 'a', 154}, {'H', 'b', 54},  {'H', 'n', 78},  {'H', 'r', 170},
    {'I', 'a', 10},  {'I', 'p', 127}, {'I', 'r', 7},   {'S', 'P', 11},  {'S', 'a', 184},
    {'S', 'c', 8},   {'S', 'm', 8},   {'S', 'o', 8},   {'S', 'p', 8},   {'S', 't', 8},
    {'S', 'x', 8},   {'S', 'z', 8},   {'T', 'f', 12},  {'T', 'i', 21},  {'T', 'j', 27},
    {'T', 'k', 65},  {'T', 'm', 19},  {'T', 'n', 11},  {'T', 'o', 142}, {'T', 'q', 7},
    {'T', 'r', 597}, {'T', 's', 17},  {'W', 'b', 9},   {'W', 'm', 22},  {'W', 'o', 9},
    {'W', 's', 18},
};

// kLengthBySlot[first * 52 + second]: the total length, 0 for an unknown
// identity. Built once at compile time from the list above.
constexpr std::array<std::int16_t, kLetters * kLetters> BuildLengthBySlot() {
    // Value-initialised with {}, so every slot with no row stays 0, which MotorolaMessageLength
    // treats as unknown. For example, 'H','a' lands at slot 7 * 52 + 26 = 390 and holds 154.
    std::array<std::int16_t, kLetters * kLetters> slots{};
    for (const IdentityLength& entry : kIdentityLengths) {
        const auto first = static_cast<std::size_t>(LetterIndex(entry.first));
        const auto second = static_cast<std::size_t>(LetterIndex(entry.second));
        slots[first * kLetters + second] = entry.length;
    }
    return slots;
}

constexpr std::array<std::int16_t, kLetters* kLetters> kLengthBySlot = BuildLengthBySlot();

// Two rows naming one identity write the same slot, so the count of non-zero slots falls below the
// row count and the static_assert fails at compile time.
constexpr std::size_t CountKnownSlots() {
    std::size_t count = 0;
    for (const std::int16_t length : kLengthBySlot) {
        count += length > 0 ? 1U : 0U;
    }
    return count;
}

// A listed identity twice (the later row silently winning) would show here.
static_assert(CountKnownSlots() == std::size(kIdentityLengths), "duplicate identity in the list");

// Used for "@@Ws" only when exactly this many bytes are held; the table row keeps 18.
constexpr int kWsLongLength = 19;

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// "@@Tk" echoes its text part up to and including this index.
constexpr std::size_t kTkLastTextIndex = 58;
constexpr std::size_t kIdentityEnd = 4;  // "@@" and the two identity letters

// The cast to unsigned char keeps bytes above 0x7F from producing a negative index. For 0x2D, 0x2D
// >> 4 = 2 and 0x2D & 0x0F = 13, which gives "<2D>".
void AppendHexByte(std::string& out, char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto value = static_cast<unsigned char>(byte);
    out += '<';
    out += kDigits[value >> 4U];
    out += kDigits[value & 0x0FU];
    out += '>';
}

}  // namespace

int MotorolaMessageLength(std::string_view held) {
    // With fewer than 7 bytes the result is always -1, even when held[2] and held[3] already name
    // a known identity; this also keeps the indexing below inside held.
    if (held.size() < static_cast<std::size_t>(kMotorolaMinMessageLength)) {
        return -1;
    }
    // held[0] and held[1] are not checked for "@@" here; only the identity letters decide the
    // result.
    const int first = LetterIndex(held[2]);
    const int second = LetterIndex(held[3]);
    if (first < 0 || second < 0) {
        return -1;
    }
    const int length = kLengthBySlot[static_cast<std::size_t>(first) * kLetters +
                                     static_cast<std::size_t>(second)];
    if (length == 0) {
        return -1;
    }
    // This exception is checked after the table look-up, so it applies only to a known identity:
    // 18 or 20 bytes held give 18, and exactly 19 give 19.
    if (held[2] == 'W' && held[3] == 's' &&
        held.size() == static_cast<std::size_t>(kWsLongLength)) {
        return kWsLongLength;
    }
    return length;
}

std::uint8_t MotorolaChecksum(std::string_view body) {
    // Every operand is below 256, so the cast back to uint8_t loses nothing; an empty body gives
    // 0.
    unsigned int sum = 0;
    for (const char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    return static_cast<std::uint8_t>(sum);
}

bool MotorolaFrameCheck(std::string_view message) {
    const std::size_t size = message.size();
    if (size < static_cast<std::size_t>(kMotorolaMinMessageLength) || message[0] != '@' ||
        message[1] != '@') {
        return false;
    }
    if (message[size - 2] != kCr || message[size - 1] != kLf) {
        return false;
    }
    // The ASCII position message carries no checksum the receiver side checks.
    if (message[2] == 'E' && message[3] == 'q') {
        return true;
    }
    // Reading from the end, the checksum is at size - 3 and CR LF follows it. The body starts at
    // index 2 and runs for size - 5 bytes. For "@@Cf%\r\n" the body is "Cf", whose exclusive-or
    // 0x25 equals '%'.
    const auto checksum = static_cast<std::uint8_t>(message[size - 3]);
    return MotorolaChecksum(message.substr(2, size - 5)) == checksum;
}

std::string AppendMotorolaChecksum(std::string_view command) {
    std::string out(command);
    // A command of two bytes or fewer gets an empty body, so the byte appended is 0. No check is
    // made that the command starts with "@@".
    const std::string_view body = command.size() > 2 ? command.substr(2) : std::string_view{};
    out += static_cast<char>(MotorolaChecksum(body));
    return out;
}

bool TryAppendMotorolaChecksum(std::string& command) {
    // The byte is appended only after every check passes, so a refused command is left unchanged.
    if (command.size() < kIdentityEnd || command[0] != '@' || command[1] != '@') {
        return false;
    }
    command += static_cast<char>(MotorolaChecksum(std::string_view(command).substr(2)));
    return true;
}

std::string MotorolaEchoText(std::string_view commandWithChecksum) {
    // For "@@Tk", textEnd is 59; any other command shows four bytes as text. substr clamps to the
    // size, so a shorter command is shown entirely as text, and text.size() rather than textEnd
    // marks where the hexadecimal part starts.
    const bool isTk = commandWithChecksum.substr(0, kIdentityEnd) == "@@Tk";
    const std::size_t textEnd = isTk ? kTkLastTextIndex + 1 : kIdentityEnd;
    const std::string_view text = commandWithChecksum.substr(0, textEnd);
    std::string out(text);
    out += BinaryEchoText(commandWithChecksum.substr(text.size()));
    return out;
}

std::string BinaryEchoText(std::string_view bytes) {
    std::string out;
    // Each byte becomes exactly four characters, so this reserve is the final size.
    out.reserve(bytes.size() * 4);
    for (const char c : bytes) {
        AppendHexByte(out, c);
    }
    return out;
}

}  // namespace horalux
