// The playback and record engine with its host in a second process: the host fills the two
// circular buffers in "SMM_Allocator" and the track blocks as Tarn does; the test plays the
// engine master thread and the kernels, frame by frame, and checks every sample the kernels
// would read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <array>
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "vorak/tests/playback_test_support.h"
#include "vorak/tests/playback_two_process.h"

namespace vorak::test {
namespace {

constexpr std::uint32_t kFrame = 64;
// 200 periods of 1024 samples are 204800 samples, or 3200 frames of 64.
constexpr int kPeriods = 200;

// Owns what the two processes share: the control block, and one event for each direction. The test
// and the host take turns through these until the rings are set up; after that they meet through
// the track counters and the flags in the control block.
class PlaybackProcessTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        controlMemory_ = platform::SharedMemory::Create(kControlName, sizeof(PlaybackTestControl));
        ASSERT_NE(controlMemory_, nullptr);
        control_ = static_cast<PlaybackTestControl*>(controlMemory_->Data());
        // Auto reset lets one Set release one wait, so a step already consumed cannot satisfy the
        // wait for the next.
        hostStep_ = platform::NamedEvent::Create(kHostStepName, platform::ResetMode::Auto, false);
        engineStep_ = platform::NamedEvent::Create(kEngineStepName, platform::ResetMode::Auto, false);
        ASSERT_NE(hostStep_, nullptr);
        ASSERT_NE(engineStep_, nullptr);
    }
    void TearDown() override {
        if (host_ && !host_->HasEnded()) {
            // The host is asked to stop and given ten seconds before it is ended by force, so a
            // test that failed halfway leaves no process behind.
            std::atomic_ref<std::uint32_t>(control_->stop).store(1);
            if (host_->Wait(10s) != platform::WaitStatus::Signaled) host_->Terminate(1);
        }
        // The engine works in the heap, so it goes first; then the heap's address range is
        // removed, and only then is the memory under it released.
        playback_.reset();
        if (heap_) CoreAddressSpace().RemoveBlock(heap_);
        allocator_.reset();
        hostStep_.reset();
        engineStep_.reset();
        controlMemory_.reset();
        IpcTest::TearDown();
    }

    // The signal alone is not enough: hostStep must also name the step expected, so a host that
    // signals at another step fails the test here.
    bool HostReached(HostStep step) {
        return platform::WaitOne(*hostStep_, 30s).status == platform::WaitStatus::Signaled &&
               control_->hostStep == step;
    }
    // Before the frame that wakes the thread: the host has queued what the period plays and
    // records, as a host keeping up with the engine would.
    bool HostKeptUp(std::uint32_t period) {
        // Polls every 100 microseconds for up to 20 seconds, so a host that has stopped queueing
        // gives a failure and not a hang.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            bool ready = true;
            for (std::uint32_t t = 0; t < kTracks && ready; ++t) {
                // One period must be waiting on each playback track, 1024 samples here; the loop
                // ends at the first track that falls short.
                ready = std::atomic_ref<std::int32_t>(playback_->PlaybackVars(t)->ForwardLength)
                            .load() >= static_cast<std::int32_t>(period);
            }
            for (std::uint32_t r = 0; r < kRecordTracks && ready; ++r) {
                // Record tracks need room for two periods, 2048 samples here.
                ready = std::atomic_ref<std::int32_t>(playback_->RecordVars(r)->freeLength).load() >=
                        static_cast<std::int32_t>(2 * period);
            }
            if (ready) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100us);
        }
    }

    template <class T>
    T* Resolve(std::uint32_t address, std::size_t count) {
        return environment_.addresses.Resolve<T>(address, count);
    }

    TestEnvironment environment_;
    std::unique_ptr<platform::SharedMemory> controlMemory_;
    PlaybackTestControl* control_ = nullptr;
    std::unique_ptr<platform::NamedEvent> hostStep_;
    std::unique_ptr<platform::NamedEvent> engineStep_;
    std::unique_ptr<platform::Process> host_;
    std::unique_ptr<platform::SharedMemory> allocator_;
    // Set only once the block has been added to the core address space, so TearDown removes just
    // what was added.
    unsigned char* heap_ = nullptr;
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    std::unique_ptr<CRTXPlayback> playback_;
};

