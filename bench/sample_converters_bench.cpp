// The sample-format converters beside a plain copy of the same bytes, and the 128-bit integer
// beside the compiler's own.
//
// - RTP payloads: L16 and L24 packed from float rings and unpacked into them, 48-sample packets
//   (1 ms at 48 kHz) at 2, 8 and 64 channels; the plain copy moves each channel's stretch of
//   ring (the bytes the converter reads) with memcpy.
// - DSD reversal: 4096 containers copied backwards with their bits reversed, beside memcpy of
//   the same 16 KiB.
// - Int128: a 64-bit time times a rate and divided by 10^7 (the media clock's work), beside
//   unsigned __int128 on the same operands.
//
// Rates are samples (or operations) per second; the ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dsp/rtp_payload.h"
#include "dsp/sample_converters.h"
#include "ravenna/audio_streamer/int128.h"

namespace {

constexpr std::uint32_t kPacketSamples = 48;
constexpr std::uint32_t kRingSamples = 4096;
constexpr std::size_t kDsdWords = 4096;
constexpr std::size_t kOperands = 1024;

// Items (samples or operations) one iteration of each benchmark handles, by name.
std::map<std::string, double>& ItemsPerIteration() {
    // Filled by Register and read by the reporter after the runs; as a function-local static it is
    // built on first use.
    static std::map<std::string, double> items;
    return items;
}

// Channel buffers with a table of pointers into them, as the converters take it. The pointers hold
// only while the vectors in `data` are not resized, and a copied Rings would still point into the
// original.
struct Rings {
    std::vector<std::vector<float>> data;
    std::vector<void*> table;
    std::vector<std::uint8_t> payload;

