// The mixer module's purge of silent crosspoints, which the back-end runs on every sync
// interrupt, on a 256 x 255 mixer with one crosspoint in ten linked, beside a plain walk of the
// whole target table that looks at every crosspoint. The skip rows let the purge visit only the
// linked ones; the ratio is printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "kivo/tmcontrol/host_kernel.h"
#include "kivo/tmcontrol/host_memory_allocation.h"
#include "kivo/tmcontrol/host_mixer_module.h"

namespace {

constexpr std::uint32_t kStrips = 256;
constexpr std::uint32_t kBuses = 255;

struct Studio {
    kivo::CHostMemoryAllocation memory;
    kivo::CHostKernel kernel;
    std::unique_ptr<kivo::CHostMixerModule> mixer;
    bool ready = false;

    Studio() {
        kernel.SetSize(kStrips, kBuses, kivo::kHostPlatformNative);
        kernel.SetMemoryAllocator(&memory);
        if (kernel.CreateKernel(0x3E6, 64, 48000, 0) != 0) return;
        mixer = std::make_unique<kivo::CHostMixerModule>(&kernel);
        std::uint32_t word = 0;
        dsp::GetKernelEntryPoint(5, &word);
        if (kernel.RegisterFilter(mixer.get(), word) != 0 || mixer->Record() == nullptr) return;
        // One crosspoint in ten linked; half of them fading out (target 0, still sounding), so
        // the purge looks at them and keeps them.
        std::mt19937 random(7);
        const dsp::MixerRecord& r = *mixer->Record();
        auto* current = static_cast<float*>(kernel.Binding().Map(
            r.currentGains, std::size_t{kStrips} * (kBuses + 1) * sizeof(float)));
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            for (std::uint32_t b = 0; b < kBuses; ++b) {
                if (random() % 10 != 0) continue;
                mixer->SetGainRamped(s, b, 0.5f, 0);
                current[s * (kBuses + 1) + b] = 0.5f;
                if (random() % 2 == 0) mixer->SetGainRamped(s, b, 0.0f, 1000);
            }
        }
        ready = true;
    }
    ~Studio() {
        mixer.reset();
        kernel.DestroyKernel();
    }
};

Studio& TheStudio() {
    static Studio studio;
    return studio;
}

void Purge(benchmark::State& state) {
    Studio& studio = TheStudio();
    if (!studio.ready) {
        state.SkipWithError("no studio");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(studio.mixer->PurgeSilentCrosspoints());
}

// Every crosspoint of the target table, as a purge without skip rows would look at them.
void WholeTableWalk(benchmark::State& state) {
    Studio& studio = TheStudio();
    if (!studio.ready) {
        state.SkipWithError("no studio");
        return;
    }
    const dsp::MixerRecord& r = *studio.mixer->Record();
    auto& binding = studio.kernel.Binding();
    const auto* targets = static_cast<const float*>(
        binding.Map(r.targetGains, std::size_t{kStrips} * kBuses * sizeof(float)));
    const auto* current = static_cast<const float*>(
        binding.Map(r.currentGains, std::size_t{kStrips} * (kBuses + 1) * sizeof(float)));
    for (auto _ : state) {
        std::uint32_t silent = 0;
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            for (std::uint32_t b = 0; b < kBuses; ++b) {
                silent += targets[s * kBuses + b] == 0.0f && current[s * (kBuses + 1) + b] == 0.0f;
            }
        }
        benchmark::DoNotOptimize(silent);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            nanoseconds_[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        }
    }

    void PrintRatio() const {
        const auto purge = nanoseconds_.find("PurgeSilentCrosspoints");
        const auto walk = nanoseconds_.find("WholeTableWalk");
        if (purge == nanoseconds_.end() || walk == nanoseconds_.end() || walk->second <= 0.0) {
            return;
        }
        std::printf("\n%u strips x %u buses, 10 %% of the crosspoints linked\n", kStrips, kBuses);
        std::printf("%-20s %14s\n", "", "us/pass");
        std::printf("%-20s %14.3f\n", "purge", purge->second / 1e3);
        std::printf("%-20s %14.3f\n", "whole-table walk", walk->second / 1e3);
        std::printf("%-20s %14.2f\n", "ratio", purge->second / walk->second);
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("PurgeSilentCrosspoints", Purge)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("WholeTableWalk", WholeTableWalk)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
