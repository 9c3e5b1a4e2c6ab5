/*
 * Tests the link popup's model without a display: which controls it builds, how clicks on them
 * change the target's link, and how it ends. Right-clicking a linkable target calls the installed
 * factory, which makes a HeadlessPopup and leaves it in g_last, where Open() picks up the model.
 * Clicks on the popup's controls then come back through the model to the target, and highlights
 * spread to its partners. Targets normally share the fixture's owner, because groups and
 * highlights are looked up among controls of one kind under one owner.
 */
#include "tarn/ui/kit/model/link_popup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/folder_panel.h"
#include "tarn/ui/kit/model/knob.h"
#include "tarn/ui/kit/model/label.h"
#include "tarn/ui/kit/model/panel.h"
#include "tarn/ui/kit/model/selector.h"
#include "tarn/ui/kit/model/slider.h"
#include "tarn/ui/kit/model/tests/kit_fixture.h"

namespace link_popup_test {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

constexpr COLORREF kFace = 0x505050;

// The indicator face: three frames of 14 x 14.
const CBitmap kIndicatorFace(42, 14);

// A popup without a window: its own owner window holds its controls.
class HeadlessPopup : public ILinkPopup {
public:
    explicit HeadlessPopup(CTarnUIEffectAdvComponentBase& target, const CBitmap* face)
        : model(target, host, nullptr, face) {}
    void OnTargetDestroyed() override { model.OnTargetDestroyed(); }

    // The order of these two members matters: the model's constructor takes the host as the owner
    // of its controls, so the host must be built first and destroyed last.
    OwnerWindow host;
    CLinkPopupModel model;
};

// The factory gets nothing but the target, so the face it should use and the popup it made travel
// through these globals. g_last only borrows the popup and may be stale after that popup has
// ended.
const CBitmap* g_face = &kIndicatorFace;
HeadlessPopup* g_last = nullptr;
ILinkPopup* OpenHeadless(CTarnUIEffectAdvComponentBase& target) {
    g_last = new HeadlessPopup(target, g_face);
    return g_last;
}

// A button that records the popup's highlight calls before doing them.
class RecordingButton : public CTarnUIAdvButton {
public:
    RecordingButton(CMsgTarget* parent, int linkMode, int linkGroup)
        : CTarnUIAdvButton(7, 0, 0, parent, 0, 1, linkMode, linkGroup, kFace, nullptr, true) {}
    // Each renewal of the highlight shows up as a pair, false then true, so the list gives both
    // the number and the order of the renewals.
    void HighlightLinkGroup(bool on) override {
        calls.push_back(on);
        CTarnUIAdvButton::HighlightLinkGroup(on);
    }
    std::vector<bool> calls;
};

class LinkPopupTest : public KitModelTest {
protected:
    void SetUp() override {
        KitModelTest::SetUp();
        // Set again for each test, because one of them replaces the face with null.
        g_face = &kIndicatorFace;
        SetLinkPopupFactory(&OpenHeadless);
    }
    void TearDown() override {
        SetLinkPopupFactory(nullptr);
        KitModelTest::TearDown();
    }
    // The owner decides which other controls the target sees: leave it out to make partners of one
    // another, or pass another window to keep a button apart.
    std::unique_ptr<CTarnUIAdvButton> Button(int linkMode, int linkGroup,
                                             CMsgTarget* owner = nullptr) {
        return std::make_unique<CTarnUIAdvButton>(5, 0, 0, owner != nullptr ? owner : &owner_, 0, 1,
                                                  linkMode, linkGroup, kFace, nullptr, true);
    }
    // Opens the target's popup as a right click does.
    static CLinkPopupModel& Open(CTarnUIEffectAdvComponentBase& target) {
        // A right click opens nothing on a control that is not linkable, so this has to come
        // before the click.
        target.SetLinkable(true);
        // Cleared first, so that the check below catches a click that opened nothing instead of
        // finding the popup of an earlier call.
        g_last = nullptr;
        target.WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, MakePointLParam(2, 2));
        target.WindowProc(WM_RBUTTONUP, 0, MakePointLParam(2, 2));
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one. The reference handed back lasts only as long as the popup.
        EXPECT_NE(g_last, nullptr);
        return g_last->model;
    }
    static void Click(CTarnUIEffectAdvComponentBase& control, int x = 3, int y = 3) {
        control.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(x, y));
        control.WindowProc(WM_LBUTTONUP, 0, MakePointLParam(x, y));
    }
    // Cells count from 0 while groups count from 1, so clicking cell 4 chooses group 5. The point
    // lies one pixel inside the cell's corner.
    static void ClickCell(CTarnUIAdvSelector& selector, int cell) {
        const KitRect r = selector.GetCellRect(cell);
        Click(selector, r.left + 1, r.top + 1);
    }
    // The position in the result is the link mode: 0 None, 1 Exclusive, 2 Group, 3 GroupExclusive.
    static std::vector<bool> Checks(const CLinkPopupModel& popup) {
        std::vector<bool> out;
        for (int mode = 0; mode < kPopupModeCount; ++mode)
            out.push_back(popup.ModeButton(mode)->GetCheck());
        return out;
    }
    int ClosedNotices() const {
        int count = 0;
        for (const Received& r : owner_.received)
            count += r == Received{kNotifyLinkPopupClosed, 1, 0} ? 1 : 0;
        return count;
    }

    OwnerWindow owner_;
};

