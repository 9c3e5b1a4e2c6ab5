// The matrix mixer over 64 strips x 32 buses with every crosspoint active and ramping, at
// 32-sample periods, in ns per crosspoint-sample, beside a plain multiply-add loop over the same
// buffers and a plain eight-lane loop of the same ramped work (each crosspoint's gain stepping
// every sample, the gains kept for the next period) in the same run: the memory and arithmetic
// limit of the work. The mixer runs the version the processor's features choose; the ratios are
// printed at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/kernel_modules.h"
#include "dsp/kernel/mixer.h"

namespace {

constexpr std::uint32_t kStrips = 64;
constexpr std::uint32_t kBuses = 32;
constexpr std::uint32_t kBlocks = 2;
constexpr std::uint32_t kPeriod = 16 * kBlocks;  // 32 samples
constexpr std::uint32_t kRing = 4 * kPeriod;
constexpr double kCrosspointSamples = double{kStrips} * kBuses * kPeriod;

// One block of memory at a fixed core address, with a bump allocator.
class Arena final : public dsp::CoreAddressSpace {
public:
    static constexpr std::uint32_t kBase = 0x20000000;

    explicit Arena(std::size_t bytes)
        : bytes_(bytes), memory_(new (std::align_val_t{64}) unsigned char[bytes]()) {}
    ~Arena() { ::operator delete[](memory_, std::align_val_t{64}); }

    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override {
        if (address < kBase) return nullptr;
        const std::size_t offset = address - kBase;
        if (offset > bytes_ || bytes > bytes_ - offset) return nullptr;
        return memory_ + offset;
    }

    std::uint32_t Alloc(std::size_t bytes) {
        const std::size_t start = (next_ + 63) & ~std::size_t{63};
        next_ = start + bytes;
        if (next_ > bytes_) std::abort();
        return static_cast<std::uint32_t>(kBase + start);
    }
    template <class T>
    T* At(std::uint32_t address, std::size_t count = 1) {
        return static_cast<T*>(ResolveBytes(address, count * sizeof(T)));
    }

private:
    std::size_t bytes_;
    unsigned char* memory_;
    std::size_t next_ = 64;
};

struct Studio {
    Arena arena{8 << 20};
    dsp::KernelEnvironment environment;
    dsp::KernelEngineInstance* instance = nullptr;
    std::uint32_t mixer = 0;
    dsp::MixerRecord* record = nullptr;
    std::vector<float*> lines;
    std::vector<float*> buses;
    float* targets = nullptr;
    float* current = nullptr;

    Studio() {
        environment.addresses = &arena;
        instance = dsp::CreateKernelEngineInstance(environment, 1);
        const std::uint32_t stateAddress = arena.Alloc(sizeof(dsp::KernelEngineState));
        dsp::KernelEngineState* state = arena.At<dsp::KernelEngineState>(stateAddress);
        state->blocksPerPeriod = kBlocks;
        state->mainRingLength = kRing;
        state->coreSlices[0] = {0, kStrips, 0, kBuses};

        mixer = arena.Alloc(sizeof(dsp::MixerRecord));
        record = arena.At<dsp::MixerRecord>(mixer);
        record->size = sizeof(dsp::MixerRecord);
        record->kind = 1;
        record->state = stateAddress;
        record->blocksPerPeriod = kBlocks;
        record->reciprocalPeriod = 1.0f / kPeriod;
        record->strips = kStrips;
        record->buses = kBuses;
        record->mainBuses = kBuses;

        record->stripLines = arena.Alloc(kStrips * 4);
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            const std::uint32_t line = arena.Alloc(kRing * 4);
            arena.At<std::uint32_t>(record->stripLines, kStrips)[s] = line;
            float* f = arena.At<float>(line, kRing);
            for (std::uint32_t i = 0; i < kRing; ++i)
                f[i] = 0.001f * static_cast<float>((s * 7 + i) % 97);
            lines.push_back(f);
        }
        record->busBuffers = arena.Alloc(kBuses * 4);
        for (std::uint32_t b = 0; b < kBuses; ++b) {
            const std::uint32_t buffer = arena.Alloc(kPeriod * 4);
            arena.At<std::uint32_t>(record->busBuffers, kBuses)[b] = buffer;
            buses.push_back(arena.At<float>(buffer, kPeriod));
        }
        const std::size_t crosspoints = std::size_t{kStrips} * kBuses;
        record->targetGains = arena.Alloc(crosspoints * 4);
        record->stepLimits = arena.Alloc(crosspoints * 4);
        record->currentGains = arena.Alloc(kStrips * (kBuses + 1) * 4);
        record->delays = arena.Alloc(crosspoints * 4);
        record->skipTable = arena.Alloc(kStrips * (kBuses + 1));
        record->busOutputs = arena.Alloc(kBuses * 4);
        targets = arena.At<float>(record->targetGains, crosspoints);
        current = arena.At<float>(record->currentGains, kStrips * (kBuses + 1));
        float* limits = arena.At<float>(record->stepLimits, crosspoints);
        std::uint8_t* skip = arena.At<std::uint8_t>(record->skipTable, kStrips * (kBuses + 1));
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            dsp::ClearSkipRow(skip + s * (kBuses + 1), kBuses);
            for (std::uint32_t b = 0; b < kBuses; ++b) {
                dsp::UpdateActiveCrosspoint(skip + s * (kBuses + 1), kBuses, b, true);
                limits[s * kBuses + b] = 1e-7f;  // slow enough that no ramp ends during a run
            }
        }
        ResetGains();
    }
    ~Studio() { dsp::DestroyKernelEngineInstance(instance); }

    // Every crosspoint ramping from 0.5 towards 0 or 1.
    void ResetGains() {
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            for (std::uint32_t b = 0; b < kBuses; ++b) {
                targets[s * kBuses + b] = ((s + b) & 1) ? 1.0f : 0.0f;
                current[s * (kBuses + 1) + b] = 0.5f;
            }
        }
    }
};

