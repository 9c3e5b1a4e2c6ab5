/*
 * Checks the common mini frame and its drawing helpers by exact geometry and pixel colours.
 * Drawing tests paint into a small QImage and read it back through At. Frame tests create a
 * KeptFrame, then ask for its rectangles, grab its picture or send it hit tests and mouse input.
 * The fixture makes the application object before each test body, since no widget can exist
 * without one.
 */
#include "platform/ui/common_ui.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include "platform/ui/test_application.h"

namespace common_ui_test {

using namespace platform::ui;

constexpr DWORD kAllButtons = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

COLORREF At(const QImage& image, int x, int y) {
    return FromQColor(image.pixelColor(x, y));
}

// A common mini frame that stays alive after its window is gone, so tests can look at it.
class KeptFrame : public CVNCommonUIMiniFrameWnd {
public:
    using CVNCommonUIMiniFrameWnd::CVNCommonUIMiniFrameWnd;
    // Counts WM_DESTROY messages, so a test can tell a closed window from one that ignored the
    // input.
    int destroyed = 0;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_DESTROY) ++destroyed;
        return CVNCommonUIMiniFrameWnd::WindowProc(message, wParam, lParam);
    }

protected:
    // Left empty so that the end of the window does not delete the object: most tests keep the
    // frame on the stack, and the click test reads it after closing.
    void PostNcDestroy() override {}
};

class CommonUiTest : public ::testing::Test {
protected:
    void SetUp() override { TestApplication(); }
};

TEST_F(CommonUiTest, RoundRectPaintsExactlyItsRegionInFrameEdgeAndFill) {
    QImage image(30, 20, QImage::Format_RGB32);
    // White marks untouched pixels; the three colours drawn below are all dark, so any pixel that
    // is no longer white was painted.
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is read.
        QPainter painter(&image);
        VNCommonUIDrawRoundRect(painter, {2, 3, 26, 19}, 0x202020, 0x505050, 0x404040);
    }
    const QRegion shape = VNCommonUIRoundRectRegion({2, 3, 26, 19});
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(shape.contains(QPoint(x, y)), At(image, x, y) != 0xFFFFFF) << x << ", " << y;
    EXPECT_FALSE(shape.contains(QPoint(2, 3)));  // a rounded corner
    // Down column 14 the frame colour lies on the top row, the edge colour one row below it and
    // the fill further in.
    EXPECT_EQ(At(image, 14, 3), 0x202020u);
    EXPECT_EQ(At(image, 14, 4), 0x505050u);
    EXPECT_EQ(At(image, 14, 10), 0x404040u);
    EXPECT_EQ(At(image, 2, 11), 0x202020u);
    // Left equals right here, and a rectangle without width has an empty region.
    EXPECT_TRUE(VNCommonUIRoundRectRegion({5, 5, 5, 9}).isEmpty());
}

TEST_F(CommonUiTest, DarkerAndLighterScaleEachChannelCappedAt255) {
    // 0x50 is 80, so the factors give 80 * 0.85 = 68 and 80 * 1.15 = 92.
    EXPECT_EQ(VNCommonUIDarker(RGB(0x50, 0x50, 0x50), 0.85), RGB(68, 68, 68));
    EXPECT_EQ(VNCommonUILighter(RGB(0x50, 0x50, 0x50), 1.15), RGB(92, 92, 92));
    // 250 * 1.15 is 287.5 and stops at 255, while the other channels scale on their own.
    EXPECT_EQ(VNCommonUILighter(RGB(250, 100, 0), 1.15), RGB(255, 115, 0));
    // 255 * 0.5 is 127.5, and the fraction is dropped.
    EXPECT_EQ(VNCommonUIDarker(RGB(10, 200, 255), 0.5), RGB(5, 100, 127));
}