    // Seeded by the channel count, so Pack, Unpack and Copy at one width start from the same
    // samples. Four payload bytes a sample hold the plain copy's floats exactly and leave room to
    // spare for the 2 or 3 bytes of L16 and L24.
    explicit Rings(std::uint32_t channels)
        : data(channels, std::vector<float>(kRingSamples)),
          table(dsp::kRtpMaxChannels, nullptr),
          payload(std::size_t{channels} * kPacketSamples * 4) {
        std::mt19937 random(channels);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (std::uint32_t c = 0; c < channels; ++c) {
            for (float& x : data[c]) x = sample(random);
            table[c] = data[c].data();
        }
    }
};

// Keeps the body by value because it runs after the registering function has returned. The name is
// also the key under which the reporter finds the item count, so it must be unique and match the
// names in PrintRatios.
void Register(const std::string& name, double items, std::function<void(benchmark::State&)> body) {
    ItemsPerIteration()[name] = items;
    benchmark::RegisterBenchmark(name.c_str(), [body, items](benchmark::State& state) {
        body(state);
        // Set after the body, once its loop has ended and the iteration count is final.
        state.SetItemsProcessed(
            static_cast<std::int64_t>(static_cast<double>(state.iterations()) * items));
    })->Unit(benchmark::kNanosecond);
}

void RegisterPayloads() {
    for (const char* codec : {"L16", "L24"}) {
        const dsp::RtpPayloadConverters conv =
            dsp::FindRtpPayloadConverters(dsp::kRtpRingFloat, codec);
        for (const std::uint32_t channels : {2u, 8u, 64u}) {
            const std::string suffix = std::string(codec) + "/" + std::to_string(channels);
            const double samples = double{kPacketSamples} * channels;
            Register("Pack/" + suffix, samples, [=](benchmark::State& state) {
                Rings rings(channels);
                std::uint32_t first = 0;
                for (auto _ : state) {
                    conv.pack(rings.table.data(), first, rings.payload.data(), channels,
                              kPacketSamples);
                    benchmark::DoNotOptimize(rings.payload.data());
                    benchmark::ClobberMemory();
                    // Starts wrap at 4048, so a packet never crosses the ring's end: after 4032
                    // comes 4080 % 4048 = 32, and even a start of 4047 would end at sample 4094.
                    first = (first + kPacketSamples) % (kRingSamples - kPacketSamples);
                }
            });
            Register("Unpack/" + suffix, samples, [=](benchmark::State& state) {
                Rings rings(channels);
                // Packed once before the timed loop, so that unpacking reads real samples; the
                // same payload then goes to another stretch of ring each iteration.
                conv.pack(rings.table.data(), 0, rings.payload.data(), channels, kPacketSamples);
                std::uint32_t first = 0;
                for (auto _ : state) {
                    conv.unpack(rings.payload.data(), rings.table.data(), first, channels,
                                kPacketSamples);
                    benchmark::ClobberMemory();
                    first = (first + kPacketSamples) % (kRingSamples - kPacketSamples);
                }
            });
            // The copy does not depend on the codec, but is registered for both so that each ratio
            // finds its reference under its own suffix.
            Register("Copy/" + suffix, samples, [=](benchmark::State& state) {
                Rings rings(channels);
                std::uint32_t first = 0;
                for (auto _ : state) {
                    for (std::uint32_t c = 0; c < channels; ++c) {
                        std::memcpy(rings.payload.data() + std::size_t{c} * kPacketSamples * 4,
                                    rings.data[c].data() + first, kPacketSamples * 4);
                    }
                    benchmark::DoNotOptimize(rings.payload.data());
                    benchmark::ClobberMemory();
                    first = (first + kPacketSamples) % (kRingSamples - kPacketSamples);
                }
            });
        }
    }
}

void RegisterDsd() {
    using Copy = void (*)(const void*, void*, std::size_t);
    const std::pair<const char*, Copy> copies[] = {
        {"ReverseDSD8", &dsp::CopyReversedDSD8},
        {"ReverseDSD16", &dsp::CopyReversedDSD16},
        {"ReverseDSD32", &dsp::CopyReversedDSD32},
    };
    for (const auto& [name, copy] : copies) {
        // The init-capture gives the lambda its own copy of the function pointer; before C++20 a
        // structured binding cannot be captured by its plain name.
        Register(name, kDsdWords, [copy = copy](benchmark::State& state) {
            std::vector<std::uint32_t> src(kDsdWords, 0x5A3C96E1u);
            std::vector<std::uint32_t> dst(kDsdWords);
            for (auto _ : state) {
                // The source pointer names the last container, since the reversal walks down from
                // there while the destination is given by its start.
                copy(src.data() + kDsdWords - 1, dst.data(), kDsdWords);
                benchmark::DoNotOptimize(dst.data());
                benchmark::ClobberMemory();
            }
        });
    }
    // One reference serves all three reversals, as each handles the same 4096 words.
    Register("CopyDSD", kDsdWords, [](benchmark::State& state) {
        std::vector<std::uint32_t> src(kDsdWords, 0x5A3C96E1u);
        std::vector<std::uint32_t> dst(kDsdWords);
        for (auto _ : state) {
            std::memcpy(dst.data(), src.data(), kDsdWords * 4);
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
    });
}

// PTP-like times in 100 ns units and rates.
struct Operands {
    std::vector<std::uint64_t> times;
    std::vector<std::uint32_t> rates;
    // The fixed seed gives the four integer benchmarks the same operands. Times span all 64 bits
    // and the largest rate needs 19, so products can take up to 83 bits and overflow a 64-bit
    // integer.
    Operands() : times(kOperands), rates(kOperands) {
        std::mt19937_64 random(5);
        const std::uint32_t choices[] = {44100, 48000, 88200, 96000, 192000, 384000};
        for (std::size_t i = 0; i < kOperands; ++i) {
            times[i] = random();
            // The 6 is the length of `choices` and must change with it.
            rates[i] = choices[random() % 6];
        }
    }
};

void RegisterInt128() {
    Register("Int128Multiply", kOperands, [](benchmark::State& state) {
        const Operands ops;
        for (auto _ : state) {
            for (std::size_t i = 0; i < kOperands; ++i) {
                ravenna::Int128 p = ravenna::Int128(ops.times[i]) * ravenna::Int128(ops.rates[i]);
                benchmark::DoNotOptimize(p);
            }
        }
    });
    Register("U128Multiply", kOperands, [](benchmark::State& state) {
        const Operands ops;
        for (auto _ : state) {
            for (std::size_t i = 0; i < kOperands; ++i) {
                // Widened before the multiplication; a plain 64-bit product would wrap and lose
                // its high bits.
                unsigned __int128 p = static_cast<unsigned __int128>(ops.times[i]) * ops.rates[i];
                benchmark::DoNotOptimize(p);
            }
        }
    });
    Register("Int128Divide", kOperands, [](benchmark::State& state) {
        const Operands ops;
        // A second holds 10^7 units of 100 ns, so a time of 20,000,000 at 48000 gives 96000
        // samples.
        const ravenna::Int128 second(std::uint32_t{10000000});
        for (auto _ : state) {
            for (std::size_t i = 0; i < kOperands; ++i) {
                ravenna::Int128 q =
                    ravenna::Int128(ops.times[i]) * ravenna::Int128(ops.rates[i]) / second;
                benchmark::DoNotOptimize(q);
            }
        }
    });
    Register("U128Divide", kOperands, [](benchmark::State& state) {
        const Operands ops;
        unsigned __int128 second = 10000000;
        // Hides the divisor's value from the compiler, which could otherwise replace the division
        // by a known constant with cheaper steps.
        benchmark::DoNotOptimize(second);
        for (auto _ : state) {
            for (std::size_t i = 0; i < kOperands; ++i) {
                unsigned __int128 q =
                    static_cast<unsigned __int128>(ops.times[i]) * ops.rates[i] / second;
                benchmark::DoNotOptimize(q);
            }
        }
    });
}

// Prints the usual console table while keeping one rate per benchmark, then sets the pairs side by
// side when the runs are over.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            // Of the aggregates that repetitions add, just the mean is kept; a later entry under
            // the same name overwrites an earlier one.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            const std::string name = run.run_name.function_name;
            const auto items = ItemsPerIteration().find(name);
            if (items == ItemsPerIteration().end()) continue;
            // The adjusted time is per iteration in the run's unit, and the multiplier is that
            // unit's count per second: 3072 samples in 1536 ns give 2e9 a second.
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            perSecond_[name] = items->second / seconds;
        }
    }

    void PrintRatios() const {
        std::printf("\n%-22s %16s %16s %8s\n", "", "per second", "reference/s", "ratio");
        for (const char* codec : {"L16", "L24"}) {
            for (const char* channels : {"2", "8", "64"}) {
                const std::string suffix = std::string(codec) + "/" + channels;
                Row("pack " + suffix, "Pack/" + suffix, "Copy/" + suffix);
                Row("unpack " + suffix, "Unpack/" + suffix, "Copy/" + suffix);
            }
        }
        for (const char* name : {"ReverseDSD8", "ReverseDSD16", "ReverseDSD32"})
            Row(name, name, "CopyDSD");
        Row("Int128 multiply", "Int128Multiply", "U128Multiply");
        Row("Int128 divide", "Int128Divide", "U128Divide");
        std::printf(
            "(samples or operations per second; ratio = reference time / our time, 1 is as "
            "fast)\n");
    }

private:
    // Prints nothing when either side has no rate, as when a filter left it out. Dividing the
    // rates gives the inverse ratio of the times: 2e9 against 4e9 prints 0.50, half as fast.
    void Row(const std::string& label, const std::string& ours,
             const std::string& reference) const {
        const auto a = perSecond_.find(ours);
        const auto b = perSecond_.find(reference);
        if (a == perSecond_.end() || b == perSecond_.end() || b->second <= 0.0) return;
        std::printf("%-22s %16.4g %16.4g %8.2f\n", label.c_str(), a->second, b->second,
                    a->second / b->second);
    }

    std::map<std::string, double> perSecond_;
};

}  // namespace

// Benchmarks must be registered before the run starts. Initialize takes the library's own flags
// out of argv, so whatever remains is reported as unrecognized and ends the program with 1.
int main(int argc, char** argv) {
    RegisterPayloads();
    RegisterDsd();
    RegisterInt128();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
