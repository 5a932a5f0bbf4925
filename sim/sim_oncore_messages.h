// The messages a simulated Motorola-protocol receiver sends: the "@@"
// binary messages (identification, position and status, visible
// satellites, T-RAIM status, leap-second and UTC offset messages, echoes)
// and the NMEA sentences of its Motorola NMEA mode. Pure functions: each
// builds the whole message, checksum and CR LF included, from what it is
// given. Numbers are written in the C locale whatever the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_sky.h"

namespace horalux::sim::motorola {

// Big-endian ("most significant byte first") payload writer.
class COncorePayload {
  public:
    COncorePayload& U8(std::uint32_t value);
    COncorePayload& U16(std::uint32_t value);
    COncorePayload& U32(std::uint32_t value);
    COncorePayload& I32(std::int32_t value);
    COncorePayload& Bytes(std::string_view bytes);
    // count bytes of value.
    COncorePayload& Fill(std::size_t count, std::uint8_t value);
    [[nodiscard]] const std::string& Data() const { return data; }

  private:
    std::string data;
};

// "@@", identity, payload, checksum, CR LF. The payload is cut or filled
// with zero bytes to the size the identity has on the wire (the received
// direction's length table); an identity without a length keeps its
// payload as given.
[[nodiscard]] std::string OncoreMessage(std::string_view identity, std::string_view payload);

// The fields of a receiver's "@@Cj" identification text.
struct OncoreIdText {
    std::string_view copyright;   // first line, names the maker ("... MOTOROLA INC.")
    std::string_view partNumber;  // software part number
    std::string_view version;     // "SOFTWARE VER #" field
    std::string_view revision;    // "SOFTWARE REV #" field
    std::string_view date;        // "SOFTWARE DATE" field
    std::string_view model;       // "MODEL #" field (at most 18 characters)
    std::string_view serial;      // "SERIAL #" field
};

// The "@@Cj" identification message (294 bytes). The firmware version is
// read back as version + "." + revision.
[[nodiscard]] std::string OncoreIdentification(const OncoreIdText& id);

// What the position and status messages of one second report.
struct OncoreFixReport {
    std::int64_t utcSeconds = 0;  // the second the message describes
    double latDeg = 0.0;          // north positive
    double lonDeg = 0.0;          // east positive
    double haeM = 0.0;            // height above the ellipsoid
    double mslM = 0.0;            // height above mean sea level
    std::int32_t visibleCount = 0;
    // The satellites on the receiver's channels, highest first; at most the
    // channel count. Tracked ones are used in the solution.
    std::vector<SimSatellite> channels;
    bool fix = false;
    std::uint16_t dopTenths = 0;  // PDOP x 10; 0 without a fix
    // 0 normal navigation, 1 position hold, 2 altitude hold, 3 auto-survey.
    std::uint8_t positionControl = 0;
    // Antenna sense: 0 OK, 1 over current, 2 under current (open), 3 not valid.
    std::uint8_t antenna = 0;
    std::string tag = "******";  // six characters ("@@Gk")

    [[nodiscard]] std::int32_t TrackedCount() const;
};

// 12-channel position/status/data "@@Ha" (154 bytes) and its short form
// "@@Hb" (54 bytes); 8-channel "@@Ea" (76 bytes).
[[nodiscard]] std::string OncoreHa(const OncoreFixReport& report);
[[nodiscard]] std::string OncoreHb(const OncoreFixReport& report);
[[nodiscard]] std::string OncoreEa(const OncoreFixReport& report);

// One satellite of the visible-satellite message.
struct OncoreVisible {
    SimSatellite sat;
    std::int16_t dopplerHz = 0;  // positive while rising
};
// "@@Bb" (92 bytes): at most 12 satellites.
[[nodiscard]] std::string OncoreBb(const std::vector<OncoreVisible>& visible);

// What a T-RAIM status message reports.
struct OncoreTraimReport {
    bool pulseOn = false;
    std::uint8_t solutionStatus = 2;  // 0 OK, 1 alarm, 2 unknown
    std::uint8_t traimStatus = 2;     // 0 detect and isolate, 1 detect only, 2 neither
    std::uint16_t accuracyNs = 0;     // one sigma
    std::int8_t sawtoothNs = 0;       // correction for the next edge
    struct Offset {
        std::int32_t prn = 0;
        std::int32_t offsetNs = 0;
    };
    std::vector<Offset> offsets;  // per channel
};

// 12-channel T-RAIM status "@@Hn" (78 bytes).
[[nodiscard]] std::string OncoreHn(const OncoreTraimReport& report);
// 8-channel T-RAIM setup and status "@@En" (69 bytes); setup: the 15
// parameter bytes of the last "@@En" command (rate, enable, limit,
// control, ten bytes).
[[nodiscard]] std::string OncoreEn(std::string_view setup, const OncoreTraimReport& report);

// "@@Gj" leap second message (21 bytes): present and future GPS - UTC
// counts and the UTC date from which the future count holds.
[[nodiscard]] std::string OncoreGj(std::int32_t presentLeapSeconds, std::int32_t futureLeapSeconds,
                                   std::int64_t effectiveUtc);
// "@@Bj" (8 bytes): 0 none pending, 1 one second to be added.
[[nodiscard]] std::string OncoreBj(std::uint8_t status);
// "@@Bo" (8 bytes): GPS - UTC in seconds.
[[nodiscard]] std::string OncoreBo(std::int32_t leapSeconds);

}  // namespace horalux::sim::motorola
