/*
 * Checks the services a kernel gets from its surroundings: words that stand for routines, a print
 * ring, and a list node allocator, each tested alone. One further test joins the routine table to
 * a running engine: a routine is registered, its word is put in an effect record, and the engine
 * calls it by that word while periods run. Shared limits are probed throughout, with a full table,
 * a full ring and an oversized node.
 */
#include "vorak/kernel_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "vorak/tests/engine_fixture.h"

namespace vorak {
namespace {

using test::EngineTest;
using test::HostKernel;
using testing::HasSubstr;

// The table tests compare only the addresses of these two routines and never call them.
std::int32_t NoFilter(dsp::KernelEngineInstance*, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t, std::uint32_t) {
    return 0;
}
std::int32_t NoBackground(dsp::KernelEngineInstance*, std::uint32_t, std::uint32_t) { return 0; }

TEST(KernelRoutineTableTest, WordsNameTheirRoutinesUntilRemoved) {
    CKernelRoutineTable table;
    const std::uint32_t filter = table.AddFilterRoutine(&NoFilter);
    const std::uint32_t background = table.AddBackgroundRoutine(&NoBackground);
    ASSERT_NE(filter, 0u);
    ASSERT_NE(background, 0u);
    EXPECT_EQ(table.FilterRoutine(filter), &NoFilter);
    EXPECT_EQ(table.BackgroundRoutine(background), &NoBackground);
    // A word of one kind names nothing of the other, and neither is one of the engine's own.
    EXPECT_EQ(table.FilterRoutine(background), nullptr);
    EXPECT_EQ(table.BackgroundRoutine(filter), nullptr);
    DWORD own = 0;
    ASSERT_TRUE(dsp::GetKernelEntryPoint(5, &own));
    EXPECT_NE(own, filter);
    EXPECT_EQ(table.FilterRoutine(0), nullptr);
    // A lookup that wrapped the word round the table's size would find NoFilter here.
    EXPECT_EQ(table.FilterRoutine(filter + CKernelRoutineTable::kCapacity), nullptr);
    // Zero is the answer for a null routine as well as for a full table, so it is never a valid
    // word.
    EXPECT_EQ(table.AddFilterRoutine(nullptr), 0u);
    table.Remove(filter);
    EXPECT_EQ(table.FilterRoutine(filter), nullptr);
    // The table is bounded.
    std::uint32_t last = 1;
    // All kCapacity additions must succeed although the background word is still held: the removed
    // filter gave its place back, and background routines take none of the filters' room.
    for (std::uint32_t i = 0; i < CKernelRoutineTable::kCapacity && last != 0; ++i) {
        last = table.AddFilterRoutine(&NoFilter);
    }
    EXPECT_NE(last, 0u);
    EXPECT_EQ(table.AddFilterRoutine(&NoFilter), 0u);
}

TEST(KernelPrintRingTest, PrintingNeverWaitsAndCountsWhatDidNotFit) {
    std::string console;
    // The sink holds a reference to the local string, so the previous one must be put back before
    // the test returns.
    auto previous = platform::rtx::SetConsoleSink([&](std::string_view text) { console += text; });
    CKernelPrintRing ring;
    // Nothing drains the ring meanwhile, so the first kLines lines stay and the last 10 are
    // dropped, not the oldest.
    for (std::size_t i = 0; i < CKernelPrintRing::kLines + 10; ++i) ring.Printf("line %zu\n", i);
    EXPECT_EQ(ring.Dropped(), 10u);
    ring.Drain();
    platform::rtx::SetConsoleSink(previous);
    EXPECT_THAT(console, testing::StartsWith("line 0\nline 1\n"));
    EXPECT_THAT(console, HasSubstr("line 255\nAudio engine: 10 lines were not printed\n"));
    EXPECT_THAT(console, testing::Not(HasSubstr("line 256")));
}

// Globals, because a stage routine is a plain function pointer that can carry no state, and atomic
// because several cores may call it.
std::atomic<std::uint64_t> g_effectCalls[dsp::kMaxCores];
std::atomic<std::uint32_t> g_effectContext{0};

std::int32_t CountingEffect(dsp::KernelEngineInstance* instance, std::uint32_t core,
                            std::uint32_t record, std::uint32_t, std::uint32_t, std::uint32_t) {
    g_effectCalls[core].fetch_add(1);
    if (const auto* m = instance->environment.addresses->Resolve<dsp::ModuleRecord>(record, 1)) {
        g_effectContext = m->effectContext;
    }
    return 0;
}

// An effect whose routine word the table resolves runs in the period, on the cores whose
// slice holds its channels.
TEST_F(EngineTest, EffectsRunThroughTheRoutineTableOnTheirCores) {
    // The counters outlive a test, so a repeated run would otherwise start from old counts.
    for (auto& calls : g_effectCalls) calls = 0;
    const std::uint32_t word = KernelRoutines().AddFilterRoutine(&CountingEffect);
    ASSERT_NE(word, 0u);
    StartEngine(0b1111);
    HostKernel kernel(host_, dsp::kStagePreMix, 8, 8);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    // The host's memory comes zeroed, so record fields not set below are 0.
    const std::uint32_t effect = host_.Allocate(sizeof(dsp::ModuleRecord));
    auto* record = host_.At<dsp::ModuleRecord>(effect);
    record->routine = word;
    record->firstChannel = 6;
    record->lastChannel = 7;
    ASSERT_EQ(engine_->AddEffect(kernel.address, effect, 1, 10), S_OK);
    Run(3);
    KernelRoutines().Remove(word);
    const dsp::CoreSlice* slices = kernel.state->coreSlices;
    for (std::uint32_t core = 0; core < 4; ++core) {
        // Looks for channel 6, the effect's first. A slice of 4 inputs from 4 covers 4 to 7 and
        // holds it; one of 2 from 4 ends at 5 and does not.
        const bool holds = slices[core].inputCount != 0 && slices[core].firstInput <= 6 &&
                           6 < slices[core].firstInput + slices[core].inputCount;
        // One call per period on a core that holds the channel, hence 3 after three periods.
        EXPECT_EQ(g_effectCalls[core].load(), holds ? 3u : 0u) << core;
    }
    // The test never fills in effectContext, so the address the routine read there came from the
    // engine.
    EXPECT_EQ(g_effectContext.load(), engine_->EffectContextAddress());
}

TEST(CoreListAllocatorTest, NodesAreItsOwnAndFreedOnce) {
    CCoreListAllocator nodes(CoreAddressSpace());
    // A node holds at most 16 bytes; a larger request gets 0.
    EXPECT_EQ(nodes.Allocate(17), 0u);
    const std::uint32_t a = nodes.Allocate(16);
    const std::uint32_t b = nodes.Allocate(16);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(nodes.Map(a, 16), nullptr);
    EXPECT_EQ(nodes.NodesInUse(), 2u);
    nodes.Free(a);
    // Freeing twice must not lower the count again: of the two nodes only b is left, and the two
    // bad handles below change nothing either.
    nodes.Free(a);
    nodes.Free(b + 4);    // inside a node
    nodes.Free(0x1000);  // not ours
    EXPECT_EQ(nodes.NodesInUse(), 1u);
    EXPECT_EQ(nodes.Allocate(16), a);
}

}  // namespace
}  // namespace vorak
