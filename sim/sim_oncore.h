// Simulated Motorola-protocol ("@@" binary) receivers: the Motorola M12+
// Timing and UT+ Oncore, the Synergy SSR-M8T with firmware 4.21 (Motorola
// NMEA mode and rate change without leaving it) and 4.20 (no NMEA mode),
// and the i-Lotus M12M.
//
// Binary format. Commands are framed by the checksum and CR LF (the
// parameter bytes may hold CR or LF); a command with a bad checksum is
// ignored. What a receiver answers:
// - "@@Cj" identification; "@@Cf" set to defaults (answered "@@Cf"; every
//   setting and output back to its power-up value; rate and format kept);
//   "@@Cg" echoed; "@@Ci" + 1 switches to the NMEA mode (no answer), on
//   the receivers that have one.
// - Outputs: "@@Ha", "@@Hb", "@@Hn" (12-channel set), "@@Ea", "@@En"
//   (8-channel set) with parameter 0 are answered once and switched off,
//   with n > 0 sent every n seconds. "@@Bb" + 0 answers once; + n also
//   sends it whenever a satellite rises or sets. "@@Bo" answers once; + 1
//   also when the GPS - UTC offset changes. "@@Gj" (12-channel set) and
//   "@@Bj" (8-channel set) answer the leap-second status.
// - Settings are echoed: 12-channel set "@@Ga" "@@Gb" "@@Gc" "@@Gd" "@@Ge"
//   "@@Gf" "@@Gk" "@@AQ" "@@Au"; 8-channel set "@@Aa" "@@Ab" "@@Ac" "@@Ad"
//   "@@Ae" "@@Af" "@@At"; both "@@AP" "@@Ag" "@@Aq" "@@As" "@@Aw" "@@Ay"
//   "@@Az". Commands the receiver does not have ("@@Ba", "@@Bh", "@@Am",
//   ...) are recorded and not answered.
// - Synergy only: "@@Wb" rate change, echoed at the old rate; the new rate
//   holds from the next TakeOutput on. Rates 4800, 9600, 19200, 38400,
//   57600 and 115200 are accepted; any other code (14400 among them) is
//   echoed but leaves the rate as it is, as is a switch to u-blox binary.
//   "@@Sc" "@@Sm" "@@So" "@@St" echoed, "@@Sp" and "@@Sx" answered.
// - "@@Wc" starts the processor's serial boot loader (CSimBootLoader): the
//   receiver stops every output and from then on hands each received byte
//   to the loader, at the rate it had. The end record starts the program
//   again (power-up settings, the loader's rate). A power cycle before the
//   loader has taken an end record comes back in the loader (the old
//   program is gone); after one it starts normally.
//
// NMEA mode ("$PMOTG" commands): "$PMOTG,<GGA|GLL|GSA|GSV|RMC|VTG|ZDA>,n"
// sends that sentence every n seconds, n = 0 once; "$PMOTG,FOR,0" returns
// to binary. The Synergy 4.21 firmware also takes "@@Wb" (no echo).
//
// Self test ("@@Ia" on the 12-channel set, "@@Fa" on the 8-channel one):
// every test passes; the antenna sense reads under current while the
// scenario's antenna is open.
//
// Auto-survey ("@@Gd" 3, "@@At" 2): the receiver navigates in 3-D with
// T-RAIM on and counts its fixes (the "@@Ha"/"@@Ea" status shows the
// survey); after 10,000 fixes (or the scenario's surveySeconds) it holds
// the surveyed position by itself. "@@Gd" 0 / "@@At" 0 interrupts it; a
// new start resumes the count.
//
// Status follows the scenario's sky: fix with four or more satellites,
// position hold ("@@Gd" 1, "@@At" 1) reports the held position ("@@Ga",
// "@@As") exactly, antenna fault is reported as an open antenna, and the
// 1PPS follows "@@Gc" (or the control byte of "@@En"): off, always, with a
// satellite, or while T-RAIM passes (a fix). 100 PPS mode ("@@AP" 1) puts
// out no 1PPS edges.
//
// Single-threaded: the transport calls everything from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_boot_loader.h"
#include "sim/sim_nmea_parts.h"
#include "sim/sim_oncore_messages.h"
#include "sim/sim_receiver.h"
#include "sim/sim_sky.h"

