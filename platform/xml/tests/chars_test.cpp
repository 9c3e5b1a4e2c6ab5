/*
 * Checks which strings IsXmlName and IsXmlText accept, with surrogates, noncharacters and control
 * characters as the edge cases.
 */
#include <gtest/gtest.h>

#include "platform/xml/chars.h"

using platform::xml::IsXmlName;
using platform::xml::IsXmlText;

TEST(XmlChars, Names) {
    struct Case {
        std::u16string name;
        bool ok;
    };
    // U+10000 is a surrogate pair in UTF-16 and must pass as one character, while a high surrogate
    // without its partner must fail.
    const Case cases[] = {
        {u"VNPropertySheet", true},
        {u"_a", true},
        {u"a-b.c9", true},
        {u"ns:Board", true},
        {u"\u00e9t\u00e9", true},
        {u"\U00010000x", true},
        {u"", false},
        {u"9a", false},
        {u"-a", false},
        {u"a b", false},
        {u"a<b", false},
        {u"a\u00d7b", false},
        {std::u16string(1, char16_t(0xD800)) + u"a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsXmlName(c.name), c.ok) << c.ok;
}

TEST(XmlChars, Text) {
    EXPECT_TRUE(IsXmlText(u""));
    EXPECT_TRUE(IsXmlText(u"tab\tlf\ncr\r <&>\"' \u00e9 \uFFFD \U0001F3B5"));
    // Built by count, since a plain literal would end at the null and be tested as empty text.
    EXPECT_FALSE(IsXmlText(std::u16string(1, u'\0')));
    EXPECT_FALSE(IsXmlText(u"a\u0001b"));
    EXPECT_FALSE(IsXmlText(u"\uFFFE"));
    EXPECT_FALSE(IsXmlText(u"\uFFFF"));
    EXPECT_FALSE(IsXmlText(std::u16string{u'a', char16_t(0xD800)}));
    EXPECT_FALSE(IsXmlText(std::u16string{char16_t(0xDC00), u'a'}));
}
