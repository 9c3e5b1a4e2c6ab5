// The platform start (idle threads, the privilege warning, the hidden parent window) and the
// studio-wide questions: effect creation, patched resources, hardware-status collection.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/manager.h"
#include "tarn/com/platform/idle_threads.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"
#include "tarn/monitoring/monitoring_window.h"

namespace tarn::com {
namespace {

using platform::RegistryKey;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryScope;
using testing::ServicesScope;

// Creates or opens the key and hands it over by move. A failed creation is recorded with EXPECT
// and not ASSERT, because ASSERT cannot be used in a function that returns a value. The caller
// therefore goes on even then.
RegistryKey CreateStartKey(const RegistryKey& root, std::u16string_view path) {
    auto key = root.Create(path);
    EXPECT_TRUE(key.ok());
    return std::move(key.value);
}

// ---- idle threads ----

class IdleThreadsTest : public ::testing::Test {
protected:
    // The idle threads belong to one process-wide instance, so a use left behind by a test that
    // ended early at an ASSERT would keep threads running into the next test. Uses are given back
    // first, then the test's processor list is dropped.
    void TearDown() override {
        while (Idle().UseCount() > 0) Idle().ReleaseUse();
        Idle().SetCpuLister(nullptr);
    }
    static CIdleThreads& Idle() { return CIdleThreads::Instance(); }
    // Waits until every thread has told its id (they do so first thing).
    static std::vector<IdleThreadInfo> Started(size_t count) {
        // Polls snapshots until there are exactly count entries and each has a non-zero tid. The
        // count must match what the lister gives, since the loop has no other way out.
        std::vector<IdleThreadInfo> threads;
        for (;;) {
            threads = Idle().Threads();
            bool all = threads.size() == count;
            for (const auto& t : threads) all = all && t.tid != 0;
            if (all) return threads;
            sched_yield();
        }
    }
};

TEST_F(IdleThreadsTest, SetDisabledStartsNothing) {
    // The use is counted although no thread starts, so a caller that passes false still owes a
    // ReleaseUse.
    Idle().AddUse(false);
    EXPECT_EQ(Idle().UseCount(), 1);
    EXPECT_TRUE(Idle().Threads().empty());
}

TEST_F(IdleThreadsTest, OneThreadPerProcessorAtIdlePolicyPinnedByNumber) {
    // Takes up to four processors from the set this process may run on, because pinning to one
    // outside that set could fail. The numbers may have gaps, for example 2, 3, 6, 7, which is why
    // thread i is compared with cpus[i] and not with i.
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 4; ++cpu)
        if (CPU_ISSET(cpu, &own)) cpus.push_back(cpu);
    if (cpus.size() < 4) GTEST_SKIP() << "fewer than four processors usable";
    // The lister has to be in place before AddUse starts the threads. It holds its own copy of the
    // list, so it does not depend on this local variable.
    Idle().SetCpuLister([cpus] { return cpus; });
    Idle().AddUse(true);
    const auto threads = Started(4);
    for (size_t i = 0; i < threads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(threads[i].cpu, cpus[i]);
        // On Linux the policy and the affinity belong to the single thread, so its tid can be
        // asked directly. A tid of 0 would mean the calling thread, which is why Started waits for
        // real ids first.
        EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(threads[i].tid)), SCHED_IDLE);
        cpu_set_t set;
        ASSERT_EQ(sched_getaffinity(static_cast<pid_t>(threads[i].tid), sizeof set, &set), 0);
        // One processor in the set and that one being cpus[i] together prove the pinning. Either
        // check alone would let a wider or a wrong mask through.
        EXPECT_EQ(CPU_COUNT(&set), 1);
        EXPECT_TRUE(CPU_ISSET(cpus[i], &set));
    }
    // A second user starts none; the last one to leave stops them.
    Idle().AddUse(true);
    EXPECT_EQ(Idle().Threads().size(), 4u);
    Idle().ReleaseUse();
    EXPECT_EQ(Idle().Threads().size(), 4u);
    Idle().ReleaseUse();
    EXPECT_TRUE(Idle().Threads().empty());
    // Giving back more than was taken changes nothing.
    Idle().ReleaseUse();
    // The count stops at 0. If it went to -1, the next AddUse would only bring it back to 0 and
    // the uses would no longer balance.
    EXPECT_EQ(Idle().UseCount(), 0);
}

