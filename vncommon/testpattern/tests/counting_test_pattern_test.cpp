#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "vncommon/testpattern/counting_test_pattern.h"

namespace {

std::vector<BYTE> Bytes16(std::initializer_list<int> values) {
    std::vector<BYTE> out;
    for (int v : values) {
        const auto s = static_cast<std::int16_t>(v);
        BYTE b[2];
        std::memcpy(b, &s, 2);
        out.insert(out.end(), b, b + 2);
    }
    return out;
}

}  // namespace

TEST(CountingTestPattern, SixteenBitCounterWraps) {
    CCountingTestPattern p;
    EXPECT_EQ(p.Bits(), 16);
    EXPECT_EQ(p.Next(0xFFFE), 0xFFFFu);
    EXPECT_EQ(p.Next(0xFFFF), 0u);
    EXPECT_EQ(p.Next(0xFFFFFFFF), 0u);

    std::uint16_t out[3] = {};
    p.StartInt(0xFFFE, 16, nullptr, out, 3, nullptr);
    EXPECT_EQ(out[0], 0xFFFE);
    EXPECT_EQ(out[1], 0xFFFF);
    EXPECT_EQ(out[2], 0);

    float f[2] = {};
    p.StartFloat(0xFFFF, nullptr, f, 2, nullptr);
    EXPECT_EQ(f[0], static_cast<float>(0xFFFF0000u / 2147483648.0));  // top 16 bits of the word
    EXPECT_EQ(f[1], 0.0f);
}

TEST(CountingTestPattern, PackedTwentyFourBitSamplesHoldTheCounterInTheirTopBits) {
    CCountingTestPattern p;
    BYTE out[6] = {};
    p.StartInt(5, 24, nullptr, out, 2, nullptr);
    EXPECT_EQ(std::vector<BYTE>(out, out + 6),
              (std::vector<BYTE>{0x00, 0x05, 0x00, 0x00, 0x06, 0x00}));

    ASSERT_TRUE(p.SetBits(24));
    p.StartInt(0xABCDEF, 24, nullptr, out, 1, nullptr);
    EXPECT_EQ(std::vector<BYTE>(out, out + 3), (std::vector<BYTE>{0xEF, 0xCD, 0xAB}));
    // The start value is taken modulo the counter.
    ASSERT_TRUE(p.SetBits(8));
    p.StartInt(0x105, 24, nullptr, out, 1, nullptr);
    EXPECT_EQ(std::vector<BYTE>(out, out + 3), (std::vector<BYTE>{0x00, 0x00, 0x05}));
}

