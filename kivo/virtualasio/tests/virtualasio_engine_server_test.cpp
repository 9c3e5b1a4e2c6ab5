/*
 * Runs the engine-side bridge server on one thread, over a block and an event without names, and
 * checks the header words, live records and samples it leaves. The usual order is Init, then a
 * sampling rate, then pairs of ProcessFrame and EndFrame, with the inputs' written flags set
 * between the two as kernels would. The tests play the client by storing into the header:
 * clientPresent makes missed blocks count, and an acknowledgeCount equal to switchCount lets the
 * next block end switch halves. The servers of a test share one offset table, where the tests read
 * the engine's position.
 */
#include "kivo/virtualasio/virtualasio_engine_server.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/virtualasio/bridge_common.h"
#include "platform/rtx/console.h"
#include "platform/sync/wait.h"

namespace kivo::virtualasio {
namespace {

// Where the live records are told the block sits. The tests compare record addresses with it and
// reach the samples through Region, which starts from the real pointer.
constexpr std::uint32_t kBlockAddress = 0x40000000;

// A server over a block and an event only this process reaches.
class TestServer final : public CVirtualASIOEngineServer {
public:
    using CVirtualASIOEngineServer::CVirtualASIOEngineServer;
    // Release has to run here: once the base destructor runs, a virtual call no longer reaches the
    // override of DestroySharedMemoryAndEvents below.
    ~TestServer() override { Release(); }

    // blockSize_ must be set before this runs, since it sizes the mapping. block_ and header_ are
    // two views of that mapping's first byte, and a refusal here makes Init fail too.
    HRESULT CreateSharedMemoryAndEvents() override {
        if (refuseMemory) return E_FAIL;
        memory_ = platform::SharedMemory::Create(u"", static_cast<std::size_t>(blockSize_));
        if (!memory_) return E_FAIL;
        block_ = static_cast<BYTE*>(memory_->Data());
        header_ = reinterpret_cast<VirtualASIOHeader*>(block_);
        blockAddress_ = kBlockAddress;
        // Auto-reset, so one signal satisfies one wait and Switched can tell a new switch from one
        // already seen.
        bufferSwitch_ = platform::NamedEvent::Create(u"", platform::ResetMode::Auto, false);
        return S_OK;
    }
    // Drops the raw pointers together with the mapping they point into, so Header() gives null
    // afterwards instead of a stale address.
    HRESULT DestroySharedMemoryAndEvents() override {
        ++destroyed;
        bufferSwitch_.reset();
        memory_.reset();
        block_ = nullptr;
        header_ = nullptr;
        return S_OK;
    }

    // Polls without blocking. A true answer uses up the signal, so asking twice after one switch
    // gives true and then false.
    bool Switched() {
        return bufferSwitch_ &&
               platform::WaitOne(*bufferSwitch_, {}).status == platform::WaitStatus::Signaled;
    }
    // Needs a successful Init, which sets the sizes used here. At frame size 64 a buffer is 4096
    // samples, so buffer n of the region starts at n x 4096.
    float* Region(BridgeRegion region) {
        return kVirtualASIOGeometry.RegionStart(block_, channelCount_, frameSize_, region);
    }

    bool refuseMemory = false;
    int destroyed = 0;
};

class VirtualASIOEngineServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousSink_ = platform::rtx::SetConsoleSink(
            [this](std::string_view text) { console_ += std::string(text); });
    }
    // server_ is destroyed after this and, as members go in reverse order, after console_ as well.
    // What it prints then must not reach a sink that still appends to console_.
    void TearDown() override { platform::rtx::SetConsoleSink(previousSink_); }

