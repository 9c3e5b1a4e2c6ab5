/*
 * Checks the arithmetic behind value controls: mapping between values and pixels, knob geometry,
 * rounding, overflow-proof scaling, fast logarithms and powers, decibels and a logarithmic
 * frequency axis. The tests share constants but no mutable state, so they can run in any order.
 * Most run a table of inputs through a function, and the mapping tests also send results back
 * through the inverse. Much of the weight lies on the edges, where empty ranges, zero divisors,
 * NaN and overflow must give a defined result. Exact comparisons mark results that are promised
 * exactly, while tolerances mark approximations.
 */
#include "tarn/ui/kit/model/mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace tarn::ui;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// The knob's own arc: vmax down-right at -45 degrees, vmin down-left at 225 degrees.
constexpr float kKnobRange = 4.712389f;
constexpr float kKnobStart = -0.7853982f;
// This equals kKnobStart + kKnobRange, and kKnobAtCentre equals kKnobStart plus half the range.
// KnobPoint takes start and range while KnobPointCurve takes the three angles, so these constants
// must change together or the two stop describing one arc.
constexpr float kKnobAtMin = 3.9269907f;
constexpr float kKnobAtCentre = 1.5707963f;

// One row of a linear mapping, checked in float and, with the same integral arguments, in 64 bits.
struct LinearCase {
    // The input: a value when mapping to a position, a position when mapping back.
    float from;
    // +1 runs vmin to vmax along the axis, -1 runs it reversed.
    int direction;
    float vmin, vmax, p0, p1, expected;
};
using FloatMapping = float (*)(float, int, float, float, float, float);
using WideMapping = std::int64_t (*)(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                     std::int64_t, std::int64_t);

// Both versions are held to one expected result, and the casts to 64 bits drop any fraction. Rows
// must therefore use whole numbers and divide evenly; quotients that truncate are tested
// separately below.
void CheckLinear(FloatMapping map, WideMapping map64, const LinearCase& c) {
    EXPECT_FLOAT_EQ(map(c.from, c.direction, c.vmin, c.vmax, c.p0, c.p1), c.expected)
        << c.from << " dir " << c.direction << " in [" << c.vmin << ", " << c.vmax << "]";
    const auto wide = [](float v) { return static_cast<std::int64_t>(v); };
    EXPECT_EQ(map64(wide(c.from), c.direction, wide(c.vmin), wide(c.vmax), wide(c.p0), wide(c.p1)),
              wide(c.expected))
        << c.from << " dir " << c.direction << " (64-bit)";
}

// The result is an offset from p0: 5 in 0..10 over 100..300 gives 5 / 10 * 200 = 100, not 200.
// With a negative vmin, -5 in -10..10 over 100 pixels gives 5 / 20 * 100 = 25. An empty range
// gives 0 in both directions instead of dividing by zero.
TEST(LinearMappingTest, ValueToPositionBothDirections) {
    const LinearCase cases[] = {
        {5, +1, 0, 10, 0, 200, 100},   {5, -1, 0, 10, 0, 200, 100}, {0, +1, 0, 10, 0, 200, 0},
        {10, +1, 0, 10, 0, 200, 200},  {0, -1, 0, 10, 0, 200, 200}, {10, -1, 0, 10, 0, 200, 0},
        {5, +1, 0, 10, 100, 300, 100},                            // measured from p0
        {-5, +1, -10, 10, 0, 100, 25}, {3, +1, 3, 3, 0, 200, 0},  // an empty range
        {3, -1, 3, 3, 0, 200, 0},
    };
    for (const LinearCase& c : cases)
        CheckLinear(ValueToPositionLinear, ValueToPositionLinear64, c);
}

