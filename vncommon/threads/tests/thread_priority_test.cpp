/*
 * Runs the thread priority and privilege calls against a fake scheduler, so results don't depend
 * on the rights of the account running the tests. The fixture swaps the fake's function table in
 * before each test and puts the previous one back afterwards. A test sets the fake's static flags,
 * makes a call, then reads back the recorded level, whether it was applied, or the last error.
 * Tests that set levels do so on a short-lived thread.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/priority.h"
#include "platform/sync/scheduler_ops.h"
#include "platform/sync/thread_ref.h"
#include "vncommon/threads/thread_priority.h"

namespace {

// A scheduler that may or may not grant real-time scheduling, or fails real-time requests
// outright.
struct FakeScheduler {
    // Static because the table holds plain function pointers with no object behind them, and
    // atomic because a test may set them on one thread while another calls SetPolicy.
    static inline std::atomic<bool> realtimeAllowed{true};
    static inline std::atomic<int> otherError{0};
    static inline std::atomic<int> fifoRequests{0};

    // Returns an errno value, 0 for success. Only SCHED_FIFO requests are counted or can fail, and
    // `otherError` wins over `realtimeAllowed`: with EINVAL set, the answer is EINVAL even when
    // real-time is allowed.
    static int SetPolicy(pid_t, int policy, int) {
        if (policy != SCHED_FIFO) return 0;
        ++fifoRequests;
        if (otherError) return otherError;
        return realtimeAllowed ? 0 : EPERM;
    }
    static int SetNice(pid_t, int) { return 0; }
};

constexpr platform::SchedulerOps kFakeOps{&FakeScheduler::SetPolicy, &FakeScheduler::SetNice};

class PriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The flags outlive each test, so a refusal left by one would otherwise carry into the
        // next.
        FakeScheduler::realtimeAllowed = true;
        FakeScheduler::otherError = 0;
        FakeScheduler::fifoRequests = 0;
        previousOps_ = platform::detail::ExchangeSchedulerOpsForTesting(&kFakeOps);
        previousSink_ = platform::SetDebugOutputSink([](std::string_view) {});
    }
    void TearDown() override {
        platform::detail::ExchangeSchedulerOpsForTesting(previousOps_);
        platform::SetDebugOutputSink(std::move(previousSink_));
    }

    // Runs `body` on a fresh thread, so levels set on it leave the test's thread alone.
    template <class Body>
    void OnFreshThread(Body body) {
        // Joined before returning: `body` is captured by reference, and the thread must be done
        // before TearDown swaps the scheduler back.
        std::thread([&] { body(); }).join();
    }

    const platform::SchedulerOps* previousOps_ = nullptr;
    platform::DebugOutputSink previousSink_;
};

TEST_F(PriorityTest, LevelsOutsideOneToThirtyOneChangeNothing) {
    OnFreshThread([] {
        const platform::ThreadRef self = platform::CurrentThreadRef();
        const int before = platform::GetThreadPriorityLevel(self);
        // 0 and 32 are the nearest values outside the range.
        for (int level : {0, 32, -1, 1000}) {
            SCOPED_TRACE(level);
            EXPECT_FALSE(SetThreadAbsolutePriority(THREAD_PRIORITY_NORMAL, level));
            EXPECT_EQ(platform::GetThreadPriorityLevel(self), before);
        }
    });
}

TEST_F(PriorityTest, AbsoluteLevelsReachTheScheduler) {
    struct Case {
        int priority;
        int level;
    };
    const Case cases[] = {{THREAD_PRIORITY_NORMAL, 31},
                          {THREAD_PRIORITY_NORMAL, 28},
                          {THREAD_PRIORITY_NORMAL, 25},
                          {THREAD_PRIORITY_TIME_CRITICAL, 24},
                          {THREAD_PRIORITY_NORMAL, 1},
                          {THREAD_PRIORITY_NORMAL, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // A new thread for each case, so a level left by an earlier one can't satisfy the check.
        OnFreshThread([&] {
            EXPECT_TRUE(SetThreadAbsolutePriority(c.priority, c.level));
            const platform::ThreadRef self = platform::CurrentThreadRef();
            EXPECT_EQ(platform::GetThreadPriorityLevel(self), c.level);
            EXPECT_TRUE(platform::IsThreadPriorityApplied(self));
        });
    }
}

// Without real-time rights the level is recorded, the call succeeds and the program goes on.
TEST_F(PriorityTest, WithoutRealTimeRightsTheLevelIsRecorded) {
    // SetPolicy now answers EPERM, which the call tolerates, unlike the EINVAL of the next test.
    FakeScheduler::realtimeAllowed = false;
    OnFreshThread([] {
        EXPECT_TRUE(SetThreadAbsolutePriority(THREAD_PRIORITY_NORMAL, 31));
        const platform::ThreadRef self = platform::CurrentThreadRef();
        EXPECT_EQ(platform::GetThreadPriorityLevel(self), 31);
        EXPECT_FALSE(platform::IsThreadPriorityApplied(self));
    });
}

TEST_F(PriorityTest, AFailingSchedulerRestoresTheRelativePriority) {
    OnFreshThread([] {
        const platform::ThreadRef self = platform::CurrentThreadRef();
        FakeScheduler::otherError = EINVAL;
        EXPECT_FALSE(SetThreadPriorityLevel(self, THREAD_PRIORITY_ABOVE_NORMAL, 31));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        FakeScheduler::otherError = 0;
        EXPECT_EQ(platform::GetThreadPriority(self), THREAD_PRIORITY_ABOVE_NORMAL);
    });
}

TEST_F(PriorityTest, ThePrivilegeFollowsTheRightToRealTimeScheduling) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        FakeScheduler::realtimeAllowed = allowed;
        // The count runs on across both passes, so each takes its own baseline; a rise shows the
        // scheduler was really asked.
        const int before = FakeScheduler::fifoRequests;
        EXPECT_EQ(CurrentProcessHasPrivilege(SE_INC_BASE_PRIORITY_NAME), allowed);
        // The same name in lower case must get the same answer.
        EXPECT_EQ(CurrentProcessHasPrivilege(u"seincreasebasepriorityprivilege"), allowed);
        EXPECT_GT(FakeScheduler::fifoRequests, before);
        EXPECT_EQ(EnablePrivilege(SE_INC_BASE_PRIORITY_NAME), allowed);
        if (!allowed) {
            EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
        }
    }
    // The question leaves the asking thread as it was.
    EXPECT_TRUE(platform::IsThreadPriorityApplied(platform::CurrentThreadRef()));
    EXPECT_EQ(platform::GetThreadPriorityLevel(platform::CurrentThreadRef()), 8);
}

TEST_F(PriorityTest, UnknownPrivilegesAreNotHeld) {
    // SetUp leaves real-time allowed, so these refusals come from the name alone.
    EXPECT_FALSE(CurrentProcessHasPrivilege(u"SeDebugPrivilege"));
    EXPECT_FALSE(CurrentProcessHasPrivilege(u""));
    EXPECT_FALSE(EnablePrivilege(u"SeDebugPrivilege"));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
}

}  // namespace
