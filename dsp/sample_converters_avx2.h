#pragma once
// Internal to the sample-format converters: the portable and the vector versions of the
// contiguous float <-> integer routines, which the public ones choose between once, from the
// processor's features. Both give the same results, bit for bit; tests run them side by side.

#include <cstddef>
#include <cstdint>

namespace dsp::detail {

struct ContiguousConverters {
    void (*floatToInt16)(const float* src, std::int16_t* dst, std::size_t count);
    void (*floatToInt32)(const float* src, std::int32_t* dst, std::size_t count);
    void (*floatToInt24In32)(const float* src, std::int32_t* dst, std::size_t count);
    void (*int16ToFloat)(const std::int16_t* src, float* dst, std::size_t count);
    void (*int32ToFloat)(const std::int32_t* src, float* dst, std::size_t count);
    void (*int24In32ToFloat)(const std::int32_t* src, float* dst, std::size_t count);
};

extern const ContiguousConverters kPortableConverters;
// Built for AVX2 and for AVX-512 (F, BW, VL) alone: use each only where the processor has it.
extern const ContiguousConverters kAvx2Converters;
extern const ContiguousConverters kAvx512Converters;

}  // namespace dsp::detail
