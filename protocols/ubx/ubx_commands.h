// u-blox commands: the u-blox rows of the manual command catalogue, the
// completion of a UBX command with its checksum, and the commands of the
// receiver search probe and of the initialisation set-up sequence, as data.
// Sending them, waiting and retrying is the initialisation's job.
//
// A command is built as 0xB5 0x62, class, identity, 16-bit little-endian
// payload length and payload (one byte per char), without checksum: the
// hub's send operation completes it.
//
// Constant data and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/receiver_state.h"
#include "protocols/oncore/oncore_commands.h"

namespace horalux {

// UBX rows of the manual command catalogue: key, prefix as hexadecimal byte
// text (sync, class, identity, length), description, payload length in
// bytes, default payload as hexadecimal byte text.
extern const std::array<OncoreCommandEntry, 9> kUbloxUbxCommands;
// NMEA output-rate rows: each prefix is a CFG-MSG command for NMEA class F0
// and the sentence's identity; the one parameter byte is the rate in
// navigation solutions (default "01"). "$GPTXT" is a CFG-INF command.
extern const std::array<OncoreCommandEntry, 13> kUbloxNmeaCommands;

// Completes a UBX command: a text that begins with 0xB5 0x62 and is longer
// than 3 characters gets CK_A and CK_B (Fletcher sums over every character
// after the two sync characters) appended; any other text is returned
// unchanged.
[[nodiscard]] std::string CompleteUbxCommand(std::string_view command);

// 0xB5 0x62, class, identity, little-endian payload length, payload.
[[nodiscard]] std::string UbxCommand(std::uint8_t messageClass, std::uint8_t messageId,
                                     std::string_view payload = {});

// CFG-MSG: output rate of one message in navigation solutions (0 = off).
[[nodiscard]] std::string UbxMessageRateCommand(std::uint8_t messageClass, std::uint8_t messageId,
                                                std::uint8_t rate);

// MON-VER poll: the receiver search probe and the initialisation's check
// that the port settings took; any decoded answer identifies a u-blox
// receiver.
[[nodiscard]] std::string UbxMonVerPoll();

// ---- The initialisation set-up sequence, in order.
// 1. Decode every message already waiting.
// 2. CFG-PRT for UART 1: 8 data bits, no parity, 1 stop bit at baudRate, UBX
//    and NMEA in and out. Then wait kUbxPortSetupPauseMs.
[[nodiscard]] std::string UbxPortSetupCommand(std::uint32_t baudRate);
inline constexpr std::int32_t kUbxPortSetupPauseMs = 100;
// 3. UbxMonVerPoll, sent and waited for up to kUbxMonVerAttempts times;
//    without an answer the initialisation fails with kUbxSetupFailureText.
inline constexpr std::int32_t kUbxMonVerAttempts = 3;
inline constexpr std::string_view kUbxSetupFailureText = "UBX ERROR: COM port setup failure";
// 4. Every periodic output off (CFG-MSG rate 0), the UBX messages the
//    decoder knows and the NMEA sentences.
[[nodiscard]] std::vector<std::string> UbxOutputOffCommands();
// 5. CFG-ANT: antenna supply and supervisor on (flags 0x0017), default pins.
[[nodiscard]] std::string UbxAntennaCommand();
// 6. The outputs of the interface mode: UBX messages in mode 9, NMEA
//    sentences in mode 10; nothing for any other mode. The status bar text
//    and navigation state 0 go with it.
[[nodiscard]] std::vector<std::string> UbxOutputOnCommands(InterfaceMode mode);
[[nodiscard]] std::string_view UbxReceiverStatusText(InterfaceMode mode);
// 7. The receiver settings are applied.
// 8. CFG-CFG: save the configuration in the receiver's non-volatile memory.
[[nodiscard]] std::string UbxSaveConfigCommand();

}  // namespace horalux
