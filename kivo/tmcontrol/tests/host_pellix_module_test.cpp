/*
 * Exercises the host's Pellix metering module from two sides: the calls of its COM-style
 * interface, and the record it lays out in engine memory. Most tests start from a PellixGraph,
 * which builds a kernel graph, sets a sampling rate and registers the module. Registration runs
 * the module's Init, so the rate has to be in place before it. Settings then go in through the
 * interface, and the tests compare the getters' answers with the meters, the loggers and the
 * fields of the record. Tests for an unbuilt module, a failing allocation or a displaced heap put
 * the same pieces together by hand, because they need to step in before or during Init.
 */
#include "kivo/tmcontrol/host_pellix_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "dsp/pellix/pellix.h"
#include "kivo/tmcontrol/tests/module_graph_fixture.h"

namespace kivo {
namespace {

// An entry-point kind, not a routine word: EntryWord turns it into the word that RegisterFilter
// takes and that ends up in the record's header.routine.
constexpr std::uint32_t kPellixEntry = 13;

// A sink that lives on the test's stack, so Release only counts down and never deletes. The test
// reads refs and calls to see what the module did with it, and sets answer to choose what the
// notification returns.
class Sink final : public ITarnPellixAdviseSink {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT Reserved0() override { return E_UNEXPECTED; }
    HRESULT Reserved1() override { return E_UNEXPECTED; }
    HRESULT OnPellixChange() override {
        ++calls;
        return answer;
    }
    int refs = 0;
    int calls = 0;
    HRESULT answer = S_OK;
};

// The usual starting point: a graph with eight buses and a registered module. Members are
// constructed in declaration order, so graph must stay above pellix, whose initialiser takes the
// kernel's address.
struct PellixGraph {
    explicit PellixGraph(LONG rateIndex = 6, std::uint32_t frame = 64) {
        test::GraphShape shape;
        shape.buses = 8;
        shape.frame = frame;
        EXPECT_EQ(graph.Build(shape), 0);
        // Has to come before RegisterFilter, which runs Init: Init builds the meters for the rate
        // chosen here and keeps nothing when that rate is unsupported.
        EXPECT_EQ(pellix.SetSamplingRate(rateIndex), S_OK);
        EXPECT_EQ(graph.kernel.RegisterFilter(&pellix, test::EntryWord(kPellixEntry)), 0);
    }
    ITarnPellixMetering* Face() { return &pellix; }

