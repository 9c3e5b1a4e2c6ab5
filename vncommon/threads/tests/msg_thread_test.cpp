#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/sync/event.h"
#include "platform/sync/thread_ref.h"
#include "platform/sync/wait.h"
#include "vncommon/threads/msg_thread.h"

using namespace std::chrono_literals;

namespace {

constexpr DWORD MSG_A = 2000;
constexpr DWORD MSG_B = 2001;
constexpr DWORD MSG_BLOCK = 2002;
constexpr DWORD MSG_C = 2003;
constexpr DWORD MSG_UNKNOWN = 9999;

struct Handled {
    std::string what;  // "A", "B", "C", "derived A"
    DWORD_PTR data;
    DWORD value;
    DWORD threadId;
    friend bool operator==(const Handled&, const Handled&) = default;
};

// Records its handlers, hooks and states. A MSG_BLOCK handler holds the thread until
// `release` is set, to play a slow handler.
class RecordingThread : public CVNMsgThread {
public:
    RecordingThread() = default;
    RecordingThread(CVNMessageQueue* queue, bool owns) : CVNMsgThread(queue, owns) {}
    ~RecordingThread() override { Stop(); }

    std::vector<Handled> Handled_() {
        std::lock_guard lock(mutex_);
        return handled_;
    }
    std::vector<DWORD> Hooks() {
        std::lock_guard lock(mutex_);
        return hooks_;
    }
    std::vector<int> States() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    // Holds the next dispatch of `id` in OnBeforeDispatch until `release`.
    void HoldBeforeDispatch(DWORD id) { holdBefore_ = id; }

    platform::Event entered{platform::ResetMode::Manual};
    platform::Event release{platform::ResetMode::Manual};
    platform::Event* releaseBlock = &release;  // what a MSG_BLOCK handler waits for
    std::atomic<int> inits{0};
    std::atomic<int> exits{0};
    std::atomic<bool>* blockFinished = nullptr;
    std::function<void()> onA;

protected:
    bool OnInit() override {
        ++inits;
        return true;
    }
    DWORD OnExit() override {
        ++exits;
        return 0;
    }
    void OnBeforeDispatch(DWORD id) override {
        {
            std::lock_guard lock(mutex_);
            hooks_.push_back(id);
        }
        if (holdBefore_.load() == id) {
            holdBefore_ = 0;
            entered.Set();
            platform::WaitOne(release);
        }
    }
    void OnAfterDispatch(DWORD id) override {
        std::lock_guard lock(mutex_);
        hooks_.push_back(id | 0x80000000u);
    }
    void OnStateChange(int state) override {
        std::lock_guard lock(mutex_);
        states_.push_back(state);
    }

    void Record(const char* what, DWORD_PTR data, DWORD value) {
        std::lock_guard lock(mutex_);
        handled_.push_back({what, data, value, platform::CurrentThreadId()});
    }

    VN_DECLARE_MESSAGE_MAP()

    void OnA(DWORD_PTR data, DWORD value) {
        Record("A", data, value);
        if (onA) onA();
    }
    void OnB(DWORD_PTR data, DWORD value) { Record("B", data, value); }
    void OnBlock(DWORD_PTR, DWORD) {
        entered.Set();
        platform::WaitOne(*releaseBlock, 10s);
        if (blockFinished != nullptr) blockFinished->store(true);
    }

