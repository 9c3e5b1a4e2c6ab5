/*
 * Drives the link popup as a user would: a right click on a linkable button opens it, and mouse
 * clicks on its controls or a change of active window do the rest. The tests then look at three
 * places for the result: the target's link state, the highlight of a partner button in the same
 * group, and the messages the page has recorded. Colours are probed in grabbed images, and the
 * caption drawing is also run on a plain image with no window. The popup factory must be set
 * before a right click, so the fixture installs it for the length of each test.
 */
#include "tarn/ui/kit/link_popup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <memory>

#include "tarn/ui/kit/images.h"
#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/label.h"
#include "tarn/ui/kit/model/selector.h"
#include "tarn/ui/kit/tests/kit_widget_fixture.h"

namespace link_popup_widget_test {

using namespace tarn::ui;
using namespace platform::ui;
using namespace tarn::ui::testing;

// COLORREF keeps red in the low byte and blue in the high one. A grey such as this reads the same
// in either order, but the other hexadecimal colours below do not.
constexpr COLORREF kFace = 0x505050;
constexpr COLORREF kWhite = RGB(255, 255, 255);

class LinkPopupWidgetTest : public KitWidgetTest {
protected:
    LinkPopupWidgetTest() : KitWidgetTest({300, 200}) {}
    void SetUp() override {
        KitWidgetTest::SetUp();
        InstallLinkPopups();
    }
    // The factory is set through a free function and so outlives the fixture object. It is cleared
    // before the base class tears down, or later tests in the same program would still find it.
    void TearDown() override {
        SetLinkPopupFactory(nullptr);
        KitWidgetTest::TearDown();
    }

    // The caller owns the button, which sits on page_. Groups count from 1 while the popup's
    // selector cells count from 0, so a button made with group 3 shows cell 2 as current.
    std::unique_ptr<CTarnUIAdvButton> Button(int top, int linkMode, int linkGroup) {
        auto button = std::make_unique<CTarnUIAdvButton>(7, 10, top, &page_, 0, 1, linkMode,
                                                         linkGroup, kFace, nullptr, true);
        button->SetLinkable(true);
        return button;
    }
    // A right click on the target, and the popup it opened, active.
    static CTarnUIAdvCtlPopup* Open(CTarnUIEffectAdvComponentBase& target) {
        QTest::mouseClick(WidgetOf(target), Qt::RightButton, {}, QPoint(3, 3));
        // The popup is found as the application's active window, not through the target. The cast
        // gives null while the page, or no window at all, is active.
        auto* popup = dynamic_cast<CTarnUIAdvCtlPopup*>(QApplication::activeWindow());
        // Activation can arrive some time after the click, so this runs the event loop until the
        // popup is active or the wait times out. After a timeout the result is still null, which
        // is why callers assert on it before using it.
        if (popup == nullptr && QTest::qWaitFor([] {
                return dynamic_cast<CTarnUIAdvCtlPopup*>(QApplication::activeWindow()) != nullptr;
            }))
            popup = dynamic_cast<CTarnUIAdvCtlPopup*>(QApplication::activeWindow());
        return popup;
    }
    // Casts across from the control's window interface to the Qt widget behind it. The result is
    // null if that window is not a QWidget.
    static QWidget* Widget(const CTarnUIEffectAdvComponentBase* control) {
        return dynamic_cast<QWidget*>(control->GetWindow());
    }
    // Compares the whole message, so a notice with another wParam or lParam is not counted. The
    // count covers what was recorded since page_.received was last cleared.
    int ClosedNotices() const {
        int count = 0;
        for (const OwnerPage::Message& m : page_.received)
            count += m == OwnerPage::Message{kNotifyLinkPopupClosed, 1, 0} ? 1 : 0;
        return count;
    }
};

TEST_F(LinkPopupWidgetTest, ARightClickOpensTheFramedPopupWithWorkingControls) {
    auto target = Button(20, 1, 3);
    CTarnUIAdvCtlPopup* popup = Open(*target);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(target->IsLinkPopupOpen());
    EXPECT_EQ(popup->GetWindowText(), u"AdvCtlPopup");
    EXPECT_EQ(popup->size(), QSize(200, 180));
    // The client area is what the frame leaves of 200 x 180: 3 pixels go at the left, right and
    // bottom and 20 at the top, giving 194 x 157.
    const RECT client = popup->GetClientRectInWindow();
    EXPECT_EQ(
        (QRect(client.left, client.top, client.right - client.left, client.bottom - client.top)),
        QRect(3, 20, 194, 157));
    // The target is hatched while its popup is open.
    EXPECT_EQ(At(Grab(*target), 1, 1), kWhite);

    CLinkPopupModel& model = popup->Model();
    const QImage cells = Grab(*model.Selector());
    // Cell 2 stands for group 3, the group the target was made with. The probe lies 3 pixels
    // inside the cell to miss its border.
    const KitRect current = model.Selector()->GetCellRect(2);
    EXPECT_EQ(At(cells, current.left + 3, current.top + 3), kPopupSelectedColour);
    QWidget* group = Widget(model.ModeButton(2));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->window(), popup);
    QTest::mouseClick(group, Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_EQ(target->GetLinkMode(), 2);
    // Cell 4 is the fifth cell, so the click must give the target group 5 and the label must
    // follow.
    const KitRect cell = model.Selector()->GetCellRect(4);
    QTest::mouseClick(Widget(model.Selector()), Qt::LeftButton, {},
                      QPoint(cell.left + 1, cell.top + 1));
    EXPECT_EQ(target->GetLinkGroup(), 5);
    EXPECT_EQ(model.GroupLabel()->GetText(), u"Group n\u00B0 5");
    EXPECT_TRUE(popup->isActiveWindow());  // clicks inside keep it open
}

TEST_F(LinkPopupWidgetTest, LosingTheFocusClosesItAndTellsTheOwnerOnce) {
    auto target = Button(20, 2, 4);
    auto partner = Button(60, 2, 4);
    QPointer<CTarnUIAdvCtlPopup> popup = Open(*target);
    ASSERT_NE(popup, nullptr);
    // Both buttons have mode 2 and group 4, and cell 3 is that same group. The click therefore
    // changes no group, but it does light the partner, which gives the closing something to undo.
    const KitRect cell = popup->Model().Selector()->GetCellRect(3);
    QTest::mouseClick(Widget(popup->Model().Selector()), Qt::LeftButton, {},
                      QPoint(cell.left + 1, cell.top + 1));
    ASSERT_TRUE(partner->GetHighlight());
    // Drops the messages of the opening and the click, so that the count below covers the closing
    // alone.
    page_.received.clear();

    page_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page_));
    // QPointer turns null when the popup object is destroyed. That may need further turns of the
    // event loop, so the test waits instead of checking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup == nullptr; }));
    EXPECT_FALSE(target->IsLinkPopupOpen());
    EXPECT_FALSE(partner->GetHighlight());
    EXPECT_EQ(ClosedNotices(), 1);
    EXPECT_EQ(At(Grab(*target), 1, 1), kFace);
}

