/*
 * Checks the routines that move samples between per-channel rings and an interleaved RTP payload.
 * FindRtpPayloadConverters picks a pack and an unpack routine from a ring format and a codec name;
 * pack reads a table of ring pointers from a start index, unpack writes back through such a table,
 * and both return the payload bytes they covered. The expected results come from four sides: a
 * table of hand-written words, the node's codec table, sox, and the portable routines as a measure
 * for the AVX2 ones. Buffers are filled with a marker byte beforehand, so that a write to the
 * wrong place shows.
 */
#include "dsp/rtp_payload.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/tests/sox_oracle.h"
#include "platform/core/cpu_features.h"
#include "vncommon/channel/tests/rtp_codec_cases.h"

namespace {

using namespace dsp;
using Bytes = std::vector<std::uint8_t>;

// Fills buffers before a conversion. None of the converted bytes in Rows has this value, so a byte
// that still holds it was not written.
constexpr std::uint8_t kUntouched = 0xEE;

// The float's bytes as they lie in memory, since rings are filled and compared byte by byte here.
Bytes FloatBytes(float x) {
    Bytes b(4);
    std::memcpy(b.data(), &x, 4);
    return b;
}

// Low byte first whatever the host, so 0x12345678 gives 78 56 34 12.
Bytes WordBytes(std::uint32_t w) {
    return {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
}

// One ring word, what it becomes on the wire, and what that wire word unpacks to.
struct Example {
    Bytes ring;
    Bytes wire;
    // Differs from ring where the wire word is too narrow: 1.0 goes out as 7F FF and returns as
    // 32767/32768.
    Bytes back;
};

// One pair of ring format and codec with its word sizes. The two sizes turn sample indexes into
// byte positions, so each Example must hold exactly that many bytes.
struct Row {
    std::uint32_t format;
    const char* codec;
    std::size_t ringBytes;
    std::size_t wireBytes;  // the wire word, untouched bytes included
    std::vector<Example> examples;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// Short name that keeps the table readable; it marks wire bytes which pack has to leave alone.
const std::uint8_t E = kUntouched;

// Float to L16 scales by 32768, so 0.5 becomes 0x4000, and the high byte goes first. 1.0 would be
// 32768 and clips to 0x7FFF. -0x1.8p-15 is one and a half steps below zero and becomes -1, not -2.
// NaN becomes 0 and the infinities clip to the ends of the range.
std::vector<Row> Rows() {
    // A 32-bit container goes out low byte first and comes back unchanged, so float rings and
    // 32-bit DSD rings share these examples.
    const std::vector<Example> containers32 = {
        {WordBytes(0x12345678), {0x78, 0x56, 0x34, 0x12}, WordBytes(0x12345678)},
        {WordBytes(0x55555555), {0x55, 0x55, 0x55, 0x55}, WordBytes(0x55555555)},
    };
    // In a float ring a DSD word is raw bits: DSD64 sends the low byte of 0x12345678 and returns
    // 0x78 with the upper bytes cleared. A 24-bit ring word sent as L16 loses its low byte without
    // rounding, so FF 00 80 goes out as 80 00 and comes back as 00 00 80. Narrow DSD ring words
    // fill the front of a four-byte container and leave the rest of it as it was.
    return {
        {kRtpRingFloat,
         "L16",
         4,
         2,
         {{FloatBytes(1.0f), {0x7F, 0xFF}, FloatBytes(32767.0f / 32768.0f)},
          {FloatBytes(-1.0f), {0x80, 0x00}, FloatBytes(-1.0f)},
          {FloatBytes(0.5f), {0x40, 0x00}, FloatBytes(0.5f)},
          {FloatBytes(-0x1.8p-15f), {0xFF, 0xFF}, FloatBytes(-0x1.0p-15f)},
          {FloatBytes(kNaN), {0x00, 0x00}, FloatBytes(0.0f)},
          {FloatBytes(kInf), {0x7F, 0xFF}, FloatBytes(32767.0f / 32768.0f)},
          {FloatBytes(-kInf), {0x80, 0x00}, FloatBytes(-1.0f)}}},
        {kRtpRingFloat,
         "L24",
         4,
         3,
         {{FloatBytes(-1.0f), {0x80, 0x00, 0x00}, FloatBytes(-1.0f)},
          {FloatBytes(0.5f), {0x40, 0x00, 0x00}, FloatBytes(0.5f)},
          {FloatBytes(1.0f), {0x7F, 0xFF, 0xFF}, FloatBytes(1.0f - 0x1.0p-23f)},
          {FloatBytes(-0x1.0p-23f), {0xFF, 0xFF, 0xFF}, FloatBytes(-0x1.0p-23f)},
          {FloatBytes(kNaN), {0x00, 0x00, 0x00}, FloatBytes(0.0f)},
          {FloatBytes(-kInf), {0x80, 0x00, 0x00}, FloatBytes(-1.0f)}}},
        {kRtpRingFloat,
         "DSD64",
         4,
         1,
         {{WordBytes(0x12345678), {0x78}, WordBytes(0x78)},
          {WordBytes(0x000000A5), {0xA5}, WordBytes(0xA5)}}},
        {kRtpRingFloat,
         "DSD128",
         4,
         2,
         {{WordBytes(0x12345678), {0x78, 0x56}, WordBytes(0x5678)},
          {WordBytes(0x0000A5B6), {0xB6, 0xA5}, WordBytes(0xA5B6)}}},
        {kRtpRingFloat, "DSD64_32", 4, 4, containers32},
        {kRtpRingFloat, "DSD128_32", 4, 4, containers32},
        {kRtpRingFloat, "DSD256", 4, 4, containers32},
        // 24-bit ring words are low, middle, high byte.
        {kRtpRingInt24,
         "L16",
         3,
         2,
         {{{0x11, 0x22, 0x33}, {0x33, 0x22}, {0x00, 0x22, 0x33}},
          {{0xFF, 0x00, 0x80}, {0x80, 0x00}, {0x00, 0x00, 0x80}}}},
        {kRtpRingInt24,
         "L24",
         3,
         3,
         {{{0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}, {0x11, 0x22, 0x33}},
          {{0xFF, 0x00, 0x80}, {0x80, 0x00, 0xFF}, {0xFF, 0x00, 0x80}}}},
        {kRtpRingDsd8,
         "DSD64_32",
         1,
         4,
         {{{0xA5}, {0xA5, E, E, E}, {0xA5}}, {{0x69}, {0x69, E, E, E}, {0x69}}}},
        {kRtpRingDsd16,
         "DSD128_32",
         2,
         4,
         {{{0xA5, 0xB6}, {0xA5, 0xB6, E, E}, {0xA5, 0xB6}},
          {{0x01, 0x80}, {0x01, 0x80, E, E}, {0x01, 0x80}}}},
        {kRtpRingDsd32, "DSD256", 4, 4, containers32},
    };
}

constexpr std::uint32_t kChannels = 3;
constexpr std::uint32_t kRingSamples = 8;

// Packs `samples` from ring index `first`, splitting at the ring's end as a stream does, then
// unpacks the payload into fresh rings the same way; checks both sides word by word.
TEST(RtpPayload, EveryCodecAndRingFormatBothWaysAcrossTheRingsEnd) {
    // Starting at 6 in a ring of 8 leaves two samples before the end, so the first call moves two
    // and the second call three.
    const std::uint32_t first = 6;
    const std::uint32_t samples = 5;  // 6, 7, then 0, 1, 2
    for (const Row& row : Rows()) {
        SCOPED_TRACE(testing::Message() << "format " << row.format << " " << row.codec);
        const RtpPayloadConverters conv = FindRtpPayloadConverters(row.format, row.codec);
        ASSERT_NE(conv.pack, nullptr);
        ASSERT_NE(conv.unpack, nullptr);
        const std::size_t examples = row.examples.size();
        // Shifts the examples by the channel number, so neighbouring channels hold different words
        // at the same index and a swap of the two would show.
        auto exampleAt = [&](std::uint32_t channel, std::uint32_t index) -> const Example& {
            return row.examples[(channel + index) % examples];
        };

        // Rings are plain bytes because a ring word is one, two, three or four bytes wide,
        // depending on the row.
        std::vector<Bytes> rings(kChannels, Bytes(kRingSamples * row.ringBytes));
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            for (std::uint32_t i = 0; i < kRingSamples; ++i) {
                const Bytes& word = exampleAt(c, i).ring;
                std::copy(word.begin(), word.end(),
                          rings[c].begin() + static_cast<std::ptrdiff_t>(i * row.ringBytes));
            }
        }
        void* table[kRtpMaxChannels] = {};
        for (std::uint32_t c = 0; c < kChannels; ++c) table[c] = rings[c].data();

        const std::uint32_t head = kRingSamples - first;
        // Eight marker bytes follow the payload. For L24 that makes 5 x 3 x 3 = 45 bytes and 8
        // more.
        Bytes payload(samples * kChannels * row.wireBytes + 8, kUntouched);
        std::size_t done = conv.pack(table, first, payload.data(), kChannels, head);
        EXPECT_EQ(done, head * kChannels * row.wireBytes);
        // The byte count returned by the first call is where the second call's output begins. For
        // L24 the first part is 2 x 3 x 3 = 18 bytes and the second 27.
        done += conv.pack(table, 0, payload.data() + done, kChannels, samples - head);
        EXPECT_EQ(done, samples * kChannels * row.wireBytes);

        for (std::uint32_t s = 0; s < samples; ++s) {
            for (std::uint32_t c = 0; c < kChannels; ++c) {
                // The payload is ordered by sample and then by channel, and the ring index wraps:
                // sample 2 comes from index 0.
                const Bytes& want = exampleAt(c, (first + s) % kRingSamples).wire;
                const auto at = payload.begin() +
                                static_cast<std::ptrdiff_t>((s * kChannels + c) * row.wireBytes);
                // The whole wire word is compared, so the container bytes marked E must still hold
                // the marker.
                ASSERT_EQ(Bytes(at, at + static_cast<std::ptrdiff_t>(row.wireBytes)), want)
                    << "sample " << s << " channel " << c;
            }
        }
        EXPECT_EQ(payload.back(), kUntouched);  // nothing past the payload

        // Back into rings that hold something else; only the five positions change.
        std::vector<Bytes> back(kChannels, Bytes(kRingSamples * row.ringBytes, kUntouched));
        for (std::uint32_t c = 0; c < kChannels; ++c) table[c] = back[c].data();
        std::size_t used = conv.unpack(payload.data(), table, first, kChannels, head);
        used += conv.unpack(payload.data() + used, table, 0, kChannels, samples - head);
        // Unpack has to consume exactly what pack produced, or a stream would lose its place
        // between two calls.
        EXPECT_EQ(used, done);
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            for (std::uint32_t i = 0; i < kRingSamples; ++i) {
                // Indexes 6, 7 and 0 to 2 were written; 3 to 5 must still hold the marker.
                const bool written = i >= first || i < samples - head;
                const auto at = back[c].begin() + static_cast<std::ptrdiff_t>(i * row.ringBytes);
                const Bytes got(at, at + static_cast<std::ptrdiff_t>(row.ringBytes));
                ASSERT_EQ(got, written ? exampleAt(c, i).back : Bytes(row.ringBytes, kUntouched))
                    << "index " << i << " channel " << c;
            }
        }
    }
}

// A refused pair gives null routines, which callers can test for. Names match exactly, with their
// case, and a known codec is still refused on a ring format that does not carry it: the 8-bit DSD
// ring takes DSD64_32 in Rows but not DSD64 here.
TEST(RtpPayload, ConvertersOnlyWhereTheRingFormatCarriesTheCodec) {
    EXPECT_EQ(FindRtpPayloadConverters(kRtpRingFloat, "L2432").pack, nullptr);
    EXPECT_EQ(FindRtpPayloadConverters(kRtpRingFloat, "l16").pack, nullptr);
    EXPECT_EQ(FindRtpPayloadConverters(1, "L16").pack, nullptr);
    EXPECT_EQ(FindRtpPayloadConverters(kRtpRingInt24, "DSD64").pack, nullptr);
    EXPECT_EQ(FindRtpPayloadConverters(kRtpRingDsd8, "DSD64").unpack, nullptr);
    EXPECT_EQ(FindRtpPayloadConverters(6, "DSD256").pack, nullptr);
    // All the 32-bit containers in a float ring are plain word moves, and this one resolves to
    // PackDsd32 itself.
    EXPECT_EQ(FindRtpPayloadConverters(kRtpRingFloat, "DSD128_32").pack, &PackDsd32);
}

// Each format of the node's table has converters on exactly its ring formats, and they move its
// wire word for each channel and sample, both ways.
TEST(RtpPayload, EveryFormatOfTheCodecTableConvertsOnItsRingFormatsAtItsWireWord) {
    constexpr std::uint32_t kSamples = 3;
    for (const auto& c : rtp_codec_cases::kRtpCodecCases) {
        for (std::uint32_t format = 0; format <= 6; ++format) {
            SCOPED_TRACE(testing::Message() << c.name << " on ring format " << format);
            const RtpPayloadConverters conv = FindRtpPayloadConverters(format, c.name);
            // Bit n of rings stands for ring format n, so a mask of binary 101 would mean formats
            // 0 and 2.
            const bool carried = ((c.rings >> format) & 1) != 0;
            // Pack and unpack come as a pair: a format has both on a ring format or neither.
            EXPECT_EQ(conv.pack != nullptr, carried);
            EXPECT_EQ(conv.unpack != nullptr, carried);
            if (!carried) continue;
            // Four bytes an element is as wide as the widest ring word, so the same arrays serve
            // for the narrower formats too.
            std::array<std::uint32_t, kSamples> left{}, right{};
            void* table[kRtpMaxChannels] = {left.data(), right.data()};
            // Room for two channels of three samples at the widest wire word of four bytes, and
            // one byte more.
            Bytes payload(2 * kSamples * 4 + 1, kUntouched);
            EXPECT_EQ(conv.pack(table, 0, payload.data(), 2, kSamples), 2 * kSamples * c.wireBytes);
            EXPECT_EQ(conv.unpack(payload.data(), table, 0, 2, kSamples),
                      2 * kSamples * c.wireBytes);
        }
    }
    for (const char* name : rtp_codec_cases::kUnknownCodecNames)
        EXPECT_EQ(FindRtpPayloadConverters(kRtpRingFloat, name).pack, nullptr) << name;
}

TEST(RtpPayload, ANullRingSkipsItsChannel) {
    std::vector<float> ring0 = {1.0f, -1.0f, 0.5f};
    void* table[2] = {ring0.data(), nullptr};
    Bytes payload(12, kUntouched);
    // The null channel leaves no gap in the payload: three samples of one channel make 6 bytes,
    // and the rest of the buffer keeps the marker.
    EXPECT_EQ(PackFloatToL16(table, 0, payload.data(), 2, 3), 6u);  // 2 bytes a sample, not 4
    EXPECT_EQ(payload, (Bytes{0x7F, 0xFF, 0x80, 0x00, 0x40, 0x00, E, E, E, E, E, E}));

    std::vector<float> in0(3, 9.0f);
    std::vector<float> in1(3, 9.0f);
    void* both[2] = {nullptr, in1.data()};
    // The same rule on the way back. The ring in second place gets the first payload words,
    // because the null entry before it consumes none.
    EXPECT_EQ(UnpackL16ToFloat(payload.data(), both, 0, 2, 3), 6u);
    EXPECT_EQ(in1, (std::vector<float>{32767.0f / 32768.0f, -1.0f, 0.5f}));
    EXPECT_EQ(in0, std::vector<float>(3, 9.0f));
}

// Two float rings packed as the wire carries them are sox's raw two-channel big-endian files.
TEST(RtpPayload, SoxAgreesOnL16AndL24BothWays) {
    dsp_test::SoxOracle sox;
    // The fixed seed gives the same samples on each run, so a mismatch can be repeated.
    std::mt19937 random(11);
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::uint32_t frames = 3000;
        // The largest sample value, 32767 for 16 bits and 8388607 for 24.
        const std::int32_t top = (1 << (bits - 1)) - 1;
        std::vector<float> left(frames);
        std::vector<float> right(frames);
        std::vector<float> interleaved;
        for (std::uint32_t k = 0; k < frames; ++k) {
            // The modulus is the number of codes, 65536 for 16 bits, and the subtraction moves the
            // range to -32768 to 32767.
            const auto a =
                static_cast<std::int32_t>(random() % (2u * static_cast<std::uint32_t>(top) + 2)) -
                top - 1;
            // Divides by 2 to the power bits - 1. The values are whole steps that a float holds
            // exactly, so no rounding enters the comparison with sox.
            left[k] = std::ldexp(static_cast<float>(a), 1 - bits);
            // The first four right samples sit on or beyond full scale and test clipping; the
            // others mirror the left channel, so the two channels differ.
            right[k] = k < 4 ? std::array<float, 4>{1.0f, -1.0f, 2.0f, -1.5f}[k] : -left[k];
            interleaved.push_back(left[k]);
            interleaved.push_back(right[k]);
        }
        void* table[2] = {left.data(), right.data()};
        const RtpPayloadConverters conv =
            FindRtpPayloadConverters(kRtpRingFloat, bits == 16 ? "L16" : "L24");
        Bytes payload(frames * 2 * static_cast<std::size_t>(bits) / 8);
        conv.pack(table, 0, payload.data(), 2, frames);
        EXPECT_EQ(payload, sox.Convert(dsp_test::AsBytes(interleaved), dsp_test::SoxFloat(2),
                                       dsp_test::SoxSigned(2, bits, true)));

        std::vector<float> outLeft(frames);
        std::vector<float> outRight(frames);
        void* outTable[2] = {outLeft.data(), outRight.data()};
        conv.unpack(payload.data(), outTable, 0, 2, frames);
        std::vector<float> unpacked;
        for (std::uint32_t k = 0; k < frames; ++k) {
            unpacked.push_back(outLeft[k]);
            unpacked.push_back(outRight[k]);
        }
        // Compared as bytes, which asks for equal bits and not just equal values.
        EXPECT_EQ(dsp_test::AsBytes(unpacked),
                  sox.Convert(payload, dsp_test::SoxSigned(2, bits, true), dsp_test::SoxFloat(2)));
    }
}