TEST_F(LinkPopupTest, ItsControlsStandWhereTheyBelongAndShowTheTargetsLink) {
    // Mode 3, group 7, inverted and factor 2.5 all differ from the defaults, so a control that
    // failed to read the target would show it.
    auto target = Button(3, 7);
    target->SetLinkInvert(true);
    target->SetLinkFactor(2.5f);
    CLinkPopupModel& popup = Open(*target);

    EXPECT_EQ(popup.TargetName(), u"CTarnUIAdvButton");
    const CTarnUIAdvLabel& title = *popup.Title();
    EXPECT_EQ(title.GetId(), kPopupTitleId);
    EXPECT_EQ((KitRect{title.GetLeft(), title.GetTop(), title.GetRight(), title.GetBottom()}),
              (KitRect{4, 6, 190, 26}));
    EXPECT_EQ(title.GetColor(), 0x404040u);
    EXPECT_EQ(title.GetFrameStyle(), 1);
    EXPECT_EQ(title.GetText(), u"Link Status");

    const CTarnUIAdvPanel& panel = *popup.Panel();
    EXPECT_EQ((KitRect{panel.GetLeft(), panel.GetTop(), panel.GetRight(), panel.GetBottom()}),
              (KitRect{4, 28, 190, 153}));
    EXPECT_EQ(panel.GetColor(), 0x505050u);
    EXPECT_EQ(panel.GetFrameStyle(), 3);
    EXPECT_EQ(panel.GetChildren()->GetCount(), 8u);

    const CTarnUIAdvSelector& selector = *popup.Selector();
    // 48 cells in 8 columns make 6 rows, one cell for each group from 1 to 48.
    EXPECT_EQ(selector.GetCellCount(), 48);
    EXPECT_EQ(selector.GetColumns(), 8);
    EXPECT_TRUE(selector.GetExclusive());
    EXPECT_TRUE(selector.GetKeepOne());
    EXPECT_FALSE(selector.GetLinkable());
    EXPECT_EQ(selector.GetSelectedCount(), 1);
    // Group 7 is cell 6.
    EXPECT_TRUE(selector.IsSelected(6));
    EXPECT_EQ(popup.GroupLabel()->GetText(), u"Group n\u00B0 7");
    EXPECT_EQ(popup.GroupLabel()->GetTop(), selector.GetBottom() + 2);
    EXPECT_EQ(popup.GroupLabel()->GetWidth(), selector.GetWidth());

    EXPECT_EQ(Checks(popup), (std::vector<bool>{false, false, false, true}));
    // The buttons stack down from 4 below the selector's top. Each is 14 high with a gap of 4, so
    // their tops lie 18 apart: 4, 22, 40 and 58 below it.
    int top = selector.GetTop() + 4;
    for (int mode = 0; mode < kPopupModeCount; ++mode) {
        const CTarnUIAdvButton& button = *popup.ModeButton(mode);
        SCOPED_TRACE(mode);
        EXPECT_EQ(button.GetLeft(), selector.GetRight() + 6);
        EXPECT_EQ(button.GetTop(), top);
        EXPECT_EQ(button.GetWidth(), 95);
        EXPECT_EQ(button.GetHeight(), 14);
        // The mode buttons are themselves linked in mode 1, which makes them a radio set. Their
        // group 313 lies above the 48 that the selector offers.
        EXPECT_EQ(button.GetLinkMode(), 1);
        EXPECT_EQ(button.GetLinkGroup(), 313);
        EXPECT_EQ(button.GetIndicatorBitmap(), &kIndicatorFace);
        EXPECT_FALSE(button.GetFocusable());
        EXPECT_EQ(button.GetTextFormat(), 36u);
        top = button.GetBottom() + 4;
    }
    EXPECT_EQ(popup.ModeButton(3)->GetText(), u"GroupExclusive");

    const CTarnUIAdvSlider& factor = *popup.Factor();
    EXPECT_EQ(factor.GetTop(), popup.GroupLabel()->GetBottom() + 4);
    EXPECT_FLOAT_EQ(factor.GetValue(), 2.5f);
    EXPECT_FLOAT_EQ(factor.GetMin(), 0.1f);
    EXPECT_FLOAT_EQ(factor.GetMax(), 100.0f);
    // CaptionText is not a const method, hence the cast on a control that is otherwise only read.
    EXPECT_EQ(const_cast<CTarnUIAdvSlider&>(factor).CaptionText(), u"Factor : x 2.5");

    const CTarnUIAdvButton& invert = *popup.Invert();
    EXPECT_TRUE(invert.GetCheck());
    // Unlinked, so that toggling it leaves the radio set of mode buttons alone.
    EXPECT_EQ(invert.GetLinkMode(), 0);
    EXPECT_EQ(invert.GetLinkGroup(), 0);
    EXPECT_EQ(invert.GetLeft(), factor.GetRight());
    EXPECT_EQ(invert.GetTop(), factor.GetTop() + 13);
    EXPECT_EQ(invert.GetColor(), 0x505050u);  // the "None" button's look
    EXPECT_EQ(invert.GetText(), u"Invert");
}

