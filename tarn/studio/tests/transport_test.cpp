// The studio's sync interrupt and transport, driven over a recording fake manager and kernel.

#include <gtest/gtest.h>

#include <limits>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/sync/debug_output.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/studio/studio.h"
#include "tarn/studio/tests/fake_studio_manager.h"

namespace transport_test_log {
using namespace log4cxx;

// Collects what the studio's logger writes.
class CaptureAppender : public AppenderSkeleton {
public:
    // The log4cxx macros give the class the runtime type and cast support that an appender needs.
    // The cast map names the class itself and then chains to AppenderSkeleton, so that a cast to a
    // base interface still finds an answer. IMPLEMENT_LOG4CXX_OBJECT after the class supplies the
    // definitions.
    DECLARE_LOG4CXX_OBJECT(CaptureAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(CaptureAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void append(const spi::LoggingEventPtr& event, helpers::Pool&) override {
        // Locked because the studio may log on one thread while another logs or searches: one test
        // stops it from a second thread while interrupts run.
        std::lock_guard lock(mutex_);
        lines_.push_back(event->getRenderedMessage());
    }
    // There is nothing to release. The lines stay readable after the appender is removed from its
    // logger.
    void close() override {}
    // append() stores the rendered message alone, so no layout has to be set on this appender.
    bool requiresLayout() const override { return false; }

    // Finds `text` anywhere inside a line. Nothing clears the lines, so a search covers all that
    // was logged since the fixture was built, across every case of a table test, and a check that
    // a text is absent holds for the whole test up to that point.
    bool Contains(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
IMPLEMENT_LOG4CXX_OBJECT(CaptureAppender)

}  // namespace transport_test_log

namespace tarn::studio {
namespace {

using transport_test_log::CaptureAppender;

using fakes::FakeStudioManager;
using platform::com::ComPtr;

// Frame and sample lengths at the fixture's 48 kHz and 25 fps.
constexpr LONGLONG kTps = 47040;
// 48000 / 25 = 1920 samples a frame, times 47040 ticks a sample = 90,316,800 ticks. Tests convert
// with these two: samples * kTps gives ticks, ticks / kTps gives samples.
constexpr LONGLONG kFrame = 1920 * kTps;


// The cache fill, record and chase as the test sets them.
class StubWork : public IStudioInterruptWork {
public:
    // Reports whatever state the test has put in fillState and counts the call; no cache is
    // simulated. A test changes fillState between interrupts to lead the transport through
    // waiting, ready and stalled.
    int FillPlaybackCache(tagTarnSyncMode) override {
        ++fills;
        return fillState;
    }
    // Off in the plain stub, which leaves filling to the sync interrupt. FineRequestWork turns it
    // on.
    bool IsFineRequestMode() override { return false; }
    void ClearPlaybackCacheLevel() override {}
    void ResetPlaybackStreaming(LONGLONG) override {}
    void ResetRecordPositions() override {}
    void RegisterRecordSegments() override {}
    void CheckRecord(tagTarnSyncMode) override {}
    void CheckChase(LONGLONG, LONGLONG, LONGLONG, const BYTE*, const BYTE*) override {}
    void ClearChaseLock() override {}
    void FlushPlayback() override { ++flushes; }
    void FlushRecord() override {}
    void EmptyPacketPool() override {}
    // The record ends exactly at the stop it is asked about, and its data counts as reached at
    // once, so the stub adds no waiting of its own to a record.
    LONGLONG RecordEnd(LONGLONG stop) override { return stop; }
    bool RecordDataReached(LONGLONG) override { return true; }
    void NotifyStall(LONGLONG) override { ++stalls; }
    void NotifyPosition(LONGLONG samples) override { positions.push_back(samples); }

    int fillState = kCacheReady;
    std::vector<LONGLONG> positions;
    int fills = 0;
    // Atomic because the stop-wait test drives the studio from two threads. The plain counters are
    // read only by tests that stay on one thread.
    std::atomic<int> flushes{0};
    int stalls = 0;
};

// Fine requests: a track cache of two periods that the kernel drains by one period at each
// playback interrupt and that every fill tops up; a period that finds it empty starves.
class FineRequestWork : public StubWork {
public:
    // Tops the level up whatever fillState says, then lets the base class count the call and give
    // the result. The modes are kept so that the test can check what mode each fill was asked for.
    int FillPlaybackCache(tagTarnSyncMode mode) override {
        modes.push_back(mode);
        level = kCapacity;
        return StubWork::FillPlaybackCache(mode);
    }
    bool IsFineRequestMode() override { return fineRequest; }
    // Plays one period. From a full cache of 2 the level goes to 1, then 0, and a third period
    // without a fill between counts as starved. The test calls it before the playback interrupt,
    // so the drain comes ahead of the refill.
    void Period() {
        if (level == 0)
            ++starved;
        else
            --level;
    }

    static constexpr int kCapacity = 2;
    bool fineRequest = true;
    int level = 0;
    int starved = 0;
    std::vector<LONG> modes;
};

// A host sink that records the interrupts' modes and runs an action from inside them.
class Sink : public fakes::Counted<ITarnSynchroAdviseSink> {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT OnTcInterrupt(tagTarnSyncMode mode, LONGLONG, LONGLONG, LONGLONG, BYTE*, BYTE*,
                          ULONG) override {
        // The mode is recorded before the action runs, so an action that looks at modes.size()
        // already finds its own interrupt counted: size 2 means the second interrupt.
        modes.push_back(mode);
        if (onInterrupt) onInterrupt();
        return S_OK;
    }
    HRESULT AutoSetMode(tagTarnSyncMode, FLOAT) override { return autoSetResult; }
    HRESULT OnChasing(tagTarnChasingStatus, tagTarnSyncMode, FLOAT) override { return S_OK; }

    std::vector<LONG> modes;
    std::function<void()> onInterrupt;
    // What the sink answers when the studio asks it to change mode itself. With S_OK the host has
    // taken the change over and the studio leaves its own mode alone.
    HRESULT autoSetResult = S_OK;
};

// Gives the scrub quality check a number of simultaneous clips chosen by the test. The studio
// holds a pointer to it, so it has to be declared before the studio that uses it.
class ClipCounter : public fakes::Counted<ITarnClipCounter> {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT GetSimultaneousClipCount(ULONG* count) override {
        *count = clips;
        return S_OK;
    }
    ULONG clips = 0;
};

// Fixture for one test: a fake manager, a stub work and a captured log. Tests with a table build a
// fresh manager and studio for each case, so that no position, mode or recorded call carries over;
// the captured log is shared by all cases of a test.
class TransportTest : public ::testing::Test {
protected:
    // appender_ is initialised from capture_, so capture_ must stay declared before it. Both point
    // to one object: one as the type the logger takes, the other for searching.
    TransportTest() : capture_(std::make_shared<CaptureAppender>()), appender_(capture_) {
        log4cxx::Logger::getLogger("Tarn.Studio")->addAppender(appender_);
    }
    // Loggers live as long as the process. Left attached, the appender would stay alive and go on
    // collecting the messages of later tests.
    ~TransportTest() override {
        log4cxx::Logger::getLogger("Tarn.Studio")->removeAppender(appender_);
    }

    // A studio on `m` with a stub interrupt work and a stop-wait that gives up at once (a test
    // that waits for the flush sets its own).
    ComPtr<ITarnSynchro3> Make(FakeStudioManager& m, ULONG_PTR handle = 0x10,
                               StubWork* work = nullptr) {
        // The checks here are EXPECT, not ASSERT, because gtest's ASSERT macros return without a
        // value and this function returns the studio.
        ComPtr<ITarnSynchro3> s;
        EXPECT_EQ(CreateStudioInstance(nullptr, IID_ITarnSynchro3, s.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        // The handle is what a test later passes to the manager's Interrupt to reach this studio;
        // two studios on one manager need different ones. It is set before Attach.
        Impl(s)->SetData(handle);
        EXPECT_EQ(Impl(s)->Attach(&m), S_OK);
        // The transport is given a plain pointer, so a test's own work must outlive the studio.
        // Tests therefore declare it ahead of the call to Make.
        Impl(s)->Transport().SetInterruptWork(work != nullptr ? work : &work_);
        Impl(s)->Transport().SetStopWaitTimeout(0);
        return s;
    }
    static CStudio* Impl(const ComPtr<ITarnSynchro3>& s) { return fakes::StudioOf(s.Get()); }
    // The studio's internal time in ticks, read without an interrupt, so two reads around an
    // interrupt show what that interrupt did.
    LONGLONG Time(const ComPtr<ITarnSynchro3>& s) {
        LONGLONG t = 0;
        s->GetNanotics(&t);
        return t;
    }
    // Raises n interrupts with consecutive counts. count_ runs on from call to call, so a later
    // batch does not look like missed interrupts. Tests that need a gap in the count, or a second
    // studio, call the manager directly.
    void Interrupts(ULONG_PTR handle, int n) {
        for (int i = 0; i < n; ++i) manager_.Interrupt(handle, ++count_);
    }

    // Declared first, so it is set up before the other members and torn down after them.
    platform::testing::TempRegistry registry_;
    std::shared_ptr<CaptureAppender> capture_;
    log4cxx::AppenderPtr appender_;
    CaptureAppender& Log() { return *capture_; }
    FakeStudioManager manager_;
    StubWork work_;
    ULONG count_ = 0;
};

// The interrupt's count tells how many frames have passed. From 10 to 13 the time moves 3 frames
// and 2 interrupts are missed; the same count twice moves nothing and misses none.
TEST_F(TransportTest, MissedInterruptsAdvanceAFreeRunningTime) {
    const struct {
        ULONG first, second;
        ULONG missed;
        LONGLONG frames;
    } cases[] = {
        {10, 13, 2, 3},
        {10, 11, 0, 1},
        {10, 10, 0, 0},
        {0xFFFFFFFF, 1, 0, 1},  // a wrapped counter counts one less
    };
    for (const auto& c : cases) {
        FakeStudioManager m;
        auto s = Make(m);
        ASSERT_EQ(s->SetMode(TarnSM_RECORD), S_OK);  // no kernel position: free-running
        // The first interrupt only gives the transport a count to measure from, which is why
        // `before` is read after it.
        m.Interrupt(0x10, c.first);
        const LONGLONG before = Time(s);
        m.Interrupt(0x10, c.second);
        EXPECT_EQ(Time(s) - before, c.frames * kFrame) << c.first << " -> " << c.second;
        EXPECT_EQ(Impl(s)->Transport().MissedInterrupts(), c.missed);
    }
    // The log covers all four cases. Only the first one misses anything, so a "Missed 0" line
    // would mean that the others log as well.
    EXPECT_TRUE(Log().Contains("Missed 2 TC interrupt(s)"));
    EXPECT_FALSE(Log().Contains("Missed 0"));
}

// Positions here are in samples. A locate while stopped is kept through the next interrupt, which
// also sends the time code. In play it is turned down with S_FALSE and the position stays; with
// the loop flag added it is accepted and can be read back at once.
TEST_F(TransportTest, LocateWhileStoppedAppliesAndWhilePlayingIsRefused) {
    auto s = Make(manager_);
    s->OutputTimeCode(1);
    EXPECT_EQ(s->Set(4800), S_OK);
    EXPECT_EQ(manager_.Calls("RequestTimeCodeOutput").front(),
              (fakes::KernelCall{"RequestTimeCodeOutput", FakeStudioManager::kNoStream, 0, 1}));
    // Stopped, the interrupt does not advance the time, so the position still reads exactly 4800.
    Interrupts(0x10, 1);
    LONGLONG samples = 0;
    s->Get(&samples);
    EXPECT_EQ(samples, 4800);
    EXPECT_EQ(manager_.Count("SendLTCTimeCode"), 1u);

    ASSERT_EQ(s->SetMode(TarnSM_PLAY), S_OK);
    EXPECT_EQ(s->Set(9600), S_FALSE);
    s->Get(&samples);
    EXPECT_EQ(samples, 4800);
    ASSERT_EQ(s->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_LOOP)), S_OK);
    EXPECT_EQ(s->Set(9600), S_OK);
    s->Get(&samples);
    EXPECT_EQ(samples, 9600);
}

TEST_F(TransportTest, LoopsWrapByHalfAFrameOrToTheLoopPoint) {
    const LONGLONG in = 100 * kFrame, out = 200 * kFrame, half = kFrame / 2;
    const struct {
        bool reverse, aligned;
        LONGLONG start, expected;
    } cases[] = {
        {false, false, out + half, in + half},
        {false, true, out + half, in},
        // Reverse play also steps back one frame in the same interrupt.
        {true, false, in - half, out - half - kFrame},
        {true, true, in - half, out - kFrame},
    };
    for (const auto& c : cases) {
        FakeStudioManager m;
        auto s = Make(m);
        Impl(s)->Transport().SetFrameAlignedLoops(c.aligned);
        // The start lies outside the loop on purpose: it is set while stopped, and the first
        // interrupt passes before the loop is added, so that the second interrupt, the first one
        // in play, has to wrap.
        s->SetNanotics(c.start);
        m.Interrupt(0x10, 1);
        const CStudio::CLoop loop{in, out, 0};
        if (c.reverse)
            Impl(s)->Transport().AddReverseLoop(loop);
        else
            Impl(s)->Transport().AddForwardLoop(loop);
        s->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | (c.reverse ? TarnSM_REVERSE : 0)));
        m.Interrupt(0x10, 2);
        EXPECT_EQ(Time(s), c.expected) << c.reverse << c.aligned;
    }
}

// Loop points are given in samples and must fit a 64-bit number once multiplied by 47040 ticks.
// 48000 does, as 2,257,920,000; the limits of LONGLONG would overflow, on the negative side too.
TEST_F(TransportTest, LoopPointsReadBackAndOnesTheTickScaleCannotHoldAreRefused) {
    FakeStudioManager m;
    auto s = Make(m);
    LONGLONG samples = 0;
    EXPECT_EQ(Impl(s)->Transport().SetLoopIn(48000), S_OK);
    EXPECT_EQ(Impl(s)->Transport().GetLoopIn(&samples), S_OK);
    EXPECT_EQ(samples, 48000);
    for (LONGLONG bad : {std::numeric_limits<LONGLONG>::max(), std::numeric_limits<LONGLONG>::min()}) {
        EXPECT_EQ(Impl(s)->Transport().SetLoopIn(bad), E_INVALIDARG);
        EXPECT_EQ(Impl(s)->Transport().SetTemporaryLoopOut(bad), E_INVALIDARG);
    }
    // A refused value must leave the earlier loop point as it was.
    EXPECT_EQ(Impl(s)->Transport().GetLoopIn(&samples), S_OK);
    EXPECT_EQ(samples, 48000);
}

// While one cache is still below the threshold the time stands at 0, no track is switched on, and
// the host sees the pause flag added to the play mode it asked for. When the caches are ready,
// both tracks go on in one interrupt.
TEST_F(TransportTest, PlayHoldsPauseUntilEveryCacheIsFilled) {
    auto s = Make(manager_);
    ComPtr<ITarnStudio> studio;
    s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
    studio->RegisterPlaybackStream(0);
    studio->RegisterPlaybackStream(1);
    Sink sink;
    s->SetSynchroAdviseSink(&sink);
    // With no track position from the kernel the time runs freely, one frame an interrupt, which
    // makes the expected times plain to count.
    manager_.computeResult = E_FAIL;
    work_.fillState = IStudioInterruptWork::kCacheBelowThreshold;
    s->SetMode(TarnSM_PLAY);
    Interrupts(0x10, 3);
    EXPECT_EQ(Time(s), 0);
    EXPECT_EQ(manager_.Count("SetPlaybackTrackState"), 0u);
    EXPECT_FALSE(Impl(s)->IsPlaybackReady());
    for (LONG mode : sink.modes) EXPECT_EQ(mode, TarnSM_PLAY | TarnSM_PAUSE);

    work_.fillState = IStudioInterruptWork::kCacheReady;
    Interrupts(0x10, 1);
    EXPECT_TRUE(Impl(s)->IsPlaybackReady());
    EXPECT_EQ(manager_.Count("SetPlaybackTrackState"), 2u);
    EXPECT_EQ(sink.modes.back(), TarnSM_PLAY);
    EXPECT_EQ(Time(s), 0);  // moves from the next interrupt on
    Interrupts(0x10, 2);
    EXPECT_EQ(Time(s), 2 * kFrame);
    // The sink is a local declared after the studio and so destroyed before it. It must be taken
    // off first, or the studio would keep a pointer to a dead object.
    s->SetSynchroAdviseSink(nullptr);
}

// The kernel plays track position `start` at LXI + offset + transit delay: from then on the
// transport reads what plays, whichever side of zero and frame it started from.
TEST_F(TransportTest, PlayFollowsTheTracksFromTheFrameTheyStartFrom) {
    // kSamples is 1920, one frame. The LXI starts far above zero, at 1,920,000,000, so that LXI
    // minus start stays positive for every case.
    constexpr LONGLONG kSamples = kFrame / kTps, kLxi = 1'000'000 * kSamples;
    constexpr ULONG kDelay = 64;
    const struct {
        LONGLONG locate;  // samples
        bool reverse;
        LONGLONG start;  // the tracks' first position
    } cases[] = {
        {10 * kSamples, false, 10 * kSamples},
        {10 * kSamples + kSamples / 2, false, 10 * kSamples},
        {-10 * kSamples, false, -10 * kSamples},
        {-10 * kSamples - kSamples / 2, false, -10 * kSamples},
        // Reverse play moves a frame on the interrupt that starts the tracks.
        {10 * kSamples, true, 9 * kSamples},
        {10 * kSamples + kSamples / 2, true, 9 * kSamples},
    };
    for (const auto& c : cases) {
        FakeStudioManager m;
        m.transitDelay = kDelay;
        auto s = Make(m);
        ComPtr<ITarnStudio> studio;
        s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
        studio->RegisterPlaybackStream(0);
        ULONG count = 0;
        ASSERT_EQ(s->Set(c.locate), S_OK);
        // Raised one frame before the start, still stopped, so that the locate is in place when
        // play is set.
        m.Interrupt(0x10, ++count, kLxi - kSamples);
        ASSERT_EQ(s->SetMode(c.reverse ? static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_REVERSE)
                                       : TarnSM_PLAY),
                  S_OK);
        m.Interrupt(0x10, ++count, kLxi);
        ASSERT_EQ(m.Count("SetPlaybackTrackState"), 1u) << c.locate;
        // A locate between frames starts at the frame nearer zero: 10.5 frames starts at 10 and
        // -10.5 at -10, not -11. Reverse play from 10.5 starts at 9.
        EXPECT_EQ(m.lastTrackStart, c.start) << c.locate;
        // For a start at frame 10, or 19,200 samples, the sum is 1,920,000,000 - 19,200 =
        // 1,919,980,800, so the value sent is that less the delay of 64.
        EXPECT_EQ(m.lastTrackEnd + kDelay, kLxi - c.start) << c.locate;
        for (LONGLONG n = 1; n <= 3; ++n) {
            m.Interrupt(0x10, ++count, kLxi + n * kSamples);
            LONGLONG at = 0;
            s->Get(&at);
            // The position moves one whole frame an interrupt from the frame the tracks started
            // at, not from the locate: a start at 19,200 reads 21,120 after the first interrupt,
            // or 17,280 in reverse.
            EXPECT_EQ(at, c.start + (c.reverse ? -n : n) * kSamples)
                << c.locate << (c.reverse ? " reverse" : "") << ", interrupt " << n;
        }
    }
}

// Every case pauses the tracks and sets the stalled flag; only the notice to the host depends on
// the mode. Looping or rendering, the stall is handled without telling it.
TEST_F(TransportTest, StallPausesAndTellsTheHostOnlyInPlainRealTimePlay) {
    const struct {
        LONG mode;
        tagTarnRunningMode running;
        int stalls;
    } cases[] = {
        {TarnSM_PLAY, TarnRM_REALTIME, 1},
        {TarnSM_PLAY | TarnSM_LOOP, TarnRM_REALTIME, 0},
        {TarnSM_PLAY, TarnRM_RENDER, 0},
    };
    for (const auto& c : cases) {
        FakeStudioManager m;
        m.running = c.running;
        StubWork work;
        auto s = Make(m, 0x10, &work);
        ComPtr<ITarnStudio> studio;
        s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
        studio->RegisterPlaybackStream(0);
        s->SetMode(static_cast<tagTarnSyncMode>(c.mode));
        m.Interrupt(0x10, 1);
        // Makes sure the tracks were running. Otherwise the "off" checked below could not be put
        // down to the stall.
        ASSERT_EQ(m.Calls("SetPlaybackTrackState").back().a, 1);  // tracks on
        work.fillState = IStudioInterruptWork::kCacheStalled;
        m.Interrupt(0x10, 2);
        EXPECT_TRUE(Impl(s)->IsPlaybackStalled());
        EXPECT_EQ(m.Calls("SetPlaybackTrackState").back().a, 0);  // off again
        EXPECT_EQ(work.stalls, c.stalls) << c.mode << " " << c.running;
        // A mode set by the host clears the stalled flag.
        s->SetMode(TarnSM_PAUSE);
        EXPECT_FALSE(Impl(s)->IsPlaybackStalled());
    }
    EXPECT_TRUE(Log().Contains("Playback stall at"));
}

// A stall is the playback's want of data: the record that runs beside it goes on through the
// pause and the wait for the caches, and is not placed anew; at the start both wait together.
TEST_F(TransportTest, AStallLeavesARunningRecordAlone) {
    auto s = Make(manager_);
    ComPtr<ITarnStudio> studio;
    s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
    studio->RegisterPlaybackStream(0);
    studio->RegisterRecordStream(0);
    work_.fillState = IStudioInterruptWork::kCacheBelowThreshold;
    s->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_RECORD));
    Interrupts(0x10, 2);
    // Record must not start ahead of playback, so it stays off as long as the caches are filling.
    EXPECT_EQ(manager_.Count("SetRecordTrackState"), 0u);  // waits for the caches
    work_.fillState = IStudioInterruptWork::kCacheReady;
    Interrupts(0x10, 1);
    ASSERT_EQ(manager_.Count("SetRecordTrackState"), 1u);
    ASSERT_EQ(manager_.Calls("SetRecordTrackState").back().a, 1);

