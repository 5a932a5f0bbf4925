// Position, status and satellite messages: "@@Ha" (12-channel), "@@Hb"
// (12-channel short), "@@Ea" (8-channel), "@@Ba" (6-channel), the visible
// satellite list "@@Bb", the DOP extensions "@@Ek"/"@@Bk", the DGPS input
// acknowledgement "@@Ck" and the range data "@@Eg"/"@@Bg".
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "protocols/oncore/oncore_handlers.h"
#include "protocols/oncore/oncore_models.h"

namespace horalux::oncore {

namespace {

using std::chrono::milliseconds;

// Restarted by every decoded position message: without one for this long
// the hub restarts the receiver.
constexpr milliseconds kPositionWatchdog{60000};
// Started while the receiver reports a bad status with a bad antenna: the
// hub then sets the receiver to defaults (70 minutes).
constexpr milliseconds kSilenceDefaults{4200000};

// Linear search of a short literal list, used to name groups of model codes in place.
bool ModelIn(std::int32_t model, std::initializer_list<std::int32_t> models) {
    for (const std::int32_t m : models) {
        if (m == model) {
            return true;
        }
    }
    return false;
}

// 8-channel receivers that stamp their position messages late, report the
// antenna state in the DOP type byte and give no mean-sea-level height.
bool IsLateStampModel(std::int32_t model) {
    return ModelIn(model, {1, 2, 7, 8, 9, 18});
}

// Receivers whose channel signal byte is not in dB-Hz.
bool IsRawSignalModel(std::int32_t model) {
    return ModelIn(model, {6, 10, 11, 12});
}

// The receiver's signal byte as dB-Hz: trunc(20 log10(raw) + 4.6 + 0.5)
// for the receivers that report a raw level; 0 stays 0.
std::int32_t SignalToCno(std::int32_t model, std::uint8_t raw) {
    if (!IsRawSignalModel(model)) {
        return raw;
    }
    // log10(0) is minus infinity, so a raw 0 is returned as 0 before the conversion.
    if (raw == 0) {
        return 0;
    }
    // Example: raw 100 gives 20·2 + 4.6 + 0.5 = 45.1, cast to 45; raw 1 gives 5.1, cast to 5. The
    // added 0.5 makes the truncating cast round to nearest for these positive values.
    return static_cast<std::int32_t>(20.0 * std::log10(static_cast<double>(raw)) + 4.6 + 0.5);
}

// A status cell of the satellite grid (nothing without a grid).
void SetCell(COncoreCall& call, OncoreStatusCell cell, const std::string& text) {
    if (call.parts.grid == nullptr) {
        return;
    }
    // The configuration log gets a line only when the grid reports that the cell's text actually
    // changed, so a status repeated every second writes nothing.
    if (call.parts.grid->SetStatusCell(cell, text) && call.parts.dataLog != nullptr &&
        call.parts.dataLog->SaveSatsEvents()) {
        call.host.LogConfigLine(text);
    }
}

void SetNavigation(COncoreCall& call, std::int32_t navigation) {
    // -1 means the status bits chose no state. The stored navigationState then keeps its earlier
    // value, but the host still receives -1.
    if (navigation >= 0) {
        call.State().navigationState = navigation;
    }
    call.host.SetNavigationState(navigation);
}

void SetAntenna(COncoreCall& call, std::int32_t antenna, bool toStatusBar) {
    call.State().antennaState = antenna;
    // @@Hb passes false: the receiver state records the antenna value, but the status bar is not
    // updated.
    if (toStatusBar) {
        call.host.SetAntennaState(antenna);
    }
}

void DropTrailingSeparator(std::string& text) {
    // Each status phrase ends in ", ", so cutting two characters removes the last separator. Empty
    // text stays empty.
    if (text.size() >= 2) {
        text.resize(text.size() - 2);
    }
}

// The fix fields shared by every full position message (offsets 15..30).
struct Fix {
    // Raw integer from the message; ReportFix scales it to degrees with kDegreesPerMas, and the
    // text lines print it unscaled.
    std::int32_t latMas = 0;
    std::int32_t lonMas = 0;
    double haeM = 0.0;
    double mslM = 0.0;
};

Fix ReadFix(const COncoreReader& in) {
    Fix fix;
    fix.latMas = in.I32(15);
    fix.lonMas = in.I32(19);
    // Heights are read as signed 32-bit values times 0.01: a raw 12345 gives 123.45 metres.
    fix.haeM = in.I32(23) * 0.01;
    fix.mslM = in.I32(27) * 0.01;
    return fix;
}

// Reports the fix; a mean-sea-level height of exactly 0 is made from the
// ellipsoid height and the geoid separation when replaceZeroMsl is set.
void ReportFix(COncoreCall& call, Fix& fix, bool replaceZeroMsl) {
    const double lat = fix.latMas * kDegreesPerMas;
    const double lon = fix.lonMas * kDegreesPerMas;
    // fix is passed by reference, so a replaced height is also what the text line built later
    // shows. Example: a height above the ellipsoid of 50.00 with a geoid separation of 47.30 gives
    // 2.70 as mean-sea-level height.
    if (replaceZeroMsl && fix.mslM == 0.0) {
        fix.mslM = fix.haeM - call.host.GeoidSeparation(lat, lon);
    }
    (void)call.host.Nav().ReportFix(lat, lon, fix.haeM, fix.mslM, call.host.PositionMode());
}

void SetCounts(COncoreCall& call, std::uint8_t visible, std::uint8_t tracked) {
    // The position object gets the tracked count. The grid cells are formatted only when a grid
    // exists, because SetCell would drop them anyway.
    call.host.Nav().SetSatsUsed(tracked);
    if (call.parts.grid != nullptr) {
        SetCell(call, OncoreStatusCell::Visible, Format("%1.1u Visible", unsigned{visible}));
        SetCell(call, OncoreStatusCell::Tracked, Format("%1.1u Tracked", unsigned{tracked}));
    }
}

// Before a channel message's records are copied: every record loses its
// tracking data (angles and trend stay).
void ClearTracking(ChannelTable& channels) {
    // Records that this message does not overwrite keep their satellite number but show cno 0 and
    // track mode 9.
    for (SatChannel& rec : channels) {
        rec.cno = 0;
        rec.trackMode = 9;
        rec.statusFlags = 0;
        rec.present = 0;
    }
}

// The satellite number of a channel: 0 (empty) for numbers past the
// model's range.
std::int32_t ChannelPrn(std::uint8_t svid, bool extendedNumbers) {
    // Example: svid 40 becomes 0 (an empty channel) unless extendedNumbers is set; svid 32 is
    // always kept.
    if (!extendedNumbers && svid >= 33) {
        return 0;
    }
    return svid;
}

void AfterPositionMessage(COncoreCall& call, OncorePositionMessage which) {
    // The freshness mark set here is what makes DecodeEa and DecodeBa ignore the lesser messages.
    // The watchdog timer is restarted on every decoded full position message.
    call.host.Satellites().RefreshSatelliteView(call.State().interfaceMode, false);
    call.host.SetPositionFreshness(which, kFreshSeconds);
    call.host.StartTimer(OncoreTimer::AutoRestart, kPositionWatchdog);
}

std::string FixLineStart(const MessageTime& t, const Fix& fix, const char* separator) {
    // Seconds are zero-padded to 12 characters with 9 decimals, e.g. "05.123456789". Latitude and
    // longitude follow as the raw integers in exponent form.
    std::string line = Format("%.2u/%.2u/%.4u, %.2u:%.2u:%012.9f, ", t.month, t.day, t.year, t.hour,
                              t.minute, t.SecondsWithFraction());
    AppendF(line, "%#10.8e", static_cast<double>(fix.latMas));
    line += separator;
    AppendF(line, "%#10.8e", static_cast<double>(fix.lonMas));
    line += separator;
    AppendF(line, "%4.2f", fix.haeM);
    line += separator;
    AppendF(line, "%4.2f", fix.mslM);
    line += separator;
    return line;
}

// ---- "@@Ha" pieces.

void FillHaChannels(COncoreCall& call) {
    const COncoreReader& in = call.in;
    CSatelliteTable& sats = call.host.Satellites();
    const bool extended = call.Model() == 24 || call.Model() == 25;
    ClearTracking(sats.channels);
    for (std::size_t k = 0; k < 12; ++k) {
        // Six-byte channel records start at offset 57, so the 12 records end at 128, just before
        // the status bytes at 129 and 130.
        const std::size_t at = 57 + 6 * k;
        const std::uint8_t high = in.U8(at + 4);
        const std::uint8_t low = in.U8(at + 5);
        SatChannel& rec = sats.channels[k];
        rec.prn = ChannelPrn(in.U8(at), extended);
        rec.trackMode = in.U8(at + 1);
        rec.cno = in.U8(at + 2);
        // Example: high 0x09 and low 0x87 give present 1 and statusFlags 0x80 | 0x08 (low nibble 7
        // ≥ 7) | 0x01 = 0x89.
        rec.present = ((high & 0x08U) != 0 || (low & 0x80U) != 0) ? 1 : 0;
        rec.statusFlags = static_cast<std::uint8_t>(
            (low & 0xF0U) | ((low & 0x0FU) >= 7 ? 0x08U : 0U) | (high & 0x01U));
    }
    // Runs only after all 12 records are written, so the angles are filled for the new channel
    // contents.
    sats.ResetChannels(12, 4);
    sats.FillChannelAngles();
}

// Receiver status of "@@Ha": returns the status text.
std::string DecodeHaStatus(COncoreCall& call, std::uint8_t high, std::uint8_t low) {
    CGpsNavBase& nav = call.host.Nav();
    // The mode code is the top three bits of the high byte: high 0xE0 gives 7, which is 3-D Fix.
    const unsigned t = static_cast<unsigned>(high) >> 5U;
    std::string text;
    std::int32_t navigation = -1;
    switch (t) {
        case 2:
            text += "Poor Geometry, ";
            navigation = 1;
            break;
        case 3:
            text += "Acquiring Satellites, ";
            nav.SetFixDimension(1);
            navigation = 1;
            break;
        case 4:
            text += "Position Hold, ";
            nav.SetFixDimension(1);
            navigation = 1;
            break;
        case 5:
            text += "Position Propagate Mode, ";
            navigation = 0;
            break;
        case 6:
            text += "Altitude Hold (2-D Fix), ";
            nav.SetFixDimension(2);
            navigation = 0;
            break;
        case 7:
            text += "3-D Fix, ";
            nav.SetFixDimension(3);
            navigation = 0;
            break;
        default:
            break;
    }
    // A cold start hides the insufficient-satellites text, because the two checks are exclusive.
    if ((low & 0x80U) != 0) {
        text += "Cold Start or Bad Almanac, ";
    } else if ((low & 0x08U) != 0) {
        text += "Insufficient Satellites (<3), ";
    }
    if ((low & 0x40U) != 0) {
        text += "DGPS, ";
    }
    // Checked after the mode code, so these bits override it, and 0x10 overrides 0x20. Example:
    // mode 7 (navigation 0) with low 0x30 ends with navigation 2.
    if ((low & 0x20U) != 0) {
        navigation = 1;
    }
    if ((low & 0x10U) != 0) {
        navigation = 2;
    }
    DropTrailingSeparator(text);
    // Antenna state is bits 1 and 2 of the low byte: low 0x06 gives 3.
    SetAntenna(call, static_cast<std::int32_t>((unsigned{low} >> 1U) & 3U), true);
    SetNavigation(call, navigation);

    // Mode 5 gives fix type 4, mode 4 gives 1, and mode 7 gives 3 with bit 0x20 or 2 without it.
    // Every other mode gives 0.
    std::int32_t fixType = 0;
    if (t == 5) {
        fixType = 4;
    } else if (t == 7) {
        fixType = (low & 0x20U) != 0 ? 3 : 2;
    } else if (t == 4) {
        fixType = 1;
    }
    nav.SetFixType(fixType);
    return text;
}

std::string HaTextLine(COncoreCall& call, const MessageTime& t, const Fix& fix) {
    const COncoreReader& in = call.in;
    // The status word spans bytes 129 and 130. Its top three bits equal 7 exactly when
    // DecodeHaStatus saw mode 7, which is when the text says PDOP.
    const unsigned status = in.U16(129);
    std::string line = FixLineStart(t, fix, ",");
    AppendF(line, "%4.2f,%4.2f,%3.1f,%s,%3.1f,%u,%u,0x%04x,\"%s\",", in.U16(47) * 0.01,
            in.U16(49) * 0.01, in.U16(51) * 0.1, (status >> 13U) == 7 ? "PDOP" : "HDOP",
            in.U16(53) * 0.1, unsigned{in.U8(55)}, unsigned{in.U8(56)}, status,
            PrintableLine(in.Bytes(145, 6)).c_str());
    for (std::size_t k = 0; k < 12; ++k) {
        const std::size_t at = 57 + 6 * k;
        AppendF(line, "%u,%u,%u,%u,0x%04x,", unsigned{in.U8(at)}, unsigned{in.U8(at + 1)},
                unsigned{in.U8(at + 2)}, unsigned{in.U8(at + 3)}, unsigned{in.U16(at + 4)});
    }
    // The fields after the channel records, printed without labels.
    AppendF(line, "%u,%u,%i,%u,%3.1f,0x%02x,0x%06x", unsigned{in.U8(131)}, unsigned{in.U8(132)},
            int{in.I16(133)}, in.U32(135), in.I16(139) * 0.5, unsigned{in.U8(141)}, in.U24(142));
    return line;
}

// ---- "@@Ea" / "@@Ba" pieces.

// Channel records of the 8- and 6-channel messages (4 bytes from 40).
void FillShortChannels(COncoreCall& call, std::size_t count, bool extended) {
    const COncoreReader& in = call.in;
    CSatelliteTable& sats = call.host.Satellites();
    ClearTracking(sats.channels);
    for (std::size_t k = 0; k < count; ++k) {
        // Four-byte records from offset 40: 8 records end at 71 and 6 records at 63, just before
        // the status byte at 72 or 64.
        const std::size_t at = 40 + 4 * k;
        SatChannel& rec = sats.channels[k];
        rec.prn = ChannelPrn(in.U8(at), extended);
        rec.trackMode = in.U8(at + 1);
        rec.cno = SignalToCno(call.Model(), in.U8(at + 2));
        rec.present = 1;
        rec.statusFlags = in.U8(at + 3);
    }
    // The first argument is the number of records just filled; the second is the rest of the
    // table.
    sats.ResetChannels(static_cast<std::int32_t>(count),
                       static_cast<std::int32_t>(kChannelCount - count));
    sats.FillChannelAngles();
}

// Status byte B of "@@Ea"/"@@Ba"; returns the status text.
std::string DecodeStatusByte(COncoreCall& call, std::uint8_t b, std::uint8_t dopType) {
    CGpsNavBase& nav = call.host.Nav();
    std::string text;
    std::int32_t navigation = -1;
    // The bits are tested from 0x80 down, so the last set bit wins for navigation and fix
    // dimension. Example: b 0x28 shows both "3-D Fix" and "Acquiring" texts, ends with dimension 1
    // and navigation 1, and gets fix type 2.
    if ((b & 0x80U) != 0) {
        text += "Position Propagate Mode, ";
        navigation = 0;
    }
    if ((b & 0x40U) != 0) {
        text += "Poor Geometry (DOP>20), ";
        navigation = 1;
    }
    if ((b & 0x20U) != 0) {
        text += "3-D Fix, ";
        nav.SetFixDimension(3);
        navigation = 0;
    }
    if ((b & 0x10U) != 0) {
        text += "Altitude Hold (2-D Fix), ";
        nav.SetFixDimension(2);
        navigation = 0;
    }
    if ((b & 0x08U) != 0) {
        text += "Acquiring Satellites or Position Hold, ";
        nav.SetFixDimension(1);
        navigation = 1;
    }
    if ((b & 0x04U) != 0) {
        text += "DGPS, ";
    }
    // A bad almanac hides the insufficient-satellites text.
    if ((b & 0x01U) != 0) {
        text += "Bad Almanac, ";
    } else if ((b & 0x02U) != 0) {
        text += "Insufficient Satellites (<3), ";
    }
    // Bit 0x20 of the DOP type byte forces navigation 2, whatever the status bits chose.
    SetNavigation(call, (dopType & 0x20U) != 0 ? 2 : navigation);
    DropTrailingSeparator(text);

    // Propagate gives 4; a 3-D fix gives 3 with the DGPS bit and 2 without it; acquiring or hold
    // gives 1; anything else gives 0.
    std::int32_t fixType = 0;
    if ((b & 0x80U) != 0) {
        fixType = 4;
    } else if ((b & 0x20U) != 0 && (b & 0x04U) != 0) {
        fixType = 3;
    } else if ((b & 0x20U) != 0) {
        fixType = 2;
    } else if ((b & 0x08U) != 0) {
        fixType = 1;
    }
    nav.SetFixType(fixType);
    return text;
}

// The DOP cell from the position object's summary (cleared while the
// receiver holds its altitude).
void SetDopSummaryCell(COncoreCall& call, std::uint8_t b) {
    if (call.parts.grid == nullptr) {
        return;
    }
    // Status bit 0x10 (altitude hold) writes an empty text, which clears the DOP cell.
    SetCell(call, OncoreStatusCell::Dop,
            (b & 0x10U) != 0 ? std::string{} : call.parts.grid->DopSummaryText());
}

std::string EaTextLine(COncoreCall& call, const MessageTime& t, const Fix& fix) {
    const COncoreReader& in = call.in;
    std::string line = FixLineStart(t, fix, ", ");
    AppendF(line, "%4.2f, %3.1f, %s, %3.1f, %u, %u, ", in.U16(31) * 0.01, in.U16(33) * 0.1,
            in.U8(37) != 0 ? "HDOP" : "PDOP", in.U16(35) * 0.1, unsigned{in.U8(38)},
            unsigned{in.U8(39)});
    for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t at = 40 + 4 * k;
        AppendF(line, "%u, %u, %u, 0x%02x, ", unsigned{in.U8(at)}, unsigned{in.U8(at + 1)},
                unsigned{in.U8(at + 2)}, unsigned{in.U8(at + 3)});
    }
    AppendF(line, "0x%02x", unsigned{in.U8(72)});
    return line;
}

std::string BaTextLine(COncoreCall& call, const MessageTime& t, const Fix& fix) {
    const COncoreReader& in = call.in;
    std::string line = FixLineStart(t, fix, ",");
    AppendF(line, "%4.2f,%3.1f,%s,%3.1f,%u,%u,0x%02x,", in.U16(31) * 0.01, in.U16(33) * 0.1,
            in.U8(37) != 0 ? "HDOP" : "PDOP", in.U16(35) * 0.1, unsigned{in.U8(38)},
            unsigned{in.U8(39)}, unsigned{in.U8(64)});
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t at = 40 + 4 * k;
        if (k > 0) {
            line += ',';
        }
        AppendF(line, "%u,%u,%u,0x%02x", unsigned{in.U8(at)}, unsigned{in.U8(at + 1)},
                unsigned{in.U8(at + 2)}, unsigned{in.U8(at + 3)});
    }
    return line;
}

