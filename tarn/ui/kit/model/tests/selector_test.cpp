/*
 * Checks a grid of cells that can be selected and marked: its layout, how clicks and calls change
 * the selection under the exclusive, keep-one and maximum rules, and how linked selectors copy
 * cells from each other. Input arrives as window messages at pixel positions taken from the
 * selector's own cell rectangles. The outcome is read back from the set of selected cells and from
 * the messages the owner recorded. A last test covers the defaults and repainting of a label.
 */
#include "tarn/ui/kit/model/selector.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tarn/ui/kit/model/colour.h"
#include "tarn/ui/kit/model/label.h"
#include "tarn/ui/kit/model/tests/kit_fixture.h"

namespace selector_test {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

class SelectorTest : public KitModelTest {
protected:
    // Only tests that need a second owner pass a parent; otherwise the fixture's owner_ records
    // the messages. The id comes back as the second field of each message, which tells linked
    // selectors apart.
    std::unique_ptr<CTarnUIAdvSelector> Selector(int count, int size, int columns, int id = 5,
                                                 CMsgTarget* parent = nullptr,
                                                 const CBitmap* cells = nullptr) {
        return std::make_unique<CTarnUIAdvSelector>(id, 0, 0, size,
                                                    parent != nullptr ? parent : &owner_, count,
                                                    0x626262, nullptr, cells, true, columns);
    }
    // A click in the middle of a cell.
    static void Click(CTarnUIAdvSelector& selector, int cell) {
        // An out-of-range cell has an empty rectangle, so the click would land at 0, 0 on the
        // border and do nothing.
        const KitRect r = selector.GetCellRect(cell);
        selector.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON,
                            MakePointLParam((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        // The release is sent so that no press is left open between two clicks. The cell has
        // already changed on the press.
        selector.WindowProc(WM_LBUTTONUP, 0, MakePointLParam(r.left, r.top));
    }
    static std::vector<int> SelectedCells(const CTarnUIAdvSelector& selector) {
        std::vector<int> cells;
        for (int cell = 0; cell < selector.GetCellCount(); ++cell) {
            if (selector.IsSelected(cell)) cells.push_back(cell);
        }
        return cells;
    }

    OwnerWindow owner_;
};

TEST_F(SelectorTest, CellsAreLaidOutRowByRow) {
    struct Case {
        int count, size, columns;
        int width, height;
        int rows, columnsUsed;
    };
    // Each cell takes its size plus a line of 1, and one more line closes the grid. So 8 columns
    // of 8 are 8 * 9 + 1 = 73 wide and 6 rows are 6 * 9 + 1 = 55 high.
    const Case cases[] = {
        {48, 8, 8, 73, 55, 6, 8},  // the link popup's group selector
        {5, 8, 8, 46, 10, 1, 5},   // fewer cells than columns: one short row
        {9, 8, 8, 73, 19, 2, 8},   // a remainder starts a row
        {0, 8, 8, 10, 10, 1, 1},   // at least one cell
        {4, 8, 0, 10, 37, 4, 1},   // and at least one column
        {3, 8, -2, 10, 28, 3, 1},
    };
    for (const Case& c : cases) {
        auto selector = Selector(c.count, c.size, c.columns);
        SCOPED_TRACE(::testing::Message() << c.count << " cells in " << c.columns << " columns");
        EXPECT_EQ(selector->GetWidth(), c.width);
        EXPECT_EQ(selector->GetHeight(), c.height);
        EXPECT_EQ(selector->GetRows(), c.rows);
        EXPECT_EQ(selector->GetColumnsUsed(), c.columnsUsed);
        EXPECT_EQ(WindowOf(*selector)->placed, (KitRect{0, 0, c.width, c.height}));
    }
    auto selector = Selector(48, 8, 8);
    EXPECT_EQ(selector->GetCellRect(0), (KitRect{1, 1, 9, 9}));
    // Cell 9 is in column 1 of row 1, so it starts at 1 + 9 = 10 both ways. The right and bottom
    // edges are exclusive.
    EXPECT_EQ(selector->GetCellRect(9), (KitRect{10, 10, 18, 18}));
    EXPECT_EQ(selector->GetCellRect(47), (KitRect{64, 46, 72, 54}));
    // One past the last cell gives an empty rectangle rather than a position outside the grid.
    EXPECT_EQ(selector->GetCellRect(48), KitRect{});
    EXPECT_EQ(selector->GetCaptionRect(), KitRect{});
    EXPECT_EQ(selector->GetMaxSelected(), 48);
    EXPECT_EQ(selector->GetComponentName(), u"CTarnUIAdvSelector");
    // A cell strip gives the cell size.
    const CBitmap strip(30, 10);
    // The strip's cells are 10 in size and replace the 8 passed in: 4 * 11 + 1 = 45.
    EXPECT_EQ(Selector(4, 8, 4, 6, nullptr, &strip)->GetWidth(), 45);
    // The columns change the layout too, and none is still one.
    selector->SetColumns(0);
    EXPECT_EQ(selector->GetColumns(), 1);
    EXPECT_EQ(selector->GetHeight(), 48 * 9 + 1);
    // In a single column, cell 9 is the tenth row and starts at 1 + 9 * 9 = 82.
    EXPECT_EQ(selector->GetCellRect(9), (KitRect{1, 82, 9, 90}));
}

TEST_F(SelectorTest, AClickTogglesTheCellUnderTheMouse) {
    auto selector = Selector(16, 8, 8);
    Click(*selector, 3);
    Click(*selector, 9);
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{3, 9}));
    EXPECT_EQ(selector->GetCurrentCell(), 9);
    // The second click on cell 3 turns it off, and the owner gets the same message as for turning
    // it on. An owner that needs the state has to ask the selector.
    Click(*selector, 3);
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{9}));
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifySelectorCell, 5, 3},
                                                      {kNotifySelectorCell, 5, 9},
                                                      {kNotifySelectorCell, 5, 3}}));
    // The lines between cells and the border belong to no cell.
    owner_.received.clear();
    // Cell 0 covers x = 1 to 8 and cell 1 starts at 10, so x = 9 is the line between them.
    selector->WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(9, 5));
    selector->WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(0, 0));
    EXPECT_TRUE(owner_.received.empty());
    // A double click is another click.
    const KitRect r = selector->GetCellRect(9);
    // Windows sends this message in place of the second button press, so ignoring it would lose
    // every other click of a fast series.
    selector->WindowProc(WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointLParam(r.left, r.top));
    EXPECT_FALSE(selector->IsSelected(9));
}

