// The receiver state: which receiver is connected and how it is spoken to,
// the time of the current second with its 1PPS bookkeeping, the antenna and
// navigation status codes, and the satellite channel table with its
// per-satellite history. Every decoder writes here; the clock step, display,
// logs and time servers read from here.
//
// Threads: everything in this header belongs to the engine (main) thread,
// except ReceiverState::ppsStamp, which the receive thread writes just before
// it posts the 1PPS event; the engine thread reads it only while handling
// that event.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace horalux {

// How the receiver is connected and which framer and decoder serve it. The
// numbers are stable: they are what the profile text converts to and what
// the telnet status reports.
enum class InterfaceMode : std::int32_t {
    MotorolaLoran = 0,         // ASCII lines ending in CR; no decoder of its own
    MotorolaNmea = 1,          // NMEA decoder
    MotorolaBinary = 2,        // Motorola "@@" binary
    MotorolaBinaryRxOnly = 3,  // Motorola binary, receiver never configured
    GarminNmea = 4,            // NMEA decoder
    Unused5 = 5,               // has no text and is never selected
    GenericNmea = 6,           // NMEA decoder
    CmcAllstar = 7,            // CMC Allstar/Superstar binary
    CmcSuperstarRxOnly = 8,    // CMC binary, receiver never configured
    UbloxUbx = 9,              // u-blox UBX
    UbloxNmea = 10,            // NMEA lines through the UBX framer
    Search = 11,               // the receiver search picks the mode
};

inline constexpr std::int32_t kInterfaceModeCount = 12;

// The display text, which is also the profile value ("GPS Interface",
// "HORA Mode"). Unused5 gives an empty text.
[[nodiscard]] std::string_view InterfaceModeText(InterfaceMode mode);
// Exact, case-sensitive match of a row's display text. Anything else - an
// empty text, a trailing blank, a different case - reads as Search.
[[nodiscard]] InterfaceMode InterfaceModeFromText(std::string_view text);
// 0..11 read as that mode (5 included); any other number reads as Search.
[[nodiscard]] InterfaceMode InterfaceModeFromNumber(std::int32_t number);
[[nodiscard]] constexpr std::int32_t InterfaceModeNumber(InterfaceMode mode) {
    return static_cast<std::int32_t>(mode);
}

// Receiver models (ReceiverIdentity::rxModel), with the codes receivers and
// the stored identity use. The Motorola identification message sets codes 1
// to 12, 18, 19 and 21 to 25; the receiver search sets the models of the
// other protocols. 0 means no receiver identified yet. Code 14 is not used.
enum class ReceiverModel : std::int32_t {
    Unknown = 0,
    Gt = 1,
    GtPlus = 2,
    M12 = 3,
    M12Plus = 4,
    M12M = 5,  // also any Motorola-protocol receiver not recognised otherwise
    Pvt6 = 6,
    Sl = 7,
    Ut = 8,
    UtPlus = 9,
    Vp = 10,
    Xt = 11,
    Vp6 = 12,
    GarminNmea = 13,
    GenericNmea = 15,
    CmcSuperstar = 16,
    CmcAllstar = 17,
    CnxtNvmn = 18,
    Signav = 19,
    Ublox = 20,
    TxOncore = 21,  // the i-Lotus receiver
    Ssr6Tf = 22,    // Synergy SSR group: 22 to 25
    Ssr6Tr = 23,
    SsrM8F = 24,
    SsrM8T = 25,
};

// The model's code.
[[nodiscard]] constexpr std::int32_t ModelCode(ReceiverModel model) {
    return static_cast<std::int32_t>(model);
}
// The model of a code as a receiver reports it or a table holds it (a code
// that names no model stays that code: the tables answer "none" for it).
[[nodiscard]] constexpr ReceiverModel ModelFromCode(std::int32_t code) {
    return static_cast<ReceiverModel>(code);
}

// Which receiver is connected, as identification found it. Copied as a whole:
// in "Motorola Binary Rx Only" mode the receiver cannot be asked, so the
// record the user chose in the receiver type dialog becomes the identity.
struct ReceiverIdentity {
    // Receiver model; Unknown until identified. Initialisation sets M12M (5)
    // for a Motorola-protocol receiver before identification, GarminNmea,
    // GenericNmea, CmcSuperstar (refined to CmcSuperstar or CmcAllstar),
    // Ublox.
    ReceiverModel rxModel = ReceiverModel::Unknown;
    // Firmware version number as reported (for example 8.8); 0 = unknown.
    float firmwareVersion = 0.0F;
    // Firmware version text as reported; shown as "(unknown)" when empty.
    std::string firmwareText;
    // Number of receiver channels: 6, 8, 12 or 16; -1 = unknown.
    std::int32_t rxChannels = -1;
    // Channel count written into the receiver description (shown as 0 when
    // negative); set together with rxChannels.
    std::int32_t rxDescribedChannels = -1;
    // Receiver accepts differential corrections.
    bool hasDgps = false;
    // Receiver has time-RAIM.
    bool hasTraim = false;

