/*
 * Tests the image-checking and file-vetting functions in receiver/firmware_image.h. The Intel HEX
 * tests feed PlanHexUpload whole files and check the records, addresses, byte counts and progress
 * it returns, and the exact error text and line number for each malformed file. Other tests cover
 * loader-answer classification, file-name and receiver verdicts, and their message texts. The
 * u-blox engine tests build small images in memory with EngineImageBytes, then check what
 * ReadEngineImage accepts and refuses, and the generation, ROM size, CRC address and ROM version
 * lookups.
 */
#include "receiver/firmware_image.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace horalux {
namespace {

using namespace std::string_literals;

// Records whose checksums were worked out by hand.
constexpr std::string_view kData = ":10010000214601360121470136007EFE09D2190140";
constexpr std::string_view kData2 = ":100110002146017E17C20001FF5F16002148011928";
constexpr std::string_view kSegment = ":020000021000EC";  // base 0x10000
constexpr std::string_view kLinearHigh = ":02000004FFFFFC";
constexpr std::string_view kStart = ":0400000300003800C1";
constexpr std::string_view kEnd = ":00000001FF";

// Joins the lines, putting end after each one, the last included, so one helper gives both the LF
// and the CR LF form of the same file.
std::string Lines(const std::vector<std::string_view>& lines, std::string_view end) {
    std::string out;
    for (const std::string_view line : lines) {
        out += line;
        out += end;
    }
    return out;
}

TEST(HexUploadPlan, WellFormedFilesGiveTheirRecordsInOrder) {
    for (const std::string_view end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end.size() == 1 ? "LF" : "CR LF");
        const std::string file = Lines({kData, "", kSegment, kData2, kStart, kEnd}, end);
        const HexPlanResult result = PlanHexUpload(file);
        ASSERT_TRUE(result.plan) << result.error;
        const HexUploadPlan& plan = *result.plan;
        // Five records: kData, kSegment, kData2, kStart and kEnd; the blank line yields none.
        ASSERT_EQ(plan.records.size(), 5U);
        EXPECT_EQ(plan.records[0].line, kData);  // sent without its line end
        EXPECT_EQ(plan.records[0].address, 0x0100U);
        EXPECT_EQ(plan.records[0].data.substr(0, 3), "\x21\x46\x01"s);
        EXPECT_EQ(plan.records[2].lineNumber, 4U);
        // The segment record's base 0x10000 is added to the record's own 0x0110 address field,
        // giving 0x10110.
        EXPECT_EQ(plan.records[2].address, 0x10110U);  // after the segment record
        EXPECT_TRUE(plan.records[4].IsEnd());
        EXPECT_FALSE(plan.records[3].IsEnd());
        // Only data records count: 32 is the sum of the two data records' byte counts; the
        // segment, start and end records add nothing.
        EXPECT_EQ(plan.dataBytes, 32U);
        EXPECT_EQ(plan.fileBytes, file.size());
        // Progress: the share of the file read, reaching 100 at the end.
        EXPECT_EQ(plan.ProgressPercent(0),
                  static_cast<std::int32_t>((kData.size() + end.size()) * 100 / file.size()));
        // Percentages grow with the record index because each one takes in more of the file.
        EXPECT_LT(plan.ProgressPercent(1), plan.ProgressPercent(2));
        EXPECT_EQ(plan.ProgressPercent(4), 100);
    }
    // Lower-case digits, no line end after the end record, a DOS end mark.
    const HexPlanResult lower = PlanHexUpload(":10010000214601360121470136007efe09d2190140\n" +
                                              std::string(kEnd) + "\n\x1A");
    ASSERT_TRUE(lower.plan) << lower.error;
    EXPECT_EQ(lower.plan->records.size(), 2U);
    // A file holding only the end record, with no line end, is enough for a plan.
    EXPECT_TRUE(PlanHexUpload(std::string(kEnd)).plan);
}

// One refused file: the trace label, the file's text, and the exact error PlanHexUpload must
// return.
struct HexFault {
    const char* name;
    std::string file;
    std::string error;
};

