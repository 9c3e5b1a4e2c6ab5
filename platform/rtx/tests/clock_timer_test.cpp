/*
 * Exercises the real-time clock and timers against std::chrono::steady_clock, through both the
 * Timer class and the Rt calls over it. Timer routines run on another thread and record their
 * instants in Fires, while the test thread polls with Eventually. Expiry times are checked mostly
 * as lower bounds, because a loaded machine may run a routine late but a timer must not run it
 * early. Start instants are therefore taken before the timer is armed.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/rtx/clock.h"
#include "platform/rtx/timer.h"
#include "platform/sync/clock.h"

namespace platform::rtx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Clock units are 100 ns, so 10,000 of them make a millisecond.
constexpr LONGLONG kUnitsPerMs = 10'000;

// Polls every millisecond and returns as soon as the condition holds, so the 20 s limit costs time
// only when a test fails. The condition is tested at least once.
bool Eventually(const std::function<bool()>& condition) {
    const auto end = Clock::now() + 20s;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Collects the instants at which a timer's routine runs.
struct Fires {
    std::mutex mutex;
    std::vector<Clock::time_point> at;

    // Runs on the timer's thread while the test thread may be calling Count, hence the lock.
    void Add() {
        std::lock_guard lock(mutex);
        at.push_back(Clock::now());
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return at.size();
    }
};

TEST(RtClockTest, CountsHundredNanosecondUnitsAndCanBeSet) {
    LARGE_INTEGER first{};
    ASSERT_TRUE(RtGetClockTime(CLOCK_FASTEST, &first));
    std::this_thread::sleep_for(20ms);
    LARGE_INTEGER second{};
    ASSERT_TRUE(RtGetClockTime(CLOCK_FASTEST, &second));
    // 20 ms is 200,000 units; sleep_for may overrun but does not return early, so only the lower
    // bound is fixed.
    EXPECT_GE(second.QuadPart - first.QuadPart, 20 * kUnitsPerMs);

    LARGE_INTEGER set{};
    set.QuadPart = 1'000'000'000'000LL;
    ASSERT_TRUE(RtSetClockTime(CLOCK_FASTEST, &set));
    const LONGLONG now = ClockTime();
    EXPECT_GE(now, set.QuadPart);
    // Allows a minute between setting the clock and reading it, which still tells the new setting
    // from an unrelated value.
    EXPECT_LT(now, set.QuadPart + 60'000 * kUnitsPerMs);
    // Puts the clock back on the performance counter so that later tests do not run with the value
    // set above.
    SetClockTime(PerformanceCounter());

    LARGE_INTEGER period{};
    ASSERT_TRUE(RtGetClockTimerPeriod(CLOCK_FASTEST, &period));
    EXPECT_EQ(period.QuadPart, kClockTimerPeriod);
    SetLastError(0);
    EXPECT_FALSE(RtGetClockTime(1, &first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(RtGetClockTime(CLOCK_FASTEST, nullptr));
}

TEST(RtClockTest, SleepsAtLeastTheGivenUnits) {
    LARGE_INTEGER duration{};
    duration.QuadPart = 30 * kUnitsPerMs;
    const auto start = Clock::now();
    ASSERT_TRUE(RtSleepFt(&duration));
    EXPECT_GE(Clock::now() - start, 30ms);
    EXPECT_FALSE(RtSleepFt(nullptr));
}

// The first expiry is due 5 ms after arming and the others 10 ms apart, so fire k may not come
// before 5 + 10k ms: the sixth, k = 5, not before 55 ms. Late or skipped expiries only push a fire
// further past its bound. The timer is destroyed before the instants are examined, so the list no
// longer grows.
TEST(RtTimerTest, FiresPeriodicallyNeverBeforeItsTime) {
    Fires fires;
    auto timer = Timer::Create([&] { fires.Add(); }, 126);
    ASSERT_NE(timer, nullptr);
    const auto start = Clock::now();
    ASSERT_TRUE(timer->SetRelative(5 * kUnitsPerMs, 10 * kUnitsPerMs));
    ASSERT_TRUE(Eventually([&] { return fires.Count() >= 6; }));
    timer.reset();
    std::lock_guard lock(fires.mutex);
    for (std::size_t k = 0; k < fires.at.size(); ++k) {
        EXPECT_GE(fires.at[k] - start, 5ms + 10ms * k) << "fire " << k;
    }
}

TEST(RtTimerTest, OneShotAndAbsoluteTimersFireOnceAtTheirTime) {
    Fires fires;
    auto timer = Timer::Create([&] { fires.Add(); }, 0);
    ASSERT_NE(timer, nullptr);
    const auto start = Clock::now();
    ASSERT_TRUE(timer->SetAbsolute(ClockTime() + 20 * kUnitsPerMs));
    ASSERT_TRUE(Eventually([&] { return fires.Count() == 1; }));
    // Read without the lock: the one-shot timer has fired and nothing has armed it again, so
    // nobody is adding.
    EXPECT_GE(fires.at[0] - start, 20ms);
    // Longer than the 20 ms delay, so a timer that wrongly repeated at that distance would show up
    // as a second fire.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fires.Count(), 1u);

    // A time already past fires at once through SetAbsolute; the system's call refuses it and
    // leaves the timer unarmed.
    LARGE_INTEGER past{};
    past.QuadPart = ClockTime() - 1000 * kUnitsPerMs;
    SetLastError(0);
    EXPECT_FALSE(RtSetTimer(timer.get(), &past, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(timer->SetAbsolute(past.QuadPart));
    ASSERT_TRUE(Eventually([&] { return fires.Count() == 2; }));
    LARGE_INTEGER future{};
    future.QuadPart = ClockTime() + 5 * kUnitsPerMs;
    ASSERT_TRUE(RtSetTimer(timer.get(), &future, nullptr));
    ASSERT_TRUE(Eventually([&] { return fires.Count() == 3; }));
    LARGE_INTEGER interval{};
    // A negative interval is refused, whereas the null interval used above means one shot.
    interval.QuadPart = -1;
    SetLastError(0);
    EXPECT_FALSE(RtSetTimerRelative(timer.get(), &past, &interval));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(RtTimerTest, CancelStopsItAndTheRoutineMayRearmItself) {
    Fires fires;
    auto timer = Timer::Create([&] { fires.Add(); }, 10);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->SetRelative(0, 2 * kUnitsPerMs));
    ASSERT_TRUE(Eventually([&] { return fires.Count() >= 2; }));
    LARGE_INTEGER remaining{};
    ASSERT_TRUE(RtCancelTimer(timer.get(), &remaining));
    EXPECT_GE(remaining.QuadPart, 0);
    // The next expiry of a 2 ms timer can be at most one period away, and one already due reports
    // no less than 0.
    EXPECT_LE(remaining.QuadPart, 2 * kUnitsPerMs);
    const std::size_t atCancel = fires.Count();
    std::this_thread::sleep_for(30ms);
    EXPECT_LE(fires.Count(), atCancel + 1);  // one may have been running already

    // The timecode pattern: each expiry arms the next one.
    std::atomic<int> count{0};
    // Declared before the routine that captures it by reference, and assigned before the timer is
    // first armed, so the routine finds a valid pointer.
    std::unique_ptr<Timer> self;
    self = Timer::Create(
        [&] {
            // Runs 1 and 2 arm the next expiry and run 3 does not, so the count stops at 3. The
            // third run does not touch self either, which lets the test delete the timer as soon
            // as it sees that count.
            if (++count < 3) self->SetRelative(1 * kUnitsPerMs);
        },
        126);
    ASSERT_NE(self, nullptr);
    ASSERT_TRUE(self->SetRelative(1 * kUnitsPerMs));
    ASSERT_TRUE(Eventually([&] { return count == 3; }));
    ASSERT_TRUE(RtDeleteTimer(self));
    EXPECT_EQ(self, nullptr);
    EXPECT_FALSE(RtDeleteTimer(self));
}

// Waits until the routine is inside its 50 ms sleep and then destroys the timer. If the destructor
// did not wait, finished would still be false here, and the routine would go on to write to locals
// of a test that had ended.
TEST(RtTimerTest, DeletionWaitsForARunningRoutine) {
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    auto timer = Timer::Create(
        [&] {
            inside = true;
            std::this_thread::sleep_for(50ms);
            finished = true;
        },
        10);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->SetRelative(0));
    ASSERT_TRUE(Eventually([&] { return inside.load(); }));
    timer.reset();
    EXPECT_TRUE(finished);
}

TEST(RtTimerTest, APeriodicTimerBehindSkipsWhatItMissedAndKeepsItsPhase) {
    Fires fires;
    auto timer = Timer::Create([&] { fires.Add(); }, 126);
    ASSERT_NE(timer, nullptr);
    // Armed 2.5 periods in the past: one expiry now, none for the missed ones, then on the
    // grid the first expiry set out (5 ms from now, 15 ms, ...).
    const auto start = Clock::now();
    // The grid runs at -25, -15, -5, 5 and 15 ms from now. The expiry at -25 is delivered at once,
    // those at -15 and -5 are dropped, and the next is due at 5.
    ASSERT_TRUE(timer->SetAbsolute(ClockTime() - 25 * kUnitsPerMs, 10 * kUnitsPerMs));
    ASSERT_TRUE(Eventually([&] { return fires.Count() >= 3; }));
    timer.reset();
    std::lock_guard lock(fires.mutex);
    EXPECT_GT(fires.at[1] - fires.at[0], 1ms);  // no burst for the missed expiries
    // Starts at 1 because the first fire is the overdue one. Fire 1 may not come before 5 ms and
    // fire 2 not before 15 ms, which a grid restarted from the moment of arming would not match.
    for (std::size_t k = 1; k < fires.at.size(); ++k) {
        EXPECT_GE(fires.at[k] - start, 5ms + 10ms * (k - 1)) << "fire " << k;
    }
}

TEST(RtTimerTest, ArmingCancellingAndDestroyingTakeEffectAtOnce) {
    Fires fires;
    auto timer = Timer::Create([&] { fires.Add(); }, 126);
    ASSERT_NE(timer, nullptr);
    // Asleep until an hour from now; arming it sooner wakes it for the new time.
    ASSERT_TRUE(timer->SetRelative(3600 * 1000 * kUnitsPerMs));
    // Gives the timer's thread time to fall asleep on the distant expiry, so that the next call
    // has to wake it.
    std::this_thread::sleep_for(20ms);
    const auto start = Clock::now();
    ASSERT_TRUE(timer->SetRelative(2 * kUnitsPerMs));
    ASSERT_TRUE(Eventually([&] { return fires.Count() == 1; }));
    // Generous for a loaded machine, yet far below the hour that a missed wake-up would take.
    EXPECT_LT(fires.at[0] - start, 5s);

    LARGE_INTEGER remaining{};
    ASSERT_TRUE(timer->SetRelative(3600 * 1000 * kUnitsPerMs));
    ASSERT_TRUE(RtCancelTimer(timer.get(), &remaining));
    // Nearly the full hour must be left; the 100 s of tolerance cover a slow run.
    EXPECT_GT(remaining.QuadPart, 3500LL * 1000 * kUnitsPerMs);
    LONGLONG left = -1;
    ASSERT_TRUE(timer->Cancel(&left));
    EXPECT_EQ(left, 0);  // nothing armed

    ASSERT_TRUE(timer->SetRelative(3600 * 1000 * kUnitsPerMs));
    std::this_thread::sleep_for(20ms);
    const auto before = Clock::now();
    timer.reset();
    // Destruction must wake the sleeping thread as well, rather than wait for the hour to pass.
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_EQ(fires.Count(), 1u);
}

TEST(RtTimerTest, TheRoutineRunsWithTheLeastTimerSlack) {
    // Real-time threads have none; one left at normal priority asks for 1 ns instead of 50 us.
    std::atomic<long> slack{-1};
    // PR_GET_TIMERSLACK answers for the calling thread, so it has to be asked inside the routine.
    // The initial -1 marks that the routine has not run yet.
    auto timer = Timer::Create([&] { slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }, 0);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->SetRelative(0));
    ASSERT_TRUE(Eventually([&] { return slack.load() >= 0; }));
    EXPECT_LE(slack.load(), 1);
}

void CountFire(void* context) { ++*static_cast<std::atomic<int>*>(context); }

TEST(RtTimerTest, RtCreateTimerChecksItsArguments) {
    std::atomic<int> count{0};
    SetLastError(0);
    // 128 is one past the highest priority. The next two calls have a valid priority and fail on
    // the clock id and on the null routine.
    EXPECT_EQ(RtCreateTimer(0, &CountFire, &count, 128, CLOCK_FASTEST), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RtCreateTimer(0, &CountFire, &count, 1, 1), nullptr);
    EXPECT_EQ(RtCreateTimer(0, nullptr, &count, 1, CLOCK_FASTEST), nullptr);

    auto timer = RtCreateTimer(16384, &CountFire, &count, 126, CLOCK_FASTEST);
    ASSERT_NE(timer, nullptr);
    LARGE_INTEGER delay{};
    delay.QuadPart = 1 * kUnitsPerMs;
    ASSERT_TRUE(RtSetTimerRelative(timer.get(), &delay, nullptr));
    ASSERT_TRUE(Eventually([&] { return count == 1; }));
    EXPECT_FALSE(RtSetTimer(nullptr, &delay, nullptr));
}

}  // namespace
}  // namespace platform::rtx
