// The replay suite: every Motorola Oncore, NMEA, u-blox and CMC capture of the
// corpus is replayed and each second's receiver-reported quantities are compared with what
// another decoder (gpsd) made of the same bytes: the TPV and SKY records of
// the capture's .log.chk file. Only quantities the receiver reports are
// compared (time, position, ellipsoid height, satellites used, leap
// seconds, position hold); what that decoder computes itself is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/replay.h"

namespace horalux {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Motorola angles come in milliarcseconds: one unit is 2.78e-7 degrees, and
// gpsd prints 9 decimals.
constexpr double kAngleToleranceDeg = 1.0 / 3600000.0 + 1e-9;
// Heights come in centimetres; gpsd prints 4 decimals.
constexpr double kHeightToleranceM = 0.01 + 1e-4;
// One GPS week-number period, in days.
constexpr std::int64_t kRollOverDays = 1024 * 7;

// A UTC time as days since 1970 and milliseconds of the day (gpsd prints
// milliseconds; we print microseconds, rounded here to the millisecond).
struct DayAndMs {
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
};

std::optional<DayAndMs> ParseIsoTime(const std::string& text) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    double seconds = 0.0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lfZ", &year, &month, &day, &hour, &minute,
                    &seconds) != 6) {
        return std::nullopt;
    }
    const auto midnight = CGpsTime::TimeFromFields(year, month, day, 0, 0, 0);
    if (!midnight.has_value()) {
        return std::nullopt;
    }
    return DayAndMs{*midnight / 86400,
                    (hour * 3600 + minute * 60) * 1000 + std::llround(seconds * 1000.0)};
}

// One epoch of the other decoder's output: a TPV and the SKY that follows.
struct ChkEpoch {
    Json tpv;
    Json sky;
};

std::vector<ChkEpoch> ReadChk(const fs::path& path) {
    std::vector<ChkEpoch> epochs;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() != '{') {
            continue;  // the NMEA-like lines
        }
        Json json = Json::parse(line);
        if (json.value("class", "") == "TPV") {
            epochs.push_back(ChkEpoch{std::move(json), Json::object()});
        } else if (json.value("class", "") == "SKY" && !epochs.empty()) {
            epochs.back().sky = std::move(json);
        }
    }
    return epochs;
}

class CIgnoreMessages final : public IMessageSink {
  public:
    void OnFramedMessage(std::string /*message*/) override {}
};

// The date of a capture's "# Date:" header line.
std::optional<std::int64_t> HeaderDate(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    std::string prefix(4096, '\0');
    in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    prefix.resize(static_cast<std::size_t>(in.gcount()));
    CCaptureFeeder feeder(InterfaceMode::MotorolaBinary);
    CIgnoreMessages ignore;
    feeder.Feed({reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()}, ignore);
    return feeder.HeaderDate();
}

class CRecords final : public IReplayOutput {
  public:
    void WriteRecord(std::string_view jsonLine) override {
        Json json = Json::parse(jsonLine);
        if (json.value("class", "") == "SECOND") {
            seconds.push_back(std::move(json));
        } else {
            summary = std::move(json);
        }
    }
    std::vector<Json> seconds;
    Json summary;
};

// What must differ between the two decoders for a capture, and why.
struct CaptureNotes {
    // The receiver's firmware counts 1024 GPS weeks: gpsd reports the date
    // the receiver sent, we report it moved forward to the recording date.
    bool weekRollOver = false;
    // gpsd reports no time at all (the receiver's leap-second count is not
    // known yet, so its "UTC" is GPS time); our records carry the
    // receiver's time and leave out leapSeconds.
    bool leapSecondsUnknown = false;
};

CaptureNotes NotesFor(const std::string& name) {
    if (name == "oncore-binary.log") {
        return {.weekRollOver = true};
    }
    if (name == "oncore-binary-no-utc-offset.log") {
        return {.weekRollOver = true, .leapSecondsUnknown = true};
    }
    return {};
}

const Json* FindSatellite(const Json& sats, int prn, const char* key) {
    for (const Json& sat : sats) {
        if (sat.value(key, -1) == prn) {
            return &sat;
        }
    }
    return nullptr;
}

// leadingSecond: no earlier epoch of gpsd's output had a time.
void CompareTime(const Json& ours, const Json& tpv, const CaptureNotes& notes,
                 std::optional<std::int64_t> headerDate, bool leadingSecond) {
    const auto ourTime = ParseIsoTime(ours.value("time", ""));
    ASSERT_TRUE(ourTime.has_value()) << "our record has no readable time: " << ours.dump();
    if (!tpv.contains("time")) {
        // gpsd gives no time until it has the receiver's leap-second count
        // ("@@Bo", which follows the first position message), and none at
        // all while the receiver reports 0 (not known). We take the
        // receiver's time as it comes.
        EXPECT_TRUE(leadingSecond || notes.leapSecondsUnknown)
            << "gpsd gave no time in the middle of the capture: " << tpv.dump();
        return;
    }
    const auto theirTime = ParseIsoTime(tpv["time"].get<std::string>());
    ASSERT_TRUE(theirTime.has_value());
    EXPECT_NEAR(static_cast<double>(ourTime->msOfDay), static_cast<double>(theirTime->msOfDay), 1.0)
        << "time of day: ours " << ours["time"] << ", gpsd " << tpv["time"];
    if (notes.weekRollOver) {
        // The receiver reports 2000-08-25 for 2020-04-10: gpsd keeps that
        // date, we move it forward by one 1024-week period to the capture's
        // recording date.
        EXPECT_EQ(ourTime->days - theirTime->days, kRollOverDays)
            << "GPS week roll-over not corrected: ours " << ours["time"] << ", gpsd "
            << tpv["time"];
        ASSERT_TRUE(headerDate.has_value());
        EXPECT_EQ(ourTime->days, *headerDate / 86400)
            << "the corrected date is the capture's recording date";
    } else {
        EXPECT_EQ(ourTime->days, theirTime->days)
            << "date: ours " << ours["time"] << ", gpsd " << tpv["time"];
    }
}

