/*
 * Plays mouse, wheel, key and prompt messages into a slider and checks its value, its geometry and
 * what its owner is told. Most tests use a track where one pixel is one unit, so the expected
 * values can be read straight from the mouse positions. An interaction normally sends a value
 * message for each change and one done message at its end, and the tests compare these in order.
 * Later tests cover linked sliders, the shapes handed to the view, copying of the look, and an
 * owner that deletes the slider from inside a message.
 */
#include "tarn/ui/kit/model/slider.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tarn/ui/kit/model/prompt_rules.h"
#include "tarn/ui/kit/model/tests/kit_fixture.h"

namespace slider_test {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

constexpr int kId = 9;
constexpr int kTrackY = 13;  // the middle of a slider 26 high

// Deletes the slider it owns when told the message it waits for.
class DeletingOwner : public OwnerWindow {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Recorded first, so the message is kept even when it ends the slider.
        OwnerWindow::WindowProc(message, wParam, lParam);
        // The slider is still inside its own call here. When reset returns, control goes back into
        // a member function of a deleted object, which therefore must not touch its members again.
        if (message == deleteOn) slider.reset();
        return 0;
    }
    UINT deleteOn = 0;
    std::unique_ptr<CTarnUIAdvSlider> slider;
};

class SliderTest : public KitModelTest {
protected:
    // 0 to 100 over a track of 100 pixels from x = 12: a value sits at x = 12 + value.
    std::unique_ptr<CTarnUIAdvSlider> Slider(float value = 50, float step = 1,
                                             CMsgTarget* parent = nullptr, int id = kId) {
        // The range is fixed at 0 to 100. The width of 124 set below leaves 12 at each end, so the
        // track is 100 long and a pixel equals a unit.
        auto slider =
            std::make_unique<CTarnUIAdvSlider>(id, 0, 0, parent != nullptr ? parent : &owner_, 0,
                                               100, value, step, 0x404040, nullptr, nullptr, true);
        slider->SetWidth(124);
        return slider;
    }
    static void Down(CTarnUIAdvSlider& s, UINT button, UINT flags, int x, int y = kTrackY) {
        // As in Windows, the flags of a press include the button just pressed.
        s.WindowProc(button == MK_MBUTTON ? WM_MBUTTONDOWN : WM_LBUTTONDOWN, button | flags,
                     MakePointLParam(x, y));
    }
    static void Move(CTarnUIAdvSlider& s, UINT held, int x, int y = kTrackY) {
        s.WindowProc(WM_MOUSEMOVE, held, MakePointLParam(x, y));
    }
    static void Up(CTarnUIAdvSlider& s, UINT button, int x, int y = kTrackY) {
        // The flags of a release no longer include the released button, hence 0.
        s.WindowProc(button == MK_MBUTTON ? WM_MBUTTONUP : WM_LBUTTONUP, 0, MakePointLParam(x, y));
    }
    static void Wheel(CTarnUIAdvSlider& s, UINT flags, int delta) {
        // A delta of 120 is one notch of the wheel; a negative one turns towards the user.
        s.WindowProc(WM_MOUSEWHEEL, MakeWheelWParam(flags, delta), 0);
    }
    static void Key(CTarnUIAdvSlider& s, UINT key, bool up = false) {
        s.WindowProc(up ? WM_KEYUP : WM_KEYDOWN, key, MakeKeyLParam(0, 1, up));
    }
    // Keeps value and done messages in the order they came, without any others the owner received.
    std::vector<Received> Sliders() const {
        std::vector<Received> out;
        for (const Received& r : owner_.received) {
            if (r.message == kNotifySliderValue || r.message == kNotifySliderDone) out.push_back(r);
        }
        return out;
    }

    OwnerWindow owner_;
};

