// A page's view with its dialog controls, offscreen: one widget per template item, the widgets
// following what the page does to the controls, and the user's changes reaching the page once,
// after the controls took them.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/object.h"
#include "platform/ui/dialog_controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/pages/model/property_page.h"
#include "tarn/ui/pages/page_view.h"
#include "tarn/ui/pages/tests/module_view_area.h"

namespace {

using namespace platform::ui;
using tarn::ui::pages::CPageWidget;

// Checks a page view against a scripted model, with traffic in both directions. One constant
// template describes the dialog: the model builds its control state from it, and each widget is
// found again by its item id as object name. Tests change the model's controls and read the
// widgets, or send mouse and key events to the widgets and read the commands the model recorded.
// The model is a fixture member and outlives the view, whose deletion must bring the model's
// reference count back to zero. The last test runs a real page class through activation, a click
// and release.
enum : int {
    kGroup = 100,
    kStatus = 101,
    kApply = 102,
    kDrop = 103,
    kModeA = 104,
    kModeB = 105,
    kModeC = 106,
    kOther = 107,
    kName = 108,
    kShown = 109,
    kCount = 110,
    kRate = 111,
    kMeter = 112,
    kHiddenNote = 113,
    kLocked = 114,
};

// Shared by the template, the model's DialogTemplate and the registration of the custom control
// maker, so all three change together.
constexpr UINT kTemplateId = 9301;

// Places are left, top, right and bottom edges, not sizes: {210, 8, 290, 30} becomes a widget 80
// wide and 22 high. The order counts for radio buttons, because kItemGroup starts a group that
// runs until the next item with that flag: A, B and C are one group, Other begins the second.
// Items with id -1 cannot be looked up by number.
constexpr DialogItem kItems[] = {
    {-1, ControlKind::Label, {8, 8, 60, 22}, u"Rate:", 0},
    {kGroup, ControlKind::GroupBox, {4, 30, 200, 140}, u"Sync", 0},
    {kStatus, ControlKind::Label, {12, 48, 190, 62}, u"Idle", kItemAlignRight},
    {kApply, ControlKind::PushButton, {210, 8, 290, 30}, u"Apply", kItemDefault},
    {kDrop, ControlKind::CheckBox, {12, 66, 100, 82}, u"Drop", 0},
    {kModeA, ControlKind::RadioButton, {12, 86, 60, 102}, u"A", kItemGroup},
    {kModeB, ControlKind::RadioButton, {64, 86, 110, 102}, u"B", 0},
    {kModeC, ControlKind::RadioButton, {114, 86, 160, 102}, u"C", 0},
    {kOther, ControlKind::RadioButton, {12, 106, 100, 122}, u"Other", kItemGroup},
    {kName, ControlKind::Edit, {210, 40, 290, 60}, u"", 0},
    {kShown, ControlKind::Edit, {210, 64, 290, 84}, u"100", kItemReadOnly},
    {kCount, ControlKind::Edit, {210, 88, 290, 108}, u"1000", kItemNumber},
    {kRate, ControlKind::ComboBox, {64, 8, 200, 120}, nullptr, 0},
    {kMeter, ControlKind::Custom, {210, 112, 290, 140}, nullptr, 0},
    {kHiddenNote, ControlKind::Label, {12, 144, 100, 158}, u"Note", kItemHidden},
    {kLocked, ControlKind::PushButton, {210, 144, 290, 166}, u"Locked", kItemDisabled},
    {-1, ControlKind::GroupBox, {4, 160, 200, 176}, u"Spare", kItemHidden},
};
// The size matches the one the fixture gives the view.
constexpr DialogTemplate kTemplate{kTemplateId, {300, 180}, kItems};

// The page as its view sees it: controls built from the template and the commands it got, each
// with the controls' state at that moment.
class FakeModel final : public IPageViewModel {
public:
    // A copy of the state at the moment of the call. The controls change again with later events,
    // so reading them after the test would not show whether they were updated before the command
    // went out.
    struct Command {
        int id;
        UINT notification;
        std::u16string text;  // the control's text
        // BST_UNCHECKED for controls without a check state, such as the push button and the combo
        // box.
        UINT checked;
        int selection;  // of the rate combo
    };

