/*
 * Decodes CMC binary messages from the receiver into receiver state, satellite and navigation
 * data, grid status cells, and optional result and log text. DecodeCmcMessage checks the header,
 * logs the raw bytes, checks that the payload is long enough for its identity, and passes it to
 * one handler per decoded identity. Every handler reads little-endian fields at fixed offsets.
 * Navigation (20) and timing status (113) both hand a second over through HandOverSecond; once a
 * valid timing status has set zdaThisSecond, navigation messages stop handing over. Output gathers
 * the per-message texts that DecodeCmcMessage then finishes, logs and returns.
 */
#include "protocols/cmc/cmc_decoder.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/gps_time.h"
#include "protocols/cmc/cmc_frame.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/oncore/oncore_models.h"

namespace horalux {
namespace {

// Result texts this short get " ..." appended.
constexpr std::size_t kShortResult = 6;
// Years a receiver date may name (a date before GPS began is no receiver
// time).
constexpr unsigned kFirstYear = 1980;
// A date outside kFirstYear..kLastYear makes UtcTimeOf return nothing.
constexpr unsigned kLastYear = 2999;

// Little-endian fields of a payload whose size was checked.
std::uint8_t U8(std::string_view p, std::size_t at) {
    // The cast through uint8_t makes bytes above 0x7F read as 128..255, not as negative values.
    return static_cast<std::uint8_t>(p[at]);
}
std::uint16_t U16(std::string_view p, std::size_t at) {
    // Low byte first: bytes 0x34 0x12 read as 0x1234.
    return static_cast<std::uint16_t>(U8(p, at) | (U8(p, at + 1) << 8U));
}
std::uint32_t U32(std::string_view p, std::size_t at) {
    return static_cast<std::uint32_t>(U16(p, at)) |
           (static_cast<std::uint32_t>(U16(p, at + 2)) << 16U);
}
std::int32_t I32(std::string_view p, std::size_t at) {
    // The bits are reinterpreted as two's complement, so 0xFFFFFFFF reads as -1.
    return std::bit_cast<std::int32_t>(U32(p, at));
}
double Double(std::string_view p, std::size_t at) {
    // Eight bytes, low word first, reinterpreted as an IEEE double.
    const std::uint64_t bits = static_cast<std::uint64_t>(U32(p, at)) |
                               (static_cast<std::uint64_t>(U32(p, at + 4)) << 32U);
    return std::bit_cast<double>(bits);
}
float Float(std::string_view p, std::size_t at) {
    return std::bit_cast<float>(U32(p, at));
}

// Printable text of a fixed-size text field: it ends at the first NUL; any
// other byte outside 0x20..0x7E shows as '?'.
std::string FieldText(std::string_view p, std::size_t at, std::size_t size) {
    std::string field;
    for (std::size_t i = at; i < at + size; ++i) {
        const char c = p[i];
        // Bytes after the first NUL are never shown, even if they are printable.
        if (c == '\0') {
            break;
        }
        field.push_back(c >= 0x20 && c <= 0x7E ? c : '?');
    }
    return field;
}

// One row per navigation mode value, with the value as the row's index.
struct NavigationMode {
    const char* fixText;
    std::int32_t fixType;
    std::int32_t navigationState;
};
constexpr std::array<NavigationMode, 8> kNavigationModes = {{
    {"Initialization Required, ", 0, 1},
    {"Initialized, ", 1, 1},
    {"Nav 3-D, ", 2, 0},
    {"Altitude Hold, ", 2, 0},
    {"Precision 3-D, ", 3, 0},
    {"Precision 2-D, ", 3, 0},
    {"Dead Reckoning, ", 4, 1},
    {"Unknown mode, ", 0, 1},
}};
// The modes in which the receiver has computed a position (navigating,
// altitude hold, differential, dead reckoning).
constexpr bool HasPosition(std::uint8_t mode) {
    // These are indices 2 through 6 of kNavigationModes, Nav 3-D through Dead Reckoning.
    return mode >= 2 && mode <= 6;
}

}  // namespace

std::int32_t CmcLeapIndicator(std::int32_t leapPending, int month) {
    // Values other than 1 (+1) and 2 (-1) mean no leap is pending.
    if (leapPending != 1 && leapPending != 2) {
        return 0;
    }
    // A pending leap is reported only in June or December: (1, 6) gives 1, while (1, 3) and (3,
    // 12) give 0.
    return month == 6 || month == 12 ? leapPending : 0;
}

// binaryLog and statusBar may be null, and each use checks first.
CCmcDecoder::CCmcDecoder(ICmcHost& decoderHost, const CmcHostParts& hostParts)
    : CNmeaOptionalParts(hostParts.nmea),
      host(decoderHost),
      binaryLog(hostParts.binaryLog),
      statusBar(hostParts.statusBar) {}

std::string CCmcDecoder::DecodeCmcMessage(std::string_view message) {
    // A message too short for the header, or not starting with SOH, returns empty text before
    // anything is logged.
    if (message.size() < kCmcHeaderBytes || U8(message, 0) != kCmcSoh) {
        return {};
    }
    if (binaryLog != nullptr) {
        binaryLog->WriteBinaryLogMessage(message);
    }
    Output out;
    // Detail texts are built only when the raw window is open or a log record is due.
    out.detailsWanted = host.RawWindowOpen() || LogRecordDue();
    const std::uint8_t identity = U8(message, 1);
    // The payload as far as the message holds it (the framer delivers it
    // whole, with the checksum behind it).
    const std::string_view payload = message.substr(kCmcHeaderBytes, U8(message, 3));
    // The identity appears in decimal: identity 45 gives "CMC45".
    const auto name = [identity] { return "CMC" + std::to_string(identity); };
    bool recognised = true;

    // A message shorter than its identity's layout is named, and changes
    // nothing.
    const auto fits = [&](std::size_t needed) {
        if (payload.size() >= needed) {
            return true;
        }
        recognised = false;
        // Identification (45) reports a short message even when no details are wanted.
        if (out.detailsWanted || identity == 45) {
            out.result = name() + " ?~Short Message-???";
        }
        return false;
    };
    switch (identity) {
        case 6:
        case 7:
        case 43:
        case 47:
        case 48:
        case 49:
        case 50:
        case 51:
        case 63:
        case 78:
        case 83:
        case 85:
        case 125:
        case 126:
            // Of this group only 43 is decoded; the rest are just named when details are wanted.
            if (identity == 43 && !fits(kCmcDgpsConfigPayload)) {
                break;
            }
            if (identity == 43) {
                DgpsConfiguration(payload);
            }
            if (out.detailsWanted) {
                out.result = name();
            }
            break;
        case 20:
            if (fits(kCmcNavigationPayload)) {
                Navigation(payload, out);
            }
            break;
        case 21:
        case 22:
        case 23:
            // Identities 21 to 23 report their name whether or not details are wanted.
            out.result = name();
            break;
        case 33:
            if (fits(kCmcVisibilityPayload)) {
                Visibility(payload, out);
            }
            break;
        case 45:
            if (fits(kCmcIdentityPayload)) {
                Identification(payload, out);
            }
            break;
        case 113:
            if (fits(kCmcTimingStatusPayload)) {
                TimingStatus(payload, out);
            }
            break;
        default:
            recognised = false;
            if (out.detailsWanted) {
                out.result = name() + " ?~Unknown Message-???";
            }
            break;
    }

    if (!out.result.empty()) {
        // Short names get a marker: "CMC45" has 5 characters and becomes "CMC45 ...", followed by
        // a newline.
        if (out.result.size() <= kShortResult) {
            out.result += " ...";
        }
        out.result += '\n';
    }
    if (!out.details.empty()) {
        WriteLogRecord(out.details);
    }
    if (!out.configText.empty()) {
        host.LogConfigLine(out.configText);
    }
    // When the host wants no message text, a recognised message returns a lone newline, and an
    // unrecognised or short one returns empty.
    if (!host.MessageTextWanted()) {
        return recognised ? std::string("\n") : std::string();
    }
    return out.result;
}

std::optional<std::int64_t> CCmcDecoder::UtcTimeOf(const TimeFields& f) const {
    // Seconds up to just below 61 pass, so a leap second 60 can be read; a NaN or infinity fails
    // isfinite.
    if (!std::isfinite(f.seconds) || f.seconds < 0.0 || f.seconds >= 61.0 || f.hours > 23 ||
        f.minutes > 59 || f.year < kFirstYear || f.year > kLastYear) {
        return std::nullopt;
    }
    // The minute is built with zero seconds and the seconds are added afterwards, so second 60
    // lands on the next minute's first second.
    const std::optional<std::int64_t> minuteStart = CGpsTime::TimeFromFields(
        static_cast<int>(f.year), static_cast<int>(f.month), static_cast<int>(f.day),
        static_cast<int>(f.hours), static_cast<int>(f.minutes), 0);
    if (!minuteStart) {
        return std::nullopt;  // month or day out of range, or no such date
    }
    // The whole second (60 carries into the next minute).
    std::int64_t value = *minuteStart + static_cast<std::int64_t>(std::trunc(f.seconds));
    // With the receiver on local time, the host's bias in minutes is added as seconds.
    if (host.ReceiverOnLocalTime()) {
        value += static_cast<std::int64_t>(host.State().utcBiasMinutes) * 60;
    }
    // The value is then corrected for a GPS week rollover against the earliest plausible time.
    return CorrectWeekRollover(value, host.EarliestPlausibleTime());
}

void CCmcDecoder::HandOverSecond(const TimeFields& fields, bool& ppsFlag) {
    ReceiverState& state = host.State();
    // A readable time replaces gpsTime. An unreadable one keeps the previous gpsTime and still
    // finishes the second, unless there has never been a time.
    if (const std::optional<std::int64_t> value = UtcTimeOf(fields)) {
        state.gpsTime = *value;
    } else if (state.gpsTime == 0) {
        return;  // no time yet that the second could advance
    }
    FinishDecodedSecond(host, ppsFlag);
}

std::string CCmcDecoder::TimeText(const TimeFields& f) const {
    // The leading and trailing spaces are part of the text; Navigation inserts its marker before
    // the trailing one.
    return text.Format(" %u:%u:%11.9f %u/%u/%u ", f.hours, f.minutes, f.seconds, f.month, f.day,
                       f.year);
}

void CCmcDecoder::Navigation(std::string_view p, Output& out) {
    TimeFields time;
    time.hours = U8(p, 0);
    time.minutes = U8(p, 1);
    // Adding 0.5 before UtcTimeOf truncates makes the second round to the nearest: 54.6 becomes
    // 55.1, giving second 55.
    time.seconds = Double(p, 2) + 0.5;  // rounds to the nearest second
    time.day = U8(p, 10);
    time.month = U8(p, 11);
    time.year = U16(p, 12);
    ReceiverState& state = host.State();
    // A valid timing status has already handed this second over, so navigation does not advance it
    // again.
    if (!state.zdaThisSecond) {
        HandOverSecond(time, state.ppsHandledRmc);
    }

    CGpsNavBase& nav = host.Nav();
    const std::uint8_t used = U8(p, 67);
    nav.SetSatsUsed(used);
    SetCell(kUsedCell, text.Format("%1.1u Used", unsigned{used}));

    // Only the low 5 bits hold the mode. Values 8 to 31 have no row: they set navigation state 0
    // and leave the fix type and fix cell unchanged.
    const std::uint8_t mode = U8(p, 66) & 0x1FU;
    std::string fixText;
    if (mode < kNavigationModes.size()) {
        const NavigationMode& m = kNavigationModes[mode];
        fixText = m.fixText;
        nav.SetFixType(m.fixType);
        host.SetNavigationState(m.navigationState);
    } else {
        host.SetNavigationState(0);
    }

    // The fix, once the receiver has one; the fix type was set first so
    // that the position object judges it by this message's state.
    const double latDeg = Double(p, 14) * kCmcDegreesPerRadian;
    const double lonDeg = Double(p, 22) * kCmcDegreesPerRadian;
    const double haeM = static_cast<double>(Float(p, 30));
    // A fix is reported only in a mode with a position, and only with finite values within the
    // coordinate ranges.
    if (HasPosition(mode) && std::isfinite(latDeg) && std::isfinite(lonDeg) &&
        std::isfinite(haeM) && std::fabs(latDeg) <= 90.0 && std::fabs(lonDeg) <= 180.0) {
        // The sea-level height is the ellipsoid height minus the geoid separation at the fix.
        host.ReportFix(latDeg, lonDeg, haeM, haeM - host.GeoidSeparation(latDeg, lonDeg));
    }

    if (!fixText.empty()) {
        // Drops the trailing ", " that every mode text ends with.
        fixText.resize(fixText.size() - 2);
        SetCell(kFixCell, fixText);
    }

    if (out.detailsWanted) {
        out.details = TimeText(time);
        // Puts " ..." before TimeText's trailing space.
        out.details.insert(out.details.size() - 1, " ...");
        out.details += text.Format("%u sats ... ", unsigned{used});
        out.result = "CMC20" + out.details;
    }

    std::string dopText;
    // The fix dimension is read after the SetFixType call above, so this message's mode decides.
    // Other dimensions clear the DOP cell with empty text.
    if (nav.FixDimension() == 3) {
        // The DOPs come in units of 0.1, so a raw 15 gives 1.5; the other three DOPs are passed as
        // -1.0.
        const double hdop = U16(p, 62) * 0.1;
        const double vdop = U16(p, 64) * 0.1;
        nav.SetDops(-1.0, -1.0, hdop, vdop, -1.0);
        dopText = text.Format("HDOP = %3.1f, VDOP = %3.1f", hdop, vdop);
    }
    SetCell(kDopCell, dopText);
    RefreshBoundFields();
}

void CCmcDecoder::Visibility(std::string_view p, Output& out) {
    // Only the low 4 bits hold the count of visible satellites.
    const unsigned visible = U8(p, 0) & 0x0FU;
    SetCell(kVisibleCell, text.Format("%1.1u Visible", visible));
    if (out.detailsWanted) {
        out.details = text.Format(" %u,", visible);
    }
    CSatelliteTable& satellites = host.Satellites();
    // All channels are blanked first, so a record with zero C/No leaves its channel blank.
    satellites.channels.fill(CSatelliteTable::blankChannel);
    constexpr std::size_t kRecords = 12;
    constexpr std::size_t kRecordBytes = 5;
    for (std::size_t k = 0; k < kRecords; ++k) {
        // Twelve 5-byte records follow the count byte, at offsets 1, 6, ... 56.
        const std::size_t at = 1 + k * kRecordBytes;
        const std::uint8_t first = U8(p, at);
        const std::uint8_t fourth = U8(p, at + 3);
        SatChannel rec;
        // Bits 0-4: GPS satellite number - 1. SBAS satellites have 0 there
        // and their number - 88 in bits 1-7 of the fourth byte, whose bit 0
        // is the azimuth's ninth bit.
        const std::int32_t number = first & 0x1F;
        const std::int32_t sbas = fourth >> 1;
        // Low bits 4 give PRN 5. Low bits 0 with a fourth byte of 0x0A give 5 + 88 = PRN 93. Both
        // zero give PRN 1.
        rec.prn = number == 0 && sbas != 0 ? sbas + 88 : number + 1;
        // Bit 7 is set, and bits 5-6 of the first byte go into bits 0-1.
        rec.statusFlags = static_cast<std::uint8_t>(0x80U + ((first >> 5U) & 0x03U));
        rec.elevation = U8(p, at + 1);
        // Bit 0 of the fourth byte counts 256, so byte 200 with that bit set gives azimuth 456.
        rec.azimuth = U8(p, at + 2) + (fourth & 0x01) * 256;
        rec.cno = U8(p, at + 4);
        if (out.detailsWanted) {
            out.details +=
                text.Format("PRN%d, 0x%02x, El %01i, Az %d, C/No %ddBHz, ", rec.prn,
                            unsigned{rec.statusFlags}, rec.elevation, rec.azimuth, rec.cno);
        }
        if (rec.cno != 0) {
            rec.present = 1;
            satellites.channels[k] = rec;
        }
    }
    if (out.detailsWanted) {
        out.result = "CMC33" + out.details;
    }
    satellites.RefreshSatelliteView(host.State().interfaceMode, false);
}

void CCmcDecoder::DgpsConfiguration(std::string_view p) {
    // With bit 0 set the cell shows "DGPS Enabled"; with it clear the cell is emptied.
    if ((U8(p, 0) & 0x01U) != 0) {
        SetCell(kDifferentialCell, "DGPS Enabled");
    } else {
        (void)SetGridStatusCell(kDifferentialCell, "");
    }
}

void CCmcDecoder::Identification(std::string_view p, Output& out) {
    // A non-zero byte 94 marks a Superstar; zero marks an Allstar.
    const bool superstar = U8(p, 94) != 0;
    const std::string_view receiverName = superstar ? "CMC Superstar" : "CMC Allstar";
    host.State().identity.rxModel =
        superstar ? ReceiverModel::CmcSuperstar : ReceiverModel::CmcAllstar;
    if (statusBar != nullptr) {
        statusBar->ShowStatusBarMessage(receiverName);
    }
    const auto checksum = [&](std::size_t at) {
        // The four bytes are shown in received order: bytes 12 34 56 78 show as 0x12345678.
        return text.Format("0x%02X%02X%02X%02X", unsigned{U8(p, at)}, unsigned{U8(p, at + 1)},
                           unsigned{U8(p, at + 2)}, unsigned{U8(p, at + 3)});
    };
    std::string id(receiverName);
    id += "\nS/W Part # " + FieldText(p, 0, 14);
    id += "\nModel Part # " + FieldText(p, 14, 14);
    id += "\nModel Checksum " + checksum(28);
    id += "\nBoot S/W Part # " + FieldText(p, 32, 14);
    id += "\nBoot Checksum " + checksum(86);
    id += "\nOperational Checksum " + checksum(90);
    id += '\n';
    SetRxIdText(id);
    // configText is set unconditionally, so every identification reaches the configuration log.
    out.result = "CMC45";
    out.configText = "CMC45";
}

void CCmcDecoder::TimingStatus(std::string_view p, Output& out) {
    ReceiverState& state = host.State();
    const std::uint8_t observations = U8(p, 12);
    const auto leapByte = static_cast<std::int8_t>(U8(p, 15));
    // The byte is signed: positive becomes 1 and negative becomes 2, matching the order of
    // kLeapTexts.
    state.leapPending = leapByte == 0 ? 0 : (leapByte > 0 ? 1 : 2);
    state.gpsUtcOffset = U8(p, 16);

    TimeFields time;
    time.day = U8(p, 33);
    time.month = U8(p, 34);
    time.year = U16(p, 35);
    time.hours = U8(p, 37);
    time.minutes = U8(p, 38);
    // For example, 54.999997143 + 0.4 = 55.399997143, which truncates to second 55.
    time.seconds = Double(p, 39) + 0.4;
    const std::uint8_t modeByte = U8(p, 51);

    if (out.detailsWanted) {
        static constexpr std::array<const char*, 3> kLeapTexts = {"None, ", "+1, ", "-1, "};
        out.details = text.Format("Obs=%i, ", int{observations});
        out.details += "Leap Sec Pending = ";
        out.details += kLeapTexts[static_cast<std::size_t>(state.leapPending)];
        out.details += text.Format("UTC offset = %i sec, ", state.gpsUtcOffset);
        out.details += text.Format("Clock Bias = %f nsec, ", Double(p, 17));
        out.details += text.Format("Clock Drift = %f ppm, ", Double(p, 25));
        out.details += TimeText(time);
        // Little-endian like every other field: a Superstar II's recording
        // stamped 54.999997143 s carries -2856 ns here, which read most
        // significant byte first would be -655032321 ns.
        out.details += text.Format("1PPS Residual = %i nsec, ", I32(p, 47));
        out.details += text.Format("Mode=%X", unsigned{modeByte});
        out.result = "CMC113" + out.details;
    }

    // The time is valid: at least one observation, bit 7 set, bit 5 clear.
    if (observations >= 1 && (modeByte & 0x80U) != 0 && (modeByte & 0x20U) == 0) {
        HandOverSecond(time, state.ppsHandledZda);
        // The flag is set only when some time exists, so navigation messages defer only to a
        // second that was actually handed over.
        if (state.gpsTime != 0) {
            state.zdaThisSecond = true;
        }
    }

    // The month that decides the leap warning: the one this message names
    // (its second 60, the leap second itself, still in the month it ends),
    // else that of the current time.
    int month = 0;
    if (const std::optional<std::int64_t> named = UtcTimeOf(time)) {
        // A named second 60 is pulled back one second: 23:59:60 on 30 June reads as 1 July
        // 00:00:00, and minus 1 gives 30 June, month 6.
        const std::int64_t inMonth = *named - (time.seconds >= 60.0 ? 1 : 0);
        // If the fields cannot be computed, a default CalendarFields supplies the month.
        month = CGpsTime::FieldsOf(inMonth).value_or(CalendarFields{}).month;
    } else if (state.gpsTime != 0) {
        month = CGpsTime::FieldsOf(state.gpsTime).value_or(CalendarFields{}).month;
    }
    // The indicator is recomputed on each timing status, so a pending leap outside June or
    // December clears it.
    state.leapIndicator = CmcLeapIndicator(state.leapPending, month);
}

void CCmcDecoder::SetCell(GridCell cell, std::string_view cellText) {
    // The text goes to the configuration log only when status cells are wanted, SetGridStatusCell
    // returns true, and satellite events are logged.
    if (StatusCellsWanted() && SetGridStatusCell(cell, cellText) && LogSatEvents()) {
        host.LogConfigLine(cellText);
    }
}

}  // namespace horalux
