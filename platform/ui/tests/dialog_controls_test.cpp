/*
 * Checks the dialog control model, its data exchange and the popup menu content without any
 * widgets. Most tests build CDialogControls from one shared template, then change it through the
 * calls a page makes and through the User calls that stand for the user's input. An observer
 * records which changes are reported, and exchanges carry values between variables and controls.
 * The last test also covers the prompts in force when none are installed.
 */
#include "platform/ui/dialog_controls.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/ui/prompts.h"

namespace dialog_controls_test {
namespace {

using namespace platform::ui;

// The flags set the starting states that the tests read back. The group flag on 110 and 112 splits
// the radio buttons into 110 with 111, and 112 alone.
constexpr std::array<DialogItem, 8> kItems{{
    {-1, ControlKind::Label, {0, 0, 40, 12}, u"Rate", 0},
    {100, ControlKind::ComboBox, {44, 0, 120, 12}, nullptr, 0},
    {101, ControlKind::Edit, {0, 16, 40, 28}, u"1000", kItemReadOnly | kItemNumber},
    {102, ControlKind::CheckBox, {0, 32, 40, 44}, u"Drop", kItemDisabled},
    {110, ControlKind::RadioButton, {0, 48, 40, 60}, u"A", kItemGroup},
    {111, ControlKind::RadioButton, {0, 64, 40, 76}, u"B", 0},
    {112, ControlKind::RadioButton, {0, 80, 40, 92}, u"C", kItemGroup},
    {120, ControlKind::PushButton, {0, 96, 40, 108}, u"Go", kItemHidden},
}};
constexpr DialogTemplate kTemplate{900, {200, 120}, kItems};

class Observer final : public IControlsObserver {
public:
    // Keeps order and repeats, so a change reported twice shows up.
    void OnControlChanged(int id) override { changed.push_back(id); }
    std::vector<int> changed;
};

TEST(DialogControlsTest, BuildTakesTheTemplatesStateAndUnknownIdsReadEmpty) {
    CDialogControls controls;
    controls.Build(kTemplate);
    // The controls point to the template itself and hold no copy, so a template must outlive the
    // controls built from it.
    EXPECT_EQ(controls.Template(), &kTemplate);
    ASSERT_NE(controls.Combo(100), nullptr);
    // The id exists but belongs to an edit, so there is no combo to return.
    EXPECT_EQ(controls.Combo(101), nullptr);
    EXPECT_EQ(controls.GetWindowText(101), u"1000");
    EXPECT_TRUE(controls.State(101)->readOnly);
    EXPECT_FALSE(controls.IsWindowEnabled(102));
    EXPECT_FALSE(controls.IsWindowVisible(120));
    EXPECT_TRUE(controls.IsWindowVisible(110));

    EXPECT_EQ(controls.State(-1), nullptr) << "labels nothing refers to have no state";
    EXPECT_EQ(controls.GetWindowText(555), u"");
    EXPECT_FALSE(controls.IsWindowEnabled(555));
    EXPECT_EQ(controls.IsDlgButtonChecked(555), BST_UNCHECKED);
    controls.SetWindowText(555, u"x");  // nothing to change, nothing to crash
}

TEST(DialogControlsTest, TheObserverHearsThePagesChangesOnceAndNotTheUsers) {
    CDialogControls controls;
    controls.Build(kTemplate);
    Observer observer;
    controls.SetObserver(&observer);

    controls.SetWindowText(101, u"1001");
    controls.SetWindowText(101, u"1001");  // unchanged: not told
    controls.EnableWindow(102, true);
    controls.ShowWindow(120, true);
    controls.CheckDlgButton(102, BST_CHECKED);
    CComboModel& combo = *controls.Combo(100);
    combo.AddString(u"48 kHz", 6);
    combo.SetCurSel(0);
    // The two equal texts give one 101. The second 102 is the check after the enabling, and the
    // two 100s are the added string and the selection.
    EXPECT_EQ(observer.changed, (std::vector<int>{101, 102, 120, 102, 100, 100}));

    observer.changed.clear();
    combo.AddString(u"96 kHz", 3);
    // The User calls change the state silently; the single 100 expected below comes from
    // AddString.
    controls.UserSelect(100, 1);
    controls.UserText(101, u"999");
    controls.UserCheck(102, BST_UNCHECKED);
    EXPECT_EQ(observer.changed, (std::vector<int>{100}));
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(controls.GetWindowText(100), u"96 kHz") << "a combo's text is its selection's";
    EXPECT_EQ(controls.GetWindowText(101), u"999");
    EXPECT_EQ(controls.IsDlgButtonChecked(102), BST_UNCHECKED);

    // Detaching also matters for lifetime: observer is declared after controls and so is destroyed
    // before them.
    controls.SetObserver(nullptr);
    controls.SetWindowText(101, u"1");
    EXPECT_EQ(observer.changed.size(), 1u);
}

TEST(DialogControlsTest, DeletingAComboEntryKeepsTheSelectionOnItsEntry) {
    CDialogControls controls;
    CComboModel& combo = controls.AddCombo(7);
    // The texts are all the same, so the data, equal to the starting index, is what identifies an
    // entry once others are deleted.
    for (int i = 0; i < 4; ++i) combo.AddString(u"e", static_cast<DWORD_PTR>(i));
    combo.SetCurSel(2);
    EXPECT_TRUE(combo.DeleteString(0));
    // Entry 2 moved up to index 1, and the selection moved with it.
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(combo.GetItemData(1), 2u);
    EXPECT_TRUE(combo.DeleteString(1));
    EXPECT_EQ(combo.GetCurSel(), -1) << "the selected entry went";
    // Two entries are left, with data 1 and 3, so index 5 is out of range.
    EXPECT_FALSE(combo.DeleteString(5));
    EXPECT_FALSE(combo.SetText(-1, u"x"));
    EXPECT_TRUE(combo.SetText(0, u"renamed"));
    EXPECT_EQ(combo.GetItemData(0), 1u) << "a new text keeps the data";
}

TEST(DialogControlsTest, AUserRadioChoiceUnchecksItsGroupOnly) {
    CDialogControls controls;
    controls.Build(kTemplate);
    controls.CheckDlgButton(110, BST_CHECKED);
    // CheckDlgButton leaves other radio buttons alone, so 110 and 112 are both checked before the
    // user's choice.
    controls.CheckDlgButton(112, BST_CHECKED);
    controls.UserCheck(111, BST_CHECKED);
    EXPECT_EQ(controls.IsDlgButtonChecked(110), BST_UNCHECKED);
    EXPECT_EQ(controls.IsDlgButtonChecked(111), BST_CHECKED);
    EXPECT_EQ(controls.IsDlgButtonChecked(112), BST_CHECKED) << "112 starts a group of its own";

    controls.CheckRadioButton(110, 112, 110);
    EXPECT_EQ(controls.GetCheckedRadioButton(110, 112), 110);
    // 0 matches no button, so the whole range is cleared, 112 included: this call goes by the id
    // range and not by groups.
    controls.CheckRadioButton(110, 112, 0);
    EXPECT_EQ(controls.GetCheckedRadioButton(110, 112), 0);
}

TEST(DialogControlsTest, ExchangesTravelBothWays) {
    CDialogControls controls;
    controls.Build(kTemplate);

    // With false an exchange copies the variable into the control, with true the control into the
    // variable.
    CDataExchange load{controls, false};
    CDataExchange save{controls, true};
    int check = 1;
    ExchangeCheck(load, 102, check);
    // Reset first, so the 1 expected after saving can only have come from the control.
    check = 0;
    ExchangeCheck(save, 102, check);
    EXPECT_EQ(check, 1);

    std::u16string text = u"abc";
    ExchangeText(load, 101, text);
    text.clear();
    ExchangeText(save, 101, text);
    EXPECT_EQ(text, u"abc");
}

TEST(DialogControlsTest, NumbersReadTheirLeadingDigitsAndSaturate) {
    struct Case {
        const char16_t* text;
        DWORD expected;
    };
    // Leading spaces are skipped and reading stops at the first character that is no digit, so
    // "-5" gives 0 at its sign. 4294967295 is the largest DWORD; the longer number stops there
    // instead of wrapping.
    const Case cases[] = {
        {u"1200", 1200},
        {u"  42x", 42},
        {u"", 0},
        {u"-5", 0},
        {u"abc", 0},
        {u"4294967295", 4294967295u},
        {u"99999999999999", 4294967295u},
    };
    CDialogControls controls;
    controls.Build(kTemplate);
    CDataExchange save{controls, true};
    for (const Case& c : cases) {
        // The control is a read-only number field, yet the page may still set any text in it.
        controls.SetWindowText(101, c.text);
        // Starts at 7, so an expected 0 proves that the exchange wrote the variable.
        DWORD value = 7;
        ExchangeNumber(save, 101, value);
        EXPECT_EQ(value, c.expected) << "case " << (&c - cases);
    }
    CDataExchange load{controls, false};
    DWORD value = 875;
    ExchangeNumber(load, 101, value);
    EXPECT_EQ(controls.GetWindowText(101), u"875");
}

TEST(PromptsTest, MenusTakeSeparatorsAndSubmenusAndRefuseItemsWithoutIds) {
    CMenu menu;
    EXPECT_TRUE(menu.AppendMenu(MF_STRING, 10, u"Copy"));
    EXPECT_FALSE(menu.AppendMenu(MF_STRING, 0, u"No id"));
    EXPECT_TRUE(menu.AppendMenu(MF_SEPARATOR));
    CMenu sub;
    sub.AppendMenu(MF_STRING | MF_CHECKED, 11, u"Inner");
    EXPECT_TRUE(menu.AppendPopup(u"More", sub));
    // Copy, the separator and More: the refused item left nothing behind.
    ASSERT_EQ(menu.GetMenuItemCount(), 3);
    EXPECT_EQ(menu.Items()[1].flags, MF_SEPARATOR);
    EXPECT_EQ(menu.Items()[2].submenu.at(0).id, 11u);

    // Holds only while no other code in this program has installed prompts.
    EXPECT_EQ(&Prompts(), &HeadlessPrompts());
    EXPECT_EQ(Prompts().TrackPopupMenu(menu, {}), 0u);
    EXPECT_FALSE(Prompts().AskText({}).has_value());
}

}  // namespace
}  // namespace dialog_controls_test
