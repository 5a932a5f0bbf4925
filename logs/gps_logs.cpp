/*
 * Keeps at most one GPS data log file open and turns receiver output into its bytes. Text records,
 * raw lines and checksummed binary messages all pass through WriteBytes, which writes them with a
 * write() loop. After a failed write, or once the file's last name is gone, it holds them instead
 * in a bounded pending buffer. ReopenGpsLogs, run at the minute and on close, retries that buffer,
 * reopens a removed name and fsyncs; a failure there goes to FailAndClose, which reports and
 * closes the log. Records (not stamps or headers) reach the file only while the caller has set
 * logRecordDue, normally from GpsLogRecordDue each second. CConfigLogBuffer holds configuration
 * lines in memory until its file reports open, then hands them out line by line.
 */
#include "logs/gps_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logs/log_file.h"

namespace horalux {

namespace {

// Filter strings hold description and pattern pairs separated by '|' and are closed by '||'.
constexpr std::string_view kTextFilter = "Text Log Files (*.txt)|*.txt|All Files (*.*)|*.*||";
constexpr std::string_view kBinaryFilter = "Binary Log Files (*.bin)|*.bin|All Files (*.*)|*.*||";
constexpr std::string_view kCommaFilter = "Text Log Files (*.csv)|*.csv|All Files (*.*)|*.*||";

// Both Motorola binary modes enable the Binary log, but Show enables RINEX only for full
// MotorolaBinary.
bool IsMotorolaBinaryMode(InterfaceMode mode) {
    return mode == InterfaceMode::MotorolaBinary || mode == InterfaceMode::MotorolaBinaryRxOnly;
}

// Only these three types get a closing stamp on close; Binary and Rinex files hold messages alone.
bool IsTextLog(GpsLogType type) {
    return type == GpsLogType::Raw || type == GpsLogType::Pvt || type == GpsLogType::Nmea;
}

// "svid_n,ch_mode_n,sig_str_n,..." for n = 1..channels, comma-joined.
std::string ChannelColumns(std::int32_t channels, bool withIode) {
    std::string out;
    for (std::int32_t n = 1; n <= channels; ++n) {
        const std::string k = std::to_string(n);
        // The comma goes only between channel groups, so the result has no leading or trailing
        // comma; zero or negative channels give an empty string.
        if (!out.empty()) {
            out += ',';
        }
        // Example: ChannelColumns(2, false) gives
        // "svid_1,ch_mode_1,sig_str_1,ch_stat_1,svid_2,ch_mode_2,sig_str_2,ch_stat_2".
        out += "svid_" + k + ",ch_mode_" + k + ",sig_str_" + k;
        if (withIode) {
            out += ",iode_" + k;
        }
        out += ",ch_stat_" + k;
    }
    return out;
}

}  // namespace

std::int32_t LogIntervalFromIndex(std::int32_t index) {
    // The table position is the dialog index: index 6 gives 10 seconds, index 11 gives 60.
    static constexpr std::array<std::int32_t, 12> kSeconds{1,  2,  3,  4,  5,  6,
                                                           10, 12, 15, 20, 30, 60};
    // Negative indexes and indexes of 12 or more fall back to 1 second instead of reading past the
    // table.
    if (index < 0 || index >= static_cast<std::int32_t>(kSeconds.size())) {
        return 1;
    }
    return kSeconds[static_cast<std::size_t>(index)];
}

bool GpsLogRecordDue(const GpsLogOptions& options, std::int32_t utcSecond,
                     std::int32_t gpsUtcOffset) {
    const std::int32_t n = options.intervalSeconds;
    // An interval of zero or less is never due, so such a log records nothing.
    if (n <= 0) {
        return false;
    }
    // The second is widened to 64 bits, so adding the GPS-UTC offset cannot overflow.
    std::int64_t s = utcSecond;
    if (options.useGpsSecond) {
        s += gpsUtcOffset;
    }
    // The "+1 Sec offset" choice subtracts: with interval 10, UTC second 1 gives s = 0, which is
    // due.
    if (options.secondOffset == 1) {
        s -= 1;
    } else if (options.secondOffset == 2) {
        s += 1;
    }
    // (s + 60) mod 60 with a non-negative result whatever the offset.
    const std::int64_t inMinute = ((s + 60) % 60 + 60) % 60;
    // Example: interval 60 with offset 2 at UTC second 59 gives s = 60, which becomes 0 and is
    // due; second 0 gives 1 and is not.
    return inMinute % n == 0;
}

void CLogType::Show(std::string_view dialogTitle, InterfaceMode mode) {
    // Only the title and the two enable flags change, so the chosen type and interval stay from
    // the previous showing.
    title = dialogTitle;
    binaryEnabled = IsMotorolaBinaryMode(mode);
    rinexEnabled = mode == InterfaceMode::MotorolaBinary;
}

bool CLogType::Ok() {
    // A disabled or out-of-range type is refused before the interval is mapped, so
    // logIntervalSeconds keeps its earlier value on refusal.
    if (logType < 0 || logType >= kGpsLogTypeCount ||
        (logType == static_cast<std::int32_t>(GpsLogType::Binary) && !binaryEnabled) ||
        (logType == static_cast<std::int32_t>(GpsLogType::Rinex) && !rinexEnabled)) {
        return false;
    }
    logIntervalSeconds = LogIntervalFromIndex(logEvery);
    return true;
}

// logIntervalSeconds is refreshed only by a successful Ok, so calling this first yields the
// default 1 or a stale interval.
GpsLogOptions CLogType::Options() const {
    GpsLogOptions o;
    o.type = static_cast<GpsLogType>(logType);
    o.intervalSeconds = logIntervalSeconds;
    o.useGpsSecond = useGpsSecond;
    o.secondOffset = secondOffset;
    return o;
}

GpsLogFileDialog NewGpsLogFileDialog(GpsLogType type) {
    switch (type) {
        case GpsLogType::Raw:
            return {"New Raw Data Log File", "txt", kTextFilter};
        case GpsLogType::Binary:
        // RINEX files are Motorola binary messages, so they share the binary dialog texts.
        case GpsLogType::Rinex:
            return {"New Binary Log File", "bin", kBinaryFilter};
        case GpsLogType::Pvt:
            return {"New PVT Data Log File", "csv", kCommaFilter};
        case GpsLogType::Nmea:
            return {"New NMEA Common Format Log File", "txt", kTextFilter};
    }
    // This return serves enum values outside the five cases, such as one cast from an unchecked
    // integer.
    return {"New Raw Data Log File", "txt", kTextFilter};
}

GpsLogFileDialog OpenGpsLogFileDialog(GpsLogType type) {
    switch (type) {
        case GpsLogType::Raw:
            return {"Open Raw Data Log File", "txt", kTextFilter};
        case GpsLogType::Binary:
        case GpsLogType::Rinex:
            return {"Open Binary Log File", "bin", kBinaryFilter};
        case GpsLogType::Pvt:
            // Unlike the new-file dialog, the PVT open dialog uses the txt extension and filter,
            // as the tests pin.
            return {"Open PVT Data Log File", "txt", kTextFilter};
        case GpsLogType::Nmea:
            return {"Open NMEA Common Format Log File", "txt", kTextFilter};
    }
    return {"Open Raw Data Log File", "txt", kTextFilter};
}

std::string PvtColumnHeader(InterfaceMode mode, std::int32_t channels, bool newFile) {
    switch (mode) {
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::MotorolaBinaryRxOnly:
            // Only 12, 8 and 6 channels have a Motorola column set; any other count falls through
            // to an empty header, which OpenGpsLogFile skips writing. The 12-channel new-file set
            // is the only one with iode columns.
            if (channels == 12) {
                if (newFile) {
                    return "Date,Time,lat(mas),long(mas),height,height_msl,velocity_3D,velocity_2D,"
                           "heading,dop_type,dop,vis_sats,tracked_sats,rcvr_status,ID_tag," +
                           ChannelColumns(12, true) +
                           ",reserved,reserved,clock_bias,oscillator_offset,temperature,UTC_Data,"
                           "GMT_Data";
                }
                return "month,day,year,hour,minutes,seconds,lat(mas),long(mas),height,height_msl,"
                       "north,east,vertical,Unfiltered_lat(mas),Unfiltered_long(mas),"
                       "Unfiltered_height,Unfiltered_height_msl,Unfiltered_north,Unfiltered_east,"
                       "Unfiltered_vertical,velocity_3D,velocity_2D,heading,dop_type,dop,"
                       "no_vis_sat,no_tracked,rcvr_status," +
                       ChannelColumns(12, false);
            }
            if (channels == 8 || channels == 6) {
                if (newFile) {
                    return "Date,Time,lat(mas),long(mas),height,height_msl,velocity,heading,"
                           "dop_type,dop,vis_sats,tracked_sats,rcvr_status," +
                           ChannelColumns(channels, false);
                }
                return "month,day,year,hour,minutes,seconds,lat(mas),long(mas),height,height_msl,"
                       "north,east,vertical,velocity,heading,dop_type,dop,no_vis_sat,no_tracked,"
                       "rcvr_status," +
                       ChannelColumns(channels, false);
            }
            return {};
        case InterfaceMode::MotorolaNmea:
        case InterfaceMode::GarminNmea:
        case InterfaceMode::Unused5:
        case InterfaceMode::GenericNmea: {
            constexpr std::string_view kTail =
                "lat_deg,lat_min,lat_dir,long_deg,long_min,long_dir,quality,no_tracked,HDOP,"
                "height_msl,height_units,geoid_sep,geoid_sep_units,DGPS_age,DGPS_Ref_Stn_id";
            // The NMEA sets ignore the channel count; only the leading time columns differ between
            // a new and a reopened file.
            return (newFile ? std::string("time,") : std::string("hour,minutes,seconds,")) +
                   std::string(kTail);
        }
        default:
            return {};
    }
}

// ------------------------------------------------------------------ CGpsLogs

CGpsLogs::CGpsLogs(const ReceiverState& receiver, const CGpsTime& time, INotifier& notices)
    : state(receiver), gpsTime(time), notifier(notices) {}

bool CGpsLogs::OpenFile(int flags) {
    std::string error;
    // On failure the warning carries the error text; file.fd keeps its earlier value, and the
    // caller resets file.
    const int fd = OpenRegularLogFile(file.name, flags, error);
    if (fd < 0) {
        notifier.Notify(NoticeKind::Warning,
                        "GPS log file " + file.name + " cannot be opened - " + error);
        return false;
    }
    file.fd = fd;
    return true;
}

void CGpsLogs::CloseFile() {
    // Resetting fd to -1 makes CloseFile repeatable and makes WriteBytes and ReopenGpsLogs treat
    // the log as closed.
    if (file.fd >= 0) {
        ::close(file.fd);
        file.fd = -1;
    }
}

bool CGpsLogs::OpenGpsLogFile(const GpsLogOptions& chosen, const std::string& path, bool create,
                              bool exclusive) {
    // A second open is refused while either the flag or a descriptor says a log is open, and the
    // open log is left untouched.
    if (gpsLogOpen || file.fd >= 0) {
        return false;
    }
    // Options can come from a cast integer, so the type is range-checked before any file is
    // touched.
    if (static_cast<std::int32_t>(chosen.type) < 0 ||
        static_cast<std::int32_t>(chosen.type) >= kGpsLogTypeCount) {
        return false;
    }
    // OpenFile reads file.name, so the path is set first; on failure file is reset so Path() shows
    // no name and fd stays -1.
    file = LogFile{path};
    // Exclusive create adds O_EXCL, so an existing file is refused unchanged; plain create
    // truncates; without create only O_CREAT is passed, and the rest is left to
    // OpenRegularLogFile.
    const int flags = !create ? O_CREAT : (exclusive ? (O_CREAT | O_EXCL) : (O_CREAT | O_TRUNC));
    if (!OpenFile(flags)) {
        file = LogFile{};
        return false;
    }
    // The options must be set before WriteStamp, which switches on options.type; the buffers are
    // cleared so nothing from an earlier log carries over.
    options = chosen;
    pending.clear();
    droppedBytes = 0;
    rinexBufferPosition.clear();
    rinexBufferDop.clear();
    gpsLogOpen = true;
    WriteStamp(true);
    if (options.type == GpsLogType::Pvt) {
        const std::string header =
            PvtColumnHeader(state.interfaceMode, state.identity.rxChannels, create);
        if (!header.empty()) {
            WriteBytes(header + "\n");
        }
    }
    if (options.type == GpsLogType::Rinex) {
        SendRinexCommands(1);
    }
    return true;
}

void CGpsLogs::SendRinexCommands(std::uint8_t on) {
    // Commands go out only in full MotorolaBinary mode and only once a sender is set; the
    // parameter byte is 1 to start and 0 to stop.
    if (state.interfaceMode != InterfaceMode::MotorolaBinary || !sendCommand) {
        return;
    }
    const char param = static_cast<char>(on);
    // More than seven channels select "@@Eg", otherwise "@@Bg"; with 8 channels the test expects
    // "@@Eg" followed by "@@Bi".
    sendCommand(std::string(state.identity.rxChannels > 7 ? "@@Eg" : "@@Bg") + param);
    sendCommand(std::string("@@Bi") + param);
}

void CGpsLogs::WriteStamp(bool opening) {
    const std::string time = gpsTime.Format("%a %b %d %H:%M:%S %Y");
    const std::string version(kGpsLogVersionText);
    switch (options.type) {
        case GpsLogType::Raw:
        case GpsLogType::Pvt:
            if (opening) {
                const bool pvt = options.type == GpsLogType::Pvt;
                WriteBytes("; Opened Horalux " + version + (pvt ? " PVT" : " Raw") +
                           " Data Log at " + time + " UTC\n");
                if (pvt) {
                    const std::string description =
                        state.rxDescription.empty() ? "unknown" : state.rxDescription;
                    const std::string date = rxSoftwareDate.empty() ? "unknown" : rxSoftwareDate;
                    WriteBytes("; Receiver: " + description + ", software date " + date + "\n");
                }
            } else {
                WriteBytes("; Closed Horalux " + version + " Log at " + time + " UTC\n");
            }
            return;
        case GpsLogType::Nmea:
            WriteBytes(std::string("$PQVXM ") + (opening ? "Opened" : "Closed") + " Horalux " +
                       version + " Log at " + time + " UTC\n");
            return;
        case GpsLogType::Binary:
        case GpsLogType::Rinex:
            return;
    }
}

bool CGpsLogs::CloseGpsLog() {
    const bool wasOpen = gpsLogOpen;
    if (!wasOpen) {
        return false;
    }
    // The order matters: RINEX output stops, then the closing stamp is written, then the minute
    // retry runs, so a stamp that failed still gets one more try before the descriptor is closed.
    if (options.type == GpsLogType::Rinex) {
        SendRinexCommands(0);
    }
    if (IsTextLog(options.type)) {
        WriteStamp(false);
    }
    if (!pending.empty() || droppedBytes > 0) {
        // A last try: the folder may be back.
        ReopenGpsLogs();
    }
    CloseFile();
    // Clearing the gate makes a later log start with no record due until the caller sets it again.
    gpsLogOpen = false;
    logRecordDue = false;
    return true;
}

void CGpsLogs::WriteBytes(std::string_view bytes) {
    if (file.fd < 0) {
        return;
    }
    // Bytes of an earlier failure go first, so the file keeps their order.
    if (!pending.empty()) {
        // A message that does not fit under kGpsLogPendingMaxBytes (4 MiB) is dropped whole and
        // only counted, never split.
        if (pending.size() + bytes.size() <= kGpsLogPendingMaxBytes) {
            pending.append(bytes);
        } else {
            droppedBytes += bytes.size();
        }
        return;
    }
    // A file whose last name was removed (its folder deleted) takes writes
    // that nobody can read: they are kept as failed instead.
    struct stat info {};
    // When fstat itself fails, the check is skipped and the write goes ahead.
    if (::fstat(file.fd, &info) == 0 && info.st_nlink == 0) {
        KeepFailed(bytes, ENOENT);
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The loop resumes partial writes; for example, if 10 bytes are asked for and 4 are
        // written, the next call writes the remaining 6.
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Only the unwritten tail is kept. A zero return has no errno, so it is reported as
        // ENOSPC.
        KeepFailed(bytes.substr(done), n < 0 ? errno : ENOSPC);
        return;
    }
}

void CGpsLogs::KeepFailed(std::string_view bytes, int code) {
    // Callers reach this only with pending empty: WriteBytes returns early otherwise, and
    // ReopenGpsLogs swaps pending out before retrying.
    pending.assign(bytes);
    // The warning is sent once per file until a successful retry in ReopenGpsLogs clears the flag.
    if (!file.failureReported) {
        file.failureReported = true;
        notifier.Notify(NoticeKind::Warning,
                        "GPS log file " + file.name + " cannot be written - " + ErrnoText(code) +
                            " (the records are kept and written again at the next minute)");
    }
}

void CGpsLogs::FailAndClose(std::string_view what, int code) {
    std::string text = "GPS log file " + file.name + " " + std::string(what) + " - " +
                       ErrnoText(code) + "; the GPS log is closed";
    // Example: 30 kept bytes and none dropped give the suffix " (30 bytes not written)".
    const std::uint64_t lost = pending.size() + droppedBytes;
    if (lost > 0) {
        text += " (" + std::to_string(lost) + " bytes not written)";
    }
    notifier.Notify(NoticeKind::Warning, text);
    // The counters are cleared and the flags reset, so a later CloseGpsLog returns false without a
    // second report.
    pending.clear();
    droppedBytes = 0;
    CloseFile();
    gpsLogOpen = false;
    logRecordDue = false;
}

void CGpsLogs::ReopenGpsLogs() {
    if (!gpsLogOpen || file.fd < 0) {
        return;
    }
    if (!NameIsFile(file.name, file.fd)) {
        // The file was removed or replaced (its folder gone): open it again
        // under its name, so the records go where the user looks for them.
        CloseFile();
        const int fd =
            ::open(file.name.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) {
            FailAndClose("cannot be opened again", errno);
            return;
        }
        file.fd = fd;
    }
    if (!pending.empty()) {
        std::string retry;
        // Swapping empties pending, so WriteBytes takes the direct write path instead of appending
        // the retry to itself.
        retry.swap(pending);
        const bool reported = file.failureReported;
        file.failureReported = true;  // the first failure was reported already
        WriteBytes(retry);
        file.failureReported = reported;
        // A non-empty pending means the retry failed again; the log is closed with ENOSPC as the
        // reported code.
        if (!pending.empty()) {
            FailAndClose("cannot be written", ENOSPC);
            return;
        }
        if (droppedBytes > 0) {
            notifier.Notify(NoticeKind::Warning, "GPS log file " + file.name + ": " +
                                                     std::to_string(droppedBytes) +
                                                     " bytes were not written");
            droppedBytes = 0;
        }
        // Clearing the flag after a successful retry lets the next failure be reported again.
        file.failureReported = false;
    }
    // fsync runs every minute even with nothing pending, so a failure to flush also closes the
    // log.
    if (::fsync(file.fd) != 0) {
        FailAndClose("cannot be saved", errno);
    }
}

void CGpsLogs::WriteLogRecord(GpsLogType which, std::string_view line) {
    // Lines for another type, lines outside a due second and empty lines are all dropped silently.
    if (!logRecordDue || !gpsLogOpen || options.type != which || line.empty()) {
        return;
    }
    // The line break is appended first, so the record goes to WriteBytes in one call and is kept
    // or dropped as a whole.
    std::string out(line);
    out += '\n';
    WriteBytes(out);
}

void CGpsLogs::WriteRawLine(std::string_view text) {
    // Every trailing CR and LF is removed, so a line of only "\r\n" becomes empty and
    // WriteLogRecord skips it.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    WriteLogRecord(GpsLogType::Raw, text);
}

void CGpsLogs::WriteMessage(std::string_view message) {
    std::string out(message);
    std::uint8_t sum = 0;
    // The sum skips the first two bytes, the "@@" prefix; "@@Cj" gets 'C' ^ 'j', and a message of
    // two bytes or fewer gets 0.
    for (std::size_t i = 2; i < message.size(); ++i) {
        sum ^= static_cast<std::uint8_t>(message[i]);
    }
    out += static_cast<char>(sum);
    out += "\r\n";
    WriteBytes(out);
}

void CGpsLogs::WriteBinaryLogMessage(std::string_view message) {
    if (!gpsLogOpen || message.empty()) {
        return;
    }
    if (options.type == GpsLogType::Binary) {
        if (logRecordDue) {
            WriteMessage(message);
        }
        return;
    }
    if (options.type != GpsLogType::Rinex) {
        return;
    }
    // Messages shorter than four bytes give a shorter id, which matches none of the names and is
    // dropped.
    const std::string_view id = message.substr(0, std::min<std::size_t>(4, message.size()));
    if (id == "@@Ba" || id == "@@Ea") {
        // Position and DOP messages are only held, with the last one winning; they reach the file
        // with the next time message.
        rinexBufferPosition.assign(message);
    } else if (id == "@@Bk" || id == "@@Ek") {
        rinexBufferDop.assign(message);
    } else if (id == "@@Bg" || id == "@@Eg") {
        // The held position and DOP are written in that order before the time message, and are
        // cleared even in a second that is not due, so old ones never go out with a later time
        // message.
        for (std::string* kept : {&rinexBufferPosition, &rinexBufferDop}) {
            if (logRecordDue && !kept->empty()) {
                WriteMessage(*kept);
            }
            kept->clear();
        }
        if (logRecordDue) {
            WriteMessage(message);
        }
    } else if (id == "@@Bf" || id == "@@Cc" || id == "@@Ha") {
        if (logRecordDue) {
            WriteMessage(message);
        }
    }
}

// ---------------------------------------------------------- CConfigLogBuffer

void CConfigLogBuffer::WriteLines(std::string_view text) {
    std::size_t start = 0;
    // Each '\n' ends a line; a single trailing '\n' adds no empty line, but "a\n\nb" gives "a", ""
    // and "b".
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            writeLine(text.substr(start));
            return;
        }
        writeLine(text.substr(start, end - start));
        start = end + 1;
    }
}

void CConfigLogBuffer::LogConfigLine(std::string_view text) {
    const std::string clean = WithoutCrAndTrailingLf(text);
    // While the file is open, the new text is written before the kept backlog.
    if (open()) {
        if (!clean.empty()) {
            WriteLines(clean);
        }
        if (!configBuffer.empty()) {
            std::string kept;
            kept.swap(configBuffer);
            // Trailing newlines are stripped so that WriteLines does not emit empty lines at the
            // end of the backlog.
            while (!kept.empty() && kept.back() == '\n') {
                kept.pop_back();
            }
            WriteLines(kept);
        }
        return;
    }
    if (clean.empty()) {
        return;
    }
    // The size is checked before appending, so the buffer can pass 20 000 characters by one line;
    // with 100-character lines, the 201st line finds exactly 20 000 and overflows.
    if (configBuffer.size() > kMaxChars - 1) {
        // The overflow line is added once; later lines are dropped without a trace until the file
        // opens.
        if (!configBuffer.ends_with(kOverflowText)) {
            configBuffer += stampOf();
            configBuffer += ' ';
            configBuffer += kOverflowText;
        }
        return;
    }
    configBuffer += clean;
    configBuffer += '\n';
}

}  // namespace horalux
