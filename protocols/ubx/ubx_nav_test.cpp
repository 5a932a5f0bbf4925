/*
 * Each test builds UBX payloads byte by byte at fixed offsets, frames them, and feeds them to a
 * CUbxDecoder bound to a CFakeUbxHost. It then checks both the returned text and what the decoder
 * left on the host: fixes, GPS time, synced seconds, navigation values, status cells and sent
 * commands. The fixture builds a fresh host and decoder for each test, so state carries over only
 * between messages within one test. The last test runs one message list through a host that wants
 * texts and cells and one that wants neither, and compares the results.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/gps_time.h"
#include "protocols/ubx/ubx_commands.h"
#include "protocols/ubx/ubx_decoder.h"
#include "protocols/ubx/ubx_fake_host.h"
#include "protocols/ubx/ubx_test_messages.h"

namespace horalux {
namespace {

// Tests pass only real calendar dates here, because the result of TimeFromFields is unwrapped with
// value().
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    return CGpsTime::TimeFromFields(year, month, day, hour, minute, second).value();
}

// Builds a 28-byte NAV-POSLLH payload. Position is in units of 1e-7 degree and heights are in
// millimetres, so lat 390926354 becomes 39.0926354 degrees and 2270680 becomes 2270.68 m. The
// accuracies at 20 and 24 are fixed at 1500 and 2500.
CUbxPayload PosLlh(std::uint32_t iTowMs, std::int32_t lon, std::int32_t lat, std::int32_t heightMm,
                   std::int32_t mslMm) {
    CUbxPayload p(28);
    p.PutU4(0, iTowMs).PutI4(4, lon).PutI4(8, lat).PutI4(12, heightMm).PutI4(16, mslMm);
    p.PutU4(20, 1500).PutU4(24, 2500);
    return p;
}

// Builds a 20-byte NAV-TIMEUTC payload with the time fields fixed at offsets 0–8, the year as U2
// at 12, one byte each for month through second at 14–18, and the validity bits at 19. The tests
// treat 0x07 as fully valid and reject 0x03.
CUbxPayload TimeUtc(int year, int month, int day, int hour, int minute, int second,
                    std::uint8_t valid) {
    CUbxPayload p(20);
    p.PutU4(0, 1000).PutU4(4, 25).PutI4(8, -1200);
    p.PutU2(12, static_cast<std::uint32_t>(year));
    p.PutU1(14, static_cast<std::uint32_t>(month)).PutU1(15, static_cast<std::uint32_t>(day));
    p.PutU1(16, static_cast<std::uint32_t>(hour)).PutU1(17, static_cast<std::uint32_t>(minute));
    p.PutU1(18, static_cast<std::uint32_t>(second)).PutU1(19, valid);
    return p;
}

// Defaults describe one 3-D fix epoch. Worked scalings: lon 1705001328 is 170.5001328 degrees,
// 1852 mm/s is 3.6 knots, headingE5 21787650 is 217.8765 degrees, and pdopE2 145 is 1.45. size can
// be lowered to test shorter payloads.
struct PvtFields {
    std::uint32_t iTowMs = 1000;
    int year = 2019;
    int month = 4;
    int day = 22;
    int hour = 21;
    int minute = 19;
    int second = 21;
    std::uint8_t valid = 0x07;
    std::uint8_t fixType = 3;
    std::uint8_t flags = 0x01;
    std::uint8_t numSv = 9;
    std::int32_t lon = 1705001328;
    std::int32_t lat = -458775252;
    std::int32_t heightMm = 29338;
    std::int32_t mslMm = 27548;
    std::int32_t groundSpeedMmPerS = 1852;
    std::int32_t headingE5 = 21787650;
    std::uint32_t pdopE2 = 145;
    std::size_t size = 92;
};

// Only the offsets written here are set; all other bytes up to f.size stay zero. Writes past a
// shortened size are left to CUbxPayload.
CUbxPayload Pvt(const PvtFields& f) {
    CUbxPayload p(f.size);
    p.PutU4(0, f.iTowMs).PutU2(4, static_cast<std::uint32_t>(f.year));
    p.PutU1(6, static_cast<std::uint32_t>(f.month)).PutU1(7, static_cast<std::uint32_t>(f.day));
    p.PutU1(8, static_cast<std::uint32_t>(f.hour)).PutU1(9, static_cast<std::uint32_t>(f.minute));
    p.PutU1(10, static_cast<std::uint32_t>(f.second)).PutU1(11, f.valid);
    p.PutU1(20, f.fixType).PutU1(21, f.flags).PutU1(23, f.numSv);
    p.PutI4(24, f.lon).PutI4(28, f.lat).PutI4(32, f.heightMm).PutI4(36, f.mslMm);
    p.PutI4(60, f.groundSpeedMmPerS).PutI4(64, f.headingE5).PutU2(76, f.pdopE2);
    return p;
}

// Builds a 16-byte NAV-STATUS payload with the fix type at 4 and the status flags at 5.
CUbxPayload Status(std::uint8_t gpsFix, std::uint8_t flags) {
    CUbxPayload p(16);
    p.PutU4(0, 1000).PutU1(4, gpsFix).PutU1(5, flags);
    return p;
}

class UbxNavTest : public ::testing::Test {
  protected:
    std::string Decode(std::uint8_t messageClass, std::uint8_t messageId,
                       const CUbxPayload& payload) {
        // Frames the payload with UbxMessage so the decoder sees a whole message, as it would from
        // the receiver.
        return decoder.DecodeUbxMessage(UbxMessage(messageClass, messageId, payload));
    }
    CFakeUbxHost host;
    // Declared after host, so host is constructed first and already exists when the decoder takes
    // it and its parts.
    CUbxDecoder decoder{host, host.UbxParts()};
};

TEST_F(UbxNavTest, PosLlhReportsTheFix) {
    // With the raw window closed, only the name and an empty detail are returned, yet the fix is
    // still recorded.
    EXPECT_EQ(Decode(0x01, 0x02, PosLlh(1000, -1046493196, 390926354, 2270680, 2292380)),
              "UBX-NAV-POSLLH \n");
    ASSERT_EQ(host.Fixes().size(), 1U);
    EXPECT_NEAR(host.Fixes()[0].latDeg, 39.0926354, 1e-12);
    EXPECT_NEAR(host.Fixes()[0].lonDeg, -104.6493196, 1e-12);
    EXPECT_NEAR(host.Fixes()[0].haeM, 2270.68, 1e-9);
    EXPECT_NEAR(host.Fixes()[0].mslM, 2292.38, 1e-9);
    EXPECT_EQ(host.binaryLogMessages, 1);
}

// 910000000 is 91 degrees latitude and -1810000000 is -181 degrees longitude; both are past the
// valid range, so neither is stored.
TEST_F(UbxNavTest, PositionsOffTheEarthAreNotReported) {
    (void)Decode(0x01, 0x02, PosLlh(1000, 100, 910000000, 0, 0));
    (void)Decode(0x01, 0x02, PosLlh(2000, -1810000000, 100, 0, 0));
    EXPECT_TRUE(host.Fixes().empty());
}

TEST_F(UbxNavTest, DetailsAreBuiltForTheRawWindowAndTheLog) {
    host.rawWindowOpen = true;
    // Detail text prints degrees to 8 decimals and metres to 3.
    EXPECT_EQ(Decode(0x01, 0x02, PosLlh(1000, -1046493196, 390926354, 2270680, 2292380)),
              "UBX-NAV-POSLLH iTOW = 1000, lon = -104.64931960, lat = 39.09263540, height = "
              "2270.680, MSL = 2292.380, hAcc = 1500, vAcc = 2500\n");
    host.rawWindowOpen = false;
    // The log record gets the same detail without the message name.
    host.logRecordDue = true;
    (void)Decode(0x01, 0x02, PosLlh(2000, -1046493196, 390926354, 2270680, 2292380));
    ASSERT_EQ(host.logRecords.size(), 1U);
    EXPECT_EQ(host.logRecords[0],
              "iTOW = 2000, lon = -104.64931960, lat = 39.09263540, height = 2270.680, MSL = "
              "2292.380, hAcc = 1500, vAcc = 2500");
}

TEST_F(UbxNavTest, TimeUtcWithAllValidBitsNamesTheNextSecond) {
    // 23:59:59 on 31 December, plus one second, rolls the stored time into the next year.
    EXPECT_EQ(Decode(0x01, 0x21, TimeUtc(2023, 12, 31, 23, 59, 59, 0x07)), "UBX-NAV-TIMEUTC \n");
    EXPECT_EQ(host.state.gpsTime, Utc(2024, 1, 1, 0, 0, 0));
    // The synced second is the message's own time, not the next one.
    EXPECT_EQ(host.syncedTimes, (std::vector<std::int64_t>{Utc(2023, 12, 31, 23, 59, 59)}));
    EXPECT_TRUE(host.state.decoderClockStep);
    EXPECT_EQ(host.displaySteps, 1);
}

TEST_F(UbxNavTest, TimeUtcAfterAnEdgeDoesNotStepTheClock) {
    // A handled pulse edge consumes the flag instead of syncing, but the next second is still
    // stored.
    host.state.ppsHandled = true;
    (void)Decode(0x01, 0x21, TimeUtc(2023, 12, 31, 23, 59, 59, 0x07));
    EXPECT_TRUE(host.syncedTimes.empty());
    EXPECT_FALSE(host.state.ppsHandled);
    EXPECT_EQ(host.state.gpsTime, Utc(2024, 1, 1, 0, 0, 0));
}

TEST_F(UbxNavTest, InvalidTimesChangeNothing) {
    host.state.gpsTime = 1000;
    host.state.ppsHandled = true;
    // Year 1899 and hour 24 are rejected as well. Each case must leave the time, the edge flag and
    // the synced list exactly as set above.
    const CUbxPayload cases[] = {
        TimeUtc(2023, 12, 31, 23, 59, 59, 0x03),  // UTC not valid
        TimeUtc(2023, 0, 31, 23, 59, 59, 0x07),   // month 0
        TimeUtc(2023, 2, 30, 12, 0, 0, 0x07),     // 30 February
        TimeUtc(1899, 12, 31, 12, 0, 0, 0x07),   TimeUtc(2023, 12, 31, 24, 0, 0, 0x07),
        TimeUtc(2023, 12, 31, 12, 0, 60, 0x07),  // a leap second only follows 23:59:59
    };
    for (const CUbxPayload& payload : cases) {
        (void)Decode(0x01, 0x21, payload);
    }
    EXPECT_EQ(host.state.gpsTime, 1000);
    EXPECT_TRUE(host.state.ppsHandled);
    EXPECT_TRUE(host.syncedTimes.empty());
}

TEST_F(UbxNavTest, ALeapSecondIsNamedAsTheSystemClockNamesIt) {
    // Sends 23:59:58, 23:59:59, 23:59:60 and then 00:00:00 of the new year.
    for (const int second : {58, 59, 60}) {
        (void)Decode(0x01, 0x21, TimeUtc(2016, 12, 31, 23, 59, second, 0x07));
    }
    (void)Decode(0x01, 0x21, TimeUtc(2017, 1, 1, 0, 0, 0, 0x07));
    EXPECT_EQ(host.syncedTimes, (std::vector<std::int64_t>{
                                    Utc(2016, 12, 31, 23, 59, 58), Utc(2016, 12, 31, 23, 59, 59),
                                    Utc(2016, 12, 31, 23, 59, 59), Utc(2017, 1, 1, 0, 0, 0)}))
        << "23:59:60 is 23:59:59 once more, never a second 00:00:00";
    // The last message, 00:00:00, plus one second.
    EXPECT_EQ(host.state.gpsTime, Utc(2017, 1, 1, 0, 0, 1));
}

TEST_F(UbxNavTest, PvtGivesTimePositionFixAndSatellites) {
    EXPECT_EQ(Decode(0x01, 0x07, Pvt(PvtFields{})), "UBX-NAV-PVT \n");
    ASSERT_EQ(host.Fixes().size(), 1U);
    EXPECT_NEAR(host.Fixes()[0].latDeg, -45.8775252, 1e-12);
    EXPECT_NEAR(host.Fixes()[0].lonDeg, 170.5001328, 1e-12);
    EXPECT_NEAR(host.Fixes()[0].haeM, 29.338, 1e-9);
    EXPECT_NEAR(host.Fixes()[0].mslM, 27.548, 1e-9);
    // The message's 21:19:21 plus one second.
    EXPECT_EQ(host.state.gpsTime, Utc(2019, 4, 22, 21, 19, 22));
    EXPECT_EQ(host.nav.SatsUsed(), 9);
    EXPECT_EQ(host.nav.FixDimension(), 3);
    // FixType and FixDimension are separate values: here the dimension is 3 and FixType reports 2.
    EXPECT_EQ(host.nav.FixType(), 2);
    EXPECT_EQ(host.Cell(kFixCell), "3-D Fix");
    EXPECT_EQ(host.state.navigationState, 0);
    EXPECT_DOUBLE_EQ(host.nav.Pdop(), 1.45);
    // 1852 mm/s is 1.852 m/s, which is 3.6 knots.
    EXPECT_NEAR(host.nav.SpeedKnots(), 3.6, 1e-12);
    EXPECT_NEAR(host.nav.Heading(), 217.8765, 1e-9);
}

TEST_F(UbxNavTest, PvtWithoutAFixReportsNoPosition) {
    PvtFields noFix;
    noFix.fixType = 0;
    noFix.flags = 0;
    noFix.numSv = 2;
    // Without the fully resolved bit, the time is not taken, so gpsTime stays 0.
    noFix.valid = 0x03;  // date and time, not fully resolved
    (void)Decode(0x01, 0x07, Pvt(noFix));
    EXPECT_TRUE(host.Fixes().empty());
    EXPECT_EQ(host.state.gpsTime, 0);
    // The satellite count is recorded even without a fix.
    EXPECT_EQ(host.nav.SatsUsed(), 2);
    EXPECT_EQ(host.nav.FixType(), 0);
    EXPECT_EQ(host.Cell(kFixCell), "No Fix");
}

TEST_F(UbxNavTest, PvtOfGeneration7HasEightyFourBytes) {
    PvtFields older;
    older.size = 84;
    EXPECT_EQ(Decode(0x01, 0x07, Pvt(older)), "UBX-NAV-PVT \n");
    EXPECT_EQ(host.Fixes().size(), 1U);
    older.size = 83;
    // A new iTOW keeps the one-epoch merging seen in TimeUtcAndPvtOfOneSecondHandOverOnce from
    // explaining the missing second fix.
    older.iTowMs = 2000;
    // An 83-byte payload is one byte short of the accepted length and is shown as damaged.
    EXPECT_EQ(Decode(0x01, 0x07, Pvt(older)), "UBX-NAV  ...\n");
    EXPECT_EQ(host.Fixes().size(), 1U);
}

// POSLLH, TIMEUTC and PVT share iTOW 1000 and second 21, so they count as one epoch.
TEST_F(UbxNavTest, TimeUtcAndPvtOfOneSecondHandOverOnce) {
    (void)Decode(0x01, 0x02, PosLlh(1000, 1705001328, -458775252, 29338, 27548));
    (void)Decode(0x01, 0x21, TimeUtc(2019, 4, 22, 21, 19, 21, 0x07));
    (void)Decode(0x01, 0x07, Pvt(PvtFields{}));
    EXPECT_EQ(host.syncedTimes.size(), 1U);
    EXPECT_EQ(host.state.gpsTime, Utc(2019, 4, 22, 21, 19, 22));
    EXPECT_EQ(host.Fixes().size(), 1U) << "NAV-POSLLH and NAV-PVT of one epoch: one fix";
    // A new iTOW and second make a new epoch, which adds one sync and one fix.
    PvtFields next;
    next.iTowMs = 2000;
    next.second = 22;
    (void)Decode(0x01, 0x07, Pvt(next));
    EXPECT_EQ(host.syncedTimes.size(), 2U);
    EXPECT_EQ(host.Fixes().size(), 2U);
}

TEST_F(UbxNavTest, FixStatusSetsDimensionCellAndNavigationState) {
    struct Case {
        std::uint8_t gpsFix;
        std::string_view cell;
        std::int32_t dimension;
        std::int32_t navigation;
    };
    // Only a time-only fix (5) sets navigation state 1 and dimension 1; all other listed fix types
    // leave navigation at 0.
    const Case cases[] = {
        {0, "No Fix", 0, 0},
        {1, "Dead reckoning only", 2, 0},
        {2, "2D-fix", 2, 0},
        {3, "3-D Fix", 3, 0},
        {4, "GPS + dead reckoning combined", 3, 0},
        {5, "Time only fix (0-D Nav)", 1, 1},
    };
    for (const Case& c : cases) {
        (void)Decode(0x01, 0x03, Status(c.gpsFix, 0x01));
        EXPECT_EQ(host.Cell(kFixCell), c.cell) << int{c.gpsFix};
        EXPECT_EQ(host.nav.FixDimension(), c.dimension) << int{c.gpsFix};
        EXPECT_EQ(host.state.navigationState, c.navigation) << int{c.gpsFix};
    }
    // Cleared so that only the call caused by the unknown fix type 9 is seen.
    host.navigationCalls.clear();
    (void)Decode(0x01, 0x03, Status(9, 0x00));
    // Dimension 1 is left over from the last table case, 5.
    EXPECT_EQ(host.nav.FixDimension(), 1) << "an unknown fix leaves the dimension";
    EXPECT_EQ(host.navigationCalls, (std::vector<std::int32_t>{-1}));
}

TEST_F(UbxNavTest, TimeOnlyFixStopsTheSurveyEvenWhileSurveying) {
    host.state.navigationState = 2;
    (void)Decode(0x01, 0x03, Status(5, 0x01));
    // While surveying (state 2), a time-only fix sends a rate command for class 0x0D, id 0x04 with
    // rate 0.
    EXPECT_EQ(host.sent, (std::vector<std::string>{UbxMessageRateCommand(0x0D, 0x04, 0)}));
    // Pins the exact nine bytes the command builder returns.
    EXPECT_EQ(host.sent[0], std::string("\xB5\x62\x06\x01\x03\x00\x0D\x04\x00", 9));
    EXPECT_EQ(host.state.navigationState, 1);
    (void)Decode(0x01, 0x03, Status(5, 0x01));
    EXPECT_EQ(host.sent.size(), 2U) << "sent each time it arrives";
}

TEST_F(UbxNavTest, SurveyingStaysShownForOtherFixes) {
    // Cleared so that any navigation call made by this one message would show.
    host.state.navigationState = 2;
    host.navigationCalls.clear();
    (void)Decode(0x01, 0x03, Status(3, 0x01));
    EXPECT_TRUE(host.navigationCalls.empty());
    EXPECT_EQ(host.state.navigationState, 2);
}

TEST_F(UbxNavTest, DopsAndTheirCell) {
    CUbxPayload dop(18);
    // Values are in hundredths: offset 4 is G, 6 is P, 8 is T, 10 is V and 12 is H, so 250 becomes
    // 2.5.
    dop.PutU4(0, 1000).PutU2(4, 250).PutU2(6, 210).PutU2(8, 120).PutU2(10, 180).PutU2(12, 110);
    dop.PutU2(14, 90).PutU2(16, 70);
    (void)Decode(0x01, 0x04, dop);
    EXPECT_DOUBLE_EQ(host.nav.Gdop(), 2.5);
    EXPECT_DOUBLE_EQ(host.nav.Pdop(), 2.1);
    EXPECT_DOUBLE_EQ(host.nav.Tdop(), 1.2);
    EXPECT_DOUBLE_EQ(host.nav.Vdop(), 1.8);
    EXPECT_DOUBLE_EQ(host.nav.Hdop(), 1.1);
    EXPECT_EQ(host.Cell(kDopCell), "DOPs: T = 1.2, P = 2.1, H = 1.1, V = 1.8");
    // With dimension 1, the cell shows only the time DOP.
    host.nav.SetFixDimension(1);
    (void)Decode(0x01, 0x04, dop);
    EXPECT_EQ(host.Cell(kDopCell), "DOPs: T = 1.2");
}

TEST_F(UbxNavTest, DamagedOrUnknownMessagesAreShownAndChangeNothing) {
    const std::string good = UbxMessage(0x01, 0x02, PosLlh(1000, 1, 2, 3, 4));
    // Length field 27 with 28 payload bytes, checksum made right again.
    std::string wrongLength = good.substr(0, good.size() - 2);
    wrongLength[4] = 27;
    wrongLength = AppendUbxChecksum(wrongLength);
    // A declared length that does not match the payload is shown as a damaged NAV message.
    EXPECT_EQ(decoder.DecodeUbxMessage(wrongLength), "UBX-NAV  ...\n");

    CUbxPayload shortPosLlh(27);
    // A 27-byte POSLLH payload is one byte short of the 28 it needs.
    EXPECT_EQ(Decode(0x01, 0x02, shortPosLlh), "UBX-NAV  ...\n");
    EXPECT_EQ(Decode(0x01, 0x7F, CUbxPayload(4)), "UBX-NAV  ...\n");
    EXPECT_EQ(Decode(0x27, 0x01, CUbxPayload(4)), "UBX-27 ?~Unknown Message Class-???\n");
    EXPECT_TRUE(host.Fixes().empty());
    EXPECT_EQ(host.state.gpsTime, 0);

    // All three yield empty text: an empty string, text whose first byte is not 0xB5, and a 5-byte
    // frame below the 8-byte minimum of SplitUbxFrame.
    EXPECT_EQ(decoder.DecodeUbxMessage(""), "");
    EXPECT_EQ(decoder.DecodeUbxMessage("$GPGGA,1,2,3"), "");
    EXPECT_EQ(decoder.DecodeUbxMessage(std::string_view("\xB5\x62\x01\x02\x00", 5)), "");
}

TEST_F(UbxNavTest, ShortResultsAreFollowedByTheMessageBytes) {
    // Short results are followed by every frame byte in hex: 6 header bytes, 2 payload bytes and 2
    // checksum bytes.
    EXPECT_EQ(Decode(0x04, 0x01, CUbxPayload().PutText(0, "Hi")),
              "UBX-INF<B5><62><04><01><02><00><48><69><B8><1E>\n");
    const std::string rxm = Decode(0x02, 0x10, CUbxPayload(2));
    // Only the prefix is checked; the rest depends on the payload and checksum.
    EXPECT_TRUE(rxm.starts_with("UBX-RXM<B5><62><02><10>")) << rxm;
}

TEST_F(UbxNavTest, AcknowledgementsAndUpdateMessagesAreNamed) {
    EXPECT_EQ(Decode(0x05, 0x01, CUbxPayload(2)), "UBX-ACK ACK\n");
    EXPECT_EQ(Decode(0x05, 0x00, CUbxPayload(2)), "UBX-ACK NAK\n");
    // Any ACK identity other than 0 or 1 is unknown.
    EXPECT_EQ(Decode(0x05, 0x07, CUbxPayload(2)), "UBX-ACK Unknown ID ???\n");
    EXPECT_EQ(Decode(0x09, 20, CUbxPayload(4)), "UBX-UPD-SOS\n");
    EXPECT_EQ(Decode(0x09, 1, CUbxPayload(4)), "UBX-UPD-DOWNL\n");
    // An UPD identity without a name returns nothing at all.
    EXPECT_EQ(Decode(0x09, 3, CUbxPayload(4)), "");
}

// A host that reads neither the message texts nor the status cells (a
// replay) gets the same receiver state, fixes, seconds and satellites as one
// that reads both; a recognised message returns the "\n" mark, an
// unrecognised one "" as before, and no cell is touched.
TEST(UbxHostWithoutTexts, GetsTheSameStateAndOnlyTheRecognisedMark) {
    // NAV-SAT payload: an 8-byte head with the satellite count 2 at offset 5, then 12 bytes per
    // satellite.
    CUbxPayload sat(8 + 2 * 12);
    sat.PutU4(0, 1000).PutU1(4, 1).PutU1(5, 2);
    // GPS 5 used, elevation 40; GLONASS slot 3 not used, elevation 12.
    sat.PutU1(8, 0).PutU1(9, 5).PutU1(10, 44).PutI1(11, 40).PutI2(12, 120).PutU4(16, 0x0F);
    sat.PutU1(20, 6).PutU1(21, 3).PutU1(22, 30).PutI1(23, 12).PutI2(24, 300).PutU4(28, 0x04);
    CUbxPayload dop(18);
    dop.PutU2(4, 160).PutU2(6, 210).PutU2(8, 120).PutU2(10, 180).PutU2(12, 110);
    // Length field 27 with 28 payload bytes, checksum made right again.
    const std::string posLlh = UbxMessage(0x01, 0x02, PosLlh(1000, 1, 2, 3, 4));
    std::string wrongLength = posLlh.substr(0, posLlh.size() - 2);
    wrongLength[4] = 27;
    wrongLength = AppendUbxChecksum(wrongLength);

    // The list mixes recognised, unknown, damaged and non-UBX input, so both result marks are
    // exercised.
    const std::vector<std::string> messages = {
        UbxMessage(0x01, 0x03, Status(3, 0x01)),
        UbxMessage(0x01, 0x04, dop),
        UbxMessage(0x01, 0x35, sat),
        UbxMessage(0x01, 0x07, Pvt(PvtFields{})),
        UbxMessage(0x01, 0x02, PosLlh(2000, -1046493196, 390926354, 2270680, 2292380)),
        UbxMessage(0x01, 0x21, TimeUtc(2019, 4, 22, 21, 19, 22, 0x07)),
        UbxMessage(0x02, 0x13, CUbxPayload(40)),  // RXM: a hex dump when shown
        UbxMessage(0x01, 0x7F, CUbxPayload(4)),   // unknown NAV identity
        UbxMessage(0x27, 0x01, CUbxPayload(4)),   // unknown class
        UbxMessage(0x09, 3, CUbxPayload(4)),      // UPD identity without a name
        UbxMessage(0x05, 0x01, CUbxPayload(2)),
        wrongLength,
        "$GPGGA,1,2,3",
    };
    CFakeUbxHost shown;
    CFakeUbxHost quiet;
    quiet.messageTextWanted = false;
    quiet.statusCellsWanted = false;
    CUbxDecoder shownDecoder(shown, shown.UbxParts());
    CUbxDecoder quietDecoder(quiet, quiet.UbxParts());
    for (const std::string& message : messages) {
        const std::string text = shownDecoder.DecodeUbxMessage(message);
        const std::string mark = quietDecoder.DecodeUbxMessage(message);
        // The quiet host gets "\n" exactly where the shown host gets any text, and "" where the
        // shown host gets "".
        EXPECT_EQ(mark, text.empty() ? "" : "\n") << text;
    }
    EXPECT_EQ(quiet.state.gpsTime, shown.state.gpsTime);
    EXPECT_EQ(quiet.syncedTimes, shown.syncedTimes);
    EXPECT_EQ(quiet.navigationCalls, shown.navigationCalls);
    ASSERT_EQ(quiet.Fixes().size(), shown.Fixes().size());
    EXPECT_EQ(quiet.nav.SatsUsed(), shown.nav.SatsUsed());
    EXPECT_EQ(quiet.nav.FixType(), shown.nav.FixType());
    EXPECT_EQ(quiet.nav.FixDimension(), shown.nav.FixDimension());
    EXPECT_EQ(quiet.nav.Pdop(), shown.nav.Pdop());
    EXPECT_EQ(quiet.nav.Tdop(), shown.nav.Tdop());
    EXPECT_EQ(quiet.satellites.channels, shown.satellites.channels);
    EXPECT_FALSE(shown.cells.empty()) << "the shown host's cells were set";
    EXPECT_TRUE(quiet.cells.empty()) << "no cell text is built for a host that wants none";
}

}  // namespace
}  // namespace horalux
