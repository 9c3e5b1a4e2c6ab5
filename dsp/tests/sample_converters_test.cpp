/*
 * Checks the conversions between float samples and 8-, 16-, 24- and 32-bit integers, along with
 * interleaving, big-endian channel blocks and bit-reversed DSD copies. The float and integer
 * conversions are pinned in three ways: against tables of worked values, by round trips, and, for
 * 16 and 24 bits, against sox on the same bytes. The vector versions are then compared only with
 * the portable ones, so they rely on the tables and sox for what the right answer is. Each test
 * fills its own buffers from constants or fixed seeds, so the tests can run in any order and a
 * failure repeats with the same input.
 */
#include "dsp/sample_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/sample_converters_avx2.h"
#include "dsp/tests/sox_oracle.h"
#include "platform/core/cpu_features.h"

namespace {

using namespace dsp;
using dsp_test::AsBytes;
using dsp_test::SoxFloat;
using dsp_test::SoxOracle;
using dsp_test::SoxSigned;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- float -> integer -----------------------------------------------------------------------

struct QuantiseCase {
    float in;
    // Expected codes as signed numbers. s24 serves two outputs, the packed three-byte samples and
    // the 24-in-32 words. At 1.0 the s32 code is 2147483520, that is 2^31 - 128, because the
    // largest float below 1.0 is 1 - 2^-24.
    std::int32_t s8, s16, s24, s32;
};

// Clipping before scaling, truncation toward zero; NaN is 0 and infinities clip.
const QuantiseCase kQuantiseCases[] = {
    {0.0f, 0, 0, 0, 0},
    {1.0f, 127, 32767, 8388607, 2147483520},
    {-1.0f, -128, -32768, -8388608, std::numeric_limits<std::int32_t>::min()},
    {-1.5f, -128, -32768, -8388608, std::numeric_limits<std::int32_t>::min()},
    {2.0f, 127, 32767, 8388607, 2147483520},
    {0.5f, 64, 16384, 4194304, 1073741824},
    {-0.5f, -64, -16384, -4194304, -1073741824},
    {0x1.8p-15f, 0, 1, 384, 98304},      // 1.5 steps of 16 bits: truncated
    {-0x1.8p-15f, 0, -1, -384, -98304},  // toward zero on both sides
    {kNaN, 0, 0, 0, 0},
    {-kNaN, 0, 0, 0, 0},
    {kInf, 127, 32767, 8388607, 2147483520},
    {-kInf, -128, -32768, -8388608, std::numeric_limits<std::int32_t>::min()},
};

// Runs each routine on the whole table at once (the blocks of four and the rest both see cases).
TEST(SampleConverters, FloatToIntegerTable) {
    std::vector<float> in;
    for (const QuantiseCase& c : kQuantiseCases) in.push_back(c.in);
    // The 13 rows make three blocks of four and one sample over, so the last row, -infinity, is
    // the one the remainder sees. Adding or moving rows changes which cases fall there.
    const std::size_t n = in.size();

    // The 8-bit routine writes to its source, so it gets a copy. Handed `in` itself, it would
    // leave the later routines reading values already clipped to 0.9921875, and 1.0 would no
    // longer reach 32767.
    std::vector<float> in8 = in;
    std::vector<std::int8_t> s8(n);
    kSampleConverters.floatToInt8(in8.data(), s8.data(), n);
    std::vector<std::int16_t> s16(n);
    kSampleConverters.floatToInt16(in.data(), s16.data(), n);
    std::vector<std::uint8_t> s24(3 * n);
    kSampleConverters.floatToInt24(in.data(), s24.data(), n);
    std::vector<std::int32_t> s32(n);
    kSampleConverters.floatToInt32(in.data(), s32.data(), n);
    std::vector<std::int32_t> s24in32(n);
    FloatToInt24In32(in.data(), s24in32.data(), n);

    for (std::size_t i = 0; i < n; ++i) {
        const QuantiseCase& c = kQuantiseCases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " (" << c.in << ")");
        EXPECT_EQ(s8[i], c.s8);
        EXPECT_EQ(s16[i], c.s16);
        // Joins the three bytes, low byte first, moves them to the top of the word and shifts back
        // down so that bit 23 fills the upper byte. For -1.0 the bytes 00 00 80 give 0x00800000,
        // then 0x80000000, then 0xFF800000, which is -8388608.
        const std::int32_t got24 = static_cast<std::int32_t>((std::uint32_t{s24[3 * i]} |
                                                              std::uint32_t{s24[3 * i + 1]} << 8 |
                                                              std::uint32_t{s24[3 * i + 2]} << 16)
                                                             << 8) >>
                                   8;
        EXPECT_EQ(got24, c.s24);
        EXPECT_EQ(s32[i], c.s32);
        // Comparing with the signed number also requires the top byte of the container to repeat
        // the sign: -1.0 must give 0xFF800000, not 0x00800000.
        EXPECT_EQ(s24in32[i], c.s24);
        // The 8-bit routine leaves the clipped value in its source.
        const float clipped =
            std::isnan(c.in) ? 0.0f : std::fmin(std::fmax(c.in, -1.0f), 0.9921875f);
        // NaN has to be picked out before the clipping, since fmax and fmin return their other
        // operand when one is NaN; fmax(NaN, -1) would make the expected value -1 instead of 0.
        EXPECT_EQ(in8[i], clipped);
    }
    // Index 4 is the row for 2.0, so this line depends on the order of the table. 0.9921875 is
    // 127/128, the top 8-bit code.
    EXPECT_EQ(in8[4], 0.9921875f);  // 2.0 written back
}