    // Clears the calls of the start, so that the counts below cover only the stall and the
    // recovery from it.
    manager_.Clear();
    work_.fillState = IStudioInterruptWork::kCacheStalled;
    // The stall takes one interrupt, the wait for the caches two and the restart two. Over these
    // five, playback changes state twice and record not at all.
    Interrupts(0x10, 1);
    work_.fillState = IStudioInterruptWork::kCacheBelowThreshold;
    Interrupts(0x10, 2);
    work_.fillState = IStudioInterruptWork::kCacheReady;
    Interrupts(0x10, 2);
    EXPECT_EQ(manager_.Calls("SetPlaybackTrackState").size(), 2u);  // off, then on again
    EXPECT_EQ(manager_.Count("SetRecordTrackState"), 0u);

    // The user's pause does stop it.
    s->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_RECORD | TarnSM_PAUSE));
    Interrupts(0x10, 1);
    ASSERT_EQ(manager_.Count("SetRecordTrackState"), 1u);
    EXPECT_EQ(manager_.Calls("SetRecordTrackState").back().a, 0);
}

// In fine-request mode the sync interrupt leaves the running tracks' caches alone: the
// playback interrupt of every period refills them, so that play never starves.
TEST_F(TransportTest, InFineRequestModeEveryPlaybackPeriodRefillsTheRunningTracks) {
    std::vector<std::string> debug;
    // The sink writes into the local `debug`, so it has to be taken off before the test returns.
    platform::SetDebugOutputSink([&](std::string_view text) { debug.emplace_back(text); });
    FineRequestWork work;
    auto s = Make(manager_, 0x10, &work);
    ComPtr<ITarnStudio> studio;
    s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
    studio->RegisterPlaybackStream(0);
    ULONG period = 0;
    const auto playbackPeriod = [&] {
        // The period is played first and then reported, so each refill has to make up for a drain
        // that has already happened.
        work.Period();
        EXPECT_EQ(Impl(s)->Transport().OnPlaybackInterrupt(++period, 0), S_OK);
    };
    // Stopped, nothing is filled.
    playbackPeriod();
    EXPECT_TRUE(work.modes.empty());
    // The period played while stopped found the cache empty and counted as starved. That is
    // expected, and the count starts again for play.
    work.starved = 0;

    ASSERT_EQ(s->SetMode(TarnSM_PLAY), S_OK);
    Interrupts(0x10, 1);  // the sync interrupt fills until the tracks start
    ASSERT_EQ(manager_.Calls("SetPlaybackTrackState").back().a, 1);
    ASSERT_EQ(work.fills, 1);
    // Two periods to each sync interrupt, ten times over: 20 periods in all, each drained and
    // refilled once. The ready flag, which a period clears, must be set again after every sync
    // interrupt.
    for (int frame = 0; frame < 10; ++frame) {
        playbackPeriod();
        playbackPeriod();
        Interrupts(0x10, 1);
        EXPECT_TRUE(Impl(s)->IsPlaybackReady());
    }
    EXPECT_EQ(work.starved, 0);
    EXPECT_EQ(work.fills, 1 + 20);  // one per period from then on, none from the sync interrupt
    for (LONG mode : work.modes) EXPECT_EQ(mode, TarnSM_PLAY);
    // The period clears the ready flag; the next sync interrupt sets it again.
    playbackPeriod();
    EXPECT_FALSE(Impl(s)->IsPlaybackReady());

    // Periods the studio did not hear of are counted and told.
    period += 3;
    // The last count reported was 22 (one stopped, twenty in the loop, one after it). The count
    // jumps to 25 and is raised once more in the lambda, so the studio hears 26 and has missed 23,
    // 24 and 25.
    playbackPeriod();
    EXPECT_EQ(Impl(s)->Transport().MissedPlaybackInterrupts(), 3u);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "\nMissed 3 Playback interrupt(s)\n\n"),
              debug.end());

    // Out of the mode the playback interrupt leaves everything to the sync interrupt.
    work.fineRequest = false;
    // Taken after the mode is switched off. The one extra fill expected below belongs to the sync
    // interrupt; the playback period after it adds none and leaves the ready flag set.
    const int fills = work.fills;
    Interrupts(0x10, 1);
    EXPECT_TRUE(Impl(s)->IsPlaybackReady());
    playbackPeriod();
    EXPECT_EQ(work.fills, fills + 1);
    EXPECT_TRUE(Impl(s)->IsPlaybackReady());
    platform::SetDebugOutputSink(nullptr);
}

