/*
 * Turns receiver status codes into display texts and keeps a satellite table shown in a grid and
 * written to a satellite log. ApplyVisibleSatellites records elevation, azimuth and trend per PRN,
 * places each satellite in a channel, and copies the angles into the channels. It then runs
 * RefreshSatelliteView, which snapshots and sorts the channels, sends only changed rows to the
 * grid and writes only changed lines to the log. channelsShown mirrors what the grid displays, and
 * lastLogLine holds the last line written per PRN. A null grid or log sink is skipped.
 */
#include "core/receiver_state.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace horalux {

namespace {

// Display texts by mode number; index 5 has none.
constexpr std::array<std::string_view, kInterfaceModeCount> kModeTexts = {
    "Motorola LORAN",        "Motorola NMEA",
    "Motorola Binary",       "Motorola Binary Rx Only",
    "Garmin NMEA",           "",
    "Generic NMEA",          "CMC Allstar/Superstar",
    "CMC Superstar Rx Only", "u-blox UBX",
    "u-blox NMEA",           "Search",
};

// Motorola channel tracking states 0..8.
constexpr std::array<std::string_view, 9> kMotorolaTrackNames = {
    "Code Search",
    "Code Acquire",
    "AGC Set",
    "Freq Acquire",
    "Bit Sync Detect",
    "Message Sync Detect",
    "Satellite Time Available",
    "Ephemeris Acquire",
    "Available for Position",
};

// u-blox signal quality 0..7.
constexpr std::array<std::string_view, 8> kUbloxQualityNames = {
    "No Signal", "Searching",    "Acquired",     "Unusable",
    "Code Lock", "Carrier Lock", "Carrier Lock", "Carrier Lock",
};

// Indexed by the low two status bits, so the index is always 0..3.
constexpr std::array<std::string_view, 4> kCmcStateNames = {"In View", "Tracking",
                                                            "Measurement Ready", "Status 3"};

// A satellite number that may index the 256-entry per-satellite tables.
// Decoders pass whatever the receiver sent, so every index is checked.
bool ValidPrn(std::int32_t prn) {
    return prn >= 1 && prn < static_cast<std::int32_t>(kPrnTableSize);
}

// Called only after ValidPrn, so the value is 1..kPrnTableSize-1.
std::size_t PrnIndex(std::int32_t prn) {
    return static_cast<std::size_t>(prn);
}

// Text for a code beyond a name table, for example "Mode 12".
std::string NumberedText(std::string_view prefix, unsigned value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %u", value);
    return std::string(prefix) + buf;
}

// Joins the names of the set bits in a fixed order, for example 0x50 gives "Momentum Alert,
// Unhealthy". Other bits are ignored, and no named bit gives "OK".
std::string MotorolaFlagText(std::uint8_t flags) {
    struct FlagWord {
        std::uint8_t bit;
        std::string_view word;
    };
    constexpr std::array<FlagWord, 4> kWords = {{
        {0x40, "Momentum Alert"},
        {0x10, "Unhealthy"},
        {0x08, "SA"},
        {0x01, "Parity Error"},
    }};
    std::string text;
    for (const FlagWord& w : kWords) {
        if ((flags & w.bit) != 0) {
            if (!text.empty()) {
                text += ", ";
            }
            text += w.word;
        }
    }
    return text.empty() ? std::string("OK") : text;
}

// For example "Sat PRN 5, El 30, Azm 120, C/No 42, " followed by the status text.
std::string SatelliteLogLine(const SatChannel& rec, InterfaceMode mode) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Sat PRN %i, El %i, Azm %i, C/No %i, ", rec.prn, rec.elevation,
                  rec.azimuth, rec.cno);
    return buf + SatelliteStatusText(rec, mode);
}

}  // namespace

std::string_view InterfaceModeText(InterfaceMode mode) {
    // Numbers outside the table give an empty text, and so does mode 5.
    const auto n = InterfaceModeNumber(mode);
    if (n < 0 || n >= kInterfaceModeCount) {
        return {};
    }
    return kModeTexts[static_cast<std::size_t>(n)];
}

