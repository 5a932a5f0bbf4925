/*
 * Tests CGpsRxModeSelect against an in-memory profile. Each test builds a ReceiverState with
 * Receiver and constructs the selector, which loads the section at once. It then drives
 * OpenDialog, Ok, Cancel, the defaults buttons, constellation clicks, the pulse-mode radio or the
 * satellite masks, and checks the settings, the offer and the keys written to the profile. Table
 * tests loop over cases and create a fresh CMemoryProfile and selector for each, so no stored or
 * forced value carries into the next case. NotOffered turns a whole offer into one string, so a
 * single comparison covers every control.
 */
#include "receiver/rx_mode_select.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

#include "platform/memory_profile.h"

namespace horalux {
namespace {

// Short alias so the profile checks below name the same section the selector writes.
constexpr std::string_view kSection = CGpsRxModeSelect::kSection;

// Firmware defaults to 0.0 and DGPS to absent, so the Load tests only need to give an interface
// mode and a model code.
ReceiverState Receiver(InterfaceMode mode, std::int32_t model, float firmware = 0.0F,
                       bool hasDgps = false) {
    ReceiverState state;
    state.interfaceMode = mode;
    state.identity.rxModel = ModelFromCode(model);
    state.identity.firmwareVersion = firmware;
    state.identity.hasDgps = hasDgps;
    return state;
}

// The controls an offer leaves disabled, by short name, in a fixed order.
std::string NotOffered(const RxModeOffer& o) {
    // The order follows the declaration order of RxModeOffer and ConstellationBoxes. The expected
    // strings in OpeningOffersWhatTheReceiverAcceptsAndForcesTheRest depend on it, so a reorder
    // here means rewriting them.
    const std::pair<bool, const char*> controls[] = {
        {o.gpsMode2d, "2d"},
        {o.gpsMode0d, "0d"},
        {o.elevationMask, "elev"},
        {o.positionFixMode, "fix"},
        {o.satelliteSelection, "sel"},
        {o.geometry, "geo"},
        {o.ionosphericDelay, "iono"},
        {o.troposphericDelay, "tropo"},
        {o.applicationType, "app"},
        {o.alignMessages, "align"},
        {o.dgpsActivate, "dgps"},
        {o.dgpsRate, "rate"},
        {o.dgpsDefaults, "dgpsdef"},
        {o.satelliteGrid, "grid"},
        {o.emulatePvt6, "pvt6"},
        {o.rxOnLocalTime, "local"},
        {o.pulseMode, "pulse"},
        {o.ppsDuration, "dur"},
        {o.okButton, "ok"},
        {o.constellations.gps, "gps"},
        {o.constellations.glonass, "glo"},
        {o.constellations.galileo, "gal"},
        {o.constellations.beidou, "bds"},
        {o.constellations.qzss, "qzss"},
        {o.constellations.sbas, "sbas"},
    };
    std::string names;
    for (const auto& [offered, name] : controls) {
        if (!offered) {
            // A space goes only between names, so an offer that enables every control yields ""
            // and one disabled control yields just its name.
            names += names.empty() ? "" : " ";
            names += name;
        }
    }
    return names;
}

// Each case stores GPS mode 2 and local time 1, then constructs the selector, which runs Load. The
// case checks whether Load lowers the mode to 1 and writes it back, and whether it zeroes local
// time.
TEST(RxModeSelect, LoadTurnsTimingModeIntoTwoDAndLocalTimeOffOutsideBinary) {
    struct Case {
        InterfaceMode mode;
        std::int32_t model;
        std::int32_t loadedGpsMode;
        const char* storedGpsModeAfter;
        std::int32_t loadedLocalTime;
    };
    // The interface-mode enumerators are used by name. Only the MotorolaBinary rows keep local
    // time at 1, and only model 3 keeps the 0-D mode.
    const Case cases[] = {
        {InterfaceMode::MotorolaBinary, 1, 1, "1", 1},  // GT: no 0-D mode
        {InterfaceMode::MotorolaBinary, 7, 1, "1", 1},  // SL
        {InterfaceMode::GarminNmea, 13, 1, "1", 0},    {InterfaceMode::GenericNmea, 15, 1, "1", 0},
        {InterfaceMode::MotorolaBinary, 3, 2, "2", 1},  // M12 keeps 0-D
        {InterfaceMode::MotorolaNmea, 3, 2, "2", 0},    // local time only in binary mode
    };
    for (const Case& c : cases) {
        // The profile is fresh for each case, because Load may write "GPS Mode" back and that
        // would change what the next case reads.
        CMemoryProfile profile;
        (void)profile.WriteInt(kSection, "GPS Mode", 2);
        (void)profile.WriteInt(kSection, "Gps Rx On Local Time", 1);
        const ReceiverState state = Receiver(c.mode, c.model);
        const CGpsRxModeSelect select(profile, state);
        const std::string what = "interface " + std::string(InterfaceModeText(c.mode)) +
                                 ", model " + std::to_string(c.model);
        EXPECT_EQ(select.Settings().gpsMode, c.loadedGpsMode) << what;
        // This checks the write-back itself: the profile holds "1" after the downgrade and is left
        // at "2" when the mode is kept.
        EXPECT_EQ(profile.Find(kSection, "GPS Mode"), c.storedGpsModeAfter) << what;
        EXPECT_EQ(select.Settings().rxOnLocalTime, c.loadedLocalTime) << what;
    }
}

// A full round trip: OK writes the 22 settings values except the pulse mode, and a new selector
// reads the same values back.
TEST(RxModeSelect, OkStoresEveryValueButThePulseModeAndLoadReadsThemBack) {
    CMemoryProfile profile;
    const ReceiverState state = Receiver(InterfaceMode::MotorolaBinary, 0);
    GpsRxSettings edited;
    {
        CGpsRxModeSelect select(profile, state);
        EXPECT_EQ(select.Settings(), GpsRxSettings{}) << "an empty profile gives the defaults";
        (void)select.OpenDialog(false);
        // Every value is set away from its default, so a value dropped by Store or by Load fails
        // the final comparison. This includes a nonzero pulse mode and a mask with alternating bit
        // groups.
        edited = GpsRxSettings{17, 2, 1, 1, 3, 1, 0, 4, 1, 1, 60,
                               1,  1, 1, 1, 0, 1, 1, 1, 1, 1, 0xF0F0F0F0U};
        select.MutableSettings() = edited;
        // Every value is in range, so Ok writes them all and reports None.
        EXPECT_EQ(select.Ok(), RxSettingsField::None);
    }
    // The mask is stored as a signed 32-bit integer: 0xF0F0F0F0 = 4042322160, and 4042322160 −
    // 2^32 = −252645136.
    EXPECT_EQ(profile.Find(kSection, "Sat Enable Bit Mask"), "-252645136");
    // There are 22 values in the aggregate above and the pulse mode is not written, so 21 keys
    // remain.
    EXPECT_EQ(profile.ListKeys(kSection).size(), 21U) << "every value but the pulse mode";

    // A second selector on the same profile tests Load alone, with no state carried over from the
    // first.
    const CGpsRxModeSelect reloaded(profile, state);
    GpsRxSettings expected = edited;
    expected.pulseMode = 0;  // not stored: 1 PPS at every start
    EXPECT_EQ(reloaded.Settings(), expected);
}

// SetGpsMode writes its key immediately. The destructor writes only "Emulate Pvt6" and "Gps Rx On
// Local Time", via StoreOnClose.
TEST(RxModeSelect, GpsModeIsWrittenAtOnceAndClosingWritesPvt6AndLocalTime) {
    CMemoryProfile profile;
    const ReceiverState state = Receiver(InterfaceMode::MotorolaBinary, 10);
    {
        CGpsRxModeSelect select(profile, state);
        EXPECT_TRUE(select.SetGpsMode(2));
        EXPECT_EQ(profile.Find(kSection, "GPS Mode"), "2");
        select.MutableSettings().emulatePvt6 = 1;
        select.MutableSettings().rxOnLocalTime = 1;
        // MutableSettings changes memory only, so nothing is written before the destructor runs.
        EXPECT_FALSE(profile.Find(kSection, "Emulate Pvt6"));
    }
    EXPECT_EQ(profile.Find(kSection, "Emulate Pvt6"), "1") << "written by the destructor";
    EXPECT_EQ(profile.Find(kSection, "Gps Rx On Local Time"), "1");
    // The object is destroyed without Ok, so keys outside the close-time pair stay absent.
    EXPECT_FALSE(profile.Find(kSection, "Elevation Mask")) << "only OK stores the rest";
}

// For each receiver, this checks which controls OpenDialog disables and which values it forces
// over the stored starting point.
TEST(RxModeSelect, OpeningOffersWhatTheReceiverAcceptsAndForcesTheRest) {
    struct Case {
        const char* receiver;
        ReceiverState state;
        bool galileoCapable;
        const char* notOffered;
        std::int32_t gpsMode, elevationMask, iono, tropo;
    };
    // All six constellation boxes are disabled: the receiver tracks GPS only.
    const char* const kGpsOnly = "gps glo gal bds qzss sbas";
    const auto withGpsOnly = [kGpsOnly](const std::string& names) {
        return names + " " + kGpsOnly;
    };
    // The expected lists are in NotOffered order. The two NMEA lists differ only in "ok", because
    // OK is disabled for the generic NMEA interface.
    const std::string nmea = withGpsOnly(
        "0d elev fix sel geo iono tropo app align dgps rate dgpsdef grid pvt6 local pulse dur");
    const std::string genericNmea = withGpsOnly(
        "0d elev fix sel geo iono tropo app align dgps rate dgpsdef grid pvt6 local pulse dur ok");
    const std::string cmc =
        withGpsOnly("2d fix sel geo iono app align dgps rate dgpsdef grid pvt6 local");
    const std::string gtOld = withGpsOnly(
        "2d 0d elev fix sel geo iono tropo app align dgps rate dgpsdef grid pvt6 pulse dur");
    const std::string gtNew =
        withGpsOnly("0d fix sel geo app align dgps rate dgpsdef grid pvt6 pulse dur");
    const std::string utOld = withGpsOnly(
        "2d elev fix sel geo iono tropo app align dgps rate dgpsdef grid pvt6 pulse dur");
    const std::string cnxtNew =
        withGpsOnly("2d fix sel geo app align dgps rate dgpsdef grid pvt6 pulse dur");
    const std::string m12 = withGpsOnly("fix sel geo app align dgps rate pvt6");
    const std::string vpNew = withGpsOnly("pulse dur");
    const std::string vpOld = withGpsOnly("tropo align dgps rate dgpsdef pvt6 pulse dur");
    const std::string vpNmea = withGpsOnly("tropo align dgps rate dgpsdef pvt6 local pulse dur");
    const std::string ssr6 = withGpsOnly("fix sel geo align dgps rate dgpsdef pvt6 local");

    using M = InterfaceMode;
    // The expected columns are gpsMode, elevationMask, iono and tropo. The stored starting point
    // is 2, 20, 1, 0, so any other number was forced. For Garmin NMEA, mode 2 became 1 in Load,
    // and the mask became 5, iono 0 and tropo 1 in OpenDialog.
    const Case cases[] = {
        {"Garmin NMEA", Receiver(M::GarminNmea, 13), false, nmea.c_str(), 1, 5, 0, 1},
        {"generic NMEA", Receiver(M::GenericNmea, 15), false, genericNmea.c_str(), 1, 5, 0, 1},
        {"CMC", Receiver(M::CmcAllstar, 16), false, cmc.c_str(), 2, 20, 1, 0},
        {"GT 1.5", Receiver(M::MotorolaBinary, 1, 1.5F), false, gtOld.c_str(), 0, 10, 1, 1},
        {"GT 2.0", Receiver(M::MotorolaBinary, 1, 2.0F), false, gtNew.c_str(), 1, 20, 1, 0},
        {"UT 1.0", Receiver(M::MotorolaBinary, 8, 1.0F), false, utOld.c_str(), 2, 10, 1, 1},
        {"CNXT 2.0", Receiver(M::MotorolaBinary, 18, 2.0F), false, cnxtNew.c_str(), 2, 20, 1, 0},
        {"M12 with DGPS", Receiver(M::MotorolaBinary, 3, 1.0F, true), false, m12.c_str(), 2, 20, 1,
         0},
        {"VP 8.9 with DGPS", Receiver(M::MotorolaBinary, 10, 8.9F, true), false, vpNew.c_str(), 2,
         20, 1, 0},
        {"VP 7.0", Receiver(M::MotorolaBinary, 10, 7.0F), false, vpOld.c_str(), 2, 20, 1, 1},
        {"VP 8.9 in NMEA mode", Receiver(M::MotorolaNmea, 10, 8.9F, true), false, vpNmea.c_str(), 2,
         20, 1, 1},
        {"SSR-6Tf", Receiver(M::MotorolaBinary, 22, 1.0F), false, ssr6.c_str(), 2, 20, 1, 0},
        // GLONASS is stored on, so the Beidou box is disabled.
        {"SSR-M8F 3.0 without Galileo", Receiver(M::MotorolaBinary, 24, 3.0F), false,
         "fix sel geo align dgps rate dgpsdef pvt6 local pulse dur gal bds", 2, 20, 1, 0},
        {"SSR-M8F 3.299 with Galileo", Receiver(M::MotorolaBinary, 24, 3.299F), true,
         "fix sel geo align dgps rate dgpsdef pvt6 local pulse bds", 2, 20, 1, 0},
        {"SSR-M8T", Receiver(M::MotorolaBinary, 25, 3.0F), false,
         "fix sel geo align dgps rate dgpsdef pvt6 local gal bds", 2, 20, 1, 0},
        {"u-blox", Receiver(M::UbloxUbx, 20, 7.03F), false,
         "2d fix sel geo iono tropo align dgps rate dgpsdef grid pvt6 local bds", 2, 20, 0, 0},
        {"not identified", Receiver(M::Search, 0), false, "align dgps rate dgpsdef local bds", 2,
         20, 1, 0},
    };
    for (const Case& c : cases) {
        // The same stored values for every case, with GLONASS and Galileo ticked, so the
        // constellation rules and forced clears have something to act on.
        CMemoryProfile profile;
        (void)profile.WriteInt(kSection, "GPS Mode", 2);
        (void)profile.WriteInt(kSection, "Elevation Mask", 20);
        (void)profile.WriteInt(kSection, "Ionospheric Delay", 1);
        (void)profile.WriteInt(kSection, "Tropospheric Delay", 0);
        (void)profile.WriteInt(kSection, "Sat Enable Bit Mask", 0xFFFF);
        (void)profile.WriteInt(kSection, "Sat Glonass", 1);
        (void)profile.WriteInt(kSection, "Sat Galileo", 1);
        CGpsRxModeSelect select(profile, c.state);
        const RxModeOffer& offer = select.OpenDialog(c.galileoCapable);
        const GpsRxSettings& s = select.Settings();
        EXPECT_EQ(NotOffered(offer), c.notOffered) << c.receiver;
        EXPECT_EQ(s.gpsMode, c.gpsMode) << c.receiver;
        EXPECT_EQ(s.elevationMask, c.elevationMask) << c.receiver;
        EXPECT_EQ(s.ionosphericDelay, c.iono) << c.receiver;
        EXPECT_EQ(s.troposphericDelay, c.tropo) << c.receiver;
        // With the grid offered, the stored 0xFFFF survives. With a read-only grid, every
        // satellite bit is set.
        EXPECT_EQ(s.satEnableMask, offer.satelliteGrid ? 0xFFFFU : 0xFFFFFFFFU)
            << c.receiver << ": a read-only grid has every satellite enabled";
        // When both the GPS and GLONASS boxes are disabled, the stored GLONASS tick must have been
        // cleared. Cases that keep either box enabled are not checked here.
        if (!offer.constellations.glonass && !offer.constellations.gps) {
            EXPECT_EQ(s.satGlonass, 0) << c.receiver << ": GPS only";
        }
        if (!offer.constellations.galileo) {
            EXPECT_EQ(s.satGalileo, 0) << c.receiver;
        }
    }
}

// Each case sets the six boxes, clicks one, and compares the boxes and the enabled state against
// the rules listed for ApplyConstellationRules.
TEST(RxModeSelect, ConstellationRules) {
    struct Boxes {
        std::int32_t gps, glonass, galileo, beidou, qzss, sbas;
    };
    struct Case {
        const char* what;
        Boxes before;
        std::int32_t clickedBit;
        bool checked;
        Boxes after;
        bool glonassEnabled, beidouEnabled, qzssEnabled;
    };
    // Trace for "GPS cleared with Galileo and QZSS": GPS goes to 0. Galileo is on, so rule 2
    // leaves it cleared. QZSS needed GPS on, so rule 3 clears it. GPS is now off, so rule 5
    // disables QZSS, while GLONASS and Beidou stay enabled because both are off.
    const Case cases[] = {
        {"Beidou clicked while GLONASS is on",
         {1, 1, 0, 0, 0, 0},
         8,
         true,
         {1, 0, 0, 1, 0, 0},
         false,
         true,
         true},
        {"GLONASS clicked while Beidou is on",
         {1, 0, 0, 1, 0, 0},
         2,
         true,
         {1, 1, 0, 0, 0, 0},
         true,
         false,
         true},
        {"GPS cleared with only SBAS",
         {1, 0, 0, 0, 0, 1},
         1,
         false,
         {1, 0, 0, 0, 0, 1},
         true,
         true,
         true},
        {"GPS cleared with Galileo and QZSS",
         {1, 0, 1, 0, 1, 0},
         1,
         false,
         {0, 0, 1, 0, 0, 0},
         true,
         true,
         false},
        {"GPS cleared with GLONASS",
         {1, 1, 0, 0, 0, 1},
         1,
         false,
         {0, 1, 0, 0, 0, 1},
         true,
         false,
         false},
        {"SBAS keeps its state",
         {1, 0, 0, 0, 1, 1},
         128,
         false,
         {1, 0, 0, 0, 1, 0},
         true,
         true,
         true},
    };
    for (const Case& c : cases) {
        CMemoryProfile profile;
        // An empty profile plus galileoCapable true leaves the GLONASS, Beidou and QZSS boxes
        // enabled at opening, so rule 5 alone decides their state after a click.
        const ReceiverState state = Receiver(InterfaceMode::MotorolaBinary, 25, 3.0F);
        CGpsRxModeSelect select(profile, state);
        (void)select.OpenDialog(true);
        // This is a reference to the live settings, so the values read back after
        // ClickConstellation are the ones the rules produced.
        GpsRxSettings& s = select.MutableSettings();
        s.satGps = c.before.gps;
        s.satGlonass = c.before.glonass;
        s.satGalileo = c.before.galileo;
        s.satBeidou = c.before.beidou;
        s.satQzss = c.before.qzss;
        s.satSbas = c.before.sbas;
        // The clicked box is set from checked before the rules run, so the "before" value of that
        // box is always replaced.
        select.ClickConstellation(c.clickedBit, c.checked);
        const Boxes a = {s.satGps, s.satGlonass, s.satGalileo, s.satBeidou, s.satQzss, s.satSbas};
        EXPECT_EQ(std::tie(a.gps, a.glonass, a.galileo, a.beidou, a.qzss, a.sbas),
                  std::tie(c.after.gps, c.after.glonass, c.after.galileo, c.after.beidou,
                           c.after.qzss, c.after.sbas))
            << c.what;
        const ConstellationBoxes& enabled = select.Offer().constellations;
        EXPECT_EQ(enabled.glonass, c.glonassEnabled) << c.what;
        EXPECT_EQ(enabled.beidou, c.beidouEnabled) << c.what;
        EXPECT_EQ(enabled.qzss, c.qzssEnabled) << c.what;
    }
}

// Rule 5 only re-enables boxes that were enabled at opening. For a GPS-only receiver, clearing
// QZSS therefore leaves every box disabled, even with GLONASS and Beidou off and GPS on.
TEST(RxModeSelect, ConstellationBoxesDisabledAtOpeningStayDisabled) {
    CMemoryProfile profile;
    const ReceiverState state = Receiver(InterfaceMode::MotorolaBinary, 3, 1.0F);  // GPS only
    CGpsRxModeSelect select(profile, state);
    (void)select.OpenDialog(false);
    select.ClickConstellation(CGpsRxModeSelect::kBitQzss, false);
    EXPECT_FALSE(select.Offer().constellations.qzss);
    EXPECT_FALSE(select.Offer().constellations.glonass);
}

TEST(RxModeSelect, DefaultsButtonsByReceiver) {
    struct Expected {
        std::int32_t gpsMode, mask, fix, selection, geometry, application, dgps, iono, tropo;
        std::int32_t gps, glonass, sbas;
        std::uint32_t satellites;
    };
    struct Case {
        const char* what;
        ReceiverState state;
        RxDefaults button;
        Expected e;
    };
    constexpr std::uint32_t kAll = 0xFFFFFFFFU;
    // The mask the starting settings use. Where a case expects kSome, the button leaves the
    // satellite grid alone; kAll means it enabled every satellite.
    constexpr std::uint32_t kSome = 0xFFU;  // as set up below: untouched
    using M = InterfaceMode;
    using D = RxDefaults;
    const Case cases[] = {
        {"M12 timing",
         Receiver(M::MotorolaBinary, 3, 1.0F),
         D::PrecisionTiming,
         {2, 5, 0, 1, 4, 2, 0, 0, 0, 1, 1, 0, kAll}},
        {"SSR-6Tf timing",
         Receiver(M::MotorolaBinary, 22, 1.0F),
         D::PrecisionTiming,
         {2, 5, 0, 1, 4, 4, 0, 0, 0, 1, 1, 0, kAll}},
        {"M12 DGPS",
         Receiver(M::MotorolaBinary, 3, 1.0F),
         D::DgpsOutput,
         {2, 5, 0, 0, 0, 2, 1, 1, 1, 1, 1, 0, kAll}},
        {"GT 1.5 navigation",
         Receiver(M::MotorolaBinary, 1, 1.5F),
         D::Navigation,
         {0, 10, 1, 0, 2, 3, 0, 1, 1, 1, 1, 0, kSome}},
        {"GT 2.0 timing",
         Receiver(M::MotorolaBinary, 1, 2.0F),
         D::PrecisionTiming,
         {1, 10, 1, 0, 2, 3, 0, 0, 0, 1, 1, 0, kSome}},
        {"GT 2.0 DGPS",
         Receiver(M::MotorolaBinary, 1, 2.0F),
         D::DgpsOutput,
         {1, 5, 1, 0, 2, 3, 0, 1, 1, 1, 1, 0, kSome}},
        {"UT 2.0 timing",
         Receiver(M::MotorolaBinary, 8, 2.0F),
         D::PrecisionTiming,
         {2, 10, 1, 0, 2, 3, 0, 0, 0, 1, 1, 0, kSome}},
        {"CNXT 1.0 DGPS",
         Receiver(M::MotorolaBinary, 18, 1.0F),
         D::DgpsOutput,
         {2, 10, 1, 0, 2, 3, 0, 1, 1, 1, 1, 0, kSome}},
        {"Garmin NMEA timing",
         Receiver(M::GarminNmea, 13),
         D::PrecisionTiming,
         {1, 20, 1, 0, 2, 3, 0, 0, 1, 1, 1, 0, kSome}},
        {"Garmin NMEA navigation",
         Receiver(M::GarminNmea, 13),
         D::Navigation,
         {0, 20, 1, 0, 2, 3, 0, 0, 1, 1, 1, 0, kSome}},
        {"u-blox navigation",
         Receiver(M::UbloxUbx, 20, 7.03F),
         D::Navigation,
         {0, 5, 0, 0, 0, 2, 0, 0, 1, 1, 0, 1, kAll}},
        {"u-blox timing",
         Receiver(M::UbloxUbx, 20, 7.03F),
         D::PrecisionTiming,
         {2, 5, 0, 1, 4, 4, 0, 0, 1, 1, 0, 0, kAll}},
        {"u-blox DGPS",
         Receiver(M::UbloxNmea, 20, 7.03F),
         D::DgpsOutput,
         {2, 10, 0, 0, 0, 2, 1, 1, 1, 1, 1, 0, kAll}},
        {"SSR-M8T DGPS",
         Receiver(M::MotorolaBinary, 25, 3.0F),
         D::DgpsOutput,
         {2, 5, 0, 0, 0, 2, 1, 1, 1, 1, 1, 0, kAll}},
        {"VP 8.9 timing",
         Receiver(M::MotorolaBinary, 10, 8.9F),
         D::PrecisionTiming,
         {2, 10, 0, 1, 4, 2, 0, 0, 0, 1, 1, 0, kAll}},
        {"VP 8.0 navigation",
         Receiver(M::MotorolaBinary, 10, 8.0F),
         D::Navigation,
         {0, 5, 0, 0, 0, 2, 0, 0, 1, 1, 1, 0, kAll}},
    };
    for (const Case& c : cases) {
        CMemoryProfile profile;
        CGpsRxModeSelect select(profile, c.state);
        GpsRxSettings& s = select.MutableSettings();
        // The starting values differ from the button results, including ticked GLONASS and SBAS
        // and the mask kSome, so every field a button writes shows up as a change.
        s = GpsRxSettings{20, 1, 1, 0, 2, 1, 1, 3, 0, 0, 30, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, kSome};
        // For "GT 2.0 DGPS", DGPS Output first sets iono and tropo both to 1 ("Disabled"), then
        // the receiver's values. The starting GPS mode 1 and mask kSome are left, but the
        // elevation mask becomes 5.
        select.ApplyDefaults(c.button);
        const Expected got = {
            s.gpsMode,           s.elevationMask,   s.positionFixMode, s.satelliteSelection,
            s.geometry,          s.applicationType, s.dgpsActivate,    s.ionosphericDelay,
            s.troposphericDelay, s.satGps,          s.satGlonass,      s.satSbas,
            s.satEnableMask};
        // Tying both structs into tuples makes the comparison field by field and prints both
        // tuples on failure.
        const auto tie = [](const Expected& x) {
            return std::tie(x.gpsMode, x.mask, x.fix, x.selection, x.geometry, x.application,
                            x.dgps, x.iono, x.tropo, x.gps, x.glonass, x.sbas, x.satellites);
        };
        EXPECT_EQ(tie(got), tie(c.e)) << c.what;
    }
}

// The checks run in order: elevation mask first, then the DGPS rate only while its field is
// enabled. A refused Ok writes nothing, and Cancel restores the snapshot of the last OpenDialog.
TEST(RxModeSelect, OkRefusesValuesOutOfRangeAndCancelRestores) {
    CMemoryProfile profile;
    // "VP 8.9 with DGPS" leaves only the pulse controls disabled, so the rate field is offered and
    // depends on Activate alone.
    const ReceiverState state = Receiver(InterfaceMode::MotorolaBinary, 10, 8.9F, true);
    CGpsRxModeSelect select(profile, state);
    (void)select.OpenDialog(false);
    ASSERT_TRUE(select.Offer().dgpsRate);

    // 90 is one past the top of 0..89, so Ok stops at the elevation mask.
    select.MutableSettings().elevationMask = 90;
    EXPECT_EQ(select.Ok(), RxSettingsField::ElevationMask);
    EXPECT_FALSE(profile.Find(kSection, "Elevation Mask")) << "nothing stored";
    select.MutableSettings().elevationMask = 89;
    // A rate of 0 is below 1..255, but Activate is still off, so the field is disabled and would
    // not be checked.
    select.MutableSettings().dgpsRate = 0;
    EXPECT_FALSE(select.DgpsRateEnabled()) << "the rate field follows Activate";
    select.MutableSettings().dgpsActivate = 1;
    EXPECT_TRUE(select.DgpsRateEnabled());
    // Activate is now on, so the rate field is enabled and 0 is refused.
    EXPECT_EQ(select.Ok(), RxSettingsField::DgpsRate);
    select.MutableSettings().dgpsRate = 255;
    // 255 is the top of the rate range and 89 the top of the mask range, so both pass and are
    // stored.
    EXPECT_EQ(select.Ok(), RxSettingsField::None);
    EXPECT_EQ(profile.Find(kSection, "Elevation Mask"), "89");

    (void)select.OpenDialog(false);
    // Reopening takes a snapshot with mask 89, so Cancel undoes the edit to 3.
    select.MutableSettings().elevationMask = 3;
    select.Cancel();
    EXPECT_EQ(select.Settings().elevationMask, 89);
}

TEST(RxModeSelect, SatelliteMasksAndPulseMode) {
    CMemoryProfile profile;
    const ReceiverState state = Receiver(InterfaceMode::MotorolaBinary, 3);
    CGpsRxModeSelect select(profile, state);

    select.DisableAllSatellites();
    EXPECT_EQ(select.Settings().satEnableMask, 0U);
    select.EnableAllSatellites();
    EXPECT_EQ(select.Settings().satEnableMask, 0xFFFFFFFFU);

    // Bit n is satellite n + 1. 0b0110 shows satellites 2 and 3, then 0b1100 shows 3 and 4. The
    // current mask is the last one passed, and the ever mask is their OR, 0b1110, which covers
    // satellites 2 to 4.
    select.ShowSatelliteMask(0b0110);
    select.ShowSatelliteMask(0b1100);
    EXPECT_EQ(select.ShownNowMask(), 0b1100U);
    EXPECT_EQ(select.ShownEverMask(), 0b1110U);

    EXPECT_TRUE(CGpsRxModeSelect::PulseModeNeedsConfirmation(1));
    // "100 PPS" without confirmation keeps the previous "1 PPS", so 0 comes back.
    EXPECT_EQ(select.SelectPulseMode(1, false), 0) << "answering No keeps 1 PPS";
    EXPECT_EQ(select.SelectPulseMode(1, true), 1);
    // Mode 7 is neither 0 nor 1, so the "100 PPS" set on the line before stays in force.
    EXPECT_EQ(select.SelectPulseMode(7, true), 1) << "an unknown mode changes nothing";
    EXPECT_EQ(select.SelectPulseMode(0, false), 0);
}

}  // namespace
}  // namespace horalux