// Processors 0 to 11 need not exist on the machine that runs this. The test therefore compares
// only the recorded processor numbers and asks nothing about policy or affinity.
TEST_F(IdleThreadsTest, TwelveProcessorsGiveTwelveThreads) {
    Idle().SetCpuLister([] {
        std::vector<int> cpus(12);
        for (int i = 0; i < 12; ++i) cpus[static_cast<size_t>(i)] = i;
        return cpus;
    });
    Idle().AddUse(true);
    const auto threads = Started(12);
    for (size_t i = 0; i < threads.size(); ++i) EXPECT_EQ(threads[i].cpu, static_cast<int>(i));
    Idle().ReleaseUse();
    // Checked without waiting, so the last ReleaseUse must have emptied the thread list by the
    // time it returns.
    EXPECT_TRUE(Idle().Threads().empty());
}

// ---- the platform start of a manager ----

class GhostWindow final : public monitoring::IMonitoringWindow {
public:
    // The destruction counter is passed in from outside because the window deletes itself, and a
    // count kept inside it could not be read afterwards.
    explicit GhostWindow(int* destroyed) : destroyed_(destroyed) {}
    bool SetUp() override {
        ++setUps;
        return true;
    }
    void Show() override { ++shows; }
    void Destroy() override {
        // Must come before the delete, since destroyed_ is itself a member of the object that goes
        // away.
        ++*destroyed_;
        delete this;
    }
    int setUps = 0;
    int shows = 0;

private:
    int* destroyed_;
};

class GhostFactory : public monitoring::IMonitoringWindowFactory {
public:
    // Answers only the hidden parent window; another kind gets null and is not counted. The window
    // is handed out as a raw pointer and lives until its Destroy is called, so last may be read
    // only up to that point.
    monitoring::IMonitoringWindow* CreateMonitoringWindow(monitoring::WindowKind kind,
                                                          monitoring::WindowSourcePtr, void*,
                                                          monitoring::CWindowSlot*) override {
        if (kind != monitoring::WindowKind::GhostParent) return nullptr;
        last = new GhostWindow(&destroyed);
        ++created;
        return last;
    }
    int created = 0;
    int destroyed = 0;
    GhostWindow* last = nullptr;
};

class PlatformStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::UseOwnIpcScope();
        // Keeps only the event codes, in the order reported. The sink captures this fixture, so
        // TearDown has to put the previous one back before the fixture goes.
        previousEvents_ = platform::SetEventSink([this](const platform::EventRecord& r) {
            reports.push_back(r.code);
        });
        previousBoxes_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& box) {
                // Boxes with this caption are answered but not counted, so boxes holds just the
                // other questions, which get the answer the test has chosen.
                if (box.caption == u"Tarn error") return platform::IDOK;
                ++boxes;
                return answer.load();
            },
            false);
        previousWindows_ = monitoring::SetMonitoringWindowFactory(&windows_);
        config_ = CreateStartKey(RegistryKey::CurrentUser(), u"Software\\Host\\Engine");
        home_ = CreateStartKey(RegistryKey::CurrentUser(), u"Software\\Host");
        // The host platform's live I/O.
        CreateStartKey(RegistryKey::LocalMachine(), u"software\\asio\\Converter");
    }
    void TearDown() override {
        // Managers go first, while the fake window factory and both sinks are still installed,
        // because their teardown destroys the hidden window and may still report something.
        managers_.clear();
        monitoring::SetMonitoringWindowFactory(previousWindows_);
        platform::SetEventSink(std::move(previousEvents_));
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
        // A test may have set a lister that refers to its own local variables. Those are gone by
        // now, so the lister must not be called again.
        CIdleThreads::Instance().SetCpuLister(nullptr);
    }
    // The returned pointer is borrowed: managers_ holds the reference, and the pointer is dangling
    // once managers_ is cleared.
    Object<CManager>* NewManager() {
        managers_.emplace_back();
        EXPECT_EQ(MakeObject<CManager>(managers_.back()), S_OK);
        return managers_.back().Get();
    }

    // Declared first and so destroyed last, after the registry keys further down have been closed.
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ServicesScope services_;
    GhostFactory windows_;
    monitoring::IMonitoringWindowFactory* previousWindows_ = nullptr;
    RegistryKey config_, home_;
    std::deque<ComPtr<Object<CManager>>> managers_;
    platform::EventSink previousEvents_;
    platform::MessageBoxSink previousBoxes_;
    std::vector<DWORD> reports;
    int boxes = 0;
    std::atomic<int> answer{platform::IDYES};
};