    test::ModuleGraph graph;
    CHostPellixMeteringModule pellix{&graph.kernel};
};

// The slot a virtual member function pointer names (Itanium: 1 + byte offset in the table).
template <class M>
std::size_t SlotOf(M member) {
    // A member function pointer is wider than one word; only its first word, which holds the table
    // position, is copied. With 8-byte pointers slot 3 is stored as 25, and (25 - 1) / 8 gives 3
    // again.
    std::uintptr_t raw = 0;
    std::memcpy(&raw, &member, sizeof(raw));
    return (raw - 1) / sizeof(void*);
}

// P is deduced from the method's signature, and P{} makes a zero or a null pointer for each
// parameter, so one helper can call methods of differing signatures. The call goes through the
// virtual table.
template <class... P>
HRESULT CallWithZeros(ITarnPellixMetering* face, HRESULT (ITarnPellixMetering::*m)(P...)) {
    return (face->*m)(P{}...);
}

// Names the methods whose answer the slot test leaves unchecked, because they do not depend on
// built meters. The strings are compared with the spelling in the method list, so a renamed method
// must be renamed here too; a name not found here is expected to answer E_POINTER.
bool WorksUnbuilt(const char* name) {
    static const char* const kConfig[] = {
        "SetSamplingRate",     "GetSamplingRate",   "GetClassID",        "SetStereoLayout",
        "GetStereoLayout",     "GetStereoLayoutTags", "SetSurroundLayout", "GetSurroundLayout",
        "GetSurroundLayoutTags", "SetStereoSource", "GetStereoSource",   "SetDownmixGains",
        "SetDownmixGain",      "GetDownmixGains",   "GetDownmixGain",    "SetAdviseSink",
        "ClearAdviseSink",     "GetLogInterval"};
    for (const char* c : kConfig)
        if (std::strcmp(c, name) == 0) return true;
    return false;
}

TEST(PellixModule, EveryMethodSitsAtItsSlotAndMeterMethodsAnswerEPointerWhileUnbuilt) {
    test::ModuleGraph graph;
    ASSERT_EQ(graph.Build(), 0);
    CHostPellixMeteringModule pellix(&graph.kernel);  // never initialised: nothing built
    ITarnPellixMetering* face = &pellix;
    int called = 0;
// Expanded once for each entry of the method list. It compares the position the list states with
// the slot the compiler assigned, so a virtual method inserted or moved in the interface fails
// here under its own name. The calls share one module, so the E_POINTER checks also rely on no
// earlier call having built the meters.
#define TARN_CHECK_SLOT(position, tag, name, params, args)                               \
    {                                                                                   \
        SCOPED_TRACE(#name);                                                            \
        EXPECT_EQ(SlotOf(&ITarnPellixMetering::name), std::size_t{position});           \
        const HRESULT hr = CallWithZeros(face, &ITarnPellixMetering::name);             \
        if (!WorksUnbuilt(#name)) { EXPECT_EQ(hr, E_POINTER); }                         \
        ++called;                                                                       \
    }
    TARN_PELLIX_METERING_METHODS(TARN_CHECK_SLOT)
#undef TARN_CHECK_SLOT
    EXPECT_EQ(called, 98);
}

TEST(PellixModule, InitLaysOutTheRecordAndHandsItToTheState) {
    PellixGraph g;
    dsp::PellixRecord* record = g.pellix.Record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(g.graph.kernel.State()->pellixMetering, g.pellix.RecordHandle());
    // A literal rather than a sizeof, so a change in the size that Init writes fails here instead
    // of passing unnoticed.
    EXPECT_EQ(record->header.size, 37568u);
    EXPECT_EQ(record->header.kind, 8u);
    EXPECT_EQ(record->header.routine, test::EntryWord(kPellixEntry));
    EXPECT_EQ(record->header.specific[0], 8u);
    EXPECT_EQ(record->header.blocksPerPeriod, 4u);
    EXPECT_NE(record->foldDownLeft, 0u);
    EXPECT_NE(record->foldDownRight, 0u);
    // All bits set marks a channel with no bus. Through the interface the same value reads back as
    // -1.
    for (std::uint32_t b : record->stereoBuses) EXPECT_EQ(b, 0xFFFFFFFFu);
    for (std::uint32_t b : record->surroundBuses) EXPECT_EQ(b, 0xFFFFFFFFu);
    ASSERT_NE(g.pellix.StereoMeter(), nullptr);
    std::uint32_t channels = 0;
    EXPECT_EQ(g.pellix.SurroundMeter()->GetChannelCount(&channels), S_OK);
    EXPECT_EQ(channels, 6u);
    // A second Init keeps the record.
    const std::uint32_t handle = g.pellix.RecordHandle();
    // The routine word 0 does no harm here: with a record already in place Init answers 0 and
    // leaves the handle as it was.
    EXPECT_EQ(g.pellix.Init(0), 0);
    EXPECT_EQ(g.pellix.RecordHandle(), handle);
}

// Fails the first allocation of the registration, then the second, and so on, each time on a fresh
// graph, until a run needs fewer allocations than the one told to fail. Each failed run must leave
// no record, no handle in the kernel state and no meter.
TEST(PellixModule, AnAllocatorFailingAtEachStepOfInitLeavesNothingBuilt) {
    for (std::uint32_t failAt = 1; failAt < 400; ++failAt) {
        test::ModuleGraph graph;
        test::GraphShape shape;
        shape.buses = 8;
        ASSERT_EQ(graph.Build(shape), 0);
        CHostPellixMeteringModule pellix(&graph.kernel);
        ASSERT_EQ(pellix.SetSamplingRate(6), S_OK);
        // The allocator counts from its creation, so the allocations made by Build are added.
        // After 20 of them, failAt 3 makes the 23rd fail, which is the third one of the
        // registration.
        graph.memory.failAt = graph.memory.allocations + failAt;
        const std::int32_t status =
            graph.kernel.RegisterFilter(&pellix, test::EntryWord(kPellixEntry));
        // Disarmed before the checks, so nothing after the registration can meet the planned
        // failure.
        graph.memory.failAt = 0;
        // The status alone does not tell success, as RegisterFilter can answer 0 although Init
        // failed; the record has to exist as well.
        if (status == 0 && pellix.Record() != nullptr) {
            // The first success at n means that n - 1 allocations were made, so this asks for at
            // least three. Fewer would mean the loop had hardly tested anything.
            EXPECT_GT(failAt, 3u);
            return;  // past the last allocation
        }
        SCOPED_TRACE(failAt);
        EXPECT_EQ(pellix.Record(), nullptr);
        EXPECT_EQ(graph.kernel.State()->pellixMetering, 0u);
        EXPECT_EQ(pellix.StereoMeter(), nullptr);
    }
    FAIL() << "Init never succeeded";
}

TEST(PellixModule, InitAtAnUnsupportedRateAnswers41AndKeepsNothing) {
    test::ModuleGraph graph;
    ASSERT_EQ(graph.Build(), 0);
    CHostPellixMeteringModule pellix(&graph.kernel);
    // Accepted because nothing is built yet; the refusal comes from Init. On a module that is
    // already built, the same index makes SetSamplingRate itself answer E_FAIL.
    ASSERT_EQ(pellix.SetSamplingRate(5), S_OK);  // 64000 Hz
    // The kernel registers the module whatever its Init answers.
    EXPECT_EQ(graph.kernel.RegisterFilter(&pellix, test::EntryWord(kPellixEntry)), 0);
    EXPECT_EQ(pellix.Record(), nullptr);
    EXPECT_EQ(graph.kernel.State()->pellixMetering, 0u);
    EXPECT_EQ(pellix.Init(0), kHostNotInitialized);
    EXPECT_EQ(pellix.Record(), nullptr);
}

// The first value of a pair goes to the stereo meter, the second to the surround meter. A value
// other than 0 or 1 leaves its meter as it was, and the call still answers S_OK.
TEST(PellixModule, PairsActOnlyForZeroAndOne) {
    PellixGraph g;
    ITarnPellixMetering* f = g.Face();
    ASSERT_EQ(f->EnableTruePeak(0, 0), S_OK);
    // Stereo goes from 0 to 1, while the 7 leaves surround at the 0 set just before.
    EXPECT_EQ(f->EnableTruePeak(1, 7), S_OK);
    EXPECT_EQ(g.pellix.StereoMeter()->Parameters().TruePeakEnable, 1);
    EXPECT_EQ(g.pellix.SurroundMeter()->Parameters().TruePeakEnable, 0);
    EXPECT_EQ(f->EnableTruePeak(-1, 1), S_OK);
    EXPECT_EQ(g.pellix.StereoMeter()->Parameters().TruePeakEnable, 1);
    EXPECT_EQ(g.pellix.SurroundMeter()->Parameters().TruePeakEnable, 1);

    // The check below depends on this: only if surround starts paused does reading 1 after
    // SetPaused(0, 2) show that the 2 changed nothing.
    ASSERT_EQ(PellixMeterParams::Initial().Paused, 1);
    EXPECT_EQ(f->SetPaused(0, 2), S_OK);
    // Neither 0 nor 1, so a getter that wrote nothing would be noticed.
    LONG a = -5, b = -5;
    EXPECT_EQ(f->GetPaused(&a, &b), S_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(f->GetPaused(&a, nullptr), E_INVALIDARG);

    EXPECT_EQ(f->SetLogPeak(2, 1), S_OK);
    EXPECT_FALSE(g.pellix.StereoLogger()->Option(10));
    EXPECT_TRUE(g.pellix.SurroundLogger()->Option(10));
    // The option also switches the meter's measurement on.
    EXPECT_EQ(g.pellix.SurroundMeter()->Parameters().PeakLogEnable, 1);
}

// Five channels, 0 to 4, form ten pairs, and each pair has its own logger option from 0 to 9.
// Several rows name the higher channel first, such as 4,3 for option 1, to show that the order
// does not matter. Equal channels and channels outside 0 to 4 are refused.
TEST(PellixModule, SurroundLogPairsAreUnordered) {
    PellixGraph g;
    struct Row {
        LONG a, b;
        int option;  // -1: refused
    };
    const Row rows[] = {{0, 2, 0}, {4, 3, 1}, {3, 0, 2}, {2, 4, 3}, {1, 0, 4}, {1, 2, 5},
                        {3, 1, 6}, {1, 4, 7}, {2, 3, 8}, {4, 0, 9}, {2, 2, -1}, {0, 5, -1},
                        {-1, 0, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << "," << r.b);
        const HRESULT hr = g.Face()->SetSurroundLogPair(1, r.a, r.b);
        if (r.option < 0) {
            EXPECT_EQ(hr, E_INVALIDARG);
        } else {
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(g.pellix.SurroundLogger()->Option(static_cast<std::uint32_t>(r.option)));
        }
    }
    // Option numbers belong to one logger: 0 is the correlation here, but the pair 0,2 on the
    // surround logger.
    EXPECT_EQ(g.Face()->SetStereoLogCorrelation(1), S_OK);
    EXPECT_TRUE(g.pellix.StereoLogger()->Option(0));
}

TEST(PellixModule, DownmixGainsTakeAtMostSixEntriesAndFillTheRestWithTheFloor) {
    PellixGraph g;
    std::vector<float> left(1000), right(1000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Each entry differs from its neighbours and from the other side, so a shifted index or
        // swapped sides would show. The first six lie between -1 and -25 dB, well above the floor.
        left[i] = -1.0f - static_cast<float>(i);
        right[i] = -20.0f - static_cast<float>(i);
    }
    // Covers none, some, exactly six and too many. Counts 7 and 1000 give the same six gains as 6,
    // yet the change counter must still go up by one for each call.
    for (ULONG count : {0u, 2u, 6u, 7u, 1000u}) {
        SCOPED_TRACE(count);
        const std::uint32_t before = g.pellix.Record()->foldDownChange;
        ASSERT_EQ(g.Face()->SetDownmixGains(count, left.data(), right.data()), S_OK);
        EXPECT_EQ(g.pellix.Record()->foldDownChange, before + 1);
        float l[6], r[6];
        ULONG n = 6;
        ASSERT_EQ(g.Face()->GetDownmixGains(&n, l, r), S_OK);
        EXPECT_EQ(n, 6u);
        for (ULONG c = 0; c < 6; ++c) {
            const float el = c < count ? left[c] : kPellixGainFloorDb;
            const float er = c < count ? right[c] : kPellixGainFloorDb;
            EXPECT_EQ(l[c], el);
            EXPECT_EQ(r[c], er);
            // The interface keeps decibels, while the record gets linear factors. The setter puts
            // them in the pending arrays, apart from the active ones.
            EXPECT_FLOAT_EQ(g.pellix.Record()->pendingLeft[c], PellixDownmixFactor(el));
            EXPECT_FLOAT_EQ(g.pellix.Record()->pendingRight[c], PellixDownmixFactor(er));
        }
    }
    EXPECT_EQ(g.Face()->SetDownmixGains(2, nullptr, right.data()), E_INVALIDARG);
    // There are two sides and six channels, so side 2 and channel 6 are the first values out of
    // range. Side 1 with channel 5, used below, is the last valid pair.
    EXPECT_EQ(g.Face()->SetDownmixGain(2, 0, 0.0f), E_INVALIDARG);
    EXPECT_EQ(g.Face()->SetDownmixGain(0, 6, 0.0f), E_INVALIDARG);
    EXPECT_EQ(g.Face()->SetDownmixGain(1, 5, -6.0f), S_OK);
    float one = 0;
    EXPECT_EQ(g.Face()->GetDownmixGain(1, 5, &one), S_OK);
    EXPECT_EQ(one, -6.0f);
    // One entry too few is refused, not answered with a shortened list.
    ULONG small = 5;
    float l[6], r[6];
    EXPECT_EQ(g.Face()->GetDownmixGains(&small, l, r), E_INVALIDARG);
}

// The factor is 10^(dB / 20): -3 dB gives 10^-0.15 = 0.708 and -6 dB gives 10^-0.3 = 0.501.
// Dividing by 10, as for power, would already give 0.501 at -3 dB. At -144.5 dB and below the
// result is exactly 0, not a tiny remainder.
TEST(PellixModule, DownmixFactorsAreAmplitudes) {
    EXPECT_NEAR(PellixDownmixFactor(-3.0f), 0.708f, 0.001f);
    EXPECT_NEAR(PellixDownmixFactor(-6.0f), 0.501f, 0.001f);
    EXPECT_EQ(PellixDownmixFactor(0.0f), 1.0f);
    EXPECT_EQ(PellixDownmixFactor(-144.5f), 0.0f);
    EXPECT_EQ(PellixDownmixFactor(-200.0f), 0.0f);
}

TEST(PellixModule, LogIntervalFollowsTheRateFamily) {
    struct Row {
        LONG index;
        ULONG interval;
    };
    // Index 3 is 96 kHz, where 14400 samples last 0.15 s. Neighbouring indexes in a family share
    // one count, and the count doubles from one family to the next.
    const Row rows[] = {{7, 7200},  {6, 7200},  {4, 14400}, {3, 14400},
                        {1, 28800}, {0, 28800}, {12, 57600}, {11, 57600}};
    PellixGraph g;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        ASSERT_EQ(g.Face()->SetSamplingRate(r.index), S_OK);
        ULONG samples = 0;
        EXPECT_EQ(g.Face()->GetLogInterval(&samples), S_OK);
        EXPECT_EQ(samples, r.interval);
        ULONG bits = 0;
        // Copies the field's bits without converting the value, so the check is that the record
        // holds the integer count itself, whatever type the field is declared with.
        std::memcpy(&bits, &g.pellix.Record()->stereoLogger.intervalLength, 4);
        EXPECT_EQ(bits, r.interval);
    }
    EXPECT_EQ(g.Face()->GetLogInterval(nullptr), E_INVALIDARG);
}

TEST(PellixModule, ARateChangeRebuildsWithLayoutsNoneAndTheDefaultDownmix) {
    PellixGraph g;
    ITarnPellixMetering* f = g.Face();
    // This and the settings below all differ from the defaults, so each check after the rate
    // change can tell a reset from a value that was merely kept.
    const LONG stereo[2] = {0, 1};
    const LONG surround[6] = {2, 3, 4, 5, 6, 7};
    ASSERT_EQ(f->SetStereoLayout(2, stereo, 10, 11), S_OK);
    ASSERT_EQ(f->SetSurroundLayout(6, surround, 12, 13), S_OK);
    ASSERT_EQ(f->SetStereoSource(1), S_OK);
    const float zeros[6] = {};
    ASSERT_EQ(f->SetDownmixGains(6, zeros, zeros), S_OK);
    ASSERT_EQ(f->EnablePeak(1, 1), S_OK);

    ASSERT_EQ(f->SetSamplingRate(3), S_OK);  // 96 kHz
    FLOAT rate = 0;
    EXPECT_EQ(f->GetSamplingRate(&rate), S_OK);
    EXPECT_EQ(rate, 96000.0f);
    LONG buses[6] = {};
    ULONG count = 2;
    ASSERT_EQ(f->GetStereoLayout(&count, buses), S_OK);
    EXPECT_EQ(buses[0], -1);
    EXPECT_EQ(buses[1], -1);
    count = 6;
    ASSERT_EQ(f->GetSurroundLayout(&count, buses), S_OK);
    for (LONG b : buses) EXPECT_EQ(b, -1);
    LONG t1 = 0, t2 = 0;
    EXPECT_EQ(f->GetStereoLayoutTags(&t1, &t2), S_OK);
    EXPECT_EQ(t1, -1);
    EXPECT_EQ(t2, -1);
    LONG source = 5;
    EXPECT_EQ(f->GetStereoSource(&source), S_OK);
    EXPECT_EQ(source, 0);
    EXPECT_EQ(g.pellix.Record()->foldDownEnable, 0u);
    float l[6], r[6];
    count = 6;
    ASSERT_EQ(f->GetDownmixGains(&count, l, r), S_OK);
    // The left side takes channel 0 at 0 dB, channel 1 at -3 and channel 3 at -6; the right side
    // takes 2, 1 and 4 in the same way. Channel 5 sits at the floor on both sides, so it reaches
    // neither.
    const float expectLeft[6] = {0, -3, -144.5f, -6, -144.5f, -144.5f};
    const float expectRight[6] = {-144.5f, -3, 0, -144.5f, -6, -144.5f};
    const float activeLeft[6] = {1.0f, 0.708f, 0, 0.501f, 0, 0};
    const float activeRight[6] = {0, 0.708f, 1.0f, 0, 0.501f, 0};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(l[c], expectLeft[c]);
        EXPECT_EQ(r[c], expectRight[c]);
        // Checks the active factors, not the pending ones: after a rebuild the default downmix is
        // already in force.
        EXPECT_NEAR(g.pellix.Record()->activeLeft[c], activeLeft[c], 0.001f);
        EXPECT_NEAR(g.pellix.Record()->activeRight[c], activeRight[c], 0.001f);
    }
    // Equal counters mean that no change of the downmix is still waiting to be applied.
    EXPECT_EQ(g.pellix.Record()->foldDownApplied, g.pellix.Record()->foldDownChange);
    // The meters are new: the peak switch is back to its initial value.
    EXPECT_EQ(g.pellix.StereoMeter()->Parameters().PeakEnable,
              PellixMeterParams::Initial().PeakEnable);
    std::uint32_t hz = 0;
    EXPECT_EQ(g.pellix.StereoMeter()->GetSamplingRate(&hz), S_OK);
    EXPECT_EQ(hz, 96000u);

    // An unsupported rate leaves the meters unbuilt until a supported one comes.
    EXPECT_EQ(f->SetSamplingRate(5), E_FAIL);
    EXPECT_EQ(f->EnablePeak(1, 1), E_POINTER);
    EXPECT_EQ(f->SetSamplingRate(6), S_OK);
    EXPECT_EQ(f->EnablePeak(1, 1), S_OK);
}

// A layout must come with exactly two or six entries. A new layout is stored before the sink is
// told, so a sink that objects changes the answer of the call but not the stored layout.
TEST(PellixModule, LayoutsCheckTheirCountAndAFailingSinkKeepsTheChange) {
    PellixGraph g;
    ITarnPellixMetering* f = g.Face();
    const LONG stereo[2] = {0, 1};
    EXPECT_EQ(f->SetStereoLayout(3, stereo, 0, 0), E_INVALIDARG);
    EXPECT_EQ(f->SetStereoLayout(2, nullptr, 0, 0), E_INVALIDARG);
    EXPECT_EQ(f->SetSurroundLayout(2, stereo, 0, 0), E_INVALIDARG);
    ULONG count = 1;
    LONG out[2];
    EXPECT_EQ(f->GetStereoLayout(&count, out), E_INVALIDARG);
    EXPECT_EQ(f->GetStereoLayout(nullptr, out), E_INVALIDARG);
    // A count of 0 with no buffer asks for the size: the call succeeds and writes 2 to count. A
    // count of 1, as above, is an error.
    count = 0;
    EXPECT_EQ(f->GetStereoLayout(&count, nullptr), S_OK);
    EXPECT_EQ(count, 2u);

    Sink sink;
    EXPECT_EQ(f->SetAdviseSink(nullptr), E_INVALIDARG);
    ASSERT_EQ(f->SetAdviseSink(&sink), S_OK);
    EXPECT_EQ(sink.refs, 1);
    // Only one sink is held at a time. Even the same one is refused until ClearAdviseSink has run.
    EXPECT_EQ(f->SetAdviseSink(&sink), E_FAIL);
    // The value 1 is S_FALSE, which counts as success in COM, yet the setter turns it into E_FAIL.
    sink.answer = 1;
    EXPECT_EQ(f->SetStereoLayout(2, stereo, 7, 8), E_FAIL);
    EXPECT_EQ(sink.calls, 1);
    count = 2;
    ASSERT_EQ(f->GetStereoLayout(&count, out), S_OK);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(g.pellix.Record()->stereoBuses[1], 1u);
    // Nothing changed: no notification.
    EXPECT_EQ(f->SetStereoLayout(2, stereo, 7, 8), S_OK);
    EXPECT_EQ(sink.calls, 1);
    sink.answer = S_OK;
    // The sink is declared after g and is destroyed before it, so the module has to give up its
    // pointer here.
    EXPECT_EQ(f->ClearAdviseSink(), S_OK);
    EXPECT_EQ(sink.refs, 0);
    EXPECT_EQ(f->ClearAdviseSink(), E_FAIL);
}

TEST(PellixModule, ReadingsTakeCountsTwoAndSixOrWithTheTotalThreeAndSeven) {
    PellixGraph g;
    ITarnPellixMetering* f = g.Face();
    // Seven floats hold the largest accepted count, six channels and the total. The getters take
    // the address of a buffer pointer, hence pa and pb.
    float a[7], b[7], secs = 0;
    float* pa = a;
    float* pb = b;
    float* none = nullptr;
    for (ULONG count : {2u, 6u}) EXPECT_EQ(f->GetPeakValues(count, &pa, &pb, &secs), S_OK);
    for (ULONG count : {0u, 3u, 7u}) EXPECT_EQ(f->GetRmsValues(count, &pa, &pb, &secs), E_INVALIDARG);
    // Only the first buffer is required; the others may be null when the caller does not want
    // them.
    for (ULONG count : {2u, 3u, 6u, 7u})
        EXPECT_EQ(f->GetMomentaryValues(count, &pa, nullptr, nullptr), S_OK);
    EXPECT_EQ(f->GetShortTermValues(4, &pa, &pb, &secs), E_INVALIDARG);
    EXPECT_EQ(f->GetTruePeakValues(2, &none, &pb, &secs), E_INVALIDARG);

    std::vector<float> hist(2048);
    float* ph = hist.data();
    float largest = 0;
    EXPECT_EQ(f->UpdateLoudnessHistograms(1, 1), S_OK);
    EXPECT_EQ(f->GetMomentaryHistogram(64, &ph, &largest, nullptr, nullptr), S_OK);
    // A missing pointer to the buffer pointer is E_INVALIDARG, but a null buffer behind it, as
    // with none below, is E_FAIL. The channel readings above answer E_INVALIDARG for a null
    // buffer.
    EXPECT_EQ(f->GetMomentaryHistogram(64, nullptr, &largest, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(f->GetShortTermHistogram(0, &ph, nullptr, nullptr, nullptr), E_FAIL);
    // Asks for one value more than hist can hold, so the call has to refuse before it writes.
    EXPECT_EQ(f->GetShortTermHistogram(2049, &ph, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(f->GetShortTermHistogram(16, &none, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(f->GetStereoScope(nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
}

// 5.1 with only the centre at full scale folds to -3 dB on both sides.
TEST(PellixModule, TheDefaultDownmixPutsTheCentreAtMinus3DbOnBothSides) {
    // Calls the fold-down routine directly on the record as Init left it, so the default factors
    // must be active without any setter having run.
    PellixGraph g;
    dsp::PellixRecord* record = g.pellix.Record();
    std::vector<float> centre(64, 1.0f), silence(64, 0.0f);
    dsp::PellixInputs inputs{};
    // Five channels share one silent buffer, so the output can only come from channel 1: 1.0 times
    // 0.708 on each side.
    for (auto& in : inputs) in = silence.data();
    inputs[1] = centre.data();
    ASSERT_EQ(dsp::FoldDownSixToTwo(dsp::ProcessCoreAddressSpace(), record, inputs, 64), 64);
    // The record stores the outputs as handles, which have to be mapped before the host can read
    // them.
    const float* left = g.graph.At<float>(record->foldDownLeft, 64);
    const float* right = g.graph.At<float>(record->foldDownRight, 64);
    for (int i = 0; i < 64; ++i) {
        EXPECT_NEAR(left[i], 0.708f, 0.001f);
        EXPECT_NEAR(right[i], 0.708f, 0.001f);
    }
}

// COM requires that asking any interface of an object for IUnknown gives the same pointer. Here
// that pointer is the allocator face, also when the question is put to the metering face.
TEST(PellixModule, InterfacesAnswerOneIdentityAndCountsNeverEndTheModule) {
    PellixGraph g;
    void* unknown = nullptr;
    void* allocator = nullptr;
    void* metering = nullptr;
    EXPECT_EQ(g.pellix.QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(g.pellix.QueryInterface(IID_ITarnMemoryAllocator, &allocator), S_OK);
    EXPECT_EQ(g.pellix.QueryInterface(IID_ITarnPellixMetering, &metering), S_OK);
    EXPECT_EQ(unknown, allocator);
    EXPECT_EQ(metering, static_cast<ITarnPellixMetering*>(&g.pellix));
    void* back = nullptr;
    EXPECT_EQ(static_cast<ITarnPellixMetering*>(metering)->QueryInterface(IID_IUnknown, &back),
              S_OK);
    EXPECT_EQ(back, unknown);
    // back still holds the pointer from the call above, so the null check proves that a refused
    // query clears it.
    EXPECT_EQ(g.pellix.QueryInterface(IID_IDataUnitArray, &back), E_NOINTERFACE);
    EXPECT_EQ(back, nullptr);
    // Release and AddRef both answer 1 although four queries have succeeded and none was given
    // back: the count is constant, and the test that holds the module decides how long it lives.
    EXPECT_EQ(g.Face()->Release(), 1u);
    EXPECT_EQ(g.Face()->AddRef(), 1u);
    GUID id{};
    EXPECT_EQ(g.Face()->GetClassID(&id), S_OK);
    EXPECT_EQ(id.Data1, 0x1CAF25E4u);
    EXPECT_EQ(id.Data4[7], 0xB2);
}

// Engine memory whose core addresses lie above this process's mapping of it, as Vorak's heap
// may: the 32-bit offset wraps, only the pointer-sized one reaches a block by addition.
class RaisedHeap final : public CHostBaseMemoryAllocator {
public:
    static constexpr std::uint32_t kCoreBase = 0xF0000000u;

    // Hands out rising addresses on 16-byte boundaries and never reuses freed space. From next_ =
    // 16 a request for 100 bytes gets handle 0xF0000010 and moves next_ to 116, so the next block
    // starts at 128, handle 0xF0000080. An empty request or a full heap gives 0.
    std::uint32_t Alloc(std::uint32_t size) override {
        const std::uint64_t at = (next_ + 15) & ~std::uint64_t{15};
        if (size == 0 || at + size > memory_.size()) return 0;
        next_ = at + size;
        // Does not lose bits: the heap is 16 MiB, so the highest handle stays below 0xF1000000.
        const auto handle = static_cast<std::uint32_t>(kCoreBase + at);
        live_[handle] = size;
        return handle;
    }
    void Free(std::uint32_t handle) override { live_.erase(handle); }
    // Accepts a handle inside a block as well as at its start. It steps back to the last block
    // that begins at or before the handle, then requires the whole range to fit. In a 100-byte
    // block at 0xF0000010, handle 0xF0000020 lies 16 bytes in and may map up to 84. Freed blocks
    // give null.
    void* Map(std::uint32_t handle, std::size_t bytes) override {
        auto it = live_.upper_bound(handle);
        if (it == live_.begin()) return nullptr;
        --it;
        const std::uint64_t into = std::uint64_t{handle} - it->first;
        if (into >= it->second || bytes > it->second - into) return nullptr;
        return memory_.data() + (handle - kCoreBase);
    }
    // Keeps only the low 32 bits of the distance, so adding it to a handle cannot rebuild a 64-bit
    // pointer. GetHostOffset gives the full distance.
    std::uint32_t GetOffset() override {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(memory_.data())) -
               kCoreBase;
    }
    bool GetHostOffset(std::intptr_t* offset) override {
        *offset = reinterpret_cast<std::intptr_t>(memory_.data()) -
                  static_cast<std::intptr_t>(kCoreBase);
        return true;
    }
    std::uint32_t AllocLarge(std::uint32_t size) override { return Alloc(size); }
    void FreeLarge(std::uint32_t handle) override { Free(handle); }

    // Counts blocks, not bytes, so equal values before and after a rebuild mean that as many
    // blocks were taken as were given back.
    std::size_t Live() const { return live_.size(); }

private:
    // Never resized, because mapped pointers and the offsets handed out all rest on its address.
    std::vector<std::byte> memory_ = std::vector<std::byte>(std::size_t{16} << 20);
    std::uint64_t next_ = 16;
    // Size of each live block by its handle. Map needs the ordering to find the block around an
    // address.
    std::map<std::uint32_t, std::uint32_t> live_;
};

TEST(PellixModule, MetersAndLoggersReachTheRecordWhenTheEngineHeapLiesAboveTheHostsMapping) {
    // Declared before graph, so it outlives the kernel that allocates from it.
    RaisedHeap heap;
    test::ModuleGraph graph;
    // Create passes this to the kernel, so it has to be set before Build.
    graph.engineMemory = &heap;
    test::GraphShape shape;
    shape.buses = 8;
    ASSERT_EQ(graph.Build(shape), 0);
    CHostPellixMeteringModule pellix(&graph.kernel);
    ASSERT_EQ(pellix.SetSamplingRate(6), S_OK);
    ASSERT_EQ(graph.kernel.RegisterFilter(&pellix, test::EntryWord(kPellixEntry)), 0);
    dsp::PellixRecord* record = pellix.Record();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(heap.Map(pellix.RecordHandle(), sizeof(dsp::PellixRecord)), record);
    LONG_PTR offset = 0;
    ASSERT_EQ(pellix.GetMappingOffset(&offset), S_OK);
    // The handle is widened before the addition; in 32 bits the sum would wrap and miss the
    // record.
    EXPECT_EQ(reinterpret_cast<dsp::PellixRecord*>(
                  static_cast<std::intptr_t>(pellix.RecordHandle()) + offset),
              record);
    ASSERT_NE(pellix.StereoMeter(), nullptr);
    EXPECT_EQ(pellix.StereoMeter()->Block(), &record->stereo);
    EXPECT_EQ(pellix.SurroundMeter()->Block(), &record->surround);
    EXPECT_EQ(pellix.StereoLogger()->Record(), &record->stereoLogger);
    EXPECT_EQ(pellix.SurroundLogger()->Record(), &record->surroundLogger);
    // Settings land in the record the engine reads.
    EXPECT_EQ(pellix.StereoLogger()->SetOption(12, true), S_OK);
    EXPECT_EQ(record->stereoLogger.groupEnables[12], 1u);
    EXPECT_EQ(record->stereo.tpLogEnable, 1u);
    // The meters' storage goes back through the module's allocator face and is laid out again.
    const std::size_t built = heap.Live();
    // The rebuild keeps the record itself: the logger checked below still points into the same
    // one.
    ASSERT_EQ(pellix.SetSamplingRate(7), S_OK);
    EXPECT_EQ(heap.Live(), built);
    EXPECT_EQ(pellix.SurroundLogger()->Record(), &record->surroundLogger);
    EXPECT_EQ(pellix.Uninit(), 0);
    const std::size_t released = heap.Live();
    EXPECT_LT(released, built);
    // Init after Uninit has to build everything again. The second round must reach the same two
    // block counts, so a block lost in either direction would show. The old record pointer is not
    // used from here on.
    EXPECT_EQ(pellix.Init(test::EntryWord(kPellixEntry)), 0);
    EXPECT_EQ(heap.Live(), built);
    EXPECT_EQ(pellix.Uninit(), 0);
    EXPECT_EQ(heap.Live(), released);
}

TEST(PellixModule, UninitClearsTheStateAndDestroyingTheKernelReleasesTheRecord) {
    PellixGraph g;
    ASSERT_NE(g.pellix.Record(), nullptr);
    // Uninit also clears the handle in the kernel state, so the state no longer names a record,
    // and the metering calls go back to E_POINTER as before the first Init.
    EXPECT_EQ(g.pellix.Uninit(), 0);
    EXPECT_EQ(g.graph.kernel.State()->pellixMetering, 0u);
    EXPECT_EQ(g.pellix.Record(), nullptr);
    EXPECT_EQ(g.Face()->EnablePeak(1, 1), E_POINTER);
}

}  // namespace
}  // namespace kivo
