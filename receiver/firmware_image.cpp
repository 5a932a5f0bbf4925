/*
 * Reads and checks firmware images before anything is sent, and computes the requests derived from
 * them. PlanHexUpload splits an Intel HEX file into lines and decodes each record. It checks the
 * record's length, checksum, type and address against a running base address, and refuses the
 * whole file with a line number at the first fault. Small helpers decide what a loader answer
 * means and whether the processor or a file's name allows the serial loader, and build the texts
 * shown to the user. The engine helpers read an engine image's header words into the verification
 * payload, take the generation from the version message's hardware text, and derive the ROM size,
 * the CRC address and the ROM version from it. Nothing keeps state between calls.
 */
#include "receiver/firmware_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace horalux {

namespace {

// Returns -1 for any character that is not a hexadecimal digit; RecordBytes treats a negative
// value as a refusal.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII only, so the result does not depend on the locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

HexPlanResult Refuse(std::size_t lineNumber, std::string_view reason) {
    HexPlanResult out;
    out.error = "Line " + std::to_string(lineNumber) + ": " + std::string(reason);
    return out;
}

// The record's bytes (count through checksum), or an empty text with the
// reason set.
std::string RecordBytes(std::string_view line, std::string& reason) {
    // 11 characters is ":" plus 10 digits: the smallest record, with count, two address bytes,
    // type and checksum, and no data.
    if (line.size() < 11) {
        reason = "record too short";
        return {};
    }
    const std::string_view digits = line.substr(1);
    if (digits.size() % 2 != 0) {
        reason = "odd number of hexadecimal digits";
        return {};
    }
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexValue(digits[i]);
        const int low = HexValue(digits[i + 1]);
        if (high < 0 || low < 0) {
            reason = "not a hexadecimal digit";
            return {};
        }
        // Two digits give one byte: "1F" gives 1 * 16 + 15 = 31.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    // At least 5 bytes come back on success, so an empty result can only mean a refusal.
    return bytes;
}

std::uint8_t At(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

void PutWord(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}

}  // namespace

// The share of the file read up to the end of record i: a record ending at byte 500 of a 1000-byte
// file gives 50. An index past the last record, or an empty file, gives 100.
std::int32_t HexUploadPlan::ProgressPercent(std::size_t i) const {
    if (i >= records.size() || fileBytes == 0) {
        return 100;
    }
    const std::size_t percent = records[i].fileOffsetEnd * 100 / fileBytes;
    return static_cast<std::int32_t>(std::min<std::size_t>(percent, 100));
}

HexPlanResult PlanHexUpload(std::string_view file) {
    // Checked before any parsing, so an oversized file is never read.
    if (file.size() > kMaxHexFileBytes) {
        HexPlanResult out;
        out.error = "The file is larger than " + std::to_string(kMaxHexFileBytes) + " bytes.";
        return out;
    }
    HexUploadPlan plan;
    plan.fileBytes = file.size();
    // Applies only to the data records that follow the address record setting it.
    std::uint32_t base = 0;  // segment (type 2) or linear (type 4) base address
    bool ended = false;
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    while (at < file.size()) {
        ++lineNumber;
        const std::size_t lf = file.find('\n', at);
        // The last line may lack an LF; it then runs to the end of the file.
        const std::size_t next = lf == std::string_view::npos ? file.size() : lf + 1;
        std::string_view line =
            file.substr(at, (lf == std::string_view::npos ? file.size() : lf) - at);
        at = next;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // The 0x1A character is passed over only as the file's last line, because at has already
        // moved past this line.
        if (line.empty() || (line == "\x1A" && at == file.size())) {
            continue;
        }
        if (ended) {
            return Refuse(lineNumber, "text after the end record");
        }
        if (line[0] != ':') {
            return Refuse(lineNumber, "not a record (does not start with ':')");
        }
        std::string reason;
        const std::string bytes = RecordBytes(line, reason);
        if (bytes.empty()) {
            return Refuse(lineNumber, reason);
        }
        const std::size_t count = At(bytes, 0);
        // A count of 16 needs 21 bytes: count, two address bytes, type, 16 data bytes and
        // checksum.
        if (bytes.size() != count + 5) {
            return Refuse(lineNumber, "length does not match the byte count");
        }
        // The checksum byte is included, so a valid record adds up to 0 mod 256: ":00000001FF"
        // gives 1 + 0xFF = 0x100.
        std::uint8_t sum = 0;
        for (const char b : bytes) {
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(b));
        }
        if (sum != 0) {
            return Refuse(lineNumber, "bad checksum");
        }
        HexRecord record;
        record.lineNumber = lineNumber;
        record.line = std::string(line);
        record.type = At(bytes, 3);
        // at already points past this line's LF, so the value includes the line end.
        record.fileOffsetEnd = at;
        // The address field is big-endian.
        const std::uint32_t offset = (static_cast<std::uint32_t>(At(bytes, 1)) << 8) | At(bytes, 2);
        const std::string_view data = std::string_view(bytes).substr(4, count);
        switch (record.type) {
            case 0: {
                // Added in 64 bits so base + offset + count cannot wrap. Base 0xF0000, offset
                // 0xFFF0 and 16 bytes end exactly at 0x100000 and are accepted.
                const std::uint64_t first = static_cast<std::uint64_t>(base) + offset;
                if (first + count > kHexImageBytes) {
                    return Refuse(lineNumber, "data outside the image");
                }
                record.address = static_cast<std::uint32_t>(first);
                record.data = std::string(data);
                plan.dataBytes += count;
                break;
            }
            case 1:
                if (count != 0) {
                    return Refuse(lineNumber, "end record with data");
                }
                ended = true;
                break;
            case 2:
            case 4: {
                if (count != 2) {
                    return Refuse(lineNumber, "address record without two bytes");
                }
                const std::uint32_t value =
                    (static_cast<std::uint32_t>(At(data, 0)) << 8) | At(data, 1);
                // Type 2 shifts by 4 and type 4 by 16: 0x1000 as a segment and 0x0001 as a linear
                // base both give 0x10000.
                base = record.type == 2 ? value << 4 : value << 16;
                break;
            }
            // Only the length of start address records is checked; they stay in the plan with no
            // address.
            case 3:
            case 5:
                if (count != 4) {
                    return Refuse(lineNumber, "start address record without four bytes");
                }
                break;
            default:
                return Refuse(lineNumber, "unknown record type");
        }
        // Address and end records go into the plan as well, so every record line is sent in file
        // order.
        plan.records.push_back(std::move(record));
    }
    // The fault is reported against the line after the last line read.
    if (!ended) {
        return Refuse(lineNumber + 1, "the file ends without the end record");
    }
    HexPlanResult out;
    out.plan = std::move(plan);
    return out;
}

