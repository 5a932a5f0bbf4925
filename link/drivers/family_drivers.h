// The u-blox, Garmin / generic NMEA and CMC receiver families.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/drivers/receiver_driver.h"

namespace horalux {

// An NMEA command with its checksum "*hh": a "*hh" the text already
// ends with is replaced, never followed by a second one.
[[nodiscard]] std::string NmeaFrame(std::string_view text);

// u-blox (interface modes "u-blox UBX" and "u-blox NMEA"): probe the
// version poll (4 s). Set-up: port configuration at the port's rate, the
// version poll up to three times, all periodic output off, the antenna
// settings, the mode's own message rates, the user's settings and the save
// of the configuration. Rate change: the u-blox column of the interface
// command's table. In UBX mode, once a minute at second 11: the poll of
// class 0x0B, identity 0x02 (leap-second information).
class CUbloxDriver final : public IReceiverDriver {
  public:
    [[nodiscard]] std::string_view Name() const override;
    [[nodiscard]] InterfaceMode ProbeMode() const override { return InterfaceMode::UbloxUbx; }
    [[nodiscard]] bool Serves(InterfaceMode mode) const override;
    [[nodiscard]] std::chrono::milliseconds ProbeTime() const override;
    bool Probe(CReceiverHub& hub) const override;
    [[nodiscard]] DriverStart Start(InterfaceMode mode) const override;
    [[nodiscard]] std::optional<bool> SetUp(IDriverSetUp& setUp, InterfaceMode mode) const override;
    [[nodiscard]] std::string RateChangeCommand(std::int32_t bitsPerSecond) const override;
    [[nodiscard]] std::string FrameCommand(std::string_view command) const override;
    [[nodiscard]] std::vector<std::string> MinuteRequests(InterfaceMode mode, std::int32_t second,
                                                          ReceiverModel model) const override;
    [[nodiscard]] std::string PeriodicRequest(InterfaceMode /*mode*/) const override { return {}; }
};

// Garmin NMEA and generic NMEA: probe "$PGRMC,A,0,100,,,,,,A,,1,2,8,30"
// (3 s, answered by any "$PGRM" sentence). Set-up: nothing for a generic
// receiver; for a Garmin "$PGRMO,,2", then "$PGRMO,GPGGA,1" awaited (the
// receiver is missing without an answer), the reference position, and the
// six sentences on. No rate change.
class CNmeaDriver final : public IReceiverDriver {
  public:
    [[nodiscard]] std::string_view Name() const override;
    [[nodiscard]] InterfaceMode ProbeMode() const override { return InterfaceMode::GarminNmea; }
    [[nodiscard]] bool Serves(InterfaceMode mode) const override;
    [[nodiscard]] std::chrono::milliseconds ProbeTime() const override;
    bool Probe(CReceiverHub& hub) const override;
    [[nodiscard]] DriverStart Start(InterfaceMode mode) const override;
    [[nodiscard]] std::optional<bool> SetUp(IDriverSetUp& setUp, InterfaceMode mode) const override;
    [[nodiscard]] std::string RateChangeCommand(std::int32_t /*bitsPerSecond*/) const override {
        return {};
    }
    [[nodiscard]] std::string FrameCommand(std::string_view command) const override;
    [[nodiscard]] std::vector<std::string> MinuteRequests(InterfaceMode /*mode*/,
                                                          std::int32_t /*second*/,
                                                          ReceiverModel /*model*/) const override {
        return {};
    }
    [[nodiscard]] std::string PeriodicRequest(InterfaceMode /*mode*/) const override { return {}; }
};

// CMC Allstar/Superstar (interface modes "CMC Allstar/Superstar" and "CMC
// Superstar Rx Only"): probe 01 2D (4 s), answered by a CMC message of the
// same identity; the messages go to the hub's CMC decoder. Set-up: nothing
// in receive-only mode; otherwise the output requests and the user's
// settings, sent even when the first command is not answered (whose answer
// is the run's result). No rate change is known.
class CCmcDriver final : public IReceiverDriver {
  public:
    [[nodiscard]] std::string_view Name() const override;
    [[nodiscard]] InterfaceMode ProbeMode() const override { return InterfaceMode::CmcAllstar; }
    [[nodiscard]] bool Serves(InterfaceMode mode) const override;
    [[nodiscard]] std::chrono::milliseconds ProbeTime() const override;
    bool Probe(CReceiverHub& hub) const override;
    [[nodiscard]] DriverStart Start(InterfaceMode mode) const override;
    [[nodiscard]] std::optional<bool> SetUp(IDriverSetUp& setUp, InterfaceMode mode) const override;
    [[nodiscard]] std::string RateChangeCommand(std::int32_t /*bitsPerSecond*/) const override {
        return {};
    }
    [[nodiscard]] std::string FrameCommand(std::string_view command) const override;
    [[nodiscard]] std::vector<std::string> MinuteRequests(InterfaceMode /*mode*/,
                                                          std::int32_t /*second*/,
                                                          ReceiverModel /*model*/) const override {
        return {};
    }
    [[nodiscard]] std::string PeriodicRequest(InterfaceMode /*mode*/) const override { return {}; }
};

}  // namespace horalux
