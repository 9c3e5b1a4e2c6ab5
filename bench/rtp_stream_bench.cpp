// RTP audio streams per packet: a sink's Receive and a source's SendPeriod (one packet a
// period) beside a plain C sender and receiver with the same headers, checks and conversion
// (rtp_stream_plain.c), for 2 channels of L16 x 48, 8 of L24 x 48 and 64 of L24 x 6. The two
// run interleaved in chunks of packets on the same data. Each prints the time per packet of
// both and of one clock read, "vs_plain" (stream / plain) and "vs_plain_clock" (stream / (plain
// + one clock read), goal <= 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench/rtp_stream_plain.h"
#include "platform/sync/clock.h"
#include "ravenna/audio_streamer/rtp_audio_stream.h"
#include "ravenna/audio_streamer/tests/rtp_test_support.h"

namespace {

using namespace ravenna::testing;
using Clock = std::chrono::steady_clock;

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
constexpr DWORD kRing = 4096;
constexpr int kChunk = 64;  // packets of one side timed between two clock reads

// The node as the streams see it: its period's timing is read, not measured, as in the node.
class BenchHost : public FakeHost {
public:
    BenchHost() : FakeHost(64, kRing) {
        std::mt19937 random(7);
        // Within full scale, as a mix bus delivers it: no sample takes either side's clip.
        std::uniform_real_distribution<float> level(-0.999f, 0.999f);
        for (auto& ring : out)
            for (float& x : ring) x = level(random);
        periodCounter = VNAL_GetPerformanceCounter();
    }
    void get_period_timing(ULONGLONG* s, ULONGLONG* t, ULONGLONG* c) override {
        *s = sac - sac % frameSize;
        *t = periodStart;
        *c = periodCounter;
    }
    ULONGLONG periodCounter = 0;
};

// A card that lends one buffer and drops what is sent.
class DropNIC : public FakeNIC {
public:
    DropNIC() : FakeNIC(9000) {}
    bool SendLentBuffer(DWORD, BYTE*, DWORD length, DWORD* = nullptr) override {
        lent = false;
        if (length > 0) ++sent;
        return true;
    }
    std::int64_t sent = 0;
};

double ClockReadSeconds() {
    constexpr int kReads = 100'000;
    LONGLONG sink = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kReads; ++i) sink += platform::PerformanceCounter();
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double>(Clock::now() - start).count() / kReads;
}

std::vector<float*> Table(std::vector<std::vector<float>>& rings, DWORD channels) {
    std::vector<float*> table;
    for (DWORD c = 0; c < channels; ++c) table.push_back(rings[c].data());
    return table;
}

// Runs `own` and `plain` a chunk each in turn and reports both per packet.
template <class Own, class Plain>
void Interleave(benchmark::State& state, const Shape& shape, Own own, Plain plain) {
    double ownSeconds = 0, plainSeconds = 0;
    std::int64_t packets = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kChunk; ++i) own();
        auto middle = Clock::now();
        for (int i = 0; i < kChunk; ++i) plain();
        auto end = Clock::now();
        ownSeconds += std::chrono::duration<double>(middle - start).count();
        plainSeconds += std::chrono::duration<double>(end - middle).count();
        packets += kChunk;
    }
    const double clock = ClockReadSeconds();
    const double ownPacket = ownSeconds / static_cast<double>(packets);
    const double plainPacket = plainSeconds / static_cast<double>(packets);
    state.counters["own_ns"] = ownPacket * 1e9;
    state.counters["plain_ns"] = plainPacket * 1e9;
    state.counters["clock_ns"] = clock * 1e9;
    state.counters["vs_plain"] = ownPacket / plainPacket;
    state.counters["vs_plain_clock"] = ownPacket / (plainPacket + clock);
    state.SetLabel(std::string(shape.codec) + " " + std::to_string(shape.channels) + "ch x " +
                   std::to_string(shape.samples));
}