// With the registry value at 0 the warning appears. Answering No makes the start return E_FAIL and
// leaves one event with the code checked below, yet the hidden window has already been made and
// set up, without being shown.
TEST_F(PlatformStartTest, DecliningTheWarningFailsTheStartAndTheHiddenWindowStays) {
    CreateStartKey(RegistryKey::CurrentUser(), u"Software\\Corvane\\Tarn\\Application Specific")
        .SetDword(u"No Scheduling Priority Message", 0);
    answer = platform::IDNO;
    Object<CManager>* m = NewManager();
    EXPECT_EQ(m->InitPlatforms(TarnMT_STANDARD, TarnPT_HOST, nullptr, 0, &config_, &home_, nullptr),
              E_FAIL);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), 0xC0020210u), 1);
    EXPECT_TRUE(m->Platform().HasGhostParentWindow());
    ASSERT_EQ(windows_.created, 1);
    EXPECT_EQ(windows_.last->setUps, 1);
    EXPECT_EQ(windows_.last->shows, 0);
    // A second start keeps the one window; it goes with the manager.
    answer = platform::IDYES;
    EXPECT_EQ(m->InitPlatforms(TarnMT_STANDARD, TarnPT_HOST, nullptr, 0, &config_, &home_, nullptr),
              S_OK);
    EXPECT_EQ(windows_.created, 1);
    // Drops the manager's reference, so m must not be used after this. The window's own Destroy
    // raises the counter from 0 to 1.
    managers_.clear();
    EXPECT_EQ(windows_.destroyed, 1);
}

// A missing window factory is no error: the start still returns S_OK and merely has no hidden
// window. The registry value 1 suppresses the warning, so no box is counted.
TEST_F(PlatformStartTest, WithoutAWindowFactoryThereIsNoHiddenWindow) {
    monitoring::SetMonitoringWindowFactory(nullptr);
    CreateStartKey(RegistryKey::CurrentUser(), u"Software\\Corvane\\Tarn\\Application Specific")
        .SetDword(u"No Scheduling Priority Message", 1);
    Object<CManager>* m = NewManager();
    EXPECT_EQ(m->InitPlatforms(TarnMT_STANDARD, TarnPT_HOST, nullptr, 0, &config_, &home_, nullptr),
              S_OK);
    EXPECT_FALSE(m->Platform().HasGhostParentWindow());
    EXPECT_EQ(boxes, 0);
}

TEST_F(PlatformStartTest, DspCardManagersShareTheIdleThreadsUntilTheInitialisationEnds) {
    CreateStartKey(RegistryKey::CurrentUser(), u"Software\\Corvane\\Tarn\\Application Specific")
        .SetDword(u"No Scheduling Priority Message", 1);
    CreateStartKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Settings")
        .SetDword(u"IdleThread", 1);
    // Declared before the managers start and captured by reference, so it has to outlive every
    // call of the lister. The managers are cleared further down while it still exists.
    std::atomic<int> listed{0};
    CIdleThreads::Instance().SetCpuLister([&] {
        ++listed;
        return std::vector<int>{0};
    });
    services_->openable = {u"\\\\.\\PNX1500", u"\\\\.\\TMOnd0"};
    services_->dspCount = 1;
    Object<CManager>* a = NewManager();
    Object<CManager>* b = NewManager();
    // The results of both starts are left unchecked on purpose of scope: the test asks only how
    // the uses of the idle threads balance, whatever each start returns.
    a->InitPlatforms(TarnMT_STANDARD, TarnPT_ONDREL, nullptr, 0, &config_, &home_, nullptr);
    b->InitPlatforms(TarnMT_STANDARD, TarnPT_ONDREL, nullptr, 0, &config_, &home_, nullptr);
    // Started by the first start only; no board has a timecode board, so each initialisation
    // gave its use back (or its teardown will).
    EXPECT_GE(listed.load(), 1);
    // Destroying the managers gives back the uses they still hold. A single one left over would
    // keep the count above 0 and the threads alive.
    managers_.clear();
    EXPECT_EQ(CIdleThreads::Instance().UseCount(), 0);
    EXPECT_TRUE(CIdleThreads::Instance().Threads().empty());
}

// ---- effect creation ----