TEST_F(LinkPopupWidgetTest, TheCloseBoxClosesIt) {
    auto target = Button(20, 1, 3);
    QPointer<CTarnUIAdvCtlPopup> popup = Open(*target);
    ASSERT_NE(popup, nullptr);
    // The box is computed from the popup's own width and look, so the click still hits it if the
    // caption metrics change.
    const Rect box = CQRDC::ToolCloseBox(popup->width(), popup->Look());
    QTest::mouseClick(popup, Qt::LeftButton, {}, box.ToQRect().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup == nullptr; }));
    EXPECT_FALSE(target->IsLinkPopupOpen());
    EXPECT_EQ(ClosedNotices(), 1);
}

TEST_F(LinkPopupWidgetTest, ATargetDeletedWhileOpenTakesItsPopupQuietly) {
    auto target = Button(20, 0, 4);
    auto partner = Button(60, 2, 4);
    QPointer<CTarnUIAdvCtlPopup> popup = Open(*target);
    ASSERT_NE(popup, nullptr);
    // The target starts in mode 0. Mode 1 joins it to group 4, where the partner already is, and
    // the partner lights up.
    QTest::mouseClick(Widget(popup->Model().ModeButton(1)), Qt::LeftButton, {}, QPoint(20, 5));
    ASSERT_TRUE(partner->GetHighlight());
    page_.received.clear();

    target.reset();
    // No events are processed between the reset and this check, so the popup must be gone by the
    // time the target's destructor returns.
    EXPECT_EQ(popup, nullptr);
    EXPECT_FALSE(partner->GetHighlight());
    // Activating the page and running the event loop gives a late closing notice its chance to
    // arrive before the count of 0 is checked.
    page_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page_));
    QCoreApplication::processEvents();
    EXPECT_EQ(ClosedNotices(), 0);
}