// What "@@Ea" and "@@Ba" share; channelCount 8 or 6.
void DecodeShortPosition(COncoreCall& call, std::size_t channelCount) {
    // Shared decoding for @@Ea and @@Ba. The time is stored first, then the fix, counts and
    // channels are read. Next comes the status text, and the text line only if wanted. Freshness
    // and timers are handled last.
    const COncoreReader& in = call.in;
    const std::int32_t model = call.Model();
    const bool eight = channelCount == 8;
    const std::size_t statusAt = eight ? 72 : 64;
    const std::uint8_t b = in.U8(statusAt);
    const std::uint8_t dopType = in.U8(37);

    const MessageTime t = ReadMessageTime(in, 4);
    StoreMessageTime(call, t, true);
    // Called right after the message time is stored, and only for 8-channel messages of the
    // late-stamping models.
    if (eight && IsLateStampModel(model)) {
        call.host.RecordPositionReceiptTime();
    }

    Fix fix = ReadFix(in);
    CGpsNavBase& nav = call.host.Nav();
    nav.SetSpeed(in.U16(31) * kKnotsPerCmPerS);
    nav.SetHeading(in.U16(33) * 0.1);
    // The rule for filling a zero mean-sea-level height depends on the channel count. 8-channel
    // messages use the late-stamping models; 6-channel messages use a longer list that includes
    // 12-channel models.
    const bool replaceMsl = eight
                                ? IsLateStampModel(model)
                                : ModelIn(model, {1, 2, 3, 4, 5, 7, 8, 9, 18, 19, 21, 22, 23, 24});
    ReportFix(call, fix, replaceMsl);
    SetCounts(call, in.U8(38), in.U8(39));
    if (eight && IsLateStampModel(model)) {
        // These models carry the antenna state in the top two bits of the DOP type byte. For other
        // models this message leaves the antenna state as it was.
        SetAntenna(call, static_cast<std::int32_t>((unsigned{dopType} >> 6U) & 3U), true);
    }

    // Satellite numbers above 32 are kept for models 24 and 25 in @@Ea, but only for model 24 in
    // @@Ba.
    const bool extended = eight ? (model == 24 || model == 25) : model == 24;
    FillShortChannels(call, channelCount, extended);

    std::string status = DecodeStatusByte(call, b, dopType);
    // 6-channel messages and models 6, 10 and 11 keep the DOP in its own cell. The other 8-channel
    // models clear that cell and append the DOP to the status text instead.
    if (!eight || ModelIn(model, {6, 10, 11})) {
        SetCell(call, OncoreStatusCell::Status, status);
        SetDopSummaryCell(call, b);
    } else {
        SetCell(call, OncoreStatusCell::Dop, {});
        const double dop = in.U16(35) * 0.1;
        // Example: status "3-D Fix", DOP type 0 and raw 25 give "3-D Fix: PDOP =  2.5". A DOP type
        // above 1 adds no DOP, as when the antenna bits 6 and 7 are set.
        if (dop > 0.0 && dopType <= 1) {
            if (!status.empty()) {
                status += ": ";
            }
            AppendF(status, dopType == 0 ? "PDOP = %4.1f" : "HDOP = %4.1f", dop);
        }
        SetCell(call, OncoreStatusCell::Status, status);
    }

    // The reply is replaced by the message head plus the text line only when text lines are
    // wanted; otherwise it stays as the caller set it.
    if (call.host.TextLinesWanted()) {
        call.logLine = eight ? EaTextLine(call, t, fix) : BaTextLine(call, t, fix);
        call.reply.assign(call.Head());
        call.reply += ',';
        call.reply += call.logLine;
    }

    AfterPositionMessage(call, eight ? OncorePositionMessage::Ea : OncorePositionMessage::Ba);
    // Timer 4 is stopped when neither status bit 0 nor bit 1 is set. This path never starts it;
    // only DecodeHa does.
    if ((b & 3U) == 0) {
        call.host.StopTimer(OncoreTimer::SilenceDefaults);
    }
}

