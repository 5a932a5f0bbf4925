// The GPS data log as the engine runs it, with an in-process simulated
// Motorola M12+ on virtual time: each log type written through a session
// and read back against its format, the record gate of a thinned NMEA log,
// the RINEX message order and commands, and a log whose folder is removed
// while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "engine/horal_view.h"
#include "logs/tic_log_test_support.h"
#include "platform/log_notifier.h"
#include "platform/memory_profile.h"
#include "platform/virtual_event_loop.h"
#include "platform/virtual_time_clock.h"
#include "protocols/oncore/oncore_handlers.h"

namespace horalux {
namespace {

using namespace std::string_literals;
using std::chrono::seconds;

constexpr std::int64_t kNewYear2031 = 1'924'992'000;  // 2031-01-01 00:00:00 UTC
constexpr std::int64_t kStartUtc = kNewYear2031 - 600;

class ViewGpsLogs : public ::testing::Test {
  protected:
    ViewGpsLogs() {
        const bool ok = profile.WriteString("GPS Interface", "Port", "SIM") &&
                        profile.WriteInt("GPS Interface", "1PPS Interface", 1) &&
                        profile.WriteString("GPS Interface", "HORA Mode", "Motorola Binary") &&
                        profile.WriteInt("GPS Rx Settings", "GPS Mode", 2);
        EXPECT_TRUE(ok);
        view.OnCreate();
        view.OnStart();
        RunUntil(kStartUtc + 40);
        EXPECT_NE(view.state.gpsTime, 0) << "the simulated receiver runs";
    }
    ~ViewGpsLogs() override { view.BeginClosing(); }

    void RunUntil(std::int64_t utc) {
        while (clock.NowUtc().seconds < utc) {
            loop.AdvanceBy(std::chrono::milliseconds{250});
        }
    }
    void RunFor(std::int64_t s) { RunUntil(clock.NowUtc().seconds + s); }
    [[nodiscard]] std::string Name(std::string_view file) const {
        return dir.Dir() + std::string(file);
    }
    [[nodiscard]] std::string TimeText() const {
        return view.gpsTimeCalendar.Format("%a %b %d %H:%M:%S %Y");
    }
    [[nodiscard]] static GpsLogOptions Options(GpsLogType type, std::int32_t every = 1,
                                               std::int32_t offset = 0) {
        GpsLogOptions o;
        o.type = type;
        o.intervalSeconds = every;
        o.secondOffset = offset;
        return o;
    }

