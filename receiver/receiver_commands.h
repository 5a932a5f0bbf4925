// The commands that send the user's receiver settings, as pure builders: the
// navigation and output settings, the 1PPS timing settings with T-RAIM, the
// PC's date and time, the reference location as the hold or initial
// position, and the Motorola NMEA-mode wrapper, for each interface mode
// (Motorola binary, Garmin NMEA, CMC, u-blox).
//
// A builder reads plain inputs (ApplyInputs) and returns a CommandPlan: the
// commands to send in order, with pauses, and the state changes that go with
// them (channel count, description suffixes, 1PPS cut option, T-RAIM
// parameters, the offsets to store in CGpsTime). Builders do no I/O and
// change nothing; the engine applies the changes first and then runs the
// steps through the hub.
//
// Command texts are byte strings, one byte per char, WITHOUT checksum or
// frame end: the hub's senders add those ("@@" Motorola exclusive-or, "$"
// NMEA "*hh", 0xB5 0x62 UBX Fletcher sums, 0x01 CMC 16-bit sum).
// Byte order: Motorola integers big-endian; UBX and CMC integers, floats and
// doubles little-endian (IEEE 754).
//
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/receiver_state.h"
#include "protocols/cmc/cmc_commands.h"
#include "receiver/settings_records.h"

namespace horalux {

// ---------------------------------------------------------------- plans

enum class CommandStepKind {
    Send,         // send without waiting (CReceiverHub::SendCommand)
    SendAndWait,  // send and wait for the answer (CReceiverHub::SendAndWait)
    Pause,        // let the loop run for pause (CReceiverHub::WaitFor)
};

struct CommandStep {
    CommandStepKind kind = CommandStepKind::Send;
    std::string bytes;                   // Send, SendAndWait
    std::chrono::milliseconds pause{0};  // Pause

    friend bool operator==(const CommandStep&, const CommandStep&) = default;
};

// The Motorola T-RAIM command's parameters (and the "@@Gc"/"@@Ge"/"@@Gf"
// values of the 12-channel generation).
struct TraimValues {
    std::uint8_t rate = 0;     // T-RAIM status output rate
    std::uint8_t enable = 0;   // 1 on, 0 off
    std::uint16_t limit = 10;  // alarm limit, units of 100 ns
    // 1PPS control: 1 always on, 2 on while a satellite is tracked, 3 on
    // while T-RAIM passes; 4 more selects the short pulse (5, 6, 7).
    std::uint8_t control = 1;

    friend bool operator==(const TraimValues&, const TraimValues&) = default;
};

// A fixed suffix of the receiver description.
enum class DescriptionEdit {
    Keep,
    Add,     // append unless the description already holds it
    Remove,  // remove it where it stands
};

inline constexpr std::string_view kPvt6Suffix = ", PVT6 Mode";
inline constexpr std::string_view kLocalTimeSuffix = ", Local Time Mode";

// What a plan changes besides sending. An empty optional changes nothing.
struct ApplyChanges {
    // New receiver channel count; the satellite grid is cleared with it.
    std::optional<std::int32_t> rxChannels;
    DescriptionEdit pvt6Suffix = DescriptionEdit::Keep;
    DescriptionEdit localTimeSuffix = DescriptionEdit::Keep;
    // The pulse mode as applied: the hub's 1PPS cut option (its edge count
    // is reset with it).
    std::optional<std::uint8_t> ppsCutOption;
    // The pulse length as applied (0 long, 1 short).
    std::optional<std::int32_t> ppsLengthApplied;
    std::optional<TraimValues> traim;
    // A T-RAIM command was sent: the decoder shows the next T-RAIM status.
    bool showNextTraimStatus = false;
    // CGpsTime::SetEpochOffset / SetPpsOffset / SetCableDelay.
    std::optional<std::int32_t> epochOffsetMs;
    std::optional<std::uint32_t> ppsOffsetNs;
    std::optional<std::uint32_t> cableDelayNs;
    // The GPS mode setting to store (and write to the profile at once).
    std::optional<std::int32_t> gpsMode;
    // The position object's fix dimension (1 none, 2 2-D, 3 3-D).
    std::optional<std::int32_t> fixDimension;

