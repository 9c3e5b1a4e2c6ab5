#pragma once
// The state of a dialog's controls, kept by its owner (a property page) and shown by its view.
// The owner builds the controls from its dialog template (a table of ids, kinds, places and
// texts), works on them by id as a dialog's code does (enable, show, texts, checks, combo
// entries) with or without a view, and gets the user's changes as commands. The view builds one
// widget per item, follows every change the owner makes through its observer, and writes what
// the user does back with the User* operations before it sends the command. Qt-free; the
// library and the UI module both link it.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace platform::ui {

// Notification codes of the commands a view reports.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT EN_UPDATE = 0x0400;

// Check states.
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;

enum class ControlKind {
    Label,
    GroupBox,
    PushButton,
    CheckBox,
    RadioButton,
    Edit,
    ComboBox,  // a drop-down list: the user picks an entry, types nothing
    Custom,    // a window the page's view makes itself (a kit control, a list ...)
};

// Item styles.
inline constexpr UINT kItemHidden = 0x0001;
inline constexpr UINT kItemDisabled = 0x0002;
inline constexpr UINT kItemReadOnly = 0x0004;     // edits
inline constexpr UINT kItemGroup = 0x0008;        // the first radio button of a group
inline constexpr UINT kItemDefault = 0x0010;      // the default push button
inline constexpr UINT kItemNumber = 0x0020;       // an edit that takes digits only
inline constexpr UINT kItemAlignRight = 0x0040;   // labels and edits
inline constexpr UINT kItemAlignCenter = 0x0080;  // labels and edits
inline constexpr UINT kItemMultiLine = 0x0100;    // an edit of many lines, shown to its end
inline constexpr UINT kItemPushLike = 0x0200;     // a check box drawn as a push button

struct DialogItem {
    int id;  // -1 for labels nothing refers to
    ControlKind kind;
    RECT rect;  // pixels in the page
    const char16_t* text;
    UINT style;
};

struct DialogTemplate {
    UINT id;
    SIZE size;  // pixels
    std::span<const DialogItem> items;
};

class CDialogControls;

class CComboModel {
public:
    // The index of the new last entry.
    int AddString(std::u16string text, DWORD_PTR data);
    // False for an index out of range.
    bool DeleteString(int index);
    void ResetContent();
    int GetCount() const { return static_cast<int>(entries_.size()); }
    // 0 and an empty text out of range.
    DWORD_PTR GetItemData(int index) const;
    std::u16string GetText(int index) const;
    // False for an index out of range; the entry's data stays.
    bool SetText(int index, std::u16string text);
    // -1 without a selection.
    int GetCurSel() const { return selection_; }
    // -1 or an index out of range clears the selection; false then.
    bool SetCurSel(int index);

private:
    friend class CDialogControls;
    struct Entry {
        std::u16string text;
        DWORD_PTR data;
    };
    void Changed();

    std::vector<Entry> entries_;
    int selection_ = -1;
    CDialogControls* owner_ = nullptr;
    int id_ = 0;
};

// One control's state.
struct CControlState {
    ControlKind kind = ControlKind::Label;
    std::u16string text;
    bool enabled = true;
    bool visible = true;
    bool readOnly = false;
    UINT checked = BST_UNCHECKED;
};

class IControlsObserver {
public:
    // The page changed the control's state (any of it, its combo entries included).
    virtual void OnControlChanged(int id) = 0;

protected:
    ~IControlsObserver() = default;
};

class CDialogControls {
public:
    CDialogControls() = default;
    CDialogControls(const CDialogControls&) = delete;
    CDialogControls& operator=(const CDialogControls&) = delete;

    // One control per item with an id (the last of a repeated id wins), in the template's state;
    // a combo box item gets its combo. Earlier controls are dropped.
    void Build(const DialogTemplate& dialogTemplate);
    // The template the controls were built from; null before Build.
    const DialogTemplate* Template() const { return template_; }

    // The combo box with this control id, made empty on first use.
    CComboModel& AddCombo(int id);
    // Null when the page has no such control.
    CComboModel* Combo(int id);
    const CControlState* State(int id) const;

    // A dialog's operations by control id; an unknown id does nothing and reads as empty,
    // disabled and unchecked.
    void EnableWindow(int id, bool enable);
    bool IsWindowEnabled(int id) const;
    void ShowWindow(int id, bool show);
    bool IsWindowVisible(int id) const;
    void SetWindowText(int id, std::u16string_view text);
    std::u16string GetWindowText(int id) const;
    void SetReadOnly(int id, bool readOnly);
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    // Checks `checked` and unchecks the other ids from first to last.
    void CheckRadioButton(int first, int last, int checked);
    // The first checked id from first to last, 0 when none is.
    int GetCheckedRadioButton(int first, int last) const;

    // ---- the view ----
    // Told of every change the page makes from now on; null stops it. Changes made through
    // the User* operations are not told: the view made them.
    void SetObserver(IControlsObserver* observer) { observer_ = observer; }
    void UserSelect(int id, int index);
    void UserCheck(int id, UINT check);
    void UserText(int id, std::u16string_view text);

private:
    friend class CComboModel;
    struct Control {
        CControlState state;
        std::unique_ptr<CComboModel> combo;
    };
    Control* Find(int id);
    const Control* Find(int id) const;
    void Changed(int id);

    const DialogTemplate* template_ = nullptr;
    std::map<int, Control> controls_;
    IControlsObserver* observer_ = nullptr;
    bool userChange_ = false;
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
// A control's text.
void ExchangeText(CDataExchange& dx, int id, std::u16string& value);
// A check box: 0 unchecked, 1 checked.
void ExchangeCheck(CDataExchange& dx, int id, int& value);
// An edit's whole number: saving reads the leading decimal digits (none: 0, beyond the range:
// its largest value); loading writes the number.
void ExchangeNumber(CDataExchange& dx, int id, DWORD& value);

}  // namespace platform::ui
