// The replay suite: every Motorola Oncore capture of the corpus is replayed
// and each second's receiver-reported quantities are compared with what
// another decoder (gpsd) made of the same bytes: the TPV and SKY records of
// the capture's .log.chk file. Only quantities the receiver reports are
// compared (time, position, ellipsoid height, satellites, leap seconds,
// position hold); what that decoder computes itself is not.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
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
        GTEST_SKIP() << "no Oncore captures at " << folder;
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
        GTEST_SKIP() << "no Oncore captures at " << folder;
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

}  // namespace
}  // namespace horalux