// While the kernel's channel is overloaded every interrupt tells the host where it is.
TEST_F(TransportTest, ACommunicationOverloadPostsThePosition) {
    // One interrupt without overload posts nothing, one with overload posts exactly one position.
    // 4800 samples is two and a half frames and is posted unrounded.
    auto s = Make(manager_);
    ASSERT_EQ(s->Set(4800), S_OK);
    Interrupts(0x10, 1);
    EXPECT_TRUE(work_.positions.empty());
    manager_.overload = true;
    Interrupts(0x10, 1);
    EXPECT_EQ(work_.positions, std::vector<LONGLONG>{4800});
}

// The list stands for the complete set of values the transport takes; each must read back
// unchanged. The flags 32, 64, 128, 256 and 4096 are refused alone but accepted with 1 added, as
// 33, 65, 129, 257 and 4097.
TEST_F(TransportTest, SetModeAcceptsExactlyTheTransportValues) {
    auto s = Make(manager_);
    const LONG accepted[] = {0,  1,  2,  3,   4,   5,   6,   7,    8,    12,   16,   20,  33,
                             37, 65, 69, 97,  101, 129, 133, 193,  197,  257,  4097, 4101,
                             4161, 4165};
    for (LONG mode : accepted) {
        EXPECT_EQ(s->SetMode(static_cast<tagTarnSyncMode>(mode)), S_OK) << mode;
        tagTarnSyncMode now{};
        s->GetMode(&now);
        EXPECT_EQ(now, mode);
    }
    // Play is set first so that a refused value can be seen to leave the current mode in place.
    s->SetMode(TarnSM_PLAY);
    for (LONG mode : {9, 32, 64, 128, 256, 4096, static_cast<LONG>(TarnSM_ERROR)}) {
        EXPECT_EQ(s->SetMode(static_cast<tagTarnSyncMode>(mode)), E_FAIL) << mode;
        tagTarnSyncMode now{};
        s->GetMode(&now);
        EXPECT_EQ(now, TarnSM_PLAY);
    }
}

