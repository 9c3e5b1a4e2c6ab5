/*
 * Converts blocks of samples between float and 8-, 16-, 24- and 32-bit integers, rearranges
 * channel layouts, and reverses DSD words. Six of the contiguous conversions go through Chosen(),
 * which picks the portable, AVX2 or AVX-512 table on the first call and keeps it. The 8-bit,
 * packed 24-bit, interleaving, big-endian and DSD routines run the plain loops here on every
 * processor. The limits and scales are repeated in the vector code, so a change to one here has to
 * be made there too.
 */
#include "dsp/sample_converters.h"

#include <cstring>

#include "dsp/sample_converters_avx2.h"
#include "dsp/vector_kernels.h"
#include "platform/core/cpu_features.h"

namespace dsp {

namespace {

// Each limit times its scale is the largest integer of the format: (1 - 2^-7) * 128 = 127, (1 -
// 2^-15) * 32768 = 32767. Clipping to 1.0 instead would give 128, which wraps to -128 in a byte.
constexpr float kTop8 = 1.0f - 0x1.0p-7f;
constexpr float kTop16 = 1.0f - 0x1.0p-15f;
constexpr float kTop24 = 1.0f - 0x1.0p-23f;
constexpr float kTop32 = 1.0f - 0x1.0p-24f;  // the largest float below 1.0

// Four samples a step, then the rest.
template <class Step>
inline void Blocked(std::size_t count, Step step) {
    // With count 10 the first loop takes 0..3 and 4..7, the second 8 and 9. A count below four
    // goes straight to the second loop, and 0 does nothing.
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        step(i);
        step(i + 1);
        step(i + 2);
        step(i + 3);
    }
    for (; i < count; ++i) step(i);
}

// Writes the low three bytes, lowest first; the top byte is dropped, so v must fit in 24 signed
// bits. -2 becomes FE FF FF.
inline void Store24(std::uint8_t* p, std::int32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
}

inline std::int32_t Load24(const std::uint8_t* p) {
    const std::uint32_t u =
        std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    // Moves bit 23 up to the sign bit, then shifts back down so that the sign fills the top byte:
    // FF FF FF becomes 0xFFFFFF00, then -1.
    return static_cast<std::int32_t>(u << 8) >> 8;
}

constexpr BitReverseTable MakeBitReverseTable() {
    BitReverseTable table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Swaps the nibbles, then the bit pairs, then neighbouring bits: 0x01 goes to 0x10, 0x40
        // and at last 0x80.
        unsigned b = ((i & 0xF0u) >> 4) | ((i & 0x0Fu) << 4);
        b = ((b & 0xCCu) >> 2) | ((b & 0x33u) << 2);
        b = ((b & 0xAAu) >> 1) | ((b & 0x55u) << 1);
        table[i] = static_cast<std::uint8_t>(b);
    }
    return table;
}

constexpr BitReverseTable kBitReverse = MakeBitReverseTable();

// memcpy, because the containers may lie in float buffers: reading them through an integer pointer
// would break the aliasing rules.
inline std::uint32_t LoadWord(const unsigned char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void StoreWord(unsigned char* p, std::uint32_t w) {
    std::memcpy(p, &w, sizeof w);
}

// The source falls by one container for each one written: count 3 reads last, last - 4 and last -
// 8 bytes into output offsets 0, 4 and 8. The caller must have count containers ending at `last`,
// and the two ranges must not overlap, or words could be overwritten before they are read.
template <class Reverse>
inline void CopyReversed(const void* last, void* dst, std::size_t count, Reverse reverse) {
    const auto* src = static_cast<const unsigned char*>(last);
    auto* out = static_cast<unsigned char*>(dst);
    for (std::size_t j = 0; j < count; ++j) {
        StoreWord(out + 4 * j, reverse(LoadWord(src - 4 * j)));
    }
}

}  // namespace

void FloatToInt8(float* src, std::int8_t* dst, std::size_t count) {
    Blocked(count, [=](std::size_t i) {
        // Only a NaN differs from itself. It has to go before the clipping, whose comparisons are
        // both false for a NaN and would let it through to the integer cast.
        float x = src[i] == src[i] ? src[i] : 0.0f;
        x = x < -1.0f ? -1.0f : x;
        x = x > kTop8 ? kTop8 : x;
        // The caller's buffer is changed too: 1.5 becomes 0.9921875 and a NaN becomes 0.
        src[i] = x;
        dst[i] = static_cast<std::int8_t>(static_cast<std::int32_t>(x * 0x1.0p7f));
    });
}

static void FloatToInt16Portable(const float* src, std::int16_t* dst, std::size_t count) {
    Blocked(count, [=](std::size_t i) {
        dst[i] = static_cast<std::int16_t>(QuantiseToInt(src[i], kTop16, 0x1.0p15f));
    });
}

