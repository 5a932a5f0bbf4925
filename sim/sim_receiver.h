// Simulated GPS receivers. Each one behaves, on its serial side, like the
// receiver it stands for: it starts at a chosen rate and output format,
// answers the probes and set-up commands the program sends with the replies
// a real receiver gives (identification, channel and T-RAIM probes, echoes
// of settings, rate changes that really change its rate), and sends its
// periodic messages for the outputs that are switched on. What it reports
// comes from a scenario: a fixed site, satellites that rise and set, and
// timed events (a leap second announced, an antenna fault, loss of fix, a
// power cycle that forgets its settings). It keeps a record of every command
// it received.
//
// A simulated receiver has no clock and no thread of its own: a transport
// (sim_port.h for the engine's event loop, the pseudo-terminal and TCP
// transports of horalux-sim) delivers the bytes the program wrote and calls
// OnSecond at each of the receiver's 1PPS edges.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace horalux::sim {

// The output format a receiver starts in (and is in now). Motorola-protocol
// receivers: Binary "@@" or their NMEA mode. u-blox: Binary is UBX, Nmea is
// NMEA sentences (UBX input is always accepted). Garmin and generic NMEA
// receivers only speak Nmea.
enum class SimFormat { Binary, Nmea };

// Timed events of a scenario, at seconds counted from the scenario's start.
enum class SimEventKind {
    LeapSecondAnnounced,  // announce a positive leap second at the end of the current UTC month
    AntennaFault,         // antenna open from now on
    AntennaOk,            // antenna fault cleared
    LossOfFix,            // no satellites tracked, no fix
    FixRegained,
    PowerCycle,  // settings forgotten: start rate and format, outputs as at power-up
    Silence,     // sends nothing (and no 1PPS) until Resume
    LineDead,    // the data line is dead both ways (nothing sent or taken), the 1PPS
                 // goes on, until Resume: a broken data wire or a hung serial chip
    Resume,
};

struct SimEvent {
    std::int64_t atSecond = 0;
    SimEventKind kind = SimEventKind::AntennaFault;
};

struct SimScenario {
    // The site the receiver reports.
    double latitudeDeg = 52.3731;
    double longitudeDeg = 4.8922;
    double heightHaeM = 45.0;
    // GPS - UTC, seconds.
    std::int32_t leapSeconds = 18;
    // Number of satellites in the simulated sky (each rises and sets on its
    // own schedule; about 8 to 11 are above the horizon at any time).
    std::int32_t satelliteCount = 24;
    // At most this many satellites are tracked (the highest ones); the
    // others stay visible but untracked, as behind a wall or under a roof
    // that leaves only a strip of sky. Negative: no limit.
    std::int32_t trackedLimit = -1;
    std::vector<SimEvent> events;
    // Seed of the receiver's small pseudo-random position noise (metres).
    std::uint32_t seed = 1;
    // Length of the receiver's own position survey. 0: as the real
    // receivers (the Motorola auto-survey averages 10,000 fixes; a u-blox
    // survey-in ends at the duration and accuracy its command asks for);
    // > 0: a survey ends after this many surveyed seconds, so that tests
    // and demonstrations need not wait hours.
    std::int32_t surveySeconds = 0;
};

// Optional transport faults (the transports apply them).
struct SimFaults {
    bool randomChunking = false;   // output delivered in random-sized pieces
    double corruptByteRate = 0.0;  // fraction of output bytes replaced
    double dropMessageRate = 0.0;  // fraction of periodic messages not sent
    std::uint32_t seed = 1;
};

class ISimReceiver {
  public:
    virtual ~ISimReceiver() = default;

    // The name used on the command line and in "SIM:<name>" ("M12+",
    // "UT+", "SSR-M8T", "SSR-M8T-4.20", "i-Lotus", "Garmin", "NMEA",
    // "u-blox", "superstar2").
    [[nodiscard]] virtual std::string_view Name() const = 0;
    // One line that says what is simulated, always beginning with
    // "SIMULATED " (for example "SIMULATED Motorola M12+ T, 12 ch, T-RAIM").
    [[nodiscard]] virtual std::string Description() const = 0;

    // The rate (bit/s) and format the receiver's serial side uses now.
    [[nodiscard]] virtual std::int32_t Rate() const = 0;
    [[nodiscard]] virtual SimFormat Format() const = 0;

    // Bytes the program wrote, as the receiver's UART received them (the
    // transport has already garbled them when the line settings differ).
    virtual void Receive(std::string_view bytes) = 0;

    // The receiver's 1PPS edge that begins UTC second utcSeconds (seconds
    // since 1970). The receiver queues the messages of that second.
    virtual void OnSecond(std::int64_t utcSeconds) = 0;
    // Whether the receiver puts out a 1PPS edge now (not while silent,
    // without a fix in the modes that need one, or in 100 PPS mode).
    [[nodiscard]] virtual bool PpsOn() const = 0;
    // Whether the receiver's pulse output runs at 100 pulses per second now
    // (the Motorola "@@AP" 1). A receiver without that mode never does.
    [[nodiscard]] virtual bool HundredPpsOn() const { return false; }

    // Takes every byte the receiver wants to send (replies and periodic
    // messages, in order).
    [[nodiscard]] virtual std::string TakeOutput() = 0;

    // Every command received, as a printable text: the command's own
    // characters with each byte outside 0x20..0x7E as "<hh>", checksums and
    // line ends removed ("@@Ha<01>", "$PMOTG,ZDA,0001", "UBX 06 3E len=60").
    [[nodiscard]] virtual const std::vector<std::string>& CommandRecord() const = 0;
    virtual void ClearCommandRecord() = 0;

    // The power cycle of the scenario, on demand.
    virtual void PowerCycle() = 0;
};

// The receiver names MakeSimReceiver accepts, in the order of --list.
[[nodiscard]] std::vector<std::string_view> SimReceiverNames();

// A simulated receiver by name (case-insensitive), at a start rate and
// format. nullopt format: the receiver's own default. Null for an unknown
// name or a format the receiver cannot speak.
[[nodiscard]] std::unique_ptr<ISimReceiver> MakeSimReceiver(std::string_view name,
                                                            std::int32_t rate,
                                                            std::optional<SimFormat> format,
                                                            const SimScenario& scenario = {});

// Whether bytes written at one rate are read intact at another (a real UART
// reads garbage when they differ).
[[nodiscard]] constexpr bool LineSettingsMatch(std::int32_t programRate,
                                               std::int32_t receiverRate) {
    return programRate == receiverRate;
}

// What a UART at a different rate makes of bytes: the same number of bytes
// or fewer, never containing '@', '$', '\r', '\n', 0xB5 or 0x01, so that no
// framer finds a message in it.
[[nodiscard]] std::string GarbleForRateMismatch(std::string_view bytes);

// The printable form of a received command for CommandRecord: every byte
// outside 0x20..0x7E as "<hh>" (two upper-case hexadecimal digits), every
// other byte as it is. The caller removes checksums and line ends first.
[[nodiscard]] std::string PrintableCommand(std::string_view bytes);

}  // namespace horalux::sim