TEST_F(TransportTest, SetModeSetsTheSpeedRatioAndResetsTheHostPositionInRender) {
    const struct {
        LONG mode;
        float ratio;
    } cases[] = {{1, 1.0f},  {257, 1.0f}, {5, 0.0f},  {0, 0.0f},   {4, 0.0f},
                 {33, 0.5f}, {8, 0.5f},   {129, 0.5f}, {65, -1.0f}, {4097, 0.5f}};
    auto s = Make(manager_);
    for (const auto& c : cases) {
        // The ratio is put back to 0.5 before each mode. A row that expects 0.5 is a mode that
        // leaves the ratio alone; 1, 0 and -1 are set by the mode itself.
        s->SetSpeedRatio(0.5f);
        s->SetMode(static_cast<tagTarnSyncMode>(c.mode));
        FLOAT ratio = 9;
        s->GetSpeedRatio(&ratio);
        EXPECT_FLOAT_EQ(ratio, c.ratio) << c.mode;
    }
    // None of the changes above reset the host position. Once the manager reports rendering, the
    // three changes that follow give two resets.
    EXPECT_EQ(manager_.Count("ResetHostSamplePosition"), 0u);
    manager_.running = TarnRM_RENDER;
    s->SetMode(TarnSM_PLAY);
    s->SetMode(TarnSM_STOP);
    s->SetMode(TarnSM_RECORD);
    EXPECT_EQ(manager_.Count("ResetHostSamplePosition"), 2u);
}

