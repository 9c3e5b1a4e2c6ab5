// Wake-up latency of the engine master thread: how late after the start of each period the
// master is running, over 10,000 periods of 32 samples at 48 kHz, with a kernel spread over
// every processor. Beside it, in the same run, a bare clock_nanosleep loop at the same priority
// on the same processor: what the machine allows at best. Reported as p50, p99 and max in
// microseconds, with the engine's figures over the bare loop's as ratios.
//
// Without real-time rights (no CAP_SYS_NICE) both run at normal priority and say so in the log.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "platform/rtx/affinity.h"
#include "platform/rtx/priority.h"
#include "platform/sync/thread.h"
#include "vorak/engine_master.h"
#include "vorak/tests/host_kernel.h"
#include "vorak/tests/fake_io_devices_manager.h"

namespace {

constexpr std::size_t kPeriods = 10'000;
constexpr std::int64_t kPeriodNs = 32LL * 1'000'000'000 / 48'000;

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Figures Summarise(std::vector<std::int64_t> samples) {
    Figures f;
    if (samples.empty()) return f;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        return static_cast<double>(samples[static_cast<std::size_t>(q * (samples.size() - 1))]) / 1000.0;
    };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    f.max = static_cast<double>(samples.back()) / 1000.0;
    return f;
}

unsigned Processor() {
    DWORD_PTR mask = 1;
    platform::rtx::RtGetProcessAffinityMask(&mask, nullptr);
    return static_cast<unsigned>(std::countr_zero(static_cast<std::uint64_t>(mask)));
}

Figures g_bare;

void Report(benchmark::State& state, const Figures& f) {
    state.counters["p50_us"] = f.p50;
    state.counters["p99_us"] = f.p99;
    state.counters["max_us"] = f.max;
}

// The machine's limit: one thread sleeping to each period's start and nothing else.
void BM_BareClockNanosleep(benchmark::State& state) {
    std::vector<std::int64_t> lateness(kPeriods);
    for (auto _ : state) {
        auto thread = platform::Thread::Start(
            [&]() -> DWORD {
                timespec next{};
                clock_gettime(CLOCK_MONOTONIC, &next);
                for (std::size_t i = 0; i < kPeriods; ++i) {
                    next.tv_nsec += kPeriodNs;
                    while (next.tv_nsec >= 1'000'000'000) {
                        next.tv_nsec -= 1'000'000'000;
                        ++next.tv_sec;
                    }
                    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
                    }
                    timespec now{};
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    lateness[i] = (now.tv_sec - next.tv_sec) * 1'000'000'000LL +
                                  (now.tv_nsec - next.tv_nsec);
                }
                return 0;
            },
            platform::ThreadOptions().Suspended().Name("bare loop"));
        platform::rtx::PinThreadToProcessor(thread->Ref(), Processor());
        platform::rtx::SetRealTimePriority(thread->Ref(), vorak::CNativeAudioEngine::kMasterPriority);
        thread->Resume();
        thread->Join();
    }
    g_bare = Summarise(lateness);
    Report(state, g_bare);
}

// The engine's master thread, woken by the paced manager, running a kernel over every core.
void BM_EngineMasterWake(benchmark::State& state) {
    Figures engine;
    for (auto _ : state) {
        vorak::test::FakeIODevicesLog log;
        vorak::test::FakeIODevicesManager devices(log);
        const BYTE setup[vorak::kIODevicesSetupSize] = {};
        devices.Init({}, setup, 32);
        devices.RecordLatencies(kPeriods);
        devices.HoldAfter(kPeriods);

        // The kernel's memory outlives the engine that reads it.
        vorak::test::HostMemory host;
        vorak::test::HostKernel kernel(host,
                                       dsp::kStageInputPatchLevels | dsp::kStageMixer |
                                           dsp::kStageOutputGain,
                                       64, 64);
        vorak::NativeAudioEngineOptions options;
        options.stages = &vorak::test::RecordingStages();
        options.masterProcessor = Processor();
        vorak::CNativeAudioEngine master(options);
        if (master.Init(&devices) != S_OK) {
            state.SkipWithError("the engine did not start");
            return;
        }
        master.AddKernel(kernel.address, 1);
        devices.Start();
        if (!devices.WaitHeld(std::chrono::minutes(5))) {
            state.SkipWithError("the periods did not end");
            return;
        }
        const auto latencies = devices.Latencies();
        engine = Summarise({latencies.begin(), latencies.end()});
        state.counters["overruns"] = static_cast<double>(master.Overruns());
    }
    Report(state, engine);
    if (g_bare.p50 > 0) state.counters["p50_ratio"] = engine.p50 / g_bare.p50;
    if (g_bare.p99 > 0) state.counters["p99_ratio"] = engine.p99 / g_bare.p99;
    if (g_bare.max > 0) state.counters["max_ratio"] = engine.max / g_bare.max;
    std::printf("master wake-up p50 %.1f us, p99 %.1f us, max %.1f us; bare clock_nanosleep p50 "
                "%.1f us, p99 %.1f us, max %.1f us; ratio p50 %.2f, p99 %.2f, max %.2f\n",
                engine.p50, engine.p99, engine.max, g_bare.p50, g_bare.p99, g_bare.max,
                g_bare.p50 > 0 ? engine.p50 / g_bare.p50 : 0, g_bare.p99 > 0 ? engine.p99 / g_bare.p99 : 0,
                g_bare.max > 0 ? engine.max / g_bare.max : 0);
}

// The bare loop first: the engine's ratios are taken against it.
BENCHMARK(BM_BareClockNanosleep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineMasterWake)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
