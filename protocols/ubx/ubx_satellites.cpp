// Satellite tables: NAV-SVINFO (older receivers) and NAV-SAT (generation 8
// and later), both into the 16-record channel table.
#include <algorithm>
#include <string>
#include <vector>

#include "protocols/ubx/ubx_decoder.h"

namespace horalux {
namespace {

// Both NAV-SVINFO and NAV-SAT put an 8-byte header before 12-byte blocks, one per satellite. Block
// i therefore starts at 8 + 12*i, for example block 2 at byte 32.
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kBlockBytes = 12;
// NAV-SVINFO channel texts per line of the raw data window.
constexpr std::size_t kChannelsPerLine = 9;
// A newline and 30 spaces. NavSvInfo inserts it into the shown text in front of channel text
// number kChannelsPerLine, which is the tenth.
constexpr std::string_view kContinuation = "\n                              ";

// One satellite as both messages give it, in NAV-SVINFO terms.
struct SatelliteEntry {
    std::int32_t prn = 0;        // u-blox extended number; 0 none
    // Only NavSat sets this. NavSvInfo decides with a local value and leaves it false.
    bool fills = false;          // may take a record of the table
    bool used = false;           // used in the solution
    std::int32_t elevation = 0;  // degrees
    std::int32_t azimuth = 0;    // degrees
    std::int32_t cno = 0;        // dB-Hz
    std::uint8_t quality = 0;    // signal quality 0..7
    std::uint8_t flags = 0;      // NAV-SVINFO flags: bit 0 used, bit 4 unhealthy
};

// Angles are clamped before storing: elevation 95 becomes 90, azimuth 400 becomes 359, and azimuth
// -20 becomes 0. The trend comes from the table using the clamped elevation. Both callers call
// this only for records they actually write.
SatChannel RecordOf(const SatelliteEntry& entry, CSatelliteTable& table) {
    SatChannel record;
    record.prn = entry.prn;
    record.elevation = std::clamp(entry.elevation, 0, 90);
    record.azimuth = std::clamp(entry.azimuth, 0, 359);
    record.cno = entry.cno;
    record.present = entry.used ? 1 : 0;
    record.trackMode = entry.quality;
    record.statusFlags = entry.flags;
    record.trend = table.UpdateTrendFromElevation(entry.prn, record.elevation);
    return record;
}

// NAV-SAT flags (X4) in the NAV-SVINFO flag layout: bit 0 svUsed, 1
// diffCorr, 2 orbitAvail, 3 orbitEph, 4 unhealthy, 5 orbitAlm, 6 orbitAop,
// 7 smoothed.
std::uint8_t SvInfoFlagsOf(std::uint32_t satFlags) {
    // Orbit source sits in bits 8..10 and health in bits 4..5. Example: 0x0F | 1<<4 | 1<<8 has bit
    // 3 set, so bit 0 is set. Orbit source 1 sets bits 2 and 3, and health 1 sets nothing. The
    // result is 0x0D.
    const std::uint32_t orbitSource = (satFlags >> 8U) & 0x07U;
    const std::uint32_t health = (satFlags >> 4U) & 0x03U;
    std::uint32_t flags = 0;
    flags |= (satFlags >> 3U) & 0x01U;          // svUsed
    flags |= ((satFlags >> 6U) & 0x01U) << 1U;  // diffCorr
    // Any nonzero orbit source sets bit 2. Only sources 1, 2 and 4 also set a bit of their own.
    flags |= (orbitSource != 0 ? 1U : 0U) << 2U;
    flags |= (orbitSource == 1 ? 1U : 0U) << 3U;  // ephemeris
    // Only health value 2 sets bit 4. For example, flags 0x0F | 2<<4 map to 0x01 | 0x10.
    flags |= (health == 2 ? 1U : 0U) << 4U;       // unhealthy
    flags |= (orbitSource == 2 ? 1U : 0U) << 5U;  // almanac
    flags |= (orbitSource == 4 ? 1U : 0U) << 6U;  // AssistNow Autonomous
    flags |= ((satFlags >> 7U) & 0x01U) << 7U;    // smoothed
    return static_cast<std::uint8_t>(flags);
}

}  // namespace

// Any svId outside its system's range, and any unknown gnssId, gives 0, meaning no satellite.
// Examples: Galileo 5 gives 215, BeiDou 7 gives 34, GLONASS 3 gives 67.
std::int32_t UbxSatelliteNumber(std::uint8_t gnssId, std::uint8_t svId) {
    const std::int32_t sv = svId;
    switch (gnssId) {
        case 0:  // GPS
            return sv >= 1 && sv <= 32 ? sv : 0;
        case 1:  // SBAS
            return sv >= 120 && sv <= 158 ? sv : 0;
        case 2:  // Galileo
            return sv >= 1 && sv <= 36 ? sv + 210 : 0;
        case 3:  // BeiDou
            // BeiDou is split in two: 1..5 go to 159..163 and 6..37 go to 33..64.
            if (sv >= 1 && sv <= 5) {
                return sv + 158;
            }
            return sv >= 6 && sv <= 37 ? sv + 27 : 0;
        case 4:  // IMES
            return sv >= 1 && sv <= 10 ? sv + 172 : 0;
        case 5:  // QZSS
            return sv >= 1 && sv <= 10 ? sv + 192 : 0;
        case 6:  // GLONASS; 255 is a satellite whose slot is not known yet
            // 255 passes through unchanged. No range in UbxSatelliteIdentity contains 255, so it
            // does not map back.
            if (sv == 255) {
                return 255;
            }
            return sv >= 1 && sv <= 32 ? sv + 64 : 0;
        default:
            return 0;
    }
}

// This is the inverse of UbxSatelliteNumber. It finds the range holding number and returns svId =
// number - first + firstSv; for example, 34 gives BeiDou svId 34 - 33 + 6 = 7. Zero, the gaps
// between ranges and anything above 246 give nullopt.
std::optional<UbxSatelliteId> UbxSatelliteIdentity(std::int32_t number) {
    struct Range {
        std::int32_t first;  // extended numbers first..last
        std::int32_t last;
        std::uint8_t gnssId;
        std::int32_t firstSv;  // the svId of `first`
    };
    static constexpr Range kRanges[] = {
        {1, 32, 0, 1},       // GPS
        {33, 64, 3, 6},      // BeiDou 6-37
        {65, 96, 6, 1},      // GLONASS slots
        {120, 158, 1, 120},  // SBAS
        {159, 163, 3, 1},    // BeiDou 1-5
        {173, 182, 4, 1},    // IMES
        {193, 202, 5, 1},    // QZSS
        {211, 246, 2, 1},    // Galileo
    };
    for (const Range& range : kRanges) {
        if (number >= range.first && number <= range.last) {
            return UbxSatelliteId{range.gnssId,
                                  static_cast<std::uint8_t>(number - range.first + range.firstSv)};
        }
    }
    return std::nullopt;
}

void CUbxDecoder::NavSvInfo(const CUbxReader& p, Output& out) {
    // The count byte may claim more channels than the payload carries. The loop stops at the first
    // block that does not fit wholly inside.
    const unsigned channelCount = p.U1(4);
    CSatelliteTable& table = host.Satellites();
    // Records are reset before the loop, so records past the last channel carried stay as
    // ResetChannels leaves them.
    table.ResetChannels(0, static_cast<std::int32_t>(kChannelCount));
    std::int32_t used = 0;
    std::int32_t visible = 0;
    std::vector<std::string> channelTexts;
    for (std::size_t i = 0; i < channelCount; ++i) {
        const std::size_t at = kHeaderBytes + kBlockBytes * i;
        if (!p.Has(at, kBlockBytes)) {
            break;
        }
        const std::uint8_t channel = p.U1(at);
        const std::uint8_t svid = p.U1(at + 1);
        const std::uint8_t flags = p.U1(at + 2);
        const std::uint8_t quality = p.U1(at + 3);
        const std::uint8_t cno = p.U1(at + 4);
        const std::int8_t elevation = p.I1(at + 5);
        const std::int16_t azimuth = p.I2(at + 6);
        // Every channel the receiver reports counts, also past the 16 records.
        if ((flags & 0x01U) != 0) {
            ++used;
        }
        // Any nonzero elevation counts as visible, negative ones too. A satellite at -5 is counted
        // but cannot fill a record, because filling needs elevation of at least 1.
        if (elevation != 0) {
            ++visible;
        }
        // The record index is the block's position in the message, not its channel byte. A channel
        // that does not fill leaves a blank at its position instead of closing the gap.
        if (i < kChannelCount) {
            SatelliteEntry entry;
            entry.prn = svid;
            entry.used = (flags & 0x01U) != 0;
            entry.elevation = elevation;
            entry.azimuth = azimuth;
            entry.cno = cno;
            entry.quality = quality;
            entry.flags = flags;
            // Channel 255: the satellite is not assigned to a channel.
            const bool fills = channel != 255 && cno != 0 && elevation >= 1;
            table.channels[i] = fills ? RecordOf(entry, table) : CSatelliteTable::blankChannel;
        }
        // Channel texts are gathered only when details are wanted. prRes at offset 8 is read for
        // this text alone.
        if (out.detailsWanted) {
            channelTexts.push_back(text.Format(
                "chn=%u, svid=%u, flags=%2.2x, quality=%2.2x, cno=%u, elev=%i, azim=%i, prRes=%i, ",
                unsigned{channel}, unsigned{svid}, unsigned{flags}, unsigned{quality},
                unsigned{cno}, int{elevation}, int{azimuth}, p.I4(at + 8)));
        }
    }
    if (out.detailsWanted) {
        const std::string header =
            text.Format("iTOW = %lu, numCh = %u, globalFlags = %2.2x, res = %u, ",
                        static_cast<unsigned long>(p.U4(0)), channelCount, unsigned{p.U1(5)},
                        unsigned{p.U2(6)});
        std::string details = header;
        std::string shown = header;
        // ", " goes before every text after the first. At index 9 the continuation follows that
        // separator, so only the shown text starts a new line at the tenth channel; details stay
        // on one line.
        for (std::size_t i = 0; i < channelTexts.size(); ++i) {
            if (i > 0) {
                details += ", ";
                shown += ", ";
            }
            if (i == kChannelsPerLine) {
                shown += kContinuation;
            }
            details += channelTexts[i];
            shown += channelTexts[i];
        }
        // The visible count is appended to both texts.
        const std::string count = text.Format(" %d,", visible);
        out.SetDetails(details + count);
        out.resultBody = shown + count;
    }
    ShowSatelliteCounts(visible, used);
}

void CUbxDecoder::NavSat(const CUbxReader& p, Output& out) {
    // NAV-SAT keeps its count in byte 5. Byte 4 holds the version, which is used only in the
    // details text.
    const unsigned satelliteCount = p.U1(5);
    std::vector<SatelliteEntry> entries;
    entries.reserve(satelliteCount);
    std::int32_t used = 0;
    std::int32_t visible = 0;
    std::string details;
    if (out.detailsWanted) {
        details =
            text.Format("iTOW = %lu, version = %u, numSvs = %u",
                        static_cast<unsigned long>(p.U4(0)), unsigned{p.U1(4)}, satelliteCount);
    }
    for (std::size_t i = 0; i < satelliteCount; ++i) {
        const std::size_t at = kHeaderBytes + kBlockBytes * i;
        if (!p.Has(at, kBlockBytes)) {
            break;
        }
        const std::uint8_t gnssId = p.U1(at);
        const std::uint8_t svId = p.U1(at + 1);
        const std::uint32_t satFlags = p.U4(at + 8);
        SatelliteEntry entry;
        entry.prn = UbxSatelliteNumber(gnssId, svId);
        entry.cno = p.U1(at + 2);
        // Quality is flags bits 0..2, and use in the solution is bit 3.
        entry.elevation = p.I1(at + 3);
        entry.azimuth = p.I2(at + 4);
        entry.quality = static_cast<std::uint8_t>(satFlags & 0x07U);
        entry.flags = SvInfoFlagsOf(satFlags);
        entry.used = (satFlags & 0x08U) != 0;
        // A satellite fills a record only with a known extended number, a nonzero cno and an
        // elevation of at least 1.
        entry.fills = entry.prn != 0 && entry.cno != 0 && entry.elevation >= 1;
        if (entry.used) {
            ++used;
        }
        if (entry.elevation != 0) {
            ++visible;
        }
        entries.push_back(entry);
        if (out.detailsWanted) {
            details += text.Format(
                ", gnssId=%u, svId=%u, cno=%u, elev=%i, azim=%i, prRes=%i, flags=%8.8lx",
                unsigned{gnssId}, unsigned{svId}, unsigned(entry.cno), int{p.I1(at + 3)},
                int{p.I2(at + 4)}, int{p.I2(at + 6)}, static_cast<unsigned long>(satFlags));
        }
    }

    // NAV-SAT lists every satellite by system and number, often more than
    // the table holds: the satellites used in the solution come first.
    CSatelliteTable& table = host.Satellites();
    table.ResetChannels(0, static_cast<std::int32_t>(kChannelCount));
    std::size_t slot = 0;
    // There are two passes in message order: used satellites first, then unused ones, until
    // kChannelCount records are written. Unlike NavSvInfo the records are packed without gaps.
    // Entries beyond the table are dropped but were already counted.
    for (const bool wantUsed : {true, false}) {
        for (const SatelliteEntry& entry : entries) {
            if (slot < kChannelCount && entry.fills && entry.used == wantUsed) {
                table.channels[slot] = RecordOf(entry, table);
                ++slot;
            }
        }
    }
    if (out.detailsWanted) {
        out.SetDetails(details + text.Format(", %d visible", visible));
    }
    ShowSatelliteCounts(visible, used);
}

// Cells are written only when StatusCellsWanted is true. The used count always goes to Nav, and
// the satellite view is always refreshed afterwards.
void CUbxDecoder::ShowSatelliteCounts(std::int32_t visible, std::int32_t used) {
    const bool cellsWanted = StatusCellsWanted();
    if (cellsWanted) {
        // The system cell reads GPS whichever message or systems were decoded.
        SetCell(kSystemCell, "GPS");
        SetCell(kSatsLabelCell, "SATs");
        SetCell(kVisibleCell, text.Format("%d Visible", visible));
    }
    host.Nav().SetSatsUsed(used);
    if (cellsWanted) {
        SetCell(kUsedCell, text.Format("%d Tracked", used));
    }
    host.Satellites().RefreshSatelliteView(host.State().interfaceMode, false);
}

}  // namespace horalux