// At best quality the code halves as the rate doubles: 8 at 48 kHz, 4 at 96 kHz, 2 at 192 kHz, and
// 1 at 352.8 kHz. Improved starts lower, at 2 for 44.1 kHz and 1 for 96 kHz.
TEST_F(TransportTest, ScrubQualityCodesFollowTheRate) {
    const struct {
        tagTarnSamplingRate rate;
        tagTarnScrubQuality quality;
        LONG code;
    } cases[] = {
        {TarnSR_96000, TarnSQ_BEST, 4},     {TarnSR_352800, TarnSQ_BEST, 1},
        {TarnSR_48000, TarnSQ_BEST, 8},     {TarnSR_192000, TarnSQ_BEST, 2},
        {TarnSR_44100, TarnSQ_IMPROVED, 2}, {TarnSR_96000, TarnSQ_IMPROVED, 1},
        {TarnSR_48000, TarnSQ_STANDARD, 1},
    };
    for (const auto& c : cases) {
        FakeStudioManager m;
        m.rate = c.rate;
        auto s = Make(m);
        ComPtr<ITarnStudio> studio;
        s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
        studio->RegisterPlaybackStream(3);
        studio->RegisterPlaybackStream(4);
        EXPECT_EQ(Impl(s)->Transport().SetScrubQuality(c.quality), S_OK);
        const auto sent = m.Calls("SetScrubQuality");
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].a, c.code) << c.rate << " " << c.quality;
        // Each stream is also told to use the scrub quality; entry 1 is the second registered
        // stream, number 4.
        EXPECT_EQ(m.Calls("SetPlaybackTrackScrubQuality")[1],
                  (fakes::KernelCall{"SetPlaybackTrackScrubQuality", 4, 1, 0}));
    }
    auto s = Make(manager_);
    EXPECT_EQ(Impl(s)->Transport().SetScrubQuality(static_cast<tagTarnScrubQuality>(3)),
              E_INVALIDARG);
}

