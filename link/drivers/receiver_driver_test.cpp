/*
 * Checks the driver table through its three lookups and through each driver's interface. It covers
 * every family's probe mode, name, probe time, served modes and start values, and that each
 * configurable interface mode has exactly one driver in a fixed search order. It also covers the
 * rate-change commands, the once-a-minute and periodic requests, and the command framing of each
 * family. Cases are tables run in a loop under SCOPED_TRACE, so a failure names its case.
 */
#include "link/drivers/receiver_driver.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/drivers/family_drivers.h"
#include "link/drivers/motorola_driver.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// Each family's probe and how a run for it starts.
struct DriverCase {
    InterfaceMode probeMode;
    std::string name;
    milliseconds probeTime;
    // Every mode the driver must claim; the test walks all mode numbers, so any mode not listed
    // must be refused by Serves. Empty for Motorola NMEA and LORAN, whose receivers the Motorola
    // binary driver sets up.
    std::vector<InterfaceMode> serves;
    // The mode handed to Start; for a driver serving two modes it picks which start values are
    // expected, so the Garmin driver appears twice, once starting in GarminNmea and once in
    // GenericNmea.
    InterfaceMode startMode;
    std::string startText;
    ReceiverModel model;
    // -1 for the Motorola and NMEA starts; the u-blox and CMC starts give a fixed count (16 and
    // 12).
    std::int32_t channels;
    double termA;
    double termB;
    std::string portError;
};

TEST(ReceiverDriversTest, EachFamilyProbesStartsAndServesItsOwnModes) {
    const std::vector<DriverCase> cases = {
        {InterfaceMode::MotorolaBinary,
         "Motorola Binary",
         milliseconds{2000},
         {InterfaceMode::MotorolaLoran, InterfaceMode::MotorolaNmea, InterfaceMode::MotorolaBinary},
         InterfaceMode::MotorolaBinary,
         "Initialization: Set up GPS Receiver...",
         ReceiverModel::M12M,
         -1,
         10.0,
         100.0,
         "Motorola Binary ERROR: COM port setup failure"},
        {InterfaceMode::MotorolaNmea,
         "Motorola NMEA",
         milliseconds{3000},
         {},
         InterfaceMode::MotorolaNmea,
         "Initialization: Set up GPS Receiver...",
         ReceiverModel::M12M,
         -1,
         10.0,
         100.0,
         "Motorola NMEA ERROR: COM port setup failure"},
        {InterfaceMode::MotorolaLoran,
         "Motorola LORAN",
         milliseconds{2000},
         {},
         InterfaceMode::MotorolaLoran,
         "Initialization: Set up GPS Receiver...",
         ReceiverModel::M12M,
         -1,
         10.0,
         100.0,
         "Motorola LORAN ERROR: COM port setup failure"},
        {InterfaceMode::UbloxUbx,
         "u-blox UBX",
         milliseconds{4000},
         {InterfaceMode::UbloxUbx, InterfaceMode::UbloxNmea},
         InterfaceMode::UbloxNmea,
         "Initialization: Set up u-blox GPS Receiver...",
         ReceiverModel::Ublox,
         16,
         10.0,
         100.0,
         "UBX ERROR: COM port setup failure"},
        {InterfaceMode::GarminNmea,
         "Garmin NMEA",
         milliseconds{3000},
         {InterfaceMode::GarminNmea, InterfaceMode::GenericNmea},
         InterfaceMode::GarminNmea,
         "Initialization: Set up Garmin GPS Receiver...",
         ReceiverModel::GarminNmea,
         -1,
         500.0,
         500.0,
         "Garmin Mode - ERROR: COM port setup failure"},
        {InterfaceMode::GarminNmea,
         "Garmin NMEA",
         milliseconds{3000},
         {InterfaceMode::GarminNmea, InterfaceMode::GenericNmea},
         InterfaceMode::GenericNmea,
         "Generic NMEA GPS Receiver",
         ReceiverModel::GenericNmea,
         -1,
         500.0,
         500.0,
         "Generic NMEA Mode - ERROR: COM port setup failure"},
        {InterfaceMode::CmcAllstar,
         "CMC Allstar/Superstar",
         milliseconds{4000},
         {InterfaceMode::CmcAllstar, InterfaceMode::CmcSuperstarRxOnly},
         InterfaceMode::CmcSuperstarRxOnly,
         "Initialization: Set up CMC GPS Receiver...",
         ReceiverModel::CmcSuperstar,
         12,
         500.0,
         500.0,
         "CMC ERROR: COM port setup failure"},
    };
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.name + " starting in " + std::string(InterfaceModeText(c.startMode)));
        const IReceiverDriver* driver = ProbeDriver(c.probeMode);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->ProbeMode(), c.probeMode);
        EXPECT_EQ(driver->Name(), c.name);
        EXPECT_EQ(driver->ProbeTime(), c.probeTime);
        for (std::int32_t n = 0; n < kInterfaceModeCount; ++n) {
            const InterfaceMode mode = InterfaceModeFromNumber(n);
            const bool served = std::find(c.serves.begin(), c.serves.end(), mode) != c.serves.end();
            EXPECT_EQ(driver->Serves(mode), served) << n;
            if (served) {
                // SetUpDriver returns the first driver in search order serving the mode, so this
                // holds only while no earlier driver also serves it; the next test checks that
                // each configurable mode has exactly one.
                EXPECT_EQ(SetUpDriver(mode), driver) << n;
            }
        }
        const DriverStart start = driver->Start(c.startMode);
        EXPECT_EQ(start.startText, c.startText);
        EXPECT_EQ(start.rxModel, c.model);
        EXPECT_EQ(start.channels, c.channels);
        EXPECT_EQ(start.timingErrorANs, c.termA);
        EXPECT_EQ(start.timingErrorBNs, c.termB);
        EXPECT_EQ(start.portErrorText, c.portError);
    }
}