// Forwards, 25 of 100 pixels over -10..10 gives -10 + 25 / 100 * 20 = -5. Reversed, the distance
// is taken off vmax, so position 200 of 200 gives 10 - 10 = 0.
TEST(LinearMappingTest, PositionToValueBothDirections) {
    const LinearCase cases[] = {
        {100, +1, 0, 10, 0, 200, 5}, {100, -1, 0, 10, 0, 200, 5}, {200, -1, 0, 10, 0, 200, 0},
        {0, -1, 0, 10, 0, 200, 10},  {40, +1, 0, 10, 0, 200, 2},  {25, +1, -10, 10, 0, 100, -5},
        {7, +1, 2, 10, 50, 50, 2},   // an empty span: the start of the axis
        {7, -1, 2, 10, 50, 50, 10},  // which is vmax when reversed
    };
    for (const LinearCase& c : cases)
        CheckLinear(PositionToValueLinear, PositionToValueLinear64, c);
}

TEST(LinearMappingTest, SixtyFourBitTruncatesAndSaturates) {
    // 1 * 200 / 3 = 66.67 truncates; -1 * 200 / 3 toward zero.
    EXPECT_EQ(ValueToPositionLinear64(1, +1, 0, 3, 0, 200), 66);
    // The value lies below vmin, yet the result is extrapolated rather than clamped to the track.
    EXPECT_EQ(ValueToPositionLinear64(-1, +1, 0, 3, 0, 200), -66);
    // Products beyond 64 bits keep their quotient exact.
    EXPECT_EQ(ValueToPositionLinear64(kI64Max, +1, 0, kI64Max, 0, kI64Max), kI64Max);
    EXPECT_EQ(ValueToPositionLinear64(kI64Max / 2, +1, 0, kI64Max, 0, kI64Max), kI64Max / 2);
    EXPECT_EQ(PositionToValueLinear64(kI64Max, +1, 0, kI64Max, 0, kI64Max), kI64Max);
    // A quotient beyond 64 bits saturates instead of wrapping.
    EXPECT_EQ(ValueToPositionLinear64(kI64Max, +1, kI64Min, kI64Min + 1, 0, kI64Max), kI64Max);
    EXPECT_EQ(ValueToPositionLinear64(kI64Min, +1, 0, 1, 0, kI64Max), kI64Min);
    // The range spans 2^64 - 1, more than a signed 64-bit integer holds, so the subtraction vmax -
    // vmin must not wrap either.
    EXPECT_EQ(PositionToValueLinear64(kI64Max, +1, kI64Min, kI64Max, 0, 1), kI64Max);
    EXPECT_EQ(PositionToValueLinear64(0, -1, kI64Min, kI64Min, 0, 1), kI64Min);
}

TEST(CurveMappingTest, PowerOneIsLinear) {
    for (int direction : {+1, -1}) {
        // A curve of power 1 is straight only if the centre sits where the linear mapping puts it,
        // here pixel 100 in both directions. Any other centre position would bend the line at the
        // centre.
        const float centrePosition = ValueToPositionLinear(50, direction, 0, 100, 0, 200);
        for (float value : {0.0f, 10.0f, 25.0f, 50.0f, 75.0f, 99.0f, 100.0f}) {
            const float linear = ValueToPositionLinear(value, direction, 0, 100, 0, 200);
            EXPECT_NEAR(
                ValueToPositionCurve(value, 1, direction, 0, 100, 50, 0, 200, centrePosition),
                linear, 1e-4f)
                << value << " dir " << direction;
            EXPECT_NEAR(
                PositionToValueCurve(linear, 1, direction, 0, 100, 50, 0, 200, centrePosition),
                value, 1e-4f)
                << value << " dir " << direction;
        }
    }
}