// Only the first character counts; the rest of the message is ignored.
LoaderAnswer ClassifyLoaderAnswer(std::string_view message) {
    if (message.empty()) {
        return LoaderAnswer::Other;
    }
    switch (message[0]) {
        case '\x06':
            return LoaderAnswer::Ack;
        case '\x15':
            return LoaderAnswer::Nak;
        case '\x11':
        case '\x13':
            return LoaderAnswer::FlowControl;
        default:
            return LoaderAnswer::Other;
    }
}

bool HasSerialBootLoader(ReceiverModel model, float firmwareVersion) {
    // Any model code outside 22..25 has a loader whatever its version.
    const std::int32_t code = ModelCode(model);
    // Compared as the float the identity holds: 3.85F is just below 3.85.
    return !(code >= 22 && code <= 25 && firmwareVersion >= 3.85F);
}

std::optional<double> HexFileNameVersion(std::string_view name) {
    // i + 3 < size makes sure "_", digit, "." and digit can all be read.
    for (std::size_t i = 0; i + 3 < name.size(); ++i) {
        if (name[i] == '_' && IsDigit(name[i + 1]) && name[i + 2] == '.' && IsDigit(name[i + 3])) {
            // Digits, ".", digits: the version as a decimal number.
            std::size_t end = i + 1;
            while (end < name.size() && IsDigit(name[end])) {
                ++end;
            }
            // name[i + 2] is ".", so the first digit run is a single digit and end stops at the
            // ".". For "_3.84.hex" the fraction runs over "84" and the number is "3.84".
            std::size_t fraction = end + 1;
            while (fraction < name.size() && IsDigit(name[fraction])) {
                ++fraction;
            }
            const std::string number(name.substr(i + 1, fraction - (i + 1)));
            return std::strtod(number.c_str(), nullptr);
        }
    }
    return std::nullopt;
}

