// The shared heap's alloc/free pairs with about 13,000 live kernel audio packets of mixed sizes
// after churn, on 1, 4 and 8 threads, beside glibc malloc/free on the same size sequence. The
// heap's longest next-fit walk (free blocks looked at by one allocation) is reported too.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "tarn/kernel/rtx/shared_heap.h"

namespace {

constexpr std::size_t kLivePackets = 13000;
constexpr std::size_t kRegion = std::size_t{256} << 20;

// Packets: samples x 4 + 72 bytes, from short fades to long blocks.
std::vector<std::size_t> Sizes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::size_t> sizes(count);
    for (auto& s : sizes) s = (random() % 4 == 0 ? 64 + random() % 2048 : 512 + random() % 8192) * 4 + 72;
    return sizes;
}

struct Shared {
    std::unique_ptr<std::uint32_t[]> memory{new std::uint32_t[kRegion / 4]};
    tarn::kernel::CSharedHeap heap;
    std::vector<void*> live;
    Shared() {
        heap.InitRegion(memory.get(), kRegion);
        // Churn: fill, free every third, refill with other sizes.
        const auto sizes = Sizes(kLivePackets, 1);
        for (const std::size_t s : sizes) live.push_back(heap.Allocate(s));
        for (std::size_t i = 0; i < live.size(); i += 3) {
            heap.Release(live[i]);
            live[i] = nullptr;
        }
        const auto refill = Sizes(kLivePackets, 2);
        for (std::size_t i = 0; i < live.size(); i += 3) live[i] = heap.Allocate(refill[i]);
    }
};

Shared& Heap() {
    static Shared shared;
    return shared;
}

void BM_SharedHeapPairs(benchmark::State& state) {
    Shared& shared = Heap();
    const auto sizes = Sizes(4096, 10 + static_cast<unsigned>(state.thread_index()));
    std::size_t i = 0;
    for (auto _ : state) {
        void* p = shared.heap.Allocate(sizes[i++ % sizes.size()]);
        benchmark::DoNotOptimize(p);
        shared.heap.Release(p);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.counters["longest_walk"] = shared.heap.GetStatistics().longestWalk;
        state.counters["free_blocks"] = shared.heap.GetStatistics().freeBlocks;
    }
}

void BM_MallocPairs(benchmark::State& state) {
    // The same live packets in glibc's heap, for as long as the program runs.
    struct Live {
        std::vector<void*> blocks;
        Live() {
            for (const std::size_t s : Sizes(kLivePackets, 1)) blocks.push_back(std::malloc(s));
        }
        ~Live() {
            for (void* b : blocks) std::free(b);
        }
    };
    static Live live;
    const auto sizes = Sizes(4096, 10 + static_cast<unsigned>(state.thread_index()));
    std::size_t i = 0;
    for (auto _ : state) {
        // Through a volatile pointer: the pair is not to be folded away.
        void* volatile p = std::malloc(sizes[i++ % sizes.size()]);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SharedHeapPairs)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_MallocPairs)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

// Prints each heap run's rate as a ratio to malloc's at the same thread count.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    struct Ratio : benchmark::ConsoleReporter {
        // Seconds per pair by function and thread count.
        std::map<std::pair<std::string, int>, double> seconds;
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& run : runs) {
                if (run.error_occurred || run.iterations == 0) continue;
                seconds[{run.run_name.function_name, static_cast<int>(run.threads)}] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const int threads : {1, 4, 8}) {
        const auto heap = reporter.seconds.find({"BM_SharedHeapPairs", threads});
        const auto glibc = reporter.seconds.find({"BM_MallocPairs", threads});
        if (heap == reporter.seconds.end() || glibc == reporter.seconds.end()) continue;
        std::printf("%d threads: shared heap %.2f M pairs/s, malloc %.2f M pairs/s, ratio %.2f\n",
                    threads, 1e-6 / heap->second, 1e-6 / glibc->second,
                    glibc->second / heap->second);
    }
    benchmark::Shutdown();
    return 0;
}
