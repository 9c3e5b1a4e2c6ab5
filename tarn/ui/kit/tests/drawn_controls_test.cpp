// The drawing classes owners paint with: the mini meter, the switch text button and the kit's
// scroll bar, probed pixel by pixel.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include <functional>

#include "tarn/ui/kit/mini_meter.h"
#include "tarn/ui/kit/scroll_bar.h"
#include "tarn/ui/kit/switch_text_button.h"
#include "tarn/ui/kit/tests/kit_widget_fixture.h"

namespace drawn_controls_test {

using namespace tarn::ui;
using namespace tarn::ui::testing;
using namespace platform::ui;

// Magenta, so that a pixel left unpainted stands out; red and blue are equal, so the byte order of
// COLORREF does not matter to it.
constexpr COLORREF kBack = 0xFF00FF;

// Fonts need the application.
class DrawnTest : public ::testing::Test {
protected:
    QApplication& app_ = TestApplication();
};
class MiniMeterDrawTest : public DrawnTest {};
class SwitchTextButtonDrawTest : public DrawnTest {};
class KitScrollBarTest : public DrawnTest {};

QImage Drawn(QSize size, const std::function<void(CQRDC&)>& draw) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(ToQColor(kBack));
    QPainter painter(&image);
    CQRDC dc(painter);
    draw(dc);
    return image;
}

// The meter at (3, 4) after one level.
QImage Meter(float level, int scaleSide, bool disabled) {
    CTarnUIMiniMeter meter(true, 3, 4, scaleSide, 0);
    meter.SetLevel(level);
    meter.SetDisabled(disabled);
    return Drawn({40, 80}, [&](CQRDC& dc) { meter.Draw(dc); });
}

int LitSegments(const QImage& image, int bar) {
    int lit = 0;
    // Segment i is probed four pixels into the bar and 10 + 3 * i below the meter's top, which the
    // tests put at y 4: segment 0, the highest level, at y 14, segment 1 at y 17.
    for (int i = 0; i < kMeterSegments; ++i)
        lit += At(image, bar + 4, 4 + 10 + 3 * i) == kMeterSegmentLit;
    return lit;
}

