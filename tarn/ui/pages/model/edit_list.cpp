/*
 * Keeps an editable multi-column list apart from its window: rows, columns, selection, dragging
 * and the in-place editors live here, and an attached IEditListWindow draws them. A click or key
 * leads to EditCell, which a derived list overrides to open an editor for the cell. The editor
 * reports its end as a WM_COMMAND through WindowProc, whose handlers copy the cell and value out,
 * close or hide the editor, and only then call an OnEndEdit or OnCancelEdit hook. With multiRow_
 * set, an editor's commit goes to the selected rows instead of the edited one. The default hooks
 * do nothing, so a derived list must store the committed value itself.
 */
#include "tarn/ui/pages/model/edit_list.h"

#include <algorithm>
#include <optional>

#include "platform/registry/registry.h"
#include "platform/ui/prompts.h"

namespace tarn::ui::pages {

using platform::ui::WM_COMMAND;

namespace {

constexpr std::u16string_view kSettingsKey = u"Software\\Corvane\\Tarn\\Settings";
constexpr std::u16string_view kLastBrowsed = u"Last Edit Path Browsed";
// The 0x100 bit marks an extended key, so 0x148 and 0x150 match the separate arrow keys and not
// the 8 and 2 of the numeric pad, which send 0x48 and 0x50 without it.
constexpr UINT kScanUp = 0x148;
constexpr UINT kScanDown = 0x150;
constexpr UINT kScanTab = 0x0F;
constexpr UINT kScanF2 = 0x3C;

// Packs a notification as WM_COMMAND carries it, id in the low word and code in the high word,
// which WindowProc splits again. Id 5 with code 2 gives 0x20005.
WPARAM Command(UINT id, UINT code) {
    return static_cast<WPARAM>((id & 0xFFFF) | ((code & 0xFFFF) << 16));
}

}  // namespace

// Month is checked before it indexes kDays, so a month of 0 or 13 cannot read outside the table.
// 29 February passes for 2000, divisible by 400, but not for 1900, divisible by 100 only.
bool ListDate::IsValid() const {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Runs the list's handler at once, not later. For the text, edit-combo and date editors that
// handler destroys the editor before this returns, so a caller must not touch its own members
// after Notify.
void CItemEditor::Notify(UINT code) {
    list_.WindowProc(WM_COMMAND, Command(id_, code), 0);
}

// ---- the editors -----------------------------------------------------------------------------

CItemEdit::CItemEdit(CEditListCtrl& list, int row, int column, std::u16string text, int limit)
    : CItemEditor(list, kItemEditId, row, column), limit_(std::max(limit, 0)) {
    // Goes through SetWindowText so that the initial text is cut to the limit too. A limit of 0,
    // or a negative one raised to 0, means no limit.
    SetWindowText(text);
}

// With a limit of 4, "Master" is kept as "Mast". modified_ stays as it was, so text set from code
// does not by itself turn a later Enter or focus loss into a commit.
void CItemEdit::SetWindowText(std::u16string_view text) {
    if (limit_ > 0 && text.size() > static_cast<size_t>(limit_)) text = text.substr(0, limit_);
    text_ = text;
}

// Returns true when the key ended the edit and false when the edit goes on. Editing is tracked by
// keys, not by comparing text: a key outside the list below sets modified_, even if it leaves the
// text as it was.
bool CItemEdit::OnKeyDown(UINT virtualKey, bool shift) {
    using namespace platform::ui;
    switch (virtualKey) {
        case VK_RETURN:
            // Unchanged text is cancelled rather than committed; with several rows selected, a
            // commit would otherwise copy the edited row's text over all of them.
            Notify(modified_ ? kEditCommit : kEditCancel);
            return true;
        case VK_ESCAPE:
            Notify(kEditCancel);
            return true;
        case VK_TAB:
            if (modified_)
                Notify(shift ? kEditCommitPrevious : kEditCommitNext);
            else
                Notify(shift ? kEditCancelPrevious : kEditCancelNext);
            return true;
        // Modifier, caret and lock keys do not alter the text, so they must not mark it as
        // modified.
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_NUMLOCK:
        case VK_SCROLL:
            return false;
        default:
            modified_ = true;
            return false;
    }
}

// Leaving the field ends the edit the way Enter does: typed text is kept, an untouched field is
// cancelled.
void CItemEdit::OnKillFocus() {
    Notify(modified_ ? kEditCommit : kEditCancel);
}

void CItemCombo::OnCloseUp() {
    Notify(kComboCommit);
}

bool CItemCombo::OnKeyDown(UINT virtualKey) {
    if (virtualKey == platform::ui::VK_RETURN) {
        Notify(kComboCommit);
        return true;
    }
    if (virtualKey == platform::ui::VK_ESCAPE) {
        Notify(kComboCancel);
        return true;
    }
    return false;
}

// This editor is hidden after use, not destroyed, so it can still be called when no edit is open;
// visible_ tells the two cases apart.
void CItemCombo::OnKillFocus() {
    if (visible_) Notify(kComboCommit);
}

CItemEditCombo::CItemEditCombo(CEditListCtrl& list, int row, int column, std::u16string text,
                               std::vector<std::u16string> items)
    : CItemEditor(list, kItemEditComboId, row, column),
      text_(std::move(text)),
      items_(std::move(items)) {}

bool CItemEditCombo::OnKeyDown(UINT virtualKey) {
    if (virtualKey == platform::ui::VK_RETURN) {
        Notify(kEditComboCommit);
        return true;
    }
    if (virtualKey == platform::ui::VK_ESCAPE) {
        Notify(kEditComboCancel);
        return true;
    }
    return false;
}

// Drops the selection because OnComboCommand prefers the selected item's text; a stale index would
// win over the text set here.
void CItemEditCombo::SetWindowText(std::u16string_view text) {
    text_ = text;
    selection_ = -1;
}

// An index out of range clears the selection but leaves the text, which then becomes the value to
// commit.
void CItemEditCombo::SetCurSel(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        selection_ = -1;
        return;
    }
    selection_ = index;
    text_ = items_[index];
}

void CItemDate::OnCloseUp() {
    // Must be cleared before Notify, because the commit destroys this editor.
    droppedDown_ = false;
    Notify(kDateCommit);
}

bool CItemDate::OnKeyDown(UINT virtualKey) {
    // While the calendar is down, Enter and Escape are left to it and do not end the edit; its
    // closing commits through OnCloseUp.
    if (droppedDown_) return false;
    if (virtualKey == platform::ui::VK_RETURN) {
        Notify(kDateCommit);
        return true;
    }
    if (virtualKey == platform::ui::VK_ESCAPE) {
        Notify(kDateCancel);
        return true;
    }
    return false;
}

// Losing the focus to the dropped-down calendar is not the end of the edit, so nothing is
// committed until it has closed.
void CItemDate::OnKillFocus() {
    if (!droppedDown_) Notify(kDateCommit);
}

// ---- the list: rows, columns and geometry ---------------------------------------------------

CEditListCtrl::~CEditListCtrl() {
    // The editors go first, while window_ is still set, because CloseEditor has to tell the window
    // to hide each of them.
    CloseAllEditors();
    if (window_ != nullptr) window_->Detach();
    window_ = nullptr;
}

// Open editors are shown in the old window, so they are closed before the pointer changes. Their
// edits end without a commit or cancel hook, and the old window is not sent Detach from here.
void CEditListCtrl::SetWindow(IEditListWindow* window) {
    if (window == window_) return;
    CloseAllEditors();
    window_ = window;
}

void CEditListCtrl::Redraw() {
    if (window_ != nullptr) window_->Redraw();
}

int CEditListCtrl::InsertColumn(int index, std::u16string_view title, int format, int width) {
    index = std::clamp(index, 0, GetColumnCount());
    columns_.insert(columns_.begin() + index, Column{std::u16string(title), width, format});
    // A row holds texts only up to the last cell that was set. Inserting at 1 turns {A, B} into
    // {A, empty, B}; inserting at 2 leaves it alone, since a missing cell already reads as empty.
    for (Row& row : rows_)
        if (static_cast<int>(row.texts.size()) > index)
            row.texts.insert(row.texts.begin() + index, std::u16string());
    Redraw();
    return index;
}

bool CEditListCtrl::DeleteColumn(int index) {
    if (index < 0 || index >= GetColumnCount()) return false;
    columns_.erase(columns_.begin() + index);
    for (Row& row : rows_)
        if (static_cast<int>(row.texts.size()) > index) row.texts.erase(row.texts.begin() + index);
    Redraw();
    return true;
}

int CEditListCtrl::InsertItem(int row, std::u16string_view text) {
    // A row past the end appends and a negative one goes to the front, so the caller should use
    // the returned index and not the one it passed.
    row = std::clamp(row, 0, GetItemCount());
    Row added;
    added.texts.emplace_back(text);
    rows_.insert(rows_.begin() + row, std::move(added));
    Redraw();
    return row;
}

bool CEditListCtrl::DeleteItem(int row) {
    if (!ValidRow(row)) return false;
    rows_.erase(rows_.begin() + row);
    Redraw();
    return true;
}

void CEditListCtrl::DeleteAllItems() {
    rows_.clear();
    dragHover_ = -1;
    Redraw();
}

bool CEditListCtrl::SetItemText(int row, int column, std::u16string_view text) {
    if (!ValidRow(row) || column < 0) return false;
    std::vector<std::u16string>& texts = rows_[row].texts;
    // Cells are created on demand: setting column 3 of a row with one text grows it to four, the
    // ones between being empty. The column is not compared with the column count, so texts may be
    // set before their column exists.
    if (static_cast<int>(texts.size()) <= column) texts.resize(column + 1);
    texts[column] = text;
    Redraw();
    return true;
}

std::u16string CEditListCtrl::GetItemText(int row, int column) const {
    if (!ValidRow(row) || column < 0) return {};
    const std::vector<std::u16string>& texts = rows_[row].texts;
    return column < static_cast<int>(texts.size()) ? texts[column] : std::u16string();
}

bool CEditListCtrl::SetItemData(int row, DWORD_PTR data) {
    if (!ValidRow(row)) return false;
    rows_[row].data = data;
    return true;
}

DWORD_PTR CEditListCtrl::GetItemData(int row) const {
    return ValidRow(row) ? rows_[row].data : 0;
}

// Changes just the bits in mask. State LVIS_SELECTED with a mask of selected and focused selects
// the row and takes its focus away. OnSelectItem is not called from here; callers that act for the
// user do that themselves.
bool CEditListCtrl::SetItemState(int row, UINT state, UINT mask) {
    if (!ValidRow(row)) return false;
    // One row at most has the focus.
    if ((mask & state & LVIS_FOCUSED) != 0)
        for (Row& other : rows_) other.state &= ~LVIS_FOCUSED;
    rows_[row].state = (rows_[row].state & ~mask) | (state & mask);
    Redraw();
    return true;
}

UINT CEditListCtrl::GetItemState(int row, UINT mask) const {
    return ValidRow(row) ? rows_[row].state & mask : 0;
}

std::vector<int> CEditListCtrl::GetSelectedRows() const {
    std::vector<int> selected;
    for (int r = 0; r < GetItemCount(); ++r)
        if (IsSelected(r)) selected.push_back(r);
    return selected;
}

int CEditListCtrl::GetFirstSelected() const {
    for (int r = 0; r < GetItemCount(); ++r)
        if (IsSelected(r)) return r;
    return -1;
}

void CEditListCtrl::SetRowHeight(int height) {
    // At least 1, because HitTest divides by the row height.
    rowHeight_ = std::max(height, 1);
    Redraw();
}

void CEditListCtrl::ShowHeader(bool shown) {
    showHeader_ = shown;
    Redraw();
}

// Gives the cell in window coordinates, after scrolling. With a header of 20, rows of 16 and
// scrollY_ 10, row 3 starts at 20 + 48 - 10 = 58 and ends at 74. An unknown column gives an empty
// rectangle; the row is not checked.
RECT CEditListCtrl::GetCellRect(int row, int column) const {
    RECT r{0, 0, 0, 0};
    if (column < 0 || column >= GetColumnCount()) return r;
    r.top = GetHeaderHeight() + row * rowHeight_ - scrollY_;
    r.bottom = r.top + rowHeight_;
    int left = 0;
    for (int c = 0; c < column; ++c) left += columns_[c].width;
    r.left = left;
    r.right = left + columns_[column].width;
    // Column 0 gives up its left part to the row image and a gap of 4; its right edge stays where
    // it was.
    if (column == 0 && imageWidth_ > 0) r.left = imageWidth_ + 4;
    r.left -= scrollX_;
    r.right -= scrollX_;
    return r;
}

// The reverse of GetCellRect: with the same header of 20, rows of 16 and scrollY_ 10, y 60 becomes
// 60 - 20 + 10 = 50, and 50 / 16 is row 3. A point right of the last column still returns its row,
// but no column.
CEditListCtrl::HitTestInfo CEditListCtrl::HitTest(POINT point) const {
    HitTestInfo hit;
    // Tested before scrolling is added, since a point on the header of a scrolled list would
    // otherwise land on a row hidden beneath it.
    if (point.y < GetHeaderHeight() || point.x < 0) return hit;
    const int y = point.y - GetHeaderHeight() + scrollY_;
    const int row = y / rowHeight_;
    if (!ValidRow(row)) return hit;
    hit.row = row;
    const int x = point.x + scrollX_;
    int left = 0;
    for (int c = 0; c < GetColumnCount(); ++c) {
        if (x < left + columns_[c].width) {
            hit.column = c;
            // The same image width plus 4 that GetCellRect leaves out of column 0, so the icon
            // area and the text cell meet without overlapping.
            hit.onIcon = c == 0 && imageWidth_ > 0 && x < imageWidth_ + 4;
            break;
        }
        left += columns_[c].width;
    }
    return hit;
}

// ---- selection and drag ---------------------------------------------------------------------

void CEditListCtrl::ClearSelection(bool focusToo) {
    const UINT mask = LVIS_SELECTED | (focusToo ? LVIS_FOCUSED : 0);
    for (Row& row : rows_) row.state &= ~mask;
    Redraw();
}

void CEditListCtrl::SelectOnly(int row) {
    // The old focus bit may stay for the moment, as SetItemState takes it from the other rows when
    // it gives the focus to this one.
    ClearSelection(false);
    SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Ctrl toggles a row, Shift selects a range, and both return before the part that edits or drags.
// A click off the rows clears selection and focus and reports row -1.
void CEditListCtrl::OnLButtonDown(UINT flags, POINT point) {
    if (window_ != nullptr) window_->TakeFocus();
    const HitTestInfo hit = HitTest(point);
    const UINT both = LVIS_SELECTED | LVIS_FOCUSED;
    if (hit.row < 0) {
        ClearSelection(true);
        OnSelectItem(-1);
        return;
    }
    if ((flags & platform::ui::MK_CONTROL) != 0) {
        if (IsSelected(hit.row)) {
            SetItemState(hit.row, 0, both);
            OnSelectItem(GetFirstSelected());
        } else {
            SetItemState(hit.row, both, both);
            OnSelectItem(hit.row);
        }
        return;
    }
    if ((flags & platform::ui::MK_SHIFT) != 0) {
        // The range starts at the topmost selected row, not at the focused one. With rows 2 and 5
        // selected, a Shift-click on 4 leaves 2 to 4 selected and drops 5. With no selection it
        // just adds the clicked row.
        const int first = GetFirstSelected();
        if (first >= 0) {
            ClearSelection(true);
            for (int r = std::min(first, hit.row); r <= std::max(first, hit.row); ++r)
                rows_[r].state |= LVIS_SELECTED;
        }
        SetItemState(hit.row, both, both);
        OnSelectItem(hit.row);
        return;
    }
    // A plain click on a selected row keeps the other rows selected, so that a multi-row edit or a
    // drag can apply to all of them.
    const bool wasSelected = IsSelected(hit.row);
    if (!wasSelected) ClearSelection(false);
    SetItemState(hit.row, both, both);
    OnSelectItem(hit.row);
    if (hit.column < 0) return;
    // Beside the icon a single click edits the cell. On the icon it starts a drag when dragging is
    // enabled; otherwise it edits column 0, but only if the row was selected before this click.
    if (!hit.onIcon) {
        EditCell(hit.row, hit.column);
    } else if (dragEnabled_) {
        dragging_ = true;
        dragSource_ = dragHover_ = hit.row;
        if (window_ != nullptr) window_->SetCapture(true);
    } else if (wasSelected) {
        EditCell(hit.row, 0);
    }
}

void CEditListCtrl::OnMouseMove(UINT, POINT point) {
    // OnLButtonUp leaves the drop highlight on the last row under the cursor; the first move after
    // the drag removes it here.
    if (!dragging_) {
        if (ValidRow(dragHover_) && GetItemState(dragHover_, LVIS_DROPHILITED) != 0)
            SetItemState(dragHover_, 0, LVIS_DROPHILITED);
        return;
    }
    const int row = HitTest(point).row;
    if (row != dragHover_) {
        if (row >= 0) SetItemState(row, LVIS_DROPHILITED, LVIS_DROPHILITED);
        if (ValidRow(dragHover_)) SetItemState(dragHover_, 0, LVIS_DROPHILITED);
        dragHover_ = row;
    }
    // Below the last row counts as below the source row.
    const bool downward =
        row >= 0 ? row > dragSource_
                 : point.y - GetHeaderHeight() + scrollY_ >= GetItemCount() * rowHeight_;
    // From source row 2, row 4 is downward, and so is the space below the last row; the source row
    // itself and the space above the rows count as upward. The window is told only when the
    // direction changes.
    const DragCursor cursor = downward ? DragCursor::Downward : DragCursor::Upward;
    if (cursor != dragCursor_) {
        dragCursor_ = cursor;
        if (window_ != nullptr) window_->SetDragCursor(downward);
    }
}

void CEditListCtrl::OnLButtonUp(UINT, POINT point) {
    if (!dragging_) return;
    dragging_ = false;
    dragCursor_ = DragCursor::None;
    if (window_ != nullptr) window_->SetCapture(false);
    const int row = HitTest(point).row;
    // Released where it began, the drag was just a click, so the selection that the button press
    // had kept is now reduced to this row.
    if (row == dragSource_) {
        ClearSelection(false);
        SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        OnSelectItem(row);
        return;
    }
    dragSource_ = row;
    // A drop onto a selected row is ignored, since that row belongs to the dragged selection. A
    // release off the rows goes on to OnDropItems as -1.
    if (row >= 0 && IsSelected(row)) return;
    OnDropItems(row);
}

// ---- keys -----------------------------------------------------------------------------------

bool CEditListCtrl::PreTranslateKey(UINT message, UINT virtualKey, LPARAM lParam) {
    using namespace platform::ui;
    // Returning true swallows the key. Key-up is swallowed along with key-down for the handled
    // keys, but only key-down acts.
    if (message != WM_KEYDOWN && message != WM_KEYUP) return false;
    const UINT scan = KeyScanCode(lParam);
    if (scan == kScanUp || scan == kScanDown) {
        if (message == WM_KEYDOWN) OnKeyDown(virtualKey);
        return true;
    }
    // Comes before the general Tab case, which would start a new edit in column 0 and discard the
    // text being typed.
    if (scan == kScanTab && textEditor_ != nullptr) return true;
    if (scan == kScanTab || scan == kScanF2) {
        const int first = GetFirstSelected();
        if (message == WM_KEYDOWN && first >= 0) EditCell(first, 0);
        return true;
    }
    return false;
}

bool CEditListCtrl::OnKeyDown(UINT virtualKey) {
    using namespace platform::ui;
    if (virtualKey != VK_UP && virtualKey != VK_DOWN) return false;
    if (rows_.empty()) return true;
    int focused = -1;
    for (int r = 0; r < GetItemCount(); ++r)
        if (GetItemState(r, LVIS_FOCUSED) != 0) focused = r;
    const int step = virtualKey == VK_UP ? -1 : 1;
    // Without a focused row either arrow goes to row 0. At the ends the row stays: with 5 rows,
    // Down on row 4 selects 4 again and still reports it.
    const int target = focused < 0 ? 0 : std::clamp(focused + step, 0, GetItemCount() - 1);
    SelectOnly(target);
    for (int r = 0; r < GetItemCount(); ++r)
        if (GetItemState(r, LVIS_SELECTED | LVIS_FOCUSED) == (LVIS_SELECTED | LVIS_FOCUSED)) {
            OnSelectItem(r);
            break;
        }
    return true;
}

// ---- editors --------------------------------------------------------------------------------

template <class Editor>
void CEditListCtrl::CloseEditor(std::unique_ptr<Editor>& editor) {
    if (editor == nullptr) return;
    // The window is given a reference to the editor, so it must hide it before the object is
    // destroyed. Neither the commit nor the cancel hook is called from here.
    if (window_ != nullptr) window_->HideEditor(*editor);
    editor.reset();
}

void CEditListCtrl::CloseAllEditors() {
    CloseEditor(textEditor_);
    CloseEditor(listEditor_);
    CloseEditor(comboEditor_);
    CloseEditor(dateEditor_);
}

void CEditListCtrl::EditText(std::u16string_view text, int row, int column, int limit) {
    // Opening a new text editor discards one still open; to keep its text, it must be committed
    // first.
    CloseEditor(textEditor_);
    textEditor_ = std::make_unique<CItemEdit>(*this, row, column, std::u16string(text), limit);
    if (window_ != nullptr) window_->ShowEditor(*textEditor_);
}

void CEditListCtrl::EditList(const CItemCombo::Items& items, int selection, int row, int column) {
    // One list editor is reused for later edits, and visible_ rather than the pointer says whether
    // it is open. If it is open at another cell, the window hides it there before it moves. Items
    // are set before the selection, which is an index into them.
    if (listEditor_ == nullptr) {
        listEditor_ = std::make_unique<CItemCombo>(*this, row, column);
    } else {
        if (listEditor_->visible_ && window_ != nullptr) window_->HideEditor(*listEditor_);
        listEditor_->row_ = row;
        listEditor_->column_ = column;
    }
    listEditor_->items_ = items;
    listEditor_->visible_ = true;
    listEditor_->SetCurSel(selection);
    if (window_ != nullptr) window_->ShowEditor(*listEditor_);
}

void CEditListCtrl::EditCombo(std::u16string_view text, const std::vector<std::u16string>& items,
                              int row, int column) {
    CloseEditor(comboEditor_);
    comboEditor_ =
        std::make_unique<CItemEditCombo>(*this, row, column, std::u16string(text), items);
    if (window_ != nullptr) window_->ShowEditor(*comboEditor_);
}

void CEditListCtrl::EditDate(ListDate date, int row, int column) {
    CloseEditor(dateEditor_);
    dateEditor_ = std::make_unique<CItemDate>(*this, row, column, date);
    if (window_ != nullptr) window_->ShowEditor(*dateEditor_);
}

void CEditListCtrl::EditColor(COLORREF color, int row, int column, std::u16string_view firstItem,
                              std::array<COLORREF, 16>* palette) {
    // The cell, colour and palette are stored because the command that comes back carries only an
    // id. The palette is kept by pointer, so the caller's array must still exist when
    // OnColorCommand reads it.
    color_ = color;
    colorRow_ = row;
    colorColumn_ = column;
    palette_ = palette;
    // With neither a first item nor a palette the menu would hold a single entry, so the colour
    // chooser opens directly.
    if (firstItem.empty() && palette == nullptr) {
        OnColorCommand(kColorMore);
        return;
    }
    platform::ui::CMenu menu;
    if (!firstItem.empty()) menu.AppendMenu(platform::ui::MF_STRING, kColorFirstItem, firstItem);
    if (palette != nullptr)
        for (UINT i = 0; i < palette->size(); ++i)
            menu.AppendColor(kColorPalette + i, (*palette)[i]);
    menu.AppendMenu(platform::ui::MF_STRING, kColorMore, u"More...");
    const RECT cell = GetCellRect(row, column);
    platform::ui::MenuRequest request;
    request.owner = window_ != nullptr ? window_->Handle() : nullptr;
    request.screenPoint = POINT{cell.left, cell.top};
    if (window_ != nullptr) request.screenPoint = window_->ClientToScreen(request.screenPoint);
    // TPM_RETURNCMD makes the menu return the chosen id instead of posting it. 0 means it was
    // dismissed, and then no hook is called.
    request.flags = platform::ui::TPM_LEFTALIGN | platform::ui::TPM_RETURNCMD;
    const UINT command = platform::ui::Prompts().TrackPopupMenu(menu, request);
    if (command != 0) WindowProc(WM_COMMAND, command, 0);
}

void CEditListCtrl::OnColorCommand(UINT command) {
    std::optional<COLORREF> chosen;
    BOOL first = FALSE;
    if (command == kColorFirstItem) {
        // The first item has no colour of its own; the TRUE passed as the last argument lets the
        // hook tell it from a chosen black, which is 0 as well.
        chosen = 0;
        first = TRUE;
    } else if (command >= kColorPalette && command < kColorPalette + 16) {
        if (palette_ == nullptr) return;
        chosen = (*palette_)[command - kColorPalette];
    } else if (command == kColorMore) {
        platform::ui::ColorRequest request;
        request.owner = window_ != nullptr ? window_->Handle() : nullptr;
        request.initial = color_;
        request.customColors = palette_ != nullptr ? palette_->data() : nullptr;
        // Stays empty when the chooser is cancelled, which makes the loop below call the cancel
        // hook for each target row.
        chosen = platform::ui::Prompts().ChooseColor(request);
    } else {
        return;
    }
    for (int row : Targets(colorRow_)) {
        if (chosen)
            OnEndEditColor(row, colorColumn_, *chosen, first);
        else
            OnCancelEditColor(row, colorColumn_);
    }
}

// A missing key or value gives an empty string, not an error.
std::u16string CEditListCtrl::LastBrowsedFolder() {
    auto key = platform::RegistryKey::CurrentUser().Open(kSettingsKey, platform::KEY_READ);
    if (!key) return {};
    auto folder = key.value.QueryString(kLastBrowsed);
    return folder ? folder.value : std::u16string();
}

void CEditListCtrl::RememberBrowsedFolder(std::u16string_view folder) {
    auto key = platform::RegistryKey::CurrentUser().Create(kSettingsKey);
    if (key) key.value.SetString(kLastBrowsed, folder);
}

void CEditListCtrl::BrowseForFile(std::u16string_view fileName, int row, int column,
                                  std::u16string_view title, std::u16string_view defaultExtension,
                                  std::u16string_view filter) {
    platform::ui::FileRequest request;
    request.owner = window_ != nullptr ? window_->Handle() : nullptr;
    request.title = title;
    request.filter = filter;
    request.defaultExtension = defaultExtension;
    request.initialPath = fileName;
    const std::optional<std::u16string> path = platform::ui::Prompts().ChooseFile(request);
    // Only the given row gets the path, whatever is selected, because this does not go through
    // Targets. A cancelled dialog calls no hook.
    if (path && !path->empty()) OnEndEditText(row, column, *path);
}

void CEditListCtrl::BrowseForFolder(std::u16string_view initialFolder, int row, int column,
                                    std::u16string_view title) {
    platform::ui::FolderRequest request;
    request.owner = window_ != nullptr ? window_->Handle() : nullptr;
    request.title = title;
    // Without a start folder the dialog opens at the one last chosen, which is kept per user in
    // the registry and so is shared between lists.
    request.initialFolder = initialFolder.empty() ? LastBrowsedFolder() : initialFolder;
    const std::optional<std::u16string> folder = platform::ui::Prompts().ChooseFolder(request);
    if (!folder || folder->empty()) return;
    OnEndEditText(row, column, *folder);
    RememberBrowsedFolder(*folder);
}

void CEditListCtrl::SetCellValue(int value, int row, int column) {
    for (int target : Targets(row)) OnEndEditValue(target, column, value);
}

// In multi-row mode the given row is ignored: with nothing selected the result is empty and a
// commit reaches no row. The rows are returned as a copy, so a hook may change the selection while
// its caller walks through them.
std::vector<int> CEditListCtrl::Targets(int row) const {
    return multiRow_ ? GetSelectedRows() : std::vector<int>{row};
}

// Moves to the nearest editable row in the same column: from 2 downward, if CanEditCell refuses 3,
// it edits 4. If no row qualifies, selection and focus stay. Only the starting row is deselected;
// other selected rows remain so.
void CEditListCtrl::Navigate(int from, int column, bool downward) {
    const int step = downward ? 1 : -1;
    for (int row = from + step; ValidRow(row); row += step) {
        if (!CanEditCell(row, column)) continue;
        SetItemState(from, 0, LVIS_SELECTED | LVIS_FOCUSED);
        SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        OnSelectItem(row);
        EditCell(row, column);
        return;
    }
}

LRESULT CEditListCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND) return 0;
    const UINT id = LOWORD(wParam);
    const UINT code = static_cast<UINT>((wParam >> 16) & 0xFFFF);
    switch (id) {
        case kItemEditId:
            OnTextCommand(code);
            break;
        case kItemComboId:
            OnListCommand(code);
            break;
        case kItemEditComboId:
            OnComboCommand(code);
            break;
        case kItemDateId:
            OnDateCommand(code);
            break;
        default:
            // A colour menu command arrives as a bare id, so its high word is 0; other ids with a
            // notification code are ignored.
            if (code == 0) OnColorCommand(id);
            break;
    }
    return 0;
}

