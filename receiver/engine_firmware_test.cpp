/*
 * Tests RunEngineFirmwareCheck against CSimEngine, a scripted IEngineLink that answers each UBX
 * poll from its own public fields and keeps time on a virtual clock, so timeouts pass without real
 * waiting. Each case changes one field, or silences one poll, to force one outcome. The test then
 * checks the lines shown, the first and last commands sent, the interface mode, the rate and the
 * upload flag. Image builds the smallest image that ReadEngineImage accepts, and its start and end
 * words decide the verification request that the second test compares byte for byte.
 */
#include "receiver/engine_firmware.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocols/ubx/ubx_checksum.h"
#include "protocols/ubx/ubx_commands.h"
#include "receiver/firmware_image.h"
#include "receiver/firmware_upload.h"

namespace horalux {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::Not;

// S for every test image; the end word is kStart + 64, so ReadEngineImage derives E = 64.
constexpr std::uint32_t kStart = 0x00800000;
constexpr std::uint32_t kImageMagic = 0x38584255;  // "UBX8"

// Little-endian, lowest byte first: 0x00800000 gives the bytes 00 00 80 00.
std::string Word(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
    return out;
}

// Requires four bytes at offset, because the optional is dereferenced without a check.
std::uint32_t WordAt(std::string_view bytes, std::size_t offset) {
    return *LittleEndianWord(bytes, offset);
}

// An engine image of the given magic: S at 12, the end word at 20, and two
// marker words at E = 64.
std::string Image(std::string_view magic) {
    // 128 bytes is above the 47-byte minimum and keeps E + 8 = 72 inside the image.
    std::string image(128, '\0');
    image.replace(0, 4, magic);
    image.replace(12, 4, Word(kStart));
    image.replace(20, 4, Word(kStart + 64));
    // The word at E + 4 stays zero, so the verification request ends with Word(0xCAFEF00D) +
    // Word(0).
    image.replace(64, 4, Word(0xCAFEF00D));
    return image;
}

// A u-blox engine that answers the procedure's polls, on its own virtual
// time. Every poll's answer is preceded by an unrelated navigation message.
class CSimEngine final : public IEngineLink {
  public:
    // Records every command; only frames of at least 6 bytes that start with 0xB5 get answers, and
    // any other command is only recorded.
    void SendCommand(std::string_view command) override {
        sent.emplace_back(command);
        if (command.size() < 6 || static_cast<std::uint8_t>(command[0]) != 0xB5) {
            return;
        }
        const auto cls = static_cast<std::uint8_t>(command[2]);
        const auto id = static_cast<std::uint8_t>(command[3]);
        // Each UBX command first queues a class 0x01 message, so the procedure must pass over an
        // unrelated message before it reaches its answer; the "=> NAV-SOL" expectation depends on
        // this.
        rx.push_back(Frame(0x01, 0x06, std::string(52, '\0')));  // NAV-SOL
        // A silenced poll gets only the unrelated message, so the procedure's wait for the answer
        // runs into its timeout.
        if (silent.contains({cls, id})) {
            return;
        }
        const std::string_view payload = command.substr(6);
        // Version poll: a 40-byte payload with the hardware text at offset 30, which is where
        // EngineGeneration reads it.
        if (cls == 0x0A && id == 0x04) {
            std::string version(40, '\0');
            version.replace(30, hardware.size(), hardware);
            rx.push_back(Frame(cls, id, version));
        } else if (cls == 0x09 && id == 0x02) {
            // Memory read: a read at S returns romMagic, and a read at any other address (the
            // ROM's CRC word) returns romCrc; the answer echoes the 12-byte request before the
            // value.
            const std::uint32_t address = WordAt(payload, 0);
            const std::uint32_t value = address == kStart ? romMagic : romCrc;
            rx.push_back(
                Frame(cls, id, std::string(payload.substr(0, 12)) + Word(value) + Word(0)));
        } else if (cls == 0x09 && id == 0x0D) {
            // Keeps the verification request for RequestsCarryTheImagesWords; the answer's first
            // byte is 1 when flashCorrect is set.
            verifyRequest = std::string(payload);
            rx.push_back(
                Frame(cls, id, std::string(1, flashCorrect ? '\x01' : '\x00') + "\0\0\0\0"s));
        } else if (cls == 0x09 && id == 0x08) {
            // Flash detection echoes the request and appends C2 00 15 20, which the procedure
            // shows as ManId 0x00C2 and DevId 0x2015.
            rx.push_back(Frame(cls, id, std::string(payload) + "\xC2\x00\x15\x20"s));
        }
    }
    // Always succeeds and moves the clock forward by 200 ms.
    bool SendAndWait(std::string_view command) override {
        sent.emplace_back(command);
        now += milliseconds{200};
        return true;
    }
    // An empty queue uses up the whole timeout on the virtual clock, so a silenced poll ends in
    // virtual time only.
    std::optional<std::string> NextMessage(milliseconds timeout) override {
        if (rx.empty()) {
            now += timeout;
            return std::nullopt;
        }
        now += milliseconds{5};
        std::string m = rx.front();
        rx.pop_front();
        return m;
    }
    void Wait(milliseconds d) override { now += d; }
    milliseconds Now() const override { return now; }
    void SetRate(std::int32_t bitsPerSecond) override { rates.push_back(bitsPerSecond); }
    InterfaceMode GetInterfaceMode() const override { return mode; }
    void SetInterfaceMode(InterfaceMode m) override { mode = m; }
    void SetUbloxUploadRunning(bool running) override { uploadRunning.push_back(running); }
    std::string DecodeUbx(std::string_view message) override {
        // Gives a name only to class 0x01 messages, so only the unrelated message gets a decoded
        // line.
        return message.size() > 3 && message[2] == '\x01' ? "NAV-SOL" : "";
    }
    void ShowLine(std::string_view text) override { lines.emplace_back(text); }

