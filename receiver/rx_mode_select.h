// The receiver settings ("GPS Receiver Mode Selections"): the navigation and
// output options the program pushes into the receiver, kept in the profile
// section "GPS Rx Settings". CGpsRxModeSelect holds them for the whole run,
// loads and stores them, and decides what the settings dialog offers for the
// connected receiver and which values it forces. The dialog itself is only a
// view over this object.
//
// Threads: engine thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/receiver_state.h"
#include "platform/profile_store.h"
#include "receiver/settings_records.h"

namespace horalux {

// One flag per constellation check box.
struct ConstellationBoxes {
    bool gps = true;
    bool glonass = true;
    bool galileo = true;
    bool beidou = true;
    bool qzss = true;
    bool sbas = true;

    friend bool operator==(const ConstellationBoxes&, const ConstellationBoxes&) = default;
};

// Which controls of the settings dialog are enabled for the connected
// receiver. A control that is not offered is shown disabled; where the
// receiver needs a fixed value the value was forced when the dialog opened.
struct RxModeOffer {
    bool gpsMode2d = true;  // "2-D Nav" ("3-D Nav" is always offered)
    bool gpsMode0d = true;  // "0-D Nav (Timing)"
    bool elevationMask = true;
    bool positionFixMode = true;
    bool satelliteSelection = true;
    bool geometry = true;
    bool ionosphericDelay = true;
    bool troposphericDelay = true;
    bool applicationType = true;
    bool alignMessages = true;
    bool dgpsActivate = true;  // "Activate"
    // The DGPS rate field; it is enabled only while "Activate" is ticked as
    // well (see CGpsRxModeSelect::DgpsRateEnabled).
    bool dgpsRate = true;
    bool dgpsDefaults = true;   // the "DGPS Output" defaults button
    bool satelliteGrid = true;  // false: read-only, every satellite enabled
    bool emulatePvt6 = true;    // "6-channel mode"
    bool rxOnLocalTime = true;  // "GPS Rx in Local Time"
    bool pulseMode = true;      // "1 PPS" / "100 PPS"
    bool ppsDuration = true;    // pulse length
    bool okButton = true;
    ConstellationBoxes constellations;

    friend bool operator==(const RxModeOffer&, const RxModeOffer&) = default;
};

// The three defaults buttons.
enum class RxDefaults { Navigation, PrecisionTiming, DgpsOutput };

// The first field OK found out of its range; None when every field is in range.
enum class RxSettingsField { None, ElevationMask, DgpsRate };

class CGpsRxModeSelect {
  public:
    static constexpr std::string_view kSection = "GPS Rx Settings";
    static constexpr std::string_view kGpsModeKey = "GPS Mode";
    static constexpr std::string_view kEmulatePvt6Key = "Emulate Pvt6";
    static constexpr std::string_view kRxOnLocalTimeKey = "Gps Rx On Local Time";
    static constexpr std::string_view kSatEnableMaskKey = "Sat Enable Bit Mask";

    // The bit of each constellation box, as ClickConstellation takes it.
    static constexpr std::int32_t kBitGps = 1;
    static constexpr std::int32_t kBitGlonass = 2;
    static constexpr std::int32_t kBitGalileo = 4;
    static constexpr std::int32_t kBitBeidou = 8;
    static constexpr std::int32_t kBitQzss = 16;
    static constexpr std::int32_t kBitSbas = 128;

    // The question asked before "100 PPS" is selected (Yes/No, warning icon).
    static constexpr std::string_view k100PpsWarning =
        "WARNING: For all GPS receivers except the\r\nVantor II, selecting 100 PPS will disable "
        "\r\nPPS time synchronization for the computer.\r\nDo you really want to do this?";

    // Loads the settings (see Load). profile and state must outlive the
    // object; state is read again at every Load and OpenDialog.
    CGpsRxModeSelect(IProfileStore& profile, const ReceiverState& state);
    // Writes "Emulate Pvt6" and "Gps Rx On Local Time" (StoreOnClose).
    ~CGpsRxModeSelect();
    CGpsRxModeSelect(const CGpsRxModeSelect&) = delete;
    CGpsRxModeSelect& operator=(const CGpsRxModeSelect&) = delete;

    // Reads every value of the section with its default (the pulse mode is
    // not stored and keeps its value). Then: with interface mode 4, 5 or 6
    // or model 1, 2 or 7 a stored GPS mode 2 becomes 1 and is written back;
    // "Gps Rx On Local Time" reads as 0 unless the interface mode is 2.
    void Load();

