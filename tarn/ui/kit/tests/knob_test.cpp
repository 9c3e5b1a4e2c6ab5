/*
 * Checks the kit's windowed controls, chiefly the knob, through the Qt widget that carries each
 * one. Tests build a control on the fixture's page, send it mouse, wheel and key events, and
 * compare its value, the notifications the page recorded and pixels grabbed from its window.
 * Notifications arrive during the event unless the control is set to post them, and then the queue
 * has to run first. Some tests delete the knob or its owner midway to check that nothing reaches
 * an object that has gone.
 */
#include "tarn/ui/kit/component_wnd.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <vector>

#include "tarn/ui/kit/model/knob.h"
#include "tarn/ui/kit/tests/kit_widget_fixture.h"

namespace knob_widget_test {

using namespace tarn::ui;
using namespace platform::ui;
using namespace tarn::ui::testing;

constexpr COLORREF kFace = 0x626262;
// A COLORREF is 0x00BBGGRR, so this is full red and green with no blue.
constexpr COLORREF kYellow = 0x00FFFF;
constexpr COLORREF kWhite = RGB(255, 255, 255);

class KnobWidgetTest : public KitWidgetTest {
protected:
    KnobWidgetTest() : KitWidgetTest({300, 200}) {}

    // Makes a knob with id 11 at (20, 30) on the page. The value given here is also the default
    // that Home and a double click go back to. The id comes back as wParam in the knob's
    // notifications.
    std::unique_ptr<CTarnUIAdvKnob> Knob(float minimum, float maximum, float value, float step) {
        return std::make_unique<CTarnUIAdvKnob>(11, 20, 30, &page_, minimum, maximum, value, step,
                                                kFace, nullptr, nullptr, true);
    }
    // Delivers one mouse event at once. In Qt, button is the one that caused the event and buttons
    // are those held after it: a press passes left for both, a move no button and left held, a
    // release left and none held.
    static void Send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
                     Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {}) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(widget, &event);
    }
    // Qt counts wheel angles in eighths of a degree, so a delta of 120 is one notch of 15 degrees,
    // and positive turns away from the user.
    static void Wheel(QWidget* widget, int delta, Qt::KeyboardModifiers modifiers = {}) {
        const QPoint at(5, 5);
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }
};

TEST_F(KnobWidgetTest, TheWindowSitsWhereTheModelSays) {
    auto knob = Knob(0, 100, 50, 1);
    CComponentWnd* widget = WidgetOf(*knob);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), &page_);
    EXPECT_EQ(widget->geometry(), QRect(20, 30, 44, 44));
    knob->SetShowValue(true, false);
    // Showing the value adds a strip of 16 rows under the 44 x 44 face, in rows 44 to 59.
    EXPECT_EQ(widget->height(), 60);
    knob->SetPosition(5, 6);
    EXPECT_EQ(widget->pos(), QPoint(5, 6));
    knob->Show(false);
    EXPECT_FALSE(widget->isVisible());
    // A control without a window parent has no window.
    CTarnUIAdvKnob loose(1, 0, 0, nullptr, 0, 1, 0, 0, 0, nullptr, nullptr, true);
    EXPECT_EQ(loose.GetWindow(), nullptr);
}