TEST_F(MiniMeterDrawTest, LightsSegmentsAndTheLampByLevel) {
    // A level of 0 lights all 16 segments but not the lamp, which takes a level above 0 such as
    // 0.5. At -3 the top two are dark, as segments near the top are 1.5 apart: 16 - 2 = 14. With
    // that spacing throughout, -20 would light two, so the lower segments cover wider steps.
    const struct {
        float level;
        int lit;
        COLORREF lamp;
    } cases[] = {{0, 16, kMeterUnlit},
                 {-3, 14, kMeterUnlit},
                 {-20, 5, kMeterUnlit},
                 {-100, 0, kMeterUnlit},
                 {0.5f, 16, kMeterLampLit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const QImage image = Meter(c.level, 0, false);
        EXPECT_EQ(LitSegments(image, 3), c.lit);
        EXPECT_EQ(At(image, 3 + 4, 4 + 4), c.lamp);
        EXPECT_EQ(At(image, 3 + 4, 4), kMeterFrame);       // the body's top edge
        EXPECT_EQ(At(image, 3 + 1, 4 + 30), kMeterUnlit);  // the body beside the segments
        EXPECT_EQ(At(image, 3 + 4, 4 + 62), kMeterFace);   // the caption's strip
        EXPECT_EQ(At(image, 3 + 9, 4 + 30), kBack);        // nothing right of a bare bar
    }
}

TEST_F(MiniMeterDrawTest, PeakStaysLitAboveAFallingLevel) {
    CTarnUIMiniMeter meter(false, 0, 4, 0, 0);
    meter.SetLevel(-6);
    // Each SetLevel lets the shown level fall by 0.5, so ten calls at -100 take it from -6 to -11.
    for (int i = 0; i < 10; ++i) meter.SetLevel(-100);  // shown at -11
    QImage image = Drawn({10, 80}, [&](CQRDC& dc) { meter.Draw(dc); });
    // Segments 8 to 15 show the fallen level and the one extra is the held peak, segment 4 at 4 *
    // -1.5 = -6. Segment 5 is dark, so the peak stands apart.
    EXPECT_EQ(LitSegments(image, 0), 8 + 1);
    EXPECT_EQ(At(image, 4, 4 + 10 + 3 * 4), kMeterSegmentLit);  // -6
    EXPECT_EQ(At(image, 4, 4 + 10 + 3 * 5), kMeterUnlit);       // -7.5

    CTarnUIMiniMeter over(false, 0, 4, 0, 0);
    // Above 0 the peak is the lamp itself, which stays lit while the level falls to 2 - 10 * 0.5 =
    // -3.
    over.SetLevel(2);
    for (int i = 0; i < 10; ++i) over.SetLevel(-100);  // shown at -3
    image = Drawn({10, 80}, [&](CQRDC& dc) { over.Draw(dc); });
    EXPECT_EQ(At(image, 4, 4 + 4), kMeterLampLit);
    EXPECT_EQ(LitSegments(image, 0), 14);
}

TEST_F(MiniMeterDrawTest, DisabledMeterIsUnlitInItsDimFrame) {
    const QImage image = Meter(3, 0, true);
    EXPECT_EQ(LitSegments(image, 3), 0);
    EXPECT_EQ(At(image, 3 + 4, 4 + 4), kMeterUnlit);
    EXPECT_EQ(At(image, 3 + 4, 4), kMeterFrameDisabled);
}

TEST_F(MiniMeterDrawTest, SettingsChangedBetweenDrawsShowAtTheNextDraw) {
    CTarnUIMiniMeter meter(true, 0, 4, 0, 0);
    meter.SetLevel(-3);
    QImage image = Drawn({10, 80}, [&](CQRDC& dc) { meter.Draw(dc); });
    EXPECT_EQ(At(image, 4, 4), kMeterFrame);
    meter.SetDisabled(true);
    meter.SetCaption(u"L");
    image = Drawn({10, 80}, [&](CQRDC& dc) { meter.Draw(dc); });
    EXPECT_EQ(At(image, 4, 4), kMeterFrameDisabled);
    EXPECT_EQ(LitSegments(image, 0), 0);
    // The caption takes the disabled frame's colour. Its pixels are counted over the strip and
    // compared with a low bound, as the exact shape of a letter depends on the font.
    int caption = 0;
    for (int y = 4 + 58; y < 4 + 68; ++y)
        for (int x = 0; x < 9; ++x) caption += At(image, x, y) == kMeterFrameDisabled;
    EXPECT_GT(caption, 3);
    meter.SetDisabled(false);
    image = Drawn({10, 80}, [&](CQRDC& dc) { meter.Draw(dc); });
    EXPECT_EQ(At(image, 4, 4), kMeterFrame);
    // No level was set since the first draw: disabling hid the -3 without losing it, and drawing
    // does not make it fall.
    EXPECT_EQ(LitSegments(image, 0), 14);
}

TEST_F(MiniMeterDrawTest, ScaleAtTheLeftMovesTheBarNineteenPixels) {
    const QImage left = Meter(1, 1, false);
    EXPECT_EQ(At(left, 3 + 19 + 4, 4 + 4), kMeterLampLit);
    EXPECT_EQ(LitSegments(left, 3 + 19), 16);
    EXPECT_EQ(At(left, 3 + 4, 4 + 4), kMeterFace);
    int white = 0;
    for (int y = 4; y < 4 + 56; ++y)
        for (int x = 3; x < 3 + 19; ++x) white += At(left, x, y) == kMeterScaleText;
    EXPECT_GT(white, 20);
    // At the right, the bar stays.
    EXPECT_EQ(LitSegments(Meter(1, 2, false), 3), 16);
}

TEST_F(MiniMeterDrawTest, FontsAreSharedByTheMetersThatUseThem) {
    EXPECT_EQ(CTarnUIMiniMeter::SharedFontUsers(), 0);
    {
        CTarnUIMiniMeter first(true, 0, 0, 1, 0);
        CTarnUIMiniMeter bare(false, 0, 0, 1, 0);
        CTarnUIMiniMeter second(true, 0, 0, 1, 0);
        // The meter built with false is not counted, although it has a scale side set. The count
        // returning to 0 after the block shows that each destructor gives up its share.
        EXPECT_EQ(CTarnUIMiniMeter::SharedFontUsers(), 2);
    }
    EXPECT_EQ(CTarnUIMiniMeter::SharedFontUsers(), 0);
}

// The leftmost column holding the text colour, -1 for none.
int TextStart(const QImage& image, COLORREF text) {
    // Columns are the outer loop, so the first match is the leftmost one, at whatever height.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (At(image, x, y) == text) return x;
    return -1;
}

TEST_F(SwitchTextButtonDrawTest, TooNarrowForItsTextDrawsNothing) {
    CTarnUISwitchTextButton button(1, {0, 0, 20, 20}, u"Mute", kSwitchTextIndicator, {}, true,
                                   false);
    const QImage image = Drawn({30, 30}, [&](CQRDC& dc) { button.Draw(dc); });
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(At(image, x, y), kBack) << x << ", " << y;
}

TEST_F(SwitchTextButtonDrawTest, CentresItsTextUnlessTooWideThenStartsAtTheLeft) {
    const SwitchTextColours colours{0x505050, 0xFFFFFF, 0x71B4EE};
    CTarnUISwitchTextButton button(1, {10, 5, 90, 25}, u"On", 0, colours, false, false);
    auto draw = [&] { return Drawn({100, 30}, [&](CQRDC& dc) { button.Draw(dc); }); };
    // The button begins at x 10; a short text centred in it starts well past 40, while one that
    // does not fit starts at 12, two pixels in.
    EXPECT_GT(TextStart(draw(), colours.text), 10 + 30);
    button.SetText(u"A caption far too wide for the button");
    EXPECT_EQ(TextStart(draw(), colours.text), 10 + 2);
}

TEST_F(SwitchTextButtonDrawTest, IndicatorShowsTheSwitchState) {
    const SwitchTextColours colours{0x505050, 0xFFFFFF, 0x71B4EE};
    CTarnUISwitchTextButton button(1, {0, 0, 60, 20}, u"Solo", kSwitchTextIndicator, colours, true,
                                   true);
    const QImage on = Drawn({60, 20}, [&](CQRDC& dc) { button.Draw(dc); });
    // x 50 falls on the indicator, right of where the text starts, which has to be before x 41.
    EXPECT_EQ(At(on, 50, 9), colours.lit);
    EXPECT_EQ(At(on, 1, 10), colours.face);
    button.SetOn(false);
    const QImage off = Drawn({60, 20}, [&](CQRDC& dc) { button.Draw(dc); });
    EXPECT_NE(At(off, 50, 9), colours.lit);
    EXPECT_LT(TextStart(on, colours.text), 41);
}

TEST_F(KitScrollBarTest, PressedArrowIsSunkenInTheHighlight) {
    CWnd page;
    page.resize(200, 40);
    CTarnUIScrollBar bar(&page, 5, SB_HORZ, 150, 18, 1, 10, {0, 0}, 0);
    bar.setRange(0, 100);
    page.show();
    // Four pixels from the right end and half way down the 18 pixel bar is inside the right arrow.
    const QPoint arrow(bar.width() - 4, 9);
    QImage image = bar.grab().toImage();
    EXPECT_EQ(At(image, arrow.x(), 2), kScrollBarFace);
    QTest::mousePress(&bar, Qt::LeftButton, {}, arrow);
    image = bar.grab().toImage();
    EXPECT_EQ(At(image, arrow.x(), 2), kScrollBarHighlight);
    EXPECT_EQ(At(image, arrow.x(), 0), kScrollBarShadow);  // the top edge, sunken
    // The step is taken on the press, before the button is released.
    EXPECT_GT(bar.value(), 0);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, arrow);
    image = bar.grab().toImage();
    EXPECT_EQ(At(image, arrow.x(), 2), kScrollBarFace);
    EXPECT_EQ(At(image, arrow.x(), 0), kScrollBarHighlight);
}