// Each error names the first faulty line; an empty file and a file without an end record name the
// line after the last one.
TEST(HexUploadPlan, MalformedFilesAreRefusedWithTheirLineNumber) {
    const std::string good = std::string(kData) + "\n";
    const std::vector<HexFault> cases = {
        {"bad checksum", good + ":10010000214601360121470136007EFE09D2190141\n" + std::string(kEnd),
         "Line 2: bad checksum"},
        {"odd length", good + ":10010000214601360121470136007EFE09D219014\n",
         "Line 2: odd number of hexadecimal digits"},
        {"not hex", good + ":1001000021460136012147013600GEFE09D2190140\n",
         "Line 2: not a hexadecimal digit"},
        {"count does not match", ":0F010000214601360121470136007EFE09D2190141\n",
         "Line 1: length does not match the byte count"},
        {"too short", ":0000\n", "Line 1: record too short"},
        {"stray line", good + "junk\n" + std::string(kEnd),
         "Line 2: not a record (does not start with ':')"},
        {"a lone CR inside a line", ":100100002146013601\r1470136007EFE09D2190140\n",
         "Line 1: not a hexadecimal digit"},
        {"unknown type", ":00000006FA\n", "Line 1: unknown record type"},
        {"end record with data", ":0100000100FE\n", "Line 1: end record with data"},
        {"address record of the wrong size", ":03000004000000F9\n",
         "Line 1: address record without two bytes"},
        {"data beyond the image", std::string(kLinearHigh) + "\n" + good,
         "Line 2: data outside the image"},
        {"data running past the image end",
         ":02000004000FEB\n:10FFF80000000000000000000000000000000000F9\n",
         "Line 2: data outside the image"},
        {"no end record", good + good, "Line 3: the file ends without the end record"},
        {"text after the end record", std::string(kEnd) + "\n" + good,
         "Line 2: text after the end record"},
        {"empty file", "", "Line 1: the file ends without the end record"},
    };
    for (const HexFault& c : cases) {
        SCOPED_TRACE(c.name);
        const HexPlanResult result = PlanHexUpload(c.file);
        EXPECT_FALSE(result.plan);
        EXPECT_EQ(result.error, c.error);
    }
    // The size cap is checked before anything is read.
    std::string huge(kMaxHexFileBytes + 1, '\n');
    const HexPlanResult tooLarge = PlanHexUpload(huge);
    EXPECT_FALSE(tooLarge.plan);
    EXPECT_THAT(tooLarge.error, ::testing::HasSubstr("larger than"));
}

TEST(HexUploadPlan, LoaderAnswers) {
    // The first byte decides: 0x06 is ACK even with text after it, 0x15 is NAK, XON and XOFF are
    // flow control, and an empty message or a NUL byte is Other.
    const std::vector<std::pair<std::string, LoaderAnswer>> cases = {
        {"\x06", LoaderAnswer::Ack},         {"\x15", LoaderAnswer::Nak},
        {"\x11", LoaderAnswer::FlowControl}, {"\x13", LoaderAnswer::FlowControl},
        {"\x06junk"s, LoaderAnswer::Ack},    {"", LoaderAnswer::Other},
        {"Waiting", LoaderAnswer::Other},    {"\x00"s, LoaderAnswer::Other},
    };
    for (const auto& [message, answer] : cases) {
        // The size is printed because the messages are unprintable bytes.
        EXPECT_EQ(ClassifyLoaderAnswer(message), answer) << static_cast<int>(message.size());
    }
}