TEST_F(KnobWidgetTest, DraggingWithTheMouse) {
    // The range of 20000 makes the drag speeds whole numbers: 100 per pixel plain, 1000 with
    // Shift, 10 with Shift and Ctrl.
    auto knob = Knob(0, 20000, 0, 0);
    QWidget* widget = WidgetOf(*knob);
    Send(widget, QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);
    Send(widget, QEvent::MouseMove, {13, 20}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(knob->GetValue(), 300);
    Send(widget, QEvent::MouseMove, {14, 20}, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    // The pointer is 4 pixels from the press, so 4 * 1000 = 4000. The 300 from the move before is
    // not added, because the value is worked out afresh from where the drag began.
    EXPECT_EQ(knob->GetValue(), 4000);
    // The pointer has not moved, but the changed modifiers alone give 4 * 10 = 40.
    Send(widget, QEvent::MouseMove, {14, 20}, Qt::NoButton, Qt::LeftButton,
         Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(knob->GetValue(), 40);
    Send(widget, QEvent::MouseButtonRelease, {14, 20}, Qt::LeftButton, Qt::NoButton);
    // The press changes no value and sends nothing. The three moves report a value each, and the
    // release ends the drag with a single done.
    EXPECT_EQ(page_.Messages(), (std::vector<UINT>{kNotifyKnobValue, kNotifyKnobValue,
                                                   kNotifyKnobValue, kNotifyKnobDone}));
    EXPECT_TRUE(knob->GetHasFocus());  // a click focuses a knob
}

TEST_F(KnobWidgetTest, WheelNotchesAndKeys) {
    auto knob = Knob(-50, 50, 0, 1);
    knob->SetValue(4, false, false, false, false);
    QWidget* widget = WidgetOf(*knob);
    // A coarse step goes to the next multiple of 10 rather than adding 10: from 4 it lands on 10,
    // not 14.
    Wheel(widget, 120, Qt::ControlModifier);
    EXPECT_EQ(knob->GetValue(), 10);
    Wheel(widget, -120, Qt::ControlModifier);
    EXPECT_EQ(knob->GetValue(), 0);
    Wheel(widget, 120);
    EXPECT_EQ(knob->GetValue(), 1);
    widget->setFocus();
    // Home works in two stages: from 1 to the default 0, then from there to the minimum -50, where
    // a further press changes nothing.
    QTest::keyClick(widget, Qt::Key_Home);
    EXPECT_EQ(knob->GetValue(), 0);
    QTest::keyClick(widget, Qt::Key_Home);
    EXPECT_EQ(knob->GetValue(), -50);
    QTest::keyClick(widget, Qt::Key_Home);
    EXPECT_EQ(knob->GetValue(), -50);
    QTest::keyClick(widget, Qt::Key_PageUp);
    EXPECT_EQ(knob->GetValue(), -40);
    // Keys are ignored while dragging.
    Send(widget, QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);
    QTest::keyClick(widget, Qt::Key_Right);
    EXPECT_EQ(knob->GetValue(), -40);
    Send(widget, QEvent::MouseButtonRelease, {10, 20}, Qt::LeftButton, Qt::NoButton);
}

TEST_F(KnobWidgetTest, ADoubleClickOnTheFaceResetsAndOnTheValueStripDoesNot) {
    auto knob = Knob(0, 10, 2, 0.5f);
    knob->SetShowValue(true, false);
    knob->SetValue(6, false, false, false, false);
    QWidget* widget = WidgetOf(*knob);
    // Row 52 is in the value strip below the face, so the value must stay 6 and not go back to the
    // default 2.
    QTest::mouseDClick(widget, Qt::LeftButton, {}, QPoint(22, 52));
    QCoreApplication::processEvents();
    EXPECT_EQ(knob->GetValue(), 6);
    // A fresh knob is used because a click on the strip opens the value prompt, which may still be
    // open on the first one.
    auto other = Knob(0, 10, 2, 0.5f);
    other->SetValue(6, false, false, false, false);
    QTest::mouseDClick(WidgetOf(*other), Qt::LeftButton, {}, QPoint(22, 22));
    EXPECT_EQ(other->GetValue(), 2);
}

TEST_F(KnobWidgetTest, TheCaptionPromptSetsATypedValue) {
    auto knob = Knob(0, 10, 2, 0.5f);
    knob->SetShowValue(true, false);
    CComponentWnd* widget = WidgetOf(*knob);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(22, 52));
    CValuePrompt* prompt = widget->Prompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->text(), "2.0");
    // The prompt covers exactly the value strip, below the face.
    EXPECT_EQ(prompt->geometry(), QRect(0, 44, 44, 16));
    // Forgets what the opening click reported, so the comparison below sees just what the typed
    // value causes.
    page_.received.clear();
    // Typing then replaces the shown 2.0 instead of adding to it.
    prompt->selectAll();
    QTest::keyClicks(prompt, "7.5");
    QTest::keyClick(prompt, Qt::Key_Return);
    EXPECT_EQ(knob->GetValue(), 7.5f);
    // The notification carries a whole number, so 7.5 is reported as 7, and an owner that needs
    // the fraction has to ask the knob.
    EXPECT_EQ(page_.received, (std::vector<OwnerPage::Message>{{kNotifyKnobValue, 11, 7},
                                                               {kNotifyKnobDone, 11, 7}}));
    // The prompt is removed through Qt's deferred deletion, so it is gone only after this has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(widget->Prompt(), nullptr);
    EXPECT_TRUE(widget->findChildren<CValuePrompt*>().isEmpty());
}

// The navigation keys are the knob's while it has the focus; the keypad's stay the window's.
TEST_F(KnobWidgetTest, AWindowShortcutOnRightIsSilentWhileAKnobHasTheFocus) {
    auto* shortcut = new QAction(&page_);
    // Two keys on one action: Right moves the knob, while F2 shows that keys other than the arrows
    // are also kept from the window.
    shortcut->setShortcuts({QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_F2)});
    int triggered = 0;
    QObject::connect(shortcut, &QAction::triggered, [&] { ++triggered; });
    page_.addAction(shortcut);
    auto knob = Knob(0, 10, 2, 1);
    QWidget* widget = WidgetOf(*knob);
    widget->setFocus();
    ASSERT_TRUE(widget->hasFocus());
    QTest::keyClick(widget, Qt::Key_Right);
    EXPECT_EQ(knob->GetValue(), 3);
    QTest::keyClick(widget, Qt::Key_F2);
    EXPECT_EQ(triggered, 0);
    // The same key marked as coming from the keypad goes to the window's shortcut instead, and the
    // knob stays at 3.
    QTest::keyClick(widget, Qt::Key_Right, Qt::KeypadModifier);
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(knob->GetValue(), 3);
}