TEST(ReceiverDriversTest, EveryConfigurableModeHasOneDriverAndTheSearchOrderIsFixed) {
    for (std::int32_t n = 0; n < kInterfaceModeCount; ++n) {
        const InterfaceMode mode = InterfaceModeFromNumber(n);
        std::int32_t serving = 0;
        // Counts servers over the whole table, so a mode claimed twice shows as 2 rather than only
        // the first match SetUpDriver would see.
        for (const IReceiverDriver* driver : ReceiverDrivers()) {
            serving += driver->Serves(mode) ? 1 : 0;
        }
        // Receive-only Motorola copies a stored identity; 5 is unused; the
        // search picks a mode.
        const bool none = mode == InterfaceMode::MotorolaBinaryRxOnly ||
                          mode == InterfaceMode::Unused5 || mode == InterfaceMode::Search;
        EXPECT_EQ(serving, none ? 0 : 1) << InterfaceModeText(mode);
    }
    std::vector<InterfaceMode> order;
    for (const IReceiverDriver* driver : ReceiverDrivers()) {
        order.push_back(driver->ProbeMode());
    }
    // The order the header gives for the deep search at each rate; reordering kDrivers changes
    // which family is tried first.
    EXPECT_THAT(order, ElementsAre(InterfaceMode::MotorolaBinary, InterfaceMode::UbloxUbx,
                                   InterfaceMode::MotorolaNmea, InterfaceMode::GarminNmea,
                                   InterfaceMode::CmcAllstar, InterfaceMode::MotorolaLoran));
    // GenericNmea is still served, by the Garmin driver, but no driver probes in it.
    EXPECT_EQ(ProbeDriver(InterfaceMode::GenericNmea), nullptr)
        << "a generic receiver is not probed";
}

// Only the Motorola binary and NMEA formats and u-blox have a rate change:
// the receivers of the other families are never told another rate.
TEST(ReceiverDriversTest, RateChangeCommandsByFamily) {
    struct Case {
        InterfaceMode family;
        std::int32_t rate;
        std::string command;
    };
    // A string literal stops at its first NUL, so codes holding 0x00 are built with an explicit
    // length of 6. The u-blox driver also answers with an "@@Wb" command, but its bytes for 9600
    // differ from the Motorola ones; 115200 has no code in either.
    const std::vector<Case> cases = {
        {InterfaceMode::MotorolaBinary, 19200, "@@Wb\x41\x92"},
        {InterfaceMode::MotorolaBinary, 9600, std::string("@@Wb\0\0", 6)},
        {InterfaceMode::MotorolaBinary, 115200, ""},
        {InterfaceMode::MotorolaNmea, 38400, "@@Wb\x43\x84"},
        {InterfaceMode::UbloxUbx, 9600, std::string("@@Wb\0\x96", 6)},
        {InterfaceMode::UbloxUbx, 57600, std::string("@@Wb\x01\x34")},
        {InterfaceMode::UbloxUbx, 115200, ""},
        {InterfaceMode::GarminNmea, 9600, ""},
        {InterfaceMode::CmcAllstar, 9600, ""},
        {InterfaceMode::MotorolaLoran, 1200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(InterfaceModeText(c.family)) + " " + std::to_string(c.rate));
        // The driver is fetched by probe mode and used unchecked, so each family listed must be
        // some driver's probe mode; GenericNmea would give nullptr.
        EXPECT_EQ(ProbeDriver(c.family)->RateChangeCommand(c.rate), c.command);
    }
}