TEST_F(PlaybackProcessTest, EightTracksPlayBitExactThroughTheRingsAndRecordingsComeBackWhole) {
    host_ = platform::Process::Start(PLAYBACK_HOST_HELPER);
    ASSERT_NE(host_, nullptr);

    // The host made its allocator memory: map it low, as Vorak does, and say where.
    ASSERT_TRUE(HostReached(kHostAllocatorMade)) << control_->message;
    allocator_ = platform::SharedMemory::Open(u"SMM_Allocator",
                                              platform::SharedMemory::Placement::Below4GiB);
    ASSERT_NE(allocator_, nullptr);
    auto* base = static_cast<unsigned char*>(allocator_->Data());
    std::uint32_t size = 0;
    std::memcpy(&size, base, sizeof size);
    // The first four bytes hold the heap's size and the heap follows them, so a mapping of 1048576
    // bytes can hold at most 1048572.
    ASSERT_LE(size, allocator_->Size() - 4);
    ASSERT_TRUE(CoreAddressSpace().AddBlock(base + 4, size));
    heap_ = base + 4;
    const CoreAddress heap = *CoreAddressSpace().ToCore(heap_);
    // Written before the event is set, so the host finds the address when it wakes.
    control_->engineHeap = heap;
    engineStep_->Set();

    ASSERT_TRUE(HostReached(kHostRingsMade)) << control_->message;
    // The host gives its rings as offsets into the heap, as its own mapping may lie elsewhere;
    // adding the heap's core address makes them the engine's.
    playback_ = std::make_unique<CRTXPlayback>(
        EngineOffsetTable(offsets_), heap + control_->playbackRingOffset, heap + control_->recordRingOffset,
        channel::kPlaybackChannels, channel::kRecordChannels, environment_.Environment());
    ASSERT_TRUE(playback_->PlaybackRing().IsBound());
    ASSERT_TRUE(playback_->RecordRing().IsBound());
    ASSERT_EQ(playback_->Init(kFrame), 0);
    ASSERT_EQ(playback_->SetSamplingRate(48000, dsp::kAudioModePcm), kivo::kPlaybackOk);
    engineStep_->Set();

    ASSERT_TRUE(HostReached(kHostTracksReady)) << control_->message;
    // What the host asks for through 203/1.
    ASSERT_EQ(playback_->AddRecordSegment(0, 1, kRecordStart0, kRecordEnd0), kivo::kPlaybackOk);
    // Track 0 has a range to punch in and out of. Track 1, given zeros, records from time 0 until
    // the flush, as the checks at the end expect.
    ASSERT_EQ(playback_->AddRecordSegment(1, 0, 0, 0), kivo::kPlaybackOk);

    const std::uint32_t P = playback_->PeriodLength();
    // Sixteen frames of 64. The boundaries and totals below follow from this.
    ASSERT_EQ(P, 1024u);
    std::vector<float> expected(kFrame);
    std::int64_t time = 0;
    int periods = 0;
    long mismatches = 0;
    std::int64_t firstMismatch = -1;
    while (periods < kPeriods) {
        // Sets the offsets for this frame, so they are read after it and not kept from the frame
        // before.
        playback_->OnBeforeFrame(time);
        // The kernels: read this frame's slice of every playback track, write the record one.
        const std::int32_t playbackOffset = offsets_[dsp::kOffsetPlayback];
        for (std::uint32_t t = 0; t < kTracks; ++t) {
            const float* live =
                Resolve<float>(playback_->PlaybackLives()[t].buffer, playback_->TrackBufferLength());
            ASSERT_NE(live, nullptr);
            // Silence until the track's media position 0, then its pattern.
            const std::int64_t media = time - TimeOffset(t);
            // With an offset of 100, the frame at time 0 has media -100 and is all silence; the
            // one at 64 has media -36, so 36 silent samples and then the pattern's first 28.
            const std::int64_t silent = std::clamp<std::int64_t>(-media, 0, kFrame);
            std::fill_n(expected.begin(), silent, 0.0f);
            if (silent < kFrame) {
                Pattern(media + silent + PlaybackSeed(t), expected.data() + silent, kFrame - silent);
            }
            // Compares bits, not values, so even a zero of the wrong sign counts as a mismatch.
            if (std::memcmp(live + playbackOffset, expected.data(), kFrame * sizeof(float)) != 0) {
                // Time and track packed in one number: time 1024 on track 3 becomes 102403, taken
                // apart again in the message after the loop.
                if (mismatches++ == 0) firstMismatch = time * 100 + t;
            }
        }
        const std::int32_t recordOffset = offsets_[dsp::kOffsetRecord];
        for (std::uint32_t r = 0; r < kRecordTracks; ++r) {
            float* live =
                Resolve<float>(playback_->RecordLives()[r].buffer, playback_->TrackBufferLength());
            ASSERT_NE(live, nullptr);
            // Written before OnAfterFrame, which may wake the thread to record this half. The
            // values follow the engine time and the track, so a misplaced sample can be told.
            Pattern(time + RecordSeed(r), live + recordOffset, kFrame);
        }

        // The count as it will stand after this frame: with 16 frames to a period, 16 and 32 are
        // the boundaries.
        const std::uint32_t count = playback_->FrameCount() + 1;
        const bool boundary = count == playback_->FramesPerPeriod() ||
                              count == 2 * playback_->FramesPerPeriod();
        // Read before OnAfterFrame: the thread could finish the period before a later read, and
        // the wait would then be for one more than is coming.
        const std::uint32_t before = playback_->PeriodsDone();
        if (boundary) {
            ASSERT_TRUE(HostKeptUp(P)) << "period " << periods << ": " << control_->message;
        }
        playback_->OnAfterFrame(time);
        time += kFrame;
        if (boundary) {
            Pacer pacer(*playback_);
            // Waiting here keeps the test from outrunning the thread, so the loop runs faster than
            // real time or slower without a drop.
            ASSERT_TRUE(pacer.WaitPeriodsDone(before + 1)) << "period " << periods;
            ++periods;
        }
    }
    EXPECT_EQ(mismatches, 0) << "first at time " << firstMismatch / 100 << " on track "
                             << firstMismatch % 100;
    EXPECT_EQ(time, std::int64_t{kPeriods} * P);
    EXPECT_EQ(playback_->InterruptInfo()->periodCount, static_cast<std::uint32_t>(kPeriods));
    EXPECT_EQ(environment_.printer.Count("Playback Drop frame"), 0u);
    EXPECT_EQ(environment_.printer.Count("[ PLAYBACK STALL ]"), 0u);
    EXPECT_EQ(environment_.printer.Count("[ RECORD STALL ]"), 0u);

    // The host stops queueing; what is still in the rings is taken, and the flush gives every
    // packet the engine holds back.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::atomic_ref<std::uint32_t>(control_->allQueued).load()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << control_->message;
        std::this_thread::sleep_for(1ms);
    }
    // The last pass of the loop waited for its period, so the thread has no period in hand while
    // the test drains and flushes in its place.
    playback_->DrainPlaybackRing();
    playback_->DrainRecordRing();
    for (std::uint32_t t = 0; t < kTracks; ++t) playback_->PlaybackVars(t)->flushRequest = 1;
    for (std::uint32_t r = 0; r < kRecordTracks; ++r) playback_->RecordVars(r)->flushRequest = 1;
    ASSERT_EQ(playback_->ApplyTrackFlushes(), kivo::kPlaybackOk);
    // Stored after the flush with release order, so a host that reads it with acquire also sees
    // the packets given back.
    std::atomic_ref<std::uint32_t>(control_->stop).store(1, std::memory_order_release);

    EXPECT_EQ(Finish(*host_), 0u) << control_->message;
    EXPECT_EQ(control_->failures, 0) << control_->message;
    EXPECT_EQ(control_->playbackQueued, kTracks * kPacketsPerTrack);
    // Equal only if no packet was lost in the rings or kept by the engine after the flush.
    EXPECT_EQ(control_->playbackGivenBack, control_->playbackQueued);
    // Sample-exact punch-in and punch-out, in whole runs of packets.
    EXPECT_EQ(control_->recordFirst[0], kRecordStart0);
    EXPECT_EQ(control_->recordLast[0], kRecordEnd0);
    EXPECT_EQ(control_->recordFirst[1], 0);
    // The last position is inclusive: 204800 samples from 0 end at 204799.
    EXPECT_EQ(control_->recordLast[1], std::int64_t{kPeriods} * P - 1);  // up to the flush
    // Both ends of the range are recorded, so it holds one sample more than the difference: with a
    // capacity of 1024, positions 0 to 2048 need three packets, and the quotient is 2.
    EXPECT_GT(control_->recordPackets[0], (kRecordEnd0 - kRecordStart0) / kRecordCapacity);
}

}  // namespace
}  // namespace vorak::test
