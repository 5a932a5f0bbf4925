/*
 * Turns one second of receiver data into a single-line JSON "SECOND" object. FillSecondRecord
 * copies fix, position, DOPs, timing state and the shown satellites out of the receiver state, the
 * position object and the satellite table into a SecondRecord. FormatSecondRecord then writes that
 * record through CJsonObject, leaving out each value that carries its "not given" marker.
 * FormatRecordTime builds the time string the formatter puts first. The caller sets utcSeconds,
 * fractionUs, pps, clockErrorMs, tic and ticStability itself, since the fill step never touches
 * them.
 */
#include "engine/second_record.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/gps_time.h"
#include "engine/json_object.h"
#include "protocols/ubx/ubx_decoder.h"

namespace horalux {
namespace {

// Upper bound for fractionUs: a fraction at or above it, like one of zero or below, is not
// printed.
constexpr std::int32_t kMicrosecondsPerSecond = 1000000;

}  // namespace

// Each receiver family keeps its mark in different bits of statusFlags, and CMC needs both low
// bits. For example, statusFlags 0x01 reads used in a u-blox mode but unused in a CMC mode, and
// 0x80 is used only in the Motorola modes. Any mode not listed reads unused.
bool SatelliteUsedInFix(const SatChannel& rec, InterfaceMode mode) {
    switch (mode) {
        case InterfaceMode::MotorolaBinary:
        case InterfaceMode::MotorolaBinaryRxOnly:
            return (rec.statusFlags & 0x80U) != 0;
        case InterfaceMode::UbloxUbx:
        case InterfaceMode::UbloxNmea:
            return (rec.statusFlags & 0x01U) != 0;
        case InterfaceMode::CmcAllstar:
        case InterfaceMode::CmcSuperstarRxOnly:
            return (rec.statusFlags & 0x03U) == 0x03U;
        default:
            return false;
    }
}

void FillSecondRecord(SecondRecord& record, const ReceiverState& state, const CGpsNavBase& nav,
                      const CSatelliteTable& satellites, bool fixThisSecond,
                      const std::function<bool(const SatChannel&)>& satelliteUsed) {
    SecondRecord& r = record;
    r.mode = state.interfaceMode;
    r.rx = state.rxDescription;
    r.fix = nav.FixDimension();
    r.fixType = nav.FixType();
    // The position needs both a fix reported this second and a nonzero fix type; otherwise the
    // coordinates below are still copied, but the formatter leaves them out.
    r.hasPosition = fixThisSecond && nav.FixType() != 0;
    r.latDeg = nav.CurLatitude();
    r.lonDeg = nav.CurLongitude();
    r.altHaeM = nav.CurHae();
    r.altMslM = nav.CurMsl();
    r.satsUsed = nav.SatsUsed();
    r.gdop = nav.Gdop();
    r.pdop = nav.Pdop();
    r.hdop = nav.Hdop();
    r.vdop = nav.Vdop();
    r.tdop = nav.Tdop();
    r.leapSeconds = state.gpsUtcOffset;
    r.leapPending = state.leapPending;
    r.antenna = state.antennaState;
    r.nav = state.navigationState;
    r.hasSawtooth = state.qErrValid;
    r.sawtoothNs = state.qErr;
    r.hasRxClock = state.rxClockValid;
    r.rxClockBiasNs = state.rxClockBiasNs;
    r.rxClockDriftNsPerS = state.rxClockDriftNsPerS;
    // Only u-blox modes split the PRN into system and number; every other mode keeps gnss and sv
    // at -1, so the formatter omits both keys.
    const bool ublox = state.interfaceMode == InterfaceMode::UbloxUbx ||
                       state.interfaceMode == InterfaceMode::UbloxNmea;
    // Resetting the count lets a reused record hold only this call's satellites, written in grid
    // order from index 0; the shown satellites must fit in the kChannelCount slots of sats.
    r.satCount = 0;
    for (const SatChannel& rec : satellites.channelsDisplay) {
        if (!CSatelliteTable::IsShown(rec, state.interfaceMode)) {
            continue;
        }
        RecordSatellite& sat = r.sats[r.satCount++];
        sat.prn = rec.prn;
        // The u-blox decoder numbers satellites in the u-blox extended
        // numbering, which names system and number at once.
        const std::optional<UbxSatelliteId> id =
            ublox ? UbxSatelliteIdentity(rec.prn) : std::nullopt;
        sat.gnss = id ? id->gnssId : -1;
        sat.sv = id ? id->svId : -1;
        sat.elevation = rec.elevation;
        sat.azimuth = rec.azimuth;
        sat.cno = rec.cno;
        sat.used =
            satelliteUsed ? satelliteUsed(rec) : SatelliteUsedInFix(rec, state.interfaceMode);
    }
}

std::string FormatRecordTime(std::int64_t utcSeconds, std::int32_t fractionUs) {
    const std::optional<CalendarFields> fields = CGpsTime::FieldsOf(utcSeconds);
    if (!fields.has_value()) {
        return {};
    }
    // One buffer serves both the date-time text and, after that text is copied out, the ".%06d"
    // fraction.
    std::array<char, 48> buffer{};
    int n =
        std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d", fields->year,
                      fields->month, fields->day, fields->hour, fields->minute, fields->second);
    // snprintf returns a negative count on failure; clamping it to 0 yields an empty string
    // instead of a huge length.
    std::string text(buffer.data(), static_cast<std::size_t>(std::max(n, 0)));
    // For example, fractionUs 1000 prints ".001000", the loop strips it to ".001", and the result
    // ends "...:03.001Z"; a fraction of 0 adds nothing.
    if (fractionUs > 0 && fractionUs < kMicrosecondsPerSecond) {
        n = std::snprintf(buffer.data(), buffer.size(), ".%06d", fractionUs);
        std::string_view fraction(buffer.data(), static_cast<std::size_t>(std::max(n, 0)));
        while (fraction.ends_with('0')) {
            fraction.remove_suffix(1);
        }
        text += fraction;
    }
    text += 'Z';
    return text;
}

