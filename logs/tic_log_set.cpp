/*
 * Holds the file descriptors of one TIC log set: per port an average file and a time file, plus
 * one configuration file, each closed while its fd is −1. Configure stores names and settings only
 * while nothing is open. NewTicLogs and OpenTicLogs then go through OpenAll, which opens every
 * file with flags chosen by OpenMode, undoes a partial opening and writes the header. Records pass
 * through WriteLine, which marks a file dirty. ReopenTicLogs commits and clears that mark each
 * minute, and CloseTicLogs or the destructor close everything, deleting empty port files.
 */
#include "logs/tic_log_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "logs/log_file.h"

namespace horalux {

namespace {

// lstat does not follow links, so a dangling symbolic link at a name still counts as a file of the
// set.
bool Exists(const std::string& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0;
}

}  // namespace

CTicLogSet::CTicLogSet(const CGpsTime& clock, INotifier& notices)
    : gpsTime(clock), notifier(notices) {}

// Uses CloseQuietly, so no closing line reaches the configuration file.
CTicLogSet::~CTicLogSet() {
    CloseQuietly();
}

// For each port the average file is visited, then the time file; the configuration file comes
// last.
template <class F>
void CTicLogSet::ForEachFile(F&& f) {
    for (std::size_t p = 0; p < average.size(); ++p) {
        f(average[p]);
        f(time[p]);
    }
    f(config);
}

// Refused while any fd is open, so the stored names always describe the files that are open.
bool CTicLogSet::Configure(const TicLogFileNames& newNames, const TicLogSettings& newSettings) {
    if (AnyOpen()) {
        return false;
    }
    names = newNames;
    settings = newSettings;
    return true;
}

// Checks the descriptors, not logsOpen, so a file still open after a failed ReopenTicLogs still
// counts.
bool CTicLogSet::AnyOpen() const {
    for (std::size_t p = 0; p < average.size(); ++p) {
        if (average[p].fd >= 0 || time[p].fd >= 0) {
            return true;
        }
    }
    return config.fd >= 0;
}

bool CTicLogSet::AverageOpen(int port) const {
    return port >= 1 && port <= kTicLogPortCount &&
           average[static_cast<std::size_t>(port - 1)].fd >= 0;
}

bool CTicLogSet::NewTicLogs(bool replace) {
    // An empty configuration name means the set was never configured.
    if (AnyOpen() || names.config.empty()) {
        return false;
    }
    if (!replace) {
        bool found = Exists(names.config);
        for (std::size_t p = 0; p < average.size(); ++p) {
            found = found || Exists(names.average[p]) || Exists(names.time[p]);
        }
        if (found) {
            return false;
        }
    }
    // Even after the existence check, CreateNew opens with O_EXCL. So a file that appears in the
    // meantime makes the opening fail instead of being truncated.
    return OpenAll(replace ? OpenMode::Create : OpenMode::CreateNew, "Created");
}

bool CTicLogSet::OpenTicLogs() {
    if (AnyOpen() || names.config.empty()) {
        return false;
    }
    return OpenAll(OpenMode::Append, "Opened");
}

bool CTicLogSet::OpenAll(OpenMode mode, std::string_view headerVerb) {
    // Every LogFile is rebuilt from the names first, with fd −1 and flags cleared. CloseQuietly
    // after a failure therefore closes only what this call opened.
    for (std::size_t p = 0; p < average.size(); ++p) {
        average[p] = LogFile{names.average[p]};
        time[p] = LogFile{names.time[p]};
    }
    config = LogFile{names.config};
    bool ok = true;
    for (std::size_t p = 0; p < average.size() && ok; ++p) {
        ok = OpenFile(average[p], mode) && OpenFile(time[p], mode);
    }
    ok = ok && OpenFile(config, mode);
    if (!ok) {
        // Files opened here that are still empty are deleted, which removes any files this call
        // just created.
        CloseQuietly();
        return false;
    }
    // The configuration file must be open before WriteHeader runs. Other-style files are removed
    // only after this set's own files are open.
    logsOpen = true;
    RemoveOtherStyleFiles();
    WriteHeader(headerVerb);
    return true;
}

bool CTicLogSet::OpenFile(LogFile& file, OpenMode mode) {
    int flags = 0;
    switch (mode) {
        case OpenMode::Create:
            flags = O_CREAT | O_TRUNC;
            break;
        case OpenMode::CreateNew:
            flags = O_CREAT | O_EXCL;
            break;
        case OpenMode::Append:
            flags = O_CREAT;
            break;
        // Reopen passes no O_CREAT, so a file deleted by another program is not recreated and the
        // reopen fails.
        case OpenMode::Reopen:
            break;
    }
    std::string error;
    const int fd = OpenRegularLogFile(file.name, flags, error);
    if (fd < 0) {
        notifier.Notify(NoticeKind::Warning,
                        "TIC log file " + file.name + " cannot be opened - " + error);
        return false;
    }
    file.fd = fd;
    // Cleared so that a new opening reports its first write failure again.
    file.failureReported = false;
    return true;
}

void CTicLogSet::CloseFile(LogFile& file, bool deleteEmpty) {
    if (file.fd < 0) {
        return;
    }
    struct stat info {};
    // If fstat fails, the file counts as not empty and is kept.
    const bool empty = ::fstat(file.fd, &info) == 0 && info.st_size == 0;
    if (deleteEmpty && empty && NameIsFile(file.name, file.fd)) {
        (void)::unlink(file.name.c_str());
    }
    ::close(file.fd);
    file.fd = -1;
}

void CTicLogSet::CloseQuietly() {
    for (std::size_t p = 0; p < average.size(); ++p) {
        CloseFile(average[p], true);
        CloseFile(time[p], true);
    }
    // The configuration file is never deleted, even when it is empty.
    CloseFile(config, false);
    logsOpen = false;
}

bool CTicLogSet::CloseTicLogs() {
    for (std::size_t p = 0; p < average.size(); ++p) {
        CloseFile(average[p], true);
        CloseFile(time[p], true);
    }
    // Port files are closed first. The closing line is then stamped with the current GPS second.
    const bool configWasOpen = config.fd >= 0;
    if (configWasOpen) {
        WriteConfigLine("; Closed TIC Data Logs " + gpsTime.Format("%a %b %d %H:%M:%S %Y") +
                        " UTC");
        CloseFile(config, false);
    }
    logsOpen = false;
    return configWasOpen;
}

bool CTicLogSet::ReopenTicLogs() {
    bool ok = true;
    ForEachFile([&](LogFile& file) {
        // After the first failure, the remaining files are skipped and left as they are.
        if (!ok || file.fd < 0) {
            return;
        }
        if (NameIsFile(file.name, file.fd)) {
            // Only files written since the last step are synced.
            if (file.dirty && ::fdatasync(file.fd) != 0) {
                const int code = errno;
                notifier.Notify(NoticeKind::Warning, "TIC log file " + file.name +
                                                         " cannot be saved - " + ErrnoText(code));
                CloseFile(file, false);
                ok = false;
            }
            // Cleared even after a failed sync; by then that file is already closed.
            file.dirty = false;
            return;
        }
        // The name no longer names this descriptor, so the file is closed and the name opened
        // again for appending.
        CloseFile(file, false);
        ok = OpenFile(file, OpenMode::Reopen);
    });
    return ok;
}

void CTicLogSet::WriteLine(LogFile& file, std::string_view text) {
    if (file.fd < 0) {
        return;
    }
    std::string line(text);
    // Any trailing CR and LF of the record are replaced by exactly one LF.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    line.push_back('\n');
    std::size_t done = 0;
    // write may accept only part of the line, so the loop resumes from done until every byte is
    // out.
    while (done < line.size()) {
        const ssize_t n = ::write(file.fd, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            file.dirty = true;
            continue;
        }
        // A signal interrupted the call before anything was written, so the same bytes are
        // retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes sets no errno, so it is reported as ENOSPC.
        const int code = n < 0 ? errno : ENOSPC;
        // Counted on every failure; only the notice is limited to one per file per opening.
        ++failedWrites;
        if (!file.failureReported) {
            file.failureReported = true;
            notifier.Notify(NoticeKind::Warning, "TIC log file " + file.name +
                                                     " cannot be written - " + ErrnoText(code) +
                                                     " (further failures of this file are "
                                                     "not reported)");
        }
        return;
    }
}

void CTicLogSet::WriteTimeRecord(int port, std::string_view record) {
    if (port >= 1 && port <= kTicLogPortCount) {
        // Port 1 maps to index 0, and ports outside the range were rejected above.
        WriteLine(time[static_cast<std::size_t>(port - 1)], record);
    }
}

void CTicLogSet::WriteAverageRecord(int port, std::string_view record) {
    if (port >= 1 && port <= kTicLogPortCount) {
        WriteLine(average[static_cast<std::size_t>(port - 1)], record);
    }
}

void CTicLogSet::WriteConfigLine(std::string_view text) {
    const std::string clean = WithoutCrAndTrailingLf(text);
    if (config.fd < 0 || clean.empty()) {
        return;
    }
    const std::string stamp = TicTimeStamp();
    std::size_t start = 0;
    // Each LF-separated piece becomes its own line with the same stamp. "a\nb" writes "stamp a"
    // (end 1, start 2), then "stamp b" (end 3, start 4, loop ends). An empty piece between two LFs
    // writes just the stamp and a space.
    while (start <= clean.size()) {
        const std::size_t end = std::min(clean.find('\n', start), clean.size());
        WriteLine(config, stamp + " " + clean.substr(start, end - start));
        start = end + 1;
    }
}

std::string CTicLogSet::TicTimeStamp() const {
    // A calendar made from the time value: the owner's may not have its MJD
    // yet (before the first GPS second it holds the PC's time).
    const CGpsTime now(gpsTime.TimeValue());
    // Style 1 gives MJD, 2 gives Excel, and any other value gives the calendar form.
    switch (settings.timeStampStyle) {
        case 1:
            return now.MjdStamp();
        case 2:
            return now.ExcelStamp();
        default:
            return now.CalendarStamp();
    }
}

// Files of the other two styles under the same names are left over from
// an earlier choice of style: deleted when empty (a file with data is the
// user's and stays).
void CTicLogSet::RemoveOtherStyleFiles() {
    const std::string_view own = TicLogExtension(settings.fileStyle);
    for (const int style : {0, 1, 2}) {
        const std::string_view ext = TicLogExtension(style);
        if (ext == own) {
            continue;
        }
        for (std::size_t p = 0; p < average.size(); ++p) {
            // Only port file names are checked; the configuration file is never touched here.
            for (const std::string* name : {&names.average[p], &names.time[p]}) {
                const std::string other = WithTicLogExtension(*name, ext);
                struct stat info {};
                // The set's own name is skipped, and only a regular file of length 0 is deleted.
                // Because of lstat, a link at that name is neither followed nor removed.
                if (other != *name && ::lstat(other.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                    info.st_size == 0) {
                    (void)::unlink(other.c_str());
                }
            }
        }
    }
}

void CTicLogSet::WriteHeader(std::string_view verb) {
    WriteConfigLine("; " + std::string(verb) + " TIC Data Logs " +
                    gpsTime.Format("%a %b %d %H:%M:%S %Y") + " UTC");
    // The trailing "\n" of these texts is dropped by WriteConfigLine, so each becomes one stamped
    // line.
    if (settings.recordingIntervalS == 0) {
        WriteConfigLine("; Recording time data DISABLED\n");
    } else {
        WriteConfigLine("; Recording time data every " +
                        std::to_string(settings.recordingIntervalS) + " seconds\n");
    }
    // An averaging period of 0 selects the external-TIC wording, and sawtooth mode 3 selects the
    // raw-data wording.
    if (settings.averagingPeriodS == 0) {
        WriteConfigLine(
            "; Average data file based on external TIC data. Averaging Period is set by TIC.\n");
    } else if (settings.sawtoothMode == 3) {
        WriteConfigLine(
            "; Average data file based on internal raw data. Software sawtooth correction is "
            "OFF. Averaging Period is " +
            std::to_string(settings.averagingPeriodS) + " seconds.\n");
    } else {
        WriteConfigLine(
            "; Average data file based on internal sawtooth corrected data. "
            "Averaging Period is " +
            std::to_string(settings.averagingPeriodS) + " seconds.\n");
    }
}

}  // namespace horalux