// dst needs 3 * count bytes; sample i starts at byte 3 * i.
void FloatToInt24(const float* src, std::uint8_t* dst, std::size_t count) {
    Blocked(count,
            [=](std::size_t i) { Store24(dst + 3 * i, QuantiseToInt(src[i], kTop24, 0x1.0p23f)); });
}

static void FloatToInt32Portable(const float* src, std::int32_t* dst, std::size_t count) {
    Blocked(count, [=](std::size_t i) { dst[i] = QuantiseToInt(src[i], kTop32, 0x1.0p31f); });
}

static void FloatToInt24In32Portable(const float* src, std::int32_t* dst, std::size_t count) {
    Blocked(count, [=](std::size_t i) { dst[i] = QuantiseToInt(src[i], kTop24, 0x1.0p23f); });
}

// -32768 gives exactly -1.0 and 32767 gives just under 1.0. Every 16-bit value fits a float
// exactly, so nothing is rounded.
static void Int16ToFloatPortable(const std::int16_t* src, float* dst, std::size_t count) {
    Blocked(count, [=](std::size_t i) { dst[i] = static_cast<float>(src[i]) * 0x1.0p-15f; });
}

void Int24ToFloat(const std::uint8_t* src, float* dst, std::size_t count) {
    Blocked(count,
            [=](std::size_t i) { dst[i] = static_cast<float>(Load24(src + 3 * i)) * 0x1.0p-23f; });
}

// A float holds 24 significant bits, so large words are rounded: 2147483647 becomes 2^31 and gives
// exactly 1.0.
static void Int32ToFloatPortable(const std::int32_t* src, float* dst, std::size_t count) {
    Blocked(count, [=](std::size_t i) { dst[i] = static_cast<float>(src[i]) * 0x1.0p-31f; });
}

static void Int24In32ToFloatPortable(const std::int32_t* src, float* dst, std::size_t count) {
    Blocked(count, [=](std::size_t i) {
        // The shift drops the top byte and puts bit 23 on the sign bit; 2^-31 rather than 2^-23
        // makes up for the extra factor of 256. 0x00400000 becomes 0x40000000 and gives 0.5. It is
        // done unsigned so that bits may leave the top without signed overflow.
        const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(src[i]) << 8);
        dst[i] = static_cast<float>(shifted) * 0x1.0p-31f;
    });
}

namespace detail {

// The entries are matched by position. FloatToInt32 and FloatToInt24In32 have the same signature,
// so swapping them would still compile and give wrong levels.
const ContiguousConverters kPortableConverters = {
    &FloatToInt16Portable, &FloatToInt32Portable, &FloatToInt24In32Portable,
    &Int16ToFloatPortable, &Int32ToFloatPortable, &Int24In32ToFloatPortable,
};

}  // namespace detail

namespace {

// Chosen once, on first use.
const detail::ContiguousConverters& Chosen() {
    // In the order of VectorKernels.
    static const detail::ContiguousConverters* const kVersions[] = {
        &detail::kPortableConverters, &detail::kAvx2Converters, &detail::kAvx512Converters};
    // The enum value is the index, so a new kernel width needs its table at the matching place
    // above. A function-local static is initialised once even when several threads make the first
    // call.
    static const detail::ContiguousConverters& chosen =
        *kVersions[static_cast<int>(WidestKernels(platform::cpu::Active()))];
    return chosen;
}

}  // namespace

// This and the five functions below add just an indirect call; clipping and the handling of the
// last samples belong to the chosen version.
void FloatToInt16(const float* src, std::int16_t* dst, std::size_t count) {
    Chosen().floatToInt16(src, dst, count);
}
void FloatToInt32(const float* src, std::int32_t* dst, std::size_t count) {
    Chosen().floatToInt32(src, dst, count);
}
void FloatToInt24In32(const float* src, std::int32_t* dst, std::size_t count) {
    Chosen().floatToInt24In32(src, dst, count);
}
void Int16ToFloat(const std::int16_t* src, float* dst, std::size_t count) {
    Chosen().int16ToFloat(src, dst, count);
}
void Int32ToFloat(const std::int32_t* src, float* dst, std::size_t count) {
    Chosen().int32ToFloat(src, dst, count);
}
void Int24In32ToFloat(const std::int32_t* src, float* dst, std::size_t count) {
    Chosen().int24In32ToFloat(src, dst, count);
}

// Holds the public functions, not the versions behind them, so the processor is looked at on the
// first call and not while this table is initialised. The 24-in-32 pair is not in it and is called
// by name.
const SampleConverterTable kSampleConverters = {
    &FloatToInt8,  &FloatToInt16, &FloatToInt24, &FloatToInt32,
    &Int16ToFloat, &Int24ToFloat, &Int32ToFloat,
};

