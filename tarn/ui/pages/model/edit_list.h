#pragma once
// A report list whose cells are edited in place. The list decides (selection, drag, Tab
// targets, what a commit or a cancel reaches); a window, when there is one, only draws it and
// shows the open editor over its cell. Derived lists open the editor that suits a column in
// EditCell and take the results in the OnEndEdit and OnCancelEdit operations.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/types.h"
#include "platform/ui/messages.h"

namespace tarn::ui::pages {

using platform::ui::LPARAM;
using platform::ui::LRESULT;
using platform::ui::WPARAM;

// The editors' control ids and what they tell their list (the high word of WM_COMMAND).
inline constexpr UINT kItemEditId = 100;
inline constexpr UINT kItemComboId = 101;
inline constexpr UINT kItemEditComboId = 102;
inline constexpr UINT kItemDateId = 104;
inline constexpr UINT kEditCommit = 0x451;
inline constexpr UINT kEditCancel = 0x452;
inline constexpr UINT kEditCommitNext = 0x453;
inline constexpr UINT kEditCommitPrevious = 0x454;
inline constexpr UINT kEditCancelNext = 0x455;
inline constexpr UINT kEditCancelPrevious = 0x456;
inline constexpr UINT kComboCommit = 0x453;
inline constexpr UINT kComboCancel = 0x454;
inline constexpr UINT kEditComboCommit = 0x455;
inline constexpr UINT kEditComboCancel = 0x456;
inline constexpr UINT kDateCommit = 0x457;
inline constexpr UINT kDateCancel = 0x458;
// The colour menu's commands: its first item, "More..." and the 16 palette entries.
inline constexpr UINT kColorFirstItem = 2023;
inline constexpr UINT kColorMore = 2024;
inline constexpr UINT kColorPalette = 2025;

// Item states.
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIS_DROPHILITED = 0x0008;
// Column alignment.
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr int LVCFMT_CENTER = 2;

// A calendar day; the default one holds no valid date.
struct ListDate {
    int year = 0;
    int month = 0;
    int day = 0;
    bool IsValid() const;
    bool operator==(const ListDate&) const = default;
};

class CEditListCtrl;

// What every editor keeps: its cell, its list and its control id.
class CItemEditor {
public:
    CItemEditor(const CItemEditor&) = delete;
    CItemEditor& operator=(const CItemEditor&) = delete;
    virtual ~CItemEditor() = default;
    int GetRow() const { return row_; }
    int GetColumn() const { return column_; }
    UINT GetID() const { return id_; }
    CEditListCtrl& GetList() const { return list_; }

protected:
    CItemEditor(CEditListCtrl& list, UINT id, int row, int column)
        : list_(list), id_(id), row_(row), column_(column) {}
    // The list may delete this editor before it returns: return at once.
    void Notify(UINT code);

private:
    friend class CEditListCtrl;
    CEditListCtrl& list_;
    UINT id_;
    int row_, column_;
};

// The text editor.
class CItemEdit final : public CItemEditor {
public:
    CItemEdit(CEditListCtrl& list, int row, int column, std::u16string text, int limit);
    // Enter, Escape and Tab end the edit and are consumed (true); any other key but the
    // modifiers and the navigation keys marks the text modified and goes on to the window.
    bool OnKeyDown(UINT virtualKey, bool shift);
    void OnKillFocus();
    // The window's text after typing; longer text than the limit is cut.
    void SetWindowText(std::u16string_view text);
    const std::u16string& GetWindowText() const { return text_; }
    int GetLimitText() const { return limit_; }
    bool IsModified() const { return modified_; }

private:
    std::u16string text_;
    int limit_;
    bool modified_ = false;
};

// The drop-down list editor: made on first use, then hidden and reused.
class CItemCombo final : public CItemEditor {
public:
    using Items = std::vector<std::pair<std::u16string, DWORD_PTR>>;
    CItemCombo(CEditListCtrl& list, int row, int column)
        : CItemEditor(list, kItemComboId, row, column) {}
    void OnCloseUp();
    bool OnKeyDown(UINT virtualKey);
    void OnKillFocus();
    void SetCurSel(int index) { selection_ = index >= 0 && index < Count() ? index : -1; }
    int GetCurSel() const { return selection_; }
    const Items& GetItems() const { return items_; }
    bool IsVisible() const { return visible_; }

private:
    friend class CEditListCtrl;
    int Count() const { return static_cast<int>(items_.size()); }
    Items items_;
    int selection_ = -1;
    bool visible_ = false;
};

// The editable combo box.
class CItemEditCombo final : public CItemEditor {
public:
    CItemEditCombo(CEditListCtrl& list, int row, int column, std::u16string text,
                   std::vector<std::u16string> items);
    void OnCloseUp() { Notify(kEditComboCommit); }
    bool OnKeyDown(UINT virtualKey);
    void OnKillFocus() { Notify(kEditComboCommit); }
    // Typing leaves no entry chosen; choosing an entry shows its text.
    void SetWindowText(std::u16string_view text);
    void SetCurSel(int index);
    int GetCurSel() const { return selection_; }
    const std::u16string& GetWindowText() const { return text_; }
    const std::vector<std::u16string>& GetItems() const { return items_; }

private:
    std::u16string text_;
    std::vector<std::u16string> items_;
    int selection_ = -1;
};

// The date picker: while its calendar is down, Enter, Escape and the loss of focus are the
// calendar's.
class CItemDate final : public CItemEditor {
public:
    CItemDate(CEditListCtrl& list, int row, int column, ListDate date)
        : CItemEditor(list, kItemDateId, row, column), date_(date) {}
    void OnDropDown() { droppedDown_ = true; }
    void OnCloseUp();
    bool OnKeyDown(UINT virtualKey);
    void OnKillFocus();
    void SetDate(ListDate date) { date_ = date; }
    ListDate GetDate() const { return date_; }
    bool IsDroppedDown() const { return droppedDown_; }

private:
    ListDate date_;
    bool droppedDown_ = false;
};

// Where the list is drawn: it redraws, shows and removes the editors' windows, takes the
// mouse while a drag runs and says where screen coordinates are.
class IEditListWindow {
public:
    virtual void Redraw() = 0;
    // The editor's window over its cell, focused.
    virtual void ShowEditor(CItemEditor& editor) = 0;
    // Called before the editor goes (or, for the list editor, is hidden); its window must no
    // longer report to it.
    virtual void HideEditor(CItemEditor& editor) = 0;
    virtual void SetCapture(bool captured) = 0;
    virtual void SetDragCursor(bool downward) = 0;
    virtual POINT ClientToScreen(POINT point) const = 0;
    // The handle prompts are owned by.
    virtual const void* Handle() const = 0;
    virtual void TakeFocus() = 0;
    // The list is going: no editor is left and nothing may reach it any more.
    virtual void Detach() = 0;

protected:
    ~IEditListWindow() = default;
};

class CEditListCtrl : public platform::ui::CMsgTarget {
public:
    struct Column {
        std::u16string title;
        int width = 0;
        int format = LVCFMT_LEFT;
    };
    struct HitTestInfo {
        int row = -1;
        int column = -1;
        bool onIcon = false;
    };
    enum class DragCursor { None, Upward, Downward };

