/*
 * Splits a byte stream into lines and answers each colon-prefixed hex record with an ACK, a NAK or
 * nothing. Receive collects bytes into input and hands each finished line to TakeLine. TakeLine
 * uses RecordBytes to turn the digits into bytes, then checks the length and the checksum and
 * stores data bytes in image at base plus the record address. The partial line, base, the end flag
 * and the counters all persist between calls, so a record may arrive split over any number of
 * Receive calls. After an end record every later line is ignored.
 */
#include "sim/sim_boot_loader.h"

#include <optional>
#include <vector>

namespace horalux::sim {

namespace {

// A line longer than this without an LF is garbage and is dropped.
constexpr std::size_t kMaxLoaderLine = 600;

// Maps one hex digit of either case to 0 to 15; any other character gives nullopt, which makes the
// whole record a NAK.
std::optional<std::uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return std::nullopt;
}

// The record's bytes (count, address, type, data, checksum); nullopt when a
// digit is bad or their number is odd.
std::optional<std::vector<std::uint8_t>> RecordBytes(std::string_view digits) {
    // Checking the count first guarantees that digits[i + 1] below never reads past the end.
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const auto high = HexDigit(digits[i]);
        const auto low = HexDigit(digits[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>((*high << 4) | *low));
    }
    return bytes;
}

}  // namespace

std::string CSimBootLoader::Receive(std::string_view bytes) {
    std::string answers;
    for (const char c : bytes) {
        if (c != '\n') {
            input.push_back(c);
            // Clearing keeps the buffer bounded; bytes that arrive after the clear start a new
            // line.
            if (input.size() > kMaxLoaderLine) {
                input.clear();
            }
            continue;
        }
        std::string_view line = input;
        // Only one CR before the LF is removed, so CR LF lines and bare LF lines are answered
        // alike.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        answers += TakeLine(line);
        input.clear();
    }
    return answers;
}

std::string CSimBootLoader::TakeLine(std::string_view line) {
    // An empty line also fails starts_with, so it gets no answer and no count.
    if (endSeen || !line.starts_with(':')) {
        return {};
    }
    const auto bytes = RecordBytes(line.substr(1));
    std::uint8_t sum = 0;
    if (bytes) {
        for (const std::uint8_t b : *bytes) {
            sum = static_cast<std::uint8_t>(sum + b);
        }
    }
    // Worked example: ":0400000001020304F2" gives nine bytes, which is 5 plus the count of 4;
    // 04+01+02+03+04 is 0x0E, and 0x0E+0xF2 wraps to 0, so the record is accepted.
    if (!bytes || bytes->size() < 5 || bytes->size() != 5U + (*bytes)[0] || sum != 0) {
        ++naks;
        return std::string(1, kSimLoaderNak);
    }
    const std::vector<std::uint8_t>& r = *bytes;
    const std::uint8_t count = r[0];
    const auto address = static_cast<std::uint32_t>((r[1] << 8) | r[2]);
    const std::uint8_t type = r[3];
    const auto word = [&r]() { return static_cast<std::uint32_t>((r[4] << 8) | r[5]); };
    switch (type) {
        case 0:
            for (std::uint32_t i = 0; i < count; ++i) {
                // The sum is not wrapped at 16 bits: with base 0x10000 and address 0x0002, the
                // byte lands at 0x10002.
                image[base + address + i] = r[4 + i];
            }
            break;
        case 1:
            endSeen = true;
            return {};  // the end record gets no answer
        case 2:
            if (count != 2) {
                ++naks;
                return std::string(1, kSimLoaderNak);
            }
            // A segment value of 0x1000 gives base 0x10000; the linear case below turns 0x0002
            // into 0x20000.
            base = word() << 4;
            break;
        case 4:
            if (count != 2) {
                ++naks;
                return std::string(1, kSimLoaderNak);
            }
            base = word() << 16;
            break;
        default:
            break;  // start addresses: nothing to keep
    }
    // Only acknowledged records are counted here; the end record and ignored lines are counted
    // neither here nor in naks.
    ++acks;
    return std::string(1, kSimLoaderAck);
}

}  // namespace horalux::sim
