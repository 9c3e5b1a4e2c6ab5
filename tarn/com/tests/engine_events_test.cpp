#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/platform/hardware_status.h"
#include "tarn/com/state/notification_dispatcher.h"
#include "tarn/com/tests/manager_fakes.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::Log;

// A host's engine-event sink that logs its calls and counts its references.
class Sink : public IEngineEventSink {
public:
    explicit Sink(std::string name) : name_(std::move(name)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT OnEngineSuspend() override { return Add("suspend"); }
    HRESULT OnEngineResume() override { return Add("resume"); }
    HRESULT OnLiveIOChanged() override { return Add("liveio"); }
    std::atomic<ULONG> refs{1};

private:
    HRESULT Add(const std::string& what) {
        Log().Add(name_ + "." + what);
        return S_OK;
    }
    std::string name_;
};

class EngineEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::UseOwnIpcScope();
        Log().Clear();
        ASSERT_EQ(MakeObject<CManager>(a_), S_OK);
        ASSERT_EQ(MakeObject<CManager>(b_), S_OK);
    }
    platform::testing::TempRegistry registry_;
    testing::FactoryScope factories_;
    ComPtr<Object<CManager>> a_, b_;
};

TEST_F(EngineEventsTest, FirstGroupSinksRunFirstAndReferencesGoBackAtUnadvise) {
    Sink early("early"), late("late"), front("front");
    EXPECT_EQ(a_->AdviseEngineEvents(nullptr, 0), E_FAIL);
    EXPECT_EQ(a_->AdviseEngineEvents(&early, 0), S_OK);
    EXPECT_EQ(a_->AdviseEngineEvents(&late, 0), S_OK);
    EXPECT_EQ(a_->AdviseEngineEvents(&front, 1), S_OK);
    EXPECT_EQ(early.refs, 2u);
    EXPECT_EQ(a_->BeginEngineSuspend(), S_OK);
    EXPECT_EQ(a_->BeginEngineSuspend(), S_OK);
    EXPECT_EQ(a_->EndEngineSuspend(), S_OK);
    EXPECT_EQ(a_->EndEngineSuspend(), S_OK);
    EXPECT_EQ(Log().Entries(),
              (std::vector<std::string>{"front.suspend", "early.suspend", "late.suspend",
                                        "front.resume", "early.resume", "late.resume"}));
    // An end without a begin does not push the count below zero.
    Log().Clear();
    EXPECT_EQ(a_->EndEngineSuspend(), S_OK);
    EXPECT_EQ(a_->BeginEngineSuspend(), S_OK);
    EXPECT_EQ(Log().Only({"front"}), std::vector<std::string>{"front.suspend"});
    EXPECT_EQ(a_->EndEngineSuspend(), S_OK);

    EXPECT_EQ(a_->UnadviseEngineEvents(&late), S_OK);
    EXPECT_EQ(late.refs, 1u);
    EXPECT_EQ(a_->UnadviseEngineEvents(&late), S_OK);  // no second release
    EXPECT_EQ(late.refs, 1u);
    EXPECT_EQ(a_->UnadviseEngineEvents(nullptr), E_FAIL);
    // The manager's teardown gives back what is still advised.
    a_ = nullptr;
    EXPECT_EQ(early.refs, 1u);
    EXPECT_EQ(front.refs, 1u);
}

