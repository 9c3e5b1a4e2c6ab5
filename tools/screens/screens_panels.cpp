/*
 * Builds a small dark window by hand, places kit panels and knobs in it at fixed positions, and
 * saves it as one picture at the end. The kit's windows are installed before the first control is
 * made. The panels take the window as their parent and the knobs take a panel, so parents are
 * declared first and, as locals, the panels are destroyed before the window.
 */
#include "platform/ui/window.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/kit/model/folder_panel.h"
#include "tarn/ui/kit/model/knob.h"
#include "tarn/ui/kit/model/multi_panel.h"
#include "tarn/ui/kit/model/panel.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

// Panels as a device panel shows them: a plain one holding a knob; folder panels open and
// collapsed, switched on and off, one with a linked switch; a multi panel on its first page.
bool Panels(const QDir& folder) {
    InstallKitWindows();
    platform::ui::CWnd window;
    window.resize(470, 150);
    Darken(window, 0x303030);
    constexpr COLORREF kPanel = 0x4A4A4A;
    constexpr COLORREF kHeader = 0x5A5A5A;
    constexpr COLORREF kKnob = 0x626262;

    CTarnUIAdvPanel plain(1, 6, 6, 110, 80, &window, kPanel, nullptr, true);
    new CTarnUIAdvKnob(2, 33, 18, &plain, 0, 100, 40, 1, kKnob, nullptr, nullptr, true);

    CTarnUIAdvFolderPanel inputs(10, 124, 6, 160, 64, &window, kHeader, kPanel, nullptr, nullptr,
                                 nullptr, nullptr, true);
    inputs.SetText(u"Inputs", false);
    inputs.SetSwitch(true, false, false, false, true);
    CTarnUIAdvFolderPanel outputs(20, 124, 74, 160, 64, &window, kHeader, kPanel, nullptr, nullptr,
                                  nullptr, nullptr, true);
    outputs.SetText(u"Outputs", false);
    // At its full height of 64 this panel would reach from 74 down to 138, over the next one,
    // which starts at 98. Collapsed, it has 24 pixels before that.
    outputs.Collapse(false, true);
    CTarnUIAdvFolderPanel monitor(30, 124, 98, 160, 46, &window, kHeader, kPanel, nullptr, nullptr,
                                  nullptr, nullptr, true);
    monitor.SetText(u"Monitor", false);
    monitor.SetSwitchLinkMode(1);
    monitor.SetLinkMarker(true, false);
    monitor.SetSwitch(true, false, false, false, true);

    CTarnUIAdvMultiPanel tabs(40, 292, 6, 172, 110, &window, 3, kPanel, nullptr, true);
    tabs.SetTabText(0, u"Gain", false);
    tabs.SetTabText(1, u"Delay", false);
    tabs.SetTabText(2, u"Sync", false);
    // The knob's parent is the panel of tab 0, the page the picture shows, and not tabs itself.
    new CTarnUIAdvKnob(50, 64, 20, tabs.GetTabPanel(0), -60, 12, -6, 0.5f, kKnob, nullptr, nullptr,
                       true);
    return Widget(folder, "panels", window, 3);
}

}  // namespace tarn::ui::screens
