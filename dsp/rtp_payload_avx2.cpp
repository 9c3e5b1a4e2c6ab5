#include "dsp/rtp_payload_avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

// Each routine converts a block of eight samples of every active channel at a time: the
// channel's eight ring words in one vector, then the block's wire words frame-interleaved in
// a small table, then packed into or out of the payload bytes with byte shuffles. Every load
// and store stays inside the rings' stretch and the payload's bytes; short blocks go through
// a copy.

#define TARN_AVX2 __attribute__((target("avx2,fma")))

namespace dsp::detail {
namespace {

constexpr std::uint32_t kBlock = 8;

TARN_AVX2 inline __m256i ScaleClip(__m256 x, float scale, float low, float high) {
    // As the portable routine: NaN to 0, then scaled, clipped below and above, truncated.
    const __m256 ordered = _mm256_cmp_ps(x, x, _CMP_ORD_Q);
    __m256 v = _mm256_and_ps(_mm256_mul_ps(x, _mm256_set1_ps(scale)), ordered);
    v = _mm256_max_ps(v, _mm256_set1_ps(low));
    v = _mm256_min_ps(v, _mm256_set1_ps(high));
    return _mm256_cvttps_epi32(v);
}

// Lanes 0 to n - 1.
TARN_AVX2 inline __m256i FirstLanes(std::uint32_t n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Eight floats into a ring from `at`, or the first `n` of them. A short block goes out in
// plain stores of four, two and one: masked stores that miss the cache hold up every locked
// instruction after them far longer.
TARN_AVX2 inline void StoreRing(unsigned char* ring, std::size_t at, std::uint32_t n, __m256 v) {
    auto* to = reinterpret_cast<float*>(ring + 4 * at);
    if (n == kBlock) {
        _mm256_storeu_ps(to, v);
        return;
    }
    __m128 part = _mm256_castps256_ps128(v);
    if (n & 4) {
        _mm_storeu_ps(to, part);
        part = _mm256_extractf128_ps(v, 1);
        to += 4;
    }
    if (n & 2) {
        _mm_storel_pi(reinterpret_cast<__m64*>(to), part);
        part = _mm_movehl_ps(part, part);
        to += 2;
    }
    if (n & 1) _mm_store_ss(to, part);
}

// Rows become columns: eight channels' eight samples become eight samples' eight channels,
// and back.
TARN_AVX2 inline void Transpose8(__m256 r[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Eight floats of a ring from `at`, or the first `n` of them and zeros. A short block is read
// with a masked load: a copy through memory would stall the vector load that follows it.
TARN_AVX2 inline __m256 LoadRing(const unsigned char* ring, std::size_t at, std::uint32_t n) {
    const auto* from = reinterpret_cast<const float*>(ring + 4 * at);
    if (n == kBlock) return _mm256_loadu_ps(from);
    return _mm256_maskload_ps(from, FirstLanes(n));
}

// A ring's eight samples from `at` (or `n`) as integer words, in a float register for the
// shuffles.
TARN_AVX2 inline __m256 Words(const unsigned char* ring, std::size_t at, std::uint32_t n,
                              float scale, float low, float high) {
    return _mm256_castsi256_ps(ScaleClip(LoadRing(ring, at, n), scale, low, high));
}

// The block's integer words, frame-interleaved, out as big-endian 16-bit words.
TARN_AVX2 std::uint8_t* Narrow16(const std::int32_t* words, std::size_t count, std::uint8_t* out) {
    const __m256i order =
        _mm256_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 5, 4, 9, 8,
                         13, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8, out += 16) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i));
        const __m256i b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(w, order), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(b));
    }
    for (; i < count; ++i, out += 2) {
        out[0] = static_cast<std::uint8_t>(words[i] >> 8);
        out[1] = static_cast<std::uint8_t>(words[i]);
    }
    return out;
}

// The same as big-endian 24-bit words; `end` bounds what may be written.
TARN_AVX2 std::uint8_t* Narrow24(const std::int32_t* words, std::size_t count, std::uint8_t* out,
                                 const std::uint8_t* end) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    // Each half writes 16 bytes of which 12 count: room for 28 is needed.
    for (; i + 8 <= count && end - out >= 28; i += 8, out += 24) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i));
        const __m256i b = _mm256_shuffle_epi8(w, order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(b, 1));
    }
    for (; i < count; ++i, out += 3) {
        out[0] = static_cast<std::uint8_t>(words[i] >> 16);
        out[1] = static_cast<std::uint8_t>(words[i] >> 8);
        out[2] = static_cast<std::uint8_t>(words[i]);
    }
    return out;
}

