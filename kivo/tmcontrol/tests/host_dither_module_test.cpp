// The dither module over a studio graph in the native arena: its settings, the record it builds
// (read back at raw byte offsets, without dsp's struct), its rates, its failures and its
// identity; then the graph run by dsp's routines with the dither in it.

#include "kivo/tmcontrol/host_dither_module.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dsp/kernel/kernel_stages.h"
#include "kivo/tmcontrol/tests/module_graph_fixture.h"

namespace kivo {
namespace {

using test::EntryWord;
using test::GraphShape;
using test::ModuleGraph;

// Three buses let a test change one and see its neighbours keep their values. The number itself
// serves as the first bus index that must be refused.
constexpr std::uint32_t kBuses = 3;
constexpr std::uint32_t kDitherEntryKind = 11;
// Arguments for SetSamplingRate are indexes, not hertz: after index 3 the module reports 96000.
constexpr LONG kRate96000 = 3;
constexpr LONG kRate44100 = 7;

// Each set is nine long because a bus block has nine taps; what the initializer leaves out is 0.
// Comparing all nine thus also catches taps left behind by a longer set, such as the low-rate
// shaping.
constexpr float kHighPass[9] = {1.59192705f, -0.833464026f};
constexpr float kShapingLow[9] = {2.8470211f,   -4.68461609f, 6.21354485f,  -7.1844101f, 6.6394372f,
                                  -5.03171921f, 3.26296592f,  -1.63165998f, 0.419079006f};
constexpr float kShapingHigh[9] = {2.065f, -1.597f, 0.445f};
constexpr float kZero[9] = {};

// A graph of three buses with its dither module; the module goes before the graph.
struct DitherGraph {
    // Builds the graph first, as the dither needs the records already there. Passing false leaves
    // the module constructed but not registered, for tests of the time before Init or of Init
    // itself.
    explicit DitherGraph(bool registerDither = true, GraphShape shape = Shape()) {
        EXPECT_EQ(graph.Build(shape), 0);
        if (registerDither) {
            EXPECT_EQ(graph.kernel.RegisterFilter(&dither, EntryWord(kDitherEntryKind)), 0);
            EXPECT_NE(dither.Record(), nullptr);
        }
    }
    static GraphShape Shape() {
        GraphShape shape;
        shape.buses = kBuses;
        return shape;
    }
    // Follows the kernel's pointer unchecked, so it must not be called after DestroyKernel.
    dsp::KernelEngineState& State() { return *graph.kernel.State(); }

    // Raw reads of engine memory by handle and byte offset.
    std::uint32_t Word(std::uint32_t handle, std::uint32_t offset) {
        // Asks for offset + 4 bytes, so the word itself lies inside the range that is checked. A
        // handle that does not resolve fails the test and reads as 0 instead of crashing.
        const auto* bytes = graph.At<std::uint8_t>(handle, offset + 4);
        EXPECT_NE(bytes, nullptr);
        std::uint32_t value = 0;
        if (bytes != nullptr) std::memcpy(&value, bytes + offset, 4);
        return value;
    }
    float Float(std::uint32_t handle, std::uint32_t offset) {
        // Reinterprets the bits; a conversion would turn the word into a different number.
        return std::bit_cast<float>(Word(handle, offset));
    }
    std::uint32_t RecordWord(std::uint32_t offset) { return Word(dither.RecordHandle(), offset); }
    // Per-bus record `bus` of `size` bytes in the table whose handle sits at `tableOffset`.
    std::uint32_t BusWord(std::uint32_t tableOffset, std::uint32_t size, std::uint32_t bus,
                          std::uint32_t offset) {
        // Two steps: the record's word at tableOffset is itself a handle, and the bus record is
        // found behind it. BusWord(260, 64, 1, 4) reads byte 68 of the table whose handle is at
        // 260.
        return Word(RecordWord(tableOffset), bus * size + offset);
    }
    // The nine taps lie at bytes 8 to 43 of the bus's 64-byte record, behind its noise and filter
    // codes.
    std::vector<float> Block(std::uint32_t bus) {
        std::vector<float> taps;
        for (std::uint32_t i = 0; i < 9; ++i) {
            taps.push_back(std::bit_cast<float>(BusWord(260, 64, bus, 8 + 4 * i)));
        }
        return taps;
    }

