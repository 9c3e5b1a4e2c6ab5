/*
 * Tests how thread priorities become Linux scheduling requests and what is remembered when a
 * request is refused. The fixture swaps the scheduler functions for a fake that logs its calls and
 * returns chosen errors, so results don't depend on the machine's rights. Each test steers a
 * suspended thread, takes the logged calls and compares them with the recorded priority. The log,
 * the refusal switches and the once-only refusal report are shared state, so the fixture resets
 * them. The last test uses the real scheduler instead.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/priority.h"
#include "platform/sync/scheduler_ops.h"
#include "platform/sync/thread.h"
#include "sync_test_support.h"

namespace {

using namespace sync_test;
using platform::SchedulingOutcome;
using platform::SchedulingParams;
using platform::Thread;
using platform::ThreadOptions;
using Policy = SchedulingParams::Policy;

// A scheduler that records what it is asked and refuses what the test says it may not do.
struct FakeScheduler {
    struct Call {
        pid_t tid;
        int policy;  // -1 for a nice call
        int value;
        friend bool operator==(const Call&, const Call&) = default;
    };

    std::mutex mutex;
    std::vector<Call> calls;
    bool realtimeAllowed = true;  // SCHED_FIFO
    bool raiseAllowed = true;     // a nice value below 0
    int otherError = 0;           // forced on every call when set

    // One shared instance, because the scheduler table holds plain function pointers that can't
    // carry an object with them.
    static FakeScheduler& Get() {
        static FakeScheduler fake;
        return fake;
    }
    static int SetPolicy(pid_t tid, int policy, int priority) {
        FakeScheduler& fake = Get();
        std::lock_guard lock(fake.mutex);
        // Logged before the outcome is decided, so refused requests show up in the log too.
        fake.calls.push_back({tid, policy, priority});
        if (fake.otherError) return fake.otherError;
        // The error number is the return value, and errno isn't touched. Only FIFO is refused; a
        // request for time-sharing still succeeds.
        return policy == SCHED_FIFO && !fake.realtimeAllowed ? EPERM : 0;
    }
    static int SetNice(pid_t tid, int nice) {
        FakeScheduler& fake = Get();
        std::lock_guard lock(fake.mutex);
        fake.calls.push_back({tid, -1, nice});
        if (fake.otherError) return fake.otherError;
        // A refused nice value gives EACCES where a refused policy gives EPERM, so both codes have
        // to be treated as missing rights.
        return nice < 0 && !fake.raiseAllowed ? EACCES : 0;
    }
    // Empties the log as it returns it, so the next comparison covers only the calls made since.
    std::vector<Call> TakeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// Installed by address, so it has to outlive the fixture that puts it in place; at namespace scope
// it does.
constexpr platform::SchedulerOps kFakeOps{&FakeScheduler::SetPolicy, &FakeScheduler::SetNice};

// A fake scheduler, captured debug output, and a parked thread to steer.
class PriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake outlives each test, so switches and calls left by an earlier one are cleared
        // first.
        fake_.realtimeAllowed = fake_.raiseAllowed = true;
        fake_.otherError = 0;
        fake_.TakeCalls();
        previousOps_ = platform::detail::ExchangeSchedulerOpsForTesting(&kFakeOps);
        // The refusal is reported once and then kept quiet; without this reset, an earlier test
        // could use up the report this one expects.
        platform::detail::ResetRefusalReportForTesting();
        previousSink_ = platform::SetDebugOutputSink([this](std::string_view text) {
            std::lock_guard lock(outputMutex_);
            output_.emplace_back(text);
        });
        // Suspended: priorities are set before a thread runs, as the system does.
        thread_ = Thread::Start([]() -> DWORD { return 0; }, ThreadOptions().Suspended());
        ASSERT_TRUE(thread_);
        tid_ = static_cast<pid_t>(thread_->Id());
        // Drops whatever starting the thread asked of the scheduler, so tests see their own
        // requests only.
        fake_.TakeCalls();
    }
    void TearDown() override {
        // The thread goes while the fake scheduler and the capturing sink are still installed, so
        // nothing it does on the way out reaches the real ones. The sink is replaced before the
        // fixture it points to is destroyed.
        thread_.reset();
        platform::SetDebugOutputSink(std::move(previousSink_));
        platform::detail::ExchangeSchedulerOpsForTesting(previousOps_);
        platform::detail::ResetRefusalReportForTesting();
    }
    // A time-shared level takes two calls in this order: the policy first, then the nice value.
    // Fifo below needs one, as the priority travels with the policy.
    std::vector<FakeScheduler::Call> TimeShared(int nice) const {
        return {{tid_, SCHED_OTHER, 0}, {tid_, -1, nice}};
    }
    std::vector<FakeScheduler::Call> Fifo(int priority) const {
        return {{tid_, SCHED_FIFO, priority}};
    }
    std::vector<std::string> Output() {
        std::lock_guard lock(outputMutex_);
        return output_;
    }

    FakeScheduler& fake_ = FakeScheduler::Get();
    std::unique_ptr<Thread> thread_;
    pid_t tid_ = 0;

private:
    const platform::SchedulerOps* previousOps_ = nullptr;
    platform::DebugOutputSink previousSink_;
    std::mutex outputMutex_;
    std::vector<std::string> output_;
};

TEST_F(PriorityTest, RelativePrioritiesMapToNormalClassLevelsAndNiceValues) {
    // Each level step away from 8 is worth two nice steps the other way: level 6 gives (8 - 6) * 2
    // = 4 and level 15 gives -14. Idle and time-critical are fixed at levels 1 and 15.
    const struct {
        int relative;
        int level;
        int nice;
    } cases[] = {
        {THREAD_PRIORITY_IDLE, 1, 14},          {THREAD_PRIORITY_LOWEST, 6, 4},
        {THREAD_PRIORITY_BELOW_NORMAL, 7, 2},   {THREAD_PRIORITY_NORMAL, 8, 0},
        {THREAD_PRIORITY_ABOVE_NORMAL, 9, -2},  {THREAD_PRIORITY_HIGHEST, 10, -4},
        {THREAD_PRIORITY_TIME_CRITICAL, 15, -14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(platform::PriorityLevelFromRelative(c.relative), c.level);
        ASSERT_TRUE(thread_->SetPriority(c.relative));
        EXPECT_EQ(fake_.TakeCalls(), TimeShared(c.nice));
        EXPECT_EQ(thread_->Priority(), c.relative);
        EXPECT_EQ(thread_->PriorityLevel(), c.level);
        EXPECT_TRUE(platform::IsThreadPriorityApplied(thread_->Ref()));
    }
    EXPECT_TRUE(Output().empty());
}

TEST_F(PriorityTest, AbsoluteLevelsSplitIntoTimeSharedAndFifo) {
    // Levels 1 to 15 are time-shared. From 16 on they are FIFO with priority level - 15, so 16
    // gives 1, 24 gives 9 and 31 gives 16.
    const struct {
        int level;
        SchedulingParams params;
    } cases[] = {
        {1, {Policy::TimeShared, 14}},  {5, {Policy::TimeShared, 6}},
        {8, {Policy::TimeShared, 0}},   {12, {Policy::TimeShared, -8}},
        {15, {Policy::TimeShared, -14}}, {16, {Policy::Fifo, 1}},
        {24, {Policy::Fifo, 9}},        {31, {Policy::Fifo, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(platform::MapPriorityLevel(c.level), c.params);
        ASSERT_TRUE(thread_->SetPriorityLevel(c.level));
        EXPECT_EQ(fake_.TakeCalls(), c.params.policy == Policy::Fifo ? Fifo(c.params.value)
                                                                     : TimeShared(c.params.value));
        EXPECT_EQ(thread_->PriorityLevel(), c.level);
    }
}

TEST_F(PriorityTest, LevelsReadBackAsTheNearestRelativePriority) {
    // Several levels share one relative value, so reading back loses detail: 3 lies between idle
    // (1) and lowest (6) and reads as lowest, 12 reads as highest (10), and 20 as time-critical
    // (15).
    const struct {
        int level;
        int relative;
    } cases[] = {
        {1, THREAD_PRIORITY_IDLE},     {3, THREAD_PRIORITY_LOWEST},
        {7, THREAD_PRIORITY_BELOW_NORMAL}, {8, THREAD_PRIORITY_NORMAL},
        {12, THREAD_PRIORITY_HIGHEST}, {20, THREAD_PRIORITY_TIME_CRITICAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_TRUE(thread_->SetPriorityLevel(c.level));
        EXPECT_EQ(thread_->Priority(), c.relative);
    }
}

TEST_F(PriorityTest, InvalidRequestsAreRejectedWithoutTouchingTheScheduler) {
    // Starts from a priority other than normal, so the last check can tell a kept value from a
    // reset one.
    ASSERT_TRUE(thread_->SetPriority(THREAD_PRIORITY_HIGHEST));
    fake_.TakeCalls();
    // These lie just outside the accepted values: -2 to 2, and the two extremes -15 and 15. The
    // levels further down do the same around 1 to 31.
    for (const int relative : {3, -3, 16, -16}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(thread_->SetPriority(relative)) << relative;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    for (const int level : {0, -1, 32}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(thread_->SetPriorityLevel(level)) << level;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(platform::MapPriorityLevel(level));
    }
    EXPECT_TRUE(fake_.TakeCalls().empty());
    EXPECT_EQ(thread_->Priority(), THREAD_PRIORITY_HIGHEST);
}

TEST_F(PriorityTest, WithoutRightsRequestsAreRecordedAndTheRefusalReportedOnce) {
    fake_.realtimeAllowed = false;
    fake_.raiseAllowed = false;

    // A refusal for lack of rights still counts as success: the level is remembered, and
    // IsThreadPriorityApplied tells that the scheduler doesn't hold it.
    EXPECT_TRUE(thread_->SetPriorityLevel(20));
    EXPECT_EQ(fake_.TakeCalls(), Fifo(5));
    EXPECT_EQ(thread_->PriorityLevel(), 20);
    EXPECT_FALSE(platform::IsThreadPriorityApplied(thread_->Ref()));

    // Highest needs nice -4, which the fake refuses as well, so a time-shared level can also end
    // up recorded without being applied.
    EXPECT_TRUE(thread_->SetPriority(THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(thread_->Priority(), THREAD_PRIORITY_HIGHEST);
    EXPECT_FALSE(platform::IsThreadPriorityApplied(thread_->Ref()));
    EXPECT_EQ(platform::ApplyScheduling(thread_->Ref(), {Policy::Fifo, 40}),
              SchedulingOutcome::Recorded);

    // Lowering stays possible and is applied.
    EXPECT_TRUE(thread_->SetPriority(THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_TRUE(platform::IsThreadPriorityApplied(thread_->Ref()));

    const auto output = Output();
    // Three requests were refused above, yet there is one message.
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0].rfind("real-time scheduling unavailable: ", 0), 0u) << output[0];
}

TEST_F(PriorityTest, OtherSchedulerErrorsFailAndKeepThePreviousLevel) {
    ASSERT_TRUE(thread_->SetPriorityLevel(9));
    // Not a matter of rights, so the request fails, the level stays at 9 and no refusal is
    // reported.
    fake_.otherError = ESRCH;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(thread_->SetPriorityLevel(20));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(thread_->PriorityLevel(), 9);
    EXPECT_EQ(platform::ApplyScheduling(thread_->Ref(), {Policy::Fifo, 40}),
              SchedulingOutcome::Failed);
    EXPECT_TRUE(Output().empty());
}

TEST_F(PriorityTest, AnEndedThreadIsNeverHandedToTheScheduler) {
    auto ended = Thread::Start([]() -> DWORD { return 0; });
    ASSERT_TRUE(ended);
    // Linux may give the id of an ended thread to a new one, so a request sent on with the old id
    // could change an unrelated thread. The empty call log below shows that none was sent.
    ASSERT_TRUE(ended->Join());
    fake_.TakeCalls();
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ended->SetPriority(THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(platform::ApplyScheduling(ended->Ref(), {Policy::Fifo, 40}),
              SchedulingOutcome::Failed);
    EXPECT_TRUE(fake_.TakeCalls().empty());
    EXPECT_EQ(ended->Priority(), THREAD_PRIORITY_NORMAL);
}

TEST_F(PriorityTest, EmptyReferencesAnswerErrors) {
    const platform::ThreadRef none;
    EXPECT_FALSE(platform::SetThreadPriority(none, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(platform::GetThreadPriority(none), THREAD_PRIORITY_ERROR_RETURN);
    // 0 lies outside the valid levels 1 to 31, so it can't be mistaken for a real one.
    EXPECT_EQ(platform::GetThreadPriorityLevel(none), 0);
    EXPECT_TRUE(fake_.TakeCalls().empty());
}

// Against the real scheduler: whatever this machine allows, what we report must be what holds.
TEST(PriorityOnThisMachine, ReportedStateMatchesTheScheduler) {
    // Silences the refusal report a machine without real-time rights would produce here. The
    // previous sink goes back at the end.
    platform::DebugOutputSink previous = platform::SetDebugOutputSink([](std::string_view) {});
    std::unique_ptr<Thread> thread;
    // Suspended so that the thread still exists while its scheduling is queried; its body would
    // return at once.
    thread = Thread::Start([]() -> DWORD { return 0; }, ThreadOptions().Suspended());
    ASSERT_TRUE(thread);
    const auto tid = static_cast<pid_t>(thread->Id());

    // The order matters: 16 asks for FIFO, 7 goes down to nice 2, then 9 and 8 ask for -2 and 0.
    // Without rights, the steps up from 2 may be refused too, so both branches below can be
    // reached.
    const int levels[] = {16, 7, 9, 8};
    for (const int level : levels) {
        SCOPED_TRACE(level);
        // Read before each request, so that a refused one can be shown to have left the policy
        // alone.
        const int policyBefore = sched_getscheduler(tid);
        ASSERT_TRUE(thread->SetPriorityLevel(level));
        EXPECT_EQ(thread->PriorityLevel(), level);
        const auto params = *platform::MapPriorityLevel(level);
        const int policy = sched_getscheduler(tid);
        if (platform::IsThreadPriorityApplied(thread->Ref())) {
            if (params.policy == Policy::Fifo) {
                EXPECT_EQ(policy, SCHED_FIFO);
                sched_param param{};
                sched_getparam(tid, &param);
                EXPECT_EQ(param.sched_priority, params.value);
            } else {
                EXPECT_EQ(policy, SCHED_OTHER);
                errno = 0;
                // On Linux this call accepts a thread id and returns the nice value of that one
                // thread.
                EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), params.value);
            }
        } else {
            EXPECT_EQ(policy, policyBefore);
        }
    }
    // The thread has been suspended since it was started, so without this Join would have nothing
    // to wait for but a thread that can't end.
    thread->Resume();
    EXPECT_TRUE(thread->Join());
    platform::SetDebugOutputSink(std::move(previous));
}

}  // namespace