// Big-endian 16-bit words in, as samples times `scale`.
TARN_AVX2 const std::uint8_t* Widen16(const std::uint8_t* in, std::size_t count, float* values,
                                      float scale) {
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256 k = _mm256_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8, in += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm256_storeu_ps(values + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(
                                                       _mm_shuffle_epi8(b, swap))),
                                                   k));
    }
    for (; i < count; ++i, in += 2)
        values[i] = static_cast<float>(static_cast<std::int16_t>((in[0] << 8) | in[1])) * scale;
    return in;
}

// Big-endian 24-bit words in, as samples times `scale`; `end` bounds what may be read.
TARN_AVX2 const std::uint8_t* Widen24(const std::uint8_t* in, std::size_t count, float* values,
                                      float scale, const std::uint8_t* end) {
    const __m256i order = _mm256_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,
                                           2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9);
    const __m256 k = _mm256_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 8 <= count && end - in >= 28; i += 8, in += 24) {
        const __m256i b =
            _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)));
        _mm256_storeu_ps(values + i,
                         _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(
                                           _mm256_shuffle_epi8(b, order), 8)),
                                       k));
    }
    for (; i < count; ++i, in += 3) {
        const std::uint32_t u = (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
                                (std::uint32_t{in[2]} << 8);
        values[i] = static_cast<float>(static_cast<std::int32_t>(u) >> 8) * scale;
    }
    return in;
}

template <std::uint32_t WireBytes>
TARN_AVX2 std::size_t PackFloat(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                                std::uint32_t channels, std::uint32_t samples, float scale,
                                float low, float high) {
    const ActiveRings active(rings, channels);
    const std::uint32_t count = active.count;
    std::uint8_t* out = payload;
    const std::uint8_t* end = payload + std::size_t{samples} * count * WireBytes;
    alignas(32) std::int32_t words[kBlock * kMaxRings];
    for (std::uint32_t s = 0; s < samples && count > 0; s += kBlock) {
        const std::uint32_t n = std::min(kBlock, samples - s);
        const std::size_t at = std::size_t{first} + s;
        std::uint32_t c = 0;
        if (count == 2) {
            // Two channels' words side by side, frame after frame.
            const __m256 left = Words(active.Ring(0), at, n, scale, low, high),
                         right = Words(active.Ring(1), at, n, scale, low, high);
            const __m256 low4 = _mm256_unpacklo_ps(left, right);
            const __m256 high4 = _mm256_unpackhi_ps(left, right);
            _mm256_store_ps(reinterpret_cast<float*>(words),
                            _mm256_permute2f128_ps(low4, high4, 0x20));
            _mm256_store_ps(reinterpret_cast<float*>(words + 8),
                            _mm256_permute2f128_ps(low4, high4, 0x31));
            c = 2;
        }
        // Eight channels at a time, turned into a row of eight words for each sample.
        for (; c + kBlock <= count; c += kBlock) {
            __m256 r[kBlock];
            for (std::uint32_t j = 0; j < kBlock; ++j)
                r[j] = Words(active.Ring(c + j), at, n, scale, low, high);
            Transpose8(r);
            for (std::uint32_t k = 0; k < n; ++k)
                _mm256_storeu_ps(reinterpret_cast<float*>(words + k * count + c), r[k]);
        }
        for (; c < count; ++c) {
            alignas(32) std::int32_t lane[kBlock];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lane),
                               ScaleClip(LoadRing(active.Ring(c), at, n), scale, low, high));
            for (std::uint32_t k = 0; k < n; ++k) words[k * count + c] = lane[k];
        }
        out = WireBytes == 2 ? Narrow16(words, std::size_t{n} * count, out)
                             : Narrow24(words, std::size_t{n} * count, out, end);
    }
    return static_cast<std::size_t>(out - payload);
}

