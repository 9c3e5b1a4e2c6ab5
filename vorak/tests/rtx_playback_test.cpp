// The real-time playback engine in one process: its period built from the frame size, the
// thread woken at every half boundary, drops, the rings and what it gives back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include <array>
#include "platform/ipc/named_event.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "vorak/tests/playback_test_support.h"

namespace vorak::test {
namespace {

class RtxPlaybackTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        ASSERT_TRUE(host_.IsValid());
        playbackRing_ = host_.MakeRing(8);
        recordRing_ = host_.MakeRing(8);
    }
    void TearDown() override {
        playback_.reset();
        IpcTest::TearDown();
    }
    void Make(std::uint32_t frameSize = 64) {
        playback_ = std::make_unique<CRTXPlayback>(EngineOffsetTable(offsets_), playbackRing_, recordRing_,
                                                   channel::kPlaybackChannels, channel::kRecordChannels,
                                                   environment_.Environment());
        ASSERT_TRUE(playback_->IsValid());
        ASSERT_EQ(playback_->Init(frameSize), 0);
        ASSERT_EQ(playback_->SetSamplingRate(48000, 0), kivo::kPlaybackOk);
    }
    // Fills both halves of every playback buffer with `value` (not the silent period).
    void Paint(float value) {
        for (std::uint32_t t = 0; t < playback_->PlaybackTrackCount(); ++t) {
            std::fill_n(playback_->TrackBuffer(t), 2 * playback_->PeriodLength(), value);
        }
    }
    // Whether the kernels find `value` in every track where the frame to come reads.
    bool KernelsPlay(Pacer& pacer, float value) {
        pacer.Before();
        const std::int32_t offset = offsets_[dsp::kOffsetPlayback];
        if (offset < 0 || offset + playback_->FrameSizeAtRate() > playback_->TrackBufferLength())
            return false;
        for (std::uint32_t t = 0; t < playback_->PlaybackTrackCount(); ++t) {
            const float* at = playback_->TrackBuffer(t) + offset;
            for (std::uint32_t i = 0; i < playback_->FrameSizeAtRate(); ++i) {
                if (at[i] != value) return false;
            }
        }
        return true;
    }
    bool HalfIs(std::uint32_t half, float value) {
        for (std::uint32_t t = 0; t < playback_->PlaybackTrackCount(); ++t) {
            const float* at = playback_->TrackBuffer(t) + half;
            for (std::uint32_t i = 0; i < playback_->PeriodLength(); ++i) {
                if (at[i] != value) return false;
            }
        }
        return true;
    }

    TestEnvironment environment_;
    PlaybackHostMemory host_{4u << 20};
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    CoreAddress playbackRing_ = 0;
    CoreAddress recordRing_ = 0;
    std::unique_ptr<CRTXPlayback> playback_;
};

TEST_F(RtxPlaybackTest, ThePeriodIsBuiltFromFramesOfUpTo64Samples) {
    struct Case {
        std::uint32_t frameSize;
        std::int32_t result;
        std::uint32_t framesPerPeriod;
    } cases[] = {
        {64, 0, 16}, {32, 0, 32}, {48, 0, 16}, {1, 0, 1024},
        // Frames per period would be 0: nothing could play.
        {65, -1, 0}, {128, -1, 0}, {0, -1, 0}, {0xFFFFFFFF, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameSize);
        playback_.reset();
        playback_ = std::make_unique<CRTXPlayback>(EngineOffsetTable(offsets_), playbackRing_, recordRing_,
                                                   channel::kPlaybackChannels, channel::kRecordChannels,
                                                   environment_.Environment());
        EXPECT_EQ(playback_->Init(c.frameSize), c.result);
        EXPECT_EQ(playback_->IsThreadRunning(), c.result == 0);
        if (c.result != 0) {
            EXPECT_EQ(playback_->PlaybackLives(), nullptr);
            continue;
        }
        EXPECT_EQ(playback_->FramesPerPeriod(), c.framesPerPeriod);
        const channel::PlaybackInterruptInfo& info = *playback_->InterruptInfo();
        EXPECT_EQ(info.samplesPerPeriod, c.framesPerPeriod * c.frameSize);
        EXPECT_EQ(info.hostEventHandle, 0u);
        EXPECT_EQ(std::u16string_view(info.eventName), u"RTX_Playback_Event");
    }
    EXPECT_EQ(environment_.printer.Count("no playback period can be built"), 4u);
}

TEST_F(RtxPlaybackTest, CopiesTheEventNameOnlyWhereItFits) {
    Make();
    char16_t name[19];
    EXPECT_EQ(playback_->CopyEventName(name, 37), -1);
    EXPECT_EQ(playback_->CopyEventName(nullptr, 38), -1);
    EXPECT_EQ(playback_->CopyEventName(name, 38), 0);
    EXPECT_EQ(std::u16string_view(name), u"RTX_Playback_Event");
}

