/*
 * Exercises a sheet model that takes property pages, groups them for display, shows one at a time
 * and runs validate, apply and cancel over them. The fake pages write the calls they receive into
 * one shared log, so most tests clear that log after the setup and then compare the exact order of
 * calls. Pages must be added before Open, which gives them their sites and closes the list to
 * additions. Apply and Cancel are also driven on a sheet that was not opened. The fixture's
 * TearDown then checks that no page outlived its references.
 */
#include "tarn/ui/pages/model/sheet_model.h"

#include <gtest/gtest.h>

#include <optional>

#include "tarn/ui/pages/model/tests/fake_page.h"

namespace tarn::ui::pages {
namespace {

using testing::FakePage;
using testing::PageLog;
using testing::PageSetup;
using Calls = std::vector<std::string>;

class SheetModelTest : public ::testing::Test {
protected:
    // The order matters: the model drops its references first, then the test drops its own, and
    // only then can the live count be zero. A reference the model forgot to release shows up here,
    // even in a test that does not look at Refs.
    void TearDown() override {
        model_.reset();
        for (FakePage* page : pages_) page->Release();
        EXPECT_EQ(log_.live, 0) << "a page was left behind";
    }
    // Pages held by the test; the model is given its own references.
    void Add(std::vector<PageSetup> setups) {
        std::vector<IPropertyPage*> made;
        for (PageSetup& setup : setups) {
            pages_.push_back(new FakePage(log_, std::move(setup)));
            made.push_back(pages_.back());
        }
        // A fatal assertion in a helper leaves only the helper, so after a failure here the test
        // body still runs, with a model that lacks the pages.
        ASSERT_EQ(model_->AddPages(made.data(), static_cast<ULONG>(made.size())), S_OK);
    }
    static PageSetup Page(std::string title, std::string category = {}) {
        PageSetup setup;
        setup.title = std::move(title);
        setup.category = std::move(category);
        return setup;
    }

