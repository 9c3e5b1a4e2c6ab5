/*
 * Puts the worker through refused starts, wakes, restarts and a stop from inside its own callback.
 * The tests that wake it use two auto-reset events: the test sets one to wake the worker, and a
 * subclass sets the other from OnProcess once that wake is handled. Waiting for the second before
 * setting the first again matters, because two sets of an auto-reset event in quick succession can
 * merge into one wake and leave the counts short.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "vncommon/threads/working_thread.h"

using namespace std::chrono_literals;

namespace {

// Counts its OnProcess calls and says when each is done.
class CountingWorker : public CVNWorkingThread {
public:
    // The thread has to end while this class's members and its OnProcess still exist; the base
    // destructor runs after both are gone.
    ~CountingWorker() override { Stop(); }
    std::atomic<int> processed{0};
    platform::Event done{platform::ResetMode::Auto};

protected:
    void OnProcess() override {
        ++processed;
        done.Set();
    }
};

}  // namespace

TEST(WorkingThread, StartNeedsAWakeEvent) {
    CVNWorkingThread worker;
    EXPECT_EQ(worker.Start(nullptr), E_INVALIDARG);
    EXPECT_FALSE(worker.IsRunning());
    worker.Stop();  // nothing started: nothing to do
}

TEST(WorkingThread, EachWakeRunsTheCallbackThenOnProcess) {
    platform::Event wake(platform::ResetMode::Auto);
    CountingWorker worker;
    std::atomic<DWORD_PTR> seenUser{0};
    std::atomic<int> calls{0};
    ASSERT_EQ(worker.Start(
                  &wake,
                  [&](DWORD_PTR user) {
                      seenUser = user;
                      // The callback comes before OnProcess, so on the third wake both counts
                      // still read 2.
                      EXPECT_EQ(worker.processed, calls.load());
                      ++calls;
                  },
                  42),
              S_OK);
    // A refused second start leaves the first thread and its callback in place.
    EXPECT_EQ(worker.Start(&wake), E_FAIL);
    EXPECT_TRUE(worker.IsRunning());
    for (int i = 1; i <= 5; ++i) {
        wake.Set();
        ASSERT_EQ(platform::WaitOne(worker.done, 10s).status, platform::WaitStatus::Signaled);
        EXPECT_EQ(worker.processed, i);
    }
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(seenUser, 42u);

    const platform::ThreadRef ref = worker.GetThreadRef();
    worker.Stop();
    EXPECT_TRUE(ref.HasEnded());
    EXPECT_FALSE(worker.IsRunning());
    // The wake event stays the caller's and usable.
    wake.Set();
    EXPECT_TRUE(wake.IsSet());
}

TEST(WorkingThread, StopEndsAnIdleWorkerAndItCanStartAgain) {
    platform::Event wake(platform::ResetMode::Auto);
    CountingWorker worker;
    ASSERT_EQ(worker.Start(&wake), S_OK);
    worker.Stop();
    worker.Stop();
    EXPECT_EQ(worker.processed, 0);
    ASSERT_EQ(worker.Start(&wake), S_OK);
    wake.Set();
    ASSERT_EQ(platform::WaitOne(worker.done, 10s).status, platform::WaitStatus::Signaled);
}

TEST(WorkingThread, StopFromTheCallbackEndsTheThread) {
    platform::Event wake(platform::ResetMode::Auto);
    CountingWorker worker;
    ASSERT_EQ(worker.Start(&wake, [&](DWORD_PTR) { worker.Stop(); }), S_OK);
    const platform::ThreadRef ref = worker.GetThreadRef();
    wake.Set();
    // Stop cannot join from the worker's own thread, so the end is polled for through the ref, for
    // at most 1000 × 10 ms = 10 s.
    for (int i = 0; i < 1000 && !ref.HasEnded(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ref.HasEnded());
    EXPECT_FALSE(worker.IsRunning());
}
