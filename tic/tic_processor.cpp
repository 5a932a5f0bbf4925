/*
 * Turns each counter item into a port's time record, and readings into internal averages or
 * counter statistics into average records, all kept in one state slot per port at index port - 1.
 * ProcessTicItem parses the port and data and sends colon lines to ProcessStatisticsLine. Readings
 * go through CorrectReading, which corrects the sawtooth, subtracts the expected offset, wraps the
 * value and feeds AverageReading. Both record kinds go to the sink, to Publish and to the port's
 * view. CountTicEdges, MarkAllTicSilent, ResetAllSawtooth, empty readings and stale sawtooth
 * values set resetPending, so the next CorrectReading applies the sawtooth mode again.
 */
#include "tic/tic_processor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace horalux {

namespace {

constexpr double kSecondUs = 1000000.0;
constexpr double kHalfSecondUs = 500000.0;
// Consecutive equal sign decisions that lock the sign.
constexpr std::int32_t kLockAfterAgreements = 10;

// The whole text must be a decimal port from 1 to kTicPortCount, since from_chars has to consume
// every character: "0", "x" and "3a" all give nullopt.
std::optional<int> ParsePort(std::string_view text) {
    int port = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, port);
    if (text.empty() || ec != std::errc() || ptr != end || port < 1 || port > kTicPortCount) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

// Any style other than 1 or 2 falls back to the calendar stamp.
std::string TicTimeStamp(const CGpsTime* calendar, std::int32_t style) {
    if (calendar == nullptr) {
        return "0";
    }
    switch (style) {
        case 1:
            return calendar->MjdStamp();
        case 2:
            return calendar->ExcelStamp();
        default:
            return calendar->CalendarStamp();
    }
}

// Picks the form nearer zero, and the first form on a tie: first -0.5 and second 999999.5 give
// -0.5, while first -900000 and second 100000 give 100000.
double ExpectedOffsetUs(const TicItemContext& context) {
    return std::fabs(context.expectedSecondUs) < std::fabs(context.expectedFirstUs)
               ? context.expectedSecondUs
               : context.expectedFirstUs;
}

CTicProcessor::CTicProcessor(ITicRecordSink& recordSink) : sink(recordSink) {}

// These accessors use at(port - 1), so port 0 or a port above the count throws std::out_of_range
// instead of reading past the array.
const TicPortView& CTicProcessor::Port(int port) const {
    return ports.at(static_cast<std::size_t>(port - 1)).view;
}

const std::deque<TicSample>& CTicProcessor::Series(int port) const {
    return ports.at(static_cast<std::size_t>(port - 1)).series;
}

std::int32_t CTicProcessor::MissedEdges(int port) const {
    return ports.at(static_cast<std::size_t>(port - 1)).missedEdges;
}

bool CTicProcessor::Silent(int port) const {
    return ports.at(static_cast<std::size_t>(port - 1)).silent;
}

void CTicProcessor::SetTimeSubscription(int port, std::int32_t count) {
    ports.at(static_cast<std::size_t>(port - 1)).view.timeSubscription = count;
}

void CTicProcessor::SetAverageSubscription(int port, std::int32_t count) {
    ports.at(static_cast<std::size_t>(port - 1)).view.averageSubscription = count;
}

// A reading sets missedEdges back to 0, so the third edge in a row without one (3 >
// kSilentAfterEdges) marks the port silent. A silent port stops counting until its next reading.
void CTicProcessor::CountTicEdges() {
    for (PortState& port : ports) {
        if (port.silent) {
            continue;
        }
        ++port.missedEdges;
        if (port.missedEdges > kSilentAfterEdges) {
            port.silent = true;
            port.resetPending = true;
        }
    }
}

void CTicProcessor::MarkAllTicSilent() {
    for (PortState& port : ports) {
        port.silent = true;
        port.resetPending = true;
    }
}

void CTicProcessor::ResetAllSawtooth() {
    for (PortState& port : ports) {
        port.resetPending = true;
    }
}

// A negative subscription publishes every record and never counts down. A positive one counts down
// even when no output is set, so it still expires.
void CTicProcessor::Publish(std::int32_t& subscription, std::string_view kind,
                            std::string_view record) {
    if (subscription == 0) {
        return;
    }
    if (subscriberOutput) {
        std::string line = "$PQVXL,TICDATA,";
        line += kind;
        line += ',';
        line += record;
        subscriberOutput(line);
    }
    if (subscription > 0) {
        --subscription;
    }
}

void CTicProcessor::ProcessTicItem(std::string_view item, const TicItemContext& context) {
    // Trailing CR/LF are stripped so that "123.4 ns\r\n" still ends in a unit the conversion
    // accepts.
    while (!item.empty() && (item.back() == '\r' || item.back() == '\n')) {
        item.remove_suffix(1);
    }
    if (item.empty() || item.front() == ';') {
        return;
    }
    // The port is the text before the first space; with no space the whole item is the port and
    // the data is empty.
    const std::size_t space = item.find(' ');
    const std::optional<int> portNumber =
        ParsePort(item.substr(0, space == std::string_view::npos ? item.size() : space));
    if (!portNumber) {
        return;
    }
    const int portNo = *portNumber;
    PortState& port = ports[static_cast<std::size_t>(portNo - 1)];
    const std::string data = NormalizeSeparators(
        space == std::string_view::npos ? std::string_view{} : item.substr(space + 1));
    if (TrimTicText(data).empty()) {
        // An empty reading: the sawtooth mode is applied again before the
        // next one.
        port.resetPending = true;
        return;
    }
    // The switches are read from the sink for each item, so changed settings apply from the next
    // item on.
    const TicRecordSwitches switches = sink.RecordSwitches();
    const std::string stamp = TicTimeStamp(context.calendar, switches.stampStyle);
    // A colon marks a counter statistics line, which makes no time record and is dropped while
    // internal averaging runs (period >= 1).
    if (data.find(':') != std::string::npos) {
        if (switches.averagePeriodS < 1) {
            ProcessStatisticsLine(portNo, data, context, switches);
        }
        return;
    }
    std::string record;
    // When ToMicroseconds gives no text, the item is logged with "_" and counted as a non-reading.
    // It leaves missedEdges and the silent flag as they were.
    const std::optional<std::string> readingText = ToMicroseconds(data);
    if (readingText) {
        const double reading = ParseDouble(*readingText).value_or(0.0);
        // A silent port already has resetPending set, so this reading restarts its sawtooth
        // handling inside CorrectReading.
        port.missedEdges = 0;
        port.silent = false;
        const double corrected = CorrectReading(reading, portNo, context);
        // Fields: stamp, reading text, sawtooth ns, timing accuracy, expected offset, corrected
        // µs, clock error in s, GPS - UTC offset and a constant 0.00.
        record = stamp + ' ' + *readingText +
                 FormatC(" %05.3f %i %05.3f ", context.qErrNs, context.timingAccuracyNs,
                         ExpectedOffsetUs(context)) +
                 FormatC("%08.6f", corrected) +
                 FormatC(" %05.3f ", static_cast<double>(context.clockErrorMs) * 0.001) +
                 FormatC(" %i %04.2f ", context.gpsUtcOffset, 0.0);
        TicPortView& view = port.view;
        view.hasReading = true;
        view.rawUs = reading;
        view.correctedUs = corrected;
        view.signLocked = port.locked;
        view.signSubtract = port.subtract;
        view.readingGpsTime = context.gpsTime;
        ++view.readings;
        // Only settled readings enter the series; the oldest are dropped beyond kSeriesLimit.
        if (port.settled) {
            port.series.push_back({context.gpsTime, corrected});
        }
        while (port.series.size() > kSeriesLimit) {
            port.series.pop_front();
        }
    } else {
        record = stamp + " _ " + data;
        ++port.view.nonReadings;
    }
    record = ApplyFileStyle(record, switches.fileStyle);
    TicPortView& view = port.view;
    const std::int64_t interval = switches.recordIntervalS;
    // A time record is made only on seconds that are a multiple of the interval, and an interval
    // of 0 or less disables it. With interval 5, seconds 9..15 give records at 10 and 15.
    if ((switches.timeRecording || view.timeSubscription != 0) && interval > 0 &&
        context.gpsTime % interval == 0) {
        if (switches.timeRecording) {
            sink.WriteTimeRecord(portNo, record);
        }
        Publish(view.timeSubscription, "TIME", record);
        view.lastTimeText = record;
    }
}

// Automatic clears the ring, the sign and the agreement count so that detection starts over. Add
// and Subtract lock a fixed sign. Off only unlocks; CorrectReading then neither decides nor
// applies a sign.
void CTicProcessor::ApplySawtoothMode(PortState& port, SawtoothMode mode) {
    switch (mode) {
        case SawtoothMode::Automatic:
            port.subtract = false;
            port.locked = false;
            port.agreeCount = 0;
            port.ringReading.fill(0.0);
            port.ringSawtooth.fill(0.0);
            port.slot = 0;
            break;
        case SawtoothMode::Add:
            port.subtract = false;
            port.locked = true;
            break;
        case SawtoothMode::Subtract:
            port.subtract = true;
            port.locked = true;
            break;
        case SawtoothMode::Off:
            port.locked = false;
            break;
    }
}

// Over the last five pairs, the sign that leaves the smaller scatter of
// reading +- sawtooth is the one that removes the sawtooth.
void CTicProcessor::DecideSign(PortState& port) {
    // The ring still holds zeros in the slots not yet filled after a reset, so early decisions mix
    // in zero pairs.
    double meanPlus = 0.0;
    double meanMinus = 0.0;
    const std::size_t n = port.ringReading.size();
    for (std::size_t i = 0; i < n; ++i) {
        meanPlus += port.ringReading[i] + port.ringSawtooth[i];
        meanMinus += port.ringReading[i] - port.ringSawtooth[i];
    }
    meanPlus /= static_cast<double>(n);
    meanMinus /= static_cast<double>(n);
    double scatterPlus = 0.0;
    double scatterMinus = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double plus = port.ringReading[i] + port.ringSawtooth[i] - meanPlus;
        const double minus = port.ringReading[i] - port.ringSawtooth[i] - meanMinus;
        scatterPlus += plus * plus;
        scatterMinus += minus * minus;
    }
    // true means subtract. With reading = offset + q, reading - q is constant, so scatterMinus is
    // 0 and subtract wins. A tie chooses add.
    const bool decision = scatterPlus > scatterMinus;
    // Agreement is with the previous decision; any change of sign starts the count of ten again.
    if (decision == port.subtract) {
        ++port.agreeCount;
        if (port.agreeCount >= kLockAfterAgreements) {
            port.locked = true;
        }
    } else {
        port.agreeCount = 0;
    }
    port.subtract = decision;
}