TEST(CurveMappingTest, Table) {
    struct Case {
        const char* what;
        float value, power;
        int direction;
        // The pixel at which the centre value sits; each side of it is scaled on its own, so it
        // need not be half way.
        float centre, centrePosition, position;
    };
    // Range 0..100 over 0..200 pixels. Each case maps value -> position and position -> value.
    const Case cases[] = {
        // A quarter of the way from the centre to vmax lies half way to p1 with power 2.
        {"quarter up", 62.5f, 2, +1, 50, 100, 150},
        {"quarter down", 37.5f, 2, +1, 50, 100, 50},
        {"quarter up reversed", 62.5f, 2, -1, 50, 100, 50},
        {"quarter down reversed", 37.5f, 2, -1, 50, 100, 150},
        {"the centre", 50, 2, +1, 50, 100, 100},
        {"vmax", 100, 1.8f, +1, 50, 100, 200},
        {"vmin reversed", 0, 1.8f, -1, 50, 100, 200},
        {"off-centre centre", 10, 3, +1, 10, 40, 40},
    };
    // To a position the curve takes the root, and back it takes the power. For 62.5: (62.5 - 50) /
    // 50 = 0.25, its square root is 0.5, and 100 + 0.5 * 100 = 150. Back: (150 - 100) / 100 = 0.5,
    // squared 0.25, and 50 + 0.25 * 50 = 62.5.
    for (const Case& c : cases) {
        EXPECT_NEAR(ValueToPositionCurve(c.value, c.power, c.direction, 0, 100, c.centre, 0, 200,
                                         c.centrePosition),
                    c.position, 1e-3f)
            << c.what;
        EXPECT_NEAR(PositionToValueCurve(c.position, c.power, c.direction, 0, 100, c.centre, 0, 200,
                                         c.centrePosition),
                    c.value, 1e-3f)
            << c.what;
    }
}

TEST(CurveMappingTest, DegenerateTapersGiveFiniteValues) {
    // A side without extent (centre at vmax) and a power without a root map to 0.
    EXPECT_EQ(ValueToPositionCurve(100, 2, +1, 0, 100, 100, 0, 200, 200), 0.0f);
    EXPECT_EQ(PositionToValueCurve(200, 2, +1, 0, 100, 100, 0, 200, 200), 0.0f);
    // With a usable power, neither 75 nor pixel 150 would map to 0, so a 0 here shows that the
    // power was rejected. A NaN that leaked through would fail too, since it equals nothing.
    for (float power : {0.0f, -1.0f, kNaN}) {
        EXPECT_EQ(ValueToPositionCurve(75, power, +1, 0, 100, 50, 0, 200, 100), 0.0f) << power;
        EXPECT_EQ(PositionToValueCurve(150, power, +1, 0, 100, 50, 0, 200, 100), 0.0f) << power;
    }
    // The centre position pushed onto the track's end leaves the upper side one pixel wide: its
    // pixel is the centre, anything past it vmax, and the other side maps as before.
    EXPECT_EQ(PositionToValueCurve(200, 2, +1, 0, 100, 50, 0, 200, 200), 50.0f);
    EXPECT_EQ(PositionToValueCurve(210, 2, +1, 0, 100, 50, 0, 200, 200), 100.0f);
    // The lower side is now 200 pixels wide: (200 - 100) / 200 = 0.5, squared 0.25, and 50 - 0.25
    // * 50 = 37.5.
    EXPECT_NEAR(PositionToValueCurve(100, 2, +1, 0, 100, 50, 0, 200, 200), 37.5f, 1e-3f);
    // Reversed, the upper side lies towards p0, so the squeezed end is pixel 0 and "past it" means
    // a negative position.
    EXPECT_EQ(PositionToValueCurve(0, 2, -1, 0, 100, 50, 0, 200, 0), 50.0f);
    EXPECT_EQ(PositionToValueCurve(-5, 2, -1, 0, 100, 50, 0, 200, 0), 100.0f);
}

// The angle falls as the value rises: vmin is at start + range, vmax at start. An empty range
// gives the start angle, which is vmax's end.
TEST(KnobGeometryTest, LinearAngleEnds) {
    EXPECT_FLOAT_EQ(LinearAngle(100, 0, 100, kKnobRange, kKnobStart), kKnobStart);
    EXPECT_FLOAT_EQ(LinearAngle(0, 0, 100, kKnobRange, kKnobStart), kKnobStart + kKnobRange);
    EXPECT_FLOAT_EQ(LinearAngle(50, 0, 100, kKnobRange, kKnobStart), kKnobAtCentre);
    EXPECT_FLOAT_EQ(LinearAngle(7, 5, 5, kKnobRange, kKnobStart), kKnobStart);
}

