#include "examples/ui_host_status.h"

#include <gtest/gtest.h>

namespace ui_host {
namespace {

demo::SinkLosses Losses(std::uint64_t late, std::uint64_t missing) {
    demo::SinkLosses l;
    l.reports = 1;
    l.late = late;
    l.missing = missing;
    return l;
}

TEST(RecordGaps, SaysLostPeriodsAndTheSinksLostPackets) {
    struct Case {
        int periods;
        std::optional<demo::SinkLosses> sinks;
        const char* said;
    };
    const Case cases[] = {
        {0, std::nullopt, "record: none"},
        {3, std::nullopt, "record: lost-period flag at 3 polls"},
        {0, Losses(0, 0), "record: none"},
        {0, Losses(10452, 17), "record: 10452 late packets, 17 missing packets"},
        {1, Losses(0, 2), "record: lost-period flag at 1 polls, 2 missing packets"},
        {0, demo::SinkLosses{}, "record: none (sinks' packets not reported)"},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordGaps(c.periods, c.sinks), c.said);
}

}  // namespace
}  // namespace ui_host
