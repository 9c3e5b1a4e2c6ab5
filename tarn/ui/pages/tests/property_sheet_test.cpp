// The "Tarn Properties" sheet offscreen with fake pages: the view alone, the frame class as the
// registered module serves it, and the manager's ShowPropertySheet reaching it.

#include "tarn/ui/pages/property_sheet.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>
#include <functional>
#include <memory>
#include <thread>

#include "platform/com/object.h"
#include "platform/core/guid.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/test_application.h"
#include "tarn/com/manager.h"
#include "tarn/com/state/property_page_interfaces.h"
#include "tarn/ui/pages/model/tests/fake_page.h"
#include "tarn/ui/pages/tests/page_window.h"
#include "tarn/ui/tests/seam_fixture.h"

namespace tarn::ui::pages {
namespace {

using platform::com::ComPtr;
using testing::FakePage;
using testing::PageLog;
using testing::PageSetup;
using testing::PageWindow;
using Calls = std::vector<std::string>;

// Tests the property sheet with fake pages that write their calls to a shared log, which a test
// can narrow to the calls it wants to compare in order. Some tests build the view directly on a
// model; the others go through the frame or the manager. A modal Show does not return until the
// sheet is closed, so whatever a test does to an open sheet is queued beforehand and runs inside
// that call. References are checked along the way: the sheet must give back its own, and no page
// may be alive at the end.
PageSetup Page(std::string title, std::string category = {}) {
    PageSetup setup;
    setup.title = std::move(title);
    setup.category = std::move(category);
    return setup;
}

// Lists the first column of the direct children only, in the order shown.
QStringList Texts(const QTreeWidgetItem* parent) {
    QStringList texts;
    for (int i = 0; i < parent->childCount(); ++i) texts << parent->child(i)->text(0);
    return texts;
}

// Null when the sheet has no button box or the box lacks that button; a test that clicks the
// result needs it to exist.
QPushButton* Button(QDialog& sheet, QDialogButtonBox::StandardButton which) {
    auto* box = sheet.findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(which) : nullptr;
}

// Pages with windows, held by the test; the sheet takes references of its own.
class SheetTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ui::TestApplication(); }
    // The page windows go first, then the test's own reference on each page. If the sheet gave
    // back all of its references, these were the last ones and the live count is zero.
    void TearDown() override {
        windows_.clear();
        for (FakePage* page : pages_) page->Release();
        EXPECT_EQ(log_.live, 0) << "a page was left behind";
    }
    // A new page starts with one reference, which the test keeps in pages_ until TearDown. Pages
    // and windows are added in step, so windows_[i] belongs to pages_[i]. The setup is moved into
    // the page; to change it afterwards, go through the page's Setup().
    FakePage& Add(PageSetup setup) {
        auto* page = new FakePage(log_, std::move(setup));
        pages_.push_back(page);
        windows_.push_back(std::make_unique<PageWindow>(
            *page, PageWindow::Rows{
                       {QStringLiteral("Value"), QString::fromStdString(page->Setup().title)}}));
        return *page;
    }
    // Converts to interface pointers without adding references, so the list is valid only while
    // the fixture holds the pages.
    std::vector<IPropertyPage*> List() const { return {pages_.begin(), pages_.end()}; }

