// Throughput of the Pellix loudness meter (momentary, short-term, integrated and loudness range)
// on ten minutes of stereo and of 5.1 programme at 48 kHz, beside libebur128 measuring the same
// buffers (modes M, S, I and LRA), in seconds of audio per second of work; and the same with the
// true-peak meter on in both. The programme is ten seconds of level-varying noise played sixty
// times. The meter's memory is laid out once; only its set-up between runs is left untimed.

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <algorithm>
#include <vector>

#include "dsp/pellix/pellix.h"
#include "dsp/pellix/pellix_loudness.h"
#include "dsp/pellix/pellix_setup.h"

namespace {

// Feeds the same cached programme to two loudness meters in blocks of 1024 frames, for each
// channel layout and with true peak off and on, then prints them side by side. The benchmark
// functions leave loudness and peak in file-level maps and pass their speed on as a counter.
// RatioReporter collects that counter as runs finish and joins it with the maps at the end. This
// relies on Name giving the same string at registration and at lookup, and on PrintRatios being
// called after the runs.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kPeriod = 1024;
constexpr std::size_t kLoopSeconds = 10;
constexpr std::size_t kLoops = 60;  // ten minutes
// Rounded down to whole periods, so the block loops never read past the buffer: 480000 / 1024
// gives 468, and 468 * 1024 is 479232 frames.
constexpr std::size_t kLoopFrames = kLoopSeconds * kRate / kPeriod * kPeriod;
// Uses the rounded length, so one run counts as 599.04 seconds rather than 600.
constexpr double kProgrammeSeconds = static_cast<double>(kLoopFrames) * kLoops / kRate;
constexpr const char* kCounter = "audio_s_per_s";

// Engine memory for one meter block: one arena at a fixed core address.
class Arena final : public dsp::CoreAddressSpace, public dsp::ListAllocator {
public:
    // Not zero, so address 0 is free to mean a failed allocation.
    static constexpr std::uint32_t kBase = 0x10000000;
    explicit Arena(std::size_t bytes) : bytes_(bytes / 16 + 1) {}
    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override {
        // Without this test the unsigned subtraction below would wrap for a low address.
        if (address < kBase) return nullptr;
        const std::size_t offset = address - kBase;
        // The offset is checked first so that Size() - offset cannot wrap, and comparing against
        // the remainder avoids overflow in offset + bytes.
        if (offset > Size() || bytes > Size() - offset) return nullptr;
        return const_cast<Chunk*>(bytes_.data())->bytes + offset;
    }
    // Hands out memory by advancing next_, and returns 0 with next_ unchanged when the request
    // does not fit.
    std::uint32_t Allocate(std::uint32_t size) override {
        // Rounds up to a multiple of 16: a next_ of 20 becomes 35 & ~15 = 32.
        const std::size_t start = (next_ + 15) & ~std::size_t{15};
        if (start + size > Size()) return 0;
        next_ = start + size;
        return static_cast<std::uint32_t>(kBase + start);
    }
    // Single blocks are not reclaimed; space comes back through Rewind.
    void Free(std::uint32_t) override {}
    // Forgets everything allocated after the first `keep` bytes (set-up zeroes what it lays out).
    void Rewind(std::size_t keep) { next_ = keep; }
    std::size_t Used() const { return next_; }
    // Handles are core addresses here, so mapping one is the same lookup as resolving it.
    void* Map(std::uint32_t handle, std::size_t bytes) override { return ResolveBytes(handle, bytes); }

private:
    struct alignas(16) Chunk {
        unsigned char bytes[16];
    };
    std::size_t Size() const { return bytes_.size() * 16; }
    std::vector<Chunk> bytes_;
    // The first allocation therefore lands at kBase + 16.
    std::size_t next_ = 16;
};

// Noise whose level wanders between about -40 and -15 dBFS, a little different on each channel.
struct Programme {
    // Both layouts hold the same samples: planar for the Pellix meter, which takes one pointer per
    // channel, interleaved for libebur128.
    std::vector<std::vector<float>> planar;
    std::vector<float> interleaved;
};

// Builds a programme on first use and keeps it; a filled interleaved buffer marks it as ready.
// References into a std::map survive later insertions, so callers may hold on to the result.
const Programme& Input(std::uint32_t channels) {
    static std::map<std::uint32_t, Programme> programmes;
    Programme& p = programmes[channels];
    if (!p.interleaved.empty()) return p;
    // Seeding with the channel count gives both meters, and repeated executions, the same noise.
    std::mt19937 random(channels);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    p.planar.assign(channels, std::vector<float>(kLoopFrames));
    for (std::uint32_t ch = 0; ch < channels; ++ch) {
        for (std::size_t k = 0; k < kLoopFrames; ++k) {
            const double t = static_cast<double>(k) / kRate;
            // Channel 0 swings once in ten seconds: at t = 2.5 the sine is 1 and the level is -15
            // dB, a gain of about 0.178.
            const double db = -27.5 + 12.5 * std::sin(2.0 * M_PI * (0.1 + 0.01 * ch) * t);
            p.planar[ch][k] = noise(random) * static_cast<float>(std::pow(10.0, db / 20.0));
        }
    }
    p.interleaved.resize(kLoopFrames * channels);
    for (std::size_t k = 0; k < kLoopFrames; ++k) {
        for (std::uint32_t ch = 0; ch < channels; ++ch) p.interleaved[k * channels + ch] = p.planar[ch][k];
    }
    return p;
}

// Integrated loudness and largest true peak of the last run, by (ours, channels, true peak).
std::map<std::tuple<bool, std::uint32_t, bool>, double> integrated;
std::map<std::tuple<bool, std::uint32_t, bool>, double> truePeaks;

void Pellix(benchmark::State& state, std::uint32_t channels, bool truePeak) {
    const Programme& input = Input(channels);
    Arena arena(std::size_t{8} << 20);
    const std::uint32_t address = arena.Allocate(sizeof(dsp::PellixMeterBlock));
    auto* block = static_cast<dsp::PellixMeterBlock*>(arena.Map(address, sizeof(dsp::PellixMeterBlock)));
    // Marks the end of the meter block, so that rewinding to here keeps the block at its address
    // and reuses the space behind it for each set-up.
    const std::size_t afterBlock = arena.Used();
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        arena.Rewind(afterBlock);
        const bool ready = dsp::SetUpPellixMeter(arena, address, kRate, kPeriod, channels);
        // The switches are written after the set-up, so they apply on top of whatever it leaves in
        // the block.
        block->momentaryEnable = block->shortTermEnable = 1;
        block->momentaryIntegrationEnable = block->shortTermIntegrationEnable = 1;
        // As an energy ratio, 0.1 is -10 dB, the same figure as the -10.0f passed to
        // IntegratedLoudnessFromHistogram below.
        block->relativeGateFactor = 0.1f;
        block->loudnessHoldSamples = -1;
        ++block->integrationReset;
        ++block->loudnessChange;
        if (truePeak) {
            block->tpEnable = 1;
            block->tpMaximumEnable = 1;
            ++block->tpChange;
        }
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("SetUpPellixMeter failed");
            return;
        }
        for (std::size_t loop = 0; loop < kLoops; ++loop) {
            for (std::size_t at = 0; at < kLoopFrames; at += kPeriod) {
                dsp::PellixInputs inputs{};
                // Points into the planar buffers without copying; at advances by one period, which
                // makes 468 blocks per pass and 28080 per run.
                for (std::uint32_t ch = 0; ch < channels; ++ch) inputs[ch] = input.planar[ch].data() + at;
                if (dsp::LoudnessMeter(arena, *block, inputs, kPeriod) != dsp::kPellixOk) {
                    state.SkipWithError("LoudnessMeter failed");
                    return;
                }
                if (truePeak && dsp::TruePeakMeter(arena, *block, inputs, kPeriod) != dsp::kPellixOk) {
                    state.SkipWithError("TruePeakMeter failed");
                    return;
                }
            }
        }
        // Both results are computed once all blocks are in, and this work is part of the timed
        // section.
        const dsp::IntegratedLoudness loudness = dsp::IntegratedLoudnessFromHistogram(
            block->momentaryHistogram, block->momentaryGatedEnergy, block->momentaryGatedCount, kPeriod, -10.0f);
        const dsp::LoudnessRange range = dsp::LoudnessRangeFromHistogram(
            block->shortTermHistogram, block->shortTermGatedEnergy, block->shortTermGatedCount, kPeriod);
        // The range is not used afterwards, so this keeps the compiler from discarding its
        // calculation.
        benchmark::DoNotOptimize(range);
        integrated[{true, channels, truePeak}] = loudness.loudness;
        if (truePeak) truePeaks[{true, channels, truePeak}] = 20.0 * std::log10(block->tpOverallMaximum);
        // Reached after a complete programme, so a failed run adds no audio time.
        seconds += kProgrammeSeconds;
    }
    // kIsRate divides the summed audio seconds by the measured time, which yields the speed
    // relative to real time.
    state.counters[kCounter] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void Libebur128(benchmark::State& state, std::uint32_t channels, bool truePeak) {
    const Programme& input = Input(channels);
    double seconds = 0.0;
    const int mode = EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | (truePeak ? EBUR128_MODE_TRUE_PEAK : 0);
    for (auto _ : state) {
        // Creating and destroying the state falls inside the timed section here.
        ebur128_state* st = ebur128_init(channels, kRate, mode);
        if (st == nullptr) {
            state.SkipWithError("ebur128_init failed");
            return;
        }
        if (channels == 6) {
            // Replaces the library's default six-channel order, which has the centre third and
            // ignores the fourth channel. Here the centre is second and the sixth channel is left
            // out of the loudness.
            const int map[] = {EBUR128_LEFT, EBUR128_CENTER, EBUR128_RIGHT, EBUR128_LEFT_SURROUND,
                               EBUR128_RIGHT_SURROUND, EBUR128_UNUSED};
            for (unsigned ch = 0; ch < 6; ++ch) ebur128_set_channel(st, ch, map[ch]);
        }
        for (std::size_t loop = 0; loop < kLoops; ++loop) {
            for (std::size_t at = 0; at < kLoopFrames; at += kPeriod) {
                // at counts frames, so it is scaled by the channel count: frame 1024 of six
                // channels starts at sample 6144.
                ebur128_add_frames_float(st, input.interleaved.data() + at * channels, kPeriod);
            }
        }
        double loudness = 0.0, range = 0.0;
        ebur128_loudness_global(st, &loudness);
        ebur128_loudness_range(st, &range);
        benchmark::DoNotOptimize(range);
        integrated[{false, channels, truePeak}] = loudness;
        if (truePeak) {
            double peak = 0.0;
            // The library reports a peak per channel; the largest is kept to compare with the
            // Pellix meter's overall maximum.
            for (unsigned ch = 0; ch < channels; ++ch) {
                double p = 0.0;
                ebur128_true_peak(st, ch, &p);
                peak = std::max(peak, p);
            }
            truePeaks[{false, channels, truePeak}] = 20.0 * std::log10(peak);
        }
        ebur128_destroy(&st);
        seconds += kProgrammeSeconds;
    }
    state.counters[kCounter] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

const char* Layout(std::uint32_t channels) { return channels == 2 ? "Stereo" : "Surround51"; }

// Builds the key shared by registration and PrintRatios, for example "Pellix/Stereo/TruePeak".
std::string Name(const char* meter, std::uint32_t channels, bool truePeak) {
    return std::string(meter) + "/" + Layout(channels) + (truePeak ? "/TruePeak" : "");
}

// Prints the usual console output and also remembers each successful run's rate by benchmark name
// for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto counter = run.counters.find(kCounter);
            // The library has already turned the counter into a rate by the time it reports a run,
            // so the value is stored as it is.
            if (counter != run.counters.end()) rates_[run.benchmark_name()] = counter->second.value;
        }
    }

    void PrintRatios() {
        std::printf("\nSeconds of 48 kHz audio measured per second (loudness M, S, I, LRA; then with true peak)\n");
        std::printf("%-22s %10s %11s %7s %12s %12s %10s %10s\n", "layout", "pellix", "libebur128",
                    "ratio", "pellix LUFS", "ebur128 LUFS", "pellix TP", "ebur128 TP");
        for (bool truePeak : {false, true}) {
            for (std::uint32_t channels : {2u, 6u}) {
                const auto ours = rates_.find(Name("Pellix", channels, truePeak));
                const auto theirs = rates_.find(Name("Libebur128", channels, truePeak));
                // A row needs both meters, so one that was filtered out on the command line or
                // failed drops the row; the last test also guards the division.
                if (ours == rates_.end() || theirs == rates_.end() || theirs->second <= 0.0) continue;
                const std::string row = std::string(Layout(channels)) + (truePeak ? " + true peak" : "");
                std::printf("%-22s %10.1f %11.1f %7.2f %12.2f %12.2f", row.c_str(), ours->second,
                            theirs->second, ours->second / theirs->second,
                            integrated[{true, channels, truePeak}], integrated[{false, channels, truePeak}]);
                if (truePeak) {
                    std::printf(" %10.2f %10.2f", truePeaks[{true, channels, truePeak}],
                                truePeaks[{false, channels, truePeak}]);
                }
                std::printf("\n");
            }
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    // Registers the two meters next to each other for each case, so they run one after the other
    // on the same input in the default order.
    for (bool truePeak : {false, true}) {
        for (std::uint32_t channels : {2u, 6u}) {
            benchmark::RegisterBenchmark(Name("Pellix", channels, truePeak).c_str(), Pellix, channels, truePeak)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(Name("Libebur128", channels, truePeak).c_str(), Libebur128, channels,
                                         truePeak)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the runs, since ReportRuns fills the rates during them.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
