#include "vorak/work_split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vorak/kernel_environment.h"
#include "vorak/tests/engine_fixture.h"

namespace vorak {
namespace {

using test::EngineTest;
using test::HostKernel;
using testing::ElementsAre;
using testing::HasSubstr;

// ---- which processors get a working thread --------------------------------------------------

TEST(PlanWorkingThreadsTest, OneThreadPerProcessorLessTheReservedOne) {
    struct Case {
        DWORD_PTR mask;
        unsigned master;
        bool reserve;
        std::vector<unsigned> processors;
        int synchronousSlot;  // -1: none
        int reserved;
    };
    const Case cases[] = {
        // One processor: it runs inline on the master, whatever the reservation says.
        {0b1, 0, true, {0}, 0, -1},
        {0b1111, 0, false, {0, 1, 2, 3}, 0, -1},
        // Reserved: the first processor of the mask gets none, and the master's thread is gone.
        {0b1111, 0, true, {1, 2, 3}, -1, 0},
        {0b1010, 1, true, {3}, -1, 1},
        {0b1010, 1, false, {1, 3}, 0, -1},
        // A master beside the processors: every thread is a thread of its own.
        {0b1100, 0, false, {2, 3}, -1, -1},
        // A master past the first processor: its own comes first and runs inline, so a small
        // kernel (which stays on the first slot) still wakes nobody.
        {0b1111, 2, false, {2, 0, 1, 3}, 0, -1},
        {0b11110, 3, true, {3, 2, 4}, 0, 1},
        // Processors past 30 cannot hold a slice.
        {(DWORD_PTR{1} << 40) | 0b100, 2, false, {2}, 0, -1},
        {DWORD_PTR{1} << 40, 0, false, {}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " reserve " << c.reserve);
        std::array<WorkingThreadPlan, kMaxWorkingThreads> plan{};
        int reserved = 99;
        const std::size_t count = PlanWorkingThreads(c.mask, c.master, c.reserve, plan, &reserved);
        ASSERT_EQ(count, c.processors.size());
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(plan[i].processor, c.processors[i]);
            EXPECT_EQ(plan[i].synchronous, static_cast<int>(i) == c.synchronousSlot) << i;
        }
        EXPECT_EQ(reserved, c.reserved);
    }
}

// ---- the split of channels ------------------------------------------------------------------

std::vector<ChannelRange> Split(std::uint32_t channels, std::vector<EffectChannels> effects,
                                std::size_t threads) {
    std::vector<ChannelRange> ranges(threads, ChannelRange{0xDEAD, 0xDEAD});
    DistributeChannels(channels, effects, ranges);
    return ranges;
}

MATCHER_P2(Range, first, count, "") {
    return arg.first == static_cast<std::uint32_t>(first) &&
           arg.count == static_cast<std::uint32_t>(count);
}

TEST(DistributeChannelsTest, ChannelsWithoutEffectsAreSharedOut) {
    // Two a thread, the last taking what the cuts leave.
    EXPECT_THAT(Split(8, {}, 4), ElementsAre(Range(0, 2), Range(2, 2), Range(4, 2), Range(6, 2)));
    EXPECT_THAT(Split(9, {}, 4), ElementsAre(Range(0, 3), Range(3, 3), Range(6, 3), Range(0, 0)));
    // One thread takes everything, effects or not.
    EXPECT_THAT(Split(8, {}, 1), ElementsAre(Range(0, 8)));
    EXPECT_THAT(Split(8, {{0, 7}}, 1), ElementsAre(Range(0, 8)));
    EXPECT_THAT(Split(8, {{0, 3}, {5, 6}}, 1), ElementsAre(Range(0, 8)));
    // Fewer channels than threads: one each, the rest idle.
    EXPECT_THAT(Split(3, {}, 4), ElementsAre(Range(0, 1), Range(1, 1), Range(2, 1), Range(0, 0)));
    EXPECT_THAT(Split(0, {{0, 3}}, 3), ElementsAre(Range(0, 0), Range(0, 0), Range(0, 0)));
}

TEST(DistributeChannelsTest, OverlappingEffectsStayOnOneThread) {
    // 8 channels and two effects cost 12, 3 a thread: the overlapping pair is never cut apart.
    EXPECT_THAT(Split(8, {{0, 3}, {2, 5}}, 4),
                ElementsAre(Range(0, 6), Range(6, 1), Range(7, 1), Range(0, 0)));
}

// Whatever the effects, the ranges cover the channels once, in order, and no effect's channels
// are split between two threads.
TEST(DistributeChannelsTest, RangesCoverEveryChannelOnceAndKeepEachEffectWhole) {
    const std::vector<std::vector<EffectChannels>> patterns = {
        {},
        {{0, 0}},
        {{0, 3}, {2, 5}},
        {{1, 1}, {1, 6}, {4, 4}, {9, 12}},
        {{0, 2}, {3, 5}, {6, 8}, {9, 11}, {12, 14}},
        {{2, 1000}},            // past the last channel
        {{5, 2}, {50, 60}},     // upside down, and wholly outside
        {{0, 39}, {0, 39}},
    };
    for (std::uint32_t channels = 1; channels <= 40; ++channels) {
        for (std::size_t threads = 1; threads <= 8; ++threads) {
            for (const auto& effects : patterns) {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << threads
                                                << " threads, " << effects.size() << " effects");
                const auto ranges = Split(channels, effects, threads);
                std::vector<int> owner(channels, -1);
                std::uint32_t next = 0;
                for (std::size_t t = 0; t < threads; ++t) {
                    if (ranges[t].count == 0) continue;
                    ASSERT_EQ(ranges[t].first, next);
                    ASSERT_LE(ranges[t].first + ranges[t].count, channels);
                    for (std::uint32_t c = 0; c < ranges[t].count; ++c) owner[next + c] = static_cast<int>(t);
                    next += ranges[t].count;
                }
                ASSERT_EQ(next, channels);
                for (const EffectChannels& e : effects) {
                    if (e.first >= channels || e.last < e.first) continue;
                    const std::uint32_t last = std::min(e.last, channels - 1);
                    EXPECT_EQ(owner[e.first], owner[last]) << e.first << ".." << e.last;
                }
            }
        }
    }
}

