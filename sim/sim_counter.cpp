#include "sim/sim_counter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

namespace horalux::sim {

namespace {

constexpr std::int32_t kCounterRate = 9600;
constexpr double kSecondUs = 1000000.0;
constexpr std::string_view kPrompt = "53220A> ";
// The answer to an empty line: who the counter is, then the prompt.
constexpr std::string_view kBanner = "Keysight 53220A Universal Counter (SIMULATED)\r\n";

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Fixed or scientific text of a value in the C locale.
std::string Number(double value, std::chars_format format, int precision) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    return std::string(buffer, result.ptr);
}

// What both counters share: the measurement, the command record, the output.
class CSimCounterBase : public ISimReceiver {
  public:
    explicit CSimCounterBase(const SimCounterScenario& scenario) : source(scenario) {}
    [[nodiscard]] std::int32_t Rate() const override { return kCounterRate; }
    [[nodiscard]] SimFormat Format() const override { return SimFormat::Nmea; }
    [[nodiscard]] bool PpsOn() const override { return false; }
    [[nodiscard]] std::string TakeOutput() override { return std::exchange(output, {}); }
    [[nodiscard]] const std::vector<std::string>& CommandRecord() const override {
        return commands;
    }
    void ClearCommandRecord() override { commands.clear(); }
    void PowerCycle() override {}
    [[nodiscard]] const std::optional<SimCounterReading>& Last() const { return last; }

  protected:
    SimCounterReading MeasureEdge(std::int64_t utcSeconds) {
        last = source.Measure(utcSeconds);
        return *last;
    }
    CSimCounterSource source;
    std::string output;
    std::vector<std::string> commands;
    std::optional<SimCounterReading> last;
};

// A networked counter on its SCPI socket: an empty line gets its banner and
// the prompt, every other line the prompt; "Read?" is answered after the next edge with the reading
// in seconds, "+%.14e"; before "CONF:TINT" it has no measurement and answers with the SCPI
// not-a-number 9.91E+37.
class CSimScpiCounter final : public CSimCounterBase {
  public:
    using CSimCounterBase::CSimCounterBase;
    [[nodiscard]] std::string_view Name() const override { return kSimScpiCounterName; }
    [[nodiscard]] std::string Description() const override {
        return "SIMULATED time interval counter 53220A (SCPI)";
    }
    void Receive(std::string_view bytes) override {
        // CR, LF and CR LF each end one line.
        for (const char c : bytes) {
            const bool crLf = c == '\n' && lastWasCr;
            lastWasCr = c == '\r';
            if (c != '\r' && c != '\n') {
                line += c;
            } else if (!crLf) {
                Command(std::exchange(line, {}));
            }
        }
    }
    void OnSecond(std::int64_t utcSeconds) override {
        const SimCounterReading reading = MeasureEdge(utcSeconds);
        if (readsPending == 0) {
            return;
        }
        --readsPending;
        const std::string value =
            configured ? Number(reading.readingUs / kSecondUs, std::chars_format::scientific, 14)
                       : std::string("9.91000000000000e+37");
        output += "+" + value + "\n" + std::string(kPrompt);
    }

  private:
    void Command(const std::string& command) {
        if (command.empty()) {
            output += kBanner;
            output += kPrompt;
            return;
        }
        commands.push_back(PrintableCommand(command));
        if (command == "Read?" || command == "READ?") {
            ++readsPending;
            return;
        }
        if (command == "CONF:TINT (@1),(@2)") {
            configured = true;
        } else if (command == "SYST:COMM:LAN:CONT?") {
            output += "5025\n";
        }
        output += kPrompt;
    }
    std::string line;
    bool lastWasCr = false;
    bool configured = false;
    std::int32_t readsPending = 0;
};

// A serial counter that prints each reading as "%.6f us" + CR LF.
class CSimSerialCounter final : public CSimCounterBase {
  public:
    using CSimCounterBase::CSimCounterBase;
    [[nodiscard]] std::string_view Name() const override { return kSimSerialCounterName; }
    [[nodiscard]] std::string Description() const override {
        return "SIMULATED time interval counter (serial, one line per second)";
    }
    void Receive(std::string_view bytes) override {
        if (!bytes.empty()) {
            commands.push_back(PrintableCommand(bytes));
        }
    }
    void OnSecond(std::int64_t utcSeconds) override {
        const SimCounterReading reading = MeasureEdge(utcSeconds);
        output += Number(reading.readingUs, std::chars_format::fixed, 6) + " us\r\n";
    }
};

}  // namespace

CSimCounterSource::CSimCounterSource(const SimCounterScenario& counterScenario)
    : scenario(counterScenario), random(counterScenario.noiseSeed) {}

SimCounterReading CSimCounterSource::Measure(std::int64_t edgeUtcSecond) {
    std::normal_distribution<double> white(0.0, scenario.whiteNoiseNs);
    std::normal_distribution<double> step(0.0, scenario.randomWalkNs);
    walkNs += scenario.randomWalkNs > 0.0 ? step(random) : 0.0;
    const double noiseNs = scenario.whiteNoiseNs > 0.0 ? white(random) : 0.0;
    SimCounterReading r;
    r.sawtoothPs = SimSawtoothPs(scenario.sawtoothSeed, edgeUtcSecond, scenario.sawtoothLimitPs);
    r.trueOffsetUs = scenario.offsetUs + walkNs * 0.001;
    // The GPS pulse comes sawtooth late: it shortens an interval it starts
    // and lengthens one it ends.
    const double sawtoothUs = r.sawtoothPs * 1e-6;
    r.readingUs = scenario.startOnGpsPulse
                      ? r.trueOffsetUs - sawtoothUs + noiseNs * 0.001
                      : kSecondUs - r.trueOffsetUs + sawtoothUs + noiseNs * 0.001;
    return r;
}

std::vector<std::string_view> SimCounterNames() {
    return {kSimScpiCounterName, kSimSerialCounterName};
}

std::unique_ptr<ISimReceiver> MakeSimCounter(std::string_view name,
                                             const SimCounterScenario& scenario) {
    if (SameName(name, kSimScpiCounterName)) {
        return std::make_unique<CSimScpiCounter>(scenario);
    }
    if (SameName(name, kSimSerialCounterName)) {
        return std::make_unique<CSimSerialCounter>(scenario);
    }
    return nullptr;
}

std::int32_t SimSawtoothLimitPs(std::string_view receiverName) {
    // The u-blox receiver reports its pulse's sawtooth in ps; every other
    // simulated receiver that reports one speaks the Motorola protocol.
    return SameName(receiverName, "u-blox") ? kUbloxSawtoothLimitPs : kOncoreSawtoothLimitPs;
}

const SimCounterReading* LastCounterReading(const ISimReceiver& counter) {
    const auto* base = dynamic_cast<const CSimCounterBase*>(&counter);
    return base != nullptr && base->Last() ? &*base->Last() : nullptr;
}

}  // namespace horalux::sim
