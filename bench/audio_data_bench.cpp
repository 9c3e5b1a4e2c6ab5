// The memory manager's steady state against the allocator it saves: a stream of mixed-size
// requests, each released at once, with the audio-data pool kept near its 32 MiB limit by idle
// blocks of other sizes (the pool's lookup walks it, so a full pool is the slow case). Beside it
// the same sizes through CoTaskMemAlloc/CoTaskMemFree. The summary prints the time ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "platform/com/task_memory.h"
#include "tarn/streaming/audio_data.h"

namespace {

using platform::com::ComPtr;
using platform::com::Object;
using tarn::studio::CTarnMemoryManager;

// Lengths in samples of 32-bit float: the sizes a streaming host asks for.
const std::vector<ULONG>& Lengths() {
    static const std::vector<ULONG> lengths = [] {
        std::vector<ULONG> l;
        for (ULONG n : {256u, 512u, 1024u, 2048u, 4096u, 8192u, 16384u}) l.push_back(n);
        return l;
    }();
    return lengths;
}

double g_pool = 0;
double g_alloc = 0;

void BM_PoolSteadyState(benchmark::State& state) {
    ComPtr<Object<CTarnMemoryManager>> m;
    if (FAILED(platform::com::MakeObject(m))) {
        state.SkipWithError("no memory manager");
        return;
    }
    // Idle blocks of odd sizes fill the pool to about 31 MiB.
    {
        std::vector<ComPtr<ITarnAudioData2>> idle;
        ULONG bytes = 0;
        for (ULONG i = 0; bytes < 31u * 1024 * 1024; ++i) {
            ComPtr<ITarnAudioData2> d;
            const ULONG length = 3000 + 7 * i;
            m->GetTarnAudioData2(TarnSDT_8BIT, 0, length, d.ReleaseAndGetAddressOf());
            bytes += length;
            idle.push_back(std::move(d));
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        ComPtr<ITarnAudioData2> d;
        m->GetTarnAudioData2(TarnSDT_32BIT, 0, Lengths()[i++ % Lengths().size()],
                             d.ReleaseAndGetAddressOf());
        benchmark::DoNotOptimize(d.Get());
    }
    g_pool = static_cast<double>(state.iterations());
}

void BM_TaskMemory(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        void* p = CoTaskMemAlloc(Lengths()[i++ % Lengths().size()] * 4);
        benchmark::DoNotOptimize(p);
        CoTaskMemFree(p);
    }
    g_alloc = static_cast<double>(state.iterations());
}

BENCHMARK(BM_PoolSteadyState)->MinTime(0.5);
BENCHMARK(BM_TaskMemory)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_pool > 0 && g_alloc > 0)
        std::printf("pool iterations / allocator iterations in the same time: %.2f\n",
                    g_pool / g_alloc);
    benchmark::Shutdown();
    return 0;
}
