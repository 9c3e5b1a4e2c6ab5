/*
 * Does the arithmetic behind value controls: rounding, guarded a * b / c, quick base-2 logs and
 * powers, decibels, a logarithmic frequency axis, linear and curved tapers, and the knob's pointer
 * dot. RoundToInt and its relatives end in SaturatingCast and the integer ratios in SaturateTo, so
 * a value too large for its type lands on the nearest limit. The tapers come in pairs, value to
 * position and back, and both halves of a pair must pick the same side, edge and reference value,
 * or a position would not read back as the value that made it. Knob points become an angle first,
 * which PointAt then turns into pixels.
 */
#include "tarn/ui/kit/model/mapping.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

namespace tarn::ui {
namespace {

using Int128 = __int128;

constexpr Int128 kInt128Max = static_cast<Int128>(~static_cast<unsigned __int128>(0) >> 1);
constexpr Int128 kInt128Min = -kInt128Max - 1;

// A float-to-integer conversion out of range is undefined, so it saturates here; NaN gives 0.
template <typename Int, typename Real>
Int SaturatingCast(Real r) {
    // NaN fails both range tests below and would reach the cast, where converting it is undefined.
    if (std::isnan(r)) return 0;
    // -min is a power of two, exact in every floating type.
    constexpr Real limit = -static_cast<Real>(std::numeric_limits<Int>::min());
    // For a 32-bit integer the maximum, 2147483647, has no exact float and would round up to 2^31,
    // so the test is against 2^31 itself, with >=.
    if (r >= limit) return std::numeric_limits<Int>::max();
    if (r <= -limit) return std::numeric_limits<Int>::min();
    return static_cast<Int>(r);
}

template <typename Int, typename Wide>
Int SaturateTo(Wide v) {
    if (v > std::numeric_limits<Int>::max()) return std::numeric_limits<Int>::max();
    if (v < std::numeric_limits<Int>::min()) return std::numeric_limits<Int>::min();
    return static_cast<Int>(v);
}

// A saturated 128-bit intermediate lies far beyond 64 bits, so saturating it again stays right.
Int128 SaturatingMul(Int128 a, Int128 b) {
    Int128 product;
    // An overflowing product has no zero factor, so its sign follows from whether the factors'
    // signs differ.
    if (__builtin_mul_overflow(a, b, &product)) return (a < 0) != (b < 0) ? kInt128Min : kInt128Max;
    return product;
}

Int128 SaturatingAdd(Int128 a, Int128 b) {
    Int128 sum;
    // A sum overflows only when both operands share a sign, so the sign of a tells which end was
    // passed.
    if (__builtin_add_overflow(a, b, &sum)) return a < 0 ? kInt128Min : kInt128Max;
    return sum;
}

// A power that is not positive has no root: the side counts as empty, as for a root of 0.
float SignedRoot(float x, float power) {
    if (!(power > 0.0f)) return 0.0f;
    // std::pow gives NaN for a negative base with a fractional exponent, so the root is taken of
    // the magnitude and the sign put back: -9 with power 2 gives -3.
    return SignOf(x) * std::pow(std::fabs(x), 1.0f / power);
}

}  // namespace

int SignOf(int x) {
    return x < 0 ? -1 : 1;
}
std::int64_t SignOf(std::int64_t x) {
    return x < 0 ? -1 : 1;
}
float SignOf(float x) {
    return x < 0.0f ? -1.0f : 1.0f;
}
double SignOf(double x) {
    return x < 0.0 ? -1.0 : 1.0;
}

// std::round is half away from zero and exact; adding 0.5 in float would round 0.49999997 up
// and odd integers above 2^23 to even.
std::int32_t RoundToInt(float x) {
    return SaturatingCast<std::int32_t>(std::round(x));
}

std::int32_t RoundToInt(double x) {
    if (std::isnan(x)) return 0;
    // Narrowing a double beyond the float range is undefined, so such values, infinities included,
    // saturate before the cast.
    if (std::fabs(x) > FLT_MAX)
        return x > 0 ? std::numeric_limits<std::int32_t>::max()
                     : std::numeric_limits<std::int32_t>::min();
    return RoundToInt(static_cast<float>(x));
}

std::int64_t RoundToInt64(float x) {
    return SaturatingCast<std::int64_t>(std::round(x));
}
std::int64_t RoundToInt64(double x) {
    return SaturatingCast<std::int64_t>(std::round(x));
}

std::int32_t TruncToInt(float x) {
    return RoundToInt(std::trunc(x));
}

double RoundToDecimals(double x, int n) {
    const double a = std::pow(10.0, n);
    const double scaled = a * x;
    // A very negative n makes a underflow to 0, which would end in 0 / 0. The negated comparison
    // also catches a NaN product, as when x is 0 and a is infinite. With x = 1234.5 and n = -2,
    // scaled is 12.345 and the result 1200.
    if (a == 0.0 || !(std::fabs(scaled) < 0x1p63)) return x;
    return static_cast<double>(RoundToInt64(scaled)) / a;
}

float RoundToDecimals(float x, int n) {
    const float a = std::pow(10.0f, static_cast<float>(n));
    const float scaled = a * x;
    if (a == 0.0f || !(std::fabs(scaled) < 0x1p31f)) return x;
    return static_cast<float>(RoundToInt(scaled)) / a;
}

int NextOdd(double x) {
    // For 4.2, t is 5; taking off its remainder leaves the even 4, and adding 1 gives 5.
    const double t = std::trunc(x + 1.0);
    return SaturatingCast<int>(t - std::fmod(t, 2.0) + 1.0);
}

float SignedPow(float x, float p) {
    return SignOf(x) * std::pow(std::fabs(x), p);
}
double SignedPow(double x, double p) {
    return SignOf(x) * std::pow(std::fabs(x), p);
}

std::int32_t MulDivSafe(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (c == 0) return 0;
    // Widening a first makes the multiplication 64-bit, which holds any product of two 32-bit
    // factors. 2000000000 * 3 / 2 is 3000000000 and comes back as 2147483647.
    return SaturateTo<std::int32_t>(static_cast<std::int64_t>(a) * b / c);
}

std::int64_t MulDivSafe(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0) return 0;
    // Two 64-bit factors reach at most 2^126, so the product is exact here and only the quotient
    // can saturate.
    return SaturateTo<std::int64_t>(SaturatingMul(a, b) / c);
}