    ModuleGraph graph;
    CHostDitherModule dither{&graph.kernel};
};

std::vector<float> Taps(const float (&taps)[9]) {
    return std::vector<float>(taps, taps + 9);
}

// ---- settings -------------------------------------------------------------------------------

struct BusWant {
    // What the getters return, that is, the values as the caller gave them.
    LONG word, mode, noise, filter, option;
    // What the record holds for the same settings. The two can differ: mode 7 stays 7 for the host
    // and becomes 0 for the engine.
    std::uint32_t engineMode, engineNoise, engineFilter, engineOption;
    // A reference, so it has to name one of the constant sets above, which outlive the cases.
    const float (&block)[9];
};
// The code written to the record when a noise or filter type is none of the known ones.
constexpr std::uint32_t kBad = 0xFFFFFFFFu;
const BusWant kDefault{16, 0, TarnDT_TPDF, TarnDT_NOISESHAPING, 0, 0, 2, 2, 0, kShapingLow};

struct Step {
    // Takes the interface rather than the module, so the steps go through the calls a host would
    // make.
    std::function<HRESULT(CDither&)> call;
    HRESULT want;
};

struct SettingsCase {
    const char* name;
    // Run in order on a fresh module; the expected buses describe the state after the last step.
    std::vector<Step> steps;
    std::vector<BusWant> buses;
};

auto Noise(LONG v) {
    // The cast lets a case pass numbers that the enumeration does not name. Filter does the same.
    return static_cast<__tagTarnMTrDitherNoiseType>(v);
}
auto Filter(LONG v) {
    return static_cast<__tagTarnMTrDitherFilterType>(v);
}

TEST(DitherModule, SetterSequencesReachTheHostArraysTheEngineCodesAndTheBlocks) {
    // Each row gives its steps and then one expectation per bus, host values first, engine codes
    // after them and the taps last. Buses that a step does not address are expected to stay at the
    // default, which shows that a setter for one bus leaves the others alone.
    const SettingsCase cases[] = {
        {"defaults", {}, {kDefault, kDefault, kDefault}},
        {"one bus's word length",
         {{[](CDither& d) { return d.SetBusDither(24, 1); }, S_OK}},
         {kDefault, {24, 0, 2, 2, 0, 0, 2, 2, 0, kShapingLow}, kDefault}},
        {"every bus's word length, 1 and 32 taken",
         {{[](CDither& d) { return d.SetDither(20); }, S_OK},
          {[](CDither& d) { return d.SetBusDither(1, 0); }, S_OK},
          {[](CDither& d) { return d.SetBusDither(32, 2); }, S_OK}},
         {{1, 0, 2, 2, 0, 0, 2, 2, 0, kShapingLow},
          {20, 0, 2, 2, 0, 0, 2, 2, 0, kShapingLow},
          {32, 0, 2, 2, 0, 0, 2, 2, 0, kShapingLow}}},
        {"word lengths 0, 33 and -1 refused, nothing written",
         {{[](CDither& d) { return d.SetDither(0); }, E_INVALIDARG},
          {[](CDither& d) { return d.SetBusDither(33, 1); }, E_INVALIDARG},
          {[](CDither& d) { return d.SetBusDither(static_cast<ULONG>(-1), 2); }, E_INVALIDARG}},
         {kDefault, kDefault, kDefault}},
        {"modes: 1 is the filtered mode, anything else error feedback",
         {{[](CDither& d) { return d.SetBusDitherMode(1, 0); }, S_OK},
          {[](CDither& d) { return d.SetBusDitherMode(7, 2); }, S_OK}},
         {{16, 1, 2, 2, 0, 1, 2, 2, 0, kShapingLow},
          kDefault,
          {16, 7, 2, 2, 0, 0, 2, 2, 0, kShapingLow}}},
        {"no noise on one bus takes its filter",
         {{[](CDither& d) { return d.SetBusNoiseType(TarnDT_NONE, 2); }, S_OK}},
         {kDefault, kDefault, {16, 0, 0, 0, 0, 0, 0, 0, 0, kZero}}},
        {"no noise on every bus",
         {{[](CDither& d) { return d.SetNoiseType(TarnDT_NONE); }, S_OK}},
         {{16, 0, 0, 0, 0, 0, 0, 0, 0, kZero},
          {16, 0, 0, 0, 0, 0, 0, 0, 0, kZero},
          {16, 0, 0, 0, 0, 0, 0, 0, 0, kZero}}},
        {"every bus's filter goes by that bus's own noise",
         {{[](CDither& d) { return d.SetBusNoiseType(TarnDT_NONE, 0); }, S_OK},
          {[](CDither& d) { return d.SetBusNoiseType(TarnDT_RPDF, 1); }, S_OK},
          {[](CDither& d) { return d.SetFilterType(TarnDT_HIGHPASS); }, S_OK}},
         {{16, 0, 0, 0, 0, 0, 0, 0, 0, kZero},
          {16, 0, 1, 1, 0, 0, 1, 1, 0, kHighPass},
          {16, 0, 2, 1, 0, 0, 2, 1, 0, kHighPass}}},
        {"noise back after none leaves the filter off",
         {{[](CDither& d) { return d.SetBusNoiseType(TarnDT_NONE, 1); }, S_OK},
          {[](CDither& d) { return d.SetBusNoiseType(TarnDT_TPDF, 1); }, S_OK}},
         {kDefault, {16, 0, 2, 0, 0, 0, 2, 0, 0, kZero}, kDefault}},
        {"a filter type that is none of the three",
         {{[](CDither& d) { return d.SetBusFilterType(Filter(5), 0); }, S_OK}},
         {{16, 0, 2, 5, 0, 0, 2, kBad, 0, kZero}, kDefault, kDefault}},
        {"a noise type that is none of the three",
         {{[](CDither& d) { return d.SetBusNoiseType(Noise(9), 1); }, S_OK}},
         {kDefault, {16, 0, 9, 2, 0, 0, kBad, 2, 0, kShapingLow}, kDefault}},
        {"options 1 and 2 have codes, others 0",
         {{[](CDither& d) { return d.SetBusDitherOption(2, 0); }, S_OK},
          {[](CDither& d) { return d.SetBusDitherOption(1, 1); }, S_OK},
          {[](CDither& d) { return d.SetBusDitherOption(3, 2); }, S_OK}},
         {{16, 0, 2, 2, 2, 0, 2, 2, 2, kShapingLow},
          {16, 0, 2, 2, 1, 0, 2, 2, 1, kShapingLow},
          {16, 0, 2, 2, 3, 0, 2, 2, 0, kShapingLow}}},
        {"a bus at or past the count changes nothing",
         {{[](CDither& d) { return d.SetBusDither(20, kBuses); }, E_FAIL},
          {[](CDither& d) { return d.SetBusDitherMode(1, kBuses); }, E_FAIL},
          {[](CDither& d) { return d.SetBusNoiseType(TarnDT_NONE, kBuses); }, E_FAIL},
          {[](CDither& d) { return d.SetBusFilterType(TarnDT_HIGHPASS, 100); }, E_FAIL},
          {[](CDither& d) { return d.SetBusDitherOption(1, kBuses + 1); }, E_FAIL}},
         {kDefault, kDefault, kDefault}},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so no setting carries over.
        DitherGraph g;
        const std::uint32_t updates = g.State().updateCounter;
        for (const Step& step : c.steps) EXPECT_EQ(step.call(g.dither), step.want);
        bool anyTaken = false;
        for (const Step& step : c.steps) anyTaken = anyTaken || step.want == S_OK;
        // The state's counter must move when at least one step was accepted and stay put when all
        // were refused. A case without steps expects no change.
        EXPECT_EQ(g.State().updateCounter != updates, anyTaken);
        for (std::uint32_t b = 0; b < kBuses; ++b) {
            SCOPED_TRACE("bus " + std::to_string(b));
            const BusWant& want = c.buses[b];
            ULONG word = 0;
            // Preset to a value that no case expects, so a getter that returned S_OK without
            // writing would be noticed.
            LONG mode = -5, option = -5;
            __tagTarnMTrDitherNoiseType noise{};
            __tagTarnMTrDitherFilterType filter{};
            EXPECT_EQ(g.dither.GetBusDither(&word, b), S_OK);
            EXPECT_EQ(g.dither.GetBusDitherMode(&mode, b), S_OK);
            EXPECT_EQ(g.dither.GetBusNoiseType(&noise, b), S_OK);
            EXPECT_EQ(g.dither.GetBusFilterType(&filter, b), S_OK);
            EXPECT_EQ(g.dither.GetBusDitherOption(&option, b), S_OK);
            EXPECT_EQ(static_cast<LONG>(word), want.word);
            EXPECT_EQ(mode, want.mode);
            EXPECT_EQ(noise, want.noise);
            EXPECT_EQ(filter, want.filter);
            EXPECT_EQ(option, want.option);
            // The same settings, now from engine memory: the table at 256 holds mode and word
            // length, the one at 260 noise, filter and taps, and the one at 228 a single option
            // code for each bus.
            EXPECT_EQ(g.BusWord(256, 64, b, 0), want.engineMode);
            EXPECT_EQ(g.BusWord(256, 64, b, 4), static_cast<std::uint32_t>(want.word));
            EXPECT_EQ(g.BusWord(260, 64, b, 0), want.engineNoise);
            EXPECT_EQ(g.BusWord(260, 64, b, 4), want.engineFilter);
            EXPECT_EQ(g.BusWord(228, 4, b, 0), want.engineOption);
            EXPECT_EQ(g.Block(b), Taps(want.block));
        }
        // The all-bus readers read bus 0.
        ULONG word = 0;
        EXPECT_EQ(g.dither.GetDither(&word), S_OK);
        EXPECT_EQ(static_cast<LONG>(word), c.buses[0].word);
        __tagTarnMTrDitherFilterType filter{};
        EXPECT_EQ(g.dither.GetFilterType(&filter), S_OK);
        EXPECT_EQ(filter, c.buses[0].filter);
    }
}

TEST(DitherModule, ReadersAnswerFalseForEveryBusFailPastTheCountAndRefuseNullOuts) {
    DitherGraph g;
    CDither& d = g.dither;
    // The 77s are marks: they must survive all the calls below, since none of those calls may
    // write.
    ULONG word = 77;
    LONG value = 77;
    __tagTarnMTrDitherNoiseType noise = Noise(77);
    __tagTarnMTrDitherFilterType filter = Filter(77);
    struct Read {
        const char* name;
        // One signature for five getters; the flag asks for the call with a null result pointer.
        std::function<HRESULT(ULONG bus, bool null)> call;
    };
    const Read reads[] = {
        {"word", [&](ULONG b, bool n) { return d.GetBusDither(n ? nullptr : &word, b); }},
        {"mode", [&](ULONG b, bool n) { return d.GetBusDitherMode(n ? nullptr : &value, b); }},
        {"noise", [&](ULONG b, bool n) { return d.GetBusNoiseType(n ? nullptr : &noise, b); }},
        {"filter", [&](ULONG b, bool n) { return d.GetBusFilterType(n ? nullptr : &filter, b); }},
        {"option", [&](ULONG b, bool n) { return d.GetBusDitherOption(n ? nullptr : &value, b); }},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        // S_FALSE counts as success in a SUCCEEDED test, yet nothing was written, so a caller that
        // asks for all buses must compare with S_OK.
        EXPECT_EQ(r.call(kAllBuses, false), S_FALSE);
        EXPECT_EQ(r.call(kBuses, false), E_FAIL);
        EXPECT_EQ(r.call(0, true), E_INVALIDARG);
        // The null pointer is reported even for kAllBuses, which would otherwise answer S_FALSE.
        EXPECT_EQ(r.call(kAllBuses, true), E_INVALIDARG);
    }
    // Nothing was written by any of them.
    EXPECT_EQ(word, 77u);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(noise, 77);
    EXPECT_EQ(filter, 77);
    EXPECT_EQ(d.GetDither(nullptr), E_INVALIDARG);
    EXPECT_EQ(d.GetNoiseType(nullptr), E_INVALIDARG);

    ULONG count = 0;
    EXPECT_EQ(d.GetBusCount(&count), S_OK);
    EXPECT_EQ(count, kBuses);
    // A null pointer gives E_FAIL here, not the E_INVALIDARG of the other getters.
    EXPECT_EQ(d.GetBusCount(nullptr), E_FAIL);
}

TEST(DitherModule, EnableDitherWritesTheHostFlagAndTheMainRecordAndRefusesBusesPastTheCount) {
    DitherGraph g;
    CDither& d = g.dither;
    LONG enabled = 5;
    for (std::uint32_t b = 0; b < kBuses; ++b) {
        // This pair of calls answers with 0 or a Win32 error code, not with an HRESULT.
        EXPECT_EQ(d.IsDitherEnabled(b, &enabled), 0);
        EXPECT_EQ(enabled, 0);
    }
    EXPECT_EQ(d.EnableDither(1, 1), 0);
    EXPECT_EQ(d.IsDitherEnabled(1, &enabled), 0);
    EXPECT_EQ(enabled, 1);
    // The flag is the third word of the bus's main record; bus 0 is read as well to show that the
    // write hit one bus.
    EXPECT_EQ(g.BusWord(256, 64, 1, 8), 1u);
    EXPECT_EQ(g.BusWord(256, 64, 0, 8), 0u);

    // kAllBuses is refused here like an index past the count, where the getters of the settings
    // answer it with S_FALSE.
    for (ULONG bus : {kBuses, kBuses + 7, kAllBuses}) {
        EXPECT_EQ(d.EnableDither(bus, 1), ERROR_BAD_ARGUMENTS);
        EXPECT_EQ(d.IsDitherEnabled(bus, &enabled), ERROR_BAD_ARGUMENTS);
    }
    EXPECT_EQ(d.IsDitherEnabled(0, nullptr), ERROR_BAD_ARGUMENTS);
    // After the refused calls bus 1 is still the one bus that is on.
    for (std::uint32_t b = 0; b < kBuses; ++b)
        EXPECT_EQ(g.BusWord(256, 64, b, 8), b == 1 ? 1u : 0u);
}

TEST(DitherModule, BeforeInitSettersFailAndNothingChanges) {
    DitherGraph g(false);
    CDither& d = g.dither;
    const std::uint32_t updates = g.State().updateCounter;
    EXPECT_EQ(d.SetDither(24), E_FAIL);
    EXPECT_EQ(d.SetBusDither(24, 0), E_FAIL);
    EXPECT_EQ(d.SetDitherMode(1), E_FAIL);
    EXPECT_EQ(d.SetNoiseType(TarnDT_NONE), E_FAIL);
    EXPECT_EQ(d.SetBusFilterType(TarnDT_HIGHPASS, 0), E_FAIL);
    EXPECT_EQ(d.SetDitherOption(1), E_FAIL);
    ULONG word = 3;
    EXPECT_EQ(d.GetBusDither(&word, 0), E_FAIL);
    EXPECT_EQ(word, 3u);
    // Returns 0 although there is no record yet, and nothing is remembered: once the module is
    // built, the flag reads 0.
    EXPECT_EQ(d.EnableDither(0, 1), 0);
    LONG enabled = 3;
    // Unlike the switch, the query does report that the module is not initialized, and it leaves
    // the result alone.
    EXPECT_EQ(d.IsDitherEnabled(0, &enabled), kHostNotInitialized);
    EXPECT_EQ(enabled, 3);
    // Accepted without a record and without effect too: the partition read after the build is the
    // full bus count, not 1.
    EXPECT_EQ(g.dither.SetBusPartition(1), 0);
    EXPECT_EQ(g.State().dither, 0u);
    // The refused calls, and the two that returned 0, must not tell the engine that something
    // changed.
    EXPECT_EQ(g.State().updateCounter, updates);

    // Built now, it holds the defaults, not what was refused.
    ASSERT_EQ(g.graph.kernel.RegisterFilter(&g.dither, EntryWord(kDitherEntryKind)), 0);
    EXPECT_EQ(d.GetBusDither(&word, 0), S_OK);
    EXPECT_EQ(word, 16u);
    EXPECT_EQ(d.IsDitherEnabled(0, &enabled), 0);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(g.RecordWord(264), kBuses);
}

// ---- rates ----------------------------------------------------------------------------------

void ExpectRateSets(DitherGraph& g, bool high) {
    // The record carries one of two families of sets: 44.1 and 48 kHz use the low one, 96 kHz the
    // high one.
    const float lowA[5] = {1.56464505f, 0.7301f, -0.411287f, -0.25f, 0.0233f};
    const float highA[5] = {2.234f, 0.553f, 0.528f, -0.273f, 0.0233f};
    const float low1[9] = {1.45f, -1.25f, 0.67f, -0.2f, 0.06f};
    const float low2[9] = {2.202739f,    -3.2097919f, 3.97011399f,   -4.40374517f, 3.66751695f,
                           -2.65633011f, 1.64408302f, -0.767122984f, 0.117737003f};
    const float high1[9] = {2.065f, -1.597f, 0.445f};
    const float high2[9] = {2.84846997f, -3.81316996f, 2.8636899f, -1.17807996f, 0.20538f};
    for (std::uint32_t i = 0; i < 5; ++i) {
        // Five floats from byte 128 end at 148, where the next word checked lies; nine from 152
        // end at 188 in the same way, and nine from 192 end at 228, where the option table's
        // handle is.
        EXPECT_EQ(g.Float(g.dither.RecordHandle(), 128 + 4 * i), high ? highA[i] : lowA[i]) << i;
    }
    // Both words halve at the high rate, from 4 to 2 and from 8 to 4.
    EXPECT_EQ(g.RecordWord(148), high ? 2u : 4u);
    EXPECT_EQ(g.RecordWord(188), high ? 4u : 8u);
    // Runs over all nine places, so the zeros behind a short set are checked too. They matter
    // after a rate change, when a longer set stood there before.
    for (std::uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(g.Float(g.dither.RecordHandle(), 152 + 4 * i), high ? high1[i] : low1[i]) << i;
        EXPECT_EQ(g.Float(g.dither.RecordHandle(), 192 + 4 * i), high ? high2[i] : low2[i]) << i;
    }
}

TEST(DitherModule, CreatedAt48kHzEveryBusHoldsTheNineCoefficients) {
    DitherGraph g;
    EXPECT_EQ(g.dither.SamplingRateHz(), 48000u);
    for (std::uint32_t b = 0; b < kBuses; ++b) EXPECT_EQ(g.Block(b), Taps(kShapingLow)) << b;
    ExpectRateSets(g, false);
}

TEST(DitherModule, CreatedAfterARateOf96kHzEveryBusHoldsTheThreeCoefficients) {
    DitherGraph g(false);
    // Taken before the module is built, unlike the dither settings, which fail then. The module
    // keeps the rate and builds its record from it.
    EXPECT_EQ(g.dither.SetSamplingRate(kRate96000), S_OK);
    ASSERT_EQ(g.graph.kernel.RegisterFilter(&g.dither, EntryWord(kDitherEntryKind)), 0);
    for (std::uint32_t b = 0; b < kBuses; ++b) EXPECT_EQ(g.Block(b), Taps(kShapingHigh)) << b;
    ExpectRateSets(g, true);
}

TEST(DitherModule, ARateChangeMovesTheSetsAndEveryBussBlockAndABadIndexKeepsThem) {
    DitherGraph g;
    // The three buses now have different filters, so the rate change can be seen to replace the
    // noise-shaping taps alone: high-pass and empty blocks are the same at both rates.
    ASSERT_EQ(g.dither.SetBusFilterType(TarnDT_HIGHPASS, 1), S_OK);
    ASSERT_EQ(g.dither.SetBusNoiseType(TarnDT_NONE, 2), S_OK);
    const std::uint32_t updates = g.State().updateCounter;
    EXPECT_EQ(g.dither.SetSamplingRate(kRate96000), S_OK);
    // The engine has to learn of new taps, so the counter moves here as it does for a setter.
    EXPECT_NE(g.State().updateCounter, updates);
    EXPECT_EQ(g.dither.SamplingRateHz(), 96000u);
    ExpectRateSets(g, true);
    EXPECT_EQ(g.Block(0), Taps(kShapingHigh));
    EXPECT_EQ(g.Block(1), Taps(kHighPass));
    EXPECT_EQ(g.Block(2), Taps(kZero));

    for (LONG bad : {99, 14, -1, 10000}) {
        SCOPED_TRACE(bad);
        // A refused index must leave the rate, both sets and the bus blocks as they were. The
        // checks compare with the 96 kHz values, which are not the defaults, so falling back to
        // the defaults would fail.
        EXPECT_EQ(g.dither.SetSamplingRate(bad), E_INVALIDARG);
        EXPECT_EQ(g.dither.SamplingRateHz(), 96000u);
        ExpectRateSets(g, true);
        EXPECT_EQ(g.Block(0), Taps(kShapingHigh));
    }

    // Going back brings nine taps where there were three, so the whole block has to be written
    // again.
    EXPECT_EQ(g.dither.SetSamplingRate(kRate44100), S_OK);
    ExpectRateSets(g, false);
    EXPECT_EQ(g.Block(0), Taps(kShapingLow));
    EXPECT_EQ(g.Block(1), Taps(kHighPass));
    EXPECT_EQ(g.Block(2), Taps(kZero));
}

// ---- the record at its byte offsets ---------------------------------------------------------

TEST(DitherModule, TheRecordHoldsItsWordsAtTheirByteOffsets) {
    DitherGraph g;
    dsp::KernelEngineState& s = g.State();
    const std::uint32_t record = g.dither.RecordHandle();
    ASSERT_NE(record, 0u);
    EXPECT_EQ(s.dither, record);

    // The record's size in bytes: the last word checked below, a table handle, lies at 356 and
    // ends at 360.
    EXPECT_EQ(g.RecordWord(0), 360u);
    EXPECT_EQ(g.RecordWord(4), 6u);
    EXPECT_EQ(g.RecordWord(8), EntryWord(kDitherEntryKind));
    EXPECT_EQ(g.RecordWord(12), kBuses);
    EXPECT_EQ(g.RecordWord(20), kBuses);
    // Both bus tables are copies of the state's bus buffers, in separate blocks.
    const std::uint32_t in = g.RecordWord(16), out = g.RecordWord(24);
    EXPECT_NE(in, 0u);
    EXPECT_NE(out, 0u);
    // Equal contents are not enough; separate blocks mean that changing one table leaves the other
    // as it is.
    EXPECT_NE(in, out);
    for (std::uint32_t b = 0; b < kBuses; ++b) {
        const std::uint32_t buffer = g.Word(s.busBuffers, 4 * b);
        EXPECT_NE(buffer, 0u);
        EXPECT_EQ(g.Word(in, 4 * b), buffer);
        EXPECT_EQ(g.Word(out, 4 * b), buffer);
    }
    EXPECT_EQ(g.RecordWord(36), g.graph.kernel.OwnerWord(&g.dither));
    EXPECT_NE(g.RecordWord(36), 0u);
    EXPECT_EQ(g.RecordWord(40), g.graph.kernel.StateHandle());
    EXPECT_EQ(g.RecordWord(48), 4u);  // 64 samples
    // 1/64 is a power of two, so the float is exact and can be compared with EXPECT_EQ.
    EXPECT_EQ(g.Float(record, 52), 1.0f / 64.0f);
    EXPECT_EQ(g.RecordWord(56), 0u);
    ExpectRateSets(g, false);
    EXPECT_EQ(g.RecordWord(264), kBuses);
    EXPECT_EQ(g.RecordWord(320), 0u);
    EXPECT_EQ(g.RecordWord(324), 0u);
    EXPECT_EQ(g.RecordWord(340), 1664525u);
    EXPECT_EQ(g.RecordWord(344), 32767u);
    EXPECT_EQ(g.RecordWord(348), 32u);
    EXPECT_EQ(g.RecordWord(352), 0u);

    // Per-bus tables: option codes, main, noise, shaper state and option state records.
    for (std::uint32_t b = 0; b < kBuses; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(g.BusWord(228, 4, b, 0), 0u);
        EXPECT_EQ(g.BusWord(256, 64, b, 0), 0u);
        EXPECT_EQ(g.BusWord(256, 64, b, 4), 16u);
        EXPECT_EQ(g.BusWord(256, 64, b, 8), 0u);
        // The rest of the 64-byte record starts at 0, from just behind the enable flag to the end.
        for (std::uint32_t o = 12; o < 64; o += 4) EXPECT_EQ(g.BusWord(256, 64, b, o), 0u);
        EXPECT_EQ(g.BusWord(260, 64, b, 0), 2u);
        EXPECT_EQ(g.BusWord(260, 64, b, 4), 2u);
        // Eight bytes of codes and nine taps end at 44; what follows must be 0.
        for (std::uint32_t o = 44; o < 64; o += 4) EXPECT_EQ(g.BusWord(260, 64, b, o), 0u);
        EXPECT_EQ(g.BusWord(332, 48, b, 0), 2u);
        EXPECT_EQ(g.BusWord(332, 48, b, 4), 1u);
        for (std::uint32_t o = 8; o < 48; o += 4) EXPECT_EQ(g.BusWord(332, 48, b, o), 0u);
        for (std::uint32_t o = 0; o < 52; o += 4) EXPECT_EQ(g.BusWord(356, 52, b, o), 0u);
    }

    // Words no one names stay 0.
    const std::pair<std::uint32_t, std::uint32_t> unnamed[] = {
        {28, 36}, {44, 48}, {60, 128}, {232, 256}, {268, 320}, {328, 332}, {336, 340}};
    for (const auto& [from, to] : unnamed) {
        // The ranges leave out their end: {28, 36} covers the words at 28 and 32.
        for (std::uint32_t o = from; o < to; o += 4) EXPECT_EQ(g.RecordWord(o), 0u) << o;
    }

    // The partition moves +264 and nothing past the bus count is taken.
    EXPECT_EQ(g.dither.SetBusPartition(2), 0);
    EXPECT_EQ(g.RecordWord(264), 2u);
    EXPECT_EQ(g.dither.SetBusPartition(kBuses + 1), ERROR_BAD_ARGUMENTS);
    EXPECT_EQ(g.RecordWord(264), 2u);
    // The full bus count is still allowed, so the upper limit is inclusive, unlike that of a bus
    // index.
    EXPECT_EQ(g.dither.SetBusPartition(kBuses), 0);
    EXPECT_EQ(g.RecordWord(264), kBuses);
}

TEST(DitherModule, TheRecordCarriesTheStudiosAudioModeCode) {
    GraphShape shape = DitherGraph::Shape();
    // The mode is set in the shape before the graph is built, and the record takes its code at the
    // build: 1 here against 0 for the default shape.
    shape.audioMode = dsp::kAudioModeDxd;
    shape.rate = 352800;
    DitherGraph g(true, shape);
    EXPECT_EQ(g.RecordWord(56), 1u);
}

// ---- build and release ----------------------------------------------------------------------

TEST(DitherModule, AnAllocatorFailingAtEachStepOfInitLeavesNothingBuilt) {
    // Not registered, so that Init can be called directly and repeatedly.
    DitherGraph g(false);
    const std::uint32_t routine = EntryWord(kDitherEntryKind);
    const std::size_t before = g.graph.memory.inner.BlocksInUse();
    for (std::uint32_t step = 1; step <= 8; ++step) {
        SCOPED_TRACE(step);
        // failAt is compared with a running count of allocations, so it has to be set relative to
        // the count so far: with step 3 the third allocation made by the next Init fails.
        g.graph.memory.failAt = g.graph.memory.allocations + step;
        EXPECT_EQ(g.dither.Init(routine), kHostOutOfMemory);
        // The blocks obtained before the failing one must have been given back: with step 8 that
        // is seven of them.
        EXPECT_EQ(g.graph.memory.inner.BlocksInUse(), before);
        EXPECT_EQ(g.State().dither, 0u);
        EXPECT_EQ(g.dither.Record(), nullptr);
        ULONG count = 9;
        // The count can be read without a record and is then 0, with S_OK, whereas a setter fails.
        EXPECT_EQ(g.dither.GetBusCount(&count), S_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(g.dither.SetDither(16), E_FAIL);
    }
    // Eight blocks is all it takes.
    g.graph.memory.failAt = 0;
    const std::uint32_t allocations = g.graph.memory.allocations;
    EXPECT_EQ(g.dither.Init(routine), 0);
    EXPECT_EQ(g.graph.memory.allocations - allocations, 8u);
    EXPECT_EQ(g.graph.memory.inner.BlocksInUse(), before + 8);
    // A second Init keeps the record it has.
    EXPECT_EQ(g.dither.Init(routine), 0);
    EXPECT_EQ(g.graph.memory.inner.BlocksInUse(), before + 8);

    // Gives back all eight blocks and clears the state's handle, so the engine is not left
    // pointing at a freed record.
    EXPECT_EQ(g.dither.Uninit(), 0);
    EXPECT_EQ(g.graph.memory.inner.BlocksInUse(), before);
    EXPECT_EQ(g.State().dither, 0u);
    EXPECT_EQ(g.dither.SetDither(16), E_FAIL);
}

TEST(DitherModule, WithoutTheMixersRecordOrAStateThereIsNothingToDither) {
    ModuleGraph graph;
    // Create rather than Build stops before the mixer's record exists, which the dither's Init
    // needs.
    ASSERT_EQ(graph.Create(DitherGraph::Shape()), 0);
    CHostDitherModule dither(&graph.kernel);
    EXPECT_EQ(dither.Init(EntryWord(kDitherEntryKind)), kHostNotInitialized);
    EXPECT_EQ(graph.kernel.State()->dither, 0u);
    graph.kernel.DestroyKernel();
    // With the kernel destroyed there is no state to look at, and Init must report that with the
    // same code.
    EXPECT_EQ(dither.Init(EntryWord(kDitherEntryKind)), kHostNotInitialized);
}

TEST(DitherModule, DestroyingTheKernelReleasesTheRecord) {
    DitherGraph g;
    const std::size_t built = g.graph.memory.inner.BlocksInUse();
    ASSERT_GT(built, 0u);
    g.graph.kernel.DestroyKernel();
    // The module has to forget its record as well, since it is destroyed after this point and must
    // not release the blocks a second time.
    EXPECT_EQ(g.dither.Record(), nullptr);
    EXPECT_EQ(g.graph.memory.inner.BlocksInUse(), 0u);
}

// ---- identity and allocator -----------------------------------------------------------------

TEST(DitherModule, IUnknownAndTheAllocatorShareOneIdentityAndReleaseNeverEndsTheModule) {
    DitherGraph g;
    // Two base classes, so these two pointers may differ in address even though they belong to one
    // object.
    ITarnDitherEx* settings = &g.dither;
    ITarnMemoryAllocator* allocator = &g.dither;
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    void* d = nullptr;
    EXPECT_EQ(settings->QueryInterface(IID_IUnknown, &a), S_OK);
    EXPECT_EQ(allocator->QueryInterface(IID_IUnknown, &b), S_OK);
    EXPECT_EQ(settings->QueryInterface(IID_ITarnMemoryAllocator, &c), S_OK);
    EXPECT_EQ(allocator->QueryInterface(IID_ITarnMemoryAllocator, &d), S_OK);
    EXPECT_NE(a, nullptr);
    // COM identifies an object by its IUnknown pointer, so the query must give the same address
    // whichever interface it starts from.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, d);
    // That address is the allocator base, so the allocator query can share it.
    EXPECT_EQ(c, static_cast<void*>(allocator));

    const IID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Preset to something other than null, to show that a failed query clears the result.
    void* none = &a;
    EXPECT_EQ(settings->QueryInterface(other, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    none = &a;
    EXPECT_EQ(allocator->QueryInterface(other, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(allocator->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // More releases than references, and still a count of 1: the module belongs to its C++ owner,
    // and reference counting does not end it.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(settings->AddRef(), 1u);
        EXPECT_EQ(allocator->Release(), 1u);
        EXPECT_EQ(settings->Release(), 1u);
    }
    ULONG count = 0;
    EXPECT_EQ(settings->GetBusCount(&count), S_OK);
    EXPECT_EQ(count, kBuses);
    EXPECT_NE(g.dither.Record(), nullptr);
}

TEST(DitherModule, ItsAllocatorHandsOutAndTakesBackTheKernelsMemory) {
    DitherGraph g;
    ITarnMemoryAllocator* allocator = &g.dither;
    LONG_PTR offset = 7;
    EXPECT_EQ(allocator->GetMappingOffset(&offset), S_OK);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(allocator->GetMappingOffset(nullptr), E_INVALIDARG);

    const std::size_t before = g.graph.memory.inner.BlocksInUse();
    void* memory = nullptr;
    ASSERT_EQ(allocator->AllocMemory(256, &memory), S_OK);
    ASSERT_NE(memory, nullptr);
    // Writes the whole block, so memory shorter than asked for is likely to show up.
    std::memset(memory, 0xA5, 256);
    EXPECT_EQ(g.graph.memory.inner.BlocksInUse(), before + 1);
    // Only a block the allocator gave goes back.
    int local = 0;
    // A foreign pointer has to be recognized and refused rather than handed to the kernel's
    // memory.
    EXPECT_EQ(allocator->FreeMemory(&local), E_INVALIDARG);
    EXPECT_EQ(allocator->FreeMemory(memory), S_OK);
    EXPECT_EQ(g.graph.memory.inner.BlocksInUse(), before);
    // Freeing null is accepted and does nothing.
    EXPECT_EQ(allocator->FreeMemory(nullptr), S_OK);

    g.graph.memory.failAt = g.graph.memory.allocations + 1;
    // Points at a local first, so the check for null proves that a failed allocation clears the
    // result.
    memory = &local;
    EXPECT_EQ(allocator->AllocMemory(64, &memory), E_OUTOFMEMORY);
    EXPECT_EQ(memory, nullptr);
    EXPECT_EQ(allocator->AllocMemory(64, nullptr), E_INVALIDARG);
    EXPECT_EQ(allocator->AllocMemory(0, &memory), E_INVALIDARG);
}

// ---- end to end -----------------------------------------------------------------------------

// The graph with its dither, run by dsp's routines: strip s feeds bus s at unity gain, bus b goes
// out through output slot 0 to its own target.
class DitherRun {
public:
    DitherRun() {
        environment_.addresses = &dsp::ProcessCoreAddressSpace();
        environment_.stages = &dsp::EngineStageRoutines();
        // The mask has one bit set, so a single core runs the graph, and the slice set below gives
        // it all strips and buses.
        instance_ = dsp::CreateKernelEngineInstance(environment_, 0b1);
        EXPECT_NE(instance_, nullptr);
        dsp::SetKernelAudioMode(instance_, dsp::kAudioModePcm);
        State().coreSlices[0] = {0, kBuses, 0, kBuses};
        for (std::uint32_t i = 0; i < kBuses; ++i) {
            sources_.push_back(NewEntry(i));
            targets_.push_back(NewEntry(i));
            // Each strip has its own source, bus and target, so a target can be compared directly
            // with the source of the same index.
            EXPECT_EQ(g.graph.inPatch.SetPatch(i, sources_[i]), 0);
            // Gain 1 with a ramp argument of 0 does not mean that the gain is there at once: the
            // test runs periods first until it is reached.
            EXPECT_EQ(g.graph.mixer.SetGainRamped(i, i, 1.0f, 0), 0);
            EXPECT_EQ(g.graph.outGain.SetMasterGainRamped(i, 1.0f, 0), 0);
            EXPECT_EQ(g.graph.outGain.SetOutputSlot(0, i, targets_[i]), 0);
        }
    }
    // The body of the destructor runs before the members go, so the instance is destroyed while
    // the graph it worked on still exists.
    ~DitherRun() { dsp::DestroyKernelEngineInstance(instance_); }

    static GraphShape Shape() {
        GraphShape shape;
        // Needs as many strips as buses for the one-to-one routing, hence a shape of its own.
        shape.strips = kBuses;
        shape.buses = kBuses;
        return shape;
    }
    dsp::KernelEngineState& State() { return *g.graph.kernel.State(); }
    float* Source(std::uint32_t i) { return Samples(sources_[i]); }
    const float* Target(std::uint32_t i) { return Samples(targets_[i]); }
    static constexpr std::uint32_t kFrame = 64;

    // One period of a sine per strip, not on any coarse grid.
    void Period() {
        for (std::uint32_t i = 0; i < kBuses; ++i) {
            float* in = Source(i);
            for (std::uint32_t k = 0; k < kFrame; ++k) {
                // The phase runs on over the periods through n_. The factor i + 1 and the shift
                // 0.3 * i give each strip a different signal, so crossed buses would be noticed,
                // and the peak of 0.6 stays clear of full scale.
                in[k] = 0.6f * static_cast<float>(std::sin(0.0123 * (n_ + k) * (i + 1) + 0.3 * i));
            }
        }
        // Cleared before the passes, so no flag from the last period is taken for one of this
        // period.
        for (std::uint32_t e : sources_) Entry(e).readFlag = Entry(e).writtenFlag = 0;
        for (std::uint32_t e : targets_) Entry(e).readFlag = Entry(e).writtenFlag = 0;
        const std::uint32_t mask = State().stageMask;
        const std::uint32_t handle = g.graph.kernel.StateHandle();
        // Input stages run before output stages, since the buses have to be filled before the
        // dither and the output gains work on them.
        ASSERT_EQ(dsp::KernelProcess(instance_, 0, handle, mask & dsp::kInputPassMask), 0);
        ASSERT_EQ(dsp::KernelProcess(instance_, 0, handle, mask & dsp::kOutputPassMask), 0);
        // Comes after both passes, which must see the same ring positions within one period.
        dsp::AdvanceKernelRings(State());
        n_ += kFrame;
    }

    DitherGraph g{true, Shape()};

private:
    std::uint32_t NewEntry(std::uint32_t index) {
        std::uint32_t buffer = 0, entry = 0;
        // The samples are allocated first because the entry stores their handle.
        g.graph.New<float>(buffer, kFrame);
        *g.graph.New<dsp::LiveEntry>(entry) =
            dsp::LiveEntry{buffer, dsp::kAudioModePcm, 0, 0, 0, dsp::kOffsetInternalBus, index};
        return entry;
    }
    // Resolved from the handle at each use, so no pointer has to be kept between periods.
    dsp::LiveEntry& Entry(std::uint32_t handle) { return *g.graph.At<dsp::LiveEntry>(handle); }
    float* Samples(std::uint32_t entry) { return g.graph.At<float>(Entry(entry).buffer, kFrame); }

    dsp::KernelEnvironment environment_;
    dsp::KernelEngineInstance* instance_ = nullptr;
    std::vector<std::uint32_t> sources_, targets_;
    std::uint64_t n_ = 0;
};

TEST(DitherModule, EndToEndAnEnabledBusLandsOnTheGridWithTpdfErrorAndADisabledOnePassesBitForBit) {
    DitherRun run;
    CDither& d = run.g.dither;
    // Unity gains are reached (the ramps are slow) before anything is compared.
    for (int p = 0; p < 40; ++p) run.Period();

    // Bus 0: plain TPDF at 16 bits; bus 1: the default noise shaping at 16 bits; bus 2: off.
    ASSERT_EQ(d.SetBusFilterType(TarnDT_NOFILTER, 0), S_OK);
    ASSERT_EQ(d.EnableDither(0, 1), 0);
    ASSERT_EQ(d.EnableDither(1, 1), 0);

    // One step at 16 bits: 15 bits below the sign give 32768 steps per unit.
    constexpr double kLsb = 1.0 / 32768.0;
    double maxError = 0.0, sumError = 0.0;
    std::uint64_t offGrid = 0, notPassed = 0, shapedOffGrid = 0, samples = 0;
    for (int p = 0; p < 200; ++p) {
        run.Period();
        for (std::uint32_t k = 0; k < DitherRun::kFrame; ++k) {
            const double in0 = run.Source(0)[k];
            const double out0 = run.Target(0)[k];
            // Scaling by a power of two is exact, so a remainder other than 0 means that the
            // sample lies between two steps.
            if (std::fmod(out0 * 32768.0, 1.0) != 0.0) ++offGrid;
            maxError = std::fmax(maxError, std::fabs(out0 - in0));
            sumError += out0 - in0;
            if (std::fmod(static_cast<double>(run.Target(1)[k]) * 32768.0, 1.0) != 0.0) {
                ++shapedOffGrid;
            }
            // Bits are compared rather than values, which also tells 0 from -0.
            if (std::bit_cast<std::uint32_t>(run.Target(2)[k]) !=
                std::bit_cast<std::uint32_t>(run.Source(2)[k])) {
                ++notPassed;
            }
            ++samples;
        }
    }
    EXPECT_EQ(offGrid, 0u);
    EXPECT_EQ(shapedOffGrid, 0u);
    EXPECT_EQ(notPassed, 0u);
    // Noise of up to one step either way and half a step of rounding make 1.5 steps, which fits
    // under this limit.
    EXPECT_LE(maxError, 2.0 * kLsb);
    // More than rounding alone would give (half an LSB), and unbiased.
    EXPECT_GT(maxError, 0.6 * kLsb);
    // The mean over 200 * 64 = 12800 samples; plain truncation would shift it by about half a step
    // and fail.
    EXPECT_LT(std::fabs(sumError / static_cast<double>(samples)), 0.1 * kLsb);

    // Disabled again, the bus passes its input bit for bit.
    ASSERT_EQ(d.EnableDither(0, 0), 0);
    // A single period is enough: switching off takes effect at the next one, with no tail of
    // noise.
    run.Period();
    for (std::uint32_t k = 0; k < DitherRun::kFrame; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(run.Target(0)[k]),
                  std::bit_cast<std::uint32_t>(run.Source(0)[k]))
            << k;
    }
}

}  // namespace
}  // namespace kivo
