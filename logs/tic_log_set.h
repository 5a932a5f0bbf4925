// CTicLogSet: the open files of one TIC data log set - per counter port
// (1..8) a time file and an average file, and one configuration file - and
// the records written to them.
//
// Files are created with mode 0644 (less the umask), close-on-exec, never
// through a symbolic link at the name, and written with one write per
// record straight to the kernel (no user-space buffer to lose). A write
// that fails is reported once per file and opening, and the program goes
// on; the failure count is kept. Lines end with LF. Engine thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/gps_time.h"
#include "logs/tic_log_name.h"
#include "logs/tic_log_settings.h"
#include "platform/notifier.h"

namespace horalux {

class CTicLogSet {
  public:
    // gpsTime names the second of every time stamp and header; both must
    // outlive the set.
    CTicLogSet(const CGpsTime& gpsTime, INotifier& notifier);
    // Closes every file (empty port files are deleted), writing nothing.
    ~CTicLogSet();
    CTicLogSet(const CTicLogSet&) = delete;
    CTicLogSet& operator=(const CTicLogSet&) = delete;

    // The names and settings of the set used by the next NewTicLogs or
    // OpenTicLogs. False (nothing changed) while a file is open.
    [[nodiscard]] bool Configure(const TicLogFileNames& names, const TicLogSettings& settings);
    [[nodiscard]] const TicLogFileNames& Names() const { return names; }
    [[nodiscard]] const TicLogSettings& Settings() const { return settings; }

    // Creates the 8 + 8 port files and the configuration file, truncating
    // existing ones. Fails when a file of the set is open, when replace is
    // false and a file of the set exists, or when a file cannot be created
    // (then every file opened here is closed again). On success the logs
    // are open, files of the other two styles with the same names are
    // deleted when empty, and the header lines are written.
    [[nodiscard]] bool NewTicLogs(bool replace);
    // As NewTicLogs, but existing files are appended to (missing ones are
    // created) and the first header line reads "Opened".
    [[nodiscard]] bool OpenTicLogs();
    // Closes every file; a port file left empty is deleted. When the
    // configuration file was open, "; Closed TIC Data Logs ..." is written
    // to it first. Returns whether the configuration file was open.
    bool CloseTicLogs();
    // The once-a-minute step while the logs are open: the data of each file
    // written since the last step is committed to storage (fdatasync; only
    // those, as each commit can take milliseconds at the 1PPS edge), and a
    // file whose name no longer
    // names it (moved or deleted by another program) is opened again by
    // name for appending, without creating it. False when a file cannot be
    // committed or opened again: that file is closed and the caller closes
    // the set.
    [[nodiscard]] bool ReopenTicLogs();

    // The set was created or opened and not closed since.
    [[nodiscard]] bool LogsOpen() const { return logsOpen; }
    [[nodiscard]] bool ConfigOpen() const { return config.fd >= 0; }
    [[nodiscard]] bool AnyOpen() const;
    [[nodiscard]] bool AverageOpen(int port) const;

    // One record (without line end; trailing CR and LF are dropped) with
    // "\n" to the port's time or average file when that file is open.
    // Ports outside 1..8 are ignored.
    void WriteTimeRecord(int port, std::string_view record);
    void WriteAverageRecord(int port, std::string_view record);
    // Every CR is removed and trailing LFs dropped; when the configuration
    // file is open each line of the text is written as the time stamp, a
    // space, the line and "\n".
    void WriteConfigLine(std::string_view text);

    // The time stamp of the configured style for the current GPS second:
    // calendar, MJD or Excel day with fraction.
    [[nodiscard]] std::string TicTimeStamp() const;
    // Writes that failed since the program started.
    [[nodiscard]] std::uint64_t FailedWrites() const { return failedWrites; }

  private:
    struct LogFile {
        std::string name;
        int fd = -1;
        bool failureReported = false;
        bool dirty = false;  // written since the last minute step
    };
    enum class OpenMode { Create, CreateNew, Append, Reopen };

    [[nodiscard]] bool OpenAll(OpenMode mode, std::string_view headerVerb);
    [[nodiscard]] bool OpenFile(LogFile& file, OpenMode mode);
    // Closes the file; with deleteEmpty, a file of length 0 is deleted
    // (only when its name still names it).
    void CloseFile(LogFile& file, bool deleteEmpty);
    void CloseQuietly();
    void WriteLine(LogFile& file, std::string_view text);
    void RemoveOtherStyleFiles();
    void WriteHeader(std::string_view verb);
    template <class F>
    void ForEachFile(F&& f);

    const CGpsTime& gpsTime;
    INotifier& notifier;
    TicLogFileNames names;
    TicLogSettings settings;
    std::array<LogFile, kTicLogPortCount> average;
    std::array<LogFile, kTicLogPortCount> time;
    LogFile config;
    bool logsOpen = false;
    std::uint64_t failedWrites = 0;
};

}  // namespace horalux
