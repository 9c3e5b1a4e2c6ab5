/*
 * Checks the in-place and buffer-based text conversions of the XML layer against tables of input
 * and expected result. Converters that rewrite their argument run on a copy of each table row, so
 * the tables stay const. The last test reuses one six-unit buffer from call to call, so the order
 * of its steps matters.
 */
#include <gtest/gtest.h>

#include "platform/core/wstring.h"
#include "vncommon/xml/xml_text.h"

using platform::Utf16ToUtf8;

TEST(XmlText, HexPairsOfEitherCase) {
    struct Case {
        char first, second;
        int expected;  // -1: not a byte
    };
    // The rejected rows include '/' and ':', the ASCII neighbours of '0' and '9', and the x of a
    // 0x prefix; one bad character spoils the pair.
    const Case cases[] = {
        {'0', '0', 0x00}, {'0', 'a', 0x0A}, {'0', 'A', 0x0A}, {'f', 'f', 0xFF},
        {'F', 'F', 0xFF}, {'a', 'B', 0xAB}, {'9', 'c', 0x9C}, {'7', 'F', 0x7F},
        {'g', '0', -1},   {'0', 'g', -1},   {' ', '1', -1},   {'1', '\0', -1},
        {'0', 'x', -1},   {'/', '0', -1},   {':', '0', -1},   {'G', '0', -1},
    };
    for (const auto& c : cases) {
        const auto b = HexPairToByte(c.first, c.second);
        if (c.expected < 0) {
            EXPECT_FALSE(b.has_value()) << c.first << c.second;
        } else {
            ASSERT_TRUE(b.has_value()) << c.first << c.second;
            EXPECT_EQ(*b, c.expected) << c.first << c.second;
        }
    }
}

TEST(XmlText, MakeValidFileName) {
    // Only one leading blank goes, so two blanks leave one; inner blanks, dots and accented
    // letters stay.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u" a:b?", u"a_b_"},
        {u"\"*/:<>?\\|", u"_________"},
        {u"  two blanks", u" two blanks"},
        {u"a.b c", u"a.b c"},
        {u"", u""},
        {u"\u00e9t\u00e9", u"\u00e9t\u00e9"},
    };
    for (auto [in, expected] : cases) {
        MakeValidFileName(in);
        EXPECT_EQ(in, expected) << Utf16ToUtf8(expected);
    }
}

TEST(XmlText, FoldComposesAccents) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"e\u0301te\u0301", u"\u00e9t\u00e9"},
        {u"A\u030A", u"\u00c5"},
        {u"\u00e9", u"\u00e9"},
        {u"plain", u"plain"},
        {u"", u""},
        {u"\U0001F3B5", u"\U0001F3B5"},
    };
    for (auto [in, expected] : cases) {
        FoldToPrecomposed(in);
        EXPECT_EQ(in, expected) << Utf16ToUtf8(expected);
    }
    // A string literal cannot name a lone surrogate, so the units are listed one by one. The
    // unpaired one must survive while the accent after it still composes.
    std::u16string lone{u'a', char16_t(0xD800), u'e', u'\u0301'};
    FoldToPrecomposed(lone);
    EXPECT_EQ(lone, (std::u16string{u'a', char16_t(0xD800), u'\u00e9'}));
}

TEST(XmlText, UrlUnescapeDecodesUtf8AndKeepsTheRest) {
    // Escapes that are cut short or not hexadecimal stay as written, and so does %00. Decoding
    // resumes after them, so %zz%41 ends in A.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"Main%20Out", u"Main Out"},
        {u"caf%C3%A9", u"caf\u00e9"},
        {u"e%CC%81", u"\u00e9"},                         // decoded, then folded
        {u"%e2%82%ac", u"\u20ac"},                       // lower-case escapes
        {u"d\u00e9j\u00e0 %2B+", u"d\u00e9j\u00e0 ++"},  // characters not escaped survive
        {u"100%", u"100%"},
        {u"%4", u"%4"},
        {u"%zz%41", u"%zzA"},
        {u"a%00b", u"a%00b"},
        {u"%FF", u"\uFFFD"},  // not UTF-8
    };
    for (auto [in, expected] : cases) {
        UrlUnescapeUtf8(in);
        EXPECT_EQ(in, expected) << Utf16ToUtf8(expected);
    }
}

TEST(XmlText, MultiByteToWideFitsOrFails) {
    char16_t buffer[6];
    // The filler shows that unused units get zeroed, not merely left alone.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(XmlMultiByteToWide(buffer, "caf\xE9", 6, platform::CodePage::Ansi), buffer);
    EXPECT_EQ(std::u16string(buffer), u"caf\u00e9");
    EXPECT_EQ(buffer[5], u'\0');  // cleared beyond the text
    EXPECT_EQ(XmlMultiByteToWide(buffer, "caf\xC3\xA9", 6, platform::CodePage::Utf8), buffer);
    EXPECT_EQ(std::u16string(buffer), u"caf\u00e9");

    // Six characters leave no room for a terminator in six units, so the call fails and empties
    // the buffer; five fit exactly.
    EXPECT_EQ(XmlMultiByteToWide(buffer, "123456", 6, platform::CodePage::Ansi), nullptr);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(XmlMultiByteToWide(buffer, "12345", 6, platform::CodePage::Ansi), buffer);
    EXPECT_EQ(XmlMultiByteToWide(nullptr, "x", 6, platform::CodePage::Ansi), nullptr);
    EXPECT_EQ(XmlMultiByteToWide(buffer, nullptr, 6, platform::CodePage::Ansi), nullptr);
    EXPECT_EQ(XmlMultiByteToWide(buffer, "", 0, platform::CodePage::Ansi), nullptr);
}