double CTicProcessor::CorrectReading(double readingUs, int portNo, const TicItemContext& context) {
    PortState& port = ports.at(static_cast<std::size_t>(portNo - 1));
    // A sawtooth value belongs to one 1PPS edge: each port uses it once.
    const bool fresh = context.qErrValid && (!port.lastSawtoothSerial.has_value() ||
                                             *port.lastSawtoothSerial != context.qErrSerial);
    if (!fresh) {
        // Reapplying the mode on a stale value makes Automatic drop its lock and restart
        // detection.
        port.resetPending = true;
    }
    if (port.resetPending) {
        ApplySawtoothMode(port, context.sawtoothMode);
        port.resetPending = false;
    }
    port.lastSawtoothSerial = context.qErrSerial;
    // A stale value is not applied to this reading.
    const double sawtoothUs = fresh ? context.qErrNs * 0.001 : 0.0;
    // The current pair is stored before DecideSign so that it takes part in this decision; the
    // slot advances only afterwards.
    port.ringReading[port.slot] = readingUs;
    port.ringSawtooth[port.slot] = sawtoothUs;
    if (!port.locked && context.sawtoothMode != SawtoothMode::Off) {
        DecideSign(port);
    }
    port.settled = port.locked || !fresh || context.sawtoothMode == SawtoothMode::Off;
    double u = readingUs;
    // Until the sign locks, the reading passes through without sawtooth, so the readings taken
    // during detection stay raw.
    if (port.locked) {
        u = port.subtract ? readingUs - sawtoothUs : readingUs + sawtoothUs;
    }
    if (context.ticAutoCorrect) {
        u -= ExpectedOffsetUs(context);
    }
    // Into +-0.5 s by a remainder: no loop, whatever the magnitude.
    u = std::fmod(u, kSecondUs);
    if (u > kHalfSecondUs) {
        u -= kSecondUs;
    } else if (u < -kHalfSecondUs) {
        u += kSecondUs;
    }
    port.slot = (port.slot + 1) % port.ringReading.size();
    // Internal averaging; with a period below 1 the counter averages and
    // the state is only cleared.
    AverageReading(u, portNo, context, sink.RecordSwitches());
    return u;
}