    PageLog log_;
    std::vector<FakePage*> pages_;
    // Optional so that a test can destroy the model midway and look at the log; the reset in
    // TearDown then does nothing.
    std::optional<CSheetModel> model_{std::in_place};
    // Only the address is used: it takes the place of the parent window handle.
    int area_ = 0;
    RECT rect_{0, 0, 300, 200};
};

// Groups stand in the order of their first page. An empty category gathers nothing: page 4 gets a
// group of its own instead of joining page 0, while pages 1 and 3 share one although page 2 lies
// between them.
TEST_F(SheetModelTest, PagesAreGroupedByCategoryAndNeverToldApartByKind) {
    PageSetup master = Page("Board 1", "I/O Interfaces");
    PageSetup asio = Page("Board 1", "I/O Interfaces");
    // Same kind, title and category, so only the index distinguishes these two; merging by id
    // would lose one.
    master.id = asio.id = testing::kSharedKind;
    Add({Page("Formats & Sync"), master, Page("PCM 1FS", "Routing"), asio, Page("TimeCode"),
         Page("PCM 2FS", "Routing")});
    model_->Open();
    const std::vector<SheetGroup> groups = model_->Groups();
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].category, u"");
    EXPECT_EQ(groups[0].pages, (std::vector<std::size_t>{0}));
    EXPECT_EQ(groups[1].category, u"I/O Interfaces");
    EXPECT_EQ(groups[1].pages, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(groups[2].category, u"Routing");
    EXPECT_EQ(groups[2].pages, (std::vector<std::size_t>{2, 5}));
    EXPECT_EQ(groups[3].pages, (std::vector<std::size_t>{4}));
    EXPECT_EQ(model_->Info(1).title, u"Board 1");
    EXPECT_EQ(model_->Info(3).title, u"Board 1");
    for (FakePage* page : pages_) EXPECT_NE(page->site, nullptr);
}

TEST_F(SheetModelTest, TheSheetHoldsItsOwnReferencesUntilItIsReleased) {
    Add({Page("A"), Page("B")});
    EXPECT_GT(pages_[0]->Refs(), 1u);
    model_->Open();
    model_->Select(1, &area_, rect_);
    // Called with the sheet open and page 1 shown, with no Close before it. The one reference left
    // on both pages is the test's own.
    model_->ReleasePages();
    EXPECT_EQ(pages_[0]->Refs(), 1u);
    EXPECT_EQ(pages_[1]->Refs(), 1u);
    EXPECT_EQ(model_->Count(), 0u);
}

TEST_F(SheetModelTest, BadPageListsAddNothing) {
    FakePage* page = new FakePage(log_, Page("A"));
    pages_.push_back(page);
    // The valid page comes first, so a model that took references while still checking the array
    // would leave Refs at 2 and fail below.
    IPropertyPage* withNull[] = {page, nullptr};
    EXPECT_EQ(model_->AddPages(withNull, 2), E_INVALIDARG);
    EXPECT_EQ(model_->AddPages(nullptr, 1), E_INVALIDARG);
    // A null array is refused only when the count says there is something to read.
    EXPECT_EQ(model_->AddPages(nullptr, 0), S_OK);
    EXPECT_EQ(model_->Count(), 0u);
    EXPECT_EQ(page->Refs(), 1u);
    IPropertyPage* one[] = {page};
    ASSERT_EQ(model_->AddPages(one, 1), S_OK);
    model_->Open();
    EXPECT_EQ(model_->AddPages(one, 1), E_UNEXPECTED) << "the view lists what it opened with";
    EXPECT_EQ(model_->Count(), 1u);
}

TEST_F(SheetModelTest, SwitchingPagesHidesTheShownOneAndClosingGivesParentsBack) {
    Add({Page("A"), Page("B"), Page("C")});
    model_->Open();
    // Drops what Open logged, leaving only the calls caused by selection.
    log_.calls.clear();
    model_->Select(0, &area_, rect_);
    // Selecting the shown page again, or index 7 out of three pages, logs nothing and leaves the
    // shown page as it is.
    model_->Select(0, &area_, rect_);
    model_->Select(1, &area_, rect_);
    model_->Select(7, &area_, rect_);
    model_->Select(0, &area_, rect_);
    EXPECT_EQ(model_->Shown(), 0u);
    model_->MoveShown(rect_);
    EXPECT_EQ(log_.calls,
              (Calls{"A.Activate", "A.Show", "A.Hide", "A.Deactivate", "B.Activate", "B.Show",
                     "B.Hide", "B.Deactivate", "A.Activate", "A.Show", "A.Move"}));
    log_.calls.clear();
    model_->Close();
    // What a page is given back depends on its past: A is shown and must be hidden first, B was
    // activated earlier and still needs its parent restored, and C was not activated, so only its
    // site is cleared.
    EXPECT_EQ(log_.calls, (Calls{"A.Hide", "A.Deactivate", "A.RestoreParent", "A.SetPageSite(null)",
                                 "B.RestoreParent", "B.SetPageSite(null)", "C.SetPageSite(null)"}));
    EXPECT_FALSE(model_->Shown());
}

TEST_F(SheetModelTest, DestroyingAnOpenSheetClosesItFirst) {
    Add({Page("A")});
    model_->Open();
    model_->Select(0, &area_, rect_);
    log_.calls.clear();
    model_.reset();
    EXPECT_EQ(log_.calls,
              (Calls{"A.Hide", "A.Deactivate", "A.RestoreParent", "A.SetPageSite(null)"}));
    EXPECT_EQ(pages_[0]->Refs(), 1u);
}

// The vectors dirty and validate run in parallel, one entry per page; validate must not be shorter
// than dirty, because the test indexes both by the same counter.
struct ApplyCase {
    const char* name;
    std::vector<bool> dirty;
    std::vector<HRESULT> validate;
    bool applied;
    std::optional<std::size_t> refusedBy;
    Calls calls;
};

class SheetApplyTest : public SheetModelTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(SheetApplyTest, ValidatesTheDirtyPagesThenBracketsTheApplyOfAll) {
    const ApplyCase& c = GetParam();
    std::vector<PageSetup> setups;
    for (std::size_t i = 0; i < c.dirty.size(); ++i) {
        // Pages are titled A, B, C by position, and the title is the prefix of their log entries.
        PageSetup setup = Page(std::string(1, static_cast<char>('A' + i)));
        setup.dirty = c.dirty[i];
        setup.validate = c.validate[i];
        setups.push_back(setup);
    }
    Add(setups);
    log_.calls.clear();
    const CSheetModel::ApplyResult result = model_->Apply();
    EXPECT_EQ(result.applied, c.applied);
    EXPECT_EQ(result.refusedBy, c.refusedBy);
    EXPECT_EQ(log_.calls, c.calls);
}

// Clean pages are not validated, so B's S_FALSE in DirtyPagesValid has no effect, yet B is applied
// with the rest. S_FALSE is a success code and still refuses: in RefusalStopsEverything it comes
// from B, so C is not asked and no BeginApply goes out.
INSTANTIATE_TEST_SUITE_P(
    Cases, SheetApplyTest,
    ::testing::Values(
        ApplyCase{
            "NothingDirty",
            {false, false},
            {S_OK, S_OK},
            true,
            std::nullopt,
            {"A.BeginApply", "B.BeginApply", "A.Apply", "B.Apply", "A.EndApply", "B.EndApply"}},
        ApplyCase{"DirtyPagesValid",
                  {true, false, true},
                  {S_OK, S_FALSE, S_OK},
                  true,
                  std::nullopt,
                  {"A.Validate", "C.Validate", "A.BeginApply", "B.BeginApply", "C.BeginApply",
                   "A.Apply", "B.Apply", "C.Apply", "A.EndApply", "B.EndApply", "C.EndApply"}},
        ApplyCase{"RefusalStopsEverything",
                  {true, true, true},
                  {S_OK, S_FALSE, S_OK},
                  false,
                  1,
                  {"A.Validate", "B.Validate"}},
        ApplyCase{"FailureIsARefusal", {false, true}, {S_OK, E_FAIL}, false, 1, {"B.Validate"}}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return info.param.name; });

TEST_F(SheetModelTest, APageWithoutTheExtensionIsOnlyApplied) {
    PageSetup plain = Page("Plain", "ignored");
    // Without the extension the page gets only the plain calls, so its dirty and keepsEnter
    // settings must have no effect: no Validate, no bracket, no Reapply on Cancel, and Enter goes
    // to the sheet.
    plain.vn = false;
    plain.dirty = true;
    plain.keepsEnter = true;
    Add({plain, Page("A")});
    model_->Open();
    EXPECT_EQ(model_->Info(0).category, u"") << "no GetCategory without the extension";
    log_.calls.clear();
    EXPECT_TRUE(model_->Apply().applied);
    model_->Cancel();
    model_->Select(0, &area_, rect_);
    EXPECT_EQ(model_->RouteEnter(KeyDownMessage(&area_, platform::ui::VK_RETURN, 0x1C)),
              EnterGoesTo::SheetOk);
    EXPECT_EQ(log_.calls, (Calls{"A.BeginApply", "Plain.Apply", "A.Apply", "A.EndApply",
                                 "Plain.Activate", "Plain.Show"}));
}

TEST_F(SheetModelTest, CancelReappliesOnlyTheDirtyPages) {
    std::vector<PageSetup> setups{Page("A"), Page("B"), Page("C")};
    setups[0].dirty = setups[2].dirty = true;
    Add(setups);
    log_.calls.clear();
    model_->Cancel();
    EXPECT_EQ(log_.calls, (Calls{"A.Reapply", "C.Reapply"}));
}

TEST_F(SheetModelTest, EnterGoesToTheShownPageOnlyWhenItKeepsIt) {
    PageSetup keeper = Page("Routing");
    keeper.keepsEnter = true;
    Add({Page("Formats"), keeper});
    model_->Open();
    const tagMSG enter = KeyDownMessage(&area_, platform::ui::VK_RETURN, 0x1C);
    EXPECT_EQ(model_->RouteEnter(enter), EnterGoesTo::SheetOk) << "no page shown";
    model_->Select(0, &area_, rect_);
    EXPECT_EQ(model_->RouteEnter(enter), EnterGoesTo::SheetOk);
    model_->Select(1, &area_, rect_);
    EXPECT_EQ(model_->RouteEnter(enter), EnterGoesTo::ShownPage);
    const tagMSG& asked = pages_[1]->lastKey;
    EXPECT_EQ(asked.message, platform::ui::WM_KEYDOWN);
    EXPECT_EQ(asked.wParam, platform::ui::VK_RETURN);
    EXPECT_EQ(platform::ui::KeyScanCode(asked.lParam), 0x1Cu);
    // The low 16 bits of a key message's lParam are the repeat count.
    EXPECT_EQ(asked.lParam & 0xFFFF, 1) << "one stroke";
    EXPECT_EQ(asked.hwnd, &area_);
}

TEST_F(SheetModelTest, ThePageAreaHoldsTheLargestPageWithinBounds) {
    std::vector<PageSetup> setups{Page("A"), Page("B"), Page("C")};
    setups[0].width = 320;
    setups[0].height = -5;
    setups[1].width = 100;
    setups[1].height = 240;
    setups[2].width = 1 << 30;
    setups[2].height = 10;
    Add(setups);
    model_->Open();
    // Width and height are chosen separately: 1 << 30 from C is cut to 4096, and 240 comes from B.
    // The negative height of A does not count.
    const SIZE size = model_->PageAreaSize();
    EXPECT_EQ(size.cx, 4096);
    EXPECT_EQ(size.cy, 240);
}

}  // namespace
}  // namespace tarn::ui::pages
