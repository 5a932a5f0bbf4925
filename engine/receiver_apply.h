// Sending the user's settings to the receiver: the navigation and output
// settings, the timing settings (1PPS offset, cable delay, T-RAIM), the PC's
// date and time, and the reference location as the hold position, each in
// the commands of the current interface mode (Motorola binary and its NMEA
// mode, Garmin NMEA, CMC, u-blox). The commands themselves are built by the
// pure builders under receiver/; this class sends them through the hub and
// keeps the state the sending changes. Engine thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "link/receiver_hub.h"
#include "platform/clock.h"
#include "receiver/settings_records.h"

namespace horalux {

// Where the apply operations read the user's settings.
class IReceiverSettingsSource {
  public:
    virtual ~IReceiverSettingsSource() = default;
    // The receiver settings in force (six-channel mode and local time may
    // have been switched off in memory by the initialisation).
    [[nodiscard]] virtual const GpsRxSettings& RxSettings() const = 0;
    // Stores the GPS mode and writes "GPS Mode" at once.
    virtual void SetGpsMode(std::int32_t mode) = 0;
    [[nodiscard]] virtual TimingValues Timing() const = 0;
    // The reference location, when one is held.
    [[nodiscard]] virtual std::optional<ReferencePosition> Reference() const = 0;
};

// The T-RAIM parameters last put into a T-RAIM command.
struct TraimParameters {
    std::uint8_t rate = 0;     // status output rate
    std::uint8_t enable = 0;   // 1 on, 0 off
    std::uint16_t limit = 10;  // alarm limit, units of 100 ns
    std::uint8_t control = 1;  // 1PPS control code (1..7)
};

class CReceiverApply {
  public:
    // Everything given must outlive this object.
    CReceiverApply(CReceiverHub& hub, ReceiverState& state, CGpsTime& gpsTimeCalendar,
                   const IClock& clock, IReceiverSettingsSource& settings);

    void ApplyModeSettings();
    void ApplyTimingSettings();
    void ApplyReceiverTime();
    void ApplyReferencePosition();
    void ApplyMotorolaNmeaSettings();

    [[nodiscard]] const TraimParameters& Traim() const { return traim; }
    // The pulse length as last applied.
    [[nodiscard]] std::int32_t PpsLengthApplied() const { return ppsLengthApplied; }
    // Set after each T-RAIM command; the Motorola decoder shows the next
    // T-RAIM status and clears it.
    [[nodiscard]] bool ShowNextTraimStatus() const { return showNextTraimStatus; }
    void ClearShowNextTraimStatus() { showNextTraimStatus = false; }

  private:
    CReceiverHub& hub;
    ReceiverState& state;
    CGpsTime& gpsTimeCalendar;
    const IClock& clock;
    IReceiverSettingsSource& settings;
    TraimParameters traim;
    std::int32_t ppsLengthApplied = 0;
    bool showNextTraimStatus = false;
};

}  // namespace horalux