// The wish is best quality in every row, and the check lowers it by what the platform can carry.
// One platform goes by clips alone. On the host platform speed counts as well: two clips get best
// at 1.0, improved at 1.5 and standard at 2.5. The last rows go by load.
TEST_F(TransportTest, ScrubQualityCheckPerPlatform) {
    const LONG kTessel = TarnPT_RTXNATIVE;
    const struct {
        LONG platform;
        ULONG clips;
        float ratio;
        float load;
        tagTarnScrubQuality expected;
    } cases[] = {
        {TarnPT_ONDREL, 2, 1.0f, 0, TarnSQ_BEST},  // at the best limit
        {TarnPT_ONDREL, 3, 1.0f, 0, TarnSQ_IMPROVED},
        {TarnPT_ONDREL, 6, 1.0f, 0, TarnSQ_IMPROVED},  // at the improved limit
        {TarnPT_ONDREL, 7, 1.0f, 0, TarnSQ_STANDARD},
        {TarnPT_HOST, 2, 1.0f, 0, TarnSQ_BEST},
        {TarnPT_HOST, 2, 1.5f, 0, TarnSQ_IMPROVED},
        {TarnPT_HOST, 2, 2.5f, 0, TarnSQ_STANDARD},
        {TarnPT_HOST, 3, 1.0f, 0, TarnSQ_IMPROVED},
        {TarnPT_HOST, 3, 1.5f, 0, TarnSQ_STANDARD},
        {TarnPT_HOST, 7, 1.0f, 0, TarnSQ_STANDARD},
        {kTessel, 0, 1.0f, 0.9f, TarnSQ_STANDARD},
        {kTessel, 0, 1.0f, 0.7f, TarnSQ_IMPROVED},  // one step down
        {kTessel, 0, 1.0f, 0.5f, TarnSQ_BEST},
    };
    auto key = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
    ASSERT_TRUE(key);
    // The load rows need this setting, so it is written before any studio is made.
    key.value.SetDword(u"AutoSetScrubQualityInTessel", 1);
    for (const auto& c : cases) {
        FakeStudioManager m;
        m.platform = c.platform;
        // The row's load is split evenly over the two figures the manager reports: 0.9 becomes a
        // load of 0.45 and a peak of 0.45.
        m.load = c.load / 2;
        m.peakLoad = c.load / 2;
        ClipCounter counter;  // outlives the studio, which holds it
        counter.clips = c.clips;
        auto s = Make(m);
        Impl(s)->SetClipCounter(&counter);
        m.Interrupt(0x10, 1, 48000);  // a second of LXI time
        s->SetScrubWishQuality(TarnSQ_BEST);
        s->SetSpeedRatio(c.ratio);
        EXPECT_EQ(Impl(s)->Transport().ScrubQuality(), c.expected)
            << c.platform << " clips " << c.clips << " ratio " << c.ratio << " load " << c.load;
    }
}

// The length starts at 4 units. Zero is refused, and the value before it stays in force.
TEST_F(TransportTest, LoopPlayLengthRefusesZero) {
    auto s = Make(manager_);
    LONG units = 0;
    s->GetLoopPlayLength(&units);
    EXPECT_EQ(units, 4);
    EXPECT_EQ(s->SetLoopPlayLength(0), E_INVALIDARG);
    s->GetLoopPlayLength(&units);
    EXPECT_EQ(units, 4);
    EXPECT_EQ(s->SetLoopPlayLength(3), S_OK);
    s->GetLoopPlayLength(&units);
    EXPECT_EQ(units, 3);
}

// The limit is the back-end's; one it could not give is a failure with nothing passed off as it.
TEST_F(TransportTest, VarispeedLimitIsTheBackEndsAndAFailureIsNoSuccess) {
    auto s = Make(manager_);
    ULONG limit = 0;
    EXPECT_EQ(s->GetVarispeedLimit(&limit), S_OK);
    EXPECT_EQ(limit, 8u);
    manager_.varispeedLimitResult = E_FAIL;
    // 77 is neither the limit nor the value expected on failure, so reading 0 afterwards proves
    // that the failing call wrote to the output.
    limit = 77;
    EXPECT_EQ(s->GetVarispeedLimit(&limit), E_FAIL);
    EXPECT_EQ(limit, 0u);
    EXPECT_EQ(s->GetVarispeedLimit(nullptr), E_POINTER);
}

// Leaving varispeed, the tracks are not realigned at once. The first interrupt puts the time on a
// whole frame and arms the countdown, the second sends nothing, and the third sends an offset for
// every track and applies them together.
TEST_F(TransportTest, VideoMachineRealignsAfterVarispeed) {
    auto s = Make(manager_);
    ComPtr<ITarnStudio> studio;
    s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
    studio->RegisterPlaybackStream(0);
    studio->RegisterPlaybackStream(1);
    manager_.kernelPosition = 500000;
    s->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_VARISPEED));
    Interrupts(0x10, 2);
    s->SetMode(TarnSM_PLAY);
    Interrupts(0x10, 1);  // countdown armed at 2, internal time on a frame
    EXPECT_EQ(Time(s) % kFrame, 0);
    Interrupts(0x10, 1);
    EXPECT_EQ(manager_.Count("SetPlaybackTrackOffset"), 0u);
    manager_.Clear();
    Interrupts(0x10, 1);
    const auto offsets = manager_.Calls("SetPlaybackTrackOffset");
    ASSERT_EQ(offsets.size(), 2u);
    // The offset is the kernel's position less the studio's in samples: at a studio time of 5760
    // samples it would be 500000 - 5760 = 494240.
    EXPECT_EQ(offsets[0].a, 500000 - Time(s) / kTps);
    EXPECT_EQ(manager_.Count("ApplyPlaybackTrackOffsets"), 1u);
}

// A pending offset of 480 samples raises the time by 480 in both directions, while the tracks get
// +480 in reverse and -480 forward. From frame 50, reverse ends at frame 49 plus 480 samples and
// forward at frame 50 plus 480, since forward play does not step on its first interrupt.
TEST_F(TransportTest, PendingOffsetMovesTracksAndTime) {
    const struct {
        LONG mode;
        LONGLONG sign;
        LONGLONG step;
    } cases[] = {
        {TarnSM_PLAY | TarnSM_REVERSE, +1, -kFrame},
        {TarnSM_PLAY, -1, 0},
    };
    for (const auto& c : cases) {
        FakeStudioManager m;
        // Without a track position from the kernel the studio's own time is what moves, so the
        // offset shows up in it directly.
        m.computeResult = E_FAIL;
        auto s = Make(m);
        ComPtr<ITarnStudio> studio;
        s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
        studio->RegisterPlaybackStream(5);
        s->SetNanotics(50 * kFrame);
        m.Interrupt(0x10, 1);
        s->SetMode(static_cast<tagTarnSyncMode>(c.mode));
        Impl(s)->Player().SetPendingOffset(480 * kTps);
        m.Interrupt(0x10, 2);
        EXPECT_EQ(m.Calls("SetPlaybackTrackOffset"),
                  (std::vector<fakes::KernelCall>{{"SetPlaybackTrackOffset", 5, c.sign * 480, 0}}));
        EXPECT_EQ(m.Count("ApplyPlaybackTrackOffsets"), 1u);
        EXPECT_EQ(Time(s), 50 * kFrame + c.step + 480 * kTps);
        m.Interrupt(0x10, 3);
        EXPECT_EQ(m.Count("SetPlaybackTrackOffset"), 1u);  // applied once
    }
}