HexFileVerdict CheckHexFileName(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    constexpr std::string_view kXc16 = "ssr-xc16";
    // A case-insensitive prefix test; only the name's character is lowered, because kXc16 is
    // already lower case.
    if (name.size() >= kXc16.size() && std::equal(kXc16.begin(), kXc16.end(), name.begin(),
                                                  [](char a, char b) { return a == Lower(b); })) {
        return HexFileVerdict::Refuse;
    }
    const std::optional<double> version = HexFileNameVersion(name);
    if (!version) {
        return HexFileVerdict::Ask;
    }
    // The small tolerance lets a parsed "3.85" count as 3.85 or later.
    return *version >= 3.85 - 1e-9 ? HexFileVerdict::Refuse : HexFileVerdict::Accept;
}

std::string NoSerialLoaderReceiverText(std::string_view firmwareText) {
    return "This receiver reports firmware version " + std::string(firmwareText) +
           ", which has no serial\nboot-loader: SSR-128 firmware 3.85 and later, and every "
           "SSR-XC16\nfirmware, are loaded with a hardware programmer only.\n\nNo upload was "
           "attempted.";
}

std::string NoSerialLoaderFileText(std::string_view path) {
    return std::string(path) +
           "\n\nis firmware that has no serial boot-loader (SSR-128 firmware 3.85\nand later, and "
           "every SSR-XC16 firmware). It is loaded with a\nhardware programmer only; sending it "
           "through the receiver's serial\nloader has left receivers unusable.\n\nNo upload was "
           "attempted.";
}

std::string UnknownVersionFileQuestion(std::string_view path) {
    return std::string(path) +
           "\n\ndoes not say in its name which firmware version it holds.\nSSR-128 firmware 3.85 "
           "and later, and every SSR-XC16 firmware, have\nno serial boot-loader and are loaded "
           "with a hardware programmer;\nsending such an image through the serial loader has "
           "left receivers\nunusable.\n\nIs this image SSR-128 firmware 3.84 or earlier? "
           "Continue only if so.";
}

// ------------------------------------------------------ the u-blox engine

std::optional<std::uint32_t> LittleEndianWord(std::string_view bytes, std::size_t offset) {
    // The first test keeps size - offset from wrapping. For a 10-byte text, offset 8 leaves 2
    // bytes and gives nullopt.
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(At(bytes, offset + i)) << (8 * i);
    }
    return value;
}

EngineImageResult ReadEngineImage(std::string_view bytes) {
    EngineImageResult out;
    // Refuses 47 bytes or fewer, so a valid image has at least 48 bytes, which covers the header
    // words read below.
    if (bytes.size() <= 47) {
        out.error = "Error: The image file is too small.\n";
        return out;
    }
    if (bytes.size() > kMaxEngineImageBytes) {
        out.error = "Error: The image file is too large.\n";
        return out;
    }
    EngineImage image;
    const std::string_view magic = bytes.substr(0, 4);
    if (magic == "UBX5") {
        image.series = 50;
    } else if (magic == "UB51") {
        image.series = 60;
    } else if (magic == "UBX7") {
        image.series = 70;
    } else if (magic == "UBX8") {
        image.series = 80;
    } else {
        char text[80];
        // %04X shows every digit of the word, so "ABCD" appears as 0x44434241; non-printable bytes
        // are shown as ".".
        const std::uint32_t word = *LittleEndianWord(bytes, 0);
        auto shown = [](char c) { return c >= 32 && c <= 126 ? c : '.'; };
        std::snprintf(text, sizeof text, "Image magic word invalid: 0x%04X / '%c%c%c%c'", word,
                      shown(magic[0]), shown(magic[1]), shown(magic[2]), shown(magic[3]));
        out.error = text;
        return out;
    }
    std::copy(magic.begin(), magic.end(), image.name.begin());
    image.magic = *LittleEndianWord(bytes, 0);
    image.start = *LittleEndianWord(bytes, 12);
    // Rounded down to a multiple of 4: 0x00800042 becomes 0x00800040.
    image.endWord = *LittleEndianWord(bytes, 20) & ~std::uint32_t{3};
    // E is an offset into the image; E - 4 is sent as a length.
    const std::uint64_t e = image.endWord >= image.start ? image.endWord - image.start : 0;
    // E >= 4 keeps E - 4 from wrapping, and E + 8 <= size keeps both words at E and E + 4 inside
    // the image. With S = 0x800000 and endWord 0x800040, E = 64 and the length sent is 60.
    if (image.endWord < image.start || e < 4 || e + 8 > bytes.size()) {
        out.error = "Error: The image file's offsets lie outside it.\n";
        return out;
    }
    const auto offset = static_cast<std::size_t>(e);
    PutWord(image.verifyPayload, image.start);
    PutWord(image.verifyPayload, static_cast<std::uint32_t>(e - 4));
    PutWord(image.verifyPayload, *LittleEndianWord(bytes, offset));
    PutWord(image.verifyPayload, *LittleEndianWord(bytes, offset + 4));
    out.image = image;
    return out;
}