    test::CScratchDir dir;
    CMemoryProfile profile;
    CVirtualEventLoop loop{MonoTime{seconds{1000}}};
    CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
    CRecordingNotifier notifier;
    CHoralView view{profile, loop, clock, notifier};
};

// The Motorola messages of a binary log: each "@@", identity, payload of
// one of the identity's lengths, the exclusive-or of its bytes after "@@",
// CR LF. Fails on any byte that is not part of such a record.
std::vector<std::string> SplitMotorolaRecords(const std::string& bytes) {
    std::vector<std::string> ids;
    std::size_t p = 0;
    while (p < bytes.size()) {
        if (bytes.compare(p, 2, "@@") != 0 || p + 4 > bytes.size()) {
            ADD_FAILURE() << "no message at byte " << p;
            return ids;
        }
        const oncore::OncoreHandlerEntry* entry =
            oncore::FindOncoreHandler(bytes[p + 2], bytes[p + 3]);
        if (entry == nullptr) {
            ADD_FAILURE() << "unknown identity " << bytes.substr(p, 4);
            return ids;
        }
        std::size_t length = 0;
        for (std::size_t n = entry->minLength; n <= entry->maxLength && length == 0; ++n) {
            if (p + n + 3 > bytes.size() || bytes.compare(p + n + 1, 2, "\r\n") != 0) {
                continue;
            }
            char sum = 0;
            for (std::size_t i = p + 2; i < p + n; ++i) {
                sum = static_cast<char>(sum ^ bytes[i]);
            }
            const bool nextIsMessage =
                p + n + 3 == bytes.size() || bytes.compare(p + n + 3, 2, "@@") == 0;
            if (sum == bytes[p + n] && nextIsMessage) {
                length = n;
            }
        }
        if (length == 0) {
            ADD_FAILURE() << "bad framing of " << bytes.substr(p, 4) << " at byte " << p;
            return ids;
        }
        ids.push_back(bytes.substr(p, 4));
        p += length + 3;
    }
    return ids;
}

TEST_F(ViewGpsLogs, TextLogsOfASessionHaveTheirStampsHeadersAndRecords) {
    const std::string version = "Version 2.7.40";
    // Raw data: every raw data line, "-- PPS --" at each edge.
    ASSERT_TRUE(view.NewGpsLog(Options(GpsLogType::Raw), Name("raw.txt")));
    EXPECT_FALSE(view.NewGpsLog(Options(GpsLogType::Pvt), Name("second.csv")))
        << "one log at a time";
    EXPECT_EQ(profile.Find("HoraView", "GPS Log File Directory"), dir.Dir());
    const std::string rawOpened = TimeText();
    RunFor(10);
    const std::string rawClosed = TimeText();
    ASSERT_TRUE(view.CloseGpsLog());
    std::vector<std::string> raw = test::ReadLines(Name("raw.txt"));
    ASSERT_GE(raw.size(), 20U);
    EXPECT_EQ(raw.front(),
              "; Opened Horalux " + version + " Raw Data Log at " + rawOpened + " UTC");
    EXPECT_EQ(raw.back(), "; Closed Horalux " + version + " Log at " + rawClosed + " UTC");
    const auto pps = std::count(raw.begin(), raw.end(), "-- PPS --");
    EXPECT_GE(pps, 9);
    EXPECT_LE(pps, 11);
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(),
                            [](const std::string& l) { return l.starts_with("-> @@Ha"); }));
    // The satellite log: "Sat PRN %i, El %i, Azm %i, C/No %i, " and a status.
    const std::regex satellite(R"(Sat PRN \d+, El -?\d+, Azm -?\d+, C/No -?\d+, .+)");
    EXPECT_GE(std::count_if(raw.begin(), raw.end(),
                            [&](const std::string& l) { return std::regex_match(l, satellite); }),
              4);

    // PVT: stamp, receiver line, the 12-channel new-file header, then the
    // decoders' records (the "@@Ha" text lines).
    ASSERT_TRUE(view.NewGpsLog(Options(GpsLogType::Pvt), "pvt.csv")) << "made in the log folder";
    RunFor(5);
    ASSERT_TRUE(view.CloseGpsLog());
    std::vector<std::string> pvt = test::ReadLines(Name("pvt.csv"));
    ASSERT_GE(pvt.size(), 7U);
    EXPECT_TRUE(pvt[0].starts_with("; Opened Horalux " + version + " PVT Data Log at "));
    const std::string description =
        view.state.rxDescription.empty() ? "unknown" : view.state.rxDescription;
    EXPECT_TRUE(pvt[1].starts_with("; Receiver: " + description + ", software date ")) << pvt[1];
    EXPECT_TRUE(pvt[2].starts_with("Date,Time,lat(mas),long(mas),height,height_msl,velocity_3D,"))
        << pvt[2];
    EXPECT_TRUE(
        pvt[2].ends_with("svid_12,ch_mode_12,sig_str_12,iode_12,ch_stat_12,reserved,"
                         "reserved,clock_bias,oscillator_offset,temperature,UTC_Data,"
                         "GMT_Data"));
    for (std::size_t i = 3; i + 1 < pvt.size(); ++i) {
        EXPECT_GT(std::count(pvt[i].begin(), pvt[i].end(), ','), 20) << pvt[i];
    }
    EXPECT_TRUE(pvt.back().starts_with("; Closed Horalux "));
    // Reopened for appending: the existing-file header follows.
    ASSERT_TRUE(view.OpenGpsLog(Options(GpsLogType::Pvt), Name("pvt.csv")));
    ASSERT_TRUE(view.CloseGpsLog());
    const std::vector<std::string> again = test::ReadLines(Name("pvt.csv"));
    ASSERT_EQ(again.size(), pvt.size() + 4U);
    EXPECT_TRUE(again[pvt.size() + 2].starts_with("month,day,year,hour,minutes,seconds,"));

