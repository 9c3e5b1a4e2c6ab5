/*
 * Runs real threads through their whole life: start, suspend, resume, wait, join, detach and
 * destruction. Events hold a body at a known point, so that checks made on a running thread do not
 * race with its end. Start returns only after the new thread has recorded its id and applied its
 * name; a suspended thread then waits at its gate, ahead of the body. At the end the thread frees
 * the body, drops its context and only then reports its end and exit code, and several tests
 * depend on that order.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "platform/core/hresult.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "platform/sync/thread_context.h"
#include "sync_test_support.h"

namespace {

using namespace sync_test;
using platform::CurrentThreadId;
using platform::CurrentThreadRef;
using platform::Event;
using platform::ResetMode;
using platform::Thread;
using platform::ThreadOptions;
using platform::WaitAny;
using platform::WaitOne;

TEST(Thread, ExitCodeIsStillActiveUntilTheBodyReturns) {
    Event release(ResetMode::Manual);
    auto thread = Thread::Start([&]() -> DWORD {
        WaitOne(release);
        return 42;
    });
    ASSERT_TRUE(thread);
    // The body cannot pass its wait before release is set, so both checks see a thread that is
    // certainly still running.
    EXPECT_EQ(thread->ExitCode(), STILL_ACTIVE);
    EXPECT_FALSE(thread->HasEnded());
    release.Set();
    EXPECT_EQ(thread->Wait(10s), Signaled());
    EXPECT_EQ(thread->ExitCode(), 42u);
    EXPECT_TRUE(thread->HasEnded());
    EXPECT_TRUE(thread->Join());
    // The exit code lives in state shared with the thread, not in the pthread handle, so it
    // survives the join.
    EXPECT_EQ(thread->ExitCode(), 42u);
}

TEST(Thread, KnowsItsOwnIdAndReference) {
    std::atomic<DWORD> idInside{0};
    std::atomic<bool> sameRef{false};
    std::unique_ptr<Thread> thread;
    // Started suspended because the body reads `thread`, which is assigned only after Start
    // returns; a body running earlier could find it null.
    thread = Thread::Start(
        [&]() -> DWORD {
            idInside = CurrentThreadId();
            sameRef = CurrentThreadRef() == thread->Ref();
            return 0;
        },
        ThreadOptions().Suspended());
    ASSERT_TRUE(thread);
    // The id is known before the first Resume, since Start waits until the new thread has recorded
    // it.
    EXPECT_NE(thread->Id(), 0u);
    EXPECT_NE(thread->Id(), CurrentThreadId());
    thread->Resume();
    ASSERT_TRUE(thread->Join());
    EXPECT_EQ(idInside, thread->Id());
    EXPECT_TRUE(sameRef);
}

TEST(Thread, ASuspendedThreadRunsOnlyOnceResumed) {
    std::atomic<bool> ran{false};
    auto thread = Thread::Start(
        [&]() -> DWORD {
            ran = true;
            return 7;
        },
        ThreadOptions().Suspended());
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->Wait(30ms), kTimeout);
    EXPECT_FALSE(ran);
    EXPECT_EQ(thread->ExitCode(), STILL_ACTIVE);

    // Resume returns the suspend count from before the call: 1 here, which drops to 0 and opens
    // the gate. The later call finds 0, changes nothing and returns 0.
    EXPECT_EQ(thread->Resume(), 1u);
    ASSERT_TRUE(thread->Join());
    EXPECT_TRUE(ran);
    EXPECT_EQ(thread->ExitCode(), 7u);
    EXPECT_EQ(thread->Resume(), 0u);
}

TEST(Thread, ItsEndIsAManualResetObjectForWaitAny) {
    Event never(ResetMode::Auto);
    auto thread = Thread::Start([]() -> DWORD { return 0; });
    ASSERT_TRUE(thread);
    EXPECT_EQ(WaitAny({&never, thread.get()}, 10s), Signaled(1));
    // The end is never unset, so the wait above did not consume it and even a zero timeout
    // succeeds.
    EXPECT_EQ(WaitAny({&never, thread.get()}, 0ms), Signaled(1));
    EXPECT_EQ(thread->Wait(0ms), Signaled());
}

TEST(Thread, WaitOnARunningThreadTimesOut) {
    Event release(ResetMode::Manual);
    // The body's own wait result becomes the exit code, so WAIT_OBJECT_0 below shows that the
    // event released it and not the 10 s limit.
    auto thread = Thread::Start([&]() -> DWORD { return ToWin32(WaitOne(release, 10s)); });
    ASSERT_TRUE(thread);
    const auto start = Clock::now();
    EXPECT_EQ(thread->Wait(50ms), kTimeout);
    EXPECT_GE(Clock::now() - start, 50ms);
    release.Set();
    EXPECT_TRUE(thread->Join());
    EXPECT_EQ(thread->ExitCode(), WAIT_OBJECT_0);
}

// Destroying the object of a running thread is the system's CloseHandle: the thread runs on.
TEST(Thread, DestroyingTheObjectOfARunningThreadLetsItFinish) {
    auto release = std::make_shared<Event>(ResetMode::Manual);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    Event bodyFreed(ResetMode::Manual);
    // FreedSignal cannot be copied but std::function needs a copyable closure, hence the
    // shared_ptr; the event is set when the last copy of the closure goes.
    auto thread = Thread::Start([release, finished, guard = std::make_shared<FreedSignal>(bodyFreed)]()
                                    -> DWORD {
        WaitOne(*release);
        *finished = true;
        return 0;
    });
    ASSERT_TRUE(thread);
    thread.reset();
    release->Set();
    // The thread is detached by now and cannot be joined. Its closure is freed only after the body
    // returned, so this wait also guarantees that the store to `finished` has been made.
    EXPECT_EQ(WaitOne(bodyFreed, 10s), Signaled());
    EXPECT_TRUE(*finished);
}

// Runs among a thread's exit handlers, after its body returned and its end was reported: it
// tells that it is there, and holds the thread until released.
struct ExitGate {
    struct Holder {
        // Weak, so that watching the context does not itself keep it alive.
        std::weak_ptr<platform::detail::ThreadContext> context;
        Event exiting{ResetMode::Manual};
        Event release{ResetMode::Manual};
    };
    std::shared_ptr<Holder> holder;
    ~ExitGate() {
        // A thread that never filled in its holder passes straight through.
        if (!holder) return;
        holder->exiting.Set();
        WaitOne(holder->release);
    }
};
thread_local ExitGate g_exitGate;

// What the thread keeps of its own is gone before anyone learns of its end, so that nothing of
// it is still held while the thread's last exit handlers run.
TEST(Thread, ItsContextIsReleasedBeforeItsEndIsSeen) {
    auto holder = std::make_shared<ExitGate::Holder>();
    auto thread = Thread::Start([holder]() -> DWORD {
        holder->context = platform::detail::CurrentContextShared();
        g_exitGate.holder = holder;
        return 0;
    });
    ASSERT_TRUE(thread);
    // Wait and not Join: Join would also call pthread_join, which cannot return while the exit
    // gate holds the thread.
    ASSERT_EQ(thread->Wait(10s), Signaled());
    // The Thread object shares ownership of the context, so it has to go before the context can
    // expire.
    thread.reset();
    // Thread-local destructors run after the thread function has returned, so by now its own
    // reference to the shared state is gone as well.
    ASSERT_EQ(WaitOne(holder->exiting, 10s), Signaled());
    EXPECT_TRUE(holder->context.expired());
    holder->release.Set();
}

// A running thread's context is reachable to a leak check made meanwhile: a value kept only
// under a pthread key is not, to the sanitizers' leak checker.
TEST(Thread, ARunningThreadsContextIsNoLeak) {
#if defined(__SANITIZE_ADDRESS__)
    Event started(ResetMode::Manual), release(ResetMode::Manual);
    auto thread = Thread::Start([&]() -> DWORD {
        started.Set();
        WaitOne(release);
        return 0;
    });
    ASSERT_TRUE(thread);
    // Makes sure that the body is running, and stays blocked, while the leak check looks at the
    // process.
    ASSERT_EQ(WaitOne(started, 10s), Signaled());
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    release.Set();
    EXPECT_TRUE(thread->Join());
#else
    GTEST_SKIP() << "needs the address sanitizer's leak checker";
#endif
}

TEST(Thread, DestroyingANeverResumedThreadEndsItWithoutRunningTheBody) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    Event bodyFreed(ResetMode::Manual);
    auto thread = Thread::Start(
        [ran, guard = std::make_shared<FreedSignal>(bodyFreed)]() -> DWORD {
            *ran = true;
            return 0;
        },
        ThreadOptions().Suspended());
    ASSERT_TRUE(thread);
    const platform::ThreadRef ref = thread->Ref();
    // The destructor finds a suspend count of 1, marks the thread abandoned and opens the gate;
    // the thread then skips the body but still frees it.
    thread.reset();
    EXPECT_EQ(WaitOne(bodyFreed, 10s), Signaled());
    // Polled, because the body is freed shortly before the end is marked: bodyFreed alone does not
    // prove that the thread has ended.
    EXPECT_TRUE(Eventually([&] { return ref.HasEnded(); }));
    EXPECT_FALSE(*ran);
}

TEST(Thread, DetachedThreadsCanStillBeWaitedOnAndPolled) {
    auto thread = Thread::Start([]() -> DWORD { return 5; });
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->Detach());
    EXPECT_FALSE(thread->Detach());
    EXPECT_EQ(thread->Wait(10s), Signaled());
    EXPECT_EQ(thread->ExitCode(), 5u);
    // On a detached thread Join still waits for the end but leaves out pthread_join, and reports
    // success.
    EXPECT_TRUE(thread->Join());
}

TEST(Thread, JoiningItselfIsRefused) {
    std::unique_ptr<Thread> thread;
    thread = Thread::Start(
        [&]() -> DWORD {
            if (thread->Join()) return 1;
            // The last error belongs to the calling thread, so it is handed out as the exit code;
            // 1 would mean that the join was accepted.
            return GetLastError();
        },
        ThreadOptions().Suspended());
    ASSERT_TRUE(thread);
    thread->Resume();
    ASSERT_TRUE(thread->Join());
    EXPECT_EQ(thread->ExitCode(), ERROR_INVALID_PARAMETER);
}

TEST(Thread, StartRejectsAnEmptyBody) {
    // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Thread::Start(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Thread, NameAndStackSizeAreApplied) {
    // 4 << 20 is 4,194,304 bytes, or 4 MiB.
    constexpr std::size_t kStack = 4 << 20;
    std::atomic<std::size_t> stackSize{0};
    auto thread = Thread::Start(
        [&]() -> DWORD {
            pthread_attr_t attr;
            // If the attributes cannot be read, stackSize stays 0 and the final comparison fails.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                std::size_t size = 0;
                pthread_attr_getstacksize(&attr, &size);
                stackSize = size;
                pthread_attr_destroy(&attr);
            }
            return 0;
        },
        ThreadOptions().Suspended().StackSize(kStack).Name("tarn-sync-test-long"));
    ASSERT_TRUE(thread);
    // Read while the thread is suspended: the name is already set, and the thread's /proc entry
    // cannot vanish before Resume.
    std::ifstream comm("/proc/self/task/" + std::to_string(thread->Id()) + "/comm");
    std::string name;
    std::getline(comm, name);
    // Linux allows 15 characters plus the terminator, so the 19 characters passed in lose their
    // last four, "long".
    EXPECT_EQ(name, "tarn-sync-test-");
    thread->Resume();
    ASSERT_TRUE(thread->Join());
    EXPECT_GE(stackSize, kStack);
}

}  // namespace
