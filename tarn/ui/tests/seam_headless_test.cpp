// A host without a QApplication: the module loads, but makes no view and shows no box, and
// makes no QApplication of its own.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tarn/ui/tests/seam_fixture.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace {

using namespace tarn::ui::testing;

class SeamHeadlessTest : public RegisteredModule {};

TEST_F(SeamHeadlessTest, NoViewAndBoxesAnsweredWithoutADesktop) {
    EXPECT_EQ(tarn::com::CanMakeViews(), E_NOT_VALID_STATE);
    // MB_DEFBUTTON2 makes No the default of a Yes/No box, hence IDNO. The fixture's Answer would
    // return IDNO too, so only the empty boxes_ below shows that the module was not asked.
    EXPECT_EQ(platform::ShowMessageBox(nullptr, u"Continue?", u"Tarn",
                                       platform::MB_YESNO | platform::MB_DEFBUTTON2),
              platform::IDNO);
    EXPECT_TRUE(boxes_.empty()) << "the module's box was not asked";
    EXPECT_EQ(tarn::com::PageViewSeam().CreatePageView(nullptr, {}), nullptr);
    EXPECT_EQ(tarn::com::WindowViewSeam().CreateWindowView(nullptr, {}), nullptr);
    // The fakes return null as well, so the null views above prove little alone; the zero counts
    // show that no request reached them.
    EXPECT_EQ(pages_.pages, 0);
    EXPECT_EQ(windows_.views, 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(SeamHeadlessTest, AWindowIsNotMadeWithoutAnApplicationObject) {
    namespace windows = tarn::ui::windows;
    tarn::monitoring::IWindowViewFactory* previous =
        tarn::monitoring::SetWindowViewFactory(&tarn::com::WindowViewSeam());
    // Takes the window fake out, so that the refusal below cannot come from its null result.
    script_->ScriptViews(&pages_, nullptr);
    auto* window = new windows::testing::CTestHistoryWnd(nullptr, nullptr,
                                                         std::make_unique<windows::CSteppedPace>());
    EXPECT_FALSE(window->Open(nullptr));
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    tarn::monitoring::SetWindowViewFactory(previous);
}

int g_lookups = 0;

// Does a real lookup and counts it, so the test sees how often the seam tries.
HRESULT CountedLookup(ITarnUIViews** out) {
    ++g_lookups;
    return CoCreateInstance(CLSID_TarnUIViews, nullptr, CLSCTX_INPROC_SERVER, IID_ITarnUIViews,
                            reinterpret_cast<void**>(out));
}

// A plain TEST, because the RegisteredModule fixture would register the class that has to be
// absent here.
TEST(SeamLookupTest, AnUnregisteredClassIsLookedUpOnce) {
    platform::testing::TempRegistry registry;  // nothing registered
    tarn::com::ui_seam_testing::SetViewsMaker(&CountedLookup);
    const platform::MessageBoxSink previous =
        platform::SetMessageBoxSink(tarn::com::MessageBoxSeam(), false);
    EXPECT_EQ(tarn::com::PageViewSeam().CreatePageView(nullptr, {}), nullptr);
    EXPECT_EQ(tarn::com::WindowViewSeam().CreateWindowView(nullptr, {}), nullptr);
    EXPECT_EQ(tarn::com::CanMakeViews(), E_NOT_VALID_STATE);
    EXPECT_EQ(platform::ShowMessageBox(nullptr, u"x", u"Tarn", platform::MB_OK), platform::IDOK);
    // Four requests came before this line, two for views, one CanMakeViews and one box, yet one
    // lookup served them all: the failure is remembered.
    EXPECT_EQ(g_lookups, 1);
    platform::SetMessageBoxSink(previous);
    tarn::com::ui_seam_testing::SetViewsMaker(nullptr);
    tarn::com::ReleaseUiViews();
}

}  // namespace
