/*
 * Tests the replay engine: how the capture feeder splits comment lines from receiver bytes, how
 * the interface mode is detected, how SECOND and SUMMARY records are formatted, and how CReplay
 * groups messages into seconds. Helpers build checksummed frames for each protocol, and
 * CCollectSink and CCollectOutput gather framed messages and JSON lines for comparison.
 * ReplayTest::Run gives CReplay a factory that returns a CScriptedDecoder, keeps a copy of its
 * newSeconds counter, feeds the capture in chunks, reads EarliestPlausibleTime and then calls
 * Finish. The NMEA and UBX tests build CReplay with no factory and check the records it writes
 * from real protocol bytes.
 */
#include "engine/replay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocols/cmc/cmc_checksum.h"
#include "protocols/nmea/nmea_checksum.h"
#include "protocols/oncore/oncore_frame.h"
#include "protocols/ubx/ubx_checksum.h"

namespace horalux {
namespace {

using Json = nlohmann::json;

// The span views the same storage as text without copying, so it is only valid while that storage
// lives; every call here passes it to Feed or DetectInterfaceMode within the same full expression.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "$" + body + "*hh" + CR LF.
std::string NmeaLine(std::string_view body) {
    return AppendNmeaChecksum("$" + std::string(body)) + "\r\n";
}

// "@@" + identity + payload + checksum + CR LF.
std::string MotorolaFrame(std::string_view identityAndPayload) {
    return AppendMotorolaChecksum("@@" + std::string(identityAndPayload)) + "\r\n";
}

// A UBX frame of class 0x01 id 0x20 with the given payload.
std::string UbxFrame(std::string_view payload) {
    std::string frame("\xB5\x62\x01\x20", 4);
    // The payload length goes in as two little-endian bytes, low byte first: "payload" has 7
    // bytes, so 0x07 then 0x00.
    frame += static_cast<char>(payload.size() & 0xFF);
    frame += static_cast<char>(payload.size() >> 8);
    frame += payload;
    return AppendUbxChecksum(frame);
}

// A CMC frame of identity 20 with the given payload.
std::string CmcFrame(std::string_view payload) {
    std::string frame;
    frame += '\x01';
    frame += static_cast<char>(20);
    // The byte after the identity is its complement masked to 8 bits, 235 for identity 20.
    frame += static_cast<char>(~20 & 0xFF);
    // Only the low 8 bits of the payload length are kept, so the length byte is only correct for
    // payloads of up to 255 bytes.
    frame += static_cast<char>(payload.size());
    frame += payload;
    return AppendCmcChecksum(frame);
}

// A count of zero or less returns an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Keeps each framed message in the order the framer passed it, taking ownership by move.
class CCollectSink final : public IMessageSink {
  public:
    void OnFramedMessage(std::string message) override { messages.push_back(std::move(message)); }
    std::vector<std::string> messages;
};

class CCollectOutput final : public IReplayOutput {
  public:
    // Each view is copied into a std::string, so the stored lines do not depend on the caller's
    // buffer.
    void WriteRecord(std::string_view jsonLine) override { lines.emplace_back(jsonLine); }
    // Parses lazily, so a test sees a malformed line only when it asks for the parsed records.
    [[nodiscard]] std::vector<Json> Parsed() const {
        std::vector<Json> out;
        for (const std::string& line : lines) {
            out.push_back(Json::parse(line));  // throws (fails the test) on bad JSON
        }
        return out;
    }
    std::vector<std::string> lines;
};

// ------------------------------------------------------------ capture format

TEST(CaptureDate, ReadsTheDateAtTheStartOfAHeaderValue) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> expected;
    };
    // Each expected value is the Unix time of midnight UTC on the date. The time of day is
    // ignored, so "13:22:00 UTC" and "T04:50:00Z" both give 1586476800. The cases reject 29
    // February in a non-leap year, month 13, a two-digit year, a character directly after the day,
    // slashes and an empty value, and they accept one leading space.
    const Case cases[] = {
        {"2020-04-10 13:22:00 UTC", 1586476800},
        {" 2026-01-21", 1768953600},
        {"2020-02-29", 1582934400},
        {"2020-04-10T04:50:00Z", 1586476800},
        {"2021-02-29", std::nullopt},
        {"2020-13-01", std::nullopt},
        {"20-04-10", std::nullopt},
        {"2020-04-10x", std::nullopt},
        {"2020/04/10", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseCaptureDate(c.text), c.expected) << "header value \"" << c.text << "\"";
    }
}

TEST(CaptureFeeder, TheHeaderDateIsTheDateOfTheDateLine) {
    // "#Date:" without a space and a CR LF line end are both accepted. When there are two date
    // lines the first is kept, and "Dated:" or a value that is not a date leaves the date empty.
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"# Date: 2026-01-21\n", 1768953600},
        {"#Date: 2026-01-21\r\n", 1768953600},
        {"# Date: 2020-04-10 13:22:00 UTC\n# Date: 2026-01-21\n", 1586476800},
        {"# Date: yesterday\n", std::nullopt},
        {"# Dated: 2026-01-21\n", std::nullopt},
        {"# Name: x\n", std::nullopt},
    };
    for (const auto& [header, date] : cases) {
        // A fresh feeder per case, so no header state carries over from the previous case.
        CCaptureFeeder feeder(InterfaceMode::MotorolaBinary);
        CCollectSink sink;
        feeder.Feed(Bytes(header), sink);
        // A receiver frame follows the header so that the header is closed before HeaderDate is
        // read.
        feeder.Feed(Bytes(MotorolaFrame(std::string("Bo\x12", 3))), sink);
        EXPECT_EQ(feeder.HeaderDate(), date) << header;
    }
}

TEST(CaptureFeeder, LeadingCommentsAreTheHeaderAndItsDateIsKept) {
    const std::string capture = "# Name: test\n# Date: 2020-04-10 04:50:00 UTC\n#\n" +
                                NmeaLine("GPZDA,045000.00,10,04,2020,00,00");
    CCaptureFeeder feeder(InterfaceMode::GenericNmea);
    CCollectSink sink;
    feeder.Feed(Bytes(capture), sink);
    EXPECT_EQ(feeder.HeaderDate(), std::optional<std::int64_t>(1586476800));
    // The bare "#" line counts as a comment too, which gives 3.
    EXPECT_EQ(feeder.CommentLines(), 3U);
    ASSERT_EQ(sink.messages.size(), 1U);
    // The framed message has no "*hh" checksum and no CR LF.
    EXPECT_EQ(sink.messages[0], "$GPZDA,045000.00,10,04,2020,00,00");
    // BodyBytes counts only the receiver line, not the 3 comment lines.
    EXPECT_EQ(feeder.BodyBytes(), NmeaLine("GPZDA,045000.00,10,04,2020,00,00").size());
    EXPECT_TRUE(feeder.AtMessageBoundary());
}