    // The combo box is filled and its second entry selected before a view exists, so the view has
    // to pick up existing entries and selection, not just later changes.
    FakeModel() {
        controls.Build(kTemplate);
        CComboModel& rates = *controls.Combo(kRate);
        rates.AddString(u"44.1 kHz", 7);
        rates.AddString(u"48 kHz", 6);
        rates.AddString(u"96 kHz", 3);
        rates.SetCurSel(1);
    }

    // Refuses each interface and clears the out pointer, as COM requires of a failed query.
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Only counts. The count starts at 0 and reaching 0 again deletes nothing, since the model
    // belongs to the fixture; a non-zero rest in TearDown means the view's AddRef and Release
    // calls did not balance.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    UINT DialogTemplate() override { return gone ? 0 : kTemplateId; }
    CDialogControls* Controls() override { return gone ? nullptr : &controls; }
    // Records the snapshot first and runs the test's handler second, so a recorded command never
    // contains what the handler changed in reply.
    void OnCommand(int id, UINT notification) override {
        EXPECT_FALSE(gone) << "a command after the model went";
        commands.push_back({id, notification, controls.GetWindowText(id),
                            controls.IsDlgButtonChecked(id), controls.Combo(kRate)->GetCurSel()});
        // Empty unless a test wants the page to react to a change.
        if (onCommand) onCommand(id, notification);
    }
    void OnViewShown(BOOL) override {}
    // A counter rather than a flag, so a second notification would be noticed.
    void OnViewDestroyed() override { ++destroyed; }