    friend bool operator==(const ReceiverIdentity&, const ReceiverIdentity&) = default;
};

// A PC clock reading taken at a 1PPS edge.
struct PcStamp {
    UtcTime utc;                   // UTC seconds since 1970 plus nanoseconds
    std::int32_t zoneMinutes = 0;  // UTC minus local time, minutes, daylight included
    bool daylight = false;         // daylight saving time was in force

    // Milliseconds of the second, 0..999.
    [[nodiscard]] std::int32_t Milliseconds() const { return utc.Milliseconds(); }
    friend bool operator==(const PcStamp&, const PcStamp&) = default;
};

// The single receiver state. Owned by the main view; engine thread only
// (see the header comment for ppsStamp).
struct ReceiverState {
    // ---- Receiver identity, reset by every initialisation.
    InterfaceMode interfaceMode = InterfaceMode::Search;
    ReceiverIdentity identity;
    // One-line description built by initialisation: model, mode, channel
    // count, firmware version, ", has DGPS", ", TRAIM".
    std::string rxDescription;
    // Synergy SSR receiver of the "+" variant of its model. Not part of the
    // copied identity record; reset by every initialisation.
    bool plusFirmware = false;
    // Synergy SSR receiver of the "++" variant of its model.
    bool plusPlusFirmware = false;

    // ---- Time of the current second.
    // UTC time of the second the latest time-bearing message named, whole
    // seconds since 1970-01-01 UTC (64-bit, past 2038); 0 = no time yet.
    // After the once-per-second steps it names the second the next 1PPS edge
    // marks.
    std::int64_t gpsTime = 0;
    // Seconds of the minute with fraction, as an NMEA time field gave it.
    float rxSecondsWithFraction = 0.0F;
    // Fraction of the second carried by a Motorola time field, 0..1 s.
    float rxFractionalSecond = 0.0F;
    // The PC time zone's bias, minutes: UTC minus local time, daylight
    // included. Added (x60) to receiver local times to make them UTC.
    std::int32_t utcBiasMinutes = 0;
    // GPS time minus UTC, seconds (the leap-second count); 0 = not known.
    std::int32_t gpsUtcOffset = 0;
    // -1 not known, 0 none announced, 1 positive leap second pending,
    // 2 negative leap second pending.
    std::int32_t leapPending = -1;
    // -1 not known, 0 no warning, 1 insert, 2 delete (NTP leap indicator
    // values; the time server uses a value >= 0).
    std::int32_t leapIndicator = -1;
    // PC time of the last accepted 1PPS edge. Written by the receive thread.
    PcStamp ppsStamp;
    // The 1PPS handler ran the once-per-second steps for the current edge;
    // cleared by the decoders when they store gpsTime.
    bool ppsHandled = false;
    // Same, consumed by full-date time messages (NMEA ZDA, CMC).
    bool ppsHandledZda = false;
    // Same, consumed by the NMEA RMC time (used only while no ZDA came).
    bool ppsHandledRmc = false;
    // A full-date time message arrived since the last 1PPS edge.
    bool zdaThisSecond = false;
    // A decoder ran the clock step itself this second (no 1PPS edge first).
    bool decoderClockStep = false;
    // Receiver-reported quantisation error of the next 1PPS edge, ns.
    double qErr = 0.0;
    bool qErrValid = false;
    // Counts the qErr values the decoders stored: each time interval counter
    // port uses one value once (a reading that finds the same count finds no
    // fresh sawtooth).
    std::uint64_t qErrSerial = 0;
    // The receiver's one-sigma time accuracy estimate, ns, from the same
    // Motorola timing messages as qErr (0 until one arrived).
    std::uint16_t timingAccuracy = 0;
    // The receiver's own clock against GPS time, as its navigation solution
    // estimates it (u-blox NAV-CLOCK): bias, ns (receiver clock minus GPS
    // time), and drift, ns/s (positive: the receiver clock runs fast).
    double rxClockBiasNs = 0.0;
    double rxClockDriftNsPerS = 0.0;
    bool rxClockValid = false;  // a NAV-CLOCK has filled the two above
    // The receiver's own position survey as it last reported it (u-blox
    // TIM-SVIN): seconds surveyed, position fixes used, variance of the
    // mean position (mm^2), whether the survey ended with a valid position
    // and whether it runs now. surveyInReports counts the reports (0: none
    // came, the fields mean nothing).
    std::uint32_t surveyInDurationS = 0;
    std::uint32_t surveyInObservations = 0;
    std::uint32_t surveyInMeanVarianceMm2 = 0;
    bool surveyInValid = false;
    bool surveyInActive = false;
    std::uint64_t surveyInReports = 0;

