// The boot-loader upload wired to the receiver hub: the loader port sends
// through the hub's transmit path and sets the GPS port's rate, and the
// runner feeds the session the loader's answers from gpsRxList and the
// passing of the event loop's monotonic time.
//
// While the runner is active the hub frames every received byte with the
// loader's framer, whatever the interface mode, and leaves gpsRxList to the
// upload; both end when the upload finishes or is cancelled.
//
// Threads: the engine thread (the hub's event loop).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "link/receiver_hub.h"
#include "platform/event_loop.h"
#include "receiver/firmware_upload.h"

namespace horalux {

class CHubLoaderPort final : public ILoaderPort {
  public:
    explicit CHubLoaderPort(CReceiverHub& receiverHub) : hub(receiverHub) {}
    void SendCommand(std::string_view command) override { hub.SendUploadCommand(command); }
    void SendLine(std::string_view line) override { hub.QueueUploadLine(line); }
    void SetRate(std::int32_t bitsPerSecond) override { (void)hub.SetUploadRate(bitsPerSecond); }

  private:
    CReceiverHub& hub;
};

class CHubHexUpload {
  public:
    // hub, loop and observer must outlive the runner.
    CHubHexUpload(CReceiverHub& hub, IEventLoop& loop, HexUploadPlan plan,
                  IUploadObserver& observer);
    // Gives gpsRxList back to the hub; an upload still running just stops
    // (the observer is not called).
    ~CHubHexUpload();
    CHubHexUpload(const CHubHexUpload&) = delete;
    CHubHexUpload& operator=(const CHubHexUpload&) = delete;

    // Takes gpsRxList for the upload and sends "@@Wc".
    void Start();
    // Stops where it is; the receiver stays in its loader.
    void Cancel();
    [[nodiscard]] bool Finished() const { return session.Finished(); }
    // Called once, on the engine thread, when the upload has ended (done,
    // failed or cancelled) and the hub has its list back; not when the
    // runner is destroyed first. It must not destroy the runner.
    void SetFinishedHandler(std::function<void()> handler) { finished = std::move(handler); }
    [[nodiscard]] const CHexUploadSession& Session() const { return session; }

  private:
    [[nodiscard]] CHexUploadSession::Clock Now() const;
    void Pump();
    void Arm();
    void Release();
    void NotifyFinished();

    CReceiverHub& hub;
    IEventLoop& loop;
    CHubLoaderPort port;
    CHexUploadSession session;
    std::optional<IEventLoop::TimerId> timer;
    bool holding = false;
    std::function<void()> finished;
    // Lets a posted or timed call see that the runner is gone.
    std::shared_ptr<CHubHexUpload*> alive;
};

}  // namespace horalux
