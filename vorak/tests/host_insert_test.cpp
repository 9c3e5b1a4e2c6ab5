/*
 * Drives host insert from one thread, playing both the engine that runs the frames and the host
 * that answers them. A frame is ProcessFrame, then the marks a kernel would leave, then EndFrame.
 * At a block end the switch and acknowledge counts in the shared header decide: equal counts
 * switch the halves and signal the event, unequal ones make the block late. The tests read the
 * outcome from the header, the offset table, the console text, the trace ring and the recorded
 * port writes. A test makes the host late simply by not calling Acknowledge, and Init has to
 * succeed before the header can be read.
 */
#include "vorak/host_insert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/virtualasio/bridge_common.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/rtx/console.h"
#include "platform/rtx/trace.h"
#include "vncommon/time/tests/named_rates.h"

namespace vorak {
namespace {

using kivo::LoadShared;
using kivo::StoreShared;

// What host insert did to the debug port.
std::vector<std::pair<DWORD, DWORD>> g_portWrites;
// Handed to host insert as a plain function, it has no fixture to write into, so the pairs go to a
// global that SetUp empties and some tests clear again before they count.
void RecordPortWrite(DWORD set, DWORD clear) {
    g_portWrites.emplace_back(set, clear);
}

// The drop traces among the records made since the ring had recorded `since`: the ring keeps
// only its last records, so what it holds, counted before and after, is no count of what came.
std::size_t DropTracesSince(std::uint64_t since) {
    // The newest records stand at the end of the snapshot, so only that tail is searched. If the
    // ring had recorded 1000 before and 1005 now, the last five are looked at. When more came than
    // the ring holds, the minimum keeps the start iterator inside the snapshot, and traces already
    // pushed out are not counted.
    const platform::rtx::TraceRing& ring = platform::rtx::ProcessTrace();
    const auto records = ring.Snapshot();
    const auto made =
        static_cast<std::size_t>(std::min<std::uint64_t>(ring.Recorded() - since, records.size()));
    return static_cast<std::size_t>(std::count_if(
        records.end() - static_cast<std::ptrdiff_t>(made), records.end(), [](const auto& r) {
            return r.id == CRTXHostInsert::kDropTraceId &&
                   r.value == CRTXHostInsert::kDropTraceValue;
        }));
}

// Holds one host insert and the state around it: the offset table it writes, the running time and
// the captured console text. Tests that need several shapes replace insert_ or make local objects
// on the same table.
class HostInsertTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        // The sink captures this fixture, so the previous one is kept and must be put back before
        // the fixture goes.
        previousSink_ = platform::rtx::SetConsoleSink(
            [this](std::string_view text) { console_ += std::string(text); });
        g_portWrites.clear();
    }
    void TearDown() override {
        // Destroying host insert writes to the console, so it goes while the sink still leads to
        // console_, and before the base fixture is torn down.
        insert_.reset();
        platform::rtx::SetConsoleSink(previousSink_);
        IpcTest::TearDown();
    }

    // Runs whole frames. The mark has to fall between the two calls, where kernels run. Time
    // counts samples at the current rate: a frame of 64 adds 64 at 48 kHz and 128 at 96 kHz.
    void Frames(DWORD count) {
        for (DWORD i = 0; i < count; ++i) {
            insert_->ProcessFrame(time_);
            if (inUse_) Use(false, 0);
            insert_->EndFrame();
            time_ += insert_->FrameSize() * insert_->RateFactor();
        }
    }
    void Block() { Frames(insert_->FramesPerBlock()); }
    // Plays the host's answer: making the acknowledge count equal to the switch count is what lets
    // the next block end switch instead of being late.
    void Acknowledge() {
        HostInsertHeader& header = *insert_->Header();
        StoreShared(header.acknowledgeCount, LoadShared(header.switchCount));
    }
    // What a kernel does to a record it writes (a send) or reads (a return); the kernels
    // reach the records by their addresses.
    void Use(bool send, DWORD channel) {
        auto* live = const_cast<dsp::LiveEntry*>(send ? insert_->LiveIn(channel)
                                                      : insert_->LiveOut(channel));
        ASSERT_NE(live, nullptr);
        (send ? live->writtenFlag : live->readFlag) = 1;
    }
    std::int32_t Offset() const { return offsets_[dsp::kOffsetHostInsert]; }
    // Turns a record's core address into a pointer, provided that count samples of 4 bytes from
    // there resolve. Asking for 64 * 128 therefore also proves that a whole half of the channel is
    // reachable, not just its first sample.
    float* Samples(const dsp::LiveEntry* live, std::size_t count = 1) const {
        return static_cast<float*>(CoreAddressSpace().ToPointer(live->buffer, count * 4, 4));
    }
    // A wait with no timeout only polls, so a missing signal gives false at once.
    bool Switched(platform::NamedEvent& event) {
        return platform::WaitOne(event, {}).status == platform::WaitStatus::Signaled;
    }

    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    // Host insert writes into offsets_ for as long as it lives, so the table is declared before it
    // and outlives it.
    std::unique_ptr<CRTXHostInsert> insert_ =
        std::make_unique<CRTXHostInsert>(offsets_, &RecordPortWrite);
    std::uint64_t time_ = 48000;
    // A kernel reads return 0 in every frame.
    bool inUse_ = false;
    std::string console_;
    platform::rtx::ConsoleSink previousSink_;
};