// "@@Ek" (8-channel, with the correction age) or "@@Bk" (6-channel).
void DecodeDopExtension(COncoreCall& call, bool eightChannel) {
    const COncoreReader& in = call.in;
    // Each DOP is an unsigned 16-bit value in tenths: raw 23 gives 2.3.
    const double gdop = in.U16(4) * 0.1;
    const double pdop = in.U16(6) * 0.1;
    const double hdop = in.U16(8) * 0.1;
    const double vdop = in.U16(10) * 0.1;
    const double tdop = in.U16(12) * 0.1;
    call.host.Nav().SetDops(gdop, pdop, hdop, vdop, tdop);
    call.reply =
        Format(eightChannel
                   ? "@@Ek, GDOP = %.1f, PDOP =  %.1f, HDOP =  %.1f, VDOP =  %.1f TDOP = %.1f ... "
                   : "@@Bk GDOP = %.1f, PDOP =  %.1f, HDOP =  %.1f, VDOP =  %.1f TDOP = %.1f ... ",
               gdop, pdop, hdop, vdop, tdop);
    // The age is shown only after @@Ck has set dgpsReceiving. An age of 0 or less clears the flag,
    // so later @@Ek messages leave the cell showing "Age 0.0" until another @@Ck arrives.
    if (eightChannel && call.memory.dgpsReceiving) {
        const double ageS = in.U16(22) * 0.1;
        if (call.parts.grid != nullptr) {
            SetCell(call, OncoreStatusCell::DgpsAge, Format("Receiving DGPS, Age %3.1f sec", ageS));
        }
        if (ageS <= 0.0) {
            call.memory.dgpsReceiving = false;
        }
    }
}

