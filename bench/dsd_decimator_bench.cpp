// Throughput of the DSD-to-PCM decimator, in seconds of DSD audio per second of work, beside
// libavcodec's DSD decoder on the same bytes (one mono stream, oldest bit in bit 7, so
// AV_CODEC_ID_DSD_MSBF). libavcodec turns every byte into one sample at the byte rate and stops
// there; the decimator also runs the second stage down to 352.8 kHz for DSD128 and DSD256.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "dsp/dsd_decimator.h"

namespace {

// One bit per sample, so 2,822,400 bits are 352,800 bytes a second.
constexpr double kDsd64BytesPerSecond = 2822400.0 / 8.0;
constexpr std::size_t kBlockBytes = 4096;  // one call, both sides
// Shared by the benchmarks that set the counter and the reporter that looks it up; the two must
// use the same name.
constexpr const char* kCounter = "audio_s_per_s";

const char* ModeName(int mode) { return mode == 0 ? "DSD64" : mode == 1 ? "DSD128" : "DSD256"; }

// Each mode doubles the rate: 352,800, 705,600 and 1,411,200 bytes for modes 0, 1 and 2.
double BytesPerSecond(int mode) { return kDsd64BytesPerSecond * (1 << mode); }

// Half a second of a 1 kHz sine at half scale through a second-order sigma-delta modulator.
const std::vector<std::uint8_t>& Input(int mode) {
    // Each mode's signal is made once and kept, so both sides read the same bytes and no run pays
    // for the modulator twice.
    static std::map<int, std::vector<std::uint8_t>> inputs;
    auto& bytes = inputs[mode];
    if (!bytes.empty()) return bytes;
    const double bitRate = 8.0 * BytesPerSecond(mode);
    std::size_t count = static_cast<std::size_t>(BytesPerSecond(mode) / 2);
    // Rounds down to whole blocks, so no call gets a short one. At DSD64, 176,400 bytes become 43
    // * 4096 = 176,128.
    count -= count % kBlockBytes;
    // libavcodec may read past the end of a packet, so the storage is made larger by its padding.
    // The resize at the end lowers only the size: shrinking a vector does not reallocate, and the
    // extra room stays behind the last block.
    bytes.resize(count + AV_INPUT_BUFFER_PADDING_SIZE);
    double i1 = 0.0, i2 = 0.0, y = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        std::uint8_t byte = 0;
        for (int b = 7; b >= 0; --b) {
            // The position in bits since the start: byte 2 with b = 5 is bit 16 + 2 = 18. Counting
            // b down from 7 puts the earliest bit highest.
            const double t = (8.0 * n + (7 - b)) / bitRate;
            const double x = 0.5 * std::sin(2.0 * M_PI * 1000.0 * t);
            // Both integrators subtract the previous output, which pushes the quantisation error
            // up in frequency, away from the tone. At the start x, i1 and i2 are 0, so y becomes 1
            // and the first bit is set; the next step takes i2 to about -2, and the bit is clear.
            i1 += x - y;
            i2 += i1 - y;
            y = i2 >= 0.0 ? 1.0 : -1.0;
            if (y > 0) byte |= static_cast<std::uint8_t>(1u << b);
        }
        bytes[n] = byte;
    }
    bytes.resize(count);
    return bytes;
}

void Decimator(benchmark::State& state, int mode) {
    const std::vector<std::uint8_t>& input = Input(mode);
    auto decimator = std::make_unique<dsp::DsdDecimator>();
    if (dsp::DsdDecimatorInit(decimator.get(), mode, 1.0f) != 0) {
        state.SkipWithError("DsdDecimatorInit failed");
        return;
    }
    // One float per input byte is enough: at DSD64 the byte rate already equals 352.8 kHz, and the
    // higher modes are reduced further.
    std::vector<float> output(kBlockBytes);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < input.size(); at += kBlockBytes) {
            std::uint32_t count = 0;
            // The length is passed as 1024, a quarter of the 4096 bytes by which the loop
            // advances.
            dsp::DsdDecimatorProcess(decimator.get(), kBlockBytes / 4, input.data() + at, &count,
                                     output.data());
            benchmark::DoNotOptimize(output.data());
        }
        bytes += input.size();
    }
    // Bytes over the byte rate are seconds of audio, and kIsRate divides them by the measured
    // time. Ten passes at DSD64 are 1,761,280 / 352,800, or about 5 seconds of audio.
    state.counters[kCounter] =
        benchmark::Counter(static_cast<double>(bytes) / BytesPerSecond(mode), benchmark::Counter::kIsRate);
}