float MulDivSafe(float a, float b, float c) {
    return c == 0.0f ? 0.0f : a * b / c;
}
double MulDivSafe(double a, double b, double c) {
    return c == 0.0 ? 0.0 : a * b / c;
}

float FastLog2(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    const float a = m - 1.5f;
    // The quadratic gives 0 at m = 1 and 1 at m = 2, so the curve joins up where the exponent
    // steps. An x of 6 has m = 1.5 and e = 2, giving about 2.585.
    const float p = (a + 0.5849625f) - 0.33985f * a * a;
    const int e = static_cast<int>((bits >> 23) & 0xFFu) - 127;
    return p + static_cast<float>(e);
}

float FastPow2(float x) {
    if (std::isnan(x)) return x;
    const float i = std::floor(x);
    // The exponent field holds 1 to 254 for a normal float; outside it the field would wrap.
    if (i < -126.0f) return 0.0f;
    if (i > 127.0f) return std::numeric_limits<float>::infinity();
    const double f = x - i;
    // Even at f = 1 this gives 1.999999, just under 2, so p keeps the exponent of 1 and its
    // mantissa can be joined to the new exponent field. For x = 3.5, p is about 1.4142 and the
    // result about 11.31.
    const float p = static_cast<float>(1.0 + 0.656853973865509 * f + 0.3431450128555298 * f * f);
    const std::uint32_t field = static_cast<std::uint32_t>(static_cast<int>(i) + 127);
    return std::bit_cast<float>((field << 23) | (std::bit_cast<std::uint32_t>(p) & 0x007FFFFFu));
}

float GainToDecibels(float g) {
    // This also keeps zero and negative gains away from the logarithm.
    if (g <= 5.960464478e-8f) return -144.5f;
    return 20.0f * std::log10(g);
}

float DecibelsToGain(float d) {
    if (d <= -144.5f) return 0.0f;
    return std::pow(10.0f, d / 20.0f);
}

namespace {
float LowestLog10(bool from5Hz) {
    return from5Hz ? 0.698970004f : 1.301029996f;
}
}  // namespace

float FrequencyToPosition(float width, bool from5Hz, float f, float decades) {
    if (decades == 0.0f) return 0.0f;
    // With 3 decades over 300 pixels from 20 Hz, 200 Hz is one decade up and lands at 100. f must
    // be above 0 for a finite result.
    return (std::log10(f) - LowestLog10(from5Hz)) * width / decades;
}

float PositionToFrequency(float decades, float width, float pos, bool from5Hz) {
    const float along = width == 0.0f ? 0.0f : decades / width * pos;
    return std::pow(10.0f, along + LowestLog10(from5Hz));
}

float ValueDistance(float a, float b) {
    if (SignOf(a) != SignOf(b)) return std::fabs(a) + std::fabs(b);
    return std::fabs(a - b);
}

float ValueToPositionLinear(float value, int direction, float vmin, float vmax, float p0,
                            float p1) {
    if (vmax == vmin) return 0.0f;
    const float r = direction < 0 ? vmax : vmin;
    // For 25 in 0 to 100 over a 200 pixel track, direction +1 gives 50 and -1 gives 150.
    return static_cast<float>(direction) * (value - r) * (p1 - p0) / (vmax - vmin);
}

