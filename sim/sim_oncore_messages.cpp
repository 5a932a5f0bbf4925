/*
 * Builds the "@@" binary messages that a simulated Motorola-protocol receiver sends. A
 * COncorePayload collects big-endian fields. Each message builder fills one payload from a fix,
 * T-RAIM or leap-second report, and OncoreMessage then frames it: it cuts or zero-pads the payload
 * to the length the frame library's table gives for the identity, then appends the checksum and CR
 * LF. Shared helpers turn degrees into milliarcseconds, metres into centimetres and UTC seconds
 * into calendar fields. Negative values are clamped to zero before they are written as unsigned
 * fields.
 */
#include "sim/sim_oncore_messages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/gps_time.h"
#include "protocols/oncore/oncore_frame.h"

namespace horalux::sim::motorola {

namespace {

// 3600 arcseconds per degree times 1000 milliarcseconds per arcsecond.
constexpr double kMasPerDegree = 3600000.0;

// Rounds to the nearest milliarcsecond: 52.3731 degrees becomes 188543160. Even 180 degrees
// (648000000) fits in an int32.
std::int32_t Mas(double degrees) {
    return static_cast<std::int32_t>(std::lround(degrees * kMasPerDegree));
}

// Rounds to the nearest centimetre: 45.004 m becomes 4500.
std::int32_t Centimetres(double metres) {
    return static_cast<std::int32_t>(std::lround(metres * 100.0));
}

// If CGpsTime cannot break the second into fields, default-constructed CalendarFields are used, so
// a message is still built.
CalendarFields Fields(std::int64_t utcSeconds) {
    return CGpsTime::FieldsOf(utcSeconds).value_or(CalendarFields{});
}

// Clamps a negative value to 0 before the unsigned write, so -3 becomes a 0 byte and does not wrap
// to 0xFD.
std::uint32_t U(int value) {
    return static_cast<std::uint32_t>(std::max(0, value));
}

// Month, day, year, hour, minute, second and a zero fraction (offsets 4..14
// of the position messages).
void PutTime(COncorePayload& p, std::int64_t utcSeconds) {
    const CalendarFields f = Fields(utcSeconds);
    p.U8(U(f.month)).U8(U(f.day)).U16(U(f.year)).U8(U(f.hour)).U8(U(f.minute)).U8(U(f.second));
    // The fractional-second field is always zero because each report describes a whole second.
    p.U32(0);
}

// Latitude, longitude (milliarcseconds), ellipsoid and sea-level heights
// (centimetres): offsets 15..30.
void PutPosition(COncorePayload& p, const OncoreFixReport& r) {
    p.I32(Mas(r.latDeg)).I32(Mas(r.lonDeg)).I32(Centimetres(r.haeM)).I32(Centimetres(r.mslM));
}

// Saturates so a count fits one byte: 300 is written as 255.
std::uint8_t Count(std::size_t n) {
    return static_cast<std::uint8_t>(std::min<std::size_t>(n, 255));
}

// Receiver status word of the 12-channel messages: bits 15..13 the fix
// state (7 3-D, 6 altitude hold, 4 position hold, 3 acquiring), bit 4
// auto-survey, bit 3 insufficient satellites, bits 2..1 antenna sense.
std::uint16_t TwelveChannelStatus(const OncoreFixReport& r) {
    // The state starts at acquiring (3). With a fix, control 1 gives 4, control 2 gives 6, and
    // both 0 and 3 give 7. Example: a fix under control 0 with antenna 2 gives (7 << 13) | (2 <<
    // 1) = 0xE004.
    unsigned state = 3;
    if (r.fix) {
        state = r.positionControl == 1 ? 4U : (r.positionControl == 2 ? 6U : 7U);
    }
    unsigned low = (unsigned{r.antenna} & 3U) << 1U;
    // The insufficient-satellites bit is set only while there is no fix.
    if (!r.fix) {
        low |= 0x08U;
    }
    // The survey bit is set whether or not there is a fix, so an auto-survey without a fix still
    // shows it.
    if (r.positionControl == 3) {
        low |= 0x10U;
    }
    return static_cast<std::uint16_t>((state << 13U) | low);
}

// Receiver status byte of the 8-channel message: bit 5 3-D fix, bit 4
// altitude hold, bit 3 acquiring or position hold, bit 1 insufficient
// satellites.
std::uint8_t EightChannelStatus(const OncoreFixReport& r) {
    // With no fix, 0x0A (bits 3 and 1) is returned whatever the position control is.
    if (!r.fix) {
        return 0x0A;
    }
    if (r.positionControl == 1) {
        return 0x08;
    }
    // Altitude hold gives 0x10. Normal navigation and auto-survey both report a 3-D fix, 0x20.
    return r.positionControl == 2 ? 0x10 : 0x20;
}

// Tracking mode of a channel: 8 "position available", 1 "code acquire".
std::uint8_t TrackMode(const SimSatellite& s) {
    return s.tracked ? 8 : 1;
}

}  // namespace

// ---- Payload writer.

COncorePayload& COncorePayload::U8(std::uint32_t value) {
    // Keeps only the low eight bits, which lets U16 and U32 pass shifted wider values unmasked.
    data += static_cast<char>(value & 0xFFU);
    return *this;
}

COncorePayload& COncorePayload::U16(std::uint32_t value) {
    // High byte first: 0x1234 is written as 0x12, 0x34.
    return U8(value >> 8U).U8(value);
}

COncorePayload& COncorePayload::U32(std::uint32_t value) {
    // 0x0A0B0C0D is written as 0A 0B 0C 0D.
    return U16(value >> 16U).U16(value);
}

COncorePayload& COncorePayload::I32(std::int32_t value) {
    // Writes the two's complement bit pattern, so -1 becomes FF FF FF FF.
    return U32(static_cast<std::uint32_t>(value));
}

COncorePayload& COncorePayload::Bytes(std::string_view bytes) {
    data += bytes;
    return *this;
}

COncorePayload& COncorePayload::Fill(std::size_t count, std::uint8_t value) {
    data.append(count, static_cast<char>(value));
    return *this;
}

std::int32_t OncoreFixReport::TrackedCount() const {
    // Feeds the tracked-count byte of the position messages.
    return static_cast<std::int32_t>(std::count_if(
        channels.begin(), channels.end(), [](const SimSatellite& s) { return s.tracked; }));
}

// ---- Binary messages.

std::string OncoreMessage(std::string_view identity, std::string_view payload) {
    // Only the first two characters of the identity are used; any extra characters are ignored.
    std::string message = "@@";
    message += identity.substr(0, 2);
    // The length table looks at the identity only (and at the bytes held
    // for "@@Ws"); seven bytes are enough to ask.
    const int total = MotorolaMessageLength(message + std::string(3, '\0'));
    message += payload;
    // When the table knows the identity, total is the full wire length. Resizing to total - 3
    // leaves room for the checksum byte and CR LF. For example, "@@Ha" (154 bytes) is cut or
    // zero-padded to 151 bytes first. An identity below the minimum length keeps its payload as
    // given.
    if (total >= kMotorolaMinMessageLength) {
        message.resize(static_cast<std::size_t>(total - 3), '\0');
    }
    // The checksum covers the identity and payload but not the "@@".
    message += static_cast<char>(MotorolaChecksum(std::string_view(message).substr(2)));
    message += "\r\n";
    return message;
}

std::string OncoreIdentification(const OncoreIdText& id) {
    // Fixed-width lines, so that the version fields sit at characters 84
    // and 112 and the model field at 161 of the message.
    const auto field = [](std::string_view text, std::size_t width) {
        // Each field is cut, then space-padded to its width, so the offsets of the lines after it
        // never move.
        std::string out(text.substr(0, width));
        out.resize(width, ' ');
        return out;
    };
    std::string text = "\r\n";
    text += field(id.copyright, 34) + "\r\n";
    text += "SFTW P/N # " + field(id.partNumber, 14) + "\r\n";
    text += "SOFTWARE VER # " + field(id.version, 11) + "\r\n";
    text += "SOFTWARE REV # " + field(id.revision, 11) + "\r\n";
    text += "SOFTWARE DATE  " + field(id.date, 11) + "\r\n";
    text += "MODEL # " + field(id.model, 18) + "\r\n";
    text += "HWDR P/N # _____         \r\n";
    text += "SERIAL #   " + field(id.serial, 14) + "\r\n";
    text += "MANUFACTUR DATE 2F18     \r\n";
    text += "OPTIONS LIST    IB         \r\n";
    return OncoreMessage("Cj", text);
}

std::string OncoreHa(const OncoreFixReport& r) {
    COncorePayload p;
    PutTime(p, r.utcSeconds);
    PutPosition(p, r);
    PutPosition(p, r);  // 31..46: the same fix, unfiltered
    // Three zero 16-bit fields, then the PDOP in tenths.
    p.U16(0).U16(0).U16(0).U16(r.dopTenths);
    // A negative visible count is written as 0 and anything above 255 as 255.
    p.U8(Count(static_cast<std::size_t>(std::max(0, r.visibleCount))))
        .U8(Count(static_cast<std::size_t>(r.TrackedCount())));
    // Always twelve six-byte channel records. Missing channels are zero-filled so the length stays
    // fixed, and channels past the twelfth are dropped.
    for (std::size_t k = 0; k < 12; ++k) {
        if (k < r.channels.size()) {
            const SimSatellite& s = r.channels[k];
            // Channel status: bit 7 of the low byte "used for the fix".
            p.U8(U(s.prn))
                .U8(TrackMode(s))
                .U8(U(s.snrDbHz))
                .U8(static_cast<std::uint32_t>(k) + 10U)
                .U16(s.tracked ? 0x0080 : 0);
        } else {
            p.Fill(6, 0);
        }
    }
    p.U16(TwelveChannelStatus(r));
    p.U8(0).U8(0);                // reserved
    p.U16(0);                     // clock bias, ns
    p.U32(0);                     // oscillator offset, Hz
    p.U16(70);                    // temperature, 0.5 degC
    p.U8(0);                      // UTC parameters
    p.U8(0).U8(0).U8(0);          // GMT offset
    p.Bytes(r.tag.substr(0, 6));  // tag
    return OncoreMessage("Ha", p.Data());
}

std::string OncoreHb(const OncoreFixReport& r) {
    COncorePayload p;
    PutTime(p, r.utcSeconds);
    PutPosition(p, r);
    p.U16(0).U16(0).U16(0).U16(r.dopTenths);
    p.U8(Count(static_cast<std::size_t>(std::max(0, r.visibleCount))))
        .U8(Count(static_cast<std::size_t>(r.TrackedCount())));
    p.U16(TwelveChannelStatus(r));
    p.U16(0);
    p.Bytes(r.tag.substr(0, 6));
    return OncoreMessage("Hb", p.Data());
}

std::string OncoreEa(const OncoreFixReport& r) {
    COncorePayload p;
    PutTime(p, r.utcSeconds);
    PutPosition(p, r);
    p.U16(0).U16(0).U16(r.dopTenths);
    // DOP type 0 (PDOP); bits 7..6 antenna sense, bit 5 auto-survey.
    p.U8(((unsigned{r.antenna} & 3U) << 6U) | (r.positionControl == 3 ? 0x20U : 0U));
    p.U8(Count(static_cast<std::size_t>(std::max(0, r.visibleCount))))
        .U8(Count(static_cast<std::size_t>(r.TrackedCount())));
    // Eight four-byte channel records, zero-filled past the report's channels.
    for (std::size_t k = 0; k < 8; ++k) {
        if (k < r.channels.size()) {
            const SimSatellite& s = r.channels[k];
            p.U8(U(s.prn)).U8(TrackMode(s)).U8(U(s.snrDbHz)).U8(s.tracked ? 0x80 : 0);
        } else {
            p.Fill(4, 0);
        }
    }
    p.U8(EightChannelStatus(r));
    return OncoreMessage("Ea", p.Data());
}

std::string OncoreBb(const std::vector<OncoreVisible>& visible) {
    constexpr std::size_t kRecords = 12;
    // The count byte gives the satellites listed (at most 12), not the total visible.
    const std::size_t n = std::min(visible.size(), kRecords);
    COncorePayload p;
    p.U8(Count(n));
    for (std::size_t k = 0; k < kRecords; ++k) {
        if (k < n) {
            const OncoreVisible& v = visible[k];
            p.U8(U(v.sat.prn))
                .U16(static_cast<std::uint16_t>(v.dopplerHz))
                .U8(static_cast<std::uint32_t>(std::lround(v.sat.elevationDeg)))
                .U16(static_cast<std::uint32_t>(std::lround(v.sat.azimuthDeg)) % 360U)
                .U8(0);
        } else {
            p.Fill(7, 0);
        }
    }
    return OncoreMessage("Bb", p.Data());
}

namespace {

void PutOffsets(COncorePayload& p, const OncoreTraimReport& r, std::size_t records) {
    // Writes exactly `records` five-byte entries of PRN and signed nanosecond offset. Offsets past
    // that count are dropped.
    for (std::size_t k = 0; k < records; ++k) {
        if (k < r.offsets.size()) {
            p.U8(U(r.offsets[k].prn)).I32(r.offsets[k].offsetNs);
        } else {
            p.Fill(5, 0);
        }
    }
}

}  // namespace

std::string OncoreHn(const OncoreTraimReport& r) {
    COncorePayload p;
    p.U8(r.pulseOn ? 1 : 0).U8(0).U8(r.solutionStatus).U8(r.traimStatus);
    p.U32(0);  // satellites removed
    // The signed sawtooth goes out as its byte pattern: -5 ns becomes 0xFB.
    p.U16(r.accuracyNs).U8(static_cast<std::uint8_t>(r.sawtoothNs));
    PutOffsets(p, r, 12);
    return OncoreMessage("Hn", p.Data());
}

std::string OncoreEn(std::string_view setup, const OncoreTraimReport& r) {
    COncorePayload p;
    // The echoed setup is always exactly 15 bytes, cut or zero-padded as needed.
    std::string fixedSetup(setup.substr(0, 15));
    fixedSetup.resize(15, '\0');
    p.Bytes(fixedSetup);
    p.U8(r.pulseOn ? 1 : 0).U8(0).U8(r.solutionStatus).U8(r.traimStatus);
    p.U16(r.accuracyNs).U8(static_cast<std::uint8_t>(r.sawtoothNs));
    PutOffsets(p, r, 8);
    return OncoreMessage("En", p.Data());
}

std::string OncoreGj(std::int32_t presentLeapSeconds, std::int32_t futureLeapSeconds,
                     std::int64_t effectiveUtc) {
    // The year, month and day written below are those of the second from which the future count
    // applies.
    const CalendarFields f = Fields(effectiveUtc);
    COncorePayload p;
    p.U8(static_cast<std::uint32_t>(presentLeapSeconds))
        .U8(static_cast<std::uint32_t>(futureLeapSeconds))
        .U16(U(f.year))
        .U8(U(f.month))
        .U8(U(f.day));
    p.U8(0).U32(0).U8(0).U8(0).U8(0);
    return OncoreMessage("Gj", p.Data());
}

std::string OncoreBj(std::uint8_t status) {
    return OncoreMessage("Bj", std::string(1, static_cast<char>(status)));
}

std::string OncoreBo(std::int32_t leapSeconds) {
    // Only the low byte is sent: an offset of 17 goes out as 0x11.
    return OncoreMessage("Bo", std::string(1, static_cast<char>(leapSeconds & 0xFF)));
}

}  // namespace horalux::sim::motorola
