/*
 * Checks the host modules that keep an audio engine's patch words, gains and meter states. A
 * ModuleGraph lays the engine state and the modules' records in an arena; the tests call a module,
 * then read its record back through handles, which At turns into pointers. Create leaves the
 * modules uninitialised, while Build makes them ready for use, so the tests of missing or failing
 * initialisation start from Create and call Init themselves, with the mixer first where its tables
 * are needed. The allocator's count of blocks in use shows whether failed starts, Uninit and the
 * freeing of lists give back all they took.
 */
#include "kivo/tmcontrol/host_patch_modules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kivo/tmcontrol/host_engine_lists.h"
#include "kivo/tmcontrol/tests/module_graph_fixture.h"

namespace kivo {
namespace {

using test::GraphShape;
using test::ModuleGraph;

// One report as the callback received it. The entry and the writer are kept only as present or
// absent, but the address is kept whole because the tests write through it, so a Reported must not
// be used after its graph is gone.
struct Reported {
    std::uint32_t kind, direction, index;
    bool entry, writer;
    std::uint32_t* address;
    std::int32_t rate;
};

// Receives the reports of EnumParameters in order, and can end the enumeration early.
struct Collector {
    std::vector<Reported> seen;
    std::size_t stopAfter = SIZE_MAX;

    // Static, so that it converts to a plain function pointer; the collector itself travels in
    // `user`, which must therefore point to a Collector whenever a report is made.
    static std::int32_t Callback(void* user, std::uint32_t kind, std::uint32_t direction,
                                 std::uint32_t index, dsp::LiveEntry* entry, HostValueWriter writer,
                                 std::uint32_t* address, std::int32_t rate) {
        auto& self = *static_cast<Collector*>(user);
        self.seen.push_back(
            {kind, direction, index, entry != nullptr, writer != nullptr, address, rate});
        // Counted after the push, so the report that triggers the stop is itself recorded: with
        // stopAfter = 1 the first report is kept and answered with 1. The default SIZE_MAX lets an
        // enumeration run to its end.
        return self.seen.size() >= self.stopAfter ? 1 : 0;
    }
    // (kind, direction, index) of every report.
    std::vector<std::vector<std::uint32_t>> Triples() const {
        std::vector<std::vector<std::uint32_t>> out;
        for (const Reported& r : seen) out.push_back({r.kind, r.direction, r.index});
        return out;
    }
};

using Triples = std::vector<std::vector<std::uint32_t>>;

// GoogleTest makes a new fixture object for each test, so patches written by one test never reach
// another. The default shape has four strips and two buses, which is where the limits in the tests
// below come from.
class PatchModulesTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a graph that was not built.
    void SetUp() override { ASSERT_EQ(graph_.Build(), 0); }
    ModuleGraph graph_;
};

// Pairs the last accepted index with the first refused one where a range ends. Gains and levels
// answer 40 for a bad strip, bus or slot, while patches, partitions and delays answer 160. A level
// call with a bad group also answers 160: GetLevel(0, 4) gives 40, GetLevel(2, 0) gives 160.
TEST_F(PatchModulesTest, CallsAnswerByTheirArguments) {
    ModuleGraph& g = graph_;
    std::uint32_t value = 0;
    float level = 0;
    std::int32_t delay = 0;
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
        std::int32_t result;
    };
    // The order matters, since all cases share one graph and the checks after the loop read what
    // is left. Several accepted calls are followed by a refused one that must not store anything:
    // SetBusPartition(2, 1) is accepted, then (3, 0) is refused, and the record must still hold 2
    // and 1.
    const Case cases[] = {
        {"output slot 3", [&] { return g.outGain.SetOutputSlot(3, 1, 0x100); }, 0},
        {"output slot 4", [&] { return g.outGain.SetOutputSlot(4, 1, 0x100); }, 160},
        {"output slot bus 2", [&] { return g.outGain.SetOutputSlot(0, 2, 0x100); }, 160},
        {"get output slot 4", [&] { return g.outGain.GetOutputSlot(4, 0, &value); }, 160},
        {"slot gain of slot 0", [&] { return g.outGain.GetOutputSlotGain(1, 0, &level); }, 0},
        {"slot gain of slot 1", [&] { return g.outGain.GetOutputSlotGain(1, 1, &level); }, 40},
        {"set slot gain of slot 1",
         [&] { return g.outGain.SetOutputSlotGainRamped(0, 1, 0.5f, 0); }, 40},
        {"slot gain bus 2", [&] { return g.outGain.SetOutputSlotGainRamped(2, 0, 0.5f, 0); }, 40},
        {"master bus 2", [&] { return g.outGain.SetMasterGainRamped(2, 1.0f, 0); }, 40},
        {"gain partition 2", [&] { return g.outGain.SetBusPartition(2, 1); }, 0},
        {"gain partition 3", [&] { return g.outGain.SetBusPartition(3, 0); }, 160},
        {"pre-mix group 2", [&] { return g.preMix.SetPatch(2, 0, 0, 0x100); }, 160},
        {"pre-mix group 1", [&] { return g.preMix.SetPatch(1, 0, 3, 0x100); }, 0},
        {"pre-mix flag 1", [&] { return g.preMix.SetPatch(0, 1, 0, 0x100); }, 160},
        {"pre-mix strip 4", [&] { return g.preMix.SetPatch(0, 0, 4, 0x100); }, 160},
        {"pre-mix get group 2", [&] { return g.preMix.GetPatch(2, 0, 0, &value); }, 160},
        {"pre-mix level strip 4", [&] { return g.preMix.GetLevel(0, 4, &level); }, 40},
        {"pre-mix level group 2", [&] { return g.preMix.GetLevel(2, 0, &level); }, 160},
        {"pre-mix sync group 2", [&] { return g.preMix.SynchronizeLevels(2); }, 160},
        {"strip delay -1", [&] { return g.preMix.SetStripDelay(0, -1); }, 160},
        {"strip delay 64", [&] { return g.preMix.SetStripDelay(0, 64); }, 0},
        {"strip delay strip 4", [&] { return g.preMix.SetStripDelay(4, 0); }, 160},
        {"get strip delay", [&] { return g.preMix.GetStripDelay(0, &delay); }, 0},
        {"post-mix partition 2", [&] { return g.postMix.SetBusPartition(1, 2); }, 0},
        {"post-mix partition 3", [&] { return g.postMix.SetBusPartition(1, 3); }, 160},
        {"post-mix partition group 2", [&] { return g.postMix.SetBusPartition(2, 0); }, 160},
        {"post-mix level bus 2", [&] { return g.postMix.GetLevel(1, 2, &level); }, 40},
        {"post-mix flag", [&] { return g.postMix.GetPatch(0, 5, 0, &value); }, 160},
        {"input strip 3", [&] { return g.inPatch.SetPatch(3, 0x100); }, 0},
        {"input strip 4", [&] { return g.inPatch.SetPatch(4, 0x100); }, 160},
        {"input level 4", [&] { return g.inPatch.GetLevel(4, &level); }, 40},
        {"input level 3", [&] { return g.inPatch.GetLevel(3, &level); }, 0},
        {"input bus 1", [&] { return g.inPatchBus.SetPatch(1, 0x100); }, 0},
        {"input bus 2", [&] { return g.inPatchBus.SetPatch(2, 0x100); }, 160},
        {"direct strip 3", [&] { return g.direct.SetEntry(0, 3, 0x100); }, 0},
        {"direct strip 4", [&] { return g.direct.SetEntry(1, 4, 0x100); }, 160},
        {"insert mode", [&] { return g.insertSend.SetInsertMode(1); }, 0},
        {"insert mode to null", [&] { return g.insertReturn.GetInsertMode(nullptr); }, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
    }
    // What was accepted landed where the engine reads it.
    EXPECT_EQ(g.At<std::uint32_t>(g.outGain.Record()->outputSlots, 8)[1 * 4 + 3], 0x100u);
    EXPECT_EQ(g.outGain.Record()->gainBuses, 2u);
    EXPECT_EQ(g.outGain.Record()->passThrough, 1u);
    // Group 1 has a record of its own, and a patch set with 0 as the second argument lands in its
    // table2, indexed by strip.
    EXPECT_EQ(g.At<std::uint32_t>(g.preMix.Record(1)->header.table2, 4)[3], 0x100u);
    // In the pre-mix record word136 is a handle to a table with one delay per strip. In the
    // post-mix record, checked below, the same field holds the bus partition itself and must not
    // be passed to At.
    EXPECT_EQ(g.At<std::uint32_t>(g.preMix.Record(0)->word136, 4)[0], 64u);
    // Filled in by the "get strip delay" case, which has to run after the case that stores 64.
    EXPECT_EQ(delay, 64);
    EXPECT_EQ(g.postMix.Record(1)->word136, 2u);
    EXPECT_EQ(g.At<std::uint32_t>(g.direct.Record()->header.table2, 4)[3], 0x100u);
    EXPECT_EQ(g.insertSend.Record()->mode, 1u);
}

TEST_F(PatchModulesTest, FreshOutputPatchGainHasSilentMastersUnitySlotsAndRouterEntries) {
    CHostOutPatchGainModule& m = graph_.outGain;
    const dsp::KernelEngineState& s = *graph_.kernel.State();
    const auto* busBuffers = graph_.At<std::uint32_t>(s.busBuffers, 2);
    for (std::uint32_t b = 0; b < 2; ++b) {
        // Both start at -1, which neither gain should be, so a getter that answers 0 without
        // writing its output is caught.
        float master = -1, slot = -1;
        ASSERT_EQ(m.GetMasterGain(b, &master), 0);
        ASSERT_EQ(m.GetOutputSlotGain(b, 0, &slot), 0);
        EXPECT_EQ(master, 0.0f);
        EXPECT_EQ(slot, 1.0f);
        const dsp::LiveEntry& entry = *m.RouterEntry(b);
        // The entry refers to the bus's own buffer by handle, so whoever reads through the entry
        // sees the samples the engine mixes into that bus.
        EXPECT_EQ(entry.buffer, busBuffers[b]);
        EXPECT_EQ(entry.offsetIndex, 13u);
        EXPECT_EQ(entry.runningIndex, b);
        std::uint32_t kind = 0, index = 9;
        ASSERT_EQ(m.IdentifyBuffer(&entry, &kind, &index), 0);
        EXPECT_EQ(kind, 13u);
        EXPECT_EQ(index, b);
    }
    // The address of a local variable belongs to no router entry. The call still answers 0 and
    // reports kind 7 with index 0, so a caller has to tell the two outcomes apart by the kind and
    // not by the result.
    std::uint32_t kind = 0, index = 9;
    ASSERT_EQ(m.IdentifyBuffer(&kind, &kind, &index), 0);
    EXPECT_EQ(kind, 7u);
    EXPECT_EQ(index, 0u);
    const dsp::OutputPatchGainRecord& r = *m.Record();
    EXPECT_EQ(r.header.size, 208u);
    EXPECT_EQ(r.header.kind, 10u);
    EXPECT_EQ(r.gainBuses, 2u);
    EXPECT_EQ(graph_.At<float>(r.slotGains, 2)[1], 1.0f);
    // The most a master gain may move in one sample: going from 0 to 1 takes at least 1 / 0.0008 =
    // 1250 samples.
    EXPECT_EQ(graph_.At<float>(r.masterLimits, 2)[1], 0.0008f);
    EXPECT_EQ(r.dsdMeterStates, 0u);  // PCM
}

TEST_F(PatchModulesTest, EachModuleEnumeratesItsEntriesAndStopsWhenAsked) {
    ModuleGraph& g = graph_;
    struct Case {
        const char* name;
        CHostServiceModule* module;
        Triples expected;
    };
    // Entries are expected in exactly this order. The output gain module reports the four slots of
    // a bus one after another under the bus's index, so {8, 0, 0} comes four times before {8, 0,
    // 1}, and its two router entries follow under kind 16.
    const Case cases[] = {
        {"input", &g.inPatch, {{2, 1, 0}, {2, 1, 1}, {2, 1, 2}, {2, 1, 3}}},
        {"input bus", &g.inPatchBus, {{5, 1, 0}, {5, 1, 1}}},
        {"pre-mix",
         &g.preMix,
         {{3, 0, 0}, {3, 0, 1}, {3, 0, 2}, {3, 0, 3}, {4, 0, 0}, {4, 0, 1}, {4, 0, 2}, {4, 0, 3}}},
        {"post-mix", &g.postMix, {{6, 0, 0}, {6, 0, 1}, {7, 0, 0}, {7, 0, 1}}},
        {"output gain",
         &g.outGain,
         {{8, 0, 0},
          {8, 0, 0},
          {8, 0, 0},
          {8, 0, 0},
          {8, 0, 1},
          {8, 0, 1},
          {8, 0, 1},
          {8, 0, 1},
          {16, 2, 0},
          {16, 2, 1}}},
        {"direct record",
         &g.direct,
         {{14, 1, 0},
          {14, 1, 1},
          {14, 1, 2},
          {14, 1, 3},
          {15, 0, 0},
          {15, 0, 1},
          {15, 0, 2},
          {15, 0, 3}}},
        {"insert send",
         &g.insertSend,
         {{18, 0, 0},
          {18, 0, 1},
          {18, 0, 2},
          {18, 0, 3},
          {19, 1, 0},
          {19, 1, 1},
          {19, 1, 2},
          {19, 1, 3}}},
        {"insert return", &g.insertReturn, {{20, 0, 0}, {20, 0, 1}, {21, 1, 0}, {21, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collector all;
        ASSERT_EQ(c.module->EnumParameters(Collector::Callback, &all), 0);
        EXPECT_EQ(all.Triples(), c.expected);
        for (const Reported& r : all.seen) {
            EXPECT_EQ(r.rate, -1);
            // Kind 16 hands over a live entry and no writer, because there is no patch word to
            // set; the other kinds do the reverse.
            if (r.kind == 16) {
                EXPECT_TRUE(r.entry);
                EXPECT_FALSE(r.writer);
            } else {
                // Each patch word takes its value through the writer.
                EXPECT_FALSE(r.entry);
                ASSERT_TRUE(r.writer);
                ASSERT_NE(r.address, nullptr);
                HostWriteValue(r.address, 0x40);
                EXPECT_EQ(*r.address, 0x40u);
                // Back to 0, so that the words hold no patch when the steps after this loop use
                // the same graph.
                HostWriteValue(r.address, 0);
            }
        }
        // Refusing the first report must end the enumeration at once: the module answers 63 and
        // makes no second callback.
        Collector refusing;
        refusing.stopAfter = 1;
        EXPECT_EQ(c.module->EnumParameters(Collector::Callback, &refusing), 63);
        EXPECT_EQ(refusing.seen.size(), 1u);
    }
    // A patch written through the enumeration is the module's patch.
    Collector input;
    // The input module reports one word per strip in strip order, so seen[2] is the patch word of
    // strip 2.
    g.inPatch.EnumParameters(Collector::Callback, &input);
    HostWriteValue(input.seen[2].address, 0x1234);
    std::uint32_t patch = 0;
    ASSERT_EQ(g.inPatch.GetPatch(2, &patch), 0);
    EXPECT_EQ(patch, 0x1234u);
    EXPECT_EQ(g.mixer.EnumParameters(Collector::Callback, &input), 1);  // nothing to report
}

// With this format a strip's input is patched through 64 words instead of one, so four strips make
// 256 reports and each strip's index repeats 64 times.
TEST(PatchModules, SummingFormatGivesEachStripSixtyFourSources) {
    ModuleGraph graph;
    GraphShape shape;
    shape.format = 0x1000 | 0x20 | 0x100;
    ASSERT_EQ(graph.Build(shape), 0);
    Collector all;
    ASSERT_EQ(graph.inPatch.EnumParameters(Collector::Callback, &all), 0);
    ASSERT_EQ(all.seen.size(), 4u * 64);
    // Strip 1 owns reports 64 to 127, so the first and the last of them must both carry index 1.
    EXPECT_EQ(all.seen[64].index, 1u);
    EXPECT_EQ(all.seen[127].index, 1u);
    const dsp::InputPatchRecord& r = *graph.inPatch.Record();
    ASSERT_NE(r.sumSources, 0u);
    // The reported addresses point into the sumSources table itself, where strip s starts at word
    // s * 64.
    EXPECT_EQ(all.seen[64].address, graph.At<std::uint32_t>(r.sumSources, 256) + 64);
    // SetPatch and GetPatch work on the first of a strip's 64 words: for strip 1 that is word 64.
    ASSERT_EQ(graph.inPatch.SetPatch(1, 0x77), 0);
    EXPECT_EQ(graph.At<std::uint32_t>(r.sumSources, 256)[64], 0x77u);
    std::uint32_t patch = 0;
    ASSERT_EQ(graph.inPatch.GetPatch(1, &patch), 0);
    EXPECT_EQ(patch, 0x77u);
}

// Create without Build leaves the mixer uninitialised. The modules that depend on its tables must
// then refuse, with the same answer as for a failed allocation, and keep no memory.
TEST(PatchModules, ModulesThatReadTheMixersTablesRefuseToStartWithoutIt) {
    ModuleGraph graph;
    ASSERT_EQ(graph.Create({}), 0);
    const std::size_t before = graph.memory.inner.BlocksInUse();
    EXPECT_EQ(graph.inPatch.Init(test::EntryWord(7)), kHostOutOfMemory);
    EXPECT_EQ(graph.inPatchBus.Init(test::EntryWord(8)), kHostOutOfMemory);
    EXPECT_EQ(graph.postMix.Init(test::EntryWord(10)), kHostOutOfMemory);
    EXPECT_EQ(graph.memory.inner.BlocksInUse(), before);
    const dsp::KernelEngineState& s = *graph.kernel.State();
    // The OR is 0 only if all four handles are 0, so none of the refused modules has been
    // published to the engine.
    EXPECT_EQ(s.inputPatch | s.inputPatchBus | s.postMixPatch0 | s.postMixPatch1, 0u);
    // The others stand alone.
    EXPECT_EQ(graph.preMix.Init(test::EntryWord(9)), 0);
    EXPECT_EQ(graph.outGain.Init(test::EntryWord(6)), 0);
    EXPECT_EQ(graph.direct.Init(test::EntryWord(4)), 0);
}

TEST(PatchModules, EveryCallBeforeInitAnswers41WithTheModulesMessage) {
    ModuleGraph g;
    ASSERT_EQ(g.Create({}), 0);
    std::uint32_t u = 0;
    float f = 0;
    std::int32_t i = 0;
    struct Case {
        std::string message;
        std::function<std::int32_t()> call;
    };
    // The send and the return side of the insert share one message, so the text alone does not
    // tell which of them was called.
    const std::string in = "INPATCH", bus = "INPATCHBUS", pre = "PRE_MIX_OUTPATCH",
                      post = "POST_MIX_OUTPATCH", gain = "OutPatchGain",
                      direct = "DIRECTRECORDPATCH", insert = "INSERT_PATCH";
    // The check for initialisation has to come before any other work: EnumParameters gets a null
    // collector here, which Callback would dereference at the first report.
    const Case cases[] = {
        {in, [&] { return g.inPatch.SetPatch(0, 1); }},
        {in, [&] { return g.inPatch.GetPatch(0, &u); }},
        {in, [&] { return g.inPatch.SynchronizeLevels(); }},
        {in, [&] { return g.inPatch.GetLevel(0, &f); }},
        {in, [&] { return g.inPatch.EnumParameters(Collector::Callback, nullptr); }},
        {bus, [&] { return g.inPatchBus.SetPatch(0, 1); }},
        {bus, [&] { return g.inPatchBus.GetPatch(0, &u); }},
        {pre, [&] { return g.preMix.SetPatch(0, 0, 0, 1); }},
        {pre, [&] { return g.preMix.GetLevel(0, 0, &f); }},
        {pre, [&] { return g.preMix.SynchronizeLevels(0); }},
        {pre, [&] { return g.preMix.SetStripDelay(0, 0); }},
        {pre, [&] { return g.preMix.GetStripDelay(0, &i); }},
        {post, [&] { return g.postMix.GetPatch(0, 0, 0, &u); }},
        {post, [&] { return g.postMix.SetBusPartition(0, 0); }},
        {gain, [&] { return g.outGain.SetOutputSlot(0, 0, 1); }},
        {gain, [&] { return g.outGain.SetMasterGainRamped(0, 1, 0); }},
        {gain, [&] { return g.outGain.GetOutputSlotGain(0, 0, &f); }},
        {gain, [&] { return g.outGain.SetBusPartition(0, 0); }},
        {gain, [&] { return g.outGain.IdentifyBuffer(nullptr, &u, &u); }},
        {direct, [&] { return g.direct.SetEntry(1, 0, 1); }},
        {direct, [&] { return g.direct.GetEntry(1, 0, &u); }},
        {insert, [&] { return g.insertSend.SetInsertMode(1); }},
        {insert, [&] { return g.insertReturn.GetInsertMode(&u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Capturing around a single call and comparing the whole text proves that the message is
        // printed exactly once, with nothing else on stdout.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), kHostNotInitialized);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.message + ": Object not correctly initialized \n");
    }
}

// Each Init runs once with every one of its allocations failing in turn: each answers 8 and
// leaves the module uninitialised and the arena as it was.
TEST(ModuleInit, AnAllocatorFailingAtEachStepLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::uint32_t audioMode;
        std::uint32_t format;
        // Picks the module out of a given graph instead of holding a pointer, because every step
        // below builds a new graph.
        std::function<CHostServiceModule*(ModuleGraph&)> module;
        std::uint32_t entryKind;
        // The field of the engine state where Init publishes the handle of the module's record,
        // and which must stay 0 when Init fails.
        std::uint32_t dsp::KernelEngineState::*slot;
    };
    const std::uint32_t pcm = dsp::kAudioModePcm, dxd = dsp::kAudioModeDxd,
                        dsd = dsp::kAudioModeDsd64;
    const Case cases[] = {
        {"mixer", pcm, 0x3E6, [](ModuleGraph& g) { return &g.mixer; }, 5,
         &dsp::KernelEngineState::mixer},
        {"input, DXD", dxd, 0x3E5, [](ModuleGraph& g) { return &g.inPatch; }, 7,
         &dsp::KernelEngineState::inputPatch},
        {"input, DSD", dsd, 0x3E5, [](ModuleGraph& g) { return &g.inPatch; }, 7,
         &dsp::KernelEngineState::inputPatch},
        {"input, summing", pcm, 0x1000 | 0x120, [](ModuleGraph& g) { return &g.inPatch; }, 7,
         &dsp::KernelEngineState::inputPatch},
        {"input bus", pcm, 0x3E6, [](ModuleGraph& g) { return &g.inPatchBus; }, 8,
         &dsp::KernelEngineState::inputPatchBus},
        {"pre-mix, DXD", dxd, 0x3E6, [](ModuleGraph& g) { return &g.preMix; }, 9,
         &dsp::KernelEngineState::preMixPatch0},
        {"post-mix, DXD", dxd, 0x3E6, [](ModuleGraph& g) { return &g.postMix; }, 10,
         &dsp::KernelEngineState::postMixPatch0},
        {"output gain, DSD", dsd, 0x3E6, [](ModuleGraph& g) { return &g.outGain; }, 6,
         &dsp::KernelEngineState::outputPatchGain},
        {"direct record", pcm, 0x3E6, [](ModuleGraph& g) { return &g.direct; }, 4,
         &dsp::KernelEngineState::directRecordPatch},
        {"insert send", pcm, 0x3E6, [](ModuleGraph& g) { return &g.insertSend; }, 12,
         &dsp::KernelEngineState::insertSend},
        {"insert return", pcm, 0x3E6, [](ModuleGraph& g) { return &g.insertReturn; }, 12,
         &dsp::KernelEngineState::insertReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool built = false;
        // An Init that makes three allocations fails at steps 1, 2 and 3 and succeeds at step 4,
        // which ends the loop. The bound of 64 stops a module that never succeeds, and the check
        // on `built` after the loop then reports it.
        for (std::uint32_t step = 1; !built && step < 64; ++step) {
            SCOPED_TRACE(step);
            ModuleGraph g;
            GraphShape shape;
            shape.audioMode = c.audioMode;
            shape.format = c.format;
            ASSERT_EQ(g.Create(shape), 0);
            CHostServiceModule* module = c.module(g);
            // The mixer comes first because some modules read its tables; without it their refusal
            // would look the same as the failure under test. When the mixer is the module under
            // test, it must stay uninitialised here.
            if (module != &g.mixer) {
                ASSERT_EQ(g.mixer.Init(test::EntryWord(5)), 0);
            }
            // Taken after the mixer's Init, so that its blocks count as already there and only
            // those of the module under test are compared.
            const std::size_t before = g.memory.inner.BlocksInUse();
            // Counted from the allocations made so far, so step 1 means the first allocation of
            // the Init that follows.
            g.memory.failAt = g.memory.allocations + step;
            const std::int32_t result = module->Init(test::EntryWord(c.entryKind));
            if (result == 0) {
                built = true;
                EXPECT_NE(g.kernel.State()->*c.slot, 0u);
                EXPECT_GT(g.memory.inner.BlocksInUse(), before);
                module->Uninit();
            } else {
                EXPECT_EQ(result, kHostOutOfMemory);
                EXPECT_EQ(g.kernel.State()->*c.slot, 0u);
            }
            // Holds on both paths: after a failed Init, which must undo its own allocations, and
            // after a successful one followed by Uninit.
            EXPECT_EQ(g.memory.inner.BlocksInUse(), before);
            g.memory.failAt = 0;
            // A module left uninitialised starts cleanly afterwards.
            EXPECT_EQ(module->Init(test::EntryWord(c.entryKind)), 0);
        }
        EXPECT_TRUE(built);
    }
}

// A module allocates meter states only for the kind of signal it runs on: PCM gets neither table,
// DXD and DSD one each. A handle of 0 means the table does not exist, so it has to be tested
// before use.
TEST(ModuleInit, MeterStatesFollowTheAudioMode) {
    struct Case {
        std::uint32_t mode;
        bool dsd, dxd;
    };
    for (const Case& c :
         {Case{dsp::kAudioModePcm, false, false}, Case{dsp::kAudioModeDxd, false, true},
          Case{dsp::kAudioModeDsd128, true, false}}) {
        SCOPED_TRACE(c.mode);
        ModuleGraph g;
        GraphShape shape;
        shape.audioMode = c.mode;
        shape.frame = 1024;
        shape.rate = 352800;
        ASSERT_EQ(g.Build(shape), 0);
        const dsp::InputPatchRecord& in = *g.inPatch.Record();
        EXPECT_EQ(in.dsdMeterStates != 0, c.dsd);
        EXPECT_EQ(in.dxdMeterStates != 0, c.dxd);
        EXPECT_EQ(g.outGain.Record()->dsdMeterStates != 0, c.dsd);
        EXPECT_EQ(g.postMix.Record(1)->dxdMeterStates != 0, c.dxd);
        EXPECT_EQ(g.preMix.Record(0)->dxdMeterStates != 0, c.dxd);
        EXPECT_EQ(in.header.audioModeValue, c.mode);
        if (c.dsd) {
            // A 1024-sample period is 8192 DSD64 bits: past what the staging buffer collects.
            const auto* states = g.At<dsp::DsdMeterState>(in.dsdMeterStates, 4);
            // The table has one state per strip, and the last is read to show that the setup
            // reaches all the way to strip 3.
            EXPECT_EQ(states[3].buffered, 0u);
            EXPECT_EQ(states[3].points, 1u);
        }
    }
}

}  // namespace
}  // namespace kivo

namespace kivo {
namespace {

// Covers both kinds of list: one living in the arena, with handles for the list and its items, and
// one on the heap, with ordinary pointers.
TEST(EngineLists, FreeingAListHandsOverEveryItemAndReturnsItsMemory) {
    test::FailingAllocator memory;
    CHostAllocatorBinding binding;
    binding.Bind(&memory);
    const std::uint32_t list = dsp::ListCreate("used filters", 1, binding);
    ASSERT_NE(list, 0u);
    std::uint32_t items[2] = {};
    for (std::uint32_t& item : items) {
        // Each item is an arena block of its own, separate from the list's memory, so the callback
        // has to free it.
        item = binding.Allocate(16);
        ASSERT_NE(dsp::ListPushBack(list, item, binding), 0u);
    }
    std::vector<std::uint32_t> seen;
    // The callback's context is already taken by the allocator binding, and a lambda used as a
    // plain function pointer cannot capture. A static pointer can be reached without capturing, so
    // it carries the vector in.
    static std::vector<std::uint32_t>* sink = nullptr;
    sink = &seen;
    FreeEngineList(
        list,
        [](std::uint32_t item, void* context) {
            sink->push_back(item);
            static_cast<CHostAllocatorBinding*>(context)->Free(item);
        },
        0, binding);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{items[0], items[1]}));
    // Reaches 0 only if the callback freed both items and FreeEngineList freed the list's own
    // memory.
    EXPECT_EQ(memory.inner.BlocksInUse(), 0u);
    FreeEngineList(0, nullptr, 0, binding);  // nothing to do

    dsp::List* heap = dsp::ListCreate("items", 0);
    ASSERT_NE(heap, nullptr);
    int values[3] = {1, 2, 3};
    // These items are addresses of local integers, so this list's callback must only read them and
    // never free them.
    for (int& v : values) dsp::ListPushBack(heap, &v);
    int sum = 0;
    FreeItemList(
        heap, [](void* item, void* user) { *static_cast<int*>(user) += *static_cast<int*>(item); },
        &sum);
    // 1 + 2 + 3: each item reached the callback, and `user` arrived as the pointer to `sum`.
    EXPECT_EQ(sum, 6);
    // A null list is accepted even with a null callback, as there is no item to hand over.
    FreeItemList(nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace kivo