    // The rate goes in after Init has succeeded. A failed assertion ends this helper, not the test
    // that called it.
    void Init(DWORD channels, DWORD rate = 48000, DWORD mode = 0, DWORD frameSize = 64) {
        ASSERT_EQ(server_.Init(channels, frameSize, u"Bridge"), S_OK);
        server_.SetSamplingRate(rate, mode);
    }
    // One frame with the engine's work between the calls: the kernels write every input
    // channel when `writeInputs` is set.
    void Frame(bool writeInputs = false) {
        server_.ProcessFrame(time_);
        if (writeInputs) {
            // The flags count for this frame alone, so they are set again in each frame that is
            // meant to be written. An input left clear is taken as unwritten and gets silenced.
            for (DWORD n = 0; n < server_.LivesInCount(); ++n) server_.LiveIn(n)->writtenFlag = 1;
        }
        server_.EndFrame();
        // Time runs in samples of the current rate: 64 a frame at 48 kHz, 64 x 2 = 128 at 96 kHz.
        time_ += server_.FrameSize() * server_.RateFactor();
    }
    void Frames(DWORD count, bool writeInputs = false) {
        for (DWORD i = 0; i < count; ++i) Frame(writeInputs);
    }
    // After a start, a rate or a buffer-size change the first block ends after a whole block.
    void Block(bool writeInputs = false) { Frames(server_.FramesPerBlock(), writeInputs); }
    // Answers the latest switch by making the two counters equal. Without it the next block end
    // counts as missed and the engine stays in its half.
    void Acknowledge() { StoreShared(Header().acknowledgeCount, LoadShared(Header().switchCount)); }
    VirtualASIOHeader& Header() { return *server_.Header(); }
    // In samples from a live record's buffer. Half 1 lies channels x 4096 further on, so with 8
    // channels an offset of 32768 is its start.
    std::int32_t Offset() const { return offsets_[dsp::kOffsetVirtualAsio]; }

    std::array<std::int32_t, dsp::kOffsetTableSize> offsets_{};
    // Declared after offsets_ because it writes through to that table, which therefore outlives
    // it.
    TestServer server_{offsets_};
    std::uint64_t time_ = 1000;
    std::string console_;
    platform::rtx::ConsoleSink previousSink_;
};

TEST_F(VirtualASIOEngineServerTest, HeaderAndLivesDescribeTheBlock) {
    Init(8);
    // Each channel has four buffers, input and output in two halves, of 4096 floats: 4 x 4096 x 4
    // = 65536 bytes. The header takes the first 688.
    EXPECT_EQ(server_.BlockSize(), 688u + 8u * 65536u);
    const VirtualASIOHeader& header = Header();
    EXPECT_EQ(header.blockSize, 688u + 8u * 65536u);
    EXPECT_EQ(header.channelCount, 8u);
    EXPECT_EQ(header.halfCapacity, 4096u);
    EXPECT_EQ(header.frameSize, 64u);
    EXPECT_EQ(std::u16string(header.name), u"Bridge");
    EXPECT_EQ(header.switchCount, 0u);

    ASSERT_EQ(server_.LivesInCount(), 8u);
    ASSERT_EQ(server_.LivesOutCount(), 8u);
    for (DWORD n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const dsp::LiveEntry& input = *server_.LiveIn(n);
        // One buffer is 64 x 256 = 16384 bytes, so input 1 starts 688 + 16384 = 17072 bytes into
        // the block.
        EXPECT_EQ(input.buffer, kBlockAddress + 688 + n * 64 * 256);
        EXPECT_EQ(input.offsetIndex, dsp::kOffsetVirtualAsio);
        EXPECT_EQ(input.runningIndex, n);
        EXPECT_EQ(input.stamp, 0u);
        const dsp::LiveEntry& output = *server_.LiveOut(n);
        // The outputs follow both input halves, which take 8 x 2 x 16384 = 262144 bytes. The
        // records name half 0, and the shared offset moves them to half 1.
        EXPECT_EQ(output.buffer, kBlockAddress + 688 + 8 * 64 * 512 + n * 64 * 256);
        EXPECT_EQ(output.offsetIndex, dsp::kOffsetVirtualAsio);
        EXPECT_EQ(output.runningIndex, n);
    }
    // The count itself is the first index refused, and the largest DWORD must not slip through as
    // -1.
    EXPECT_EQ(server_.LiveIn(8), nullptr);
    EXPECT_EQ(server_.LiveOut(0xFFFFFFFF), nullptr);
    EXPECT_NE(console_.find("VirtualASIO Lives: 8 In, 8 Out\n"), std::string::npos);

    server_.Uninit();
    EXPECT_EQ(server_.destroyed, 1);
    EXPECT_EQ(server_.LivesInCount(), 0u);
    EXPECT_EQ(server_.Header(), nullptr);
    // Frames after the objects went touch nothing.
    Frame();
    EXPECT_NE(console_.find("CVirtualASIOEngineServer destroy\n"), std::string::npos);
}

