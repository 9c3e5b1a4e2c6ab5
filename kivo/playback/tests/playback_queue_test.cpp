// The packet queue of a track: what is accepted from the host, seek and copy without playing,
// trimming of what the track holds, the request bookkeeping and the position query.

#include <limits>

#include "kivo/playback/tests/playback_fixture.h"

namespace kivo::test {
namespace {

using QueueTest = PlaybackTest;

constexpr std::int64_t kQueuedMedia = 5000;  // media position of the first queued packet

// ---- what the host hands in -----------------------------------------------------------------

TEST_F(QueueTest, RefusesPacketsItCannotReachOrPlace) {
    Packet good = MakePacket(0, kQueuedMedia, P());
    Packet wrongTrack = MakePacket(kPlaybackChannels, kQueuedMedia, P());
    struct Case {
        const char* what;
        std::uint32_t address;
    } cases[] = {
        {"null", 0},
        {"below the shared memory", FakeCore::kBase - 0x1000},
        {"header past its end", core_.End() - 16},
        {"misaligned", good.address + 2},
        {"track beyond the records", wrongTrack.address},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine_->QueuePlaybackPacket(c.address), ERROR_BAD_ARGUMENTS) << c.what;
    EXPECT_EQ(Vars(0).hasData, 0);
    EXPECT_EQ(wrongTrack.header->done, 0u);
    EXPECT_EQ(engine_->FreePlaybackNodes(), environment_.playbackPackets);
}

TEST_F(QueueTest, AtNinetySixKilohertzTrack204IsRefusedThoughItsRecordExists) {
    ASSERT_EQ(engine_->SetSamplingRate(96000, 0), kPlaybackOk);
    EXPECT_EQ(engine_->PlaybackTrackCount(), 204u);
    Packet p = MakePacket(204, kQueuedMedia, P());
    EXPECT_EQ(engine_->QueuePlaybackPacket(p.address), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(engine_->PlaybackVars(204), nullptr);
    EXPECT_EQ(engine_->SetRequestedStart(204, 0), ERROR_BAD_ARGUMENTS);
    p.header->trackIndex = 203;
    EXPECT_EQ(engine_->QueuePlaybackPacket(p.address), kPlaybackOk);
}

TEST_F(QueueTest, SamplesBeyondTheSharedMemoryPlayAsSilenceAndKeepTheCounts) {
    Setup(0, 0);
    Packet p = MakePacket(0, kQueuedMedia, P());
    p.header->byteLength = 0xFFFFFFF0u;  // far more than the block holds
    Vars(0).ForwardLength += 0x3FFFFFFC;
    ASSERT_EQ(engine_->QueuePlaybackPacket(p.address), kPlaybackOk);
    EXPECT_EQ(printer_.Count("plays as silence"), 1u);
    EXPECT_THAT(Render(0), ::testing::Each(0.0f));
    EXPECT_EQ(Vars(0).stall, 0);
    EXPECT_EQ(Vars(0).ForwardLength, 0x3FFFFFFC - P());
    EXPECT_EQ(Vars(0).readIndex, P());
}

TEST_F(QueueTest, ALengthChangedAfterQueueingIsNotFollowed) {
    Setup(0, 0);
    Packet p = Queue(0, kQueuedMedia, P());
    p.header->byteLength = 0x7FFFFFF0u;
    const std::vector<float> got = Render(0);
    EXPECT_TRUE(SameBits(got.data(), PatternRun(kQueuedMedia, P()).data(), P()));
    EXPECT_EQ(Vars(0).backwardLength, P());
    EXPECT_EQ(Vars(0).ForwardLength, 0);
}

TEST_F(QueueTest, ABadContentWordIsConsumedAsSilenceSoTheTrackStaysInStep) {
    Setup(0, 0);
    std::vector<Packet> packets = QueueRun(0, kQueuedMedia, P(), 3);
    packets[1].header->content = 7;
    Render(0);
    EXPECT_THAT(Render(P()), ::testing::Each(0.0f));
    EXPECT_EQ(printer_.Count("Assert in"), 1u);
    // Read index and lengths moved together: the next packet plays on time.
    EXPECT_EQ(Vars(0).ForwardLength, P());
    EXPECT_EQ(Vars(0).backwardLength, 2 * P());
    const std::vector<float> got = Render(2 * P());
    EXPECT_TRUE(SameBits(got.data(), PatternRun(kQueuedMedia + 2 * P(), P()).data(), P()));
}

TEST_F(QueueTest, WhenTheEngineIsFullThePacketGoesStraightBack) {
    engine_.reset();
    environment_.playbackPackets = 2;
    engine_ = std::make_unique<TestEngine>(environment_);
    ASSERT_EQ(engine_->Init(kFrame), kPlaybackOk);
    QueueRun(0, kQueuedMedia, P(), 2);
    Packet third = MakePacket(0, kQueuedMedia + 2 * P(), P());
    Vars(0).ForwardLength += P();
    EXPECT_EQ(engine_->QueuePlaybackPacket(third.address), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(third.header->done, 1u);
    EXPECT_EQ(Vars(0).ForwardLength, 2 * P());
    EXPECT_EQ(printer_.Count("no room"), 1u);
}

// ---- seek and copy --------------------------------------------------------------------------

TEST_F(QueueTest, SeekConsumesAcrossPacketsInTheTracksDirection) {
    std::vector<Packet> packets = QueueRun(0, kQueuedMedia, 100, 3);
    EXPECT_EQ(engine_->PlaybackSeek(0, 250), 0);
    EXPECT_EQ(Vars(0).readIndex, 50);
    EXPECT_EQ(Vars(0).currentPosition, kQueuedMedia + 249);  // the last sample passed over
    EXPECT_EQ(Vars(0).ForwardLength, 50);
    EXPECT_EQ(Vars(0).backwardLength, 250);
    EXPECT_EQ(packets[0].header->direction, kPacketBehind);
    EXPECT_EQ(engine_->PlaybackSeek(0, -5), -5);
    EXPECT_EQ(engine_->PlaybackSeek(0, 80), 30);  // only 50 left

    Vars(0).activeReverse = 1;
    EXPECT_EQ(engine_->PlaybackSeek(0, 120), 0);
    EXPECT_EQ(Vars(0).currentPosition, kQueuedMedia + 180 + 1);
    EXPECT_EQ(Vars(0).ForwardLength, 120);
    EXPECT_EQ(Vars(0).backwardLength, 180);
    EXPECT_EQ(packets[2].header->direction, kPacketAhead);
}

TEST_F(QueueTest, SeekTwoGoesEitherWayWhateverTheDirection) {
    QueueRun(0, kQueuedMedia, 100, 3);
    EXPECT_EQ(engine_->PlaybackSeek2(0, 230), 0);
    EXPECT_EQ(Vars(0).readIndex, 30);
    EXPECT_EQ(engine_->PlaybackSeek2(0, -130), 0);
    EXPECT_EQ(Vars(0).ForwardLength, 200);
    EXPECT_EQ(Vars(0).backwardLength, 100);
    // Ends on a loaded packet, ready for what follows.
    EXPECT_EQ(Vars(0).packetLength, 100);
    EXPECT_EQ(engine_->PlaybackSeek2(0, -500), -400);
    EXPECT_EQ(engine_->PlaybackSeek2(0, 0), 0);
}

TEST_F(QueueTest, ForwardCopySpanningFourPacketsWritesExactlyWhatWasAsked) {
    QueueRun(0, kQueuedMedia, 50, 5);
    ASSERT_EQ(engine_->PlaybackSeek2(0, 30), 0);
    float* area = engine_->TrackBuffer(0);
    std::fill(area, area + engine_->TrackBufferLength(), 7.0f);
    // The rest of the current packet (20) and three more packets, the last one in part.
    ASSERT_EQ(engine_->PlaybackCopy(0, area, 150), kPlaybackOk);
    EXPECT_TRUE(SameBits(area, PatternRun(kQueuedMedia + 30, 150).data(), 150));
    EXPECT_EQ(area[150], 7.0f);
    // Nothing consumed.
    EXPECT_EQ(Vars(0).readIndex, 30);
    EXPECT_EQ(Vars(0).ForwardLength, 220);
    // Past the queued data the copy reads silence.
    ASSERT_EQ(engine_->PlaybackCopy(0, area, 250), kPlaybackOk);
    EXPECT_TRUE(SameBits(area, PatternRun(kQueuedMedia + 30, 220).data(), 220));
    EXPECT_THAT(std::vector<float>(area + 220, area + 250), ::testing::Each(0.0f));
    EXPECT_EQ(area[250], 7.0f);
}

TEST_F(QueueTest, BackwardCopyDeliversTheSamplesBeforeTheReadIndexInAscendingOrder) {
    Queue(0, kQueuedMedia, 100, kPacketContentSamples, kPacketBehind);
    Queue(0, kQueuedMedia - 100, 100, kPacketContentSamples, kPacketBehind);
    float* area = engine_->TrackBuffer(0);
    // Right after loading for reverse play the read index is the packet's length.
    ASSERT_EQ(engine_->PlaybackCopy(0, area, -60), kPlaybackOk);
    EXPECT_TRUE(SameBits(area, PatternRun(kQueuedMedia + 40, 60).data(), 60));
    EXPECT_EQ(Vars(0).readIndex, 100);
    // Reaching into the behind list, and before it into nothing.
    ASSERT_EQ(engine_->PlaybackSeek2(0, -70), 0);
    ASSERT_EQ(engine_->PlaybackCopy(0, area, -200), kPlaybackOk);
    EXPECT_THAT(std::vector<float>(area, area + 70), ::testing::Each(0.0f));
    EXPECT_TRUE(SameBits(area + 70, PatternRun(kQueuedMedia - 100, 130).data(), 130));
}

TEST_F(QueueTest, CopyWithoutPacketsReadsSilenceAndOutsideTheBuffersWritesNothing) {
    float* area = engine_->TrackBuffer(0);
    std::fill(area, area + 10, 3.0f);
    EXPECT_EQ(engine_->PlaybackCopy(0, area, 10), kPlaybackOk);
    EXPECT_THAT(std::vector<float>(area, area + 10), ::testing::Each(0.0f));

    QueueRun(0, kQueuedMedia, 100, 1);
    std::vector<float> elsewhere(10, 3.0f);
    EXPECT_EQ(engine_->PlaybackCopy(0, elsewhere.data(), 10), kPlaybackOk);
    EXPECT_THAT(elsewhere, ::testing::Each(3.0f));
    EXPECT_EQ(printer_.Count("Try to write to"), 1u);
    // Another track's buffer is not this track's either.
    EXPECT_EQ(engine_->PlaybackCopy(0, engine_->TrackBuffer(1), 10), kPlaybackOk);
    EXPECT_EQ(printer_.Count("Try to write to"), 2u);
    // Nor is a range that starts inside and runs out.
    EXPECT_EQ(engine_->PlaybackCopy(0, area + engine_->TrackBufferLength() - 5, 10), kPlaybackOk);
    EXPECT_EQ(printer_.Count("Try to write to"), 3u);
}

// ---- trimming -------------------------------------------------------------------------------

TEST_F(QueueTest, PlayedPacketsBeyondTheBackwardKeepGoBackToTheHost) {
    Setup(0, 0);
    Vars(0).backwardKeep = 2 * P();
    std::vector<Packet> packets = QueueRun(0, kQueuedMedia, P(), 5);
    for (int k = 0; k < 4; ++k) Render(std::int64_t{k} * P());
    // Four played, two kept: the oldest two are done.
    EXPECT_EQ(packets[0].header->done, 1u);
    EXPECT_EQ(packets[1].header->done, 1u);
    EXPECT_EQ(packets[2].header->done, 0u);
    EXPECT_EQ(Vars(0).backwardLength, 2 * P());
    EXPECT_EQ(Vars(0).bufferedStart, kQueuedMedia + 2 * P());
    // A packet used up exactly at the end of a period left in that period.
    EXPECT_EQ(packets[3].header->direction, kPacketBehind);
    EXPECT_EQ(Vars(0).packetLength, 0);
}

TEST_F(QueueTest, NothingIsTrimmedWhileStartRequestsAreOutstanding) {
    Setup(0, 0);
    Vars(0).backwardKeep = 0;
    std::vector<Packet> packets = QueueRun(0, kQueuedMedia, P(), 3);
    ASSERT_EQ(engine_->SetRequestedStart(0, kQueuedMedia - P()), kPlaybackOk);
    Render(0);
    EXPECT_EQ(packets[0].header->done, 0u);
    // The answer arrives (a packet queued behind) and the next move trims.
    Queue(0, kQueuedMedia - P(), P(), kPacketContentSamples, kPacketBehind);
    Render(P());
    EXPECT_EQ(packets[0].header->done, 1u);
    EXPECT_EQ(packets[1].header->done, 1u);
    EXPECT_EQ(Vars(0).backwardLength, 0);
}

TEST_F(QueueTest, ReversePlayGivesBackAheadPacketsBeyondTheForwardKeep) {
    Setup(0, 0);
    Vars(0).forwardKeep = P();
    std::vector<Packet> packets = QueueRun(0, kQueuedMedia - 3 * P(), P(), 3);
    // Move everything behind, then play it backwards.
    ASSERT_EQ(engine_->PlaybackSeek2(0, 3 * P()), 0);
    Vars(0).reverse = 1;
    Render(0);
    Render(P());
    // Two packets went ahead; one is kept, the farther one (the latest) is done.
    EXPECT_EQ(packets[2].header->done, 1u);
    EXPECT_EQ(packets[1].header->done, 0u);
    EXPECT_EQ(Vars(0).ForwardLength, P());
    EXPECT_EQ(Vars(0).bufferedEnd, kQueuedMedia - P());
}

// ---- requests -------------------------------------------------------------------------------

TEST_F(QueueTest, RequestRangesFollowRequestsUntilAnswered) {
    std::int64_t start = 0;
    std::int64_t end = 0;
    EXPECT_EQ(engine_->GetRequestRange(0, &start, &end), kPlaybackNotStarted);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);

    Queue(0, kQueuedMedia, P());
    EXPECT_EQ(engine_->GetRequestRange(0, &start, &end), kPlaybackOk);
    EXPECT_EQ(start, kQueuedMedia);
    EXPECT_EQ(end, kQueuedMedia + P());

    // The host's uncommitted requests, committed together.
    PlaybackTrackVars& v = Vars(0);
    v.uncommittedRequestedEnd = kQueuedMedia + 3 * P();
    v.uncommittedEndRequests = 2;
    ASSERT_EQ(engine_->CommitRequests(), kPlaybackOk);
    EXPECT_EQ(v.uncommittedEndRequests, 0);
    EXPECT_EQ(v.endRequestsOutstanding, 1);  // the first packet answered one before it was asked
    EXPECT_EQ(engine_->GetRequestRange(0, &start, &end), kPlaybackOk);
    EXPECT_EQ(end, kQueuedMedia + 3 * P());
    Queue(0, kQueuedMedia + P(), P());
    EXPECT_EQ(engine_->GetRequestRange(0, &start, &end), kPlaybackOk);
    EXPECT_EQ(end, kQueuedMedia + 2 * P());
}

// The request counts are the host's to write: whatever they hold, committing and asking more
// keeps each within its range instead of overflowing it.
TEST_F(QueueTest, RequestCountsAtTheirLimitsSaturate) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* what;
        std::int32_t outstanding;
        std::int32_t uncommitted;
        std::int32_t committed;  // after the commit
        std::int32_t asked;      // after one more request of the host's call
    };
    const Case cases[] = {
        {"one more than the most", kMax, 1, kMax, kMax},
        {"the most twice", kMax, kMax, kMax, kMax},
        {"below the least", kMin, -1, kMin, kMin + 1},
        {"the least twice", kMin, kMin, kMin, kMin + 1},
        {"an ordinary count", 2, 3, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaybackTrackVars& v = Vars(0);
        v.startRequestsOutstanding = v.endRequestsOutstanding = c.outstanding;
        v.uncommittedStartRequests = v.uncommittedEndRequests = c.uncommitted;
        v.uncommittedRequestedStart = kQueuedMedia;
        v.uncommittedRequestedEnd = kQueuedMedia + P();
        ASSERT_EQ(engine_->CommitRequests(), kPlaybackOk);
        EXPECT_EQ(v.startRequestsOutstanding, c.committed);
        EXPECT_EQ(v.endRequestsOutstanding, c.committed);
        ASSERT_EQ(engine_->SetRequestedStart(0, kQueuedMedia), kPlaybackOk);
        ASSERT_EQ(engine_->SetRequestedEnd(0, kQueuedMedia + P()), kPlaybackOk);
        EXPECT_EQ(v.startRequestsOutstanding, c.asked);
        EXPECT_EQ(v.endRequestsOutstanding, c.asked);
    }
    // An answered request at the least count stays there.
    Vars(0).endRequestsOutstanding = kMin;
    Queue(0, kQueuedMedia, P());
    EXPECT_EQ(Vars(0).endRequestsOutstanding, kMin);
}

TEST_F(QueueTest, LatchingRangesAnswersByTheLastTrack) {
    Queue(0, kQueuedMedia, P());
    EXPECT_EQ(engine_->LatchRequestRanges(), kPlaybackNotStarted);
    EXPECT_EQ(Vars(0).latchedStart, kQueuedMedia);
    EXPECT_EQ(Vars(1).latchedStart, -1);
    const std::uint32_t last = engine_->PlaybackTrackCount() - 1;
    Queue(last, kQueuedMedia, P());
    EXPECT_EQ(engine_->LatchRequestRanges(), kPlaybackOk);
    EXPECT_EQ(Vars(last).latchedEnd, kQueuedMedia + P());
}

// ---- position query -------------------------------------------------------------------------

TEST_F(QueueTest, PositionQueryUsesTheLastPublishedPeriod) {
    std::int64_t position = 99;
    EXPECT_EQ(engine_->ComputeTrackPosition(0, 0, &position), kPlaybackNotStarted);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(engine_->ComputeTrackPosition(engine_->PlaybackTrackCount(), 0, &position),
              ERROR_BAD_ARGUMENTS);

    // Far beyond 2^32 engine samples, and asked about a time more than 2^31 samples away.
    const std::int64_t base = std::int64_t{3} << 33;
    Setup(0, base);
    QueueRun(0, kQueuedMedia, P(), 3);
    Render(base);
    Render(base + P());  // publishes the first period
    const PlaybackSnapshot& snapshot = Vars(0).publishedSnapshot;
    ASSERT_EQ(snapshot.started, 1);
    EXPECT_EQ(snapshot.time, base + 2 * P());
    EXPECT_EQ(snapshot.position, kQueuedMedia + P());

    EXPECT_EQ(engine_->ComputeTrackPosition(0, base + 2 * P(), &position), kPlaybackOk);
    EXPECT_EQ(position, kQueuedMedia + P());
    const std::int64_t far = std::int64_t{5} << 31;
    EXPECT_EQ(engine_->ComputeTrackPosition(0, base + 2 * P() + far, &position), kPlaybackOk);
    EXPECT_EQ(position, kQueuedMedia + P() + far);
    // A time given by its low word is taken as the one nearest the period.
    EXPECT_EQ(engine_->ComputeTrackPositionLow(0, static_cast<std::uint32_t>(base + 2 * P() - 30), &position),
              kPlaybackOk);
    EXPECT_EQ(position, kQueuedMedia + P() - 30);

    Vars(0).publishedSnapshot.varispeed = 1;
    Vars(0).publishedSnapshot.ratio = 0.5f;
    Vars(0).activeReverse = 1;
    EXPECT_EQ(engine_->ComputeTrackPosition(0, base + 2 * P() + 100, &position), kPlaybackOk);
    EXPECT_EQ(position, kQueuedMedia + P() - 50);
}

}  // namespace
}  // namespace kivo::test
