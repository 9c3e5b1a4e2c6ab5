/*
 * These tests drive SaxWriter with calls in document order and compare its output character for
 * character, which pins down indentation, empty-element and declaration rules. Where the content
 * matters more than the layout, the output goes through Reparse, and the values read from the DOM
 * are compared with those written. Refused calls are checked twice: by the HRESULT, and by later
 * output showing that the call left no trace. SaxAttributes is tested alongside, as the list
 * passed to StartElement.
 */
#include <gtest/gtest.h>

#include "platform/core/wstring.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"

using namespace platform::xml;
using platform::Utf16ToUtf8;

namespace {

// The writer's output must read back through the DOM as what was written.
Document Reparse(const SaxWriter& writer) {
    Document doc;
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
    // void. On failure the parser's reason and the whole text are printed, and the caller still
    // gets a document to query.
    EXPECT_EQ(doc.LoadText(writer.Output()), S_OK)
        << Utf16ToUtf8(doc.LastParseError().reason) << "\n"
        << Utf16ToUtf8(writer.Output());
    return doc;
}

}  // namespace

TEST(SaxWriter, WritesTheSettingsLayoutWithIndentation) {
    SaxWriter w;
    ASSERT_EQ(w.SetVersion(u"1.0"), S_OK);
    ASSERT_EQ(w.SetEncoding(u"UTF-16"), S_OK);
    w.SetStandalone(true);
    w.SetIndent(true);
    SaxAttributes attrs;
    ASSERT_EQ(w.StartDocument(), S_OK);
    ASSERT_EQ(w.StartElement(u"VNPropertySheet", &attrs), S_OK);
    ASSERT_EQ(w.StartElement(u"Version", &attrs), S_OK);
    ASSERT_EQ(w.Characters(u"1"), S_OK);
    ASSERT_EQ(w.EndElement(u"Version"), S_OK);
    ASSERT_EQ(attrs.Add(u"ID", u"0"), S_OK);
    ASSERT_EQ(w.StartElement(u"Board", &attrs), S_OK);
    // Board keeps its ID in the expected output although the list is emptied right after
    // StartElement. Without this call Empty would carry ID="0" as well.
    attrs.Clear();
    ASSERT_EQ(w.StartElement(u"Empty", &attrs), S_OK);
    ASSERT_EQ(w.EndElement(u"Empty"), S_OK);
    ASSERT_EQ(w.StartElement(u"Blank", nullptr), S_OK);
    // Even an empty Characters call counts as content: Blank is expected as a start and an end
    // tag, while Empty, which got no such call, collapses to a single tag.
    ASSERT_EQ(w.Characters(u""), S_OK);
    ASSERT_EQ(w.EndElement(u"Blank"), S_OK);
    ASSERT_EQ(w.EndElement(u"Board"), S_OK);
    ASSERT_EQ(w.EndElement(u"VNPropertySheet"), S_OK);
    ASSERT_EQ(w.EndDocument(), S_OK);

    // One tab is expected per level of depth, an element holding only text stays on one line, and
    // no line break follows the root's end tag.
    EXPECT_EQ(w.Output(),
              u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\n"
              u"<VNPropertySheet>\n"
              u"\t<Version>1</Version>\n"
              u"\t<Board ID=\"0\">\n"
              u"\t\t<Empty/>\n"
              u"\t\t<Blank></Blank>\n"
              u"\t</Board>\n"
              u"</VNPropertySheet>");
    // The indentation adds whitespace between elements, so this also shows that it does not
    // disturb path lookups.
    const Document doc = Reparse(w);
    EXPECT_EQ(doc.Root().SelectSingleNode(u"Version/text()").Value(), u"1");
    EXPECT_EQ(doc.Root().SelectSingleNode(u"Board/@ID").Value(), u"0");
}

