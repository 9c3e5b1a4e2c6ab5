/*
 * Checks buttons, a selector and a label by driving their widgets with mouse events and reading
 * single pixels from grabbed images. Each test builds its control on the fixture's page, changes
 * its state by mouse or setter, grabs a new image and compares colours at chosen points. The page
 * also records the notifications, which shows what a control reported and what it kept silent
 * about. An image is a snapshot, so every change of state needs a new grab before the next
 * comparison.
 */
#include "tarn/ui/kit/component_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <vector>

#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/label.h"
#include "tarn/ui/kit/model/selector.h"
#include "tarn/ui/kit/tests/kit_widget_fixture.h"

namespace buttons_widget_test {

using namespace tarn::ui;
using namespace platform::ui;
using namespace tarn::ui::testing;

constexpr COLORREF kFace = 0x505050;
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// Used for text, whose exact pixels depend on the font. The bounds are inclusive, because QRect's
// right and bottom name the last column and row inside.
bool HasPixel(const QImage& image, COLORREF colour, QRect area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (At(image, x, y) == colour) return true;
    return false;
}

// Three 12 x 12 frames on magenta, a red, a green and a blue square of 6 x 6 in their middle.
QImage IndicatorStrip() {
    QImage strip(36, 12, QImage::Format_RGB32);
    strip.fill(ToQColor(0xFF00FF));
    const COLORREF frames[] = {kRed, kGreen, kBlue};
    for (int i = 0; i < 3; ++i)
        for (int y = 3; y < 9; ++y)
            for (int x = 3; x < 9; ++x) strip.setPixelColor(i * 12 + x, y, ToQColor(frames[i]));
    return strip;
}

// The page is 300 x 200, which leaves room around the controls for moving the mouse off them.
class ButtonsWidgetTest : public KitWidgetTest {
protected:
    ButtonsWidgetTest() : KitWidgetTest({300, 200}) {}

    std::unique_ptr<CTarnUIAdvButton> Button(int kind, int switchMode,
                                             const CBitmap* strip = nullptr) {
        // The tests vary only the kind, the switch mode and the strip; the position of (20, 20)
        // and the face colour are the same for all of them.
        return std::make_unique<CTarnUIAdvButton>(7, 20, 20, &page_, kind, switchMode, 0, 1, kFace,
                                                  strip, true);
    }
};

TEST_F(ButtonsWidgetTest, AFlatButtonShowsItsEdgeWhileHovered) {
    auto button = Button(0, 1);
    QWidget* widget = WidgetOf(*button);
    ASSERT_EQ(widget->size(), QSize(75, 26));
    const COLORREF light = button->GetLightColor();
    const COLORREF dark = button->GetDarkColor();
    // Before the mouse arrives the corner has the plain face colour, so no edge is drawn.
    EXPECT_EQ(At(Grab(*button), 0, 0), kFace);
    QTest::mouseMove(widget, QPoint(30, 10));
    // The hover state is read only after the pending events have been handled.
    QCoreApplication::processEvents();
    ASSERT_TRUE(button->IsHovered());
    QImage image = Grab(*button);
    EXPECT_EQ(At(image, 0, 0), light);  // raised
    // The button is 75 x 26, so (74, 25) is its last pixel, which belongs to the frame's lower
    // right half.
    EXPECT_EQ(At(image, 74, 25), dark);
    // Leaving the window takes the hover back.
    QTest::mouseMove(&page_, QPoint(200, 150));
    QCoreApplication::processEvents();
    EXPECT_FALSE(button->IsHovered());
    EXPECT_EQ(At(Grab(*button), 0, 0), kFace);

    // Checked, a switch looks pressed: sunken on a lighter face, hovered or not.
    button->SetCheck(true, false, false, false);
    image = Grab(*button);
    // Dark at the top left and light at the bottom right is the reverse of the raised frame above.
    EXPECT_EQ(At(image, 0, 0), dark);
    EXPECT_EQ(At(image, 74, 25), light);
    EXPECT_EQ(At(image, 40, 2), InterpolateColor(kFace, kWhite, 10, 100));
}

TEST_F(ButtonsWidgetTest, APushButtonHeldAndDraggedOutIsRaisedAndReportsNothing) {
    auto button = Button(1, 0);
    QWidget* widget = WidgetOf(*button);
    EXPECT_EQ(At(Grab(*button), 0, 0), button->GetLightColor());  // raised at rest
    QTest::mouseMove(widget, QPoint(30, 10));
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(At(Grab(*button), 0, 0), button->GetDarkColor());  // pressed
    // x = 120 is beyond the width of 75, while the button is still held down.
    QTest::mouseMove(widget, QPoint(120, 10));
    QCoreApplication::processEvents();
    EXPECT_FALSE(button->IsHovered());
    EXPECT_EQ(At(Grab(*button), 0, 0), button->GetLightColor());
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(120, 10));
    // Neither the press nor the release outside has sent anything to the page.
    EXPECT_TRUE(page_.received.empty());
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(30, 10));
    // The same button does report a complete click, exactly once, so the silence before it came
    // from the dragging.
    EXPECT_EQ(page_.WithLParam(), (std::vector<std::pair<UINT, LPARAM>>{{kNotifyButtonPushed, 0}}));
}

