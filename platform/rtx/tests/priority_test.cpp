/*
 * Checks how engine priorities become scheduler settings, what a thread is told and left with when
 * the kernel refuses them, and how threads are pinned to a processor. Scheduler calls go through a
 * table of plain functions that a test can swap: one table records the calls and gives a fixed
 * answer, the other models a kernel with limits and keeps a setting per thread. The table and the
 * debug sink are shared by the whole process, so a test that replaces them puts the previous ones
 * back.
 */
#include "platform/rtx/priority.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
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
// Errno-style result of both recording functions: 0 grants, EPERM refuses. TearDown sets it back
// to 0 so that a refusal does not leak into the next test.
int g_answer = 0;

// Stores the call before answering, so a refused request is recorded as well.
int RecordPolicy(pid_t tid, int policy, int priority) {
    std::lock_guard lock(g_callsMutex);
    g_calls.push_back({tid, policy, priority});
    return g_answer;
}
// Nice changes leave no entry in g_calls, so its size counts policy calls alone.
int RecordNice(pid_t, int) { return g_answer; }
constexpr SchedulerOps kRecordingOps{&RecordPolicy, &RecordNice};

// Plays a machine that grants (answer 0) or refuses (EPERM) real-time scheduling.
class ScheduledTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        previous_ = platform::detail::ExchangeSchedulerOpsForTesting(&kRecordingOps);
        // The refusal is reported once, so without this reset an earlier test could use the report
        // up and leave output_ empty here.
        platform::detail::ResetRefusalReportForTesting();
        // The sink captures this fixture, so TearDown must take it out before the fixture is
        // destroyed.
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
        // Equal neighbours are allowed: 128 priorities share the 83 values from 17 to 99, so some
        // must map to the same one.
        EXPECT_GE(params->value, previous);
        previous = params->value;
    }
    // Out of range on either side gives no result rather than the nearest valid priority.
    EXPECT_FALSE(MapPriority(-1));
    EXPECT_FALSE(MapPriority(128));
}

TEST_F(ScheduledTest, AppliesThePriorityWhereAllowed) {
    ASSERT_TRUE(SetRealTimePriority(CurrentThreadRef(), 126));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].tid, static_cast<pid_t>(CurrentThreadId()));
    EXPECT_EQ(g_calls[0].policy, SCHED_FIFO);
    EXPECT_EQ(g_calls[0].priority, MapPriority(126)->value);
    // The engine's own number is read back. The kernel value alone could not give it, since
    // several priorities can share one value.
    EXPECT_EQ(RtGetThreadPriority(CurrentThreadRef()), 126);
    EXPECT_TRUE(IsRealTimePriorityApplied(CurrentThreadRef()));
    EXPECT_EQ(output_, "");
}

TEST_F(ScheduledTest, RecordsAndReportsOnceWhereNotPermitted) {
    g_answer = EPERM;
    // Suspended, so that the thread cannot end before its priority has been set and read back.
    auto thread = Thread::Start([] { return DWORD{0}; }, ThreadOptions().Suspended());
    ASSERT_NE(thread, nullptr);
    // A refusal by the scheduler is still a success to the caller: the priority is kept and reads
    // back, and only IsRealTimePriorityApplied tells that it is not in force.
    EXPECT_TRUE(RtSetThreadPriority(thread->Ref(), 3));
    EXPECT_TRUE(RtSetThreadPriority(CurrentThreadRef(), 125));
    EXPECT_EQ(RtGetThreadPriority(thread->Ref()), 3);
    EXPECT_EQ(RtGetThreadPriority(CurrentThreadRef()), 125);
    EXPECT_FALSE(IsRealTimePriorityApplied(thread->Ref()));
    EXPECT_NE(output_.find("real-time scheduling unavailable"), std::string::npos);
    // A further refused request must add nothing to the text reported so far.
    const std::string once = output_;
    EXPECT_TRUE(RtSetThreadPriority(CurrentThreadRef(), 100));
    EXPECT_EQ(output_, once);
    // The thread has to be resumed before Join, which would otherwise wait for a thread that never
    // runs.
    thread->Resume();
    thread->Join();
}