// Range data: a 7-byte measurement time, then 18-byte channel records. The
// fields are printed, never used: the time as 32-bit whole seconds and a
// 24-bit fraction in units of 2^-24 s; per channel the satellite, its
// status byte, a code phase in the same 7-byte form, a 32-bit carrier phase
// in 2^-16 cycles, an issue-of-data byte and a signed 32-bit Doppler.
void DecodeRangeData(COncoreCall& call, std::size_t channelCount) {
    // Range data feeds only the text line, so nothing is read when no one wants it.
    if (!call.host.TextLinesWanted()) {
        return;
    }
    const COncoreReader& in = call.in;
    constexpr double kFractionUnit = 1.0 / 16777216.0;
    std::string line;
    // Example: whole seconds 100 plus a fraction of 8388608 give 100.5.
    AppendF(line, "%11.9f,", in.U32(4) + in.U24(8) * kFractionUnit);
    for (std::size_t k = 0; k < channelCount; ++k) {
        // 18-byte records start after the 4-byte head and the 7-byte time.
        const std::size_t at = 11 + 18 * k;
        AppendF(line, "%u,0x%02X,%11.9f,%6.4f,%u,%i,", unsigned{in.U8(at)}, unsigned{in.U8(at + 1)},
                in.U32(at + 2) + in.U24(at + 6) * kFractionUnit, in.U32(at + 9) / 65536.0,
                unsigned{in.U8(at + 13)}, in.I32(at + 14));
    }
    call.logLine = line;
    call.reply.assign(call.Head());
    call.reply += ',';
    call.reply += line;
}

}  // namespace