TEST_F(ButtonsWidgetTest, TheIndicatorFrameFollowsTheState) {
    const CImageBitmap strip(IndicatorStrip());
    auto button = Button(2, 1, &strip);
    // The height equals that of a strip frame. The coloured square fills 3 to 8 in both directions
    // of its frame, so (7, 7) hits the square and (1, 1) the magenta around it.
    button->SetSize(80, 12, false);
    QImage image = Grab(*button);
    EXPECT_EQ(At(image, 7, 7), kRed);
    EXPECT_EQ(At(image, 1, 1), kFace);  // magenta is transparent
    QTest::mouseClick(WidgetOf(*button), Qt::LeftButton, {}, QPoint(40, 6));
    ASSERT_TRUE(button->GetCheck());  // and focused: (7, 7) lies beside the focus mark
    EXPECT_EQ(At(Grab(*button), 7, 7), kGreen);
    button->SetEnabled(false, false);
    EXPECT_EQ(At(Grab(*button), 7, 7), kBlue);
    // At the right, the caption moves to the left.
    button->SetIndicatorSide(0, false);
    image = Grab(*button);
    // A 12-pixel frame flush with the right edge of 80 covers columns 68 to 79, and column 74 is
    // then inside its square.
    EXPECT_EQ(At(image, 74, 7), kBlue);
    EXPECT_EQ(At(image, 7, 7), kFace);
}

TEST_F(ButtonsWidgetTest, TheFocusIsASmallCheckeredSquare) {
    auto button = Button(1, 1);
    QWidget* widget = WidgetOf(*button);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(button->GetHasFocus());
    const QImage image = Grab(*button);
    // The click that gives the focus also checks this switch, so the expected face is the lighter
    // one.
    const COLORREF face = InterpolateColor(kFace, kWhite, 10, 100);  // checked
    // Pixels with an even sum are white: (3, 3) is white, (3, 4) shows the face, and five of the
    // nine are white in all.
    for (int y = 3; y < 6; ++y)
        for (int x = 3; x < 6; ++x)
            EXPECT_EQ(At(image, x, y), (x + y) % 2 == 0 ? kWhite : face) << x << "," << y;
    // Both points have an even sum, so a checker reaching beyond the 3 x 3 square would turn them
    // white and fail here.
    EXPECT_EQ(At(image, 6, 6), face);
    EXPECT_EQ(At(image, 2, 2), face);
}

TEST_F(ButtonsWidgetTest, SelectorCellsByState) {
    CTarnUIAdvSelector selector(3, 10, 10, 8, &page_, 16, kFace, nullptr, nullptr, true, 8);
    selector.SetSelected(9, true, false, false, false);
    selector.SetMarked(2, true, false);
    QImage image = Grab(selector);
    // Sixteen cells in rows of eight, with 8-pixel cells and one-pixel lines: 8 * 9 + 1 = 73 wide
    // and 2 * 9 + 1 = 19 high.
    ASSERT_EQ(image.size(), QSize(73, 19));
    // Cells repeat every 9 pixels, so (13, 13) is column 1 of row 1, which is cell 8 + 1 = 9, the
    // selected one. The next point, (22, 4), is in the marked cell 2, and (4, 4) is in cell 0,
    // which is neither.
    EXPECT_EQ(At(image, 13, 13), 0xCC6F31u);
    EXPECT_EQ(At(image, 22, 4), InterpolateColor(0xCC6F31, 0, 30, 100));
    EXPECT_EQ(At(image, 4, 4), 0u);
    EXPECT_EQ(At(image, 9, 4), kFace);  // the line between cells
    QTest::mouseClick(WidgetOf(selector), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(At(Grab(selector), 4, 4), 0xCC6F31u);
    // One entry only: the setters called before the click have reported nothing.
    EXPECT_EQ(page_.WithLParam(), (std::vector<std::pair<UINT, LPARAM>>{{kNotifySelectorCell, 0}}));
    selector.SetEnabled(false, false);
    // The cell is still selected, but disabling replaces the selection colour.
    EXPECT_EQ(At(Grab(selector), 4, 4), selector.GetDarkColor());
}

TEST_F(ButtonsWidgetTest, ARoundedLabelDrawsItsPlateByFrameStyle) {
    CTarnUIAdvLabel label(4, 10, 10, &page_, kFace, nullptr, true);
    label.SetSize(120, 24, false);
    label.SetText(u"Remote", false);
    label.SetLabelStyle(1, false);
    // The edge and shadow are blends of black and white in different proportions, so the two sides
    // of the plate can be told apart.
    const COLORREF g46 = InterpolateColor(0, kWhite, 46, 100);
    const COLORREF g26 = InterpolateColor(0, kWhite, 26, 100);
    label.SetFrameStyle(1, false);
    QImage image = Grab(label);
    // Row 12 is halfway down the 24 rows, clear of the rounded corners.
    EXPECT_EQ(At(image, 0, 12), g46);    // edge
    EXPECT_EQ(At(image, 119, 12), g26);  // shadow
    EXPECT_EQ(At(image, 10, 12), 0u);    // black plate
    // The searched area stays 3 pixels away from every side, so edge and shadow pixels cannot
    // count as text.
    EXPECT_TRUE(HasPixel(image, label.GetTextColor(), QRect(3, 3, 114, 18)));
    // Frame style 3: the text, and no plate.
    label.SetFrameStyle(3, false);
    image = Grab(label);
    EXPECT_EQ(At(image, 0, 12), kFace);
    EXPECT_EQ(At(image, 10, 12), kFace);
    EXPECT_EQ(At(image, 119, 23), kFace);  // nor the base frame
    EXPECT_TRUE(HasPixel(image, label.GetTextColor(), QRect(3, 3, 114, 18)));
    // Plain style: the base background and frame.
    label.SetLabelStyle(0, false);
    image = Grab(label);
    // The same blend that Draw3DFrame uses for its flat style 3.
    const COLORREF flat = InterpolateColor(label.GetDarkColor(), label.GetLightColor(), 75, 100);
    EXPECT_EQ(At(image, 0, 12), flat);
    EXPECT_EQ(At(image, 10, 12), kFace);
}

}  // namespace buttons_widget_test
