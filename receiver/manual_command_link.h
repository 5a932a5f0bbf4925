// The hub side of the manual dialogs and the boot-loader upload's command:
// commands go through CReceiverHub (which frames them as it frames every
// command), refusals become error notices.
//
// Threads: engine thread only.
#pragma once

#include <string_view>

#include "link/receiver_hub.h"
#include "platform/notifier.h"
#include "receiver/manual_commands.h"

namespace horalux {

class CHubManualCommandLink final : public IManualCommandLink {
  public:
    // hub and notifier must outlive the link.
    CHubManualCommandLink(CReceiverHub& hub, INotifier& notifier);

    void SendCommand(std::string_view command) override;
    [[nodiscard]] bool SendAndWait(std::string_view command) override;
    void ShowRefusal(std::string_view text) override;

  private:
    CReceiverHub& hub;
    INotifier& notifier;
};

}  // namespace horalux
