// A DSP-card routing page in its view, offscreen, over a manager with a MADI and an AES/EBU II
// board: the trees and lists draw the page's routing in the boards' colours, and a group dragged
// from the input tree onto a slot of the input list reaches the page's table; a row wider than
// the tree scrolls sideways.

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include <algorithm>

#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/routing/board_colors.h"
#include "tarn/ui/pages/dsp_routing_view.h"
#include "tarn/ui/pages/model/dsp_routing_page.h"
#include "tarn/ui/pages/model/tests/board_pages_fixture.h"
#include "tarn/ui/pages/model/tests/page_side.h"
#include "tarn/ui/pages/page_view.h"

namespace tarn::ui::pages::testing {
namespace {

using platform::ui::ToQColor;

class DspRoutingViewTest : public BoardPagesTest {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        InstallDspRoutingPageControls();
        BoardPagesTest::SetUp();
        NextCards()[0] = {kernel::kDCPresenceMADI};
        NextCards()[1] = {kernel::kDCPresenceAESEBU2};
        Attach(2);
        Open();
        kernel::ManagerPageArgs args;
        args.kind = kernel::ManagerPageKind::PcmRouting;
        args.manager = Args(kernel::BoardPageKind::MADI).manager;
        made_.Attach(LibraryPageFactory().CreateManagerPage(args));
        ASSERT_TRUE(made_);
        page_ = dynamic_cast<CTarnPCMRoutingPage*>(static_cast<IVNPropertyPage*>(made_.Get()));
        ASSERT_EQ(page_->SetRouting(0, nullptr, 0, nullptr, nullptr), S_OK);
    }
    void TearDown() override {
        made_.Reset();
        BoardPagesTest::TearDown();
    }

