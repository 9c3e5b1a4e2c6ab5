/*
 * Runs timers against the steady clock and checks both effects of an expiry: the signal that waits
 * see, and the completion procedure queued to the thread that armed the timer. That thread runs
 * the procedure only in an alertable wait, so tests first use a plain wait to see the expiry and
 * then SleepEx to drain the queue. Lower time bounds are exact, while the 10 s limits only stop a
 * broken build from hanging. A FreedSignal captured in a procedure shows when a withdrawn setting
 * has let go of its closure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/sync/apc.h"
#include "platform/sync/event.h"
#include "platform/sync/sleep.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable_timer.h"
#include "sync_test_support.h"

namespace {

using namespace sync_test;
using platform::CurrentThreadId;
using platform::Event;
using platform::ResetMode;
using platform::SleepEx;
using platform::Thread;
using platform::WaitableTimer;
using platform::WaitOne;
using platform::WaitStatus;

TEST(WaitableTimer, SignalsNoEarlierThanItsDueTime) {
    WaitableTimer timer(ResetMode::Manual);
    const auto due = Clock::now() + 50ms;
    ASSERT_TRUE(timer.Set(due));
    EXPECT_FALSE(timer.IsSignaled());
    EXPECT_EQ(WaitOne(timer, 10s), Signaled());
    // Only the early side is checked, since a loaded machine may deliver the signal late but must
    // not deliver it early.
    EXPECT_GE(Clock::now(), due);
    // Manual: stays signalled.
    EXPECT_EQ(WaitOne(timer, 0ms), Signaled());
}

TEST(WaitableTimer, AutoResetIsConsumedByOneWaitAndAPastDueTimeFiresAtOnce) {
    WaitableTimer timer(ResetMode::Auto);
    // A default time_point is the clock's epoch, which has already passed.
    ASSERT_TRUE(timer.Set(Clock::time_point{}));
    EXPECT_EQ(WaitOne(timer, 10s), Signaled());
    // The first wait took the only signal, and without a period no other follows.
    EXPECT_EQ(WaitOne(timer, 0ms), kTimeout);
}

TEST(WaitableTimer, PeriodicTimerSignalsAgainEachPeriodUntilCancelled) {
    WaitableTimer timer(ResetMode::Auto);
    const auto start = Clock::now();
    ASSERT_TRUE(timer.Set(start + 10ms, 10ms));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitOne(timer, 10s), Signaled()) << i;
    // Expiries fall due 10, 20 and 30 ms after start and each wait consumes one signal, so the
    // third cannot return before 30 ms. Late waits may merge signals, which only lengthens the
    // total.
    EXPECT_GE(Clock::now() - start, 30ms);

    ASSERT_TRUE(timer.Cancel());
    WaitOne(timer, 0ms);  // an expiry just before Cancel may have left one signal
    // 50 ms spans five periods, enough for a timer that is still running to show itself.
    EXPECT_EQ(WaitOne(timer, 50ms), kTimeout);
}

TEST(WaitableTimer, TakesPartInWaitAny) {
    Event never(ResetMode::Auto);
    WaitableTimer timer(ResetMode::Auto);
    ASSERT_TRUE(timer.Set(Clock::now() + 5ms));
    EXPECT_EQ(platform::WaitAny({&never, &timer}, 10s), Signaled(1));
}

TEST(WaitableTimer, ArmingAgainReplacesTheSettingAndClearsTheSignal) {
    WaitableTimer timer(ResetMode::Manual);
    ASSERT_TRUE(timer.Set(Clock::time_point{}));
    ASSERT_EQ(WaitOne(timer, 10s), Signaled());
    // With the new due time an hour away, a signal seen next could only be left over from the old
    // setting.
    ASSERT_TRUE(timer.Set(Clock::now() + 1h));
    EXPECT_FALSE(timer.IsSignaled());
    ASSERT_TRUE(timer.Set(Clock::now() + 20ms));
    EXPECT_EQ(WaitOne(timer, 10s), Signaled());
}

TEST(WaitableTimer, RejectsANegativePeriod) {
    WaitableTimer timer(ResetMode::Auto);
    // The due time is valid, so the refusal can only come from the period.
    EXPECT_FALSE(timer.Set(Clock::now(), -1ms));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WaitableTimerCompletion, RunsOnTheArmingThreadOnlyInItsAlertableWait) {
    WaitableTimer timer(ResetMode::Manual);
    // Needs no lock, because the procedure is expected on this same thread.
    std::vector<DWORD> ranOn;
    ASSERT_TRUE(timer.Set(Clock::now() + 10ms, 0ms, [&] { ranOn.push_back(CurrentThreadId()); }));
    // The procedure is queued before the signal is seen, but a plain wait does not run it.
    EXPECT_EQ(WaitOne(timer, 10s), Signaled());
    EXPECT_TRUE(ranOn.empty());
    // IoCompletion tells that a procedure ran during the sleep; even a zero timeout runs what is
    // already queued.
    EXPECT_EQ(SleepEx(0ms, true), WaitStatus::IoCompletion);
    EXPECT_EQ(ranOn, std::vector<DWORD>{CurrentThreadId()});
}

TEST(WaitableTimerCompletion, GoesToTheThreadThatArmedNotToTheWaiter) {
    WaitableTimer timer(ResetMode::Manual);
    std::atomic<DWORD> ranOn{0};
    auto armer = Thread::Start([&]() -> DWORD {
        if (!timer.Set(Clock::now() + 10ms, 0ms, [&] { ranOn = CurrentThreadId(); })) return 1;
        // The exit code tells the failures apart: 1 when arming was refused, 2 when the sleep
        // ended without running a procedure.
        return SleepEx(10s, true) == WaitStatus::IoCompletion ? 0 : 2;
    });
    ASSERT_TRUE(armer);
    // Alertable on purpose: a procedure wrongly queued to this thread could run here, and ranOn
    // would then hold the wrong id.
    EXPECT_EQ(WaitOne(timer, 10s, true), Signaled());
    ASSERT_TRUE(armer->Join());
    EXPECT_EQ(armer->ExitCode(), 0u);
    EXPECT_EQ(ranOn, armer->Id());
}

TEST(WaitableTimerCompletion, CancelBeforeExpiryMeansNoCallback) {
    WaitableTimer timer(ResetMode::Manual);
    int runs = 0;
    ASSERT_TRUE(timer.Set(Clock::now() + 30ms, 0ms, [&] { ++runs; }));
    ASSERT_TRUE(timer.Cancel());
    // The sleep reaches 70 ms past the cancelled due time and is alertable, so a procedure queued
    // despite the cancel would run here.
    EXPECT_EQ(SleepEx(100ms, true), WaitStatus::Timeout);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(timer.IsSignaled());
}

// The expiry has already queued the procedure when the setting is withdrawn: it must not run.
TEST(WaitableTimerCompletion, AnAlreadyQueuedProcedureDoesNotRunAfterCancelRearmOrDestroy) {
    enum class Withdraw { Cancel, Rearm, Destroy };
    for (const Withdraw withdraw : {Withdraw::Cancel, Withdraw::Rearm, Withdraw::Destroy}) {
        // A failure is labelled with the number of its variant: 0 for Cancel, 1 for Rearm, 2 for
        // Destroy.
        SCOPED_TRACE(static_cast<int>(withdraw));
        auto timer = std::make_unique<WaitableTimer>(ResetMode::Manual);
        Event oldFreed(ResetMode::Manual);
        int oldRuns = 0, newRuns = 0;
        ASSERT_TRUE(timer->Set(Clock::time_point{}, 0ms,
                               [&, guard = std::make_shared<FreedSignal>(oldFreed)] { ++oldRuns; }));
        // A plain wait: once it returns the procedure is queued to this thread but has not run,
        // which is the state each variant needs.
        ASSERT_EQ(WaitOne(*timer, 10s), Signaled());
        switch (withdraw) {
            case Withdraw::Cancel:
                timer->Cancel();
                break;
            case Withdraw::Rearm:
                // Due in an hour, so newRuns can only rise if the stale queue entry picks up the
                // new procedure.
                timer->Set(Clock::now() + 1h, 0ms, [&] { ++newRuns; });
                break;
            case Withdraw::Destroy:
                timer.reset();
                break;
        }
        // The stale entry is still drained from the queue, as a no-op.
        EXPECT_EQ(SleepEx(0ms, true), WaitStatus::IoCompletion);
        EXPECT_EQ(oldRuns, 0);
        EXPECT_EQ(newRuns, 0);
        EXPECT_TRUE(oldFreed.IsSet());
    }
}

TEST(WaitableTimerCompletion, CancelWaitsForAProcedureRunningOnAnotherThread) {
    WaitableTimer timer(ResetMode::Manual);
    Event entered(ResetMode::Manual);
    std::atomic<bool> finished{false};
    auto armer = Thread::Start([&]() -> DWORD {
        timer.Set(Clock::time_point{}, 0ms, [&] {
            entered.Set();
            platform::Sleep(50ms);
            finished = true;
        });
        return SleepEx(10s, true) == WaitStatus::IoCompletion ? 0 : 1;
    });
    ASSERT_TRUE(armer);
    // Ensures that the procedure has begun, and is not merely queued, when Cancel is called.
    ASSERT_EQ(WaitOne(entered, 10s), Signaled());
    timer.Cancel();
    // The procedure sets this only after its 50 ms sleep, so finding it true straight away means
    // that Cancel blocked until the procedure was done.
    EXPECT_TRUE(finished);
    ASSERT_TRUE(armer->Join());
    EXPECT_EQ(armer->ExitCode(), 0u);
}

TEST(WaitableTimerCompletion, AProcedureMayDestroyItsOwnTimer) {
    auto timer = std::make_unique<WaitableTimer>(ResetMode::Auto);
    int runs = 0;
    // Destroying the timer from inside its procedure must not wait for that procedure to finish,
    // or it would never return. The 5 ms period would bring further runs if the timer lived on,
    // hence the check for exactly one.
    ASSERT_TRUE(timer->Set(Clock::time_point{}, 5ms, [&] {
        ++runs;
        timer.reset();
    }));
    EXPECT_EQ(SleepEx(10s, true), WaitStatus::IoCompletion);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(timer, nullptr);
}

TEST(WaitableTimerCompletion, APeriodicTimerQueuesAtMostOneProcedureAtATime) {
    WaitableTimer timer(ResetMode::Auto);
    std::vector<char> order;
    ASSERT_TRUE(timer.Set(Clock::now(), 5ms, [&] { order.push_back('t'); }));
    // These plain waits consume five signals without running the procedure, so its first queue
    // entry stays pending throughout.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(WaitOne(timer, 10s), Signaled());
    // Everything ahead of the marker was queued during the five expiries.
    ASSERT_TRUE(platform::QueueApc(platform::CurrentThreadRef(), [&] { order.push_back('m'); }));
    EXPECT_EQ(SleepEx(0ms, true), WaitStatus::IoCompletion);
    timer.Cancel();
    // Only a minimum, because an expiry after the marker was queued may add another 't' behind it.
    // Had each of the five expiries queued its own entry, order[1] would be 't' and not 'm'.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], 't');
    EXPECT_EQ(order[1], 'm');
}

TEST(WaitableTimerCompletion, AnEndedArmingThreadDropsTheProcedure) {
    WaitableTimer timer(ResetMode::Manual);
    Event freed(ResetMode::Manual);
    std::atomic<int> runs{0};
    auto armer = Thread::Start([&]() -> DWORD {
        // The armer returns without an alertable wait, so the procedure has no chance to run,
        // whether the expiry comes before or after the thread's end.
        return timer.Set(Clock::now() + 10ms, 0ms,
                         [&, guard = std::make_shared<FreedSignal>(freed)] { ++runs; })
                   ? 0
                   : 1;
    });
    ASSERT_TRUE(armer);
    ASSERT_TRUE(armer->Join());
    // The signal does not depend on the arming thread, and still arrives after that thread has
    // ended.
    EXPECT_EQ(WaitOne(timer, 10s), Signaled());
    timer.Cancel();
    EXPECT_TRUE(freed.IsSet());
    EXPECT_EQ(runs, 0);
}

TEST(WaitableTimerService, ServesManyTimersAndRestartsAfterTheLastIsGone) {
    for (int round = 0; round < 20; ++round) {
        // Destroyed at the end of each round, so the next round begins with none of this test's
        // timers left.
        std::vector<std::unique_ptr<WaitableTimer>> timers;
        const auto now = Clock::now();
        for (int i = 0; i < 8; ++i) {
            timers.push_back(std::make_unique<WaitableTimer>(ResetMode::Manual));
            // The eight timers fall due at 0, 1, 2, 0, 1, 2, 0 and 1 ms, so several share a due
            // time and they are not armed in order of expiry.
            ASSERT_TRUE(timers.back()->Set(now + std::chrono::milliseconds(i % 3)));
        }
        // Waits follow the order of creation; manual reset keeps a timer that fired early
        // signalled until its turn comes.
        for (auto& timer : timers) ASSERT_EQ(WaitOne(*timer, 10s), Signaled());
    }
}

}  // namespace
