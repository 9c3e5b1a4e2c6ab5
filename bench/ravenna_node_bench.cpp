// The network node's per-frame and per-period work: OnPacket for a PTP frame, an RTP frame to
// one of 64 sinks and a foreign frame, beside the bare lookup of a key among 64 in a hash map
// ("vs_lookup"); and one period's PrepareFrame and CheckLivesOutUsage over 384 outputs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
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
            ULONGLONG handle = 0;
            node->IOControl(0, 0, channel::CONDUVA_IOCONTROL_NODE, 5,
                            reinterpret_cast<const BYTE*>(&info), CRTP_stream_info::kSize,
                            reinterpret_cast<BYTE*>(&handle), 8, 500);
        }
    }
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
    std::vector<BYTE> frame = state.range(0) == 0   ? PTPSync()
                              : state.range(0) == 1 ? RtpToSink(kSinks / 2)
                                                    : Foreign();
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        if (state.range(0) == 1) {
            // Consecutive packets, as a sender gives them: the next sequence number and the
            // timestamp 48 samples on.
            const std::uint32_t timestamp = sequence * 48;
            ++sequence;
            frame[44] = static_cast<BYTE>(sequence >> 8);
            frame[45] = static_cast<BYTE>(sequence);
            for (int b = 0; b < 4; ++b)
                frame[46 + b] = static_cast<BYTE>(timestamp >> (24 - 8 * b));
        }
        benchmark::DoNotOptimize(n.node->OnPacket(frame.data(), static_cast<DWORD>(frame.size())));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["vs_lookup"] = seconds / LookupSeconds(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "PTP" : state.range(0) == 1 ? "RTP to 1 of 64" : "foreign");
}
BENCHMARK(OnPacket)->Arg(0)->Arg(1)->Arg(2);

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
