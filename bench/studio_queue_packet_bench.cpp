// What the manager adds to a direct-stream packet on its way to the board: the API guard, the
// look-up of the studio among 1 to 64 studios (the last one made), the stream table and the
// board choice. Eight threads queue packets at once to a back-end that does nothing; beside it
// the same eight threads call the handler's operation directly. p50 and p99 per packet, the
// ratio of the two, and the heap allocations made while queuing (none expected).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/object.h"
#include "tarn/com/manager.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/studios/studio_kernel_link.h"
#include "tarn/kernel/tests/fake_factory.h"

namespace {

// Raised by Measure only while its workers are being joined, so building the rig and sorting the
// samples leave the count alone.
std::atomic<bool> g_countAllocations{false};
std::atomic<unsigned long> g_allocations{0};

}  // namespace

// Counted allocations: every plain form of new and delete hands its block to malloc and free.
namespace {
// Runs inside operator new, so nothing here may allocate through new or it would call itself. A
// failure comes back as null, and each caller turns that into its own form's result.
void* Counted(std::size_t size) noexcept {
    if (g_countAllocations.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the callers would take for exhausted memory, so an empty
    // request asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The replaced forms belong together: a block from malloc here must reach free below. Over-aligned
// types use other forms of new, which are not replaced and not counted.
void* operator new(std::size_t size) {
    if (void* p = Counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Counted(size)) return p;
    throw std::bad_alloc();
}
// The nothrow forms pass the null on instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Counted(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The compiler may pick the sized forms by itself; free needs no size, so it is ignored.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace tarn;

// Also the number of streams: Rig fills one stream table entry per thread.
constexpr int kThreads = 8;
constexpr int kPacketsPerThread = 20000;

// A DSP-card back-end whose packet queue does nothing.
class NoOpFactory : public kernel::testing::FakeFactory {
public:
    NoOpFactory() : FakeFactory(kernel::kPlatformDspCards) {}
    // Returns at once, so the time measured is almost wholly that of the path leading here.
    HRESULT QueuePlaybackPacket(__tagTarnKernelAudioPacket*) override { return S_OK; }
};

std::unique_ptr<kernel::CAbstractFactory> MakeNoOp(tagTarnSamplingRate, tagTarnAudioMode) {
    return std::make_unique<NoOpFactory>();
}

// One manager with one board and `studios` studios; the registry lives in a folder of its own.
struct Rig {
    // The registry variable and the factory maker are set before the manager and handler are made,
    // so both are in force during their construction and Init.
    explicit Rig(int studios) {
        // mkdtemp overwrites the six X's in place, hence a writable string and not the path
        // itself.
        std::string pattern = std::filesystem::temp_directory_path() / "tarn-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) registry = pattern;
        ::setenv("TARN_REGISTRY_DIR", registry.c_str(), 1);
        previous = kernel::SetFactoryMaker(kernel::kPlatformDspCards, &MakeNoOp);
        platform::com::MakeObject<com::CManager>(manager);
        auto handler = std::make_unique<kernel::CKernelHandler>();
        kernel::HandlerInitArgs args;
        args.platform = kernel::kPlatformDspCards;
        handler->Init(args);
        std::vector<std::unique_ptr<kernel::CKernelHandler>> boards;
        boards.push_back(std::move(handler));
        manager->Platform().AttachHandlers(std::move(boards), nullptr);
        for (int i = 0; i < studios; ++i) {
            auto record = std::make_unique<com::CStudioData>();
            // Every studio shares the one board's handler, so more studios lengthen only the
            // look-up.
            record->m_pHandlers[0] = manager->State().BoardHandler(0);
            // Overwritten on each pass, so it ends as the last studio added; with 64 studios, the
            // 64th.
            studio = manager->Studios().AddStudioData(std::move(record));
        }
        // Entries 0 to 7 match the trackIndex values that Measure gives its threads.
        for (ULONG s = 0; s < kThreads; ++s) manager->State().m_PlaybackStreamTable[s].board = 0;
    }
    // The manager goes first, while the maker and the folder are still in place. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    ~Rig() {
        manager.Reset();
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous);
        std::error_code ec;
        std::filesystem::remove_all(registry, ec);
        ::unsetenv("TARN_REGISTRY_DIR");
    }
    std::filesystem::path registry;
    kernel::FactoryMaker previous = nullptr;
    platform::com::ComPtr<platform::com::Object<com::CManager>> manager;
    const com::CStudioData* studio = nullptr;
};

struct Figures {
    double p50 = 0;
    double p99 = 0;
};
// Keyed "direct" or "studio/" and the count. Keys sort as text, so the summary lists 1, 64, 8.
std::map<std::string, Figures> g_figures;

// Eight threads, each its own stream and packet; nanoseconds per packet.
template <typename Queue>
Figures Measure(benchmark::State& state, Queue queue) {
    // Sized before any thread starts: storing a sample allocates nothing, and each thread writes
    // only its own vector, so no lock is needed.
    std::vector<std::vector<double>> samples(kThreads, std::vector<double>(kPacketsPerThread));
    std::atomic<int> ready{0};
    g_allocations = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            __tagTarnKernelAudioPacket packet{};
            packet.trackIndex = static_cast<std::uint32_t>(t);
            std::vector<double>& mine = samples[t];
            // Each worker checks in, then spins until all eight have, so that their queuing
            // overlaps.
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kPacketsPerThread; ++i) {
                // Both benchmarks carry the same clock-reading cost in every sample, which pulls
                // their ratio towards 1.
                const auto a = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(queue(&packet));
                const auto b = std::chrono::steady_clock::now();
                mine[i] = std::chrono::duration<double, std::nano>(b - a).count();
            }
        });
    while (ready.load() < kThreads) {
    }
    // All workers have checked in by now, so the allocations of creating them are not counted.
    g_countAllocations = true;
    // Joining also makes the workers' samples visible to this thread.
    for (auto& th : threads) th.join();
    g_countAllocations = false;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Runs from before the threads are created to the last join. It feeds the items-per-second
    // rate, not the percentiles.
    state.SetIterationTime(seconds);
    std::vector<double> all;
    all.reserve(kThreads * kPacketsPerThread);
    for (const auto& s : samples) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    Figures f;
    f.p50 = all[all.size() / 2];
    // With 8 x 20000 = 160000 samples, p50 is index 80000 and p99 index 158400. Multiplying first
    // matters, as 99 / 100 is 0 in integers.
    f.p99 = all[all.size() * 99 / 100];
    state.counters["p50_ns"] = f.p50;
    state.counters["p99_ns"] = f.p99;
    state.counters["allocations"] = static_cast<double>(g_allocations.load());
    state.SetItemsProcessed(static_cast<int64_t>(kThreads) * kPacketsPerThread);
    return f;
}

