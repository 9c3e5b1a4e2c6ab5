/*
 * Drives CHostMixerModule inside a module graph and compares what its calls return with what they
 * leave in the shared MixerRecord and its tables. Fixture tests get a built graph of 4 strips and
 * 2 buses. The others make their own, either to have another shape or, with Create, to have a
 * mixer that is not registered yet and so has no record. No test here runs the engine: they write
 * current gains and core slices themselves in its place.
 */
#include "kivo/tmcontrol/host_mixer_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kivo/tmcontrol/tests/module_graph_fixture.h"

namespace kivo {
namespace {

using test::GraphShape;
using test::ModuleGraph;

class MixerModuleTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(graph_.Build(), 0); }

    // A strip's row in the skip table has one byte per bus and one for the end. Each byte is the
    // distance to the next linked bus or, if none follows, to the end, so a linked bus reads 0.
    // The bytes are widened to int to compare and print as numbers.
    std::vector<int> EngineRow(std::uint32_t strip) {
        const dsp::MixerRecord& r = *graph_.mixer.Record();
        const auto* skip = graph_.At<std::uint8_t>(r.skipTable, r.strips * (r.buses + 1));
        const std::uint8_t* row = skip + strip * (r.buses + 1);
        return std::vector<int>(row, row + r.buses + 1);
    }
    // Returns a reference so that a test can put the gain where the engine would have moved it.
    // Rows here are buses + 1 wide, unlike those of the step limits, which are buses wide.
    float& Current(std::uint32_t strip, std::uint32_t bus) {
        const dsp::MixerRecord& r = *graph_.mixer.Record();
        return graph_.At<float>(r.currentGains,
                                r.strips * (r.buses + 1))[strip * (r.buses + 1) + bus];
    }
    float Step(std::uint32_t strip, std::uint32_t bus) {
        const dsp::MixerRecord& r = *graph_.mixer.Record();
        return graph_.At<float>(r.stepLimits, r.strips * r.buses)[strip * r.buses + bus];
    }
    // Starts from 7, so an answer that was never written does not pass for active.
    bool Active(std::uint32_t strip, std::uint32_t bus) {
        std::uint32_t active = 7;
        EXPECT_EQ(graph_.mixer.IsCrosspointActive(strip, bus, &active), 0);
        return active == 1;
    }

    ModuleGraph graph_;
};

TEST_F(MixerModuleTest, FreshRecordHoldsTheCountsTablesAndDefaults) {
    const dsp::MixerRecord& r = *graph_.mixer.Record();
    EXPECT_EQ(graph_.kernel.State()->mixer, graph_.mixer.RecordHandle());
    EXPECT_EQ(r.size, 196u);
    EXPECT_EQ(r.kind, 1u);
    EXPECT_EQ(r.routine, test::EntryWord(5));
    EXPECT_EQ(r.strips, 4u);
    EXPECT_EQ(r.buses, 2u);
    EXPECT_EQ(r.mainBuses, 2u);
    EXPECT_EQ(r.state, graph_.kernel.StateHandle());
    EXPECT_EQ(r.owner, graph_.kernel.OwnerWord(&graph_.mixer));
    EXPECT_EQ(r.blocksPerPeriod, 4u);
    EXPECT_FLOAT_EQ(r.reciprocalPeriod, 1.0f / 64);
    EXPECT_NE(r.stripLines, graph_.kernel.State()->stripDelayLines);  // a copy
    // The table is the mixer's own, but the line handles in it are the kernel's.
    EXPECT_EQ(graph_.At<std::uint32_t>(r.stripLines, 4)[3],
              graph_.At<std::uint32_t>(graph_.kernel.State()->stripDelayLines, 4)[3]);
    EXPECT_EQ(EngineRow(3), (std::vector<int>{2, 1, 0}));
    EXPECT_FLOAT_EQ(Step(3, 1), 0.0008f);
    std::int32_t routing = 0, group = 0;
    EXPECT_EQ(graph_.mixer.GetRoutingMixing(2, &routing), 0);
    EXPECT_EQ(graph_.mixer.GetStripGroup(2, &group), 0);
    EXPECT_EQ(routing, -1);
    EXPECT_EQ(group, -1);
    EXPECT_EQ(graph_.At<std::int32_t>(r.routing, 4)[2], -1);
}