TEST_F(LinkPopupTest, TheEnableTableFollowsTheKindOfTarget) {
    struct Case {
        const char* kind;
        // The constructors differ from kind to kind, so each row brings a function that builds its
        // own target.
        std::function<std::unique_ptr<CTarnUIEffectAdvComponentBase>(CMsgTarget*)> make;
        LinkPopupEnables expected;
    };
    // The expected values list modes 0 to 3, then factor, then invert. Selectors, sliders and
    // knobs lose both exclusive modes, 1 and 3. Factor and invert are on for sliders, knobs and
    // kinds without a rule of their own, for which the label stands in.
    const std::vector<Case> cases = {
        {"button",
         [](CMsgTarget* o) {
             return std::make_unique<CTarnUIAdvButton>(1, 0, 0, o, 0, 1, 0, 1, kFace, nullptr,
                                                       true);
         },
         {{true, true, true, true}, false, false}},
        {"selector",
         [](CMsgTarget* o) {
             return std::make_unique<CTarnUIAdvSelector>(1, 0, 0, 8, o, 4, kFace, nullptr, nullptr,
                                                         true, 4);
         },
         {{true, false, true, false}, false, false}},
        {"slider",
         [](CMsgTarget* o) {
             return std::make_unique<CTarnUIAdvSlider>(1, 0, 0, o, 0, 10, 1, 1, kFace, nullptr,
                                                       nullptr, true);
         },
         {{true, false, true, false}, true, true}},
        {"knob",
         [](CMsgTarget* o) {
             return std::make_unique<CTarnUIAdvKnob>(1, 0, 0, o, 0, 10, 1, 1, kFace, nullptr,
                                                     nullptr, true);
         },
         {{true, false, true, false}, true, true}},
        {"folder panel",
         [](CMsgTarget* o) {
             return std::make_unique<CTarnUIAdvFolderPanel>(
                 1, 0, 0, 100, 60, o, kFace, kFace, nullptr, nullptr, nullptr, nullptr, true);
         },
         {{true, true, true, true}, false, false}},
        {"label (any other)",
         [](CMsgTarget* o) {
             return std::make_unique<CTarnUIAdvLabel>(1, 0, 0, o, kFace, nullptr, true);
         },
         {{true, true, true, true}, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto target = c.make(&owner_);
        // Built directly and not through a click, since only the enabled states matter. It is
        // declared after its target and so is destroyed before it.
        HeadlessPopup popup(*target, &kIndicatorFace);
        LinkPopupEnables shown;
        for (int mode = 0; mode < kPopupModeCount; ++mode)
            shown.modes[static_cast<std::size_t>(mode)] =
                popup.model.ModeButton(mode)->GetEnabled();
        shown.factor = popup.model.Factor()->GetEnabled();
        shown.invert = popup.model.Invert()->GetEnabled();
        EXPECT_EQ(shown, c.expected);
        // Asks the table by component name as well, so that the lookup and what the popup really
        // shows cannot drift apart.
        EXPECT_EQ(LinkPopupEnablesFor(target->GetComponentName()), c.expected);
    }
}

TEST_F(LinkPopupTest, ChoosingAGroupSetsItAndMarksTheGroupsTakenUnderTheSameOwner) {
    auto target = Button(1, 2);
    auto takenA = Button(1, 3);
    auto takenB = Button(0, 9);  // a group counts even without a mode
    OwnerWindow elsewhere;
    // Same kind but another owner, so its group 12 must stay unmarked, as must group 20 of the
    // slider below, which has the right owner but the wrong kind.
    auto foreign = Button(1, 12, &elsewhere);
    auto slider = std::make_unique<CTarnUIAdvSlider>(1, 0, 0, &owner_, 0, 10, 1, 1, kFace, nullptr,
                                                     nullptr, true);
    slider->SetLinkGroup(20);  // another family
    CLinkPopupModel& popup = Open(*target);
    CTarnUIAdvSelector& selector = *popup.Selector();

    std::vector<int> marked;
    for (int cell = 0; cell < 48; ++cell)
        if (selector.IsMarked(cell)) marked.push_back(cell + 1);
    // The target's own group 2 is marked along with 3 and 9.
    EXPECT_EQ(marked, (std::vector<int>{2, 3, 9}));
    // Cell 1 is both marked and selected, and the selected colour wins.
    EXPECT_EQ(selector.CellColor(1), kPopupSelectedColour);
    EXPECT_EQ(selector.CellColor(2), 0x07647Fu);
    EXPECT_EQ(selector.CellColor(8), 0x07647Fu);
    EXPECT_EQ(selector.CellColor(11), selector.GetPlainColor());

    ClickCell(selector, 4);
    EXPECT_EQ(target->GetLinkGroup(), 5);
    EXPECT_EQ(popup.GroupLabel()->GetText(), u"Group n\u00B0 5");
    EXPECT_TRUE(selector.IsSelected(4));
    EXPECT_EQ(selector.GetSelectedCount(), 1);
    // A second click on an exclusive selector could clear the cell and leave the target without a
    // group; the keep-one setting prevents that.
    ClickCell(selector, 4);  // keep one: the cell stays, and so does the group
    EXPECT_EQ(target->GetLinkGroup(), 5);
    EXPECT_TRUE(selector.IsSelected(4));
}

TEST_F(LinkPopupTest, ModeButtonsSetTheModeAndRenewTheHighlight) {
    RecordingButton target(&owner_, 2, 4);
    auto partner = Button(2, 4);
    auto stranger = Button(2, 6);
    CLinkPopupModel& popup = Open(target);
    EXPECT_EQ(Checks(popup), (std::vector<bool>{false, false, true, false}));
    // Opening the popup may already have called the highlight, and the list below must hold only
    // what the click causes.
    target.calls.clear();

    // Exclusive on switches Group off: the off notice renews the highlight and sets nothing.
    Click(*popup.ModeButton(1));
    EXPECT_EQ(target.GetLinkMode(), 1);
    EXPECT_EQ(Checks(popup), (std::vector<bool>{false, true, false, false}));
    // Two notices, two pairs: one for Group going off and one for Exclusive going on. Only the
    // second sets the mode.
    EXPECT_EQ(target.calls, (std::vector<bool>{false, true, false, true}));
    EXPECT_TRUE(partner->GetHighlight());
    EXPECT_FALSE(stranger->GetHighlight());

    Click(*popup.ModeButton(1));  // a radio set: clicking the one on changes nothing
    EXPECT_TRUE(popup.ModeButton(1)->GetCheck());
    Click(*popup.ModeButton(0));
    EXPECT_EQ(target.GetLinkMode(), 0);
    EXPECT_FALSE(partner->GetHighlight());  // mode 0 lights nothing
}

TEST_F(LinkPopupTest, NoModeButtonIsOnForTheRangeModes) {
    // Modes 4 and 5 have no button of their own, so the popup has to open with all four off and
    // not fall back to None.
    for (int mode : {4, 5}) {
        SCOPED_TRACE(mode);
        auto target = Button(mode, 2);
        HeadlessPopup popup(*target, &kIndicatorFace);
        EXPECT_EQ(Checks(popup.model), (std::vector<bool>(4, false)));
    }
}

TEST_F(LinkPopupTest, InvertAndFactorReachAValueTarget) {
    auto target = std::make_unique<CTarnUIAdvSlider>(1, 0, 0, &owner_, 0, 10, 1, 1, kFace, nullptr,
                                                     nullptr, true);
    CLinkPopupModel& popup = Open(*target);
    EXPECT_FALSE(popup.Invert()->GetCheck());
    EXPECT_FLOAT_EQ(popup.Factor()->GetValue(), 1.0f);

    Click(*popup.Invert());
    EXPECT_TRUE(target->GetLinkInvert());
    Click(*popup.Invert());
    EXPECT_FALSE(target->GetLinkInvert());

    popup.Factor()->SetValue(12.3f, false, false, false, true);
    // Compared with the slider's own value first, because the slider may hold a float that is only
    // close to 12.3. The next line then allows for that with a tolerance.
    EXPECT_FLOAT_EQ(target->GetLinkFactor(), popup.Factor()->GetValue());
    EXPECT_NEAR(target->GetLinkFactor(), 12.3f, 1e-4f);
    EXPECT_EQ(popup.Factor()->CaptionText(), u"Factor : x 12.3");
}

TEST_F(LinkPopupTest, AFolderPanelTargetEditsItsSwitchLink) {
    auto target = std::make_unique<CTarnUIAdvFolderPanel>(1, 0, 0, 100, 60, &owner_, kFace, kFace,
                                                          nullptr, nullptr, nullptr, nullptr, true);
    // A folder panel has two links, one for collapsing and one for its switch. The popup reads and
    // writes the switch link, which the differing values here bring out.
    target->SetSwitchLinkMode(1);
    target->SetSwitchLinkGroup(6);
    auto other = std::make_unique<CTarnUIAdvFolderPanel>(3, 0, 80, 100, 60, &owner_, kFace, kFace,
                                                         nullptr, nullptr, nullptr, nullptr, true);
    other->SetSwitchLinkGroup(11);
    other->SetLinkGroup(30);  // the collapse link is not what the popup edits
    target->SetLinkable(true);
    // Open() would click at 2, 2; this press has to land on the switch, so the steps are done by
    // hand.
    target->WindowProc(WM_RBUTTONDOWN, MK_RBUTTON, MakePointLParam(25, 5));  // over the switch
    // Without a popup g_last could still point at an earlier one, so the test must stop here if
    // none opened.
    ASSERT_TRUE(target->IsLinkPopupOpen());
    CLinkPopupModel& popup = g_last->model;

    EXPECT_EQ(Checks(popup), (std::vector<bool>{false, true, false, false}));
    EXPECT_TRUE(popup.Selector()->IsSelected(5));
    // The other panel's switch group 11 is cell 10. Its collapse group 30 would be cell 29, which
    // must stay unmarked.
    EXPECT_TRUE(popup.Selector()->IsMarked(10));
    EXPECT_FALSE(popup.Selector()->IsMarked(29));

    Click(*popup.ModeButton(3));
    ClickCell(*popup.Selector(), 8);
    EXPECT_EQ(target->GetSwitchLinkMode(), 3);
    EXPECT_EQ(target->GetSwitchLinkGroup(), 9);
    // The collapse link still has its initial mode 0 and group 1.
    EXPECT_EQ(target->GetLinkMode(), 0);
    EXPECT_EQ(target->GetLinkGroup(), 1);
}

TEST_F(LinkPopupTest, ClosingClearsTheHighlightAndTellsTheOwnerOnce) {
    auto target = Button(2, 4);
    auto partner = Button(2, 4);
    CLinkPopupModel& popup = Open(*target);
    Click(*popup.ModeButton(2));  // already on: nothing; a group change lights the partner
    // Cell 3 is group 4, which the target already has, so the partner remains in its group.
    ClickCell(*popup.Selector(), 3);
    // Without a lit partner the check after closing would prove nothing.
    ASSERT_TRUE(partner->GetHighlight());
    // Emptied so that the final comparison can demand exactly one message, the closing notice.
    owner_.received.clear();

    popup.Close();
    EXPECT_FALSE(target->IsLinkPopupOpen());
    EXPECT_FALSE(partner->GetHighlight());
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyLinkPopupClosed, 1, 0}}));
}

