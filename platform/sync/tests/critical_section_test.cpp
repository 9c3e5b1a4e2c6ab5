#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/thread_ref.h"

namespace {

using platform::CriticalSection;
using platform::CurrentThreadId;
using platform::IsLockFreeThread;
using platform::LocksEnteredOnLockFreeThreads;
using platform::MarkLockFreeThread;

TEST(CriticalSection, IsRecursiveAndOwnedByTheEnteringThread) {
    CriticalSection cs;
    EXPECT_EQ(cs.OwnerThreadId(), 0u);
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    EXPECT_EQ(cs.OwnerThreadId(), CurrentThreadId());
    EXPECT_TRUE(cs.IsOwnedByCurrentThread());
    EXPECT_EQ(cs.RecursionCount(), 2);

    EXPECT_TRUE(cs.Leave());
    EXPECT_TRUE(cs.IsOwnedByCurrentThread());
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(cs.IsOwnedByCurrentThread());
    EXPECT_EQ(cs.OwnerThreadId(), 0u);
}

TEST(CriticalSection, LeaveWithoutOwningItIsRefused) {
    CriticalSection cs;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(cs.Leave());
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    cs.Enter();
    bool leftByOther = true;
    DWORD otherError = 0;
    bool otherOwns = true;
    std::thread other([&] {
        leftByOther = cs.Leave();
        otherError = GetLastError();
        otherOwns = cs.IsOwnedByCurrentThread();
    });
    other.join();
    EXPECT_FALSE(leftByOther);
    EXPECT_EQ(otherError, ERROR_NOT_OWNER);
    EXPECT_FALSE(otherOwns);
    EXPECT_EQ(cs.OwnerThreadId(), CurrentThreadId());
    EXPECT_EQ(cs.RecursionCount(), 1);
    EXPECT_TRUE(cs.Leave());
}

TEST(CriticalSection, TryEnterFailsWhileAnotherThreadOwnsIt) {
    CriticalSection cs;
    std::lock_guard held(cs);
    bool entered = true;
    std::thread other([&] { entered = cs.TryEnter(); });
    other.join();
    EXPECT_FALSE(entered);
}

TEST(CriticalSection, ExcludesOtherThreadsThroughStandardLocks) {
    CriticalSection cs;
    long counter = 0;  // deliberately not atomic
    std::atomic<bool> overlap{false};
    std::atomic<int> inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::unique_lock outer(cs);
                std::lock_guard nested(cs);
                if (inside.fetch_add(1) != 0) overlap = true;
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4 * 5000);
    EXPECT_FALSE(overlap);
    EXPECT_EQ(cs.OwnerThreadId(), 0u);
}

}  // namespace

TEST(CriticalSection, EntriesOnLockFreeThreadsAreCounted) {
    CriticalSection section;
    const std::uint64_t before = LocksEnteredOnLockFreeThreads();
    std::thread([&] {
        // Unmarked: not counted.
        section.Enter();
        section.Leave();
        MarkLockFreeThread();
        EXPECT_TRUE(IsLockFreeThread());
        section.Enter();
        EXPECT_TRUE(section.TryEnter());
        section.Leave();
        section.Leave();
    }).join();
    EXPECT_FALSE(IsLockFreeThread());
    EXPECT_EQ(LocksEnteredOnLockFreeThreads() - before, 2u);
}
