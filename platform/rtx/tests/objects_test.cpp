/*
 * Checks that the Rt calls over the shared objects answer as their Win32 counterparts do: results
 * as wait codes or handles, and details such as "already exists" through the last error, even on
 * success. Named objects are opened more than once within the process, so two handles or two
 * mappings stand in for two programs. The last test runs interlocked operations from several
 * threads through two mappings of the same memory.
 */
#include "platform/rtx/objects.h"

#include <thread>
#include <vector>

#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/interlocked.h"

namespace platform::rtx {
namespace {

using namespace ipc_test;
using RtObjectsTest = IpcTest;

TEST_F(RtObjectsTest, SharedMemoryCallsReportExistenceThroughTheLastError) {
    void* location = nullptr;
    auto created = RtCreateSharedMemoryW(PAGE_READWRITE, 0, 101, u"SM_TimeCode", &location);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(location, created->Data());

    void* second = nullptr;
    auto again = RtCreateSharedMemoryW(PAGE_READWRITE, 0, 101, u"SM_TimeCode", &second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    void* opened = nullptr;
    auto reader = RtOpenSharedMemoryW(SHM_MAP_READ, FALSE, u"SM_TimeCode", &opened);
    ASSERT_NE(reader, nullptr);
    static_cast<char*>(location)[100] = 'T';
    EXPECT_EQ(static_cast<char*>(second)[100], 'T');
    EXPECT_EQ(static_cast<char*>(opened)[100], 'T');

    // Starts out non-null, so the check below proves that a failed open clears the caller's
    // pointer.
    void* missing = &location;
    EXPECT_EQ(RtOpenSharedMemoryW(SHM_MAP_WRITE, FALSE, u"SMM_Allocator", &missing), nullptr);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RtOpenSharedMemoryW(SHM_MAP_WRITE, FALSE, nullptr, &missing), nullptr);
    EXPECT_TRUE(RtCloseHandle(created));
    // The first close emptied the handle, so there is nothing left to close.
    EXPECT_FALSE(RtCloseHandle(created));
}

TEST_F(RtObjectsTest, EventsMutexesAndWaitsAnswerWithWin32Codes) {
    auto go = RtCreateEventW(FALSE, FALSE, u"E_H2T_GO_Controller");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Asks for a manual-reset, signalled event but gets the existing one, which keeps its own
    // state: the wait on it below times out.
    auto same = RtCreateEventW(TRUE, TRUE, u"E_H2T_GO_Controller");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    auto opened = RtOpenEventW(0, FALSE, u"E_H2T_GO_Controller");
    auto unnamed = RtCreateEventW(TRUE, FALSE, nullptr);
    ASSERT_TRUE(same && opened && unnamed);
    EXPECT_EQ(RtOpenEventW(0, FALSE, u"EVT_TESSEL_NIC_DRIVER_READY"), nullptr);

    EXPECT_EQ(RtWaitForSingleObject(opened.get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(RtSetEvent(go.get()));
    // The event resets itself, so this wait uses up the signal and leaves go unsignalled for the
    // waits on both.
    EXPECT_EQ(RtWaitForSingleObject(opened.get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(RtSetEvent(nullptr));
    EXPECT_EQ(RtWaitForSingleObject(nullptr, 0), WAIT_FAILED);

    Waitable* both[] = {go.get(), unnamed.get()};
    EXPECT_TRUE(RtSetEvent(unnamed.get()));
    // The result carries the index of the object that was signalled, here 1 for unnamed. Being
    // manual-reset, it stays signalled and the same wait succeeds again.
    EXPECT_EQ(RtWaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(RtWaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);  // manual
    EXPECT_TRUE(RtResetEvent(unnamed.get()));
    EXPECT_EQ(RtWaitForMultipleObjects(2, both, FALSE, 10), WAIT_TIMEOUT);
    SetLastError(0);
    // Waiting for both objects together is refused as an invalid parameter, not answered with a
    // timeout.
    EXPECT_EQ(RtWaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    auto mutex = RtCreateMutexW(FALSE, u"RTSSMutex_csSinkRTPStreams_0");
    ASSERT_NE(mutex, nullptr);
    // The thread ends while it owns the mutex. The next waiter is told so by WAIT_ABANDONED_0 but
    // does become the owner, which is why the first release succeeds and the second fails.
    std::thread([&] { EXPECT_EQ(RtWaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(RtWaitForSingleObject(mutex.get(), 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(RtReleaseMutex(mutex.get()));
    EXPECT_FALSE(RtReleaseMutex(mutex.get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    auto other = RtOpenMutexW(0, FALSE, u"RTSSMutex_csSinkRTPStreams_0");
    EXPECT_NE(other, nullptr);
}

TEST_F(RtObjectsTest, StartsAProcess) {
    auto process = RtCreateProcessW("/bin/sh", {"-c", "exit 3"});
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->Wait(30s), WaitStatus::Signaled);
    EXPECT_EQ(process->ExitCode(), 3u);
}

TEST_F(RtObjectsTest, InterlockedOperationsHoldAcrossMappingsOfSharedMemory) {
    auto first = SharedMemory::Create(u"words", 64);
    auto second = SharedMemory::Open(u"words");
    ASSERT_TRUE(first && second);
    // The mappings must differ in address, or the test would not show that the operations work on
    // the memory itself rather than on one address.
    ASSERT_NE(first->Data(), second->Data());
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Odd threads go through the first mapping and even ones through the second, so both are
        // used at the same time.
        auto* base = static_cast<char*>(t % 2 ? first->Data() : second->Data());
        threads.emplace_back([base] {
            auto* word = reinterpret_cast<volatile LONG*>(base);
            // At offset 8 the 64-bit word is naturally aligned and clear of the 32-bit one.
            auto* wide = reinterpret_cast<volatile LONGLONG*>(base + 8);
            for (int i = 0; i < kEach; ++i) {
                InterlockedIncrement(word);
                // Adding 2^33 changes only the upper half of the word, so an operation that
                // handled just 32 bits would leave the sum at 0.
                InterlockedExchangeAdd64(wide, 1LL << 33);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto* word = static_cast<volatile LONG*>(first->Data());
    auto* wide = reinterpret_cast<volatile LONGLONG*>(static_cast<char*>(first->Data()) + 8);
    // Four threads of 20,000 steps make 80,000; a single lost update would leave it short.
    EXPECT_EQ(*word, kThreads * kEach);
    EXPECT_EQ(*wide, (1LL << 33) * kThreads * kEach);

    // What each returns.
    EXPECT_EQ(InterlockedDecrement(word), kThreads * kEach - 1);
    EXPECT_EQ(InterlockedExchange(word, 5), kThreads * kEach - 1);
    EXPECT_EQ(InterlockedCompareExchange(word, 9, 4), 5);  // no match: unchanged
    EXPECT_EQ(*word, 5);
    EXPECT_EQ(InterlockedCompareExchange(word, 9, 5), 5);
    EXPECT_EQ(*word, 9);
    // Or and And return the old value as well: 9 | 6 stores 15 and returns 9, then 15 & 3 stores 3
    // and returns 15.
    EXPECT_EQ(InterlockedOr(word, 6), 9);
    EXPECT_EQ(InterlockedAnd(word, 3), 15);
    EXPECT_EQ(*word, 3);
    // The comparand is the current value, so the exchange takes place and stores 1, which the
    // increment then turns into 2.
    EXPECT_EQ(InterlockedCompareExchange64(wide, 1, *wide), (1LL << 33) * kThreads * kEach);
    EXPECT_EQ(InterlockedIncrement64(wide), 2);
}

}  // namespace
}  // namespace platform::rtx
