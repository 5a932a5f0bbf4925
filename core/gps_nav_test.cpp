/*
 * Unit tests for CGpsNavBase, run through a minimal derived class and a command sink that records
 * every frame sent. The fixture shares one state and one recorder. The table-driven tests build a
 * fresh state, recorder and object for each case, so that earlier calls cannot leak into later
 * ones.
 */
#include "core/gps_nav.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace horalux {
namespace {

class CRecordingCommands : public IReceiverCommands {
  public:
    // Each frame becomes a std::string, so tests compare bytes after the caller's view is gone.
    void SendCommand(std::string_view bytes) override { sent.emplace_back(bytes); }
    std::vector<std::string> sent;
};

// The smallest position object: stores the fix and reports it.
class CTestNav : public CGpsNavBase {
  public:
    using CGpsNavBase::CGpsNavBase;
    std::string ReportFix(double latDeg, double lonDeg, double haeM, double mslM,
                          int positionMode) override {
        StoreFix(latDeg, lonDeg, haeM, mslM);
        lastPositionMode = positionMode;
        return "fix";
    }
    int lastPositionMode = -1;
};

// Builds the five-byte frame that SetFixDimension sends: the four-character id plus the 0xFF
// parameter byte.
std::string Request(std::string_view id) {
    std::string bytes(id);
    bytes.push_back(static_cast<char>(0xFF));
    return bytes;
}

class GpsNavTest : public ::testing::Test {
  protected:
    ReceiverState state;
    CRecordingCommands commands;
    // Declared after state and commands, so both are constructed before nav binds to them.
    CTestNav nav{state, &commands};
};

TEST_F(GpsNavTest, StartsWithNothingGiven) {
    EXPECT_EQ(nav.Gdop(), 0.0);
    EXPECT_EQ(nav.Pdop(), 0.0);
    EXPECT_EQ(nav.Hdop(), 0.0);
    EXPECT_EQ(nav.Vdop(), 0.0);
    EXPECT_EQ(nav.Tdop(), 0.0);
    EXPECT_EQ(nav.SatsUsed(), -1);
    EXPECT_EQ(nav.SpeedKnots(), -1.0);
    EXPECT_EQ(nav.Heading(), -1.0);
    EXPECT_EQ(nav.FixType(), -1);
    EXPECT_EQ(nav.FixDimension(), 0);
}

TEST_F(GpsNavTest, ReportFixStoresTheCurrentFix) {
    EXPECT_EQ(nav.ReportFix(39.0926354, -104.6493196, 2270.68, 2292.38, 1), "fix");
    EXPECT_EQ(nav.CurLatitude(), 39.0926354);
    EXPECT_EQ(nav.CurLongitude(), -104.6493196);
    EXPECT_EQ(nav.CurHae(), 2270.68);
    EXPECT_EQ(nav.CurMsl(), 2292.38);
    EXPECT_EQ(nav.lastPositionMode, 1);
}

TEST_F(GpsNavTest, SetDopsKeepsValuesNotGiven) {
    struct Case {
        std::array<double, 5> given;
        std::array<double, 5> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zeros overwrite the seeds because zero counts as given; -0.01 and -1e9 are kept out just
    // like -1.
    const std::vector<Case> cases = {
        {{-1, 2.1, 1.2, -1, -1}, {1, 2.1, 1.2, 4, 5}},
        {{-1, -1, -1, -1, -1}, {1, 2, 3, 4, 5}},
        {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {{9.9, -0.01, 7, -1e9, 0.5}, {9.9, 2, 7, 4, 0.5}},
        {{nan, nan, 2.5, nan, nan}, {1, 2, 2.5, 4, 5}},
    };
    for (const Case& c : cases) {
        // There is no command sink because SetDops never sends, so null is enough here.
        CTestNav n(state, nullptr);
        // Seeding 1..5 first shows which positions were kept; for example, the first case keeps
        // GDOP 1, VDOP 4 and TDOP 5 and takes 2.1 and 1.2.
        n.SetDops(1, 2, 3, 4, 5);
        n.SetDops(c.given[0], c.given[1], c.given[2], c.given[3], c.given[4]);
        const std::array<double, 5> got = {n.Gdop(), n.Pdop(), n.Hdop(), n.Vdop(), n.Tdop()};
        EXPECT_EQ(got, c.expected) << "SetDops(" << c.given[0] << ", " << c.given[1] << ", "
                                   << c.given[2] << ", " << c.given[3] << ", " << c.given[4] << ")";
    }
}

TEST_F(GpsNavTest, SettersIgnoreValuesNotGiven) {
    nav.SetSatsUsed(7);
    nav.SetSatsUsed(-1);
    EXPECT_EQ(nav.SatsUsed(), 7);
    nav.SetSatsUsed(0);
    EXPECT_EQ(nav.SatsUsed(), 0);

    nav.SetSpeed(12.5);
    nav.SetSpeed(-0.1);
    // NaN is rejected like a negative.
    nav.SetSpeed(std::nan(""));
    EXPECT_EQ(nav.SpeedKnots(), 12.5);
    // Zero is a real speed and is stored.
    nav.SetSpeed(0.0);
    EXPECT_EQ(nav.SpeedKnots(), 0.0);

    nav.SetHeading(359.9);
    nav.SetHeading(-1.0);
    EXPECT_EQ(nav.Heading(), 359.9);
    nav.SetHeading(0.0);
    EXPECT_EQ(nav.Heading(), 0.0);

    nav.SetFixType(3);
    nav.SetFixType(-2);
    EXPECT_EQ(nav.FixType(), 3);
    nav.SetFixType(-1);  // "not known" is a value the receiver may report
    EXPECT_EQ(nav.FixType(), -1);
    nav.SetFixType(4);
    EXPECT_EQ(nav.FixType(), 4);
}

TEST_F(GpsNavTest, FixDimensionChangeAsksMotorolaReceiverForPositionHold) {
    struct Case {
        InterfaceMode mode;
        std::int32_t rxChannels;
        std::vector<std::string> sent;
    };
    // A channel count of -1 (unknown) falls on the "@@At" side of the fewer-than-12 test. Only
    // MotorolaBinary sends; RxOnly and the other modes store the dimension silently.
    const std::vector<Case> cases = {
        {InterfaceMode::MotorolaBinary, 8, {Request("@@At")}},
        {InterfaceMode::MotorolaBinary, 6, {Request("@@At")}},
        {InterfaceMode::MotorolaBinary, -1, {Request("@@At")}},
        {InterfaceMode::MotorolaBinary, 12, {Request("@@Gd")}},
        {InterfaceMode::MotorolaBinary, 16, {Request("@@Gd")}},
        {InterfaceMode::MotorolaBinaryRxOnly, 12, {}},
        {InterfaceMode::UbloxUbx, 16, {}},
        {InterfaceMode::Search, 8, {}},
    };
    for (const Case& c : cases) {
        ReceiverState s;
        s.interfaceMode = c.mode;
        s.identity.rxChannels = c.rxChannels;
        CRecordingCommands rec;
        CTestNav n(s, &rec);
        n.SetFixDimension(3);
        EXPECT_EQ(n.FixDimension(), 3);
        EXPECT_EQ(rec.sent, c.sent)
            << "mode " << InterfaceModeNumber(c.mode) << ", " << c.rxChannels << " channels";
        // Checks that Request and the code agree on exactly one parameter byte after the
        // four-character id.
        ASSERT_TRUE(rec.sent.empty() || rec.sent[0].size() == 5U) << "one parameter byte";
    }
}

TEST_F(GpsNavTest, FixDimensionSendsOnlyOnChange) {
    state.interfaceMode = InterfaceMode::MotorolaBinary;
    state.identity.rxChannels = 12;
    // The fixture's nav reads state through its reference, so setting the mode and channels above
    // already affects it.
    nav.SetFixDimension(3);
    nav.SetFixDimension(3);
    nav.SetFixDimension(3);
    EXPECT_EQ(commands.sent.size(), 1U);
    nav.SetFixDimension(2);
    nav.SetFixDimension(2);
    EXPECT_EQ(nav.FixDimension(), 2);
    // Going from 3 to 2 is a change and sends a second "@@Gd"; the repeated 2 sends nothing.
    EXPECT_EQ(commands.sent, (std::vector<std::string>{Request("@@Gd"), Request("@@Gd")}));
    nav.SetFixDimension(0);  // back to the start value is a change too
    EXPECT_EQ(commands.sent.size(), 3U);
}

TEST_F(GpsNavTest, FixDimensionWithoutCommandSinkStillStores) {
    state.interfaceMode = InterfaceMode::MotorolaBinary;
    // With a null sink the dimension is still stored, and the Motorola branch returns before
    // sending.
    CTestNav n(state, nullptr);
    n.SetFixDimension(2);
    EXPECT_EQ(n.FixDimension(), 2);
}

}  // namespace
}  // namespace horalux
