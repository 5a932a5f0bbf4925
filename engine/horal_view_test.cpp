#include "engine/horal_view.h"

#include <gtest/gtest.h>

#include "platform/memory_profile.h"
#include "platform/sim_clock.h"

namespace horalux {
namespace {

TEST(HoralView, LoadsInterfaceModeByExactText) {
    struct Case {
        const char* stored;  // nullptr: value absent
        InterfaceMode expected;
    };
    const Case cases[] = {
        {nullptr, InterfaceMode::MotorolaBinary},
        {"u-blox UBX", InterfaceMode::UbloxUbx},
        {"Generic NMEA", InterfaceMode::GenericNmea},
        {"Motorola Binary ", InterfaceMode::Search},
        {"", InterfaceMode::Search},
    };
    for (const auto& c : cases) {
        CMemoryProfile profile;
        if (c.stored != nullptr) {
            ASSERT_TRUE(profile.WriteString("GPS Interface", "HORA Mode", c.stored));
        }
        CSimClock clock(UtcTime{1'700'000'000, 0});
        CHoralView view(profile, clock);
        view.OnCreate();
        EXPECT_EQ(view.state.interfaceMode, c.expected)
            << "stored text '" << (c.stored ? c.stored : "(none)") << "'";
    }
}

TEST(HoralView, HasNoGpsTimeUntilAReceiverGivesOne) {
    CMemoryProfile profile;
    CSimClock clock(UtcTime{1'700'000'000, 0});
    CHoralView view(profile, clock);
    view.state.gpsTime = 12345;
    view.OnCreate();
    EXPECT_EQ(view.state.gpsTime, 0);
    EXPECT_EQ(view.gpsTimeCalendar.TimeValue(), 1'700'000'000);
}

TEST(HoralView, KeepsItsDisplaySettingsAcrossRuns) {
    CMemoryProfile profile;
    CSimClock clock;
    {
        CHoralView view(profile, clock);
        view.OnCreate();
        EXPECT_EQ(view.satellites.SatSortMode(), 4) << "channel order until the user sorts";
        EXPECT_EQ(view.navDataFormat, 0);
        EXPECT_TRUE(view.clockTickSound);
        EXPECT_TRUE(view.outOfLockSound);
        view.satellites.SetSatSortMode(3);
        view.navDataFormat = 2;
        view.clockTickSound = false;
        ASSERT_TRUE(view.SaveSettings());
    }
    EXPECT_EQ(profile.Find("horaview", "satellite sort mode"), "3");
    EXPECT_EQ(profile.Find("HoraView", "Data"), "2");
    EXPECT_EQ(profile.Find("HoraView", "Sound"), "0");
    EXPECT_EQ(profile.Find("HoraView", "Sound OOL"), "1");
    CHoralView again(profile, clock);
    again.OnCreate();
    EXPECT_EQ(again.satellites.SatSortMode(), 3);
    EXPECT_EQ(again.navDataFormat, 2);
    EXPECT_FALSE(again.clockTickSound);
    EXPECT_TRUE(again.outOfLockSound);

    ASSERT_TRUE(profile.WriteInt("HoraView", "Satellite Sort Mode", 9));
    CHoralView damaged(profile, clock);
    damaged.OnCreate();
    EXPECT_EQ(damaged.satellites.SatSortMode(), 0) << "an out-of-range stored mode sorts by PRN";
}

TEST(HoralView, ReadsThePortTextWithoutInventingOne) {
    CMemoryProfile profile;
    CSimClock clock;
    CHoralView none(profile, clock);
    none.OnCreate();
    EXPECT_EQ(none.PortText(), "");
    EXPECT_FALSE(profile.Find("GPS Interface", "Port").has_value())
        << "loading must not write a default port";

    ASSERT_TRUE(profile.WriteString("GPS Interface", "Port", "/dev/ttyUSB0"));
    CHoralView some(profile, clock);
    some.OnCreate();
    EXPECT_EQ(some.PortText(), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace horalux
