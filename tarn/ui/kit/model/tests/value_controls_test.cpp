/*
 * Drives the knob as its owner window would, through window messages and direct setters, and
 * checks the resulting value and the notifications the owner receives. The first tests cover the
 * arithmetic: clamping, rounding to a step, snapping to a grid and formatting. Later ones cover
 * range changes, linked knobs, dragging, wheel and keys, the value prompt and the geometry of the
 * face. A drag needs its messages in order, press, moves and release, since the moves are measured
 * from the press. Notifications collect in the owner's list, so tests clear it when earlier steps
 * have already sent some.
 */
#include "tarn/ui/kit/model/custom_pos.h"
#include "tarn/ui/kit/model/knob.h"

#include <gtest/gtest.h>

#include <memory>

#include "tarn/ui/kit/model/prompt_rules.h"
#include "tarn/ui/kit/model/tests/kit_fixture.h"

namespace {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

// Holds the owner window that records notifications, so it outlives the knobs a test creates as
// locals. The static helpers wrap one window message each and keep the left button flag set during
// press and move, as a real drag would.
class ValueControlsTest : public KitModelTest {
protected:
    // A null parent means the fixture's own owner window. The default id 9 is the one that turns
    // up in the expected notifications. The value passed here serves as both the starting value
    // and the default.
    std::unique_ptr<CTarnUIAdvKnob> Knob(float minimum, float maximum, float value, float step,
                                         CMsgTarget* parent = nullptr, int id = 9) {
        return std::make_unique<CTarnUIAdvKnob>(id, 0, 0, parent != nullptr ? parent : &owner_,
                                                minimum, maximum, value, step, 0x404040, nullptr,
                                                nullptr, true);
    }
    static void Press(CTarnUIAdvKnob& knob, UINT flags, int x, int y = 10) {
        knob.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON | flags, MakePointLParam(x, y));
    }
    static void Move(CTarnUIAdvKnob& knob, UINT flags, int x, int y = 10) {
        knob.WindowProc(WM_MOUSEMOVE, MK_LBUTTON | flags, MakePointLParam(x, y));
    }
    static void Release(CTarnUIAdvKnob& knob, int x, int y = 10) {
        knob.WindowProc(WM_LBUTTONUP, 0, MakePointLParam(x, y));
    }
    static void Wheel(CTarnUIAdvKnob& knob, UINT flags, int delta) {
        knob.WindowProc(WM_MOUSEWHEEL, MakeWheelWParam(flags, delta), 0);
    }
    static void Key(CTarnUIAdvKnob& knob, UINT key, bool up = false) {
        knob.WindowProc(up ? WM_KEYUP : WM_KEYDOWN, key, MakeKeyLParam(0, 1, up));
    }

    OwnerWindow owner_;
};

TEST_F(ValueControlsTest, SetValueClampsAndQuantizes) {
    struct Case {
        float maximum;
        float step;
        float set;
        float stored;
    };
    // Rounding comes before the final clamp: 19.9 with step 3 is 6.63 steps, rounds to 7 steps or
    // 21, and is then held at 20. So a stored value can be the maximum without being a multiple of
    // the step. A step of 0 turns rounding off, as 12.34 shows.
    const Case cases[] = {
        {10, 0.5f, 12.34f, 10.0f}, {20, 0.5f, 12.34f, 12.5f},   {20, 0.0f, 12.34f, 12.34f},
        {20, 0.5f, -3.0f, 0.0f},   {20, 0.25f, 12.37f, 12.25f}, {20, 3.0f, 19.9f, 20.0f},
        {20, 0.5f, 12.25f, 12.5f},  // half away from zero
    };
    for (const Case& c : cases) {
        auto knob = Knob(0, c.maximum, 0, c.step);
        knob->SetValue(c.set, false, false, false, false);
        EXPECT_FLOAT_EQ(knob->GetValue(), c.stored) << c.set << " step " << c.step;
    }
    auto knob = Knob(-10, 10, 0, 0.5f);
    // Quantize clamps by itself too: -12.25 would round to -12.5, which lies below the minimum of
    // -10. Halves go away from zero on the negative side as well, so -2.25 becomes -2.5 and not
    // -2.
    EXPECT_FLOAT_EQ(knob->Quantize(-12.25f), -10.0f);
    EXPECT_FLOAT_EQ(knob->Quantize(-2.25f), -2.5f);
}

