// The playback thread never waits on a command thread: tracks are set up, fed, repositioned,
// flushed and switched off in a tight loop, and the rate changes now and then, while the engine
// runs its periods on its working threads and wakes the playback thread at every half. Checked
// by outcome: no lock entered on the master, a working thread or the playback thread.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync/critical_section.h"
#include "platform/sync/lock_counter.h"
#include "vncommon/channel/playback_messages.h"
#include "vorak/hardware.h"
#include "vorak/playback_commands.h"
#include "vorak/playback_environment.h"
#include "vorak/tests/engine_fixture.h"
#include "vorak/tests/playback_test_support.h"

namespace vorak {
namespace {

using test::EngineTest;

constexpr std::uint64_t kPeriods = 6000;
constexpr std::uint32_t kTracks = 4;
constexpr std::uint32_t kPacketSamples = 256;

class PlaybackHandoverTest : public EngineTest {
protected:
    void TearDown() override {
        // Its shared blocks go before the fixture looks for what was left behind.
        if (engine_) engine_->AttachPlayback(nullptr);
        playback_.reset();
        environment_.reset();
        EngineTest::TearDown();
    }

    HRESULT Playback(LONG sub, const auto& payload) {
        RtxCommandBlock block{};
        block.subType = sub;
        WritePayload(block, payload);
        return PlaybackSubCommand(*playback_, block);
    }
    HRESULT Record(LONG sub, const auto& payload) {
        RtxCommandBlock block{};
        block.subType = sub;
        WritePayload(block, payload);
        return RecordSubCommand(*playback_, block);
    }

    // One round: every track switched on, fed a packet, asked for a range and a speed, then
    // flushed and switched off again; a record track gets a segment and an empty packet.
    void Round(std::uint64_t round) {
        for (std::uint32_t track = 0; track < kTracks; ++track) {
            channel::PlaybackTrackSetupPayload setup{};
            setup.track = track;
            setup.disabled = 0;
            EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SETUP_TRACK, setup), S_OK);
            // The packets came back at the last flush: the host reuses them.
            auto* header = host_.At<channel::KernelAudioPacketHeader>(packets_[track]);
            header->done = 0;
            header->start = static_cast<std::int64_t>(round * kPacketSamples);
            std::atomic_ref<std::int32_t>(playback_->PlaybackVars(track)->ForwardLength)
                .fetch_add(kPacketSamples);
            EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_QUEUE_PACKET, packets_[track]), S_OK);
            EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SET_TRACK_PENDING_START,
                               channel::TrackValuePayload{track, 0, header->start}),
                      S_OK);
            EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SET_TRACK_SPEED_RATIO,
                               channel::TrackRatioPayload{track, round % 2 ? 1.0f : 0.5f}),
                      S_OK);
        }
        EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_COMMIT_PENDING_POSITIONS, DWORD{0}), S_OK);
        EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_APPLY_TRACK_OFFSETS, DWORD{0}), S_OK);
        EXPECT_EQ(Record(RTX_MSG_RECORD_ADD_SEGMENT,
                         channel::RecordSegmentPayload{0, 1, 0, kPacketSamples}),
                  S_OK);
        // Given back at the last flush with what it held: the host empties it again.
        auto* empty = host_.At<channel::KernelAudioPacketHeader>(recordPacket_);
        empty->done = 0;
        empty->byteLength = kPacketSamples * sizeof(float);
        EXPECT_EQ(Record(RTX_MSG_RECORD_QUEUE_PACKET, recordPacket_), S_OK);
        for (std::uint32_t track = 0; track < kTracks; ++track) {
            EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_REQUEST_TRACK_FLUSH, channel::TrackPayload{track}),
                      S_OK);
        }
        EXPECT_EQ(Record(RTX_MSG_RECORD_REQUEST_TRACK_FLUSH, channel::TrackPayload{0}), S_OK);
        EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_APPLY_TRACK_FLUSHES, DWORD{0}), S_OK);
        for (std::uint32_t track = 0; track < kTracks; ++track) {
            channel::PlaybackTrackSetupPayload setup{};
            setup.track = track;
            setup.disabled = 1;
            EXPECT_EQ(Playback(RTX_MSG_PLAYBACK_SETUP_TRACK, setup), S_OK);
        }
    }

    // As Vorak's: lines go to the engine's print ring, never waited for.
    std::unique_ptr<CVorakPlaybackEnvironment> environment_;
    test::PlaybackHostMemory host_{1u << 20};
    std::vector<CoreAddress> packets_;
    CoreAddress recordPacket_ = 0;
    std::unique_ptr<CRTXPlayback> playback_;
};

TEST_F(PlaybackHandoverTest, TracksComingAndGoingAsFastAsTheyCanTakeNoLockOnThePeriod) {
    ASSERT_TRUE(host_.IsValid());
    StartEngine(0b111);
    devices_->SetPeriod(std::chrono::microseconds(40));
    for (std::uint32_t track = 0; track < kTracks; ++track) {
        packets_.push_back(host_.MakePacket(track, kPacketSamples));
    }
    recordPacket_ = host_.MakePacket(0, kPacketSamples);
    environment_ = std::make_unique<CVorakPlaybackEnvironment>(engine_->Printer());
    playback_ = std::make_unique<CRTXPlayback>(
        EngineOffsetTable(engine_->Instance()->offsets), 0, 0, channel::kPlaybackChannels,
        channel::kRecordChannels, environment_->Environment());
    ASSERT_TRUE(playback_->IsValid());
    CRTXPlaybackHooks hooks(*playback_);
    ASSERT_EQ(engine_->AttachPlayback(&hooks), S_OK);
    // The playback thread shows its periods on the debug port.
    EnableDebugPort(true);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> rounds{0};
    std::thread command([&] {
        for (std::uint64_t round = 0; !stop; ++round) {
            Round(round);
            // A rate change now and then: the playback thread applies it between periods.
            if (round % 32 == 31) {
                EXPECT_EQ(engine_->SetSamplingRate(round % 64 == 63 ? 96000 : 48000,
                                                   dsp::kAudioModePcm),
                          S_OK);
            }
            rounds.fetch_add(1);
        }
    });
    // Every kind: critical sections, PiMutex and the events' locks, std::mutex.
    const platform::testing::CountLocks count;
    const std::uint32_t periodsBefore = playback_->PeriodsDone();
    devices_->Allow(kPeriods);
    const bool held = devices_->WaitHeld();
    stop = true;
    command.join();
    const std::uint64_t locks = count.Count();
    EnableDebugPort(false);
    DrainDebugPortPulses();
    ASSERT_TRUE(held);

    EXPECT_EQ(locks, 0u) << "a lock was entered on the master, a working or the playback thread";
    EXPECT_GT(rounds.load(), 0u);
    EXPECT_GT(playback_->PeriodsDone(), periodsBefore);
    ASSERT_EQ(engine_->AttachPlayback(nullptr), S_OK);
    // Stopped, the engine's operations run on their callers.
    EXPECT_FALSE(playback_->IsThreadRunning());
    Round(0);
}

}  // namespace
}  // namespace vorak