// The once-a-minute requests by interface mode, second and model, and the
// slow periodic request: only a Motorola receiver in binary and a u-blox in
// UBX are asked anything.
TEST(ReceiverDriversTest, MinuteAndPeriodicRequestsByMode) {
    struct Case {
        InterfaceMode mode;
        std::int32_t second;
        ReceiverModel model;
        std::vector<std::string> requests;
    };
    // At second 20 the Motorola request depends on the model: M12Plus and SsrM8T get "@@Gj",
    // UtPlus and Gt get "@@Bj". Second 21 brings "@@Bo" with its byte, and second 11 brings
    // nothing. The UBX request comes at second 11 only.
    const std::vector<Case> cases = {
        {InterfaceMode::MotorolaBinary, 20, ReceiverModel::M12Plus, {"@@Gj"}},
        {InterfaceMode::MotorolaBinary, 20, ReceiverModel::SsrM8T, {"@@Gj"}},
        {InterfaceMode::MotorolaBinary, 20, ReceiverModel::UtPlus, {"@@Bj"}},
        {InterfaceMode::MotorolaBinary, 20, ReceiverModel::Gt, {"@@Bj"}},
        {InterfaceMode::MotorolaBinary, 21, ReceiverModel::UtPlus, {std::string("@@Bo\x01")}},
        {InterfaceMode::MotorolaBinary, 11, ReceiverModel::M12Plus, {}},
        {InterfaceMode::MotorolaNmea, 20, ReceiverModel::SsrM8T, {}},
        {InterfaceMode::MotorolaLoran, 20, ReceiverModel::M12Plus, {}},
        {InterfaceMode::UbloxUbx,
         11,
         ReceiverModel::Ublox,
         {std::string("\xB5\x62\x0B\x02\x00\x00", 6)}},
        {InterfaceMode::UbloxUbx, 20, ReceiverModel::Ublox, {}},
        {InterfaceMode::UbloxNmea, 11, ReceiverModel::Ublox, {}},
        {InterfaceMode::GarminNmea, 11, ReceiverModel::GarminNmea, {}},
        {InterfaceMode::CmcAllstar, 20, ReceiverModel::CmcSuperstar, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(InterfaceModeText(c.mode)) + " second " +
                     std::to_string(c.second) + " model " + std::to_string(ModelCode(c.model)));
        // Looked up by set-up mode, so the Motorola NMEA and LORAN cases reach the Motorola binary
        // driver, which must return nothing for those modes; the u-blox driver likewise in
        // UbloxNmea.
        const IReceiverDriver* driver = SetUpDriver(c.mode);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->MinuteRequests(c.mode, c.second, c.model), c.requests);
        // Only the Motorola binary mode has a periodic request; UbloxUbx, though it has a minute
        // request, has none.
        EXPECT_EQ(driver->PeriodicRequest(c.mode),
                  c.mode == InterfaceMode::MotorolaBinary ? std::string("@@Bb\x01") : "");
    }
}

// Each family's command as it goes to the transmit side (which adds the
// line end): the checksum by the family's rule.
TEST(ReceiverDriversTest, EachFamilyFramesItsCommands) {
    struct Case {
        InterfaceMode family;
        std::string command;
        std::string framed;
    };
    // The Motorola checksum is the exclusive-or of the bytes after "@@": for "@@Cg" the added
    // parameter byte enters it, 0x43 ^ 0x67 ^ 0x01 = 0x25, '%'. An NMEA "*hh" already present is
    // replaced, giving the same "*1F". For "T0" the LORAN sum is 0x54 ^ 0x30 ^ 0x3B ^ 0x2A = 0x75.
    const std::vector<Case> cases = {
        {InterfaceMode::MotorolaBinary, "@@Cj", "@@Cj)"},  // 'C' ^ 'j' = 0x29
        {InterfaceMode::MotorolaBinary, "@@Cg", "@@Cg\x01%"},
        {InterfaceMode::MotorolaBinary, "@@", "@@"},  // too short to be a command
        {InterfaceMode::MotorolaNmea, "$PMOTG,ZDA,0001", "$PMOTG,ZDA,0001*1F"},
        {InterfaceMode::MotorolaNmea, "$PMOTG,ZDA,0001*00", "$PMOTG,ZDA,0001*1F"},
        {InterfaceMode::GarminNmea, "$PGRMO,GPGGA,1", "$PGRMO,GPGGA,1*20"},
        {InterfaceMode::MotorolaLoran, "T0", "T0;*75<"},
        {InterfaceMode::UbloxUbx, std::string("\xB5\x62\x0A\x04\x00\x00", 6),
         std::string("\xB5\x62\x0A\x04\x00\x00\x0E\x34", 8)},
        {InterfaceMode::CmcAllstar, std::string("\x01\x2D\xD2\x00", 4),
         std::string("\x01\x2D\xD2\x00\x00\x01", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(InterfaceModeText(c.family)) + " " + c.command);
        // The UBX case follows the Fletcher sum over class, identity and length: CK_A adds 0x0A,
        // 0x04, 0, 0 to 0x0E, and CK_B adds the running CK_A values 0x0A + 0x0E + 0x0E + 0x0E to
        // 0x34.
        EXPECT_EQ(ProbeDriver(c.family)->FrameCommand(c.command), c.framed);
    }
}

}  // namespace
}  // namespace horalux