// With two channels, two frames and stride 2, L0 R0 L1 R1 becomes L0 L1 R0 R1. A stride above
// `channels` skips the other channels of each frame.
void DeinterleaveFloat(const float* src, float* dst, std::size_t frames, std::size_t channels,
                       std::size_t stride) {
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t k = 0; k < frames; ++k) *dst++ = src[c + k * stride];
    }
}

// Writes just the first `channels` places of each frame; with a larger stride the rest of the
// frame keeps its contents.
void InterleaveFloat(const float* src, float* dst, std::size_t frames, std::size_t channels,
                     std::size_t stride) {
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t k = 0; k < frames; ++k) dst[c + k * stride] = *src++;
    }
}

// Each channel fills 2 * frames bytes before the next begins, high byte first. The limits are
// given in integer units, so 1.0 ends at 32767 (7F FF) instead of wrapping to negative.
void FloatToBigEndian16(const float* src, std::uint8_t* dst, std::size_t frames,
                        std::size_t channels, std::size_t stride) {
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t k = 0; k < frames; ++k, dst += 2) {
            const std::int32_t v =
                ScaleToIntRange(src[c + k * stride], 32768.0f, -32768.0f, 32767.0f);
            dst[0] = static_cast<std::uint8_t>(v >> 8);
            dst[1] = static_cast<std::uint8_t>(v);
        }
    }
}

void BigEndian16ToFloat(const std::uint8_t* src, float* dst, std::size_t frames,
                        std::size_t channels, std::size_t stride) {
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t k = 0; k < frames; ++k, src += 2) {
            // The bytes join as a plain int, and the cast to 16 bits restores the sign: 80 00 is
            // 32768, then -32768, which gives -1.0.
            const auto v = static_cast<std::int16_t>((src[0] << 8) | src[1]);
            dst[c + k * stride] = static_cast<float>(v) * 0x1.0p-15f;
        }
    }
}

void FloatToBigEndian24(const float* src, std::uint8_t* dst, std::size_t frames,
                        std::size_t channels, std::size_t stride) {
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t k = 0; k < frames; ++k, dst += 3) {
            const std::int32_t v =
                ScaleToIntRange(src[c + k * stride], 8388608.0f, -8388608.0f, 8388607.0f);
            dst[0] = static_cast<std::uint8_t>(v >> 16);
            dst[1] = static_cast<std::uint8_t>(v >> 8);
            dst[2] = static_cast<std::uint8_t>(v);
        }
    }
}

void BigEndian24ToFloat(const std::uint8_t* src, float* dst, std::size_t frames,
                        std::size_t channels, std::size_t stride) {
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t k = 0; k < frames; ++k, src += 3) {
            // The three bytes go to the top of the word so that the signed shift by 8 extends the
            // sign: 80 00 00 becomes -8388608 and gives -1.0.
            const std::uint32_t u = (std::uint32_t{src[0]} << 24) | (std::uint32_t{src[1]} << 16) |
                                    (std::uint32_t{src[2]} << 8);
            dst[c + k * stride] =
                static_cast<float>(static_cast<std::int32_t>(u) >> 8) * 0x1.0p-23f;
        }
    }
}

const BitReverseTable& BuildBitReverseTable() {
    return kBitReverse;
}

// The table's bit order within each byte, computed with masks so that the loops vectorise.
inline std::uint32_t ReverseBitsInBytes(std::uint32_t w) {
    // The masks keep bits from crossing into the next byte, so bytes stay in place and callers
    // reorder them: 0x00000101 becomes 0x00008080.
    w = ((w & 0xF0F0F0F0u) >> 4) | ((w & 0x0F0F0F0Fu) << 4);
    w = ((w & 0xCCCCCCCCu) >> 2) | ((w & 0x33333333u) << 2);
    return ((w & 0xAAAAAAAAu) >> 1) | ((w & 0x55555555u) << 1);
}

void CopyReversedDSD8(const void* last, void* dst, std::size_t count) {
    CopyReversed(last, dst, count, [](std::uint32_t w) { return ReverseBitsInBytes(w & 0xFFu); });
}

// 0x1234 has its bytes reversed to 0x482C, then swapped to 0x2C48. Masking first keeps the upper
// half from sliding down in w >> 8.
void CopyReversedDSD16(const void* last, void* dst, std::size_t count) {
    CopyReversed(last, dst, count, [](std::uint32_t w) {
        w = ReverseBitsInBytes(w & 0xFFFFu);
        return ((w & 0xFFu) << 8) | (w >> 8);
    });
}

// Reversing the bits in each byte and then the byte order reverses all 32 bits: 0x00000001 becomes
// 0x00000080, then 0x80000000.
void CopyReversedDSD32(const void* last, void* dst, std::size_t count) {
    CopyReversed(last, dst, count,
                 [](std::uint32_t w) { return __builtin_bswap32(ReverseBitsInBytes(w)); });
}

}  // namespace dsp