TEST(CaptureFeeder, ADateLineAfterTheFirstReceiverByteIsNotTheHeader) {
    // The date line comes after an NMEA line, so it is counted as a comment but not read as the
    // header.
    const std::string capture = NmeaLine("GPGGA,1") + "# Date: 2020-04-10\n" + NmeaLine("GPGGA,2");
    CCaptureFeeder feeder(InterfaceMode::GenericNmea);
    CCollectSink sink;
    feeder.Feed(Bytes(capture), sink);
    EXPECT_FALSE(feeder.HeaderDate().has_value());
    EXPECT_EQ(feeder.CommentLines(), 1U);
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"$GPGGA,1", "$GPGGA,2"}));
}

// A '#' that starts a line inside a binary frame is payload, not a comment;
// a '#' line after a complete frame is a comment. Chunk sizes must not
// matter.
TEST(CaptureFeeder, HashInsideABinaryFrameIsDataAndAfterItAComment) {
    // The explicit length 6 keeps the embedded NUL bytes. The frame is "@@" (2) plus 6 bytes plus
    // a 1-byte checksum plus CR LF (2), which makes 11. Its payload holds "\n#", so a '#' starts a
    // line inside the frame.
    const std::string frame = MotorolaFrame(std::string("Ay\x00\n#\x00", 6));
    ASSERT_EQ(frame.size(), 11U);
    const std::string capture =
        "# header\n" + frame + "# between frames\n" + frame + "#tail without line end";
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{5}, capture.size()}) {
        CCaptureFeeder feeder(InterfaceMode::MotorolaBinary);
        CCollectSink sink;
        // Chunks of 1, 2 and 5 bytes cut the frame and the comments at different points, and each
        // chunking must give the same result.
        for (std::size_t at = 0; at < capture.size(); at += chunk) {
            feeder.Feed(Bytes(std::string_view(capture).substr(at, chunk)), sink);
        }
        ASSERT_EQ(sink.messages.size(), 2U) << "chunk size " << chunk;
        // substr(0, 8) is "@@" plus the 6 payload bytes, so the framed message has no checksum and
        // no CR LF.
        EXPECT_EQ(sink.messages[0], frame.substr(0, 8)) << "chunk size " << chunk;
        EXPECT_EQ(sink.messages[1], frame.substr(0, 8)) << "chunk size " << chunk;
        // Only "# header" and "# between frames" are counted; the tail has no line end and is not
        // counted.
        EXPECT_EQ(feeder.CommentLines(), 2U) << "chunk size " << chunk;
        // Both frames count in full, 22 bytes, and none of the comment bytes do.
        EXPECT_EQ(feeder.BodyBytes(), 2 * frame.size()) << "chunk size " << chunk;
    }
}

// Captures saved with bare LF line ends frame as if the receiver's CR were
// there; CR LF is left as it is, also when a chunk ends between CR and LF.
TEST(CaptureFeeder, BareLineFeedsEndNmeaLines) {
    const std::string crLf = NmeaLine("GPGGA,1") + NmeaLine("GPGGA,2");
    std::string lf = crLf;
    // Removes every CR, which leaves the LF-only version of the same two lines.
    std::erase(lf, '\r');
    for (const std::string& capture : {crLf, lf}) {
        for (const std::size_t chunk : {std::size_t{1}, capture.size()}) {
            CCaptureFeeder feeder(InterfaceMode::GenericNmea);
            CCollectSink sink;
            for (std::size_t at = 0; at < capture.size(); at += chunk) {
                feeder.Feed(Bytes(std::string_view(capture).substr(at, chunk)), sink);
            }
            EXPECT_EQ(sink.messages, (std::vector<std::string>{"$GPGGA,1", "$GPGGA,2"}))
                << (capture == lf ? "LF" : "CR LF") << " line ends, chunk size " << chunk;
            // For the LF capture BodyBytes still equals its own size, so the CR that the framer
            // assumes is not counted as a byte.
            EXPECT_EQ(feeder.BodyBytes(), capture.size());
        }
    }
}

TEST(CaptureFeeder, ACutOffFrameLeavesTheFramerInsideAMessage) {
    const std::string frame = MotorolaFrame(std::string("Bo\x12", 3));
    CCaptureFeeder feeder(InterfaceMode::MotorolaBinary);
    CCollectSink sink;
    // The first 4 bytes of a second frame leave the capture ending mid-frame, and that partial
    // frame is never passed to the sink.
    feeder.Feed(Bytes(frame + frame.substr(0, 4)), sink);
    EXPECT_EQ(sink.messages.size(), 1U);
    EXPECT_FALSE(feeder.AtMessageBoundary());
}

// ------------------------------------------------------------ mode detection

TEST(ModeDetection, PicksTheFramerThatFindsTheMostValidMessages) {
    // Five messages of each protocol, so each family has the same number of valid messages to
    // compete with.
    const std::string motorola = Repeat(MotorolaFrame(std::string("Bo\x12", 3)), 5);
    const std::string nmea = Repeat(NmeaLine("GPGGA,1,2,3"), 5);
    const std::string ubx = Repeat(UbxFrame("payload"), 5);
    const std::string cmc = Repeat(CmcFrame("payload"), 5);
    struct Case {
        const char* what;
        std::string capture;
        InterfaceMode expected;
    };
    // With five NMEA lines and five UBX frames, UBX is expected. Captures with nothing valid, and
    // empty captures, fall back to GenericNmea.
    const std::vector<Case> cases = {
        {"Motorola frames", "# comment\n" + motorola, InterfaceMode::MotorolaBinary},
        {"NMEA lines", nmea, InterfaceMode::GenericNmea},
        {"NMEA lines, one behind a stray byte", nmea + "r" + NmeaLine("GPGGA,1,2,3"),
         InterfaceMode::GenericNmea},
        {"UBX frames", ubx, InterfaceMode::UbloxUbx},
        {"UBX frames among NMEA lines", nmea + ubx, InterfaceMode::UbloxUbx},
        {"CMC frames", cmc, InterfaceMode::CmcAllstar},
        {"NMEA with a few Motorola frames", nmea + MotorolaFrame(std::string("Bo\x12", 3)),
         InterfaceMode::GenericNmea},
        {"nothing valid", "just some text\r\nand more\r\n", InterfaceMode::GenericNmea},
        {"an empty capture", "", InterfaceMode::GenericNmea},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectInterfaceMode(Bytes(c.capture)), c.expected) << c.what;
    }
}

