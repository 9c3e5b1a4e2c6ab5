// Handing packets to the engine through the Tessel control's playback ring, with Vorak's ring
// reader draining it in a second process (the ring peer), beside boost's single-producer queue
// of the same capacity placed in the same shared heap and drained by a forked child. Reports
// enqueues per second (items_per_second), the median and 99th percentile of single enqueues,
// and the retries a full ring cost. Each run's p50 and rate are kept, and the ratio of the
// ring to boost is printed at the end.
//
// The peer's reader does more per packet than the boost consumer (it resolves the packet,
// lowers the track's pending counter, marks it done and counts it), as Vorak's engine would.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "vncommon/channel/packet_ring_layout.h"
#include "vncommon/channel/ring_peer_commands.h"
#include "vncommon/channel/rtx_command_block.h"

namespace {

using Clock = std::chrono::steady_clock;
using Packet = __tagTarnKernelAudioPacket;

// The ring keeps one slot empty; boost's queue holds exactly its capacity.
constexpr std::uint32_t kUsable = channel::kPlaybackRingSlots - 1;
// More packets than the ring holds: a packet comes round again only after it has left the ring.
constexpr std::size_t kPacketPool = 16384;

tarn::kernel::CHostRtxController* g_host = nullptr;
std::vector<Packet*> g_packets;

struct Result {
    double p50 = 0;
    double rate = 0;
};
Result g_ring, g_boost;

// Fills the counters from the single-enqueue times (nanoseconds) and the whole loop's time.
Result Report(benchmark::State& state, std::vector<double>& nanoseconds, double seconds,
              std::int64_t retries) {
    Result r;
    if (nanoseconds.empty()) return r;
    std::sort(nanoseconds.begin(), nanoseconds.end());
    auto percentile = [&](double p) {
        const auto at = static_cast<std::size_t>(p * static_cast<double>(nanoseconds.size()));
        return nanoseconds[std::min(nanoseconds.size() - 1, at)];
    };
    r.p50 = percentile(0.50);
    r.rate = seconds > 0 ? static_cast<double>(nanoseconds.size()) / seconds : 0;
    state.counters["p50_ns"] = r.p50;
    state.counters["p99_ns"] = percentile(0.99);
    state.counters["full_retries"] = static_cast<double>(retries);
    state.SetItemsProcessed(static_cast<std::int64_t>(nanoseconds.size()));
    return r;
}

void BM_TesselPlaybackRing(benchmark::State& state) {
    std::vector<double> nanoseconds;
    nanoseconds.reserve(1 << 22);
    std::int64_t retries = 0;
    std::size_t next = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        Packet* packet = g_packets[next];
        next = next + 1 == g_packets.size() ? 0 : next + 1;
        const auto start = Clock::now();
        LONG result;
        while ((result = g_host->QueuePlaybackPacket(packet)) == -1) ++retries;
        const auto end = Clock::now();
        if (result != 0) {
            state.SkipWithError("the ring refused the packet");
            break;
        }
        nanoseconds.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    g_ring = Report(state, nanoseconds, seconds, retries);
}
BENCHMARK(BM_TesselPlaybackRing)->MinTime(1.0)->UseRealTime();

using BoostQueue = boost::lockfree::spsc_queue<std::uint32_t, boost::lockfree::capacity<kUsable>>;

struct BoostShared {
    BoostQueue queue;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> taken{0};
};

void BM_BoostSpscQueue(benchmark::State& state) {
    // In the control's own heap, so both consumers read memory mapped the same way.
    const std::uint32_t handle = g_host->Alloc(sizeof(BoostShared) + alignof(BoostShared));
    if (handle == 0) {
        state.SkipWithError("no heap for the queue");
        return;
    }
    void* raw = g_host->Map(handle, sizeof(BoostShared) + alignof(BoostShared));
    std::size_t space = sizeof(BoostShared) + alignof(BoostShared);
    auto* shared =
        new (std::align(alignof(BoostShared), sizeof(BoostShared), raw, space)) BoostShared;

    const pid_t child = fork();
    if (child == 0) {
        std::uint64_t sum = 0;
        std::uint32_t value;
        for (;;) {
            if (shared->queue.pop(value)) {
                sum += value;
                shared->taken.fetch_add(1, std::memory_order_relaxed);
            } else if (shared->stop.load(std::memory_order_acquire)) {
                break;
            } else {
                std::this_thread::yield();
            }
        }
        _exit(sum == 0xFFFFFFFFFFFFFFFFull ? 1 : 0);
    }
    if (child < 0) {
        state.SkipWithError("fork failed");
        return;
    }

    std::vector<double> nanoseconds;
    nanoseconds.reserve(1 << 22);
    std::int64_t retries = 0;
    std::uint32_t value = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        ++value;
        const auto start = Clock::now();
        while (!shared->queue.push(value)) ++retries;
        const auto end = Clock::now();
        nanoseconds.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    shared->stop.store(true, std::memory_order_release);
    int status = 0;
    waitpid(child, &status, 0);
    shared->~BoostShared();
    g_host->Free(handle);
    g_boost = Report(state, nanoseconds, seconds, retries);
}
BENCHMARK(BM_BoostSpscQueue)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const std::string prefix = "packet_ring_bench." + std::to_string(getpid());
    setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
    benchmark::Initialize(&argc, argv);

