/*
 * Checks when procedures queued to a thread run: during an alertable wait or sleep of that thread,
 * in the order queued, and not at all once the thread has ended. Where a thread must already be
 * blocked on an event, AwaitWaiters holds the test back until it is, so that the procedure arrives
 * during the wait. The time-outs of 10 and 20 seconds only bound a failing run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/sync/apc.h"
#include "platform/sync/event.h"
#include "platform/sync/sleep.h"
#include "platform/sync/thread.h"
#include "sync_test_support.h"

namespace {

using namespace sync_test;
using platform::CurrentThreadId;
using platform::CurrentThreadRef;
using platform::Event;
using platform::QueueApc;
using platform::ResetMode;
using platform::SleepEx;
using platform::Thread;
using platform::ThreadRef;
using platform::WaitOne;
using platform::WaitStatus;

TEST(Apc, RunsOnlyInAnAlertableWait) {
    Event never(ResetMode::Manual);
    int runs = 0;
    ASSERT_TRUE(QueueApc(CurrentThreadRef(), [&] { ++runs; }));

    // Both a poll and a wait that really blocks are tried, since neither may run the procedure
    // unless it is alertable.
    EXPECT_EQ(WaitOne(never, 0ms), kTimeout);
    EXPECT_EQ(WaitOne(never, 20ms), kTimeout);
    EXPECT_EQ(SleepEx(0ms, false), WaitStatus::Timeout);
    EXPECT_EQ(SleepEx(10ms, false), WaitStatus::Timeout);
    EXPECT_EQ(runs, 0);

    // The event is never set, so only the procedure can end this wait early. The second alertable
    // wait times out, which shows that the procedure left the queue when it ran.
    EXPECT_EQ(WaitOne(never, 0ms, true), kIoCompletion);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(WaitOne(never, 0ms, true), kTimeout);
    EXPECT_EQ(runs, 1);
}

TEST(Apc, InterruptsABlockedAlertableWaitAndRunsOnThatThread) {
    Event never(ResetMode::Manual);
    std::atomic<DWORD> ranOn{0};
    auto thread = Thread::Start([&]() -> DWORD {
        // The wait result becomes the exit code, which lets the test see how the wait ended.
        return ToWin32(WaitOne(never, 20s, true));
    });
    ASSERT_TRUE(thread);
    AwaitWaiters(never, 1);
    ASSERT_TRUE(QueueApc(thread->Ref(), [&] { ranOn = CurrentThreadId(); }));
    // Well before the waiter's own time-out: the procedure has to wake it.
    ASSERT_EQ(thread->Wait(10s), Signaled());
    EXPECT_EQ(thread->ExitCode(), WAIT_IO_COMPLETION);
    EXPECT_EQ(ranOn, thread->Id());
}

TEST(Apc, DoesNotInterruptANonAlertableWait) {
    Event release(ResetMode::Manual);
    std::atomic<int> runs{0};
    auto thread = Thread::Start([&]() -> DWORD {
        const auto result = WaitOne(release, 10s, false);
        // Read before the alertable sleep, so it shows whether the procedure ran during the plain
        // wait. The sleep then runs the procedure that stayed queued.
        const int before = runs;
        SleepEx(0ms, true);
        return result == Signaled() && before == 0 && runs == 1 ? 1 : 0;
    });
    ASSERT_TRUE(thread);
    AwaitWaiters(release, 1);
    ASSERT_TRUE(QueueApc(thread->Ref(), [&] { ++runs; }));
    // Still asleep: the procedure did not wake it.
    EXPECT_EQ(release.WaiterCountForTesting(), 1u);
    release.Set();
    ASSERT_TRUE(thread->Join());
    EXPECT_EQ(thread->ExitCode(), 1u);
}

TEST(Apc, QueuedProceduresComeBeforeASignalledObject) {
    // An auto-reset event is unset by the wait it satisfies. Finding it still set after the first
    // wait shows that the procedure ended that wait without using up the signal.
    Event event(ResetMode::Auto, true);
    bool ran = false;
    ASSERT_TRUE(QueueApc(CurrentThreadRef(), [&] { ran = true; }));
    EXPECT_EQ(WaitOne(event, 0ms, true), kIoCompletion);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(event.IsSet());
    EXPECT_EQ(WaitOne(event, 0ms, true), Signaled());
}

// Each procedure waits and signals; holding any internal lock while running them would hang.
TEST(Apc, RunInOrderOutsideInternalLocksIncludingOnesTheyQueue) {
    Event event(ResetMode::Auto);
    std::vector<int> order;
    const ThreadRef self = CurrentThreadRef();
    ASSERT_TRUE(QueueApc(self, [&] { order.push_back(1); }));
    ASSERT_TRUE(QueueApc(self, [&] {
        event.Set();
        // This wait is not alertable, so the third procedure cannot run from inside the second. A
        // failed wait records -2 and spoils the order.
        order.push_back(WaitOne(event, 0ms) == Signaled() ? 2 : -2);
        // Queued while the others are being run, yet expected within the same SleepEx, after 3.
        QueueApc(self, [&] { order.push_back(4); });
    }));
    ASSERT_TRUE(QueueApc(self, [&] { order.push_back(3); }));
    EXPECT_EQ(SleepEx(0ms, true), WaitStatus::IoCompletion);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Apc, AlertableSleepEndsWhenProceduresRunAndOtherwiseLastsItsTime) {
    const auto start = Clock::now();
    EXPECT_EQ(SleepEx(30ms, true), WaitStatus::Timeout);
    // Only the lower bound is checked, because a busy machine may wake the thread late.
    EXPECT_GE(Clock::now() - start, 30ms);

    std::atomic<bool> ran{false};
    auto sleeper = Thread::Start([&]() -> DWORD {
        return SleepEx(20s, true) == WaitStatus::IoCompletion && ran ? 1 : 0;
    });
    ASSERT_TRUE(sleeper);
    // There is no need to wait for the sleep to begin: a procedure queued before it must end it
    // just as one queued during it.
    ASSERT_TRUE(QueueApc(sleeper->Ref(), [&] { ran = true; }));
    ASSERT_EQ(sleeper->Wait(10s), Signaled());
    EXPECT_EQ(sleeper->ExitCode(), 1u);
}

TEST(Apc, ProceduresOfAnEndedThreadAreFreedNeverRun) {
    Event pendingFreed(ResetMode::Manual), lateFreed(ResetMode::Manual);
    std::atomic<int> runs{0};
    auto thread = Thread::Start([&]() -> DWORD {
        // The guard lives as long as the procedure's captures, so its event shows whether the
        // procedure was destroyed, while runs shows whether it was called.
        QueueApc(CurrentThreadRef(), [&, guard = std::make_shared<FreedSignal>(pendingFreed)] {
            ++runs;
        });
        return 0;  // ends without an alertable wait
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->Join());
    EXPECT_TRUE(thread->Ref().HasEnded());
    EXPECT_TRUE(pendingFreed.IsSet());

    // Cleared first, so that the error read below must come from this call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(QueueApc(thread->Ref(), [&, guard = std::make_shared<FreedSignal>(lateFreed)] {
        ++runs;
    }));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(lateFreed.IsSet());
    EXPECT_EQ(runs, 0);
}

TEST(Apc, ThreadsStartedElsewhereAreMarkedEndedToo) {
    ThreadRef ref;
    // This thread is not made by Thread::Start, so its end has to be noticed some other way. The
    // join orders the write of ref before the reads that follow.
    std::thread other([&] { ref = CurrentThreadRef(); });
    other.join();
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref.HasEnded());
    EXPECT_FALSE(QueueApc(ref, [] {}));
}

TEST(Apc, RejectsAnEmptyReferenceOrProcedure) {
    // A missing thread or procedure is an invalid parameter, whereas a thread that has ended gives
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(QueueApc(ThreadRef(), [] {}));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(QueueApc(CurrentThreadRef(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
