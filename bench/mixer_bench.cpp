// The matrix mixer over 64 strips x 32 buses with every crosspoint active and ramping, at
// 32-sample periods, in ns per crosspoint-sample, beside plain loops over the same buffers: a
// multiply-add with fixed gains; an eight-lane loop of the same ramped work with each ramp built
// by vector operations and the bus's sums kept in registers, given each crosspoint's gain and
// step ("PlainRamps"); and the same loop also reading each crosspoint's target, gain and limit,
// clamping its step and writing its gain back, as the mixer does ("StatefulRamps"). The mixer
// runs the version the processor's features choose. At the end all run again interleaved, a
// chunk of periods each in turn over several passes, and the medians' ratios are printed: the
// figures to trust on a loaded machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
    float* limits = nullptr;
    std::vector<float> gains, steps;  // the stateless peer's, bus by bus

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
        limits = arena.At<float>(record->stepLimits, crosspoints);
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
        gains.assign(std::size_t{kStrips} * kBuses, 0.5f);
        steps.resize(std::size_t{kStrips} * kBuses);
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            for (std::uint32_t b = 0; b < kBuses; ++b) {
                targets[s * kBuses + b] = ((s + b) & 1) ? 1.0f : 0.0f;
                current[s * (kBuses + 1) + b] = 0.5f;
                steps[b * kStrips + s] = ((s + b) & 1) ? 1e-7f : -1e-7f;
            }
        }
    }
};

Studio& TheStudio() {
    static Studio studio;
    return studio;
}

// Whether one period from fresh gains left every bus with the ramped sums, summed here in
// double: each contender is checked so before it is timed.
bool SumsTheRamps(Studio& studio, const std::function<void(std::uint32_t)>& run) {
    studio.ResetGains();
    for (float* bus : studio.buses) std::fill(bus, bus + kPeriod, -1.0f);
    run(0);
    bool right = true;
    for (std::uint32_t b = 0; b < kBuses && right; ++b) {
        for (std::uint32_t k = 0; k < kPeriod; ++k) {
            double sum = 0.0;
            for (std::uint32_t s = 0; s < kStrips; ++s)
                sum += double{studio.lines[s][k]} *
                       (0.5 + static_cast<double>(k) * double{studio.steps[b * kStrips + s]});
            if (std::abs(studio.buses[b][k] - sum) > 1e-4 * (1.0 + std::abs(sum))) right = false;
        }
    }
    studio.ResetGains();
    return right;
}

void Mixer(benchmark::State& state) {
    Studio& studio = TheStudio();
    if (!SumsTheRamps(studio, [&](std::uint32_t position) {
            dsp::MatrixMix(studio.instance, 0, studio.mixer, position, kRing, 0);
        })) {
        state.SkipWithError("the mixer's buses are not the ramped sums");
        return;
    }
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
void MultiplyAdd(Studio& studio, std::uint32_t position) {
    for (std::uint32_t b = 0; b < kBuses; ++b) {
        float* __restrict bus = studio.buses[b];
        std::memset(bus, 0, kPeriod * sizeof(float));
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            const float* __restrict line = studio.lines[s] + position;
            const float g = studio.current[s * (kBuses + 1) + b];
            for (std::uint32_t k = 0; k < kPeriod; ++k) bus[k] += line[k] * g;
        }
    }
}

