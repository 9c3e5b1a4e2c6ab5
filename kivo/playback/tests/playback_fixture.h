#pragma once
// What the playback tests share: memory at core addresses standing in for the blocks the
// real-time process registers, a printer that keeps the engine's lines without allocating, an
// engine with the real-time buffering whose period the test drives, and packets filled with
// a counting pattern so that every rendered sample says which media position it came from.

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/kernel_engine.h"
#include "kivo/playback/host_playback_base.h"
#include "platform/ipc/object_name.h"
#include "vncommon/testpattern/counting_test_pattern.h"

namespace kivo::test {

// One block of memory at core address kBase: the address space of the packets and the memory
// of the live buffers. Freed blocks are only forgotten; Live() tells what is still held.
class FakeCore final : public dsp::CoreAddressSpace, public CoreMemory {
public:
    static constexpr std::uint32_t kBase = 0x20000000;

    explicit FakeCore(std::size_t bytes = 48u << 20) : chunks_(bytes / sizeof(Chunk)) {}

    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override {
        if (address < kBase) return nullptr;
        const std::size_t offset = address - kBase;
        if (offset > Size() || bytes > Size() - offset) return nullptr;
        return const_cast<unsigned char*>(Bytes()) + offset;
    }

    Block Allocate(std::size_t bytes) override {
        if (failAllocations_) return {};
        const std::uint32_t address = Alloc(bytes);
        if (!address) return {};
        void* data = ResolveBytes(address, bytes);
        live_[data] = bytes;
        return {data, address};
    }
    void Free(void* data) override { EXPECT_EQ(live_.erase(data), 1u) << "free of a block not held"; }

    std::size_t Live() const { return live_.size(); }
    void FailAllocations(bool fail) { failAllocations_ = fail; }

    // Zeroed bytes at a 16-byte aligned core address; 0 when full.
    std::uint32_t Alloc(std::size_t bytes) {
        const std::size_t start = (next_ + 15) & ~std::size_t{15};
        if (start + bytes > Size()) return 0;
        next_ = start + bytes;
        std::memset(Bytes() + start, 0, bytes);
        return static_cast<std::uint32_t>(kBase + start);
    }
    template <class T>
    T* At(std::uint32_t address) const {
        return static_cast<T*>(ResolveBytes(address, sizeof(T)));
    }
    std::uint32_t End() const { return static_cast<std::uint32_t>(kBase + Size()); }

private:
    std::size_t Size() const { return chunks_.size() * sizeof(Chunk); }
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(chunks_.data()); }
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(chunks_.data()); }

    struct alignas(16) Chunk {
        unsigned char bytes[16];
    };
    std::vector<Chunk> chunks_;
    std::size_t next_ = 16;
    std::map<void*, std::size_t> live_;
    bool failAllocations_ = false;
};

// Keeps the lines in a fixed buffer: the period path may print, and must not be seen to
// allocate because of the test.
class LinePrinter final : public dsp::KernelPrinter {
public:
    void Print(std::string_view text) override {
        ++lines_;
        const std::size_t n = std::min(text.size(), sizeof text_ - 1 - used_);
        std::memcpy(text_ + used_, text.data(), n);
        used_ += n;
        text_[used_] = 0;
    }
    std::size_t Count(std::string_view what) const {
        std::size_t count = 0;
        const std::string_view all(text_, used_);
        for (std::size_t at = all.find(what); at != all.npos; at = all.find(what, at + 1)) ++count;
        return count;
    }
    std::string_view Text() const { return {text_, used_}; }
    void Clear() {
        used_ = 0;
        lines_ = 0;
        text_[0] = 0;
    }

private:
    char text_[1 << 16] = {};
    std::size_t used_ = 0;
    std::size_t lines_ = 0;
};