    friend bool operator==(const ApplyChanges&, const ApplyChanges&) = default;
};

struct CommandPlan {
    std::vector<CommandStep> steps;
    ApplyChanges changes;
};

// Everything the builders read, taken at the moment an operation runs.
struct ApplyInputs {
    // Receiver state.
    InterfaceMode interfaceMode = InterfaceMode::Search;
    std::int32_t rxModel = 0;
    std::int32_t rxChannels = -1;
    std::int32_t rxDescribedChannels = -1;
    bool hasTraim = false;
    // The status bar's navigation state (2 "Surveying").
    std::int32_t navigationState = -1;
    // UTC minus local time, minutes.
    std::int32_t utcBiasMinutes = 0;

    GpsRxSettings settings;
    TimingTotals totals;
    // The T-RAIM alarm limit in tenths of ns; 0 or less: T-RAIM off.
    std::int64_t traimLimitTenthsNs = 0;
    // "Kill 1pps on fail".
    bool conditionedPps = false;
    ReferencePosition reference;
    // The PC clock: whole UTC seconds since 1970-01-01.
    std::int64_t utcSeconds = 0;
    // The CMC command access code ("GPS Interface", "CMC Access Code").
    std::string cmcAccessCode{kCmcDefaultAccessCode};

    // What was applied last.
    TraimValues traim;
    std::uint8_t ppsCutOption = 0;
    std::int32_t ppsLengthApplied = 0;
};

// ---------------------------------------------------------------- operations

// The navigation and output settings of the interface mode: Motorola binary
// (2, with the receiver time), Garmin NMEA (4), CMC (7, with the receiver
// time), u-blox (9 and 10, with the receiver time and, when the pulse
// settings changed, the timing settings). Any other mode: an empty plan.
[[nodiscard]] CommandPlan BuildModeSettings(const ApplyInputs& in);

// 1PPS offset, cable delay and T-RAIM in modes 2, 7, 9 and 10 (empty plan
// in any other mode).
[[nodiscard]] CommandPlan BuildTimingSettings(const ApplyInputs& in);

// The PC's UTC date and time (and, Motorola binary, the zone offset for
// local-time mode) in modes 2, 7, 9 and 10; empty plan otherwise.
[[nodiscard]] CommandPlan BuildReceiverTime(const ApplyInputs& in);

// The reference location as hold or initial position in modes 2, 4 (after
// the mode settings), 7, 9 and 10; empty plan otherwise.
[[nodiscard]] CommandPlan BuildReferencePosition(const ApplyInputs& in);

// The Motorola T-RAIM set-up command for a receiver of `channels` channels:
// above 8 "@@Hn" + rate; otherwise "@@En" (above 7) or "@@Bn", then rate,
// enable, limit (2 bytes), control and ten fixed bytes.
[[nodiscard]] std::string BuildTraimCommand(const TraimValues& traim, std::int32_t channels);

// A Motorola receiver in its NMEA mode, in three parts around the binary
// mode settings (built with interfaceMode 2):
// 1. switch to binary: "$PMOTG,FOR,0" with a wait;
[[nodiscard]] CommandPlan BuildMotorolaNmeaEnter();
// 2. back to NMEA: "@@Ci" 1, 2500 ms, then "$PMOTG,ZDA,0001" with a wait,
//    the only step whose answer counts (the engine repeats this part once
//    when it is not answered);
[[nodiscard]] CommandPlan BuildMotorolaNmeaReturn();
// 3. the NMEA outputs: GLL and VTG off, GGA, GSA, GSV, RMC once a second.
[[nodiscard]] CommandPlan BuildMotorolaNmeaOutputs();

// ---------------------------------------------------------------- pieces

// The positive total offset as the receiver's 1PPS offset: ns, modulo 1 s.
[[nodiscard]] std::uint32_t PpsOffsetNs(const TimingTotals& totals);

// trunc(microseconds x 1000 + 0.5): the positive total offset in whole ns.
[[nodiscard]] std::int64_t OffsetNsFromMicroseconds(double microseconds);

// Motorola angle: trunc(degrees x 3600000) milliarcseconds (saturating).
[[nodiscard]] std::int32_t MotorolaAngleMas(double degrees);
// Motorola height: trunc(metres x 100) cm, clamped to -100000 .. 1800000.
[[nodiscard]] std::int32_t MotorolaHeightCm(double metres);

// WGS 84 Earth-centred, Earth-fixed position in cm (trunc), from latitude
// and longitude in degrees and the height above the ellipsoid in metres.
struct EcefCm {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    friend bool operator==(const EcefCm&, const EcefCm&) = default;
};
[[nodiscard]] EcefCm UbxEcefCm(double latitudeDeg, double longitudeDeg, double heightM);

}  // namespace horalux
