// The host-insert pool's period: wake to all-done latency and cycle overhead against the
// number of workers (1-7) and of enabled channels (1-128), p50 and p99, beside the inline path
// that runs the same channels on one thread. "ratio" is pool p50 / inline p50.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "tarn/com/host_insert/host_insert_pool.h"
#include "tarn/com/state/studio_data.h"

namespace {

using namespace tarn::com;

// Times one processing cycle twice in each iteration, first through the worker pool and then as a
// direct call on the benchmark thread, over the same buffers and the same copying client.
// NullEngine answers the pool's resource and patch calls without doing any work of its own. Setup
// builds a studio with every channel enabled, which is linked to the started pool before the
// cycles run and unlinked before it is destroyed. The times of both paths are collected per cycle
// and reduced to percentiles when the loop ends.
class NullEngine : public IHostInsertEngine {
public:
    LONG BoardIndex() override { return 0; }
    bool SupportsHostInsert() override { return true; }
    HRESULT AcquireTarget(const tagTarnTARGET&, LONG* h) override { return *h = ++next_, S_OK; }
    HRESULT AcquireSource(const tagTarnSOURCE&, LONG* h) override { return *h = ++next_, S_OK; }
    HRESULT ReleaseResource(LONG) override { return S_OK; }
    HRESULT AcquireStudioSource(tarn::kernel::CStudioKernel*, const tagTarnSOURCE&,
                                LONG* h) override {
        return *h = ++next_, S_OK;
    }
    HRESULT AcquireStudioTarget(tarn::kernel::CStudioKernel*, const tagTarnTARGET&,
                                LONG* h) override {
        return *h = ++next_, S_OK;
    }
    HRESULT ReleaseStudioResource(tarn::kernel::CStudioKernel*, LONG) override { return S_OK; }
    HRESULT Patch(tarn::kernel::CStudioKernel*, tarn::kernel::CStudioKernel*, LONG,
                  LONG) override {
        return S_OK;
    }
    HRESULT UnPatch(tarn::kernel::CStudioKernel*, tarn::kernel::CStudioKernel*, LONG,
                    LONG) override {
        return S_OK;
    }
    HRESULT SetCoreCallback(void*, kivo::HostInsertProcessCallback) override { return S_OK; }
    HRESULT SetInsertPatchValue(tarn::kernel::CStudioKernel*, LONG, LONG) override { return S_OK; }

private:
    // Shared by the four Acquire methods, so sources and targets get distinct handles. It is
    // raised before use, so the first handle is 1.
    LONG next_ = 0;
};

// Copies each input to its output: a small, fixed amount of work per channel.
class CopyClient : public ITarnHostInsertClient {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    // The count is constant because Setup owns the client as a plain member; Release must not
    // delete it.
    ULONG Release() override { return 1; }
    HRESULT BeginInsertPeriod(ULONG, ULONG) override { return S_OK; }
    HRESULT ProcessInsertChannel(ULONG, float* const* in, float* const* out, ULONG count,
                                 ULONG samples) override {
        for (ULONG c = 0; c < count; ++c) std::copy(in[c], in[c] + samples, out[c]);
        return S_OK;
    }
};

constexpr ULONG kSamples = 64;

struct Setup {
    // Sized once here, since in and out point into it and a reallocation would leave them
    // dangling. Inputs fill the first half and outputs the second: with 8 channels, input 3 starts
    // at float 192 and output 3 at 704 of 1024.
    explicit Setup(ULONG channels) : buffers(2 * channels * kSamples, 0.5f) {
        studio.m_nInputSize = channels;
        for (ULONG j = 0; j < channels; ++j) {
            studio.m_pInputMap.push_back({0, j});
            in.push_back(&buffers[j * kSamples]);
            out.push_back(&buffers[(channels + j) * kSamples]);
        }
        // Not a real kernel but the address of studio itself, so nothing may read through it as a
        // CStudioKernel. NullEngine ignores the kernel pointers it is passed.
        studio.m_pStudioKernels[0] = reinterpret_cast<tarn::kernel::CStudioKernel*>(&studio);
        studio.m_pInserts = std::make_unique<CStudioInserts>(std::vector<ULONG>(channels, 1),
                                                             channels, std::vector<ULONG>{}, 0);
        for (ULONG i = 0; i < channels; ++i) studio.m_pInserts->SetSendChannel(i, i, &client);
    }
    CopyClient client;
    CStudioData studio;
    std::vector<float> buffers;
    std::vector<float*> in, out;
};

// Reorders v but loses no value, so it can be called again for another percentile. The rank is cut
// down to a whole number: of 65,536 samples p99 is index 64879.
double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

void BM_PoolCycle(benchmark::State& state) {
    const auto workers = static_cast<ULONG>(state.range(0));
    const auto channels = static_cast<ULONG>(state.range(1));
    Setup setup(channels);
    NullEngine engine;
    HostInsertPoolOptions options;
    options.settings = HostInsertSettings{workers, 0};
    options.processorMask = ~DWORD_PTR{0};
    CHostInsertThreadPool pool(engine, channels, options);
    pool.Start();
    pool.LinkStudio(&setup.studio);
    std::vector<double> pooled, inline_;
    pooled.reserve(1 << 16);
    inline_.reserve(1 << 16);
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = Clock::now();
        pool.ProcessCycle(setup.in.data(), setup.out.data(), channels, kSamples, 0, 0);
        auto t1 = Clock::now();
        setup.studio.m_pInserts->ProcessSends(setup.studio.m_pInputMap, setup.in.data(),
                                              setup.out.data(), channels, kSamples, 0, 0);
        auto t2 = Clock::now();
        // Recording stops at the reserved capacity, so push_back does not allocate in the middle
        // of a run; the percentiles of a longer run describe its first cycles.
        if (pooled.size() < pooled.capacity()) {
            pooled.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            inline_.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
    }
    pool.UnlinkAll();
    const double p50 = Percentile(pooled, 0.5);
    const double i50 = Percentile(inline_, 0.5);
    state.counters["pool_p50_us"] = p50;
    state.counters["pool_p99_us"] = Percentile(pooled, 0.99);
    state.counters["inline_p50_us"] = i50;
    state.counters["inline_p99_us"] = Percentile(inline_, 0.99);
    state.counters["ratio"] = i50 > 0 ? p50 / i50 : 0;
}

// Gives 28 combinations. Real time is used because the workers' CPU time does not show in the
// calling thread's. The library's own time spans both paths, so only the counters tell them apart.
BENCHMARK(BM_PoolCycle)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7}, {1, 8, 32, 128}})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