TEST(CountingTestPattern, LocksOnTheLastSampleOfAFullRunAndCountsTheFirstMismatch) {
    CCountingTestPattern source, sink;
    std::vector<std::uint16_t> block(65534);
    source.GenerateInt(16, block.data(), block.size());

    bool changed = false;
    sink.ProcessInt(16, block.data(), nullptr, block.size(), &changed);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(sink.Locked());
    EXPECT_EQ(sink.GoodRun(), 65534u);

    std::uint16_t one;
    source.GenerateInt(16, &one, 1);
    sink.ProcessInt(16, &one, nullptr, 1, &changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(sink.Locked());
    EXPECT_EQ(sink.GoodRun(), 65535u);

    // Staying locked does not report a change; the good run saturates.
    source.GenerateInt(16, block.data(), 100);
    sink.ProcessInt(16, block.data(), nullptr, 100, &changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(sink.GoodRun(), 65535u);

    source.GenerateInt(16, block.data(), 10);
    block[3] ^= 0x10;
    sink.ProcessInt(16, block.data(), nullptr, 10, &changed);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(sink.Locked());
    EXPECT_EQ(sink.ErrorCount(), 1u);
    EXPECT_EQ(sink.GoodRun(), 5u);  // samples 5..9 continue the sequence again
    EXPECT_EQ(sink.SamplesChecked(), 65534u + 1 + 100 + 10);

    // Errors before the lock are not counted; Reset clears the statistics, not the total.
    sink.Reset();
    EXPECT_EQ(sink.ErrorCount(), 0u);
    EXPECT_EQ(sink.GoodRun(), 0u);
    EXPECT_EQ(sink.SamplesChecked(), 65534u + 1 + 100 + 10);
    const auto noise = Bytes16({7, 3, 9, 1});
    sink.ProcessInt(16, noise.data(), nullptr, 4, &changed);
    EXPECT_EQ(sink.ErrorCount(), 0u);
}

TEST(CountingTestPattern, IntegerProcessingNeedsAWideEnoughFormatToGenerate) {
    CCountingTestPattern p;
    BYTE out24[3] = {};
    p.ProcessInt(24, nullptr, out24, 1, nullptr);
    EXPECT_EQ(out24[1], 0x01);  // N = 16 in the top bits of 24

    ASSERT_TRUE(p.SetBits(24));
    std::uint16_t out16[2] = {0xAAAA, 0xAAAA};
    const auto in = Bytes16({1, 2});
    bool changed = true;
    p.ProcessInt(16, in.data(), out16, 2, &changed);
    EXPECT_EQ(out16[0], 0xAAAA);  // only checked
    EXPECT_EQ(out16[1], 0xAAAA);
    EXPECT_FALSE(changed);
    EXPECT_EQ(p.SamplesChecked(), 2u);
    EXPECT_EQ(p.GoodRun(), 2u);

    // Other formats do nothing at all.
    changed = true;
    p.ProcessInt(32, in.data(), out16, 2, &changed);
    p.GenerateInt(8, out16, 2);
    EXPECT_FALSE(changed);
    EXPECT_EQ(out16[0], 0xAAAA);
    EXPECT_EQ(p.SamplesChecked(), 2u);
}

TEST(CountingTestPattern, WidthChanges) {
    CCountingTestPattern p;
    const auto in = Bytes16({1, 2, 3});
    bool changed = false;
    p.CheckInt(16, in.data(), 3, changed);
    ASSERT_EQ(p.GoodRun(), 3u);

    EXPECT_FALSE(p.SetBits(25));
    EXPECT_FALSE(p.SetBits(0));
    EXPECT_EQ(p.Bits(), 16);
    EXPECT_TRUE(p.SetBits(16));  // same width: statistics kept
    EXPECT_EQ(p.GoodRun(), 3u);
    EXPECT_TRUE(p.SetBits(24));
    EXPECT_EQ(p.Bits(), 24);
    EXPECT_EQ(p.GoodRun(), 0u);
}

TEST(CountingTestPattern, FloatSamplesThatAreNotNumbersNeverMatch) {
    CCountingTestPattern p;
    ASSERT_TRUE(p.SetBits(1));  // locks after one matching sample
    bool changed = false;
    const float clean[] = {0.0f, 1.0f, 0.0f, 1.0f};
    p.CheckFloat(clean, 4, changed);
    ASSERT_TRUE(p.Locked());
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 1e30f, -0.0f, 1.0f};
    p.CheckFloat(bad, 5, changed);
    EXPECT_EQ(p.ErrorCount(), 1u);
    EXPECT_TRUE(p.Locked());  // -0.0 reads as 0 and 1.0 continues it
}

namespace {

// One sample format of the loopback below.
struct Format {
    const char* name;
    int width;  // 0 for float
    std::size_t bytes;
};

constexpr Format kFloat{"float", 0, 4};
constexpr Format kInt16{"16-bit", 16, 2};
constexpr Format kInt24{"24-bit", 24, 3};

// Changes the counter value carried by sample i (flips its lowest counter bit).
void Corrupt(const Format& f, unsigned bits, std::vector<BYTE>& block, std::size_t i) {
    BYTE* s = block.data() + i * f.bytes;
    if (f.width == 16) {
        s[0] ^= 1;
    } else if (f.width == 24) {
        const DWORD flip = DWORD{1} << (24 - bits);
        DWORD w = s[0] | s[1] << 8 | s[2] << 16;
        w ^= flip;
        s[0] = static_cast<BYTE>(w);
        s[1] = static_cast<BYTE>(w >> 8);
        s[2] = static_cast<BYTE>(w >> 16);
    } else {
        float v;
        std::memcpy(&v, s, 4);
        v = static_cast<float>(v + std::ldexp(v >= 1.0 ? -1.0 : 1.0, 1 - static_cast<int>(bits)));
        std::memcpy(s, &v, 4);
    }
}

}  // namespace

// The pattern played out and fed back one block later: it locks and counts nothing on a clean
// stream, counts each injected error once, and measures the one-block loop delay.
TEST(CountingTestPattern, LoopbackAtEveryWordLength) {
    constexpr std::size_t kBlock = 4096;
    for (const unsigned bits : {1u, 8u, 12u, 16u, 20u, 24u}) {
        for (const Format& f : {kFloat, kInt16, kInt24}) {
            if (f.width != 0 && f.width < static_cast<int>(bits)) continue;
            SCOPED_TRACE(::testing::Message() << f.name << " N=" << bits);
            CCountingTestPattern p;
            ASSERT_TRUE(p.SetBits(bits));
            const std::size_t mask = (std::size_t{1} << bits) - 1;

            // Enough to lock, then per injected error enough to lock again (one at 24 bits,
            // where each relock takes 16.7 million samples).
            const int errors = bits >= 24 ? 1 : 3;
            const std::size_t lockAt = kBlock + mask;  // the first block fed back is silence
            std::set<std::size_t> inject;
            for (int e = 0; e < errors; ++e)
                inject.insert(lockAt + kBlock + 17 + e * (mask + 2 * kBlock + 3));
            const std::size_t total = *inject.rbegin() + mask + 2 * kBlock;
            // A block reports a lock change only when the lock differs at its end: an error
            // whose relock falls within the same block reports nothing.
            int expectedChanges = 1;
            for (const std::size_t at : inject) {
                const std::size_t relock = at + 1 + mask;  // mismatches at at and at + 1
                if (relock / kBlock != at / kBlock) expectedChanges += 2;
            }

            std::vector<BYTE> in(kBlock * f.bytes, 0), out(kBlock * f.bytes, 0);
            int lockChanges = 0;
            bool offsetsRight = true;
            for (std::size_t at = 0; at < total; at += kBlock) {
                bool corrupted = false;
                // The block's injections from the set itself: a look-up per sample was half
                // the case's time.
                for (auto it = inject.lower_bound(at); it != inject.end() && *it < at + kBlock;
                     ++it) {
                    Corrupt(f, bits, in, *it - at);
                    corrupted = true;
                }
                bool changed = false;
                if (f.width == 0) {
                    p.ProcessFloat(reinterpret_cast<const float*>(in.data()),
                                   reinterpret_cast<float*>(out.data()), kBlock, &changed);
                    if (at > 0 && !corrupted && p.GoodRun() > 0 &&
                        static_cast<std::size_t>(p.Offset()) != (kBlock & mask))
                        offsetsRight = false;
                } else {
                    p.ProcessInt(f.width, in.data(), out.data(), kBlock, &changed);
                }
                lockChanges += changed;
                std::swap(in, out);
                if (at + kBlock <= lockAt + kBlock && at + kBlock > lockAt) {
                    EXPECT_TRUE(p.Locked()) << "locks by sample " << lockAt;
                    EXPECT_EQ(p.ErrorCount(), 0u);
                }
            }
            EXPECT_TRUE(p.Locked());
            EXPECT_EQ(p.ErrorCount(), static_cast<DWORD>(errors));
            EXPECT_EQ(lockChanges, expectedChanges);
            EXPECT_TRUE(offsetsRight);
        }
    }
}
