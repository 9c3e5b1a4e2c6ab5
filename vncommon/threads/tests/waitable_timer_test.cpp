#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/sync/event.h"
#include "platform/sync/priority.h"
#include "platform/sync/wait.h"
#include "vncommon/threads/waitable_timer.h"

using namespace std::chrono_literals;
using Clock = CVNWaitableTimer::Clock;

namespace {

// Waits for tick events until at least `count` ticks have fired; the last tick seen.
CVNWaitableTimer::Tick WaitForTicks(CVNWaitableTimer& timer, platform::Event& ticks,
                                    ULONGLONG count) {
    for (;;) {
        const CVNWaitableTimer::Tick last = timer.LastTick();
        if (last.count >= count) return last;
        if (platform::WaitOne(ticks, 5s).status != platform::WaitStatus::Signaled) {
            ADD_FAILURE() << "no tick for 5 s after tick " << last.count;
            return last;
        }
    }
}

}  // namespace

TEST(WaitableTimer, PeriodicTicksFallOnTheirScheduleAndStopEndsThem) {
    CVNWaitableTimer timer;
    ASSERT_EQ(timer.Create(), S_OK);
    EXPECT_EQ(platform::GetThreadPriority(timer.GetThread()->GetThreadRef()), THREAD_PRIORITY_HIGHEST);
    platform::Event ticks(platform::ResetMode::Auto);
    ASSERT_EQ(timer.Start(10.0, &ticks, true), S_OK);

    const CVNWaitableTimer::Tick tick = WaitForTicks(timer, ticks, 5);
    const Clock::time_point start = timer.StartTime();
    for (ULONGLONG k : {1ull, 2ull, 5ull, 100ull}) {
        EXPECT_EQ(timer.ScheduledTime(k) - start, std::chrono::milliseconds(10 * k));
    }
    EXPECT_GE(tick.firedAt, timer.ScheduledTime(tick.count));
    EXPECT_TRUE(timer.IsArmed());

    // Stop returns once the timer thread has disarmed the timer: no tick after it.
    ASSERT_EQ(timer.Stop(), S_OK);
    EXPECT_FALSE(timer.IsArmed());
    const ULONGLONG stoppedAt = timer.TickCount();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(timer.TickCount(), stoppedAt);
}

TEST(WaitableTimer, AOneShotTimerTicksOnce) {
    CVNWaitableTimer timer;
    ASSERT_EQ(timer.Create(), S_OK);
    platform::Event ticks(platform::ResetMode::Auto);
    ASSERT_EQ(timer.Start(15.0, &ticks, false), S_OK);
    const CVNWaitableTimer::Tick tick = WaitForTicks(timer, ticks, 1);
    EXPECT_GE(tick.firedAt - timer.StartTime(), 15ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(timer.TickCount(), 1u);
    EXPECT_FALSE(timer.IsArmed());
}

TEST(WaitableTimer, ANewStartReplacesTheSchedule) {
    CVNWaitableTimer timer;
    ASSERT_EQ(timer.Create(), S_OK);
    platform::Event ticks(platform::ResetMode::Auto);
    ASSERT_EQ(timer.Start(60'000.0, &ticks, true), S_OK);
    ASSERT_EQ(timer.Start(5.0, &ticks, true), S_OK);
    const CVNWaitableTimer::Tick tick = WaitForTicks(timer, ticks, 3);
    EXPECT_EQ(timer.ScheduledTime(1) - timer.StartTime(), 5ms);
    EXPECT_GE(tick.firedAt, timer.ScheduledTime(tick.count));
    // Without a tick event it still keeps time.
    ASSERT_EQ(timer.Start(5.0, nullptr, true), S_OK);
    ASSERT_EQ(timer.Stop(), S_OK);
}

TEST(WaitableTimer, BadUseIsRefused) {
    CVNWaitableTimer timer;
    platform::Event ticks(platform::ResetMode::Auto);
    EXPECT_EQ(timer.Start(10.0, &ticks, true), E_FAIL);
    EXPECT_EQ(timer.Stop(), E_FAIL);
    ASSERT_EQ(timer.Create(), S_OK);
    EXPECT_EQ(timer.Create(), E_FAIL);
    for (double interval : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e13}) {
        SCOPED_TRACE(interval);
        EXPECT_EQ(timer.Start(interval, &ticks, true), E_INVALIDARG);
    }
    timer.Destroy();
    EXPECT_EQ(timer.Start(10.0, &ticks, true), E_FAIL);
    ASSERT_EQ(timer.Create(), S_OK);  // again after Destroy
}

// Requests still queued can be taken back; their records do not leak.
TEST(WaitableTimer, PendingStartAndCancelRequestsCanBeRemoved) {
    CVNWaitableTimer timer;
    ASSERT_EQ(timer.Create(), S_OK);
    platform::Event ticks(platform::ResetMode::Auto);
    CVNMessageQueue& queue = *timer.GetThread()->GetQueue();
    queue.Lock();  // the timer thread can take nothing meanwhile
    ASSERT_EQ(timer.Start(5.0, &ticks, true), S_OK);
    ASSERT_TRUE(timer.GetThread()->Post(MSG_TIMER_CANCEL));
    ASSERT_EQ(timer.Start(5.0, &ticks, false), S_OK);
    EXPECT_EQ(timer.GetThread()->RemoveMessages(MSG_TIMER_START, MSG_TIMER_CANCEL), 3);
    queue.Unlock();
    EXPECT_EQ(platform::WaitOne(ticks, 50ms).status, platform::WaitStatus::Timeout);
    EXPECT_FALSE(timer.IsArmed());
}

// Slow on purpose (ten seconds). The due time of tick k is start + k × interval exactly, so
// ticks cannot drift however late any one of them runs; the check is that the 1000th tick's
// scheduled time is start + 10 s exactly and that it fired no earlier. The upper bound is a
// generous second: the machines that run this are shared, and a loaded one may run a tick late
// without the schedule drifting.
TEST(WaitableTimerLong, ThousandTicksAtTenMillisecondsEndOnScheduleWithoutDrift) {
    CVNWaitableTimer timer;
    ASSERT_EQ(timer.Create(), S_OK);
    platform::Event ticks(platform::ResetMode::Auto);
    ASSERT_EQ(timer.Start(10.0, &ticks, true), S_OK);

    const CVNWaitableTimer::Tick tick = WaitForTicks(timer, ticks, 1000);
    const Clock::time_point start = timer.StartTime();
    EXPECT_EQ(timer.ScheduledTime(1000) - start, 10s);
    // The tick seen is the 1000th unless this thread was held up past the next one.
    EXPECT_EQ(timer.ScheduledTime(tick.count) - start, std::chrono::milliseconds(10 * tick.count));
    EXPECT_GE(tick.firedAt, timer.ScheduledTime(tick.count));
    EXPECT_LT(tick.firedAt, timer.ScheduledTime(1000) + 1s);
    ASSERT_EQ(timer.Stop(), S_OK);
}
