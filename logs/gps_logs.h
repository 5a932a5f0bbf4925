// The GPS data log: one file at a time holding the raw data window's lines,
// the receiver's binary messages, the PVT records of the decoders, the
// "$PQVX" records of the clock step, or the Motorola messages a RINEX
// converter reads. The record gate (logRecordDue) thins every log to the
// seconds its interval selects. Engine thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "platform/notifier.h"

namespace horalux {

enum class GpsLogType : std::int32_t { Raw = 0, Binary = 1, Pvt = 2, Nmea = 3, Rinex = 4 };
inline constexpr std::int32_t kGpsLogTypeCount = 5;

// The version text of the opening and closing stamps.
inline constexpr std::string_view kGpsLogVersionText = "Version 2.7.40";
// Profile section "HoraView": the folder the file dialogs start in.
inline constexpr std::string_view kGpsLogDirectoryKey = "GPS Log File Directory";

// What the log of one run was opened with.
struct GpsLogOptions {
    GpsLogType type = GpsLogType::Raw;
    std::int32_t intervalSeconds = 1;  // N; records in the seconds s with s mod N = 0
    bool useGpsSecond = false;         // "Use GPS Sec #": s counts GPS seconds
    std::int32_t secondOffset = 0;     // 0 "Zero offset", 1 "+1 Sec offset", 2 "-1 Sec offset"
};

// The "Log Every" choice (index 0..11) as seconds; any other index is 1.
[[nodiscard]] std::int32_t LogIntervalFromIndex(std::int32_t index);

// The record gate: records are due in the second when a log is open, N > 0
// and (s + 60) mod 60 mod N = 0, s being the UTC second of gpsTime, plus
// gpsUtcOffset with "Use GPS Sec #", minus 1 with "+1 Sec offset", plus 1
// with "-1 Sec offset".
[[nodiscard]] bool GpsLogRecordDue(const GpsLogOptions& options, std::int32_t utcSecond,
                                   std::int32_t gpsUtcOffset);

// The windowless model of the "New Log Type" dialog. Its fields are kept
// for the run only.
struct CLogType {
    std::int32_t logType = 0;
    std::int32_t logEvery = 0;
    bool useGpsSecond = false;
    std::int32_t secondOffset = 0;
    std::int32_t logIntervalSeconds = 1;
    std::string title = "New File Type";
    bool binaryEnabled = true;
    bool rinexEnabled = true;

    // Shown with its title ("New GPS Log Type" / "Open GPS Log Type"):
    // "Binary Data" only in interface modes 2 and 3, "Rinex Data" only in 2.
    void Show(std::string_view dialogTitle, InterfaceMode mode);
    // OK: maps "Log Every" to logIntervalSeconds. False when the chosen
    // type is disabled (the dialog stays open).
    [[nodiscard]] bool Ok();
    [[nodiscard]] GpsLogOptions Options() const;
};

// The file dialog of a type: title, default extension and filter.
struct GpsLogFileDialog {
    std::string_view title;
    std::string_view extension;
    std::string_view filter;
};
inline constexpr std::string_view kGpsLogDefaultFileName = "HoraluxLog";
[[nodiscard]] GpsLogFileDialog NewGpsLogFileDialog(GpsLogType type);
[[nodiscard]] GpsLogFileDialog OpenGpsLogFileDialog(GpsLogType type);

// The PVT log's column header for a receiver (interface mode, channels);
// newFile picks the set of a new file, else that of a reopened one. Empty:
// no header.
[[nodiscard]] std::string PvtColumnHeader(InterfaceMode mode, std::int32_t channels, bool newFile);

class CGpsLogs {
  public:
    // Sends a receiver command (the hub adds its checksum).
    using CommandSender = std::function<void(std::string_view)>;

    // Everything given must outlive the object.
    CGpsLogs(const ReceiverState& state, const CGpsTime& gpsTime, INotifier& notifier);

    void SetCommandSender(CommandSender sender) { sendCommand = std::move(sender); }

    // Opens the log of options.type at path: create truncates or makes the
    // file, append writes after its end (a missing file is made). Refused
    // while a log is open. Writes the opening stamp and header, starts the
    // RINEX output for type 4. False (nothing open, nothing written) when
    // the file cannot be opened.
    // With exclusive (create only), an existing file is refused instead of
    // truncated (a name given over the remote link).
    [[nodiscard]] bool OpenGpsLogFile(const GpsLogOptions& options, const std::string& path,
                                      bool create, bool exclusive = false);
    // Stops the RINEX output, writes the closing stamp of a text log and
    // closes it. Returns whether a log was open.
    bool CloseGpsLog();

