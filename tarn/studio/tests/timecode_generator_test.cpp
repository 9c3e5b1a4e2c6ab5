// The software timecode generator: its schedule as a pure function, its COM surface, its client
// list and ticks driven by hand, a studio driven by it, its own timer, and a second generator in
// another process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/studio/studio.h"
#include "tarn/studio/tests/fake_studio_manager.h"
#include "tarn/streaming/timecode_generator.h"
#include "vncommon/time/time_value.h"

namespace tarn::studio {
namespace {

using platform::com::ComPtr;
using namespace std::chrono_literals;

constexpr auto kLongWait = 20s;  // only reached when something is broken

// A sync client that counts its interrupts, keeps their counts, runs an action from inside one
// and says when its references are back to the test's own.
class Client : public ITarnSyncClient {
public:
    // Refuses everything, so the generator has to work with the very pointer it was registered
    // with.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Does not delete, because the clients are locals of the tests. The count starts at 1 for the
    // test itself, so falling back to 1 means that the generator holds no reference any more, and
    // released tells a waiting test so.
    ULONG Release() override {
        const ULONG n = --refs;
        if (n == 1) released.Set();
        return n;
    }
    // The order matters: the count is stored, then the action runs, then reached is set. A test
    // woken by reached can therefore rely on the action having finished, as the one that stops the
    // generator from inside an interrupt does.
    HRESULT OnSyncInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc,
                            ULONG count) override {
        // The generator is expected to pass nothing but the count; the times are zero and the time
        // code buffers null.
        if (lxi != 0 || lri != 0 || vli != 0 || ltc != nullptr || vitc != nullptr) ++oddArguments;
        counts.push_back(count);
        if (onInterrupt) onInterrupt();
        if (counts.size() == signalAfter) reached.Set();
        return S_OK;
    }
    HRESULT OnIdle() override { return S_OK; }

    // Atomic because the timer thread may release while the test thread reads. counts has no such
    // protection, so read it only after a wait or a revoke has ordered the two threads, or when
    // the ticks are driven by hand.
    std::atomic<ULONG> refs{1};
    std::vector<ULONG> counts;
    int oddArguments = 0;
    std::function<void()> onInterrupt;
    // Compared for equality with the number of interrupts, so it must be set before the interrupts
    // begin; a value already passed would not signal.
    std::size_t signalAfter = 3;
    // Manual reset keeps the event set, so a wait that begins after the signal still succeeds.
    platform::Event reached{platform::ResetMode::Manual};
    platform::Event released{platform::ResetMode::Manual};
};

// Offers a generator, its second interface and hand-driven ticks, with the event names kept apart
// from those of other tests.
class TimeCodeTest : public ::testing::Test {
protected:
    // Runs before the test body, so the prefix is in place before a generator creates its events.
    TimeCodeTest() {
        // The events' names are fixed: each test gets its own scope.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name separates tests within one process, and the process id separates several
        // runs of the same program at one time.
        const std::string prefix =
            std::string("tarn-tc.") + info->name() + "." + std::to_string(::getpid());
        ::setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
    }