TEST(SplitDecimationTest, CeilingShareFromTheLastSlot) {
    std::vector<ChannelRange> ranges(4);
    SplitDecimation(10, ranges);
    EXPECT_THAT(ranges, ElementsAre(Range(9, 1), Range(6, 3), Range(3, 3), Range(0, 3)));
    // Fewer sources than threads: only as many threads as sources get one.
    SplitDecimation(2, ranges);
    EXPECT_THAT(ranges, ElementsAre(Range(0, 0), Range(0, 0), Range(1, 1), Range(0, 1)));
    SplitDecimation(0, ranges);
    EXPECT_THAT(ranges, ElementsAre(Range(0, 0), Range(0, 0), Range(0, 0), Range(0, 0)));
}

TEST(ThreadsWorthUsingTest, OneThreadPerShareOfWorkAndNeverNone) {
    struct Case {
        std::uint64_t cost;
        std::size_t threads;
        std::uint32_t perThread;
        std::size_t used;
    };
    const Case cases[] = {
        {2, 8, 64, 1},   {0, 8, 64, 1},    {64, 8, 64, 1},  {65, 8, 64, 2},
        {384, 8, 64, 6}, {5000, 8, 64, 8}, {2, 8, 1, 8},    {2, 8, 0, 8},
        {2, 0, 64, 0},   {2, 1, 64, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThreadsWorthUsing(c.cost, c.threads, c.perThread), c.used)
            << c.cost << " over " << c.threads << " at " << c.perThread;
    }
}

// ---- the engine's lists ---------------------------------------------------------------------

constexpr std::uint32_t kMask = dsp::kStageInputPatchLevels | dsp::kStageMixer;