TEST_F(ValueControlsTest, SnapToGridFindsTheNearestGridPointInsideTheRange) {
    struct Case {
        float minimum, maximum, defaultValue, grid, value, snapped;
    };
    // The grid is counted from the default, not from zero: with default 3 and grid 10 the points
    // near 9 are 3 and 13, and 13 is closer. At the upper end 99 would snap to 100, past the
    // maximum of 95, and steps back to 90.
    const Case cases[] = {
        {-100, 100, 0, 10, 4, 0},    {-100, 100, 0, 10, 6, 10},      {-100, 100, 0, 10, -6, -10},
        {-100, 100, 0, 10, 44, 40},  {-100, 100, 0, 10, 46, 50},     {-100, 100, 3, 10, 9, 13},
        {-15, 100, 0, 10, -17, -10},  // beyond the minimum: one step back inside
        {-100, 95, 0, 10, 99, 90},   {0, 1e9f, 0, 0.5f, 7e8f, 7e8f},  // no walk over the range
        {-100, 100, 0, 0, 6, 6},     {-100, 100, 0, -10, 6, 6},       // no grid: the value itself
    };
    for (const Case& c : cases) {
        auto knob = Knob(c.minimum, c.maximum, c.defaultValue, 0);
        knob->SetGridStep(c.grid, false);
        EXPECT_FLOAT_EQ(knob->SnapToGrid(c.value), c.snapped) << c.value << " grid " << c.grid;
    }
}

TEST_F(ValueControlsTest, DecimalsFollowTheSizeOfTheStepsFraction) {
    // The count follows the first decimal place the fraction reaches, not the digits needed to
    // write the step: 0.25 gives 1 and 0.05 gives 2. Only the fraction matters, so 1.5 gives 1 and
    // 2.0 gives 0. A fraction as tiny as 1e-11 counts as none.
    const std::pair<float, int> cases[] = {{0.25f, 1}, {0.05f, 2}, {2.0f, 0},   {0.0f, 0},
                                           {0.1f, 1},  {1.5f, 1},  {0.001f, 3}, {1e-11f, 0}};
    for (const auto& [step, decimals] : cases) EXPECT_EQ(DecimalsOfStep(step), decimals) << step;
}

TEST_F(ValueControlsTest, ValueTexts) {
    struct Case {
        const char16_t* text;
        float value;
        float step;
        const char16_t* caption;
        const char16_t* label;
    };
    // Text without a conversion is a prefix, and the label then gets the number alone: "Gain "
    // with 3.7 and a whole step gives "Gain 3" and "3". Without decimals the fraction is cut, not
    // rounded, so -3.7 shows as -3. With a floating conversion in the text, caption and label are
    // the same.
    const Case cases[] = {
        {u"Factor : x %.1f", 1.5f, 0.1f, u"Factor : x 1.5", u"Factor : x 1.5"},
        {u"", 1.5f, 0.1f, u"1.5", u"1.5"},
        {u"Gain ", 3.7f, 1.0f, u"Gain 3", u"3"},
        {u"", -3.7f, 0.0f, u"-3", u"-3"},
        {u"", 2.125f, 0.005f, u"2.125", u"2.125"},
        {u"", 2.5f, 0.05f, u"2.50", u"2.50"},
        {u"", 2.0f, 1e-11f, u"", u""},
        // Only one floating conversion is the value's; anything else shows as written.
        {u"Mix 100%", 50.0f, 1.0f, u"Mix 100%", u"Mix 100%"},
        {u"100%%", 50.0f, 1.0f, u"100%", u"100%"},
        {u"%5.2f dB", 1.5f, 0.1f, u" 1.50 dB", u" 1.50 dB"},
        {u"%d", 1.5f, 0.1f, u"%d", u"%d"},
        {u"%s %n", 1.5f, 0.1f, u"%s %n", u"%s %n"},
        {u"%.1f to %.1f", 1.5f, 0.1f, u"%.1f to %.1f", u"%.1f to %.1f"},
        {u"%.500f", 1.5f, 0.1f, u"%.500f", u"%.500f"},
    };
    for (const Case& c : cases) {
        std::u16string label;
        EXPECT_EQ(FormatValueCaption(c.text, c.value, c.step, &label), c.caption);
        EXPECT_EQ(label, c.label);
    }
}