TEST_F(HostInsertTest, OwnBlockIsNamedAndItsChannelsHaveCoreAddresses) {
    ASSERT_EQ(insert_->Init(0, 0, kHostInsertChannels, 64), S_OK);
    EXPECT_TRUE(ipc_test::Exists(kHostInsertMemoryName));
    EXPECT_TRUE(ipc_test::Exists(kHostInsertBufferSwitchEventName));
    // The 48 bytes are the header. Each channel then takes 2048 bytes per sample of the frame
    // size: two directions, two halves, 128 frames and 4 bytes a sample.
    EXPECT_EQ(insert_->BlockSize(), 48u + 384u * 64u * 2048u);
    ASSERT_EQ(insert_->LivesInCount(), 384u);
    ASSERT_EQ(insert_->LivesOutCount(), 384u);
    BYTE* block = insert_->Block();
    for (DWORD n : {0u, 1u, 383u}) {
        SCOPED_TRACE(n);
        const dsp::LiveEntry* input = insert_->LiveIn(n);
        const dsp::LiveEntry* output = insert_->LiveOut(n);
        // A whole half's worth of the channel resolves, at its place in the block.
        EXPECT_EQ(reinterpret_cast<BYTE*>(Samples(input, 64 * 128)), block + 48 + n * 32768);
        // The outputs follow both input halves, which take 384 * 64 * 128 samples of 4 bytes
        // twice, hence the 1024. One channel's half is 64 * 128 * 4 = 32768 bytes.
        EXPECT_EQ(reinterpret_cast<BYTE*>(Samples(output, 64 * 128)),
                  block + 48 + 384 * 64 * 1024 + n * 32768);
        EXPECT_EQ(input->offsetIndex, dsp::kOffsetHostInsert);
        EXPECT_EQ(output->offsetIndex, dsp::kOffsetHostInsert);
        EXPECT_EQ(input->runningIndex, n);
        EXPECT_EQ(output->stamp, 0u);
        EXPECT_TRUE(CoreAddressSpace().ToCore(input).has_value());
    }
    EXPECT_EQ(insert_->LiveIn(384), nullptr);
    // Copied out now, because the record cannot be read once host insert is gone.
    const CoreAddress first = insert_->LiveIn(0)->buffer;

    insert_.reset();
    EXPECT_EQ(CoreAddressSpace().ToPointer(first, 4), nullptr) << "unregistered with the block";
    EXPECT_FALSE(ipc_test::Exists(kHostInsertMemoryName));
    for (const char* line : {"HostInsert 384 channels of frame size 64\n",
                             "HostInsert Lives: 384 In, 384 Out\n", "HostInsert destroy\n"}) {
        EXPECT_NE(console_.find(line), std::string::npos) << line;
    }
}

