// The CMC binary messages the simulated Superstar II sends, and the parser
// of the commands it receives. A frame is SOH 0x01, the identity, its
// bitwise complement, the payload length N, N payload bytes and the 16-bit
// sum of every byte from SOH through the payload, low byte first. Every
// multi-byte value is little-endian (doubles and floats IEEE 754 in that
// byte order), the 1PPS residual of the timing status included, as a real
// Superstar II sends it. Angles are radians. Internal to sim/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_nmea_parts.h"

namespace horalux::sim {

inline constexpr std::uint8_t kCmcSoh = 0x01;

// Message identities (decimal as the receiver's documentation numbers them).
inline constexpr std::uint8_t kCmcNavigationData = 20;  // user coordinates
inline constexpr std::uint8_t kCmcVisibility = 33;      // satellite visibility and status
inline constexpr std::uint8_t kCmcDgpsConfiguration = 43;
inline constexpr std::uint8_t kCmcSoftwareId = 45;
inline constexpr std::uint8_t kCmcSetTiming = 69;
inline constexpr std::uint8_t kCmcSetOperatingMode = 80;
inline constexpr std::uint8_t kCmcSetMask = 81;
inline constexpr std::uint8_t kCmcSetDgps = 83;
inline constexpr std::uint8_t kCmcTropoModel = 84;
inline constexpr std::uint8_t kCmcMslModel = 86;
inline constexpr std::uint8_t kCmcSetTime = 103;
inline constexpr std::uint8_t kCmcTimingStatus = 113;

// Bit 7 of a command's identity byte: on a request (no payload) the message
// is sent every second from then on; on the model switches (84, 86) the
// model is switched off.
inline constexpr std::uint8_t kCmcContinuousBit = 0x80;

// Payload lengths of the messages this receiver sends with content.
inline constexpr std::size_t kCmcNavigationLength = 71;
inline constexpr std::size_t kCmcVisibilityLength = 61;
inline constexpr std::size_t kCmcSoftwareIdLength = 95;
inline constexpr std::size_t kCmcTimingStatusLength = 59;
inline constexpr std::size_t kCmcDgpsLength = 21;
// The channels of the visibility message.
inline constexpr std::size_t kCmcChannels = 12;

// Little-endian payload writer.
class CCmcPayload {
  public:
    CCmcPayload& U1(std::uint32_t value);
    CCmcPayload& U2(std::uint32_t value);
    CCmcPayload& I4(std::int32_t value);
    CCmcPayload& Float(float value);
    CCmcPayload& Double(double value);
    CCmcPayload& Zeros(std::size_t count);
    // text in a field of fieldSize bytes, cut or padded with spaces.
    CCmcPayload& Text(std::string_view text, std::size_t fieldSize);
    CCmcPayload& Bytes(std::string_view bytes);
    [[nodiscard]] const std::string& Data() const { return bytes; }

  private:
    std::string bytes;
};

// A whole frame with its checksum.
[[nodiscard]] std::string CmcFrameOf(std::uint8_t identity, std::string_view payload = {});

// One channel of the visibility message.
struct CmcChannel {
    std::int32_t prn = 0;  // 1..32
    std::int32_t elevationDeg = 0;
    std::int32_t azimuthDeg = 0;
    std::int32_t cnoDbHz = 0;  // 0 when the satellite is not tracked
    // 0 in view (not tracked), 2 measurement ready (tracked, under the
    // elevation mask, not used), 3 used in the solution (as a real
    // Superstar II marks its used satellites).
    std::uint8_t status = 0;
};

// What the receiver reports for one second.
struct CmcEpoch {
    SimSecond time;  // the 1PPS edge the messages belong to
    // The time stamp of the navigation and timing messages: the measurement
    // a few microseconds before the edge (date and time of day of the
    // second it falls in, and its seconds with their fraction), as a real
    // Superstar II stamps it ("54.999997" for the edge of second 55).
    CalendarFields stamp;
    double stampSeconds = 0.0;
    // The reported position (the held one in position hold).
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    double heightHaeM = 0.0;
    // Navigation mode: 0 initialisation required, 1 initialised (no
    // solution), 2 navigating in 3-D. While navigating the byte also has
    // bits 7 and 5 set and the next byte but one holds 3, as a navigating
    // Superstar II sends them.
    std::uint8_t navigationMode = 0;
    std::int32_t used = 0;  // satellites in the solution
    SimDops dops;
    std::int32_t visibleCount = 0;     // above the horizon
    std::vector<CmcChannel> channels;  // at most kCmcChannels
    // Timing.
    bool timeLocked = false;
    std::int32_t leapPending = 0;  // +1 a second is added at the end of this month
    double clockBiasNs = 0.0;
    double clockDriftPpm = 0.0;
    // The stamp's offset from the whole second, ns (negative: before it).
    std::int32_t ppsResidualNs = 0;
};

// Timing status mode byte: bit 7 set and bit 5 clear while the time is
// locked (position hold with a satellite); otherwise 0x2C, as a real
// Superstar II navigating without a held position sends it.
inline constexpr std::uint8_t kCmcTimingLocked = 0x80;
inline constexpr std::uint8_t kCmcTimingNotLocked = 0x2C;

[[nodiscard]] std::string CmcNavigationMessage(const CmcEpoch& epoch);
[[nodiscard]] std::string CmcVisibilityMessage(const CmcEpoch& epoch);
[[nodiscard]] std::string CmcTimingStatusMessage(const CmcEpoch& epoch);
// Software identification of the simulated Superstar II (model flag 3).
[[nodiscard]] std::string CmcSoftwareIdMessage();

// One command the receiver's UART handed on whole.
struct CmcCommand {
    std::uint8_t identity = 0;  // as received, bit 7 included
    std::string payload;
    bool checksumOk = false;
};

// The receiver's command parser: hunts SOH, drops a frame whose complement
// is wrong at that byte (line ends and other bytes between frames are
// skipped the same way), and hands on every frame that reached its checksum,
// with the result of the checksum test. Keeps a partial frame between calls.
class CCmcCommandParser {
  public:
    void Feed(std::string_view bytes, const std::function<void(const CmcCommand&)>& onCommand);
    void Reset();

  private:
    enum class State : std::uint8_t { Hunting, Identity, Complement, Length, Payload, Sum };
    State state = State::Hunting;
    std::string frame;
    std::size_t payloadLeft = 0;
};

}  // namespace horalux::sim
