// The identification and verification of the u-blox GPS engine behind an
// SSR receiver's processor, run before a firmware update of the engine:
// the image's series against the hardware's generation, the ROM version
// from its CRC, the ROM's magic word, the CRC check of the flash, the
// safeboot command and the flash detection. The procedure writes nothing
// to the engine's flash and never reports an upload as done.
//
// It talks to the receiver through IEngineLink, which the hub side
// implements (commands framed as the hub frames them, the received
// messages taken from the receive list while the hub leaves them alone).
//
// Threads: engine thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/receiver_state.h"

namespace horalux {

// Must be answered: every call is part of the procedure.
class IEngineLink {
  public:
    virtual ~IEngineLink() = default;
    // A command framed as CReceiverHub::SendCommand frames it.
    virtual void SendCommand(std::string_view command) = 0;
    // The same, waiting for the answer as CReceiverHub::SendAndWait does.
    [[nodiscard]] virtual bool SendAndWait(std::string_view command) = 0;
    // The next received message, waiting at most timeout; nullopt when none
    // came.
    [[nodiscard]] virtual std::optional<std::string> NextMessage(
        std::chrono::milliseconds timeout) = 0;
    // Lets time pass (the host keeps serving meanwhile).
    virtual void Wait(std::chrono::milliseconds d) = 0;
    // The host's monotonic time.
    [[nodiscard]] virtual std::chrono::milliseconds Now() const = 0;
    virtual void SetRate(std::int32_t bitsPerSecond) = 0;
    [[nodiscard]] virtual InterfaceMode GetInterfaceMode() const = 0;
    virtual void SetInterfaceMode(InterfaceMode mode) = 0;
    // While set the hub leaves UBX and NMEA messages to the procedure.
    virtual void SetUbloxUploadRunning(bool running) = 0;
    // The UBX decoder's text for a message ("" when it has none).
    [[nodiscard]] virtual std::string DecodeUbx(std::string_view message) = 0;
    // A line for the GPS raw data window.
    virtual void ShowLine(std::string_view text) = 0;
};

enum class EngineCheckOutcome {
    Refused,       // the image was refused; the receiver was not touched
    Failed,        // a step failed; the receiver was rebooted
    FlashCorrect,  // the flash's CRC matches the image; nothing written
    FlashDiffers,  // the flash differs from the image; nothing written
};

// How long a poll waits for its answer.
inline constexpr std::chrono::milliseconds kEnginePollTimeout{4000};
inline constexpr std::string_view kEngineNotWrittenText =
    "Nothing was written to the GPS engine's flash.\n";

// Runs the procedure over an image already read into memory.
EngineCheckOutcome RunEngineFirmwareCheck(std::string_view image, IEngineLink& link);

}  // namespace horalux
