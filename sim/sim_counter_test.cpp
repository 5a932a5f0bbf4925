/*
 * Checks the simulated counters against their measurement model: with noise off, a reading is the
 * scenario offset moved by the receiver's sawtooth, with the sign set by which pulse starts the
 * interval. Also covers the SCPI counter's banner, prompts and deferred Read? replies, the serial
 * counter's line format, and lookup by name.
 */
#include "sim/sim_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace horalux::sim {
namespace {

TEST(SimCounter, ReadingsCarryOffsetNoiseAndTheReceiversSawtoothWithTheRightSign) {
    const struct {
        bool startOnGps;
        double sign;  // reading = base + sign * sawtooth
        double base;
    } cases[] = {{true, -1.0, 12.345}, {false, 1.0, 1000000.0 - 12.345}};
    for (const auto& c : cases) {
        SimCounterScenario s;
        s.whiteNoiseNs = 0.0;
        s.randomWalkNs = 0.0;
        s.startOnGpsPulse = c.startOnGps;
        CSimCounterSource source(s);
        bool sawtoothVaries = false;
        for (std::int64_t t = 1000; t < 1020; ++t) {
            const SimCounterReading r = source.Measure(t);
            EXPECT_EQ(r.sawtoothPs, SimSawtoothPs(s.sawtoothSeed, t, kOncoreSawtoothLimitPs));
            EXPECT_NEAR(r.readingUs, c.base + c.sign * r.sawtoothPs * 1e-6, 1e-9);
            EXPECT_LE(std::abs(r.sawtoothPs), kOncoreSawtoothLimitPs);
            // The extra Measure of a later edge leaves later readings unchanged here, because with
            // both deviations zero Measure draws no random numbers.
            sawtoothVaries = sawtoothVaries || r.sawtoothPs != source.Measure(t + 100).sawtoothPs;
        }
        EXPECT_TRUE(sawtoothVaries);
    }
}

TEST(SimCounter, ScpiCounterPromptsIdentifiesAndAnswersReadAfterTheEdge) {
    std::unique_ptr<ISimReceiver> counter = MakeSimCounter("53220a", SimCounterScenario{});
    ASSERT_NE(counter, nullptr);
    counter->Receive("\r\n");
    EXPECT_EQ(counter->TakeOutput(), "Keysight 53220A Universal Counter (SIMULATED)\r\n53220A> ");
    counter->Receive("Read?\r\n");
    // Read? is only queued; the reply is written when the next edge is measured.
    counter->OnSecond(5000);
    // Not configured yet: the SCPI not-a-number.
    EXPECT_EQ(counter->TakeOutput(), "+9.91000000000000e+37\n53220A> ");
    counter->Receive("CONF:TINT (@1),(@2)\n");
    EXPECT_EQ(counter->TakeOutput(), "53220A> ");
    counter->OnSecond(5001);  // no Read? pending: nothing said
    EXPECT_EQ(counter->TakeOutput(), "");
    counter->Receive("Read?\r\n");
    counter->OnSecond(5002);
    const std::string reply = counter->TakeOutput();
    ASSERT_EQ(reply.front(), '+');
    const SimCounterReading* last = LastCounterReading(*counter);
    ASSERT_NE(last, nullptr);
    // The SCPI reply is in seconds, so scaling by 1e6 compares it with readingUs.
    EXPECT_NEAR(std::stod(reply.substr(1)) * 1e6, last->readingUs, 1e-9);
    EXPECT_EQ(counter->CommandRecord().back(), "Read?");
}

TEST(SimCounter, SerialCounterPrintsOneLinePerSecond) {
    std::unique_ptr<ISimReceiver> counter = MakeSimCounter("serial", SimCounterScenario{});
    ASSERT_NE(counter, nullptr);
    counter->OnSecond(7000);
    const std::string line = counter->TakeOutput();
    ASSERT_GE(line.size(), 6U);
    EXPECT_EQ(line.substr(line.size() - 5), " us\r\n");
    // std::stod stops at the space before "us", so it parses only the six-decimal value.
    EXPECT_NEAR(std::stod(line), LastCounterReading(*counter)->readingUs, 1e-6);
    EXPECT_EQ(MakeSimCounter("hp5370", SimCounterScenario{}), nullptr);
    EXPECT_EQ(SimSawtoothLimitPs("u-blox"), kUbloxSawtoothLimitPs);
    // Any name other than u-blox gets the Oncore limit.
    EXPECT_EQ(SimSawtoothLimitPs("M12+"), kOncoreSawtoothLimitPs);
}

}  // namespace
}  // namespace horalux::sim