    CDialogControls controls;
    std::vector<Command> commands;
    std::function<void(int, UINT)> onCommand;
    // Makes the model answer as one whose page has been released: no template, no controls, and a
    // command counts as a failure.
    bool gone = false;
    int refs = 0;
    int destroyed = 0;
};

// Each test starts with a fresh model and a visible view on it.
class PageControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        // Registered before the view is made, so the maker is there for the meter item. A plain
        // QWidget is enough, and it is why the meter's class name is expected to be "QWidget".
        tarn::ui::pages::SetCustomControlMaker(
            kTemplateId, [](const DialogItem&, QWidget* parent) { return new QWidget(parent); });
        view_ = new CPageWidget(&model_, {nullptr, u"Test page", {300, 180}});
        view_->show();
    }
    // The view goes first because it may hold references on the model; the count is checked only
    // after that. A test may have deleted the view already: the QPointer is then null and delete
    // does nothing. The maker is taken out again because its registration is not part of the
    // fixture and would outlive it.
    void TearDown() override {
        delete view_.data();
        tarn::ui::pages::SetCustomControlMaker(kTemplateId, {});
        EXPECT_EQ(model_.refs, 0);
    }
    // Looks a widget up by type and by its id in decimal as object name. A missing widget fails
    // the test but does not stop it, and null is returned, so a caller that dereferences the
    // result at once relies on the item being in the template with that widget type.
    template <typename W>
    W* Get(int id) {
        W* widget = view_->findChild<W*>(QString::number(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }

    FakeModel model_;
    // Turns null by itself when the view is deleted, which lets a test delete the view before
    // TearDown does.
    QPointer<CPageWidget> view_;
};

// Compares the freshly built view with the template, before the model has changed anything.
TEST_F(PageControlsTest, EachItemIsItsKindOfWidgetAtItsPlaceInItsTemplateState) {
    struct Case {
        int id;
        const char* className;
        QRect place;
        QString text;
    };
    // Here the rectangles are x, y, width and height. The group box at edges {4, 30, 200, 140} is
    // expected as {4, 30, 196, 110}: 200 - 4 and 140 - 30.
    const Case cases[] = {
        {kGroup, "QGroupBox", {4, 30, 196, 110}, "Sync"},
        {kStatus, "QLabel", {12, 48, 178, 14}, "Idle"},
        {kApply, "QPushButton", {210, 8, 80, 22}, "Apply"},
        {kDrop, "QCheckBox", {12, 66, 88, 16}, "Drop"},
        {kModeB, "QRadioButton", {64, 86, 46, 16}, "B"},
        {kName, "QLineEdit", {210, 40, 80, 20}, ""},
        {kShown, "QLineEdit", {210, 64, 80, 20}, "100"},
        {kMeter, "QWidget", {210, 112, 80, 28}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* widget = view_->findChild<QWidget*>(QString::number(c.id));
        ASSERT_NE(widget, nullptr);
        // The name comes from the meta-object, so a subclass that declares Q_OBJECT would report
        // its own name and fail here.
        EXPECT_STREQ(widget->metaObject()->className(), c.className);
        EXPECT_EQ(widget->geometry(), c.place);
        // Stays empty for a widget that none of the casts match, which is what the meter's row
        // expects.
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (auto* box = qobject_cast<QGroupBox*>(widget)) text = box->title();
        // Covers push buttons, check boxes and radio buttons through their common base.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
        EXPECT_EQ(text, c.text);
    }
    // "Rate:", the status and the hidden note.
    EXPECT_EQ(view_->findChildren<QLabel*>().size(), 3) << "the unnamed label too";
    EXPECT_EQ(Get<QLabel>(kStatus)->alignment(), Qt::AlignRight | Qt::AlignVCenter)
        << "one line high: centred beside its control";
    EXPECT_TRUE(Get<QPushButton>(kApply)->isDefault());
    EXPECT_TRUE(Get<QLineEdit>(kShown)->isReadOnly());
    EXPECT_FALSE(Get<QLineEdit>(kName)->isReadOnly());
    EXPECT_TRUE(Get<QLabel>(kHiddenNote)->isHidden());
    EXPECT_FALSE(Get<QPushButton>(kLocked)->isEnabled());
    // An item without an id keeps its template state too: nothing would ever change it.
    bool spareSeen = false;
    for (QGroupBox* box : view_->findChildren<QGroupBox*>()) {
        if (box->title() != "Spare") continue;
        spareSeen = true;
        EXPECT_TRUE(box->isHidden());
    }
    // Without this the loop would pass even if no box titled "Spare" had been made.
    EXPECT_TRUE(spareSeen);

    // The combo box keeps its own height at the top of a place that holds its list too.
    QComboBox* rates = Get<QComboBox>(kRate);
    EXPECT_EQ(rates->pos(), QPoint(64, 8));
    // The template gives the edges {64, 8, 200, 120}, a place 136 wide and 112 high. The width is
    // taken over, the height is not.
    EXPECT_EQ(rates->width(), 136);
    EXPECT_LT(rates->height(), 112);
    ASSERT_EQ(rates->count(), 3);
    EXPECT_EQ(rates->itemText(2), "96 kHz");
    EXPECT_EQ(rates->currentIndex(), 1);
}

// A read-only edit is drawn on the dialog's face, an editable one on the edit colour.
TEST_F(PageControlsTest, AReadOnlyEditShowsTheFaceBehindItsText) {
    // A grab is a picture of one moment, so the change further down needs a second one.
    const QImage image = view_->grab().toImage();
    const QColor face = view_->palette().color(QPalette::Window);
    const QColor base = view_->palette().color(QPalette::Base);
    // With equal colours the pixel checks below could not tell the two kinds of edit apart, so the
    // test stops here.
    ASSERT_NE(face, base);
    // Inside the frame, right of the left-aligned text.
    const auto inside = [this](int id) {
        // For the edit at {210, 64, 80, 20} topRight() is (289, 64), since QRect counts the last
        // pixel as inside, and the offset leads to (285, 68).
        return Get<QLineEdit>(id)->geometry().topRight() + QPoint(-4, 4);
    };
    EXPECT_EQ(image.pixelColor(inside(kShown)), face);
    EXPECT_EQ(image.pixelColor(inside(kName)), base);

    // Swaps the two edits, so each must show the other colour: the background follows the state
    // and is not fixed when the view is built.
    model_.controls.SetReadOnly(kName, true);
    model_.controls.SetReadOnly(kShown, false);
    const QImage after = view_->grab().toImage();
    EXPECT_EQ(after.pixelColor(inside(kName)), face);
    EXPECT_EQ(after.pixelColor(inside(kShown)), base);
}

// The frame runs through the middle of the title, as the templates were laid out for, so the
// controls placed under the title are inside it.
TEST_F(PageControlsTest, AGroupBoxFrameRunsThroughTheMiddleOfItsTitle) {
    QGroupBox* group = Get<QGroupBox>(kGroup);
    const QImage image = group->grab().toImage();
    // The row where the frame's top line is expected: a font height of 16 gives row 8.
    const int middle = group->fontMetrics().height() / 2;
    const QColor face = view_->palette().color(QPalette::Window);
    // The leftmost pixel of that row serves as the sample of the line colour for the checks below.
    const QColor line = image.pixelColor(0, middle);
    EXPECT_NE(line, face);
    EXPECT_EQ(image.pixelColor(group->width() - 2, middle), line);
    // The same colour near the bottom of the left edge shows that this is a frame and not a single
    // stroke.
    EXPECT_EQ(image.pixelColor(0, group->height() - 2), line);
    EXPECT_EQ(image.pixelColor(0, middle - 2), face) << "nothing above the line";
    EXPECT_NE(image.pixelColor(7, middle), line) << "the title's band breaks the line";
}

// No events are processed between the changes and the checks, so on the view's own thread the
// widgets must be up to date as soon as the call on the controls returns.
TEST_F(PageControlsTest, TheWidgetsFollowWhatThePageDoesAndReportNothing) {
    CDialogControls& c = model_.controls;
    // Text that looks like markup must appear letter by letter. A QLabel left on its automatic
    // format would render the tags, hence the check of the format below.
    c.SetWindowText(kStatus, u"Locked to <b>48k</b>");
    c.SetWindowText(kApply, u"Apply now");
    c.SetWindowText(kGroup, u"Audio synchronization");
    c.SetWindowText(kShown, u"-0.10%");
    c.SetReadOnly(kName, true);
    c.EnableWindow(kDrop, false);
    c.EnableWindow(kLocked, true);
    c.ShowWindow(kHiddenNote, true);
    c.ShowWindow(kApply, false);
    c.CheckDlgButton(kDrop, BST_CHECKED);
    // Takes the first and last id of the group and the one to turn on; the others in that range go
    // off.
    c.CheckRadioButton(kModeA, kModeC, kModeC);
    c.EnableWindow(kMeter, false);
    c.ShowWindow(kMeter, false);

    EXPECT_EQ(Get<QLabel>(kStatus)->text(), "Locked to <b>48k</b>");
    EXPECT_EQ(Get<QLabel>(kStatus)->textFormat(), Qt::PlainText);
    EXPECT_EQ(Get<QPushButton>(kApply)->text(), "Apply now");
    EXPECT_EQ(Get<QGroupBox>(kGroup)->title(), "Audio synchronization");
    EXPECT_EQ(Get<QLineEdit>(kShown)->text(), "-0.10%");
    EXPECT_TRUE(Get<QLineEdit>(kName)->isReadOnly());
    EXPECT_FALSE(Get<QCheckBox>(kDrop)->isEnabled());
    EXPECT_TRUE(Get<QCheckBox>(kDrop)->isChecked());
    EXPECT_TRUE(Get<QPushButton>(kLocked)->isEnabled());
    EXPECT_TRUE(Get<QLabel>(kHiddenNote)->isVisible());
    EXPECT_TRUE(Get<QPushButton>(kApply)->isHidden());
    EXPECT_FALSE(Get<QRadioButton>(kModeA)->isChecked());
    EXPECT_TRUE(Get<QRadioButton>(kModeC)->isChecked());
    QWidget* meter = Get<QWidget>(kMeter);
    EXPECT_FALSE(meter->isEnabled());
    EXPECT_TRUE(meter->isHidden());

    // The combo's entries and selection, as the page rebuilds them.
    CComboModel& rates = *c.Combo(kRate);
    QComboBox* box = Get<QComboBox>(kRate);
    rates.SetText(1, u"48 kHz (modified)");
    EXPECT_EQ(box->itemText(1), "48 kHz (modified)");
    // Appended at the end as entry 3, so the selected entry 1 keeps its index.
    rates.AddString(u"192 kHz", 0);
    EXPECT_EQ(box->count(), 4);
    EXPECT_EQ(box->currentIndex(), 1);
    // Removing entry 0 moves the selected one from index 1 to 0. The same entry stays selected
    // under a new number.
    rates.DeleteString(0);
    EXPECT_EQ(box->itemText(0), "48 kHz (modified)");
    EXPECT_EQ(box->currentIndex(), 0);
    // -1 means no selection, in the model and in the QComboBox alike.
    rates.SetCurSel(-1);
    EXPECT_EQ(box->currentIndex(), -1);
    // The list is now 48 kHz (modified), 96 kHz, 192 kHz, so index 2 is the entry added last.
    rates.SetCurSel(2);
    EXPECT_EQ(box->currentText(), "192 kHz");
    rates.ResetContent();
    EXPECT_EQ(box->count(), 0);

    EXPECT_TRUE(model_.commands.empty()) << "the page's own changes are no commands";
}

// Sends real mouse and key events and compares the recorded snapshots, which hold the state after
// each change.
TEST_F(PageControlsTest, EachUserChangeReachesThePageOnceWithTheControlsUpdated) {
    QTest::mouseClick(Get<QPushButton>(kApply), Qt::LeftButton);
    QTest::mouseClick(Get<QCheckBox>(kDrop), Qt::LeftButton);
    QTest::mouseClick(Get<QRadioButton>(kModeB), Qt::LeftButton);
    QTest::mouseClick(Get<QRadioButton>(kModeC), Qt::LeftButton);
    // Nothing toggles on this click, yet the page still gets BN_CLICKED, so the view cannot rely
    // on a change of the checked state alone.
    QTest::mouseClick(Get<QRadioButton>(kModeC), Qt::LeftButton);  // checked already
    // Moves the selection from entry 1 to entry 2.
    QTest::keyClick(Get<QComboBox>(kRate), Qt::Key_Down);

    struct Expected {
        int id;
        UINT notification;
        UINT checked;
        int selection;
    };
    // One row per event in the order sent. The selection column stays 1 until the key press,
    // because each snapshot records the combo box whatever control was used.
    const Expected expected[] = {
        {kApply, BN_CLICKED, BST_UNCHECKED, 1}, {kDrop, BN_CLICKED, BST_CHECKED, 1},
        {kModeB, BN_CLICKED, BST_CHECKED, 1},   {kModeC, BN_CLICKED, BST_CHECKED, 1},
        {kModeC, BN_CLICKED, BST_CHECKED, 1},   {kRate, CBN_SELCHANGE, BST_UNCHECKED, 2},
    };
    // Stops on a wrong count, since the loop indexes the commands by the expected rows.
    ASSERT_EQ(model_.commands.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model_.commands[i].id, expected[i].id);
        EXPECT_EQ(model_.commands[i].notification, expected[i].notification);
        EXPECT_EQ(model_.commands[i].checked, expected[i].checked);
        EXPECT_EQ(model_.commands[i].selection, expected[i].selection);
    }
    // One radio button of a group on, in the controls and on the screen; the other group stays.
    EXPECT_EQ(model_.controls.GetCheckedRadioButton(kModeA, kModeC), kModeC);
    EXPECT_FALSE(Get<QRadioButton>(kModeB)->isChecked());
    EXPECT_TRUE(Get<QRadioButton>(kModeC)->isChecked());
    // Qt treats radio buttons with one parent as a single exclusive set by default. Turning Other
    // on and then clicking A shows that the view keeps the template's two groups apart.
    model_.controls.CheckDlgButton(kOther, BST_CHECKED);
    QTest::mouseClick(Get<QRadioButton>(kModeA), Qt::LeftButton);
    EXPECT_EQ(model_.controls.IsDlgButtonChecked(kOther), BST_CHECKED);
    EXPECT_TRUE(Get<QRadioButton>(kOther)->isChecked());

    // Choosing the entry already chosen changes nothing.
    model_.commands.clear();
    QComboBox* box = Get<QComboBox>(kRate);
    // Qt emits activated even when the user picks the current entry again, so the view has to
    // notice by itself that the selection is the same.
    emit box->activated(box->currentIndex());
    EXPECT_TRUE(model_.commands.empty());
}

// Three keys give three commands, with the texts "M", "Mi" and "Mix" in turn.
TEST_F(PageControlsTest, TypingReportsEveryEditWithItsText) {
    QTest::keyClicks(Get<QLineEdit>(kName), "Mix");
    ASSERT_EQ(model_.commands.size(), 3u);
    EXPECT_EQ(model_.commands[0].text, u"M");
    EXPECT_EQ(model_.commands[2].text, u"Mix");
    for (const auto& command : model_.commands) EXPECT_EQ(command.notification, EN_CHANGE);

    // A number edit takes digits only.
    model_.commands.clear();
    QLineEdit* count = Get<QLineEdit>(kCount);
    // Puts the cursor behind the four digits of "1000", so the typed 5 lands at the end. The x is
    // dropped without a command, which leaves exactly one.
    count->setCursorPosition(4);
    QTest::keyClicks(count, "x5");
    EXPECT_EQ(count->text(), "10005");
    ASSERT_EQ(model_.commands.size(), 1u);
    EXPECT_EQ(model_.controls.GetWindowText(kCount), u"10005");

    // A read-only edit takes nothing.
    model_.commands.clear();
    QTest::keyClicks(Get<QLineEdit>(kShown), "7");
    EXPECT_TRUE(model_.commands.empty());
}

// The page answers a change by changing controls, the changed one too: the widgets show it, and
// nothing comes back as a second command.
TEST_F(PageControlsTest, WhatThePageSetsWhileHandlingAChangeIsShownNotEchoed) {
    // Each branch overwrites what the user has just done: a typed 0 becomes 1, a new rate goes
    // back to entry 0, a checked box is cleared. The command for the change is still being handled
    // at that point.
    model_.onCommand = [this](int id, UINT) {
        CDialogControls& c = model_.controls;
        if (id == kCount && c.GetWindowText(kCount) == u"0") c.SetWindowText(kCount, u"1");
        if (id == kRate) {
            c.Combo(kRate)->SetText(0, u"44.1 kHz (modified)");
            c.Combo(kRate)->SetCurSel(0);
        }
        if (id == kDrop) c.CheckDlgButton(kDrop, BST_UNCHECKED);
        c.SetWindowText(kShown, id == kDrop ? u"changed by the drop" : u"changed");
    };
    QLineEdit* count = Get<QLineEdit>(kCount);
    // The typed 0 replaces the whole "1000"; without the selection the text would never be exactly
    // "0" and the handler would not step in.
    count->selectAll();
    QTest::keyClicks(count, "0");
    EXPECT_EQ(count->text(), "1");
    // The key moves the selection from 1 to 2 and the handler sets it to 0, which is what must
    // remain.
    QTest::keyClick(Get<QComboBox>(kRate), Qt::Key_Down);
    EXPECT_EQ(Get<QComboBox>(kRate)->currentIndex(), 0);
    EXPECT_EQ(Get<QComboBox>(kRate)->itemText(0), "44.1 kHz (modified)");
    QTest::mouseClick(Get<QCheckBox>(kDrop), Qt::LeftButton);
    EXPECT_FALSE(Get<QCheckBox>(kDrop)->isChecked());
    EXPECT_EQ(Get<QLineEdit>(kShown)->text(), "changed by the drop");

    // One command per user action. A change by the handler that came back as a command would make
    // a fourth.
    ASSERT_EQ(model_.commands.size(), 3u);
    EXPECT_EQ(model_.commands[0].id, kCount);
    EXPECT_EQ(model_.commands[1].id, kRate);
    EXPECT_EQ(model_.commands[2].id, kDrop);
}

TEST_F(PageControlsTest, AModelThatWentGetsNoCallAndAGoneViewNoChange) {
    // The widgets are still there and take the events, so it is up to the view to find out that
    // the model has gone.
    model_.gone = true;
    QTest::mouseClick(Get<QPushButton>(kApply), Qt::LeftButton);
    QTest::mouseClick(Get<QCheckBox>(kDrop), Qt::LeftButton);
    QTest::keyClicks(Get<QLineEdit>(kName), "a");
    QTest::keyClick(Get<QComboBox>(kRate), Qt::Key_Down);
    EXPECT_TRUE(model_.commands.empty());
    // The model answers again before the view is deleted.
    model_.gone = false;

    // The view goes first: the page's later changes reach no widget (ASan), and it is told once.
    delete view_.data();
    EXPECT_EQ(model_.destroyed, 1);
    // Both calls change controls whose widgets no longer exist; a link left from the view would
    // reach freed memory.
    model_.controls.SetWindowText(kStatus, u"after");
    model_.controls.Combo(kRate)->AddString(u"32 kHz", 8);
}

// A page that changes its controls off the view's thread: the widgets follow on their own.
TEST_F(PageControlsTest, AChangeOffTheViewsThreadIsShownOnIt) {
    // Joined before anything is read, so the change is complete and the test thread alone touches
    // the label.
    std::thread([this] { model_.controls.SetWindowText(kStatus, u"Loaded"); }).join();
    // The change is only queued so far: this thread has not yet processed its posted events.
    EXPECT_EQ(Get<QLabel>(kStatus)->text(), "Idle");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Get<QLabel>(kStatus)->text(), "Loaded");
}