TEST_F(VirtualASIOEngineServerTest, NameIsCutToTheFieldAndAlwaysTerminated) {
    const std::u16string longName(300, u'n');
    ASSERT_EQ(server_.Init(1, 64, longName), S_OK);
    // 259 characters survive, which leaves the field's last place for the terminator.
    EXPECT_EQ(std::u16string(Header().name), longName.substr(0, 259));
    server_.Uninit();
    // The explicit length carries the inner NUL and the letters after it into Init. The copy has
    // to end at that NUL, or index 3 would hold 'c'.
    ASSERT_EQ(server_.Init(1, 64, std::u16string_view(u"ab\0cd", 5)), S_OK);
    EXPECT_EQ(std::u16string(Header().name), u"ab");
    EXPECT_EQ(Header().name[3], u'\0');
}

TEST_F(VirtualASIOEngineServerTest, InitRefusesWhatTheBlockCannotHold) {
    struct Case {
        DWORD channels;
        DWORD frameSize;
        bool refuseMemory;
        HRESULT result;
    };
    // 65536 channels of 65536 bytes make 2^32 bytes before the header is even added. Zero channels
    // are accepted and leave a block without buffers.
    const Case cases[] = {
        {8, 0, false, E_INVALIDARG},
        {8, kMaxFrameSize + 1, false, E_INVALIDARG},
        // The header's size field is 32 bits.
        {65536, 64, false, E_INVALIDARG},
        {8, 64, true, E_FAIL},
        {8, kMaxFrameSize, false, S_OK},
        {0, 16, false, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.frameSize);
        // A new server for each case, since one that already has its block refuses a second Init
        // until Uninit.
        TestServer server(offsets_);
        server.refuseMemory = c.refuseMemory;
        EXPECT_EQ(server.Init(c.channels, c.frameSize, u"x"), c.result);
        EXPECT_EQ(server.Header() != nullptr, c.result == S_OK);
    }
    Init(2);
    EXPECT_EQ(server_.Init(2, 64, u"again"), E_FAIL) << "one block per server";
}

TEST_F(VirtualASIOEngineServerTest, BufferSizeTable) {
    struct Case {
        DWORD frameSize;
        DWORD samples;
        HRESULT result;
        DWORD framesPerBlock;  // after the call
    };
    constexpr DWORD kKept = CVirtualASIOEngineServer::kDefaultFramesPerBlock;
    // The result is samples / frameSize rounded down, accepted from 1 to 64 frames. 4159 / 64
    // gives 64 and fits, 4160 / 64 gives 65 and does not; at frame size 32 the half shrinks to
    // 2048 samples, so the limit stays at 64 frames.
    const Case cases[] = {
        {64, 0, E_INVALIDARG, kKept},  // no whole frame: would never switch
        {64, 63, E_INVALIDARG, kKept},
        {64, 64, S_OK, 1},
        {64, 100, S_OK, 1},
        {64, 256, S_OK, 4},
        {64, 4096, S_OK, 64},  // a whole half
        {64, 4159, S_OK, 64},
        {64, 4160, E_INVALIDARG, kKept},  // 65 frames: past the half
        {64, 0xFFFFFFFF, E_INVALIDARG, kKept},
        {32, 31, E_INVALIDARG, kKept},
        {32, 2048, S_OK, 64},
        {32, 2080, E_INVALIDARG, kKept},
        {16, 16, S_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " at frame size " << c.frameSize);
        TestServer server(offsets_);
        ASSERT_EQ(server.Init(2, c.frameSize, u"x"), S_OK);
        EXPECT_EQ(server.SetBufferSize(c.samples), c.result);
        EXPECT_EQ(server.FramesPerBlock(), c.framesPerBlock);
        EXPECT_EQ(server.GetBufferSize(), c.framesPerBlock * c.frameSize);
    }
    // The line shows the size that was asked for, here one that was refused.
    EXPECT_NE(console_.find("VirtualASIOBufferSize is 4160 at 1FS\n"), std::string::npos);
}

