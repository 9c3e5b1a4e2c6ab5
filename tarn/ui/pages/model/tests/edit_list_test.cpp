/*
 * Drives the edit list without a real window, by calling its mouse, key and editor handlers
 * directly and comparing the log that RecordingList keeps. Most tests follow one path: select
 * rows, open an editor by a click, a key or an Edit call, end it, and look at the entries, the
 * selection and whether an editor is still open. With multi-row editing on, as the list starts, a
 * commit goes to the selected rows and not to the editor's row, so tests about a single cell
 * either turn it off or select that row first. Tables of cases make a new list for each case.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tarn/ui/pages/model/edit_list.h"
#include "tarn/ui/pages/model/tests/edit_list_fixture.h"

namespace tarn::ui::pages::edit_list_test {

using platform::ui::MK_CONTROL;
using platform::ui::MK_SHIFT;
using testing::RecordingList;
using testing::ScriptedPrompts;
using Log = std::vector<std::string>;

// Types text into the open text editor as keys and the window's text would.
void Type(CItemEdit& editor, const std::u16string& text) {
    // For a to z, subtracting 32 gives the capital, which is also the virtual-key code of that
    // letter.
    for (char16_t c : text) editor.OnKeyDown(c >= u'a' && c <= u'z' ? c - 32 : c, false);
    // The key calls put no characters into the editor here, so the text is appended by hand. "b"
    // typed after "a" gives "ab".
    editor.SetWindowText(editor.GetWindowText() + text);
}

TEST(EditListTest, PlainClickSelectsAndEditsExceptOnTheIcon) {
    struct Case {
        const char* name;
        bool dragEnabled;
        bool startSelected;
        bool onIcon;
        int column;
        Log expected;
        bool dragging;
    };
    const Case cases[] = {
        {"cell", true, false, false, 1, {"select 2", "edit 2,1"}, false},
        {"column 0 off the icon", true, false, false, 0, {"select 2", "edit 2,0"}, false},
        {"icon starts a drag", true, false, true, 0, {"select 2"}, true},
        {"icon without drag", false, false, true, 0, {"select 2"}, false},
        {"icon of a selected row without drag",
         false,
         true,
         true,
         0,
         {"select 2", "edit 2,0"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        RecordingList list(log);
        list.EnableDrag(c.dragEnabled);
        // Another row is selected first, so that the click has a selection to replace.
        list.Select({0});
        if (c.startSelected) list.Select({2});
        list.OnLButtonDown(0, c.onIcon ? list.Icon(2) : list.At(2, c.column));
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(list.Selected(), std::set<int>{2});
        EXPECT_EQ(list.GetItemState(2, LVIS_FOCUSED), LVIS_FOCUSED);
        EXPECT_EQ(list.IsDragging(), c.dragging);
        // Two entries mean that an "edit" followed the "select", and exactly then an editor must
        // be open.
        EXPECT_EQ(list.GetTextEditor() != nullptr, log.size() == 2);
    }
}

TEST(EditListTest, CtrlAndShiftClicks) {
    struct Case {
        const char* name;
        std::set<int> start;
        UINT flags;
        int row;  // -1: below the rows
        std::set<int> selected;
        // The row passed to OnSelectItem. It is the clicked row, or one still selected if the
        // click took the clicked row out, or -1 if none is left.
        int reported;
    };
    // Shift selects from the first selected row to the clicked one and drops the rest: with 0 and
    // 4 selected, a click on 2 leaves 0, 1 and 2.
    const Case cases[] = {
        {"ctrl adds", {1}, MK_CONTROL, 3, {1, 3}, 3},
        {"ctrl removes", {1, 3}, MK_CONTROL, 1, {3}, 3},
        {"ctrl removes the last", {2}, MK_CONTROL, 2, {}, -1},
        {"shift with none", {}, MK_SHIFT, 2, {2}, 2},
        {"shift down", {1}, MK_SHIFT, 3, {1, 2, 3}, 3},
        {"shift up", {3}, MK_SHIFT, 0, {0, 1, 2, 3}, 0},
        {"shift from the first", {0, 4}, MK_SHIFT, 2, {0, 1, 2}, 2},
        {"plain replaces", {1, 2}, 0, 3, {3}, 3},
        {"nothing hit", {1, 2}, 0, -1, {}, -1},
        {"ctrl on nothing", {1}, MK_CONTROL, -1, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        RecordingList list(log);
        list.Select(c.start);
        // Three pixels below the fifth and last row, so no row is hit.
        const POINT at = c.row >= 0 ? list.At(c.row, 1) : POINT{50, 5 * list.GetRowHeight() + 3};
        list.OnLButtonDown(c.flags, at);
        EXPECT_EQ(list.Selected(), c.selected);
        // Stops the case here if the log is empty, since front() on an empty vector is undefined.
        // Only the first entry is compared because a plain click adds an "edit" after it.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), "select " + std::to_string(c.reported));
        // Only a plain click opens an editor.
        EXPECT_EQ(list.GetTextEditor() != nullptr, c.flags == 0 && c.row >= 0);
    }
}

TEST(EditListTest, TextEditorKeys) {
    struct Case {
        const char* name;
        std::u16string typed;  // empty: only arrows pressed
        UINT key;
        bool shift;
        Log expected;
    };
    using platform::ui::VK_ESCAPE;
    using platform::ui::VK_RETURN;
    using platform::ui::VK_TAB;
    const Case cases[] = {
        {"enter commits", u"x", VK_RETURN, false, {"text 2,1 x"}},
        {"enter untyped cancels", u"", VK_RETURN, false, {"cancel 2,1"}},
        {"escape cancels", u"x", VK_ESCAPE, false, {"cancel 2,1"}},
        {"tab commits and moves on", u"x", VK_TAB, false, {"text 2,1 x", "select 3", "edit 3,1"}},
        {"shift tab commits and moves back",
         u"x",
         VK_TAB,
         true,
         {"text 2,1 x", "select 1", "edit 1,1"}},
        {"tab untyped cancels and moves on",
         u"",
         VK_TAB,
         false,
         {"cancel 2,1", "select 3", "edit 3,1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        RecordingList list(log);
        // Only the editor's own cell is to hear of the commit.
        list.SetMultiRowEditing(false);
        list.Select({2});
        list.EditText(u"", 2, 1, 0);
        CItemEdit& editor = *list.GetTextEditor();
        // Moving the caret does not count as a change: the untyped cases must still cancel.
        editor.OnKeyDown(platform::ui::VK_LEFT, false);
        editor.OnKeyDown(platform::ui::VK_HOME, false);
        if (!c.typed.empty()) Type(editor, c.typed);
        // This key closes the editor, and Tab opens one in another row, so the reference is not
        // used from here on.
        EXPECT_TRUE(editor.OnKeyDown(c.key, c.shift));
        EXPECT_EQ(log, c.expected);
        // A case with three entries is one where Tab ended the edit, selected a row and opened its
        // editor.
        const bool moved = c.expected.size() == 3;
        EXPECT_EQ(list.GetTextEditor() != nullptr, moved);
        if (moved) {
            EXPECT_EQ(list.Selected().size(), 1u);
        }
    }
}

TEST(EditListTest, LosingTheFocusCommitsOnlyAModifiedText) {
    Log log;
    RecordingList list(log);
    list.SetMultiRowEditing(false);
    // The same text is opened twice: left alone it ends as a cancel, and with a "b" typed it ends
    // as a commit.
    list.EditText(u"a", 1, 0, 0);
    list.GetTextEditor()->OnKillFocus();
    list.EditText(u"a", 1, 0, 0);
    Type(*list.GetTextEditor(), u"b");
    list.GetTextEditor()->OnKillFocus();
    EXPECT_EQ(log, (Log{"cancel 1,0", "text 1,0 ab"}));
    EXPECT_FALSE(list.IsEditing());
}

TEST(EditListTest, TabStopsAtTheEnds) {
    struct Case {
        const char* name;
        int row;
        bool shift;
        std::set<int> locked;
    };
    const Case cases[] = {
        {"tab on the last row", 4, false, {}},
        {"shift tab on the first row", 0, true, {}},
        {"tab before locked rows only", 2, false, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        RecordingList list(log);
        list.locked = c.locked;
        // Multi-row editing is still on, so the row must be selected for the commit to reach it.
        list.Select({c.row});
        list.EditText(u"", c.row, 1, 0);
        Type(*list.GetTextEditor(), u"v");
        list.GetTextEditor()->OnKeyDown(platform::ui::VK_TAB, c.shift);
        // The text is committed even though there is no row to go to. No "select" or "edit"
        // follows, and the selection stays.
        EXPECT_EQ(log, Log{"text " + std::to_string(c.row) + ",1 v"});
        EXPECT_FALSE(list.IsEditing());
        EXPECT_EQ(list.Selected(), std::set<int>{c.row});
    }
}

TEST(EditListTest, TabSkipsRowsThatCannotBeEdited) {
    Log log;
    RecordingList list(log);
    list.locked = {2, 3};
    list.Select({1});
    list.EditText(u"", 1, 2, 0);
    list.GetTextEditor()->OnKeyDown(platform::ui::VK_TAB, false);
    // Rows 2 and 3 are passed over without an entry of their own.
    EXPECT_EQ(log, (Log{"cancel 1,2", "select 4", "edit 4,2"}));
}

TEST(EditListTest, OneCommitReachesEverySelectedRow) {
    Log log;
    RecordingList list(log, 6);
    list.Select({1, 2, 3});
    list.EditText(u"", 2, 1, 0);
    Type(*list.GetTextEditor(), u"A");
    list.GetTextEditor()->OnKeyDown(platform::ui::VK_TAB, false);
    // The editor is in row 2, yet Tab goes on to row 4, the row after the last one that took the
    // commit. Going to row 3 would land in a row just written.
    EXPECT_EQ(log, (Log{"text 1,1 A", "text 2,1 A", "text 3,1 A", "select 4", "edit 4,1"}));
    ASSERT_NE(list.GetTextEditor(), nullptr);
    // The editor is asked for again because Tab has replaced the one typed into.
    EXPECT_EQ(list.GetTextEditor()->GetRow(), 4);
}

TEST(EditListTest, MultiRowCommitWithNothingSelectedReachesNobody) {
    Log log;
    RecordingList list(log);
    list.EditText(u"", 2, 1, 0);
    Type(*list.GetTextEditor(), u"A");
    list.GetTextEditor()->OnKeyDown(platform::ui::VK_RETURN, false);
    // Sets the value 7 at row 1, column 1. The selection decides who gets it: nobody here, and
    // rows 0 and 3 but not row 1 further down.
    list.SetCellValue(7, 1, 1);
    EXPECT_TRUE(log.empty());
    list.Select({0, 3});
    list.SetCellValue(7, 1, 1);
    EXPECT_EQ(log, (Log{"value 0,1 7", "value 3,1 7"}));
}

TEST(EditListTest, TextLimitCutsTheText) {
    Log log;
    RecordingList list(log);
    // The limit of 4 cuts the text the editor opens with, and also text set later.
    list.EditText(u"abcdef", 0, 0, 4);
    EXPECT_EQ(list.GetTextEditor()->GetWindowText(), u"abcd");
    list.GetTextEditor()->SetWindowText(u"123456");
    EXPECT_EQ(list.GetTextEditor()->GetWindowText(), u"1234");
}

TEST(EditListTest, DragCursorAndDrops) {
    struct Case {
        const char* name;
        std::set<int> selected;  // besides the source row 1
        int target;              // -1: below the last row
        CEditListCtrl::DragCursor cursor;
        Log expected;
        std::set<int> after;
    };
    using Cursor = CEditListCtrl::DragCursor;
    // A drop counts only on a row that is not selected, or below the rows. A release on another
    // selected row does nothing. On the source it acts as a plain click and leaves just that row
    // selected.
    const Case cases[] = {
        {"on an unselected row below", {}, 3, Cursor::Downward, {"drop 3"}, {1}},
        {"on an unselected row above", {}, 0, Cursor::Upward, {"drop 0"}, {1}},
        {"below the last row", {}, -1, Cursor::Downward, {"drop -1"}, {1}},
        {"on a selected row", {3}, 3, Cursor::Downward, {}, {1, 3}},
        {"back on the source", {3}, 1, Cursor::Downward, {"select 1"}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        RecordingList list(log);
        std::set<int> start = c.selected;
        // Row 1 is selected in every case, and the press on its icon starts the drag without
        // dropping the other selected rows.
        start.insert(1);
        list.Select(start);
        list.OnLButtonDown(0, list.Icon(1));
        ASSERT_TRUE(list.IsDragging());
        // Pass below the source first, so that every case has shown a cursor.
        list.OnMouseMove(0, list.At(2, 1));
        const POINT at = c.target >= 0 ? list.At(c.target, 1) : POINT{50, 200};
        list.OnMouseMove(0, at);
        // For a return to row 1 the table's cursor is not used: coming back up from row 2 must
        // show Upward.
        EXPECT_EQ(list.GetDragCursor(), c.target == 1 ? Cursor::Upward : c.cursor);
        if (c.target >= 0) {
            EXPECT_NE(list.GetItemState(c.target, LVIS_DROPHILITED), 0u);
        }
        // Row 2 was highlighted on the way and must lose that once the mouse has moved on.
        EXPECT_EQ(list.GetItemState(2, LVIS_DROPHILITED), 0u);
        // Clears what the press and the moves logged, so that the expected entries are those of
        // the release alone.
        log.clear();
        list.OnLButtonUp(0, at);
        EXPECT_FALSE(list.IsDragging());
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(list.Selected(), c.after);
        // After the drop this gives the row dropped on, or -1 below the rows, and not row 1 where
        // the drag began.
        EXPECT_EQ(list.GetDragSourceRow(), c.target);
    }
}

TEST(EditListTest, ListKeysReachTheList) {
    using namespace platform::ui;
    Log log;
    RecordingList list(log);
    // F2 and Tab with nothing selected: swallowed, no edit.
    EXPECT_TRUE(list.PreTranslateKey(WM_KEYDOWN, VK_F2, MakeKeyLParam(0x3C, 1, false)));
    EXPECT_TRUE(log.empty());
    list.Select({3, 4});
    // With two rows selected, F2 edits column 0 of the first of them.
    EXPECT_TRUE(list.PreTranslateKey(WM_KEYDOWN, VK_F2, MakeKeyLParam(0x3C, 1, false)));
    // The key's release is swallowed too and starts no second edit, so the log holds one entry.
    EXPECT_TRUE(list.PreTranslateKey(WM_KEYUP, VK_F2, MakeKeyLParam(0x3C, 1, true)));
    EXPECT_EQ(log, Log{"edit 3,0"});
    // Tab while the text editor is open is the editor's.
    EXPECT_TRUE(list.PreTranslateKey(WM_KEYDOWN, VK_TAB, MakeKeyLParam(0x0F, 1, false)));
    EXPECT_EQ(log.size(), 1u);
    list.GetTextEditor()->OnKeyDown(VK_ESCAPE, false);
    // With the editor closed, Tab in the list starts the same edit as F2.
    EXPECT_TRUE(list.PreTranslateKey(WM_KEYDOWN, VK_TAB, MakeKeyLParam(0x0F, 1, false)));
    EXPECT_EQ(log.back(), "edit 3,0");
    list.GetTextEditor()->OnKeyDown(VK_ESCAPE, false);
    // The arrows of the navigation block move the selection; other keys go on.
    log.clear();
    // Down moves on from the focused row, 3, to row 4, which then is the only one selected.
    list.SetItemState(3, LVIS_FOCUSED, LVIS_FOCUSED);
    // The 0x100 above the scan code 0x50 marks an extended key, which tells the arrow from the
    // number pad's 2.
    EXPECT_TRUE(list.PreTranslateKey(WM_KEYDOWN, VK_DOWN, MakeKeyLParam(0x150, 1, false)));
    EXPECT_EQ(log, Log{"select 4"});
    EXPECT_EQ(list.Selected(), std::set<int>{4});
    // FALSE leaves the key to the normal handling.
    EXPECT_FALSE(list.PreTranslateKey(WM_KEYDOWN, 'A', MakeKeyLParam(0x1E, 1, false)));
}

TEST(EditListTest, ListEditorCommitsTheChosenEntry) {
    Log log;
    RecordingList list(log);
    list.SetMultiRowEditing(false);
    const CItemCombo::Items items = {{u"one", 11}, {u"two", 22}};
    // The index -1 opens the list with no entry chosen, and closing it then reports neither a
    // commit nor a cancel.
    list.EditList(items, -1, 1, 2);
    CItemCombo* editor = list.GetListEditor();
    EXPECT_TRUE(list.IsEditing());
    editor->OnCloseUp();  // nothing chosen
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(list.IsEditing());
    // The pointer is still good because the list keeps this editor after closing it. A late loss
    // of focus must not report anything.
    editor->OnKillFocus();  // hidden: says nothing
    list.EditList(items, 1, 3, 2);
    EXPECT_EQ(list.GetListEditor(), editor);  // reused
    editor->OnKeyDown(platform::ui::VK_RETURN);
    list.EditList(items, 0, 4, 2);
    editor->OnKeyDown(platform::ui::VK_ESCAPE);
    EXPECT_EQ(log, (Log{"list 3,2 1 22", "cancel list 4,2"}));
}

TEST(EditListTest, ComboCommitsTypedOrChosenText) {
    Log log;
    RecordingList list(log);
    list.SetMultiRowEditing(false);
    list.EditCombo(u"x", {u"alpha", u"beta"}, 1, 1);
    // Choosing entry 1 replaces the text "x" with "beta", which is what the close commits.
    list.GetComboEditor()->SetCurSel(1);
    list.GetComboEditor()->OnCloseUp();
    list.EditCombo(u"x", {u"alpha", u"beta"}, 2, 1);
    // The text need not be one of the entries.
    list.GetComboEditor()->SetWindowText(u"typed");
    list.GetComboEditor()->OnKeyDown(platform::ui::VK_RETURN);
    list.EditCombo(u"x", {u"alpha"}, 3, 1);
    list.GetComboEditor()->OnKeyDown(platform::ui::VK_ESCAPE);
    EXPECT_EQ(log, (Log{"combo 1,1 beta", "combo 2,1 typed", "cancel combo 3,1"}));
    // Unlike the list editor, this one is gone once it has closed.
    EXPECT_EQ(list.GetComboEditor(), nullptr);
}

TEST(EditListTest, DateEditorLeavesKeysToAnOpenCalendar) {
    Log log;
    RecordingList list(log);
    list.SetMultiRowEditing(false);
    list.EditDate({2024, 2, 29}, 1, 1);
    CItemDate* date = list.GetDateEditor();
    date->OnDropDown();
    // FALSE leaves Escape to the open calendar. The loss of focus just below is ignored for the
    // same reason, so the edit goes on until the calendar closes.
    EXPECT_FALSE(date->OnKeyDown(platform::ui::VK_ESCAPE));
    date->OnKillFocus();
    EXPECT_TRUE(log.empty());
    date->SetDate({2025, 3, 1});
    date->OnCloseUp();
    EXPECT_EQ(list.GetDateEditor(), nullptr);
    list.EditDate({2023, 2, 29}, 2, 1);  // no such day: nothing committed
    // 2023 has no 29 February, so Enter logs neither a commit nor a cancel, and the row 2 edit
    // does not appear in the expected log.
    list.GetDateEditor()->OnKeyDown(platform::ui::VK_RETURN);
    list.EditDate({2023, 2, 28}, 3, 1);
    list.GetDateEditor()->OnKeyDown(platform::ui::VK_ESCAPE);
    EXPECT_EQ(log, (Log{"date 1,1 2025-3-1", "cancel date 3,1"}));
}

TEST(EditListTest, ColorMenu) {
    std::array<COLORREF, 16> palette{};
    // Entry i is the grey with i in all three channels; entry 5 is 0x050505, or 328965 in the log.
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = 0x010101 * static_cast<COLORREF>(i);
    struct Case {
        const char* name;
        UINT command;
        std::optional<COLORREF> dialog;
        Log expected;
    };
    // A dismissed menu reports nothing at all, while a cancelled colour dialog reports a cancel.
    const Case cases[] = {
        {"first item", kColorFirstItem, {}, {"color 2,1 0 1"}},
        {"palette entry 5", kColorPalette + 5, {}, {"color 2,1 328965 0"}},
        {"more, chosen", kColorMore, 0x123456, {"color 2,1 1193046 0"}},
        {"more, cancelled", kColorMore, std::nullopt, {"cancel color 2,1"}},
        {"dismissed", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        RecordingList list(log);
        list.SetMultiRowEditing(false);
        // Made anew for each case, so that no answer or record carries over. The queued colour
        // stays unused unless the dialog opens.
        ScriptedPrompts prompts;
        prompts.commands.push_back(c.command);
        prompts.colors.push_back(c.dialog);
        list.EditColor(0xABCDEF, 2, 1, u"None", &palette);
        EXPECT_EQ(log, c.expected);
        ASSERT_EQ(prompts.menus.size(), 1u);
        const auto& items = prompts.menus[0].Items();
        // The first item, 16 palette entries and "More..." make 18, so palette entry i is item i +
        // 1.
        ASSERT_EQ(items.size(), 18u);
        EXPECT_EQ(items[0].id, kColorFirstItem);
        EXPECT_EQ(items[0].text, u"None");
        EXPECT_EQ(items[1].id, kColorPalette);
        EXPECT_EQ(items[16].swatch, palette[15]);
        EXPECT_EQ(items[17].id, kColorMore);
        EXPECT_EQ(items[17].text, u"More...");
        // The menu opens at the cell's top-left corner.
        EXPECT_EQ(prompts.menuPoints[0].x, list.GetCellRect(2, 1).left);
        EXPECT_EQ(prompts.menuPoints[0].y, list.GetCellRect(2, 1).top);
        if (c.command == kColorMore) {
            ASSERT_EQ(prompts.colorsAsked.size(), 1u);
            EXPECT_EQ(prompts.colorsAsked[0].initial, 0xABCDEFu);
            // Compares addresses: the dialog is handed the caller's own palette and not a copy.
            EXPECT_EQ(prompts.colorsAsked[0].customColors, palette.data());
        }
    }
}

TEST(EditListTest, ColorWithoutMenuOpensTheDialogForEverySelectedRow) {
    Log log;
    RecordingList list(log);
    list.Select({0, 3});
    ScriptedPrompts prompts;
    prompts.colors.push_back(0xFF);
    // An empty first item and no palette mean no menu. One queued colour serves both rows, so the
    // dialog is asked once. Row 2 is not selected and gets nothing.
    list.EditColor(0, 2, 1, u"", nullptr);
    EXPECT_TRUE(prompts.menus.empty());
    EXPECT_EQ(log, (Log{"color 0,1 255 0", "color 3,1 255 0"}));
}

// A list whose page goes while a modified text is open must hear nothing more of it.
class FakeWindow final : public IEditListWindow {
public:
    // Only the editor counts and the detach are recorded; the other calls do nothing.
    void Redraw() override {}
    void ShowEditor(CItemEditor&) override { ++shown; }
    void HideEditor(CItemEditor&) override { ++hidden; }
    void SetCapture(bool) override {}
    void SetDragCursor(bool) override {}
    // The offset keeps screen and client coordinates apart.
    POINT ClientToScreen(POINT p) const override { return POINT{p.x + 1000, p.y + 500}; }
    const void* Handle() const override { return this; }
    void TakeFocus() override {}
    void Detach() override { detached = true; }
    int shown = 0, hidden = 0;
    bool detached = false;
};

TEST(EditListTest, ReleasedWithAModifiedEditorCallsNothingBack) {
    Log log;
    // Declared before the list, because the list still calls it while being destroyed.
    FakeWindow window;
    auto list = std::make_unique<RecordingList>(log);
    list->SetWindow(&window);
    list->EditText(u"a", 1, 0, 0);
    Type(*list->GetTextEditor(), u"changed");
    // Opens a second editor while the changed text is uncommitted, so the list goes with edits of
    // two kinds begun.
    list->EditDate({2024, 1, 1}, 2, 0);
    list.reset();
    EXPECT_TRUE(log.empty());
    // Both editors were shown, and each show must be matched by a hide by the time the list is
    // gone.
    EXPECT_EQ(window.shown, 2);
    EXPECT_EQ(window.hidden, 2);
    EXPECT_TRUE(window.detached);
}

TEST(EditListTest, CellRectanglesAndHits) {
    Log log;
    RecordingList list(log);
    // With rows of 20 pixels, row n begins at 20 x n, less the vertical scroll.
    list.SetRowHeight(20);
    // The 16 pixels of the icon and 4 more.
    EXPECT_EQ(list.GetCellRect(1, 0).left, 20);  // after the icon
    EXPECT_EQ(list.GetCellRect(1, 0).right, 100);
    EXPECT_EQ(list.GetCellRect(1, 2).left, 200);
    EXPECT_EQ(list.GetCellRect(1, 2).top, 20);
    list.SetScrollX(30);
    EXPECT_EQ(list.GetCellRect(1, 2).left, 170);
    // Scrolled by 30, x = 175 is 205 in the list, in the third column; y = 45 is in the row from
    // 40 to 60.
    const auto hit = list.HitTest(POINT{175, 45});
    EXPECT_EQ(hit.row, 2);
    EXPECT_EQ(hit.column, 2);
    EXPECT_FALSE(hit.onIcon);
    // x = 10 is 40 in the list: still column 0, but beyond the 16-pixel icon.
    EXPECT_EQ(list.HitTest(POINT{10, 45}).column, 0);
    EXPECT_FALSE(list.HitTest(POINT{10, 45}).onIcon);  // scrolled past the icon
    list.SetScrollX(0);
    EXPECT_TRUE(list.HitTest(POINT{10, 45}).onIcon);
    list.SetScrollY(30);
    // Row 2 begins at 40, less 30 scrolled.
    EXPECT_EQ(list.GetCellRect(2, 0).top, 10);
    EXPECT_EQ(list.HitTest(POINT{10, 5}).row, 1);
    // 120 + 30 = 150 lies below the five rows, which end at 100.
    EXPECT_EQ(list.HitTest(POINT{10, 120}).row, -1);
}

}  // namespace tarn::ui::pages::edit_list_test
