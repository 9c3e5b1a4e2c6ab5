#pragma once
// One float sample to an integer, as every sample-format converter rounds and clips it.

#include <bit>
#include <cstdint>

namespace dsp {

static_assert(std::endian::native == std::endian::little,
              "integer samples are little-endian in memory");

// One float sample clipped and scaled by 2^bits, truncated toward zero. `top` is the largest
// value kept below 1.0.
inline std::int32_t QuantiseToInt(float x, float top, float scale) {
    x = x == x ? x : 0.0f;
    x = x < -1.0f ? -1.0f : x;
    x = x > top ? top : x;
    return static_cast<std::int32_t>(x * scale);
}

// One float sample scaled first and then clipped to [low, high], truncated toward zero (the
// big-endian wire formats).
inline std::int32_t ScaleToIntRange(float x, float scale, float low, float high) {
    x = x == x ? x * scale : 0.0f;
    x = x < low ? low : x;
    x = x > high ? high : x;
    return static_cast<std::int32_t>(x);
}

}  // namespace dsp
