#pragma once
// How the value controls turn values into pixels and angles and back, and the small numeric
// helpers around them. Pure functions: no state, safe on any thread.
//
// Values, positions and angles are 32-bit floats (angles in radians) so that every control
// computes the same pixels. A direction of +1 maps vmin to the start of a track and -1 reverses
// it; positions are measured from p0. A curved taper places `centre` at the centre position and
// spreads the rest by the power-th root of the distance from it.

#include <cstdint>

namespace tarn::ui {

// -1 for a negative argument, else +1 (0 and NaN included).
int SignOf(int x);
std::int64_t SignOf(std::int64_t x);
float SignOf(float x);
double SignOf(double x);

// Half away from zero. NaN gives 0 and values beyond the integer's range saturate. The double form
// is narrowed to float first, so both forms agree for one value.
std::int32_t RoundToInt(float x);
std::int32_t RoundToInt(double x);
std::int64_t RoundToInt64(float x);
std::int64_t RoundToInt64(double x);
// Toward zero, saturated in the same way: the value controls' whole numbers.
std::int32_t TruncToInt(float x);

// x rounded half away from zero to n decimals (n < 0 rounds to tens, hundreds ...). An x whose
// scaled value does not fit the integer (64 bits for double, 32 for float) is returned as it is.
double RoundToDecimals(double x, int n);
float RoundToDecimals(float x, int n);

// The smallest odd integer above x for x >= 0 (3.0 gives 5, 2.9 gives 3); saturated to int.
int NextOdd(double x);

// sign(x) * |x|^p.
float SignedPow(float x, float p);
double SignedPow(double x, double p);

// a * b / c, 0 when c is 0. The integer forms keep the whole product, truncate toward zero and
// saturate the quotient to their range.
std::int32_t MulDivSafe(std::int32_t a, std::int32_t b, std::int32_t c);
std::int64_t MulDivSafe(std::int64_t a, std::int64_t b, std::int64_t c);
float MulDivSafe(float a, float b, float c);
double MulDivSafe(double a, double b, double c);

// log2 |x| by a quadratic on the mantissa; 0 gives about -127.
float FastLog2(float x);

// 2^x by a quadratic on the fraction: 0 below the float's exponent range, +inf above it.
float FastPow2(float x);

// 20 log10 g; -144.5 for g at or below 2^-24 (the floor of 24-bit audio).
float GainToDecibels(float g);

// 10^(d / 20); 0 at or below -144.5 dB, so that it undoes GainToDecibels at the floor.
float DecibelsToGain(float d);

// The x of f on a logarithmic axis of `decades` decades over `width` pixels starting at 5 Hz or
// at 20 Hz; 0 when decades is 0.
float FrequencyToPosition(float width, bool from5Hz, float f, float decades);

// The frequency at pos on the same axis; the axis' lowest frequency when width is 0.
float PositionToFrequency(float decades, float width, float pos, bool from5Hz);

// |a| + |b| when a and b lie on either side of 0, else |a - b|.
float ValueDistance(float a, float b);

// Linear taper; 0 when vmax == vmin.
float ValueToPositionLinear(float value, int direction, float vmin, float vmax, float p0, float p1);
// The inverse; over an empty span (p1 == p0) the value at the start of the axis.
float PositionToValueLinear(float position, int direction, float vmin, float vmax, float p0,
                            float p1);

// The same in 64-bit integers, products first, then division toward zero; results saturate.
std::int64_t ValueToPositionLinear64(std::int64_t value, std::int64_t direction, std::int64_t vmin,
                                     std::int64_t vmax, std::int64_t p0, std::int64_t p1);
std::int64_t PositionToValueLinear64(std::int64_t position, std::int64_t direction,
                                     std::int64_t vmin, std::int64_t vmax, std::int64_t p0,
                                     std::int64_t p1);

// Curved taper. A side of the range with no extent, or a power that is not positive, maps to 0.
float ValueToPositionCurve(float value, float power, int direction, float vmin, float vmax,
                           float centre, float p0, float p1, float centrePosition);
float PositionToValueCurve(float position, float power, int direction, float vmin, float vmax,
                           float centre, float p0, float p1, float centrePosition);

// The angle of value on an arc where vmax lies at startAngle and vmin at startAngle + range.
float LinearAngle(float value, float vmin, float vmax, float angleRange, float startAngle);

// The knob's pointer dot at radiusPercent of the half width (p1 - p0) / 2, in pixels from p0 with
// y pointing down.
void KnobPoint(float value, float radiusPercent, float vmin, float vmax, float p0, float p1,
               float angleRange, float startAngle, int& x, int& y);
void KnobPointCurve(float value, float power, float radiusPercent, float vmin, float vmax,
                    float centre, float p0, float p1, float angleAtMin, float angleAtMax,
                    float angleAtCentre, int& x, int& y);

}  // namespace tarn::ui
