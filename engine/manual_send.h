// One manual receiver command sent for the control socket ("send"), where
// no dialog exists: the command is built by the manual command dialog's
// rules from a catalogue key or raw text, sent through the hub, and the
// receiver's answers are gathered for a bounded time.
//
// Threads: engine thread (it runs the event loop nested while it waits).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/horal_view.h"

namespace horalux {

// How long "send" waits for the receiver's reply.
inline constexpr std::chrono::milliseconds kManualReplyWait{3000};

struct ManualSendResult {
    // Empty when the command was sent; else why it was not (the dialog's
    // refusal texts, or that no receiver can take one now).
    std::string error;
    std::string commandText;  // without checksum and line end
    std::string checksum;     // the checksum preview
    std::string wire;         // the bytes on the line, checksum and CR LF included
    // The receiver's reply (the first message that answers the command), as
    // received, and the decoder's text for it; both empty when none came
    // within the wait.
    std::string reply;
    std::string replyText;
};

// words: the catalogue key or raw command text, optionally followed (after
// blanks) by the parameters as the dialog's parameters box takes them.
// A key of the receiver's catalogue fills the prefix and the default
// parameters; any other first word is the prefix as typed. Sends the
// command and waits up to wait for its reply.
[[nodiscard]] ManualSendResult SendManualCommandAndWait(CHoralView& view, std::string_view words,
                                                        std::chrono::milliseconds wait);

// The lines "send" answers with: "sent: " and the wire bytes in hexadecimal,
// "checksum: " the preview, then "reply: " and the reply in hexadecimal and
// "reply text: " the decoder's text (when it gave one), or "no reply
// within N s".
[[nodiscard]] std::vector<std::string> ManualSendLines(const ManualSendResult& result,
                                                       std::chrono::milliseconds wait);

// Bytes as upper-case hexadecimal pairs separated by single spaces.
[[nodiscard]] std::string HexBytesText(std::string_view bytes);

}  // namespace horalux
