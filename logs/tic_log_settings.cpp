/*
 * Reads and stores the TIC log dialog's choices and the chosen set in a profile, and turns choices
 * plus a checked name into the settings and file names an open set works with. The load functions
 * replace out-of-range stored codes with defaults. ApplyTicLogSettings converts dialog codes into
 * working values and, unless given a null store, writes the chosen set back to the view section.
 * CTicFileDialog loads its choices when constructed; Ok validates the path and, for New only,
 * gathers existing files into a replace question.
 */
#include "logs/tic_log_settings.h"

#include <algorithm>
#include <array>

namespace horalux {

namespace {

// Indexed by "Log Every" choice 0..12; for example choice 6 is 10 seconds and choice 12 is one
// hour.
constexpr std::array<std::int32_t, 13> kLogPeriodsS = {1,  2,  3,  4,  5,  6,   10,
                                                       12, 15, 20, 30, 60, 3600};

// Out-of-range values take the default, not the nearer limit; for example a stored style of 7 for
// range 1..3 reads as 1.
std::int32_t InRange(std::int32_t value, std::int32_t low, std::int32_t high, std::int32_t def) {
    return value >= low && value <= high ? value : def;
}

}  // namespace

std::int32_t TicLogPeriodSeconds(std::int32_t choice) {
    // Any choice outside the table falls back to entry 0, one second.
    if (choice < 0 || choice >= static_cast<std::int32_t>(kLogPeriodsS.size())) {
        return kLogPeriodsS[0];
    }
    return kLogPeriodsS[static_cast<std::size_t>(choice)];
}

TicDialogChoices LoadTicDialogChoices(const IProfileStore& profile) {
    TicDialogChoices c;
    const std::string_view s = kTicInterfaceSection;
    c.styleChoice = InRange(profile.ReadInt(s, kTimeLogFormatKey, 1), 1, 3, 1);
    c.timeStampFormat = InRange(profile.ReadInt(s, kTimeStampFormatKey, 2), 0, 2, 2);
    c.logPeriodChoice = InRange(profile.ReadInt(s, kTimeLogPeriodKey, 0), 0, 12, 0);
    c.timeLogEnable = InRange(profile.ReadInt(s, kTimeLogEnableKey, 1), 0, 1, 1);
    c.averagingLogType = InRange(profile.ReadInt(s, kAveragingLogTypeKey, 1), 0, 1, 1);
    // Unlike the other codes, the period is clamped, so a stored 1 reads as 2 and 50000 reads as
    // 20000.
    c.averagingPeriodS = std::clamp(profile.ReadInt(s, kInternalAveragingPeriodKey, 1000),
                                    kMinAveragingPeriodS, kMaxAveragingPeriodS);
    const std::string_view v = kTicViewSection;
    c.autoRestart = profile.ReadInt(v, kTicLogAutoRestartKey, 0) != 0;
    c.saveSatsEvents = profile.ReadInt(v, kSaveSatsEventsKey, 0) != 0;
    return c;
}

bool StoreTicDialogChoices(IProfileStore& profile, const TicDialogChoices& c) {
    const std::string_view s = kTicInterfaceSection;
    bool ok = profile.WriteInt(s, kTimeLogFormatKey, c.styleChoice);
    // Each write comes before "&& ok" so it runs even after an earlier failure; the result is
    // false if any write failed.
    ok = profile.WriteInt(s, kTimeStampFormatKey, c.timeStampFormat) && ok;
    ok = profile.WriteInt(s, kTimeLogPeriodKey, c.logPeriodChoice) && ok;
    ok = profile.WriteInt(s, kTimeLogEnableKey, c.timeLogEnable) && ok;
    ok = profile.WriteInt(s, kAveragingLogTypeKey, c.averagingLogType) && ok;
    ok = profile.WriteInt(s, kInternalAveragingPeriodKey, c.averagingPeriodS) && ok;
    return ok;
}

TicViewLogSettings LoadTicViewLogSettings(const IProfileStore& profile) {
    TicViewLogSettings t;
    const std::string_view v = kTicViewSection;
    t.directory = profile.ReadString(v, kTicLogDirectoryKey, "");
    t.prefix = profile.ReadString(v, kTicLogPrefixKey, kDefaultTicLogPrefix);
    t.fileStyle = InRange(profile.ReadInt(v, kTicLogFileStyleKey, 1), 0, 2, 1);
    t.timeStampStyle = InRange(profile.ReadInt(v, kTicLogTimeStampKey, 0), 0, 2, 0);
    t.autoRestart = profile.ReadInt(v, kTicLogAutoRestartKey, 0) != 0;
    t.open = profile.ReadInt(v, kTicLogOpenKey, 0) != 0;
    t.saveSatsEvents = profile.ReadInt(v, kSaveSatsEventsKey, 0) != 0;
    return t;
}

AppliedTicLogs ApplyTicLogSettings(IProfileStore* store, const TicDialogChoices& choices,
                                   const TicLogNameCheck& check, int year,
                                   std::int32_t sawtoothMode) {
    AppliedTicLogs applied;
    TicLogSettings& s = applied.settings;
    s.timeStampStyle = choices.timeStampFormat;
    s.fileStyle = TicFileStyleOfChoice(choices.styleChoice);
    // Enable code 1 means "Disable", which gives an interval of 0 (time data off); code 0 looks
    // the period up in the table.
    s.recordingIntervalS =
        choices.timeLogEnable == 1 ? 0 : TicLogPeriodSeconds(choices.logPeriodChoice);
    // Averaging type 0 leaves averaging to the counter, shown as 0; otherwise the period is
    // clamped to 2..20000 seconds.
    s.averagingPeriodS =
        choices.averagingLogType == 0
            ? 0
            : std::clamp(choices.averagingPeriodS, kMinAveragingPeriodS, kMaxAveragingPeriodS);
    s.satEvents = choices.saveSatsEvents;
    s.sawtoothMode = sawtoothMode;
    // The names are filled before the null check, so a one-run set without a store still gets its
    // files.
    applied.names = TicLogFileNamesOf(check);
    if (store == nullptr) {
        return applied;
    }
    IProfileStore& profile = *store;
    const std::string_view v = kTicViewSection;
    (void)profile.WriteInt(v, kTicLogTimeStampKey, s.timeStampStyle);
    (void)profile.WriteInt(v, kTicLogFileStyleKey, s.fileStyle);
    (void)profile.WriteInt(v, kTicLogAutoRestartKey, choices.autoRestart ? 1 : 0);
    (void)profile.WriteInt(v, kSaveSatsEventsKey, choices.saveSatsEvents ? 1 : 0);
    (void)profile.WriteString(v, kTicLogDirectoryKey, check.directory);
    (void)profile.WriteString(v, kTicLogPrefixKey, TicLogUserPrefix(check.base, year));
    return applied;
}

std::string TicLogReplaceQuestion(const std::vector<std::string>& existing) {
    if (existing.empty()) {
        return {};
    }
    if (existing.size() == 1) {
        return "TIC Log file " + existing.front() + " already exists.\nDo you want to replace it?";
    }
    std::string names;
    // Three names a, b, c: i=1 adds ", " and i=2 adds ", and ", giving "a, b, and c".
    for (std::size_t i = 0; i < existing.size(); ++i) {
        if (i > 0) {
            names += i + 1 == existing.size() ? ", and " : ", ";
        }
        names += existing[i];
    }
    return "One or more of the TIC Log files " + names +
           " already exist.\nDo you want to replace them?";
}

CTicFileDialog::CTicFileDialog(const IProfileStore& profile, Kind dialogKind, int year,
                               int dayOfYear)
    : kind(dialogKind), choices(LoadTicDialogChoices(profile)) {
    const TicViewLogSettings view = LoadTicViewLogSettings(profile);
    initialDirectory = view.directory;
    // The initial name is built with an empty directory, since the directory is offered
    // separately.
    initialName = TicLogDailyName("", view.prefix, year, dayOfYear);
}

std::string_view CTicFileDialog::Title() const {
    return kind == Kind::New ? "New TIC Data Log File" : "Open TIC Data Log File";
}

std::string_view CTicFileDialog::OkText() const {
    return kind == Kind::New ? "Create" : "Open";
}

CTicFileDialog::OkResult CTicFileDialog::Ok(
    std::string_view path, const std::function<bool(const std::string&)>& exists) const {
    OkResult result;
    result.check = CheckTicLogName(path, choices.styleChoice);
    // An invalid name returns with the default outcome, BadName.
    if (!result.check.valid) {
        return result;
    }
    result.outcome = Outcome::Accept;
    // Only New looks for existing files; Open accepts any valid name as it is.
    if (kind == Kind::New) {
        const TicLogFileNames names = TicLogFileNamesOf(result.check);
        std::vector<std::string> found;
        // Each port's average and time names are checked, then the config name, and each name the
        // callback reports as existing joins the question.
        for (int p = 0; p < kTicLogPortCount; ++p) {
            for (const std::string* name : {&names.average[static_cast<std::size_t>(p)],
                                            &names.time[static_cast<std::size_t>(p)]}) {
                if (exists(*name)) {
                    found.push_back(*name);
                }
            }
        }
        if (exists(names.config)) {
            found.push_back(names.config);
        }
        if (!found.empty()) {
            result.outcome = Outcome::AskReplace;
            result.question = TicLogReplaceQuestion(found);
        }
    }
    return result;
}

}  // namespace horalux
