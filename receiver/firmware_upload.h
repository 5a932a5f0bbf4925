// The upload of an Intel HEX image through the serial boot loader of a
// Synergy SSR receiver's processor, as a state machine without windows or
// threads: the host feeds it the messages the receiver sends and the
// passing of time, and it tells the loader port what to send and at which
// rate, and the observer what to show.
//
// The image is read and checked whole (PlanHexUpload) before the session
// is made, so nothing is sent from a file that would be refused.
//
// Sequence: "@@Wc" puts the receiver into its loader; the loader announces
// itself with kLoaderReadyText at the current rate (after 3 s the port
// moves to 57600 bit/s and waits 42 s more, then goes back to 9600 and the
// upload fails). Each record is sent and answered: ACK the next record, NAK
// or 5 s of silence a resend (5 per record, then the upload fails), flow
// control passed over, anything else counted and passed over 99 times per
// record before a resend. The end record ends the upload without an
// answer.
//
// Threads: the thread that owns the session (the engine thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/firmware_image.h"

namespace horalux {

// What the session sends; the hub side implements it. Must be answered.
class ILoaderPort {
  public:
    virtual ~ILoaderPort() = default;
    // A receiver command, framed with its checksum as the hub frames it.
    virtual void SendCommand(std::string_view command) = 0;
    // One line as it stands, followed by CR LF (an empty text: CR LF only).
    virtual void SendLine(std::string_view line) = 0;
    // Sets the port's rate, bit/s.
    virtual void SetRate(std::int32_t bitsPerSecond) = 0;
};

// What the session reports. Must be answered.
class IUploadObserver {
  public:
    virtual ~IUploadObserver() = default;
    // A line for the GPS raw data window.
    virtual void ShowLine(std::string_view text) = 0;
    // A message box.
    virtual void ShowMessage(std::string_view text) = 0;
    // The progress bar, 0..100.
    virtual void SetProgress(std::int32_t percent) = 0;
};

struct UploadStatistics {
    std::int32_t recordCount = 0;
    std::int64_t characterCount = 0;
    std::int32_t nakErrors = 0;  // NAKs and silences
    std::int32_t sendRecordRetries = 0;
    std::int32_t invalidResponses = 0;
    std::chrono::milliseconds elapsed{0};
};

// The statistics lines shown after an upload, failed or not.
[[nodiscard]] std::vector<std::string> UploadStatisticsLines(const UploadStatistics& statistics);

inline constexpr std::string_view kUploadFailedLine = "Firmware Upload FAILED";
inline constexpr std::string_view kUploadSucceededText =
    "Firmware upload \ncompleted successfully.\n";
inline constexpr std::string_view kUploadCancelledText =
    "Firmware upload cancelled: the receiver stays in its boot loader and needs a new upload.";

class CHexUploadSession {
  public:
    using Clock = std::chrono::milliseconds;  // the host's monotonic time

    enum class State {
        Idle,
        WaitingForLoader,      // at the port's current rate
        WaitingForLoaderFast,  // at 57600 bit/s
        Sending,
        Succeeded,
        Failed,
        Cancelled,
    };

    // port and observer must outlive the session.
    CHexUploadSession(HexUploadPlan plan, ILoaderPort& port, IUploadObserver& observer);

    // Sends "@@Wc" and starts waiting for the loader.
    void Start(Clock now);
    // A message from the receiver (a line while the loader is awaited, an
    // answer while records are sent).
    void OnMessage(std::string_view message, Clock now);
    // Time has passed: runs whatever is due at now.
    void OnTime(Clock now);
    // The time at which OnTime has something to do; nullopt once finished.
    [[nodiscard]] std::optional<Clock> NextDeadline() const;
    // Stops the upload where it is. The receiver stays in its loader; the
    // observer is told so.
    void Cancel(Clock now);

    [[nodiscard]] State GetState() const { return state; }
    [[nodiscard]] bool Finished() const {
        return state == State::Succeeded || state == State::Failed || state == State::Cancelled;
    }
    [[nodiscard]] const UploadStatistics& Statistics() const { return statistics; }
    // The record awaiting its answer (index into the plan).
    [[nodiscard]] std::size_t CurrentRecord() const { return current; }

  private:
    void SendCurrent(Clock now, bool resend);
    void Retry(Clock now, bool nak);
    void Finish(Clock now, State result, std::string_view message);

    HexUploadPlan plan;
    ILoaderPort& port;
    IUploadObserver& observer;
    State state = State::Idle;
    Clock deadline{0};
    std::optional<Clock> sendingStart;
    std::size_t current = 0;
    std::int32_t recordRetries = 0;
    std::int32_t otherAnswers = 0;
    UploadStatistics statistics;
};

}  // namespace horalux
