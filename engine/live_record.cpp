#include "engine/live_record.h"

namespace horalux {

std::optional<SecondRecord> CLiveSecondRecords::Take(const ReceiverState& state,
                                                     const CGpsNavBase& nav,
                                                     const CSatelliteTable& satellites,
                                                     const CClockSync& sync) {
    if (state.gpsTime == 0 || FormatRecordTime(state.gpsTime, 0).empty()) {
        return std::nullopt;
    }
    SecondRecord record;
    record.utcSeconds = state.gpsTime;
    FillSecondRecord(record, state, nav, satellites, nav.FixesStored() > fixesAtLastRecord);
    fixesAtLastRecord = nav.FixesStored();
    record.pps = state.ppsHandled;
    // The clock step measures only a plausible GPS second; each measurement
    // reads the PC clock (or takes the edge's stamp) anew.
    const UtcTime reading = sync.PcReading();
    if (reading.seconds != 0 && reading != lastPcReading) {
        constexpr double kNsPerMs = 1e6;
        record.clockErrorMs = static_cast<double>(sync.ClockErrorNs()) / kNsPerMs;
    }
    lastPcReading = reading;
    return record;
}

}  // namespace horalux
