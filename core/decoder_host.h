// What every protocol decoder needs from the engine besides the receiver
// state itself. The engine (the view) implements it over the hub, the clock
// step, the display and the logs; horalux-decode implements it to emit one
// record per decoded second; tests use recording fakes. A protocol whose
// decoder needs more derives its own host interface from this one in its
// own folder. Engine thread only; calls never re-enter the decoder.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/gps_nav.h"
#include "core/gps_time.h"
#include "core/receiver_state.h"

namespace horalux {

class IDecoderHost : public IReceiverCommands {
  public:
    // The objects the decoders fill. They live as long as the host.
    virtual ReceiverState& State() = 0;
    virtual CSatelliteTable& Satellites() = 0;
    virtual CGpsNavBase& Nav() = 0;
    virtual CGpsTime& GpsTimeCalendar() = 0;

    // SendCommand (from IReceiverCommands): one command without checksum and
    // line end; queued at once, never waited for.

    // The common once-per-second steps that a decoder runs after storing
    // gpsTime when its 1PPS flag is 0 (no edge handled this second): the PC
    // clock step for the second gpsTime names, then (after the decoder set
    // decoderClockStep) the display step.
    virtual void SyncPcClock() = 0;
    virtual void UpdateClockDisplay() = 0;

    // Status bar panes: antenna state (0 OK, 1 over current/short, 2 open,
    // 3 no power, -1 not known: the pane shows nothing) and navigation state
    // (0 navigating, 1 position hold, 2 surveying; a negative value redraws
    // the pane as it is).
    virtual void SetAntennaState(std::int32_t state) = 0;
    virtual void SetNavigationState(std::int32_t state) = 0;

    // One line of the TIC configuration log (stamped by the log itself):
    // configuration echoes, receiver identification, events.
    virtual void LogConfigLine(std::string_view line) = 0;

    // The receiver settings' "Gps Rx On Local Time": the receiver reports
    // local time, so the decoders add State().utcBiasMinutes x 60 to the
    // times they store to make them UTC again. The engine answers from the
    // receiver settings; a replay or a test says how its receiver ran.
    [[nodiscard]] virtual bool ReceiverOnLocalTime() const = 0;

    // UTC seconds before which no receiver date can be right (the program's
    // build date, or a capture's recording date when replaying). Dates that
    // lie earlier are taken as a firmware GPS week roll-over.
    [[nodiscard]] virtual std::int64_t EarliestPlausibleTime() const = 0;
};

// The receiver ID window, a part a decoder's host may lack (a host without
// one gives none; the decoder then builds no text for it). The texts hold
// printable characters and line feeds only. Engine thread only.
class IRxIdWindow {
  public:
    virtual ~IRxIdWindow() = default;

    // The window is open: only then are its texts built and given.
    [[nodiscard]] virtual bool RxIdWindowOpen() const = 0;
    // Replaces the window's text (identification message).
    virtual void SetRxIdText(std::string_view text) = 0;
    // Appends to the window's text (echoes, self tests, T-RAIM status).
    virtual void AppendRxIdText(std::string_view text) = 0;
};

}  // namespace horalux