// Decodes the full 12-channel position message. It stores the time, reports the fix, counts and
// channels, then decodes the status word. That must come before the DOP text, which depends on the
// fix dimension the status step sets. The call ends with the freshness mark and the two timers.
void DecodeHa(COncoreCall& call) {
    const COncoreReader& in = call.in;
    const MessageTime t = ReadMessageTime(in, 4);
    StoreMessageTime(call, t, true);

    Fix fix = ReadFix(in);
    CGpsNavBase& nav = call.host.Nav();
    nav.SetSpeed(in.U16(47) * kKnotsPerCmPerS);
    nav.SetHeading(in.U16(51) * 0.1);
    // The 12-channel generation gets a zero mean-sea-level height filled from the geoid.
    ReportFix(call, fix, IsTwelveChannelGeneration(call.Model()));
    SetCounts(call, in.U8(55), in.U8(56));
    FillHaChannels(call);

    const std::uint8_t high = in.U8(129);
    const std::uint8_t low = in.U8(130);
    const std::string status = DecodeHaStatus(call, high, low);

    // The DOP label follows the fix dimension left by DecodeHaStatus. A dimension other than 2 or
    // 3, or a DOP of 0, leaves the text empty, which clears the cell.
    std::string dopText;
    const double dop = in.U16(53) * 0.1;
    if (dop > 0.0) {
        if (nav.FixDimension() == 3) {
            dopText = Format("PDOP = %4.1f", dop);
        } else if (nav.FixDimension() == 2) {
            dopText = Format("HDOP = %4.1f", dop);
        }
    }
    SetCell(call, OncoreStatusCell::Status, status);
    SetCell(call, OncoreStatusCell::Dop, dopText);

    if (call.host.TextLinesWanted()) {
        call.logLine = HaTextLine(call, t, fix);
        call.reply = "@@Ha,";
        call.reply += call.logLine;
    }

    AfterPositionMessage(call, OncorePositionMessage::Ha);
    // 0x58 covers the DGPS, 0x10 and insufficient-satellites bits. With none set, timer 4 stops.
    // Otherwise it is restarted for its full period on each message while the antenna state is
    // non-zero. Example: low 0x0A has 0x08 set and antenna 1, so the timer restarts.
    if ((low & 0x58U) == 0) {
        call.host.StopTimer(OncoreTimer::SilenceDefaults);
    } else if (call.State().antennaState != 0) {
        call.host.StartTimer(OncoreTimer::SilenceDefaults, kSilenceDefaults);
    }
}

