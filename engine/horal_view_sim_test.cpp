// The engine as the daemon runs it, against an in-process simulated Motorola
// receiver on virtual time: the receiver settings reach the decoders and the
// lock test, and the 1PPS input comes back after 100 pulses per second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/horal_view.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "sim/sim_oncore.h"

namespace horalux {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// After the program's build date, so the receiver's dates are taken as they
// are.
constexpr std::int64_t kStartUtc = 1'893'456'000;  // 2030-01-01 00:00:00 UTC

// The simulated receiver's site; the reference location is set to it, so
// that position hold holds where the receiver is.
constexpr double kLatDeg = 52.3731;
constexpr double kLonDeg = 4.8922;
constexpr double kHaeM = 45.0;

struct SimViewOptions {
    std::int32_t gpsMode = 2;  // 0 3-D, 1 2-D, 2 position hold
    std::int32_t trackedLimit = -1;
    bool receiverOnLocalTime = false;
    std::int32_t utcBiasMinutes = 0;
};

// The stored settings of a run: the port "SIM" (the M12+ timing receiver),
// the receiver settings asked for, and a clock step every second by the
// dry-run setter. Written before the view reads them.
struct CStoredSettings {
    explicit CStoredSettings(const SimViewOptions& options) {
        const bool ok = profile.WriteString("GPS Interface", "Port", "SIM") &&
                        profile.WriteInt("GPS Interface", "1PPS Interface", 1) &&
                        profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary") &&
                        profile.WriteInt("GPS Rx Settings", "GPS Mode", options.gpsMode) &&
                        profile.WriteInt("GPS Rx Settings", "Gps Rx On Local Time",
                                         options.receiverOnLocalTime ? 1 : 0) &&
                        profile.WriteInt("Time Sync", "Time Sync Mode", 2) &&  // every second
                        profile.WriteString("Time Sync", "Clock Setter", "dry-run");
        EXPECT_TRUE(ok) << "the settings are stored";
    }
    CMemoryProfile profile;
};

// A view on the stored settings, on virtual time, with the clock's zone as
// asked.
class CSimView {
  public:
    explicit CSimView(const SimViewOptions& options) : stored(options) {
        SetZone(options.utcBiasMinutes);
        sim::SimScenario scenario;
        scenario.latitudeDeg = kLatDeg;
        scenario.longitudeDeg = kLonDeg;
        scenario.heightHaeM = kHaeM;
        scenario.trackedLimit = options.trackedLimit;
        view.SetSimScenario(scenario);
        view.Steps().SetClockLog([this](std::string_view line) { clockLog.emplace_back(line); });
        view.OnCreate();
        EXPECT_TRUE(view.Nav().SetReferenceLocation(GeoPosition{kLatDeg, kLonDeg, kHaeM, kHaeM}));
        view.OnStart();
    }
    ~CSimView() { view.BeginClosing(); }
    CSimView(const CSimView&) = delete;
    CSimView& operator=(const CSimView&) = delete;

    void SetZone(std::int32_t biasMinutes) {
        ZoneInfo zone;
        zone.biasMinutes = biasMinutes;
        zone.standardName = "TST";
        zone.daylightName = "TST";
        clock.SetZone(zone);
    }
    void Run(milliseconds d) { loop.AdvanceBy(d); }
    [[nodiscard]] std::int64_t NowSeconds() const { return clock.NowUtc().seconds; }
    [[nodiscard]] sim::CSimPortControl& Port() { return *view.SimulatedPort(); }
    [[nodiscard]] std::vector<std::string> CommandsReceived(std::string_view prefix) {
        std::vector<std::string> found;
        for (const std::string& c : view.SimulatedReceiver()->CommandRecord()) {
            if (c.starts_with(prefix)) {
                found.push_back(c);
            }
        }
        return found;
    }