    static std::string Frame(std::uint8_t cls, std::uint8_t id, std::string_view payload) {
        return AppendUbxChecksum(UbxCommand(cls, id, payload));
    }
    // Compares only the class and identity bytes at offsets 2 and 3 of each recorded command.
    [[nodiscard]] bool Sent(std::uint8_t cls, std::uint8_t id) const {
        return std::any_of(sent.begin(), sent.end(), [&](const std::string& c) {
            return c.size() >= 4 && static_cast<std::uint8_t>(c[2]) == cls &&
                   static_cast<std::uint8_t>(c[3]) == id;
        });
    }

    // The defaults give generation 80 and ROM 7.03, a matching magic word and a correct flash,
    // which is the FlashCorrect run.
    std::string hardware = "00080000";
    std::uint32_t romCrc = 0x494DF1F9;
    std::uint32_t romMagic = kImageMagic;
    bool flashCorrect = true;
    std::set<std::pair<std::uint8_t, std::uint8_t>> silent;

    milliseconds now{0};
    InterfaceMode mode = InterfaceMode::MotorolaBinary;
    std::deque<std::string> rx;
    std::vector<std::string> sent;
    std::vector<std::int32_t> rates;
    std::vector<bool> uploadRunning;
    std::vector<std::string> lines;
    std::string verifyRequest;
};

// One scenario: the image, the change made to the simulator, the expected outcome and one line the
// run must show.
struct EngineCase {
    const char* name;
    std::string image;
    void (*setUp)(CSimEngine&);
    EngineCheckOutcome outcome;
    std::string line;  // a line the run must show
    // Compared with whether any memory read (class 0x09, identity 0x02) was sent.
    bool readsMemory;  // got as far as reading the engine's memory
};

TEST(EngineFirmwareCheck, OutcomesAgainstASimulatedEngine) {
    const std::vector<EngineCase> cases = {
        {"flash matches", Image("UBX8"), [](CSimEngine&) {}, EngineCheckOutcome::FlashCorrect,
         "u-blox8 ROM7.03 hardware detected (0x494DF1F9)", true},
        {"flash differs", Image("UBX8"), [](CSimEngine& e) { e.flashCorrect = false; },
         EngineCheckOutcome::FlashDiffers, "CRC on the flash is wrong, doing update.\n", true},
        {"image for another generation", Image("UBX7"), [](CSimEngine&) {},
         EngineCheckOutcome::Failed,
         "Error: The image file is for a UBX7 but the hardware is a UBX8.", false},
        {"no version answer", Image("UBX8"),
         [](CSimEngine& e) {
             // Without the version answer the run fails before any memory read.
             e.silent.insert({0x0A, 0x04});
         },
         EngineCheckOutcome::Failed, "GPS module information poll failed.\n", false},
        {"unknown hardware", Image("UBX8"), [](CSimEngine& e) { e.hardware = "00090000"; },
         EngineCheckOutcome::Failed,
         "Error: The image file is for a UBX8 but the hardware is a UBX0.", false},
        {"unknown ROM", Image("UBX8"), [](CSimEngine& e) { e.romCrc = 0x12345678; },
         EngineCheckOutcome::Failed, "u-blox8.0 ROM version unknown (0x12345678)", true},
        {"magic words differ", Image("UBX8"), [](CSimEngine& e) { e.romMagic = 0x37584255; },
         EngineCheckOutcome::Failed, "Magic words don't match (37584255 != 38584255)", true},
        {"no verify answer", Image("UBX8"),
         [](CSimEngine& e) {
             e.silent.insert({0x09, 0x0D});
         },
         EngineCheckOutcome::Failed, "Polling verify message failed.\n", true},
        {"no flash detection", Image("UBX8"),
         [](CSimEngine& e) {
             e.silent.insert({0x09, 0x08});
         },
         EngineCheckOutcome::Failed, "ERROR: Flash Detection timed out.\n", true},
    };
    // A fresh simulator for each case, so no queued message or recorded command carries over to
    // the next case.
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSimEngine engine;
        c.setUp(engine);
        EXPECT_EQ(RunEngineFirmwareCheck(c.image, engine), c.outcome);
        EXPECT_THAT(engine.lines, Contains(c.line));
        const bool failed = c.outcome == EngineCheckOutcome::Failed;
        // The failure line appears exactly once in a failed run and never in any other run.
        EXPECT_EQ(
            std::count(engine.lines.begin(), engine.lines.end(), std::string(kUploadFailedLine)),
            failed ? 1 : 0);
        // Every run that switched to the engine ends with its reboot, the
        // processor back in its own mode and the hub decoding again; none
        // claims to have written anything.
        ASSERT_GE(engine.sent.size(), 3U);
        EXPECT_EQ(engine.sent.front(), "@@Wb\x01\x34"s);
        EXPECT_EQ(engine.sent[engine.sent.size() - 2], UbxCommand(0x09, 0x0E));
        EXPECT_EQ(engine.sent.back(), "@@Wb\x00\x00"s);
        EXPECT_EQ(engine.mode, InterfaceMode::MotorolaBinary);
        // The hub's UBX handling is given to the procedure once and taken back once.
        EXPECT_EQ(engine.uploadRunning, (std::vector<bool>{true, false}));
        // The rate is set once, to 57600, and is not set again afterwards.
        EXPECT_EQ(engine.rates, std::vector<std::int32_t>{57600});
        EXPECT_THAT(engine.lines, Contains(std::string(kEngineNotWrittenText)));
        EXPECT_THAT(engine.lines, Contains("=> NAV-SOL"));
        // The generation mismatch and the missing version answer stop the run before the ROM is
        // read; every other case reads it.
        EXPECT_EQ(engine.Sent(0x09, 0x02), c.readsMemory);
    }
}

