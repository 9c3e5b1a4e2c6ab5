// The native host's playback and record engine: the playback interrupt, render mode, the track
// operations checked sample for sample against the counting pattern, recording, flushes and
// stall reports.

#include "kivo/playback/host_playback.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kivo/playback/tests/playback_fixture.h"
#include "kivo/tmcontrol/host_control.h"
#include "kivo/tmcontrol/host_memory_allocation.h"
#include "platform/testing/allocation_counter.h"

namespace kivo::test {
namespace {

using ::testing::ElementsAre;

// Makes SetPosition callable from the tests, so that PositionsPastFourGigasamples can start the
// engine beyond 2^32 without running the periods up to there.
class TestHostPlayback : public CHostPlayback {
public:
    using CHostPlayback::CHostPlayback;
    using CHostPlaybackBase::SetPosition;
};

// Keeps what the engine reports for a test to look at afterwards. It takes no lock: the engines
// given this reporter run without a report thread, so the lists fill when the test itself calls
// DrainReports.
class CountingReporter final : public HostPlaybackReporter {
public:
    // The view is copied into a string, since the text behind it need not outlive the call.
    void LogError(std::string_view line) override { lines.emplace_back(line); }
    void ReportEvent(DWORD code) override { events.push_back(code); }
    std::vector<std::string> lines;
    std::vector<DWORD> events;
};

// Two views of one arena allocation: the header at its start and the samples behind it. It owns
// nothing, so copies are cheap and the pointers hold as long as the fixture's arena does.
struct Packet {
    KernelAudioPacketHeader* header = nullptr;
    float* samples = nullptr;
};

// Runs one engine on the test's own thread with a known pattern as media: the sample at media
// position x has the value PatternAt(x), so what is played or recorded shows which position it
// came from. A test calls Make, queues packets, starts tracks, then steps with Period and looks at
// Out, Recorded, signals_ and the reporter. Make may be called again within a test for the next
// case.
class HostPlaybackTest : public ScopedIpcTest {
public:
    static constexpr std::uint32_t kChannels = 8;

    // The engine goes first, while the IPC scope its named event lives in still exists and before
    // the memory it uses is destroyed.
    void TearDown() override {
        engine_.reset();
        ScopedIpcTest::TearDown();
    }

    // Builds and starts a fresh engine. The order is fixed: construct, Init with the frame, then
    // the sampling rate with its mode. The period length is known only after that, which is why P
    // asks the engine for it.
    void Make(std::uint32_t frame, bool render = false, std::uint32_t rate = 48000, LONG mode = 0) {
        environment_.addresses = &dsp::ProcessCoreAddressSpace();
        environment_.memory = &memory_;
        environment_.printer = &printer_;
        HostPlaybackSettings settings;
        settings.renderMode = render;
        settings.reporter = &reporter_;
        // Without a report thread the stall reports wait inside the engine until DrainReports is
        // called, so the number of lines a test sees does not depend on timing.
        settings.reportThread = false;
        // The callback captures nothing and gets the fixture back through signalUser. The map
        // starts a new header at 0, so the count is the number of times that packet was given
        // back.
        settings.signalPacket = [](void* user, KernelAudioPacketHeader* packet) {
            ++static_cast<HostPlaybackTest*>(user)->signals_[packet];
        };
        settings.signalUser = this;
        engine_ = std::make_unique<TestHostPlayback>(kChannels, kChannels, environment_, settings);
        ASSERT_TRUE(engine_->IsValid());
        ASSERT_EQ(engine_->Init(frame), 0);
        ASSERT_EQ(engine_->SetSamplingRate(rate, mode), 0);
    }

    std::uint32_t P() const { return engine_->PeriodLength(); }

    // Allocates and fills in a packet without queueing it. The start is the lowest media position
    // also for a reverse packet. Record tests pass fill = false, which leaves the samples zero, so
    // that a pattern found there later was written by the engine.
    Packet MakePacket(std::uint32_t track, std::int64_t start, std::uint32_t length,
                      std::uint32_t direction = kPacketAhead, bool fill = true) {
        // Four bytes a sample behind the fixed overhead: 256 samples need the overhead plus 1024
        // bytes.
        const std::uint32_t bytes = kKernelAudioPacketOverhead + length * 4;
        const std::uint32_t handle = arena_.Alloc(bytes);
        EXPECT_NE(handle, 0u);
        auto* header = static_cast<KernelAudioPacketHeader*>(arena_.Map(handle, bytes));
        // Clears the fields not set below, the done mark among them, whatever the arena memory
        // held before.
        std::memset(header, 0, bytes);
        header->headerSize = kKernelAudioPacketHeaderSize;
        header->content = kPacketContentSamples;
        header->trackIndex = track;
        header->start = start;
        header->byteLength = length * 4;
        header->direction = direction;
        Packet packet{header, reinterpret_cast<float*>(reinterpret_cast<char*>(header) +
                                                       kPacketSamplesOffset)};
        if (fill) {
            const std::vector<float> run = PatternRun(start, length);
            std::memcpy(packet.samples, run.data(), length * 4);
        }
        return packet;
    }
    // Queues a filled playback packet. It uses EXPECT, not ASSERT, because a function that returns
    // a value cannot leave through a fatal assertion.
    Packet Add(std::uint32_t track, std::int64_t start, std::uint32_t length,
               std::uint32_t direction = kPacketAhead) {
        Packet packet = MakePacket(track, start, length, direction);
        EXPECT_EQ(engine_->AddPlaybackPacket(packet.header), 0);
        return packet;
    }
    // Queues packets that follow each other without a gap: start 0, length 1024 and count 2 cover
    // the positions 0 to 2047.
    void AddRun(std::uint32_t track, std::int64_t start, std::uint32_t length, int count) {
        for (int i = 0; i < count; ++i) Add(track, start + std::int64_t{i} * length, length);
    }
    // Plays from media position `position` once the engine reaches `engineStart`: track time
    // counts in media positions.
    void Play(std::uint32_t track, std::int64_t position = 0, std::int64_t engineStart = 0) {
        ASSERT_EQ(engine_->SetPlaybackTrackPosition(track, position), 0);
        // The difference carries media positions over to engine time. For position 10000 at engine
        // time 512 it is 512 - 10000 = -9488, and 10000 - 9488 is 512 again.
        ASSERT_EQ(
            engine_->SetPlaybackTrackState(track, FALSE, position, engineStart - position, FALSE),
            0);
    }
    // One period; the record lives hold the pattern at the engine's sample positions, as if
    // the kernels had written them.
    void Period() {
        engine_->PlaybackPeriod();
        // Read between the two halves, the engine position is still that of this period's first
        // sample: with a frame of 256 it is 0 in the first period and 256 in the second. The
        // buffers must be filled before RecordPeriod, which takes its samples from them.
        const std::vector<float> run = PatternRun(engine_->GetHostSamplePosition(), P());
        for (std::uint32_t t = 0; t < engine_->RecordTrackCount(); ++t) {
            std::memcpy(engine_->RecordTrackBuffer(t), run.data(), P() * 4);
        }
        engine_->RecordPeriod();
    }
    // Returns a copy of the track's latest period, so a later period cannot change what a test is
    // comparing.
    std::vector<float> Out(std::uint32_t track = 0) {
        const float* at = engine_->TrackBuffer(track);
        return {at, at + P()};
    }
    // The length comes from the header, where the engine keeps the bytes filled and not the
    // capacity: a packet closed after 45 samples has a byte length of 180 and gives 45 values.
    std::vector<float> Recorded(const Packet& packet) {
        return {packet.samples, packet.samples + packet.header->byteLength / 4};
    }

