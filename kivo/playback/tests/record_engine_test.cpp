// The record half: segments cut the recording sample-exactly, packets come back with the
// position of their first sample and the bytes filled, and every packet the host queued comes
// back or stays queued; nothing is written outside the packets.

#include <limits>
#include <string>

#include "kivo/playback/record_engine.h"
#include "platform/testing/allocation_counter.h"
#include "kivo/playback/tests/playback_fixture.h"

namespace kivo::test {
namespace {

// The record engine as the real-time process buffers it, with the period driven by the test.
class RecordTestEngine : public CHostRecordEngine {
public:
    explicit RecordTestEngine(const PlaybackEnvironment& environment)
        : CHostRecordEngine(kPlaybackChannels, kRecordChannels, environment) {
        framesPerPeriod_ = 16;
        doubleBuffered_ = 1;
        bufferHalves_ = 2;
    }
    // Records the period at engine time `position` from `half` of every record buffer; the
    // result of track 0.
    std::int32_t RunPeriod(std::int64_t position, std::uint32_t half = 0) {
        SetPosition(position);
        SetHalfOffset(half * PeriodLength());
        ProcessAllPlayback();
        ProcessAllRecord();
        return lastRecord_;
    }
    std::int32_t ProcessRecord(std::uint32_t track) override {
        const std::int32_t result = CHostRecordEngine::ProcessRecord(track);
        if (track == 0) lastRecord_ = result;
        return result;
    }
    std::size_t FreeSegmentNodes() { return SegmentPool().Available(); }
    std::size_t FreeRecordNodes() { return RecordPacketPool().Available(); }

private:
    std::int32_t lastRecord_ = 0;
};

class RecordTest : public ScopedIpcTest {
protected:
    static constexpr std::uint32_t kFrame = 8;  // periods of 128 samples at 48 kHz

    void SetUp() override {
        ScopedIpcTest::SetUp();
        environment_.addresses = &core_;
        environment_.memory = &core_;
        environment_.printer = &printer_;
        environment_.recordPackets = 64;
        environment_.recordSegments = 8;
        Restart();
    }
    // A new engine; the packets of the old one are forgotten.
    void Restart() {
        engine_.reset();
        queued_.clear();
        engine_ = std::make_unique<RecordTestEngine>(environment_);
        ASSERT_TRUE(engine_->IsValid());
        ASSERT_EQ(engine_->Init(kFrame), kPlaybackOk);
        ASSERT_EQ(engine_->SetSamplingRate(48000, 0), kPlaybackOk);
    }
    void TearDown() override {
        engine_.reset();
        EXPECT_EQ(core_.Live(), 0u);
        ScopedIpcTest::TearDown();
    }

    std::int64_t P() const { return engine_->PeriodLength(); }
    RecordTrackVars& Vars(std::uint32_t track) { return *engine_->RecordVars(track); }

    struct Packet {
        std::uint32_t address = 0;
        KernelAudioPacketHeader* header = nullptr;
        const float* samples = nullptr;
        std::int32_t capacity = 0;
    };

    // An empty packet of `capacity` samples, counted in and queued as the host does.
    Packet Queue(std::uint32_t track, std::int32_t capacity) {
        Packet p;
        p.capacity = capacity;
        p.address = core_.Alloc(kPacketSamplesOffset + std::size_t(capacity) * sizeof(float));
        p.header = core_.At<KernelAudioPacketHeader>(p.address);
        p.header->content = kPacketContentSamples;
        p.header->trackIndex = track;
        p.header->byteLength = static_cast<std::uint32_t>(capacity) * sizeof(float);
        p.samples = reinterpret_cast<const float*>(reinterpret_cast<unsigned char*>(p.header) +
                                                   kPacketSamplesOffset);
        Vars(track).freeLength += capacity;
        EXPECT_EQ(engine_->QueueRecordPacket(p.address), kPlaybackOk);
        queued_.push_back(p);
        return p;
    }
    void QueueMany(std::uint32_t track, std::int32_t capacity, int count) {
        for (int i = 0; i < count; ++i) Queue(track, capacity);
    }

