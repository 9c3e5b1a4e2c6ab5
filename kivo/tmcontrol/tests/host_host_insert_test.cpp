/*
 * Drives CHostHostInsert from both ends of a shared audio block and checks its answers. Most tests
 * build a client over a block in memory, then let FakeVorak write a header, raise the switch count
 * and signal an event; the client runs the callback on its own thread and acknowledges the count.
 * FakeVorak waits for that acknowledgement, so a test may read what the callback recorded as soon
 * as the hand-over returns. Time comes from FakeClock, which the callback itself moves on, so
 * loads and overruns are exact numbers that do not depend on the machine. Other tests call the
 * client directly to check block creation, processor pinning and the test tone.
 */
#include "kivo/tmcontrol/host_host_insert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kivo/virtualasio/bridge_common.h"
#include "platform/eventlog/message_box.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/sync/affinity.h"

namespace kivo {
namespace {

using channel::BridgeRegion;
using channel::HostInsertHeader;
using channel::kHostInsertGeometry;
using namespace std::chrono_literals;

// Ticks of one sample at 48 kHz, moved on by the callbacks the tests install.
class FakeClock final : public IHostInsertClock {
public:
    LONGLONG Ticks() override { return ticks.load(); }
    LONGLONG Frequency() override { return 48000; }
    // Atomic because the callback advances it on the client's thread. It starts well above zero,
    // and only differences between readings matter to the tests.
    std::atomic<LONGLONG> ticks{1'000'000};
};

// What a callback saw and how long it pretends to be busy, in blocks.
struct Calls {
    // The plain fields below are written on the client's thread without a lock. Tests read them,
    // and set busy, only between hand-overs, when no callback is running.
    std::atomic<unsigned> count{0};
    DWORD channels = 0;
    DWORD samples = 0;
    ULONGLONG start = 0;
    std::thread::id thread;
    std::optional<DWORD_PTR> affinity;
    // A factor of the block's length: 0.5 with 64 samples moves the clock by 32 ticks, which is
    // half a block at 48 kHz.
    double busy = 0.0;
    FakeClock* clock = nullptr;
};

// Negates every input into its output.
void Negate(void* context, float* const* inputs, float* const* outputs, DWORD channels,
            DWORD samples, DWORD startLow, DWORD startHigh) {
    auto& calls = *static_cast<Calls*>(context);
    for (DWORD n = 0; n < channels; ++n) {
        for (DWORD i = 0; i < samples; ++i) outputs[n][i] = -inputs[n][i];
    }
    calls.channels = channels;
    calls.samples = samples;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x1'0000'0002.
    calls.start = (ULONGLONG{startHigh} << 32) | startLow;
    calls.thread = std::this_thread::get_id();
    // Taken inside the callback because the mask of interest is that of the thread the client runs
    // it on, not that of the test.
    calls.affinity = platform::GetThreadAffinityMask(platform::CurrentThreadRef());
    // Moving the clock here places the pretended work between the client's readings before and
    // after the callback. The cast drops fractions: 0.1 of 64 samples is 6 ticks.
    if (calls.clock != nullptr) calls.clock->ticks += static_cast<LONGLONG>(calls.busy * samples);
    calls.count.fetch_add(1);
}

// Vorak's side as far as the client sees it: writes a header, counts the switch, signals.
class FakeVorak {
public:
    explicit FakeVorak(BYTE* block) : header_(*reinterpret_cast<HostInsertHeader*>(block)) {
        // The event is opened, not created, so the client's Create has to succeed before this
        // object is built; Start keeps that order.
        event_ = platform::NamedEvent::Open(channel::kHostInsertBufferSwitchEventName);
    }
    struct HandOver {
        DWORD half;
        DWORD channels;
        DWORD samples;
        DWORD stride;
        ULONGLONG start = 0;
    };
    // Hands a block over and waits until it is acknowledged.
    bool Switch(const HandOver& h) {
        // The words describing the block are stored before the switch count that announces them.
        // Their relaxed stores rely on the later store of the count for ordering, so the count has
        // to stay last.
        StoreShared(header_.bufferIndex, h.half, std::memory_order_relaxed);
        StoreShared(header_.channelsAtRate, h.channels, std::memory_order_relaxed);
        StoreShared(header_.blockLength, h.samples, std::memory_order_relaxed);
        StoreShared(header_.channelStride, h.stride, std::memory_order_relaxed);
        StoreShared(header_.hostBlockStartTime, h.start, std::memory_order_relaxed);
        const DWORD count = LoadShared(header_.switchCount) + 1;
        StoreShared(header_.switchCount, count);
        event_->Set();
        // Bounds the wait, so that a client that never acknowledges makes the test fail instead of
        // hang.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (LoadShared(header_.acknowledgeCount) != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    // Raises the count without signalling the event or waiting; the client notices it when GetLoad
    // is next called.
    void Drop() { StoreShared(header_.dropCount, LoadShared(header_.dropCount) + 1); }

private:
    HostInsertHeader& header_;
    std::unique_ptr<platform::NamedEvent> event_;
};

// A caller's block of `bytes`, 8-byte aligned.
struct CallerBlock {
    // Rounds up to whole words, so 47 bytes take 6 words, while size keeps the exact figure for
    // Create. The words start with all bits set, which makes both clearing and leaving alone
    // visible.
    explicit CallerBlock(std::size_t bytes) : words((bytes + 7) / 8, ~0ull), size(bytes) {}
    void* Data() { return words.data(); }
    std::vector<std::uint64_t> words;
    std::size_t size;
};

// Tests call Start once and then hand over blocks with Period or vorak_->Switch. The client holds
// pointers to clock_, calls_ and block_, so these have to outlive it.
class HostHostInsertTest : public ipc_test::IpcTest {
protected:
    // The fake goes first because it refers to a header inside the client's block. The client
    // follows while its clock, callback context and memory still exist, and before the base class
    // cleans up.
    void TearDown() override {
        vorak_.reset();
        insert_.reset();
        IpcTest::TearDown();
    }
    // A client over a caller's block of `channels` channels of frame size 16.
    void Start(DWORD channels, HostInsertOptions options = {}) {
        options.clock = &clock_;
        insert_ = std::make_unique<CHostHostInsert>(options);
        block_ = std::make_unique<CallerBlock>(kHostInsertGeometry.BlockSize(channels, kFrame));
        ASSERT_EQ(insert_->Create(block_->Data(), block_->size, channels, kFrame), S_OK);
        ASSERT_EQ(insert_->SetSamplingRate(48000), S_OK);
        // Built only after Create, which supplies both the header address and the event that the
        // fake opens.
        vorak_ = std::make_unique<FakeVorak>(insert_->Block());
        calls_.clock = &clock_;
        ASSERT_EQ(insert_->SetProcessCallback(&calls_, &Negate), S_OK);
    }
    float* Region(BridgeRegion region) const {
        return kHostInsertGeometry.RegionStart(insert_->Block(), insert_->ChannelCount(), kFrame,
                                               region);
    }
    // One block of `channels` channels at single rate with the callback busy for `busy` blocks.
    bool Period(double busy, DWORD half = 1, DWORD channels = 8) {
        // Set before the hand-over, as the callback reads it during Switch. The default half 1
        // means that tests look at Input1 and Output1.
        calls_.busy = busy;
        return vorak_->Switch({half, channels, kBlock, kStride});
    }
    float Load() {
        // Starts at a value that no load can have, so a GetLoad that writes nothing is noticed.
        float load = -1.0f;
        insert_->GetLoad(&load);
        return load;
    }

