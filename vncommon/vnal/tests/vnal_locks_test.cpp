/*
 * Takes each lock on one thread and tries to lock or unlock it from another, to pin down who may
 * release, how nested locks count and what is refused. The critical section, the named mutex and
 * the write side of the read-write lock belong to a thread, while read locks are a plain count
 * that a different thread may lower. Events and joins order the threads; some short sleeps give a
 * thread that should be blocked time to get through by mistake.
 */
#include <atomic>
#include <thread>

#include "platform/sync/event.h"
#include "platform/sync/sleep.h"
#include "vncommon/vnal/tests/vnal_test_support.h"
#include "vncommon/vnal/vnal_synchronization.h"

namespace {

using namespace std::chrono_literals;
using vnal_test::PrintCapture;
using vnal_test::VnalTest;

// Joins before returning, so the callable may capture locals by reference and its checks are
// finished before the caller's next line.
template <class F>
void OnOtherThread(F f) {
    std::thread thread(f);
    thread.join();
}

TEST(VnalCriticalSection, IsRecursiveAndRefusesUnlockByAnotherThread) {
    CVNAL_CriticalSection lock("csTest");
    EXPECT_EQ(lock.Name(), "csTest");
    ASSERT_TRUE(lock.Lock());
    ASSERT_TRUE(lock.LockTimeout(100));
    // The count is two here. A refused unlock must leave it alone, or the two unlocks below would
    // not both succeed.
    OnOtherThread([&] { EXPECT_FALSE(lock.Unlock()); });
    EXPECT_TRUE(lock.Unlock());
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLockedByCurrentThread());
    EXPECT_FALSE(lock.Unlock());
}

TEST(VnalScopedLock, LocksWhenAskedAndReleasesOnce) {
    CVNAL_CriticalSection lock;
    {
        CVNAL_ScopedLock scoped(lock, false);
        EXPECT_FALSE(scoped.IsHeld());
        EXPECT_FALSE(lock.IsLockedByCurrentThread());
        EXPECT_TRUE(scoped.Lock());
        EXPECT_TRUE(lock.IsLockedByCurrentThread());
        scoped.Release();
        scoped.Release();
        EXPECT_FALSE(lock.IsLockedByCurrentThread());
        // Taken again so that the end of the scope has a lock to release.
        EXPECT_TRUE(scoped.Lock());
    }
    EXPECT_FALSE(lock.IsLockedByCurrentThread());
    CVNAL_ScopedLock none(nullptr);
    EXPECT_FALSE(none.IsHeld());
}

class VnalNamedMutexTest : public VnalTest {};

TEST_F(VnalNamedMutexTest, SerialisesByNameAndAcceptsOnlyAnEndlessTimeout) {
    CVNAL_NamedMutex unopened;
    EXPECT_FALSE(unopened.Lock());
    EXPECT_FALSE(unopened.Unlock());

    CVNAL_NamedMutex first;
    CVNAL_NamedMutex second;
    ASSERT_TRUE(first.Create(u"VnalTestMutex"));
    ASSERT_TRUE(second.Create(u"VnalTestMutex"));
    // Refused without trying, even though the mutex is free.
    EXPECT_FALSE(first.LockTimeout(100));
    EXPECT_FALSE(first.LockTimeout(0));

    ASSERT_TRUE(first.LockTimeout(VNAL_INFINITE));
    std::atomic<bool> otherIn{false};
    platform::Event released(platform::ResetMode::Manual);
    std::thread other([&] {
        EXPECT_TRUE(second.Lock());
        otherIn = true;
        EXPECT_TRUE(second.Unlock());
    });
    // Time for the other thread to reach its lock. If it starts late the check below still passes,
    // so a slow machine cannot fail the test here.
    platform::Sleep(50ms);
    EXPECT_FALSE(otherIn.load());
    // Ownership goes with the thread, not the object: the same object refuses an unlock from
    // elsewhere and stays locked.
    OnOtherThread([&] { EXPECT_FALSE(first.Unlock()); });
    EXPECT_TRUE(first.Unlock());
    other.join();
    EXPECT_TRUE(otherIn.load());
}

TEST_F(VnalNamedMutexTest, TakesOverTheMutexOfAThreadThatEndedHoldingIt) {
    CVNAL_NamedMutex mutex;
    ASSERT_TRUE(mutex.Create(u"VnalAbandoned"));
    OnOtherThread([&] { EXPECT_TRUE(mutex.Lock()); });
    // Reported as locked, so the caller knows it must unlock.
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Unlock());
}

