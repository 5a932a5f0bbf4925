// The per-second record ("SECOND"): one JSON object per second of receiver
// data, built from the receiver state, the position object and the
// satellite table. horalux-decode builds it for each second of a capture;
// horaluxd --json for each live second, adding the 1PPS edge and the clock
// error of the clock step. Both go through FillSecondRecord and
// FormatSecondRecord here, so a script reads a capture and the live
// receiver alike. The schema of the text is schema/second.schema.json.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/gps_nav.h"
#include "core/receiver_state.h"
#include "core/stability.h"

namespace horalux {

// One satellite of a record, as the satellite grid shows it.
struct RecordSatellite {
    std::int32_t prn = 0;
    std::int32_t elevation = -1;  // degrees; -1 not known (key left out)
    std::int32_t azimuth = -1;    // degrees; -1 not known (key left out)
    std::int32_t cno = 0;         // dB-Hz
    bool used = false;            // used in the solution
    // The satellite's system and its number within it (u-blox modes; see
    // UbxSatelliteIdentity): gnss 0 GPS, 1 SBAS, 2 Galileo, 3 BeiDou, 4 IMES,
    // 5 QZSS, 6 GLONASS; sv the PRN, or the GLONASS slot. -1 not known (keys
    // left out).
    std::int32_t gnss = -1;
    std::int32_t sv = -1;
};

// One time interval counter port's latest reading (horaluxd).
struct RecordTic {
    std::int32_t port = 0;        // 1..8
    double rawUs = 0.0;           // the reading, µs, before correction
    double correctedUs = 0.0;     // sawtooth- and offset-corrected, wrapped into +-0.5 s, µs
    bool sawtoothLocked = false;  // the sawtooth sign is fixed and applied
};

// The stability of one counter port's corrected series (horaluxd, once a
// minute): the phase is the corrected reading in seconds, one sample a
// second, a second without a reading a gap.
struct RecordTicStability {
    std::int32_t port = 0;               // 1..8
    std::int64_t n = 0;                  // readings in the series
    std::vector<StabilityPoint> points;  // tau = 1, 2, 4, ... s
};

// One "SECOND" record. Values that mark "not given" are left out of the
// JSON text.
struct SecondRecord {
    std::int64_t utcSeconds = 0;  // the second the time-bearing message named
    std::int32_t fractionUs = 0;  // fraction of that second, microseconds; 0 none
    InterfaceMode mode = InterfaceMode::Search;
    std::string rx;              // receiver description; empty: left out
    std::int32_t fix = 0;        // fix dimension 1..3; 0 left out
    std::int32_t fixType = -1;   // -1 left out
    bool hasPosition = false;    // a fix (not "no fix") was reported for this second
    double latDeg = 0.0;         // north positive
    double lonDeg = 0.0;         // east positive
    double altHaeM = 0.0;        // metres above the ellipsoid
    double altMslM = 0.0;        // metres above mean sea level; 0 left out
    std::int32_t satsUsed = -1;  // -1 left out
    double gdop = 0.0;           // each DOP: 0 or less left out
    double pdop = 0.0;
    double hdop = 0.0;
    double vdop = 0.0;
    double tdop = 0.0;
    std::int32_t leapSeconds = 0;  // GPS minus UTC; 0 (not known) left out
    std::int32_t leapPending = -1;
    std::int32_t antenna = -1;
    std::int32_t nav = -1;
    bool hasSawtooth = false;
    double sawtoothNs = 0.0;
    // The receiver clock as its solution estimates it (u-blox NAV-CLOCK):
    // bias, ns (receiver minus GPS time), and drift, ns/s. Left out when
    // the receiver gave none.
    bool hasRxClock = false;
    double rxClockBiasNs = 0.0;
    double rxClockDriftNsPerS = 0.0;
    std::size_t satCount = 0;
    std::array<RecordSatellite, kChannelCount> sats{};
    // The daemon's: a 1PPS edge drove this second's clock step; empty in a
    // replay (left out).
    std::optional<bool> pps;
    // The daemon's: PC minus GPS, milliseconds, as the clock step measured
    // it for this second; empty when it measured nothing (left out).
    std::optional<double> clockErrorMs;
    // The daemon's: each running counter port's latest reading; empty: left
    // out.
    std::vector<RecordTic> tic;
    // The daemon's, at second 0 of each minute: the stability of each
    // running counter port's series that has points; empty: left out.
    std::vector<RecordTicStability> ticStability;
};

// Whether the decoder of `mode` marked a satellite of the grid as used in
// the solution: the Motorola channel status bit 7 ("used for position
// fix"), the u-blox flag bit 0 ("used in navigation"), the CMC tracking
// status 3 (statusFlags bits 0-1 both set: beyond "measurement ready", the
// status the receiver gives exactly the satellites its navigation solution
// counts as used). The NMEA decoders
// mark only tracking (GSV has no "used"), so their satellites read unused.
[[nodiscard]] bool SatelliteUsedInFix(const SatChannel& rec, InterfaceMode mode);

// Fills every field of `record` but the time, pps and clockErrorMs from the
// receiver state, the position object and the satellites the grid shows
// (channelsDisplay, in grid order). fixThisSecond: a fix was reported
// during the second, so the position belongs to it. satelliteUsed decides
// each satellite's "used" (SatelliteUsedInFix of the state's mode when
// empty).
void FillSecondRecord(SecondRecord& record, const ReceiverState& state, const CGpsNavBase& nav,
                      const CSatelliteTable& satellites, bool fixThisSecond,
                      const std::function<bool(const SatChannel&)>& satelliteUsed = {});

// The JSON text, one object on one line without the line end. Numbers in
// the C locale.
[[nodiscard]] std::string FormatSecondRecord(const SecondRecord& record);
// "2020-04-10T04:50:03Z", or with the fraction: "2020-04-10T04:50:03.001Z"
// (microseconds, trailing zeros dropped). Empty for a second outside the
// calendar.
[[nodiscard]] std::string FormatRecordTime(std::int64_t utcSeconds, std::int32_t fractionUs);

}  // namespace horalux