// An effect factory that counts its creations and answers a set result.
class CreatingEffectFactory : public ITarnEffectFactoryEx {
public:
    CreatingEffectFactory(std::u16string name, GUID uid, HRESULT answer)
        : name_(std::move(name)), uid_(uid), answer_(answer) {}
    // Offers no interface at all and clears the out pointer, so the code under test has to work
    // with the factory pointer it was given.
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    // Only counts and does not delete at 0, because the tests create these objects on the stack.
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT GetUID(GUID* uid) override {
        *uid = uid_;
        return S_OK;
    }
    // Returns a fresh copy that the caller must free with CoTaskMemFree, as COM asks. The
    // terminator is included: "beta" takes 5 characters, 10 bytes.
    HRESULT GetName(LPWSTR* name) override {
        *name = static_cast<LPWSTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
        std::memcpy(*name, name_.c_str(), (name_.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }
    HRESULT GetUserInterfaceUID(GUID*) override { return E_NOTIMPL; }
    HRESULT CreateEffect(ITarnEffect** effect) override {
        // The factory's own address serves as a marker for who answered and must not be used as an
        // effect. It is set even when the answer is a failure, so a test can see whether pointer
        // and result are both passed on.
        ++creations;
        *effect = reinterpret_cast<ITarnEffect*>(this);
        return answer_;
    }
    std::atomic<int> refs{1};
    int creations = 0;

private:
    std::u16string name_;
    GUID uid_;
    HRESULT answer_;
};

constexpr GUID kFirstClass{1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kSecondClass{2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr GUID kUnknownClass{9, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};

TEST(EffectCreationTest, FactoriesInNameOrderAndTheFirstOfAClassCreates) {
    ComPtr<Object<CManager>> manager;
    ASSERT_EQ(MakeObject<CManager>(manager), S_OK);
    // Two factories share a class and are added in the order beta, alpha, gamma. Sorting puts
    // alpha at 0 and beta at 1. Their answers differ, S_OK against 2, so the result also tells
    // which one was asked.
    CreatingEffectFactory beta(u"beta", kFirstClass, 0x00000002);
    CreatingEffectFactory alpha(u"Alpha", kFirstClass, S_OK);
    CreatingEffectFactory gamma(u"gamma", kSecondClass, E_OUTOFMEMORY);
    CEffectFactoryExList& list = manager->State().m_lstEffectFactories;
    list.AddSorted(&beta);
    list.AddSorted(&alpha);
    list.AddSorted(&gamma);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.at(0), &alpha);
    EXPECT_EQ(list.at(1), &beta);
    struct Case {
        const char* name;
        GUID uid;
        HRESULT hr;
        void* effect;
    };
    const Case cases[] = {
        {"first of the class in name order", kFirstClass, S_OK, &alpha},
        {"a failing factory's answer", kSecondClass, E_OUTOFMEMORY, &gamma},
        {"unknown class", kUnknownClass, S_FALSE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null pointer, so the unknown class passes only if CreateEffect itself
        // clears the output along with returning S_FALSE.
        ITarnEffect* effect = reinterpret_cast<ITarnEffect*>(&beta);
        EXPECT_EQ(manager->CreateEffect(c.uid, &effect), c.hr);
        EXPECT_EQ(static_cast<void*>(effect), c.effect);
    }
    // Beta was not even tried, so the search ends at the first factory of the class.
    EXPECT_EQ(beta.creations, 0);
    EXPECT_EQ(manager->CreateEffect(kFirstClass, nullptr), E_INVALIDARG);
    // The list gives its references back; the stack objects keep theirs.
    list.RemoveAll();
    EXPECT_EQ(beta.refs.load(), 0);
}

// ---- studio-wide questions and the hardware status ----

class StatusFactory : public kernel::testing::FakeFactory {
public:
    using FakeFactory::FakeFactory;
    // The bits are written whatever the answer is, which lets a test combine a failure with a
    // valid status.
    HRESULT GetHardwareStatus(ULONG* status) override {
        *status = bits;
        return answer;
    }
    ULONG bits = 0;
    HRESULT answer = S_OK;
};

template <LONG Platform>
std::unique_ptr<kernel::CAbstractFactory> MakeStatusFactory(tagTarnSamplingRate,
                                                            tagTarnAudioMode) {
    // The maker's signature carries only the sampling rate and the audio mode, so the platform has
    // to come in as a template argument, one function for each platform.
    auto f = std::make_unique<StatusFactory>(Platform);
    f->control = std::make_unique<kernel::testing::TestControl>();
    f->answers["SendDCCommand"] = S_OK;
    return f;
}

class StudioQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The makers are replaced before a handler is initialised, since Status relies on the
        // factories they build. The previous ones are kept for TearDown.
        previous_[0] = kernel::SetFactoryMaker(kernel::kPlatformDspCards,
                                               &MakeStatusFactory<kernel::kPlatformDspCards>);
        previous_[1] = kernel::SetFactoryMaker(kernel::kPlatformTessel,
                                               &MakeStatusFactory<kernel::kPlatformTessel>);
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    }
    void TearDown() override {
        // Studios go before their manager, and the manager before the makers are restored, so
        // nothing built with the fakes outlives them.
        manager_->State().m_lstStudios.clear();
        manager_.Reset();
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous_[0]);
        kernel::SetFactoryMaker(kernel::kPlatformTessel, previous_[1]);
    }
    void Studios(size_t count) {
        for (size_t i = 0; i < count; ++i)
            manager_->State().m_lstStudios.push_back(std::make_unique<CStudioData>());
    }
    // A studio's handle is the address of its data as a number, the same value the patch query and
    // the mode reader are compared with.
    ULONG_PTR Handle(size_t i) {
        return reinterpret_cast<ULONG_PTR>(manager_->State().m_lstStudios[i].get());
    }
    // The cast is unchecked. It holds only for handlers initialised while the makers from SetUp
    // are installed.
    StatusFactory* Status(kernel::CKernelHandler* h) {
        return static_cast<StatusFactory*>(h->Factory());
    }

    platform::testing::TempRegistry registry_;
    kernel::FactoryMaker previous_[2]{};
    ComPtr<Object<CManager>> manager_;
};

TEST_F(StudioQueriesTest, IsResourceUsedByStudiosStopsAtTheFirstStudioThatUsesIt) {
    std::vector<std::pair<ULONG_PTR, bool>> asked;
    std::vector<std::pair<HRESULT, LONG>> answers;
    manager_->Storage().SetPatchQuery(
        [&](const CStudioData* s, ULONG_PTR, LONG* used, bool second) {
            asked.emplace_back(reinterpret_cast<ULONG_PTR>(s), second);
            // The question was recorded just before, so the nth question gets the nth answer. A
            // case therefore needs an answer for each studio that may be asked.
            const auto a = answers[asked.size() - 1];
            *used = a.second;
            return a.first;
        });
    LONG used = 7;
    // Without a studio the result is E_FAIL, and a null output gives E_INVALIDARG. In neither case
    // is the query called.
    EXPECT_EQ(manager_->IsResourceUsedByStudios(5, &used), E_FAIL);
    EXPECT_EQ(manager_->IsResourceUsedByStudios(5, nullptr), E_INVALIDARG);
    EXPECT_TRUE(asked.empty());
    Studios(3);
    struct Case {
        const char* name;
        std::vector<std::pair<HRESULT, LONG>> answers;
        HRESULT hr;
        LONG used;
        size_t asked;
    };
    // A use means success together with the value 1, and it ends the search: the first case stops
    // after 2 of 3 studios. In the third case a failure with 1 and a success with 2 are both
    // passed over. Without a use the result is that of the last studio asked, E_FAIL in the second
    // case and S_OK in the third.
    const Case cases[] = {
        {"second uses it", {{S_OK, 0}, {S_OK, 1}, {S_OK, 1}}, S_OK, 1, 2},
        {"nobody", {{S_OK, 0}, {S_OK, 0}, {E_FAIL, 0}}, E_FAIL, 0, 3},
        {"a failure saying 1 is not a use", {{E_FAIL, 1}, {S_OK, 2}, {S_OK, 0}}, S_OK, 0, 3},
    };
    for (const Case& c : cases) {
        for (bool second : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (second ? " (2)" : ""));
            asked.clear();
            answers = c.answers;
            // Reset to a value no case expects, so a 0 afterwards must have been written by the
            // call.
            used = 7;
            const HRESULT hr = second ? manager_->IsResourceUsedByStudios2(5, &used)
                                      : manager_->IsResourceUsedByStudios(5, &used);
            EXPECT_EQ(hr, c.hr);
            EXPECT_EQ(used, c.used);
            ASSERT_EQ(asked.size(), c.asked);
            for (size_t i = 0; i < asked.size(); ++i) {
                EXPECT_EQ(asked[i].first, Handle(i));
                // Both methods follow the same rules and differ here only in the flag they pass to
                // the query.
                EXPECT_EQ(asked[i].second, second);
            }
        }
    }
}