    // No window: the owner attaches one (the dialog's control).
    CEditListCtrl() = default;
    // The list's own control id; the window that shows it draws a report with grid lines and
    // full-row selection and no column header.
    explicit CEditListCtrl(int controlId) : controlId_(controlId) {}
    // Ends an open edit without calling back: the derived list is gone by now.
    ~CEditListCtrl() override;

    // The window that draws the list; null detaches it. An open edit ends without calling back.
    void SetWindow(IEditListWindow* window);
    int GetDlgCtrlID() const { return controlId_; }

    // Columns and rows.
    int InsertColumn(int index, std::u16string_view title, int format, int width);
    bool DeleteColumn(int index);
    int GetColumnCount() const { return static_cast<int>(columns_.size()); }
    const Column& GetColumn(int index) const { return columns_.at(index); }
    int InsertItem(int row, std::u16string_view text);
    bool DeleteItem(int row);
    void DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(rows_.size()); }
    bool SetItemText(int row, int column, std::u16string_view text);
    std::u16string GetItemText(int row, int column) const;
    bool SetItemData(int row, DWORD_PTR data);
    DWORD_PTR GetItemData(int row) const;
    bool SetItemState(int row, UINT state, UINT mask);
    UINT GetItemState(int row, UINT mask) const;
    bool IsSelected(int row) const { return GetItemState(row, LVIS_SELECTED) != 0; }
    std::vector<int> GetSelectedRows() const;
    int GetFirstSelected() const;