TEST(SaxWriter, WithoutIndentationOrDeclaration) {
    SaxWriter w;
    ASSERT_EQ(w.StartElement(u"a", nullptr), S_OK);
    ASSERT_EQ(w.StartElement(u"b", nullptr), S_OK);
    ASSERT_EQ(w.EndElement(u"b"), S_OK);
    ASSERT_EQ(w.EndElement(u"a"), S_OK);
    // The declaration comes from StartDocument alone; leaving that call out gives a bare fragment.
    // The output is complete once the root is closed, without EndDocument.
    EXPECT_EQ(w.Output(), u"<a><b/></a>");

    // StartDocument starts over with the declaration.
    w.SetIndent(false);
    // Without the restart, c would be a second root after the closed a, which the writer refuses.
    ASSERT_EQ(w.StartDocument(), S_OK);
    ASSERT_EQ(w.StartElement(u"c", nullptr), S_OK);
    ASSERT_EQ(w.EndElement(u"c"), S_OK);
    // Nothing was set on this writer, so these are the defaults: version 1.0, UTF-16 and no
    // standalone attribute.
    EXPECT_EQ(w.Output(), u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><c/>");
}

TEST(SaxWriter, TextInsideAnElementIsNeverReindented) {
    SaxWriter w;
    w.SetIndent(true);
    ASSERT_EQ(w.StartElement(u"p", nullptr), S_OK);
    // Text arrives before the first child, so p has mixed content from here on. A line break or
    // tab put before b or i would become part of p's text, and the reparsed value would no longer
    // be "one two".
    ASSERT_EQ(w.Characters(u"one "), S_OK);
    ASSERT_EQ(w.StartElement(u"b", nullptr), S_OK);
    ASSERT_EQ(w.Characters(u"two"), S_OK);
    ASSERT_EQ(w.EndElement(u"b"), S_OK);
    ASSERT_EQ(w.StartElement(u"i", nullptr), S_OK);
    ASSERT_EQ(w.EndElement(u"i"), S_OK);
    ASSERT_EQ(w.EndElement(u"p"), S_OK);
    EXPECT_EQ(w.Output(), u"<p>one <b>two</b><i/></p>");
    EXPECT_EQ(Reparse(w).Root().Text(), u"one two");
}

TEST(SaxWriter, EscapedTextAndAttributesReadBackUnchanged) {
    // Each value holds something a parser would alter or reject if written raw. Markup characters
    // and "]]>" break the syntax; a raw carriage return is normalised to a line feed, and tabs and
    // line breaks in an attribute turn into spaces. U+1F3B5 needs a surrogate pair in UTF-16, and
    // "&amp;" must have its ampersand escaped again or it reads back as "&".
    const std::u16string values[] = {
        u"a & b < c > d",
        u"quote \" apostrophe '",
        u"]]> end of CDATA",
        u"line\nfeed, carriage\rreturn, both\r\n, tab\t.",
        u"  leading and trailing blanks  ",
        u"\u00e9\u20ac\U0001F3B5\uFFFD",
        u"&amp; stays literal",
    };
    for (const auto& v : values) {
        SCOPED_TRACE(Utf16ToUtf8(v));
        SaxWriter w;
        // Indentation is on so that any whitespace the writer added around the text would show up
        // as a mismatch.
        w.SetIndent(true);
        SaxAttributes attrs;
        ASSERT_EQ(attrs.Add(u"v", v), S_OK);
        ASSERT_EQ(w.StartDocument(), S_OK);
        ASSERT_EQ(w.StartElement(u"r", &attrs), S_OK);
        ASSERT_EQ(w.Characters(v), S_OK);
        ASSERT_EQ(w.EndElement(u"r"), S_OK);
        const Document doc = Reparse(w);
        EXPECT_EQ(doc.Root().Text(), v);
        EXPECT_EQ(doc.Root().Attribute(u"v").Value(), v);
    }
}

TEST(SaxWriter, RefusesWhatWouldBreakTheDocument) {
    SaxWriter w;
    ASSERT_EQ(w.StartDocument(), S_OK);
    // With no element open, the call itself comes at the wrong time, hence E_UNEXPECTED.
    // E_INVALIDARG is for calls that are allowed at this point but carry a bad name or text.
    EXPECT_EQ(w.EndElement(u"a"), E_UNEXPECTED);
    EXPECT_EQ(w.Characters(u"text before the root"), E_UNEXPECTED);
    // An XML name cannot start with a digit or be empty. These refusals must not use up the root,
    // since a is accepted as the root just after.
    EXPECT_EQ(w.StartElement(u"9a", nullptr), E_INVALIDARG);
    EXPECT_EQ(w.StartElement(u"", nullptr), E_INVALIDARG);
    ASSERT_EQ(w.StartElement(u"a", nullptr), S_OK);
    // Taken while a is open. The refused calls below must leave the output identical, so not even
    // the valid start of a text, such as "bell" before U+0007, may be written.
    const std::u16string before = w.Output();

    EXPECT_EQ(w.EndElement(u"b"), E_INVALIDARG);
    EXPECT_EQ(w.Characters(u"bell\u0007"), E_INVALIDARG);
    // The NUL is appended as a counted string, because a literal converted through a pointer would
    // end at its first NUL.
    EXPECT_EQ(w.Characters(u"nul" + std::u16string(1, u'\0')), E_INVALIDARG);
    EXPECT_EQ(w.Characters(std::u16string{u'x', char16_t(0xDC00)}), E_INVALIDARG);
    EXPECT_EQ(w.Characters(u"\uFFFE"), E_INVALIDARG);
    EXPECT_EQ(w.EndDocument(), E_UNEXPECTED);
    EXPECT_EQ(w.Output(), before);

    ASSERT_EQ(w.EndElement(u"a"), S_OK);
    // After the root closes, a second element or visible text would make the document ill-formed,
    // but whitespace is still allowed there.
    EXPECT_EQ(w.StartElement(u"second", nullptr), E_UNEXPECTED);
    EXPECT_EQ(w.Characters(u"trailing"), E_UNEXPECTED);
    EXPECT_EQ(w.Characters(u"\n"), S_OK);
    EXPECT_EQ(w.EndDocument(), S_OK);
    Reparse(w);
}

TEST(SaxWriter, AttributeListAndDeclarationChecks) {
    SaxAttributes attrs;
    EXPECT_EQ(attrs.Add(u"ID", u"1"), S_OK);
    EXPECT_EQ(attrs.Add(u"ID", u"2"), E_INVALIDARG);
    EXPECT_EQ(attrs.Add(u"a b", u"2"), E_INVALIDARG);
    EXPECT_EQ(attrs.Add(u"v", u"\u0001"), E_INVALIDARG);
    // The refused additions left the list alone: one entry, and the first ID keeps its value "1"
    // instead of taking "2".
    ASSERT_EQ(attrs.Count(), 1u);
    EXPECT_EQ(attrs.Name(0), u"ID");
    EXPECT_EQ(attrs.Value(0), u"1");
    attrs.Clear();
    EXPECT_EQ(attrs.Count(), 0u);

    SaxWriter w;
    // Accepted as it stands, this value would close the declaration early and start an element in
    // the output.
    EXPECT_EQ(w.SetVersion(u"1.0\"?><x"), E_INVALIDARG);
    EXPECT_EQ(w.SetVersion(u""), E_INVALIDARG);
    EXPECT_EQ(w.SetEncoding(u"UTF 16"), E_INVALIDARG);
    // An encoding name has to begin with a letter, and it may not contain a space.
    EXPECT_EQ(w.SetEncoding(u"-x"), E_INVALIDARG);
    EXPECT_EQ(w.SetEncoding(u"UTF-8"), S_OK);
    ASSERT_EQ(w.StartDocument(), S_OK);
    // The version is still the default 1.0, so the refused SetVersion calls changed nothing.
    EXPECT_EQ(w.Output(), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}
