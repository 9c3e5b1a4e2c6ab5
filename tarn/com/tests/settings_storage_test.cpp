// Saving and loading the control panel's settings as XML through ITarnStorage and
// ITarnStorage2.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/com/storage/xml_objects.h"
#include "tarn/com/tests/settings_fixture.h"
#include "tarn/com/tests/xmllint.h"

namespace tarn::com::testing {
namespace {

using Log = std::vector<std::string>;

// Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons below rely
// on.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A node object over the given markup's document element.
ComPtr<IUnknown> NodeOf(const std::u16string& markup, bool documentNode = false) {
    auto document = std::make_shared<platform::xml::Document>();
    EXPECT_EQ(document->LoadText(markup), S_OK);
    IUnknown* node = nullptr;
    // With documentNode the object stands for the node above the root element; by default it is
    // the root element itself.
    EXPECT_EQ(MakeDomNodeObject(documentNode ? document->AsNode() : document->Root(), document,
                                &node),
              S_OK);
    ComPtr<IUnknown> out;
    out.Attach(node);
    return out;
}

// Begin and End go to the pages that answer IID_IVNPropertyPage, while Apply also reaches Tessel,
// hence seven entries: 2 begins, 3 applies, 2 ends. The begins must come before the first apply
// and the ends after the last.
const Log kApplyAll = {"Formats.Begin",  "TimeCode.Begin", "Formats.Apply", "Tessel.Apply",
                       "TimeCode.Apply", "Formats.End",    "TimeCode.End"};

Log Concat(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SettingsTest, SavingBeforeInitialisationFailsAndMakesNoFile) {
    const auto file = dir_ / "settings.xml";
    // Initialise has not run, so the save must fail before it touches the disk or a page.
    EXPECT_EQ(Query<ITarnStorage>()->SaveToFile(3, platform::Utf8ToUtf16(file.string()).c_str()),
              E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(pages_.log.empty());
}

TEST_F(SettingsTest, SavedFileIsUtf16WithDeclarationVersionAndThePagesInSetOrder) {
    Initialise();
    // One character lies outside ASCII, so that the conversions are exercised too: it is E9 00 in
    // the UTF-16 file and C3 A9 in the UTF-8 log and XPath results.
    pages_.behaviour["Formats"].value = u"48000 \u00e9";
    pages_.behaviour["TimeCode"].value = u"25";
    const auto file = dir_ / "settings.xml";
    ASSERT_EQ(Query<ITarnStorage>()->SaveToFile(3, platform::Utf8ToUtf16(file.string()).c_str()),
              S_OK);
    EXPECT_EQ(pages_.log, (Log{"Formats.Save", "TimeCode.Save"}));

    const std::string bytes = ReadBytes(file);
    // Four bytes are a byte order mark and one code unit, the least for which text below is not
    // empty and text.back() is valid.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
    ASSERT_EQ(bytes.size() % 2, 0u);
    std::u16string text;
    // Puts two bytes at a time back together with the low one first, as the mark FF FE announces:
    // 3C 00 becomes 0x003C, the opening angle bracket. The shift binds tighter than the or.
    for (size_t i = 2; i < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    EXPECT_EQ(text.rfind(u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>", 0),
              0u)
        << platform::Utf16ToUtf8(text);
    EXPECT_NE(text.back(), u'\0');

    EXPECT_EQ(XPath(file, "string(/VNPropertySheet/Version)"), "1");
    // Version and two page elements. The Tessel page is in the set but can't be asked to persist,
    // so it adds none.
    EXPECT_EQ(XPath(file, "count(/VNPropertySheet/*)"), "3");
    EXPECT_EQ(XPath(file, "name(/VNPropertySheet/*[1])"), "Version");
    EXPECT_EQ(XPath(file, "name(/VNPropertySheet/*[2])"), "Tarn_Formats");
    EXPECT_EQ(XPath(file, "name(/VNPropertySheet/*[3])"), "Tarn_TimeCode");
    EXPECT_EQ(XPath(file, "string(/VNPropertySheet/Tarn_Formats)"), "48000 \xc3\xa9");
    EXPECT_EQ(XPath(file, "count(/VNPropertySheet/@*)"), "0");

    // And it loads back into the same pages.
    pages_.log.clear();
    ASSERT_EQ(
        Query<ITarnStorage>()->LoadFromFile(3, platform::Utf8ToUtf16(file.string()).c_str()),
        S_OK);
    EXPECT_EQ(pages_.log,
              Concat({"Formats.Load:48000 \xc3\xa9", "TimeCode.Load:25"}, kApplyAll));
}

TEST_F(SettingsTest, EverySheetIsLoadedByEveryPageThenTheSetIsAppliedOnce) {
    Initialise();
    const auto node = NodeOf(
        u"<Host><VNPropertySheet><Version>1</Version><Tarn_Formats>a</Tarn_Formats>"
        u"</VNPropertySheet><Other/><VNPropertySheet><Version>7</Version>"
        u"<Tarn_Formats>b</Tarn_Formats><Tarn_TimeCode>t</Tarn_TimeCode></VNPropertySheet>"
        u"</Host>");
    EXPECT_EQ(Query<ITarnStorage2>()->LoadFromNode(3, node.Get()), S_OK);
    // The first sheet has no Tarn_TimeCode, so that page answers E_FAIL, and yet the second sheet
    // is loaded and the result stays S_OK. The loads run sheet by sheet and page by page, with one
    // apply round after the last of them.
    EXPECT_EQ(pages_.log, Concat({"Formats.Load:a", "TimeCode.Load:<none>", "Formats.Load:b",
                                  "TimeCode.Load:t"},
                                 kApplyAll));
}

TEST_F(SettingsTest, NodeWithoutSheetStillBeginsAppliesAndEnds) {
    Initialise();
    // Tarn_Formats lies directly below the host element, not inside a sheet, so no page is loaded.
    const auto node = NodeOf(u"<Host><Tarn_Formats>x</Tarn_Formats></Host>");
    EXPECT_EQ(Query<ITarnStorage2>()->LoadFromNode(3, node.Get()), S_OK);
    EXPECT_EQ(pages_.log, kApplyAll);
}

TEST_F(SettingsTest, DocumentNodeSelectsItsRootSheet) {
    Initialise();
    const auto node =
        NodeOf(u"<VNPropertySheet><Tarn_TimeCode>30</Tarn_TimeCode></VNPropertySheet>", true);
    EXPECT_EQ(Query<ITarnStorage2>()->LoadFromNode(3, node.Get()), S_OK);
    EXPECT_EQ(pages_.log,
              Concat({"Formats.Load:<none>", "TimeCode.Load:30"}, kApplyAll));
}

// A host handler sees the sheet, the version, the pages, the end of the sheet and the end of
// the document, but no start of the document: that is the host's.
TEST_F(SettingsTest, HostHandlerReceivesTheSheetWithoutStartOfDocument) {
    Initialise();
    pages_.behaviour["Formats"].value = u"v";
    auto writer = std::make_shared<platform::xml::SaxWriter>();
    ASSERT_EQ(writer->StartElement(u"HostDocument", nullptr), S_OK);
    IUnknown* handler = nullptr;
    ASSERT_EQ(MakeContentHandlerObject(writer, &handler), S_OK);
    ComPtr<IUnknown> held;
    held.Attach(handler);
    // The host's element is still open: its writer refuses the end of the document, which
    // leaves the sheet as written.
    EXPECT_EQ(Query<ITarnStorage2>()->SaveToContentHandler(1, handler), S_OK);
    EXPECT_EQ(writer->EndElement(u"HostDocument"), S_OK);
    // Selection 1 covers Formats but not the time code page, so no Tarn_TimeCode follows.
    EXPECT_EQ(writer->Output(),
              u"<HostDocument><VNPropertySheet><Version>1</Version><Tarn_Formats>v"
              u"</Tarn_Formats></VNPropertySheet></HostDocument>");
}

TEST_F(SettingsTest, BadArgumentsAndPageSetFailuresApplyNothing) {
    Initialise();
    auto storage = Query<ITarnStorage2>();
    const auto node = NodeOf(u"<VNPropertySheet/>", true);
    const auto missing = platform::Utf8ToUtf16((dir_ / "missing.xml").string());
    const auto broken = dir_ / "broken.xml";
    std::ofstream(broken) << "<VNPropertySheet><Version>1</VNPropertySheet>";
    const auto brokenPath = platform::Utf8ToUtf16(broken.string());
    ComPtr<IUnknown> notANode = Query<IUnknown>();  // the manager answers no bridge

    struct Case {
        const char* name;
        HRESULT expected;
        HRESULT actual;
    };
    // The calls run while the array is being filled, in the order written, so the results are
    // complete before the loop compares them and the log covers them all.
    const Case cases[] = {
        {"null node", E_INVALIDARG, storage->LoadFromNode(3, nullptr)},
        {"null handler", E_INVALIDARG, storage->SaveToContentHandler(3, nullptr)},
        {"object without the node bridge", E_NOINTERFACE, storage->LoadFromNode(3, notANode.Get())},
        {"object without the handler bridge", E_NOINTERFACE,
         storage->SaveToContentHandler(3, notANode.Get())},
        {"empty selection", E_FAIL, storage->LoadFromNode(0, node.Get())},
        {"missing file", E_FAIL, storage->LoadFromFile(3, missing.c_str())},
        {"malformed file", E_FAIL, storage->LoadFromFile(3, brokenPath.c_str())},
        {"null path", E_INVALIDARG, storage->LoadFromFile(3, nullptr)},
        {"null save path", E_INVALIDARG, storage->SaveToFile(3, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // The message is evaluated just when the check fails, so front() is not called on an empty
    // log.
    EXPECT_TRUE(pages_.log.empty()) << pages_.log.front();
}

// Declarations that would read another file or reach the network are not followed.
TEST_F(SettingsTest, ExternalEntitiesAndDtdAreNeitherFetchedNorRead) {
    Initialise();
    // Non-blocking, so that the accept after the load returns at once when nobody has connected,
    // instead of hanging the test.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one; getsockname below reads it back for
    // the URLs.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const auto secret = dir_ / "secret.txt";
    std::ofstream(secret) << "SECRET";
    const auto file = dir_ / "hostile.xml";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n"
                        << "<!DOCTYPE VNPropertySheet SYSTEM \"" << base << "/sheet.dtd\" [\n"
                        << "<!ENTITY net SYSTEM \"" << base << "/value\">\n"
                        << "<!ENTITY secret SYSTEM \"file://" << secret.string() << "\">\n"
                        << "]>\n<VNPropertySheet><Version>1</Version>"
                        << "<Tarn_Formats>[&secret;]</Tarn_Formats>"
                        << "<Tarn_TimeCode>[&net;]</Tarn_TimeCode></VNPropertySheet>\n";

    EXPECT_EQ(
        Query<ITarnStorage>()->LoadFromFile(3, platform::Utf8ToUtf16(file.string()).c_str()),
        S_OK);
    // The entity references yield no text and leave the brackets around them empty; had the file
    // been read, the first entry would be Formats.Load:[SECRET].
    EXPECT_EQ(pages_.log, Concat({"Formats.Load:[]", "TimeCode.Load:[]"}, kApplyAll));
    // The system completes connections to a listening socket by itself, so one the parser had made
    // would be waiting in the queue by now.
    const int peer = ::accept(listener, nullptr, nullptr);
    // Saved at once, since the checks below may make calls that change errno.
    const int error = errno;
    EXPECT_EQ(peer, -1) << "the parser connected to the listener";
    EXPECT_TRUE(error == EAGAIN || error == EWOULDBLOCK);
    if (peer >= 0) ::close(peer);
    ::close(listener);
}

TEST_F(SettingsTest, FailedSaveLeavesThePreviousFileByteIdentical) {
    Initialise();
    const auto file = dir_ / "settings.xml";
    const auto path = platform::Utf8ToUtf16(file.string());
    pages_.behaviour["Formats"].value = u"old";
    ASSERT_EQ(Query<ITarnStorage>()->SaveToFile(3, path.c_str()), S_OK);
    const std::string before = ReadBytes(file);

    // The changed text makes sure that a newly written file would differ from the copy in before.
    pages_.behaviour["Formats"].value = u"new";
    pages_.behaviour["TimeCode"].breakSave = true;
    // Formats comes ahead of TimeCode in the set, so output is already under way when TimeCode
    // fails. The page itself answers E_FAIL; the code expected from the save is a different one,
    // E_INVALIDARG.
    EXPECT_EQ(Query<ITarnStorage>()->SaveToFile(3, path.c_str()), E_INVALIDARG);
    EXPECT_EQ(ReadBytes(file), before);

    pages_.behaviour["TimeCode"].breakSave = false;
    pages_.behaviour["TimeCode"].throwOnSave = true;
    // The page's bad_alloc must not cross the interface: it comes back as a result code.
    EXPECT_EQ(Query<ITarnStorage>()->SaveToFile(3, path.c_str()), E_OUTOFMEMORY);
    EXPECT_EQ(ReadBytes(file), before);

    // No page, no sheet: a declaration alone would not be a document.
    pages_.makeTimeCode = false;
    // Selection 2 asks for the time code page alone, and the factory now declines to make it, so
    // the set is empty.
    EXPECT_EQ(Query<ITarnStorage>()->SaveToFile(2, path.c_str()), E_FAIL);
    EXPECT_EQ(ReadBytes(file), before);
    // Nothing but the settings file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SettingsTest, PagesGetTheHostWindowElseTheHiddenParent) {
    Initialise();
    const auto node = NodeOf(u"<VNPropertySheet/>", true);
    auto storage = Query<ITarnStorage2>();
    // The two ints serve as window handles by their addresses; their values don't matter.
    int hidden = 0, host = 0;
    State().m_hHiddenParentWnd = &hidden;
    EXPECT_EQ(storage->LoadFromNode(1, node.Get()), S_OK);
    State().m_hParentWnd = &host;
    EXPECT_EQ(storage->LoadFromNode(1, node.Get()), S_OK);
    // Two pages per load, Formats and Tessel, since selection 1 leaves the time code page out. The
    // first load has just the hidden parent to go by, the second has both and takes the host
    // window.
    EXPECT_EQ(pages_.parents, (std::vector<void*>{&hidden, &hidden, &host, &host}));
    // The state would otherwise keep addresses of locals that end with this test, while the
    // manager lives on until TearDown.
    State().m_hParentWnd = nullptr;
    State().m_hHiddenParentWnd = nullptr;
}

}  // namespace
}  // namespace tarn::com::testing
