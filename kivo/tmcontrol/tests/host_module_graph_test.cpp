// A studio's graph built by the modules in the native arena and run by dsp's own routines, period
// after period, against a plain reference of what it should produce.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/kernel/kernel_stages.h"
#include "dsp/kernel/level_meters.h"
#include "kivo/tmcontrol/tests/module_graph_fixture.h"

namespace kivo {
namespace {

using test::GraphShape;
using test::ModuleGraph;

constexpr std::uint32_t kPeriods = 300;

// The engine's ramp rule, sample by sample: the gain moves by at most `limit` a sample towards
// its target, and settles on the target once within 1e-5 of it.
struct RefRamp {
    float gain = 0.0f, target = 0.0f, limit = 0.0008f;

    std::vector<float> Period(std::size_t n) {
        float step = (target - gain) / static_cast<float>(n);
        step = std::fmax(-limit, std::fmin(limit, step));
        std::vector<float> gains(n);
        for (std::size_t k = 0; k < n; ++k) gains[k] = gain + static_cast<float>(k) * step;
        const float after = gain + static_cast<float>(n) * step;
        gain = (after == gain || std::fabs(target - after) < 1e-5f) ? target : after;
        return gains;
    }
};

struct RefCrosspoint {
    std::uint32_t strip, bus;
    std::int32_t delay;
    RefRamp ramp;
};

// Counting patterns, one per strip.
float Pattern(std::uint32_t strip, std::int64_t n) {
    if (n < 0) return 0.0f;
    return static_cast<float>((n + 37 * strip) % 1000 + 1) / 1000.0f * (strip % 2 ? -1.0f : 1.0f);
}

// The graph, an engine instance over the process's address space, one source entry a strip and
// one target entry a bus on output slot 0.
class GraphRun {
public:
    explicit GraphRun(const GraphShape& shape) : shape_(shape) {
        EXPECT_EQ(graph.Build(shape), 0);
        environment_.addresses = &dsp::ProcessCoreAddressSpace();
        environment_.stages = &dsp::EngineStageRoutines();
        instance = dsp::CreateKernelEngineInstance(environment_, 0b1);
        EXPECT_NE(instance, nullptr);
        dsp::SetKernelAudioMode(instance, shape.audioMode);
        State().coreSlices[0] = {0, shape.strips, 0, shape.buses};
        for (std::uint32_t s = 0; s < shape.strips; ++s) sources.push_back(NewEntry(s));
        for (std::uint32_t b = 0; b < shape.buses; ++b) {
            targets.push_back(NewEntry(b));
            EXPECT_EQ(graph.outGain.SetOutputSlot(0, b, targets.back()), 0);
        }
    }
    ~GraphRun() { dsp::DestroyKernelEngineInstance(instance); }

    dsp::KernelEngineState& State() { return *graph.kernel.State(); }
    std::uint32_t Frame() const { return shape_.frame; }

    std::uint32_t NewEntry(std::uint32_t index) {
        std::uint32_t buffer = 0, entry = 0;
        graph.New<float>(buffer, shape_.frame);
        *graph.New<dsp::LiveEntry>(entry) =
            dsp::LiveEntry{buffer, shape_.audioMode, 0, 0, 0, dsp::kOffsetInternalBus, index};
        return entry;
    }
    dsp::LiveEntry& Entry(std::uint32_t handle) { return *graph.At<dsp::LiveEntry>(handle); }
    float* Samples(std::uint32_t entry) { return graph.At<float>(Entry(entry).buffer, Frame()); }
    const float* Bus(std::uint32_t bus) {
        return graph.At<float>(graph.At<std::uint32_t>(State().busBuffers, shape_.buses)[bus],
                               Frame());
    }

    // One period as the engine runs it: the input pass, the output pass, the rings move on.
    void Period() {
        for (std::uint32_t e : sources) Entry(e).readFlag = Entry(e).writtenFlag = 0;
        for (std::uint32_t e : targets) Entry(e).readFlag = Entry(e).writtenFlag = 0;
        const std::uint32_t mask = State().stageMask;
        const std::uint32_t handle = graph.kernel.StateHandle();
        ASSERT_EQ(dsp::KernelProcess(instance, 0, handle, mask & dsp::kInputPassMask), 0);
        ASSERT_EQ(dsp::KernelProcess(instance, 0, handle, mask & dsp::kOutputPassMask), 0);
        dsp::AdvanceKernelRings(State());
    }

