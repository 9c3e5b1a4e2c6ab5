// The timecode chase over the recording fake manager: locking, nudges, loss of lock, the
// stopped chase's start, the LTC-lock servo and the varispeed chase's glitch handling.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/studio/studio.h"
#include "tarn/studio/tests/fake_studio_manager.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/model/window_factory.h"

namespace tarn::studio {
namespace {

using fakes::FakeStudioManager;
using platform::com::ComPtr;

// Each test steps the studio by hand: Tick puts a timecode into the fake manager and raises one
// interrupt, and the reaction is read back from the sink's OnChasing calls, from the engine calls
// the manager recorded, or from the studio's own time. Start has to come before the ticks a test
// counts, because its two ticks without timecode get the transport going. The ChaseMath tests
// check the servo and day-wrap arithmetic without a studio. The graph tests need Remake, because
// their base class builds a studio before their window factories are in place.
constexpr LONGLONG kTps = 47040;        // ticks per sample at 48 kHz
constexpr LONGLONG kF = 1920 * kTps;    // one frame at 25 fps
// 90000 frames, about 8.1e12 ticks, which needs 64 bits. Starting an hour in leaves room for
// timecodes behind the playback time that are still above zero.
constexpr LONGLONG kStart = 3600 * 25 * kF;  // 1 h

struct Chasing {
    tagTarnChasingStatus status;
    LONG mode;
    float speed;
};

class ChaseSink : public fakes::Counted<ITarnSynchroAdviseSink> {
public:
    // Refuses each request, so the sink can be reached only through the pointer given to
    // SetSynchroAdviseSink.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT OnTcInterrupt(tagTarnSyncMode, LONGLONG, LONGLONG, LONGLONG, BYTE*, BYTE*,
                          ULONG) override {
        return S_OK;
    }
    HRESULT AutoSetMode(tagTarnSyncMode, FLOAT) override { return S_OK; }
    HRESULT OnChasing(tagTarnChasingStatus status, tagTarnSyncMode mode, FLOAT speed) override {
        calls.push_back({status, mode, speed});
        return S_OK;
    }
    // Covers everything since `calls` was last cleared, so a test that runs several cases on one
    // sink clears it in between.
    std::size_t Count(tagTarnChasingStatus status) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c.status == status ? 1 : 0;
        return n;
    }
    std::vector<Chasing> calls;
};