void CEditListCtrl::OnTextCommand(UINT code) {
    // The range test relies on the commit and cancel codes being numbered without a gap from
    // kEditCommit to kEditCancelPrevious.
    if (textEditor_ == nullptr || code < kEditCommit || code > kEditCancelPrevious) return;
    const int row = textEditor_->GetRow();
    const int column = textEditor_->GetColumn();
    const std::u16string text = textEditor_->GetWindowText();
    // Row, column and text are copied first because this destroys the editor. It is closed before
    // the hooks run, so a hook may open another.
    CloseEditor(textEditor_);
    const bool commit =
        code == kEditCommit || code == kEditCommitNext || code == kEditCommitPrevious;
    int from = row;
    if (commit) {
        const std::vector<int> targets = Targets(row);
        for (int target : targets) OnEndEditText(target, column, text);
        // Tab goes on from the last row written: a commit to rows 1, 3 and 5 moves next to row 6,
        // not 2. After a cancel it moves from the edited row.
        if (!targets.empty()) from = targets.back();
    } else {
        OnCancelEditText(row, column);
    }
    if (code == kEditCommitNext || code == kEditCancelNext) Navigate(from, column, true);
    if (code == kEditCommitPrevious || code == kEditCancelPrevious) Navigate(from, column, false);
}