// Ring words that probe every branch of the conversion: both clips, NaNs, infinities, signed
// zeros, values just inside and outside full scale, tiny and random ones.
std::vector<float> ProbeSamples(std::size_t count, std::mt19937& random) {
    // With 16 entries placed at every third sample, 48 samples go through the whole list once.
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             0.999969f,
                             -1.00001f,
                             2.5f,
                             -7.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::denorm_min(),
                             0x1.0p-24f,
                             32767.0f / 32768.0f,
                             8388607.0f / 8388608.0f};
    // About one in six of these values lies outside full scale and clips.
    std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = i % 3 == 0 ? special[(i / 3) % std::size(special)] : wide(random);
    return samples;
}

// The two routine pairs for one codec, kept side by side so that the same input can go through
// both.
struct Converters {
    RtpPayloadConverters portable;
    RtpPayloadConverters vector;
};

// The lookup makes the choice between portable and vector routines, so the switch is set before
// the first lookup and cleared before the second. Forcing is off again when this returns.
Converters Both(const char* codec) {
    platform::cpu::ForcePortable(true);
    const RtpPayloadConverters portable = FindRtpPayloadConverters(kRtpRingFloat, codec);
    platform::cpu::ForcePortable(false);
    return {portable, FindRtpPayloadConverters(kRtpRingFloat, codec)};
}

