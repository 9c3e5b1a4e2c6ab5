/*
 * Drives the studio object through its COM interfaces against a fake manager and checks what it
 * holds, refuses and gives back. In the fixture a studio is created by the factory, given a handle
 * and then attached to the manager. Tests steer the manager by setting result fields, such as
 * addEffectResult, before a call, and read back the studio's state by casting to the concrete
 * class. The fakes live on the stack and start with one reference, the test's own, so a count of 2
 * means the studio holds one and a return to 1 means it let go. A fake must therefore outlive the
 * studio's hold on it, either by being removed first or by being declared before the studio.
 */
#include "tarn/studio/studio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/streaming/audio_data.h"
#include "tarn/studio/studio_player.h"
#include "tarn/studio/tests/fake_studio_manager.h"

namespace tarn::studio {
namespace {

using platform::com::ComPtr;

using fakes::Counted;
using fakes::FakeManagerUnknown;
using FakeManager = fakes::FakeStudioManager;

// An effect that records the rate, transport and sink handed to it and answers E_NOTIMPL to the
// rest of the processing interface. AddEffect succeeds in these tests with those refusals in
// place, so adding an effect does not depend on them.
class FakeEffect
    : public Counted<ITarnEffect, ITarnEffectPrivate, ITarnEffectTransport, ITarnEffectNotifier> {
public:
    // With links false the effect denies having the transport and notifier interfaces, which
    // stands for an effect that can be added but cannot be linked back to the studio.
    explicit FakeEffect(bool links = true) : links_(links) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // IUnknown and ITarnEffect give the same pointer, because COM compares objects by their
        // IUnknown pointer. Each static_cast selects the base whose method table matches the
        // requested interface; handing out a bare this would give callers the wrong table for the
        // later bases.
        if (iid == IID_IUnknown || iid == IID_ITarnEffect)
            *out = static_cast<ITarnEffect*>(this);
        else if (iid == IID_ITarnEffectPrivate)
            *out = static_cast<ITarnEffectPrivate*>(this);
        else if (links_ && iid == IID_ITarnEffectTransport)
            *out = static_cast<ITarnEffectTransport*>(this);
        else if (links_ && iid == IID_ITarnEffectNotifier)
            *out = static_cast<ITarnEffectNotifier*>(this);
        else
            return E_NOINTERFACE;
        // Reached only when an interface was found, so a refused request leaves a null result and
        // takes no reference.
        AddRef();
        return S_OK;
    }
    HRESULT SetSamplingRate(tagTarnSamplingRate r) override {
        rate = r;
        return S_OK;
    }
    HRESULT PrivateSlot2() override { return E_NOTIMPL; }
    HRESULT PrivateSlot3() override { return E_NOTIMPL; }
    HRESULT DetachKernel(ITarnKernel*) override { return S_OK; }
    HRESULT PrivateSlot5() override { return E_NOTIMPL; }
    HRESULT PrivateSlot6() override { return E_NOTIMPL; }
    HRESULT GetKernelHandle(ULONG* h) override {
        *h = 0;
        return S_OK;
    }
    // Keeps the pointer without AddRef, as SetEffectAdviseSink does. The studio has to pass null
    // at removal, or the effect would be left pointing at a studio that may be gone.
    HRESULT SetStudioTransport(ITarnStudioTransport* t) override {
        transport = t;
        return S_OK;
    }
    HRESULT OnTransportMode(tagTarnSyncMode) override { return S_OK; }
    HRESULT SetEffectAdviseSink(ITarnEffectAdviseSink* s) override {
        sink = s;
        return S_OK;
    }
    HRESULT GetUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetShortName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetInstanceUID(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetInstanceName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetInstancePlace(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetUserInterfaceUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetProcessingDelay(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxInput(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxOutput(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxControl(ULONG*) override { return E_NOTIMPL; }
    HRESULT SetInput(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT GetInput(ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetOutput(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT GetOutput(ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetControl(ULONG, ITarnEffect*, ULONG) override { return E_NOTIMPL; }
    HRESULT GetControl(ULONG, ITarnEffect**, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetPostMix(LONG) override { return E_NOTIMPL; }
    HRESULT IsPostMix(LONG*) override { return E_NOTIMPL; }
    HRESULT SetPriority(ULONG) override { return E_NOTIMPL; }
    HRESULT GetPriority(ULONG*) override { return E_NOTIMPL; }
    HRESULT SetProcessingMode(tagTarnEffectProcessingMode) override { return E_NOTIMPL; }
    HRESULT GetProcessingMode(tagTarnEffectProcessingMode*) override { return E_NOTIMPL; }
    HRESULT Bypass(LONG) override { return E_NOTIMPL; }
    HRESULT IsBypassed(LONG*) override { return E_NOTIMPL; }
    HRESULT EnableAutoGain(LONG) override { return E_NOTIMPL; }
    HRESULT IsAutoGainEnabled(LONG*) override { return E_NOTIMPL; }
    HRESULT GetSamplingRate(ULONG*) override { return E_NOTIMPL; }
    HRESULT ResetParameters() override { return E_NOTIMPL; }

    // These three fields are public so that tests can read what the studio set and call back
    // through the stored pointers.
    tagTarnSamplingRate rate{};
    ITarnStudioTransport* transport = nullptr;
    ITarnEffectAdviseSink* sink = nullptr;

private:
    bool links_;
};

// Does no processing; it exists for its reference count, which shows how many registrations the
// studio holds. It answers no QueryInterface, so the studio has to work with the pointer it was
// given.
class FakeExtraProcess : public Counted<ITarnExtraProcess> {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT IsExtraProcessEnabled(LONG*) override { return S_OK; }
    HRESULT IsExtraProcessInterleaved(LONG*) override { return S_OK; }
    HRESULT ExtraProcess(FLOAT*, ULONG) override { return S_OK; }
    HRESULT ExtraProcessByBlock(FLOAT**, ULONG) override { return S_OK; }
    HRESULT ResetExtraProcess() override { return S_OK; }
};

// A logger whose InitLogger result is fixed at construction, so a test can make registration fail
// at that step. It counts the initialisations and keeps the last rate it was given.
class FakeLogger : public Counted<ITarnPellixLogger> {
public:
    explicit FakeLogger(HRESULT init = S_OK) : init_(init) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT InitLogger(ULONG, ULONG, ULONG, ULONG, ULONG rate, ULONG) override {
        ++inits;
        lastRate = rate;
        return init_;
    }
    HRESULT LogStereo(IUnknown*) override { return S_OK; }
    HRESULT LogSurround(IUnknown*) override { return S_OK; }
    int inits = 0;
    ULONG lastRate = 0;

private:
    HRESULT init_;
};

class StudioTest : public ::testing::Test {
protected:
    // SetData comes before Attach because Attach enters the studio in the manager's map under that
    // handle. With attach false the handle is ignored and the studio stays as its constructor left
    // it.
    ComPtr<ITarnStudio> Make(ULONG_PTR handle = 0x1000, bool attach = true) {
        ComPtr<ITarnStudio> s;
        // EXPECT rather than ASSERT, since Google Test's ASSERT macros return void and cannot be
        // used in a function that returns a value.
        EXPECT_EQ(CreateStudioInstance(nullptr, IID_ITarnStudio, s.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        if (attach) {
            s->SetData(handle);
            EXPECT_EQ(Impl(s)->Attach(&manager), S_OK);
        }
        return s;
    }
    // The downcast holds because the factory builds a CStudio. The result is borrowed and takes no
    // reference, so it is valid only while some reference keeps the studio alive.
    static CStudio* Impl(const ComPtr<ITarnStudio>& s) { return static_cast<CStudio*>(s.Get()); }

    // Set up before a test body runs, so studios read their settings from here. Both members also
    // outlive the studios that a test body holds in local variables, which matters for the manager
    // because a studio's release calls into it.
    platform::testing::TempRegistry registry_;
    FakeManager manager;
};

TEST_F(StudioTest, SettingsAreReadOnceAtConstruction) {
    // Each row stores at most one value and lists all three results, so a value that leaks into
    // another setting shows up. LoopPlayMul counts steps of 1280: 3 gives 3840, and the default
    // 5120 equals 4 steps. The jitter ratio is stored in hundredths, so 10 gives 0.1. A stored 0
    // gives the same result as no value at all.
    const struct {
        const char16_t* name;
        DWORD value;
        ULONG loopPlayLength;
        float jitterRatio;
        ULONG freeWheel;
    } cases[] = {
        {nullptr, 0, 5120, 0.05f, 1},
        {u"LoopPlayMul", 0, 5120, 0.05f, 1},
        {u"LoopPlayMul", 3, 3840, 0.05f, 1},
        {u"ChaseLockingJitterRatio", 10, 5120, 0.1f, 1},
        {u"ChaseLockingJitterRatio", 0, 5120, 0.05f, 1},
        {u"ChaseFreeWheelThreshold", 0, 5120, 0.05f, 1},
        {u"ChaseFreeWheelThreshold", 7, 5120, 0.05f, 7},
    };
    for (const auto& c : cases) {
        // A new registry for each row keeps one row's value out of the next: the jitter rows
        // expect 5120 although the row before them stored a multiplier of 3.
        platform::testing::TempRegistry fresh;
        if (c.name != nullptr) {
            auto key =
                platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
            ASSERT_TRUE(key);
            key.value.SetDword(c.name, c.value);
        }
        // Created after the value is stored, because the settings are taken at construction.
        auto s = Make(0, false);
        const auto& settings = Impl(s)->Settings();
        EXPECT_EQ(settings.loopPlayLength, c.loopPlayLength);
        EXPECT_FLOAT_EQ(settings.chaseLockingJitterRatio, c.jitterRatio);
        EXPECT_EQ(settings.chaseFreeWheelThreshold, c.freeWheel);
        EXPECT_FALSE(settings.referenceAudioCheck);
    }
    auto debug = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Debug");
    ASSERT_TRUE(debug);
    debug.value.SetDword(u"EnableReferenceAudioCheck", 1);
    // The temporary pointer lives until the end of the full expression, so the studio is still
    // there when its settings are read.
    EXPECT_TRUE(Impl(Make(0, false))->Settings().referenceAudioCheck);
}

// The studio is never attached here, so these values have to be in place before Attach.
TEST_F(StudioTest, ServosAreConfiguredForTheirRoles) {
    auto s = Make(0, false);
    auto& jog = Impl(s)->ServoAt(CStudio::kJogServo);
    EXPECT_FLOAT_EQ(jog.GetKp(), 0.5f);
    EXPECT_FLOAT_EQ(jog.GetKd(), 0.5f);
    EXPECT_EQ(jog.GetIntegratorSize(), 4);
    EXPECT_TRUE(Impl(s)->ServoAt(CStudio::kVariServo).IsAdaptive());
    EXPECT_EQ(Impl(s)->ServoAt(CStudio::kVariServo).GetIntegratorSize(), 8);
    EXPECT_EQ(Impl(s)->ServoAt(CStudio::kPositionServo).GetIntegratorSize(), 2);
}

TEST_F(StudioTest, AttachEntersTheMapAndSizesTheHistory) {
    // A capacity of 32000 is one second, and the history is the number of whole 1001/24000 s
    // frames that fit: 1 s gives 23.98, cut to 23, and 10 s gives 239.76, cut to 239. A failed
    // capacity query counts as no history but does not fail Attach. The 2 extra latency frames
    // need both the card and its delay; the delay alone adds none.
    const struct {
        ULONG capacity;
        HRESULT capacityResult;
        bool dspCard, dspDelay;
        ULONG history, extra;
    } cases[] = {
        {32000 * 10, S_OK, false, false, 239, 0},  // 10 s / (1001 / 24000 s)
        {0, S_OK, false, false, 0, 0},
        {32000 * 10, E_FAIL, false, false, 0, 0},
        {32000, S_OK, true, true, 23, 2},
        {32000, S_OK, false, true, 23, 0},
    };
    for (const auto& c : cases) {
        // Declared before the studio so that it is destroyed after it, even when an ASSERT leaves
        // the test early.
        FakeManager m;
        m.capacity = c.capacity;
        m.capacityResult = c.capacityResult;
        m.dspCard = c.dspCard;
        m.dspDelay = c.dspDelay;
        ComPtr<ITarnStudio> s;
        ASSERT_EQ(CreateStudioInstance(nullptr, IID_ITarnStudio, s.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        s->SetData(7);
        ASSERT_EQ(Impl(s)->Attach(&m), S_OK);
        EXPECT_EQ(m.map.count(7), 1u);
        EXPECT_EQ(Impl(s)->OutputTimeHistorySize(), c.history);
        EXPECT_EQ(Impl(s)->LatencyExtraFrames(), c.extra);
        EXPECT_EQ(m.unknown.refs, 2u);  // the studio holds the manager
        // The last reference goes here, and teardown has to undo Attach in full: leave the map,
        // delete the handle exactly once and release the manager.
        s.Reset();
        EXPECT_EQ(m.map.count(7), 0u);
        EXPECT_EQ(m.deleted, std::vector<ULONG_PTR>{7});
        EXPECT_EQ(m.unknown.refs, 1u);
    }
}

TEST_F(StudioTest, CallsThatNeedTheManagerFailBeforeAttach) {
    // Creation succeeds without a manager, and so does asking for the memory interface below; it
    // is the calls on them that fail.
    auto s = Make(0, false);
    EXPECT_EQ(s->RegisterPlaybackStream(1), E_FAIL);
    EXPECT_EQ(s->RegisterRecordStream(1), E_FAIL);
    FakeEffect effect;
    EXPECT_EQ(s->AddEffect(&effect), E_FAIL);
    ComPtr<ITarnMemoryManager> memory;
    ASSERT_EQ(s->QueryInterface(IID_ITarnMemoryManager, memory.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<ITarnAudioData2> d;
    EXPECT_EQ(memory->GetTarnAudioData2(TarnSDT_32BIT, 0, 4, d.ReleaseAndGetAddressOf()), E_FAIL);
}

TEST_F(StudioTest, StreamListsRefuseWhilePlayingOrRecording) {
    auto s = Make();
    EXPECT_EQ(s->RegisterPlaybackStream(3), S_OK);
    for (tagTarnSyncMode mode : {TarnSM_PLAY, TarnSM_RECORD}) {
        // Writes the mode directly, so the refusal depends on the stored mode alone.
        Impl(s)->Transport().StoreMode(mode);
        EXPECT_EQ(s->RegisterPlaybackStream(4), E_FAIL);
        EXPECT_EQ(s->RegisterRecordStream(4), E_FAIL);
    }
    // The refused registrations of stream 4 left the list as it was.
    EXPECT_EQ(Impl(s)->PlaybackStreams(), std::vector<ULONG>{3});
    Impl(s)->Transport().StoreMode(TarnSM_PAUSE);
    EXPECT_EQ(s->RegisterPlaybackStream(4), S_OK);
    EXPECT_EQ(s->RegisterPlaybackStream(408), E_FAIL);  // the kernel refuses it
    EXPECT_EQ(s->RegisterRecordStream(5), S_OK);
    // Registering a record stream again succeeds but does not add a second entry.
    EXPECT_EQ(s->RegisterRecordStream(5), S_OK);
    EXPECT_EQ(Impl(s)->RecordStreams(), std::vector<ULONG>{5});
    ULONG n = 0;
    EXPECT_EQ(s->GetNbPlaybackStreams(&n), S_OK);
    // Streams 3 and 4; the refused 408 was not kept.
    EXPECT_EQ(n, 2u);
    s->RevokePlaybackStreams();
    s->RevokeRecordStreams();
    s->GetNbRecordStreams(&n);
    EXPECT_EQ(n, 0u);
}

// The least length ahead and behind over the registered playback streams only; none is 0.
TEST_F(StudioTest, SmallestLengthsAreTheLeastOverThePlaybackStreams) {
    auto s = Make();
    CStudioPlayer& player = Impl(s)->Player();
    // Indexed by stream number. Streams 1 and 3 get registered, so ahead is min(900, 400) = 400
    // and behind is min(30, 70) = 30. The smaller values at 0 and 2 would win if unregistered
    // streams were counted.
    manager.forwardLengths = {50, 900, 10, 400};
    manager.backwardLengths = {0, 30, 5, 70};
    // Starts at a value that is not expected, so the zeros below prove that the call wrote its
    // result even with no stream registered.
    ULONG ahead = 7;
    ULONG behind = 7;
    EXPECT_EQ(player.GetSmallestForwardLength(&ahead), S_OK);
    EXPECT_EQ(player.GetSmallestBackwardLength(&behind), S_OK);
    EXPECT_EQ(ahead, 0u);
    EXPECT_EQ(behind, 0u);
    ASSERT_EQ(s->RegisterPlaybackStream(1), S_OK);
    ASSERT_EQ(s->RegisterPlaybackStream(3), S_OK);
    EXPECT_EQ(player.GetSmallestForwardLength(&ahead), S_OK);
    EXPECT_EQ(player.GetSmallestBackwardLength(&behind), S_OK);
    EXPECT_EQ(ahead, 400u);
    EXPECT_EQ(behind, 30u);
    EXPECT_EQ(player.GetSmallestForwardLength(nullptr), E_POINTER);
    EXPECT_EQ(player.GetSmallestBackwardLength(nullptr), E_POINTER);
}

TEST_F(StudioTest, ExtraProcessEntries) {
    auto s = Make();
    FakeExtraProcess p, q;
    EXPECT_EQ(s->RegisterPlaybackExtraProcess(3, &p), S_OK);
    EXPECT_EQ(s->RegisterPlaybackExtraProcess2(3, 4, &q), S_OK);
    EXPECT_EQ(s->RegisterPlaybackExtraProcess(4, &q), S_OK);  // joins the first entry naming 4
    using E = std::array<LONG, 3>;
    // An entry holds two stream numbers, with -1 for no second one, and the count of its
    // processes. The pair 3, 4 got its own entry although 3 already had one, and the later call
    // for 4 raised that entry's count to 2.
    EXPECT_EQ(Impl(s)->ExtraProcessEntries(), (std::vector<E>{{3, -1, 1}, {3, 4, 2}}));
    // The test's reference plus one for each of the two registrations, although both sit in the
    // same entry.
    EXPECT_EQ(q.refs, 3u);
    s->RevokePlaybackExtraProcesses();
    EXPECT_TRUE(Impl(s)->ExtraProcessEntries().empty());
    EXPECT_EQ(p.refs, 1u);
    EXPECT_EQ(q.refs, 1u);
}

TEST_F(StudioTest, EffectsGetTheirLinksAndLoseThemAtRemoval) {
    auto s = Make();
    FakeEffect effect;
    ASSERT_EQ(s->AddEffect(&effect), S_OK);
    EXPECT_EQ(effect.rate, TarnSR_48000);
    EXPECT_NE(effect.transport, nullptr);
    ASSERT_NE(effect.sink, nullptr);
    // One reference from the studio's list. The interfaces it queried to set the links were
    // released again.
    EXPECT_EQ(effect.refs, 2u);
    effect.sink->OnEffectChanged();
    EXPECT_EQ(Impl(s)->EffectChangedFlag(), 1);
    tagTarnSyncMode mode{};
    // The mode is changed after the effect was linked, so the transport pointer must read the
    // studio's current mode and not a copy from the time of linking.
    Impl(s)->Transport().StoreMode(TarnSM_PLAY);
    effect.transport->GetTransportMode(&mode);
    EXPECT_EQ(mode, TarnSM_PLAY);

    FakeEffect stranger;
    EXPECT_EQ(s->RemoveEffect(&stranger), E_FAIL);
    manager.removeEffectResult = E_FAIL;
    // The studio may drop an effect only once the manager has let go of it; otherwise the manager
    // could still use an effect that nobody holds.
    EXPECT_EQ(s->RemoveAllEffects(), E_FAIL);  // refused: stays in the list
    EXPECT_EQ(Impl(s)->EffectCount(), 1u);
    manager.removeEffectResult = S_OK;
    // Also needed for the test itself: the effect is declared after the studio and is destroyed
    // first, so the studio must not hold it at the end of the scope.
    EXPECT_EQ(s->RemoveEffect(&effect), S_OK);
    EXPECT_EQ(effect.transport, nullptr);
    EXPECT_EQ(effect.sink, nullptr);
    EXPECT_EQ(effect.refs, 1u);
}

// Adding is all or nothing: when the manager refuses, the effect ends up without links, without
// the studio's reference and outside the list.
TEST_F(StudioTest, RefusedEffectsKeepNoLinkAndNoReference) {
    auto s = Make();
    FakeEffect effect;
    manager.addEffectResult = E_FAIL;
    EXPECT_EQ(s->AddEffect(&effect), E_FAIL);
    EXPECT_EQ(effect.transport, nullptr);
    EXPECT_EQ(effect.sink, nullptr);
    EXPECT_EQ(effect.refs, 1u);
    EXPECT_EQ(Impl(s)->EffectCount(), 0u);
}

TEST_F(StudioTest, EffectsHeldAtTeardownAreReleased) {
    // Offers no transport or notifier, so this also shows that AddEffect accepts an effect it
    // cannot link. It is declared outside the block so that it is still alive when the studio
    // releases it.
    FakeEffect effect(false);
    {
        auto s = Make();
        ASSERT_EQ(s->AddEffect(&effect), S_OK);
        EXPECT_EQ(effect.refs, 2u);
    }
    EXPECT_EQ(effect.refs, 1u);
}

TEST_F(StudioTest, PellixLoggers) {
    auto s = Make();
    ComPtr<ITarnPellixLoggerServer> server;
    ASSERT_EQ(s->QueryInterface(IID_ITarnPellixLoggerServer, server.ReleaseAndGetVoidAddressOf()),
              S_OK);

    FakeLogger failing(E_FAIL);
    EXPECT_EQ(server->RegisterLogger(&failing), E_FAIL);
    EXPECT_EQ(failing.refs, 1u);  // released
    // The logger is initialised first, and the manager is not asked to start logging for one that
    // failed.
    EXPECT_EQ(manager.loggingCalls, 0);

    FakeLogger a, b;
    manager.loggingResult = E_FAIL;  // logging cannot start: the first logger leaves again
    EXPECT_EQ(server->RegisterLogger(&a), E_FAIL);
    EXPECT_EQ(a.refs, 1u);
    manager.loggingResult = S_OK;
    EXPECT_EQ(server->RegisterLogger(&a), S_OK);
    EXPECT_EQ(a.lastRate, 48000u);
    // A second registration answers S_FALSE, without a new initialisation or another reference.
    EXPECT_EQ(server->RegisterLogger(&a), S_FALSE);
    EXPECT_EQ(server->RegisterLogger(&b), S_OK);
    // One call from the attempt that failed and one from the attempt that succeeded; adding b made
    // no further call.
    EXPECT_EQ(manager.loggingCalls, 2);  // started once more, for the first logger only
    EXPECT_EQ(server->ReinitLoggers(), S_OK);
    // One from the failed start, one from the successful registration and one from ReinitLoggers;
    // the duplicate registration added none.
    EXPECT_EQ(a.inits, 3);
    EXPECT_EQ(server->UnregisterLogger(&failing), S_FALSE);
    EXPECT_EQ(server->UnregisterLogger(&a), S_OK);
    EXPECT_EQ(a.refs, 1u);
    // This interface counts its references on the studio, so it must go too before s.Reset() can
    // destroy the studio. The studio then releases b, which was never unregistered and would
    // otherwise be destroyed before the studio.
    server.Reset();
    s.Reset();
    EXPECT_EQ(b.refs, 1u);
}

TEST_F(StudioTest, HostObjectIsHeldAndReplaced) {
    FakeManagerUnknown first, second;
    {
        auto s = Make();
        Impl(s)->SetHostObject(&first);
        EXPECT_EQ(first.refs, 2u);
        // Replacing the host object releases the old one at once, not at teardown.
        Impl(s)->SetHostObject(&second);
        EXPECT_EQ(first.refs, 1u);
        EXPECT_EQ(second.refs, 2u);
    }
    EXPECT_EQ(second.refs, 1u);
}

// The interrupt thread keeps calling the studio it finds in the manager's map while studios are
// attached and released: teardown leaves the map and waits out a call inside before its threads
// go, so no call reaches a stopped thread or a freed studio (the address sanitizer watches).
TEST_F(StudioTest, TeardownRacesTheInterruptThread) {
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread interrupts([&] {
        // Interrupt reports whether the call reached a studio, so the counter leaves out the
        // moments when the map has no entry.
        while (!done.load())
            if (manager.Interrupt(0x42)) calls.fetch_add(1);
    });
    for (int i = 0; i < 200; ++i) {
        auto s = Make(0x42);
        // Gives the interrupt thread time to land its first call, so that the test really overlaps
        // the two threads. Once a call has been counted the later rounds do not wait, and the
        // limit of 1000 yields keeps a round from hanging if none arrives.
        for (int spin = 0; spin < 1000 && calls.load() == 0; ++spin) std::this_thread::yield();
    }
    // The thread is stopped and joined before the manager's map and list are read, so those reads
    // need no lock. The join is also required because destroying a joinable std::thread ends the
    // program.
    done.store(true);
    interrupts.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_TRUE(manager.map.empty());
    EXPECT_EQ(manager.deleted.size(), 200u);
}

// Every interface, whichever part of the studio implements it, answers the studio's identity,
// reaches every other interface, and counts its references on the studio.
TEST_F(StudioTest, EveryInterfaceSharesTheStudiosIdentityAndCount) {
    const IID* const iids[] = {
        &IID_ITarnStudio4,        &IID_ITarnStudio3,        &IID_ITarnStudio2,
        &IID_ITarnStudio,         &IID_ITarnStudioPrivate2, &IID_ITarnStudioPrivate,
        &IID_ITarnModule,         &IID_ITarnMixer2,         &IID_ITarnMixer,
        &IID_ITarnMixerLevel,     &IID_ITarnDitherEx,       &IID_ITarnPellixMetering,
        &IID_ITarnPlayback2,      &IID_ITarnPlayback,       &IID_ITarnProfiling,
        &IID_ITarnProfilingPrivate, &IID_ITarnHostInsertProcess, &IID_ITarnSyncClient,
        &IID_ITarnSynchro3,       &IID_ITarnSynchro2,       &IID_ITarnSynchroEx,
        &IID_ITarnSynchro,        &IID_ITarnMemoryManager,  &IID_ITarnPlaybackClient,
        &IID_ITarnPellixLoggerServer, &IID_ITarnEffectAdviseSink, &IID_ITarnStudioTransport,
        &IID_ITarnRecord,
    };
    ComPtr<IUnknown> studio;
    ASSERT_EQ(CreateStudioInstance(nullptr, IID_IUnknown, studio.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // AddRef returns the new count, so subtracting 1 gives the count before it. Measuring it
    // avoids assuming how many references a new studio starts with.
    const ULONG base = studio->AddRef() - 1;
    studio->Release();
    for (const IID* iid : iids) {
        SCOPED_TRACE(testing::Message() << "interface " << (iid - *iids));
        ComPtr<IUnknown> face;
        ASSERT_EQ(studio->QueryInterface(*iid, face.ReleaseAndGetVoidAddressOf()), S_OK);
        // base + 1 after the query that filled face, and base + 2 with this AddRef. The next call
        // goes through the studio's own pointer and must continue at base + 3, which proves that
        // both use one counter.
        EXPECT_EQ(face->AddRef(), base + 2);
        EXPECT_EQ(studio->AddRef(), base + 3);
        studio->Release();
        face->Release();
        ComPtr<IUnknown> identity;
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf()), S_OK);
        EXPECT_EQ(identity.Get(), studio.Get());
        for (const IID* other : iids) {
            // Both are released at the end of each pass, so the count does not grow over the
            // pairs.
            ComPtr<IUnknown> direct, through;
            ASSERT_EQ(studio->QueryInterface(*other, direct.ReleaseAndGetVoidAddressOf()), S_OK);
            ASSERT_EQ(face->QueryInterface(*other, through.ReleaseAndGetVoidAddressOf()), S_OK);
            EXPECT_EQ(direct.Get(), through.Get());
        }
    }
    // Back to the starting count plus this AddRef; a reference leaked or dropped by any query
    // above would show here.
    EXPECT_EQ(studio->AddRef(), base + 1);
    studio->Release();
}

TEST_F(StudioTest, ClassFactoryRefusesAggregation) {
    FakeManagerUnknown outer;
    ComPtr<IUnknown> s;
    // Asks for IUnknown, the one interface COM allows when aggregating, so the refusal is due to
    // the outer object and not to the requested interface.
    EXPECT_EQ(CreateStudioInstance(&outer, IID_IUnknown, s.ReleaseAndGetVoidAddressOf()),
              CLASS_E_NOAGGREGATION);
}

}  // namespace
}  // namespace tarn::studio
