/*
 * Tests how buttons react to mouse messages, how a checked button switches the others it is linked
 * with, and what the owner is told, in which order. Messages go straight into WindowProc, and
 * results are read from the button's state, from the list of messages the owner received and from
 * the fake window's counters. Most link tests first set up the members with suppressed, silent
 * SetCheck calls, so that preparing one does not switch another. Expected message lists are
 * compared whole, so an extra, missing or reordered message fails the test.
 */
#include "tarn/ui/kit/model/button.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarn/ui/kit/model/tests/kit_fixture.h"

namespace buttons_test {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

constexpr COLORREF kFace = 0x505050;

// Tabs tell their multi panel; the tests hear it through the panel's callback.
int ToOwner(void* owner, UINT message, WPARAM wParam, LPARAM lParam) {
    // A void pointer keeps no type, so whoever registers this callback must pass the owner as a
    // CMsgTarget pointer, not as one to its derived class.
    return static_cast<int>(SendMessage(static_cast<CMsgTarget*>(owner), message, wParam, lParam));
}

class ButtonsTest : public KitModelTest {
protected:
    // Without a parent the button belongs to owner_, whose received list the tests read. Every
    // button starts enabled at the origin, so mouse coordinates can be chosen from the size alone.
    std::unique_ptr<CTarnUIAdvButton> Button(int id, int switchMode, int linkMode, int linkGroup,
                                             CMsgTarget* parent = nullptr, int kind = 0,
                                             const CBitmap* indicator = nullptr) {
        return std::make_unique<CTarnUIAdvButton>(id, 0, 0, parent != nullptr ? parent : &owner_,
                                                  kind, switchMode, linkMode, linkGroup, kFace,
                                                  indicator, true);
    }
    static void Press(CTarnUIAdvButton& button, int x = 5, int y = 5) {
        button.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(x, y));
    }
    static void Release(CTarnUIAdvButton& button, int x = 5, int y = 5) {
        button.WindowProc(WM_LBUTTONUP, 0, MakePointLParam(x, y));
    }
    static void Move(CTarnUIAdvButton& button, int x, int y, UINT flags = 0) {
        button.WindowProc(WM_MOUSEMOVE, flags, MakePointLParam(x, y));
    }

    // A fixture member, so it outlives the buttons a test holds as locals and can still take their
    // messages.
    ActingOwner owner_;
};

TEST_F(ButtonsTest, ConstructionValues) {
    auto push = Button(1, 0, 0, 1);
    EXPECT_EQ(push->GetText(), u"Button 1");
    EXPECT_EQ(push->GetWidth(), 75);
    EXPECT_EQ(push->GetHeight(), 26);
    EXPECT_EQ(push->GetTextFormat(), 37u);
    EXPECT_TRUE(push->GetFocusable());
    EXPECT_EQ(push->GetFrameStyle(), 0);
    EXPECT_EQ(push->GetIndicatorSide(), 1);
    EXPECT_EQ(push->GetComponentName(), u"CTarnUIAdvButton");
    EXPECT_FALSE(push->GetRadio());
    EXPECT_FALSE(push->GetCheck());

    // Only a switch in link mode 1 starts as a radio button.
    const CBitmap strip(60, 14);
    auto radio = Button(2, 1, 1, 5, nullptr, 2, &strip);
    EXPECT_TRUE(radio->GetRadio());
    EXPECT_EQ(radio->GetText(), u"Button 2");
    // The strip holds three frames side by side, so 60 by 14 gives a button of 20 by 14.
    EXPECT_EQ(radio->GetWidth(), 20);
    EXPECT_EQ(radio->GetHeight(), 14);
    EXPECT_EQ(radio->GetLinkMode(), 1);
    EXPECT_EQ(radio->GetLinkGroup(), 5);
    EXPECT_TRUE(radio->IsLinked());
    EXPECT_FALSE(Button(3, 0, 1, 5)->GetRadio());
    EXPECT_FALSE(Button(4, 1, 2, 5)->GetRadio());

    // Buttons are numbered per owner window, counting those alive.
    OwnerWindow other;
    EXPECT_EQ(Button(5, 0, 0, 1, &other)->GetText(), u"Button 1");
    // Push and radio are the two still alive under owner_. Buttons 3 and 4 were temporaries that
    // died with their statements, and button 5 counted for the other window.
    EXPECT_EQ(Button(6, 0, 0, 1)->GetText(), u"Button 3");
    radio.reset();
    push.reset();
    auto again = Button(7, 0, 0, 1);
    EXPECT_EQ(again->GetText(), u"Button 1");
    EXPECT_EQ(again->Families().buttons.GetCount(), 1u);
}