    // Members are destroyed in reverse order, so the arena, declared first, outlives the memory
    // wrapper and the engine that use it.
    CHostMemoryAllocation arena_{CHostMemoryAllocation::Settings{16u << 20, 64u << 20}};
    CHostCoreMemory memory_{arena_};
    LinePrinter printer_;
    CountingReporter reporter_;
    PlaybackEnvironment environment_;
    // Times each packet was given back, by header. Looking up with [] inserts a 0 entry, so a test
    // that a packet has not come back uses count() instead.
    std::map<KernelAudioPacketHeader*, int> signals_;
    // Run before each period of a scenario.
    std::function<void(HostPlaybackTest&, int)> at;
    std::unique_ptr<TestHostPlayback> engine_;
};

// ---- the playback interrupt -----------------------------------------------------------------

TEST_F(HostPlaybackTest, InterruptDividerFollowsTheFrame) {
    struct Case {
        std::uint32_t frame, divider, samples;
    };
    // The divider is the smallest number of frames that reaches 1024 samples. For 96, ten frames
    // give 960, which is too few, so it takes eleven and 1056 samples; for 125, eight give 1000,
    // so nine and 1125.
    for (const Case c : {Case{256, 4, 1024}, Case{96, 11, 1056}, Case{64, 16, 1024},
                         Case{1000 / 8, 9, 1125}, Case{512, 2, 1024}}) {
        SCOPED_TRACE(c.frame);
        Make(c.frame);
        EXPECT_EQ(engine_->InterruptDivider(), c.divider);
        PlaybackInterruptInfo info{};
        ASSERT_EQ(engine_->GetInterruptInfo(&info), 0);
        EXPECT_EQ(info.samplesPerPeriod, c.samples);
        // Make constructs the new engine before the assignment destroys the old one, so without
        // this reset two engines would exist at once.
        engine_.reset();
    }
}

TEST_F(HostPlaybackTest, InterruptBlockAfterPeriods) {
    Make(256);
    PlaybackInterruptInfo info{};
    EXPECT_EQ(engine_->GetInterruptInfo(nullptr), -1);
    auto event = platform::NamedEvent::Open(u"Native_Playback_Event0");
    ASSERT_TRUE(event);
    // With a divider of 4 the interrupt comes at the fourth and the eighth period. The ninth shows
    // that the block then stays as the last interrupt left it: count 2 and position 7 * 256 =
    // 1792.
    for (int i = 0; i < 9; ++i) Period();
    ASSERT_EQ(engine_->GetInterruptInfo(&info), 0);
    EXPECT_EQ(std::u16string(info.eventName), u"Native_Playback_Event0");
    EXPECT_EQ(info.periodCount, 2u);
    // Set at the eighth period, whose first sample is 7 periods in.
    EXPECT_EQ(info.periodPosition, 7 * 256);
    EXPECT_EQ(info.samplesPerPeriod, 1024u);
    EXPECT_TRUE(event->IsSet());
}

TEST_F(HostPlaybackTest, RenderModeHasNoInterrupt) {
    Make(256, true);
    PlaybackInterruptInfo info{};
    EXPECT_EQ(engine_->GetInterruptInfo(&info), E_FAIL);
    EXPECT_EQ(engine_->EventIndex(), -1);
}

// In live mode the lengths are a snapshot taken at the interrupt, here each fourth period; in
// render mode, which has no interrupt, they follow each period. The 4096 queued samples therefore
// read as 0 in live mode until the fourth period has run.
TEST_F(HostPlaybackTest, LengthsAreThoseOfTheLastInterrupt) {
    for (const bool render : {false, true}) {
        SCOPED_TRACE(render);
        Make(256, render);
        AddRun(0, 0, 1024, 4);
        Play(0);
        // Starting at -1, which none of the checks expects, shows whether the call wrote the
        // value.
        LONG forward = -1;
        LONG backward = -1;
        const auto lengths = [&] {
            EXPECT_EQ(engine_->GetPlaybackTrackForwardLength(0, &forward), 0);
            EXPECT_EQ(engine_->GetPlaybackTrackBackwardLength(0, &backward), 0);
        };
        lengths();
        EXPECT_EQ(forward, render ? 4096 : 0);
        Period();
        lengths();
        EXPECT_EQ(forward, render ? 4096 - 256 : 0);
        EXPECT_EQ(backward, render ? 256 : 0);
        // Five periods have now run. Live still reports the fourth: 4096 - 1024 = 3072 ahead and
        // 1024 behind. Render reports 2816 and 1280.
        for (int i = 0; i < 4; ++i) Period();
        lengths();
        // Live: as at the fourth period; render: as now.
        EXPECT_EQ(forward, render ? 4096 - 5 * 256 : 4096 - 4 * 256);
        EXPECT_EQ(backward, render ? 5 * 256 : 4 * 256);
        engine_.reset();
    }
}

TEST_F(HostPlaybackTest, EnginesInTwoProcessesTakeTwoEvents) {
    // One pipe for each step of the handshake, with [0] read and [1] written. The child says its
    // engine is built, the parent lets both run Init at about the same time, the child sends its
    // event index, and the parent releases it once the indices are compared.
    int ready[2], go[2], index[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(index), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    char byte = 0;
    if (child == 0) {
        // Stays 1 unless each step in the child succeeds; the exit status is how the parent learns
        // of a failure there.
        int code = 1;
        {
            CHostMemoryAllocation arena(CHostMemoryAllocation::Settings{4u << 20, 8u << 20});
            CHostCoreMemory memory(arena);
            PlaybackEnvironment environment;
            environment.addresses = &dsp::ProcessCoreAddressSpace();
            environment.memory = &memory;
            CHostPlayback engine(2, 2, environment, HostPlaybackSettings{});
            if (write(ready[1], &byte, 1) == 1 && read(go[0], &byte, 1) == 1 &&
                engine.Init(256) == 0) {
                const std::int32_t mine = engine.EventIndex();
                // The child keeps its engine until released, so its event stays taken while the
                // parent's Init runs and the indices are compared.
                if (write(index[1], &mine, sizeof mine) == sizeof mine &&
                    read(release[0], &byte, 1) == 1) {
                    code = 0;
                }
            }
        }
        // Leaves at once, without running the exit handlers and static destructors copied from the
        // parent. The block above has already destroyed the child's engine and arena.
        _exit(code);
    }
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    environment_.addresses = &dsp::ProcessCoreAddressSpace();
    environment_.memory = &memory_;
    engine_ = std::make_unique<TestHostPlayback>(2, 2, environment_, HostPlaybackSettings{});
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    ASSERT_EQ(engine_->Init(256), 0);
    std::int32_t theirs = -1;
    ASSERT_EQ(read(index[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    // Either process may reach Init first, so the two indices are compared as a set: one has 0 and
    // the other 1, in whichever order.
    EXPECT_EQ((std::set<std::int32_t>{engine_->EventIndex(), theirs}),
              (std::set<std::int32_t>{0, 1}));
    ASSERT_EQ(write(release[1], &byte, 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int* fds : {ready, go, index, release}) {
        close(fds[0]);
        close(fds[1]);
    }
}

// ---- render mode ----------------------------------------------------------------------------

TEST_F(HostPlaybackTest, RenderModeWaitsForATrack) {
    Make(256, true);
    const auto waitUntilWaiting = [&] {
        while (!engine_->IsWaitingForTrack()) std::this_thread::yield();
    };
    // Written by the helper threads and read here only after join, which is what makes the plain
    // variable enough.
    LONG result = -1;
    // Both halves on one thread, as the engine thread runs them (the period lock is its own).
    std::thread period([&] {
        result = engine_->PlaybackPeriod();
        if (result == 0) engine_->RecordPeriod();
    });
    waitUntilWaiting();
    // A waiting engine does not advance, so the track started below plays from its first sample.
    EXPECT_EQ(engine_->GetHostSamplePosition(), 0);
    AddRun(0, 0, 1024, 1);
    Play(0);
    EXPECT_EQ(engine_->StartPlaybackProcessing(), 0);
    period.join();
    EXPECT_EQ(result, 0);
    EXPECT_THAT(Out(), ::testing::ContainerEq(PatternRun(0, 256)));

    // Stopped again: the next period waits until Wake ends it.
    ASSERT_EQ(engine_->SetPlaybackTrackState(0, TRUE, 0, 0, FALSE), 0);
    // The first period after the stop still returns, or this call on the test's own thread would
    // block. The one after it waits, which is why that runs on a thread of its own.
    Period();
    std::thread stopped([&] { result = engine_->PlaybackPeriod(); });
    waitUntilWaiting();
    engine_->Wake();
    stopped.join();
    EXPECT_EQ(result, kHostStop);
    // The stop lasts: after Wake a further period returns kHostStop at once instead of waiting,
    // until Init is called again.
    EXPECT_EQ(engine_->PlaybackPeriod(), kHostStop);
    // A new attach runs again.
    ASSERT_EQ(engine_->Init(256), 0);
    Play(0);
    EXPECT_EQ(engine_->PlaybackPeriod(), 0);
    EXPECT_EQ(engine_->RecordPeriod(), 0);
}

// ---- playback scenarios ---------------------------------------------------------------------

TEST_F(HostPlaybackTest, PlaybackScenarios) {
    // One playback case: setup queues and starts track 0 on a fresh engine, and expected gives the
    // media position that should be heard at each sample of each period.
    struct Scenario {
        const char* name;
        std::function<void(HostPlaybackTest&)> setup;
        int periods;
        // Expected sample k of period p: media position, or -1 for silence.
        std::function<std::int64_t(int p, int k)> expected;
    };
    const Scenario scenarios[] = {
        {"forward",
         [](HostPlaybackTest& t) {
             t.AddRun(0, 0, 1024, 2);
             t.Play(0);
         },
         6, [](int p, int k) { return std::int64_t{p} * 256 + k; }},
        {"start two periods later",
         [](HostPlaybackTest& t) {
             t.AddRun(0, 0, 1024, 2);
             t.Play(0, 0, 512);
         },
         5, [](int p, int k) { return p < 2 ? -1 : std::int64_t{p - 2} * 256 + k; }},
        {"seek: flushed and started again elsewhere",
         [](HostPlaybackTest& t) {
             t.AddRun(0, 0, 1024, 2);
             t.Play(0);
             // The hook runs just before period p, so p == 2 is engine time 512, after two periods
             // have played.
             t.at = [](HostPlaybackTest& u, int p) {
                 if (p != 2) return;
                 // A flush takes two calls, one to ask and one to apply. Both come before the new
                 // run is queued, because a flush gives back what the track holds.
                 ASSERT_EQ(u.engine_->FlushPlaybackTrack(0), 0);
                 ASSERT_EQ(u.engine_->ApplyTrackFlushes(), 0);
                 u.AddRun(0, 10000, 1024, 1);
                 // Media 10000 is tied to engine time 512, the start of period 2, so the expected
                 // position there is 10000 - 512 + 2 * 256 = 10000.
                 u.Play(0, 10000, 512);
             };
         },
         4, [](int p, int k) { return (p < 2 ? 0 : 10000 - 512) + std::int64_t{p} * 256 + k; }},
        {"reverse",
         [](HostPlaybackTest& t) {
             // Reverse packets are queued with the higher positions first. The play position 4096
             // is one past the first sample heard: period 0 starts at 4095, and six periods go
             // down to 2560, still inside the second packet.
             t.Add(0, 3072, 1024, 1);
             t.Add(0, 2048, 1024, 1);
             ASSERT_EQ(t.engine_->SetPlaybackTrackReverse(0, TRUE), 0);
             t.Play(0, 4096);
         },
         6, [](int p, int k) { return 4095 - std::int64_t{p} * 256 - k; }},
        {"skip forward",
         [](HostPlaybackTest& t) {
             t.AddRun(0, 0, 1024, 2);
             t.Play(0);
             // An offset of -100 moves the media 100 samples ahead. The track is silent for two
             // periods and comes back at engine time 512 with position 512 + 100 = 612.
             ASSERT_EQ(t.engine_->SetPlaybackTrackOffset(0, -100), 0);
             ASSERT_EQ(t.engine_->ApplyPlaybackTrackOffsets(), 0);
         },
         4, [](int p, int k) { return p < 2 ? -1 : 612 + std::int64_t{p - 2} * 256 + k; }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        Make(256);
        s.setup(*this);
        for (int p = 0; p < s.periods; ++p) {
            if (at) at(*this, p);
            Period();
            const std::vector<float> out = Out();
            for (int k = 0; k < 256; ++k) {
                // This position hides the fixture's hook of the same name within the loop.
                const std::int64_t at = s.expected(p, k);
                const float want = at < 0 ? 0.0f : PatternAt(at);
                // Comparing the bytes is stricter than ==: a silent sample must be +0.0, and -0.0
                // would fail.
                ASSERT_EQ(std::memcmp(&out[k], &want, 4), 0)
                    << "period " << p << " sample " << k << " want " << at;
            }
        }
        // The seek scenario sets this hook; left in place, it would flush and restart the track in
        // the scenarios that follow.
        at = nullptr;
        engine_.reset();
    }
}

TEST_F(HostPlaybackTest, LoopOfTwoPeriodsThreeTimesThenMuted) {
    Make(512);
    AddRun(0, 0, 1024, 4);
    // 1280 samples are two and a half periods of 512. The loop plays whole periods, so a pass is 2
    // * 512 = 1024 samples, the positions 1024 to 2047 before the loop point at 2048.
    ASSERT_EQ(engine_->SetPlaybackTrackLoopPlayLength(0, 1280), 0);
    ASSERT_EQ(engine_->SetPlaybackTrackLoopStart(0, 2048), 0);
    ASSERT_EQ(engine_->SetPlaybackTrackLoopPlayNumberOfLoop(0, 3), 0);
    ASSERT_EQ(engine_->EnablePlaybackTrackLoopPlay(0, 1), 0);
    Play(0);
    LONGLONG before = 0;
    for (int p = 0; p < 9; ++p) {
        SCOPED_TRACE(p);
        Period();
        const std::vector<float> out = Out();
        // Three passes of two periods are used up after period 5, so the output is silent from
        // period 6 on.
        if (p >= 6) {
            EXPECT_THAT(out, ::testing::Each(0.0f));
            LONGLONG now = 0;
            ASSERT_EQ(engine_->GetPlaybackTrackPosition(0, &now), 0);
            // Compared for a difference and not for growth, since the position of a looping track
            // may also jump back.
            EXPECT_NE(now, before) << "a muted loop still consumes";
            before = now;
            continue;
        }
        // 1024 samples ending at the loop point: [1024, 1536) then [1536, 2048).
        const std::int64_t first = p % 2 == 0 ? 1024 : 1536;
        std::vector<float> want = PatternRun(first, 512);
        for (int j = 0; j < 64; ++j) {
            // Each pass fades in over its first 64 samples and out over its last 64. The factor is
            // j / 64, so the pass's first sample and its last, want[511] of the second period, are
            // both 0.
            if (p % 2 == 0) want[j] *= static_cast<float>(j) / 64.0f;
            if (p % 2 == 1) want[511 - j] *= static_cast<float>(j) / 64.0f;
        }
        EXPECT_EQ(FirstDifference(out.data(), want.data(), 512), -1);
        ASSERT_EQ(engine_->GetPlaybackTrackPosition(0, &before), 0);
    }
}

TEST_F(HostPlaybackTest, AResetTrackLoopsTheLast5120SamplesBeforeItsLoopPoint) {
    // Frame 64 at 1FS: 5120 samples are 80 periods. A track is reset when made and when
    // flushed; either way, without a loop length of its own it loops 5120 samples.
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "after a flush" : "as made");
        Make(64);
        if (flushed) {
            // Sets another length first, so that finding 5120 below shows the flush put it back.
            ASSERT_EQ(engine_->SetPlaybackTrackLoopPlayLength(0, 1280), 0);
            ASSERT_EQ(engine_->FlushPlaybackTrack(0), 0);
            ASSERT_EQ(engine_->ApplyTrackFlushes(), 0);
        }
        const PlaybackTrackVars& v = *engine_->PlaybackVars(0);
        EXPECT_EQ(v.loopLength, 5120);
        EXPECT_EQ(v.loopPeriods, 80);
        constexpr std::int64_t kLoopPoint = 6400;
        AddRun(0, 0, 1024, 8);
        ASSERT_EQ(engine_->SetPlaybackTrackLoopStart(0, kLoopPoint), 0);
        ASSERT_EQ(engine_->EnablePlaybackTrackLoopPlay(0, 1), 0);
        Play(0);
        // Two periods more than a pass of 80, so the wrap is covered too: period 81 is the second
        // of the next pass and should start at 6400 - 5120 + 64 = 1344.
        for (int p = 0; p < 82; ++p) {
            Period();
            // Away from a pass's faded first and last periods the samples play unchanged.
            if (p % 80 == 0 || p % 80 == 79) continue;
            // The fades are 64 samples long, a whole period at this frame, which is why the first
            // and last period of a pass are left out above.
            const std::int64_t first = kLoopPoint - 5120 + (p % 80) * 64;
            const std::vector<float> want = PatternRun(first, 64);
            ASSERT_EQ(FirstDifference(Out().data(), want.data(), 64), -1) << "period " << p;
        }
        engine_.reset();
    }
}

TEST_F(HostPlaybackTest, ARecordSegmentStartingLateByNoMoreThanTheMaximumAlignmentDelayKeepsItsStart) {
    // The track's periods are aligned 96 samples back; a segment that starts up to the maximum
    // alignment delay (128) before the record time still starts where it said, one that starts
    // further back is stamped with the record time.
    struct Case {
        const char* what;
        std::int64_t start;
        std::int64_t recordedFrom;
    } cases[] = {
        {"late by less than the delay", -64, -64},
        // Within the delay but before the first sample the period holds (-96): from there.
        {"late by exactly the delay", -128, -96},
        {"later than the delay", -200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(256);
        Packet packet = MakePacket(0, 0, 256, kPacketAhead, false);
        ASSERT_EQ(engine_->AddRecordPacket(packet.header), 0);
        ASSERT_EQ(engine_->SetRecordTrackAlignmentDelay(0, -96), 0);
        ASSERT_EQ(engine_->SetRecordTrackMaxAlignmentDelay(0, 128), 0);
        LONGLONG delay = 0;
        ASSERT_EQ(engine_->GetRecordTrackMaxAlignmentDelay(0, &delay), 0);
        EXPECT_EQ(delay, 128);
        ASSERT_EQ(engine_->AddRecordSegment(0, TRUE, c.start, 1000), 0);
        ASSERT_EQ(engine_->SetRecordTrackState(0, FALSE, 0), 0);
        // The first period holds media -96 to 159. A start of -128 fills the packet from it alone;
        // -64 takes 224 samples and needs 32 from the second period; a start stamped 0 takes 160
        // and needs 96. Three periods are therefore enough for each case.
        for (int p = 0; p < 3; ++p) Period();
        ASSERT_EQ(signals_[packet.header], 1);
        EXPECT_EQ(packet.header->start, c.recordedFrom);
        // The record live of engine position t holds media position t - 96.
        EXPECT_THAT(Recorded(packet), ::testing::ContainerEq(PatternRun(c.recordedFrom + 96, 256)));
        signals_.clear();
        engine_.reset();
    }
}

TEST_F(HostPlaybackTest, StallThenRefill) {
    Make(256);
    Add(0, 0, 256);
    Play(0);
    Period();
    // 9 is neither of the two answers expected below, so it shows whether the call wrote the
    // value.
    BYTE stall = 9;
    ASSERT_EQ(engine_->GetPlaybackTrackStall(0, &stall), 0);
    EXPECT_EQ(stall, 0);
    Period();
    ASSERT_EQ(engine_->GetPlaybackTrackStall(0, &stall), 0);
    EXPECT_EQ(stall, 1);
    EXPECT_THAT(Out(), ::testing::Each(0.0f));
    // The stalled period's data came after its time: passed over, the track plays on at its
    // place.
    Add(0, 256, 256);
    Add(0, 512, 256);
    // The flag reads 0 again before another period has run.
    ASSERT_EQ(engine_->GetPlaybackTrackStall(0, &stall), 0);
    EXPECT_EQ(stall, 0);
    // This is the third period, at engine time 512, so the packet at 256 is already too late and
    // the one at 512 is heard.
    Period();
    EXPECT_THAT(Out(), ::testing::ContainerEq(PatternRun(512, 256)));
    EXPECT_EQ(engine_->DrainReports(), 1u);
    ASSERT_EQ(reporter_.lines.size(), 1u);
    EXPECT_EQ(reporter_.lines[0], "[0] Playback Stall; uiCount = 256, ForwardLength = 0");
    EXPECT_THAT(reporter_.events, ElementsAre(0xC0020040u));
}

TEST_F(HostPlaybackTest, StoppedDsdTrackWritesIdleBytesOnce) {
    Make(64, false, 352800, 2);
    ASSERT_EQ(engine_->PlaybackTrackCount(), 1u);
    Period();
    const auto* bytes = reinterpret_cast<const unsigned char*>(engine_->TrackBuffer(0));
    const std::vector<unsigned char> idle(P() * 4, 0x55);
    EXPECT_EQ(std::memcmp(bytes, idle.data(), idle.size()), 0);
    // Wipes the idle bytes, so that a second write by the engine would show as non-zero samples in
    // the next period.
    std::memset(engine_->TrackBuffer(0), 0, P() * 4);
    Period();
    EXPECT_THAT(Out(), ::testing::Each(0.0f)) << "written once only";
}

TEST_F(HostPlaybackTest, RefusedArguments) {
    Make(256);
    struct Ratio {
        float in;
        LONG result;
        float stored;
    };
    // The order matters, because a refused value leaves the one before it in place: 12 is held to
    // the limit of 8 and accepted, the next three are refused with 8 still stored, and 0.5
    // replaces it.
    for (const Ratio r :
         {Ratio{12.0f, 0, 8.0f}, Ratio{-0.5f, 160, 8.0f},
          Ratio{std::numeric_limits<float>::quiet_NaN(), 160, 8.0f},
          Ratio{std::numeric_limits<float>::infinity(), 160, 8.0f}, Ratio{0.5f, 0, 0.5f}}) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(engine_->SetPlaybackTrackSpeedRatio(0, r.in), r.result);
        float stored = 0;
        // The ratio is set through track 0 and read through track 3, as one ratio serves the
        // tracks together.
        ASSERT_EQ(engine_->GetPlaybackTrackSpeedRatio(3, &stored), 0);
        EXPECT_EQ(stored, r.stored);
    }
    for (const ULONG length : {1000u, 2600u, 0u, 640u}) {
        EXPECT_EQ(engine_->SetPlaybackTrackLoopPlayLength(0, length), 160) << length;
    }
    EXPECT_EQ(engine_->SetPlaybackTrackLoopPlayLength(0, 2560), 0);
    // Tracks count from 0, so kChannels is the first number out of range.
    EXPECT_EQ(engine_->SetPlaybackTrackState(kChannels, FALSE, 0, 0, FALSE), 160);
    EXPECT_EQ(engine_->AddPlaybackPacket(nullptr), 160);
    EXPECT_EQ(engine_->AddRecordPacket(nullptr), 160);
    // A packet outside the engine's memory is refused and left untouched.
    std::vector<unsigned char> outside(kKernelAudioPacketOverhead + 1024);
    auto* stray = reinterpret_cast<KernelAudioPacketHeader*>(outside.data());
    stray->byteLength = 1024;
    EXPECT_EQ(engine_->AddPlaybackPacket(stray), 160);
    EXPECT_EQ(engine_->AddRecordPacket(stray), 160);
    LONG forward = -1;
    ASSERT_EQ(engine_->GetPlaybackTrackForwardLength(0, &forward), 0);
    EXPECT_EQ(forward, 0);
    // Both start at 0 so that the -1 found below is seen to be written even though the call itself
    // fails.
    LONGLONG start = 0;
    LONGLONG end = 0;
    EXPECT_EQ(engine_->GetPlaybackTrackPositions(0, &start, &end), -1);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);
    ULONG limit = 0;
    ASSERT_EQ(engine_->GetVarispeedLimit(&limit), 0);
    EXPECT_EQ(limit, 8u);
}

TEST_F(HostPlaybackTest, FlushKeepsTheRatio) {
    Make(256);
    ASSERT_EQ(engine_->SetPlaybackTrackSpeedRatio(0, 2.0f), 0);
    // Gives the flush a packet to return. The ratio belongs to the engine and not to the track's
    // queue, so it has to survive.
    AddRun(0, 0, 1024, 1);
    ASSERT_EQ(engine_->FlushPlaybackTrack(0), 0);
    ASSERT_EQ(engine_->ApplyTrackFlushes(), 0);
    float ratio = 0;
    ASSERT_EQ(engine_->GetPlaybackTrackSpeedRatio(0, &ratio), 0);
    EXPECT_EQ(ratio, 2.0f);
}

TEST_F(HostPlaybackTest, PositionsPastFourGigasamples) {
    Make(256);
    // Beyond 32 bits: a position cut to its low 32 bits would read 1000 here.
    const std::int64_t origin = (std::int64_t{1} << 32) + 1000;
    engine_->SetPosition(origin);
    AddRun(0, 5000, 1024, 2);
    Play(0, 5000, origin);
    Period();
    Period();
    LONGLONG position = 0;
    // The first period ended at media 5256 at engine time origin + 256.
    ASSERT_EQ(engine_->ComputePlaybackTrackPosition(0, origin + 200, &position), 0);
    EXPECT_EQ(position, 5200);
    // Track 1 was not started, so there is no position to compute for it.
    ASSERT_EQ(engine_->ComputePlaybackTrackPosition(1, origin, &position), -1);
}

// ---- recording ------------------------------------------------------------------------------

TEST_F(HostPlaybackTest, RecordSegments) {
    // One recording case: the range asked for and the packets that should come back, in the order
    // they were queued.
    struct Case {
        const char* name;
        BOOL hasStart;
        std::int64_t start, end;
        // The end is part of the range: 100 to 400 is 301 samples, so 256 and 45; 0 to 512 is 513,
        // which leaves a third packet with a single sample; 300 to 767 is 468, so 256 and 212.
        std::vector<std::pair<std::int64_t, std::uint32_t>> packets;  // position, samples
    };
    const Case cases[] = {
        {"end inside a period", TRUE, 100, 400, {{100, 256}, {356, 45}}},
        {"end on a period's first sample", TRUE, 0, 512, {{0, 256}, {256, 256}, {512, 1}}},
        {"start inside, end on a period's last", TRUE, 300, 767, {{300, 256}, {556, 212}}},
        // An open-ended request's segment: stamped when first reached, with no end.
        {"without a start", FALSE, 0, 0, {{0, 256}, {256, 256}, {512, 256}, {768, 256}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(256);
        std::vector<Packet> packets;
        for (int i = 0; i < 4; ++i) {
            packets.push_back(MakePacket(0, 0, 256, kPacketAhead, false));
            ASSERT_EQ(engine_->AddRecordPacket(packets.back().header), 0);
        }
        LONG available = 0;
        ASSERT_EQ(engine_->GetRecordTrackAvailableLength(0, &available), 0);
        EXPECT_EQ(available, 1024);
        ASSERT_EQ(engine_->AddRecordSegment(0, c.hasStart, c.start, c.end), 0);
        ASSERT_EQ(engine_->SetRecordTrackState(0, FALSE, 0), 0);
        for (int p = 0; p < 4; ++p) Period();
        for (std::size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            const Packet& packet = packets[i];
            // A segment that ended early leaves later packets with the engine. They are looked up
            // with count(), since [] would add an entry.
            if (i >= c.packets.size()) {
                EXPECT_EQ(signals_.count(packet.header), 0u);
                continue;
            }
            EXPECT_EQ(signals_[packet.header], 1);
            EXPECT_EQ(packet.header->start, c.packets[i].first);
            EXPECT_EQ(packet.header->byteLength, c.packets[i].second * 4);
            EXPECT_THAT(Recorded(packet), ::testing::ContainerEq(
                                              PatternRun(c.packets[i].first, c.packets[i].second)));
        }
        signals_.clear();
        engine_.reset();
    }
}

TEST_F(HostPlaybackTest, RecordTrackGoingIdleReturnsItsPacket) {
    Make(256);
    // The packet holds four periods but records one, so it is still partly filled when the track
    // goes idle.
    Packet packet = MakePacket(0, 0, 1024, kPacketAhead, false);
    ASSERT_EQ(engine_->AddRecordPacket(packet.header), 0);
    ASSERT_EQ(engine_->AddRecordSegment(0, TRUE, 0, 1 << 30), 0);
    ASSERT_EQ(engine_->SetRecordTrackState(0, FALSE, 0), 0);
    Period();
    EXPECT_EQ(signals_.count(packet.header), 0u);
    ASSERT_EQ(engine_->SetRecordTrackState(0, TRUE, 0), 0);
    Period();
    EXPECT_EQ(signals_[packet.header], 1);
    EXPECT_EQ(packet.header->content, kPacketContentClosedEarly);
    EXPECT_EQ(packet.header->byteLength, 256u * 4);
    LONG available = -1;
    ASSERT_EQ(engine_->GetRecordTrackAvailableLength(0, &available), 0);
    // The part not filled leaves the free length as well: 1024 queued, 256 recorded and 768 taken
    // back when the packet is closed.
    EXPECT_EQ(available, 0);
}

TEST_F(HostPlaybackTest, FlushReturnsEveryPacketOnce) {
    Make(256);
    std::vector<Packet> packets;
    for (int i = 0; i < 3; ++i) packets.push_back(Add(0, i * 256, 256));
    for (int i = 0; i < 2; ++i) {
        packets.push_back(MakePacket(0, 0, 256, kPacketAhead, false));
        ASSERT_EQ(engine_->AddRecordPacket(packets.back().header), 0);
    }
    Play(0);
    Period();  // the first playback packet is current, then behind
    ASSERT_EQ(engine_->FlushPlaybackTrack(0), 0);
    ASSERT_EQ(engine_->FlushRecordTrack(0), 0);
    ASSERT_EQ(engine_->ApplyTrackFlushes(), 0);
    for (const Packet& packet : packets) {
        EXPECT_EQ(signals_[packet.header], 1);
        EXPECT_EQ(packet.header->done, 1u);
    }
    // The loop above would not notice a header it does not know; equal sizes show that no other
    // packet was signalled.
    EXPECT_EQ(signals_.size(), packets.size());
    // Neither a second apply nor a further period may signal a packet again, so the counts below
    // are still 1.
    ASSERT_EQ(engine_->ApplyTrackFlushes(), 0);
    Period();
    for (const auto& [header, count] : signals_) EXPECT_EQ(count, 1);
}

// ---- stall reports --------------------------------------------------------------------------

TEST_F(HostPlaybackTest, StallStormIsReportedOncePerTrack) {
    Make(64);
    for (std::uint32_t t = 0; t < kChannels; ++t) {
        // No packets are queued, for playback or for recording, so each track stalls in both
        // directions from the first period.
        Play(t);
        ASSERT_EQ(engine_->AddRecordSegment(t, FALSE, 0, 1 << 30), 0);
        ASSERT_EQ(engine_->SetRecordTrackState(t, FALSE, 0), 0);
    }
    // The looping track stalls too, but no event-log error is written for it.
    ASSERT_EQ(engine_->EnablePlaybackTrackLoopPlay(7, 1), 0);
    {
        platform::testing::CountAllocations count;
        for (int p = 0; p < 1000; ++p) {
            // The halves are called directly because Period builds a vector and would itself
            // allocate. Without the pattern the record buffers hold whatever they held, which does
            // not matter here.
            engine_->PlaybackPeriod();
            engine_->RecordPeriod();
        }
        EXPECT_EQ(count.Count(), 0u);
    }
    // One playback and one record report for each of the 8 tracks, 16 together, however many
    // periods the stall lasted.
    EXPECT_EQ(engine_->DrainReports(), 2 * kChannels);
    EXPECT_EQ(reporter_.lines.size(), 2 * kChannels);
    EXPECT_EQ(std::count(reporter_.lines.begin(), reporter_.lines.end(), "Record Stall"),
              static_cast<long>(kChannels));
    // Record stalls write no event and neither does looping track 7, so 8 playback stalls leave 7
    // events.
    EXPECT_EQ(reporter_.events.size(), kChannels - 1);
    EXPECT_EQ(printer_.Count("STALL"), 0u);
    EXPECT_EQ(engine_->DrainReports(), 0u);

    // A track that played between two stalls is a second episode: the data of the time that
    // went by is passed over, what follows plays.
    Add(0, 0, 1001 * 64);
    Period();
    Period();
    EXPECT_EQ(engine_->DrainReports(), 1u);
}

// ---- the control's face ---------------------------------------------------------------------

TEST_F(HostPlaybackTest, LivesAreEnumeratedAndIdentified) {
    Make(256);
    struct Seen {
        ULONG kind, direction, number, item, writer;
        LONG rate;
    };
    std::vector<Seen> seen;
    // Returning 0 asks for the next entry; the context pointer carries the vector, as the callback
    // captures nothing.
    const auto record = [](void* context, ULONG kind, ULONG direction, ULONG number, ULONG item,
                           ULONG writer, LONG rate) -> LONG {
        static_cast<std::vector<Seen>*>(context)->push_back(
            {kind, direction, number, item, writer, rate});
        return 0;
    };
    ASSERT_EQ(engine_->EnumParameters(record, &seen), 0);
    ASSERT_EQ(seen.size(), 2 * kChannels);
    const LONG rates[] = {384000, 48000, 96000, 48000, 192000, 48000, 96000, 48000};
    // The playback buffers come first and the record buffers after them, each numbered from 0, so
    // i % kChannels is the track and the same rate table serves both halves.
    for (std::uint32_t i = 0; i < 2 * kChannels; ++i) {
        const Seen& s = seen[i];
        const std::uint32_t n = i % kChannels;
        EXPECT_EQ(s.kind, i < kChannels ? 1u : 10u);
        EXPECT_EQ(s.direction, 2u);
        EXPECT_EQ(s.number, n);
        EXPECT_EQ(s.writer, 0u);
        EXPECT_EQ(s.rate, rates[n]);
        ULONG kind = 0;
        ULONG index = 99;
        ASSERT_EQ(engine_->IdentifyBuffer(s.item, &kind, &index), 0);
        EXPECT_EQ(kind, i < kChannels ? 4u : 5u);
        EXPECT_EQ(index, n);
    }
    ULONG kind = 0;
    ULONG index = 99;
    // One past the start of a buffer's item matches no buffer. The call still succeeds and answers
    // with kind 7 and index 0.
    ASSERT_EQ(engine_->IdentifyBuffer(seen[0].item + 1, &kind, &index), 0);
    EXPECT_EQ(kind, 7u);
    EXPECT_EQ(index, 0u);
    const auto stop = [](void*, ULONG, ULONG, ULONG, ULONG, ULONG, LONG) -> LONG { return 1; };
    // A callback that returns non-zero ends the enumeration, and the caller gets 63.
    EXPECT_EQ(engine_->EnumParameters(stop, nullptr), 63);
}

TEST_F(HostPlaybackTest, TheControlsEngineThreadRendersUntilNoTrackPlays) {
    environment_.addresses = &dsp::ProcessCoreAddressSpace();
    environment_.memory = &memory_;
    HostPlaybackSettings settings;
    settings.renderMode = true;
    settings.reporter = &reporter_;
    settings.reportThread = false;
    // Make is not used: the engine is handed to the control without Init or SetSamplingRate having
    // been called here.
    engine_ = std::make_unique<TestHostPlayback>(kChannels, kChannels, environment_, settings);
    {
        CHostControl control(256);
        ASSERT_EQ(control.AttachPlayback(engine_.get(), 48000, TarnAM_PCM), 0);
        EXPECT_TRUE(control.HasEngineThread());
        ULONG kind = 0;
        ULONG index = 9;
        // One live entry past the first is the second track's, hence index 1.
        ASSERT_EQ(control.IdentifyBuffer(engine_->PlaybackLivesAddress() + sizeof(dsp::LiveEntry),
                                         &kind, &index),
                  0);
        EXPECT_EQ(kind, 4u);
        EXPECT_EQ(index, 1u);
        while (!engine_->IsWaitingForTrack()) std::this_thread::yield();
        EXPECT_EQ(engine_->GetHostSamplePosition(), 0);

        AddRun(0, 0, 1024, 1);
        Play(0);
        ASSERT_EQ(engine_->StartPlaybackProcessing(), 0);
        while (engine_->GetHostSamplePosition() < 1024) std::this_thread::yield();
        ASSERT_EQ(engine_->SetPlaybackTrackState(0, TRUE, 0, 0, FALSE), 0);
        while (!engine_->IsWaitingForTrack()) std::this_thread::yield();
        // The control's going ends the waiting thread.
    }
    EXPECT_EQ(engine_->PlaybackPeriod(), kHostStop);
    engine_->DrainReports();
    // How often the track ran dry between sample 1024 and the stop depends on timing, so the
    // number of stalls is not checked, only that each line has its event.
    EXPECT_EQ(reporter_.lines.size(), reporter_.events.size());
}

TEST_F(HostPlaybackTest, TheReportThreadReportsAStallUnasked) {
    // LogError runs on the engine's report thread while the test waits, so the lines are guarded
    // by the mutex and the waiting test is woken after each one.
    class WaitingReporter final : public HostPlaybackReporter {
    public:
        void LogError(std::string_view line) override {
            std::lock_guard<std::mutex> hold(mutex);
            lines.emplace_back(line);
            changed.notify_all();
        }
        void ReportEvent(DWORD) override {}
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
    } reporter;
    environment_.addresses = &dsp::ProcessCoreAddressSpace();
    environment_.memory = &memory_;
    HostPlaybackSettings settings;
    settings.reporter = &reporter;
    engine_ = std::make_unique<TestHostPlayback>(kChannels, kChannels, environment_, settings);
    ASSERT_EQ(engine_->Init(256), 0);
    // Track 2 has nothing queued, so it stalls in its first period.
    Play(2);
    Period();
    std::unique_lock<std::mutex> hold(reporter.mutex);
    // The condition is checked under the lock before waiting, so a report that came earlier is not
    // missed.
    reporter.changed.wait(hold, [&] { return !reporter.lines.empty(); });
    EXPECT_EQ(reporter.lines,
              std::vector<std::string>{"[2] Playback Stall; uiCount = 256, ForwardLength = 0"});
    // The reporter is a local of this test, so the engine and its thread must be gone before it is
    // destroyed and cannot be left to TearDown. The lock is released first, so that the report
    // thread is not held up in LogError meanwhile.
    hold.unlock();
    engine_.reset();
}

TEST_F(HostPlaybackTest, RenderModeRecordsOnlyWhatPlays) {
    Make(256, true);
    Packet packet = MakePacket(1, 0, 1024, kPacketAhead, false);
    ASSERT_EQ(engine_->AddRecordPacket(packet.header), 0);
    ASSERT_EQ(engine_->AddRecordSegment(1, TRUE, 0, 1 << 30), 0);
    ASSERT_EQ(engine_->SetRecordTrackState(1, FALSE, 0), 0);
    // With a record track active this period runs through without waiting, and engine time moves
    // on by 256 though nothing is recorded.
    Period();
    EXPECT_EQ(packet.header->byteLength, 0u) << "nothing played: nothing recorded";
    AddRun(0, 0, 1024, 1);
    Play(0, 0, 256);
    Period();
    // The packet is read while still queued: its byte length already counts the 256 samples filled
    // out of 1024, and they come from the second period, engine positions 256 to 511.
    EXPECT_THAT(Recorded(packet), ::testing::ContainerEq(PatternRun(256, 256)));
}

TEST_F(HostPlaybackTest, TrackRecordsAreNotShared) {
    // A live engine, whose event can be opened by name, keeps its track records and interrupt
    // block private: opening shared memory under these names must fail.
    Make(256);
    EXPECT_FALSE(platform::SharedMemory::Open(kPlaybackVarsName));
    EXPECT_FALSE(platform::SharedMemory::Open(kRecordVarsName));
    EXPECT_FALSE(platform::SharedMemory::Open(kPlaybackInterruptInfoName));
}

}  // namespace
}  // namespace kivo::test