    auto ready =
        platform::NamedEvent::Create(channel::kReadyEventName, platform::ResetMode::Auto, false);
    tarn::kernel::CHostRtxController host(0);
    host.SetAllocatorSize(32u << 20);
    host.SetExchangeTimeout(std::chrono::seconds(10));
    if (!ready || !host.Init(nullptr)) {
        std::fprintf(stderr, "cannot create the control\n");
        return 1;
    }
    auto peer = platform::Process::Start(RING_PEER_BINARY);
    if (!peer || platform::WaitOne(*ready, std::chrono::seconds(10)).status !=
                     platform::WaitStatus::Signaled) {
        std::fprintf(stderr, "the ring peer did not become ready\n");
        if (peer) peer->Terminate(1);
        host.Stop();
        return 1;
    }
    host.SetPeerCheck([&peer] { return !peer->HasEnded(); });
    BYTE record[656] = {};
    const DWORD frameSize = 64;
    std::memcpy(record + 56, &frameSize, 4);
    host.SetFrameSize(64, 0);
    int rc = 1;
    if (host.StartEngine(record, sizeof record) == 0 &&
        host.SendCommand(channel::ring_peer::kPeerRun, 0, nullptr, 0, nullptr, 0) == S_OK) {
        for (std::size_t i = 0; i < kPacketPool; ++i) {
            Packet* p = nullptr;
            if (host.AllocPacket(&p, 4) != 0 || p == nullptr) break;
            p->trackIndex = static_cast<ULONG>(i % 408);
            p->byteLength = 4;
            g_packets.push_back(p);
        }
        if (g_packets.size() == kPacketPool) {
            g_host = &host;
            benchmark::RunSpecifiedBenchmarks();
            rc = 0;
            if (g_ring.rate > 0 && g_boost.rate > 0)
                std::printf("ring/boost: p50 %.2fx, enqueues per second %.2fx\n",
                            g_ring.p50 / g_boost.p50, g_ring.rate / g_boost.rate);
        } else {
            std::fprintf(stderr, "cannot allocate the packets\n");
        }
        host.SendCommand(channel::ring_peer::kPeerHalt, 0, nullptr, 0, nullptr, 0);
        host.StopEngine();
    } else {
        std::fprintf(stderr, "the engine start failed\n");
    }
    host.Stop();
    if (!peer->HasEnded()) {
        peer->Terminate(1);
        peer->Wait(std::chrono::seconds(10));
    }
    benchmark::Shutdown();
    return rc;
}