TEST_F(HostInsertTest, SwitchesEveryBlockAndPublishesItsShape) {
    ASSERT_EQ(insert_->Init(0, 0, kHostInsertChannels, 64), S_OK);
    insert_->SetSamplingRate(48000, 0);
    auto event = platform::NamedEvent::Open(kHostInsertBufferSwitchEventName);
    ASSERT_NE(event, nullptr);
    const HostInsertHeader& header = *insert_->Header();
    // Counted in samples, as the offset table is, not in bytes.
    const std::int32_t half = 384 * 64 * 128;

    Frames(3);
    EXPECT_EQ(Offset(), half + 3 * 64) << "the halves numbered 1 until the first switch";
    EXPECT_FALSE(Switched(*event));
    // The fourth frame makes the switch, and its own time becomes the block's start: 48000 + 3 *
    // 64 = 48192. The next switch comes four frames later, at 48192 + 256.
    const std::uint64_t switchTime = time_;
    Frames(1);
    EXPECT_TRUE(Switched(*event));
    EXPECT_EQ(header.switchCount, 1u);
    EXPECT_EQ(header.bufferIndex, 1u);
    EXPECT_EQ(header.blockLength, 256u);
    EXPECT_EQ(header.channelStride, 8192u);
    EXPECT_EQ(header.channelsAtRate, 384u);
    EXPECT_EQ(LoadShared(header.blockStartTime), switchTime);
    EXPECT_EQ(LoadShared(header.hostBlockStartTime), switchTime);
    // The kernels work in the half that the header does not name: with bufferIndex 1 they are at
    // offset 0, with bufferIndex 0 they are one half further on.
    EXPECT_EQ(Offset(), 0);
    Acknowledge();
    Frames(3);
    EXPECT_EQ(Offset(), 3 * 64);
    Frames(1);
    EXPECT_TRUE(Switched(*event));
    EXPECT_EQ(header.switchCount, 2u);
    EXPECT_EQ(header.bufferIndex, 0u);
    EXPECT_EQ(Offset(), half);
    EXPECT_EQ(LoadShared(header.hostBlockStartTime), switchTime + 256);

    // At 96 kHz two single-rate buffers make a channel.
    insert_->SetSamplingRate(96000, 0);
    // Without this answer the block end below would be late and the header would keep the shape of
    // the 48 kHz block. Frames per block stay at 4, so the block doubles to 4 * 64 * 2 = 512
    // samples.
    Acknowledge();
    Frames(3);
    EXPECT_EQ(Offset(), half + 3 * 128);
    Frames(1);
    EXPECT_EQ(header.channelsAtRate, 192u);
    EXPECT_EQ(header.channelStride, 16384u);
    EXPECT_EQ(header.blockLength, 512u);
    EXPECT_EQ(header.dropCount, 0u);
    EXPECT_FALSE(insert_->ReadDropStatus(true));
}

TEST_F(HostInsertTest, HostMemoryHoldsAsManyWholeGroupsOfEightAsFit) {
    // The 64 spare bytes let a block for 100 channels start at address + 64 and just fit, so the
    // case that asks for 8 bytes more runs past the end.
    auto memory = CCoreBlock::Allocate(48 + 100 * 64 * 2048 + 64);
    ASSERT_NE(memory, nullptr);
    const CoreAddress address = memory->Address();
    struct Case {
        CoreAddress address;
        DWORD size;
        HRESULT result;
        DWORD channels;
    };
    // A channel needs 64 * 2048 = 131072 bytes after the header. Room for 100 is cut to 96, a
    // multiple of eight, and one byte short of eight channels leaves none. Too little memory is
    // still S_OK, while an address that cannot be used is an error.
    const Case cases[] = {
        {address, 48 + 100 * 64 * 2048, S_OK, 96},
        {address, 48 + 8 * 64 * 2048, S_OK, 8},
        {address, 48 + 8 * 64 * 2048 - 1, S_OK, 0},  // not even 8 channels: none
        {address, 10, S_OK, 0},
        {address, 0, S_OK, 0},
        {address + 4, 48 + 8 * 64 * 2048, E_INVALIDARG, 0},         // misaligned
        {address + 64, 48 + 100 * 64 * 2048 + 8, E_INVALIDARG, 0},  // past the block
        {0x1000, 48 + 8 * 64 * 2048, E_INVALIDARG, 0},              // not Vorak's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << std::dec << c.size);
        console_.clear();
        CRTXHostInsert insert(offsets_);
        EXPECT_EQ(insert.Init(c.address, c.size, kHostInsertChannels, 64), c.result);
        if (c.result != S_OK) continue;
        EXPECT_EQ(insert.ChannelCount(), c.channels);
        EXPECT_EQ(insert.LivesInCount(), c.channels);
        EXPECT_FALSE(ipc_test::Exists(kHostInsertMemoryName)) << "the host's memory is the block";
        if (c.channels == 0) {
            EXPECT_EQ(insert.Block(), nullptr);
            EXPECT_NE(console_.find("Assert in "), std::string::npos);
            // Frames without a block do nothing.
            insert.ProcessFrame(0);
            insert.EndFrame();
            continue;
        }
        EXPECT_EQ(insert.Block(), memory->Data());
        // One past the last channel of the first output half is where the second begins, so the
        // regions are laid out for the channels that fit, not for the 384 asked for.
        EXPECT_EQ(Samples(insert.LiveOut(c.channels - 1), 64 * 128) + 64 * 128,
                  kHostInsertGeometry.RegionStart(memory->Data(), c.channels, 64, BridgeRegion::Output1));
        EXPECT_NE(console_.find("HostInsert; use Pre Allocated Memory " +
                                std::to_string(c.channels) + " channels\n"),
                  std::string::npos);
    }
}

