// The kit's small drawing classes: the tooltips, the mini meter at several levels, the switch
// text button in its states and the kit's scroll bar at rest, hovered, pressed and disabled;
// and the controls' highlight and value prompt.

#include <QApplication>
#include <QCursor>
#include <QHoverEvent>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <memory>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/kit/mini_meter.h"
#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/knob.h"
#include "tarn/ui/kit/model/slider.h"
#include "tarn/ui/kit/scroll_bar.h"
#include "tarn/ui/kit/switch_text_button.h"
#include "tarn/ui/kit/tooltip.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace platform::ui;


QImage Panel(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(ToQColor(kPanel));
    return image;
}

}  // namespace

// The one-line tip, and the tip with a title and clickable lines with its second line under
// the cursor.
bool ToolTips(const QDir& folder) {
    QCursor::setPos(130, 110);
    QPointer<CTarnUIToolTip> tip =
        new CTarnUIToolTip(u"Input 1 : -6.0 dB", {120, 120}, {100, 100, 200, 130}, nullptr);
    QApplication::processEvents();
    bool ok = Save(folder, "tooltip", tip->grab().toImage(), 3);
    delete tip.data();

    QPointer<CTarnUIToolTipEx> more = new CTarnUIToolTipEx(u"Gain", nullptr);
    for (const char16_t* line :
         {u"Reset to 0 dB", u"Link to group 3", u"\tInverted", u"Show the value"}) {
        more->AddTip(line, 0, 0, 0);
    }
    more->Show({100, 100, 150, 118}, {}, ToolTipFont());
    const KitRect body = more->Model().Layout().body;
    const int row = more->Model().Layout().lineHeight + 1;
    QCursor::setPos(body.left + 20, body.top + 2 * row + 3);
    more->update();
    QApplication::processEvents();
    ok &= Save(folder, "tooltip-lines", more->grab().toImage(), 3);
    delete more.data();
    return ok;
}

// Meters with a scale at the left, bare, and with a scale at the right, at levels from over
// the top to silence, with their peaks held above; then one disabled.
bool Meters(const QDir& folder) {
    QImage image = Panel(292, 76);
    QPainter painter(&image);
    CQRDC dc(painter);
    const float levels[] = {2, 0, -3, -6, -12, -20, -40, -100};
    std::vector<std::unique_ptr<CTarnUIMiniMeter>> meters;
    int x = 4;
    for (int i = 0; i < 8; ++i) {
        const int side = i == 0 ? 1 : i == 7 ? 2 : 0;
        auto meter = std::make_unique<CTarnUIMiniMeter>(true, x, 4, side, 0);
        meter->SetCaption(i % 2 == 0 ? u"L" : u"R");
        // The level falls 4 dB from a peak 8 dB higher.
        meter->SetLevel(levels[i] + 8);
        for (int fall = 0; fall < 8; ++fall) meter->SetLevel(-144);
        if (levels[i] > 0) meter->SetLevel(levels[i]);
        x += meter->GetWidth() + 8;
        meters.push_back(std::move(meter));
    }
    CTarnUIMiniMeter disabled(true, x + 10, 4, 1, 0);
    disabled.SetLevel(-6);
    disabled.SetCaption(u"Off");
    disabled.SetDisabled(true);
    for (auto& meter : meters) meter->Draw(dc);
    disabled.Draw(dc);
    painter.end();
    return Save(folder, "mini-meters", image, 4);
}

// Off and on, with the larger font, without an indicator, with a text too wide to centre, and
// one too narrow for anything (nothing drawn).
bool SwitchTextButtons(const QDir& folder) {
    QImage image = Panel(236, 56);
    QPainter painter(&image);
    CQRDC dc(painter);
    const SwitchTextColours colours;
    CTarnUISwitchTextButton off(1, {4, 4, 76, 24}, u"Mute", kSwitchTextIndicator, colours, false,
                                false);
    CTarnUISwitchTextButton on(2, {80, 4, 152, 24}, u"Solo", kSwitchTextIndicator, colours, true,
                               false);
    CTarnUISwitchTextButton large(3, {156, 4, 232, 24}, u"Large", kSwitchTextIndicator, colours,
                                  true, true);
    CTarnUISwitchTextButton plain(4, {4, 30, 76, 50}, u"Plain", 0, colours, false, false);
    CTarnUISwitchTextButton wide(5, {80, 30, 152, 50}, u"Far too wide to centre", 0, colours, false,
                                 false);
    CTarnUISwitchTextButton narrow(6, {156, 30, 176, 50}, u"Gone", kSwitchTextIndicator, colours,
                                   true, false);
    for (CTarnUISwitchTextButton* button : {&off, &on, &large, &plain, &wide, &narrow})
        button->Draw(dc);
    painter.end();
    return Save(folder, "switch-text-buttons", image, 4);
}

