// Rendering of playback tracks over a counting pattern: every rendered sample names the media
// position it came from, so alignment, loops, reverse play and varispeed are checked bit for
// bit.

#include <cmath>
#include <optional>

#include "platform/testing/allocation_counter.h"
#include "kivo/playback/tests/playback_fixture.h"

namespace kivo::test {
namespace {

using RenderTest = PlaybackTest;

constexpr std::int64_t kMedia = 5000;  // media position of the first queued sample
constexpr std::int64_t kTrackTime = 10000;  // track time of the first period rendered

// ---- start alignment ------------------------------------------------------------------------

struct StartCase {
    const char* name;
    std::int64_t startDelta;  // start time minus the first period's track time
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartAlignmentTest : public PlaybackTest, public ::testing::WithParamInterface<StartCase> {};

// Sample i of period k is track time K0 + kP + i. Before the start time it is silence; after
// it, the data that far into the queue. A late start mutes its first period while it drops
// what it missed, and is on time from the next one.
TEST_P(StartAlignmentTest, PeriodsFollowTheStartTime) {
    const std::int64_t T = kTrackTime + GetParam().startDelta;
    const bool late = T < kTrackTime;
    Setup(0, T);
    QueueRun(0, kMedia, P(), 14);
    for (int k = 0; k < 6; ++k) {
        const std::int64_t K = kTrackTime + std::int64_t{k} * P();
        const std::vector<float> got = Render(K);
        std::vector<float> want(P(), 0.0f);
        if (!(late && k == 0)) {
            for (std::int32_t i = 0; i < P(); ++i) {
                if (K + i >= T) want[i] = PatternAt(kMedia + (K + i - T));
            }
        }
        EXPECT_EQ(FirstDifference(got.data(), want.data(), P()), -1) << "period " << k;
    }
    EXPECT_EQ(Vars(0).started, 1);
    EXPECT_EQ(Vars(0).stall, 0);
    // What was dropped was consumed like what was played: the counts still add up.
    EXPECT_EQ(Vars(0).ForwardLength + Vars(0).backwardLength, 14 * P());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartAlignmentTest,
    ::testing::Values(StartCase{"AtThePeriod", 0}, StartCase{"ThreePeriodsAhead", 3 * 128},
                      StartCase{"InsideALaterPeriod", 3 * 128 + 40},
                      StartCase{"InsideThisPeriod", 40}, StartCase{"LateWithinAPeriod", -40},
                      StartCase{"LateByAPeriodExactly", -128},
                      StartCase{"LateBySeveralPeriods", -(3 * 128 + 40)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, LeadSamplesAtTheStartOfTheDataAreMuted) {
    Setup(0, kTrackTime, 0, false, /*lead=*/50);
    QueueRun(0, kMedia, P(), 2);
    const std::vector<float> got = Render(kTrackTime);
    std::vector<float> want = PatternRun(kMedia, P());
    std::fill(want.begin(), want.begin() + 50, 0.0f);
    EXPECT_EQ(FirstDifference(got.data(), want.data(), P()), -1);
    EXPECT_EQ(Vars(0).leadCount, 0);
}

TEST_F(RenderTest, PendingOffsetInsertsSilenceOrDropsDataInAMutedPeriod) {
    Setup(0, kTrackTime);
    QueueRun(0, kMedia, P(), 8);
    Render(kTrackTime);
    // +40: forty samples of silence go in, so the data after the muted period is 40 late.
    Vars(0).appliedIncrements = 40;
    EXPECT_THAT(Render(kTrackTime + P()), ::testing::Each(0.0f));
    std::vector<float> got = Render(kTrackTime + 2 * P());
    EXPECT_TRUE(SameBits(got.data(), PatternRun(kMedia + 2 * P() - 40, P()).data(), P()));
    // -100: a hundred samples are dropped.
    Vars(0).appliedIncrements = -100;
    EXPECT_THAT(Render(kTrackTime + 3 * P()), ::testing::Each(0.0f));
    got = Render(kTrackTime + 4 * P());
    EXPECT_TRUE(SameBits(got.data(), PatternRun(kMedia + 4 * P() - 40 + 100, P()).data(), P()));
}

// Periods of the transport that were never played (lost, or a half the thread did not fill):
// the tracks move on by as much, so that what plays after them is what belongs there.
TEST_F(RenderTest, ASpanNotPlayedIsPassedOverAndThePeriodsAfterItKeepTheirPlace) {
    Setup(0, kTrackTime);
    Setup(1, kTrackTime + 8 * P());  // not started yet: its start time places it
    QueueRun(0, kMedia, P(), 12);
    QueueRun(1, kMedia, P(), 4);
    Render(kTrackTime);
    const std::int64_t skipped = 3 * P() + 40;
    engine_->SkipPlayback(skipped);
    for (int k = 0; k < 3; ++k) {
        const std::int64_t K = kTrackTime + P() + skipped + k * P();
        const std::vector<float> got = Render(K);
        EXPECT_EQ(FirstDifference(got.data(), PatternRun(kMedia + (K - kTrackTime), P()).data(), P()), -1)
            << "period " << k;
    }
    // Every sample passed over was consumed as if played.
    EXPECT_EQ(Vars(0).ForwardLength + Vars(0).backwardLength, 12 * P());
    EXPECT_EQ(Vars(0).ForwardLength, 12 * P() - (4 * P() + skipped));
    const std::vector<float> later = Render(kTrackTime + 8 * P(), 1);
    EXPECT_EQ(FirstDifference(later.data(), PatternRun(kMedia, P()).data(), P()), -1);
}

// The host's data came too late (a stall), or a span passed over ran beyond what it had
// queued: the time without data plays silence in its place, and once the data comes the track
// goes on where the transport is, not where it stopped.
struct LateDataCase {
    const char* name;
    std::int32_t queued;   // samples queued before the data ran out (periods of 128)
    std::int64_t skipped;  // a span passed over after the first period
    int starved;           // whole periods rendered without data before the refill
};
void PrintTo(const LateDataCase& c, std::ostream* out) { *out << c.name; }

class LateDataTest : public PlaybackTest, public ::testing::WithParamInterface<LateDataCase> {};

TEST_P(LateDataTest, TheTrackGoesOnAtItsPlace) {
    const LateDataCase& c = GetParam();
    Setup(0, kTrackTime);
    Queue(0, kMedia, c.queued);
    std::int64_t K = kTrackTime;
    Render(K);
    if (c.skipped > 0) engine_->SkipPlayback(c.skipped);
    K += P() + c.skipped;
    // The data as far as it goes, silence after it, the tracks' time going on.
    const auto want = [&](std::int64_t at) {
        std::vector<float> samples(P(), 0.0f);
        for (std::int32_t i = 0; i < P(); ++i) {
            if (at - kTrackTime + i < c.queued) samples[i] = PatternAt(kMedia + (at - kTrackTime) + i);
        }
        return samples;
    };
    for (; K - kTrackTime < c.queued; K += P())
        EXPECT_EQ(FirstDifference(Render(K).data(), want(K).data(), P()), -1) << "at " << K;
    for (int k = 0; k < c.starved; ++k, K += P()) {
        EXPECT_THAT(Render(K), ::testing::Each(0.0f)) << "starved period " << k;
        EXPECT_EQ(Vars(0).stall, 1);
    }
    // The host's refill: the rest of the programme, from where it left off.
    Queue(0, kMedia + c.queued, 8 * P());
    const std::int64_t late = K - kTrackTime - c.queued;
    for (int k = 0; k < 2; ++k, K += P()) {
        EXPECT_EQ(FirstDifference(Render(K).data(), PatternRun(kMedia + (K - kTrackTime), P()).data(), P()),
                  -1)
            << "period " << k << " after the data came";
    }
    EXPECT_EQ(Vars(0).stall, 0);
    EXPECT_EQ(engine_->StallSamples(), late);
    EXPECT_EQ(Vars(0).ForwardLength + Vars(0).backwardLength, c.queued + 8 * P());
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, LateDataTest,
    ::testing::Values(LateDataCase{"WithinAPeriod", 2 * 128 + 40, 0, 2},
                      LateDataCase{"AtAPeriodsEnd", 3 * 128, 0, 1},
                      LateDataCase{"SpanPassedOverBeyondTheQueue", 2 * 128, 3 * 128 + 24, 0},
                      LateDataCase{"SpanAndStall", 2 * 128, 128 + 8, 2}),
    [](const ::testing::TestParamInfo<LateDataCase>& info) { return std::string(info.param.name); });

// The transport takes the tracks off for a while without flushing them (its answer to a stall)
// and puts them on again: its time went on meanwhile, and so does the programme.
struct IdleCase {
    const char* name;
    std::int32_t queued;  // samples queued at the start (periods of 128)
    int played;           // periods rendered before the track went off, starved ones included
    int idle;             // periods the track was off
};
void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }

class IdleTest : public PlaybackTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleTest, TheTrackComesBackAtItsPlace) {
    const IdleCase& c = GetParam();
    Setup(0, kTrackTime);
    Queue(0, kMedia, c.queued);
    std::int64_t K = kTrackTime;
    for (int k = 0; k < c.played; ++k, K += P()) {
        const std::vector<float> got = Render(K);
        if (K - kTrackTime + P() <= c.queued) {
            ASSERT_EQ(FirstDifference(got.data(), PatternRun(kMedia + (K - kTrackTime), P()).data(), P()), -1);
        }
    }
    Vars(0).disabled = 1;
    for (int k = 0; k < c.idle; ++k, K += P())
        EXPECT_THAT(Render(K), ::testing::Each(0.0f)) << "idle period " << k;
    // The host's refill, then the transport puts the track on again with the same placement.
    Queue(0, kMedia + c.queued, 16 * P());
    Vars(0).disabled = 0;
    for (int k = 0; k < 3; ++k, K += P()) {
        EXPECT_EQ(FirstDifference(Render(K).data(), PatternRun(kMedia + (K - kTrackTime), P()).data(), P()),
                  -1)
            << "period " << k << " after the track came back";
    }
    const std::int64_t starved = std::max<std::int64_t>(0, std::int64_t{c.played} * P() - c.queued);
    EXPECT_EQ(engine_->StallSamples(), starved + std::int64_t{c.idle} * P());
    EXPECT_EQ(Vars(0).ForwardLength + Vars(0).backwardLength, c.queued + 16 * P());
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, IdleTest,
    ::testing::Values(IdleCase{"WithTheDataAtHand", 8 * 128, 2, 1},
                      IdleCase{"AfterAStall", 2 * 128, 3, 1},
                      IdleCase{"AfterAStallWithinAPeriod", 2 * 128 + 40, 4, 3}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

TEST_F(RenderTest, CommittedSwitchSilencesThePeriodAndConsumesIt) {
    Setup(0, kTrackTime);
    QueueRun(0, kMedia, P(), 4);
    Render(kTrackTime);
    Vars(0).switchCommitted = 1;
    EXPECT_THAT(Render(kTrackTime + P()), ::testing::Each(0.0f));
    Vars(0).switchCommitted = 0;
    const std::vector<float> got = Render(kTrackTime + 2 * P());
    EXPECT_TRUE(SameBits(got.data(), PatternRun(kMedia + 2 * P(), P()).data(), P()));
}

// ---- stall, silence and de-click ------------------------------------------------------------

TEST_F(RenderTest, StarvedTrackStopsClearingAfterTwoSilentPeriodsButKeepsReportingStalls) {
    Setup(0, kTrackTime);
    Queue(0, kMedia, P());
    Render(kTrackTime);
    EXPECT_EQ(Vars(0).stall, 0);
    for (int k = 1; k <= 4; ++k) {
        // Whatever the half held before tells whether the period was written.
        const std::uint32_t half = k % 2;
        float* at = engine_->TrackBuffer(0) + half * P();
        std::fill(at, at + P(), 9.0f);
        engine_->RunPeriod(kTrackTime + k * P(), half);
        EXPECT_EQ(Vars(0).stall, 1);
        if (k <= 2) {
            EXPECT_THAT(Period(0, half), ::testing::Each(0.0f)) << "period " << k;
        } else {
            EXPECT_THAT(Period(0, half), ::testing::Each(9.0f)) << "period " << k;
        }
    }
    EXPECT_EQ(Vars(0).silenceCount, 2u);
    EXPECT_EQ(printer_.Count("[ PLAYBACK STALL ]\n"), 4u);
    EXPECT_EQ(engine_->ProcessPlayback(0), kPlaybackStall);
    // A queued packet clears the stall and the track plays on.
    Queue(0, kMedia + P(), P());
    EXPECT_EQ(Vars(0).stall, 0);
}

TEST_F(RenderTest, DeClickFadesInAtStartAndRampsOutWhenTheTrackStops) {
    Setup(0, kTrackTime, 0, /*deClick=*/true);
    QueueRun(0, kMedia, P(), 4);
    std::vector<float> got = Render(kTrackTime);
    std::vector<float> want = PatternRun(kMedia, P());
    for (int j = 0; j < 64; ++j) want[j] *= static_cast<float>(j) / 64.0f;
    EXPECT_EQ(FirstDifference(got.data(), want.data(), P()), -1);
    EXPECT_EQ(Vars(0).fadeInPending, 0);

    const float last = got[P() - 1];
    ASSERT_NE(last, 0.0f);
    Vars(0).disabled = 1;
    got = Render(kTrackTime + P());
    const std::uint32_t ramp = std::min<std::uint32_t>(engine_->FrameSizeAtRate(), 64);
    want.assign(P(), 0.0f);
    for (std::uint32_t j = 0; j < ramp; ++j) want[j] = last * (1.0f - static_cast<float>(j) / 64.0f);
    EXPECT_EQ(FirstDifference(got.data(), want.data(), P()), -1);
    EXPECT_EQ(Vars(0).silenceCount, 0u);
    EXPECT_EQ(Vars(0).lastSample, 0.0f);
    EXPECT_THAT(Render(kTrackTime + 2 * P()), ::testing::Each(0.0f));
    EXPECT_EQ(Vars(0).silenceCount, 1u);
}

TEST_F(RenderTest, SilencePacketsPlayAsSilenceAndKeepTheTimeline) {
    Setup(0, kTrackTime);
    Queue(0, kMedia, P());
    Queue(0, kMedia + P(), P(), kPacketContentSilence);
    Queue(0, kMedia + 2 * P(), P());
    Render(kTrackTime);
    EXPECT_THAT(Render(kTrackTime + P()), ::testing::Each(0.0f));
    const std::vector<float> got = Render(kTrackTime + 2 * P());
    EXPECT_TRUE(SameBits(got.data(), PatternRun(kMedia + 2 * P(), P()).data(), P()));
    EXPECT_EQ(Vars(0).stall, 0);
}

// ---- loops ----------------------------------------------------------------------------------

class LoopTest : public PlaybackTest {
protected:
    static constexpr int kPasses = 3;  // periods per pass
    std::int64_t LoopPoint() const { return kMedia + kPasses * 128; }

    void SetUp() override {
        PlaybackTest::SetUp();
        Setup(0, kTrackTime);
        // The loop's periods and what follows the loop point.
        QueueRun(0, kMedia, P(), kPasses + 2);
        PlaybackTrackVars& v = Vars(0);
        v.loopPlay = 1;
        v.loopPoint = LoopPoint();
        v.loopLength = kPasses * P();
    }
    // Period k of the loop, with the fades at the pass's ends.
    std::vector<float> Expected(int k, bool muted = false) {
        const int inPass = k % kPasses;
        std::vector<float> want = muted ? std::vector<float>(P(), 0.0f)
                                        : PatternRun(LoopPoint() - (kPasses - inPass) * P(), P());
        const int L = static_cast<int>(std::min<std::uint32_t>(kFrame, 64));
        if (inPass == kPasses - 1) {
            for (int j = 0; j < L; ++j) want[P() - 1 - j] *= static_cast<float>(j) / 64.0f;
        }
        if (inPass == 0) {
            for (int j = 0; j < L; ++j) want[j] *= static_cast<float>(j) / 64.0f;
        }
        return want;
    }
};

TEST_F(LoopTest, ReplaysThePeriodsBeforeTheLoopPointWithFadesAtTheEnds) {
    for (int k = 0; k < 3 * kPasses + 1; ++k) {
        const std::vector<float> got = Render(kTrackTime + std::int64_t{k} * P());
        const std::vector<float> want = Expected(k);
        EXPECT_EQ(FirstDifference(got.data(), want.data(), P()), -1) << "period " << k;
        EXPECT_EQ(Vars(0).loopHit, 1);
        // Every move between the lists kept the counts whole.
        EXPECT_EQ(Vars(0).ForwardLength + Vars(0).backwardLength, (kPasses + 2) * P());
        EXPECT_EQ(Vars(0).backwardLength, (k % kPasses + 1) * P());
    }
    EXPECT_EQ(Vars(0).loopPeriods, kPasses);
    EXPECT_EQ(Vars(0).loopsDone, 3);
    EXPECT_EQ(Vars(0).stall, 0);
}

TEST_F(LoopTest, LimitPlaysTheLastAllowedPassWholeThenMutes) {
    Vars(0).loopLimit = 2;
    for (int k = 0; k < 3 * kPasses; ++k) {
        const std::vector<float> got = Render(kTrackTime + std::int64_t{k} * P());
        const std::vector<float> want = Expected(k, /*muted=*/k >= 2 * kPasses);
        EXPECT_EQ(FirstDifference(got.data(), want.data(), P()), -1) << "period " << k;
    }
}

TEST_F(LoopTest, SinglePeriodLoopFadesBothEndsOfEveryPeriod) {
    Vars(0).loopLength = P();
    Vars(0).loopPoint = kMedia + P();
    for (int k = 0; k < 3; ++k) {
        const std::vector<float> got = Render(kTrackTime + std::int64_t{k} * P());
        std::vector<float> want = PatternRun(kMedia, P());
        for (int j = 0; j < static_cast<int>(kFrame); ++j) {
            want[P() - 1 - j] *= static_cast<float>(j) / 64.0f;
            want[j] *= static_cast<float>(j) / 64.0f;
        }
        EXPECT_EQ(FirstDifference(got.data(), want.data(), P()), -1) << "period " << k;
    }
}

TEST_F(LoopTest, TargetInAGapBetweenPacketsPlaysOnFromThePacketAfterIt) {
    engine_ = std::make_unique<TestEngine>(environment_);
    ASSERT_EQ(engine_->Init(kFrame), kPlaybackOk);
    ASSERT_EQ(engine_->SetSamplingRate(48000, 0), kPlaybackOk);
    Setup(0, kTrackTime);
    // The first period's target, three periods before the loop point, falls between these two.
    Queue(0, kMedia - 4 * P(), P());
    Queue(0, LoopPoint() - P(), P());
    Queue(0, LoopPoint(), P());
    PlaybackTrackVars& v = Vars(0);
    v.loopPlay = 1;
    v.loopPoint = LoopPoint();
    v.loopLength = kPasses * P();

    const std::vector<float> got = Render(kTrackTime);
    EXPECT_EQ(Vars(0).loopHit, 0);
    EXPECT_EQ(Vars(0).loopCountdown, kPasses);
    // Not found: the pass does not advance, so the period is faded out as a pass's last.
    std::vector<float> want = PatternRun(LoopPoint() - P(), P());
    for (int j = 0; j < static_cast<int>(kFrame); ++j) want[P() - 1 - j] *= static_cast<float>(j) / 64.0f;
    EXPECT_EQ(FirstDifference(got.data(), want.data(), P()), -1);
}

// ---- reverse --------------------------------------------------------------------------------

TEST_F(RenderTest, ReversePlayRetracesAndForwardPlayReturns) {
    Setup(0, kTrackTime);
    QueueRun(0, kMedia, P(), 4);
    std::int64_t K = kTrackTime;
    const auto next = [&] { const auto got = Render(K); K += P(); return got; };
    EXPECT_TRUE(SameBits(next().data(), PatternRun(kMedia, P()).data(), P()));
    EXPECT_TRUE(SameBits(next().data(), PatternRun(kMedia + P(), P()).data(), P()));
    Vars(0).reverse = 1;
    EXPECT_TRUE(SameBits(next().data(), PatternRunDown(kMedia + 2 * P() - 1, P()).data(), P()));
    EXPECT_TRUE(SameBits(next().data(), PatternRunDown(kMedia + P() - 1, P()).data(), P()));
    EXPECT_EQ(Vars(0).activeReverse, 1);
    EXPECT_EQ(Vars(0).ForwardLength, 4 * P());
    EXPECT_EQ(Vars(0).backwardLength, 0);
    // Running out backwards stalls like running out forwards.
    EXPECT_THAT(next(), ::testing::Each(0.0f));
    EXPECT_EQ(Vars(0).stall, 1);
    Vars(0).reverse = 0;
    EXPECT_TRUE(SameBits(next().data(), PatternRun(kMedia, P()).data(), P()));
    EXPECT_EQ(Vars(0).ForwardLength, 3 * P());
    EXPECT_EQ(Vars(0).backwardLength, P());
}

TEST_F(RenderTest, ReverseFromPacketsQueuedBehindThePlayPosition) {
    Setup(0, kTrackTime);
    Vars(0).reverse = 1;
    // Behind packets come most recent first.
    Queue(0, kMedia - P(), P(), kPacketContentSamples, kPacketBehind);
    Queue(0, kMedia - 2 * P(), P(), kPacketContentSamples, kPacketBehind);
    EXPECT_TRUE(SameBits(Render(kTrackTime).data(), PatternRunDown(kMedia - 1, P()).data(), P()));
    EXPECT_TRUE(SameBits(Render(kTrackTime + P()).data(), PatternRunDown(kMedia - P() - 1, P()).data(), P()));
    EXPECT_EQ(Vars(0).bufferedStart, kMedia - 2 * P());
}

struct DsdCase {
    const char* name;
    std::uint32_t mode;
    unsigned bytes;  // DSD bytes a container holds
};
void PrintTo(const DsdCase& c, std::ostream* out) { *out << c.name; }

class DsdReverseTest : public PlaybackTest, public ::testing::WithParamInterface<DsdCase> {};

// Played backwards each word's bytes come in reverse order with their bits reversed, so the
// oldest DSD bit comes out last; bytes above the mode's word are 0.
TEST_P(DsdReverseTest, PlaysWordsForwardAndBitReversedBackward) {
    const DsdCase& c = GetParam();
    ASSERT_EQ(engine_->SetSamplingRate(48000, c.mode), kPlaybackOk);
    Setup(0, kTrackTime);
    Packet p = MakePacket(0, kMedia, P());
    const std::uint32_t mask = c.bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * c.bytes)) - 1u;
    for (std::int32_t i = 0; i < P(); ++i) {
        const std::uint32_t word = (0x01u + static_cast<std::uint32_t>(i) * 0x01030507u) & mask;
        std::memcpy(p.samples + i, &word, sizeof word);
    }
    Vars(0).ForwardLength += P();
    ASSERT_EQ(engine_->QueuePlaybackPacket(p.address), kPlaybackOk);