TEST_F(EngineEventsTest, TwoManagersSuspendingInterleavedResumeTheSuspendedOne) {
    Sink sa("a"), sb("b");
    ASSERT_EQ(a_->AdviseEngineEvents(&sa, 0), S_OK);
    ASSERT_EQ(b_->AdviseEngineEvents(&sb, 0), S_OK);
    {
        auto scopeA = std::make_unique<CEngineSuspendScope>(a_->Platform());
        auto scopeB = std::make_unique<CEngineSuspendScope>(b_->Platform());
        EXPECT_EQ(CEngineSuspendScope::OpenCount(), 2);
        scopeA.reset();  // A's scope closes first
        EXPECT_EQ(Log().Entries(), std::vector<std::string>{"a.suspend"});
        scopeB.reset();
    }
    EXPECT_EQ(Log().Entries(), (std::vector<std::string>{"a.suspend", "a.resume"}));
    EXPECT_EQ(a_->State().m_nSuspendCount.load(), 0);
    EXPECT_EQ(b_->State().m_nSuspendCount.load(), 0);
    EXPECT_EQ(CEngineSuspendScope::OpenCount(), 0);
    // The next change suspends again.
    Log().Clear();
    { CEngineSuspendScope scope(b_->Platform()); }
    EXPECT_EQ(Log().Entries(), (std::vector<std::string>{"b.suspend", "b.resume"}));
    a_->UnadviseEngineEvents(&sa);
    b_->UnadviseEngineEvents(&sb);
}

// A manager stand-in that answers each message with a value of its own.
class Target : public INotificationTarget {
public:
    LONG_PTR OnNotification(NotificationMessage message, ULONG_PTR wParam,
                            LONG_PTR lParam) override {
        std::lock_guard lock(mutex);
        thread = std::this_thread::get_id();
        seen.push_back(static_cast<LONG_PTR>(message) * 1000 + static_cast<LONG_PTR>(wParam) +
                       lParam);
        done.notify_all();
        return static_cast<LONG_PTR>(wParam) * 2 + lParam;
    }
    void WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return seen.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable done;
    std::vector<LONG_PTR> seen;
    std::thread::id thread;
};

TEST(NotificationDispatcher, SendReturnsTheHandlersValueOnItsThreadAndDropsDetached) {
    CNotificationDispatcher dispatcher;
    Target first, second;
    LONG_PTR result = 0;
    EXPECT_FALSE(dispatcher.Post(&first, NotificationMessage::LiveIOChanged, 0, 0));
    EXPECT_FALSE(dispatcher.Send(&first, NotificationMessage::LiveIOChanged, 0, 0, &result));
    ASSERT_TRUE(dispatcher.Attach(&first));
    ASSERT_TRUE(dispatcher.Attach(&second));
    EXPECT_TRUE(dispatcher.Send(&first, NotificationMessage::SetSamplingRate, 6, 1, &result));
    EXPECT_EQ(result, 13);
    EXPECT_NE(first.thread, std::this_thread::get_id());
    EXPECT_TRUE(dispatcher.Post(&second, NotificationMessage::PreampGain, 3, 125));
    second.WaitFor(1);
    EXPECT_EQ(second.seen, std::vector<LONG_PTR>{4128});
    // A message for a manager that has gone is dropped, the other still served.
    dispatcher.Detach(&first);
    EXPECT_TRUE(dispatcher.IsRunning());
    EXPECT_FALSE(dispatcher.Post(&first, NotificationMessage::ResetAudioEngine, 0, 0));
    EXPECT_FALSE(dispatcher.Send(&first, NotificationMessage::ResetAudioEngine, 0, 0, &result));
    EXPECT_EQ(first.seen.size(), 1u);
    // The last manager going stops the thread; the next one starts it again.
    dispatcher.Detach(&second);
    EXPECT_FALSE(dispatcher.IsRunning());
    ASSERT_TRUE(dispatcher.Attach(&first));
    EXPECT_TRUE(dispatcher.Send(&first, NotificationMessage::LiveIOChanged, 1, 1, &result));
    EXPECT_EQ(result, 3);
    dispatcher.Detach(&first);
}