TEST(ModeDetection, RealCapturesReadAsTheirProtocolFamily) {
    // HORALUX_CORPUS_DIR comes from the build. FAIL ends the test at once if the directory is
    // missing.
    const std::filesystem::path corpus(HORALUX_CORPUS_DIR);
    if (!std::filesystem::is_directory(corpus)) {
        FAIL() << "no capture corpus at " << corpus;
    }
    const std::pair<const char*, InterfaceMode> families[] = {
        {"oncore", InterfaceMode::MotorolaBinary},
        {"nmea", InterfaceMode::GenericNmea},
        {"ubx", InterfaceMode::UbloxUbx},
        {"cmc", InterfaceMode::CmcAllstar},
    };
    int checked = 0;
    for (const auto& [folder, mode] : families) {
        if (!std::filesystem::is_directory(corpus / folder)) {
            // ADD_FAILURE does not end the test, so the other protocol folders are still checked.
            ADD_FAILURE() << "no captures at " << corpus / folder;
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(corpus / folder)) {
            if (entry.path().extension() != ".log") {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            // Only the first kDetectionBytes of each file are read. The resize to gcount shortens
            // the prefix for files smaller than that.
            std::string prefix(kDetectionBytes, '\0');
            in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()));
            prefix.resize(static_cast<std::size_t>(in.gcount()));
            EXPECT_EQ(DetectInterfaceMode(Bytes(prefix)), mode) << entry.path();
            ++checked;
        }
    }
    // Guards against a corpus whose folders contain no .log files, which would otherwise pass with
    // nothing checked.
    EXPECT_GT(checked, 0);
}

// ------------------------------------------------------------ records

TEST(RecordFormat, TimeHasAFractionOnlyWhenTheReceiverGaveOne) {
    // Trailing zeros of the microseconds are dropped: 500000 prints ".5", 1000 prints ".001", and
    // 0 prints no fraction at all.
    const std::pair<std::int32_t, std::string_view> cases[] = {
        {0, "2020-04-10T04:50:03Z"},
        {1000, "2020-04-10T04:50:03.001Z"},
        {353244, "2020-04-10T04:50:03.353244Z"},
        {500000, "2020-04-10T04:50:03.5Z"},
    };
    for (const auto& [us, text] : cases) {
        // 1586494203 is 1586476800 (midnight) plus 17403 s, which is 4 h 50 min 3 s.
        EXPECT_EQ(FormatRecordTime(1586494203, us), text) << us << " us";
    }
}

TEST(RecordFormat, KeysNotGivenAreLeftOut) {
    SecondRecord record;
    record.utcSeconds = 1586494203;
    record.mode = InterfaceMode::MotorolaBinary;
    // Only the time and the mode are set. Mode 2 is the number written for MotorolaBinary, and
    // "sats" is written even when it is empty.
    const Json bare = Json::parse(FormatSecondRecord(record));
    EXPECT_EQ(bare, Json::parse(R"({"class":"SECOND","time":"2020-04-10T04:50:03Z","mode":2,
                                    "sats":[]})"));
}

TEST(RecordFormat, GivenValuesAppearWithTheirKeys) {
    SecondRecord record;
    record.utcSeconds = 1586494203;
    record.fractionUs = 1000;
    record.mode = InterfaceMode::MotorolaBinary;
    record.rx = "M12+ \"T\"";
    record.fix = 3;
    record.fixType = 2;
    record.hasPosition = true;
    record.latDeg = 57.712830555555556;
    record.lonDeg = -12.5;
    // The value is written to the millimetre, so it appears as 86.44.
    record.altHaeM = 8644 * 0.01;  // 86.44000000000001
    record.altMslM = 49.4;
    record.satsUsed = 4;
    record.pdop = 3.5;
    record.leapSeconds = 18;
    record.leapPending = 0;
    record.antenna = 0;
    record.nav = 1;
    record.hasSawtooth = true;
    record.sawtoothNs = -7.0;
    record.satCount = 2;
    record.sats[0] = RecordSatellite{9, 20, 104, 38, true};
    record.sats[1] = RecordSatellite{13, -1, -1, 0, false};

    // Whatever the process locale, numbers keep the decimal point.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "locale de_DE.UTF-8 is not installed (scripts/install-deps makes it)";
    const std::string text = FormatSecondRecord(record);
    (void)std::setlocale(LC_ALL, "C");

    const Json json = Json::parse(text);
    EXPECT_EQ(json["time"], "2020-04-10T04:50:03.001Z");
    EXPECT_EQ(json["rx"], "M12+ \"T\"");
    EXPECT_EQ(json["fix"], 3);
    EXPECT_EQ(json["fixType"], 2);
    // Degrees are written with 9 decimals, so 57.712830555555556 rounds to 57.712830556.
    EXPECT_NE(text.find(R"("lat":57.712830556,"lon":-12.5,"altHAE":86.44,"altMSL":49.4)"),
              std::string::npos)
        << "degrees to 1e-9, metres to the millimetre: " << text;
    EXPECT_EQ(json["satsUsed"], 4);
    EXPECT_EQ(json["pdop"].get<double>(), 3.5);
    EXPECT_FALSE(json.contains("gdop")) << "a DOP of 0 was not given";
    EXPECT_EQ(json["leapSeconds"], 18);
    EXPECT_EQ(json["leapPending"], 0);
    EXPECT_EQ(json["antenna"], 0);
    EXPECT_EQ(json["nav"], 1);
    EXPECT_EQ(json["sawtoothNs"].get<double>(), -7.0);
    // The second satellite has elevation and azimuth of -1, so those keys are left out of its
    // object.
    EXPECT_EQ(json["sats"], Json::parse(R"([{"prn":9,"el":20,"az":104,"cno":38,"used":true},
                                            {"prn":13,"cno":0,"used":false}])"));
    // "57,7" would show a comma as the decimal separator from the German locale.
    EXPECT_EQ(text.find("57,7"), std::string::npos) << text;
}

