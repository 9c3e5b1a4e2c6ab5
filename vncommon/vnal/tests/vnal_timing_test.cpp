/*
 * Checks the performance counter, the conversion of its ticks to microseconds, and the statistics
 * of the interval timer. Sleeps give the real intervals a lower bound only, since a sleep may last
 * longer than asked.
 */
#include "platform/sync/sleep.h"
#include "vncommon/vnal/tests/vnal_test_support.h"
#include "vncommon/vnal/vnal_timing.h"

namespace {

using namespace std::chrono_literals;

TEST(VnalTiming, CounterAndFrequency) {
    EXPECT_EQ(VNAL_GetPerformanceFrequency(), 10'000'000u);
    const ULONGLONG first = VNAL_GetPerformanceCounter();
    platform::Sleep(2ms);
    // At 10,000,000 ticks a second a tick is 100 ns, so 2 ms is 20,000 ticks.
    EXPECT_GE(VNAL_GetPerformanceCounter() - first, 20'000u);
}

TEST(VnalTiming, CounterTicksBecomeExactMicroseconds) {
    struct Case {
        LONGLONG ticks;
        ULONGLONG frequency;
        LONGLONG microseconds;
    };
    // Fractions are dropped: 15 ticks at 10 MHz are 1.5 us and give 1, and 1,000 ticks at
    // 3,579,545 Hz are 279.36 us and give 279. A frequency of 0 must give 0, not a division by
    // zero.
    const Case cases[] = {
        {10'000'000, 10'000'000, 1'000'000},
        {15, 10'000'000, 1},
        // Not a whole number of megahertz: dividing the frequency first gives 3 ticks/us.
        {3'579'545, 3'579'545, 1'000'000},
        {1'000, 3'579'545, 279},
        // Below 1 MHz the frequency divided first is 0.
        {32'768, 32'768, 1'000'000},
        {1, 999'999, 1},
        // ticks * 1'000'000 is beyond 64 bits.
        {LONGLONG{1} << 60, 10'000'000, (LONGLONG{1} << 60) / 10},
        {-20, 10'000'000, -2},
        {1'000, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VNAL_CounterToMicroseconds(c.ticks, c.frequency), c.microseconds)
            << c.ticks << " ticks at " << c.frequency << " Hz";
    }
}

TEST(VnalPerformanceTimer, KeepsStatisticsOfTheIntervalsAboveTheThreshold) {
    CVNAL_PerformanceTimer timer;
    EXPECT_EQ(timer.Tick(), 0);  // never started
    EXPECT_EQ(timer.Count(), 0);
    timer.Start();
    platform::Sleep(2ms);
    const LONGLONG first = timer.Tick();
    EXPECT_GE(first, 2000);
    EXPECT_EQ(timer.Count(), 1);
    // With one interval counted, every statistic equals it.
    EXPECT_EQ(timer.Minimum(), first);
    EXPECT_EQ(timer.Maximum(), first);
    EXPECT_EQ(timer.Total(), first);
    EXPECT_EQ(timer.LastInterval(), first);

    // An interval below the threshold is measured but not counted.
    const LONGLONG quick = timer.Tick(1'000'000);
    EXPECT_LT(quick, 1'000'000);
    EXPECT_EQ(timer.Count(), 1);

    platform::Sleep(1ms);
    const LONGLONG second = timer.Update();
    EXPECT_GE(second, 1000);
    EXPECT_EQ(timer.Count(), 2);
    // The quick interval is missing from the total too, not just from the count.
    EXPECT_EQ(timer.Total(), first + second);
    EXPECT_EQ(timer.Minimum(), std::min(first, second));
    EXPECT_EQ(timer.Maximum(), std::max(first, second));

    // A reader asks for a restart: the next tick starts the statistics afresh.
    timer.NewGeneration();
    // The request alone clears nothing; the old count stands until the next tick.
    EXPECT_EQ(timer.Count(), 2);
    const LONGLONG third = timer.Tick();
    EXPECT_EQ(timer.Count(), 1);
    EXPECT_EQ(timer.Total(), third);

    timer.Reset();
    EXPECT_EQ(timer.Count(), 0);
    EXPECT_EQ(timer.Maximum(), 0);
    EXPECT_EQ(timer.Total(), 0);
    EXPECT_EQ(timer.LastInterval(), 0);
    // The largest value stands for "no minimum yet", as no interval can exceed it.
    EXPECT_EQ(timer.Minimum(), std::numeric_limits<LONGLONG>::max());
}

}  // namespace
