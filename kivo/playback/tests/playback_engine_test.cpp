// The engine object: rates and track counts, live buffers, the per-period latches, flushes and
// the flush lock that keeps them out of a period.

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "kivo/playback/tests/playback_fixture.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;
using EngineTest = PlaybackTest;

// The track count is the channel count divided by the rate factor, and the period grows by that
// same factor, so the resampler block must follow it. At 96000 the factor is 2: 408 / 2 = 204
// playback tracks, 384 / 2 = 192 record tracks, and a period of 32 frames instead of 16.
TEST_F(EngineTest, RateGivesTheTrackCountsAndThePeriod) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t playback;
        std::uint32_t record;
    } cases[] = {
        {22050, 408, 384},  {24000, 408, 384},
        {32000, 408, 384},  {44100, 408, 384},  {48000, 408, 384},  {64000, 204, 192},
        {88200, 204, 192},  {96000, 204, 192},  {128000, 102, 96},  {176400, 102, 96},
        {192000, 102, 96},  {256000, 51, 48},   {352800, 51, 48},   {384000, 51, 48},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(engine_->SetSamplingRate(c.rate, 0), kPlaybackOk);
        std::uint32_t playback = 0;
        std::uint32_t record = 0;
        ASSERT_EQ(engine_->GetChannelCounts(&playback, &record), kPlaybackOk);
        EXPECT_EQ(playback, c.playback) << c.rate;
        EXPECT_EQ(record, c.record) << c.rate;
        // 408 / c.playback recovers the rate factor without loss, since every count in the table
        // divides 408 exactly, such as 408 / 51 = 8.
        EXPECT_EQ(engine_->PeriodLength(), 16 * kFrame * (408 / c.playback)) << c.rate;
        EXPECT_EQ(engine_->Resampler(0).BlockSize(), engine_->PeriodLength()) << c.rate;
    }
    // Any other rate keeps the layout.
    ASSERT_EQ(engine_->SetSamplingRate(50000, 0), kPlaybackOk);
    // The factor 8 is left over from 384000, the last row of the table, so that row has to stay
    // last or this value changes with it. The call still returns kPlaybackOk; the refusal shows
    // only as one printed assert.
    EXPECT_EQ(engine_->RateFactor(), 8u);
    EXPECT_EQ(printer_.Count("Assert in host_playback_base.cpp"), 1u);
}

TEST_F(EngineTest, LiveRecordsNameTheirBuffersByCoreAddress) {
    const dsp::LiveEntry* lives = engine_->PlaybackLives();
    ASSERT_NE(lives, nullptr);
    const std::uint32_t channelLength = 2 * 16 * kFrame;  // two periods at rate factor 1
    for (std::uint32_t c : {0u, 1u, 407u}) {
        EXPECT_EQ(lives[c].offsetIndex, dsp::kOffsetPlayback);
        EXPECT_EQ(lives[c].runningIndex, c);
        // The buffers lie back to back, and the stride is in bytes because the field holds a core
        // address rather than a host pointer. Channel 407 is the last one, so it also checks the
        // far end of the allocation.
        EXPECT_EQ(lives[c].buffer, lives[0].buffer + c * channelLength * sizeof(float));
        EXPECT_NE(core_.ResolveBytes(lives[c].buffer, channelLength * sizeof(float)), nullptr);
    }
    EXPECT_EQ(core_.ResolveBytes(lives[5].buffer, 4), engine_->TrackBuffer(5));
    EXPECT_EQ(core_.ResolveBytes(engine_->PlaybackLivesAddress(), sizeof(dsp::LiveEntry)), lives);
    EXPECT_EQ(engine_->RecordLives()[383].offsetIndex, dsp::kOffsetRecord);
    EXPECT_EQ(engine_->RecordLives()[383].runningIndex, 383u);

    // At rate factor 4 a track is four channels, one contiguous buffer of two periods.
    ASSERT_EQ(engine_->SetSamplingRate(192000, 0), kPlaybackOk);
    // Channel 8 is the first channel of track 2, as 8 / 4 = 2. The lives pointer is fetched once
    // and used again here, so a rate change must rewrite the entries in place.
    EXPECT_EQ(core_.ResolveBytes(lives[8].buffer, 4), engine_->TrackBuffer(2));
    EXPECT_EQ(engine_->TrackBufferLength(), 2 * engine_->PeriodLength());
}