// The u-blox modes name each satellite's system and number beside its
// extended number, and give the receiver clock; other modes give neither.
TEST(RecordFormat, UbloxRecordsNameSatelliteSystemsAndTheReceiverClock) {
    struct Case {
        const char* what;
        InterfaceMode mode;
        std::int32_t prn;
        const char* satellite;  // the JSON of the satellite
    };
    // The prn column maps to "gnss" and "sv" as listed: 67 gives GLONASS slot 3, 222 gives Galileo
    // 12, and 33 gives BeiDou 6. PRN 255 gets neither key, and the Motorola mode never writes
    // them.
    const Case cases[] = {
        {"GPS", InterfaceMode::UbloxUbx, 7, R"({"prn":7,"gnss":0,"sv":7,"cno":40,"used":true})"},
        {"GLONASS slot 3", InterfaceMode::UbloxUbx, 67,
         R"({"prn":67,"gnss":6,"sv":3,"cno":40,"used":true})"},
        {"Galileo 12", InterfaceMode::UbloxNmea, 222,
         R"({"prn":222,"gnss":2,"sv":12,"cno":40,"used":true})"},
        {"BeiDou 6", InterfaceMode::UbloxUbx, 33,
         R"({"prn":33,"gnss":3,"sv":6,"cno":40,"used":true})"},
        {"GLONASS of unknown slot", InterfaceMode::UbloxUbx, 255,
         R"({"prn":255,"cno":40,"used":true})"},
        {"a Motorola receiver", InterfaceMode::MotorolaBinary, 7,
         R"({"prn":7,"cno":40,"used":true})"},
    };
    for (const Case& c : cases) {
        ReceiverState state;
        state.interfaceMode = c.mode;
        state.rxClockValid = c.mode != InterfaceMode::MotorolaBinary;
        state.rxClockBiasNs = -469179.0;
        state.rxClockDriftNsPerS = -426.0;
        CReplayNav nav(state);
        CSatelliteTable satellites;
        SatChannel rec;
        rec.prn = c.prn;
        rec.elevation = -1;
        rec.azimuth = -1;
        rec.cno = 40;
        rec.present = 1;
        rec.statusFlags = 0x81;  // used, in the u-blox and the Motorola layout
        // The satellite goes into channelsDisplay, the table that FillSecondRecord is expected to
        // read here.
        satellites.channelsDisplay[0] = rec;
        SecondRecord record;
        FillSecondRecord(record, state, nav, satellites, false);
        const Json json = Json::parse(FormatSecondRecord(record));
        ASSERT_EQ(json["sats"].size(), 1U) << c.what;
        EXPECT_EQ(json["sats"][0], Json::parse(c.satellite)) << c.what;
        if (state.rxClockValid) {
            EXPECT_EQ(json["rxClockBiasNs"].get<double>(), -469179.0) << c.what;
            EXPECT_EQ(json["rxClockDriftNsPerS"].get<double>(), -426.0) << c.what;
        } else {
            EXPECT_FALSE(json.contains("rxClockBiasNs")) << c.what;
            EXPECT_FALSE(json.contains("rxClockDriftNsPerS")) << c.what;
        }
    }
}

TEST(RecordFormat, AMeanSeaLevelHeightOfZeroIsNotGiven) {
    SecondRecord record;
    record.hasPosition = true;
    record.latDeg = 1.0;
    // altMslM keeps its default of 0, so only altHAE is written.
    record.altHaeM = 55.91;
    const Json json = Json::parse(FormatSecondRecord(record));
    EXPECT_EQ(json["altHAE"].get<double>(), 55.91);
    EXPECT_FALSE(json.contains("altMSL")) << json.dump();
}

TEST(RecordFormat, SummaryCarriesTheCountsAndTheAverageOnlyWhenThereIsOne) {
    ReplaySummary summary;
    summary.mode = InterfaceMode::MotorolaBinary;
    summary.framed = 10;
    summary.decoded = 8;
    summary.badChecksum = 1;
    summary.unknown = 2;
    // Given in FramerDrop order, these map one-to-one onto the key names checked below.
    summary.droppedBytes = {70, 6, 800, 3, 5};
    Json json = Json::parse(FormatSummaryRecord(summary));
    EXPECT_EQ(json["droppedBytes"],
              Json::parse(R"({"badChecksum":70,"badLength":6,"overlong":800,"garbage":3,)"
                          R"("truncated":5})"));
    EXPECT_EQ(json["class"], "SUMMARY");
    EXPECT_EQ(json["framed"], 10);
    EXPECT_EQ(json["decoded"], 8);
    EXPECT_EQ(json["badChecksum"], 1);
    EXPECT_EQ(json["unknown"], 2);
    EXPECT_EQ(json["avgCount"], 0);
    EXPECT_FALSE(json.contains("avgLat"));

    // The same summary is reused; setting a positive avgCount is what adds the average keys.
    summary.avgCount = 3;
    summary.avgLatDeg = 52.5;
    summary.avgLonDeg = 6.25;
    summary.avgAltHaeM = 55.5;
    json = Json::parse(FormatSummaryRecord(summary));
    EXPECT_EQ(json["avgLat"].get<double>(), 52.5);
    EXPECT_EQ(json["avgLon"].get<double>(), 6.25);
    EXPECT_EQ(json["avgAltHAE"].get<double>(), 55.5);
    EXPECT_EQ(json["avgCount"], 3);
}

// ------------------------------------------------------------ the replay

// A decoder driven by NMEA-like test lines:
//   $PT,<s>  stores time s and runs the clock step (as a real decoder does)
//   $PQ,<s>  stores time s without the clock step
//   $PF,<lat>,<lon>,<hae>,<msl>[,<fix type>]   reports a 3-D fix of 8
//            satellites (fix type 0: no fix, no satellites)
//   $PL,<n>  leap seconds
//   $PS,<prn>,<el>,<az>,<cno>     fills channel 0 and refreshes the grid
//   anything else is not accepted.
class CScriptedDecoder final : public IReplayDecoder {
  public:
    // The decoder is given the replay core, and Decode writes straight into its state, nav and
    // satellites.
    CScriptedDecoder(CReplayCore& replayCore, SecondBoundary secondBoundary)
        : core(replayCore), boundary(secondBoundary) {}

    [[nodiscard]] SecondBoundary Boundary() const override { return boundary; }

