// What the Motorola Oncore decoder needs from the engine beyond the common
// decoder host: the position-message freshness counters and the view's
// timers 3 and 4 (both kept by the receiver hub), the status cells of the
// satellite grid, the receiver ID window, the GPS data log, a few receiver
// and position settings, and the places where identification and T-RAIM
// results are kept for the other parts of the program.
//
// The engine (the view) implements it; horalux-decode and the tests use
// their own implementations. Every method runs on the engine thread and
// never calls back into the decoder. Methods with a body have a default that
// fits a host without that part (no window, no log, settings at their
// defaults); the pure ones must be implemented.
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

    // ---- Settings and the position object.
    // Receiver setting "Gps Rx On Local Time": the receiver reports local
    // time, so the decoder adds utcBiasMinutes x 60 to make it UTC.
    [[nodiscard]] virtual bool ReceiverOnLocalTime() const { return false; }
    // The receiver settings' position mode, handed to ReportFix.
    [[nodiscard]] virtual std::int32_t PositionMode() const { return 0; }
    // Geoid separation (height of the geoid above the ellipsoid), metres, at
    // a latitude and longitude in degrees (north and east positive). Used to
    // make a mean-sea-level height when the receiver reports 0.
    [[nodiscard]] virtual double GeoidSeparation(double /*latDeg*/, double /*lonDeg*/) const {
        return 0.0;
    }
    // The position object's DOP summary text for the DOP cell.
    [[nodiscard]] virtual std::string DopSummaryText() const { return {}; }

    // ---- Moments the hub and the clock step need.
    // An "@@Ea" of an 8-channel receiver that time-stamps its position
    // messages late (models 1, 2, 7, 8, 9, 18) arrived now: the clock step
    // keeps the PC time of receipt.
    virtual void RecordPositionReceiptTime() {}
    // A visible-satellite message was decoded now (the hub asks again for
    // one when the last is more than 120 s old).
    virtual void NoteVisibleSatellites() {}

    // ---- T-RAIM results (qErr and qErrValid are in the receiver state).
    // The receiver's one-sigma time accuracy estimate, nanoseconds.
    virtual void SetTimingAccuracy(std::uint16_t /*accuracyNs*/) {}
    // Set by the settings application so that the next T-RAIM status reply
    // is also shown in the receiver ID window, once.
    [[nodiscard]] virtual bool ShowNextTraimStatus() const { return false; }
    virtual void ClearShowNextTraimStatus() {}

    // ---- The GPS port. Adds the modem-status events of the 1PPS input
    // (CTS, DSR and DCD changes) to the port's event mask again, after the
    // receiver went back from 100 pulses per second to 1PPS.
    virtual void ArmPpsEvents() {}

    // ---- Identification results beyond the receiver identity record.
    // The receiver can be switched to its Motorola NMEA mode.
    virtual void SetNmeaModeSupported(bool /*supported*/) {}
    // The receiver can track Galileo (the receiver settings offer it).
    virtual void SetGalileoCapable(bool /*capable*/) {}
    // The receiver's software date text, for log headers.
    virtual void SetRxSoftwareDate(std::string_view /*text*/) {}
};

}  // namespace horalux
