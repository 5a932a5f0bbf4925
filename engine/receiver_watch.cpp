#include "engine/receiver_watch.h"

#include <algorithm>
#include <string>

namespace horalux {

CReceiverWatch::CReceiverWatch(IEventLoop& eventLoop, INotifier& notices,
                               IReceiverWatchTarget& watched)
    : loop(eventLoop), notifier(notices), target(watched) {}

CReceiverWatch::~CReceiverWatch() {
    Stop();
}

void CReceiverWatch::Start() {
    Stop();
    const MonoTime now = loop.Now();
    lastData = now;
    backoff = kFirstRetry;
    nextAttempt = now;
    seenReturns = target.LinkReturns();
    if (target.HasReceiverPort() && (!target.LinkOpen() || target.ReceiverNotFound())) {
        Failed(now);  // the start-up attempt failed: the series begins
    }
    timer = loop.AddRepeatingTimer(kTick, [this] { Tick(); });
}

void CReceiverWatch::Stop() {
    if (timer != 0) {
        loop.CancelTimer(timer);
        timer = 0;
    }
}

void CReceiverWatch::NoteReceiverData() {
    lastData = loop.Now();
    if (silent) {
        SetSilent(false);
        // Talking again after a silence: the receiver may have lost power
        // (and its settings) or been replaced.
        initPending = true;
    }
}

void CReceiverWatch::SetSilent(bool on) {
    silent = on;
    target.ReceiverSilenceChanged(on);
}

void CReceiverWatch::Tick() {
    if (inTick || !target.HasReceiverPort() || loop.QuitRequested()) {
        return;
    }
    inTick = true;
    const MonoTime now = loop.Now();

    // The receive thread has brought a lost link back.
    if (const std::uint64_t returns = target.LinkReturns(); returns != seenReturns) {
        seenReturns = returns;
        initPending = true;
        backoff = kFirstRetry;
        nextAttempt = now;
    }

    const bool busy = target.ReceiverBusy();
    if (!busy && !silent && now - lastData >= kSilentAfter) {
        SetSilent(true);
        if (!announced) {
            nextAttempt = now;  // a silent receiver is set up again at once
        }
    }

    if (!target.LinkOpen()) {
        if (now >= nextAttempt) {
            ++attempts;
            if (target.RetryOpenLink()) {
                initPending = true;
                nextAttempt = now;
            } else {
                Failed(now);
            }
        }
    }
    if (target.LinkOpen() && !busy) {
        // A link that came back or a receiver that talks again is set up at
        // once; a receiver that was not found or stays silent (it may have
        // lost power and its settings, or answer only when asked) is tried
        // at growing intervals.
        if (initPending || ((target.ReceiverNotFound() || silent) && now >= nextAttempt)) {
            Initialise();
        }
    }
    inTick = false;
}

void CReceiverWatch::Initialise() {
    initPending = false;
    ++attempts;
    const bool found = target.InitialiseReceiver();
    // Data that came during the run was the run's own exchange with the
    // receiver, not a receiver that talks again.
    initPending = false;
    if (loop.QuitRequested()) {
        return;  // cut short by a stop: it says nothing about the receiver
    }
    // The initialisation took the messages itself: silence is counted from
    // its end.
    const MonoTime now = loop.Now();
    lastData = now;
    if (found) {
        if (silent) {
            SetSilent(false);  // it answered
        }
        Succeeded();
    } else {
        Failed(now);
    }
}

void CReceiverWatch::Failed(MonoTime now) {
    nextAttempt = now + backoff;
    backoff = std::min<MonoTime>(backoff * 2, kLongestRetry);
    if (!announced) {
        announced = true;
        notifier.Notify(NoticeKind::Warning, std::string(kRetryText));
    }
}

void CReceiverWatch::Succeeded() {
    backoff = kFirstRetry;
    if (announced) {
        announced = false;
        notifier.Notify(NoticeKind::Information, std::string(kFoundAgainText));
    }
}

}  // namespace horalux
