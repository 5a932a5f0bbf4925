// GSV: the satellites in view, collected over the GSV groups of one epoch
// (one group per GNSS system) into the channel table.
#include <algorithm>

#include "protocols/nmea/nmea_decoder.h"

namespace horalux {
namespace {

constexpr std::size_t kHeadLength = 7;
// Satellite blocks per GSV sentence and values per block (number,
// elevation, azimuth, signal).
constexpr std::int32_t kBlocksPerSentence = 4;
constexpr std::int32_t kValuesPerBlock = 4;
// GSV groups counted per epoch at most: one per system and signal is far
// fewer; the bound keeps a stream without epoch starts from counting on.
constexpr std::int32_t kMaxGsvGroups = 64;
// Satellites in view summed over an epoch at most.
constexpr std::int32_t kMaxVisibleTotal = 9999;

struct GsvBlock {
    std::int32_t number = 0;
    std::int32_t elevation = 0;
    std::int32_t azimuth = 0;
    std::int32_t signal = 0;
};

}  // namespace

std::int32_t CNmeaDecoder::GsvGroupSystem() const {
    // The GSA sentences of the epoch name the system of each group in
    // order. When the last epoch had fewer groups than GSA sentences, the
    // systems whose GSA listed no satellite sent no group.
    const bool restricted = gsvGroupsLastEpoch > 0 && gsvGroupsLastEpoch < gsaCount;
    std::int32_t walked = 0;
    for (const GsaSystem& entry : gsaSystems) {
        if (restricted && !entry.hasSatellites) {
            continue;
        }
        if (walked == gsvGroup) {
            return entry.systemId;
        }
        ++walked;
    }
    return 1;
}

bool CNmeaDecoder::DecodeGsv(std::string_view sentence, std::int32_t talkerSystem,
                             bool& reachesEnd) {
    if (IsRepeat(kRepeatGsv, sentence)) {
        reachesEnd = false;
        return true;
    }
    CNmeaFieldReader fields(SafeSubstr(sentence, kHeadLength));
    const std::optional<std::int32_t> messageCount = ReadWholeUnsigned(fields.Next("0"));
    const std::optional<std::int32_t> messageNumber =
        fields.AtEnd() ? std::nullopt : ReadWholeUnsigned(fields.Next("0"));
    const std::optional<std::int32_t> inView =
        fields.AtEnd() ? std::nullopt : ReadLeadingUnsigned(fields.Next("0"));
    // One digit each for the message count and number, two for the count
    // in view.
    if (!messageCount || !messageNumber || !inView || *messageCount < 1 || *messageCount > 9 ||
        *messageNumber < 1 || *messageNumber > 9 || *inView > 99) {
        return false;
    }

    // Up to four blocks; an empty field reads as 0. NMEA 4.11 adds a signal
    // id after the last block, which leaves one value over.
    std::array<std::int32_t, kBlocksPerSentence * kValuesPerBlock> values{};
    std::int32_t valuesRead = 0;
    while (valuesRead < kBlocksPerSentence * kValuesPerBlock && !fields.AtEnd()) {
        const std::optional<std::int32_t> value = ReadWholeInt(fields.Next("0"));
        if (!value) {
            break;
        }
        values[static_cast<std::size_t>(valuesRead)] = *value;
        ++valuesRead;
    }
    if (valuesRead % kValuesPerBlock == 1) {
        --valuesRead;
    }
    if (valuesRead % kValuesPerBlock != 0) {
        return false;
    }
    const std::int32_t blocksRead = valuesRead / kValuesPerBlock;
    std::array<GsvBlock, kBlocksPerSentence> blocks{};
    for (std::int32_t b = 0; b < blocksRead; ++b) {
        const auto at = static_cast<std::size_t>(b * kValuesPerBlock);
        blocks[static_cast<std::size_t>(b)] =
            GsvBlock{values[at], values[at + 1], values[at + 2], values[at + 3]};
    }

    const std::int64_t nowMs = host.MonotonicMs();
    if (nowMs - lastGsvTickMs > kEpochGapMs) {
        FlushVisibleCount();
        epochStart = true;
    }
    lastGsvTickMs = nowMs;

    CSatelliteTable& table = host.Satellites();
    if (*messageNumber == 1) {
        if (epochStart) {
            table.ResetChannels(0, static_cast<std::int32_t>(kChannelCount));
            nextUntrackedSlot = static_cast<std::int32_t>(kChannelCount) - 1;
            nextTrackedSlot = 0;
            visibleTotal = 0;
            gsvGroup = 0;
            epochStart = false;
        } else if (gsvGroup < kMaxGsvGroups) {
            ++gsvGroup;
        }
    }

    // The group's system: from the talker when it names one system;
    // otherwise from the GSA sentences, where NMEA 2.x satellite numbers
    // (65..96 GLONASS, 33..64 SBAS) override.
    std::int32_t system = 1;
    const bool systemFromTalker = talkerSystem > 1;
    if (systemFromTalker) {
        system = talkerSystem;
    } else {
        system = GsvGroupSystem();
        for (std::int32_t b = 0; b < blocksRead; ++b) {
            const std::int32_t number = blocks[static_cast<std::size_t>(b)].number;
            if (number >= 65 && number <= 96) {
                system = 2;
            } else if (number >= 38 && number <= 64) {
                system = 1;
            }
        }
    }

    const std::int32_t inThisMessage =
        std::clamp(*inView - kBlocksPerSentence * (*messageNumber - 1), 0, std::min(4, blocksRead));
    for (std::int32_t b = 0; b < inThisMessage; ++b) {
        const GsvBlock& block = blocks[static_cast<std::size_t>(b)];
        const std::int32_t prn = MapGnssSatelliteNumber(system, block.number);
        if (prn < 1 || prn > 255) {
            continue;  // no satellite number of the channel table
        }
        SatChannel record;
        record.prn = prn;
        record.elevation = block.elevation;
        record.azimuth = block.azimuth;
        record.cno = block.signal;
        const bool tracked = block.signal != 0;
        record.present = tracked ? 1 : 0;
        record.trackMode = tracked ? 8 : 9;
        record.statusFlags = tracked ? 0x80 : 0x00;
        record.trend = table.UpdateTrendFromElevation(record.prn, record.elevation);
        // A receiver that reports each signal in its own group (NMEA 4.11)
        // lists a satellite more than once; it takes one record.
        bool placedAlready = false;
        for (std::int32_t slot = 0; slot < static_cast<std::int32_t>(kChannelCount); ++slot) {
            const bool filled = slot < nextTrackedSlot || slot > nextUntrackedSlot;
            if (filled && table.channels[static_cast<std::size_t>(slot)].prn == record.prn) {
                placedAlready = true;
                break;
            }
        }
        if (placedAlready) {
            continue;
        }
        if (block.signal < 1) {
            if (nextUntrackedSlot >= nextTrackedSlot && nextUntrackedSlot >= 0) {
                table.channels[static_cast<std::size_t>(nextUntrackedSlot)] = record;
                --nextUntrackedSlot;
            }
        } else if (nextTrackedSlot < static_cast<std::int32_t>(kChannelCount)) {
            table.channels[static_cast<std::size_t>(nextTrackedSlot)] = record;
            ++nextTrackedSlot;
        }
    }

    if (*messageNumber == *messageCount) {
        visiblePending = true;
        visibleTotal = std::min(visibleTotal + *inView, kMaxVisibleTotal);
        if (gsaCount > 0 && gsvGroup + 1 >= gsaCount) {
            FlushVisibleCount();
        }
    }
    return true;
}

}  // namespace horalux