TEST_F(HostInsertTest, LateHostLosesTheBlockWhichIsCountedTracedAndSilent) {
    inUse_ = true;
    for (const DWORD mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        // The assignment destroys the former object, and with it the named block, before Init
        // creates the next one under the same name.
        insert_ = std::make_unique<CRTXHostInsert>(offsets_, &RecordPortWrite);
        ASSERT_EQ(insert_->Init(0, 0, 16, 64), S_OK);
        insert_->SetSamplingRate(96000, mode);
        const HostInsertHeader& header = *insert_->Header();
        // The two output halves lie one after the other, so filling 2 * 16 * 64 * 128 samples from
        // here marks both, whichever half the kernels are in.
        float* outputs = kHostInsertGeometry.RegionStart(insert_->Block(), 16, 64, BridgeRegion::Output0);
        std::fill(outputs, outputs + 2 * 16 * 64 * 128, 1.0f);
        float silence;
        // In mode 2 silence is the byte 0x55 repeated, not zero, which is why the samples are
        // compared as bytes below.
        std::memset(&silence, mode == 2 ? 0x55 : 0, sizeof silence);
        g_portWrites.clear();
        const std::uint64_t traced = platform::rtx::ProcessTrace().Recorded();

        // Both counts start at 0: the first block end switches.
        Block();
        EXPECT_EQ(header.switchCount, 1u);
        EXPECT_FALSE(insert_->IsDropping());
        // Every later block end without an acknowledgement is a drop.
        Block();
        Block();
        EXPECT_EQ(header.switchCount, 1u);
        EXPECT_EQ(header.dropCount, 2u);
        EXPECT_EQ(insert_->DropCount(), 2u);
        EXPECT_TRUE(insert_->IsDropping());
        EXPECT_EQ(DropTracesSince(traced), 2u);
        // Each drop raises bit 0x80 and lowers it again, so two drops leave four writes.
        EXPECT_EQ(g_portWrites, (std::vector<std::pair<DWORD, DWORD>>{
                                    {0x80, 0}, {0, 0x80}, {0x80, 0}, {0, 0x80}}));
        // Passing true also clears the status, so the second read finds nothing.
        EXPECT_TRUE(insert_->ReadDropStatus(true));
        EXPECT_FALSE(insert_->ReadDropStatus(true));

        // While dropping, each frame's outputs are silent: every whole channel (two buffers
        // at 96 kHz), this frame's samples only.
        std::fill(outputs, outputs + 2 * 16 * 64 * 128, 1.0f);
        Frames(1);
        // At 96 kHz a channel spans buffers n and n + 1 and a frame has 128 samples, so index 127
        // is the frame's last and 128 already belongs to the next frame.
        for (DWORD n = 0; n < 16; n += 2) {
            float* channel = outputs + n * 64 * 128 + Offset();
            EXPECT_EQ(std::memcmp(&channel[0], &silence, 4), 0) << n;
            EXPECT_EQ(std::memcmp(&channel[127], &silence, 4), 0) << n;
            EXPECT_EQ(channel[128], 1.0f) << n;
        }

        // The host catches up: the next block end switches and the outputs play again.
        Acknowledge();
        // One frame of this block has already run, so three more reach its end.
        Frames(insert_->FramesPerBlock() - 1);
        EXPECT_EQ(header.switchCount, 2u);
        EXPECT_FALSE(insert_->IsDropping());
        const std::int32_t at = Offset() + 128;
        Frames(1);
        EXPECT_EQ(Offset(), at);
        EXPECT_EQ(outputs[Offset()], 1.0f);
    }
}