float PositionToValueLinear(float position, int direction, float vmin, float vmax, float p0,
                            float p1) {
    const float r = direction < 0 ? -vmax : vmin;
    const float along = p1 == p0 ? 0.0f : (vmax - vmin) * position / (p1 - p0);
    // Reversed, r is -vmax and the final sign flip restores it: position 150 in the same track
    // gives along = 75, then -(75 - 100) = 25.
    return static_cast<float>(direction) * (along + r);
}

std::int64_t ValueToPositionLinear64(std::int64_t value, std::int64_t direction, std::int64_t vmin,
                                     std::int64_t vmax, std::int64_t p0, std::int64_t p1) {
    if (vmax == vmin) return 0;
    const Int128 r = direction < 0 ? vmax : vmin;
    const Int128 product =
        SaturatingMul(SaturatingMul(direction, Int128{value} - r), Int128{p1} - p0);
    return SaturateTo<std::int64_t>(product / (Int128{vmax} - vmin));
}

std::int64_t PositionToValueLinear64(std::int64_t position, std::int64_t direction,
                                     std::int64_t vmin, std::int64_t vmax, std::int64_t p0,
                                     std::int64_t p1) {
    // vmax is widened before it is negated, because the lowest 64-bit value has no 64-bit
    // negative.
    const Int128 r = direction < 0 ? -Int128{vmax} : Int128{vmin};
    const Int128 along =
        p1 == p0 ? 0 : SaturatingMul(Int128{vmax} - vmin, position) / (Int128{p1} - p0);
    return SaturateTo<std::int64_t>(SaturatingMul(direction, SaturatingAdd(along, r)));
}

float ValueToPositionCurve(float value, float power, int direction, float vmin, float vmax,
                           float centre, float p0, float p1, float centrePosition) {
    const bool upper = value >= centre;
    // A reversed direction swaps the ends, so the values below the centre then run towards p1.
    const float edge = upper == (direction >= 0) ? p1 : p0;
    const float u = SignedRoot(upper ? vmax - centre : vmin - centre, power);
    if (u == 0.0f) return 0.0f;
    // With power 2, centre 20 at position 100 and vmax 120 at 200, u is 10; a value of 45 has root
    // 5 and lands at 150.
    return centrePosition + (edge - centrePosition) / u * SignedRoot(value - centre, power);
}

float PositionToValueCurve(float position, float power, int direction, float vmin, float vmax,
                           float centre, float p0, float p1, float centrePosition) {
    const bool lower = direction >= 0 ? position < centrePosition : position > centrePosition;
    const float edge = lower == (direction >= 0) ? p0 : p1;
    const float u = SignedRoot(lower ? vmin - centre : vmax - centre, power);
    if (u == 0.0f) return 0.0f;
    const float scale = (edge - centrePosition) / u;
    // The centre position sits on this side's edge: the side is a single pixel, the centre's,
    // and anything past it is the side's end value.
    if (scale == 0.0f) {
        if (position == centrePosition) return centre;
        return lower ? vmin : vmax;
    }
    // Undoes the forward curve: position 150 in that example gives 50 / 10 = 5, squared to 25, and
    // so 45.
    return centre + SignedPow((position - centrePosition) / scale, power);
}

float LinearAngle(float value, float vmin, float vmax, float angleRange, float startAngle) {
    const float turn = vmax == vmin ? 0.0f : (vmax - value) * angleRange / (vmax - vmin);
    return startAngle + turn;
}

namespace {
void PointAt(float angle, float radiusPercent, float p0, float p1, int& x, int& y) {
    const float half = (p1 - p0) * 0.5f;
    const float r = half * radiusPercent / 100.0f;
    // The same half serves as centre and radius on both axes, so the knob is taken as square. For
    // a span of 40, 80 percent and angle 0, the dot is at (36, 20).
    x = RoundToInt(half + r * std::cos(angle));
    y = RoundToInt(half - r * std::sin(angle));
}
}  // namespace

void KnobPoint(float value, float radiusPercent, float vmin, float vmax, float p0, float p1,
               float angleRange, float startAngle, int& x, int& y) {
    PointAt(LinearAngle(value, vmin, vmax, angleRange, startAngle), radiusPercent, p0, p1, x, y);
}

void KnobPointCurve(float value, float power, float radiusPercent, float vmin, float vmax,
                    float centre, float p0, float p1, float angleAtMin, float angleAtMax,
                    float angleAtCentre, int& x, int& y) {
    const bool lower = value < centre;
    const float edgeAngle = lower ? angleAtMin : angleAtMax;
    const float u = SignedRoot(lower ? vmin - centre : vmax - centre, power);
    // A side with no extent takes its end angle, which also avoids dividing by zero.
    const float angle = u == 0.0f ? edgeAngle
                                  : angleAtCentre + (edgeAngle - angleAtCentre) / u *
                                                        SignedRoot(value - centre, power);
    PointAt(angle, radiusPercent, p0, p1, x, y);
}

}  // namespace tarn::ui