    // ---- Status codes (see AntennaStateText, NavigationStateText).
    // -1 = nothing reported yet.
    std::int32_t antennaState = -1;
    std::int32_t navigationState = -1;
};

// Status bar texts: 0 "Ant OK", 1 "Ant OC Short", 2 "Ant Open",
// 3 "Ant No Pwr"; any other value gives an empty text.
[[nodiscard]] std::string_view AntennaStateText(std::int32_t antennaState);
// 0 "Navigating", 1 "Position Hold", 2 "Surveying"; other values empty.
[[nodiscard]] std::string_view NavigationStateText(std::int32_t navigationState);

// One receiver channel's record.
struct SatChannel {
    // Satellite number 1..255 (u-blox extended numbering in UBX mode);
    // 0 = channel empty; 256 = never used (the blank record).
    std::int32_t prn = 256;
    std::int32_t elevation = 0;  // degrees 0..90; -1 = not known
    std::int32_t azimuth = 0;    // degrees 0..359; -1 = not known
    std::int32_t cno = 0;        // carrier to noise, dB-Hz; 0 = not tracked
    std::int32_t present = 0;    // 1 when filled from the latest channel message
    // The receiver's tracking state code (Motorola 0..8; u-blox signal
    // quality 0..7).
    std::uint8_t trackMode = 0;
    // Per-satellite flags as the decoder maps them. Bit 7 set: the record
    // carries Motorola status flags (bit 6 momentum alert, 4 unhealthy, 3 SA,
    // 0 parity error) rather than a tracking state. u-blox: bit 0 used in the
    // solution, bit 4 unhealthy. CMC: bits 0-1 hold 0 in view, 1 tracking,
    // 2 measurement ready, 3 used in the navigation solution.
    std::uint8_t statusFlags = 0;
    std::int32_t trend = 0;  // +1 rising, -1 setting, 0 not known

    friend bool operator==(const SatChannel&, const SatChannel&) = default;
};

// The blank record: prn 256, everything else 0. A default SatChannel is blank.
inline constexpr SatChannel kBlankChannel{};

// What a grid row holds after it was cleared: matches no shown record
// (prn 0 is never shown).
inline constexpr SatChannel kNothingShown{0, -1, -1, -1, 0, 0, 0, 0};

inline constexpr std::size_t kChannelCount = 16;
inline constexpr std::size_t kPrnTableSize = 256;
using ChannelTable = std::array<SatChannel, kChannelCount>;
using PrnTable = std::array<std::int32_t, kPrnTableSize>;

// The status text that follows a satellite log line, built from trackMode
// and statusFlags as the decoder of `mode` fills them:
// - u-blox UBX: the signal quality name of trackMode ("No Signal",
//   "Searching", "Acquired", "Unusable", "Code Lock", "Carrier Lock" for
//   5..7, "Quality <n>" beyond), then ", Used" when statusFlags bit 0 is set
//   and ", Unhealthy" when bit 4 is set.
// - CMC modes: "In View", "Tracking" or "Measurement Ready" from statusFlags
//   bits 0-1 ("Status 3" for the unused code).
// - any other mode with statusFlags bit 7 set: the Motorola flag words
//   present, joined by ", " ("Momentum Alert", "Unhealthy", "SA",
//   "Parity Error"), or "OK" when none is set.
// - otherwise the Motorola tracking state name of trackMode 0..8 ("Code
//   Search" ... "Available for Position"), or "Mode <n>" for other codes.
[[nodiscard]] std::string SatelliteStatusText(const SatChannel& rec,
                                              InterfaceMode mode = InterfaceMode::MotorolaBinary);

// The satellite grid as the table sees it. Engine thread only.
class ISatelliteGrid {
  public:
    virtual ~ISatelliteGrid() = default;
    // Row 0..15 now shows rec; previouslyShown is what the row showed before,
    // so that only the changed cells need redrawing. Called only when the two
    // differ.
    virtual void ShowRow(int row, const SatChannel& rec, const SatChannel& previouslyShown) = 0;
    // Row 0..15 shows nothing. Called only when the row showed something.
    virtual void ClearRow(int row) = 0;
};

