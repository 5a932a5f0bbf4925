/*
 * Turns remote-link requests into calls on the view and its logs. The GPS log calls first map the
 * type word to a log type and return false for any other word before the view is reached. A new
 * reference location is parsed from text, given its ellipsoid height and handed to the view, and
 * the answer is the location read back from the view. A TIC log run starts from the stored dialog
 * choices and lets each field the request carries override them. ticLogPath holds the path of the
 * last successful run; a failure or a close clears it, and TicLogName falls back to the open set's
 * first average name while it is empty.
 */
#include "engine/remote_link_target.h"

#include <cstdio>
#include <utility>

#include "position/coordinate_parser.h"
#include "position/geoid.h"

namespace horalux {

namespace {

// The log type a link type word names; nullopt for any other word.
std::optional<GpsLogType> GpsLogTypeFromWord(std::string_view word) {
    // The match is exact and case-sensitive, so "nmea" or "Raw" gives nullopt.
    constexpr std::pair<std::string_view, GpsLogType> kTypes[] = {
        {"RAW", GpsLogType::Raw},   {"BINARY", GpsLogType::Binary}, {"PVT", GpsLogType::Pvt},
        {"NMEA", GpsLogType::Nmea}, {"RINEX", GpsLogType::Rinex},
    };
    for (const auto& [text, type] : kTypes) {
        if (word == text) {
            return type;
        }
    }
    return std::nullopt;
}

}  // namespace

bool CGpsLogLink::NewGpsLog(std::string_view type, std::string_view name, bool replace) {
    const std::optional<GpsLogType> logType = GpsLogTypeFromWord(type);
    // An unknown word returns false without calling the view, so a log that is already open stays
    // as it is.
    if (!logType) {
        return false;
    }
    GpsLogOptions options;
    options.type = *logType;
    return view.NewGpsLog(options, name, replace);
}

bool CGpsLogLink::OpenGpsLog(std::string_view type, std::string_view name) {
    const std::optional<GpsLogType> logType = GpsLogTypeFromWord(type);
    if (!logType) {
        return false;
    }
    GpsLogOptions options;
    options.type = *logType;
    return view.OpenGpsLog(options, name);
}

std::optional<RemoteGpsLogStatus> CGpsLogLink::GpsLogStatus() const {
    const CGpsLogs& logs = view.GpsLogs();
    if (!logs.GpsLogOpen()) {
        return std::nullopt;
    }
    constexpr std::string_view kWords[] = {"RAW", "BINARY", "PVT", "NMEA", "RINEX"};
    RemoteGpsLogStatus status;
    // The enum's underlying value indexes this list, so the order of kWords must follow the values
    // of GpsLogType.
    status.typeWord = std::string(kWords[static_cast<std::size_t>(logs.CurrentType())]);
    const std::string& path = logs.Path();
    // With no '/' in the path, find_last_of returns npos and npos + 1 wraps to 0, so the whole
    // path is kept; "/logs/a.log" gives "a.log".
    status.fileName = path.substr(path.find_last_of('/') + 1);
    return status;
}
namespace {

std::string LocationText(const GeoPosition& p) {
    char text[128];
    // Latitude has 7 decimals in a field 10 wide and longitude 7 decimals in a field 11 wide, then
    // the ellipsoid and sea-level heights with 2 decimals each, all separated by commas.
    std::snprintf(text, sizeof text, "%10.7f,%11.7f,%0.2f,%0.2f", p.latDeg, p.lonDeg, p.haeM,
                  p.mslM);
    return text;
}

}  // namespace

CRemoteLinkEngine::CRemoteLinkEngine(CHoralView& horalView, IProfileStore& profileStore,
                                     std::string versionText)
    : view(horalView), profile(profileStore), version(std::move(versionText)) {}

std::string CRemoteLinkEngine::ReferenceLocationText() const {
    return LocationText(view.Nav().GetReferenceLocation());
}

std::optional<std::string> CRemoteLinkEngine::SetReferenceLocation(std::string_view latitude,
                                                                   std::string_view longitude,
                                                                   std::string_view height) {
    const ParsedValue lat = ParseCoordinate(latitude, CoordinateAxis::Latitude);
    const ParsedValue lon = ParseCoordinate(longitude, CoordinateAxis::Longitude);
    const ParsedValue msl = ParseAltitude(height);
    // One unreadable value is enough to refuse the whole request, and the view is left unchanged.
    if (!lat.ok || !lon.ok || !msl.ok) {
        return std::nullopt;
    }
    // Ellipsoid height = mean-sea-level height + the geoid's height.
    const GeoPosition location{lat.value, lon.value,
                               msl.value + GeoidSeparation(lat.value, lon.value), msl.value};
    if (!view.SetReferenceLocation(location)) {
        return std::nullopt;
    }
    // The text is read back from the view, so the caller sees the location as the view stored it.
    return ReferenceLocationText();
}

std::optional<std::string> CRemoteLinkEngine::TicLogName() const {
    if (!view.TicLogs().LogsOpen()) {
        return std::nullopt;
    }
    // An empty ticLogPath, as after logs opened other than through RunTicLog, falls back to the
    // first average file name of the open set.
    return ticLogPath.empty() ? view.TicLogs().Set().Names().average[0] : ticLogPath;
}

std::optional<std::string> CRemoteLinkEngine::CloseTicLog() {
    // The name must be taken before closing, because once the logs are closed TicLogName gives
    // nullopt.
    const auto name = TicLogName();
    view.CloseTicLogs();  // "TIC Log Open" becomes 0 either way
    ticLogPath.clear();
    return name;
}

std::string CRemoteLinkEngine::DefaultTicLogName() const {
    const TicViewLogSettings stored = LoadTicViewLogSettings(profile);
    // The daily name comes from the GPS time calendar's year and day of the year, not from the PC
    // clock.
    return TicLogDailyName(view.TicLogs().Directory(), stored.prefix, view.gpsTimeCalendar.Year(),
                           view.gpsTimeCalendar.DayOfYear());
}

std::string CRemoteLinkEngine::TicLogNameInFolder(std::string_view name) const {
    // No separator is added here, so name is appended directly to the folder text.
    return view.TicLogs().Directory() + std::string(name);
}

RemoteTicLogOutcome CRemoteLinkEngine::RunTicLog(bool create, const std::string& path,
                                                 const RemoteTicLogRequest& request) {
    // The stored choices, as the TIC log dialog starts with them.
    TicDialogChoices choices = LoadTicDialogChoices(profile);
    const TicViewLogSettings stored = LoadTicViewLogSettings(profile);
    choices.styleChoice = TicChoiceOfFileStyle(stored.fileStyle);
    choices.timeStampFormat = stored.timeStampStyle;
    choices.autoRestart = stored.autoRestart;
    choices.saveSatsEvents = stored.saveSatsEvents;
    if (request.fileStyle) {
        choices.styleChoice = TicChoiceOfFileStyle(*request.fileStyle);
    }
    if (request.timeStampStyle) {
        choices.timeStampFormat = *request.timeStampStyle;
    }
    if (request.recording) {
        // Off turns recording off. Any other value turns it on, and only a value of 0 or more also
        // replaces the stored log period.
        if (*request.recording == kRemoteRecordingOff) {
            choices.timeLogEnable = 1;  // "Disable"
        } else {
            choices.timeLogEnable = 0;
            if (*request.recording >= 0) {
                choices.logPeriodChoice = *request.recording;
            }
        }
    }
    // Averaging changes only when both fields are present; either one on its own is ignored.
    if (request.internalAveraging && request.averagingPeriodS) {
        choices.averagingLogType = *request.internalAveraging ? 1 : 0;
        choices.averagingPeriodS = *request.averagingPeriodS;
    }
    if (request.autoRestart) {
        choices.autoRestart = *request.autoRestart;
    }
    if (request.saveSatsEvents) {
        choices.saveSatsEvents = *request.saveSatsEvents;
    }
    const TicLogResult result =
        create ? view.NewTicLogs(path, choices, request.replace) : view.OpenTicLogs(path, choices);
    switch (result) {
        case TicLogResult::Done:
            ticLogPath = path;
            return RemoteTicLogOutcome::Done;
        // BadName returns before the clear below, so ticLogPath keeps the path of the set that was
        // already open.
        case TicLogResult::BadName:
            return RemoteTicLogOutcome::BadName;
        case TicLogResult::Failed:
            break;
    }
    ticLogPath.clear();
    return RemoteTicLogOutcome::Failed;
}

std::string CRemoteLinkEngine::LastTicText(RemoteTicKind kind) const {
    const CTicProcessor& processor = view.Tic().Processor();
    // Ports are numbered from 1, and the first port with a non-empty record wins; with none the
    // result is an empty string.
    for (int port = 1; port <= kTicLogPortCount; ++port) {
        const TicPortView& p = processor.Port(port);
        const std::string& text = kind == RemoteTicKind::Time ? p.lastTimeText : p.lastAverageText;
        if (!text.empty()) {
            return text;
        }
    }
    return std::string();
}

void CRemoteLinkEngine::SetTicSubscription(RemoteTicKind kind, std::int32_t count) {
    CTicProcessor& processor = view.Tic().Processor();
    // Every port gets the same count.
    for (int port = 1; port <= kTicLogPortCount; ++port) {
        if (kind == RemoteTicKind::Time) {
            processor.SetTimeSubscription(port, count);
        } else {
            processor.SetAverageSubscription(port, count);
        }
    }
}

}  // namespace horalux