TEST_F(SliderTest, ConstructionAndGeometry) {
    CTarnUIAdvSlider plain(1, 0, 0, &owner_, 0, 100, 50, 1, 0x404040, nullptr, nullptr, true);
    EXPECT_EQ(plain.GetComponentName(), u"CTarnUIAdvSlider");
    EXPECT_EQ(plain.GetWidth(), 100);
    EXPECT_EQ(plain.GetHeight(), 26);
    EXPECT_TRUE(plain.GetFocusable());
    EXPECT_TRUE(plain.GetKeyboardEnabled());
    EXPECT_TRUE(plain.GetDrawScale());
    EXPECT_EQ(plain.GetFrameStyle(), 3);
    // The width of 100 less 12 at each end. The face below sets a width of 140, which gives 116 in
    // the same way.
    EXPECT_EQ(plain.GetTrackLength(), 76);
    const CBitmap face(140, 30);
    CTarnUIAdvSlider drawn(2, 0, 0, &owner_, 0, 100, 50, 1, 0x404040, &face, nullptr, true);
    EXPECT_EQ(drawn.GetWidth(), 140);
    EXPECT_EQ(drawn.GetTrackLength(), 116);

    auto slider = Slider();
    EXPECT_EQ(slider->GetTrackLength(), 100);
    EXPECT_EQ(slider->ThumbPosition(), 50);
    EXPECT_EQ(slider->GetThumbRect(), (KitRect{58, 7, 67, 20}));  // 9 x 13 around x = 62
    EXPECT_EQ(slider->GetCaptionRect(), (KitRect{4, 4, 120, 18}));
    // Both offsets push the thumb down, 2 + 1 = 3 pixels, so its top goes from 7 to 10.
    slider->SetThumbOffset(2, false);
    slider->SetAxisOffset(1, false);
    EXPECT_EQ(slider->GetThumbRect(), (KitRect{58, 10, 67, 23}));
    const CBitmap thumb(11, 7);
    // The thumb takes the bitmap's size and stays centred on the same point: 11 wide around x = 62
    // is 57 to 68, and 7 high around y = 16 is 13 to 20.
    slider->SetThumbBitmap(&thumb, false);
    EXPECT_EQ(slider->GetThumbRect(), (KitRect{57, 13, 68, 20}));
    const CBitmap wide(160, 30);
    slider->SetBitmapAndSize(&wide, false);
    EXPECT_EQ(slider->GetWidth(), 160);
    EXPECT_EQ(slider->GetHeight(), 30);
    EXPECT_EQ(slider->GetTrackLength(), 136);

    // Vertical: the maximum at the top.
    auto vertical = Slider(75);
    // Turning the slider swaps its sides, so the 124 becomes the height and the track stays 100
    // long.
    vertical->SetOrientation(1);
    ASSERT_EQ(vertical->GetHeight(), 124);
    // Measured from the top, so 75 lies at 100 - 75 = 25 and the thumb is centred on y = 12 + 25 =
    // 37. The thumb keeps its 9 by 13 shape.
    EXPECT_EQ(vertical->ThumbPosition(), 25);
    EXPECT_EQ(vertical->GetThumbRect(), (KitRect{9, 31, 18, 44}));
    // A value that is neither orientation gives empty shapes instead of a guess.
    vertical->SetOrientation(2);
    EXPECT_EQ(vertical->GetThumbRect(), KitRect{});
    EXPECT_FALSE(vertical->TrackLine().has_value());
}