class KernelListsTest : public EngineTest {
protected:
    // An effect on channels first..last, as the host makes one.
    std::uint32_t NewEffect(std::uint32_t first, std::uint32_t last) {
        const std::uint32_t address = host_.Allocate(sizeof(dsp::ModuleRecord));
        auto* effect = host_.At<dsp::ModuleRecord>(address);
        effect->size = sizeof(dsp::ModuleRecord);
        effect->kind = 100;
        effect->firstChannel = first;
        effect->lastChannel = last;
        return address;
    }
    bool InList(std::uint32_t list, std::uint32_t item) {
        return dsp::ListFind(
                   list, [](std::uint32_t i, void* c, dsp::ListAllocator&, std::uint32_t) {
                       return static_cast<int>(i == *static_cast<std::uint32_t*>(c));
                   },
                   &item, host_) != 0;
    }
    std::vector<std::uint32_t> Items(std::uint32_t list) {
        std::vector<std::uint32_t> items;
        dsp::ListFind(
            list, [](std::uint32_t i, void* c, dsp::ListAllocator&, std::uint32_t) {
                static_cast<std::vector<std::uint32_t>*>(c)->push_back(i);
                return 0;
            },
            &items, host_);
        return items;
    }
};

TEST_F(KernelListsTest, KernelsAreListedOnceAndOnlyKernelsAre) {
    StartEngine(0b11);
    HostKernel kernel(host_, kMask, 4, 4);
    EXPECT_EQ(engine_->AddKernel(kernel.address, 5), S_OK);
    EXPECT_EQ(engine_->AddKernel(kernel.address, 6), E_FAIL);
    EXPECT_EQ(engine_->ChangeKernelPriority(kernel.address, 7), S_OK);
    EXPECT_EQ(engine_->DelKernel(kernel.address), S_OK);
    EXPECT_EQ(engine_->DelKernel(kernel.address), E_INVALIDARG);
    EXPECT_EQ(engine_->ChangeKernelPriority(kernel.address, 1), E_INVALIDARG);
    // An address outside Vorak's blocks is never written through.
    EXPECT_EQ(engine_->AddKernel(0x1000, 1), E_INVALIDARG);
    EXPECT_EQ(engine_->AddKernel(0, 1), E_INVALIDARG);
    const std::string console = Console();
    EXPECT_THAT(console, HasSubstr("priority: 5\n"));
    EXPECT_THAT(console, HasSubstr("failed because this kernel is already in the list\n"));
    EXPECT_THAT(console, HasSubstr("failed because this kernel isn't in the list\n"));
    EXPECT_THAT(console, HasSubstr("UpdateDistribution for Kernel(0x"));
}

TEST_F(KernelListsTest, AddedKernelIsSplitOverTheThreadsProcessors) {
    // Processor 0 is reserved: the threads are on 1, 2 and 3, and the slices go there.
    StartEngine(0b1111, /*reserveCore=*/true);
    ASSERT_EQ(engine_->WorkingThreadCount(), 3u);
    HostKernel kernel(host_, kMask, 6, 3);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    // The split reaches the state at the start of the next frame.
    EXPECT_EQ(kernel.state->coreSlices[1].inputCount, 0u);
    Run(1);
    const dsp::CoreSlice* slices = kernel.state->coreSlices;
    EXPECT_EQ(slices[0].inputCount + slices[0].outputCount, 0u);
    EXPECT_EQ(slices[1].firstInput, 0u);
    EXPECT_EQ(slices[1].inputCount, 2u);
    EXPECT_EQ(slices[2].firstInput, 2u);
    EXPECT_EQ(slices[3].firstInput, 4u);
    EXPECT_EQ(slices[3].inputCount, 2u);
    for (int core = 1; core <= 3; ++core) EXPECT_EQ(slices[core].outputCount, 1u) << core;
    EXPECT_THAT(Console(), HasSubstr("Core 0 will not be used for Kernel processing!\n"));
}

