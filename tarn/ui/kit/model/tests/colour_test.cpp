/*
 * Checks colour interpolation against a table of exact results, from both end points to the
 * integer rounding between them.
 */
#include "tarn/ui/kit/model/colour.h"

#include <gtest/gtest.h>

namespace {

using tarn::ui::InterpolateColor;

TEST(InterpolateColorTest, Table) {
    struct Case {
        COLORREF from, to;
        int step, steps;
        COLORREF expected;
    };
    // With 100 steps the divisor is 99. In the last row 255 * 50 / 99 truncates to 128, so one
    // channel rises to 0x80 and the other falls to 127 = 0x7F.
    const Case cases[] = {
        {0xFF123456, 0x000000, 0, 100, 0x123456},  // step 0: from, high byte cleared
        {0x000000, 0xABCDEF, 99, 100, 0xABCDEF},   // the last step: to
        {0x000000, 0xFFFFFF, 1, 1, 0xFFFFFF},      // 1 step counts as 2
        {0x808080, 0x000000, 70, 100, 0x262626},   // 128 - 128 * 70 / 99 = 38
        {0x000000, 0xFFFFFFFF, 31, 100, 0x4F4F4F}, // -1 is white: 255 * 31 / 99 = 79
        {0x0000FF, 0xFF0000, 50, 100, 0x80007F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InterpolateColor(c.from, c.to, c.step, c.steps), c.expected)
            << std::hex << c.from << " -> " << c.to << " step " << std::dec << c.step;
    }
}

}  // namespace