TEST(NotificationDispatcher, QueuedMessagesOfADetachedTargetAreDropped) {
    CNotificationDispatcher dispatcher;
    // A target that holds the thread until released, then a queued message for another.
    struct Blocking : INotificationTarget {
        LONG_PTR OnNotification(NotificationMessage, ULONG_PTR, LONG_PTR) override {
            std::unique_lock lock(mutex);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            return 0;
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false, release = false;
    } blocking;
    Target gone;
    ASSERT_TRUE(dispatcher.Attach(&blocking));
    ASSERT_TRUE(dispatcher.Attach(&gone));
    ASSERT_TRUE(dispatcher.Post(&blocking, NotificationMessage::LiveIOChanged, 0, 0));
    {
        std::unique_lock lock(blocking.mutex);
        blocking.cv.wait(lock, [&] { return blocking.entered; });
    }
    ASSERT_TRUE(dispatcher.Post(&gone, NotificationMessage::LiveIOChanged, 0, 0));
    std::thread detach([&] { dispatcher.Detach(&gone, false); });
    // Detached before the thread reaches its message, which then waits for nothing.
    while (dispatcher.AttachedCount() != 1) std::this_thread::yield();
    {
        std::lock_guard lock(blocking.mutex);
        blocking.release = true;
        blocking.cv.notify_all();
    }
    detach.join();
    LONG_PTR r = 0;
    ASSERT_TRUE(dispatcher.Send(&blocking, NotificationMessage::LiveIOChanged, 0, 0, &r));
    EXPECT_TRUE(gone.seen.empty());
    dispatcher.Detach(&blocking);
}

TEST(NotificationDispatcher, ASendThatRunsOutOfTimeIsDroppedAndTheThreadGoesOn) {
    CNotificationDispatcher dispatcher;
    struct Blocking : INotificationTarget {
        LONG_PTR OnNotification(NotificationMessage message, ULONG_PTR, LONG_PTR) override {
            std::unique_lock lock(mutex);
            seen.push_back(message);
            cv.notify_all();
            if (message == NotificationMessage::ResetAudioEngine)
                cv.wait(lock, [&] { return release; });
            return 0;
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool release = false;
        std::vector<NotificationMessage> seen;
    } target;
    ASSERT_TRUE(dispatcher.Attach(&target));
    ASSERT_TRUE(dispatcher.Post(&target, NotificationMessage::ResetAudioEngine, 0, 0));
    {
        std::unique_lock lock(target.mutex);
        target.cv.wait(lock, [&] { return !target.seen.empty(); });
    }
    // The thread is held: the send gives up, and its message never runs afterwards.
    LONG_PTR result = 77;
    EXPECT_FALSE(dispatcher.SendFor(&target, NotificationMessage::SetSamplingRate, 3, 0, &result,
                                    std::chrono::milliseconds(20)));
    EXPECT_EQ(result, 77);
    {
        std::lock_guard lock(target.mutex);
        target.release = true;
        target.cv.notify_all();
    }
    EXPECT_TRUE(dispatcher.SendFor(&target, NotificationMessage::LiveIOChanged, 0, 0, &result,
                                   std::chrono::seconds(30)));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(target.seen, (std::vector<NotificationMessage>{NotificationMessage::ResetAudioEngine,
                                                              NotificationMessage::LiveIOChanged}));
    dispatcher.Detach(&target);
}

TEST(HardwareStatusPoller, BitsTurnIntoActions) {
    struct Case {
        const char* what;
        ULONG status;
        bool initialised;
        LONG level;
        bool studio;
        int polls;  // the case's status is given on the last of them
        HardwareStatusActions expected;
        ULONG pendingAfter;
    };
    auto act = [](auto f) {
        HardwareStatusActions a;
        f(a);
        return a;
    };
    const std::vector<Case> cases = {
        {"too slow within the grace", 0x2, true, 2, false, 1, {}, 0},
        {"too slow after the grace", 0x2, true, 2, false, 240, act([](auto& a) {
             a.reportTooSlow = true;
             a.reapplyRate = true;
         }),
         0},
        {"too slow at level 0", 0x2, true, 0, false, 240,
         act([](auto& a) { a.reapplyRate = true; }), 0},
        {"slow, level 2", 0x1, true, 2, false, 1, act([](auto& a) { a.reportSlow = true; }), 0},
        {"slow, level 1", 0x1, true, 1, false, 1, {}, 0},
        {"host drop without studio", 0x100, true, 2, false, 1, {}, 0},
        {"host drop with studio", 0x100, true, 1, true, 1,
         act([](auto& a) { a.reportHostDrop = true; }), 0},
        {"reset", 0x200, true, 0, false, 1, act([](auto& a) { a.postReset = true; }), 0},
        {"live io", 0x80000, true, 0, false, 1, act([](auto& a) { a.postLiveIOChanged = true; }),
         0},
        {"rate", 0x800, true, 0, false, 1, act([](auto& a) { a.postSamplingRate = true; }), 0},
        {"resync and latency", 0x1400, true, 0, false, 1, {}, 0},
        {"insert drop", 0x20000, true, 0, false, 1, {}, 0},
        {"reset before initialisation waits", 0x200, false, 0, false, 1, {}, 0x200},
        {"engine drop stays pending", 0x10000, true, 0, false, 1, {}, 0x10000},
    };
    for (const Case& c : cases) {
        CHardwareStatusPoller poller;
        HardwareStatusActions got;
        for (int i = 1; i <= c.polls; ++i)
            got =
                poller.Poll({i == c.polls ? c.status : 0, c.initialised, c.level, c.studio, true});
        EXPECT_EQ(got.reportTooSlow, c.expected.reportTooSlow) << c.what;
        EXPECT_EQ(got.reportSlow, c.expected.reportSlow) << c.what;
        EXPECT_EQ(got.reportHostDrop, c.expected.reportHostDrop) << c.what;
        EXPECT_EQ(got.postReset, c.expected.postReset) << c.what;
        EXPECT_EQ(got.postLiveIOChanged, c.expected.postLiveIOChanged) << c.what;
        EXPECT_EQ(got.postSamplingRate, c.expected.postSamplingRate) << c.what;
        EXPECT_EQ(got.reapplyRate, c.expected.reapplyRate) << c.what;
        EXPECT_EQ(poller.Pending(), c.pendingAfter) << c.what;
    }
    // A too-slow bit seen in the grace re-applies the rate once the grace is over.
    CHardwareStatusPoller poller;
    EXPECT_FALSE(poller.Poll({0x2, true, 2, false, true}).reapplyRate);
    int reapplied = 0;
    for (int i = 0; i < 300; ++i) reapplied += poller.Poll({0, true, 2, false, true}).reapplyRate;
    EXPECT_EQ(reapplied, 1);
    // The reset bit seen before initialisation is posted at the first initialised poll.
    CHardwareStatusPoller early;
    early.Poll({0x200, false, 0, false, true});
    EXPECT_TRUE(early.Poll({0, true, 0, false, true}).postReset);
}

}  // namespace
}  // namespace tarn::com

