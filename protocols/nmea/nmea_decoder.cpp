// Sentence dispatch, the repeat and epoch bookkeeping shared by all
// sentences, the text sentence and the sentences that are only logged.
#include "protocols/nmea/nmea_decoder.h"

#include <cmath>

#include "core/gps_time.h"

namespace horalux {
namespace {

// A GPS week-number cycle of the legacy 10-bit week field: 1024 weeks, s.
constexpr std::int64_t kWeekRolloverSeconds = 1024LL * 7 * 86400;

// Each sentence maps to one kind; Other covers both unknown types and text too short, or without
// the "$", to classify.
enum class SentenceKind {
    Gga,
    Gsa,
    Gsv,
    Rmc,
    Zda,
    Gll,
    Vtg,
    Txt,
    Pgrmt,
    Pgrmi,
    Pgrmc,
    Pgrmo,
    Other,
};

// The standard sentences are recognised from any accepted talker.
bool IsAcceptedTalker(std::string_view talker) {
    return talker == "GP" || talker == "GN" || talker == "GL" || talker == "GA" || talker == "GB" ||
           talker == "GQ";
}

// Reads only the first six characters. Garmin heads are matched whole before the talker test,
// since "PG" is not an accepted talker. For the rest, characters 1 and 2 are the talker and 3 to 5
// the type, so "$GNRMC" gives Rmc and "$PSYN,VEL" (head "$PSYN,", talker "PS") gives Other.
SentenceKind Classify(std::string_view sentence) {
    const std::string_view head = SafeSubstr(sentence, 0, 6);
    if (head.size() != 6 || head.front() != '$') {
        return SentenceKind::Other;
    }
    if (head == "$PGRMT") {
        return SentenceKind::Pgrmt;
    }
    if (head == "$PGRMI") {
        return SentenceKind::Pgrmi;
    }
    if (head == "$PGRMC") {
        return SentenceKind::Pgrmc;
    }
    if (head == "$PGRMO") {
        return SentenceKind::Pgrmo;
    }
    if (!IsAcceptedTalker(head.substr(1, 2))) {
        return SentenceKind::Other;
    }
    const std::string_view type = head.substr(3, 3);
    struct Entry {
        std::string_view type;
        SentenceKind kind;
    };
    static constexpr Entry kTypes[] = {
        {"GGA", SentenceKind::Gga}, {"GSA", SentenceKind::Gsa}, {"GSV", SentenceKind::Gsv},
        {"RMC", SentenceKind::Rmc}, {"ZDA", SentenceKind::Zda}, {"GLL", SentenceKind::Gll},
        {"VTG", SentenceKind::Vtg}, {"TXT", SentenceKind::Txt},
    };
    for (const Entry& entry : kTypes) {
        if (entry.type == type) {
            return entry.kind;
        }
    }
    return SentenceKind::Other;
}

}  // namespace

// Traced through the switch: GPS 33 gives 120, Galileo 5 gives 215, BeiDou 3 gives 161 and BeiDou
// 10 gives 37, QZSS 1 gives 193; GLONASS (2) and any unlisted system fall to the default and keep
// n.
std::int32_t MapGnssSatelliteNumber(std::int32_t system, std::int32_t n) {
    if (n < 1 || n > 64) {
        return n;
    }
    switch (system) {
        case 1:  // GPS; 33..64 are SBAS satellites 120..151
            return n > 32 ? n + 87 : n;
        case 3:  // Galileo
            return n <= 36 ? n + 210 : n;
        case 4:  // BeiDou
            if (n <= 5) {
                return n + 158;
            }
            return n <= 37 ? n + 27 : n;
        case 5:  // QZSS
            return n <= 10 ? n + 192 : n;
        default:
            return n;
    }
}

std::int32_t NmeaTalkerSystem(std::string_view talker) {
    if (talker == "GP") {
        return 1;
    }
    if (talker == "GL") {
        return 2;
    }
    if (talker == "GA") {
        return 3;
    }
    if (talker == "GB") {
        return 4;
    }
    if (talker == "GQ") {
        return 5;
    }
    return 0;
}

void FinishDecodedSecond(IDecoderHost& host, bool& ppsFlag) {
    ReceiverState& state = host.State();
    // A set ppsFlag means an edge already ran the clock and display steps for this second, so they
    // are not run twice.
    if (!ppsFlag) {
        // No 1PPS edge ran the once-per-second steps for this second.
        host.SyncPcClock();
        state.decoderClockStep = true;
        host.UpdateClockDisplay();
    }
    ppsFlag = false;
    state.ppsHandled = false;
    // Incremented last, so SyncPcClock above still sees gpsTime naming the decoded second.
    state.gpsTime += 1;
}

std::int64_t CorrectWeekRollover(std::int64_t timeValue, std::int64_t earliestPlausibleTime) {
    if (earliestPlausibleTime <= 0 || timeValue >= earliestPlausibleTime) {
        return timeValue;
    }
    // Adding kWeekRolloverSeconds - 1 before the integer division rounds the cycle count up.
    const std::int64_t cycles =
        (earliestPlausibleTime - timeValue + kWeekRolloverSeconds - 1) / kWeekRolloverSeconds;
    return timeValue + cycles * kWeekRolloverSeconds;
}

CNmeaDecoder::CNmeaDecoder(INmeaHost& decoderHost, const NmeaHostParts& hostParts)
    : CNmeaOptionalParts(hostParts), host(decoderHost) {
    // Presets slot 0 to GPS (system id 1) with satellites listed; the other slots keep the default
    // unknown system 0.
    gsaSystems[0] = GsaSystem{1, true};
}

bool CNmeaDecoder::DecodeNmeaSentence(std::string_view sentence) {
    // Both texts belong to one sentence; clearing them keeps a previous sentence's text from being
    // logged again at this sentence's common end.
    pvtRecordLine.clear();
    configText.clear();
    bool reachesEnd = true;
    bool recognised = false;
    // For a text too short to hold a two-letter talker, the shorter or empty talker maps to system
    // 0.
    const std::int32_t talkerSystem = NmeaTalkerSystem(SafeSubstr(sentence, 1, 2));
    switch (Classify(sentence)) {
        case SentenceKind::Gga:
            recognised = DecodeGga(sentence);
            break;
        case SentenceKind::Gsa:
            recognised = DecodeGsa(sentence, reachesEnd);
            break;
        case SentenceKind::Gsv:
            recognised = DecodeGsv(sentence, talkerSystem, reachesEnd);
            break;
        case SentenceKind::Rmc:
            recognised = DecodeRmc(sentence, reachesEnd);
            break;
        case SentenceKind::Zda:
            recognised = DecodeZda(sentence, reachesEnd);
            break;
        case SentenceKind::Gll:
            // Recognised; the content is not used.
            recognised = true;
            reachesEnd = !IsRepeat(kRepeatGll, sentence);
            break;
        case SentenceKind::Vtg:
            recognised = true;
            reachesEnd = !IsRepeat(kRepeatVtg, sentence);
            break;
        case SentenceKind::Txt:
            recognised = DecodeTxt(sentence);
            // TXT sentences skip the common end, so they write neither a log record nor a
            // configuration line.
            reachesEnd = false;
            break;
        case SentenceKind::Pgrmt:
            recognised = DecodePgrmt(sentence, reachesEnd);
            break;
        case SentenceKind::Pgrmi:
            recognised = DecodePgrmi(sentence, reachesEnd);
            break;
        case SentenceKind::Pgrmc:
            recognised = DecodePgrmc(sentence, reachesEnd);
            break;
        case SentenceKind::Pgrmo:
            recognised = DecodePgrmo(sentence, reachesEnd);
            break;
        case SentenceKind::Other:
            recognised = DecodeOther(sentence);
            break;
    }
    // Sentences that cleared reachesEnd skip both logs even if they built text.
    if (reachesEnd) {
        if (!pvtRecordLine.empty()) {
            WriteLogRecord(pvtRecordLine);
        }
        if (!configText.empty()) {
            host.LogConfigLine(configText);
        }
    }
    return recognised;
}

bool CNmeaDecoder::DecodeTxt(std::string_view sentence) {
    // u-blox antenna supervisor: "$GPTXT,01,01,02,ANTSTATUS=OK".
    constexpr std::string_view kKey = "ANTSTATUS=";
    const std::size_t at = sentence.find(kKey);
    if (at != std::string_view::npos) {
        const std::string_view value = sentence.substr(at + kKey.size());
        // -1 remains for a value other than OK, SHORT or OPEN and is still passed to the host; a
        // TXT without the key is still reported as recognised.
        std::int32_t antenna = -1;
        if (value.starts_with("OK")) {
            antenna = 0;
        } else if (value.starts_with("SHORT")) {
            antenna = 1;
        } else if (value.starts_with("OPEN")) {
            antenna = 2;
        }
        host.SetAntennaState(antenna);
    }
    return true;
}

bool CNmeaDecoder::DecodeOther(std::string_view sentence) {
    // Unrecognised sentences are still copied into the PVT record when one is due; reachesEnd
    // stays true, so the common end writes it.
    if (LogRecordDue()) {
        pvtRecordLine.assign(sentence);
    }
    // The Synergy receivers' proprietary velocity sentence.
    return sentence.starts_with("$PSYN,VEL");
}

bool CNmeaDecoder::IsRepeat(RepeatSlot slot, std::string_view sentence) {
    std::string& last = lastText[slot];
    // lastText starts empty and classified sentences have at least six characters, so the first
    // sentence of a type is never a repeat.
    if (last == sentence) {
        return true;
    }
    last.assign(sentence);
    return false;
}

void CNmeaDecoder::SetCell(GridCell cell, std::string_view cellText) {
    // Short-circuit order: the cell is set only when a grid exists, and the line is logged only
    // when the cell's text changed and satellite events are logged.
    if (StatusCellsWanted() && SetGridStatusCell(cell, cellText) && LogSatEvents()) {
        host.LogConfigLine(cellText);
    }
}

void CNmeaDecoder::FlushVisibleCount() {
    // visiblePending makes a second flush without new counting do nothing.
    if (!visiblePending) {
        return;
    }
    gsvGroupsLastEpoch = gsvGroup + 1;
    visiblePending = false;
    if (StatusCellsWanted()) {
        SetCell(kVisibleCell, text.Format("%d Visible", visibleTotal));
    }
    ReceiverState& state = host.State();
    // The satellite view is refreshed whether or not a status grid exists.
    host.Satellites().RefreshSatelliteView(state.interfaceMode, false);
}

void CNmeaDecoder::StartEpoch() {
    // The flush comes before the reset, so the count gathered in the previous epoch is shown
    // first.
    FlushVisibleCount();
    epochStart = true;
    gsaCount = 0;
}

std::optional<std::int64_t> CNmeaDecoder::UtcTimeOf(std::int32_t year, std::int32_t month,
                                                    std::int32_t day,
                                                    const NmeaTimeOfDay& time) const {
    // Rejects hours outside 0..23, minutes outside 0..59 and seconds outside [0, 60) before any
    // date arithmetic.
    if (!IsValidTimeOfDay(time)) {
        return std::nullopt;
    }
    // Seconds are passed as zero and added after rounding, so TimeFromFields is given only the
    // whole hours and minutes.
    const std::optional<std::int64_t> minuteStart =
        CGpsTime::TimeFromFields(year, month, day, time.hours, time.minutes, 0);
    if (!minuteStart) {
        return std::nullopt;
    }
    // Seconds rounded to the nearest whole second; 59.5 and above carry
    // into the next minute.
    std::int64_t value = *minuteStart + static_cast<std::int64_t>(std::lround(time.seconds));
    // The bias is in minutes: utcBiasMinutes of -60 adds -3600 s.
    if (host.ReceiverOnLocalTime()) {
        value += static_cast<std::int64_t>(host.State().utcBiasMinutes) * 60;
    }
    // The roll-over correction comes after the bias, so the limit is compared with the final UTC
    // value.
    return CorrectWeekRollover(value, host.EarliestPlausibleTime());
}

}  // namespace horalux
