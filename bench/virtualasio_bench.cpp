// The VirtualASIO bridge between two processes: from the host server's buffer switch to the
// entry of the client's callback in a second process, beside the wake of a bare named event
// between the same two processes at the same level (p50 and p99.9 in microseconds over 20,000
// buffers, with the ratios). Then the server's own cost per engine period for 8 and 384
// channels, with a client that is always done.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kivo/virtualasio/win32_bridge_server.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/wait.h"

namespace {

using namespace std::chrono_literals;
using kivo::LoadShared;
using kivo::StoreShared;
using kivo::virtualasio::CWin32VNASIOBridgeEngineServer;
using kivo::virtualasio::EngineOffsetTable;

// Rounds are looped inside a single benchmark iteration. With 20,000 samples the p99.9 is element
// 19,979 after sorting, so about twenty samples lie above it.
constexpr std::size_t kRounds = 20'000;
constexpr DWORD kFrame = 64;

// CLOCK_MONOTONIC is shared by the processes of one machine, so a stamp taken in the far process
// can be subtracted from one taken here. A per-process clock would make the latencies meaningless.
std::int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

struct Figures {
    double p50 = 0;
    double p999 = 0;
};

// Takes its samples by value, so sorting leaves the caller's vector alone. Input is in nanoseconds
// and the figures are in microseconds; no samples give zeros, which the ratio code treats as no
// measurement.
Figures Summarise(std::vector<std::int64_t> samples) {
    Figures f;
    if (samples.empty()) return f;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        return static_cast<double>(samples[static_cast<std::size_t>(q * (samples.size() - 1))]) /
               1000.0;
    };
    f.p50 = at(0.50);
    f.p999 = at(0.999);
    return f;
}

void ScopeNames() {
    // The static initialiser runs once, so a later call cannot put this prefix back after
    // BM_ServerPeriod has set its own. The process id makes the prefix differ between concurrent
    // runs.
    static const bool scoped = [] {
        const std::string prefix = "bench.virtualasio." + std::to_string(getpid());
        setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
        return true;
    }();
    (void)scoped;
}

// The server and the far process, made once for both wake benchmarks.
struct Bench {
    Bench() {
        ScopeNames();
        // Sixteen bytes hold two 64-bit stamps: slot 0 for the entry of the client's callback,
        // slot 1 for the wake of the bare event thread.
        stamps = platform::SharedMemory::Create(u"Bench_VirtualASIO_Stamps", 16);
        const auto autoReset = platform::ResetMode::Auto;
        ready = platform::NamedEvent::Create(u"Bench_VirtualASIO_Ready", autoReset, false);
        // Manual reset, because two threads of the far process wait for it. An auto-reset event
        // would release only one of them.
        quit = platform::NamedEvent::Create(u"Bench_VirtualASIO_Quit", platform::ResetMode::Manual,
                                            false);
        ping = platform::NamedEvent::Create(u"Bench_VirtualASIO_Ping", autoReset, false);
        pong = platform::NamedEvent::Create(u"Bench_VirtualASIO_Pong", autoReset, false);
        if (!stamps || !ready || !quit || !ping || !pong) return;
        // The server has to be open before the far process starts, since that process opens its
        // client at once and exits if this fails.
        if (server.Open(8, kFrame, u"Bench") != S_OK) return;
        server.SetSamplingRate(48000, 0, 0, 0);
        target = platform::Process::Start(VIRTUALASIO_BENCH_CLIENT, {});
        // The far process sets ready after its client has started. If it exits early, this wait
        // runs out after 30 seconds and ok stays false, which makes both wake benchmarks skip.
        ok = target && platform::WaitOne(*ready, 30s).status == platform::WaitStatus::Signaled;
    }
    ~Bench() {
        // The far process is asked to leave and given 30 seconds before it is terminated. The
        // server closes after that, so a client that shuts down in time still has its server.
        if (quit) quit->Set();
        if (target && target->Wait(30s) != platform::WaitStatus::Signaled) target->Terminate(1);
        server.Close();
    }
    // Volatile, because another process writes the slots and each read has to go to memory. Read a
    // slot only after the far side has signalled the round, or it may still hold the previous
    // stamp.
    volatile std::int64_t* Stamp() const {
        return static_cast<volatile std::int64_t*>(stamps->Data());
    }

    std::unique_ptr<platform::SharedMemory> stamps;
    std::unique_ptr<platform::NamedEvent> ready, quit, ping, pong;
    // Declared before server, whose initialiser uses it; members are built in order of
    // declaration.
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets{};
    CWin32VNASIOBridgeEngineServer server{EngineOffsetTable(offsets), nullptr, {0}};
    std::unique_ptr<platform::Process> target;
    bool ok = false;
};

