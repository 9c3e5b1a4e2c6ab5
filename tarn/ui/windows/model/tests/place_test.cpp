// Where a stored window rectangle opens on the screens there are now.

#include <gtest/gtest.h>

#include "tarn/monitoring/window_view.h"

namespace tarn::ui::windows {
namespace {

TEST(PlaceOnScreensTest, AWindowOutsideEveryScreenOpensOnThePrimaryOne) {
    const RECT primary{0, 0, 1920, 1040};
    const std::vector<RECT> screens{RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}};
    struct Case {
        const char* name;
        RECT stored;
        RECT opened;
    } cases[] = {
        {"on the primary", {100, 100, 400, 400}, {100, 100, 400, 400}},
        {"on the second", {2000, 10, 2300, 310}, {2000, 10, 2300, 310}},
        {"partly off an edge", {-200, -10, 100, 290}, {-200, -10, 100, 290}},
        {"where a screen was", {4000, 200, 4300, 500}, {0, 0, 300, 300}},
        {"far above", {10, -5000, 310, -4700}, {0, 0, 300, 300}},
        {"larger than the primary", {5000, 0, 8000, 2000}, {0, 0, 1920, 1040}},
    };
    for (const Case& c : cases) {
        const RECT r = monitoring::PlaceOnScreens(c.stored, screens, primary);
        EXPECT_EQ(r.left, c.opened.left) << c.name;
        EXPECT_EQ(r.top, c.opened.top) << c.name;
        EXPECT_EQ(r.right, c.opened.right) << c.name;
        EXPECT_EQ(r.bottom, c.opened.bottom) << c.name;
    }
}

}  // namespace
}  // namespace tarn::ui::windows
