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
        {0, std::nullopt, "no lost periods"},
        {3, std::nullopt, "lost periods 3"},
        {0, Losses(0, 0), "no lost periods, no lost packets"},
        {0, Losses(10452, 17),
         "no lost periods, packets 10452 late, 17 missing, 0 out of order, 0 duplicated"},
        {1, Losses(0, 2), "lost periods 1, packets 0 late, 2 missing, 0 out of order, 0 duplicated"},
        {0, demo::SinkLosses{}, "no lost periods, sinks' packets not reported"},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordGaps(c.periods, c.sinks), c.said);
}

}  // namespace
}  // namespace ui_host
