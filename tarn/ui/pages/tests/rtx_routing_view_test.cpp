// The real-time core routing pages in their views, offscreen: the legend's boxes and the first
// "ID" cell of each bank in the board's colour (darker on a list that is not editable), the tabs
// that show one list at a time, and names typed into the two user columns only.

#include <gtest/gtest.h>

#include <QTabBar>
#include <QTest>

#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/routing/board_colors.h"
#include "tarn/ui/pages/model/rtx_routing_pages.h"
#include "tarn/ui/pages/model/tests/page_side.h"
#include "tarn/ui/pages/page_view.h"
#include "tarn/ui/pages/rtx_routing_views.h"

namespace tarn::ui::pages {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using platform::ui::ToQColor;
using routing::BoardColors;

class RtxRoutingViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        InstallRtxRoutingPageControls();
        ASSERT_EQ(MakeObject<CTarnRTXPCMRoutingPage>(page, kernel::ManagerPageArgs{}), S_OK);
        RtxBoardCard madi, aes;
        madi.type = TarnDCT_MADI;
        madi.serial = 1201;
        aes.type = TarnDCT_AESEBU_II;
        aes.serial = 1202;
        aes.hasAes2 = true;
        page->UseBoards({madi, aes});
    }
    // The list's window in the view.
    static CEditListWnd* ListWindow(CPageWidget& view, int id) {
        auto* host = dynamic_cast<CRtxListHost*>(view.Controls().Widget(id));
        return host != nullptr ? host->ListWindow() : nullptr;
    }
    // A point inside a cell, away from its centred text.
    static QPoint InCell(const CEditListCtrl& list, int row, int column) {
        const RECT cell = list.GetCellRect(row, column);
        return QPoint(cell.left + 3, cell.top + 3);
    }

    ComPtr<Object<CTarnRTXPCMRoutingPage>> page;
};

TEST_F(RtxRoutingViewTest, TheBoardsColoursMarkTheLegendAndEachBanksFirstRow) {
    testing::PageSide side(*page);
    CPageWidget view(&side, {nullptr, page->Title(), page->DesignSize()});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage shot = view.grab().toImage();
    for (size_t board = 0; board < 2; ++board) {
        const RECT box = RtxLegendRect(board);
        EXPECT_EQ(shot.pixelColor(box.left + 4, box.top + 3), ToQColor(BoardColors[board]))
            << board;
    }
    const RECT third = RtxLegendRect(2);
    EXPECT_NE(shot.pixelColor(third.left + 4, third.top + 3), ToQColor(BoardColors[2]));

    CEditListWnd* window = ListWindow(view, kRtxInputList);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(page->InputList().GetItemCount(), 56 + 24);
    QImage list = window->grab().toImage();
    EXPECT_EQ(list.pixelColor(InCell(page->InputList(), 0, 0)), ToQColor(BoardColors[0]));
    EXPECT_EQ(list.pixelColor(InCell(page->InputList(), 8, 0)), ToQColor(BoardColors[0]));
    EXPECT_NE(list.pixelColor(InCell(page->InputList(), 1, 0)), ToQColor(BoardColors[0]));
    EXPECT_NE(list.pixelColor(InCell(page->InputList(), 0, 1)), ToQColor(BoardColors[0]));

    // Not editable: the same cells, darker.
    page->InputList().SetUp(false, true, page.Get());
    page->RefreshLists();
    list = window->grab().toImage();
    EXPECT_EQ(list.pixelColor(InCell(page->InputList(), 0, 0)),
              ToQColor(routing::DarkenColor(BoardColors[0], 2)));
}

// The labels of the dark boxes are white: the violet of board 10 too, which is dark to the eye
// though its lightness is middling.
TEST_F(RtxRoutingViewTest, TheDarkLegendBoxesTakeWhiteLabels) {
    std::vector<RtxBoardCard> boards(10);
    for (RtxBoardCard& board : boards) board.type = TarnDCT_MADI;
    page->UseBoards(boards);
    testing::PageSide side(*page);
    CPageWidget view(&side, {nullptr, page->Title(), page->DesignSize()});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage shot = view.grab().toImage();
    const auto brightest = [&](size_t board) {
        const RECT box = RtxLegendRect(board);
        int most = 0;
        for (LONG y = box.top + 2; y < box.bottom - 2; ++y)
            for (LONG x = box.left + 2; x < box.right - 2; ++x)
                most = std::max(most, qGray(shot.pixel(x, y)));
        return most;
    };
    for (const size_t board : {8u, 9u}) EXPECT_GT(brightest(board), 200) << board;
}

TEST_F(RtxRoutingViewTest, TheTabsShowOneListAndNamesGoIntoTheUserColumns) {
    testing::PageSide side(*page);
    CPageWidget view(&side, {nullptr, page->Title(), page->DesignSize()});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* tabs = dynamic_cast<QTabBar*>(view.Controls().Widget(kRtxTabs));
    ASSERT_NE(tabs, nullptr);
    CEditListWnd* inputs = ListWindow(view, kRtxInputList);
    CEditListWnd* outputs = ListWindow(view, kRtxOutputList);
    ASSERT_NE(outputs, nullptr);
    EXPECT_TRUE(inputs->isVisibleTo(&view));
    EXPECT_FALSE(outputs->isVisibleTo(&view));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(page->Controls().GetWindowText(kRtxTabs), u"1");
    EXPECT_FALSE(inputs->isVisibleTo(&view));
    EXPECT_TRUE(outputs->isVisibleTo(&view));

    // The physical columns open no editor; the user name does.
    CEditListCtrl& list = page->OutputList();
    QTest::mouseClick(outputs, Qt::LeftButton, {}, InCell(list, 57, 2));
    EXPECT_EQ(outputs->EditorWindow(), nullptr);
    QTest::mouseClick(outputs, Qt::LeftButton, {}, InCell(list, 57, 4));
    QWidget* editor = outputs->EditorWindow();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "Mon|L");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(list.GetItemText(57, 4), u"Mon_L");
    com::CLiveName name;
    page->Names(1).GetOutputName(1, &name);
    EXPECT_EQ(name.name, u"Mon_L");
    EXPECT_EQ(name.id, 1);
    EXPECT_TRUE(page->NamesChanged());
}

}  // namespace
}  // namespace tarn::ui::pages
