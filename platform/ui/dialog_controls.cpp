/*
 * Keeps the state of a dialog's controls in a map by control id and moves values between that
 * state and a page's variables. Build fills the map from a template; the operations by id then
 * look a control up with Find, store the new value and call Changed. Combo models report through
 * owner_ and id_ to the same CDialogControls::Changed, which tells the observer unless userChange_
 * is set. The User* methods raise that flag round the ordinary setters, so changes by page and
 * user share one path.
 */
#include "platform/ui/dialog_controls.h"

#include <limits>
#include <string>

namespace platform::ui {

int CComboModel::AddString(std::u16string text, DWORD_PTR data) {
    entries_.push_back({std::move(text), data});
    Changed();
    return GetCount() - 1;
}

bool CComboModel::DeleteString(int index) {
    if (index < 0 || index >= GetCount()) return false;
    entries_.erase(entries_.begin() + index);
    // The selection follows its entry: with 3 selected, deleting 1 makes it 2, deleting 3 clears
    // it and deleting 5 leaves it. This precedes Changed, so an observer reads a matching index.
    if (selection_ == index)
        selection_ = -1;
    else if (selection_ > index)
        --selection_;
    Changed();
    return true;
}

void CComboModel::ResetContent() {
    entries_.clear();
    selection_ = -1;
    Changed();
}

DWORD_PTR CComboModel::GetItemData(int index) const {
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)].data : 0;
}

std::u16string CComboModel::GetText(int index) const {
    return index >= 0 && index < GetCount() ? entries_[static_cast<size_t>(index)].text
                                            : std::u16string();
}

bool CComboModel::SetText(int index, std::u16string text) {
    if (index < 0 || index >= GetCount()) return false;
    entries_[static_cast<size_t>(index)].text = std::move(text);
    Changed();
    return true;
}

bool CComboModel::SetCurSel(int index) {
    const bool valid = index >= 0 && index < GetCount();
    // selection_ is thus -1 or a valid index. Changed runs even when the selection stays the same.
    selection_ = valid ? index : -1;
    Changed();
    return valid;
}

void CComboModel::Changed() {
    if (owner_ != nullptr) owner_->Changed(id_);
}

// Tells the observer nothing about the new controls. Clearing the map destroys the combo models,
// which invalidates pointers and references got earlier from Combo, AddCombo and State.
void CDialogControls::Build(const DialogTemplate& dialogTemplate) {
    controls_.clear();
    // The template is kept by pointer, not copied, and UserCheck walks its items later, so it must
    // stay alive until the next Build.
    template_ = &dialogTemplate;
    for (const DialogItem& item : dialogTemplate.items) {
        if (item.id < 0) continue;
        Control& control = controls_[item.id];
        control.state = CControlState{};
        control.state.kind = item.kind;
        control.state.text = item.text != nullptr ? item.text : u"";
        control.state.visible = (item.style & kItemHidden) == 0;
        control.state.enabled = (item.style & kItemDisabled) == 0;
        control.state.readOnly = (item.style & kItemReadOnly) != 0;
        // A repeated id finds the earlier item's control here; without the reset an item of
        // another kind would still read as a combo.
        control.combo.reset();
        if (item.kind == ControlKind::ComboBox) AddCombo(item.id);
    }
}

// Creates the control when the id is unknown and turns an existing one into a combo box. The model
// lives on the heap, so the reference stays good until Build drops the control.
CComboModel& CDialogControls::AddCombo(int id) {
    Control& control = controls_[id];
    if (!control.combo) {
        control.state.kind = ControlKind::ComboBox;
        control.combo = std::make_unique<CComboModel>();
        control.combo->owner_ = this;
        control.combo->id_ = id;
    }
    return *control.combo;
}

CComboModel* CDialogControls::Combo(int id) {
    Control* control = Find(id);
    return control != nullptr ? control->combo.get() : nullptr;
}

const CControlState* CDialogControls::State(int id) const {
    const Control* control = Find(id);
    return control != nullptr ? &control->state : nullptr;
}

CDialogControls::Control* CDialogControls::Find(int id) {
    const auto it = controls_.find(id);
    return it != controls_.end() ? &it->second : nullptr;
}

const CDialogControls::Control* CDialogControls::Find(int id) const {
    const auto it = controls_.find(id);
    return it != controls_.end() ? &it->second : nullptr;
}

void CDialogControls::Changed(int id) {
    if (!userChange_ && observer_ != nullptr) observer_->OnControlChanged(id);
}

void CDialogControls::EnableWindow(int id, bool enable) {
    Control* control = Find(id);
    if (control == nullptr || control->state.enabled == enable) return;
    control->state.enabled = enable;
    Changed(id);
}

bool CDialogControls::IsWindowEnabled(int id) const {
    const Control* control = Find(id);
    return control != nullptr && control->state.enabled;
}

void CDialogControls::ShowWindow(int id, bool show) {
    Control* control = Find(id);
    if (control == nullptr || control->state.visible == show) return;
    control->state.visible = show;
    Changed(id);
}

bool CDialogControls::IsWindowVisible(int id) const {
    const Control* control = Find(id);
    return control != nullptr && control->state.visible;
}