    [[nodiscard]] bool GpsLogOpen() const { return gpsLogOpen; }
    [[nodiscard]] GpsLogType CurrentType() const { return options.type; }
    [[nodiscard]] const GpsLogOptions& Options() const { return options; }
    [[nodiscard]] const std::string& Path() const { return file.name; }

    // The record gate of the current second.
    [[nodiscard]] bool LogRecordDue() const { return logRecordDue; }
    void SetLogRecordDue(bool due) { logRecordDue = due; }
    // An edge handled without the clock step: due when the interval is 1.
    void SetFlagFromType() { logRecordDue = options.intervalSeconds == 1; }

    // line + line break into the log of type which (Raw, Pvt or Nmea) when a
    // record is due, that log is open and the line is not empty.
    void WriteLogRecord(GpsLogType which, std::string_view line);
    // A raw window line: trailing CR and LF removed, then WriteLogRecord.
    void WriteRawLine(std::string_view text);
    // A receiver message in its wire form: the binary log (type 1) writes
    // every one, the RINEX log (type 4) its selection; while due, each with
    // the exclusive-or of its bytes after the first two, then CR LF.
    void WriteBinaryLogMessage(std::string_view message);
    // The receiver's software date ("SOFTWARE DATE" text) for the PVT header.
    void SetRxSoftwareDate(std::string_view text) { rxSoftwareDate = text; }

    // Second 0 of each minute: bytes that failed to be written are written
    // again, everything is put on disk (fsync), and a file whose name was
    // removed is opened again by its name. On failure the log is closed
    // (reported once, with the bytes that were not written).
    void ReopenGpsLogs();

    // Bytes that could not be written so far (kept until the next minute).
    [[nodiscard]] std::size_t PendingBytes() const { return pending.size(); }

  private:
    struct LogFile {
        std::string name;
        int fd = -1;
        bool failureReported = false;
    };
    // Writes the bytes, or keeps them for the minute step (reported once).
    void WriteBytes(std::string_view bytes);
    void KeepFailed(std::string_view bytes, int code);
    [[nodiscard]] bool OpenFile(int flags);
    void CloseFile();
    void WriteStamp(bool opening);
    void WriteMessage(std::string_view message);
    void SendRinexCommands(std::uint8_t on);
    void FailAndClose(std::string_view what, int code);

    const ReceiverState& state;
    const CGpsTime& gpsTime;
    INotifier& notifier;
    CommandSender sendCommand;
    GpsLogOptions options;
    LogFile file;
    bool gpsLogOpen = false;
    bool logRecordDue = false;
    std::string rxSoftwareDate;
    // The last "@@Ba"/"@@Ea" and "@@Bk"/"@@Ek" for the RINEX log.
    std::string rinexBufferPosition;
    std::string rinexBufferDop;
    // Bytes whose write failed, retried at the minute step; bounded.
    std::string pending;
    std::uint64_t droppedBytes = 0;
};

// The bound on the bytes kept after failed writes.
inline constexpr std::size_t kGpsLogPendingMaxBytes = 4U << 20U;

// The configuration log: lines for the open TIC data log's configuration
// file, kept (at most about 20 000 characters) while it is closed.
class CConfigLogBuffer {
  public:
    using StampSource = std::function<std::string()>;
    using LineWriter = std::function<void(std::string_view)>;
    // isOpen tells whether the configuration file is open; write writes one
    // stamped line there; stamp gives the current time stamp.
    CConfigLogBuffer(std::function<bool()> isOpen, LineWriter write, StampSource stamp)
        : open(std::move(isOpen)), writeLine(std::move(write)), stampOf(std::move(stamp)) {}

    // Writes the text (and then the kept text) while the file is open,
    // keeps it while closed. An empty text writes out what is kept.
    void LogConfigLine(std::string_view text);
    [[nodiscard]] const std::string& Buffer() const { return configBuffer; }

    static constexpr std::size_t kMaxChars = 20000;
    static constexpr std::string_view kOverflowText =
        "*** Configuration buffer overflow before log opened ***\n";

  private:
    void WriteLines(std::string_view text);

    std::function<bool()> open;
    LineWriter writeLine;
    StampSource stampOf;
    std::string configBuffer;
};

}  // namespace horalux
