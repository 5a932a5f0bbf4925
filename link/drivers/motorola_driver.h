// The Motorola-protocol families: the binary format ("@@" messages), the
// NMEA format ("$PMOTG" requests) and the LORAN format (short ASCII
// replies), with the receiver rate-change codes ("@@Wb").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decoders.h"
#include "link/drivers/receiver_driver.h"

namespace horalux {

// The Motorola receiver rate change "@@Wb" + two code bytes for 4800, 9600,
// 14400, 19200, 38400 and 57600 bit/s; empty for any other rate (the
// receiver has no code for it, so it is never told to change).
[[nodiscard]] std::string RateChangeCommand(std::int32_t bitsPerSecond);

// The two columns of the rate table of the "Set GPS Receiver Interface"
// command: the new interface "Motorola Binary", or "u-blox UBX" / "u-blox
// NMEA".
enum class InterfaceRateColumn { MotorolaBinary, Ublox };

// The code bytes of that command for 300 ... 57600 bit/s; nullopt for any
// other rate, 115200 included: no code is known for it, and announcing
// another rate would leave the port and the receiver on different rates.
[[nodiscard]] std::optional<std::array<std::uint8_t, 2>> InterfaceRateCode(
    std::int32_t bitsPerSecond, InterfaceRateColumn column);
// "@@Wb" + InterfaceRateCode; empty when the rate has no code.
[[nodiscard]] std::string InterfaceRateCommand(std::int32_t bitsPerSecond,
                                               InterfaceRateColumn column);

// A reply line of a Motorola receiver in its LORAN format is well formed when,
// without white space at its ends, it holds only letters and digits (an empty
// reply is well formed; the hub never takes an empty line as the answer to a
// probe, though).
[[nodiscard]] bool AcceptLoranReply(std::string_view text);

// The hub's LORAN reply handler (ReceiverDecoders::loran).
class CLoranReplyAcceptor final : public ILoranAcceptor {
  public:
    [[nodiscard]] bool AcceptLoranReply(std::string_view text) override {
        return horalux::AcceptLoranReply(text);
    }
};

// A Motorola binary command with its checksum byte (framed true);
// a text too short to be one is sent as it stands (framed false). "@@Cg"
// (position fix or idle) without its parameter byte gets 0x01, position
// fix: the receiver ignores the shorter form.
[[nodiscard]] std::string MotorolaFrame(std::string_view text, bool& framed);
// The LORAN-format command: text + ";*" + the exclusive-or of every
// character up to and including that "*", as two upper-case hexadecimal
// digits, + "<".
[[nodiscard]] std::string LoranFrame(std::string_view text);

// The timing error terms A and B (ns) of an identified Motorola-protocol
// receiver: 10, 500 for models 1, 2, 7; 10, 100 for 3 to 6, 8 to 12, 18, 19
// and 21 to 25; nullopt (left as they are) for any other code.
struct TimingErrorTerms {
    double aNs = 0.0;
    double bNs = 0.0;
};
[[nodiscard]] std::optional<TimingErrorTerms> TimingErrorTermsForModel(std::int32_t rxModel);

// Motorola binary: probe "@@Cj" (2 s); serves the Motorola run of the
// modes 0, 1 and 2 (the receiver is always identified in its binary
// format). Its set-up: the channel count probes, the outputs and probes
// ("@@Hb", "@@Bb", ..., the DGPS probe "@@Bh") and the user's settings.
// In binary mode, once a minute: the leap-second status ("@@Gj" for the
// 12-channel generation and the SSR group, "@@Bj" for the others) at second
// 20 and the UTC offset "@@Bo" at 21; the visible satellites "@@Bb" as the
// periodic request.
class CMotorolaBinaryDriver final : public IReceiverDriver {
  public:
    [[nodiscard]] std::string_view Name() const override;
    [[nodiscard]] InterfaceMode ProbeMode() const override { return InterfaceMode::MotorolaBinary; }
    [[nodiscard]] bool Serves(InterfaceMode mode) const override;
    [[nodiscard]] std::chrono::milliseconds ProbeTime() const override;
    bool Probe(CReceiverHub& hub) const override;
    [[nodiscard]] DriverStart Start(InterfaceMode mode) const override;
    [[nodiscard]] std::optional<bool> SetUp(IDriverSetUp& setUp, InterfaceMode mode) const override;
    [[nodiscard]] std::string RateChangeCommand(std::int32_t bitsPerSecond) const override {
        return horalux::RateChangeCommand(bitsPerSecond);
    }
    [[nodiscard]] std::string FrameCommand(std::string_view command) const override;
    [[nodiscard]] std::vector<std::string> MinuteRequests(InterfaceMode mode, std::int32_t second,
                                                          ReceiverModel model) const override;
    [[nodiscard]] std::string PeriodicRequest(InterfaceMode mode) const override;
};

// Motorola NMEA: probe "$PMOTG,ZDA,0001" (3 s). Its set-up runs once the
// receiver, identified in binary, was switched to its NMEA format: ZDA on
// (asked again after a second "@@Ci" when unanswered), GLL and VTG off, GGA,
// GSA, GSV and RMC on.
class CMotorolaNmeaDriver final : public IReceiverDriver {
  public:
    [[nodiscard]] std::string_view Name() const override { return "Motorola NMEA"; }
    [[nodiscard]] InterfaceMode ProbeMode() const override { return InterfaceMode::MotorolaNmea; }
    [[nodiscard]] bool Serves(InterfaceMode /*mode*/) const override { return false; }
    [[nodiscard]] std::chrono::milliseconds ProbeTime() const override;
    bool Probe(CReceiverHub& hub) const override;
    [[nodiscard]] DriverStart Start(InterfaceMode mode) const override;
    [[nodiscard]] std::optional<bool> SetUp(IDriverSetUp& setUp, InterfaceMode mode) const override;
    [[nodiscard]] std::string RateChangeCommand(std::int32_t bitsPerSecond) const override {
        return horalux::RateChangeCommand(bitsPerSecond);
    }
    [[nodiscard]] std::string FrameCommand(std::string_view command) const override;
    [[nodiscard]] std::vector<std::string> MinuteRequests(InterfaceMode /*mode*/,
                                                          std::int32_t /*second*/,
                                                          ReceiverModel /*model*/) const override {
        return {};
    }
    [[nodiscard]] std::string PeriodicRequest(InterfaceMode /*mode*/) const override { return {}; }
};

// Motorola LORAN: probe "T0" (2 s), answered by a reply AcceptLoranReply
// takes. Its set-up runs once the receiver was switched to the LORAN
// format: "T1" (queued as it is) and "Ready - Loran Mode".
class CLoranDriver final : public IReceiverDriver {
  public:
    [[nodiscard]] std::string_view Name() const override { return "Motorola LORAN"; }
    [[nodiscard]] InterfaceMode ProbeMode() const override { return InterfaceMode::MotorolaLoran; }
    [[nodiscard]] bool Serves(InterfaceMode /*mode*/) const override { return false; }
    [[nodiscard]] std::chrono::milliseconds ProbeTime() const override;
    bool Probe(CReceiverHub& hub) const override;
    [[nodiscard]] DriverStart Start(InterfaceMode mode) const override;
    [[nodiscard]] std::optional<bool> SetUp(IDriverSetUp& setUp, InterfaceMode mode) const override;
    [[nodiscard]] std::string RateChangeCommand(std::int32_t /*bitsPerSecond*/) const override {
        return {};  // the LORAN format has no rate change
    }
    [[nodiscard]] std::string FrameCommand(std::string_view command) const override {
        return LoranFrame(command);
    }
    [[nodiscard]] std::vector<std::string> MinuteRequests(InterfaceMode /*mode*/,
                                                          std::int32_t /*second*/,
                                                          ReceiverModel /*model*/) const override {
        return {};
    }
    [[nodiscard]] std::string PeriodicRequest(InterfaceMode /*mode*/) const override { return {}; }
};

}  // namespace horalux