    // NMEA common format every 10 s with "+1 Sec offset": one "$PQVXA"
    // record in each 10 s, in the UTC seconds 1, 11, 21...
    ASSERT_TRUE(view.NewGpsLog(Options(GpsLogType::Nmea, 10, 1), Name("nmea.txt")));
    std::size_t count = 1;
    for (int window = 0; window < 3; ++window) {
        RunFor(10);
        const std::size_t now = test::ReadLines(Name("nmea.txt")).size();
        EXPECT_EQ(now, count + 1) << "one record in each 10 s";
        count = now;
    }
    ASSERT_TRUE(view.CloseGpsLog());
    const std::vector<std::string> nmea = test::ReadLines(Name("nmea.txt"));
    ASSERT_EQ(nmea.size(), 5U);
    EXPECT_TRUE(nmea.front().starts_with("$PQVXM Opened Horalux " + version + " Log at "));
    EXPECT_TRUE(nmea.back().starts_with("$PQVXM Closed Horalux " + version + " Log at "));
    // "$PQVXA," date "%Y%m%d", "," time "%H%M" then seconds "%05.2f", the
    // NMEA position, speed "%05.1f", "N", heading "%05.1f", satellites
    // "%02d", fix mode; a value not reported leaves its field empty.
    const std::regex record(
        R"(\$PQVXA,\d{8},\d{4}\d\d\.\d\d,(\d{4}\.\d{4},[NS],\d{5}\.\d{4},[EW])?,?,?,?,(\d{3}\.\d)?,N,(\d{3}\.\d)?,(\d\d)?,(\d)?)");
    for (std::size_t i = 1; i + 1 < nmea.size(); ++i) {
        EXPECT_TRUE(std::regex_match(nmea[i], record)) << nmea[i];
    }
}

TEST_F(ViewGpsLogs, BinaryAndRinexLogsHoldWholeMotorolaMessages) {
    ASSERT_TRUE(view.NewGpsLog(Options(GpsLogType::Binary), Name("log.bin")));
    RunFor(5);
    ASSERT_TRUE(view.CloseGpsLog());
    const std::vector<std::string> ids = SplitMotorolaRecords(test::ReadWholeFile(Name("log.bin")));
    EXPECT_GE(std::count(ids.begin(), ids.end(), "@@Ha"), 4);

    const std::size_t before = view.SimulatedReceiver()->CommandRecord().size();
    ASSERT_TRUE(view.NewGpsLog(Options(GpsLogType::Rinex), Name("rinex.bin")));
    RunFor(8);
    ASSERT_TRUE(view.CloseGpsLog());
    RunFor(1);
    std::vector<std::string> sent;
    const auto& record = view.SimulatedReceiver()->CommandRecord();
    for (std::size_t i = before; i < record.size(); ++i) {
        sent.push_back(record[i].substr(0, 8));
    }
    // A 12-channel receiver: "@@Eg" and "@@Bi" with 1 at the start, 0 at
    // the end.
    const std::vector<std::string> expected = {"@@Eg<01>", "@@Bi<01>", "@@Eg<00>", "@@Bi<00>"};
    std::vector<std::string> rinexCommands;
    for (const std::string& c : sent) {
        if (c.starts_with("@@Eg") || c.starts_with("@@Bi")) {
            rinexCommands.push_back(c);
        }
    }
    EXPECT_EQ(rinexCommands, expected);
    const std::vector<std::string> rinex =
        SplitMotorolaRecords(test::ReadWholeFile(Name("rinex.bin")));
    ASSERT_FALSE(rinex.empty());
    for (std::size_t i = 0; i < rinex.size(); ++i) {
        const std::string& id = rinex[i];
        EXPECT_TRUE(id == "@@Ea" || id == "@@Ek" || id == "@@Eg" || id == "@@Ba" || id == "@@Bk" ||
                    id == "@@Bg" || id == "@@Bf" || id == "@@Cc" || id == "@@Ha")
            << id;
        // A kept position or DOP message is written only just before the
        // time message ("@@Eg"), position first.
        if (id == "@@Ea") {
            ASSERT_LT(i + 1, rinex.size());
            EXPECT_TRUE(rinex[i + 1] == "@@Ek" || rinex[i + 1] == "@@Eg") << rinex[i + 1];
        }
        if (id == "@@Ek") {
            ASSERT_LT(i + 1, rinex.size());
            EXPECT_EQ(rinex[i + 1], "@@Eg");
        }
    }
}

