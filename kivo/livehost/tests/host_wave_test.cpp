// The WaveIn/Out module on the virtual-clock wave layer: buffer sizes, channel counts, refused
// opens, recorded buffers taken in the order they completed, and an output-only machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "kivo/livehost/host_wave.h"
#include "kivo/livehost/tests/owner_fixture.h"
#include "platform/devices/sound/wave_mapper_fake.h"
#include "platform/registry/registry.h"

namespace kivo {
namespace {

namespace wv = platform::wave;

// Drives CWaveInOut against a fake wave system whose clock the tests move on with Advance.
// Module() builds the module with hooks that stand in for loading the wave system, showing a
// message box and waiting, so a run needs neither a device nor real time. Period() then plays the
// engine: it waits, copies the inputs to the outputs and ends the period. Recorded data arrives
// from inside the wait, where onWait_ advances the clock. Create() has to come first, as Period()
// uses module_ unchecked, and fake_ settings and boxes_ carry over from one module to the next
// within a test.
class WaveTest : public ::testing::Test {
protected:
    CWaveInOut& Module() {
        CWaveInOut::Hooks hooks;
        hooks.load = [this](const platform::RegistryKey*) {
            // The module owns its system; the test keeps reaching the same fake.
            struct Forward final : wv::WaveSystem {
                explicit Forward(wv::FakeWaveSystem& f) : fake(f) {}
                wv::MMRESULT GetCaps(UINT d, bool in, wv::WaveCaps* c) override {
                    return fake.GetCaps(d, in, c);
                }
                wv::MMRESULT Open(std::unique_ptr<wv::WaveStream>* out, UINT d, bool in,
                                  const wv::WaveFormat* f, wv::WaveCallback cb, ULONG_PTR i,
                                  DWORD flags) override {
                    return fake.Open(out, d, in, f, cb, i, flags);
                }
                // A reference to the fixture's fake_, which is declared before module_ and so is
                // destroyed after the module that owns this forwarder.
                wv::FakeWaveSystem& fake;
            };
            return std::make_unique<Forward>(fake_);
        };
        hooks.box = [this](const std::u16string& text, const std::u16string& caption, UINT) {
            boxes_.push_back(caption + u": " + text);
        };
        // Returns 0 for stop, 1 for a ready buffer and 2 when neither event is set, which plays
        // the part of a wait that ran out. Stop is tested before onWait_ runs, so the clock stands
        // still for a module that is closing, and ready is reset so that one signal ends one wait.
        hooks.wait = [this](platform::Event& stop, platform::Event& ready, ULONG) {
            ++waits_;
            if (stop.IsSet()) return 0;
            if (onWait_) onWait_();
            if (ready.IsSet()) {
                ready.Reset();
                return 1;
            }
            return 2;
        };
        module_ = std::make_unique<CWaveInOut>(&owner_, hooks);
        return *module_;
    }
    LONG Create() { return Module().Create(48000, 0, nullptr); }
    LONG Period() {
        const LONG waited = module_->WaitForPeriod();
        if (waited != kLivePeriodReady) return waited;
        auto& space = dsp::ProcessCoreAddressSpace();
        std::vector<ULONG> in, out;
        struct Lists {
            std::vector<ULONG>* in;
            std::vector<ULONG>* out;
        } lists{&in, &out};
        // The callback is a lambda without captures, so both lists reach it through the context
        // pointer. Kind 0 is an input; the rest are outputs.
        module_->EnumerateLives(
            [](void* c, ULONG kind, ULONG, ULONG, ULONG address, ULONG, LONG) -> LONG {
                auto* l = static_cast<Lists*>(c);
                (kind == 0 ? l->in : l->out)->push_back(address);
                return 0;
            },
            &lists);
        // Input c is copied to output c for as many pairs as exist. With no inputs, as after a
        // refused WaveIn, nothing is copied.
        for (std::size_t c = 0; c < in.size() && c < out.size(); ++c) {
            const auto* src = space.ToObject<LiveRouterEntry>(in[c]);
            const auto* dst = space.ToObject<LiveRouterEntry>(out[c]);
            if (c == 0) {
                // The sizes follow the owner's frame of 64 samples: 64 floats of 4 bytes, 256
                // bytes a channel.
                const auto* heard = static_cast<const float*>(space.ToPointer(src->buffer, 64 * 4, 4));
                heard_.insert(heard_.end(), heard, heard + 64);
            }
            std::memcpy(space.ToPointer(dst->buffer, 64 * 4, 4),
                        space.ToPointer(src->buffer, 64 * 4, 4), 64 * 4);
        }
        return module_->EndPeriod();
    }