    // Opening the dialog: Load, then disable what the connected receiver
    // cannot use and force the values it needs (rules by interface mode and
    // model, first matching row wins: NMEA interfaces 4-6, CMC interfaces
    // 7-8, then the model families, then the u-blox interfaces 9-10), then
    // the DGPS, OK and local-time rules that hold for every receiver, then
    // the constellation rules. galileoCapable: the SSR-M8 receiver's
    // firmware can track Galileo. Keeps the resulting settings for Cancel.
    [[nodiscard]] const RxModeOffer& OpenDialog(bool galileoCapable);
    // What the dialog offers now (changes with the constellation boxes).
    [[nodiscard]] const RxModeOffer& Offer() const { return offer; }

    // The settings in force. The dialog edits them through MutableSettings
    // while it is open; OK stores them, Cancel puts back what OpenDialog left.
    [[nodiscard]] const GpsRxSettings& Settings() const { return settings; }
    [[nodiscard]] GpsRxSettings& MutableSettings() { return settings; }

    // OK: checks the elevation mask (0..89) and, while its field is enabled,
    // the DGPS rate (1..255); returns the first field out of range and
    // stores nothing, or writes every value (not the pulse mode) and
    // returns None.
    [[nodiscard]] RxSettingsField Ok();
    // Cancel: the settings as OpenDialog left them.
    void Cancel();
    // Writes every value of the section but the pulse mode. False when a
    // value could not be made durable.
    bool Store();
    // Writes "Emulate Pvt6" and "Gps Rx On Local Time"; the owner calls it
    // when the program closes (the destructor calls it again). False when a
    // value could not be made durable.
    bool StoreOnClose();

    // Sets the GPS mode (0 3-D, 1 2-D, 2 0-D) and writes "GPS Mode" at once.
    bool SetGpsMode(std::int32_t mode);

    // The DGPS rate field is enabled: offered and "Activate" ticked.
    [[nodiscard]] bool DgpsRateEnabled() const {
        return offer.dgpsRate && settings.dgpsActivate != 0;
    }

    // A constellation box was clicked: sets its value, then applies the
    // constellation rules with its bit (kBitGps ...). Any other bit is
    // ignored.
    void ClickConstellation(std::int32_t bit, bool checked);
    // The constellation rules on the current box values; clickedBit is the
    // box just clicked, 0 for none:
    // 1. GLONASS and Beidou exclude each other; the one just clicked stays
    //    (Beidou when its bit is given, otherwise GLONASS).
    // 2. A cleared GPS is ticked again unless Galileo, GLONASS or Beidou is on.
    // 3. QZSS stays on only when GPS was on as the rules found it.
    // 4. Galileo and SBAS keep their state.
    // 5. The GLONASS, Beidou and QZSS boxes that were enabled at opening are
    //    enabled only while Beidou is off, GLONASS is off, GPS is on.
    void ApplyConstellationRules(std::int32_t clickedBit);

    // The "Navigation", "Precision Timing" and "DGPS Output" buttons: the
    // ionospheric and tropospheric defaults (both "Disabled" for DGPS
    // Output), then the values of the button for the connected receiver,
    // then the constellation rules.
    void ApplyDefaults(RxDefaults which);
    // 0 "Enabled" or 1 "Disabled" by the receiver and its firmware.
    [[nodiscard]] std::int32_t IonosphericDefault() const;
    [[nodiscard]] std::int32_t TroposphericDefault() const;

    // The "All" buttons: every GPS satellite used, or none.
    void EnableAllSatellites() { settings.satEnableMask = 0xFFFFFFFFU; }
    void DisableAllSatellites() { settings.satEnableMask = 0; }

    // The pulse mode radio: "1 PPS" (0) is taken at once; "100 PPS" (1) only
    // when the user answered Yes to k100PpsWarning, else "1 PPS" stays.
    // Other values change nothing. Returns the pulse mode in force.
    std::int32_t SelectPulseMode(std::int32_t mode, bool userConfirmed);
    [[nodiscard]] static bool PulseModeNeedsConfirmation(std::int32_t mode) { return mode == 1; }

    // The satellite view's refresh passes the mask of the GPS satellites it
    // shows (bit n: satellite n + 1): it becomes the current mask and is
    // added to the mask of satellites shown at any time.
    void ShowSatelliteMask(std::uint32_t shownMask);
    [[nodiscard]] std::uint32_t ShownNowMask() const { return shownNow; }
    [[nodiscard]] std::uint32_t ShownEverMask() const { return shownEver; }

  private:
    void ForceByReceiver(bool galileoCapable);
    void ForceForEveryReceiver();

    IProfileStore& profile;
    const ReceiverState& state;
    GpsRxSettings settings;
    GpsRxSettings settingsAtOpen;
    RxModeOffer offer;
    ConstellationBoxes enabledAtOpen;
    std::uint32_t shownNow = 0;
    std::uint32_t shownEver = 0;
};

}  // namespace horalux