Bench& TheBench() {
    // Built on first use and destroyed at program exit, so the far process stays up between the
    // two wake benchmarks.
    static Bench bench;
    return bench;
}

// Filled by the bare benchmark and read by the bridge benchmark. It stays zero if the bare one did
// not run, and the ratio counters are then left out.
Figures g_bare;

void BM_BareNamedEventWake(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.ok) {
        state.SkipWithError("the far process did not start");
        return;
    }
    std::vector<std::int64_t> latency(kRounds);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kRounds; ++i) {
            const std::int64_t sent = Now();
            bench.ping->Set();
            platform::WaitOne(*bench.pong);
            // The far side stamps before it sets pong, so the slot belongs to this round. The
            // figure is the one-way wake, without the way back.
            latency[i] = bench.Stamp()[1] - sent;
        }
    }
    g_bare = Summarise(latency);
    state.counters["p50_us"] = g_bare.p50;
    state.counters["p999_us"] = g_bare.p999;
}

void BM_BufferSwitchToClientCallback(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.ok) {
        state.SkipWithError("the far process did not start");
        return;
    }
    CWin32VNASIOBridgeEngineServer& server = bench.server;
    const channel::VirtualASIOHeader& header = *server.Header();
    std::vector<std::int64_t> latency(kRounds);
    LONGLONG position = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kRounds; ++i) {
            // One period a buffer: every period switches and signals.
            const std::int64_t sent = Now();
            server.FromHost(position);
            server.ToHost(position);
            position += kFrame;
            // Waits until the client has acknowledged the switch before the stamp is read and the
            // next period starts. The loop yields instead of sleeping, so this thread adds no
            // wake-up of its own.
            while (LoadShared(header.acknowledgeCount) != LoadShared(header.switchCount))
                std::this_thread::yield();
            latency[i] = bench.Stamp()[0] - sent;
        }
    }
    const Figures figures = Summarise(latency);
    state.counters["p50_us"] = figures.p50;
    state.counters["p999_us"] = figures.p999;
    state.counters["late"] = server.DropCount();
    if (g_bare.p50 > 0) state.counters["p50_ratio"] = figures.p50 / g_bare.p50;
    if (g_bare.p999 > 0) state.counters["p999_ratio"] = figures.p999 / g_bare.p999;
    std::printf(
        "VirtualASIO switch to client callback (8 channels) p50 %.1f us, p99.9 %.1f us; bare "
        "named event p50 %.1f us, p99.9 %.1f us; ratio p50 %.2f, p99.9 %.2f\n",
        figures.p50, figures.p999, g_bare.p50, g_bare.p999,
        g_bare.p50 > 0 ? figures.p50 / g_bare.p50 : 0,
        g_bare.p999 > 0 ? figures.p999 / g_bare.p999 : 0);
}

// The server's period with every live written by the engine and a client that is always done.
void BM_ServerPeriod(benchmark::State& state) {
    // A scope of its own: the wake benchmarks' server keeps its block.
    const std::string prefix = "bench.virtualasio.period." + std::to_string(getpid());
    setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
    // The library may call this function several times while it looks for an iteration count, so
    // each call opens a server of its own and closes it at the end.
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets{};
    CWin32VNASIOBridgeEngineServer server(EngineOffsetTable(offsets), nullptr, {0});
    const auto channels = static_cast<DWORD>(state.range(0));
    if (server.Open(channels, kFrame, u"Bench") != S_OK) {
        state.SkipWithError("no block");
        return;
    }
    server.SetSamplingRate(48000, 0, 0, 0);
    auto& header = *server.Header();
    LONGLONG position = 0;
    for (auto _ : state) {
        server.FromHost(position);
        // Stands in for the engine by marking each channel as written between the two halves of
        // the period. This loop is inside the timed part and grows with the channel count.
        for (DWORD c = 0; c < channels; ++c) server.LiveIn(c)->writtenFlag = 1;
        server.ToHost(position);
        // Plays the client: copying the switch count into the acknowledge count means the next
        // period finds no buffer outstanding.
        StoreShared(header.acknowledgeCount, LoadShared(header.switchCount));
        position += kFrame;
    }
    state.counters["channels"] = channels;
    server.Close();
}

// The bare event first: the bridge's ratios are taken against it.
BENCHMARK(BM_BareNamedEventWake)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferSwitchToClientCallback)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerPeriod)->Arg(8)->Arg(384)->Unit(benchmark::kNanosecond);

}  // namespace
BENCHMARK_MAIN();
