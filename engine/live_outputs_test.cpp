// What the running view hands out besides its displays: the per-second
// records of horaluxd --json, the clock step's GPS data log records, and the
// "NTP Hits" count of requests the time server answered. Through the real
// view: a simulated receiver on virtual time, a real UDP server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/horal_view.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/poll_event_loop.h"
#include "platform/sim_clock.h"
#include "platform/system_clock.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "protocols/oncore/oncore_test_host.h"
#include "services/udp_test_client.h"

namespace horalux {
namespace {

using std::chrono::seconds;

// A simulated M12+ in the view, on virtual time that starts now (a date
// after the program's build, so the clock step measures it). The simulated
// receiver keeps its time by the PC clock.
struct SimulatedView {
    SimulatedView() {
        EXPECT_TRUE(profile.WriteString("GPS Interface", "Port", "SIM"));
        EXPECT_TRUE(profile.WriteString("Time Sync", "Clock Setter", "dry-run"));
    }
    CMemoryProfile profile;
    CVirtualEventLoop loop;
    CVirtualTimeClock clock{loop, UtcTime{CSystemClock().NowUtc().seconds, 250'000'000}};
    CRecordingNotifier notifier;
};

TEST(LiveRecords, OneRecordPerSecondWithTimeFixSatellitesAndClockError) {
    SimulatedView f;
    CHoralView view(f.profile, f.loop, f.clock, f.notifier);
    view.OnCreate();
    std::vector<SecondRecord> records;
    view.SetSecondRecordSink([&](const SecondRecord& r) { records.push_back(r); });
    view.OnStart();
    f.loop.AdvanceBy(seconds(40));
    ASSERT_GE(records.size(), 10U) << "the receiver is found and gives its time within 40 s";
    const std::size_t before = records.size();
    f.loop.AdvanceBy(seconds(5));
    ASSERT_EQ(records.size(), before + 5) << "one record per second";

    // The last ten seconds: the receiver is set up and sends every second.
    const std::vector<SecondRecord> last(records.end() - 10, records.end());
    for (std::size_t i = 0; i < last.size(); ++i) {
        const SecondRecord& r = last[i];
        SCOPED_TRACE(FormatSecondRecord(r));
        if (i > 0) {
            EXPECT_EQ(r.utcSeconds, last[i - 1].utcSeconds + 1) << "consecutive seconds";
        }
        EXPECT_EQ(r.mode, InterfaceMode::MotorolaBinary);
        EXPECT_EQ(r.fix, 3);
        EXPECT_TRUE(r.hasPosition) << "a position message each second";
        EXPECT_GT(r.satCount, 3U);
        EXPECT_GT(r.satsUsed, 3);
        EXPECT_EQ(r.pps, std::optional<bool>(true)) << "the simulated 1PPS drives each second";
        ASSERT_TRUE(r.clockErrorMs.has_value()) << "the clock step measured the second";
        // The simulated edge comes at the PC clock's whole second.
        EXPECT_DOUBLE_EQ(*r.clockErrorMs, 0.0);
        EXPECT_FALSE(r.rx.empty());
    }
    // The daemon's text carries the live keys; none is -1 or NaN.
    const std::string text = FormatSecondRecord(last.back());
    for (const char* key : {"\"pps\":true", "\"clockErrorMs\":0", "\"fix\":3", "\"sats\":[{"}) {
        EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;
    }
    EXPECT_FALSE(std::regex_search(text, std::regex(":-1[,}]"))) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

// A u-blox receiver's records name each satellite's system and its number
// within it beside the u-blox extended number.
TEST(LiveRecords, UbloxRecordsNameEachSatellitesSystemAndNumber) {
    SimulatedView f;
    EXPECT_TRUE(f.profile.WriteString("GPS Interface", "Port", "SIM:u-blox"));
    EXPECT_TRUE(f.profile.WriteString("GPS Interface", "HORA Mode", "u-blox UBX"));
    CHoralView view(f.profile, f.loop, f.clock, f.notifier);
    view.OnCreate();
    std::vector<SecondRecord> records;
    view.SetSecondRecordSink([&](const SecondRecord& r) { records.push_back(r); });
    view.OnStart();
    f.loop.AdvanceBy(seconds(60));
    ASSERT_GE(records.size(), 5U) << "the receiver is found and gives its time within 60 s";
    const SecondRecord& r = records.back();
    SCOPED_TRACE(FormatSecondRecord(r));
    EXPECT_EQ(r.mode, InterfaceMode::UbloxUbx);
    ASSERT_GT(r.satCount, 3U);
    for (std::size_t i = 0; i < r.satCount; ++i) {
        const RecordSatellite& sat = r.sats[i];
        EXPECT_GE(sat.gnss, 0) << "prn " << sat.prn;
        EXPECT_GE(sat.sv, 1) << "prn " << sat.prn;
        if (sat.prn >= 1 && sat.prn <= 32) {
            EXPECT_EQ(sat.gnss, 0) << "GPS";
            EXPECT_EQ(sat.sv, sat.prn) << "GPS";
        }
    }
    const std::string text = FormatSecondRecord(r);
    EXPECT_NE(text.find("\"gnss\":"), std::string::npos) << text;
}

// Without 1PPS edges the decoder runs the clock step at each time message:
// the records say so and carry the error measured, PC minus GPS.
TEST(LiveRecords, TimeMessagesWithoutEdgesCarryTheMeasuredError) {
    CMemoryProfile profile;
    CVirtualEventLoop loop;
    // 2.25 s ahead of the receiver's 12:00:05 when the first message comes.
    CSimClock clock{UtcTime{test::Utc(2099, 3, 10, 12, 0, 7), 250'000'000}};
    CRecordingNotifier notifier;
    CHoralView view(profile, loop, clock, notifier);
    view.OnCreate();
    std::vector<SecondRecord> records;
    view.SetSecondRecordSink([&](const SecondRecord& r) { records.push_back(r); });
    for (unsigned second = 5; second < 9; ++second) {
        test::CMessage ha("Ha", 151);
        ha.Time(2099, 3, 10, 12, 0, second).U8(55, 9).U8(56, 7);
        view.HandOver().gpsRxList.AddTail(ha.Bytes());
        view.Hub().OnGpsData();
        clock.AdvanceBy(seconds(1));
    }
    ASSERT_EQ(records.size(), 4U);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SecondRecord& r = records[i];
        SCOPED_TRACE(FormatSecondRecord(r));
        EXPECT_EQ(r.utcSeconds, test::Utc(2099, 3, 10, 12, 0, 5) + static_cast<std::int64_t>(i));
        EXPECT_EQ(r.pps, std::optional<bool>(false));
        ASSERT_TRUE(r.clockErrorMs.has_value());
        EXPECT_DOUBLE_EQ(*r.clockErrorMs, 2250.0);
    }
    EXPECT_NE(FormatSecondRecord(records.back()).find("\"pps\":false,\"clockErrorMs\":2250}"),
              std::string::npos);
}

TEST(LiveRecords, NoRecordWhileTheReceiverHasGivenNoTime) {
    SimulatedView f;
    ASSERT_TRUE(f.profile.WriteString("GPS Interface", "Port", ""));
    CHoralView view(f.profile, f.loop, f.clock, f.notifier);
    view.OnCreate();
    int records = 0;
    view.SetSecondRecordSink([&](const SecondRecord&) { ++records; });
    view.OnStart();
    f.loop.AdvanceBy(seconds(5));
    view.Steps().SyncPcClock();  // a clock step without any GPS time
    EXPECT_EQ(records, 0);
}

// Until the GPS data log exists, the clock step's "$PQVXA" position record
// reaches the output the program sets, each second, and nothing does
// without one.
TEST(GpsDataLogLines, PositionRecordsEachSecondOnlyWhenAnOutputIsSet) {
    SimulatedView f;
    CHoralView view(f.profile, f.loop, f.clock, f.notifier);
    view.OnCreate();
    std::vector<std::string> lines;
    std::vector<std::int64_t> recordSeconds;
    view.SetSecondRecordSink([&](const SecondRecord& r) { recordSeconds.push_back(r.utcSeconds); });
    view.OnStart();
    f.loop.AdvanceBy(seconds(30));
    ASSERT_FALSE(recordSeconds.empty()) << "the receiver gives time";

    view.SetGpsDataLogOutput([&](std::string_view line) { lines.emplace_back(line); });
    f.loop.AdvanceBy(seconds(5));
    ASSERT_GE(lines.size(), 4U);
    ASSERT_LE(lines.size(), 6U) << "one position record a second";
    // "$PQVXA," + the previous second "%Y%m%d,%H%M" + seconds "%05.2f" +
    // the position, speed, heading, satellites and fix mode.
    const CGpsTime shown(recordSeconds.back() - 1);
    const std::string expectedStart = "$PQVXA," + shown.Format("%Y%m%d,%H%M");
    EXPECT_EQ(lines.back().rfind(expectedStart, 0), 0U) << lines.back();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("$PQVXA,", 0), 0U) << line;
    }
    // The receiver's fix: latitude and longitude in NMEA form (ddmm.mmmm),
    // the satellites used and the fix mode it reported.
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t comma = lines.back().find(',', start);
        fields.push_back(lines.back().substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    ASSERT_EQ(fields.size(), 12U) << lines.back();
    const auto nmeaDegrees = [](const std::string& text, const std::string& side) {
        const double value = std::stod(text);
        const double degrees = std::floor(value / 100.0) + std::fmod(value, 100.0) / 60.0;
        return side == "S" || side == "W" ? -degrees : degrees;
    };
    EXPECT_NEAR(nmeaDegrees(fields[3], fields[4]), view.Nav().CurLatitude(), 1e-4) << lines.back();
    EXPECT_NEAR(nmeaDegrees(fields[5], fields[6]), view.Nav().CurLongitude(), 1e-4) << lines.back();
    EXPECT_GE(std::stoi(fields[10]), 4) << "satellites used: " << lines.back();
    EXPECT_FALSE(fields[11].empty()) << "fix mode: " << lines.back();

    view.SetGpsDataLogOutput(nullptr);
    const std::size_t before = lines.size();
    f.loop.AdvanceBy(seconds(3));
    EXPECT_EQ(lines.size(), before) << "no output: the log counts as closed";
}

// A clock setter whose setting always succeeds (the kernel call a step
// setter makes needs privileges a test does not have).
class CAcceptingSetter final : public IClockSetter {
  public:
    [[nodiscard]] ClockSetterKind Kind() const override { return ClockSetterKind::Step; }
    [[nodiscard]] ClockSetResult Set(const ClockSetting& /*setting*/) override {
        return ClockSetResult{ClockSetOutcome::Set, 0, {}};
    }
};

// The clock step hands its records to the lines: a clock setting's "$PQVXT"
// (target time and the error measured) and each second's "$PQVXA".
TEST(GpsDataLogLines, CarryTheClockSettingRecord) {
    CMemoryProfile profile;
    ASSERT_TRUE(profile.WriteInt("Time Sync", "Time Sync Mode", 1));  // One Time
    CSyncClockSettings dialog(profile);
    const std::int64_t noon = test::Utc(2026, 1, 1, 12, 0, 0);
    CSimClock clock{UtcTime{noon, 0}};
    CAcceptingSetter setter;
    CRecordingNotifier notifier;
    ReceiverState state;
    CGpsTime calendar{noon};
    CGpsLogs closedLog{state, calendar, notifier};  // no file: the line output only
    CGpsDataLogLines lines{closedLog};
    std::vector<std::string> written;
    lines.SetOutput([&](std::string_view line) { written.emplace_back(line); });
    CClockSync sync(clock, setter, dialog, notifier, &lines, nullptr, 0);
    sync.ApplySyncSettings();

    for (std::int64_t i = 0; i < 3; ++i) {
        SyncInputs in;
        in.gpsTime = noon + 5 + i;
        in.ppsHandled = true;
        in.ppsStamp.utc = UtcTime{noon + 5 + i, 42'000'000};  // 42 ms ahead
        in.position.satsUsed = 6;
        in.position.fixMode = 3;
        sync.SyncPcClock(in);
    }
    ASSERT_EQ(written.size(), 4U) << "one $PQVXT (One Time) and a $PQVXA each second";
    EXPECT_EQ(written[0], "$PQVXT,20260101,120005.000,42");
    for (std::size_t i = 1; i < written.size(); ++i) {
        EXPECT_EQ(written[i].rfind("$PQVXA,20260101,1200", 0), 0U) << written[i];
    }
}

std::vector<std::uint8_t> SntpRequest(std::size_t length = 48) {
    std::vector<std::uint8_t> request(length, 0);
    request[0] = 0x1B;  // no leap warning, version 3, client
    return request;
}

// "NTP Hits" of the "Set PC Clock" dialog counts the requests the time
// server answered: each real SNTP request on loopback counts one, a
// datagram that gets no reply counts none.
TEST(NtpHits, CountTheRequestsServed) {
    CMemoryProfile profile;
    const std::uint16_t port = test_support::FreeLoopbackUdpPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(profile.WriteInt("Frame", "NTP Server Active", 2));  // SNTP
    ASSERT_TRUE(profile.WriteInt("Frame", "NTP Server Port", port));
    ASSERT_TRUE(profile.WriteString("Frame", "NTP Server Address", "127.0.0.1"));
    CPollEventLoop loop;
    CSystemClock clock;
    CRecordingNotifier notifier;
    CHoralView view(profile, loop, clock, notifier);
    view.OnCreate();
    view.OnStart();
    ASSERT_TRUE(view.TimeServerThread().IsServing()) << view.TimeServerThread().LastError();
    const CSaturatingCount& hits = view.Steps().SyncSettings().NtpHits();
    EXPECT_EQ(hits.Text(), "0");

    test_support::CUdpTestClient client;
    ASSERT_TRUE(client.IsOpen());
    constexpr int kRequests = 3;
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(client.Send(port, SntpRequest()));
        const auto reply = client.Receive();
        ASSERT_TRUE(reply.has_value()) << "request " << i << " answered";
        EXPECT_EQ(reply->size(), 48U);
    }
    ASSERT_TRUE(client.Send(port, SntpRequest(47)));  // too short: no reply
    EXPECT_FALSE(client.Receive(300).has_value());
    EXPECT_TRUE(loop.RunUntil(
        [&] {
            return hits.Value() == kRequests && view.TimeServerThread().Counters().dropped == 1;
        },
        seconds(5)));
    loop.RunUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(hits.Text(), "3") << "the count the dialog shows";
    EXPECT_EQ(view.TimeServerThread().RequestsServed(), 3U);
}

}  // namespace
}  // namespace horalux
