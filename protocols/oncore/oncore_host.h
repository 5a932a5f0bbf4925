// What the Motorola Oncore decoder needs from the engine beyond the common
// decoder host: the position-message freshness counters and the view's
// timers 3 and 4 (both kept by the receiver hub), the status cells of the
// satellite grid, the receiver ID window, the GPS data log, a few receiver
// and position settings, and the places where identification and T-RAIM
// results are kept for the other parts of the program.
//
// The engine (the view) implements it; horalux-decode and the tests use
// their own implementations. Every method runs on the engine thread and
// never calls back into the decoder. The pure methods are what the engine
// must answer (settings, the clock step's moments, the port, the places
// where results are kept). Methods with a body belong to parts a host may
// lack (the satellite grid, the receiver ID window, the GPS data log):
// for a host without that part, doing nothing is the whole behaviour.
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

    // ---- Satellite grid status cells. Returns true when the cell's text
    // changed (the decoder then writes the new text to the configuration log
    // when SaveSatsEvents is on).
    virtual bool SetStatusCell(OncoreStatusCell /*cell*/, std::string_view /*text*/) {
        return false;
    }
    // The GPS data log option "CFG Log SaveSatsEvents".
    [[nodiscard]] virtual bool SaveSatsEvents() const { return false; }
    // The status bar's GNSS constellation pane ("GPS & GLONASS", or "-").
    virtual void SetConstellationText(std::string_view /*text*/) {}

    // ---- Receiver ID window. The texts hold printable characters and line
    // feeds only.
    [[nodiscard]] virtual bool RxIdWindowOpen() const { return false; }
    // Replaces the window's text (identification message).
    virtual void SetRxIdText(std::string_view /*text*/) {}
    // Appends to the window's text (echoes, self tests, T-RAIM status).
    virtual void AppendRxIdText(std::string_view /*text*/) {}

    // ---- GPS data log and the raw data echo.
    // True while the raw data window has been opened or the GPS log is on:
    // only then are the long text lines of the position, range and
    // pseudorange messages built.
    [[nodiscard]] virtual bool TextLinesWanted() const { return false; }
    // Someone reads the whole text DecodeOncoreMessage returns (the hub
    // echoes it to the raw data queue). When false, as in a replay that
    // only looks for the "????" of a message of a wrong length, the long
    // number lists of the T-RAIM status and visible-satellite replies are
    // left out of it.
    [[nodiscard]] virtual bool ReplyTextWanted() const { return true; }
    // Every accepted message as the decoder received it ("@@", identity,
    // payload), before it is decoded: the binary GPS log.
    virtual void WriteGpsBinaryLog(std::string_view /*message*/) {}
    // The text line of a message (without the identity prefix).
    virtual void WriteGpsLogLine(std::string_view /*line*/) {}

    // ---- Settings and the position object (ReceiverOnLocalTime is the
    // common host's).
    // The receiver settings' GPS mode (0 3-D, 1 2-D, 2 position hold),
    // handed to ReportFix: the lock test needs fewer satellites in hold.
    [[nodiscard]] virtual std::int32_t PositionMode() const = 0;
    // Geoid separation (height of the geoid above the ellipsoid), metres, at
    // a latitude and longitude in degrees (north and east positive). Used to
    // make a mean-sea-level height when the receiver reports 0.
    [[nodiscard]] virtual double GeoidSeparation(double latDeg, double lonDeg) const = 0;
    // The position object's DOP summary text for the DOP cell.
    [[nodiscard]] virtual std::string DopSummaryText() const = 0;

    // ---- Moments the hub and the clock step need.
    // An "@@Ea" of an 8-channel receiver that time-stamps its position
    // messages late (models 1, 2, 7, 8, 9, 18) arrived now: the clock step
    // keeps the PC time of receipt.
    virtual void RecordPositionReceiptTime() = 0;
    // A visible-satellite message was decoded now. The hub times its own
    // requests for them, so a host may do nothing here.
    virtual void NoteVisibleSatellites() {}

    // ---- T-RAIM results (qErr and qErrValid are in the receiver state).
    // The receiver's one-sigma time accuracy estimate, nanoseconds; kept
    // beside qErr for the time interval counter's records.
    virtual void SetTimingAccuracy(std::uint16_t accuracyNs) = 0;
    // Set by the settings application so that the next T-RAIM status reply
    // is also shown in the receiver ID window, once.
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
    // The receiver's software date text, for the headers of the GPS data
    // logs: a host without those logs does nothing.
    virtual void SetRxSoftwareDate(std::string_view /*text*/) {}
};

}  // namespace horalux
