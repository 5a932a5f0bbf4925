/*
 * Stores the navigation values that the decoders hand over and counts the fixes stored. Each
 * setter filters its input, so a value marked as not given leaves the field unchanged. Only one
 * call can send anything to the receiver: a change of fix dimension in Motorola Binary mode with a
 * command sink sends a position-hold status request.
 */
#include "core/gps_nav.h"

namespace horalux {

namespace {

// A value that the receiver actually gave: not negative and not NaN.
bool Given(double value) {
    // NaN compares false, so it is rejected along with the negatives, while zero counts as given.
    return value >= 0.0;
}

void KeepIfGiven(double& field, double value) {
    if (Given(value)) {
        field = value;
    }
}

}  // namespace

IReceiverCommands::~IReceiverCommands() = default;

CGpsNavBase::CGpsNavBase(const ReceiverState& receiverState, IReceiverCommands* commandSink)
    : state(receiverState), commands(commandSink) {}

CGpsNavBase::~CGpsNavBase() = default;

void CGpsNavBase::SetDops(double gdopValue, double pdopValue, double hdopValue, double vdopValue,
                          double tdopValue) {
    KeepIfGiven(gdop, gdopValue);
    KeepIfGiven(pdop, pdopValue);
    KeepIfGiven(hdop, hdopValue);
    KeepIfGiven(vdop, vdopValue);
    KeepIfGiven(tdop, tdopValue);
}

void CGpsNavBase::SetSatsUsed(std::int32_t count) {
    if (count >= 0) {
        satsUsed = count;
    }
}

void CGpsNavBase::SetSpeed(double knots) {
    KeepIfGiven(speedKnots, knots);
}

void CGpsNavBase::SetHeading(double degrees) {
    KeepIfGiven(heading, degrees);
}

void CGpsNavBase::SetFixType(std::int32_t type) {
    // -1 (not known) is accepted; only values below it are dropped.
    if (type >= -1) {
        fixType = type;
    }
}

void CGpsNavBase::SetFixDimension(std::int32_t dimension) {
    // Comparing first means repeated reports of the same dimension send no request; for example,
    // 3, 3, 3 sends once.
    if (dimension == fixDimension) {
        return;
    }
    fixDimension = dimension;
    if (state.interfaceMode != InterfaceMode::MotorolaBinary || commands == nullptr) {
        return;
    }
    // Position-hold status request; parameter 0xFF asks for the current
    // setting. Receivers with 12 or more channels use the "Gd" form.
    std::string request = state.identity.rxChannels < 12 ? "@@At" : "@@Gd";
    request.push_back(static_cast<char>(0xFF));
    commands->SendCommand(request);
}

void CGpsNavBase::StoreFix(double latDeg, double lonDeg, double haeM, double mslM) {
    curLatitude = latDeg;
    curLongitude = lonDeg;
    curHae = haeM;
    curMsl = mslM;
    ++fixesStored;
}

}  // namespace horalux