    static constexpr DWORD kFrame = 16;
    // Distance between channels in samples: 16 * 128 = 2048. A block at single rate fills only the
    // first 64 of them.
    static constexpr DWORD kStride = kFrame * 128;
    static constexpr DWORD kBlock = 4 * kFrame;
    FakeClock clock_;
    Calls calls_;
    std::unique_ptr<CallerBlock> block_;
    std::unique_ptr<CHostHostInsert> insert_;
    std::unique_ptr<FakeVorak> vorak_;
};

TEST_F(HostHostInsertTest, CreateTakesWholeGroupsOfEightThatFitAndRefusesTheRest) {
    struct Case {
        std::size_t size;
        DWORD frame;
        DWORD channels;
        std::size_t misalign;
        HRESULT result;
        DWORD mapped;
    };
    // The sizes are 48 header bytes plus 2048 bytes per channel at frame size 1. Room for 20
    // channels maps 16, the next lower multiple of eight, and room for 7 is refused because not
    // even one group fits. The other refusals are a frame size outside 1 to 256, a channel count
    // of 0 or 385, and a start that is off the 8-byte boundary.
    const Case cases[] = {
        {48 + 2048 * 20, 1, 384, 0, S_OK, 16},
        {48 + 2048 * 400, 1, 384, 0, S_OK, 384},
        {48 + 64 * 2048 * 384, 64, 384, 0, S_OK, 384},
        {48 + 2048 * 8, 1, 384, 0, S_OK, 8},
        {47, 1, 384, 0, E_INVALIDARG, 0},
        {0, 1, 384, 0, E_INVALIDARG, 0},
        {48 + 2048 * 7, 1, 384, 0, E_INVALIDARG, 0},
        {48 + 2048 * 20, 0, 384, 0, E_INVALIDARG, 0},
        {48 + 2048 * 20, 257, 384, 0, E_INVALIDARG, 0},
        {48 + 2048 * 20, 1, 385, 0, E_INVALIDARG, 0},
        {48 + 2048 * 20, 1, 0, 0, E_INVALIDARG, 0},
        {48 + 2048 * 20, 1, 16, 4, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, F " << c.frame << ", " << c.channels
                                        << " channels, +" << c.misalign);
        // Eight spare bytes leave room for the shifted start and guarantee a first word to inspect
        // even when the size is 0.
        CallerBlock block(c.size + 8);
        CHostHostInsert insert;
        auto* start = static_cast<BYTE*>(block.Data()) + c.misalign;
        EXPECT_EQ(insert.Create(start, c.size, c.channels, c.frame), c.result);
        EXPECT_EQ(insert.ChannelCount(), c.mapped);
        if (c.result != S_OK) {
            EXPECT_EQ(insert.Block(), nullptr);
            EXPECT_FALSE(ipc_test::Exists(channel::kHostInsertBufferSwitchEventName));
            EXPECT_EQ(block.words[0], ~0ull) << "nothing written";
            continue;
        }
        EXPECT_EQ(insert.Block(), start);
        EXPECT_EQ(insert.BlockLength(), kHostInsertGeometry.BlockSize(c.mapped, c.frame));
        // Only the mapped length has to be zero. For the 20-channel size that is the header and 16
        // channels; the rest of the caller's memory is not checked.
        EXPECT_TRUE(std::all_of(block.words.begin(), block.words.begin() + insert.BlockLength() / 8,
                                [](std::uint64_t w) { return w == 0; }))
            << "cleared";
        EXPECT_EQ(insert.Create(start, c.size, c.channels, c.frame), E_FAIL) << "once only";
        insert.Close();
        EXPECT_EQ(insert.Block(), nullptr);
    }
}

TEST_F(HostHostInsertTest, WithoutABlockOpensVorakBlockAndTakesItsChannelsFromItsSize) {
    std::vector<platform::MessageBoxRequest> boxes;
    // Catches the error box so that the test can count it and read its text. The sink refers to
    // boxes, so the previous one is put back once the failing call is done.
    auto previous = platform::SetMessageBoxSink(
        [&](const platform::MessageBoxRequest& r) {
            boxes.push_back(r);
            return platform::IDOK;
        },
        false);
    {
        CHostHostInsert insert;
        EXPECT_EQ(insert.Create(nullptr, 0, 384, 64), E_FAIL) << "Vorak made no block yet";
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, u"Tarn");
        EXPECT_EQ(boxes[0].text, u"Tessel: HostInsert memory error\n");
    }
    platform::SetMessageBoxSink(previous, false);

