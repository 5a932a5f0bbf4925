/*
 * Runs a CHexUploadSession on the receiver hub and an event loop. Start marks the hub as uploading
 * and installs a notify callback. Pump feeds the session every queued upload message, then the
 * current time, and re-arms one timer at the session's next deadline. Release undoes the hub
 * settings and the timer. Callbacks hold only a weak pointer to alive, so they do nothing once
 * this object is destroyed.
 */
#include "receiver/firmware_upload_link.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace horalux {

CHubHexUpload::CHubHexUpload(CReceiverHub& receiverHub, IEventLoop& eventLoop, HexUploadPlan plan,
                             IUploadObserver& observer)
    : hub(receiverHub),
      loop(eventLoop),
      port(receiverHub),
      session(std::move(plan), port, observer),
      alive(std::make_shared<CHubHexUpload*>(this)) {}

CHubHexUpload::~CHubHexUpload() {
    // No report here: the observer may be gone already.
    Release();
}

CHexUploadSession::Clock CHubHexUpload::Now() const {
    return std::chrono::duration_cast<CHexUploadSession::Clock>(loop.Now());
}

void CHubHexUpload::Start() {
    if (holding || session.Finished()) {
        return;
    }
    holding = true;
    hub.SetFirmwareUploadRunning(true);
    // The hub calls this when upload messages arrive; Pump drains them.
    hub.SetUploadNotify([weak = std::weak_ptr<CHubHexUpload*>(alive)] {
        if (const auto self = weak.lock()) {
            (*self)->Pump();
        }
    });
    session.Start(Now());
    Pump();
}

void CHubHexUpload::Cancel() {
    // The finished handler runs only if an upload was actually running; a cancel before Start, or
    // after the end, stays silent.
    const bool wasRunning = holding && !session.Finished();
    session.Cancel(Now());
    Release();
    if (wasRunning) {
        NotifyFinished();
    }
}

void CHubHexUpload::NotifyFinished() {
    // The handler is cleared before it is called, so it runs at most once, even if it starts or
    // cancels again.
    if (std::function<void()> handler = std::exchange(finished, {})) {
        handler();
    }
}

void CHubHexUpload::Pump() {
    while (!session.Finished()) {
        std::optional<std::string> message = hub.TakeUploadMessage();
        if (!message) {
            break;
        }
        session.OnMessage(*message, Now());
    }
    // Time is checked after the messages, so an answer that is already queued is handled before
    // its deadline can cause a resend.
    if (!session.Finished()) {
        session.OnTime(Now());
    }
    if (session.Finished()) {
        Release();
        NotifyFinished();
        return;
    }
    Arm();
}

void CHubHexUpload::Arm() {
    if (timer) {
        loop.CancelTimer(*timer);
        timer.reset();
    }
    const std::optional<CHexUploadSession::Clock> due = session.NextDeadline();
    if (!due) {
        return;
    }
    // A deadline already in the past gives a zero delay, so the timer fires at once.
    const MonoTime delay = std::max(MonoTime{0}, MonoTime{*due} - loop.Now());
    timer = loop.AddTimer(delay, [weak = std::weak_ptr<CHubHexUpload*>(alive)] {
        if (const auto self = weak.lock()) {
            (*self)->timer.reset();
            (*self)->Pump();
        }
    });
}

void CHubHexUpload::Release() {
    if (timer) {
        loop.CancelTimer(*timer);
        timer.reset();
    }
    if (!holding) {
        return;
    }
    holding = false;
    hub.SetUploadNotify({});
    hub.SetFirmwareUploadRunning(false);
}

}  // namespace horalux