// Checks the exact bytes of the requests that are derived from the image and the generation.
TEST(EngineFirmwareCheck, RequestsCarryTheImagesWords) {
    CSimEngine engine;
    ASSERT_EQ(RunEngineFirmwareCheck(Image("UBX8"), engine), EngineCheckOutcome::FlashCorrect);
    // S, E - 4, and the words at E and E + 4 (E = 64).
    EXPECT_EQ(engine.verifyRequest, Word(kStart) + Word(60) + Word(0xCAFEF00D) + Word(0));
    // The ROM CRC read for generation 80: 0x88000 - 4 = 0x87FFC, four bytes.
    EXPECT_THAT(engine.sent, Contains(UbxCommand(0x09, 0x02, EngineMemoryReadPayload(0x87FFC, 4))));
    EXPECT_THAT(engine.sent, Contains(UbxCommand(0x09, 0x08, Word(kStart))));
    // The flash detection request carries S and is sent exactly twice.
    EXPECT_EQ(
        std::count(engine.sent.begin(), engine.sent.end(), UbxCommand(0x09, 0x08, Word(kStart))),
        2);
    EXPECT_THAT(engine.sent, Contains("\x55\x55"s));
    EXPECT_THAT(engine.lines, Contains("Flash ManId: 0x00C2 DevId: 0x2015"));
    EXPECT_THAT(engine.lines, Contains("Receiver HW 00080000, Generation 8.0"));
}

// An image that fails ReadEngineImage must stop the run before anything reaches the receiver.
TEST(EngineFirmwareCheck, RefusedImageLeavesTheReceiverAlone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(47, 'U'), "Error: The image file is too small.\n"},
        {Image("ABCD"), "Image magic word invalid: 0x44434241 / 'ABCD'"},
    };
    for (const auto& [image, line] : cases) {
        CSimEngine engine;
        EXPECT_EQ(RunEngineFirmwareCheck(image, engine), EngineCheckOutcome::Refused);
        EXPECT_THAT(engine.lines, Contains(line));
        EXPECT_THAT(engine.lines, Contains(std::string(kUploadFailedLine)));
        // Nothing was sent, the upload flag was never set and the rate never changed; this is what
        // Refused means as opposed to Failed.
        EXPECT_TRUE(engine.sent.empty());
        EXPECT_TRUE(engine.uploadRunning.empty());
        EXPECT_TRUE(engine.rates.empty());
        EXPECT_THAT(engine.lines, Not(Contains("Rebooting the receiver.\n")));
    }
}

}  // namespace
}  // namespace horalux