    // A period forward, then backward over the same words.
    std::vector<float> got = Render(kTrackTime);
    EXPECT_TRUE(SameBits(got.data(), p.samples, P()));
    Vars(0).reverse = 1;
    got = Render(kTrackTime + P());
    for (std::int32_t j = 0; j < P(); ++j) {
        std::uint32_t in;
        std::uint32_t out;
        std::memcpy(&in, p.samples + (P() - 1 - j), sizeof in);
        std::memcpy(&out, got.data() + j, sizeof out);
        std::uint32_t reversed = 0;
        for (unsigned b = 0; b < 8 * c.bytes; ++b) reversed |= ((in >> b) & 1u) << (8 * c.bytes - 1 - b);
        ASSERT_EQ(out, reversed) << "word " << j;
    }
    // An idle DSD track renders DSD silence.
    Vars(0).disabled = 1;
    Vars(0).silenceCount = 0;
    got = Render(kTrackTime + 2 * P());
    std::uint32_t word;
    std::memcpy(&word, got.data(), sizeof word);
    EXPECT_EQ(word, 0x55555555u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DsdReverseTest,
                         ::testing::Values(DsdCase{"Dsd64", dsp::kAudioModeDsd64, 1},
                                           DsdCase{"Dsd128", dsp::kAudioModeDsd128, 2},
                                           DsdCase{"Dsd256", dsp::kAudioModeDsd256, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- varispeed ------------------------------------------------------------------------------

TEST_F(RenderTest, VarispeedAtRatioOneCarriesTheDataUnbrokenAcrossPackets) {
    Setup(0, kTrackTime);
    Vars(0).varispeed = 1;
    QueueRun(0, kMedia, P(), 12);
    // Once the resampler has come up from standstill the counting sequence must run unbroken.
    std::vector<float> stream;
    for (int k = 0; k < 10; ++k) {
        const std::vector<float> got = Render(kTrackTime + std::int64_t{k} * P());
        // The first period already plays the data queued before it, ramping up.
        if (k == 0) {
            EXPECT_THAT(got, ::testing::Not(::testing::Each(0.0f)));
        }
        if (k >= 2) stream.insert(stream.end(), got.begin(), got.end());
    }
    CCountingTestPattern checker;
    bool changed = false;
    checker.CheckFloat(stream.data(), stream.size(), changed);
    EXPECT_EQ(checker.GoodRun(), stream.size() - 1);
    EXPECT_EQ(Vars(0).publishedSnapshot.varispeed, 1);
    EXPECT_EQ(Vars(0).snapshot.ratio, 1.0f);
    // Consumed: half a period while ramping up from standstill, then a period a period.
    EXPECT_EQ(Vars(0).ForwardLength + Vars(0).backwardLength, 12 * P());
    EXPECT_EQ(Vars(0).backwardLength, 9 * P() + P() / 2);
}

// The resamplers were set up for the frame size at construction; Init gives another one and
// no rate change follows. A varispeed period still fills its own period and nothing more.
TEST_F(RenderTest, VarispeedWritesOnePeriodAfterTheFrameSizeChanged) {
    engine_ = std::make_unique<TestEngine>(environment_);
    ASSERT_EQ(engine_->Init(kFrame), kPlaybackOk);
    Setup(0, kTrackTime);
    Vars(0).varispeed = 1;
    QueueRun(0, kMedia, P(), 6);
    // The next track is idle and its buffer already silent, so nothing of its own rewrites it.
    Vars(1).silenceCount = 2;
    float* next = engine_->TrackBuffer(1);
    std::fill(next, next + engine_->TrackBufferLength(), 7.0f);
    for (int k = 0; k < 3; ++k) {
        engine_->RunPeriod(kTrackTime + std::int64_t{k} * P(), static_cast<std::uint32_t>(k % 2));
    }
    EXPECT_EQ(engine_->Resampler(0).BlockSize(), engine_->PeriodLength());
    EXPECT_THAT(std::vector<float>(next, next + engine_->TrackBufferLength()),
                ::testing::Each(7.0f));
    EXPECT_THAT(Period(0, 1), ::testing::Not(::testing::Each(0.0f)));
}

TEST_F(RenderTest, FlushStopsOnlyItsOwnTrack) {
    for (std::uint32_t track : {0u, 1u}) {
        Setup(track, kTrackTime);
        Vars(track).varispeed = 1;
    }
    std::vector<Packet> flushed = QueueRun(0, kMedia, P(), 6);
    QueueRun(1, kMedia, P(), 12);
    engine_->SetRequestedRatio(1.0f);
    for (int k = 0; k < 3; ++k) Render(kTrackTime + std::int64_t{k} * P());

    Vars(0).flushRequest = 1;
    ASSERT_EQ(engine_->ApplyTrackFlushes(), kPlaybackOk);
    EXPECT_EQ(engine_->RequestedRatio(), 1.0f);
    EXPECT_EQ(engine_->AppliedRatio(), 1.0f);
    for (const Packet& p : flushed) EXPECT_EQ(p.header->done, 1u);
    EXPECT_EQ(Vars(0).activeDisabled, 1);
    EXPECT_EQ(Vars(0).ForwardLength, 0);
    EXPECT_EQ(Vars(0).hasData, 0);
    EXPECT_EQ(Vars(0).flushRequest, 0);

    // The other track plays on unbroken.
    std::vector<float> stream;
    for (int k = 3; k < 8; ++k) {
        engine_->RunPeriod(kTrackTime + std::int64_t{k} * P());
        const std::vector<float> got = Period(1);
        stream.insert(stream.end(), got.begin(), got.end());
    }
    CCountingTestPattern checker;
    bool changed = false;
    checker.CheckFloat(stream.data(), stream.size(), changed);
    EXPECT_EQ(checker.GoodRun(), stream.size() - 1);
    EXPECT_THAT(Period(0), ::testing::Each(0.0f));
}

// ---- the period path ------------------------------------------------------------------------

TEST_F(RenderTest, APeriodOfEveryTrackAllocatesNothing) {
    for (std::uint32_t track = 0; track < engine_->PlaybackTrackCount(); ++track) {
        Setup(track, kTrackTime + (track % 3) * 40);
        Vars(track).varispeed = track % 4 == 1;
        Vars(track).reverse = track % 4 == 2;
        Vars(track).backwardKeep = 0;  // trimming gives packets back on the way
        if (track % 4 == 2) {
            Queue(track, kMedia - P(), P(), kPacketContentSamples, kPacketBehind);
        } else if (track % 5 != 0) {  // some starve
            QueueRun(track, kMedia, P(), 2);
        }
    }
    engine_->RunPeriod(kTrackTime);
    platform::testing::CountAllocations allocations;
    for (int k = 1; k < 4; ++k) engine_->RunPeriod(kTrackTime + std::int64_t{k} * P(), k % 2);
    EXPECT_EQ(allocations.Count(), 0u);
    EXPECT_GT(printer_.Count("[ PLAYBACK STALL ]"), 0u);
}

}  // namespace
}  // namespace kivo::test