    // Starts recording on a track as the host does.
    void Enable(std::uint32_t track, std::int64_t timeOffset = 0, std::int64_t positionOffset = 0,
                std::int64_t stampOffset = 0) {
        RecordTrackVars& v = Vars(track);
        v.timeOffset = timeOffset;
        v.positionOffset = positionOffset;
        v.stampOffset = stampOffset;
        v.disabled = 0;
    }

    // What the kernels leave in the record buffer of a track for the period at `position`:
    // the counting pattern of the media positions it covers.
    void Capture(std::uint32_t track, std::int64_t position, std::uint32_t half = 0) {
        const RecordTrackVars& v = Vars(track);
        const std::int64_t first = position - v.timeOffset + v.positionOffset;
        const dsp::LiveEntry& live = engine_->RecordLives()[track * engine_->RateFactor()];
        float* buffer = static_cast<float*>(
            core_.ResolveBytes(live.buffer, engine_->TrackBufferLength() * sizeof(float)));
        ASSERT_NE(buffer, nullptr);
        const std::vector<float> run = PatternRun(first, P());
        std::memcpy(buffer + half * P(), run.data(), run.size() * sizeof(float));
    }
    // Periods first..last (engine positions k x P), each captured then recorded on track 0.
    void Record(int first, int last, std::uint32_t track = 0) {
        for (int k = first; k <= last; ++k) {
            Capture(track, k * P());
            engine_->RunPeriod(k * P());
        }
    }

    // The packets given back so far, in queue order.
    std::vector<Packet> Returned() const {
        std::vector<Packet> done;
        for (const Packet& p : queued_) {
            if (p.header->done) done.push_back(p);
        }
        return done;
    }
    static std::int64_t StartOf(const Packet& p) { return p.header->start; }
    static std::int32_t LengthOf(const Packet& p) {
        return static_cast<std::int32_t>(p.header->byteLength / sizeof(float));
    }
    // The packets hold [first, last] in order, each full but the last, each sample the one
    // captured at its position. The last one closed early when the track went idle.
    void ExpectRun(const std::vector<Packet>& packets, std::int64_t first, std::int64_t last,
                   bool lastClosedEarly = false) {
        std::int64_t next = first;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const Packet& p = packets[i];
            SCOPED_TRACE(testing::Message() << "packet " << i << " of " << packets.size());
            EXPECT_EQ(StartOf(p), next);
            const std::int32_t length = LengthOf(p);
            if (i + 1 < packets.size()) {
                EXPECT_EQ(length, p.capacity);
            }
            EXPECT_GT(length, 0);
            EXPECT_EQ(p.header->recordCapacity, static_cast<std::uint32_t>(p.capacity));
            EXPECT_EQ(p.header->content, lastClosedEarly && i + 1 == packets.size()
                                             ? kPacketContentClosedEarly
                                             : kPacketContentSamples);
            const std::vector<float> expected = PatternRun(StartOf(p), length);
            EXPECT_EQ(FirstDifference(p.samples, expected.data(), length), -1);
            next = StartOf(p) + length;
        }
        EXPECT_EQ(next, last + 1);
    }

