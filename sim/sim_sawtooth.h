// The sawtooth (quantisation error) of a simulated receiver's 1PPS edges:
// a receiver's pulse leaves on a tick of its own clock, a little early or
// late of the true second, and the receiver says by how much before the
// edge. The value of each edge is a deterministic function of the scenario's
// seed and the edge's UTC second, so that the simulated receiver that
// reports it and a simulated time interval counter that measures the same
// pulse agree without talking to each other, even in two processes.
//
// Sign: the value is how late the pulse is (positive: after the true
// second, negative: before it).
#pragma once

#include <cstdint>

namespace horalux::sim {

// Motorola receivers report the sawtooth in whole ns, within +-20 ns here.
inline constexpr std::int32_t kOncoreSawtoothLimitPs = 20000;
// u-blox timing receivers report it in ps; a 48 MHz clock gives +-10.4 ns.
inline constexpr std::int32_t kUbloxSawtoothLimitPs = 10416;

// The sawtooth of the edge at edgeUtcSecond, ps, uniform in
// [-limitPs, limitPs].
[[nodiscard]] constexpr std::int32_t SimSawtoothPs(std::uint32_t seed, std::int64_t edgeUtcSecond,
                                                   std::int32_t limitPs) {
    // splitmix64 of the seed and the second.
    std::uint64_t z = (static_cast<std::uint64_t>(seed) << 32U) ^
                      static_cast<std::uint64_t>(edgeUtcSecond) ^ 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    z ^= z >> 31U;
    const auto span = static_cast<std::uint64_t>(2 * static_cast<std::int64_t>(limitPs) + 1);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(z % span) - limitPs);
}

// A receiver with a sawtooth limit in ps reports a value for the edge as it
// reports it: Motorola in whole ns (rounded), u-blox in ps.
[[nodiscard]] constexpr std::int32_t RoundPsToNs(std::int32_t ps) {
    return ps >= 0 ? (ps + 500) / 1000 : -((-ps + 500) / 1000);
}

}  // namespace horalux::sim
