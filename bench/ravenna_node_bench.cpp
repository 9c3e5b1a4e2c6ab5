// The network node's per-frame and per-period work: OnPacket for a PTP frame, an RTP frame to
// one of 64 sinks (found, unpacked and written into the sink's rings) and a foreign frame,
// beside the bare lookup of a key among 64 in a hash map ("vs_lookup"); and one period's
// PrepareFrame and CheckLivesOutUsage over 384 outputs. The RTP run fails unless every frame
// it timed was written.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "iodevices/iodn_ravenna.h"
#include "iodevices/tests/ravenna_node_support.h"
#include "ravenna/audio_streamer/ravenna_node_parts.h"
#include "ravenna/audio_streamer/tests/rtp_test_support.h"
#include "vncommon/channel/io_devices_layout.h"

namespace {

using namespace ravenna::testing;

int Quiet(const char*, ...) { return 0; }

constexpr DWORD kSinks = 64;

struct Node {
    Node() {
        VNAL_SetPrintRoutine(&Quiet);
        node = std::make_unique<iodevices::CIODN_Ravenna>(owner, 0, nic, ravenna::RavennaNodeParts());
        node->MemAllocLives();
        for (DWORD i = 0; i < kSinks; ++i) {
            CRTP_stream_info info = MakeInfo(false, "L24", 2, 2 * i);
            info.UDPPort = static_cast<WORD>(5004 + 2 * i);
            node->IOControl(0, 0, channel::CONDUVA_IOCONTROL_NODE, channel::kNodeAddStream,
                            reinterpret_cast<const BYTE*>(&info), CRTP_stream_info::kSize,
                            reinterpret_cast<BYTE*>(&handles[i]), 8,
                            channel::kIODeviceCommandTimeout);
        }
    }
    // The packets a sink could not play as sent; nothing when the node does not list it.
    std::optional<channel::SinkLossEntry> Losses(DWORD sink) {
        channel::SinkLossRecord record{};
        if (node->IOControl(0, 0, channel::CONDUVA_IOCONTROL_NODE, channel::kNodeSinkLosses,
                            nullptr, 0, reinterpret_cast<BYTE*>(&record),
                            channel::kSinkLossRecordSize, channel::kIODeviceCommandTimeout) != S_OK)
            return std::nullopt;
        const std::uint32_t count = std::min(record.count, channel::kMaxSinkLossEntries);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (record.entries[i].handle == handles[sink]) return record.entries[i];
        }
        return std::nullopt;
    }
    ULONGLONG handles[kSinks] = {};
    iodevices::test::FixedNodeOwner owner{64};
    FakeNIC nic;
    std::unique_ptr<iodevices::CIODN_Ravenna> node;
};

std::vector<BYTE> PTPSync() {
    RtpPacket p;
    p.dest = 0xE0000181;  // 224.0.1.129
    p.port = 319;
    p.payload.assign(32, 0);
    std::vector<BYTE> frame = BuildFrame(p);
    frame[42] = 0x00;  // Sync
    frame[43] = 0x02;  // version 2
    return frame;
}

std::vector<BYTE> RtpToSink(DWORD sink) {
    RtpPacket p;
    p.port = static_cast<WORD>(5004 + 2 * sink);
    p.payload = L24Ramp(2, 48, 0);
    return BuildFrame(p);
}

std::vector<BYTE> Foreign() {
    RtpPacket p;
    p.dest = 0xEF7F0001;
    p.port = 9999;
    p.payload.assign(100, 0);
    return BuildFrame(p);
}

double LookupSeconds(std::int64_t iterations) {
    std::unordered_map<ULONGLONG, int> map(8);
    for (DWORD i = 0; i < kSinks; ++i) map.emplace(0xEF0102030000ull + i, static_cast<int>(i));
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < iterations; ++i) {
        auto at = map.find(0xEF0102030000ull + static_cast<ULONGLONG>(i % kSinks));
        benchmark::DoNotOptimize(at);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void OnPacket(benchmark::State& state) {
    Node n;
    std::vector<BYTE> frame = state.range(0) == 0 ? PTPSync() : Foreign();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(n.node->OnPacket(frame.data(), static_cast<DWORD>(frame.size())));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["vs_lookup"] = seconds / LookupSeconds(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "PTP" : "foreign");
}
BENCHMARK(OnPacket)->Arg(0)->Arg(2);

// Consecutive packets to one sink, as a sender gives them, a chunk at a time: before each
// chunk, untimed, the engine's period moves to the one the chunk's first packet arrives in
// (the node's sample counter is the period PrepareFrame was last given), so every packet lands
// in the ring ahead of the period being played; a node whose counter stood still would refuse
// all but the first ring's packets as too far ahead.
void OnRtpPacket(benchmark::State& state) {
    constexpr DWORD kSink = 17;
    constexpr DWORD kPacketSamples = 48;
    constexpr DWORD kFrameSize = 64;
    constexpr int kChunk = 32;  // 1536 samples: the ring's 4096 hold them beside the delay
    Node n;
    std::vector<BYTE> frame = RtpToSink(kSink);
    std::int32_t offsets[27] = {};
    std::uint32_t sequence = 0;
    double seconds = 0;
    for (auto _ : state) {
        n.node->PrepareFrame(offsets, sequence * kPacketSamples / kFrameSize);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kChunk; ++i) {
            // The next sequence number and the timestamp 48 samples on.
            const std::uint32_t timestamp = sequence * kPacketSamples;
            ++sequence;
            frame[44] = static_cast<BYTE>(sequence >> 8);
            frame[45] = static_cast<BYTE>(sequence);
            for (int b = 0; b < 4; ++b)
                frame[46 + b] = static_cast<BYTE>(timestamp >> (24 - 8 * b));
            benchmark::DoNotOptimize(
                n.node->OnPacket(frame.data(), static_cast<DWORD>(frame.size())));
        }
        const double chunk =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(chunk);
        seconds += chunk;
    }
    const std::optional<channel::SinkLossEntry> losses = n.Losses(kSink);
    if (!losses) {
        state.SkipWithError("the node does not list the sink");
        return;
    }
    if (losses->late + losses->missing + losses->outOfOrder + losses->duplicated != 0) {
        state.SkipWithError("packets were refused, not written");
        return;
    }
    const float* ring = static_cast<const float*>(n.node->get_live_in_jitter_buffer(2 * kSink));
    const DWORD ringSize = n.node->get_jitter_buffer_size();
    if (ring == nullptr || std::all_of(ring, ring + ringSize, [](float x) { return x == 0.0f; })) {
        state.SkipWithError("the sink's ring holds no samples");
        return;
    }
    const double packets = static_cast<double>(state.iterations()) * kChunk;
    state.counters["packet_ns"] = seconds / packets * 1e9;
    state.counters["vs_lookup"] = seconds / LookupSeconds(static_cast<std::int64_t>(packets));
    state.SetLabel("RTP to 1 of 64, L24 2ch x 48, written");
}
BENCHMARK(OnRtpPacket)->UseManualTime();

void Period(benchmark::State& state) {
    Node n;
    std::int32_t offsets[27] = {};
    for (auto _ : state) {
        n.node->PrepareFrame(offsets, 0);
        n.node->CheckLivesOutUsage(offsets);
        // Every output unwritten, every period: the worst case of the silence fill.
        n.node->ClearLivesOutUsage();
        benchmark::DoNotOptimize(offsets);
    }
    state.SetLabel("PrepareFrame + CheckLivesOutUsage, 384 outputs");
}
BENCHMARK(Period);

}  // namespace

BENCHMARK_MAIN();