TEST_F(ValueControlsTest, TheCaptionShowsTheValueAndTellsTheLabel) {
    auto knob = Knob(0, 10, 1.5f, 0.1f);
    CTarnUIEffectAdvComponentBase label(5, 0, 0, &owner_, 0, nullptr, true, u"CTarnUIAdvLabel",
                                        false);
    knob->SetText(u"Gain ", false);
    EXPECT_EQ(knob->CaptionText(), u"Gain ");
    knob->SetShowValue(true, false);
    EXPECT_EQ(knob->CaptionText(), u"Gain 1.5");
    knob->SetAttachedLabel(&label);
    // Called for its side effect: building the caption also passes the value to the attached
    // label. The label gets "1.5" without the "Gain " prefix.
    knob->CaptionText();
    EXPECT_EQ(label.GetText(), u"1.5");
}

TEST_F(ValueControlsTest, MinimumAndMaximumMoveValueAndDefault) {
    auto knob = Knob(0, 10, 3, 0);
    knob->SetValue(2, false, false, false, false);
    // Raising the minimum above both the value 2 and the default 3 pulls them, and the centre, up
    // to 5. The owner hears nothing yet because mouse notification is still off.
    knob->SetMin(5, false);
    EXPECT_EQ(knob->GetValue(), 5);
    EXPECT_EQ(knob->GetDefault(), 5);
    EXPECT_EQ(knob->GetCentre(), 5);
    EXPECT_TRUE(owner_.received.empty());
    knob->SetMouseNotify(true);
    knob->SetMin(5, false);  // unchanged: nothing
    EXPECT_TRUE(owner_.received.empty());
    knob->SetMin(5.75f, false);
    knob->SetMax(8.5f, false);
    // Held at the maximum of 8.5, so that lowering the maximum to 7.9 has a value to push down.
    // The notifications carry whole numbers with the fraction cut: 5.75 arrives as 5, 8.5 as 8 and
    // 7.9 as 7.
    knob->SetValue(9, false, false, false, false);
    knob->SetMax(7.9f, false);
    EXPECT_EQ(knob->GetValue(), 7.9f);
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyMinChanged, 9, 5},
                                                      {kNotifyMaxChanged, 9, 8},
                                                      {kNotifyMaxChanged, 9, 7}}));
}

TEST_F(ValueControlsTest, SetRangeKeepsValueAndDefaultInsideAndRefusesAReversedRange) {
    auto knob = Knob(0, 100, 40, 0);
    knob->SetValue(90, false, false, false, false);
    knob->SetMouseNotify(true);
    // Value and default are clamped from opposite sides: 90 comes down to 60 and the default 40
    // goes up to 50. The range message carries 0 instead of a limit, so the owner has to ask the
    // knob for the new bounds.
    knob->SetRange(50, 60, false);
    EXPECT_EQ(knob->GetValue(), 60);
    EXPECT_EQ(knob->GetDefault(), 50);
    EXPECT_EQ(owner_.received.back(), (Received{kNotifyRangeChanged, 9, 0}));
    owner_.received.clear();
    // A minimum above the maximum leaves the old range in place and sends no message, rather than
    // swapping the two ends.
    knob->SetRange(70, 20, false);
    EXPECT_EQ(knob->GetMin(), 50);
    EXPECT_EQ(knob->GetMax(), 60);
    EXPECT_TRUE(owner_.received.empty());
}

