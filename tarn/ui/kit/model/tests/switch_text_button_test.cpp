/*
 * Checks how a switch text button splits its rectangle between text and indicator. Both tests
 * build a model with no window, then read back the text and indicator rectangles, first for a
 * table of styles and sizes and then after a change of style and of rectangle.
 */
#include "tarn/ui/kit/model/switch_text_button.h"

#include <gtest/gtest.h>

namespace switch_text_button_test {

using namespace tarn::ui;

TEST(SwitchTextButtonModelTest, LaysOutTextAndIndicatorByStyleAndSize) {
    struct Case {
        UINT style;
        int width;
        int height;
        KitRect text;
        KitRect indicator;
    };
    // Items sit 2 pixels inside the edges, and the 15 pixel indicator is centred in height: at
    // height 31 its top is 2 + (27 - 15) / 2 = 8. A width of 22 leaves one pixel of text; at 21
    // both rectangles come back empty.
    const Case cases[] = {
        {kSwitchTextIndicator, 60, 20, {2, 2, 41, 18}, {43, 2, 58, 17}},
        {kSwitchTextIndicator, 60, 31, {2, 2, 41, 29}, {43, 8, 58, 23}},
        {kSwitchTextIndicator, 22, 20, {2, 2, 3, 18}, {5, 2, 20, 17}},
        {kSwitchTextIndicator, 20, 20, {}, {}},
        {kSwitchTextIndicator, 21, 20, {}, {}},
        {kSwitchTextIndicator, 60, 19, {}, {}},
        {0, 30, 13, {2, 2, 28, 11}, {}},
        {0, 5, 13, {2, 2, 3, 11}, {}},
        {0, 4, 13, {}, {}},
        {0, 30, 12, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.style << " " << c.width << " x " << c.height);
        // Away from the owner's origin: the rectangles stay the button's own.
        CSwitchTextButtonModel button(1, {40, 50, 40 + c.width, 50 + c.height}, u"Mute", c.style,
                                      {}, false, false);
        EXPECT_EQ(button.GetTextRect(), c.text);
        EXPECT_EQ(button.GetIndicatorRect(), c.indicator);
    }
}

TEST(SwitchTextButtonModelTest, NewRectangleOrStyleLaysItOutAgain) {
    CSwitchTextButtonModel button(1, {0, 0, 60, 20}, u"Solo", kSwitchTextIndicator, {}, true,
                                  false);
    button.SetStyle(0);
    EXPECT_EQ(button.GetTextRect(), (KitRect{2, 2, 58, 18}));
    EXPECT_EQ(button.GetIndicatorRect(), KitRect{});
    // Only 4 pixels wide, so the two margins leave no room for text.
    button.SetRect({10, 10, 14, 30});
    EXPECT_EQ(button.GetTextRect(), KitRect{});
}

}  // namespace switch_text_button_test
