// What the engine asks of the GPS port side (serial port or TCP link and its
// threads). Implemented by CGpsPort; faked in engine tests. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

namespace horalux {

class IGpsPortControl {
  public:
    virtual ~IGpsPortControl() = default;
    // Stops whatever runs, empties gpsRxList and gpsTxList, and opens the
    // configured port or TCP link with fresh threads. False (and the reason
    // through the notifier) when it could not be opened; the engine then
    // works on without a receiver.
    virtual bool OpenGpsPort() = 0;
    // Changes the rate of the open serial port, then waits 250 ms. False when
    // no serial port is open or the change failed.
    virtual bool SetGpsPortRate(std::int32_t bitsPerSecond) = 0;
    // No further 1PPS edges are captured until RearmPpsCapture or the port
    // is reopened (the 1PPS input carries 100 pulses per second).
    virtual void StopPpsCapture() = 0;
    // Captures 1PPS edges again on the open port after StopPpsCapture (the
    // receiver is back at one pulse per second), without reopening it.
    // Nothing when capture runs, no port is open or no 1PPS line is set.
    virtual void RearmPpsCapture() = 0;
    // Stops the threads and closes the port (also done by the destructor).
    virtual void CloseGpsPort() = 0;
    // Human-readable state for status outputs ("/dev/ttyUSB0 9600 8N1",
    // "TCP 192.168.1.5:9761 connected", "not open").
    [[nodiscard]] virtual std::string Describe() const = 0;
};

}  // namespace horalux