TEST_F(KernelListsTest, EffectsGoToTheBandTheirPriorityNames) {
    StartEngine(0b1111);
    HostKernel kernel(host_, kMask, 8, 8);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    const dsp::KernelEngineState& s = *kernel.state;
    const std::uint32_t a = NewEffect(0, 3);
    const std::uint32_t b = NewEffect(2, 5);

    EXPECT_EQ(engine_->AddEffect(kernel.address, a, 1, 16383), S_OK);
    EXPECT_EQ(engine_->AddEffect(kernel.address, b, 0, 16384), S_OK);
    EXPECT_TRUE(InList(s.inputPreInsert, a));
    EXPECT_TRUE(InList(s.inputDistribution, a));
    EXPECT_TRUE(InList(s.outputPostInsert, b));
    EXPECT_TRUE(InList(s.outputDistribution, b));
    // The effect is handed the context of the engine.
    EXPECT_EQ(host_.At<dsp::ModuleRecord>(a)->effectContext, engine_->EffectContextAddress());

    // Across 16383 the effect changes band, on its own side only.
    EXPECT_EQ(engine_->AddEffect(kernel.address, a, 1, 20000), E_INVALIDARG);
    EXPECT_EQ(engine_->ChangeEffectPriority(kernel.address, a, 1, 16384), S_OK);
    EXPECT_FALSE(InList(s.inputPreInsert, a));
    EXPECT_TRUE(InList(s.inputPostInsert, a));
    EXPECT_EQ(engine_->ChangeEffectPriority(kernel.address, a, 0, 1), E_INVALIDARG);
    EXPECT_EQ(engine_->DelEffect(kernel.address, a, 0), E_INVALIDARG);

    EXPECT_EQ(engine_->DelEffect(kernel.address, a, 1), S_OK);
    EXPECT_EQ(engine_->DelEffect(kernel.address, b, 0), S_OK);
    EXPECT_EQ(engine_->DelEffect(kernel.address, b, 0), E_INVALIDARG);
    EXPECT_TRUE(Items(s.inputPostInsert).empty());
    EXPECT_TRUE(Items(s.inputDistribution).empty());
    EXPECT_TRUE(Items(s.outputDistribution).empty());
    EXPECT_EQ(engine_->ListNodes().NodesInUse(), 0u);

    const std::string console = Console();
    EXPECT_THAT(console, HasSubstr("Add Effect:   "));
    EXPECT_THAT(console, HasSubstr("AddEffect error: effect already exist\n"));
    EXPECT_THAT(console, HasSubstr("failed because this effect isn't in the list\n"));
    EXPECT_THAT(console, HasSubstr("Del Effect error: effect doesn't exist 0x"));
}

TEST_F(KernelListsTest, OverlappingEffectsShareOneThread) {
    StartEngine(0b1111);
    HostKernel kernel(host_, kMask, 8, 8);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    Run(1);
    // Without effects: two strips a thread.
    for (int core = 0; core < 4; ++core) EXPECT_EQ(kernel.state->coreSlices[core].inputCount, 2u);
    ASSERT_EQ(engine_->AddEffect(kernel.address, NewEffect(0, 3), 1, 10), S_OK);
    ASSERT_EQ(engine_->AddEffect(kernel.address, NewEffect(2, 5), 1, 10), S_OK);
    Run(1);
    const dsp::CoreSlice& first = kernel.state->coreSlices[0];
    EXPECT_EQ(first.firstInput, 0u);
    EXPECT_GE(first.inputCount, 6u);
    // The output side is split as before.
    EXPECT_EQ(kernel.state->coreSlices[3].outputCount, 2u);
}

