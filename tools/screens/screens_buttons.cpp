#include <QPainter>

#include <memory>
#include <vector>

#include "platform/ui/window.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/label.h"
#include "tarn/ui/kit/model/selector.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace platform::ui;

constexpr COLORREF kFace = 0x626262;

// An indicator lamp in three frames of 16 x 26 on magenta, as high as a button: off, on and
// disabled.
QImage Lamps() {
    QImage strip(48, 26, QImage::Format_RGB32);
    strip.fill(ToQColor(0xFF00FF));
    QPainter painter(&strip);
    painter.setPen(ToQColor(0x202020));
    const COLORREF lamps[] = {RGB(0x20, 0x50, 0x20), RGB(0x40, 0xF0, 0x40), RGB(0x58, 0x58, 0x58)};
    for (int frame = 0; frame < 3; ++frame) {
        painter.setBrush(ToQColor(lamps[frame]));
        painter.drawEllipse(frame * 16 + 5, 9, 8, 8);
    }
    return strip;
}

void Hover(CTarnUIAdvButton& button) {
    button.WindowProc(WM_MOUSEMOVE, 0, MakePointLParam(5, 5));
}

void Focus(CTarnUIEffectAdvComponentBase& control) {
    control.WindowProc(WM_SETFOCUS, 0, 0);
}

}  // namespace

// A row per kind: at rest, hovered, switched on, a push button held under the mouse, disabled
// and focused; then a group selector with some groups taken, and labels plain and rounded.
bool Buttons(const QDir& folder) {
    InstallKitWindows();
    CWnd panel;
    panel.resize(486, 226);
    Darken(panel, kPanel);
    const CImageBitmap lamps(Lamps());

    std::vector<std::unique_ptr<CTarnUIAdvButton>> buttons;
    const char16_t* const states[] = {u"Rest", u"Hover", u"On", u"Held", u"Disabled", u"Focus"};
    for (int kind = 0; kind < 3; ++kind) {
        for (int state = 0; state < 6; ++state) {
            const bool push = state == 3;
            auto button = std::make_unique<CTarnUIAdvButton>(
                kind * 10 + state, 6 + state * 80, 6 + kind * 32, &panel, kind, push ? 0 : 1, 0, 1,
                kFace, kind == 2 ? &lamps : nullptr, state != 4);
            if (kind == 2) {
                button->SetWidth(75, false);
                button->SetTextFormat(DT_SINGLELINE | DT_VCENTER, false);
            }
            button->SetText(states[state], false);
            if (state == 1) Hover(*button);
            if (state == 2 || state == 4) button->SetCheck(true, true, false, false);
            if (push) {
                button->SetFocusable(false, false);  // "Focus" shows the focus
                button->WindowProc(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(5, 5));
                Hover(*button);
            }
            if (state == 5) Focus(*button);
            buttons.push_back(std::move(button));
        }
    }
    // The indicator at the right.
    CTarnUIAdvButton right(40, 6, 102, &panel, 2, 1, 0, 1, kFace, &lamps, true);
    right.SetWidth(75, false);
    right.SetIndicatorSide(0, false);
    right.SetTextFormat(DT_SINGLELINE | DT_VCENTER, false);
    right.SetText(u"Right", false);
    right.SetCheck(true, true, false, false);

    // As the link popup shows its groups: the current one, and the ones other controls hold.
    CTarnUIAdvSelector groups(50, 6, 140, 8, &panel, 48, kFace, nullptr, nullptr, true, 8);
    groups.SetExclusive(true, true, false, false);
    groups.SetKeepOne(true);
    groups.SetSelected(4, true, true, false, false);
    groups.SetSelectedColor(0x0DC9FF, false);
    groups.SetMarkedColor(InterpolateColor(0x0DC9FF, 0, 50, 100), false);
    for (int cell : {0, 1, 9, 20, 33}) groups.SetMarked(cell, true, false);
    // Several cells selected and marked in the default colours, and the same disabled.
    CTarnUIAdvSelector cells(51, 86, 140, 10, &panel, 12, kFace, nullptr, nullptr, true, 6);
    for (int cell : {0, 3, 7}) cells.SetSelected(cell, true, true, false, false);
    for (int cell : {1, 8}) cells.SetMarked(cell, true, false);
    CTarnUIAdvSelector disabled(52, 86, 172, 10, &panel, 12, kFace, nullptr, nullptr, false, 6);
    for (int cell : {0, 3, 7}) disabled.SetSelected(cell, true, true, false, false);

    // Labels: plain with a sunken frame, and rounded in each frame style.
    std::vector<std::unique_ptr<CTarnUIAdvLabel>> labels;
    const char16_t* const texts[] = {u"Plain, sunken", u"Rounded 0", u"Rounded 1", u"Rounded 2",
                                     u"Rounded 3"};
    for (int i = 0; i < 5; ++i) {
        const int column = i % 2;
        const int row = i / 2;
        auto label = std::make_unique<CTarnUIAdvLabel>(60 + i, 166 + column * 110, 140 + row * 28,
                                                       &panel, kFace, nullptr, true);
        label->SetSize(104, 22, false);
        label->SetText(texts[i], false);
        if (i == 0) {
            label->SetFrameStyle(1, false);
        } else {
            label->SetLabelStyle(1, false);
            label->SetFrameStyle(i - 1, false);
        }
        labels.push_back(std::move(label));
    }
    return Widget(folder, "buttons", panel, 2);
}

}  // namespace tarn::ui::screens