// Exact match only. Any text not found falls back to Search.
InterfaceMode InterfaceModeFromText(std::string_view text) {
    if (text.empty()) {
        return InterfaceMode::Search;  // mode 5's empty text is never a match
    }
    for (std::size_t i = 0; i < kModeTexts.size(); ++i) {
        if (kModeTexts[i] == text) {
            return static_cast<InterfaceMode>(i);
        }
    }
    return InterfaceMode::Search;
}

InterfaceMode InterfaceModeFromNumber(std::int32_t number) {
    // Out-of-range numbers become Search instead of being cast to an undefined mode.
    if (number < 0 || number >= kInterfaceModeCount) {
        return InterfaceMode::Search;
    }
    return static_cast<InterfaceMode>(number);
}

// Unknown codes give an empty text.
std::string_view AntennaStateText(std::int32_t antennaState) {
    switch (antennaState) {
        case 0:
            return "Ant OK";
        case 1:
            return "Ant OC Short";
        case 2:
            return "Ant Open";
        case 3:
            return "Ant No Pwr";
        default:
            return {};
    }
}

// Unknown codes give an empty text.
std::string_view NavigationStateText(std::int32_t navigationState) {
    switch (navigationState) {
        case 0:
            return "Navigating";
        case 1:
            return "Position Hold";
        case 2:
            return "Surveying";
        default:
            return {};
    }
}

// UBX gives a quality name for 0..7, otherwise "Quality n", plus ", Used" for bit 0 and ",
// Unhealthy" for bit 4. CMC modes read the low two bits. All other modes show the flag words when
// bit 0x80 is set, otherwise the tracking name for 0..8 or "Mode n". For example, trackMode 8
// gives "Available for Position".
std::string SatelliteStatusText(const SatChannel& rec, InterfaceMode mode) {
    switch (mode) {
        case InterfaceMode::UbloxUbx: {
            std::string text = rec.trackMode < kUbloxQualityNames.size()
                                   ? std::string(kUbloxQualityNames[rec.trackMode])
                                   : NumberedText("Quality", rec.trackMode);
            if ((rec.statusFlags & 0x01) != 0) {
                text += ", Used";
            }
            if ((rec.statusFlags & 0x10) != 0) {
                text += ", Unhealthy";
            }
            return text;
        }
        case InterfaceMode::CmcAllstar:
        case InterfaceMode::CmcSuperstarRxOnly:
            return std::string(kCmcStateNames[rec.statusFlags & 0x03U]);
        default:
            break;
    }
    if ((rec.statusFlags & 0x80) != 0) {
        return MotorolaFlagText(rec.statusFlags);
    }
    if (rec.trackMode < kMotorolaTrackNames.size()) {
        return std::string(kMotorolaTrackNames[rec.trackMode]);
    }
    return NumberedText("Mode", rec.trackMode);
}

CSatelliteTable::CSatelliteTable(ISatelliteGrid* gridObserver, ISatelliteLogSink* logObserver)
    : grid(gridObserver), logSink(logObserver) {
    // A reference or elevation of -1 means none has been recorded for that PRN yet.
    channels.fill(blankChannel);
    channelsSnapshot.fill(blankChannel);
    channelsDisplay.fill(blankChannel);
    channelsShown.fill(blankChannel);
    prnElevationRef.fill(-1);
    prnTrendHistory.fill(0);
    prnElevation.fill(-1);
    prnAzimuth.fill(0);
    prnTrend.fill(0);
}

void CSatelliteTable::SetGrid(ISatelliteGrid* gridObserver) {
    grid = gridObserver;
    // A new grid shows nothing yet: make the next refresh draw every row.
    channelsShown.fill(blankChannel);
}