void ComparePosition(const Json& ours, const Json& tpv) {
    if (!tpv.contains("lat")) {
        return;  // gpsd saw no fix
    }
    ASSERT_TRUE(ours.contains("lat")) << "the receiver reported a fix: " << tpv.dump();
    EXPECT_NEAR(ours["lat"].get<double>(), tpv["lat"].get<double>(), kAngleToleranceDeg);
    EXPECT_NEAR(ours["lon"].get<double>(), tpv["lon"].get<double>(), kAngleToleranceDeg);
    EXPECT_NEAR(ours["altHAE"].get<double>(), tpv["altHAE"].get<double>(), kHeightToleranceM);
    // altMSL is not compared: gpsd makes it from altHAE and its own geoid
    // model instead of taking the receiver's mean-sea-level height.
}

void CompareStatus(const Json& ours, const Json& tpv, const CaptureNotes& notes) {
    if (tpv.contains("leapseconds")) {
        EXPECT_EQ(ours.value("leapSeconds", 0), tpv["leapseconds"].get<int>()) << "leap seconds";
    }
    if (notes.leapSecondsUnknown) {
        EXPECT_FALSE(ours.contains("leapSeconds"))
            << "the receiver said 0 leap seconds, which means not known: " << ours.dump();
    }
    // gpsd status 7 is a time-only fix: the receiver holds its position.
    if (tpv.value("status", 0) == 7) {
        EXPECT_EQ(ours.value("nav", -1), 1) << "position hold: " << ours.dump();
    } else if (tpv.value("mode", 0) >= 2 && ours.value("nav", -1) != 1) {
        // Outside position hold the fix dimension is the receiver's. (In
        // position hold the receiver state calls it 1, gpsd 3.)
        EXPECT_EQ(ours.value("fix", 0), tpv["mode"].get<int>()) << "fix dimension";
    }
}

// nextSky: gpsd's SKY of the next epoch (null at the last one). The
// visible-satellite list "@@Bb" (elevation, azimuth) follows the position
// message within a second; our record of a second holds it, while gpsd
// writes its SKY at the position message, so gpsd's angles of a second are
// those of the list of the second before. Our angles are therefore
// compared with gpsd's SKY of the next epoch.
void CompareSatellites(const Json& ours, const Json& sky, const Json* nextSky) {
    const Json& ourSats = ours["sats"];
    const Json theirSats = sky.value("satellites", Json::array());
    int ourUsed = 0;
    for (const Json& sat : ourSats) {
        ourUsed += sat["used"].get<bool>() ? 1 : 0;
    }
    if (sky.contains("uSat")) {
        EXPECT_EQ(ourUsed, sky["uSat"].get<int>()) << "satellites used";
        EXPECT_EQ(ours.value("satsUsed", -1), sky["uSat"].get<int>()) << "satsUsed";
    }
    for (const Json& theirs : theirSats) {
        const int prn = theirs["PRN"].get<int>();
        const Json* mine = FindSatellite(ourSats, prn, "prn");
        if (theirs.contains("ss")) {
            // A satellite in a receiver channel: we show it too.
            ASSERT_NE(mine, nullptr) << "PRN " << prn << " is tracked: " << sky.dump();
            EXPECT_EQ((*mine)["cno"].get<int>(), theirs["ss"].get<double>()) << "PRN " << prn;
            EXPECT_EQ((*mine)["used"].get<bool>(), theirs["used"].get<bool>()) << "PRN " << prn;
        }
    }
    // Satellites of the visible list only (no channel, no signal) are not in
    // our grid; where both show one, the angles agree.
    if (nextSky == nullptr) {
        return;
    }
    for (const Json& theirs : nextSky->value("satellites", Json::array())) {
        const int prn = theirs["PRN"].get<int>();
        const Json* mine = FindSatellite(ourSats, prn, "prn");
        if (mine != nullptr && theirs.contains("el") && mine->contains("el")) {
            EXPECT_EQ((*mine)["el"].get<int>(), theirs["el"].get<double>()) << "PRN " << prn;
            EXPECT_EQ((*mine)["az"].get<int>(), theirs["az"].get<double>()) << "PRN " << prn;
        }
    }
    for (const Json& mine : ourSats) {
        EXPECT_NE(FindSatellite(theirSats, mine["prn"].get<int>(), "PRN"), nullptr)
            << "we show a satellite gpsd does not: " << mine.dump();
    }
}

TEST(OncoreReplaySuite, EverySecondAgreesWithTheOtherDecoder) {
    const fs::path folder = fs::path(HORALUX_CORPUS_DIR) / "oncore";
    if (!fs::is_directory(folder)) {
        FAIL() << "no Oncore captures at " << folder;
    }
    int captures = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path log = entry.path();
        const fs::path chk = fs::path(log.string() + ".chk");
        if (log.extension() != ".log" || !fs::exists(chk)) {
            continue;
        }
        SCOPED_TRACE(log.filename().string());
        ++captures;
        const CaptureNotes notes = NotesFor(log.filename().string());

        CRecords records;
        ReplaySummary summary;
        std::string error;
        ASSERT_TRUE(ReplayFile(log.string(), {}, records, summary, error)) << error;
        EXPECT_EQ(summary.mode, InterfaceMode::MotorolaBinary) << "mode detection";
        EXPECT_EQ(summary.badChecksum, 0U);
        EXPECT_EQ(summary.unknown, 0U) << "every framed message is decoded";
        EXPECT_EQ(summary.decoded, summary.framed);

        const std::optional<std::int64_t> recordedDate = HeaderDate(log);

        // One position message per second on both sides: the epochs pair up
        // in order.
        const std::vector<ChkEpoch> epochs = ReadChk(chk);
        ASSERT_EQ(records.seconds.size(), epochs.size())
            << "one record per position message, as gpsd has one TPV per position message";
        bool leading = true;
        for (std::size_t i = 0; i < epochs.size(); ++i) {
            SCOPED_TRACE("second " + std::to_string(i) + ": " + records.seconds[i].dump());
            leading = leading && !epochs[i].tpv.contains("time");
            CompareTime(records.seconds[i], epochs[i].tpv, notes, recordedDate, leading);
            ComparePosition(records.seconds[i], epochs[i].tpv);
            CompareStatus(records.seconds[i], epochs[i].tpv, notes);
            CompareSatellites(records.seconds[i], epochs[i].sky,
                              i + 1 < epochs.size() ? &epochs[i + 1].sky : nullptr);
        }
        EXPECT_EQ(records.summary.value("seconds", 0U), epochs.size());
    }
    EXPECT_GT(captures, 0);
}

