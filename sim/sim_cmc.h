// The simulated CMC Superstar II timing receiver ("superstar2"): CMC binary
// in and out at a fixed rate (9600 bit/s unless started at another).
//
// Input. Commands are framed and checked (sim_cmc_messages.h); a frame
// whose checksum fails is refused and recorded as such ("CMC 32 len=0
// checksum error"), bytes between frames (the program's CR LF) are skipped.
// A command without payload is a request:
// - 20 navigation data, 33 satellite visibility, 113 timing status: the
//   message of the last second at once; with bit 7 of the identity set
//   (0x94, 0xA1, 0xF1) the message is also sent every second from then on.
// - 45 software identification (the search probe 01 2D D2 00): always
//   answered, model flag set (a Superstar).
// - 43 DGPS configuration: the 21 bytes last set by command 83.
// - Any other request (6, 21, 48, 49, 50, 51, ...) is answered by a message
//   of its identity without content: what those messages hold is not
//   simulated.
// Commands with payload are kept (Settings()) and not answered:
// - 80 operating mode, 32 bytes: "KXVT-J17" and 24 bytes: navigation;
//   "KXVT-N", two bytes, then height above the ellipsoid (m), latitude and
//   longitude (rad), doubles: position hold at that position; "KXVT-517"
//   and the same three doubles: the receiver's reference position.
// - 81 elevation mask, 12 bytes: the mask in radians (float), 8 more bytes.
//   Satellites below it are tracked but not used.
// - 84 (0x54) / 0xD4 troposphere model on / off, 86 (0x56) / 0xD6 sea-level
//   model on / off, each with the access code "KXVT-517".
// - 103 date and time, 15 bytes: "KXVT-517", hour, minute, second, day,
//   month, year (2 bytes).
// - 69 timing parameters, 27 bytes: cable delay (ns, signed 32-bit), 1PPS
//   offset field (32-bit), four bytes, a byte, T-RAIM control, T-RAIM limit
//   (10 ns units), twelve bytes.
// - 83 DGPS configuration, 21 bytes.
// A wrong access code or length refuses the command ("... refused").
//
// Output at power-up (the receiver's stored message list): 20, 113 and 33
// every second, in that order. Navigation data and timing status carry the
// measurement's time, about 3 us before the 1PPS edge (54.999997 for the
// edge of second 55), the timing status its offset as the 1PPS residual.
// Satellites used are marked with tracking status 3. No command here
// changes the rate; a power cycle forgets every setting. The receiver
// navigates with four satellites used, or with one in position hold, and
// puts out its 1PPS while it does; the timing status reports the time as
// locked (mode byte bit 7 set, bit 5 clear) only in position hold.
//
// Single-threaded: the transport calls everything from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "sim/sim_cmc_messages.h"
#include "sim/sim_nmea_parts.h"
#include "sim/sim_receiver.h"

namespace horalux::sim {

// What the commands of the program set in the receiver.
struct CmcSimSettings {
    enum class Mode : std::uint8_t { Navigation, PositionHold };
    Mode mode = Mode::Navigation;
    // Position hold: the held position (degrees, metres above the
    // ellipsoid).
    double holdLatitudeDeg = 0.0;
    double holdLongitudeDeg = 0.0;
    double holdHeightHaeM = 0.0;
    // The reference position given with the command access code.
    std::optional<double> referenceLatitudeDeg;
    std::optional<double> referenceLongitudeDeg;
    std::optional<double> referenceHeightHaeM;
    double elevationMaskDeg = 5.0;
    bool troposphereModel = true;
    bool seaLevelModel = true;
    // Date and time set by command 103 (month as received).
    struct TimeSet {
        int hour = 0;
        int minute = 0;
        int second = 0;
        int day = 0;
        int month = 0;
        int year = 0;
    };
    std::optional<TimeSet> timeSet;
    // Timing parameters of command 69.
    struct Timing {
        std::int32_t cableDelayNs = 0;
        std::uint32_t ppsOffsetField = 0;
        std::uint8_t traimControl = 0;
        std::uint8_t traimLimit10Ns = 0;
    };
    std::optional<Timing> timing;
    std::string dgpsConfiguration = std::string(kCmcDgpsLength, '\0');
    // Identities sent every second.
    std::set<std::uint8_t> continuous = {kCmcNavigationData, kCmcVisibility, kCmcTimingStatus};
};

class CSimCmcReceiver final : public CSimReceiverFrame {
  public:
    CSimCmcReceiver(std::int32_t rate, const SimScenario& scenario);

    [[nodiscard]] std::string_view Name() const override { return "superstar2"; }
    [[nodiscard]] std::string Description() const override {
        return "SIMULATED CMC Superstar II timing receiver, 12 ch, CMC binary";
    }
    [[nodiscard]] SimFormat Format() const override { return SimFormat::Binary; }
    [[nodiscard]] bool PpsOn() const override;

    [[nodiscard]] const CmcSimSettings& Settings() const { return settings; }
    // Frames refused for their checksum since the start.
    [[nodiscard]] std::int32_t ChecksumErrors() const { return checksumErrors; }

  private:
    void ReceiveBytes(std::string_view bytes) override;
    void EmitSecond(const SimSecond& time) override;
    void ResetToPowerUp() override;

    void OnCommand(const CmcCommand& command);
    void OnRequest(std::uint8_t identity, bool continuous);
    // Each returns whether the command was taken.
    bool SetOperatingMode(std::string_view payload);
    bool SetMask(std::string_view payload);
    bool SetModel(std::uint8_t identity, std::string_view payload);
    bool SetTime(std::string_view payload);
    bool SetTiming(std::string_view payload);
    [[nodiscard]] CmcEpoch MakeEpoch(const SimSecond& time);
    // Puts the measurement's time stamp on an epoch whose time and
    // residual are set (uses the last epoch: call before replacing it).
    void Stamp(CmcEpoch& epoch) const;
    // The message of an identity for the last second; empty when the
    // receiver has none (before its first second).
    [[nodiscard]] std::string MessageOf(std::uint8_t identity) const;

    CCmcCommandParser parser;
    CmcSimSettings settings;
    std::mt19937 random;
    std::optional<CmcEpoch> lastEpoch;
    // The last solution's position, reported while there is none.
    double lastLatitudeDeg = 0.0;
    double lastLongitudeDeg = 0.0;
    double lastHeightHaeM = 0.0;
    bool everSolved = false;
    std::int64_t secondsRun = 0;
    std::int32_t checksumErrors = 0;
};

// The simulated Superstar II at a rate (bit/s; 9600 when not above 0).
[[nodiscard]] std::unique_ptr<ISimReceiver> MakeCmcSim(std::int32_t rate,
                                                       const SimScenario& scenario);

}  // namespace horalux::sim
