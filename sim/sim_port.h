// The in-process transport of a simulated receiver: it stands where CGpsPort
// stands, on the engine's own event loop, so that the whole program (or a
// test on virtual time) runs against a simulated receiver with no serial
// port. It plays the receive thread (frames the receiver's bytes into
// gpsRxList and posts the data notification under gpsPostSem), the transmit
// thread (takes the commands from gpsTxList, adds CR LF unless a command
// starts with 0x10, and hands them to the receiver) and the 1PPS capture
// (at each whole second of the clock, while the receiver's 1PPS is on and no
// initialisation runs, stores nothing itself but posts the edge with its PC
// stamp under ppsPostSem).
//
// The port's rate is what SetGpsPortRate set; while it differs from the
// receiver's own rate, bytes in both directions are garbled as a real UART
// garbles them. Output reaches the framer no faster than the line carries it
// (rate / 10 bytes per second), in pieces every 10 ms of loop time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "core/receiver_state.h"
#include "link/framers.h"
#include "link/gps_port_control.h"
#include "link/hand_over.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sim/sim_receiver.h"

namespace horalux::sim {

class CSimPortControl final : public IGpsPortControl {
  public:
    // onGpsData and onPps are called as tasks posted to loop, like CGpsPort's.
    // REQUIRES: everything given outlives this object.
    CSimPortControl(IEventLoop& loop, GpsHandOver& handOver, const IClock& clock,
                    ISimReceiver& receiver, std::function<void()> onGpsData,
                    std::function<void(PcStamp)> onPps, std::int32_t portRate = 9600,
                    SimFaults faults = {});
    ~CSimPortControl() override;
    CSimPortControl(const CSimPortControl&) = delete;
    CSimPortControl& operator=(const CSimPortControl&) = delete;

    // IGpsPortControl. OpenGpsPort starts the timers (always succeeds);
    // SetGpsPortRate changes the port's rate (any positive rate) and lets the
    // loop run 250 ms; CloseGpsPort stops everything.
    bool OpenGpsPort() override;
    bool SetGpsPortRate(std::int32_t bitsPerSecond) override;
    void StopPpsCapture() override;
    void RearmPpsCapture() override;
    void CloseGpsPort() override;
    // "SIMULATED <receiver description> at <rate> bit/s" (or "..., not open").
    [[nodiscard]] std::string Describe() const override;

    [[nodiscard]] std::int32_t PortRate() const { return portRate; }
    [[nodiscard]] bool IsOpen() const { return open; }
    // Edges posted to the engine since the port was made (1PPS and 100 PPS),
    // and the times the port was opened.
    [[nodiscard]] std::uint64_t EdgesPosted() const;
    [[nodiscard]] std::uint64_t OpenCount() const;
    // 1PPS capture was stopped (StopPpsCapture) and not re-armed since.
    [[nodiscard]] bool PpsCaptureStopped() const;
    [[nodiscard]] ISimReceiver& Receiver() { return receiver; }

  private:
    struct Impl;
    // Loop thread. Every 10 ms and at each whole second while open: hands
    // the queued commands to the receiver, gives it its second (and the
    // 1PPS edge to the engine), takes what it sent and feeds as much of it
    // to the framer as the line carried since the last tick.
    void Tick();
    void Transmit();
    void CheckSecond();
    void CheckHundredPps();
    // Posts one edge at `at` under ppsPostSem, unless capture is stopped or
    // an initialisation runs.
    void PostEdge(UtcTime at);
    void Deliver(double elapsedS);
    // A one-shot timer at the clock's next whole second.
    void ScheduleSecond();

    IEventLoop& loop;
    GpsHandOver& handOver;
    const IClock& clock;
    ISimReceiver& receiver;
    std::function<void()> onGpsData;
    std::function<void(PcStamp)> onPps;
    std::int32_t portRate;
    SimFaults faults;
    bool open = false;
    std::unique_ptr<Impl> impl;
};

}  // namespace horalux::sim
