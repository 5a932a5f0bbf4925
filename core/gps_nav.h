// The navigation quantities that the decoders hand over: the current fix,
// DOPs, satellites used, speed, heading, fix type and fix dimension. The
// position object (averaging, reference location, formatting) derives from
// CGpsNavBase and supplies ReportFix. Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/receiver_state.h"

namespace horalux {

// Sends one command to the receiver. Engine thread only.
class IReceiverCommands {
  public:
    virtual ~IReceiverCommands();
    // bytes: one command frame without checksum and terminator, one byte per
    // char (for example "@@At" followed by 0xFF); the sender completes and
    // queues it.
    virtual void SendCommand(std::string_view bytes) = 0;
};

class CGpsNavBase {
  public:
    // state and commands must outlive this object; commands may be null (no
    // receiver to talk to), in which case nothing is sent.
    CGpsNavBase(const ReceiverState& state, IReceiverCommands* commands);
    virtual ~CGpsNavBase();
    CGpsNavBase(const CGpsNavBase&) = delete;
    CGpsNavBase& operator=(const CGpsNavBase&) = delete;

    // A position fix: latitude and longitude in degrees (north and east
    // positive), heights in metres above the ellipsoid and above mean sea
    // level; positionMode is the receiver settings' position mode. The
    // derived class stores the fix (StoreFix), updates its averages and
    // returns the position text to show.
    virtual std::string ReportFix(double latDeg, double lonDeg, double haeM, double mslM,
                                  int positionMode) = 0;

    // Dilutions of precision in the order GDOP, PDOP, HDOP, VDOP, TDOP. A
    // negative (or NaN) value means "not given" and keeps the old value.
    void SetDops(double gdopValue, double pdopValue, double hdopValue, double vdopValue,
                 double tdopValue);
    // Satellites used in the solution; negative is ignored.
    void SetSatsUsed(std::int32_t count);
    // Speed over ground, knots; negative (or NaN) is ignored.
    void SetSpeed(double knots);
    // Heading, degrees; negative (or NaN) is ignored.
    void SetHeading(double degrees);
    // -1 not known, 0 no fix, 1 too few satellites or unknown kind, 2 3-D fix,
    // 3 differential fix, 4 estimated (dead-reckoning) fix; below -1 ignored.
    void SetFixType(std::int32_t type);
    // 1 none, 2 two-dimensional (altitude hold), 3 three-dimensional. An
    // equal value does nothing. A new value is stored and, in Motorola Binary
    // mode, the receiver is asked for its position-hold status: "@@At" + 0xFF
    // for receivers with fewer than 12 channels (or an unknown count), else
    // "@@Gd" + 0xFF.
    void SetFixDimension(std::int32_t dimension);

    [[nodiscard]] double CurLatitude() const { return curLatitude; }    // degrees, north +
    [[nodiscard]] double CurLongitude() const { return curLongitude; }  // degrees, east +
    [[nodiscard]] double CurHae() const { return curHae; }  // metres above the ellipsoid
    [[nodiscard]] double CurMsl() const { return curMsl; }  // metres above mean sea level
    [[nodiscard]] double Gdop() const { return gdop; }
    [[nodiscard]] double Pdop() const { return pdop; }
    [[nodiscard]] double Hdop() const { return hdop; }
    [[nodiscard]] double Vdop() const { return vdop; }
    [[nodiscard]] double Tdop() const { return tdop; }
    [[nodiscard]] std::int32_t SatsUsed() const { return satsUsed; }  // -1 not known
    [[nodiscard]] double SpeedKnots() const { return speedKnots; }    // -1 not known
    [[nodiscard]] double Heading() const { return heading; }          // degrees; -1 not known
    [[nodiscard]] std::int32_t FixType() const { return fixType; }
    [[nodiscard]] std::int32_t FixDimension() const { return fixDimension; }  // 0 none yet
    // Fixes stored since construction: a record of a second tells from it
    // whether a fix came during that second.
    [[nodiscard]] std::uint64_t FixesStored() const { return fixesStored; }

  protected:
    // Stores the current fix (units as ReportFix).
    void StoreFix(double latDeg, double lonDeg, double haeM, double mslM);

    [[nodiscard]] const ReceiverState& State() const { return state; }

  private:
    const ReceiverState& state;
    IReceiverCommands* commands;

    double curLatitude = 0.0;
    double curLongitude = 0.0;
    double curHae = 0.0;
    double curMsl = 0.0;
    double gdop = 0.0;
    double pdop = 0.0;
    double hdop = 0.0;
    double vdop = 0.0;
    double tdop = 0.0;
    std::int32_t satsUsed = -1;
    double speedKnots = -1.0;
    double heading = -1.0;
    std::int32_t fixType = -1;
    std::int32_t fixDimension = 0;
    std::uint64_t fixesStored = 0;
};

}  // namespace horalux