    // As Vorak makes it: 64 channels of frame size 64.
    auto vorak = platform::SharedMemory::Create(channel::kHostInsertMemoryName,
                                                kHostInsertGeometry.BlockSize(64, 64));
    ASSERT_NE(vorak, nullptr);
    // Fills the memory with a non-zero pattern, so the zeros found later must come from the
    // client's Create. Reading them through this first mapping also shows that both mappings share
    // the same memory.
    std::memset(vorak->Data(), 0x7f, kHostInsertGeometry.BlockSize(64, 64));
    CHostHostInsert insert;
    ASSERT_EQ(insert.Create(nullptr, 0, 384, 64), S_OK);
    // The request for 384 channels is only an upper limit here; the size of the existing memory
    // decides, and it holds 64.
    EXPECT_EQ(insert.ChannelCount(), 64u);
    EXPECT_EQ(insert.BlockLength(), kHostInsertGeometry.BlockSize(64, 64));
    EXPECT_NE(insert.Block(), vorak->Data()) << "its own mapping";
    const auto* bytes = static_cast<const BYTE*>(vorak->Data());
    EXPECT_TRUE(std::all_of(bytes, bytes + insert.BlockLength(), [](BYTE b) { return b == 0; }));
    insert.Close();
}

TEST_F(HostHostInsertTest, PinsToTheLastProcessorOnlyWithMoreThanTwoAndTheSettingAllowing) {
    platform::testing::TempRegistry registry;
    enum class Value { Absent, Zero, One, Two, Text };
    struct Case {
        DWORD_PTR mask;
        Value value;
        std::optional<unsigned> processor;
    };
    // The result is the index of the highest set bit, not a count: 0xF0F0 has eight processors but
    // yields 15. Two processors are never pinned. With more, an absent value or 1 pins, while 0
    // and 2 do not.
    const Case cases[] = {
        {0b11, Value::Absent, {}},   {0b11, Value::Zero, {}},   {0b11, Value::One, {}},
        {0b11, Value::Two, {}},      {0b111, Value::Absent, 2}, {0b111, Value::Zero, {}},
        {0b111, Value::One, 2},      {0b111, Value::Two, {}},   {0xFF, Value::Absent, 7},
        {0xFF, Value::Zero, {}},     {0xFF, Value::One, 7},     {0xFF, Value::Two, {}},
        {0xF0F0, Value::Absent, 15}, {0xFF, Value::Text, 7},  // not a 32-bit value: pinned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mask << " " << static_cast<int>(c.value));
        auto key = platform::RegistryKey::LocalMachine().Create(kHostInsertSettingsKey);
        ASSERT_TRUE(key);
        // The key outlives each round, so the value of the previous case has to go first or Absent
        // would see it.
        key.value.DeleteValue(kHostInsertAffinityValue);
        switch (c.value) {
            case Value::Absent:
                break;
            case Value::Zero:
                key.value.SetDword(kHostInsertAffinityValue, 0);
                break;
            case Value::One:
                key.value.SetDword(kHostInsertAffinityValue, 1);
                break;
            case Value::Two:
                key.value.SetDword(kHostInsertAffinityValue, 2);
                break;
            case Value::Text:
                key.value.SetString(kHostInsertAffinityValue, u"0");
                break;
        }
        EXPECT_EQ(HostInsertPinnedProcessor(c.mask), c.processor);
    }

    // The thread itself, where the machine has more than two processors for it.
    auto key = platform::RegistryKey::LocalMachine().Create(kHostInsertSettingsKey);
    // The last case left a text value behind; removing it brings back the default, which pins.
    key.value.DeleteValue(kHostInsertAffinityValue);
    // An unreadable mask counts as 0 and so ends in the skip below.
    const DWORD_PTR process = platform::GetProcessAffinityMask().value_or(0);
    if (std::popcount(static_cast<std::uint64_t>(process)) <= 2) GTEST_SKIP() << "two processors";
    HostInsertOptions options;
    options.processorMask = process;
    Start(8, options);
    // One period has to run, because the affinity is recorded only inside the callback.
    ASSERT_TRUE(Period(0.1));
    // Index of the highest set bit: for 0xFF there are 56 leading zeros, and 63 - 56 = 7.
    const unsigned last = 63 - std::countl_zero(static_cast<std::uint64_t>(process));
    EXPECT_EQ(insert_->PinnedProcessor(), last);
    EXPECT_EQ(calls_.affinity, DWORD_PTR{1} << last);
}

TEST_F(HostHostInsertTest, CallbackProcessesTheHalfVorakCompletedAndIsAcknowledged) {
    Start(16);
    for (const DWORD half : {1u, 0u}) {
        SCOPED_TRACE(half);
        float* in = Region(half == 0 ? BridgeRegion::Input0 : BridgeRegion::Input1);
        float* other = Region(half == 0 ? BridgeRegion::Output1 : BridgeRegion::Output0);
        float* out = Region(half == 0 ? BridgeRegion::Output0 : BridgeRegion::Output1);
        for (DWORD n = 0; n < 16; ++n) {
            // No input is zero, so a negated sample cannot be mistaken for the cleared output. The
            // values stay small enough for a float to hold them exactly.
            for (DWORD i = 0; i < kStride; ++i) in[n * kStride + i] = float(n * 1000 + i + 1);
        }
        std::fill(other, other + 16 * kStride, 3.0f);
        std::fill(out, out + 16 * kStride, 0.0f);
        // At 96 kHz: 8 channels of two single-rate buffers each.
        const DWORD stride = 2 * kStride;
        // Eight channels of stride 4096 use the same 32768 samples of a half as the sixteen mapped
        // channels of stride 2048. The start time has bits in both halves, which checks how it is
        // split and rejoined.
        ASSERT_TRUE(vorak_->Switch({half, 8, 2 * kBlock, stride, 0x1'0000'0002ull}));
        EXPECT_EQ(calls_.count.load(), half == 1 ? 1u : 2u);
        EXPECT_EQ(calls_.channels, 8u);
        EXPECT_EQ(calls_.samples, 2 * kBlock);
        EXPECT_EQ(calls_.start, 0x1'0000'0002ull);
        for (DWORD m = 0; m < 8; ++m) {
            EXPECT_EQ(out[m * stride], -in[m * stride]) << m;
            EXPECT_EQ(out[m * stride + 2 * kBlock - 1], -in[m * stride + 2 * kBlock - 1]) << m;
            EXPECT_EQ(out[m * stride + 2 * kBlock], 0.0f) << m << ": past the block";
        }
        EXPECT_EQ(other[0], 3.0f) << "the half Vorak reads is not touched";
    }
    EXPECT_NE(calls_.thread, std::this_thread::get_id());
    EXPECT_EQ(insert_->ServedSwitches(), 2u);

    // Without a callback the period is acknowledged with a silent output half.
    ASSERT_EQ(insert_->SetProcessCallback(nullptr, nullptr), S_OK);
    float* out = Region(BridgeRegion::Output1);
    // Ones left by an earlier period stand for stale output; the client has to clear them itself
    // when nothing else writes the half.
    std::fill(out, out + 16 * kStride, 1.0f);
    ASSERT_TRUE(Period(0.5));
    EXPECT_EQ(calls_.count.load(), 2u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[7 * kStride + kBlock - 1], 0.0f);
}

TEST_F(HostHostInsertTest, HeaderThatDoesNotFitTheBlockIsAcknowledgedWithoutCallback) {
    Start(8);
    const DWORD half = kHostInsertGeometry.HalfSamples(8, kFrame);
    struct Case {
        const char* what;
        FakeVorak::HandOver handOver;
    };
    // Each header breaks a different limit. A million channels of stride 0 multiply to 0 samples,
    // so only a check of the channel count catches them. With all words at their largest, a 32-bit
    // product of channels and stride wraps to 1 and would seem to fit. Two channels of half / 2 +
    // 1 samples run just past the end of the half.
    const Case cases[] = {
        {"half 7", {7, 8, kBlock, kStride}},
        {"a million channels", {1, 1'000'000, kBlock, kStride}},
        {"a million channels of stride 0", {1, 1'000'000, 0, 0}},
        {"stride 0", {1, 8, kBlock, 0}},
        {"more channels than mapped", {1, 9, kBlock, kStride}},
        {"block longer than the stride", {1, 8, kStride + 1, kStride}},
        {"channels past the half", {0, 2, kBlock, half / 2 + 1}},
        {"all words at their largest", {~0u, ~0u, ~0u, ~0u}},
    };
    float* out = Region(BridgeRegion::Output1);
    DWORD refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(out, out + half, 1.0f);
        // A refused header still has to be acknowledged, otherwise the hand-over would wait until
        // its deadline.
        ASSERT_TRUE(vorak_->Switch(c.handOver)) << "acknowledged";
        EXPECT_EQ(insert_->RefusedSwitches(), ++refused);
        EXPECT_EQ(calls_.count.load(), 0u);
        // The region watched is Output1, so only headers naming half 1 say anything about it.
        // Looking at the last sample shows that the silence reaches the end of the half, whatever
        // block length the header claimed.
        if (c.handOver.half == 1) {
            EXPECT_EQ(out[half - 1], 0.0f) << "its output half is silent";
        }
    }
    // A good header after them is served.
    ASSERT_TRUE(Period(0.1));
    EXPECT_EQ(calls_.count.load(), 1u);
    EXPECT_EQ(insert_->RefusedSwitches(), refused);
}

TEST_F(HostHostInsertTest, LoadIsThePeakSinceTheLastReadAndTenOnceAfterADrop) {
    Start(8);
    ASSERT_TRUE(Period(0.5));
    EXPECT_FLOAT_EQ(Load(), 0.5f);
    // The read restarted the peak.
    ASSERT_TRUE(Period(0.25));
    EXPECT_FLOAT_EQ(Load(), 0.25f);
    // The larger load comes first, so a client that kept only the latest value would report 0.25.
    ASSERT_TRUE(Period(0.75));
    ASSERT_TRUE(Period(0.25));
    EXPECT_FLOAT_EQ(Load(), 0.75f);

    vorak_->Drop();
    EXPECT_FLOAT_EQ(Load(), 10.0f);
    EXPECT_FLOAT_EQ(Load(), 0.0f) << "no period since";
    ASSERT_TRUE(Period(0.125));
    EXPECT_FLOAT_EQ(Load(), 0.125f) << "then the peak again";

    // At 96 kHz a block of the same samples is half as long.
    ASSERT_EQ(insert_->SetSamplingRate(96000), S_OK);
    ASSERT_TRUE(Period(0.25));
    EXPECT_FLOAT_EQ(Load(), 0.5f);
    EXPECT_EQ(insert_->SetSamplingRate(0), E_INVALIDARG);
    ASSERT_TRUE(Period(0.25));
    EXPECT_FLOAT_EQ(Load(), 0.5f) << "the rate was kept";

    // A block of no samples measures nothing.
    calls_.busy = 0;
    // The block lasts no time at all, so dividing by its length would not give a usable load; the
    // peak has to stay at 0.
    ASSERT_TRUE(vorak_->Switch({1, 0, 0, kStride}));
    EXPECT_FLOAT_EQ(Load(), 0.0f);
    // Passes if the call returns: a null result pointer is tolerated.
    insert_->GetLoad(nullptr);
}

TEST_F(HostHostInsertTest, ElevenOverrunsInARowSkipTenPeriodsWithSilentOutputs) {
    Start(8);
    float* out = Region(BridgeRegion::Output1);
    float* in = Region(BridgeRegion::Input1);
    std::fill(in, in + 8 * kStride, 2.0f);

    // Ten overruns, one good period, ten overruns: the good one cleared the count.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Period(1.5));
    ASSERT_TRUE(Period(0.5));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Period(1.5));
    EXPECT_EQ(calls_.count.load(), 21u);
    EXPECT_EQ(insert_->SkippedPeriods(), 0u);

