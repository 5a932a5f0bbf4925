// The live per-second record of horaluxd --json: after each clock step (one
// a second, at the 1PPS edge or at the time message when no edge came) the
// view's receiver state, position object and satellite table make one
// "SECOND" record (engine/second_record.h), with the 1PPS edge and the
// clock error of that step. Engine thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "core/gps_nav.h"
#include "core/receiver_state.h"
#include "engine/second_record.h"
#include "timekeeping/clock_sync.h"

namespace horalux {

class CLiveSecondRecords {
  public:
    // The record of the second the clock step just ran for, or none while
    // the receiver has given no time (gpsTime 0, or a second outside the
    // calendar). Call once after each clock step: the position and the
    // clock error count for the second only when they came since the
    // previous call.
    [[nodiscard]] std::optional<SecondRecord> Take(const ReceiverState& state,
                                                   const CGpsNavBase& nav,
                                                   const CSatelliteTable& satellites,
                                                   const CClockSync& sync);

  private:
    std::uint64_t fixesAtLastRecord = 0;
    UtcTime lastPcReading;  // of the clock step's last measurement taken
};

}  // namespace horalux
