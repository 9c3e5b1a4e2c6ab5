// Render time of one playback period of every playback channel against the period's length,
// as the real-time process runs the engine: 16 frames of 64 samples a period, double buffered,
// all 408 channels playing (408 tracks at 48 kHz, 51 tracks of 8 channels at 384 kHz).
//
// Each track plays from three packets that go round: played packets are given back at once
// (backward keep 0) and queued again after the track's last one, inside the timed loop, as the
// playback thread drains the host's ring before every period.
//
// Counters: period_us, the period's length; render_us, the wall time of one period's queueing
// and rendering; period_fraction, the share of the period that takes (1.0 would leave nothing
// for the rest of the engine).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kivo/playback/host_playback_base.h"

namespace {

using namespace kivo;

// Memory at core addresses: one block, handed out once.
class Arena final : public dsp::CoreAddressSpace, public CoreMemory {
public:
    static constexpr std::uint32_t kBase = 0x10000000;
    explicit Arena(std::size_t bytes) : bytes_(bytes), memory_(static_cast<unsigned char*>(std::aligned_alloc(64, bytes))) {
        std::memset(memory_.get(), 0, bytes);
    }
    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override {
        if (address < kBase || address - kBase > bytes_ || bytes > bytes_ - (address - kBase)) return nullptr;
        return memory_.get() + (address - kBase);
    }
    Block Allocate(std::size_t bytes) override {
        const std::uint32_t address = Take(bytes);
        return address ? Block{ResolveBytes(address, bytes), address} : Block{};
    }
    void Free(void*) override {}
    std::uint32_t Take(std::size_t bytes) {
        const std::size_t start = (next_ + 63) & ~std::size_t{63};
        if (start + bytes > bytes_) return 0;
        next_ = start + bytes;
        return static_cast<std::uint32_t>(kBase + start);
    }

private:
    struct FreeDeleter {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::size_t bytes_;
    std::unique_ptr<unsigned char, FreeDeleter> memory_;
    std::size_t next_ = 64;
};

class Engine final : public CHostPlaybackBase {
public:
    explicit Engine(const PlaybackEnvironment& environment)
        : CHostPlaybackBase(kPlaybackChannels, kRecordChannels, environment) {
        framesPerPeriod_ = 16;
        doubleBuffered_ = 1;
        bufferHalves_ = 2;
    }
    void Period(std::int64_t position, std::uint32_t half) {
        SetPosition(position);
        SetHalfOffset(half * PeriodLength());
        ProcessAllPlayback();
        ProcessAllRecord();
    }
};

struct TrackPackets {
    std::vector<std::uint32_t> addresses;
    std::int64_t nextStart = 0;
};

void Render(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const bool varispeed = state.range(1) != 0;
    const std::string prefix = "bench.playback." + std::to_string(getpid());
    setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);

    Arena arena(std::size_t{64} << 20);
    PlaybackEnvironment environment;
    environment.addresses = &arena;
    environment.memory = &arena;
    auto engine = std::make_unique<Engine>(environment);
    if (!engine->IsValid() || engine->Init(64) != kPlaybackOk || engine->SetSamplingRate(rate, 0) != kPlaybackOk) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    engine->SetRequestedRatio(1.0f);
    const std::int32_t period = static_cast<std::int32_t>(engine->PeriodLength());
    const std::int32_t packetLength = std::max(4096, 2 * period);
    const std::uint32_t tracks = engine->PlaybackTrackCount();

    std::vector<TrackPackets> packets(tracks);
    for (std::uint32_t t = 0; t < tracks; ++t) {
        PlaybackTrackVars& v = *engine->PlaybackVars(t);
        v.backwardKeep = 0;
        v.varispeed = varispeed;
        v.disabled = 0;
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t address = arena.Take(kPacketSamplesOffset + packetLength * sizeof(float) + 4);
            auto* header = static_cast<KernelAudioPacketHeader*>(arena.ResolveBytes(address, sizeof(KernelAudioPacketHeader)));
            header->content = kPacketContentSamples;
            header->trackIndex = t;
            header->byteLength = packetLength * sizeof(float);
            float* samples = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(header) + kPacketSamplesOffset);
            for (std::int32_t s = 0; s < packetLength; ++s) samples[s] = 0.25f * static_cast<float>((s * 7 + t) % 113) / 113.0f;
            packets[t].addresses.push_back(address);
            header->done = 1;  // queued below
        }
    }
    const auto requeue = [&] {
        for (std::uint32_t t = 0; t < tracks; ++t) {
            PlaybackTrackVars& v = *engine->PlaybackVars(t);
            for (std::uint32_t address : packets[t].addresses) {
                auto* header = static_cast<KernelAudioPacketHeader*>(arena.ResolveBytes(address, sizeof(KernelAudioPacketHeader)));
                if (!header->done) continue;
                header->done = 0;
                header->direction = kPacketAhead;
                header->start = packets[t].nextStart;
                packets[t].nextStart += packetLength;
                v.ForwardLength += packetLength;
                engine->QueuePlaybackPacket(address);
            }
        }
    };

    std::int64_t position = 0;
    std::uint32_t half = 0;
    requeue();
    for (int i = 0; i < 4; ++i) {  // past the starts
        engine->Period(position, half);
        position += period;
        half ^= 1;
        requeue();
    }
    std::chrono::nanoseconds rendering{0};
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        requeue();
        engine->Period(position, half);
        rendering += std::chrono::steady_clock::now() - begin;
        position += period;
        half ^= 1;
    }
    const double periodSeconds = static_cast<double>(period) / rate;
    const double perPeriod = std::chrono::duration<double>(rendering).count() /
                             static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["period_us"] = periodSeconds * 1e6;
    state.counters["render_us"] = perPeriod * 1e6;
    state.counters["period_fraction"] = perPeriod / periodSeconds;
    state.SetLabel(std::to_string(tracks) + " tracks" + (varispeed ? ", varispeed" : ""));
    engine.reset();
}

BENCHMARK(Render)->ArgNames({"rate", "varispeed"})->Args({48000, 0})->Args({384000, 0})->Args({48000, 1})->Args({384000, 1});

}  // namespace

BENCHMARK_MAIN();