TEST_F(KnobWidgetTest, AnOwnerMayDeleteAKnobFromItsOwnNotification) {
    // Released from the unique_ptr because the page's callback is going to delete it.
    auto* knob = Knob(0, 100, 0, 1).release();
    QPointer<QWidget> widget = WidgetOf(*knob);
    page_.onMessage = [&](UINT message) {
        // The null test keeps a second done from deleting the knob twice.
        if (message == kNotifyKnobDone && knob != nullptr) {
            delete knob;
            knob = nullptr;
        }
    };
    Send(widget, QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);
    // The release sends done, so the knob is deleted while its own window is still handling this
    // event.
    Send(widget, QEvent::MouseButtonRelease, {10, 20}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(knob, nullptr);
    // Runs any deletion the window left to the event queue before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(widget.isNull());
}

TEST_F(KnobWidgetTest, PostedNotificationsArriveLaterAndNotAtADeletedOwner) {
    auto owner = std::make_unique<OwnerPage>(&page_);
    CTarnUIEffectAdvComponentBase control(3, 0, 0, owner.get(), kFace, nullptr, true,
                                          u"CTarnUITest", false);
    // Mode 1 posts notifications instead of sending them, so the click below leaves the owner's
    // log empty until events are processed.
    control.SetNotifyMode(1);
    control.SetMouseNotify(true);
    QTest::mouseClick(dynamic_cast<QWidget*>(control.GetWindow()), Qt::LeftButton);
    EXPECT_TRUE(owner->received.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(owner->Messages(), (std::vector<UINT>{kNotifyLButtonDown, kNotifyLButtonUp}));
    // Queues one more notification that its owner will not live to receive.
    control.Notify(kNotifyLButtonDown, 3, 1);
    owner.reset();  // its window, the control's with it
    // The control object outlives its window and must drop its pointer to it.
    EXPECT_EQ(control.GetWindow(), nullptr);
    // A notification still addressed to the deleted owner would be delivered here; not crashing is
    // the check.
    QCoreApplication::processEvents();
}

TEST_F(KnobWidgetTest, ThePaintCycle) {
    CTarnUIEffectAdvComponentBase control(3, 0, 0, &page_, kFace, nullptr, true, u"CTarnUITest",
                                          false);
    QImage image = Grab(control);
    // Without being given a size the control is 100 x 26, so the outer edges tested below are
    // column 99 and row 25.
    ASSERT_EQ(image.size(), QSize(100, 26));
    const COLORREF light = control.GetLightColor();
    const COLORREF dark = control.GetDarkColor();
    // Sunken frame: dark at the top and left, light at the bottom and right.
    EXPECT_EQ(At(image, 0, 0), dark);
    EXPECT_EQ(At(image, 50, 0), dark);
    EXPECT_EQ(At(image, 99, 13), light);
    EXPECT_EQ(At(image, 50, 25), light);
    EXPECT_EQ(At(image, 50, 13), kFace);
    // The focus frame inside it, inset 2 at the left and top and 1 at the right and bottom.
    control.SetFocusable(true, false);
    // The message goes straight to the control, so the focus frame is painted without real window
    // focus.
    control.WindowProc(WM_SETFOCUS, 0, 0);
    image = Grab(control);
    EXPECT_EQ(At(image, 2, 13), light);
    EXPECT_EQ(At(image, 50, 2), light);
    EXPECT_EQ(At(image, 98, 13), light);
    EXPECT_EQ(At(image, 50, 24), light);
    EXPECT_EQ(At(image, 1, 13), kFace);
    EXPECT_EQ(At(image, 3, 13), kFace);
    EXPECT_EQ(At(image, 97, 13), kFace);
    // Style 2 moves the focus frame one pixel up and left, from columns 2 and 98 to 1 and 97 and
    // from row 24 to 23. The control's own left edge turns from dark to light.
    control.SetFrameStyle(2, false);
    image = Grab(control);
    EXPECT_EQ(At(image, 1, 13), light);
    EXPECT_EQ(At(image, 97, 13), light);
    EXPECT_EQ(At(image, 50, 23), light);
    EXPECT_EQ(At(image, 98, 13), kFace);
    EXPECT_EQ(At(image, 0, 13), control.GetLightColor());
    control.WindowProc(WM_KILLFOCUS, 0, 0);
    // The link marker, only for a linked control that is not a container.
    control.SetFrameStyle(0, false);
    control.SetLinkMarker(true, false);
    image = Grab(control);
    // Switching the marker on is not enough: an unlinked control still shows plain face here.
    EXPECT_EQ(At(image, 1, 20), kFace);
    control.SetLinkMode(2);
    image = Grab(control);
    // The marker has its corner at (1, 24) and reaches up to row 20 and right to column 5. The
    // face colour at (2, 22) shows that it is made of lines and not filled.
    EXPECT_EQ(At(image, 1, 20), kYellow);
    EXPECT_EQ(At(image, 1, 24), kYellow);
    EXPECT_EQ(At(image, 5, 24), kYellow);
    EXPECT_EQ(At(image, 6, 24), kFace);
    EXPECT_EQ(At(image, 2, 22), kFace);
    EXPECT_EQ(At(image, 1, 25), kFace);
    // The highlight frames everything.
    control.SetHighlight(true, false);
    image = Grab(control);
    EXPECT_EQ(At(image, 0, 0), kYellow);
    EXPECT_EQ(At(image, 99, 25), kYellow);
    EXPECT_EQ(At(image, 50, 13), kFace);
    // Nothing is drawn while drawing is suspended.
    control.SuspendDrawing();
    // Paints into a black image of its own, so that a pixel still black proves the control drew
    // nothing.
    image = QImage(100, 26, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        PaintComponent(control, painter);
    }
    EXPECT_EQ(At(image, 50, 13), 0u);
    control.ResumeDrawing();
}

// A bare popup is enough, since the test just needs the control to count one as open.
ILinkPopup* OpenPopup(CTarnUIEffectAdvComponentBase&) {
    return new ILinkPopup;
}

TEST_F(KnobWidgetTest, AnOpenLinkPopupHatchesItsControl) {
    SetLinkPopupFactory(&OpenPopup);
    CTarnUIEffectAdvComponentBase control(3, 0, 0, &page_, kFace, nullptr, true, u"CTarnUITest",
                                          false);
    control.SetFrameStyle(0, false);
    control.SetLinkable(true);
    QTest::mouseClick(dynamic_cast<QWidget*>(control.GetWindow()), Qt::RightButton);
    ASSERT_TRUE(control.IsLinkPopupOpen());
    const QImage image = Grab(control);
    // The hatch leaves gaps, so a white pixel has a face pixel right beside it.
    EXPECT_EQ(At(image, 10, 10), kWhite);
    EXPECT_EQ(At(image, 11, 10), kFace);
    // Called as the popup would on closing; the control must then repaint without the hatch.
    control.OnLinkPopupClosed();
    EXPECT_EQ(At(Grab(control), 10, 10), kFace);
    // The factory is shared by all controls, so it is cleared for the tests that follow.
    SetLinkPopupFactory(nullptr);
}

TEST_F(KnobWidgetTest, TheKnobsFaceAndCaption) {
    auto knob = Knob(0, 100, 50, 1);
    knob->SetGridStep(25, false);
    QImage image = Grab(*knob);
    // The pointer square at the default, on top; the default's mark under it is hidden.
    EXPECT_EQ(At(image, 21, 3), 0xA1A1A1u);
    const COLORREF track = knob->GetTrackColor();
    // Scale dots at 90 percent: the minimum down left, the maximum down right.
    EXPECT_EQ(At(image, 8, 36), track);
    EXPECT_EQ(At(image, 36, 36), track);
    // Moving the pointer to the maximum uncovers the mark at the default, which can now be checked
    // at the top.
    knob->SetValue(100, false, false, false, false);
    image = Grab(*knob);
    EXPECT_EQ(At(image, 33, 33), 0xA1A1A1u);
    const COLORREF mark = InterpolateColor(track, kWhite, 30, 100);
    EXPECT_EQ(At(image, 22, 2), mark);
    EXPECT_EQ(At(image, 21, 2), mark);
    EXPECT_EQ(At(image, 22, 1), mark);
    knob->SetShowValue(true, false);
    // The text is a printf format for the value, which is 100 at this point.
    knob->SetText(u"x %.1f", false);
    image = Grab(*knob);
    bool text = false;
    for (int x = 1; x < 43; ++x)
        for (int y = 46; y < 58; ++y) text = text || At(image, x, y) == knob->GetTextColor();
    EXPECT_TRUE(text);
}

TEST_F(KnobWidgetTest, APointerBitmapShowsTheFrameOfTheKnobsState) {
    // Three 12 x 12 frames on magenta: a red, a green and a blue square of 6 x 6 in the middle.
    QImage strip(36, 12, QImage::Format_RGB32);
    strip.fill(ToQColor(0xFF00FF));
    // The frames stand for states by position: 0 for a value off the default, 1 for the default, 2
    // for a disabled knob.
    const COLORREF frames[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
    for (int i = 0; i < 3; ++i) {
        for (int y = 3; y < 9; ++y)
            for (int x = 3; x < 9; ++x) strip.setPixelColor(i * 12 + x, y, ToQColor(frames[i]));
    }
    // Declared before the knob, which is given its address, so it is destroyed after the knob.
    const CImageBitmap pointer(strip);
    CTarnUIAdvKnob knob(11, 0, 0, &page_, 0, 100, 50, 1, kFace, nullptr, &pointer, true);
    // Without the scale, no dots can fall on the pixels sampled here.
    knob.SetDrawScale(false, false);
    // The default at the top: pointer (22, 4), frame drawn from (16, -2).
    QImage image = Grab(knob);
    // Pixel (22, 4) is (6, 6) within a frame drawn from (16, -2), inside the square of 3 to 8.
    // Pixel (17, 4) is (1, 6), in the magenta around it.
    EXPECT_EQ(At(image, 22, 4), frames[1]);
    EXPECT_EQ(At(image, 17, 4), kFace);  // magenta is transparent
    knob.SetValue(100, false, false, false, false);
    image = Grab(knob);
    EXPECT_EQ(At(image, 34, 34), frames[0]);
    EXPECT_EQ(At(image, 22, 4), kFace);
    knob.SetEnabled(false, false);
    // Being disabled wins over the value, which is still at the maximum.
    EXPECT_EQ(At(Grab(knob), 34, 34), frames[2]);
}

}  // namespace knob_widget_test