void CTicProcessor::AverageReading(double u, int portNo, const TicItemContext& context,
                                   const TicRecordSwitches& switches) {
    PortState& port = ports[static_cast<std::size_t>(portNo - 1)];
    AverageState& avg = port.average;
    // A period below 1 leaves averaging to the counter's statistics lines and discards any partial
    // average.
    if (switches.averagePeriodS < 1) {
        avg = AverageState{};
        return;
    }
    // A new period (the log set opened or its choices changed) starts a
    // new average: the readings taken for the old one would make a record
    // longer than the new period.
    if (avg.count == 0 || avg.periodS != switches.averagePeriodS) {
        avg = AverageState{};
        avg.periodS = switches.averagePeriodS;
        avg.maximum = -std::numeric_limits<double>::infinity();
        avg.minimum = std::numeric_limits<double>::infinity();
        avg.start = context.gpsTime;
    }
    // Welford's running mean and sum of squared deviations: exact enough for
    // nanosecond scatter on a large offset, unlike a sum of squares.
    ++avg.count;
    const double delta = u - avg.mean;
    avg.mean += delta / static_cast<double>(avg.count);
    avg.m2 += delta * (u - avg.mean);
    avg.maximum = std::max(avg.maximum, u);
    avg.minimum = std::min(avg.minimum, u);
    // A single reading never makes a record, even on a multiple of the period.
    if (avg.count == 1) {
        return;
    }
    // A record is emitted on a multiple of the period, once a full period has passed since the
    // start, or when the count exceeds the period. With period 10 and readings at seconds 3..25,
    // the first record comes at 10 with 8 readings and the next at 20 with 10.
    const std::int64_t period = switches.averagePeriodS;
    if (context.gpsTime % period != 0 && context.gpsTime - avg.start < period &&
        avg.count <= period) {
        return;
    }
    // This is the population deviation (divided by count): readings 3..10 give mean 6.5 and
    // deviation 2.2913.
    const double variance = avg.m2 / static_cast<double>(avg.count);
    const double deviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
    const AverageState done = avg;
    // The state is cleared before the recording check, so averaging keeps its period boundaries
    // even when nothing is recorded.
    avg = AverageState{};
    TicPortView& view = port.view;
    if (!switches.averageRecording && view.averageSubscription == 0) {
        return;
    }
    const std::string record = ApplyFileStyle(
        FormatC("%s %d %.13g %.13g %.13g %.13g\n",
                TicTimeStamp(context.calendar, switches.stampStyle).c_str(),
                static_cast<int>(done.count), deviation, done.mean, done.maximum, done.minimum),
        switches.fileStyle);
    if (switches.averageRecording) {
        sink.WriteAverageRecord(portNo, record);
    }
    Publish(view.averageSubscription, "AVERAGE", record);
    view.lastAverageText = record;
}

