// The frames never wait for a command thread: kernels, effects, rates and the host insert's
// block size change in a tight loop while the engine runs its periods on its working threads.
// Checked by outcome, never by time: no lock entered on the period's threads, nothing a
// command gave back read afterwards, and every period of a kernel that stays in the lists
// computing what it computes in a run without changes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sync/critical_section.h"
#include "platform/rtx/hardware.h"
#include "vorak/engine_master.h"
#include "vorak/hardware.h"
#include "vorak/host_insert.h"
#include "vorak/kernel_environment.h"
#include "vorak/tests/engine_fixture.h"

namespace vorak {
namespace {

using test::EngineTest;
using test::HostKernel;
using test::HostMemory;

// How many periods each run lasts; VORAK_HANDOVER_PERIODS sets it (100000 for a long run).
std::uint64_t PeriodCount() {
    if (const char* text = std::getenv("VORAK_HANDOVER_PERIODS")) {
        const long long value = std::atoll(text);
        if (value > 0) return static_cast<std::uint64_t>(value);
    }
    return 10000;
}

constexpr std::uint32_t kBuses = 8;
constexpr std::uint32_t kAlive = 0xA11CE;
constexpr std::uint32_t kGone = 0xDEAD;
constexpr std::uint32_t kBaseTag = 1;
constexpr std::uint32_t kOutputPass = dsp::kStageMixer | dsp::kStagePostMix;

// What the stages of one run saw. Records: the mixer's specific[1] tags the kernel, [3] says
// whether the host still has it; an effect's specific[1] is what it adds to its buses.
struct Results {
    explicit Results(std::uint64_t periods)
        : periods(periods), values(periods * kBuses), writes(periods * kBuses) {}
    std::uint64_t periods;
    std::vector<std::atomic<std::uint64_t>> values;
    std::vector<std::atomic<std::uint32_t>> writes;
    std::atomic<std::uint64_t> readAfterGone{0};
    std::atomic<std::uint64_t> churnCalls{0};
    const CNativeAudioEngine* engine = nullptr;

    std::size_t Slot(std::uint32_t bus) const {
        const std::uint64_t period = engine->Periods();  // the wake under way
        return period < periods ? static_cast<std::size_t>(period * kBuses + bus) : SIZE_MAX;
    }
};
Results* g_results = nullptr;

std::uint64_t Mix(std::uint64_t period, std::uint32_t bus) {
    return (period + 1) * 1000003u ^ (bus * 7919u);
}

const dsp::ModuleRecord* Record(std::uint32_t address) {
    return static_cast<const dsp::ModuleRecord*>(
        CoreAddressSpace().ToPointer(address, sizeof(dsp::ModuleRecord), 4));
}
const dsp::CoreSlice* SliceOf(std::uint32_t state, std::uint32_t core) {
    const auto* s = static_cast<const dsp::KernelEngineState*>(
        CoreAddressSpace().ToPointer(state, sizeof(dsp::KernelEngineState), 4));
    return s == nullptr ? nullptr : &s->coreSlices[core];
}

std::int32_t MixerStage(dsp::KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                        std::uint32_t, std::uint32_t, std::uint32_t) {
    Results& r = *g_results;
    const dsp::ModuleRecord* mixer = Record(record);
    if (mixer == nullptr || mixer->specific[3] != kAlive) {
        r.readAfterGone.fetch_add(1);
        return 0;
    }
    if (mixer->specific[1] != kBaseTag) {
        r.churnCalls.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    const dsp::CoreSlice* slice = SliceOf(mixer->state, core);
    for (std::uint32_t bus = slice->firstOutput; bus < slice->firstOutput + slice->outputCount; ++bus) {
        const std::size_t at = r.Slot(bus);
        if (at == SIZE_MAX) continue;
        r.writes[at].fetch_add(1, std::memory_order_relaxed);
        r.values[at].fetch_add(Mix(at / kBuses, bus), std::memory_order_relaxed);
    }
    return 0;
}

std::int32_t EffectRoutine(dsp::KernelEngineInstance*, std::uint32_t core, std::uint32_t record,
                           std::uint32_t, std::uint32_t, std::uint32_t) {
    Results& r = *g_results;
    const dsp::ModuleRecord* effect = Record(record);
    if (effect == nullptr || effect->specific[3] != kAlive) {
        r.readAfterGone.fetch_add(1);
        return 0;
    }
    const dsp::CoreSlice* slice = SliceOf(effect->state, core);
    if (slice == nullptr || effect->specific[1] == 0) return 0;
    const std::uint32_t end = slice->firstOutput + slice->outputCount;
    for (std::uint32_t bus = std::max(slice->firstOutput, effect->firstChannel);
         bus < end && bus <= effect->lastChannel; ++bus) {
        const std::size_t at = r.Slot(bus);
        if (at != SIZE_MAX) r.values[at].fetch_add(effect->specific[1], std::memory_order_relaxed);
    }
    return 0;
}

const dsp::KernelStageRoutines& HandoverStages() {
    static const dsp::KernelStageRoutines stages = [] {
        dsp::KernelStageRoutines r;
        r.MixerProcess = MixerStage;
        return r;
    }();
    return stages;
}

class EngineHandoverTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        effectWord_ = KernelRoutines().AddFilterRoutine(EffectRoutine);
        ASSERT_NE(effectWord_, 0u);
    }
    void TearDown() override {
        EngineTest::TearDown();
        KernelRoutines().Remove(effectWord_);
        g_results = nullptr;
    }