// Where the satellite log lines go (the GPS data log). Engine thread only.
class ISatelliteLogSink {
  public:
    virtual ~ISatelliteLogSink() = default;
    [[nodiscard]] virtual bool SatelliteLogOn() const = 0;
    // One line without its line end.
    virtual void WriteSatelliteLine(std::string_view line) = 0;
};

// One satellite of a visible-satellite message.
struct VisibleSatellite {
    std::int32_t prn = 0;
    std::int32_t elevation = 0;  // degrees
    std::int32_t azimuth = 0;    // degrees
    std::int32_t dopplerHz = 0;  // positive while the satellite approaches (rising)
};

// The satellite channel table and per-satellite history. Decoders write
// `channels` (in receiver channel order) and call RefreshSatelliteView after
// each channel-table message; the grid, sky chart and status outputs read
// the other tables. Engine thread only.
class CSatelliteTable {
  public:
    static constexpr SatChannel blankChannel = kBlankChannel;

    // The observers may be null and must outlive the table (or be replaced
    // with SetGrid/SetLogSink before they go).
    explicit CSatelliteTable(ISatelliteGrid* gridObserver = nullptr,
                             ISatelliteLogSink* logObserver = nullptr);

    // Attaching a grid makes the next refresh draw every row anew.
    void SetGrid(ISatelliteGrid* gridObserver);
    void SetLogSink(ISatelliteLogSink* logObserver) { logSink = logObserver; }

    // Display order: 0 prn ascending, 1 elevation descending, 2 azimuth
    // ascending, 3 cno descending, 4 channel order. A value outside 0..4
    // (for example a damaged profile value) selects 0.
    void SetSatSortMode(std::int32_t mode);
    [[nodiscard]] std::int32_t SatSortMode() const { return satSortMode; }

    // Decides a satellite's trend from its elevation history and returns it
    // (+1 rising, -1 setting, 0 not known). Returns 0 and changes nothing for
    // prn outside 1..255 or elevation <= 0. The first elevation seen becomes
    // the reference; a change of more than 1 degree from the reference sets
    // the trend and becomes the new reference.
    std::int32_t UpdateTrendFromElevation(std::int32_t prn, std::int32_t elevation);

    // For each record of `channels` with prn 1..255, copies that satellite's
    // prnElevation/prnAzimuth/prnTrend into it; when the elevation is not
    // known (< 0) sets elevation and azimuth to -1 and trend to 0.
    void FillChannelAngles();

    // Sets `count` records of `channels` from index `first` on to the blank
    // record. Only the part of the range that lies in 0..15 is written, so a
    // caller may blank "everything past my channel count" with count 16.
    void ResetChannels(std::int32_t first, std::int32_t count);

    // Copies `channels` into channelsSnapshot and channelsDisplay, sorts the
    // display copy, updates the grid rows that changed and writes the
    // satellite log. Does nothing while the view is closing. In UBX mode
    // records of `channels` whose statusFlags bit 0 (used) is clear are
    // emptied (prn 0) first.
    void RefreshSatelliteView(InterfaceMode mode, bool closing);

    // A visible-satellite message: stores each listed satellite's elevation,
    // azimuth and trend (from the Doppler sign, or from the elevation history
    // when the Doppler is 0), places each satellite in the first record of
    // `channels` whose prn equals it or is 256, then FillChannelAngles and
    // RefreshSatelliteView. Entries with prn outside 1..255 are skipped.
    void ApplyVisibleSatellites(std::span<const VisibleSatellite> satellites, InterfaceMode mode,
                                bool closing);

    // True when a display record takes a grid row in this mode.
    [[nodiscard]] static bool IsShown(const SatChannel& rec, InterfaceMode mode);

    ChannelTable channels;
    ChannelTable channelsSnapshot;
    ChannelTable channelsDisplay;
    ChannelTable channelsShown;
    PrnTable prnElevationRef;  // degrees; start -1
    PrnTable prnTrendHistory;  // +1/-1/0; start 0
    PrnTable prnElevation;     // degrees; -1 not known (start)
    PrnTable prnAzimuth;       // degrees; start 0
    PrnTable prnTrend;         // +1/-1/0; start 0

  private:
    void SortDisplay();
    void UpdateGrid(InterfaceMode mode);
    void WriteSatelliteLog(InterfaceMode mode);

    ISatelliteGrid* grid = nullptr;
    ISatelliteLogSink* logSink = nullptr;
    std::int32_t satSortMode = 0;
    // Per satellite number, the log line last written for it; empty when the
    // satellite has not been logged (or its "no longer in use" was written).
    std::array<std::string, kPrnTableSize> lastLogLine;
};

}  // namespace horalux
