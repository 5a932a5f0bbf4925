// The stored settings of the TIC data logs and the windowless model of the
// file dialog that chooses a set (the desktop program draws it; the daemon
// and the telnet link use its checks).
//
// Section "TIC Interface" holds the dialog's choices; section "HoraView"
// the chosen set (folder, prefix, style) and its state. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/tic_log_name.h"
#include "platform/profile_store.h"

namespace horalux {

// "TIC Interface": the dialog's choices.
inline constexpr std::string_view kTicInterfaceSection = "TIC Interface";
inline constexpr std::string_view kTimeLogFormatKey = "Time Log Format";
inline constexpr std::string_view kTimeStampFormatKey = "Time Stamp Format";
inline constexpr std::string_view kTimeLogPeriodKey = "Time Log Period";
inline constexpr std::string_view kTimeLogEnableKey = "Time Log Enable";
inline constexpr std::string_view kAveragingLogTypeKey = "Averaging Log Type";
inline constexpr std::string_view kInternalAveragingPeriodKey = "Internal Averaging Period";
// "HoraView": the chosen set.
inline constexpr std::string_view kTicViewSection = "HoraView";
inline constexpr std::string_view kTicLogDirectoryKey = "TIC Log File Directory";
inline constexpr std::string_view kTicLogPrefixKey = "TIC Log File Prefix";
inline constexpr std::string_view kTicLogFileStyleKey = "TIC Log File Style";
inline constexpr std::string_view kTicLogTimeStampKey = "TIC Log Time Stamp Format";
inline constexpr std::string_view kTicLogAutoRestartKey = "TIC Log Auto Restart";
inline constexpr std::string_view kTicLogOpenKey = "TIC Log Open";
inline constexpr std::string_view kSaveSatsEventsKey = "CFG Log SaveSatsEvents";

// The averaging period's limits (seconds).
inline constexpr std::int32_t kMinAveragingPeriodS = 2;
inline constexpr std::int32_t kMaxAveragingPeriodS = 20000;
// The "Log Every" choices 0..12 in seconds.
[[nodiscard]] std::int32_t TicLogPeriodSeconds(std::int32_t choice);

// The dialog's choices, as stored under "TIC Interface", plus its two
// check boxes (stored under "HoraView").
struct TicDialogChoices {
    std::int32_t styleChoice = 1;          // "Time Log Format": 1 csv, 2 prn, 3 txt
    std::int32_t timeStampFormat = 2;      // 0 calendar, 1 MJD, 2 Excel
    std::int32_t logPeriodChoice = 0;      // "Time Log Period" 0..12
    std::int32_t timeLogEnable = 1;        // 0 "Enable", 1 "Disable"
    std::int32_t averagingLogType = 1;     // 0 "TIC data", 1 "Internal"
    std::int32_t averagingPeriodS = 1000;  // 2..20000
    bool autoRestart = false;              // "Auto Restart TIC Logs"
    bool saveSatsEvents = false;           // "Save Satellite Events in Config Log"
};
// Out-of-range stored values read as their defaults; the averaging period
// is held within its limits.
[[nodiscard]] TicDialogChoices LoadTicDialogChoices(const IProfileStore& profile);
bool StoreTicDialogChoices(IProfileStore& profile, const TicDialogChoices& choices);

// The set as "HoraView" keeps it.
struct TicViewLogSettings {
    std::string directory;  // with its trailing '/'
    std::string prefix = std::string(kDefaultTicLogPrefix);
    std::int32_t fileStyle = 1;
    std::int32_t timeStampStyle = 0;
    bool autoRestart = false;
    bool open = false;
    bool saveSatsEvents = false;
};
[[nodiscard]] TicViewLogSettings LoadTicViewLogSettings(const IProfileStore& profile);

// What the log set and the counter processing use while the set is open.
struct TicLogSettings {
    std::int32_t timeStampStyle = 0;      // 0 calendar, 1 MJD, 2 Excel
    std::int32_t fileStyle = 1;           // 0 space, 1 comma, 2 tab
    std::int32_t recordingIntervalS = 0;  // 0 = time data off
    std::int32_t averagingPeriodS = 0;    // 0 = the counter averages
    bool satEvents = false;
    std::int32_t sawtoothMode = 0;  // "Sawtooth Auto Correct": 3 = no correction
};

// Applies the dialog's choices and a checked name: the settings of the
// set and its files. Stores in store (when not null; null for a set of one
// run that leaves the profile alone) "TIC Log Time Stamp Format", "TIC Log
// File Style", "TIC Log Auto Restart", "CFG Log SaveSatsEvents", the
// directory and the prefix (TicLogUserPrefix of the base for the year
// given).
struct AppliedTicLogs {
    TicLogSettings settings;
    TicLogFileNames names;
};
[[nodiscard]] AppliedTicLogs ApplyTicLogSettings(IProfileStore* store,
                                                 const TicDialogChoices& choices,
                                                 const TicLogNameCheck& check, int year,
                                                 std::int32_t sawtoothMode);

// The question before a new set replaces existing files: "TIC Log file
// <name> already exists..." for one, the names joined with ", " and ", and"
// before the last for several. Empty for none.
[[nodiscard]] std::string TicLogReplaceQuestion(const std::vector<std::string>& existing);

// The file dialog without a window: titles, button text, initial folder and
// name, and what OK decides.
class CTicFileDialog {
  public:
    enum class Kind { New, Open };
    enum class Outcome {
        BadName,     // show kTicLogNameErrorText; the dialog stays open
        AskReplace,  // ask Question(); Yes: Accept, No: the dialog stays open
        Accept,      // apply and run the operation
    };
    struct OkResult {
        Outcome outcome = Outcome::BadName;
        TicLogNameCheck check;
        std::string question;  // AskReplace only
    };

    // Reads the choices and the chosen set from the profile; the initial
    // name is the daily name of the date given.
    CTicFileDialog(const IProfileStore& profile, Kind kind, int year, int dayOfYear);

    [[nodiscard]] std::string_view Title() const;
    [[nodiscard]] std::string_view OkText() const;  // "Create" or "Open"
    [[nodiscard]] const std::string& InitialDirectory() const { return initialDirectory; }
    [[nodiscard]] const std::string& InitialName() const { return initialName; }
    [[nodiscard]] TicDialogChoices& Choices() { return choices; }
    [[nodiscard]] const TicDialogChoices& Choices() const { return choices; }

    // OK with the path typed or picked. exists tells whether a file exists.
    [[nodiscard]] OkResult Ok(std::string_view path,
                              const std::function<bool(const std::string&)>& exists) const;

  private:
    Kind kind;
    TicDialogChoices choices;
    std::string initialDirectory;
    std::string initialName;
};

}  // namespace horalux
