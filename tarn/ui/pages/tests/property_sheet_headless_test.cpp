// A host without a QApplication asks the registered module for the property sheet: the sheet
// takes its pages, draws nothing, and gives its references back.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/com/com_ptr.h"
#include "tarn/ui/pages/model/tests/fake_page.h"
#include "tarn/ui/tests/seam_fixture.h"

namespace {

using namespace tarn::ui::testing;
using tarn::ui::pages::testing::FakePage;
using tarn::ui::pages::testing::PageLog;
using tarn::ui::pages::testing::PageSetup;

// Asks the registered module for a property sheet in a process with no application object, gives
// it two fake pages and checks that Show fails while the pages log no call.
class SheetHeadlessTest : public RegisteredModule {};

TEST_F(SheetHeadlessTest, ShowAnswersNotValidStateAndDrawsNothing) {
    PageLog log;
    FakePage* pages[] = {new FakePage(log, PageSetup{}), new FakePage(log, PageSetup{})};
    {
        // The inner scope destroys the frame before the references are counted again.
        platform::com::ComPtr<IPropertySheetFrame> frame;
        ASSERT_EQ(CoCreateInstance(CLSID_PropertySheetFrame, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPropertySheetFrame, frame.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        IPropertyPage* list[] = {pages[0], pages[1]};
        ASSERT_EQ(frame->AddPages(list, 2, u"Tarn Properties", 1, 1, 1, 0, 0), S_OK);
        // The frame holds a reference of its own besides the test's.
        EXPECT_GT(pages[0]->Refs(), 1u);
        // HRESULT is signed, so the failure code is cast before it is compared.
        EXPECT_EQ(static_cast<ULONG>(frame->Show(0, nullptr, 0, 0, u"Tarn Properties")),
                  0x8007139Fu);
    }
    EXPECT_TRUE(log.calls.empty()) << "no page was sited, activated or shown";
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    for (FakePage* page : pages) {
        // Only the test's reference is left, and releasing it must destroy the page.
        EXPECT_EQ(page->Refs(), 1u);
        page->Release();
    }
    EXPECT_EQ(log.live, 0);
}

}  // namespace
