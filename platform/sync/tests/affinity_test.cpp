/*
 * Checks processor counts, lists and masks against what the kernel reports, and pinning against
 * the processor a thread really runs on. Code that narrows a mask does so in a forked child or in
 * a thread of its own, so the test process keeps its processors for the tests that follow.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <vector>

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
    // Bit n of the mask stands for processor n, so a 64-bit mask can be compared for the first 64
    // processors only.
    for (int cpu = 0; cpu < 64; ++cpu) {
        EXPECT_EQ((*mask >> cpu) & 1, CPU_ISSET(cpu, &cpus) ? 1u : 0u) << cpu;
    }
}

// A process started under a narrower mask counts only the processors it was given.
TEST(Affinity, ProcessorsOfANarrowedProcessAreItsMask) {
    const std::vector<unsigned> all = platform::UsableProcessors();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(platform::UsableProcessorCount(), all.size());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // The highest one, so that a mask of only low processors would not pass for it.
    const unsigned last = all.back();

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Sized by the highest processor number, since a fixed cpu_set_t ends at 1024 processors.
        // Processor 5 needs room for 6.
        cpu_set_t* set = CPU_ALLOC(last + 1);
        const std::size_t size = CPU_ALLOC_SIZE(last + 1);
        CPU_ZERO_S(size, set);
        CPU_SET_S(last, size, set);
        // Exit code 2 tells a mask that could not be set from a wrong answer, which gives 1.
        if (sched_setaffinity(0, size, set) != 0) _exit(2);
        CPU_FREE(set);
        const bool one = platform::UsableProcessorCount() == 1;
        const bool same = platform::UsableProcessors() == std::vector<unsigned>{last};
        // A failed expectation in the child would not reach the parent, so the exit code carries
        // the result. _exit also skips the exit handlers and buffered output copied from the
        // parent.
        _exit(one && same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A thread pinned to one processor, asking itself, still gets the process's processors.
TEST(Affinity, APinnedThreadCountsTheProcessorsOfTheProcess) {
    const std::vector<unsigned> all = platform::UsableProcessors();
    ASSERT_FALSE(all.empty());
    std::vector<unsigned> seen;
    DWORD counted = 0;
    auto thread = Thread::Start(
        [&]() -> DWORD {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(all.front(), &set);
            // Process id 0 means the calling thread, so the other threads keep their mask.
            if (sched_setaffinity(0, sizeof set, &set) != 0) return 1;
            seen = platform::UsableProcessors();
            counted = platform::UsableProcessorCount();
            return 0;
        });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->Join());
    EXPECT_EQ(seen, all);
    EXPECT_EQ(counted, all.size());
}

TEST(Affinity, PinningReturnsThePreviousMaskAndTakesEffect) {
    const auto processMask = platform::GetProcessAffinityMask();
    ASSERT_TRUE(processMask && *processMask != 0);
    // The lowest usable processor: a mask of binary 1100 gives 2, and the single bit becomes 100.
    // An empty mask would give 64, too far to shift, which the assertion above rules out.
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
    // The thread is still suspended, so the mask is in place before its routine can read the
    // processor it runs on.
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
    // Leaves bit 63 if the process mask lacks that processor, and otherwise zero, in which case
    // the check is skipped.
    const DWORD_PTR outside = ~processMask & (DWORD_PTR{1} << 63);
    if (outside != 0 && platform::UsableProcessorCount() < 64) {
        EXPECT_FALSE(thread->SetAffinityMask(outside));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }

    thread->Resume();
    ASSERT_TRUE(thread->Join());
    // The thread has ended by now, so the expected error concerns the thread and not the mask.
    EXPECT_FALSE(thread->SetAffinityMask(processMask));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
