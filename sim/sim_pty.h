// A simulated receiver on a pseudo-terminal: the program opens the slave
// device (or a symbolic link to it) as it opens a serial port.
//
// The transport keeps a slave descriptor of its own open in raw mode, so
// that the line never hangs up between two programs and the receiver never
// reads its own output echoed back. Before it moves bytes either way it
// reads the line settings the program set on the slave (TCGETS2 on the
// master returns the slave's termios): while the rate or the 8N1 framing
// differs from the receiver's, both directions are garbled as a UART at the
// wrong rate garbles them. A pseudo-terminal has no modem lines, so no 1PPS
// reaches the program this way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/byte_link.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sim/sim_receiver.h"
#include "sim/sim_stream.h"

namespace horalux::sim {

class CSimPtyTransport {
  public:
    // REQUIRES: loop, clock and receiver outlive this object. Loop thread.
    CSimPtyTransport(IEventLoop& loop, const IClock& clock, ISimReceiver& receiver,
                     SimFaults faults = {});
    // Closes (and removes the link).
    ~CSimPtyTransport();
    CSimPtyTransport(const CSimPtyTransport&) = delete;
    CSimPtyTransport& operator=(const CSimPtyTransport&) = delete;

    // Loop thread. Makes the pseudo-terminal (posix_openpt, grantpt,
    // unlockpt), sets its slave to the receiver's rate, raw 8N1, links
    // linkPath to the slave when linkPath is not empty (a symbolic link left
    // there by an earlier run is replaced; any other file is not) and
    // starts the receiver. On failure nothing is left open and the text
    // names the reason.
    [[nodiscard]] LinkResult Open(const std::string& linkPath = {});
    // Loop thread. Stops the receiver, removes the link when it still
    // points at this slave, closes both sides. Harmless when not open.
    void Close();

    [[nodiscard]] bool IsOpen() const { return masterFd >= 0; }
    // "/dev/pts/N"; empty when not open.
    [[nodiscard]] const std::string& DevicePath() const { return devicePath; }
    // The link made by Open; empty when none.
    [[nodiscard]] const std::string& LinkPath() const { return linkPath; }

    // Loop thread. Whether the program's side of the line is set as the
    // receiver's: the rate (output speed, or the input speed when that is
    // 0) equals receiverRate and the framing is 8 data bits, no parity,
    // 1 stop bit. True when the settings cannot be read.
    [[nodiscard]] bool SettingsMatch(std::int32_t receiverRate) const;

    // Called on the loop thread with each command the receiver recorded.
    void SetCommandHandler(std::function<void(const std::string&)> handler);

  private:
    void OnMasterReadable(short revents);
    [[nodiscard]] std::size_t WriteMaster(std::string_view bytes);

    IEventLoop& loop;
    ISimReceiver& receiver;
    std::unique_ptr<CSimStream> stream;
    int masterFd = -1;
    int slaveFd = -1;  // kept open: no hang-up, no echo
    IEventLoop::WatchId watch = 0;
    std::string devicePath;
    std::string linkPath;
};

}  // namespace horalux::sim