void BM_StudioQueuePlaybackPacket(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    tarn::com::CStudioKernelLink kernel(rig.manager->Studios(), rig.manager->State(), rig.studio);
    for (auto _ : state) {
        g_figures["studio/" + std::to_string(state.range(0))] = Measure(
            state,
            [&](__tagTarnKernelAudioPacket* p) { return kernel.StudioQueuePlaybackPacket(p); });
    }
}
// One iteration is enough, since a single Measure call already queues 160000 packets.
BENCHMARK(BM_StudioQueuePlaybackPacket)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime();

void BM_HandlerQueuePlaybackPacket(benchmark::State& state) {
    Rig rig(1);
    // Borrowed from the manager, so it is used only while rig lives.
    kernel::CKernelHandler* handler = rig.manager->State().BoardHandler(0);
    for (auto _ : state) {
        g_figures["direct"] = Measure(
            state, [&](__tagTarnKernelAudioPacket* p) { return handler->QueuePlaybackPacket(p); });
    }
}
BENCHMARK(BM_HandlerQueuePlaybackPacket)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto direct = g_figures.find("direct");
    // A benchmark filter can leave out the direct run; without that baseline no table is printed.
    if (direct == g_figures.end()) return 0;
    std::printf("\n%-12s %10s %10s %10s %10s\n", "studios", "p50 ns", "p99 ns", "p50 ratio",
                "p99 ratio");
    for (const auto& [name, f] : g_figures) {
        if (name == "direct") continue;
        // A studio p50 of 90 ns against 60 ns direct prints 1.50. A baseline of 0 prints 0.00
        // instead of dividing by it.
        std::printf("%-12s %10.0f %10.0f %10.2f %10.2f\n", name.c_str(), f.p50, f.p99,
                    direct->second.p50 > 0 ? f.p50 / direct->second.p50 : 0.0,
                    direct->second.p99 > 0 ? f.p99 / direct->second.p99 : 0.0);
    }
    std::printf("%-12s %10.0f %10.0f\n", "direct", direct->second.p50, direct->second.p99);
    return 0;
}
