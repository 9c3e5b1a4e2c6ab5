#pragma once
// Lists that edit a list of strings in place: paths (with a browse column) and plain strings.
// The first row adds a string; every other row's item data is its string's index. Neither list
// takes an empty text or one already in the list, whether added or edited.

#include <string>
#include <string_view>
#include <vector>

#include "tarn/ui/pages/model/edit_list.h"

namespace tarn::ui::pages {

using CStringList = std::vector<std::u16string>;

// The add row's item data.
inline constexpr DWORD_PTR kAddRowData = static_cast<DWORD_PTR>(-1);

// What both lists share: the rows of the string list, its edits and deletions.
class CStringListEditCtrl : public CEditListCtrl {
public:
    void OnEndEditText(int row, int column, const std::u16string& text) override;
    // Delete removes the strings of the selected rows.
    bool OnKeyDown(UINT virtualKey) override;
    CStringList* GetStringList() const { return strings_; }

protected:
    // A commit reaches only the edited row: one text written to every selected row could only
    // rename the first of them, the others being refused as duplicates.
    CStringListEditCtrl() { SetMultiRowEditing(false); }
    explicit CStringListEditCtrl(int controlId) : CEditListCtrl(controlId) {
        SetMultiRowEditing(false);
    }
    void Refill();
    // The row's string; empty for the add row.
    std::u16string StringOf(int row) const;
    virtual std::u16string AddRowText() const = 0;
    // What the rows show beyond column 0.
    virtual void FillRow(int) {}

    CStringList* strings_ = nullptr;
};

class CPathEditListCtrl final : public CStringListEditCtrl {
public:
    CPathEditListCtrl() { EnableDrag(false); }
    // The list with a header, as wide as clientWidth.
    CPathEditListCtrl(CStringList* strings, bool folderMode, int clientWidth, int id);
    // Empty texts keep the defaults.
    void SetUp(CStringList* strings, bool folderMode, std::u16string_view title = {},
               std::u16string_view defaultExtension = {}, std::u16string_view filter = {});
    void EditCell(int row, int column) override;
    bool IsFolderMode() const { return folderMode_; }
    const std::u16string& GetTitle() const { return title_; }

private:
    std::u16string AddRowText() const override;
    void FillRow(int row) override;

    bool folderMode_ = true;
    std::u16string title_, defaultExtension_, filter_;
};

class CStringsEditListCtrl final : public CStringListEditCtrl {
public:
    CStringsEditListCtrl() { EnableDrag(false); }
    CStringsEditListCtrl(CStringList* strings, std::u16string_view kindName, int clientWidth,
                         int id);
    void SetUp(CStringList* strings, std::u16string_view kindName);
    void EditCell(int row, int column) override;

private:
    std::u16string AddRowText() const override;

    std::u16string kindName_;
};

}  // namespace tarn::ui::pages