// The GPS log has no daily file: across midnight UTC every second's record
// of both days is in the one file, in order, none lost.
TEST_F(ViewGpsLogs, MidnightKeepsTheFileAndEveryRecord) {
    RunUntil(kNewYear2031 - 10);
    ASSERT_TRUE(view.NewGpsLog(Options(GpsLogType::Nmea), Name("midnight.txt")));
    RunUntil(kNewYear2031 + 10);
    ASSERT_TRUE(view.CloseGpsLog());
    const std::vector<std::string> lines = test::ReadLines(Name("midnight.txt"));
    ASSERT_GE(lines.size(), 20U);
    // "$PQVXA,YYYYMMDD,HHMMSS.ss" names the second before the record's.
    std::vector<std::int64_t> stamps;
    for (const std::string& line : lines) {
        if (!line.starts_with("$PQVXA,")) {
            continue;
        }
        const std::optional<std::int64_t> t =
            CGpsTime::TimeFromFields(std::stoi(line.substr(7, 4)), std::stoi(line.substr(11, 2)),
                                     std::stoi(line.substr(13, 2)), std::stoi(line.substr(16, 2)),
                                     std::stoi(line.substr(18, 2)), std::stoi(line.substr(20, 2)));
        ASSERT_TRUE(t.has_value()) << line;
        stamps.push_back(*t);
    }
    ASSERT_GE(stamps.size(), 18U);
    EXPECT_LT(stamps.front(), kNewYear2031 - 5);
    EXPECT_GE(stamps.back(), kNewYear2031 + 5);
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_EQ(stamps[i] - stamps[i - 1], 1) << lines[i];
    }
}

TEST_F(ViewGpsLogs, ARemovedFolderIsReportedOnceAndTheEngineRunsOn) {
    const std::string sub = Name("gone");
    std::filesystem::create_directory(sub);
    ASSERT_TRUE(view.NewGpsLog(Options(GpsLogType::Raw), sub + "/raw.txt"));
    RunFor(3);
    std::filesystem::remove_all(sub);
    notifier.Clear();
    RunFor(65);  // past second 0 of a minute
    EXPECT_FALSE(view.GpsLogs().GpsLogOpen()) << "closed at the minute";
    std::size_t reports = 0;
    for (const auto& n : notifier.Notices()) {
        reports += n.text.find("GPS log file") != std::string::npos ? 1U : 0U;
    }
    EXPECT_EQ(reports, 2U) << "the failed write once, the closing once";
    const std::int64_t before = view.state.gpsTime;
    RunFor(3);
    EXPECT_GT(view.state.gpsTime, before) << "the engine runs on";
    EXPECT_TRUE(view.NewGpsLog(Options(GpsLogType::Raw), Name("next.txt")));
}

TEST_F(ViewGpsLogs, AServerOpensTheLogOfItsProfileAtStart) {
    view.BeginClosing();
    ASSERT_TRUE(profile.WriteInt("HoraView", "GPS Log At Start", 3) &&
                profile.WriteInt("HoraView", "GPS Log At Start Every", 1));
    CHoralView server(profile, loop, clock, notifier);
    server.SetGpsLogDirectoryOverride(dir.Dir());
    server.OnCreate();
    server.OnStart();
    ASSERT_TRUE(server.GpsLogs().GpsLogOpen());
    EXPECT_EQ(server.GpsLogs().Path(), Name("HoraluxLog.txt"));
    RunFor(5);
    server.BeginClosing();
    const std::vector<std::string> lines = test::ReadLines(Name("HoraluxLog.txt"));
    ASSERT_GE(lines.size(), 5U);
    EXPECT_TRUE(lines[1].starts_with("$PQVXA,")) << lines[1];
    EXPECT_TRUE(lines.back().starts_with("$PQVXM Closed"));

    ASSERT_TRUE(profile.WriteString("HoraView", "GPS Log At Start Name", "../escape.txt"));
    CHoralView refused(profile, loop, clock, notifier);
    refused.OnCreate();
    refused.OnStart();
    EXPECT_FALSE(refused.GpsLogs().GpsLogOpen()) << "a name with a folder part is refused";
    refused.BeginClosing();
}