TEST_F(SelectorTest, ExclusiveWithKeepOneKeepsTheClickedCell) {
    auto selector = Selector(48, 8, 8);
    selector->SetExclusive(true, false, false, false);
    // Nothing was selected before, so cell 0 is chosen to meet the rule at once.
    selector->SetKeepOne(true);
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{0}));  // one is always selected
    Click(*selector, 12);
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{12}));
    owner_.received.clear();
    // The cell cannot go off while it is the last one, yet the owner is still told of the click.
    Click(*selector, 12);
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{12}));
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifySelectorCell, 5, 12}}));
    // Without keep one the selected cell goes off.
    selector->SetKeepOne(false);
    Click(*selector, 12);
    EXPECT_TRUE(SelectedCells(*selector).empty());
}

TEST_F(SelectorTest, TheMaximumRefusesMoreButStillNotifies) {
    auto selector = Selector(8, 8, 8);
    // The limit counts selected cells. Two are on after the next two clicks, so a third is refused
    // whether it comes from a click or from SetSelected.
    selector->SetMaxSelected(2);
    Click(*selector, 1);
    Click(*selector, 2);
    owner_.received.clear();
    Click(*selector, 3);
    selector->SetSelected(4, true, false, false, true);
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{1, 2}));
    EXPECT_EQ(owner_.received,
              (std::vector<Received>{{kNotifySelectorCell, 5, 3}, {kNotifySelectorCell, 5, 4}}));
    EXPECT_EQ(selector->GetSelectedCount(), 2);
    EXPECT_EQ(selector->GetFirstSelected(), 1);
    // The search includes the cell it starts from, so starting at 2 finds 2.
    EXPECT_EQ(selector->GetNextSelected(2), 2);
    // No selected cell is left from 3 on, and the search does not wrap round to 1. The 0 means
    // none was found; cell 0 is not selected here.
    EXPECT_EQ(selector->GetNextSelected(3), 0);
    // Never above the count.
    selector->SetMaxSelected(100);
    EXPECT_EQ(selector->GetMaxSelected(), 8);
}

