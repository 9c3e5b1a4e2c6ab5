/*
 * Checks the engine's real stage routines, first by resolving kernel entry kinds to them, then by
 * running a studio of four strips and two buses and comparing its outputs with a mix worked out
 * directly. SetUp links the stages by address: the input patch fills the delay lines, the mixer
 * reads those and writes the bus buffers, and the output gain carries the buses into the output
 * entries. RunPeriod finishes the input pass on both cores before it starts the output pass, and
 * moves the rings on last.
 */
#include "dsp/kernel/kernel_stages.h"
#include "dsp/pellix/pellix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/kernel/dither.h"
#include "dsp/kernel/mixer.h"
#include "dsp/kernel/patches.h"
#include "platform/testing/allocation_counter.h"
#include "dsp/tests/stage_fixture.h"

namespace dsp {
namespace {

TEST(EngineStages, TheRoutineTableAnswersWithTheStageRoutines) {
    test::FakeCoreMemory mem(1 << 16);
    KernelEnvironment environment;
    environment.addresses = &mem;
    environment.stages = &EngineStageRoutines();
    KernelEngineInstance* instance = CreateKernelEngineInstance(environment, 1);
    ASSERT_NE(instance, nullptr);
    // Each kind goes through two steps, kind to word and word to function. The environment names
    // no resolver, so the stage table is the source it offers.
    const std::pair<std::uint32_t, KernelRoutine> kinds[] = {
        {4, DirectRecordPatch}, {5, MixerProcess},   {6, OutputPatchGain}, {7, InputPatchCopy},
        {8, InputPatchBus},     {10, PostMixPatch1}, {11, DitherProcess},  {12, InsertPatch},
    };
    for (const auto& [kind, routine] : kinds) {
        std::uint32_t word = 0;
        ASSERT_TRUE(GetKernelEntryPoint(kind, &word)) << kind;
        EXPECT_EQ(ResolveKernelRoutine(instance, word), routine) << kind;
    }
    // Pellix is no kind of its own: the output gain stage calls it after the dither.
    EXPECT_EQ(EngineStageRoutines().PellixProcess, PellixProcess);
    DestroyKernelEngineInstance(instance);
}

// A whole studio through the engine's two passes on two cores: sources into the strips, the
// matrix onto the buses, the output gain into the output entries, period after period.
class StudioPeriods : public test::StageFixture {
protected:
    static constexpr std::uint32_t kStrips = 4;
    static constexpr std::uint32_t kBuses = 2;
    // Three periods of delay line leave room for the one-period delay below, and the five periods
    // of the mix test make the ring wrap.
    static constexpr std::uint32_t kLength = 3 * kSamples;

    void SetUp() override {
        StageFixture::SetUp();
        // Replaces the table the instance got in the base SetUp, so the real routines run.
        instance_->stages = EngineStageRoutines();
        state_->stageMask = kStageInputPatchCopy | kStageMixer | kStageOutputGain;
        state_->mainRingLength = kLength;
        state_->preMixRingLength = kSamples;
        // Core 0 takes strips 0 and 1 and bus 0; core 1 takes strips 2 and 3 and bus 1.
        state_->coreSlices[0] = {0, 2, 0, 1};
        state_->coreSlices[1] = {2, 2, 1, 1};

        std::vector<std::uint32_t> lines, buses, sources;
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            lines.push_back(NewBuffer(kLength));
            sources.push_back(NewEntry());
        }
        for (std::uint32_t b = 0; b < kBuses; ++b) {
            buses.push_back(NewBuffer(kSamples));
            outputs_.push_back(NewEntry());
        }
        sources_ = sources;
        state_->stripDelayLines = NewTable(lines);
        state_->busBuffers = NewTable(buses);

        std::uint32_t input = 0;
        InputPatchRecord* in = NewRecord<InputPatchRecord>(input);
        in->header.count = kStrips;
        in->header.table1 = NewTable(sources);
        in->header.table2 = state_->stripDelayLines;
        state_->inputPatch = input;