    HostKernel NewKernel(HostMemory& memory, std::uint32_t tag) {
        HostKernel kernel(memory, kOutputPass, 4, kBuses);
        auto* mixer = memory.At<dsp::ModuleRecord>(kernel.state->mixer);
        mixer->specific[1] = tag;
        mixer->specific[3] = kAlive;
        return kernel;
    }
    std::uint32_t NewEffect(HostMemory& memory, std::uint32_t state, std::uint32_t first,
                            std::uint32_t last, std::uint32_t adds) {
        const std::uint32_t address = memory.Allocate(sizeof(dsp::ModuleRecord));
        auto* effect = memory.At<dsp::ModuleRecord>(address);
        effect->size = sizeof(dsp::ModuleRecord);
        effect->kind = 100;
        effect->routine = effectWord_;
        effect->state = state;
        effect->firstChannel = first;
        effect->lastChannel = last;
        effect->specific[1] = adds;
        effect->specific[3] = kAlive;
        return address;
    }

    // One run: the kept kernel with two effects of its own, and, with `churn`, a command
    // thread changing everything else until the periods are done.
    void RunPeriods(Results& results, bool churn) {
        g_results = &results;
        StartEngine(0b111, false, 32, 7500, &HandoverStages());
        results.engine = engine_.get();
        devices_->SetPeriod(std::chrono::microseconds(40));
        HostMemory kept(1 << 16);
        HostKernel base = NewKernel(kept, kBaseTag);
        ASSERT_EQ(engine_->AddKernel(base.address, 10), S_OK);
        ASSERT_EQ(engine_->AddEffect(base.address, NewEffect(kept, base.address, 1, 2, 5), 0, 100),
                  S_OK);
        ASSERT_EQ(engine_->AddEffect(base.address, NewEffect(kept, base.address, 5, 7, 11), 0, 0x5000),
                  S_OK);
        CRTXHostInsert insert(EngineOffsetTable(engine_->Instance()->offsets), &QueueDebugPortBits);
        ASSERT_EQ(insert.Init(0, 0, 16, 32), S_OK);
        ASSERT_EQ(engine_->AttachHostInsert(&insert), S_OK);
        EnableDebugPort(true);

        std::atomic<bool> stop{false};
        std::thread command;
        if (churn) {
            command = std::thread([&] { Churn(base.address, insert, stop); });
        }
        const std::uint64_t locksBefore = platform::LocksEnteredOnLockFreeThreads();
        devices_->Allow(results.periods);
        ASSERT_TRUE(devices_->WaitHeld());
        stop = true;
        if (command.joinable()) command.join();
        locksOnThePeriod_ = platform::LocksEnteredOnLockFreeThreads() - locksBefore;
        ASSERT_EQ(engine_->AttachHostInsert(nullptr), S_OK);
        EXPECT_EQ(engine_->DelKernel(base.address), S_OK);
        DrainDebugPortPulses();
        EnableDebugPort(false);
        EXPECT_EQ(engine_->Periods(), results.periods);
        EXPECT_EQ(engine_->Overruns(), 0u);
        pausedWakes_ = engine_->PausedWakes();
        skippedFrames_ = engine_->SkippedFrames();
        engine_.reset();
        endedWakes_ = devices_->counts.endOfFrames.load();
        leftOutWakes_ = devices_->counts.skipFrames.load();
        devices_.reset();
    }

