/*
 * Runs the Intel HEX upload as a state machine driven by OnMessage and OnTime, and formats its
 * closing statistics. Start sends "@@Wc" and waits for the loader's ready text. OnTime then moves
 * the port to the fast rate, and finally gives up at 9600. Once the loader answers, SendCurrent
 * sends one record at a time and re-arms the single deadline field. ACK moves on, while NAK or
 * silence goes through Retry. Finish sets the final state and reports to the observer: the failed
 * line, then the statistics, then the message box.
 */
#include "receiver/firmware_upload.h"

#include <cstdio>
#include <utility>

namespace horalux {

namespace {

using std::chrono::milliseconds;

// "@@Wc" is given this long before the loader is listened for.
constexpr milliseconds kEnterLoaderMs{500};

// One statistics line: the label, the number in decimal, and a newline.
std::string Counted(std::string_view label, long long value) {
    return std::string(label) + std::to_string(value) + "\n";
}

}  // namespace

std::vector<std::string> UploadStatisticsLines(const UploadStatistics& s) {
    // t is in milliseconds and is split into minutes, seconds and milliseconds; 75250 ms prints as
    // 1:15:250.
    const long long t = s.elapsed.count();
    char transfer[160];
    std::snprintf(
        transfer, sizeof transfer,
        "    Transfer Time:            = %lld:%lld:%lld (min:sec:ms)   (%lld milliseconds)\n",
        t / 60000, (t / 1000) % 60, t % 1000, t);
    return {
        "\nStatistics:\n",
        Counted("    Record Count              = ", s.recordCount),
        Counted("    Character Count          = ", s.characterCount),
        transfer,
        Counted("    Response time out Errors  = ", 0),
        Counted("    Invalid Response Errors   = ", s.invalidResponses),
        Counted("    Send Record Retry Count   = ", s.sendRecordRetries),
        Counted("    NAK Errors                = ", s.nakErrors),
    };
}

CHexUploadSession::CHexUploadSession(HexUploadPlan uploadPlan, ILoaderPort& loaderPort,
                                     IUploadObserver& uploadObserver)
    : plan(std::move(uploadPlan)), port(loaderPort), observer(uploadObserver) {}

void CHexUploadSession::Start(Clock now) {
    // A second Start, or a Start after Cancel, does nothing.
    if (state != State::Idle) {
        return;
    }
    observer.SetProgress(0);
    port.SendCommand("@@Wc");
    state = State::WaitingForLoader;
    // The first deadline covers the 500 ms allowed for "@@Wc" plus the wait at the first rate.
    deadline = now + kEnterLoaderMs + milliseconds{kLoaderFirstRateMs};
}

void CHexUploadSession::OnMessage(std::string_view message, Clock now) {
    switch (state) {
        case State::WaitingForLoader:
        case State::WaitingForLoaderFast:
            observer.ShowLine(message);
            // The ready text is searched for anywhere in the line, and all other lines are only
            // shown.
            if (message.find(kLoaderReadyText) != std::string_view::npos) {
                port.SendLine({});
                state = State::Sending;
                sendingStart = now;  // the transfer time counts from here
                current = 0;
                SendCurrent(now, false);
            }
            return;
        case State::Sending:
            break;
        default:
            return;
    }
    // Only messages that arrive while records are being sent are classified.
    switch (ClassifyLoaderAnswer(message)) {
        case LoaderAnswer::Ack:
            ++current;
            SendCurrent(now, false);
            return;
        case LoaderAnswer::Nak:
            Retry(now, true);
            return;
        case LoaderAnswer::FlowControl:
            // Flow control leaves the deadline as it is, so a loader that then stays silent still
            // causes a resend.
            return;
        case LoaderAnswer::Other:
            ++statistics.invalidResponses;
            // otherAnswers is reset by each send, so the count of unknown answers runs per record,
            // not for the whole upload.
            if (++otherAnswers > kLoaderOtherAnswers) {
                SendCurrent(now, true);
            }
            return;
    }
}

void CHexUploadSession::OnTime(Clock now) {
    if (Finished() || state == State::Idle || now < deadline) {
        return;
    }
    switch (state) {
        case State::WaitingForLoader:
            // The first timeout moves the port to the fast rate and allows kLoaderFastRateMs more
            // for the ready text.
            port.SetRate(kLoaderFastRate);
            state = State::WaitingForLoaderFast;
            deadline = now + milliseconds{kLoaderFastRateMs};
            return;
        case State::WaitingForLoaderFast:
            // The loader never announced itself: the port goes back to the
            // receiver's normal rate.
            port.SetRate(9600);
            Finish(now, State::Failed, {});
            return;
        case State::Sending:
            Retry(now, false);
            return;
        default:
            return;
    }
}

std::optional<CHexUploadSession::Clock> CHexUploadSession::NextDeadline() const {
    if (Finished() || state == State::Idle) {
        return std::nullopt;
    }
    return deadline;
}

void CHexUploadSession::Cancel(Clock now) {
    if (Finished()) {
        return;
    }
    // A cancel before Start passes an empty message, so Finish shows no statistics and no message
    // box.
    const bool wasIdle = state == State::Idle;
    Finish(now, State::Cancelled, wasIdle ? std::string_view{} : kUploadCancelledText);
}

void CHexUploadSession::SendCurrent(Clock now, bool resend) {
    if (current >= plan.records.size()) {
        // Cannot happen with a plan from PlanHexUpload (it ends with the end
        // record), but a plan without one must never report success.
        observer.ShowMessage("End of File: Firmware upload failed.\n");
        Finish(now, State::Failed, {});
        return;
    }
    const HexRecord& record = plan.records[current];
    // A resend keeps recordRetries and adds nothing to the record and character counts, so the
    // limit applies across all resends of one record.
    if (resend) {
        ++statistics.sendRecordRetries;
    } else {
        recordRetries = 0;
        ++statistics.recordCount;
        statistics.characterCount += static_cast<std::int64_t>(record.line.size());
        // The progress shown is the share of the file up to and including this record.
        observer.SetProgress(plan.ProgressPercent(current));
    }
    otherAnswers = 0;
    observer.ShowLine(record.line);
    port.SendLine(record.line);
    // The end record gets no answer, so the upload succeeds as soon as it is written.
    if (record.IsEnd()) {
        Finish(now, State::Succeeded, kUploadSucceededText);
        return;
    }
    deadline = now + milliseconds{kLoaderAnswerTimeoutMs};
}

void CHexUploadSession::Retry(Clock now, bool nak) {
    // NAKs and silences share recordRetries, and each one also counts in nakErrors.
    ++recordRetries;
    ++statistics.nakErrors;
    char text[160];
    if (nak) {
        std::snprintf(text, sizeof text, "  NAK Response: Resend Record (%d) Retry Count = %d\n",
                      statistics.recordCount, recordRetries);
    } else {
        std::snprintf(text, sizeof text, "  No Response: Resend Record (%d) Retry Count = %d\n",
                      statistics.recordCount, recordRetries);
    }
    const std::string_view exceeded =
        nak ? "NAK retries exceeded: Firmware upload failed.\n"
            : "No Response: retries exceeded: Firmware upload failed.\n";
    observer.ShowLine(text);
    // recordRetries is raised before this test, so the kLoaderRetries-th failure of a record ends
    // the upload rather than resending.
    if (recordRetries < kLoaderRetries) {
        SendCurrent(now, true);
        return;
    }
    observer.ShowMessage(exceeded);
    Finish(now, State::Failed, {});
}

void CHexUploadSession::Finish(Clock now, State result, std::string_view message) {
    state = result;
    // elapsed stays 0 when no record was ever sent, for example when the loader never announced
    // itself.
    statistics.elapsed = sendingStart ? now - *sendingStart : Clock{0};
    if (result == State::Failed) {
        observer.ShowLine(kUploadFailedLine);
    }
    if (result == State::Cancelled && message.empty()) {
        return;  // cancelled before anything was sent
    }
    if (result == State::Cancelled) {
        observer.ShowLine(message);
    }
    for (const std::string& line : UploadStatisticsLines(statistics)) {
        observer.ShowLine(line);
    }
    if (result == State::Succeeded) {
        observer.SetProgress(100);
        observer.ShowMessage(message);
    } else if (result == State::Cancelled) {
        observer.ShowMessage(message);
    }
}

}  // namespace horalux
