// The engine as the daemon runs it against the in-process simulated CMC
// Superstar II ("SIM:superstar2") on virtual time: the search finds it at
// 9600 bit/s, the CMC set-up runs to its end with the identification
// answered and the receiver keeps what the settings told it; in the
// receive-only mode nothing is sent and the receiver's 1PPS still arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/gps_time.h"
#include "engine/horal_view.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "protocols/oncore/oncore_models.h"
#include "sim/sim_cmc.h"

namespace horalux {
namespace {

using std::chrono::seconds;

// After the program's build date, so that dates are taken as they are.
constexpr std::int64_t kStartUtc = 1'893'456'000;  // 2030-01-01 00:00:00 UTC

constexpr double kLatDeg = 46.2044;
constexpr double kLonDeg = 6.1432;
constexpr double kHaeM = 420.0;
constexpr std::int32_t kElevationMaskDeg = 15;
constexpr std::int32_t kRate9600Index = 4;

struct CmcViewOptions {
    const char* interfaceText = "Search";
    std::int32_t gpsMode = 2;  // position hold
};

class CCmcSimView {
  public:
    explicit CCmcSimView(const CmcViewOptions& options) {
        const bool ok = profile.WriteString("GPS Interface", "Port", "SIM:superstar2") &&
                        profile.WriteString("GPS Interface", "HORA Mode", options.interfaceText) &&
                        profile.WriteInt("GPS Interface", "Port Rate", kRate9600Index) &&
                        profile.WriteInt("GPS Interface", "1PPS Interface", 1) &&
                        profile.WriteInt("GPS Rx Settings", "GPS Mode", options.gpsMode) &&
                        profile.WriteInt("GPS Rx Settings", "Elevation Mask", kElevationMaskDeg) &&
                        profile.WriteString("Time Sync", "Clock Setter", "dry-run");
        EXPECT_TRUE(ok) << "the settings are stored";
        sim::SimScenario scenario;
        scenario.latitudeDeg = kLatDeg;
        scenario.longitudeDeg = kLonDeg;
        scenario.heightHaeM = kHaeM;
        view.SetSimScenario(scenario);
        view.OnCreate();
        EXPECT_TRUE(view.Nav().SetReferenceLocation(GeoPosition{kLatDeg, kLonDeg, kHaeM, kHaeM}));
        view.OnStart();
    }
    ~CCmcSimView() { view.BeginClosing(); }
    CCmcSimView(const CCmcSimView&) = delete;
    CCmcSimView& operator=(const CCmcSimView&) = delete;

    [[nodiscard]] const sim::CSimCmcReceiver& Receiver() {
        const auto* receiver = dynamic_cast<const sim::CSimCmcReceiver*>(view.SimulatedReceiver());
        EXPECT_NE(receiver, nullptr) << "SIM:superstar2 is the CMC receiver";
        return *receiver;
    }
    // The received commands from the last identification request on that
    // comes before a set-up command, cut to "CMC <identity>" and what the
    // receiver said of them.
    [[nodiscard]] std::vector<std::string> SetUpCommands() {
        const std::vector<std::string>& record = Receiver().CommandRecord();
        std::vector<std::string> out;
        for (const std::string& c : record) {
            if (!c.starts_with("CMC ")) {
                continue;
            }
            std::string cut = c.substr(0, 6);
            if (c.ends_with(" checksum error")) {
                cut += " checksum error";
            } else if (c.ends_with(" refused")) {
                cut += " refused";
            }
            out.push_back(cut);
        }
        return out;
    }