TEST_F(ButtonsTest, SetCheckOnlyForSwitchButtons) {
    auto push = Button(1, 0, 0, 1);
    // The arguments are state, suppress, redraw and notify. A push button ignores the call
    // altogether, even with notify set.
    push->SetCheck(true, false, false, true);
    EXPECT_FALSE(push->GetCheck());
    auto button = Button(2, 1, 0, 1);
    button->SetCheck(true, false, false, false);
    EXPECT_TRUE(button->GetCheck());
    EXPECT_TRUE(owner_.received.empty());
    button->SetCheck(true, false, false, true);  // unchanged: nothing
    EXPECT_TRUE(owner_.received.empty());
    button->Toggle(false, false, true);
    EXPECT_FALSE(button->GetCheck());
    // The message carries the button's id and its new state, here 0 for off.
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyButtonSwitched, 2, 0}}));
    // A momentary button is never a radio button.
    auto momentary = Button(3, 1, 4, 1);
    momentary->SetRadio(true);
    EXPECT_FALSE(momentary->GetRadio());
    button->SetRadio(true);
    EXPECT_TRUE(button->GetRadio());
}

TEST_F(ButtonsTest, ThreeExclusiveSwitchesInGroupTwo) {
    auto a = Button(1, 1, 1, 2);
    auto b = Button(2, 1, 1, 2);
    auto c = Button(3, 1, 1, 2);
    // Suppressed, so b and c can both be on although the group is exclusive; without that,
    // checking c would switch b off.
    b->SetCheck(true, true, false, false);
    c->SetCheck(true, true, false, false);
    Press(*a);
    Release(*a);
    EXPECT_TRUE(a->GetCheck());
    EXPECT_FALSE(b->GetCheck());
    EXPECT_FALSE(c->GetCheck());
    // The members that went off report first, in order of creation, and the clicked button last.
    // An owner that reacts to the final message finds the group settled.
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyButtonSwitched, 2, 0},
                                                      {kNotifyButtonSwitched, 3, 0},
                                                      {kNotifyButtonSwitched, 1, 1}}));
}

