// Simulated time interval counters. Each measures, at every 1PPS edge of
// the simulated GPS receiver, the interval between that pulse and a local
// reference pulse: a known offset, white phase noise, a random walk, and the
// receiver's sawtooth for that edge (sim_sawtooth.h), as a real counter sees
// the raw pulse that comes early or late by the reported quantisation error.
//
// They present the ISimReceiver face, so every transport of the simulated
// receivers carries them (a pseudo-terminal or TCP in horalux-sim): a
// networked SCPI counter that identifies as a 53220A and a generic serial
// counter that prints one line per second. They send no 1PPS.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_receiver.h"
#include "sim/sim_sawtooth.h"

namespace horalux::sim {

struct SimCounterScenario {
    // The reference pulse's delay after the GPS second, µs (0 < offset < 1 s).
    double offsetUs = 12.345;
    // Standard deviation of the white phase noise of each reading, ns.
    double whiteNoiseNs = 0.5;
    // Standard deviation of each second's random-walk step, ns.
    double randomWalkNs = 0.02;
    // Seed of the noise.
    std::uint32_t noiseSeed = 1;
    // The simulated receiver's scenario seed and sawtooth range (the
    // receiver's kind), so that the counter sees the sawtooth the receiver
    // reports.
    std::uint32_t sawtoothSeed = 1;
    std::int32_t sawtoothLimitPs = kOncoreSawtoothLimitPs;
    // Channel 1 (start) takes the GPS pulse, channel 2 (stop) the reference:
    // reading = offset - sawtooth. False: the counter starts on the
    // reference and stops on the next GPS pulse: reading = 1 s - offset +
    // sawtooth.
    bool startOnGpsPulse = true;
};

// One second's measurement and its truth.
struct SimCounterReading {
    double readingUs = 0.0;     // what the counter reports
    double trueOffsetUs = 0.0;  // offset + random walk: what a perfect correction leaves
    std::int32_t sawtoothPs = 0;
};

// The measurement model shared by the counters.
class CSimCounterSource {
  public:
    explicit CSimCounterSource(const SimCounterScenario& scenario);
    // The reading of the edge at edgeUtcSecond (one call per edge, in order).
    [[nodiscard]] SimCounterReading Measure(std::int64_t edgeUtcSecond);
    [[nodiscard]] const SimCounterScenario& Scenario() const { return scenario; }

  private:
    SimCounterScenario scenario;
    std::mt19937_64 random;
    double walkNs = 0.0;
};

// The counter names of MakeSimCounter: "53220A" (networked SCPI) and
// "serial" (one line per second).
inline constexpr std::string_view kSimScpiCounterName = "53220A";
inline constexpr std::string_view kSimSerialCounterName = "serial";
[[nodiscard]] std::vector<std::string_view> SimCounterNames();

// A simulated counter by name (case-insensitive); null for an unknown name.
// Its Rate is 9600 bit/s (the counter ports' default).
[[nodiscard]] std::unique_ptr<ISimReceiver> MakeSimCounter(std::string_view name,
                                                           const SimCounterScenario& scenario);

// The sawtooth range of the receiver a counter is paired with, ps.
[[nodiscard]] std::int32_t SimSawtoothLimitPs(std::string_view receiverName);

// The last reading the counter made (for truth checks); nothing before one.
[[nodiscard]] const SimCounterReading* LastCounterReading(const ISimReceiver& counter);

}  // namespace horalux::sim
