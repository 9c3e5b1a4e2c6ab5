/*
 * Tests the recursive critical section and the count of locks entered on threads marked lock-free.
 * The first group checks ownership, recursion and exclusion, using a second thread wherever the
 * owner itself would be let in. The second group reads a shared running count before and after a
 * short-lived marked thread and compares the difference, so earlier entries don't matter. Those
 * threads are joined before the count is read again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "platform/sync/pi_mutex.h"
#include "platform/sync/thread.h"
#include "platform/sync/thread_ref.h"
#include "platform/sync/wait.h"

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
    // A TryEnter by the owner succeeds and adds a level, so the count becomes 2 and the section is
    // free only after the second Leave.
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
    // The flags start at the opposite of what is expected, so a thread that failed to write them
    // would fail the test.
    bool leftByOther = true;
    DWORD otherError = 0;
    bool otherOwns = true;
    std::thread other([&] {
        leftByOther = cs.Leave();
        // Read on the thread that called Leave, since the last error belongs to the calling
        // thread.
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
    // The attempt has to come from another thread: the section is recursive, so the owner's own
    // TryEnter would succeed.
    std::thread other([&] { entered = cs.TryEnter(); });
    other.join();
    EXPECT_FALSE(entered);
}

TEST(CriticalSection, ExcludesOtherThreadsThroughStandardLocks) {
    CriticalSection cs;
    // Two threads inside at once could lose an increment and leave the total below 20'000. The
    // overlap flag catches the same fault directly, even when no increment happens to be lost.
    long counter = 0;  // deliberately not atomic
    std::atomic<bool> overlap{false};
    std::atomic<int> inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                // The second guard relies on recursion. It is destroyed first and gives back one
                // level, so the section stays owned until the outer lock goes, after inside has
                // been decremented.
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
        // Enter and the nested TryEnter count one apiece, which makes the 2 expected below; the
        // Leave calls add nothing.
        section.Enter();
        EXPECT_TRUE(section.TryEnter());
        section.Leave();
        section.Leave();
    }).join();
    // The mark belongs to the thread that set it, so the test's own thread is still unmarked.
    EXPECT_FALSE(IsLockFreeThread());
    EXPECT_EQ(LocksEnteredOnLockFreeThreads() - before, 2u);
}

// The layer's lock types count themselves on a marked thread, in a program without the
// test-only counter; an event's Set takes its lock only to hand the signal to a linked wait.
TEST(CriticalSection, EveryLockTypeOfTheLayerCountsItselfOnMarkedThreads) {
    platform::detail::PiMutex pi;
    platform::Event idle(platform::ResetMode::Auto);
    platform::Event awaited(platform::ResetMode::Auto);
    // The last case needs a wait already linked to the event. Without the loop below, Set could
    // run first, find nobody to hand the signal to and count 0 instead of 1.
    std::thread waiter([&] { platform::WaitOne(awaited); });
    while (awaited.WaiterCountForTesting() == 0) std::this_thread::yield();
    struct Kind {
        const char* name;
        std::function<void()> take;
        std::uint64_t locks;
    };
    // The last entry also releases the waiter thread, so it has to run before the join at the end
    // of the test can return.
    const std::vector<Kind> kinds = {
        {"PiMutex", [&] { std::lock_guard hold(pi); }, 1},
        {"PiMutex try", [&] { if (pi.try_lock()) pi.unlock(); }, 1},
        {"Event set, nobody waiting", [&] { idle.Set(); }, 0},
        {"Event set to a waiting thread", [&] { awaited.Set(); }, 1},
    };
    for (const Kind& kind : kinds) {
        const std::uint64_t before = LocksEnteredOnLockFreeThreads();
        // A new thread for every kind keeps the mark off the test's thread, and joining it makes
        // its count final before the difference is taken.
        std::thread([&] {
            MarkLockFreeThread();
            kind.take();
        }).join();
        EXPECT_EQ(LocksEnteredOnLockFreeThreads() - before, kind.locks) << kind.name;
    }
    waiter.join();
}

// A mark ends with the thread's body: what the layer does as the thread ends is not counted.
TEST(CriticalSection, AThreadsMarkEndsWithItsBody) {
    const std::uint64_t before = LocksEnteredOnLockFreeThreads();
    auto thread = platform::Thread::Start([] {
        MarkLockFreeThread();
        return DWORD{0};
    });
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(thread->Join());
    EXPECT_EQ(LocksEnteredOnLockFreeThreads() - before, 0u);
}
