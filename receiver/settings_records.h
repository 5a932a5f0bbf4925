// The receiver-side settings as plain records: what the user chose for the
// receiver's navigation and output options ("GPS Rx Settings") and for the
// timing of its 1PPS ("Timing Adjustments"). The objects that load, store
// and check them, and the command builders that send them, read and write
// these records. Engine thread only.
#pragma once

#include <cstdint>

namespace horalux {

// Profile section "GPS Rx Settings". Radio groups hold the index of the
// selected button (-1 when none); check boxes hold 0 or 1.
struct GpsRxSettings {
    std::int32_t elevationMask = 5;       // degrees, 0..89
    std::int32_t gpsMode = 0;             // 0 "3-D Nav", 1 "2-D Nav", 2 "0-D Nav (Timing)"
    std::int32_t positionFixMode = 0;     // 0 "All in view", 1 "Best 4"
    std::int32_t satelliteSelection = 0;  // 0 "Best Geometry -->", 1 "Highest in the sky"
    std::int32_t geometry = 0;            // 0 GDOP, 1 PDOP, 2 HDOP, 3 VDOP, 4 TDOP
    std::int32_t ionosphericDelay = 0;    // 0 "Enabled", 1 "Disabled"
    std::int32_t troposphericDelay = 1;   // 0 "Enabled", 1 "Disabled"
    std::int32_t applicationType = 2;     // 0 Air, 1 Handheld, 2 Land, 3 Marine, 4 Static
    std::int32_t alignMessages = 0;
    std::int32_t dgpsActivate = 0;
    std::int32_t dgpsRate = 30;      // seconds per message, 1..255
    std::int32_t emulatePvt6 = 0;    // six-channel mode
    std::int32_t pulseMode = 0;      // 0 "1 PPS", 1 "100 PPS"; not stored, 0 at start
    std::int32_t ppsDuration = 0;    // 0 "200 msec (long)", 1 "  30 usec (short)"
    std::int32_t rxOnLocalTime = 0;  // receiver runs on local time (Motorola binary only)
    std::int32_t satBeidou = 0;
    std::int32_t satGlonass = 0;
    std::int32_t satGalileo = 0;
    std::int32_t satGps = 1;
    std::int32_t satQzss = 0;
    std::int32_t satSbas = 0;
    // Bit n set: GPS satellite n + 1 is used.
    std::uint32_t satEnableMask = 0xFFFFFFFFU;

    friend bool operator==(const GpsRxSettings&, const GpsRxSettings&) = default;
};

// Profile section "Timing Adjustments". Every value is kept as an integer
// in the unit of its last typed digit, so that what the user typed is kept
// exactly: 1.005 µs is 1005 ns, 10.1 ns is 101 tenths.
struct TimingValues {
    std::int32_t epochMs = 0;       // "Epoch", 0..999 ms
    std::int64_t fineOffsetNs = 0;  // "1pps Delay", -999999..999999 ns (µs with 3 decimals)
    std::int64_t antennaCableTenthsNs = 0;      // "Antenna Cable Delay", 0..200000 (0..20000 ns)
    std::int64_t measurementCableTenthsNs = 0;  // "Measurement Cable Delay", 0..200000
    std::int64_t rxDelayTenthsNs = 370;         // "Rx Delay", 0..10000 (0..1000 ns)
    std::int64_t extraEarlyOffsetNs = 0;        // "Extra Delay", 0..999999 ns
    std::int64_t traimLimitTenthsNs = 5000;     // "T-Raim", 2500..10000 (250..1000 ns)
    std::int32_t conditionedPps = 0;  // "T-Raim Conditioned 1pps": kill 1PPS on T-RAIM fail
    std::int32_t ticAutoCorrect = 0;  // "TIC Auto Correct"
    std::int32_t sawtoothMode = 0;    // 0 Automatic, 1 Add, 2 Subtract, 3 Off

    friend bool operator==(const TimingValues&, const TimingValues&) = default;
};

// The timing values the receiver commands need, derived from TimingValues.
struct TimingTotals {
    // trunc(receiver + measurement cable + antenna cable delay), whole ns.
    std::int64_t utcCorrectionNs = 0;
    // Total 1PPS offset from UTC in ns: the first form is at or below 0, the
    // second (first + 1 s) above 0.
    std::int64_t totalOffsetFirstNs = 0;
    std::int64_t totalOffsetSecondNs = 1000000000;
};

// The reference location as the receiver commands need it.
struct ReferencePosition {
    double latitudeDeg = 0.0;   // north positive
    double longitudeDeg = 0.0;  // east positive
    double heightHaeM = 0.0;    // above the ellipsoid
    double heightMslM = 0.0;    // above mean sea level
};

}  // namespace horalux
