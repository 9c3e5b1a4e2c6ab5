/*
 * Tests the playback latency figure and the sentence that explains it. A table puts
 * MeasurePlayLatency through clock wraps and a negative offset; the later tests check Explained
 * and Describe against figures that match the transit delay, miss it or have none to compare with.
 */
#include "examples/play_latency.h"

#include <gtest/gtest.h>

namespace demo {
namespace {

// The expected figure is the stamp less the low 32 bits of clockOffset + position, read as signed.
// In the wrapped case 0x10 - 0xFFFFFFF0 gives 0x20, not a large negative number.
struct LatencyCase {
    const char* name;
    std::uint32_t stamp;
    std::int64_t clockOffset, position;
    std::int32_t samples;
};

// The engine's clock runs on 64 bits, the timestamp on its low 32.
const LatencyCase kLatencyCases[] = {
    {"timestamp leads", 1000 - 128, 1000, 0, -128},
    {"timestamp lags", 1100, 1000, 0, 100},
    {"later position", 5000 - 128, 1000, 4000, -128},
    {"negative clock offset (a pre-roll)", 100, -24000, 24028, 72},
    {"clock past 32 bits, timestamp wrapped", 0x00000010u, 0x1FFFFFFF0ll, 0, 0x20},
    {"timestamp before the wrap, clock after it", 0xFFFFFF80u, 0x100000000ll, 0, -128},
    {"clock before the wrap, timestamp after it", 0x00000040u, 0xFFFFFFC0ll, 0, 128},
};

TEST(PlayLatencyTest, FigureIsTheTimestampAgainstThePositionsClockTime) {
    for (const LatencyCase& c : kLatencyCases) {
        SCOPED_TRACE(c.name);
        const PlayLatency latency = MeasurePlayLatency(c.stamp, c.clockOffset, c.position);
        EXPECT_TRUE(latency.measured);
        EXPECT_EQ(latency.samples, c.samples);
    }
}

// Sets the fields by hand, delayKnown among them, so that a figure can be paired with a transit
// delay it does not match.
PlayLatency Measured(std::int32_t samples, std::uint32_t period, std::uint32_t output) {
    PlayLatency latency;
    latency.measured = true;
    latency.samples = samples;
    latency.delayKnown = true;
    latency.period = period;
    latency.outputLatency = output;
    return latency;
}

// The sentence gives the transit delay that the figure shows, period and output latency both.
TEST(PlayLatencyTest, SentenceAgreesWithTheFigure) {
    const PlayLatency two = Measured(-128, 64, 64);
    EXPECT_TRUE(two.Explained());
    EXPECT_EQ(Describe(two, 48000),
              "-128 samples (-2.67 ms), the RTP timestamp on the wire against the time the "
              "transport plays the position, which the timestamp leads by the studio's transit "
              "delay of 128 samples: the engine's period of 64 and the node's output latency of "
              "64 (a source sends a period the period after the engine processed it)");

    // A figure of one period with a transit delay of two is not explained, and says so.
    const PlayLatency one = Measured(-64, 64, 64);
    // 64 samples at 48 kHz are 1.33 ms, but period and output latency add up to 128.
    EXPECT_FALSE(one.Explained());
    const std::string text = Describe(one, 48000);
    EXPECT_EQ(text.rfind("-64 samples (-1.33 ms)", 0), 0u) << text;
    EXPECT_NE(text.find("NOT the studio's transit delay of 128 samples"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("which the timestamp leads by"), std::string::npos) << text;

    EXPECT_FALSE(Measured(128, 64, 64).Explained());  // the sign counts
    EXPECT_TRUE(Measured(-64, 64, 0).Explained());     // a node without output latency
}

TEST(PlayLatencyTest, WhatWasNotReadIsSaid) {
    EXPECT_EQ(Describe(PlayLatency{}, 48000), "not measured");
    // 872 - 1000 is -128, the figure explained above, yet no delay was filled in here: the figure
    // is still given and the delay said to be unread.
    PlayLatency unread = MeasurePlayLatency(872, 1000, 0);
    EXPECT_FALSE(unread.Explained());
    const std::string text = Describe(unread, 48000);
    EXPECT_NE(text.find("-128 samples"), std::string::npos) << text;
    EXPECT_NE(text.find("the studio's transit delay was not read"), std::string::npos) << text;
}

}  // namespace
}  // namespace demo
