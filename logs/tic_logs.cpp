/*
 * Runs one TIC data log set for the program: each entry point checks a log name, closes the
 * current set, applies choices or stored settings to it, then creates or opens its files. Run and
 * RestartTicLogs both end in Finish. Finish records in the profile whether the set is open and, on
 * success, its styles. When a folder override is set, RestartTicLogs takes the folder from it and
 * passes store = false, so Finish writes nothing. The profile, the set and the override are the
 * state every method shares.
 */
#include "logs/tic_logs.h"

#include <sys/stat.h>

#include "receiver/timing_dialog.h"

namespace horalux {

CTicLogs::CTicLogs(IProfileStore& store, const CGpsTime& time, INotifier& notices)
    : profile(store), gpsTime(time), notifier(notices), set(time, notices) {}

// Empty input clears the override so Directory falls back to the stored folder. Otherwise a '/' is
// appended when missing, e.g. "logs" becomes "logs/", so a file name can be joined on directly.
void CTicLogs::SetDirectoryOverride(std::string_view directory) {
    if (directory.empty()) {
        directoryOverride.reset();
        return;
    }
    directoryOverride = std::string(directory);
    if (!directoryOverride->ends_with('/')) {
        directoryOverride->push_back('/');
    }
}

// The same constant serves as both section and key; 0 is returned when nothing is stored.
std::int32_t CTicLogs::SawtoothMode() const {
    return profile.ReadInt(CTimingDialog::kSawtoothKey, CTimingDialog::kSawtoothKey, 0);
}

TicLogResult CTicLogs::NewTicLogs(std::string_view path, const TicDialogChoices& choices,
                                  bool replace) {
    return Run(path, choices, true, replace);
}

TicLogResult CTicLogs::OpenTicLogs(std::string_view path, const TicDialogChoices& choices) {
    return Run(path, choices, false);
}

std::string CTicLogs::Directory() const {
    return directoryOverride ? *directoryOverride : LoadTicViewLogSettings(profile).directory;
}

// The name check comes before anything touches the profile or the set, so a bad name leaves both
// as they were. The old set is closed unconditionally, so its files are closed even when the new
// set then fails. The prefix warning shows the first four characters of the base, or all of it
// when it is shorter.
TicLogResult CTicLogs::Run(std::string_view path, const TicDialogChoices& choices, bool create,
                           bool replace) {
    const TicLogNameCheck check = CheckTicLogName(path, choices.styleChoice);
    if (!check.valid) {
        return TicLogResult::BadName;
    }
    if (check.prefixWarning) {
        notifier.Notify(NoticeKind::Warning,
                        TicLogPrefixWarningText(std::string_view(check.base).substr(0, 4)));
    }
    (void)StoreTicDialogChoices(profile, choices);
    set.CloseTicLogs();
    const AppliedTicLogs applied =
        ApplyTicLogSettings(&profile, choices, check, gpsTime.Year(), SawtoothMode());
    (void)set.Configure(applied.names, applied.settings);
    const bool ok = create ? set.NewTicLogs(replace) : set.OpenTicLogs();
    return Finish(ok) ? TicLogResult::Done : TicLogResult::Failed;
}

// With store false the profile is left untouched on either outcome. On failure the set is closed
// again and "TIC Log Open" is written as 0. On success the time stamp style, the file style and
// "TIC Log Open" = 1 are written.
bool CTicLogs::Finish(bool ok, bool store) {
    if (!ok) {
        set.CloseTicLogs();
        if (store) {
            (void)profile.WriteInt(kTicViewSection, kTicLogOpenKey, 0);
        }
        return false;
    }
    if (!store) {
        return true;
    }
    const TicLogSettings& s = set.Settings();
    (void)profile.WriteInt(kTicViewSection, kTicLogTimeStampKey, s.timeStampStyle);
    (void)profile.WriteInt(kTicViewSection, kTicLogFileStyleKey, s.fileStyle);
    (void)profile.WriteInt(kTicViewSection, kTicLogOpenKey, 1);
    return true;
}

// Ports are numbered from 1 up to kTicLogPortCount inclusive.
bool CTicLogs::CloseEnabled() const {
    for (int port = 1; port <= kTicLogPortCount; ++port) {
        if (set.AverageOpen(port)) {
            return true;
        }
    }
    return false;
}

void CTicLogs::CloseTicLogs() {
    set.CloseTicLogs();
    (void)profile.WriteInt(kTicViewSection, kTicLogOpenKey, 0);
}

// The choices start from those stored by the dialog, then take file style, time stamp, auto
// restart and satellite events from the "TIC View" settings. The daily name combines the folder,
// the stored prefix, the GPS year and the day of year.
bool CTicLogs::RestartTicLogs() {
    const TicViewLogSettings view = LoadTicViewLogSettings(profile);
    TicDialogChoices choices = LoadTicDialogChoices(profile);
    choices.styleChoice = TicChoiceOfFileStyle(view.fileStyle);
    choices.timeStampFormat = view.timeStampStyle;
    choices.autoRestart = view.autoRestart;
    choices.saveSatsEvents = view.saveSatsEvents;
    const std::string directory = directoryOverride ? *directoryOverride : view.directory;
    // A run with a folder of its own leaves the profile as it found it.
    const bool store = !directoryOverride;
    const std::string name =
        TicLogDailyName(directory, view.prefix, gpsTime.Year(), gpsTime.DayOfYear());
    const TicLogNameCheck check = CheckTicLogName(name, choices.styleChoice);
    if (!check.valid) {
        notifier.Notify(NoticeKind::Warning, "TIC logs not restarted - " + name +
                                                 " is no TIC log name (prefix \"" + view.prefix +
                                                 "\")");
        return Finish(false, store);
    }
    set.CloseTicLogs();
    // The profile is handed to ApplyTicLogSettings only when store is true.
    const AppliedTicLogs applied = ApplyTicLogSettings(store ? &profile : nullptr, choices, check,
                                                       gpsTime.Year(), SawtoothMode());
    (void)set.Configure(applied.names, applied.settings);
    // lstat does not follow a symbolic link, so a link at the configuration path counts as
    // existing and the set is opened, not created.
    struct stat info {};
    const bool configExists = ::lstat(applied.names.config.c_str(), &info) == 0;
    // A missing configuration file means a new set, created with replace true.
    return Finish(configExists ? set.OpenTicLogs() : set.NewTicLogs(true), store);
}

bool CTicLogs::StartAtProgramStart() {
    const TicViewLogSettings view = LoadTicViewLogSettings(profile);
    // An override restarts the set whatever "TIC Log Auto Restart" and "TIC Log Open" say.
    if (directoryOverride || (view.autoRestart && view.open)) {
        return RestartTicLogs();
    }
    return false;
}

void CTicLogs::RunMinuteStep() {
    if (!set.LogsOpen()) {
        return;
    }
    // A failed reopen goes through CloseTicLogs, which also writes "TIC Log Open" = 0.
    if (!set.ReopenTicLogs()) {
        notifier.Notify(NoticeKind::Warning, "TIC logs closed - a log file could not be kept open");
        CloseTicLogs();
    }
}

bool CTicLogs::StartNewDay() {
    // When CloseTicLogs reports false, no restart is attempted. The restart's own result is
    // ignored, so true only says the set was open.
    if (!set.CloseTicLogs()) {
        return false;
    }
    (void)RestartTicLogs();
    return true;
}

}  // namespace horalux