TEST(HexUploadPlan, FileNamesAndReceiversWithoutASerialLoader) {
    // Only the file's own name is judged, not its folders, as the last case shows. Every SSR-XC16
    // file is refused, SSR-128 files from 3.85 on are refused, earlier ones are accepted, and a
    // name without a readable version gives Ask.
    const std::vector<std::pair<std::string_view, HexFileVerdict>> cases = {
        {"SSR-XC16_V1.2.hex", HexFileVerdict::Refuse},
        {"C:\\images\\ssr-xc16.hex", HexFileVerdict::Refuse},
        {"ssr-128_3.90.hex", HexFileVerdict::Refuse},
        {"ssr-128_3.85.hex", HexFileVerdict::Refuse},
        {"/tmp/ssr-128_3.84.hex", HexFileVerdict::Accept},
        {"ssr-128_10.1.hex", HexFileVerdict::Ask},  // one digit before the "." only
        {"firmware.hex", HexFileVerdict::Ask},
        {"fw_v3.84.hex", HexFileVerdict::Ask},  // "_" is not followed by a digit
        {"my_3.hex", HexFileVerdict::Ask},
        {"xc16_dir/ssr-128_2.1.hex", HexFileVerdict::Accept},
    };
    for (const auto& [path, verdict] : cases) {
        EXPECT_EQ(CheckHexFileName(path), verdict) << path;
    }
    // The version is read from the digits after "_" and before ".hex".
    EXPECT_EQ(HexFileNameVersion("ssr-128_3.84.hex"), 3.84);
    EXPECT_EQ(NoSerialLoaderReceiverText("3.90"),
              "This receiver reports firmware version 3.90, which has no serial\nboot-loader: "
              "SSR-128 firmware 3.85 and later, and every SSR-XC16\nfirmware, are loaded with a "
              "hardware programmer only.\n\nNo upload was attempted.");
    EXPECT_THAT(NoSerialLoaderFileText("a.hex"),
                ::testing::StartsWith("a.hex\n\nis firmware that has no serial boot-loader"));
    EXPECT_THAT(UnknownVersionFileQuestion("b.hex"),
                ::testing::AllOf(::testing::StartsWith("b.hex\n\ndoes not say"),
                                 ::testing::EndsWith("Continue only if so.")));
    // The version limit depends on the model: an SsrM8T at 3.85 and an Ssr6Tf at 4.0 have no
    // loader, while an M12Plus at 9.0 still has one.
    EXPECT_FALSE(HasSerialBootLoader(ReceiverModel::SsrM8T, 3.85F));
    EXPECT_FALSE(HasSerialBootLoader(ReceiverModel::Ssr6Tf, 4.0F));
    EXPECT_TRUE(HasSerialBootLoader(ReceiverModel::Ssr6Tf, 3.84F));
    EXPECT_TRUE(HasSerialBootLoader(ReceiverModel::M12Plus, 9.0F));
}

// ------------------------------------------------------ the u-blox engine

void PutWord(std::string& image, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
}

// An image of size bytes: magic, S at 12, the end word at 20, and marker
// words at E = end - S and E + 4.
std::string EngineImageBytes(std::string_view magic, std::size_t size, std::uint32_t start,
                             std::uint32_t end) {
    // Every byte not written below stays zero.
    std::string image(size, '\0');
    image.replace(0, 4, magic);
    PutWord(image, 12, start);
    PutWord(image, 20, end);
    // e is the end word rounded down to a multiple of 4, minus the start, and is computed in 64
    // bits so that a start above the end cannot wrap. Example: start 0x800000 and end 0x800081
    // give 0x800080 - 0x800000 = 128.
    const std::uint64_t e = std::uint64_t{end & ~3U} - start;
    // Markers are placed only when both words fit past the 24-byte header and inside the image.
    // Otherwise the image is left without them, so the refused cases below can be built.
    if ((end & ~3U) >= start && e >= 24 && e + 8 <= size) {  // clear of the header
        PutWord(image, e, 0x11223344);
        PutWord(image, e + 4, 0x55667788);
    }
    return image;
}