// At rest, hovered over its arrow, with its thumb held, disabled, and upright.
bool ScrollBars(const QDir& folder) {
    CWnd panel;
    panel.resize(220, 120);
    Darken(panel, kPanel);
    std::vector<std::unique_ptr<CTarnUIScrollBar>> bars;
    for (int i = 0; i < 4; ++i) {
        auto bar = std::make_unique<CTarnUIScrollBar>(&panel, 10 + i, SB_HORZ, 170, 16, 1, 20,
                                                      POINT{8, 8 + i * 26}, 0);
        bar->setRange(0, 100);
        bar->setValue(30);
        bars.push_back(std::move(bar));
    }
    bars.push_back(
        std::make_unique<CTarnUIScrollBar>(&panel, 14, SB_VERT, 16, 104, 1, 20, POINT{196, 8}, 0));
    bars.back()->setRange(0, 100);
    bars.back()->setValue(70);
    bars[3]->setEnabled(false);
    panel.show();
    QApplication::processEvents();

    // Hovered: the arrow at the right end under the cursor.
    CTarnUIScrollBar& hovered = *bars[1];
    const QPointF arrow(hovered.width() - 4, hovered.height() / 2);
    QHoverEvent enter(QEvent::HoverEnter, arrow, hovered.mapToGlobal(arrow), QPointF(-1, -1));
    QApplication::sendEvent(&hovered, &enter);
    QHoverEvent move(QEvent::HoverMove, arrow, hovered.mapToGlobal(arrow), arrow);
    QApplication::sendEvent(&hovered, &move);
    // Held: pressed on the thumb and kept down.
    CTarnUIScrollBar& held = *bars[2];
    QTest::mousePress(&held, Qt::LeftButton, {}, QPoint(held.width() * 2 / 5, 8));
    QApplication::processEvents();
    const bool ok = Widget(folder, "scroll-bars", panel, 3);
    QTest::mouseRelease(&held, Qt::LeftButton, {}, QPoint(held.width() * 2 / 5, 8));
    return ok;
}

}  // namespace tarn::ui::screens

namespace tarn::ui::screens {

// What the other pictures leave out: a knob, a slider and a button highlighted as members of a
// link group are while one of them is touched, beside their plain twins, and a knob with its
// value prompt open after a click on its value.
bool HighlightsAndPrompt(const QDir& folder) {
    InstallKitWindows();
    CWnd panel;
    panel.resize(330, 104);
    Darken(panel, kPanel);
    constexpr COLORREF kFace = 0x626262;
    std::vector<std::unique_ptr<CTarnUIEffectAdvComponentBase>> controls;
    for (int row = 0; row < 2; ++row) {
        const int top = 6 + row * 50;
        controls.push_back(std::make_unique<CTarnUIAdvKnob>(row * 10 + 1, 6, top, &panel, 0, 100,
                                                            40, 1, kFace, nullptr, nullptr, true));
        auto slider = std::make_unique<CTarnUIAdvSlider>(row * 10 + 2, 58, top + 8, &panel, 0, 100,
                                                         60, 1, kFace, nullptr, nullptr, true);
        slider->SetWidth(100);
        controls.push_back(std::move(slider));
        auto button = std::make_unique<CTarnUIAdvButton>(row * 10 + 3, 166, top + 8, &panel, 0, 1,
                                                         0, 1, kFace, nullptr, true);
        button->SetText(row == 0 ? u"Plain" : u"Highlighted", false);
        controls.push_back(std::move(button));
        if (row == 1) {
            for (auto& control : controls) {
                if (control->GetId() > 10) control->SetHighlight(true, false);
            }
        }
    }
    CTarnUIAdvKnob prompt(30, 262, 6, &panel, -60, 12, -6, 0.5f, kFace, nullptr, nullptr, true);
    prompt.SetShowValue(true, false);
    prompt.SetText(u"%.1f dB", false);
    panel.show();
    QApplication::processEvents();
    const KitRect value = prompt.GetCaptionRect();
    const LPARAM at = MakePointLParam((value.left + value.right) / 2, value.bottom - 2);
    prompt.WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, at);
    prompt.WindowProc(WM_LBUTTONUP, 0, at);
    return Widget(folder, "highlighted-and-prompt", panel, 3);
}

}  // namespace tarn::ui::screens