    ModuleGraph graph;
    dsp::KernelEngineInstance* instance = nullptr;
    std::vector<std::uint32_t> sources, targets;

private:
    GraphShape shape_;
    dsp::KernelEnvironment environment_;
};

// Runs the PCM graph for kPeriods with the crosspoints given (routing mode sends strip s only
// along its crosspoint) and master gains ramping to 1, and compares every bus and every target
// with the reference. Returns the number of samples that differ.
std::uint64_t RunAgainstReference(std::vector<RefCrosspoint> crosspoints, bool routing) {
    GraphShape shape;
    GraphRun run(shape);
    ModuleGraph& g = run.graph;
    if (routing) {
        EXPECT_EQ(g.mixer.SetMixingMode(1), 0);
        for (std::uint32_t s = 0; s < shape.strips; ++s) {
            EXPECT_EQ(g.mixer.SetRoutingMixing(s, -1), 0);
        }
    }
    for (std::uint32_t s = 0; s < shape.strips; ++s) {
        EXPECT_EQ(g.inPatch.SetPatch(s, run.sources[s]), 0);
    }
    for (RefCrosspoint& x : crosspoints) {
        EXPECT_EQ(g.mixer.SetGainRamped(x.strip, x.bus, x.ramp.target, 0), 0);
        EXPECT_EQ(g.mixer.SetDelay(x.strip, x.bus, x.delay), 0);
        if (routing) {
            EXPECT_EQ(g.mixer.SetRoutingMixing(x.strip, static_cast<std::int32_t>(x.bus)), 0);
        }
    }
    // A crosspoint that routing does not name must not sound.
    if (routing) {
        EXPECT_EQ(g.mixer.SetGainRamped(3, 0, 1.0f, 0), 0);
    }
    std::vector<RefRamp> masters(shape.buses);
    for (std::uint32_t b = 0; b < shape.buses; ++b) {
        EXPECT_EQ(g.outGain.SetMasterGainRamped(b, 1.0f, 0), 0);
        masters[b].target = 1.0f;
    }

    const std::uint32_t n = run.Frame();
    std::uint64_t mismatches = 0;
    for (std::uint32_t p = 0; p < kPeriods; ++p) {
        const std::int64_t start = std::int64_t{p} * n;
        for (std::uint32_t s = 0; s < shape.strips; ++s) {
            float* in = run.Samples(run.sources[s]);
            for (std::uint32_t k = 0; k < n; ++k) in[k] = Pattern(s, start + k);
        }
        run.Period();
        std::vector<std::vector<float>> expected(shape.buses, std::vector<float>(n, 0.0f));
        for (RefCrosspoint& x : crosspoints) {
            const std::vector<float> gains = x.ramp.Period(n);
            for (std::uint32_t k = 0; k < n; ++k) {
                expected[x.bus][k] += Pattern(x.strip, start + k - x.delay) * gains[k];
            }
        }
        for (std::uint32_t b = 0; b < shape.buses; ++b) {
            const std::vector<float> gains = masters[b].Period(n);
            const float* bus = run.Bus(b);
            const float* target = run.Samples(run.targets[b]);
            for (std::uint32_t k = 0; k < n; ++k) {
                const float want = expected[b][k] * gains[k];
                const float tolerance = 1e-5f + 1e-5f * std::fabs(want);
                if (std::fabs(bus[k] - want) > tolerance ||
                    std::fabs(target[k] - want) > tolerance) {
                    if (mismatches++ < 5) {
                        ADD_FAILURE()
                            << "period " << p << " bus " << b << " sample " << k << ": bus "
                            << bus[k] << ", target " << target[k] << ", reference " << want;
                    }
                }
            }
        }
    }
    return mismatches;
}

TEST(ModuleGraph, AStripSentToABusReachesItAndItsTargetAsTheReferenceComputes) {
    EXPECT_EQ(RunAgainstReference({{0, 1, 0, {0.0f, 0.5f}}}, false), 0u);
}

TEST(ModuleGraph, ACrosspointDelayShiftsTheStripByThatManySamples) {
    EXPECT_EQ(RunAgainstReference({{0, 1, 100, {0.0f, 0.5f}}}, false), 0u);
    EXPECT_EQ(RunAgainstReference({{0, 1, 256, {0.0f, 0.5f}}, {2, 0, 7, {0.0f, 1.0f}}}, false), 0u);
}

TEST(ModuleGraph, RoutingModeSendsEachStripToItsOneBus) {
    EXPECT_EQ(RunAgainstReference({{0, 1, 0, {0.0f, 0.5f}}, {1, 0, 0, {0.0f, 1.0f}}}, true), 0u);
}

// DSD64 meters of the input strips: all-zero bytes (every one-bit sample -1) read 2.0, the idle
// pattern 0x55 reads low, and the reading follows the signal period after period.
void CheckDsdMeters(std::uint32_t frame) {
    dsp::BuildDsdMeterTables();
    GraphShape shape;
    shape.strips = 2;
    shape.buses = 2;
    shape.format = 0x3E5;  // input levels
    shape.frame = frame;
    shape.rate = 352800;
    shape.audioMode = dsp::kAudioModeDsd64;
    GraphRun run(shape);
    ModuleGraph& g = run.graph;
    ASSERT_EQ(g.mixer.SetMixingMode(2), 0);
    ASSERT_EQ(g.inPatch.SetPatch(0, run.sources[0]), 0);
    const auto feed = [&](std::uint32_t word, std::uint32_t periods) {
        for (std::uint32_t p = 0; p < periods; ++p) {
            auto* words = reinterpret_cast<std::uint32_t*>(run.Samples(run.sources[0]));
            for (std::uint32_t k = 0; k < frame; ++k) words[k] = word;
            run.Period();
        }
    };
    const auto level = [&] {
        float value = -1.0f;
        EXPECT_EQ(g.inPatch.SynchronizeLevels(), 0);
        EXPECT_EQ(g.inPatch.GetLevel(0, &value), 0);
        return value;
    };
    // Short periods are collected until the meter has a window of its own: the first readings
    // after a change still see the old signal. A period of a window or more is read at once.
    const bool staged = 8 * frame <= 4095;
    const std::uint32_t settle = staged ? 16 : 0;
    const std::uint32_t read = staged ? 16 : 1;
    const auto after = [&](std::uint32_t word) {
        feed(word, settle);
        if (settle != 0) level();  // the peak-hold restarts here
        feed(word, read);
        return level();
    };
    feed(0x00000000, 24);
    level();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_LT(after(0x55555555), 0.05f);
        EXPECT_NEAR(after(0x00000000), 2.0f, 0.01f);
    }
}

TEST(ModuleGraph, Dsd64MetersOfShortPeriodsKeepUpdating) {
    CheckDsdMeters(64);
}

TEST(ModuleGraph, Dsd64MetersOfLongPeriodsKeepUpdating) {
    CheckDsdMeters(1024);
}

}  // namespace
}  // namespace kivo