    FakeCore core_;
    LinePrinter printer_;
    PlaybackEnvironment environment_;
    std::unique_ptr<RecordTestEngine> engine_;
    std::vector<Packet> queued_;
};

TEST_F(RecordTest, SegmentsPunchInAndOutSampleExactly) {
    // Positions relative to the media position 1000 of engine time 0; periods of 128.
    struct Case {
        const char* what;
        std::int64_t start;
        std::int64_t end;
        std::int32_t capacity;
    } cases[] = {
        {"start and end inside periods, many packets", 293, 730, 100},
        {"on period boundaries", 256, 639, 128},
        {"inside one period", 300, 340, 1000},
        {"a single sample", 400, 400, 16},
        {"ends exactly where a packet fills", 260, 459, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        const std::int64_t base = 1000;
        Enable(0, 0, base);
        QueueMany(0, c.capacity, 12);
        const std::int32_t queuedSamples = 12 * c.capacity;
        const std::size_t freeSegments = engine_->FreeSegmentNodes();
        ASSERT_EQ(engine_->AddRecordSegment(0, 1, base + c.start, base + c.end), kPlaybackOk);
        Record(0, 8);

        const std::vector<Packet> returned = Returned();
        ExpectRun(returned, base + c.start, base + c.end);
        // What was filled went out of the free length; the rest of the last packet came back.
        std::int32_t given = 0;
        for (const Packet& p : returned) given += p.capacity;
        EXPECT_EQ(Vars(0).freeLength, queuedSamples - given);
        EXPECT_EQ(engine_->FreeSegmentNodes(), freeSegments);
        EXPECT_EQ(Vars(0).lastRecordedPosition, kNoPosition);
        EXPECT_EQ(Vars(0).overflow, 0);
    }
}

// Open-ended segments end at the largest position: recording up to the period's last sample
// must not step past it.
TEST_F(RecordTest, SegmentsEndingAtTheLargestPositionRecordEveryPeriod) {
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        std::int64_t positionOffset;
        std::int32_t startMode;
    };
    const Case cases[] = {
        {"from engine time 0", 0, 1},
        {"stamped at engine time 0", 0, 0},
        {"the last periods before the largest position", kLast - 4 * 128, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Enable(0, 0, c.positionOffset);
        QueueMany(0, static_cast<std::int32_t>(P()), 6);
        ASSERT_EQ(engine_->AddRecordSegment(0, c.startMode, c.positionOffset, kLast), kPlaybackOk);
        Record(0, 3);
        ExpectRun(Returned(), c.positionOffset, c.positionOffset + 4 * P() - 1);
        EXPECT_EQ(Vars(0).overflow, 0);
    }
}

TEST_F(RecordTest, StampedSegmentsRecordFromTheStamp) {
    // Start mode 0 takes the record time plus the stamp offset when first reached and has no
    // end (an open-ended request's segment comes with end 0): it records until the track goes
    // idle. A mode-1 segment whose start has passed that time is stamped the same way but
    // still stops after its end.
    struct Case {
        const char* what;
        std::int32_t mode;
        std::int64_t start;  // relative to the record time of the first period
        std::int64_t stampOffset;
        std::int64_t end;    // relative to the same
        std::int64_t expectedStart;
        bool stamped;
    } cases[] = {
        {"mode 0, stamped now", 0, 0, 0, 99, 0, true},
        {"mode 0, open-ended", 0, 0, 0, -2 * 128, 0, true},
        {"mode 0, stamped ahead", 0, -5000, 40, 200, 40, true},
        {"mode 1, start long passed", 1, -5000, 0, 300, 0, true},
        // Past the stamp time but not past the record time: the stamp offset counts with its
        // own sign.
        {"mode 1, start before the stamp time", 1, 10, 40, 150, 40, true},
        {"mode 1, start after the stamp time", 1, 60, 40, 150, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        Enable(0, 0, 0, c.stampOffset);
        QueueMany(0, 100, 20);
        const std::int64_t now = 2 * P();  // record time of the first period recorded
        ASSERT_EQ(engine_->AddRecordSegment(0, c.mode, now + c.start, now + c.end), kPlaybackOk);
        Record(2, 8);
        const bool endless = c.mode == 0;
        if (endless) {
            Vars(0).disabled = 1;
            Record(9, 9);
        }
        ExpectRun(Returned(), now + c.expectedStart, endless ? 9 * P() - 1 : now + c.end,
                  endless);
        EXPECT_EQ(Vars(0).segmentStamped, c.stamped ? 1 : 0);
        EXPECT_EQ(Vars(0).overflow, 0);
    }
}

TEST_F(RecordTest, AnOpenEndedSegmentHoldsTheTrackPastTheNextSegment) {
    Enable(0, 0, 0, 20);
    QueueMany(0, 64, 20);
    ASSERT_EQ(engine_->AddRecordSegment(0, 0, 0, 2 * P() + 10), kPlaybackOk);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 4 * P() + 20, 4 * P() + 29), kPlaybackOk);
    Record(2, 5);
    ExpectRun(Returned(), 2 * P() + 20, 2 * P() + 20 + 7 * 64 - 1);
    EXPECT_EQ(Vars(0).lastRecordedPosition, 6 * P() - 1);
    EXPECT_EQ(Vars(0).fillIndex, 6 * P() - (2 * P() + 20) - 7 * 64);
}

TEST_F(RecordTest, ASegmentReachedAfterItsEndIsDroppedAndTheNextOneRecords) {
    Enable(0);
    QueueMany(0, 1000, 4);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 300, 500), kPlaybackOk);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 350, 450), kPlaybackOk);  // inside the first
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 700, 760), kPlaybackOk);
    Record(0, 8);
    const std::vector<Packet> returned = Returned();
    ASSERT_EQ(returned.size(), 2u);
    ExpectRun({returned[0]}, 300, 500);
    ExpectRun({returned[1]}, 700, 760);
}