TEST_F(StudioQueriesTest, CollectionOrsTheBoardsAndTheEngineIntoTheStickyStatus) {
    std::vector<std::unique_ptr<kernel::CKernelHandler>> boards;
    for (int i = 0; i < 2; ++i) {
        auto h = std::make_unique<kernel::CKernelHandler>();
        kernel::HandlerInitArgs args;
        args.platform = kernel::kPlatformDspCards;
        ASSERT_EQ(h->Init(args), S_OK);
        boards.push_back(std::move(h));
    }
    auto engine = std::make_unique<kernel::CRTXKernelHandler>();
    ASSERT_EQ(engine->InitEngine({}), S_OK);
    ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(boards), std::move(engine)), S_OK);
    CManagerState& s = manager_->State();
    // Each source has a bit of its own, so one left out would show: 0x1 | 0x4 | 0x10 = 0x15. The
    // second board fails, yet its bit still counts. The engine's 3 is a success code that differs
    // from S_OK, so it can be recognised in the result.
    Status(s.BoardHandler(0))->bits = 0x1;
    Status(s.BoardHandler(1))->bits = 0x4;
    Status(s.BoardHandler(1))->answer = E_FAIL;
    Status(s.TesselHandler())->bits = 0x10;
    Status(s.TesselHandler())->answer = 0x00000003;
    ULONG status = 0;
    // A board's failure is not the answer; the engine's is.
    EXPECT_EQ(manager_->CollectHardwareStatus(&status), 0x00000003);
    EXPECT_EQ(status, 0x15u);
    Status(s.BoardHandler(0))->bits = 0x2;
    Status(s.BoardHandler(1))->bits = 0;
    Status(s.TesselHandler())->bits = 0;
    EXPECT_EQ(manager_->CollectHardwareStatus(&status), 0x00000003);
    // The output holds this collection alone, 0x2, and not the bits of the one before. Only the
    // sticky status adds them up.
    EXPECT_EQ(status, 0x2u);
    // Position 55 reads the sticky bits of both collections, once.
    manager_->Monitoring().SetReadingSources({{}, {}, [] { return true; }, {}});
    tagTarnHardwareStatus sticky{};
    ASSERT_EQ(manager_->GetHardwareStatus(&sticky), S_OK);
    // 0x15 from the first collection and 0x2 from the second give 0x17. Reading clears the sticky
    // bits, so the next reading gives 0.
    EXPECT_EQ(static_cast<ULONG>(sticky), 0x17u);
    ASSERT_EQ(manager_->GetHardwareStatus(&sticky), S_OK);
    EXPECT_EQ(static_cast<ULONG>(sticky), 0u);
}