// The short 12-channel message updates only the time, the stored antenna state and the satellite
// view. It does not mark freshness or restart any timer.
void DecodeHb(COncoreCall& call) {
    const COncoreReader& in = call.in;
    const MessageTime t = ReadMessageTime(in, 4);
    StoreMessageTime(call, t, false);
    const std::uint8_t high = in.U8(41);
    const std::uint8_t low = in.U8(42);
    SetAntenna(call, static_cast<std::int32_t>((unsigned{low} >> 1U) & 3U), false);

    if (call.host.TextLinesWanted()) {
        const Fix fix = ReadFix(in);
        std::string line = FixLineStart(t, fix, ",");
        // PDOP when the top three bits of the high byte are all set, which is the same mode 7 test
        // DecodeHa uses.
        AppendF(line, "%4.2f,%4.2f,%3.1f,%s,%3.1f,%u,%u,0x%04x,\"%s\"", in.U16(31) * 0.01,
                in.U16(33) * 0.01, in.U16(35) * 0.1, (high & 0xE0U) == 0xE0U ? "PDOP" : "HDOP",
                in.U16(37) * 0.1, unsigned{in.U8(39)}, unsigned{in.U8(40)}, unsigned{in.U16(41)},
                PrintableLine(in.Bytes(45, 6)).c_str());
        call.logLine = line;
        call.reply = "@@Hb,";
        call.reply += line;
    }
    call.host.Satellites().RefreshSatelliteView(call.State().interfaceMode, false);
}