TEST_F(EngineTest, InitRefusesFramesThatDoNotFitAndFailedMemory) {
    EXPECT_EQ(engine_->Init(0), kPlaybackBadParameter);
    EXPECT_EQ(engine_->Init(128), kPlaybackBadParameter);  // 16 x 128 x 8 > one resampler block
    EXPECT_EQ(engine_->Init(64), kPlaybackOk);
    EXPECT_EQ(engine_->PeriodLength(), 1024u);
    core_.FailAllocations(true);
    // This Init follows a successful one, so a failure must also release what the earlier call had
    // allocated, leaving no live allocation and no stale table pointer.
    EXPECT_EQ(engine_->Init(32), kPlaybackNoMemory);
    EXPECT_EQ(engine_->PlaybackLives(), nullptr);
    EXPECT_EQ(core_.Live(), 0u);
    EXPECT_EQ(engine_->RunPeriod(0), kPlaybackNoLives);
    // A period that ends early with an error must not keep the flush lock, or a later flush would
    // wait for a record half that never comes.
    EXPECT_FALSE(engine_->PeriodHoldsFlushLock());
}

TEST_F(EngineTest, RateChangeSilencesEveryBufferAndClearsAgain) {
    // Tracks well into the buffers, past the first frame of every channel.
    for (std::uint32_t t = 20; t < 24; ++t) {
        Setup(t, 0);
        QueueRun(t, 0, P(), 2);
    }
    engine_->RunPeriod(0, 0);
    engine_->RunPeriod(P(), 1);
    // Set by hand so that the zero expected after the rate change proves a reset.
    Vars(20).silenceCount = 2;
    printer_.Clear();
    ASSERT_EQ(engine_->SetSamplingRate(96000, 0), kPlaybackOk);
    EXPECT_EQ(printer_.Count("Reset mute\n"), 1u);
    EXPECT_EQ(Vars(20).silenceCount, 0u);
    // Tracks 20 to 23 at 48 kHz are tracks 10 and 11 at 96 kHz.
    const float* held = engine_->TrackBuffer(10);
    // The range spans two whole tracks of the new layout, which is the same memory as all four old
    // channel buffers, so no sample left from the earlier periods can hide in it.
    EXPECT_THAT(std::vector<float>(held, held + 2 * engine_->TrackBufferLength()), ::testing::Each(0.0f));
}

// Apart from the final leadCount check, the test passes by returning at all: a loop that stepped
// through such distances one period at a time would not end.
TEST_F(EngineTest, ExtremeHostValuesNeitherOverflowNorStall) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    PlaybackTrackVars& v = Vars(0);
    // The start time and the time offset sit at opposite limits, so a plain signed difference of
    // the two does not fit in 64 bits.
    Setup(0, kMin, kMax);
    v.startPosition = kMax;
    v.appliedIncrements = kMax;
    v.loopLength = -1280;
    // The packet starts 10 below the limit and is one period long, so its end position cannot be
    // represented.
    Queue(0, kMax - 10, P());
    engine_->RunPeriod(kMin);
    engine_->RunPeriod(kMax);
    v.pendingOffset = kMin;
    engine_->RunPeriod(0);
    std::int64_t position = 0;
    engine_->ComputeTrackPosition(0, kMin, &position);
    engine_->ComputeTrackPositionLow(0, 0xFFFFFFFFu, &position);
    EXPECT_GE(v.leadCount, 0);
}

// While processing is stopped, the enable request stays pending and the queued packet is not
// consumed, so ForwardLength keeps its full period. The same position is then run again, and the
// track goes active and uses up the packet.
TEST_F(EngineTest, ATrackEnabledWhileProcessingIsStoppedWaitsForTheStart) {
    engine_->SetProcessingRunning(false);
    Setup(0, 0);
    Queue(0, 0, P());
    engine_->RunPeriod(0);
    EXPECT_EQ(Vars(0).activeDisabled, 1);
    EXPECT_EQ(Vars(0).ForwardLength, P());
    engine_->SetProcessingRunning(true);
    engine_->RunPeriod(0);
    EXPECT_EQ(Vars(0).activeDisabled, 0);
    EXPECT_EQ(Vars(0).ForwardLength, 0);
}

