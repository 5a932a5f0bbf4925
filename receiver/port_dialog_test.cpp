/*
 * Exercises CPortDialog and the free helpers beside it against a CMemoryProfile, so each case can
 * seed keys in the dialog's section, build a dialog with a canned port lister, and then check both
 * the getters and what landed in the profile. The cases follow the dialog's call order:
 * construction reads and normalises the stored values, OpenDialog builds a PortDialogForm,
 * SelectInterface, ProbeButton and direct field edits change that form, Ok stores it, and
 * destruction writes the core values. Other cases cover the per-type rate rules, the access-code
 * and TCP address checks, and ListSerialDevices over a temporary directory tree.
 */
#include "receiver/port_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/memory_profile.h"

namespace horalux {
namespace {

// Every key seeded or inspected here lives under the dialog's own section, so all profile reads
// and writes go through this one constant.
constexpr std::string_view kSection = CPortDialog::kSection;

// Builds a SerialPortLister that hands back the same names on each call.
SerialPortLister Ports(std::vector<std::string> names) {
    // The vector is captured by value so the lister outlives the argument;
    // ProbeButtonRefillsThePortChoices captures by reference instead so the probed list can change
    // between calls.
    return [names] { return names; };
}

// With nothing stored, the getters fall back to their built-in defaults, and the profile shows
// what construction alone writes.
TEST(PortDialog, DefaultsOfAnEmptyProfileMeanNoReceiver) {
    CMemoryProfile profile;
    CPortDialog dialog(profile, Ports({}));
    EXPECT_EQ(dialog.PortText(), "") << "no port configured: run without a receiver";
    EXPECT_EQ(dialog.InterfaceText(), "Motorola Binary");
    EXPECT_EQ(dialog.GetInterfaceMode(), InterfaceMode::MotorolaBinary);
    EXPECT_EQ(dialog.RateIndex(), 4);
    EXPECT_EQ(dialog.BitsPerSecond(), 9600);
    EXPECT_EQ(dialog.PpsLine(), 1) << "DCD";
    EXPECT_EQ(dialog.DataBitsIndex(), 1) << "8 bits";
    EXPECT_EQ(
        std::make_tuple(dialog.HandshakeIndex(), dialog.ParityIndex(), dialog.StopBitsIndex()),
        std::make_tuple(0, 0, 0));
    EXPECT_FALSE(dialog.NoGpsInit());
    EXPECT_FALSE(dialog.AutoRestart());
    EXPECT_EQ(dialog.TcpAddress(), "");
    EXPECT_EQ(dialog.PortList(), "");
    // The dialog is still alive here, so its destructor has not written yet; an empty snapshot
    // means construction wrote nothing when no stored value needed correcting.
    EXPECT_TRUE(profile.Snapshot().empty()) << "construction writes nothing unchanged";
}

TEST(PortDialog, StoredValuesAsTheEngineReadsThem) {
    CMemoryProfile profile;
    (void)profile.WriteString(kSection, "Port", "/dev/ttyUSB0");
    (void)profile.WriteString(kSection, "COM Ports", "/dev/ttyS0,/dev/ttyUSB0");
    (void)profile.WriteString(kSection, "HORA Mode", "CMC Superstar Rx Only");
    (void)profile.WriteInt(kSection, "Port Rate", 12);
    (void)profile.WriteInt(kSection, "1PPS Interface", 7);
    (void)profile.WriteInt(kSection, "NoGpsInit", 1);
    (void)profile.WriteInt(kSection, "gps_auto_restart", 1);
    (void)profile.WriteString(kSection, "HORA TCP/IP Address", "192.0.2.10:5000");
    // Only getters are called, so a const dialog is enough.
    const CPortDialog dialog(profile, Ports({}));
    EXPECT_EQ(dialog.PortText(), "/dev/ttyUSB0");
    EXPECT_EQ(dialog.GetInterfaceMode(), InterfaceMode::CmcSuperstarRxOnly);
    EXPECT_EQ(dialog.BitsPerSecond(), 4800) << "an index outside 0..9";
    EXPECT_EQ(dialog.PpsLine(), 0) << "a line outside 0..3 is none";
    EXPECT_TRUE(dialog.NoGpsInit());
    EXPECT_TRUE(dialog.AutoRestart());
    EXPECT_EQ(dialog.TcpAddress(), "192.0.2.10:5000");
}

// "CMC Access Code": 8 printable characters, or the receiver's default.
TEST(PortDialog, CmcAccessCode) {
    // Each case is checked through both ReadGpsInterface and the dialog, so the free reader and
    // the class must apply the same eight-character rule and the same fallback.
    struct Case {
        std::optional<std::string> stored;
        const char* expected;
    };
    // The cases cover an absent key, valid codes, one character short, one too many, an empty
    // string, and an eight-character string made unprintable by a tab; every invalid form falls
    // back to the default code.
    const Case cases[] = {
        {std::nullopt, "KXVT-517"}, {"ABCD-123", "ABCD-123"},  {"KXVT-517", "KXVT-517"},
        {"ABCD-12", "KXVT-517"},    {"ABCD-1234", "KXVT-517"}, {"", "KXVT-517"},
        {"ABC\tD-12", "KXVT-517"},
    };
    for (const Case& c : cases) {
        CMemoryProfile profile;
        if (c.stored) {
            (void)profile.WriteString(kSection, "CMC Access Code", *c.stored);
        }
        // value_or labels a failing case with the stored text, or "-" when the key was absent.
        EXPECT_EQ(ReadGpsInterface(profile).cmcAccessCode, c.expected) << c.stored.value_or("-");
        const CPortDialog dialog(profile, Ports({}));
        EXPECT_EQ(dialog.CmcAccessCode(), c.expected) << c.stored.value_or("-");
    }
}

// Traces how construction normalises "COM Ports" and "Port" and how OpenDialog turns the list into
// the form's port choices.
TEST(PortDialog, PreparingThePortList) {
    // storedList as nullopt leaves the key absent, unlike an empty string; an empty storedPort
    // leaves "Port" absent; probed is what the lister returns; in each case below choices starts
    // with "TCP/IP" and contains "SIM".
    struct Case {
        const char* what;
        std::optional<std::string> storedList;
        std::string storedPort;
        std::vector<std::string> probed;
        std::string list;  // "COM Ports" afterwards
        std::string port;  // "Port" afterwards
        std::vector<std::string> choices;
    };
    // Rules shown by the cases: a trailing comma is dropped, a last entry without digits such as
    // "TCP/IP" is dropped while a leading one stays, an empty list is replaced by the probed
    // devices, and a port absent from the list is replaced by the first entry for "COM3" but kept
    // for "/dev/ttyUSB3", "TCP/IP" and "SIM:m12"; a kept "SIM:m12" becomes an extra choice after
    // "SIM".
    const Case cases[] = {
        {"final separator removed",
         "COM1,COM4,",
         "COM4",
         {},
         "COM1,COM4",
         "COM4",
         {"TCP/IP", "COM1", "COM4", "SIM"}},
        {"TCP/IP kept once",
         "TCP/IP,COM1,COM4",
         "COM1",
         {},
         "TCP/IP,COM1,COM4",
         "COM1",
         {"TCP/IP", "COM1", "COM4", "SIM"}},
        {"final entry without digits removed",
         "/dev/ttyS0,TCP/IP",
         "/dev/ttyS0",
         {},
         "/dev/ttyS0",
         "/dev/ttyS0",
         {"TCP/IP", "/dev/ttyS0", "SIM"}},
        {"no serial ports", std::nullopt, "", {}, "", "", {"TCP/IP", "SIM"}},
        {"empty list probed",
         "",
         "",
         {"/dev/ttyS0", "/dev/ttyUSB0"},
         "/dev/ttyS0,/dev/ttyUSB0",
         "",
         {"TCP/IP", "/dev/ttyS0", "/dev/ttyUSB0", "SIM"}},
        {"unknown port name: first entry",
         "/dev/ttyS0,/dev/ttyUSB0",
         "COM3",
         {},
         "/dev/ttyS0,/dev/ttyUSB0",
         "/dev/ttyS0",
         {"TCP/IP", "/dev/ttyS0", "/dev/ttyUSB0", "SIM"}},
        {"missing device kept (an unplugged adapter)",
         "/dev/ttyS0,/dev/ttyUSB0",
         "/dev/ttyUSB3",
         {},
         "/dev/ttyS0,/dev/ttyUSB0",
         "/dev/ttyUSB3",
         {"TCP/IP", "/dev/ttyS0", "/dev/ttyUSB0", "SIM"}},
        {"TCP/IP port kept",
         "/dev/ttyS0",
         "TCP/IP",
         {},
         "/dev/ttyS0",
         "TCP/IP",
         {"TCP/IP", "/dev/ttyS0", "SIM"}},
        {"simulated receiver kept",
         "/dev/ttyS0",
         "SIM:m12",
         {},
         "/dev/ttyS0",
         "SIM:m12",
         {"TCP/IP", "/dev/ttyS0", "SIM", "SIM:m12"}},
    };
    // Each case gets a fresh profile, and both the dialog and the profile are checked because
    // construction writes the normalised values back.
    for (const Case& c : cases) {
        CMemoryProfile profile;
        if (c.storedList) {
            (void)profile.WriteString(kSection, "COM Ports", *c.storedList);
        }
        if (!c.storedPort.empty()) {
            (void)profile.WriteString(kSection, "Port", c.storedPort);
        }
        CPortDialog dialog(profile, Ports(c.probed));
        EXPECT_EQ(dialog.PortList(), c.list) << c.what;
        EXPECT_EQ(profile.ReadString(kSection, "COM Ports", ""), c.list) << c.what;
        EXPECT_EQ(dialog.PortText(), c.port) << c.what;
        EXPECT_EQ(profile.ReadString(kSection, "Port", ""), c.port) << c.what;
        // OpenDialog(false) is used throughout; InterfaceListFollowsMotorolaNmeaSupport shows that
        // true yields one more interface choice.
        EXPECT_EQ(dialog.OpenDialog(false).portChoices, c.choices) << c.what;
    }
}

// The stored interface text is validated at construction and written back when replaced.
TEST(PortDialog, InterfaceListFollowsMotorolaNmeaSupport) {
    struct Case {
        const char* stored;
        bool nmeaModeSupported;
        const char* after;
    };
    // The "Motorola NMEA" text survives only when the third constructor argument allows it; an
    // unknown text such as "Motorola LORAN" or an empty one becomes "Search", while other known
    // types stay as stored.
    const Case cases[] = {
        {"Motorola NMEA", true, "Motorola NMEA"}, {"Motorola NMEA", false, "Search"},
        {"Motorola LORAN", true, "Search"},       {"", true, "Search"},
        {"u-blox NMEA", false, "u-blox NMEA"},
    };
    for (const Case& c : cases) {
        CMemoryProfile profile;
        (void)profile.WriteString(kSection, "HORA Mode", c.stored);
        CPortDialog dialog(profile, Ports({}), c.nmeaModeSupported);
        EXPECT_EQ(dialog.InterfaceText(), c.after) << c.stored;
        EXPECT_EQ(profile.ReadString(kSection, "HORA Mode", ""), c.after) << "written back";
    }
    // A dialog built without the third argument lists the interface choices; OpenDialog(true)
    // gives the ten names below and OpenDialog(false) one fewer.
    CMemoryProfile profile;
    CPortDialog dialog(profile, Ports({}));
    EXPECT_EQ(dialog.OpenDialog(true).interfaceChoices,
              (std::vector<std::string>{"Search", "Motorola Binary", "Motorola Binary Rx Only",
                                        "Motorola NMEA", "Garmin NMEA", "CMC Allstar/Superstar",
                                        "CMC Superstar Rx Only", "u-blox UBX", "u-blox NMEA",
                                        "Generic NMEA"}));
    EXPECT_EQ(dialog.OpenDialog(false).interfaceChoices.size(), 9U);
}

// RateRulesFor maps an interface text to which of the ten rates may be chosen, the default rate
// index and whether auto-restart is allowed.
TEST(PortDialog, RateRulesByInterfaceType) {
    struct Case {
        const char* type;
        const char* enabled;  // one digit per rate, 300 bit/s first
        std::int32_t defaultBitsPerSecond;
        bool autoRestart;
    };
    // The digit strings read left to right from 300 bit/s; for example the UbloxUbx row
    // "0001101110" turns off indexes 0 to 2, 5 and 9, which
    // OpeningChecksTheDefaultRateAndMarksTheRateInForce confirms are 14400 and 115k for 5 and 9.
    const Case cases[] = {
        {"Search", "0000000000", 4800, false},
        {"Motorola Binary", "0001111110", 9600, true},
        {"Motorola Binary Rx Only", "1111111111", 9600, false},
        {"Motorola NMEA", "0001111110", 4800, false},
        {"Garmin NMEA", "1111111111", 4800, false},
        {"CMC Allstar/Superstar", "1111111111", 9600, false},
        {"CMC Superstar Rx Only", "1111111111", 9600, false},
        {"u-blox UBX", "0001101110", 57600, false},
        {"u-blox NMEA", "0001101110", 57600, false},
        {"Generic NMEA", "1111111111", 4800, false},
        {"Motorola LORAN", "0000000000", 4800, false},
    };
    for (const Case& c : cases) {
        // An unlisted text such as "Motorola LORAN" gets the same rules as "Search": no rate
        // enabled and a 4800 bit/s default.
        const PortRateRules rules = RateRulesFor(c.type);
        std::string enabled;
        for (const bool on : rules.enabled) {
            enabled += on ? '1' : '0';
        }
        // Building the digit string from rules.enabled lets one comparison check all ten flags and
        // show which index differs on failure.
        EXPECT_EQ(enabled, c.enabled) << c.type;
        EXPECT_EQ(RateFromIndex(rules.defaultRateIndex), c.defaultBitsPerSecond) << c.type;
        EXPECT_EQ(rules.autoRestart, c.autoRestart) << c.type;
    }
}

// Opening the dialog checks the type's default rate rather than the stored one, while
// rateIndexInForce keeps the stored index so the form can mark it; Ok stores whatever rateIndex
// holds at that moment.
TEST(PortDialog, OpeningChecksTheDefaultRateAndMarksTheRateInForce) {
    CMemoryProfile profile;
    (void)profile.WriteInt(kSection, "Port Rate", 6);  // 19200
    (void)profile.WriteInt(kSection, "gps_auto_restart", 1);
    CPortDialog dialog(profile, Ports({"/dev/ttyS0"}));

    // The stored index 6 maps to 19200 bit/s, but Motorola Binary's rules put the checked rate at
    // index 4.
    PortDialogForm form = dialog.OpenDialog(false);
    EXPECT_EQ(form.rateIndex, 4) << "Motorola Binary checks 9600 bps";
    EXPECT_EQ(form.rateIndexInForce, 6) << "19200 bps drawn bold";
    EXPECT_TRUE(form.autoRestartEnabled);
    EXPECT_TRUE(form.autoRestart) << "the enabled box gets its stored value again";

    // Switching type moves the rate to that type's default, index 8 or 57600 bit/s, disables its
    // unsupported rates, and clears and disables auto-restart because its rules forbid it.
    dialog.SelectInterface(form, "u-blox UBX");
    EXPECT_EQ(form.rateIndex, 8);
    EXPECT_FALSE(form.rateEnabled[5]) << "14400 bps";
    EXPECT_FALSE(form.rateEnabled[9]) << "115k bps";
    EXPECT_FALSE(form.autoRestart);
    EXPECT_FALSE(form.autoRestartEnabled);
    // Selecting the current type again is ignored, so a rate chosen by hand survives.
    form.rateIndex = 7;
    dialog.SelectInterface(form, "u-blox UBX");
    EXPECT_EQ(form.rateIndex, 7) << "selecting the same type again changes nothing";
    // Any change of type resets auto-restart, so it stays cleared even though Motorola Binary's
    // rules allow it.
    dialog.SelectInterface(form, "Motorola Binary");
    EXPECT_FALSE(form.autoRestart) << "a new selection clears auto-restart";

    // The Motorola Binary selection reset rateIndex to its default, so Ok replaces the previously
    // stored 6.
    EXPECT_TRUE(dialog.Ok(form));
    EXPECT_EQ(profile.Find(kSection, "Port Rate"), "4") << "OK at once stores index 4";
    EXPECT_EQ(dialog.BitsPerSecond(), 9600);
}

// The dialog lives in its own scope so its destructor has also run before the profile snapshot is
// compared.
TEST(PortDialog, OkWritesTheSevenValuesAndThePortChoices) {
    CMemoryProfile profile;
    {
        CPortDialog dialog(profile, Ports({"/dev/ttyS0"}));
        PortDialogForm form = dialog.OpenDialog(false);
        // "TCP/IP" as the port together with an address that uses ';' instead of ':' shows Ok
        // still succeeding while it empties the invalid address.
        form.portText = "TCP/IP";
        dialog.SelectInterface(form, "Generic NMEA");
        form.rateIndex = 9;
        form.ppsLine = 3;
        form.noGpsInit = true;
        form.tcpAddress = "192.0.2.10;5000";
        form.parityIndex = 2;
        // Generic NMEA does not ask for a receiver type; StoreCallsAndTheStoredIdentity shows that
        // kRxOnlyText does.
        EXPECT_FALSE(CPortDialog::NeedsReceiverType(form));
        EXPECT_TRUE(dialog.Ok(form));
        EXPECT_EQ(form.tcpAddress, "") << "an invalid address is emptied";
        // Parity is kept by the dialog in memory only, which is why it is missing from the
        // expected snapshot.
        EXPECT_EQ(dialog.ParityIndex(), 2) << "held, not stored";
        EXPECT_EQ(dialog.GetInterfaceMode(), InterfaceMode::GenericNmea);
    }
    // "COM Ports" now holds the form's choices including "TCP/IP" and "SIM"; "Deep Search" is
    // absent because it was never switched off.
    const ProfileSections expected = {{"GPS Interface",
                                       {{"Port", "TCP/IP"},
                                        {"1PPS Interface", "3"},
                                        {"Port Rate", "9"},
                                        {"HORA Mode", "Generic NMEA"},
                                        {"NoGpsInit", "1"},
                                        {"gps_auto_restart", "0"},
                                        {"HORA TCP/IP Address", ""},
                                        {"COM Ports", "TCP/IP,/dev/ttyS0,SIM"}}}};
    EXPECT_EQ(profile.Snapshot(), expected);

    // The next start reads the list without its final "SIM" entry.
    CPortDialog next(profile, Ports({}));
    // The final "SIM" has no digits, so the last-entry rule drops it on the next construction
    // while the leading "TCP/IP" stays.
    EXPECT_EQ(next.PortList(), "TCP/IP,/dev/ttyS0");
    EXPECT_EQ(next.PortText(), "TCP/IP");
    // Index 9, stored by Ok, maps to 115200 bit/s.
    EXPECT_EQ(next.BitsPerSecond(), 115200);
}

// The Store calls write through to the profile at once and refuse values they cannot represent,
// keeping the previous value.
TEST(PortDialog, StoreCallsAndTheStoredIdentity) {
    CMemoryProfile profile;
    CPortDialog dialog(profile, Ports({}));
    EXPECT_TRUE(dialog.StorePortRate(19200));
    EXPECT_EQ(profile.Find(kSection, "Port Rate"), "6");
    // 12345 bit/s has no rate index, so nothing is stored and index 6 remains.
    EXPECT_FALSE(dialog.StorePortRate(12345));
    EXPECT_EQ(dialog.RateIndex(), 6);

    EXPECT_TRUE(dialog.StoreInterfaceMode(InterfaceMode::UbloxUbx));
    EXPECT_EQ(profile.Find(kSection, "HORA Mode"), "u-blox UBX");
    // Unused5 and the raw value 12 are both refused, leaving UbloxUbx in place.
    EXPECT_FALSE(dialog.StoreInterfaceMode(InterfaceMode::Unused5));
    EXPECT_FALSE(dialog.StoreInterfaceMode(static_cast<InterfaceMode>(12)));
    EXPECT_EQ(dialog.GetInterfaceMode(), InterfaceMode::UbloxUbx);

    EXPECT_TRUE(dialog.SetPortList("/dev/ttyS1"));
    EXPECT_EQ(profile.Find(kSection, "COM Ports"), "/dev/ttyS1");

    // GetStoredIdentity reports false until an identity with a firmware version has been stored;
    // after SetStoredIdentity the round trip compares equal.
    ReceiverIdentity identity;
    EXPECT_FALSE(dialog.GetStoredIdentity(identity)) << "no firmware version yet";
    ReceiverIdentity chosen;
    chosen.rxModel = ModelFromCode(8);
    chosen.firmwareVersion = 3.1F;
    chosen.rxChannels = 8;
    dialog.SetStoredIdentity(chosen);
    EXPECT_TRUE(dialog.GetStoredIdentity(identity));
    EXPECT_EQ(identity, chosen);

    // NeedsReceiverType is static and looks only at the form, so it can be asked before Ok.
    PortDialogForm form = dialog.OpenDialog(false);
    dialog.SelectInterface(form, CPortDialog::kRxOnlyText);
    EXPECT_TRUE(CPortDialog::NeedsReceiverType(form));
}

// Destroying an untouched dialog writes exactly seven keys, the same set Ok writes apart from "COM
// Ports".
TEST(PortDialog, DestructionWritesTheSevenValues) {
    CMemoryProfile profile;
    { const CPortDialog dialog(profile, Ports({})); }
    const std::vector<std::string> expected = {
        "1PPS Interface", "gps_auto_restart", "HORA Mode", "HORA TCP/IP Address", "NoGpsInit",
        "Port",           "Port Rate"};
    EXPECT_EQ(profile.ListKeys(kSection), expected);
    // "Port" is written empty, so the next start again runs without a receiver.
    EXPECT_EQ(profile.Find(kSection, "Port"), "");
}

// "Deep Search": on unless stored as 0; the dialog's box changes it, and it
// is written once it is off or stored already, so a profile that never
// changed it keeps its seven values.
TEST(PortDialog, DeepSearchIsOnByDefaultAndStoredOnceChanged) {
    // stored is the seeded "Deep Search" integer, box the checkbox state on OK, readBack the
    // getter after that, and written the stored text after destruction.
    struct Case {
        const char* what;
        std::optional<int> stored;  // nullopt: absent
        std::optional<bool> box;    // the dialog's box on OK; nullopt: not opened
        bool readBack;
        std::optional<std::string> written;  // after destruction; nullopt: absent
    };
    // Both absent cases leave the key unwritten, even after OK with the box on; once the key
    // exists, the current state is rewritten whatever it is.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, std::nullopt, true, std::nullopt},
        {"absent, OK with the box on", std::nullopt, true, true, std::nullopt},
        {"switched off", std::nullopt, false, false, "0"},
        {"stored off", 0, std::nullopt, false, "0"},
        {"stored off, switched on again", 0, true, true, "1"},
        {"stored on", 1, std::nullopt, true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryProfile profile;
        if (c.stored) {
            (void)profile.WriteInt(kSection, "Deep Search", *c.stored);
        }
        // value_or(1) != 0 turns an absent key into true and a stored 0 into false, the reading
        // both ReadGpsInterface and the dialog must give.
        EXPECT_EQ(ReadGpsInterface(profile).deepSearch, c.stored.value_or(1) != 0);
        {
            CPortDialog dialog(profile, Ports({}));
            EXPECT_EQ(dialog.DeepSearch(), c.stored.value_or(1) != 0);
            if (c.box) {
                // Opening the form is optional per case, so the getter is also checked on a dialog
                // that was never opened.
                PortDialogForm form = dialog.OpenDialog(false);
                EXPECT_EQ(form.deepSearch, c.stored.value_or(1) != 0) << "the box shows the value";
                form.deepSearch = *c.box;
                EXPECT_TRUE(dialog.Ok(form));
            }
            EXPECT_EQ(dialog.DeepSearch(), c.readBack);
        }
        EXPECT_EQ(profile.Find(kSection, "Deep Search"), c.written);
        // A temporary dialog built after the first one is destroyed shows what the next start
        // reads back.
        EXPECT_EQ(CPortDialog(profile, Ports({})).DeepSearch(), c.readBack) << "the next start";
    }
}

// ProbeButton reports whether probing changed the stored list and refills the form's choices when
// it did.
TEST(PortDialog, ProbeButtonRefillsThePortChoices) {
    CMemoryProfile profile;
    std::vector<std::string> present = {"/dev/ttyS0"};
    // Capturing present by reference lets the test change what the lister returns after the dialog
    // exists.
    CPortDialog dialog(profile, [&present] { return present; });
    PortDialogForm form = dialog.OpenDialog(false);
    EXPECT_FALSE(dialog.ProbeButton(form)) << "nothing changed";
    // The entry containing a comma is left out, since the stored list separates entries with
    // commas.
    present = {"/dev/ttyS0", "/dev/ttyACM0", "bad,name"};
    EXPECT_TRUE(dialog.ProbeButton(form));
    EXPECT_EQ(profile.Find(kSection, "COM Ports"), "/dev/ttyS0,/dev/ttyACM0");
    EXPECT_EQ(form.portChoices,
              (std::vector<std::string>{"TCP/IP", "/dev/ttyS0", "/dev/ttyACM0", "SIM"}));
}

// IsValidTcpAddress accepts four numeric dotted groups, leading zeros allowed, with an optional
// ':' and port, even an empty one.
TEST(PortDialog, TcpAddressCheck) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Rejected forms include ';' as the port separator, three groups, an empty string and letters
    // in any group.
    const Case cases[] = {
        {"192.0.2.10", true},       {"192.0.2.10:5000", true}, {"192.168.010.001", true},
        {"192.0.2.10;5000", false}, {"192.0.2", false},        {"", false},
        {"a.b.c.d", false},         {"192.0.2.x", false},      {"192.0.2.10:", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidTcpAddress(c.text), c.valid) << '"' << c.text << '"';
    }
    // The error text must match character for character, newlines and indentation included.
    EXPECT_EQ(IllegalIpAddressMessage("1.2"),
              "IP Address error:\n  1.2\n\nThe format must be like this\n  192.168.10.123\n\n"
              "or, if you want to define the port:\n  192.168.10.123:9761");
}

// Builds a throwaway tree shaped like a tty class directory plus a device directory, so
// ListSerialDevices can be checked without real serial hardware.
class SerialDeviceTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string,
        // and it gives each test its own root.
        std::string pattern = (std::filesystem::temp_directory_path() / "horalux-ttyXXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        // remove_all is given an error_code so a failed cleanup does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // A tty in the class directory; uartType empty: no "type" file.
    void AddTty(const std::string& name, bool hasDevice, const std::string& uartType,
                bool hasNode) {
        // Each tty gets its own directory; a "device" subdirectory marks it as backed by hardware.
        const std::filesystem::path dir = root / "sys" / name;
        std::filesystem::create_directories(dir);
        if (hasDevice) {
            std::filesystem::create_directory(dir / "device");
        }
        if (!uartType.empty()) {
            // An empty uartType means no type file at all, as for USB adapters; a type of "0"
            // marks a placeholder UART.
            std::ofstream(dir / "type") << uartType << '\n';
        }
        if (hasNode) {
            std::filesystem::create_directories(root / "dev");
            // put writes one byte so the node exists as a regular file standing in for the device
            // node.
            std::ofstream(root / "dev" / name).put('\0');
        }
    }
    std::filesystem::path root;
};

// Expected: only ttys with hardware and a node are listed, the type-0 UART is skipped, names sort
// naturally so ttyS2 comes before ttyS10, and serial/by-id entries follow the class devices.
TEST_F(SerialDeviceTree, ListsDevicesWithHardwareInNaturalOrder) {
    AddTty("ttyS10", true, "4", true);
    AddTty("ttyS2", true, "4", true);
    AddTty("ttyS3", true, "0", true);  // placeholder UART
    AddTty("ttyUSB0", true, "", true);
    AddTty("ttyACM1", true, "", false);  // no device node
    AddTty("tty1", false, "", true);     // virtual console
    AddTty("pts", false, "", true);
    std::filesystem::create_directories(root / "dev" / "serial" / "by-id");
    std::ofstream(root / "dev" / "serial" / "by-id" / "usb-u-blox_GNSS-if00").put('\0');

    // Expected paths are built from the same root so the comparison does not depend on the
    // temporary directory's name.
    const std::string dev = (root / "dev").string();
    EXPECT_EQ(ListSerialDevices(root / "sys", root / "dev"),
              (std::vector<std::string>{dev + "/ttyS2", dev + "/ttyS10", dev + "/ttyUSB0",
                                        dev + "/serial/by-id/usb-u-blox_GNSS-if00"}));
    // A missing tree gives an empty list rather than an error.
    EXPECT_TRUE(ListSerialDevices(root / "missing", root / "missing").empty());
}

}  // namespace
}  // namespace horalux
