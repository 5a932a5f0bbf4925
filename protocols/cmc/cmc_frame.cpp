/*
 * Builds CMC commands and checksummed frames, and parses received frames back into an identity and
 * a payload. BuildCmcFrame is BuildCmcCommand followed by AppendCmcChecksum. ParseCmcFrame checks
 * the same layout in reverse and leaves the checksum test to CmcFrameCheck.
 */
#include "protocols/cmc/cmc_frame.h"

#include "protocols/cmc/cmc_checksum.h"

namespace horalux {

std::string BuildCmcCommand(std::uint8_t identity, std::string_view payload) {
    // The length travels in one byte, so 255 is the most it can name; a longer payload gives an
    // empty string rather than a wrong length byte.
    if (payload.size() > kCmcMaxPayloadBytes) {
        return {};
    }
    std::string command;
    command.reserve(kCmcOverheadBytes + payload.size());
    command.push_back(static_cast<char>(kCmcSoh));
    command.push_back(static_cast<char>(identity));
    command.push_back(static_cast<char>(CmcIdentityComplement(identity)));
    command.push_back(static_cast<char>(payload.size()));
    command.append(payload);
    return command;
}

std::string BuildCmcFrame(std::uint8_t identity, std::string_view payload) {
    const std::string command = BuildCmcCommand(identity, payload);
    // An empty command means the payload was too long, and this check keeps a checksum from being
    // appended to nothing.
    return command.empty() ? std::string() : AppendCmcChecksum(command);
}

std::optional<CmcFrame> ParseCmcFrame(std::string_view message) {
    if (message.size() < kCmcOverheadBytes) {
        return std::nullopt;
    }
    const auto byte = [message](std::size_t at) { return static_cast<std::uint8_t>(message[at]); };
    const std::uint8_t identity = byte(1);
    // The length byte sets the size the message must have: for "abc" it is 3, so the message must
    // be exactly 6 + 3 = 9 bytes.
    const std::size_t length = byte(3);
    if (byte(0) != kCmcSoh || byte(2) != CmcIdentityComplement(identity) ||
        message.size() != kCmcOverheadBytes + length || !CmcFrameCheck(message)) {
        return std::nullopt;
    }
    // The payload is a view into message, so message's bytes must outlive the returned frame.
    return CmcFrame{identity, message.substr(kCmcHeaderBytes, length)};
}

}  // namespace horalux