TEST_F(RtxPlaybackTest, TheThreadFillsEachHalfAsTheKernelsLeaveIt) {
    Make(32);
    const std::uint32_t P = playback_->PeriodLength();
    ASSERT_EQ(P, 1024u);
    auto host = platform::NamedEvent::Open(CRTXPlayback::kPeriodEventName);
    ASSERT_NE(host, nullptr);
    Pacer pacer(*playback_);

    // The kernels' slice of the double buffer follows the frames.
    for (std::uint32_t frame = 0; frame < 31; ++frame) {
        playback_->OnBeforeFrame(pacer.Time());
        EXPECT_EQ(offsets_[dsp::kOffsetPlayback], static_cast<std::int32_t>(frame * 32));
        EXPECT_EQ(offsets_[dsp::kOffsetRecord], static_cast<std::int32_t>(frame * 32));
        ASSERT_FALSE(pacer.Frame());
    }
    EXPECT_EQ(playback_->PeriodsDone(), 1u);
    // The first wake always runs, after 32 frames, for the first half, for the samples the
    // kernels read one period later.
    ASSERT_TRUE(pacer.Frame());
    ASSERT_TRUE(pacer.WaitPeriodsDone(2));
    EXPECT_EQ(playback_->HalfOffset(), 0u);
    EXPECT_EQ(playback_->Position(), std::int64_t{P});
    EXPECT_EQ(playback_->GetTrackTime(0), 2 * std::int64_t{P});
    EXPECT_EQ(playback_->GetRecordTrackTime(0), 0);
    EXPECT_EQ(platform::WaitOne(*host, 5s).status, platform::WaitStatus::Signaled);
    EXPECT_EQ(playback_->InterruptInfo()->periodCount, 1u);
    EXPECT_EQ(playback_->InterruptInfo()->periodPosition, std::int64_t{P});

    ASSERT_TRUE(pacer.Period());
    EXPECT_EQ(playback_->HalfOffset(), P);
    EXPECT_EQ(playback_->Position(), 2 * std::int64_t{P});
    EXPECT_EQ(playback_->FrameCount(), 0u);
    EXPECT_EQ(playback_->InterruptInfo()->periodCount, 2u);
    EXPECT_EQ(playback_->InterruptInfo()->periodPosition, 2 * std::int64_t{P});
    EXPECT_FALSE(playback_->DropFlag());
    EXPECT_EQ(environment_.printer.Count("Playback Drop frame"), 0u);
}

