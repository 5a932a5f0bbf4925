// What the Motorola Oncore decoder needs from the engine beyond the common
// decoder host, in parts given to the decoder at construction:
// - IOncoreHost (required, every method pure): the position-message
//   freshness counters and the view's timers 3 and 4 (both kept by the
//   receiver hub), who reads the returned texts, a few receiver and
//   position settings, the clock step's moments, the port, and the places
//   where identification and T-RAIM results are kept;
// - OncoreHostParts (optional): the satellite grid, the receiver ID window
//   and the GPS data logs. A host without one gives none, and the decoder
//   then skips building the texts that part would show or write.
//
// The engine (the view) implements the required part; horalux-decode and
// the tests have their own implementations. Every method runs on the engine
// thread and never calls back into the decoder.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/decoder_host.h"

namespace horalux {

// The three generations of the Motorola position message. The decoder reads
// the richest one a receiver sends: "@@Ea" only while no "@@Ha" is fresh,
// "@@Ba" only while neither "@@Ha" nor "@@Ea" is.
enum class OncorePositionMessage : std::uint8_t {
    Ha,  // 12-channel
    Ea,  // 8-channel
    Ba,  // 6-channel
};

// The view's timers that the position messages restart and stop (numbers as
// the view names them; what their expiry does belongs to the hub).
enum class OncoreTimer : std::int32_t {
    AutoRestart = 3,      // restarts the receiver after a long loss of position messages
    SilenceDefaults = 4,  // sends "@@Cf" after a long bad-status stretch
};

// The status cells of the satellite grid that the position messages write.
enum class OncoreStatusCell : std::uint8_t {
    Visible,  // "%1.1u Visible"
    Tracked,  // "%1.1u Tracked"
    Status,   // receiver status text
    Dop,      // DOP text ("" clears the cell)
    DgpsAge,  // differential correction age
};

// The parts of a host that shows or logs what the decoder reads: the
// satellite grid (with the status bar's constellation pane), the receiver ID
// window (IRxIdWindow) and the GPS data logs. Each is given to the decoder
// in OncoreHostParts; a null part is one the host does not have, and the
// decoder then neither builds that part's texts nor calls it.

// The satellite grid's status cells and the constellation pane.
class IOncoreSatelliteGrid {
  public:
    virtual ~IOncoreSatelliteGrid() = default;

    // Puts text into a status cell. Returns true when the cell's text
    // changed (the decoder then writes the new text to the configuration
    // log when the data log's SaveSatsEvents is on).
    virtual bool SetStatusCell(OncoreStatusCell cell, std::string_view text) = 0;
    // The position object's DOP summary text for the DOP cell.
    [[nodiscard]] virtual std::string DopSummaryText() const = 0;
    // The status bar's GNSS constellation pane ("GPS & GLONASS", or "-").
    virtual void SetConstellationText(std::string_view text) = 0;
};

// The GPS data logs.
class IOncoreDataLog {
  public:
    virtual ~IOncoreDataLog() = default;

    // The option "CFG Log SaveSatsEvents": changed status cells are also
    // written to the configuration log.
    [[nodiscard]] virtual bool SaveSatsEvents() const = 0;
    // Every accepted message as the decoder received it ("@@", identity,
    // payload), before it is decoded: the binary GPS log.
    virtual void WriteGpsBinaryLog(std::string_view message) = 0;
    // The text line of a message (without the identity prefix); built only
    // while IOncoreHost::TextLinesWanted.
    virtual void WriteGpsLogLine(std::string_view line) = 0;
    // The receiver's software date text, for the headers of the logs.
    virtual void SetRxSoftwareDate(std::string_view text) = 0;
};

// The optional parts of a Motorola decoder's host; null: not there.
struct OncoreHostParts {
    IOncoreSatelliteGrid* grid = nullptr;
    IRxIdWindow* rxIdWindow = nullptr;
    IOncoreDataLog* dataLog = nullptr;
};

// What the engine must answer: every method is pure.
class IOncoreHost : public IDecoderHost {
  public:
    // ---- Position-message freshness (kept by the hub, which lowers each
    // positive counter by one at every 1PPS edge). Seconds; 0 = not fresh.
    [[nodiscard]] virtual std::int32_t PositionFreshness(OncorePositionMessage message) const = 0;
    virtual void SetPositionFreshness(OncorePositionMessage message, std::int32_t seconds) = 0;

    // ---- The view's timers 3 and 4. StartTimer (re)starts the timer with
    // the period; StopTimer kills it (nothing when it is not running).
    virtual void StartTimer(OncoreTimer timer, std::chrono::milliseconds period) = 0;
    virtual void StopTimer(OncoreTimer timer) = 0;

    // ---- Who reads the texts the decoder returns.
    // True while the raw data window has been opened or the GPS log is on:
    // only then are the long text lines of the position, range and
    // pseudorange messages built (for the returned text and the data log).
    [[nodiscard]] virtual bool TextLinesWanted() const = 0;
    // Someone reads the whole text DecodeOncoreMessage returns (the hub
    // echoes it to the raw data queue). When false, as in a replay that
    // only looks for the "????" of a message of a wrong length, the long
    // number lists of the T-RAIM status and visible-satellite replies are
    // left out of it.
    [[nodiscard]] virtual bool ReplyTextWanted() const = 0;

    // ---- Settings and the position object (ReceiverOnLocalTime is the
    // common host's).
    // The receiver settings' GPS mode (0 3-D, 1 2-D, 2 position hold),
    // handed to ReportFix: the lock test needs fewer satellites in hold.
    [[nodiscard]] virtual std::int32_t PositionMode() const = 0;
    // Geoid separation (height of the geoid above the ellipsoid), metres, at
    // a latitude and longitude in degrees (north and east positive). Used to
    // make a mean-sea-level height when the receiver reports 0.
    [[nodiscard]] virtual double GeoidSeparation(double latDeg, double lonDeg) const = 0;

    // ---- Moments the hub and the clock step need.
    // An "@@Ea" of an 8-channel receiver that time-stamps its position
    // messages late (models 1, 2, 7, 8, 9, 18) arrived now: the clock step
    // keeps the PC time of receipt.
    virtual void RecordPositionReceiptTime() = 0;
    // A visible-satellite message was decoded now. The hub times its own
    // requests for them, so doing nothing is the engine's whole behaviour
    // here; a test counts the calls.
    virtual void NoteVisibleSatellites() {}

    // ---- T-RAIM results (qErr and qErrValid are in the receiver state).
    // The receiver's one-sigma time accuracy estimate, nanoseconds; kept
    // beside qErr for the time interval counter's records.
    virtual void SetTimingAccuracy(std::uint16_t accuracyNs) = 0;
    // Set by the settings application so that the next T-RAIM status reply
    // is also shown in the receiver ID window (when there is one), once.
    [[nodiscard]] virtual bool ShowNextTraimStatus() const = 0;
    virtual void ClearShowNextTraimStatus() = 0;

    // ---- The GPS port. Re-arms 1PPS capture on the port's input (the
    // modem-status events of CTS, DSR or DCD), after the receiver went back
    // from 100 pulses per second to 1PPS and the cut of the 100 PPS had
    // stopped it.
    virtual void ArmPpsEvents() = 0;

    // ---- Identification results beyond the receiver identity record.
    // The receiver can be switched to its Motorola NMEA mode.
    virtual void SetNmeaModeSupported(bool supported) = 0;
    // The receiver can track Galileo (the receiver settings offer it).
    virtual void SetGalileoCapable(bool capable) = 0;
};

}  // namespace horalux