void Receive(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    VNAL_SetPrintRoutine(&Quiet);
    BenchHost host;
    FakeNIC nic;
    ravenna::CRTP_audio_stream sink(&host, &nic);
    CRTP_stream_info info = MakeInfo(false, shape.codec, shape.channels);
    sink.Init(info);
    RtpPacket p;
    p.payload.resize(std::size_t{shape.samples} * shape.channels * shape.word);
    std::mt19937 random(11);
    for (BYTE& b : p.payload) b = static_cast<BYTE>(random());
    auto frame = BuildFrame(p);

    std::vector<std::vector<float>> rings(shape.channels, std::vector<float>(kRing));
    const std::vector<float*> table = Table(rings, shape.channels);
    plain_rtp_sink peer{};
    peer.rings = table.data();
    peer.ring_size = kRing;
    peer.channels = shape.channels;
    peer.word = shape.word;
    peer.payload_type = p.payloadType;
    peer.ssrc = p.ssrc;
    peer.play_out_delay = info.PlayOutDelay;
    auto peerFrame = frame;

    // Each plays in the period its packet was sent in: every packet lands, none is late.
    // Each field in one store, as a card's write would leave it: a field written byte by byte
    // just before it is read stalls whichever side reads it whole, and no real frame is.
    const auto stamp = [&](std::vector<BYTE>& f, WORD sequence, DWORD timestamp) {
        const WORD wireSequence = __builtin_bswap16(sequence);
        std::memcpy(f.data() + 44, &wireSequence, 2);
        const DWORD wire = __builtin_bswap32(timestamp);
        std::memcpy(f.data() + 46, &wire, 4);
    };
    WORD sequence = 1, peerSequence = 1;
    DWORD timestamp = 0, peerTimestamp = 0;
    Interleave(
        state, shape,
        [&] {
            stamp(frame, sequence++, timestamp);
            host.sac = timestamp;
            benchmark::DoNotOptimize(sink.Receive(frame.data(), static_cast<DWORD>(frame.size())));
            timestamp += shape.samples;
        },
        [&] {
            stamp(peerFrame, peerSequence++, peerTimestamp);
            benchmark::DoNotOptimize(
                plain_rtp_receive(&peer, peerFrame.data(), peerFrame.size(), peerTimestamp));
            peerTimestamp += shape.samples;
        });
    if (sink.GetLosses().Total() != 0) state.SkipWithError("packets were refused: not the write");
}

void SendPeriod(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    VNAL_SetPrintRoutine(&Quiet);
    BenchHost host;
    host.frameSize = shape.samples;  // one packet a period
    DropNIC nic;
    ravenna::CRTP_audio_stream source(&host, &nic);
    CRTP_stream_info info = MakeInfo(true, shape.codec, shape.channels);
    info.PacketSamples = shape.samples;
    source.Init(info);
    host.sac = kRing;
    source.SendPeriod();
    host.sac += shape.samples;

    // The peer sends the same rings with the header the stream made of the same record.
    const std::vector<float*> table = Table(host.out, shape.channels);
    plain_rtp_source peer{};
    std::memcpy(peer.header, nic.buffer.data(), sizeof(peer.header));
    peer.rings = table.data();
    peer.ring_size = kRing;
    peer.channels = shape.channels;
    peer.word = shape.word;
    peer.packet_samples = shape.samples;
    std::vector<BYTE> buffer(9000);
    ULONGLONG position = kRing;
    Interleave(
        state, shape,
        [&] {
            source.SendPeriod();
            host.sac += shape.samples;
        },
        [&] {
            benchmark::DoNotOptimize(
                plain_rtp_send(&peer, position, shape.samples, buffer.data(), buffer.size()));
            position += shape.samples;
        });
    // One packet a period, the one before the run included.
    if (nic.sent != static_cast<std::int64_t>(state.iterations()) * kChunk + 1)
        state.SkipWithError("periods went without their packet: not the send");
}

BENCHMARK(Receive)->DenseRange(0, 2);
BENCHMARK(SendPeriod)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
