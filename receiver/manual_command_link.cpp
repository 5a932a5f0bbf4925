/*
 * Passes manual-dialog commands to the receiver hub, either sent outright or sent while waiting
 * for the hub's answer, and turns refusal texts into error notices.
 */
#include "receiver/manual_command_link.h"

namespace horalux {

CHubManualCommandLink::CHubManualCommandLink(CReceiverHub& receiverHub, INotifier& notices)
    : hub(receiverHub), notifier(notices) {}

void CHubManualCommandLink::SendCommand(std::string_view command) {
    hub.SendCommand(command);
}

bool CHubManualCommandLink::SendAndWait(std::string_view command) {
    return hub.SendAndWait(command);
}

void CHubManualCommandLink::ShowRefusal(std::string_view text) {
    notifier.Notify(NoticeKind::Error, text);
}

}  // namespace horalux