namespace tarn::com {
namespace {

using platform::RegistryKey;

// Waits for a count to reach a value, signalled from other threads.
class Counter {
public:
    void Add(int n = 1) {
        std::lock_guard lock(mutex_);
        value_ += n;
        cv_.notify_all();
    }
    // False when the value was not reached in a generous bound (a hang is a failure).
    bool WaitFor(int value) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return value_ >= value; });
    }
    int Value() {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int value_ = 0;
};

class LiveSink : public Sink {
public:
    LiveSink() : Sink("host") {}
    HRESULT OnLiveIOChanged() override {
        liveIO.Add();
        return S_OK;
    }
    Counter liveIO;
};

// A manager on the host platform in real-time mode, with its status thread polling fast.
class ManagerNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::UseOwnIpcScope();
        Log().Clear();
        // The privilege warning has a test of its own.
        auto quiet =
            RegistryKey::CurrentUser().Create(u"Software\\Corvane\\Tarn\\Application Specific");
        ASSERT_TRUE(quiet.ok());
        quiet.value.SetDword(u"No Scheduling Priority Message", 1);
        auto asio = RegistryKey::LocalMachine().Create(u"software\\asio\\Converter");
        ASSERT_TRUE(asio.ok());
        auto home = RegistryKey::CurrentUser().Create(u"Software\\Host");
        ASSERT_TRUE(home.ok());
        home_ = std::move(home.value);
        auto config = RegistryKey::CurrentUser().Create(u"Software\\Host\\Engine");
        ASSERT_TRUE(config.ok());
        config_ = std::move(config.value);
        // Every host back-end accepts every rate and mode, and says when a rate reaches it.
        testing::Made().configure = [this](testing::LoggingFactory& f) {
            f.answers["IsSamplingRateSupported"] = S_OK;
            f.answers["IsAudioModeSupported"] = S_OK;
            f.answers["SetSamplingRate"] = S_OK;
            auto logged = f.onCall;
            f.onCall = [this, logged](const kernel::testing::Call& call) {
                logged(call);
                if (call.name == "IsSamplingRateSupported" || call.name == "IsAudioModeSupported")
                    *reinterpret_cast<LONG*>(call.args[1]) = 1;
                if (call.name == "SetSamplingRate") rates_.Add();
            };
            factories_.Add();
        };
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        manager_->Platform().SetHardwareStatusInterval(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        manager_ = nullptr;
        EXPECT_EQ(CNotificationDispatcher::Instance().AttachedCount(), 0u);
        EXPECT_FALSE(CNotificationDispatcher::Instance().IsRunning());
    }
    HRESULT Init() {
        return manager_->InitPlatforms(TarnMT_STANDARD, TarnPT_HOST, nullptr, 0, &config_, &home_,
                                       nullptr);
    }

    platform::testing::TempRegistry registry_;
    testing::FactoryScope factoryScope_;
    testing::ServicesScope services_;
    RegistryKey home_, config_;
    Counter factories_, rates_;
    // The status thread polls until the teardown, after the test's own locals are gone.
    std::atomic<int> polls_{0};
    ComPtr<Object<CManager>> manager_;
};