void PlainMultiplyAdd(benchmark::State& state) {
    Studio& studio = TheStudio();
    // Its gains stand still, a few millionths from the ramps' by the period's end: within the
    // check's tolerance.
    if (!SumsTheRamps(studio, [&](std::uint32_t position) { MultiplyAdd(studio, position); })) {
        state.SkipWithError("the loop's buses are not the sums");
        return;
    }
    std::uint32_t position = 0;
    for (auto _ : state) {
        MultiplyAdd(studio, position);
        benchmark::DoNotOptimize(studio.buses[0][0]);
        position = (position + kPeriod) % kRing;
    }
    state.counters["s_per_xp_sample"] =
        benchmark::Counter(kCrosspointSamples, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

using Float8 = float __attribute__((vector_size(32)));

// Every lane `v`.
__attribute__((target("avx2"))) inline Float8 Broadcast(float v) {
    return Float8{v, v, v, v, v, v, v, v};
}

// The gains of eight samples from `gain`: gain + i x step, by vector operations.
__attribute__((target("avx2"))) inline Float8 Ramp(float gain, float step) {
    const Float8 lanes = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
    return Broadcast(gain) + lanes * Broadcast(step);
}

// Eight samples from `at`, unaligned.
__attribute__((target("avx2"))) inline Float8 Load(const float* at) {
    Float8 x;
    std::memcpy(&x, at, sizeof x);
    return x;
}

__attribute__((target("avx2"))) inline void Store(float* at, Float8 x) {
    std::memcpy(at, &x, sizeof x);
}

// A period's four eight-sample sums of one bus, each a variable of its own so that the
// compiler keeps them in registers across the strips (an array of them goes through memory).
static_assert(kPeriod == 32, "the peers hold a period in four eight-lane sums");
struct BusSums {
    Float8 s0 = {}, s1 = {}, s2 = {}, s3 = {};

    // line[k] x (gain + k x step) added for the period's 32 samples.
    __attribute__((target("avx2"), always_inline)) inline void AddRamp(const float* line,
                                                                       float gain, float step) {
        Float8 g = Ramp(gain, step);
        const Float8 stride = Broadcast(8.0f * step);
        s0 += Load(line) * g;
        g += stride;
        s1 += Load(line + 8) * g;
        g += stride;
        s2 += Load(line + 16) * g;
        g += stride;
        s3 += Load(line + 24) * g;
    }
    __attribute__((target("avx2"), always_inline)) inline void StoreTo(float* bus) const {
        Store(bus, s0);
        Store(bus + 8, s1);
        Store(bus + 16, s2);
        Store(bus + 24, s3);
    }
};

// Bus by bus, strip by strip, each crosspoint's gain and step given (read, never written): the
// ramped multiply-adds alone, summed in registers. Built for eight-lane vectors without fused
// multiply-adds, as the mixer's own versions are.
__attribute__((target("avx2"))) void PlainRampsAvx2(Studio& studio, std::uint32_t position) {
    const float* gains = studio.gains.data();
    const float* steps = studio.steps.data();
    for (std::uint32_t b = 0; b < kBuses; ++b) {
        BusSums sums;
        for (std::uint32_t s = 0; s < kStrips; ++s)
            sums.AddRamp(studio.lines[s] + position, gains[b * kStrips + s],
                         steps[b * kStrips + s]);
        sums.StoreTo(studio.buses[b]);
    }
}

// The same with the mixer's state: each crosspoint's current gain, target and step limit read,
// the step towards the target clamped to the limit, the gain after the period written back.
__attribute__((target("avx2"))) void StatefulRampsAvx2(Studio& studio, std::uint32_t position) {
    const float* targets = studio.targets;
    const float* limits = studio.limits;
    float* current = studio.current;
    for (std::uint32_t b = 0; b < kBuses; ++b) {
        BusSums sums;
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            float& gain = current[s * (kBuses + 1) + b];
            const float limit = limits[s * kBuses + b];
            const float g0 = gain;
            const float step =
                std::clamp((targets[s * kBuses + b] - g0) * (1.0f / kPeriod), -limit, limit);
            sums.AddRamp(studio.lines[s] + position, g0, step);
            gain = g0 + kPeriod * step;
        }
        sums.StoreTo(studio.buses[b]);
    }
}

template <void (*Peer)(Studio&, std::uint32_t)>
void RunPeer(benchmark::State& state) {
    Studio& studio = TheStudio();
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no eight-lane vectors on this processor");
        return;
    }
    if (!SumsTheRamps(studio, [&](std::uint32_t position) { Peer(studio, position); })) {
        state.SkipWithError("the peer's buses are not the ramped sums");
        return;
    }
    std::uint32_t position = 0;
    for (auto _ : state) {
        Peer(studio, position);
        benchmark::DoNotOptimize(studio.buses[0][0]);
        position = (position + kPeriod) % kRing;
    }
    state.counters["s_per_xp_sample"] =
        benchmark::Counter(kCrosspointSamples, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

// The mixer and the two ramped peers in turn, `chunk` periods each, over `passes` passes: the
// median of each one's chunks in microseconds a period, and the mixer's ratios to the peers.
void Interleaved(int passes, int chunk) {
    if (!__builtin_cpu_supports("avx2")) return;
    Studio& studio = TheStudio();
    using Clock = std::chrono::steady_clock;
    const std::function<void(std::uint32_t)> contenders[] = {
        [&](std::uint32_t position) {
            dsp::MatrixMix(studio.instance, 0, studio.mixer, position, kRing, 0);
        },
        [&](std::uint32_t position) { PlainRampsAvx2(studio, position); },
        [&](std::uint32_t position) { StatefulRampsAvx2(studio, position); },
    };
    constexpr int kContenders = 3;
    for (const auto& contender : contenders) {
        if (!SumsTheRamps(studio, contender)) {
            std::printf("\ninterleaved: a contender's buses are not the ramped sums; not timed\n");
            return;
        }
    }
    std::vector<double> micros[kContenders];
    for (int pass = 0; pass < passes; ++pass) {
        studio.ResetGains();
        for (int c = 0; c < kContenders; ++c) {
            std::uint32_t position = 0;
            const auto start = Clock::now();
            for (int i = 0; i < chunk; ++i) {
                contenders[c](position);
                benchmark::DoNotOptimize(studio.buses[0][0]);
                position = (position + kPeriod) % kRing;
            }
            micros[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start)
                                    .count() /
                                chunk);
        }
    }
    double median[kContenders];
    for (int c = 0; c < kContenders; ++c) {
        std::sort(micros[c].begin(), micros[c].end());
        median[c] = micros[c][micros[c].size() / 2];
    }
    std::printf("\ninterleaved, %d passes of %d periods each, medians:\n", passes, chunk);
    std::printf("%-24s %14s %8s\n", "", "us/period", "mixer/x");
    std::printf("%-24s %14.3f\n", "mixer", median[0]);
    std::printf("%-24s %14.3f %8.2f   (goal <= 2)\n", "plain AVX2 ramps", median[1],
                median[0] / median[1]);
    std::printf("%-24s %14.3f %8.2f   (goal <= 1.25)\n", "stateful AVX2 ramps", median[2],
                median[0] / median[2]);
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
            {"PlainMultiplyAdd", "plain multiply-add"},
            {"PlainRamps", "plain AVX2 ramps"},
            {"StatefulRamps", "stateful AVX2 ramps"}};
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
    benchmark::RegisterBenchmark("PlainRamps", RunPeer<PlainRampsAvx2>)
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("StatefulRamps", RunPeer<StatefulRampsAvx2>)
        ->Unit(benchmark::kNanosecond);
    const char* const versions[] = {"portable", "AVX2", "AVX-512"};
    const char* version = versions[static_cast<int>(dsp::SelectMixerKernels())];
    // --kernels=portable|avx2|avx512 runs that version instead of the widest; --passes=N and
    // --chunk=N shape the interleaved run (--passes=0 leaves it out).
    int passes = 31, chunk = 1000;
    for (int i = 1; i < argc;) {
        const std::string option = argv[i];
        if (option.rfind("--passes=", 0) == 0) {
            passes = std::max(0, std::atoi(option.c_str() + 9));
        } else if (option.rfind("--chunk=", 0) == 0) {
            chunk = std::max(1, std::atoi(option.c_str() + 8));
        } else {
            ++i;
            continue;
        }
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
    }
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
    if (passes > 0) Interleaved(passes, chunk);
    benchmark::Shutdown();
    return 0;
}