TEST_F(ValueControlsTest, LinkedKnobsMoveByTheChangeScaledByInvertAndFactor) {
    struct Case {
        const char* name;
        bool invert;
        float factor;
        float expected;
    };
    // The first knob moves by 3 and the second starts at 10, so it ends at 10 + 3, 10 - 3 or 10 +
    // 3 * 2. A factor of 0 is refused and the factor of 1 stays in force, which gives 13 again.
    const Case cases[] = {
        {"plain", false, 1.0f, 13.0f},
        {"inverted", true, 1.0f, 7.0f},
        {"factor 2", false, 2.0f, 16.0f},
        {"a refused factor", false, 0.0f, 13.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = Knob(-100, 100, 0, 0, nullptr, 1);
        auto second = Knob(-100, 100, 10, 0, nullptr, 2);
        second->SetLinkInvert(c.invert);
        second->SetLinkFactor(c.factor);
        for (auto* knob : {first.get(), second.get()}) {
            knob->SetLinkGroup(4);
            knob->SetLinkMode(2);
        }
        // Joining the link records the current value as the anchor. Later moves of the group are
        // measured from the anchors, so the partner keeps its offset of 10 instead of taking over
        // the first knob's value.
        EXPECT_EQ(second->GetLinkAnchor(), 10);
        EXPECT_FALSE(first->IsLinkGroupFree(4));
        first->SetValue(3, false, false, false, false);
        EXPECT_FLOAT_EQ(second->GetValue(), c.expected);
        EXPECT_FLOAT_EQ(first->GetValue(), 3);  // the partner passes nothing back
    }
}

TEST_F(ValueControlsTest, ARightDragReanchorsTheGroupInsteadOfMovingIt) {
    auto first = Knob(-1000, 1000, 0, 1, nullptr, 1);
    auto second = Knob(-1000, 1000, 10, 1, nullptr, 2);
    for (auto* knob : {first.get(), second.get()}) {
        knob->SetLinkGroup(4);
        knob->SetLinkMode(2);
    }
    // With the right button held as well, the drag moves this knob alone and shifts its anchor
    // along: 4 pixels at 10 each bring value and anchor to 40, while the partner stays at 10.
    Press(*first, MK_RBUTTON, 20);
    Move(*first, MK_RBUTTON, 24);  // 0.5 a pixel over a range of 2000... 10 a pixel
    EXPECT_EQ(first->GetValue(), 40);
    EXPECT_EQ(second->GetValue(), 10);
    EXPECT_EQ(first->GetLinkAnchor(), 40);
    EXPECT_EQ(second->GetLinkAnchor(), 10);
    // The right button is up again, so the group follows once more. The first knob goes from its
    // new anchor 40 to 50, and the partner moves by that 10 to 20. With the old anchor of 0 it
    // would have jumped to 60.
    Move(*first, 0, 25);
    EXPECT_EQ(first->GetValue(), 50);
    EXPECT_EQ(second->GetValue(), 20);
    Release(*first, 25);
}

TEST_F(ValueControlsTest, LinkGroupsCoverOneOwnerWindow) {
    OwnerWindow otherPage;
    auto mine = Knob(-100, 100, 0, 0, &owner_, 1);
    auto partner = Knob(-100, 100, 0, 0, &owner_, 2);
    auto theirs = Knob(-100, 100, 0, 0, &otherPage, 1);
    for (auto* knob : {mine.get(), partner.get(), theirs.get()}) {
        knob->SetLinkGroup(7);
        knob->SetLinkMode(2);
    }
    // A control inside a container control belongs to the container's owner window.
    CTarnUIEffectAdvComponentBase panel(3, 0, 0, &owner_, 0, nullptr, true, u"CTarnUIAdvPanel",
                                        true);
    auto* inPanel = new CTarnUIAdvKnob(4, 0, 0, &panel, -100, 100, 0, 0, 0, nullptr, nullptr, true);
    inPanel->SetLinkGroup(7);
    inPanel->SetLinkMode(2);
    // One change reaches the partner with the same owner and the knob inside the panel, but not
    // the knob on the other page, although it uses the same group number 7.
    mine->SetValue(5, false, false, false, false);
    EXPECT_EQ(partner->GetValue(), 5);
    EXPECT_EQ(inPanel->GetValue(), 5);
    EXPECT_EQ(theirs->GetValue(), 0);
    // A group counts as taken when the knob asking is itself in it. Once this knob moves to group
    // 8, that number is taken on its own page and still free for knobs of the other owner.
    EXPECT_FALSE(theirs->IsLinkGroupFree(7));
    EXPECT_TRUE(theirs->IsLinkGroupFree(8));
    theirs->SetLinkGroup(8);
    EXPECT_FALSE(theirs->IsLinkGroupFree(8));
    EXPECT_TRUE(mine->IsLinkGroupFree(8));
    // Pressing a linkable control highlights its group under its own owner only.
    mine->SetLinkable(true);
    Press(*mine, 0, 5);
    EXPECT_TRUE(partner->GetHighlight());
    EXPECT_TRUE(mine->GetHighlight());
    EXPECT_FALSE(theirs->GetHighlight());
    Release(*mine, 5);
    EXPECT_FALSE(partner->GetHighlight());
}

TEST_F(ValueControlsTest, DragSensitivityFollowsRangeStepAndModifiers) {
    struct Case {
        float maximum;
        float step;
        UINT flags;
        float perPixel;
    };
    // A range of 20000 gives 1/200 of the range per pixel, but the rule is not a plain division:
    // 12000 gives 50, not 60, and 5000 gives 10, not 25. A step scales the result, so over 100 a
    // step of 2 doubles the 0.5 of step 1. Shift multiplies by ten, Shift with Ctrl divides by
    // ten, and Ctrl alone changes nothing.
    const Case cases[] = {
        {20000, 0, 0, 100},
        {20000, 0, MK_SHIFT, 1000},
        {20000, 0, MK_SHIFT | MK_CONTROL, 10},
        {20000, 0, MK_CONTROL, 100},
        {100, 1, 0, 0.5f},
        {100, 2, 0, 1},
        {20, 0, 0, 0.1f},
        {5000, 0, 0, 10},
        {12000, 0, 0, 50},
        {40000, 0, 0, 200},
        {60000, 0, 0, 300},
        {80000, 0, 0, 400},
    };
    for (const Case& c : cases) {
        auto knob = Knob(0, c.maximum, 0, c.step);
        EXPECT_FLOAT_EQ(knob->DragSensitivity(c.flags), c.perPixel) << c.maximum << " " << c.flags;
    }
    auto knob = Knob(0, 20000, 0, 0);
    Press(*knob, 0, 10);
    Move(*knob, 0, 13);
    EXPECT_EQ(knob->GetValue(), 300);
    // The pointer has not moved, yet the value jumps from 300 to 3000: the whole distance from the
    // press, 3 pixels, is measured again at the Shift rate of 1000.
    Move(*knob, MK_SHIFT, 13);
    EXPECT_EQ(knob->GetValue(), 3000);
    Release(*knob, 13);
    EXPECT_EQ(owner_.Messages(),
              (std::vector<UINT>{kNotifyKnobValue, kNotifyKnobValue, kNotifyKnobDone}));
    EXPECT_EQ(owner_.received.back().lParam, 3000);
}

TEST_F(ValueControlsTest, ACurvedDragKeepsTheMappingOfThePress) {
    auto knob = Knob(-60, 60, 0, 0);
    knob->SetTaper(1);
    knob->SetValue(20, false, false, false, false);
    owner_.received.clear();
    Press(*knob, 0, 10);
    // Unlike the straight drag above, a change of modifier does not rescale the distance already
    // covered. As the value stays at 20, this move sends no notification either, which is why only
    // one value message is expected at the end.
    Move(*knob, MK_SHIFT, 10);  // Shift mid-drag: no move, no jump
    EXPECT_FLOAT_EQ(knob->GetValue(), 20);
    Move(*knob, 0, 12);
    EXPECT_GT(knob->GetValue(), 20);
    Release(*knob, 12);
    EXPECT_EQ(owner_.Messages(), (std::vector<UINT>{kNotifyKnobValue, kNotifyKnobDone}));
}

TEST_F(ValueControlsTest, WheelMovesByStepGridOrTenfold) {
    struct Case {
        UINT flags;
        int delta;
        float from;
        float to;
    };
    // Plain turns move by the step of 2 and Shift by ten steps. Ctrl goes to the next grid point
    // in the direction of the turn, so from 4 it reaches 10 upwards and 0 downwards, not 14 or -6.
    const Case cases[] = {
        {MK_CONTROL, 120, 4, 10},
        {MK_CONTROL, -120, 4, 0},
        {0, 120, 4, 6},
        {0, -120, 4, 2},
        {0, 0, 4, 2},  // no delta counts as down
        {MK_SHIFT, 120, 4, 24},
        // A tenth of a step rounds back to the step.
        {MK_SHIFT | MK_CONTROL, -120, 4, 4},
    };
    for (const Case& c : cases) {
        auto knob = Knob(-100, 100, 0, 2);
        // With the step at 0 the starting value is stored without rounding. The step has to be
        // back at 2 before the wheel turns, since the wheel moves by it and rounds to it.
        knob->SetStep(0);
        knob->SetValue(c.from, false, false, false, false);
        knob->SetStep(2);
        Wheel(*knob, c.flags, c.delta);
        EXPECT_FLOAT_EQ(knob->GetValue(), c.to) << c.flags << " " << c.delta;
    }
}

TEST_F(ValueControlsTest, KeysMoveTheKnobExceptWhileDragging) {
    struct Case {
        UINT key;
        float from;
        float to;
    };
    // Home and End stop at the default on the way: from 5, Home goes to 0 and only from there to
    // the minimum of -50, where it stays. End does the same upwards. Other keys, such as A, leave
    // the value alone.
    const Case cases[] = {
        {VK_PRIOR, 0, 10}, {VK_NEXT, 0, -10},   {VK_LEFT, 0, -1}, {VK_RIGHT, 0, 1}, {VK_HOME, 5, 0},
        {VK_HOME, 0, -50}, {VK_HOME, -50, -50}, {VK_END, -5, 0},  {VK_END, 0, 50},  {'A', 3, 3},
    };
    for (const Case& c : cases) {
        auto knob = Knob(-50, 50, 0, 1);
        knob->SetValue(c.from, false, false, false, false);
        Key(*knob, c.key);
        EXPECT_EQ(knob->GetValue(), c.to) << c.key << " from " << c.from;
    }
    auto knob = Knob(-50, 50, 0, 1);
    Press(*knob, 0, 10);
    // Ignored while the button is down, so a key cannot disturb the value the drag works out from
    // its press position. After the release the same key is ignored for another reason, the
    // keyboard being switched off.
    Key(*knob, VK_RIGHT);
    EXPECT_EQ(knob->GetValue(), 0);
    Release(*knob, 10);
    knob->SetKeyboardEnabled(false);
    Key(*knob, VK_RIGHT);
    EXPECT_EQ(knob->GetValue(), 0);
}

TEST_F(ValueControlsTest, SpringReturnAfterADragAndAKey) {
    auto knob = Knob(0, 100, 40, 1);
    knob->SetSpringReturn(true);
    Press(*knob, 0, 10);
    // 20 pixels at 0.5 each move the value from the default 40 to 50. The knob springs back to
    // that default on the release of the button, or on a key up when no drag is running.
    Move(*knob, 0, 30);
    EXPECT_EQ(knob->GetValue(), 50);
    Key(*knob, VK_RIGHT, true);  // a key up while dragging does not spring back
    EXPECT_EQ(knob->GetValue(), 50);
    Release(*knob, 30);
    EXPECT_EQ(knob->GetValue(), 40);
    Key(*knob, VK_RIGHT);
    EXPECT_EQ(knob->GetValue(), 41);
    Key(*knob, VK_RIGHT, true);
    EXPECT_EQ(knob->GetValue(), 40);
}

TEST_F(ValueControlsTest, TheValueStripOpensThePromptAndKeepsItsValueOnADoubleClick) {
    auto knob = Knob(0, 10, 2, 0.5f);
    knob->SetShowValue(true, false);
    // Showing the value adds a strip of 16 pixels below the 44 pixel face. The y coordinates used
    // from here on choose between them: 50 is in the strip, 20 on the face.
    ASSERT_EQ(knob->GetHeight(), 60);
    EXPECT_EQ(knob->GetCaptionRect(), (KitRect{1, 44, 43, 60}));
    FakeWindow& window = *WindowOf(*knob);
    knob->SetValue(4, false, false, false, false);
    // A double click resets the knob to its default of 2 only on the face. In the strip the value
    // must survive, because a click there is meant for the prompt.
    knob->WindowProc(WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointLParam(20, 50));
    EXPECT_EQ(knob->GetValue(), 4);
    knob->WindowProc(WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointLParam(20, 20));
    EXPECT_EQ(knob->GetValue(), 2);
    Press(*knob, 0, 20, 50);
    EXPECT_FALSE(knob->IsDragging());
    EXPECT_EQ(window.promptsOpened, 1);
    EXPECT_EQ(window.promptRect, (KitRect{0, 44, 44, 60}));
    EXPECT_EQ(window.promptDecimals, 1);
    // A second press while the prompt is open must not open another one, so the count stays at 1.
    Press(*knob, 0, 20, 50);
    EXPECT_EQ(window.promptsOpened, 1);
    owner_.received.clear();
    const UINT done = RegisterWindowMessage(u"WM_VALUEPROMPT_DONE");
    // The prompt answers with a message registered by name: wParam says whether the entry was
    // accepted and lParam carries the bits of a float. The accepted 7.5 is stored whole, but the
    // notifications carry it cut to 7.
    knob->WindowProc(done, 1, FloatToLParam(7.5f));
    EXPECT_EQ(window.promptsClosed, 1);
    EXPECT_EQ(knob->GetValue(), 7.5f);
    EXPECT_EQ(owner_.received,
              (std::vector<Received>{{kNotifyKnobValue, 9, 7}, {kNotifyKnobDone, 9, 7}}));
    Press(*knob, 0, 20, 50);
    // The message carries 1.0 here, but a wParam of 0 cancels the entry, so the value stays at
    // 7.5.
    knob->WindowProc(done, 0, FloatToLParam(1.0f));  // Escape
    EXPECT_EQ(knob->GetValue(), 7.5f);
    knob->SetShowValue(false, false);
    EXPECT_EQ(knob->GetHeight(), 44);
}

TEST_F(ValueControlsTest, TheKnobsFaceOnTheArc) {
    auto knob = Knob(0, 100, 50, 0);
    knob->SetGridStep(25, false);
    const KnobScale scale = knob->Scale();
    // Grid points 25, 0 (and the minimum again), 75, 100.
    EXPECT_EQ(scale.dots.size(), 5u);
    ASSERT_TRUE(scale.defaultMark.has_value());
    EXPECT_EQ(*scale.defaultMark, (KitPoint{22, 2}));  // the default at the top
    // The frame follows the state of the knob: 1 with the value on its default, 0 at the maximum,
    // and 2 once the knob is disabled.
    EXPECT_EQ(knob->Pointer().frame, 1);
    knob->SetValue(100, false, false, false, false);
    const KnobPointer pointer = knob->Pointer();
    EXPECT_EQ(*pointer.point, (KitPoint{34, 34}));  // the maximum down right
    EXPECT_EQ(pointer.frame, 0);
    // The offset is added to the finished point in pixels, 34 + 2 and 34 - 1, and does not change
    // the angle.
    knob->SetPointerOffset(2, -1, false);
    EXPECT_EQ(*knob->Pointer().point, (KitPoint{36, 33}));
    knob->SetEnabled(false, false);
    EXPECT_EQ(knob->Pointer().frame, 2);
    // Without a grid, or with one too fine for a float, the face is finite.
    knob->SetGridStep(0, false);
    EXPECT_EQ(knob->Scale().dots.size(), 1u);
    auto wide = Knob(0, 30000, 20000, 0);
    // Near 20000 neighbouring floats are about 0.002 apart, so adding 0.0001 gives the same number
    // again. A loop that steps from the default until it passes a limit would not end; the test
    // passes only if Scale returns.
    wide->SetGridStep(1e-4f, false);
    wide->SetMin(19999.9f, false);
    EXPECT_FALSE(wide->Scale().dots.empty());
    knob->SetTaper(7);
    // A taper the knob does not know yields no pointer position at all, so callers have to test
    // the optional before drawing.
    EXPECT_FALSE(knob->Pointer().point.has_value());
    knob->SetDrawScale(false, false);
    EXPECT_TRUE(knob->Scale().dots.empty());
}

TEST_F(ValueControlsTest, KeysTakenBeforeTheHost) {
    // The bit 0x100 counts along with the low byte: 0x14D is taken while 0x04D is left to the
    // host. The virtual key is passed as 0, so the choice rests on the scan code in lParam alone.
    const std::pair<UINT, bool> cases[] = {
        {0x03C, true},  {0x147, true},  {0x148, true},  {0x149, true},  {0x14B, true},
        {0x14D, true},  {0x14F, true},  {0x150, true},  {0x151, true},  {0x04D, false},
        {0x047, false}, {0x152, false}, {0x03B, false}, {0x11C, false},
    };
    auto knob = Knob(0, 1, 0, 0);
    for (const auto& [scan, taken] : cases) {
        EXPECT_EQ(knob->PreTranslateMessage(WM_KEYDOWN, 0, MakeKeyLParam(scan, 1, false)), taken)
            << std::hex << scan;
    }
    EXPECT_TRUE(knob->PreTranslateMessage(WM_KEYUP, 0, MakeKeyLParam(0x14D, 1, true)));
    // The same lParam in a mouse message must be let through, since its bits mean something else
    // there.
    EXPECT_FALSE(knob->PreTranslateMessage(WM_MOUSEMOVE, 0, MakeKeyLParam(0x14D, 1, false)));
}

}  // namespace
