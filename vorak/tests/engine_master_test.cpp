#include "vorak/engine_master.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include <pthread.h>

#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "vorak/cpu_monitor.h"
#include "vorak/perf_measure.h"
#include "vorak/tests/engine_fixture.h"

namespace vorak {
namespace {

using test::EngineTest;
using test::HostKernel;
using test::Recorder;
using test::Stage;
using testing::HasSubstr;

constexpr std::uint32_t kAllStages = dsp::kStageInputPatchLevels | dsp::kStagePreMix |
                                     dsp::kStageMixer | dsp::kStagePostMix |
                                     dsp::kStageOutputGain | dsp::kStageInsertSend |
                                     dsp::kStageInsertReturn;

TEST_F(EngineTest, ThreadsAreLaidOutByTheMaskAndTheReservation) {
    StartEngine(0b1111);
    ASSERT_EQ(engine_->WorkingThreadCount(), 4u);
    EXPECT_TRUE(engine_->WorkingThread(0)->IsSynchronous());
    for (std::size_t slot = 1; slot < 4; ++slot) {
        EXPECT_FALSE(engine_->WorkingThread(slot)->IsSynchronous());
        EXPECT_EQ(engine_->WorkingThread(slot)->Core(), static_cast<int>(slot));
    }
    EXPECT_THAT(Console(), HasSubstr("will run synchronously from calling thread; on Core 0\n"));
    Run(1);
    EXPECT_THAT(Console(), HasSubstr("Audio Engine Master Thread ID = "));
    engine_.reset();
    EXPECT_THAT(console_, HasSubstr("[  AudioEngine Thread is terminated ]\n"));
    EXPECT_THAT(console_, HasSubstr("[ CNativeAudioEngineWorkingThread[3] Task is terminated ]\n"));
    EXPECT_THAT(console_, HasSubstr("[  AudioEngine Background Thread is terminated ]\n"));
}

TEST_F(EngineTest, OneProcessorRunsInlineWhateverTheReservation) {
    StartEngine(0b1, /*reserveCore=*/true);
    ASSERT_EQ(engine_->WorkingThreadCount(), 1u);
    EXPECT_TRUE(engine_->WorkingThread(0)->IsSynchronous());
    EXPECT_THAT(Console(), testing::Not(HasSubstr("will not be used")));
}

// The passes a stage mask makes: the input pass takes its stages on every core with strips,
// the output pass its stages on every core with buses, and only after the whole input pass.
TEST_F(EngineTest, StagesRunInTheirPassByTheMask) {
    struct Case {
        std::uint32_t mask;
        std::vector<Stage> input;
        std::vector<Stage> output;
    };
    using enum Stage;
    const Case cases[] = {
        {kAllStages,
         {kInputPatch, kPreMix0, kInsertSend, kPreMix1},
         {kMixer, kPostMix0, kInsertReturn, kOutputGain}},
        {dsp::kStageInputPatchLevels | dsp::kStageMixer, {kInputPatch}, {kMixer}},
        {dsp::kStageMixer | dsp::kStageOutputGain, {}, {kMixer, kOutputGain}},
        {dsp::kStagePreMix, {kPreMix0, kPreMix1}, {}},
    };
    StartEngine(0b111);
    // Strips on cores 0 and 1 only, buses on all three.
    HostKernel kernel(host_, 0, 2, 3);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    ASSERT_EQ(kernel.state->coreSlices[2].inputCount, 0u);
    Recorder().keep = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
        kernel.state->stageMask = c.mask;
        {
            std::lock_guard guard(Recorder().lock);
            Recorder().sequence.clear();
        }
        Run(1);
        std::lock_guard guard(Recorder().lock);
        const auto& sequence = Recorder().sequence;
        const auto isInput = [&](Stage s) {
            return std::find(c.input.begin(), c.input.end(), s) != c.input.end();
        };
        // Every input stage's call comes before every output stage's.
        const auto firstOutput = std::find_if(sequence.begin(), sequence.end(),
                                              [&](const auto& call) { return !isInput(call.stage); });
        EXPECT_TRUE(std::all_of(firstOutput, sequence.end(),
                                [&](const auto& call) { return !isInput(call.stage); }));
        for (std::uint32_t core = 0; core < 3; ++core) {
            std::vector<Stage> input;
            std::vector<Stage> output;
            for (const auto& call : sequence) {
                if (call.core != core) continue;
                (isInput(call.stage) ? input : output).push_back(call.stage);
            }
            EXPECT_EQ(input, core < 2 ? c.input : std::vector<Stage>{}) << "core " << core;
            EXPECT_EQ(output, c.output) << "core " << core;
        }
    }
}

TEST_F(EngineTest, KernelsRunInPriorityOrder) {
    StartEngine(0b1);
    HostKernel a(host_, dsp::kStageMixer, 1, 1);
    HostKernel b(host_, dsp::kStageMixer, 1, 1);
    ASSERT_EQ(engine_->AddKernel(a.address, 5), S_OK);
    ASSERT_EQ(engine_->AddKernel(b.address, 3), S_OK);
    Recorder().keep = true;
    auto order = [&] {
        std::vector<std::uint32_t> mixers;
        std::lock_guard guard(Recorder().lock);
        for (const auto& call : Recorder().sequence) mixers.push_back(call.record);
        Recorder().sequence.clear();
        return mixers;
    };
    Run(1);
    EXPECT_THAT(order(), testing::ElementsAre(b.state->mixer, a.state->mixer));
    ASSERT_EQ(engine_->ChangeKernelPriority(a.address, 1), S_OK);
    Run(1);
    EXPECT_THAT(order(), testing::ElementsAre(a.state->mixer, b.state->mixer));
    ASSERT_EQ(engine_->DelKernel(a.address), S_OK);
    Run(1);
    EXPECT_THAT(order(), testing::ElementsAre(b.state->mixer));
}

// A thousand periods over four cores: each core is called once a period in each pass it has
// channels for, never in a pass it has none for, and never before the input pass is over.
TEST_F(EngineTest, AThousandPeriodsCallEachCoreOncePerPassItHasWorkIn) {
    constexpr std::uint64_t kPeriods = 1000;
    StartEngine(0b1111);
    devices_->SetPeriod(std::chrono::microseconds(500));
    // Strips on three cores, buses on four.
    HostKernel kernel(host_, dsp::kStageInputPatchLevels | dsp::kStageMixer, 3, 8);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    ASSERT_EQ(kernel.state->coreSlices[3].inputCount, 0u);

    std::atomic<std::uint64_t> early{0};
    std::atomic<std::uint64_t> inputs{0};
    std::atomic<std::uint64_t> outputs{0};
    Recorder().hook = [&](Stage stage, std::uint32_t) {
        if (stage == test::kInputPatch) {
            inputs.fetch_add(1);
        } else {
            // This period's output call n: all three input calls of it are done.
            const std::uint64_t period = outputs.fetch_add(1) / 4;
            if (inputs.load() != (period + 1) * 3) early.fetch_add(1);
        }
    };
    Run(kPeriods);

    for (std::uint32_t core = 0; core < 4; ++core) {
        SCOPED_TRACE(core);
        EXPECT_EQ(Recorder().Count(test::kInputPatch, core), core < 3 ? kPeriods : 0);
        EXPECT_EQ(Recorder().Count(test::kMixer, core), kPeriods);
    }
    EXPECT_EQ(early.load(), 0u);
    // The rings moved once a period.
    const std::uint32_t period = 16 * kernel.state->blocksPerPeriod;
    EXPECT_EQ(kernel.state->mainRingPosition, kPeriods * period % kernel.state->mainRingLength);
    // The manager saw one wake a period and one frame a wake.
    EXPECT_EQ(devices_->counts.readInputs.load(), kPeriods);
    EXPECT_EQ(devices_->counts.prepareFrames.load(), kPeriods);
    EXPECT_EQ(devices_->counts.endOfFrames.load(), kPeriods);
    EXPECT_EQ(engine_->Instance()->sampleTime, (kPeriods - 1) * devices_->GetFrameLength());
    EXPECT_EQ(engine_->Overruns(), 0u);
}

// Every thread a period wakes counts in the engine's load: the background thread's wake and
// pass as well as the master's.
namespace {
std::atomic<bool> g_masterMeasured{false};
std::atomic<bool> g_backgroundMeasured{false};
}  // namespace

TEST_F(EngineTest, TheBackgroundThreadsUseIsTheEnginesLoadAsTheMastersIs) {
    g_masterMeasured = false;
    g_backgroundMeasured = false;
    const PerfClocks previous = PerfMeasure().SetClocks(
        {[]() noexcept -> ULONGLONG { return 1'000'000'000; },
         []() noexcept -> ULONGLONG {
             char name[16] = {};
             pthread_getname_np(pthread_self(), name, sizeof name);
             if (std::string_view(name) == "engine master") g_masterMeasured = true;
             if (std::string_view(name) == "engine bg") g_backgroundMeasured = true;
             thread_local ULONGLONG used = 0;
             return used += 1'000'000;
         }});
    CPUMonitor monitor(CPUMonitor::Ticks::Manual);
    ASSERT_EQ(monitor.Init(250), S_OK);
    ASSERT_EQ(monitor.Start(), S_OK);
    StartEngine(0b1);
    HostKernel kernel(host_, dsp::kStageMixer, 2, 2);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    Run(20);
    // The background pass follows the periods on a thread of its own.
    for (int spin = 0; !g_backgroundMeasured.load() && spin < 10'000; ++spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(g_masterMeasured.load());
    EXPECT_TRUE(g_backgroundMeasured.load());
    engine_.reset();
    monitor.Stop();
    PerfMeasure().SetClocks(previous);
}

// The deadline is counted in periods: its span follows the period's length through a rate change.
TEST_F(EngineTest, TheWorkerDeadlineIsTwoPeriodsOfTheCurrentRate) {
    StartEngine(0b11, false, 32, 2);
    Run(1);
    // 32 samples at 48 kHz.
    EXPECT_EQ(engine_->WorkerDeadlineSpan(), 2 * 32 * 1'000'000'000LL / 48000);
    ASSERT_EQ(engine_->SetSamplingRate(96000, dsp::kAudioModePcm), S_OK);
    Run(1);
    // Twice the samples at twice the rate: the same span.
    EXPECT_EQ(engine_->WorkerDeadlineSpan(), 2 * 64 * 1'000'000'000LL / 96000);
    ASSERT_EQ(engine_->SetSamplingRate(44100, dsp::kAudioModePcm), S_OK);
    Run(1);
    EXPECT_EQ(engine_->WorkerDeadlineSpan(), 2 * 32 * 1'000'000'000LL / 44100);
}

// A working thread past its deadline is reported and never waited for: the periods go on, no
// stage runs beside the slice it may still be writing, and once it answers the kernels run again.
TEST_F(EngineTest, AnOverrunningThreadIsReportedAndThePeriodsGoOnWithoutIt) {
    // The held thread overruns whatever the deadline; a deadline of a tenth of a second or so
    // lets a thread that a loaded machine schedules late still reach its hook before it.
    StartEngine(0b11, false, 32, 150);
    HostKernel kernel(host_, dsp::kStageInputPatchLevels | dsp::kStageMixer, 2, 2);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    platform::Event gate(platform::ResetMode::Manual);
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::atomic<int> racing{0};
    Recorder().hook = [&](Stage stage, std::uint32_t core) {
        if (stage == test::kInputPatch && core == 1 && !released) {
            held = true;
            platform::WaitOne(gate);
        } else if (stage == test::kMixer && held && !released) {
            racing.fetch_add(1);
        }
    };
    Run(1);
    EXPECT_TRUE(held.load());
    EXPECT_EQ(engine_->Overruns(), 1u);
    EXPECT_THAT(Console(),
                HasSubstr("Audio Engine Working Thread on Core 1 overran its deadline of 150 "
                          "periods"));

    // The thread is still stopped: the following periods run, with the kernels left out, and
    // no bus it may still write is touched, not even to silence it.
    const auto bus = engine_->InternalBus(5);
    ASSERT_TRUE(bus);
    auto* live = static_cast<dsp::LiveEntry*>(CoreAddressSpace().ToPointer(*bus, 28, 4));
    ASSERT_NE(live, nullptr);
    auto* samples = static_cast<float*>(CoreAddressSpace().ToPointer(live->buffer, 32 * 4, 4));
    ASSERT_NE(samples, nullptr);
    std::fill(samples, samples + 32, 7.0f);
    live->writtenFlag = 0;
    live->counter = 0;
    Run(3);
    EXPECT_EQ(engine_->SkippedFrames(), 4u);
    // The host hears of the frames left out once, as lost audio.
    DWORD status = 0;
    EXPECT_EQ(engine_->GetDropStatus(&status), S_OK);
    EXPECT_EQ(status & 1u, 1u);
    EXPECT_EQ(engine_->GetDropStatus(&status), S_OK);
    EXPECT_EQ(status & 1u, 0u);
    EXPECT_TRUE(std::all_of(samples, samples + 32, [](float s) { return s == 7.0f; }));
    EXPECT_EQ(live->counter, 0u);
    EXPECT_EQ(Recorder().Count(test::kMixer, 1), 0u);

    released = true;
    gate.Set();
    // Back to work as soon as it has answered; how many periods that takes is the machine's.
    for (int i = 0; i < 10000 && Recorder().Count(test::kMixer, 1) == 0; ++i) Run(1);
    EXPECT_EQ(Recorder().Count(test::kMixer, 1), 1u);
    EXPECT_EQ(racing.load(), 0);
    EXPECT_EQ(engine_->Overruns(), 1u);
}

TEST_F(EngineTest, UnwrittenBusesAreSilencedTwiceThenLeftAlone) {
    StartEngine(0b1);
    const auto address = engine_->InternalBus(5);
    ASSERT_TRUE(address);
    auto* live = static_cast<dsp::LiveEntry*>(CoreAddressSpace().ToPointer(*address, 28, 4));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->offsetIndex, dsp::kOffsetInternalBus);
    EXPECT_EQ(live->runningIndex, 5u);
    auto* samples = static_cast<float*>(CoreAddressSpace().ToPointer(live->buffer, 32 * 4, 4));
    ASSERT_NE(samples, nullptr);
    auto fill = [&](float value) { std::fill(samples, samples + 32, value); };
    auto all = [&](float value) { return std::all_of(samples, samples + 32, [&](float s) { return s == value; }); };

    fill(7);
    Run(1);
    EXPECT_TRUE(all(0));
    EXPECT_EQ(live->counter, 1u);
    fill(7);
    Run(1);
    EXPECT_TRUE(all(0));
    EXPECT_EQ(live->counter, 2u);
    fill(7);
    Run(1);
    EXPECT_TRUE(all(7)) << "left alone after two silent periods";

    // A writer starts the count again.
    HostKernel kernel(host_, dsp::kStageMixer, 1, 1);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    Recorder().hook = [&](Stage, std::uint32_t) { live->writtenFlag = 1; };
    Run(1);
    EXPECT_EQ(live->counter, 0u);
    Recorder().hook = nullptr;
    ASSERT_EQ(engine_->DelKernel(kernel.address), S_OK);

    // DSD silence is 0x55 in every byte, over the frame at the DSD rate (eight buses' worth).
    ASSERT_EQ(engine_->SetSamplingRate(2822400, dsp::kAudioModeDsd64), S_OK);
    Run(1);
    const auto* bus0 = static_cast<const dsp::LiveEntry*>(
        CoreAddressSpace().ToPointer(engine_->InternalBus(0).value_or(0), 28, 4));
    ASSERT_NE(bus0, nullptr);
    const auto* bytes =
        static_cast<const BYTE*>(CoreAddressSpace().ToPointer(bus0->buffer, 32 * 8 * 4, 4));
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(std::all_of(bytes, bytes + 32 * 8 * 4, [](BYTE b) { return b == 0x55; }));
    EXPECT_FALSE(engine_->InternalBus(CNativeAudioEngine::kInternalBuses));
}

TEST_F(EngineTest, RateChangesReachTheInstanceAndTheManager) {
    StartEngine(0b1, false, 64);
    ASSERT_EQ(engine_->SetSamplingRate(352800, dsp::kAudioModeDxd), S_OK);
    EXPECT_EQ(engine_->Instance()->mode, dsp::kAudioModeDxd);
    EXPECT_EQ(devices_->GetFrameLength(), 512u);
    EXPECT_THAT(log_.calls, testing::Contains("SetSamplingRate"));
    EXPECT_GT(devices_->counts.clearLivesOut.load(), 0u);
    Run(1);

    // Frames the DSD sources could not be decimated for are refused before anything changes.
    engine_.reset();
    log_.calls.clear();
    StartEngine(0b1, false, 128);
    EXPECT_EQ(engine_->SetSamplingRate(352800, dsp::kAudioModeDxd), E_INVALIDARG);
    EXPECT_EQ(engine_->Instance()->mode, dsp::kAudioModePcm);
    EXPECT_THAT(log_.calls, testing::Not(testing::Contains("SetSamplingRate")));
    EXPECT_THAT(Console(), HasSubstr("too long for DXD"));
    // A rate of no family is checked at the longest frame it could bring.
    EXPECT_EQ(engine_->SetSamplingRate(100000, dsp::kAudioModeDxd), E_INVALIDARG);
    EXPECT_EQ(engine_->Instance()->mode, dsp::kAudioModePcm);
    // At a plain rate the same frames are fine.
    EXPECT_EQ(engine_->SetSamplingRate(96000, dsp::kAudioModePcm), S_OK);
}

// A bridge whose rate change can be held, and which counts the frames it was in.
class GatedBridge final : public IRtxEngineHostInsert {
public:
    void SetSamplingRate(DWORD, DWORD) override {
        inRateChange = true;
        if (holdRateChange) platform::WaitOne(gate);
        inRateChange = false;
    }
    bool ReadDropStatus(bool) override { return false; }
    void ProcessFrame(ULONGLONG) override {
        if (inRateChange) framesBesideARateChange.fetch_add(1);
        frames.fetch_add(1);
    }
    void EndFrame() override {}

    platform::Event gate{platform::ResetMode::Manual};
    std::atomic<bool> holdRateChange{false};
    std::atomic<bool> inRateChange{false};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> framesBesideARateChange{0};
};

// The periods never wait for a command thread: while one is stuck inside a rate change (the
// engine lock held, the bridges being cleared) the periods go on, left out rather than waited
// in, and no frame runs beside the change.
TEST_F(EngineTest, PeriodsGoOnWhileACommandIsStuckInARateChange) {
    StartEngine(0b1);
    GatedBridge bridge;
    ASSERT_EQ(engine_->AttachHostInsert(&bridge), S_OK);
    Run(2);
    EXPECT_EQ(bridge.frames.load(), 2u);

    bridge.holdRateChange = true;
    std::thread command([&] { engine_->SetSamplingRate(96000, dsp::kAudioModePcm); });
    while (!bridge.inRateChange) std::this_thread::yield();
    Run(5);
    EXPECT_EQ(engine_->PausedWakes(), 5u);
    EXPECT_EQ(bridge.frames.load(), 2u);
    bridge.gate.Set();
    command.join();
    Run(3);
    EXPECT_EQ(bridge.frames.load(), 5u);
    EXPECT_EQ(bridge.framesBesideARateChange.load(), 0u);
}

// Bridges swapped and rates changed in a tight loop while the periods run: a bridge is never
// used after the swap that removed it has returned (ASan), and the periods all complete.
TEST_F(EngineTest, BridgesSwappedAndRatesChangedWhileThePeriodsRun) {
    constexpr std::uint64_t kPeriods = 2000;
    StartEngine(0b11);
    devices_->SetPeriod(std::chrono::microseconds(50));
    HostKernel kernel(host_, dsp::kStageInputPatchLevels | dsp::kStageMixer, 2, 2);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> swaps{0};
    std::thread command([&] {
        int round = 0;
        while (!stop) {
            auto bridge = std::make_unique<GatedBridge>();
            engine_->AttachHostInsert(bridge.get());
            engine_->SetSamplingRate(round++ % 2 == 0 ? 96000 : 48000, dsp::kAudioModePcm);
            engine_->AttachHostInsert(nullptr);
            bridge.reset();  // freed at once: no wake may still hold it
            swaps.fetch_add(1);
        }
    });
    devices_->Allow(kPeriods);
    ASSERT_TRUE(devices_->WaitHeld());
    stop = true;
    command.join();
    EXPECT_EQ(engine_->Periods(), kPeriods);
    EXPECT_GT(swaps.load(), 0u);
    EXPECT_EQ(engine_->Overruns(), 0u);
}

TEST_F(EngineTest, DropStatusAndBoardLives) {
    StartEngine(0b1);
    DWORD status = 0xFF;
    EXPECT_EQ(engine_->GetDropStatus(nullptr), E_FAIL);
    EXPECT_EQ(engine_->GetDropStatus(&status), S_OK);
    EXPECT_EQ(status, 0u);
    devices_->SetDropped();
    EXPECT_EQ(engine_->GetDropStatus(&status), S_OK);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(devices_->dropReads, 1);
    EXPECT_EQ(engine_->GetDropStatus(&status), S_OK);
    EXPECT_EQ(status, 0u);

    const BYTE table[] = {1, 2, 3};
    log_.calls.clear();
    EXPECT_EQ(engine_->SetBoardLives(table), S_OK);
    EXPECT_THAT(log_.calls, testing::ElementsAre("SetBoardLives", "SetupLives"));
    EXPECT_THAT(log_.boardLives, testing::ElementsAre(1, 2, 3));
    devices_->boardLivesResult = E_INVALIDARG;
    log_.calls.clear();
    EXPECT_EQ(engine_->SetBoardLives(table), E_INVALIDARG);
    EXPECT_THAT(log_.calls, testing::ElementsAre("SetBoardLives"));
}

TEST_F(EngineTest, EffectContextHoldsTheFramesStampAndOffsets) {
    StartEngine(0b1);
    const CoreAddress address = engine_->EffectContextAddress();
    const auto* context =
        static_cast<const EffectContext*>(CoreAddressSpace().ToPointer(address, 8, 4));
    ASSERT_NE(context, nullptr);
    const auto* stamp = static_cast<const std::uint32_t*>(CoreAddressSpace().ToPointer(context->stamp, 4, 4));
    const auto* offsets = static_cast<const std::int32_t*>(
        CoreAddressSpace().ToPointer(context->offsetTable, 4 * dsp::kOffsetTableSize, 4));
    ASSERT_NE(stamp, nullptr);
    ASSERT_NE(offsets, nullptr);
    ASSERT_EQ(engine_->SetSamplingRate(2822400, dsp::kAudioModeDsd64), S_OK);
    HostKernel kernel(host_, dsp::kStageMixer, 1, 1);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    engine_->Instance()->offsets[dsp::kOffsetPlayback] = 96;
    Run(1);
    EXPECT_EQ(*stamp, dsp::kAudioModeDsd64);
    EXPECT_EQ(offsets[dsp::kOffsetPlayback], 96);
}

}  // namespace
}  // namespace vorak
