#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <bit>

#include "platform/core/hresult.h"
#include "platform/sync/affinity.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "sync_test_support.h"

namespace {

using namespace sync_test;
using platform::Event;
using platform::ResetMode;
using platform::Thread;
using platform::ThreadOptions;

TEST(Affinity, ProcessorCountComesFromTheProcessMask) {
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(getpid(), sizeof(cpus), &cpus), 0);
    EXPECT_EQ(platform::UsableProcessorCount(), static_cast<DWORD>(CPU_COUNT(&cpus)));

    const auto mask = platform::GetProcessAffinityMask();
    ASSERT_TRUE(mask);
    for (int cpu = 0; cpu < 64; ++cpu) {
        EXPECT_EQ((*mask >> cpu) & 1, CPU_ISSET(cpu, &cpus) ? 1u : 0u) << cpu;
    }
}

TEST(Affinity, PinningReturnsThePreviousMaskAndTakesEffect) {
    const auto processMask = platform::GetProcessAffinityMask();
    ASSERT_TRUE(processMask && *processMask != 0);
    const int cpu = std::countr_zero(*processMask);
    const DWORD_PTR single = DWORD_PTR{1} << cpu;

    Event go(ResetMode::Manual);
    std::atomic<int> ranOn{-1};
    auto thread = Thread::Start(
        [&]() -> DWORD {
            platform::WaitOne(go);
            ranOn = sched_getcpu();
            return 0;
        },
        ThreadOptions().Suspended());
    ASSERT_TRUE(thread);
    const auto before = platform::GetThreadAffinityMask(thread->Ref());
    ASSERT_TRUE(before);
    EXPECT_EQ(thread->SetAffinityMask(single), before);
    EXPECT_EQ(platform::GetThreadAffinityMask(thread->Ref()), single);
    thread->Resume();
    go.Set();
    ASSERT_TRUE(thread->Join());
    EXPECT_EQ(ranOn, cpu);
}

TEST(Affinity, RefusesEmptyOrUnusableMasksAndEndedThreads) {
    auto thread = Thread::Start([]() -> DWORD { return 0; }, ThreadOptions().Suspended());
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->SetAffinityMask(0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    const DWORD_PTR processMask = platform::GetProcessAffinityMask().value_or(0);
    const DWORD_PTR outside = ~processMask & (DWORD_PTR{1} << 63);
    if (outside != 0 && platform::UsableProcessorCount() < 64) {
        EXPECT_FALSE(thread->SetAffinityMask(outside));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }

    thread->Resume();
    ASSERT_TRUE(thread->Join());
    EXPECT_FALSE(thread->SetAffinityMask(processMask));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