// A page of the library with the module's view: the view is built from the page's controls, the
// user's clicks reach the page, and what the page does to its controls on its way out reaches
// no view.
class ControlsPage : public tarn::ui::pages::CVNPropertyPage {
public:
    // Keeps a reference to the caller's list, which must therefore outlive the page.
    explicit ControlsPage(std::vector<int>& commands)
        : CVNPropertyPage(kTemplateId, nullptr, SIZE{300, 180}), commands_(commands) {
        Controls().Build(kTemplate);
    }
    // Runs while the base class, and with it the controls, is still alive, so the change is a
    // valid one made during destruction.
    ~ControlsPage() { Controls().SetWindowText(kStatus, u"Closed"); }
    void OnCommand(int id, UINT) override {
        commands_.push_back(id);
        Controls().SetWindowText(kStatus, u"Clicked");
    }

private:
    std::vector<int>& commands_;
};

using PageWithControlsTest = tarn::ui::pages::testing::ModuleViewArea;

// The list is declared before the page and so is destroyed after it.
TEST_F(PageWithControlsTest, TheModulesViewRunsThePagesControls) {
    std::vector<int> commands;
    platform::com::ComPtr<platform::com::Object<ControlsPage>> page;
    ASSERT_EQ(platform::com::MakeObject<ControlsPage>(page, commands), S_OK);
    const RECT rect{0, 0, 300, 180};
    ASSERT_EQ(page->Activate(static_cast<QWidget*>(area_.get()), &rect, FALSE), S_OK);
    ASSERT_EQ(page->Show(SW_SHOW), S_OK);
    auto* apply = area_->findChild<QPushButton*>(QString::number(kApply));
    auto* status = area_->findChild<QLabel*>(QString::number(kStatus));
    ASSERT_TRUE(apply && status);

    QTest::mouseClick(apply, Qt::LeftButton);
    // Exactly one entry, so the status text set by the handler did not come back as a command.
    EXPECT_EQ(commands, std::vector<int>{kApply});
    EXPECT_EQ(status->text(), "Clicked");

    // The button's parent is the view. A QPointer is used to see it go, since a plain pointer
    // could not be tested after the deletion.
    QPointer<QWidget> view = apply->parentWidget();
    // Drops the last reference on the view's own thread, so the view must be gone on return
    // without any events being processed.
    page.Reset();
    EXPECT_TRUE(view.isNull());
}

}  // namespace
