/*
 * Checks the plain panel, the folder panel and the tabbed panel as real child widgets of a test
 * page. Each test builds its controls, acts on them by mouse or by direct calls, then grabs the
 * widget and probes single pixels whose colour depends on the state. Geometry, visibility and the
 * messages recorded by the page back up the pixels. Linked folders are tested in groups, because a
 * press or a modified click on one must show on the others.
 */
#include "tarn/ui/kit/component_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <memory>
#include <vector>

#include "tarn/ui/kit/model/folder_panel.h"
#include "tarn/ui/kit/model/multi_panel.h"
#include "tarn/ui/kit/model/panel.h"
#include "tarn/ui/kit/tests/kit_widget_fixture.h"

namespace panels_widget_test {

using namespace tarn::ui;
using namespace platform::ui;
using namespace tarn::ui::testing;

constexpr COLORREF kHeader = 0x5A5A5A;
constexpr COLORREF kBody = 0x4A4A4A;
// COLORREF has blue in the high byte, so 0x00FFFF is yellow and 0xFF0000 further down is blue.
constexpr COLORREF kYellow = 0x00FFFF;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlue = 0xFF0000;
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kExpander = 0xA1A1A1;

// Gives the control a bare ILinkPopup. It counts as open without a popup window on screen, so a
// test has to report the closing itself through OnLinkPopupClosed.
ILinkPopup* OpenPopup(CTarnUIEffectAdvComponentBase&) {
    return new ILinkPopup;
}

// A strip of frames of size x size on magenta, each a centred square of its colour.
QImage Strip(const std::vector<COLORREF>& colours, int size) {
    // The magenta left around each square acts as the transparent key. With size 12 the square of
    // frame 1 covers x 15 to 20 and y 3 to 8.
    QImage strip(size * static_cast<int>(colours.size()), size, QImage::Format_RGB32);
    strip.fill(ToQColor(0xFF00FF));
    for (std::size_t i = 0; i < colours.size(); ++i) {
        for (int y = size / 4; y < size - size / 4; ++y)
            for (int x = size / 4; x < size - size / 4; ++x)
                strip.setPixelColor(static_cast<int>(i) * size + x, y, ToQColor(colours[i]));
    }
    return strip;
}

class PanelsWidgetTest : public KitWidgetTest {
protected:
    PanelsWidgetTest() : KitWidgetTest({400, 300}) {}