    // A new generator is idle. Its ticks come from Ticks alone until Start is called or the frame
    // rate is changed.
    static ComPtr<ITarnTimeCode> Make() {
        ComPtr<ITarnTimeCode> tc;
        EXPECT_EQ(
            CreateTimeCodeInstance(nullptr, IID_ITarnTimeCode, tc.ReleaseAndGetVoidAddressOf()),
            S_OK);
        return tc;
    }
    static CTarnTimeCode* Impl(const ComPtr<ITarnTimeCode>& tc) {
        return static_cast<CTarnTimeCode*>(tc.Get());
    }
    // The returned pointer holds a reference of its own, so the generator lives on after tc is
    // reset while this one is still held.
    static ComPtr<ITarnSyncServer> Server(const ComPtr<ITarnTimeCode>& tc) {
        ComPtr<ITarnSyncServer> server;
        EXPECT_EQ(tc->QueryInterface(IID_ITarnSyncServer, server.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        return server;
    }
    static LONG Present(const ComPtr<ITarnTimeCode>& tc) {
        LONG present = -1;
        EXPECT_EQ(tc->IsTimeCodePresent(&present), S_OK);
        return present;
    }
    // Runs the ticks on the calling thread, without the timer. From a new generator they
    // alternate, beginning with a frame: ticks 1 and 3 are frames, 2 and 4 mid-frames.
    static void Ticks(const ComPtr<ITarnTimeCode>& tc, int n) {
        for (int i = 0; i < n; ++i) Impl(tc)->Tick();
    }
};

// ---- the schedule

TEST(HalfFrameScheduleTest, TheKthDeadlineIsTheStartPlusKExactHalfFrames) {
    // Seconds per half frame as a fraction, two to a frame: PAL at 25 frames gives 1/50, and NTSC
    // at 30000/1001 frames gives 1001/60000. Drop and non-drop share a period because dropping
    // changes how frames are numbered, not how fast they run.
    const struct {
        LONG rate;
        std::int64_t num, den;
    } rates[] = {
        {TarnFR_FILM, 1, 48},
        {TarnFR_PAL, 1, 50},
        {TarnFR_NTSCNODROP, 1001, 60000},
        {TarnFR_NTSCDROP, 1001, 60000},
        {TarnFR_SMPTENODROP, 1, 60},
        {TarnFR_SMPTEDROP, 1, 60},
    };
    const auto start = CHalfFrameSchedule::Clock::time_point(123'456'789ns);
    // Large tick numbers expose a schedule that adds up rounded periods. An NTSC half frame is
    // 16683333.33 ns, so three of them are 50050000 ns exactly, while three rounded ones give
    // 50049999, and the gap grows with k.
    const std::uint64_t ks[] = {0,
                                1,
                                2,
                                3,
                                7,
                                47,
                                48,
                                49,
                                59'999,
                                60'000,
                                60'001,
                                216'000,         // an hour at 60 half frames a second
                                5'184'000 * 7,   // a week at 60
                                1'000'000'000};  // half a year at 60
    for (const auto& r : rates) {
        const auto period = HalfFramePeriodOf(r.rate);
        // Must stop the test on failure, since the optional is dereferenced right after.
        ASSERT_TRUE(period) << r.rate;
        EXPECT_EQ(*period, (HalfFramePeriod{r.num, r.den})) << r.rate;
        const CHalfFrameSchedule schedule(start, *period);
        // The expected value is worked out in 128 bits, since a k of 1000000000 times 1001 times
        // 1000000000 is about 10 to the 21st, far beyond 64 bits.
        for (std::uint64_t k : ks) {
            // The exact rational deadline, rounded down to the clock's nanosecond.
            const auto exact = static_cast<std::int64_t>(
                static_cast<unsigned __int128>(k) * static_cast<std::uint64_t>(r.num) *
                1'000'000'000u / static_cast<std::uint64_t>(r.den));
            EXPECT_EQ((schedule.Deadline(k) - start).count(), exact) << r.rate << " k " << k;
        }
    }
    // Whole seconds land exactly: 50 half frames of PAL, 60000 of NTSC (1001 s).
    const CHalfFrameSchedule pal(start, *HalfFramePeriodOf(TarnFR_PAL));
    EXPECT_EQ(pal.Deadline(50 * 3600) - start, 3600s);
    const CHalfFrameSchedule ntsc(start, *HalfFramePeriodOf(TarnFR_NTSCNODROP));
    EXPECT_EQ(ntsc.Deadline(60'000) - start, 1001s);
    // Rates without a period give an empty optional. The two 2398 values matter to the generator,
    // which runs no timer at them.
    const LONG none[] = {TarnFR_FILM_2398, TarnFR_FILM_2398DROP, -1, 8};
    for (LONG rate : none) EXPECT_FALSE(HalfFramePeriodOf(rate)) << rate;
}

// The next tick keeps the alternation of frame and mid-frame: after an odd tick comes an even one
// and after an even tick an odd one. Being late therefore drops ticks in pairs, and skipped counts
// the pairs.
TEST(HalfFrameScheduleTest, ALateTickPassesOverWholeFramesAndKeepsThePhase) {
    const auto start = CHalfFrameSchedule::Clock::time_point(1s);
    const CHalfFrameSchedule s(start, *HalfFramePeriodOf(TarnFR_PAL));  // 20 ms
    // The next tick is the highest one of the right parity that is already due, or done + 1 if
    // that is not due yet. With 1 done and the time just before deadline 4, ticks 2 and 3 are due
    // and 2 is run. With 2 done and the time past deadline 1000, the highest odd tick is 999, and
    // (999 - 3) / 2 = 498 frames are passed over.
    const struct {
        std::uint64_t done;
        CHalfFrameSchedule::Clock::time_point now;
        std::uint64_t next, skipped;
    } cases[] = {
        {1, s.Deadline(1) + 1ms, 2, 0},
        {1, s.Deadline(3), 2, 0},  // one tick behind: run it at once
        {1, s.Deadline(4) - 1ns, 2, 0},
        {1, s.Deadline(4), 4, 1},  // a whole frame behind: ticks 2 and 3 passed over
        {1, s.Deadline(7) + 1ms, 6, 2},
        {2, s.Deadline(1000) + 5ms, 999, 498},
    };
    for (const auto& c : cases) {
        // Starts at 99, so a zero in the results has to be written by Next.
        std::uint64_t skipped = 99;
        EXPECT_EQ(s.Next(c.done, c.now, skipped), c.next) << c.done;
        EXPECT_EQ(skipped, c.skipped) << c.done;
        // Holds the table itself to the parity rule, so a new row that breaks the alternation is
        // noticed.
        EXPECT_EQ(c.next % 2, (c.done + 1) % 2);
    }
}

// ---- the timer's state

TEST_F(TimeCodeTest, FilmAt2398StopsARunningGeneratorForGood) {
    auto tc = Make();
    ASSERT_EQ(Present(tc), 0);
    ASSERT_EQ(tc->Start(), S_OK);
    ASSERT_EQ(Present(tc), 1);
    EXPECT_EQ(tc->SetFrameRate(TarnFR_FILM_2398), S_OK);
    EXPECT_EQ(Present(tc), 0);
    // A stopped generator has no schedule, so the start time is an empty optional.
    EXPECT_FALSE(Impl(tc)->ScheduleStart());
    EXPECT_EQ(tc->Start(), S_OK);  // starts nothing at this rate
    EXPECT_EQ(Present(tc), 0);
    EXPECT_EQ(tc->SetFrameRate(TarnFR_FILM_2398DROP), S_OK);
    EXPECT_EQ(Present(tc), 0);
}

TEST_F(TimeCodeTest, TheSameFrameRateAgainKeepsTheTimerAndAnotherRestartsIt) {
    auto tc = Make();
    ASSERT_EQ(tc->Start(), S_OK);
    // The start time identifies a run of the timer: as long as it is unchanged the timer has not
    // been restarted, and the phase of the ticks is kept.
    const auto first = Impl(tc)->ScheduleStart();
    ASSERT_TRUE(first);
    EXPECT_EQ(tc->SetFrameRate(TarnFR_PAL), S_OK);  // the default
    EXPECT_EQ(Impl(tc)->ScheduleStart(), first);
    EXPECT_EQ(tc->Start(), S_OK);  // already running
    EXPECT_EQ(Impl(tc)->ScheduleStart(), first);

    EXPECT_EQ(tc->SetFrameRate(TarnFR_NTSCDROP), S_OK);
    const auto second = Impl(tc)->ScheduleStart();
    ASSERT_TRUE(second);
    // Another rate needs other deadlines, so the schedule begins again from a later start time.
    EXPECT_GT(*second, *first);

    EXPECT_EQ(tc->Stop(), S_OK);
    EXPECT_EQ(Present(tc), 0);
    // Stopping a stopped generator also succeeds.
    EXPECT_EQ(tc->Stop(), S_OK);
    EXPECT_EQ(tc->SetFrameRate(TarnFR_FILM), S_OK);  // a change starts a stopped generator
    EXPECT_EQ(Present(tc), 1);
    tagTarnFrameRate rate{};
    EXPECT_EQ(tc->GetFrameRate(&rate), S_OK);
    EXPECT_EQ(rate, TarnFR_FILM);
}

// ---- settings and stored values

TEST_F(TimeCodeTest, AutoTimeCodeSourceReportsLtcAsTheRealSource) {
    auto tc = Make();
    // The source reads back exactly as it was set. The real source differs from it only for AUTO,
    // which is resolved to LTC.
    const struct {
        tagTarnTimeCodeSource set, real;
    } cases[] = {{TarnTCS_AUTO, TarnTCS_LTC},
                 {TarnTCS_VITC, TarnTCS_VITC},
                 {TarnTCS_LTC, TarnTCS_LTC},
                 {TarnTCS_EXTERNAL, TarnTCS_EXTERNAL}};
    for (const auto& c : cases) {
        EXPECT_EQ(tc->SetTimeCodeSource(c.set), S_OK);
        tagTarnTimeCodeSource source{}, real{};
        EXPECT_EQ(tc->GetTimeCodeSource(&source), S_OK);
        EXPECT_EQ(tc->GetRealTimeCodeSource(&real), S_OK);
        EXPECT_EQ(source, c.set);
        EXPECT_EQ(real, c.real) << c.set;
    }
}

TEST_F(TimeCodeTest, StoredTimeCodeAndTheFrameRateGettersAnswerAsListed) {
    auto tc = Make();
    using Getter = HRESULT (ITarnTimeCode::*)(LONGLONG*);
    // On a new generator these four getters report frame 0, and each refuses a null pointer with
    // E_POINTER.
    const Getter frames[] = {&ITarnTimeCode::GetCurrentLTC, &ITarnTimeCode::GetCurrentVITC,
                             &ITarnTimeCode::GetCurrentExternalTC,
                             &ITarnTimeCode::GetRealCurrentTC};
    for (Getter get : frames) {
        LONGLONG value = -1;
        EXPECT_EQ((tc.Get()->*get)(&value), S_OK);
        EXPECT_EQ(value, 0);
        EXPECT_EQ((tc.Get()->*get)(nullptr), E_POINTER);
    }

    // Frames of the current rate, rounded down; the invalid time has no frame.
    const LONGLONG palFrame = TimeCodeTypeRow(TCT_PAL_25).ticksPerUnit;
    // Puts ticks straight into the store, since no time code arrives in this test.
    Impl(tc)->StoreTicks(CTarnTimeCode::Stored::Ltc, CTimeValue::Invalid.GetTicks());
    // Ten and a half PAL frames: the frame getter must round down to 10, while the Tics getter
    // must return the stored value unrounded.
    Impl(tc)->StoreTicks(CTarnTimeCode::Stored::Vitc, 10 * palFrame + palFrame / 2);
    LONGLONG value = 0;
    // The invalid time is not an error code but S_FALSE, with the largest 64-bit number as the
    // frame. Callers that test for success alone would take that number for a position.
    EXPECT_EQ(tc->GetCurrentLTC(&value), S_FALSE);
    EXPECT_EQ(value, 0x7FFFFFFFFFFFFFFF);
    EXPECT_EQ(tc->GetCurrentVITC(&value), S_OK);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(tc->GetCurrentVITCTics(&value), S_OK);
    EXPECT_EQ(value, 10 * palFrame + palFrame / 2);
    EXPECT_EQ(tc->GetCurrentLTCTics(&value), S_OK);
    EXPECT_EQ(value, CTimeValue::Invalid.GetTicks());

    using RateGetter = HRESULT (ITarnTimeCode::*)(tagTarnFrameRate*);
    for (RateGetter get :
         {&ITarnTimeCode::GetCurrentLTCFrameRate, &ITarnTimeCode::GetCurrentVITCFrameRate,
          &ITarnTimeCode::GetCurrentExternalTCFrameRate}) {
        tagTarnFrameRate rate = TarnFR_FILM;
        EXPECT_EQ((tc.Get()->*get)(&rate), E_NOTIMPL);
        EXPECT_EQ(rate, 1);
    }
    using DropGetter = HRESULT (ITarnTimeCode::*)(LONG*);
    for (DropGetter get :
         {&ITarnTimeCode::GetCurrentLTCDropFrame, &ITarnTimeCode::GetCurrentVITCDropFrame,
          &ITarnTimeCode::GetCurrentExternalTCDropFrame}) {
        // The call fails with E_NOTIMPL but still writes its output: drop goes in as 7 and comes
        // back as 0.
        LONG drop = 7;
        EXPECT_EQ((tc.Get()->*get)(&drop), E_NOTIMPL);
        EXPECT_EQ(drop, 0);
    }
    FLOAT fps = 0;
    LONG drop = 0;
    EXPECT_EQ(tc->GetRealFrameRate(&fps, &drop), E_NOTIMPL);

    // The real rate is what the generator runs at.
    tc->SetFrameRate(TarnFR_SMPTEDROP);
    // Changing the rate has just started the timer. Stopping it leaves the rate in place, as the
    // next lines show.
    tc->Stop();
    tagTarnFrameRate rate{};
    EXPECT_EQ(tc->GetRealCurrentFrameRate(&rate), S_OK);
    EXPECT_EQ(rate, TarnFR_SMPTEDROP);
    EXPECT_EQ(tc->GetRealCurrentDropFrame(&drop), S_OK);
    EXPECT_EQ(drop, 1);
    // Frames at 30 fps now.
    EXPECT_EQ(tc->GetCurrentVITC(&value), S_OK);
    // The store keeps ticks, not frames, so the same value reads differently after a rate change:
    // 10.5 frames at 25 a second are 0.42 s, which is 12.6 frames at 30 and is reported as 12.
    EXPECT_EQ(value,
              (10 * palFrame + palFrame / 2) / TimeCodeTypeRow(TCT_SMPTE_30_DROP).ticksPerUnit);
}

// ---- clients and ticks

TEST_F(TimeCodeTest, RegisterAndRevokeKeepAndDropReferencesAroundTicks) {
    auto tc = Make();
    auto server = Server(tc);
    Client a, b;
    EXPECT_EQ(server->RegisterClient(nullptr), E_POINTER);
    ASSERT_EQ(server->RegisterClient(&a), S_OK);
    // One reference is the test's own and the other belongs to the client list.
    EXPECT_EQ(a.refs, 2u);
    Ticks(tc, 4);  // frame, mid, frame, mid
    // Four ticks make two calls, because mid-frame ticks do not reach the clients.
    EXPECT_EQ(a.counts, (std::vector<ULONG>{1, 2}));
    EXPECT_EQ(a.oddArguments, 0);

    // b joins from inside a's interrupt and is called in the same tick; a then leaves from
    // inside its own.
    bool joined = false;
    // The exchange makes sure that b is registered once, although this action runs at more than
    // one interrupt.
    a.onInterrupt = [&] {
        if (!std::exchange(joined, true)) server->RegisterClient(&b);
    };
    Ticks(tc, 2);
    EXPECT_EQ(b.refs, 2u);
    // b gets count 3, the very tick in which it joined, so the walk through the list must cope
    // with a client added during a callback.
    EXPECT_EQ(b.counts, (std::vector<ULONG>{3}));
    // The client leaves while it is being called, which RevokeClient must allow without waiting
    // for the running tick to end.
    a.onInterrupt = [&] { server->RevokeClient(&a); };
    Ticks(tc, 2);
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(Impl(tc)->ClientCount(), 1u);
    Ticks(tc, 2);
    EXPECT_EQ(a.counts, (std::vector<ULONG>{1, 2, 3, 4}));
    // b has 3, 4 and 5 without a gap: removing a in the middle of tick 4 did not make the walk
    // pass over b.
    EXPECT_EQ(b.counts, (std::vector<ULONG>{3, 4, 5}));

    EXPECT_EQ(server->RevokeClient(&a), S_OK);  // no longer there: nothing released
    EXPECT_EQ(a.refs, 1u);
    ASSERT_EQ(server->RegisterClient(&a), S_OK);
    // This pointer has to go first, or its reference would keep the generator alive past
    // tc.Reset() and the clients would not be released yet.
    server.Reset();
    tc.Reset();  // the generator's end releases every client left
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(b.refs, 1u);
}

TEST_F(TimeCodeTest, FramesPassedOverStillCountAndTheCountSkipsZeroWhenItWraps) {
    auto tc = Make();
    auto server = Server(tc);
    Client a;
    server->RegisterClient(&a);
    Impl(tc)->Tick();   // frame 1
    // The argument is the number of frames passed over before this tick. The count goes from 1 to
    // 3 here without a call, and the next frame tick reports 4.
    Impl(tc)->Tick(2);  // a mid tick after two frames passed over
    Impl(tc)->Tick();   // frame 4
    Impl(tc)->Tick();
    Impl(tc)->Tick(1);  // frame 6 after frame 5 passed over
    EXPECT_EQ(a.counts, (std::vector<ULONG>{1, 4, 6}));
    Impl(tc)->Tick();
    // The count stands at 6. Passing over 0xFFFFFFF8 frames brings it to 0xFFFFFFFE, and the
    // tick's own frame makes it 0xFFFFFFFF.
    Impl(tc)->Tick(0xFFFFFFFF - 6 - 1);  // up to the last count before the wrap
    Impl(tc)->Tick();
    // The next frame would wrap the count to 0; it goes to 1 instead, so a client does not see 0
    // as a frame count.
    Impl(tc)->Tick();
    Impl(tc)->Tick();
    EXPECT_EQ(a.counts, (std::vector<ULONG>{1, 4, 6, 0xFFFFFFFF, 1}));
    // Needed because the client is declared after the generator and so destroyed before it; left
    // registered, it would be released by the generator when it no longer exists.
    server->RevokeClient(&a);
}

TEST_F(TimeCodeTest, AStudioDrivenByTheGeneratorAdvancesOneFramePerFrame) {
    platform::testing::TempRegistry registry;
    fakes::FakeStudioManager manager;
    ComPtr<ITarnSynchro3> studio;
    ASSERT_EQ(CreateStudioInstance(nullptr, IID_ITarnSynchro3, studio.ReleaseAndGetVoidAddressOf()),
              S_OK);
    auto* impl = fakes::StudioOf(studio.Get());
    impl->SetData(0x10);
    ASSERT_EQ(impl->Attach(&manager), S_OK);
    impl->Transport().SetStopWaitTimeout(0);
    ComPtr<ITarnSyncClient> client;
    ASSERT_EQ(studio->QueryInterface(IID_ITarnSyncClient, client.ReleaseAndGetVoidAddressOf()),
              S_OK);

    auto tc = Make();
    auto server = Server(tc);
    ASSERT_EQ(server->RegisterClient(client.Get()), S_OK);
    // 48000 samples a second over 25 frames are 1920 samples a frame; the other factor is the
    // studio's time units per sample.
    constexpr LONGLONG kFrame = 1920 * 47040;  // 25 fps at 48 kHz
    const auto time = [&] {
        LONGLONG t = 0;
        studio->GetNanotics(&t);
        return t;
    };
    ASSERT_EQ(studio->SetMode(TarnSM_PLAY), S_OK);
    Ticks(tc, 2);
    // Measured after one full frame in play mode, so the differences below do not depend on how
    // playing begins.
    const LONGLONG start = time();
    Ticks(tc, 1);  // a frame tick
    EXPECT_EQ(time() - start, kFrame);
    Ticks(tc, 1);  // a mid-frame tick leaves the studio alone
    EXPECT_EQ(time() - start, kFrame);
    // Eighteen ticks are nine more frames, which with the one above makes ten.
    Ticks(tc, 2 * 9);
    EXPECT_EQ(time() - start, 10 * kFrame);
    EXPECT_EQ(impl->Transport().MissedInterrupts(), 0u);
    // Frames the timer passed over move the studio too, and are reported as missed.
    Impl(tc)->Tick(2);
    // The ticks so far are even in number, so this one is a frame: two passed over and its own
    // take the studio from 10 to 13 frames, of which two are reported as missed.
    EXPECT_EQ(time() - start, 13 * kFrame);
    EXPECT_EQ(impl->Transport().MissedInterrupts(), 2u);

    server->RevokeClient(client.Get());
    studio->SetMode(TarnSM_STOP);
}

TEST_F(TimeCodeTest, TicksAlternateTheOwnEventsAndALaterGeneratorOwnsNone) {
    auto first = Make();
    ASSERT_TRUE(Impl(first)->OwnsFrameEvent());
    ASSERT_TRUE(Impl(first)->OwnsMidFrameEvent());
    auto frame = platform::NamedEvent::Open(kFrameTimeCodeEventName);
    auto mid = platform::NamedEvent::Open(kMidFrameTimeCodeEventName);
    ASSERT_TRUE(frame && mid);
    EXPECT_EQ(frame->Mode(), platform::ResetMode::Manual);
    EXPECT_EQ(mid->Mode(), platform::ResetMode::Manual);
    EXPECT_FALSE(frame->IsSet());
    EXPECT_FALSE(mid->IsSet());

    // The events exist already, so the second generator cannot become their owner while the first
    // one lives.
    auto second = Make();
    EXPECT_FALSE(Impl(second)->OwnsFrameEvent());
    EXPECT_FALSE(Impl(second)->OwnsMidFrameEvent());
    for (int i = 0; i < 4; ++i) {
        Ticks(first, 1);
        // Each tick sets one event and clears the other: i of 0 and 2 leaves the frame event set,
        // i of 1 and 3 the mid-frame event.
        const bool frameTick = i % 2 == 0;
        EXPECT_EQ(frame->IsSet(), frameTick) << i;
        EXPECT_EQ(mid->IsSet(), !frameTick) << i;
        Ticks(second, 1);  // changes nothing
        EXPECT_EQ(frame->IsSet(), frameTick) << i;
        EXPECT_EQ(mid->IsSet(), !frameTick) << i;
    }
}

TEST_F(TimeCodeTest, ItsTimerCallsTheClientsUntilRevokedOrStopped) {
    auto tc = Make();
    auto server = Server(tc);
    Client a;
    ASSERT_EQ(server->RegisterClient(&a), S_OK);
    ASSERT_EQ(tc->SetFrameRate(TarnFR_SMPTENODROP), S_OK);  // starts it
    // The client signals at its third interrupt, so the timer has been through several frames by
    // now.
    ASSERT_EQ(platform::WaitOne(a.reached, kLongWait).status, platform::WaitStatus::Signaled);
    auto frame = platform::NamedEvent::Open(kFrameTimeCodeEventName);
    ASSERT_TRUE(frame);
    EXPECT_EQ(platform::WaitOne(*frame, kLongWait).status, platform::WaitStatus::Signaled);
    // A revoke waits out a running tick: nothing is called after it.
    ASSERT_EQ(server->RevokeClient(&a), S_OK);
    // Reading the unprotected vector is allowed from here on, because the revoke has ended the
    // timer thread's calls to this client.
    const std::vector<ULONG> seen = a.counts;
    EXPECT_EQ(a.refs, 1u);
    ASSERT_EQ(tc->Stop(), S_OK);
    EXPECT_EQ(a.counts, seen);
    // The counts must rise but need not be consecutive: a timer that wakes late passes over frames
    // and counts them.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

TEST_F(TimeCodeTest, AClientMayStopTheGeneratorOrDropItsLastReferenceInsideATick) {
    {
        auto tc = Make();
        Client a;
        // The first interrupt stops the timer, so the default of three would not be reached.
        a.signalAfter = 1;
        // Stop runs on the thread that is carrying out the tick. If it waited for that tick to end
        // it would wait for itself.
        a.onInterrupt = [&] { tc->Stop(); };
        Server(tc)->RegisterClient(&a);
        ASSERT_EQ(tc->Start(), S_OK);
        ASSERT_EQ(platform::WaitOne(a.reached, kLongWait).status, platform::WaitStatus::Signaled);
        EXPECT_EQ(Present(tc), 0);
        tc.Reset();  // the last reference may be the one its tick still holds
        // The client is a local of this block. The wait keeps it alive until the generator has
        // given back its reference, which may happen on the timer thread after Reset has returned.
        EXPECT_EQ(platform::WaitOne(a.released, kLongWait).status, platform::WaitStatus::Signaled);
    }
    {
        auto tc = Make();
        Client a;
        Server(tc)->RegisterClient(&a);
        // Detach hands over the reference without releasing it, so this plain pointer stands for
        // the last one.
        ITarnTimeCode* last = tc.Detach();
        // The exchange clears the pointer as it is released, so a second interrupt could not
        // release it again.
        a.onInterrupt = [&] {
            if (last != nullptr) std::exchange(last, nullptr)->Release();
        };
        // Do not use last after this line: the first interrupt may already have released the
        // generator.
        ASSERT_EQ(last->Start(), S_OK);
        // The generator ends on its timer thread and releases the client there.
        ASSERT_EQ(platform::WaitOne(a.released, kLongWait).status, platform::WaitStatus::Signaled);
        // The generator ended inside its first interrupt, so no second one may follow.
        EXPECT_EQ(a.counts.size(), 1u);
    }
}

TEST_F(TimeCodeTest, ItCanBeAggregatedAndMarshalsFreeThreaded) {
    fakes::FakeManagerUnknown outer;
    ComPtr<IUnknown> inner;
    void* refused = nullptr;
    // COM lets an aggregated object be created through IUnknown only, so asking for another
    // interface at this point must fail.
    EXPECT_EQ(CreateTimeCodeInstance(&outer, IID_ITarnTimeCode, &refused), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CreateTimeCodeInstance(&outer, IID_IUnknown, inner.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComPtr<ITarnSyncServer> server;
    ASSERT_EQ(inner->QueryInterface(IID_ITarnSyncServer, server.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the interface counts the outer object's references
    // Released while outer is still there, because this reference is counted on the outer object.
    server.Reset();
    auto tc = Make();
    ComPtr<IUnknown> marshal;
    EXPECT_EQ(tc->QueryInterface(IID_IMarshal, marshal.ReleaseAndGetVoidAddressOf()), S_OK);
}

// ---- a second process

TEST_F(TimeCodeTest, ASecondProcessFindsBothEventsSignalsNeitherAndSeesThemAlternate) {
    auto first = Make();
    ASSERT_TRUE(Impl(first)->OwnsFrameEvent());
    // Auto reset lets each Set release a single wait, so go and ack act as a strict question and
    // answer. Both are created before the peer starts, so it can find them.
    auto go = platform::NamedEvent::Create(u"TimecodePeerGo", platform::ResetMode::Auto, false);
    auto ack = platform::NamedEvent::Create(u"TimecodePeerAck", platform::ResetMode::Auto, false);
    ASSERT_TRUE(go && ack);
    auto peer = platform::Process::Start(TARN_TIMECODE_PEER);
    ASSERT_NE(peer, nullptr);
    // An ASSERT leaves the test early, and this destructor then ends the peer and waits for it, so
    // that no child is left running. On the normal path the peer has already ended.
    struct Reap {
        platform::Process& p;
        ~Reap() {
            if (!p.HasEnded()) p.Terminate(1);
            p.Wait(kLongWait);
        }
    } reap{*peer};
    // The peer's answer, or false as soon as it has ended without one.
    const auto acknowledged = [&] {
        // Waits in slices of 100 ms, so a peer that has died is noticed after about one slice
        // instead of the full 20 s.
        for (auto waited = 0ms; waited < kLongWait; waited += 100ms) {
            if (platform::WaitOne(*ack, 100ms).status == platform::WaitStatus::Signaled)
                return true;
            if (peer->HasEnded()) return false;
        }
        return false;
    };
    // The peer ran its own generator for some frames; our events stayed clear.
    ASSERT_TRUE(acknowledged()) << "peer exit " << peer->ExitCode();
    // Then it watches ours, one tick at a time.
    for (int i = 0; i < 6; ++i) {
        // The tick comes before go, so both events are in their new state when the peer looks.
        // Waiting for ack then keeps the next tick from changing them too early.
        Impl(first)->Tick();
        go->Set();
        ASSERT_TRUE(acknowledged()) << "tick " << i << ", peer exit " << peer->ExitCode();
    }
    // And on our timer.
    ASSERT_EQ(first->Start(), S_OK);
    // The peer has to see the running timer before it ends, so Stop comes after this wait. Its
    // exit code carries the verdict on what it checked.
    ASSERT_EQ(peer->Wait(kLongWait), platform::WaitStatus::Signaled);
    EXPECT_EQ(peer->ExitCode(), 0u);
    first->Stop();
}

}  // namespace
}  // namespace tarn::studio