TEST_F(StudioQueriesTest, LiveIOChangeWaitsUntilNoStudioPlaysAndIsReportedOnce) {
    Studios(2);
    std::vector<tagTarnSyncMode> modes = {TarnSM_STOP, TarnSM_PLAY};
    // Reads modes by reference at each call, so changing an entry later changes what the manager
    // sees. Studio 0 is stopped and studio 1 plays.
    manager_->SetStudioModeReader([&](ULONG_PTR studio, tagTarnSyncMode* mode) {
        *mode = studio == Handle(0) ? modes[0] : modes[1];
        return S_OK;
    });
    manager_->Preamps().OnLiveIOChanged();
    ULONG status = 0;
    ASSERT_EQ(manager_->CollectHardwareStatus(&status), S_OK);
    // While studio 1 plays the bit is held back and the change stays pending, so it is not lost.
    EXPECT_EQ(status & TarnHS_LIVEIOCHANGED, 0u);
    EXPECT_TRUE(manager_->Preamps().IsLiveIOChangedPending());
    modes[1] = TarnSM_STOP;
    ASSERT_EQ(manager_->CollectHardwareStatus(&status), S_OK);
    // With both studios stopped, this collection delivers the bit and ends the pending state. The
    // next one gives 0, which shows that a change is reported a single time.
    EXPECT_EQ(status, static_cast<ULONG>(TarnHS_LIVEIOCHANGED));
    EXPECT_FALSE(manager_->Preamps().IsLiveIOChangedPending());
    ASSERT_EQ(manager_->CollectHardwareStatus(&status), S_OK);
    EXPECT_EQ(status, 0u);
}

}  // namespace
}  // namespace tarn::com