    // Geometry, in the window's client coordinates.
    void SetRowHeight(int height);
    int GetRowHeight() const { return rowHeight_; }
    // The width of the rows' icons, 0 for none; an icon takes that width + 4 pixels of column 0.
    void SetImageWidth(int width) { imageWidth_ = width; }
    int GetImageWidth() const { return imageWidth_; }
    void SetHeaderHeight(int height) { headerHeight_ = height; }
    int GetHeaderHeight() const { return ShowsHeader() ? headerHeight_ : 0; }
    bool HasHeader() const { return hasHeader_; }
    bool ShowsHeader() const { return hasHeader_ && showHeader_; }
    void SetScrollX(int x) { scrollX_ = x; }
    // The pixels of rows scrolled out above the window.
    void SetScrollY(int y) { scrollY_ = y; }
    int GetScrollY() const { return scrollY_; }
    void SetClientWidth(int width) { clientWidth_ = width; }
    int GetClientWidth() const { return clientWidth_; }
    RECT GetCellRect(int row, int column) const;
    HitTestInfo HitTest(POINT point) const;

    // Editors.
    void EditText(std::u16string_view text, int row, int column, int limit);
    void EditList(const CItemCombo::Items& items, int selection, int row, int column);
    void EditCombo(std::u16string_view text, const std::vector<std::u16string>& items, int row,
                   int column);
    void EditDate(ListDate date, int row, int column);
    // Without a first item text and a palette the colour dialog opens at once.
    void EditColor(COLORREF color, int row, int column, std::u16string_view firstItem,
                   std::array<COLORREF, 16>* palette);
    void BrowseForFile(std::u16string_view fileName, int row, int column, std::u16string_view title,
                       std::u16string_view defaultExtension, std::u16string_view filter);
    void BrowseForFolder(std::u16string_view initialFolder, int row, int column,
                         std::u16string_view title);
    void SetCellValue(int value, int row, int column);
    CItemEdit* GetTextEditor() const { return textEditor_.get(); }
    CItemCombo* GetListEditor() const { return listEditor_.get(); }
    CItemEditCombo* GetComboEditor() const { return comboEditor_.get(); }
    CItemDate* GetDateEditor() const { return dateEditor_.get(); }

    // Settings.
    void SetMultiRowEditing(bool on) { multiRow_ = on; }
    bool IsMultiRowEditing() const { return multiRow_; }
    void EnableDrag(bool on) { dragEnabled_ = on; }
    bool IsDragEnabled() const { return dragEnabled_; }
    bool IsDragging() const { return dragging_; }
    int GetDragSourceRow() const { return dragSource_; }
    DragCursor GetDragCursor() const { return dragCursor_; }

    // Input the window forwards. Flags are the mouse messages' key flags.
    void OnLButtonDown(UINT flags, POINT point);
    void OnMouseMove(UINT flags, POINT point);
    void OnLButtonUp(UINT flags, POINT point);
    // Key messages before the dialog sees them; true when they go no further.
    bool PreTranslateKey(UINT message, UINT virtualKey, LPARAM lParam);
    // A key the list handles itself; false leaves it to the window.
    virtual bool OnKeyDown(UINT virtualKey);