TEST_F(RecordTest, OverlappingSegmentsRecordEachSampleOnce) {
    Enable(0);
    QueueMany(0, 1000, 4);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 100, 200), kPlaybackOk);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 150, 260), kPlaybackOk);
    Record(0, 4);
    const std::vector<Packet> returned = Returned();
    ASSERT_EQ(returned.size(), 2u);
    ExpectRun({returned[0]}, 100, 200);
    ExpectRun({returned[1]}, 201, 260);
}

TEST_F(RecordTest, AGoingIdleTrackGivesBackItsPartialPacketClosedEarly) {
    Enable(0);
    QueueMany(0, 1000, 2);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 0, 100000), kPlaybackOk);
    Record(0, 2);
    EXPECT_TRUE(Returned().empty());
    EXPECT_EQ(Vars(0).lastRecordedPosition, 3 * P() - 1);
    EXPECT_EQ(Vars(0).fillIndex, 3 * P());

    Vars(0).disabled = 1;
    Record(3, 3);
    std::vector<Packet> returned = Returned();
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0].header->content, kPacketContentClosedEarly);
    EXPECT_EQ(StartOf(returned[0]), 0);
    EXPECT_EQ(LengthOf(returned[0]), 3 * P());
    EXPECT_EQ(Vars(0).freeLength, 1000);
    EXPECT_EQ(Vars(0).lastRecordedPosition, kNoPosition);
    EXPECT_EQ(Vars(0).closeRequest, 0);
    // Idle, the track records nothing more.
    Record(4, 6);
    EXPECT_EQ(Returned().size(), 1u);
}

TEST_F(RecordTest, GoingIdleWithNothingFilledGivesBackAnEmptyPacketAtTheEnd) {
    Enable(0);
    Queue(0, static_cast<std::int32_t>(2 * P()));
    Queue(0, 64);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 0, 100000), kPlaybackOk);
    Record(0, 1);  // fills the first packet exactly
    ASSERT_EQ(Returned().size(), 1u);
    Vars(0).disabled = 1;
    Record(2, 2);
    const std::vector<Packet> returned = Returned();
    ASSERT_EQ(returned.size(), 2u);
    EXPECT_EQ(returned[1].header->content, kPacketContentClosedEarly);
    EXPECT_EQ(StartOf(returned[1]), 2 * P());
    EXPECT_EQ(LengthOf(returned[1]), 0);
    EXPECT_EQ(Vars(0).freeLength, 0);
}

TEST_F(RecordTest, WithoutAnEmptyPacketThePeriodIsLostAndTheOverflowStaysUntilCleared) {
    Enable(0);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 0, 100000), kPlaybackOk);
    Capture(0, 0);
    EXPECT_EQ(engine_->RunPeriod(0), kPlaybackNoEmptyPacket);
    EXPECT_EQ(Vars(0).overflow, 1);
    EXPECT_EQ(printer_.Count("[ RECORD STALL ]\n"), 1u);
    Record(1, 2);
    EXPECT_EQ(Vars(0).overflow, 1);

    // The host clears it, or queues a packet; recording goes on from the present period.
    Vars(0).overflow = 0;
    Capture(0, 3 * P());
    EXPECT_EQ(engine_->RunPeriod(3 * P()), kPlaybackNoEmptyPacket);
    EXPECT_EQ(Vars(0).overflow, 1);
    Queue(0, 1000);
    EXPECT_EQ(Vars(0).overflow, 0);
    // Four periods went unrecorded: said once the stall ends, and counted.
    EXPECT_EQ(engine_->NotRecordedSamples(), 0);
    Record(4, 5);
    EXPECT_EQ(engine_->NotRecordedSamples(), 4 * P());
    EXPECT_EQ(printer_.Count("Record track 0: " + std::to_string(4 * P()) +
                             " samples were not recorded while it had no empty packet\n"),
              1u);
    Vars(0).disabled = 1;
    Record(6, 6);
    ExpectRun(Returned(), 4 * P(), 6 * P() - 1, true);
}