void CEditListCtrl::OnListCommand(UINT code) {
    if (listEditor_ == nullptr || !listEditor_->visible_) return;
    if (code != kComboCommit && code != kComboCancel) return;
    const int row = listEditor_->GetRow();
    const int column = listEditor_->GetColumn();
    const int index = listEditor_->GetCurSel();
    const DWORD_PTR data = index >= 0 ? listEditor_->items_[index].second : 0;
    if (window_ != nullptr) window_->HideEditor(*listEditor_);
    // Cleared before the hooks, so that IsEditing no longer counts this editor and a hook may open
    // it again with EditList.
    listEditor_->visible_ = false;
    if (code == kComboCancel) {
        OnCancelEditList(row, column);
        return;
    }
    // Closing the list with nothing selected ends the edit without calling a hook.
    if (index < 0) return;
    for (int target : Targets(row)) OnEndEditList(target, column, index, data);
}

void CEditListCtrl::OnComboCommand(UINT code) {
    if (comboEditor_ == nullptr) return;
    if (code != kEditComboCommit && code != kEditComboCancel) return;
    const int row = comboEditor_->GetRow();
    const int column = comboEditor_->GetColumn();
    const int index = comboEditor_->GetCurSel();
    // A selected item wins over the typed text. The text is copied here because the editor is
    // destroyed on the next line.
    const std::u16string text =
        index >= 0 ? comboEditor_->GetItems()[index] : comboEditor_->GetWindowText();
    CloseEditor(comboEditor_);
    if (code == kEditComboCancel) {
        OnCancelEditCombo(row, column);
        return;
    }
    for (int target : Targets(row)) OnEndEditCombo(target, column, text);
}