TEST_F(LinkPopupWidgetTest, TheCaptionBandFrameAndCloseBox) {
    auto target = Button(20, 1, 3);
    CTarnUIAdvCtlPopup* popup = Open(*target);
    ASSERT_NE(popup, nullptr);
    const QImage image = popup->GrabWindow();
    const int w = image.width();
    const int h = image.height();
    const ToolCaptionLook& look = popup->Look();
    const int b = CQRDC::ToolCaptionBottom(look);
    // An assertion, because probes further down use fixed positions that depend on a band ending
    // at 20.
    ASSERT_EQ(b, 20);

    // Outer frame: light left and top, black right and bottom.
    EXPECT_EQ(At(image, 0, 90), 0xAABEC8u);
    // In COLORREF order 0xAABEC8 is RGB(200, 190, 170).
    EXPECT_EQ(At(image, 100, 0), 0xAABEC8u);
    EXPECT_EQ(At(image, w - 1, 90), 0u);
    EXPECT_EQ(At(image, 100, h - 1), 0u);
    // The black line under the band, from x 3 up to w - 3.
    EXPECT_EQ(At(image, 3, b - 2), 0u);
    EXPECT_EQ(At(image, w - 4, b - 2), 0u);
    EXPECT_NE(At(image, w - 3, b - 2), 0u);
    // The band and the strips show the frame pattern.
    const QImage& pattern = KitBitmap(kBitmapFramePattern)->Image();
    // The pattern repeats every 8 pixels, counted from the window's corner and not from each
    // strip. Pixel (150, 3) must match pattern pixel (6, 3), and (198, 100) must match (6, 4).
    EXPECT_EQ(At(image, 150, 3), At(pattern, 150 % 8, 3));
    EXPECT_EQ(At(image, 2, 100), At(pattern, 2, 100 % 8));
    EXPECT_EQ(At(image, w - 2, 100), At(pattern, (w - 2) % 8, 100 % 8));
    // The close box: button face, highlight at its top left, dark shadow at its bottom right.
    const Rect box = CQRDC::ToolCloseBox(w, look);
    // Right and bottom are exclusive: 182 + 13 = 195 and 5 + 12 = 17, so the last pixel of the box
    // is (194, 16).
    EXPECT_EQ((QRect(box.left, box.top, box.Width(), box.Height())), QRect(182, 5, 13, 12));
    EXPECT_EQ(At(image, box.left, box.top), kWhite);
    EXPECT_EQ(At(image, box.right - 1, box.bottom - 1), RGB(64, 64, 64));
    EXPECT_EQ(At(image, box.left + 5, box.top + 5), RGB(212, 208, 200));
    // The client area is dark grey where no control stands.
    EXPECT_EQ(At(image, 4, 21), 0x404040u);
}

TEST_F(LinkPopupWidgetTest, TheToolCaptionWithoutImagesDrawsTheRestAndNamesTheTarget) {
    QImage image(200, 60, QImage::Format_RGB32);
    image.fill(ToQColor(0x123456));
    ToolCaptionLook look;
    look.captionHeight = 17;
    look.buttonWidth = 15;
    look.font = MakeFont(u"MS Sans Serif", -11);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        CQRDC(painter).DrawToolCaption(200, 60, true, u"CTarnUIAdvSlider", look);
    }
    EXPECT_EQ(At(image, 8, 3), 0x123456u);  // no pattern: the band is left alone
    EXPECT_EQ(At(image, 0, 30), 0xAABEC8u);
    EXPECT_EQ(At(image, 10, 18), 0u);
    bool text = false;
    // Glyph positions depend on the font found, so the search accepts one pixel of the pure text
    // colour anywhere in the left part of the band.
    for (int y = 1; y < 20 && !text; ++y)
        for (int x = 4; x < 100 && !text; ++x) text = At(image, x, y) == 0xC8F0FAu;
    EXPECT_TRUE(text);
}

TEST_F(LinkPopupWidgetTest, BitmapsById) {
    const QImage& face = KitBitmap(kBitmapIndicatorGreen)->Image();
    // The strip is 42 wide and 14 high, so (7, 7) and (21, 7) are the centres of two neighbouring
    // 14-pixel frames.
    EXPECT_EQ(face.size(), QSize(42, 14));
    EXPECT_EQ(At(face, 0, 0), 0xFF00FFu);        // the transparent key around the lamp
    EXPECT_NE(At(face, 7, 7), At(face, 21, 7));  // off and on differ
    EXPECT_EQ(At(KitBitmap(kBitmapCaptionIcon)->Image(), 0, 0), 0xFF0000u);
    // An unknown id still gives an object that can be dereferenced; its image is null.
    EXPECT_TRUE(KitBitmap(4242)->Image().isNull());
    // Two lookups of one id must compare equal, so a caller may compare bitmaps by what KitBitmap
    // returns.
    EXPECT_EQ(KitBitmap(kBitmapFramePattern), KitBitmap(kBitmapFramePattern));
}

}  // namespace link_popup_widget_test
