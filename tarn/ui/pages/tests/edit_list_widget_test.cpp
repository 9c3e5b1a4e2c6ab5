// The in-place editing list on the screen: clicks and keys reach the list, editors open over
// their cell with the focus, the focus moving away commits, and a list or window released in
// the middle of an edit leaves no call behind.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/pages/edit_list.h"
#include "tarn/ui/pages/model/tests/edit_list_fixture.h"

namespace edit_list_widget_test {

using tarn::ui::pages::CEditListWnd;
using tarn::ui::pages::LVIS_SELECTED;
using tarn::ui::pages::testing::RecordingList;
using Log = std::vector<std::string>;

QPoint ToQ(POINT p) {
    return QPoint(p.x, p.y);
}

class EditListWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        page_ = std::make_unique<QWidget>();
        page_->resize(360, 200);
        other_ = new QLineEdit(page_.get());
        other_->setGeometry(0, 170, 100, 24);
        list_ = std::make_unique<RecordingList>(log_);
        window_ = new CEditListWnd(*list_, page_.get());
        window_->setGeometry(0, 0, 360, 160);
        page_->show();
        page_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
    }
    void TearDown() override {
        page_.reset();
        list_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QLineEdit* Editor() const { return dynamic_cast<QLineEdit*>(window_->EditorWindow()); }
    void Click(POINT at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(window_, Qt::LeftButton, modifiers, ToQ(at));
    }
    void Send(QEvent::Type type, POINT at, Qt::MouseButtons buttons) {
        const QPointF local(at.x, at.y);
        QMouseEvent event(type, local, window_->mapToGlobal(local), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(window_, &event);
    }

    Log log_;
    std::unique_ptr<QWidget> page_;
    QLineEdit* other_ = nullptr;
    std::unique_ptr<RecordingList> list_;
    CEditListWnd* window_ = nullptr;
};

TEST_F(EditListWidgetTest, ClickOpensTheEditorAndTabMovesItDown) {
    list_->SetItemText(2, 1, u"two");
    Click(list_->At(2, 1));
    EXPECT_EQ(log_, (Log{"select 2", "edit 2,1"}));
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->hasFocus());
    const RECT cell = list_->GetCellRect(2, 1);
    EXPECT_EQ(editor->geometry().topLeft(), QPoint(cell.left, cell.top));
    EXPECT_EQ(editor->selectedText(), QStringLiteral("two"));
    QTest::keyClicks(editor, "ab");
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(log_, (Log{"select 2", "edit 2,1", "text 2,1 ab", "select 3", "edit 3,1"}));
    ASSERT_NE(Editor(), nullptr);
    EXPECT_TRUE(Editor()->hasFocus());
    QTest::keyClick(Editor(), Qt::Key_Escape);
    EXPECT_EQ(log_.back(), "cancel 3,1");
    EXPECT_EQ(window_->EditorWindow(), nullptr);
    EXPECT_TRUE(window_->hasFocus());
}

TEST_F(EditListWidgetTest, EnterWithNothingTypedCancels) {
    Click(list_->At(1, 0));
    QTest::keyClick(Editor(), Qt::Key_Left);
    QTest::keyClick(Editor(), Qt::Key_Return);
    EXPECT_EQ(log_.back(), "cancel 1,0");
}

// Text put in without a key (the context menu's paste) is part of what a typed edit commits.
TEST_F(EditListWidgetTest, TextPastedAfterTypingIsCommittedWithIt) {
    Click(list_->At(1, 0));
    QTest::keyClicks(Editor(), "a");
    Editor()->insert(QStringLiteral("bc"));
    QTest::keyClick(Editor(), Qt::Key_Return);
    EXPECT_EQ(log_.back(), "text 1,0 abc");
}

TEST_F(EditListWidgetTest, LosingTheFocusCommitsAModifiedText) {
    Click(list_->At(1, 2));
    QTest::keyClicks(Editor(), "new");
    other_->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(log_.back(), "text 1,2 new");
    EXPECT_EQ(window_->EditorWindow(), nullptr);
    EXPECT_TRUE(other_->hasFocus());
    // A click elsewhere in the list commits before the list answers the click.
    log_.clear();
    Click(list_->At(1, 2));
    QTest::keyClicks(Editor(), "x");
    Click(list_->At(3, 1));
    EXPECT_EQ(log_, (Log{"select 1", "edit 1,2", "text 1,2 x", "select 3", "edit 3,1"}));
}

TEST_F(EditListWidgetTest, ReleasingTheListMidEditCallsNothingBack) {
    Click(list_->At(2, 1));
    QTest::keyClicks(Editor(), "typed");
    log_.clear();
    list_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(window_->List(), nullptr);
    EXPECT_EQ(window_->EditorWindow(), nullptr);
    // The window stays usable and draws nothing of the gone list.
    Click(POINT{50, 20});
    QTest::keyClick(window_, Qt::Key_F2);
    window_->grab();
}