TEST_F(EngineTest, LatchTakesTheRequestedSettings) {
    PlaybackTrackVars& v = Vars(2);
    Setup(2, 700, 40, true, 25);
    v.reverse = 1;
    v.varispeedFilter = 0;
    v.switchCommitted = 1;
    // A nonzero start value makes the reset on activation visible.
    v.appliedIncrements = -12;
    v.snapshot.position = 99;
    engine_->SetRequestedRatio(0.25f);
    engine_->RunPeriod(0);
    EXPECT_EQ(v.activeDisabled, 0);
    EXPECT_EQ(v.activeStartTime, 700);
    EXPECT_EQ(v.activeTimeOffset, 40);
    EXPECT_EQ(v.activeDeClick, 1);
    EXPECT_EQ(v.leadCount, 25);
    EXPECT_EQ(v.activeReverse, 1);
    EXPECT_EQ(v.activeVarispeedFilter, 0);
    EXPECT_EQ(v.switchActive, 1);
    EXPECT_EQ(v.appliedIncrements, 0);
    EXPECT_EQ(v.publishedSnapshot.position, 99);
    EXPECT_EQ(engine_->AppliedRatio(), 0.25f);

    // Offsets are taken only when the track goes active.
    v.timeOffset = 1;
    // The track is already active here, so the new values must stay out of the active fields
    // during the next period.
    v.startTime = 2;
    engine_->RunPeriod(P());
    EXPECT_EQ(v.activeTimeOffset, 40);
    EXPECT_EQ(v.activeStartTime, 700);
}

TEST_F(EngineTest, RecordTracksLatchOnActivationAndAskToCloseWhenStopped) {
    RecordTrackVars& r = *engine_->RecordVars(5);
    r.timeOffset = 10;
    r.stampOffset = 20;
    r.positionOffset = 30;
    r.disabled = 0;
    engine_->RunPeriod(0);
    EXPECT_EQ(r.activeDisabled, 0);
    EXPECT_EQ(r.activeTimeOffset, 10);
    EXPECT_EQ(r.activeStampOffset, 20);
    EXPECT_EQ(r.activePositionOffset, 30);
    EXPECT_EQ(r.closeRequest, 0);
    engine_->SetPosition(1000);
    // Only the latched time offset enters the track time: 1000 - 10 = 990. The stamp and position
    // offsets, 20 and 30, play no part.
    EXPECT_EQ(engine_->GetRecordTrackTime(5), 990);
    r.disabled = 1;
    engine_->RunPeriod(P());
    EXPECT_EQ(r.activeDisabled, 1);
    EXPECT_EQ(r.closeRequest, 1);
}

// A pass boundary is where loopCountdown equals loopPeriods, the loop length counted in periods. A
// length of 3 * P() gives 3 for both, while a countdown of 2 lies inside the pass.
TEST_F(EngineTest, LoopSettingsChangeOnlyAtAPassBoundaryAndNotWhileLocked) {
    PlaybackTrackVars& v = Vars(0);
    v.loopLength = 3 * P();
    v.loopPoint = 1000;
    engine_->RunPeriod(0);
    EXPECT_EQ(v.activeLoopLength, 3 * P());
    EXPECT_EQ(v.loopPeriods, 3);
    EXPECT_EQ(v.loopCountdown, 3);
    EXPECT_EQ(v.activeLoopPoint, 1000);
    // Inside a pass the requests wait.
    v.loopCountdown = 2;
    v.loopLength = 5 * P();
    v.loopPoint = 2000;
    engine_->RunPeriod(P());
    EXPECT_EQ(v.activeLoopLength, 3 * P());
    EXPECT_EQ(v.activeLoopPoint, 1000);
    // At the boundary, but with the loop latch frozen, they still wait.
    v.loopCountdown = 3;
    engine_->SetLoopLatchEnabled(false);
    engine_->RunPeriod(2 * P());
    EXPECT_EQ(v.activeLoopPoint, 1000);
    engine_->SetLoopLatchEnabled(true);
    // Nothing in the test touches the countdown after the frozen period, so the track must still
    // stand at its boundary and the latch switch alone makes the difference.
    engine_->RunPeriod(3 * P());
    EXPECT_EQ(v.activeLoopPoint, 2000);
    EXPECT_EQ(v.loopPeriods, 5);
    // A length below one period still makes a pass of one period.
    v.loopLength = 1;
    engine_->RunPeriod(4 * P());
    // Plain division of 1 by the period length would give 0 periods, so the result is raised to 1.
    EXPECT_EQ(v.loopPeriods, 1);
}

TEST_F(EngineTest, BeforeFrameClearsTheWrittenFlagOfEveryRecordTracksFirstChannel) {
    // At this rate a track has two channels, so even channels come first in their track and odd
    // ones second. At 48000 every channel would be a first channel and the test could not tell
    // them apart.
    ASSERT_EQ(engine_->SetSamplingRate(96000, 0), kPlaybackOk);
    dsp::LiveEntry* lives = engine_->RecordLives();
    for (std::uint32_t c = 0; c < 384; ++c) lives[c].writtenFlag = 1;
    engine_->OnBeforeFrameNotice();
    EXPECT_EQ(lives[0].writtenFlag, 0u);
    EXPECT_EQ(lives[1].writtenFlag, 1u);
    EXPECT_EQ(lives[382].writtenFlag, 0u);
    EXPECT_EQ(lives[383].writtenFlag, 1u);
}