void DecodeEa(COncoreCall& call) {
    // While @@Ha is fresh, the whole message is ignored: no state, cell, timer or reply change.
    if (call.host.PositionFreshness(OncorePositionMessage::Ha) >= 1) {
        return;
    }
    DecodeShortPosition(call, 8);
}

// Decoded only when neither @@Ha nor @@Ea is fresh.
void DecodeBa(COncoreCall& call) {
    if (call.host.PositionFreshness(OncorePositionMessage::Ha) >= 1 ||
        call.host.PositionFreshness(OncorePositionMessage::Ea) >= 1) {
        return;
    }
    DecodeShortPosition(call, 6);
}

// Lists the visible satellites. It frees the table records past the receiver's channels, then
// passes the nonzero satellites to the table. The reply lists every record only when the full
// reply is wanted.
void DecodeBb(COncoreCall& call) {
    const COncoreReader& in = call.in;
    const std::uint8_t count = in.U8(4);
    call.reply = Format("@@Bb %u ", unsigned{count});
    constexpr std::size_t kRecordBytes = 7;
    constexpr std::size_t kMaxRecords = 64;
    // The record count is capped by what the message holds and by the array size. Example: a
    // 40-byte message holds (40 − 5) / 7 = 5 records even if the count byte says 9.
    const std::size_t fits = (in.Size() - 5) / kRecordBytes;
    const std::size_t n = std::min({std::size_t{count}, fits, kMaxRecords});
    // With no records the reply stays "@@Bb 0 " (or the stated count), and the host and table are
    // left untouched.
    if (n < 1) {
        return;
    }
    call.host.NoteVisibleSatellites();

    CSatelliteTable& sats = call.host.Satellites();
    // Records past the receiver's channel count are free for satellites that
    // are visible but not tracked. An unknown count frees none.
    const std::int32_t channels = call.State().identity.rxChannels;
    if (channels >= 1) {
        // Example: 8 channels frees records 8 up to kChannelCount − 1 for satellites that are
        // visible but not tracked.
        for (std::size_t i = static_cast<std::size_t>(channels); i < kChannelCount; ++i) {
            sats.channels[i].prn = CSatelliteTable::blankChannel.prn;
            sats.channels[i].cno = 0;
        }
    }

    std::array<VisibleSatellite, kMaxRecords> visible{};
    std::size_t listed = 0;
    const bool listWanted = call.host.ReplyTextWanted();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = 5 + kRecordBytes * k;
        const std::uint8_t svid = in.U8(at);
        const std::int16_t doppler = in.I16(at + 1);
        const std::uint8_t elevation = in.U8(at + 3);
        const std::uint16_t azimuth = in.U16(at + 4);
        if (listWanted) {
            AppendF(call.reply, "%u %d %u %u %u ", unsigned{svid}, int{doppler},
                    unsigned{elevation}, unsigned{azimuth}, unsigned{in.U8(at + 6)});
        }
        // A record with satellite 0 is still printed but is not passed to the table.
        if (svid != 0) {
            visible[listed++] = VisibleSatellite{svid, elevation, azimuth, doppler};
        }
    }
    sats.ApplyVisibleSatellites(std::span<const VisibleSatellite>(visible.data(), listed),
                                call.State().interfaceMode, false);
}

void DecodeEk(COncoreCall& call) {
    DecodeDopExtension(call, true);
}

void DecodeBk(COncoreCall& call) {
    DecodeDopExtension(call, false);
}

void DecodeCk(COncoreCall& call) {
    call.reply.assign(call.Head());
    call.reply += ": incoming DGPS";
    // Sets the flag that the next @@Ek needs before it shows the correction age.
    call.memory.dgpsReceiving = true;
}

void DecodeEg(COncoreCall& call) {
    DecodeRangeData(call, 8);
}

void DecodeBg(COncoreCall& call) {
    DecodeRangeData(call, 6);
}

}  // namespace horalux::oncore