    [[nodiscard]] bool Decode(std::string_view message) override {
        std::vector<double> values;
        // The first 4 characters, such as "$PT,", are skipped, and min keeps a shorter message
        // from throwing. Each comma-separated field becomes a double: "$PF,52.5,6.5,50,10" gives
        // {52.5, 6.5, 50, 10}.
        std::string_view rest = message.substr(std::min<std::size_t>(message.size(), 4));
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view field = rest.substr(0, comma);
            double value = 0.0;
            // A field that is not a number leaves value at 0.0, so "$PX,unknown" still yields one
            // value and fails only because of its kind.
            std::from_chars(field.data(), field.data() + field.size(), value);
            values.push_back(value);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        const std::string_view kind = message.substr(0, 3);
        if ((kind == "$PT" || kind == "$PQ") && values.size() == 1) {
            core.state.gpsTime = static_cast<std::int64_t>(values[0]);
            if (kind == "$PT") {
                core.SyncPcClock();
            }
            // Afterwards gpsTime is left one above the given value. The tests still expect the
            // record of "$PT,1000" at second 1000 (00:16:40).
            core.state.gpsTime += 1;
            return true;
        }
        if (kind == "$PF" && (values.size() == 4 || values.size() == 5)) {
            // A fifth field of 0 means no fix: 0 satellites used and dimension 1. The fix type is
            // set only when a fifth field is present.
            const bool noFix = values.size() == 5 && values[4] == 0.0;
            core.nav.SetSatsUsed(noFix ? 0 : 8);
            core.nav.SetFixDimension(noFix ? 1 : 3);
            if (values.size() == 5) {
                core.nav.SetFixType(static_cast<std::int32_t>(values[4]));
            }
            (void)core.nav.ReportFix(values[0], values[1], values[2], values[3], 0);
            return true;
        }
        if (kind == "$PL" && values.size() == 1) {
            core.state.gpsUtcOffset = static_cast<std::int32_t>(values[0]);
            return true;
        }
        if (kind == "$PS" && values.size() == 4) {
            SatChannel& rec = core.satellites.channels[0];
            rec.prn = static_cast<std::int32_t>(values[0]);
            rec.elevation = static_cast<std::int32_t>(values[1]);
            rec.azimuth = static_cast<std::int32_t>(values[2]);
            rec.cno = static_cast<std::int32_t>(values[3]);
            // Track mode 8 is what SatelliteUsed treats as used, so this satellite is written with
            // "used":true.
            rec.trackMode = 8;
            core.satellites.RefreshSatelliteView(core.state.interfaceMode, false);
            return true;
        }
        return false;
    }
    void OnNewSecond() override { ++*newSeconds; }
    // Every second is measured at 250000 us, which is why every scripted record time ends in
    // ".25Z".
    [[nodiscard]] std::pair<std::int64_t, std::int32_t> MeasurementTime(
        std::int64_t second) const override {
        return {second, 250000};
    }
    [[nodiscard]] bool SatelliteUsed(const SatChannel& rec) const override {
        return rec.trackMode == 8;
    }

    // The decoder is handed to CReplay as a unique_ptr, so the count is shared so the fixture can
    // still read it after the replay ends.
    std::shared_ptr<int> newSeconds = std::make_shared<int>(0);

  private:
    CReplayCore& core;
    SecondBoundary boundary;
};

class ReplayTest : public ::testing::Test {
  protected:
    // Replays the capture in chunks of `chunk` bytes.
    ReplaySummary Run(const std::string& capture, ReplaySettings settings = {},
                      std::size_t chunk = 4096) {
        // The factory reads boundary when the decoder is built, so a test must set boundary before
        // calling Run.
        CReplay replay(InterfaceMode::GenericNmea, settings, &output,
                       [this](InterfaceMode, CReplayCore& core) {
                           auto decoder = std::make_unique<CScriptedDecoder>(core, boundary);
                           newSeconds = decoder->newSeconds;
                           return decoder;
                       });
        for (std::size_t at = 0; at < capture.size(); at += chunk) {
            replay.Feed(Bytes(std::string_view(capture).substr(at, chunk)));
        }
        // Stored for TheDateThatStandsInForTheBuildDate, which checks it after Run returns.
        earliest = replay.Core().EarliestPlausibleTime();
        return replay.Finish();
    }

    CCollectOutput output;
    SecondBoundary boundary = SecondBoundary::TimeMessageStartsSecond;
    std::shared_ptr<int> newSeconds;
    std::int64_t earliest = 0;
};

TEST_F(ReplayTest, OneRecordPerSecondWithEveryMessageOfThatSecond) {
    // Trace: "PT,1000" opens second 1000. The fix, the repeated "PT,1000", the leap seconds and
    // the satellite all fall into it. "PT,1001" opens second 1001, whose record is written when
    // the replay finishes.
    const std::string capture = NmeaLine("PT,1000") + NmeaLine("PF,52.5,6.5,50,10") +
                                NmeaLine("PT,1000") + NmeaLine("PL,18") +
                                NmeaLine("PS,7,45,180,41") + NmeaLine("PT,1001");
    const ReplaySummary summary = Run(capture);
    const std::vector<Json> records = output.Parsed();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0]["time"], "1970-01-01T00:16:40.25Z");
    EXPECT_EQ(records[0]["lat"].get<double>(), 52.5);
    EXPECT_EQ(records[0]["leapSeconds"], 18)
        << "a message after the time message counts in its second";
    EXPECT_EQ(records[0]["sats"],
              Json::parse(R"([{"prn":7,"el":45,"az":180,"cno":41,"used":true}])"));
    EXPECT_EQ(records[1]["time"], "1970-01-01T00:16:41.25Z");
    EXPECT_FALSE(records[1].contains("lat")) << "no fix was reported in the second second";
    // The leap-second count carries over into the second record, but the fix does not.
    EXPECT_EQ(records[1]["leapSeconds"], 18);
    EXPECT_EQ(summary.seconds, 2U);
    EXPECT_EQ(*newSeconds, 2);
}

TEST_F(ReplayTest, WhenTheTimeMessageEndsItsSecondTheRecordHoldsTheMessagesBeforeIt) {
    boundary = SecondBoundary::TimeMessageEndsSecond;
    const std::string capture = NmeaLine("PF,52.5,6.5,50,10") + NmeaLine("PL,18") +
                                NmeaLine("PT,1000") + NmeaLine("PT,1000") +
                                NmeaLine("PS,7,45,180,41") + NmeaLine("PT,1001") +
                                NmeaLine("PF,1,2,3,4");
    const ReplaySummary summary = Run(capture);
    const std::vector<Json> records = output.Parsed();
    ASSERT_EQ(records.size(), 2U) << "the repeated time message adds no record";
    EXPECT_EQ(records[0]["time"], "1970-01-01T00:16:40.25Z");
    EXPECT_EQ(records[0]["lat"].get<double>(), 52.5);
    EXPECT_EQ(records[0]["leapSeconds"], 18);
    EXPECT_EQ(records[0]["sats"], Json::array());
    EXPECT_EQ(records[1]["time"], "1970-01-01T00:16:41.25Z");
    EXPECT_FALSE(records[1].contains("lat")) << "the fix of the first second is not repeated";
    EXPECT_EQ(records[1]["sats"].size(), 1U);
    EXPECT_EQ(summary.seconds, 2U);
    EXPECT_EQ(summary.avgCount, 1U)
        << "a fix after the last time message is still averaged; the one before the first "
           "second's lock test is not";
}