// Frames the clock passed over: recorded as silence in the half in hand, so that what the
// kernels record after them keeps its position; the next half starts with the next frame.
TEST_F(RtxPlaybackTest, ALostSpanIsRecordedAsSilenceAndWhatFollowsKeepsItsPosition) {
    Make();
    const std::uint32_t F = playback_->FrameSizeAtRate();
    const std::uint32_t P = playback_->PeriodLength();
    ASSERT_EQ(P, 16 * F);
    for (std::uint32_t t = 0; t < playback_->RecordTrackCount(); ++t)
        std::fill_n(playback_->RecordTrackBuffer(t), playback_->TrackBufferLength(), 1.0f);
    const auto recorded = [&](std::uint32_t frame) {
        const float* at = playback_->RecordTrackBuffer(0) + frame * F;
        return std::all_of(at, at + F, [](float v) { return v == 1.0f; });
    };
    Pacer pacer(*playback_);
    for (int i = 0; i < 5; ++i) pacer.Frame();
    pacer.Skip(3);
    ASSERT_FALSE(pacer.Frame());
    // The frame after the span sits where its time puts it in the half.
    EXPECT_EQ(offsets_[dsp::kOffsetRecord], static_cast<std::int32_t>(8 * F));
    EXPECT_EQ(playback_->FrameCount(), 9u);
    EXPECT_TRUE(recorded(4));
    EXPECT_FALSE(recorded(5) || recorded(6) || recorded(7));
    EXPECT_TRUE(recorded(8));

    // A span past the half's end: the half is silent to its end and recorded as of its time;
    // the frames lost in the next half go by in their places as well, so that the frame that
    // came sits where its time puts it and the half is recorded, and played, as of its own time.
    pacer.Skip(10);
    pacer.Frame();
    ASSERT_TRUE(pacer.WaitPeriodsDone(2));
    EXPECT_EQ(playback_->Position(), std::int64_t{P});
    EXPECT_EQ(playback_->GetRecordTrackTime(0), 0);
    EXPECT_FALSE(recorded(9) || recorded(15));
    EXPECT_EQ(offsets_[dsp::kOffsetRecord], static_cast<std::int32_t>(19 * F));
    EXPECT_FALSE(recorded(16) || recorded(17) || recorded(18));
    EXPECT_TRUE(recorded(19));
    while (playback_->FrameCount() != 0) pacer.Frame();
    ASSERT_TRUE(pacer.WaitPeriodsDone(3));
    EXPECT_EQ(playback_->GetRecordTrackTime(0), std::int64_t{P});
    EXPECT_EQ(playback_->Position(), 2 * std::int64_t{P});

    // Spans of more than a half, and of several: every boundary whose half a track needs is a
    // period of the thread at its own time, with nothing dropped. A half lost whole goes into
    // no record packet, counted as it always was; one partly lost is recorded, its silence in
    // place. A boundary whose half was lost whole and whose next turn is lost as well is passed
    // over, and the tracks are moved over those halves at the next period.
    EXPECT_EQ(playback_->LostHalvesNotRecorded(), 0u);
    std::uint32_t lostWhole = 0;
    std::uint32_t passedOver = 0;
    for (const std::uint32_t span : {16u, 37u, 47u, 48u, 150u}) {
        SCOPED_TRACE(span);
        const std::uint32_t before = playback_->PeriodsDone();
        const std::uint32_t count = playback_->FrameCount();
        for (std::uint32_t t = 0; t < playback_->RecordTrackCount(); ++t)
            std::fill_n(playback_->RecordTrackBuffer(t), playback_->TrackBufferLength(), 1.0f);
        pacer.Skip(span);
        pacer.Frame();
        const std::uint32_t halves = (count + span) / 16 - count / 16;
        std::uint32_t passed = 0;
        for (std::uint32_t done = 16 - count % 16, whole = count % 16 == 0; done <= span;
             done += 16, whole = true) {
            if (whole && span - done >= 32) ++passed;
        }
        ASSERT_TRUE(pacer.WaitPeriodsDone(before + halves - passed));
        passedOver += passed;
        EXPECT_EQ(playback_->HalvesPassedOver(), passedOver);
        EXPECT_EQ(playback_->FrameCount(), (count + span + 1) % 32);
        EXPECT_EQ(offsets_[dsp::kOffsetRecord], static_cast<std::int32_t>((count + span) % 32 * F));
        // The halves that lie wholly within the span's frames.
        lostWhole += (count + span) / 16 - (count + 15) / 16;
        EXPECT_EQ(playback_->LostHalvesNotRecorded(), lostWhole);
        // The lost frames of the half the kernels go on in are silent.
        const std::uint32_t resume = (count + span) % 32;
        for (std::uint32_t frame = resume - std::min(span, resume % 16); frame < resume; ++frame)
            EXPECT_FALSE(recorded(frame)) << frame;
    }
    EXPECT_GT(lostWhole, 0u);
    EXPECT_GT(passedOver, 0u);
    const std::uint32_t before = playback_->PeriodsDone();
    const bool toBoundary = playback_->FrameCount() % 16 != 0;
    while (playback_->FrameCount() % 16 != 0) pacer.Frame();
    ASSERT_TRUE(pacer.WaitPeriodsDone(before + (toBoundary ? 1 : 0)));
    // The position rendered last is the time of the half after the one the kernels are in.
    EXPECT_EQ(playback_->Position(), pacer.Time());
    EXPECT_EQ(playback_->FollowedSamples(), std::int64_t{passedOver} * P);
    EXPECT_EQ(environment_.printer.Count("Playback Drop frame"), 0u);
}