TEST(SampleConverters, IntegerToFloatTable) {
    // The scale is 2^15, so 32767 becomes 1 - 2^-15 and only the negative end reaches a full 1.0.
    // Each expected value is exact in a float, which is why plain equality will do.
    const std::vector<std::int16_t> s16 = {0, 1, -1, 32767, -32768, 16384};
    const std::vector<float> f16 = {0.0f, 0x1.0p-15f, -0x1.0p-15f, 1.0f - 0x1.0p-15f, -1.0f, 0.5f};
    std::vector<float> out(s16.size());
    kSampleConverters.int16ToFloat(s16.data(), out.data(), s16.size());
    EXPECT_EQ(out, f16);

    // Six packed samples, low byte first: 0, 1, -1, 8388607, -8388608 and 4194304.
    const std::vector<std::uint8_t> s24 = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40};
    const std::vector<float> f24 = {0.0f, 0x1.0p-23f, -0x1.0p-23f, 1.0f - 0x1.0p-23f, -1.0f, 0.5f};
    // 9.0 lies outside the output range, so a sample the routine fails to write shows up in the
    // comparison.
    out.assign(6, 9.0f);
    kSampleConverters.int24ToFloat(s24.data(), out.data(), 6);
    EXPECT_EQ(out, f24);

    // 2147483520 needs only 24 significant bits, so it converts without rounding and gives 1 -
    // 2^-24.
    const std::vector<std::int32_t> s32 = {0, std::numeric_limits<std::int32_t>::min(), 1 << 30,
                                           -(1 << 30), 2147483520};
    out.assign(s32.size(), 9.0f);
    kSampleConverters.int32ToFloat(s32.data(), out.data(), s32.size());
    EXPECT_EQ(out, (std::vector<float>{0.0f, -1.0f, 0.5f, -0.5f, 1.0f - 0x1.0p-24f}));

    // The top byte of a 24-in-32 word does not count.
    const std::vector<std::int32_t> s24in32 = {0x00400000, 0x7F400000,
                                               static_cast<std::int32_t>(0x00800000),
                                               static_cast<std::int32_t>(0xFFFFFFFF), 0x00000001};
    // Bit 23 is the sign here. 0x7F400000 reads as 0x400000 and gives 0.5, while 0x00800000,
    // positive as a 32-bit number, gives -1.0.
    out.assign(s24in32.size(), 9.0f);
    Int24In32ToFloat(s24in32.data(), out.data(), s24in32.size());
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, -1.0f, -0x1.0p-23f, 0x1.0p-23f}));
}