// Switching tracks needs playback processing suspended. The changes of one interrupt, four
// playback and two record tracks, must share one stop and one start instead of suspending for each
// track.
TEST_F(TransportTest, TrackStatesAreSentOnlyOnChangeInOneSuspendPair) {
    auto s = Make(manager_);
    ComPtr<ITarnStudio> studio;
    s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
    for (ULONG i = 0; i < 4; ++i) studio->RegisterPlaybackStream(i);
    studio->RegisterRecordStream(0);
    studio->RegisterRecordStream(1);
    s->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_RECORD));
    Interrupts(0x10, 1);
    EXPECT_EQ(manager_.Count("StopPlaybackProcessing"), 1u);
    EXPECT_EQ(manager_.Count("StartPlaybackProcessing"), 1u);
    for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(manager_.Count("SetPlaybackTrackState", i), 1u);
    EXPECT_EQ(manager_.Count("SetRecordTrackState"), 2u);

    manager_.Clear();
    // With nothing changing, five interrupts may make only these housekeeping calls. Any state,
    // offset or suspend call here would mean that unchanged states are sent again.
    Interrupts(0x10, 5);
    for (const auto& call : manager_.calls) {
        const std::string op = call.op;
        EXPECT_TRUE(op == "ComputePlaybackTrackPosition" || op == "CheckCommunicationOverload" ||
                    op == "PurgeSilentCrosspoints")
            << op;
    }

    manager_.Clear();
    s->SetMode(TarnSM_STOP);
    Interrupts(0x10, 1);
    EXPECT_EQ(manager_.Count("StopPlaybackProcessing"), 1u);
    EXPECT_EQ(manager_.Count("StartPlaybackProcessing"), 1u);
    for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(manager_.Count("SetPlaybackTrackState", i), 1u);
    for (const auto& call : manager_.Calls("SetRecordTrackState")) EXPECT_EQ(call.a, 0);
    EXPECT_EQ(manager_.Count("SetRecordTrackState"), 2u);
}

// Runs the same start with an I/O latency of 0 and of 480 samples and compares the start positions
// sent. Only stream 0, whose group flag is set, starts 480 samples later; stream 1 gets the same
// position both times.
TEST_F(TransportTest, RecordStartAddsTheIOLatencyAfterTheAlignmentDelays) {
    // Stream 0 is in the group that starts at the early position, stream 1 is not.
    std::vector<LONGLONG> sent[2];
    for (ULONG latency : {0u, 480u}) {
        SCOPED_TRACE(latency);
        FakeStudioManager m;
        m.ioLatency = latency;
        m.groupFlags = {1, 0};
        auto s = Make(m);
        ComPtr<ITarnStudio> studio;
        s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
        studio->RegisterRecordStream(0);
        studio->RegisterRecordStream(1);
        s->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_RECORD));
        m.Interrupt(0x10, 1);
        std::vector<std::string> order;
        for (const auto& call : m.calls) {
            const std::string op = call.op;
            // Keeps the calls that set something on a record track, in the order made. rfind with
            // position 0 tests whether the name begins with "Set".
            if (op.find("RecordTrack") == std::string::npos || op.rfind("Set", 0) != 0) continue;
            order.push_back(op + " " + std::to_string(call.stream) + " " +
                            std::to_string(call.a));
            // Index 0 holds the positions sent without latency and index 1 those with it; b is the
            // start position in this call.
            if (op == "SetRecordTrackState") sent[latency != 0].push_back(call.b);
        }
        // For each stream both delays must be in place before the track is switched on.
        EXPECT_EQ(order, (std::vector<std::string>{"SetRecordTrackAlignmentDelay 0 0",
                                                   "SetRecordTrackMaxAlignmentDelay 0 0",
                                                   "SetRecordTrackState 0 1",
                                                   "SetRecordTrackAlignmentDelay 1 0",
                                                   "SetRecordTrackMaxAlignmentDelay 1 0",
                                                   "SetRecordTrackState 1 1"}));
    }
    ASSERT_EQ(sent[0].size(), 2u);
    ASSERT_EQ(sent[1].size(), 2u);
    EXPECT_EQ(sent[1][0] - sent[0][0], 480);
    EXPECT_EQ(sent[1][1], sent[0][1]);
}

