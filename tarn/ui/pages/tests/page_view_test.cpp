// The page base with the UI module's views, offscreen: the view is the module's widget, made on
// the first activation, parented into the frame's area, and deleted on its own thread however
// the page goes.

#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <memory>
#include <thread>

#include "platform/com/task_memory.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/pages/model/tests/page_fixture.h"
#include "tarn/ui/tests/seam_fixture.h"

namespace {

using tarn::ui::pages::testing::MakeTestPage;
using tarn::ui::pages::testing::PageHooks;

class PageViewTest : public tarn::ui::testing::RegisteredModule {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        RegisteredModule::SetUp();
        script_->ScriptViews(nullptr, &windows_);  // the module's own page views
        home_ = std::make_unique<QWidget>();
        area_ = std::make_unique<QWidget>(home_.get());
        area_->resize(400, 300);
        home_->show();
    }
    void TearDown() override {
        area_.reset();
        home_.reset();
        RegisteredModule::TearDown();
    }
    HWND Area() { return static_cast<QWidget*>(area_.get()); }
    QWidget* View() { return area_ != nullptr ? area_->findChild<QWidget*>() : nullptr; }

    static constexpr RECT kRect{5, 6, 305, 206};
    std::unique_ptr<QWidget> home_;
    std::unique_ptr<QWidget> area_;
};

TEST_F(PageViewTest, TheViewComesWithTheFirstActivationAndGoesBackWithRestoreParent) {
    PageHooks hooks;
    auto page = MakeTestPage(hooks, static_cast<QWidget*>(home_.get()));
    // Only on the application's thread.
    HRESULT elsewhere = S_OK;
    std::thread([&] { elsewhere = page->Activate(Area(), &kRect, FALSE); }).join();
    EXPECT_EQ(elsewhere, E_NOT_VALID_STATE);
    EXPECT_EQ(View(), nullptr);

    ASSERT_EQ(page->Activate(Area(), &kRect, FALSE), S_OK);
    QPointer<QWidget> view = View();
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view->geometry(), QRect(5, 6, 300, 200));
    EXPECT_EQ(view->windowTitle(), QString("Formats & Sync"));
    EXPECT_TRUE(view->isHidden()) << "made hidden";
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.size.cx, 300);
    EXPECT_EQ(info.size.cy, 200);
    CoTaskMemFree(info.pszTitle);

    EXPECT_EQ(page->Show(platform::ui::SW_SHOW), S_OK);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(page->Show(platform::ui::SW_HIDE), S_OK);
    EXPECT_EQ(hooks.shown, 1);
    EXPECT_EQ(hooks.hidden, 1);

    ASSERT_EQ(page->RestoreParent(), S_OK);
    EXPECT_EQ(view->parentWidget(), home_.get());
    page.Reset();
    EXPECT_TRUE(view.isNull()) << "released on its thread: deleted at once";
}

// A handle that names no live widget is no parent, as a stale window handle names no window.
TEST_F(PageViewTest, AHandleThatNamesNoWidgetParentsNothing) {
    PageHooks hooks;
    int stale = 0, foreign = 0;
    auto page = MakeTestPage(hooks, &stale);
    ASSERT_EQ(page->Activate(&foreign, &kRect, FALSE), S_OK);
    EXPECT_EQ(View(), nullptr);
    ASSERT_EQ(page->Activate(Area(), &kRect, FALSE), S_OK);
    QPointer<QWidget> view = View();
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view->parentWidget(), area_.get());
}

TEST_F(PageViewTest, AReleaseOffTheViewsThreadQueuesTheViewsDeletionToIt) {
    PageHooks hooks;
    auto page = MakeTestPage(hooks);
    ASSERT_EQ(page->Activate(Area(), &kRect, FALSE), S_OK);
    ASSERT_EQ(page->Show(platform::ui::SW_SHOW), S_OK);
    QPointer<QWidget> view = View();
    ASSERT_FALSE(view.isNull());

    std::thread([p = std::move(page)]() mutable { p.Reset(); }).join();
    EXPECT_FALSE(view.isNull()) << "never deleted off its thread";
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(view.isNull());
    EXPECT_EQ(hooks.hidden, 0) << "the page was gone before its view";
}

TEST_F(PageViewTest, AViewDeletedWithItsFrameLeavesAPageThatDrawsNothing) {
    PageHooks hooks;
    auto page = MakeTestPage(hooks);
    ASSERT_EQ(page->Activate(Area(), &kRect, FALSE), S_OK);
    area_.reset();
    EXPECT_FALSE(page->HasView());
    EXPECT_EQ(page->Show(platform::ui::SW_SHOW), E_NOT_VALID_STATE);
    page.Reset();  // no view left to delete (ASan)
}

// The area lives on and activates the page again: the new view goes into it, not its page's
// parent (the site it had was its old view's).
TEST_F(PageViewTest, AViewDeletedUnderALiveAreaIsMadeAgainInIt) {
    PageHooks hooks;
    auto page = MakeTestPage(hooks, static_cast<QWidget*>(home_.get()));
    ASSERT_EQ(page->Activate(Area(), &kRect, FALSE), S_OK);
    delete View();
    ASSERT_FALSE(page->HasView());

    ASSERT_EQ(page->Activate(Area(), &kRect, FALSE), S_OK);
    QPointer<QWidget> view = View();
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view->geometry(), QRect(5, 6, 300, 200));
    ASSERT_EQ(page->RestoreParent(), S_OK);
    EXPECT_EQ(view->parentWidget(), home_.get());
}

}  // namespace
