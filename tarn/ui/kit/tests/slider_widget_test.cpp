/*
 * Drives the slider and scroll bar controls through their Qt widgets and checks the outcome as
 * pixels, values and notices. The fixture's slider has a simple pixel-to-value scale, so each
 * mouse position or drawn mark can be worked out by hand. Synthetic mouse, wheel and key events go
 * in, the control changes its value and tells the page, and Notices picks those messages out. Most
 * tests carry state from one step to the next, so their steps can't be reordered freely.
 */
#include "tarn/ui/kit/component_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <utility>
#include <vector>

#include "tarn/ui/kit/model/scroll_bar.h"
#include "tarn/ui/kit/model/slider.h"
#include "tarn/ui/kit/tests/kit_widget_fixture.h"

namespace slider_widget_test {

using namespace tarn::ui;
using namespace platform::ui;
using namespace tarn::ui::testing;

constexpr COLORREF kFace = 0x626262;
constexpr COLORREF kThumb = 0xA1A1A1;
constexpr COLORREF kBlack = 0;
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr int kId = 21;
const QPoint kOrigin(5, 5);

// What the slider and the scroll bar tell the page, with their values.
using Notice = std::pair<UINT, LPARAM>;

// Keeps the order of the recorded messages, so a test can compare one whole sequence and catch a
// missing, extra or misplaced notice.
std::vector<Notice> Notices(const OwnerPage& page) {
    std::vector<Notice> out;
    for (const Notice& n : page.WithLParam())
        if (n.first == kNotifySliderValue || n.first == kNotifySliderDone ||
            n.first == kNotifyScrollBarScrolled || n.first == kNotifyScrollBarDone)
            out.push_back(n);
    return out;
}

class SliderWidgetTest : public KitWidgetTest {
protected:
    SliderWidgetTest() : KitWidgetTest({320, 200}) {}

    // 0 to 100 over 100 pixels from x = 12, the track at y = 13: a value sits at x = 12 + value.
    std::unique_ptr<CTarnUIAdvSlider> Slider(float value, float step = 1) {
        auto slider =
            std::make_unique<CTarnUIAdvSlider>(kId, kOrigin.x(), kOrigin.y(), &page_, 0, 100, value,
                                               step, kFace, nullptr, nullptr, true);
        // 124 is the 100 pixel track plus 12 at each end, which makes one pixel equal one value.
        // The value passed above also becomes the slider's default, and a later SetValue leaves
        // that default alone.
        slider->SetWidth(124);
        return slider;
    }
    // Sends the event straight to the widget, which handles it before the call returns. Qt counts
    // a delta of 120 as one notch of an ordinary wheel.
    static void Wheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers) {
        const QPoint at(20, 13);
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }
    // Belongs between mousePress and mouseRelease on the same widget. It goes through mouseEvent
    // because QTest::mouseMove takes no modifier keys.
    static void MoveHeld(QWidget* widget, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseEvent(QTest::MouseMove, widget, Qt::NoButton, modifiers, to);
    }
};

TEST_F(SliderWidgetTest, TrackThumbScaleAndRangeAsPixels) {
    auto slider = Slider(50);
    slider->SetFrameStyle(0, false);
    QWidget* widget = WidgetOf(*slider);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), QRect(kOrigin, QSize(124, 26)));
    QImage image = Grab(*slider);
    const COLORREF c1 = InterpolateColor(slider->GetDarkColor(), kWhite, 15, 100);
    const COLORREF c2 = InterpolateColor(slider->GetLightColor(), kWhite, 20, 100);
    // The groove: capped at both ends, black over light, a dark line above.
    EXPECT_EQ(At(image, 11, 13), c1);
    EXPECT_EQ(At(image, 112, 13), c1);
    EXPECT_EQ(At(image, 30, 13), kBlack);
    EXPECT_EQ(At(image, 30, 14), c2);
    EXPECT_EQ(At(image, 30, 12), c1);
    EXPECT_EQ(At(image, 113, 13), kFace);
    // The thumb of 9 x 13 around x = 62, raised.
    EXPECT_EQ(At(image, 62, 13), kThumb);
    // Nine pixels centred on 62 run from 58 to 66, so these are the light left and dark right
    // edges, and 57 is already the face.
    EXPECT_EQ(At(image, 58, 10), 0xE3E3E3u);
    EXPECT_EQ(At(image, 66, 10), 0x303030u);
    EXPECT_EQ(At(image, 57, 10), kFace);
    // Ticks below the track, the default's longer.
    const COLORREF track = slider->GetTrackColor();
    // x = 52 is value 40, whose tick ends at y = 19; the default 50 at x = 62 has one down to y =
    // 23.
    EXPECT_EQ(At(image, 52, 18), track);
    EXPECT_EQ(At(image, 52, 19), track);
    EXPECT_EQ(At(image, 52, 20), kFace);
    EXPECT_EQ(At(image, 62, 23), track);
    EXPECT_EQ(At(image, 62, 24), kFace);
    EXPECT_EQ(At(image, 12, 18), track);
    EXPECT_EQ(At(image, 53, 18), kFace);
    // The range bar above the track.
    slider->SetShowRange(true, false);
    // The range 20 to 60 maps to x = 32 to 72, so 31 is the last pixel before the bar.
    slider->SetRangeHigh(60, false);
    slider->SetRangeLow(20, false);
    image = Grab(*slider);
    EXPECT_EQ(At(image, 40, 7), slider->GetFillColor());
    EXPECT_EQ(At(image, 31, 7), kFace);
    EXPECT_EQ(At(image, 40, 9), kFace);
    // A disabled slider without a thumb bitmap shows no thumb.
    slider->SetEnabled(false, false);
    image = Grab(*slider);
    EXPECT_EQ(At(image, 62, 10), kFace);
    EXPECT_EQ(At(image, 62, 13), kBlack);
}