// A channel starts a track when its index divides by the rate factor, so the answer is 48000 times
// the largest factor up to 8 that divides it. Channel 12 divides by 4 but not by 8, giving 192000;
// channel 0 divides by all of them, giving 384000.
TEST_F(EngineTest, HighestRateAtWhichAChannelStartsATrack) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 384000}, {8, 384000}, {4, 192000}, {12, 192000}, {2, 96000}, {6, 96000}, {1, 48000}, {7, 48000}};
    for (const auto& [channel, rate] : cases) EXPECT_EQ(engine_->HighestRateOfChannel(channel), rate) << channel;
}

TEST_F(EngineTest, FlushGivesBackRecordPacketsAndSegmentsOfFlaggedTracksOnly) {
    Packet a = MakePacket(0, 0, 64);
    Packet b = MakePacket(0, 0, 64);
    Packet kept = MakePacket(1, 0, 64);
    const auto held = [&](const Packet& p) { return QueuedPacket{p.header, p.samples, 0, 64, p.address}; };
    ASSERT_TRUE(engine_->HoldRecordPacket(0, held(a), true));
    ASSERT_TRUE(engine_->HoldRecordPacket(0, held(b), false));
    ASSERT_TRUE(engine_->HoldRecordPacket(1, held(kept), false));
    ASSERT_TRUE(engine_->HoldSegment(0, RecordSegment{0, 1, 10, 20, 1, 0, 0, 0}, true));
    ASSERT_TRUE(engine_->HoldSegment(0, RecordSegment{0, 0, 30, 40, 0, 0, 0, 0}, false));
    // Taken while both segments are held, so the flush must return exactly these two nodes.
    const std::size_t freeSegments = engine_->FreeSegmentNodes() + 2;
    RecordTrackVars& r = *engine_->RecordVars(0);
    r.disabled = 0;
    r.freeLength = 128;
    r.lastRecordedPosition = 77;
    r.flushRequest = 1;

    ASSERT_EQ(engine_->ApplyTrackFlushes(), kPlaybackOk);
    EXPECT_EQ(a.header->done, 1u);
    EXPECT_EQ(b.header->done, 1u);
    EXPECT_EQ(kept.header->done, 0u);
    EXPECT_EQ(engine_->FreeSegmentNodes(), freeSegments);
    // Track 1 has no flush request and keeps its packet, so one node of the pool remains in use.
    EXPECT_EQ(engine_->FreeRecordNodes(), environment_.recordPackets - 1);
    EXPECT_EQ(r.disabled, 1);
    EXPECT_EQ(r.freeLength, 0);
    EXPECT_EQ(r.lastRecordedPosition, kNoPosition);
    // The request is cleared once served, so a later call does not flush the track again.
    EXPECT_EQ(r.flushRequest, 0);
}

// The playback half takes the flush lock and the record half gives it back. The halves are called
// separately, not through RunPeriod, so that the test can stop between them.
TEST_F(EngineTest, AFlushWaitsUntilThePeriodsRecordHalfIsDone) {
    Setup(0, 0);
    std::vector<Packet> packets = QueueRun(0, 0, P(), 2);
    Vars(0).flushRequest = 1;
    engine_->SetPosition(0);
    ASSERT_EQ(engine_->ProcessAllPlayback(), kPlaybackOk);
    EXPECT_TRUE(engine_->PeriodHoldsFlushLock());

    std::atomic<bool> flushed{false};
    std::thread controller([&] {
        engine_->ApplyTrackFlushes();
        flushed = true;
    });
    // Gives the controller time to reach the lock. A thread that starts late cannot make the next
    // check fail, because flushed is then still false.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(flushed.load());
    // The second packet is checked because the period just played covers only the first, so done
    // can be set here by the flush alone.
    EXPECT_EQ(packets[1].header->done, 0u);
    engine_->ProcessAllRecord();
    // Joining before the final checks ensures that the flush has finished. It would hang if the
    // record half kept the lock.
    controller.join();
    EXPECT_TRUE(flushed.load());
    EXPECT_EQ(packets[1].header->done, 1u);
    EXPECT_FALSE(engine_->PeriodHoldsFlushLock());
}

}  // namespace
}  // namespace kivo::test
