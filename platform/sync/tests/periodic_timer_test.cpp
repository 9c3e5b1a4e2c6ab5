// The periodic timer: tick numbers that keep their parity and go on across a change of period,
// and a routine that stops its own timer.

#include "platform/sync/periodic_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::PeriodicTimer;
using platform::TickPeriod;

// Collects tick numbers and lets the test wait for a count of them (bounded).
class Ticks {
public:
    void Add(std::uint64_t tick) {
        std::lock_guard hold(lock_);
        ticks_.push_back(tick);
        changed_.notify_all();
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 10s, [&] { return ticks_.size() >= count; });
    }
    std::vector<std::uint64_t> Get() {
        std::lock_guard hold(lock_);
        return ticks_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> ticks_;
};

// Each number follows the one before by an odd step: missed ticks go by in pairs.
void ExpectAlternating(const std::vector<std::uint64_t>& ticks) {
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        ASSERT_GT(ticks[i], ticks[i - 1]) << i;
        EXPECT_EQ((ticks[i] - ticks[i - 1]) % 2, 1u) << i;
    }
}

TEST(PeriodicTimer, NumbersStartAtZeroAndGoOnAcrossAPeriodChange) {
    Ticks ticks;
    PeriodicTimer timer([&](std::uint64_t tick) { ticks.Add(tick); });
    ASSERT_TRUE(timer.Start(TickPeriod{1, 500}));
    ASSERT_TRUE(ticks.WaitFor(4));
    ASSERT_TRUE(timer.SetPeriod(TickPeriod{1, 1000}));
    const std::size_t before = ticks.Get().size();
    ASSERT_TRUE(ticks.WaitFor(before + 4));
    timer.Stop();
    const auto all = ticks.Get();
    EXPECT_EQ(all.front(), 0u);
    ExpectAlternating(all);
    EXPECT_EQ(timer.NextTick(), all.back() + 1);
    EXPECT_FALSE(timer.IsRunning());
}

TEST(PeriodicTimer, RefusesAPeriodThatIsNotPositive) {
    PeriodicTimer timer([](std::uint64_t) {});
    EXPECT_FALSE(timer.Start(TickPeriod{0, 50}));
    EXPECT_FALSE(timer.Start(TickPeriod{1, 0}));
    EXPECT_FALSE(timer.SetPeriod(TickPeriod{-1, 50}));
    EXPECT_FALSE(timer.IsRunning());
}

TEST(PeriodicTimer, ARoutineMayStopAndDestroyItsOwnTimer) {
    Ticks ticks;
    std::unique_ptr<PeriodicTimer> timer;
    std::mutex lock;
    timer = std::make_unique<PeriodicTimer>([&](std::uint64_t tick) {
        std::unique_ptr<PeriodicTimer> self;
        {
            std::lock_guard hold(lock);
            self = std::move(timer);
        }
        self.reset();
        ticks.Add(tick);
    });
    {
        std::lock_guard hold(lock);
        ASSERT_TRUE(timer->Start(TickPeriod{1, 1000}));
    }
    ASSERT_TRUE(ticks.WaitFor(1));
    std::lock_guard hold(lock);
    EXPECT_EQ(timer, nullptr);
    EXPECT_EQ(ticks.Get().size(), 1u);
}

}  // namespace