    CMemoryProfile profile;
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CRecordingNotifier notifier;
    CHoralView view{profile, loop, clock, notifier};
};

// The whole CMC path of the search: the probe is answered at 9600 bit/s,
// the interface is stored as the CMC one, and the set-up sends every command
// to its end, every frame well formed (the receiver checks each sum).
TEST(CmcSimView, SearchFindsTheSuperstarAndTheSetUpRunsToItsEnd) {
    CCmcSimView rig(CmcViewOptions{});
    rig.loop.AdvanceBy(seconds{120});

    EXPECT_EQ(rig.view.state.interfaceMode, InterfaceMode::CmcAllstar);
    EXPECT_EQ(rig.profile.ReadString("GPS Interface", "HORA Mode", ""), "CMC Allstar/Superstar");
    EXPECT_EQ(rig.view.SimulatedPort()->PortRate(), 9600);
    for (const CRecordingNotifier::Notice& n : rig.notifier.Notices()) {
        EXPECT_NE(n.kind, NoticeKind::Warning) << n.text;
    }

    const std::vector<std::string> commands = rig.SetUpCommands();
    const std::vector<std::string> expected = {
        "CMC 2D",  // the search's probe
        "CMC 2D",  // the set-up's identification request, its outcome the run's result
        "CMC 06", "CMC 15", "CMC 2B", "CMC 30", "CMC 31", "CMC 32", "CMC 33", "CMC 71",
        "CMC 67",  // date and time
        "CMC 50",  // operating mode: position hold
        "CMC D4",  // troposphere model off (the setting's default)
        "CMC 51",  // elevation mask
        "CMC 45",  // timing parameters
        "CMC 94", "CMC A1", "CMC F1",
    };
    ASSERT_GE(commands.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(
                  commands.end() - static_cast<std::ptrdiff_t>(expected.size()), commands.end()),
              expected);
    EXPECT_EQ(rig.Receiver().ChecksumErrors(), 0) << "every frame sent is well formed";

    const sim::CmcSimSettings& s = rig.Receiver().Settings();
    EXPECT_EQ(s.mode, sim::CmcSimSettings::Mode::PositionHold);
    EXPECT_NEAR(s.holdLatitudeDeg, kLatDeg, 1e-6) << "the reference location, held";
    EXPECT_NEAR(s.holdLongitudeDeg, kLonDeg, 1e-6);
    EXPECT_DOUBLE_EQ(s.holdHeightHaeM, kHaeM);
    EXPECT_NEAR(s.elevationMaskDeg, kElevationMaskDeg, 1e-4);
    EXPECT_FALSE(s.troposphereModel);
    ASSERT_TRUE(s.timeSet.has_value());
    const CalendarFields start = CGpsTime::FieldsOf(kStartUtc).value();
    EXPECT_EQ(s.timeSet->year, start.year) << "the PC's UTC date";
    EXPECT_EQ(s.timeSet->day, start.day);
    EXPECT_TRUE(s.timing.has_value()) << "timing parameters sent";
    EXPECT_TRUE(rig.Receiver().PpsOn());
}

// GPS mode 0 (3-D navigation) sends the navigation operating mode.
TEST(CmcSimView, NavigationModeIsSentWhenNotHoldingPosition) {
    CmcViewOptions options;
    options.interfaceText = "CMC Allstar/Superstar";
    options.gpsMode = 0;
    CCmcSimView rig(options);
    rig.loop.AdvanceBy(seconds{40});
    EXPECT_EQ(rig.view.state.interfaceMode, InterfaceMode::CmcAllstar);
    const std::vector<std::string> commands = rig.SetUpCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "CMC 2D") << "no search: the set-up's request comes first";
    EXPECT_EQ(commands.back(), "CMC F1");
    EXPECT_EQ(rig.Receiver().Settings().mode, sim::CmcSimSettings::Mode::Navigation);
    bool navigationCode = false;
    for (const std::string& c : rig.Receiver().CommandRecord()) {
        navigationCode = navigationCode || c.starts_with("CMC 50 len=32 KXVT-J17");
    }
    EXPECT_TRUE(navigationCode);
}

// The receiver's own reports through the program's CMC decoder: in position
// hold its timing status (locked) names each second, the clock step measures
// it against the 1PPS, the fix lands near the scenario's site, the used
// satellites and the visibility table fill the grid, and the identification
// names the Superstar. In 3-D navigation its timing status is not locked and
// the navigation message names the seconds instead.
TEST(CmcSimView, ReportsGiveTimePositionAndSatellites) {
    struct Case {
        const char* name;
        const char* interfaceText;
        std::int32_t gpsMode;
        double toleranceDeg;  // a navigation fix wanders by metres, a held one does not
        double toleranceM;
    };
    const Case cases[] = {
        {"set-up, position hold", "CMC Allstar/Superstar", 2, 1e-5, 1.0},
        {"receive-only, navigation", "CMC Superstar Rx Only", 0, 3e-4, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmcViewOptions options;
        options.interfaceText = c.interfaceText;
        options.gpsMode = c.gpsMode;
        CCmcSimView rig(options);
        rig.loop.AdvanceBy(seconds{60});
        const std::int64_t now = rig.clock.NowUtc().seconds;
        ASSERT_NE(rig.view.state.gpsTime, 0) << "the receiver gives its time";
        EXPECT_LE(std::llabs(rig.view.state.gpsTime - now), 1);
        const CGpsNav& nav = rig.view.Nav();
        EXPECT_GE(nav.SatsUsed(), 4);
        EXPECT_NEAR(nav.CurLatitude(), kLatDeg, c.toleranceDeg);
        EXPECT_NEAR(nav.CurLongitude(), kLonDeg, c.toleranceDeg);
        EXPECT_NEAR(nav.CurHae(), kHaeM, c.toleranceM);
        std::int32_t present = 0;
        for (const SatChannel& channel : rig.view.satellites.channels) {
            present += channel.present;
        }
        EXPECT_GE(present, nav.SatsUsed()) << "every used satellite is in the grid";
        const CClockSync& sync = rig.view.Steps().Sync();
        EXPECT_GE(sync.LastTarget().seconds, now - 2) << "the clock step runs each second";
        EXPECT_EQ(sync.ClockErrorMs(), 0);
        if (c.gpsMode == 2) {
            EXPECT_EQ(rig.view.state.identity.rxModel, ReceiverModel::CmcSuperstar);
        }
    }
}

// Receive-only: nothing reaches the receiver, which goes on reporting; its
// 1PPS edges reach the engine.
TEST(CmcSimView, ReceiveOnlyModeSendsNothing) {
    CmcViewOptions options;
    options.interfaceText = "CMC Superstar Rx Only";
    CCmcSimView rig(options);
    rig.loop.AdvanceBy(seconds{20});
    EXPECT_EQ(rig.view.state.interfaceMode, InterfaceMode::CmcSuperstarRxOnly);
    EXPECT_TRUE(rig.Receiver().CommandRecord().empty());
    EXPECT_GT(rig.view.SimulatedPort()->EdgesPosted(), 10U);
}

}  // namespace
}  // namespace horalux
