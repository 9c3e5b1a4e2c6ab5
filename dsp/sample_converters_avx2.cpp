/*
 * Vector versions of six contiguous sample conversions, in an AVX2 and an AVX-512 set, handed out
 * through the two tables at the end. Both sets clip, scale and truncate in the same order as the
 * portable code, so a sample's value does not depend on the processor or on its place in the
 * block. The AVX2 loops finish with single samples, while the AVX-512 loops cover the remainder
 * with a lane mask. The instruction sets are enabled function by function, so a table's entries
 * may be called only on a processor that has its set.
 */
#include "dsp/sample_converters_avx2.h"

#include <immintrin.h>

#include "dsp/sample_quantise.h"

// Eight samples a step with the portable routine's arithmetic in the same order (clip, scale,
// truncate), then the rest one by one exactly as the portable routine does them.

#define TARN_AVX2 __attribute__((target("avx2,fma")))

namespace dsp::detail {
namespace {

// These must equal the limits in the portable converters, or the same input would clip differently
// from one processor to another.
constexpr float kTop16 = 1.0f - 0x1.0p-15f;
constexpr float kTop24 = 1.0f - 0x1.0p-23f;
constexpr float kTop32 = 1.0f - 0x1.0p-24f;

TARN_AVX2 inline __m256i Quantise(const float* src, float top, float scale) {
    const __m256 x = _mm256_loadu_ps(src);
    // The comparison gives all ones for a number and zero for a NaN, so the AND turns a NaN into
    // 0. It must come before the max, which returns its second operand for a NaN: here -1.0, full
    // negative scale.
    __m256 v = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    v = _mm256_max_ps(v, _mm256_set1_ps(-1.0f));
    v = _mm256_min_ps(v, _mm256_set1_ps(top));
    // Truncates toward zero whatever the rounding mode: 0.7 * 32768 = 22937.6 gives 22937. The
    // clip keeps the product below 2^31, beyond which the conversion would return 0x80000000.
    return _mm256_cvttps_epi32(_mm256_mul_ps(v, _mm256_set1_ps(scale)));
}

TARN_AVX2 void FloatToInt16Avx2(const float* src, std::int16_t* dst, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = Quantise(src + i, kTop16, 0x1.0p15f);
        // The pack works within each 128-bit half, leaving the 64-bit groups as A A B B. Selector
        // 0x08 takes groups 0 and 2, which puts A B in the low half, in sample order. The values
        // already fit 16 bits, so the pack's saturation changes nothing.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(packed));
    }
    // Full steps stop before they would touch memory past the end. With count 19 they cover 0..15
    // and this loop takes 16, 17 and 18.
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

// The scale is 2^31, so the limit must be the float just below 1.0; 1.0 itself would not fit a
// signed word.
TARN_AVX2 void FloatToInt32Avx2(const float* src, std::int32_t* dst, std::size_t count) {
    QuantiseWords(src, dst, count, kTop32, 0x1.0p31f);
}

TARN_AVX2 void FloatToInt24In32Avx2(const float* src, std::int32_t* dst, std::size_t count) {
    QuantiseWords(src, dst, count, kTop24, 0x1.0p23f);
}

TARN_AVX2 void Int16ToFloatAvx2(const std::int16_t* src, float* dst, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Widens eight 16-bit samples to 32 bits with their sign, as the conversion to float takes
        // 32-bit integers.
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
        // Shifting left by 8 discards the top byte and makes bit 23 the sign, so 0x00FFFFFF is
        // read as -1 in 24 bits and gives -2^-23.
        const __m256i v =
            _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), 8);
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0x1.0p-31f)));
    }
    for (; i < count; ++i) {
        // Same shift as the vector step, made on an unsigned value because a signed one could
        // overflow.
        const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(src[i]) << 8);
        dst[i] = static_cast<float>(shifted) * 0x1.0p-31f;
    }
}

// ---- AVX-512: sixteen samples a step, the tail under a mask ------------------------------

#define TARN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
// GCC 12's own AVX-512 headers pass undefined vectors as unused sources and then warn of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

TARN_AVX512 inline __mmask16 Tail(std::size_t left) {
    // One bit for each sample left: 3 gives 0b111, 16 or more gives all lanes. The test comes
    // first because shifting a 32-bit value by 32 or more is undefined.
    return left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
}

