/*
 * Runs one counter port's thread and carries its readings to the engine through a bounded queue.
 * CTicRxQueue notifies only when a pusher takes the single semaphore token, and the engine gives
 * the token back through ReleasePost after draining. Each CTicLink owns an eventfd that Stop
 * signals. Every wait, read, write and connect in the loops is passed that fd, so Stop ends any of
 * them before it joins. The serial thread reopens a lost device. The TCP thread connects,
 * identifies the model, sends the set-up commands one by one while watching for '>', then polls
 * with "Read?" and reconnects after a loss.
 */
#include "tic/tic_links.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>

namespace horalux {

CTicRxQueue::CTicRxQueue(std::function<void()> notifyEngine) : notify(std::move(notifyEngine)) {}

bool CTicRxQueue::Push(std::string item) {
    // An item that is refused at kTicRxLimit is counted in dropped and never notifies.
    if (!list.AddTailIfBelow(std::move(item), kTicRxLimit)) {
        dropped.fetch_add(1);
        return false;
    }
    // Wait(0) takes the token without blocking, so only the pusher that gets it notifies. The
    // test's 25 quick pushes therefore give one notification. The semaphore starts at 0, so
    // nothing notifies until the engine first calls ReleasePost.
    if (postSem && postSem->Wait(0) == kWaitObject0 && notify) {
        notify();
    }
    return true;
}

void CTicRxQueue::ReleasePost() {
    (void)postSem->Release(1);
    // Pushes made while the token was taken did not notify. If any of their items remain, the
    // token is taken back at once and the engine is told again. On an empty list the token stays
    // free for the next Push.
    if (!list.IsEmpty() && postSem->Wait(0) == kWaitObject0 && notify) {
        notify();
    }
}

CTicLink::CTicLink(int portNumber, CTicRxQueue& rxQueue, std::function<void(std::string)> reporter)
    : CTicLink(portNumber, rxQueue, std::move(reporter), Timing{}) {}

CTicLink::CTicLink(int portNumber, CTicRxQueue& rxQueue, std::function<void(std::string)> reporter,
                   Timing linkTiming)
    : port(portNumber), queue(rxQueue), report(std::move(reporter)), timing(linkTiming) {}

// Joining here keeps the thread from outliving the members it uses.
CTicLink::~CTicLink() {
    Stop();
}

void CTicLink::Stop() {
    // Writing 1 makes the eventfd readable, which wakes every wait and I/O call that was given
    // stopFd. This must come before join, or join could block for a whole retryWait or forever on
    // the serial read with no timeout.
    if (stopFd >= 0) {
        const std::uint64_t one = 1;
        (void)!write(stopFd, &one, sizeof one);
    }
    if (thread.joinable()) {
        thread.join();
    }
    // The port is closed only after the join, so the thread never reads a closed port.
    serial.Close();
    if (stopFd >= 0) {
        // Setting stopFd back to -1 makes a second Stop skip both the write and the close.
        close(stopFd);
        stopFd = -1;
    }
}

bool CTicLink::Stopping(std::chrono::milliseconds wait) const {
    // The loops treat true as a request to stop and return at once. A zero wait checks without
    // sleeping.
    return WaitForStop(stopFd, static_cast<int>(wait.count()));
}

void CTicLink::Queue(std::string item) {
    // The counter is bumped before the push, so a dropped item still counts. The TCP poll watches
    // this counter to see that a reply arrived.
    readings.fetch_add(1);
    (void)queue.Push(std::move(item));
}

LinkResult CTicLink::StartSerial(const std::string& path, const SerialSettings& settings) {
    // Stopping first keeps a restart from leaving an old thread running on the same stopFd.
    Stop();
    LinkResult opened = serial.Open(path, settings);
    if (!opened.ok) {
        return opened;
    }
    description = serial.Describe();
    // The eventfd and the thread are created only after a successful open. A failed open leaves
    // stopFd at -1 and Running() false.
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread = std::thread([this] { TicReceiveLoop(); });
    return LinkResult::Success();
}

void CTicLink::StartTcp(const TcpAddress& address) {
    Stop();
    description = "TCP " + FormatTcpAddress(address);
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The address is captured by value. Connect failures are not returned here; the thread reports
    // them.
    thread = std::thread([this, address] { CounterLoop(address); });
}

void CTicLink::TicReceiveLoop() {
    CTicLineAssembler assembler;
    std::array<std::uint8_t, 2048> buffer{};
    bool lostReported = false;
    for (;;) {
        // A timeout of -1 blocks until data arrives, stop is signalled or another status comes
        // back.
        const IoResult result = serial.Read(std::span(buffer), stopFd, -1);
        if (result.status == IoStatus::Stopped) {
            return;
        }
        if (result.status == IoStatus::Done) {
            assembler.Feed(
                std::string_view(reinterpret_cast<const char*>(buffer.data()), result.bytes),
                [this](std::string_view line) { Queue(FormatSerialTicItem(port, line)); });
            continue;
        }
        if (result.status == IoStatus::Gone) {
            // A device loss is reported once per outage. The flag is cleared only by a successful
            // reopen, so the next loss reports again.
            if (!lostReported && report) {
                report("TIC port " + std::to_string(port) + ": " + serial.Path() + " lost");
            }
            lostReported = true;
            if (Stopping(timing.retryWait)) {
                return;
            }
            if (serial.Reopen(stopFd).ok) {
                lostReported = false;
                if (report) {
                    report("TIC port " + std::to_string(port) + ": " + serial.Path() + " is back");
                }
            }
            continue;
        }
        // A failed read loses its bytes; the line goes on.
        if (Stopping(timing.emptyReadWait)) {
            return;
        }
    }
}

bool CTicLink::SendText(CTcpLink& link, std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return link.Write(std::span(bytes, text.size()), stopFd).status == IoStatus::Done;
}

bool CTicLink::ReadUntil(CTcpLink& link, CScpiReplyParser& parser, std::int32_t reads,
                         std::chrono::milliseconds wait, const std::function<bool()>& done,
                         bool& gotPrompt) {
    std::array<std::uint8_t, 256> buffer{};
    // Only empty reads count toward reads. Reads that bring data go on until done() holds, which
    // is checked before every read.
    for (std::int32_t empty = 0; empty < reads && !done();) {
        // A zero timeout only polls. The waiting happens in Stopping(wait), so a stop cuts it
        // short.
        const IoResult result = link.Read(std::span(buffer), stopFd, 0);
        if (result.status == IoStatus::Stopped || result.status == IoStatus::Gone ||
            result.status == IoStatus::Failed) {
            return false;
        }
        if (result.status != IoStatus::Done || result.bytes == 0) {
            ++empty;
            if (Stopping(wait)) {
                return false;
            }
            continue;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), result.bytes);
        // The '>' is looked for in each chunk, not in each line, so a prompt with no line end
        // after it still counts.
        if (bytes.find('>') != std::string_view::npos) {
            gotPrompt = true;
        }
        // Each reading is queued as soon as its line ends. Queuing bumps readings, which the
        // poll's done() watches.
        parser.Feed(bytes, [this](double seconds) { Queue(FormatTcpTicItem(port, seconds)); });
    }
    return true;
}

