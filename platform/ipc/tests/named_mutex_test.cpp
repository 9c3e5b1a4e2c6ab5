#include "platform/ipc/named_mutex.h"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/core/hresult.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/tests/ipc_test_support.h"

namespace platform {
namespace {

using namespace ipc_test;
using NamedMutexTest = IpcTest;

// The result of a wait on `mutex` from a thread of its own, which then ends at once.
WaitResult WaitFromAnotherThread(NamedMutex& mutex, std::chrono::milliseconds timeout,
                                 bool release = true) {
    WaitResult result;
    std::thread([&] {
        result = WaitOne(mutex, timeout);
        if (release && result.status != WaitStatus::Timeout) mutex.Release();
    }).join();
    return result;
}

TEST_F(NamedMutexTest, IsRecursiveAndOwnedByOneThread) {
    bool existed = true;
    auto mutex = NamedMutex::Create(u"{FF4E5994-CCB9-4678-B5D4-DE2745BD3335}", true, &existed);
    ASSERT_NE(mutex, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(mutex->IsOwnedByCurrentThread());
    auto other = NamedMutex::Create(u"{FF4E5994-CCB9-4678-B5D4-DE2745BD3335}", true, &existed);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(existed);

    EXPECT_EQ(WaitOne(*other, 0ms), Signaled());  // the owner again, through another handle
    EXPECT_EQ(WaitFromAnotherThread(*other, 0ms), kTimeout);
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(WaitFromAnotherThread(*other, 0ms), kTimeout);
    EXPECT_TRUE(other->Release());
    EXPECT_FALSE(mutex->IsOwnedByCurrentThread());
    EXPECT_EQ(WaitFromAnotherThread(*other, 0ms), Signaled());

    SetLastError(0);
    EXPECT_FALSE(mutex->Release());
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST_F(NamedMutexTest, ReleaseHandsItToAWaitingThread) {
    auto mutex = NamedMutex::Create(u"RTSSMutex_csSinkRTPStreams_0", true);
    ASSERT_NE(mutex, nullptr);
    // Another handle: the release reaches it through the shared state, as from another process.
    auto mine = NamedMutex::Open(u"RTSSMutex_csSinkRTPStreams_0");
    ASSERT_NE(mine, nullptr);
    WaitResult result;
    bool ownedThere = false;
    std::thread waiter([&] {
        result = WaitOne(*mine, 20s);
        ownedThere = mine->IsOwnedByCurrentThread();
        mine->Release();
    });
    while (mine->WaiterCountForTesting() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(mutex->Release());
    waiter.join();
    EXPECT_EQ(result, Signaled());
    EXPECT_TRUE(ownedThere);
}

TEST_F(NamedMutexTest, AThreadThatEndsOwningItAbandonsIt) {
    auto mutex = NamedMutex::Create(u"abandoned", false);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitFromAnotherThread(*mutex, 0ms, false), Signaled());
    EXPECT_EQ(WaitOne(*mutex, 20s), Abandoned());
    EXPECT_TRUE(mutex->IsOwnedByCurrentThread());
    // Reported once: the next acquisition is an ordinary one.
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(WaitOne(*mutex, 0ms), Signaled());
    EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedMutexTest, AKilledOwnerProcessAbandonsItToTheNextWaiter) {
    auto ready = NamedEvent::Create(u"ready", ResetMode::Auto, false);
    ASSERT_NE(ready, nullptr);
    auto child = StartHelper({"hold-mutex", "csSinkRTPStreams", "ready"});
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(WaitOne(*ready, 20s), Signaled());
    auto mutex = NamedMutex::Open(u"csSinkRTPStreams");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitOne(*mutex, 0ms), kTimeout);

    WaitResult result;
    std::thread waiter([&] {
        result = WaitOne(*mutex, 20s);
        if (result == Abandoned()) {
            // Owned now, recursively, and released as usual.
            EXPECT_EQ(WaitOne(*mutex, 0ms), Signaled());
            EXPECT_TRUE(mutex->Release());
            EXPECT_TRUE(mutex->Release());
        }
    });
    while (mutex->WaiterCountForTesting() == 0) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(child->Terminate(1));
    waiter.join();
    EXPECT_EQ(result, Abandoned());
    EXPECT_EQ(Finish(*child), 1u);
    EXPECT_EQ(WaitFromAnotherThread(*mutex, 0ms), Signaled());
}

TEST_F(NamedMutexTest, AReleaseReachesAWaiterInAnotherProcess) {
    auto mutex = NamedMutex::Create(u"handed-over", true);
    ASSERT_NE(mutex, nullptr);
    auto waiting = NamedEvent::Create(u"waiting", ResetMode::Auto, false);
    auto taken = NamedEvent::Create(u"taken", ResetMode::Auto, false);
    ASSERT_NE(waiting, nullptr);
    ASSERT_NE(taken, nullptr);
    auto child = StartHelper({"take-mutex", "handed-over", "waiting", "taken"});
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(WaitOne(*waiting, 20s), Signaled());
    // Still ours: the other process's wait has nothing to take yet.
    EXPECT_EQ(WaitOne(*taken, 0ms), kTimeout);
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(WaitOne(*taken, 20s), Signaled());
    EXPECT_EQ(Finish(*child), 0u);
    EXPECT_EQ(WaitFromAnotherThread(*mutex, 0ms), Signaled());
}

TEST_F(NamedMutexTest, AForkedChildOwnsItAsAProcessOfItsOwn) {
    auto mutex = NamedMutex::Create(u"forked", false);
    ASSERT_NE(mutex, nullptr);
    // The parent's thread and process ids are cached before the fork.
    EXPECT_EQ(WaitOne(*mutex, 0ms), Signaled());
    EXPECT_TRUE(mutex->Release());
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Takes it on the plain path, says so, and ends owning it when told.
        char go = 0;
        // Under its own thread id, which the parent's check of a dead owner looks for.
        const bool owned = WaitOne(*mutex, 0ms) == Signaled() && mutex->IsOwnedByCurrentThread();
        const char said = owned ? 'y' : 'n';
        if (write(toParent[1], &said, 1) != 1 || read(toChild[0], &go, 1) != 1) _exit(2);
        _exit(owned ? 0 : 1);
    }
    char said = 0;
    ASSERT_EQ(read(toParent[0], &said, 1), 1);
    EXPECT_EQ(said, 'y');
    // Owned by the child: the parent's thread, under the ids it had, is not its owner.
    EXPECT_FALSE(mutex->IsOwnedByCurrentThread());
    EXPECT_EQ(WaitOne(*mutex, 0ms), kTimeout);
    const char go = 'g';
    EXPECT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(WaitOne(*mutex, 20s), Abandoned());
    EXPECT_TRUE(mutex->Release());
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
}  // namespace platform