TEST_F(SelectorTest, SetSelectedAndMarked) {
    auto selector = Selector(8, 8, 8);
    // Cells run from 0 to 7. An index outside that range changes nothing and sends nothing, even
    // with notification asked for.
    selector->SetSelected(8, true, false, false, true);  // out of range
    selector->SetSelected(-1, true, false, false, true);
    EXPECT_TRUE(owner_.received.empty());
    EXPECT_FALSE(selector->IsSelected(8));
    // The last argument decides whether the owner is told, so cell 2 goes on silently and only
    // cell 5 appears in the list below.
    selector->SetSelected(2, true, false, false, false);
    selector->SetSelected(5, true, false, false, true);
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{2, 5}));
    EXPECT_EQ(selector->GetCurrentCell(), 5);
    selector->SetSelected(5, true, false, false, true);  // unchanged: nothing
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifySelectorCell, 5, 5}}));
    // Exclusive clears the others first.
    selector->SetExclusive(true, false, false, true);
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{2}));
    EXPECT_EQ(owner_.received.back(), (Received{kNotifySelectorCell, 5, 2}));
    selector->SetSelected(6, true, false, false, false);
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{6}));

    selector->SetMarked(3, true, false);
    // Marks follow the same bounds as the selection: 9 is beyond the 8 cells and is dropped.
    selector->SetMarked(9, true, false);
    EXPECT_TRUE(selector->IsMarked(3));
    EXPECT_FALSE(selector->IsMarked(9));
    EXPECT_EQ(selector->CellColor(6), 0xCC6F31u);
    // A marked cell that is not selected gets a mix of the selected colour and 0, so it differs
    // from both a selected cell and a plain one.
    EXPECT_EQ(selector->CellColor(3), InterpolateColor(0xCC6F31, 0, 30, 100));
    EXPECT_EQ(selector->CellColor(4), 0u);
    EXPECT_EQ(selector->CellFrame(6), 1);
    EXPECT_EQ(selector->CellFrame(3), 0);
    // Disabling overrides the looks above: the selected cell takes the dark colour and the marked
    // one another frame. The selection itself is not what changes.
    selector->SetEnabled(false, false);
    EXPECT_EQ(selector->CellColor(6), selector->GetDarkColor());
    EXPECT_EQ(selector->CellFrame(3), 2);
}

TEST_F(SelectorTest, SetCellCountClearsTheSelection) {
    auto selector = Selector(16, 8, 8);
    selector->SetSelected(3, true, false, false, false);
    selector->SetMarked(4, true, false);
    selector->SetSelected(9, true, false, false, false);
    // Set above the coming count of 10, to show that a smaller count pulls the maximum down with
    // it.
    selector->SetMaxSelected(12);
    selector->SetCellCount(16);  // unchanged: kept
    EXPECT_EQ(SelectedCells(*selector), (std::vector<int>{3, 9}));
    // A real change of count drops selection, marks and current cell together, since the old
    // indices may no longer exist. Ten cells in 8 columns need two rows: 2 * 9 + 1 = 19.
    selector->SetCellCount(10);
    EXPECT_TRUE(SelectedCells(*selector).empty());
    EXPECT_FALSE(selector->IsMarked(4));
    EXPECT_EQ(selector->GetCurrentCell(), 0);
    EXPECT_EQ(selector->GetMaxSelected(), 10);
    EXPECT_EQ(selector->GetHeight(), 19);
    selector->SetCellCount(0);
    EXPECT_EQ(selector->GetCellCount(), 1);
    EXPECT_EQ(selector->GetWidth(), 10);
    // One cell of 12 with its two lines is 14 wide.
    selector->SetCellSize(12);
    EXPECT_EQ(selector->GetWidth(), 14);
}

