/*
 * Checks Int128 arithmetic, shifts, comparisons, bit access and narrowing, first on hand-picked
 * values and then on random ones compared with the compiler's 128-bit integers. Make and Bits
 * carry values in and out through Int128's own shifts, OR and ToUInt64, so a fault in those shows
 * up in nearly every test. The fixture routes VNAL's print output into one shared string, which
 * lets a test demand either silence or a particular assert message. Taking that string also
 * empties it, so each check sees only what was printed since the last one.
 */
#include "ravenna/audio_streamer/int128.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "vncommon/vnal/vnal_rtss.h"

namespace {

using ravenna::Int128;
using U128 = unsigned __int128;
using S128 = __int128;

// What VNAL prints while a test runs.
std::string g_printed;

// Appends, so several messages from one operation pile up in order. Text beyond 511 characters is
// cut, while the returned count is still the full length that vsnprintf reports.
int CapturePrint(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_printed += text;
    return n;
}

class Int128Test : public ::testing::Test {
protected:
    void SetUp() override {
        g_printed.clear();
        // The earlier routine is kept so that TearDown can put it back; otherwise later code in
        // the process would go on printing into g_printed.
        previous_ = VNAL_SetPrintRoutine(&CapturePrint);
    }
    void TearDown() override { VNAL_SetPrintRoutine(previous_); }

    static std::string TakePrinted() {
        std::string out;
        out.swap(g_printed);
        return out;
    }