    // The editors' WM_COMMAND notifications and the colour menu's commands.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // What a derived list decides.
    virtual BOOL CanEditCell(int row, int column);
    virtual void EditCell(int row, int column);
    virtual BOOL IsEditing();
    virtual void OnEndEditValue(int row, int column, int value);
    virtual void OnEndEditText(int row, int column, const std::u16string& text);
    virtual void OnEndEditList(int row, int column, int index, DWORD_PTR data);
    virtual void OnEndEditCombo(int row, int column, const std::u16string& text);
    virtual void OnEndEditDate(int row, int column, const ListDate& date);
    virtual void OnEndEditColor(int row, int column, COLORREF color, BOOL firstItem);
    // Never called by the list itself.
    virtual void OnCancelEditValue(int row, int column);
    virtual void OnCancelEditText(int row, int column);
    virtual void OnCancelEditList(int row, int column);
    virtual void OnCancelEditCombo(int row, int column);
    virtual void OnCancelEditDate(int row, int column);
    virtual void OnCancelEditColor(int row, int column);
    virtual void OnSelectItem(int row);
    // A range of rows changed state at once: a hook for derived lists; this list keeps its own
    // rows and reports their changes one by one, never through it.
    virtual void OnSelectionStateChanged(int from, int to);
    virtual void OnDropItems(int row);
    // The owner's background of a cell (custom drawing); none keeps the list's own.
    virtual std::optional<COLORREF> CellBackground(int row, int column) const;

protected:
    // A column header, as a dialog's list view or the string lists' creating constructors have
    // it; ShowHeader(false) hides it and keeps the columns.
    void CreateHeader() { hasHeader_ = true; }
    void ShowHeader(bool shown);
    void Redraw();
    // The folder the folder browser starts at when it is given none.
    static std::u16string LastBrowsedFolder();
    static void RememberBrowsedFolder(std::u16string_view folder);

private:
    friend class CItemEditor;
    struct Row {
        std::vector<std::u16string> texts;
        DWORD_PTR data = 0;
        UINT state = 0;
    };

    bool ValidRow(int row) const { return row >= 0 && row < GetItemCount(); }
    void ClearSelection(bool focusToo);
    void SelectOnly(int row);
    // The rows a committed value reaches: every selected row in multi-row mode, else the row.
    std::vector<int> Targets(int row) const;
    // Tab: the next (or previous) row from `from` whose cell in column can be edited.
    void Navigate(int from, int column, bool downward);
    void OnTextCommand(UINT code);
    void OnListCommand(UINT code);
    void OnComboCommand(UINT code);
    void OnDateCommand(UINT code);
    void OnColorCommand(UINT command);
    template <class Editor>
    void CloseEditor(std::unique_ptr<Editor>& editor);
    void CloseAllEditors();

    int controlId_ = 0;
    bool multiRow_ = true;
    bool dragEnabled_ = true;
    bool dragging_ = false;
    int dragSource_ = -1;
    int dragHover_ = -1;
    DragCursor dragCursor_ = DragCursor::None;
    std::unique_ptr<CItemEdit> textEditor_;
    std::unique_ptr<CItemCombo> listEditor_;
    std::unique_ptr<CItemEditCombo> comboEditor_;
    std::unique_ptr<CItemDate> dateEditor_;
    COLORREF color_ = 0;
    int colorRow_ = -1;
    int colorColumn_ = -1;
    std::array<COLORREF, 16>* palette_ = nullptr;

    IEditListWindow* window_ = nullptr;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    int rowHeight_ = 18;
    int headerHeight_ = 20;
    int imageWidth_ = 0;
    int scrollX_ = 0;
    int scrollY_ = 0;
    int clientWidth_ = 0;
    bool hasHeader_ = false;
    bool showHeader_ = true;
};

}  // namespace tarn::ui::pages