TEST(SampleConverters, RoundTripsAreExactOnEachGrid) {
    std::mt19937 random(7);
    const std::size_t n = 1001;  // not a multiple of four
    std::vector<std::int16_t> s16(n);
    std::vector<std::int32_t> s32(n);
    for (std::size_t i = 0; i < n; ++i) {
        s16[i] = static_cast<std::int16_t>(random());
        // Clearing the low byte leaves at most 24 significant bits, what a float can hold. With
        // those bits kept, the value would round on the way to float and could not come back
        // equal.
        s32[i] = static_cast<std::int32_t>(random() & 0xFFFFFF00u);  // exact in a float
    }
    std::vector<float> f(n);
    Int16ToFloat(s16.data(), f.data(), n);
    std::vector<std::int16_t> back16(n);
    FloatToInt16(f.data(), back16.data(), n);
    EXPECT_EQ(back16, s16);

    std::vector<std::uint8_t> s24(3 * n);
    // `f` still holds the 16-bit values. Each is also a 24-bit step, k / 2^15 being 256k / 2^23,
    // so the trip through 24 bits must return the same floats.
    FloatToInt24(f.data(), s24.data(), n);
    std::vector<float> back(n);
    Int24ToFloat(s24.data(), back.data(), n);
    EXPECT_EQ(back, f);

    Int32ToFloat(s32.data(), f.data(), n);
    std::vector<std::int32_t> back32(n);
    FloatToInt32(f.data(), back32.data(), n);
    EXPECT_EQ(back32, s32);
}

// ---- interleaving and big-endian channel blocks ---------------------------------------------

TEST(SampleConverters, InterleavingWithAStrideWiderThanTheChannels) {
    // Three channels of four frames inside frames of five samples.
    std::vector<float> interleaved(20);
    for (std::size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = static_cast<float>(i);
    std::vector<float> blocks(12);
    // The arguments are frames, channels and stride. Frame f of channel c moves from index 5f + c
    // to 4c + f: the sample 11 is frame 2 of channel 1 and lands at index 6.
    DeinterleaveFloat(interleaved.data(), blocks.data(), 4, 3, 5);
    EXPECT_EQ(blocks, (std::vector<float>{0, 5, 10, 15, 1, 6, 11, 16, 2, 7, 12, 17}));
    // The fill of -1 occurs nowhere in the source, so it shows that samples 3 and 4 of each frame,
    // which belong to no channel, are left as they were.
    std::vector<float> again(20, -1.0f);
    InterleaveFloat(blocks.data(), again.data(), 4, 3, 5);
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i], i % 5 < 3 ? interleaved[i] : -1.0f) << i;
    }
}

TEST(SampleConverters, BigEndianBlocksTable) {
    // Two channels interleaved with stride 2: 1.0, -1.0, 0.5, NaN, +inf, -inf ... per channel.
    const std::vector<float> in = {1.0f, -1.0f, 0.5f, kNaN, kInf, -kInf, -0.5f, 0x1.8p-15f};
    std::vector<std::uint8_t> be16(8 * 2);
    FloatToBigEndian16(in.data(), be16.data(), 4, 2, 2);
    // Channel 0 block (1.0, 0.5, +inf, -0.5), then channel 1 (-1.0, NaN, -inf, 1.5 steps).
    EXPECT_EQ(be16, (std::vector<std::uint8_t>{0x7F, 0xFF, 0x40, 0x00, 0x7F, 0xFF, 0xC0, 0x00, 0x80,
                                               0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01}));
    std::vector<float> back(8, 9.0f);
    BigEndian16ToFloat(be16.data(), back.data(), 4, 2, 2);
    // Back in interleaved order, with the losses of 16 bits visible: 1.0 and +infinity return as 1
    // - 2^-15, NaN as 0, and 1.5 steps as one step.
    EXPECT_EQ(back, (std::vector<float>{1.0f - 0x1.0p-15f, -1.0f, 0.5f, 0.0f, 1.0f - 0x1.0p-15f,
                                        -1.0f, -0.5f, 0x1.0p-15f}));

    std::vector<std::uint8_t> be24(8 * 3);
    FloatToBigEndian24(in.data(), be24.data(), 4, 2, 2);
    EXPECT_EQ(be24, (std::vector<std::uint8_t>{0x7F, 0xFF, 0xFF, 0x40, 0x00, 0x00, 0x7F, 0xFF,
                                               0xFF, 0xC0, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01, 0x80}));
    back.assign(8, 9.0f);
    BigEndian24ToFloat(be24.data(), back.data(), 4, 2, 2);
    // The last value now survives whole: 1.5 steps of 16 bits are 384 steps of 24 bits, stored as
    // 00 01 80.
    EXPECT_EQ(back, (std::vector<float>{1.0f - 0x1.0p-23f, -1.0f, 0.5f, 0.0f, 1.0f - 0x1.0p-23f,
                                        -1.0f, -0.5f, 0x1.8p-15f}));
}