// The block's words are turned into samples eight at a time as they are read, and then
// handed out to the rings channel by channel: a gather per channel costs more than the plain
// copies on processors that guard their gathers.
template <std::uint32_t WireBytes>
TARN_AVX2 std::size_t UnpackFloat(const std::uint8_t* payload, void* const* rings,
                                  std::uint32_t first, std::uint32_t channels,
                                  std::uint32_t samples, float scale) {
    const ActiveRings active(rings, channels);
    const std::uint32_t count = active.count;
    const std::uint8_t* in = payload;
    const std::uint8_t* end = payload + std::size_t{samples} * count * WireBytes;
    alignas(32) float values[kBlock * kMaxRings];
    for (std::uint32_t s = 0; s < samples && count > 0; s += kBlock) {
        const std::uint32_t n = std::min(kBlock, samples - s);
        const std::size_t at = std::size_t{first} + s;
        if constexpr (WireBytes == 2) {
            if (count == 2 && n == kBlock) {
                // Eight stereo frames are one load: each half's words are swapped and split
                // by channel, the halves' channels put side by side, and both widened in
                // registers, with no round trip through the tables.
                const __m256i split = _mm256_setr_epi8(
                    1, 0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14, 1, 0, 5, 4, 9, 8, 13, 12,
                    3, 2, 7, 6, 11, 10, 15, 14);
                const __m256i b = _mm256_permute4x64_epi64(
                    _mm256_shuffle_epi8(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), split),
                    0xD8);
                const __m256 k = _mm256_set1_ps(scale);
                StoreRing(active.Ring(0), at, n,
                          _mm256_mul_ps(_mm256_cvtepi32_ps(
                                            _mm256_cvtepi16_epi32(_mm256_castsi256_si128(b))),
                                        k));
                StoreRing(active.Ring(1), at, n,
                          _mm256_mul_ps(_mm256_cvtepi32_ps(
                                            _mm256_cvtepi16_epi32(_mm256_extracti128_si256(b, 1))),
                                        k));
                in += 2 * kBlock * WireBytes;
                continue;
            }
        }
        const std::size_t total = std::size_t{n} * count;
        in = WireBytes == 2 ? Widen16(in, total, values, scale)
                            : Widen24(in, total, values, scale, end);
        std::uint32_t c = 0;
        if (count == 1) {
            StoreRing(active.Ring(0), at, n, _mm256_load_ps(values));
            c = 1;
        } else if (count == 2) {
            // Frame after frame of two: the even words are the left channel's.
            const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
            const __m256 a = _mm256_permutevar8x32_ps(_mm256_load_ps(values), split);
            const __m256 b = _mm256_permutevar8x32_ps(_mm256_load_ps(values + 8), split);
            StoreRing(active.Ring(0), at, n, _mm256_permute2f128_ps(a, b, 0x20));
            StoreRing(active.Ring(1), at, n, _mm256_permute2f128_ps(a, b, 0x31));
            c = 2;
        }
        // Eight channels at a time: the block's rows of eight words turned into eight channels.
        for (; c + kBlock <= count; c += kBlock) {
            __m256 r[kBlock];
            for (std::uint32_t k = 0; k < kBlock; ++k)
                r[k] = k < n ? _mm256_loadu_ps(values + std::size_t{k} * count + c)
                             : _mm256_setzero_ps();
            Transpose8(r);
            for (std::uint32_t j = 0; j < kBlock; ++j) StoreRing(active.Ring(c + j), at, n, r[j]);
        }
        for (; c < count; ++c) {
            auto* ring = reinterpret_cast<float*>(active.Ring(c) + 4 * at);
            for (std::uint32_t k = 0; k < n; ++k) ring[k] = values[std::size_t{k} * count + c];
        }
    }
    return static_cast<std::size_t>(in - payload);
}

}  // namespace

std::size_t PackFloatToL16Avx2(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                               std::uint32_t channels, std::uint32_t samples) {
    return PackFloat<2>(rings, first, payload, channels, samples, 32768.0f, -32768.0f, 32767.0f);
}

std::size_t UnpackL16ToFloatAvx2(const std::uint8_t* payload, void* const* rings,
                                 std::uint32_t first, std::uint32_t channels,
                                 std::uint32_t samples) {
    return UnpackFloat<2>(payload, rings, first, channels, samples, 0x1.0p-15f);
}

std::size_t PackFloatToL24Avx2(void* const* rings, std::uint32_t first, std::uint8_t* payload,
                               std::uint32_t channels, std::uint32_t samples) {
    return PackFloat<3>(rings, first, payload, channels, samples, 8388608.0f, -8388608.0f,
                        8388607.0f);
}

std::size_t UnpackL24ToFloatAvx2(const std::uint8_t* payload, void* const* rings,
                                 std::uint32_t first, std::uint32_t channels,
                                 std::uint32_t samples) {
    return UnpackFloat<3>(payload, rings, first, channels, samples, 0x1.0p-23f);
}

}  // namespace dsp::detail

#undef TARN_AVX2