    std::mutex mutex_;
    std::vector<Handled> handled_;
    std::vector<DWORD> hooks_;
    std::vector<int> states_;
    std::atomic<DWORD> holdBefore_{0};
};

VN_BEGIN_MESSAGE_MAP(RecordingThread, CVNMsgThread)
    VN_ON_MESSAGE(MSG_A, OnA)
    VN_ON_MESSAGE(MSG_B, OnB)
    VN_ON_MESSAGE(MSG_BLOCK, OnBlock)
VN_END_MESSAGE_MAP()

// Takes MSG_A over from its base and adds MSG_C; MSG_B still reaches the base's handler.
class DerivedThread : public RecordingThread {
public:
    ~DerivedThread() override { Stop(); }

protected:
    VN_DECLARE_MESSAGE_MAP()
    void OnDerivedA(DWORD_PTR data, DWORD value) { Record("derived A", data, value); }
    void OnC(DWORD_PTR data, DWORD value) { Record("C", data, value); }
};

VN_BEGIN_MESSAGE_MAP(DerivedThread, RecordingThread)
    VN_ON_MESSAGE(MSG_A, OnDerivedA)
    VN_ON_MESSAGE(MSG_C, OnC)
VN_END_MESSAGE_MAP()

// Handles the sync message itself: posts MSG_B, whose record is the one the sync message has
// just given back, and ends its thread without setting the caller's event.
class KeepsSyncThread : public RecordingThread {
public:
    ~KeepsSyncThread() override { Stop(); }
    std::atomic<DWORD_PTR> syncData{0};

protected:
    VN_DECLARE_MESSAGE_MAP()
    void OnKeepSync(DWORD_PTR data, DWORD) {
        syncData = data;
        Post(MSG_B, 0, 7);
        Stop();  // from its own thread: only asks it to end
    }
};

VN_BEGIN_MESSAGE_MAP(KeepsSyncThread, RecordingThread)
VN_ON_MESSAGE(MSG_THREAD_SYNC, OnKeepSync)
VN_END_MESSAGE_MAP()

// Fails the test rather than hanging on a thread that never ends.
bool WaitUntilEnded(CVNMsgThread& thread) {
    for (int i = 0; i < 1000 && thread.IsRunning(); ++i) std::this_thread::sleep_for(10ms);
    return !thread.IsRunning();
}

std::vector<DWORD> Values(const std::vector<Handled>& handled) {
    std::vector<DWORD> values;
    for (const auto& h : handled) values.push_back(h.value);
    return values;
}

class MsgThreadTest : public ::testing::Test {
protected:
    void SetUp() override { liveBefore_ = MessageDataHeap().LiveCount(); }
    void TearDown() override {
        vn_threads_detail::FailMessageAllocationsForTesting(0);
        // Every record went back, whatever path its message took.
        EXPECT_EQ(MessageDataHeap().LiveCount(), liveBefore_);
    }
    LONG liveBefore_ = 0;
};

TEST_F(MsgThreadTest, MessagesAreHandledInTheOrderEachPosterSentThem) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    constexpr int kPosters = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(thread.Post(MSG_A, p, i));
        });
    }
    for (auto& t : posters) t.join();
    ASSERT_TRUE(thread.Synchronize(10000));

    const auto handled = thread.Handled_();
    ASSERT_EQ(handled.size(), static_cast<std::size_t>(kPosters * kEach));
    std::vector<DWORD> next(kPosters, 0);
    for (const auto& h : handled) {
        EXPECT_EQ(h.value, next[h.data]++);
        EXPECT_EQ(h.threadId, thread.GetThreadId());
    }
}

TEST_F(MsgThreadTest, PostFrontJumpsTheQueueButAQuitCannot) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Post(MSG_BLOCK));
    ASSERT_EQ(platform::WaitOne(thread.entered, 10s).status, platform::WaitStatus::Signaled);
    thread.Post(MSG_A, 0, 1);
    thread.Post(MSG_A, 0, 2);
    EXPECT_TRUE(thread.PostFront(MSG_A, 0, 0));
    EXPECT_FALSE(thread.PostFront(MSG_THREAD_QUIT));
    EXPECT_EQ(thread.GetQueue()->GetCount(), 3);
    thread.release.Set();
    ASSERT_TRUE(thread.Synchronize(10000));
    EXPECT_EQ(Values(thread.Handled_()), (std::vector<DWORD>{0, 1, 2}));
}

