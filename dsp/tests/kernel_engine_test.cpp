/*
 * Runs the kernel engine with stage routines that record their calls, then compares the record
 * with what a stage mask, audio mode and mixing mode should produce. A test sets up the state's
 * records and filter lists, calls KernelProcess for one core, and reads the calls back through
 * Names for their order or Find for their arguments. The record is shared and grows with each run,
 * so it is cleared where a later run is judged by itself. Further tests cover ring positions,
 * background routines and printed text, and the last ones create engine instances of their own to
 * check scratch buffers, modes and routine words.
 */
#include "dsp/kernel/kernel_engine.h"

#include <gtest/gtest.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "dsp/tests/kernel_fixture.h"

namespace dsp {
namespace {

using test::Calls;
using test::KernelFixture;

using Seq = std::vector<std::string>;

// One row of the table below. The name also becomes part of the gtest name, so it has to be unique
// and made of letters, digits or underscores.
struct OrderCase {
    const char* name;
    std::uint32_t audioMode;
    std::uint32_t mixingMode;
    std::uint32_t mask;
    Seq expected;
};

// Joins the engine fixture with the table rows, so each row starts from a freshly set-up state.
class KernelStageOrder : public KernelFixture, public testing::WithParamInterface<OrderCase> {};

// Filters F1..F4 sit in the four lists and cover every channel; see which stages run, in order.
TEST_P(KernelStageOrder, FollowsTheMask) {
    const OrderCase& c = GetParam();
    SetKernelAudioMode(instance_, c.audioMode);
    SetMixingMode(c.mixingMode);
    // Channels 0 to 7 include the slice of core 0, which has channels 0 to 3, so a filter absent
    // from the result was left out by the mask or the mode and not by its channels.
    AddFilter(state_->inputPreInsert, 1, 0, 7);
    AddFilter(state_->inputPostInsert, 2, 0, 7);
    AddFilter(state_->outputPreInsert, 3, 0, 7);
    AddFilter(state_->outputPostInsert, 4, 0, 7);
    // The call returns 0 even for rows whose mask selects nothing to run.
    EXPECT_EQ(KernelProcess(instance_, 0, stateAddress_, c.mask), 0);
    EXPECT_EQ(Names(), c.expected);
}

// Sets the low 20 bits, which includes stages that exclude each other, so the pass rows also show
// which alternative wins: levels over copy and sum, gain over slots.
constexpr std::uint32_t kAll = 0xFFFFF;
constexpr std::uint32_t kIn = kAll & kInputPassMask;
constexpr std::uint32_t kOut = kAll & kOutputPassMask;

// Where bits compete, one stage runs: 0x1002 holds copy (0x2) and sum (0x1000) and gives the copy,
// while 0x4100 holds gain (0x100) and slots (0x4000) and gives the gain. The insert bits 0x30000
// do nothing without the mixing stages they belong to. The fused mask is one pass in routing and
// DSD mode but is spread over the separate stages in matrix mode. In DSD mode, 0x26 stops after
// PreMixPatch0 on the input side, whereas the full input pass goes on to PreMixPatch1Dsd.
INSTANTIATE_TEST_SUITE_P(
    Modes, KernelStageOrder,
    testing::Values(
        OrderCase{"MatrixInputPass", 0, 0, kIn,
                  {"DirectRecordPatch", "InputPatchLevels", "PreMixPatch0", "F1",
                   "InsertPatch:send", "F2", "PreMixPatch1"}},
        OrderCase{"MatrixOutputPass", 0, 0, kOut,
                  {"InputPatchBus", "MixerProcess", "PostMixPatch0", "F3", "InsertPatch:return",
                   "F4", "PostMixPatch1", "OutputPatchGain"}},
        OrderCase{"MatrixDxdInputPass", 1, 0, kIn,
                  {"DirectRecordPatch", "InputPatchLevelsDxd", "PreMixPatch0", "F1",
                   "InsertPatch:send", "F2", "PreMixPatch1Dxd"}},
        OrderCase{"MatrixDxdOutputPass", 1, 0, kOut,
                  {"InputPatchBus", "MixerProcess", "PostMixPatch0", "F3", "InsertPatch:return",
                   "F4", "PostMixPatch1Dxd", "OutputPatchGain"}},
        OrderCase{"MatrixCopyBeforeSum", 0, 0, 0x1002, {"InputPatchCopy"}},
        OrderCase{"MatrixSum", 0, 0, 0x1000, {"InputPatchSum"}},
        OrderCase{"MatrixSumDxd", 1, 0, 0x1000, {"InputPatchSumDxd"}},
        OrderCase{"MatrixSlotsWithoutGain", 0, 0, 0x4000, {"OutputSlots"}},
        OrderCase{"MatrixGainBeforeSlots", 0, 0, 0x4100, {"OutputPatchGain"}},
        OrderCase{"MatrixInsertsOnlyWithTheirStage", 0, 0, 0x30000, {}},
        OrderCase{"MatrixFusedWordRunsEveryStage", 0, 0, kFusedPassMask,
                  {"InputPatchLevels", "PreMixPatch0", "F1", "InsertPatch:send", "F2",
                   "PreMixPatch1", "InputPatchBus", "MixerProcess", "PostMixPatch0", "F3",
                   "InsertPatch:return", "F4", "PostMixPatch1", "OutputPatchGain"}},
        OrderCase{"RoutingFused", 0, 1, kFusedPassMask, {"DirectRecordPatch", "RoutingPass"}},
        OrderCase{"RoutingFusedDxd", 1, 1, kFusedPassMask,
                  {"DirectRecordPatch", "DxdQuorinProcess"}},
        OrderCase{"RoutingDxdInputPass", 1, 1, kIn,
                  {"DirectRecordPatch", "InputPatchLevelsDxdRouting", "PreMixPatch0", "F1",
                   "InsertPatch:send", "F2", "PreMixPatch1Dxd"}},
        OrderCase{"RoutingOutputPassSkipsFilters", 0, 1, kOut,
                  {"InputPatchBus", "RoutingMix", "PostMixPatch0", "InsertPatch:return",
                   "PostMixPatch1", "OutputPatchGain"}},
        OrderCase{"RoutingPostMixWithoutMixer", 0, 1, 0x40, {"PostMixPatch0", "F3", "F4"}},
        OrderCase{"RoutingHasNoSlotsAlternative", 0, 1, 0x4000, {}},
        OrderCase{"DsdFused", 2, 2, kFusedPassMask, {"DirectRecordPatch", "DsdPass"}},
        OrderCase{"DsdInputPassRunsNoFilters", 2, 2, kIn,
                  {"DirectRecordPatch", "InputPatchDsd", "PreMixPatch0", "PreMixPatch1Dsd"}},
        OrderCase{"DsdOutputPass", 3, 2, kOut, {"InputPatchBus", "DsdMix", "DsdOutputPatch"}},
        OrderCase{"DsdCopyWithMixer", 4, 2, 0x26, {"InputPatchDsdCopy", "PreMixPatch0", "DsdMix"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

using KernelProcessTest = KernelFixture;

// Stages are looked up by name, so this checks arguments and leaves the order to the table above.
TEST_F(KernelProcessTest, StagesGetTheirRecordsAndRingWords) {
    SetMixingMode(kMixingModeMatrix);
    KernelProcess(instance_, 1, stateAddress_, kAll);
    struct Expect {
        const char* name;
        std::uint32_t record;
        std::uint32_t a0, a1, a2;
    };
    const KernelEngineState& s = *state_;
    // Input-side stages and the mixer work at ring positions, 32 being the main one, while the
    // output side gets zeros. The two insert calls share a routine and differ in a2: 1 for send, 0
    // for return.
    for (const Expect& e : {
             Expect{"DirectRecordPatch", s.directRecordPatch, 0, 0, 0},
             Expect{"InputPatchLevels", s.inputPatch, 32, 48, 0},
             Expect{"PreMixPatch0", s.preMixPatch0, 48, 160, 0},
             Expect{"InsertPatch:send", s.insertSend, 32, 0, 1},
             Expect{"PreMixPatch1", s.preMixPatch1, 32, 0, 0},
             Expect{"InputPatchBus", s.inputPatchBus, 0, 0, 0},
             Expect{"MixerProcess", s.mixer, 32, 96, 0},
             Expect{"PostMixPatch0", s.postMixPatch0, 0, 0, 0},
             Expect{"InsertPatch:return", s.insertReturn, 0, 0, 0},
             Expect{"PostMixPatch1", s.postMixPatch1, 0, 0, 0},
             Expect{"OutputPatchGain", s.outputPatchGain, 0, 0, 0},
         }) {
        // Fetches the recorded call by stage name; null means that the stage did not run.
        const test::Call* c = Find(e.name);
        ASSERT_NE(c, nullptr) << e.name;
        EXPECT_EQ(c->core, 1u) << e.name;
        EXPECT_EQ(c->record, e.record) << e.name;
        EXPECT_EQ(c->a0, e.a0) << e.name;
        EXPECT_EQ(c->a1, e.a1) << e.name;
        EXPECT_EQ(c->a2, e.a2) << e.name;
    }

    // Without clearing, Find could return a call of the matrix run.
    Calls().clear();
    SetMixingMode(kMixingModeDsd);
    // 0x104 is the pre-mix bit 0x4 plus the output gain bit 0x100.
    KernelProcess(instance_, 0, stateAddress_, 0x104);
    ASSERT_NE(Find("PreMixPatch1Dsd"), nullptr);
    EXPECT_EQ(Find("PreMixPatch1Dsd")->a0, 32u);
    EXPECT_EQ(Find("PreMixPatch1Dsd")->a1, 96u);
    ASSERT_NE(Find("DsdOutputPatch"), nullptr);
    EXPECT_EQ(Find("DsdOutputPatch")->record, s.outputPatchGain);
    // The DSD output stage replaces two matrix stages, so it takes the gain record as its own and
    // the address of the second post-mix record as an argument.
    EXPECT_EQ(Find("DsdOutputPatch")->a0, s.postMixPatch1);

    Calls().clear();
    SetMixingMode(kMixingModeRouting);
    KernelProcess(instance_, 0, stateAddress_, kFusedPassMask);
    ASSERT_NE(Find("RoutingPass"), nullptr);
    // The single routing pass does the work of many stages and gets the address of the whole state
    // instead of one record.
    EXPECT_EQ(Find("RoutingPass")->record, stateAddress_);
}

// A record address of 0 drops that one stage; the stages around it still run in their order.
TEST_F(KernelProcessTest, MissingRecordsSkipTheirStages) {
    SetMixingMode(kMixingModeMatrix);
    state_->inputPatch = 0;
    state_->insertSend = 0;
    KernelProcess(instance_, 0, stateAddress_, kIn);
    EXPECT_EQ(Names(), (Seq{"DirectRecordPatch", "PreMixPatch0", "PreMixPatch1"}));
}

// Core 0 has channels 0 to 3 and core 1 has 4 to 7. F2 covers 3 to 5, so it meets both slices and
// runs on both cores, while F1 and F3 each meet one. Ranges include both ends.
TEST_F(KernelProcessTest, FiltersRunWhereTheirChannelsMeetTheCoreSlice) {
    SetMixingMode(kMixingModeMatrix);
    AddFilter(state_->inputPreInsert, 1, 0, 3);
    AddFilter(state_->inputPreInsert, 2, 3, 5, 2);  // across both slices
    AddFilter(state_->inputPreInsert, 3, 6, 7, 3);
    AddFilter(state_->inputPreInsert, 4, 10, 12, 4);  // no core has these
    AddFilter(state_->outputPostInsert, 5, 4, 4);
    // An empty slice meets no filter, not even one that starts at channel 0, yet the patch stages
    // still run on that core.
    state_->coreSlices[2] = {0, 0, 0, 0};

    KernelProcess(instance_, 0, stateAddress_, kStagePreMix);
    EXPECT_EQ(Names(), (Seq{"PreMixPatch0", "F1", "F2", "PreMixPatch1"}));
    Calls().clear();
    KernelProcess(instance_, 1, stateAddress_, kStagePreMix);
    EXPECT_EQ(Names(), (Seq{"PreMixPatch0", "F2", "F3", "PreMixPatch1"}));
    EXPECT_EQ(Find("F2")->a0, 32u);  // input side: main ring position
    Calls().clear();
    KernelProcess(instance_, 2, stateAddress_, kStagePreMix | kStagePostMix);
    EXPECT_EQ(Names(), (Seq{"PreMixPatch0", "PreMixPatch1", "PostMixPatch0"}));
    Calls().clear();
    KernelProcess(instance_, 1, stateAddress_, kStagePostMix);
    EXPECT_EQ(Names(), (Seq{"PostMixPatch0", "F5"}));
    EXPECT_EQ(Find("F5")->a0, 0u);  // output side: 0
}

TEST_F(KernelProcessTest, FilterKindsGetTheirExtraWords) {
    SetMixingMode(kMixingModeMatrix);
    // The halves differ so that swapped words would show: the low word 7 goes to a1 and the high
    // word 5 to a2.
    instance_->sampleTime = 0x0000000500000007ull;
    AddFilter(state_->inputPreInsert, 1, 0, 7, 1, 0, kFilterKindSampleTime);
    AddFilter(state_->inputPreInsert, 2, 0, 7, 2, 0, kFilterKindDither);
    KernelProcess(instance_, 0, stateAddress_, kStagePreMix);
    const test::Call* timed = Find("F1");
    ASSERT_NE(timed, nullptr);
    EXPECT_EQ(timed->a0, 32u);
    EXPECT_EQ(timed->a1, 7u);
    EXPECT_EQ(timed->a2, 5u);
    // A dither filter gets no sample time, though it runs in the same pass as the timed one.
    EXPECT_EQ(Find("F2")->a1, 0u);
}

// A filter that returns -1 is unlinked and the walk of its list stops there, so F2 is first called
// on the next run. The list is shared by the cores: F1 fails on core 0 and is gone for core 1 as
// well.
TEST_F(KernelProcessTest, AFilterThatFailsLeavesItsListForGood) {
    SetMixingMode(kMixingModeMatrix);
    AddFilter(state_->inputPreInsert, 1, 0, 7, 1, -1);
    AddFilter(state_->inputPreInsert, 2, 0, 7, 2);
    KernelProcess(instance_, 0, stateAddress_, kStagePreMix);
    EXPECT_EQ(Names(), (Seq{"PreMixPatch0", "F1", "PreMixPatch1"}));  // -1 also ends the list
    Calls().clear();
    KernelProcess(instance_, 1, stateAddress_, kStagePreMix);
    KernelProcess(instance_, 0, stateAddress_, kStagePreMix);
    EXPECT_EQ(Names(), (Seq{"PreMixPatch0", "F2", "PreMixPatch1", "PreMixPatch0", "F2",
                              "PreMixPatch1"}));
}

// Neither skipped filter ends the walk. F1 has a word that resolves to nothing and F3 one that
// resolves to a routine returning 0, and F2 between them still runs.
TEST_F(KernelProcessTest, FilterWordsThatNothingAnswersAreSkipped) {
    SetMixingMode(kMixingModeMatrix);
    const std::uint32_t f = AddFilter(state_->inputPreInsert, 1, 0, 7);
    mem_.At<ModuleRecord>(f)->routine = 0x12345678;
    std::uint32_t word = 0;
    ASSERT_TRUE(GetKernelEntryPoint(9, &word));  // a kernel kind as a filter: does nothing
    AddFilter(state_->inputPreInsert, 2, 0, 7, 2);
    const std::uint32_t g = AddFilter(state_->inputPreInsert, 3, 0, 7, 3);
    mem_.At<ModuleRecord>(g)->routine = word;
    KernelProcess(instance_, 0, stateAddress_, kStagePreMix);
    EXPECT_EQ(Names(), (Seq{"PreMixPatch0", "F2", "PreMixPatch1"}));
}

// Each refusal returns -1 before any stage runs, which the empty record at the end confirms for
// all of them together.
TEST_F(KernelProcessTest, StatesThatCannotRunAreRefused) {
    SetMixingMode(kMixingModeMatrix);
    EXPECT_EQ(KernelProcess(nullptr, 0, stateAddress_, kAll), -1);
    EXPECT_EQ(KernelProcess(instance_, kMaxCores, stateAddress_, kAll), -1);
    EXPECT_EQ(KernelProcess(instance_, 0, 0, kAll), -1);
    EXPECT_EQ(KernelProcess(instance_, 0, 0x7FFFFFF0, kAll), -1);
    // The other tests use mixing modes 0 to 2, so 3 is the first value past them.
    SetMixingMode(3);
    EXPECT_EQ(KernelProcess(instance_, 0, stateAddress_, kAll), -1);
    // A state without a mixer record has no mixing mode: nothing of it runs.
    state_->mixer = 0;
    EXPECT_EQ(KernelProcess(instance_, 0, stateAddress_, kAll), -1);
    // A mixer address that is set but cannot be resolved counts the same as none.
    state_->mixer = 0x7FFFFF00;
    EXPECT_EQ(KernelProcess(instance_, 0, stateAddress_, kAll), -1);
    EXPECT_TRUE(Calls().empty());
}

#if defined(__SSE__)
TEST_F(KernelProcessTest, LeavesFlushToZeroOn) {
    SetMixingMode(kMixingModeMatrix);
    const unsigned saved = _mm_getcsr();
    // The flag is cleared first, since it might already be on and the check would then prove
    // nothing. A mask of 0 shows that it gets set even when no stage runs.
    _mm_setcsr(saved & ~_MM_FLUSH_ZERO_ON);
    KernelProcess(instance_, 0, stateAddress_, 0);
    EXPECT_EQ(_mm_getcsr() & _MM_FLUSH_ZERO_ON, unsigned{_MM_FLUSH_ZERO_ON});
    // The control register belongs to the thread, so it is put back for the tests that follow.
    _mm_setcsr(saved);
}
#endif

// The number printed is the stage mask itself: 0x4 for pre-mix, 0x4000 for the slots and 0x10000
// for the insert send. The message is a report and not a refusal, as both stages still run.
TEST_F(KernelProcessTest, HostInsertErrorIsPrinted) {
    SetMixingMode(kMixingModeMatrix);
    KernelProcess(instance_, 0, stateAddress_, kStagePreMix | kStageInsertSend | kStageOutputSlots);
    EXPECT_EQ(printer_.Take(), "HostInsert error 0x14004\n");
    EXPECT_NE(Find("InsertPatch:send"), nullptr);
    EXPECT_NE(Find("OutputSlots"), nullptr);
}

// A step is 2048 samples. The main ring of 6144 goes 2048, 4096, 0 and the pre-mix ring of 4096
// goes 2048, 0, so a position equal to the length already counts as the end.
TEST_F(KernelProcessTest, RingsWrapWhenTheyReachTheirLength) {
    state_->blocksPerPeriod = kMaxBlocksPerPeriod;  // 2048 samples
    state_->mainRingPosition = 0;
    state_->mainRingLength = 3 * 2048;
    state_->preMixRingPosition = 0;
    state_->preMixRingLength = 2 * 2048;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(AdvanceKernelRings(*state_), 0);
        seen.emplace_back(state_->mainRingPosition, state_->preMixRingPosition);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                        {2048, 2048}, {4096, 0}, {0, 2048}, {2048, 0}}));
    // From 18432 the step leads to 20480. A remainder by 6144 would give 2048; the expected 0
    // shows that the position is reset and not reduced.
    state_->mainRingPosition = 9 * 2048;  // past the end
    AdvanceKernelRings(*state_);
    EXPECT_EQ(state_->mainRingPosition, 0u);
}

// The main ring is the delay rounded up to whole periods plus one more period: a delay of 513 with
// periods of 512 needs 2 + 1 periods, or 1536 samples.
TEST(KernelRings, LengthsAreWholePeriodsPastTheLongestDelay) {
    EXPECT_EQ(MainRingLength(512, 0), 512u);
    EXPECT_EQ(MainRingLength(512, 1), 1024u);
    EXPECT_EQ(MainRingLength(512, 512), 1024u);
    EXPECT_EQ(MainRingLength(512, 513), 1536u);
    EXPECT_EQ(PreMixRingLength(64, 1), 64u * 11);
    EXPECT_EQ(PreMixRingLength(2048, 8), 2048u * 4);
    // A period of 0 gives length 0.
    EXPECT_EQ(MainRingLength(0, 100), 0u);
    // The delay rounds up to 2^32 samples, and one more period no longer fits in 32 bits, so the
    // result is 0 instead of a small wrapped length.
    EXPECT_EQ(MainRingLength(2048, 0xFFFFFFFFu), 0u);
}

TEST_F(KernelProcessTest, DistributionIsClearedAndPrinted) {
    // The core has inputs but no outputs. It is still printed, and its last output channel, first
    // + count - 1, comes out as -1.
    state_->coreSlices[3] = {8, 4, 0, 0};
    PrintDistribution(instance_, stateAddress_);
    char head[64];
    std::snprintf(head, sizeof head, "Distribution for pKernel: 0x%x\n", stateAddress_);
    EXPECT_EQ(printer_.Take(), std::string(head) +
                                   "Core[0]\n"
                                   "\tInput  channels [  0 ->   3] = 4\n"
                                   "\tOutput channels [  0 ->   3] = 4\n"
                                   "Core[1]\n"
                                   "\tInput  channels [  4 ->   7] = 4\n"
                                   "\tOutput channels [  4 ->   7] = 4\n"
                                   "Core[3]\n"
                                   "\tInput  channels [  8 ->  11] = 4\n"
                                   "\tOutput channels [  0 ->  -1] = 0\n");
    // After this every slice is empty, and since cores without channels are left out, the second
    // print is the heading alone.
    ClearDistribution(*state_);
    for (const CoreSlice& slice : state_->coreSlices) {
        EXPECT_EQ(slice.inputCount + slice.outputCount + slice.firstInput + slice.firstOutput, 0u);
    }
    PrintDistribution(instance_, stateAddress_);
    EXPECT_EQ(printer_.Take(), head);
}

// Background routines run for filters in all four lists, without a core or a stage mask. A filter
// whose routine returns -1 leaves its list, as B2 does, and the filters in later lists still run
// in that pass.
TEST_F(KernelProcessTest, BackgroundRoutinesOfEveryRegisteredState) {
    const std::uint32_t a = AddFilter(state_->inputPreInsert, 1, 0, 7);
    const std::uint32_t b = AddFilter(state_->inputPostInsert, 2, 0, 7, 1, -1);
    const std::uint32_t c = AddFilter(state_->outputPreInsert, 3, 0, 7);
    AddFilter(state_->outputPostInsert, 4, 0, 7);  // no background routine
    for (std::uint32_t f : {a, b, c}) mem_.At<ModuleRecord>(f)->backgroundRoutine = test::kBackgroundWord;
    List* kernels = ListCreate("registred Kernel", 3);
    ListInsertSorted(kernels, KernelListItem(stateAddress_), 1);
    ListInsertSorted(kernels, KernelListItem(0x7FFFFFF0), 2);  // unresolvable: skipped

    RunFilterBackgroundTasks(instance_, kernels);
    EXPECT_EQ(Names(), (Seq{"B1", "B2", "B3"}));
    // The words match those of the normal filter calls: the main ring position on the input side
    // and 0 on the output side.
    EXPECT_EQ(Find("B1")->a0, 32u);
    EXPECT_EQ(Find("B3")->a0, 0u);
    Calls().clear();
    RunFilterBackgroundTasks(instance_, kernels);  // B2 asked to leave
    EXPECT_EQ(Names(), (Seq{"B1", "B3"}));
    ListDestroy(kernels, nullptr, nullptr);
}

// ---- instance

TEST(KernelEngineInstance, CreationAllocatesScratchPerCoreAndSetsUpThePool) {
    test::FakeCoreMemory mem;
    test::CapturePrinter printer;
    KernelEnvironment env;
    env.addresses = &mem;
    env.printer = &printer;
    // Bits 0, 1 and 3 ask for three cores; bit 31 is also set and yields neither a buffer nor a
    // message.
    KernelEngineInstance* instance = CreateKernelEngineInstance(env, 0b1011 | (1ull << 31));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(printer.Take(),
              "allocate m_pfInputTempBuffers for core 0\n"
              "allocate m_pfInputTempBuffers for core 1\n"
              "allocate m_pfInputTempBuffers for core 3\n");
    for (std::uint32_t core = 0; core < kMaxCores; ++core) {
        EXPECT_EQ(instance->m_pfInputTempBuffers[core] != nullptr, core == 0 || core == 1 || core == 3);
    }
    for (std::uint32_t k = 0; k < kDecimationPoolSize; ++k) {
        const DecimationPoolRecord& r = instance->DecimationPool[k];
        EXPECT_EQ(r.stamp, 1u);
        EXPECT_EQ(r.offsetIndex, kOffsetDecimationPool);
        EXPECT_EQ(r.runningIndex, k);
        EXPECT_EQ(r.decimated, 0u);
        EXPECT_EQ(r.decimator.initialised, 0);
        // No DSD format maps to mode -1, so a record cannot pass for one already set up for its
        // first source.
        EXPECT_EQ(r.decimator.mode, -1);
    }
    EXPECT_EQ(instance->mode, 0u);
    EXPECT_EQ(instance->dsdSourceCount, 0u);
    DestroyKernelEngineInstance(instance);
    DestroyKernelEngineInstance(nullptr);

    // Without a mask the cores depend on the machine, so the text is searched for its fixed part
    // and not compared whole.
    KernelEngineInstance* usable = CreateKernelEngineInstance(env);  // this process's cores
    ASSERT_NE(usable, nullptr);
    EXPECT_NE(printer.Take().find("allocate m_pfInputTempBuffers for core"), std::string::npos);
    DestroyKernelEngineInstance(usable);

    // An environment without an address space is refused, as no core address could be resolved.
    env.addresses = nullptr;
    EXPECT_EQ(CreateKernelEngineInstance(env, 1), nullptr);
}

TEST(KernelEngineInstance, AudioAndVuModes) {
    test::FakeCoreMemory mem;
    KernelEnvironment env;
    env.addresses = &mem;
    KernelEngineInstance* instance = CreateKernelEngineInstance(env, 1);
    // These modes set both fields; ending on 0 shows that a set stamp can also go back.
    for (std::uint32_t mode : {1u, 4u, 0u}) {
        SetKernelAudioMode(instance, mode);
        EXPECT_EQ(instance->mode, mode);
        EXPECT_EQ(instance->stamp, mode);
    }
    SetKernelAudioMode(instance, 3);
    // 10000 is stored as the mode but leaves the stamp at 3, the value of the call before. Code
    // that needs the stream's format must therefore not assume that the two fields agree.
    SetKernelAudioMode(instance, 10000);
    EXPECT_EQ(instance->mode, 10000u);
    EXPECT_EQ(instance->stamp, 3u);
    SetKernelAudioMode(nullptr, 1);

    EXPECT_EQ(SetKernelVuMode(instance, 2), 0);
    // A refused value leaves the mode as it was, so the 2 set before is still there.
    EXPECT_EQ(SetKernelVuMode(instance, 3), -1);
    EXPECT_EQ(instance->vuMode, 2u);
    EXPECT_EQ(SetKernelVuMode(nullptr, 0), -1);
    DestroyKernelEngineInstance(instance);
}

TEST(KernelRoutineTable, KindsFourToThirteenResolveToTheEngineRoutines) {
    test::FakeCoreMemory mem;
    // The instance gets this same set of routines, so the function pointers can be compared
    // directly with what the words resolve to.
    const KernelStageRoutines stages = test::RecordingStages();
    test::FakeResolver resolver;
    KernelEnvironment env;
    env.addresses = &mem;
    env.stages = &stages;
    env.routines = &resolver;
    KernelEngineInstance* instance = CreateKernelEngineInstance(env, 1);

    // Most kinds lead to routines from the stage set; 9 and 13 lead to functions of the engine
    // itself, which stay the same whatever stages are supplied.
    const std::pair<std::uint32_t, KernelRoutine> expected[] = {
        {4, stages.DirectRecordPatch}, {5, stages.MixerProcess},  {6, stages.OutputPatchGain},
        {7, stages.InputPatchCopy},    {8, stages.InputPatchBus}, {9, PreMixPatchRoutine},
        {10, stages.PostMixPatch1},    {11, stages.Dither},       {12, stages.InsertPatch},
        {13, PellixMeteringRoutine}};
    for (const auto& [kind, routine] : expected) {
        std::uint32_t word = 0;
        ASSERT_TRUE(GetKernelEntryPoint(kind, &word)) << kind;
        EXPECT_EQ(ResolveKernelRoutine(instance, word), routine) << kind;
    }
    for (std::uint32_t kind : {0u, 3u, 14u, 0xFFFFFFFFu}) {
        // Any value that is not a valid word will do: it must survive the failed call unchanged.
        std::uint32_t word = 77;
        EXPECT_FALSE(GetKernelEntryPoint(kind, &word));
        EXPECT_EQ(word, 77u);
    }
    EXPECT_FALSE(GetKernelEntryPoint(4, nullptr));
    // A word outside the kernel kinds is answered by the environment's resolver, and null comes
    // back when that does not know it either.
    EXPECT_EQ(ResolveKernelRoutine(instance, test::kEffectWord), test::FakeResolver::Effect);
    EXPECT_EQ(ResolveKernelRoutine(instance, 0x1234), nullptr);

    // Called with zero addresses, the pre-mix routine reports success and the metering routine
    // reports failure. As a filter, the first would thus stay in its list.
    EXPECT_EQ(PreMixPatchRoutine(instance, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(PellixMeteringRoutine(instance, 0, 0, 0, 0, 0), -1);
    DestroyKernelEngineInstance(instance);
}

}  // namespace
}  // namespace dsp
