// What the UBX decoder needs from the engine: everything the NMEA decoder
// needs (a u-blox receiver mixes NMEA texts into its UBX stream, and both
// decoders serve the same view), plus the raw data window's state and the
// binary GPS data log (an optional part, UbxHostParts). Engine thread
// only; never calls back into a decoder.
#pragma once

#include <string_view>

#include "protocols/nmea/nmea_host.h"

namespace horalux {

// The binary GPS data log: it gets every UBX message whole (0xB5 through
// CK_B) and decides whether it is recording.
class IUbxBinaryLog {
  public:
    virtual ~IUbxBinaryLog() = default;
    virtual void WriteBinaryLog(std::string_view message) = 0;
};

// The optional parts of a UBX decoder's host (those of NmeaHostParts and
// the binary log); null: not there.
struct UbxHostParts {
    NmeaHostParts nmea;
    IUbxBinaryLog* binaryLog = nullptr;
};

class IUbxHost : public INmeaHost {
  public:
    // The GPS raw data window is open, so each message's details line is
    // wanted (as it is when a PVT log record is due).
    [[nodiscard]] virtual bool RawWindowOpen() const = 0;
    // Someone reads the text the decoder returns for each message (the hub
    // echoes it to the raw data queue, which initialisation waits on). When
    // false, as in a replay that only counts what was recognised, the
    // decoder builds no text and returns "\n" for a recognised message.
    [[nodiscard]] virtual bool MessageTextWanted() const = 0;
};

// Besides the INmeaHost contract, the UBX decoder reads
// State().navigationState as what the status bar's navigation pane shows:
// SetNavigationState must store every value >= 0 there.

}  // namespace horalux