        std::uint32_t mixer = 0;
        MixerRecord* m = NewRecord<MixerRecord>(mixer);
        m->strips = kStrips;
        m->buses = kBuses;
        m->mainBuses = kBuses;
        m->stripLines = state_->stripDelayLines;
        m->busBuffers = state_->busBuffers;
        // One row of kBuses gains per strip; the values must match gains_, from which the expected
        // mix is computed.
        m->targetGains =
            NewTable(std::vector<float>{0.5f, 0.0f, 1.0f, 0.25f, 0.0f, 2.0f, -1.0f, 1.0f});
        // Rows here are kBuses + 1 wide, unlike the target gains: strip 2, bus 1 is element 2 * 3
        // + 1 = 7 here but 2 * 2 + 1 = 5 there.
        m->currentGains = mem_.New<float>(kStrips * (kBuses + 1));
        m->stepLimits = NewBuffer(kStrips * kBuses, 1.0f);
        // Element 3 is strip 1, bus 1, delayed by one whole period.
        m->delays = NewTable(std::vector<std::int32_t>{0, 0, 0, kSamples, 0, 0, 0, 0});
        m->skipTable = mem_.Alloc(kStrips * (kBuses + 1));
        std::uint8_t* skip = mem_.At<std::uint8_t>(m->skipTable, kStrips * (kBuses + 1));
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            ClearSkipRow(skip + s * (kBuses + 1), kBuses);
            for (std::uint32_t b = 0; b < kBuses; ++b) {
                // Crosspoints with zero gain, (0, 1) and (2, 0), stay cleared in the skip row.
                if (gains_[s][b] != 0.0f)
                    UpdateActiveCrosspoint(skip + s * (kBuses + 1), kBuses, b, true);
                // Current gains start at their targets, so no ramp disturbs the first period's
                // expected values.
                mem_.At<float>(m->currentGains, kStrips * (kBuses + 1))[s * (kBuses + 1) + b] =
                    gains_[s][b];
            }
        }
        state_->mixer = mixer;

        std::uint32_t gain = 0;
        OutputPatchGainRecord* g = NewRecord<OutputPatchGainRecord>(gain);
        g->header.count = kBuses;
        g->header.table1 = state_->busBuffers;
        // Four slots per bus, so bus 1 starts at element 4; just the first slot of each bus is
        // filled.
        g->outputSlots =
            NewTable(std::vector<std::uint32_t>{outputs_[0], 0, 0, 0, outputs_[1], 0, 0, 0});
        // Target and current gain share one buffer, so they are equal from the start and the gain
        // stays at 1.
        g->masterTargets = g->masterGains = NewBuffer(kBuses, 1.0f);
        g->masterLimits = NewBuffer(kBuses, 1.0f);
        g->slotTargets = g->slotGains = NewBuffer(kBuses, 1.0f);
        g->slotLimits = NewBuffer(kBuses, 1.0f);
        g->gainBuses = kBuses;
        state_->outputPatchGain = gain;
    }

    // One period: new source samples, both passes on both cores, the rings moved on.
    void RunPeriod(int period) {
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            float* x = EntrySamples(sources_[s]);
            for (std::uint32_t k = 0; k < kSamples; ++k) x[k] = Signal(period, s, k);
        }
        for (std::uint32_t b = 0; b < kBuses; ++b) Entry(outputs_[b]).writtenFlag = 0;
        // A failed ASSERT here leaves RunPeriod but not the test that called it, which goes on to
        // its own checks.
        for (std::uint32_t core : {0u, 1u}) {
            ASSERT_EQ(
                KernelProcess(instance_, core, stateAddress_, state_->stageMask & kInputPassMask),
                0);
        }
        for (std::uint32_t core : {0u, 1u}) {
            ASSERT_EQ(
                KernelProcess(instance_, core, stateAddress_, state_->stageMask & kOutputPassMask),
                0);
        }
        // Comes after both passes, so the two cores work from the same ring positions throughout a
        // period.
        AdvanceKernelRings(*state_);
    }

    // The phase runs on across periods and differs by strip, so samples taken from a wrong period
    // or strip give a different mix.
    static float Signal(int period, std::uint32_t strip, std::uint32_t k) {
        return std::sin(0.1f * static_cast<float>(period * kSamples + k) +
                        static_cast<float>(strip));
    }

    const float gains_[kStrips][kBuses] = {
        {0.5f, 0.0f}, {1.0f, 0.25f}, {0.0f, 2.0f}, {-1.0f, 1.0f}};
    std::vector<std::uint32_t> sources_, outputs_;
};

TEST_F(StudioPeriods, OutputsCarryTheMixPeriodAfterPeriod) {
    for (int period = 0; period < 5; ++period) {
        RunPeriod(period);
        for (std::uint32_t b = 0; b < kBuses; ++b) {
            for (std::uint32_t k = 0; k < kSamples; ++k) {
                float want = 0.0f;
                for (std::uint32_t s = 0; s < kStrips; ++s) {
                    // Crosspoint (1, 1) reads one period back.
                    const int from = s == 1 && b == 1 ? period - 1 : period;
                    // In period 0 the delayed crosspoint has from = -1 and adds nothing, as its
                    // delay line is still silent; in period 1 it adds 0.25 * Signal(0, 1, k).
                    if (from >= 0) want += gains_[s][b] * Signal(from, s, k);
                }
                ASSERT_NEAR(EntrySamples(outputs_[b])[k], want, 1e-5)
                    << period << " " << b << " " << k;
            }
        }
    }
}

TEST_F(StudioPeriods, APeriodAllocatesNothing) {
    // Runs one period before counting starts, so that first-use allocations are left out.
    RunPeriod(0);
    platform::testing::CountAllocations count;
    for (int period = 1; period < 6; ++period) RunPeriod(period);
    EXPECT_EQ(count.Count(), 0u);
}

}  // namespace
}  // namespace dsp
