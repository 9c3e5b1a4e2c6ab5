/*
 * Compares InvariantDivider with the built-in / and % operators, using one divider per divisor for
 * a whole list of dividends, and pins down what a zero divisor becomes.
 */
#include "ravenna/audio_streamer/invariant_divider.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace ravenna {
namespace {

// Every divisor the streams meet and those where a multiplier rounds worst, against dividends
// at the edges of each and of 32 and 64 bits.
TEST(InvariantDivider, AgreesWithTheProcessorsDivisionOnEveryEdge) {
    const std::uint32_t divisors[] = {
        1,          2,          3,        5,          6,          7,         48,    64,
        144,        192,        441,      1000,       4096,       44100,     48000, 96000,
        10'000'000, 0x7FFFFFFF, 1u << 31, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
    std::mt19937_64 random(5);
    for (const std::uint32_t d : divisors) {
        const InvariantDivider divider(d);
        // The ull suffixes keep the sums in 64 bits: for d = 0xFFFFFFFF, d + 1 is 0x100000000,
        // where 32 bits would wrap to 0.
        std::vector<std::uint64_t> dividends = {0,
                                                1,
                                                d - 1ull,
                                                d,
                                                d + 1ull,
                                                2ull * d - 1,
                                                0xFFFFFFFFull,
                                                0x100000000ull,
                                                0x7FFFFFFFFFFFFFFFull,
                                                0x8000000000000000ull,
                                                std::numeric_limits<std::uint64_t>::max(),
                                                std::numeric_limits<std::uint64_t>::max() - d};
        // Shifts of 0 to 63 spread the values over small and large magnitudes; a shift by 64 would
        // be undefined.
        for (int i = 0; i < 2000; ++i) dividends.push_back(random() >> (i % 64));
        for (const std::uint64_t n : dividends) {
            ASSERT_EQ(divider.Quotient(n), n / d) << n << " / " << d;
            ASSERT_EQ(divider.Remainder(n), n % d) << n << " % " << d;
            // Halving n keeps it below 2^63, so both s and -s fit.
            const auto s = static_cast<std::int64_t>(n >> 1);
            ASSERT_EQ(divider.SignedQuotient(s), s / static_cast<std::int64_t>(d));
            // Signed division truncates toward zero: d = 2 and n = 3 give s = 1, and -1 / 2 is 0,
            // not the floor of -1.
            ASSERT_EQ(divider.SignedQuotient(-s), -s / static_cast<std::int64_t>(d));
        }
    }
}

// The zero is replaced by 1, so Divisor() does not report what was passed and the quotient equals
// the dividend.
TEST(InvariantDivider, ADivisorOfZeroDividesByOne) {
    const InvariantDivider divider(0);
    EXPECT_EQ(divider.Divisor(), 1u);
    EXPECT_EQ(divider.Quotient(std::uint64_t{12345}), 12345u);
}

}  // namespace
}  // namespace ravenna