// The knob spans 0..40, so its middle is 20, and the argument 80 puts the point at 80% of the
// 20-pixel radius, 16 pixels out. Screen y grows downwards, so the sine is subtracted. Coordinates
// are rounded, not truncated: at vmin, 20 + 16 cos(225 deg) = 8.69 gives 9.
TEST(KnobGeometryTest, KnobPointOnAFortyPixelKnob) {
    struct Case {
        float value, vmin, vmax;
        int x, y;
    };
    const Case cases[] = {
        {100, 0, 100, 31, 31},  // 20 + 16 cos(-45 deg), 20 + 16 sin(45 deg)
        {0, 0, 100, 9, 31},
        {50, 0, 100, 20, 4},  // straight up
        {5, 5, 5, 31, 31},    // an empty range sits at the start angle
    };
    for (const Case& c : cases) {
        // No row expects -1, so an output that is never written fails the check.
        int x = -1;
        int y = -1;
        KnobPoint(c.value, 80, c.vmin, c.vmax, 0, 40, kKnobRange, kKnobStart, x, y);
        EXPECT_EQ(x, c.x) << c.value;
        EXPECT_EQ(y, c.y) << c.value;
    }
}

TEST(KnobGeometryTest, CurvedKnobPoint) {
    // Power 1 with the centre half way is the linear knob.
    for (float value : {0.0f, 10.0f, 25.0f, 50.0f, 80.0f, 100.0f}) {
        int lx = 0, ly = 0, cx = -1, cy = -1;
        KnobPoint(value, 80, 0, 100, 0, 40, kKnobRange, kKnobStart, lx, ly);
        KnobPointCurve(value, 1, 80, 0, 100, 50, 0, 40, kKnobAtMin, kKnobStart, kKnobAtCentre, cx,
                       cy);
        EXPECT_EQ(cx, lx) << value;
        EXPECT_EQ(cy, ly) << value;
    }
    // Power 2: a quarter of the way up turns half way, to 22.5 degrees.
    int x = 0, y = 0;
    // Half way from 90 to -45 degrees is 22.5, which gives x = 20 + 16 * 0.924 = 34.8 and y = 20 -
    // 16 * 0.383 = 13.9, rounded to 35 and 14.
    KnobPointCurve(62.5f, 2, 80, 0, 100, 50, 0, 40, kKnobAtMin, kKnobStart, kKnobAtCentre, x, y);
    EXPECT_EQ(x, 35);
    EXPECT_EQ(y, 14);
    // A lower side without extent points at vmin's angle.
    KnobPointCurve(-5, 2, 80, 0, 100, 0, 0, 40, kKnobAtMin, kKnobStart, kKnobAtCentre, x, y);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 31);
}

// Ties move away from zero, results outside the int range clamp to its ends, and NaN gives 0. From
// 2^23 upwards floats are whole numbers, so adding 0.5 to 8388609 would tie and land on the even
// 8388610.
TEST(RoundingTest, RoundToIntHalfAwayFromZero) {
    struct Case {
        float x;
        std::int32_t expected;
    };
    const Case cases[] = {
        {2.5f, 3},
        {-2.5f, -3},
        {2.4f, 2},
        {-0.5f, -1},
        {0.49999997f, 0},       // adding 0.5 in float would give 1
        {8388609.0f, 8388609},  // odd integers above 2^23 stay odd
        {1e10f, INT_MAX},
        {-1e10f, INT_MIN},
        {kInf, INT_MAX},
        {kNaN, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoundToInt(c.x), c.expected) << c.x;
        // Widening a float to double is exact, so both overloads must agree on each row.
        EXPECT_EQ(RoundToInt(static_cast<double>(c.x)), c.expected) << c.x << " as double";
    }
    // The nearest float is 2.5, a tie that goes up; rounding the double directly would give 2.
    EXPECT_EQ(RoundToInt(2.4999999999), 3);  // narrowed to float first
    EXPECT_EQ(RoundToInt(1e300), INT_MAX);
    EXPECT_EQ(RoundToInt(-1e300), INT_MIN);
}