// A recording that ends while its track has no packet still says what it dropped.
TEST_F(RecordTest, ARecordingEndingInAStallSaysWhatItDropped) {
    Enable(0);
    Queue(0, static_cast<std::int32_t>(P()));
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 0, 100000), kPlaybackOk);
    Record(0, 2);  // the first period fills the only packet
    EXPECT_EQ(engine_->NotRecordedSamples(), 0);
    Vars(0).disabled = 1;
    Record(3, 3);
    EXPECT_EQ(engine_->NotRecordedSamples(), 2 * P());
    EXPECT_EQ(printer_.Count(" samples were not recorded while it had no empty packet"), 1u);
}

// A period that never ran, or one the engine says was lost whole, ends the packet, so that
// every packet is one run; a lost period goes into no packet (its capacity stays the host's)
// and what was recorded before it comes back at once.
TEST_F(RecordTest, AMissedOrLostPeriodEndsThePacketSoEveryPacketIsOneRun) {
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost" : "never ran");
        Restart();
        Enable(0);
        QueueMany(0, 1000, 3);
        ASSERT_EQ(engine_->AddRecordSegment(0, 1, 0, 100000), kPlaybackOk);
        Record(0, 1);
        if (lost) {
            engine_->SetPeriodLost(true);
            Capture(0, 2 * P());
            engine_->RunPeriod(2 * P());
            engine_->SetPeriodLost(false);
            ASSERT_EQ(Returned().size(), 1u);
        }
        Record(3, 4);
        Vars(0).disabled = 1;
        Record(5, 5);
        const std::vector<Packet> returned = Returned();
        ASSERT_EQ(returned.size(), 2u);
        ExpectRun({returned[0]}, 0, 2 * P() - 1);
        ExpectRun({returned[1]}, 3 * P(), 5 * P() - 1, true);
        EXPECT_EQ(Vars(0).freeLength, 1000);
    }
}

TEST_F(RecordTest, AFlushedTrackStartsAfreshWithNothingOfItsOldPacket) {
    Enable(0);
    QueueMany(0, 1000, 2);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 0, 100000), kPlaybackOk);
    Record(0, 1);
    Vars(0).flushRequest = 1;
    ASSERT_EQ(engine_->ApplyTrackFlushes(), kPlaybackOk);
    EXPECT_EQ(Returned().size(), 2u);  // both given back
    EXPECT_EQ(engine_->FreeRecordNodes(), environment_.recordPackets);

    Vars(0).freeLength = 0;
    const std::size_t before = queued_.size();
    Enable(0);
    Queue(0, 100);
    ASSERT_EQ(engine_->AddRecordSegment(0, 1, 5 * P(), 5 * P() + 49), kPlaybackOk);
    Record(4, 6);
    const std::vector<Packet> returned = Returned();
    ASSERT_EQ(returned.size(), before + 1);
    ExpectRun({returned.back()}, 5 * P(), 5 * P() + 49);
    EXPECT_EQ(Vars(0).freeLength, 0);
}

TEST_F(RecordTest, ATrackOfSeveralChannelsRecordsItsOwnBuffer) {
    ASSERT_EQ(engine_->SetSamplingRate(96000, 0), kPlaybackOk);
    ASSERT_EQ(P(), 256);
    Enable(3, 0, 7);
    QueueMany(3, 300, 3);
    ASSERT_EQ(engine_->AddRecordSegment(3, 1, 7 + 100, 7 + 600), kPlaybackOk);
    for (int k = 0; k <= 3; ++k) {
        Capture(3, k * P());
        engine_->RunPeriod(k * P());
    }
    ExpectRun(Returned(), 107, 607);
}

