/*
 * Checks the plain tooltip's closing rule and the extended tooltip's model, from collecting tips
 * through layout to finding the tip under a click. The tests call the model in its working order:
 * add tips, lay them out with measured line widths, then ask for a tip by point. Text widths are
 * passed in as plain numbers, so no font or window is needed, and the expected sizes follow from
 * them by hand.
 */
#include "tarn/ui/kit/model/tooltip.h"

#include <gtest/gtest.h>

#include <vector>

namespace tooltip_test {

using namespace tarn::ui;

constexpr KitRect kScreen{0, 0, 800, 800};
constexpr int kLineHeight = 13;

TEST(ToolTipTest, ClosesOnlyOutsideItsHotRectangle) {
    const KitRect hot{100, 100, 140, 120};
    // The right and bottom edges are exclusive: 139, 119 is still inside a rectangle ending at
    // 140, 120, while x = 140 already closes the tip.
    EXPECT_FALSE(ToolTipCloses(hot, {100, 100}));
    EXPECT_FALSE(ToolTipCloses(hot, {139, 119}));
    EXPECT_TRUE(ToolTipCloses(hot, {140, 110}));
    EXPECT_TRUE(ToolTipCloses(hot, {120, 99}));
    EXPECT_EQ(ToolTipWidth(30), 38);
}

TEST(ToolTipExModelTest, TakesTipsOnlyBeforeItShowsAndNeverAnEmptyOne) {
    CToolTipExModel model;
    EXPECT_TRUE(model.AddTip(u"Reset", 0x401, 1, 2));
    EXPECT_FALSE(model.AddTip(u"", 0x401, 1, 2));
    EXPECT_TRUE(model.MarkShown());
    // Only the first call reports success, and from then on the list of tips is frozen, which is
    // why the late tip below is refused and the count stays at 1.
    EXPECT_FALSE(model.MarkShown());
    EXPECT_FALSE(model.AddTip(u"Late", 0x402, 0, 0));
    ASSERT_EQ(model.Tips().GetCount(), 1);
    EXPECT_EQ(model.Tips().GetAt(0)->text, u"Reset");
    EXPECT_EQ(model.Tips().GetAt(1), nullptr);
    EXPECT_EQ(model.Tips().GetAt(-1), nullptr);
}

// Tips get the messages 0x401, 0x402 and so on, with the same number as wParam. Texts must not be
// empty, or AddTip drops them and the line widths a test passes no longer match the tips by index.
CToolTipExModel WithTips(const std::vector<std::u16string>& texts) {
    CToolTipExModel model;
    UINT message = 0x400;
    for (const std::u16string& text : texts) {
        ++message;
        model.AddTip(text, message, message, 0);
    }
    return model;
}

TEST(ToolTipExModelTest, BodyIsTheWidestLinePlusMarginsByOneRowMoreThanItHasLines) {
    CToolTipExModel model = WithTips({u"Short", u"\tIndented", u"Longest line"});
    const ToolTipExLayout& layout =
        model.LayOut({100, 100, 160, 118}, {}, {30, 40, 45}, kLineHeight, kScreen);
    EXPECT_EQ(layout.body.right - layout.body.left, 52 + 16);  // the tab's 40 + 12 is widest
    // Three tips take four rows of 13 + 1 pixels, 56 in all, because the body has a row above its
    // first tip.
    EXPECT_EQ(layout.body.bottom - layout.body.top, 4 * (kLineHeight + 1));

    CToolTipExModel plain = WithTips({u"Short", u"Longest line"});
    const ToolTipExLayout& second =
        plain.LayOut({100, 100, 160, 118}, {}, {30, 45}, kLineHeight, kScreen);
    EXPECT_EQ(second.body.right - second.body.left, 45 + 16);
}

TEST(ToolTipExModelTest, BodyGoesWhereTheOwnerAsksAndFlipsOnceAtTheScreensEdges) {
    const KitRect title{100, 100, 160, 118};
    struct Case {
        const char* name;
        KitRect title;
        KitRect body;
        int placement;
    };
    // With two 40 pixel lines the body is 56 wide and 42 high. Below the title at 760, 780 it
    // would reach 816 across and 839 down, so both directions flip. Above the title at the top
    // edge it would start at 0 + 1 - 42 = -41, so it goes below instead.
    const Case cases[] = {
        {"below, rightward", title, {}, 0},
        {"above", title, {100, 40, 160, 60}, kPlaceAbove},
        {"beside at the left", title, {20, 100, 60, 140}, kPlaceBeside | kPlaceLeft},
        {"beside at the right", title, {200, 100, 260, 140}, kPlaceBeside},
        // Against the bottom right: up and to the left, once each.
        {"flipped both ways", {760, 780, 799, 798}, {}, kPlaceAbove | kPlaceLeft},
        // Against the top: an owner asking for above gets below.
        {"flipped down", {100, 0, 160, 18}, {100, -60, 160, -10}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CToolTipExModel model = WithTips({u"One", u"Two"});
        const ToolTipExLayout& layout =
            model.LayOut(c.title, c.body, {40, 40}, kLineHeight, kScreen);
        EXPECT_EQ(layout.placement, c.placement);
        const KitRect& b = layout.body;
        EXPECT_GE(b.left, 0);
        EXPECT_LE(b.right, 800);
        EXPECT_GE(b.top, 0);
        EXPECT_LE(b.bottom, 800);
        const KitRect& w = layout.window;
        EXPECT_EQ(w.left, std::min(b.left, c.title.left));
        EXPECT_EQ(w.bottom, std::max(b.bottom, c.title.bottom));
    }
}

TEST(ToolTipExModelTest, BodyTooTallForEitherSideFlipsOnceAndStays) {
    // 71 rows of 14 pixels make 994, more than the screen's 800. Below the title the body runs off
    // the bottom, above it off the top; the second miss must not flip it back, or the layout would
    // never settle.
    std::vector<std::u16string> texts(70, u"Line");
    CToolTipExModel model = WithTips(texts);
    const ToolTipExLayout& layout =
        model.LayOut({100, 400, 160, 418}, {}, std::vector<int>(70, 30), kLineHeight, kScreen);
    EXPECT_EQ(layout.placement, kPlaceAbove);
}

TEST(ToolTipExModelTest, ClickTakesTheTitlesFirstTipOrTheLinesTipAndNothingWithoutTips) {
    CToolTipExModel model = WithTips({u"First", u"Second", u"Third"});
    // The layout is a reference into the model, so the model has to outlive it. Here the body
    // spans 100 to 146 across and 117 to 173 down.
    const ToolTipExLayout& layout =
        model.LayOut({100, 100, 160, 118}, {}, {30, 30, 30}, kLineHeight, kScreen);
    const int row = kLineHeight + 1;
    const KitRect& body = layout.body;
    auto text = [&](KitPoint p) {
        const CTarnUIToolTipExTip* tip = model.TipAt(p);
        return tip != nullptr ? tip->text : u"(none)";
    };
    EXPECT_EQ(text({110, 105}), u"First");                            // the title box
    EXPECT_EQ(text({body.left + 5, body.top + row - 1}), u"First");   // line 0
    EXPECT_EQ(text({body.left + 5, body.top + row + 2}), u"First");   // line 1
    EXPECT_EQ(text({body.left + 5, body.top + 2 * row}), u"Second");  // line 2
    EXPECT_EQ(text({body.left + 5, body.bottom - 1}), u"Third");      // line 3
    EXPECT_EQ(text({body.right + 5, body.top + row}), u"(none)");     // outside both

    CToolTipExModel empty;
    empty.LayOut({100, 100, 160, 118}, {}, {}, kLineHeight, kScreen);
    EXPECT_EQ(empty.TipAt({110, 105}), nullptr);
    EXPECT_EQ(empty.TipAt({110, empty.Layout().body.bottom - 1}), nullptr);
}

}  // namespace tooltip_test
