#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/format.h"
#include "platform/core/wstring.h"

using platform::Utf16ToUtf8;

namespace {

// Formats into a buffer of N units and also checks that the returned length matches the text up to
// its terminator. The arguments are taken by value, so string literals decay to the pointers that
// a variadic call needs.
template <std::size_t N = 128>
std::u16string W(const char16_t* format, auto... args) {
    char16_t buf[N];
    const int n = platform::swprintf_s(buf, N, format, args...);
    EXPECT_GE(n, 0) << Utf16ToUtf8(format);
    EXPECT_EQ(static_cast<std::size_t>(n), std::u16string(buf).size());
    return buf;
}

// The narrow counterpart of W; it checks only that the call succeeded.
template <std::size_t N = 128>
std::string A(const char* format, auto... args) {
    char buf[N];
    const int n = platform::sprintf_s(buf, N, format, args...);
    EXPECT_GE(n, 0) << format;
    return buf;
}

}  // namespace

TEST(Format, WideFormatTakesWideStringsWithLowerCaseS) {
    EXPECT_EQ(W(u"[%s]", u"wide"), u"[wide]");
    EXPECT_EQ(W(u"[%S]", "narrow"), u"[narrow]");
    EXPECT_EQ(W(u"[%hs|%ls|%ws]", "a", u"b", u"c"), u"[a|b|c]");
    // Characters pass through the variable arguments promoted to int, so the conversion letter
    // alone decides whether they are read as narrow or wide.
    EXPECT_EQ(W(u"[%c%C%hc%lc]", u'w', 'n', 'h', u'\u20ac'), u"[wnh\u20ac]");
    // A null string prints a marker instead of being read.
    EXPECT_EQ(W(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
    // Narrow text goes through the narrow code page.
    EXPECT_EQ(W(u"%S", "\x80"), u"\u20ac");
}

TEST(Format, NarrowFormatIsTheMirror) {
    // U+00E9 becomes the single byte E9 of the narrow code page.
    EXPECT_EQ(A("[%s|%S]", "n", u"w\u00e9"), "[n|w\xE9]");
    // U+4E2D has no place in the narrow code page and comes out as '?'.
    EXPECT_EQ(A("[%c|%C]", 'n', u'\u4e2d'), "[n|?]");
}

TEST(Format, IntegerSizesFollowTheSystemsWidths) {
    struct Case {
        std::u16string got;
        std::u16string expected;
    };
    // Most values sit at the edge of their width, so a wrong size shows at once. 1 << 33 needs
    // more than 32 bits under %Iu, and 300 under %hhd is 0x12C, whose low byte 0x2C prints as 44.
    const Case cases[] = {
        {W(u"%d", -5), u"-5"},
        {W(u"%ld", static_cast<LONG>(-2147483647 - 1)), u"-2147483648"},
        {W(u"%lu", static_cast<ULONG>(4294967295u)), u"4294967295"},
        {W(u"%lx", static_cast<DWORD>(0xDEADBEEF)), u"deadbeef"},
        {W(u"%hd", 70000), u"4464"},  // truncated to 16 bits as the callee reads it
        {W(u"%hu", 65535), u"65535"},
        {W(u"%I64d", static_cast<LONGLONG>(-9000000000LL)), u"-9000000000"},
        {W(u"%I64u", static_cast<ULONGLONG>(18446744073709551615ull)), u"18446744073709551615"},
        {W(u"%lld", 1LL << 40), u"1099511627776"},
        {W(u"%I64X", static_cast<ULONGLONG>(0xABCDEF0123ull)), u"ABCDEF0123"},
        {W(u"%Iu", static_cast<std::size_t>(1) << 33), u"8589934592"},
        {W(u"%I32d", -3), u"-3"},
        {W(u"%zu", static_cast<std::size_t>(7)), u"7"},
        {W(u"%u", 3000000000u), u"3000000000"},
        {W(u"%o", 8), u"10"},
        {W(u"%#x", 255), u"0xff"},
        {W(u"%X", 0xAB), u"AB"},
        {W(u"%hhd", 300), u"44"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, WidthPrecisionAndFlags) {
    struct Case {
        std::u16string got;
        std::u16string expected;
    };
    // A negative width passed through * means left alignment, so -4 pads "1" on the right to four
    // units. A sign counts towards the width and comes before the zeros: "-0042" is five units.
    // Precision is a minimum number of digits for integers and a maximum length for strings.
    const Case cases[] = {
        {W(u"[%5d]", 42), u"[   42]"},
        {W(u"[%-5d]", 42), u"[42   ]"},
        {W(u"[%05d]", -42), u"[-0042]"},
        {W(u"[%+d]", 42), u"[+42]"},
        {W(u"[%.3d]", 7), u"[007]"},
        {W(u"[%*d]", 4, 1), u"[   1]"},
        {W(u"[%*d]", -4, 1), u"[1   ]"},
        {W(u"[%08.3f]", 3.14159), u"[0003.142]"},
        {W(u"[%.2f]", 2.005), u"[2.00]"},  // binary rounding, as any C library does
        {W(u"[%f]", 1.5), u"[1.500000]"},
        {W(u"[%e]", 12345.678), u"[1.234568e+04]"},
        {W(u"[%g]", 0.0001), u"[0.0001]"},
        {W(u"[%6s]", u"ab"), u"[    ab]"},
        {W(u"[%-6s]", u"ab"), u"[ab    ]"},
        {W(u"[%.2s]", u"abcdef"), u"[ab]"},
        {W(u"[%.*s]", 3, u"abcdef"), u"[abc]"},
        {W(u"[%.2S]", "abcdef"), u"[ab]"},
        {W(u"[%3c]", u'x'), u"[  x]"},
        {W(u"100%%"), u"100%"},
        {W(u"%Lf", 2.5L), u"2.500000"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, PointerIsSixteenUpperCaseHexDigits) {
    // The six digits are padded to sixteen and get no 0x prefix; a null pointer prints as zeros
    // rather than as a word.
    EXPECT_EQ(W(u"%p", reinterpret_cast<void*>(0xABCDEFull)), u"0000000000ABCDEF");
    EXPECT_EQ(A("%p", static_cast<void*>(nullptr)), "0000000000000000");
}

TEST(Format, SwprintfSRefusesTextThatDoesNotFit) {
    char16_t buf[6];
    std::fill(std::begin(buf), std::end(buf), u'#');
    // Five units and the terminator fill the buffer exactly. One more unit is refused whole, and
    // the empty first unit shows that the earlier text was cleared.
    EXPECT_EQ(platform::swprintf_s(buf, 6, u"%s", u"12345"), 5);
    EXPECT_EQ(std::u16string(buf), u"12345");
    EXPECT_EQ(platform::swprintf_s(buf, 6, u"%s", u"123456"), -1);
    EXPECT_EQ(buf[0], 0);
    // With no room at all, or no destination, not even a terminator can be written, so the result
    // is -1.
    EXPECT_EQ(platform::swprintf_s(buf, 0, u"x"), -1);
    EXPECT_EQ(platform::swprintf_s(nullptr, 6, u"x"), -1);
}

TEST(Format, TruncatingFormsKeepWhatFitsAndNeverOverrun) {
    // A guard unit after the destination must survive every width and size.
    for (std::size_t size = 1; size < 12; ++size) {
        // The full text has 12 units. Size 1 leaves room for the terminator alone, and size 6
        // keeps "12345".
        char16_t buf[16];
        std::fill(std::begin(buf), std::end(buf), u'#');
        const int n = platform::snwprintf_truncate(buf, size, u"%d-%s", 12345, u"abcdef");
        const std::u16string full = u"12345-abcdef";
        const std::size_t kept = std::min(size - 1, full.size());
        EXPECT_EQ(std::u16string(buf), full.substr(0, kept));
        EXPECT_EQ(n, kept == full.size() ? static_cast<int>(kept) : -1);
        EXPECT_EQ(buf[size], u'#');
    }
    char16_t buf[4];
    // Three text units fit, but the third would be the first half of the pair, so the cut moves
    // back to "ab".
    EXPECT_EQ(platform::snwprintf_truncate(buf, 4, u"ab%s", u"\U0001F3B5"), -1);
    EXPECT_EQ(std::u16string(buf), u"ab");  // no half surrogate pair

    char narrow[5];
    EXPECT_EQ(platform::snprintf_truncate(narrow, 5, "%s", "abcdefg"), -1);
    EXPECT_STREQ(narrow, "abcd");
}

TEST(Format, HugeWidthsAndPrecisionsStayBounded) {
    char16_t buf[32];
    // The padding comes before the digit, so the 31 units that fit are all spaces and the 1 is cut
    // off.
    EXPECT_EQ(platform::snwprintf_truncate(buf, 32, u"%99999d", 1), -1);
    EXPECT_EQ(std::u16string(buf), std::u16string(31, u' '));
    // 1e308 has 309 digits before the point, far more than the 32 units.
    EXPECT_EQ(platform::snwprintf_truncate(buf, 32, u"%.99999f", 1e308), -1);
    EXPECT_EQ(platform::FormatW(u"%.500f", 1.0).size(), 402u);  // precision clamped to 400
}

TEST(Format, InvalidFormatsAreRefused) {
    // Starts with other text so that the empty result below can only come from the refused call.
    char16_t buf[16] = u"junk";
    int counter = 0;
    EXPECT_EQ(platform::swprintf_s(buf, 16, u"%n", &counter), -1);
    EXPECT_EQ(buf[0], 0);
    // The refused %n must not have written through its pointer.
    EXPECT_EQ(counter, 0);
    // A lone percent sign at the end and an unknown letter are refused as well.
    EXPECT_EQ(platform::swprintf_s(buf, 16, u"abc%"), -1);
    EXPECT_EQ(platform::swprintf_s(buf, 16, u"%y", 1), -1);
    EXPECT_EQ(platform::FormatW(u"%k"), u"");
}

TEST(Format, UnboundedFormsGrow) {
    // Longer than the fixed buffers used above: the result has 1003 units and must arrive whole.
    const std::u16string big(1000, u'x');
    EXPECT_EQ(platform::FormatW(u"<%s>%d", big.c_str(), 7), u"<" + big + u">7");
    EXPECT_EQ(platform::Format("%S=%lu", u"n", static_cast<ULONG>(5)), "n=5");
}