namespace horalux::sim {

// What tells one simulated Motorola-protocol receiver from another.
struct OncoreSimProfile {
    std::string_view name;         // as MakeSimReceiver takes it
    std::string_view description;  // ISimReceiver::Description
    std::int32_t channels = 12;    // 12 or 8
    // The M12 command set ("@@Ha", "@@Hn", "@@Gj", "@@G."); otherwise the
    // 8-channel one ("@@Ea", "@@En", "@@Bj", "@@Aa".."@@Af").
    bool twelveChannelSet = true;
    bool synergy = false;   // "@@W" and "@@S" commands
    bool nmeaMode = false;  // can run in Motorola NMEA
    motorola::OncoreIdText id;
};

// The simulated Motorola-protocol receivers, in the order of --list.
[[nodiscard]] std::span<const OncoreSimProfile> OncoreSimProfiles();
// The profile of a name (case-insensitive); null when none has it.
[[nodiscard]] const OncoreSimProfile* FindOncoreSimProfile(std::string_view name);

class CSimOncoreReceiver final : public ISimReceiver {
  public:
    // REQUIRES: profile outlives the receiver (the profiles are static);
    // rate > 0; format Nmea only for a profile with an NMEA mode.
    CSimOncoreReceiver(const OncoreSimProfile& profile, std::int32_t rate, SimFormat format,
                       const SimScenario& scenario);

    [[nodiscard]] std::string_view Name() const override { return profile.name; }
    [[nodiscard]] std::string Description() const override;
    // A rate change commanded by "@@Wb" shows here once TakeOutput has
    // handed out the bytes queued before it (they go out at the old rate):
    // a transport reads Rate() before TakeOutput for the bytes it takes.
    [[nodiscard]] std::int32_t Rate() const override { return rate; }
    [[nodiscard]] SimFormat Format() const override { return format; }
    void Receive(std::string_view bytes) override;
    void OnSecond(std::int64_t utcSeconds) override;
    [[nodiscard]] bool PpsOn() const override;
    // "@@AP" 1 while not silent.
    [[nodiscard]] bool HundredPpsOn() const override;
    [[nodiscard]] std::string TakeOutput() override;
    [[nodiscard]] const std::vector<std::string>& CommandRecord() const override { return record; }
    void ClearCommandRecord() override { record.clear(); }
    void PowerCycle() override;

    [[nodiscard]] const CSimSky& Sky() const { return sky; }
    [[nodiscard]] const OncoreSimProfile& Profile() const { return profile; }
    // The boot loader "@@Wc" started; null while the receiver runs its
    // program.
    // After the end record the program runs again and this keeps the
    // image the loader took, until the next "@@Wc" or a power cycle.
    [[nodiscard]] const CSimBootLoader* BootLoader() const { return loader ? &*loader : nullptr; }
    // The loads that ended with the end record since the start.
    [[nodiscard]] std::int32_t LoadsCompleted() const { return loadsCompleted; }

