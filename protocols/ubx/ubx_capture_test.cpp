// End-to-end: real u-blox captures, framed and decoded as in interface mode
// 9 (every "$" message to the NMEA decoder first, the rest and the NMEA
// messages it did not recognise to the UBX decoder), against what another
// decoder (gpsd) made of the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/gps_time.h"
#include "protocols/nmea/nmea_decoder.h"
#include "protocols/ubx/ubx_capture_reader.h"
#include "protocols/ubx/ubx_decoder.h"
#include "protocols/ubx/ubx_fake_host.h"

namespace horalux {
namespace {

const std::filesystem::path kCaptureDir = std::filesystem::path(HORALUX_CORPUS_DIR) / "ubx";

struct Replay {
    std::size_t ubxMessages = 0;
    std::size_t ubxShown = 0;  // UBX messages with a raw data window text
    // Each second named by a time message ("2019-04-22T21:19:21"), with the
    // fix reported in the same navigation epoch when there was one.
    std::map<std::string, std::optional<CRecordingNav::Fix>> seconds;
};

std::string IsoSecond(std::int64_t timeValue) {
    return CGpsTime(timeValue).Format("%Y-%m-%dT%H:%M:%S");
}

Replay ReplayCapture(const std::filesystem::path& path, bool rawWindowOpen) {
    CFakeUbxHost host;
    host.state.interfaceMode = InterfaceMode::UbloxUbx;
    host.rawWindowOpen = rawWindowOpen;
    CNmeaDecoder nmea(host, host.NmeaParts());
    CUbxDecoder ubx(host, host.UbxParts());
    Replay replay;
    std::size_t fixesSeen = 0;
    std::size_t secondsSeen = 0;
    std::optional<CRecordingNav::Fix> epochFix;
    for (const std::string& message : UbxCaptureMessages(ReadCaptureBody(path.string()))) {
        if (message.starts_with("$")) {
            if (!nmea.DecodeNmeaSentence(message)) {
                EXPECT_EQ(ubx.DecodeUbxMessage(message), "") << message;
            }
        } else {
            ++replay.ubxMessages;
            if (!ubx.DecodeUbxMessage(message).empty()) {
                ++replay.ubxShown;
            }
        }
        // u-blox sends the position of an epoch before or with its time.
        if (host.Fixes().size() > fixesSeen) {
            fixesSeen = host.Fixes().size();
            epochFix = host.Fixes().back();
        }
        if (host.syncedTimes.size() > secondsSeen) {
            secondsSeen = host.syncedTimes.size();
            replay.seconds[IsoSecond(host.syncedTimes.back())] = epochFix;
            epochFix.reset();
        }
    }
    return replay;
}

TEST(UbxCaptures, EveryCaptureDecodesWithoutHarm) {
    if (!std::filesystem::is_directory(kCaptureDir)) {
        FAIL() << "no capture folder " << kCaptureDir;
    }
    std::size_t captures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCaptureDir)) {
        if (entry.path().extension() != ".log") {
            continue;
        }
        ++captures;
        for (const bool rawWindowOpen : {false, true}) {
            const Replay replay = ReplayCapture(entry.path(), rawWindowOpen);
            EXPECT_GT(replay.ubxMessages, 0U) << entry.path();
            EXPECT_EQ(replay.ubxShown, replay.ubxMessages)
                << entry.path() << ": every UBX message is shown";
        }
    }
    EXPECT_GT(captures, 10U);
}

// The whole seconds the other decoder reported while this one was decoding
// time are seconds this decoder named too (all but a few: where a capture
// lost a NAV-PVT frame the other decoder still has NAV-TIMEGPS), and where
// both have a position for a second they agree within the 1e-7 degree
// resolution of the messages.
//
// Captures left out, where the two decoders legitimately differ: those whose
// position comes only in NAV-SOL (ECEF; navisys-gr701w, ublox-8-time,
// ublox-aek-4t, ublox-neo-m8t, ublox-neo-m8t-s) or whose time comes only in
// NAV-TIMEGPS (ublox-x20p), messages this decoder shows without decoding;
// those where the other decoder takes its position from the high-precision
// or high-rate messages (ublox-zed-f9p-hp, ublox-neo-m8l, ublox-neo-m8u-hnr);
// ublox-zed-f9t-rtcm3, where a "$" byte inside the interleaved RTCM 3
// frames opens an NMEA line that runs to the next line end and swallows the
// UBX frames within it (the UBX framer does the same; the other decoder's
// framer recognises RTCM 3); and those with no time at all (the logging and
// raw-data captures).
TEST(UbxCaptures, SecondsAndPositionsMatchTheOtherDecoder) {
    if (!std::filesystem::is_directory(kCaptureDir)) {
        FAIL() << "no capture folder " << kCaptureDir;
    }
    for (const char* capture :
         {"navisys-gr8013", "ublox-f9p-rtcm", "ublox-glo", "ublox-lea-m8f", "ublox-neo-m8n",
          "ublox-neo-m8p", "ublox-neo-m8u", "ublox-zed-f9p-rtk", "ublox-zed-f9p-sfrbx",
          "ublox-zed-f9r", "ublox-zed-f9t-ubx_nmea_l5", "ublox8-uniqid-monhw"}) {
        const std::filesystem::path log = kCaptureDir / (std::string(capture) + ".log");
        const Replay replay = ReplayCapture(log, false);
        ASSERT_FALSE(replay.seconds.empty()) << capture;
        const std::string first = replay.seconds.begin()->first;
        const std::string last = replay.seconds.rbegin()->first;
        std::size_t compared = 0;
        std::size_t missing = 0;
        std::size_t positions = 0;
        for (const OracleTpv& tpv : OracleTpvs(log.string() + ".chk")) {
            if (tpv.second.empty() || !tpv.wholeSecond || tpv.second < first || tpv.second > last) {
                continue;
            }
            ++compared;
            const auto mine = replay.seconds.find(tpv.second);
            if (mine == replay.seconds.end()) {
                ++missing;
                continue;
            }
            if (tpv.fix && mine->second) {
                ++positions;
                EXPECT_NEAR(mine->second->latDeg, tpv.fix->latDeg, 2e-7)
                    << capture << ": " << tpv.second;
                EXPECT_NEAR(mine->second->lonDeg, tpv.fix->lonDeg, 2e-7)
                    << capture << ": " << tpv.second;
            }
        }
        EXPECT_GT(compared, 0U) << capture;
        EXPECT_LE(missing * 10, compared) << capture << ": " << missing << " seconds missing";
        EXPECT_GT(positions, 0U) << capture;
    }
}

}  // namespace
}  // namespace horalux