    VNAL_PrintRoutine previous_ = nullptr;
};

// Built and read back through the public interface only.
Int128 Make(U128 bits) {
    // The low half must be zero-extended by the unsigned 64-bit constructor. If it were
    // sign-extended, a low half with its top bit set would OR ones over the high half.
    return (Int128(static_cast<std::uint64_t>(bits >> 64)) << 64) |
           Int128(static_cast<std::uint64_t>(bits));
}

// Each half is moved so that the upper 64 bits are zero before ToUInt64, which would otherwise
// print a loss message and upset the tests that expect silence. This relies on >> filling with
// zeros for negative values too.
U128 Bits(const Int128& x) {
    const U128 high = (x >> 64).ToUInt64();
    const U128 low = ((x << 64) >> 64).ToUInt64();
    return (high << 64) | low;
}

// A 128-bit one, because shifting a plain int 1 by 64 or 100 would be undefined.
constexpr U128 kOne = 1;

TEST_F(Int128Test, Construction) {
    EXPECT_EQ(Bits(Int128()), 0u);
    EXPECT_EQ(Bits(Int128(std::uint16_t{0xFFFF})), 0xFFFFu);
    EXPECT_EQ(Bits(Int128(std::uint32_t{0xFFFFFFFF})), 0xFFFFFFFFu);
    EXPECT_EQ(Bits(Int128(std::uint64_t{0xFFFFFFFFFFFFFFFF})), 0xFFFFFFFFFFFFFFFFu);
    // Signed sources are sign-extended across all 128 bits, while the unsigned ones above leave
    // the upper bits zero even when their own top bit is set.
    EXPECT_EQ(Bits(Int128(std::int16_t{-2})), static_cast<U128>(S128{-2}));
    EXPECT_EQ(Bits(Int128(std::int32_t{-7})), static_cast<U128>(S128{-7}));
    EXPECT_EQ(Bits(Int128(std::int32_t{7})), 7u);
    EXPECT_EQ(TakePrinted(), "");
}

TEST_F(Int128Test, StatePredicates) {
    EXPECT_TRUE(Int128().IsZero());
    EXPECT_FALSE(Int128(1).IsZero());
    // Sign gives the raw sign bit: 1 for negative, 0 for zero and for positive values.
    EXPECT_EQ(Int128(-1).Sign(), 1);
    EXPECT_EQ(Int128(1).Sign(), 0);
    EXPECT_EQ(Int128().Sign(), 0);
    EXPECT_TRUE(Int128().IsNonNegative());
    EXPECT_FALSE(Int128(-5).IsNonNegative());
    EXPECT_TRUE(Int128(3) != Int128(-3));
    EXPECT_TRUE(Make(kOne << 100) == Make(kOne << 100));
}

struct DivisionCase {
    S128 a;
    S128 b;
    S128 quotient;
    S128 remainder;
};

// The remainder is |a| mod |b| and carries no sign, unlike the built-in %. For -7 / 2 the
// magnitudes give 3 remainder 1, then the quotient is negated to -3. So quotient * b + remainder
// is -5 here, not a; callers can't rebuild the dividend that way when signs are negative.
TEST_F(Int128Test, DivisionRoundsTowardZeroAndKeepsTheRemainderOfTheMagnitudes) {
    const U128 max64 = 0xFFFFFFFFFFFFFFFFull;
    const DivisionCase cases[] = {
        // The product needs more than 64 bits.
        {static_cast<S128>(max64 * 48000), 10000000, 88544371553805847, 7520000},
        {-7, 2, -3, 1},
        {7, -2, -3, 1},
        {-7, -2, 3, 1},
        {7, 2, 3, 1},
        {0, 5, 0, 0},
        {5, 7, 0, 5},
    };
    for (const DivisionCase& c : cases) {
        Int128 q;
        Int128 r;
        Int128::Divide(Make(static_cast<U128>(c.a)), Make(static_cast<U128>(c.b)), q, r);
        EXPECT_EQ(Bits(q), static_cast<U128>(c.quotient));
        EXPECT_EQ(Bits(r), static_cast<U128>(c.remainder));
        EXPECT_EQ(Bits(Make(static_cast<U128>(c.a)) / Make(static_cast<U128>(c.b))),
                  static_cast<U128>(c.quotient));
        EXPECT_EQ(Bits(Make(static_cast<U128>(c.a)) % Make(static_cast<U128>(c.b))),
                  static_cast<U128>(c.remainder));
    }
    // The media clock's own use: 64-bit time times a rate, back to 64 bits.
    Int128 t(std::uint64_t{0xFFFFFFFFFFFFFFFF});
    t *= Int128(std::uint32_t{48000});
    t /= Int128(std::uint32_t{10000000});
    EXPECT_EQ(t.ToUInt64(), 88544371553805847u);
    EXPECT_EQ(TakePrinted(), "");
}

TEST_F(Int128Test, DivisionByZeroSaysSoAndGivesZero) {
    for (const Int128 a : {Int128(), Int128(9), Int128(-9), Make(~U128{0} >> 1)}) {
        // Starting from 5 proves that Divide writes zero to both outputs instead of leaving them
        // alone.
        Int128 q(5);
        Int128 r(5);
        Int128::Divide(a, Int128(), q, r);
        EXPECT_TRUE(q.IsZero());
        EXPECT_TRUE(r.IsZero());
        EXPECT_THAT(TakePrinted(),
                    ::testing::MatchesRegex("Assert in .*int128\\.cpp line [0-9]+\n"));
    }
    Int128 x(42);
    x /= Int128();
    EXPECT_TRUE(x.IsZero());
    x = Int128(42);
    x %= Int128();
    EXPECT_TRUE(x.IsZero());
    // Nothing was taken after /=, so the text holds one message from each of the two operators.
    EXPECT_THAT(TakePrinted(),
                ::testing::MatchesRegex("(Assert in .*int128\\.cpp line [0-9]+\n){2}"));
}

// A negative count shifts the other way, and a distance of 128 or more gives zero in either
// direction.
TEST_F(Int128Test, ShiftsAreLogicalAndTakeEveryCount) {
    struct ShiftCase {
        U128 value;
        int left;  // negative: a right shift of -left
        U128 expected;
    };
    const U128 all = ~U128{0};
    const ShiftCase cases[] = {
        // The carry crosses from the third word into the second.
        {kOne << 63, 1, kOne << 64},
        {kOne << 31, 1, kOne << 32},
        {kOne << 95, 1, kOne << 96},
        {all, 0, all},
        {1, 127, kOne << 127},
        {1, 128, 0},
        {all, 200, 0},
        {kOne << 64, -1, kOne << 63},
        {all, -127, 1},  // zeros from the left, even for a negative value
        {all, -128, 0},
        {all, -1000, 0},
    };
    for (const ShiftCase& c : cases) {
        EXPECT_EQ(Bits(Make(c.value) << c.left), c.expected) << c.left;
        EXPECT_EQ(Bits(Make(c.value) >> -c.left), c.expected) << c.left;
        Int128 x = Make(c.value);
        x <<= c.left;
        EXPECT_EQ(Bits(x), c.expected);
    }
    // The lowest int can't go in the table, since the loop negates each count and that negation
    // would overflow.
    EXPECT_EQ(Bits(Int128(-1) << std::numeric_limits<int>::min()), 0u);
    EXPECT_EQ(Bits(Int128(-1) >> std::numeric_limits<int>::min()), 0u);
    EXPECT_EQ(TakePrinted(), "");
}

TEST_F(Int128Test, ComparisonsAreSigned) {
    EXPECT_TRUE(Int128(-2) < Int128(-1));
    EXPECT_TRUE(Int128(-1) < Int128(0));
    EXPECT_TRUE(Int128(-1) <= Int128(-1));
    EXPECT_FALSE(Int128(-1) > Int128(1));
    EXPECT_TRUE(Make(kOne << 127) < Make((kOne << 127) - 1));  // lowest below highest
    // The lower words alone would order these wrongly, 0 against all ones, so the upper words have
    // to decide first.
    EXPECT_TRUE(Make(kOne << 64) >= Int128(std::uint64_t{0xFFFFFFFFFFFFFFFF}));
}

// Index i stands for the value 2^(127 - i): index 0 is the sign bit and index 127 is the ones bit.
TEST_F(Int128Test, BitsCountFromTheSignBit) {
    Int128 x;
    x.SetBit(0, true);
    EXPECT_EQ(Bits(x), kOne << 127);
    EXPECT_EQ(x.Sign(), 1);
    x.SetBit(127, true);
    EXPECT_TRUE(x.GetBit(127));
    EXPECT_FALSE(x.GetBit(126));
    x.SetBit(0, false);
    EXPECT_EQ(Bits(x), 1u);
    EXPECT_EQ(TakePrinted(), "");
}

// An index outside 0..127 picks the nearest end word, and its low five bits pick the position
// there. For 159 that is the last word, position 31, which is the ones bit; for -1 it is the first
// word, position 31, or 2^96.
TEST_F(Int128Test, BitIndexesOutOfRangeSayWhereAndStayInTheOuterWords) {
    struct BitCase {
        int index;
        U128 bit;  // the bit it reaches
    };
    const BitCase cases[] = {
        {-1, kOne << 96},  // most significant word, position 31 of it
        {-32, kOne << 127},
        {128, kOne << 31},  // least significant word, position 0 of it
        {159, 1},
    };
    for (const BitCase& c : cases) {
        Int128 x;
        x.SetBit(c.index, true);
        EXPECT_EQ(Bits(x), c.bit) << c.index;
        // The pattern pins where the assert stands in int128.cpp, so moving that code means
        // updating the numbers here and in the conversion test.
        EXPECT_THAT(TakePrinted(), ::testing::MatchesRegex("Assert in .*int128\\.cpp line 674\n"));
        EXPECT_TRUE(Make(c.bit).GetBit(c.index));
        // With every other bit set, a false result shows that exactly this bit was read.
        EXPECT_FALSE(Make(~c.bit).GetBit(c.index));
        EXPECT_THAT(TakePrinted(),
                    ::testing::MatchesRegex("(Assert in .*int128\\.cpp line 656\n){2}"));
    }
}

// The low bits are returned even when upper ones are lost. 2^32 fits 64 bits silently but becomes
// 0 with one message as 32 bits; all ones draws two messages from either conversion.
TEST_F(Int128Test, ConversionsDownSayWhatIsLost) {
    struct ConversionCase {
        U128 value;
        std::uint64_t to64;
        const char* said64;
        std::uint32_t to32;
        const char* said32;
    };
    const ConversionCase cases[] = {
        {5, 5, "", 5, ""},
        {0xFFFFFFFFull, 0xFFFFFFFFull, "", 0xFFFFFFFFu, ""},
        {kOne << 32, kOne << 32, "", 0, "871 "},
        {kOne << 64, 0, "893 ", 0, "871 "},
        {~U128{0}, ~std::uint64_t{0}, "893 894 ", 0xFFFFFFFFu, "871 872 "},
    };
    // Reduces the printed text to the numbers after " line ", each followed by a space, so two
    // messages become "893 894 " and silence stays "". The step of 6 is the length of " line ".
    auto lines = [](std::string printed) {
        std::string out;
        std::size_t at = 0;
        while ((at = printed.find(" line ", at)) != std::string::npos) {
            at += 6;
            out += printed.substr(at, printed.find('\n', at) - at) + " ";
        }
        return out;
    };
    for (const ConversionCase& c : cases) {
        EXPECT_EQ(Make(c.value).ToUInt64(), c.to64);
        EXPECT_EQ(lines(TakePrinted()), c.said64);
        EXPECT_EQ(static_cast<std::uint32_t>(Make(c.value)), c.to32);
        EXPECT_EQ(lines(TakePrinted()), c.said32);
    }
}

TEST_F(Int128Test, IncrementDecrementAndNegation) {
    Int128 x(std::uint64_t{0xFFFFFFFFFFFFFFFF});
    EXPECT_EQ(Bits(++x), kOne << 64);
    EXPECT_EQ(Bits(x--), kOne << 64);
    EXPECT_EQ(Bits(x), 0xFFFFFFFFFFFFFFFFu);
    Int128 z;
    EXPECT_EQ(Bits(--z), ~U128{0});
    EXPECT_EQ(Bits(z++), ~U128{0});
    EXPECT_TRUE(z.IsZero());
    EXPECT_EQ(Bits(-Int128(1)), ~U128{0});
    // The lowest value has no positive counterpart, so negating it wraps back to the same bits.
    EXPECT_EQ(Bits(-Make(kOne << 127)), kOne << 127);
    EXPECT_EQ(Bits(~Int128()), ~U128{0});
}

// Every operation against the compiler's own 128-bit integers on random operands, with the
// values where words carry and borrow mixed in.
TEST_F(Int128Test, RandomOperandsAgreeWithTheCompiler) {
    // The fixed seed gives the same build the same operands on every run, so a failure can be
    // repeated.
    std::mt19937_64 random(20240611);
    const U128 edges[] = {0,
                          1,
                          ~U128{0},
                          kOne << 127,
                          (kOne << 127) - 1,
                          0xFFFFFFFFu,
                          kOne << 32,
                          0xFFFFFFFFFFFFFFFFull,
                          kOne << 64,
                          (kOne << 96) - 1};
    auto operand = [&](int i) -> U128 {
        const U128 r = (static_cast<U128>(random()) << 64) | random();
        switch (i % 4) {
            case 0:
                return r;
            case 1:
                return r >> (random() % 128);  // small magnitudes
            case 2:
                return static_cast<U128>(-static_cast<S128>(r >> (random() % 128)));
            default:
                return edges[random() % std::size(edges)];
        }
    };
    for (int i = 0; i < 4000; ++i) {
        const U128 a = operand(i);
        // The kind of b changes once every four rounds while that of a changes each round, so
        // every 16 rounds cover all 16 pairings of operand kinds.
        const U128 b = operand(i / 4 + 1);
        const Int128 x = Make(a);
        const Int128 y = Make(b);
        const S128 sa = static_cast<S128>(a);
        const S128 sb = static_cast<S128>(b);
        // Ranges from -130 to 129, just past the full width on both sides.
        const int n = static_cast<int>(random() % 260) - 130;

        ASSERT_EQ(Bits(x + y), a + b);
        ASSERT_EQ(Bits(x - y), a - b);
        ASSERT_EQ(Bits(x * y), a * b);
        ASSERT_EQ(Bits(x & y), a & b);
        ASSERT_EQ(Bits(x | y), a | b);
        ASSERT_EQ(Bits(x ^ y), a ^ b);
        ASSERT_EQ(Bits(~x), ~a);
        ASSERT_EQ(Bits(-x), -a);
        ASSERT_EQ(x < y, sa < sb);
        ASSERT_EQ(x <= y, sa <= sb);
        ASSERT_EQ(x > y, sa > sb);
        ASSERT_EQ(x >= y, sa >= sb);
        ASSERT_EQ(x == y, a == b);
        // Built-in shifts by 128 or more are undefined, so those counts are set to zero by hand.
        // For n = -3 this is a >> 3, zero-filled because a is unsigned.
        const U128 left = n >= 128 || n <= -128 ? 0 : n >= 0 ? a << n : a >> -n;
        ASSERT_EQ(Bits(x << n), left) << n;
        ASSERT_EQ(Bits(x >> -n), left) << n;
        const int bit = static_cast<int>(random() % 128);
        ASSERT_EQ(x.GetBit(bit), ((a >> (127 - bit)) & 1u) != 0);
        // Zero divisors are skipped: the built-in division is undefined for them, and Int128 would
        // print and break the silence check at the end.
        if (b != 0) {
            // Negating as unsigned also works for the lowest value, whose magnitude 2^127 doesn't
            // fit in S128.
            const U128 ma = sa < 0 ? -a : a;
            const U128 mb = sb < 0 ? -b : b;
            const U128 q = (sa < 0) != (sb < 0) ? -(ma / mb) : ma / mb;
            // The lowest value divided by -1 overflows S128, so the built-in cross-check leaves it
            // out. Int128 is still held to the wrapped result, 2^127, below.
            if (!(a == kOne << 127 && sb == -1)) {
                ASSERT_EQ(q, static_cast<U128>(sa / sb));
            }
            Int128 qq;
            Int128 rr;
            Int128::Divide(x, y, qq, rr);
            ASSERT_EQ(Bits(qq), q);
            ASSERT_EQ(Bits(rr), ma % mb);
        }
        // Adding and subtracting y returns to x even if the sum wraps, so the product must equal a
        // * b modulo 2^128.
        Int128 c = x;
        c += y;
        c -= y;
        c *= y;
        ASSERT_EQ(Bits(c), a * b);
    }
    EXPECT_EQ(TakePrinted(), "");
}

}  // namespace
