// CTicLogs: the TIC data log set as the program runs it - the menu and
// telnet operations (new, open, close), the restart under the daily name,
// the once-a-minute step and the day change - keeping "TIC Log Open" in
// the profile so that an automatic restart can reopen the set at start.
// Engine thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/gps_time.h"
#include "logs/tic_log_set.h"
#include "logs/tic_log_settings.h"
#include "platform/notifier.h"
#include "platform/profile_store.h"

namespace horalux {

enum class TicLogResult {
    Done,
    BadName,  // the name breaks the rule (kTicLogNameErrorText)
    Failed,   // a file could not be made or opened: every file is closed
};

class CTicLogs {
  public:
    // Everything given must outlive the object.
    CTicLogs(IProfileStore& profile, const CGpsTime& gpsTime, INotifier& notifier);

    [[nodiscard]] CTicLogSet& Set() { return set; }
    [[nodiscard]] const CTicLogSet& Set() const { return set; }

    // A folder for the daily sets of this run, used in place of "TIC Log
    // File Directory" (a trailing '/' is added when missing). The restarts
    // of such a run store nothing ("TIC Log Open" included), so the next
    // run starts as the profile says. Empty: the stored folder.
    void SetDirectoryOverride(std::string_view directory);

    // The menu "New TIC Data Log..." / "Open TIC Data Log..." after the
    // dialog's OK (the dialog asked before replacing) and the telnet link:
    // the name is checked (a default prefix gives a warning notice), the
    // choices are stored and applied, then the set is created (replacing
    // files) or opened. On failure the set is closed and "TIC Log Open" is
    // 0.
    // Without replace, an existing file of the set makes it fail instead of
    // being overwritten.
    [[nodiscard]] TicLogResult NewTicLogs(std::string_view path, const TicDialogChoices& choices,
                                          bool replace = true);
    [[nodiscard]] TicLogResult OpenTicLogs(std::string_view path, const TicDialogChoices& choices);
    // The menu "Close TIC Data Log": closes the set, "TIC Log Open" = 0.
    void CloseTicLogs();

    // The set under today's daily name in the stored folder (or the
    // override) with the stored choices: opened when its configuration file
    // exists, created otherwise. False (set closed, "TIC Log Open" = 0) on
    // failure.
    bool RestartTicLogs();
    // At program start: RestartTicLogs when "TIC Log Auto Restart" and "TIC
    // Log Open" are both 1, or when a folder override was given. Returns
    // whether the set is open.
    bool StartAtProgramStart();

    // Second 0 of each minute while the set is open: ReopenTicLogs; on
    // failure the set is closed and "TIC Log Open" = 0.
    void RunMinuteStep();
    // A new UTC day: the set is closed and, when its configuration file was
    // open, restarted under the new day's name. Returns whether it was open
    // (the receiver's identification is then asked for, so that the new
    // configuration file records it).
    bool StartNewDay();

    [[nodiscard]] bool LogsOpen() const { return set.LogsOpen(); }
    // The folder new sets go to: the override, else "TIC Log File
    // Directory" (with its trailing '/', or empty).
    [[nodiscard]] std::string Directory() const;
    // The menu "Close TIC Data Log" is enabled while any port's average
    // file is open.
    [[nodiscard]] bool CloseEnabled() const;

  private:
    [[nodiscard]] TicLogResult Run(std::string_view path, const TicDialogChoices& choices,
                                   bool create, bool replace = true);
    // Keeps "TIC Log Open" (and, when open, the styles) in the profile
    // unless store is false; closes the set on failure.
    [[nodiscard]] bool Finish(bool ok, bool store = true);
    [[nodiscard]] std::int32_t SawtoothMode() const;

    IProfileStore& profile;
    const CGpsTime& gpsTime;
    INotifier& notifier;
    CTicLogSet set;
    std::optional<std::string> directoryOverride;
};

}  // namespace horalux