TEST_F(ReplayTest, ATimeStoredWithoutTheClockStepStillNamesItsSecond) {
    (void)Run(NmeaLine("PQ,2000") + NmeaLine("PQ,2001"));
    const std::vector<Json> records = output.Parsed();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0]["time"], "1970-01-01T00:33:20.25Z");
    EXPECT_EQ(records[1]["time"], "1970-01-01T00:33:21.25Z");
}

TEST_F(ReplayTest, SummaryCountsEveryKindOfMessage) {
    std::string badChecksum = NmeaLine("PT,5");
    // Flips the lowest bit of the last checksum character, just before CR LF, so the line no
    // longer matches its checksum.
    badChecksum[badChecksum.size() - 3] ^= 0x01;
    const std::string capture = "# Date: 2020-04-10\n" + NmeaLine("PF,10,20,100,90") +
                                NmeaLine("PT,5") + badChecksum + NmeaLine("PX,unknown") +
                                "# a comment between lines\n" + NmeaLine("PF,20,40,200,190") +
                                NmeaLine("PT,6") + "$PT,7";
    const ReplaySummary summary = Run(capture);
    EXPECT_EQ(summary.mode, InterfaceMode::GenericNmea);
    // Counting: the two PF lines, "PT,5", "PX" and "PT,6" are framed, which gives 5. The
    // bad-checksum line is dropped, and "$PT,7" has no line end. Of the 5, only "PX" is not
    // decoded.
    EXPECT_EQ(summary.framed, 5U);
    EXPECT_EQ(summary.decoded, 4U);
    EXPECT_EQ(summary.unknown, 1U);
    EXPECT_EQ(summary.badChecksum, 1U);
    EXPECT_EQ(summary.droppedBytes[static_cast<std::size_t>(FramerDrop::BadChecksum)],
              badChecksum.size())
        << "the line with its CR LF";
    // The header date line and the comment between lines make 2.
    EXPECT_EQ(summary.commentLines, 2U);
    // Seconds 5 and 6 make 2; the cut-off "$PT,7" adds none.
    EXPECT_EQ(summary.seconds, 2U);
    EXPECT_TRUE(summary.cutOff) << "the capture ends inside a line";
    // The first fix comes before the first second's lock test.
    EXPECT_EQ(summary.avgCount, 1U);
    EXPECT_DOUBLE_EQ(summary.avgLatDeg, 20.0);
    EXPECT_DOUBLE_EQ(summary.avgLonDeg, 40.0);
    EXPECT_DOUBLE_EQ(summary.avgAltHaeM, 200.0);
}

TEST_F(ReplayTest, APositionMarkedNoFixIsNotShown) {
    (void)Run(NmeaLine("PT,5") + NmeaLine("PF,0,0,0,0,0") + NmeaLine("PT,6") +
              NmeaLine("PF,10,20,30,40,2") + NmeaLine("PT,7") + NmeaLine("PF,0,0,0,0,0"));
    const std::vector<Json> records = output.Parsed();
    // A record is written for each of seconds 5, 6 and 7. Only the fix with fix type 2 shows a
    // position.
    ASSERT_EQ(records.size(), 3U);
    EXPECT_FALSE(records[0].contains("lat")) << records[0].dump();
    EXPECT_EQ(records[1]["lat"], 10);
    EXPECT_FALSE(records[2].contains("lat")) << records[2].dump();
}

// The summary's average is the position object's survey: fixes count
// while the lock test of their second passed (enough satellites used),
// each weighing as much as the counter allows, and the average starts again
// at the first fix after the lock was lost.
TEST_F(ReplayTest, TheSurveyAveragesLockedFixesAndRestartsAfterALostLock) {
    struct Case {
        const char* what;
        std::string capture;
        std::uint64_t count;
        double latDeg;
        double haeM;
    };
    // Expected outcomes: with no time message there is no average. When the fix with latitude 10
    // comes before any lock test, the mean of 20 and 30 is 25. When lock is lost, only the final
    // fix at 50 remains.
    const std::vector<Case> cases = {
        {"no lock test yet", NmeaLine("PF,10,20,100,90"), 0, 0.0, 0.0},
        {"the fix before the first lock test is left out",
         NmeaLine("PT,5") + NmeaLine("PF,10,20,100,90") + NmeaLine("PT,6") +
             NmeaLine("PF,20,40,200,190") + NmeaLine("PT,7") + NmeaLine("PF,30,60,300,290"),
         2, 25.0, 250.0},
        {"a lost lock restarts the average",
         NmeaLine("PF,10,20,100,90") + NmeaLine("PT,5") + NmeaLine("PF,20,40,200,190") +
             NmeaLine("PT,6") + NmeaLine("PF,0,0,0,0,0") + NmeaLine("PT,7") +
             NmeaLine("PF,40,80,400,390") + NmeaLine("PT,8") + NmeaLine("PF,50,100,500,490"),
         1, 50.0, 500.0},
    };
    for (const Case& c : cases) {
        const ReplaySummary summary = Run(c.capture);
        EXPECT_EQ(summary.avgCount, c.count) << c.what;
        EXPECT_DOUBLE_EQ(summary.avgLatDeg, c.latDeg) << c.what;
        EXPECT_DOUBLE_EQ(summary.avgAltHaeM, c.haeM) << c.what;
    }
}

TEST_F(ReplayTest, SummaryOnlyWritesNoRecordsButCountsTheSeconds) {
    ReplaySettings settings;
    settings.summaryOnly = true;
    const ReplaySummary summary =
        Run(NmeaLine("PT,5") + NmeaLine("PT,6") + NmeaLine("PT,7"), settings);
    // With summaryOnly no line reaches the output at all, yet all three seconds are still counted.
    EXPECT_TRUE(output.lines.empty());
    EXPECT_EQ(summary.seconds, 3U);
}

TEST_F(ReplayTest, ChunkSizeDoesNotChangeTheRecords) {
    const std::string capture = "# Date: 2020-04-10\n" + NmeaLine("PF,10,20,100,90") +
                                NmeaLine("PT,5") + "# note\n" + NmeaLine("PL,18") +
                                NmeaLine("PT,6");
    (void)Run(capture, {}, capture.size());
    const std::vector<std::string> whole = output.lines;
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{17}}) {
        output.lines.clear();
        (void)Run(capture, {}, chunk);
        EXPECT_EQ(output.lines, whole) << "chunk size " << chunk;
    }
}

