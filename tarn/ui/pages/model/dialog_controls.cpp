/*
 * Holds the entries and selection of combo boxes and moves a selection into or out of a page value
 * by matching item data, so the order of the entries does not matter to the value.
 */
#include "tarn/ui/pages/model/dialog_controls.h"

namespace tarn::ui::pages {

int CComboModel::AddString(std::u16string text, DWORD_PTR data) {
    entries_.push_back({std::move(text), data});
    return GetCount() - 1;
}

void CComboModel::ResetContent() {
    entries_.clear();
    selection_ = -1;
}

DWORD_PTR CComboModel::GetItemData(int index) const {
    // The range check comes before the cast, so an index of -1 is never turned into a huge size_t.
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)].data : 0;
}

std::u16string CComboModel::GetText(int index) const {
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)].text
                                            : std::u16string();
}

bool CComboModel::SetCurSel(int index) {
    const bool valid = index >= 0 && index < GetCount();
    selection_ = valid ? index : -1;
    return valid;
}

CComboModel* CDialogControls::Combo(int id) {
    const auto it = combos_.find(id);
    return it != combos_.end() ? &it->second : nullptr;
}

HRESULT ExchangeComboItemData(CDataExchange& dx, int id, LONG* value) {
    if (value == nullptr) return E_INVALIDARG;
    CComboModel* combo = dx.controls.Combo(id);
    if (combo == nullptr) return E_FAIL;
    if (dx.saveAndValidate) {
        const int selected = combo->GetCurSel();
        if (selected >= 0) *value = static_cast<LONG>(combo->GetItemData(selected));
        return S_OK;
    }
    for (int i = 0; i < combo->GetCount(); ++i) {
        // The item data is narrowed to LONG first because the page values are LONG; a negative
        // code stored as wide unsigned item data still matches.
        if (static_cast<LONG>(combo->GetItemData(i)) != *value) continue;
        combo->SetCurSel(i);
        return S_OK;
    }
    return S_FALSE;
}

}  // namespace tarn::ui::pages
