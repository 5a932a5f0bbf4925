// What the NMEA decoder (and the UBX decoder, through IUbxHost) needs from
// the engine beyond the common decoder host: the satellite grid's status
// cells, the receiver ID window, the GPS data logs, the receiver settings
// that change how times and fixes are read, and a monotonic tick.
//
// The engine (the view) implements it; horalux-decode and tests use simple
// implementations. Every method runs on the engine thread and never calls
// back into a decoder.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/decoder_host.h"

namespace horalux {

// Rows and columns of the satellite grid's status cells.
struct GridCell {
    std::int32_t row = 0;
    std::int32_t column = 0;
};
inline constexpr GridCell kSystemCell{18, 4};        // "GPS"
inline constexpr GridCell kSatsLabelCell{18, 5};     // "SATs"
inline constexpr GridCell kVisibleCell{18, 6};       // "<n> Visible"
inline constexpr GridCell kUsedCell{18, 8};          // "<n> Used" / "<n> Tracked"
inline constexpr GridCell kFixCell{19, 1};           // fix text
inline constexpr GridCell kDopCell{20, 1};           // DOP text
inline constexpr GridCell kDifferentialCell{21, 1};  // DGPS text

// Methods with a body have a default that fits a host without that part (no
// satellite grid, receiver ID window, data log or differential display):
// doing nothing is then the whole behaviour. The pure ones must be
// implemented.
class INmeaHost : public IDecoderHost {
  public:
    // A position fix from the receiver: latitude and longitude in degrees
    // (north and east positive), heights in metres above the ellipsoid and
    // above mean sea level. The host hands it with the receiver settings'
    // position mode (GPS mode 0 3-D, 1 2-D, 2 position hold) to
    // Nav().ReportFix and shows the position text it returns when that
    // changed.
    virtual void ReportFix(double latDeg, double lonDeg, double haeM, double mslM) = 0;

    // Puts text into a status cell of the satellite grid; true when the
    // cell's text changed.
    virtual bool SetGridStatusCell(GridCell /*cell*/, std::string_view /*text*/) { return false; }
    // Someone shows or logs the status cells. When false (a replay keeps no
    // grid), the decoders neither build the cells' texts nor call
    // SetGridStatusCell.
    [[nodiscard]] virtual bool StatusCellsWanted() const { return true; }
    // The "CFG Log SaveSatsEvents" option: changed status cells are also
    // written to the configuration log.
    [[nodiscard]] virtual bool LogSatEvents() const { return false; }

    // The receiver ID window, when it exists: replace its text, or append
    // to it. Texts use "\n" line ends. Ignored while the window is closed.
    virtual void SetRxIdText(std::string_view /*text*/) {}
    virtual void AppendRxIdText(std::string_view /*text*/) {}

    // A PVT data log record is due for the current second.
    [[nodiscard]] virtual bool LogRecordDue() const { return false; }
    // One PVT data log record (without line end); the log writes it only
    // when a record is due.
    virtual void WriteLogRecord(std::string_view /*record*/) {}

    // Differential reception state shown by the status output: 2 receiving
    // corrections, 0 not receiving.
    virtual void SetDgpsReceiving(std::int32_t /*state*/) {}
    // The main window's bound fields (fix, DOPs) changed; redraw them.
    virtual void RefreshBoundFields() {}

    // A monotonic millisecond tick (never stepped with the PC clock); only
    // differences are used.
    [[nodiscard]] virtual std::int64_t MonotonicMs() const = 0;
};

}  // namespace horalux
