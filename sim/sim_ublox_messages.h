// The UBX messages the simulated u-blox timing receiver sends, built from
// one navigation epoch: whole frames (0xB5 0x62, class, identity, length,
// payload, CK_A, CK_B), little-endian as u-blox lays them out. Pure
// functions; internal to sim/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/sim_nmea_parts.h"

namespace horalux::sim {

inline constexpr std::uint8_t kUbxClassNav = 0x01;
inline constexpr std::uint8_t kUbxClassAck = 0x05;
inline constexpr std::uint8_t kUbxClassCfg = 0x06;
inline constexpr std::uint8_t kUbxClassMon = 0x0A;
inline constexpr std::uint8_t kUbxClassAid = 0x0B;
inline constexpr std::uint8_t kUbxClassTim = 0x0D;
inline constexpr std::uint8_t kUbxClassNmea = 0xF0;

// A message identity as one number: class << 8 | identity.
[[nodiscard]] constexpr std::uint16_t UbxKey(std::uint8_t messageClass, std::uint8_t messageId) {
    return static_cast<std::uint16_t>((messageClass << 8U) | messageId);
}

// Little-endian payload writer.
class CUbxPayload {
  public:
    CUbxPayload& U1(std::uint32_t value);
    CUbxPayload& U2(std::uint32_t value);
    CUbxPayload& U4(std::uint32_t value);
    CUbxPayload& I1(std::int32_t value);
    CUbxPayload& I2(std::int32_t value);
    CUbxPayload& I4(std::int32_t value);
    CUbxPayload& Zeros(std::size_t count);
    // text in a zero-padded field of fieldSize bytes (cut to fieldSize - 1).
    CUbxPayload& Text(std::string_view text, std::size_t fieldSize);
    CUbxPayload& Bytes(std::string_view bytes);
    [[nodiscard]] const std::string& Data() const { return bytes; }

  private:
    std::string bytes;
};

// A whole frame with its checksum.
[[nodiscard]] std::string UbxFrameOf(std::uint8_t messageClass, std::uint8_t messageId,
                                     std::string_view payload = {});
[[nodiscard]] std::string UbxAck(std::uint8_t messageClass, std::uint8_t messageId, bool accepted);

// The receiver's view of one navigation epoch.
struct UbloxEpoch {
    SimNmeaEpoch nav;                // time, position, satellites, DOPs
    double heightHaeM = 0.0;         // above the ellipsoid
    std::uint8_t gpsFix = 0;         // NAV-STATUS gpsFix: 0 none, 3 3-D, 5 time only
    bool timeValid = false;          // time of week, week and UTC are known
    std::uint32_t msss = 0;          // ms since start-up
    std::int32_t qErrPs = 0;         // quantisation error of the next time pulse
    std::uint8_t antennaStatus = 2;  // MON-HW aStatus: 1 unknown, 2 OK, 4 open
    bool timePulseUtc = false;       // time pulse aligned to UTC (CFG-TP5 gridUtcGps)
};

// The survey-in of CFG-TMODE2 time mode 1.
struct UbloxSurvey {
    bool active = false;
    bool valid = false;
    std::uint32_t durationS = 0;
    std::uint32_t observations = 0;
    std::int32_t meanXCm = 0;
    std::int32_t meanYCm = 0;
    std::int32_t meanZCm = 0;
    std::uint32_t meanVarianceMm2 = 0;
};

// Earth-centred position of a WGS 84 latitude, longitude (degrees) and
// height above the ellipsoid (m), in cm.
struct EcefCm {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
};
[[nodiscard]] EcefCm EcefOf(double latitudeDeg, double longitudeDeg, double heightHaeM);

[[nodiscard]] std::string NavPosLlh(const UbloxEpoch& epoch);
[[nodiscard]] std::string NavStatus(const UbloxEpoch& epoch);
[[nodiscard]] std::string NavDop(const UbloxEpoch& epoch);
[[nodiscard]] std::string NavPvt(const UbloxEpoch& epoch);
[[nodiscard]] std::string NavTimeGps(const UbloxEpoch& epoch);
[[nodiscard]] std::string NavTimeUtc(const UbloxEpoch& epoch);
[[nodiscard]] std::string NavTimeLs(const UbloxEpoch& epoch);
[[nodiscard]] std::string NavSvInfo(const UbloxEpoch& epoch);
[[nodiscard]] std::string NavSat(const UbloxEpoch& epoch);
[[nodiscard]] std::string MonHw(const UbloxEpoch& epoch);
[[nodiscard]] std::string TimTp(const UbloxEpoch& epoch);
[[nodiscard]] std::string TimSvin(const UbloxSurvey& survey);
// GPS health, UTC and ionosphere parameters: the leap-second count and the
// announced (or else the last past) leap second.
[[nodiscard]] std::string AidHui(const UbloxEpoch& epoch);
// Receiver and software version; the last extension says it is simulated.
[[nodiscard]] std::string MonVer();

// The periodic message of a key for one epoch; empty for a key the
// receiver does not send (NMEA keys included).
[[nodiscard]] std::string UbxPeriodicMessage(std::uint16_t key, const UbloxEpoch& epoch,
                                             const UbloxSurvey& survey);

}  // namespace horalux::sim