  private:
    // An output sent every intervalS seconds, counted from sinceUtc.
    struct Periodic {
        std::int32_t intervalS = 0;
        std::int64_t sinceUtc = 0;
        [[nodiscard]] bool Due(std::int64_t utc) const;
    };
    struct Outputs {
        Periodic ha, hb, hn, ea, en;                 // binary
        bool bbOnChange = false;                     // "@@Bb" when the sky changes
        bool boOnChange = false;                     // "@@Bo" when the offset changes
        Periodic gga, gll, gsa, gsv, rmc, vtg, zda;  // NMEA mode
    };
    struct Settings {
        std::uint8_t ppsControl = 1;       // "@@Gc" code (1 always on)
        std::uint8_t pulseMode = 0;        // "@@AP": 0 1PPS, 1 100 PPS
        std::uint8_t positionControl = 0;  // 0 normal, 1 hold, 2 altitude hold, 3 survey
        bool traimEnabled = false;
        bool holdPositionSet = false;
        double holdLatDeg = 0.0;
        double holdLonDeg = 0.0;
        double holdHaeM = 0.0;
        std::string tag = "******";
        // Local time minus UTC, minutes ("@@Gb", "@@Ab"): the position
        // messages' time fields are local time.
        std::int32_t localOffsetMinutes = 0;
        // The 15 parameter bytes of the last "@@En": rate, enable, limit
        // (2), 1PPS control, ten more.
        std::string traimSetup = std::string("\x00\x00\x00\x0A\x01", 5) + std::string(10, '\0');
    };
    enum class Parse { Done, NeedMore, Invalid };
    void SetLocalOffset(std::uint8_t sign, std::uint8_t hours, std::uint8_t minutes);

    void ExtractCommands();
    [[nodiscard]] Parse TakeBinaryFrame();
    [[nodiscard]] Parse TakeSentence();
    void HandleBinary(std::string_view command);
    void HandleSentence(std::string_view sentence);
    // Output commands shared by "@@Ha" and its kin: parameter 0 answers
    // once and switches the output off, n > 0 every n seconds.
    void SetPeriodic(Periodic& out, std::uint8_t intervalS, const std::string& onceNow);
    void Echo(std::string_view command);
    void ChangeRate(std::uint8_t high, std::uint8_t low, bool answer, std::string_view command);
    void HoldPosition(std::string_view command);
    void SendBinarySecond();
    void SendNmeaSecond();
    void Send(const std::string& bytes);

    [[nodiscard]] motorola::OncoreFixReport Report() const;
    // Report() with the time fields in the zone "@@Gb" / "@@Ab" set.
    [[nodiscard]] motorola::OncoreFixReport BinaryReport() const;
    // What the NMEA mode's sentences report for a position report.
    [[nodiscard]] SimNmeaEpoch NmeaEpoch(const motorola::OncoreFixReport& report) const;
    [[nodiscard]] motorola::OncoreTraimReport TraimReport();
    [[nodiscard]] std::vector<motorola::OncoreVisible> VisibleList() const;
    [[nodiscard]] std::string LeapMessage() const;

    const OncoreSimProfile& profile;
    const std::int32_t startRate;
    const SimFormat startFormat;
    std::int32_t rate;
    SimFormat format;
    std::optional<std::int32_t> pendingRate;
    CSimSky sky;
    std::mt19937 traimNoise;
    // Seed of the 1PPS sawtooth (see sim_sawtooth.h).
    std::uint32_t sawtoothSeed = 1;
    Settings settings;
    Outputs outputs;
    std::string input;
    std::string output;
    std::vector<std::string> record;
    std::int64_t utcNow = 0;
    // Elevations of the last second by PRN (for the Doppler sign) and the
    // satellites then above the horizon (for "@@Bb" on change).
    std::map<std::int32_t, double> lastElevation;
    std::vector<std::int32_t> lastVisiblePrns;
    std::int32_t lastLeapSeconds = 0;
    std::optional<CSimBootLoader> loader;
    // Fixes the auto-survey has averaged; kept when the survey is
    // interrupted, cleared when it ends in position hold.
    std::int32_t surveyFixes = 0;
    // Starts the auto-survey, or counts one surveyed second and, after the
    // last, holds the surveyed position.
    void StartSurvey();
    void AdvanceSurvey();
    std::int32_t loadsCompleted = 0;
    [[nodiscard]] bool InLoader() const { return loader && !loader->EndSeen(); }
};

// A simulated Motorola-protocol receiver by name (case-insensitive); null
// for another name, a rate below 1 or a format it cannot speak. nullopt
// format: binary.
[[nodiscard]] std::unique_ptr<ISimReceiver> MakeOncoreSim(std::string_view name, std::int32_t rate,
                                                          std::optional<SimFormat> format,
                                                          const SimScenario& scenario);

}  // namespace horalux::sim