TEST_F(VirtualASIOEngineServerTest, EverySwitchPublishesTheBlockAndAlternatesTheHalves) {
    Init(8);
    const std::int32_t half = 8 * 4096;
    // The block of 256 samples plus two frames gives 256 + 128 = 384 on the input side; one frame
    // more than the block gives 256 + 64 = 320 on the output side.
    EXPECT_EQ(server_.GetInputLatency(), 384u);
    EXPECT_EQ(server_.GetOutputLatency(), 320u);

    // The first block: the engine works in the halves numbered 1 until the first switch.
    std::vector<std::int32_t> offsets;
    for (int i = 0; i < 3; ++i) {
        Frame();
        offsets.push_back(Offset());
    }
    EXPECT_EQ(offsets, (std::vector<std::int32_t>{half + 64, half + 128, half + 192}));
    EXPECT_FALSE(server_.Switched());

    // Three frames have brought the time to 1000 + 3 x 64 = 1192, so the first published end is
    // 1192 + 256 = 1448.
    const std::uint64_t switchTime = time_;
    Frame();
    EXPECT_TRUE(server_.Switched());
    const VirtualASIOHeader& header = Header();
    EXPECT_EQ(header.switchCount, 1u);
    // The client gets the half the engine has just left. The engine itself has moved to half 0,
    // which is why the offset below is 0.
    EXPECT_EQ(header.bufferIndex, 1u);
    EXPECT_EQ(header.sampleRate, 48000u);
    EXPECT_EQ(header.inputLatency, 384u);
    EXPECT_EQ(header.outputLatency, 320u);
    EXPECT_EQ(header.blockLength, 256u);
    EXPECT_EQ(header.channelStride, 4096u);
    EXPECT_EQ(header.channelsAtRate, 8u);
    EXPECT_EQ(LoadShared(header.blockEndTime), switchTime + 256);
    EXPECT_EQ(Offset(), 0);

    Acknowledge();
    offsets.clear();
    for (int i = 0; i < 4; ++i) {
        Frame();
        offsets.push_back(Offset());
    }
    // The fourth frame ends the block and moves the engine to half 1, so its offset is that half's
    // start rather than 256.
    EXPECT_EQ(offsets, (std::vector<std::int32_t>{64, 128, 192, half}));
    EXPECT_EQ(header.switchCount, 2u);
    EXPECT_EQ(header.bufferIndex, 0u);
    EXPECT_EQ(LoadShared(header.blockEndTime), switchTime + 256 + 256);
    EXPECT_EQ(header.dropCount, 0u);
    EXPECT_FALSE(server_.ReadDropStatus(true));
}