    asio_test::Owner owner_{64};
    wv::FakeWaveSystem fake_;
    std::unique_ptr<CWaveInOut> module_;
    std::vector<std::u16string> boxes_;
    int waits_ = 0;
    std::vector<float> heard_;
    // Left empty, time stands still and the wait hook can only report a timeout or an event
    // already set.
    std::function<void()> onWait_;
};

TEST_F(WaveTest, BufferSizesAndFlushEvery69thPeriod) {
    ASSERT_EQ(Create(), 0);
    // An output buffer is 69 periods of 64 frames, 4416; a recorded one is 276 periods, 17664, or
    // four output buffers. So the 69th period fills the first output buffer and the 138th the
    // second.
    EXPECT_EQ(module_->OutputBufferLength(), 4416u);
    EXPECT_EQ(module_->InputBufferLength(), 17664u);
    ASSERT_EQ(module_->Start(), 0);
    onWait_ = [&] { fake_.Advance(17664); };
    for (int i = 0; i < 68; ++i) ASSERT_EQ(Period(), 0);
    EXPECT_EQ(module_->Flushes(), 0u);
    ASSERT_EQ(Period(), 0);
    EXPECT_EQ(module_->Flushes(), 1u);
    for (int i = 0; i < 69; ++i) ASSERT_EQ(Period(), 0);
    EXPECT_EQ(module_->Flushes(), 2u);
}

TEST_F(WaveTest, BothDirectionsOpenTwoChannelsOrNone) {
    // One channel gives none, two give two, and four still give two.
    for (const auto& [channels, expected] : {std::pair{WORD{1}, 0u}, {WORD{2}, 2u}, {WORD{4}, 2u}}) {
        fake_.outputChannels = channels;
        fake_.inputChannels = channels;
        ASSERT_EQ(Create(), 0);
        EXPECT_EQ(module_->GetInputCount(), expected) << channels;
        EXPECT_EQ(module_->GetOutputCount(), expected) << channels;
    }
    // No output device: Start refuses with 61.
    fake_.outputChannels = 1;
    fake_.inputChannels = 2;
    ASSERT_EQ(Create(), 0);
    EXPECT_EQ(module_->Start(), 61);
}

TEST_F(WaveTest, RefusedWaveInOpensShowTheirTextAndStartGoesOn) {
    const std::pair<wv::MMRESULT, std::u16string> cases[] = {
        {2, u"Specified device identifier is out of range."},
        {4, u"Specified ressource is already allocated."},
        {6, u"No device driver is present."},
        {7, u"Unable to allocate or lock memory."},
        {32, u"Attempted to open with an unsupported waveform-audio format."},
        {1, u""},
    };
    for (const auto& [code, text] : cases) {
        boxes_.clear();
        // The flag selects the direction: true refuses the input open, which leaves Start at 0
        // without recording; false, further down, refuses the output, which makes Start return 61.
        fake_.FailOpen(true, code);
        ASSERT_EQ(Create(), 0);
        EXPECT_EQ(module_->Start(), 0) << code;
        EXPECT_FALSE(module_->Recording());
        if (text.empty()) {
            EXPECT_TRUE(boxes_.empty()) << code;
        } else {
            EXPECT_EQ(boxes_, std::vector<std::u16string>{u"Error: open WaveIN: " + text});
        }
        module_->Stop();
    }
    fake_.FailOpen(false, wv::MMSYSERR_ALLOCATED);
    ASSERT_EQ(Create(), 0);
    EXPECT_EQ(module_->Start(), 61);
}

// Recorded buffers reach the engine in the order they completed, even when several complete
// before the engine wakes and the requeued headers no longer complete in array order.
TEST_F(WaveTest, RecordedBuffersAreTakenInCompletionOrder) {
    // The 16-bit counter wraps at 65536, a multiple of 0x4000, so the masked ramp runs on without
    // a break: 65535 gives 16383 and the next value gives 0.
    std::uint16_t next = 0;
    fake_.source = [&](std::uint8_t* out, DWORD bytes) {
        auto* s = reinterpret_cast<std::int16_t*>(out);
        for (DWORD i = 0; i < bytes / 4; ++i, ++next) {
            s[2 * i] = static_cast<std::int16_t>(next & 0x3FFF);
            s[2 * i + 1] = static_cast<std::int16_t>(next & 0x3FFF);
        }
    };
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(module_->Start(), 0);
    // Three buffers at once, then the engine works through them; again, several times.
    onWait_ = [&] { fake_.Advance(3 * 17664); };
    // Twelve recorded buffers of 276 periods, so four rounds of three.
    for (int i = 0; i < 276 * 12; ++i) ASSERT_EQ(Period(), 0);
    ASSERT_EQ(heard_.size(), 276u * 12 * 64);
    for (std::size_t i = 1; i < heard_.size(); ++i) {
        // Scaling by 32768 brings back the 16-bit sample. A skipped buffer would show, as 17664
        // frames move the ramp on by 1280 modulo 16384.
        const int now = static_cast<int>(heard_[i] * 32768.0F);
        const int before = static_cast<int>(heard_[i - 1] * 32768.0F);
        ASSERT_EQ(now, (before + 1) & 0x3FFF) << i;
    }
    EXPECT_EQ(module_->LateBuffers(), 0u);
}

TEST_F(WaveTest, WithoutRecordingTheEngineRunsOnSilenceAndPlays) {
    fake_.FailOpen(true, wv::MMSYSERR_ALLOCATED);
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(module_->Start(), 0);
    onWait_ = [&] { fake_.Advance(4416); };
    for (int i = 0; i < 69 * 8; ++i) ASSERT_EQ(Period(), 0);
    // Eight buffers were filled; six of them, at 4 bytes a frame, must have been played, which
    // leaves room for two still queued.
    EXPECT_GE(fake_.Played().size(), 4416u * 4 * 6);
    EXPECT_EQ(module_->DroppedBuffers(), 0u);
    module_->Close();
    LONG last = 0;
    for (int i = 0; i < 69 * 2 && last == 0; ++i) last = Period();
    EXPECT_EQ(last, kLiveStopping);
}

TEST_F(WaveTest, AStalledRecordingGivesSilenceAndCloseEndsTheWait) {
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(module_->Start(), 0);
    ASSERT_EQ(Period(), 0);  // nothing recorded: the bounded wait ends in silence
    EXPECT_EQ(module_->LateBuffers(), 1u);
    module_->Close();
    LONG last = 0;
    // Closing need not end the very next period, but it must do so within one recorded buffer, 276
    // periods.
    for (int i = 0; i < 276 && last == 0; ++i) last = Period();
    EXPECT_EQ(last, kLiveStopping);
}

}  // namespace
}  // namespace kivo
