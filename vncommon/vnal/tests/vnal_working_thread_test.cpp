/*
 * Runs a small worker derived from CVNAL_WorkingThread through starting, signalling and stopping,
 * with its own event and with one supplied by the caller. The hooks record what happened, and the
 * tests wait on events set inside the steps, so no check depends on timing. The last test holds a
 * step open to show what a stop does to a signal still pending.
 */
#include <atomic>
#include <string>
#include <thread>

#include "platform/ipc/named_event.h"
#include "platform/sync/event.h"
#include "platform/sync/sleep.h"
#include "platform/sync/thread_ref.h"
#include "vncommon/vnal/tests/vnal_test_support.h"
#include "vncommon/vnal/vnal_working_thread.h"

namespace {

using namespace std::chrono_literals;
using vnal_test::PrintCapture;

// A relative priority in the engine library, a real-time one in the real-time process: 0 is
// valid for both.
constexpr int kPriority = 0;

class CountingThread : public CVNAL_WorkingThread {
public:
    // The hooks use the members below, which are destroyed before the base destructor runs, so the
    // thread has to end here.
    ~CountingThread() override { Stop(); }

    void OnStart() override {
        threadId = platform::CurrentThreadId();
        log += "start;";
    }
    void OnProcess() override {
        // Counted before done is set, so a test that has waited on done sees the new count.
        ++processed;
        done.Set();
    }
    void OnEnd() override { log += "end;"; }

    std::atomic<DWORD> threadId{0};
    std::atomic<int> processed{0};
    std::string log;  // written on the thread, read after it ended
    // Auto-reset: each wait uses up the signal, so the next wait needs another step.
    platform::Event done{platform::ResetMode::Auto};
};

TEST(VnalWorkingThread, RunsOneStepPerSignalBetweenItsStartAndEndHooks) {
    PrintCapture capture;
    CountingThread thread;
    EXPECT_FALSE(thread.Signal());
    EXPECT_TRUE(thread.Stop());  // nothing to stop
    ASSERT_TRUE(thread.Start(kPriority));
    // A second start is refused while the first thread exists.
    EXPECT_FALSE(thread.Start(kPriority));
    EXPECT_FALSE(thread.IsRunning());  // only StartWithEvent marks it
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(thread.Signal());
        ASSERT_EQ(platform::WaitOne(thread.done, 10s).status, platform::WaitStatus::Signaled);
        EXPECT_EQ(thread.processed.load(), i);
    }
    EXPECT_NE(thread.threadId.load(), platform::CurrentThreadId());
    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(thread.HasThread());
    // The log has no lock; reading it is right only because Stop has ended the thread.
    EXPECT_EQ(thread.log, "start;end;");
    EXPECT_EQ(thread.processed.load(), 3);
    EXPECT_THAT(capture.Messages(), ::testing::HasSubstr("[ CVNAL_WorkingThread Thread is terminated ]\n"));
    EXPECT_FALSE(thread.Signal());
    // It can run again.
    ASSERT_TRUE(thread.Start(kPriority));
    // Left running on purpose: the destructor stops it.
    EXPECT_TRUE(thread.Signal());
    ASSERT_EQ(platform::WaitOne(thread.done, 10s).status, platform::WaitStatus::Signaled);
}

TEST(VnalWorkingThread, WakesOnAnEventItIsGivenAndLeavesItOpen) {
    // Declared before the thread, so it is destroyed only after the thread's destructor has
    // stopped the user of this raw pointer.
    auto wake = platform::NamedEvent::Create(u"", platform::ResetMode::Auto, false);
    ASSERT_NE(wake, nullptr);
    CountingThread thread;
    ASSERT_TRUE(thread.StartWithEvent(kPriority, wake.get()));
    EXPECT_TRUE(thread.IsRunning());
    wake->Set();
    ASSERT_EQ(platform::WaitOne(thread.done, 10s).status, platform::WaitStatus::Signaled);
    EXPECT_TRUE(thread.Signal());  // the same event
    ASSERT_EQ(platform::WaitOne(thread.done, 10s).status, platform::WaitStatus::Signaled);
    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(thread.IsRunning());
    wake->Set();  // still usable: the thread did not close it
    // No thread waits on it any more, so the auto-reset event stays set.
    EXPECT_TRUE(wake->IsSet());
    // One step from wake, one from Signal; the Set after the stop ran none.
    EXPECT_EQ(thread.processed.load(), 2);
}

TEST(VnalWorkingThread, StopsWithoutRunningAPendingStep) {
    class Slow : public CountingThread {
    public:
        void OnProcess() override {
            entered.Set();
            platform::WaitOne(proceed);
            CountingThread::OnProcess();
        }
        // Manual-reset, so a wrongly run second step would pass straight through and be counted
        // instead of hanging the test.
        platform::Event entered{platform::ResetMode::Manual};
        platform::Event proceed{platform::ResetMode::Manual};
    } thread;
    ASSERT_TRUE(thread.StartWithEvent(kPriority, nullptr));
    thread.Signal();
    ASSERT_EQ(platform::WaitOne(thread.entered, 10s).status, platform::WaitStatus::Signaled);
    thread.Signal();  // pending while the first step runs
    // Stop runs on another thread because this one must still set proceed, which the running step
    // is waiting for.
    std::thread stopper([&] { thread.Stop(); });
    // The step ends only once the stop has been asked for.
    while (!thread.IsStopRequested()) std::this_thread::yield();
    thread.proceed.Set();
    stopper.join();
    EXPECT_EQ(thread.processed.load(), 1);
}

}  // namespace