TEST_F(KitScrollBarTest, TrackIsTheThreeByThreeTileFromTheBarsCorner) {
    const QImage tile = CTarnUIScrollBar::BackgroundTile(kScrollBarFace);
    const COLORREF expected[3][3] = {{0x505050, 0x787878, 0x282828},
                                     {0x505050, 0x282828, 0x181818},
                                     {0x505050, 0x505050, 0x505050}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(At(tile, x, y), expected[y][x]) << x << ", " << y;

    CWnd page;
    page.resize(200, 40);
    CTarnUIScrollBar bar(&page, 5, SB_HORZ, 150, 18, 1, 10, {4, 6}, 0);
    bar.setRange(0, 100);
    page.show();
    EXPECT_EQ(bar.geometry(), QRect(4, 6, 150, 18));
    EXPECT_EQ(bar.GetDlgCtrlID(), 5u);
    // The grabbed image starts at the bar's corner, so x % 3 and y % 3 index the tile directly. A
    // tile laid from the page's corner would be off by 4 % 3 = 1 column here, the bar being at x
    // 4. The value is still at its start, which leaves the track from x 90 to 95 clear of the
    // thumb.
    const QImage image = bar.grab().toImage();
    // Right of the thumb, left of the arrow.
    for (int y = 6; y < 12; ++y)
        for (int x = 90; x < 96; ++x) ASSERT_EQ(At(image, x, y), expected[y % 3][x % 3]);
}

}  // namespace drawn_controls_test