TEST_F(LinkPopupTest, ATargetDeletedWhileOpenEndsItsPopupQuietly) {
    auto target = Button(2, 4);
    auto partner = Button(2, 4);
    CLinkPopupModel& popup = Open(*target);
    ClickCell(*popup.Selector(), 3);
    ASSERT_TRUE(partner->GetHighlight());
    owner_.received.clear();

    // The target ends its popup while being destroyed, so popup is not used past this line. The
    // partner must still lose its highlight, yet the owner gets no closing notice.
    target.reset();
    EXPECT_FALSE(partner->GetHighlight());
    EXPECT_EQ(ClosedNotices(), 0);
    // A partner gone first is left alone.
    auto again = Button(2, 7);
    auto gone = Button(2, 7);
    ClickCell(*Open(*again).Selector(), 6);
    ASSERT_TRUE(gone->GetHighlight());
    // The partner goes before the target, so when the target clears the highlight of its group it
    // must not reach for a button that has been deleted.
    gone.reset();
    again.reset();
    EXPECT_EQ(ClosedNotices(), 0);
}

TEST_F(LinkPopupTest, TwoOpenPopupsKeepTheirModeButtonsApart) {
    auto first = Button(0, 1);
    auto second = Button(0, 2);
    CLinkPopupModel& a = Open(*first);
    // The second Open() overwrites g_last, but the reference to the first popup stays good because
    // that popup is still open.
    CLinkPopupModel& b = Open(*second);
    ASSERT_NE(&a, &b);
    // Both popups use the same mode and group for their buttons, so only their separate host
    // windows keep this click from switching off a button in the other popup.
    Click(*a.ModeButton(2));
    EXPECT_EQ(Checks(a), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(Checks(b), (std::vector<bool>{true, false, false, false}));
    Click(*b.ModeButton(1));
    EXPECT_EQ(Checks(a), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(first->GetLinkMode(), 2);
    EXPECT_EQ(second->GetLinkMode(), 1);
    // Each popup's controls belong to its own window, not to the targets' owner.
    EXPECT_FALSE(first->Family(ComponentFamily::Buttons).Contains(b.ModeButton(0)));
    // Compared by address: controls under one host share a single set of families, and another
    // host has a different one.
    EXPECT_EQ(&a.ModeButton(0)->Families(), &a.Invert()->Families());
    EXPECT_NE(&a.ModeButton(0)->Families(), &b.ModeButton(0)->Families());
}

TEST_F(LinkPopupTest, WithoutItsImagesThePopupStillHasEveryControl) {
    // Must come before Open(), because the factory reads the face at the moment it builds the
    // popup.
    g_face = nullptr;
    auto target = Button(1, 3);
    CLinkPopupModel& popup = Open(*target);
    ASSERT_NE(popup.Selector(), nullptr);
    ASSERT_NE(popup.Invert(), nullptr);
    for (int mode = 0; mode < kPopupModeCount; ++mode) {
        EXPECT_EQ(popup.ModeButton(mode)->GetIndicatorBitmap(), nullptr);
        EXPECT_EQ(popup.ModeButton(mode)->GetWidth(), 95);
        // Without a face to set the height the buttons are 16 high and not 14, so the stack could
        // outgrow the panel. That is why the lowest controls are checked against the panel's
        // height below.
        EXPECT_EQ(popup.ModeButton(mode)->GetHeight(), 16);
    }
    EXPECT_LE(popup.ModeButton(3)->GetBottom(), popup.Panel()->GetHeight());
    EXPECT_LE(popup.Invert()->GetBottom(), popup.Panel()->GetHeight());
    Click(*popup.ModeButton(2));
    EXPECT_EQ(target->GetLinkMode(), 2);
}

TEST_F(LinkPopupTest, TheCallbackIgnoresWhatIsNotItsOwn) {
    auto target = Button(1, 3);
    CLinkPopupModel& popup = Open(*target);
    // Each call spoils one thing: no context, an id that belongs to no control, a message the mode
    // buttons do not act on, and a selector message under the slider's id. All must return 0 and
    // leave the target's link as it was.
    EXPECT_EQ(CLinkPopupModel::Callback(nullptr, kNotifyButtonSwitched, kPopupFirstModeId, 1), 0);
    EXPECT_EQ(CLinkPopupModel::Callback(&popup, kNotifyButtonSwitched, 999, 1), 0);
    EXPECT_EQ(CLinkPopupModel::Callback(&popup, kNotifyLButtonDown, kPopupFirstModeId, 1), 0);
    EXPECT_EQ(CLinkPopupModel::Callback(&popup, kNotifySelectorCell, kPopupFactorId, 1), 0);
    EXPECT_EQ(target->GetLinkMode(), 1);
    EXPECT_EQ(target->GetLinkGroup(), 3);
}

}  // namespace link_popup_test