void CDialogControls::SetWindowText(int id, std::u16string_view text) {
    Control* control = Find(id);
    if (control == nullptr || control->state.text == text) return;
    control->state.text = text;
    Changed(id);
}

std::u16string CDialogControls::GetWindowText(int id) const {
    const Control* control = Find(id);
    if (control == nullptr) return {};
    // A combo's text is that of its selected entry, and state.text is not read. Without a
    // selection GetCurSel gives -1, for which GetText answers an empty text.
    if (control->combo) return control->combo->GetText(control->combo->GetCurSel());
    return control->state.text;
}

void CDialogControls::SetReadOnly(int id, bool readOnly) {
    Control* control = Find(id);
    if (control == nullptr || control->state.readOnly == readOnly) return;
    control->state.readOnly = readOnly;
    Changed(id);
}

void CDialogControls::CheckDlgButton(int id, UINT check) {
    Control* control = Find(id);
    if (control == nullptr || control->state.checked == check) return;
    control->state.checked = check;
    Changed(id);
}

UINT CDialogControls::IsDlgButtonChecked(int id) const {
    const Control* control = Find(id);
    return control != nullptr ? control->state.checked : BST_UNCHECKED;
}

void CDialogControls::CheckRadioButton(int first, int last, int checked) {
    for (int id = first; id <= last; ++id) CheckDlgButton(id, id == checked ? BST_CHECKED : 0);
}

int CDialogControls::GetCheckedRadioButton(int first, int last) const {
    for (int id = first; id <= last; ++id)
        if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
    return 0;
}

void CDialogControls::UserSelect(int id, int index) {
    CComboModel* combo = Combo(id);
    if (combo == nullptr) return;
    // SetCurSel calls Changed in every case. The flag must come down right after it, or later
    // changes by the page would go unreported.
    userChange_ = true;
    combo->SetCurSel(index);
    userChange_ = false;
}

void CDialogControls::UserCheck(int id, UINT check) {
    Control* control = Find(id);
    if (control == nullptr) return;
    // A radio button the user checks unchecks the others of its group, as the system does.
    if (control->state.kind == ControlKind::RadioButton && check == BST_CHECKED &&
        template_ != nullptr) {
        const auto items = template_->items;
        // items.size() stands for not found. The loop runs on after a match, so a repeated id
        // yields its last item, the one Build kept.
        size_t at = items.size();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].id == id) at = i;
        if (at < items.size()) {
            // A group runs from a radio button with kItemGroup up to the next such button or an
            // item of another kind. For radios A (group), B, C, D (group) and a check on C, begin
            // goes back to A and end stops at D, so A and B are unchecked.
            size_t begin = at;
            while (begin > 0 && (items[begin].style & kItemGroup) == 0 &&
                   items[begin - 1].kind == ControlKind::RadioButton)
                --begin;
            size_t end = at + 1;
            while (end < items.size() && items[end].kind == ControlKind::RadioButton &&
                   (items[end].style & kItemGroup) == 0)
                ++end;
            userChange_ = true;
            for (size_t i = begin; i < end; ++i)
                if (items[i].id != id) CheckDlgButton(items[i].id, BST_UNCHECKED);
            userChange_ = false;
        }
    }
    userChange_ = true;
    CheckDlgButton(id, check);
    userChange_ = false;
}

void CDialogControls::UserText(int id, std::u16string_view text) {
    userChange_ = true;
    SetWindowText(id, text);
    userChange_ = false;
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
        // The data is narrowed to LONG as in the save above, so a negative value kept in the
        // unsigned DWORD_PTR matches again.
        if (static_cast<LONG>(combo->GetItemData(i)) != *value) continue;
        combo->SetCurSel(i);
        return S_OK;
    }
    return S_FALSE;
}

void ExchangeText(CDataExchange& dx, int id, std::u16string& value) {
    if (dx.saveAndValidate)
        value = dx.controls.GetWindowText(id);
    else
        dx.controls.SetWindowText(id, value);
}

void ExchangeCheck(CDataExchange& dx, int id, int& value) {
    if (dx.saveAndValidate)
        value = dx.controls.IsDlgButtonChecked(id) == BST_CHECKED ? 1 : 0;
    else
        dx.controls.CheckDlgButton(id, value != 0 ? BST_CHECKED : BST_UNCHECKED);
}

void ExchangeNumber(CDataExchange& dx, int id, DWORD& value) {
    if (!dx.saveAndValidate) {
        std::u16string text;
        for (char c : std::to_string(value)) text.push_back(static_cast<char16_t>(c));
        dx.controls.SetWindowText(id, text);
        return;
    }
    // Leading spaces are skipped and reading stops at the first character that is no digit: "
    // 42px" gives 42, "-5" gives 0.
    const std::u16string text = dx.controls.GetWindowText(id);
    size_t i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    DWORD number = 0;
    constexpr DWORD kMax = std::numeric_limits<DWORD>::max();
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const DWORD digit = static_cast<DWORD>(text[i] - u'0');
        // The test comes before the multiplication, which could wrap. With a 32-bit DWORD,
        // 429496729 followed by 5 gives exactly 4294967295; followed by 6 the limit is 429496728,
        // so the number becomes kMax and stays there.
        number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
    }
    value = number;
}

}  // namespace platform::ui
