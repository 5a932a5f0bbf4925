// End-to-end: real NMEA captures, framed line by line and decoded, against
// what another decoder (gpsd) made of the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/gps_time.h"
#include "protocols/nmea/nmea_capture_reader.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/nmea/nmea_fake_host.h"

namespace horalux {
namespace {

const std::filesystem::path kCaptureDir = std::filesystem::path(HORALUX_CORPUS_DIR) / "nmea";

struct Replay {
    std::size_t sentences = 0;
    std::size_t recognised = 0;
    std::optional<CRecordingNav::Fix> firstFix;
    std::optional<std::int64_t> firstSecond;  // the second the first time message named
};

Replay ReplayCapture(const std::filesystem::path& path, InterfaceMode mode) {
    CFakeNmeaHost host;
    host.state.interfaceMode = mode;
    CNmeaDecoder decoder(host, host.NmeaParts());
    Replay replay;
    for (const std::string& sentence : NmeaSentencesOf(ReadCaptureBody(path.string()))) {
        ++replay.sentences;
        if (decoder.DecodeNmeaSentence(sentence)) {
            ++replay.recognised;
        }
        if (!replay.firstFix && !host.Fixes().empty()) {
            replay.firstFix = host.Fixes().front();
        }
        if (!replay.firstSecond && !host.syncedTimes.empty()) {
            replay.firstSecond = host.syncedTimes.front();
        }
    }
    return replay;
}

std::string IsoSecond(std::int64_t timeValue) {
    return CGpsTime(timeValue).Format("%Y-%m-%dT%H:%M:%S");
}

TEST(NmeaCaptures, EveryCaptureDecodesWithoutHarm) {
    if (!std::filesystem::is_directory(kCaptureDir)) {
        FAIL() << "no capture folder " << kCaptureDir;
    }
    std::size_t captures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCaptureDir)) {
        if (entry.path().extension() != ".log") {
            continue;
        }
        ++captures;
        for (const InterfaceMode mode :
             {InterfaceMode::GenericNmea, InterfaceMode::UbloxNmea, InterfaceMode::GarminNmea}) {
            const Replay replay = ReplayCapture(entry.path(), mode);
            EXPECT_GT(replay.recognised, 0U) << entry.path();
        }
    }
    EXPECT_GT(captures, 10U);
}

// The first position reported and the first second named agree with the
// oracle's first TPV record that has a position and the first that has a
// time. Positions agree within the resolution of the sentences (1e-4 minute
// is 1.7e-6 degree).
//
// Captures left out, where the two decoders legitimately differ:
// - garmin25lp: the first GGA has fix quality 0 with a stale position, which
//   the GGA rules report (only an unreadable quality invalidates it); the
//   other decoder reports no position until a fix.
// - ublox-lea-4s: the other decoder ignores the first ZDA of the capture.
// - nmea-fuzzy-cases: times with a fraction are rounded to the nearest
//   second ("132820.60" names 13:28:21); the other decoder truncates.
// - neo-m8n: the other decoder dates the capture 2034 (its own roll-over
//   guess); the receiver's ZDA says 2015.
// - bu353-glonass, garmin38: the first GGA differs from the first RMC by
//   more than the resolution (the other decoder's first position is RMC's).
// - meinberg-gps164, firefly-II, garmin-geko201, GPSmap-76S, hp58534a,
//   ublox-lea-5q: no GGA with a valid checksum and position, or no RMC with
//   status "A" and no ZDA, so one side has nothing to compare.
TEST(NmeaCaptures, FirstFixAndTimeMatchTheOtherDecoder) {
    if (!std::filesystem::is_directory(kCaptureDir)) {
        FAIL() << "no capture folder " << kCaptureDir;
    }
    struct Case {
        const char* capture;
        InterfaceMode mode;
    };
    const Case cases[] = {
        {"garmin15x", InterfaceMode::GarminNmea},
        {"garmin17n", InterfaceMode::GarminNmea},
        {"garmin-10x", InterfaceMode::GarminNmea},
        {"foretrex-201", InterfaceMode::GarminNmea},
        {"oncore", InterfaceMode::MotorolaNmea},
        {"ublox-8", InterfaceMode::UbloxNmea},
        {"ublox-lea-4h", InterfaceMode::UbloxNmea},
        {"ublox-lea-5h", InterfaceMode::UbloxNmea},
        {"ublox-zed-f9p-nmea", InterfaceMode::UbloxNmea},
        {"ublox-f9p-hpnmea", InterfaceMode::UbloxNmea},
        {"bt451", InterfaceMode::GenericNmea},
        {"et-332", InterfaceMode::GenericNmea},
        {"gr601-w", InterfaceMode::GenericNmea},
        {"gr8013-w", InterfaceMode::GenericNmea},
        {"jl-micro-jlt", InterfaceMode::GenericNmea},
        {"navika-100-fix", InterfaceMode::GenericNmea},
        {"nl2008u", InterfaceMode::GenericNmea},
        {"nl402u", InterfaceMode::GenericNmea},
        {"nl551e", InterfaceMode::GenericNmea},
        {"polarx2", InterfaceMode::GenericNmea},
        {"rx210", InterfaceMode::GenericNmea},
        {"skytraq-fix", InterfaceMode::GenericNmea},
        {"tn204", InterfaceMode::GenericNmea},
        {"tomtom-mkII", InterfaceMode::GenericNmea},
    };
    for (const Case& c : cases) {
        const std::filesystem::path log = kCaptureDir / (std::string(c.capture) + ".log");
        const std::string chk = log.string() + ".chk";
        const std::optional<OracleFix> oracle = FirstOracleFix(chk);
        ASSERT_TRUE(oracle) << c.capture;
        const Replay replay = ReplayCapture(log, c.mode);
        ASSERT_TRUE(replay.firstFix) << c.capture << ": no position decoded";
        EXPECT_NEAR(replay.firstFix->latDeg, oracle->latDeg, 2e-6) << c.capture;
        EXPECT_NEAR(replay.firstFix->lonDeg, oracle->lonDeg, 2e-6) << c.capture;
        ASSERT_TRUE(replay.firstSecond) << c.capture << ": no time decoded";
        EXPECT_EQ(IsoSecond(*replay.firstSecond), FirstOracleSecond(chk)) << c.capture;
    }
}

}  // namespace
}  // namespace horalux
