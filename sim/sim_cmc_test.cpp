// The simulated Superstar II, seen from its serial side: commands built and
// answers cut and read by this file's own small CMC reader (not the
// simulation's writer), and every report compared with a twin of the
// scenario's sky.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/gps_time.h"
#include "link/framers.h"
#include "sim/sim_cmc.h"
#include "sim/sim_receiver.h"
#include "sim/sim_sky.h"

namespace horalux::sim {
namespace {

// 2024-06-10 12:00:00 UTC.
const std::int64_t kStart = CGpsTime::TimeFromFields(2024, 6, 10, 12, 0, 0).value();
// Degrees are converted to radians and back with this, since every angle in a CMC payload is in
// radians.
constexpr double kPi = 3.14159265358979323846;

// ------------------------------------------------------------ the test's CMC reader

std::uint32_t U8(std::string_view p, std::size_t at) {
    // A read past the end gives 0xFFFFFFFF, which no byte can equal, so a check against a short
    // payload fails instead of reading out of bounds.
    return at < p.size() ? static_cast<unsigned char>(p[at]) : 0xFFFFFFFFU;
}
std::uint32_t U16(std::string_view p, std::size_t at) {
    // Low byte first: the bytes 0xE8 0x07 give 0x07E8, which is 2024.
    return U8(p, at) | (U8(p, at + 1) << 8U);
}
std::int32_t I32(std::string_view p, std::size_t at) {
    // Two 16-bit halves, low half first, read as signed: F6 FF FF FF gives 0xFFFFFFF6, which is
    // -10.
    return static_cast<std::int32_t>(U16(p, at) | (U16(p, at + 2) << 16U));
}
// The whole second a stamp's seconds field names (a stamp a few
// microseconds before the second names that second).
int WholeSecond(double seconds) {
    // Rounds to the nearest whole second: 54.999997 + 0.5 floors to 55, and a stamp of 59.999997
    // names second 60.
    return static_cast<int>(std::floor(seconds + 0.5));
}
double F64(std::string_view p, std::size_t at) {
    double v = 0.0;
    // A payload too short for the field reads as 0.0 rather than past its end.
    if (at + 8 <= p.size()) {
        // memcpy copies the bytes as they lie, whatever their alignment in the string.
        std::memcpy(&v, p.data() + at, 8);  // the machine is little-endian, as the wire
    }
    return v;
}
float F32(std::string_view p, std::size_t at) {
    float v = 0.0F;
    // This is the same length guard as F64, for the 4-byte float fields such as the height.
    if (at + 4 <= p.size()) {
        std::memcpy(&v, p.data() + at, 4);
    }
    return v;
}

// A frame that has already been checked: SOH, complement, length and sum are dropped, and only the
// identity and payload are kept.
struct Frame {
    unsigned identity = 0;
    std::string payload;
};

// Cuts the receiver's output into frames, checking SOH, complement, length
// and sum; anything else fails the test.
std::vector<Frame> Frames(std::string_view out) {
    std::vector<Frame> frames;
    std::size_t i = 0;
    while (i < out.size()) {
        // At least SOH, identity, complement and length must be present; without an SOH nothing
        // after it is cut.
        if (U8(out, i) != 0x01 || i + 4 > out.size()) {
            ADD_FAILURE() << "no frame at byte " << i;
            return frames;
        }
        const unsigned id = U8(out, i + 1);
        // A wrong complement is reported but cutting goes on, because the length byte still finds
        // the next frame.
        EXPECT_EQ(U8(out, i + 2), (~id) & 0xFFU) << "complement of " << id;
        const std::size_t length = U8(out, i + 3);
        // The frame needs its 4 header bytes, the payload and 2 sum bytes.
        if (i + 4 + length + 2 > out.size()) {
            ADD_FAILURE() << "frame " << id << " cut short";
            return frames;
        }
        unsigned sum = 0;
        // The sum runs from SOH through the last payload byte, and only its low 16 bits are
        // compared. For the empty 0x2D probe it is 0x01+0x2D+0xD2+0x00 = 0x100, sent as 00 01.
        for (std::size_t k = i; k < i + 4 + length; ++k) {
            sum += U8(out, k);
        }
        EXPECT_EQ(U16(out, i + 4 + length), sum & 0xFFFFU) << "checksum of " << id;
        frames.push_back(Frame{id, std::string(out.substr(i + 4, length))});
        // Steps past the header, payload and sum to where the next frame must start.
        i += 6 + length;
    }
    return frames;
}

// Identities in the order they arrived, so a test can compare the whole answer sequence at once.
std::vector<unsigned> Identities(const std::vector<Frame>& frames) {
    std::vector<unsigned> ids;
    for (const Frame& f : frames) {
        ids.push_back(f.identity);
    }
    return ids;
}

// A command as the program sends it: frame, sum low byte first, CR LF.
std::string Command(unsigned identity, std::string_view payload = {}) {
    std::string c;
    c += '\x01';
    c += static_cast<char>(identity);
    // The complement is kept to one byte: 0x2D gives 0xD2.
    c += static_cast<char>(~identity & 0xFFU);
    c += static_cast<char>(payload.size());
    c += payload;
    // The sum covers the same bytes the receiver checks, so Command(0x2D) ends in 00 01, as the
    // raw probe in the first test does.
    unsigned sum = 0;
    for (const char ch : c) {
        sum += static_cast<unsigned char>(ch);
    }
    c += static_cast<char>(sum & 0xFFU);
    c += static_cast<char>((sum >> 8U) & 0xFFU);
    // The trailing CR LF must be skipped by the receiver's parser as bytes between frames.
    return c + "\r\n";
}

std::string Le64(double v) {
    // These are the host's raw bytes, which match the wire only because the host is little-endian,
    // as F64 also assumes.
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}
std::string Le32f(float v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}
// Each value is cut to one char, so bytes above 0x7F such as 0xFF are written as they are.
std::string Raw(std::initializer_list<unsigned> bytes) {
    std::string s;
    for (const unsigned b : bytes) {
        s += static_cast<char>(b);
    }
    return s;
}

// The operating-mode payloads: navigation, and a position (hold or
// reference) after a code.
std::string NavigationMode() {
    // The code is followed by 24 bytes of 0xFF, 32 bytes in all, the same length as a position
    // payload (8 + 3 × 8).
    return "KXVT-J17" + std::string(24, '\xFF');
}
std::string PositionPayload(std::string code, double latDeg, double lonDeg, double haeM) {
    // The wire order is height, then latitude, then longitude, the angles in radians. The code
    // must be exactly 8 bytes, which is why codes with an embedded NUL are built with an explicit
    // length.
    return code + Le64(haeM) + Le64(latDeg * kPi / 180.0) + Le64(lonDeg * kPi / 180.0);
}

// ------------------------------------------------------------ rig

class SimCmc : public ::testing::Test {
  protected:
    void Make(const SimScenario& scenario = {}) {
        // The receiver is made by name and rate with no format given; the cast checks that the
        // factory built the CMC receiver.
        made = MakeSimReceiver("superstar2", 9600, std::nullopt, scenario);
        receiver = dynamic_cast<CSimCmcReceiver*>(made.get());
        ASSERT_NE(receiver, nullptr);
        // The twin is built from the same scenario, so stepping both to the same second lets its
        // satellites and position be compared with the reports.
        twin = std::make_unique<CSimSky>(scenario);
    }
    std::vector<Frame> Send(const std::string& bytes) {
        // Whatever output these bytes produce is cut into frames, and any malformed frame fails
        // the test.
        receiver->Receive(bytes);
        return Frames(receiver->TakeOutput());
    }
    std::vector<Frame> Second(std::int64_t s) {
        // The receiver and its twin are stepped to the same absolute second so that their skies
        // agree.
        receiver->OnSecond(kStart + s);
        twin->Advance(kStart + s);
        return Frames(receiver->TakeOutput());
    }