TEST_F(ScheduledTest, RefusesBadPrioritiesAndEndedThreads) {
    for (const int priority : {-1, 128}) {
        // Cleared first, so that the error checked below can only come from this call.
        SetLastError(0);
        EXPECT_FALSE(SetRealTimePriority(CurrentThreadRef(), priority));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    auto thread = Thread::Start([] { return DWORD{0}; });
    ASSERT_NE(thread, nullptr);
    // Join makes sure that the thread has ended before its priority is set.
    thread->Join();
    SetLastError(0);
    EXPECT_FALSE(SetRealTimePriority(thread->Ref(), 10));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Both kinds of refusal happen before the scheduler is asked.
    EXPECT_TRUE(g_calls.empty());
}

// A kernel that holds each thread's setting and refuses, as Linux does for a process without
// CAP_SYS_NICE, SCHED_FIFO above RLIMIT_RTPRIO and a nice value below what RLIMIT_NICE allows.
struct LimitedScheduler {
    struct Setting {
        int policy = SCHED_OTHER;
        int value = 0;  // SCHED_FIFO priority
        int nice = 0;
    };
    // The state is static because the table holds plain function pointers, which carry no object.
    // The mutex is not recursive, so a test must not hold it while calling anything that may reach
    // these functions.
    static inline std::mutex mutex;
    static inline std::map<pid_t, Setting> threads;
    static inline SchedulerLimits limits;

    static int SetPolicy(pid_t tid, int policy, int priority) {
        std::lock_guard lock(mutex);
        // A refusal returns before anything is stored, so the thread keeps its previous setting.
        if (policy == SCHED_FIFO && priority > limits.highestFifo) return EPERM;
        threads[tid].policy = policy;
        // A time-shared thread has no real-time priority, so its value is 0 whatever was passed.
        // The nice value is left alone by a policy change.
        threads[tid].value = policy == SCHED_FIFO ? priority : 0;
        return 0;
    }
    static int SetNice(pid_t tid, int nice) {
        std::lock_guard lock(mutex);
        Setting& setting = threads[tid];
        // Only a step to a lower nice value can be refused. With a limit of -10, going from 0 to
        // -10 passes and to -11 fails, while a rise is granted even if the result is still below
        // the limit.
        if (nice < setting.nice && nice < limits.lowestNice) return EACCES;
        setting.nice = nice;
        return 0;
    }
    static SchedulerLimits Limits() {
        std::lock_guard lock(mutex);
        return limits;
    }
    // Higher runs first: every SCHED_FIFO thread before every time-shared one.
    static int Rank(int policy, int value, int nice) {
        // The offset keeps the two classes apart: nice -20 ranks 20 and nice 19 ranks -19, while
        // SCHED_FIFO 1 already ranks 1001.
        return policy == SCHED_FIFO ? 1000 + value : -nice;
    }
    // For a policy other than Fifo, the value in the params is a nice value, so it goes into the
    // last argument.
    static int Rank(const SchedulingParams& params) {
        return params.policy == SchedulingParams::Policy::Fifo ? Rank(SCHED_FIFO, params.value, 0)
                                                               : Rank(SCHED_OTHER, 0, params.value);
    }
};
constexpr SchedulerOps kLimitedOps{&LimitedScheduler::SetPolicy, &LimitedScheduler::SetNice,
                                   &LimitedScheduler::Limits};

// The engine's threads and the library's around them, on a machine whose limits allow some
// real-time priorities, or none: each gets what it asked where it may, else the nearest it may
// have, and no thread asked higher runs below one asked lower (the timer that paces every
// period must not end under the threads it wakes).
TEST(RtPriorityLimitTest, RequestsAboveTheLimitGetTheNearestAllowedAndKeepTheirOrder) {
    struct Request {
        bool realTime;  // an engine priority 0..127, else a library level 1..31
        int priority;
    };
    const Request requests[] = {
        {true, 127}, {true, 126}, {true, 10}, {true, 8}, {true, 3}, {true, 2}, {true, 0},
        {false, 31}, {false, 16}, {false, 15}, {false, 9}, {false, 8},
    };
    // With 0 no SCHED_FIFO is granted at all, and 99 allows every engine priority. 16 lies just
    // below 17, the value of engine priority 0, so all engine requests are cut to 16. 50 splits
    // them, and 98 cuts only what asks for 99.
    const struct {
        int rtprio;
        int lowestNice;
    } cases[] = {{0, 0}, {0, -10}, {1, 0}, {16, 0}, {50, -5}, {98, 0}, {99, 0}};

    // Refusals are expected here, so their report is swallowed.
    DebugOutputSink previousSink = SetDebugOutputSink([](std::string_view) {});
    const SchedulerOps* previousOps = platform::detail::ExchangeSchedulerOpsForTesting(&kLimitedOps);
    for (const auto& c : cases) {
        SCOPED_TRACE("RLIMIT_RTPRIO " + std::to_string(c.rtprio) + ", lowest nice " +
                     std::to_string(c.lowestNice));
        {
            // Locked in a block of its own, because the priority calls below take the same mutex.
            std::lock_guard lock(LimitedScheduler::mutex);
            // The kernel may reuse a thread id from the previous case, and its old setting must
            // not be found again.
            LimitedScheduler::threads.clear();
            LimitedScheduler::limits = {c.rtprio, c.lowestNice};
        }
        struct Outcome {
            int asked;
            int given;
            LimitedScheduler::Setting setting;
        };
        std::vector<Outcome> outcomes;
        std::vector<std::unique_ptr<Thread>> threads;
        for (const Request& request : requests) {
            auto thread = Thread::Start([] { return DWORD{0}; }, ThreadOptions().Suspended());
            ASSERT_NE(thread, nullptr);
            const auto asked = request.realTime ? MapPriority(request.priority)
                                                : MapPriorityLevel(request.priority);
            ASSERT_TRUE(asked);
            ASSERT_TRUE(request.realTime ? SetRealTimePriority(thread->Ref(), request.priority)
                                         : SetThreadPriorityLevel(thread->Ref(), request.priority));
            const bool applied = request.realTime ? IsRealTimePriorityApplied(thread->Ref())
                                                  : IsThreadPriorityApplied(thread->Ref());
            // Taken only after the priority calls, which lock this mutex themselves, and released
            // at the end of each pass before the next thread is set up.
            std::lock_guard lock(LimitedScheduler::mutex);
            const LimitedScheduler::Setting setting =
                LimitedScheduler::threads[static_cast<pid_t>(thread->Id())];
            const int given = LimitedScheduler::Rank(setting.policy, setting.value, setting.nice);
            // Exactly what was asked wherever the limits allow it, and said so.
            const bool allowed = asked->policy == SchedulingParams::Policy::Fifo
                                     ? asked->value <= c.rtprio
                                     : asked->value >= c.lowestNice;
            // With a limit of 50, engine priority 127 asks for 99 and must report that it was not
            // applied, while priority 0 asks for 17 and must report that it was.
            EXPECT_EQ(applied, allowed) << request.priority;
            if (allowed) {
                EXPECT_EQ(given, LimitedScheduler::Rank(*asked)) << request.priority;
            }
            // Never beyond them.
            if (setting.policy == SCHED_FIFO) {
                EXPECT_LE(setting.value, c.rtprio);
            }
            EXPECT_GE(setting.nice, std::min(0, c.lowestNice));
            if (request.realTime) {
                // The engine's real-time threads stay real-time wherever any of it is allowed,
                // else take the best nice value there is.
                if (c.rtprio > 0) {
                    EXPECT_EQ(setting.policy, SCHED_FIFO) << request.priority;
                    // With a limit of 50, a request for 99 ends at 50 and one for 17 stays at 17.
                    EXPECT_EQ(setting.value, std::min(asked->value, c.rtprio)) << request.priority;
                } else {
                    EXPECT_EQ(setting.policy, SCHED_OTHER) << request.priority;
                    EXPECT_EQ(setting.nice, c.lowestNice) << request.priority;
                }
            }
            outcomes.push_back({LimitedScheduler::Rank(*asked), given, setting});
            // The threads are kept alive until the case ends, so no two requests of a case can
            // share a thread id.
            threads.push_back(std::move(thread));
        }
        for (const Outcome& higher : outcomes) {
            for (const Outcome& lower : outcomes) {
                if (higher.asked > lower.asked) {
                    // A tie is allowed, since two requests above the limit both end at the limit.
                    // Only a reversed order fails.
                    EXPECT_GE(higher.given, lower.given)
                        << "asked " << higher.asked << " over " << lower.asked;
                }
            }
        }
        for (auto& thread : threads) {
            thread->Resume();
            thread->Join();
        }
    }
    platform::detail::ExchangeSchedulerOpsForTesting(previousOps);
    SetDebugOutputSink(std::move(previousSink));
}

TEST(RtAffinityTest, ReportsTheMasksAndPinsAThread) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(RtGetProcessAffinityMask(&process, &system));
    EXPECT_NE(process, 0u);
    // No processor may be open to the process that the system mask lacks.
    EXPECT_EQ(process & ~system, 0u);
    EXPECT_FALSE(RtGetProcessAffinityMask(nullptr, nullptr));

    // The number of the lowest set bit, so a mask of 0b1100 gives processor 2: one that the
    // process may run on.
    const unsigned processor = static_cast<unsigned>(__builtin_ctzll(process));
    auto thread = Thread::Start([] { return DWORD{0}; }, ThreadOptions().Suspended());
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(PinThreadToProcessor(thread->Ref(), processor));
    EXPECT_EQ(GetThreadAffinityMask(thread->Ref()), DWORD_PTR{1} << processor);
    SetLastError(0);
    // The mask has 64 bits for processors 0 to 63, so 64 is the first number out of range.
    EXPECT_FALSE(PinThreadToProcessor(thread->Ref(), 64));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    thread->Resume();
    thread->Join();
}

}  // namespace
}  // namespace platform::rtx