TEST_F(SliderTest, APlainClickKeepsTheValueAndShiftJumpsToTheClick) {
    struct Case {
        const char* name;
        float from;
        float step;
        UINT flags;
        int x;
        float to;
    };
    // A jump puts the value at x - 12, held to the range: x = 40 gives 28. With a step of 5, x =
    // 45 gives 33, which is rounded to 35.
    const Case cases[] = {
        {"plain", 50, 1, 0, 20, 50},
        {"to the start", 50, 1, MK_SHIFT, 12, 0},
        {"beyond the start", 50, 1, MK_SHIFT, 2, 0},
        {"beyond the end", 50, 1, MK_SHIFT, 200, 100},
        {"inside", 50, 1, MK_SHIFT, 40, 28},
        {"stepped as a drag", 50, 5, MK_SHIFT, 45, 35},
        {"Ctrl with Shift is no jump", 50, 1, MK_SHIFT | MK_CONTROL, 12, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner_.received.clear();
        auto slider = Slider(c.from, c.step);
        Down(*slider, MK_LBUTTON, c.flags, c.x);
        EXPECT_EQ(slider->GetValue(), c.to);
        // A jump is also the start of a drag, and so is a click that changed nothing.
        EXPECT_TRUE(slider->IsDragging());
        EXPECT_TRUE(WindowOf(*slider)->captured);
        Up(*slider, MK_LBUTTON, c.x);
        EXPECT_FALSE(WindowOf(*slider)->captured);
        const LPARAM to = static_cast<LPARAM>(c.to);
        std::vector<Received> expected;
        // A value message is expected only for a real change, but the done message comes with
        // every release.
        if (c.to != c.from) expected.push_back({kNotifySliderValue, kId, to});
        expected.push_back({kNotifySliderDone, kId, to});
        EXPECT_EQ(Sliders(), expected);
    }
}

// The thumb's place follows every change, not only those the mouse made.
TEST_F(SliderTest, AJumpComparesWithWhereTheThumbIsNow) {
    auto slider = Slider(50);
    Down(*slider, MK_LBUTTON, MK_SHIFT, 12);
    Up(*slider, MK_LBUTTON, 12);
    EXPECT_EQ(slider->GetValue(), 0);
    // Page up adds 10 and the wheel notch 1, so the thumb moves to 11 without the mouse having
    // dragged it.
    Key(*slider, VK_PRIOR);
    Wheel(*slider, 0, 120);
    EXPECT_EQ(slider->GetValue(), 11);
    owner_.received.clear();
    // The same pixel as the first jump. If the slider still took the thumb to be where that jump
    // had left it, this click would look like no movement and the value would stay at 11.
    Down(*slider, MK_LBUTTON, MK_SHIFT, 12);
    EXPECT_EQ(slider->GetValue(), 0);
    Up(*slider, MK_LBUTTON, 12);
    // A silent SetValue has to move the thumb's remembered place as well.
    slider->SetValue(30, false, false, false, false);
    Down(*slider, MK_LBUTTON, MK_SHIFT, 12);
    EXPECT_EQ(slider->GetValue(), 0);
    Up(*slider, MK_LBUTTON, 12);
    // At the thumb's own pixel a jump is silent.
    owner_.received.clear();
    Down(*slider, MK_LBUTTON, MK_SHIFT, 12);
    Up(*slider, MK_LBUTTON, 12);
    EXPECT_EQ(Sliders(), (std::vector<Received>{{kNotifySliderDone, kId, 0}}));
}

TEST_F(SliderTest, DraggingMovesRelativeToTheThumb) {
    auto slider = Slider(50);
    // The press at 30 is 32 pixels left of the thumb at 62 and does not move it. Only the distance
    // from the press counts, so moving to 40 adds 10.
    Down(*slider, MK_LBUTTON, 0, 30);
    Move(*slider, MK_LBUTTON, 40);
    EXPECT_EQ(slider->GetValue(), 60);
    Move(*slider, MK_LBUTTON, 40, 3);  // across the axis: the same pixel, silent
    // Far outside the window, the value stops at the end of the range.
    Move(*slider, MK_LBUTTON, 500);
    EXPECT_EQ(slider->GetValue(), 100);
    Move(*slider, MK_LBUTTON, -500);
    EXPECT_EQ(slider->GetValue(), 0);
    Up(*slider, MK_LBUTTON, -500);
    EXPECT_EQ(Sliders(), (std::vector<Received>{{kNotifySliderValue, kId, 60},
                                                {kNotifySliderValue, kId, 100},
                                                {kNotifySliderValue, kId, 0},
                                                {kNotifySliderDone, kId, 0}}));
    Move(*slider, MK_LBUTTON, 60);  // no drag after the release
    EXPECT_EQ(slider->GetValue(), 0);
}

TEST_F(SliderTest, CtrlAndShiftDragATenthAndCtrlSnapsToTheGrid) {
    struct Case {
        UINT flags;
        int to;
        float value;
    };
    // Each case presses at 30 with the value at 50. With Ctrl and Shift together a tenth of the
    // distance counts, rounded to whole pixels: 14 pixels are 1.4, so 1. Shift alone changes
    // nothing once a drag has begun.
    const Case cases[] = {
        {MK_SHIFT | MK_CONTROL, 50, 52},  // 20 pixels of mouse, 2 of thumb
        {MK_SHIFT | MK_CONTROL, 44, 51},  // 1.4 rounds to 1
        {MK_SHIFT | MK_CONTROL, 45, 52},  // 1.5 rounds away from zero
        {MK_SHIFT | MK_CONTROL, 10, 48},
        {MK_CONTROL, 44, 60},  // 64 snaps to the grid around the default 50
        {MK_CONTROL, 34, 50},
        {MK_SHIFT, 44, 64},
    };
    for (const Case& c : cases) {
        auto slider = Slider(50);
        Down(*slider, MK_LBUTTON, 0, 30);
        Move(*slider, MK_LBUTTON | c.flags, c.to);
        EXPECT_EQ(slider->GetValue(), c.value) << c.flags << " to " << c.to;
        Up(*slider, MK_LBUTTON, c.to);
    }
}

TEST_F(SliderTest, TheMiddleButtonDragsOutTheRange) {
    auto slider = Slider(50);
    // x = 32 is the value 20, which the same press sets once the range is shown.
    Down(*slider, MK_MBUTTON, 0, 32);
    EXPECT_EQ(slider->GetValue(), 50);  // the range is off: nothing
    EXPECT_FALSE(slider->IsDragging());
    slider->SetShowRange(true, false);
    // Both ends start far from the press, so the test shows that a new press discards the old
    // range and begins again at the mouse.
    slider->SetRangeHigh(90, false);
    slider->SetRangeLow(80, false);
    Down(*slider, MK_MBUTTON, 0, 32);
    EXPECT_EQ(slider->GetValue(), 20);
    EXPECT_EQ(slider->GetRangeLow(), 20);
    EXPECT_EQ(slider->GetRangeHigh(), 20);
    // The low end stays where the press was and the high end follows the mouse: 52 - 12 = 40.
    Move(*slider, MK_MBUTTON, 52);
    EXPECT_EQ(slider->GetRangeHigh(), 40);
    Move(*slider, MK_MBUTTON, 72);
    Up(*slider, MK_MBUTTON, 72);
    EXPECT_EQ(slider->GetValue(), 60);
    EXPECT_EQ(slider->GetRangeLow(), 20);
    EXPECT_EQ(slider->GetRangeHigh(), 60);
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_EQ(Sliders().back(), (Received{kNotifySliderDone, kId, 60}));
    ASSERT_TRUE(slider->RangeBar().has_value());
    // The bar spans the two ends on the track: 12 + 20 = 32 and 12 + 60 = 72.
    EXPECT_EQ(*slider->RangeBar(), (KitRect{32, 6, 72, 9}));
    // Below the low end the drag lowers it.
    Down(*slider, MK_MBUTTON, 0, 52);
    Move(*slider, MK_MBUTTON, 22);
    Up(*slider, MK_MBUTTON, 22);
    EXPECT_EQ(slider->GetRangeLow(), 10);
    EXPECT_EQ(slider->GetRangeHigh(), 40);
    // A middle click on the thumb itself starts a new range there, the value unchanged.
    owner_.received.clear();
    Down(*slider, MK_MBUTTON, 0, 22);
    EXPECT_EQ(slider->GetRangeLow(), 10);
    EXPECT_EQ(slider->GetRangeHigh(), 10);
    Up(*slider, MK_MBUTTON, 22);
    EXPECT_EQ(Sliders(), (std::vector<Received>{{kNotifySliderDone, kId, 10}}));
    // With both ends on the same value there is no bar to draw.
    EXPECT_FALSE(slider->RangeBar().has_value());
}

TEST_F(SliderTest, Keys) {
    struct Case {
        int orientation;
        UINT key;
        float from;
        float to;
    };
    // Default 50, step 1, 0 to 100.
    const Case cases[] = {
        {0, VK_PRIOR, 50, 60}, {0, VK_NEXT, 50, 40},  {0, VK_LEFT, 50, 49},  {0, VK_RIGHT, 50, 51},
        {0, VK_UP, 50, 50},    {0, VK_DOWN, 50, 50},  {0, VK_END, 30, 50},   {0, VK_END, 50, 100},
        {0, VK_HOME, 70, 50},  {0, VK_HOME, 50, 0},   {1, VK_PRIOR, 50, 60}, {1, VK_NEXT, 50, 40},
        {1, VK_UP, 50, 51},    {1, VK_DOWN, 50, 49},  {1, VK_LEFT, 50, 50},  {1, VK_RIGHT, 50, 50},
        {1, VK_END, 70, 50},   {1, VK_END, 50, 0},    {1, VK_END, 30, 0},    {1, VK_HOME, 30, 50},
        {1, VK_HOME, 50, 100}, {1, VK_HOME, 70, 100}, {0, 'A', 30, 30},
    };
    for (const Case& c : cases) {
        auto slider = Slider(50);
        slider->SetOrientation(c.orientation);
        slider->SetValue(c.from, false, false, false, false);
        owner_.received.clear();
        Key(*slider, c.key);
        EXPECT_EQ(slider->GetValue(), c.to) << c.orientation << " key " << c.key << " " << c.from;
        // A key press is a whole interaction, so it sends the value and the done message at once.
        // Keys that change nothing are checked by value only.
        if (c.to != c.from) {
            const LPARAM to = static_cast<LPARAM>(c.to);
            EXPECT_EQ(Sliders(), (std::vector<Received>{{kNotifySliderValue, kId, to},
                                                        {kNotifySliderDone, kId, to}}));
        }
    }
    auto slider = Slider(50);
    Down(*slider, MK_LBUTTON, 0, 30);
    Key(*slider, VK_RIGHT);  // not while dragging
    EXPECT_EQ(slider->GetValue(), 50);
    Up(*slider, MK_LBUTTON, 30);
}

TEST_F(SliderTest, WheelMovesByStepGridOrTenfold) {
    struct Case {
        UINT flags;
        int delta;
        float to;
    };
    // All cases start at 44 with a step of 2. A plain notch moves by 2 and Shift by ten steps, 20.
    // Ctrl goes to the next grid point in the wheel's direction, and the grid contains the default
    // 50.
    const Case cases[] = {
        {0, 120, 46},
        {0, -120, 42},
        {MK_SHIFT, 120, 64},
        {MK_CONTROL, 120, 50},  // 44 + 6 snaps to the default 50
        {MK_CONTROL, -120, 40},
        {MK_SHIFT | MK_CONTROL, 120, 46},  // one whole step, not the knob's tenth
        {MK_SHIFT | MK_CONTROL, -120, 42},
    };
    for (const Case& c : cases) {
        auto slider = Slider(50, 2);
        slider->SetValue(44, false, false, false, false);
        Wheel(*slider, c.flags, c.delta);
        EXPECT_EQ(slider->GetValue(), c.to) << c.flags << " " << c.delta;
    }
}

TEST_F(SliderTest, TheCaptionOpensThePromptAndADoubleClickElsewhereResets) {
    auto slider = Slider(50, 0.5f);
    slider->SetHeight(40);
    slider->SetShowValue(true, false);
    // Away from the default, so a reset by the double click on the caption would show.
    slider->SetValue(30, false, false, false, false);
    FakeWindow& window = *WindowOf(*slider);
    slider->WindowProc(WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointLParam(40, 10));
    EXPECT_EQ(slider->GetValue(), 30);
    Down(*slider, MK_LBUTTON, 0, 40, 10);
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_EQ(window.promptsOpened, 1);
    EXPECT_EQ(window.promptRect, (KitRect{3, 4, 121, 18}));
    EXPECT_EQ(window.promptValue, 30);
    // One decimal is enough to write a step of 0.5.
    EXPECT_EQ(window.promptDecimals, 1);
    // The prompt is still open, so this press must not open a second one.
    Down(*slider, MK_LBUTTON, 0, 40, 10);
    EXPECT_EQ(window.promptsOpened, 1);
    owner_.received.clear();
    // Registering the same name gives the same number throughout the system, so the test gets the
    // message id the slider listens for.
    const UINT done = RegisterWindowMessage(u"WM_VALUEPROMPT_DONE");
    // The first argument is 1 for an accepted value and 0 for a cancelled prompt. The value
    // travels as a float packed into the second.
    slider->WindowProc(done, 1, FloatToLParam(72.5f));
    EXPECT_EQ(window.promptsClosed, 1);
    EXPECT_EQ(slider->GetValue(), 72.5f);
    // The slider keeps 72.5, but the messages carry whole numbers. The half goes down to 72 here,
    // while 70.6 in a later test goes up to 71.
    EXPECT_EQ(owner_.received,
              (std::vector<Received>{{kNotifySliderValue, kId, 72}, {kNotifySliderDone, kId, 72}}));
    Down(*slider, MK_LBUTTON, 0, 40, 10);
    slider->WindowProc(done, 0, FloatToLParam(1.0f));  // Escape
    EXPECT_EQ(slider->GetValue(), 72.5f);
    // Without edit on click the caption is part of the track.
    slider->SetEditOnClick(false);
    Down(*slider, MK_LBUTTON, 0, 40, 10);
    EXPECT_TRUE(slider->IsDragging());
    Up(*slider, MK_LBUTTON, 40, 10);
    // Still 2, one from each of the earlier openings: the press started a drag instead.
    EXPECT_EQ(window.promptsOpened, 2);
    // y = 30 is below the caption, so the double click returns to the default 50.
    slider->WindowProc(WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointLParam(40, 30));
    EXPECT_EQ(slider->GetValue(), 50);
}

TEST_F(SliderTest, SetValueNotifiesThePairAndSpringReturns) {
    auto slider = Slider(50);
    slider->SetValue(50, false, false, false, true);  // unchanged: nothing
    // A change from code sends the same pair as a finished interaction when notification is asked
    // for.
    slider->SetValue(70.6f, false, false, false, true);
    EXPECT_EQ(Sliders(),
              (std::vector<Received>{{kNotifySliderValue, kId, 71}, {kNotifySliderDone, kId, 71}}));
    slider->SetSpringReturn(true);
    Down(*slider, MK_LBUTTON, 0, 30);
    Move(*slider, MK_LBUTTON, 40);
    EXPECT_EQ(slider->GetValue(), 81);
    // Releasing a key normally springs back too, but the mouse still holds the thumb here, and its
    // release has to do it.
    Key(*slider, VK_RIGHT, true);  // a key up while dragging does not spring back
    EXPECT_EQ(slider->GetValue(), 81);
    Up(*slider, MK_LBUTTON, 40);
    EXPECT_EQ(slider->GetValue(), 50);
    Key(*slider, VK_RIGHT);
    EXPECT_EQ(slider->GetValue(), 51);
    Key(*slider, VK_RIGHT, true);
    EXPECT_EQ(slider->GetValue(), 50);
    // With spring return on and nothing held, the resting value follows the default.
    slider->SetDefault(20, false);
    EXPECT_EQ(slider->GetValue(), 20);
}

TEST_F(SliderTest, LinkedSlidersFollowDragsAndJumps) {
    auto first = Slider(50, 1, nullptr, 1);
    auto second = Slider(10, 1, nullptr, 2);
    // Both need the same group and mode, or the second would not move.
    for (auto* slider : {first.get(), second.get()}) {
        slider->SetLinkGroup(3);
        slider->SetLinkMode(2);
    }
    Down(*first, MK_LBUTTON, 0, 30);
    // Linked sliders move by the same distance, not to the same value: 50 to 55 here takes the
    // other from 10 to 15.
    Move(*first, MK_LBUTTON, 35);
    EXPECT_EQ(second->GetValue(), 15);
    Move(*first, MK_LBUTTON | MK_RBUTTON, 45);  // the right button re-anchors instead
    EXPECT_EQ(second->GetValue(), 15);
    // The first slider went on alone to 65, and that becomes the point from which the distance to
    // the others is counted.
    EXPECT_EQ(first->GetLinkAnchor(), 65);
    Up(*first, MK_LBUTTON, 45);
    // x = 82 is the value 70, which is 5 above the anchor, so the second goes from 15 to 20.
    // Counted from before the right-button move it would have gone further.
    Down(*first, MK_LBUTTON, MK_SHIFT, 82);
    Up(*first, MK_LBUTTON, 82);
    EXPECT_EQ(first->GetValue(), 70);
    EXPECT_EQ(second->GetValue(), 20);
}

TEST_F(SliderTest, TheFaceItsViewDraws) {
    auto slider = Slider(50);
    slider->SetGridStep(25, false);
    slider->SetTickLength(2, false);
    const auto track = slider->TrackLine();
    ASSERT_TRUE(track.has_value());
    EXPECT_FALSE(track->vertical);
    EXPECT_EQ(track->across, 13);
    EXPECT_EQ(track->from, 12);
    EXPECT_EQ(track->to, 112);
    // The default's tick is longer; the ends of the range have ticks of their own.
    EXPECT_EQ(slider->Ticks(), (std::vector<SliderTick>{{{62, 18}, {62, 26}},
                                                        {{37, 18}, {37, 22}},
                                                        {{12, 18}, {12, 22}},
                                                        {{87, 18}, {87, 22}},
                                                        {{112, 18}, {112, 22}}}));
    slider->SetTickWidth(3, false);
    // A tick 3 wide starts 1 pixel further left, so it stays centred on 37.
    EXPECT_EQ(slider->Ticks()[1], (SliderTick{{36, 18}, {36, 22}}));
    // Without a grid only the default is marked; a grid finer than a float still ends.
    slider->SetGridStep(0, false);
    EXPECT_EQ(slider->Ticks().size(), 1u);
    // Floats near 50 are about 4e-6 apart, so adding 1e-6 gives back the same number. A loop that
    // only waited to reach the end of the range would never finish, hence the limit on the count.
    slider->SetGridStep(1e-6f, false);
    EXPECT_LE(slider->Ticks().size(), 8193u);
    slider->SetDrawScale(false, false);
    EXPECT_TRUE(slider->Ticks().empty());

    auto vertical = Slider(50);
    vertical->SetOrientation(1);
    vertical->SetGridStep(50, false);
    EXPECT_EQ(vertical->TrackLine()->across, 13);
    EXPECT_TRUE(vertical->TrackLine()->vertical);
    // Here the ticks run across from the left and end at x = 10. The minimum is at the bottom, y =
    // 112, and is listed before the maximum at y = 12.
    EXPECT_EQ(
        vertical->Ticks(),
        (std::vector<SliderTick>{{{4, 62}, {10, 62}}, {{8, 112}, {10, 112}}, {{8, 12}, {10, 12}}}));
    vertical->SetShowRange(true, false);
    vertical->SetRangeHigh(80, false);
    vertical->SetRangeLow(30, false);
    // The high end 80 is 20 pixels below the top of the track, y = 32, and the low end 30 is at y
    // = 12 + 70 = 82. The bar runs beside the axis, to its right.
    EXPECT_EQ(*vertical->RangeBar(), (KitRect{18, 32, 21, 82}));
}

TEST_F(SliderTest, CopyAppearanceTakesTheThumb) {
    // The sliders refer to this very object, as the pointer checks below show, so it is declared
    // first and outlives them.
    const CBitmap thumb(11, 7);
    auto source = Slider(50);
    source->SetThumbBitmap(&thumb, false);
    source->SetThumbOffset(3, false);
    source->SetShowRange(true, false);
    auto copy = Slider(50);
    copy->CopyAppearance(*source, false);
    EXPECT_EQ(copy->GetThumbBitmap(), &thumb);
    EXPECT_EQ(copy->GetThumbOffset(), 3);
    EXPECT_TRUE(copy->GetShowRange());
    // A thumb bitmap can be replaced but not taken away with null.
    copy->SetThumbBitmap(nullptr, false);  // ignored
    EXPECT_EQ(copy->GetThumbBitmap(), &thumb);
}

TEST_F(SliderTest, AnOwnerMayDeleteTheSliderFromItsNotification) {
    for (const UINT message : {kNotifySliderValue, kNotifySliderDone}) {
        DeletingOwner owner;
        owner.deleteOn = message;
        owner.slider = Slider(50, 1, &owner);
        // Makes the release change the value as well as report the end, so there is more work
        // around the point where the slider may disappear.
        owner.slider->SetSpringReturn(true);
        // Taken while the slider exists. After a deletion the reference dangles, and only
        // owner.slider may be tested.
        CTarnUIAdvSlider& slider = *owner.slider;
        // The jump from 50 to 0 sends the value message, so in the first round the slider is
        // already gone after this line and must not get the release. In the second round it lives
        // until the done message.
        Down(slider, MK_LBUTTON, MK_SHIFT, 12);
        if (owner.slider != nullptr) Up(slider, MK_LBUTTON, 12);
        EXPECT_EQ(owner.slider, nullptr);
    }
}

}  // namespace slider_test