    CStoredSettings stored;
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CRecordingNotifier notifier;
    CHoralView view{stored.profile, loop, clock, notifier};
    std::vector<std::string> clockLog;
};

// A timing receiver in position hold solves for time with a single
// satellite: with two in view it keeps the lock, the clock step measures and
// sets the clock, and the time server says the PC clock is synchronised. In
// 3-D navigation the same sky is out of lock.
TEST(HoralViewSim, PositionHoldWithTwoSatellitesKeepsLock) {
    struct Case {
        const char* name;
        std::int32_t gpsMode;
        bool locked;
    };
    const Case cases[] = {
        {"position hold", 2, true},
        {"3-D navigation", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimViewOptions options;
        options.gpsMode = c.gpsMode;
        options.trackedLimit = 2;
        CSimView rig(options);
        rig.Run(seconds{40});
        ASSERT_NE(rig.view.state.gpsTime, 0) << "the receiver gives its time";
        EXPECT_EQ(rig.view.Nav().SatsUsed(), 2);
        EXPECT_EQ(rig.view.Steps().OutOfLock(), !c.locked);
        EXPECT_EQ(rig.view.Nav().Locked(), c.locked);
        EXPECT_EQ(rig.view.TimeServerClock().synchronised, c.locked);
        const CClockSync& sync = rig.view.Steps().Sync();
        if (c.locked) {
            // Measured at a 1PPS edge of the last few seconds, for the
            // second the receiver named.
            EXPECT_GE(sync.PcReading().seconds, rig.NowSeconds() - 2);
            EXPECT_GE(sync.LastTarget().seconds, rig.NowSeconds() - 2);
            EXPECT_LE(sync.LastTarget().seconds, rig.NowSeconds());
            EXPECT_EQ(sync.ClockErrorMs(), 0) << "the simulated edges are on the PC's second";
            EXPECT_FALSE(rig.clockLog.empty()) << "the dry run says what it would set";
        } else {
            EXPECT_TRUE(rig.clockLog.empty()) << "nothing is set out of lock";
        }
    }
}

// A new reference location becomes the station position of the sidereal
// clock and, in Motorola binary mode, the receiver's hold position.
TEST(HoralViewSim, NewReferenceLocationReachesTheStationAndTheReceiver) {
    CSimView rig(SimViewOptions{});
    rig.Run(seconds{10});
    rig.view.SimulatedReceiver()->ClearCommandRecord();
    const GeoPosition moved{kLatDeg + 0.01, kLonDeg + 0.02, kHaeM, kHaeM};
    ASSERT_TRUE(rig.view.SetReferenceLocation(moved));
    rig.Run(seconds{2});
    EXPECT_DOUBLE_EQ(rig.view.gpsTimeCalendar.LatitudeDeg(), moved.latDeg);
    EXPECT_DOUBLE_EQ(rig.view.gpsTimeCalendar.LongitudeDeg(), moved.lonDeg);
    EXPECT_FALSE(rig.CommandsReceived("@@Ga").empty()) << "the hold position is sent";
}

// A Motorola receiver on local time (the zone given with its date and time)
// reports local time; the decoder makes it UTC again with the PC's zone.
// When the zone changes (summer time begins), the receiver is sent its time
// and the new zone again, and the time stays UTC.
TEST(HoralViewSim, ReceiverOnLocalTimeGivesUtcAndFollowsAZoneChange) {
    SimViewOptions options;
    options.receiverOnLocalTime = true;
    options.utcBiasMinutes = -60;  // local = UTC + 1 h
    CSimView rig(options);
    rig.Run(seconds{20});
    ASSERT_FALSE(rig.CommandsReceived("@@Gb").empty()) << "the set-up sent time and zone";
    EXPECT_EQ(rig.view.state.utcBiasMinutes, -60);
    ASSERT_NE(rig.view.state.gpsTime, 0);
    EXPECT_LE(std::llabs(rig.view.state.gpsTime - rig.NowSeconds()), 1) << "UTC, not local time";

    rig.view.SimulatedReceiver()->ClearCommandRecord();
    rig.SetZone(-120);  // local = UTC + 2 h
    rig.Run(seconds{5});
    EXPECT_EQ(rig.view.state.utcBiasMinutes, -120);
    const std::vector<std::string> sent = rig.CommandsReceived("@@Gb");
    ASSERT_EQ(sent.size(), 1U) << "the new zone is sent once";
    // Sign 0x00 (east of Greenwich), 2 hours, 0 minutes.
    EXPECT_NE(sent.front().find("<00><02><00>"), std::string::npos) << sent.front();
    rig.Run(seconds{3});
    EXPECT_LE(std::llabs(rig.view.state.gpsTime - rig.NowSeconds()), 1) << "still UTC";

    // Without a change nothing more is sent.
    rig.view.SimulatedReceiver()->ClearCommandRecord();
    rig.Run(seconds{5});
    EXPECT_TRUE(rig.CommandsReceived("@@Gb").empty());
}

// 100 pulses per second cut 1PPS capture after three edges without a time
// message; back at 1PPS, the receiver's "@@AP" echo re-arms the capture of
// the open port: edges are counted again within two seconds, and the port
// is not reopened.
TEST(HoralViewSim, OnePpsIsCapturedAgainAfterHundredPps) {
    CSimView rig(SimViewOptions{});
    rig.Run(seconds{10});
    const std::uint64_t opened = rig.Port().OpenCount();
    ASSERT_FALSE(rig.Port().PpsCaptureStopped());

    GpsRxSettings& settings = rig.view.Setup().RxSettings().MutableSettings();
    settings.pulseMode = 1;
    rig.view.Setup().Apply().ApplyModeSettings();
    rig.Run(seconds{1});
    EXPECT_TRUE(rig.Port().PpsCaptureStopped()) << "100 PPS cut the capture";

    settings.pulseMode = 0;
    rig.view.Setup().Apply().ApplyModeSettings();
    const std::uint64_t before = rig.Port().EdgesPosted();
    rig.Run(seconds{2});
    EXPECT_FALSE(rig.Port().PpsCaptureStopped());
    EXPECT_GE(rig.Port().EdgesPosted(), before + 1) << "1PPS edges are captured again";
    EXPECT_EQ(rig.Port().OpenCount(), opened) << "without reopening the port";
    EXPECT_GT(rig.view.state.gpsTime, 0);
}

// ------------------------------------------------------- firmware upload

// What an upload shows, in order.
class CRecordingUploadObserver final : public IUploadObserver {
  public:
    void ShowLine(std::string_view text) override { lines.emplace_back(text); }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void SetProgress(std::int32_t percent) override { progress.push_back(percent); }
    std::vector<std::string> lines;
    std::vector<std::string> messages;
    std::vector<std::int32_t> progress;
};

// An Intel HEX image of `records` data records of 16 bytes each, from
// address 0x0100 on, and the bytes it holds by address.
struct HexImage {
    std::string file;
    std::map<std::uint32_t, std::uint8_t> bytes;
};
HexImage MakeHexImage(std::int32_t records) {
    HexImage image;
    char digits[8];
    for (std::int32_t r = 0; r < records; ++r) {
        const auto address = static_cast<std::uint32_t>(0x0100 + 16 * r);
        std::vector<std::uint8_t> record = {16, static_cast<std::uint8_t>(address >> 8),
                                            static_cast<std::uint8_t>(address & 0xFF), 0};
        for (std::uint32_t i = 0; i < 16; ++i) {
            const auto value = static_cast<std::uint8_t>((address + i) * 7 + 3);
            record.push_back(value);
            image.bytes[address + i] = value;
        }
        std::uint8_t sum = 0;
        for (const std::uint8_t b : record) {
            sum = static_cast<std::uint8_t>(sum + b);
        }
        record.push_back(static_cast<std::uint8_t>(0x100 - sum));
        image.file += ':';
        for (const std::uint8_t b : record) {
            std::snprintf(digits, sizeof digits, "%02X", b);
            image.file += digits;
        }
        image.file += "\r\n";
    }
    image.file += ":00000001FF\r\n";
    return image;
}

const sim::CSimBootLoader* SimLoader(CHoralView& view) {
    const auto* oncore = dynamic_cast<const sim::CSimOncoreReceiver*>(view.SimulatedReceiver());
    return oncore != nullptr ? oncore->BootLoader() : nullptr;
}

// The whole image reaches the simulated receiver's loader through the
// engine: every record acknowledged, the loader holds the file's bytes,
// and the progress climbs to 100 %.
TEST(HoralViewSim, FirmwareUploadReachesTheBootLoaderWhole) {
    CSimView rig(SimViewOptions{});
    rig.Run(seconds{10});
    ASSERT_NE(rig.view.state.gpsTime, 0) << "the receiver runs before the upload";
    const HexImage image = MakeHexImage(40);
    CRecordingUploadObserver observer;
    std::vector<CHoralView::FirmwareUploadEnd> ends;
    ASSERT_EQ(rig.view.StartFirmwareUpload(
                  image.file, observer,
                  [&ends](const CHoralView::FirmwareUploadEnd& end) { ends.push_back(end); }),
              "");
    EXPECT_TRUE(rig.view.FirmwareUploadRunning());
    EXPECT_EQ(rig.view.StartFirmwareUpload(image.file, observer),
              "A firmware upload is already running.");
    rig.Run(seconds{30});

    // After the upload the receiver (running its program again) is found
    // and set up anew.
    ASSERT_EQ(ends.size(), 1U);
    EXPECT_EQ(ends[0].state, CHexUploadSession::State::Succeeded);
    EXPECT_TRUE(ends[0].reinitialised);
    EXPECT_TRUE(ends[0].receiverFound);
    EXPECT_FALSE(rig.view.FirmwareUploadActive());
    EXPECT_EQ(rig.view.state.interfaceMode, InterfaceMode::MotorolaBinary);
    EXPECT_FALSE(rig.view.ReceiverNotFound());

    ASSERT_NE(rig.view.FirmwareUpload(), nullptr);
    EXPECT_EQ(rig.view.FirmwareUpload()->GetState(), CHexUploadSession::State::Succeeded);
    EXPECT_FALSE(rig.view.FirmwareUploadRunning());
    EXPECT_FALSE(rig.view.HandOver().uploadInProgress.load()) << "the hub has its list back";
    const sim::CSimBootLoader* loader = SimLoader(rig.view);
    ASSERT_NE(loader, nullptr) << "\"@@Wc\" started the loader";
    EXPECT_TRUE(loader->EndSeen());
    EXPECT_EQ(loader->Acks(), 40);
    EXPECT_EQ(loader->Naks(), 0);
    EXPECT_EQ(loader->Image(), image.bytes);
    const UploadStatistics& statistics = rig.view.FirmwareUpload()->Statistics();
    EXPECT_EQ(statistics.recordCount, 41);
    EXPECT_EQ(statistics.nakErrors, 0);
    EXPECT_EQ(statistics.sendRecordRetries, 0);
    ASSERT_FALSE(observer.progress.empty());
    EXPECT_EQ(observer.progress.back(), 100);
    for (std::size_t i = 1; i < observer.progress.size(); ++i) {
        EXPECT_GE(observer.progress[i], observer.progress[i - 1]) << "progress never falls";
    }
    EXPECT_EQ(observer.messages, std::vector<std::string>{std::string(kUploadSucceededText)});
}

// An upload asked for while another operation waits for the receiver (here
// a command awaiting its answer, as the watch's check of a silent receiver
// does) is refused: that wait would take the loader's answers.
TEST(HoralViewSim, FirmwareUploadDoesNotStartInsideAnotherWait) {
    CSimView rig(SimViewOptions{});
    rig.Run(seconds{10});
    const HexImage image = MakeHexImage(4);
    CRecordingUploadObserver observer;
    std::string inside = "not run";
    rig.loop.Post([&] { inside = rig.view.StartFirmwareUpload(image.file, observer); });
    EXPECT_TRUE(rig.view.Hub().SendAndWait("@@Cj"));
    EXPECT_EQ(inside, kReceiverBusyText);
    EXPECT_FALSE(rig.view.FirmwareUploadRunning());
    EXPECT_TRUE(rig.CommandsReceived("@@Wc").empty());
    EXPECT_EQ(rig.view.StartFirmwareUpload(image.file, observer), "") << "free again";
    rig.Run(seconds{10});
    EXPECT_EQ(rig.view.FirmwareUpload()->GetState(), CHexUploadSession::State::Succeeded);
}

// A file with a fault anywhere is refused whole: nothing reaches the
// receiver, which goes on running its program.
TEST(HoralViewSim, CorruptedFirmwareFileIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::size_t line;  // 0-based line to damage
        char digit;        // the new last checksum digit
        const char* error;
    };
    const Case cases[] = {
        {"checksum of the first record", 0, '0', "Line 1"},
        {"checksum in the middle", 5, '0', "Line 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimView rig(SimViewOptions{});
        rig.Run(seconds{10});
        HexImage image = MakeHexImage(10);
        std::size_t at = 0;
        for (std::size_t l = 0; l < c.line; ++l) {
            at = image.file.find('\n', at) + 1;
        }
        const std::size_t lastDigit = image.file.find('\r', at) - 1;
        image.file[lastDigit] = image.file[lastDigit] == c.digit ? '1' : c.digit;
        rig.view.SimulatedReceiver()->ClearCommandRecord();
        CRecordingUploadObserver observer;
        const std::string error = rig.view.StartFirmwareUpload(image.file, observer);
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_FALSE(rig.view.FirmwareUploadRunning());
        rig.Run(seconds{3});
        EXPECT_TRUE(rig.CommandsReceived("@@Wc").empty());
        EXPECT_EQ(SimLoader(rig.view), nullptr);
        EXPECT_TRUE(observer.lines.empty());
        EXPECT_TRUE(observer.progress.empty());
        EXPECT_FALSE(rig.view.HandOver().uploadInProgress.load());
    }
}

// Cancelled part-way, the receiver is left in its loader with part of the
// image, and the observer says so.
TEST(HoralViewSim, CancelledFirmwareUploadLeavesTheReceiverInItsLoader) {
    CSimView rig(SimViewOptions{});
    rig.Run(seconds{10});
    const HexImage image = MakeHexImage(200);
    CRecordingUploadObserver observer;
    std::vector<CHoralView::FirmwareUploadEnd> ends;
    ASSERT_EQ(rig.view.StartFirmwareUpload(
                  image.file, observer,
                  [&ends](const CHoralView::FirmwareUploadEnd& end) { ends.push_back(end); }),
              "");
    for (int step = 0; step < 600 && rig.view.FirmwareUpload()->CurrentRecord() < 20; ++step) {
        rig.Run(milliseconds{50});
    }
    ASSERT_GE(rig.view.FirmwareUpload()->CurrentRecord(), 20U) << "the upload is under way";
    rig.view.CancelFirmwareUpload();
    EXPECT_EQ(rig.view.FirmwareUpload()->GetState(), CHexUploadSession::State::Cancelled);
    EXPECT_FALSE(rig.view.HandOver().uploadInProgress.load());
    rig.Run(seconds{5});

    const sim::CSimBootLoader* loader = SimLoader(rig.view);
    ASSERT_NE(loader, nullptr) << "still in its loader";
    EXPECT_FALSE(loader->EndSeen());
    EXPECT_GE(loader->Acks(), 20);
    EXPECT_LT(loader->Image().size(), image.bytes.size());
    EXPECT_EQ(observer.messages, std::vector<std::string>{std::string(kUploadCancelledText)});
    EXPECT_NE(std::find(observer.lines.begin(), observer.lines.end(), kUploadCancelledText),
              observer.lines.end());
    EXPECT_LT(observer.progress.back(), 100);
    ASSERT_EQ(ends.size(), 1U);
    EXPECT_EQ(ends[0].state, CHexUploadSession::State::Cancelled);
    EXPECT_FALSE(ends[0].reinitialised) << "no search for a receiver left in its loader";
}

}  // namespace
}  // namespace horalux