// When processing cannot be suspended, no track state is sent and no start is made for a stop that
// failed. The change stays due, and the next interrupt makes it without the mode being set again.
TEST_F(TransportTest, RefusedSuspendSkipsTheChangeUntilItCanBeMade) {
    auto s = Make(manager_);
    ComPtr<ITarnStudio> studio;
    s->QueryInterface(IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
    studio->RegisterPlaybackStream(0);
    manager_.stopProcessingResult = E_FAIL;
    s->SetMode(TarnSM_PLAY);
    Interrupts(0x10, 2);
    EXPECT_EQ(manager_.Count("SetPlaybackTrackState"), 0u);
    EXPECT_EQ(manager_.Count("StartPlaybackProcessing"), 0u);
    manager_.stopProcessingResult = S_OK;
    Interrupts(0x10, 1);
    EXPECT_EQ(manager_.Count("SetPlaybackTrackState"), 1u);
}

// ---- the stop-wait never waits on the interrupt thread

TEST_F(TransportTest, AHostStopWaitsForTheNextInterruptsFlush) {
    auto s = Make(manager_);
    // Long enough that the test can pass quickly only if an interrupt ends the wait.
    Impl(s)->Transport().SetStopWaitTimeout(60000);
    std::atomic<bool> done{false};
    std::thread host([&] {
        s->SetMode(TarnSM_STOP);
        done.store(true);
    });
    // Interrupts are raised until the host's call returns, because a single one could come before
    // the host thread has begun to stop and would then not release it.
    while (!done.load()) {
        Interrupts(0x10, 1);
        std::this_thread::yield();
    }
    host.join();
    // The number of interrupts depends on thread timing, so only a lower bound can be checked.
    EXPECT_GE(work_.flushes.load(), 1);
    EXPECT_FALSE(Log().Contains("Cancel Timeout"));
}

// The stop is made inside an interrupt, where waiting for the next one would hold up that very
// interrupt. The mode and ratio change at once, the stop-wait stays pending, and the following
// interrupt flushes and clears it.
TEST_F(TransportTest, AutoStopWithoutSinkStopsFromTheInterrupt) {
    auto s = Make(manager_);
    Impl(s)->Transport().SetStopWaitTimeout(60000);  // a wait here would hold the test a minute
    manager_.computeResult = E_FAIL;
    manager_.trackPosition = 1 << 30;
    s->SetMode(TarnSM_PLAY);
    // Three frames, or 5760 samples. The first interrupt gets the tracks ready at time 0 and the
    // next three reach the stop point exactly.
    s->AutoStopAt(3 * 1920);
    Interrupts(0x10, 4);  // ready, then three frames
    tagTarnSyncMode mode{};
    s->GetMode(&mode);
    EXPECT_EQ(mode, TarnSM_STOP);
    EXPECT_EQ(Time(s), 3 * kFrame);
    FLOAT ratio = 1;
    s->GetSpeedRatio(&ratio);
    EXPECT_EQ(ratio, 0.0f);
    EXPECT_TRUE(Impl(s)->Transport().IsStopWaitPending());
    EXPECT_EQ(work_.flushes.load(), 0);
    Interrupts(0x10, 1);
    EXPECT_FALSE(Impl(s)->Transport().IsStopWaitPending());
    EXPECT_EQ(work_.flushes.load(), 1);
    EXPECT_FALSE(Log().Contains("Cancel Timeout"));
}

// The sink answers the studio's request with S_OK, so at the stop point the mode stays play,
// although the time has reached the frame asked for.
TEST_F(TransportTest, AutoStopAsksTheSinkFirst) {
    auto s = Make(manager_);
    Sink sink;
    s->SetSynchroAdviseSink(&sink);
    manager_.computeResult = E_FAIL;
    s->SetMode(TarnSM_PLAY);
    s->AutoStopAt(1920);
    Interrupts(0x10, 2);
    tagTarnSyncMode mode{};
    s->GetMode(&mode);
    EXPECT_EQ(mode, TarnSM_PLAY);  // the host took it over
    EXPECT_EQ(Time(s), kFrame);
    s->SetSynchroAdviseSink(nullptr);
}

TEST_F(TransportTest, ASinkStoppingItsOwnStudioIsFlushedInTheSameInterrupt) {
    auto s = Make(manager_);
    Impl(s)->Transport().SetStopWaitTimeout(60000);
    Sink sink;
    sink.onInterrupt = [&] {
        // Stops in the second interrupt only, when play is already running; the first one readies
        // it.
        if (sink.modes.size() == 2) {
            EXPECT_EQ(s->SetMode(TarnSM_STOP), S_OK);
        }
    };
    s->SetSynchroAdviseSink(&sink);
    s->SetMode(TarnSM_PLAY);
    Interrupts(0x10, 2);
    // The callback runs before the flush within an interrupt, so the stop is flushed by the
    // interrupt it was made in. Had SetMode waited inside the callback, the interrupt could not
    // have gone on to flush.
    EXPECT_FALSE(Impl(s)->Transport().IsStopWaitPending());
    EXPECT_EQ(work_.flushes.load(), 1);
    EXPECT_FALSE(Log().Contains("Cancel Timeout"));
    s->SetSynchroAdviseSink(nullptr);
}

// Studio b is stopped from inside an interrupt of studio a, so this call must not wait either,
// even though the interrupt belongs to another studio. The flush of b is left to b's own next
// interrupt.
TEST_F(TransportTest, OneStudiosSinkStoppingAnotherReturnsAndTheOtherFlushes) {
    auto a = Make(manager_, 0x10);
    StubWork otherWork;
    auto b = Make(manager_, 0x20, &otherWork);
    Impl(b)->Transport().SetStopWaitTimeout(60000);
    b->SetMode(TarnSM_PLAY);
    Sink sink;
    sink.onInterrupt = [&] { EXPECT_EQ(b->SetMode(TarnSM_STOP), S_OK); };
    a->SetSynchroAdviseSink(&sink);
    manager_.Interrupt(0x10, 1);
    EXPECT_TRUE(Impl(b)->Transport().IsStopWaitPending());
    manager_.Interrupt(0x20, 1);
    EXPECT_FALSE(Impl(b)->Transport().IsStopWaitPending());
    EXPECT_EQ(otherWork.flushes.load(), 1);
    EXPECT_FALSE(Log().Contains("Cancel Timeout"));
    a->SetSynchroAdviseSink(nullptr);
}

// ---- position reads

TEST_F(TransportTest, OutputTimeReadsTheHistoryAtTheLatency) {
    // The transit delay of 3840 samples makes two frames of latency. The time ran one frame an
    // interrupt, so the output time lies two frames back in the history, the previous one three
    // and the next one one.
    manager_.capacity = 32000 * 10;
    manager_.transitDelay = 2 * 1920;  // two frames
    auto s = Make(manager_);
    s->SetMode(TarnSM_RECORD);
    Interrupts(0x10, 10);
    ASSERT_EQ(Impl(s)->Transport().LatencyFrames(), 2u);
    const LONGLONG now = Time(s);
    const struct {
        tagTarnGetTimeMode mode;
        LONGLONG expected;
    } cases[] = {
        {TarnGTM_INTERNALTIME, now},
        {TarnGTM_OUTPUTTIME, now - 2 * kFrame},
        {TarnGTM_OUTPUTTIME_NOROUND, now - 2 * kFrame},
        {TarnGTM_PREVIOUS_OUTPUTTIME, now - 3 * kFrame},
        {TarnGTM_NEXT_OUTPUTTIME_NOROUND, now - kFrame},
    };
    for (const auto& c : cases) {
        LONGLONG ticks = 0;
        s->GetNanoticsEx(c.mode, &ticks);
        EXPECT_EQ(ticks, c.expected) << c.mode;
    }
    // GetEx gives the same moment as GetNanoticsEx, in samples instead of ticks.
    LONGLONG samples = 0;
    s->GetEx(TarnGTM_OUTPUTTIME, &samples);
    EXPECT_EQ(samples, (now - 2 * kFrame) / kTps);
    LONG delay = 0;
    s->GetFrameDelay(&delay);
    EXPECT_EQ(delay, 2 * 1920);

    // A stop goes back to the time that was heard.
    s->SetMode(TarnSM_STOP);
    EXPECT_EQ(Time(s), now - 2 * kFrame);
}

// Streams 0 to 383 have a delay; 384 is refused, and so is a missing output pointer. The track
// mode is kept as on or off: 5 goes in and 1 comes back.
TEST_F(TransportTest, StreamDelayAndTrackMode) {
    auto s = Make(manager_);
    EXPECT_EQ(s->SetStreamDelay(383, 7), S_OK);
    EXPECT_EQ(s->SetStreamDelay(384, 7), E_INVALIDARG);
    LONG v = 0;
    EXPECT_EQ(s->GetStreamDelay(383, &v), S_OK);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(s->GetStreamDelay(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(s->GetTrackMode(nullptr), E_INVALIDARG);
    s->SetTrackMode(5);
    s->GetTrackMode(&v);
    EXPECT_EQ(v, 1);
}

}  // namespace
}  // namespace tarn::studio