std::int32_t EngineGeneration(std::string_view monVerPayload) {
    // A payload shorter than 40 bytes has no complete hardware text, so it counts as an unknown
    // generation.
    if (monVerPayload.size() < 40) {
        return 0;
    }
    std::string_view hw = monVerPayload.substr(30, 10);
    // Cuts the text at the first NUL; with no NUL, find returns npos and all 10 characters are
    // kept.
    hw = hw.substr(0, std::min(hw.size(), hw.find('\0')));
    if (hw == "00080000") {
        return 80;
    }
    if (hw == "00070000") {
        return 70;
    }
    if (hw == "00040007") {
        return 60;
    }
    if (hw == "00040006") {
        return 51;
    }
    if (hw == "00040005") {
        return 50;
    }
    return 0;
}

std::uint32_t EngineRomSize(std::int32_t generation) {
    switch (generation) {
        case 50:
            return 0x60000;
        case 51:
        case 60:
            return 0x70000;
        case 70:
            return 0x80000;
        case 80:
            return 0x88000;
        default:
            return 0;
    }
}

std::string EngineMemoryReadPayload(std::uint32_t address, std::uint32_t size) {
    std::string out;
    PutWord(out, address);
    PutWord(out, size);
    PutWord(out, 0);
    return out;
}

std::uint32_t EngineRomCrcAddress(std::int32_t generation) {
    const std::uint32_t size = EngineRomSize(generation);
    if (size == 0) {
        return 0;
    }
    // Generation 80 gives 0x88000 - 4 = 0x87FFC; generation 50 gives 0x60000 - 4 + 0x200000 =
    // 0x25FFC. Generations 51 and 60 also get the 0x200000 offset, and an unknown generation gives
    // 0.
    return size - 4 + (generation < 70 ? 0x200000U : 0U);
}

std::optional<std::int32_t> EngineRomVersion(std::uint32_t romCrc) {
    struct Known {
        std::uint32_t crc;
        std::int32_t version;
    };
    // Listed in ascending CRC order, though the linear search below does not depend on the order.
    static constexpr std::array<Known, 17> kKnown = {{
        {0x00000000, 200},
        {0x041D115D, 22},
        {0x100E368D, 100},
        {0x288646C9, 602},
        {0x2BA123BA, 601},
        {0x3CB3E4FF, 400},
        {0x494DF1F9, 703},
        {0x806AF596, 500},
        {0xA15AF099, 201},
        {0xB5CD6FC1, 600},
        {0xB94D4114, 701},
        {0xD5FCE753, 10},
        {0xDFAA666C, 21},
        {0xE046F6C8, 300},
        {0xEA00D0BD, 510},
        {0xED152ADE, 14},
        {0xFCE598B1, 11},
    }};
    for (const Known& k : kKnown) {
        if (k.crc == romCrc) {
            return k.version;
        }
    }
    // A CRC that is not in the table gives no version; the caller reports it as an unknown ROM.
    return std::nullopt;
}

}  // namespace horalux
