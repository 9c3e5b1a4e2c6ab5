// Host insert's wake across processes: from the moment Vorak's side signals the buffer switch
// of a block of 384 channels to the entry of the process callback in Tarn's client in a second
// process. Beside it, between the same two processes and at the same level, the wake of a bare
// named event: what the machine allows at best. p50 and p99.9 in microseconds over 20,000
// switches each, with host insert's figures over the bare event's as ratios.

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

#include "kivo/virtualasio/bridge_common.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/wait.h"
#include "vorak/host_insert.h"

namespace {

using namespace std::chrono_literals;

// Measures how long another process takes to wake, first for a bare event and then for a full
// host-insert switch. Bench creates the shared stamps and events, starts the far process and waits
// for its ready signal; both benchmarks then use that one pair of processes. In each round this
// side notes the time, triggers the far side, waits for its answer and subtracts the noted time
// from the stamp left in shared memory. The bare figures stay in g_bare, from which the second
// benchmark takes its ratios.
constexpr std::size_t kRounds = 20'000;
constexpr DWORD kChannels = 384;
constexpr DWORD kFrameSize = 64;

// The monotonic clock is common to the processes on one machine, so a stamp taken in the far
// process can be compared with one taken here.
std::int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

struct Figures {
    double p50 = 0;
    double p999 = 0;
};

// Takes a copy, so sorting leaves the caller's samples in order. The index is cut down to a whole
// number: of 20,000 samples p50 is entry 9999 and p99.9 entry 19979, with 20 entries above it.
// Nanoseconds become microseconds, and an empty input gives zeros.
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

// Vorak's side and the far process, made once for both benchmarks.
struct Bench {
    Bench() {
        const std::string prefix = "bench.hostinsert." + std::to_string(getpid());
        setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
        stamps = platform::SharedMemory::Create(u"Bench_HostInsert_Stamps", 16);
        ready = platform::NamedEvent::Create(u"Bench_HostInsert_Ready", platform::ResetMode::Auto,
                                             false);
        // Manual reset, because two threads of the far process wait on it, its main thread and its
        // wake thread; an auto-reset event would release only one of them.
        quit = platform::NamedEvent::Create(u"Bench_HostInsert_Quit", platform::ResetMode::Manual,
                                            false);
        ping = platform::NamedEvent::Create(u"Bench_HostInsert_Ping", platform::ResetMode::Auto,
                                            false);
        pong = platform::NamedEvent::Create(u"Bench_HostInsert_Pong", platform::ResetMode::Auto,
                                            false);
        if (!stamps || !ready || !quit || !ping || !pong) return;
        if (insert.Init(0, 0, kChannels, kFrameSize) != S_OK) return;
        insert.SetSamplingRate(48000, 0);
        target = platform::Process::Start(HOST_INSERT_BENCH_TARGET, {});
        // The far process sets ready only after its client is created and its wake thread started.
        // If it exits early, this wait runs out after 30 s and ok stays false, which makes both
        // benchmarks skip.
        ok = target && platform::WaitOne(*ready, 30s).status == platform::WaitStatus::Signaled;
    }
    ~Bench() {
        // Quit comes first, and the far process gets up to 30 s to close its client and leave
        // before this side destroys the insert.
        if (quit) quit->Set();
        if (target) target->Wait(30s);
        insert.Destroy();
    }
    volatile std::int64_t* Stamp() const {
        return static_cast<volatile std::int64_t*>(stamps->Data());
    }

    std::unique_ptr<platform::SharedMemory> stamps;
    std::unique_ptr<platform::NamedEvent> ready, quit, ping, pong;
    std::array<std::int32_t, dsp::kOffsetTableSize> offsets{};
    vorak::CRTXHostInsert insert{offsets};
    std::unique_ptr<platform::Process> target;
    bool ok = false;
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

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
            // The far thread stamps before it sets pong, so the way back is not counted: sent at
            // 1,000,000 and stamped at 1,006,500 gives 6,500 ns.
            latency[i] = bench.Stamp()[1] - sent;
        }
    }
    g_bare = Summarise(latency);
    state.counters["p50_us"] = g_bare.p50;
    state.counters["p999_us"] = g_bare.p999;
}

void BM_HostInsertSwitchToCallback(benchmark::State& state) {
    Bench& bench = TheBench();
    if (!bench.ok) {
        state.SkipWithError("the far process did not start");
        return;
    }
    vorak::CRTXHostInsert& insert = bench.insert;
    const vorak::HostInsertHeader& header = *insert.Header();
    std::vector<std::int64_t> latency(kRounds);
    std::uint64_t time = 0;
    auto frame = [&] {
        insert.ProcessFrame(time);
        insert.EndFrame();
        time += kFrameSize;
    };
    for (auto _ : state) {
        for (std::size_t i = 0; i < kRounds; ++i) {
            for (DWORD f = 1; f < insert.FramesPerBlock(); ++f) frame();
            // The last frame of the block switches and signals.
            const std::int64_t sent = Now();
            frame();
            // Until the two counts agree the client may not have run, and slot 0 may still hold
            // the previous round's stamp.
            while (kivo::LoadShared(header.acknowledgeCount) !=
                   kivo::LoadShared(header.switchCount))
                std::this_thread::yield();
            latency[i] = bench.Stamp()[0] - sent;
        }
    }
    const Figures insertFigures = Summarise(latency);
    state.counters["p50_us"] = insertFigures.p50;
    state.counters["p999_us"] = insertFigures.p999;
    state.counters["drops"] = insert.DropCount();
    if (g_bare.p50 > 0) state.counters["p50_ratio"] = insertFigures.p50 / g_bare.p50;
    if (g_bare.p999 > 0) state.counters["p999_ratio"] = insertFigures.p999 / g_bare.p999;
    std::printf(
        "host insert switch to callback (384 channels) p50 %.1f us, p99.9 %.1f us; bare "
        "named event p50 %.1f us, p99.9 %.1f us; ratio p50 %.2f, p99.9 %.2f\n",
        insertFigures.p50, insertFigures.p999, g_bare.p50, g_bare.p999,
        g_bare.p50 > 0 ? insertFigures.p50 / g_bare.p50 : 0,
        g_bare.p999 > 0 ? insertFigures.p999 / g_bare.p999 : 0);
}

// The bare event first: host insert's ratios are taken against it.
BENCHMARK(BM_BareNamedEventWake)->Iterations(1)->Unit(benchmark::kMillisecond);
// The body does its own 20,000 rounds, so one iteration is enough and the reported time covers
// them all; the per-switch figures are in the counters.
BENCHMARK(BM_HostInsertSwitchToCallback)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