// ---- sox agrees on the exact multiples of each step -----------------------------------------

// Every step of the grid at `bits`, sampled, plus the ends and values beyond them.
std::vector<float> GridValues(int bits) {
    // 1.0 and 2.0 clip to the top code. The 24-bit loop below needs them for that, as its steps of
    // 97 end at 8388512, short of 8388607.
    std::vector<float> values = {-1.5f, -1.0f, 1.0f, 2.0f, 0.0f, -0.0f};
    const std::int32_t top = (1 << (bits - 1)) - 1;
    std::mt19937 random(static_cast<unsigned>(bits));
    for (std::int32_t k = -top - 1; k <= top; k += bits == 16 ? 1 : 97) {
        // Divides k by 2^(bits - 1), which is exact because k fits a float's 24 significant bits.
        // On exact steps truncating and rounding give the same code, so the comparison does not
        // hang on how sox rounds.
        values.push_back(std::ldexp(static_cast<float>(k), 1 - bits));
    }
    for (int i = 0; i < 2000; ++i) {
        // The remainder runs from 0 to 2^bits - 1, and taking off top + 1 centres it: for 16 bits,
        // 0 to 65535 becomes -32768 to 32767.
        const auto k =
            static_cast<std::int32_t>(random() % (2u * static_cast<std::uint32_t>(top) + 2)) - top -
            1;
        values.push_back(std::ldexp(static_cast<float>(k), 1 - bits));
    }
    return values;
}

TEST(SampleConverters, SoxAgreesOnLittleAndBigEndianFloatToInteger) {
    SoxOracle sox;
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::vector<float> in = GridValues(bits);
        const std::size_t n = in.size();
        std::vector<std::uint8_t> little(n * static_cast<std::size_t>(bits) / 8);
        std::vector<std::uint8_t> big(little.size());
        if (bits == 16) {
            // The int16_t results are compared as bytes in memory order, so this matches the
            // little-endian sox output on a little-endian host.
            FloatToInt16(in.data(), reinterpret_cast<std::int16_t*>(little.data()), n);
            // With one channel and a stride of 1 the channel block keeps the order of the input,
            // so the two outputs differ only in the order of bytes within a sample.
            FloatToBigEndian16(in.data(), big.data(), n, 1, 1);
        } else {
            FloatToInt24(in.data(), little.data(), n);
            FloatToBigEndian24(in.data(), big.data(), n, 1, 1);
        }
        EXPECT_EQ(little, sox.Convert(AsBytes(in), SoxFloat(1), SoxSigned(1, bits, false)));
        EXPECT_EQ(big, sox.Convert(AsBytes(in), SoxFloat(1), SoxSigned(1, bits, true)));
    }
}

TEST(SampleConverters, SoxAgreesOnLittleAndBigEndianIntegerToFloat) {
    SoxOracle sox;
    // Every 16-bit value; 24-bit values on a coarse grid with both ends.
    std::vector<std::uint8_t> le16;
    for (std::int32_t v = -32768; v <= 32767; ++v) {
        le16.push_back(static_cast<std::uint8_t>(v));
        le16.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    std::vector<std::uint8_t> le24;
    for (std::int32_t v = -8388608; v <= 8388607; v += v == 8388605 ? 2 : 509) {
        for (int b = 0; b < 3; ++b) le24.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    // The top code, 8388607, low byte first. It is added by hand because steps of 509 from
    // -8388608 end at 8388541.
    le24.insert(le24.end(), {0xFF, 0xFF, 0x7F});
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::vector<std::uint8_t>& little = bits == 16 ? le16 : le24;
        const std::size_t width = static_cast<std::size_t>(bits) / 8;
        const std::size_t n = little.size() / width;
        std::vector<std::uint8_t> big(little.size());
        // Reverses the bytes inside each sample and keeps the samples in order, so both byte
        // orders carry the same values.
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t b = 0; b < width; ++b)
                big[i * width + b] = little[i * width + width - 1 - b];
        }
        std::vector<float> fromLittle(n);
        std::vector<float> fromBig(n);
        if (bits == 16) {
            Int16ToFloat(reinterpret_cast<const std::int16_t*>(little.data()), fromLittle.data(),
                         n);
            BigEndian16ToFloat(big.data(), fromBig.data(), n, 1, 1);
        } else {
            Int24ToFloat(little.data(), fromLittle.data(), n);
            BigEndian24ToFloat(big.data(), fromBig.data(), n, 1, 1);
        }
        // The floats are compared as bytes, which is stricter than ==: a zero with the wrong sign
        // would fail.
        EXPECT_EQ(AsBytes(fromLittle), sox.Convert(little, SoxSigned(1, bits, false), SoxFloat(1)));
        EXPECT_EQ(AsBytes(fromBig), sox.Convert(big, SoxSigned(1, bits, true), SoxFloat(1)));
    }
}