TEST(RoundingTest, RoundToInt64HalfAwayFromZero) {
    EXPECT_EQ(RoundToInt64(2.5f), 3);
    EXPECT_EQ(RoundToInt64(-2.5f), -3);
    EXPECT_EQ(RoundToInt64(2.5), 3);
    EXPECT_EQ(RoundToInt64(-2.5), -3);
    // The largest double below 0.5; adding 0.5 to it in double would give 1.
    EXPECT_EQ(RoundToInt64(0.49999999999999994), 0);
    // A float cannot hold this number, so the 64-bit version must not narrow its double argument
    // as RoundToInt does.
    EXPECT_EQ(RoundToInt64(4503599627370497.0), 4503599627370497);  // 2^52 + 1
    EXPECT_EQ(RoundToInt64(1e19), kI64Max);
    EXPECT_EQ(RoundToInt64(-1e19f), kI64Min);
    EXPECT_EQ(RoundToInt64(std::nan("")), 0);
}

// The inputs are exact in binary, so the halves are true ties: 1.25 * 10 = 12.5 rounds to 13,
// giving 1.3. Negative counts round to the left of the point: 1250 / 100 = 12.5 gives 1300.
TEST(RoundingTest, RoundToDecimals) {
    EXPECT_DOUBLE_EQ(RoundToDecimals(1.25, 1), 1.3);
    EXPECT_DOUBLE_EQ(RoundToDecimals(-1.25, 1), -1.3);
    EXPECT_DOUBLE_EQ(RoundToDecimals(0.5, 0), 1.0);
    EXPECT_DOUBLE_EQ(RoundToDecimals(1250.0, -2), 1300.0);
    EXPECT_FLOAT_EQ(RoundToDecimals(1.25f, 1), 1.3f);
    EXPECT_FLOAT_EQ(RoundToDecimals(-0.125f, 2), -0.13f);
    // Too large for the integer: nothing to round, and nothing clamped away.
    EXPECT_DOUBLE_EQ(RoundToDecimals(1e30, 2), 1e30);
    EXPECT_FLOAT_EQ(RoundToDecimals(1e10f, 2), 1e10f);
    // 10^-400 underflows to 0 in a double, so there is no usable scale and the value comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(RoundToDecimals(2.5, -400), 2.5);
    EXPECT_TRUE(std::isnan(RoundToDecimals(std::nan(""), 2)));
}

// The result is the smallest odd integer strictly above the argument, so an odd input moves on to
// the next one. The upper clamp keeps the result odd, because INT_MAX is odd itself.
TEST(RoundingTest, NextOdd) {
    EXPECT_EQ(NextOdd(3.0), 5);
    EXPECT_EQ(NextOdd(2.9), 3);
    EXPECT_EQ(NextOdd(0.0), 1);
    EXPECT_EQ(NextOdd(1.0), 3);
    EXPECT_EQ(NextOdd(1e300), INT_MAX);
}

// Zero counts as positive, negative zero included, so SignOf never yields 0 here. SignedPow raises
// the magnitude and then restores the sign: -4 to the power 0.5 is -2, where std::pow would return
// NaN.
TEST(NumericTest, SignsPowersAndDistances) {
    EXPECT_EQ(SignOf(0), 1);
    EXPECT_EQ(SignOf(-3), -1);
    EXPECT_EQ(SignOf(std::int64_t{-1}), -1);
    EXPECT_EQ(SignOf(kI64Max), 1);
    EXPECT_EQ(SignOf(-0.0f), 1.0f);
    EXPECT_EQ(SignOf(-1e-30), -1.0);
    EXPECT_FLOAT_EQ(SignedPow(-4.0f, 0.5f), -2.0f);
    EXPECT_FLOAT_EQ(SignedPow(4.0f, 0.5f), 2.0f);
    EXPECT_DOUBLE_EQ(SignedPow(-2.0, 3.0), -8.0);
    EXPECT_FLOAT_EQ(ValueDistance(-3, 4), 7);
    EXPECT_FLOAT_EQ(ValueDistance(3, 4), 1);
    EXPECT_FLOAT_EQ(ValueDistance(-10, -4), 6);
}

