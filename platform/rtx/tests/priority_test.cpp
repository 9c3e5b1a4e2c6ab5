#include "platform/rtx/priority.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/rtx/affinity.h"
#include "platform/sync/affinity.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/scheduler_ops.h"
#include "platform/sync/thread.h"

namespace platform::rtx {
namespace {

struct Call {
    pid_t tid;
    int policy;
    int priority;
};

std::mutex g_callsMutex;
std::vector<Call> g_calls;
int g_answer = 0;

int RecordPolicy(pid_t tid, int policy, int priority) {
    std::lock_guard lock(g_callsMutex);
    g_calls.push_back({tid, policy, priority});
    return g_answer;
}
int RecordNice(pid_t, int) { return g_answer; }
constexpr SchedulerOps kRecordingOps{&RecordPolicy, &RecordNice};

// Plays a machine that grants (answer 0) or refuses (EPERM) real-time scheduling.
class ScheduledTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        previous_ = platform::detail::ExchangeSchedulerOpsForTesting(&kRecordingOps);
        platform::detail::ResetRefusalReportForTesting();
        previousSink_ = SetDebugOutputSink([this](std::string_view text) { output_ += text; });
    }
    void TearDown() override {
        platform::detail::ExchangeSchedulerOpsForTesting(previous_);
        SetDebugOutputSink(std::move(previousSink_));
        g_answer = 0;
    }

    const SchedulerOps* previous_ = nullptr;
    DebugOutputSink previousSink_;
    std::string output_;
};

TEST(RtPriorityMapTest, MapsZeroTo127MonotonicallyAboveEveryTarnThread) {
    EXPECT_EQ(MapPriority(0), (SchedulingParams{SchedulingParams::Policy::Fifo, 17}));
    EXPECT_EQ(MapPriority(127), (SchedulingParams{SchedulingParams::Policy::Fifo, 99}));
    const int tarnHighest = MapPriorityLevel(kMaxPriorityLevel)->value;
    int previous = 0;
    for (int priority = 0; priority <= 127; ++priority) {
        const auto params = MapPriority(priority);
        ASSERT_TRUE(params);
        EXPECT_EQ(params->policy, SchedulingParams::Policy::Fifo);
        EXPECT_GT(params->value, tarnHighest);
        EXPECT_GE(params->value, previous);
        previous = params->value;
    }
    EXPECT_FALSE(MapPriority(-1));
    EXPECT_FALSE(MapPriority(128));
}

TEST_F(ScheduledTest, AppliesThePriorityWhereAllowed) {
    ASSERT_TRUE(SetRealTimePriority(CurrentThreadRef(), 126));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].tid, static_cast<pid_t>(CurrentThreadId()));
    EXPECT_EQ(g_calls[0].policy, SCHED_FIFO);
    EXPECT_EQ(g_calls[0].priority, MapPriority(126)->value);
    EXPECT_EQ(RtGetThreadPriority(CurrentThreadRef()), 126);
    EXPECT_TRUE(IsRealTimePriorityApplied(CurrentThreadRef()));
    EXPECT_EQ(output_, "");
}

TEST_F(ScheduledTest, RecordsAndReportsOnceWhereNotPermitted) {
    g_answer = EPERM;
    auto thread = Thread::Start([] { return DWORD{0}; }, ThreadOptions().Suspended());
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(RtSetThreadPriority(thread->Ref(), 3));
    EXPECT_TRUE(RtSetThreadPriority(CurrentThreadRef(), 125));
    EXPECT_EQ(RtGetThreadPriority(thread->Ref()), 3);
    EXPECT_EQ(RtGetThreadPriority(CurrentThreadRef()), 125);
    EXPECT_FALSE(IsRealTimePriorityApplied(thread->Ref()));
    EXPECT_NE(output_.find("real-time scheduling unavailable"), std::string::npos);
    const std::string once = output_;
    EXPECT_TRUE(RtSetThreadPriority(CurrentThreadRef(), 100));
    EXPECT_EQ(output_, once);
    thread->Resume();
    thread->Join();
}

TEST_F(ScheduledTest, RefusesBadPrioritiesAndEndedThreads) {
    for (const int priority : {-1, 128}) {
        SetLastError(0);
        EXPECT_FALSE(SetRealTimePriority(CurrentThreadRef(), priority));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    auto thread = Thread::Start([] { return DWORD{0}; });
    ASSERT_NE(thread, nullptr);
    thread->Join();
    SetLastError(0);
    EXPECT_FALSE(SetRealTimePriority(thread->Ref(), 10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(g_calls.empty());
}

TEST(RtAffinityTest, ReportsTheMasksAndPinsAThread) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(RtGetProcessAffinityMask(&process, &system));
    EXPECT_NE(process, 0u);
    EXPECT_EQ(process & ~system, 0u);
    EXPECT_FALSE(RtGetProcessAffinityMask(nullptr, nullptr));

    const unsigned processor = static_cast<unsigned>(__builtin_ctzll(process));
    auto thread = Thread::Start([] { return DWORD{0}; }, ThreadOptions().Suspended());
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(PinThreadToProcessor(thread->Ref(), processor));
    EXPECT_EQ(GetThreadAffinityMask(thread->Ref()), DWORD_PTR{1} << processor);
    SetLastError(0);
    EXPECT_FALSE(PinThreadToProcessor(thread->Ref(), 64));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    thread->Resume();
    thread->Join();
}

}  // namespace
}  // namespace platform::rtx
