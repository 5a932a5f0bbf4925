/*
 * Checks a receiver's flash against an engine image over an IEngineLink. It reads and verifies the
 * image, switches the link to 57600 baud passthrough in UBX mode, polls the module version, and
 * compares the image series with the hardware generation. It then reads the ROM CRC and the magic
 * word at the image start, asks the receiver to verify the image, and sends safeboot and a
 * training sequence. After polling the version again, it runs flash detection twice. Once the link
 * is switched, every exit goes through Reboot, which restores the interface mode saved in
 * CEngineProcedure and clears the upload-running flag.
 */
#include "receiver/engine_firmware.h"

#include <cstdio>

#include "protocols/ubx/ubx_commands.h"
#include "receiver/firmware_image.h"
#include "receiver/firmware_upload.h"

namespace horalux {

namespace {

using std::chrono::milliseconds;

// The caller must keep i below bytes.size(); there is no bounds check here.
std::uint8_t At(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

// Four bytes, low byte first: 0x12345678 becomes 78 56 34 12.
std::string Word(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
    return out;
}

class CEngineProcedure {
  public:
    explicit CEngineProcedure(IEngineLink& l) : link(l) {}

    EngineCheckOutcome Run(std::string_view bytes);

  private:
    // Sends a poll and reads messages until one of class and identity with
    // at least minPayload payload bytes arrives (its payload), or until
    // kEnginePollTimeout has passed (nullopt). Other messages are shown.
    std::optional<std::string> Poll(std::uint8_t cls, std::uint8_t id, std::string_view payload,
                                    std::size_t minPayload);
    void ShowDecoded(std::string_view message);
    // Reads and shows messages for d.
    void Drain(milliseconds d);
    std::optional<std::int32_t> PollVersion();
    bool DetectFlash(std::uint32_t start);
    EngineCheckOutcome Reboot(bool failed, EngineCheckOutcome outcome);

    IEngineLink& link;
    InterfaceMode savedMode = InterfaceMode::Search;
};

void CEngineProcedure::ShowDecoded(std::string_view message) {
    const std::string text = link.DecodeUbx(message);
    if (!text.empty()) {
        link.ShowLine("=> " + text);
    }
}

std::optional<std::string> CEngineProcedure::Poll(std::uint8_t cls, std::uint8_t id,
                                                  std::string_view payload,
                                                  std::size_t minPayload) {
    link.SendCommand(UbxCommand(cls, id, payload));
    // One deadline covers the whole poll, and each wait gets only the time left. A nullopt from
    // NextMessage ends the poll early.
    const milliseconds end = link.Now() + kEnginePollTimeout;
    while (link.Now() < end) {
        const std::optional<std::string> message = link.NextMessage(end - link.Now());
        if (!message) {
            break;
        }
        ShowDecoded(*message);
        const std::string_view m = *message;
        // Only the sync bytes, class and identity are compared here. A matching message whose
        // payload is shorter than minPayload, or cut short, is shown and then skipped while
        // waiting goes on.
        if (m.size() >= 6 && At(m, 0) == 0xB5 && At(m, 1) == 0x62 && At(m, 2) == cls &&
            At(m, 3) == id) {
            // The 16-bit length is taken from bytes 4 and 5, low byte first.
            const std::size_t length = At(m, 4) | (static_cast<std::size_t>(At(m, 5)) << 8);
            if (length >= minPayload && m.size() >= 6 + length) {
                return std::string(m.substr(6, length));
            }
        }
    }
    return std::nullopt;
}

void CEngineProcedure::Drain(milliseconds d) {
    const milliseconds end = link.Now() + d;
    while (link.Now() < end) {
        const std::optional<std::string> message = link.NextMessage(end - link.Now());
        if (!message) {
            break;
        }
        ShowDecoded(*message);
    }
}

std::optional<std::int32_t> CEngineProcedure::PollVersion() {
    const std::optional<std::string> version = Poll(0x0A, 0x04, {}, 40);
    if (!version) {
        link.ShowLine("GPS module information poll failed.\n");
        return std::nullopt;
    }
    link.ShowLine("Received GPS module information.\n");
    // The hardware text is payload bytes 30..39, cut at the first zero byte. Poll's minimum of 40
    // bytes keeps this inside the payload.
    std::string hw(version->substr(30, 10));
    hw = hw.substr(0, hw.find('\0'));
    // The generation is printed as tens and units: 80 prints as 8.0.
    const std::int32_t generation = EngineGeneration(*version);
    char text[96];
    std::snprintf(text, sizeof text, "Receiver HW %s, Generation %d.%d", hw.c_str(),
                  generation / 10, generation % 10);
    link.ShowLine(text);
    return generation;
}

bool CEngineProcedure::DetectFlash(std::uint32_t start) {
    // The answer must hold at least 8 bytes, so offsets 4..7 read below lie inside it.
    const std::optional<std::string> ids = Poll(0x09, 0x08, Word(start), 8);
    if (!ids) {
        link.ShowLine("ERROR: Flash Detection timed out.\n");
        return false;
    }
    // The answer repeats the address, then the two 16-bit identities.
    char text[64];
    std::snprintf(text, sizeof text, "Flash ManId: 0x%04X DevId: 0x%04X",
                  At(*ids, 4) | (At(*ids, 5) << 8), At(*ids, 6) | (At(*ids, 7) << 8));
    link.ShowLine(text);
    Drain(milliseconds{1000});
    return true;
}

// Sends the reboot command and restores savedMode, which Run set before its first call here. It
// then sends the six-byte "@@Wb" command with two zero bytes and clears the upload flag. It
// returns Failed when failed is true, and otherwise returns outcome.
EngineCheckOutcome CEngineProcedure::Reboot(bool failed, EngineCheckOutcome outcome) {
    if (failed) {
        link.ShowLine(kUploadFailedLine);
    }
    link.ShowLine("Rebooting the receiver.\n");
    link.SendCommand(UbxCommand(0x09, 0x0E));
    link.SetInterfaceMode(savedMode);
    link.SendCommand(std::string("@@Wb\x00\x00", 6));
    link.SetUbloxUploadRunning(false);
    link.ShowLine(kEngineNotWrittenText);
    return failed ? EngineCheckOutcome::Failed : outcome;
}

EngineCheckOutcome CEngineProcedure::Run(std::string_view bytes) {
    link.ShowLine("Loading the image file into memory.\n");
    link.ShowLine("Verifying the image file.\n");
    const EngineImageResult read = ReadEngineImage(bytes);
    // The image is refused before anything is sent, so there is no Reboot.
    if (!read.image) {
        // Refused before the receiver was switched over: nothing to undo.
        link.ShowLine(read.error);
        link.ShowLine(kUploadFailedLine);
        return EngineCheckOutcome::Refused;
    }
    const EngineImage& image = *read.image;
    link.ShowLine("The image file is for hardware series " +
                  std::string(image.name.begin(), image.name.end()));

    link.SetUbloxUploadRunning(true);
    link.ShowLine("Switch to passthrough mode at 57600 baud.\n");
    (void)link.SendAndWait(std::string("@@Wb\x01\x34", 6));
    link.Wait(milliseconds{500});
    link.SetRate(57600);
    link.Wait(milliseconds{100});
    // The mode is saved after the rate change and before switching to UBX, so Reboot can put it
    // back.
    savedMode = link.GetInterfaceMode();
    link.SetInterfaceMode(InterfaceMode::UbloxUbx);

    link.ShowLine("Poll for GPS module information (MON-VER).\n");
    const std::optional<std::int32_t> generation = PollVersion();
    if (!generation) {
        return Reboot(true, EngineCheckOutcome::Failed);
    }
    char text[128];
    // Series and generation are compared by their tens: 80 and 85 both give 8.
    const std::int32_t series = image.series / 10;
    const std::int32_t hardware = *generation / 10;
    if (series != hardware) {
        std::snprintf(text, sizeof text,
                      "Error: The image file is for a UBX%d but the hardware is a UBX%d.", series,
                      hardware);
        link.ShowLine(text);
        return Reboot(true, EngineCheckOutcome::Failed);
    }
    std::snprintf(text, sizeof text,
                  "OK: The image file is for a UBX%d and the hardware is a UBX%d.", series,
                  hardware);
    link.ShowLine(text);

    // A ROM size of 0 stops the check.
    const std::uint32_t romSize = EngineRomSize(*generation);
    if (romSize == 0) {
        link.ShowLine("Could not get correct ROM size.\n");
        return Reboot(true, EngineCheckOutcome::Failed);
    }
    std::snprintf(text, sizeof text, "Receiver ROM size is.%u bytes, %uKB.", romSize,
                  romSize / 1024);
    link.ShowLine(text);

    link.ShowLine("Requesting the ROM CRC data.\n");
    // The CRC word sits at offset 12 of an answer of at least 16 bytes, so the dereference below
    // always finds four bytes.
    const std::optional<std::string> crcAnswer =
        Poll(0x09, 0x02, EngineMemoryReadPayload(EngineRomCrcAddress(*generation), 4), 16);
    if (!crcAnswer) {
        link.ShowLine("Could not get ROM CRC.\n");
        return Reboot(true, EngineCheckOutcome::Failed);
    }
    const std::uint32_t crc = *LittleEndianWord(*crcAnswer, 12);
    std::snprintf(text, sizeof text, "ROM CRC: 0x%08X", crc);
    link.ShowLine(text);
    const std::optional<std::int32_t> rom = EngineRomVersion(crc);
    if (!rom) {
        std::snprintf(text, sizeof text, "u-blox%d.%d ROM version unknown (0x%08X)", hardware,
                      *generation % 10, crc);
        link.ShowLine(text);
        return Reboot(true, EngineCheckOutcome::Failed);
    }
    std::snprintf(text, sizeof text, "u-blox%d ROM%d.%02d hardware detected (0x%08X)", hardware,
                  *rom / 100, *rom % 100, crc);
    link.ShowLine(text);

    link.ShowLine("Check the ROM magic word.\n");
    const std::optional<std::string> magicAnswer =
        Poll(0x09, 0x02, EngineMemoryReadPayload(image.start, 4), 16);
    if (!magicAnswer) {
        link.ShowLine("Could not get ROM magic word.\n");
        return Reboot(true, EngineCheckOutcome::Failed);
    }
    const std::uint32_t magic = *LittleEndianWord(*magicAnswer, 12);
    std::snprintf(text, sizeof text, "Received ROM magic word: 0x%08X", magic);
    link.ShowLine(text);
    if (magic != image.magic) {
        std::snprintf(text, sizeof text, "Magic words don't match (%08x != %08x)", magic,
                      image.magic);
        link.ShowLine(text);
        return Reboot(true, EngineCheckOutcome::Failed);
    }
    link.ShowLine("Magic words match, check CRC.\n");

    link.ShowLine("Verifying Image on hardware.\n");
    const std::optional<std::string> verify = Poll(0x09, 0x0D, image.verifyPayload, 5);
    if (!verify) {
        link.ShowLine("Polling verify message failed.\n");
        return Reboot(true, EngineCheckOutcome::Failed);
    }
    // A nonzero first byte in the verify answer means the image on the flash is correct.
    const bool flashCorrect = At(*verify, 0) != 0;
    link.ShowLine(flashCorrect ? "CRC check SUCCESS" : "CRC check ERROR");
    if (flashCorrect) {
        link.ShowLine("CRC on the flash is correct.\n");
        link.ShowLine("Read the CRC values to be able to compare later.\n");
        // This answer's payload is discarded. A timeout only prints a line and does not fail the
        // check.
        if (!Poll(0x09, 0x02, EngineMemoryReadPayload(image.endWord, 8), 20)) {
            link.ShowLine("Reading flash CRC timed out, doing update.\n");
        }
    } else {
        link.ShowLine("CRC on the flash is wrong, doing update.\n");
    }

    Drain(milliseconds{1000});
    link.ShowLine("Send the safeboot command.\n");
    // Safeboot comes first, then the 0x55 0x55 training sequence, each followed by a wait before
    // the next step.
    link.SendCommand(UbxCommand(0x09, 0x07));
    link.Wait(milliseconds{1100});
    link.ShowLine("Sending training sequence.\n");
    link.SendCommand("\x55\x55");
    link.Wait(milliseconds{500});
    link.ShowLine("Poll for GPS module information (MON-VER) again.\n");
    if (!PollVersion()) {
        return Reboot(true, EngineCheckOutcome::Failed);
    }

    // Flash detection runs twice. A timeout in either round ends in a failed Reboot.
    for (int round = 0; round < 2; ++round) {
        link.ShowLine("Detecting Flash manufacturer and device IDs.\n");
        if (!DetectFlash(image.start)) {
            return Reboot(true, EngineCheckOutcome::Failed);
        }
    }
    // Both successful outcomes still reboot the receiver. No step in this procedure sends image
    // data.
    return Reboot(
        false, flashCorrect ? EngineCheckOutcome::FlashCorrect : EngineCheckOutcome::FlashDiffers);
}

}  // namespace

// Each call builds its own procedure, so savedMode starts afresh.
EngineCheckOutcome RunEngineFirmwareCheck(std::string_view image, IEngineLink& link) {
    CEngineProcedure procedure(link);
    return procedure.Run(image);
}

}  // namespace horalux
