// The simulated receivers that speak NMEA or u-blox UBX: a Garmin NMEA
// receiver, a generic NMEA receiver and a u-blox timing receiver. Made
// through MakeSimReceiver (sim_receiver.h) by name.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/sim_receiver.h"

namespace horalux::sim {

[[nodiscard]] std::unique_ptr<ISimReceiver> MakeGarminSim(std::int32_t rate,
                                                          const SimScenario& scenario);
[[nodiscard]] std::unique_ptr<ISimReceiver> MakeGenericNmeaSim(std::int32_t rate,
                                                               const SimScenario& scenario);
// format Binary: UBX output; Nmea: NMEA output (UBX input accepted in both).
[[nodiscard]] std::unique_ptr<ISimReceiver> MakeUbloxSim(std::int32_t rate, SimFormat format,
                                                         const SimScenario& scenario);

}  // namespace horalux::sim