void CEditListCtrl::OnDateCommand(UINT code) {
    if (dateEditor_ == nullptr || (code != kDateCommit && code != kDateCancel)) return;
    const int row = dateEditor_->GetRow();
    const int column = dateEditor_->GetColumn();
    const ListDate date = dateEditor_->GetDate();
    CloseEditor(dateEditor_);
    if (code == kDateCancel) {
        OnCancelEditDate(row, column);
        return;
    }
    // An impossible date closes the editor and changes nothing; neither the commit nor the cancel
    // hook is called.
    if (!date.IsValid()) return;
    for (int target : Targets(row)) OnEndEditDate(target, column, date);
}

// ---- what a derived list decides: the defaults ----------------------------------------------

BOOL CEditListCtrl::CanEditCell(int, int) {
    return TRUE;
}
// Clicks, Tab, F2 and Navigate all end here, so a list that does not override this cannot be
// edited by the user.
void CEditListCtrl::EditCell(int, int) {}
// The list editor remains after use, so its pointer alone does not mean an open edit as it does
// for the other three. The colour menu and the file and folder dialogs are not counted.
BOOL CEditListCtrl::IsEditing() {
    return textEditor_ != nullptr || comboEditor_ != nullptr || dateEditor_ != nullptr ||
           (listEditor_ != nullptr && listEditor_->visible_);
}
void CEditListCtrl::OnEndEditValue(int, int, int) {}
void CEditListCtrl::OnEndEditText(int, int, const std::u16string&) {}
std::optional<COLORREF> CEditListCtrl::CellBackground(int, int) const {
    return std::nullopt;
}
void CEditListCtrl::OnEndEditList(int, int, int, DWORD_PTR) {}
void CEditListCtrl::OnEndEditCombo(int, int, const std::u16string&) {}
void CEditListCtrl::OnEndEditDate(int, int, const ListDate&) {}
void CEditListCtrl::OnEndEditColor(int, int, COLORREF, BOOL) {}
void CEditListCtrl::OnCancelEditValue(int, int) {}
void CEditListCtrl::OnCancelEditText(int, int) {}
void CEditListCtrl::OnCancelEditList(int, int) {}
void CEditListCtrl::OnCancelEditCombo(int, int) {}
void CEditListCtrl::OnCancelEditDate(int, int) {}
void CEditListCtrl::OnCancelEditColor(int, int) {}
void CEditListCtrl::OnSelectItem(int) {}
void CEditListCtrl::OnSelectionStateChanged(int, int) {}
void CEditListCtrl::OnDropItems(int) {}

}  // namespace tarn::ui::pages