    std::unique_ptr<ISimReceiver> made;
    CSimCmcReceiver* receiver = nullptr;
    std::unique_ptr<CSimSky> twin;
};

TEST_F(SimCmc, ProbeIsAnsweredWithASuperstarIdentification) {
    Make();
    // The probe is identity 0x2D (45), complement 0xD2, length 0, sum 00 01 (0x01+0x2D+0xD2 =
    // 0x100), then CR LF.
    const std::vector<Frame> answer = Send(Raw({0x01, 0x2D, 0xD2, 0x00, 0x00, 0x01, 0x0D, 0x0A}));
    ASSERT_EQ(answer.size(), 1U);
    EXPECT_EQ(answer[0].identity, 45U);
    ASSERT_EQ(answer[0].payload.size(), 95U);
    // Byte 94, the last of the 95, holds the model flag.
    EXPECT_NE(U8(answer[0].payload, 94), 0U) << "model flag: a Superstar";
    EXPECT_EQ(answer[0].payload.substr(0, 14), "SIMULATED-SS2T");
    // The record names the identity in hex and the payload length.
    EXPECT_EQ(receiver->CommandRecord(), std::vector<std::string>{"CMC 2D len=0"});
    EXPECT_EQ(receiver->Rate(), 9600);
}

// Each case: bytes on the line, the identities answered, what is recorded.
TEST_F(SimCmc, FramingFaultsAreRefusedAndGoodFramesFoundAmongThem) {
    const std::string probe = Command(0x2D);
    std::string swapped = probe;
    // The receiver now reads the sum as 0x0100 instead of 0x0001, so the frame reaches its
    // checksum and fails it: it is recorded and counted, but not answered.
    std::swap(swapped[4], swapped[5]);  // sum high and low exchanged (00 01 -> 01 00)
    std::string badComplement = probe;
    // A wrong complement drops the frame at that byte, before any checksum, so nothing is recorded
    // and no error is counted.
    badComplement[2] = '\xD3';
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<unsigned> answered;
        std::vector<std::string> record;
        std::int32_t checksumErrors;
    };
    const std::vector<Case> cases = {
        {"good", probe, {45}, {"CMC 2D len=0"}, 0},
        {"sum bytes exchanged", swapped, {}, {"CMC 2D len=0 checksum error"}, 1},
        {"wrong complement", badComplement, {}, {}, 0},
        {"garbage and line ends before", "\r\n@@Cj\x7F" + probe, {45}, {"CMC 2D len=0"}, 0},
        // A byte after a zero length is taken for the sum: the frame
        // fails, and the good probe after it is still found.
        {"stray byte after a zero length",
         Raw({0x01, 0x32, 0xCD, 0x00, 0x00, 0x00, 0x01, 0x0D, 0x0A}) + probe,
         {45},
         {"CMC 32 len=0 checksum error", "CMC 2D len=0"},
         1},
        {"SOH inside a failed frame", Raw({0x01, 0x01}) + probe, {45}, {"CMC 2D len=0"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh receiver for each case keeps the records and error counts from carrying over.
        Make();
        EXPECT_EQ(Identities(Send(c.bytes)), c.answered);
        EXPECT_EQ(receiver->CommandRecord(), c.record);
        EXPECT_EQ(receiver->ChecksumErrors(), c.checksumErrors);

        // The same bytes one at a time give the same answer.
        Make();
        std::string out;
        for (const char b : c.bytes) {
            receiver->Receive(std::string(1, b));
            out += receiver->TakeOutput();
        }
        EXPECT_EQ(Identities(Frames(out)), c.answered) << "byte by byte";
    }
}

TEST_F(SimCmc, RequestsAreAnsweredByAMessageOfTheirIdentity) {
    struct Case {
        unsigned request;
        unsigned answer;
        std::size_t payloadBytes;
    };
    // The initialisation's requests, then the reports asked for once.
    const std::vector<Case> cases = {
        {0x06, 6, 0},  {0x15, 21, 0},  {0x2B, 43, 21}, {0x30, 48, 0},
        {0x31, 49, 0}, {0x14, 20, 71}, {0x21, 33, 61}, {0x71, 113, 59},
    };
    Make();
    (void)Second(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // A request has no payload and bit 7 clear, so it is answered once by the message of its
        // own identity.
        const std::vector<Frame> answer = Send(Command(c.request));
        ASSERT_EQ(answer.size(), 1U);
        EXPECT_EQ(answer[0].identity, c.answer);
        EXPECT_EQ(answer[0].payload.size(), c.payloadBytes);
    }
}

TEST_F(SimCmc, SettingCommandsAreKeptAndBadOnesRefused) {
    using Check = std::function<void(const CmcSimSettings&)>;
    // 27 bytes in all. The first four read little-endian as -10, which the check finds as the
    // cable delay; one byte more is refused in the too-long case.
    const std::string timing = Raw({0xF6, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0x02, 0x03, 0x05}) +
                               std::string(12, '\xFF');
    struct Case {
        const char* name;
        std::string command;
        bool taken;
        Check check;
    };
    const std::vector<Case> cases = {
        {"position hold",
         Command(0x50, PositionPayload(std::string("KXVT-N\x01\x00", 8), 52.5, -1.25, 61.5)), true,
         [](const CmcSimSettings& s) {
             EXPECT_EQ(s.mode, CmcSimSettings::Mode::PositionHold);
             EXPECT_NEAR(s.holdLatitudeDeg, 52.5, 1e-12);
             EXPECT_NEAR(s.holdLongitudeDeg, -1.25, 1e-12);
             EXPECT_DOUBLE_EQ(s.holdHeightHaeM, 61.5);
         }},
        {"reference position", Command(0x50, PositionPayload("KXVT-517", -33.75, 151.0, 20.0)),
         true,
         [](const CmcSimSettings& s) {
             EXPECT_EQ(s.mode, CmcSimSettings::Mode::Navigation);
             ASSERT_TRUE(s.referenceLatitudeDeg.has_value());
             EXPECT_NEAR(*s.referenceLatitudeDeg, -33.75, 1e-12);
             EXPECT_NEAR(s.referenceLongitudeDeg.value_or(0), 151.0, 1e-12);
         }},
        {"operating mode with a wrong code",
         Command(0x50, PositionPayload("KXVT-999", 1.0, 2.0, 3.0)), false,
         [](const CmcSimSettings& s) {
             EXPECT_FALSE(s.referenceLatitudeDeg.has_value());
             EXPECT_EQ(s.mode, CmcSimSettings::Mode::Navigation);
         }},
        {"operating mode too short", Command(0x50, "KXVT-J17"), false, nullptr},
        {"elevation mask",
         Command(0x51, Le32f(static_cast<float>(15.0 * kPi / 180.0)) + std::string(8, '\0')), true,
         [](const CmcSimSettings& s) { EXPECT_NEAR(s.elevationMaskDeg, 15.0, 1e-5); }},
        {"troposphere off", Command(0xD4, "KXVT-517"), true,
         [](const CmcSimSettings& s) { EXPECT_FALSE(s.troposphereModel); }},
        {"troposphere with a wrong code", Command(0xD4, "KXVT-518"), false,
         [](const CmcSimSettings& s) { EXPECT_TRUE(s.troposphereModel); }},
        {"sea-level model off", Command(0xD6, "KXVT-517"), true,
         [](const CmcSimSettings& s) { EXPECT_FALSE(s.seaLevelModel); }},
        {"date and time", Command(0x67, "KXVT-517" + Raw({13, 45, 30, 10, 6, 0xE8, 0x07})), true,
         [](const CmcSimSettings& s) {
             ASSERT_TRUE(s.timeSet.has_value());
             EXPECT_EQ(s.timeSet->hour, 13);
             EXPECT_EQ(s.timeSet->minute, 45);
             EXPECT_EQ(s.timeSet->second, 30);
             EXPECT_EQ(s.timeSet->day, 10);
             EXPECT_EQ(s.timeSet->month, 6);
             EXPECT_EQ(s.timeSet->year, 2024);
         }},
        {"timing parameters", Command(0x45, timing), true,
         [](const CmcSimSettings& s) {
             ASSERT_TRUE(s.timing.has_value());
             EXPECT_EQ(s.timing->cableDelayNs, -10);
             EXPECT_EQ(s.timing->ppsOffsetField, 2U);
             EXPECT_EQ(s.timing->traimControl, 3);
             EXPECT_EQ(s.timing->traimLimit10Ns, 5);
         }},
        {"timing parameters too long", Command(0x45, timing + "x"), false,
         [](const CmcSimSettings& s) { EXPECT_FALSE(s.timing.has_value()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        // Settings are never answered; whether one was taken shows only in the record's " refused"
        // ending and in Settings().
        EXPECT_TRUE(Send(c.command).empty()) << "settings are not answered";
        ASSERT_EQ(receiver->CommandRecord().size(), 1U);
        EXPECT_EQ(receiver->CommandRecord()[0].ends_with(" refused"), !c.taken)
            << receiver->CommandRecord()[0];
        if (c.check) {
            c.check(receiver->Settings());
        }
    }
}

// The three messages of every second, read field by field and compared
// with the sky the scenario gives.
TEST_F(SimCmc, EverySecondReportsTimePositionSatellitesAndTiming) {
    SimScenario scenario;
    scenario.latitudeDeg = -37.8136;
    scenario.longitudeDeg = 144.9631;
    scenario.heightHaeM = 31.0;
    scenario.seed = 7;
    // The scenario, seed included, is shared by the receiver and the twin, so both produce the
    // same sky.
    Make(scenario);
    for (std::int64_t s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        const std::vector<Frame> frames = Second(s);
        // The order each second is navigation (20), timing status (113), then visibility (33).
        ASSERT_EQ(Identities(frames), (std::vector<unsigned>{20, 113, 33}));
        const std::string& nav = frames[0].payload;
        ASSERT_EQ(nav.size(), 71U);
        // The stamp, as a time: a few microseconds off the edge.
        const auto stampBase =
            CGpsTime::TimeFromFields(static_cast<int>(U16(nav, 12)), static_cast<int>(U8(nav, 11)),
                                     static_cast<int>(U8(nav, 10)), static_cast<int>(U8(nav, 0)),
                                     static_cast<int>(U8(nav, 1)), 0);
        ASSERT_TRUE(stampBase.has_value());
        // The stamp's fields give a whole minute; subtracting the edge and adding the seconds
        // field gives the offset. For an edge of 12:00:00 and a stamp of 11:59 with 59.999997 s,
        // that is -60 + 59.999997 = -3e-6.
        const double stampS = static_cast<double>(*stampBase - (kStart + s)) + F64(nav, 2);
        EXPECT_LT(std::fabs(stampS), 4e-6) << "stamp " << F64(nav, 2);
        // The stamp must differ from the edge by a few microseconds, so an exact edge fails this
        // check.
        EXPECT_GT(std::fabs(stampS), 2e-6) << "a measurement a few microseconds off the edge";
        // Latitude and longitude are doubles at bytes 14 and 22; the height at 30 is a float,
        // hence its looser tolerance.
        EXPECT_NEAR(F64(nav, 14) * 180.0 / kPi, twin->LatitudeDeg(), 1e-12);
        EXPECT_NEAR(F64(nav, 22) * 180.0 / kPi, twin->LongitudeDeg(), 1e-12);
        EXPECT_NEAR(F32(nav, 30), twin->HeightHaeM(), 1e-4);
        const std::int32_t tracked = twin->TrackedCount();
        ASSERT_GE(tracked, 4) << "the scenario's sky gives a fix";
        // Byte 67 holds the number of satellites used in the solution.
        EXPECT_EQ(U8(nav, 67), static_cast<unsigned>(tracked));
        // 0xA2 is 0x80 | 0x20 | 2: bits 7 and 5 plus mode 2.
        EXPECT_EQ(U8(nav, 66), 0xA2U)
            << "navigating in 3-D (mode 2), flagged as a real receiver does";
        EXPECT_EQ(U8(nav, 68), 3U);
        EXPECT_GT(U16(nav, 62), 0U);
        // HDOP is sent as ten times its value in a 16-bit field, so 12 means 1.2.
        EXPECT_LT(U16(nav, 62), 50U) << "HDOP x 10 of a good sky";

        const std::string& timing = frames[1].payload;
        ASSERT_EQ(timing.size(), 59U);
        EXPECT_EQ(U8(timing, 12), static_cast<unsigned>(tracked)) << "observations";
        EXPECT_EQ(U8(timing, 15), 0U) << "no leap second pending";
        EXPECT_EQ(U8(timing, 16), 18U) << "GPS - UTC";
        EXPECT_EQ(U8(timing, 33), U8(nav, 10)) << "the same stamp: day";
        EXPECT_EQ(U8(timing, 34), U8(nav, 11)) << "month";
        EXPECT_EQ(U16(timing, 35), U16(nav, 12)) << "year";
        EXPECT_EQ(U8(timing, 37), U8(nav, 0)) << "hour";
        EXPECT_EQ(U8(timing, 38), U8(nav, 1)) << "minute";
        // The timing stamp must equal the navigation stamp exactly, not merely be close to it.
        EXPECT_EQ(F64(timing, 39), F64(nav, 2)) << "seconds";
        // For 54.999997, WholeSecond gives 55, the fraction is -3e-6 s, and the residual expected
        // is -3000 ns.
        const double fractionNs = (F64(timing, 39) - WholeSecond(F64(timing, 39))) * 1e9;
        EXPECT_NEAR(I32(timing, 47), fractionNs, 1.0) << "1PPS residual: the stamp's offset, ns";
        // The header's not-locked value 0x2C is what the receiver must send while navigating
        // without a held position.
        EXPECT_EQ(U8(timing, 51), 0x2CU) << "navigating: time not locked (bit 7 clear, bit 5 set)";
        EXPECT_TRUE(receiver->PpsOn());

        const std::string& vis = frames[2].payload;
        ASSERT_EQ(vis.size(), 61U);
        const std::vector<SimSatellite>& sky = twin->Visible();
        ASSERT_LE(sky.size(), 12U);
        // The low nibble of byte 0 counts the satellites on channels.
        EXPECT_EQ(U8(vis, 0) & 0x0FU, sky.size());
        std::set<int> prns;
        for (std::size_t k = 0; k < sky.size(); ++k) {
            // Each channel is 5 bytes after byte 0; 1 + 5 × 12 = 61, the payload length.
            const std::size_t at = 1 + 5 * k;
            // The low five bits carry PRN minus 1; bits 5 and 6 carry the status.
            const int prn = static_cast<int>(U8(vis, at) & 0x1FU) + 1;
            const unsigned status = (U8(vis, at) >> 5U) & 0x03U;
            prns.insert(prn);
            const auto sat = std::find_if(sky.begin(), sky.end(),
                                          [&](const SimSatellite& x) { return x.prn == prn; });
            ASSERT_NE(sat, sky.end()) << "PRN " << prn << " is in the sky";
            EXPECT_EQ(U8(vis, at + 1), static_cast<unsigned>(std::lround(sat->elevationDeg)));
            // Azimuth is rounded before the modulo, so 359.6 becomes 360 and then 0.
            EXPECT_EQ(U16(vis, at + 2), static_cast<unsigned>(std::lround(sat->azimuthDeg) % 360));
            EXPECT_EQ(U8(vis, at + 4), static_cast<unsigned>(sat->snrDbHz));
            // With the settings as made, each tracked satellite is expected as used (3) and each
            // other one as in view (0).
            EXPECT_EQ(status, sat->tracked ? 3U : 0U) << "PRN " << prn;
        }
        // The set catches a PRN that appears on two channels.
        EXPECT_EQ(prns.size(), sky.size()) << "each satellite on one channel";
    }
}

// Satellites under the elevation mask are tracked (status 2, measurement
// ready, C/No given) and not used.
TEST_F(SimCmc, ElevationMaskLeavesLowSatellitesUnused) {
    Make();
    (void)Second(0);
    const double maskDeg = 40.0;
    (void)Send(
        Command(0x51, Le32f(static_cast<float>(maskDeg * kPi / 180.0)) + std::string(8, '\0')));
    const std::vector<Frame> frames = Second(1);
    ASSERT_EQ(frames.size(), 3U);
    int above = 0;
    int below = 0;
    for (const SimSatellite& sat : twin->Visible()) {
        if (sat.tracked) {
            (sat.elevationDeg >= maskDeg ? above : below) += 1;
        }
    }
    // The test needs the scenario's sky to have a tracked satellite below 40 degrees.
    ASSERT_GT(below, 0) << "the sky has tracked satellites under the mask";
    // Only tracked satellites at or above the mask count as used.
    EXPECT_EQ(U8(frames[0].payload, 67), static_cast<unsigned>(above));
    int underMask = 0;
    for (std::size_t k = 0; k < 12; ++k) {
        const std::size_t at = 1 + 5 * k;
        // Status 2 marks a tracked satellite that is not used because it lies under the mask.
        if (((U8(frames[2].payload, at) >> 5U) & 0x03U) == 2U) {
            ++underMask;
            EXPECT_GT(U8(frames[2].payload, at + 4), 0U) << "tracked: C/No given";
            EXPECT_LT(U8(frames[2].payload, at + 1), maskDeg);
        }
    }
    EXPECT_EQ(underMask, below);
}

// With one satellite tracked, a receiver in position hold keeps time (and
// reports the held position exactly); in navigation it has no solution.
TEST_F(SimCmc, PositionHoldKeepsTimeWithOneSatellite) {
    struct Case {
        const char* name;
        std::string mode;
        bool locked;
        unsigned navigationMode;
    };
    const std::vector<Case> cases = {
        {"position hold", PositionPayload(std::string("KXVT-N\x01\x00", 8), 10.5, 20.25, 100.0),
         true, 2},
        {"navigation", NavigationMode(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimScenario scenario;
        // One satellite only, so the navigation case has too few satellites for a solution.
        scenario.trackedLimit = 1;
        Make(scenario);
        (void)Send(Command(0x50, c.mode));
        const std::vector<Frame> frames = Second(0);
        ASSERT_EQ(frames.size(), 3U);
        EXPECT_EQ(U8(frames[0].payload, 67), 1U);
        // The low five bits hold the mode with flag bits 7 and 5 dropped: 2 in hold, 0
        // (initialisation required) in navigation.
        EXPECT_EQ(U8(frames[0].payload, 66) & 0x1FU, c.navigationMode);
        // Only bits 7 and 5 are kept: locked gives 0x80, and not locked gives 0x2C & 0xA0 = 0x20.
        EXPECT_EQ(U8(frames[1].payload, 51) & 0xA0U, c.locked ? 0x80U : 0x20U);
        EXPECT_EQ(receiver->PpsOn(), c.locked);
        if (c.locked) {
            EXPECT_NEAR(F64(frames[0].payload, 14) * 180.0 / kPi, 10.5, 1e-12);
            EXPECT_NEAR(F64(frames[0].payload, 22) * 180.0 / kPi, 20.25, 1e-12);
            // A float comparison, because the height field is a float.
            EXPECT_FLOAT_EQ(F32(frames[0].payload, 30), 100.0F);
        }
    }
}

// A leap second announced for the end of June: pending until it is
// inserted as 23:59:60, then GPS - UTC is one more.
TEST_F(SimCmc, LeapSecondIsAnnouncedThenInserted) {
    const std::int64_t start = CGpsTime::TimeFromFields(2024, 6, 30, 23, 59, 57).value();
    SimScenario scenario;
    // The event at offset 0 announces the leap second from the first reported second.
    scenario.events.push_back(SimEvent{0, SimEventKind::LeapSecondAnnounced});
    Make(scenario);
    struct Expected {
        unsigned second;
        unsigned pending;
        unsigned offset;
    };
    const std::vector<Expected> seconds = {
        {57, 1, 18}, {58, 1, 18}, {59, 1, 18}, {60, 1, 18}, {0, 0, 19}, {1, 0, 19},
    };
    // The seconds run 57, 58, 59, 60, then 0 and 1; the leap is pending through 23:59:60, and GPS
    // − UTC then steps from 18 to 19.
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        SCOPED_TRACE(i);
        receiver->OnSecond(start + static_cast<std::int64_t>(i));
        const std::vector<Frame> frames = Frames(receiver->TakeOutput());
        ASSERT_EQ(frames.size(), 3U);
        const std::string& timing = frames[1].payload;
        // Both messages' seconds fields must name the same second, 60 included.
        EXPECT_EQ(WholeSecond(F64(timing, 39)), static_cast<int>(seconds[i].second));
        EXPECT_EQ(WholeSecond(F64(frames[0].payload, 2)), static_cast<int>(seconds[i].second));
        EXPECT_EQ(U8(timing, 15), seconds[i].pending);
        EXPECT_EQ(U8(timing, 16), seconds[i].offset);
    }
}

// The stamp a few microseconds before the edge of a new year lies in the
// old one: its date, hour and minute are those of the second before.
TEST_F(SimCmc, StampBeforeANewYearNamesTheOldOne) {
    // The start is two seconds before the new year, so i == 2 is the edge of 2025-01-01 00:00:00.
    const std::int64_t start = CGpsTime::TimeFromFields(2024, 12, 31, 23, 59, 58).value();
    Make();
    for (std::int64_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        receiver->OnSecond(start + i);
        const std::vector<Frame> frames = Frames(receiver->TakeOutput());
        ASSERT_EQ(frames.size(), 3U);
        // The navigation stamp starts at byte 0, and the timing stamp sits at bytes 33–47.
        for (const Frame& f : {frames[0], frames[1]}) {
            const std::string& p = f.payload;
            const bool nav = f.identity == 20;
            const auto base = CGpsTime::TimeFromFields(
                static_cast<int>(U16(p, nav ? 12 : 35)), static_cast<int>(U8(p, nav ? 11 : 34)),
                static_cast<int>(U8(p, nav ? 10 : 33)), static_cast<int>(U8(p, nav ? 0 : 37)),
                static_cast<int>(U8(p, nav ? 1 : 38)), 0);
            ASSERT_TRUE(base.has_value());
            const double offsetS = static_cast<double>(*base - (start + i)) + F64(p, nav ? 2 : 39);
            EXPECT_LT(std::fabs(offsetS), 4e-6) << "message " << f.identity;
            if (i == 2) {
                EXPECT_EQ(U16(p, nav ? 12 : 35), 2024U) << "just before 2025-01-01 00:00:00";
                // The stamp before the new-year edge lies in 2024, so its offset from the edge is
                // negative.
                EXPECT_LT(offsetS, 0.0);
            }
        }
    }
}

TEST_F(SimCmc, PowerCycleForgetsTheSettings) {
    Make();
    (void)Send(Command(0x50, PositionPayload(std::string("KXVT-N\x01\x00", 8), 1.0, 2.0, 3.0)));
    (void)Send(Command(0x51, Le32f(0.5F) + std::string(8, '\0')));
    ASSERT_EQ(receiver->Settings().mode, CmcSimSettings::Mode::PositionHold);
    receiver->PowerCycle();
    EXPECT_EQ(receiver->Settings().mode, CmcSimSettings::Mode::Navigation);
    // After a power cycle the settings are back to navigation with a 5-degree mask.
    EXPECT_DOUBLE_EQ(receiver->Settings().elevationMaskDeg, 5.0);
    // The three reports still come each second after the reset.
    EXPECT_EQ(Identities(Second(0)), (std::vector<unsigned>{20, 113, 33}));
}

// The program's own CMC framer takes every message the receiver sends,
// whole, in pieces of any size.
TEST_F(SimCmc, ProgramFramerTakesEveryMessage) {
    // Keeps every message the framer hands on, in order.
    struct Collect final : IMessageSink {
        void OnFramedMessage(std::string message) override {
            messages.push_back(std::move(message));
        }
        std::vector<std::string> messages;
    };
    Make();
    std::string stream;
    receiver->Receive(Command(0x2D));
    stream += receiver->TakeOutput();
    for (std::int64_t s = 0; s < 5; ++s) {
        receiver->OnSecond(kStart + s);
        stream += receiver->TakeOutput();
    }
    const std::vector<Frame> expected = Frames(stream);
    // One identification plus five seconds of three messages makes 1 + 15 = 16.
    ASSERT_EQ(expected.size(), 16U) << "the identification, then three messages a second";
    // Piece sizes of 1 and 7 split frames across Feed calls; the whole stream at once tests the
    // unsplit case.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        CCmcFramer framer;
        Collect sink;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::string_view chunk = std::string_view(stream).substr(at, piece);
            framer.Feed(
                std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()), sink);
        }
        ASSERT_EQ(sink.messages.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(U8(sink.messages[i], 1), expected[i].identity);
            // Framer messages keep their header, so the identity is at byte 1 and the payload
            // starts at byte 4.
            EXPECT_EQ(sink.messages[i].substr(4, expected[i].payload.size()), expected[i].payload);
        }
    }
}

TEST(SimCmcFactory, NameRateAndFormat) {
    struct Case {
        const char* name;
        std::int32_t rate;
        std::optional<SimFormat> format;
        bool made;
    };
    const std::vector<Case> cases = {
        {"superstar2", 9600, std::nullopt, true},
        {"SuperStar2", 19200, SimFormat::Binary, true},
        {"superstar2", 9600, SimFormat::Nmea, false},
        {"superstar", 9600, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ISimReceiver> r = MakeSimReceiver(c.name, c.rate, c.format);
        ASSERT_EQ(r != nullptr, c.made);
        if (r) {
            EXPECT_EQ(r->Rate(), c.rate);
            // A made receiver is binary even when no format was asked for.
            EXPECT_EQ(r->Format(), SimFormat::Binary);
            EXPECT_TRUE(r->Description().starts_with("SIMULATED "));
        }
    }
    const std::vector<std::string_view> names = SimReceiverNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "superstar2"), names.end());
}

}  // namespace
}  // namespace horalux::sim
