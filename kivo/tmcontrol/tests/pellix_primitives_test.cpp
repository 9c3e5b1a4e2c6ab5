// The meters' filter and vector routines over engine memory: refusals leave nothing allocated,
// the cascade and the interpolator compute what their definitions say, and the vector routines
// keep their sign and status rules.

#include "kivo/tmcontrol/pellix_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/pellix/pellix_records.h"
#include "kivo/tmcontrol/tarn_allocator_list.h"
#include "kivo/tmcontrol/tests/pellix_test_memory.h"

namespace kivo {
namespace {

using namespace kivo::pellix;

// Gives each test its own arena and an allocator over it. The arena is declared first because the
// allocator keeps using it, and its counters let a test prove that a refusal or a failure leaked
// nothing.
class PellixPrimitives : public ::testing::Test {
protected:
    PellixPrimitives() {
        LONG_PTR offset = 0;
        arena.GetMappingOffset(&offset);
        memory = CTarnAllocatorList(&arena, offset);
    }
    test::ArenaAllocator arena;
    CTarnAllocatorList memory;
};

TEST_F(PellixPrimitives, CascadeRefusalsLeaveNothingAllocated) {
    // Starts at a junk value, so the zero after the refusal shows that a failed creation clears
    // the caller's address.
    std::uint32_t cascade = 7;
    // Each section is b0 b1 b2 a0 a1 a2. Only the second has a0 = 0, so the table is refused with
    // two sections but is valid with one, which the later calls rely on.
    const float zeroA0[12] = {1, 0, 0, 1, 0, 0, /* second section */ 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(CreateCascade(&cascade, zeroA0, 2, nullptr, &memory), kZeroA0);
    EXPECT_EQ(cascade, 0u);
    EXPECT_EQ(CreateCascade(&cascade, zeroA0, 0, nullptr, &memory), kBadSections);
    EXPECT_EQ(CreateCascade(&cascade, nullptr, 1, nullptr, &memory), kNullPointer);
    EXPECT_EQ(CreateCascade(&cascade, zeroA0, 1, nullptr, nullptr), kNullPointer);
    EXPECT_EQ(arena.allocations, 0u);

    for (unsigned failing = 1; failing <= 3; ++failing) {
        // failAt counts from the arena's running total, so each pass fails the first, second or
        // third allocation of a new cascade. The blocks obtained before the failure must all be
        // given back.
        arena.failAt = arena.allocations + failing;
        EXPECT_EQ(CreateCascade(&cascade, zeroA0, 1, nullptr, &memory), kNoMemory) << failing;
        EXPECT_EQ(arena.Live(), 0u) << failing;
    }
    EXPECT_EQ(arena.badFrees, 0);
}

TEST_F(PellixPrimitives, CascadeFiltersWithPersistentStateAndFreesItself) {
    // b0 = 1 alone (given as 2 over a0 = 2) passes the signal unchanged.
    std::uint32_t unity = 0;
    const float identity[6] = {2, 0, 0, 2, 0, 0};
    ASSERT_EQ(CreateCascade(&unity, identity, 1, nullptr, &memory), kOk);
    auto* header = memory.MapObjects<dsp::PellixCascade>(unity);
    EXPECT_EQ(header->tag, 1u);
    EXPECT_EQ(header->sizeCheck, 28u + 12u);
    EXPECT_EQ(header->sections, 1);
    std::vector<float> signal = {0.5f, -1.0f, 0.25f, 3.0f, -0.0f, 1e-20f};
    std::vector<float> out(signal.size());
    EXPECT_EQ(CopyAndFilter(signal.data(), out.data(), 6, unity, memory), kOk);
    EXPECT_EQ(out, signal);

    // y = x + 0.5 y[-1], run over two calls: the state carries across.
    std::uint32_t pole = 0;
    // The feedback coefficient is stored with the sign of the denominator, so -0.5 adds half of
    // the previous output. The impulse gives 1, 0.5, then 0.25 and 0.125 in the second call,
    // although its input is silent.
    const float onePole[6] = {1, 0, 0, 1, -0.5f, 0};
    ASSERT_EQ(CreateCascade(&pole, onePole, 1, nullptr, &memory), kOk);
    float first[2] = {1, 0};
    float second[2] = {0, 0};
    ASSERT_EQ(RunCascade(first, 2, pole, memory), kOk);
    ASSERT_EQ(RunCascade(second, 2, pole, memory), kOk);
    EXPECT_FLOAT_EQ(first[1], 0.5f);
    EXPECT_FLOAT_EQ(second[0], 0.25f);
    EXPECT_FLOAT_EQ(second[1], 0.125f);
    EXPECT_EQ(RunCascade(first, 0, pole, memory), kBadCount);

    EXPECT_EQ(FreeCascade(pole, &memory), kOk);
    EXPECT_EQ(FreeCascade(unity, &memory), kOk);
    EXPECT_EQ(arena.Live(), 0u);
    EXPECT_EQ(arena.badFrees, 0);
    // A damaged header is refused without touching what it names.
    const std::uint32_t junk = memory.Allocate(sizeof(dsp::PellixCascade));
    *memory.MapObjects<dsp::PellixCascade>(junk) = {1, 99, 0, 0, 1};
    // The size check does not match the section count, so both running and freeing stop at the
    // header.
    EXPECT_EQ(RunCascade(first, 2, junk, memory), kBadHeader);
    EXPECT_EQ(FreeCascade(junk, &memory), kBadHeader);
}

TEST_F(PellixPrimitives, InterpolatorSplitsTapsIntoPhases) {
    std::vector<float> taps(48);
    // Each tap has its own value, so an output sample tells which tap made it.
    for (int i = 0; i < 48; ++i) taps[i] = static_cast<float>(i + 1);
    std::uint32_t filter = 0;
    ASSERT_EQ(CreateInterpolator(48, &filter, 4, taps.data(), 2.0f, &memory), kOk);
    auto* f = memory.MapObjects<dsp::PellixInterpolator>(filter);
    EXPECT_EQ(f->phases, 4u);
    // The 48 taps split into 4 phases of 12, and the delay line needs one entry per tap of a
    // phase.
    EXPECT_EQ(f->tapsPerPhase, 12u);
    EXPECT_EQ(f->sizeCheck, (48u + 12u) * 4 + 16);

    // An impulse brings out the coefficients in index order: phase p of tap t at p + 4 t.
    float input[10] = {1};
    float output[40] = {};
    int produced = 0;
    ASSERT_EQ(RunInterpolator(4, 12, memory.MapObjects<float>(f->coefficients, 48),
                              memory.MapObjects<float>(f->delay, 12), 10, input, output, &produced),
              kOk);
    EXPECT_EQ(produced, 40);
    // Ten inputs give 40 outputs, which reach taps 0 to 39. The factor 2 is the gain passed at
    // creation; it is already in the stored coefficients, since the run is given no gain.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(output[i], 2.0f * (i + 1)) << i;
    EXPECT_EQ(FreeInterpolator(&memory, filter), kOk);
    EXPECT_EQ(arena.Live(), 0u);

    const unsigned before = arena.allocations;
    // 50 taps don't divide by 4, one phase is too few, and counts must be positive. These are
    // refused before anything is allocated.
    for (const auto& [count, phases] : {std::pair{50, 4}, {48, 1}, {0, 4}, {-4, 4}}) {
        EXPECT_EQ(CreateInterpolator(count, &filter, phases, taps.data(), 1.0f, &memory),
                  kInterpolatorFailed)
            << count << "/" << phases;
    }
    EXPECT_EQ(arena.allocations, before);
    // Failing the third allocation checks that the two before it are released.
    arena.failAt = arena.allocations + 3;
    EXPECT_EQ(CreateInterpolator(48, &filter, 4, taps.data(), 1.0f, &memory), kInterpolatorFailed);
    EXPECT_EQ(arena.Live(), 0u);
    EXPECT_EQ(arena.badFrees, 0);
}

TEST_F(PellixPrimitives, VectorRoutinesKeepSignsAndStatus) {
    float values[5] = {-0.0f, -2.5f, 3.0f, 0.0f, -1e-30f};
    ASSERT_EQ(AbsVector(values, 5), kOk);
    // Negative zero keeps its sign bit, so a routine that simply cleared the bit would not meet
    // this rule.
    EXPECT_TRUE(std::signbit(values[0]));
    EXPECT_EQ(values[1], 2.5f);
    EXPECT_EQ(values[2], 3.0f);
    EXPECT_FALSE(std::signbit(values[3]));
    EXPECT_EQ(values[4], 1e-30f);
    EXPECT_EQ(AbsVector(values, 0), kBadCount);
    EXPECT_EQ(AbsVector(nullptr, 5), kNullPointer);

    float up[6] = {};
    int count = 0;
    const float two[2] = {1, 2};
    EXPECT_EQ(Upsample(two, 2, up, &count, 0, 0), kBadStep);
    // Phases run from 0 to step - 1, so phase 3 of step 3 is one too far.
    EXPECT_EQ(Upsample(two, 2, up, &count, 3, 3), kBadPhase);
    ASSERT_EQ(Upsample(two, 2, up, &count, 3, 1), kOk);
    EXPECT_EQ(count, 6);
    // Input n lands at n x 3 + 1, that is at 1 and 4, with zeros between.
    const float expected[6] = {0, 1, 0, 0, 2, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(up[i], expected[i]) << i;

    float largest = 0;
    EXPECT_EQ(MaxVector(expected, 6, &largest), kOk);
    EXPECT_EQ(largest, 2.0f);
    EXPECT_EQ(DotProduct(2, two, two), 5.0f);
    // An empty product is the empty sum, 0, and not an error.
    EXPECT_EQ(DotProduct(0, two, two), 0.0f);
}

}  // namespace
}  // namespace kivo
