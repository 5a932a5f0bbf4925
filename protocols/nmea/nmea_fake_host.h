// Recording decoder hosts for the decoder tests and fuzz targets: every
// call the decoders make is kept for the tests to look at, and the state
// objects are real ones. Not used by the programs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decoder_host.h"
#include "core/gps_nav.h"
#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "protocols/nmea/nmea_checksum.h"
#include "protocols/nmea/nmea_host.h"

namespace horalux {

// A position object that keeps every fix it is given.
class CRecordingNav final : public CGpsNavBase {
  public:
    using CGpsNavBase::CGpsNavBase;
    struct Fix {
        double latDeg = 0.0;
        double lonDeg = 0.0;
        double haeM = 0.0;
        double mslM = 0.0;
    };
    std::string ReportFix(double latDeg, double lonDeg, double haeM, double mslM,
                          int /*positionMode*/) override {
        StoreFix(latDeg, lonDeg, haeM, mslM);
        fixes.push_back(Fix{latDeg, lonDeg, haeM, mslM});
        return "fix";
    }
    std::vector<Fix> fixes;
};

// Implements every method of IDecoderHost and INmeaHost for a host
// interface derived from INmeaHost, and every optional part; decoders in
// tests are built with NmeaParts() (UbxParts()), so each part's calls are
// seen.
template <class HostInterface>
class CFakeDecoderHostBase : public HostInterface,
                             public INmeaStatusCells,
                             public INmeaStatusOutput,
                             public IRxIdWindow,
                             public INmeaDataLog {
  public:
    // The parts given to a decoder; without statusCellsWanted no grid.
    [[nodiscard]] NmeaHostParts NmeaParts() {
        return {statusCellsWanted ? this : nullptr, this, this, this};
    }

    CFakeDecoderHostBase() : nav(state, this), calendar(std::int64_t{0}) {}

    ReceiverState& State() override { return state; }
    CSatelliteTable& Satellites() override { return satellites; }
    CGpsNavBase& Nav() override { return nav; }
    CGpsTime& GpsTimeCalendar() override { return calendar; }

    void SendCommand(std::string_view bytes) override { sent.emplace_back(bytes); }
    void SyncPcClock() override { syncedTimes.push_back(state.gpsTime); }
    void UpdateClockDisplay() override { ++displaySteps; }
    void SetAntennaState(std::int32_t value) override {
        antennaCalls.push_back(value);
        if (value >= 0) {
            state.antennaState = value;
        }
    }
    void SetNavigationState(std::int32_t value) override {
        navigationCalls.push_back(value);
        if (value >= 0) {
            state.navigationState = value;
        }
    }
    void LogConfigLine(std::string_view line) override { configLines.emplace_back(line); }
    [[nodiscard]] std::int64_t EarliestPlausibleTime() const override {
        return earliestPlausibleTime;
    }

    void ReportFix(double latDeg, double lonDeg, double haeM, double mslM) override {
        (void)nav.ReportFix(latDeg, lonDeg, haeM, mslM, 0);
    }
    bool SetGridStatusCell(GridCell cell, std::string_view text) override {
        std::string& shown = cells[{cell.row, cell.column}];
        const bool changed = shown != text;
        shown.assign(text);
        return changed;
    }
    [[nodiscard]] bool LogSatEvents() const override { return logSatEvents; }
    [[nodiscard]] bool RxIdWindowOpen() const override { return true; }
    void SetRxIdText(std::string_view text) override { rxIdText.assign(text); }
    void AppendRxIdText(std::string_view text) override { rxIdText.append(text); }
    [[nodiscard]] bool LogRecordDue() const override { return logRecordDue; }
    void WriteLogRecord(std::string_view record) override {
        if (logRecordDue) {
            logRecords.emplace_back(record);
        }
    }
    void SetDgpsReceiving(std::int32_t value) override { dgpsReceiving = value; }
    void RefreshBoundFields() override { ++boundFieldRefreshes; }
    [[nodiscard]] bool ReceiverOnLocalTime() const override { return localTime; }
    [[nodiscard]] std::int64_t MonotonicMs() const override { return nowMs; }

    // The text of a status cell; empty when never set.
    [[nodiscard]] std::string Cell(GridCell cell) const {
        const auto it = cells.find({cell.row, cell.column});
        return it == cells.end() ? std::string() : it->second;
    }
    // The fixes reported so far.
    [[nodiscard]] const std::vector<CRecordingNav::Fix>& Fixes() const { return nav.fixes; }

    // Objects the decoders fill.
    ReceiverState state;
    CSatelliteTable satellites;
    CRecordingNav nav;
    CGpsTime calendar;

    // Settings the tests choose.
    // Read when the decoder is built (NmeaParts, UbxParts): the host has a
    // satellite grid.
    bool statusCellsWanted = true;
    bool logSatEvents = false;
    bool logRecordDue = false;
    bool localTime = false;
    std::int64_t nowMs = 0;
    std::int64_t earliestPlausibleTime = 0;

    // What the decoders did.
    std::vector<std::string> sent;
    std::vector<std::int64_t> syncedTimes;  // gpsTime at each clock step
    int displaySteps = 0;
    std::vector<std::int32_t> antennaCalls;
    std::vector<std::int32_t> navigationCalls;
    std::vector<std::string> configLines;
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> cells;
    std::string rxIdText;
    std::vector<std::string> logRecords;
    std::int32_t dgpsReceiving = -1;
    int boundFieldRefreshes = 0;
};

using CFakeNmeaHost = CFakeDecoderHostBase<INmeaHost>;

// A sentence as the framer hands it to the decoder: completed with its
// checksum as a receiver sends it, then checked and stripped of "*hh".
// Empty when the check fails (it cannot for a sentence built here).
inline std::string FramedSentence(std::string_view sentence) {
    std::string line = AppendNmeaChecksum(sentence);
    return NmeaLineCheck(line) ? line : std::string();
}

}  // namespace horalux
