// The Tessel control's packet rings, packets and track state against Vorak's own ring reader,
// run in a second process (the ring peer) that drains when the test says so.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/sync/wait_result.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/kernel/tests/vorak_fixture.h"
#include "vncommon/channel/engine_start_record.h"
#include "vncommon/channel/ring_peer_commands.h"

namespace tarn::kernel {
namespace {

using namespace ::channel;
using namespace ::channel::ring_peer;
using namespace std::chrono_literals;
using Packet = __tagTarnKernelAudioPacket;

// A clock that moves only when slept on, and counts the sleeps.
struct FakeTime {
    std::chrono::steady_clock::time_point now{};
    int sleeps = 0;
    // Runs after the count and the clock have moved, so a callback that tests sleeps sees the
    // current sleep included: in the second sleep it reads 2.
    std::function<void()> onSleep;
    // Both functions hold a pointer to this object, so it must stay alive and in place for as long
    // as the control may call them.
    RingTiming Timing() {
        return {[this] { return now; },
                [this](std::chrono::milliseconds d) {
                    ++sleeps;
                    now += d;
                    if (onSleep) onSleep();
                }};
    }
};

class PacketRingTest : public testing::VorakFixture<CHostRtxController> {
protected:
    // The 16 MiB allocator size is set before LaunchPeer calls Init. A test that needs an
    // allocation to fail can then ask for more than this from a second control.
    void SetUp() override {
        VorakFixture::SetUp();
        host_.SetAllocatorSize(16u << 20);
        // Counts a report when it has exactly one insert and that insert mentions the circular
        // buffer, so other events don't disturb the expected totals.
        previousSink_ = platform::SetEventSink([this](const platform::EventRecord& r) {
            if (r.inserts.size() == 1 && r.inserts[0].find(u"circular buffer") != std::u16string::npos)
                ++fullReports_;
        });
        // Answers a message box with 1 and keeps its text, so that tests can compare both the
        // number of boxes and their exact wording.
        previousBox_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& r) {
                boxes_.push_back(r.text);
                return 1;
            },
            false);
    }
    // Both sinks capture this fixture, so the earlier ones go back before the fixture is torn
    // down. Otherwise a late report would call into a dead object.
    void TearDown() override {
        platform::SetEventSink(previousSink_);
        platform::SetMessageBoxSink(previousBox_, false);
        VorakFixture::TearDown();
    }

