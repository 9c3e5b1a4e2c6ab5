// The page base without a display: its identity, its defaults, its view through the seam, its
// XML contract and the routines its pages share.

#include <cstring>
#include <memory>
#include <thread>

#include "platform/com/task_memory.h"
#include "platform/core/guid.h"
#include "platform/core/wstring.h"
#include "platform/testing/comma_locale.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"
#include "tarn/com/storage/xml_objects.h"
#include "tarn/ui/pages/model/page_kinds.h"
#include "tarn/ui/pages/model/page_xml.h"
#include "tarn/ui/pages/model/tests/page_fixture.h"

namespace tarn::ui::pages::testing {
namespace {

// 300 wide and 400 high, given as edges and not as a size.
constexpr RECT kArea{10, 20, 310, 420};
int g_site = 0, g_otherSite = 0;
// The address of a static serves as a window handle. It is only compared, so it needs to be
// distinct and not a real window.
HWND Site() { return &g_site; }
HWND OtherSite() { return &g_otherSite; }

template <typename I>
I* QueryRaw(IUnknown* object, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(object->QueryInterface(iid, &p)) ? static_cast<I*>(p) : nullptr;
}

// ---- identity and defaults ----

TEST_F(PageTest, ThePropertyPageFacesAreOnePointerAndPersistenceAnotherOnOneCount) {
    // The query starts from the persistence side, so the test also shows that the page's other
    // interfaces can be reached from there.
    PageHooks hooks;
    auto page = MakeTestPage(hooks);
    IUnknown* object = static_cast<IVNPersistXML*>(page.Get());
    IUnknown* unknown = QueryRaw<IUnknown>(object, IID_IUnknown);
    auto* frame = QueryRaw<IPropertyPage>(object, IID_IPropertyPage);
    auto* own = QueryRaw<IVNPropertyPage>(object, IID_IVNPropertyPage);
    auto* persist = QueryRaw<IVNPersistXML>(object, IID_IVNPersistXML);
    ASSERT_NE(persist, nullptr);
    // Compared as void* because comparing the typed pointers would convert them to a common base
    // first, and that could hide a difference in address.
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(frame));
    EXPECT_EQ(static_cast<void*>(frame), static_cast<void*>(own));
    EXPECT_NE(static_cast<void*>(persist), static_cast<void*>(own));
    // Four references taken above and the test's own.
    EXPECT_EQ(persist->AddRef(), 6u);
    // The count falls whichever interface the release goes through: 6 to 5 here, then 4 and 3
    // through persist, 2 through frame and 1 through unknown. The last one belongs to page.
    EXPECT_EQ(own->Release(), 5u);
    EXPECT_EQ(persist->Release(), 4u);
    EXPECT_EQ(persist->Release(), 3u);
    frame->Release();
    EXPECT_EQ(unknown->Release(), 1u);
    // Starts non-null to show that a refused query clears the pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(page->QueryInterface(IID_ITarnUIViews, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

// The outputs start with values other than the expected ones, so a default that wrote nothing
// would be noticed. The E_NOTIMPL answers mark what a page has to override before a frame can use
// it.
TEST_F(PageTest, TheBaseAnswersTheDefaultsOfEveryOperation) {
    ComPtr<Object<CVNPropertyPage>> base;
    ASSERT_EQ(MakeObject<CVNPropertyPage>(base, 256u, nullptr, SIZE{1, 1}), S_OK);
    WCHAR* category = reinterpret_cast<WCHAR*>(1);
    EXPECT_EQ(base->GetCategory(&category), E_NOTIMPL);
    EXPECT_EQ(category, nullptr);
    EXPECT_EQ(base->GetCategory(nullptr), E_INVALIDARG);
    GUID id{9, 9, 9, {9}};
    EXPECT_EQ(base->GetPageId(&id), S_OK);
    EXPECT_EQ(id, GUID_NULL);
    EXPECT_EQ(base->GetPageId(nullptr), E_INVALIDARG);
    LONG keep = TRUE;
    EXPECT_EQ(base->KeepsKeyMessage(nullptr, &keep), S_OK);
    EXPECT_EQ(keep, FALSE);
    EXPECT_EQ(base->KeepsKeyMessage(nullptr, nullptr), S_OK);
    EXPECT_EQ(base->GetRootNodeName(), u"RootNodeName_Unknown");
    // The calls run while the array is being filled, in the order listed, and the loop below
    // merely compares the answers.
    const struct {
        const char* name;
        HRESULT answer;
        HRESULT expected;
    } cases[] = {
        {"SetPageSite", base->SetPageSite(nullptr), S_OK},
        {"Deactivate", base->Deactivate(), S_OK},
        {"SetObjects", base->SetObjects(0, nullptr), S_OK},
        {"IsPageDirty", base->IsPageDirty(), S_OK},
        {"Apply", base->Apply(), S_OK},
        {"Help", base->Help(nullptr), S_OK},
        {"TranslateAccelerator", base->TranslateAccelerator(nullptr), S_OK},
        {"ReservedOperation", base->ReservedOperation(nullptr), E_NOTIMPL},
        {"BeginApply", base->BeginApply(), E_NOTIMPL},
        {"EndApply", base->EndApply(), E_NOTIMPL},
        {"Validate", base->Validate(), S_OK},
        {"ReadXML", base->ReadXML(platform::xml::Node()), E_NOTIMPL},
        {"WriteXML", base->WriteXML(nullptr, nullptr), E_NOTIMPL},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answer, c.expected) << c.name;
}

// The first field is 1 in both and the rest is zero, so the second field alone tells the kinds
// apart: 0x0021 for the time code page and 0x0041 for the routing page.
TEST(PageKindTest, KindsAreTheSecondFieldOfTheirGuid) {
    EXPECT_EQ(platform::FormatGuid(PageKindId(kKindTimeCode)),
              "{00000001-0021-0000-0000-000000000000}");
    EXPECT_EQ(platform::FormatGuid(PageKindId(kKindRtxDxdRouting)),
              "{00000001-0041-0000-0000-000000000000}");
}

// ---- the view ----

TEST_F(PageTest, ActivatingTwiceInOneSiteReparentsOnceAndMovesTwiceAndRestoreGivesItBack) {
    PageHooks hooks;
    // Its address stands for the parent the view has when it is made, which RestoreParent must
    // find again.
    int creationParent = 0;
    auto page = MakeTestPage(hooks, &creationParent);
    ASSERT_EQ(page->Activate(Site(), &kArea, FALSE), S_OK);
    ASSERT_EQ(ui_.views.size(), 1u);
    FakeView& view = *ui_.views[0];
    EXPECT_EQ(view.title, u"Formats & Sync");
    // The size the page was made with; WithoutViews below gets the same 330 by 460 with no view at
    // all.
    EXPECT_EQ(view.size.cx, 330);
    const RECT second{0, 0, 200, 100};
    // The site is unchanged, so this call moves the view without re-parenting it. Each Activate
    // moves, which makes two moves against one re-parenting.
    ASSERT_EQ(page->Activate(Site(), &second, TRUE), S_OK);
    EXPECT_EQ(ui_.views.size(), 1u) << "one view for the page's life";
    EXPECT_EQ(view.reparents, 1);
    EXPECT_EQ(view.moves, 2);
    EXPECT_EQ(view.parent, Site());
    EXPECT_EQ(view.rect.right, 200);
    // Still the creation parent: the second Activate must not overwrite it with the site, or
    // RestoreParent would leave the view in the frame.
    EXPECT_EQ(page->PreviousParent(), &creationParent);

    // Giving the view back is itself a re-parenting, the second one, which is why the count below
    // reaches 3.
    ASSERT_EQ(page->RestoreParent(), S_OK);
    EXPECT_EQ(view.parent, &creationParent);
    EXPECT_EQ(page->SiteParent(), &creationParent);
    // Back in a frame after that: re-parented again.
    ASSERT_EQ(page->Activate(OtherSite(), &kArea, FALSE), S_OK);
    EXPECT_EQ(view.reparents, 3);
    EXPECT_EQ(view.parent, OtherSite());
    EXPECT_EQ(page->Activate(Site(), nullptr, FALSE), E_INVALIDARG);
}

// With no view to be had, the window operations report E_NOT_VALID_STATE, while RestoreParent has
// nothing to undo and succeeds. Page info falls back on the size the page was made with.
TEST_F(PageTest, WithoutViewsTheWindowOperationsDrawNothingAndTheRestWorks) {
    ui_.canMake = false;
    PageHooks hooks;
    auto page = MakeTestPage(hooks);
    EXPECT_EQ(page->Activate(Site(), &kArea, FALSE), E_NOT_VALID_STATE);
    EXPECT_EQ(page->Show(5), E_NOT_VALID_STATE);
    EXPECT_EQ(page->Move(&kArea), E_NOT_VALID_STATE);
    EXPECT_TRUE(ui_.views.empty());
    EXPECT_FALSE(page->HasView());
    EXPECT_EQ(page->SiteParent(), nullptr);
    EXPECT_EQ(page->RestoreParent(), S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.size.cx, 330);
    EXPECT_EQ(info.size.cy, 460);
    // The title is allocated for the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(info.pszTitle);
}

TEST_F(PageTest, PageInfoGivesTheTitleTheViewsSizeAndEmptyHelp) {
    PageHooks hooks;
    auto page = MakeTestPage(hooks);
    EXPECT_EQ(page->GetPageInfo(nullptr), E_INVALIDARG);
    ASSERT_EQ(page->Activate(Site(), &kArea, FALSE), S_OK);
    // Set apart from the 330 by 460 the page was made with, so the answer shows which of the two
    // sizes is reported once a view exists.
    ui_.views[0]->size = SIZE{300, 400};
    PROPPAGEINFO info;
    // Fills the structure with a pattern so that a field left unwritten cannot pass for null or
    // zero.
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    // The sum of the fields with four-byte pointers: 4 + 4 + 8 + 4 + 4 + 4. The literal holds
    // whatever the pointer width of the build, which sizeof would not.
    EXPECT_EQ(info.cb, 28u);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Formats & Sync");
    EXPECT_EQ(info.size.cx, 300);
    EXPECT_EQ(info.size.cy, 400);
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.pszHelpFile, nullptr);
    EXPECT_EQ(info.dwHelpContext, 0u);
    CoTaskMemFree(info.pszTitle);
}

// 5 and 0 are the SW_SHOW and SW_HIDE values, and each runs its own hook once. Off the view's
// thread these calls fail before they reach the view, so the state left by the earlier calls must
// still be there.
TEST_F(PageTest, ShowingAndHidingRunTheHooksAndOffTheViewsThreadNothingIsTouched) {
    PageHooks hooks;
    auto page = MakeTestPage(hooks);
    ASSERT_EQ(page->Activate(Site(), &kArea, FALSE), S_OK);
    FakeView& view = *ui_.views[0];
    EXPECT_EQ(page->Show(5), S_OK);
    EXPECT_EQ(page->Show(0), S_OK);
    EXPECT_EQ(hooks.shown, 1);
    EXPECT_EQ(hooks.hidden, 1);

    view.onViewThread = false;
    EXPECT_EQ(page->Show(5), E_NOT_VALID_STATE);
    EXPECT_EQ(page->Activate(OtherSite(), &kArea, FALSE), E_NOT_VALID_STATE);
    EXPECT_EQ(page->RestoreParent(), E_NOT_VALID_STATE);
    PROPPAGEINFO info{};
    EXPECT_EQ(page->GetPageInfo(&info), E_NOT_VALID_STATE);
    // Still hidden from Show(0); the refused Show(5) changed nothing.
    EXPECT_FALSE(view.visible);
    EXPECT_EQ(view.reparents, 1);
    // The parent can still be asked for off the view's thread, and it is the first site, not the
    // refused one.
    EXPECT_EQ(page->SiteParent(), Site());
}

TEST_F(PageTest, TheLastReleaseLetsTheViewGoAndTheViewReachesNoPageAfterwards) {
    PageHooks hooks;
    auto page = MakeTestPage(hooks);
    ASSERT_EQ(page->Activate(Site(), &kArea, FALSE), S_OK);
    // The fixture's list keeps the fake, so this reference can still be read after the page is
    // gone.
    FakeView& view = *ui_.views[0];
    // Released on another thread: the view's own side queues its deletion (see its tests).
    std::thread([p = std::move(page)]() mutable { p.Reset(); }).join();
    EXPECT_EQ(view.destroys, 1);
    // The view may still call its model after the page has been released. Such a call must find no
    // page: no hook runs and the template reads as 0.
    view.model->OnViewShown(TRUE);
    EXPECT_EQ(view.model->DialogTemplate(), 0u);
    EXPECT_EQ(hooks.shown, 0);
}

// The reverse of the test above: the view goes first. OnViewDestroyed makes the page forget it, so
// later calls fail with E_NOT_VALID_STATE and the page's release must not destroy it a second
// time.
TEST_F(PageTest, AViewDeletedByItsParentIsNeitherCalledNorDestroyedAgain) {
    PageHooks hooks;
    auto page = MakeTestPage(hooks);
    ASSERT_EQ(page->Activate(Site(), &kArea, FALSE), S_OK);
    FakeView& view = *ui_.views[0];
    view.model->OnViewDestroyed();
    EXPECT_FALSE(page->HasView());
    EXPECT_EQ(page->Show(5), E_NOT_VALID_STATE);
    page.Reset();
    EXPECT_EQ(view.destroys, 0);
}

// ---- XML ----

struct Markup {
    // Shared because the node object is given a share too, so the tree lives as long as either
    // holder needs it.
    std::shared_ptr<platform::xml::Document> document =
        std::make_shared<platform::xml::Document>();
    ComPtr<IUnknown> sheet;

    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    explicit Markup(std::u16string_view text) {
        EXPECT_EQ(document->LoadText(text), S_OK);
        IUnknown* node = nullptr;
        EXPECT_EQ(tarn::com::MakeDomNodeObject(document->Root(), document, &node), S_OK);
        sheet.Attach(node);
    }
};

// A page with one key, to show what Load hands to ReadXML. The value changes only on a successful
// read, while reads counts the calls whether they succeed or not.
class XmlPage : public CVNPropertyPage {
public:
    XmlPage() : CVNPropertyPage(256, nullptr, SIZE{0, 0}) {}
    std::u16string GetRootNodeName() override { return u"Tarn_Test"; }
    HRESULT ReadXML(const platform::xml::Node& element) override {
        INT v = value;
        const HRESULT hr = XmlGetInt(element, u"Value/text()", v);
        if (SUCCEEDED(hr)) value = v;
        ++reads;
        return hr;
    }
    INT value = 7;
    int reads = 0;
};

// Load treats a missing element as a failure and does not call ReadXML. HasNode answers S_OK
// either way and puts the result in its output.
TEST_F(PageTest, LoadFindsThePagesElementOrFailsAndHasNodeTellsWhichWithoutFailing) {
    ComPtr<Object<XmlPage>> page;
    ASSERT_EQ(MakeObject<XmlPage>(page), S_OK);
    LONG present = TRUE;

    Markup without(u"<VNPropertySheet><Version>1</Version><Tarn_Other/></VNPropertySheet>");
    EXPECT_EQ(page->Load(without.sheet.Get()), E_FAIL);
    EXPECT_EQ(page->reads, 0);
    EXPECT_EQ(page->HasNode(without.sheet.Get(), &present), S_OK);
    EXPECT_EQ(present, FALSE);

    // Two elements of the same name, so that the choice between them shows in the value.
    Markup with(u"<VNPropertySheet><Tarn_Test><Value>42</Value></Tarn_Test>"
                u"<Tarn_Test><Value>43</Value></Tarn_Test></VNPropertySheet>");
    EXPECT_EQ(page->HasNode(with.sheet.Get(), &present), S_OK);
    EXPECT_EQ(present, TRUE);
    EXPECT_EQ(page->Load(with.sheet.Get()), S_OK);
    EXPECT_EQ(page->value, 42) << "the first element";

    EXPECT_EQ(page->Load(nullptr), E_INVALIDARG);
    EXPECT_EQ(page->HasNode(nullptr, &present), E_INVALIDARG);
    // The output was TRUE from the call before, so the refused call cleared it.
    EXPECT_EQ(present, FALSE);
    EXPECT_EQ(page->HasNode(with.sheet.Get(), nullptr), E_INVALIDARG);
    // An object that stands for no node.
    EXPECT_EQ(page->Load(static_cast<IVNPropertyPage*>(page.Get())), E_NOINTERFACE);
    EXPECT_EQ(page->Save(nullptr), E_INVALIDARG);
}

TEST_F(PageTest, SavingWritesThePagesElementAroundWhatWriteXMLWrites) {
    ComPtr<Object<CVNPropertyPage>> base;
    ASSERT_EQ(MakeObject<CVNPropertyPage>(base, 256u, nullptr, SIZE{1, 1}), S_OK);
    // The writer is shared with the handler object, so the test can write the outer element around
    // Save and read the output afterwards.
    auto writer = std::make_shared<platform::xml::SaxWriter>();
    IUnknown* made = nullptr;
    ASSERT_EQ(tarn::com::MakeContentHandlerObject(writer, &made), S_OK);
    ComPtr<IUnknown> handler;
    handler.Attach(made);
    ASSERT_EQ(writer->StartElement(u"VNPropertySheet", nullptr), S_OK);
    EXPECT_EQ(base->Save(handler.Get()), S_OK);
    ASSERT_EQ(writer->EndElement(u"VNPropertySheet"), S_OK);
    platform::xml::Document written;
    ASSERT_EQ(written.LoadText(writer->Output()), S_OK);
    const platform::xml::Node element = written.Root().FirstChild();
    ASSERT_TRUE(element);
    EXPECT_EQ(element.Name(), u"RootNodeName_Unknown");
    EXPECT_FALSE(element.FirstChild()) << "the base writes nothing inside";
    // A writer that refuses the element: the page's answer, nothing written.
    EXPECT_NE(base->Save(handler.Get()), S_OK);
}

// The pages' readers: a missing key and a text that holds no number alike leave the value.
TEST(PageXmlTest, NumbersReadAsTheyAreWrittenAndAnythingElseIsAMissingKey) {
    platform::xml::Document document;
    ASSERT_EQ(document.LoadText(u"<P><A>12</A><B>abc</B><C> -7</C><D>12abc</D><E/><F>2.5</F>"
                                u"<G>-1</G><H>nan</H><I>1e999</I></P>"),
              S_OK);
    const platform::xml::Node p = document.Root();
    // Reading stops at the first character that does not continue the number: 12abc gives 12 and
    // 2.5 gives 2. Leading space is skipped. An empty element has no text node, so E fails just as
    // the absent Z does.
    const struct {
        const char16_t* path;
        HRESULT hr;
        INT value;
    } ints[] = {
        {u"A/text()", S_OK, 12},   {u"B/text()", E_FAIL, 99}, {u"C/text()", S_OK, -7},
        {u"D/text()", S_OK, 12},   {u"E/text()", E_FAIL, 99}, {u"Z/text()", E_FAIL, 99},
        {u"F/text()", S_OK, 2},
    };
    for (const auto& c : ints) {
        // 99 occurs nowhere in the markup, so finding it afterwards means the reader left the
        // value alone.
        INT i = 99;
        LONG l = 99;
        EXPECT_EQ(XmlGetInt(p, c.path, i), c.hr) << platform::Utf16ToUtf8(c.path);
        EXPECT_EQ(i, c.value) << platform::Utf16ToUtf8(c.path);
        EXPECT_EQ(XmlGetLong(p, c.path, l), c.hr);
        EXPECT_EQ(l, c.value);
    }
    ULONG u = 5;
    EXPECT_EQ(XmlGetULong(p, u"G/text()", u), S_OK);
    // -1 wraps to the largest 32-bit value, 2^32 - 1, so an unsigned value that was written as
    // signed comes back whole.
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(XmlGetULong(p, u"B/text()", u), E_FAIL);
    // Left over from the read of G, which shows that the failed read of B did not touch it.
    EXPECT_EQ(u, 4294967295u);

    // nan and the overflowing 1e999 count as missing keys, so neither a NaN nor an infinity
    // reaches a page. The numbers used here are exact in binary, which allows comparing with
    // EXPECT_EQ.
    const struct {
        const char16_t* path;
        HRESULT hr;
        float value;
    } reals[] = {
        {u"F/text()", S_OK, 2.5f}, {u"A/text()", S_OK, 12.0f}, {u"B/text()", E_FAIL, 0.25f},
        {u"H/text()", E_FAIL, 0.25f}, {u"I/text()", E_FAIL, 0.25f},
    };
    for (const auto& c : reals) {
        float f = 0.25f;
        EXPECT_EQ(XmlGetDouble(p, c.path, f), c.hr) << platform::Utf16ToUtf8(c.path);
        EXPECT_EQ(f, c.value) << platform::Utf16ToUtf8(c.path);
    }
    std::u16string text = u"kept";
    EXPECT_EQ(XmlGetNodeValue(p, u"Z/text()", text), E_FAIL);
    EXPECT_EQ(text, u"kept");
}

TEST(PageXmlTest, RealsTravelWithAPointUnderACommaLocale) {
    // The locale must stay in force for both directions: a comma could slip in while writing, and
    // reading could stop at the point and give 2.
    platform::testing::CommaLocale comma;
    if (!comma.Active()) GTEST_SKIP() << "no comma locale on this machine";
    platform::xml::SaxWriter writer;
    ASSERT_EQ(writer.StartElement(u"P", nullptr), S_OK);
    ASSERT_EQ(XmlWriteDouble(&writer, nullptr, u"F", 2.5), S_OK);
    ASSERT_EQ(writer.EndElement(u"P"), S_OK);
    // Six decimals and a point, whatever the locale's own separator is.
    EXPECT_NE(writer.Output().find(u"<F>2.500000</F>"), std::u16string::npos);
    platform::xml::Document document;
    ASSERT_EQ(document.LoadText(writer.Output()), S_OK);
    float f = 0;
    EXPECT_EQ(XmlGetDouble(document.Root(), u"F/text()", f), S_OK);
    EXPECT_EQ(f, 2.5f);
}

// ---- combo boxes by item data ----

TEST(ComboExchangeTest, SelectionsTravelByItemDataAndAMissKeepsTheSelection) {
    CDialogControls controls;
    CComboModel& combo = controls.AddCombo(1500);
    combo.AddString(u"ADAT", 4);
    combo.AddString(u"TDIF", 8);
    combo.AddString(u"Wave", 16);
    // Index 1 holds item data 8. Index and data differ in every row, so mixing them up would show.
    combo.SetCurSel(1);

    // true carries the selection from the controls into the value, and false carries the value
    // into the controls.
    CDataExchange save{controls, true};
    LONG value = -1;
    EXPECT_EQ(ExchangeComboItemData(save, 1500, &value), S_OK);
    EXPECT_EQ(value, 8);

    CDataExchange load{controls, false};
    value = 16;
    EXPECT_EQ(ExchangeComboItemData(load, 1500, &value), S_OK);
    EXPECT_EQ(combo.GetCurSel(), 2);
    value = 5;
    // No item has data 5. The answer is 1, a success code that differs from S_OK, so a SUCCEEDED
    // test alone would not notice the miss.
    EXPECT_EQ(ExchangeComboItemData(load, 1500, &value), 1);
    EXPECT_EQ(combo.GetCurSel(), 2) << "a miss keeps the selection";

    combo.SetCurSel(-1);
    value = 77;
    EXPECT_EQ(ExchangeComboItemData(save, 1500, &value), S_OK);
    EXPECT_EQ(value, 77) << "no selection leaves the value";
    // No control has the id 1684, and that is a failure, unlike a combo box with nothing selected.
    EXPECT_EQ(ExchangeComboItemData(save, 1684, &value), E_FAIL);
    EXPECT_EQ(ExchangeComboItemData(load, 1500, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace tarn::ui::pages::testing