// The value the counting pattern has at media position p, as a float sample.
inline float PatternAt(std::int64_t position) {
    CCountingTestPattern pattern;
    float sample = 0.0f;
    pattern.StartFloat(static_cast<DWORD>(position), nullptr, &sample, 1, nullptr);
    return sample;
}
inline std::vector<float> PatternRun(std::int64_t first, std::size_t count) {
    std::vector<float> samples(count);
    CCountingTestPattern pattern;
    pattern.StartFloat(static_cast<DWORD>(first), nullptr, samples.data(), count, nullptr);
    return samples;
}
inline std::vector<float> PatternRunDown(std::int64_t first, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = PatternAt(first - static_cast<std::int64_t>(i));
    return samples;
}
inline bool SameBits(const float* a, const float* b, std::size_t n) {
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}
// Where two runs first differ, for messages; -1 when they agree.
inline long FirstDifference(const float* a, const float* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0) return static_cast<long>(i);
    }
    return -1;
}

// The engine as the real-time process runs it (double-buffered, two silent halves), with the
// period driven by the test.
class TestEngine : public CHostPlaybackBase {
public:
    TestEngine(const PlaybackEnvironment& environment, std::uint32_t framesPerPeriod = 16,
               bool doubleBuffered = true, std::uint8_t bufferHalves = 2)
        : CHostPlaybackBase(kPlaybackChannels, kRecordChannels, environment) {
        framesPerPeriod_ = framesPerPeriod;
        doubleBuffered_ = doubleBuffered ? 1 : 0;
        bufferHalves_ = bufferHalves;
    }

    // One whole period at engine time `position`, filling `half` (0 or 1) of every buffer.
    std::int32_t RunPeriod(std::int64_t position, std::uint32_t half = 0) {
        SetPosition(position);
        SetHalfOffset(half * PeriodLength());
        const std::int32_t result = ProcessAllPlayback();
        ProcessAllRecord();
        return result;
    }
    using CHostPlaybackBase::SetHalfOffset;
    using CHostPlaybackBase::SetPosition;
    bool PeriodHoldsFlushLock() const { return periodHoldsFlushLock_; }

    // Puts a record packet or segment on a track, current or queued.
    bool HoldRecordPacket(std::uint32_t track, const QueuedPacket& packet, bool current) {
        RecordTrackSlot* slot = RecordSlot(track);
        const std::int32_t node = RecordPacketPool().Allocate(packet);
        if (!slot || node == kNoNode) return false;
        if (current) slot->currentPacket = node; else slot->packets.PushBack(node);
        return true;
    }
    bool HoldSegment(std::uint32_t track, const RecordSegment& segment, bool current) {
        RecordTrackSlot* slot = RecordSlot(track);
        const std::int32_t node = SegmentPool().Allocate(segment);
        if (!slot || node == kNoNode) return false;
        if (current) slot->currentSegment = node; else slot->segments.PushBack(node);
        return true;
    }
    std::size_t FreeRecordNodes() { return RecordPacketPool().Available(); }
    std::size_t FreeSegmentNodes() { return SegmentPool().Available(); }
};

// Every test gets objects of its own (TARN_IPC_PREFIX) and must leave none behind.
class ScopedIpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string prefix = std::string("kivo.") + info->test_suite_name() + "." + info->name() +
                             "." + std::to_string(getpid());
        for (char& c : prefix) {
            if (c == '/') c = '_';
        }
        setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
    }
    void TearDown() override { EXPECT_THAT(ScopedFiles(), ::testing::IsEmpty()); }

    static std::vector<std::string> ScopedFiles() {
        std::vector<std::string> found;
        const std::string prefix = platform::ObjectFilePrefix();
        if (DIR* dir = opendir(platform::kSharedMemoryDirectory)) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
            }
            closedir(dir);
        }
        return found;
    }
};

// An engine at 48 kHz with a base frame of 8 samples: periods of 128 samples at rate factor 1.
class PlaybackTest : public ScopedIpcTest {
protected:
    static constexpr std::uint32_t kFrame = 8;

