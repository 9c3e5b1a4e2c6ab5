/*
 * Drives a scroll bar with steps and mouse messages, then checks three things that must agree: the
 * thumb's offset in pixels, the left edge of the buddy it moves, and the messages its owner
 * receives. The thumb works in pixels of the track and the buddy in content units, and many of the
 * numbers below come from converting between the two. The fixture supplies the owner and a buddy
 * 400 wide; each test builds its own bar with the maximum and step it needs.
 */
#include "tarn/ui/kit/model/scroll_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tarn/ui/kit/model/tests/kit_fixture.h"

namespace scroll_bar_test {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

constexpr int kId = 7;

class ScrollBarTest : public KitModelTest {
protected:
    void SetUp() override {
        KitModelTest::SetUp();
        // The width of 400 set below is the 200 a bar shows plus a maximum of 200, the range most
        // tests use. The maximum is passed to the bar separately, so it may differ from this
        // width.
        content_ = std::make_unique<CTarnUIEffectAdvComponentBase>(
            3, 0, 0, &owner_, 0x303030, nullptr, true, u"CTarnUIAdvPanel", true);
        content_->SetWidth(400, false);
    }
    // 200 wide; the content reaches maximum beyond that.
    std::unique_ptr<CTarnUIAdvScrollBar> Bar(float maximum, float step, bool buddy = true) {
        return std::make_unique<CTarnUIAdvScrollBar>(kId, 0, 100, 200, 16, &owner_,
                                                     buddy ? content_.get() : nullptr, 0, maximum,
                                                     step, 0x505050, true);
    }
    static void Press(CTarnUIAdvScrollBar& bar, int x) {
        bar.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(x, 8));
    }
    static void Drag(CTarnUIAdvScrollBar& bar, int x) {
        bar.WindowProc(WM_MOUSEMOVE, MK_LBUTTON, MakePointLParam(x, 8));
    }
    static void Release(CTarnUIAdvScrollBar& bar, int x) {
        bar.WindowProc(WM_LBUTTONUP, 0, MakePointLParam(x, 8));
    }
    // The content offsets told to the owner, in order.
    std::vector<LPARAM> Scrolled() const {
        // Done messages are left out because their lParam is not a content offset.
        std::vector<LPARAM> out;
        for (const Received& r : owner_.received) {
            if (r.message == kNotifyScrollBarScrolled) out.push_back(r.lParam);
        }
        return out;
    }

    // Declared before content_, so it is destroyed after it and the content never outlives its
    // parent.
    OwnerWindow owner_;
    std::unique_ptr<CTarnUIEffectAdvComponentBase> content_;
};

TEST_F(ScrollBarTest, TheThumbStandsForTheVisiblePart) {
    auto bar = Bar(200, 10);
    EXPECT_EQ(bar->GetComponentName(), u"CTarnUIAdvScrollBar");
    EXPECT_EQ(bar->GetWidth(), 200);
    EXPECT_EQ(bar->GetHeight(), 16);
    EXPECT_EQ(bar->GetFrameStyle(), 1);
    EXPECT_FALSE(bar->GetFocusable());
    EXPECT_FALSE(bar->GetKeyboardEnabled());
    EXPECT_FALSE(bar->GetDrawScale());
    EXPECT_EQ(bar->GetTrackLength(), 200);
    EXPECT_EQ(bar->GetThumbOffset(), 0);
    EXPECT_EQ(bar->GetCaptionRect(), (KitRect{1, 1, 60, 14}));
    // Half the content is hidden: the thumb covers the other half, less its border.
    EXPECT_EQ(bar->HiddenLength(), 100);
    // The hidden part of the track is 200 * 200 / (200 + 200) = 100 pixels. The other 100, less 1
    // for the border, make the thumb 99 wide.
    const KitRect thumb = bar->GetThumbRect();
    EXPECT_EQ(thumb, (KitRect{1, 1, 100, 15}));
    EXPECT_EQ(thumb.right - thumb.left, 99);
    // With 600 beyond the visible 200, a quarter of the content shows: 200 * 200 / 800 = 50, less
    // 1 gives a width of 49.
    EXPECT_EQ(Bar(600, 10)->GetThumbRect(), (KitRect{1, 1, 50, 15}));
}