// The PVT log of the other receiver families: the NMEA receiver's GGA
// records under its column header, the u-blox and CMC receivers' details
// lines (no header for them).
TEST(ViewGpsLogsByReceiver, PvtRecordsOfEachFamily) {
    struct Case {
        std::string port;
        std::string mode;
        std::string header;  // the first column names of the new-file header; empty: none
        std::string record;  // a pattern every record matches
    };
    const std::vector<Case> cases = {
        // The GGA record: hour, minutes, seconds "%05.2f", then the position.
        {"SIM:NMEA", "Generic NMEA", "time,lat_deg,lat_min,lat_dir,long_deg,",
         R"(\d\d,\d\d,\d\d\.\d\d,\d\d,\d+\.\d+,[NS],\d+,\d+\.\d+,[EW],.*)"},
        // The navigation solution's details line ("iTOW = ..., lon = ...").
        {"SIM:u-blox", "u-blox UBX", "", R"(iTOW = \d+, lon = -?\d+\.\d+, lat = .*)"},
        // The navigation message's time, date and satellite count.
        {"SIM:superstar2", "CMC Allstar/Superstar", "",
         R"( \d+:\d+:\d+\.\d+ \d\d/\d\d/\d{4} \.\.\. \d+ sats \.\.\. ?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        test::CScratchDir dir;
        CMemoryProfile profile;
        CVirtualEventLoop loop{MonoTime{seconds{1000}}};
        CVirtualTimeClock clock{loop, UtcTime{kStartUtc, 0}};
        CRecordingNotifier notifier;
        ASSERT_TRUE(profile.WriteString("GPS Interface", "Port", c.port) &&
                    profile.WriteString("GPS Interface", "HORA Mode", c.mode) &&
                    profile.WriteInt("GPS Interface", "Port Rate", 4) &&
                    profile.WriteInt("GPS Interface", "1PPS Interface", 1));
        CHoralView view(profile, loop, clock, notifier);
        view.OnCreate();
        view.OnStart();
        auto runFor = [&](std::int64_t s) {
            const std::int64_t end = clock.NowUtc().seconds + s;
            while (clock.NowUtc().seconds < end) {
                loop.AdvanceBy(std::chrono::milliseconds{250});
            }
        };
        runFor(60);
        ASSERT_NE(view.state.gpsTime, 0) << "the simulated receiver runs";
        GpsLogOptions o;
        o.type = GpsLogType::Pvt;
        ASSERT_TRUE(view.NewGpsLog(o, dir.Dir() + "pvt.csv"));
        runFor(6);
        ASSERT_TRUE(view.CloseGpsLog());
        view.BeginClosing();
        const std::vector<std::string> lines = test::ReadLines(dir.Dir() + "pvt.csv");
        ASSERT_GE(lines.size(), 6U);
        EXPECT_TRUE(lines[0].starts_with("; Opened Horalux Version 2.7.40 PVT Data Log at "));
        EXPECT_TRUE(lines[1].starts_with("; Receiver: ")) << lines[1];
        std::size_t first = 2;
        if (!c.header.empty()) {
            EXPECT_TRUE(lines[2].starts_with(c.header)) << lines[2];
            first = 3;
        }
        std::size_t records = 0;
        for (std::size_t i = first; i + 1 < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].empty());
            EXPECT_FALSE(lines[i].starts_with(";")) << lines[i];
            records += std::regex_match(lines[i], std::regex(c.record)) ? 1U : 0U;
        }
        EXPECT_GE(records, 5U) << "a record each second";
        EXPECT_TRUE(lines.back().starts_with("; Closed Horalux "));
    }
}

}  // namespace
}  // namespace horalux
