/*
 * Works out how far an RTP timestamp lies from the time the transport plays a position, and puts
 * the result into words. MeasurePlayLatency fills in only the difference. Describe also reads the
 * period, the output latency and delayKnown, so the caller sets those in between if the delay is
 * to be explained.
 */
#include "examples/play_latency.h"

#include <cstdio>

namespace demo {

// Subtracts modulo 2^32 and reads the result as signed, so a wrapped clock does no harm: later 5
// and earlier 4294967290 give 11. This holds while the two lie less than 2^31 samples apart.
std::int32_t ClockDifference(std::int64_t later, std::int64_t earlier) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                     static_cast<std::uint32_t>(earlier));
}

PlayLatency MeasurePlayLatency(std::uint32_t stamp, std::int64_t clockOffset,
                               std::int64_t position) {
    PlayLatency latency;
    latency.measured = true;
    // With stamp 1452, offset 500 and position 1000 the result is -48.
    latency.samples = ClockDifference(stamp, clockOffset + position);
    return latency;
}

std::string Describe(const PlayLatency& latency, unsigned rate) {
    if (!latency.measured) return "not measured";
    char text[512];
    // A rate of 0 prints 0.00 ms instead of dividing by zero.
    const double ms = rate != 0 ? latency.samples * 1000.0 / rate : 0.0;
    int n = std::snprintf(text, sizeof text,
                          "%d samples (%.2f ms), the RTP timestamp on the wire against the time "
                          "the transport plays the position",
                          static_cast<int>(latency.samples), ms);
    // Copied out because text is reused below; a negative count, snprintf's error, gives an empty
    // string.
    std::string out(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!latency.delayKnown) return out + "; the studio's transit delay was not read";
    const long long delay = latency.TransitDelay();
    const char* parts = "the engine's period of %lu and the node's output latency of %lu "
                        "(a source sends a period the period after the engine processed it)";
    char why[256];
    n = std::snprintf(why, sizeof why, parts, static_cast<unsigned long>(latency.period),
                      static_cast<unsigned long>(latency.outputLatency));
    const std::string reasons(why, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (latency.Explained()) {
        n = std::snprintf(text, sizeof text,
                          ", which the timestamp leads by the studio's transit delay of %lld "
                          "samples: ",
                          delay);
    } else {
        n = std::snprintf(text, sizeof text,
                          "; NOT the studio's transit delay of %lld samples, by which the "
                          "timestamp should lead: ",
                          delay);
    }
    return out + std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0) + reasons;
}

}  // namespace demo