TEST_F(RecordTest, QueueRefusesWhatItCannotReachOrHold) {
    Enable(0);
    const std::uint32_t tooFar = core_.End() - kPacketSamplesOffset - 8;
    struct Case {
        const char* what;
        std::uint32_t track;
        std::uint32_t bytes;
        std::uint32_t address;  // 0: a packet of its own
        std::int32_t result;
    } cases[] = {
        {"no packet", 0, 400, 0x10, ERROR_BAD_ARGUMENTS},
        {"misaligned", 0, 400, 0, ERROR_BAD_ARGUMENTS},  // replaced below
        {"track not in use", kRecordChannels, 400, 0, ERROR_BAD_ARGUMENTS},
        {"huge track", 0xFFFFFFFF, 400, 0, ERROR_BAD_ARGUMENTS},
        {"no capacity", 0, 3, 0, kPlaybackBadParameter},
        {"samples past the shared memory", 0, 4000, tooFar, kPlaybackBadParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t address = c.address;
        if (address == 0) {
            address = core_.Alloc(kPacketSamplesOffset + 4000);
            if (std::string_view(c.what) == "misaligned") address += 2;
        }
        if (auto* header = core_.At<KernelAudioPacketHeader>(address); header && address % 4 == 0) {
            header->trackIndex = c.track;
            header->byteLength = c.bytes;
        }
        EXPECT_EQ(engine_->QueueRecordPacket(address), c.result);
        if (auto* header = core_.At<KernelAudioPacketHeader>(address); header && address % 4 == 0) {
            // Left as it was: the caller decides what becomes of it.
            EXPECT_EQ(header->done, 0u);
            EXPECT_EQ(header->byteLength, c.bytes);
        }
    }
    EXPECT_EQ(engine_->FreeRecordNodes(), environment_.recordPackets);

    // A full engine takes no more.
    for (std::size_t i = 0; i < environment_.recordPackets; ++i) Queue(0, 8);
    const std::uint32_t extra = core_.Alloc(kPacketSamplesOffset + 32);
    core_.At<KernelAudioPacketHeader>(extra)->byteLength = 32;
    EXPECT_EQ(engine_->QueueRecordPacket(extra), kPlaybackNoMemory);
}

TEST_F(RecordTest, SegmentsAreRefusedForBadTracksModesAndAFullEngine) {
    struct Case {
        std::uint32_t track;
        std::int32_t mode;
        std::int32_t result;
    } cases[] = {
        {0, 0, kPlaybackOk},
        {383, 1, kPlaybackOk},
        {384, 1, ERROR_BAD_ARGUMENTS},
        {0xFFFFFFFF, 1, ERROR_BAD_ARGUMENTS},
        {0, 2, kPlaybackBadParameter},
        {0, -1, kPlaybackBadParameter},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine_->AddRecordSegment(c.track, c.mode, 0, 10), c.result)
            << c.track << " mode " << c.mode;
    }
    ASSERT_EQ(engine_->SetSamplingRate(192000, 0), kPlaybackOk);
    EXPECT_EQ(engine_->AddRecordSegment(96, 1, 0, 10), ERROR_BAD_ARGUMENTS);

    // The failed allocation is answered, and nothing is queued.
    while (engine_->FreeSegmentNodes() > 0) ASSERT_EQ(engine_->AddRecordSegment(1, 1, 0, 10), kPlaybackOk);
    EXPECT_EQ(engine_->AddRecordSegment(2, 1, 0, 10), kPlaybackNoMemory);
}

TEST_F(RecordTest, APeriodOfEveryRecordTrackAllocatesNothing) {
    environment_.recordPackets = 4 * kRecordChannels;
    environment_.recordSegments = 2 * kRecordChannels;
    Restart();
    for (std::uint32_t track = 0; track < engine_->RecordTrackCount(); ++track) {
        Enable(track, 0, 0, track % 2 ? 16 : 0);
        if (track % 7 != 0) QueueMany(track, 100, 3);  // some overflow
        ASSERT_EQ(engine_->AddRecordSegment(track, track % 2, 30 + track, 300 + track), kPlaybackOk);
        ASSERT_EQ(engine_->AddRecordSegment(track, 1, 400, 1000), kPlaybackOk);
    }
    engine_->RunPeriod(0);
    platform::testing::CountAllocations allocations;
    for (int k = 1; k < 5; ++k) {
        if (k == 3) Vars(5).disabled = 1;  // one goes idle on the way
        engine_->RunPeriod(k * P(), k % 2);
    }
    EXPECT_EQ(allocations.Count(), 0u);
    EXPECT_GT(printer_.Count("[ RECORD STALL ]"), 0u);
    EXPECT_FALSE(Returned().empty());
}

}  // namespace
}  // namespace kivo::test