TEST_F(KernelListsTest, FailedInsertionsLeaveTheListsAsTheyWere) {
    StartEngine(0b11);
    HostKernel kernel(host_, kMask, 4, 4);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    const dsp::KernelEngineState& s = *kernel.state;
    const std::uint32_t a = NewEffect(0, 1);

    engine_->ListNodes().FailAfter(0);
    EXPECT_EQ(engine_->AddEffect(kernel.address, a, 1, 10), E_OUTOFMEMORY);
    // The band takes it but its placement cannot: it is taken out again.
    engine_->ListNodes().FailAfter(1);
    EXPECT_EQ(engine_->AddEffect(kernel.address, a, 1, 10), E_OUTOFMEMORY);
    EXPECT_TRUE(Items(s.inputPreInsert).empty());
    EXPECT_EQ(engine_->ListNodes().NodesInUse(), 0u);

    engine_->ListNodes().FailAfter(-1);
    ASSERT_EQ(engine_->AddEffect(kernel.address, a, 1, 10), S_OK);
    // A priority change that cannot get its new place keeps the old one.
    engine_->ListNodes().FailAfter(0);
    EXPECT_EQ(engine_->ChangeEffectPriority(kernel.address, a, 1, 20000), E_OUTOFMEMORY);
    EXPECT_TRUE(InList(s.inputPreInsert, a));
    EXPECT_FALSE(InList(s.inputPostInsert, a));
    engine_->ListNodes().FailAfter(-1);
    EXPECT_THAT(Console(), HasSubstr("Change effect error OUT OF MEMORY: ("));
}

TEST_F(KernelListsTest, RetiredEffectsAreClearedAtTheNextChange) {
    StartEngine(0b11);
    HostKernel kernel(host_, kMask, 4, 4);
    ASSERT_EQ(engine_->AddKernel(kernel.address, 1), S_OK);
    const dsp::KernelEngineState& s = *kernel.state;
    const std::uint32_t leaving = NewEffect(0, 1);
    const std::uint32_t parked = NewEffect(2, 2);  // priority 0: never run, but not leaving
    ASSERT_EQ(engine_->AddEffect(kernel.address, leaving, 1, 100), S_OK);
    ASSERT_EQ(engine_->AddEffect(kernel.address, parked, 1, 0), S_OK);
    ASSERT_EQ(engine_->ListNodes().NodesInUse(), 4u);

    // A period's walk retires the effect that asks to leave: its node stays, with key 0.
    dsp::ListForEachRetiring(
        s.inputPreInsert,
        [](std::uint32_t item, void* context) {
            return item == *static_cast<std::uint32_t*>(context) ? dsp::kListRemove : 0;
        },
        const_cast<std::uint32_t*>(&leaving), host_);
    EXPECT_TRUE(InList(s.inputPreInsert, leaving));

    ASSERT_EQ(engine_->AddEffect(kernel.address, NewEffect(3, 3), 0, 5), S_OK);
    EXPECT_FALSE(InList(s.inputPreInsert, leaving));
    EXPECT_FALSE(InList(s.inputDistribution, leaving));
    EXPECT_TRUE(InList(s.inputPreInsert, parked));
    EXPECT_EQ(engine_->ListNodes().NodesInUse(), 4u);  // parked: 2, the new one: 2
    // Once gone it can come back.
    EXPECT_EQ(engine_->AddEffect(kernel.address, leaving, 1, 100), S_OK);
}

}  // namespace
}  // namespace vorak