// Who a checked button switches, by its link mode and the members' group, mode and parent.
TEST_F(ButtonsTest, TheLinkTable) {
    struct Member {
        int mode;
        int group;
        bool tab;      // a tab of a multi panel
        bool checked;  // before
        bool after;
    };
    struct Case {
        const char* name;
        int mode;
        int group;
        int low, high;
        std::vector<Member> members;
    };
    // Low and high are the clicked button's link range, both ends included. In the range case, 1
    // to 4 switches off groups 3 and 4 and leaves 5 on. In the last case the clicked button is in
    // group 2 with range 3 to 4, so a mode 1 member of group 2 stays on.
    const Case cases[] = {
        {"exclusive",
         1,
         2,
         1,
         1,
         {{1, 2, false, true, false},
          {3, 2, false, true, false},   // any link mode
          {0, 2, false, true, true},    // but not none
          {1, 3, false, true, true},    // another group
          {1, 2, true, true, false}}},  // a tab in the group too
        {"group",
         2,
         2,
         1,
         1,
         {{2, 2, false, false, true},
          {1, 2, false, false, false},
          {2, 3, false, true, true},
          {2, 2, true, false, true}}},
        {"group exclusive",
         3,
         2,
         1,
         1,
         {{3, 2, false, false, true},
          {3, 5, false, true, false},  // another group of mode 3
          {3, 0, false, true, true},   // no group
          {1, 5, false, true, true},   // not mode 3
          {2, 2, false, false, false}}},
        {"range",
         4,
         2,
         1,
         4,
         {{1, 3, false, true, false},
          {0, 4, false, true, false},   // any mode in the range
          {1, 5, false, true, true},    // beyond it
          {1, 3, true, true, true},     // a tab is never switched off
          {1, 0, false, true, true}}},  // no group
        {"group and range",
         5,
         2,
         3,
         4,
         {{5, 2, false, false, true},  // its own group takes its state
          {5, 2, true, false, true},   // also as a tab
          {1, 2, false, true, true},   // its group but not mode 5, outside the range
          {1, 3, false, true, false},
          {1, 3, true, true, true},
          {1, 6, false, true, true},
          {5, 0, false, true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tabs sit in a container named as the multi panel, which owns them.
        auto multiPanel = std::make_unique<CTarnUIEffectAdvComponentBase>(
            99, 0, 0, &owner_, kFace, nullptr, true, kMultiPanelName, true);
        std::vector<std::unique_ptr<CTarnUIAdvButton>> loose;
        std::vector<CTarnUIAdvButton*> members;
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            const Member& m = c.members[i];
            const int id = 10 + static_cast<int>(i);
            if (m.tab) {
                // Allocated with a bare new because the multi panel owns its tabs and deletes
                // them; a unique_ptr here would delete them twice.
                members.push_back(new CTarnUIAdvButton(id, 0, 0, multiPanel.get(), 0, 1, m.mode,
                                                       m.group, kFace, nullptr, true));
                // Routes the tab's messages into the same received list as the loose buttons, so
                // one expected list covers both.
                members.back()->SetCallback(&ToOwner, static_cast<CMsgTarget*>(&owner_), true);
            } else {
                loose.push_back(Button(id, 1, m.mode, m.group));
                members.push_back(loose.back().get());
            }
            // Suppressed and silent, so each member keeps the state its row asks for, whatever the
            // rows before it hold.
            members.back()->SetCheck(m.checked, true, false, false);
        }
        auto clicked = Button(1, 1, c.mode, c.group);
        clicked->SetLinkRange(c.low, c.high);
        owner_.received.clear();
        Press(*clicked);
        // Looked at before the release, because a button in link mode 4 switches itself off again
        // when the mouse button goes up.
        ASSERT_TRUE(clicked->GetCheck());
        std::vector<Received> expected;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Member& m = c.members[i];
            EXPECT_EQ(members[i]->GetCheck(), m.after) << "member " << i;
            // Just members whose state changed report. In the exclusive case these are 10, 11 and
            // 14, each with 0, followed by the clicked button 1 with 1.
            if (m.after != m.checked)
                expected.push_back({kNotifyButtonSwitched, 10 + i, m.after ? 1 : 0});
        }
        expected.push_back({kNotifyButtonSwitched, 1, 1});
        EXPECT_EQ(owner_.received, expected);
        Release(*clicked);
    }
}

TEST_F(ButtonsTest, AGroupTakesTheStateBackAndSuppressedChangesStayHere) {
    auto a = Button(1, 1, 2, 7);
    auto b = Button(2, 1, 2, 7);
    a->SetCheck(true, false, false, false);
    EXPECT_TRUE(b->GetCheck());
    a->SetCheck(false, false, false, false);
    EXPECT_FALSE(b->GetCheck());
    a->SetCheck(true, true, false, false);
    // Both were off before, so b staying off shows that suppress kept the change from reaching the
    // group.
    EXPECT_FALSE(b->GetCheck());
    // Group 0 links nothing.
    auto c = Button(3, 1, 2, 0);
    auto d = Button(4, 1, 2, 0);
    c->SetCheck(true, false, false, false);
    EXPECT_FALSE(d->GetCheck());
}

TEST_F(ButtonsTest, TheSameGroupUnderAnotherOwnerIsUntouched) {
    OwnerWindow other;
    auto here = Button(1, 1, 1, 2);
    auto there = Button(2, 1, 1, 2, &other);
    there->SetCheck(true, true, false, false);
    Press(*here);
    EXPECT_TRUE(here->GetCheck());
    EXPECT_TRUE(there->GetCheck());
    EXPECT_TRUE(other.received.empty());
    // Under each owner a single button is in group 2, and it is the one asked: a button counts its
    // own group as taken.
    EXPECT_FALSE(here->IsLinkGroupFree(2));
    EXPECT_TRUE(here->IsLinkGroupFree(3));
    EXPECT_FALSE(there->IsLinkGroupFree(2));
}

TEST_F(ButtonsTest, ACheckedRadioStaysOnAClick) {
    auto radio = Button(1, 1, 1, 2);
    radio->SetCheck(true, true, false, false);
    owner_.received.clear();
    Press(*radio);
    Release(*radio);
    // Windows sends the double click message in place of the second button-down, so a radio button
    // must hold its state against this one too.
    radio->WindowProc(WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointLParam(5, 5));
    Release(*radio);
    EXPECT_TRUE(radio->GetCheck());
    EXPECT_TRUE(owner_.received.empty());
    // Without radio a click switches it off, and a double click is a second press.
    radio->SetRadio(false);
    Press(*radio);
    EXPECT_FALSE(radio->GetCheck());
    // No release came in between: the press switched the button off and the double click alone
    // switches it on again.
    radio->WindowProc(WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointLParam(5, 5));
    EXPECT_TRUE(radio->GetCheck());
}

TEST_F(ButtonsTest, APushButtonReportsOnlyAReleaseOverItself) {
    auto push = Button(4, 0, 0, 1);
    FakeWindow* window = WindowOf(*push);
    Press(*push);
    // A push button counts as checked just while it is held; the release clears this whether or
    // not it lands on the button.
    EXPECT_TRUE(push->GetCheck());
    EXPECT_TRUE(window->captured);
    // The button is 75 by 26 pixels, so x 200 is well outside, yet the capture still brings it the
    // move and the release.
    Move(*push, 200, 5, MK_LBUTTON);
    EXPECT_FALSE(push->IsHovered());
    Release(*push, 200, 5);
    EXPECT_FALSE(push->GetCheck());
    EXPECT_FALSE(window->captured);
    EXPECT_TRUE(owner_.received.empty());

    Press(*push);
    // The last pixel inside 75 by 26, so this release still counts as being over the button.
    Release(*push, 74, 25);
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyButtonPushed, 4, 0}}));
    EXPECT_FALSE(push->GetCheck());
    // A release without a press on it tells nothing.
    Release(*push);
    EXPECT_EQ(owner_.received.size(), 1u);
}

