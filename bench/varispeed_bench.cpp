// VariSpeed against two independent resamplers on the same input: libsoxr in its variable-rate
// mode and libsamplerate (linear, and its fastest sinc). Each run renders 1024-sample periods
// at 48 kHz from a long noise signal at a fixed ratio (input samples per output sample) and
// reports nanoseconds per output sample; the summary prints the time ratios side by side.

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/varispeed.h"

namespace {

// These four constants fix the grid of runs: RegisterAll crosses the ratios with the factors, and
// PrintSummary looks up the same combinations. A new ratio adds a row by itself, but a new factor
// also needs a column in the summary.
constexpr DWORD kRate = 48000;
constexpr std::size_t kPeriod = 1024;
// The largest value must not exceed the 8.0 given to soxr_create, which is the highest ratio that
// resampler is set up for.
constexpr double kRatios[] = {0.5, 1.0, 2.0, 8.0};
constexpr UINT kFactors[] = {1, 2, 4, 8};

// Noise long enough for several seconds at ratio 8; reading wraps back to the start.
const std::vector<float>& Signal()
{
    // Built once on first use and then shared, so the resamplers read identical input and the cost
    // of making it stays outside the timed loops.
    static const std::vector<float> signal = [] {
        std::vector<float> s(std::size_t(1) << 21);
        std::uint32_t x = 12345;
        for (float& v : s) {
            // A linear congruential generator with a fixed seed, so each run of the program gets
            // the same noise. The unsigned arithmetic wraps modulo 2^32 by design.
            x = x * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly. Dividing by 2^23 gives 0 up to just under 2,
            // and subtracting 1 moves that to the range from -1 up to just under 1.
            v = static_cast<float>(x >> 8) / float(1 << 23) - 1.0f;
        }
        return s;
    }();
    return signal;
}

// Room kept at both ends so that any period's input lies inside the signal.
constexpr std::size_t kMargin = 70000;

void Finish(benchmark::State& state, std::int64_t outputs)
{
    // kIsRate divides the output count by the measured time and kInvert turns that into time per
    // output. The stored value is therefore in seconds, which the console shows with an SI prefix
    // and SummaryReporter multiplies by 1e9.
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(outputs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BenchVariSpeed(benchmark::State& state, UINT factor, double ratio)
{
    const auto& signal = Signal();
    // Declared before the resampler, which is given its raw pointer, so that it is destroyed after
    // it.
    auto common = std::make_unique<CVariSpeedCommon>();
    CVariSpeed resampler;
    resampler.Init(common.get(), kRate, kPeriod);
    resampler.SetQuality(0, factor);
    std::vector<float> out(kPeriod);
    std::int64_t position = kMargin;
    std::int64_t outputs = 0;
    auto period = [&] {
        // The order matters: the ratio is set first, then the count and the offset for this period
        // are asked for, and Process gets exactly that count.
        resampler.SetRatio(static_cast<float>(ratio));
        const LONG count = resampler.GetInputCount();
        // The offset moves the read position before the bounds check, so the check sees the place
        // that will really be read.
        position += resampler.GetInputOffset();
        // Going back to kMargin instead of 0 keeps room before the position as well as after it.
        // The jump in the noise does not affect the timing.
        if (position + count + std::int64_t(kMargin) > std::int64_t(signal.size())) position = kMargin;
        resampler.Process(signal.data() + position, count, out.data());
        position += count;
    };
    for (int i = 0; i < 4; ++i) period();  // reach the ratio and settle
    for (auto _ : state) {
        period();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        outputs += kPeriod;
    }
    Finish(state, outputs);
}

void BenchSoxr(benchmark::State& state, double ratio)
{
    const auto& signal = Signal();
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    // Only one channel and one thread are used, as with the other two resamplers, so the times
    // compare single-threaded work.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    // In variable-rate mode the rates given at creation set the largest ratio to be used.
    soxr_t soxr = soxr_create(8.0, 1.0, 1, &error, &io, &quality, &runtime);
    if (!soxr || error) {
        state.SkipWithError("soxr_create failed");
        return;
    }
    // The last argument is the length of the ratio change in samples; 0 applies the ratio at once
    // instead of sliding to it.
    if ((error = soxr_set_io_ratio(soxr, ratio, 0)) != nullptr) {
        soxr_delete(soxr);
        state.SkipWithError("soxr_set_io_ratio failed");
        return;
    }
    std::vector<float> out(kPeriod);
    std::size_t position = kMargin;
    std::int64_t outputs = 0;
    // Input offered per period: 512 samples at ratio 0.5 and 8192 at ratio 8.
    const std::size_t feed = static_cast<std::size_t>(std::ceil(ratio * kPeriod));
    auto period = [&] {
        if (position + feed + kMargin > signal.size()) position = kMargin;
        std::size_t used = 0, made = 0;
        soxr_process(soxr, signal.data() + position, feed, &used, out.data(), kPeriod, &made);
        // Only the consumed samples are passed over, so input that soxr left untouched is offered
        // again in the next period.
        position += used;
        return made;
    };
    // Untimed periods that fill the resampler's internal buffers, so the timed loop does not count
    // start-up calls that give little or no output.
    for (int i = 0; i < 16; ++i) period();
    for (auto _ : state) {
        // Counts what was really produced, since a call may return fewer than kPeriod samples.
        outputs += std::int64_t(period());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    soxr_delete(soxr);
    Finish(state, outputs);
}

void BenchSamplerate(benchmark::State& state, int converter, double ratio)
{
    const auto& signal = Signal();
    int error = 0;
    SRC_STATE* src = src_new(converter, 1, &error);
    if (!src) {
        state.SkipWithError("src_new failed");
        return;
    }
    std::vector<float> out(kPeriod);
    std::size_t position = kMargin;
    std::int64_t outputs = 0;
    // Eight samples more than the ratio asks for, 520 at ratio 0.5, so that rounding does not
    // starve the output. Unused ones are offered again, because the position moves by
    // input_frames_used.
    const long feed = static_cast<long>(std::ceil(ratio * kPeriod)) + 8;
    auto period = [&] {
        if (position + std::size_t(feed) + kMargin > signal.size()) position = kMargin;
        SRC_DATA data{};
        data.data_in = signal.data() + position;
        data.data_out = out.data();
        data.input_frames = feed;
        data.output_frames = long(kPeriod);
        // libsamplerate defines the ratio the other way round, so an input ratio of 8 becomes
        // 0.125 here.
        data.src_ratio = 1.0 / ratio;  // output samples per input sample
        data.end_of_input = 0;
        src_process(src, &data);
        position += std::size_t(data.input_frames_used);
        return data.output_frames_gen;
    };
    for (int i = 0; i < 4; ++i) period();
    for (auto _ : state) {
        outputs += period();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    src_delete(src);
    Finish(state, outputs);
}

// Makes the name used both to register a run and to find its result, so the two sides cannot drift
// apart in format. For example, "VariSpeed/x4" with 0.5 gives "VariSpeed/x4/ratio:0.5", and 1.0 is
// printed as "ratio:1".
std::string Key(const std::string& what, double ratio)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s/ratio:%g", what.c_str(), ratio);
    return text;
}

// Keeps every run's nanoseconds per output sample for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates and failed runs are left out. With repetitions the last one wins, because
            // each overwrites the entry of the same name.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto it = run.counters.find("ns_per_sample");
            // The key is the library's full run name. It equals Key's text because the runs are
            // registered without modifiers; one such as UseRealTime would add a suffix, and the
            // lookup in PrintSummary would find nothing.
            if (it != run.counters.end()) m_nanoseconds[run.benchmark_name()] = it->second.value * 1e9;
        }
    }

    void PrintSummary() const
    {
        std::printf("\nns per output sample, %u-sample periods at %u Hz; time ratio = VariSpeed / peer "
                    "(below 1: VariSpeed is faster)\n",
                    unsigned(kPeriod), unsigned(kRate));
        std::printf("%-6s %9s %9s %9s %9s | %10s %10s %9s | %12s %12s %12s %12s\n", "ratio", "VS x1",
                    "VS x2", "VS x4", "VS x8", "lsr linear", "lsr sinc", "soxr VR", "x1/lsr-lin",
                    "x2/lsr-sinc", "x8/lsr-sinc", "x8/soxr-VR");
        for (double ratio : kRatios) {
            const double vs1 = Get(Key("VariSpeed/x1", ratio));
            const double vs2 = Get(Key("VariSpeed/x2", ratio));
            const double vs4 = Get(Key("VariSpeed/x4", ratio));
            const double vs8 = Get(Key("VariSpeed/x8", ratio));
            const double linear = Get(Key("libsamplerate/linear", ratio));
            const double sinc = Get(Key("libsamplerate/sinc-fastest", ratio));
            const double soxr = Get(Key("libsoxr/variable-rate", ratio));
            std::printf("%-6g %9.2f %9.2f %9.2f %9.2f | %10.2f %10.2f %9.2f | %12.2f %12.2f %12.2f %12.2f\n",
                        ratio, vs1, vs2, vs4, vs8, linear, sinc, soxr, vs1 / linear, vs2 / sinc,
                        vs8 / sinc, vs8 / soxr);
        }
    }

private:
    double Get(const std::string& name) const
    {
        const auto it = m_nanoseconds.find(name);
        // A run that was filtered out or failed gives NaN, which carries through the divisions and
        // prints as nan instead of a false ratio.
        return it == m_nanoseconds.end() ? std::nan("") : it->second;
    }

    std::map<std::string, double> m_nanoseconds;
};

void RegisterAll()
{
    for (double ratio : kRatios) {
        for (UINT factor : kFactors) {
            benchmark::RegisterBenchmark(Key("VariSpeed/x" + std::to_string(factor), ratio).c_str(),
                                         BenchVariSpeed, factor, ratio);
        }
        benchmark::RegisterBenchmark(Key("libsamplerate/linear", ratio).c_str(), BenchSamplerate,
                                     int(SRC_LINEAR), ratio);
        benchmark::RegisterBenchmark(Key("libsamplerate/sinc-fastest", ratio).c_str(),
                                     BenchSamplerate, int(SRC_SINC_FASTEST), ratio);
        benchmark::RegisterBenchmark(Key("libsoxr/variable-rate", ratio).c_str(), BenchSoxr, ratio);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv first, so whatever is left over is a mistake and
    // ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterAll();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needs the results that the reporter gathered during the run above.
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
