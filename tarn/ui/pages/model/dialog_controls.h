#pragma once
// The state of a page's dialog controls, kept by the page and shown by its view: for now the
// combo boxes, whose entries carry the engine's code of each choice as item data.

#include <map>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace tarn::ui::pages {

class CComboModel {
public:
    // The index of the new last entry.
    int AddString(std::u16string text, DWORD_PTR data);
    void ResetContent();
    int GetCount() const { return static_cast<int>(entries_.size()); }
    // 0 and an empty text out of range.
    DWORD_PTR GetItemData(int index) const;
    std::u16string GetText(int index) const;
    // -1 without a selection.
    int GetCurSel() const { return selection_; }
    // -1 or an index out of range clears the selection; false then.
    bool SetCurSel(int index);

private:
    struct Entry {
        std::u16string text;
        DWORD_PTR data;
    };
    std::vector<Entry> entries_;
    int selection_ = -1;
};

class CDialogControls {
public:
    // The combo box with this control id, made empty on first use.
    CComboModel& AddCombo(int id) { return combos_[id]; }
    // Null when the page has no such combo box.
    CComboModel* Combo(int id);

private:
    std::map<int, CComboModel> combos_;
};

// One data exchange of a page: from the controls into the page's values (save) or back.
struct CDataExchange {
    CDialogControls& controls;
    bool saveAndValidate;
};

// Exchanges a combo box's selection by item data, not by index. Saving stores the selected
// entry's data (a value stays as it was without a selection) and answers S_OK. Loading selects
// the first entry whose data equals the value and answers S_OK, or leaves the selection as it
// was and answers S_FALSE when none does. E_FAIL when the page has no such combo box,
// E_INVALIDARG for a null value.
HRESULT ExchangeComboItemData(CDataExchange& dx, int id, LONG* value);

}  // namespace tarn::ui::pages