TEST(VnalReadWriteLock, AnyReaderMayLeaveLast) {
    CVNAL_ReadWriteLock lock;
    platform::Event firstIn(platform::ResetMode::Manual), secondIn(platform::ResetMode::Manual);
    platform::Event firstMayLeave(platform::ResetMode::Manual);
    std::thread first([&] {
        lock.ReadLock();
        firstIn.Set();
        platform::WaitOne(firstMayLeave);
        EXPECT_TRUE(lock.ReadUnlock());
    });
    platform::WaitOne(firstIn);
    std::thread second([&] {
        lock.ReadLock();
        secondIn.Set();
    });
    platform::WaitOne(secondIn);
    second.join();  // entered second, still inside after its thread has ended
    EXPECT_EQ(lock.ReaderCount(), 2);
    firstMayLeave.Set();
    first.join();  // the first reader leaves first
    EXPECT_EQ(lock.ReaderCount(), 1);
    // The last reader leaves on yet another thread.
    OnOtherThread([&] { EXPECT_TRUE(lock.ReadUnlock()); });
    EXPECT_EQ(lock.ReaderCount(), 0);
    EXPECT_FALSE(lock.ReadUnlock());

    // A writer gets in once all have left.
    lock.WriteLock();
    EXPECT_TRUE(lock.HasWriter());
    EXPECT_TRUE(lock.WriteUnlock());
    EXPECT_FALSE(lock.HasWriter());
}

TEST(VnalReadWriteLock, AWaitingWriterStopsNewReaders) {
    CVNAL_ReadWriteLock lock;
    std::atomic<int> step{0};
    lock.ReadLock();
    std::thread writer([&] {
        lock.WriteLock();
        EXPECT_EQ(lock.ReaderCount(), 0);
        step = 1;
        // Keeps the writer inside for a while, so a reader wrongly let in beside it could record 1
        // instead of 2.
        platform::Sleep(20ms);
        step = 2;
        EXPECT_TRUE(lock.WriteUnlock());
    });
    while (!lock.HasWriter()) platform::Sleep(1ms);
    // The loop above ended while this thread still held its read lock, so HasWriter() counts a
    // waiting writer too, and the reader starts behind a queued one.
    std::atomic<int> seenByReader{-1};
    std::thread reader([&] {
        lock.ReadLock();
        seenByReader = step.load();
        lock.ReadUnlock();
    });
    platform::Sleep(30ms);
    // The writer waits for the first reader; the new reader waits behind the writer.
    EXPECT_EQ(step.load(), 0);
    EXPECT_EQ(seenByReader.load(), -1);
    EXPECT_TRUE(lock.ReadUnlock());
    writer.join();
    reader.join();
    EXPECT_EQ(seenByReader.load(), 2);
}

TEST(VnalReadWriteLock, WriterLeavesOnlyOnItsOwnThreadAndDestructionWithReadersIsReported) {
    PrintCapture capture;
    {
        CVNAL_ReadWriteLock lock;
        lock.WriteLock();
        OnOtherThread([&] { EXPECT_FALSE(lock.WriteUnlock()); });
        EXPECT_TRUE(lock.WriteUnlock());
        EXPECT_FALSE(lock.WriteUnlock());
        // Left held on purpose: the destructor at the end of this block must report it. The
        // pattern below has to match the whole captured text, so the refused unlocks above must
        // print nothing.
        lock.ReadLock();
    }
    EXPECT_THAT(capture.Messages(), ::testing::MatchesRegex("Assert in .*vnal_synchronization.cpp line [0-9]+\n"));
}

TEST(VnalReadWriteLockGuard, TakesTheModeAskedAndReleasesItOnce) {
    CVNAL_ReadWriteLock lock;
    {
        // The flags are shared mode, then lock at once; the exclusive guard below passes false for
        // both and stays open until Lock().
        CVNAL_ReadWriteLockGuard shared(&lock, true, true);
        CVNAL_ReadWriteLockGuard another(&lock, true, true);
        EXPECT_EQ(lock.ReaderCount(), 2);
        shared.Release();
        // A second release that lowered the count again would take away the other guard's read
        // lock and leave 0 instead of 1.
        shared.Release();
        EXPECT_EQ(lock.ReaderCount(), 1);
    }
    EXPECT_EQ(lock.ReaderCount(), 0);
    {
        CVNAL_ReadWriteLockGuard exclusive(&lock, false, false);
        EXPECT_FALSE(lock.HasWriter());
        exclusive.Lock();
        EXPECT_TRUE(lock.HasWriter());
    }
    EXPECT_FALSE(lock.HasWriter());
    CVNAL_ReadWriteLockGuard none(nullptr, true, true);
    EXPECT_FALSE(none.IsHeld());
}

}  // namespace
