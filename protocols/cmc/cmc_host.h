// What the CMC decoder needs from the engine: everything the NMEA decoder
// needs (the fix report; the CMC messages play the parts of NMEA RMC and
// ZDA in the same receiver state), the geoid separation and the raw data
// window's state, all pure; and optional parts (CmcHostParts): the NMEA
// decoder's display and log parts, the binary GPS data log and the status
// bar's message field. Engine thread only; never calls back into a
// decoder.
#pragma once

#include <string_view>

#include "protocols/nmea/nmea_host.h"

namespace horalux {

// The binary GPS data log: it gets every CMC message whole (SOH through the
// checksum) and decides whether it is recording.
class ICmcBinaryLog {
  public:
    virtual ~ICmcBinaryLog() = default;
    virtual void WriteBinaryLogMessage(std::string_view message) = 0;
};

// The status bar's message field.
class ICmcStatusBar {
  public:
    virtual ~ICmcStatusBar() = default;
    virtual void ShowStatusBarMessage(std::string_view text) = 0;
};

// The optional parts of a CMC decoder's host; null: not there.
struct CmcHostParts {
    NmeaHostParts nmea;
    ICmcBinaryLog* binaryLog = nullptr;
    ICmcStatusBar* statusBar = nullptr;
};

class ICmcHost : public INmeaHost {
  public:
    // Height of the geoid above the WGS 84 ellipsoid at a place, metres:
    // the height above mean sea level is the ellipsoid height minus it.
    [[nodiscard]] virtual double GeoidSeparation(double latDeg, double lonDeg) const = 0;
    // The GPS raw data window is open, so each message's details line is
    // wanted (as it is when a PVT log record is due).
    [[nodiscard]] virtual bool RawWindowOpen() const = 0;
    // Someone reads the text the decoder returns for each message (the hub
    // echoes it to the raw data queue). When false, as in a replay that
    // only counts what was recognised, the decoder returns "\n" for a
    // recognised message (a known identity with its whole layout) and
    // empty for any other.
    [[nodiscard]] virtual bool MessageTextWanted() const = 0;
};

}  // namespace horalux
