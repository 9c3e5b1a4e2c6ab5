// The road's play latency: the RTP timestamp a peer saw on the programme's first sounding frame
// against the engine's clock time of the transport position that frame has, and what the
// studio's transit delay says it should be.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

// `later` - `earlier` on the engine's sample clock taken to 32 bits, as RTP timestamps are.
std::int32_t ClockDifference(std::int64_t later, std::int64_t earlier);

struct PlayLatency {
    bool measured = false;
    std::int32_t samples = 0;  // timestamp minus the position's clock time
    // The studio's playback transit delay, by which it starts its tracks early: the engine's
    // period and the output latency of the node (a source sends a period the period after the
    // engine processed it).
    bool delayKnown = false;
    std::uint32_t period = 0, outputLatency = 0;

    std::int64_t TransitDelay() const {
        return std::int64_t{period} + std::int64_t{outputLatency};
    }
    // The timestamp leads the transport by exactly the transit delay.
    bool Explained() const { return measured && delayKnown && samples == -TransitDelay(); }
};

// `stamp`: the RTP timestamp of the frame at transport position `position`; `clockOffset`: the
// engine's clock time minus the transport position (the transport's clock).
PlayLatency MeasurePlayLatency(std::uint32_t stamp, std::int64_t clockOffset,
                               std::int64_t position);

// The summary's text after "latency play -> peer": the figure and what explains it, or, when
// the figure is not the transit delay, both.
std::string Describe(const PlayLatency& latency, unsigned rate);

}  // namespace demo