void CSatelliteTable::SetSatSortMode(std::int32_t mode) {
    // Values outside 0..4 fall back to 0, which sorts by PRN.
    satSortMode = (mode >= 0 && mode <= 4) ? mode : 0;
}

// The elevation trend has hysteresis. The first elevation becomes the reference and the trend
// stays as it was. A later elevation changes the trend only when it differs from the reference by
// 2° or more. For example, with reference 30, 31 keeps the trend while 32 sets it to +1 and makes
// 32 the new reference. Invalid PRNs and elevations at or below 0 return 0 without touching the
// state.
std::int32_t CSatelliteTable::UpdateTrendFromElevation(std::int32_t prn, std::int32_t elevation) {
    if (!ValidPrn(prn) || elevation <= 0) {
        return 0;
    }
    const std::size_t i = PrnIndex(prn);
    if (prnElevationRef[i] < 0) {
        prnElevationRef[i] = elevation;
        return prnTrendHistory[i];
    }
    const std::int32_t change = elevation - prnElevationRef[i];
    if (change > 1 || change < -1) {
        prnTrendHistory[i] = change > 0 ? 1 : -1;
        prnElevationRef[i] = elevation;
    }
    return prnTrendHistory[i];
}

// Copies the per-PRN angles into each channel. An unknown elevation (-1) sets both angles to -1
// and the trend to 0. Channels with an invalid PRN are left as they are.
void CSatelliteTable::FillChannelAngles() {
    for (SatChannel& rec : channels) {
        if (!ValidPrn(rec.prn)) {
            continue;
        }
        const std::size_t i = PrnIndex(rec.prn);
        if (prnElevation[i] < 0) {
            rec.elevation = -1;
            rec.azimuth = -1;
            rec.trend = 0;
        } else {
            rec.elevation = prnElevation[i];
            rec.azimuth = prnAzimuth[i];
            rec.trend = prnTrend[i];
        }
    }
}

// Clamps to 0..kChannelCount, so first -2 with count 5 blanks channels 0..2, and a negative count
// blanks nothing.
void CSatelliteTable::ResetChannels(std::int32_t first, std::int32_t count) {
    // 64-bit so that first + count cannot overflow.
    const std::int64_t begin = std::max<std::int64_t>(first, 0);
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{first} + count,
                                                    static_cast<std::int64_t>(kChannelCount));
    for (std::int64_t i = begin; i < end; ++i) {
        channels[static_cast<std::size_t>(i)] = blankChannel;
    }
}

// UBX shows any nonzero PRN with a signal. Other modes need PRN 1..255 with a signal, or tracking
// state 8 even when C/No is 0.
bool CSatelliteTable::IsShown(const SatChannel& rec, InterfaceMode mode) {
    if (mode == InterfaceMode::UbloxUbx) {
        return rec.prn != 0 && rec.cno != 0;
    }
    return rec.prn > 0 && rec.prn < 256 && (rec.cno != 0 || rec.trackMode == 8);
}

void CSatelliteTable::RefreshSatelliteView(InterfaceMode mode, bool closing) {
    // While closing, nothing is copied, shown or logged.
    if (closing) {
        return;
    }
    if (mode == InterfaceMode::UbloxUbx) {
        // UBX shows only the satellites used in the solution.
        for (SatChannel& rec : channels) {
            // This clears the PRN in the live channels, not just in the copies, so unused
            // satellites leave the channel table itself.
            if ((rec.statusFlags & 0x01) == 0) {
                rec.prn = 0;
            }
        }
    }
    channelsSnapshot = channels;
    channelsDisplay = channels;
    // Mode 4 keeps the channel order.
    if (satSortMode != 4) {
        SortDisplay();
    }
    UpdateGrid(mode);
    WriteSatelliteLog(mode);
}

