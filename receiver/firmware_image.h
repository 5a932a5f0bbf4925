// Firmware images for the receiver, read and checked before anything is
// sent: Intel HEX files for the serial boot loader of a Synergy SSR
// receiver's processor, and binary images of the u-blox GPS engine inside
// such a receiver. Only reading, checking and planning live here: which
// records go out in which order, what counts as the loader's answer, and
// the engine's identification and verification requests.
//
// Every check runs on the whole file first: a file that is too large, a
// record that is malformed (checksum, length, digits, a stray character, a
// missing end record) or an address outside the image is refused with the
// number of its line before the first byte is sent.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/receiver_state.h"

namespace horalux {

// ------------------------------------------------ the processor's loader

// Files larger than this are refused unread: the processor's images are a
// few hundred kilobytes of HEX text.
inline constexpr std::size_t kMaxHexFileBytes = 4U * 1024U * 1024U;
// Data may lie at addresses 0 .. kHexImageBytes - 1 (a 20-bit segment
// address space and more than the processor's flash).
inline constexpr std::uint64_t kHexImageBytes = 0x100000;

// One record of the file, in file order.
struct HexRecord {
    std::size_t lineNumber = 0;  // 1 for the file's first line
    std::string line;            // sent as it stands; the transmit side adds CR LF
    std::uint8_t type = 0;       // 0 data, 1 end, 2 segment, 3 start, 4 linear, 5 start
    std::uint32_t address = 0;   // absolute address of the first data byte (data records)
    std::string data;            // the record's data bytes
    // Bytes of the file read up to and including this line's end.
    std::size_t fileOffsetEnd = 0;
    // The end record ":00000001FF" gets no answer from the loader.
    [[nodiscard]] bool IsEnd() const { return type == 1; }
};

struct HexUploadPlan {
    std::vector<HexRecord> records;  // the last one is the end record
    std::size_t fileBytes = 0;
    std::size_t dataBytes = 0;  // data bytes of all data records
    // The progress bar after record i: the share of the file read, in
    // percent, 0..100.
    [[nodiscard]] std::int32_t ProgressPercent(std::size_t i) const;
};

struct HexPlanResult {
    std::optional<HexUploadPlan> plan;
    // Why the file is refused; empty with a plan. "Line N: reason" for a
    // fault in line N (1-based).
    std::string error;
};

// Reads a whole Intel HEX file. Lines end in LF or CR LF; empty lines are
// passed over, and so is one DOS end-of-file character (0x1A) at the end.
// Every other line must be a record: ":", an even number of hexadecimal
// digits (count, address, type, data, checksum), a length that matches its
// count, a checksum that makes the sum of its bytes 0 mod 256, a type 0..5
// with the length its type needs, and data inside kHexImageBytes. The file
// must end with the end record ":00000001FF" and hold nothing after it.
[[nodiscard]] HexPlanResult PlanHexUpload(std::string_view file);

// What the loader's answer to a record means: its first character.
enum class LoaderAnswer {
    Ack,          // 0x06: the next record
    Nak,          // 0x15: send the record again
    FlowControl,  // 0x11 and 0x13: passed over
    Other,        // anything else, an empty message included
};
[[nodiscard]] LoaderAnswer ClassifyLoaderAnswer(std::string_view message);

// The loader announces itself with a line holding this text; it is answered
// with an empty line.
inline constexpr std::string_view kLoaderReadyText = "Waiting for program...";
// Limits of the upload: NAKs or silences per record, unexpected answers per
// record before it is sent again, the silence that counts as no answer, the
// wait at the current rate before 57600 bit/s is tried, and the wait at
// 57600 bit/s before the upload fails.
inline constexpr std::int32_t kLoaderRetries = 5;
inline constexpr std::int32_t kLoaderOtherAnswers = 99;
inline constexpr std::int32_t kLoaderAnswerTimeoutMs = 5000;
inline constexpr std::int32_t kLoaderFirstRateMs = 3000;
inline constexpr std::int32_t kLoaderFastRateMs = 42000;
inline constexpr std::int32_t kLoaderFastRate = 57600;

// Whether the receiver's processor has a serial boot loader: an SSR
// (models 22..25) with firmware 3.85 or later has none.
[[nodiscard]] bool HasSerialBootLoader(ReceiverModel model, float firmwareVersion);

// The version a file name states: the number after the first "_" that is
// followed by a digit, ".", and a digit ("ssr-128_3.84.hex" 3.84).
[[nodiscard]] std::optional<double> HexFileNameVersion(std::string_view name);

// What the file's name says about loading it through the serial loader.
enum class HexFileVerdict {
    Accept,  // a version below 3.85
    Refuse,  // "SSR-XC16..." (any case) or a version of 3.85 or later
    Ask,     // no version in the name: the user must confirm
};
// path: the part after the last "\" or "/" is the name.
[[nodiscard]] HexFileVerdict CheckHexFileName(std::string_view path);

// The refusal for a receiver without a serial loader, with its firmware
// text; the refusal for a file named as such firmware, and the question for
// a file whose name holds no version, each with the file's path.
[[nodiscard]] std::string NoSerialLoaderReceiverText(std::string_view firmwareText);
[[nodiscard]] std::string NoSerialLoaderFileText(std::string_view path);
[[nodiscard]] std::string UnknownVersionFileQuestion(std::string_view path);

// ------------------------------------------------------ the u-blox engine

// Engine images larger than this are refused (the largest engine flash
// images are about 1 MB).
inline constexpr std::size_t kMaxEngineImageBytes = 4U * 1024U * 1024U;

struct EngineImage {
    std::int32_t series = 0;     // 50, 60, 70, 80
    std::uint32_t magic = 0;     // the first word, little-endian
    std::uint32_t start = 0;     // S: the word at offset 12
    std::uint32_t endWord = 0;   // the word at offset 20 rounded down to 4
    std::array<char, 4> name{};  // the magic as text ("UBX8")
    // The verification request: S, E - 4, the words at E and E + 4 (E =
    // endWord - S), each little-endian.
    std::string verifyPayload;
};

struct EngineImageResult {
    std::optional<EngineImage> image;
    std::string error;  // the text shown when refused
};

// Checks an engine image: more than 47 bytes and at most
// kMaxEngineImageBytes, a known magic ("UBX5" 50, "UB51" 60, "UBX7" 70,
// "UBX8" 80), and words at offsets 12 and 20 that leave E at least 4 and
// the words at E and E + 4 inside the image.
[[nodiscard]] EngineImageResult ReadEngineImage(std::string_view bytes);

// The engine's hardware generation, times ten (80 = 8.0, 51 = 5.1), from
// the hardware version text of its version message (payload offset 30,
// 10 characters, zero-padded): "00080000" 80, "00070000" 70, "00040007"
// 60, "00040006" 51, "00040005" 50; 0 for anything else.
[[nodiscard]] std::int32_t EngineGeneration(std::string_view monVerPayload);

// ROM size by generation: 50 0x60000, 51 and 60 0x70000, 70 0x80000, 80
// 0x88000; 0 for any other.
[[nodiscard]] std::uint32_t EngineRomSize(std::int32_t generation);

// The 12-byte payload of the memory read (class 0x09, identity 0x02) of
// size bytes at address: address, size, four zero bytes, little-endian.
[[nodiscard]] std::string EngineMemoryReadPayload(std::uint32_t address, std::uint32_t size);
// The address of the ROM's CRC word: ROM size - 4, plus 0x200000 below
// generation 7.
[[nodiscard]] std::uint32_t EngineRomCrcAddress(std::int32_t generation);

// A known ROM CRC gives its ROM version times 100 (0x494DF1F9 703 = 7.03).
[[nodiscard]] std::optional<std::int32_t> EngineRomVersion(std::uint32_t romCrc);

// A little-endian 32-bit word at offset; nullopt when it does not fit.
[[nodiscard]] std::optional<std::uint32_t> LittleEndianWord(std::string_view bytes,
                                                            std::size_t offset);

}  // namespace horalux
