// The world a simulated receiver reports on: a fixed site with a little
// position noise, a sky of satellites that rise and set, and the timed events
// of the scenario (leap second announced, antenna fault, loss of fix,
// silence, power cycle). Shared by every simulated receiver. Pure: it only
// advances when told the time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "sim/sim_receiver.h"

namespace horalux::sim {

struct SimSatellite {
    std::int32_t prn = 0;       // 1..32
    double elevationDeg = 0.0;  // above the horizon: > 0
    double azimuthDeg = 0.0;    // 0..360, clockwise from north
    std::int32_t snrDbHz = 0;   // carrier to noise, dB-Hz (0 when not tracked)
    bool tracked = false;       // used in the solution
};

class CSimSky {
  public:
    explicit CSimSky(const SimScenario& scenario);

    // Moves the sky to UTC second utcSeconds (seconds since 1970). The first
    // call fixes the scenario's start; events are counted from it. Seconds
    // may only go forward.
    void Advance(std::int64_t utcSeconds);

    [[nodiscard]] std::int64_t UtcSeconds() const { return utcNow; }
    [[nodiscard]] std::int64_t ScenarioSecond() const { return utcNow - startUtc; }

    // Satellites above the horizon, by PRN; none tracked while the fix is lost
    // or the antenna is faulty.
    [[nodiscard]] const std::vector<SimSatellite>& Visible() const { return visible; }
    [[nodiscard]] std::int32_t TrackedCount() const;

    [[nodiscard]] bool HasFix() const;  // enough satellites tracked (>= 4)
    [[nodiscard]] bool AntennaFault() const { return antennaFault; }
    [[nodiscard]] bool Silent() const { return silent; }
    // Nothing is sent or taken on the data line (silent, or the line dead).
    [[nodiscard]] bool LineDead() const { return silent || lineDead; }
    // A power cycle event fell on the last Advance (true once per event).
    [[nodiscard]] bool TakePowerCycle();

    // The reported position: the site plus noise of a few metres.
    [[nodiscard]] double LatitudeDeg() const { return latDeg; }
    [[nodiscard]] double LongitudeDeg() const { return lonDeg; }
    [[nodiscard]] double HeightHaeM() const { return haeM; }
    // Geoid separation used for the sea-level height (a constant per site).
    [[nodiscard]] double GeoidSeparationM() const { return geoidM; }
    [[nodiscard]] double HeightMslM() const { return haeM - geoidM; }

    [[nodiscard]] std::int32_t LeapSeconds() const { return leapSeconds; }
    // UTC second (since 1970) at whose end the announced leap second is
    // inserted (23:59:60 follows it); 0 when none is announced. After the
    // event the leap count has grown by one and nothing is announced.
    [[nodiscard]] std::int64_t LeapEventUtc() const { return leapEventUtc; }

    [[nodiscard]] const SimScenario& Scenario() const { return scenario; }

  private:
    // Applies one timed event of the scenario.
    void Apply(SimEventKind kind);
    // Recomputes the satellites and the reported position for utcNow.
    void UpdateSatellites();
    void UpdatePosition();

    SimScenario scenario;
    // The scenario's events in the order of their seconds, and the first
    // one not applied yet.
    std::vector<SimEvent> events;
    std::size_t nextEvent = 0;
    std::mt19937 noise;
    std::int64_t startUtc = 0;
    std::int64_t utcNow = 0;
    bool started = false;
    std::vector<SimSatellite> visible;
    bool antennaFault = false;
    bool fixLost = false;
    bool silent = false;
    bool lineDead = false;
    bool powerCyclePending = false;
    double latDeg = 0.0;
    double lonDeg = 0.0;
    double haeM = 0.0;
    double geoidM = 0.0;
    std::int32_t leapSeconds = 18;
    std::int64_t leapEventUtc = 0;
};

}  // namespace horalux::sim