    void SetUp() override {
        ScopedIpcTest::SetUp();
        environment_.addresses = &core_;
        environment_.memory = &core_;
        environment_.printer = &printer_;
        engine_ = std::make_unique<TestEngine>(environment_);
        ASSERT_TRUE(engine_->IsValid());
        ASSERT_EQ(engine_->Init(kFrame), kPlaybackOk);
        ASSERT_EQ(engine_->SetSamplingRate(48000, 0), kPlaybackOk);
    }
    void TearDown() override {
        engine_.reset();
        EXPECT_EQ(core_.Live(), 0u);
        ScopedIpcTest::TearDown();
    }

    std::int32_t P() const { return static_cast<std::int32_t>(engine_->PeriodLength()); }
    PlaybackTrackVars& Vars(std::uint32_t track) { return *engine_->PlaybackVars(track); }

    struct Packet {
        std::uint32_t address = 0;
        KernelAudioPacketHeader* header = nullptr;
        float* samples = nullptr;
    };
    // A packet of `length` samples of the counting pattern from media position `start`, placed
    // in the core memory but not queued.
    Packet MakePacket(std::uint32_t track, std::int64_t start, std::int32_t length,
                      std::uint32_t content = kPacketContentSamples,
                      std::uint32_t direction = kPacketAhead) {
        Packet p;
        p.address = core_.Alloc(kPacketSamplesOffset + std::size_t(length) * sizeof(float) + 4);
        EXPECT_NE(p.address, 0u);
        p.header = core_.At<KernelAudioPacketHeader>(p.address);
        p.header->headerSize = kPacketSamplesOffset;
        p.header->content = content;
        p.header->trackIndex = track;
        p.header->start = start;
        p.header->byteLength = static_cast<std::uint32_t>(length) * sizeof(float);
        p.header->direction = direction;
        p.samples = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(p.header) + kPacketSamplesOffset);
        if (content == kPacketContentSamples && length > 0) {
            const std::vector<float> run = PatternRun(start, length);
            std::memcpy(p.samples, run.data(), run.size() * sizeof(float));
        }
        return p;
    }
    // What the host does: counts the samples in, then queues the packet.
    Packet Queue(std::uint32_t track, std::int64_t start, std::int32_t length,
                 std::uint32_t content = kPacketContentSamples,
                 std::uint32_t direction = kPacketAhead) {
        Packet p = MakePacket(track, start, length, content, direction);
        (direction == kPacketAhead ? Vars(track).ForwardLength : Vars(track).backwardLength) += length;
        EXPECT_EQ(engine_->QueuePlaybackPacket(p.address), kPlaybackOk);
        return p;
    }
    // `count` consecutive packets of `length` samples from `start`.
    std::vector<Packet> QueueRun(std::uint32_t track, std::int64_t start, std::int32_t length,
                                 int count) {
        std::vector<Packet> packets;
        for (int i = 0; i < count; ++i) packets.push_back(Queue(track, start + std::int64_t{i} * length, length));
        return packets;
    }
    // Sets a track up to play as the host does, with a start time and a time offset. The
    // start position differs from the start time by `lead`, the samples muted at the start.
    void Setup(std::uint32_t track, std::int64_t startTime, std::int64_t timeOffset = 0,
               bool deClick = false, std::int64_t lead = 0) {
        PlaybackTrackVars& v = Vars(track);
        v.startTime = startTime;
        v.timeOffset = timeOffset;
        v.deClick = deClick;
        v.startPosition = startTime + lead;
        v.disabled = 0;
    }
    // The period just rendered for a track (the half filled at `half`).
    std::vector<float> Period(std::uint32_t track, std::uint32_t half = 0) {
        const float* at = engine_->TrackBuffer(track) + half * engine_->PeriodLength();
        return std::vector<float>(at, at + engine_->PeriodLength());
    }
    // Runs the period at engine time `position` and returns what the track rendered.
    std::vector<float> Render(std::int64_t position, std::uint32_t track = 0) {
        engine_->RunPeriod(position);
        return Period(track);
    }

    FakeCore core_;
    LinePrinter printer_;
    PlaybackEnvironment environment_;
    std::unique_ptr<TestEngine> engine_;
};

}  // namespace kivo::test
