/*
 * Checks the text helpers: conversion between UTF-16, UTF-8 and the narrow code page, copying into
 * bounded buffers, comparison without regard to case, and number parsing. Much of it concerns
 * edges, such as ill-formed input, split surrogate pairs, null pointers and values out of range,
 * where callers depend on a defined answer.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/core/wstring.h"

using namespace platform;

TEST(WString, Utf8RoundTripIncludingSupplementaryPlanes) {
    // The characters take 1, 2, 3 and 4 bytes in UTF-8, the fourth being a surrogate pair in
    // UTF-16. The final z shows that conversion goes on correctly after the pair.
    const std::u16string text = u"A\u00e9\u20ac\U0001F3B5z";
    const std::string utf8 = Utf16ToUtf8(text);
    EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z");
    EXPECT_EQ(Utf8ToUtf16(utf8), text);
}

TEST(WString, IllFormedInputBecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    // Each bad sequence gives a single replacement character however many bytes it has, and valid
    // text around it is kept.
    const Case cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},         // invalid lead byte
        {"a\xC3", u"a\uFFFD"},              // cut sequence at the end
        {"\xC0\xAF", u"\uFFFD"},            // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD"},        // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},    // above U+10FFFF
        {"\xE2\x82" "x", u"\uFFFDx"},       // cut in the middle keeps what follows
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.expected) << c.utf8;
    // A high surrogate followed by an ordinary letter: only the surrogate is replaced, by EF BF
    // BD, the UTF-8 form of U+FFFD, and y survives.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(Utf16ToUtf8(lone), "x\xEF\xBF\xBDy");
}

TEST(WString, AnsiCodePageMapsTheWindowsRange) {
    // 0x80 and 0x93 are the euro sign and a curly quote in the Windows code page but control codes
    // in Latin-1, so they tell the two apart.
    EXPECT_EQ(NarrowToWide("\x80\x93\xE9"), u"\u20ac\u201c\u00e9");
    EXPECT_EQ(WideToNarrow(u"\u20ac\u201c\u00e9"), "\x80\x93\xE9");
    // Outside the code page: one '?' per character, a surrogate pair included.
    EXPECT_EQ(WideToNarrow(u"a\u4e2d\U0001F3B5b"), "a??b");
    EXPECT_EQ(WideToNarrow(u"\u00e9", CodePage::Utf8), "\xC3\xA9");
}

TEST(WString, CopyRespectsTheDestinationSize) {
    char16_t buf[4];
    // Three units and the terminator fill the buffer. One more makes WcsCopy fail and empty it,
    // while WcsCopyTruncate also returns false but keeps "abc".
    EXPECT_TRUE(WcsCopy(buf, 4, u"abc"));
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_FALSE(WcsCopy(buf, 4, u"abcd"));
    EXPECT_EQ(buf[0], 0);

    EXPECT_FALSE(WcsCopyTruncate(buf, 4, u"abcdef"));
    EXPECT_EQ(std::u16string(buf), u"abc");
    // The cut never leaves half a surrogate pair behind.
    EXPECT_FALSE(WcsCopyTruncate(buf, 4, u"ab\U0001F3B5"));
    EXPECT_EQ(std::u16string(buf), u"ab");
    // Even empty text needs room for its terminator, so a size of zero fails.
    EXPECT_FALSE(WcsCopy(buf, 0, u""));
    // A null pointer counts as empty text.
    EXPECT_EQ(WcsLen(nullptr), 0u);
    EXPECT_EQ(WcsNLen(u"abcdef", 3), 3u);
}

TEST(WString, CaseInsensitiveCompare) {
    EXPECT_EQ(CompareNoCase(u"Software\\Corvane", u"SOFTWARE\\corvane"), 0);
    EXPECT_EQ(CompareNoCase(u"\u00c9t\u00c9", u"\u00e9t\u00e9"), 0);
    EXPECT_EQ(CompareNoCase(u"\u0416", u"\u0436"), 0);
    // The sign comes from the first difference after case folding, here c against D; a text that
    // is a prefix of the other sorts first.
    EXPECT_LT(CompareNoCase(u"abc", u"ABD"), 0);
    EXPECT_GT(CompareNoCase(u"abcd", u"ABC"), 0);
    EXPECT_LT(CompareNoCase(u"ab", u"abc"), 0);
    EXPECT_EQ(CompareNoCase(std::string_view("Tarn"), std::string_view("tARN")), 0);
    // The limit of 3 stops before X and y, which differ once a fourth unit is compared.
    EXPECT_EQ(CompareNoCaseN(u"abcX", u"ABCy", 3), 0);
    EXPECT_NE(CompareNoCaseN(u"abcX", u"ABCy", 4), 0);
    // The upper-case form of U+00FF is U+0178, far from it in the table, so a fixed offset between
    // cases would not do.
    EXPECT_EQ(ToUpper(u"\u00ff\u0101"), u"\u0178\u0100");
}

TEST(WString, WtoiParsingRules) {
    struct Case {
        const char16_t* text;
        INT expected;
    };
    // Parsing skips leading white space, takes one sign that a digit must follow directly, and
    // stops at the first other character. Values out of range clamp to INT_MAX or INT_MIN instead
    // of wrapping, and leading zeros do not count as overflow.
    const Case cases[] = {
        {u"42", 42},
        {u"  \t\n-17", -17},
        {u"+8", 8},
        {u"12abc", 12},
        {u"abc", 0},
        {u"", 0},
        {u"- 5", 0},
        {u"--5", 0},
        {u"3.9", 3},
        {u"2147483647", INT_MAX},
        {u"2147483648", INT_MAX},
        {u"-2147483648", INT_MIN},
        {u"-99999999999999999999999", INT_MIN},
        {u"0000000000000000000000012", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(wtoi(c.text), c.expected) << Utf16ToUtf8(c.text);
    EXPECT_EQ(wtoi(static_cast<const char16_t*>(nullptr)), 0);
    // The same rules at the 64-bit limits. The -4294967296 case needs more than 32 bits, so a
    // narrowed result would show.
    EXPECT_EQ(wtoi64(u" 9223372036854775807"), LLONG_MAX);
    EXPECT_EQ(wtoi64(u"-9223372036854775808"), LLONG_MIN);
    EXPECT_EQ(wtoi64(u"99999999999999999999"), LLONG_MAX);
    EXPECT_EQ(wtoi64(u"-4294967296x"), -4294967296LL);
    EXPECT_EQ(atoi32(" -12x"), -12);
    EXPECT_EQ(atoi64("5000000000"), 5000000000LL);
    // The exponent belongs to the number and the letters after it are ignored; text that does not
    // start with a number gives 0.
    EXPECT_DOUBLE_EQ(wtof(u"  -1.5e3xyz"), -1500.0);
    EXPECT_DOUBLE_EQ(wtof(u"x1"), 0.0);
}
