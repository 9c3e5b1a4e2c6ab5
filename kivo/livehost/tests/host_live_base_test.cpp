/*
 * Checks what CHostLiveBase does for its derived modules, using a small subclass that has no
 * device. The subclass fills in channel counts and buffer lengths, and Create then lays out router
 * entries and sample buffers in the core address space. EnumerateLives hands out the entry
 * addresses and IdentifyEntry turns them back into kind and index. EndPeriod gathers output
 * samples in outputStore_ and calls Flush once a buffer is full. The fixed answers of the
 * interface and the 16-bit sample conversions are tested on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kivo/livehost/tests/owner_fixture.h"
#include "kivo/tmcontrol/host_live_base.h"
#include "platform/core/hresult.h"

namespace kivo {
namespace {

using FakeOwner = asio_test::Owner;

// A module with the base's behaviour and a counted Flush.
class BaseModule final : public CHostLiveBase {
public:
    // Sets the counts and lengths that a real module would learn from its device. They must be in
    // place before Create, which sizes the entries and the first period index from them.
    BaseModule(CHostBaseControl* owner, ULONG inputs, ULONG outputs, ULONG outputBuffer)
        : CHostLiveBase(owner) {
        inputCount_ = inputs;
        outputCount_ = outputs;
        outputBufferLength_ = outputBuffer;
        inputBufferLength_ = outputBuffer;
        // The marker shows up in a flush wherever EndPeriod left a word unwritten.
        outputStore_.assign(outputs, std::vector<std::uint32_t>(outputBuffer, 0xDEADBEEF));
    }
    LONG Start() override { return 0; }
    LONG Stop() override { return 0; }
    LONG WaitForPeriod() override { return 0; }
    LONG Flush() override {
        ++flushes;
        // A copy, because later periods write into the same store; only the latest flush is kept.
        flushed = outputStore_;
        return 0;
    }
    HostLiveKind Kind() const override { return HostLiveKind::WaveInOut; }

    const LiveRouterEntry* Input(ULONG i) const { return &inputs_.entries[i]; }
    const LiveRouterEntry* Output(ULONG i) const { return &outputs_.entries[i]; }
    bool HasInputs() const { return inputs_.entries != nullptr; }
    // An address in the core address space, for arithmetic and IdentifyEntry; Input and Output
    // give ordinary pointers to the same entries.
    ULONG InputEntriesAddress() const { return inputs_.entriesAddress; }
    ULONG OutputEntriesAddress() const { return outputs_.entriesAddress; }
    float* OutputSamples(ULONG c) {
        return dsp::ProcessCoreAddressSpace().Resolve<float>(outputs_.entries[c].buffer, 1);
    }
    ULONG InputPeriodIndex() const { return inputPeriodIndex_; }

    int flushes = 0;
    std::vector<std::vector<std::uint32_t>> flushed;
};

TEST(HostLiveBase, AudioModes) {
    FakeOwner owner(64);
    BaseModule module(&owner, 2, 2, 256);
    struct Case {
        LONG mode;
        BYTE supported;
        LONG result;
    };
    // Mode 0 is supported. Modes 1 to 3 are valid questions answered with no, so the call succeeds
    // and gives no reason. Anything outside 0 to 3 is an error with a reason, and the flag is
    // still written as 0.
    for (const Case c : {Case{0, 1, 0}, Case{1, 0, 0}, Case{2, 0, 0}, Case{3, 0, 0}, Case{4, 0, E_INVALIDARG},
                         Case{5, 0, E_INVALIDARG}, Case{-1, 0, E_INVALIDARG}}) {
        BYTE supported = 9;
        std::u16string reason;
        EXPECT_EQ(module.IsAudioModeSupported(c.mode, &supported, &reason), c.result) << c.mode;
        EXPECT_EQ(supported, c.supported) << c.mode;
        EXPECT_EQ(reason, c.result == 0 ? u"" : u"BAD ARGUMENT\n") << c.mode;
    }
    EXPECT_EQ(module.IsAudioModeSupported(0, nullptr, nullptr), E_INVALIDARG);
    BYTE supported = 0;
    // The reason is optional even when the mode is refused; the flag pointer is not, as the call
    // before shows.
    EXPECT_EQ(module.IsAudioModeSupported(7, &supported, nullptr), E_INVALIDARG);
}

TEST(HostLiveBase, RatesClockSourcesAndFixedAnswers) {
    FakeOwner owner(64);
    // No channels and no Create: these answers depend on neither.
    BaseModule module(&owner, 0, 0, 256);
    BYTE flag = 9;
    EXPECT_EQ(module.IsSamplingRateSupported(48000, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(module.IsSamplingRateSupported(48001, &flag), 0);
    EXPECT_EQ(flag, 0);

    std::u16string name;
    EXPECT_EQ(module.GetClockSourceName(0, &name), 0);
    EXPECT_EQ(name, u"Internal");
    EXPECT_EQ(module.GetClockSourceName(1, &name), E_FAIL);
    EXPECT_EQ(module.GetClockSourceName(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(module.IsClockSourceAvailable(0, 0, &flag), 0);
    EXPECT_EQ(flag, 1);
    // An unknown clock source is a plain no here, while asking for its name is an error.
    EXPECT_EQ(module.IsClockSourceAvailable(1, 0, &flag), 0);
    EXPECT_EQ(flag, 0);
    std::vector<ULONG> sources;
    ULONG count = 0;
    EXPECT_EQ(module.GetClockSources(&sources, &count), 0);
    EXPECT_EQ(count, 1U);
    // A list holding the single source 0, not an empty one.
    EXPECT_EQ(sources, std::vector<ULONG>{0});

    // These calls return their fixed codes without needing valid pointers.
    EXPECT_EQ(module.GetDeviceSamplingRate(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(module.SetOption(256, 1), E_NOTIMPL);
    EXPECT_EQ(module.Reserved37(), E_FAIL);
    EXPECT_EQ(module.GetPreampInterface(nullptr), E_FAIL);
    EXPECT_EQ(module.UnlockTimeCodeSource(nullptr), E_FAIL);
    ULONG group = 9;
    BYTE active = 0;
    // The module has no outputs at all, so the number is not checked against the count; the name
    // is just its decimal text.
    EXPECT_EQ(module.GetOutputName(12, &name, &group, &active), 0);
    EXPECT_EQ(name, u"12");
    EXPECT_EQ(group, 0U);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(module.GetInputBankName(3), u"Bank 3");
}

TEST(HostLiveBase, CreateMakesEntriesOfTheChannelBufferSize) {
    FakeOwner owner(64);
    // Comes before Create, which reads the period from the owner.
    owner.SetSamplingRate(96000, TarnAM_PCM, 0, 0);  // effective period 128
    BaseModule module(&owner, 2, 3, 256);
    ASSERT_EQ(module.Create(96000, 0, nullptr), 0);
    EXPECT_EQ(module.GetSamplingRate(), 96000U);
    // 256 samples of buffer over a period of 128 make two periods, so index 2 lies just past the
    // last one.
    EXPECT_EQ(module.InputPeriodIndex(), 2U);  // the first wait fetches a new buffer
    // With scaling on, the buffer has room for eight times the base period, whatever the current
    // rate; with it off, for one period.
    EXPECT_EQ(module.GetChannelBufferSize(), 8U * 64);
    owner.SetScaleFlag(false);
    EXPECT_EQ(module.GetChannelBufferSize(), 64U);
    owner.SetScaleFlag(true);

    const LiveRouterEntry* in1 = module.Input(1);
    EXPECT_EQ(in1->offsetIndex, 0U);
    EXPECT_EQ(in1->runningIndex, 1U);
    EXPECT_EQ(module.Output(2)->offsetIndex, 1U);
    // Output buffers follow each other without a gap: 512 samples of four bytes, 2048 bytes apart.
    EXPECT_EQ(module.Output(1)->buffer - module.Output(0)->buffer, 8U * 64 * 4);
    const float* samples = module.OutputSamples(2);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples[0], 0.0F);

    // Lives: inputs as kind 0, outputs as kind 9; the addresses identify back.
    struct Seen {
        ULONG kind, index, address;
    };
    std::vector<Seen> seen;
    auto collect = [](void* user, ULONG kind, ULONG direction, ULONG number, ULONG item, ULONG,
                      LONG rate) -> LONG {
        EXPECT_EQ(direction, 2U);
        // 48000 is reported for each live although the module was created at 96000.
        EXPECT_EQ(rate, 48000);
        static_cast<std::vector<Seen>*>(user)->push_back({kind, number, item});
        return 0;
    };
    EXPECT_EQ(module.EnumerateLives(collect, &seen), 0);
    // Two inputs and then three outputs, so seen[1] is the last input and seen[4] the last output.
    ASSERT_EQ(seen.size(), 5U);
    EXPECT_EQ(seen[1].kind, 0U);
    EXPECT_EQ(seen[4].kind, 9U);
    for (const Seen& s : seen) {
        ULONG kind = 0, index = 0;
        module.IdentifyEntry(s.address, &kind, &index);
        // IdentifyEntry numbers the kinds differently from the enumeration: outputs are 1 here and
        // 9 there.
        EXPECT_EQ(kind, s.kind == 0 ? 0U : 1U);
        EXPECT_EQ(index, s.index);
    }
    ULONG kind = 0, index = 5;
    // One entry past the end: three outputs have indexes 0 to 2.
    module.IdentifyEntry(module.OutputEntriesAddress() + 3 * sizeof(LiveRouterEntry), &kind,
                         &index);
    EXPECT_EQ(kind, kLiveUnknownEntry);
    // Two bytes into the first entry. Only the start of an entry identifies it, and an address
    // within one is unknown.
    module.IdentifyEntry(module.InputEntriesAddress() + 2, &kind, &index);
    EXPECT_EQ(kind, kLiveUnknownEntry);
    EXPECT_EQ(index, 0U);

    auto stopAtSecond = [](void* user, ULONG, ULONG, ULONG, ULONG, ULONG, LONG) -> LONG {
        return ++*static_cast<int*>(user) == 2 ? 1 : 0;
    };
    int calls = 0;
    // A nonzero answer from the callback ends the enumeration, and the caller gets 63 rather than
    // the callback's own 1.
    EXPECT_EQ(module.EnumerateLives(stopAtSecond, &calls), 63);
    EXPECT_EQ(calls, 2);
}

TEST(HostLiveBase, NoInputsNoInputLivesAndDsdSilence) {
    FakeOwner owner(64);
    BaseModule module(&owner, 0, 2, 256);
    // In mode 2 silence is a bit pattern, not a zero sample.
    ASSERT_EQ(module.Create(352800, 2, nullptr), 0);
    EXPECT_FALSE(module.HasInputs());
    int reported = 0;
    auto count = [](void* user, ULONG kind, ULONG, ULONG, ULONG, ULONG, LONG) -> LONG {
        EXPECT_EQ(kind, 9U);
        ++*static_cast<int*>(user);
        return 0;
    };
    EXPECT_EQ(module.EnumerateLives(count, &reported), 0);
    EXPECT_EQ(reported, 2);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(module.OutputSamples(1));
    // Compared byte by byte over the whole channel buffer, four bytes to a sample. 0x55 is
    // 01010101, as many ones as zeros.
    for (ULONG i = 0; i < module.GetChannelBufferSize() * 4; ++i) ASSERT_EQ(bytes[i], 0x55) << i;
}

TEST(HostLiveBase, EndPeriodFlushesWhenTheBufferIsFull) {
    struct Case {
        ULONG frame, buffer;
        int periods, flushes;
    };
    // Whole periods; a period longer than the buffer; a buffer that is not a whole number.
    for (const Case c : {Case{64, 256, 8, 2}, Case{512, 256, 3, 3}, Case{96, 256, 6, 2}}) {
        FakeOwner owner(c.frame);
        // Without scaling the period is exactly the frame size of the case.
        owner.SetScaleFlag(false);
        BaseModule module(&owner, 0, 1, c.buffer);
        ASSERT_EQ(module.Create(48000, 0, nullptr), 0);
        float* live = module.OutputSamples(0);
        for (int p = 0; p < c.periods; ++p) {
            for (ULONG i = 0; i < c.frame; ++i) live[i] = static_cast<float>(p + 1);
            EXPECT_EQ(module.EndPeriod(), 0);
        }
        EXPECT_EQ(module.flushes, c.flushes) << c.frame << " " << c.buffer;
        // No stale tail: the whole flushed buffer was written this round.
        for (std::uint32_t word : module.flushed.at(0)) EXPECT_NE(word, 0xDEADBEEFU);
    }
}

TEST(HostLiveBase, Stereo16Conversions) {
    struct Case {
        float in, clamped;
        std::int16_t out;
    };
    // The argument is taken by reference and left clamped. 1.0 has no 16-bit value and becomes
    // 32767/32768; NaN goes to the lower end. Inside the range the factor is 32768: -0.5 gives
    // -16384 and 0.25 gives 8192.
    for (const Case c : {Case{1.0F, 0.9999695F, 32767}, Case{-1.5F, -1.0F, -32768},
                         Case{std::numeric_limits<float>::quiet_NaN(), -1.0F, -32768},
                         Case{-0.5F, -0.5F, -16384}, Case{0.25F, 0.25F, 8192}}) {
        float x = c.in;
        EXPECT_EQ(LiveFloatToInt16(x), c.out) << c.in;
        EXPECT_EQ(x, c.clamped);
    }
    // Interleaved frames: left gets -32768 and 1, right gets 16384 and -1.
    const std::int16_t device[] = {-32768, 16384, 1, -1};
    float left[2], right[2];
    LiveStereo16ToFloat(device, left, right, 2);
    EXPECT_EQ(left[0], -1.0F);
    EXPECT_EQ(right[0], 0.5F);
    // Exactly 1/32768. Dividing by a power of two loses nothing in a float, so the way back below
    // must match bit for bit.
    EXPECT_EQ(left[1], 0.000030517578125F);
    std::int16_t back[4];
    LiveFloatToStereo16(left, right, back, 2);
    EXPECT_EQ(std::memcmp(back, device, sizeof back), 0);
}

}  // namespace
}  // namespace kivo
