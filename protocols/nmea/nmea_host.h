// What the NMEA decoder (and the UBX decoder, through IUbxHost) needs from
// the engine beyond the common decoder host, in parts given to the decoder
// at construction: INmeaHost (required, pure) with the fix report and a
// monotonic tick; and optional parts (NmeaHostParts): the satellite grid's
// status cells, the status output, the receiver ID window and the PVT data
// log.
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

// The parts of a host that shows or logs what the decoders read. Each is
// given to a decoder in NmeaHostParts (UbxHostParts); a null part is one the
// host does not have, and the decoder then neither builds that part's texts
// nor calls it.

// The satellite grid's status cells.
class INmeaStatusCells {
  public:
    virtual ~INmeaStatusCells() = default;
    // Puts text into a status cell; true when the cell's text changed.
    virtual bool SetGridStatusCell(GridCell cell, std::string_view text) = 0;
};

// The status output beside the grid: the differential state and the main
// window's bound fields.
class INmeaStatusOutput {
  public:
    virtual ~INmeaStatusOutput() = default;
    // Differential reception state: 2 receiving corrections, 0 not
    // receiving.
    virtual void SetDgpsReceiving(std::int32_t state) = 0;
    // The main window's bound fields (fix, DOPs) changed; redraw them.
    virtual void RefreshBoundFields() = 0;
};

// The PVT data log.
class INmeaDataLog {
  public:
    virtual ~INmeaDataLog() = default;
    // The "CFG Log SaveSatsEvents" option: changed status cells are also
    // written to the configuration log.
    [[nodiscard]] virtual bool LogSatEvents() const = 0;
    // A PVT data log record is due for the current second.
    [[nodiscard]] virtual bool LogRecordDue() const = 0;
    // One PVT data log record (without line end); the log writes it only
    // when a record is due.
    virtual void WriteLogRecord(std::string_view record) = 0;
};

// The optional parts of an NMEA decoder's host; null: not there. The
// receiver ID window's texts are given whether it is open or not (a closed
// window ignores them).
struct NmeaHostParts {
    INmeaStatusCells* grid = nullptr;
    INmeaStatusOutput* status = nullptr;
    IRxIdWindow* rxIdWindow = nullptr;
    INmeaDataLog* dataLog = nullptr;
};

// The optional parts as the NMEA and UBX decoders call them: a call to a
// part that is not there does nothing (or answers false).
class CNmeaOptionalParts {
  public:
    explicit CNmeaOptionalParts(const NmeaHostParts& given) : parts(given) {}

    [[nodiscard]] bool StatusCellsWanted() const { return parts.grid != nullptr; }
    [[nodiscard]] bool SetGridStatusCell(GridCell cell, std::string_view cellText) {
        return parts.grid != nullptr && parts.grid->SetGridStatusCell(cell, cellText);
    }
    [[nodiscard]] bool LogSatEvents() const {
        return parts.dataLog != nullptr && parts.dataLog->LogSatEvents();
    }
    [[nodiscard]] bool LogRecordDue() const {
        return parts.dataLog != nullptr && parts.dataLog->LogRecordDue();
    }
    void WriteLogRecord(std::string_view record) {
        if (parts.dataLog != nullptr) {
            parts.dataLog->WriteLogRecord(record);
        }
    }
    void SetRxIdText(std::string_view idText) {
        if (parts.rxIdWindow != nullptr) {
            parts.rxIdWindow->SetRxIdText(idText);
        }
    }
    void AppendRxIdText(std::string_view idText) {
        if (parts.rxIdWindow != nullptr) {
            parts.rxIdWindow->AppendRxIdText(idText);
        }
    }
    void SetDgpsReceiving(std::int32_t dgpsState) {
        if (parts.status != nullptr) {
            parts.status->SetDgpsReceiving(dgpsState);
        }
    }
    void RefreshBoundFields() {
        if (parts.status != nullptr) {
            parts.status->RefreshBoundFields();
        }
    }

  private:
    NmeaHostParts parts;
};

// What the engine must answer: every method is pure.
class INmeaHost : public IDecoderHost {
  public:
    // A position fix from the receiver: latitude and longitude in degrees
    // (north and east positive), heights in metres above the ellipsoid and
    // above mean sea level. The host hands it with the receiver settings'
    // position mode (GPS mode 0 3-D, 1 2-D, 2 position hold) to
    // Nav().ReportFix and shows the position text it returns when that
    // changed.
    virtual void ReportFix(double latDeg, double lonDeg, double haeM, double mslM) = 0;

    // A monotonic millisecond tick (never stepped with the PC clock); only
    // differences are used.
    [[nodiscard]] virtual std::int64_t MonotonicMs() const = 0;
};

}  // namespace horalux