    // The control is initialized before the peer process starts. The result is false at the first
    // step that fails, or when ready_ is not signaled within 10 seconds. The peer check lets the
    // control ask whether the process still lives.
    bool LaunchPeer() {
        if (!host_.Init(nullptr)) return false;
        vorak_ = platform::Process::Start(RING_PEER_BINARY);
        if (!vorak_) return false;
        host_.SetPeerCheck([this] { return !vorak_->HasEnded(); });
        return platform::WaitOne(*ready_, 10s).status == platform::WaitStatus::Signaled;
    }
    // A nonzero skipBlocks travels in the first board's reserved word and makes the peer leave out
    // a block: 1 playback, 2 record, 4 interrupt info. StartEngine then answers -4. The frame size
    // goes to the control as well as into the record, so that both sides agree on 64.
    LONG Start(DWORD skipBlocks = 0) {
        EngineStartRecord record{};
        record.boards[0].reserved = skipBlocks;
        record.frameSize = 64;
        host_.SetFrameSize(64, 0);
        return host_.StartEngine(&record, static_cast<DWORD>(EngineStartRecordSize(0)));
    }
    // Returns void because the ASSERT macros leave a function by a plain return. They end this
    // helper, not the test that called it.
    void SetUpEngine() {
        ASSERT_TRUE(LaunchPeer());
        ASSERT_EQ(Start(), 0);
    }
    // Ring 0 is playback and ring 1 is record. With refuse set, the peer takes the packets but
    // marks them refused, which WaitPacket later shows as kPacketContentRefused. The result stays
    // 0 if the command fails.
    DWORD Drain(DWORD ring, bool refuse = false) {
        const DWORD request[2] = {ring, refuse ? 1u : 0u};
        DWORD taken = 0;
        EXPECT_EQ(host_.SendCommand(kPeerDrain, 0, request, sizeof request, &taken, 4), S_OK);
        return taken;
    }
    // The counts run from the peer's start and are not reset by reading, so a test that checks
    // twice expects running totals.
    PeerStats Stats() {
        PeerStats stats{};
        EXPECT_EQ(host_.SendCommand(kPeerStats, 0, nullptr, 0, &stats, sizeof stats), S_OK);
        return stats;
    }
    // Goes through the peer and not through the control's own view of the memory, so that a value
    // written to the wrong offset shows up. Block 0 is playback, 1 is record and 2 is interrupt
    // info.
    std::vector<BYTE> Read(DWORD block, DWORD offset, DWORD length) {
        const BlockAccess access{block, offset, length};
        std::vector<BYTE> bytes(length);
        EXPECT_EQ(host_.SendCommand(kPeerRead, 0, &access, sizeof access, bytes.data(), length), S_OK);
        return bytes;
    }
    // The payload is the access header followed by the data, so length may be at most 64 less the
    // header's size. The callers here write 1 or 8 bytes.
    void Write(DWORD block, DWORD offset, const void* data, DWORD length) {
        BYTE payload[64];
        const BlockAccess access{block, offset, length};
        std::memcpy(payload, &access, sizeof access);
        std::memcpy(payload + sizeof access, data, length);
        EXPECT_EQ(host_.SendCommand(kPeerWrite, 0, payload, sizeof access + length), S_OK);
    }
    // A sample takes 4 bytes, so 10 samples make a byteLength of 40. Direction 0 counts in the
    // track's forward length and 1 in its backward length. A failed allocation is recorded and
    // answered with null, which leaves the caller to decide whether to go on.
    Packet* NewPacket(ULONG track, ULONG samples, ULONG direction = 0) {
        Packet* p = nullptr;
        EXPECT_EQ(host_.AllocPacket(&p, samples * 4), 0);
        if (p != nullptr) {
            p->trackIndex = track;
            p->byteLength = samples * 4;
            p->direction = direction;
        }
        return p;
    }

    platform::EventSink previousSink_;
    platform::MessageBoxSink previousBox_;
    // Atomic because packets are also queued from several threads, and a report may be raised on
    // the thread that met the full ring.
    std::atomic<int> fullReports_{0};
    std::vector<std::u16string> boxes_;
};

TEST_F(PacketRingTest, AFullRingRefusesOncePerEpisodeWithoutABoxAndTakesThePacketWhenASlotFrees) {
    SetUpEngine();
    FakeTime time;
    host_.SetRingTiming(time.Timing());
    std::vector<Packet*> packets;
    // 13056 one-sample packets fill the playback ring exactly. No sleep is spent on them, which
    // the later count of 2 depends on.
    for (int i = 0; i < 13056; ++i) {
        packets.push_back(NewPacket(1, 1));
        ASSERT_EQ(host_.QueuePlaybackPacket(packets.back()), 0) << i;
    }
    Packet* extra = NewPacket(1, 1);
    // Two refusals in a row belong to one episode: two sleeps, but one report and no message box.
    // The refused packet stays the caller's and can be queued again.
    EXPECT_EQ(host_.QueuePlaybackPacket(extra), -1);
    EXPECT_EQ(host_.QueuePlaybackPacket(extra), -1);
    EXPECT_EQ(fullReports_.load(), 1);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(time.sleeps, 2);
    // Vorak takes what waits while the producer sleeps: the packet goes in.
    time.onSleep = [this] { Drain(0); };
    EXPECT_EQ(host_.QueuePlaybackPacket(extra), 0);
    // The drain ran inside the producer's sleep, before the extra packet had a slot, so the peer
    // counts 13056 and not 13057.
    EXPECT_EQ(Stats().drained, 13056u);
    // The record ring holds 768.
    time.onSleep = nullptr;
    // With the sleep callback cleared nothing empties the ring, so the 769th packet is refused.
    // That is a new episode on another ring and raises the report count to 2.
    for (int i = 0; i < 768; ++i) ASSERT_EQ(host_.QueueRecordPacket(NewPacket(2, 1)), 0);
    EXPECT_EQ(host_.QueueRecordPacket(NewPacket(2, 1)), -1);
    EXPECT_EQ(fullReports_.load(), 2);
}