    // The frame as the module makes it, shown modally; `drive` runs inside its loop, and the
    // sheet is closed after it whatever happened, so that no test can hang.
    HRESULT ShowModal(const std::function<void(CPropertySheetView&)>& drive,
                      void* parent = nullptr) {
        ComPtr<IPropertySheetFrame> frame;
        EXPECT_EQ(CreatePropertySheetFrame(&Always, nullptr, IID_IPropertySheetFrame,
                                           frame.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        std::vector<IPropertyPage*> pages = List();
        EXPECT_EQ(frame->AddPages(pages.data(), static_cast<ULONG>(pages.size()),
                                  u"Tarn Properties", 1, 1, 1, 0, 0),
                  S_OK);
        // Goes with this call should Show not run its loop.
        QObject context;
        // Queued before Show, because Show blocks. The function captures this call's locals by
        // reference, which is why it is tied to an object that dies with the call.
        QTimer::singleShot(0, &context, [&] {
            // The frame does not hand out its view, so the sheet is found as the application's
            // active modal widget.
            auto* sheet = dynamic_cast<CPropertySheetView*>(QApplication::activeModalWidget());
            if (sheet == nullptr) {
                ADD_FAILURE() << "no modal sheet";
                return;
            }
            drive(*sheet);
            if (sheet->isVisible()) sheet->done(QDialog::Rejected);
        });
        return frame->Show(0, parent, 0, 0, u"Tarn Properties");
    }
    // The predicate handed to the frame's factory function in these tests.
    static bool Always() { return true; }

    // The pages keep using this log, so it must outlive them; TearDown releases them while it
    // still exists.
    PageLog log_;
    std::vector<FakePage*> pages_;
    std::vector<std::unique_ptr<PageWindow>> windows_;
};

// The tree's order differs from the order of adding. Pages 0 to 3 go in as Formats & Sync, Board
// 1, PCM 1FS, Board 1; the tree groups 1 and 3 under I/O Interfaces and puts 2 under Routing.
TEST_F(SheetTest, PagesAreListedByCategoryAndTwoOfOneKindBothShow) {
    PageSetup master = Page("Board 1", "I/O Interfaces");
    PageSetup asio = Page("Board 1", "I/O Interfaces");
    // Equal ids as well as equal titles, so neither can be used to tell the two pages apart or to
    // drop one as a duplicate.
    master.id = asio.id = testing::kSharedKind;
    Add(Page("Formats & Sync"));
    Add(master);
    Add(Page("PCM 1FS", "Routing"));
    Add(asio);
    CSheetModel model;
    const std::vector<IPropertyPage*> pages = List();
    ASSERT_EQ(model.AddPages(pages.data(), static_cast<ULONG>(pages.size())), S_OK);
    model.Open();
    {
        // Lives in an inner block so that the sheet and its page area are gone before the windows
        // are checked.
        CPropertySheetView sheet(model, QStringLiteral("Tarn Properties"), nullptr);
        sheet.show();
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Tarn Properties"));
        auto* list = sheet.findChild<QTreeWidget*>();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->topLevelItemCount(), 3);
        EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Formats & Sync"));
        EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("I/O Interfaces"));
        EXPECT_EQ(Texts(list->topLevelItem(1)), (QStringList{"Board 1", "Board 1"}));
        EXPECT_EQ(Texts(list->topLevelItem(2)), (QStringList{"PCM 1FS"}));
        ASSERT_NE(Button(sheet, QDialogButtonBox::Ok), nullptr);
        ASSERT_NE(Button(sheet, QDialogButtonBox::Cancel), nullptr);
        ASSERT_NE(Button(sheet, QDialogButtonBox::Apply), nullptr);

        // The first page is shown in the area; picking the second "Board 1" shows that page.
        EXPECT_EQ(windows_[0]->Window()->parentWidget(), sheet.PageArea());
        EXPECT_TRUE(windows_[0]->Window()->isVisible());
        // The second child of the second heading is page 3 in the order of adding, so the tree
        // item has to carry the page's index rather than its position.
        list->setCurrentItem(list->topLevelItem(1)->child(1));
        EXPECT_EQ(model.Shown(), 3u);
        EXPECT_FALSE(windows_[0]->Window()->isVisible());
        EXPECT_TRUE(windows_[3]->Window()->isVisible());
        EXPECT_FALSE(windows_[1]->Window()->isVisible());
        // A group heading shows its first page.
        list->setCurrentItem(list->topLevelItem(2));
        // Page 2 is the only page under Routing.
        EXPECT_EQ(model.Shown(), 2u);
        // Comes back to page 0, which was shown at the start. It is still in the same area and
        // must not be moved into it a second time.
        list->setCurrentItem(list->topLevelItem(0));
        EXPECT_EQ(windows_[0]->reparented, 1) << "one area, one re-parenting";
    }
    // The area went, the pages' windows did not.
    for (const auto& window : windows_) {
        // Qt deletes children with their parent, so a window left in the area would have gone with
        // the sheet and be null here.
        ASSERT_NE(window->Window(), nullptr);
        EXPECT_EQ(window->Window()->parentWidget(), nullptr);
    }
}