TEST_F(ScrollBarTest, StepsMoveTheBuddyByWholeSteps) {
    auto bar = Bar(200, 10);
    // A step of 10 units is 10 * 100 / 200 = 5 pixels of thumb. The buddy moves the other way, so
    // its left edge becomes -10.
    bar->StepForward();
    EXPECT_EQ(bar->GetThumbOffset(), 5);
    EXPECT_EQ(content_->GetLeft(), -10);
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyScrollBarScrolled, kId, -10}}));
    bar->StepForward();
    bar->StepBack();
    EXPECT_EQ(content_->GetLeft(), -10);
    // The argument counts steps, not pixels or units. The offset ends at 99, where the thumb's
    // right edge is 1 + 99 + 99 = 199, just inside the border.
    bar->ScrollTo(100);  // far beyond the end: the thumb meets the end of the track
    EXPECT_EQ(bar->GetThumbOffset(), 99);
    EXPECT_EQ(content_->GetLeft(), -200);
    bar->ScrollTo(-3);
    EXPECT_EQ(bar->GetThumbOffset(), 0);
    EXPECT_EQ(content_->GetLeft(), 0);
    EXPECT_EQ(Scrolled(), (std::vector<LPARAM>{-10, -20, -10, -200, 0}));
}

TEST_F(ScrollBarTest, SteppingBackReachesTheStartOfTheContent) {
    // One unit is only half a pixel here. Each step still moves the thumb a whole pixel, which is
    // 2 units, so two steps reach -4.
    auto bar = Bar(200, 1);
    bar->StepForward();
    bar->StepForward();
    EXPECT_EQ(bar->GetThumbOffset(), 2);
    EXPECT_EQ(content_->GetLeft(), -4);
    // Two steps back undo the two forward. The third finds the thumb at the start, moves nothing,
    // and still tells the owner offset 0.
    for (int i = 0; i < 3; ++i) bar->StepBack();
    EXPECT_EQ(bar->GetThumbOffset(), 0);
    EXPECT_EQ(content_->GetLeft(), 0);
    EXPECT_EQ(Scrolled(), (std::vector<LPARAM>{-2, -4, -2, 0, 0}));
}

TEST_F(ScrollBarTest, ContentThatFitsStaysAtTheStart) {
    // A maximum of 1 hides less than one pixel of track (200 * 1 / 201), so it must behave like a
    // maximum of 0 and not divide by a vanishing range.
    for (const float maximum : {0.0f, 1.0f}) {
        SCOPED_TRACE(maximum);
        owner_.received.clear();
        auto bar = Bar(maximum, 10);
        EXPECT_LT(bar->HiddenLength(), 2);
        bar->StepForward();
        bar->ScrollTo(5);
        Press(*bar, 150);
        Drag(*bar, 190);
        Release(*bar, 190);
        EXPECT_EQ(bar->GetThumbOffset(), 0);
        EXPECT_EQ(content_->GetLeft(), 0);
        for (const LPARAM offset : Scrolled()) EXPECT_EQ(offset, 0);
        // Guards the loop above, which would pass on an empty list: the owner is told even when
        // nothing moves.
        EXPECT_FALSE(Scrolled().empty());
    }
}

