#include "tarn/com/state/api_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tarn::com {
namespace {

using namespace std::chrono_literals;

// Waits for a condition another thread brings about; false after two seconds.
template <typename Predicate>
bool Eventually(Predicate p) {
    for (int i = 0; i < 400; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return p();
}

TEST(ApiGuardTest, NormalCallsAreCountedAndLeaveOnce) {
    CManagerApiGuard guard;
    {
        CManagerCallGuard a(guard);
        EXPECT_TRUE(a.Entered());
        EXPECT_EQ(guard.BusyCount(), 1);
        CManagerCallGuard b(guard);
        EXPECT_EQ(guard.BusyCount(), 2);
        b.Leave();
        b.Leave();
        EXPECT_FALSE(b.Entered());
        EXPECT_EQ(guard.BusyCount(), 1);
    }
    EXPECT_EQ(guard.BusyCount(), 0);
}

TEST(ApiGuardTest, CallsOfTheExclusiveThreadPassUncounted) {
    CManagerApiGuard guard;
    guard.EnterExclusive();
    {
        CManagerCallGuard call(guard);
        EXPECT_TRUE(call.Entered());
        EXPECT_EQ(guard.BusyCount(), 0);
    }
    guard.LeaveExclusive();
    EXPECT_EQ(guard.BusyCount(), 0);
}

TEST(ApiGuardTest, AnExclusiveOperationFromInsideACallWaitsOnlyForOthers) {
    CManagerApiGuard guard;
    CManagerCallGuard outer(guard);
    guard.EnterExclusive();  // would wait forever if it counted its own call
    EXPECT_TRUE(guard.IsExclusive());
    guard.LeaveExclusive();
}

TEST(ApiGuardTest, ExclusiveWaitsForTheCallsInsideThenHoldsNewOnesBack) {
    CManagerApiGuard guard;
    std::promise<void> leave, release;
    std::atomic<bool> inside{false};
    std::thread caller([&] {
        CManagerCallGuard call(guard);
        inside = true;
        leave.get_future().wait();
    });
    ASSERT_TRUE(Eventually([&] { return inside.load(); }));

    std::atomic<bool> exclusive{false};
    std::thread owner([&] {
        guard.EnterExclusive();
        exclusive = true;
        release.get_future().wait();
        guard.LeaveExclusive();
    });
    ASSERT_TRUE(Eventually([&] { return guard.IsExclusive(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(exclusive.load());  // the call inside has not ended
    leave.set_value();
    caller.join();
    ASSERT_TRUE(Eventually([&] { return exclusive.load(); }));

    // A call arriving now waits for the exclusive operation to end, then runs.
    std::atomic<bool> ran{false};
    std::thread late([&] {
        CManagerCallGuard call(guard);
        EXPECT_TRUE(call.Entered());
        ran = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran.load());
    release.set_value();
    owner.join();
    late.join();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(guard.BusyCount(), 0);
}

TEST(ApiGuardTest, ANestedCallPassesWhileAnotherThreadWaitsForExclusive) {
    CManagerApiGuard guard;
    std::promise<void> nest;
    std::atomic<int> nestedResult{-1};
    std::thread caller([&] {
        CManagerCallGuard outer(guard);
        nest.get_future().wait();
        CManagerCallGuard inner(guard);
        nestedResult = inner.Entered() ? 1 : 0;
    });
    ASSERT_TRUE(Eventually([&] { return guard.BusyCount() == 1; }));
    std::thread owner([&] {
        guard.EnterExclusive();
        guard.LeaveExclusive();
    });
    ASSERT_TRUE(Eventually([&] { return guard.IsExclusive(); }));
    nest.set_value();
    caller.join();  // a deadlock would hang here
    owner.join();
    EXPECT_EQ(nestedResult.load(), 1);
    EXPECT_EQ(guard.BusyCount(), 0);
}

TEST(ApiGuardTest, ClosingRefusesOtherThreadsWithoutCounting) {
    CManagerApiGuard guard;
    std::promise<void> finish;
    std::atomic<int> nestedEntered{-1};
    std::thread caller([&] {
        CManagerCallGuard outer(guard);
        finish.get_future().wait();
        // A call already inside may still make its nested calls while the manager closes.
        CManagerCallGuard inner(guard);
        nestedEntered = inner.Entered() ? 1 : 0;
    });
    ASSERT_TRUE(Eventually([&] { return guard.BusyCount() == 1; }));
    guard.SetClosing();
    std::thread([&] {
        CManagerCallGuard refused(guard);
        EXPECT_FALSE(refused.Entered());
        EXPECT_EQ(guard.BusyCount(), 1);
        refused.Leave();
        EXPECT_EQ(guard.BusyCount(), 1);
    }).join();

    std::atomic<bool> torn{false};
    std::thread teardown([&] {
        guard.EnterExclusive();  // teardown: no call of its own inside
        torn = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(torn.load());
    finish.set_value();
    caller.join();
    teardown.join();
    EXPECT_TRUE(torn.load());
    EXPECT_EQ(nestedEntered.load(), 1);
    EXPECT_EQ(guard.BusyCount(), 0);
}

// What the threads of one test share. Held by each thread, so that a test that finds its threads
// stuck for good can leave them with it and fail instead of hanging.
struct Shared {
    CManagerApiGuard guard;
    std::atomic<int> inside{0};
    std::atomic<int> done{0};
    std::atomic<int> alone{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> entered{-1};
    std::promise<void> release;
};

// Waits for threads that end at once unless they deadlock; false after twenty seconds, long
// enough for a loaded machine.
template <typename Predicate>
bool Finishes(Predicate p) {
    for (int i = 0; i < 4000; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return p();
}

void JoinOrAbandon(bool finished, std::initializer_list<std::thread*> threads) {
    for (std::thread* t : threads) {
        if (finished)
            t->join();
        else
            t->detach();
    }
}

// Two calls on two threads that each start an exclusive operation (two engine resets at
// once): the one that waits for the other's exclusive operation must not keep its own call
// counted, or each waits for the other for good.
TEST(ApiGuardTest, TwoExclusiveOperationsStartedFromCallsOnTwoThreadsRunOneAfterTheOther) {
    auto shared = std::make_shared<Shared>();
    auto reset = [shared] {
        CManagerCallGuard call(shared->guard);
        ++shared->inside;
        // Both calls are inside before either asks to run alone.
        while (shared->inside.load() < 2) std::this_thread::yield();
        shared->guard.EnterExclusive();
        if (shared->alone.fetch_add(1) != 0) shared->overlapped = true;
        std::this_thread::sleep_for(10ms);
        shared->alone.fetch_sub(1);
        shared->guard.LeaveExclusive();
        ++shared->done;
    };
    std::thread a(reset), b(reset);
    const bool finished = Finishes([&] { return shared->done.load() == 2; });
    JoinOrAbandon(finished, {&a, &b});
    ASSERT_TRUE(finished) << "the two exclusive operations wait for each other";
    EXPECT_FALSE(shared->overlapped.load());
    EXPECT_EQ(shared->guard.BusyCount(), 0);
    EXPECT_FALSE(shared->guard.IsExclusive());
}

// A call that arrives while one exclusive operation runs and a second one waits behind it
// must not hold the entry lock while it waits, for the second operation takes that lock as
// soon as it has the exclusive one.
TEST(ApiGuardTest, ACallWaitingBehindAnExclusiveOperationLetsTheNextOneRun) {
    auto shared = std::make_shared<Shared>();
    shared->guard.EnterExclusive();
    std::thread second([shared] {
        shared->guard.EnterExclusive();
        shared->guard.LeaveExclusive();
        ++shared->done;
    });
    std::this_thread::sleep_for(50ms);  // the second operation waits first
    std::thread caller([shared] {
        CManagerCallGuard call(shared->guard);
        shared->entered = call.Entered() ? 1 : 0;
        ++shared->done;
    });
    std::this_thread::sleep_for(50ms);  // and the call waits behind it
    EXPECT_EQ(shared->done.load(), 0);
    shared->guard.LeaveExclusive();
    const bool finished = Finishes([&] { return shared->done.load() == 2; });
    JoinOrAbandon(finished, {&second, &caller});
    ASSERT_TRUE(finished) << "the waiting call and the second exclusive operation deadlock";
    EXPECT_EQ(shared->entered.load(), 1);
    EXPECT_EQ(shared->guard.BusyCount(), 0);
}

// The final teardown may destroy the guard as soon as no call counts. A call refused because
// the manager closes stops counting at once, so from then on it must not wait for the entry
// lock, which the teardown holds while it waits for the calls inside.
TEST(ApiGuardTest, ACallRefusedWhileClosingLeavesWithoutWaitingForTheTeardown) {
    auto shared = std::make_shared<Shared>();
    auto leave = shared->release.get_future().share();
    std::thread outer([shared, leave] {
        CManagerCallGuard call(shared->guard);
        ++shared->inside;
        leave.wait();
    });
    ASSERT_TRUE(Eventually([&] { return shared->guard.BusyCount() == 1; }));
    shared->guard.SetClosing();
    std::thread teardown([shared] {
        shared->guard.EnterExclusive();
        shared->guard.LeaveExclusive();
        ++shared->done;
    });
    ASSERT_TRUE(Eventually([&] { return shared->guard.IsExclusive(); }));

    std::thread refused([shared] {
        CManagerCallGuard call(shared->guard);
        shared->entered = call.Entered() ? 1 : 0;
    });
    const bool left = Finishes([&] { return shared->entered.load() != -1; });
    EXPECT_TRUE(left) << "the refused call waits on the guard of a manager being destroyed";
    EXPECT_EQ(shared->entered.load(), left ? 0 : -1);
    EXPECT_EQ(shared->done.load(), 0);  // the call inside still holds the teardown back

    shared->release.set_value();
    outer.join();
    refused.join();
    teardown.join();
    EXPECT_EQ(shared->done.load(), 1);
    EXPECT_EQ(shared->guard.BusyCount(), 0);
}

}  // namespace
}  // namespace tarn::com