TARN_AVX512 inline __m512i Quantise16(__mmask16 lanes, const float* src, float top, float scale) {
    // Lanes outside the mask are not read, so the load may reach past the end of the buffer; they
    // become 0 and the caller's masked store leaves them out.
    const __m512 x = _mm512_maskz_loadu_ps(lanes, src);
    // Zeroes the NaN lanes before the max, as in the AVX2 version.
    __m512 v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), x);
    v = _mm512_max_ps(v, _mm512_set1_ps(-1.0f));
    v = _mm512_min_ps(v, _mm512_set1_ps(top));
    return _mm512_cvttps_epi32(_mm512_mul_ps(v, _mm512_set1_ps(scale)));
}

TARN_AVX512 void FloatToInt16Avx512(const float* src, std::int16_t* dst, std::size_t count) {
    // i may step past count, which ends the loop. With count 20 the second pass runs at i = 16
    // with four lanes; count 0 makes no pass.
    for (std::size_t i = 0; i < count; i += 16) {
        const __mmask16 lanes = Tail(count - i);
        // This narrowing keeps the low 16 bits without saturating, so it relies on the clip to
        // -32768..32767. It keeps the lanes in order and needs no permute. The mask protects what
        // follows dst[count - 1].
        _mm256_mask_storeu_epi16(
            dst + i, lanes, _mm512_cvtepi32_epi16(Quantise16(lanes, src + i, kTop16, 0x1.0p15f)));
    }
}

TARN_AVX512 inline void QuantiseWords16(const float* src, std::int32_t* dst, std::size_t count,
                                        float top, float scale) {
    for (std::size_t i = 0; i < count; i += 16) {
        const __mmask16 lanes = Tail(count - i);
        _mm512_mask_storeu_epi32(dst + i, lanes, Quantise16(lanes, src + i, top, scale));
    }
}

TARN_AVX512 void FloatToInt32Avx512(const float* src, std::int32_t* dst, std::size_t count) {
    QuantiseWords16(src, dst, count, kTop32, 0x1.0p31f);
}

TARN_AVX512 void FloatToInt24In32Avx512(const float* src, std::int32_t* dst, std::size_t count) {
    QuantiseWords16(src, dst, count, kTop24, 0x1.0p23f);
}

TARN_AVX512 void Int16ToFloatAvx512(const std::int16_t* src, float* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 16) {
        const __mmask16 lanes = Tail(count - i);
        // The mask guards the load as well as the store: src may end right after its last sample.
        const __m512i v = _mm512_cvtepi16_epi32(_mm256_maskz_loadu_epi16(lanes, src + i));
        _mm512_mask_storeu_ps(dst + i, lanes,
                              _mm512_mul_ps(_mm512_cvtepi32_ps(v), _mm512_set1_ps(0x1.0p-15f)));
    }
}

// Words shifted left by `shift` first, then scaled by 2^-31.
TARN_AVX512 inline void WordsToFloat16(const std::int32_t* src, float* dst, std::size_t count,
                                       unsigned shift) {
    for (std::size_t i = 0; i < count; i += 16) {
        const __mmask16 lanes = Tail(count - i);
        // The shift count is a runtime value, so it travels in a vector register; a count of 0
        // leaves the words as they are.
        const __m512i v = _mm512_sll_epi32(_mm512_maskz_loadu_epi32(lanes, src + i),
                                           _mm_cvtsi32_si128(static_cast<int>(shift)));
        _mm512_mask_storeu_ps(dst + i, lanes,
                              _mm512_mul_ps(_mm512_cvtepi32_ps(v), _mm512_set1_ps(0x1.0p-31f)));
    }
}

TARN_AVX512 void Int32ToFloatAvx512(const std::int32_t* src, float* dst, std::size_t count) {
    WordsToFloat16(src, dst, count, 0);
}

// After the shift by 8 the 24-bit value fills the top of the word, so the scale of 2^-31 serves
// both callers.
TARN_AVX512 void Int24In32ToFloatAvx512(const std::int32_t* src, float* dst, std::size_t count) {
    WordsToFloat16(src, dst, count, 8);
}

#pragma GCC diagnostic pop
#undef TARN_AVX512

}  // namespace

// The order must match the portable table entry for entry; the two float-to-word functions share a
// type, so the compiler would not notice a swap.
const ContiguousConverters kAvx512Converters = {
    &FloatToInt16Avx512, &FloatToInt32Avx512, &FloatToInt24In32Avx512,
    &Int16ToFloatAvx512, &Int32ToFloatAvx512, &Int24In32ToFloatAvx512,
};

const ContiguousConverters kAvx2Converters = {
    &FloatToInt16Avx2, &FloatToInt32Avx2, &FloatToInt24In32Avx2,
    &Int16ToFloatAvx2, &Int32ToFloatAvx2, &Int24In32ToFloatAvx2,
};

}  // namespace dsp::detail

#undef TARN_AVX2