TEST_F(MsgThreadTest, MapsAreSearchedFromTheMostDerivedClass) {
    DerivedThread thread;
    ASSERT_TRUE(thread.Start());
    platform::Event synced(platform::ResetMode::Manual);
    thread.Post(MSG_A, 10, 1);
    thread.Post(MSG_B, 20, 2);
    thread.Post(MSG_C, 30, 3);
    thread.Post(MSG_UNKNOWN, 40, 4);
    thread.Post(MSG_THREAD_SYNC, reinterpret_cast<DWORD_PTR>(&synced), 0);
    thread.Post(MSG_THREAD_SYNC, 0, 0);  // no event: nothing to set
    ASSERT_EQ(platform::WaitOne(synced, 10s).status, platform::WaitStatus::Signaled);
    ASSERT_TRUE(thread.Synchronize(10000));
    // The last sync's after-hook may still be running when Synchronize returns.
    const DWORD tid = thread.GetThreadId();
    ASSERT_TRUE(thread.Stop());

    EXPECT_EQ(thread.Handled_(), (std::vector<Handled>{{"derived A", 10, 1, tid},
                                                        {"B", 20, 2, tid},
                                                        {"C", 30, 3, tid}}));
    // The unknown message was dropped without hooks; the root map handled the syncs.
    const DWORD after = 0x80000000u;
    EXPECT_EQ(thread.Hooks(),
              (std::vector<DWORD>{MSG_A, MSG_A | after, MSG_B, MSG_B | after, MSG_C, MSG_C | after,
                                  MSG_THREAD_SYNC, MSG_THREAD_SYNC | after, MSG_THREAD_SYNC,
                                  MSG_THREAD_SYNC | after, MSG_THREAD_SYNC,
                                  MSG_THREAD_SYNC | after}));
}

TEST_F(MsgThreadTest, AQuitEndsTheThreadAfterWhatCameBeforeIt) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Post(MSG_BLOCK);
    ASSERT_EQ(platform::WaitOne(thread.entered, 10s).status, platform::WaitStatus::Signaled);
    thread.Post(MSG_A, 0, 1);
    EXPECT_TRUE(thread.Post(MSG_THREAD_QUIT));
    thread.Post(MSG_A, 0, 2);
    thread.Post(MSG_A, 0, 3);
    thread.release.Set();
    ASSERT_TRUE(WaitUntilEnded(thread));

    EXPECT_EQ(Values(thread.Handled_()), std::vector<DWORD>{1});
    EXPECT_EQ(thread.GetQueue()->GetCount(), 2);
    EXPECT_EQ(thread.inits, 1);
    EXPECT_EQ(thread.exits, 1);
    const auto states = thread.States();
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), CVNMsgThread::StateStarting);
    EXPECT_EQ(states[1], CVNMsgThread::StateWaiting);
    EXPECT_EQ(states.back(), CVNMsgThread::StateEnding);

    // Started again, it takes up what was left.
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Synchronize(10000));
    EXPECT_EQ(Values(thread.Handled_()), (std::vector<DWORD>{1, 2, 3}));
}

// The queue must outlive the thread: destroying the object while a handler runs waits for the
// handler, and the records still queued are freed, not leaked.
TEST_F(MsgThreadTest, DestroyingWhileAHandlerRunsWaitsForTheThread) {
    std::atomic<bool> finished{false};
    platform::Event release(platform::ResetMode::Manual);
    auto thread = std::make_unique<RecordingThread>();
    thread->blockFinished = &finished;
    thread->releaseBlock = &release;
    ASSERT_TRUE(thread->Start());
    thread->Post(MSG_BLOCK);
    for (int i = 0; i < 100; ++i) thread->Post(MSG_A, 0, i);
    ASSERT_EQ(platform::WaitOne(thread->entered, 10s).status, platform::WaitStatus::Signaled);

    std::thread releaser([&release] {
        std::this_thread::sleep_for(100ms);
        release.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    thread.reset();
    EXPECT_TRUE(finished);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    releaser.join();
}

TEST_F(MsgThreadTest, StopWaitsForTheThreadAndLeavesTheQueue) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Post(MSG_BLOCK);
    ASSERT_EQ(platform::WaitOne(thread.entered, 10s).status, platform::WaitStatus::Signaled);
    thread.Post(MSG_A, 0, 7);
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        thread.release.Set();
    });
    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(thread.IsRunning());
    releaser.join();
    // Asked to stop, the thread did not take the next message.
    EXPECT_TRUE(thread.Handled_().empty());
    EXPECT_EQ(thread.GetQueue()->GetCount(), 1);
    EXPECT_TRUE(thread.Stop());  // again: nothing to do
}

