// One driver per receiver family: what the receiver search and the
// initialisation need to know about a family, behind one narrow interface.
// A driver names the interface mode its probe runs in (which chooses the
// framer and decoder of the replies), its probe and the longest wait for
// the answer (the hub's wait for that command recognises it), the identity
// and timing error terms a found receiver starts with, its set-up script,
// and its rate-change command. The initialisation keeps the sequencing (the
// search order, the rates, the common start and end of a run); the hub keeps
// routing, the receiver-busy guard, waits and timers.
//
// Families: Motorola binary, Motorola NMEA, Motorola LORAN (the reply
// acceptor), u-blox (UBX and NMEA modes), Garmin and generic NMEA, CMC
// Allstar/Superstar.
//
// Threads: engine thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/receiver_state.h"

namespace horalux {

class CReceiverHub;

// What a driver's set-up script asks of the initialisation that runs it.
// Every call must be answered: the engine wires each one.
class IDriverSetUp {
  public:
    virtual ~IDriverSetUp() = default;
    // The hub, for commands, waits and drains.
    [[nodiscard]] virtual CReceiverHub& Hub() = 0;
    [[nodiscard]] virtual ReceiverState& State() = 0;
    // A status bar text.
    virtual void Show(std::string_view text) = 0;
    virtual void SetNavigationState(std::int32_t value) = 0;
    // "Minimize GPS Receiver Initialization": most set-up commands are
    // skipped.
    [[nodiscard]] virtual bool NoGpsInit() const = 0;
    // The timing error terms A and B, nanoseconds.
    virtual void SetTimingErrorTerms(double aNs, double bNs) = 0;
    // A reference location is held for the receiver.
    [[nodiscard]] virtual bool HoldsReferenceLocation() const = 0;
    // The user's settings sent to the receiver.
    virtual void ApplyModeSettings() = 0;
    virtual void ApplyTimingSettings() = 0;
    virtual void ApplyReferencePosition() = 0;
    // The port's current rate, bit/s.
    [[nodiscard]] virtual std::int32_t PortRate() const = 0;
};

// How a run of the initialisation starts for a family: the text shown
// first, the identity (rxModel, both channel counts) and timing error terms
// (ns) of a receiver of that family before it is identified, and the text
// shown when the port rate cannot be set.
struct DriverStart {
    std::string_view startText;
    ReceiverModel rxModel = ReceiverModel::Unknown;
    std::int32_t channels = -1;
    double timingErrorANs = 0.0;
    double timingErrorBNs = 0.0;
    std::string_view portErrorText;
};

class IReceiverDriver {
  public:
    virtual ~IReceiverDriver() = default;
    // The family's name in status texts ("Motorola Binary", "u-blox UBX").
    [[nodiscard]] virtual std::string_view Name() const = 0;
    // The interface mode the probe runs in.
    [[nodiscard]] virtual InterfaceMode ProbeMode() const = 0;
    // Whether the driver sets up a receiver found in that interface mode.
    [[nodiscard]] virtual bool Serves(InterfaceMode mode) const = 0;
    // The longest a probe can take (the hub's answer timeout for it).
    [[nodiscard]] virtual std::chrono::milliseconds ProbeTime() const = 0;
    // Sends the probe in ProbeMode (the caller has set it) and waits for the
    // answer; true when it came.
    virtual bool Probe(CReceiverHub& hub) const = 0;
    // How a run starts for a receiver found in mode (Serves(mode)).
    [[nodiscard]] virtual DriverStart Start(InterfaceMode mode) const = 0;
    // The set-up script, after the common start (the start text, identity,
    // timing error terms and port rate are done): the run's result, or
    // nullopt to leave the run at once (the script has said why).
    [[nodiscard]] virtual std::optional<bool> SetUp(IDriverSetUp& setUp,
                                                    InterfaceMode mode) const = 0;
    // The command that moves the receiver to a rate; empty when the family
    // has none for that rate.
    [[nodiscard]] virtual std::string RateChangeCommand(std::int32_t bitsPerSecond) const = 0;
    // The requests sent once a minute to a receiver running in mode
    // (Serves(mode)) at the edge whose GPS time has that second (0..59), for
    // the receiver model identified.
    [[nodiscard]] virtual std::vector<std::string> MinuteRequests(InterfaceMode mode,
                                                                  std::int32_t second,
                                                                  ReceiverModel model) const = 0;
    // The request the hub repeats at its own slow interval in mode (the
    // visible satellites); empty: none.
    [[nodiscard]] virtual std::string PeriodicRequest(InterfaceMode mode) const = 0;
    // A command of the family with its checksum, as it goes to the transmit
    // side (which adds a line end where the family has one).
    [[nodiscard]] virtual std::string FrameCommand(std::string_view command) const = 0;
};

// The drivers, in the order the deep search tries them at each rate:
// Motorola binary, u-blox, Motorola NMEA, Garmin, CMC, LORAN.
[[nodiscard]] std::span<const IReceiverDriver* const> ReceiverDrivers();
// The driver that probes in mode (nullptr: none does).
[[nodiscard]] const IReceiverDriver* ProbeDriver(InterfaceMode mode);
// The driver that sets up a receiver found in mode (nullptr: none does).
[[nodiscard]] const IReceiverDriver* SetUpDriver(InterfaceMode mode);

}  // namespace horalux