TEST_F(PacketRingTest, ApplyTrackFlushesSendsAfterItsBoundedDrainOfEachUndrainedRing) {
    SetUpEngine();
    FakeTime time;
    host_.SetRingTiming(time.Timing());
    // Nothing drains this packet, so the flush wait runs to its limit of kFlushRounds sleeps and
    // the flush command is still sent.
    ASSERT_EQ(host_.QueuePlaybackPacket(NewPacket(0, 8)), 0);
    EXPECT_EQ(host_.ApplyTrackFlushes(), S_OK);
    EXPECT_EQ(time.sleeps, CHostRtxController::kFlushRounds);  // the record ring was empty
    EXPECT_EQ(Stats().flushes, 1u);
    // The playback packet from above is still queued, so now both rings hold one. Draining both in
    // the third sleep ends the playback wait, and the record ring is then found empty without a
    // sleep of its own: 3 in total.
    ASSERT_EQ(host_.QueueRecordPacket(NewPacket(0, 8)), 0);
    time.sleeps = 0;
    int round = 0;
    time.onSleep = [&] {
        if (++round == 3) Drain(0), Drain(1);
    };
    EXPECT_EQ(host_.ApplyTrackFlushes(), S_OK);
    EXPECT_EQ(time.sleeps, 3);
    EXPECT_EQ(Stats().flushes, 2u);
}