    // The panel is 200 x 100 at x 10 and belongs to the caller. With a null expander or toggle the
    // panel draws that part itself instead of using a bitmap.
    std::unique_ptr<CTarnUIAdvFolderPanel> Folder(int id, int top,
                                                  const CBitmap* expander = nullptr,
                                                  const CBitmap* toggle = nullptr) {
        return std::make_unique<CTarnUIAdvFolderPanel>(id, 10, top, 200, 100, &page_, kHeader,
                                                       kBody, nullptr, expander, toggle, nullptr,
                                                       true);
    }
    static void Press(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(widget, Qt::LeftButton, modifiers, at);
    }
};

TEST_F(PanelsWidgetTest, APlainPanelIsSunkenAndShowsNoFocus) {
    CTarnUIAdvPanel panel(3, 5, 5, 120, 80, &page_, kBody, nullptr, true);
    EXPECT_EQ(WidgetOf(panel)->geometry(), QRect(5, 5, 120, 80));
    panel.SetFocusable(true, false);
    // The focus message goes straight to the window procedure, so the check does not depend on
    // which window the system has made active.
    panel.WindowProc(WM_SETFOCUS, 0, 0);
    const QImage image = Grab(panel);
    // Dark at the left and top with light at the right and bottom makes the panel look sunken. In
    // a 120 x 80 panel the last column is 119 and the last row 79.
    EXPECT_EQ(At(image, 0, 40), panel.GetDarkColor());
    EXPECT_EQ(At(image, 60, 0), panel.GetDarkColor());
    EXPECT_EQ(At(image, 119, 40), panel.GetLightColor());
    EXPECT_EQ(At(image, 60, 79), panel.GetLightColor());
    EXPECT_EQ(At(image, 2, 40), kBody);  // where a focus frame would be
    EXPECT_EQ(At(image, 60, 2), kBody);
}

TEST_F(PanelsWidgetTest, TheHeaderDrawsExpanderAndSwitch) {
    auto folder = Folder(10, 10);
    QWidget* widget = WidgetOf(*folder);
    EXPECT_EQ(WidgetOf(*folder->GetBody())->parentWidget(), widget);
    // The header takes the top 20 pixels and leaves 100 - 20 = 80 for the body.
    EXPECT_EQ(WidgetOf(*folder->GetBody())->geometry(), QRect(0, 20, 200, 80));
    const COLORREF dark = folder->GetDarkColor();
    QImage image = Grab(*folder);
    // Open: a minus on grey, the switch off in black.
    EXPECT_EQ(At(image, 2, 2), kExpander);
    // Pixel (8, 11) lies on the horizontal bar, which both signs share. Pixel (10, 7) lies on the
    // upright of the plus, so it is grey while the folder is open and dark once it is collapsed.
    EXPECT_EQ(At(image, 8, 11), dark);
    EXPECT_EQ(At(image, 10, 7), kExpander);
    EXPECT_EQ(At(image, 30, 10), kBlack);
    EXPECT_EQ(At(image, 22, 10), kHeader);
    EXPECT_EQ(At(image, 100, 10), kHeader);
    EXPECT_EQ(At(image, 100, 50), kBody);
    // A click on the switch: blue.
    Press(widget, {30, 10});
    EXPECT_TRUE(folder->GetSwitch());
    image = Grab(*folder);
    // The two corners and the header colour at x 36 fix the switch as the square from (24, 4) to
    // (35, 15).
    EXPECT_EQ(At(image, 24, 4), kBlue);
    EXPECT_EQ(At(image, 35, 15), kBlue);
    EXPECT_EQ(At(image, 36, 10), kHeader);
    // A click on the expander: a plus, the window as high as the header.
    Press(widget, {5, 5});
    EXPECT_TRUE(folder->IsCollapsed());
    EXPECT_EQ(widget->height(), 20);
    image = Grab(*folder);
    EXPECT_EQ(At(image, 10, 7), dark);
    EXPECT_EQ(At(image, 8, 11), dark);
    Press(widget, {5, 5});
    EXPECT_EQ(widget->height(), 100);
    // The whole list is compared, so order and number count: one notice for each of the three
    // clicks, with the folder's id 10 as wParam.
    EXPECT_EQ(
        page_.WithWParam(),
        (std::vector<std::pair<UINT, WPARAM>>{
            {kNotifyFolderSwitch, 10}, {kNotifyFolderClosed, 10}, {kNotifyFolderOpened, 10}}));
}

TEST_F(PanelsWidgetTest, BitmapFramesShowTheStates) {
    constexpr COLORREF kOpen = RGB(255, 0, 0);
    constexpr COLORREF kClosed = RGB(0, 255, 0);
    constexpr COLORREF kOff = RGB(0, 0, 128);
    constexpr COLORREF kOn = RGB(0, 128, 128);
    constexpr COLORREF kDisabled = RGB(128, 0, 128);
    // The folder gets the addresses of these bitmaps. They are declared before it so that they are
    // destroyed after it.
    const CImageBitmap expander(Strip({kOpen, kClosed}, 12));
    const CImageBitmap toggle(Strip({kOff, kOn, kDisabled}, 16));
    auto folder = Folder(10, 10, &expander, &toggle);
    // Frames centred in their boxes: the expander's from (4, 4), the switch's from (22, 2).
    QImage image = Grab(*folder);
    // Pixel (10, 10) is (6, 6) within the expander frame, inside the square that covers 3 to 8,
    // while (5, 5) is (1, 1) and shows the key. For the switch, (30, 10) is (8, 8) in a square
    // that covers 4 to 11.
    EXPECT_EQ(At(image, 10, 10), kOpen);
    EXPECT_EQ(At(image, 5, 5), kExpander);  // magenta is transparent
    EXPECT_EQ(At(image, 30, 10), kOff);
    EXPECT_EQ(At(image, 23, 3), kHeader);
    // The states are set by direct calls, so this part tests the choice of frame apart from the
    // mouse handling.
    folder->Collapse(false, false);
    folder->SetSwitch(true, false, false, false, false);
    image = Grab(*folder);
    EXPECT_EQ(At(image, 10, 10), kClosed);
    EXPECT_EQ(At(image, 30, 10), kOn);
    folder->SetEnabled(false, false);
    // The switch is still on here, so the disabled frame must win over the frame for on.
    EXPECT_EQ(At(Grab(*folder), 30, 10), kDisabled);
}

TEST_F(PanelsWidgetTest, TheSwitchLinkShowsItsMarkerAndItsGroup) {
    auto first = Folder(10, 10);
    auto second = Folder(20, 120);
    for (auto* folder : {first.get(), second.get()}) {
        folder->SetSwitchLinkMode(1);
        folder->SetLinkable(true);
        folder->SetText(u"Inputs", false);
    }
    first->SetLinkMarker(true, false);
    QImage image = Grab(*first);
    // The marker is an outline 5 pixels wide and high, from (20, 15) to (24, 19). Its inside at
    // (21, 16) keeps the header colour.
    EXPECT_EQ(At(image, 20, 15), kYellow);
    EXPECT_EQ(At(image, 24, 19), kYellow);
    EXPECT_EQ(At(image, 25, 19), kHeader);
    EXPECT_EQ(At(image, 21, 16), kHeader);
    // Pressing the switch highlights the group's switch areas until the release.
    const int right = first->GetSwitchArea().right;
    // The probes at x 42 and 43 below must fall inside the switch area, so the test stops here if
    // the text did not make it wide enough.
    ASSERT_GT(right, 45);
    // A press without its release keeps the highlight up long enough to be grabbed.
    QTest::mousePress(WidgetOf(*first), Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_TRUE(second->GetHighlight());
    image = Grab(*second);
    // The highlight frames the area from x 20 up to right, which is exclusive, over all 20 header
    // rows. Pixel (10, 10) shows that the expander's box stays out of it.
    EXPECT_EQ(At(image, 20, 0), kYellow);
    EXPECT_EQ(At(image, right - 1, 19), kYellow);
    EXPECT_NE(At(image, right, 10), kYellow);
    EXPECT_NE(At(image, 10, 10), kYellow);
    QTest::mouseRelease(WidgetOf(*first), Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_FALSE(second->GetHighlight());
    EXPECT_TRUE(first->GetSwitch());
    // A right click there opens the link popup, which hatches the switch area alone.
    SetLinkPopupFactory(&OpenPopup);
    QTest::mouseClick(WidgetOf(*first), Qt::RightButton, {}, QPoint(30, 10));
    // Cleared before the assertion, because a failing ASSERT leaves the test at once and the
    // factory would stay set for later tests.
    SetLinkPopupFactory(nullptr);
    ASSERT_TRUE(first->IsLinkPopupOpen());
    image = Grab(*first);
    // The hatch colours pixels whose x + y is even: 42 + 2 is even and white, 43 + 2 is odd and
    // keeps the header. Pixel (4, 4) is even too, so it would turn white if the hatch reached the
    // expander.
    EXPECT_EQ(At(image, 42, 2), kWhite);
    EXPECT_EQ(At(image, 43, 2), kHeader);
    EXPECT_EQ(At(image, 4, 4), kExpander);
    EXPECT_EQ(At(image, right + 2, 2), kHeader);
    first->OnLinkPopupClosed();
    EXPECT_EQ(At(Grab(*first), 42, 2), kHeader);
}

TEST_F(PanelsWidgetTest, ShiftAndCtrlReachTheFolderPanelsThroughTheWindow) {
    std::vector<std::unique_ptr<CTarnUIAdvFolderPanel>> panels;
    for (int i = 0; i < 3; ++i) {
        panels.push_back(Folder(10 * (i + 1), 5 + 100 * i));
        panels.back()->SetLinkMode(1);
    }
    // Shift collapses the linked panels other than the one clicked, which stays open.
    Press(WidgetOf(*panels[1]), {5, 5}, Qt::ShiftModifier);
    EXPECT_TRUE(panels[0]->IsCollapsed());
    EXPECT_FALSE(panels[1]->IsCollapsed());
    EXPECT_TRUE(panels[2]->IsCollapsed());
    // Ctrl gives the whole group the clicked panel's new state. Panel 0 was collapsed, so the
    // click opens it and panel 2 with it.
    Press(WidgetOf(*panels[0]), {5, 5}, Qt::ControlModifier);
    for (auto& panel : panels) EXPECT_FALSE(panel->IsCollapsed());
    EXPECT_EQ(WidgetOf(*panels[2])->height(), 100);
}

TEST_F(PanelsWidgetTest, TabsShowTheirPages) {
    CTarnUIAdvMultiPanel multi(40, 10, 10, 202, 150, &page_, 3, kBody, nullptr, true);
    std::vector<QWidget*> pages;
    for (int i = 0; i < 3; ++i) {
        QWidget* tab = WidgetOf(*multi.GetTab(i));
        EXPECT_EQ(tab->parentWidget(), WidgetOf(multi));
        // Inside a 1-pixel border 200 pixels remain for three tabs: 66 each, and the last takes
        // the 2 left over. It runs from 133 to 200, which leaves the border at 201.
        EXPECT_EQ(tab->geometry(), QRect(1 + 66 * i, 1, i == 2 ? 68 : 66, 22));
        pages.push_back(WidgetOf(*multi.GetTabPanel(i)));
        // The pages begin below the tabs at 1 + 22 = 23 and take the remaining 150 - 23 = 127
        // rows.
        EXPECT_EQ(pages.back()->geometry(), QRect(0, 23, 202, 127));
    }
    EXPECT_TRUE(pages[0]->isVisible());
    EXPECT_FALSE(pages[1]->isVisible());
    // The second round clicks a tab that is already current. Its page must stay visible and not be
    // toggled away.
    for (int click = 0; click < 2; ++click) {
        Press(WidgetOf(*multi.GetTab(1)), {10, 10});
        EXPECT_FALSE(pages[0]->isVisible());
        EXPECT_TRUE(pages[1]->isVisible());
        EXPECT_FALSE(pages[2]->isVisible());
    }
    // The page's flat frame shows below the tabs.
    const QImage image = Grab(multi);
    EXPECT_EQ(At(image, 100, 23), InterpolateColor(multi.GetTabPanel(1)->GetDarkColor(),
                                                   multi.GetTabPanel(1)->GetLightColor(), 75, 100));
    EXPECT_EQ(At(image, 100, 80), kBody);
}

}  // namespace panels_widget_test