TEST_F(ReplayTest, TheDateThatStandsInForTheBuildDate) {
    constexpr std::int64_t kBuildDate = 1700000000;
    constexpr std::int64_t kApril10 = 1586476800;
    constexpr std::int64_t kJanuary21 = 1768953600;
    const std::string withHeader = "# Date: 2020-04-10 04:50:00 UTC\n" + NmeaLine("PT,5");
    const std::string withoutHeader = NmeaLine("PT,5");
    ReplaySettings settings;
    settings.buildDateUtc = kBuildDate;

    (void)Run(withoutHeader, settings);
    EXPECT_EQ(earliest, kBuildDate) << "no header date and no --date: the build date";
    // A recording date may come days or months after the recording; only a
    // date more than half a roll-over (512 weeks) before it was rolled over.
    constexpr std::int64_t kHalfRollOver = 512 * 7 * 86400;
    (void)Run(withHeader, settings);
    EXPECT_EQ(earliest, kApril10 - kHalfRollOver) << "the header's date, less half a roll-over";
    settings.dateUtc = kJanuary21;
    (void)Run(withHeader, settings);
    // dateUtc overrides the header date, and the header date overrides the build date.
    EXPECT_EQ(earliest, kJanuary21 - kHalfRollOver) << "--date wins over the header";
}

// ------------------------------------------------------------ NMEA seconds

// The time fields decide which second an NMEA sentence belongs to, whatever
// order the receiver sends them in: each record carries the fix of the GGA
// of its own second.
TEST(NmeaReplaySeconds, EachRecordHoldsTheFixOfItsOwnSecond) {
    // Second s of 12:00: latitude 50 degrees and s minutes.
    const auto rmc = [](int s, const char* fraction = ".00") {
        // Clock second 10 + s of 12:00 with latitude 50 degrees and 10 + s minutes: s = 0 gives
        // "120010.00" and "5010.0000", which is 50 + 10/60 degrees. The RMC date field is 10 April
        // 2020.
        return NmeaLine("GPRMC,1200" + std::to_string(10 + s) + fraction + ",A,50" +
                        std::to_string(10 + s) + ".0000,N,00800.0000,E,0.0,0.0,100420,,,A");
    };
    const auto gga = [](int s, const char* fraction = ".00") {
        // The GGA reports 08 satellites, which the records must show as satsUsed 8.
        return NmeaLine("GPGGA,1200" + std::to_string(10 + s) + fraction + ",50" +
                        std::to_string(10 + s) + ".0000,N,00800.0000,E,1,08,1.0,100.0,M,47.0,M,,");
    };
    const std::string gsa = NmeaLine("GPGSA,A,3,01,02,03,04,,,,,,,,,2.0,1.0,1.5");
    struct Case {
        const char* order;
        std::string capture;
        std::vector<std::string> times;
    };
    const std::vector<Case> cases = {
        {"RMC before GGA",
         rmc(0) + gga(0) + gsa + rmc(1) + gga(1) + gsa + rmc(2) + gga(2),
         {"2020-04-10T12:00:10Z", "2020-04-10T12:00:11Z", "2020-04-10T12:00:12Z"}},
        {"GGA before RMC",
         gga(0) + gsa + rmc(0) + gga(1) + gsa + rmc(1) + gga(2) + rmc(2),
         {"2020-04-10T12:00:10Z", "2020-04-10T12:00:11Z", "2020-04-10T12:00:12Z"}},
        {"GGA alone in the last second",
         rmc(0) + gga(0) + rmc(1) + gga(1) + gga(2),
         {"2020-04-10T12:00:10Z", "2020-04-10T12:00:11Z"}},
        // Two fixes a second: the record shows the later one, at its time.
        {"two fixes a second",
         rmc(0) + gga(0) + rmc(0, ".50") + gga(0, ".50") + rmc(1) + gga(1) + rmc(1, ".50") +
             gga(1, ".50"),
         {"2020-04-10T12:00:10.5Z", "2020-04-10T12:00:11.5Z"}},
    };
    for (const Case& c : cases) {
        CCollectOutput output;
        // No decoder factory is passed, so CReplay decodes these NMEA sentences itself.
        CReplay replay(InterfaceMode::GenericNmea, {}, &output);
        replay.Feed(Bytes(c.capture));
        const ReplaySummary summary = replay.Finish();
        const std::vector<Json> records = output.Parsed();
        ASSERT_EQ(records.size(), c.times.size()) << c.order;
        EXPECT_EQ(summary.seconds, c.times.size()) << c.order;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]["time"], c.times[i]) << c.order;
            ASSERT_TRUE(records[i].contains("lat")) << c.order << ": " << records[i].dump();
            // Characters 17 and 18 of "2020-04-10T12:00:10Z" are the seconds "10", which is also
            // the expected number of latitude minutes.
            const int second = std::stoi(c.times[i].substr(17, 2));
            EXPECT_NEAR(records[i]["lat"].get<double>(), 50.0 + second / 60.0, 1e-9)
                << c.order << ": the record of " << c.times[i] << " carries another second's fix";
            EXPECT_EQ(records[i]["satsUsed"], 8) << c.order;
        }
    }
}

// ------------------------------------------------------------ files

class ReplayFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id makes the directory differ between test processes that run at the same
        // time.
        directory = std::filesystem::temp_directory_path() /
                    ("horalux_replay_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::filesystem::path Write(const std::string& name, const std::string& content) {
        const std::filesystem::path path = directory / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path directory;
    CCollectOutput output;
};

