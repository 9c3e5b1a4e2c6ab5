// The DSP-card node's timer routine when no board moved and when all did, and the manager's
// per-period calls with two boards beside the fake manager's; the ratio is printed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "iodevices/io_devices_manager.h"
#include "iodevices/iodn_ondrel.h"
#include "iodevices/tests/ravenna_node_support.h"
#include "platform/devices/dspcard/dsp_card.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace {

using platform::devices::dspcard::DspCard;

// Takes the print routine's variadic form and drops the message, reporting zero characters
// written.
int Quiet(const char*, ...) { return 0; }

// Member order matters: members are destroyed in reverse, so the manager goes before the cards and
// the environment it was built on. A failed step leaves ok false instead of throwing, and each
// benchmark that uses the rig checks it first.
struct Rig {
    Rig() {
        VNAL_SetPrintRoutine(&Quiet);
        // The final 1 replaces a value inherited from the shell. It is set before the cards and
        // the manager are created.
        setenv("TARN_IPC_PREFIX", "io_devices_bench", 1);
        std::vector<BYTE> table(channel::BoardTableSize(2));
        const std::uint32_t two = 2;
        // The table is a 4-byte count followed by one 8-byte address per board. The size of a
        // table of i boards is also the offset of entry i, so board 1's address goes at
        // BoardTableSize(1).
        std::memcpy(table.data(), &two, 4);
        for (std::uint32_t i = 0; i < 2; ++i) {
            const std::uint64_t physical =
                0x80000000u + i * platform::devices::dspcard::kCardAddressStride;
            cards.push_back(DspCard::Create(static_cast<std::uint32_t>(physical), 64));
            std::memcpy(table.data() + channel::BoardTableSize(i), &physical, 8);
        }
        manager = std::make_unique<iodevices::CIODevicesManager>(environment);
        // The && chain stops at the first failure, so Init is not called when a card could not be
        // created.
        ok = cards[0] && cards[1] && manager->Init(table, {}, 64) == S_OK;
        std::vector<BYTE> lives(channel::BoardLivesSize(2));
        std::memcpy(lives.data(), &two, 4);
        for (std::uint32_t i = 0; i < 2; ++i) {
            // Value-initialised, so the fields not set below are zero when the entry is copied
            // into the byte buffer.
            channel::BoardLivesEntry entry{};
            entry.dcInputs = entry.dcOutputs = 64;
            entry.monitorEnabled = 1;
            entry.inputFormat = entry.outputFormat = 4;
            std::memcpy(lives.data() + channel::BoardLivesSize(i), &entry, sizeof entry);
        }
        ok = ok && manager->SetBoardLives(lives) == S_OK && manager->SetupLives() == S_OK;
    }
    // The cast is unchecked: it relies on node 0 being a CIODN_Ondrel, and on ok being true.
    iodevices::CIODN_Ondrel& Node() { return *static_cast<iodevices::CIODN_Ondrel*>(manager->Node(0)); }
    iodevices::test::HeapLives environment;
    std::vector<std::unique_ptr<DspCard>> cards;
    std::unique_ptr<iodevices::CIODevicesManager> manager;
    bool ok = false;
};

// Built on first use and shared, so state left by one benchmark carries into the next.
Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_TimerNoBoardMoved(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) return state.SkipWithError("no rig");
    for (auto _ : state) rig.Node().TimerHandler();
}
BENCHMARK(BM_TimerNoBoardMoved);

void BM_TimerEveryBoardMoved(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) return state.SkipWithError("no rig");
    for (auto _ : state) {
        // The ticks and EndOfFrames fall inside the timed loop, so the figure covers more than the
        // handler.
        for (auto& card : rig.cards) card->Tick();
        rig.Node().TimerHandler();
        rig.manager->EndOfFrames();
    }
}
BENCHMARK(BM_TimerEveryBoardMoved);

// The calls the engine makes each period, with nothing written: the outputs get silence.
void BM_ManagerPeriodTwoBoards(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) return state.SkipWithError("no rig");
    std::int32_t offsets[27] = {};
    for (auto _ : state) {
        rig.manager->GetSampleTime();
        rig.manager->ReadInputs();
        rig.manager->PrepareFrame(offsets, 0);
        rig.manager->ClearLivesInUsage(offsets);
        rig.manager->CheckLivesOutUsage(offsets);
        rig.manager->ClearLivesOutUsage();  // keeps the silence path taken
        rig.manager->EndOfFrames();
        benchmark::DoNotOptimize(offsets);
    }
}
BENCHMARK(BM_ManagerPeriodTwoBoards);

// The same calls on a manager that does nothing but count, as the engine tests' fake does.
struct CountingManager {
    std::uint64_t calls = 0;
    // DoNotOptimize keeps the compiler from folding the increments into a single addition.
    void Call() { benchmark::DoNotOptimize(++calls); }
};
void BM_FakeManagerPeriod(benchmark::State& state) {
    CountingManager fake;
    for (auto _ : state) {
        // Seven calls, one for each manager call in the period above.
        for (int i = 0; i < 7; ++i) fake.Call();
    }
}
BENCHMARK(BM_FakeManagerPeriod);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            // Names must match exactly. With repetitions, the last one reported wins.
            if (name == "BM_ManagerPeriodTwoBoards") real_ = run.GetAdjustedRealTime();
            if (name == "BM_FakeManagerPeriod") fake_ = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Either figure stays 0 if a filter left its benchmark out, and then no ratio is printed.
        if (real_ > 0 && fake_ > 0) {
            std::printf("manager per period / fake manager per period: %.1f\n", real_ / fake_);
        }
    }

private:
    double real_ = 0, fake_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The manager is released before the cards, while main still runs. ok stays true, so the rig
    // must not be used after this.
    TheRig().manager.reset();
    TheRig().cards.clear();
    benchmark::Shutdown();
    return 0;
}