// The integer forms keep the full product before dividing, truncate towards zero (-21 / 2 = -10),
// and clamp a quotient that does not fit. A zero divisor gives 0 in every form, floating point
// included, where plain division would give infinity.
TEST(NumericTest, MulDivSafe) {
    struct Case32 {
        std::int32_t a, b, c, expected;
    };
    const Case32 cases32[] = {
        {INT_MAX, 2, 2, INT_MAX},  // the product needs 33 bits
        {INT_MAX, INT_MAX, 1, INT_MAX},
        {INT_MIN, 2, 1, INT_MIN},
        {INT_MIN, 1, -1, INT_MAX},
        {-7, 3, 2, -10},  // toward zero
        {7, 3, 2, 10},
        {5, 5, 0, 0},
    };
    for (const Case32& c : cases32) {
        EXPECT_EQ(MulDivSafe(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    }
    struct Case64 {
        std::int64_t a, b, c, expected;
    };
    // The largest product here needs about 126 bits, so 64-bit intermediates are not enough.
    const Case64 cases64[] = {
        {kI64Max, 2, 2, kI64Max},
        {kI64Max, kI64Max, kI64Max, kI64Max},
        {kI64Max, kI64Max, -1, kI64Min},
        {kI64Min, 1, -1, kI64Max},
        {-7, 3, 2, -10},
        {5, 5, 0, 0},
    };
    for (const Case64& c : cases64) {
        EXPECT_EQ(MulDivSafe(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    }
    EXPECT_FLOAT_EQ(MulDivSafe(3.0f, 4.0f, 2.0f), 6.0f);
    EXPECT_EQ(MulDivSafe(3.0f, 4.0f, 0.0f), 0.0f);
    EXPECT_DOUBLE_EQ(MulDivSafe(3.0, 4.0, 8.0), 1.5);
    EXPECT_EQ(MulDivSafe(3.0, 4.0, 0.0), 0.0);
}

TEST(FastLog2Test, Points) {
    EXPECT_FLOAT_EQ(FastLog2(1.5f), 0.5849625f);
    EXPECT_FLOAT_EQ(FastLog2(8.0f), 3.0f);
    EXPECT_FLOAT_EQ(FastLog2(-8.0f), 3.0f);  // the sign is ignored
    // Zero has no logarithm, but its exponent field reads as -127, so the result is finite instead
    // of minus infinity.
    EXPECT_NEAR(FastLog2(0.0f), -127.0f, 0.1f);
    // What the Tessel page rounds to a power of two.
    EXPECT_EQ(RoundToInt(FastLog2(8192.0f / 256.0f)), 5);
}

TEST(FastLog2Test, AbsoluteErrorBound) {
    // Measured worst case 0.00866 (near 1.14e-6): the quadratic's error on the mantissa.
    double worst = 0;
    // Geometric steps sample every octave equally densely, about 277,000 points in all.
    for (double x = std::ldexp(1.0, -20); x <= std::ldexp(1.0, 20); x *= 1.0001) {
        // The reference is computed from the same narrowed float, so the narrowing does not count
        // as error.
        const float xf = static_cast<float>(x);
        worst = std::max(worst, std::fabs(FastLog2(xf) - std::log2(static_cast<double>(xf))));
    }
    EXPECT_LT(worst, 0.009);
}

// Whole exponents are exact. 2^-127 would be a subnormal float, which is given as 0, so the
// results reach down only to 2^-126.
TEST(FastPow2Test, Points) {
    EXPECT_EQ(FastPow2(-2.0f), 0.25f);
    EXPECT_EQ(FastPow2(3.0f), 8.0f);
    EXPECT_EQ(FastPow2(-126.0f), std::ldexp(1.0f, -126));  // the smallest normal float
    EXPECT_EQ(FastPow2(127.0f), std::ldexp(1.0f, 127));
    // Beyond the exponent field: 0 below, infinity above, never a wrapped exponent.
    EXPECT_EQ(FastPow2(-127.0f), 0.0f);
    EXPECT_EQ(FastPow2(-200.0f), 0.0f);
    EXPECT_EQ(FastPow2(-kInf), 0.0f);
    EXPECT_EQ(FastPow2(128.0f), kInf);
    EXPECT_EQ(FastPow2(200.0f), kInf);
    EXPECT_EQ(FastPow2(kInf), kInf);
    EXPECT_TRUE(std::isnan(FastPow2(kNaN)));
}

TEST(FastPow2Test, RelativeErrorBound) {
    // Measured worst case 0.00314 (near -1.80).
    double worst = 0;
    // Counting in integers keeps the step from accumulating rounding error over the 400,001 points
    // from -20 to 20.
    for (int k = -200000; k <= 200000; ++k) {
        const float x = static_cast<float>(k * 1e-4);
        // The error is relative because the results run from 2^-20 to 2^20, where one absolute
        // bound could not fit both ends.
        worst = std::max(worst, std::fabs(FastPow2(x) / std::exp2(static_cast<double>(x)) - 1));
    }
    EXPECT_LT(worst, 0.0032);
}

// -144.5 dB stands for silence: gains at or below the floor read as exactly that, and that level
// or lower turns back into a gain of exactly 0. Just above it, -144 dB must still give a nonzero
// gain, so silence survives a round trip without swallowing faint levels.
TEST(DecibelTest, GainAndDecibels) {
    EXPECT_EQ(GainToDecibels(0.0f), -144.5f);
    EXPECT_EQ(GainToDecibels(5.960464478e-8f), -144.5f);
    EXPECT_FLOAT_EQ(GainToDecibels(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(GainToDecibels(10.0f), 20.0f);
    EXPECT_FLOAT_EQ(DecibelsToGain(0.0f), 1.0f);
    EXPECT_NEAR(DecibelsToGain(-6.0f), 0.501f, 0.001f);
    EXPECT_FLOAT_EQ(DecibelsToGain(20.0f), 10.0f);
    EXPECT_GT(DecibelsToGain(-144.0f), 0.0f);
    EXPECT_EQ(DecibelsToGain(-144.5f), 0.0f);
    EXPECT_EQ(DecibelsToGain(-200.0f), 0.0f);
    EXPECT_EQ(DecibelsToGain(GainToDecibels(0.0f)), 0.0f);
}

// Position is log10(f / lowest) / decades * width: at 100 pixels a decade from 20 Hz, 1000 Hz lies
// at 169.9. The two functions take their arguments in different orders.
TEST(FrequencyAxisTest, EndsAndRoundTrip) {
    // Three decades from 20 Hz over 300 pixels, and from 5 Hz.
    EXPECT_NEAR(FrequencyToPosition(300, false, 20, 3), 0.0f, 1e-4f);
    EXPECT_NEAR(FrequencyToPosition(300, false, 20000, 3), 300.0f, 1e-3f);
    EXPECT_NEAR(FrequencyToPosition(300, true, 5, 3), 0.0f, 1e-4f);
    EXPECT_NEAR(PositionToFrequency(3, 300, 0, true), 5.0f, 1e-4f);
    for (bool from5Hz : {false, true}) {
        for (float f : {20.0f, 100.0f, 1000.0f, 12345.0f}) {
            // From 5 Hz three decades end at 5000 Hz, so 12345 Hz lands near pixel 339 and must
            // still come back: neither direction clamps. The tolerance grows with f because a
            // fixed pixel error is a fixed ratio in frequency.
            const float x = FrequencyToPosition(300, from5Hz, f, 3);
            EXPECT_NEAR(PositionToFrequency(3, 300, x, from5Hz), f, f * 1e-5f) << f;
        }
    }
    // No axis: the lowest frequency, and position 0.
    EXPECT_NEAR(PositionToFrequency(3, 0, 100, false), 20.0f, 1e-4f);
    EXPECT_EQ(FrequencyToPosition(300, false, 1000, 0), 0.0f);
}

}  // namespace
