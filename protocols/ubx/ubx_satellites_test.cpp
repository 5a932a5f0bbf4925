/*
 * Tests for the NAV-SVINFO and NAV-SAT decoding, run through CUbxDecoder against CFakeUbxHost.
 * Payloads are built with CUbxPayload, wrapped as class 0x01 messages, and checked through the
 * host's channel table, status cells and used count. They cover which satellites take one of the
 * 16 records and in what order, angle clamping, counts that exceed the payload, the details text,
 * and the extended satellite numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/ubx/ubx_decoder.h"
#include "protocols/ubx/ubx_fake_host.h"
#include "protocols/ubx/ubx_test_messages.h"

namespace horalux {
namespace {

struct SvInfoChannel {
    std::uint32_t chn;
    std::uint32_t svid;
    std::uint32_t flags;
    std::uint32_t quality;
    std::uint32_t cno;
    std::int32_t elev;
    std::int32_t azim;
};

// Header: iTOW 5000, channel count in byte 4, globalFlags 0x04 in byte 5. Each channel fills 12
// bytes at 8 + 12*i, with prRes fixed at -120.
CUbxPayload SvInfo(const std::vector<SvInfoChannel>& channels) {
    CUbxPayload p(8 + 12 * channels.size());
    p.PutU4(0, 5000).PutU1(4, static_cast<std::uint32_t>(channels.size())).PutU1(5, 0x04);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const SvInfoChannel& c = channels[i];
        const std::size_t at = 8 + 12 * i;
        p.PutU1(at, c.chn).PutU1(at + 1, c.svid).PutU1(at + 2, c.flags).PutU1(at + 3, c.quality);
        p.PutU1(at + 4, c.cno).PutI1(at + 5, c.elev).PutI2(at + 6, c.azim).PutI4(at + 8, -120);
    }
    return p;
}

struct SatEntry {
    std::uint32_t gnssId;
    std::uint32_t svId;
    std::uint32_t cno;
    std::int32_t elev;
    std::int32_t azim;
    std::uint32_t flags;
};

// Header: version 1 in byte 4 and the count in byte 5. Each entry has prRes 12 at offset 6 and its
// flags word at offset 8.
CUbxPayload NavSat(const std::vector<SatEntry>& entries) {
    CUbxPayload p(8 + 12 * entries.size());
    p.PutU4(0, 5000).PutU1(4, 1).PutU1(5, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SatEntry& e = entries[i];
        const std::size_t at = 8 + 12 * i;
        p.PutU1(at, e.gnssId).PutU1(at + 1, e.svId).PutU1(at + 2, e.cno).PutI1(at + 3, e.elev);
        p.PutI2(at + 4, e.azim).PutI2(at + 6, 12).PutU4(at + 8, e.flags);
    }
    return p;
}

class UbxSatellitesTest : public ::testing::Test {
  protected:
    // The fixture defaults to UbloxNmea. A test that needs UBX mode sets it before decoding.
    UbxSatellitesTest() { host.state.interfaceMode = InterfaceMode::UbloxNmea; }
    std::string Decode(std::uint8_t id, const CUbxPayload& payload) {
        return decoder.DecodeUbxMessage(UbxMessage(0x01, id, payload));
    }
    std::vector<std::int32_t> Prns() const {
        std::vector<std::int32_t> prns;
        for (const SatChannel& rec : host.satellites.channels) {
            prns.push_back(rec.prn);
        }
        return prns;
    }
    CFakeUbxHost host;
    CUbxDecoder decoder{host, host.UbxParts()};
};

constexpr std::int32_t B = 256;  // blank record

TEST_F(UbxSatellitesTest, SvInfoFillsAtMostSixteenRecordsAndCountsEveryChannel) {
    std::vector<SvInfoChannel> channels;
    for (std::uint32_t i = 0; i < 20; ++i) {
        // There are 20 channels with svid i+1. Flags 0x0D have bit 0 set, so each counts as used.
        channels.push_back({i, i + 1, 0x0D, 7, 40, 30, 120});
    }
    channels[2].chn = 255;  // not on a channel
    channels[3].cno = 0;    // not tracked
    channels[4].elev = 0;   // no elevation: not visible either
    channels[5].elev = -5;  // below the horizon
    // Flags 0x0C clear bit 0: channel 6 still fills its record, with present 0, but is left out of
    // the used count of 19.
    channels[6].flags = 0x0C;
    (void)Decode(0x30, SvInfo(channels));
    // Positions 2..5 are blank (channel 255, cno 0, elevation 0, elevation -5). Channels 16..19
    // are counted but get no record. Only channel 4 drops out of the 19 visible.
    EXPECT_EQ(Prns(),
              (std::vector<std::int32_t>{1, 2, B, B, B, B, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    const SatChannel& first = host.satellites.channels[0];
    EXPECT_EQ(first.elevation, 30);
    EXPECT_EQ(first.azimuth, 120);
    EXPECT_EQ(first.cno, 40);
    EXPECT_EQ(first.present, 1);
    EXPECT_EQ(first.trackMode, 7);
    EXPECT_EQ(first.statusFlags, 0x0D);
    EXPECT_EQ(host.satellites.channels[6].present, 0);
    EXPECT_EQ(host.Cell(kSystemCell), "GPS");
    EXPECT_EQ(host.Cell(kSatsLabelCell), "SATs");
    EXPECT_EQ(host.Cell(kVisibleCell), "19 Visible");
    EXPECT_EQ(host.Cell(kUsedCell), "19 Tracked");
    EXPECT_EQ(host.nav.SatsUsed(), 19);
}

TEST_F(UbxSatellitesTest, SvInfoAnglesAreLimited) {
    (void)Decode(0x30, SvInfo({{0, 3, 0x01, 7, 40, 95, 400}, {1, 4, 0x01, 7, 40, 10, -20}}));
    EXPECT_EQ(host.satellites.channels[0].elevation, 90);
    EXPECT_EQ(host.satellites.channels[0].azimuth, 359);
    EXPECT_EQ(host.satellites.channels[1].azimuth, 0);
}

TEST_F(UbxSatellitesTest, SvInfoChannelsOutsideThePayloadAreNotRead) {
    CUbxPayload p = SvInfo({{0, 3, 0x01, 7, 40, 30, 100}});
    // Byte 4 claims 50 channels while the payload holds one block, so only that block is read and
    // counted.
    p.PutU1(4, 50);  // claims 50 channels, carries one
    (void)Decode(0x30, p);
    EXPECT_EQ(host.Cell(kVisibleCell), "1 Visible");
    EXPECT_EQ(Prns()[0], 3);
}

TEST_F(UbxSatellitesTest, InUbxModeTheGridShowsOnlyUsedSatellites) {
    host.state.interfaceMode = InterfaceMode::UbloxUbx;
    (void)Decode(0x30, SvInfo({{0, 12, 0x00, 7, 40, 30, 100}, {1, 14, 0x01, 7, 40, 30, 100}}));
    EXPECT_EQ(host.satellites.channelsSnapshot[0].prn, 0) << "satellite 12 is not used";
    EXPECT_EQ(host.satellites.channelsSnapshot[1].prn, 14);
}

TEST_F(UbxSatellitesTest, SvInfoDetailsSplitTheChannelsIntoLinesOfNine) {
    host.rawWindowOpen = true;
    // Ten channels put the line break before the tenth text only.
    std::vector<SvInfoChannel> channels(10, SvInfoChannel{0, 5, 0x01, 7, 40, 30, 100});
    const std::string result = Decode(0x30, SvInfo(channels));
    const std::string channel =
        "chn=0, svid=5, flags=01, quality=07, cno=40, elev=30, azim=100, prRes=-120, ";
    std::string expected = "UBX-NAV-SVINFO iTOW = 5000, numCh = 10, globalFlags = 04, res = 0, ";
    for (int i = 0; i < 10; ++i) {
        if (i > 0) {
            expected += ", ";
        }
        if (i == 9) {
            expected += "\n" + std::string(30, ' ');
        }
        expected += channel;
    }
    // " 10," is the visible count. The "UBX-NAV-SVINFO " prefix and the final newline come from
    // outside NavSvInfo, which sets only resultBody.
    expected += " 10,\n";
    EXPECT_EQ(result, expected);
}

TEST(UbxSatelliteNumber, GivesTheExtendedNumbers) {
    struct Case {
        std::uint8_t gnssId;
        std::uint8_t svId;
        std::int32_t prn;
    };
    // Each system's first and last svId is covered, along with one value just outside its range.
    const Case cases[] = {
        {0, 1, 1},   {0, 32, 32},  {0, 33, 0},  {1, 120, 120}, {1, 158, 158}, {1, 119, 0},
        {2, 1, 211}, {2, 36, 246}, {2, 37, 0},  {3, 1, 159},   {3, 5, 163},   {3, 6, 33},
        {3, 37, 64}, {3, 38, 0},   {4, 1, 173}, {4, 10, 182},  {5, 1, 193},   {5, 10, 202},
        {6, 1, 65},  {6, 24, 88},  {6, 32, 96}, {6, 255, 255}, {6, 0, 0},     {7, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UbxSatelliteNumber(c.gnssId, c.svId), c.prn)
            << "gnssId " << int{c.gnssId} << " svId " << int{c.svId};
    }
}

TEST_F(UbxSatellitesTest, NavSatPutsUsedSatellitesFirstInExtendedNumbers) {
    std::vector<SatEntry> entries;
    // 18 satellites with signal that are not used, then 3 used ones.
    for (std::uint32_t sv = 1; sv <= 18; ++sv) {
        // Flags 0x04 lack bit 3, so these 18 GPS satellites are unused, with quality 4.
        entries.push_back({0, sv, 30, 20, 90, 0x04});
    }
    // Used with quality 7, health 1 and orbit source 1, which NavSat maps to statusFlags 0x0D.
    entries.push_back({6, 3, 35, 40, 180, 0x0F | (1U << 4U) | (1U << 8U)});  // GLONASS 3
    entries.push_back({2, 5, 36, 50, 200, 0x0F});                            // Galileo 5
    entries.push_back({3, 7, 37, 60, 210, 0x0F | (2U << 4U)});               // BeiDou 7, unhealthy
    // cno 0 keeps it out of the table. Its elevation of 10 still counts it among the 22 visible.
    entries.push_back({0, 25, 0, 10, 10, 0x00});                             // no signal
    (void)Decode(0x35, NavSat(entries));
    EXPECT_EQ(Prns(),
              (std::vector<std::int32_t>{67, 215, 34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    const SatChannel& glonass = host.satellites.channels[0];
    EXPECT_EQ(glonass.cno, 35);
    EXPECT_EQ(glonass.elevation, 40);
    EXPECT_EQ(glonass.azimuth, 180);
    EXPECT_EQ(glonass.trackMode, 7);
    EXPECT_EQ(glonass.statusFlags, 0x01 | 0x04 | 0x08) << "used, orbit from the ephemeris";
    EXPECT_EQ(host.satellites.channels[2].statusFlags, 0x01 | 0x10) << "used, unhealthy";
    // GPS 1 has flags 0x04: no svUsed bit and orbit source 0, so every mapped bit is clear.
    EXPECT_EQ(host.satellites.channels[3].statusFlags, 0x00);
    EXPECT_EQ(host.Cell(kVisibleCell), "22 Visible");
    EXPECT_EQ(host.Cell(kUsedCell), "3 Tracked");
    EXPECT_EQ(host.nav.SatsUsed(), 3);
}

TEST_F(UbxSatellitesTest, NavSatEntriesOutsideThePayloadAreNotRead) {
    CUbxPayload p = NavSat({{0, 3, 30, 20, 90, 0x0C}});
    // The count byte says 200 while the payload carries one entry.
    p.PutU1(5, 200);
    (void)Decode(0x35, p);
    EXPECT_EQ(host.Cell(kVisibleCell), "1 Visible");
    EXPECT_EQ(Prns()[0], 3);
}

}  // namespace
}  // namespace horalux