TEST_F(ManagerNotificationsTest, TheStatusThreadsLiveIOBitReachesTheSinksThroughTheDispatcher) {
    // The thread polls until the teardown stops it, when the test's pointer is already gone.
    CManager* m = manager_.Get();
    manager_->Platform().SetStatusCollector([this, m]() -> ULONG {
        // Once the manager is initialised: one live-I/O change.
        if (!m->State().IsInitialised()) return 0;
        return ++polls_ == 1 ? 0x80000u : 0u;
    });
    LiveSink sink;
    ASSERT_EQ(manager_->AdviseEngineEvents(&sink, 0), S_OK);
    struct Unadvise {
        CManager* m;
        LiveSink* s;
        ~Unadvise() {
            if (m == nullptr) return;
            m->UnadviseEngineEvents(s);
            // A delivery under way holds its own reference: the sink on this stack outlives it.
            for (long i = 0; s->refs.load() != 1 && i < 100'000'000; ++i) std::this_thread::yield();
        }
    } unadvise{manager_.Get(), &sink};
    ASSERT_EQ(Init(), S_OK);
    EXPECT_TRUE(manager_->Platform().IsHardwareStatusThreadRunning());
    EXPECT_EQ(CNotificationDispatcher::Instance().AttachedCount(), 1u);
    ASSERT_TRUE(sink.liveIO.WaitFor(1));
    // The gain notification of a preamp goes the same way and answers at once.
    EXPECT_EQ(manager_->Preamps().OnGain(3, 125), S_OK);
}

TEST_F(ManagerNotificationsTest, ResetsRacingForcedRateReAppliesEndInBoundedTime) {
    // A too-slow bus at once (a forced re-apply after the grace), and a reset request every
    // hundred polls.
    CManager* m = manager_.Get();
    manager_->Platform().SetStatusCollector([this, m]() -> ULONG {
        if (!m->State().IsInitialised()) return 0;
        const int n = ++polls_;
        if (n % 100 == 0) return 0x200;
        return n % 300 == 1 ? 0x2u : 0u;
    });
    ASSERT_EQ(Init(), S_OK);
    const int made = factories_.Value();
    const int applied = rates_.Value();
    // Three engine resets (each makes the host back-end again) and a forced re-apply.
    ASSERT_TRUE(factories_.WaitFor(made + 3));
    ASSERT_TRUE(rates_.WaitFor(applied + 1));
    manager_ = nullptr;  // joins the status thread and leaves the dispatcher
}

}  // namespace
}  // namespace tarn::com