TEST_F(MsgThreadTest, StopFromAHandlerDoesNotWaitForItself) {
    RecordingThread thread;
    std::atomic<int> answer{-1};
    thread.onA = [&] { answer = thread.Stop() ? 1 : 0; };
    ASSERT_TRUE(thread.Start());
    thread.Post(MSG_A);
    thread.Post(MSG_A);
    ASSERT_TRUE(WaitUntilEnded(thread));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(thread.Handled_().size(), 1u);
}

TEST_F(MsgThreadTest, SynchronizeReportsATimeOut) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Post(MSG_BLOCK);
    ASSERT_EQ(platform::WaitOne(thread.entered, 10s).status, platform::WaitStatus::Signaled);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.Synchronize(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    // The sync message did not stay behind.
    EXPECT_EQ(thread.GetQueue()->GetCount(), 0);

    thread.release.Set();
    EXPECT_TRUE(thread.Synchronize(10000));
    EXPECT_TRUE(thread.Synchronize(INFINITE));
}

// The thread has taken the sync message when the caller gives up; its event must neither leak
// nor be set after it is gone.
TEST_F(MsgThreadTest, SynchronizeGivingUpWhileItsMessageIsInHand) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.HoldBeforeDispatch(MSG_THREAD_SYNC);
    EXPECT_FALSE(thread.Synchronize(300));
    // Normally the thread has taken the message by now and sits in the hook; either way the
    // event is deleted exactly once (the sanitizers check) and nothing waits for ever.
    const bool inHand = platform::WaitOne(thread.entered, 0ms).status == platform::WaitStatus::Signaled;
    thread.release.Set();
    EXPECT_TRUE(thread.Synchronize(10000));
    if (!inHand) GTEST_SKIP() << "the machine was too slow to hand the message over in time";
}

// Giving up, the caller takes back its own message, never one that reuses its record.
TEST_F(MsgThreadTest, SynchronizeGivingUpLeavesOtherMessagesQueued) {
    KeepsSyncThread thread;
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Synchronize(INFINITE));
    ASSERT_TRUE(WaitUntilEnded(thread));
    std::vector<DWORD> queued;
    thread.GetQueue()->ForEach([&](const CVNMessageData& m) {
        queued.push_back(m.id);
        return true;
    });
    EXPECT_EQ(queued, std::vector<DWORD>{MSG_B});
    // The message was taken and never handled: its event is the queue's to drop.
    vn_threads_detail::DiscardSyncMessage(thread.syncData);
}

TEST_F(MsgThreadTest, SynchronizeNeedsARunningThreadOtherThanTheCaller) {
    RecordingThread idle;
    EXPECT_FALSE(idle.Synchronize(INFINITE));
    EXPECT_EQ(idle.GetQueue()->GetCount(), 0);

    RecordingThread thread;
    std::atomic<int> answer{-1};
    thread.onA = [&] { answer = thread.Synchronize(INFINITE) ? 1 : 0; };
    ASSERT_TRUE(thread.Start());
    thread.Post(MSG_A);
    ASSERT_TRUE(thread.Synchronize(10000));
    EXPECT_EQ(answer, 0);

    // A thread that ends while the caller waits.
    thread.Post(MSG_BLOCK);
    ASSERT_EQ(platform::WaitOne(thread.entered, 10s).status, platform::WaitStatus::Signaled);
    thread.Post(MSG_THREAD_QUIT);
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        thread.release.Set();
    });
    EXPECT_FALSE(thread.Synchronize(INFINITE));
    releaser.join();
}

TEST_F(MsgThreadTest, APostWithoutARecordReportsFailure) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    vn_threads_detail::FailMessageAllocationsForTesting(3);
    EXPECT_FALSE(thread.Post(MSG_A, 0, 1));
    EXPECT_FALSE(thread.PostFront(MSG_A, 0, 2));
    EXPECT_FALSE(thread.Synchronize(10000));
    EXPECT_TRUE(thread.Post(MSG_A, 0, 3));
    ASSERT_TRUE(thread.Synchronize(10000));
    EXPECT_EQ(Values(thread.Handled_()), std::vector<DWORD>{3});
    EXPECT_EQ(AllocMessageData(sizeof(CVNMessageData) + 1), nullptr);
}