// With 4 buses an empty row is 4 3 2 1 0. Linking bus 2 makes it 2 1 0 1 0: two steps from bus 0,
// one from bus 1, none at bus 2, then one from bus 3 to the end. Unlinking must bring back the
// longer distances before the bus as well.
TEST(MixerSkipRows, LinkAndUnlinkRewriteTheDistancesOnEngineAndHostAlike) {
    ModuleGraph graph;
    GraphShape shape;
    shape.strips = 2;
    shape.buses = 4;
    ASSERT_EQ(graph.Build(shape), 0);
    CHostMixerModule& m = graph.mixer;
    const auto row = [&](std::uint32_t strip) {
        const dsp::MixerRecord& r = *m.Record();
        const auto* p = graph.At<std::uint8_t>(r.skipTable, 10) + strip * 5;
        return std::vector<int>(p, p + 5);
    };
    const auto active = [&](std::uint32_t strip) {
        std::vector<int> out;
        for (std::uint32_t b = 0; b < 4; ++b) {
            std::uint32_t a = 0;
            m.IsCrosspointActive(strip, b, &a);
            out.push_back(static_cast<int>(a));
        }
        return out;
    };
    ASSERT_EQ(m.UpdateActiveCrosspoint(0, 2, true), 0);
    EXPECT_EQ(row(0), (std::vector<int>{2, 1, 0, 1, 0}));
    EXPECT_EQ(active(0), (std::vector<int>{0, 0, 1, 0}));
    ASSERT_EQ(m.UpdateActiveCrosspoint(0, 2, false), 0);
    EXPECT_EQ(row(0), (std::vector<int>{4, 3, 2, 1, 0}));

    ASSERT_EQ(m.UpdateActiveCrosspoint(1, 0, true), 0);
    ASSERT_EQ(m.UpdateActiveCrosspoint(1, 3, true), 0);
    EXPECT_EQ(row(1), (std::vector<int>{0, 2, 1, 0, 0}));
    EXPECT_EQ(active(1), (std::vector<int>{1, 0, 0, 1}));
    // Unlinking what is not linked changes nothing.
    ASSERT_EQ(m.UpdateActiveCrosspoint(1, 1, false), 0);
    EXPECT_EQ(row(1), (std::vector<int>{0, 2, 1, 0, 0}));
    EXPECT_EQ(row(0), (std::vector<int>{4, 3, 2, 1, 0}));

    EXPECT_EQ(m.UpdateActiveCrosspoint(2, 0, true), kHostIndexOutOfRange);
    EXPECT_EQ(m.UpdateActiveCrosspoint(0, 4, true), kHostIndexOutOfRange);
}

// The first byte of an empty row equals the bus count, and 255 is the most a byte can hold.
TEST(MixerSkipRows, AtMost255BusesTheBytesCanCount) {
    for (const std::uint32_t buses : {255u, 256u}) {
        SCOPED_TRACE(buses);
        ModuleGraph graph;
        GraphShape shape;
        shape.strips = 2;
        shape.buses = buses;
        ASSERT_EQ(graph.Create(shape), 0);
        ASSERT_EQ(graph.kernel.RegisterFilter(&graph.mixer, test::EntryWord(5)), 0);
        if (buses == 255) {
            ASSERT_NE(graph.mixer.Record(), nullptr);
            EXPECT_EQ(graph.mixer.Record()->buses, 255u);
        } else {
            // The filter is kept; the module refused to build anything.
            EXPECT_EQ(graph.mixer.Record(), nullptr);
            EXPECT_EQ(graph.kernel.State()->mixer, 0u);
            const std::size_t before = graph.memory.inner.BlocksInUse();
            // RegisterFilter answered 0 although the module built nothing, so Init is called
            // directly to see its own result and to check that it leaves no blocks behind.
            EXPECT_EQ(graph.mixer.Init(test::EntryWord(5)), ERROR_BAD_ARGUMENTS);
            EXPECT_EQ(graph.memory.inner.BlocksInUse(), before);
        }
    }
}

