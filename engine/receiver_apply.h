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
#include <string>
#include <string_view>
#include <vector>

#include "core/gps_time.h"
#include "core/receiver_state.h"
#include "link/hand_over.h"
#include "link/receiver_hub.h"
#include "platform/clock.h"
#include "receiver/receiver_commands.h"
#include "receiver/settings_records.h"
#include "receiver/timing_dialog.h"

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
    // The command access code the CMC commands begin with.
    [[nodiscard]] virtual std::string CmcAccessCode() const = 0;
};

// The parts of the view that applying the settings touches besides the
// receiver state. Every method has a no-op default. Engine thread only.
class IReceiverApplyView {
  public:
    virtual ~IReceiverApplyView() = default;
    // The channel count changed (six-channel mode): the satellite grid is
    // cleared.
    virtual void ClearSatelliteGrid() {}
    // CGpsNav::SetFixDimension (1 none, 2 2-D, 3 3-D): CMC position hold.
    virtual void SetFixDimension(std::int32_t /*dimension*/) {}
    // A wait cursor while the Motorola NMEA settings are applied.
    virtual void ShowBusyCursor(bool /*on*/) {}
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

    // Each operation reads the settings, state and PC clock when it runs,
    // makes the state changes its commands go with, then sends them in the
    // current interface mode (an unhandled mode sends nothing). Answers are
    // not checked: the decoders read the echoes. Each holds the hub's
    // receiver-busy guard and may run the loop nested (SendAndWait, pauses).
    //
    // Navigation and output settings: modes 2, 4, 7, 9, 10.
    void ApplyModeSettings();
    // 1PPS offset, cable delay and T-RAIM: modes 2, 7, 9, 10.
    void ApplyTimingSettings();
    // The PC's UTC date and time (zone offset in local-time mode): modes 2,
    // 7, 9, 10.
    void ApplyReceiverTime();
    // The reference location as hold or initial position: modes 2, 4, 7, 9,
    // 10; nothing when no reference location is held.
    void ApplyReferencePosition();
    // Mode 1: the receiver is switched to binary, given the mode settings
    // (as mode 2) and switched back to NMEA with its outputs set up.
    void ApplyMotorolaNmeaSettings();

    [[nodiscard]] const TraimParameters& Traim() const { return traim; }
    // The pulse length as last applied.
    [[nodiscard]] std::int32_t PpsLengthApplied() const { return ppsLengthApplied; }
    // Set after each T-RAIM command; the Motorola decoder shows the next
    // T-RAIM status and clears it.
    [[nodiscard]] bool ShowNextTraimStatus() const { return showNextTraimStatus; }
    void ClearShowNextTraimStatus() { showNextTraimStatus = false; }

    // The view parts above; null (the start) behaves as the no-op defaults.
    // A non-null view must outlive this object or be replaced first.
    void SetView(IReceiverApplyView* newView) { view = newView; }
    // The hand-over whose initInProgress is set while the Motorola NMEA
    // settings are applied (1PPS edges are not captured meanwhile). Null
    // (the start): the flag is left alone.
    void SetHandOver(GpsHandOver* newHandOver) { handOver = newHandOver; }

    // The description shown while the Motorola NMEA settings are applied.
    static constexpr std::string_view kApplyingText = "Applying receiver settings...";

  private:
    // What the builders read, taken now from the state, the settings, the
    // clock and the hub.
    [[nodiscard]] ApplyInputs Inputs() const;
    // Applies the plan's changes, then sends its steps.
    void Execute(const CommandPlan& plan);
    void ApplyChangesNow(const ApplyChanges& changes);
    // Sends the steps; true when every SendAndWait was answered.
    bool Run(const std::vector<CommandStep>& steps);
    void EditDescription(std::string_view suffix, DescriptionEdit edit);
    // The receiver description that suffix edits go to: the one put aside
    // while kApplyingText is shown, else the state's.
    [[nodiscard]] std::string& Description();
    [[nodiscard]] IReceiverApplyView& View() { return view != nullptr ? *view : defaultView; }

    CReceiverHub& hub;
    ReceiverState& state;
    CGpsTime& gpsTimeCalendar;
    const IClock& clock;
    IReceiverSettingsSource& settings;
    TraimParameters traim;
    std::int32_t ppsLengthApplied = 0;
    bool showNextTraimStatus = false;
    IReceiverApplyView defaultView;
    IReceiverApplyView* view = nullptr;
    GpsHandOver* handOver = nullptr;
    std::optional<std::string> heldDescription;
};

}  // namespace horalux
