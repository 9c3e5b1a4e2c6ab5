/*
 * Turns what an edit list does into text that a test can compare as a whole. RecordingList
 * overrides the list's callbacks and adds one line per call, such as "edit 2,1", to a log the test
 * owns. Its EditCell opens the list's own text editor, so keys sent to that editor come back
 * through the end and cancel callbacks into the same log. ScriptedPrompts takes the place of the
 * installed prompts while it lives; its answers must be queued before the step that asks for them.
 */
#pragma once
// Lists for the edit-list tests: a list that records what reaches its operations, and prompts
// that answer from a script and keep what they were asked.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/prompts.h"
#include "tarn/ui/pages/model/edit_list.h"

namespace tarn::ui::pages::testing {

inline std::string Narrow(const std::u16string& text) {
    // Each character is cut to one byte, which is right only for ASCII text.
    return std::string(text.begin(), text.end());
}

// Five rows of three 100-pixel columns with 16-pixel icons; every column opens the text editor.
class RecordingList : public CEditListCtrl {
public:
    // The log is kept by reference and must outlive the list. A row's text ends in a single
    // character counted up from '0', so it is a digit only for rows 0 to 9.
    explicit RecordingList(std::vector<std::string>& log, int rows = 5) : log_(log) {
        for (int c = 0; c < 3; ++c) InsertColumn(c, u"", LVCFMT_LEFT, 100);
        SetImageWidth(16);
        for (int r = 0; r < rows; ++r) InsertItem(r, u"row" + std::u16string(1, u'0' + r));
    }
    // The centre of a cell, or of its icon.
    POINT At(int row, int column) const {
        // Column 0's rectangle begins after the icon, so At(row, 0) is never on the icon. The
        // point follows the current scroll position and row height, so take it after changing
        // those.
        const RECT r = GetCellRect(row, column);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Half of the 16-pixel icon width, right while the list is not scrolled sideways.
    POINT Icon(int row) const { return POINT{8, At(row, 0).y}; }
    // Goes over every row, so it replaces the selection instead of adding to it. It leaves no
    // "select" entry in the log, unlike a click.
    void Select(const std::set<int>& rows) {
        for (int r = 0; r < GetItemCount(); ++r)
            SetItemState(r, rows.count(r) != 0 ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
    std::set<int> Selected() const {
        const std::vector<int> rows = GetSelectedRows();
        return {rows.begin(), rows.end()};
    }

    // Looks at the set at each call, so a test can lock rows after making the list.
    BOOL CanEditCell(int row, int) override { return locked.count(row) == 0; }
    // The entry is written before the editor opens, and so precedes whatever that editor reports.
    // The limit of 0 leaves the text uncut.
    void EditCell(int row, int column) override {
        Log("edit " + Cell(row, column));
        EditText(GetItemText(row, column), row, column, 0);
    }
    void OnEndEditText(int row, int column, const std::u16string& text) override {
        Log("text " + Cell(row, column) + " " + Narrow(text));
    }
    void OnCancelEditText(int row, int column) override { Log("cancel " + Cell(row, column)); }
    void OnEndEditList(int row, int column, int index, DWORD_PTR data) override {
        // The index comes first and the entry's data second: "list 3,2 1 22" is entry 1 with data
        // 22.
        Log("list " + Cell(row, column) + " " + std::to_string(index) + " " + std::to_string(data));
    }
    void OnCancelEditList(int row, int column) override { Log("cancel list " + Cell(row, column)); }
    void OnEndEditCombo(int row, int column, const std::u16string& text) override {
        Log("combo " + Cell(row, column) + " " + Narrow(text));
    }
    void OnCancelEditCombo(int row, int column) override {
        Log("cancel combo " + Cell(row, column));
    }
    void OnEndEditDate(int row, int column, const ListDate& d) override {
        // Numbers are not padded: 1 March 2025 reads "2025-3-1".
        Log("date " + Cell(row, column) + " " + std::to_string(d.year) + "-" +
            std::to_string(d.month) + "-" + std::to_string(d.day));
    }
    void OnCancelEditDate(int row, int column) override { Log("cancel date " + Cell(row, column)); }
    void OnEndEditColor(int row, int column, COLORREF color, BOOL first) override {
        // The colour is written in decimal, 0x050505 as 328965, followed by 1 for the menu's first
        // item and 0 otherwise.
        Log("color " + Cell(row, column) + " " + std::to_string(color) + " " +
            std::to_string(first));
    }
    void OnCancelEditColor(int row, int column) override {
        Log("cancel color " + Cell(row, column));
    }
    void OnEndEditValue(int row, int column, int value) override {
        Log("value " + Cell(row, column) + " " + std::to_string(value));
    }
    // The row is -1 when the click leaves nothing selected.
    void OnSelectItem(int row) override { Log("select " + std::to_string(row)); }
    // The row is -1 for a drop below the last row.
    void OnDropItems(int row) override { Log("drop " + std::to_string(row)); }

    std::set<int> locked;  // rows whose cells cannot be edited

private:
    static std::string Cell(int row, int column) {
        return std::to_string(row) + "," + std::to_string(column);
    }
    void Log(std::string entry) { log_.push_back(std::move(entry)); }
    std::vector<std::string>& log_;
};

// Menus answer the next command (none: dismissed); dialogs the next path or colour.
class ScriptedPrompts final : public platform::ui::IPrompts {
public:
    // Remembers the prompts it replaces, and the destructor puts them back. Two of these must
    // therefore end in the reverse order of their making.
    ScriptedPrompts() : previous_(platform::ui::SetPrompts(this)) {}
    ~ScriptedPrompts() { platform::ui::SetPrompts(previous_); }
    // A copy would restore the earlier prompts when it ends, while the first object is still meant
    // to answer.
    ScriptedPrompts(const ScriptedPrompts&) = delete;
    ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

    UINT TrackPopupMenu(const platform::ui::CMenu& menu,
                        const platform::ui::MenuRequest& request) override {
        menus.push_back(menu);
        menuPoints.push_back(request.screenPoint);
        // An empty queue gives 0, the same as a menu closed without a choice.
        return Next(commands).value_or(0);
    }
    std::optional<std::u16string> ChooseFile(const platform::ui::FileRequest& request) override {
        files.push_back(request);
        // Next wraps an answer that is itself optional. An empty queue and a queued nullopt both
        // come out as a cancelled dialog.
        return Next(paths).value_or(std::nullopt);
    }
    std::optional<std::u16string> ChooseFolder(
        const platform::ui::FolderRequest& request) override {
        folders.push_back(request);
        // Files and folders draw on the same queue, so their answers are queued in the order the
        // dialogs open.
        return Next(paths).value_or(std::nullopt);
    }
    std::optional<COLORREF> ChooseColor(const platform::ui::ColorRequest& request) override {
        colorsAsked.push_back(request);
        return Next(colors).value_or(std::nullopt);
    }
    // Answers as cancelled and keeps no record.
    std::optional<std::u16string> AskText(const platform::ui::TextRequest&) override { return {}; }

    std::deque<UINT> commands;
    std::deque<std::optional<std::u16string>> paths;
    std::deque<std::optional<COLORREF>> colors;
    std::vector<platform::ui::CMenu> menus;
    std::vector<POINT> menuPoints;
    std::vector<platform::ui::FileRequest> files;
    std::vector<platform::ui::FolderRequest> folders;
    std::vector<platform::ui::ColorRequest> colorsAsked;

private:
    template <class T>
    static std::optional<T> Next(std::deque<T>& queue) {
        // An empty queue is a normal case, which each caller turns into its own "nothing chosen".
        if (queue.empty()) return std::nullopt;
        T front = std::move(queue.front());
        queue.pop_front();
        return front;
    }
    // Not owned; it has to outlive this object.
    platform::ui::IPrompts* previous_;
};

}  // namespace tarn::ui::pages::testing