TEST_F(SelectorTest, AGroupInModeTwoTakesTheSelectedCells) {
    auto a = Selector(16, 8, 8, 1);
    auto b = Selector(16, 8, 8, 2);
    auto single = Selector(16, 8, 8, 3);
    auto otherMode = Selector(16, 8, 8, 4);
    // Declared before otherOwner, so the selector is destroyed before the owner it refers to.
    OwnerWindow elsewhere;
    auto otherOwner = Selector(16, 8, 8, 6, &elsewhere);
    for (CTarnUIAdvSelector* s : {a.get(), b.get(), single.get(), otherOwner.get()}) {
        s->SetLinkGroup(3);
        s->SetLinkMode(2);
    }
    // This one shares group and mode with a, but can hold only one cell, so it shows what a copied
    // selection of two cells does to it.
    single->SetExclusive(true, true, false, false);
    // The same group number with another mode must not take part.
    otherMode->SetLinkGroup(3);
    otherMode->SetLinkMode(1);
    // These give a and b different cells before the click, so the result shows whether a linked
    // selection is merged or replaced.
    a->SetSelected(2, true, true, false, false);
    b->SetSelected(11, true, true, false, false);
    owner_.received.clear();
    Click(*a, 7);
    EXPECT_EQ(SelectedCells(*b), (std::vector<int>{2, 7, 11}));  // its own stay
    EXPECT_EQ(SelectedCells(*single), (std::vector<int>{7}));    // exclusive: the last one
    EXPECT_TRUE(SelectedCells(*otherMode).empty());
    EXPECT_TRUE(SelectedCells(*otherOwner).empty());
    // The clicked selector reports only cell 7, but each follower reports 2 and 7, because the
    // whole selection of a is carried over. Cell 11 of b goes to nobody: a follower does not pass
    // its own cells on.
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifySelectorCell, 1, 7},
                                                      {kNotifySelectorCell, 2, 2},
                                                      {kNotifySelectorCell, 2, 7},
                                                      {kNotifySelectorCell, 3, 2},
                                                      {kNotifySelectorCell, 3, 7}}));
    // Group 3 is in use by other selectors of the same owner, and no selector uses group 4.
    EXPECT_FALSE(a->IsLinkGroupFree(3));
    EXPECT_TRUE(a->IsLinkGroupFree(4));
    a->HighlightLinkGroup(true);
    EXPECT_TRUE(a->GetHighlight());
    EXPECT_TRUE(b->GetHighlight());
    EXPECT_FALSE(otherMode->GetHighlight());
    EXPECT_FALSE(otherOwner->GetHighlight());
}

TEST_F(SelectorTest, ALabelIsACentredTextWithoutFrame) {
    CTarnUIAdvLabel label(1, 0, 0, &owner_, 0x404040, nullptr, true);
    EXPECT_EQ(label.GetLabelStyle(), 0);
    EXPECT_EQ(label.GetTextFormat(), 37u);
    EXPECT_EQ(label.GetFrameStyle(), 0);
    EXPECT_EQ(label.GetComponentName(), u"CTarnUIAdvLabel");
    // Counted from here, because construction may already have invalidated the window.
    const int invalidated = WindowOf(label)->invalidated;
    label.SetLabelStyle(1, false);
    // Repeating the style must not repaint, so the two calls add up to a single invalidation.
    label.SetLabelStyle(1, false);
    EXPECT_EQ(WindowOf(label)->invalidated, invalidated + 1);
}

}  // namespace selector_test