TEST_F(SheetTest, ARefusingPageKeepsTheSheetOpenUntilItIsValid) {
    Add(Page("Formats & Sync"));
    PageSetup routing = Page("PCM 1FS", "Routing");
    routing.dirty = true;
    // S_FALSE is a success code to the FAILED macro, so a refusal shows only when the result is
    // compared with S_OK.
    routing.validate = S_FALSE;
    FakePage& refusing = Add(routing);
    // Set before the sheet runs, so calls such as showing or siting the pages stay out of the
    // comparison.
    log_.only = {"Validate", "BeginApply", "Apply", "EndApply", "Reapply"};
    bool stayedOpen = false;
    QString shownAfterRefusal;
    const HRESULT hr = ShowModal([&](CPropertySheetView& sheet) {
        QTest::mouseClick(Button(sheet, QDialogButtonBox::Ok), Qt::LeftButton);
        stayedOpen = sheet.isVisible();
        shownAfterRefusal = sheet.findChild<QTreeWidget*>()->currentItem()->text(0);
        // The page has its own copy of the setup; changing the local one would have no effect.
        refusing.Setup().validate = S_OK;
        QTest::mouseClick(Button(sheet, QDialogButtonBox::Ok), Qt::LeftButton);
        // Checked inside the loop, because ShowModal closes a sheet that is still open and would
        // hide a failure.
        EXPECT_FALSE(sheet.isVisible());
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(shownAfterRefusal, QStringLiteral("PCM 1FS")) << "the refusing page is shown";
    // The first OK stops at the refused Validate. The second validates again and then runs each
    // step over both pages before the next: BeginApply, Apply, EndApply. Only the dirty page is
    // validated, but both are applied.
    EXPECT_EQ(log_.calls,
              (Calls{"PCM 1FS.Validate", "PCM 1FS.Validate", "Formats & Sync.BeginApply",
                     "PCM 1FS.BeginApply", "Formats & Sync.Apply", "PCM 1FS.Apply",
                     "Formats & Sync.EndApply", "PCM 1FS.EndApply"}));
}

TEST_F(SheetTest, ApplyAppliesAndStaysOpen) {
    Add(Page("Formats & Sync"));
    log_.only = {"BeginApply", "Apply", "EndApply", "Reapply"};
    bool open = false;
    ShowModal([&](CPropertySheetView& sheet) {
        QTest::mouseClick(Button(sheet, QDialogButtonBox::Apply), Qt::LeftButton);
        // Read between the two clicks, since Cancel closes the sheet.
        open = sheet.isVisible();
        QTest::mouseClick(Button(sheet, QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    EXPECT_TRUE(open);
    // Cancel after Apply adds no Reapply, because the page was not dirty.
    EXPECT_EQ(log_.calls, (Calls{"Formats & Sync.BeginApply", "Formats & Sync.Apply",
                                 "Formats & Sync.EndApply"}));
}

// Every way of cancelling reapplies the dirty pages only, then the pages leave the area.
TEST_F(SheetTest, CancelReappliesOnlyTheDirtyPages) {
    const std::vector<std::pair<const char*, std::function<void(CPropertySheetView&)>>> ways{
        {"button",
         [](CPropertySheetView& sheet) {
             QTest::mouseClick(Button(sheet, QDialogButtonBox::Cancel), Qt::LeftButton);
         }},
        {"Escape", [](CPropertySheetView& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
        {"close box", [](CPropertySheetView& sheet) { sheet.close(); }},
    };
    std::vector<PageSetup> setups{Page("A"), Page("B", "I/O Interfaces"),
                                  Page("C", "I/O Interfaces")};
    // A and C are dirty and B is not, so a clean page sits between the two that must be reapplied.
    setups[0].dirty = setups[2].dirty = true;
    for (PageSetup& setup : setups) Add(setup);
    log_.only = {"Reapply", "Apply", "RestoreParent", "SetPageSite(null)"};
    for (const auto& [name, cancel] : ways) {
        // The same pages go through all three ways, so each round starts with an empty log; that
        // they can be shown again also proves that the previous sheet let go of them.
        log_.calls.clear();
        EXPECT_EQ(ShowModal(cancel), S_OK) << name;
        // Only A gets RestoreParent, as it is the only page that was shown and so the only one in
        // the area. All three lose their site, and that comes after the reapplying.
        EXPECT_EQ(log_.calls,
                  (Calls{"A.Reapply", "C.Reapply", "A.RestoreParent", "A.SetPageSite(null)",
                         "B.SetPageSite(null)", "C.SetPageSite(null)"}))
            << name;
    }
}

TEST_F(SheetTest, EnterGoesToAPageThatKeepsItAndOtherwiseIsOk) {
    Add(Page("Formats & Sync"));
    PageSetup keeper = Page("PCM 1FS", "Routing");
    keeper.keepsEnter = true;
    FakePage& routing = Add(keeper);
    int returns = 0;
    // Counts the presses that really arrive at the edit box, to tell a key passed on to the
    // control from one that was merely swallowed.
    QObject::connect(windows_[1]->Edit(), &QLineEdit::returnPressed, [&] { ++returns; });
    log_.only = {"KeepsKeyMessage", "Apply", "Reapply"};
    bool openAfterKeptEnter = false;
    ShowModal([&](CPropertySheetView& sheet) {
        // Page indexes follow the order of adding: 1 is the page that keeps Enter.
        sheet.SelectPage(1);
        windows_[1]->Edit()->setFocus();
        QTest::keyClick(windows_[1]->Edit(), Qt::Key_Return);
        openAfterKeptEnter = sheet.isVisible();
        sheet.SelectPage(0);
        windows_[0]->Edit()->setFocus();
        // The keypad's Enter is a different Qt key from Return, and both must work as OK.
        QTest::keyClick(windows_[0]->Edit(), Qt::Key_Enter, Qt::KeypadModifier);
    });
    EXPECT_TRUE(openAfterKeptEnter);
    EXPECT_EQ(returns, 1) << "the page's control had the key";
    // The page is asked in terms of a Windows key message, so the Qt event has to be translated: a
    // key-down of VK_RETURN with scan code 0x1C in lParam.
    EXPECT_EQ(routing.lastKey.message, platform::ui::WM_KEYDOWN);
    EXPECT_EQ(routing.lastKey.wParam, platform::ui::VK_RETURN);
    EXPECT_EQ(platform::ui::KeyScanCode(routing.lastKey.lParam), 0x1Cu);
    // Only the page on show is asked about a key, once per press. Nothing is applied after the
    // first press, and both pages are after the second.
    EXPECT_EQ(log_.calls, (Calls{"PCM 1FS.KeepsKeyMessage", "Formats & Sync.KeepsKeyMessage",
                                 "Formats & Sync.Apply", "PCM 1FS.Apply"}))
        << "the second Enter was the sheet's OK";
}

// A parent handle is followed only when it is a widget of the application.
TEST_F(SheetTest, TheParentIsAWindowOfTheApplicationOrNone) {
    Add(Page("A"));
    QWidget host;
    // Its address is a valid pointer but not to a widget, so the handle must be compared with
    // known widgets and not simply cast and used.
    int notAWindow = 0;
    const std::vector<std::pair<void*, QWidget*>> cases{
        {&host, &host}, {&notAWindow, nullptr}, {nullptr, nullptr}};
    for (const auto& [handle, expected] : cases) {
        // Starts non-null, so the cases that expect null pass only if the sheet was really open
        // and its parent was read.
        QWidget* parent = &host;
        EXPECT_EQ(
            ShowModal([&](CPropertySheetView& sheet) { parent = sheet.parentWidget(); }, handle),
            S_OK);
        EXPECT_EQ(parent, expected);
    }
}

// Centred on the screen, or over its parent, the sheet hid the host's title and menu.
TEST_F(SheetTest, TheSheetOpensClearOfTheHostsTitleAndMenu) {
    Add(Page("A"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QMainWindow host;
    host.menuBar()->addMenu(QStringLiteral("Windows"));
    host.setCentralWidget(new QWidget(&host));
    // Half the screen wide and 240 high, starting 120 above the middle, so the host lies where a
    // centred sheet would open.
    host.setGeometry(screen.left(), screen.center().y() - 120, screen.width() / 2, 240);
    host.show();
    // The host is visible in both rounds, so the sheet must keep clear of it even when it was not
    // named as the parent.
    for (void* parent : {static_cast<void*>(nullptr), static_cast<void*>(&host)}) {
        QRect sheetFrame;
        EXPECT_EQ(ShowModal([&](CPropertySheetView& sheet) { sheetFrame = sheet.frameGeometry(); },
                            parent),
                  S_OK);
        // Mapped to screen coordinates, in which frameGeometry() is given too.
        const QRect menu(host.menuBar()->mapToGlobal(QPoint(0, 0)), host.menuBar()->size());
        // Uniting the menu bar with a strip one pixel high at the top of the frame gives one
        // rectangle from the top of the title down to the bottom of the menu.
        EXPECT_FALSE(sheetFrame.intersects(menu.united(QRect(host.frameGeometry().topLeft(),
                                                             QSize(host.width(), 1)))))
            << (parent != nullptr ? "over its parent" : "without a parent");
    }
}

TEST_F(SheetTest, ShowWithoutPagesOrWhileShownIsRefused) {
    ComPtr<IPropertySheetFrame> frame;
    ASSERT_EQ(CreatePropertySheetFrame(&Always, nullptr, IID_IPropertySheetFrame,
                                       frame.ReleaseAndGetVoidAddressOf()),
              S_OK);
    void* p = nullptr;
    // A non-null outer object asks for aggregation, which the class refuses.
    EXPECT_EQ(CreatePropertySheetFrame(&Always, frame.Get(), IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(frame->Show(0, nullptr, 0, 0, u"Tarn Properties"), E_UNEXPECTED) << "no pages";

    Add(Page("A"));
    std::vector<IPropertyPage*> pages = List();
    ASSERT_EQ(frame->AddPages(pages.data(), 1, u"Tarn Properties", 1, 1, 1, 0, 0), S_OK);
    // Both start as S_OK, so the checks for E_UNEXPECTED also fail if the queued function never
    // ran.
    HRESULT again = S_OK;
    HRESULT added = S_OK;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        // Runs inside the loop of the outer Show, while the frame is in use.
        again = frame->Show(0, nullptr, 0, 0, nullptr);
        added = frame->AddPages(pages.data(), 1, nullptr, 1, 1, 1, 0, 0);
        // Closes the sheet so that the outer Show returns; its S_OK shows that the refused calls
        // did not disturb it.
        if (QWidget* sheet = QApplication::activeModalWidget()) sheet->close();
    });
    EXPECT_EQ(frame->Show(0, nullptr, 0, 0, u"Tarn Properties"), S_OK);
    EXPECT_EQ(again, E_UNEXPECTED);
    EXPECT_EQ(added, E_UNEXPECTED);
}

// The module registered in a registry of the test's own serves the sheet class.
class RegisteredSheetTest : public tarn::ui::testing::RegisteredModule {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        RegisteredModule::SetUp();
    }
    // The live count is read after the base class has torn down, so pages released only there are
    // counted as gone.
    void TearDown() override {
        RegisteredModule::TearDown();
        EXPECT_EQ(log_.live, 0) << "a page was left behind";
    }

    PageLog log_;
};

TEST_F(RegisteredSheetTest, OffTheQtThreadShowDrawsNothing) {
    // The reference from new stays with the test and is released at the end.
    auto* page = new FakePage(log_, Page("A"));
    HRESULT shown = S_OK;
    // The frame is created, used and released on this thread. A failed ASSERT only leaves the
    // lambda; shown then stays S_OK and the check after the join fails.
    std::thread other([&] {
        ComPtr<IPropertySheetFrame> frame;
        ASSERT_EQ(CoCreateInstance(CLSID_PropertySheetFrame, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IPropertySheetFrame, frame.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        IPropertyPage* pages[] = {page};
        ASSERT_EQ(frame->AddPages(pages, 1, u"Tarn Properties", 1, 1, 1, 0, 0), S_OK);
        shown = frame->Show(0, nullptr, 0, 0, u"Tarn Properties");
    });
    other.join();
    EXPECT_EQ(shown, E_NOT_VALID_STATE);
    EXPECT_EQ(static_cast<ULONG>(shown), 0x8007139Fu);
    EXPECT_TRUE(log_.calls.empty()) << "no page was asked to draw";
    EXPECT_EQ(page->Refs(), 1u) << "the sheet released its reference";
    page->Release();
}

// A page factory for the manager: the formats and sync page and the timecode page.
class SheetPages final : public kernel::IBoardPageFactory {
public:
    // Supplies fake pages for two kinds of manager page and null for anything else, board pages
    // included. Each page is returned with the one reference it was created with, which passes to
    // the caller.
    explicit SheetPages(PageLog& log) : m_log(log) {}
    IPropertyPage* CreatePage(const kernel::BoardPageArgs&) override { return nullptr; }
    IPropertyPage* CreateManagerPage(const kernel::ManagerPageArgs& args) override {
        switch (args.kind) {
            case kernel::ManagerPageKind::FormatsAndSync:
                return new FakePage(m_log, Page("Formats & Sync"));
            case kernel::ManagerPageKind::TimeCode:
                return new FakePage(m_log, Page("TimeCode"));
            default:
                return nullptr;
        }
    }

private:
    // Must outlive the factory and the pages it makes.
    PageLog& m_log;
};

TEST_F(RegisteredSheetTest, TheManagersPropertySheetIsThisSheet) {
    ::setenv("TARN_IPC_PREFIX", ("tarn-sheet-" + std::to_string(::getpid())).c_str(), 1);
    ComPtr<platform::com::Object<com::CManager>> manager;
    ASSERT_EQ(platform::com::MakeObject<com::CManager>(manager), S_OK);
    SheetPages factory(log_);
    // Installs a pointer to a local object, so the previous factory has to be put back before this
    // test returns.
    kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&factory);
    ComPtr<ITarnPropertyPages> pages;
    ASSERT_EQ(manager->QueryInterface(IID_ITarnPropertyPages, pages.ReleaseAndGetVoidAddressOf()),
              S_OK);

    QString title;
    QStringList listed;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Leaves the title and the list empty, so the comparisons after the call fail.
        if (sheet == nullptr) return;
        title = sheet->windowTitle();
        if (auto* list = sheet->findChild<QTreeWidget*>())
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                listed << list->topLevelItem(i)->text(0);
        if (QPushButton* ok = Button(*sheet, QDialogButtonBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
        // Closes the sheet if OK did not, as the call below would otherwise never return.
        if (sheet->isVisible()) sheet->reject();
    });
    log_.only = {"BeginApply", "Apply", "EndApply"};
    EXPECT_EQ(pages->ShowPropertySheet(0, 3, nullptr), S_OK);
    EXPECT_EQ(title, QStringLiteral("Tarn Properties"));
    // Only the two kinds the factory supplies appear; a null page gets no entry.
    EXPECT_EQ(listed, (QStringList{"Formats & Sync", "TimeCode"}));
    EXPECT_EQ(log_.calls,
              (Calls{"Formats & Sync.BeginApply", "TimeCode.BeginApply", "Formats & Sync.Apply",
                     "TimeCode.Apply", "Formats & Sync.EndApply", "TimeCode.EndApply"}));
    // Checked while the manager is still alive, so it does not keep the pages between two calls.
    EXPECT_EQ(log_.live, 0) << "the manager and the sheet released every page";

    // Off the Qt thread nothing is drawn, and the host is told so.
    log_.calls.clear();
    // With the filter left on, a page being sited or shown would not be recorded and the empty log
    // would prove less.
    log_.only.clear();
    HRESULT offThread = S_OK;
    std::thread other([&] { offThread = pages->ShowPropertySheet(0, 3, nullptr); });
    other.join();
    EXPECT_EQ(offThread, E_NOT_VALID_STATE);
    EXPECT_TRUE(log_.calls.empty());
    EXPECT_EQ(log_.live, 0);
    // The interface and the manager go before the factory is swapped back, so the manager never
    // lives on with a different factory than the one it was tested with.
    pages.Reset();
    manager.Reset();
    kernel::SetBoardPageFactory(previous);
    ::unsetenv("TARN_IPC_PREFIX");
}

}  // namespace
}  // namespace tarn::ui::pages
