// The native host control's own cost per period: its 384 lives, its kernel list and its passes,
// with studios whose kernels do nothing (states without modules), beside a loop that only clears
// the same lives' usage words and samples. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kivo/tmcontrol/host_codes.h"
#include "kivo/tmcontrol/host_control.h"
#include "kivo/tmcontrol/host_kernel.h"
#include "kivo/tmcontrol/host_memory_allocation.h"

namespace {

using kivo::CHostControl;
using kivo::CHostKernel;
using kivo::CHostMemoryAllocation;

// Studios without modules: the kernel dispatch finds no mixer and returns at once.
struct Studios {
    // Declared before kernels, so it is destroyed after them: each kernel is given this
    // allocator's address in Add.
    CHostMemoryAllocation memory;
    std::vector<std::unique_ptr<CHostKernel>> kernels;

    bool Add(CHostControl& control, std::uint32_t count, std::uint32_t frame) {
        for (std::uint32_t n = 0; n < count; ++n) {
            auto kernel = std::make_unique<CHostKernel>();
            kernel->SetSize(8, 4, kivo::kHostPlatformNative);
            if (kernel->SetMemoryAllocator(&memory) != 0) return false;
            if (kernel->CreateKernel(0x3E6, frame, 48000, 256) != 0) return false;
            if (control.AddModule(kernel->StateHandle(), n + 1) != 0) return false;
            // Moving the unique_ptr leaves the kernel at the same address; only its owner changes
            // after the handle has been registered.
            kernels.push_back(std::move(kernel));
        }
        return true;
    }
    void Remove(CHostControl& control) {
        for (auto& kernel : kernels) control.RemoveModule(kernel->StateHandle());
    }
};

// Building and removing the studios lie outside the timed loop, so only RunPeriod counts. With 0
// studios the figure is the control's fixed cost; subtracting it from the figure for 8 or 32
// leaves what the studios add.
void ControlPeriod(benchmark::State& state) {
    const auto studios = static_cast<std::uint32_t>(state.range(0));
    const auto frame = static_cast<std::uint32_t>(state.range(1));
    CHostControl control(frame);
    Studios graph;
    if (!graph.Add(control, studios, frame)) {
        state.SkipWithError("studio build failed");
        return;
    }
    for (auto _ : state) control.RunPeriod();
    // Needed before the function ends: graph is destroyed before control, and the kernels behind
    // the registered handles go with it.
    graph.Remove(control);
}

// Clears every live's usage words and samples, period after period.
void ClearLivesOnly(benchmark::State& state) {
    // range(0) is not read; it is registered as 0 so that the name has the same two-number form as
    // ControlPeriod's.
    const auto frame = static_cast<std::size_t>(state.range(1));
    std::vector<kivo::LiveRouterEntry> lives(kivo::kHostLiveCount);
    std::vector<float> samples(kivo::kHostLiveCount * frame);
    for (auto _ : state) {
        for (std::size_t i = 0; i < lives.size(); ++i) {
            lives[i].readFlag = 0;
            lives[i].writtenFlag = 0;
            std::memset(&samples[i * frame], 0, frame * sizeof(float));
        }
        // Without these the compiler could see that the samples are never read and drop the memset
        // calls.
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps nanoseconds per period: 12.5 us becomes 12.5 / 1e6 * 1e9 = 12500.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            nanoseconds_[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        }
    }

    // One clearing time per frame size is the divisor for all three studio counts. 12500 ns of
    // control against 5000 ns of clearing prints 12.500, 5.000 and 2.50. A missing control run
    // loses its row, a missing clearing run every row of that frame size.
    void PrintRatios() const {
        std::printf("\n%-8s %-7s %14s %14s %8s\n", "studios", "frame", "control us", "clear us",
                    "ratio");
        for (const long frame : {64L, 1024L}) {
            const auto clear = nanoseconds_.find(Name("ClearLivesOnly", 0, frame));
            if (clear == nanoseconds_.end() || clear->second <= 0.0) continue;
            for (const long studios : {0L, 8L, 32L}) {
                const auto control = nanoseconds_.find(Name("ControlPeriod", studios, frame));
                if (control == nanoseconds_.end()) continue;
                std::printf("%-8ld %-7ld %14.3f %14.3f %8.2f\n", studios, frame,
                            control->second / 1e3, clear->second / 1e3,
                            control->second / clear->second);
            }
        }
    }

private:
    // Rebuilds the library's own name, such as "ControlPeriod/8/64", for an exact lookup. An
    // option that adds a suffix to the name, such as UseRealTime, would make the lookup miss.
    static std::string Name(const char* function, long studios, long frame) {
        return std::string(function) + "/" + std::to_string(studios) + "/" + std::to_string(frame);
    }
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    // Gives six runs, every studio count at both frame sizes. The loops in PrintRatios repeat
    // these values by hand, so the two must change together.
    benchmark::RegisterBenchmark("ControlPeriod", ControlPeriod)
        ->ArgsProduct({{0, 8, 32}, {64, 1024}})
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ClearLivesOnly", ClearLivesOnly)
        ->ArgsProduct({{0}, {64, 1024}})
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