TEST(RtpPayloadVector, PacksAndUnpacksL16AndL24BitForBitAsThePortableVersion) {
    // Without AVX2 there is no separate vector routine to compare, and the check below that the
    // two pack routines differ could not hold.
    if (!platform::cpu::Detected().avx2) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(104);
    constexpr std::uint32_t kRing = 256;
    for (const char* codec : {"L16", "L24"}) {
        const Converters c = Both(codec);
        ASSERT_NE(c.portable.pack, c.vector.pack) << codec;
        const std::size_t word = std::string(codec) == "L16" ? 2 : 3;
        for (const std::uint32_t channels : {1u, 2u, 3u, 8u, 13u, 64u}) {
            // An AVX2 register holds eight floats, so the counts lie just below, at and above that
            // width. Zero has to produce nothing.
            for (const std::uint32_t samples : {0u, 1u, 3u, 6u, 7u, 8u, 9u, 48u, 61u}) {
                // Every other stretch ends at the rings' end: nothing past it is read.
                const std::uint32_t first =
                    samples % 2 ? kRing - samples : random() % (kRing - samples);
                std::vector<std::vector<float>> rings(channels);
                std::vector<void*> table(channels);
                std::uint32_t active = 0;
                for (std::uint32_t ch = 0; ch < channels; ++ch) {
                    rings[ch] = ProbeSamples(kRing, random);
                    // Every fifth channel has no ring and takes no bytes.
                    table[ch] = ch % 5 == 4 ? nullptr : rings[ch].data();
                    // Counts the channels that take payload bytes: 7 of 8, 11 of 13 and 52 of 64.
                    active += table[ch] != nullptr;
                }
                // Nine samples of 13 channels in L24 make 9 x 11 x 3 = 297 bytes.
                const std::size_t bytes = std::size_t{samples} * active * word;
                const std::string what = std::string(codec) + " " + std::to_string(channels) +
                                         "ch x " + std::to_string(samples);

                // Exactly the payload's bytes and a guard after them.
                Bytes portable(bytes + 32, kUntouched), vector(bytes + 32, kUntouched);
                EXPECT_EQ(c.portable.pack(table.data(), first, portable.data(), channels, samples),
                          bytes);
                EXPECT_EQ(c.vector.pack(table.data(), first, vector.data(), channels, samples),
                          bytes)
                    << what;
                // The guard bytes are part of the comparison, so a vector store that runs past the
                // payload shows as a difference.
                EXPECT_EQ(portable, vector) << what;

                // Back, from a buffer that ends where the payload does.
                Bytes wire(portable.begin(), portable.begin() + static_cast<long>(bytes));
                // Rings of integers, so that the comparison goes by bits: as floats, 0.0 and -0.0
                // would count as equal.
                std::vector<std::vector<std::uint32_t>> back[2];
                for (int v = 0; v < 2; ++v) {
                    back[v].assign(channels, std::vector<std::uint32_t>(kRing, 0xEEEEEEEE));
                    std::vector<void*> into(channels);
                    for (std::uint32_t ch = 0; ch < channels; ++ch)
                        into[ch] = table[ch] ? back[v][ch].data() : nullptr;
                    // Round 0 runs the portable routine and round 1 the vector one, on the same
                    // payload and the same table layout.
                    const RtpUnpackRoutine unpack = v == 0 ? c.portable.unpack : c.vector.unpack;
                    EXPECT_EQ(unpack(wire.data(), into.data(), first, channels, samples), bytes)
                        << what;
                }
                // Whole rings are compared, so positions outside the written stretch and the rings
                // of skipped channels must agree as well.
                EXPECT_EQ(back[0], back[1]) << what;
            }
        }
    }
}

}  // namespace