TEST_F(MsgThreadTest, RemoveMessagesAndDispatchPending) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Post(MSG_BLOCK);
    ASSERT_EQ(platform::WaitOne(thread.entered, 10s).status, platform::WaitStatus::Signaled);
    thread.Post(MSG_A, 0, 1);
    thread.Post(MSG_B, 0, 2);
    thread.Post(MSG_A, 0, 3);
    thread.Post(MSG_B, 0, 4);
    thread.Post(MSG_THREAD_QUIT);
    thread.Post(MSG_A, 0, 5);
    EXPECT_EQ(thread.RemoveMessages(MSG_B, MSG_B), 2);
    EXPECT_EQ(thread.RemoveMessages(MSG_C, MSG_UNKNOWN), 0);

    // The A messages before the quit run here; the quit goes to the tail.
    thread.DispatchPending(MSG_A, MSG_A);
    auto handled = thread.Handled_();
    ASSERT_EQ(Values(handled), (std::vector<DWORD>{1, 3}));
    EXPECT_EQ(handled[0].threadId, platform::CurrentThreadId());
    std::vector<DWORD> left;
    thread.GetQueue()->ForEach([&](const CVNMessageData& m) {
        left.push_back(m.id);
        return true;
    });
    EXPECT_EQ(left, (std::vector<DWORD>{MSG_A, MSG_THREAD_QUIT}));

    thread.release.Set();
    ASSERT_TRUE(WaitUntilEnded(thread));
    EXPECT_EQ(Values(thread.Handled_()), (std::vector<DWORD>{1, 3, 5}));

    RecordingThread unstarted;
    unstarted.Post(MSG_A);
    unstarted.Post(0x90000000u);  // negative as a signed id
    EXPECT_EQ(unstarted.RemoveMessages(0x80000000u, 0xFFFFFFFFu), 1);
    EXPECT_EQ(unstarted.GetQueue()->GetCount(), 1);
}

// What a removed message's data owns is the owner's to free: each removed one reaches the
// discard function, no other.
TEST_F(MsgThreadTest, RemovedMessagesReachTheDiscardFunction) {
    static std::vector<std::pair<DWORD, DWORD_PTR>> discarded;
    discarded.clear();
    RecordingThread unstarted;
    unstarted.Post(MSG_A, 10);
    unstarted.Post(MSG_B, 20);
    unstarted.Post(MSG_A, 30);
    EXPECT_EQ(unstarted.RemoveMessages(MSG_A, MSG_A, [](const CVNMessageData& m) {
        discarded.emplace_back(m.id, m.data);
    }), 2);
    EXPECT_EQ(discarded, (std::vector<std::pair<DWORD, DWORD_PTR>>{{MSG_A, 10}, {MSG_A, 30}}));
    EXPECT_EQ(unstarted.GetQueue()->GetCount(), 1);
}

TEST_F(MsgThreadTest, ThreadsSharingAQueueHandleEachMessageOnce) {
    CVNMessageQueue queue;
    RecordingThread first(&queue, false);
    RecordingThread second(&queue, false);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    constexpr int kMessages = 2000;
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(queue.Post(MSG_A, 0, i));
    for (int i = 0; i < 1000 && first.Handled_().size() + second.Handled_().size() < kMessages; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::vector<int> seen(kMessages, 0);
    for (const auto& h : first.Handled_()) ++seen[h.value];
    for (const auto& h : second.Handled_()) ++seen[h.value];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kMessages);
    first.Stop();
    second.Stop();
}

TEST_F(MsgThreadTest, ASuspendedThreadRunsOnlyOnceResumed) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start(CREATE_SUSPENDED));
    EXPECT_FALSE(thread.Start());  // already started
    thread.Post(MSG_A, 0, 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(thread.Handled_().empty());
    EXPECT_TRUE(thread.ResumeThread());
    ASSERT_TRUE(thread.Synchronize(10000));
    EXPECT_EQ(Values(thread.Handled_()), std::vector<DWORD>{1});

    RecordingThread neverResumed;
    ASSERT_TRUE(neverResumed.Start(CREATE_SUSPENDED));
    EXPECT_TRUE(neverResumed.Stop());
}

}  // namespace