namespace vorak {
namespace {

// What the engine does by default: a stereo kernel never leaves the master, so its periods
// wake no other processor; a kernel of hundreds of channels is still spread over them all.
TEST_F(KernelListsTest, SmallKernelsStayOnTheMasterAndLargeOnesSpread) {
    splitCostPerThread_ = NativeAudioEngineOptions{}.splitCostPerThread;
    StartEngine(0b1111);
    ASSERT_TRUE(engine_->WorkingThread(0)->IsSynchronous());
    HostKernel stereo(host_, kMask, 2, 2);
    ASSERT_EQ(engine_->AddKernel(stereo.address, 1), S_OK);
    // The split reaches the state at the next frame.
    Run(20);
    EXPECT_EQ(stereo.state->coreSlices[0].inputCount, 2u);
    EXPECT_EQ(stereo.state->coreSlices[0].outputCount, 2u);
    EXPECT_EQ(engine_->WorkerWakes(), 0u);
    EXPECT_EQ(test::Recorder().Count(test::kMixer, 0), 20u);

    HostKernel large(host_, kMask, 384, 384);
    ASSERT_EQ(engine_->AddKernel(large.address, 2), S_OK);
    Run(10);
    for (std::uint32_t core = 0; core < 4; ++core) {
        EXPECT_EQ(large.state->coreSlices[core].inputCount, 96u) << core;
        EXPECT_EQ(large.state->coreSlices[core].outputCount, 96u) << core;
    }
    // Three threads of their own, each woken once per pass.
    EXPECT_EQ(engine_->WorkerWakes(), 10u * 2 * 3);
    for (std::uint32_t core = 1; core < 4; ++core) {
        EXPECT_EQ(test::Recorder().Count(test::kMixer, core), 10u) << core;
    }
}

// As the engine places its master by itself: on the lowest processor its caller may use, which
// need not be the first of the engine's processors.
TEST_F(KernelListsTest, SmallKernelsStayOnTheMasterWhereverTheMasterRuns) {
    splitCostPerThread_ = NativeAudioEngineOptions{}.splitCostPerThread;
    masterProcessor_ = 2;
    StartEngine(0b1111);
    ASSERT_TRUE(engine_->WorkingThread(0)->IsSynchronous());
    EXPECT_EQ(engine_->WorkingThread(0)->Core(), 2);
    HostKernel stereo(host_, kMask, 2, 2);
    ASSERT_EQ(engine_->AddKernel(stereo.address, 1), S_OK);
    Run(20);
    EXPECT_EQ(stereo.state->coreSlices[2].inputCount, 2u);
    EXPECT_EQ(stereo.state->coreSlices[2].outputCount, 2u);
    EXPECT_EQ(engine_->WorkerWakes(), 0u);
    EXPECT_EQ(test::Recorder().Count(test::kMixer, 2), 20u);
}

std::atomic<std::uint32_t> g_backgroundRuns{0};
std::int32_t CountBackgroundRun(dsp::KernelEngineInstance*, std::uint32_t, std::uint32_t) {
    g_backgroundRuns.fetch_add(1);
    return 0;
}

// Waking the background thread costs the period a system call and the thread a switch: a
// period wakes it when it has something to do (a filter's background routine, a line to
// print), and otherwise only every eighth period, for the plans it frees.
TEST_F(KernelListsTest, PeriodsWakeTheBackgroundThreadWhenItHasWork) {
    StartEngine(0b1);
    HostKernel stereo(host_, kMask, 2, 2);
    ASSERT_EQ(engine_->AddKernel(stereo.address, 1), S_OK);
    Run(8);
    std::uint64_t before = engine_->BackgroundWakesByPeriods();
    Run(64);
    EXPECT_EQ(engine_->BackgroundWakesByPeriods() - before, 64u / 8);

    // A line from the period is printed after the period that left it, not at the sweep.
    const auto printed = [&](const std::string& line) {
        for (int spin = 0; spin < 10'000; ++spin) {
            {
                std::lock_guard guard(consoleLock_);
                if (console_.find(line) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    engine_->Printer().Print("first\n");
    Run(8);
    ASSERT_TRUE(printed("first\n"));
    // The periods are held after each: only a wake by this one prints the line.
    for (const std::string line : {"second\n", "third\n"}) {
        engine_->Printer().Print(line);
        Run(1);
        EXPECT_TRUE(printed(line)) << line;
    }

    // An effect with a background routine has it run after every period.
    g_backgroundRuns = 0;
    const std::uint32_t effect = NewEffect(0, 1);
    host_.At<dsp::ModuleRecord>(effect)->backgroundRoutine =
        KernelRoutines().AddBackgroundRoutine(&CountBackgroundRun);
    ASSERT_EQ(engine_->AddEffect(stereo.address, effect, 0, 100), S_OK);
    for (int spin = 0; g_backgroundRuns.load() == 0 && spin < 10'000; ++spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(g_backgroundRuns.load(), 0u);
    before = engine_->BackgroundWakesByPeriods();
    Run(16);
    EXPECT_EQ(engine_->BackgroundWakesByPeriods() - before, 16u);
}

}  // namespace
}  // namespace vorak