void Libavcodec(benchmark::State& state, int mode) {
    const std::vector<std::uint8_t>& input = Input(mode);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DSD_MSBF);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // The context is null when the decoder is not built in, so this test has to precede any use of
    // it.
    bool ready = context && packet && frame;
    if (ready) {
        av_channel_layout_default(&context->ch_layout, 1);
        // For DSD the decoder's sample rate is the byte rate, as it gives one sample per byte. It
        // is set together with the mono layout before the codec is opened.
        context->sample_rate = static_cast<int>(BytesPerSecond(mode));
        ready = avcodec_open2(context, codec, nullptr) == 0;
    }
    std::size_t bytes = 0;
    std::size_t samples = 0;
    if (!ready) {
        state.SkipWithError("libavcodec's DSD decoder is not available");
    } else {
        for (auto _ : state) {
            for (std::size_t at = 0; at < input.size(); at += kBlockBytes) {
                // The packet merely points into the input, which keeps ownership; the cast is
                // needed because the field is not const.
                packet->data = const_cast<std::uint8_t*>(input.data() + at);
                packet->size = static_cast<int>(kBlockBytes);
                if (avcodec_send_packet(context, packet) != 0) {
                    state.SkipWithError("avcodec_send_packet failed");
                    break;
                }
                // Takes frames until the decoder has none left, so that it can accept the next
                // packet.
                while (avcodec_receive_frame(context, frame) == 0) {
                    samples += static_cast<std::size_t>(frame->nb_samples);
                    benchmark::DoNotOptimize(frame->data[0]);
                    av_frame_unref(frame);
                }
            }
            bytes += input.size();
        }
    }
    // One sample per byte is expected, so the totals must match; a mismatch would mean that the
    // two sides did different work. The test on `bytes` keeps a run that never started from being
    // judged here.
    if (bytes != 0 && samples != bytes) state.SkipWithError("libavcodec returned an unexpected sample count");
    state.counters[kCounter] =
        benchmark::Counter(static_cast<double>(bytes) / BytesPerSecond(mode), benchmark::Counter::kIsRate);
    // These calls accept pointers to null, so the same clean-up serves the path where an
    // allocation failed.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

// Keeps each run's rate so that the two sides can be put beside each other at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints as usual, then stores the rate under the full benchmark name. Failed runs are left
    // out, and a later run of the same name replaces the earlier value.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto counter = run.counters.find(kCounter);
            if (counter != run.counters.end()) rates_[run.benchmark_name()] = counter->second.value;
        }
    }

    void PrintRatios() const {
        std::printf("\nSeconds of DSD audio decoded per second (mono)\n");
        std::printf("%-8s %14s %14s %8s\n", "mode", "decimator", "libavcodec", "ratio");
        for (int mode = 0; mode < 3; ++mode) {
            // The key has to equal the name registered in main. A mode for which one side is
            // missing, through a filter or an error, gets no row.
            const auto ours = rates_.find(std::string("Decimator/") + ModeName(mode));
            const auto theirs = rates_.find(std::string("Libavcodec/") + ModeName(mode));
            if (ours == rates_.end() || theirs == rates_.end() || theirs->second <= 0.0) continue;
            std::printf("%-8s %14.1f %14.1f %8.2f\n", ModeName(mode), ours->second, theirs->second,
                        ours->second / theirs->second);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    for (int mode = 0; mode < 3; ++mode) {
        benchmark::RegisterBenchmark((std::string("Decimator/") + ModeName(mode)).c_str(), Decimator, mode)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Libavcodec/") + ModeName(mode)).c_str(), Libavcodec, mode)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    // Stops with status 1 on an unknown flag, before any benchmark has run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, because ReportRuns fills the rates as the benchmarks finish.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