TEST_F(ScrollBarTest, AStepOfZeroLeavesTheOffsetUnrounded) {
    // With a step of 0, any number of steps is no distance, so StepForward and ScrollTo stay at 0
    // but still notify. Only a drag can move this bar.
    auto bar = Bar(200, 0);
    bar->StepForward();
    bar->ScrollTo(4);
    EXPECT_EQ(bar->GetThumbOffset(), 0);
    Press(*bar, 50);
    // 7 pixels are 14 units. With no step to round to, the offset goes out as it is, where a step
    // of 10 would have made it 10.
    Drag(*bar, 57);
    Release(*bar, 57);
    EXPECT_EQ(bar->GetThumbOffset(), 7);
    EXPECT_EQ(content_->GetLeft(), -14);
    EXPECT_EQ(Scrolled(), (std::vector<LPARAM>{0, 0, -14}));
}

TEST_F(ScrollBarTest, TheThumbIsDraggedAndTheTrackBesideItSteps) {
    auto bar = Bar(200, 10);
    Press(*bar, 150);  // right of the thumb
    EXPECT_EQ(bar->GetThumbOffset(), 5);
    EXPECT_FALSE(bar->IsDragging());
    Release(*bar, 150);
    // The thumb now starts at 1 + 5 = 6, so x = 3 lies beside it and steps back.
    Press(*bar, 3);  // left of it
    EXPECT_EQ(bar->GetThumbOffset(), 0);
    Release(*bar, 3);
    owner_.received.clear();
    // The thumb covers x = 1 to 99, so this press grabs it. The press alone sends nothing; the
    // list checked below starts with the first drag.
    Press(*bar, 50);
    EXPECT_TRUE(bar->IsDragging());
    EXPECT_TRUE(WindowOf(*bar)->captured);
    Drag(*bar, 62);
    EXPECT_EQ(bar->GetThumbOffset(), 12);
    EXPECT_EQ(content_->GetLeft(), -20);  // 24 content units, in whole steps of 10
    // The mouse may leave the bar while it is captured. The offset is held to the range 0 to 99.
    Drag(*bar, 400);
    EXPECT_EQ(bar->GetThumbOffset(), 99);
    Drag(*bar, -400);
    EXPECT_EQ(bar->GetThumbOffset(), 0);
    // Measured from the press at 50, so the thumb lands on 30 and the content on 60, whatever the
    // excursions before.
    Drag(*bar, 80);
    Release(*bar, 80);
    EXPECT_FALSE(bar->IsDragging());
    EXPECT_FALSE(WindowOf(*bar)->captured);
    // The scrolled messages carry the negative content offset, but the final done message carries
    // the thumb offset in pixels, 30.
    EXPECT_EQ(owner_.received, (std::vector<Received>{{kNotifyScrollBarScrolled, kId, -20},
                                                      {kNotifyScrollBarScrolled, kId, -200},
                                                      {kNotifyScrollBarScrolled, kId, 0},
                                                      {kNotifyScrollBarScrolled, kId, -60},
                                                      {kNotifyScrollBarDone, kId, 30}}));
    Drag(*bar, 120);  // no drag after the release
    EXPECT_EQ(bar->GetThumbOffset(), 30);
    // x = 150 is beside the thumb, where a plain press would step. The double click message does
    // not.
    bar->WindowProc(WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointLParam(150, 8));
    EXPECT_EQ(bar->GetThumbOffset(), 30);
}

TEST_F(ScrollBarTest, WithoutABuddyOrAfterItOnlyTheOwnerIsTold) {
    auto bar = Bar(200, 10, false);
    bar->StepForward();
    EXPECT_EQ(bar->GetBuddy(), nullptr);
    EXPECT_EQ(Scrolled(), (std::vector<LPARAM>{-10}));
    auto buddied = Bar(200, 10);
    EXPECT_EQ(buddied->GetBuddy(), content_.get());
    // The bar does not own its buddy and must notice its end. A pointer kept after this reset
    // would dangle in the StepForward below.
    content_.reset();
    EXPECT_EQ(buddied->GetBuddy(), nullptr);
    buddied->StepForward();
    EXPECT_EQ(Scrolled(), (std::vector<LPARAM>{-10, -10}));
}

}  // namespace scroll_bar_test
