// CTicProcessor: turns each queued TIC item ("<port> <data>") into the
// port's time record: the reading in microseconds, corrected by the
// receiver's sawtooth (quantisation error of the 1PPS edge, with its sign
// found automatically or fixed by the user) and by the expected offset,
// wrapped into +-0.5 s, averaged internally or taken from the counter's own
// statistics lines, and handed to the record sink, the subscribers and the
// per-port state the status outputs read. Engine thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/gps_time.h"
#include "tic/tic_record_sink.h"
#include "tic/tic_text.h"

namespace horalux {

// "Sawtooth Auto Correct": how the sawtooth's sign is chosen.
enum class SawtoothMode : std::int32_t { Automatic = 0, Add = 1, Subtract = 2, Off = 3 };

// What processing reads from the rest of the program for one item.
struct TicItemContext {
    // GPS seconds of the current second (the record's time); 0 before the
    // first time message.
    std::int64_t gpsTime = 0;
    // The time stamps of that second; null: every stamp is "0".
    const CGpsTime* calendar = nullptr;
    // The receiver's sawtooth (quantisation error) of the 1PPS edge the
    // reading measured, ns, in the receiver's own sign convention: whether it
    // is added or subtracted is found per port or fixed by the mode.
    // qErrSerial counts the values the decoders stored; a port uses a value
    // once, and only while qErrValid.
    double qErrNs = 0.0;
    bool qErrValid = false;
    std::uint64_t qErrSerial = 0;
    std::int32_t timingAccuracyNs = 0;
    // The expected reading in its two forms, µs (first <= 0, second > 0).
    double expectedFirstUs = 0.0;
    double expectedSecondUs = 1000000.0;
    bool ticAutoCorrect = false;
    SawtoothMode sawtoothMode = SawtoothMode::Automatic;
    // The PC clock's last measured error, ms; GPS - UTC, s.
    std::int64_t clockErrorMs = 0;
    std::int32_t gpsUtcOffset = 0;
};

// One corrected reading kept for the stability statistics.
struct TicSample {
    std::int64_t gpsTime = 0;
    double correctedUs = 0.0;
};

// What each port shows and keeps.
struct TicPortView {
    bool hasReading = false;
    double rawUs = 0.0;        // the last reading, before correction
    double correctedUs = 0.0;  // the last corrected and wrapped reading
    bool signLocked = false;
    bool signSubtract = false;
    std::int64_t readingGpsTime = 0;
    std::uint64_t readings = 0;     // readings processed
    std::uint64_t nonReadings = 0;  // items that were no reading (logged with "_")
    std::string lastTimeText;       // the last time record made
    std::string lastAverageText;    // the last average record made
    // Telnet subscriptions: -1 every record, 0 off, n > 0 n more records.
    std::int32_t timeSubscription = 0;
    std::int32_t averageSubscription = 0;
};

class CTicProcessor {
  public:
    // The corrected readings kept per port for the stability statistics:
    // the last four hours of seconds (the readings of an automatic sign
    // detection still running are left out: a gap).
    static constexpr std::size_t kSeriesLimit = 4 * 3600;
    // A port that let more than this many 1PPS edges pass without a reading
    // restarts its sawtooth detection at the next reading.
    static constexpr std::int32_t kSilentAfterEdges = 2;

    // sink must outlive the processor.
    explicit CTicProcessor(ITicRecordSink& sink);

    // One item as queued by a counter link: "<port> <data>". Items starting
    // with ';', without a port 1..8 or without data change nothing.
    void ProcessTicItem(std::string_view item, const TicItemContext& context);

    // The 1PPS step: each port not marked silent counts one edge without a
    // reading and is marked silent (its sawtooth detection restarts at the
    // next reading) after more than kSilentAfterEdges.
    void CountTicEdges();
    // Marks every port silent (the TIC settings changed).
    void MarkAllTicSilent();
    // The sawtooth mode changed: every port applies it before its next
    // reading.
    void ResetAllSawtooth();

    // Where "$PQVXL,TICDATA,..." lines go for subscribed clients; none set:
    // subscriptions only count down.
    void SetSubscriberOutput(std::function<void(std::string_view)> output) {
        subscriberOutput = std::move(output);
    }
    // port 1..8; -1 every record, 0 off, n > 0 the next n records.
    void SetTimeSubscription(int port, std::int32_t count);
    void SetAverageSubscription(int port, std::int32_t count);

    // port 1..8.
    [[nodiscard]] const TicPortView& Port(int port) const;
    [[nodiscard]] const std::deque<TicSample>& Series(int port) const;
    // Missed 1PPS edges since the port's last reading, and whether it is
    // marked silent.
    [[nodiscard]] std::int32_t MissedEdges(int port) const;
    [[nodiscard]] bool Silent(int port) const;

    // One reading of port 1..8, µs: the sawtooth correction (sign detection
    // or the fixed sign), the expected offset when "TIC Auto Correct" is on,
    // the wrap into +-0.5 s and the internal averaging. Returns the
    // corrected reading, µs (the record shows it as "%08.6f"). The item
    // processing calls it for each reading; exposed for the tests.
    [[nodiscard]] double CorrectReading(double readingUs, int port, const TicItemContext& context);

  private:
    struct AverageState {
        std::int64_t start = 0;  // gpsTime of the first reading; 0: not started
        std::int64_t count = 0;
        std::int64_t periodS = 0;  // the averaging period the readings were taken for
        double mean = 0.0;         // running mean and sum of squared deviations (Welford)
        double m2 = 0.0;
        double maximum = 0.0;
        double minimum = 0.0;
    };
    struct PortState {
        std::array<double, 5> ringReading{};
        std::array<double, 5> ringSawtooth{};
        std::size_t slot = 0;
        bool subtract = false;
        std::int32_t agreeCount = 0;
        bool locked = false;
        bool resetPending = true;
        bool silent = false;
        std::int32_t missedEdges = 0;
        // The qErrSerial used last; a port takes each sawtooth once.
        std::optional<std::uint64_t> lastSawtoothSerial;
        AverageState average;
        std::string statisticsText;
        TicPortView view;
        std::deque<TicSample> series;
        // The last corrected reading is final: its sawtooth was applied, or
        // none is to be (no fresh value, mode "Off"). While the automatic
        // sign detection runs, the readings still carry the sawtooth the
        // correction will remove and stay out of the series.
        bool settled = false;
    };

    void ApplySawtoothMode(PortState& port, SawtoothMode mode);
    void DecideSign(PortState& port);
    void AverageReading(double u, int port, const TicItemContext& context,
                        const TicRecordSwitches& switches);
    void ProcessStatisticsLine(int port, std::string_view data, const TicItemContext& context,
                               const TicRecordSwitches& switches);
    // Sends "$PQVXL,TICDATA,<kind>," + record when subscribed (counting a
    // positive subscription down).
    void Publish(std::int32_t& subscription, std::string_view kind, std::string_view record);

    ITicRecordSink& sink;
    std::array<PortState, kTicPortCount> ports;
    std::function<void(std::string_view)> subscriberOutput;
};

// The time stamp of a record in style 0 (calendar), 1 (MJD) or 2 (Excel);
// "0" without a calendar.
[[nodiscard]] std::string TicTimeStamp(const CGpsTime* calendar, std::int32_t style);

// The expected reading, µs: the form of smaller magnitude.
[[nodiscard]] double ExpectedOffsetUs(const TicItemContext& context);

}  // namespace horalux
