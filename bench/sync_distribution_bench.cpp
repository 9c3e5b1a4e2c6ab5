// One board-0 sync interrupt through the manager (API guard, source selection, sink and client
// fan-out) with 0, 1, 8 and 64 no-op sync clients: p50 and p99 per interrupt and the heap
// allocations made in the timed loop (there should be none). Beside it, a playback period from
// the event to the last of 1, 8 or 64 playback clients, and the same wake of a bare event
// waiter; the summary prints their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "platform/com/object.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/com/manager.h"
#include "tarn/com/timecode/playback_interrupts.h"

namespace {

// Counts the heap allocations of the whole program where the sanitizers' allocator can tell;
// elsewhere the count stays 0.
std::atomic<std::uint64_t> g_allocations{0};
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
void CountMalloc(const volatile void*, std::size_t) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void IgnoreFree(const volatile void*) {}
const int g_hooked = __sanitizer_install_malloc_and_free_hooks(&CountMalloc, &IgnoreFree);
#endif

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
using tarn::com::CManager;

// A sync and playback client that does nothing but note the time of its call.
class NoOpClient final : public ITarnSyncClient, public tarn::studio::ITarnPlaybackClient {
public:
    HRESULT QueryInterface(REFIID, void** out) override { return *out = nullptr, E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnSyncInterrupt(LONGLONG, LONGLONG, LONGLONG, BYTE*, BYTE*, ULONG) override {
        return S_OK;
    }
    HRESULT OnIdle() override { return S_OK; }
    HRESULT OnPlaybackInterrupt(ULONG count, LONGLONG) override {
        seen.store(count, std::memory_order_release);
        return S_OK;
    }
    std::atomic<ULONG> seen{0};
};

void Percentiles(benchmark::State& state, std::vector<double>& ns) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
}

void BM_SyncDistribution(benchmark::State& state) {
    platform::com::ComPtr<platform::com::Object<CManager>> manager;
    platform::com::MakeObject<CManager>(manager);
    std::vector<NoOpClient> clients(static_cast<std::size_t>(state.range(0)));
    auto& tc = manager->TimeCode();
    for (auto& c : clients) tc.RegisterClient(&c);
    BYTE ltc[8] = {0, 0, 0, 0, 0, 0, 1, 0};
    BYTE vitc[8] = {};
    std::vector<double> ns;
    ns.reserve(1 << 20);
    LONGLONG stamp = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        ++stamp;
        const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
        const auto t0 = Clock::now();
        tc.OnBoardSyncInterrupt(0, stamp, stamp, 0, ltc, vitc, static_cast<ULONG>(stamp));
        const auto t1 = Clock::now();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        if (ns.size() < ns.capacity())
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    state.counters["allocs_per_op"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    Percentiles(state, ns);
    for (auto& c : clients) tc.RevokeClient(&c);
}
BENCHMARK(BM_SyncDistribution)->Arg(0)->Arg(1)->Arg(8)->Arg(64);

double g_playback = 0, g_bare = 0;

// The engine's side sets the period event; the time runs until the last client was called.
void BM_PlaybackPeriodToLastClient(benchmark::State& state) {
    tarn::com::PlaybackClientList list;
    std::vector<NoOpClient> clients(static_cast<std::size_t>(state.range(0)));
    for (auto& c : clients) list.Register(&c);
    channel::PlaybackInterruptInfo block{};
    platform::Event period(platform::ResetMode::Auto);
    tarn::com::CPlaybackInterrupts thread(list);
    thread.Start(&block, &period);
    std::vector<double> ns;
    ns.reserve(1 << 16);
    ULONG count = 0;
    for (auto _ : state) {
        ++count;
        std::atomic_ref<std::uint32_t>(block.periodCount).store(count, std::memory_order_release);
        const auto t0 = Clock::now();
        period.Set();
        while (clients.back().seen.load(std::memory_order_acquire) != count) {
        }
        const auto t1 = Clock::now();
        if (ns.size() < ns.capacity())
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    thread.Stop();
    Percentiles(state, ns);
    if (state.range(0) == 1) g_playback = state.counters["p50_ns"];
    list.Clear();
}
BENCHMARK(BM_PlaybackPeriodToLastClient)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

// The floor: a thread waiting on an event notes that it woke.
void BM_BareEventWake(benchmark::State& state) {
    platform::Event event(platform::ResetMode::Auto), stop(platform::ResetMode::Manual);
    std::atomic<ULONG> seen{0}, posted{0};
    std::thread waiter([&] {
        for (;;) {
            const auto r = platform::WaitAny({&event, &stop});
            if (r.index == 1) return;
            seen.store(posted.load(std::memory_order_acquire), std::memory_order_release);
        }
    });
    std::vector<double> ns;
    ns.reserve(1 << 16);
    ULONG count = 0;
    for (auto _ : state) {
        posted.store(++count, std::memory_order_release);
        const auto t0 = Clock::now();
        event.Set();
        while (seen.load(std::memory_order_acquire) != count) {
        }
        const auto t1 = Clock::now();
        if (ns.size() < ns.capacity())
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    stop.Set();
    waiter.join();
    Percentiles(state, ns);
    g_bare = state.counters["p50_ns"];
}
BENCHMARK(BM_BareEventWake)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_bare > 0 && g_playback > 0)
        std::printf("playback period to its one client / bare event wake (p50): %.2f\n",
                    g_playback / g_bare);
    return 0;
}
