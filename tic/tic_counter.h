// What a counter sends and is sent: the networked counter's reply parser
// (identification and readings), its set-up commands per model, and the
// serial counter's line assembly. No I/O here; the link threads use them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace horalux {

// Counter models a networked counter identifies as.
enum class CounterModel : std::int32_t {
    Unknown = 0,
    Model53220A = 1,
    Model53230A = 2,
    Model1105 = 3,
};

// The queued item of a networked counter: "%i %.14e" (port 1..8, reading in
// seconds).
[[nodiscard]] std::string FormatTcpTicItem(int port, double seconds);
// The queued item of a serial counter: "%i %s" (port, the line unchanged).
[[nodiscard]] std::string FormatSerialTicItem(int port, std::string_view line);

// The networked counter's replies, one byte at a time: printable characters
// make a line of at most kMaxLine characters (further ones are dropped), CR
// or LF ends it. A finished line first identifies the model while none is
// known ("53220A", "53230A", "Model 1105" in it); then the number that starts
// at its first '+' is a reading in seconds. A line without '+', or whose
// number does not parse or is not finite, gives no reading.
class CScpiReplyParser {
  public:
    static constexpr std::size_t kMaxLine = 255;

    // Calls onReading(seconds) for each reading in bytes.
    void Feed(std::string_view bytes, const std::function<void(double seconds)>& onReading);
    [[nodiscard]] CounterModel Model() const { return model; }
    // Lines that ended without a reading (prompts, echoes, garbage).
    [[nodiscard]] std::uint64_t OtherLines() const { return otherLines; }

  private:
    void FinishLine(const std::function<void(double)>& onReading);
    CounterModel model = CounterModel::Unknown;
    std::string line;
    std::uint64_t otherLines = 0;
};

// The reading of one reply line ("+1.234E-07"): the number from the first
// '+'; nothing without one or when it is not a finite number.
[[nodiscard]] bool ParseScpiReading(std::string_view line, double& seconds);

// The set-up commands of a model, in the order sent, without terminators.
[[nodiscard]] std::vector<std::string_view> CounterSetUpCommands(CounterModel model);
// Each command ends with LF for the 53220A and 53230A, CR for the 1105.
[[nodiscard]] std::string_view CounterTerminator(CounterModel model);

// The serial counter's bytes into lines: printable characters are appended,
// CR ends the line, every other byte is ignored; a line that has reached
// kMaxLine characters is emptied before the next character is added.
class CTicLineAssembler {
  public:
    static constexpr std::size_t kMaxLine = 800;
    void Feed(std::string_view bytes, const std::function<void(std::string_view line)>& onLine);

  private:
    std::string line;
};

}  // namespace horalux