Studio& TheStudio() {
    static Studio studio;
    return studio;
}

void Mixer(benchmark::State& state) {
    Studio& studio = TheStudio();
    studio.ResetGains();
    std::uint32_t position = 0;
    for (auto _ : state) {
        dsp::MatrixMix(studio.instance, 0, studio.mixer, position, kRing, 0);
        benchmark::DoNotOptimize(studio.buses[0][0]);
        position = (position + kPeriod) % kRing;
    }
    state.counters["s_per_xp_sample"] =
        benchmark::Counter(kCrosspointSamples, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

// The same sums with a fixed gain each, straight over the buffers: no tables, no ramps, no
// checks.
void PlainMultiplyAdd(benchmark::State& state) {
    Studio& studio = TheStudio();
    std::uint32_t position = 0;
    for (auto _ : state) {
        for (std::uint32_t b = 0; b < kBuses; ++b) {
            float* __restrict bus = studio.buses[b];
            std::memset(bus, 0, kPeriod * sizeof(float));
            for (std::uint32_t s = 0; s < kStrips; ++s) {
                const float* __restrict line = studio.lines[s] + position;
                const float g = studio.current[s * (kBuses + 1) + b];
                for (std::uint32_t k = 0; k < kPeriod; ++k) bus[k] += line[k] * g;
            }
        }
        benchmark::DoNotOptimize(studio.buses[0][0]);
        position = (position + kPeriod) % kRing;
    }
    state.counters["s_per_xp_sample"] =
        benchmark::Counter(kCrosspointSamples, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

using Float8 = float __attribute__((vector_size(32)));

// Bus by bus, strip by strip: gains g + k x step over the period, summed in registers. Built
// for eight-lane vectors without fused multiply-adds, as the mixer's own versions are.
__attribute__((target("avx2"))) void PlainRampsAvx2(Studio& studio, std::uint32_t position) {
    for (std::uint32_t b = 0; b < kBuses; ++b) {
        Float8 acc[kPeriod / 8] = {};
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            const float* line = studio.lines[s] + position;
            float& current = studio.current[s * (kBuses + 1) + b];
            const float step = (studio.targets[s * kBuses + b] - current) * (1.0f / kPeriod);
            const float g0 = current;
            Float8 g = {g0, g0 + step, g0 + 2 * step, g0 + 3 * step,
                        g0 + 4 * step, g0 + 5 * step, g0 + 6 * step, g0 + 7 * step};
            const Float8 stride = Float8{} + 8.0f * step;
            for (std::uint32_t j = 0; j < kPeriod / 8; ++j) {
                Float8 x;
                std::memcpy(&x, line + 8 * j, sizeof x);
                acc[j] += x * g;
                g += stride;
            }
            current = g0 + kPeriod * step;
        }
        std::memcpy(studio.buses[b], acc, sizeof acc);
    }
}

void PlainRamps(benchmark::State& state) {
    Studio& studio = TheStudio();
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no eight-lane vectors on this processor");
        return;
    }
    studio.ResetGains();
    std::uint32_t position = 0;
    for (auto _ : state) {
        PlainRampsAvx2(studio, position);
        benchmark::DoNotOptimize(studio.buses[0][0]);
        position = (position + kPeriod) % kRing;
    }
    state.counters["s_per_xp_sample"] =
        benchmark::Counter(kCrosspointSamples, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            nanoseconds_[run.run_name.function_name] = seconds * 1e9 / kCrosspointSamples;
        }
    }

    void PrintRatio(const char* version) const {
        const auto mixer = nanoseconds_.find("Mixer");
        if (mixer == nanoseconds_.end()) return;
        std::printf("\n%u strips x %u buses, %u-sample periods, every crosspoint ramping\n",
                    kStrips, kBuses, kPeriod);
        std::printf("%-24s %14s %8s\n", "", "ns/xp-sample", "ratio");
        std::printf("%-24s %14.3f\n", (std::string("mixer (") + version + ")").c_str(),
                    mixer->second);
        const std::pair<const char*, const char*> peers[] = {
            {"PlainMultiplyAdd", "plain multiply-add"}, {"PlainRamps", "plain AVX2 ramps"}};
        for (const auto& [name, label] : peers) {
            const auto peer = nanoseconds_.find(name);
            if (peer == nanoseconds_.end() || peer->second <= 0.0) continue;
            std::printf("%-24s %14.3f %8.2f\n", label, peer->second, mixer->second / peer->second);
        }
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Mixer", Mixer)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("PlainMultiplyAdd", PlainMultiplyAdd)
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("PlainRamps", PlainRamps)->Unit(benchmark::kNanosecond);
    const char* const versions[] = {"portable", "AVX2", "AVX-512"};
    const char* version = versions[static_cast<int>(dsp::SelectMixerKernels())];
    // --kernels=portable|avx2|avx512 runs that version instead of the widest.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--kernels=", 0) != 0) continue;
        const std::string wanted = argument.substr(10);
        const int index = wanted == "avx512" ? 2 : wanted == "avx2" ? 1 : 0;
        if (!dsp::SelectMixerKernels(static_cast<dsp::MixerKernels>(index))) {
            std::fprintf(stderr, "this processor does not run the %s version\n", wanted.c_str());
            return 1;
        }
        version = versions[index];
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        break;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio(version);
    benchmark::Shutdown();
    return 0;
}
