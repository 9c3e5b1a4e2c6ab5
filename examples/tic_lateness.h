// What the engine's network node says of its media clock's frame timer in engine.log: each time
// the timer stops, the lateness of its ticks and the periods it caught up or lost since the
// previous report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace demo {

struct TicLateness {
    unsigned reports = 0;    // lines read
    unsigned malformed = 0;  // lines that begin like one and are not
    std::uint32_t p99 = 0, worst = 0;  // the largest over the reports, in microseconds
    std::uint64_t caughtUp = 0, lost = 0;  // summed over the reports
};

// Every "TIC lateness: p99 N us, worst N us; N periods caught up, N lost" line of `log`.
TicLateness ReadTicLateness(std::string_view log);
// For the summary: the figures, or that the node reported none.
std::string Describe(const TicLateness& lateness);

}  // namespace demo
