// Control socket command lines as the daemon reads them: any line parses to
// a command or a reason; a firmware command announces at most the cap of
// bytes, and a command's texts hold no line break (a reply line could not
// carry them).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "engine/control_protocol.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace horalux;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    // The server cuts lines at LF and bounds their length.
    line = line.substr(0, std::min(line.find('\n'), kControlMaxLineBytes));
    const ControlParse parsed = ParseControlCommand(line);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        FuzzCheck(!reason->empty(), "a refusal says why");
        return 0;
    }
    const ControlCommand& command = std::get<ControlCommand>(parsed);
    const bool firmware =
        command.verb == ControlVerb::Firmware || command.verb == ControlVerb::FirmwareEngine;
    FuzzCheck(firmware == (command.payloadBytes > 0), "only firmware commands carry bytes");
    FuzzCheck(command.payloadBytes <= kControlMaxPayloadBytes, "the bytes are capped");
    FuzzCheck(command.payload.empty(), "the parser reads no bytes of its own");
    FuzzCheck(command.text.find('\n') == std::string::npos, "texts hold no line feed");
    FuzzCheck(command.verb != ControlVerb::Send || !command.text.empty(),
              "send carries its command");
    return 0;
}