// The step is the distance from current to new gain divided by the ramp length, capped at 0.0008.
// From 1 to 0 over 100 would be 0.01 and is capped; over 10000 it is 0.0001. A ramp of 0 takes the
// cap instead of dividing, and equal gains give 0.
TEST_F(MixerModuleTest, RampStepsFollowTheRampLengthUpToTheLimit) {
    struct Case {
        float current, gain;
        std::uint32_t ramp;
        float step;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 100, 0.0008f},
        {1.0f, 0.0f, 10000, 0.0001f},
        {0.0f, 1.0f, 0, 0.0008f},
        {0.5f, 0.5f, 100, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " -> " << c.gain << " over " << c.ramp);
        // The distance is measured from the gain the engine has reached, not from the target of
        // the previous row.
        Current(1, 1) = c.current;
        ASSERT_EQ(graph_.mixer.SetGainRamped(1, 1, c.gain, c.ramp), 0);
        EXPECT_FLOAT_EQ(Step(1, 1), c.step);
        float gain = -1;
        ASSERT_EQ(graph_.mixer.GetGain(1, 1, &gain), 0);
        EXPECT_EQ(gain, c.gain);
    }
    const std::uint32_t updates = graph_.kernel.State()->updateCounter;
    ASSERT_EQ(graph_.mixer.SetGainRamped(0, 0, 0.25f, 10), 0);
    EXPECT_EQ(graph_.kernel.State()->updateCounter, updates + 1);
    EXPECT_EQ(graph_.mixer.SetGainRamped(4, 0, 1.0f, 10), kHostIndexOutOfRange);
    EXPECT_EQ(graph_.mixer.SetGainRamped(0, 2, 1.0f, 10), kHostIndexOutOfRange);
}