TEST(EngineImage, ReadAndChecked) {
    // With size 256 the markers land at 128 and 132, and the end word reads back as 0x800080.
    const std::string good = EngineImageBytes("UBX8", 256, 0x800000, 0x800000 + 0x81);
    const EngineImageResult result = ReadEngineImage(good);
    ASSERT_TRUE(result.image) << result.error;
    EXPECT_EQ(result.image->series, 80);
    EXPECT_EQ(result.image->start, 0x800000U);
    EXPECT_EQ(result.image->endWord, 0x800080U);
    // The start word, then a count, then the two marker words, in the little-endian form in which
    // they lie in the image.
    EXPECT_EQ(result.image->verifyPayload,
              "\x00\x00\x80\x00\x7C\x00\x00\x00\x44\x33\x22\x11\x88\x77\x66\x55"s);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {std::string(47, 'U'), "Error: The image file is too small.\n"},
        {EngineImageBytes("UBX9", 64, 0, 32), "Image magic word invalid: 0x39584255 / 'UBX9'"},
        {EngineImageBytes("UBX7", 64, 0, 60), "Error: The image file's offsets lie outside it.\n"},
        {EngineImageBytes("UBX7", 64, 100, 60),
         "Error: The image file's offsets lie outside it.\n"},
        {EngineImageBytes("UBX7", 64, 0, 2), "Error: The image file's offsets lie outside it.\n"},
        {EngineImageBytes("UBX7", 64, 0, 0xFFFFFFFF),
         "Error: The image file's offsets lie outside it.\n"},
        {std::string(kMaxEngineImageBytes + 1, 'U'), "Error: The image file is too large.\n"},
    };
    for (const auto& [bytes, error] : refused) {
        const EngineImageResult r = ReadEngineImage(bytes);
        EXPECT_FALSE(r.image) << error;
        EXPECT_EQ(r.error, error);
    }
    const std::vector<std::pair<std::string_view, std::int32_t>> series = {
        {"UBX5", 50}, {"UB51", 60}, {"UBX7", 70}};
    for (const auto& [magic, number] : series) {
        const EngineImageResult r = ReadEngineImage(EngineImageBytes(magic, 64, 0, 32));
        ASSERT_TRUE(r.image) << magic;
        EXPECT_EQ(r.image->series, number);
    }
}

TEST(EngineImage, HardwareGenerationRomSizeAndVersion) {
    const std::vector<std::tuple<std::string_view, std::int32_t, std::uint32_t, std::uint32_t>>
        cases = {
            {"00080000", 80, 0x88000, 0x87FFC},  {"00070000", 70, 0x80000, 0x7FFFC},
            {"00040007", 60, 0x70000, 0x26FFFC}, {"00040006", 51, 0x70000, 0x26FFFC},
            {"00040005", 50, 0x60000, 0x25FFFC}, {"00090000", 0, 0, 0},
        };
    for (const auto& [hw, generation, romSize, crcAddress] : cases) {
        // The hardware string is placed at offset 30 of a 40-byte payload.
        std::string payload(40, '\0');
        payload.replace(30, hw.size(), hw);
        EXPECT_EQ(EngineGeneration(payload), generation) << hw;
        // An unknown hardware string gives generation 0, and generation 0 gives a ROM size and CRC
        // address of 0. For generations 70 and 80 the CRC address is the ROM size minus 4.
        EXPECT_EQ(EngineRomSize(generation), romSize) << hw;
        EXPECT_EQ(EngineRomCrcAddress(generation), crcAddress) << hw;
    }
    // A payload of 39 bytes is too short to hold the hardware string at offset 30, so the
    // generation is 0.
    EXPECT_EQ(EngineGeneration(std::string(39, '0')), 0);
    // The payload is the address as a little-endian word, the length as a little-endian word, then
    // four zero bytes: 12 bytes in all.
    EXPECT_EQ(EngineMemoryReadPayload(0x87FFC, 4),
              "\xFC\x7F\x08\x00\x04\x00\x00\x00\x00\x00\x00\x00"s);
    // Only known ROM CRC words map to a version; any other word gives nullopt.
    EXPECT_EQ(EngineRomVersion(0x494DF1F9), 703);
    EXPECT_EQ(EngineRomVersion(0x00000000), 200);
    EXPECT_EQ(EngineRomVersion(0xD5FCE753), 10);
    EXPECT_EQ(EngineRomVersion(0x12345678), std::nullopt);
    // Fewer than four bytes from the offset gives nullopt rather than a partial word.
    EXPECT_EQ(LittleEndianWord("\x01\x02\x03", 0), std::nullopt);
    EXPECT_EQ(LittleEndianWord("\x01\x02\x03\x04"s, 0), 0x04030201U);
}

}  // namespace
}  // namespace horalux
