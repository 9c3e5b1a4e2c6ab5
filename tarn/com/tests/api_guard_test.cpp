#include "tarn/com/api_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

}  // namespace
}  // namespace tarn::com