// The longest delay is the ring length less the 64 samples of one period. Refused values must
// leave the last accepted one in place, both in the getter and in the engine's table, where strip
// 1, bus 1 is entry 1 * 2 + 1 = 3.
TEST_F(MixerModuleTest, DelaysMustFitTheRingLessOnePeriod) {
    const std::int32_t longest = static_cast<std::int32_t>(graph_.kernel.DelayRingLength()) - 64;
    ASSERT_GT(longest, 0);
    EXPECT_EQ(graph_.mixer.SetDelay(1, 1, longest), 0);
    EXPECT_EQ(graph_.mixer.SetDelay(1, 1, longest + 1), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(graph_.mixer.SetDelay(1, 1, -1), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(graph_.mixer.SetDelay(1, 1, INT32_MIN), ERROR_BAD_ARGUMENTS);
    std::int32_t delay = 0;
    ASSERT_EQ(graph_.mixer.GetDelay(1, 1, &delay), 0);
    EXPECT_EQ(delay, longest);
    const dsp::MixerRecord& r = *graph_.mixer.Record();
    EXPECT_EQ(graph_.At<std::int32_t>(r.delays, 8)[1 * 2 + 1], longest);
    EXPECT_EQ(graph_.mixer.SetDelay(0, 2, 0), kHostIndexOutOfRange);
}

// Setting a gain above zero links the crosspoint, but setting it to zero does not unlink it: a bus
// that is skipped at once could not ramp down. The purge unlinks it when both the target and the
// current gain are zero, which is why each of the two is tried alone first.
TEST_F(MixerModuleTest, ZeroGainStaysLinkedUntilItsGainReachedZeroAndAPurgeRan) {
    ASSERT_EQ(graph_.mixer.SetGainRamped(2, 1, 0.8f, 0), 0);
    EXPECT_TRUE(Active(2, 1));
    EXPECT_EQ(EngineRow(2), (std::vector<int>{1, 0, 0}));
    Current(2, 1) = 0.8f;
    ASSERT_EQ(graph_.mixer.SetGainRamped(2, 1, 0.0f, 0), 0);
    EXPECT_TRUE(Active(2, 1));
    ASSERT_EQ(graph_.mixer.PurgeSilentCrosspoints(), 0);
    EXPECT_TRUE(Active(2, 1));  // still ramping down
    Current(2, 1) = 0.0f;
    EXPECT_TRUE(Active(2, 1));  // until a purge runs
    ASSERT_EQ(graph_.mixer.PurgeSilentCrosspoints(), 0);
    EXPECT_FALSE(Active(2, 1));
    EXPECT_EQ(EngineRow(2), (std::vector<int>{2, 1, 0}));
}

// Routing and groups take -1 or a bus index, so with 2 buses 1 is the highest. The partition is a
// count, not an index, so 2 is still valid there and 3 is not.
TEST_F(MixerModuleTest, RoutingGroupsPartitionAndModeCheckTheirIndexes) {
    CHostMixerModule& m = graph_.mixer;
    EXPECT_EQ(m.SetRoutingMixing(0, -1), 0);
    EXPECT_EQ(m.SetRoutingMixing(0, 1), 0);
    EXPECT_EQ(m.SetRoutingMixing(0, 2), kHostIndexOutOfRange);
    EXPECT_EQ(m.SetRoutingMixing(0, -2), kHostIndexOutOfRange);
    EXPECT_EQ(m.SetRoutingMixing(4, 0), kHostIndexOutOfRange);
    EXPECT_EQ(m.SetStripGroup(3, 1), 0);
    EXPECT_EQ(m.SetStripGroup(3, 2), kHostIndexOutOfRange);
    EXPECT_EQ(m.SetStripGroup(3, -7), kHostIndexOutOfRange);
    EXPECT_EQ(m.SetBusPartition(2), 0);
    EXPECT_EQ(m.SetBusPartition(3), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(m.SetBusPartition(UINT32_MAX), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(m.SetBusPartition(1), 0);
    EXPECT_EQ(m.Record()->mainBuses, 1u);
    // A mode the engine has no code for is kept for the getter but reaches the record as 0, as 7
    // does here.
    for (const auto& [mode, code] : {std::pair{0u, 0u}, {1u, 1u}, {2u, 2u}, {7u, 0u}}) {
        ASSERT_EQ(m.SetMixingMode(mode), 0);
        std::uint32_t back = 99;
        ASSERT_EQ(m.GetMixingMode(&back), 0);
        EXPECT_EQ(back, mode);
        EXPECT_EQ(m.Record()->mixingMode, code);
    }
    std::uint32_t strips = 0, buses = 0;
    ASSERT_EQ(m.GetMixerType(&strips, &buses), 0);
    EXPECT_EQ(strips, 4u);
    EXPECT_EQ(buses, 2u);
}

// The last two arguments are the first and last bus of a range, both included. Bus n gets the
// start of the chosen table plus n entries, 16 bytes each for source 1 and 4 for source 2, so bus
// 1 gets slots + 16 or entries + 4. A reversed range or one past the last bus is refused and
// changes no pointer.
TEST_F(MixerModuleTest, BusPointersNameTheOutputSlotsOrThePostMixEntries) {
    CHostMixerModule& m = graph_.mixer;
    const auto pointers = [&] {
        const dsp::MixerRecord& r = *m.Record();
        const auto* p = graph_.At<std::uint32_t>(r.busOutputs, 2);
        return std::vector<std::uint32_t>(p, p + 2);
    };
    ASSERT_EQ(m.SetBusPointers(1, 1, 1), 0);
    const std::uint32_t slots = graph_.outGain.Record()->outputSlots;
    EXPECT_EQ(pointers(), (std::vector<std::uint32_t>{0, slots + 16}));
    ASSERT_EQ(m.SetBusPointers(2, 0, 1), 0);
    const std::uint32_t entries = graph_.postMix.Record(0)->header.table2;
    EXPECT_EQ(pointers(), (std::vector<std::uint32_t>{entries, entries + 4}));
    EXPECT_EQ(m.SetBusPointers(3, 0, 1), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(m.SetBusPointers(2, 0, 2), kHostIndexOutOfRange);
    EXPECT_EQ(m.SetBusPointers(2, 1, 0), kHostIndexOutOfRange);
    EXPECT_EQ(pointers(), (std::vector<std::uint32_t>{entries, entries + 4}));
}

// The answer is the second and fourth field of the slice with the given index: 3 and 1 for slice
// 0. An index without a slice, such as 5, gives zeros and still succeeds, while 31 is refused and
// leaves the 77s untouched.
TEST_F(MixerModuleTest, TheAllocationTableIsTheEnginesShareOfStripsAndBusesPerCore) {
    // The engine splits the 4 strips and 2 buses over two cores.
    dsp::KernelEngineState& state = *graph_.kernel.State();
    state.coreSlices[0] = dsp::CoreSlice{0, 3, 0, 1};
    state.coreSlices[30] = dsp::CoreSlice{3, 1, 1, 1};
    struct Case {
        std::uint32_t allocationClass;
        std::int32_t result;
        std::uint32_t inputs, buses;
    } cases[] = {{0, 0, 3, 1}, {30, 0, 1, 1}, {5, 0, 0, 0}, {31, ERROR_BAD_ARGUMENTS, 77, 77}};
    for (const Case& c : cases) {
        std::uint32_t inputs = 77, buses = 77;
        EXPECT_EQ(graph_.mixer.GetAllocation(c.allocationClass, &inputs, &buses), c.result);
        EXPECT_EQ(inputs, c.inputs) << c.allocationClass;
        EXPECT_EQ(buses, c.buses) << c.allocationClass;
    }
}

// Create leaves the mixer without a record. The arguments would be valid after Init, so that the
// missing record is the one reason to refuse them.
TEST(MixerModule, EveryCallBeforeInitAnswers41WithItsMessage) {
    ModuleGraph graph;
    ASSERT_EQ(graph.Create({}), 0);
    CHostMixerModule& m = graph.mixer;
    float gain = 0;
    std::int32_t word = 0;
    std::uint32_t u = 0;
    const std::function<std::int32_t()> calls[] = {
        [&] { return m.SetGainRamped(0, 0, 1, 0); },
        [&] { return m.GetGain(0, 0, &gain); },
        [&] { return m.SetDelay(0, 0, 0); },
        [&] { return m.GetDelay(0, 0, &word); },
        [&] { return m.GetMixerType(&u, &u); },
        [&] { return m.UpdateActiveCrosspoint(0, 0, true); },
        [&] { return m.IsCrosspointActive(0, 0, &u); },
        [&] { return m.SetMixingMode(1); },
        [&] { return m.GetMixingMode(&u); },
        [&] { return m.SetRoutingMixing(0, 0); },
        [&] { return m.GetRoutingMixing(0, &word); },
        [&] { return m.SetStripGroup(0, 0); },
        [&] { return m.GetStripGroup(0, &word); },
        [&] { return m.SetBusPointers(1, 0, 0); },
        [&] { return m.SetBusPartition(0); },
        [&] { return m.PurgeSilentCrosspoints(); },
        [&] { return m.GetAllocation(0, &u, &u); },
    };
    for (const auto& call : calls) {
        // Captured anew for each call, so that a call that prints nothing or prints twice is
        // caught by itself.
        testing::internal::CaptureStdout();
        EXPECT_EQ(call(), kHostNotInitialized);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "MIXER: Object not correctly initialized \n");
    }
}

}  // namespace
}  // namespace kivo
