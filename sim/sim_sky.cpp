/*
 * Keeps the simulated sky and the scenario's state for one receiver. Advance is called with each
 * UTC second: the first call fixes the start, and a call with an earlier second than the current
 * one changes nothing. Each other call inserts an announced leap second, applies the events that
 * are due, recomputes the satellites from the UTC second alone and draws a fresh noisy position
 * from the seeded generator. Events only set flags (antenna, fix, silence, dead line, pending
 * power cycle) that the receiver reads; TakePowerCycle hands out a pending power cycle once.
 */
#include "sim/sim_sky.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/gps_time.h"

namespace horalux::sim {

namespace {

// Every satellite runs the same track across the sky: one pass per
// sidereal half day, spread evenly in phase so that about 10 of 24 are
// above the horizon at any time. Elevation = kPeakDeg * sin(phase) -
// kSinkDeg, clamped to kMaxDeg.
constexpr std::int64_t kOrbitSeconds = 43082;
// A satellite is above the horizon while sin(phase) exceeds 15/95, about 0.158, that is for about
// 45% of the orbit: roughly 11 of 24. The highest elevation is 95 - 15 = 80 degrees.
constexpr double kPeakDeg = 95.0;
constexpr double kSinkDeg = 15.0;
constexpr double kMaxDeg = 89.0;
// Below this elevation a satellite is seen but not used.
constexpr double kTrackMaskDeg = 5.0;
// Golden angle: azimuth tracks of neighbouring satellites lie far apart.
constexpr double kAzimuthStepDeg = 137.508;
// PRNs run from 1 to this; satelliteCount is clamped to it.
constexpr std::int32_t kMaxPrn = 32;
constexpr std::int32_t kMinFixSatellites = 4;

// One sigma of the position noise, metres.
constexpr double kHorizontalNoiseM = 1.5;
constexpr double kVerticalNoiseM = 2.5;
// Metres per degree of latitude; a longitude degree is this times cos(latitude).
constexpr double kMetresPerDegree = 111320.0;

constexpr double Radians(double deg) {
    return deg * std::numbers::pi / 180.0;
}

// The last second of the UTC month that utcSeconds lies in.
std::int64_t LastSecondOfMonth(std::int64_t utcSeconds) {
    // Unconvertible seconds give 0, which Apply stores as "no leap second pending".
    const auto fields = CGpsTime::FieldsOf(utcSeconds);
    if (!fields) {
        return 0;
    }
    // December rolls over to January of the next year; one second before the first second of the
    // next month is the last of this one.
    const int year = fields->month == 12 ? fields->year + 1 : fields->year;
    const int month = fields->month == 12 ? 1 : fields->month + 1;
    const auto next = CGpsTime::TimeFromFields(year, month, 1, 0, 0, 0);
    return next ? *next - 1 : 0;
}

}  // namespace

CSimSky::CSimSky(const SimScenario& simScenario)
    : scenario(simScenario),
      events(simScenario.events),
      noise(simScenario.seed),
      latDeg(simScenario.latitudeDeg),
      lonDeg(simScenario.longitudeDeg),
      haeM(simScenario.heightHaeM),
      leapSeconds(simScenario.leapSeconds) {
    // A stable sort keeps events of equal atSecond in their given order, so a LossOfFix listed
    // before a FixRegained at the same second ends with the fix back.
    std::stable_sort(events.begin(), events.end(),
                     [](const SimEvent& a, const SimEvent& b) { return a.atSecond < b.atSecond; });
    // A smooth made-up geoid: a few tens of metres, fixed for the site.
    const double lat = Radians(scenario.latitudeDeg);
    const double lon = Radians(scenario.longitudeDeg - 30.0);
    geoidM = 10.0 + 35.0 * std::cos(lat) * std::cos(lon) * std::sin(2.0 * lat);
}

void CSimSky::Advance(std::int64_t utcSeconds) {
    // startUtc is set only once, by the first call.
    if (!started) {
        started = true;
        startUtc = utcSeconds;
        utcNow = utcSeconds;
    } else if (utcSeconds < utcNow) {
        return;
    }
    utcNow = utcSeconds;
    // The announced leap second has been inserted once its second is over.
    if (leapEventUtc != 0 && utcNow > leapEventUtc) {
        ++leapSeconds;
        leapEventUtc = 0;
    }
    // Every due event is applied in order, several in one call if the clock jumped ahead.
    while (nextEvent < events.size() && events[nextEvent].atSecond <= ScenarioSecond()) {
        Apply(events[nextEvent].kind);
        ++nextEvent;
    }
    UpdateSatellites();
    UpdatePosition();
}

void CSimSky::Apply(SimEventKind kind) {
    switch (kind) {
        case SimEventKind::LeapSecondAnnounced:
            // A second announcement while one is pending is ignored.
            if (leapEventUtc == 0) {
                leapEventUtc = LastSecondOfMonth(utcNow);
            }
            break;
        case SimEventKind::AntennaFault:
            antennaFault = true;
            break;
        case SimEventKind::AntennaOk:
            antennaFault = false;
            break;
        case SimEventKind::LossOfFix:
            fixLost = true;
            break;
        case SimEventKind::FixRegained:
            fixLost = false;
            break;
        case SimEventKind::PowerCycle:
            // The flag stays set until TakePowerCycle reads it.
            powerCyclePending = true;
            break;
        case SimEventKind::Silence:
            silent = true;
            break;
        case SimEventKind::LineDead:
            lineDead = true;
            break;
        case SimEventKind::Resume:
            silent = false;
            lineDead = false;
            break;
    }
}

void CSimSky::UpdateSatellites() {
    visible.clear();
    // A negative count gives no satellites; more than 32 gives 32.
    const std::int32_t count = std::clamp(scenario.satelliteCount, 0, kMaxPrn);
    // Based only on the UTC second, so the sky is the same for a given second whatever the
    // scenario's start.
    const double orbitFraction =
        static_cast<double>(utcNow % kOrbitSeconds) / static_cast<double>(kOrbitSeconds);
    const bool canTrack = !fixLost && !antennaFault;
    for (std::int32_t i = 0; i < count; ++i) {
        // Satellite i runs i/count of an orbit behind satellite 0; with 24 satellites, 0 and 12
        // are half an orbit apart.
        const double phase =
            2.0 * std::numbers::pi * (orbitFraction + static_cast<double>(i) / count);
        const double elevation = std::min(kMaxDeg, kPeakDeg * std::sin(phase) - kSinkDeg);
        if (elevation <= 0.0) {
            continue;
        }
        SimSatellite sat;
        sat.prn = i + 1;
        sat.elevationDeg = elevation;
        sat.azimuthDeg = std::fmod(i * kAzimuthStepDeg + orbitFraction * 360.0, 360.0);
        // An antenna fault or loss of fix leaves satellites visible but untracked with SNR 0. A
        // tracked satellite at 30 degrees gets 32 + 16 * 0.5 = 40 dB-Hz, one at 80 degrees gets
        // 48.
        sat.tracked = canTrack && elevation >= kTrackMaskDeg;
        // Stronger high in the sky; a steady value per satellite and second.
        sat.snrDbHz =
            sat.tracked
                ? static_cast<std::int32_t>(std::lround(32.0 + 16.0 * std::sin(Radians(elevation))))
                : 0;
        visible.push_back(sat);
    }
    // A limit of 0 untracks every satellite.
    if (scenario.trackedLimit >= 0) {
        std::vector<SimSatellite*> tracked;
        for (SimSatellite& s : visible) {
            if (s.tracked) {
                tracked.push_back(&s);
            }
        }
        // The pointers stay valid because visible is not resized after this point.
        std::sort(tracked.begin(), tracked.end(), [](const SimSatellite* a, const SimSatellite* b) {
            return a->elevationDeg > b->elevationDeg;
        });
        // Example: limit 4 with 9 tracked untracks the 5 lowest; the order of equal elevations is
        // unspecified.
        for (std::size_t i = static_cast<std::size_t>(scenario.trackedLimit); i < tracked.size();
             ++i) {
            tracked[i]->tracked = false;
            tracked[i]->snrDbHz = 0;
        }
    }
}

void CSimSky::UpdatePosition() {
    // The draws come from the member engine, so positions depend on the seed and on how many times
    // Advance has run.
    std::normal_distribution<double> horizontal(0.0, kHorizontalNoiseM);
    std::normal_distribution<double> vertical(0.0, kVerticalNoiseM);
    const double northM = horizontal(noise);
    const double eastM = horizontal(noise);
    const double upM = vertical(noise);
    latDeg = scenario.latitudeDeg + northM / kMetresPerDegree;
    // The floor of 0.01 keeps the east offset finite near the poles.
    const double cosLat = std::max(0.01, std::cos(Radians(scenario.latitudeDeg)));
    lonDeg = scenario.longitudeDeg + eastM / (kMetresPerDegree * cosLat);
    // The noise is drawn around the scenario's site each time, so it does not build up.
    haeM = scenario.heightHaeM + upM;
}

std::int32_t CSimSky::TrackedCount() const {
    return static_cast<std::int32_t>(std::count_if(
        visible.begin(), visible.end(), [](const SimSatellite& s) { return s.tracked; }));
}

bool CSimSky::HasFix() const {
    // With trackedLimit below 4, HasFix is never true.
    return TrackedCount() >= kMinFixSatellites;
}

bool CSimSky::TakePowerCycle() {
    // Reading clears the flag, so a power cycle is reported once.
    const bool pending = powerCyclePending;
    powerCyclePending = false;
    return pending;
}

}  // namespace horalux::sim