TEST_F(ReplayFileTest, AFileThatCannotBeReadIsAnErrorThatNamesIt) {
    ReplaySummary summary;
    std::string error;
    const std::string missing = (directory / "missing.log").string();
    EXPECT_FALSE(ReplayFile(missing, {}, output, summary, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    // A directory path must fail too, with an error that says so.
    EXPECT_FALSE(ReplayFile(directory.string(), {}, output, summary, error));
    EXPECT_NE(error.find("directory"), std::string::npos) << error;
    EXPECT_TRUE(output.lines.empty());
}

TEST_F(ReplayFileTest, DetectsTheModeAndEndsWithTheSummary) {
    // Motorola UTC offset messages carry no time: no SECOND records, but
    // the summary counts them.
    const std::string frame = MotorolaFrame(std::string("Bo\x12", 3));
    // The header comment line is not counted in summary.bytes, which covers only the three 8-byte
    // frames.
    const std::filesystem::path path = Write("bo.log", "# Date: 2020-04-10\n" + Repeat(frame, 3));
    ReplaySummary summary;
    std::string error;
    ASSERT_TRUE(ReplayFile(path.string(), {}, output, summary, error)) << error;
    EXPECT_EQ(summary.mode, InterfaceMode::MotorolaBinary);
    EXPECT_TRUE(summary.modeDetected);
    EXPECT_EQ(summary.framed, 3U);
    EXPECT_EQ(summary.bytes, 3 * frame.size());
    const std::vector<Json> records = output.Parsed();
    // The frames carry no time, so the SUMMARY line is expected to be the last line and possibly
    // the only one.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["class"], "SUMMARY");
    EXPECT_EQ(records.back()["mode"], 2);
    EXPECT_EQ(records.back()["framed"], 3);
}

TEST_F(ReplayFileTest, AGivenModeIsUsedAsItIs) {
    const std::string frame = MotorolaFrame(std::string("Bo\x12", 3));
    const std::filesystem::path path = Write("bo.log", Repeat(frame, 3));
    ReplayOptions options;
    // The forced mode overrides detection, so the NMEA framer finds nothing to decode in the
    // Motorola frames.
    options.mode = InterfaceMode::GenericNmea;
    ReplaySummary summary;
    std::string error;
    ASSERT_TRUE(ReplayFile(path.string(), options, output, summary, error)) << error;
    EXPECT_EQ(summary.mode, InterfaceMode::GenericNmea);
    EXPECT_FALSE(summary.modeDetected);
    EXPECT_EQ(summary.decoded, 0U);
}

}  // namespace
}  // namespace horalux

namespace horalux {
namespace {

// u-blox UBX frame with its checksum.
std::string UbxMessageOf(std::uint8_t messageClass, std::uint8_t identity,
                         const std::string& payload) {
    std::string frame("\xB5\x62", 2);
    frame += static_cast<char>(messageClass);
    frame += static_cast<char>(identity);
    frame += static_cast<char>(payload.size() & 0xFF);
    frame += static_cast<char>(payload.size() >> 8);
    frame += payload;
    return AppendUbxChecksum(frame);
}

// Writes the low `bytes` bytes of value little-endian, with negatives in two's complement: -868 in
// 4 bytes is 9C FC FF FF. The bytes from at to at + bytes must lie inside payload.
void PutLe(std::string& payload, std::size_t at, std::int64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        payload[at + i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    }
}

// One navigation epoch of a u-blox 4 timing receiver, which sends GPS time
// and an ECEF solution only: NAV-SOL, NAV-TIMEGPS, NAV-CLOCK. Its epochs
// fall just before the second.
std::string GpsTimeOnlyEpoch(std::uint32_t iTowMs, std::int32_t fTowNs, std::int32_t biasNs) {
    std::string sol(52, '\0');
    PutLe(sol, 0, iTowMs, 4);
    PutLe(sol, 4, fTowNs, 4);
    PutLe(sol, 8, 1459, 2);
    sol[10] = 3;                  // 3-D fix
    sol[11] = 0x0D;               // gpsFixOK, WKNSET, TOWSET
    PutLe(sol, 12, 30544931, 4);  // ECEF cm
    PutLe(sol, 16, -596389098, 4);
    PutLe(sol, 20, 223305172, 4);
    // The test expects satsUsed 7 from this byte.
    sol[47] = 7;
    std::string timeGps(16, '\0');
    PutLe(timeGps, 0, iTowMs, 4);
    PutLe(timeGps, 4, fTowNs, 4);
    PutLe(timeGps, 8, 1459, 2);
    // The test expects leapSeconds 14 from this byte.
    timeGps[10] = 14;
    timeGps[11] = 0x07;
    std::string clock(20, '\0');
    PutLe(clock, 0, iTowMs, 4);
    PutLe(clock, 4, biasNs, 4);
    // The test expects rxClockDriftNsPerS -627 from this value.
    PutLe(clock, 8, -627, 4);
    return UbxMessageOf(0x01, 0x06, sol) + UbxMessageOf(0x01, 0x20, timeGps) +
           UbxMessageOf(0x01, 0x22, clock);
}

// A receiver that gives only GPS time and an ECEF solution still gives
// time, position, leap seconds and its clock, each second at its own
// measurement instant, through the u-blox decoder of the replay.
TEST(UbxReplay, GpsTimeAndEcefSolutionGiveEverySecond) {
    // iTOW 83497999 ms is 23:11:37.999 of the week's first day in week 1459. Minus 14 leap seconds
    // that is 23:11:23.999 UTC, and fTOW moves it a further 868 ns earlier. The second epoch is
    // one second later.
    const std::string capture = "# Date: 2007-12-24\n" + GpsTimeOnlyEpoch(83497999, -868, -999132) +
                                GpsTimeOnlyEpoch(83498999, -241, -999759);
    CCollectOutput output;
    CReplay replay(InterfaceMode::UbloxUbx, {}, &output);
    replay.Feed(Bytes(capture));
    const ReplaySummary summary = replay.Finish();
    // Two epochs of three messages each give 6 decoded messages.
    EXPECT_EQ(summary.decoded, 6U);
    EXPECT_EQ(summary.seconds, 2U);
    const std::vector<Json> records = output.Parsed();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0]["time"], "2007-12-23T23:11:23.999Z")
        << "the epoch 1 ms before 23:11:24 belongs to 23:11:23";
    EXPECT_EQ(records[1]["time"], "2007-12-23T23:11:24.999Z");
    for (const Json& record : records) {
        SCOPED_TRACE(record.dump());
        ASSERT_TRUE(record.contains("lat"));
        EXPECT_NEAR(record["lat"].get<double>(), 20.629281973, 1e-8);
        EXPECT_NEAR(record["lon"].get<double>(), -87.06807552, 1e-8);
        EXPECT_NEAR(record["altHAE"].get<double>(), 61.9, 0.01);
        EXPECT_EQ(record["leapSeconds"], 14);
        EXPECT_EQ(record["satsUsed"], 7);
        EXPECT_EQ(record["rxClockDriftNsPerS"].get<double>(), -627.0);
    }
    EXPECT_EQ(records[0]["rxClockBiasNs"].get<double>(), -999132.0);
    EXPECT_EQ(records[1]["rxClockBiasNs"].get<double>(), -999759.0);
}

}  // namespace
}  // namespace horalux
