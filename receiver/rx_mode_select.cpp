/*
 * Backs the receiver settings dialog, reading and writing integer settings in one profile section.
 * The receiver's interface mode, model and firmware decide which controls are offered and which
 * values are forced. KindOf sorts the receiver into one family, ForceByReceiver applies that
 * family's limits, and ForceForEveryReceiver then applies the rules shared by all.
 * ApplyConstellationRules keeps the constellation boxes consistent after each change. OpenDialog
 * runs these steps in that order on freshly loaded settings and keeps a snapshot, which Cancel
 * restores and Ok replaces after validating and storing.
 */
#include "receiver/rx_mode_select.h"

#include <array>

namespace horalux {

namespace {

// The receiver kinds the settings rules tell apart, in the order the rules
// test them: the first that matches decides.
enum class RxKind {
    Nmea,   // interface modes 4, 5, 6
    Cmc,    // interface modes 7, 8
    GtSl,   // models 1, 2, 7 (GT, GT+, SL)
    Ut,     // models 8, 9 (UT, UT+)
    Cnxt,   // model 18 (CNXT/NVMN)
    M12,    // models 3, 4, 5, 19, 21 (12-channel generation)
    Vp,     // models 6, 10, 11, 12 (VP family)
    Ssr6,   // models 22, 23 (SSR-6Tf, SSR-6Tr)
    SsrM8,  // models 24, 25 (SSR-M8F, SSR-M8T)
    // Tested after the model switch, so a u-blox interface mode with a model code listed above is
    // treated as that model's family.
    Ublox,  // interface modes 9, 10
    Other,
};

// Every bit set; this is the satellite mask whenever the grid is locked.
constexpr std::uint32_t kAllSatellites = 0xFFFFFFFFU;

// Firmware thresholds, compared as the float the identification stored.
constexpr float kFirmware1_6 = 1.6F;
// A firmware stored as exactly 2.0 compares equal to 2.0F and counts as new; against 3.299F a
// stored 3.3 is new and 3.29 is old.
constexpr float kFirmware2_0 = 2.0F;
constexpr float kFirmware8_0 = 8.0F;
constexpr float kFirmware8_9 = 8.9F;
constexpr float kFirmware3_299 = 3.299F;

// Both bounds are inclusive.
bool InRange(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
}

// The interface mode is tested first, so the NMEA and CMC modes classify by mode even when a model
// code is stored: mode 5 with model 3 gives Nmea, not M12.
RxKind KindOf(const ReceiverState& state) {
    const std::int32_t mode = InterfaceModeNumber(state.interfaceMode);
    const std::int32_t model = ModelCode(state.identity.rxModel);
    if (InRange(mode, 4, 6)) {
        return RxKind::Nmea;
    }
    if (mode == 7 || mode == 8) {
        return RxKind::Cmc;
    }
    switch (model) {
        case 1:
        case 2:
        case 7:
            return RxKind::GtSl;
        case 8:
        case 9:
            return RxKind::Ut;
        case 18:
            return RxKind::Cnxt;
        case 3:
        case 4:
        case 5:
        case 19:
        case 21:
            return RxKind::M12;
        case 6:
        case 10:
        case 11:
        case 12:
            return RxKind::Vp;
        case 22:
        case 23:
            return RxKind::Ssr6;
        case 24:
        case 25:
            return RxKind::SsrM8;
        default:
            break;
    }
    // Reached only for model codes outside every case above, such as 0.
    if (mode == 9 || mode == 10) {
        return RxKind::Ublox;
    }
    return RxKind::Other;
}

// Value names of the 32-bit integer settings, in profile order.
struct IntKey {
    std::string_view key;
    // A pointer to member, so Load and Store reach every listed field through one loop.
    std::int32_t GpsRxSettings::*field;
};

// Table order is the order of profile reads and writes. satEnableMask is unsigned and handled
// separately, and pulseMode has no entry, so Load and Store do not touch it.
constexpr std::array<IntKey, 20> kIntKeys = {{
    {"Elevation Mask", &GpsRxSettings::elevationMask},
    {CGpsRxModeSelect::kGpsModeKey, &GpsRxSettings::gpsMode},
    {"Position Fix Mode", &GpsRxSettings::positionFixMode},
    {"Satellite Selection", &GpsRxSettings::satelliteSelection},
    {"Geometry", &GpsRxSettings::geometry},
    {"Ionospheric Delay", &GpsRxSettings::ionosphericDelay},
    {"Tropospheric Delay", &GpsRxSettings::troposphericDelay},
    {"Application Type", &GpsRxSettings::applicationType},
    {"Align Messages", &GpsRxSettings::alignMessages},
    {"DGPS Activate", &GpsRxSettings::dgpsActivate},
    {"DGPS Rate", &GpsRxSettings::dgpsRate},
    {CGpsRxModeSelect::kEmulatePvt6Key, &GpsRxSettings::emulatePvt6},
    {"PPS Duration", &GpsRxSettings::ppsDuration},
    {CGpsRxModeSelect::kRxOnLocalTimeKey, &GpsRxSettings::rxOnLocalTime},
    {"Sat Beidou", &GpsRxSettings::satBeidou},
    {"Sat Glonass", &GpsRxSettings::satGlonass},
    {"Sat Galileo", &GpsRxSettings::satGalileo},
    {"Sat Gps", &GpsRxSettings::satGps},
    {"Sat Qzss", &GpsRxSettings::satQzss},
    {"Sat Sbas", &GpsRxSettings::satSbas},
}};

// Disables a control whose value the receiver needs fixed.
void Force(bool& offered, std::int32_t& value, std::int32_t forced) {
    // Force(o.elevationMask, s.elevationMask, 5) hides the control and sets the mask to 5,
    // whatever was stored.
    offered = false;
    value = forced;
}

// A radio button that is not offered: a selection of it falls back to another.
void DenyChoice(bool& offered, std::int32_t& value, std::int32_t choice, std::int32_t fallback) {
    // Only a value equal to the denied choice moves: with choice 2 and fallback 0, a gpsMode of 2
    // becomes 0 and a gpsMode of 1 stays 1.
    offered = false;
    if (value == choice) {
        value = fallback;
    }
}

void LockGrid(RxModeOffer& offer, GpsRxSettings& s) {
    // Hides the grid and enables every satellite.
    offer.satelliteGrid = false;
    s.satEnableMask = kAllSatellites;
}

void GpsOnly(RxModeOffer& offer, GpsRxSettings& s) {
    // Hides all six constellation boxes and leaves only GPS selected.
    offer.constellations = ConstellationBoxes{false, false, false, false, false, false};
    s.satGps = 1;
    s.satGlonass = 0;
    s.satGalileo = 0;
    s.satBeidou = 0;
    s.satQzss = 0;
    s.satSbas = 0;
}

// Position fix mode, satellite selection, geometry 1 (PDOP), DGPS output,
// rate and align: not offered for every Motorola family but the VP.
void DenyNavigationChoices(RxModeOffer& offer, GpsRxSettings& s) {
    offer.positionFixMode = false;
    offer.satelliteSelection = false;
    // Geometry is the only one of these given a forced value; the others keep what was loaded.
    Force(offer.geometry, s.geometry, 1);
    offer.dgpsActivate = false;
    offer.dgpsRate = false;
    offer.alignMessages = false;
}

}  // namespace

CGpsRxModeSelect::CGpsRxModeSelect(IProfileStore& profileStore, const ReceiverState& rxState)
    : profile(profileStore), state(rxState) {
    // Loads before taking the snapshot, so a Cancel before any OpenDialog restores the stored
    // values.
    Load();
    settingsAtOpen = settings;
}

// Writes the two keys even after Cancel, when settings holds the snapshot, so the values written
// are those at open or at the last Ok; a failed write is ignored.
CGpsRxModeSelect::~CGpsRxModeSelect() {
    (void)StoreOnClose();
}

void CGpsRxModeSelect::Load() {
    const GpsRxSettings defaults;
    for (const IntKey& k : kIntKeys) {
        // Each key falls back to the default-constructed field when the profile has no value.
        settings.*k.field = profile.ReadInt(kSection, k.key, defaults.*k.field);
    }
    // The mask is stored as a signed 32-bit value, and the casts keep the bit pattern, so all bits
    // set round-trips through -1.
    settings.satEnableMask = static_cast<std::uint32_t>(profile.ReadInt(
        kSection, kSatEnableMaskKey, static_cast<std::int32_t>(defaults.satEnableMask)));

    const std::int32_t mode = InterfaceModeNumber(state.interfaceMode);
    const std::int32_t model = ModelCode(state.identity.rxModel);
    // For modes 4 to 6 and models 1, 2 and 7, a stored gpsMode of 2 becomes 1 and is written back
    // at once, outside Ok.
    const bool noTimingMode = InRange(mode, 4, 6) || model == 1 || model == 2 || model == 7;
    if (noTimingMode && settings.gpsMode == 2) {
        settings.gpsMode = 1;
        (void)profile.WriteInt(kSection, kGpsModeKey, settings.gpsMode);
    }
    if (state.interfaceMode != InterfaceMode::MotorolaBinary) {
        // This changes memory only; the profile keeps its value until a later write.
        settings.rxOnLocalTime = 0;
    }
}

const RxModeOffer& CGpsRxModeSelect::OpenDialog(bool galileoCapable) {
    // Reloads from the profile, which discards unsaved edits held in settings.
    Load();
    // Resets the offer so no restriction from an earlier opening survives.
    offer = RxModeOffer{};
    ForceByReceiver(galileoCapable);
    // Runs after the per-receiver rules and only hides controls, so its hides always win.
    ForceForEveryReceiver();
    // Captured before the constellation rules hide boxes, so those rules can later re-offer a box
    // the receiver allows.
    enabledAtOpen = offer.constellations;
    ApplyConstellationRules(0);
    // The snapshot is taken after forcing, so Cancel restores the forced values rather than the
    // raw profile ones.
    settingsAtOpen = settings;
    return offer;
}

void CGpsRxModeSelect::ForceByReceiver(bool galileoCapable) {
    RxModeOffer& o = offer;
    GpsRxSettings& s = settings;
    const float firmware = state.identity.firmwareVersion;
    const bool onBinary = state.interfaceMode == InterfaceMode::MotorolaBinary;
    const RxKind kind = KindOf(state);

    switch (kind) {
        case RxKind::Nmea:
            // In the NMEA modes a gpsMode of 2 falls back to 0 and nearly every control is fixed;
            // IonosphericDefault returns 0 for this kind.
            DenyChoice(o.gpsMode0d, s.gpsMode, 2, 0);
            Force(o.positionFixMode, s.positionFixMode, 0);
            Force(o.satelliteSelection, s.satelliteSelection, 0);
            Force(o.ionosphericDelay, s.ionosphericDelay, IonosphericDefault());
            Force(o.troposphericDelay, s.troposphericDelay, 1);
            Force(o.geometry, s.geometry, 1);
            Force(o.elevationMask, s.elevationMask, 5);
            Force(o.applicationType, s.applicationType, 2);
            Force(o.dgpsActivate, s.dgpsActivate, 0);
            o.dgpsRate = false;
            Force(o.alignMessages, s.alignMessages, 0);
            LockGrid(o, s);
            Force(o.emulatePvt6, s.emulatePvt6, 0);
            Force(o.rxOnLocalTime, s.rxOnLocalTime, 0);
            Force(o.pulseMode, s.pulseMode, 0);
            Force(o.ppsDuration, s.ppsDuration, 0);
            GpsOnly(o, s);
            break;
        case RxKind::Cmc:
            DenyChoice(o.gpsMode2d, s.gpsMode, 1, 0);
            DenyNavigationChoices(o, s);
            o.ionosphericDelay = false;
            Force(o.applicationType, s.applicationType, 2);
            LockGrid(o, s);
            o.emulatePvt6 = false;
            o.rxOnLocalTime = false;
            GpsOnly(o, s);
            break;
        case RxKind::GtSl:
            // Firmware 1.5 meets both tests, so the ionosphere, 2-D mode, elevation 10 and
            // troposphere are all forced; 1.8 meets only the 2.0 test.
            if (firmware < kFirmware1_6) {
                Force(o.ionosphericDelay, s.ionosphericDelay, 1);
            }
            if (firmware < kFirmware2_0) {
                DenyChoice(o.gpsMode2d, s.gpsMode, 1, 0);
                Force(o.elevationMask, s.elevationMask, 10);
                Force(o.troposphericDelay, s.troposphericDelay, 1);
            }
            DenyChoice(o.gpsMode0d, s.gpsMode, 2, 0);
            Force(o.pulseMode, s.pulseMode, 0);
            Force(o.ppsDuration, s.ppsDuration, 0);
            DenyNavigationChoices(o, s);
            Force(o.applicationType, s.applicationType, 2);
            LockGrid(o, s);
            o.emulatePvt6 = false;
            GpsOnly(o, s);
            break;
        case RxKind::Ut:
        case RxKind::Cnxt:
            if (firmware < kFirmware2_0) {
                Force(o.ionosphericDelay, s.ionosphericDelay, 1);
                Force(o.pulseMode, s.pulseMode, 0);
                Force(o.ppsDuration, s.ppsDuration, 0);
            }
            // Elevation and troposphere are forced only for the UT family, never for the
            // CNXT/NVMN.
            if (firmware < kFirmware2_0 && kind == RxKind::Ut) {
                Force(o.elevationMask, s.elevationMask, 10);
                Force(o.troposphericDelay, s.troposphericDelay, 1);
            }
            if (kind == RxKind::Cnxt) {
                // The CNXT/NVMN has no pulse options whatever its firmware.
                Force(o.pulseMode, s.pulseMode, 0);
                Force(o.ppsDuration, s.ppsDuration, 0);
            }
            DenyChoice(o.gpsMode2d, s.gpsMode, 1, 0);
            DenyNavigationChoices(o, s);
            Force(o.applicationType, s.applicationType, 2);
            LockGrid(o, s);
            o.emulatePvt6 = false;
            GpsOnly(o, s);
            break;
        case RxKind::M12:
            DenyNavigationChoices(o, s);
            Force(o.applicationType, s.applicationType, 2);
            o.emulatePvt6 = false;
            GpsOnly(o, s);
            break;
        case RxKind::Vp:
            Force(o.pulseMode, s.pulseMode, 0);
            Force(o.ppsDuration, s.ppsDuration, 0);
            // Off Motorola binary the tropospheric choice is forced whatever the firmware; on
            // binary, firmware 8.9 or newer keeps it.
            if (!(onBinary && firmware >= kFirmware8_9)) {
                Force(o.troposphericDelay, s.troposphericDelay, 1);
            }
            if (!(onBinary && firmware >= kFirmware8_0)) {
                o.emulatePvt6 = false;
            }
            // DGPS output, rate and align follow the rule for every receiver.
            GpsOnly(o, s);
            break;
        case RxKind::Ssr6:
        case RxKind::SsrM8:
            DenyNavigationChoices(o, s);
            o.emulatePvt6 = false;
            o.rxOnLocalTime = false;
            // The SSR-6 models stop here with GPS only, while the SSR-M8 models keep their
            // constellation boxes.
            if (kind == RxKind::Ssr6) {
                GpsOnly(o, s);
                break;
            }
            if (state.identity.rxModel == ReceiverModel::SsrM8F) {
                Force(o.pulseMode, s.pulseMode, 0);
                // An SSR-M8F with firmware 3.2 also loses the pulse duration; one with 3.3 keeps
                // it.
                if (firmware < kFirmware3_299) {
                    Force(o.ppsDuration, s.ppsDuration, 0);
                }
            }
            // Galileo is the only box that depends on the caller's flag.
            if (!galileoCapable) {
                Force(o.constellations.galileo, s.satGalileo, 0);
            }
            break;
        case RxKind::Ublox:
            DenyChoice(o.gpsMode2d, s.gpsMode, 1, 0);
            DenyNavigationChoices(o, s);
            // The u-blox modes force both delay corrections to 0 and leave the constellation boxes
            // offered.
            Force(o.ionosphericDelay, s.ionosphericDelay, 0);
            Force(o.troposphericDelay, s.troposphericDelay, 0);
            LockGrid(o, s);
            o.emulatePvt6 = false;
            o.rxOnLocalTime = false;
            break;
        // No restriction applies.
        case RxKind::Other:
            break;
    }
}

void CGpsRxModeSelect::ForceForEveryReceiver() {
    const bool onBinary = state.interfaceMode == InterfaceMode::MotorolaBinary;
    // The DGPS controls remain only for a receiver that reports DGPS on Motorola binary.
    if (!(state.identity.hasDgps && onBinary)) {
        offer.dgpsDefaults = false;
        offer.dgpsActivate = false;
        offer.dgpsRate = false;
        offer.alignMessages = false;
    }
    if (state.interfaceMode == InterfaceMode::GenericNmea) {
        // In generic NMEA mode the dialog cannot be confirmed at all.
        offer.okButton = false;
    }
    if (!onBinary) {
        Force(offer.rxOnLocalTime, settings.rxOnLocalTime, 0);
    }
}

RxSettingsField CGpsRxModeSelect::Ok() {
    // The checks run in this order, and the first failing field is returned with nothing stored.
    if (!InRange(settings.elevationMask, 0, 89)) {
        return RxSettingsField::ElevationMask;
    }
    // The rate is checked only while DgpsRateEnabled reports true; otherwise it is stored as it
    // is.
    if (DgpsRateEnabled() && !InRange(settings.dgpsRate, 1, 255)) {
        return RxSettingsField::DgpsRate;
    }
    (void)Store();
    settingsAtOpen = settings;
    return RxSettingsField::None;
}

void CGpsRxModeSelect::Cancel() {
    // Only memory changes; an earlier SetGpsMode write stays in the profile.
    settings = settingsAtOpen;
}

bool CGpsRxModeSelect::Store() {
    bool durable = true;
    for (const IntKey& k : kIntKeys) {
        // The write sits before the && so every key is written even after an earlier failure; the
        // result is true only if all writes succeed.
        durable = profile.WriteInt(kSection, k.key, settings.*k.field) && durable;
    }
    durable = profile.WriteInt(kSection, kSatEnableMaskKey,
                               static_cast<std::int32_t>(settings.satEnableMask)) &&
              durable;
    return durable;
}

bool CGpsRxModeSelect::StoreOnClose() {
    // Both writes run before their results are combined, so a failed first write does not skip the
    // second.
    const bool pvt6 = profile.WriteInt(kSection, kEmulatePvt6Key, settings.emulatePvt6);
    const bool localTime = profile.WriteInt(kSection, kRxOnLocalTimeKey, settings.rxOnLocalTime);
    return pvt6 && localTime;
}

bool CGpsRxModeSelect::SetGpsMode(std::int32_t mode) {
    settings.gpsMode = mode;
    // Unlike the other settings, the mode reaches the profile at once, without Ok.
    return profile.WriteInt(kSection, kGpsModeKey, mode);
}

void CGpsRxModeSelect::ClickConstellation(std::int32_t bit, bool checked) {
    const std::int32_t value = checked ? 1 : 0;
    switch (bit) {
        case kBitGps:
            settings.satGps = value;
            break;
        case kBitGlonass:
            settings.satGlonass = value;
            break;
        case kBitGalileo:
            settings.satGalileo = value;
            break;
        case kBitBeidou:
            settings.satBeidou = value;
            break;
        case kBitQzss:
            settings.satQzss = value;
            break;
        case kBitSbas:
            settings.satSbas = value;
            break;
        default:
            // An unknown bit changes nothing and skips the rules.
            return;
    }
    // Passing the clicked bit lets the rules keep the box just checked when GLONASS and BeiDou
    // collide.
    ApplyConstellationRules(bit);
}

void CGpsRxModeSelect::ApplyConstellationRules(std::int32_t clickedBit) {
    GpsRxSettings& s = settings;
    // GLONASS and BeiDou exclude each other: checking BeiDou clears GLONASS, and any other trigger
    // clears BeiDou.
    if (s.satGlonass != 0 && s.satBeidou != 0) {
        if (clickedBit == kBitBeidou) {
            s.satGlonass = 0;
        } else {
            s.satBeidou = 0;
        }
    }
    // Taken before the GPS fallback, so QZSS is cleared whenever GPS was off on entry: unchecking
    // GPS with Galileo, GLONASS and BeiDou off sets GPS back to 1 but still clears QZSS.
    const bool gpsBefore = s.satGps != 0;
    if (!gpsBefore && s.satGalileo == 0 && s.satGlonass == 0 && s.satBeidou == 0) {
        s.satGps = 1;
    }
    if (!gpsBefore) {
        s.satQzss = 0;
    }
    // A box is offered only if it was offered at open and the other constellation allows it; QZSS
    // also needs GPS selected.
    offer.constellations.glonass = enabledAtOpen.glonass && s.satBeidou == 0;
    offer.constellations.beidou = enabledAtOpen.beidou && s.satGlonass == 0;
    offer.constellations.qzss = enabledAtOpen.qzss && s.satGps != 0;
}

std::int32_t CGpsRxModeSelect::IonosphericDefault() const {
    const float firmware = state.identity.firmwareVersion;
    switch (KindOf(state)) {
        case RxKind::GtSl:
            // Older firmware gets 1 and newer gets 0; every other kind defaults to 0.
            return firmware >= kFirmware1_6 ? 0 : 1;
        case RxKind::Ut:
        case RxKind::Cnxt:
            return firmware >= kFirmware2_0 ? 0 : 1;
        default:
            return 0;
    }
}

std::int32_t CGpsRxModeSelect::TroposphericDefault() const {
    const float firmware = state.identity.firmwareVersion;
    switch (KindOf(state)) {
        case RxKind::Nmea:
            return 1;
        case RxKind::GtSl:
        case RxKind::Ut:
        case RxKind::Cnxt:
            return firmware >= kFirmware2_0 ? 0 : 1;
        case RxKind::M12:
        case RxKind::Ssr6:
        case RxKind::SsrM8:
            return 0;
        default:
            // The VP, CMC, u-blox and other receivers share the 8.9 threshold.
            return firmware >= kFirmware8_9 ? 0 : 1;
    }
}

void CGpsRxModeSelect::ApplyDefaults(RxDefaults which) {
    GpsRxSettings& s = settings;
    const bool dgps = which == RxDefaults::DgpsOutput;
    const bool timing = which == RxDefaults::PrecisionTiming;
    // DGPS output always uses 1 for both delays; the other sets use the firmware-based defaults.
    s.ionosphericDelay = dgps ? 1 : IonosphericDefault();
    s.troposphericDelay = dgps ? 1 : TroposphericDefault();

    const bool firmware2 = state.identity.firmwareVersion >= kFirmware2_0;
    // The full sets of the 12-channel families and of the other receivers.
    const auto fullSet = [&s, which](std::int32_t timingMask, std::int32_t timingApplication,
                                     std::int32_t dgpsMask) {
        // Fields every full set shares; the switch below fills the ones that differ.
        s.positionFixMode = 0;
        s.applicationType = 2;
        s.dgpsActivate = 0;
        s.satEnableMask = kAllSatellites;
        switch (which) {
            case RxDefaults::Navigation:
                s.elevationMask = 5;
                s.gpsMode = 0;
                s.satelliteSelection = 0;
                s.geometry = 0;
                break;
            case RxDefaults::PrecisionTiming:
                s.gpsMode = 2;
                // An M12 with PrecisionTiming calls fullSet(5, 2, 5), giving gpsMode 2, mask 5,
                // selection 1, geometry 4 and application 2.
                s.elevationMask = timingMask;
                s.satelliteSelection = 1;
                s.geometry = 4;
                s.applicationType = timingApplication;
                break;
            case RxDefaults::DgpsOutput:
                s.gpsMode = 2;
                s.elevationMask = dgpsMask;
                s.satelliteSelection = 0;
                s.geometry = 0;
                s.dgpsActivate = 1;
                break;
        }
    };

    const RxKind kind = KindOf(state);
    switch (kind) {
        case RxKind::Nmea:
            // The NMEA modes change only gpsMode and the two delays.
            s.gpsMode = which == RxDefaults::Navigation ? 0 : 1;
            break;
        case RxKind::GtSl:
        case RxKind::Ut:
        case RxKind::Cnxt:
            // The GT and SL have no 0-D mode, and 2-D only from firmware 2.0.
            if (which == RxDefaults::Navigation) {
                s.gpsMode = 0;
            } else {
                // The GT and SL get 1 from firmware 2.0 and 0 before it; the UT and CNXT/NVMN get
                // 2.
                s.gpsMode = kind == RxKind::GtSl ? (firmware2 ? 1 : 0) : 2;
            }
            // A UT with firmware 2.1 gets 5 for Navigation and 10 for timing; any firmware below
            // 2.0 gets 10.
            s.elevationMask = (timing || !firmware2) ? 10 : 5;
            break;
        case RxKind::M12:
            fullSet(5, 2, 5);
            break;
        case RxKind::Ssr6:
            fullSet(5, 4, 5);
            break;
        case RxKind::SsrM8:
        case RxKind::Ublox:
            // DGPS output leaves the constellation fields untouched: the SSR-M8 uses mask 5 and
            // application 4, and u-blox uses mask 10 and application 2.
            if (dgps) {
                if (kind == RxKind::SsrM8) {
                    fullSet(5, 4, 5);
                } else {
                    fullSet(10, 2, 10);
                }
                break;
            }
            // Navigation and timing force GPS only; SBAS is on for navigation and off for timing.
            fullSet(5, 4, 5);
            s.satGps = 1;
            s.satGlonass = 0;
            s.satGalileo = 0;
            s.satBeidou = 0;
            s.satQzss = 0;
            s.satSbas = timing ? 0 : 1;
            break;
        case RxKind::Cmc:
        case RxKind::Vp:
        case RxKind::Other:
            fullSet(10, 2, 10);
            break;
    }
    // Reconciles the constellation values and boxes with the new set, passing 0 as the clicked
    // bit.
    ApplyConstellationRules(0);
}

std::int32_t CGpsRxModeSelect::SelectPulseMode(std::int32_t mode, bool userConfirmed) {
    // Mode 1 needs the user's confirmation and otherwise falls back to 0; any other value leaves
    // pulseMode unchanged. The caller gets the resulting mode to show.
    if (mode == 0) {
        settings.pulseMode = 0;
    } else if (mode == 1) {
        settings.pulseMode = userConfirmed ? 1 : 0;
    }
    return settings.pulseMode;
}

void CGpsRxModeSelect::ShowSatelliteMask(std::uint32_t shownMask) {
    // shownEver collects every mask passed in: 0x1 then 0x4 leaves shownNow 0x4 and shownEver 0x5.
    shownNow = shownMask;
    shownEver |= shownMask;
}

}  // namespace horalux