    // The eleventh in a row is still called, and starts the back-off.
    ASSERT_TRUE(Period(1.5));
    EXPECT_EQ(calls_.count.load(), 22u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        std::fill(out, out + 8 * kStride, 1.0f);
        // The busy value has no effect here, as the callback is not run. The period is still
        // acknowledged, and its output is cleared over the ones written above.
        ASSERT_TRUE(Period(1.5));
        EXPECT_EQ(calls_.count.load(), 22u);
        for (DWORD n = 0; n < 8; ++n) {
            EXPECT_EQ(out[n * kStride], 0.0f);
            EXPECT_EQ(out[n * kStride + kBlock - 1], 0.0f);
        }
    }
    EXPECT_EQ(insert_->SkippedPeriods(), 10u);
    // The back-off ends by itself after ten periods, and the callback's output appears again: -2
    // for an input of 2.
    ASSERT_TRUE(Period(0.5));
    EXPECT_EQ(calls_.count.load(), 23u);
    EXPECT_EQ(out[0], -2.0f);
}

TEST_F(HostHostInsertTest, TestToneIsAQuarterAmplitudeKiloHertzSine) {
    // The tone needs only a sampling rate, so no block is created.
    CHostHostInsert insert;
    ASSERT_EQ(insert.SetSamplingRate(48000), S_OK);
    std::vector<float> tone(60);
    insert.FillTestTone(tone.data(), 48, false);
    EXPECT_FLOAT_EQ(tone[0], 0.0f);
    // At 48 kHz a cycle has 48 samples, which puts the peak at sample 12 and the trough at sample
    // 36.
    EXPECT_NEAR(tone[12], 0.25f, 1e-5);
    EXPECT_NEAR(tone[36], -0.25f, 1e-5);
    // Without keeping the phase the next call starts again; keeping it, it goes on.
    insert.FillTestTone(tone.data(), 1, false);
    EXPECT_FLOAT_EQ(tone[0], 0.0f);
    // The call before, which did not keep the phase, left it at zero. This one therefore writes
    // samples 0 to 11 and the next starts at sample 12, the peak. Had the single sample counted,
    // it would start at 13, about 0.2479, which is outside the tolerance.
    insert.FillTestTone(tone.data(), 12, true);
    insert.FillTestTone(tone.data(), 1, true);
    EXPECT_NEAR(tone[0], 0.25f, 1e-5);
    insert.FillTestTone(nullptr, 10, true);
}

}  // namespace
}  // namespace kivo
