// Pieces shared by the simulated receivers that speak NMEA (Garmin, generic
// NMEA, u-blox): the common receiver frame (sky, output buffer, command
// record, a rate change that waits for its reply to leave), the UTC and GPS
// time a receiver puts on each second (with an inserted leap second), the
// NMEA 0183 sentences built from the sky, and the printable form of a
// received command (PrintableCommand of sim_receiver.h). Internal to sim/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gps_time.h"
#include "sim/sim_receiver.h"
#include "sim/sim_sky.h"

namespace horalux::sim {

// The GPS time origin, 1980-01-06 00:00:00 UTC, in seconds since 1970.
inline constexpr std::int64_t kGpsEpochUtc = 315964800;
inline constexpr std::int64_t kSecondsPerWeek = 604800;

// The time a receiver puts on the second that begins at one of its 1PPS
// edges.
struct SimSecond {
    std::int64_t edgeUtc = 0;  // the transport's count of the edge (seconds since 1970)
    // The receiver's UTC date and time of the edge; second 60 during an
    // inserted leap second.
    CalendarFields utc;
    bool leapSecond = false;        // this is 23:59:60
    std::int64_t gpsSeconds = 0;    // GPS time of the edge, seconds since the GPS origin
    std::int32_t leapSeconds = 18;  // GPS minus UTC in force for this second
    // The sky's announced leap second: the UTC second at whose end it is
    // inserted (0: none announced), and GPS minus UTC after it.
    std::int64_t leapEventUtc = 0;

    [[nodiscard]] std::int64_t GpsWeek() const { return gpsSeconds / kSecondsPerWeek; }
    // GPS time of week of the edge, ms.
    [[nodiscard]] std::uint32_t TowMs() const {
        return static_cast<std::uint32_t>((gpsSeconds % kSecondsPerWeek) * 1000);
    }
};

// Names the edges. The transport counts seconds without leap seconds; after
// the sky's announced leap second (L, 23:59:59) the edge counted L + 1 is
// 23:59:60 and every later edge is named one second earlier than its count,
// while GPS time runs on without a step. Call Name once per edge, after
// sky.Advance(edgeUtc).
class CSimTimeNamer {
  public:
    [[nodiscard]] SimSecond Name(const CSimSky& sky, std::int64_t edgeUtc);

  private:
    bool started = false;
    std::int32_t leapSeconds = 18;
    std::int64_t insertedSeconds = 0;
    std::int64_t pendingLeapUtc = 0;
};

// The dilutions of precision the simulated receivers report for a count of
// satellites used.
struct SimDops {
    double gdop = 99.99;
    double pdop = 99.99;
    double hdop = 99.99;
    double vdop = 99.99;
    double tdop = 99.99;
};
[[nodiscard]] SimDops DopsForSatellites(std::int32_t used);

// What one second's sentences report.
struct SimNmeaEpoch {
    SimSecond time;
    bool fix = false;
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    double heightMslM = 0.0;
    double geoidSeparationM = 0.0;
    std::vector<SimSatellite> satellites;  // visible, by PRN
    std::int32_t used = 0;
    SimDops dops;
};
// The epoch of the sky at time; fix only when `navigating` and the sky has
// one (a receiver that is starting up tracks nothing).
[[nodiscard]] SimNmeaEpoch EpochOfSky(const CSimSky& sky, const SimSecond& time, bool navigating);

// Whole sentences: "$", talker and body, "*" and checksum, CR LF. The talker
// is "GP" for the standard sentences.
[[nodiscard]] std::string NmeaSentence(std::string_view body);
[[nodiscard]] std::string GgaSentence(const SimNmeaEpoch& epoch);
[[nodiscard]] std::string RmcSentence(const SimNmeaEpoch& epoch);
[[nodiscard]] std::string GsaSentence(const SimNmeaEpoch& epoch);
// The whole group (one to eight sentences; "$GPGSV,1,1,00" with no satellite).
[[nodiscard]] std::string GsvSentences(const SimNmeaEpoch& epoch);
[[nodiscard]] std::string ZdaSentence(const SimNmeaEpoch& epoch);
[[nodiscard]] std::string GllSentence(const SimNmeaEpoch& epoch);
[[nodiscard]] std::string VtgSentence(const SimNmeaEpoch& epoch);
[[nodiscard]] std::string TxtSentence(std::string_view text);

// Latitude "ddmm.mmmmm" with its hemisphere letter, longitude "dddmm.mmmmm".
[[nodiscard]] std::string NmeaLatitude(double latitudeDeg);
[[nodiscard]] std::string NmeaLongitude(double longitudeDeg);

// The frame every receiver of this folder shares: the sky, the output
// buffer, the command record, silence and power cycle, and a rate change
// that takes effect once the reply sent before it has been taken.
class CSimReceiverFrame : public ISimReceiver {
  public:
    [[nodiscard]] std::int32_t Rate() const override { return lineRate; }
    void Receive(std::string_view bytes) final;
    void OnSecond(std::int64_t utcSeconds) final;
    // Takes the output; a rate change that waited for it happens now.
    [[nodiscard]] std::string TakeOutput() override;
    [[nodiscard]] const std::vector<std::string>& CommandRecord() const override { return record; }
    void ClearCommandRecord() override { record.clear(); }
    void PowerCycle() final;

  protected:
    CSimReceiverFrame(std::int32_t startRate, const SimScenario& scenario);

    // The received bytes, while not silent.
    virtual void ReceiveBytes(std::string_view bytes) = 0;
    // The messages of one second, while not silent.
    virtual void EmitSecond(const SimSecond& time) = 0;
    // Back to the power-up settings (the frame has already reset the rate
    // and emptied the output).
    virtual void ResetToPowerUp() = 0;

    void Send(std::string_view bytes) { output.append(bytes); }
    void Record(std::string text) { record.push_back(std::move(text)); }
    // The receiver changes its rate once the output queued so far (its
    // reply) has been taken.
    void ChangeRateAfterOutput(std::int32_t newRate) { pendingRate = newRate; }
    // Changes the rate at once, dropping what was not yet sent.
    void ChangeRateNow(std::int32_t newRate);

    [[nodiscard]] const CSimSky& Sky() const { return sky; }
    [[nodiscard]] std::int32_t StartRate() const { return powerUpRate; }
    // The last second named; empty before the first.
    [[nodiscard]] const std::optional<SimSecond>& LastSecond() const { return lastSecond; }

  private:
    CSimSky sky;
    CSimTimeNamer namer;
    std::int32_t powerUpRate;
    std::int32_t lineRate;
    std::optional<std::int32_t> pendingRate;
    std::optional<SimSecond> lastSecond;
    std::string output;
    std::vector<std::string> record;
};

}  // namespace horalux::sim