void CTicLink::CounterLoop(TcpAddress address) {
    const std::string name = "TIC port " + std::to_string(port) + ": ";
    const std::string where = FormatTcpAddress(address);
    bool connectReported = false;
    bool silenceReported = false;
    // Each pass is one connection with a new parser. model is a member atomic and outlives the
    // pass, so after a reconnect known() holds at once and identification is skipped.
    while (!Stopping(std::chrono::milliseconds(0))) {
        CTcpLink link;
        const LinkResult connected = link.Connect(address, timing.connectTimeout, stopFd);
        if (!connected.ok) {
            if (!connectReported && report) {
                report(name + "cannot connect to " + where + " - " + connected.errorText);
            }
            connectReported = true;
            if (Stopping(timing.retryWait)) {
                return;
            }
            continue;
        }
        connectReported = false;
        if (Stopping(timing.startWait)) {
            return;
        }
        CScpiReplyParser parser;
        bool prompt = false;
        // Copies a model found by the parser into the shared atomic, then tells whether any model
        // is known, from this connection or an earlier one.
        const auto known = [this, &parser] {
            if (parser.Model() != CounterModel::Unknown) {
                model.store(parser.Model());
            }
            return model.load() != CounterModel::Unknown;
        };
        // Each probe is a bare CRLF followed by a single read with no wait. A failed send or read,
        // or a stop, ends probing early, and the check below then returns.
        for (std::int32_t tries = 0; tries < kIdentifyTries && !known(); ++tries) {
            if (!SendText(link, "\r\n") || !ReadUntil(link, parser, 1, {}, known, prompt) ||
                Stopping(timing.probeWait)) {
                break;
            }
        }
        if (!known()) {
            if (!Stopping(std::chrono::milliseconds(0)) && report) {
                report(name + "no counter identified at " + where);
            }
            // As a counter that cannot be identified cannot be set up, the
            // link ends here.
            return;
        }
        const CounterModel counter = model.load();
        const std::string_view terminator = CounterTerminator(counter);
        bool ok = true;
        // A missing '>' does not stop set-up: ReadUntil returns true once promptReads empty reads
        // have passed. Only a failed send, a stop or a broken link ends the loop.
        for (const std::string_view command : CounterSetUpCommands(counter)) {
            prompt = false;
            ok = SendText(link, std::string(command) + std::string(terminator)) &&
                 !Stopping(timing.promptStart) &&
                 ReadUntil(
                     link, parser, timing.promptReads, timing.promptReadWait,
                     [&prompt] { return prompt; }, prompt);
            if (!ok) {
                break;
            }
        }
        // Silence alone never ends polling. Only a failed send, a stop or a broken link leaves the
        // loop.
        while (ok) {
            const std::uint64_t before = readings.load();
            if (!SendText(link, "Read?\r\n")) {
                break;
            }
            ok = ReadUntil(
                link, parser, timing.maxEmptyReads, timing.emptyReadWait,
                [this, before] { return readings.load() != before; }, prompt);
            const bool gotReading = readings.load() != before;
            // Silence is reported once per run of silent polls, and a reading clears the flag. So
            // silent, silent, reading, silent gives two reports.
            if (ok && !gotReading && !silenceReported && report) {
                report(name + "the counter at " + where + " gives no readings");
            }
            silenceReported = !gotReading;
        }
        // A stop during polling returns without reporting a lost counter.
        if (Stopping(std::chrono::milliseconds(0))) {
            return;
        }
        if (report) {
            report(name + "lost the counter at " + where);
        }
        if (Stopping(timing.retryWait)) {
            return;
        }
    }
}

}  // namespace horalux
