/*
 * Runs DarkenColor over a table of colours and divisors and compares each result exactly.
 */
#include <gtest/gtest.h>

#include "tarn/routing/board_colors.h"

namespace tarn::routing {
namespace {

TEST(BoardColorsTest, DarkenDividesEachChannel) {
    struct Case {
        COLORREF color;
        BYTE divisor;
        COLORREF expected;
    };
    // Each channel truncates: 0x38A878 by 3 gives 0x12, 0x38 and 0x28, with nothing carried
    // between channels.
    const Case cases[] = {
        {0xAAAAFF, 2, 0x55557F},   {0x93011C, 1, 0x93011C},
        {0x93011C, 0, 0x93011C},  // no division by zero
        {0xFFFFFF, 255, 0x010101}, {0x38A878, 3, 0x123828},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DarkenColor(c.color, c.divisor), c.expected) << std::hex << c.color;
}

}  // namespace
}  // namespace tarn::routing
