// The receive thread's fill beside memcpy (per type, gain and copy or mix), the cache fill over
// 408 tracks, and 1000 packets handed off in reverse order.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tarn/streaming/playback_convert.h"
#include "tarn/streaming/studio_playback.h"
#include "tarn/studio/tests/fake_studio_manager.h"

namespace {

using namespace tarn::studio;

// Both the memcpy run and the fill runs handle this many samples an iteration, 8192 * 4 = 32768
// bytes for the copy. The reporter divides their times per iteration directly, so a run with
// another count would make the ratios meaningless.
constexpr std::size_t kSamples = 8192;

void BM_Memcpy(benchmark::State& state) {
    std::vector<float> in(kSamples, 0.5f), out(kSamples);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kSamples * 4);
        // The samples are never read, so without this the compiler could drop the copy being
        // timed.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_Memcpy);

// Args: type, gain (0 none, 1 constant, 2 linear ramp, 3 dB ramp), mix.
void BM_Fill(benchmark::State& state) {
    const LONG type = static_cast<LONG>(state.range(0));
    std::vector<std::uint8_t> in(kSamples * 4, 0x21);
    std::vector<float> out(kSamples);
    std::vector<tagTarnGainSegment> segments;
    // Gain 0 leaves the list empty, and the convert call then gets a null plan instead of an empty
    // one.
    switch (state.range(1)) {
        case 1: segments.push_back({TarnGST_CONSTANT, TarnGSM_LINEAR, 0, 0.5f, 0, 0}); break;
        // The ramp ends exactly at kSamples, so it covers the whole block and no part of the fill
        // runs past its end.
        case 2: segments.push_back({TarnGST_SEGMENT, TarnGSM_LINEAR, 0, 0.0f, kSamples, 1.0f}); break;
        case 3: segments.push_back({TarnGST_SEGMENT, TarnGSM_DB, 0, -60.0f, kSamples, 0.0f}); break;
        default: break;
    }
    GainPlan plan;
    for (auto _ : state) {
        // Prepared anew in each iteration, so the cost of planning the gain counts as part of the
        // fill. It is called even with no segments.
        PrepareGain(segments.data(), static_cast<ULONG>(segments.size()), 0, kSamples, plan);
        ConvertPart(in.data(), type, 0, kSamples, out.data(), state.range(2) != 0,
                    segments.empty() ? nullptr : &plan);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
// 4 types * 4 gains * 2 mix settings make 32 runs. BM_Fill/2/3/1 is type 2 with the dB ramp,
// mixed.
BENCHMARK(BM_Fill)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1}});

// Answers the playback with a play mode, no loops and no extra processes, so that only the
// playback's own work is timed. The manager pointer is borrowed and has to be set before the
// playback is attached.
class Owner : public IPlaybackStreamingOwner {
public:
    IStudioKernel* StreamingKernel() override { return manager; }
    tagTarnSyncMode StreamingMode() override { return TarnSM_PLAY; }
    void AddStreamingLoop(bool, LONGLONG, LONGLONG, ULONG) override {}
    bool CopyExtraProcessEntry(ULONG, ExtraProcessCopy&) override { return false; }
    void ResetExtraProcesses() override {}
    IStudioKernel* manager = nullptr;
};

// One interrupt's fill over 408 tracks, every track full (the steady state).
void BM_CacheFill408(benchmark::State& state) {
    fakes::FakeStudioManager manager;
    manager.recording = false;
    manager.forwardLengths.assign(408, 20000);
    Owner owner;
    owner.manager = &manager;
    CStudioPlayback playback(owner);
    playback.Attach(&manager);
    playback.Start();
    std::vector<ULONG> streams(408);
    // Stream i is simply track i, matching the 408 forward lengths above.
    for (ULONG i = 0; i < 408; ++i) streams[i] = i;
    PlaybackFillContext c;
    c.mode = TarnSM_PLAY;
    c.tps = 47040;
    c.streams = &streams;
    for (auto _ : state) benchmark::DoNotOptimize(playback.FillPlaybackCache(c));
    playback.Shutdown();
}
BENCHMARK(BM_CacheFill408);

void BM_HandOffReverse1000(benchmark::State& state) {
    fakes::FakeStudioManager manager;
    manager.recording = false;
    Owner owner;
    owner.manager = &manager;
    CStudioPlayback playback(owner);
    playback.Attach(&manager);
    playback.Start();
    // With no streams to fill, the cache fill in this benchmark serves only to take released
    // packets back.
    std::vector<ULONG> none;
    PlaybackFillContext c;
    c.streams = &none;
    playback.FillPlaybackCache(c);
    std::vector<KernelAudioPacket*> packets(1000);
    for (auto& p : packets) p = playback.Pool().Allocate(0);
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration uses the sequence numbers 0 to 999 on track 0 again, so what the last
        // iteration left on the track has to go first.
        playback.ResetPlaybackTracks(0);
        {
            std::lock_guard lock(manager.kernelLock);
            manager.queued.clear();
        }
        for (ULONG i = 0; i < 1000; ++i) {
            KernelAudioPacket* p = playback.Pool().Allocate(0);
            p->trackIndex = 0;
            p->direction = 0;
            // The first packet submitted carries 999 and the last one 0, so the start of the
            // sequence arrives only after all the others.
            p->sequence = 999 - i;
            packets[i] = p;
        }
        state.ResumeTiming();
        for (KernelAudioPacket* p : packets) playback.SubmitKernelAudioPacket(p);
        state.PauseTiming();
        playback.FillPlaybackCache(c);  // takes the released packets back
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    playback.Shutdown();
}
BENCHMARK(BM_HandOffReverse1000);

// Prints each fill's time per sample as a multiple of memcpy's, after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const double perIteration = run.GetAdjustedRealTime();
            // Only the exact name sets the reference, while a fill is known by its prefix because
            // its arguments follow the name. Both kinds of run keep the default time unit, so the
            // unit cancels out in the ratio.
            if (name == "BM_Memcpy") memcpyTime_ = perIteration;
            else if (name.rfind("BM_Fill", 0) == 0) fills_.emplace_back(name, perIteration);
        }
    }
    // The ratios wait until here, when every run has been reported. If a filter left the memcpy
    // run out, its time is still 0 and no ratios are printed. A fill of 2000 ns against a copy of
    // 800 ns prints 2.50.
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (memcpyTime_ <= 0) return;
        std::printf("\nfill time / memcpy time, same %zu samples:\n", kSamples);
        for (const auto& [name, time] : fills_)
            std::printf("  %-28s %6.2f\n", name.c_str(), time / memcpyTime_);
    }

private:
    double memcpyTime_ = 0;
    std::vector<std::pair<std::string, double>> fills_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter replaces the default one; the usual table still appears because the
    // overrides call the base class first.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