TEST_F(SliderWidgetTest, AVerticalSliderAndAThumbBitmap) {
    // 11 x 7 on magenta, a red middle.
    QImage face(11, 7, QImage::Format_RGB32);
    face.fill(ToQColor(0xFF00FF));
    for (int y = 2; y < 5; ++y)
        for (int x = 3; x < 8; ++x) face.setPixelColor(x, y, ToQColor(RGB(255, 0, 0)));
    // The slider gets this bitmap's address; declared before the slider, the bitmap outlives it.
    const CImageBitmap thumb(face);
    auto slider = Slider(75);
    slider->SetFrameStyle(0, false);
    slider->SetDrawScale(false, false);
    slider->SetOrientation(1);
    // Orientation 1 swaps width and height and puts the high end at the top, so value 75 sits at y
    // = 12 + (100 - 75) = 37.
    ASSERT_EQ(WidgetOf(*slider)->size(), QSize(26, 124));
    QImage image = Grab(*slider);
    EXPECT_EQ(At(image, 13, 80), kBlack);
    EXPECT_EQ(At(image, 14, 80), InterpolateColor(slider->GetLightColor(), kWhite, 20, 100));
    EXPECT_EQ(At(image, 13, 37), kThumb);  // 75 is a quarter from the top
    // Centred on (13, 37), the bitmap has its red block over x = 11 to 15 and y = 36 to 38. So
    // (13, 35) falls on magenta above the red, and the black groove must show through.
    slider->SetThumbBitmap(&thumb, false);
    image = Grab(*slider);
    EXPECT_EQ(At(image, 13, 37), RGB(255, 0, 0));
    EXPECT_EQ(At(image, 9, 37), kFace);  // magenta is transparent
    EXPECT_EQ(At(image, 10, 35), kFace);
    EXPECT_EQ(At(image, 13, 35), kBlack);
}

TEST_F(SliderWidgetTest, ClicksJumpsAndDragsWithTheMouse) {
    auto slider = Slider(50);
    QWidget* widget = WidgetOf(*slider);
    // A plain click away from the thumb leaves the value alone, yet it takes the focus and still
    // sends a done notice.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(20, 13));
    EXPECT_EQ(slider->GetValue(), 50);
    EXPECT_TRUE(slider->GetHasFocus());
    // Shift makes the click jump to the value under the mouse, here 12 - 12 = 0.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::ShiftModifier, QPoint(12, 13));
    EXPECT_EQ(slider->GetValue(), 0);
    EXPECT_EQ(Notices(page_),
              (std::vector<Notice>{
                  {kNotifySliderDone, 50}, {kNotifySliderValue, 0}, {kNotifySliderDone, 0}}));
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(30, 13));
    // Shift with Control slows the drag to a tenth: 20 pixels give 2 instead of 20.
    MoveHeld(widget, {50, 13}, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(slider->GetValue(), 2);
    // The same point without modifiers gives 20, not 22, so the drag is measured from the press at
    // x = 30 and the value 0 held there, not from the last move. It isn't the value under the
    // mouse either, which would be 50 - 12 = 38.
    MoveHeld(widget, {50, 13});
    EXPECT_EQ(slider->GetValue(), 20);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(50, 13));
    EXPECT_FALSE(slider->IsDragging());
}

TEST_F(SliderWidgetTest, TheMiddleButtonDragsOutARange) {
    auto slider = Slider(50);
    slider->SetShowRange(true, false);
    QWidget* widget = WidgetOf(*slider);
    // The press fixes one end at 32 - 12 = 20 and the move sets the other at 72 - 12 = 60, with
    // the value following the moving end.
    QTest::mousePress(widget, Qt::MiddleButton, {}, QPoint(32, 13));
    MoveHeld(widget, {72, 13});
    QTest::mouseRelease(widget, Qt::MiddleButton, {}, QPoint(72, 13));
    EXPECT_EQ(slider->GetRangeLow(), 20);
    EXPECT_EQ(slider->GetRangeHigh(), 60);
    EXPECT_EQ(slider->GetValue(), 60);
    EXPECT_EQ(At(Grab(*slider), 40, 7), slider->GetFillColor());
}

