// One studio sync interrupt with 408 playback and 384 record tracks over a fake manager that
// only counts the kernel calls: in steady play (nothing but the position query and the
// per-interrupt checks go out) and at a start and stop (every track's state once, inside one
// suspend/resume pair). Beside them the same loop over the tracks calling an empty function,
// the floor of any per-track work. The summary prints kernel calls per interrupt and the ratios.

#include <benchmark/benchmark.h>
#include <log4cxx/logger.h>

#include <cstdio>

#include "tarn/studio/studio.h"
#include "tarn/studio/tests/fake_studio_manager.h"

namespace {

using platform::com::ComPtr;
using tarn::studio::CreateStudioInstance;
using tarn::studio::CStudio;
using tarn::studio::fakes::FakeStudioManager;

constexpr ULONG kPlayback = 408;
constexpr ULONG kRecord = 384;
constexpr ULONG_PTR kHandle = 0x10;

struct Rig {
    FakeStudioManager manager;
    ComPtr<ITarnStudio> studio;
    CStudio* impl = nullptr;
    ComPtr<ITarnSynchro> synchro;
    ULONG count = 0;

    Rig() {
        manager.recording = false;
        CreateStudioInstance(nullptr, IID_ITarnStudio, studio.ReleaseAndGetVoidAddressOf());
        impl = static_cast<CStudio*>(studio.Get());
        studio->SetData(kHandle);
        impl->Attach(&manager);
        impl->Transport().SetStopWaitTimeout(0);
        for (ULONG i = 0; i < kPlayback; ++i) studio->RegisterPlaybackStream(i);
        for (ULONG i = 0; i < kRecord; ++i) studio->RegisterRecordStream(i);
        studio->QueryInterface(IID_ITarnSynchro, synchro.ReleaseAndGetVoidAddressOf());
    }
    void Interrupt() { manager.Interrupt(kHandle, ++count); }
};

double g_steady = 0, g_startStop = 0, g_empty = 0;
double g_steadyCalls = 0, g_startStopCalls = 0;

void BM_SteadyPlay(benchmark::State& state) {
    Rig rig;
    rig.synchro->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_RECORD));
    rig.Interrupt();
    rig.Interrupt();
    rig.manager.callCount = 0;
    for (auto _ : state) rig.Interrupt();
    const double n = static_cast<double>(state.iterations());
    state.counters["kernel_calls"] = static_cast<double>(rig.manager.callCount) / n;
    g_steadyCalls = state.counters["kernel_calls"];
}
BENCHMARK(BM_SteadyPlay);

// A start and a stop: two interrupts, each sending every track's state once.
void BM_StartStop(benchmark::State& state) {
    Rig rig;
    rig.manager.callCount = 0;
    for (auto _ : state) {
        rig.synchro->SetMode(static_cast<tagTarnSyncMode>(TarnSM_PLAY | TarnSM_RECORD));
        rig.Interrupt();
        rig.synchro->SetMode(TarnSM_STOP);
        rig.Interrupt();
    }
    const double n = static_cast<double>(state.iterations()) * 2;
    state.counters["kernel_calls"] = static_cast<double>(rig.manager.callCount) / n;
    g_startStopCalls = state.counters["kernel_calls"];
}
BENCHMARK(BM_StartStop);

__attribute__((noinline)) void EmptyTrackCall(ULONG stream) {
    benchmark::DoNotOptimize(stream);
}

void BM_EmptyPerTrack(benchmark::State& state) {
    for (auto _ : state) {
        for (ULONG i = 0; i < kPlayback; ++i) EmptyTrackCall(i);
        for (ULONG i = 0; i < kRecord; ++i) EmptyTrackCall(i);
    }
}
BENCHMARK(BM_EmptyPerTrack);

class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const double t = run.GetAdjustedRealTime();
            if (run.benchmark_name() == "BM_SteadyPlay") g_steady = t;
            if (run.benchmark_name() == "BM_StartStop") g_startStop = t;
            if (run.benchmark_name() == "BM_EmptyPerTrack") g_empty = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The stop's wait gives up at once here (no interrupt thread), and says so each time.
    log4cxx::Logger::getLogger("Tarn.Studio")->setLevel(log4cxx::Level::getOff());
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_empty > 0) {
        std::printf("kernel calls per interrupt: steady %.1f, start/stop %.1f\n", g_steadyCalls,
                    g_startStopCalls);
        std::printf("steady interrupt / empty per-track loop: %.2f\n", g_steady / g_empty);
        std::printf("start or stop interrupt / empty per-track loop: %.2f\n",
                    g_startStop / g_empty);
    }
    return 0;
}
