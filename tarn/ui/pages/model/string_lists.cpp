/*
 * Shows a vector of strings owned by the caller as rows of an edit list and writes accepted edits
 * straight back into it. SetUp stores the pointer, rebuilds the columns and calls Refill, which
 * ties each row to its string through the item data. EditCell starts an edit or a browse with the
 * row's text, OnEndEditText checks and stores the result, and OnKeyDown erases strings. Whatever
 * changes the number of strings must call Refill afterwards, since the item data are plain
 * indexes. The vector must stay alive as long as the control uses it.
 */
#include "tarn/ui/pages/model/string_lists.h"

#include <algorithm>

namespace tarn::ui::pages {

namespace {

constexpr int kBrowseWidth = 25;

}  // namespace

// For the strings a and b the rows are the add row, a with item data 0 and b with item data 1. A
// null list leaves the control empty, without even an add row.
void CStringListEditCtrl::Refill() {
    DeleteAllItems();
    if (strings_ == nullptr) return;
    InsertItem(0, AddRowText());
    SetItemData(0, kAddRowData);
    FillRow(0);
    for (size_t i = 0; i < strings_->size(); ++i) {
        const int row = InsertItem(GetItemCount(), (*strings_)[i]);
        SetItemData(row, i);
        FillRow(row);
    }
}

std::u16string CStringListEditCtrl::StringOf(int row) const {
    const DWORD_PTR index = GetItemData(row);
    if (strings_ == nullptr || index == kAddRowData || index >= strings_->size()) return {};
    return (*strings_)[index];
}

void CStringListEditCtrl::OnEndEditText(int row, int column, const std::u16string& text) {
    if (column != 0 || strings_ == nullptr || row < 0 || row >= GetItemCount()) return;
    const DWORD_PTR index = GetItemData(row);
    // An index past the end means that the vector has shrunk since the last Refill; the edit is
    // dropped rather than written out of range.
    if (index != kAddRowData && index >= strings_->size()) return;
    // An edit that keeps the row's own text changes nothing; any other text already listed
    // would make two rows the same.
    if (index != kAddRowData && (*strings_)[index] == text) return;
    if (text.empty() || std::find(strings_->begin(), strings_->end(), text) != strings_->end())
        return;
    if (index == kAddRowData) {
        strings_->push_back(text);
        // The new string needs a row that carries its index, and the refill also restores the add
        // row's prompt.
        Refill();
        return;
    }
    (*strings_)[index] = text;
    // Replacing a string in place moves no index, so this row's text is all that needs updating.
    SetItemText(row, 0, text);
}

bool CStringListEditCtrl::OnKeyDown(UINT virtualKey) {
    if (virtualKey != platform::ui::VK_DELETE) return CEditListCtrl::OnKeyDown(virtualKey);
    if (strings_ == nullptr) return true;
    std::vector<size_t> removed;
    for (int row : GetSelectedRows()) {
        const DWORD_PTR index = GetItemData(row);
        if (index != kAddRowData && index < strings_->size()) removed.push_back(index);
    }
    if (removed.empty()) return true;
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    // Erasing from the highest index down keeps the remaining ones valid: for 0 and 2 in a list of
    // three, erasing 0 first would leave two strings and put 2 past the end.
    for (auto i = removed.rbegin(); i != removed.rend(); ++i)
        strings_->erase(strings_->begin() + static_cast<std::ptrdiff_t>(*i));
    Refill();
    return true;
}

CPathEditListCtrl::CPathEditListCtrl(CStringList* strings, bool folderMode, int clientWidth, int id)
    : CStringListEditCtrl(id) {
    // SetUp adds columns only when a header exists and sizes them from the client width, so both
    // steps come before it.
    CreateHeader();
    SetClientWidth(clientWidth);
    SetUp(strings, folderMode);
}

void CPathEditListCtrl::SetUp(CStringList* strings, bool folderMode, std::u16string_view title,
                              std::u16string_view defaultExtension, std::u16string_view filter) {
    strings_ = strings;
    folderMode_ = folderMode;
    title_ = !title.empty() ? std::u16string(title)
             : folderMode   ? u"Please select a Path"
                            : u"Please select a File";
    defaultExtension_ = defaultExtension;
    filter_ = !filter.empty() ? std::u16string(filter) : u"All Files (*.*)|*.*||";
    ShowHeader(false);
    if (HasHeader()) {
        while (GetColumnCount() > 0) DeleteColumn(0);
        // A client width of 300 gives 275 for the path and 25 for the browse column; a control
        // narrower than that column gets 0, not a negative width.
        InsertColumn(0, u"Path Name", LVCFMT_LEFT, std::max(GetClientWidth() - kBrowseWidth, 0));
        InsertColumn(1, u"Browse", LVCFMT_LEFT, kBrowseWidth);
    }
    Refill();
}

std::u16string CPathEditListCtrl::AddRowText() const {
    return folderMode_ ? u"Click here to add a Path" : u"Click here to add a File";
}

void CPathEditListCtrl::FillRow(int row) {
    SetItemText(row, 1, u"...");
}

void CPathEditListCtrl::EditCell(int row, int column) {
    if (row < 0 || column < 0 || strings_ == nullptr) return;
    const std::u16string text = StringOf(row);
    if (column == 0) {
        EditText(text, row, 0, 0);
    } else if (column == 1) {
        if (folderMode_)
            BrowseForFolder(text, row, 0, title_);
        else
            BrowseForFile(text, row, 0, title_, defaultExtension_, filter_);
    }
}

CStringsEditListCtrl::CStringsEditListCtrl(CStringList* strings, std::u16string_view kindName,
                                           int clientWidth, int id)
    : CStringListEditCtrl(id) {
    CreateHeader();
    SetClientWidth(clientWidth);
    SetUp(strings, kindName);
}

void CStringsEditListCtrl::SetUp(CStringList* strings, std::u16string_view kindName) {
    strings_ = strings;
    kindName_ = kindName;
    ShowHeader(false);
    if (HasHeader()) {
        while (GetColumnCount() > 0) DeleteColumn(0);
        InsertColumn(0, u"", LVCFMT_LEFT, GetClientWidth());
    }
    Refill();
}

std::u16string CStringsEditListCtrl::AddRowText() const {
    return u"Click here to add a " + kindName_;
}

void CStringsEditListCtrl::EditCell(int row, int column) {
    if (row < 0 || column != 0 || strings_ == nullptr) return;
    EditText(StringOf(row), row, 0, 0);
}

}  // namespace tarn::ui::pages
