// RTP audio streams per packet: a sink's Receive and a source's SendPeriod (one packet a
// period) beside a plain copy of the payload bytes, for 2 channels of L16 x 48, 8 of L24 x 48
// and 64 of L24 x 6. Each prints its ratio to the copy as "vs_copy".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "ravenna/audio_streamer/rtp_audio_stream.h"
#include "ravenna/audio_streamer/tests/rtp_test_support.h"

namespace {

using namespace ravenna::testing;

int Quiet(const char*, ...) {
    return 0;
}

struct Shape {
    const char* codec;
    BYTE channels;
    DWORD samples;
    DWORD word;
};
constexpr Shape kShapes[] = {{"L16", 2, 48, 2}, {"L24", 8, 48, 3}, {"L24", 64, 6, 3}};

// A card that lends one buffer and drops what is sent.
class DropNIC : public FakeNIC {
public:
    DropNIC() : FakeNIC(9000) {}
    bool SendLentBuffer(DWORD, BYTE*, DWORD) override {
        lent = false;
        return true;
    }
};

// The time of `iterations` copies of `bytes`, to set beside the stream's own.
double CopySeconds(std::size_t bytes, std::int64_t iterations) {
    std::vector<BYTE> from(bytes, 0x5A), to(bytes);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < iterations; ++i) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Receive(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    VNAL_SetPrintRoutine(&Quiet);
    FakeHost host(64, 4096);
    FakeNIC nic;
    ravenna::CRTP_audio_stream sink(&host, &nic);
    CRTP_stream_info info = MakeInfo(false, shape.codec, shape.channels);
    sink.Init(info);
    RtpPacket p;
    p.payload.assign(std::size_t{shape.samples} * shape.channels * shape.word, 0x12);
    auto frame = BuildFrame(p);
    WORD sequence = 1;
    DWORD timestamp = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frame[44] = static_cast<BYTE>(sequence >> 8);
        frame[45] = static_cast<BYTE>(sequence);
        const DWORD wire = __builtin_bswap32(timestamp);
        std::memcpy(frame.data() + 46, &wire, 4);
        // The engine plays the period the packet was sent in: every packet lands in the ring,
        // none is refused as late.
        host.sac = timestamp;
        timestamp += shape.samples;
        ++sequence;
        benchmark::DoNotOptimize(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
    }
    const double own =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sink.GetLosses().Total() != 0) state.SkipWithError("packets were refused: not the write");
    state.counters["vs_copy"] = own / CopySeconds(p.payload.size(), state.iterations());
    state.SetLabel(std::string(shape.codec) + " " + std::to_string(shape.channels) + "ch x " +
                   std::to_string(shape.samples));
}

void SendPeriod(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    VNAL_SetPrintRoutine(&Quiet);
    FakeHost host(64, 4096);
    host.frameSize = shape.samples;  // one packet a period
    DropNIC nic;
    ravenna::CRTP_audio_stream source(&host, &nic);
    CRTP_stream_info info = MakeInfo(true, shape.codec, shape.channels);
    info.PacketSamples = shape.samples;
    source.Init(info);
    host.sac = 4096;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        source.SendPeriod();
        host.sac += shape.samples;
    }
    const double own =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["vs_copy"] =
        own /
        CopySeconds(std::size_t{shape.samples} * shape.channels * shape.word, state.iterations());
    state.SetLabel(std::string(shape.codec) + " " + std::to_string(shape.channels) + "ch x " +
                   std::to_string(shape.samples));
}

BENCHMARK(Receive)->DenseRange(0, 2);
BENCHMARK(SendPeriod)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
