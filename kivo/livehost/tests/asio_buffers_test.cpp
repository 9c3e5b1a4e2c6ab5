// The module's audio path on the simulated driver: re-blocking, conversions, the process
// callback, the stop handshake, the load and the timecode bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "dsp/sample_converters.h"
#include "kivo/livehost/asio_samples.h"
#include "kivo/livehost/tests/asio_fixture.h"
#include "vncommon/time/time_value.h"

namespace kivo {
namespace {

using namespace kivo::asio_test;

// What the engine sees: each period it copies live input 0 to live output 0 and notes the
// output entries' first word as the period starts.
struct Engine {
    CHostASIO* module = nullptr;
    std::vector<ULONG> inputEntries, outputEntries;
    ULONG period = 0;
    int periods = 0;
    // Filled before the engine writes to the period, so it shows what the module left in the
    // output.
    std::vector<std::uint32_t> firstOutputWords;

    static LONG Collect(void* context, ULONG kind, ULONG, ULONG, ULONG address, ULONG, LONG) {
        auto* e = static_cast<Engine*>(context);
        (kind == 0 ? e->inputEntries : e->outputEntries).push_back(address);
        return 0;
    }
    // Registers this object as the callback context, so it has to outlive the processing. The
    // tests call it after Create, with the period length they expect.
    void Attach(CHostASIO& m, ULONG periodLength) {
        module = &m;
        period = periodLength;
        m.EnumerateLives(&Engine::Collect, this);
        m.SetProcessCallback(&Engine::Period, this);
    }
    static std::uint32_t* Samples(ULONG entryAddress, ULONG count) {
        auto& space = dsp::ProcessCoreAddressSpace();
        // Two translations are needed: the entry's address gives the LiveRouterEntry, whose own
        // buffer address then gives the samples.
        const auto* entry = space.ToObject<LiveRouterEntry>(entryAddress);
        return static_cast<std::uint32_t*>(space.ToPointer(entry->buffer, count * 4, 4));
    }
    static void Period(void* context, LONG skipKernels, LONG skipPlayback) {
        auto* e = static_cast<Engine*>(context);
        EXPECT_EQ(skipKernels, 0);
        EXPECT_EQ(skipPlayback, 0);
        ++e->periods;
        std::uint32_t* out = Samples(e->outputEntries.at(0), e->period);
        // Read before the copy below, which would otherwise overwrite the word being checked.
        e->firstOutputWords.push_back(out[0]);
        if (!e->inputEntries.empty()) {
            std::memcpy(out, Samples(e->inputEntries.at(0), e->period), e->period * 4);
        }
    }
};

class AsioBuffersTest : public HostAsioTest {
protected:
    // One buffer: input record 0 gets the next `block` values of the counting pattern, then
    // output record (inputs + 0) is read back.
    std::vector<float> Switch(ULONG block, std::int32_t half = 0) {
        const std::int32_t inputs = driver_->Config().inputs;
        if (inputs > 0) {
            auto* in = reinterpret_cast<float*>(driver_->Buffer(0, half));
            // The counter is raised before use and runs on across calls, so the pattern starts at
            // 1 and a 0 in the output can only be silence.
            for (ULONG i = 0; i < block; ++i) in[i] = static_cast<float>(++counter_);
        }
        // The driver numbers its outputs after its inputs: with two inputs, output 0 is buffer 2.
        auto* out = reinterpret_cast<float*>(driver_->Buffer(inputs, half));
        // Neither the pattern nor silence contains -1, so a sample the module failed to write
        // shows up.
        std::fill(out, out + block, -1.0F);
        driver_->SwitchBuffer(half);
        return std::vector<float>(out, out + block);
    }
    std::uint32_t counter_ = 0;
    Engine engine_;
};

// With the block equal to the period there is no FIFO and no delay: the second buffer carries 257
// to 512 in and must give the same values back within the same call.
TEST_F(AsioBuffersTest, BlockOfOnePeriodRunsDirect) {
    ASSERT_EQ(Create(), 0);
    CHostASIO& m = *module_;
    ASSERT_EQ(m.BlockSize(), 256U);
    EXPECT_FALSE(m.Reblocking());
    engine_.Attach(m, 256);
    for (std::int32_t half : {0, 1, 0}) {
        const std::vector<float> out = Switch(256, half);
        EXPECT_EQ(m.Assembled(), 256U);
        // The engine's copy comes back in the same buffer.
        for (ULONG i = 0; i < 256; ++i) ASSERT_EQ(out[i], static_cast<float>(counter_ - 255 + i));
    }
    EXPECT_EQ(engine_.periods, 3);
}

TEST_F(AsioBuffersTest, ReblocksABlockOfHundredToPeriodsOfSixtyFour) {
    driver_->Config().preferred = 100;
    driver_->Config().minimum = 16;
    ASSERT_EQ(Create(), 0);
    CHostASIO& m = *module_;
    ASSERT_EQ(m.BlockSize(), 100U);
    ASSERT_TRUE(m.Reblocking());
    // 36 is what remains of a block of 100 after one period of 64. Together with the 27 on the
    // output side the delay is 63 samples, one less than a period.
    EXPECT_EQ(m.ExtraInputLatency(), 36U);
    EXPECT_EQ(m.ExtraOutputLatency(), 27U);
    ULONG latency = 0;
    m.GetOutputLatency(&latency);
    EXPECT_EQ(latency, 512U + 27U);
    engine_.Attach(m, 64);

    // What is left over from one buffer adds to the next: 100 gives one period and leaves 36, 136
    // gives two and leaves 8, 108 gives one and leaves 44. The fifo table lists these remainders.
    const ULONG assembled[] = {64, 128, 64, 128, 64, 128};
    const ULONG fifo[] = {36, 8, 44, 16, 52, 24};
    std::vector<float> played;
    int periods = 0;
    for (std::size_t b = 0; b < std::size(assembled); ++b) {
        const std::vector<float> out = Switch(100, static_cast<std::int32_t>(b % 2));
        played.insert(played.end(), out.begin(), out.end());
        EXPECT_EQ(m.Assembled(), assembled[b]) << "buffer " << b;
        EXPECT_EQ(m.InputFifoCount(), fifo[b]) << "buffer " << b;
        periods += static_cast<int>(assembled[b] / 64);
        EXPECT_EQ(engine_.periods, periods);
    }
    // The samples come back whole and in order after the two FIFOs' latency, silence before.
    const ULONG delay = m.ExtraInputLatency() + m.ExtraOutputLatency();
    // With a delay of 63, samples 0 to 62 are silent and sample 63 is the first pattern value, 1.
    for (ULONG i = 0; i < played.size(); ++i) {
        const float want = i < delay ? 0.0F : static_cast<float>(i - delay + 1);
        ASSERT_EQ(played[i], want) << "sample " << i;
    }
}

TEST_F(AsioBuffersTest, BlockShorterThanAPeriodStartsWithAWholeHalfOfSilence) {
    // 40 is no multiple of 16, so the engine keeps its period of 64 (a block of 48 would
    // become the period itself).
    driver_->Config().preferred = 40;
    driver_->Config().minimum = 16;
    ASSERT_EQ(Create(), 0);
    CHostASIO& m = *module_;
    ASSERT_TRUE(m.Reblocking());
    EXPECT_EQ(m.ExtraInputLatency(), 40U);
    EXPECT_EQ(m.ExtraOutputLatency(), 23U);
    engine_.Attach(m, 64);
    // d = 40 + 23 - 0 - 0 = 63, limited to the half.
    const std::vector<float> first = Switch(40, 0);
    EXPECT_EQ(engine_.periods, 0);
    EXPECT_EQ(m.Assembled(), 0U);
    EXPECT_EQ(first, std::vector<float>(40, 0.0F));
    // Now 80 samples are waiting: one period runs and 16 stay behind. This half starts with the
    // remaining 23 samples of silence, followed by pattern values 1 to 17.
    const std::vector<float> second = Switch(40, 1);
    EXPECT_EQ(engine_.periods, 1);
    EXPECT_EQ(m.Assembled(), 64U);
    // The rest of the lead silence comes next: the delay is the two FIFOs' latency throughout,
    // with no gap when a later buffer runs no period.
    std::vector<float> played = first;
    played.insert(played.end(), second.begin(), second.end());
    for (int b = 0; b < 8; ++b) {
        const std::vector<float> out = Switch(40, b % 2);
        played.insert(played.end(), out.begin(), out.end());
    }
    // Ten buffers bring 400 samples, which make 6 whole periods and leave 16 samples waiting.
    EXPECT_EQ(engine_.periods, 10 * 40 / 64);
    const ULONG delay = m.ExtraInputLatency() + m.ExtraOutputLatency();
    for (ULONG i = 0; i < played.size(); ++i) {
        const float want = i < delay ? 0.0F : static_cast<float>(i - delay + 1);
        ASSERT_EQ(played[i], want) << "sample " << i;
    }
}

TEST_F(AsioBuffersTest, BlockOfFortyEightBecomesThePeriod) {
    driver_->Config().preferred = 48;
    driver_->Config().minimum = 16;
    ASSERT_EQ(Create(), 0);
    EXPECT_FALSE(module_->Reblocking());
    // The owner's frame size follows the block, so the engine and the driver work in equal steps
    // and no re-blocking is needed.
    EXPECT_EQ(owner_.FrameSize(), 48U);
}

TEST_F(AsioBuffersTest, DeviceWithoutInputsCountsPeriodsAlone) {
    driver_->Config().preferred = 100;
    driver_->Config().minimum = 16;
    driver_->Config().inputs = 0;
    ASSERT_EQ(Create(), 0);
    engine_.Attach(*module_, 64);
    // The remainders run as they do with inputs, 36 then 8 then 44, although no samples arrive.
    // The engine has no input entries here, so its callback skips the copy.
    const ULONG assembled[] = {64, 128, 64};
    for (ULONG a : assembled) {
        Switch(100);
        EXPECT_EQ(module_->Assembled(), a);
    }
    EXPECT_EQ(engine_.periods, 4);
}

TEST_F(AsioBuffersTest, PeriodOfZeroIsRefusedAtSetUp) {
    driver_->Config().preferred = 100;
    driver_->Config().minimum = 16;
    // Set before Create, which is where the refusal must come from. The test asks for a failure
    // without fixing its code.
    owner_.SetFrameSize(0, -1);
    EXPECT_NE(Create(), 0);
}

TEST_F(AsioBuffersTest, OutputEntriesStartEachPeriodSilent) {
    ASSERT_EQ(Create(), 0);
    engine_.Attach(*module_, 256);
    engine_.inputEntries.clear();  // the engine writes nothing
    Switch(256);
    Switch(256, 1);
    // The words are compared as raw bits; a float of 0.0 has no bit set.
    EXPECT_EQ(engine_.firstOutputWords, (std::vector<std::uint32_t>{0, 0}));
}

TEST_F(AsioBuffersTest, DsdOutputsStartSilentAndLeaveLsbFirst) {
    auto& config = driver_->Config();
    config.ioFormat = true;
    config.dsd = true;
    config.rates = {44100, 48000, 2822400};
    config.sampleType = asio::kAsioDsdInt8Lsb1;
    config.preferred = 256 * 8;  // in bits
    config.maximum = 8192 * 8;
    // In this mode a sample carries eight DSD bits, so 352800 samples a second match the device
    // rate of 2822400, and the preferred size of 2048 bits becomes a block of 256.
    ASSERT_EQ(Create(352800, 2), 0);
    ASSERT_EQ(module_->BlockSize(), 256U);
    engine_.Attach(*module_, 256);
    engine_.inputEntries.clear();
    // The engine writes the DSD64 word 0x01 (first bit of the period set) into every sample.
    module_->SetProcessCallback(
        [](void* context, LONG, LONG) {
            // This callback replaces the one Attach registered, but it still uses the entries
            // Attach collected.
            auto* e = static_cast<Engine*>(context);
            std::uint32_t* out = Engine::Samples(e->outputEntries.at(0), e->period);
            e->firstOutputWords.push_back(out[0]);
            std::fill(out, out + e->period, 0x01U);
        },
        &engine_);
    // Buffers 2 and 3 are the two outputs. The bits of each byte are reversed on the way out, so
    // the engine's 0x01 arrives as 0x80 and its silence of 0x55 as 0xAA.
    std::uint8_t* device = driver_->Buffer(2, 0);
    driver_->SwitchBuffer(0);
    EXPECT_EQ(engine_.firstOutputWords, std::vector<std::uint32_t>{0x55555555U});
    EXPECT_EQ(std::count(device, device + 256, 0x80), 256);
    // The output the engine left alone keeps the DSD silence.
    EXPECT_EQ(std::count(driver_->Buffer(3, 0), driver_->Buffer(3, 0) + 256, 0xAA), 256);
}

TEST_F(AsioBuffersTest, NoProcessingStillConvertsButNeverCallsTheEngine) {
    // Written before the module is created, so the setting is in place whenever the module reads
    // it.
    platform::RegistryKey::LocalMachine()
        .Create(u"Software\\Corvane\\Tarn\\Debug")
        .value.SetDword(u"NoASIOProcessing", 1);
    driver_->Config().sampleType = asio::kAsioInt16;
    ASSERT_EQ(Create(), 0);
    engine_.Attach(*module_, 256);
    auto* in = reinterpret_cast<std::int16_t*>(driver_->Buffer(0, 0));
    // Runs from -12800 to 12700, which fits 16 bits and covers both signs.
    for (int i = 0; i < 256; ++i) in[i] = static_cast<std::int16_t>(i * 100 - 12800);
    auto* out = reinterpret_cast<std::int16_t*>(driver_->Buffer(2, 0));
    // A non-zero marker, so the zeros counted at the end must have been written by the module.
    std::fill(out, out + 256, std::int16_t{0x2222});
    driver_->SwitchBuffer(0);
    EXPECT_EQ(engine_.periods, 0);
    const auto* store = reinterpret_cast<const float*>(module_->InputStore(0));
    // Dividing by a power of two is exact in float, so equality is safe to test: the first sample
    // is -12800 / 32768 = -0.390625.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(store[i], (i * 100 - 12800) / 32768.0F);
    // The output store (silent) was converted into the half.
    EXPECT_EQ(std::count(out, out + 256, 0), 256);
}

TEST_F(AsioBuffersTest, PeakLoadRestartsAfterEachRead) {
    // The counter ticks 48000 times a second: a buffer of 256 samples is 256 ticks.
    std::deque<LONGLONG> ticks;
    CHostASIO::Hooks hooks;
    // Hands out the queued readings in order, and 0 once they are used up, so reads outside a
    // measured buffer do no harm.
    hooks.ticks = [&] {
        const LONGLONG t = ticks.empty() ? 0 : ticks.front();
        if (!ticks.empty()) ticks.pop_front();
        return t;
    };
    hooks.ticksPerSecond = [] { return LONGLONG{48000}; };
    hooks.box = [](const std::u16string&, const std::u16string&, UINT) {};
    module_ = std::make_unique<CHostASIO>(&owner_, hooks);
    auto key = platform::RegistryKey::CurrentUser().Open(u"Software\\LiveTest");
    ASSERT_EQ(module_->Create(48000, 0, &key.value), 0);
    const auto buffer = [&](LONGLONG elapsed) {
        // Two readings for one buffer, the start and the end of its processing. 128 elapsed ticks
        // out of 256 are a load of 0.5.
        ticks = {1000, 1000 + elapsed};
        driver_->SwitchBuffer(0);
    };
    // Starts at -1 so that the 0 expected later must have been stored by the call.
    FLOAT load = 0, second = -1;
    buffer(128);  // 0.5
    buffer(192);  // 0.75
    // The smallest load comes last, so returning the latest value instead of the peak would fail.
    buffer(64);   // 0.25
    ASSERT_EQ(module_->GetPeakLoad(nullptr, &load, &second), 0);
    EXPECT_FLOAT_EQ(load, 0.75F);
    EXPECT_EQ(second, 0.0F);
    buffer(32);  // the next buffer's load alone
    module_->GetPeakLoad(nullptr, &load, &second);
    // 32 / 256 = 0.125 lies below the earlier peak of 0.75, which shows that the previous read
    // cleared it.
    EXPECT_FLOAT_EQ(load, 0.125F);
}

TEST_F(AsioBuffersTest, StopIsAcknowledgedWithinOneBuffer) {
    ASSERT_EQ(Create(), 0);
    engine_.Attach(*module_, 256);
    ASSERT_EQ(module_->Start(), 0);
    Switch(256);
    ASSERT_EQ(engine_.periods, 1);
    // Each wait of the stop handshake lets the driver deliver one buffer.
    int waits = 0;
    // The driver's callback runs from inside the module's own sleep, which stands in for a second
    // thread and makes the order of events fixed.
    onSleep_ = [&](ULONG) {
        ++waits;
        driver_->SwitchBuffer(1);
    };
    module_->Close();
    // One buffer is enough to acknowledge the stop; a second wait would mean that Close missed it.
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(engine_.periods, 1);  // the acknowledging buffer touches nothing
}

TEST_F(AsioBuffersTest, TimecodeMovesOncePerFrame) {
    // Held constant, so differences in the reported position come from the timecode alone.
    LONGLONG enginePosition = 10000;
    CHostASIO::Hooks hooks;
    hooks.box = [](const std::u16string&, const std::u16string&, UINT) {};
    hooks.playbackPosition = [&](LONGLONG* position) {
        *position = enginePosition;
        return true;
    };
    module_ = std::make_unique<CHostASIO>(&owner_, hooks);
    auto key = platform::RegistryKey::CurrentUser().Open(u"Software\\LiveTest");
    ASSERT_EQ(module_->Create(48000, 0, &key.value), 0);
    // 25 frames a second at 48 kHz: 1920 samples a frame.
    struct Step {
        LONGLONG timecodeSamples;
        // A running total of frame changes since Create, not the change made by this step.
        ULONG changes;
        LONGLONG frameStart;  // engine position - samples into the frame + block
        LONGLONG frameTicks;  // frame number x one frame
    };
    const LONGLONG frame = CTimeValue::kTicksPerSecond / 25;
    // 1900 is still in frame 0, so the position noted at 100 stays. 1950 is 30 samples into frame
    // 1 and gives 10000 - 30 + 256. The last step jumps from frame 2 to frame 5, which counts as a
    // single change.
    const Step steps[] = {
        {100, 1, 10000 - 100 + 256, 0},
        {1900, 1, 10000 - 100 + 256, 0},
        {1950, 2, 10000 - 30 + 256, frame},
        {3839, 2, 10000 - 30 + 256, frame},
        {3840, 3, 10000 + 256, 2 * frame},
        {9600 + 7, 4, 10000 - 7 + 256, 5 * frame},
    };
    for (const Step& s : steps) {
        asio::AsioTime time{};
        // Marks the timecode as valid; the record sent after the loop leaves this flag clear.
        time.timeCode.flags = 1;
        time.timeCode.timeCodeSamples = s.timecodeSamples;
        driver_->SwitchBufferTimeInfo(0, time);
        LONGLONG position = 0, ticks = 0;
        ULONG changes = 0;
        ASSERT_EQ(module_->GetTimeCodePosition(&position, &changes, &ticks), 0);
        EXPECT_EQ(changes, s.changes) << s.timecodeSamples;
        EXPECT_EQ(position, s.frameStart) << s.timecodeSamples;
        EXPECT_EQ(ticks, s.frameTicks) << s.timecodeSamples;
    }
    // Without the valid flag the record is kept but the timecode stays.
    asio::AsioTime time{};
    time.timeCode.timeCodeSamples = 20000;
    driver_->SwitchBufferTimeInfo(0, time);
    ULONG changes = 0;
    // Null is passed for the results that aren't needed. 20000 would lie in frame 10, so a count
    // still at 4 shows that it was ignored.
    module_->GetTimeCodePosition(nullptr, &changes, nullptr);
    EXPECT_EQ(changes, 4U);
}

// ---- conversions --------------------------------------------------------------------------

TEST(AsioSamplesTest, IntegerTypesUseTheSharedConverters) {
    // Covers both ends of the range, a value below one 24-bit step (about 1.19e-7) and 2.0, which
    // is beyond full scale.
    const std::vector<float> values{0.0F, 0.5F, -0.5F, 1.0F, -1.0F, 0.25F, 1e-7F, -0.999F, 2.0F};
    const std::size_t n = values.size();
    std::vector<std::uint32_t> engine(n);
    std::memcpy(engine.data(), values.data(), n * 4);
    // The reference conversions in both directions; the module's results must match them byte for
    // byte.
    struct Case {
        std::int32_t type;
        ULONG bytes;
        std::function<void(const float*, std::uint8_t*, std::size_t)> to;
        std::function<void(const std::uint8_t*, float*, std::size_t)> from;
    };
    const Case cases[] = {
        {16, 2,
         [](const float* s, std::uint8_t* d, std::size_t c) {
             dsp::FloatToInt16(s, reinterpret_cast<std::int16_t*>(d), c);
         },
         [](const std::uint8_t* s, float* d, std::size_t c) {
             dsp::Int16ToFloat(reinterpret_cast<const std::int16_t*>(s), d, c);
         }},
        {17, 3, [](const float* s, std::uint8_t* d, std::size_t c) { dsp::FloatToInt24(s, d, c); },
         [](const std::uint8_t* s, float* d, std::size_t c) { dsp::Int24ToFloat(s, d, c); }},
        {18, 4,
         [](const float* s, std::uint8_t* d, std::size_t c) {
             dsp::FloatToInt32(s, reinterpret_cast<std::int32_t*>(d), c);
         },
         [](const std::uint8_t* s, float* d, std::size_t c) {
             dsp::Int32ToFloat(reinterpret_cast<const std::int32_t*>(s), d, c);
         }},
        {19, 4, [](const float* s, std::uint8_t* d, std::size_t c) { std::memcpy(d, s, c * 4); },
         [](const std::uint8_t* s, float* d, std::size_t c) { std::memcpy(d, s, c * 4); }},
        {27, 4,
         [](const float* s, std::uint8_t* d, std::size_t c) {
             dsp::FloatToInt24In32(s, reinterpret_cast<std::int32_t*>(d), c);
         },
         [](const std::uint8_t* s, float* d, std::size_t c) {
             dsp::Int24In32ToFloat(reinterpret_cast<const std::int32_t*>(s), d, c);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(AsioDeviceSampleBytes(c.type, 0), c.bytes);
        // Both buffers have four spare bytes with the same marker, so comparing them whole also
        // catches a write past the last sample.
        std::vector<std::uint8_t> device(n * c.bytes + 4, 0xAA), want(n * c.bytes + 4, 0xAA);
        AsioEngineToDevice(c.type, 0, engine.data(), device.data(), n);
        c.to(values.data(), want.data(), n);
        EXPECT_EQ(device, want);  // and nothing past the samples
        std::vector<float> back(n), wantBack(n);
        AsioDeviceToEngine(c.type, 0, device.data(), reinterpret_cast<std::uint32_t*>(back.data()),
                           n);
        c.from(device.data(), wantBack.data(), n);
        // Compares bits instead of values, so even a difference between 0.0 and -0.0 would be
        // found.
        EXPECT_EQ(std::memcmp(back.data(), wantBack.data(), n * 4), 0);
    }
}

TEST(AsioSamplesTest, TypesNotConvertedGiveZerosOutAndSilenceIn) {
    struct Case {
        std::int32_t type;
        ULONG bytes;  // 0: the output half is left alone
        bool zeros;
    };
    const Case cases[] = {
        {0, 2, true},   {1, 3, true},   {2, 4, true},   {3, 4, true},  {8, 4, true},
        {9, 4, true},   {10, 4, true},  {11, 4, true},  {24, 4, true}, {25, 4, true},
        {26, 4, true},  {4, 8, true},   {20, 8, true},  {5, 0, false}, {12, 0, false},
        {99, 0, false}, {-1, 0, false}, {40, 1, false},
    };
    // Each word is 0.5 as a float, so zeros in the device buffer can't be converted samples.
    const std::uint32_t engine[4] = {0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Type 40 is tried in mode 2, where it has a size of one byte and its output must still be
        // left alone.
        const LONG mode = c.type == 40 ? 2 : 0;
        EXPECT_EQ(AsioDeviceSampleBytes(c.type, mode), c.bytes);
        std::vector<std::uint8_t> device(40, 0xAA);
        AsioEngineToDevice(c.type, mode, engine, device.data(), 4);
        // Four samples are written, so type 4 with 8 bytes clears 32 of the 40 bytes and the last
        // 8 must keep the marker.
        const std::size_t zeroed = c.zeros ? 4 * c.bytes : 0;
        for (std::size_t i = 0; i < device.size(); ++i) {
            ASSERT_EQ(device[i], i < zeroed ? 0 : 0xAA) << i;
        }
        for (LONG inMode : {0L, 2L, 3L, 4L, 5L}) {
            std::uint32_t in[4] = {1, 2, 3, 4};
            AsioDeviceToEngine(c.type, inMode, device.data(), in, 4);
            // Modes 2 to 4 are the DSD modes, whose silence is the alternating bit pattern; zeros
            // are silence in the others.
            const std::uint32_t fill = inMode >= 2 && inMode <= 4 ? 0x55555555U : 0U;
            for (std::uint32_t w : in) ASSERT_EQ(w, fill) << "mode " << inMode;
        }
    }
    // The DSD types outside the DSD modes carry nothing.
    EXPECT_EQ(AsioDeviceSampleBytes(32, 0), 0U);
    EXPECT_EQ(AsioDeviceSampleBytes(33, 5), 0U);
}

TEST(AsioSamplesTest, DsdBytesStayInTimeOrderAndLsbFirstIsBitReversed) {
    // Each byte has a different single bit set, so both a wrong byte order and a missing bit
    // reversal change the result.
    const std::uint32_t word = 0x08040201;  // b0 = 0x01 first in time
    struct Case {
        std::int32_t type;
        LONG mode;
        std::vector<std::uint8_t> device;
    };
    const Case cases[] = {
        {32, 2, {0x80}},
        {32, 3, {0x80, 0x40}},
        {32, 4, {0x80, 0x40, 0x20, 0x10}},
        {33, 2, {0x01}},
        {33, 3, {0x01, 0x02}},
        {33, 4, {0x01, 0x02, 0x04, 0x08}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " mode " << c.mode);
        // The marker after the expected bytes shows that a mode writes no more than its own one,
        // two or four bytes.
        std::vector<std::uint8_t> device(8, 0xEE);
        AsioEngineToDevice(c.type, c.mode, &word, device.data(), 1);
        EXPECT_EQ(std::vector<std::uint8_t>(device.begin(), device.begin() + c.device.size()),
                  c.device);
        EXPECT_EQ(device[c.device.size()], 0xEE);
    }
    // Engine -> device -> engine is the identity for every mode and bit order.
    std::vector<std::uint32_t> words(1000);
    std::uint32_t x = 0x12345678;
    // Advances x and stores it in the same step, giving a fixed sequence of mixed bit patterns
    // that is the same on each run.
    for (auto& w : words) w = x = x * 1664525U + 1013904223U;
    for (std::int32_t type : {32, 33}) {
        for (LONG mode : {2L, 3L, 4L}) {
            const ULONG bytes = AsioDeviceSampleBytes(type, mode);
            // Modes with fewer than four bytes carry just the low part of the word: one byte gives
            // 0xFF, two give 0xFFFF. Four bytes are handled apart because shifting a 32-bit value
            // by 32 is undefined.
            const std::uint32_t mask = bytes == 4 ? 0xFFFFFFFFU : (1U << (8 * bytes)) - 1;
            std::vector<std::uint8_t> device(words.size() * bytes);
            AsioEngineToDevice(type, mode, words.data(), device.data(), words.size());
            std::vector<std::uint32_t> back(words.size());
            AsioDeviceToEngine(type, mode, device.data(), back.data(), words.size());
            for (std::size_t i = 0; i < words.size(); ++i) {
                ASSERT_EQ(back[i], words[i] & mask) << type << " mode " << mode << " at " << i;
            }
        }
    }
}

}  // namespace
}  // namespace kivo