TEST_F(PacketRingTest, WaitPacketAnswersEveryCaseAndAnOwnedPacketIsKept) {
    SetUpEngine();
    FakeTime time;
    host_.SetRingTiming(time.Timing());
    // Describes one wait: its timeout, when the peer drains, and the status and number of sleeps
    // that must result.
    struct Case {
        const char* name;
        ULONG milliseconds;
        int drainAfterSleeps;  // -1: before the wait, 0: never
        bool refuse;
        DWORD status;
        int sleeps;
    };
    // The sleeps double until the time left is shorter. With 20 ms, 1 + 2 + 4 + 8 uses 15, so the
    // next sleep is cut from 16 to 5. A drain in the second sleep ends that wait after 3 ms of
    // fake time.
    const Case cases[] = {
        {"done", 1000, -1, false, 0, 0},
        {"pending with 0 ms", 0, 0, false, WAIT_TIMEOUT, 0},
        {"done while waiting", 1000, 2, false, 0, 2},
        {"never done", 20, 0, false, WAIT_TIMEOUT, 5},  // 1 + 2 + 4 + 8 + 5 ms
        {"refused", 1000, -1, true, kPacketContentRefused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet* p = NewPacket(3, 4);
        ASSERT_EQ(host_.QueuePlaybackPacket(p), 0);
        // A packet in the ring belongs to the peer, so it can be neither freed nor reset until the
        // peer has taken it.
        EXPECT_EQ(host_.FreePacket(p), E_FAIL);
        EXPECT_EQ(host_.ResetPacket(p), E_FAIL);
        time.sleeps = 0;
        time.onSleep = nullptr;
        if (c.drainAfterSleeps < 0) Drain(0, c.refuse);
        if (c.drainAfterSleeps > 0) {
            time.onSleep = [&] {
                if (time.sleeps == c.drainAfterSleeps) Drain(0);
            };
        }
        // A value that no case expects, so a wait that forgot to write its status would fail the
        // comparison.
        DWORD status = 12345;
        EXPECT_EQ(host_.WaitPacket(p, c.milliseconds, &status), 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(time.sleeps, c.sleeps);
        // The two timed-out cases leave their packet queued. This last drain hands it back so that
        // the reset and the free succeed; in the other cases the ring is already empty.
        time.onSleep = nullptr;
        Drain(0);
        EXPECT_EQ(host_.ResetPacket(p), 0);
        EXPECT_EQ(host_.FreePacket(p), 0);
    }
    DWORD status = 0;
    EXPECT_EQ(host_.WaitPacket(nullptr, 0, &status), E_FAIL);
    // Nothing is left allocated and track 3 has no pending samples, so a refused packet is taken
    // off the counter just like an accepted one.
    EXPECT_EQ(host_.PacketCount(), 0u);
    ULONG forward = 1;
    EXPECT_EQ(host_.GetPlaybackTrackForwardLength(3, &forward), 0);
    EXPECT_EQ(forward, 0u);
}

TEST_F(PacketRingTest, ManyProducersAgainstAConcurrentConsumerLoseNothingAndCountExactly) {
    SetUpEngine();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 12500;  // 100,000 packets in all
    std::vector<std::vector<Packet*>> packets(kThreads);
    // Packets are allocated before the threads start, so the threads contend on the ring alone.
    // Lengths run 1, 2, 3 and directions alternate, so a track queues 12,499 forward and 12,500
    // backward samples, and a lost or doubled update leaves a remainder.
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            packets[t].push_back(NewPacket(t, 1 + i % 3, i % 2));
            ASSERT_NE(packets[t].back(), nullptr);
        }
    }
    // From here to kPeerHalt the peer drains on its own. The ring holds 13,056 of the 100,000
    // packets, so producers depend on it to make progress. The control keeps its real timing here.
    ASSERT_EQ(host_.SendCommand(kPeerRun), S_OK);
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (Packet* p : packets[t]) {
                // A full ring is Vorak's pace, not a loss: the producer tries again.
                while (host_.QueuePlaybackPacket(p) != 0) refused.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(host_.SendCommand(kPeerHalt), S_OK);
    const PeerStats stats = Stats();
    // Distinct must equal drained: a packet delivered twice in place of a lost one would leave the
    // drained total right and still be caught here.
    EXPECT_EQ(stats.drained, static_cast<DWORD>(kThreads * kPerThread));
    EXPECT_EQ(stats.distinct, static_cast<DWORD>(kThreads * kPerThread));
    EXPECT_EQ(stats.duplicates, 0u);
    for (ULONG t = 0; t < kThreads; ++t) {
        ULONG forward = 1, backward = 1;
        EXPECT_EQ(host_.GetPlaybackTrackForwardLength(t, &forward), 0);
        EXPECT_EQ(host_.GetPlaybackTrackBackwardLength(t, &backward), 0);
        EXPECT_EQ(forward, 0u) << t;
        EXPECT_EQ(backward, 0u) << t;
    }
}

TEST_F(PacketRingTest, PendingCountersHoldWhatIsQueuedUntilVorakTakesIt) {
    SetUpEngine();
    ASSERT_EQ(host_.QueuePlaybackPacket(NewPacket(5, 10, 0)), 0);
    ASSERT_EQ(host_.QueuePlaybackPacket(NewPacket(5, 7, 1)), 0);
    ASSERT_EQ(host_.QueueRecordPacket(NewPacket(6, 20)), 0);
    std::int32_t word = 0;
    // A playback track record is 352 bytes and a record track record 96. Track 5 starts at 1760,
    // so its two counters lie at 2000 and 2004, and the record counter of track 6 lies at 636.
    // They count samples, not bytes.
    std::memcpy(&word, Read(0, 5 * 352 + 240, 4).data(), 4);
    EXPECT_EQ(word, 10);
    std::memcpy(&word, Read(0, 5 * 352 + 244, 4).data(), 4);
    EXPECT_EQ(word, 7);
    std::memcpy(&word, Read(1, 6 * 96 + 60, 4).data(), 4);
    EXPECT_EQ(word, 20);
    // A track outside the block is refused before anything is counted.
    EXPECT_EQ(host_.QueuePlaybackPacket(NewPacket(408, 1)), 160);
    // The first index past the block: record tracks run from 0 to 383, playback tracks from 0 to
    // 407.
    EXPECT_EQ(host_.QueueRecordPacket(NewPacket(384, 1)), 160);
    // A packet that is no heap block of ours never reaches the ring.
    Packet outside{};
    EXPECT_EQ(host_.QueuePlaybackPacket(&outside), -1);
    EXPECT_EQ(host_.QueuePlaybackPacket(nullptr), -1);
}

TEST_F(PacketRingTest, EveryTrackOperationReachesItsOffsetInVoraksBlock) {
    SetUpEngine();
    constexpr ULONG kTrack = 7;
    // For track 7 the playback record starts at byte 2464 and the record track's at 672. The
    // offsets in the table are added to these.
    const DWORD p = kTrack * 352;
    const DWORD r = kTrack * 96;
    struct Set {
        const char* name;
        std::function<LONG()> call;
        DWORD block, offset, length;
        std::uint64_t expected;
    };
    // The order of rows matters. A row whose call just returns 0 reads a second effect of the row
    // before it, such as the counter that a first posted position raises to 1. The varispeed row
    // passes 5 and expects 1, so the byte holds a flag and not the argument.
    const Set sets[] = {
        {"start time", [&] { return host_.SetPlaybackTrackState(kTrack, 0, 0x1122334455667788, 0x99, 1); }, 0, p + 24, 8, 0x1122334455667788},
        {"time offset", [&] { return host_.SetPlaybackTrackState(kTrack, 0, 1, 0x0102030405060708, 1); }, 0, p + 112, 8, 0x0102030405060708},
        {"de-click", [&] { return host_.SetPlaybackTrackState(kTrack, 0, 1, 2, 1); }, 0, p + 56, 1, 1},
        {"enable flag", [&] { return host_.SetPlaybackTrackState(kTrack, 1, 1, 2, 0); }, 0, p + 136, 1, 1},
        {"varispeed", [&] { return host_.EnablePlaybackTrackVarispeed(kTrack, 5); }, 0, p + 138, 1, 1},
        {"filter", [&] { return host_.EnablePlaybackTrackVarispeedFilter(kTrack, 1); }, 0, p + 140, 1, 1},
        {"increment pair", [&] { return host_.SetPlaybackTrackOffset(kTrack, 0x0000000700000009); }, 0, p + 160, 8, 0x0000000700000009},
        {"pending switch", [&] { return host_.SetPlaybackTrackPendingSwitch(kTrack, 1); }, 0, p + 170, 1, 1},
        {"flush", [&] { return host_.FlushPlaybackTrack(kTrack); }, 0, p + 171, 1, 1},
        {"reverse", [&] { return host_.SetPlaybackTrackReverse(kTrack, 1); }, 0, p + 173, 1, 1},
        {"cache threshold", [&] { return host_.SetPlaybackTrackCacheThreshold(kTrack, 4800); }, 0, p + 248, 4, 4800},
        {"stall threshold", [&] { return host_.SetPlaybackTrackStallThreshold(kTrack, 480); }, 0, p + 252, 4, 480},
        {"posted start", [&] { return host_.PostPlaybackTrackPosition(kTrack, 0x55); }, 0, p + 312, 8, 0x55},
        {"start counter", [&] { return 0; }, 0, p + 272, 4, 1},
        {"posted end", [&] { return host_.PostPlaybackTrackEndPosition(kTrack, 0x66); }, 0, p + 328, 8, 0x66},
        {"end counter", [&] { return 0; }, 0, p + 296, 4, 1},
        {"record time offset", [&] { return host_.SetRecordTrackState(kTrack, 1, 0x7777); }, 1, r + 8, 8, 0x7777},
        {"record enable", [&] { return 0; }, 1, r + 56, 1, 1},
        {"max alignment", [&] { return host_.SetRecordTrackMaxAlignmentDelay(kTrack, 64); }, 1, r + 24, 8, 64},
        {"alignment", [&] { return host_.SetRecordTrackAlignmentDelay(kTrack, 32); }, 1, r + 40, 8, 32},
        {"record flush", [&] { return host_.FlushRecordTrack(kTrack); }, 1, r + 58, 1, 1},
    };
    for (const Set& s : sets) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.call(), 0);
        // Starts at zero because the memcpy may fill just the low bytes. On a little-endian
        // machine a 1-byte or 4-byte field then compares directly with the 64-bit expectation.
        std::uint64_t value = 0;
        std::memcpy(&value, Read(s.block, s.offset, s.length).data(), s.length);
        EXPECT_EQ(value, s.expected);
    }
    // Reads: Vorak writes the raw bytes, Tarn answers them.
    const std::uint8_t one = 1;
    // Wider than 32 bits, so a getter that cut the position to a LONG would give a different
    // answer.
    const std::int64_t position = 0x123456789;
    Write(0, p + 172, &one, 1);
    Write(0, p + 174, &one, 1);
    Write(0, p + 128, &position, 8);
    Write(0, p + 264, &position, 8);
    const std::int64_t end = position + 5;
    Write(0, p + 288, &end, 8);
    Write(1, r + 59, &one, 1);
    Write(1, r + 80, &position, 8);
    LONG flag = 0;
    LONGLONG a = 0, b = 0;
    EXPECT_EQ(host_.GetPlaybackTrackStall(kTrack, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(host_.ClearPlaybackTrackStall(kTrack), 0);
    // The clear is checked in the peer's view: the byte set to 1 above must read 0 there, not just
    // in the control.
    EXPECT_EQ(Read(0, p + 172, 1)[0], 0);
    EXPECT_EQ(host_.IsPlaybackTrackReversed(kTrack, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(host_.GetPlaybackTrackPosition(kTrack, &a), 0);
    EXPECT_EQ(a, position);
    EXPECT_EQ(host_.GetPlaybackTrackLatchedPositions(kTrack, &a, &b), 0);
    EXPECT_EQ(a, position);
    EXPECT_EQ(b, end);
    EXPECT_EQ(host_.GetRecordTrackStall(kTrack, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(host_.ClearRecordTrackStall(kTrack), 0);
    EXPECT_EQ(Read(1, r + 59, 1)[0], 0);
    EXPECT_EQ(host_.GetRecordTrackPosition(kTrack, &a), 0);
    EXPECT_EQ(a, position);
    // The enable byte was set by the table's record time offset row, whose call passed 1 for it.
    EXPECT_EQ(host_.IsRecordTrackEnabled(kTrack, &flag), 0);
    EXPECT_EQ(flag, 1);

    // Tracks past the blocks touch nothing.
    EXPECT_EQ(host_.FlushPlaybackTrack(408), 160);
    EXPECT_EQ(host_.SetPlaybackTrackState(408, 1, 1, 1, 1), 160);
    EXPECT_EQ(host_.GetPlaybackTrackPosition(408, &a), 160);
    EXPECT_EQ(host_.FlushRecordTrack(384), 160);
    EXPECT_EQ(host_.GetRecordTrackPosition(384, &a), 160);
    // The last valid indexes are accepted, which places the limits at exactly 408 and 384 tracks.
    EXPECT_EQ(host_.FlushPlaybackTrack(407), 0);
    EXPECT_EQ(host_.FlushRecordTrack(383), 0);

    // The interrupt event: a small index in the control's table, never an address.
    void* info = nullptr;
    ASSERT_EQ(host_.GetPlaybackInterruptInfo(&info), 0);
    DWORD index = 0;
    std::memcpy(&index, Read(2, 512, 4).data(), 4);
    EXPECT_NE(host_.PlaybackInterruptEvent(index), nullptr);
    EXPECT_LT(index, 16u);
}

TEST_F(PacketRingTest, PostedPairsAreNeverSeenHalfWrittenByCommand18) {
    SetUpEngine();
    constexpr DWORD kCommits = 300;
    std::atomic<bool> done{false};
    std::thread poster([&] {
        // Each post stores k and raises the track's counter by one, so after post k both halves of
        // a pair hold k. A reader that finds them unequal has seen half a write.
        for (LONGLONG k = 1; !done.load(); ++k) {
            host_.PostPlaybackTrackPosition(0, k);
            host_.PostPlaybackTrackEndPosition(0, k);
        }
    });
    for (DWORD i = 0; i < kCommits; ++i) EXPECT_EQ(host_.CommitPlaybackPositions(), S_OK);
    // Stops the poster after the last commit. The join must come before done and the thread object
    // go out of scope.
    done = true;
    poster.join();
    const PeerStats stats = Stats();
    EXPECT_EQ(stats.commits, kCommits);
    EXPECT_EQ(stats.tornPairs, 0u);
}

TEST_F(PacketRingTest, AHeapFailureSendsNothingAndAMissingBlockAnswersMinusFourWithItsReport) {
    platform::testing::TempRegistry registry;
    ASSERT_TRUE(LaunchPeer());
    std::vector<std::uint32_t> blocks;
    // Takes blocks from large to small until none is to be had, so that not even a 16-byte request
    // can succeed. StartEngine must then fail before its command reaches the peer.
    for (std::uint32_t size : {64u << 10, 1u << 10, 16u}) {
        while (std::uint32_t block = host_.Alloc(size)) blocks.push_back(block);
    }
    EXPECT_EQ(Start(), E_FAIL);
    EXPECT_EQ(Stats().starts, 0u);
    // Gives the heap back, since the cases below need their allocations to work and the final
    // check expects no bytes in use.
    for (std::uint32_t block : blocks) host_.Free(block);

    // Each block that cannot be had is reported by name; a machine whose memory management
    // sets NonPagedPoolSize gets the advice after every report but the interrupt block's.
    struct Missing {
        const char16_t* block;
        DWORD skip;  // 0: "SMM_Allocator", which a second control cannot make larger than ours
        bool advice;
    };
    const Missing cases[] = {{u"Allocator", 0, true},
                             {u"Playback", 1, true},
                             {u"Record", 2, true},
                             {u"PlaybackInterruptInfo", 4, false}};
    const std::u16string advice =
        u"The following key should be set to zero:\nHKEY_LOCAL_MACHINE\\SYSTEM\\"
        u"CurrentControlSet\\Control\\Session Manager\\Memory Management:NonPagedPoolSize\n";
    // With 0 the plain message is expected and with 4096 the advice follows it, except for the
    // interrupt block.
    for (const DWORD pool : {0u, 4096u}) {
        auto memory = platform::RegistryKey::LocalMachine().Create(
            u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
        ASSERT_TRUE(memory);
        ASSERT_EQ(memory.value.SetDword(u"NonPagedPoolSize", pool), ERROR_SUCCESS);
        for (const Missing& m : cases) {
            SCOPED_TRACE(::testing::Message() << "skip " << m.skip << ", pool " << pool);
            boxes_.clear();
            if (m.skip == 0) {
                CHostRtxController second(0);
                second.SetAllocatorSize(32u << 20);
                EXPECT_FALSE(second.Init(nullptr));
            } else {
                // The engine is stopped after the failed start, so that the next case starts
                // afresh.
                EXPECT_EQ(Start(m.skip), -4);
                EXPECT_EQ(host_.StopEngine(), S_OK);
            }
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0], u"Tessel: " + std::u16string(m.block) + u" memory error\n" +
                                     (m.advice && pool != 0 ? advice : u""));
        }
    }
    // The failed starts and stops above must have returned all they took from the control's heap.
    EXPECT_EQ(host_.Heap().UsedBytes(), 0u);
}

}  // namespace
}  // namespace tarn::kernel