    void Churn(std::uint32_t base, CRTXHostInsert& insert, std::atomic<bool>& stop) {
        for (std::uint64_t round = 0; !stop; ++round) {
            // The host's memory for this round: every record is marked gone once the engine
            // has given it back, and the memory itself is let go.
            auto memory = std::make_unique<HostMemory>(1 << 16);
            HostKernel kernel = NewKernel(*memory, 2);
            const std::uint32_t own = NewEffect(*memory, kernel.address, 0, 3, 0);
            // Adds nothing to the kept kernel's buses, but moves its split.
            const std::uint32_t onBase = NewEffect(*memory, base, round % 4, round % 4 + 3, 0);
            EXPECT_EQ(engine_->AddKernel(kernel.address, 1 + round % 20), S_OK);
            EXPECT_EQ(engine_->AddEffect(kernel.address, own, 0, 7), S_OK);
            EXPECT_EQ(engine_->AddEffect(base, onBase, 0, 0x3000), S_OK);
            EXPECT_EQ(engine_->ChangeKernelPriority(kernel.address, 30 - round % 20), S_OK);
            EXPECT_EQ(engine_->ChangeEffectPriority(base, onBase, 0, 0x6000), S_OK);
            if (round % 8 == 0) {
                engine_->SetSamplingRate(round % 16 == 0 ? 96000 : 48000, dsp::kAudioModePcm);
            }
            insert.SetBufferSize(round % 2 == 0 ? 64 : 32);
            EXPECT_EQ(engine_->DelEffect(base, onBase, 0), S_OK);
            memory->At<dsp::ModuleRecord>(onBase)->specific[3] = kGone;
            EXPECT_EQ(engine_->DelEffect(kernel.address, own, 0), S_OK);
            memory->At<dsp::ModuleRecord>(own)->specific[3] = kGone;
            EXPECT_EQ(engine_->DelKernel(kernel.address), S_OK);
            memory->At<dsp::ModuleRecord>(kernel.state->mixer)->specific[3] = kGone;
            memory.reset();
            ++rounds_;
        }
    }

    std::uint32_t effectWord_ = 0;
    std::uint64_t locksOnThePeriod_ = 0;
    std::uint64_t pausedWakes_ = 0;
    std::uint64_t skippedFrames_ = 0;
    std::uint64_t endedWakes_ = 0;
    std::uint64_t leftOutWakes_ = 0;
    std::atomic<std::uint64_t> rounds_{0};
    std::vector<std::unique_ptr<HostMemory>> kept_;
};

TEST_F(EngineHandoverTest, CommandsChangingEverythingNeverHoldThePeriodsUpOrChangeTheirResults) {
    const std::uint64_t periods = PeriodCount();
    Results reference(periods);
    ASSERT_NO_FATAL_FAILURE(RunPeriods(reference, false));
    EXPECT_EQ(locksOnThePeriod_, 0u);

    Results changed(periods);
    ASSERT_NO_FATAL_FAILURE(RunPeriods(changed, true));
    EXPECT_GT(rounds_.load(), 0u);
    EXPECT_EQ(locksOnThePeriod_, 0u) << "a lock was entered on the master or a working thread";
    EXPECT_EQ(changed.readAfterGone.load(), 0u) << "a record was read after its command returned";
    EXPECT_EQ(reference.readAfterGone.load(), 0u);
    EXPECT_GT(changed.churnCalls.load(), 0u);

    // Every period of the kept kernel either ran whole, each bus written once and summing to
    // the reference, or (a wake left out for a rate change) not at all.
    std::uint64_t ran = 0;
    std::uint64_t mismatches = 0;
    for (std::uint64_t period = 0; period < periods; ++period) {
        std::uint32_t written = 0;
        bool same = true;
        for (std::uint32_t bus = 0; bus < kBuses; ++bus) {
            const std::size_t at = period * kBuses + bus;
            ASSERT_EQ(reference.writes[at].load(), 1u) << "reference period " << period;
            written += changed.writes[at].load();
            same = same && changed.writes[at].load() == 1 &&
                   changed.values[at].load() == reference.values[at].load();
        }
        if (written == 0) continue;
        ++ran;
        if (!same && ++mismatches == 1) {
            for (std::uint32_t bus = 0; bus < kBuses; ++bus) {
                const std::size_t at = period * kBuses + bus;
                ADD_FAILURE() << "period " << period << " bus " << bus << ": written "
                              << changed.writes[at].load() << " times, "
                              << changed.values[at].load() << " against "
                              << reference.values[at].load();
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(periods - ran, pausedWakes_ + skippedFrames_);
    // Every wake is answered, also one left out: the nodes signal a period only once the
    // last one has ended.
    EXPECT_EQ(leftOutWakes_, pausedWakes_);
    EXPECT_EQ(endedWakes_ + leftOutWakes_, periods);
    EXPECT_GT(ran, periods / 2);
    EXPECT_EQ(engine_, nullptr);
    // No plan is left to free once the engine is gone. (The pulses of the host insert's lost
    // blocks go out through a ring that drops and counts what a late drain leaves no room
    // for; that is tested on its own.)
}

}  // namespace
}  // namespace vorak