std::string FormatSecondRecord(const SecondRecord& record) {
    std::string text;
    // Reserving up front cuts reallocations while every writer appends to this one string.
    text.reserve(512);
    // Nested element writers append to the same text, so each is ended before the outer writer
    // adds its next key.
    CJsonObject json(text);
    json.String("class", "SECOND");
    json.String("time", FormatRecordTime(record.utcSeconds, record.fractionUs));
    json.Integer("mode", InterfaceModeNumber(record.mode));
    if (!record.rx.empty()) {
        json.String("rx", record.rx);
    }
    // A fix dimension outside 1..3, such as 0 for none, is left out.
    if (record.fix >= 1 && record.fix <= 3) {
        json.Integer("fix", record.fix);
    }
    if (record.fixType >= 0) {
        json.Integer("fixType", record.fixType);
    }
    if (record.hasPosition) {
        json.Number("lat", record.latDeg, kJsonDegreeDecimals);
        json.Number("lon", record.lonDeg, kJsonDegreeDecimals);
        json.Number("altHAE", record.altHaeM, kJsonMetreDecimals);
        // A mean-sea-level height of exactly 0 is a receiver's "not
        // computed".
        if (record.altMslM != 0.0) {
            json.Number("altMSL", record.altMslM, kJsonMetreDecimals);
        }
    }
    if (record.satsUsed >= 0) {
        json.Integer("satsUsed", record.satsUsed);
    }
    // The array fixes the key order gdop, pdop, hdop, vdop, tdop; a DOP of 0 or less is skipped.
    const std::array<std::pair<std::string_view, double>, 5> dops = {{{"gdop", record.gdop},
                                                                      {"pdop", record.pdop},
                                                                      {"hdop", record.hdop},
                                                                      {"vdop", record.vdop},
                                                                      {"tdop", record.tdop}}};
    for (const auto& [key, value] : dops) {
        if (value > 0.0) {
            json.Number(key, value, kJsonDopDecimals);
        }
    }
    if (record.leapSeconds != 0) {
        json.Integer("leapSeconds", record.leapSeconds);
    }
    if (record.leapPending >= 0) {
        json.Integer("leapPending", record.leapPending);
    }
    if (record.antenna >= 0) {
        json.Integer("antenna", record.antenna);
    }
    if (record.nav >= 0) {
        json.Integer("nav", record.nav);
    }
    if (record.hasSawtooth) {
        json.Number("sawtoothNs", record.sawtoothNs, kJsonNanosecondDecimals);
    }
    if (record.hasRxClock) {
        json.Number("rxClockBiasNs", record.rxClockBiasNs, kJsonNanosecondDecimals);
        json.Number("rxClockDriftNsPerS", record.rxClockDriftNsPerS, kJsonNanosecondDecimals);
    }
    json.BeginArray("sats");
    // Taking the minimum keeps the loop inside the array even if satCount exceeds its size.
    for (std::size_t i = 0; i < std::min(record.satCount, record.sats.size()); ++i) {
        const RecordSatellite& sat = record.sats[i];
        // NextElement is called before every element, the first included, and before the element
        // writer starts.
        json.NextElement();
        CJsonObject element(text);
        element.Integer("prn", sat.prn);
        // gnss and sv are written only as a pair, so a half-known identity shows neither.
        if (sat.gnss >= 0 && sat.sv >= 0) {
            element.Integer("gnss", sat.gnss);
            element.Integer("sv", sat.sv);
        }
        if (sat.elevation >= 0) {
            element.Integer("el", sat.elevation);
        }
        if (sat.azimuth >= 0) {
            element.Integer("az", sat.azimuth);
        }
        // cno and used are always written, even when 0 or false.
        element.Integer("cno", sat.cno);
        element.Boolean("used", sat.used);
        element.End();
    }
    json.EndArray();
    // Both daemon fields are optional, so a replay, which never sets them, omits both keys.
    if (record.pps.has_value()) {
        json.Boolean("pps", *record.pps);
    }
    if (record.clockErrorMs.has_value()) {
        json.Number("clockErrorMs", *record.clockErrorMs, kJsonMillisecondDecimals);
    }
    // Unlike "sats", which is always written even when empty, the counter arrays appear only when
    // they hold entries.
    if (!record.tic.empty()) {
        json.BeginArray("tic");
        for (const RecordTic& tic : record.tic) {
            json.NextElement();
            CJsonObject element(text);
            element.Integer("port", tic.port);
            element.Number("rawUs", tic.rawUs, kJsonTicDecimals);
            element.Number("correctedUs", tic.correctedUs, kJsonTicDecimals);
            element.Boolean("sawtoothLocked", tic.sawtoothLocked);
            element.End();
        }
        json.EndArray();
    }
    if (!record.ticStability.empty()) {
        json.BeginArray("ticStability");
        for (const RecordTicStability& port : record.ticStability) {
            json.NextElement();
            CJsonObject element(text);
            element.Integer("port", port.port);
            element.Integer("n", port.n);
            element.BeginArray("points");
            // Points go out in their stored order; an empty points vector still writes an empty
            // "points" array.
            for (const StabilityPoint& point : port.points) {
                element.NextElement();
                CJsonObject p(text);
                p.Number("tau", point.tau, kJsonTicDecimals);
                p.Scientific("adev", point.adev, kJsonStabilityDigits);
                p.Scientific("mdev", point.mdev, kJsonStabilityDigits);
                p.Scientific("tdev", point.tdev, kJsonStabilityDigits);
                p.Integer("terms", point.adevTerms);
                p.Integer("mdevTerms", point.mdevTerms);
                p.End();
            }
            element.EndArray();
            element.End();
        }
        json.EndArray();
    }
    json.End();
    return text;
}

}  // namespace horalux