// ---- DSD played backwards -------------------------------------------------------------------

TEST(SampleConverters, BitReverseTableIsBuiltOnce) {
    const BitReverseTable& first = BuildBitReverseTable();
    const BitReverseTable& second = BuildBitReverseTable();
    // Equal addresses mean the second call handed back the same table and did not make another.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first[0x0F], 0xF0);
    EXPECT_EQ(first[0x01], 0x80);
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reversed = 0;
        // Works out the reversal bit by bit, apart from the table: bit b moves to bit 7 - b, so
        // 0x01 becomes 0x80.
        for (unsigned b = 0; b < 8; ++b) reversed |= ((i >> b) & 1u) << (7 - b);
        ASSERT_EQ(first[i], reversed) << i;
    }
}

TEST(SampleConverters, ReversedDsdCopiesTable) {
    struct DsdCase {
        void (*copy)(const void*, void*, std::size_t);
        std::uint32_t in;
        std::uint32_t out;
    };
    const DsdCase cases[] = {
        {&CopyReversedDSD8, 0x00000001u, 0x00000080u},
        {&CopyReversedDSD8, 0xABCDEF0Fu, 0x000000F0u},  // only the low byte counts
        {&CopyReversedDSD16, 0x00000001u, 0x00008000u},
        {&CopyReversedDSD16, 0xFFFF0F01u, 0x000080F0u},
        {&CopyReversedDSD32, 0x00000001u, 0x80000000u},
        {&CopyReversedDSD32, 0x12345678u, 0x1E6A2C48u},
    };
    for (const DsdCase& c : cases) {
        // Containers in a float buffer, as the engine keeps them: taken from the last downwards.
        std::vector<float> src(5);
        const std::uint32_t words[5] = {c.in, 0, 0, 0, 0x55555555u};
        // Copies the bits unchanged; assigning the words to floats would convert their values.
        std::memcpy(src.data(), words, sizeof words);
        std::vector<float> dst(5, 0.0f);
        // The source pointer names the last container and the copy walks down from it, while the
        // destination fills upwards. words[0], the case under test, therefore ends up in got[4].
        c.copy(src.data() + 4, dst.data(), 5);
        std::uint32_t got[5];
        std::memcpy(got, dst.data(), sizeof got);
        EXPECT_EQ(got[4], c.out) << std::hex << c.in;
        EXPECT_EQ(got[1], 0u);
        c.copy(src.data(), dst.data(), 0);  // nothing to take
    }
    // Every byte as the table has it.
    const BitReverseTable& table = BuildBitReverseTable();
    std::vector<std::uint32_t> bytes(256);
    // Stored backwards so that the downward copy puts the reversal of i at index i. The 0xABCD00
    // above the low byte must not reach the output.
    for (std::uint32_t i = 0; i < 256; ++i) bytes[255 - i] = i | 0xABCD00u;
    std::vector<std::uint32_t> reversed(256);
    CopyReversedDSD8(bytes.data() + 255, reversed.data(), 256);
    for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(reversed[i], table[i]) << i;
    // Reversing twice gives the DSD256 word back.
    std::vector<std::uint32_t> words(9);
    std::mt19937 random(3);
    for (std::uint32_t& w : words) w = random();
    std::vector<std::uint32_t> once(9);
    std::vector<std::uint32_t> twice(9);
    CopyReversedDSD32(words.data() + 8, once.data(), 9);
    // Each pass reverses both the order of the words and the bits within them: words[0] goes to
    // once[8] and then to twice[0], so two passes restore everything.
    CopyReversedDSD32(once.data() + 8, twice.data(), 9);
    EXPECT_EQ(twice, words);
}

// ---- the vector versions ----------------------------------------------------------------