class ChaseTest : public ::testing::Test {
protected:
    ChaseTest() { MakeStudio(); }
    void MakeStudio() {
        EXPECT_EQ(CreateStudioInstance(nullptr, IID_ITarnSynchro3, s_.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        // A plain pointer into the object that s_ keeps alive. It dangles once s_ is reset, so it
        // is fetched again for each new studio.
        studio_ = fakes::StudioOf(s_.Get());
        studio_->SetData(0x30);
        EXPECT_EQ(studio_->Attach(&manager_), S_OK);
        studio_->Transport().SetStopWaitTimeout(0);
        studio_->RegisterPlaybackStream(0);
        manager_.forwardLengths = {1u << 30};
        manager_.backwardLengths = {1u << 30};
        s_->SetNanotics(kStart);
    }
    // The sink goes in before SetMode, so that calls from the mode change onwards are recorded.
    // `mode` is a LONG because callers may combine flags, as the varispeed test does.
    void Start(tagTarnChaseMode chase, LONG mode, bool sink = true) {
        s_->SetChaseMode(chase);
        if (sink) s_->SetSynchroAdviseSink(&sink_);
        s_->SetMode(static_cast<tagTarnSyncMode>(mode));
        // Two interrupts without timecode: the transport gets going.
        Tick(CTimeValue::Invalid.GetTicks(), false);
        Tick(CTimeValue::Invalid.GetTicks(), false);
    }
    LONGLONG Now() {
        LONGLONG t = 0;
        s_->GetNanotics(&t);
        return t;
    }
    // One interrupt; with `fresh` the timecode `tc` comes with a new LTC stamp.
    void Tick(LONGLONG tc, bool fresh = true) {
        // Counting starts at one, so the first tick stands at sample 1920 and each further tick
        // adds one frame, in step with kF. The timecode is stored before the interrupt is raised,
        // so that this same interrupt can see it.
        ++count_;
        if (fresh) stamp_ = count_ * 1920;
        manager_.timeCodeIn[1] = tc;
        manager_.Interrupt(0x30, count_, count_ * 1920, fresh ? stamp_ : 0, 0, true);
    }
    // The internal time this interrupt will reach while playing (one frame on).
    LONGLONG Next() { return Now() + kF; }

    // Members are destroyed from last to first, so s_ lets go of the studio while the sink, the
    // manager attached by address and the registry still exist.
    platform::testing::TempRegistry registry_;
    FakeStudioManager manager_;
    ChaseSink sink_;  // outlives the studio, which holds it
    ComPtr<ITarnSynchro3> s_;
    CStudio* studio_ = nullptr;
    ULONG count_ = 0;
    LONGLONG stamp_ = 0;
};

TEST(ChaseMath, LtcServoAtOneFrame) {
    float integrator = 0;
    for (int i = 1; i <= 200; ++i) {
        const LtcServoStep s = LtcLockServo(1.0, integrator);
        EXPECT_FLOAT_EQ(s.p, 0.04f);
        // Each step adds 0.04 until the limit: step 87 gives 3.48, and step 88 would give 3.52 and
        // is held at 3.5. The tolerance allows for float rounding over the additions.
        EXPECT_NEAR(s.integrator, std::min(0.04 * i, 3.5), 1e-4);
        EXPECT_GE(s.ratio, 0.928f);
        EXPECT_LE(s.ratio, 1.052f);
        integrator = s.integrator;
    }
    EXPECT_FLOAT_EQ(integrator, 3.5f);
    EXPECT_FLOAT_EQ(LtcLockServo(-10.0, 0).p, -0.04f);  // clamped at 4 / 100
}

TEST(ChaseMath, NearestDayBoundary) {
    const LONGLONG minute = 60 * CTimeValue::kTicksPerSecond;
    // A day has 1440 minutes, so 1439 minutes ahead is the same as one minute behind. Exactly half
    // a day keeps its sign, and 25 hours folds to one.
    const struct {
        LONGLONG in, out;
    } cases[] = {
        {(23 * 60 + 59) * minute, -minute},
        {-(23 * 60 + 59) * minute, minute},
        {minute, minute},
        {12 * 60 * minute, 12 * 60 * minute},
        {25 * 60 * minute, 60 * minute},
    };
    for (const auto& c : cases) EXPECT_EQ(WrapToNearestDay(c.in), c.out) << c.in;
}

TEST_F(ChaseTest, HardChaseLocksAfterTheFineLockCountAndSaysSoOnce) {
    Start(TarnCM_HARD, TarnSM_PLAY);
    int lockedAt = -1;
    // The timecode agrees with playback on each tick. The loop runs 15 ticks past the expected
    // lock so that a repeated LOCKED report would be counted.
    for (int i = 1; i <= 45; ++i) {
        Tick(Next());
        if (lockedAt < 0 && sink_.Count(TarnCS_LOCKED) == 1) lockedAt = i;
    }
    EXPECT_EQ(lockedAt, 30);
    EXPECT_EQ(sink_.Count(TarnCS_LOCKED), 1u);
    EXPECT_EQ(sink_.Count(TarnCS_CANCELED), 0u);
    LONG locked = 0;
    s_->IsChaseLocked(&locked);
    EXPECT_EQ(locked, 1);
}

TEST_F(ChaseTest, ADeltaOfTwoAndAHalfFramesIsNudgedThenCorrected) {
    Start(TarnCM_HARD, TarnSM_PLAY);
    manager_.Clear();
    // Taken once and then advanced on its own, so the nudges cannot feed back into the timecode.
    // The lag is 2.5 * 1920 = 4800 samples, made up in shifts of at most one frame per tick: 1920
    // + 1920 + 960.
    LONGLONG tc = Next() - 5 * kF / 2;
    for (int i = 0; i < 3; ++i) {
        Tick(tc);
        tc += kF;
    }
    std::vector<LONGLONG> shifts;
    for (const auto& c : manager_.Calls("SetPlaybackTrackOffset")) shifts.push_back(c.a);
    EXPECT_EQ(shifts, (std::vector<LONGLONG>{1920, 1920, 960}));
    EXPECT_EQ(studio_->Transport().Chase().State().lockCount, 1u);
}

TEST_F(ChaseTest, ElevenIrregularStepsCancelAndAStopWithoutASinkReturns) {
    Start(TarnCM_HARD, TarnSM_PLAY, false);
    LONGLONG tc = Next();
    int steps = 0;
    // The timecode moves two frames per tick while the interrupts move one. The limit of 20 ends
    // the loop if the chase fails to stop.
    while (studio_->Transport().Mode() != TarnSM_STOP && steps < 20) {
        Tick(tc);
        tc += 2 * kF;
        ++steps;
    }
    EXPECT_EQ(steps, 11);
    EXPECT_EQ(studio_->Transport().Mode(), TarnSM_STOP);
}

TEST_F(ChaseTest, AStoppedChaseAsksToPlayAfterMoreThanTenRegularSteps) {
    Start(TarnCM_HARD, TarnSM_STOP);
    LONGLONG tc = kStart + 100 * kF;
    int askedAt = -1;
    LONGLONG followed = 0, chased = 0;
    for (int i = 1; i <= 20; ++i) {
        Tick(tc);
        // Both times are taken at the asking tick, before `tc` moves on, so they can be compared
        // as a pair.
        if (askedAt < 0 && !sink_.calls.empty()) {
            askedAt = i;
            followed = Now();
            chased = tc;
        }
        tc += kF;
    }
    // The first step has nothing to compare with; the twelfth is the eleventh regular one.
    EXPECT_EQ(askedAt, 12);
    ASSERT_EQ(sink_.calls.size(), 1u);
    EXPECT_EQ(sink_.calls[0].status, TarnCS_CHASING);
    EXPECT_EQ(sink_.calls[0].mode, TarnSM_PLAY);
    EXPECT_EQ(manager_.Count("SetPlaybackTrackPendingSwitch", 0), 1u);
    // The studio followed the timecode until it asked.
    EXPECT_EQ(followed, chased);
}

TEST_F(ChaseTest, LtcLockDrivesTheEngineVarispeed) {
    s_->SetChaseMode(TarnCM_HARD);
    studio_->EnableLTCLock(1);
    Start(TarnCM_HARD, TarnSM_PLAY);
    for (int i = 0; i < 40; ++i) Tick(Next());
    // The varispeed mode is switched once for the whole run; after that only the ratios change.
    EXPECT_EQ(manager_.Count("SetVarispeedMode"), 1u);
    ASSERT_FALSE(manager_.varispeedRatios.empty());
    for (float r : manager_.varispeedRatios) {
        EXPECT_GE(r, 0.928f);
        EXPECT_LE(r, 1.052f);
    }
    s_->SetChaseMode(TarnCM_OFF);
    Tick(Next());
    EXPECT_EQ(manager_.Calls("SetVarispeedMode").back().a, TarnVM_NOMINALSPEED);
}

// The studio's LTC-lock graph, made through the library's window factory on recording views,
// its reader paced by the test.
class LtcGraphTest : public ChaseTest {
protected:
    // The base constructor has already built a studio by now, without these factories, so the
    // tests call Remake. The pace maker captures nothing and finds this test's pace through the
    // static pointer.
    LtcGraphTest() {
        current_ = &pace_;
        previousWindows_ =
            monitoring::SetMonitoringWindowFactory(&ui::windows::LibraryWindowFactory());
        previousViews_ = monitoring::SetWindowViewFactory(&views_);
        ui::windows::history_testing::SetPaceMaker(
            []() -> std::unique_ptr<ui::windows::IReaderPace> {
                return std::make_unique<ui::windows::testing::CPaceRef>(Pace());
            });
    }
    ~LtcGraphTest() override {
        // The studio has to go first. This class's pace and views are destroyed before the base's
        // s_, so a graph still open at that point would be left using dead objects.
        s_.Reset();
        ui::windows::history_testing::SetPaceMaker(nullptr);
        monitoring::SetWindowViewFactory(previousViews_);
        monitoring::SetMonitoringWindowFactory(previousWindows_);
    }
    // A pace of each test's own: a stopped one stays stopped.
    static ui::windows::CSteppedPace& Pace() { return *current_; }
    static inline ui::windows::CSteppedPace* current_ = nullptr;
    // A new studio made while "LTCLock Graph" holds `value` (none: absent).
    void Remake(std::optional<DWORD> value) {
        // The old studio goes before the setting changes, and the new one is made only after the
        // value is written or deleted.
        s_.Reset();
        auto key =
            platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
        ASSERT_TRUE(key.ok());
        if (value)
            key.value.SetDword(u"LTCLock Graph", *value);
        else
            key.value.DeleteValue(u"LTCLock Graph");
        MakeStudio();
    }

    ui::windows::CSteppedPace pace_;
    ui::windows::testing::CRecordingViews views_;
    monitoring::IMonitoringWindowFactory* previousWindows_ = nullptr;
    monitoring::IWindowViewFactory* previousViews_ = nullptr;
};

TEST_F(LtcGraphTest, OnlyASettingOfOneMakesTheGraph) {
    const struct {
        std::optional<DWORD> value;
        bool shown;
    } cases[] = {{std::nullopt, false}, {2, false}, {0, false}, {1, true}};
    for (const auto& c : cases) {
        Remake(c.value);
        EXPECT_EQ(studio_->IsLtcLockGraphShown(), c.shown) << c.value.value_or(99);
        EXPECT_EQ(studio_->LtcLockGraphFeed() != nullptr, c.shown);
    }
    // A single view after four studios: the absent, 2 and 0 cases made none.
    EXPECT_EQ(views_.record.views, 1);
    EXPECT_EQ(views_.record.args.title, u"Debug Graph");
}

TEST_F(LtcGraphTest, TheServoFillsThreeTracesWhileLockingAndTheStudioGoesWithItsGraphOpen) {
    Remake(1);
    ASSERT_TRUE(studio_->IsLtcLockGraphShown());
    const auto feed = studio_->LtcLockGraphFeed();
    std::vector<float> traces[3];
    s_->SetChaseMode(TarnCM_HARD);
    studio_->EnableLTCLock(1);
    Start(TarnCM_HARD, TarnSM_PLAY);
    // Half a frame behind: the servo works on every step.
    for (int i = 0; i < 40; ++i) Tick(Next() - kF / 2);
    feed->Drain([&](int t, float v) { traces[t].push_back(v); });
    ASSERT_FALSE(traces[0].empty());
    // Equal lengths mean that a servo step feeds the three traces together.
    EXPECT_EQ(traces[0].size(), traces[1].size());
    EXPECT_EQ(traces[1].size(), traces[2].size());
    // The same limit of 3.5 that LtcServoAtOneFrame reaches.
    for (float v : traces[2]) {
        EXPECT_GE(v, -3.5f);
        EXPECT_LE(v, 3.5f);
    }
    EXPECT_NE(traces[2].back(), 0.0f);
    // More values, then the studio goes while its graph is open and reading.
    for (int i = 0; i < 5; ++i) Tick(Next() - kF / 2);
    Pace().AwaitReader();
    ASSERT_TRUE(Pace().Step());
    s_.Reset();
    EXPECT_EQ(views_.record.destroys, 1);
    feed->AddData(0, 1);  // what the studio shared outlives it
}

TEST_F(ChaseTest, AVarispeedGlitchIsExtrapolatedForOneStep) {
    const struct {
        const char* name;
        bool stays;  // the timecode stays where it jumped
        std::size_t cancels;
    } cases[] = {{"one glitch", false, 0}, {"a real jump", true, 1}};
    for (const auto& c : cases) {
        // Ends the previous case's chase, since both cases share one studio.
        s_->SetChaseMode(TarnCM_OFF);
        Start(TarnCM_VARI, TarnSM_PLAY | TarnSM_VARISPEED);
        LONGLONG tc = kStart;
        for (int i = 0; i < 6; ++i) {
            Tick(tc);
            tc += kF;
        }
        sink_.calls.clear();
        // Six ticks have run up to frame 5, so frame 106 arrives where 6 was due. The next tick
        // brings either 7, which fits the old line and cancels nothing, or 107, which confirms the
        // jump and cancels.
        Tick(tc + 100 * kF);
        EXPECT_EQ(sink_.Count(TarnCS_CANCELED), 0u) << c.name;
        tc += kF;
        if (c.stays) tc += 100 * kF;
        Tick(tc);
        EXPECT_EQ(sink_.Count(TarnCS_CANCELED), c.cancels) << c.name;
        FLOAT speed = 0;
        s_->GetSpeedRatio(&speed);
        if (!c.stays) {
            EXPECT_GT(speed, 0.0f) << c.name;
        }
    }
}

}  // namespace
}  // namespace tarn::studio