// A 12-channel receiver's "@@Ha" makes the decoder ignore "@@Ea" for as
// long as it counts as fresh (five 1PPS edges). The replay's virtual edges
// must keep running when the "@@Ea" that follow are ignored: the capture
// of an 8-channel receiver appended to that of a 12-channel one is decoded
// again from its fifth second on.
TEST(OncoreReplaySuite, EightChannelMessagesCountAgainOnceTheTwelveChannelOneIsStale) {
    const fs::path folder = fs::path(HORALUX_CORPUS_DIR) / "oncore";
    if (!fs::is_directory(folder)) {
        FAIL() << "no Oncore captures at " << folder;
    }
    CRecords records;
    CReplay replay(InterfaceMode::MotorolaBinary, {}, &records);
    for (const char* name : {"oncore-m12.log", "oncore-binary.log"}) {
        std::ifstream in(folder / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        replay.Feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    const ReplaySummary summary = replay.Finish();
    // 10 seconds of "@@Ha", then 12 of "@@Ea" of which the first 4 are
    // ignored.
    EXPECT_EQ(summary.seconds, 18U);
    EXPECT_EQ(records.seconds.size(), 18U);
}

// The offline survey: the summary's average is made by the position
// object the engine uses live, fed the replay's fixes, DOPs and satellites
// and one lock test per second. A receiver reporting 3-D fixes (the
// 8-channel capture) is averaged from its second second on (the first fix
// comes before the first lock test), and the average lies within a few
// metres of every fix it reported. A receiver in position hold (the M12+
// capture: fix dimension 1, its held position each second) gives no
// position to average, as live.
TEST(OncoreReplaySuite, TheOfflineSurveyAveragesTheReportedFixes) {
    const fs::path folder = fs::path(HORALUX_CORPUS_DIR) / "oncore";
    if (!fs::is_directory(folder)) {
        FAIL() << "no Oncore captures at " << folder;
    }
    struct Case {
        const char* name;
        bool averaged;
    };
    for (const Case& c : {Case{"oncore-binary.log", true}, Case{"oncore-m12.log", false}}) {
        SCOPED_TRACE(c.name);
        CRecords records;
        ReplaySummary summary;
        std::string error;
        ASSERT_TRUE(ReplayFile((folder / c.name).string(), {}, records, summary, error)) << error;
        std::vector<const Json*> fixes;
        for (const Json& second : records.seconds) {
            if (second.contains("lat")) {
                fixes.push_back(&second);
            }
        }
        ASSERT_GT(fixes.size(), 5U) << "the capture reports a fix every second";
        if (!c.averaged) {
            EXPECT_EQ(summary.avgCount, 0U) << "position hold is not averaged";
            EXPECT_FALSE(records.summary.contains("avgLat")) << records.summary.dump();
            continue;
        }
        EXPECT_EQ(summary.avgCount, fixes.size() - 1)
            << "every fix after the first second's lock test is averaged";
        ASSERT_TRUE(records.summary.contains("avgLat")) << records.summary.dump();
        const double avgLat = records.summary["avgLat"].get<double>();
        const double avgLon = records.summary["avgLon"].get<double>();
        const double avgHae = records.summary["avgAltHAE"].get<double>();
        constexpr double kMetresPerDegree = 111111.1;
        for (const Json* fix : fixes) {
            const double northM = ((*fix)["lat"].get<double>() - avgLat) * kMetresPerDegree;
            const double eastM = ((*fix)["lon"].get<double>() - avgLon) * kMetresPerDegree *
                                 std::cos(avgLat * std::numbers::pi / 180.0);
            EXPECT_LT(std::hypot(northM, eastM), 5.0) << "fix " << fix->dump();
            EXPECT_LT(std::fabs((*fix)["altHAE"].get<double>() - avgHae), 5.0)
                << "fix " << fix->dump();
        }
        // Not simply the last fix: the fixes moved by more than the
        // average's distance from the last.
        const Json& last = *fixes.back();
        EXPECT_NE(last["lat"].get<double>(), avgLat);
    }
}

// ------------------------------------------------------------ NMEA and u-blox

// Milliseconds since 1970 of an ISO 8601 record time; empty when unreadable.
std::optional<std::int64_t> IsoTimeMs(const std::string& text) {
    const std::optional<DayAndMs> time = ParseIsoTime(text);
    if (!time.has_value()) {
        return std::nullopt;
    }
    return time->days * 86400000 + time->msOfDay;
}

// The time field of an NMEA sentence line that carries the time of its fix
// (GGA, GNS, RMC, ZDA), as milliseconds of the day; empty for other lines.
std::optional<std::int64_t> SentenceMsOfDay(std::string_view line) {
    if (line.size() < 14 || line[0] != '$' || line[6] != ',') {
        return std::nullopt;
    }
    const std::string_view type = line.substr(3, 3);
    if (type != "GGA" && type != "GNS" && type != "RMC" && type != "ZDA") {
        return std::nullopt;
    }
    int hours = 0;
    int minutes = 0;
    double seconds = 0.0;
    const std::string field(line.substr(7, line.find(',', 7) - 7));
    if (field.size() < 6 ||
        std::sscanf(field.c_str(), "%2d%2d%lf", &hours, &minutes, &seconds) != 3) {
        return std::nullopt;
    }
    return (hours * 3600 + minutes * 60) * 1000 + std::llround(seconds * 1000.0);
}

// Field `n` of a sentence line (0 is "$GPGGA"); empty past the last.
std::string_view SentenceField(std::string_view line, int n) {
    for (int i = 0; i < n; ++i) {
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos) {
            return {};
        }
        line.remove_prefix(comma + 1);
    }
    return line.substr(0, line.find_first_of(",*"));
}

// What gpsd made of one capture.
struct ChkTimeline {
    // The TPV of each time (ms since 1970) and the SKY that followed it.
    std::map<std::int64_t, ChkEpoch> epochs;
    // Satellites used as gpsd took them from each GGA sentence (the uSat of
    // the SKY written right after it), by the sentence's millisecond of the
    // day.
    std::map<std::int64_t, int> ggaUsed;
    // Milliseconds of the day of the GGA sentences that carry a position.
    std::set<std::int64_t> ggaPositions;
    bool hasSentences = false;  // the file shows the NMEA sentences it decoded
    // Every satellite gpsd's SKY records name by system and number
    // (gnssid, svid: the u-blox numbering).
    std::set<std::pair<int, int>> skyIdentities;
};

// gpsd writes a TPV after each sentence with the time it holds. After a
// sentence that names another second without a valid fix (an RMC with
// status V) that is still the time of the second before, with the fix
// taken away: a TPV whose time is not that of the last sentence with a
// time field is skipped. Of the TPVs of one time, the last
// holds everything gpsd gathered for it.
//
// receiverSentences: the file's "$" lines are the receiver's NMEA sentences
// (an NMEA capture). In a UBX capture's file they are gpsd's own NMEA
// output and are not read.
ChkTimeline ReadChkTimeline(const fs::path& path, bool receiverSentences) {
    ChkTimeline timeline;
    std::ifstream in(path);
    std::string line;
    std::optional<std::int64_t> sentenceMs;  // of the last sentence line with a time
    std::optional<std::int64_t> lastTime;    // of the last TPV taken
    bool afterGga = false;
    while (std::getline(in, line)) {
        if (line.starts_with('$')) {
            if (!receiverSentences) {
                continue;
            }
            timeline.hasSentences = true;
            if (const std::optional<std::int64_t> ms = SentenceMsOfDay(line)) {
                sentenceMs = ms;
            }
            afterGga = line.size() > 6 && std::string_view(line).substr(3, 3) == "GGA";
            if (afterGga && sentenceMs.has_value() && !SentenceField(line, 2).empty()) {
                timeline.ggaPositions.insert(*sentenceMs);  // its latitude is given
            }
            continue;
        }
        if (line.empty() || line.front() != '{') {
            continue;
        }
        Json json = Json::parse(line);
        const std::string type = json.value("class", "");
        if (type == "SKY") {
            for (const Json& sat : json.value("satellites", Json::array())) {
                if (sat.contains("gnssid") && sat.contains("svid")) {
                    timeline.skyIdentities.emplace(sat["gnssid"].get<int>(),
                                                   sat["svid"].get<int>());
                }
            }
            if (afterGga && sentenceMs.has_value() && json.contains("uSat")) {
                timeline.ggaUsed[*sentenceMs] = json["uSat"].get<int>();
            }
            if (lastTime.has_value()) {
                timeline.epochs[*lastTime].sky = std::move(json);
            }
            continue;
        }
        if (type != "TPV" || !json.contains("time")) {
            continue;
        }
        const std::optional<std::int64_t> time = IsoTimeMs(json["time"].get<std::string>());
        if (!time.has_value() || (sentenceMs.has_value() && *sentenceMs != *time % 86400000)) {
            continue;
        }
        lastTime = time;
        timeline.epochs[*time] = ChkEpoch{std::move(json), Json::object()};
    }
    return timeline;
}

// The differences between gpsd and us that a capture may show, each for a
// reason its table entry gives.
enum GnssDifference : unsigned {
    kNoDifference = 0,
    // gpsd names seconds with a fix for which we write no record: our
    // decoder takes no time from the messages this receiver sends.
    kSecondsMissing = 1U << 0U,
    // gpsd's date differs; the time of day is compared.
    kDate = 1U << 1U,
    // gpsd shows a position where our record has none.
    kPositionMissing = 1U << 2U,
    // Our record shows a position where gpsd has none.
    kPositionExtra = 1U << 3U,
    // Both show a position, from different messages of the receiver.
    kPositionOtherMessage = 1U << 4U,
    // Satellites used differ.
    kSatsUsed = 1U << 5U,
    // gpsd gives the leap-second count (GPS minus UTC) and our record gives
    // another or none.
    kLeapSeconds = 1U << 6U,
    // gpsd gives the receiver clock's bias and drift (NAV-CLOCK) and our
    // record gives others or none.
    kRxClock = 1U << 7U,
    // Our record names a satellite by a system and number that none of
    // gpsd's SKY records names.
    kSatelliteIdentity = 1U << 8U,
};

struct GnssCapture {
    const char* name;  // in nmea/ or ubx/
    unsigned differences = kNoDifference;
    const char* reason = "";
};

constexpr const char* kHighRateSolution =
    "gpsd writes TPVs from HNR-PVT (the high-rate fused solution) too; where its TPV of a "
    "second is HNR's, ours is NAV-PVT's";
constexpr const char* kGgaAndNavSat =
    "NMEA and UBX mixed: gpsd counts the GGA's satellites (at most 12), ours are NAV-SAT's "
    "satellites flagged used, which comes after the NMEA sentences";

// Every NMEA and u-blox capture of the corpus; a new capture must be added
// here. Common to all: positions are taken from GGA (NMEA) or NAV-PVT and
// NAV-POSLLH (UBX; NAV-SOL's ECEF position where neither is sent), so a second whose only position
// is in RMC (no GGA in the capture for it) is compared for its time only, and gpsd's "mode" is not
// compared (it derives it from whichever sentence came last).
constexpr GnssCapture kGnssCaptures[] = {
    {"GPSmap-76S.log"},
    {"bt451.log"},
    {"bu353-glonass.log"},
    {"et-332.log"},
    {"firefly-II.log"},
    {"foretrex-201.log"},
    {"garmin-10x.log"},
    {"garmin-geko201.log"},
    {"garmin15x.log"},
    {"garmin17n.log"},
    {"garmin25lp.log", kPositionMissing,
     "its first fix's GGA has quality 1 with 0 satellites used: fix type \"no fix\" for us"},
    {"garmin38.log"},
    {"gr601-w.log"},
    {"gr8013-w.log"},
    {"hp58534a.log"},
    {"jl-micro-jlt.log"},
    {"meinberg-gps164.log"},
    {"navika-100-fix.log"},
    {"neo-m8n.log", kDate,
     "RMC's two-digit year 15: gpsd moves it to 2034 by its own week roll-over guess"},
    {"nl2008u.log"},
    {"nl402u.log"},
    {"nl551e.log"},
    {"nmea-fuzzy-cases.log"},
    {"oncore.log"},
    {"polarx2.log"},
    {"rx210.log"},
    {"skytraq-fix.log"},
    {"tn204.log", kSecondsMissing,
     "every other second has only GLL, from which our decoder takes no time"},
    {"tomtom-mkII.log"},
    {"ublox-8.log"},
    {"ublox-f9p-hpnmea.log"},
    {"ublox-lea-4h.log"},
    {"ublox-lea-4s.log"},
    {"ublox-lea-5h.log", kSecondsMissing,
     "the second after the capture's gap has GGA but no RMC or ZDA, the sentences our decoder "
     "takes the date from"},
    {"ublox-lea-5q.log"},
    {"ublox-zed-f9p-nmea.log"},
    {"navisys-gr701w.log", kPositionMissing,
     "in 3 seconds NAV-SOL flags its fix not valid (gpsFixOK clear): no position for us, gpsd "
     "shows it"},
    {"navisys-gr8013.log"},
    {"ublox-8-time.log"},
    {"ublox-aek-4t.log", kSecondsMissing,
     "gpsd names the first epoch (NAV-SOL, GPS time) 23:11:19.999 with its own leap-second "
     "count 18, before the NAV-TIMEGPS of that epoch gives the receiver's 14; ours is "
     "23:11:23.999"},
    {"ublox-f9p-rtcm.log"},
    {"ublox-glo.log", kPositionMissing | kSatsUsed,
     "NAV-PVT flags its fixes not valid (gnssFixOK clear): no position for us, gpsd shows it; "
     "in 8 seconds gpsd counts more satellites used than NAV-PVT's numSV and NAV-SAT's "
     "svUsed flags, which agree"},
    {"ublox-lea-m8f.log"},
    {"ublox-ned-m8t-sbfrx3.log"},
    {"ublox-neo-m8l.log", kPositionOtherMessage, kHighRateSolution},
    {"ublox-neo-m8n.log"},
    {"ublox-neo-m8p.log"},
    {"ublox-neo-m8t-s.log"},
    {"ublox-neo-m8t.log"},
    {"ublox-neo-m8u-hnr.log", kSecondsMissing | kPositionOtherMessage, kHighRateSolution},
    {"ublox-neo-m8u.log"},
    {"ublox-x20p.log", kSatsUsed,
     "gpsd's SKY of a second is often NAV-SIG's, counting the signals used (66 to 73, several "
     "per satellite); ours are NAV-SAT's satellites flagged used"},
    {"ublox-zed-f9p-hp.log", kPositionOtherMessage,
     "gpsd shows NAV-HPPOSLLH's 0.1 mm position, we NAV-PVT's 1e-7 degree one"},
    {"ublox-zed-f9p-rtk.log"},
    {"ublox-zed-f9p-sfrbx.log"},
    {"ublox-zed-f9r.log", kSatsUsed, kGgaAndNavSat},
    {"ublox-zed-f9t-rtcm3.log"},
    {"ublox-zed-f9t-ubx_nmea_l5.log", kSatsUsed, kGgaAndNavSat},
    {"ublox-zoe-m8b-logbatch.log"},
    {"ublox-zoe-m8b-logretrieve.log"},
    {"ublox8-uniqid-monhw.log", kPositionOtherMessage,
     "in its last second gpsd shows the position of the RMC after the UBX messages (to "
     "1e-5 minute), we NAV-PVT's"},
};

// Both decoders print degrees to 1e-9 and heights to the millimetre (gpsd
// to 0.1 mm): what is left is rounding of the last printed digit.
constexpr double kGnssAngleToleranceDeg = 2e-9;
constexpr double kGnssHeightToleranceM = 1.1e-3;

// Counts of what differed in one capture, by kind.
struct GnssTally {
    int matched = 0;    // our records with a gpsd TPV of the same time
    int gpsdFixes = 0;  // gpsd's seconds with a fix
    std::map<GnssDifference, std::vector<std::string>> found;
    void Note(GnssDifference kind, std::string what) { found[kind].push_back(std::move(what)); }
};

void CompareGnssSecond(const Json& ours, std::int64_t timeMs, const ChkEpoch& theirs,
                       const ChkTimeline& timeline, GnssTally& tally) {
    const Json& tpv = theirs.tpv;
    const std::int64_t msOfDay = timeMs % 86400000;
    // gpsd's position of an NMEA capture may be RMC's; ours is GGA's.
    const bool comparable = !timeline.hasSentences || timeline.ggaPositions.contains(msOfDay);
    const bool theirFix = tpv.value("mode", 0) >= 2 && tpv.contains("lat");
    const std::string where =
        ours.value("time", "") + ": ours " + ours.dump() + "\n  gpsd " + tpv.dump();
    if (theirFix && comparable && !ours.contains("lat")) {
        tally.Note(kPositionMissing, where);
    } else if (!theirFix && ours.contains("lat")) {
        tally.Note(kPositionExtra, where);
    } else if (theirFix && ours.contains("lat")) {
        const bool same = std::fabs(ours["lat"].get<double>() - tpv["lat"].get<double>()) <=
                              kGnssAngleToleranceDeg &&
                          std::fabs(ours["lon"].get<double>() - tpv["lon"].get<double>()) <=
                              kGnssAngleToleranceDeg &&
                          (!tpv.contains("altHAE") || !ours.contains("altHAE") ||
                           std::fabs(ours["altHAE"].get<double>() - tpv["altHAE"].get<double>()) <=
                               kGnssHeightToleranceM);
        if (!same) {
            tally.Note(kPositionOtherMessage, where);
        }
    }
    // gpsd gives NMEA receivers a leap-second count of its own; a u-blox
    // receiver's comes from the receiver.
    if (!timeline.hasSentences && tpv.contains("leapseconds") &&
        ours.value("leapSeconds", 0) != tpv["leapseconds"].get<int>()) {
        tally.Note(kLeapSeconds, where);
    }
    if (tpv.contains("clockbias") &&
        (!ours.contains("rxClockBiasNs") ||
         ours["rxClockBiasNs"].get<double>() != tpv["clockbias"].get<double>() ||
         ours["rxClockDriftNsPerS"].get<double>() != tpv.value("clockdrift", 0.0))) {
        tally.Note(kRxClock, where);
    }
    // Satellites used: of an NMEA capture the GGA count, which gpsd puts in
    // the SKY right after the GGA; of a UBX capture the SKY of the epoch.
    std::optional<int> theirUsed;
    if (timeline.hasSentences) {
        if (const auto it = timeline.ggaUsed.find(msOfDay); it != timeline.ggaUsed.end()) {
            theirUsed = it->second;
        }
    } else if (theirs.sky.contains("uSat")) {
        theirUsed = theirs.sky["uSat"].get<int>();
    }
    if (theirUsed.has_value() && ours.contains("satsUsed") &&
        ours["satsUsed"].get<int>() != *theirUsed) {
        tally.Note(kSatsUsed, where + "\n  gpsd uSat " + std::to_string(*theirUsed));
    }
}

// Replays one capture and compares every record of ours with gpsd's TPV of
// the same time (the millisecond, as receivers of several fixes a second
// give it), and every second gpsd had a fix for with our records.
GnssTally CompareGnssCapture(const fs::path& log, InterfaceMode expectedMode,
                             const GnssCapture& notes) {
    GnssTally tally;
    CRecords records;
    ReplaySummary summary;
    std::string error;
    EXPECT_TRUE(ReplayFile(log.string(), {}, records, summary, error)) << error;
    EXPECT_EQ(summary.mode, expectedMode) << "mode detection";
    const ChkTimeline timeline = ReadChkTimeline(fs::path(log.string() + ".chk"),
                                                 expectedMode == InterfaceMode::GenericNmea);

    std::set<std::int64_t> ourSeconds;  // days * 86400 + second of the day
    std::optional<std::int64_t> previous;
    for (const Json& ours : records.seconds) {
        const std::optional<std::int64_t> timeMs = IsoTimeMs(ours.value("time", ""));
        EXPECT_TRUE(timeMs.has_value()) << "our record has no readable time: " << ours.dump();
        if (!timeMs.has_value()) {
            continue;
        }
        // One record per second, in the order of the capture.
        EXPECT_TRUE(!previous.has_value() || *timeMs / 1000 != *previous / 1000)
            << "two records of one second: " << ours.dump();
        previous = timeMs;
        ourSeconds.insert(*timeMs / 1000);
        if (expectedMode == InterfaceMode::UbloxUbx) {
            for (const Json& sat : ours["sats"]) {
                if (!sat.contains("gnss")) {
                    tally.Note(kSatelliteIdentity, "no system and number: " + sat.dump());
                } else if (!timeline.skyIdentities.contains(
                               {sat["gnss"].get<int>(), sat["sv"].get<int>()})) {
                    tally.Note(kSatelliteIdentity, ours.value("time", "") + ": " + sat.dump());
                }
            }
        }
        auto it = timeline.epochs.find(*timeMs);
        if (it == timeline.epochs.end()) {
            // The same time of day on another date.
            it = std::find_if(timeline.epochs.begin(), timeline.epochs.end(), [&](const auto& e) {
                return e.first % 86400000 == *timeMs % 86400000;
            });
            if (it != timeline.epochs.end()) {
                tally.Note(kDate, ours.value("time", "") + " vs " + it->second.tpv.dump());
            }
        }
        if (it == timeline.epochs.end()) {
            continue;  // gpsd wrote no time for this second
        }
        ++tally.matched;
        CompareGnssSecond(ours, *timeMs, it->second, timeline, tally);
    }
    for (const auto& [timeMs, epoch] : timeline.epochs) {
        const bool fix = epoch.tpv.value("mode", 0) >= 2;
        tally.gpsdFixes += fix ? 1 : 0;
        const bool covered =
            (notes.differences & kDate) != 0
                ? std::any_of(ourSeconds.begin(), ourSeconds.end(),
                              [&](std::int64_t s) { return s % 86400 == timeMs / 1000 % 86400; })
                : ourSeconds.contains(timeMs / 1000);
        if (fix && !covered) {
            tally.Note(kSecondsMissing, epoch.tpv.dump());
        }
    }
    return tally;
}

const char* DifferenceName(GnssDifference kind) {
    switch (kind) {
        case kSecondsMissing:
            return "gpsd has a fix for a second we write no record for";
        case kDate:
            return "dates differ";
        case kPositionMissing:
            return "gpsd shows a position our record lacks";
        case kPositionExtra:
            return "our record shows a position gpsd lacks";
        case kPositionOtherMessage:
            return "positions differ";
        case kSatsUsed:
            return "satellites used differ";
        case kLeapSeconds:
            return "leap seconds differ";
        case kRxClock:
            return "receiver clock bias or drift differ";
        case kSatelliteIdentity:
            return "a satellite's system and number unknown to gpsd";
        default:
            return "?";
    }
}

TEST(GnssReplaySuite, EverySecondAgreesWithTheOtherDecoderExceptWhereListed) {
    const fs::path corpus(HORALUX_CORPUS_DIR);
    const std::pair<const char*, InterfaceMode> folders[] = {
        {"nmea", InterfaceMode::GenericNmea},
        {"ubx", InterfaceMode::UbloxUbx},
    };
    int captures = 0;
    for (const auto& [folderName, mode] : folders) {
        const fs::path folder = corpus / folderName;
        if (!fs::is_directory(folder)) {
            ADD_FAILURE() << "no captures at " << folder;
            continue;
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            const fs::path log = entry.path();
            if (log.extension() != ".log" || !fs::exists(log.string() + ".chk")) {
                continue;
            }
            const std::string name = log.filename().string();
            SCOPED_TRACE(std::string(folderName) + "/" + name);
            const auto* notes = std::find_if(std::begin(kGnssCaptures), std::end(kGnssCaptures),
                                             [&](const GnssCapture& c) { return name == c.name; });
            ASSERT_NE(notes, std::end(kGnssCaptures))
                << "a capture missing from kGnssCaptures: list it, with the differences it "
                   "shows and why";
            ++captures;
            const GnssTally tally = CompareGnssCapture(log, mode, *notes);
            for (const auto& [kind, cases] : tally.found) {
                EXPECT_NE(notes->differences & kind, 0U)
                    << DifferenceName(kind) << " in " << cases.size() << " second(s), first:\n"
                    << cases.front();
            }
            for (unsigned kind = 1; kind <= notes->differences; kind <<= 1U) {
                EXPECT_TRUE((notes->differences & kind) == 0 ||
                            tally.found.contains(static_cast<GnssDifference>(kind)))
                    << "listed, but no longer seen: "
                    << DifferenceName(static_cast<GnssDifference>(kind)) << " (" << notes->reason
                    << ")";
            }
            if (tally.gpsdFixes > 0 && (notes->differences & kSecondsMissing) == 0) {
                EXPECT_GT(tally.matched, 0) << "no record of ours matched a time of gpsd's";
            }
        }
    }
    EXPECT_GT(captures, 0) << "no NMEA or u-blox captures at " << corpus;
}

// The grouping of sentences into seconds does not depend on the order a
// receiver sends them in: RMC before GGA (rx210, a u-blox 8) and GGA before
// RMC (garmin25lp) both give each second the fix of its own GGA.
TEST(GnssReplaySuite, EachSecondCarriesTheFixOfItsOwnGga) {
    const fs::path folder = fs::path(HORALUX_CORPUS_DIR) / "nmea";
    if (!fs::is_directory(folder)) {
        FAIL() << "no NMEA captures at " << folder;
    }
    for (const char* name : {"rx210.log", "garmin25lp.log", "nl402u.log"}) {
        SCOPED_TRACE(name);
        // Our fix of each second against the GGA sentence of that second.
        std::map<std::int64_t, double> ggaLatByMs;
        std::ifstream in(folder / name);
        std::string line;
        while (std::getline(in, line)) {
            const std::optional<std::int64_t> ms = SentenceMsOfDay(line);
            int degrees = 0;
            double minutes = 0.0;
            char hemisphere = 0;
            if (ms.has_value() && line.compare(3, 3, "GGA") == 0 &&
                std::sscanf(line.c_str() + line.find(',', 7) + 1, "%2d%lf,%c", &degrees, &minutes,
                            &hemisphere) == 3) {
                ggaLatByMs[*ms] = (degrees + minutes / 60.0) * (hemisphere == 'S' ? -1 : 1);
            }
        }
        CRecords records;
        ReplaySummary summary;
        std::string error;
        ASSERT_TRUE(ReplayFile((folder / name).string(), {}, records, summary, error)) << error;
        int compared = 0;
        for (const Json& ours : records.seconds) {
            const auto ms = IsoTimeMs(ours.value("time", ""));
            ASSERT_TRUE(ms.has_value());
            const auto gga = ggaLatByMs.find(*ms % 86400000);
            if (gga == ggaLatByMs.end() || !ours.contains("lat")) {
                continue;
            }
            ++compared;
            EXPECT_NEAR(ours["lat"].get<double>(), gga->second, 1e-8)
                << "the record of " << ours["time"] << " carries another second's fix";
        }
        EXPECT_GT(compared, 4);
    }
}

// ------------------------------------------------------------ CMC

// gpsd's TPV of each second with the satellite SKY it wrote before it
// (gpsd writes that SKY at the satellite message of the same second).
struct CmcChkSecond {
    Json tpv;
    Json sky;
};

std::map<std::int64_t, CmcChkSecond> ReadCmcChk(const fs::path& path) {
    std::map<std::int64_t, CmcChkSecond> seconds;
    std::ifstream in(path);
    std::string line;
    Json lastSky = Json::object();
    while (std::getline(in, line)) {
        if (line.empty() || line.front() != '{') {
            continue;
        }
        Json json = Json::parse(line);
        if (json.value("class", "") == "SKY" && json.contains("satellites")) {
            lastSky = std::move(json);
        } else if (json.value("class", "") == "TPV" && json.contains("time")) {
            const std::optional<std::int64_t> ms = IsoTimeMs(json["time"].get<std::string>());
            if (ms.has_value()) {
                seconds[*ms] = CmcChkSecond{std::move(json), lastSky};
            }
        }
    }
    return seconds;
}

// Metres between two positions close together (an equirectangular
// approximation, exact enough below a kilometre).
double DistanceM(double latA, double lonA, double latB, double lonB) {
    constexpr double kMetresPerDegree = 111320.0;
    const double north = (latA - latB) * kMetresPerDegree;
    const double east =
        (lonA - lonB) * kMetresPerDegree * std::cos(latA * std::numbers::pi / 180.0);
    return std::hypot(north, east);
}

// Every CMC capture, replayed in both CMC modes and with the mode
// detected, agrees second by second with gpsd's records of the same bytes:
// the time, the position within 1 m (the ellipsoid height too) and the
// satellites used. Differences, each with its reason:
// - satellite numbers: the satellite message carries the GPS satellite
//   number minus 1 in bits 0-4 (0 there and the SBAS number minus 88 in the
//   fourth byte for SBAS), which gpsd reads as the number itself, so each of
//   its numbers is one lower than ours. Ours fit the sky: the SBAS pair
//   138/135 at azimuths 172/203 are the two WAAS satellites seen from the
//   capture's place, and gpsd's "PRN 1", used in the fix, was a satellite
//   set unhealthy during 2009;
// - azimuths of 256 degrees and more: bit 0 of the fourth byte is the
//   azimuth's ninth bit, which gpsd adds as 2 instead of 256;
// - the height above mean sea level is not compared: gpsd makes it with
//   its own geoid model, we with ours (the receiver reports only the
//   ellipsoid height).
TEST(CmcReplaySuite, EverySecondAgreesWithTheOtherDecoder) {
    const fs::path folder = fs::path(HORALUX_CORPUS_DIR) / "cmc";
    if (!fs::is_directory(folder)) {
        FAIL() << "no CMC captures at " << folder;
    }
    int captures = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path log = entry.path();
        const fs::path chk = fs::path(log.string() + ".chk");
        if (log.extension() != ".log" || !fs::exists(chk)) {
            continue;
        }
        ++captures;
        const std::map<std::int64_t, CmcChkSecond> theirs = ReadCmcChk(chk);
        ASSERT_FALSE(theirs.empty()) << "gpsd's records of " << log;
        for (const std::optional<InterfaceMode> mode :
             {std::optional<InterfaceMode>(), std::optional(InterfaceMode::CmcAllstar),
              std::optional(InterfaceMode::CmcSuperstarRxOnly)}) {
            SCOPED_TRACE(log.filename().string() + " mode " +
                         (mode ? std::to_string(static_cast<int>(*mode)) : "detected"));
            CRecords records;
            ReplaySummary summary;
            std::string error;
            ReplayOptions options;
            options.mode = mode;
            ASSERT_TRUE(ReplayFile(log.string(), options, records, summary, error)) << error;
            EXPECT_EQ(summary.mode, mode.value_or(InterfaceMode::CmcAllstar)) << "mode detection";
            EXPECT_EQ(summary.badChecksum, 0U);
            EXPECT_EQ(summary.unknown, 0U) << "every framed message is decoded";
            EXPECT_GT(summary.framed, 0U);
            EXPECT_EQ(summary.decoded, summary.framed);
            ASSERT_EQ(records.seconds.size(), theirs.size())
                << "one record for each second gpsd reported";

            for (const Json& ours : records.seconds) {
                SCOPED_TRACE(ours.dump());
                const std::optional<std::int64_t> ms = IsoTimeMs(ours.value("time", ""));
                ASSERT_TRUE(ms.has_value());
                const auto it = theirs.find(*ms);
                ASSERT_NE(it, theirs.end()) << "gpsd has no second " << ours["time"];
                const Json& tpv = it->second.tpv;
                const Json& sky = it->second.sky;

                ASSERT_TRUE(ours.contains("lat"));
                EXPECT_LT(DistanceM(ours["lat"].get<double>(), ours["lon"].get<double>(),
                                    tpv["lat"].get<double>(), tpv["lon"].get<double>()),
                          1.0);
                EXPECT_NEAR(ours["altHAE"].get<double>(), tpv["altHAE"].get<double>(), 1.0);
                EXPECT_EQ(ours.value("fix", 0), tpv.value("mode", -1)) << "fix dimension";

                ASSERT_TRUE(sky.contains("uSat")) << sky.dump();
                EXPECT_EQ(ours.value("satsUsed", -1), sky["uSat"].get<int>()) << "satsUsed";
                int used = 0;
                for (const Json& sat : ours["sats"]) {
                    used += sat["used"].get<bool>() ? 1 : 0;
                }
                EXPECT_EQ(used, sky["uSat"].get<int>()) << "satellites marked used";
                // Each satellite gpsd saw with a signal is ours one number up.
                for (const Json& their : sky["satellites"]) {
                    if (their.value("ss", 0.0) <= 0.0) {
                        continue;  // no channel: not in our grid
                    }
                    const int prn = their["PRN"].get<int>() + 1;
                    const Json* mine = FindSatellite(ours["sats"], prn, "prn");
                    ASSERT_NE(mine, nullptr) << "PRN " << prn;
                    EXPECT_EQ((*mine)["cno"].get<int>(), their["ss"].get<double>()) << prn;
                    EXPECT_EQ((*mine)["el"].get<int>(), their["el"].get<double>()) << prn;
                    EXPECT_EQ((*mine)["used"].get<bool>(), their["used"].get<bool>()) << prn;
                    const int az = (*mine)["az"].get<int>();
                    EXPECT_EQ(az < 256 ? az : az - 256 + 2, their["az"].get<double>()) << prn;
                }
            }
        }
    }
    EXPECT_GT(captures, 0);
}

}  // namespace
}  // namespace horalux
