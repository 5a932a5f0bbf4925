/*
 * Turns one control-socket line into a single manual receiver command and waits for its answer.
 * SendManualCommandAndWait refuses when there is no interface mode, a firmware upload is running
 * or the receiver is busy. Otherwise it splits the words into command and parameters, and
 * CManualCommandDialog builds and checks the frame. CCapturingLink then sends it and keeps the
 * sent text or the refusal. While the view's event loop runs nested, a hub observer installed by
 * CObserverScope keeps the first message that answers the command. ManualSendLines renders the
 * result, using HexBytesText for bytes.
 */
#include "engine/manual_send.h"

#include <cstdio>
#include <optional>

#include "receiver/manual_commands.h"

namespace horalux {
namespace {

// Sends through the hub and keeps what was sent or why nothing was.
class CCapturingLink final : public IManualCommandLink {
  public:
    explicit CCapturingLink(CReceiverHub& receiverHub) : hub(receiverHub) {}
    // The text is kept before the hub gets it, so commandText and the wire frame come from what
    // was actually handed on; a second send would overwrite it.
    void SendCommand(std::string_view command) override {
        sent = std::string(command);
        hub.SendCommand(command);
    }
    bool SendAndWait(std::string_view command) override {
        sent = std::string(command);
        return hub.SendAndWait(command);
    }
    // SendManualCommandAndWait reports this text as the error when the dialog sends nothing, and
    // falls back to kImproperMessageText when it stays empty.
    void ShowRefusal(std::string_view text) override { refusal = std::string(text); }

    std::string sent;
    std::string refusal;

  private:
    CReceiverHub& hub;
};

// Removes the observer on every way out.
class CObserverScope {
  public:
    // Setting the observer here and clearing it in the destructor means the hub never calls the
    // lambda after its captured locals are gone, including on the early return after a refused
    // send.
    CObserverScope(CReceiverHub& receiverHub, CReceiverHub::ReceivedObserver observer)
        : hub(receiverHub) {
        hub.SetReceivedObserver(std::move(observer));
    }
    ~CObserverScope() { hub.SetReceivedObserver({}); }
    // Copies are deleted so only one destructor clears the observer.
    CObserverScope(const CObserverScope&) = delete;
    CObserverScope& operator=(const CObserverScope&) = delete;

  private:
    CReceiverHub& hub;
};

}  // namespace

// Example: the bytes 0x40 0x0A give "40 0A", and empty input gives an empty string. The cast
// through unsigned char keeps bytes above 0x7F from sign-extending, so 0xFF prints "FF" and fits
// the four-byte buffer (two digits and the terminator).
std::string HexBytesText(std::string_view bytes) {
    std::string out;
    char pair[4];
    for (const char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(c)));
        if (!out.empty()) {
            out += ' ';
        }
        out += pair;
    }
    return out;
}

ManualSendResult SendManualCommandAndWait(CHoralView& view, std::string_view words,
                                          std::chrono::milliseconds wait) {
    ManualSendResult result;
    const InterfaceMode mode = view.state.interfaceMode;
    if (!ManualCommandsEnabled(mode)) {
        result.error = "no receiver interface mode yet (the receiver search has found none)";
        return result;
    }
    if (view.FirmwareUploadRunning()) {
        result.error = "a firmware upload is running";
        return result;
    }
    CReceiverHub& hub = view.Hub();
    if (hub.ReceiverBusy() || view.HandOver().initInProgress.load()) {
        result.error = "the receiver is busy (initialisation); try again";
        return result;
    }
    // The first word is the command box, the rest the parameters box.
    std::size_t begin = words.find_first_not_of(" \t");
    // Empty or blank-only words leave nothing to choose, so they get the same refusal text as a
    // malformed frame.
    if (begin == std::string_view::npos) {
        result.error = std::string(kImproperMessageText);
        return result;
    }
    words.remove_prefix(begin);
    // Example: "  @@Ah  f f" gives the command "@@Ah" and the parameters "f f". Leading blanks of
    // the parameters are dropped, but inner ones are left for the dialog to read.
    const std::size_t end = words.find_first_of(" \t");
    const std::string_view command = words.substr(0, end);
    std::string_view parameters;
    if (end != std::string_view::npos) {
        parameters = words.substr(end);
        begin = parameters.find_first_not_of(" \t");
        parameters =
            begin == std::string_view::npos ? std::string_view{} : parameters.substr(begin);
    }

    CManualCommandDialog dialog(view.state.identity.rxModel, mode);
    dialog.ChooseCommand(command);
    if (!parameters.empty()) {
        dialog.EditParameters(parameters);
    }
    // The checksum is taken before sending, so the result carries it even when the dialog then
    // refuses.
    result.checksum = dialog.Checksum();

    std::optional<std::string> reply;
    std::string replyText;
    // What SendManualCommand will send: known first, so that a reply that
    // comes while the hub still runs the loop inside SendCommand counts.
    const std::string sentText = ManualCommandText(ManualFramingFor(mode, dialog.Prefix()),
                                                   dialog.Prefix(), dialog.Parameters())
                                     .text;
    const CObserverScope scope(
        hub, [&reply, &replyText, &sentText](std::string_view message, std::string_view text) {
            // Only the first matching message is kept; later answers and unrelated messages are
            // ignored. An empty sentText matches nothing.
            if (!reply && !sentText.empty() && IsManualCommandReply(sentText, message)) {
                reply = std::string(message);
                replyText = std::string(text);
            }
        });
    CCapturingLink link(hub);
    if (dialog.SendManualCommand(link).empty()) {
        result.error = link.refusal.empty() ? std::string(kImproperMessageText) : link.refusal;
        return result;
    }
    result.commandText = link.sent;
    // ManualWireFrame yields the checksummed frame from the captured text, and CR LF is appended
    // here.
    result.wire = ManualWireFrame(link.sent) + "\r\n";
    IEventLoop& loop = view.EventLoop();
    (void)loop.RunUntil([&reply, &hub] { return reply.has_value() || hub.StopRequested(); }, wait);
    if (reply) {
        result.reply = *reply;
        result.replyText = replyText;
    }
    return result;
}

std::vector<std::string> ManualSendLines(const ManualSendResult& result,
                                         std::chrono::milliseconds wait) {
    std::vector<std::string> lines;
    lines.push_back("sent: " + HexBytesText(result.wire));
    lines.push_back("checksum: " + result.checksum);
    // Whole seconds, truncated: a 3000 ms wait prints "3 s" and a 2500 ms wait prints "2 s".
    if (result.reply.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "no reply within %lld s",
                      static_cast<long long>(wait.count() / 1000));
        lines.emplace_back(text);
        return lines;
    }
    lines.push_back("reply: " + HexBytesText(result.reply));
    if (!result.replyText.empty()) {
        lines.push_back("reply text: " + result.replyText);
    }
    return lines;
}

}  // namespace horalux