void CTicProcessor::ProcessStatisticsLine(int portNo, std::string_view data,
                                          const TicItemContext& context,
                                          const TicRecordSwitches& switches) {
    PortState& port = ports[static_cast<std::size_t>(portNo - 1)];
    // The caller passes only data containing a colon, so colon is never npos here.
    const std::size_t colon = data.find(':');
    const std::string_view key = TrimTicText(data.substr(0, colon));
    const std::string_view value = TrimTicText(data.substr(colon + 1));
    // "N" starts a new line with the stamp and the count. Each later key appends its value in µs,
    // or as given when it does not convert, and "MIN" closes and emits the line: N 100, MEAN
    // 1.5E-06, SDEV 2,5 ns, MAX 2 us and MIN 1 us give "0 100 1.500000 0.0025 2 1".
    if (key == "N") {
        port.statisticsText = TicTimeStamp(context.calendar, switches.stampStyle);
        port.statisticsText += ' ';
        port.statisticsText += value;
        return;
    }
    port.statisticsText += ' ';
    port.statisticsText += ToMicroseconds(value).value_or(std::string(value));
    if (key != "MIN") {
        return;
    }
    const std::string record = ApplyFileStyle(port.statisticsText, switches.fileStyle);
    port.statisticsText.clear();
    if (switches.averageRecording) {
        sink.WriteAverageRecord(portNo, record);
    }
    Publish(port.view.averageSubscription, "AVERAGE", record);
    port.view.lastAverageText = record;
}

}  // namespace horalux