// A late host drops a block only where a kernel sent to host insert or took from it: in the
// block that ended or in the one before it, whose processing the host was late with. With
// nothing in use its late block ends lose nothing and are no drop, however many there are.
TEST_F(HostInsertTest, ALateHostDropsOnlyWhatAKernelUsed) {
    constexpr int kLateBlocks = 500;
    struct Case {
        const char* name;
        int usedBlocksAgo;  // of the late blocks, counted back from the last; -1: never
        bool send;
        DWORD drops;  // the block's own end and the next one, whose host held it
    };
    const Case cases[] = {
        {"nothing in use", -1, false, 0},
        {"a return read in the last block", 0, false, 1},
        {"a send written in the last block", 0, true, 1},
        {"a return read in the block before", 1, false, 2},
        {"a send written in the first block", kLateBlocks - 1, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert_ = std::make_unique<CRTXHostInsert>(offsets_, &RecordPortWrite);
        ASSERT_EQ(insert_->Init(0, 0, 16, 64), S_OK);
        const HostInsertHeader& header = *insert_->Header();
        g_portWrites.clear();
        const std::uint64_t traced = platform::rtx::ProcessTrace().Recorded();
        Block();  // the first block end switches; the host never answers from here on
        ASSERT_EQ(header.switchCount, 1u);
        // Blocks that each end late, seconds of them.
        for (int ago = kLateBlocks - 1; ago >= 0; --ago) {
            for (DWORD f = 0; f < insert_->FramesPerBlock(); ++f) {
                insert_->ProcessFrame(time_);
                // The second frame lies clear of both block edges, so the mark counts for this
                // block alone.
                if (ago == c.usedBlocksAgo && f == 1) Use(c.send, 7);
                insert_->EndFrame();
                time_ += 64;
            }
        }
        const DWORD drops = c.drops;
        EXPECT_EQ(insert_->DropCount(), drops);
        EXPECT_EQ(header.dropCount, drops);
        // A late block end is either a drop or idle. With a send in the first of the 500 blocks,
        // that block's end and the next one are drops and the other 498 are idle.
        EXPECT_EQ(insert_->IdleLateBlocks(), static_cast<DWORD>(kLateBlocks) - drops);
        EXPECT_EQ(insert_->ReadDropStatus(true), drops != 0);
        EXPECT_EQ(DropTracesSince(traced), drops);
        EXPECT_EQ(g_portWrites.size(), 2 * drops);
        EXPECT_EQ(header.switchCount, 1u) << "no switch either way: the host holds the halves";
        // Host insert took the marks back after each frame.
        EXPECT_EQ(insert_->LiveIn(7)->writtenFlag, 0u);
        EXPECT_EQ(insert_->LiveOut(7)->readFlag, 0u);
    }
    // Said when host insert goes.
    console_.clear();
    // The totals are those of the last case, the only object still alive when the text was
    // cleared.
    insert_.reset();
    EXPECT_NE(console_.find("HostInsert: 2 blocks dropped while in use, 498 late block ends with "
                            "nothing in use\n"),
              std::string::npos)
        << console_;
}

TEST_F(HostInsertTest, BufferSizeTable) {
    struct Case {
        DWORD frameSize;
        DWORD samples;
        HRESULT result;
        DWORD framesPerBlock;  // after the call
    };
    constexpr DWORD kKept = CRTXHostInsert::kDefaultFramesPerBlock;
    // The samples are divided by the frame size and the rest is cut off: 1000 / 64 gives 15
    // frames, so GetBufferSize answers 960. The result must be 1 to 128 frames, which is why 8255
    // passes and 8256 does not.
    const Case cases[] = {
        {64, 0, E_INVALIDARG, kKept},  // no whole frame: would never switch
        {64, 63, E_INVALIDARG, kKept},
        {64, 64, S_OK, 1},
        {64, 256, S_OK, 4},
        {64, 1000, S_OK, 15},
        {64, 8192, S_OK, 128},  // a whole half
        {64, 8255, S_OK, 128},
        {64, 8256, E_INVALIDARG, kKept},  // 129 frames: past the half
        {64, 0xFFFFFFFF, E_INVALIDARG, kKept},
        {16, 15, E_INVALIDARG, kKept},
        {16, 2048, S_OK, 128},
        {16, 2064, E_INVALIDARG, kKept},
        {256, 32768, S_OK, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " at frame size " << c.frameSize);
        // A new object for each case, so a refused size is seen to leave the default and not an
        // earlier case's value.
        CRTXHostInsert insert(offsets_);
        ASSERT_EQ(insert.Init(0, 0, 8, c.frameSize), S_OK);
        EXPECT_EQ(insert.SetBufferSize(c.samples), c.result);
        EXPECT_EQ(insert.FramesPerBlock(), c.framesPerBlock);
        EXPECT_EQ(insert.GetBufferSize(), c.framesPerBlock * c.frameSize);
    }
    // The size is written to the console even when it is refused, as 8256 is.
    EXPECT_NE(console_.find("HostInsertBufferSize is 8256 at 1FS\n"), std::string::npos);
}

TEST_F(HostInsertTest, BufferSizeChangeRestartsTheBlock) {
    ASSERT_EQ(insert_->Init(0, 0, 8, 64), S_OK);
    Block();
    Acknowledge();
    Frames(3);
    // Three of four frames have run, so the next one would have switched. The change to 128
    // samples starts a new block of two frames instead.
    ASSERT_EQ(insert_->SetBufferSize(128), S_OK);
    Frames(1);
    EXPECT_EQ(insert_->Header()->switchCount, 1u) << "a full block after the change";
    Frames(1);
    EXPECT_EQ(insert_->Header()->switchCount, 2u);
    EXPECT_EQ(insert_->Header()->blockLength, 128u);
}

TEST_F(HostInsertTest, InitRefusesShapesItCannotServe) {
    struct Case {
        DWORD channels;
        DWORD frameSize;
    };
    for (const Case& c : {Case{8, 0}, Case{8, kHostInsertMaxFrameSize + 1}, Case{385, 64}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.frameSize);
        CRTXHostInsert insert(offsets_);
        EXPECT_EQ(insert.Init(0, 0, c.channels, c.frameSize), E_INVALIDARG);
        EXPECT_EQ(insert.Header(), nullptr);
    }
    ASSERT_EQ(insert_->Init(0, 0, 8, 64), S_OK);
    // A second Init on the same object is refused even with the same shape.
    EXPECT_EQ(insert_->Init(0, 0, 8, 64), E_FAIL) << "one block per object";
}

TEST_F(HostInsertTest, RateOutsideTheTableKeepsTheFactor) {
    ASSERT_EQ(insert_->Init(0, 0, 8, 32), S_OK);
    insert_->SetSamplingRate(176400, 0);
    EXPECT_EQ(insert_->RateFactor(), 4u);
    console_.clear();
    insert_->SetSamplingRate(12345, 0);
    EXPECT_EQ(insert_->RateFactor(), 4u);
    EXPECT_EQ(insert_->SampleRate(), 12345u);
    // rfind from position 0 matches only at the start, so the assertion must be the first thing
    // written after the clear.
    EXPECT_EQ(console_.rfind("Assert in ", 0), 0u) << console_;
    Block();
    // Four frames of 32 samples at the kept factor of 4 make 512.
    EXPECT_EQ(insert_->Header()->blockLength, 4u * 32u * 4u);
}

// The bridge takes the family every other part of the engine takes; a rate of none keeps it.
TEST_F(HostInsertTest, TheRateFamilyIsTheEnginesAtEveryNamedRate) {
    ASSERT_EQ(insert_->Init(0, 0, 8, 32), S_OK);
    insert_->SetSamplingRate(88200, 0);
    for (const vncommon::test::NamedRate& r : vncommon::test::kNamedRates) {
        SCOPED_TRACE(r.hz);
        // Read again for each rate, because a rate without a factor keeps whatever the rate before
        // it left.
        const DWORD before = insert_->RateFactor();
        insert_->SetSamplingRate(r.hz, 0);
        EXPECT_EQ(insert_->RateFactor(), r.factor.value_or(before));
    }
}

}  // namespace
}  // namespace vorak