// The sort is stable, so equal keys keep their channel order. Elevation and C/No sort descending,
// while PRN and azimuth sort ascending.
void CSatelliteTable::SortDisplay() {
    const std::int32_t sortMode = satSortMode;
    auto key = [sortMode](const SatChannel& r) {
        switch (sortMode) {
            case 1:
                return r.elevation;
            case 2:
                return r.azimuth;
            case 3:
                return r.cno;
            default:
                return r.prn;
        }
    };
    const bool descending = sortMode == 1 || sortMode == 3;
    std::stable_sort(channelsDisplay.begin(), channelsDisplay.end(),
                     [&](const SatChannel& a, const SatChannel& b) {
                         return descending ? key(a) > key(b) : key(a) < key(b);
                     });
}

// Shown records fill rows from 0 with no gaps, and the grid receives both the new and the old
// content of a row. Rows past the last shown record are cleared once and marked kNothingShown, so
// later refreshes skip them.
void CSatelliteTable::UpdateGrid(InterfaceMode mode) {
    std::size_t row = 0;
    for (const SatChannel& rec : channelsDisplay) {
        if (!IsShown(rec, mode)) {
            continue;
        }
        if (rec != channelsShown[row]) {
            if (grid != nullptr) {
                grid->ShowRow(static_cast<int>(row), rec, channelsShown[row]);
            }
            channelsShown[row] = rec;
        }
        ++row;
    }
    for (; row < kChannelCount; ++row) {
        if (channelsShown[row] != kNothingShown) {
            if (grid != nullptr) {
                grid->ClearRow(static_cast<int>(row));
            }
            channelsShown[row] = kNothingShown;
        }
    }
}

void CSatelliteTable::WriteSatelliteLog(InterfaceMode mode) {
    if (logSink == nullptr || !logSink->SatelliteLogOn()) {
        return;
    }
    // Marks the PRNs shown in this pass. A line is written only when its text differs from the
    // last one written for that PRN.
    std::array<bool, kPrnTableSize> shownNow{};
    for (const SatChannel& rec : channelsDisplay) {
        if (!IsShown(rec, mode) || !ValidPrn(rec.prn)) {
            continue;
        }
        const std::size_t i = PrnIndex(rec.prn);
        shownNow[i] = true;
        std::string line = SatelliteLogLine(rec, mode);
        if (line != lastLogLine[i]) {
            logSink->WriteSatelliteLine(line);
            lastLogLine[i] = std::move(line);
        }
    }
    // Only PRNs 1 through 32 are checked for dropping out. Each one that had a line but is no
    // longer shown gets one line, and its last line is cleared so that a later return is logged
    // again.
    for (std::int32_t prn = 1; prn <= 32; ++prn) {
        const std::size_t i = PrnIndex(prn);
        if (!shownNow[i] && !lastLogLine[i].empty()) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "Sat PRN %i no longer in use", prn);
            logSink->WriteSatelliteLine(buf);
            lastLogLine[i].clear();
        }
    }
}

void CSatelliteTable::ApplyVisibleSatellites(std::span<const VisibleSatellite> satellites,
                                             InterfaceMode mode, bool closing) {
    // Doppler sign sets the trend directly. A Doppler of 0 falls back to the elevation hysteresis.
    // The satellite takes the first channel that already holds its PRN or is blank. When neither
    // exists, only its per-PRN angles are stored.
    for (const VisibleSatellite& sat : satellites) {
        if (!ValidPrn(sat.prn)) {
            continue;
        }
        const std::size_t i = PrnIndex(sat.prn);
        prnElevation[i] = sat.elevation;
        prnAzimuth[i] = sat.azimuth;
        if (sat.dopplerHz > 0) {
            prnTrend[i] = 1;
        } else if (sat.dopplerHz < 0) {
            prnTrend[i] = -1;
        } else {
            prnTrend[i] = UpdateTrendFromElevation(sat.prn, sat.elevation);
        }
        for (SatChannel& rec : channels) {
            if (rec.prn == sat.prn || rec.prn == blankChannel.prn) {
                rec.prn = sat.prn;
                break;
            }
        }
    }
    FillChannelAngles();
    RefreshSatelliteView(mode, closing);
}

}  // namespace horalux