TEST_F(CommonUiTest, GradientRunsFromFirstToLastColour) {
    QImage image(10, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        VNCommonUIDrawGradientRectEx(painter, Rect{0, 0, 10, 4}, RGB(0, 0, 0), RGB(90, 90, 90), 0);
    }
    EXPECT_EQ(At(image, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(At(image, 9, 3), RGB(90, 90, 90));
    // Ten columns make nine steps from 0 to 90, so each column adds 10 and column 3 holds 30.
    EXPECT_EQ(At(image, 3, 1), RGB(30, 30, 30));
    {
        QPainter painter(&image);
        VNCommonUIDrawGradientRectEx(painter, Rect{0, 0, 10, 4}, RGB(0, 0, 0), RGB(90, 90, 90), 1);
    }
    // With 1 as the last argument the gradient runs downward: the right end of the top row still
    // has the first colour.
    EXPECT_EQ(At(image, 9, 0), RGB(0, 0, 0));
    EXPECT_EQ(At(image, 0, 3), RGB(90, 90, 90));
}

TEST_F(CommonUiTest, ButtonSizeFollowsTheCaptionHeight) {
    struct Case {
        int captionHeight;
        int size;
    };
    // Sizes are odd and run from 9 to 13: a caption of 17 gives no more than one of 16, and 30 no
    // more than 20.
    const Case cases[] = {{20, 13}, {16, 11}, {17, 11}, {12, 9}, {30, 13}, {14, 9}};
    for (const Case& c : cases) {
        KeptFrame frame(c.captionHeight, 3, 0);
        EXPECT_EQ(frame.GetNcButtonSize(), c.size) << c.captionHeight;
    }
}

TEST_F(CommonUiTest, ButtonsLineUpFromTheRight) {
    KeptFrame frame(16, 3, 0);
    ASSERT_TRUE(frame.Create(u"Buttons", kAllButtons, {0, 0, 200, 100}, nullptr));
    // Caption (3, 3)-(197, 20): 11-pixel buttons centred at y 6, from x 194 leftward.
    const Rect close = frame.GetNcButtonRect(kNcButtonClose);
    // Two pixels separate the buttons. Close starts at 183, so maximize spans 170 to 181 and
    // minimize 157 to 168.
    const Rect maximize = frame.GetNcButtonRect(kNcButtonMaximize);
    const Rect minimize = frame.GetNcButtonRect(kNcButtonMinimize);
    EXPECT_EQ(close.left, 183);
    EXPECT_EQ(close.right, 194);
    EXPECT_EQ(close.top, 6);
    EXPECT_EQ(close.bottom, 17);
    EXPECT_EQ(maximize.right, 181);
    EXPECT_EQ(minimize.right, 168);
    const Rect all = frame.GetNcButtonsRect();
    EXPECT_EQ(all.left, minimize.left);
    EXPECT_EQ(all.right, 194);

    frame.ModifyStyle(WS_MAXIMIZEBOX | WS_MINIMIZEBOX, 0);
    EXPECT_EQ(frame.GetNcButtonRect(kNcButtonMaximize).Width(), 0);
    frame.ModifyStyle(WS_SYSMENU, 0);
    EXPECT_EQ(frame.GetNcButtonsRect().Width(), 0);
    // Without the system menu the close button goes too; the empty rectangle keeps its place at
    // the right end, 194.
    EXPECT_EQ(frame.GetNcButtonsRect().left, 194);
    frame.DestroyWindow();
}

TEST_F(CommonUiTest, ClientIsInsetByBorderAndCaption) {
    KeptFrame frame(16, 3, 0);
    ASSERT_TRUE(frame.Create(u"Inset", kAllButtons, {10, 10, 210, 110}, nullptr));
    // The result is relative to the window, so its position at (10, 10) does not show. In a 200 by
    // 100 window the client lies 4 pixels in from the left, right and bottom, and 20 from the top.
    const RECT client = frame.GetClientRectInWindow();
    EXPECT_EQ(client.left, 4);
    EXPECT_EQ(client.top, 20);
    EXPECT_EQ(client.right, 196);
    EXPECT_EQ(client.bottom, 96);
    frame.DestroyWindow();
}

TEST_F(CommonUiTest, FramePixelsAreLitTopLeftAndShadedBottomRight) {
    KeptFrame frame(16, 3, 0);
    ASSERT_TRUE(frame.Create(u"", WS_CAPTION, {0, 0, 120, 80}, nullptr));
    const QImage image = frame.GrabWindow();
    const COLORREF hilight = frame.Get3DHilightColor();
    const COLORREF shadow = frame.Get3DShadowColor();
    const COLORREF face = frame.Get3DFaceColor();
    EXPECT_EQ(At(image, 0, 40), hilight);
    EXPECT_EQ(At(image, 60, 0), hilight);
    // The two mixed corners are settled here: bottom left belongs to the lit side, top right to
    // the shaded one.
    EXPECT_EQ(At(image, 0, 79), hilight);
    EXPECT_EQ(At(image, 119, 40), shadow);
    EXPECT_EQ(At(image, 60, 79), shadow);
    EXPECT_EQ(At(image, 119, 0), shadow);
    // These points lie inside the outer line but still outside the client, whose left edge is at
    // 4.
    for (QPoint p : {QPoint(2, 40), QPoint(117, 40), QPoint(60, 77), QPoint(3, 60)})
        EXPECT_EQ(At(image, p.x(), p.y()), face) << p.x() << "," << p.y();
    frame.DestroyWindow();
}

TEST_F(CommonUiTest, CaptionButtonsAreHitTestedAndClicked) {
    QPointer<KeptFrame> frame = new KeptFrame(16, 3, 0);
    ASSERT_TRUE(frame->Create(u"Click", kAllButtons, {40, 40, 240, 140}, nullptr));
    frame->ShowWindow(SW_SHOW);
    auto hitAt = [&](int x, int y) {
        // The hit test takes screen coordinates, so the window's position is added to the point.
        return frame->WindowProc(WM_NCHITTEST, 0, MakePointLParam(frame->x() + x, frame->y() + y));
    };
    // The first three points are the middles of the buttons: close spans 183 to 194, maximize 170
    // to 181 and minimize 157 to 168, with y from 6 to 17.
    EXPECT_EQ(hitAt(188, 11), HTCLOSE);
    EXPECT_EQ(hitAt(175, 11), HTMAXBUTTON);
    EXPECT_EQ(hitAt(162, 11), HTMINBUTTON);
    EXPECT_EQ(hitAt(60, 11), HTCAPTION);
    EXPECT_EQ(hitAt(60, 50), HTCLIENT);
    EXPECT_EQ(hitAt(1, 50), HTBORDER);

    // A press on the close box that leaves it closes nothing; a click closes.
    QTest::mousePress(frame, Qt::LeftButton, Qt::NoModifier, QPoint(188, 11));
    QTest::mouseRelease(frame, Qt::LeftButton, Qt::NoModifier, QPoint(60, 11));
    EXPECT_EQ(frame->destroyed, 0);
    const QPoint before = frame->pos();
    QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, QPoint(188, 11));
    EXPECT_EQ(frame->destroyed, 1);
    EXPECT_EQ(frame->pos(), before) << "a button press does not move the window";
    // The click ended the window but not the object, which the test still owns.
    delete frame;
}

}  // namespace common_ui_test
