// The manager's API guard: the cost of entering and leaving one guarded call, alone and with
// eight threads calling at once.

#include <benchmark/benchmark.h>

#include "tarn/com/state/api_guard.h"

namespace {

tarn::com::CManagerApiGuard g_guard;

void BM_GuardEnterLeave(benchmark::State& state) {
    for (auto _ : state) {
        tarn::com::CManagerCallGuard call(g_guard);
        benchmark::DoNotOptimize(call.Entered());
    }
}
BENCHMARK(BM_GuardEnterLeave);
BENCHMARK(BM_GuardEnterLeave)->Threads(8)->UseRealTime();

// A call made from inside another call: the nested path takes no lock.
void BM_GuardNestedEnterLeave(benchmark::State& state) {
    tarn::com::CManagerCallGuard outer(g_guard);
    for (auto _ : state) {
        tarn::com::CManagerCallGuard call(g_guard);
        benchmark::DoNotOptimize(call.Entered());
    }
}
BENCHMARK(BM_GuardNestedEnterLeave);

}  // namespace

BENCHMARK_MAIN();
