// Cutting a real u-blox capture into messages as the UBX framer does: UBX
// frames that pass their checksum, and NMEA lines starting "$" that pass
// theirs (stripped of "*hh"). Anything else between messages is passed
// over; a frame cut off at the end of the capture is dropped. Test support
// only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/nmea/nmea_capture_reader.h"
#include "protocols/nmea/nmea_checksum.h"
#include "protocols/ubx/ubx_checksum.h"

namespace horalux {

inline std::vector<std::string> UbxCaptureMessages(std::string_view body) {
    // The framer's longest message.
    constexpr std::size_t kMaxMessage = 799;
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < body.size()) {
        const auto byte = static_cast<unsigned char>(body[at]);
        if (byte == 0xB5 && at + 6 <= body.size() &&
            static_cast<unsigned char>(body[at + 1]) == 0x62) {
            const std::size_t payload = static_cast<unsigned char>(body[at + 4]) +
                                        256U * static_cast<unsigned char>(body[at + 5]);
            const std::size_t size = payload + 8;
            if (size <= kMaxMessage && at + size <= body.size() &&
                UbxFrameCheck(body.substr(at, size))) {
                messages.emplace_back(body.substr(at, size));
                at += size;
                continue;
            }
        } else if (byte == '$') {
            std::size_t end = body.find_first_of("\r\n", at);
            if (end == std::string_view::npos) {
                break;
            }
            std::string line(body.substr(at, end - at));
            if (NmeaLineCheck(line)) {
                messages.push_back(std::move(line));
            }
            at = end;
            continue;
        }
        ++at;
    }
    return messages;
}

}  // namespace horalux
