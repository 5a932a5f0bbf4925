// Test helper: the program's side of a simulated receiver, reduced to what
// decides whether the receiver's bytes are right: the receive thread's
// framer and the hub's routing to the project's NMEA and UBX decoders, with
// a recording decoder host. Tests only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/framers.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/ubx/ubx_decoder.h"
#include "protocols/ubx/ubx_fake_host.h"

namespace horalux::sim::test {

class CDecodingProgram final : public IMessageSink {
  public:
    // mode selects the framer (ASCII lines or UBX with NMEA lines) and the
    // routing, as in the engine.
    explicit CDecodingProgram(InterfaceMode interfaceMode) : mode(interfaceMode) {}

    // Frames bytes as they arrive and decodes each whole message.
    void Feed(std::string_view bytes) {
        framer.Feed(mode,
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    *this);
    }

    void OnFramedMessage(std::string message) override {
        messages.push_back(message);
        if (!message.empty() && message[0] == '$' && nmea.DecodeNmeaSentence(message)) {
            return;
        }
        if (mode == InterfaceMode::UbloxUbx || mode == InterfaceMode::UbloxNmea) {
            ubxTexts.push_back(ubx.DecodeUbxMessage(message));
        }
    }

    // The framed messages that start with prefix.
    [[nodiscard]] std::vector<std::string> MessagesStartingWith(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const std::string& message : messages) {
            if (message.starts_with(prefix)) {
                found.push_back(message);
            }
        }
        return found;
    }
    // How many UBX decoder texts start with prefix ("UBX-ACK ACK").
    [[nodiscard]] int UbxTextCount(std::string_view prefix) const {
        int count = 0;
        for (const std::string& text : ubxTexts) {
            count += text.starts_with(prefix) ? 1 : 0;
        }
        return count;
    }
    // The first UBX decoder text that starts with prefix; empty when none.
    [[nodiscard]] std::string FirstUbxText(std::string_view prefix) const {
        for (const std::string& text : ubxTexts) {
            if (text.starts_with(prefix)) {
                return text;
            }
        }
        return {};
    }
    void ClearMessages() {
        messages.clear();
        ubxTexts.clear();
    }

    InterfaceMode mode;
    CFakeUbxHost host;
    CNmeaDecoder nmea{host, host.NmeaParts()};
    CUbxDecoder ubx{host, host.UbxParts()};
    CGpsFramer framer;
    std::vector<std::string> messages;  // every framed message, in order
    std::vector<std::string> ubxTexts;  // the UBX decoder's text for each UBX message
};

}  // namespace horalux::sim::test