    // The page's view, shown.
    std::unique_ptr<CPageWidget> Show() {
        side_ = std::make_unique<PageSide>(*page_);
        auto view = std::make_unique<CPageWidget>(
            side_.get(), PageViewArgs{nullptr, page_->Title(), page_->DesignSize()});
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    ComPtr<IPropertyPage> made_;
    CTarnPCMRoutingPage* page_ = nullptr;
    std::unique_ptr<PageSide> side_;
};

// The middle of a tree's row and of a list's slot cell.
QPoint TreeRow(int row) {
    return {60, 2 + row * CPhysicalTreeWnd::kRowHeight + CPhysicalTreeWnd::kRowHeight / 2};
}
QPoint SlotCell(int row) {
    return {CSlotListWnd::kSlotColumnWidth - 4,
            CSlotListWnd::kHeaderHeight + 1 + row * CSlotListWnd::kRowHeight + 9};
}

TEST_F(DspRoutingViewTest, TreesAndListsDrawTheRoutingInTheBoardsColours) {
    const auto view = Show();
    QWidget* tree = view->Controls().Widget(kRoutingInputTree);
    QWidget* list = view->Controls().Widget(kRoutingInputList);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(list, nullptr);

    // Auto-routed: MADI's 7 groups, then the AES/EBU II board's 3 from slot 7.
    const QImage shot = list->grab().toImage();
    EXPECT_EQ(shot.pixelColor(SlotCell(0)), ToQColor(routing::BoardColors[0]));
    EXPECT_EQ(shot.pixelColor(SlotCell(7)), ToQColor(routing::BoardColors[1]));
    EXPECT_EQ(shot.pixelColor(SlotCell(11)), ToQColor(0xFFFFFF)) << "an unrouted slot";
    // The board items carry their colours; the second board's item follows MADI's 7 groups.
    const QImage trees = tree->grab().toImage();
    EXPECT_EQ(trees.pixelColor(TreeRow(0) + QPoint(-27, 0)), ToQColor(routing::BoardColors[0]));
    EXPECT_EQ(trees.pixelColor(TreeRow(8) + QPoint(-27, 0)), ToQColor(routing::BoardColors[1]));

    // Read-only pages draw the colours darker.
    page_->SetRouting(1, u"read only\n", 0, nullptr, nullptr);
    EXPECT_EQ(list->grab().toImage().pixelColor(SlotCell(0)),
              ToQColor(routing::DarkenColor(routing::BoardColors[0], 2)));
}

TEST_F(DspRoutingViewTest, AGroupDraggedOntoASlotIsRoutedThere) {
    const auto view = Show();
    QWidget* tree = view->Controls().Widget(kRoutingInputTree);
    QWidget* list = view->Controls().Widget(kRoutingInputList);
    page_->Reset();

    // MADI "17-24" (row 3 of the tree) onto slot 5.
    QTest::mousePress(tree, Qt::LeftButton, {}, TreeRow(3));
    EXPECT_TRUE(page_->IsDragging());
    const QPoint over = list->mapTo(view.get(), SlotCell(5));
    QTest::mouseMove(tree, tree->mapFrom(view.get(), over));
    EXPECT_EQ(tree->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseRelease(tree, Qt::LeftButton, {}, tree->mapFrom(view.get(), over));
    EXPECT_FALSE(page_->IsDragging());
    EXPECT_EQ(page_->Table(true)[0][5], 3u);
    EXPECT_EQ(list->grab().toImage().pixelColor(SlotCell(5)), ToQColor(routing::BoardColors[0]));

    // Released over the output list: nothing.
    QTest::mousePress(tree, Qt::LeftButton, {}, TreeRow(1));
    const QPoint elsewhere =
        view->Controls().Widget(kRoutingOutputList)->mapTo(view.get(), SlotCell(2));
    QTest::mouseMove(tree, tree->mapFrom(view.get(), elsewhere));
    EXPECT_EQ(tree->cursor().shape(), Qt::ForbiddenCursor);
    QTest::mouseRelease(tree, Qt::LeftButton, {}, tree->mapFrom(view.get(), elsewhere));
    EXPECT_EQ(page_->Table(true)[0][2], 0u);
    EXPECT_EQ(page_->Table(false)[0][2], 0u);

    // Double-click clears the slot again.
    QTest::mouseDClick(list, Qt::LeftButton, {}, SlotCell(5));
    EXPECT_EQ(page_->Table(true)[0][5], 0u);
}

// The scroll bar of a tree in one direction, or null when it is not shown.
QScrollBar* ShownBar(QWidget* tree, Qt::Orientation orientation) {
    for (QScrollBar* bar : tree->findChildren<QScrollBar*>())
        if (bar->orientation() == orientation && bar->isVisible()) return bar;
    return nullptr;
}

TEST_F(DspRoutingViewTest, ALabelWiderThanTheTreeScrollsIntoViewSideways) {
    const auto view = Show();
    auto* tree = dynamic_cast<CPhysicalTreeWnd*>(view->Controls().Widget(kRoutingInputTree));
    ASSERT_NE(tree, nullptr);
    // Too low for its rows, so that it scrolls down and its vertical bar narrows the rows beside
    // it, and too narrow for the AES/EBU II board's label beside that bar.
    tree->resize(110, 6 * CPhysicalTreeWnd::kRowHeight);
    QScrollBar* down = ShownBar(tree, Qt::Vertical);
    ASSERT_NE(down, nullptr);
    QScrollBar* across = ShownBar(tree, Qt::Horizontal);
    ASSERT_NE(across, nullptr) << "the label is cut under the vertical bar";
    EXPECT_LE(across->x() + across->width(), down->x()) << "the bars overlap";

    const std::vector<CPhysicalTreeWnd::Item> items = tree->Items();
    int row = -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].board == 1 && items[i].group < 0) row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    down->setValue(std::min(row, down->maximum()));
    across->setValue(across->maximum());
    const int shownRow = row - down->value();
    ASSERT_GE(shownRow, 0);
    const int y = 2 + shownRow * CPhysicalTreeWnd::kRowHeight + CPhysicalTreeWnd::kRowHeight / 2;
    ASSERT_LT(y, across->y());

    // Scrolled to its end, the label's box ends in view, left of the vertical bar.
    const QImage shot = tree->grab().toImage();
    const QColor board = ToQColor(routing::BoardColors[1]);
    int last = -1;
    for (int x = 0; x < down->x(); ++x)
        if (shot.pixelColor(x, y) == board) last = x;
    EXPECT_GT(last, 0) << "the label's box is out of view";
    EXPECT_LT(last, down->x() - 1) << "the label's box runs under the vertical bar";
}

}  // namespace
}  // namespace tarn::ui::pages::testing
