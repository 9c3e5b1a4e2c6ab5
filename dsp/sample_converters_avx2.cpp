#include "dsp/sample_converters_avx2.h"

#include <immintrin.h>

#include "dsp/sample_quantise.h"

// Eight samples a step with the portable routine's arithmetic in the same order (clip, scale,
// truncate), then the rest one by one exactly as the portable routine does them.

#define TARN_AVX2 __attribute__((target("avx2,fma")))

namespace dsp::detail {
namespace {

constexpr float kTop16 = 1.0f - 0x1.0p-15f;
constexpr float kTop24 = 1.0f - 0x1.0p-23f;
constexpr float kTop32 = 1.0f - 0x1.0p-24f;

TARN_AVX2 inline __m256i Quantise(const float* src, float top, float scale) {
    const __m256 x = _mm256_loadu_ps(src);
    __m256 v = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    v = _mm256_max_ps(v, _mm256_set1_ps(-1.0f));
    v = _mm256_min_ps(v, _mm256_set1_ps(top));
    return _mm256_cvttps_epi32(_mm256_mul_ps(v, _mm256_set1_ps(scale)));
}

TARN_AVX2 void FloatToInt16Avx2(const float* src, std::int16_t* dst, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = Quantise(src + i, kTop16, 0x1.0p15f);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(packed));
    }
    for (; i < count; ++i)
        dst[i] = static_cast<std::int16_t>(QuantiseToInt(src[i], kTop16, 0x1.0p15f));
}

// Whole 32-bit words: the float scaled by `scale` after clipping to [-1, top].
TARN_AVX2 inline void QuantiseWords(const float* src, std::int32_t* dst, std::size_t count,
                                    float top, float scale) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), Quantise(src + i, top, scale));
    for (; i < count; ++i) dst[i] = QuantiseToInt(src[i], top, scale);
}

TARN_AVX2 void FloatToInt32Avx2(const float* src, std::int32_t* dst, std::size_t count) {
    QuantiseWords(src, dst, count, kTop32, 0x1.0p31f);
}

TARN_AVX2 void FloatToInt24In32Avx2(const float* src, std::int32_t* dst, std::size_t count) {
    QuantiseWords(src, dst, count, kTop24, 0x1.0p23f);
}

TARN_AVX2 void Int16ToFloatAvx2(const std::int16_t* src, float* dst, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0x1.0p-15f)));
    }
    for (; i < count; ++i) dst[i] = static_cast<float>(src[i]) * 0x1.0p-15f;
}

TARN_AVX2 void Int32ToFloatAvx2(const std::int32_t* src, float* dst, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0x1.0p-31f)));
    }
    for (; i < count; ++i) dst[i] = static_cast<float>(src[i]) * 0x1.0p-31f;
}

TARN_AVX2 void Int24In32ToFloatAvx2(const std::int32_t* src, float* dst, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v =
            _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), 8);
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0x1.0p-31f)));
    }
    for (; i < count; ++i) {
        const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(src[i]) << 8);
        dst[i] = static_cast<float>(shifted) * 0x1.0p-31f;
    }
}

}  // namespace

const ContiguousConverters kAvx2Converters = {
    &FloatToInt16Avx2, &FloatToInt32Avx2, &FloatToInt24In32Avx2,
    &Int16ToFloatAvx2, &Int32ToFloatAvx2, &Int24In32ToFloatAvx2,
};

}  // namespace dsp::detail

#undef TARN_AVX2