TEST_F(VirtualASIOEngineServerTest, RateFamiliesSetChannelsStrideAndLength) {
    struct Case {
        DWORD rate;
        DWORD factor;
    };
    const Case cases[] = {{32000, 1},  {44100, 1},  {48000, 1},  {64000, 2},
                          {88200, 2},  {96000, 2},  {128000, 4}, {176400, 4},
                          {192000, 4}, {256000, 8}, {352800, 8}, {384000, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TestServer server(offsets_);
        ASSERT_EQ(server.Init(8, 64, u"x"), S_OK);
        server.SetSamplingRate(c.rate, 0);
        EXPECT_EQ(server.RateFactor(), c.factor);
        // The words are checked after the first switch, which publishes them. The time stays 0
        // throughout: counted frames end a block, not the clock.
        for (DWORD i = 0; i < server.FramesPerBlock(); ++i) {
            server.ProcessFrame(0);
            server.EndFrame();
        }
        EXPECT_EQ(server.Header()->channelsAtRate, 8 / c.factor);
        // Neighbouring buffers join into one longer channel. At 192 kHz the factor is 4, so 8
        // buffers make 2 channels, each 16384 samples apart with blocks of 1024.
        EXPECT_EQ(server.Header()->channelStride, 4096 * c.factor);
        EXPECT_EQ(server.Header()->blockLength, 4 * 64 * c.factor);
        EXPECT_EQ(server.Header()->sampleRate, c.rate);
    }

    // A rate outside the table keeps the factor it had.
    Init(8, 88200);
    // The check below looks for the message at the very start of the text, so what Init printed
    // has to go first.
    console_.clear();
    server_.SetSamplingRate(50000, 0);
    EXPECT_EQ(server_.RateFactor(), 2u);
    EXPECT_EQ(server_.SampleRate(), 50000u);
    EXPECT_EQ(console_.rfind("Assert in ", 0), 0u) << console_;
}

TEST_F(VirtualASIOEngineServerTest, MissedBlockSilencesTheOutputsFromTheHalfStartTwiceAtMost) {
    for (const DWORD mode : {0u, 3u}) {
        SCOPED_TRACE(mode);
        TestServer server(offsets_);
        ASSERT_EQ(server.Init(4, 64, u"x"), S_OK);
        server.SetSamplingRate(48000, mode);
        VirtualASIOHeader& header = *server.Header();
        StoreShared(header.clientPresent, 1);
        auto frames = [&](DWORD count) {
            for (DWORD i = 0; i < count; ++i) {
                server.ProcessFrame(0);
                server.EndFrame();
            }
        };
        // The client's output: every sample of both halves 1.0.
        float* outputs = server.Region(BridgeRegion::Output0);
        const std::size_t halfSamples = 4 * 4096;
        std::fill(outputs, outputs + 2 * halfSamples, 1.0f);

        frames(4);  // switches (nothing to acknowledge yet); the engine is now in half 0
        ASSERT_EQ(header.switchCount, 1u);
        // With no switch the engine stays in half 0 and starts it over, so it would play the
        // client's old block again unless that is silenced.
        frames(4);  // the client has not acknowledged: dropped
        ASSERT_EQ(header.dropCount, 1u);
        float silence;
        // Sync mode 3 has a silence of its own, the byte 0x55 repeated, so the samples are
        // compared as bytes and not as numbers.
        std::memset(&silence, mode == 3 ? 0x55 : 0, sizeof silence);
        for (DWORD n = 0; n < 4; ++n) {
            const float* channel = outputs + n * 4096;
            SCOPED_TRACE(n);
            // The block the engine reads next, from the half's start: silent.
            EXPECT_EQ(std::memcmp(&channel[0], &silence, 4), 0);
            EXPECT_EQ(std::memcmp(&channel[255], &silence, 4), 0);
            // Nothing past the block, nothing in the half the client holds.
            EXPECT_EQ(channel[256], 1.0f);
            EXPECT_EQ(channel[halfSamples], 1.0f);
        }
        EXPECT_EQ(outputs[4 * 4096 - 1], 1.0f);

        // A second miss silences again, a third leaves the half alone.
        outputs[0] = 2.0f;
        frames(4);
        EXPECT_EQ(std::memcmp(&outputs[0], &silence, 4), 0);
        outputs[0] = 2.0f;
        frames(4);
        EXPECT_EQ(outputs[0], 2.0f);
        // The third miss still counts although it no longer silences anything.
        EXPECT_EQ(header.dropCount, 3u);
        EXPECT_EQ(server.DropCount(), 3u);

        // The client catches up: the next block end switches and silencing may start afresh.
        StoreShared(header.acknowledgeCount, header.switchCount);
        frames(4);
        EXPECT_EQ(header.switchCount, 2u);
        EXPECT_EQ(header.bufferIndex, 0u);
        // The switch clears the count of silenced blocks, so a later miss gets its two silenced
        // blocks again.
        EXPECT_EQ(server.LiveOut(0)->counter, 0u);
    }
}

TEST_F(VirtualASIOEngineServerTest, DropsCountOnlyWhileAClientIsPresentAndAreReportedOnce) {
    Init(2);
    Block();  // first switch
    Block();
    EXPECT_EQ(Header().dropCount, 0u) << "no client: not counted";
    EXPECT_FALSE(server_.ReadDropStatus(true));
    // ... but the outputs were silenced all the same.
    EXPECT_EQ(server_.LiveOut(0)->counter, 1u);

    StoreShared(Header().clientPresent, 1);
    Block();
    EXPECT_EQ(Header().dropCount, 1u);
    // Reading with false leaves the report standing, and reading with true takes it, so the third
    // call finds nothing until another block is dropped.
    EXPECT_TRUE(server_.ReadDropStatus(false));
    EXPECT_TRUE(server_.ReadDropStatus(true));
    EXPECT_FALSE(server_.ReadDropStatus(true));
    Block();
    EXPECT_TRUE(server_.ReadDropStatus(true));
    EXPECT_EQ(server_.DropCount(), 2u);
}

TEST_F(VirtualASIOEngineServerTest, InputsTheEngineDoesNotWriteAreSilencedForTwoBlocks) {
    Init(2);
    ASSERT_EQ(server_.SetBufferSize(128), S_OK);  // 2 frames a block
    float* inputs = server_.Region(BridgeRegion::Input0);
    std::fill(inputs, inputs + 2 * 2 * 4096, 1.0f);
    // Buffer 1 of half 0; Offset() adds 2 x 4096 while the engine is in half 1.
    float* channel = inputs + 1 * 4096;
    // This frame's samples and nothing past them.
    Frame();
    EXPECT_EQ(channel[Offset()], 0.0f);
    EXPECT_EQ(channel[Offset() + 63], 0.0f);
    EXPECT_EQ(channel[Offset() + 64], 1.0f);
    // Puts a mark back where silence was written, so a later pass over the same place shows
    // whether it was silenced again.
    channel[Offset()] = 1.0f;
    // Four frames (two blocks) in all, then the half already holds silence.
    for (int i = 1; i < 4; ++i) {
        Frame();
        EXPECT_EQ(channel[Offset()], 0.0f) << i;
        channel[Offset()] = 1.0f;
    }
    // For inputs the counter counts frames, two blocks of two here, while for outputs it counts
    // blocks.
    EXPECT_EQ(server_.LiveIn(1)->counter, 4u);
    // Nothing acknowledges, so since the switch in frame 2 the engine circles in half 0 between
    // offsets 0 and 64. This fifth frame is back at 64, where frame 3 left its mark.
    Frame();
    EXPECT_EQ(channel[Offset()], 1.0f);
    // A frame the engine writes starts the count again.
    Frame(true);
    EXPECT_EQ(server_.LiveIn(1)->counter, 0u);
    EXPECT_EQ(channel[Offset()], 1.0f);
    Frame();
    EXPECT_EQ(channel[Offset()], 0.0f);
}

TEST_F(VirtualASIOEngineServerTest, RateFactorStepsOnlyThroughWholeChannels) {
    // Three single-rate channels at 96 kHz make one channel; the third buffer is no channel
    // and the block ends right after it.
    Init(3, 96000);
    StoreShared(Header().clientPresent, 1);
    float* outputs = server_.Region(BridgeRegion::Output0);
    float* inputs = server_.Region(BridgeRegion::Input0);
    // Inputs and outputs are contiguous, so one fill reaches from the first input buffer to the
    // end of the last output buffer: 4 x 3 x 4096 samples.
    std::fill(inputs, outputs + 2 * 3 * 4096, 1.0f);
    Block();
    EXPECT_EQ(Header().channelsAtRate, 1u);
    Block();  // dropped: channel 0 (buffers 0 and 1) of half 0 is silenced
    ASSERT_EQ(Header().dropCount, 1u);
    EXPECT_EQ(outputs[0], 0.0f);
    // A block at factor 2 is 4 frames of 128 samples, so 511 is its last sample.
    EXPECT_EQ(outputs[4 * 128 - 1], 0.0f);
    EXPECT_EQ(outputs[2 * 4096], 1.0f) << "the leftover buffer is nobody's channel";
    // Unwritten inputs: only the whole channel, in either half.
    EXPECT_EQ(inputs[0], 0.0f);
    // The leftover buffer 2 starts at 2 x 4096 in half 0 and at (3 + 2) x 4096 in half 1; 511 is
    // again the end of a block.
    for (const std::size_t at : {2 * 4096, 2 * 4096 + 511, 5 * 4096, 5 * 4096 + 511}) {
        EXPECT_EQ(inputs[at], 1.0f) << at;
    }
    EXPECT_EQ(server_.LiveIn(2)->counter, 0u);
}

TEST_F(VirtualASIOEngineServerTest, BufferSizeChangeRestartsTheBlock) {
    Init(2);
    Block();
    Acknowledge();
    Frames(2);
    // Two frames of the old block have already run. Were they kept, the new three-frame block
    // would end one frame from now instead of three.
    ASSERT_EQ(server_.SetBufferSize(192), S_OK);  // 3 frames
    Frames(2);
    EXPECT_EQ(Header().switchCount, 1u);
    Frame();
    EXPECT_EQ(Header().switchCount, 2u);
    EXPECT_EQ(Header().blockLength, 192u);
    EXPECT_EQ(server_.GetInputLatency(), 192u + 128u);
}

TEST_F(VirtualASIOEngineServerTest, LiveOffsetsStayInsideTheTable) {
    server_.SetLiveOffset(3, 77);
    EXPECT_EQ(server_.GetLiveOffset(3), 77);
    EXPECT_EQ(offsets_[3], 77);
    // The table's size is the first index outside it: the write is dropped and reading there gives
    // 0.
    server_.SetLiveOffset(dsp::kOffsetTableSize, 5);
    EXPECT_EQ(server_.GetLiveOffset(dsp::kOffsetTableSize), 0);
    EXPECT_EQ(server_.GetLiveOffset(0xFFFFFFFF), 0);
}

}  // namespace
}  // namespace kivo::virtualasio