TEST_F(SliderWidgetTest, TheWheelAndTheKeys) {
    auto slider = Slider(50, 2);
    slider->SetValue(44, false, false, false, false);
    QWidget* widget = WidgetOf(*slider);
    // Control with Shift moves one step of 2 per notch; Shift alone moves ten, so 46 becomes 26.
    Wheel(widget, 120, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(slider->GetValue(), 46);
    Wheel(widget, -120, Qt::ShiftModifier);
    EXPECT_EQ(slider->GetValue(), 26);
    slider->SetOrientation(1);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Up);
    EXPECT_EQ(slider->GetValue(), 28);
    QTest::keyClick(widget, Qt::Key_Right);
    EXPECT_EQ(slider->GetValue(), 28);
    // Home goes up in two stages, first to the default 50 and then to the maximum 100; End comes
    // back down to the same default.
    QTest::keyClick(widget, Qt::Key_Home);
    EXPECT_EQ(slider->GetValue(), 50);
    QTest::keyClick(widget, Qt::Key_Home);
    EXPECT_EQ(slider->GetValue(), 100);
    QTest::keyClick(widget, Qt::Key_End);
    EXPECT_EQ(slider->GetValue(), 50);
    QTest::keyClick(widget, Qt::Key_PageDown);
    EXPECT_EQ(slider->GetValue(), 30);
}

TEST_F(SliderWidgetTest, TheCaptionPromptSetsATypedValue) {
    auto slider = Slider(50, 0.5f);
    slider->SetHeight(40);
    slider->SetShowValue(true, false);
    slider->SetText(u"Factor : x %.1f", false);
    auto* widget = static_cast<CComponentWnd*>(WidgetOf(*slider));
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(40, 10));
    CValuePrompt* prompt = widget->Prompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->text(), "50.0");
    EXPECT_EQ(prompt->geometry(), QRect(3, 4, 118, 14));
    // Selecting first makes the typed text replace 50.0 instead of extending it.
    prompt->selectAll();
    QTest::keyClicks(prompt, "12.5");
    QTest::keyClick(prompt, Qt::Key_Return);
    EXPECT_EQ(slider->GetValue(), 12.5f);
    // LPARAM is an integer, so 12.5 reaches the page as 12 while the slider keeps the fraction.
    EXPECT_EQ(Notices(page_),
              (std::vector<Notice>{{kNotifySliderValue, 12}, {kNotifySliderDone, 12}}));
    // The prompt is deleted later, not at once, and with no event loop running that deletion has
    // to be sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(widget->Prompt(), nullptr);
    // The caption shows the value in the control's format.
    const QImage image = Grab(*slider);
    bool text = false;
    for (int x = 4; x < 120; ++x)
        for (int y = 4; y < 18; ++y) text = text || At(image, x, y) == slider->GetTextColor();
    EXPECT_TRUE(text);
}

TEST_F(SliderWidgetTest, AScrollBarMovesItsBuddy) {
    CTarnUIEffectAdvComponentBase content(3, 0, 0, &page_, 0x303030, nullptr, true,
                                          u"CTarnUIAdvPanel", true);
    // Content of 400 under a bar of 200 gives a thumb of 200 * 200 / 400 = 100 pixels, so one
    // thumb pixel stands for two of content.
    content.SetWidth(400, false);
    constexpr COLORREF kBar = 0x505050;
    CTarnUIAdvScrollBar bar(kId, 0, 150, 200, 16, &page_, &content, 0, 200, 10, kBar, true);
    QWidget* widget = WidgetOf(bar);
    QImage image = Grab(bar);
    EXPECT_EQ(At(image, 50, 8), InterpolateColor(kBar, kWhite, 20, 100));
    EXPECT_EQ(At(image, 1, 8), bar.GetLightColor());
    EXPECT_EQ(At(image, 99, 8), bar.GetDarkColor());
    EXPECT_EQ(At(image, 150, 8), kBar);
    EXPECT_EQ(At(image, 0, 8), bar.GetDarkColor());  // the sunken frame
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(150, 8));
    EXPECT_EQ(WidgetOf(content)->x(), -10);
    image = Grab(bar);  // the thumb 5 pixels on
    EXPECT_EQ(At(image, 104, 8), bar.GetDarkColor());
    EXPECT_EQ(At(image, 105, 8), kBar);
    // Grabs the thumb, now at 5 to 104; 40 pixels of drag add 80 to the 10 already scrolled.
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(50, 8));
    MoveHeld(widget, {90, 8});
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(90, 8));
    EXPECT_EQ(WidgetOf(content)->x(), -90);
    // Scrolled notices carry the content's position, but the done notice carries the thumb's, 5 +
    // 40 = 45. The click beside the thumb sends no done notice.
    EXPECT_EQ(Notices(page_), (std::vector<Notice>{{kNotifyScrollBarScrolled, -10},
                                                   {kNotifyScrollBarScrolled, -90},
                                                   {kNotifyScrollBarDone, 45}}));
}

}  // namespace slider_widget_test
