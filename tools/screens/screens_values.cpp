
#include "platform/ui/window.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/kit/model/knob.h"
#include "tarn/ui/kit/model/scroll_bar.h"
#include "tarn/ui/kit/model/slider.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using platform::ui::CWnd;

constexpr COLORREF kControl = 0x626262;
constexpr UINT kCentred = 37;

}  // namespace

// Sliders as a device panel shows them: horizontal with a scale, with a range bar, with their
// value, disabled, and vertical; and a scroll bar that has moved the row of knobs above it.
bool LinearValues(const QDir& folder) {
    InstallKitWindows();
    CWnd panel;
    panel.resize(250, 228);
    Darken(panel, kPanel);

    CTarnUIAdvSlider scale(1, 8, 8, &panel, 0, 100, 70, 1, kControl, nullptr, nullptr, true);
    scale.SetWidth(160);
    scale.SetDefault(50, false);
    scale.SetValue(70, false, false, false, false);
    scale.SetTickLength(2, false);
    CTarnUIAdvSlider range(2, 8, 40, &panel, 0, 100, 60, 1, 0x6B4A2A, nullptr, nullptr, true);
    range.SetWidth(160);
    range.SetShowRange(true, false);
    range.SetRangeHigh(60, false);
    range.SetRangeLow(20, false);
    CTarnUIAdvSlider factor(3, 8, 72, &panel, 0.1f, 100, 1.5f, 0.1f, kControl, nullptr, nullptr,
                            true);
    factor.SetSize(160, 44);
    factor.SetAxisOffset(6, false);
    factor.SetGridStep(20, false);
    factor.SetText(u"Factor : x %.1f", false);
    factor.SetTextFormat(kCentred, false);
    factor.SetShowValue(true, false);
    CTarnUIAdvSlider disabled(4, 8, 122, &panel, 0, 100, 30, 1, kControl, nullptr, nullptr, false);
    disabled.SetWidth(160);
    CTarnUIAdvSlider up(5, 180, 8, &panel, -60, 12, -6, 0.5f, kControl, nullptr, nullptr, true);
    up.SetOrientation(1);
    up.SetDefault(0, false);
    up.SetValue(-6, false, false, false, false);
    up.SetGridStep(6, false);
    up.SetTickLength(2, false);
    up.SetHeight(140);
    CTarnUIAdvSlider linked(6, 214, 8, &panel, 0, 100, 80, 1, 0x6B4A2A, nullptr, nullptr, true);
    linked.SetOrientation(1);
    linked.SetHeight(140);
    linked.SetLinkGroup(4);
    linked.SetLinkMode(2);
    linked.SetLinkMarker(true, false);
    linked.WindowProc(platform::ui::WM_SETFOCUS, 0, 0);

    // The content is twice as wide as its view: the scroll bar below moves it.
    CWnd view(&panel);
    view.setGeometry(8, 156, 160, 48);
    Darken(view, kPanel);
    CTarnUIEffectAdvComponentBase row(7, 0, 0, &view, 0x404040, nullptr, true, u"CTarnUIAdvPanel",
                                      true);
    row.SetSize(320, 48, false);
    row.SetFrameStyle(0, false);
    for (int i = 0; i < 7; ++i) {
        // Owned by the row, deleted with it.
        new CTarnUIAdvKnob(20 + i, 2 + i * 46, 2, &row, 0, 100, 15.0f * i, 1, kControl, nullptr,
                           nullptr, true);
    }
    CTarnUIAdvScrollBar bar(8, 8, 206, 160, 14, &panel, &row, 0, 160, 10, kControl, true);
    for (int i = 0; i < 6; ++i) bar.StepForward();
    return Widget(folder, "sliders", panel, 3);
}

}  // namespace tarn::ui::screens
