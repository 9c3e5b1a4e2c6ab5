/*
 * Exercises a studio's profiling settings, its monitoring windows and its transport calls against
 * a fake manager. Make builds a studio and attaches it to a manager; the tests then call it
 * through ITarnProfiling, or through Impl for what that interface does not offer. Stored settings
 * travel through the registry: a test seeds the profile key first, then loads or resets. A manager
 * is declared ahead of the studio attached to it, so the studio is released first. The window test
 * swaps in a counting factory and has to put the previous one back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/monitoring/monitoring_window.h"
#include "tarn/studio/studio.h"
#include "tarn/studio/tests/fake_studio_manager.h"

namespace tarn::studio {
namespace {
using monitoring::CWindowSlot;
using monitoring::IMonitoringWindow;
using monitoring::IMonitoringWindowFactory;
using monitoring::WindowKind;
using monitoring::WindowSourcePtr;

using platform::com::ComPtr;
using FakeManager = fakes::FakeStudioManager;

constexpr char16_t kProfileKey[] = u"Software\\Corvane\\Tarn\\TarnProfiling";

class ProfilingTest : public ::testing::Test {
protected:
    // The manager goes to Attach by address, so m must outlive the returned pointer. A running
    // mode that a load depends on is set on m before this call.
    ComPtr<ITarnProfiling> Make(FakeManager& m) {
        ComPtr<ITarnProfiling> p;
        EXPECT_EQ(CreateStudioInstance(nullptr, IID_ITarnProfiling, p.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        Impl(p)->SetData(0x50);
        EXPECT_EQ(Impl(p)->Attach(&m), S_OK);
        Impl(p)->Transport().SetStopWaitTimeout(0);
        return p;
    }
    // Gives the object behind the interface without taking a reference, so the result is good only
    // while p holds the studio.
    static CStudio* Impl(const ComPtr<ITarnProfiling>& p) { return fakes::StudioOf(p.Get()); }
    // Creates the key when it is absent, so a test about a missing key must not call this.
    static platform::RegistryKey ProfileKey() {
        auto key = platform::RegistryKey::CurrentUser().Create(kProfileKey);
        EXPECT_TRUE(key);
        return std::move(key.value);
    }
    static ULONG Get(HRESULT (ITarnProfiling::*getter)(ULONG*), ITarnProfiling* p) {
        // Starts at a value no test expects, so a getter that returns S_OK without writing shows
        // up as a mismatch.
        ULONG v = 0xDEAD;
        EXPECT_EQ((p->*getter)(&v), S_OK);
        return v;
    }

    // Declared ahead of the manager, so it is in place before any studio of the test is built and
    // goes away after them.
    platform::testing::TempRegistry registry_;
    FakeManager manager_;
};

// From a stored cache length of 16384 the threshold comes out 1024 lower, at 15360, in both modes.
// The stall threshold depends on the running mode, 2048 for render and 1024 for realtime; the
// burst granularity does not.
TEST_F(ProfilingTest, ALoadWithOnlyTheCacheLengthDerivesTheRest) {
    struct Case {
        tagTarnRunningMode running;
        ULONG stall;
    } cases[] = {{TarnRM_RENDER, 2048}, {TarnRM_REALTIME, 1024}};
    ProfileKey().SetDword(u"PlaybackCacheLength", 16384);
    for (const Case& c : cases) {
        // A fresh manager and studio for each mode, so nothing derived in the first case can carry
        // over into the second.
        FakeManager m;
        m.running = c.running;
        auto p = Make(m);
        EXPECT_EQ(p->LoadProfilingSettings(), S_OK);
        EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackCacheLength, p.Get()), 16384u);
        EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackThreshold, p.Get()), 15360u);
        EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackStallThreshold, p.Get()), c.stall);
        EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackBurstGranularity, p.Get()), 1024u);
    }
}

// The profile key is never created here, and the load still has to report success.
TEST_F(ProfilingTest, ALoadWithoutTheKeyKeepsTheDefaults) {
    auto p = Make(manager_);
    EXPECT_EQ(p->LoadProfilingSettings(), S_OK);
    EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackCacheLength, p.Get()), 12288u);
    EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackThreshold, p.Get()), 10240u);
    EXPECT_EQ(Get(&ITarnProfiling::GetRecordCacheLength, p.Get()), 8192u);
}

TEST_F(ProfilingTest, RangesAreCheckedAgainstTheOtherValues) {
    auto p = Make(manager_);
    // Fixes the starting point for the limits below: cache length 12288 and threshold 10240,
    // without writing to the registry. The values must stay ordered, stall threshold at most
    // threshold, threshold at most cache length.
    p->ResetProfilingSettings(0);
    EXPECT_EQ(p->SetPlaybackThreshold(12289, 0), 87);  // above the cache length
    EXPECT_EQ(p->SetPlaybackThreshold(1000, 0), 87);   // below the stall threshold
    // One below the current threshold of 10240: the cache length may not shrink under it, just as
    // the stall threshold may not rise above it.
    EXPECT_EQ(p->SetPlaybackCacheLength(10239, 0), 87);
    EXPECT_EQ(p->SetPlaybackStallThreshold(10241, 0), 87);
    // A refused value changes nothing.
    EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackThreshold, p.Get()), 10240u);
    // Equal to the cache length is still allowed, so the upper bound is inclusive.
    EXPECT_EQ(p->SetPlaybackThreshold(12288, 0), S_OK);
    // Raised to the floor of the running mode.
    EXPECT_EQ(p->SetPlaybackStallThreshold(100, 0), S_OK);
    EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackStallThreshold, p.Get()), 512u);
}

// At 96000 the threshold of 8192 reaches the tracks as 16384. Each registered stream gets its
// cache threshold and then its stall threshold, and streams that were not registered get nothing.
TEST_F(ProfilingTest, ANewThresholdGoesToEveryPlaybackTrack) {
    manager_.rate = TarnSR_96000;
    auto p = Make(manager_);
    ComPtr<ITarnStudio> studio;
    p->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
    studio->RegisterPlaybackStream(0);
    studio->RegisterPlaybackStream(5);
    // Registering may call the surface as well; only the calls of the new threshold are to be
    // compared.
    manager_.surfaceCalls.clear();
    EXPECT_EQ(p->SetPlaybackThreshold(8192, 0), S_OK);
    std::vector<std::pair<std::string, LONGLONG>> sent;
    for (const auto& c : manager_.surfaceCalls) {
        EXPECT_EQ(c.args.b, 8192 * 2);  // the rate family factor
        sent.emplace_back(c.op, c.args.a);
    }
    const std::vector<std::pair<std::string, LONGLONG>> expected{
        {"SetPlaybackTrackCacheThreshold", 0},
        {"SetPlaybackTrackStallThreshold", 0},
        {"SetPlaybackTrackCacheThreshold", 5},
        {"SetPlaybackTrackStallThreshold", 5}};
    EXPECT_EQ(sent, expected);
}

// Both setters follow one rule: at least 1024 and divisible by 512. 1536 is 3 * 512 and passes,
// 1100 is large enough but no multiple, and 512 is a multiple but too small.
TEST_F(ProfilingTest, RequestSizesAreMultiplesOf512FromOnly1024) {
    auto p = Make(manager_);
    ComPtr<ITarnProfilingPrivate> q;
    ASSERT_EQ(p->QueryInterface(IID_ITarnProfilingPrivate, q.ReleaseAndGetVoidAddressOf()), S_OK);
    struct Case {
        ULONG value;
        HRESULT expected;
    } cases[] = {{1536, S_OK},
                 {1000, E_INVALIDARG},
                 {1100, E_INVALIDARG},
                 {512, E_INVALIDARG},
                 {1024, S_OK}};
    for (const Case& c : cases) {
        EXPECT_EQ(q->SetRequestChunk(c.value), c.expected) << c.value;
        EXPECT_EQ(q->SetMinimumRequest(c.value), c.expected) << c.value;
    }
    // 1024 is the last case of the loop, so it is the value left in place.
    ULONG v = 0;
    EXPECT_EQ(q->GetRequestChunk(&v), S_OK);
    EXPECT_EQ(v, 1024u);
    EXPECT_EQ(q->GetMinimumRequest(nullptr), E_INVALIDARG);
}

TEST_F(ProfilingTest, AResetWithPersistWritesTheDefaultsAndDropsTheFrameLoops) {
    // Both values differ from what the reset leaves, so the test can tell a write or a removal
    // from a value that was never touched. RecordCacheLength is not seeded: the reset has to add
    // it.
    ProfileKey().SetDword(u"PlaybackVideoFrameLoops2", 0);
    ProfileKey().SetDword(u"PlaybackCacheLength", 30000);
    auto p = Make(manager_);
    EXPECT_EQ(p->ResetProfilingSettings(1), S_OK);
    auto key = ProfileKey();
    EXPECT_FALSE(key.QueryDword(u"PlaybackVideoFrameLoops2"));
    EXPECT_EQ(key.QueryDword(u"PlaybackCacheLength").value, 12288u);
    EXPECT_EQ(key.QueryDword(u"RecordCacheLength").value, 8192u);
    EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackVideoFrameLoops, p.Get()), 1u);
}

// 0xFFFFFFFF switches the detection off, which the getter reports as 0. The first call persists
// that, the second does not. The inner scope ends the first studio, and the second one uses a new
// manager, so the 0 read at the end has to come from the registry.
TEST_F(ProfilingTest, NoStallDetectionSurvivesAReload) {
    {
        auto p = Make(manager_);
        EXPECT_EQ(p->SetPlaybackStallThreshold(0xFFFFFFFF, 1), S_OK);
        EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackStallThreshold, p.Get()), 0u);
        EXPECT_EQ(p->SetPlaybackStallThreshold(0xFFFFFFFF, 0), S_OK);
        EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackStallThreshold, p.Get()), 0u);
    }
    FakeManager m;
    auto p = Make(m);
    EXPECT_EQ(p->LoadProfilingSettings(), S_OK);
    EXPECT_EQ(Get(&ITarnProfiling::GetPlaybackStallThreshold, p.Get()), 0u);
}

// ---- the statistics and profiling windows ---------------------------------------------------

class CountingWindow final : public IMonitoringWindow {
public:
    // Counts itself in the factory's counter and keeps a reference to it, so the factory must
    // outlive its windows.
    explicit CountingWindow(int& live) : live_(live) { ++live_; }
    bool SetUp() override { return true; }
    void Show() override {}
    // Ends the window's life: the object deletes itself, and the caller may not touch the pointer
    // afterwards.
    void Destroy() override {
        --live_;
        delete this;
    }

private:
    int& live_;
};

class CountingFactory : public IMonitoringWindowFactory {
public:
    IMonitoringWindow* CreateMonitoringWindow(WindowKind kind, WindowSourcePtr, void*,
                                              CWindowSlot*) override {
        // Kinds only grows while live also falls. A window destroyed and made again would leave
        // live unchanged but add an entry here.
        kinds.push_back(kind);
        return new CountingWindow(live);
    }
    int live = 0;
    std::vector<WindowKind> kinds;
};

TEST_F(ProfilingTest, StatisticsShownTwiceMakeOneWindow) {
    CountingFactory factory;
    // The factory is a local object, so the previous one must be restored before the test returns.
    // The checks are EXPECT and not ASSERT, so a failed one does not skip that step.
    auto* previous = monitoring::SetMonitoringWindowFactory(&factory);
    {
        auto p = Make(manager_);
        LONG shown = -1;
        EXPECT_EQ(p->ShowPlaybackStatistics(0, 0), S_OK);  // nothing to hide
        EXPECT_EQ(p->ShowPlaybackStatistics(1, 0), S_OK);
        EXPECT_EQ(p->ShowPlaybackStatistics(1, 0), S_OK);
        EXPECT_EQ(p->IsPlaybackStatisticsShown(&shown), S_OK);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(factory.live, 1);
        EXPECT_EQ(p->ShowPlaybackProfiling(1, 0), S_OK);
        EXPECT_EQ(factory.live, 2);
        // Hiding destroys the statistics window and leaves the profiling window alone, so the
        // count drops from 2 to 1.
        EXPECT_EQ(p->ShowPlaybackStatistics(0, 0), S_OK);
        EXPECT_EQ(p->IsPlaybackStatisticsShown(&shown), S_OK);
        EXPECT_EQ(shown, 0);
        EXPECT_EQ(factory.live, 1);
        const std::vector<WindowKind> kinds{WindowKind::PlaybackStatistics,
                                            WindowKind::PlaybackProfiling};
        EXPECT_EQ(factory.kinds, kinds);
    }
    EXPECT_EQ(factory.live, 0);  // the profiling window goes with the studio
    monitoring::SetMonitoringWindowFactory(previous);
}

// ---- the transport surface ------------------------------------------------------------------

TEST_F(ProfilingTest, TransportStateText) {
    // Each flag adds its word and a trailing space, so words join without further separators. A
    // mode of 0 has a word of its own.
    struct Case {
        LONG mode;
        const char* text;
    } cases[] = {{0, "STOP "},
                 {TarnSM_PLAY | TarnSM_LOOP, "PLAY LOOP "},
                 {TarnSM_PLAY | TarnSM_RECORD | TarnSM_JOG, "PLAY RECORD JOG "},
                 {static_cast<LONG>(0x80000000u), "ERROR "}};
    for (const Case& c : cases) EXPECT_EQ(TransportStateText(c.mode), c.text) << c.mode;
}

TEST_F(ProfilingTest, LoopPointsConvertWithTheCurrentRate) {
    auto p = Make(manager_);
    CStudio& s = *Impl(p);
    EXPECT_EQ(s.Transport().SetLoopIn(48000), S_OK);
    EXPECT_EQ(s.Transport().SetLoopOut(96000), S_OK);
    LONGLONG in = 0, out = 0;
    s.Transport().GetLoopIn(&in);
    s.Transport().GetLoopOut(&out);
    EXPECT_EQ(in, 48000);
    EXPECT_EQ(out, 96000);
    // The points keep their place in time, not their sample number: at twice the rate 48000 reads
    // as 96000 and 96000 as 192000.
    manager_.rate = TarnSR_96000;
    s.Transport().GetLoopIn(&in);
    s.Transport().GetLoopOut(&out);
    EXPECT_EQ(in, 96000);
    EXPECT_EQ(out, 192000);
}

// Valid streams run from 0 to 383, and a delay may be negative.
TEST_F(ProfilingTest, StreamDelaysCover384Streams) {
    auto p = Make(manager_);
    CStudio& s = *Impl(p);
    EXPECT_EQ(s.Transport().SetStreamDelay(383, -7), S_OK);
    EXPECT_EQ(s.Transport().SetStreamDelay(384, 1), E_INVALIDARG);
    LONG d = 0;
    EXPECT_EQ(s.Transport().GetStreamDelay(383, &d), S_OK);
    EXPECT_EQ(d, -7);
    EXPECT_EQ(s.Transport().GetStreamDelay(384, &d), E_INVALIDARG);
    EXPECT_EQ(s.Transport().GetStreamDelay(0, nullptr), E_INVALIDARG);
}

TEST_F(ProfilingTest, JogServoWeightsAndRatios) {
    auto p = Make(manager_);
    CStudio& s = *Impl(p);
    // The percentage is the proportional weight and the integral weight is the remainder: 30 gives
    // 0.3 and 0.7. A refused 150 leaves 30 in force.
    EXPECT_EQ(s.Transport().SetJogPIRatio(30), S_OK);
    EXPECT_EQ(s.ServoAt(CStudio::kJogServo).GetKp(), 0.3f);
    EXPECT_EQ(s.ServoAt(CStudio::kJogServo).GetKi(), 0.7f);
    UINT percent = 0;
    s.Transport().GetJogPIRatio(&percent);
    EXPECT_EQ(percent, 30u);
    EXPECT_EQ(s.Transport().SetJogPIRatio(150), E_INVALIDARG);
    s.Transport().GetJogPIRatio(&percent);
    EXPECT_EQ(percent, 30u);
    EXPECT_EQ(s.Transport().SetScrubMaxSimultaneousClips(4, static_cast<tagTarnScrubQuality>(3)),
              E_INVALIDARG);
}

TEST_F(ProfilingTest, VarispeedChaseTurnsTheLoopOff) {
    auto p = Make(manager_);
    CStudio& s = *Impl(p);
    s.Transport().SetLoop(1);
    EXPECT_EQ(s.Transport().SetChaseMode(TarnCM_VARI), S_OK);
    // Starts at 1, so the 0 below must have been written by the call.
    LONG on = 1;
    s.Transport().IsLoopOn(&on);
    EXPECT_EQ(on, 0);
}

// The sign turns into the reverse flag and the magnitude is what is passed on: -0.5 plays in
// reverse at 0.5. Beyond 2 in either direction, as at 0, the transport stops and 0 is returned.
TEST_F(ProfilingTest, JogSpeedPicksTheDirectionAndStopsAboveTwo) {
    struct Case {
        float speed;
        LONG mode;
        float passed;
    } cases[] = {{0.5f, TarnSM_PLAY | TarnSM_VARISPEED, 0.5f},
                 {-0.5f, TarnSM_PLAY | TarnSM_VARISPEED | TarnSM_REVERSE, 0.5f},
                 {1.5f, TarnSM_PLAY | TarnSM_VARISPEED, 1.5f},
                 {-2.5f, TarnSM_STOP, 0.0f},
                 {0.0f, TarnSM_STOP, 0.0f}};
    auto p = Make(manager_);
    CStudio& s = *Impl(p);
    // One studio runs through all cases, so -2.5 arrives while it plays at 1.5 and the stop is a
    // real change of mode.
    for (const Case& c : cases) {
        EXPECT_EQ(s.Transport().JogSpeed(c.speed), c.passed) << c.speed;
        EXPECT_EQ(s.Transport().Mode(), c.mode) << c.speed;
    }
    EXPECT_EQ(s.Transport().JogSpeed(2.5f), 0.0f);
    EXPECT_EQ(s.Transport().Mode(), TarnSM_STOP);
}

// The sink and the clip counter are held while the studio may call them.
TEST_F(ProfilingTest, TheSynchroSinkIsHeldUntilReplacedOrTornDown) {
    // The sinks are locals with one reference of their own, so 2 means the studio holds one and 1
    // means it has let go.
    struct Sink : fakes::Counted<ITarnSynchroAdviseSink> {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        HRESULT OnTcInterrupt(tagTarnSyncMode, LONGLONG, LONGLONG, LONGLONG, BYTE*, BYTE*,
                              ULONG) override {
            return S_OK;
        }
        HRESULT AutoSetMode(tagTarnSyncMode, FLOAT) override { return S_OK; }
        HRESULT OnChasing(tagTarnChasingStatus, tagTarnSyncMode, FLOAT) override { return S_OK; }
    } first, second;
    {
        auto p = Make(manager_);
        CStudio& s = *Impl(p);
        s.Transport().SetSynchroAdviseSink(&first);
        EXPECT_EQ(first.refs, 2u);
        s.Transport().SetSynchroAdviseSink(&second);
        EXPECT_EQ(first.refs, 1u);
        EXPECT_EQ(second.refs, 2u);
    }
    EXPECT_EQ(second.refs, 1u);
}

}  // namespace
}  // namespace tarn::studio