TEST_F(EditListWidgetTest, ClosingTheWindowMidEditCallsNothingBack) {
    Click(list_->At(2, 1));
    QTest::keyClicks(Editor(), "typed");
    log_.clear();
    delete window_;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(log_.empty());
    EXPECT_FALSE(list_->IsEditing());
}

TEST_F(EditListWidgetTest, ComboEditorsCommitWhenTheirDropDownCloses) {
    list_->Select({1});
    list_->EditList({{u"one", 11}, {u"two", 22}}, 0, 1, 1);
    auto* list = dynamic_cast<QComboBox*>(window_->EditorWindow());
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isEditable());
    list->setCurrentIndex(1);
    list->hidePopup();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log_, Log{"list 1,1 1 22"});
    EXPECT_EQ(window_->EditorWindow(), nullptr);

    list_->EditCombo(u"", {u"alpha"}, 1, 2);
    auto* combo = dynamic_cast<QComboBox*>(window_->EditorWindow());
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(combo->isEditable());
    // Typed into the box itself, with its drop-down put away.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
    combo->setFocus();
    QTest::keyClicks(combo, "typed");
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(log_, (Log{"list 1,1 1 22", "combo 1,2 typed"}));
}

// The drop-down closes before the entry picked in it becomes the box's: the commit carries the
// entry picked, not the one shown before.
TEST_F(EditListWidgetTest, AnEntryPickedInTheDropDownIsTheOneCommitted) {
    list_->Select({1});
    list_->EditList({{u"one", 11}, {u"two", 22}}, 0, 1, 1);
    auto* list = dynamic_cast<QComboBox*>(window_->EditorWindow());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->view()->isVisible());
    QTest::keyClick(list->view(), Qt::Key_Down);
    QTest::keyClick(list->view(), Qt::Key_Return);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log_, Log{"list 1,1 1 22"});

    list_->EditCombo(u"typed", {u"alpha", u"beta"}, 1, 2);
    auto* combo = dynamic_cast<QComboBox*>(window_->EditorWindow());
    ASSERT_NE(combo, nullptr);
    ASSERT_TRUE(combo->view()->isVisible());
    QTest::keyClick(combo->view(), Qt::Key_Down);
    const QString picked = combo->view()->currentIndex().data().toString();
    ASSERT_FALSE(picked.isEmpty());
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log_, (Log{"list 1,1 1 22", "combo 1,2 " + picked.toStdString()}));
}

TEST_F(EditListWidgetTest, F2EditsTheFirstSelectedRow) {
    list_->Select({3, 4});
    window_->setFocus();
    QTest::keyClick(window_, Qt::Key_F2);
    EXPECT_EQ(log_, Log{"edit 3,0"});
    ASSERT_NE(Editor(), nullptr);
    EXPECT_TRUE(Editor()->hasFocus());
}

TEST_F(EditListWidgetTest, AnEditorBelowTheWindowScrollsIntoView) {
    for (int r = 5; r < 30; ++r) list_->InsertItem(r, u"more");
    list_->Select({25});
    window_->setFocus();
    QTest::keyClick(window_, Qt::Key_F2);
    ASSERT_NE(Editor(), nullptr);
    EXPECT_GT(list_->GetScrollY(), 0);
    EXPECT_GE(Editor()->geometry().top(), 0);
    EXPECT_LE(Editor()->geometry().bottom(), window_->height());
    // A click hits the row drawn under it.
    QTest::keyClick(Editor(), Qt::Key_Escape);
    log_.clear();
    Click(POINT{150, list_->GetCellRect(24, 1).top + 3});
    EXPECT_EQ(log_.front(), "select 24");
}

TEST_F(EditListWidgetTest, DragBelowTheRowsDrops) {
    const POINT icon = list_->Icon(1);
    Send(QEvent::MouseButtonPress, icon, Qt::LeftButton);
    ASSERT_TRUE(list_->IsDragging());
    const POINT below{50, list_->GetCellRect(4, 0).bottom + 10};
    Send(QEvent::MouseMove, below, Qt::LeftButton);
    EXPECT_EQ(window_->cursor().shape(), Qt::SizeVerCursor);
    Send(QEvent::MouseButtonRelease, below, Qt::NoButton);
    EXPECT_EQ(log_.back(), "drop -1");
    EXPECT_FALSE(list_->IsDragging());
}

TEST_F(EditListWidgetTest, SelectedRowsShowTheHighlight) {
    list_->Select({1});
    const QImage image = window_->grab().toImage();
    const QColor highlight = window_->palette().color(QPalette::Highlight);
    const QColor base = window_->palette().color(QPalette::Base);
    const RECT selected = list_->GetCellRect(1, 2);
    const RECT plain = list_->GetCellRect(3, 2);
    EXPECT_EQ(image.pixelColor(selected.right - 5, selected.top + 2), highlight);
    EXPECT_EQ(image.pixelColor(plain.right - 5, plain.top + 2), base);
    EXPECT_NE(list_->GetItemState(1, LVIS_SELECTED), 0u);
}

}  // namespace edit_list_widget_test
