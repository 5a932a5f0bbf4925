#include "engine/horal_view.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <numbers>
#include <string>
#include <vector>

#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/poll_event_loop.h"
#include "platform/sim_clock.h"
#include "platform/system_clock.h"
#include "platform/virtual_event_loop.h"
#include "protocols/cmc/cmc_frame.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/oncore/oncore_test_host.h"

namespace horalux {
namespace {

struct ViewFixture {
    CMemoryProfile profile;
    CVirtualEventLoop loop;
    CSimClock clock{UtcTime{1'700'000'000, 0}};
    CRecordingNotifier notifier;
};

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
        ViewFixture f;
        if (c.stored != nullptr) {
            ASSERT_TRUE(f.profile.WriteString("GPS Interface", "HORA Mode", c.stored));
        }
        CHoralView view(f.profile, f.loop, f.clock, f.notifier);
        view.OnCreate();
        EXPECT_EQ(view.state.interfaceMode, c.expected)
            << "stored text '" << (c.stored ? c.stored : "(none)") << "'";
        EXPECT_EQ(view.HandOver().interfaceMode.load(), c.expected)
            << "the receive thread frames for the same mode";
    }
}

TEST(HoralView, HasNoGpsTimeUntilAReceiverGivesOne) {
    ViewFixture f;
    CHoralView view(f.profile, f.loop, f.clock, f.notifier);
    view.state.gpsTime = 12345;
    view.OnCreate();
    EXPECT_EQ(view.state.gpsTime, 0);
    EXPECT_EQ(view.gpsTimeCalendar.TimeValue(), 1'700'000'000);
}

TEST(HoralView, KeepsItsDisplaySettingsAcrossRuns) {
    ViewFixture f;
    {
        CHoralView view(f.profile, f.loop, f.clock, f.notifier);
        view.OnCreate();
        EXPECT_EQ(view.satellites.SatSortMode(), 4) << "channel order until the user sorts";
        EXPECT_EQ(view.Hub().NavDataFormat(), 0);
        EXPECT_TRUE(view.Hub().ClockTickSound());
        EXPECT_TRUE(view.Hub().OutOfLockSound());
        view.satellites.SetSatSortMode(3);
        ASSERT_TRUE(view.Hub().SetNavDataFormat(2));
        view.Hub().SetClockTickSound(false);
        ASSERT_TRUE(view.SaveSettings());
    }
    EXPECT_EQ(f.profile.Find("horaview", "satellite sort mode"), "3");
    EXPECT_EQ(f.profile.Find("HoraView", "Data"), "2");
    EXPECT_EQ(f.profile.Find("HoraView", "Sound"), "0");
    EXPECT_EQ(f.profile.Find("HoraView", "Sound OOL"), "1");
    CHoralView again(f.profile, f.loop, f.clock, f.notifier);
    again.OnCreate();
    EXPECT_EQ(again.satellites.SatSortMode(), 3);
    EXPECT_EQ(again.Hub().NavDataFormat(), 2);
    EXPECT_FALSE(again.Hub().ClockTickSound());
    EXPECT_TRUE(again.Hub().OutOfLockSound());

    ASSERT_TRUE(f.profile.WriteInt("HoraView", "Satellite Sort Mode", 9));
    ASSERT_TRUE(f.profile.WriteInt("HoraView", "Data", 7));
    CHoralView damaged(f.profile, f.loop, f.clock, f.notifier);
    damaged.OnCreate();
    EXPECT_EQ(damaged.satellites.SatSortMode(), 0) << "an out-of-range stored mode sorts by PRN";
    EXPECT_EQ(damaged.Hub().NavDataFormat(), 0) << "an out-of-range format shows degrees";
}

TEST(GpsInterfaceSettings, ReadsStoredValuesWithoutInventingAPort) {
    CMemoryProfile empty;
    const GpsInterfaceSettings defaults = LoadGpsInterfaceSettings(empty);
    EXPECT_FALSE(defaults.HasPort());
    EXPECT_EQ(defaults.bitsPerSecond, 9600);
    EXPECT_EQ(defaults.ppsLine, 1);
    EXPECT_EQ(defaults.mode, InterfaceMode::MotorolaBinary);
    EXPECT_TRUE(empty.Snapshot().empty()) << "loading must not write anything";

    struct Case {
        std::int32_t rateIndex;
        std::int32_t expectedRate;
    };
    for (const Case c :
         {Case{0, 300}, Case{5, 14400}, Case{9, 115200}, Case{10, 4800}, Case{-1, 4800}}) {
        CMemoryProfile profile;
        ASSERT_TRUE(profile.WriteInt("GPS Interface", "Port Rate", c.rateIndex));
        EXPECT_EQ(LoadGpsInterfaceSettings(profile).bitsPerSecond, c.expectedRate)
            << "rate index " << c.rateIndex;
    }

    CMemoryProfile profile;
    ASSERT_TRUE(profile.WriteString("GPS Interface", "Port", "TCP/IP"));
    ASSERT_TRUE(profile.WriteString("GPS Interface", "HORA TCP/IP Address", "10.0.0.7:5000"));
    ASSERT_TRUE(profile.WriteInt("GPS Interface", "1PPS Interface", 7));
    GpsInterfaceSettings s = LoadGpsInterfaceSettings(profile);
    EXPECT_EQ(s.portText, "TCP/IP");
    EXPECT_EQ(s.tcpAddress, "10.0.0.7:5000");
    EXPECT_EQ(s.ppsLine, 0) << "an unknown 1PPS line captures nothing";

    GpsInterfaceOverrides o;
    o.portText = "/dev/ttyUSB1";
    o.bitsPerSecond = 38400;
    o.mode = InterfaceMode::UbloxUbx;
    ApplyOverrides(s, o);
    EXPECT_EQ(s.portText, "/dev/ttyUSB1");
    EXPECT_EQ(s.tcpAddress, "10.0.0.7:5000") << "fields not overridden keep their value";
    EXPECT_EQ(s.bitsPerSecond, 38400);
    EXPECT_EQ(s.mode, InterfaceMode::UbloxUbx);
    EXPECT_EQ(s.PortSettings().serial.bitsPerSecond, 38400);
}

// A Motorola position message handed to the engine reaches the decoder
// through the hub, and its time and fix land in the receiver state and the
// position object the view owns.
TEST(HoralView, RoutesMotorolaMessagesToTheDecoderAndPositionObject) {
    ViewFixture f;
    CHoralView view(f.profile, f.loop, f.clock, f.notifier);
    view.OnCreate();  // mode: Motorola Binary by default
    view.SetEarliestPlausibleTime(0);
    constexpr double kMasPerDegree = 3600000.0;
    test::CMessage ha("Ha", 151);
    ha.Time(2024, 3, 10, 12, 0, 5)
        .I32(15, static_cast<std::int32_t>(52.5 * kMasPerDegree))
        .I32(19, static_cast<std::int32_t>(6.25 * kMasPerDegree))
        .I32(23, 5591)
        .I32(27, 1245)
        .U16(53, 25)
        .U8(55, 9)
        .U8(56, 7)
        .U8(129, 0xE0);
    view.HandOver().gpsRxList.AddTail(ha.Bytes());
    view.Hub().OnGpsData();

    EXPECT_EQ(view.state.gpsTime, test::Utc(2024, 3, 10, 12, 0, 6))
        << "gpsTime names the second of the next edge";
    EXPECT_DOUBLE_EQ(view.Nav().CurLatitude(), 52.5);
    EXPECT_DOUBLE_EQ(view.Nav().CurLongitude(), 6.25);
    EXPECT_NEAR(view.Nav().CurHae(), 55.91, 1e-9);
    EXPECT_EQ(view.Hub().Freshness().haSeconds, 5) << "the hub sees a fresh 12-channel message";
}

// The decoder's once-per-second steps reach the clock step: with the dry-run
// setter chosen in the profile, a position message with no 1PPS edge handled
// yields a setting that is only logged.
TEST(HoralView, RunsTheClockStepWithTheConfiguredSetter) {
    ViewFixture f;
    ASSERT_TRUE(f.profile.WriteString("Time Sync", "Clock Setter", "dry-run"));
    // Every second, without a 1PPS edge and whatever the lock.
    ASSERT_TRUE(f.profile.WriteInt("Time Sync", "Time Sync Mode", 2));
    ASSERT_TRUE(f.profile.WriteInt("Time Sync", "Time Sync Override TRAIM", 1));
    ASSERT_TRUE(f.profile.WriteInt("Time Sync", "Time Sync Override Integrity", 1));
    // A date after the build, so that it is neither refused nor taken for a
    // GPS week roll-over.
    f.clock.SetUtc(UtcTime{test::Utc(2099, 3, 10, 12, 0, 7), 0});
    CHoralView view(f.profile, f.loop, f.clock, f.notifier);
    view.OnCreate();
    std::vector<std::string> clockLog;
    view.Steps().SetClockLog([&](std::string_view line) { clockLog.emplace_back(line); });
    EXPECT_EQ(view.Steps().ClockSetter().kind, ClockSetterKind::DryRun);

    for (int second = 5; second < 9; ++second) {
        test::CMessage ha("Ha", 151);
        ha.Time(2099, 3, 10, 12, 0, static_cast<unsigned>(second)).U8(55, 9).U8(56, 7);
        view.HandOver().gpsRxList.AddTail(ha.Bytes());
        view.Hub().OnGpsData();
        f.clock.AdvanceBy(std::chrono::seconds(1));
    }
    EXPECT_NE(view.Steps().Sync().ClockErrorMs(), 0) << "the PC clock is 2 s off GPS time";
    ASSERT_FALSE(clockLog.empty()) << "the dry-run setter reports the setting it would make";
    EXPECT_NE(clockLog.front().find("Dry run"), std::string::npos) << clockLog.front();
    EXPECT_EQ(f.clock.NowUtc().seconds, test::Utc(2099, 3, 10, 12, 0, 11))
        << "a dry run never moves the clock";
}

class CEchoRecorder final : public IRawEchoSink {
  public:
    void EchoRaw(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// NMEA sentences reach the NMEA decoder in the NMEA modes; the fix lands in
// the position object and the accepted sentence is echoed as accepted.
TEST(HoralView, RoutesNmeaSentencesToTheDecoder) {
    ViewFixture f;
    ASSERT_TRUE(f.profile.WriteString("GPS Interface", "HORA Mode", "Generic NMEA"));
    CHoralView view(f.profile, f.loop, f.clock, f.notifier);
    view.OnCreate();
    CEchoRecorder echo;
    view.Hub().SetRawEchoSink(&echo);
    view.Hub().SetRawEchoOn(true);
    // As the line framer hands it over: checksum checked and removed.
    view.HandOver().gpsRxList.AddTail(
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    view.Hub().OnGpsData();
    EXPECT_NEAR(view.Nav().CurLatitude(), 48.0 + 7.038 / 60.0, 1e-9);
    EXPECT_NEAR(view.Nav().CurLongitude(), 11.0 + 31.0 / 60.0, 1e-9)
        << "\"01131.000\" is decimal, not octal";
    ASSERT_FALSE(echo.lines.empty());
    EXPECT_TRUE(echo.lines.back().starts_with("-> $GPGGA")) << echo.lines.back();
}

// In both CMC modes the hub hands every CMC frame to the engine's CMC
// decoder: the navigation message's time and fix land in the receiver state
// and the position object, the identification sets the receiver model, and
// the decoder's text is echoed as accepted.
TEST(HoralView, RoutesCmcMessagesToTheDecoder) {
    const auto le = [](std::string& bytes, std::size_t at, std::uint64_t value, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
        }
    };
    // Navigation data: 2024-03-10 12:00:05, 52.5 N 6.25 E, 55.5 m, Nav 3-D, 7 used.
    std::string navigation(71, '\0');
    navigation[0] = 12;
    navigation[1] = 0;
    le(navigation, 2, std::bit_cast<std::uint64_t>(5.0), 8);
    navigation[10] = 10;
    navigation[11] = 3;
    le(navigation, 12, 2024, 2);
    le(navigation, 14, std::bit_cast<std::uint64_t>(52.5 * std::numbers::pi / 180.0), 8);
    le(navigation, 22, std::bit_cast<std::uint64_t>(6.25 * std::numbers::pi / 180.0), 8);
    le(navigation, 30, std::bit_cast<std::uint32_t>(55.5F), 4);
    navigation[66] = 2;
    navigation[67] = 7;
    std::string identification(101, '\0');
    identification[94] = 0;  // Allstar

    for (const char* mode : {"CMC Allstar/Superstar", "CMC Superstar Rx Only"}) {
        ViewFixture f;
        ASSERT_TRUE(f.profile.WriteString("GPS Interface", "HORA Mode", mode));
        CHoralView view(f.profile, f.loop, f.clock, f.notifier);
        view.OnCreate();
        view.SetEarliestPlausibleTime(0);
        CEchoRecorder echo;
        view.Hub().SetRawEchoSink(&echo);
        view.Hub().SetRawEchoOn(true);
        view.HandOver().gpsRxList.AddTail(BuildCmcFrame(20, navigation));
        view.HandOver().gpsRxList.AddTail(BuildCmcFrame(45, identification));
        view.Hub().OnGpsData();

        EXPECT_EQ(view.state.gpsTime, test::Utc(2024, 3, 10, 12, 0, 6)) << mode;
        EXPECT_NEAR(view.Nav().CurLatitude(), 52.5, 1e-12) << mode;
        EXPECT_NEAR(view.Nav().CurLongitude(), 6.25, 1e-12) << mode;
        EXPECT_NEAR(view.Nav().CurHae(), 55.5, 1e-9) << mode;
        EXPECT_EQ(view.Nav().SatsUsed(), 7) << mode;
        EXPECT_EQ(view.state.identity.rxModel, ReceiverModel::CmcAllstar) << mode;
        ASSERT_GE(echo.lines.size(), 2U) << mode;
        EXPECT_TRUE(echo.lines[echo.lines.size() - 2].starts_with("-> CMC20 12:0:5.5"))
            << echo.lines[echo.lines.size() - 2];
        EXPECT_TRUE(echo.lines.back().starts_with("-> CMC45")) << echo.lines.back();
    }
}

// The CMC command access code the apply operations put into the commands
// is the one stored in "GPS Interface".
TEST(HoralView, TakesTheCmcAccessCodeFromTheProfile) {
    for (const auto& [stored, expected] :
         {std::pair<const char*, const char*>{nullptr, "KXVT-517"}, {"ABCD-123", "ABCD-123"}}) {
        ViewFixture f;
        ASSERT_TRUE(f.profile.WriteString("GPS Interface", "HORA Mode", "CMC Allstar/Superstar"));
        if (stored != nullptr) {
            ASSERT_TRUE(f.profile.WriteString("GPS Interface", "CMC Access Code", stored));
        }
        CHoralView view(f.profile, f.loop, f.clock, f.notifier);
        view.OnCreate();
        ASSERT_EQ(view.state.interfaceMode, InterfaceMode::CmcAllstar);
        while (!view.HandOver().gpsTxList.IsEmpty()) {
            (void)view.HandOver().gpsTxList.RemoveHead();
        }
        view.Setup().Apply().ApplyReferencePosition();
        ASSERT_FALSE(view.HandOver().gpsTxList.IsEmpty());
        const std::string command = view.HandOver().gpsTxList.RemoveHead();
        EXPECT_EQ(command.substr(0, 2), "\x01\x50");
        EXPECT_EQ(command.substr(4, 8), expected);
    }
}

// The u-blox antenna supervisor's state reaches the view's antenna state,
// "not known" (INIT) included, which clears an older state.
TEST(HoralView, KeepsEveryAntennaStateTheReceiverReports) {
    ViewFixture f;
    ASSERT_TRUE(f.profile.WriteString("GPS Interface", "HORA Mode", "Generic NMEA"));
    CHoralView view(f.profile, f.loop, f.clock, f.notifier);
    view.OnCreate();
    struct Case {
        const char* sentence;
        std::int32_t expected;
    };
    for (const Case& c :
         {Case{"$GPTXT,01,01,02,ANTSTATUS=OPEN", 2}, Case{"$GPTXT,01,01,02,ANTSTATUS=INIT", -1},
          Case{"$GPTXT,01,01,02,ANTSTATUS=OK", 0}}) {
        view.HandOver().gpsRxList.AddTail(c.sentence);
        view.Hub().OnGpsData();
        EXPECT_EQ(view.state.antennaState, c.expected) << c.sentence;
    }
}

// The whole receive and transmit path of the engine on a real pseudo-terminal:
// the receiver's bytes arrive at the hub, and a command leaves with its
// checksum and line end.
TEST(HoralView, CarriesReceiverTrafficOverARealTerminal) {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);  // the view opens the device by its path

    CMemoryProfile profile;
    ASSERT_TRUE(profile.WriteString("GPS Interface", "Port", name));
    ASSERT_TRUE(profile.WriteInt("GPS Interface", "1PPS Interface", 0));
    // A receive-only receiver: the initialisation sends it nothing, so the
    // only command on the line is the one sent below.
    ASSERT_TRUE(profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary Rx Only"));
    CPollEventLoop loop;
    CSystemClock clock;
    CRecordingNotifier notifier;
    CEchoRecorder echo;
    {
        CHoralView view(profile, loop, clock, notifier);
        view.OnCreate();
        view.Hub().SetRawEchoSink(&echo);
        view.Hub().SetRawEchoOn(true);
        view.OnStart();
        ASSERT_TRUE(view.Port().IsOpen())
            << (notifier.Notices().empty() ? std::string("no notice")
                                           : notifier.Notices().front().text);

        // A "@@Cf" reply frame from the receiver: the Motorola decoder
        // accepts it and the hub echoes its text.
        const std::string frame = AppendMotorolaChecksum("@@Cf") + "\r\n";
        ASSERT_EQ(write(master, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        const bool echoed = loop.RunUntil(
            [&] {
                for (const auto& line : echo.lines) {
                    if (line.starts_with("-> ") && line.find("Cf") != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(5));
        EXPECT_TRUE(echoed) << "a framed receiver message reaches the hub";

        std::string sent;
        const auto watch = loop.WatchFd(master, POLLIN, [&](short) {
            char buf[64];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                sent.append(buf, static_cast<std::size_t>(n));
            }
        });
        view.Hub().SendCommand(std::string("@@Cj"));
        loop.RunUntil([&] { return sent.size() >= 7; }, std::chrono::seconds(5));
        loop.UnwatchFd(watch);
        EXPECT_EQ(sent, AppendMotorolaChecksum("@@Cj") + "\r\n");
        view.BeginClosing();
    }
    close(master);
}

// A kernel PPS device chosen as the 1PPS source replaces the modem line;
// one that cannot be opened is reported and the port works on without it.
TEST(HoralView, ReportsAKernelPpsDeviceThatCannotBeUsed) {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    CMemoryProfile profile;
    ASSERT_TRUE(profile.WriteString("GPS Interface", "Port", name));
    ASSERT_TRUE(profile.WriteInt("GPS Interface", "1PPS Interface", 1));
    ASSERT_TRUE(profile.WriteString("Time Sync", "1PPS Source", "/dev/pps-horalux-test-missing"));
    ASSERT_TRUE(profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary Rx Only"));
    CPollEventLoop loop;
    CSystemClock clock;
    CRecordingNotifier notifier;
    {
        CHoralView view(profile, loop, clock, notifier);
        view.OnCreate();
        view.OnStart();
        EXPECT_TRUE(view.Port().IsOpen());
        bool reported = false;
        for (const auto& notice : notifier.Notices()) {
            reported =
                reported ||
                notice.text.find("1PPS device /dev/pps-horalux-test-missing cannot be used") !=
                    std::string::npos;
        }
        EXPECT_TRUE(reported) << "the missing PPS device is named in a notice";
        view.BeginClosing();
    }
    close(master);
}

}  // namespace
}  // namespace horalux