TEST_F(ButtonsTest, AMomentarySwitchTurnsOffOnReleaseWithoutASecondWord) {
    auto momentary = Button(6, 1, 4, 3);
    auto member = Button(7, 1, 1, 1);
    member->SetCheck(true, true, false, false);
    FakeWindow* window = WindowOf(*momentary);
    Press(*momentary);
    EXPECT_TRUE(momentary->GetCheck());
    // The momentary button is in group 3 itself; it reaches the member through its link range, not
    // its group.
    EXPECT_FALSE(member->GetCheck());  // group 1 lies in the range 1 to 1
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyButtonSwitched, 7, 0},
                                                      {kNotifyButtonSwitched, 6, 1}}));
    const int invalidated = window->invalidated;
    Release(*momentary);
    EXPECT_FALSE(momentary->GetCheck());
    EXPECT_GT(window->invalidated, invalidated);
    // The release redraws the button but sends nothing, so an owner hears of a momentary switch
    // once, when it goes on.
    EXPECT_EQ(owner_.received.size(), 2u);
}

TEST_F(ButtonsTest, HoverFollowsTheMouseAndItsLeave) {
    auto button = Button(1, 1, 0, 1);
    FakeWindow* window = WindowOf(*button);
    const int invalidated = window->invalidated;
    Move(*button, 3, 3);
    EXPECT_TRUE(button->IsHovered());
    EXPECT_TRUE(window->leaveTracked);
    // Entering invalidates once. Later moves inside must not, or the button would repaint with
    // every mouse message.
    EXPECT_EQ(window->invalidated, invalidated + 1);
    Move(*button, 4, 3);  // no second request, no redraw
    EXPECT_EQ(window->invalidated, invalidated + 1);
    button->WindowProc(WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(button->IsHovered());
    EXPECT_EQ(window->invalidated, invalidated + 2);
    button->WindowProc(WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(window->invalidated, invalidated + 2);

    // While captured, hover follows whether the mouse is inside, painted at each change.
    Press(*button);
    Move(*button, 1, 3, MK_LBUTTON);
    EXPECT_TRUE(button->IsHovered());
    const int painted = window->painted;
    Move(*button, -1, 3, MK_LBUTTON);
    EXPECT_FALSE(button->IsHovered());
    Move(*button, -2, 3, MK_LBUTTON);
    Move(*button, 0, 0, MK_LBUTTON);
    EXPECT_TRUE(button->IsHovered());
    // Of the three moves since the count was taken, the one to -2 changes nothing; leaving at -1
    // and coming back at 0, 0 paint once each. The top-left pixel counts as inside.
    EXPECT_EQ(window->painted, painted + 2);
    Release(*button);
}

TEST_F(ButtonsTest, ThePressedLookAndTheIndicatorFrame) {
    auto push = Button(1, 0, 0, 1);
    Press(*push);
    // The press alone does not set hover; that takes a mouse move, which the next line sends.
    EXPECT_FALSE(push->HasPressedLook());  // a push button looks pressed only while hovered
    Move(*push, 5, 5, MK_LBUTTON);
    EXPECT_TRUE(push->HasPressedLook());
    EXPECT_EQ(push->IndicatorFrame(), 1);
    Release(*push);
    auto button = Button(2, 1, 0, 1);
    EXPECT_EQ(button->IndicatorFrame(), 0);
    button->SetCheck(true, false, false, false);
    EXPECT_TRUE(button->HasPressedLook());
    EXPECT_EQ(button->IndicatorFrame(), 1);
    button->SetEnabled(false, false);
    // The button is still checked, so this shows that the disabled frame wins over the pressed
    // one.
    EXPECT_EQ(button->IndicatorFrame(), 2);
}

TEST_F(ButtonsTest, CaptionRectangleByKindAndIndicatorSide) {
    const CBitmap strip(36, 16);
    auto button = Button(1, 1, 0, 1, nullptr, 2, &strip);
    button->SetSize(100, 16, false);
    // A frame is 36 / 3 = 12 wide. The caption starts after it plus a 3 pixel gap, at 15, and ends
    // 3 short of 100, at 97.
    EXPECT_EQ(button->GetCaptionRect(), (KitRect{15, 0, 97, 16}));
    button->SetIndicatorSide(0, false);
    // With the indicator on the other side its 12 pixels come off the right instead: 100 - 12 - 3
    // = 85.
    EXPECT_EQ(button->GetCaptionRect(), (KitRect{3, 0, 85, 16}));
    button->SetKind(1, false);
    // Kind 1 leaves no room for an indicator; the caption is the button inset by 3 on all four
    // sides.
    EXPECT_EQ(button->GetCaptionRect(), (KitRect{3, 3, 97, 13}));
    // A new strip: its frame's size with resize, the size kept without.
    const CBitmap wide(90, 20);
    button->SetIndicatorBitmap(&wide, false, false);
    EXPECT_EQ(button->GetWidth(), 100);
    const CBitmap wider(96, 24);
    button->SetIndicatorBitmap(&wider, true, false);
    // 96 / 3 = 32 becomes the width, as resize is set this time.
    EXPECT_EQ(button->GetWidth(), 32);
    EXPECT_EQ(button->GetHeight(), 24);
    button->SetIndicatorBitmap(nullptr, true, false);
    // Null is ignored, even with resize set, so the last strip stays in use.
    EXPECT_EQ(button->GetIndicatorBitmap(), &wider);
}

TEST_F(ButtonsTest, HighlightReachesTheGroupAndOtherGroupExclusives) {
    auto a = Button(1, 1, 3, 2);
    auto b = Button(2, 1, 1, 2);
    auto c = Button(3, 1, 3, 9);
    auto d = Button(4, 1, 1, 9);
    auto e = Button(5, 1, 0, 2);
    // Mode 3 lights its own group and also mode 3 buttons of other groups, as c in group 9. d
    // shares that group but has mode 1, and e shares group 2 but has link mode 0, so both stay
    // dark.
    a->HighlightLinkGroup(true);
    EXPECT_TRUE(a->GetHighlight());
    EXPECT_TRUE(b->GetHighlight());
    EXPECT_TRUE(c->GetHighlight());
    EXPECT_FALSE(d->GetHighlight());
    EXPECT_FALSE(e->GetHighlight());
    a->HighlightLinkGroup(false);
    EXPECT_FALSE(c->GetHighlight());
    // An unlinked button lights nothing, not even itself.
    e->HighlightLinkGroup(true);
    EXPECT_FALSE(e->GetHighlight());
    EXPECT_FALSE(b->GetHighlight());
}

TEST_F(ButtonsTest, AnOwnerMayDeleteButtonsWhileTheGroupSwitches) {
    auto a = Button(1, 1, 1, 2);
    auto b = Button(2, 1, 1, 2);
    auto c = Button(3, 1, 1, 2);
    b->SetCheck(true, true, false, false);
    c->SetCheck(true, true, false, false);
    // Told that b went off, the owner deletes c and the clicked button.
    owner_.onMessage = [&](UINT, WPARAM id, LPARAM) {
        if (id == 2) {
            // Both deletions happen while the clicked button's own WindowProc is still running
            // further up the stack. After each message the button must therefore check that it and
            // the next member still exist before using them.
            c.reset();
            a.reset();
        }
    };
    auto* clicked = a.get();
    Press(*clicked);
    EXPECT_EQ(a, nullptr);
    EXPECT_FALSE(b->GetCheck());
    // Neither c nor the clicked button reports: c was gone before its turn came, and the clicked
    // button was gone before it could send its own message.
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyButtonSwitched, 2, 0}}));
}

}  // namespace buttons_test