// A lost span of 0.9 s (675 frames of 64 samples, 42 half boundaries) costs the master steps
// of whole halves, not frames, and waits only at the boundaries whose halves a track needs:
// the one after the partly lost half it began in, and the two before the half it ends in.
// With the thread held, those are the only halves dropped; with it free, nothing is, and the
// halves lost whole are counted as ever. A track with a time of its own (varispeed) needs
// every half: the span then goes as it always did, a period of the thread at every boundary.
TEST_F(RtxPlaybackTest, ALostSpanCostsTheMasterBlocksNotFrames) {
    struct Case {
        const char* name;
        bool held;
        bool varispeed;
    };
    for (const Case& c : {Case{"thread held", true, false}, Case{"thread free", false, false},
                          Case{"a varispeed track", false, true}}) {
        SCOPED_TRACE(c.name);
        playback_.reset();
        Make();
        playback_->SetBoundaryWait(c.held ? 1'000'000 : 60'000'000'000);
        const std::uint32_t F = playback_->FrameSizeAtRate();
        const std::uint32_t P = playback_->PeriodLength();
        if (c.varispeed) {
            channel::PlaybackTrackVars& vars = *playback_->PlaybackVars(3);
            vars.started = 1;
            vars.disabled = 0;
            vars.varispeed = 1;
        }
        Pacer pacer(*playback_);
        ASSERT_TRUE(pacer.Period());
        for (int i = 0; i < 5; ++i) pacer.Frame();
        const std::uint32_t start = playback_->FrameCount();
        ASSERT_EQ(start, 21u);
        for (std::uint32_t t = 0; t < playback_->RecordTrackCount(); ++t)
            std::fill_n(playback_->RecordTrackBuffer(t), playback_->TrackBufferLength(), 1.0f);
        const std::uint32_t waits = playback_->BoundaryWaits();
        const std::uint32_t done = playback_->PeriodsDone();
        const std::uint32_t lost = 48000 * 9 / 10 / F;
        ASSERT_EQ(lost, 675u);
        // 11 frames to the half's end, 41 halves lost whole, 8 frames into the last half.
        constexpr std::uint32_t kBoundaries = 42;
        constexpr std::uint32_t kLostWhole = 41;
        {
            std::optional<PlaybackThreadStall> stall;
            if (c.held) stall.emplace(*playback_);
            pacer.Skip(lost);
            pacer.Frame();
        }
        EXPECT_EQ(playback_->LostSpanBlocks(), kBoundaries + 1);
        const std::uint32_t needed = c.varispeed ? kBoundaries : 3;
        EXPECT_EQ(playback_->HalvesPassedOver(), kBoundaries - needed);
        if (c.held) {
            // The first boundary found the thread done and woke it; the two before the end
            // waited for it in vain.
            EXPECT_EQ(playback_->BoundaryWaits() - waits, 2u);
            EXPECT_EQ(playback_->DropCount(), 2u);
        } else {
            EXPECT_LE(playback_->BoundaryWaits() - waits, needed);
            EXPECT_EQ(playback_->DropCount(), 0u);
            ASSERT_TRUE(pacer.WaitPeriodsDone(done + needed));
            EXPECT_EQ(playback_->LostHalvesNotRecorded(), kLostWhole);
        }
        // The frame after the span is where its time puts it. The span began and ends in the
        // second half: silent from its start up to that frame by the span's end, and from
        // the span's start on by its beginning.
        const std::uint32_t resume = (start + lost) % 32;
        ASSERT_EQ(resume, 24u);
        EXPECT_EQ(playback_->FrameCount(), resume + 1);
        EXPECT_EQ(offsets_[dsp::kOffsetRecord], static_cast<std::int32_t>(resume * F));
        for (std::uint32_t t : {0u, playback_->RecordTrackCount() - 1}) {
            const float* samples = playback_->RecordTrackBuffer(t);
            EXPECT_TRUE(std::all_of(samples + 16 * F, samples + 32 * F,
                                    [](float v) { return v == 0.0f; }));
        }
        // The held thread goes on with the period it was woken for at the first boundary.
        if (c.held) {
            ASSERT_TRUE(pacer.WaitPeriodsDone(done + 1));
        }
        // Whatever was passed over, the next period is the transport's.
        const std::uint32_t before = playback_->PeriodsDone();
        while (playback_->FrameCount() % 16 != 0) pacer.Frame();
        ASSERT_TRUE(pacer.WaitPeriodsDone(before + 1));
        EXPECT_EQ(playback_->Position(), pacer.Time());
        if (!c.held) {
            EXPECT_EQ(playback_->FollowedSamples(), std::int64_t{kBoundaries - needed} * P);
        }
    }
}

// A clock set anew (PTP locking after the engine counted from its own start) jumps by far
// more than a second, forwards or back: a new start, where the tracks' start times place them,
// and not a span of the transport the tracks must pass over.
TEST_F(RtxPlaybackTest, AClockSetAnewIsNoSpanPassedOver) {
    Make();
    Pacer pacer(*playback_);
    ASSERT_TRUE(pacer.Period());
    ASSERT_TRUE(pacer.Period());
    const std::uint32_t frames = playback_->FramesPerPeriod();
    for (const std::int64_t jump : {std::int64_t{86'280'533'770'688}, std::int64_t{48'001},
                                    -std::int64_t{10'000'000}}) {
        SCOPED_TRACE(jump);
        const std::uint32_t before = playback_->PeriodsDone();
        pacer.Jump(jump);
        // The half in hand ends, the next one starts at the new time.
        for (std::uint32_t i = 0; i < 2 * frames; ++i) pacer.Frame();
        ASSERT_TRUE(pacer.WaitPeriodsDone(before + 2));
    }
    EXPECT_EQ(playback_->FollowedSamples(), 0);
    EXPECT_EQ(environment_.printer.Count("samples of the transport were not played"), 0u);
    EXPECT_EQ(playback_->DropCount(), 0u);
}

TEST_F(RtxPlaybackTest, ABurstOfLateFramesWaitsForTheThreadAtTheBoundaryAndDropsNothing) {
    Make();
    // Long enough that only the thread's end can end the wait.
    playback_->SetBoundaryWait(60'000'000'000);
    Pacer pacer(*playback_);
    const std::int64_t P = playback_->PeriodLength();
    ASSERT_TRUE(pacer.Period());
    const std::uint32_t done = playback_->PeriodsDone();
    std::atomic<bool> burstOver{false};
    PlaybackThreadStall stall(*playback_);
    std::thread releaser([&] {
        while (!playback_->WaitingAtBoundary() && !burstOver) std::this_thread::sleep_for(100us);
        stall.Release();
    });
    pacer.ToBoundary();  // woken for the period at 2P, which it cannot start yet
    pacer.ToBoundary();  // due again before it has rendered
    burstOver = true;
    releaser.join();
    ASSERT_TRUE(pacer.WaitPeriodsDone(done + 2));
    EXPECT_EQ(playback_->Position(), 3 * P);
    EXPECT_GE(playback_->BoundaryWaits(), 1u);
    EXPECT_EQ(playback_->DropCount(), 0u);
    EXPECT_FALSE(playback_->DropFlag());
    EXPECT_EQ(environment_.printer.Count("Playback Drop frame"), 0u);
    EXPECT_EQ(playback_->FollowedSamples(), 0);
}

TEST_F(RtxPlaybackTest, AMissedHalfPlaysSilenceAndTheDropStaysUntilAskedFor) {
    Make();
    // A thread that does not end the period within the wait misses the half.
    playback_->SetBoundaryWait(1'000'000);
    Pacer pacer(*playback_);
    const std::uint32_t P = playback_->PeriodLength();
    ASSERT_TRUE(pacer.Period());  // first half filled
    Paint(0.5f);

    // Held off at the next period, the thread cannot finish it.
    PlaybackThreadStall stall(*playback_);
    pacer.ToBoundary();  // woken for the second half
    const std::uint32_t done = playback_->PeriodsDone();
    pacer.ToBoundary();  // the second half is due unfinished: a drop
    EXPECT_TRUE(playback_->DropFlag());
    EXPECT_EQ(environment_.printer.Count("Playback Drop frame 2\n"), 1u);
    // The kernels play silence, neither the period before nor the one the thread still holds.
    EXPECT_TRUE(KernelsPlay(pacer, 0.0f));
    EXPECT_EQ(playback_->HalfOffset(), P);
    pacer.ToBoundary();  // and again: the first half was not rendered for its turn either
    EXPECT_EQ(environment_.printer.Count("Playback Drop frame"), 2u);
    EXPECT_TRUE(KernelsPlay(pacer, 0.0f));
    // The late thread's half is left to it.
    EXPECT_TRUE(HalfIs(P, 0.5f));
    EXPECT_TRUE(playback_->DropFlag());
    EXPECT_EQ(playback_->PeriodsDone(), done);

    // Asked for, the drop is cleared one frame later.
    EXPECT_TRUE(playback_->GetCommunicationOverload());
    EXPECT_TRUE(playback_->DropFlag());
    pacer.Frame();
    EXPECT_FALSE(playback_->DropFlag());

    stall.Release();
    ASSERT_TRUE(pacer.WaitPeriodsDone(done + 1));
    ASSERT_TRUE(pacer.Period());
    EXPECT_FALSE(playback_->DropFlag());
    EXPECT_EQ(environment_.printer.Count("Playback Drop frame"), 2u);
    // Counted for the host, and the tracks passed over the two periods that were not played,
    // so that the one rendered now is the transport's. The turns from the first drop to the
    // first the thread was woken for again in time played silence, each said with its time.
    EXPECT_EQ(playback_->DropCount(), 2u);
    EXPECT_EQ(playback_->SilentTurns(), 3u);
    EXPECT_EQ(environment_.printer.Count("samples from "), 3u);
    EXPECT_EQ(environment_.printer.Count(
                  "Playback: 1024 samples from 3072 were played as silence, their period not "
                  "rendered in time\n"),
              1u);
    EXPECT_EQ(playback_->InterruptInfo()->dropCount, 2u);
    EXPECT_EQ(playback_->FollowedSamples(), 2 * std::int64_t{P});
    EXPECT_EQ(playback_->Position(), 5 * std::int64_t{P});
}

// The kernels' output, frame by frame, around drops whose late period the thread finishes
// inside a later turn: a track plays a ramp whose every sample is its engine time + 1, so a
// period played out of its turn, or one the thread is still writing, shows as a wrong value.
// Every sample the kernels read is the ramp's in place or silence, and the silence is the turns
// the engine said, sample for sample.
TEST_F(RtxPlaybackTest, ADropLeavesSilenceInPlaceNeverALateOrStalePeriod) {
    struct Case {
        const char* name;
        int drops;                 // boundaries the held thread misses
        std::uint32_t releasedAt;  // frames into the turn after the last drop
    } cases[] = {
        {"finished within the dropped turn", 1, 5},
        {"finished at the dropped turn's first frame", 1, 0},
        {"finished a turn later", 2, 9},
        {"finished two turns later", 3, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playback_.reset();
        Make();
        playback_->SetBoundaryWait(1'000'000);
        const std::uint32_t F = playback_->FrameSizeAtRate();
        const std::uint32_t P = playback_->PeriodLength();
        // One packet with the whole programme: sample n plays at engine time n.
        constexpr std::uint32_t kLength = 24 * 1024;
        const CoreAddress packet = host_.MakePacket(0, kLength);
        auto* samples = reinterpret_cast<float*>(host_.At<unsigned char>(packet) +
                                                 channel::kPacketSamplesOffset);
        for (std::uint32_t i = 0; i < kLength; ++i) samples[i] = static_cast<float>(i + 1);
        channel::PlaybackTrackVars& vars = *playback_->PlaybackVars(0);
        vars.ForwardLength += kLength;
        vars.disabled = 0;
        ASSERT_TRUE(host_.Push(playbackRing_, packet));

        std::vector<float> played;  // what the kernels read of track 0, from time 0 on
        Pacer pacer(*playback_);
        pacer.SetKernels([&](std::int64_t time) {
            ASSERT_EQ(time, static_cast<std::int64_t>(played.size()));
            const std::int32_t offset = offsets_[dsp::kOffsetPlayback];
            ASSERT_GE(offset, 0);
            ASSERT_LE(static_cast<std::uint32_t>(offset) + F, playback_->TrackBufferLength());
            const float* at = playback_->TrackBuffer(0) + offset;
            played.insert(played.end(), at, at + F);
        });
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(pacer.Period());
        const std::size_t lines = environment_.printer.Count("were played as silence");
        const std::string log = environment_.printer.Text();
        std::int64_t firstSilent = 0;
        {
            PlaybackThreadStall stall(*playback_);
            pacer.ToBoundary();  // woken for the half of the turn after the next
            for (int d = 0; d < c.drops; ++d) {
                pacer.ToBoundary();
                if (d == 0) firstSilent = pacer.Time();
            }
            EXPECT_EQ(playback_->DropCount(), static_cast<std::uint32_t>(c.drops));
            for (std::uint32_t f = 0; f < c.releasedAt; ++f) pacer.Frame();
            const std::uint32_t done = playback_->PeriodsDone();
            stall.Release();
            // The late period ends inside the turn under way.
            ASSERT_TRUE(pacer.WaitPeriodsDone(done + 1));
        }
        while (pacer.Time() < 12 * std::int64_t{P}) {
            const std::uint32_t before = playback_->PeriodsDone();
            if (pacer.Frame()) {
                ASSERT_TRUE(pacer.WaitPeriodsDone(before + 1));
            }
        }
        // From the first drop to the first turn the thread was woken for in time again.
        const std::uint32_t silentTurns = static_cast<std::uint32_t>(c.drops) + 1;
        EXPECT_EQ(playback_->SilentTurns(), silentTurns);
        EXPECT_EQ(environment_.printer.Count("were played as silence") - lines, silentTurns);
        const std::string said = environment_.printer.Text().substr(log.size());
        for (std::uint32_t t = 0; t < silentTurns; ++t) {
            const std::string line = "Playback: 1024 samples from " +
                                     std::to_string(firstSilent + std::int64_t{t} * P) +
                                     " were played as silence, their period not rendered in time\n";
            EXPECT_NE(said.find(line), said.npos) << line;
        }
        // The turns before the thread's first periods are the buffers' silence; the ramp
        // plays from the first of its samples on.
        std::size_t n = 0;
        while (n < played.size() && played[n] == 0.0f) ++n;
        EXPECT_LE(n, 3 * std::size_t{P});
        std::size_t wrong = 0;
        for (; n < played.size(); ++n) {
            const bool silent = static_cast<std::int64_t>(n) >= firstSilent &&
                                static_cast<std::int64_t>(n) < firstSilent + silentTurns * P;
            const float want = silent ? 0.0f : static_cast<float>(n + 1);
            if (played[n] != want && ++wrong <= 4)
                ADD_FAILURE() << "sample " << n << " played " << played[n] << ", not " << want;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A thread late past a boundary's wait: the boundary drops, and the kernels go on into the
// half the thread was woken for, writing it with the frames of a later time. The thread comes
// to it after that and records none of it (no packet: the host places what follows by its
// position, so the record holds silence there, never the later frames as this half's); a half
// it comes to in time is recorded as ever.
TEST_F(RtxPlaybackTest, AHalfTheKernelsWroteAgainAfterADropGoesIntoNoRecordPacket) {
    Make();
    playback_->SetBoundaryWait(1'000'000);
    Pacer pacer(*playback_);
    ASSERT_TRUE(pacer.Period());
    std::uint32_t done = playback_->PeriodsDone();
    {
        PlaybackThreadStall stall(*playback_);
        pacer.ToBoundary();  // woken for the second half, held before it records it
        done = playback_->PeriodsDone();
        pacer.ToBoundary();  // a drop: the kernels are in the second half again
        EXPECT_EQ(playback_->DropCount(), 1u);
    }
    ASSERT_TRUE(pacer.WaitPeriodsDone(done + 1));
    EXPECT_EQ(playback_->HalvesWrittenAgain(), 1u);
    EXPECT_EQ(playback_->LostHalvesNotRecorded(), 0u);
    // Woken in time again: recorded.
    done = playback_->PeriodsDone();
    pacer.ToBoundary();
    ASSERT_TRUE(pacer.WaitPeriodsDone(done + 1));
    pacer.ToBoundary();
    ASSERT_TRUE(pacer.WaitPeriodsDone(done + 2));
    EXPECT_EQ(playback_->HalvesWrittenAgain(), 1u);
    EXPECT_EQ(playback_->DropCount(), 1u);
}

TEST_F(RtxPlaybackTest, AMissedHalfIsTheModesSilence) {
    // DSD's silence is the idle pattern; a mode that names none is silenced as PCM, since 0x55
    // bytes read as samples are a burst near full scale.
    struct Case {
        std::uint32_t mode;
        int byte;
    } cases[] = {
        {dsp::kAudioModeDsd64, 0x55}, {dsp::kAudioModeDsd256, 0x55}, {dsp::kAudioModeDxd, 0},
        {5, 0},                       {0xFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        playback_.reset();
        Make();
        ASSERT_EQ(playback_->SetSamplingRate(352800, c.mode), kivo::kPlaybackOk);
        playback_->SetBoundaryWait(1'000'000);
        Pacer pacer(*playback_);
        ASSERT_TRUE(pacer.Period());
        Paint(0.5f);
        {
            PlaybackThreadStall stall(*playback_);
            pacer.ToBoundary();
            pacer.ToBoundary();
        }
        float silence;
        std::memset(&silence, c.byte, sizeof silence);
        EXPECT_TRUE(KernelsPlay(pacer, silence));
        EXPECT_TRUE(HalfIs(2 * playback_->PeriodLength(), silence));
    }
}

TEST_F(RtxPlaybackTest, RingsAreBoundOnlyWhenWhollyInTheSharedMemory) {
    struct Case {
        const char* what;
        std::uint32_t capacity;
        int slots;  // 0 valid, 1 outside, 2 reaching past the end
        std::uint32_t readIndex;
        bool bound;
    } cases[] = {
        {"valid", 8, 0, 0, true},
        {"no room", 1, 0, 0, false},
        {"capacity 0", 0, 0, 0, false},
        {"huge capacity", 0x40000000, 0, 0, false},
        {"slots outside", 8, 1, 0, false},
        {"slots past the end", 8, 2, 0, false},
        {"read index outside", 8, 0, 8, false},
        {"read index inside", 8, 0, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CoreAddress ring = host_.MakeRing(8);
        auto* header = host_.At<PacketRingHeader>(ring);
        header->capacity = c.capacity;
        header->readIndex = c.readIndex;
        if (c.slots == 1) header->slots = 0x100;
        if (c.slots == 2) header->slots = host_.End() - 16;
        CPacketRing bound;
        EXPECT_EQ(bound.Bind(environment_.addresses, ring) == CPacketRing::BindResult::Bound, c.bound);
        EXPECT_EQ(bound.IsBound(), c.bound);
    }
    CPacketRing none;
    EXPECT_EQ(none.Bind(environment_.addresses, 0), CPacketRing::BindResult::NoHeader);
    EXPECT_EQ(none.Bind(environment_.addresses, host_.End() - 8), CPacketRing::BindResult::NoHeader);
    EXPECT_EQ(none.Drain([](CoreAddress) { ADD_FAILURE(); }), 0u);
}

TEST_F(RtxPlaybackTest, DrainingWrapsAndStopsAtAWriteIndexOutsideTheRing) {
    CPacketRing ring;
    const CoreAddress address = host_.MakeRing(4);
    ASSERT_EQ(ring.Bind(environment_.addresses, address), CPacketRing::BindResult::Bound);
    std::vector<CoreAddress> seen;
    CoreAddress next = 1000;
    for (int round = 0; round < 5; ++round) {
        while (host_.Push(address, next)) ++next;  // three at most: one slot stays empty
        EXPECT_EQ(ring.Drain([&](CoreAddress p) { seen.push_back(p); }), 3u);
    }
    ASSERT_EQ(seen.size(), 15u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1000 + i);
    auto* header = host_.At<PacketRingHeader>(address);
    EXPECT_EQ(header->readIndex, header->writeIndex);

    header->writeIndex = 4;
    EXPECT_EQ(ring.Drain([&](CoreAddress) { ADD_FAILURE(); }), 0u);
    EXPECT_TRUE(ring.BadWriteIndex());
    // The engine goes by its own read index, whatever the shared word says.
    header->writeIndex = (header->readIndex + 1) % 4;
    header->readIndex = (header->readIndex + 2) % 4;
    EXPECT_EQ(ring.Drain([&](CoreAddress) {}), 1u);
}

TEST_F(RtxPlaybackTest, RefusedPacketsGoBackMarkedSoTheHostCanReuseThem) {
    Make();
    channel::RecordTrackVars& record = *playback_->RecordVars(2);
    struct Case {
        const char* what;
        bool recordRing;
        std::uint32_t track;
        std::uint32_t samples;
        bool atTheEnd;  // its samples would lie past the shared memory
        bool refused;
    } cases[] = {
        {"playback, track not in use", false, channel::kPlaybackChannels, 64, false, true},
        {"playback, huge track", false, 0xFFFFFFFF, 64, false, true},
        {"playback, accepted", false, 1, 64, false, false},
        {"record, track not in use", true, channel::kRecordChannels, 64, false, true},
        {"record, no capacity", true, 2, 0, false, true},
        {"record, samples past the shared memory", true, 2, 64, true, true},
        {"record, accepted", true, 2, 64, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoreAddress packet = host_.MakePacket(c.track, c.samples);
        if (c.atTheEnd) {
            packet = host_.End() - channel::kPacketSamplesOffset - 4;
            std::memcpy(host_.At<channel::KernelAudioPacketHeader>(packet),
                        host_.At<channel::KernelAudioPacketHeader>(host_.MakePacket(c.track, c.samples)),
                        sizeof(channel::KernelAudioPacketHeader));
        }
        auto* header = host_.At<channel::KernelAudioPacketHeader>(packet);
        if (c.recordRing && c.track == 2) record.freeLength += static_cast<std::int32_t>(c.samples);
        const std::int32_t freeBefore = record.freeLength;
        ASSERT_TRUE(host_.Push(c.recordRing ? recordRing_ : playbackRing_, packet));
        EXPECT_EQ(c.recordRing ? playback_->DrainRecordRing() : playback_->DrainPlaybackRing(), 1u);
        EXPECT_EQ(header->done, c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(header->content, kivo::kPacketContentRefused);
        }
        if (c.recordRing && c.track == 2) {
            // A refused packet's samples are taken back out of the free length.
            EXPECT_EQ(record.freeLength, c.refused ? freeBefore - static_cast<std::int32_t>(c.samples)
                                                   : freeBefore);
        }
    }
    // Not in the shared memory: nothing is written anywhere.
    ASSERT_TRUE(host_.Push(playbackRing_, 0x40));
    ASSERT_TRUE(host_.Push(recordRing_, host_.End() - 8));
    EXPECT_EQ(playback_->DrainPlaybackRing(), 1u);
    EXPECT_EQ(playback_->DrainRecordRing(), 1u);
}

TEST_F(RtxPlaybackTest, WithoutRingsTheEngineStillPlays) {
    playback_.reset();
    playback_ = std::make_unique<CRTXPlayback>(EngineOffsetTable(offsets_), 0, host_.End() - 4, channel::kPlaybackChannels,
                                               channel::kRecordChannels, environment_.Environment());
    ASSERT_EQ(playback_->Init(64), 0);
    EXPECT_FALSE(playback_->PlaybackRing().IsBound());
    EXPECT_FALSE(playback_->RecordRing().IsBound());
    EXPECT_EQ(environment_.printer.Count("Playback circular buffer: none given"), 1u);
    EXPECT_EQ(environment_.printer.Count("Record circular buffer 0x"), 1u);
    Pacer pacer(*playback_);
    EXPECT_TRUE(pacer.Period());
}

TEST_F(RtxPlaybackTest, StopEndsTheThreadAndInitStartsItAgain) {
    Make();
    Pacer pacer(*playback_);
    ASSERT_TRUE(pacer.Period());
    playback_->Wake();
    EXPECT_FALSE(playback_->IsThreadRunning());
    EXPECT_EQ(environment_.printer.Count("[  Playback Thread is terminated ]\n"), 1u);
    // Without the thread the hooks only count frames.
    for (int i = 0; i < 40; ++i) pacer.Frame();
    EXPECT_EQ(playback_->PeriodsDone(), 2u);
    ASSERT_EQ(playback_->Init(64), 0);
    Pacer again(*playback_);
    EXPECT_TRUE(again.Period());
}

}  // namespace
}  // namespace vorak::test