template <class T>
std::vector<std::uint8_t> BytesOf(const std::vector<T>& v) {
    // Gives the raw bytes for comparison, since == on floats treats 0.0 and -0.0 as equal and NaN
    // as unequal to itself.
    std::vector<std::uint8_t> bytes(v.size() * sizeof(T));
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

// Runs each routine of `v` beside its portable counterpart on the same input and asks for
// identical output. The caller must first make sure the processor supports the instructions `v`
// uses.
void ExpectSameBitsAsPortable(const detail::ContiguousConverters& v) {
    const auto& p = detail::kPortableConverters;
    std::mt19937 random(104);
    std::uniform_real_distribution<float> wide(-1.5f, 1.5f);
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             kNaN,
                             -kNaN,
                             kInf,
                             -kInf,
                             0.99999994f,
                             1.0f - 0x1.0p-15f,
                             1.0f - 0x1.0p-23f,
                             -1.0000001f,
                             std::numeric_limits<float>::denorm_min()};
    // The largest offset and length read up to element 39, so 80 leaves room.
    std::vector<float> floats(80);
    std::vector<std::int32_t> ints(80);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        // Every third sample is a special value and the rest run past both ends of the range, so
        // clipping is exercised too. As 3 and 8 share no factor, the specials fall in each
        // position of a block of eight, and the first 37 samples hold all 13 of them.
        floats[i] = i % 3 == 0 ? special[(i / 3) % std::size(special)] : wide(random);
        ints[i] = static_cast<std::int32_t>(random());
    }
    std::vector<std::int16_t> shorts(80);
    for (auto& x : shorts) x = static_cast<std::int16_t>(random());
    // Unaligned starts and every length across the blocks of eight and their remainders.
    for (std::size_t offset = 0; offset < 3; ++offset) {
        for (std::size_t n = 0; n <= 37; ++n) {
            const float* f = floats.data() + offset;
            const std::int32_t* i32 = ints.data() + offset;
            const std::int16_t* i16 = shorts.data() + offset;
            // One element more than asked for, with a known fill. It takes part in the comparison,
            // so a vector routine that stores something else just past its n samples is caught,
            // even when n is 0.
            std::vector<std::int16_t> a16(n + 1, 0x5A5A), b16(n + 1, 0x5A5A);
            p.floatToInt16(f, a16.data(), n);
            v.floatToInt16(f, b16.data(), n);
            EXPECT_EQ(a16, b16) << "FloatToInt16 " << n;
            std::vector<std::int32_t> a32(n + 1, 0x5A5A), b32(n + 1, 0x5A5A);
            p.floatToInt32(f, a32.data(), n);
            v.floatToInt32(f, b32.data(), n);
            EXPECT_EQ(a32, b32) << "FloatToInt32 " << n;
            p.floatToInt24In32(f, a32.data(), n);
            v.floatToInt24In32(f, b32.data(), n);
            EXPECT_EQ(a32, b32) << "FloatToInt24In32 " << n;
            std::vector<float> af(n + 1, 7.0f), bf(n + 1, 7.0f);
            p.int16ToFloat(i16, af.data(), n);
            v.int16ToFloat(i16, bf.data(), n);
            EXPECT_EQ(BytesOf(af), BytesOf(bf)) << "Int16ToFloat " << n;
            p.int32ToFloat(i32, af.data(), n);
            v.int32ToFloat(i32, bf.data(), n);
            EXPECT_EQ(BytesOf(af), BytesOf(bf)) << "Int32ToFloat " << n;
            p.int24In32ToFloat(i32, af.data(), n);
            v.int24In32ToFloat(i32, bf.data(), n);
            EXPECT_EQ(BytesOf(af), BytesOf(bf)) << "Int24In32ToFloat " << n;
        }
    }
}

TEST(SampleConvertersVector, GiveTheSameBitsAsThePortableVersionsAtEveryLengthAndOffset) {
    if (!platform::cpu::Detected().avx2) GTEST_SKIP() << "no AVX2 on this processor";
    {
        // The inner braces end this trace before the AVX-512 run, so a failure there is not
        // labelled AVX2 as well.
        SCOPED_TRACE("AVX2");
        ExpectSameBitsAsPortable(detail::kAvx2Converters);
    }
    // The skip leaves the test function, so it has to come after the AVX2 comparison; placed
    // earlier, it would drop that check on processors that have only AVX2.
    if (!platform::cpu::Detected().avx512) GTEST_SKIP() << "no AVX-512 on this processor";
    SCOPED_TRACE("AVX-512");
    ExpectSameBitsAsPortable(detail::kAvx512Converters);
}

}  // namespace
