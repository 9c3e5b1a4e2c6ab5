/*
 * Drives Document and Node through loading, XPath selection, building, saving and moving, and
 * checks the results through handles, HRESULTs and the serialised markup. Temporary directories
 * hold the files to load and save, and a loopback socket shows whether parsing opened a
 * connection. Text is compared as UTF-16 inside the tree and as raw bytes on disk, so encoding
 * errors show up on either side.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/wstring.h"
#include "platform/xml/document.h"

namespace fs = std::filesystem;
using namespace platform::xml;
using platform::Utf16ToUtf8;

namespace {

// Owns a fresh directory and removes it with its content. When creation fails the path stays
// empty, which the tests assert against before using it, and the destructor then removes nothing.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tarn-xml-XXXXXX").string();
        // mkdtemp replaces the six X in place, so the pattern is a writable string and holds the
        // real name afterwards.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits each UTF-16 unit into two bytes: U+20AC becomes AC 20 in little-endian order and 20 AC in
// big-endian. A character above U+FFFF is already two units, and only the bytes within each unit
// are swapped.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian, bool mark) {
    std::string out;
    if (mark) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// A loopback listener that records whether anyone connected.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at zero, so the system picks a free one and getsockname reads it back.
        // If a step fails, port_ stays 0, which the test asserts against.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // Polls without waiting. Nothing accepts connections here, so one made earlier is still queued
    // and makes the listening socket readable.
    bool SomeoneConnected() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Holds characters of one to four UTF-8 bytes, the last a surrogate pair in UTF-16, so a wrong
// decoding changes the text.
const char16_t kSample[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\n"
    u"<VNPropertySheet>\n"
    u"\t<Version>1</Version>\n"
    u"\t<Name lang=\"fr\">\u00e9t\u00e9 \u20ac \U0001F3B5</Name>\n"
    u"</VNPropertySheet>\n";

}  // namespace

TEST(XmlDocument, LoadsEveryEncodingOfTheSameDocument) {
    const std::u16string utf8Decl = [] {
        std::u16string t = kSample;
        t.replace(t.find(u"UTF-16"), 6, u"UTF-8");
        return t;
    }();
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Without a mark or a declaration XML defaults to UTF-8. UTF-16 without a mark is recognised
    // from its first bytes, 3C 00 3F 00 for the opening of the declaration.
    const Case cases[] = {
        {"UTF-8", Utf16ToUtf8(utf8Decl)},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + Utf16ToUtf8(utf8Decl)},
        {"UTF-8 without declaration", Utf16ToUtf8(utf8Decl.substr(utf8Decl.find(u'\n') + 1))},
        {"UTF-16LE with mark", Utf16Bytes(kSample, false, true)},
        {"UTF-16BE with mark", Utf16Bytes(kSample, true, true)},
        {"UTF-16LE without mark", Utf16Bytes(kSample, false, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document doc;
        ASSERT_EQ(doc.LoadBytes(c.bytes), S_OK) << Utf16ToUtf8(doc.LastParseError().reason);
        EXPECT_EQ(doc.Root().Name(), u"VNPropertySheet");
        const Node name = doc.Root().SelectSingleNode(u"Name");
        EXPECT_EQ(name.Text(), u"\u00e9t\u00e9 \u20ac \U0001F3B5");
        EXPECT_EQ(name.Attribute(u"lang").Value(), u"fr");
    }
}

TEST(XmlDocument, LoadTextIgnoresTheDeclaredEncoding) {
    Document doc;
    std::u16string text = kSample;
    // ISO-8859-1 has no euro sign, so the later comparison would fail if this name were honoured.
    text.replace(text.find(u"UTF-16"), 6, u"ISO-8859-1");
    ASSERT_EQ(doc.LoadText(u"\uFEFF" + text), S_OK);
    EXPECT_EQ(doc.Root().SelectSingleNode(u"Name/text()").Value(),
              u"\u00e9t\u00e9 \u20ac \U0001F3B5");
}

TEST(XmlDocument, ParseErrorsSayWhereAndLeaveAnEmptyDocument) {
    Document doc;
    // A good load comes first, so the null root after the failure shows that the old content is
    // gone.
    ASSERT_EQ(doc.LoadText(u"<a><b>1</b></a>"), S_OK);
    EXPECT_EQ(doc.LoadText(u"<a>\n  <b>1</c>\n</a>"), E_FAIL);
    EXPECT_TRUE(doc.Root().IsNull());
    EXPECT_NE(doc.LastParseError().code, 0);
    EXPECT_EQ(doc.LastParseError().line, 2);
    EXPECT_GT(doc.LastParseError().column, 0);
    EXPECT_FALSE(doc.LastParseError().reason.empty());

    // In turn: no input, blanks only, an unclosed element, two document elements, no element, and
    // a reference to an undeclared entity.
    for (const char* bad : {"", "   ", "<a>", "<a></a><b/>", "text", "<a>&undefined;</a>"}) {
        EXPECT_EQ(doc.LoadBytes(bad), E_FAIL) << bad;
        EXPECT_TRUE(doc.Root().IsNull()) << bad;
    }
    // A good load clears the error.
    ASSERT_EQ(doc.LoadText(u"<a/>"), S_OK);
    EXPECT_EQ(doc.LastParseError().code, 0);
}

TEST(XmlDocument, LoadFileReportsFileErrors) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    Document doc;
    EXPECT_EQ(doc.LoadFile(dir.path() / "missing.xml"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A directory exists but cannot be read as a document, so it gives a different error from a
    // missing file.
    EXPECT_EQ(doc.LoadFile(dir.path()), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    // A name that looks like a URL is just a file name.
    EXPECT_EQ(doc.LoadFile("http://127.0.0.1:1/x.xml"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(dir.path() / "a.xml", std::ios::binary) << Utf16Bytes(kSample, false, true);
    ASSERT_EQ(doc.LoadFile(dir.path() / "a.xml"), S_OK);
    EXPECT_EQ(doc.Root().SelectSingleNode(u"Version/text()").Value(), u"1");
}

// Loads documents that name an outside file or address in the DTD, once from memory and once from
// disk. Each must still parse, keep the content after the reference, and show neither the file's
// text nor a connection.
TEST(XmlDocument, ExternalEntitiesAreNeverResolved) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path secret = dir.path() / "secret.txt";
    std::ofstream(secret) << "TOP-SECRET";
    Listener net;
    ASSERT_NE(net.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(net.port());
    const std::string file = "file://" + secret.string();

    struct Case {
        const char* what;
        std::string xml;
    };
    const Case cases[] = {
        {"file entity", "<!DOCTYPE r [<!ENTITY s SYSTEM \"" + file +
                            "\">]>"
                            "<r><a>&s;</a><b>ok</b></r>"},
        {"relative file entity",
         "<!DOCTYPE r [<!ENTITY s SYSTEM \"secret.txt\">]>"
         "<r><a>&s;</a><b>ok</b></r>"},
        {"network entity", "<!DOCTYPE r [<!ENTITY s SYSTEM \"" + url +
                               "/e\">]>"
                               "<r><a>&s;</a><b>ok</b></r>"},
        {"entity in an attribute", "<!DOCTYPE r [<!ENTITY s SYSTEM \"" + file +
                                       "\">]>"
                                       "<r><a v=\"x\">z</a><b>ok</b></r>"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url +
                                 "/p\"> %p;]>"
                                 "<r><a>x</a><b>ok</b></r>"},
        {"external DTD", "<!DOCTYPE r SYSTEM \"" + url + "/dtd\"><r><a>x</a><b>ok</b></r>"},
        {"public DTD", "<!DOCTYPE r PUBLIC \"-//X//Y//EN\" \"" + file +
                           "\">"
                           "<r><a>x</a><b>ok</b></r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document doc;
        // LoadFile from the secret's folder too, where a relative system id would point.
        std::ofstream(dir.path() / "doc.xml") << c.xml;
        for (int viaFile = 0; viaFile < 2; ++viaFile) {
            const HRESULT hr =
                viaFile ? doc.LoadFile(dir.path() / "doc.xml") : doc.LoadBytes(c.xml);
            ASSERT_EQ(hr, S_OK) << Utf16ToUtf8(doc.LastParseError().reason);
            EXPECT_EQ(doc.Root().SelectSingleNode(u"b").Text(), u"ok");
            // The search is case-sensitive: the file holds "TOP-SECRET" while its name is
            // "secret.txt", so a path kept in the DOCTYPE does not count as a leak.
            EXPECT_EQ(Utf16ToUtf8(doc.Root().Text()).find("SECRET"), std::string::npos);
            EXPECT_EQ(Utf16ToUtf8(doc.Xml()).find("SECRET"), std::string::npos);
        }
    }
    EXPECT_FALSE(net.SomeoneConnected());
}

TEST(XmlDocument, SelectsRelativeToTheContextNode) {
    Document doc;
    ASSERT_EQ(doc.LoadText(u"<Sheet><Board ID=\"0\"><DCType>3</DCType><Slot ID=\"0\"/>"
                           u"<Slot ID=\"1\"/></Board><Board ID=\"1\"><DCType/></Board>"
                           u"<!--c--><?pi data?></Sheet>"),
              S_OK);
    const Node root = doc.Root();
    std::vector<Node> boards;
    ASSERT_EQ(root.SelectNodes(u"Board", boards), S_OK);
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[1].SelectSingleNode(u"@ID").Value(), u"1");
    EXPECT_EQ(boards[0].SelectSingleNode(u"DCType/text()").Value(), u"3");
    // The element exists but is empty, so it has no text node to select.
    EXPECT_TRUE(boards[1].SelectSingleNode(u"DCType/text()").IsNull());

    std::vector<Node> slots;
    ASSERT_EQ(root.SelectNodes(u"Board/Slot/@ID", slots), S_OK);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[1].Type(), NodeType::Attribute);
    EXPECT_EQ(slots[1].Value(), u"1");
    // Absolute paths and the document node as context.
    EXPECT_EQ(boards[0].SelectSingleNode(u"/Sheet/Board[2]/@ID").Value(), u"1");
    EXPECT_EQ(doc.AsNode().SelectSingleNode(u"Sheet").Name(), u"Sheet");

    // Nothing matches: success with no nodes.
    slots.push_back(root);
    // The vector enters with three handles, so the empty result shows that old content is cleared.
    EXPECT_EQ(root.SelectNodes(u"Nothing", slots), S_OK);
    EXPECT_TRUE(slots.empty());

    std::vector<Node> kept{root};
    // One expression does not parse; the next parses but gives a number, not a node-set.
    EXPECT_EQ(root.SelectNodes(u"Board[", kept), E_INVALIDARG);
    EXPECT_EQ(root.SelectNodes(u"count(Board)", kept), E_INVALIDARG);
    // Every element has at least the xml namespace in scope, so XPath finds a node here, yet no
    // handle is returned for it.
    EXPECT_EQ(root.SelectNodes(u"namespace::*", kept), S_OK);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(Node().SelectNodes(u"Board", kept), E_POINTER);
    EXPECT_TRUE(Node().SelectSingleNode(u"Board").IsNull());
}

TEST(XmlDocument, NodeKindsNamesAndValues) {
    Document doc;
    ASSERT_EQ(doc.LoadText(u"<r xmlns:x=\"urn:x\" x:a=\"1\" b=\"2\">t<![CDATA[<c>]]>u<!--note-->"
                           u"<?target body?><x:e/></r>"),
              S_OK);
    const Node r = doc.Root();
    EXPECT_EQ(r.Type(), NodeType::Element);
    EXPECT_FALSE(r.Value().has_value());
    // Comment and processing-instruction content is left out of the text.
    EXPECT_EQ(r.Text(), u"t<c>u");

    const std::vector<Node> children = r.Children();
    ASSERT_EQ(children.size(), 4u);  // CDATA merged into the text
    EXPECT_EQ(children[0].Type(), NodeType::Text);
    EXPECT_EQ(children[0].Name(), u"#text");
    EXPECT_EQ(children[0].Value(), u"t<c>u");
    EXPECT_EQ(children[1].Type(), NodeType::Comment);
    EXPECT_EQ(children[1].Value(), u"note");
    EXPECT_EQ(children[2].Type(), NodeType::ProcessingInstruction);
    EXPECT_EQ(children[2].Name(), u"target");
    EXPECT_EQ(children[2].Value(), u"body");
    EXPECT_EQ(children[3].Name(), u"x:e");
    EXPECT_EQ(children[3].Parent(), r);
    EXPECT_TRUE(children[3].NextSibling().IsNull());

    EXPECT_EQ(r.Attribute(u"x:a").Value(), u"1");
    EXPECT_EQ(r.Attribute(u"b").Value(), u"2");
    // Lookup goes by the name as written, so "a" does not find "x:a".
    EXPECT_TRUE(r.Attribute(u"a").IsNull());
    // The namespace declaration xmlns:x is not counted as an attribute.
    EXPECT_EQ(r.Attributes().size(), 2u);
    // libxml2 keeps an attribute's value in child nodes, which the handle does not expose.
    EXPECT_TRUE(r.Attribute(u"b").FirstChild().IsNull());

    EXPECT_EQ(doc.AsNode().Type(), NodeType::Document);
    EXPECT_EQ(doc.AsNode().Name(), u"#document");
    EXPECT_EQ(r.Parent(), doc.AsNode());
    EXPECT_TRUE(Node().Parent().IsNull());
    EXPECT_EQ(Node().Text(), u"");
}

TEST(XmlDocument, BuildsAndSerialises) {
    Document doc;
    Node root, item, text, newline;
    ASSERT_EQ(doc.CreateElement(u"VNPropertySheet", root), S_OK);
    ASSERT_EQ(doc.AsNode().AppendChild(root), S_OK);
    EXPECT_EQ(doc.Root(), root);
    ASSERT_EQ(doc.CreateElement(u"Item", item), S_OK);
    ASSERT_EQ(item.SetAttribute(u"ID", u"a\"<&>\t"), S_OK);
    ASSERT_EQ(item.SetAttribute(u"ID", u"7"), S_OK);  // replaced, not doubled
    ASSERT_EQ(root.AppendChild(item), S_OK);
    ASSERT_EQ(doc.CreateTextNode(u"x < y & z", text), S_OK);
    ASSERT_EQ(item.AppendChild(text), S_OK);
    // Adjacent text nodes stay separate, so both handles stay usable.
    ASSERT_EQ(doc.CreateTextNode(u"\n", newline), S_OK);
    ASSERT_EQ(item.AppendChild(newline), S_OK);
    EXPECT_EQ(text.Value(), u"x < y & z");
    EXPECT_EQ(newline.Value(), u"\n");
    EXPECT_EQ(item.Children().size(), 2u);

    // The first line feed is the text node; the last one is added by serialising.
    EXPECT_EQ(doc.Xml(),
              u"<VNPropertySheet><Item ID=\"7\">x &lt; y &amp; z\n</Item></VNPropertySheet>\n");

    // Moving a node takes it from its old place.
    Node other;
    ASSERT_EQ(doc.CreateElement(u"Other", other), S_OK);
    ASSERT_EQ(root.AppendChild(other), S_OK);
    // The root held Item and Other; after the move it holds only Other, which holds Item.
    ASSERT_EQ(other.AppendChild(item), S_OK);
    EXPECT_EQ(root.Children().size(), 1u);
    EXPECT_EQ(item.Parent(), other);
}

// Tries placements that a tree cannot hold, then bad names and text. The markup is compared after
// the refused placements to show that none of them changed the tree.
TEST(XmlDocument, RefusesTreesThatCannotBe) {
    Document doc, second;
    Node root, child, foreign, text, spare;
    ASSERT_EQ(doc.CreateElement(u"root", root), S_OK);
    ASSERT_EQ(doc.AsNode().AppendChild(root), S_OK);
    ASSERT_EQ(doc.CreateElement(u"child", child), S_OK);
    ASSERT_EQ(root.AppendChild(child), S_OK);
    ASSERT_EQ(second.CreateElement(u"foreign", foreign), S_OK);
    ASSERT_EQ(doc.CreateTextNode(u"t", text), S_OK);
    ASSERT_EQ(doc.CreateElement(u"spare", spare), S_OK);

    EXPECT_EQ(child.AppendChild(root), E_INVALIDARG);  // would make a cycle
    EXPECT_EQ(child.AppendChild(child), E_INVALIDARG);
    EXPECT_EQ(root.AppendChild(foreign), E_INVALIDARG);        // another document's node
    EXPECT_EQ(text.AppendChild(spare), E_INVALIDARG);          // text holds no children
    EXPECT_EQ(doc.AsNode().AppendChild(spare), E_INVALIDARG);  // a second document element
    EXPECT_EQ(doc.AsNode().AppendChild(text), E_INVALIDARG);   // text outside the root
    // A missing attribute gives a null handle, so this is E_POINTER, unlike a real node of the
    // wrong kind.
    EXPECT_EQ(child.AppendChild(root.Attribute(u"none")), E_POINTER);
    EXPECT_EQ(root.AppendChild(doc.AsNode()), E_INVALIDARG);
    EXPECT_EQ(doc.Xml(), u"<root><child/></root>\n");

    // Starts as a copy of a valid handle, so a failed create that touched its output argument
    // would be seen.
    Node untouched = spare;
    EXPECT_EQ(doc.CreateElement(u"1bad", untouched), E_INVALIDARG);
    EXPECT_EQ(untouched, spare);
    EXPECT_EQ(doc.CreateElement(u"", untouched), E_INVALIDARG);
    EXPECT_EQ(doc.CreateTextNode(u"bell\u0007", untouched), E_INVALIDARG);
    EXPECT_EQ(root.SetAttribute(u"a b", u"x"), E_INVALIDARG);
    EXPECT_EQ(root.SetAttribute(u"a", u"\uFFFF"), E_INVALIDARG);
    EXPECT_EQ(text.SetAttribute(u"a", u"x"), E_INVALIDARG);
    EXPECT_EQ(Node().SetAttribute(u"a", u"x"), E_POINTER);
    // spare, text and foreign were never placed: the documents free them (the leak checker
    // of the sanitizer build watches this).
}

TEST(XmlDocument, SavesAndReloadsInBothEncodings) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    Document doc;
    // The source declares standalone but no encoding; saving must keep the first and add the
    // second.
    ASSERT_EQ(doc.LoadText(u"<?xml version=\"1.0\" standalone=\"yes\"?><r a=\"\u00e9\">"
                           u"\U0001F3B5 &amp; \u20ac</r>"),
              S_OK);
    ASSERT_EQ(doc.Save(dir.path() / "u16.xml", TextEncoding::Utf16), S_OK);
    ASSERT_EQ(doc.Save(dir.path() / "u8.xml", TextEncoding::Utf8), S_OK);

    const std::string u16 = Slurp(dir.path() / "u16.xml");
    EXPECT_EQ(u16.substr(0, 2), "\xFF\xFE");
    const std::u16string declaration =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\n";
    // Offsets count bytes: two for the mark, then two per UTF-16 unit.
    EXPECT_EQ(u16.substr(2, 2 * declaration.size()), Utf16Bytes(declaration, false, false));
    // The whole file is compared, so this also shows that UTF-8 is saved without a mark and that
    // non-ASCII characters are written directly, not as references.
    EXPECT_EQ(Slurp(dir.path() / "u8.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<r a=\"\xC3\xA9\">\xF0\x9F\x8E\xB5 &amp; \xE2\x82\xAC</r>\n");

    for (const char* name : {"u16.xml", "u8.xml"}) {
        Document back;
        ASSERT_EQ(back.LoadFile(dir.path() / name), S_OK) << name;
        EXPECT_EQ(back.Root().Text(), u"\U0001F3B5 & \u20ac");
        EXPECT_EQ(back.Root().Attribute(u"a").Value(), u"\u00e9");
    }
}

TEST(XmlDocument, MovedDocumentKeepsItsNodes) {
    Document a;
    ASSERT_EQ(a.LoadText(u"<r><c>1</c></r>"), S_OK);
    const Node c = a.Root().SelectSingleNode(u"c");
    Node spare;
    // An unplaced node has to be carried along by both moves, since the document that ends up
    // owning the tree must free it.
    ASSERT_EQ(a.CreateElement(u"spare", spare), S_OK);
    Document b(std::move(a));
    // The handle was taken before the move, so the node itself must stay at the same place in
    // memory.
    EXPECT_EQ(c.Text(), u"1");
    Document d;
    d = std::move(b);
    // Handles compare by node, not by content, so this is the same node after two moves.
    EXPECT_EQ(d.Root().SelectSingleNode(u"c"), c);
    EXPECT_TRUE(b.Root().IsNull());  // NOLINT(bugprone-use-after-move): moved-from is empty
}
